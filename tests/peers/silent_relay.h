// A relay on 127.0.0.1 in front of a TCP server (the tests' PostgreSQL
// server), standing for a network that can go silent: while silent it
// forwards nothing either way and connects nothing new, yet resets no
// connection (a cable pulled at a switch, a VPN that drops, a frozen
// server). The kernel still takes what the client sends, so neither the
// client's TCP time-outs nor its keepalives notice: only a client that
// stops waiting of its own does. Once it speaks again everything held goes
// through as it was.
//
// It also reads the PostgreSQL wire protocol on each connection, so that it
// can act on one statement alone: the server's answer to a statement ends
// with its ReadyForQuery ('Z'), and the startup with its authentication is
// an exchange of its own, statement 0 of its connection. The relay records
// every answer it has seen (which connection, which statement of it, the
// text the client sent), and acts once on the answer a rule names: it holds
// it back for a while, holds it for ever (the client must give up), answers
// instead with an error of the server's own shape while what the server
// really answered is dropped, or cuts the connection there (a network cut,
// a server stopped: what the server did stands, the client hears nothing
// more of it).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

  // The text of the startup exchange in the record, and of an answer to a
  // client's request that named no statement.
  static constexpr const char* kStartup = "(startup)";
  static constexpr const char* kNoText = "(no statement)";

  // One answer the server gave: the connection (from 1, in the order they
  // were made), the statement of that connection (0 the startup), and the
  // texts of the statements the client sent for it (each once, in their
  // order, joined by "; "; kStartup for the startup, kNoText for none).
  struct Answer {
    int connection = 0;
    int statement = 0;
    std::string text;
  };
  // Every answer completed so far, in the order the server gave them.
  std::vector<Answer> answers() const;

  enum class Act { Delay, Swallow, Fail, Cut };
  // What to do to one answer from now on: the first one that matches, once.
  struct Rule {
    Act act = Act::Delay;
    int delayMs = 0;        // Delay: that much later
    std::string sqlState;   // Fail: the state of the error (5 characters)
    int statement = -1;     // the k-th statement of its connection; -1 any
    std::string text;       // the statement's text as answers() gives it; "" any
    int occurrence = 1;     // the n-th answer from now that matches both
  };
  void actOn(const Rule& rule);
  // No rule from now on; what was swallowed stays swallowed.
  void clean();
  // The connections whose answer was swallowed are cut, both ways, as a
  // network that comes back with their sessions lost: the server ends the
  // session (its transaction rolled back) at once rather than when its own
  // time-out for an idle transaction runs out, and the client's connection
  // reads its end. Returns once they are cut.
  void cutSwallowed();
  // Whether the rule given last has acted.
  bool acted() const { return acted_; }

 private:
  struct Pair;
  void run();
  void fromClient(Pair& pair, const char* data, size_t size);
  void fromServer(Pair& pair, const char* data, size_t size);
  void answered(Pair& pair, char status);
  int target_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<uint64_t> silentUntilNs_{0};
  std::atomic<uint64_t> delayNs_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> acted_{false};
  std::atomic<bool> cutSwallowed_{false};
  mutable std::mutex mutex_;  // the record and the rule
  std::vector<Answer> answers_;
  bool armed_ = false;
  Rule rule_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
