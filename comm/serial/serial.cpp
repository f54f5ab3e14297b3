// The serial engine: the object, opening and closing, the owner's notices and
// timers, and the timer dispatch; and CSerial, whose every member goes to the
// engine behind it.
#include <cstdlib>
#include <ctime>

#include "comm/serial/engine.h"
#include "comm/serial/locks.h"
#include "comm/serial/random.h"
#include "comm/window_link.h"
#include "platform/base/sync.h"
#include "quorex/serial.h"

namespace quorex {

// Each queue lock is an event object, taken through Hold in the methods below. The controller made
// here lives until the destructor, and every open, close and status call goes through it.
SerialEngine::SerialEngine()
    : receiveLock_(std::make_unique<platform::Event>(false, true)),
      inputLock_(std::make_unique<platform::Event>(false, true)),
      outputLock_(std::make_unique<platform::Event>(false, true)),
      commCtrl_(std::make_unique<CCommCtrl>()) {}

SerialEngine::~SerialEngine() {
  // The port is closed and the queues freed first, while the controller still exists. CommClose
  // both calls the controller and takes the queue locks.
  CommClose();
  commCtrl_.reset();
}

void SerialEngine::SetMsgIDEvent(uint32_t id) {
  messageId_ = id;
  // Each message ID gets its own block of timer IDs, 0x2000 apart, counting down: ID 0 gives a
  // base of 0xFF40E000 and ID 1 gives 0xFF40C000. Settle timers then take base + 0x1100 + a
  // counter. The arithmetic is unsigned, so a large ID wraps around.
  timerBase_ = static_cast<uint32_t>(0xFF40E000u - id * 0x2000u);
}

bool SerialEngine::IsOff(Framing framing) const {
  switch (framing) {
    case Framing::Binary: return binary_.IsOff();
    case Framing::N114: return n114_.IsOff();
    case Framing::N143: return n143_.IsOff();
  }
  // A framing value outside the three cases counts as off.
  return true;
}

void SerialEngine::Log(const std::string& text) { commCtrl_->LogWrite(text); }

bool SerialEngine::IsOpenOrSocket() const { return commCtrl_->IsOpen() != 0; }

// The window is checked again on every call because the owner can be destroyed at any time. A null
// or dead window means that notices and timers are skipped.
bool SerialEngine::OwnerExists() const { return owner_ && quorex::windowLink().isWindow(owner_); }

HWND SerialEngine::CommGetMsgWnd() const { return OwnerExists() ? owner_ : nullptr; }

uint64_t SerialEngine::FileTimeNow() {
  // 100-nanosecond steps since 1601-01-01, as stored and compared.
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  // Seconds are scaled to 100 ns steps and the nanoseconds are divided down. For example, 2 s and
  // 500 ns give 20000005.
  const uint64_t unix100ns = static_cast<uint64_t>(now.tv_sec) * 10000000ull + static_cast<uint64_t>(now.tv_nsec) / 100;
  // The constant moves the count from the Unix epoch onto the stored base.
  return unix100ns + 116444736000000000ull;
}

int32_t SerialEngine::CommOpen(HWND owner) {
  // When this fails, no state is touched and nothing is opened.
  if (!commCtrl_ || !owner || !quorex::windowLink().isWindow(owner)) return 0;
  // The frame counter and both sequence starts are set again on every open, so the numbering of
  // each new session starts fresh and at random.
  n143_.ResetFrameCounter();
  sequenceA_ = static_cast<uint8_t>(serialRandom());
  n114_.SeedSequence(static_cast<uint8_t>(serialRandom()));
  owner_ = owner;
  // The two bits are added to whatever mask is already set. Their events are the ones that
  // EventCallback sends to the receive and transmit steps.
  commCtrl_->SetEventMask(commCtrl_->GetEventMask() | kCommEventReceived | kCommEventTransmitEmpty);
  portLost_ = false;
  // The engine itself is passed as the owner handle, and EventCallback casts it back. The result
  // is 1 or 0.
  return commCtrl_->CommOpen(reinterpret_cast<HWND>(this), &SerialEngine::EventCallback) ? 1 : 0;
}

int32_t SerialEngine::EventCallback(uint32_t event, intptr_t owner) {
  auto* self = reinterpret_cast<SerialEngine*>(owner);
  // Events that arrive after the close, or while the port is down, are dropped with 0.
  if (!self || !self->IsOpenOrSocket()) return 0;
  if (event == kCommEventReceived) return self->EventRXProc() ? 0 : -1;
  if (event == kCommEventTransmitEmpty) return self->EventTXProc() ? 0 : -1;
  // Every other event goes to the owner as a coalesced notice, with the event as wParam.
  return self->PostNotice(event, 0, true) ? 0 : -1;
}

// This takes the same path as the controller's own callback.
void SerialEngine::SerialEventProc(uint32_t event) { EventCallback(event, reinterpret_cast<intptr_t>(this)); }

bool SerialEngine::PostNotice(uint32_t wParam, intptr_t lParam, bool coalesce) {
  // With no live owner the notice is dropped, and this still counts as success.
  if (!OwnerExists()) return true;
  // A coalesced notice carries only wParam. postCoalesced reports success as 0.
  if (coalesce) return quorex::postCoalesced(owner_, messageId_, wParam) == 0;
  return quorex::windowLink().postMessage(owner_, messageId_, wParam, lParam);
}

bool SerialEngine::StartTimer(uint32_t id, uint32_t periodMs) {
  if (!OwnerExists()) return false;
  const quorex::WindowLink& link = quorex::windowLink();
  if (link.isOwnerThread(owner_)) {
    RunHandedTimers();  // earlier requests first, so they cannot undo this one
    // A period of 0 becomes 1 ms, because a zero period is never stored. In the hand-off list a
    // zero period means "stop".
    return link.setTimer(owner_, id, periodMs == 0 ? 1 : periodMs);
  }
  bool first;
  {
    std::lock_guard<std::mutex> guard(handOffLock_);
    // Only the request that finds the list empty posts the message. One hand-off tick drains the
    // whole list, so later requests ride on that message.
    first = handOff_.empty();
    handOff_.push_back({id, periodMs == 0 ? 1 : periodMs});
  }
  if (first) link.postMessage(owner_, quorex::kTimerMessage, GetHandOffTimerId(), 0);
  // From another thread this reports success before the timer exists. It is set when the owner's
  // thread handles the hand-off message.
  return true;
}

void SerialEngine::StopTimer(uint32_t id) {
  // Timer ID 0 means "no timer" throughout the engine and is ignored.
  if (id == 0 || !OwnerExists()) return;
  const quorex::WindowLink& link = quorex::windowLink();
  if (link.isOwnerThread(owner_)) {
    RunHandedTimers();
    link.killTimer(owner_, id);
    return;
  }
  bool first;
  {
    std::lock_guard<std::mutex> guard(handOffLock_);
    first = handOff_.empty();
    // A period of 0 marks a stop request for RunHandedTimers.
    handOff_.push_back({id, 0});
  }
  if (first) link.postMessage(owner_, quorex::kTimerMessage, GetHandOffTimerId(), 0);
}

void SerialEngine::RunHandedTimers() {
  std::vector<TimerRequest> requests;
  {
    std::lock_guard<std::mutex> guard(handOffLock_);
    // The list is swapped out under the lock, and the timers are set outside it. A thread that
    // queues meanwhile starts a new list and posts again.
    requests.swap(handOff_);
  }
  if (requests.empty() || !OwnerExists()) return;
  const quorex::WindowLink& link = quorex::windowLink();
  // Requests are applied in the order they were made, so the last one for an ID decides whether it
  // runs.
  for (const TimerRequest& r : requests) {
    if (r.periodMs) link.setTimer(owner_, r.id, r.periodMs);
    else link.killTimer(owner_, r.id);
  }
}

void SerialEngine::RestartSettleTimer(uint32_t periodMs) {
  Hold output(*outputLock_);
  if (settleTimerId_) StopTimer(settleTimerId_);
  // Each restart uses a fresh ID, so a tick of the old timer that is already queued no longer
  // matches settleTimerId_.
  uint32_t id = timerBase_ + 0x1100 + settleTimerCounter_++;
  // If the start fails, the ID is kept at 0, so no tick is taken for the settle timer.
  settleTimerId_ = StartTimer(id, periodMs) ? id : 0;
}

void SerialEngine::ResetQueues() {
  // The caller holds all three queue locks (see CommClose).
  for (InQueueEntry& e : inQueue_) {
    CSerial::Free(e.data);
    CSerial::Free(e.second);
    if (e.timerId) StopTimer(e.timerId);
    // Resetting each slot clears its pointers and timer IDs, so a second reset frees and stops
    // nothing twice.
    e = InQueueEntry{};
  }
  for (OutQueueEntry& e : outQueue_) {
    CSerial::Free(e.data);
    CSerial::Free(e.reply);
    if (e.timerId) StopTimer(e.timerId);
    e = OutQueueEntry{};
  }
  if (receiveTimerId_) StopTimer(receiveTimerId_);
  if (settleTimerId_) StopTimer(settleTimerId_);
  n143_.StopLinkTimer();
  receiveTimerId_ = settleTimerId_ = 0;
  textPending_ = hdlcPending_ = n114Pending_ = n143Pending_ = 0;
  // Setting both pairs of indices equal leaves both rings empty.
  inRead_ = inWrite_ = outHead_ = outTail_ = 0;
  receiveCount_ = 0;
  setAsideCount_ = 0;
  runningTimers_ = 0;
}

void SerialEngine::CommClose() {
  // The port is closed before the locks are taken, so no new receive or transmit event fills the
  // queues while they are being cleared.
  if (commCtrl_ && commCtrl_->IsOpen()) commCtrl_->CommClose();
  portLost_ = false;
  {
    // The locks are taken in the order receive, output, input.
    Hold receive(*receiveLock_);
    Hold output(*outputLock_);
    Hold input(*inputLock_);
    ResetQueues();
  }
  // Timers that the event thread asked for and the owner has not started yet
  // belong to entries that are gone: stop them instead.
  std::lock_guard<std::mutex> guard(handOffLock_);
  for (TimerRequest& r : handOff_) r.periodMs = 0;
}

int32_t SerialEngine::TimerProc(uint32_t id) {
  // The hand-off tick is handled even after a close, because it may carry the stop requests that
  // CommClose made.
  if (id == GetHandOffTimerId()) {
    RunHandedTimers();
    return 1;
  }
  // A lost port keeps its timers dispatched so that they can retry the reopen.
  if (!IsOpenOrSocket() && !portLost_) return 0;
  if (!commCtrl_->IsPortValid()) {
    // The device went away (unplugged, the far end hung up): open it again
    // from its settings. Until it is back, later timers keep trying. No lock
    // of the queues is held: the close waits for the event thread, which
    // may itself be waiting for the receive lock in its receive step; the
    // queues stay as they are for the port that comes back.
    commCtrl_->CommClose();
    commCtrl_->CommOpen(reinterpret_cast<HWND>(this), &SerialEngine::EventCallback);
    // portLost_ stays set until an open succeeds. Any later timer then tries again.
    portLost_ = !commCtrl_->IsOpen();
    if (portLost_) return 0;
    // Notice 0x800 tells the owner the port is back. If the post fails, the result is -1.
    if (!PostNotice(0x800, 0, false)) return -1;
  }
  {
    Hold receive(*receiveLock_);
    if (receiveTimerId_ && id == receiveTimerId_) {
      // The receive lock is released before OnInTimer, which works on the queues itself.
      receive.release();
      OnInTimer(id);
      return 1;
    }
  }
  Hold output(*outputLock_);
  // The N143 link timer is offered the tick first, under the output lock.
  if (n143_.OnLinkTimer(id)) return 1;
  if (settleTimerId_ && id == settleTimerId_) {
    // The settle timer is run as a one-shot: it is stopped on its first tick and its ID cleared.
    StopTimer(settleTimerId_);
    settleTimerId_ = 0;
  } else {
    int32_t found = -1;
    // The ring is walked from head to tail. The mask wraps the index, so a tail below the head is
    // still reached.
    for (int32_t i = outHead_; i != outTail_; i = (i + 1) & kOutQueueMask) {
      if (outQueue_[i].timerId == id && id != 0) {
        found = i;
        break;
      }
    }
    // A tick that matches nothing (for example, one queued before its entry was deleted) is
    // ignored with 0.
    if (found < 0) return 0;
    OnOutTimer(id, found);
  }
  // The output lock is released before OutQueCheck, so the next send step runs without this frame
  // holding it.
  output.release();
  OutQueCheck(0);
  return 1;
}

SerialEngine& engineOf(CSerial& serial) { return *serial.engine_; }

}  // namespace quorex

