#include "peers/silent_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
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

uint32_t bigEndian32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(p[3]));
}

void putBigEndian32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The requests of a client's first message, by their code.
constexpr uint32_t kStartupCode = 196608, kCancelCode = 80877102, kSslCode = 80877103, kGssCode = 80877104;

// What the server says for an error of each state, in its own words' shape.
std::string wordsFor(const std::string& state) {
  if (state == "42P01") return "relation \"sales\" does not exist";
  if (state == "42703") return "column \"qty\" of relation \"sales\" does not exist";
  if (state == "23514") return "new row for relation \"sales\" violates check constraint \"sales_qty_check\"";
  if (state == "22P02") return "invalid input syntax for type integer: \"x\"";
  return "the statement failed";
}

// An ErrorResponse of that state, then ReadyForQuery: 'E' inside a
// transaction (the server's own answer said 'T' or 'E'), 'I' outside.
std::string errorAnswer(const std::string& state, char status) {
  std::string fields;
  for (const auto& [code, value] : {std::pair<char, std::string>{'S', "ERROR"}, {'V', "ERROR"}, {'C', state},
                                    {'M', wordsFor(state)}}) {
    fields += code;
    fields += value;
    fields += '\0';
  }
  fields += '\0';
  std::string out = "E";
  putBigEndian32(out, static_cast<uint32_t>(fields.size() + 4));
  out += fields;
  out += 'Z';
  putBigEndian32(out, 5);
  out += status == 'I' ? 'I' : 'E';
  return out;
}

}  // namespace

struct SilentRelay::Pair {
  struct Held {
    uint64_t dueNs;
    std::string bytes;
  };
  int client = -1, server = -1;
  int number = 0;          // the connection's number, from 1
  std::deque<Held> held;   // for the client, each due at its time
  bool swallowed = false;  // nothing more of the server reaches the client
  bool cut = false;        // the connection goes, both ways
  // The client's side: bytes short of a whole message, whether its
  // startup is past (its messages typed from then on), the statements it
  // prepared by name, the texts of the statement it is sending, and the
  // statements sent and not yet answered.
  std::string clientBytes;
  bool typed = false;
  std::map<std::string, std::string> prepared;
  std::vector<std::string> texts;
  std::deque<std::string> unanswered;
  // The server's side: bytes short of a whole message, single bytes it
  // answers a request for encryption with, the whole messages of the answer
  // under way, and the statements answered so far (the startup is 0).
  std::string serverBytes;
  int rawBytes = 0;
  std::string answer;
  int answeredCount = 0;

  void hold(std::string bytes, uint64_t dueNs) {
    if (swallowed || bytes.empty()) return;
    held.push_back({dueNs, std::move(bytes)});
  }
  void sent() {
    std::string text;
    for (const std::string& t : texts) text += (text.empty() ? "" : "; ") + t;
    texts.clear();
    unanswered.push_back(text.empty() ? kNoText : text);
  }
  // A text as the record keeps it: the names the driver gives its
  // savepoints after an address in memory are made alike, so that a
  // statement reads the same in every run.
  void sending(const std::string& sent) {
    std::string text;
    for (size_t i = 0; i < sent.size();) {
      if (sent.compare(i, 2, "0x") != 0) {
        text += sent[i++];
        continue;
      }
      text += "0x?";
      for (i += 2; i < sent.size() && std::isxdigit(static_cast<unsigned char>(sent[i]));) ++i;
    }
    for (const std::string& t : texts)
      if (t == text) return;
    texts.push_back(text);
  }
};

void SilentRelay::silence(int milliseconds) {
  silentUntilNs_ = monotonicNs() + static_cast<uint64_t>(milliseconds) * 1000000u;
}

std::vector<SilentRelay::Answer> SilentRelay::answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

void SilentRelay::actOn(const Rule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rule_ = rule;
  armed_ = true;
  acted_ = false;
}

void SilentRelay::clean() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

