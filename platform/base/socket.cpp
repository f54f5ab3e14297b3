// IPv4 sockets over POSIX sockets.
#include "platform/base/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// The Winsock number of a socket call's errno.
uint32_t socketError(int e) {
  // Maps errno to the Winsock numbers the callers report; any errno not listed becomes the default
  // code below.
  switch (e) {
    case EINTR: return kWsaInterrupted;
    case EAGAIN: return kWsaWouldBlock;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET:
    case EPIPE: return kWsaConnectionReset;
    case ENOTCONN: return kWsaNotConnected;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case EHOSTUNREACH:
    case ENETUNREACH: return kWsaHostUnreachable;
    case EADDRINUSE: return 10048;      // WSAEADDRINUSE
    case EADDRNOTAVAIL: return 10049;   // WSAEADDRNOTAVAIL
    case EBADF:
    // A closed Socket passes -1, whose EBADF is reported as not a socket.
    case ENOTSOCK: return 10038;        // WSAENOTSOCK
    case EMSGSIZE: return 10040;        // WSAEMSGSIZE
    case EACCES: return 10013;          // WSAEACCES
    case EINVAL: return 10022;          // WSAEINVAL
    default: return 10050;              // WSAENETDOWN
  }
}

// Records the mapped errno as the last error and returns false, so callers can return its result
// directly.
bool fail() {
  setLastError(socketError(errno));
  return false;
}

bool addressOf(const std::string& address, uint16_t port, sockaddr_in* out) {
  uint32_t host = 0;
  // resolve has set the last error itself when it fails.
  if (!Socket::resolve(address, &host)) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  // resolve gives host byte order; the address field needs network order.
  out->sin_addr.s_addr = htonl(host);
  return true;
}

// Either output may be null and is then skipped.
void textOf(const sockaddr_in& a, std::string* address, uint16_t* port) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  if (address) *address = text;
  if (port) *port = ntohs(a.sin_port);
}

}  // namespace

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_.exchange(-1)), kind_(other.kind_), receiveTimeoutMs_(other.receiveTimeoutMs_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this guard a self-move would close its own descriptor first.
  if (this != &other) {
    close();
    fd_ = other.fd_.exchange(-1);
    kind_ = other.kind_;
    receiveTimeoutMs_ = other.receiveTimeoutMs_;
  }
  return *this;
}

