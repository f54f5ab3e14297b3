// What the outside database has taken of this register's sales: one row per
// committed sale, keyed by its closing record, written in the same
// transaction of the link as the sale's own rows.
//
// A sale committed here is posted outside again after a crash or a lost
// link (outside_queue.cpp). The register cannot tell from its own files
// whether the link's commit happened before it died: that answer is only in
// the outside database. So the transaction that posts a sale also inserts
// its row here, and a sale is posted again only when its row is missing.
// Both go in together or not at all, so each sale is in the outside
// database exactly once, whatever moment the register died at.
//
// Two registers of one data folder may post the same waiting sale again at
// the same moment. So the row's columns are the table's unique key, and the
// posting again looks its row up inside its own transaction: of two
// transactions of one sale, the second's row is refused by the key (after
// the first committed). A key refuses a row for another reason too: a key
// of the shop's own on fewer columns (shop, saleday, receipt), where
// another sale holds the number. So a refusal means nothing by itself: the
// engine asks whose rows stand under the number (OdbcPostedUnder) and
// takes the sale for posted only when one of them is the sale itself.
//
// Table "varnex_posted", made when the link is connected and posts sales
// (kept when it is there), with its unique index "varnex_posted_sale" on
// all five columns (added to a table of an earlier release, whose rows of
// one sale written more than once are first left once each):
//
//   shop      VARCHAR(14)  the store and machine text of the closing record
//   saleday   INTEGER      the sale's date, yyyymmdd
//   saletime  INTEGER      its time, hhmmss
//   receipt   INTEGER      its receipt number
//   closing   INTEGER      CRC-32 of the whole closing record (as signed)
//
// The closing record alone tells one sale from every other: its receipt
// number within the data folder's day, the time, the clerk, the store text.
// Its CRC, the sale's check sum, tells two sales under one number apart (a
// day past 9999 numbers its sales from 0 again; another writer may use the
// register's store text).
// A link whose table cannot be made or lacks these columns (an
// administrator dropped it or made it again otherwise) cannot post: the
// sale is committed here and waits, as for a database that went away, and
// each reconnect makes or checks the table again. A table that has the
// columns but refuses the row (another type, a further column it requires)
// is found at the first sale, and waits alike. The manager is told the
// columns the table needs: the register makes a missing table, but one made
// otherwise is put right by whoever made it.
#include <cstring>
#include <vector>

#include "app/register/engine/journal.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/message_box.h"

