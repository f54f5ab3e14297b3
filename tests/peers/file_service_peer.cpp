/*
 * Listens on a system-chosen port and serves one connection at a time on its own thread, answering
 * framed requests from a queue of scripted answers, from a record backend, or from files under a
 * served folder. The setters and readers share that state under mutex_, and changed_ wakes
 * waitForRequests as requests arrive. Frames are little-endian: a 16-bit 22, a 16-bit count of the
 * bytes after the first four, a 32-bit handle, a code byte, a number byte, then the payload.
 */
#include "peers/file_service_peer.h"

#include <chrono>
#include <cstring>

#include "platform/base/last_error.h"

namespace testing_support {

namespace {

constexpr uint8_t kDone = 0x06;
constexpr uint8_t kData = 0x42;
constexpr uint8_t kRefused = 0x15;  // a refusal whose number is a Win32 error
// The descriptor answered to 'I' is this many bytes, zero-filled, with fields written at fixed
// offsets by answerFromFolder.
constexpr size_t kDescriptorSize = 360;
constexpr uint32_t kDescriptorMark = 125;
constexpr uint32_t kAttributeNormal = 0x80;

}  // namespace

// Port 0 lets the system choose a free port; port_ is read back before the thread starts, so it is
// set once the constructor returns.
FileServicePeer::FileServicePeer() {
  listener_.open(platform::kSocketStream, 0);
  listener_.listen(4);
  port_ = listener_.localPort();
  thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the lock so run() ends after the current step; shutting current_ ends a
// blocked receive, and shutting the listener ends a blocked accept, so join can return.
FileServicePeer::~FileServicePeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (current_) current_->shutdown();
  }
  listener_.shutdown();
  thread_.join();
}

void FileServicePeer::setGreeting(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  greeting_ = line;
}

void FileServicePeer::setOneByteWrites(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  oneByteWrites_ = on;
}

// Scripted answers are used in order, one per framed request, ahead of the hook and backend;
// handshake lines never take one.
void FileServicePeer::queue(const Answer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(answer);
}

void FileServicePeer::serveFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  folder_ = folder;
}

void FileServicePeer::serveRecords(Backend backend) {
  std::lock_guard<std::mutex> lock(mutex_);
  backend_ = std::move(backend);
}

void FileServicePeer::setHook(Hook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

void FileServicePeer::setClockAhead(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  clockAhead_ = seconds;
}

std::string FileServicePeer::clientLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientLine_;
}

std::vector<std::string> FileServicePeer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// True once at least count framed requests are recorded, false on timeout; a handshake also
// notifies but adds no request.
bool FileServicePeer::waitForRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

