// SaleJournals: the commit of a sale into the register's files and its
// journal. It owns the commit of a sale (commit.cpp): its lines and closing
// record appended to the daily receipt file (names and layouts in
// journal.h), the totals posted (posting.cpp) and staged until the sale's
// entry in the commit journal is synced (commit_journal.cpp), the checkpoint
// that empties that journal, the replay after a crash, and the tables'
// lingering holds between sales.
// The sale's temporary file, the scan for interrupted sales, the daily file
// opened and checked and a backup's mark are SaleFiles' (sale_files.h); the
// posting itself and its staging SalePosting's (sale_posting.h), the sales
// that wait for the outside database OutsideQueue's (outside_queue.h).
// The project's tables, the settings, the link, those three and the message
// box it reaches through the engine's core (engine_core.h); the data engine
// (CRegCom) owns one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/journal_damage.h"
#include "app/register/engine/journal_marks.h"
#include "app/register/engine/records.h"
#include "platform/base/folder_sync.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"

namespace varnex::reg {

struct CommitRun;

// What became of a sale handed to PrfUpdate.
struct CommitOutcome {
  enum class Kind {
    // Committed, and every step after its commit point done.
    kCommitted,
    // Committed; its posting into the outside database waits for the link
    // (away or busy), noted to go out again (OutsideQueue).
    kWaitsForLink,
    // Committed; a step after the commit point failed after its message:
    // writing the daily file or the tables (the journal mends them before
    // the next commit or at the next start), the link's commit (the sale
    // then waits for it), closing a table, the receipt CSV, the checkpoint.
    kFollowUpFailed,
    // Committed; its temporary file could not be removed (reported): the
    // start-up scan, which asks the daily file first, removes it unasked.
    kTemporaryStayed,
    // Refused: nothing of the sale was written anywhere (why says why).
    kRefused,
    // The disk failed the sale's journal entry so that whether it is
    // committed is known only at the next start: no further sale is
    // committed until the register starts again (the clerk is told).
    kStoppedAtDiskError,
  };
  enum class Refusal {
    kNone,
    // A day's counter or totalizer would leave the 32 bits of its record.
    kOutOfRange,
    // Anything else: a bad call, a file, the posting or the link, each
    // after its own message.
    kFailed,
  };
  Kind kind = Kind::kRefused;
  Refusal why = Refusal::kNone;
  // Whether a message box told the clerk what went wrong, in its own words.
  bool told = false;

  // Whether the sale is committed (and must not be committed again).
  bool Committed() const { return kind != Kind::kRefused && kind != Kind::kStoppedAtDiskError; }
};

class SaleJournals {
 public:
  explicit SaleJournals(EngineCore& engine) : due_(engine), damage_(engine), repair_(engine), engine_(engine) {}
  SaleJournals(const SaleJournals&) = delete;
  SaleJournals& operator=(const SaleJournals&) = delete;

  // ---- the transaction commit (commit.cpp, commit_journal.cpp) ----
  // The sale's lines in `lines` committed (the life of a commit is told at
  // the top of commit.cpp): the closing record made into `closing` (may be
  // null), the sale's temporary file (may be null) removed once the sale is
  // in the daily file. Whatever went wrong was told the clerk before the
  // outcome says so, in one box: the first failure, in the system's words
  // for it; after the commit point, a box that says first that the sale is
  // recorded. A failure the journal mended at once (the sale whole in every
  // file) is told nothing.
  CommitOutcome PrfUpdate(uint32_t modeCode, MemoryBlockHandle lines, void* closing, FileDBHandle* temporary,
                          int32_t callerValue);
  int32_t OpenForUpdate(FileDBHandle receipt);
  int32_t CloseAfterUpdate(FileDBHandle receipt);
  // Between sales the commit's tables and its journal stay open (the
  // library's lingering holds), so that a commit does not open and lock
  // twenty files again. Reads of the tables go on through them; any other
  // change to a table, a project operation or an open of one of its files
  // from this thread closes them first. They end at the checkpoint taken
  // whole, at ReleaseHolds, and at ReleaseIdleHolds once no sale was
  // committed for kHoldIdleMilliseconds (the main window's idle tick calls
  // it), so that another program or register of the data folder waits that
  // long at most. There the tables' files are only let go
  // (FileDBLetGoLinger): open, but free for others, for the next commit to
  // take up again without opening them; a table whose index a sale changed
  // has its records synced first, on the caller's thread, before the index
  // is marked clean. The checkpoint beside the register keeps the tables
  // held (FileDBSettleLinger, which lets such a table go the same way), its
  // syncs running under the sales that follow. The idle tick's checkpoint
  // is taken whole, on the tick's thread, only where one beside cannot
  // start (CheckpointBeside).
  void ReleaseHolds();
  void ReleaseIdleHolds();
  static constexpr int64_t kHoldIdleMilliseconds = 1000;
  // The checkpoint taken between sales: once kIdleCheckpointAfter sales
  // wait for it (ReleaseIdleHolds calls it), it starts beside the register
  // (CheckpointBeside). The commit starts it itself at kCheckpointInterval,
  // or when the journal's region fills. 0, or -1 when it failed (the last
  // error set; ReleaseIdleHolds tells it).
  int32_t CheckpointWhenIdle();
  static constexpr int32_t kIdleCheckpointAfter = 32;
  // The checkpoint beside the register: the tables' records are put into
  // their files, still held, and the commits go on in the journal's other
  // region at once, while a thread
  // puts the files written since the last checkpoint on the disk; once it
  // is done, the header moves on with the next commit's sync (or when the
  // journal closes). 0, or -1 when it could not start (then it is taken
  // here, whole, as Checkpoint does).
  int32_t CheckpointBeside();
  // Whether the syncs of a checkpoint beside the register still run.
  bool CheckpointBesideRunning() const { return beside_.syncs.running(); }

