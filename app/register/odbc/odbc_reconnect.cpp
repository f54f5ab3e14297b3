// A stored link whose outside database is not there (a server down, a
// network cut), is busy (another program holds it locked past the link's
// short wait), cannot write (its disk is full, it is read-only, it refused
// the link's commit) or whose table of posted sales cannot be used (an
// administrator dropped it, or made it again with other columns), or whose
// table here (the connection string, the field map) the disk fails to read
// or lost records of: the register goes on without it. Each sale committed meanwhile is kept for
// the link (outside_queue.cpp) to be posted later; the clerk is told once
// for each reason. The main window's idle tick tries the link again, waiting
// longer after each failed try, and once it connects (the table of posted
// sales made or checked again) the kept sales are posted in their order,
// without a restart: a slice of them at a time, at each idle tick, so that
// a backlog never holds the clerk's keys.
#include <algorithm>

#include "app/register/engine/engine_start.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "zemta/filedb.h"

namespace varnex::reg {

namespace {

const char kLinkDown[] =
    "外部データベースに接続できません\n売上はこのレジに保存し、接続が戻ったときに送ります";
const char kLinkBusy[] =
    "外部データベースは使用中です\n売上はこのレジに保存し、使用が終わったときに送ります";
const char kLinkUnwritable[] =
    "外部データベースに書き込めません\n売上はこのレジに保存し、書き込めるようになったときに送ります";
// After the system's words for a read the disk failed.
const char kLinkTableWaits[] = "売上はこのレジに保存し、読み取れるようになったときに送ります";
const char kPostedTableUnusable[] = "外部データベースの表 varnex_posted を使用できません";
const char kPostedTableWaits[] = "売上はこのレジに保存し、表が使用できるようになったときに送ります";
const char kMapWaits[] = "売上はこのレジに保存し、設定と表が合ったときに送ります";
const char kLostMapWaits[] = "売上はこのレジに保存し、設定が直ったときに送ります";

const char kRefusedWaits[] =
    "取引は記録されています。売上はこのレジに保存し、表が受け付けるようになったときに送ります";

bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The first line of the box of a sale the outside database refused: the
// table and, as far as the driver's words tell it, why (its state, or the
// words of a driver that gives its engine's message alone).
std::string refusedHead(const std::string& table, const std::string& why) {
  const std::string state = why.size() > 7 && why[0] == '[' && why[6] == ']' ? why.substr(1, 5) : std::string();
  const std::string named = table.empty() ? std::string() : "表 " + table + " ";
  if (state == "42P01" || state == "42S02" || holds(why, "no such table"))
    return "外部データベースに" + (table.empty() ? std::string("売上を書き込む表") : "表 " + table + " ") + "がありません";
  if (state == "42703" || state == "42S22" || holds(why, "no column named") || holds(why, "no such column"))
    return "外部データベースの" + named + "に、売上を書き込む列がありません";
  if (state.rfind("23", 0) == 0 || holds(why, "constraint failed"))
    return "外部データベースの" + named + "の制約が、売上を受け付けません";
  if (state.rfind("22", 0) == 0 || state == "42804" || holds(why, "datatype mismatch"))
    return "外部データベースの" + named + "の列の型が、売上と合いません";
  return "外部データベースの" + named + "が、売上を受け付けません";
}

// The box for a table of posted sales that cannot be used: what the table
// must hold, for whoever puts it right (it is made again only when missing).
std::string postedTableBox() {
  return std::string(kPostedTableUnusable) + "\n必要な列: " + OutsideLink::PostedTableShape() + "\n" +
         kPostedTableWaits;
}

// A message of several lines on one line of the error log.
std::string oneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
  return text;
}

std::string unreadableHead(uint32_t cause) {
  return std::string(SystemErrorText(cause)) + "\n" + kLinkTableWaits;
}

}  // namespace

