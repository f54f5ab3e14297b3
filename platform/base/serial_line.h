// A serial line: one open serial device (a real port, a USB adapter or a
// pseudo-terminal) with its speed and framing, non-blocking reads, writes
// bounded by a time-out, the driver's queue counts, the events the code waits
// for (bytes received, send buffer empty) and the modem lines.
//
// Owns the device's descriptor and the line's own wake-up descriptors; the
// port control of the communications library is its one user. Every result
// is the line's own (SerialResult, SerialEvents, ...): the caller translates
// them into the numbering it reports. Nothing here touches the thread's last
// error.
//
// The open is exclusive between serial lines (of this process and others):
// a second open of the same device fails with Busy.
//
// Threads: one thread may wait for events (and write from there) while
// another reads and writes. Open, configure and close belong to one thread.
// Before closing, that thread calls interrupt() and waits until no other
// thread is inside the line any more: interrupt() ends a wait and a write in
// progress at once, and close() never runs under a thread still using the
// descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {

enum class SerialParity : uint8_t { None, Odd, Even, Mark, Space };

enum class SerialStopBits : uint8_t {
  One,
  OneAndHalf,  // taken as two stop bits where the line has no 1.5
  Two,
};

enum class SerialFlow : uint8_t {
  None,
  Hardware,  // RTS/CTS
  Software,  // XON/XOFF
  Both,
};

struct SerialSettings {
  uint32_t baudRate = 9600;
  uint8_t dataBits = 8;  // 5 to 8
  SerialParity parity = SerialParity::None;
  SerialStopBits stopBits = SerialStopBits::One;
  SerialFlow flow = SerialFlow::None;
  uint8_t xonChar = 0x11;   // DC1
  uint8_t xoffChar = 0x13;  // DC3
};

// What an operation of the line came to.
enum class SerialResult : uint8_t {
  Ok,
  NotOpen,       // no device is open (or it was closed)
  NoDevice,      // the path names nothing
  AccessDenied,  // the device may not be opened by this user
  Busy,          // another serial line holds the device
  NotATerminal,  // the path names something that is no serial device
  BadSetting,    // a speed, framing or flow the line cannot take
  NotSupported,  // the device has no such modem line (a pseudo-terminal)
  Gone,          // the far end hung up or the device went away
  Interrupted,   // interrupt() ended the wait or the write
  Failed,        // any other failure of the system
};

// Sets of the events a line reports, of line errors and of modem lines: bit
// sets of the line's own.
enum class SerialEvents : uint32_t {
  None = 0,
  Received = 1u << 0,       // bytes came in
  TransmitEmpty = 1u << 1,  // the send buffer drained after a write
};

enum class SerialLineErrors : uint32_t {
  None = 0,
  Break = 1u << 0,
  Frame = 1u << 1,
  Parity = 1u << 2,
  Overrun = 1u << 3,          // the device's receive register
  BufferOverflow = 1u << 4,   // the driver's receive buffer
};

// The lines a device drives towards the computer.
enum class SerialModemLines : uint32_t {
  None = 0,
  ClearToSend = 1u << 0,
  DataSetReady = 1u << 1,
  Ring = 1u << 2,
  CarrierDetect = 1u << 3,
};

// The lines and switches the computer drives (the UART's control register).
enum class SerialControlLine : uint8_t { DataTerminalReady, RequestToSend, Out1, Out2, Loop };

constexpr SerialEvents operator|(SerialEvents a, SerialEvents b) {
  return static_cast<SerialEvents>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr SerialLineErrors operator|(SerialLineErrors a, SerialLineErrors b) {
  return static_cast<SerialLineErrors>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr SerialModemLines operator|(SerialModemLines a, SerialModemLines b) {
  return static_cast<SerialModemLines>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
// True when the set holds every bit of bits (and bits is not empty).
template <class Set>
constexpr bool contains(Set set, Set bits) {
  return static_cast<uint32_t>(bits) != 0 &&
         (static_cast<uint32_t>(set) & static_cast<uint32_t>(bits)) == static_cast<uint32_t>(bits);
}

class SerialLine {
 public:
  SerialLine() = default;
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Opens the device for reading and writing, exclusively.
  SerialResult open(const std::string& devicePath);
  // Only once no other thread is inside the line (see interrupt()).
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // False once the far end hung up or the device went away (reads and
  // waits then fail with Gone); the line must be closed and opened again.
  bool isUsable() const;

  // Speed, framing and flow control in one step; nothing changes on failure.
  SerialResult configure(const SerialSettings& settings);
  // Changes the speed only; the old speed stays when the new one is refused.
  SerialResult setBaudRate(uint32_t baudRate);
  // Writes wait at most writeTotalMs + writePerByteMs x bytes for room in
  // the driver (0 and 0: at most kUnboundedWriteMs). Reads never wait.
  void setWriteTimeout(uint32_t writeTotalMs, uint32_t writePerByteMs);

  // *count: the bytes read (0 when nothing waits).
  SerialResult read(void* buffer, uint32_t size, uint32_t* count);
  // *count: the bytes written, fewer when the time-out ran out or the write
  // was interrupted. Ok when some were written (or none had to be).
  SerialResult write(const void* data, uint32_t size, uint32_t* count);
  // Bytes in the driver's receive / send queue.
  SerialResult inQueue(uint32_t* count) const;
  SerialResult outQueue(uint32_t* count) const;
  // Line errors seen since the last call; None where the device keeps no count.
  SerialLineErrors takeLineErrors();
  // Drops what waits in both directions.
  SerialResult purge();

  // The events waitEvents reports; changing it wakes a waiter.
  void setEventMask(SerialEvents mask);
  SerialEvents eventMask() const { return static_cast<SerialEvents>(mask_.load()); }
  // Waits for events of the mask. Ok with *events set, or with None when
  // woken by wake() or a mask change; Interrupted once interrupt() was
  // called; Gone when the far end hung up; NotOpen when closed. Bytes
  // received are reported once per arrival, the send buffer empty once after
  // each write.
  SerialResult waitEvents(SerialEvents* events);
  void wake();
  // For closing: from now until the line is opened again every wait and
  // every write (those under way as well) ends with Interrupted.
  void interrupt();

  // Modem lines.
  SerialResult modemLines(SerialModemLines* lines);
  SerialResult controlLine(SerialControlLine line, bool* on);
  SerialResult setControlLine(SerialControlLine line, bool on);
  SerialResult setBreak(bool on);

  static constexpr uint32_t kUnboundedWriteMs = 10000;

 private:
  int fd_ = -1;
  int wakeFd_ = -1;       // wake(): drained by the waiter
  int interruptFd_ = -1;  // interrupt(): stays signalled until the close
  std::atomic<bool> interrupted_{false};
  std::atomic<uint32_t> mask_{0};
  mutable std::atomic<bool> broken_{false};
  std::atomic<int32_t> receivedReported_{0};
  std::atomic<bool> transmitPending_{false};
  std::atomic<uint32_t> writeTotalMs_{0};
  std::atomic<uint32_t> writePerByteMs_{0};
  uint32_t lastCounts_[5] = {0, 0, 0, 0, 0};
  bool countsKnown_ = false;
};

}  // namespace platform
