// The transaction commit: a finished sale, refund, reading or settlement (a
// memory block of 96-byte line records in entry order) is posted to the
// masters and counters, its totals to the 36 fixed totalizers, and its lines
// with a closing record are appended to today's daily receipt file, as one
// unit: a failure before the commit point leaves nothing of it anywhere.
//
// The closing record (a line record appended after the lines):
//
//   offset width  content
//    0     24     zero
//   24      8     bytes 16-23 of the manager's clerk record (print name)
//   32      4     zero
//   36     14     bytes 0-13 of settings record 0 (store/machine text)
//   50     14     zero
//   64     u16    flags 0x400, plus 0x001 for a refund
//   66     u16    0xF000 | register mode code
//   68     i32    item quantity (sale totals word 25)
//   72     u32    DOS date << 16 | DOS time
//   76     u32    manager's clerk number << 16 | receipt number
//   80     i32    settings record 0, the word at offset 24
//   84     i32    the caller's value
//   88     u32    the sale's mark: the mark its open lines carried (0 for
//                 none), so that the start-up scan tells its temporary file
//                 from that of an identical sale still open (sale_files.cpp)
//   92      4     zero
//
// The receipt number is one more than that of the file's last closing record,
// modulo 10000, so each day's file numbers from 1 and 9999 is followed by 0;
// or one more than the day's mark's, should the file have lost its last
// sales: each commit puts its closing record's number into the day's mark
// of the settings record (records.h), staged with the sale's other changes,
// so that no number of the day is given twice.
//
// The life of a commit (PrfUpdate), step by step: what it writes, and what
// mends a crash (a kill, or a power cut) at that step. The why of the
// journal, its format and its replay are written at the top of
// commit_journal.cpp.
//
//   step                                writes                   a crash here is mended by
//   1. a sale committed before whose    the daily file, tables   the same replay, at once (mendFromJournal)
//      files lack some of it is mended
//   2. today's daily file is held and   "DTmmddyy.prf" (a cut)   the next hold's cut, or the start's
//      cut back to whole sales                                   (RecoverCommits), which cuts the same
//   3. waiting sales go out again       the outside database,    the row of posted sales: each goes out
//      (OutsideQueue::RepostOutside)    "Outside.jnl" (marks),   once (see outside_queue.cpp)
//                                       "Outside.due"
//   4. the posting is worked out into   nothing here; the        nothing to mend: no sale yet
//      the staging (SalePosting); with  link's transaction,      (its transaction dies with the register)
//      the link open, the sale's rows   uncommitted
//      and its row of posted sales go
//      out in the link's transaction
//      (rolled back, the sale kept, when
//      another sale holds its number)
//   5. the journal entry: the sale's    "Commit.jnl" (synced)    the commit point: a whole entry is a
//      records and the staged images                             committed sale, a torn one none; the
//                                                                start's scan offers its temporary file
//                                                                again (sale_files.cpp)
//   6. the sale's records appended to   "DTmmddyy.prf"           the start's replay of the entry
//      the daily file                   (unsynced)               (RecoverCommits), or the next commit
//   7. the staged after-images written  the tables (unsynced)    the same replay
//   8. the link's commit; the entry     the outside database,    the entry says the sale waits: the
//      marked posted, or the sale       "Commit.jnl" (a mark)    start lists it and posts it again,
//      listed to wait (OutsideQueue)                             once (RepostOutside)
//   9. the receipt CSV of the settings  its CSV file (unsynced)  not mended: its rows reach the disk
//                                                                with the next checkpoint
//  10. the checkpoint, every            every file written,      the start replays both generations
//      kCheckpointInterval sales or     "Outside.jnl" and        still current; an unsynced header
//      when the region fills: beside    "Outside.due" (synced),  replays one generation more
//      the register                     the header of
//                                       "Commit.jnl"
//  11. the sale's temporary file        its folder entry         the start's replay removes it again
//      removed                          (synced at checkpoint)   (by the path the entry keeps)
//
// Steps 1 and 2 take up the commit's files (the journal with them) and
// write nothing of the sale: a file another process holds there (a tool
// reading the day, another register's commit, its idle hold or its start)
// is waited for as a start waits, the attempt letting go of all it took
// and made again, for up to CRegCom::kHeldFilesWaitMilliseconds.
//
// The outcome (CommitOutcome) says which way the sale went: committed (its
// outside posting done, or waiting for the link), committed with a step
// after the commit point failed or its temporary file left, refused with
// nothing written, or stopped when the disk failed the entry itself.
//
// Once its journal entry is on disk the sale is committed: a step after that
// which fails is told and the outcome still says committed, so that the
// caller never commits the same sale twice. The clerk gets one box for the
// sale whatever failed: the first failure, in the system's words (or the
// library's, for a file it found damaged), after 「売上は記録されています」
// when the sale is recorded all the same; a write the journal mends before
// the commit returns is told nothing (PrfUpdate).
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "app/register/engine/commit_run.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/engine/sale_posting.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "zemta/date.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"

