/*
 * Wraps one Linux terminal descriptor for non-blocking serial I/O: open takes an exclusive flock
 * and creates two eventfds, one drained by each woken waitEvents and one that interrupt() leaves
 * signalled. write and waitEvents share transmitPending_, set after a write that moved bytes and
 * cleared once the output queue reads empty. read, purge and waitEvents share receivedReported_,
 * the input-queue count last reported, so each arrival and each drain is reported once. Failed
 * calls map errno to SerialResult, and EIO or a hang-up latches broken_, after which waits return
 * Gone. The expected order is open, configure, then reads, writes and waits, and interrupt before
 * close.
 */
#include "platform/base/serial_line.h"

#include <cassert>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>


// The kernel's modem control bits beyond those glibc names.
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000
#endif

namespace platform {

namespace {

// While bytes sit unread or a write drains, the waiter looks again this often:
// a tty reports neither "more bytes came" nor "the send queue is empty" by poll.
constexpr int kRecheckMs = 2;

// Linear lookup in a table of termios speed constants; only the listed rates are accepted, so
// 14400, for example, finds no entry and configure or setBaudRate returns BadSetting.
bool speedOf(uint32_t baud, speed_t* speed) {
  struct Pair { uint32_t baud; speed_t speed; };
  static const Pair kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},
      {150, B150},       {200, B200},       {300, B300},       {600, B600},
      {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000},
  };
  for (const Pair& p : kSpeeds) {
    if (p.baud == baud) {
      *speed = p.speed;
      return true;
    }
  }
  return false;
}

// The errno values a modem-line ioctl gives on a device without modem lines, such as a
// pseudo-terminal.
bool notSupported(int err) { return err == ENOTTY || err == EINVAL || err == ENOTSUP; }

// The line's result for a failed call's errno.
SerialResult resultOf(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: case ENXIO: case ENODEV: return SerialResult::NoDevice;
    case EACCES: case EPERM: case EROFS: return SerialResult::AccessDenied;
    case EBADF: return SerialResult::NotOpen;
    case EIO: return SerialResult::Gone;
    // configure and setBaudRate reach this when tcsetattr or tcgetattr refuse a value.
    case EINVAL: return SerialResult::BadSetting;
    case ENOTTY: return SerialResult::NotATerminal;
    default: return SerialResult::Failed;
  }
}

// The same for the modem-line requests, which a device without modem lines refuses.
SerialResult modemResultOf(int err) { return notSupported(err) ? SerialResult::NotSupported : resultOf(err); }

// Resets the slot to -1 after closing, so close() may run again (for example from the destructor
// after an explicit close) without touching a reused number.
void closeDescriptor(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// A steady clock, so a change of the wall clock neither stretches nor cuts a write's deadline.
uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

SerialLine::~SerialLine() { close(); }

SerialResult SerialLine::open(const std::string& devicePath) {
  // Releases any previously open device and its eventfds before the new open, so reopening never
  // leaks them.
  close();
  // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK makes read return
  // at once and write fail with EAGAIN when the driver is full, which write() turns into a poll.
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return resultOf(errno);
  if (!isatty(fd)) {
    ::close(fd);
    return SerialResult::NotATerminal;
  }
  // Non-blocking exclusive lock: a holder in this or another process makes the open fail with Busy
  // at once instead of waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return SerialResult::Busy;
  }
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int interrupt = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0 || interrupt < 0) {
    // errno is taken before the closes below, which may overwrite it.
    const SerialResult result = resultOf(errno);
    closeDescriptor(&wake);
    closeDescriptor(&interrupt);
    ::close(fd);
    return result;
  }
  fd_ = fd;
  wakeFd_ = wake;
  interruptFd_ = interrupt;
  // Clears an interrupt left from before the previous close, so the reopened line waits and writes
  // again.
  interrupted_ = false;
  broken_ = false;
  receivedReported_ = 0;
  transmitPending_ = false;
  countsKnown_ = false;
  // With countsKnown_ false this call only records the driver's current counts as the baseline and
  // reports nothing.
  takeLineErrors();  // start counting from now
  return SerialResult::Ok;
}

void SerialLine::close() {
  closeDescriptor(&fd_);
  closeDescriptor(&wakeFd_);
  closeDescriptor(&interruptFd_);
  // interrupted_ is left as it is, so waits and writes keep ending with Interrupted until the next
  // open.
  mask_ = 0;
}

// broken_ is mutable and atomic so this const check can latch a hang-up it finds; once set it
// stays until the next open.
bool SerialLine::isUsable() const {
  if (fd_ < 0 || broken_.load()) return false;
  // Look now rather than wait for the event thread to notice.
  pollfd p{fd_, 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) broken_ = true;
  return !broken_.load();
}

