// SerialEngine: the inside of one CSerial. Owns the port control, the output
// queue of frames with their retries and time-outs, the input queue of
// received frames and notices, the receive buffer with its HDLC step and
// check chain, the owner's notices and timers, and the four framings (binary,
// text, N114, N143), which reach it only through FramingHost.
//
// Callers: CSerial (every exported member goes to the engine behind it), the
// framings through FramingHost, and the library's tests through engineOf.
//
// Two threads enter an open engine: the owner's window thread and the port's
// event thread. Three locks, taken in the order receive, output, input, keep
// the receive buffer, the output queue and the input queue whole. Timers are
// window timers of the owner: a timer the event thread starts or stops is
// handed to the owner's thread by a WM_TIMER with the object's hand-off id,
// which TimerProc carries out there.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/serial/binary.h"
#include "comm/serial/framing_host.h"
#include "comm/serial/n114.h"
#include "comm/serial/n143.h"
#include "comm/serial/text.h"
#include "quorex/comm_types.h"

class CCommCtrl;
class CSerial;

namespace quorex {

class SerialEngine final : public FramingHost {
 public:
  SerialEngine();
  ~SerialEngine();
  SerialEngine(const SerialEngine&) = delete;
  SerialEngine& operator=(const SerialEngine&) = delete;

  // --- configuration (stores only; never touches an open port) ---
  void SetMsgIDEvent(uint32_t id);
  uint32_t GetMsgIDEvent() const { return messageId_; }
  FramingSettings& MutableSettings() { return settings_; }
  uint32_t GetTimerIdBase() const { return timerBase_; }
  // The WM_TIMER id by which timer requests of the event thread reach the owner's thread.
  uint32_t GetHandOffTimerId() const { return timerBase_ + 0x1300; }
  CCommCtrl& CommCtrl() { return *commCtrl_; }
  BinaryFraming& Binary() { return binary_; }
  TextFraming& Text() { return text_; }
  N114Framing& N114() { return n114_; }
  N143Framing& N143() { return n143_; }

  // --- opening and closing ---
  int32_t CommOpen(HWND owner);
  HWND CommGetMsgWnd() const;
  void CommClose();
  int32_t TimerProc(uint32_t id);
  void SerialEventProc(uint32_t event);

  // --- the queues (CSerial's members of the same names) ---
  int32_t CommWrite(uint32_t mode, int32_t length, const void* data, int32_t retry, uint32_t timeout, int32_t tag,
                    int32_t replyLength, const void* reply);
  int32_t CommGetWrite(int32_t tag, uint32_t* mode, void* buffer, int32_t size, uint64_t* time,
                       int32_t skipFetched);
  int32_t CommCueDelete(int32_t tag);
  int32_t CommCueRetry(int32_t tag);
  void SetEvent2(int32_t on);
  int32_t CommRead(uint32_t* type, void* buffer, int32_t size, uint32_t* status, int32_t* tag, uint64_t* time);

  // --- the port's events and the receive time-out ---
  int32_t EventRXProc();
  int32_t EventTXProc();
  void OnInTimer(uint32_t id);
  // Runs the receive pipeline on bytes as if the port had just read them
  // (status: the port's error word); 1 done, 0 nothing given.
  int32_t ReceiveBytes(const void* data, int32_t length, uint32_t status);

  // --- state for tests (read under the locks' protection of the caller) ---
  int32_t RunningTimers() const { return runningTimers_; }
  uint32_t ReceiveTimerId() const { return receiveTimerId_; }
  platform::Event& ReceiveLock() { return *receiveLock_; }

