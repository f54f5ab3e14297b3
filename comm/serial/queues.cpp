// The serial engine's output queue (frames to send, their replies, retries
// and time-outs) and input queue (what the owner reads with CommRead), and
// CSerial's frame buffers, which the queues own.
//
// Frame buffer (CSerial::Alloc), n bytes of room:
//
//   offset  size  content
//   0       8     address of offset 8 (marks a buffer of Alloc; Free checks it)
//   8       8     n, the room behind the header
//   16      n     the bytes
//
// Output ring: 4096 entries, head (oldest) and tail (next free), full when
// tail + 1 equals head, so at most 4095 frames wait. Input ring: 512 entries,
// at most 511 wait.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "comm/serial/check_sums.h"
#include "comm/serial/engine.h"
#include "comm/serial/locks.h"
#include "comm/serial/random.h"
#include "platform/base/message_box.h"
#include "platform/base/sync.h"
#include "quorex/serial.h"

using quorex::Hold;

namespace {

// Mode bits of a queued frame as this file uses them: Binary frames leave textPending_ alone,
// Independent frames pass frames that block others and get a spread time-out, StartExpired starts
// with timerExpired set, TakeOver hands CommWrite the caller's buffer instead of a copy.
constexpr uint32_t kModeBinary = 0x00010000;
constexpr uint32_t kModeIndependent = 0x00040000;
constexpr uint32_t kModeStartExpired = 0x00080000;
constexpr uint32_t kModeHdlc = 0x01000000;
constexpr uint32_t kModeN114 = 0x10000000;
constexpr uint32_t kModeN143 = 0x20000000;
constexpr uint32_t kModeTakeOver = 0x40000000;
// The completionTime of a frame until a transmit-empty pass stamps it.
constexpr uint64_t kNotCompleted = ~0ull;
// The self-address and room words that sit in front of every pointer Alloc returns.
constexpr size_t kHeader = 16;

// Released when an allocation fails, so the message box itself has room.
void* g_reserve = std::malloc(128);

}  // namespace

// Writes the two header words and returns the address just behind them; on failure it frees the
// reserve block first, so the message box has memory to work with, and returns null.
uint8_t* CSerial::Alloc(uint32_t n) {
  auto* block = static_cast<uint8_t*>(std::malloc(kHeader + static_cast<size_t>(n)));
  if (!block) {
    // Only the first failure frees any memory; after that g_reserve is null, and freeing null does
    // nothing.
    std::free(g_reserve);
    g_reserve = nullptr;
    char text[160];
    // The message includes the requested size n.
    std::snprintf(text, sizeof text, "メモリーの割り当てに失敗しました\n%u バイト分の割り当てができませんでした\n", n);
    platform::MessageBoxRequest request;
    request.text = text;
    request.style = platform::kMbOk | platform::kMbIconError;
    platform::showMessageBox(request);
    return nullptr;
  }
  uint8_t* second = block + 8;
  std::memcpy(block, &second, sizeof second);
  uint64_t room = n;
  std::memcpy(block + 8, &room, sizeof room);
  return block + kHeader;
}

namespace {
// A buffer counts as one of Alloc's only while its first header word holds the address of its
// second; Free zeroes that word.
bool isOurs(const uint8_t* buffer) {
  if (!buffer) return false;
  const uint8_t* block = buffer - kHeader;
  const uint8_t* second;
  std::memcpy(&second, block, sizeof second);
  return second == block + 8;
}
}  // namespace

void CSerial::Free(uint8_t* buffer) {
  if (!isOurs(buffer)) return;
  uint8_t* block = buffer - kHeader;
  std::memset(block, 0, 8);  // a second Free of the same buffer is ignored
  std::free(block);
}

// Fails without copying when dst is not an Alloc buffer, src is null, n is 0, or n is larger than
// the room recorded at dst - 8.
bool CSerial::Memcpy(uint8_t* dst, const void* src, uint32_t n) {
  if (!isOurs(dst) || !src || n == 0) return false;
  uint64_t room;
  std::memcpy(&room, dst - 8, sizeof room);
  if (n > room) return false;
  std::memcpy(dst, src, n);
  return true;
}