void SilentRelay::cutSwallowed() {
  cutSwallowed_ = true;
  while (cutSwallowed_ && !stop_) ::usleep(1000);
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

void SilentRelay::fromClient(Pair& pair, const char* data, size_t size) {
  pair.clientBytes.append(data, size);
  for (;;) {
    std::string& b = pair.clientBytes;
    if (!pair.typed) {
      // Untyped: a length, a request code, its body.
      if (b.size() < 8) return;
      const uint32_t length = bigEndian32(b.data());
      if (length < 8 || b.size() < length) return;
      const uint32_t code = bigEndian32(b.data() + 4);
      if (code == kSslCode || code == kGssCode) {
        ++pair.rawBytes;
      } else if (code == kStartupCode) {
        pair.typed = true;
        pair.unanswered.push_back(kStartup);
      }
      b.erase(0, length);
      if (code == kCancelCode) return;
      continue;
    }
    if (b.size() < 5) return;
    const uint32_t length = bigEndian32(b.data() + 1);
    if (b.size() < 1 + static_cast<size_t>(length)) return;
    const char type = b[0];
    const std::string body = b.substr(5, length - 4);
    b.erase(0, 1 + length);
    const char* p = body.c_str();
    switch (type) {
      case 'Q':
        pair.sending(p);
        pair.sent();
        break;
      case 'P': {  // name, query text, ...
        const std::string name = p;
        const std::string text = p + name.size() + 1;
        pair.prepared[name] = text;
        pair.sending(text);
        break;
      }
      case 'B': {  // portal, statement, ...
        const std::string portal = p;
        const std::string name = p + portal.size() + 1;
        pair.sending(pair.prepared[name]);
        break;
      }
      case 'F':
        pair.sending("(function call)");
        pair.sent();
        break;
      case 'S':
        pair.sent();
        break;
      default:
        break;
    }
  }
}

void SilentRelay::fromServer(Pair& pair, const char* data, size_t size) {
  const uint64_t dueNs = monotonicNs() + delayNs_;
  // The server's answer to a request for encryption is one byte alone.
  while (pair.rawBytes > 0 && size > 0 && pair.serverBytes.empty()) {
    pair.hold(std::string(data, 1), dueNs);
    --pair.rawBytes;
    ++data;
    --size;
  }
  pair.serverBytes.append(data, size);
  for (;;) {
    std::string& b = pair.serverBytes;
    if (b.size() < 5) return;
    const uint32_t length = bigEndian32(b.data() + 1);
    if (b.size() < 1 + static_cast<size_t>(length)) return;
    pair.answer.append(b, 0, 1 + length);
    const char type = b[0];
    const char status = length >= 5 ? b[5] : 'I';
    b.erase(0, 1 + length);
    if (type == 'Z') answered(pair, status);
  }
}

void SilentRelay::answered(Pair& pair, char status) {
  Answer a;
  a.connection = pair.number;
  a.statement = pair.answeredCount++;
  if (!pair.unanswered.empty()) {
    a.text = pair.unanswered.front();
    pair.unanswered.pop_front();
  }
  bool act = false;
  Rule rule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(a);
    if (armed_ && (rule_.statement < 0 || rule_.statement == a.statement) &&
        (rule_.text.empty() || rule_.text == a.text) && --rule_.occurrence <= 0) {
      act = true;
      armed_ = false;
      rule = rule_;
    }
  }
  std::string bytes;
  bytes.swap(pair.answer);
  const uint64_t dueNs = monotonicNs() + delayNs_;
  if (!act) {
    pair.hold(std::move(bytes), dueNs);
    return;
  }
  acted_ = true;
  switch (rule.act) {
    case Act::Delay:
      pair.hold(std::move(bytes), dueNs + static_cast<uint64_t>(rule.delayMs) * 1000000u);
      break;
    case Act::Swallow:
      pair.swallowed = true;
      break;
    case Act::Fail:
      pair.hold(errorAnswer(rule.sqlState, status), dueNs);
      break;
    case Act::Cut:
      pair.swallowed = true;
      pair.cut = true;
      break;
  }
}

void SilentRelay::run() {
  std::vector<std::unique_ptr<Pair>> pairs;
  auto drop = [&](size_t i) {
    ::close(pairs[i]->client);
    ::close(pairs[i]->server);
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // What is due goes on to the clients, in its order.
  auto passDue = [&] {
    for (size_t i = pairs.size(); i-- > 0;) {
      bool lost = false;
      Pair& p = *pairs[i];
      while (!p.held.empty() && p.held.front().dueNs <= monotonicNs() && monotonicNs() >= silentUntilNs_) {
        const Pair::Held& h = p.held.front();
        if (!sendAll(p.client, h.bytes.data(), static_cast<ssize_t>(h.bytes.size()))) {
          lost = true;
          break;
        }
        p.held.pop_front();
      }
      if (lost) drop(i);
    }
  };
  while (!stop_) {
    passDue();
    if (cutSwallowed_) {
      for (size_t i = pairs.size(); i-- > 0;)
        if (pairs[i]->swallowed) drop(i);
      cutSwallowed_ = false;
    }
    if (monotonicNs() < silentUntilNs_) {
      // Nothing read, nothing accepted: held in the kernel's buffers and
      // its queue of connections until the relay speaks again.
      ::usleep(10000);
      continue;
    }
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    for (const auto& p : pairs) {
      watched.push_back({p->client, POLLIN, 0});
      watched.push_back({p->server, POLLIN, 0});
    }
    if (::poll(watched.data(), watched.size(), 10) <= 0) continue;
    // The pairs first: a new one is added after them.
    for (size_t i = pairs.size(); i-- > 0;) {
      for (int side = 0; side < 2; ++side) {
        const pollfd& w = watched[1 + 2 * i + static_cast<size_t>(side)];
        if (!(w.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t n = ::recv(w.fd, buffer, sizeof buffer, 0);
        Pair& p = *pairs[i];
        if (n <= 0) {
          // The server's last words (a session it ended) go on first.
          if (side == 1 && !p.swallowed && !p.answer.empty() && p.held.empty() && monotonicNs() >= silentUntilNs_)
            sendAll(p.client, p.answer.data(), static_cast<ssize_t>(p.answer.size()));
          drop(i);
          break;
        }
        if (side == 1) {
          fromServer(p, buffer, static_cast<size_t>(n));
          if (p.cut) {
            drop(i);
            break;
          }
          continue;
        }
        fromClient(p, buffer, static_cast<size_t>(n));
        if (!sendAll(p.server, buffer, n)) {
          drop(i);
          break;
        }
      }
    }
    passDue();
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
      auto pair = std::make_unique<Pair>();
      pair->client = client;
      pair->server = server;
      pair->number = ++connections_;
      pairs.push_back(std::move(pair));
    }
  }
  for (const auto& p : pairs) {
    ::close(p->client);
    ::close(p->server);
  }
}

}  // namespace testing_support
