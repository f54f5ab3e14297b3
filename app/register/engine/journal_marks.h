// The two marks the commit journal keeps beside itself, each in a small
// file of its own (their layouts at the top of commit_journal.cpp):
//  - DueMark ("Commit.due"): sales of a generation may be in the journal
//    alone, so that a journal found missing or without a sound header is
//    never taken for one that holds nothing;
//  - RepairMark ("Commit.mend"): a committed sale's records did not all
//    reach their files, for whichever engine of the data folder commits or
//    checkpoints next to mend them from the journal first.
#pragma once

#include <cstdint>
#include <string>

namespace varnex::reg {

class EngineCore;

// Written and synced before the first entry of each generation (one sync a
// generation), cleared by the checkpoint whose header leaves the
// generation behind.
class DueMark {
 public:
  explicit DueMark(EngineCore& engine) : engine_(engine) {}
  // What Read gives for a mark damaged or cut short: sales may be due, of
  // no known generation.
  static constexpr int64_t kUnknown = 0x100000000LL;
  std::string Path() const;
  // The generation, 0 none, -1 unread (the last error set), kUnknown.
  int64_t Read() const;
  // The mark beside the journal at journalPath, as Read gives it, but -1
  // also when there is none.
  static int64_t ReadBeside(const std::string& journalPath);
  bool Write(uint32_t generation);
  // Before an entry of the generation: 1 when it wrote the mark (what it
  // said before in `before`), 0 when the mark said so already, -1 when it
  // could not be read or written.
  int32_t Mark(uint32_t generation, int64_t* before);
  // A sale that did not commit takes back the mark it wrote (`before`, as
  // Mark gave it): its journal may never reach the disk (a disk that fails
  // its syncs), and the mark would then tell of sales lost that were never
  // committed.
  void TakeBack(int64_t before);
  // Once the header names headerGeneration on the disk (noted in Error.log
  // when it could not be cleared).
  void Clear(uint32_t headerGeneration);

 private:
  static int64_t ReadFile(const std::string& path, bool* found = nullptr);

  EngineCore& engine_;
  uint32_t marked_ = 0;  // the generation this engine marked last
};

// A count of the marks (4 bytes), not synced: after a power cut every
// start replays the journal anyway.
class RepairMark {
 public:
  explicit RepairMark(EngineCore& engine) : engine_(engine) {}
  // What Read gives: no mark; one there that could not be read.
  static constexpr int64_t kNone = -1;
  static constexpr int64_t kUnread = -2;
  std::string Path() const;
  // One more mark (leaving the last error as it found it).
  void Make();
  // The mark's count, read before a replay.
  int64_t Read() const;
  // After a replay: the mark taken away unless another was made since
  // `before` (Read's count then) or either reading failed.
  void Repaired(int64_t before);

 private:
  EngineCore& engine_;
};

}  // namespace varnex::reg