namespace varnex::reg {
namespace {

// The table's columns as it is made, in the order of the statements' markers.
struct PostedColumn {
  const char* name;
  const char* type;
};
constexpr PostedColumn kPostedColumns[] = {{"shop", "VARCHAR(14)"},
                                           {"saleday", "INTEGER"},
                                           {"saletime", "INTEGER"},
                                           {"receipt", "INTEGER"},
                                           {"closing", "INTEGER"}};

// "a, b, ...", each column's name as `name` writes it, with its type when typed.
template <typename Name>
std::string listPostedColumns(Name name, bool typed) {
  std::string list;
  for (const PostedColumn& column : kPostedColumns) {
    if (!list.empty()) list += ", ";
    list += name(column.name);
    if (typed) list += std::string(" ") + column.type;
  }
  return list;
}

struct PostedKey {
  std::string shop;
  int32_t day = 0, time = 0, receipt = 0, closing = 0;
};

// A DOS date as the table's saleday holds it: yyyymmdd.
int32_t postedDay(uint16_t date) { return (1980 + (date >> 9)) * 10000 + ((date >> 5) & 0x0F) * 100 + (date & 0x1F); }

PostedKey postedKeyOf(const uint8_t* closing) {
  PostedKey k;
  k.shop = getText(closing, line::kCode, line::kCodeLen);
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  k.day = postedDay(date);
  k.time = (time >> 11) * 10000 + ((time >> 5) & 0x3F) * 100 + (time & 0x1F) * 2;
  k.receipt = static_cast<int32_t>(getU32(closing, line::kPrice) & 0xFFFF);
  k.closing = PostedCheckSum(closing);
  return k;
}

// The rows a SELECT of receipt, saletime and closing gives, those with a
// value in each; false when a fetch failed.
bool fetchSales(platform::odbc::Statement& s, std::vector<PostedSale>* sales) {
  using platform::odbc::CType;
  for (;;) {
    const auto fetched = s.fetch();
    if (fetched == platform::odbc::Statement::Fetch::End) return true;
    if (fetched != platform::odbc::Statement::Fetch::Row) return false;
    PostedSale sale;
    int64_t receipt = 0, time = 0, closing = 0;
    if (!s.getValue(1, CType::Int32, &sale.receipt, receipt) || !s.getValue(2, CType::Int32, &sale.time, time) ||
        !s.getValue(3, CType::Int32, &sale.closing, closing))
      return false;
    if (receipt != platform::odbc::kNullData && time != platform::odbc::kNullData &&
        closing != platform::odbc::kNullData)
      sales->push_back(sale);
  }
}

bool bindKey(platform::odbc::Statement& s, const PostedKey& k) {
  using platform::odbc::CType;
  return s.bindText(1, platform::odbc::kSqlVarChar, 14, k.shop) &&
         s.bindValue(2, CType::Int32, platform::odbc::kSqlInteger, 10, &k.day) &&
         s.bindValue(3, CType::Int32, platform::odbc::kSqlInteger, 10, &k.time) &&
         s.bindValue(4, CType::Int32, platform::odbc::kSqlInteger, 10, &k.receipt) &&
         s.bindValue(5, CType::Int32, platform::odbc::kSqlInteger, 10, &k.closing);
}

}  // namespace

std::string OutsideLink::postedColumns(bool typed) const {
  return listPostedColumns([this](const char* name) { return quoteColumn(name); }, typed);
}

std::string OutsideLink::PostedTableShape() {
  return listPostedColumns([](const char* name) { return std::string(name); }, true);
}

void OutsideLink::readyPostedTable() {
  postedMarks_ = false;
  postsSales_ = false;
  postedTrouble_.clear();
  postedLinkLost_ = false;
  if (!OdbcIsOpen()) return;
  // Only a link that posts sales needs it.
  bool posts = state_.pointsLinked != 0;
  for (int slot = 1; slot < odbcmap::kKinds; ++slot) posts = posts || state_.kinds[slot].count > 0;
  if (!posts) return;
  postsSales_ = true;
  std::string why, whyState;
  // A statement that failed is freed once any transaction it ran in ended.
  std::vector<OdbcStmt> failed;
  auto run = [&](const std::string& sql) {
    OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
    if (!statement) {
      why = state_.database->LastError();
      return false;
    }
    if (statement->execute(sql)) return true;
    why = statement->lastError();
    whyState = statement->lastState();
    failed.push_back(std::move(statement));
    return false;
  };
  // A statement that failed because the connection went says nothing of
  // the table: the link is lost, and the table looked at again when it is
  // back. Above all, a table whose key could not be looked for is never
  // taken for one made just now, which would hold no word of the sales
  // posted before and end the check of the day's file against it.
  auto linkLost = [&]() {
    if (!state_.database->Connection().givenUp() && Answers()) return false;
    postedTrouble_ = why.empty() ? std::string(kPostedSalesTable) : why;
    postedLinkLost_ = true;
    return true;
  };
  const std::string table = QuoteSqlName(kPostedSalesTable);
  const std::string columns = postedColumns();
  // A database that knows no IF NOT EXISTS, or does not let this login make
  // tables, may hold the table all the same: what counts is that it reads
  // the columns the register writes.
  const bool made = run("CREATE TABLE IF NOT EXISTS " + table + " (" + postedColumns(true) + ")");
  // A database held locked by another program is tried again later.
  if (!made && platform::odbc::isBusy(whyState, why)) busy_ = true;
  if (!made && !busy_ && linkLost()) return;
  if (busy_ || !run("SELECT " + columns + " FROM " + table + " WHERE 1 = 0")) {
    if (!busy_ && !platform::odbc::isBusy(whyState, why) && linkLost()) return;
    // A table another connection holds locked (PostgreSQL's lock timeout
    // while it is altered or locked exclusively) answers even the SELECT
    // with its wait running out: busy, not a table of another shape.
    if (!busy_ && platform::odbc::isBusy(whyState, why)) busy_ = true;
    // So is SQLite's file here that did not answer in the time allowed.
    if (state_.database->Connection().givenUp() && state_.database->Connection().dbmsName() == "SQLite") busy_ = true;
    postedTrouble_ = why.empty() ? std::string(kPostedSalesTable) : why;
    return;
  }
  postedMarks_ = true;
  // The key once made is only looked for: making it again, even with IF
  // NOT EXISTS, takes the table's lock on PostgreSQL, and so waits at every
  // connect behind any transaction that holds rows of the table.
  const int32_t keyMade = postedKeyMade(&why);
  if (keyMade > 0 || (keyMade < 0 && linkLost())) return;
  // No key: the table was made just now (dropped while the register was
  // shut, or never there), and holds no word of the sales posted before.
  engine_.OutsideSales().PostedRowsUnknown();
  const std::string index = "CREATE UNIQUE INDEX IF NOT EXISTS " + quoteColumn("varnex_posted_sale") + " ON " +
                            table + " (" + columns + ")";
  if (run(index) || linkLost()) return;
  // Rows of one sale written twice by an earlier release (its window
  // between the link's commit and the journal) stop the key: each is left
  // once, in one transaction, and the key made again. (So does another
  // register making the key at the same moment, which finds none twice.)
  // Only the rows written twice are taken out and put back once: another
  // register may commit a sale's row between two of these statements, and
  // a row gone would have that sale posted again.
  const std::string keyWhy = why;
  const std::string once = QuoteSqlName("varnex_posted_once");
  std::string whole, same;
  for (const PostedColumn& column : kPostedColumns) {
    const std::string name = quoteColumn(column.name);
    whole += std::string(whole.empty() ? "" : " AND ") + name + " IS NOT NULL";
    same += std::string(same.empty() ? "" : " AND ") + once + "." + name + " = " + table + "." + name;
  }
  bool deduplicated = false;
  if (state_.database->BeginTrans()) {
    deduplicated = run("CREATE TABLE " + once + " AS SELECT " + columns + " FROM " + table + " WHERE " + whole +
                       " GROUP BY " + columns + " HAVING COUNT(*) > 1") &&
                   run("DELETE FROM " + table + " WHERE EXISTS (SELECT 1 FROM " + once + " WHERE " + same + ")") &&
                   run("INSERT INTO " + table + " (" + columns + ") SELECT " + columns + " FROM " + once) &&
                   run("DROP TABLE " + once);
    if (deduplicated) deduplicated = state_.database->CommitTrans();
    else state_.database->Rollback();
  }
  if (deduplicated && run(index)) return;
  if (linkLost()) return;
  // The table still takes the rows: a register alone posts each sale once
  // (its lookup runs inside the posting's transaction); two registers
  // posting the same waiting sale at once could both post it.
  engine_.Journals().NoteInErrorLog(std::string("CRegCom: the outside table ") + kPostedSalesTable +
                                    " has no unique key and none can be made: " + keyWhy);
}

int32_t OutsideLink::postedKeyMade(std::string* why) {
  const std::string& dbms = state_.database->Connection().dbmsName();
  std::string sql;
  if (dbms == "PostgreSQL")
    sql = "SELECT 1 FROM pg_indexes WHERE tablename = 'varnex_posted' AND indexname = 'varnex_posted_sale' AND "
          "schemaname = ANY (current_schemas(false))";
  else if (dbms == "SQLite")
    sql = "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'varnex_posted_sale'";
  else
    return 0;  // a database whose catalog the link does not know: the key is made as ever
  OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
  if (!statement) {
    *why = state_.database->LastError();
    return -1;
  }
  if (!statement->execute(sql)) {
    *why = statement->lastError();
    return -1;
  }
  const auto fetched = statement->fetch();
  if (fetched == platform::odbc::Statement::Fetch::Error) {
    *why = statement->lastError();
    return -1;
  }
  return fetched == platform::odbc::Statement::Fetch::Row ? 1 : 0;
}

int32_t OutsideLink::postedTableFailure() {
  postedTableFailed_ = true;
  linkBox(postedTrouble_.empty() ? std::string(kPostedSalesTable) : postedTrouble_, platform::kMbIconWarning);
  return -1;
}

int32_t OutsideLink::OdbcMarkPosted(const uint8_t* closing) {
  if (!OdbcIsOpen() || !postsSales_ || !closing) return 0;
  if (!postedMarks_) return postedTableFailure();
  postingTable_ = kPostedSalesTable;
  // Kept on the connection from one sale to the next, prepared once.
  constexpr int kSlot = CDatabase::kKeptStatements - 1;
  OdbcStmt statement = state_.database->TakeKept(kSlot);
  if (!statement) statement = platform::odbc::Statement::allocate(state_.database->Connection());
  const PostedKey key = postedKeyOf(closing);
  if (!statement || !bindKey(*statement, key) ||
      !statement->run("INSERT INTO " + QuoteSqlName(kPostedSalesTable) + " (" + postedColumns() +
                      ") VALUES (?, ?, ?, ?, ?)")) {
    // The key refused the row: a row of the sale itself (another register
    // posted it first), or, under a key of fewer columns than the sale's,
    // a row of another sale under its number. The caller asks which.
    if (statement && platform::odbc::isDuplicateKey(statement->lastState(), statement->lastError())) {
      state_.database->Retire(std::move(statement));
      return 2;
    }
    postedTableFailed_ = true;
    ReportOdbcError(&statement);
    return -1;
  }
  if (statement->close()) state_.database->Keep(kSlot, std::move(statement));
  return 1;
}

int32_t OutsideLink::OdbcWasPosted(const uint8_t* closing) {
  if (!OdbcIsOpen() || !postsSales_ || !closing) return 0;
  if (!postedMarks_) return postedTableFailure();
  OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
  const PostedKey key = postedKeyOf(closing);
  if (!statement || !bindKey(*statement, key) ||
      !statement->execute("SELECT " + quoteColumn("receipt") + " FROM " + QuoteSqlName(kPostedSalesTable) + " WHERE " +
                          quoteColumn("shop") + " = ? AND " + quoteColumn("saleday") + " = ? AND " +
                          quoteColumn("saletime") + " = ? AND " + quoteColumn("receipt") + " = ? AND " +
                          quoteColumn("closing") + " = ?")) {
    postedTableFailed_ = true;
    ReportOdbcError(&statement);
    return -1;
  }
  const auto fetched = statement->fetch();
  if (fetched == platform::odbc::Statement::Fetch::Error) {
    postedTableFailed_ = true;
    ReportOdbcError(&statement);
    return -1;
  }
  return fetched == platform::odbc::Statement::Fetch::Row ? 1 : 0;
}

int32_t OutsideLink::OdbcPostedUnder(const uint8_t* closing, std::vector<PostedSale>* sales) {
  sales->clear();
  if (!OdbcIsOpen() || !postsSales_ || !closing) return 0;
  if (!postedMarks_) return postedTableFailure();
  const PostedKey key = postedKeyOf(closing);
  OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
  if (!statement || !statement->bindText(1, platform::odbc::kSqlVarChar, 14, key.shop) ||
      !statement->bindValue(2, platform::odbc::CType::Int32, platform::odbc::kSqlInteger, 10, &key.day) ||
      !statement->bindValue(3, platform::odbc::CType::Int32, platform::odbc::kSqlInteger, 10, &key.receipt) ||
      !statement->execute("SELECT " + quoteColumn("receipt") + ", " + quoteColumn("saletime") + ", " +
                          quoteColumn("closing") + " FROM " + QuoteSqlName(kPostedSalesTable) + " WHERE " +
                          quoteColumn("shop") + " = ? AND " + quoteColumn("saleday") + " = ? AND " +
                          quoteColumn("receipt") + " = ?") ||
      !fetchSales(*statement, sales)) {
    postedTableFailed_ = true;
    ReportOdbcError(&statement);
    return -1;
  }
  return static_cast<int32_t>(sales->size());
}

int32_t OutsideLink::OdbcPostedSales(const std::string& shop, uint16_t date, std::vector<PostedSale>* sales) {
  sales->clear();
  const int32_t day = postedDay(date);
  const bool wasOpen = OdbcIsOpen();
  if (!wasOpen) {
    FileDBHandle link = engine_.Table(kOdbcLinkTable);
    char header[kOdbcHeaderLen];
    if (!link || FileDBRead(link, 0, header, sizeof header) != static_cast<int32_t>(sizeof header)) return -1;
    // No stored link: nothing went out (a connect would store the shipped one).
    if (header[0] == 0) return 0;
  }
  Quiet quiet(*this);
  // An open link that posts no sales took no number outside; one whose
  // table of posted sales cannot be used cannot say.
  if (wasOpen && !postsSales_) return 0;
  if (wasOpen && !postedMarks_) return -1;
  bool asked = false;
  if (wasOpen || OdbcConnect() == 1) {
    OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
    asked = statement && statement->bindText(1, platform::odbc::kSqlVarChar, 14, shop) &&
            statement->bindValue(2, platform::odbc::CType::Int32, platform::odbc::kSqlInteger, 10, &day) &&
            statement->execute("SELECT " + quoteColumn("receipt") + ", " + quoteColumn("saletime") + ", " +
                               quoteColumn("closing") + " FROM " + QuoteSqlName(kPostedSalesTable) + " WHERE " +
                               quoteColumn("shop") + " = ? AND " + quoteColumn("saleday") + " = ?") &&
            fetchSales(*statement, sales);
  }
  // Connected for this alone: the link's own start connects it again.
  if (!wasOpen && OdbcIsOpen()) state_.database->Close();
  ClearFailure();
  return asked ? static_cast<int32_t>(sales->size()) : -1;
}

}  // namespace varnex::reg
