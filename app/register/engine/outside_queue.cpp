// OutsideQueue (outside_queue.h): sales committed here whose posting to the
// outside database (the ODBC link) was lost, and their posting again.
//
// A commit with the link open posts outside inside one transaction of the
// link and commits that transaction only after the local commit point
// (commit.cpp). Between the two the sale is committed here and not yet
// outside: the link's commit can fail (the connection broke, the database
// refused it) or the register can die, and the outside database never sees
// the sale. So the sale's journal entry, the commit point itself, says that
// the sale waits for its posting outside (commit_journal.cpp), and once the
// link's commit succeeded the entry is marked posted in place, unsynced. A
// sale whose link commit did not succeed waits in this engine's list; a
// start finds the waiting sales of the journal's current generation (and of
// the notes file, below) and lists them too. A waiting sale is posted again
// (RepostOutside) before the next commit with the link open and when the
// engine opens with the link connected: the sale's lines go through the
// same posting as in the commit, with the local changes of that posting
// staged and dropped, inside a transaction of their own. Every sale listed
// committed, so one whose closing record its target file no longer holds
// (the file damaged or lost since) goes out as it was committed, and the
// shop is told; only a note of an earlier release, which noted a sale
// before its commit, is dropped then, its sale never committed. A target
// file the disk would not read says nothing: the sale waits for the next
// try.
//
// Each sale reaches the outside database once: the link's transaction that
// posts a sale also leaves its row among the posted sales (odbc_posted.cpp),
// and a sale is posted again only when the outside database lacks that row,
// looked up inside that transaction by the sale's number and check sum
// (HeldUnder). A register that died after the link's commit and before the
// entry was marked finds the sale there and only settles it; of two
// registers of the data folder posting the same sale again at once, the
// second's row is refused by the table's key, its transaction rolled back,
// and the sale found there. A row of another sale under its number (a sale
// lost here before, another writer under this register's store text, found
// there or by a key's refusal) is a clash: the sale waits, told once with
// both sales, never posted over it. Rows of the day's file's own sales
// under the number (its first turn, before the numbers ran past 9999) are
// no other sale.
//
// The journal's entries last until the next checkpoint. Sales still waiting
// then (the link stays away) are written to "Outside.jnl" beside the daily
// receipt files, as notes, and synced before the checkpoint ends their
// entries' generation; so are the sales a start found marked posted in
// the journal and could not yet look up outside (the link away from that
// start on), as notes of their own kind: looked up at the first start or
// try with the link up, and posted again when missing. A shop's notes file
// of an earlier release, which noted every linked sale there, is read the
// same way when the engine opens. Notes posted (or found outside) are
// marked posted (synced), and the file is emptied once none waits.
//
// The registers of one data folder share the notes file: each reads,
// appends to or settles it while it holds the file alone (an open that
// finds it held waits a moment). Another register may have appended notes,
// or emptied the file and begun it again, since this one read it: so the
// settling reads the file again, marks posted every waiting note of a sale
// posted (by its closing record, not where the note stood when it was
// read), and empties the file only when no note of it waits any more.
//
// The journal and the notes hold a sale only until it is posted and the
// next checkpoint passes; the outside database can lose it after that (its
// file put back from an older copy, its -wal removed, its rows deleted).
// So each start, and each return of the link, looks through today's daily
// receipt file (LookInDayFile): each sale of this register there (its
// store and machine text) whose receipt number the outside database does
// not hold, and that no list here sends already, is posted again from the
// file's own records, in slices like the waiting sales, each once (its row
// among the posted sales), and the shop is told once, when the last of
// them has gone, how many and which. A sale of the file is committed: its
// records go into the file only after its journal entry. A sale some of
// whose records the disk lost is not sent short; Error.log names it.
//
// A sale posted again carries the time it was rung (the date and time of
// its closing record) in its sales lines and settlement row, not the time
// the link came back.
//
// The notes file's format is at the top of outside_notes.cpp, the record of
// sales posted again in outside_reposted.cpp, the look through today's
// receipt file in outside_day_file.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "app/register/engine/commit_run.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/journal_damage.h"
#include "app/register/engine/outside_files.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/receipt_numbers.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/engine/sale_posting.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "zemta/date.h"
#include "zemta/filedb.h"