  // --- FramingHost ---
  uint8_t* Received() override { return receiveBuffer_; }
  int32_t ReceivedCount() const override { return receiveCount_; }
  int32_t QueueFrame(uint32_t mode, int32_t length, const void* data, int32_t retry, uint32_t timeout, int32_t tag,
                     int32_t replyLength, const void* reply) override;
  int32_t InQueWrite(uint32_t type, int32_t length, const void* data, uint32_t status, int32_t tag) override;
  void OutQueCheck(int32_t txEmpty) override;
  platform::Event& OutputLock() override { return *outputLock_; }
  OutQueueEntry& OutEntry(int32_t index) override { return outQueue_[index & kOutQueueMask]; }
  int32_t OutHead() const override { return outHead_; }
  int32_t OutTail() const override { return outTail_; }
  void DropNewestEntry() override;
  int32_t DeleteOutQue(int32_t index, int32_t force) override;
  void KillOutTimer(int32_t index) override;
  void MarkAnswered(OutQueueEntry& entry) override;
  PendingFlags Pending() override;
  bool N114Pending() const override { return n114Pending_ != 0; }
  void ClearN143Pending() override { n143Pending_ = 0; }
  bool IsOff(Framing framing) const override;
  const FramingSettings& Settings() const override { return settings_; }
  bool CompletionReport() const override { return completionReport_ != 0; }
  uint8_t NextSequence() override { return sequenceA_++; }
  uint32_t TimerIdBase() const override { return timerBase_; }
  bool StartTimer(uint32_t id, uint32_t periodMs) override;
  void StopTimer(uint32_t id) override;
  void RestartSettleTimer(uint32_t periodMs) override;
  void Log(const std::string& text) override;

 private:
  static int32_t EventCallback(uint32_t event, intptr_t owner);
  bool IsOpenOrSocket() const;
  bool OwnerExists() const;
  void RunHandedTimers();
  bool PostNotice(uint32_t wParam, intptr_t lParam, bool coalesce);
  void ResetQueues();
  void DeleteInQue(int32_t index);
  void OnOutTimer(uint32_t id, int32_t index);
  void UpdatePendingFlags();
  // The receive pipeline over what the buffer holds (receive lock held).
  void RunReceivePipeline(uint32_t status);
  // The HDLC step: true when the buffer (now the part before any set-aside
  // rest) goes on to the check chain, *frame telling whether it is the body
  // of an HDLC frame; false when an HDLC frame waits for its closing flag.
  bool HdlcStep(uint32_t status, bool* frame);
  // The check chain until the buffer is empty or every check waits.
  void RunCheckChain(uint32_t status, bool frame);
  void ConsumeReceived(int32_t count);
  void StartReceiveTimer(uint32_t periodMs);
  // Appends what the port read, handing over held bytes that can no longer
  // become a frame when the new ones do not fit behind them.
  void AppendReceived(const uint8_t* data, int32_t length, uint32_t status);
  static uint64_t FileTimeNow();

  FramingSettings settings_;
  BinaryFraming binary_{*this};
  TextFraming text_{*this};
  N114Framing n114_{*this};
  N143Framing n143_{*this};

  // Frames of each kind waiting in the output queue (output lock).
  int32_t textPending_ = 0;
  int32_t hdlcPending_ = 0;
  int32_t n114Pending_ = 0;
  int32_t n143Pending_ = 0;
  int32_t lineActivity_ = 1;
  int32_t completionReport_ = 0;
  int32_t socketWritable_ = 1;

  uint8_t receiveBuffer_[kReceiveBufferSize] = {};
  // Bytes behind an HDLC frame (or before one), kept aside while the check
  // chain works on the part in front of them.
  uint8_t setAside_[kReceiveBufferSize] = {};
  int32_t setAsideCount_ = 0;
  int32_t receiveCount_ = 0;
  uint8_t receiveTimerCounter_ = 0;
  uint8_t settleTimerCounter_ = 0;
  uint8_t sequenceA_ = 0;
  uint32_t receiveTimerId_ = 0;
  uint32_t settleTimerId_ = 0;
  uint32_t timerBase_ = 0xE000;
  int32_t inRead_ = 0;
  int32_t inWrite_ = 0;
  int32_t outHead_ = 0;
  int32_t outTail_ = 0;
  int32_t runningTimers_ = 0;

  std::unique_ptr<platform::Event> receiveLock_;
  std::unique_ptr<platform::Event> inputLock_;
  std::unique_ptr<platform::Event> outputLock_;
  InQueueEntry inQueue_[kInQueueSize];
  OutQueueEntry outQueue_[kOutQueueSize];
  std::unique_ptr<CCommCtrl> commCtrl_;
  HWND owner_ = nullptr;
  uint32_t messageId_ = 0x0E00;
  // The port went away and could not be opened again yet (owner's thread only).
  bool portLost_ = false;

  // Timer requests made off the owner's thread, carried out by TimerProc.
  struct TimerRequest {
    uint32_t id;
    uint32_t periodMs;  // 0: stop
  };
  std::mutex handOffLock_;
  std::vector<TimerRequest> handOff_;
};

// The engine behind a CSerial, for the library's tests.
SerialEngine& engineOf(CSerial& serial);

}  // namespace quorex
