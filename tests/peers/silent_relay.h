// A relay on 127.0.0.1 in front of a TCP server (the tests' PostgreSQL
// server), standing for a network that can go silent: while silent it
// forwards nothing either way and connects nothing new, yet resets no
// connection (a cable pulled at a switch, a VPN that drops, a frozen
// server). The kernel still takes what the client sends, so neither the
// client's TCP time-outs nor its keepalives notice: only a client that
// stops waiting of its own does. Once it speaks again everything held goes
// through as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>

namespace testing_support {

class SilentRelay {
 public:
  // Forwards 127.0.0.1:port() to 127.0.0.1:target.
  explicit SilentRelay(int target);
  ~SilentRelay();
  SilentRelay(const SilentRelay&) = delete;
  SilentRelay& operator=(const SilentRelay&) = delete;

  int port() const { return port_; }
  // Silent from now on for that long at most (it speaks again by itself,
  // so that a client stuck in a wait comes out of it), or until speak().
  void silence(int milliseconds);
  void speak() { silentUntilNs_ = 0; }
  // Each answer of the server (each chunk it sends) reaches the client
  // that much later from now on (a slow link); 0 at once again.
  void delay(int milliseconds) { delayNs_ = static_cast<uint64_t>(milliseconds) * 1000000u; }

 private:
  void run();
  int target_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<uint64_t> silentUntilNs_{0};
  std::atomic<uint64_t> delayNs_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
