// What the outside database has taken of this register's sales: one row per
// committed sale, keyed by its closing record, written in the same
// transaction of the link as the sale's own rows.
//
// A sale committed here is posted outside again after a crash or a lost
// link (commit_outside.cpp). The register cannot tell from its own files
// whether the link's commit happened before it died: that answer is only in
// the outside database. So the transaction that posts a sale also inserts
// its row here, and a sale is posted again only when its row is missing.
// Both go in together or not at all, so each sale is in the outside
// database exactly once, whatever moment the register died at.
//
// Table "varnex_posted", made when the link is connected and posts sales
// (kept when it is there):
//
//   shop      VARCHAR(14)  the store and machine text of the closing record
//   saleday   INTEGER      the sale's date, yyyymmdd
//   saletime  INTEGER      its time, hhmmss
//   receipt   INTEGER      its receipt number
//   closing   INTEGER      CRC-32 of the whole closing record (as signed)
//
// The closing record alone tells one sale from every other: its receipt
// number within the data folder's day, the time, the clerk, the store text.
// An outside database that refuses the table is posted to as before: a
// sale whose link commit was cut off may then reach it twice.
#include <cstring>

#include "app/register/engine/journal.h"
#include "app/register/odbc/outside_link.h"

namespace varnex::reg {
namespace {

struct PostedKey {
  std::string shop;
  int32_t day = 0, time = 0, receipt = 0, closing = 0;
};

PostedKey postedKeyOf(const uint8_t* closing) {
  PostedKey k;
  k.shop = getText(closing, line::kCode, line::kCodeLen);
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  k.day = (1980 + (date >> 9)) * 10000 + ((date >> 5) & 0x0F) * 100 + (date & 0x1F);
  k.time = (time >> 11) * 10000 + ((time >> 5) & 0x3F) * 100 + (time & 0x1F) * 2;
  k.receipt = static_cast<int32_t>(getU32(closing, line::kPrice) & 0xFFFF);
  k.closing = static_cast<int32_t>(JournalCrc32(closing, line::kSize));
  return k;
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

void OutsideLink::readyPostedTable() {
  postedMarks_ = false;
  if (!OdbcIsOpen()) return;
  // Only a link that posts sales needs it.
  bool posts = state_.pointsLinked != 0;
  for (int slot = 1; slot < odbcmap::kKinds; ++slot) posts = posts || state_.kinds[slot].count > 0;
  if (!posts) return;
  OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
  if (!statement) return;
  const std::string table = QuoteSqlName(kPostedSalesTable);
  const std::string columns = " (" + quoteColumn("shop") + " VARCHAR(14), " + quoteColumn("saleday") + " INTEGER, " +
                              quoteColumn("saletime") + " INTEGER, " + quoteColumn("receipt") + " INTEGER, " +
                              quoteColumn("closing") + " INTEGER)";
  if (statement->execute("CREATE TABLE IF NOT EXISTS " + table + columns) && statement->close()) {
    postedMarks_ = true;
    return;
  }
  // A database that knows no IF NOT EXISTS, or does not let this login make
  // tables: the table may stand all the same.
  statement = platform::odbc::Statement::allocate(state_.database->Connection());
  if (!statement) return;
  postedMarks_ = statement->execute("SELECT COUNT(*) FROM " + table + " WHERE 1 = 0");
}

int32_t OutsideLink::OdbcMarkPosted(const uint8_t* closing) {
  if (!OdbcIsOpen() || !postedMarks_ || !closing) return 0;
  // Kept on the connection from one sale to the next, prepared once.
  constexpr int kSlot = CDatabase::kKeptStatements - 1;
  OdbcStmt statement = state_.database->TakeKept(kSlot);
  if (!statement) statement = platform::odbc::Statement::allocate(state_.database->Connection());
  const PostedKey key = postedKeyOf(closing);
  if (!statement || !bindKey(*statement, key) ||
      !statement->run("INSERT INTO " + QuoteSqlName(kPostedSalesTable) + " (" + quoteColumn("shop") + ", " +
                          quoteColumn("saleday") + ", " + quoteColumn("saletime") + ", " + quoteColumn("receipt") +
                          ", " + quoteColumn("closing") + ") VALUES (?, ?, ?, ?, ?)")) {
    ReportOdbcError(&statement);
    return -1;
  }
  if (statement->close()) state_.database->Keep(kSlot, std::move(statement));
  return 1;
}

int32_t OutsideLink::OdbcWasPosted(const uint8_t* closing) {
  if (!OdbcIsOpen() || !postedMarks_ || !closing) return 0;
  OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
  const PostedKey key = postedKeyOf(closing);
  if (!statement || !bindKey(*statement, key) ||
      !statement->execute("SELECT " + quoteColumn("receipt") + " FROM " + QuoteSqlName(kPostedSalesTable) + " WHERE " +
                          quoteColumn("shop") + " = ? AND " + quoteColumn("saleday") + " = ? AND " +
                          quoteColumn("saletime") + " = ? AND " + quoteColumn("receipt") + " = ? AND " +
                          quoteColumn("closing") + " = ?")) {
    ReportOdbcError(&statement);
    return -1;
  }
  const auto fetched = statement->fetch();
  if (fetched == platform::odbc::Statement::Fetch::Error) {
    ReportOdbcError(&statement);
    return -1;
  }
  return fetched == platform::odbc::Statement::Fetch::Row ? 1 : 0;
}

}  // namespace varnex::reg