namespace varnex::reg {
namespace {

const char kOperation[] = "PrfUpdate";
// The disk failed a sale's journal entry so that whether the sale is
// committed is known only at the next start.
const char kStoppedText[] =
    "ディスクへの書き込みに失敗したため、取引が記録されたかどうかを確かめられません。\n"
    "これ以上取引を登録できませんので、アプリケーションを再起動して下さい。";
constexpr int32_t kAppend = 0x7FFFFFFF;
// The line that names the function that failed (ErrorText), which stays
// last, after a refused sale's last words.
const char kFunctionLine[] = "\nPOS System Function: ";

// The tables a commit holds, in the order they are opened.
// The commit's tables are held without write-through: the journal carries
// the sale to disk, the tables follow at the checkpoint. The hold lingers
// between sales (ReleaseHolds).
constexpr uint32_t kHoldMode = FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH | FILEDB_MODE_LINGER;

const TableIndex kAlwaysHeld[] = {kSettingsTable, kClerkTable, kGroupTable, kTrans2Table, kFixedTotalTable,
                                  kOdbcLinkTable};
const TableIndex kHeldUnlessKept[] = {kDepartmentTable, kPluTable, kTrans1Table};

}  // namespace

int32_t SaleJournals::OpenForUpdate(FileDBHandle receipt) {
  std::vector<FileDBHandle> opened;
  // What was taken is let go (a hold that would linger too), so that a
  // commit waiting for a file another process holds holds nothing of its
  // own meanwhile.
  auto fail = [&]() {
    const uint32_t error = platform::lastError();
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
      FileDBCloseEx(*it);
      FileDBLetGoLinger(*it);
    }
    platform::setLastError(error);
    if (!engine_.Preferences().KeepInTemporary() && receipt) FileDBDelete(receipt);
    platform::setLastError(error);
    return -1;
  };
  for (TableIndex t : kAlwaysHeld) {
    if (FileDBOpenEx(engine_.Table(t), kHoldMode) != 0) return fail();
    opened.push_back(engine_.Table(t));
  }
  // The customers are posted too (a heading line, points).
  if (FileDBOpenEx(engine_.Table(kCustomerTable), kHoldMode) != 0) return fail();
  opened.push_back(engine_.Table(kCustomerTable));
  if (!engine_.Preferences().KeepInTemporary()) {
    for (TableIndex t : kHeldUnlessKept) {
      if (FileDBOpenEx(engine_.Table(t), kHoldMode) != 0) return fail();
      opened.push_back(engine_.Table(t));
    }
    // The daily file is written by the commit itself (one write per sale).
    if (receipt && FileDBOpenEx(receipt, FILEDB_MODE_READ_WRITE) != 0) return fail();
  }
  return 0;
}

int32_t SaleJournals::CloseAfterUpdate(FileDBHandle receipt) {
  if (!engine_.Preferences().KeepInTemporary()) {
    if (receipt && FileDBCloseEx(receipt) != 0) return -1;
    for (int i = static_cast<int>(std::size(kHeldUnlessKept)) - 1; i >= 0; --i)
      if (FileDBCloseEx(engine_.Table(kHeldUnlessKept[i])) != 0) return -1;
  }
  if (FileDBCloseEx(engine_.Table(kCustomerTable)) != 0) return -1;
  for (int i = static_cast<int>(std::size(kAlwaysHeld)) - 1; i >= 0; --i)
    if (FileDBCloseEx(engine_.Table(kAlwaysHeld[i])) != 0) return -1;
  if (!engine_.Preferences().KeepInTemporary() && receipt && FileDBDelete(receipt) != 0) return -1;
  holding_ = true;
  lastCommitNs_ = engine_.MonotonicNs();
  return 0;
}

void SaleJournals::Close() {
  // Records a hold's end lost to the disk since the last checkpoint count
  // as sales waiting for one: the checkpoint puts them back first, or
  // leaves the journal for the next start to.
  if (engine_.IsOpen() && !engine_.ReadsOnly() &&
      (tablesDroppedRecords() || journalPending_ || commitsSinceCheckpoint_ > 0))
    checkpoint();
  ReleaseHolds();
}

void SaleJournals::ReleaseHolds() {
  releaseTables();
  // The journal closes with its header where its entries are: another
  // register of the data folder goes on from there.
  settleBeside(true);
  journal_.close();
}

bool SaleJournals::releaseTables(bool keepFiles) {
  bool released = true;
  // The first table's failure is the one told (the tables after it may
  // end cleanly).
  uint32_t error = 0;
  if (holding_) {
    holding_ = false;
    for (int t = 0; t < kTableCount; ++t)
      if (FileDBHandle table = engine_.Table(static_cast<TableIndex>(t)))
        if ((keepFiles ? FileDBLetGoLinger(table) : FileDBEndLinger(table)) != 0 && released) {
          released = false;
          error = platform::lastError();
        }
  }
  // A hold that could not end cleanly may have dropped a committed sale's
  // records (a full disk refusing them is cut off the file): the journal,
  // which still holds the sale, puts them back before the next commit, and
  // no checkpoint leaves its entry behind meanwhile.
  if (tablesDroppedRecords()) released = false;
  if (!released) markRepair();
  if (error != 0) platform::setLastError(error);
  return released;
}

bool SaleJournals::tablesDroppedRecords() {
  bool dropped = false;
  for (int t = 0; t < kTableCount; ++t)
    if (FileDBHandle table = engine_.Table(static_cast<TableIndex>(t)))
      if (FileDBRecordsDropped(table) == 1) dropped = true;
  if (dropped) markRepair();
  // A repair another engine of the data folder marked and has not done yet
  // is this one's to do too, before it commits or leaves an entry behind.
  else if (!journalPending_ && !mending_ && repair_.Read() != RepairMark::kNone) journalPending_ = true;
  return dropped;
}

bool SaleJournals::settleTables() {
  if (!holding_) return true;
  bool settled = true;
  for (int t = 0; t < kTableCount; ++t)
    if (FileDBHandle table = engine_.Table(static_cast<TableIndex>(t)))
      if (FileDBSettleLinger(table) != 0) settled = false;
  return settled;
}