namespace varnex::reg {
namespace outside_files {

bool isClosing(const uint8_t* record) { return keyType(getU16(record, line::kKeyCode)) == kKeyClosing; }

int64_t closingTime(const uint8_t* closing) {
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  platform::LocalTime t;
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 0x0F;
  t.day = date & 0x1F;
  t.hour = time >> 11;
  t.minute = (time >> 5) & 0x3F;
  t.second = (time & 0x1F) * 2;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) return 0;
  const int64_t seconds = platform::unixSecondsOf(t);
  return seconds < 0 ? 0 : seconds;
}

namespace {

// Whether a closing record's date and time words hold a day of the
// calendar and a time of day.
bool realDate(const uint8_t* closing) {
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const int32_t year = 1980 + static_cast<int32_t>(stamp >> 25), month = static_cast<int32_t>((stamp >> 21) & 0x0Fu),
                day = static_cast<int32_t>((stamp >> 16) & 0x1Fu);
  if (month < 1 || month > 12 || day < 1 || day > LastDayOfMonth(year, month)) return false;
  return closingTime(closing) != 0;
}

}  // namespace

std::string saleOf(const uint8_t* closing) {
  if (keyType(getU16(closing, line::kKeyCode)) != kKeyClosing) return {};
  if ((getU32(closing, line::kPrice) & 0xFFFF) >= 10000 || !realDate(closing)) return {};
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  char text[80];
  std::snprintf(text, sizeof text, "レシート番号 %04u (%04u/%02u/%02u %02u:%02u)",
                static_cast<unsigned>(getU32(closing, line::kPrice) & 0xFFFF), 1980u + (date >> 9),
                (date >> 5) & 0x0Fu, date & 0x1Fu, static_cast<unsigned>(time >> 11), (time >> 5) & 0x3Fu);
  return text;
}

}  // namespace outside_files

using namespace outside_files;

std::vector<const uint8_t*> OutsideQueue::waitingClosings() const {
  std::vector<const uint8_t*> closings;
  for (const Waiting& w : waiting_) closings.push_back(w.closing);
  return closings;
}

namespace {

// Lists a sale once (by its closing record) in a list of the queue's.
template <typename Entry>
Entry* listOnce(std::vector<Entry>& list, const uint8_t* lines, int32_t lineCount, const uint8_t* closing,
                int32_t closingNumber, const std::string& target) {
  for (const Entry& e : list)
    if (std::memcmp(e.closing, closing, line::kSize) == 0) return nullptr;  // listed already
  Entry& e = list.emplace_back();
  e.closingNumber = closingNumber;
  std::memcpy(e.closing, closing, line::kSize);
  e.target = target;
  e.lines.assign(lines, lines + static_cast<size_t>(lineCount) * line::kSize);
  return &e;
}

}  // namespace

void OutsideQueue::Wait(const uint8_t* lines, int32_t lineCount, const uint8_t* closing, int32_t closingNumber,
                        const std::string& target, uint32_t entryGeneration) {
  if (Waiting* w = listOnce(waiting_, lines, lineCount, closing, closingNumber, target))
    w->entryGeneration = entryGeneration;
}

void OutsideQueue::CheckPosted(const uint8_t* lines, int32_t lineCount, const uint8_t* closing,
                               int32_t closingNumber, const std::string& target) {
  if (Waiting* w = listOnce(toCheck_, lines, lineCount, closing, closingNumber, target)) w->postedBefore = true;
}

bool OutsideQueue::checkPostedSales() {
  while (!toCheck_.empty()) {
    // Asked by a copy: the list may grow while the link waits for the answer.
    uint8_t closing[line::kSize];
    std::memcpy(closing, toCheck_.front().closing, line::kSize);
    const int32_t held = engine_.Outside().OdbcWasPosted(closing);
    if (held < 0) return false;
    Waiting& w = toCheck_.front();
    const bool listed = std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& o) {
      return std::memcmp(o.closing, w.closing, line::kSize) == 0;
    });
    if (held == 0 && !listed) {
      engine_.Journals().NoteInErrorLog("OutsideQueue: " + saleOf(w.closing) +
                                        ", marked posted in the commit journal, is missing in the outside "
                                        "database: posted again");
      // Its note, when the check was carried into the notes file, now
      // waits for the posting, and is settled with it.
      waiting_.push_back(std::move(w));
    } else if (held > 0 && w.noteAt >= 0) {
      // Found outside: its note is settled as a sale posted. Should the
      // notes file not take that, it stays listed, and the next try finds
      // the sale outside again and settles it then.
      waiting_.push_back(std::move(w));
      toCheck_.erase(toCheck_.begin());
      if (!settle({waiting_.size() - 1})) return false;
      continue;
    }
    toCheck_.erase(toCheck_.begin());
  }
  return true;
}

