// The ODBC link's steps inside a commit: the transaction around the
// postings, the per-line postings to the outside database, the settlement row
// and the statements of the posting context.
//
// Each answers 1 when done, 0 when there is nothing to do, -1 after the
// driver's message. While no link is open there is nothing to do: every step
// answers 0 and the commit runs on the register's own files alone.
//
// Everything a commit writes outside belongs to one transaction of the link:
// when the commit fails it is rolled back whole, so the reposting with which
// the commit undoes its own counters posts nothing outside (a second posting
// would also fail on a database that refuses work after an error).
//
// A commit the outside database refuses (a full disk, a read-only file) is
// rolled back, and the sale waits for the link like one whose database went
// away: the link is dropped and tried again on a connection of its own. A
// connection whose commit or rollback left its state unknown is never given
// another transaction: the next one begins on a new connection.
#include "app/register/odbc/outside_link.h"

namespace varnex::reg {

int32_t OutsideLink::OdbcBeginTrans() {
  if (!OdbcIsOpen()) return 0;
  // (A connect that fails has said why.)
  if (!state_.database->Settled() && !(OdbcConnect() == 1 && PrepareOdbcQueries() == 0)) return -1;
  postingTable_.clear();
  if (state_.database->BeginTrans()) {
    state_.database->inTransaction_ = true;
    return 1;
  }
  ReportOdbcError(nullptr);
  return -1;
}

int32_t OutsideLink::OdbcCommit() {
  if (!OdbcIsOpen() || !state_.database->inTransaction_) return 0;
  state_.database->inTransaction_ = false;
  postingTable_.clear();
  committed_ = state_.database->CommitTrans();
  if (committed_) return 1;
  ReportOdbcError(nullptr);
  // Whatever the database said, it did not take the sale now: the sale
  // waits for the link (a busy database has its own reason).
  if (!busy_) refused_ = true;
  return -1;
}

int32_t OutsideLink::OdbcRollback() {
  if (!OdbcIsOpen() || !state_.database->inTransaction_) return 0;
  state_.database->inTransaction_ = false;
  committed_ = false;
  if (state_.database->Rollback()) return 1;
  ReportOdbcError(nullptr);
  return -1;
}

int32_t OutsideLink::OdbcInsertSettlement(OdbcPostContext* context) {
  if (!OdbcIsOpen() || !context) return 0;
  return OdbcPostSettlement(context);
}

int32_t OutsideLink::OdbcDropStatements(OdbcPostContext* context) {
  if (!context) return 0;
  // Closed, they are kept on the connection for the next commit; after a
  // transaction that failed they go (the driver may hold them in the
  // failure's state).
  static_assert(OdbcPostContext::kStatements < CDatabase::kKeptStatements, "a place kept for each statement");
  int32_t result = 0;
  for (int slot = 0; slot < OdbcPostContext::kStatements; ++slot) {
    OdbcStmt& statement = context->statements[slot];
    if (!statement) continue;
    if (committed_ && OdbcIsOpen() && statement->close()) state_.database->Keep(slot, std::move(statement));
    else OdbcDrop(&statement);
    result = 1;
  }
  return result;
}

int32_t OutsideLink::OdbcLinePoints(const char* customerCode, int32_t points, int32_t reverse) {
  if (!OdbcIsOpen()) return 0;
  return OdbcPostCustomerPoints(customerCode, points, reverse);
}

int32_t OutsideLink::OdbcLinePluSale(OdbcPostContext* context, const void* line, int32_t reverse) {
  if (!OdbcIsOpen()) return 0;
  return OdbcPostPluSale(context, line, reverse);
}

int32_t OutsideLink::OdbcLineSales(OdbcPostContext* context, const void* line, int32_t reverse) {
  if (!OdbcIsOpen()) return 0;
  return OdbcPostSalesLine(context, line, reverse);
}

}  // namespace varnex::reg