void SaleJournals::ReleaseIdleHolds() {
  if ((holding_ || journal_.isOpen()) && engine_.MonotonicNs() - lastCommitNs_ >= kHoldIdleMilliseconds * 1000000ull) {
    // A disk that refuses the tick's writes (full, read-only) is told the
    // clerk once, in the system's words for the first refusal: the
    // library's own boxes, one for each file it could not write, stay
    // quiet meanwhile. (A failure that left no system error is told as a
    // write the disk failed: the tick only writes.)
    bool failed = false;
    uint32_t refused = 0;
    auto failedWith = [&](uint32_t error) {
      if (failed) return;
      failed = true;
      refused = error != 0 ? error : platform::kErrorWriteFault;
    };
    {
      QuietLibrary quiet;
      // The idle checkpoint starts beside the register; only where one
      // beside cannot start (the one before failed, or the journal mends
      // the tables) is it taken whole, here.
      if (CheckpointWhenIdle() != 0) failedWith(platform::lastError());
      // Another register may have the tables now; this one takes them up
      // again at its next sale without opening a file. The let-go waits
      // for the disk in one case, here on the tick's thread: a table whose
      // index a sale changed (a customer or an item the sale added) has its
      // records synced before that index is marked clean, so that a power
      // cut never leaves a clean index over records the disk lacks. Every
      // other table is let go without a sync.
      if (!releaseTables(true)) failedWith(platform::lastError());
    }
    if (failed) engine_.ReportError(kOperation, refused);
    // While a checkpoint runs beside, the journal stays held: a later tick
    // closes it once the header could move on, so that the tick never
    // waits for the checkpoint's syncs.
    if (settleBeside(false) || beside_.failed) journal_.close();
  }
}

int32_t SaleJournals::CheckpointWhenIdle() {
  if (!engine_.Project() || commitsSinceCheckpoint_ < kIdleCheckpointAfter) return 0;
  return CheckpointBeside() != 0 ? -1 : 0;
}


namespace {

// The mark an open sale's lines carry in their last word (the sales screen
// puts it there); 0 when they carry none.
uint32_t saleMark(const CommitRun& run) {
  uint8_t l[line::kSize];
  for (int32_t i = 0; i < run.lineCount && run.readLines(i, 1, l); ++i)
    if (const uint32_t mark = getU32(l, line::kDummy1)) return mark;
  return 0;
}

}  // namespace

void SaleJournals::buildClosing(CommitRun& run) {
  using namespace saletotal;
  uint8_t* closing = run.closing;
  std::memset(closing, 0, line::kSize);
  std::memcpy(closing + line::kPrintName, engine_.Preferences().Manager() + 16, 8);
  std::memcpy(closing + line::kCode, engine_.Preferences().Record(), line::kCodeLen);
  putU16(closing, line::kFlags, static_cast<uint16_t>(line::kClct | (run.refund ? line::kVoid : 0)));
  putU16(closing, line::kKeyCode, closingKey(static_cast<uint16_t>(run.modeCode)));
  putI32(closing, line::kUnit, run.totals[kQuantity]);
  uint16_t date = 0, time = 0;
  GetDate(&date, &time);
  putU32(closing, line::kUnitPrice, (static_cast<uint32_t>(date) << 16) | time);
  const uint16_t receipt = ReceiptAfter(run.lastReceipt);
  putU32(closing, line::kPrice,
         (static_cast<uint32_t>(getU16(engine_.Preferences().Manager(), clerk::kNumber.offset)) << 16) | receipt);
  putI32(closing, line::kUnitNet, getI32(engine_.Preferences().Record(), settings::kReceiptNumberAdd.offset));
  putI32(closing, line::kNetPrice, run.callerValue);
  putU32(closing, line::kDummy0, saleMark(run));
}

int32_t SaleJournals::tailOfALostSale(uint16_t fileLast) {
  uint16_t today = 0;
  if (todaysDailyPath(&today).empty()) return 0;
  FileDBHandle settings = engine_.Table(kSettingsTable);
  const int32_t length = settings ? FileDBRecGetFieldSize(settings) : 0;
  if (length < static_cast<int32_t>(settings::kDayMarkEnd)) return 0;
  std::vector<uint8_t> record(static_cast<size_t>(length));
  if (FileDBRecRead(settings, 0, record.data()) != 0) return -1;
  return DayNumbers(record.data(), record.size(), today).LastGiven(fileLast) != fileLast ? 1 : 0;
}


// The daily file, held for the commit: cut back to whole sales, its record
// count and last receipt number read. 0 or -1.
std::string SaleJournals::todaysDailyPath(uint16_t* day) const {
  const platform::LocalTime now = platform::localTime();
  const uint16_t today = dosDate(now.year, now.month, now.day);
  if (day) *day = today;
  char path[300] = {};
  if (FileProjGetPathName(engine_.Project(), path, 3, ReceiptFileName(today).c_str()) != 0) return {};
  return platform::mapPath(path);
}