// --- CSerial ---------------------------------------------------------------------------

using quorex::SerialEngine;

// Each CSerial owns one engine. Destroying the CSerial destroys the engine, which closes the port.
CSerial::CSerial() : engine_(std::make_unique<SerialEngine>()) {}

CSerial::~CSerial() = default;

void CSerial::SetMsgIDEvent(uint32_t id) { engine_->SetMsgIDEvent(id); }
uint32_t CSerial::GetMsgIDEvent() const { return engine_->GetMsgIDEvent(); }
void CSerial::SetDefaultMode(uint32_t mode) { engine_->MutableSettings().defaultMode = mode; }
void CSerial::SetDefaultTimeOut(uint32_t ms) { engine_->MutableSettings().defaultTimeout = ms; }
// A receive timeout of 0 is stored as 1 ms.
void CSerial::SetReceiveTimeOut(uint32_t ms) { engine_->MutableSettings().receiveTimeout = ms == 0 ? 1 : ms; }
// A negative retry count is stored as 0.
void CSerial::SetRetry(int32_t retry) { engine_->MutableSettings().retryCount = retry < 0 ? 0 : retry; }
// At least one timer is always allowed.
void CSerial::SetMaxTimer(int32_t count) { engine_->MutableSettings().maxTimers = count < 1 ? 1 : count; }
void CSerial::SetN114Mode(uint32_t mode) { engine_->N114().SetN114Mode(mode); }
void CSerial::SetN143Mode(uint32_t mode) { engine_->N143().SetN143Mode(mode); }

