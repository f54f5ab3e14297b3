// CSerial: the framed-protocol engine over one CCommCtrl. It adds an output
// queue of frames with retries and time-outs, an input queue of received
// frames and notices for the owner, and the owner window's notices and timers.
// What the object keeps and does inside lives in the library (its engine);
// this class is what a program calls: the settings, opening and closing, the
// queues, frame buffers and the frames of each framing.
//
// The owner window receives the object's message id (CommEventMessage):
//   wParam 1       an entry was added to the input queue (coalesced)
//   wParam 4       the output queue became empty (coalesced)
//   wParam 0x800   the port went away and was opened again by TimerProc
//   wParam 0x1000  a frame's transmission completed (lParam its tag; only
//                  while completion reporting is on)
// and must forward every WM_TIMER it gets to TimerProc.
//
// Threads: the owner's window thread calls every member; the port's event
// thread runs inside the library and reaches the owner only by window
// messages and timers.
#pragma once

#include <cstdint>
#include <memory>

#include "quorex/comm_ctrl.h"
#include "quorex/comm_types.h"
#include "quorex/export.h"

class CSerial;

namespace quorex {
class SerialEngine;
SerialEngine& engineOf(CSerial& serial);
}  // namespace quorex

class QUOREX_API CSerial {
 public:
  CSerial();
  virtual ~CSerial();
  CSerial(const CSerial&) = delete;
  CSerial& operator=(const CSerial&) = delete;

  // --- configuration (stores only; never touches an open port) ---------------
  void SetMsgIDEvent(uint32_t id);
  uint32_t GetMsgIDEvent() const;
  void SetDefaultMode(uint32_t mode);
  void SetDefaultTimeOut(uint32_t ms);
  void SetReceiveTimeOut(uint32_t ms);  // 0 taken as 1
  void SetRetry(int32_t retry);         // a negative count taken as 0
  void SetMaxTimer(int32_t count);      // below 1 taken as 1
  // N114 is on when its mode word lacks 0x10000000 (the default 0x11000000
  // has it); N143 likewise. Off, their frames are still recognised but never
  // treated as errors.
  void SetN114Mode(uint32_t mode);
  void SetN143Mode(uint32_t mode);
  void SetBinMode(uint32_t mode, uint32_t header, uint32_t mask, int32_t seqPos, int32_t nakPos, int32_t lenPos,
                  int32_t lenAdjust, int32_t checkStart);
  int32_t SetN143Delay(int32_t value);
  int32_t SetN143Twe(int32_t value);
  int32_t SetOutRsvMbr(int32_t value);
  uint32_t SetPLinkID(uint32_t id);
  uint16_t SetHostAddress(uint16_t address);
  void SetHostID(uint32_t id, uint8_t number);
  uint32_t GetHostID() const;
  CCommCtrl& GetCommCtrl();

  // --- opening and closing -------------------------------------------------------
  int32_t CommOpen(HWND owner);
  int32_t CommIsOpen() const;
  int32_t CommIsValid() const;
  uint32_t CommGetStatus();
  HWND CommGetMsgWnd() const;
  // Waits for the port's event thread to end before the port is closed.
  void CommClose();
  // 1 the id was this object's, 0 not (or the port is closed), -1 the
  // reopen notice could not be posted.
  int32_t TimerProc(uint32_t id);
  // Runs the port's event callback on this thread, as the event thread would.
  void SerialEventProc(uint32_t event);

  // --- the output queue ------------------------------------------------------------
  // 0 queued (or length 0), -1 refused; nothing is queued on refusal.
  int32_t CommWrite(uint32_t mode, int32_t length, const void* data, int32_t retry = 0, uint32_t timeout = 0,
                    int32_t tag = 0, int32_t replyLength = 0, const void* reply = nullptr);
  int32_t CommGetWrite(int32_t tag, uint32_t* mode, void* buffer, int32_t size, uint64_t* time,
                       int32_t skipFetched);
  int32_t CommCueDelete(int32_t tag);
  int32_t CommCueRetry(int32_t tag);
  // Completion reporting (wParam 0x1000) on or off.
  void SetEvent2(int32_t on);

  // --- the input queue -----------------------------------------------------------------
  // Bytes copied; 0 when the queue is empty (then *tag = 0); -1 when the port
  // is closed, buffer is null or size is 0. A frame longer than the buffer is
  // read in pieces by successive calls.
  int32_t CommRead(uint32_t* type, void* buffer, int32_t size, uint32_t* status, int32_t* tag, uint64_t* time);

  // --- frame buffers -------------------------------------------------------------------
  // A buffer of n bytes that the queues can own; null (after a message box)
  // when memory runs out.
  static uint8_t* Alloc(uint32_t n);
  static void Free(uint8_t* buffer);
  // Copies into a buffer of Alloc when src is given, n > 0 and n fits.
  static bool Memcpy(uint8_t* dst, const void* src, uint32_t n);
  // Room for a frame of n bytes and its HDLC form behind it.
  static uint8_t* CommWriteBufAlloc(uint32_t n);

  // --- frames of the framings ----------------------------------------------------------
  // Each queues one frame: 0 queued, -1 refused (nothing queued).
  // Binary: completes the frame (sequence byte, length field, check bytes)
  // as SetBinMode describes, with the object's retry count and default
  // time-out; immediate sends it without waiting for a free line.
  int32_t BinWrite(int32_t tag, uint16_t length, const void* data, int32_t immediate = 0);
  // N114 (big-endian): source 0xFFFF means the host address; l2Destination
  // 0xFF the low byte of the L1 destination.
  int32_t N114L1Write(uint16_t destination, uint16_t source, uint8_t command, int32_t tag, uint16_t length,
                      const void* data, int32_t immediate = 0);
  int32_t N114L2Write(uint16_t destination, uint16_t source, uint8_t l1Command, uint8_t l2Command, int32_t tag,
                      uint16_t length, const void* data, uint8_t l2Destination = 0xFF, int32_t immediate = 0);
  // N143 (little-endian): each fails without a link ID.
  int32_t N143L1Write(int32_t tag, uint16_t length, const void* data, uint8_t command, uint8_t byte7,
                      uint8_t priority);
  int32_t N143L1Nak(uint16_t value);
  int32_t N143L2Write(uint8_t element, int32_t tag, uint16_t length, const void* data, uint32_t destination,
                      uint8_t priority, uint32_t value);
  // 0 when an N143 frame with data waits unsent, else 1.
  int32_t N143IsEmpty();

 private:
  friend quorex::SerialEngine& quorex::engineOf(CSerial& serial);
  std::unique_ptr<quorex::SerialEngine> engine_;
};
