// What the framings (binary, text, N114, N143) share of the serial engine:
// the queue entries, the received bytes, the output queue under its lock,
// queueing frames and handing entries to the owner, the owner's timers, the
// log and the object's settings. FramingHost is the one door through which a
// framing reaches the engine; the engine (engine.h) implements it and nobody
// else calls it.
//
// Locks: the engine's three locks are taken in the order receive, output,
// input. The checks run with the receive lock held; a framing takes the
// output lock (OutputLock with quorex::Hold) only around its walk of the
// output queue, and never holds it while it queues a frame (QueueFrame takes
// it itself).
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Event;
}

namespace quorex {

// One frame waiting to be sent, sent and waiting for its reply, or done.
struct OutQueueEntry {
  uint32_t mode = 0;
  int32_t retryLimit = 0;
  int32_t sendCount = 0;
  uint32_t timeout = 0;
  int32_t length = 0;
  uint8_t* data = nullptr;  // owned frame buffer (see CSerial::Alloc)
  int32_t replyLength = 0;  // -1: a reply is awaited without a pattern
  uint8_t* reply = nullptr;  // owned expected reply, or null
  uint32_t error = 0;
  uint32_t timerId = 0;
  int32_t inProgress = 0;
  int32_t sent = 0;
  int32_t answered = 0;
  int32_t resendState = 0;
  int32_t waitCounter = 0;
  int32_t tag = 0;
  int32_t timerExpired = 0;
  uint64_t completionTime = ~0ull;  // FILETIME; all ones until completed
  int32_t fetched = 0;
  int32_t deleteOnFetch = 0;
  int32_t fixedDelay = 0;
  uint32_t minimumDelay = 0;  // N143: the least send delay a host NAK asked for (ms)
  int32_t combined = 0;       // N143: later data frames were combined into this one
  uint32_t readsAnswered = 0;  // N143: a bit for each read element answered so far
};

// One received frame or notice waiting for the owner.
struct InQueueEntry {
  uint32_t type = 0;
  int32_t readPosition = 0;
  int32_t length = 0;
  uint8_t* data = nullptr;    // owned, null for no data
  uint8_t* second = nullptr;  // owned, unused
  uint32_t status = 0;
  uint32_t timerId = 0;
  int32_t tag = 0;
  uint64_t arrivalTime = 0;  // FILETIME
};

constexpr int32_t kOutQueueSize = 4096;
constexpr int32_t kInQueueSize = 512;
constexpr int32_t kReceiveBufferSize = 4096;
constexpr int32_t kOutQueueMask = kOutQueueSize - 1;

// Bit 0x10000000 of a framing's mode word: the framing is off (its frames are
// still recognised, but never taken as errors).
constexpr uint32_t kFramingOff = 0x10000000;

// Frames of each kind waiting in the output queue.
struct PendingFlags {
  bool text, hdlc, n114, n143;
};

// The framings by name, for the checks that step back while another is on.
enum class Framing { Binary, N114, N143 };

// The object's settings that the framings read.
struct FramingSettings {
  uint32_t defaultMode = 0;
  uint32_t defaultTimeout = 200;
  uint32_t receiveTimeout = 50;
  int32_t retryCount = 31;
  int32_t maxTimers = 5;
};

class FramingHost {
 public:
  // --- the received bytes (receive lock held by the caller) ---
  virtual uint8_t* Received() = 0;
  virtual int32_t ReceivedCount() const = 0;

  // --- queueing ---
  // CommWrite's rules: 0 queued, -1 refused (nothing queued).
  virtual int32_t QueueFrame(uint32_t mode, int32_t length, const void* data, int32_t retry, uint32_t timeout,
                             int32_t tag, int32_t replyLength, const void* reply) = 0;
  // A new input entry for the owner: 0, or -1 when the ring is full.
  virtual int32_t InQueWrite(uint32_t type, int32_t length, const void* data, uint32_t status, int32_t tag) = 0;
  // Runs the output scheduler (after a reply freed the line).
  virtual void OutQueCheck(int32_t txEmpty) = 0;

  // --- the output queue, under OutputLock ---
  virtual platform::Event& OutputLock() = 0;
  virtual OutQueueEntry& OutEntry(int32_t index) = 0;
  virtual int32_t OutHead() const = 0;
  virtual int32_t OutTail() const = 0;
  // Gives the newest entry back (a frame combined into an earlier one).
  virtual void DropNewestEntry() = 0;
  // Removes an entry (forced: even while completion reporting keeps it); its tag.
  virtual int32_t DeleteOutQue(int32_t index, int32_t force) = 0;
  virtual void KillOutTimer(int32_t index) = 0;
  // Marks the entry answered: its running timer no longer counts against the maximum.
  virtual void MarkAnswered(OutQueueEntry& entry) = 0;
  // Frames of each kind waiting (takes the output lock; not while it is held).
  virtual PendingFlags Pending() = 0;
  virtual bool N114Pending() const = 0;
  virtual void ClearN143Pending() = 0;

  // --- the other framings and the settings ---
  virtual bool IsOff(Framing framing) const = 0;
  virtual const FramingSettings& Settings() const = 0;
  virtual bool CompletionReport() const = 0;
  // Sequence counter A, which binary and N114 frames share; raised by one.
  virtual uint8_t NextSequence() = 0;

  // --- the owner's timers and the log ---
  virtual uint32_t TimerIdBase() const = 0;
  virtual bool StartTimer(uint32_t id, uint32_t periodMs) = 0;
  virtual void StopTimer(uint32_t id) = 0;
  virtual void RestartSettleTimer(uint32_t periodMs) = 0;
  virtual void Log(const std::string& text) = 0;

 protected:
  ~FramingHost() = default;
};

}  // namespace quorex