int32_t OutsideQueue::numberTakenThere(const std::string& target, const uint8_t* closing) {
  if (!dataFileExists(target)) return 0;
  DataFile file = DataFile::open(target, platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  const int64_t size = file.isOpen() ? file.size() : -1;
  if (size < 0) return -1;
  const uint16_t receipt = getU16(closing, line::kPrice);
  int32_t taken = 0;
  std::vector<uint8_t> piece(static_cast<size_t>(line::kSize) * 4096);
  for (int64_t at = 0; at + line::kSize <= size; at += static_cast<int64_t>(piece.size())) {
    const uint32_t length = static_cast<uint32_t>(
        std::min<int64_t>(static_cast<int64_t>(piece.size()), (size - at) / line::kSize * line::kSize));
    uint32_t done = 0;
    if (!file.readAt(at, piece.data(), length, &done) || done != length) return -1;
    for (uint32_t r = 0; r < length; r += line::kSize) {
      const uint8_t* record = piece.data() + r;
      if (!isClosing(record) || getU16(record, line::kPrice) != receipt) continue;
      // The sale itself, standing elsewhere in the file or with some of its
      // bytes damaged since: committed here. Another sale differs in what
      // makes a sale: its time, its clerk, its quantity or its mark.
      if (getU32(record, line::kUnitPrice) == getU32(closing, line::kUnitPrice) &&
          getU32(record, line::kPrice) == getU32(closing, line::kPrice) &&
          getU32(record, line::kUnit) == getU32(closing, line::kUnit) &&
          getU32(record, line::kDummy0) == getU32(closing, line::kDummy0))
        return 0;
      taken = 1;
    }
  }
  return taken;
}

OutsideQueue::Held OutsideQueue::HeldUnder(const uint8_t* closing, const std::string& target,
                                           std::vector<PostedSale>* others) {
  others->clear();
  std::vector<PostedSale> rows;
  if (engine_.Outside().OdbcPostedUnder(closing, &rows) < 0) return Held::kFailed;
  const int32_t receipt = static_cast<int32_t>(getU32(closing, line::kPrice) & 0xFFFF);
  const int32_t checkSum = PostedCheckSum(closing);
  bool itself = false;
  for (const PostedSale& row : rows) {
    if (row.receipt == receipt && row.closing == checkSum)
      itself = true;
    else
      others->push_back(row);
  }
  if (others->empty()) return itself ? Held::kThisSale : Held::kFree;
  // Rows of the sale's own day's file are this register's sales of the
  // number's earlier turn; a day's file the disk would not read says
  // nothing, and the row is taken for another sale's (the sale waits).
  const DayFileContents day = target.empty() ? DayFileContents() : ReadDayFile(target);
  const bool another = std::any_of(others->begin(), others->end(), [&](const PostedSale& row) {
    return !day.read || !day.HoldsSale(row.receipt, row.closing);
  });
  return another ? Held::kAnother : itself ? Held::kThisSale : Held::kFree;
}

OutsideQueue::Posted OutsideQueue::postOne(const Waiting& waiting, bool onlyWhatIsSent,
                                           std::vector<PostedSale>* others) {
  CommitRun run;
  run.modeCode = keyNumber(getU16(waiting.closing, line::kKeyCode));
  run.givenLines = waiting.lines;
  run.lineCount = static_cast<int32_t>(waiting.lines.size() / line::kSize);
  run.start();
  if (engine_.Outside().OdbcBeginTrans() < 0) return Posted::kLinkFailed;
  // The outside database may hold the sale already: the register died, or
  // the link went, after the link's commit and before the entry knew, or
  // another register of the data folder posted it. Or it holds another
  // sale under its number: a sale lost here before the link came back, or
  // another writer under this register's text, took it first; the sale
  // waits, told, and is never posted over it. Asked inside the posting's
  // transaction, of the outside database as it is now, not as the start
  // found it.
  const std::string target = engine_.Journals().DataNative(waiting.target);
  const Held held = HeldUnder(waiting.closing, target, others);
  if (held != Held::kFree) {
    engine_.Outside().OdbcRollback();
    return held == Held::kFailed ? Posted::kLinkFailed : held == Held::kThisSale ? Posted::kThere : Posted::kClash;
  }
  // The posting of the commit once more, for what it sends outside: its
  // local changes are staged and dropped, the counters here hold the sale.
  // Its lines go out once that is over and put away (the settings buffer
  // the posting worked on read again): a wait on the link then leaves
  // nothing of the register's own half done.
  const uint64_t sentBefore = engine_.Outside().StatementsRun();
  engine_.Outside().SetSaleTime(closingTime(waiting.closing));
  engine_.Outside().HoldLines(true);
  bool posted = engine_.Posting().StagedPost(run) == 0;
  engine_.Outside().HoldLines(false);
  engine_.Posting().DropStaged();
  if (engine_.Table(kSettingsTable) && engine_.Preferences().Record())
    FileDBRecRead(engine_.Table(kSettingsTable), 0, engine_.Preferences().Record());
  if (engine_.Outside().SendHeldLines() < 0) posted = false;
  if (posted && run.totals[saletotal::kSettlement] && run.context.settlementInsert &&
      engine_.Outside().OdbcInsertSettlement(&run.context) < 0)
    posted = false;
  if (posted && onlyWhatIsSent && engine_.Outside().StatementsRun() == sentBefore) {
    engine_.Outside().SetSaleTime(0);
    engine_.Outside().OdbcRollback();
    engine_.Outside().OdbcDropStatements(&run.context);
    return Posted::kNothingSent;
  }
  const int32_t marked = posted ? engine_.Outside().OdbcMarkPosted(waiting.closing) : -1;
  engine_.Outside().SetSaleTime(0);
  if (marked == 2) {
    // The table's key refused the sale's row: what this one sent goes. The
    // row that holds the key is the sale's own (another register posted it
    // meanwhile), or another sale's under its number (a key of the shop's
    // on fewer columns): never taken for posted unless it is the sale.
    engine_.Outside().OdbcRollback();
    engine_.Outside().OdbcDropStatements(&run.context);
    const Held holder = HeldUnder(waiting.closing, target, others);
    return holder == Held::kFailed ? Posted::kLinkFailed : holder == Held::kThisSale ? Posted::kThere : Posted::kClash;
  }
  // A sale posted again is kept to be told before its posting commits: a
  // stop after the commit still leaves it on the disk.
  if (marked >= 0 && waiting.postedBefore) keepReposted(waiting.closing, onlyWhatIsSent);
  posted = marked >= 0 && engine_.Outside().OdbcCommit() >= 0;
  if (!posted) engine_.Outside().OdbcRollback();
  engine_.Outside().OdbcDropStatements(&run.context);
  return posted ? Posted::kNow : Posted::kLinkFailed;
}

int32_t OutsideQueue::RepostOutside(uint64_t untilNs, bool inCommit) {
  if (!engine_.Project() || !engine_.Outside().OdbcIsOpen()) return 0;
  // A sale committed while the link was away at the start took its number
  // without the outside database's word: the numbers held there are
  // weighed before anything goes out.
  const int32_t weighed = engine_.Journals().Damage().WeighNumbersHeldOutside(inCommit);
  if (weighed < 0) return waiting_.empty() && toCheck_.empty() && fromDay_.empty() ? 0 : -1;
  if (weighed == 0) return 0;
  if (!checkPostedSales() || !confirmReposted()) return -1;
  // The day's file is looked through outside a commit (which holds it).
  if (dayFileDue_ && !inCommit && lookInDayFile() == 1) dayFileDue_ = false;
  if (waiting_.empty() && fromDay_.empty()) {
    tellPostedAgain();
    return 0;
  }
  std::vector<JournalDamage::NumberClash> clashes;  // numbers the outside database holds for other sales
  std::vector<PostedSale> others;
  std::vector<size_t> settled;  // posted now, or never committed here
  std::vector<size_t> fromNotes;  // committed, and no longer so in their target files
  int32_t reposted = 0;
  bool linkFailed = false;
  bool tried = false;
  auto timeIsUp = [&]() {
    return (tried && untilNs != 0 && engine_.MonotonicNs() >= untilNs) || engine_.Outside().HalfTheTimeSpent();
  };
  for (size_t i = 0; i < waiting_.size() && !linkFailed; ++i) {
    // The rest waits for the next slice once this one's time is spent.
    if (timeIsUp()) break;
    tried = true;
    // A copy: a sale committed while the link waits for an answer joins the
    // list.
    const Waiting waiting = waiting_[i];
    // Every sale listed here committed (its journal entry, or the note its
    // entry left, says so), but for the notes of an earlier release: a
    // target file that lacks it, or holds other bytes in its place, was
    // damaged or lost since, and the sale goes out as it was committed,
    // the shop told. A file the disk would not read says nothing: the sale
    // waits for the next try.
    // A target outside the data folder is never looked at (told as the
    // notes were read): the sale waits.
    const std::string target = engine_.Journals().DataNative(waiting.target);
    if (target.empty()) continue;
    const ClosingRecord found = FindClosingRecord(target, waiting.closingNumber, waiting.closing);
    if (found == ClosingRecord::kUnread) continue;
    if (found == ClosingRecord::kNotThere && waiting.noteOfEarlierRelease) {
      settled.push_back(i);
      continue;
    }
    const bool notThere = found == ClosingRecord::kNotThere;
    // Its number held in its target file by another sale: that sale was
    // committed under it, and this one, which the file never took, was not
    // (a register killed before its commit point). It never goes out.
    if (notThere) {
      const int32_t taken = numberTakenThere(target, waiting.closing);
      if (taken < 0) continue;
      if (taken > 0) {
        engine_.Journals().NoteInErrorLog("OutsideQueue: " + saleOf(waiting.closing) + " is not in " + target +
                                          ", which holds another sale under its number: never committed here, "
                                          "not posted");
        settled.push_back(i);
        continue;
      }
    }
    const Posted posted = postOne(waiting, false, &others);
    if (posted == Posted::kLinkFailed) {
      linkFailed = true;
      break;
    }
    if (posted == Posted::kClash) {
      clashes.push_back({std::vector<uint8_t>(waiting.closing, waiting.closing + line::kSize), others});
      continue;
    }
    settled.push_back(i);
    if (notThere) fromNotes.push_back(i);
    if (posted != Posted::kNow) continue;
    if (waiting.postedBefore) postedAgain_.emplace_back(waiting.closing, waiting.closing + line::kSize);
    ++reposted;
  }
  // Then the sales of the day's file the outside database lacked, in the
  // file's order, within the same slice.
  size_t done = 0;
  for (; done < fromDay_.size() && !linkFailed; ++done) {
    if (timeIsUp()) break;
    tried = true;
    const Waiting sale = fromDay_[done];
    const Posted posted = postOne(sale, true, &others);
    if (posted == Posted::kLinkFailed) {
      linkFailed = true;
      break;
    }
    if (posted == Posted::kClash)
      clashes.push_back({std::vector<uint8_t>(sale.closing, sale.closing + line::kSize), others});
    if (posted != Posted::kNow) continue;
    postedAgain_.emplace_back(sale.closing, sale.closing + line::kSize);
    fromDayFile_ = true;
    ++reposted;
  }
  tellSentFromNotes(fromNotes);
  // Another sale under one of this register's numbers: the rows another
  // writer may have put under the numbers further on are learnt before the
  // next sale takes one.
  if (engine_.Journals().Damage().TellNumbersClash(clashes)) engine_.Journals().Damage().WeighAgain();
  fromDay_.erase(fromDay_.begin(), fromDay_.begin() + static_cast<std::ptrdiff_t>(done));
  // The posting worked on the settings buffer as a commit does.
  if (engine_.Table(kSettingsTable) && engine_.Preferences().Record())
    FileDBRecRead(engine_.Table(kSettingsTable), 0, engine_.Preferences().Record());
  if (!settle(settled)) {
    engine_.ReportError("PrfUpdate", 0xFFFFFFFFu);
    return -1;
  }
  tellPostedAgain();
  return linkFailed ? -1 : reposted;
}

}  // namespace varnex::reg