// Low byte first: 0x1234 becomes the bytes 0x34, 0x12.
std::string FileServicePeer::u16(uint16_t value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string FileServicePeer::u32(uint32_t value) { return u16(static_cast<uint16_t>(value)) + u16(value >> 16); }

// bytes must hold offset + 1.
uint16_t FileServicePeer::u16At(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

uint32_t FileServicePeer::u32At(const std::string& bytes, size_t offset) {
  return u16At(bytes, offset) | (static_cast<uint32_t>(u16At(bytes, offset + 2)) << 16);
}

// Example: an empty payload gives a length of 6, so the frame is 10 bytes: 16 00 06 00, the
// handle's four bytes, the code, the number.
std::string FileServicePeer::frame(uint8_t code, uint8_t number, uint32_t handle, const std::string& payload) {
  std::string f = u16(22) + u16(static_cast<uint16_t>(payload.size() + 6)) + u32(handle);
  f += static_cast<char>(code);
  f += static_cast<char>(number);
  return f + payload;
}

// The connection lives in this loop's frame, so current_ is cleared under the lock before it goes;
// files_ is cleared so handles from one connection are unknown on the next.
void FileServicePeer::run() {
  for (;;) {
    platform::Socket connection;
    if (!listener_.accept(&connection, nullptr, nullptr)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      current_ = &connection;
    }
    connection.setNoDelay(true);
    serveConnection(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = nullptr;
    files_.clear();
    if (stopping_) return;
  }
}

bool FileServicePeer::readAtLeast(platform::Socket& connection, std::string* inbox, size_t count) {
  // Whatever has arrived is taken at once (a request is one read, as a
  // server's would be); bytes past the request wait in the inbox.
  while (inbox->size() < count) {
    char buffer[4096];
    int32_t n = connection.receive(buffer, static_cast<int32_t>(sizeof buffer));
    // Zero or less means the client closed or the socket was shut down; the caller then drops the
    // connection.
    if (n <= 0) return false;
    inbox->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Either the peer-wide flag or the answer's own flag sends one byte per send; afterwards
// resetAfter, silentAfter and closeAfter are checked in that order, and any of them ends the loop
// through keepGoing.
void FileServicePeer::sendAnswer(platform::Socket& connection, const Answer& answer, bool* keepGoing) {
  bool oneByte;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    oneByte = oneByteWrites_ || answer.oneByteWrites;
  }
  if (oneByte) {
    for (char c : answer.bytes) connection.send(&c, 1);
  } else if (!answer.bytes.empty()) {
    connection.send(answer.bytes.data(), static_cast<int32_t>(answer.bytes.size()));
  }
  if (answer.resetAfter) {
    connection.reset();
    *keepGoing = false;
  } else if (answer.silentAfter) {
    // Hold the connection open and say nothing until the client goes away.
    char c;
    while (connection.receive(&c, 1) > 0) {
    }
    *keepGoing = false;
  } else if (answer.closeAfter) {
    *keepGoing = false;  // run() closes it
  }
}

void FileServicePeer::serveConnection(platform::Socket& connection) {
  bool keepGoing = true;
  std::string inbox;
  while (keepGoing) {
    if (!readAtLeast(connection, &inbox, 1)) return;
    std::string head;
    // A message starting with '#' is the handshake line: it is recorded as clientLine_ and
    // answered with the greeting, and it never counts as a request.
    if (inbox[0] == '#') {
      // The handshake line, up to its line feed.
      size_t end;
      while ((end = inbox.find('\n')) == std::string::npos) {
        if (!readAtLeast(connection, &inbox, inbox.size() + 1)) return;
      }
      head = inbox.substr(0, end + 1);
      inbox.erase(0, end + 1);
      std::string greeting;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        clientLine_ = head;
        greeting = greeting_;
      }
      changed_.notify_all();
      sendAnswer(connection, Answer{greeting}, &keepGoing);
      continue;
    }
    if (!readAtLeast(connection, &inbox, 4)) return;
    // The length field counts what follows the first four bytes: a length of 6 makes total 10, a
    // frame with an empty payload.
    const size_t total = u16At(inbox, 2) + 4u;
    if (!readAtLeast(connection, &inbox, total)) return;
    head = inbox.substr(0, total);
    inbox.erase(0, total);
    Answer answer;
    bool scripted = false;
    Backend backend;
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(head);
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
        scripted = true;
      }
      backend = backend_;
      hook = hook_;
    }
    changed_.notify_all();
    // Without a scripted answer, a hook that returns false drops the connection unanswered.
    if (!scripted && hook && !hook(head)) return;
    if (!scripted) {
      std::optional<std::string> served = backend ? backend(head) : std::nullopt;
      // The backend is tried first; when it is unset or returns nullopt, the folder answers.
      answer.bytes = served ? *served : answerFromFolder(head);
    }
    sendAnswer(connection, answer, &keepGoing);
  }
}

// The folder server: names are paths under the folder, '\' or '/' separated.
std::string FileServicePeer::answerFromFolder(const std::string& request) {
  // In a request, the handle is at bytes 4-7, the command letter at 8, its argument at 9 and the
  // payload from 10.
  const uint32_t handle = u32At(request, 4);
  const uint8_t letter = static_cast<uint8_t>(request[8]);
  const uint8_t argument = static_cast<uint8_t>(request[9]);
  const std::string payload = request.substr(10);
  auto refuse = [&](uint32_t error) { return frame(kRefused, static_cast<uint8_t>(error), handle); };
  auto pathOf = [&](const std::string& name) {
    std::string path = folder_ + "/";
    for (char c : name) path += c == '\\' ? '/' : c;
    return path;
  };
  // A name is a 32-bit length followed by that many bytes, cut at the first NUL; a negative length
  // takes the rest of the payload.
  auto nameAt = [&](size_t offset) {
    const int32_t length = static_cast<int32_t>(u32At(payload, offset));
    std::string name = payload.substr(offset + 4, length < 0 ? std::string::npos : static_cast<size_t>(length));
    return name.substr(0, name.find('\0'));
  };
  // The lock is held through the file work because folder_, files_, nextHandle_ and clockAhead_
  // are all shared.
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty()) return refuse(platform::kErrorNotSupported);

  // Bit 0x2000 asks for reading and 0x4000 for writing. Writing, or 0x400 and 0x001 together,
  // opens always (creating the file); otherwise the file must exist. Example: 0x2000 alone reads
  // an existing file. The name starts at payload offset 8.
  if (letter == 'A') {
    const uint32_t mode = u32At(payload, 0);
    uint32_t access = 0;
    if (mode & 0x2000) access |= platform::kFileRead;
    if (mode & 0x4000) access |= platform::kFileWrite;
    const uint32_t disposition = (mode & 0x401) == 0x401 || (mode & 0x4000) ? platform::kOpenAlways
                                                                              : platform::kOpenExisting;
    platform::File file = platform::File::open(pathOf(nameAt(8)), access, platform::kShareRead | platform::kShareWrite,
                                               disposition);
    if (!file.isOpen()) return refuse(platform::lastError());
    // nextHandle_ is never reset in run(), so a handle number is not handed out twice.
    const uint32_t h = nextHandle_++;
    files_[h] = std::move(file);
    return frame(kDone, 0, h);
  }
  if (letter == 'E') {
    // Delete-on-close removes the file once gone is destroyed, after the answer is built.
    platform::File gone = platform::File::open(pathOf(nameAt(0)), platform::kFileWrite, 0, platform::kOpenExisting,
                                               platform::kFileDeleteOnClose);
    if (!gone.isOpen()) return refuse(platform::lastError());
    return frame(kDone, 0, 0);
  }
  if (letter == 'I') {
    const std::string path = pathOf(nameAt(0));
    platform::File probe = platform::File::open(path, platform::kFileRead, platform::kShareRead |
                                                platform::kShareWrite, platform::kOpenExisting);
    // A missing entry is answered with a plain kDone, not a refusal; an existing one gets kData
    // number 1 with the descriptor.
    if (!probe.isOpen()) return frame(kDone, 0, 0);
    // An existing entry is answered with its descriptor, as the server's
    // container store describes it: the times and the size are what the
    // client reads of it.
    std::string descriptor(kDescriptorSize, '\0');
    auto put = [&](size_t at, const std::string& bytes) { descriptor.replace(at, bytes.size(), bytes); };
    // clockAhead_ is in seconds, scaled by 10,000,000 per second to the write time's unit: 2
    // seconds adds 20,000,000.
    const uint64_t written = platform::fileWriteFileTime(path) + static_cast<uint64_t>(clockAhead_ * 10000000);
    const uint64_t size = static_cast<uint64_t>(probe.size());
    put(0, u32(kDescriptorMark));
    put(36, u32(kAttributeNormal));
    // The same write time goes at offsets 40, 48 and 56, low word first.
    for (size_t at : {40, 48, 56}) put(at, u32(static_cast<uint32_t>(written)) + u32(static_cast<uint32_t>(written >> 32)));
    // The size goes high word first, unlike the times: a size of 5 is 00 00 00 00 05 00 00 00.
    put(64, u32(static_cast<uint32_t>(size >> 32)) + u32(static_cast<uint32_t>(size)));
    const std::string name = nameAt(0);
    // The last component after a '\' or '/' is kept, at most 127 bytes; with no separator, npos +
    // 1 is 0 and the whole name is kept.
    put(72, name.substr(name.find_last_of("\\/") + 1).substr(0, 127));
    return frame(kData, 1, 0, descriptor);
  }
  // Every remaining command needs a handle that 'A' opened on this connection.
  auto found = files_.find(handle);
  if (found == files_.end()) return refuse(platform::kErrorInvalidHandle);
  platform::File& file = found->second;
  // An 8-byte offset, low word first.
  auto distance = [&](size_t offset) {
    return static_cast<int64_t>(static_cast<uint64_t>(u32At(payload, offset)) |
                                (static_cast<uint64_t>(u32At(payload, offset + 4)) << 32));
  };
  auto position = [&](int64_t value) {
    return frame(kData, 0, handle, u32(static_cast<uint32_t>(value)) + u32(static_cast<uint32_t>(value >> 32)));
  };
  switch (letter) {
    case 'D':
      // Erasing the entry closes the file.
      files_.erase(found);
      return frame(kDone, 0, handle);
    case 'G': return position(file.size());
    case 'P': {
      // The argument is the seek origin, and the new position is answered.
      int64_t at = file.seek(distance(0), argument);
      return at < 0 ? refuse(platform::lastError()) : position(at);
    }
    case 'S': {
      const int64_t size = distance(0);
      // A size of -1 cuts the file at its current position; any other size seeks there first.
      if (size != -1 && file.seek(size, platform::kSeekBegin) < 0) return refuse(platform::lastError());
      return file.setEndOfFile() ? frame(kDone, 0, handle) : refuse(platform::lastError());
    }
    case 'R': {
      const uint16_t count = u16At(payload, 0);
      // An argument of 0xFF reads at the current position; otherwise the 8-byte offset after the
      // 16-bit count is sought from the argument's origin first.
      if (argument != 0xFF && file.seek(distance(2), argument) < 0) return refuse(platform::lastError());
      std::string data(count, '\0');
      uint32_t done = 0;
      if (!file.read(data.data(), count, &done)) return refuse(platform::lastError());
      // Only the bytes actually read are answered, so a read near the end of the file comes back
      // short.
      return frame(kData, 0, handle, data.substr(0, done));
    }
    case 'W': {
      size_t at = 0;
      // Unless the argument is 0xFF, the payload starts with an 8-byte offset and the data follows
      // at byte 8.
      if (argument != 0xFF) {
        if (file.seek(distance(0), argument) < 0) return refuse(platform::lastError());
        at = 8;
      }
      uint32_t done = 0;
      if (!file.write(payload.data() + at, static_cast<uint32_t>(payload.size() - at), &done))
        return refuse(platform::lastError());
      return frame(kDone, 0, handle);
    }
    // Any other letter is refused as a bad command.
    default: return refuse(platform::kErrorBadCommand);
  }
}

}  // namespace testing_support