void OutsideLink::linkTableUnread() {
  // Held past the wait by another register or program is said as such; any
  // other failure is a read the disk failed.
  linkUnreadCause_ = HeldElsewhere(platform::lastError()) ? platform::lastError() : platform::kErrorReadFault;
  linkUnread_ = true;
  char path[300] = {};
  FileDBGetPathName(engine_.Table(kOdbcLinkTable), path);
  const std::string file = path[0] ? platform::mapPath(path) : std::string(kTables[kOdbcLinkTable].name);
  if (!quiet_) {
    engine_.ShowMessage(std::string(SystemErrorText(linkUnreadCause_)) + "\n" + file,
                        platform::kMbIconWarning);
    return;
  }
  failed_ = true;
  failure_ = file;
}

void OutsideLink::HoldBudget() {
  if (budgets_++ > 0) return;
  allowed_ = platform::odbc::TimeAllowed(kOutsideAnswerMs);
  if (state_.database) state_.database->Connection().setTimeAllowed(&allowed_);
}

void OutsideLink::ReleaseBudget() {
  if (budgets_ == 0 || --budgets_ > 0) return;
  if (state_.database) state_.database->Connection().setTimeAllowed(nullptr);
}

bool OutsideLink::Answers() {
  if (!OdbcIsOpen()) return false;
  OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
  return statement && statement->execute("SELECT 1");
}

void OutsideLink::Lost(const std::string& why, Away away) {
  // SQLite's file here does not go away: a call to it given up waited for
  // another program's lock.
  if (away == Away::Gone && state_.database && state_.database->Connection().givenUp() &&
      state_.database->Connection().dbmsName() == "SQLite")
    away = Away::Busy;
  OdbcDropLink();
  // A call given up to a database that was busy or refused returns soon:
  // that says nothing of the link being back, so the tries keep their wait.
  if (away != Away::Gone) answeredAgain_ = nullptr;
  waiting_ = true;
  retryWaitNs_ = kLinkRetryFirstMs * 1000000;
  retryAtNs_ = static_cast<int64_t>(engine_.MonotonicNs()) + retryWaitNs_;
  if (holdTells_) {
    tellHeld_ = true;
    heldWhy_ = why;
    heldAway_ = away;
    return;
  }
  tellAway(why, away);
}

void OutsideLink::ReleaseTells(bool committed) {
  holdTells_ = false;
  // A sale refused here keeps the tell for the next one committed, unless
  // the link is back by then.
  if (!committed || !tellHeld_) return;
  tellHeld_ = false;
  if (waiting_) tellAway(heldWhy_, heldAway_);
}

void OutsideLink::tellAway(const std::string& why, Away away) {
  // Found missing or unusable, the table holds no word of the sales posted
  // before: the day's file is not weighed against it for those.
  if (away == Away::PostedTable) engine_.OutsideSales().PostedRowsUnknown();
  if (told_ && toldAway_ == away) return;
  told_ = true;
  toldAway_ = away;
  const std::string head = away == Away::Busy          ? kLinkBusy
                           : away == Away::PostedTable ? postedTableBox()
                           : away == Away::Unwritable  ? kLinkUnwritable
                           : away == Away::Unreadable  ? unreadableHead(linkUnreadCause_)
                           : away == Away::FieldMap    ? std::string(kMapUnmatched) + "\n" + kMapWaits
                           : away == Away::MapLost     ? std::string(kMapLost) + "\n" + kLostMapWaits
                           : away == Away::Refused     ? refusedHead(refusedTable_, why) + "\n" + kRefusedWaits
                                                       : kLinkDown;
  if (away == Away::Busy)
    engine_.Journals().NoteInErrorLog("CRegCom: the outside database is busy, sales wait for it: " + why);
  else if (away == Away::Unwritable)
    engine_.Journals().NoteInErrorLog("CRegCom: the outside database cannot write, sales wait for it: " + why);
  else if (away == Away::Unreadable)
    engine_.Journals().NoteInErrorLog("CRegCom: the link table cannot be read, sales wait for it: " + why);
  else if (away == Away::MapLost)
    engine_.Journals().NoteInErrorLog("CRegCom: the link table lost records of its field map, sales wait for it: " +
                                      oneLine(why));
  else if (away == Away::FieldMap)
    engine_.Journals().NoteInErrorLog("CRegCom: the link's field map names what the outside database lacks, "
                                      "sales wait for it: " + oneLine(why));
  else if (away == Away::Refused)
    engine_.Journals().NoteInErrorLog("CRegCom: the outside database refused a sale" +
                                      (refusedTable_.empty() ? std::string() : " in the table " + refusedTable_) +
                                      ", sales wait for it: " + why);
  else if (away == Away::PostedTable)
    engine_.Journals().NoteInErrorLog(std::string("CRegCom: the outside table ") + kPostedSalesTable +
                                      " cannot be used, sales wait for it (it needs the columns " +
                                      PostedTableShape() + "): " + why);
  engine_.ShowMessage(why.empty() ? head : head + "\n\n" + why, platform::kMbIconWarning);
}