void CSerial::SetBinMode(uint32_t mode, uint32_t header, uint32_t mask, int32_t seqPos, int32_t nakPos,
                         int32_t lenPos, int32_t lenAdjust, int32_t checkStart) {
  engine_->Binary().SetBinMode(mode, header, mask, seqPos, nakPos, lenPos, lenAdjust, checkStart);
}

int32_t CSerial::SetN143Delay(int32_t value) { return engine_->N143().SetN143Delay(value); }
int32_t CSerial::SetN143Twe(int32_t value) { return engine_->N143().SetN143Twe(value); }
int32_t CSerial::SetOutRsvMbr(int32_t value) { return engine_->N143().SetOutRsvMbr(value); }
uint32_t CSerial::SetPLinkID(uint32_t id) { return engine_->N143().SetPLinkID(id); }
uint16_t CSerial::SetHostAddress(uint16_t address) { return engine_->N114().SetHostAddress(address); }
void CSerial::SetHostID(uint32_t id, uint8_t number) { engine_->N143().SetHostID(id, number); }
uint32_t CSerial::GetHostID() const { return engine_->N143().GetHostID(); }
CCommCtrl& CSerial::GetCommCtrl() { return engine_->CommCtrl(); }

int32_t CSerial::CommOpen(HWND owner) { return engine_->CommOpen(owner); }
int32_t CSerial::CommIsOpen() const { return engine_->CommCtrl().IsOpen(); }
int32_t CSerial::CommIsValid() const { return engine_->CommCtrl().IsPortValid(); }
uint32_t CSerial::CommGetStatus() { return engine_->CommCtrl().CommGetStatus(); }
HWND CSerial::CommGetMsgWnd() const { return engine_->CommGetMsgWnd(); }
void CSerial::CommClose() { engine_->CommClose(); }
int32_t CSerial::TimerProc(uint32_t id) { return engine_->TimerProc(id); }
void CSerial::SerialEventProc(uint32_t event) { engine_->SerialEventProc(event); }