  // Finishes the posting of every sale committed before a crash, by its
  // journal entry and its closing record, and cuts the daily file back to
  // whole sales: 0, or -1 after the message. The engine's Open runs it.
  // Damaged entries with sound ones after them: the sound ones are
  // replayed, the journal kept beside itself ("Commit.jnl.damagedN"), and
  // the sales not put back told in one box and in Error.log. Past the last
  // sound entry nothing is damage: the numbers the header, a seal or a tail
  // there name count as given, and those today's file lacks are told in
  // one box as sales that may not have been recorded. A journal
  // missing, empty or without a sound header while sales since the last
  // checkpoint may be in it alone: -1, and the damage's LostText says so.
  int32_t RecoverCommits();
  // What the start's replay found that is no sound entry, as it was told:
  // the box when the journal that holds sales is missing or has no sound
  // header (LostText), the sales already told lost (for the day's check).
  const JournalDamage& Damage() const { return damage_; }
  JournalDamage& Damage() { return damage_; }
  // Whether the start's replay met an image that may have changed the keys
  // of a table's index since the last checkpoint put the index on the disk
  // whole (a record appended, or its key changed; any index at all when
  // damage hid entries, or before the replay read the journal whole). An
  // index no entry changed and marked whole was not written since: where it
  // disagrees with its table, the disk gave back one of them wrong.
  bool ReplayMayHaveChanged(TableIndex table, int32_t index) const {
    return replayed_.unknown || replayed_.indexes.count({table, index}) != 0;
  }
  // A file outside the data folder that the next checkpoint syncs too.
  void SyncAtCheckpoint(const std::string& nativePath);
  // A repair this register still owes (a write after a sale's commit point
  // failed, its tables' indexes left to build anew) is done before a lookup
  // reads those tables, so that the register finds its customers again as
  // soon as the disk takes writes, not only after its next sale. 0, or -1
  // while it still cannot be done: the lookup reads what is there, and the
  // next commit tries again.
  int32_t MendBeforeReading() { return journalPending_ && !mending_ ? mendFromJournal() : 0; }
  // Names of the temporary files of sales committed since the last
  // checkpoint (committedTemporaries_): no new sale takes them.
  const std::vector<std::string>& CommittedTemporaries() const { return committedTemporaries_; }
  // The tables as their files hold them, for a copy of them (a backup): the
  // commit's holds end, their files let go, and should the files lack a
  // committed sale's records (a full disk refused them), the journal puts
  // them in first. 0, or -1 when it could not.
  int32_t TablesWhole() {
    releaseTables(true);
    return journalPending_ && mendFromJournal() != 0 ? -1 : 0;
  }
  // Forces the tables, the journal files and the receipt CSV to the disk
  // and empties the commit journal: 0 or -1.
  int32_t Checkpoint() { return checkpoint(); }
  // Before a table changes outside the commits (a master import, a record
  // saved or deleted on a programming screen or by the settlement, a
  // restore): a checkpoint ends every current entry when one of them
  // touches the table (kTableCount: any table or daily file), so that no
  // replay after a crash writes a sale's image over the change. 0 go ahead;
  // -1 after a box naming `what` (in the system's words) and a line in
  // "Error.log": the checkpoint failed, the change must not be made, and
  // the journal keeps every sale.
  int32_t CheckpointBeforeChange(int32_t table, const std::string& what);
  // Sales committed between two checkpoints.
  static constexpr int32_t kCheckpointInterval = 128;