SerialResult SerialLine::configure(const SerialSettings& s) {
  if (fd_ < 0) return SerialResult::NotOpen;
  speed_t speed;
  // Every setting is checked before termios is read, so a refused value leaves the line as it was.
  if (s.dataBits < 5 || s.dataBits > 8 || s.parity > SerialParity::Space || s.stopBits > SerialStopBits::Two ||
      s.flow > SerialFlow::Both || !speedOf(s.baudRate, &speed))
    return SerialResult::BadSetting;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return resultOf(errno);
  // Raw mode: no echo, no line editing and no output processing, so bytes pass unchanged.
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // CREAD enables the receiver; CLOCAL makes reads and the open ignore the modem status lines.
  t.c_cflag |= CREAD | CLOCAL;
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // dataBits is known to be 5 to 8 here, indexing 0 to 3; 7, for example, selects CS7.
  t.c_cflag |= kSizes[s.dataBits - 5];
  switch (s.parity) {
    case SerialParity::None: break;
    case SerialParity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case SerialParity::Even: t.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant: with PARODD it is always 1 (Mark), without it always 0
    // (Space).
    case SerialParity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SerialParity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (s.parity != SerialParity::None) t.c_iflag |= INPCK;
  // OneAndHalf also sets CSTOPB, since termios offers only one or two stop bits.
  if (s.stopBits != SerialStopBits::One) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (s.flow == SerialFlow::Hardware || s.flow == SerialFlow::Both) t.c_cflag |= CRTSCTS;
  if (s.flow == SerialFlow::Software || s.flow == SerialFlow::Both) t.c_iflag |= IXON | IXOFF;
  t.c_cc[VSTART] = s.xonChar;
  t.c_cc[VSTOP] = s.xoffChar;
  // Both zero: a read returns whatever waits, even nothing, at once, matching the non-blocking
  // open.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return resultOf(errno);
  return SerialResult::Ok;
}

// Keeps every other attribute; when the new speed is refused the saved attributes are applied
// again.
SerialResult SerialLine::setBaudRate(uint32_t baudRate) {
  speed_t speed;
  if (fd_ < 0) return SerialResult::NotOpen;
  if (!speedOf(baudRate, &speed)) return SerialResult::BadSetting;
  termios old{};
  if (tcgetattr(fd_, &old) != 0) return resultOf(errno);
  termios t = old;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    const SerialResult result = resultOf(errno);
    tcsetattr(fd_, TCSANOW, &old);
    return result;
  }
  return SerialResult::Ok;
}

// Stored atomically because a write on another thread reads them at its start.
void SerialLine::setWriteTimeout(uint32_t writeTotalMs, uint32_t writePerByteMs) {
  writeTotalMs_ = writeTotalMs;
  writePerByteMs_ = writePerByteMs;
}

SerialResult SerialLine::read(void* buffer, uint32_t size, uint32_t* count) {
  *count = 0;
  if (fd_ < 0) return SerialResult::NotOpen;
  if (size == 0) return SerialResult::Ok;
  ssize_t n = ::read(fd_, buffer, size);
  if (n < 0) {
    // With the descriptor non-blocking, EAGAIN just means nothing waits, so it is Ok with a count
    // of 0.
    if (errno == EAGAIN || errno == EINTR) return SerialResult::Ok;
    if (errno == EIO) broken_ = true;
    return resultOf(errno);
  }
  assert(static_cast<size_t>(n) <= size);
  // Lets waitEvents report Received again once any bytes wait: 10 reported, 4 read, 6 left makes 6
  // > 0 a new report.
  if (n > 0) receivedReported_ = 0;  // what is left (or comes) is reported again
  *count = static_cast<uint32_t>(n);
  return SerialResult::Ok;
}