int32_t CSerial::CommWrite(uint32_t mode, int32_t length, const void* data, int32_t retry, uint32_t timeout,
                           int32_t tag, int32_t replyLength, const void* reply) {
  return engine_->CommWrite(mode, length, data, retry, timeout, tag, replyLength, reply);
}

int32_t CSerial::CommGetWrite(int32_t tag, uint32_t* mode, void* buffer, int32_t size, uint64_t* time,
                              int32_t skipFetched) {
  return engine_->CommGetWrite(tag, mode, buffer, size, time, skipFetched);
}

int32_t CSerial::CommCueDelete(int32_t tag) { return engine_->CommCueDelete(tag); }
int32_t CSerial::CommCueRetry(int32_t tag) { return engine_->CommCueRetry(tag); }
void CSerial::SetEvent2(int32_t on) { engine_->SetEvent2(on); }

int32_t CSerial::CommRead(uint32_t* type, void* buffer, int32_t size, uint32_t* status, int32_t* tag,
                          uint64_t* time) {
  return engine_->CommRead(type, buffer, size, status, tag, time);
}

int32_t CSerial::BinWrite(int32_t tag, uint16_t length, const void* data, int32_t immediate) {
  return engine_->Binary().BinWrite(tag, length, data, immediate);
}

int32_t CSerial::N114L1Write(uint16_t destination, uint16_t source, uint8_t command, int32_t tag, uint16_t length,
                             const void* data, int32_t immediate) {
  return engine_->N114().N114L1Write(destination, source, command, tag, length, data, immediate);
}

int32_t CSerial::N114L2Write(uint16_t destination, uint16_t source, uint8_t l1Command, uint8_t l2Command,
                             int32_t tag, uint16_t length, const void* data, uint8_t l2Destination,
                             int32_t immediate) {
  return engine_->N114().N114L2Write(destination, source, l1Command, l2Command, tag, length, data, l2Destination,
                                     immediate);
}

int32_t CSerial::N143L1Write(int32_t tag, uint16_t length, const void* data, uint8_t command, uint8_t byte7,
                             uint8_t priority) {
  return engine_->N143().N143L1Write(tag, length, data, command, byte7, priority);
}

int32_t CSerial::N143L1Nak(uint16_t value) { return engine_->N143().N143L1Nak(value); }

int32_t CSerial::N143L2Write(uint8_t element, int32_t tag, uint16_t length, const void* data, uint32_t destination,
                             uint8_t priority, uint32_t value) {
  return engine_->N143().N143L2Write(element, tag, length, data, destination, priority, value);
}

int32_t CSerial::N143IsEmpty() { return engine_->N143().N143IsEmpty(); }