  // The engine closing its project: what the last sales posted goes to the
  // disk (a checkpoint when any wait for one), and the holds are released.
  void Close();

  // The data folder's "Error.log", and the paths the journals store
  // (EngineCore, engine_core.h, says what each does).
  void NoteInErrorLog(const std::string& text) const { engine_.NoteInErrorLog(text); }
  std::string DataRelative(const std::string& nativePath) const { return engine_.DataRelative(nativePath); }
  std::string DataNative(const std::string& stored) const { return engine_.DataNative(stored); }
  static constexpr size_t kStoredPathLimit = EngineCore::kStoredPathLimit;
  // The journal entry of a sale marked posted outside, unsynced: the entry
  // of that generation whose closing record and target (stored form) are
  // the sale's, found in the journal as it stands now; nothing when the
  // generation is no longer current (another engine's checkpoint may have
  // left it behind) or holds no such entry waiting.
  void PostedOutside(uint32_t generation, const std::string& target, const uint8_t* closing);

 private:
  // The steps of a commit (commit.cpp): PrfUpdate runs them with the
  // library's boxes quiet and the engine's gathered, and tells the first
  // failure once.
  CommitOutcome commitSale(uint32_t modeCode, MemoryBlockHandle lines, void* closing, FileDBHandle* temporary,
                           int32_t callerValue);
  // Steps 1 and 2: a committed sale the files still lack finished, today's
  // daily file (or the sale's kept temporary file) held and cut back to
  // whole sales, the tables held, the settings read again, the journal
  // open. A file another process holds (a tool reading the day, another
  // register's commit or start) is waited for: the attempt lets go of what
  // it took and is made again. False, after the message, when the sale is
  // refused.
  bool takeUpFiles(CommitRun& run, FileDBHandle* temporary);
  // The first words of the box of a sale refused for a file held past the
  // wait: the folder in use by another register, or the programs that held
  // the file, named.
  std::string heldFilesText() const;
  // Steps 9 to 11, for a committed sale: the receipt CSV, the checkpoint
  // started when due, the sale's temporary file removed. followUpFailed
  // and queued: what the steps before found.
  CommitOutcome finishCommitted(CommitRun& run, MemoryBlockHandle block, FileDBHandle* temporary,
                                bool followUpFailed, bool queued);
  void buildClosing(CommitRun& run);
  int32_t commitAppend(CommitRun& run);
  int32_t openDaily(CommitRun& run);
  // Step 3: the sales committed here whose outside posting was lost go out
  // again, each in its own transaction of the link (a failure told once).
  void repostWaitingSales();
  // Step 4: the posting worked out into the staging, its closing record
  // made; with the link open the sale's rows, its settlement and its row
  // of posted sales go out in the link's transaction (a link gone meanwhile:
  // the sale is staged again to go in here alone and wait for it). linked:
  // the sale waits for its posting outside. 0, -1 refused (after the
  // message, the link's transaction rolled back), or kLinkNotBegun: the
  // link's transaction could not begin, nothing staged or told.
  int32_t stagePosting(CommitRun& run, bool* linked);
  static constexpr int32_t kLinkNotBegun = -2;
  // Steps 5 to 7: the journal entry (the commit point), the sale's records
  // in the target, the staged images in the tables. 0 committed (a write
  // after the commit point that failed leaves journalPending_ for the
  // journal to mend); -1 not committed, nothing of it anywhere (after the
  // message).
  int32_t commitLocally(CommitRun& run, bool linked);
  // The link's steps after the local commit; true when one of them failed
  // (after its message). queued: the sale now waits for the link.
  bool commitFollowUp(CommitRun& run, bool committed, bool linked, bool* queued);
  // The target: the sale's temporary file when it keeps the sale, else
  // today's daily receipt file (opened). 0, or -1 (reported).
  int32_t chooseTarget(CommitRun& run, const FileDBHandle* temporary);
  // The sale's lines in the block (a closing line at its end left out);
  // false when the block cannot be read.
  bool countSaleLines(CommitRun& run, MemoryBlockHandle block);
  // The number of the last receipt in a kept target; false when it cannot
  // be read.
  bool readKeptReceipt(CommitRun& run);
  // Deletes the temporary file of a sale now in the daily file; false when
  // its removal did not reach the disk.
  bool removeCommittedTemporary(FileDBHandle* temporary);