bool OutsideLink::awayReason(Away* away) {
  // The link table here first: the database may answer all the while.
  // Busy then: a database held locked still answers a bare SELECT; so does
  // one that cannot write.
  if (linkUnread_) *away = Away::Unreadable;
  else if (mapLost_) *away = Away::MapLost;
  else if (busy_) *away = Away::Busy;
  else if (mapUnmatched_) *away = Away::FieldMap;
  // SQLite's file here that did not answer in the time allowed is held by
  // another program.
  else if (OdbcIsOpen() && state_.database->Connection().givenUp() &&
           state_.database->Connection().dbmsName() == "SQLite")
    *away = Away::Busy;
  else if (postedLinkLost_ || !(OdbcIsOpen() && Answers())) *away = Away::Gone;
  else if (refused_) *away = Away::Unwritable;
  else if (postedTableFailed_) *away = Away::PostedTable;
  // Whatever else the database answered (a table or a column gone, a
  // constraint, a type) refuses no sale here: the sale waits.
  else if (failed_) {
    *away = Away::Refused;
    refusedTable_ = failureTable_;
  } else
    return false;
  return true;
}

bool OutsideLink::WaitIfCannotPost() {
  Away away = Away::Gone;
  if (!failed_ || !awayReason(&away)) return false;
  Lost(failure_, away);
  return true;
}

void OutsideLink::Start(const char* header) {
  waiting_ = false;
  told_ = false;
  if (!header || header[0] == 0) return;
  bool linked = false;
  std::string why;
  Away away = Away::Gone;
  {
    Quiet quiet(*this);
    linked = OdbcConnect() == 1 && PrepareOdbcQueries() == 0;
    why = failure_;
    if (linked && postsSales() && !postedTrouble_.empty()) {
      linked = false;
      why = postedTrouble_;
      // The table was not the trouble when the connection went, or the
      // database did not answer in the time allowed.
      away = postedLinkLost_ || (state_.database && state_.database->Connection().givenUp()) ? Away::Gone
                                                                                              : Away::PostedTable;
    }
    if (!linked && busy_) away = Away::Busy;
    if (!linked && mapUnmatched_) away = Away::FieldMap;
    if (!linked && mapLost_) away = Away::MapLost;
    if (!linked && linkUnread_) away = Away::Unreadable;
  }
  if (!linked) Lost(why, away);
}