int32_t SaleJournals::openDaily(CommitRun& run) {
  run.targetPath = todaysDailyPath(&run.day);
  if (run.targetPath.empty()) {
    engine_.ReportError(kOperation, platform::lastError());
    return -1;
  }
  run.daily = DataFile::open(run.targetPath, platform::kFileRead | platform::kFileWrite, platform::kShareRead,
                             platform::kOpenAlways);
  if (!run.daily.isOpen()) {
    engine_.ReportError(kOperation, platform::lastError());
    return -1;
  }
  const DailyTail tail = TrimToWholeSales(run.daily, [&](int64_t whole, int64_t records, uint16_t) {
    return tailOfOneSale(run.targetPath, whole, records);
  });
  if (tail.refused) {
    // Lines of more than one sale without their closing records are no
    // crash's leftover: the clerk is told, and nothing is cut or added.
    engine_.ShowMessage(refusedTailText(run.targetPath, tail.cutBytes), platform::kMbIconError);
    run.daily.close();
    return -1;
  }
  if (tail.count < 0) {
    engine_.ReportError(kOperation, platform::lastError());
    return -1;
  }
  if (tail.cutBytes > 0)
    NoteInErrorLog(std::string(kOperation) + ": " + std::to_string(tail.cutBytes) +
                   " bytes after the last whole sale cut off " + run.targetPath);
  run.oldCount = tail.count;
  run.lastReceipt = tail.lastReceipt;
  return 0;
}

// Right after the commit point: the sale's records reach the target, the
// daily file in one write, or a piece at a time for a sale of many lines
// (synced with the checkpoint), a kept temporary file record by record. 0,
// or -1 with the target as it was.
int32_t SaleJournals::commitAppend(CommitRun& run) {
  const int64_t at = static_cast<int64_t>(run.oldCount) * line::kSize;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(run.recordCount(), kRecordsAPiece)) * line::kSize);
  bool written = true;
  for (int32_t first = 0; first < run.recordCount() && written; first += kRecordsAPiece) {
    const int32_t count = std::min(kRecordsAPiece, run.recordCount() - first);
    written = run.readRecords(first, count, piece.data());
    if (run.kept) {
      for (int32_t i = 0; i < count && written; ++i)
        written = FileDBRecWrite(run.target, kAppend, piece.data() + static_cast<size_t>(i) * line::kSize) == 0;
    } else if (written) {
      const uint32_t length = static_cast<uint32_t>(count) * line::kSize;
      uint32_t done = 0;
      written = run.daily.writeAt(at + static_cast<int64_t>(first) * line::kSize, piece.data(), length, &done) &&
                done == length;
    }
  }
  if (written) return 0;
  // The write's error is the one to tell, whatever the taking back meets.
  const uint32_t error = platform::lastError();
  if (run.kept) {
    const int32_t count = FileDBRecGetSize(run.target);
    if (count > run.oldCount) FileDBRecDelete(run.target, run.oldCount, count - 1, nullptr);
  } else {
    run.daily.cutAt(at);
  }
  platform::setLastError(error);
  return -1;
}

// The link's steps after the local commit: its commit when the sale is
// committed, else its rollback, and its statements. True when one of them
// failed (each shows its own message).
bool SaleJournals::commitFollowUp(CommitRun& run, bool committed, bool linked, bool* queued) {
  bool failed = false;
  *queued = false;
  if (committed) {
    engine_.Outside().ClearFailure();
    const int32_t outside = engine_.Outside().OdbcCommit();
    // The sale's note keeps it for the link either way: gone or busy, the
    // link waits; refusing, the driver says why.
    bool waits = false;
    if (outside < 0) {
      waits = engine_.Outside().WaitIfCannotPost();
      if (!waits && !(engine_.Outside().OdbcIsOpen() && engine_.Outside().Answers())) {
        engine_.Outside().Lost(engine_.Outside().Failure());
        waits = true;
      }
    }
    if (outside < 0 && !waits) {
      failed = true;
      if (engine_.Outside().IsQuiet() && !engine_.Outside().Failure().empty())
        engine_.ShowMessage(engine_.Outside().Failure(), platform::kMbIconWarning);
    }
    // Posted outside: the sale's entry says so (should that not reach the
    // disk, the outside database's row of the sale does). Else the sale
    // waits, and goes out again at the next commit or start.
    if (linked && outside > 0) {
      PostedOutside(journalGeneration_, DataRelative(run.targetPath), run.closing);
    } else if (linked) {
      std::vector<uint8_t> lines(static_cast<size_t>(run.lineCount) * line::kSize);
      if (run.readLines(0, run.lineCount, lines.data()))
        engine_.OutsideSales().Wait(lines.data(), run.lineCount, run.closing, run.oldCount + run.lineCount,
                                    DataRelative(run.targetPath), journalGeneration_);
      *queued = true;
    }
  } else {
    engine_.Outside().OdbcRollback();
  }
  if (engine_.Outside().OdbcDropStatements(&run.context) < 0 && committed) failed = true;
  return failed;
}

std::string SaleJournals::heldFilesText() const {
  // What held the file this sale last met held: another register (the same
  // program, or one the system does not show: of another machine sharing
  // the folder), or other programs, named. The receipt tool is no
  // register.
  const std::string held = platform::refusedForSharing();
  std::string programs;
  for (const platform::FileHolder& holder : held.empty() ? std::vector<platform::FileHolder>{}
                                                         : platform::fileHolders(held)) {
    if (holder.sameProgram) return SaleRefusedInUseText();
    programs += (programs.empty() ? "" : "、") + holder.program + " (プロセス " +
                std::to_string(holder.processId) + ")";
  }
  return programs.empty() ? SaleRefusedInUseText() : SaleRefusedHeldByText(DataRelative(held), programs);
}

