#include "peers/silent_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace testing_support {

namespace {

// Writes all of it (the relay's sockets block; what passes is small).
bool sendAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

uint64_t monotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

void SilentRelay::silence(int milliseconds) {
  silentUntilNs_ = monotonicNs() + static_cast<uint64_t>(milliseconds) * 1000000u;
}

SilentRelay::SilentRelay(int target) : target_(target) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

SilentRelay::~SilentRelay() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

void SilentRelay::run() {
  struct Held {
    uint64_t dueNs;
    std::string bytes;
  };
  struct Pair {
    int client, server;
    std::deque<Held> held;  // the server's answers not yet due (delay)
  };
  std::vector<Pair> pairs;
  auto drop = [&](size_t i) {
    ::close(pairs[i].client);
    ::close(pairs[i].server);
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (!stop_) {
    // Delayed answers that are due go on, in their order.
    for (size_t i = pairs.size(); i-- > 0;) {
      bool lost = false;
      while (!pairs[i].held.empty() && pairs[i].held.front().dueNs <= monotonicNs() &&
             monotonicNs() >= silentUntilNs_) {
        const Held& h = pairs[i].held.front();
        if (!sendAll(pairs[i].client, h.bytes.data(), static_cast<ssize_t>(h.bytes.size()))) {
          lost = true;
          break;
        }
        pairs[i].held.pop_front();
      }
      if (lost) drop(i);
    }
    if (monotonicNs() < silentUntilNs_) {
      // Nothing read, nothing accepted: held in the kernel's buffers and
      // its queue of connections until the relay speaks again.
      ::usleep(10000);
      continue;
    }
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      watched.push_back({p.client, POLLIN, 0});
      watched.push_back({p.server, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), 10) <= 0) continue;
    // The pairs first: a new one is added after them.
    for (size_t i = pairs.size(); i-- > 0;) {
      for (int side = 0; side < 2; ++side) {
        const pollfd& w = watched[1 + 2 * i + static_cast<size_t>(side)];
        if (!(w.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t n = ::recv(w.fd, buffer, sizeof buffer, 0);
        const int other = side == 0 ? pairs[i].server : pairs[i].client;
        if (n > 0 && side == 1 && (delayNs_ > 0 || !pairs[i].held.empty())) {
          pairs[i].held.push_back({monotonicNs() + delayNs_, std::string(buffer, static_cast<size_t>(n))});
          continue;
        }
        if (n <= 0 || !sendAll(other, buffer, n)) {
          drop(i);
          break;
        }
      }
    }
    if (watched[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(target_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      pairs.push_back({client, server, {}});
    }
  }
  for (const Pair& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace testing_support