bool Socket::resolve(const std::string& address, uint32_t* out) {
  in_addr a{};
  // Dotted numbers are taken without a name lookup; other text goes to getaddrinfo for IPv4 only,
  // and the first address found is used, in host byte order.
  if (inet_pton(AF_INET, address.c_str(), &a) == 1) {
    *out = ntohl(a.s_addr);
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (address.empty() || getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) {
    setLastError(kWsaHostNotFound);
    return false;
  }
  *out = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return true;
}

bool Socket::open(SocketKind kind, uint16_t port) {
  close();
  // A socket that was already open is closed first; the new one is bound to every local address,
  // and port 0 lets the system choose, which localPort then reports.
  int fd = ::socket(AF_INET, (kind == kSocketStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail();
  int on = 1;
  // A listening port that was just closed can be bound again at once. Not
  // for a port the system chooses: there the flag lets it choose one that a
  // socket of another program holds already, whose listen then fails.
  if (kind == kSocketStream && port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // errno is saved before close can overwrite it.
    const int e = errno;
    ::close(fd);
    setLastError(socketError(e));
    return false;
  }
  // Fields change only after a successful bind, so a failed open leaves the object closed.
  kind_ = kind;
  receiveTimeoutMs_ = 0;
  fd_ = fd;
  return true;
}

uint16_t Socket::localPort() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // 0 when no socket is open or the query fails.
  if (fd_.load() < 0 || getsockname(fd_.load(), reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

bool Socket::setBroadcast(bool on) {
  int value = on ? 1 : 0;
  if (setsockopt(fd_.load(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) return fail();
  return true;
}

bool Socket::listen(int backlog) {
  if (::listen(fd_.load(), backlog) != 0) return fail();
  return true;
}

bool Socket::accept(Socket* connection, std::string* peerAddress, uint16_t* peerPort) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  int fd;
  do {
    fd = ::accept4(fd_.load(), reinterpret_cast<sockaddr*>(&a), &n, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail();
  // The connection's previous socket is closed only once a new one is accepted; its cached
  // time-out starts at 0, matching a fresh socket with no receive limit.
  connection->close();
  connection->fd_ = fd;
  connection->kind_ = kSocketStream;
  connection->receiveTimeoutMs_ = 0;
  textOf(a, peerAddress, peerPort);
  return true;
}

bool Socket::connect(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  if (!addressOf(address, port, &a)) return false;
  if (::connect(fd_.load(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail();
  return true;
}

int32_t Socket::send(const void* data, int32_t length) {
  const char* p = static_cast<const char*>(data);
  int32_t done = 0;
  // A stream may take only part of the bytes per call, so the loop continues until all are sent;
  // on an error it returns -1 even if some went out.
  while (done < length) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE, reported as a reset, rather than a SIGPIPE.
    ssize_t n = ::send(fd_.load(), p + done, static_cast<size_t>(length - done), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
      return -1;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t Socket::sendTo(const void* data, int32_t length, const std::string& address, uint16_t port) {
  sockaddr_in a{};
  if (!addressOf(address, port, &a)) return -1;
  ssize_t n;
  // One datagram per call: a short count is returned as it is, with no retry.
  do {
    n = ::sendto(fd_.load(), data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                 sizeof a);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail();
    return -1;
  }
  return static_cast<int32_t>(n);
}

bool Socket::applyReceiveTimeout(int32_t timeoutMs) {
  // The cache skips the system call when the time-out is unchanged; it is updated only after
  // setsockopt succeeds.
  if (timeoutMs == receiveTimeoutMs_) return true;
  // 2500 ms, for example, becomes 2 s and 500000 µs; 0 means no limit for SO_RCVTIMEO.
  timeval t{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
  if (setsockopt(fd_.load(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0) return fail();
  receiveTimeoutMs_ = timeoutMs;
  return true;
}

int32_t Socket::receive(void* buffer, int32_t size) {
  // Sets the limit back to none, since the timed overload may have left one on the socket.
  if (!applyReceiveTimeout(0)) return -1;
  ssize_t n;
  do {
    n = ::recv(fd_.load(), buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail();
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t Socket::receive(void* buffer, int32_t size, int32_t timeoutMs) {
  if (timeoutMs <= 0) {
    // Only what has already arrived (0), or no limit (below 0).
    if (timeoutMs < 0) return receive(buffer, size);
    pollfd p{fd_.load(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      fail();
      return -1;
    }
    // Nothing readable: time-out error without reading. When readable, the blocking receive below
    // returns at once, with 0 on a stream whose peer closed.
    if (ready == 0) {
      setLastError(kWsaTimedOut);
      return -1;
    }
    return receive(buffer, size);
  }
  // The wait is the socket's own receive time-out, set when it changes: a
  // request answered at once costs one call to read its reply, not a wait
  // for it and then the read.
  if (!applyReceiveTimeout(timeoutMs)) return -1;
  ssize_t n;
  do {
    n = ::recv(fd_.load(), buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // An expired SO_RCVTIMEO shows as EAGAIN or EWOULDBLOCK and is reported as a time-out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) setLastError(kWsaTimedOut);
    else fail();
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t Socket::receiveFrom(void* buffer, int32_t size, std::string* peerAddress, uint16_t* peerPort) {
  sockaddr_in a{};
  ssize_t n;
  msghdr m{};
  iovec v{buffer, static_cast<size_t>(size)};
  if (!applyReceiveTimeout(0)) return -1;
  do {
    // recvmsg changes msg_namelen and msg_flags, so the header is built again on every retry.
    m = msghdr{};
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    n = ::recvmsg(fd_.load(), &m, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    fail();
    return -1;
  }
  // The peer is filled in even when the datagram is refused below for truncation.
  textOf(a, peerAddress, peerPort);
  if (m.msg_flags & MSG_TRUNC) {
    // As Winsock: a datagram larger than the buffer is an error, not data.
    setLastError(10040);  // WSAEMSGSIZE
    return -1;
  }
  return static_cast<int32_t>(n);
}

bool Socket::setNoDelay(bool on) {
  int value = on ? 1 : 0;
  // Disables Nagle's algorithm, so small sends go out without waiting to be combined.
  if (setsockopt(fd_.load(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return fail();
  return true;
}

void Socket::reset() {
  int fd = fd_.exchange(-1);
  if (fd < 0) return;
  // Lingering on with zero time makes close send a reset and drop unsent data instead of a normal
  // close.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

void Socket::shutdown() {
  // Ends both directions but keeps the descriptor, so a receive blocked on another thread returns
  // while the socket stays owned.
  if (fd_.load() >= 0) ::shutdown(fd_.load(), SHUT_RDWR);
}

void Socket::close() {
  // exchange ensures the descriptor is released only once, even when close and reset race or
  // repeat.
  int fd = fd_.exchange(-1);
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace platform
