// EngineStart: the engine's start, one attempt at it. It finds the data
// folder, opens the project, checks the tables, replays the commit journal
// and brings the link and older projects up to date, filling the engine's
// open state (EngineCore, engine_core.h) as it goes. It stands below the
// engine (CRegCom): it reaches the engine's upkeep and the jobs through the
// core alone. Its steps, what each reads and writes and what a failure or
// a kill there leaves, are written at the top of engine_start.cpp.
//
// Who calls it: CRegCom::Open alone, which runs attempts until one opens,
// one fails, or the files another register holds stay held past the wait;
// it closes the project of an attempt that did not open and then shows the
// attempt's box, so that no box keeps a file of the folder open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/register/engine/records.h"
#include "platform/base/folder_claim.h"
#include "zemta/errors.h"
#include "zemta/fileproj.h"

namespace varnex::reg {

class EngineCore;

// While one lives, the engine's error box (CRegCom::ReportError) shows
// nothing on this thread: the start tells a failure of the step it covers in
// one box of its own, after the files are closed, and a file another
// register holds is waited for without a box at each attempt.
class EngineErrorsHeldBack {
 public:
  EngineErrorsHeldBack();
  ~EngineErrorsHeldBack();
  EngineErrorsHeldBack(const EngineErrorsHeldBack&) = delete;
  EngineErrorsHeldBack& operator=(const EngineErrorsHeldBack&) = delete;

 private:
  bool was_;
};

// While one lives, the engine's error box shows nothing on this thread: it
// keeps the first failure reported instead, for its owner to tell once, in
// a box of its own (a sale's commit: one fault, one box). A failure that a
// later step may still mend is noted as the cause (NoteCause) without being
// a failure yet: should the mend fail too, the box names the noted cause,
// the one the disk gave first; mended (Mended), it is forgotten.
class ErrorsGathered {
 public:
  ErrorsGathered();
  ~ErrorsGathered();
  ErrorsGathered(const ErrorsGathered&) = delete;
  ErrorsGathered& operator=(const ErrorsGathered&) = delete;

  // On the gathering of this thread, when there is one (none: nothing).
  // A read the disk or the library failed (code 0: the library found the
  // file wrong), which the library's quiet box would have told.
  static void ReadFailed(const char* operation, uint32_t code);
  static void NoteCause(uint32_t code);
  static void Mended();

  bool Any() const { return reported_; }
  const char* Operation() const { return operation_; }
  uint32_t Code() const { return code_; }

 private:
  friend class CRegCom;
  void take(const char* operation, uint32_t code);

  ErrorsGathered* outer_;
  bool reported_ = false;
  const char* operation_ = nullptr;
  uint32_t code_ = 0;
  uint32_t cause_ = 0;
};

// While one lives, the library's own boxes stay quiet: the caller tells a
// failure in one box of its own (the start, each of its steps; the idle
// tick, a disk that refused its writes). The quiet is this thread's alone,
// so an engine on another thread keeps its own boxes.
class QuietLibrary {
 public:
  QuietLibrary() { ZemtaQuietMessages(1); }
  ~QuietLibrary() { ZemtaQuietMessages(0); }
  QuietLibrary(const QuietLibrary&) = delete;
  QuietLibrary& operator=(const QuietLibrary&) = delete;
};

// A file another process holds: a register posting a sale, a start beside
// this one, a tool reading the folder (a sharing or lock violation).
bool HeldElsewhere(uint32_t code);

// Whether the table lost records its own index still knows: an index marked
// whole points past the table's end (a file system that kept only the
// file's first blocks). An index is marked whole only once every record it
// points at is on the disk, and stays marked as changing through an append,
// so a torn last record a kill left never answers true. False too where it
// cannot be told (an index left inside a change, a read that failed).
bool TableLostRecords(FileDBHandle table);

// The start's message of a table that lost records (cut short while the
// register was shut): the file, how many records it still holds and how
// many it lost (atLeast: the bytes prove that many, there may be more),
// and that the backup is to be restored (witness: a line naming another
// file whose bytes showed the loss). The register stays shut until it
// is, at every start alike: the file stays as it is.
std::string LostRecordsText(const std::string& file, int32_t kept, int32_t lost, bool atLeast,
                            const std::string& witness = {});

// The start's message of a restore the process did not live to finish: the
// folder holds the backup's files whole (placed) or the shop as it was
// before, the backup named (empty: its name was not kept), and what the
// manager does next.
std::string StoppedRestoreText(bool placed, const std::string& backup);

// A table found cut while the register runs, for a sale it refused or left
// unposted: the file, the records it holds and lost where they are known,
// or its last record cut inside, and that the backup is to be restored.
// Empty when every table is whole as far as its bytes tell (a table cut
// inside a record, an index that knows records past its table's end, a
// transaction key bound past its table's end, a table other than the
// masters an import empties that holds fewer records than at the start).
// Given a table (only), what that table alone lost.
std::string LostWhileRunningText(EngineCore& engine, TableIndex only = kTableCount);

// How many fixed totalizers the table lost: a project has 18 of them (the
// oldest) or 36, and the upkeep moves from one to the other under its mark
// alone, so that any other count between them is a file cut short; 18 whose
// slot 11 holds the upkeep's own first tax totalizer, or 18 beside a link
// the upkeep made current after them (linkCurrent), lost the 18 behind.
// 0 none, -1 a read that failed.
int32_t FixedTotalsLost(FileDBHandle fixed, bool linkCurrent);

// Every record of the table in record order, read a run at a time: a table
// not held is opened once for a run, not once a record, so that a reading
// of a small table beside registers committing holds it no longer than a
// single read. False on a read failure.
bool ReadAllRecords(FileDBHandle table, std::vector<std::vector<uint8_t>>& records);

// The engine's wait for files another process holds (CRegCom::Open, the
// commit's taking up of its files, the journal's look for records left
// out): each attempt that meets one lets go of what it took and is tried
// again after a short pause, until kHeldFilesWaitMilliseconds (on the
// machine's clock) have passed since the wait began.
//
// The start and the commit wait with a turn at the data folder: one that
// met a file held asks for it at its pause, and one that would take the
// folder's files up while another waiter holds it lets that waiter in
// first (yields). Polling alone, a start beside a register that sells
// sale after sale finds a file of each sale held at nearly every attempt
// and waits out its time, while the seller, which retakes the files at
// once, never waits. A yield holds nothing, and it lasts at most half of
// the yielder's own wait, so that a waiter stopped in its turn (a process
// halted in a debugger) keeps nobody out for good; the turn ends with the
// wait (the attempt went through, or the wait is over) or its process.
class HeldFilesWait {
 public:
  HeldFilesWait();
  // A wait with a turn at the folder (the engine's data folder, read at each
  // pause: the start finds it in its first step).
  explicit HeldFilesWait(const std::string& folder);
  ~HeldFilesWait();
  HeldFilesWait(const HeldFilesWait&) = delete;
  HeldFilesWait& operator=(const HeldFilesWait&) = delete;
  // Pauses and answers true while the wait goes on; false once it is over.
  bool again();
  // Whether the attempt now due lets another waiter's turn go first: the
  // caller then takes nothing up, lets go of what it holds, and waits
  // (again) as for a file held.
  bool yields() const;
  // The attempt went through: the turn, if this wait held it, goes to the
  // next waiter now.
  void over();