SerialResult SerialLine::write(const void* data, uint32_t size, uint32_t* count) {
  *count = 0;
  if (fd_ < 0) return SerialResult::NotOpen;
  // Computed in 64 bits so the per-byte product cannot overflow: total 100, per byte 2 and 50
  // bytes give 200 ms; 0 and 0 become kUnboundedWriteMs.
  uint64_t limit = static_cast<uint64_t>(writeTotalMs_.load()) +
                   static_cast<uint64_t>(writePerByteMs_.load()) * size;
  if (limit == 0) limit = kUnboundedWriteMs;
  const uint64_t deadline = nowMs() + limit;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  SerialResult result = SerialResult::Ok;
  while (done < size) {
    // Checked on every pass, so an interrupt() during the poll below ends the write on the next
    // turn.
    if (interrupted_.load()) {
      result = SerialResult::Interrupted;
      break;
    }
    ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (errno == EIO) broken_ = true;
      result = resultOf(errno);
      break;
    }
    uint64_t now = nowMs();
    // At the deadline the loop stops with result still Ok, so a write that moved nothing returns
    // Ok with a count of 0.
    if (now >= deadline) break;
    // No room in the driver: wait for some, or for the close to call the write off.
    pollfd p[2] = {{fd_, POLLOUT, 0}, {interruptFd_, POLLIN, 0}};
    // The interrupt eventfd stays readable once signalled, so this poll returns at once after
    // interrupt(); its result is not needed because the loop re-checks everything.
    poll(p, 2, static_cast<int>(deadline - now));
  }
  *count = done;
  // Any bytes written make the result Ok even if an interrupt or error ended the loop; the waiter
  // is woken so it starts watching the send queue drain.
  if (done > 0) {
    transmitPending_ = true;
    wake();
    return SerialResult::Ok;
  }
  return result;
}

SerialResult SerialLine::inQueue(uint32_t* count) const {
  *count = 0;
  int n = 0;
  if (fd_ < 0) return SerialResult::NotOpen;
  // FIONREAD gives the bytes in the driver's receive buffer not yet read.
  if (ioctl(fd_, FIONREAD, &n) != 0) return resultOf(errno);
  *count = static_cast<uint32_t>(n);
  return SerialResult::Ok;
}

SerialResult SerialLine::outQueue(uint32_t* count) const {
  *count = 0;
  int n = 0;
  if (fd_ < 0) return SerialResult::NotOpen;
  // TIOCOUTQ gives the bytes still queued for sending.
  if (ioctl(fd_, TIOCOUTQ, &n) != 0) return resultOf(errno);
  *count = static_cast<uint32_t>(n);
  return SerialResult::Ok;
}

// TIOCGICOUNT gives running totals; a kind is reported when its total differs from the last
// call's, e.g. frame errors 3 then 5 report Frame. On failure the saved totals stay.
SerialLineErrors SerialLine::takeLineErrors() {
  if (fd_ < 0) return SerialLineErrors::None;
  serial_icounter_struct c{};
  if (ioctl(fd_, TIOCGICOUNT, &c) != 0) return SerialLineErrors::None;  // the device keeps no count
  const uint32_t now[5] = {static_cast<uint32_t>(c.buf_overrun), static_cast<uint32_t>(c.overrun),
                           static_cast<uint32_t>(c.parity), static_cast<uint32_t>(c.frame),
                           static_cast<uint32_t>(c.brk)};
  static const SerialLineErrors kKinds[5] = {SerialLineErrors::BufferOverflow, SerialLineErrors::Overrun,
                                             SerialLineErrors::Parity, SerialLineErrors::Frame,
                                             SerialLineErrors::Break};
  SerialLineErrors errors = SerialLineErrors::None;
  for (int i = 0; i < 5; ++i) {
    if (countsKnown_ && now[i] != lastCounts_[i]) errors = errors | kKinds[i];
    lastCounts_[i] = now[i];
  }
  countsKnown_ = true;
  return errors;
}

SerialResult SerialLine::purge() {
  if (fd_ < 0) return SerialResult::NotOpen;
  if (tcflush(fd_, TCIOFLUSH) != 0) return resultOf(errno);
  // The discarded bytes must not count as reported, and no drain is awaited any more.
  receivedReported_ = 0;
  transmitPending_ = false;
  return SerialResult::Ok;
}

void SerialLine::setEventMask(SerialEvents mask) {
  mask_ = static_cast<uint32_t>(mask);
  // A waiter blocked under the old mask returns Ok with None and starts again under the new one.
  wake();
}

void SerialLine::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  // Adds to the eventfd counter, which stays readable until the waiter reads it; a failed write is
  // ignored because a wake already pending makes poll return anyway.
  ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