  // The commit journal (commit_journal.cpp).
  // The commit point: the sale's journal entry written and synced. 0 or -1.
  // toPost: the sale sent the link something and waits for its posting.
  int32_t journalWrite(const CommitRun& run, bool toPost);
  uint32_t readyJournal(DataFile& journal);
  // Takes the sale's entry back while nothing else of the sale is written:
  // 0, or -1 when it stays committed.
  int32_t journalWithdraw();
  // Puts the header slot the last entry wrote its sale into back as it was,
  // unsynced, while it still holds that sale (the last error kept).
  void takeNoteBack(DataFile& journal);
  int32_t checkpoint();
  // The checkpoint beside the register, once its syncs are done (waited
  // for when asked): the header moves on to the generation the commits
  // write now, unsynced (until it is on the disk a start replays one
  // generation more). False while it runs, or when it failed (the next
  // checkpoint then syncs both generations itself).
  bool settleBeside(bool wait);
  // Whether the commits' region of the journal is filling, so that the
  // checkpoint should start before a sale finds it full.
  bool regionFilling() const;
  // Brings the target files and tables up to every whole entry of the
  // journal: the number of entries, or -1 (a journal that could not be read
  // among the causes, the last error set; nothing of it passed). With again
  // the records the files hold already are written again too, and the
  // indexes of the tables the entries appended to, whole: what a failed
  // sync or write left in the system's memory, taken there for written
  // back, goes to the disk with the next sync.
  // What the walk found besides the sound entries goes into findings.
  int32_t replayJournal(bool again, JournalFindings* findings = nullptr);
  // The replay and a checkpoint, after a write that followed a commit point
  // failed: 0, or -1 while the files still lack a committed sale.
  int32_t mendFromJournal();
  // The mark that sales of a generation may be in the journal alone.
  DueMark due_;
  // The journal missing (present false) or without a sound header: true
  // when the mark says sales may be lost with it (told, the journal kept,
  // unless the mark could not be read), false when nothing is lost.
  bool journalLost(JournalFindings& found, bool present);
  // What the start's replay found that is no sound entry, once told.
  JournalDamage damage_;
  // What the start's replay met that may have changed the keys of the
  // tables' indexes (ReplayMayHaveChanged).
  struct Replayed {
    std::set<std::pair<TableIndex, int32_t>> indexes;
    bool unknown = true;
  };
  Replayed replayed_;
  std::vector<std::string> syncAtCheckpoint_;
  // Names of the temporary files of sales committed since the last
  // checkpoint: their removal may not be on the disk yet, and the journal
  // removes them again after a power cut, so no new sale takes their names.
  std::vector<std::string> committedTemporaries_;
  std::string journalPath() const;
  // Whether `records` records after record `whole` of the file are what a
  // crash left of the journal's last sale for it (and may be cut off): 1 or
  // 0, or -1 when the journal could not be read (the last error set).
  int32_t tailOfOneSale(const std::string& nativePath, int64_t whole, int64_t records);
  // The clerk's message for a daily file whose tail is more than one sale,
  // noted in the error log too.
  std::string refusedTailText(const std::string& nativePath, int64_t bytes);
  // Whether the lines after the last closing record of today's daily file
  // (its receipt number fileLast, 0 without one) are of a sale the day's
  // mark counts as given: the file lost that sale's closing record, and
  // the start tells it among the sales lost (CheckDayFile). 1 or 0, or -1
  // when the settings record could not be read (the last error set).
  int32_t tailOfALostSale(uint16_t fileLast);
  // A sale's entry whose sync failed could not surely be taken back: no
  // sale is committed any more until the register starts again.
  bool stopped_ = false;
  int64_t journalEntryStart_ = -1;  // where this engine's last entry begins (a hint, read again before use)
  // The header slot this engine's last entry carried its sale into, as it
  // read before and as written (slot -1: none to take back).
  struct SlotNote {
    int slot = -1;
    std::vector<uint8_t> before, written;
  } note_;
  uint32_t journalGeneration_ = 0;  // of the journal's header when this engine last wrote an entry
  int64_t journalEnd_ = -1;         // where this engine's last entry ended, -1 unknown
  // A committed sale's records or images did not all reach their files: the
  // journal mends them before the next commit.
  bool journalPending_ = false;
  // The same, marked on the disk ("Commit.mend" beside the journal) for
  // every engine of the data folder: whichever commits or checkpoints next
  // mends the files from the journal first. markRepair sets both (and
  // leaves the last error as it found it);
  // repair_ reads the mark's count before a replay, and takes the mark
  // away after it unless another was made since or either reading failed.
  RepairMark repair_;
  // While the checkpoint after a repair runs: the mark on the disk is not
  // looked at again then (the repair just done covers it).
  bool mending_ = false;
  void markRepair();
  int32_t commitsSinceCheckpoint_ = 0;
  // The journal, kept open between sales with the tables' lingering holds
  // (and while a checkpoint beside the register is not settled).
  DataFile journal_;
  // A sync of the checkpoint failed: the system may take pages that never
  // reached the disk for clean, so that a sync again finds nothing to
  // write. The next checkpoint is taken whole, and replays the journal
  // writing every entry again before it syncs.
  // Until one goes through, the header stays where it is; the shop is told
  // at the first failure.
  bool rewriteFromJournal_ = false;
  bool syncFailureTold_ = false;
  // A checkpoint went through: its files are on the disk.
  void syncsDone();
  // The checkpoint beside the register: its syncs, the generation the
  // commits write meanwhile (0: none beside), what it syncs (every file of
  // the data folder or not, the files asked for, the temporary files
  // removed), and whether it failed.
  struct Beside {
    platform::SyncBeside syncs;
    uint32_t switchedTo = 0;
    bool everyFile = false;
    std::vector<std::string> files;
    size_t temporaries = 0;
    bool failed = false;
  };
  Beside beside_;
  // The journal's generation, end and size are this engine's own while it
  // keeps the journal open (it shares it with nobody): read once per open.
  bool journalKnown_ = false;
  int64_t journalSize_ = 0;
  DataFile* heldJournal();
  // The lingering holds end; keepFiles lets their files go (kept open for
  // the next commit to take up again) rather than closing them. False when
  // one could not end cleanly: the journal then mends the tables
  // (journalPending_).
  bool releaseTables(bool keepFiles = false);
  // The lingering holds go on with what they keep in memory written into
  // their files (FileDBSettleLinger); false when a write failed.
  bool settleTables();
  // Whether the end of a hold, wherever it came from (a change of a table
  // from outside the commit, a project operation, an open of a table's
  // file), dropped records of committed sales that the disk refused: the
  // journal then mends the tables (journalPending_ set), and no checkpoint
  // may leave its entries behind before.
  bool tablesDroppedRecords();
  // Whether an entry of the generations a start would replay appends a
  // record that its table lacks, or left its sale short: 1 (journalPending_ set), 0, or -1 when
  // the journal could not be read (the last error set). The hold of another
  // register of the data folder kept the records of its committed sale in
  // memory, and the register was killed before they went into the file: it
  // left no mark of a repair, but the journal still holds the sale, and the
  // records go in from it before anything is appended after them or the
  // entry is left behind. So does the last sale of the journal when its
  // lines are not all in its daily file or a record it changed holds the
  // image from before it: its register was killed past its commit point,
  // and a sale here would otherwise take its number and add to totals that
  // lack it. Asked only while this engine does not hold the tables (while
  // it holds them, nobody else writes them).
  int32_t recordsLeftOut();
  // Today's daily receipt file by its native path; empty when the project
  // cannot name it.
  std::string todaysDailyPath(uint16_t* day = nullptr) const;
  // The day's numbers of the settings record as the engine holds it, and
  // the commit's change of its mark staged with the sale (commit.cpp).
  DayNumbers dayNumbers(uint16_t day) const;
  int32_t stageDayMark(const CommitRun& run);
  bool holding_ = false;         // the commit's tables linger
  uint64_t lastCommitNs_ = 0;    // monotonic time of the last commit's end
  // The first checkpoint after the start syncs every file of the data
  // folder (finishing what an earlier run left unsynced); the later ones
  // the files readForCheckpoint names.
  bool everyFileSynced_ = false;
  // What the checkpoint needs of the generations a start would replay (of
  // the journal given; none), in one walk over their entries, whichever
  // register of the data folder wrote them:
  //  - into files, the files that must be on the disk before the journal's
  //    header moves past those generations, by whatever path a register
  //    reached them. They are the engine's own, each once by its identity:
  //    every table of the project with its own indexes, the target of each
  //    entry (a daily receipt file, or a sale's kept temporary file), and
  //    today's daily file. (The notes of the sales waiting for the link are
  //    synced at each write.) None for a data folder on the server, whose
  //    files are the server's to keep;
  //  - every sale an entry says waits for its posting outside, listed in the
  //    engine's OutsideQueue: the checkpoint then carries it into the notes
  //    before it leaves the entry behind (a register that stopped before
  //    posting it has nobody else to carry it).
  // False, the last error set, when an entry could not be read: never the
  // end of the entries.
  bool readForCheckpoint(DataFile* journal, std::vector<std::string>& files);

  EngineCore& engine_;
};

}  // namespace varnex::reg