CommitOutcome SaleJournals::PrfUpdate(uint32_t modeCode, MemoryBlockHandle block, void* closingOut,
                                      FileDBHandle* temporary, int32_t callerValue) {
  // One fault, one box: while the sale goes in, the library's own boxes
  // (one for each file operation a failing disk refuses, and in its words
  // for the file rather than the disk) stay quiet, and the engine's error
  // box keeps the first failure. A sale committed before the failure is
  // told recorded first, so that the clerk never rings it again.
  // An index the commit met with no tree in its file and built again on
  // its way is told after everything else of the sale.
  struct IndexesToldAtTheEnd {
    EngineCore& engine;
    ~IndexesToldAtTheEnd() { engine.TellIndexesBuiltAgain(); }
  } indexesTold{engine_};
  CommitOutcome outcome;
  ErrorsGathered gathered;
  {
    QuietLibrary quiet;
    outcome = commitSale(modeCode, block, closingOut, temporary, callerValue);
  }
  // A table cut while the register runs refuses the sale as a file the
  // library found wrong, or with no system error at all: the file and what
  // it lost are the cause, not the disk's check.
  const bool libraryFault = !gathered.Any() || (gathered.Code() & 0x20000000u) != 0;
  const std::string lost =
      libraryFault && (gathered.Any() || outcome.kind == CommitOutcome::Kind::kRefused) ? LostWhileRunningText(engine_)
                                                                                          : std::string();
  if (!gathered.Any() && lost.empty()) return outcome;
  std::string text = lost.empty() ? engine_.ErrorText(gathered.Operation(), gathered.Code()) : lost;
  // Something that is no file of the register's own in a file's place (a
  // link, a pipe, a folder) is named by its path in the folder: the
  // system's words alone would not say which file to look at.
  // (Named once a run: a look-up's box before it may have named it.)
  if (lost.empty() && noPlainFile(gathered.Code()) && !platform::refusedInPlace().empty() &&
      platform::firstTellingInPlace(platform::refusedInPlace(), gathered.Code())) {
    const std::string cause = engine_.ErrorText(nullptr, gathered.Code());
    text = cause + "\n" + DataRelative(platform::refusedInPlace()) + text.substr(cause.size());
  }
  if (outcome.kind == CommitOutcome::Kind::kStoppedAtDiskError) {
    // The disk's words for what it did come after what that means here.
    engine_.ShowMessage(std::string(kStoppedText) + "\n" + text, platform::kMbIconError);
    outcome.told = true;
    return outcome;
  }
  // A sale refused because another register (or a tool) kept its files
  // past the wait is told so first: the folder is busy, not the disk or a
  // file wrong, and the same sale goes in when rung again.
  if (outcome.kind == CommitOutcome::Kind::kRefused && lost.empty() && HeldElsewhere(gathered.Code()))
    text = heldFilesText() + "\n" + text;
  // Whatever refused it, the clerk knows the sale is not in and rings it
  // again.
  if (outcome.kind == CommitOutcome::Kind::kRefused && text.find(kSaleNotRecordedText) == std::string::npos) {
    const size_t function = text.find(kFunctionLine);
    text.insert(function == std::string::npos ? text.size() : function, std::string("\n") + kSaleNotRecordedText);
  }
  if (outcome.Committed()) {
    const char* recorded = modeCode == kModeSettlement  ? "精算は記録されています"
                           : modeCode == kModeXReading ? "点検は記録されています"
                                                       : "売上は記録されています";
    text = std::string(recorded) + "\n" + text;
  }
  engine_.ShowMessage(text, outcome.Committed() ? platform::kMbIconWarning : platform::kMbIconInformation);
  outcome.told = true;
  return outcome;
}