void SerialLine::interrupt() {
  // The flag is set before the signal so a writer or waiter woken by it sees the flag.
  interrupted_ = true;
  if (interruptFd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = ::write(interruptFd_, &one, sizeof one);
  (void)ignored;
}

SerialResult SerialLine::waitEvents(SerialEvents* events) {
  *events = SerialEvents::None;
  if (fd_ < 0 || wakeFd_ < 0) return SerialResult::NotOpen;
  for (;;) {
    if (interrupted_.load()) return SerialResult::Interrupted;
    if (broken_) return SerialResult::Gone;
    const SerialEvents mask = eventMask();
    SerialEvents found = SerialEvents::None;
    uint32_t waiting = 0;
    if (contains(mask, SerialEvents::Received)) {
      const SerialResult counted = inQueue(&waiting);
      if (counted != SerialResult::Ok) return counted;
      // Received only when the queue grew past the last report: 0 reported and 5 waiting reports
      // and stores 5; a later 5 does not, 8 does.
      if (static_cast<int32_t>(waiting) > receivedReported_.load()) {
        receivedReported_ = static_cast<int32_t>(waiting);
        found = found | SerialEvents::Received;
      }
    }
    // Read once so the report below and the time-out choice agree.
    const bool draining = transmitPending_.load();
    if (contains(mask, SerialEvents::TransmitEmpty) && draining) {
      uint32_t queued = 0;
      // exchange(false) lets only one waiter report the drain for a given write.
      if (outQueue(&queued) == SerialResult::Ok && queued == 0 && transmitPending_.exchange(false))
        found = found | SerialEvents::TransmitEmpty;
    }
    if (found != SerialEvents::None) {
      *events = found;
      return SerialResult::Ok;
    }
    // fd_ with no events still returns hang-up and error states.
    pollfd p[3] = {{wakeFd_, POLLIN, 0}, {interruptFd_, POLLIN, 0}, {fd_, 0, 0}};
    int timeout = -1;
    if (contains(mask, SerialEvents::Received)) {
      // With the queue empty POLLIN wakes the wait on arrival; with bytes unread POLLIN would be
      // ready at once forever, so the queue is re-checked every kRecheckMs instead.
      if (waiting == 0) p[2].events = POLLIN;
      else timeout = kRecheckMs;  // bytes wait unread: look for more now and then
    }
    // A terminal has no poll event for an emptied send queue, so a pending drain is re-checked by
    // time.
    if (contains(mask, SerialEvents::TransmitEmpty) && draining) timeout = kRecheckMs;
    int r = poll(p, 3, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return resultOf(errno);
    }
    // An interrupt ranks before a hang-up, so a closing thread always sees Interrupted.
    if (p[1].revents & POLLIN) return SerialResult::Interrupted;
    if (p[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      broken_ = true;
      return SerialResult::Gone;
    }
    if (p[0].revents & POLLIN) {
      uint64_t count;
      // Reading resets the eventfd counter so the next wait blocks again; Ok with None tells the
      // caller of a wake or mask change.
      ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
      (void)ignored;
      return SerialResult::Ok;
    }
  }
}

SerialResult SerialLine::modemLines(SerialModemLines* lines) {
  *lines = SerialModemLines::None;
  int bits = 0;
  if (fd_ < 0) return SerialResult::NotOpen;
  // Maps the kernel's modem status bits onto the line's own set; only these four are reported.
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return modemResultOf(errno);
  if (bits & TIOCM_CTS) *lines = *lines | SerialModemLines::ClearToSend;
  if (bits & TIOCM_DSR) *lines = *lines | SerialModemLines::DataSetReady;
  if (bits & TIOCM_RNG) *lines = *lines | SerialModemLines::Ring;
  if (bits & TIOCM_CAR) *lines = *lines | SerialModemLines::CarrierDetect;
  return SerialResult::Ok;
}

namespace {

// Returns 0 for a value outside the enum, so controlLine reports false and setControlLine changes
// no bit.
int controlBitOf(SerialControlLine line) {
  switch (line) {
    case SerialControlLine::DataTerminalReady: return TIOCM_DTR;
    case SerialControlLine::RequestToSend: return TIOCM_RTS;
    case SerialControlLine::Out1: return TIOCM_OUT1;
    case SerialControlLine::Out2: return TIOCM_OUT2;
    case SerialControlLine::Loop: return TIOCM_LOOP;
  }
  return 0;
}

}  // namespace

SerialResult SerialLine::controlLine(SerialControlLine line, bool* on) {
  *on = false;
  int bits = 0;
  if (fd_ < 0) return SerialResult::NotOpen;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return modemResultOf(errno);
  *on = (bits & controlBitOf(line)) != 0;
  return SerialResult::Ok;
}

SerialResult SerialLine::setControlLine(SerialControlLine line, bool on) {
  int bits = controlBitOf(line);
  if (fd_ < 0) return SerialResult::NotOpen;
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) return modemResultOf(errno);
  return SerialResult::Ok;
}

SerialResult SerialLine::setBreak(bool on) {
  if (fd_ < 0) return SerialResult::NotOpen;
  // TIOCSBRK holds the line in the break state until setBreak(false) sends TIOCCBRK.
  if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return modemResultOf(errno);
  return SerialResult::Ok;
}

}  // namespace platform
