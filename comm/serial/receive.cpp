// The serial engine: what the port's events do. Received bytes are gathered
// in the receive buffer (4096 bytes), HDLC framing is taken off (the HDLC
// form is described in hdlc.cpp), and the check chain (N143, binary, N114,
// text) cuts the buffer into frames for the input queue. What no check takes
// waits for the receive timer, which hands it to the owner as one time-out
// entry.
//
// A received HDLC frame opens with 0x7E 0xFF 0x7D 0x23 (flag, address, escaped
// control). Frames whose third decoded byte is not 0 are link control and
// are dropped.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "comm/serial/check_sums.h"
#include "comm/serial/engine.h"
#include "comm/serial/locks.h"
#include "comm/serial/random.h"
#include "quorex/comm_ctrl.h"

namespace quorex {

namespace {

constexpr uint32_t kN114NoCarrier = 0x2000;
constexpr uint32_t kN114NoHdlc = 0x01000000;
constexpr uint32_t kHdlcIncompleteMs = 150;
const uint8_t kNoCarrier[] = {'N', 'O', ' ', 'C', 'A', 'R', 'R', 'I', 'E', 'R', '\r'};
const uint8_t kHdlcStart[] = {0x7E, 0xFF, 0x7D, 0x23};

uint32_t settleDelay() { return (serialRandom() & 31) + 1; }

bool contains(const uint8_t* data, int32_t count, const uint8_t* pattern, uint32_t length) {
  return count > 0 &&
         CCommCtrl::MemData(data, static_cast<uint32_t>(count), pattern, length) != nullptr;
}

}  // namespace

// --- the events -------------------------------------------------------------------------------

PendingFlags SerialEngine::Pending() {
  Hold output(*outputLock_);
  return PendingFlags{textPending_ != 0, hdlcPending_ != 0, n114Pending_ != 0, n143Pending_ != 0};
}

void SerialEngine::StartReceiveTimer(uint32_t periodMs) {
  if (receiveTimerId_) return;
  const uint32_t id = timerBase_ + 0x1000 + receiveTimerCounter_++;
  if (StartTimer(id, periodMs)) receiveTimerId_ = id;
}

void SerialEngine::ConsumeReceived(int32_t count) {
  if (count >= receiveCount_) {
    receiveCount_ = 0;
    return;
  }
  if (count <= 0) return;
  std::memmove(receiveBuffer_, receiveBuffer_ + count, static_cast<size_t>(receiveCount_ - count));
  receiveCount_ -= count;
}

void SerialEngine::AppendReceived(const uint8_t* data, int32_t length, uint32_t status) {
  if (length > kReceiveBufferSize) {
    data += length - kReceiveBufferSize;
    length = kReceiveBufferSize;
  }
  if (receiveCount_ + length > kReceiveBufferSize) {
    // What is held can never become a frame now: hand it over as the receive
    // timer would, rather than losing it unseen.
    if (receiveCount_ > 0) InQueWrite(0x8000, receiveCount_, receiveBuffer_, status, 0);
    receiveCount_ = 0;
  }
  std::memcpy(receiveBuffer_ + receiveCount_, data, static_cast<size_t>(length));
  receiveCount_ += length;
  assert(receiveCount_ <= kReceiveBufferSize);
}

int32_t SerialEngine::EventRXProc() {
  lineActivity_ = 1;
  Hold receive(*receiveLock_);
  bool firstPass = true;
  for (;;) {
    const int32_t waiting = commCtrl_->GetInQue();
    if (waiting <= 0) break;
    if (receiveTimerId_) {
      StopTimer(receiveTimerId_);
      receiveTimerId_ = 0;
    }
    if (firstPass) {
      RestartSettleTimer(settleDelay());
      firstPass = false;
    }
    int32_t want = waiting;
    if (receiveCount_ + want > kReceiveBufferSize) {
      if (receiveCount_ > 0) InQueWrite(0x8000, receiveCount_, receiveBuffer_, 0, 0);
      receiveCount_ = 0;
      if (want > kReceiveBufferSize) want = kReceiveBufferSize;
    }
    uint32_t status = 0;
    const int32_t n = commCtrl_->CommRead(receiveBuffer_ + receiveCount_, want, &status);
    if (n <= 0) break;
    // The port gives at most what was asked for, and that fits.
    assert(n <= want && receiveCount_ + n <= kReceiveBufferSize);
    receiveCount_ += n;
    RunReceivePipeline(status);
  }
  return 1;
}

int32_t SerialEngine::ReceiveBytes(const void* data, int32_t length, uint32_t status) {
  if (!data || length <= 0) return 0;
  Hold receive(*receiveLock_);
  if (receiveTimerId_) {
    StopTimer(receiveTimerId_);
    receiveTimerId_ = 0;
  }
  AppendReceived(static_cast<const uint8_t*>(data), length, status);
  RunReceivePipeline(status);
  return 1;
}

void SerialEngine::RunReceivePipeline(uint32_t status) {
  for (;;) {
    bool frame = false;
    const PendingFlags pending = Pending();
    const bool hdlc = pending.hdlc || !(n114_.Mode() & kN114NoHdlc);
    if (hdlc && receiveCount_ >= 5 && !HdlcStep(status, &frame)) return;
    RunCheckChain(status, frame);
    if (setAsideCount_ == 0) return;
    assert(setAsideCount_ > 0 && setAsideCount_ <= kReceiveBufferSize);
    // What was set aside behind the unit moves to the front. Whatever the
    // checks left of the unit goes with it: an HDLC frame follows, so
    // nothing can complete it any more.
    std::memcpy(receiveBuffer_, setAside_, static_cast<size_t>(setAsideCount_));
    receiveCount_ = setAsideCount_;
    setAsideCount_ = 0;
  }
}

bool SerialEngine::HdlcStep(uint32_t status, bool* frame) {
  *frame = false;
  for (;;) {
    const uint8_t* found = CCommCtrl::MemData(receiveBuffer_, static_cast<uint32_t>(receiveCount_), kHdlcStart,
                                              sizeof kHdlcStart);
    if (!found) return true;
    int32_t start = static_cast<int32_t>(found - receiveBuffer_);
    if (start > 0 && receiveBuffer_[start - 1] != 0x7E) {
      // Bytes in front of the frame are a unit of their own; the frame waits.
      setAsideCount_ = receiveCount_ - start;
      std::memcpy(setAside_, receiveBuffer_ + start, static_cast<size_t>(setAsideCount_));
      receiveCount_ = start;
      return true;
    }
    if (start > 0) ConsumeReceived(start);  // behind a closing flag: nothing of a frame
    int32_t close = -1;
    for (int32_t i = 4; i < receiveCount_; ++i) {
      if (receiveBuffer_[i] == 0x7E) {
        close = i;
        break;
      }
    }
    if (close < 0) {
      StartReceiveTimer(kHdlcIncompleteMs);
      return false;
    }
    const int32_t n = DecodeHDLC(receiveBuffer_, close + 1, receiveBuffer_);
    const int32_t rest = receiveCount_ - (close + 1);
    // Decoding only shrinks a frame; what follows it stays in the buffer.
    assert(n <= close + 1 && rest >= 0 && receiveCount_ <= kReceiveBufferSize);
    if (n < 3 || !ChkCrc(receiveBuffer_, n)) {
      InQueWrite(0x4000, n, receiveBuffer_, status, 0);
      commCtrl_->LogWrite("CRC Error");
    } else if (n >= 5 && receiveBuffer_[2] != 0) {
      commCtrl_->LogWrite("Link Control Protocol");
    } else {
      setAsideCount_ = rest;
      if (rest > 0) std::memcpy(setAside_, receiveBuffer_ + close + 1, static_cast<size_t>(rest));
      receiveCount_ = n - 2;
      if (receiveCount_ >= 3 && receiveBuffer_[0] == 0xFF && receiveBuffer_[1] == 0x03 && receiveBuffer_[2] == 0x00)
        ConsumeReceived(3);
      *frame = true;
      return true;
    }
    // The frame was dropped: go on with what came after it.
    std::memmove(receiveBuffer_, receiveBuffer_ + close + 1, static_cast<size_t>(rest));
    receiveCount_ = rest;
    if (receiveCount_ <= 4) return true;
  }
}

void SerialEngine::RunCheckChain(uint32_t status, bool frame) {
  while (receiveCount_ > 0) {
    if ((n114_.Mode() & kN114NoCarrier) && !frame && receiveCount_ > 10 &&
        contains(receiveBuffer_, receiveCount_, kNoCarrier, sizeof kNoCarrier)) {
      InQueWrite(0x2000, receiveCount_, receiveBuffer_, status, 0);
      receiveCount_ = 0;
      return;
    }
    int32_t r = n143_.N143Check(status);
    if (r < 0) {
      InQueWrite(0x20004000, receiveCount_, receiveBuffer_, status, 0);
      receiveCount_ = 0;
      commCtrl_->LogWrite("N143 Check Error");
      return;
    }
    if (r == 0) {
      r = binary_.BinCheck(status);
      if (r < 0) {
        InQueWrite(0x4000, receiveCount_, receiveBuffer_, status, 0);
        receiveCount_ = 0;
        commCtrl_->LogWrite("Bin Check Error");
        return;
      }
    }
    if (r == 0) {
      r = n114_.N114Check(status);
      if (r < 0) {
        InQueWrite(0x10004000, receiveCount_, receiveBuffer_, status, 0);
        receiveCount_ = 0;
        commCtrl_->LogWrite("N114 Check Error");
        return;
      }
    }
    if (r == 0) {
      r = text_.TextCheck(status);
      if (r < 0) {
        InQueWrite(0x4000, receiveCount_, receiveBuffer_, status, 0);
        receiveCount_ = 0;
        commCtrl_->LogWrite("Text Check Error");
        return;
      }
    }
    if (r > 0) {
      ConsumeReceived(r);
      continue;
    }
    if (status != 0 || frame) {
      InQueWrite(0x4000, receiveCount_, receiveBuffer_, status, 0);
      receiveCount_ = 0;
      if (status != 0) commCtrl_->LogWrite("Comm Error");
      if (frame) commCtrl_->LogWrite("HDLC Frame Error");
      return;
    }
    StartReceiveTimer(settings_.receiveTimeout);
    return;
  }
}

void SerialEngine::OnInTimer(uint32_t id) {
  bool handed = false;
  {
    Hold receive(*receiveLock_);
    if (!receiveTimerId_ || id != receiveTimerId_) return;
    uint32_t type = 0x8000;
    if ((n114_.Mode() & kN114NoCarrier) && contains(receiveBuffer_, receiveCount_, kNoCarrier, sizeof kNoCarrier))
      type = 0x2000;
    bool onlyLineFeeds = true;
    for (int32_t i = 0; i < receiveCount_; ++i)
      if (receiveBuffer_[i] != 0x0A) onlyLineFeeds = false;
    if (receiveCount_ > 0 && !onlyLineFeeds) {
      InQueWrite(type, receiveCount_, receiveBuffer_, 0, 0);
      handed = true;
    }
    receiveCount_ = 0;
    StopTimer(receiveTimerId_);
    receiveTimerId_ = 0;
  }
  if (handed) commCtrl_->LogWrite("Receive Time Out");
}

int32_t SerialEngine::EventTXProc() {
  lineActivity_ = 1;
  socketWritable_ = 1;
  RestartSettleTimer(settleDelay());
  OutQueCheck(1);
  return 1;
}

}  // namespace quorex