CommitOutcome SaleJournals::commitSale(uint32_t modeCode, MemoryBlockHandle block, void* closingOut,
                                       FileDBHandle* temporary, int32_t callerValue) {
  using namespace saletotal;
  using Kind = CommitOutcome::Kind;
  // Refused, nothing of the sale written: why, as the posting found it.
  auto refused = [&]() {
    return CommitOutcome{Kind::kRefused, engine_.Posting().OutOfRange() ? CommitOutcome::Refusal::kOutOfRange
                                                                         : CommitOutcome::Refusal::kFailed};
  };
  const CommitOutcome stopped{Kind::kStoppedAtDiskError, CommitOutcome::Refusal::kNone};
  if (!engine_.Project() || !block) {
    engine_.ReportError(kOperation, ZEMTA_ERR_BAD_POINTER);
    return refused();
  }
  // A journal entry the disk left in doubt is taken back again first: once
  // that reaches the disk (the disk takes writes again), the entry surely
  // commits nothing, as if it had been taken back at once, and the register
  // goes on without a restart.
  if (stopped_ && journalWithdraw() == 0) {
    stopped_ = false;
    NoteInErrorLog("PrfUpdate: the sale's journal entry left in doubt is taken back; sales are registered again");
  }
  if (stopped_) {
    engine_.ReportError(kOperation, platform::lastError());
    return stopped;
  }
  engine_.Posting().ClearOutOfRange();
  CommitRun run;
  run.modeCode = modeCode;
  run.callerValue = callerValue;
  // The sale's lines stay in the block: the commit reads them a piece at a
  // time, and leaves the block's position at its end, where the callers
  // have always found it after a commit.
  struct PositionAtEnd {
    MemoryBlockHandle block;
    ~PositionAtEnd() { SeekMemory(block, 0, MEMORY_SEEK_END); }
  } positionAtEnd{block};
  if (!countSaleLines(run, block)) {
    engine_.ReportError(kOperation, ZEMTA_ERR_MEMORY_RANGE);
    return refused();
  }

  if (!takeUpFiles(run, temporary)) return refused();
  auto closeAll = [&]() { return CloseAfterUpdate(run.target); };

  run.start();

  // The link's failures are held back while the sale goes in: an outside
  // database that went away or stays busy, or whose table of posted sales
  // cannot be used, is told once and the sale kept for it; one that refuses
  // the sale refuses it with the driver's message.
  OutsidePosting::Quiet quiet(engine_.Outside());
  OutsidePosting::TellsHeld tells(engine_.Outside());
  // 3. Sales committed here whose outside posting was lost go out first.
  repostWaitingSales();
  // The sale's number: after the last one given today, as the day's
  // numbers say, once the numbers the outside database holds were weighed
  // (the link back since the start): a daily file that lost its last sales
  // gives no number again that was given, or passed over.
  if (!run.kept) run.lastReceipt = dayNumbers(run.day).LastGiven(run.lastReceipt);
  // 4. The posting worked out into the staging (and sent in the link's
  // transaction).
  bool linked = false;
  // (A record or index it cannot read refuses the sale, told by the read
  // that failed, a counter out of range by the sales screen, a refusal of
  // the link by the link.)
  int32_t result = stagePosting(run, &linked);
  if (result == kLinkNotBegun) {
    closeAll();
    if (!engine_.Outside().Failure().empty()) engine_.ShowMessage(engine_.Outside().Failure(), platform::kMbIconWarning);
    return refused();
  }
  // 5 to 7. The commit point, then the daily file and the tables.
  if (result == 0) result = commitLocally(run, linked);
  const bool committed = result == 0;
  tells.committed = committed;
  bool followUpFailed = false;
  if (committed && closingOut) std::memcpy(closingOut, run.closing, line::kSize);
  // The settings buffer forgets what the staged posting did to it.
  if (!committed) FileDBRecRead(engine_.Table(kSettingsTable), 0, engine_.Preferences().Record());
  engine_.Posting().DropStaged();
  run.daily.close();

  // 8. The link's commit, or the sale listed to wait for it.
  bool queued = false;
  if (commitFollowUp(run, committed, linked, &queued)) followUpFailed = true;
  if (closeAll() != 0) {
    if (!committed) return stopped_ ? stopped : refused();
    engine_.ReportError(kOperation, 0xFFFFFFFFu);
    followUpFailed = true;
  }
  if (!committed) return stopped_ ? stopped : refused();
  if (journalPending_) {
    if (mendFromJournal() != 0) {
      engine_.ReportError(kOperation, platform::lastError());
      followUpFailed = true;
    } else {
      // The sale is whole in every file: nothing of it to tell.
      ErrorsGathered::Mended();
    }
  }

  return finishCommitted(run, block, temporary, followUpFailed, queued);
}

CommitOutcome SaleJournals::finishCommitted(CommitRun& run, MemoryBlockHandle block, FileDBHandle* temporary,
                                            bool followUpFailed, bool queued) {
  using namespace saletotal;
  using Kind = CommitOutcome::Kind;
  // 9. The receipt CSV of the settings; a committed sale only.
  if (engine_.ReceiptCsv().ExportReceiptCsv(run.modeCode, block, run.totals[kQuantity], run.lastReceipt, run.callerValue, nullptr) != 0) {
    engine_.ReportError(kOperation, 0xFFFFFFFFu);
    followUpFailed = true;
  }
  // 10. The checkpoint goes on beside the register; the commit only starts
  // it (or, should one beside have failed, takes it whole).
  if ((commitsSinceCheckpoint_ >= kCheckpointInterval || regionFilling() || beside_.failed) &&
      CheckpointBeside() != 0) {
    engine_.ReportError(kOperation, 0xFFFFFFFFu);
    followUpFailed = true;
  }

  // 11. The sale's temporary file removed.
  if (!run.kept && temporary && *temporary && !removeCommittedTemporary(temporary)) {
    engine_.ReportError(kOperation, platform::lastError());
    return {Kind::kTemporaryStayed};
  }
  if (followUpFailed) return {Kind::kFollowUpFailed};
  return {queued ? Kind::kWaitsForLink : Kind::kCommitted};
}

