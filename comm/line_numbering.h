// The serial line's own results, events, line errors and modem lines in the
// numbering the library's callers see: comm events 1 (bytes received) and 4
// (send buffer empty), line-error bits 0x1 receive buffer overflow, 0x2
// overrun, 0x4 parity, 0x8 framing, 0x10 break, modem-status bits 0x10 CTS,
// 0x20 DSR, 0x40 ring, 0x80 carrier detect, and the thread's last-error
// numbers. The port control (comm_ctrl_*.cpp) is the only translator; the
// platform's line knows nothing of these numbers.
#pragma once

#include <cstdint>

#include "platform/base/last_error.h"
#include "platform/base/serial_line.h"
#include "quorex/comm_types.h"

namespace quorex {

enum : uint32_t {
  kLineErrorReceiveOverflow = 0x1,
  kLineErrorOverrun = 0x2,
  kLineErrorParity = 0x4,
  kLineErrorFrame = 0x8,
  kLineErrorBreak = 0x10,
};

enum : uint32_t {
  kModemStatusCts = 0x10,
  kModemStatusDsr = 0x20,
  kModemStatusRing = 0x40,
  kModemStatusCarrier = 0x80,
};

inline uint32_t errorNumberOf(platform::SerialResult result) {
  using platform::SerialResult;
  switch (result) {
    case SerialResult::Ok: return platform::kErrorSuccess;
    case SerialResult::NotOpen: return platform::kErrorInvalidHandle;
    case SerialResult::NoDevice: return platform::kErrorFileNotFound;
    case SerialResult::AccessDenied: return platform::kErrorAccessDenied;
    case SerialResult::Busy: return platform::kErrorAccessDenied;  // as a port another program holds
    case SerialResult::NotATerminal: return platform::kErrorInvalidHandle;
    case SerialResult::BadSetting: return platform::kErrorInvalidParameter;
    case SerialResult::NotSupported: return platform::kErrorNotSupported;
    case SerialResult::Gone: return platform::kErrorGenFailure;
    case SerialResult::Interrupted: return platform::kErrorOperationAborted;
    case SerialResult::Failed: return platform::kErrorGenFailure;
  }
  return platform::kErrorGenFailure;
}

// True for Ok; otherwise sets the thread's last error to the result's number.
inline bool succeeded(platform::SerialResult result) {
  if (result == platform::SerialResult::Ok) return true;
  platform::setLastError(errorNumberOf(result));
  return false;
}

inline platform::SerialEvents lineEventsOf(uint32_t commEvents) {
  platform::SerialEvents events = platform::SerialEvents::None;
  if (commEvents & kCommEventReceived) events = events | platform::SerialEvents::Received;
  if (commEvents & kCommEventTransmitEmpty) events = events | platform::SerialEvents::TransmitEmpty;
  return events;
}

inline uint32_t lineErrorBitsOf(platform::SerialLineErrors errors) {
  using platform::SerialLineErrors;
  uint32_t bits = 0;
  if (platform::contains(errors, SerialLineErrors::BufferOverflow)) bits |= kLineErrorReceiveOverflow;
  if (platform::contains(errors, SerialLineErrors::Overrun)) bits |= kLineErrorOverrun;
  if (platform::contains(errors, SerialLineErrors::Parity)) bits |= kLineErrorParity;
  if (platform::contains(errors, SerialLineErrors::Frame)) bits |= kLineErrorFrame;
  if (platform::contains(errors, SerialLineErrors::Break)) bits |= kLineErrorBreak;
  return bits;
}

inline uint32_t modemStatusBitsOf(platform::SerialModemLines lines) {
  using platform::SerialModemLines;
  uint32_t bits = 0;
  if (platform::contains(lines, SerialModemLines::ClearToSend)) bits |= kModemStatusCts;
  if (platform::contains(lines, SerialModemLines::DataSetReady)) bits |= kModemStatusDsr;
  if (platform::contains(lines, SerialModemLines::Ring)) bits |= kModemStatusRing;
  if (platform::contains(lines, SerialModemLines::CarrierDetect)) bits |= kModemStatusCarrier;
  return bits;
}

}  // namespace quorex