int32_t OutsideLink::OdbcReconnect() {
  if (!waiting_ || !engine_.IsOpen()) return OdbcIsOpen() ? 1 : 0;
  char header[kOdbcHeaderLen];
  if (FileDBRead(engine_.Table(kOdbcLinkTable), 0, header, sizeof header) != static_cast<int32_t>(sizeof header))
    return 0;
  if (header[0] == 0) {  // the link was switched off meanwhile
    waiting_ = false;
    return 0;
  }
  bool linked = false;
  std::string why;
  Away away = Away::Gone;
  // A failure here (the notes of the kept sales unread) has told itself:
  // the link waits, with nothing more to tell.
  bool failedHere = false;
  {
    Quiet quiet(*this);
    linked = OdbcConnect() == 1 && PrepareOdbcQueries() == 0;
    // The table of posted sales is made or checked again at each connect.
    if (linked && postsSales() && !postedTrouble_.empty()) {
      linked = false;
      failed_ = true;
      failure_ = postedTrouble_;
      postedTableFailed_ = !postedLinkLost_;
    }
    // Kept sales go out first, in order; one the link refuses keeps the
    // register waiting.
    if (linked) {
      // A slice of them; the idle ticks after it post the rest. The link
      // back, the outside database may have lost sales meanwhile. A file
      // another register holds a moment (its own sale) stops the slice
      // untold: the link stays, and the next tick goes on.
      engine_.OutsideSales().LookInDayFile();
      HeldFilesUntold untold;
      const int32_t reposted =
          engine_.OutsideSales().RepostOutside(engine_.MonotonicNs() + OutsideQueue::kRepostSliceMs * 1000000);
      const bool heldAMoment = reposted < 0 && !failed_ && untold.PassedOver();
      failedHere = reposted < 0 && !failed_ && !heldAMoment;
      linked = (reposted >= 0 || heldAMoment) && !failed_;
    }
    why = failure_;
    if (!awayReason(&away)) away = Away::Gone;
  }
  if (!linked) {
    OdbcDropLink();
    waiting_ = true;
    retryWaitNs_ =
        std::min<int64_t>(std::max<int64_t>(retryWaitNs_, kLinkRetryFirstMs * 1000000) * 2, kLinkRetryMostMs * 1000000);
    retryAtNs_ = static_cast<int64_t>(engine_.MonotonicNs()) + retryWaitNs_;
    // A new reason to wait is told (once); the same one again is not.
    if (!failedHere) tellAway(why, away);
    return 0;
  }
  waiting_ = false;
  told_ = false;
  tellHeld_ = false;
  retryWaitNs_ = 0;
  return 1;
}

void OutsideLink::OdbcReconnectWhenDue() {
  // Never inside the work that let the link go: the idle tick also runs
  // while that work's message box is up, and a link connected again there
  // would take the rest of a sale that already goes in here alone.
  if (quiet_) return;
  const int64_t now = static_cast<int64_t>(engine_.MonotonicNs());
  if (waiting_) {
    if (now >= retryAtNs_ || (answeredAgain_ && answeredAgain_())) {
      answeredAgain_ = nullptr;
      OdbcReconnect();
    }
    return;
  }
  OutsideQueue& kept = engine_.OutsideSales();
  if (!OdbcIsOpen() || !kept.Due() || now < repostAtNs_) return;
  const size_t before = kept.Count();
  int32_t reposted = 0;
  bool away = false;
  bool heldAMoment = false;
  std::string refusal;
  {
    Quiet quiet(*this);
    // A file another register holds a moment is no cause: untold, and the
    // next tick tries again.
    HeldFilesUntold untold;
    reposted = kept.RepostOutside(static_cast<uint64_t>(now) + OutsideQueue::kRepostSliceMs * 1000000);
    heldAMoment = untold.PassedOver();
    // Gone, busy, unable to write: the link waits and tries again (told
    // once); a sale the database refused is told, once for each refusal.
    away = WaitIfCannotPost();
    if (!away && failed_ && !failure_.empty()) refusal = failure_;
    ClearFailure();
  }
  if (!refusal.empty() && refusal != refusalShown_) {
    refusalShown_ = refusal;
    engine_.ShowMessage(refusal, platform::kMbIconWarning);
  }
  if (away) return;
  // Nothing moved (a refusal, a day file the disk would not read): tried
  // again after the link's first wait; else the next slice at the next tick.
  repostAtNs_ = !heldAMoment && (reposted < 0 || kept.Count() == before) ? now + kLinkRetryFirstMs * 1000000 : 0;
  if (kept.Count() == 0) refusalShown_.clear();
}

}  // namespace varnex::reg