bool SaleJournals::takeUpFiles(CommitRun& run, FileDBHandle* temporary) {
  // One attempt: 0; -1 refused (after the message); kHeld: a file another
  // process holds stopped it, untold, the last error set, and everything
  // this engine held let go.
  constexpr int32_t kHeld = -3;
  HeldFilesWait wait(engine_.DataFolder());
  auto takeUp = [&]() -> int32_t {
    HeldFilesUntold untold;
    bool tablesHeld = false;
    auto failed = [&]() {
      const uint32_t error = platform::lastError();
      if (tablesHeld) CloseAfterUpdate(run.target);
      run.daily.close();
      if (!HeldElsewhere(error)) {
        platform::setLastError(error);
        return -1;
      }
      // Whoever holds what this commit waits for may be waiting for what it
      // holds: it holds nothing meanwhile.
      releaseTables(true);
      if (settleBeside(false) || beside_.failed) journal_.close();
      platform::setLastError(error);
      return kHeld;
    };
    // Another register's or program's waiter goes first: this commit lets
    // go of what it holds and waits as for a file held.
    if (wait.yields()) {
      platform::setLastError(platform::kErrorSharingViolation);
      return failed();
    }
    // 1. A sale committed earlier whose records or images did not all reach
    // their files (or left them again when a hold's end met a full disk, or
    // waited in the hold of a register killed since) is finished first: the
    // new sale is numbered and posted after it, and appends after its records.
    tablesDroppedRecords();
    if (recordsLeftOut() < 0 || (journalPending_ && mendFromJournal() != 0)) {
      engine_.ReportError(kOperation, platform::lastError());
      return failed();
    }
    // 2. Today's daily file held and cut back to whole sales, the tables held,
    // the settings read again; then the journal, which the commit point writes.
    if (chooseTarget(run, temporary) != 0) return failed();
    if (OpenForUpdate(run.target) != 0) {
      // An index met with no tree in its file (another register's build of
      // it killed, the file cut) the library builds again from its table
      // on the way; one another register is building holds its mark, and
      // is waited for as a file held. Anything else is told as it is.
      engine_.ReportError(kOperation, platform::lastError());
      return failed();
    }
    tablesHeld = true;
    const int32_t settingsRead = FileDBRecRead(engine_.Table(kSettingsTable), 0, engine_.Preferences().Record());
    // No settings record at all: the table lost it (cut while the register
    // ran), which is damage, not whatever an earlier call left behind.
    if (settingsRead > 0) platform::setLastError(ZEMTA_ERR_FILE_FORMAT);
    if (settingsRead != 0 || (run.kept && !readKeptReceipt(run)) || !heldJournal()) {
      engine_.ReportError(kOperation, platform::lastError());
      return failed();
    }
    return 0;
  };
  // 1 and 2, the files taken up. A file another process holds (a tool
  // reading the day, another register's commit or start) is waited for:
  // the attempt lets go of what it took and is made again, and the sale is
  // refused only once the wait is over.
  for (;;) {
    const int32_t taken = takeUp();
    if (taken == 0) {
      wait.over();
      return true;
    }
    if (taken == kHeld && wait.again()) continue;
    if (taken == kHeld) engine_.ReportError(kOperation, platform::lastError());
    return false;
  }
}

void SaleJournals::repostWaitingSales() {
  if (!engine_.Outside().OdbcIsOpen()) return;
  // A slice of them: a backlog never holds the sale for long, and the
  // rest goes out at the idle ticks after it.
  engine_.OutsideSales().RepostOutside(engine_.MonotonicNs() + OutsideQueue::kRepostSliceMs * 1000000, true);
  if (!engine_.Outside().WaitIfCannotPost() && engine_.Outside().Failed() && !engine_.Outside().Failure().empty())
    engine_.ShowMessage(engine_.Outside().Failure(), platform::kMbIconWarning);
  engine_.Outside().ClearFailure();
}

int32_t SaleJournals::stagePosting(CommitRun& run, bool* linked) {
  using namespace saletotal;
  auto linkGone = [&]() { return engine_.Outside().WaitIfCannotPost(); };
  const uint64_t executedBefore = engine_.Outside().StatementsRun();
  if (engine_.Outside().OdbcBeginTrans() < 0 && !linkGone()) return kLinkNotBegun;
  int32_t result = engine_.Posting().StagedPost(run);
  // The settlement row belongs to the outside transaction: it goes in
  // before the local commit, so that either both hold the settlement or
  // neither does.
  if (result == 0 && run.totals[kSettlement] && run.context.settlementInsert &&
      engine_.Outside().OdbcInsertSettlement(&run.context) < 0)
    result = -1;
  // A sale that sent the link anything leaves its row among the posted
  // sales in the same transaction: a later posting of it again (after a
  // crash, or a link commit whose answer was lost) finds it there. The
  // closing record is made once, for that row and for the files alike.
  bool closingBuilt = false;
  // Another sale under the sale's number outside (a sale lost here before,
  // another writer under this register's text), found as the sale's row
  // goes in or refused by a key of the table: the sale is committed here
  // all the same and waits, never posted over the other; its posting again
  // tells it (RepostOutside).
  bool heldByAnother = false;
  if (result == 0 && engine_.Outside().InTransaction() && engine_.Outside().StatementsRun() != executedBefore) {
    buildClosing(run);
    closingBuilt = true;
    std::vector<PostedSale> others;
    const OutsideQueue::Held held = engine_.OutsideSales().HeldUnder(run.closing, run.targetPath, &others);
    const int32_t marked = held == OutsideQueue::Held::kFree ? engine_.Outside().OdbcMarkPosted(run.closing) : 0;
    if (held == OutsideQueue::Held::kFailed || marked < 0)
      result = -1;
    else if (held != OutsideQueue::Held::kFree || marked == 2)
      heldByAnother = true;
  }
  if (heldByAnother) {
    engine_.Outside().OdbcRollback();
    engine_.Outside().OdbcDropStatements(&run.context);
    NoteInErrorLog(std::string(kOperation) + ": receipt " + std::to_string(getU16(run.closing, line::kPrice)) +
                   " is held in the outside database by another sale; the sale is committed here and waits");
  }
  if (result != 0 && engine_.Outside().Failed()) {
    engine_.Outside().OdbcRollback();
    engine_.Outside().OdbcDropStatements(&run.context);
    if (linkGone()) {
      // The sale goes in here alone, and waits for the link.
      closingBuilt = false;
      engine_.Posting().DropStaged();
      FileDBRecRead(engine_.Table(kSettingsTable), 0, engine_.Preferences().Record());
      std::memset(run.totals, 0, sizeof run.totals);
      run.context = OdbcPostContext();
      run.start();
      result = engine_.Posting().StagedPost(run);
    } else if (!engine_.Outside().Failure().empty()) {
      engine_.ShowMessage(engine_.Outside().Failure(), platform::kMbIconWarning);
    }
  }
  // With the link's transaction open the sale's journal entry says that it
  // waits for its outside commit: should the link's commit fail or the
  // register die before it, the sale is posted again later. While the link
  // waits, the entry (and after a checkpoint the notes file) keeps the sale
  // until it is back. A commit that sent the link nothing (an X reading, a
  // sale of nothing the link takes) has nothing to post again.
  const bool sentOutside = engine_.Outside().InTransaction() && engine_.Outside().StatementsRun() != executedBefore;
  *linked = sentOutside || heldByAnother || engine_.Outside().OdbcWaiting();
  if (result == 0 && !closingBuilt) buildClosing(run);
  if (result == 0 && stageDayMark(run) != 0) result = -1;
  return result;
}