// The room is three times the frame plus 12, so OutQueCheck can write the HDLC-encoded copy at
// data + length. For n = 100 the room is 312; for n = 0x55555555 the room passes 32 bits and null
// is returned.
uint8_t* CSerial::CommWriteBufAlloc(uint32_t n) {
  uint64_t room = 3ull * n + 12;
  if (room > 0xFFFFFFFFull) return nullptr;
  return Alloc(static_cast<uint32_t>(room));
}

namespace quorex {

// --- the output queue ---------------------------------------------------------------------

int32_t SerialEngine::QueueFrame(uint32_t mode, int32_t length, const void* data, int32_t retry, uint32_t timeout,
                                 int32_t tag, int32_t replyLength, const void* reply) {
  return CommWrite(mode, length, data, retry, timeout, tag, replyLength, reply);
}

int32_t SerialEngine::CommWrite(uint32_t mode, int32_t length, const void* data, int32_t retry, uint32_t timeout,
                                int32_t tag, int32_t replyLength, const void* reply) {
  if (!IsOpenOrSocket() || length < 0 || (!data && length > 0)) return -1;
  // A frame that resends or waits for a reply needs a time-out for its timer.
  if ((retry != 0 || replyLength != 0) && timeout == 0) return -1;
  // A zero-length frame counts as queued, but no entry is made.
  if (length == 0) return 0;
  {
    Hold output(*outputLock_);
    assert(outHead_ >= 0 && outHead_ < kOutQueueSize && outTail_ >= 0 && outTail_ < kOutQueueSize);
    const int32_t next = (outTail_ + 1) & kOutQueueMask;
    if (next == outHead_) return -1;
    uint8_t* frame;
    const bool takeOver = (mode & kModeTakeOver) != 0;
    if (takeOver) {
      frame = static_cast<uint8_t*>(const_cast<void*>(data));
      if (!isOurs(frame)) return -1;  // only a buffer of CommWriteBufAlloc can be taken over
    } else {
      frame = CSerial::CommWriteBufAlloc(static_cast<uint32_t>(length));
      if (!frame) return -1;
      std::memcpy(frame, data, static_cast<size_t>(length));
    }
    uint8_t* pattern = nullptr;
    if (reply && replyLength > 0) {
      pattern = CSerial::Alloc(static_cast<uint32_t>(replyLength));
      if (!pattern) {
        // A taken-over buffer stays with the caller when the call fails.
        if (!takeOver) CSerial::Free(frame);
        return -1;
      }
      std::memcpy(pattern, reply, static_cast<size_t>(replyLength));
    }
    // The default mode is merged before the pending flags are set, so they also see its bits.
    mode |= settings_.defaultMode;
    if (mode & kModeN114) n114Pending_ = 1;
    if (mode & kModeN143) {
      n143Pending_ = 1;
      n143_.N143RestartLinkTimer();
    }
    if (!(mode & kModeBinary)) textPending_ = 1;
    if (mode & kModeHdlc) hdlcPending_ = 1;

    OutQueueEntry& e = outQueue_[outTail_];
    // Clears every field left by the slot's last frame.
    e = OutQueueEntry{};
    e.mode = mode;
    e.retryLimit = retry;
    e.timeout = timeout;
    e.length = length;
    e.data = frame;
    e.replyLength = replyLength;
    e.reply = pattern;
    e.tag = tag;
    e.completionTime = kNotCompleted;
    e.timerExpired = (mode & kModeStartExpired) ? 1 : 0;
    // The tail moves only after the entry is complete, because OutQuePriorityCheck works on the
    // newest frame.
    outTail_ = next;
    n143_.OutQuePriorityCheck();
  }
  // OutQueCheck takes the output lock itself, so it runs after the block has released it.
  OutQueCheck(0);
  return 0;
}

// One pass from head to tail that sends whatever may go now and starts reply timers. txEmpty is 1
// only from EventTXProc: the first in-progress frame with no completion time then gets the current
// time and, when completion reports are on, notice 0x1000.
void SerialEngine::OutQueCheck(int32_t txEmpty) {
  const uint64_t now = txEmpty ? FileTimeNow() : 0;
  // The line is busy while bytes wait in the driver (or when that cannot be told).
  bool busy = commCtrl_->GetOutQue() != 0;
  Hold output(*outputLock_);
  int32_t completed = -1;
  bool blocked = false;
  for (int32_t i = outHead_; i != outTail_; i = (i + 1) & kOutQueueMask) {
    OutQueueEntry& e = outQueue_[i];
    if (!e.data) continue;
    const bool n143 = (e.mode & kModeN143) != 0;
    const bool independent = (e.mode & kModeIndependent) != 0;
    if (e.inProgress) {
      if (txEmpty && e.completionTime == kNotCompleted) {
        if (completed < 0) completed = i;
      } else if (n143 && e.length >= 6 && (e.data[5] == 0x95 || e.data[5] == 0xCE)) {
        // A sent link frame of this kind needs no keeping. Only a link frame
        // that is long enough has such a byte to look at.
        DeleteOutQue(i, 0);
        continue;
      }
      // A sent plain frame holds back every later plain frame that is not Independent until it is
      // answered or deleted.
      if (!n143 && !independent) blocked = true;
      continue;
    }
    if (!n143 && (e.answered || (blocked && !independent))) continue;
    bool hold = busy;
    // A frame with a running timer waits for that timer to expire.
    if (e.timerId) continue;
    // While the settle timer runs, an Independent frame is held. Clearing timerExpired gives it
    // the short random delay below instead of its time-out.
    if (independent && settleTimerId_) {
      hold = true;
      e.timerExpired = 0;
    }
    const bool awaitsReply = e.retryLimit != 0 || e.replyLength != 0;
    if (awaitsReply && OwnerExists()) {
      // Once settings_.maxTimers timers run, a frame that needs one waits for a later pass.
      if (runningTimers_ >= settings_.maxTimers) continue;
      uint32_t delay;
      // Example: a plain frame with a 1000 ms time-out on an idle line with no timers running
      // waits 1000; an Independent one adds up to 499 more.
      if ((!n143 && !hold && runningTimers_ == 0) || e.timerExpired) {
        delay = e.timeout;
        if (independent && delay) delay += ((serialRandom() & 0xFFFF) % delay) / 2;
      } else if (n143) {
        // A frame that goes out now waits its time-out for the answer; one
        // held back waits its send delay first.
        const bool sendsNow = runningTimers_ + (e.answered ? 0 : 1) <= 1 && !busy;
        // Example: with no timers running, an unanswered frame gives 0 + 1 <= 1. If the line is
        // also idle it sends now and waits its time-out; a second running timer makes it wait
        // N143SendDelay instead.
        delay = sendsNow ? e.timeout : n143_.N143SendDelay(e);
      } else {
        // Other frames wait 1 to 27 ms before they get their turn.
        delay = (serialRandom() & 0xFFFF) % 27 + 1;
      }
      // The low bits of the timer id carry the slot index, which OnOutTimer receives.
      const uint32_t id = timerBase_ | static_cast<uint32_t>(i);
      if (!StartTimer(id, delay)) continue;
      e.timerId = id;
      if (!e.answered) ++runningTimers_;
      // When another timer runs or the line is busy, the frame goes out only after its timer has
      // expired.
      if (!e.timerExpired && (runningTimers_ > 1 || busy)) continue;
    }
    if (hold) continue;

    e.inProgress = 1;
    const uint8_t* bytes = e.data;
    int32_t count = e.length;
    if (e.mode & kModeHdlc) {
      count = quorex::EncodeHDLC(e.mode, e.data + e.length, e.data, e.length);
      bytes = e.data + e.length;
    }
    uint32_t errors = 0;
    // A failed write that reports no error bits still leaves a nonzero error.
    if (commCtrl_->CommWrite(bytes, count, &errors) < 0 && errors == 0) errors = 0xFFFFFFFF;
    e.error = errors;
    ++e.sendCount;
    e.sent = 1;
    // A plain frame with no timer is finished once written. N143 frames stay for N143KeepReserve.
    if (!e.timerId && !n143) DeleteOutQue(i, 0);
    busy = true;
  }
  n143_.N143KeepReserve();
  if (completed >= 0 && outQueue_[completed].data) {
    outQueue_[completed].completionTime = now;
    if (completionReport_) PostNotice(0x1000, outQueue_[completed].tag, false);
  }
}

// Runs in this order: N114's wait timer, N143's own handling, then resends. Example with
// retryLimit 2: the timer after the third send finds sendCount 3 > 2. The frame is then deleted,
// and if it was unanswered a time-out entry 0x8000 with its tag is queued.
void SerialEngine::OnOutTimer(uint32_t id, int32_t index) {
  OutQueueEntry& e = outQueue_[index];
  if (n114_.N114WaitTimer(index)) return;
  e.timerExpired = 1;
  if (n143_.N143OutTimer(index)) return;
  if (e.sendCount <= e.retryLimit) {
    if (e.answered) {
      ++e.sendCount;
      return;
    }
    // While bytes still wait in the driver, the timer stays and the attempt is only counted.
    // Otherwise the timer goes, so the next pass can start a new one.
    if (commCtrl_->GetOutQue() == 0) KillOutTimer(index);
    else ++e.sendCount;
    // Clearing inProgress lets the next OutQueCheck pass write the frame again.
    if (e.inProgress) {
      e.inProgress = 0;
      e.fetched = 0;
      e.completionTime = kNotCompleted;
    }
    return;
  }
  // Read before DeleteOutQue wipes the entry.
  const bool answered = e.answered != 0;
  const int32_t tag = e.tag;
  DeleteOutQue(index, 1);
  if (!answered) InQueWrite(0x8000, 0, nullptr, 0, tag);
}

// An answered frame's timer no longer counts toward runningTimers_; a second call changes nothing.
void SerialEngine::MarkAnswered(OutQueueEntry& e) {
  if (!e.answered && e.timerId && runningTimers_ > 0) --runningTimers_;
  e.answered = 1;
}

// The mask wraps the tail, so tail 0 steps back to the last slot.
void SerialEngine::DropNewestEntry() { outTail_ = (outTail_ - 1) & kOutQueueMask; }

// Answered frames were already uncounted by MarkAnswered, so only unanswered ones lower
// runningTimers_.
void SerialEngine::KillOutTimer(int32_t index) {
  OutQueueEntry& e = outQueue_[index];
  if (!e.timerId) return;
  StopTimer(e.timerId);
  e.timerId = 0;
  if (!e.answered && runningTimers_ > 0) --runningTimers_;
}

// Only hdlcPending_ is recomputed in full. The other flags are only cleared here and set by
// CommWrite, and the N114/N143 flags count only binary frames.
void SerialEngine::UpdatePendingFlags() {
  bool text = false, hdlc = false, n114 = false, n143 = false;
  for (int32_t i = outHead_; i != outTail_; i = (i + 1) & kOutQueueMask) {
    const OutQueueEntry& e = outQueue_[i];
    if (!e.data) continue;
    if (e.mode & kModeHdlc) hdlc = true;
    if (e.mode & kModeBinary) {
      if (e.mode & kModeN114) n114 = true;
      if (e.mode & kModeN143) n143 = true;
    } else {
      text = true;
    }
  }
  hdlcPending_ = hdlc;
  if (!n114) n114Pending_ = 0;
  if (!n143) n143Pending_ = 0;
  if (!text) textPending_ = 0;
}

// While completion reports are on and force is 0, the frame is only marked and stays queued until
// CommGetWrite fetches it or SetEvent2(0) runs. Otherwise an unanswered N143 frame with a nonzero
// tag reports a time-out entry before its slot is cleared.
int32_t SerialEngine::DeleteOutQue(int32_t index, int32_t force) {
  assert(index >= 0 && index < kOutQueueSize);
  OutQueueEntry& e = outQueue_[index];
  const int32_t tag = e.tag;
  if (completionReport_ && !force) {
    e.deleteOnFetch = 1;
    return tag;
  }
  if ((e.mode & kModeN143) && !e.answered && tag != 0) InQueWrite(0x8000, 0, nullptr, 0, tag);
  KillOutTimer(index);
  CSerial::Free(e.data);
  CSerial::Free(e.reply);
  e = OutQueueEntry{};
  // The head skips every emptied slot. Example: head 5, slots 5 and 6 empty, slot 7 full: the head
  // becomes 7.
  if (index == outHead_) {
    while (outHead_ != outTail_ && !outQueue_[outHead_].data) outHead_ = (outHead_ + 1) & kOutQueueMask;
  }
  // The head never passes the tail: every frame between them still waits.
  assert(outHead_ == outTail_ || outQueue_[outHead_].data);
  UpdatePendingFlags();
  if (outHead_ == outTail_) PostNotice(kCommEventTransmitEmpty, 0, true);
  return tag;
}

// A plain frame with the tag is deleted. An N143 frame is only marked answered and stays queued;
// an already answered one is passed over and the search goes on. Returns -1 when no frame matched.
int32_t SerialEngine::CommCueDelete(int32_t tag) {
  Hold output(*outputLock_);
  for (int32_t i = outHead_; i != outTail_; i = (i + 1) & kOutQueueMask) {
    OutQueueEntry& e = outQueue_[i];
    if (!e.data || e.tag != tag) continue;
    if (!(e.mode & kModeN143)) {
      DeleteOutQue(i, 1);
      return 0;
    }
    if (!e.answered) {
      MarkAnswered(e);
      return 0;
    }
  }
  return -1;
}

int32_t SerialEngine::CommCueRetry(int32_t tag) {
  {
    Hold output(*outputLock_);
    int32_t found = -1;
    if (outHead_ != outTail_) {
      // Walks from the newest frame back to the head, so the latest frame with the tag is found.
      for (int32_t i = (outTail_ - 1) & kOutQueueMask;; i = (i - 1) & kOutQueueMask) {
        if (outQueue_[i].data && outQueue_[i].tag == tag) {
          found = i;
          break;
        }
        if (i == outHead_) break;
      }
    }
    if (found < 0) return -1;
    // That frame and every frame after it become unsent with a fresh retry count.
    for (int32_t i = found; i != outTail_; i = (i + 1) & kOutQueueMask) {
      OutQueueEntry& e = outQueue_[i];
      if (!e.data) continue;
      e.sendCount = 0;
      e.inProgress = 0;
      e.timerExpired = 0;
      e.fetched = 0;
      e.completionTime = kNotCompleted;
    }
  }
  OutQueCheck(0);
  return 0;
}

// Returns the bytes copied. When the buffer is too small it still copies size bytes but returns 0
// and leaves the frame unfetched. Example: length 20, size 8 gives 8 bytes copied and a return of
// 0.
int32_t SerialEngine::CommGetWrite(int32_t tag, uint32_t* mode, void* buffer, int32_t size, uint64_t* time,
                                   int32_t skipFetched) {
  Hold output(*outputLock_);
  for (int32_t i = outHead_; i != outTail_; i = (i + 1) & kOutQueueMask) {
    OutQueueEntry& e = outQueue_[i];
    if (!e.data || e.tag != tag || (skipFetched && e.fetched)) continue;
    if (mode) *mode = e.mode | 0x10;
    if (time) *time = e.completionTime;
    const int32_t n = size < e.length ? (size > 0 ? size : 0) : e.length;
    if (buffer && n > 0) std::memcpy(buffer, e.data, static_cast<size_t>(n));
    if (e.length > size) return 0;
    if (e.deleteOnFetch) DeleteOutQue(i, 1);
    else e.fetched = 1;
    return n;
  }
  return 0;
}

void SerialEngine::SetEvent2(int32_t on) {
  // With reports turned off nothing would fetch marked frames, so they are deleted now.
  if (completionReport_ && !on) {
    Hold output(*outputLock_);
    for (int32_t i = outHead_; i != outTail_; i = (i + 1) & kOutQueueMask)
      if (outQueue_[i].data && outQueue_[i].deleteOnFetch) DeleteOutQue(i, 1);
  }
  completionReport_ = on;
}

// --- the input queue -------------------------------------------------------------------------

int32_t SerialEngine::InQueWrite(uint32_t type, int32_t length, const void* data, uint32_t status, int32_t tag) {
  // Time is read before the lock. Fails with -1 when the ring is full, the arguments are bad, the
  // copy cannot be allocated, or the notice cannot be posted.
  const uint64_t now = FileTimeNow();
  {
    Hold input(*inputLock_);
    assert(inRead_ >= 0 && inRead_ < kInQueueSize && inWrite_ >= 0 && inWrite_ < kInQueueSize);
    const int32_t next = (inWrite_ + 1) & (kInQueueSize - 1);
    if (next == inRead_ || length < 0 || (length > 0 && !data)) return -1;
    uint8_t* copy = nullptr;
    if (length > 0) {
      copy = CSerial::Alloc(static_cast<uint32_t>(length));
      if (!copy) return -1;
      std::memcpy(copy, data, static_cast<size_t>(length));
    }
    InQueueEntry& e = inQueue_[inWrite_];
    e = InQueueEntry{};
    e.type = type;
    e.length = length;
    e.data = copy;
    e.status = status;
    e.tag = tag;
    e.arrivalTime = now;
    inWrite_ = next;
  }
  return PostNotice(kCommEventReceived, 0, true) ? 0 : -1;
}

// Unlike the output queue, the read index steps only once, and only when the deleted entry is the
// one being read.
void SerialEngine::DeleteInQue(int32_t index) {
  InQueueEntry& e = inQueue_[index & (kInQueueSize - 1)];
  CSerial::Free(e.data);
  CSerial::Free(e.second);
  if (e.timerId) StopTimer(e.timerId);
  e = InQueueEntry{};
  if ((index & (kInQueueSize - 1)) == inRead_ && inRead_ != inWrite_) inRead_ = (inRead_ + 1) & (kInQueueSize - 1);
}

// Reads the oldest entry in pieces. Example: length 100, size 40 gives 40, 40, 20, and the third
// read deletes it. An empty queue returns 0 with tag 0.
int32_t SerialEngine::CommRead(uint32_t* type, void* buffer, int32_t size, uint32_t* status, int32_t* tag,
                               uint64_t* time) {
  if (!IsOpenOrSocket() || !buffer || size <= 0) return -1;
  Hold input(*inputLock_);
  if (inRead_ == inWrite_) {
    if (tag) *tag = 0;
    return 0;
  }
  InQueueEntry& e = inQueue_[inRead_];
  // A read-out entry is deleted at once; one without data is read once.
  assert(e.readPosition >= 0 && (e.length == 0 || e.readPosition < e.length));
  int32_t n = e.length - e.readPosition;
  if (n > size) n = size;
  if (n > 0) std::memcpy(buffer, e.data + e.readPosition, static_cast<size_t>(n));
  e.readPosition += n;
  if (type) *type = e.type;
  if (status) *status = e.status;
  // The status goes out with the first piece only.
  e.status = 0;
  if (tag) *tag = e.tag;
  if (time) *time = e.arrivalTime;
  if (e.readPosition >= e.length) DeleteInQue(inRead_);
  return n;
}

}  // namespace quorex