 private:
  uint64_t yieldUntil_;
  uint64_t deadline_;
  const std::string* folder_ = nullptr;
  platform::FolderTurn turn_;
};

// While one lives, a file another process holds fails the open at once and
// is told by nobody (the library's boxes and its wait dialog stay away, and
// the engine's error box passes over a sharing or lock violation): the
// caller waits for it (HeldFilesWait). Every other failure the engine tells
// in its own box, in the system's words.
class HeldFilesUntold {
 public:
  HeldFilesUntold();
  ~HeldFilesUntold();
  HeldFilesUntold(const HeldFilesUntold&) = delete;
  HeldFilesUntold& operator=(const HeldFilesUntold&) = delete;
  // Whether a failure the engine would have told was a file another
  // process held, passed over since this one began.
  bool PassedOver() const;

 private:
  QuietLibrary quiet_;
  bool was_;
  bool wasPassedOver_;
};

class EngineStart {
 public:
  enum class Outcome {
    kOpened,  // the project is open and the engine ready
    kHeld,    // a file another process holds stopped it: try again
    kFailed,  // stopped; Box() says why (empty: nothing to tell)
  };
  struct Box {
    std::string text;
    uint32_t style = 0;
  };

  explicit EngineStart(EngineCore& engine) : engine_(engine) {}
  EngineStart(const EngineStart&) = delete;
  EngineStart& operator=(const EngineStart&) = delete;

  Outcome Run();
  const Box& Failure() const { return box_; }

 private:
  // The steps, in order (engine_start.cpp). Each answers true to go on;
  // false once it has set the outcome.
  bool findDataFolder();
  bool openProject();
  void noteCutRecords();
  void noteRebuiltIndexes();
  bool findTablesAndFields();
  bool checkLocalFolderWritable();
  bool checkIndexes();
  bool countRecords();
  bool findIndexes();
  bool replayJournal();
  bool checkLostRecords();
  void tellCutRecords();
  bool readSettings();
  bool checkDayFile();
  bool readLink(char* linkText, uint32_t size);
  void tellStoppedRestore();
  void tellCutImports();
  void startLink(const char* linkText);
  bool keepKeysUpToDate();
  void repostWaitingSales();

  // Whether the last failure was a file another process holds: then the
  // outcome is kHeld and nothing is told.
  bool heldElsewhere();
  bool fail(const std::string& text);
  // The start stops at a file (empty: none known) that failed it, told by
  // the last error: held by another process, refused, full, unreadable or
  // unwritable; else damaged. reading: the step only read it.
  bool stopAt(const std::string& file, bool reading);
  // The same at a table of the project (0: none to blame).
  bool damaged(FileDBHandle table = 0);

  EngineCore& engine_;
  Outcome outcome_ = Outcome::kOpened;
  Box box_;
  // The tables' record counts before the journal's replay, and the files
  // whose torn last record the project's open cut off.
  int32_t records_[kTableCount] = {};
  std::vector<std::string> cutFiles_;
};

}  // namespace varnex::reg