DayNumbers SaleJournals::dayNumbers(uint16_t day) const {
  FileDBHandle settings = engine_.Table(kSettingsTable);
  const int32_t length = settings ? FileDBRecGetFieldSize(settings) : 0;
  return DayNumbers(engine_.Preferences().Record(), length > 0 ? static_cast<size_t>(length) : 0, day);
}

// The day's mark takes the sale's closing record, in the same journal entry
// as the sale: the tables then know how far the day's numbers went, whatever
// becomes of the daily file. An X reading changes no table, the mark neither:
// its number is the file's alone. 0, or -1 when it could not be staged.
int32_t SaleJournals::stageDayMark(const CommitRun& run) {
  const int32_t length = FileDBRecGetFieldSize(engine_.Table(kSettingsTable));
  if (run.kept || run.modeCode == kModeXReading || length < settings::kDayMarkEnd) return 0;
  DayNumbers numbers = dayNumbers(run.day);
  numbers.Given(getU16(run.closing, line::kPrice));
  numbers.Put(engine_.Preferences().Record(), static_cast<size_t>(length));
  return engine_.Posting().StageChange(kSettingsTable, 0, engine_.Preferences().Record());
}

int32_t SaleJournals::commitLocally(CommitRun& run, bool linked) {
  if (journalWrite(run, linked) != 0) {
    engine_.ReportError(kOperation, platform::lastError());
    return -1;
  }
  // The target refuses the sale (a full disk): taken back, the sale leaves
  // nothing behind; should that fail, it stays committed and the journal
  // mends the target later.
  if (commitAppend(run) != 0) {
    const uint32_t error = platform::lastError();
    if (journalWithdraw() == 0) {
      engine_.ReportError(kOperation, error);
      return -1;
    }
    ErrorsGathered::NoteCause(error);
    markRepair();
  }
  // The tables follow the committed sale; should a write fail, the journal
  // mends them once the sale is in (a full disk: before the next commit, or
  // at the next start), and the clerk is told only when that fails too: an
  // index another register left half changed when it was killed is built
  // anew from the records there, and the sale is whole.
  if (engine_.Posting().ApplyStaged() != 0) {
    ErrorsGathered::NoteCause(platform::lastError());
    markRepair();
  }
  engine_.Posting().NoteStaged();
  ++commitsSinceCheckpoint_;
  return 0;
}

int32_t SaleJournals::chooseTarget(CommitRun& run, const FileDBHandle* temporary) {
  run.kept = engine_.Preferences().KeepInTemporary() && temporary && *temporary;
  if (!run.kept && temporary && *temporary) {
    char path[300] = {};
    FileDBGetPathName(*temporary, path);
    run.temporaryPath = platform::mapPath(path);
  }
  if (!run.kept) return openDaily(run);
  run.target = *temporary;
  char path[300] = {};
  FileDBGetPathName(run.target, path);
  run.targetPath = platform::mapPath(path);
  return 0;
}

bool SaleJournals::countSaleLines(CommitRun& run, MemoryBlockHandle block) {
  const int32_t size = SeekMemory(block, 0, MEMORY_SEEK_END);
  run.block = block;
  run.lineCount = size > 0 ? size / static_cast<int32_t>(line::kSize) : 0;
  uint8_t last[line::kSize];
  if (run.lineCount > 0 && !run.readLines(run.lineCount - 1, 1, last)) return false;
  if (run.lineCount > 0 && keyType(getU16(last, line::kKeyCode)) == kKeyClosing) --run.lineCount;
  return true;
}

bool SaleJournals::readKeptReceipt(CommitRun& run) {
  run.oldCount = FileDBRecGetSize(run.target);
  if (run.oldCount < 0) return false;
  uint8_t last[line::kSize];
  for (int32_t n = run.oldCount - 1; n >= 0; --n) {
    if (FileDBRecRead(run.target, n, last) != 0) return false;
    if (keyType(getU16(last, line::kKeyCode)) == kKeyClosing) {
      run.lastReceipt = getU16(last, line::kPrice);
      break;
    }
  }
  return true;
}


bool SaleJournals::removeCommittedTemporary(FileDBHandle* temporary) {
  // The sale is in the daily file: its temporary file must go, or the next
  // start would offer to resume a sale already committed (the scan asks the
  // daily file first, should the removal not reach the disk).
  char path[300] = {};
  FileDBGetPathName(*temporary, path);
  FileDBDelete(*temporary);
  *temporary = 0;
  // Its removal reaches the disk with the checkpoint's sync of the data
  // folder's folders (at once when it lies elsewhere). Freeing its blocks
  // is no part of the key that completed the sale.
  const std::string native = platform::mapPath(path);
  return deleteDataFileFreeingLater(native) && (DataRelative(native) != native || syncFolderOf(native));
}

}  // namespace varnex::reg
