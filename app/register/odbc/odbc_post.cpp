// Posting a committed transaction to the outside database: points, PLU
// totals and stock (with the reorder row), sales lines and the day's
// settlement row; and the list display order of a PLU item.
//
// Counters are moved with "SET c = COALESCE(c, 0) + ?" inside the commit's
// transaction, so registers sharing the database never lose each other's
// additions; a row is looked up first only to know whether it exists (and,
// for the reorder, the stock it has).
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/clock.h"

namespace varnex::reg {

namespace {

// Each slot indexes state_.kinds for one posted kind: customer, PLU, order, sales and settlement;
// a kind whose map count is zero is not linked, and its posting returns 0 without touching the
// database.
constexpr int kCustomerSlot = 0, kPluSlot = 1, kOrderSlot = 2, kSalesSlot = 3, kSettlementSlot = 4;
using platform::odbc::Statement;

// Field values of the described places.
int32_t i32(const void* buffer, const FieldPlace& f) { return getI32(buffer, f.offset); }
// The put overloads write a value at the field's offset in a record buffer; the double and
// timestamp ones copy raw bytes, so the record layout must hold that native type at that offset.
void put(void* buffer, const FieldPlace& f, int32_t value) { putI32(buffer, f.offset, value); }
void put(void* buffer, const FieldPlace& f, double value) {
  std::memcpy(static_cast<uint8_t*>(buffer) + f.offset, &value, sizeof value);
}
void put(void* buffer, const FieldPlace& f, const platform::odbc::Timestamp& value) {
  std::memcpy(static_cast<uint8_t*>(buffer) + f.offset, &value, sizeof value);
}

// A line flagged with kCcts or kClct, or both, is neither posted to the PLU table nor inserted as
// a sales line; both callers return 0 for it.
bool lineSkipsLink(const void* line) { return (getU16(line, line::kFlags) & (line::kCcts | line::kClct)) != 0; }

// A statement of the context: the one kept on the connection from an
// earlier commit, or one allocated on first use.
bool ensure(OdbcStmt& statement, CDatabase& database, int slot) {
  // A statement the connection kept for this slot from an earlier commit is reused first; a new
  // one is allocated only when none is kept, and false leaves the caller to report the error.
  if (!statement) statement = database.TakeKept(slot);
  if (!statement) statement = Statement::allocate(database.Connection());
  return statement != nullptr;
}

}  // namespace

// Returns 0 when there is nothing to post (kind unmapped, points not linked, zero delta, empty
// code or no such customer), -1 on any ODBC failure and 1 once the balance is added to.
int32_t OutsideLink::OdbcPostCustomerPoints(const char* code, int32_t delta, int32_t reverse) {
  const OdbcKindMap& map = state_.kinds[kCustomerSlot];
  if (map.count == 0 || state_.pointsLinked == 0 || delta == 0) return 0;
  if (!OdbcIsOpen()) return -1;
  postingTable_ = map.table;
  // postingTable_ is already set here, so it names the customer table even when an empty code
  // returns 0.
  if (!code || !*code) return 0;
  // The customer is read by its exact code: a prefix would find "120" for "12".
  OdbcStmt statement = Statement::allocate(state_.database->Connection());
  if (!statement || !statement->bindText(1, 0, 0, code)) {
    ReportOdbcError(&statement);
    return -1;
  }
  // The kind's select text ends where the "?" is appended, and the code bound as parameter 1 fills
  // it.
  if (odbcExecute(&statement, map.select + "?") != 0) return -1;
  const auto fetched = statement->fetch();
  if (fetched == Statement::Fetch::Error) {
    ReportOdbcError(&statement);
    return -1;
  }
  if (fetched == Statement::Fetch::End) {
    OdbcDrop(&statement);
    return 0;
  }
  // The cursor is closed so the same statement can be reused for the update below.
  if (!statement->close()) {
    ReportOdbcError(&statement);
    return -1;
  }
  uint8_t record[odbccustomer::kLen] = {};
  // Reverse posts the opposite amount: adding 50 points, then posting the same call with reverse
  // set, adds -50 and takes them back.
  put(record, odbccustomer::kPointBalance, reverse ? -delta : delta);
  const OdbcField field = linkField(odbccustomer::kPointBalance);
  std::string text;
  // Additive mask 1 marks the single field as an addition; n is the count of parameters the
  // builder bound, so the code goes to n + 1 for the appended "?", and n == 0 leaves nothing to
  // run.
  const int32_t n = BuildLinkUpdate(odbclink::kCustomers, &text, 1, &field, record, &statement, nullptr, 1);
  if (n < 0) {
    OdbcDrop(&statement);
    return -1;
  }
  if (n > 0) {
    if (!statement->bindText(n + 1, 0, 0, code)) {
      ReportOdbcError(&statement);
      return -1;
    }
    if (odbcExecute(&statement, text + "?") != 0) return -1;
  }
  OdbcDrop(&statement);
  return 1;
}

// Any result of the item lookup other than 1 is returned as it is; otherwise a reorder row may be
// inserted first, then the item's counters and state texts are written in one UPDATE keyed by the
// line's code.
int32_t OutsideLink::OdbcPostPluSale(OdbcPostContext* context, const void* line, int32_t reverse) {
  if (state_.kinds[kPluSlot].count == 0 || !line || lineSkipsLink(line)) return 0;
  if (!OdbcIsOpen() || !context) return -1;
  postingTable_ = state_.kinds[kPluSlot].table;
  const std::string code = getText(line, line::kCode, line::kCodeLen);
  uint8_t item[odbcplu::kLen];
  const int32_t found = OdbcSelectPlu(code.c_str(), item);
  if (found != 1) return found;

  const int32_t q = getI32(line, line::kUnit), amount = getI32(line, line::kPrice), cost = getI32(line, line::kUnitNet);
  const int32_t u = i32(item, odbcplu::kSaleUnit), s = i32(item, odbcplu::kStock), b = i32(item, odbcplu::kBaseStock);
  // n is the stock pieces the line moves: q units times the item's sale unit u, kept in 64 bits.
  const int64_t n = static_cast<int64_t>(q) * u;
  const bool shortage = !reverse && s >= 0 && s < n;
  // A reorder fires only on the sale that takes stock from at least b to below b: with s = 12, b =
  // 10, q = 1, u = 3, n = 3 and 12 < 13, so it fires; at s = 9 the test s >= b fails and no second
  // order is made.
  const bool reorder = !reverse && b != 0 && u != 0 && s >= 1 && s >= b && s < n + b;
  const uint8_t* block = engine_.Preferences().OrderBlock();
  const uint16_t orderer = getU16(block, orderblock::kOrderer.offset);
  const std::string supplier = getText(block, orderblock::kSupplier.offset, orderblock::kSupplier.size);

  // The changes to write: counters as additions, state texts as values.
  uint8_t change[odbcplu::kLen] = {};
  OdbcField fields[8];
  int32_t count = 0;
  uint32_t additive = 0;
  // Fields added through add get their bit in additive at their index, so the update adds them to
  // the column; fields from set get no bit and are written as values. fields has room for six
  // additions and two texts.
  auto add = [&](const FieldPlace& f, int32_t value) {
    put(change, f, value);
    additive |= 1u << count;
    fields[count++] = linkField(f);
  };
  auto set = [&](const FieldPlace& f, const std::string& text) {
    putText(change, f.offset, f.size, text);
    fields[count++] = linkField(f);
  };

  bool ordered = false;
  int32_t orderQuantity = 0;
  // The order row is built only when the order kind is mapped and kTextKey is clear in orderFlags.
  if (reorder && !(state_.orderFlags & odbclink::kTextKey) && state_.kinds[kOrderSlot].count > 0) {
    using namespace odbcorder;
    uint8_t order[kLen] = {};
    const int64_t now = platform::unixSecondsOf(platform::localTime());
    putU32(order, kOrderer.offset, orderer);
    putU32(order, kStatus.offset, getU16(block, orderblock::kStatus.offset));
    platform::odbc::Timestamp ts;
    MakeSqlTimestamp(&ts, now, 0);
    put(order, kDate, ts);
    putText(order, kSupplier.offset, kSupplier.size, supplier);
    putText(order, kItemCode.offset, kItemCode.size, getText(item, odbcplu::kCode.offset, odbcplu::kCode.size));
    // Price of one piece: the item's unit price divided by a sale unit above 1, so 600 with u = 3
    // gives 200.0.
    put(order, kUnitPrice, static_cast<double>(getU32(item, odbcplu::kUnitPrice.offset)) / (u > 1 ? u : 1));
    // The item's own lead days win; zero falls back to the order block's days, and the due date is
    // now plus days times 86400 seconds.
    int32_t days = i32(item, odbcplu::kLeadDays);
    if (days == 0) days = getU16(block, orderblock::kLeadDays.offset);
    MakeSqlTimestamp(&ts, now + static_cast<int64_t>(days) * 24 * 3600, 0);
    put(order, kDueDate, ts);
    // Enough whole order units to bring the stock back to its proper level.
    const int64_t shortfall = n - s + i32(item, odbcplu::kProperStock);
    const int32_t w = i32(item, odbcplu::kOrderUnit);
    const int64_t v = w > 1 ? w : 1;
    int64_t k = shortfall / v;
    if (w > 1 && shortfall % w != 0) k += 1;
    int64_t quantity = v * k;
    if (quantity < i32(item, odbcplu::kLeastOrder)) quantity = i32(item, odbcplu::kLeastOrder);
    orderQuantity = static_cast<int32_t>(quantity);
    put(order, kQuantity, orderQuantity);
    static constexpr OdbcField kOrderFields[] = {linkField(kOrderer),  linkField(kStatus),   linkField(kDate),
                                                 linkField(kSupplier), linkField(kItemCode), linkField(kQuantity),
                                                 linkField(kUnitPrice), linkField(kDueDate)};
    OdbcStmt& statement = context->statements[OdbcPostContext::kOrderInsert];
    if (!ensure(statement, *state_.database, OdbcPostContext::kOrderInsert)) {
      ReportOdbcError(&statement);
      return -1;
    }
    std::string text;
    const int32_t bound = BuildLinkInsert(odbclink::kOrders, &text, static_cast<int32_t>(std::size(kOrderFields)),
                                          kOrderFields, order, &statement, nullptr);
    if (bound < 0) return -1;
    // Only a row actually inserted sets ordered, and only then is the ordered count added to the
    // item.
    if (bound > 0) {
      if (odbcExecute(&statement, text) != 0) return -1;
      if (!statement->close()) {
        ReportOdbcError(&statement);
        return -1;
      }
      ordered = true;
    }
  }

  // g flips every counter for a reversal, so posting and reversing the same line cancel out.
  const int32_t g = reverse ? -1 : 1;
  add(odbcplu::kCount, q * g);
  add(odbcplu::kAmount, amount * g);
  // Cost and margin base are added only when quantity and unit net are both nonzero; otherwise 0
  // is added, which keeps the field list fixed but leaves the columns unchanged.
  const bool costed = q != 0 && cost != 0;
  add(odbcplu::kCost, costed ? cost * q * g : 0);
  add(odbcplu::kMarginBase, costed ? amount * g : 0);
  // Stock falls by n pieces on a sale and rises by n on a reversal.
  add(odbcplu::kStock, static_cast<int32_t>(-n * g));
  if (ordered) add(odbcplu::kOrdered, orderQuantity);
  char number[16];
  // The orderer is printed as four zero-padded digits, 7 becoming "0007".
  std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(orderer));
  // A shortage records the orderer's number, or a fixed text when the orderer is 0.
  if (shortage) set(odbcplu::kStockError, orderer ? std::string(number) : std::string("在庫数異常"));
  if (reorder) {
    // With orderer 7 and supplier "ABC" the state is "0007,ABC"; with orderer 0 it is just "ABC",
    // and with no supplier just the number.
    std::string state = orderer ? number : "";
    if (!supplier.empty()) state += (orderer ? "," : "") + supplier;
    set(odbcplu::kShortage, state);
  }

  OdbcStmt& statement = context->statements[OdbcPostContext::kPluUpdate];
  if (!ensure(statement, *state_.database, OdbcPostContext::kPluUpdate)) {
    ReportOdbcError(&statement);
    return -1;
  }
  std::string text;
  const int32_t bound =
      BuildLinkUpdate(odbclink::kPlu, &text, count, fields, change, &statement, nullptr, additive);
  if (bound < 0) return -1;
  if (bound > 0) {
    // The code is bound after the builder's parameters to match the "?" appended to the WHERE
    // text.
    if (!statement->bindText(bound + 1, 0, 0, code) || !statement->run(text + "?") || !statement->close()) {
      ReportOdbcError(&statement);
      return -1;
    }
  }
  return 1;
}

int64_t OutsideLink::postTime() const {
  // A nonzero saleTime_ stamps the rows with the sale's own time; otherwise the current local time
  // is used.
  return saleTime_ ? saleTime_ : platform::unixSecondsOf(platform::localTime());
}

// Inserts one sales row per posted line; counts and amounts carry the line's sign, and reversed
// lines get rows of their own instead of removing earlier ones.
int32_t OutsideLink::OdbcPostSalesLine(OdbcPostContext* context, const void* line, int32_t reverse) {
  if (state_.kinds[kSalesSlot].count == 0 || !line || lineSkipsLink(line)) return 0;
  if (!OdbcIsOpen() || !context) return -1;
  postingTable_ = state_.kinds[kSalesSlot].table;
  const int32_t g = reverse ? -1 : 1;
  const int32_t q = getI32(line, line::kUnit), cost = getI32(line, line::kUnitNet);
  using namespace odbcsale;
  uint8_t sale[kLen] = {};
  const uint8_t* l = static_cast<const uint8_t*>(line);
  platform::odbc::Timestamp ts;
  MakeSqlTimestamp(&ts, postTime(), 1);
  put(sale, kTime, ts);
  putU32(sale, kStore.offset, getU32(engine_.Preferences().OrderBlock(), orderblock::kStore.offset));
  // The clerk is the manager record's number, or 0 when no manager is set.
  putU16(sale, kClerk.offset,
         engine_.Preferences().Manager() ? getU16(engine_.Preferences().Manager(), clerk::kNumber.offset) : 0);
  putU16(sale, kDepartment.offset, keyNumber(getU16(line, line::kKeyCode)));
  // The customer code is copied as kCustomer.size raw bytes from the context, not as text.
  std::memcpy(sale + kCustomer.offset, context->customerCode, kCustomer.size);
  std::memcpy(sale + kName.offset, l + line::kDisplayName, line::kDisplayNameLen);
  std::memcpy(sale + kCode.offset, l + line::kCode, line::kCodeLen);
  std::memcpy(sale + kSubCode.offset, l + line::kSubCode, line::kSubCodeLen);
  const uint16_t flags = getU16(line, line::kFlags);
  // Each tax flag of the line becomes a 0 or 1 byte in its own column.
  sale[kInnerTax.offset] = (flags & line::kInnerTax) ? 1 : 0;
  sale[kNonTaxable.offset] = (flags & line::kNonTaxable) ? 1 : 0;
  sale[kTaxExempt.offset] = (flags & line::kTaxExempt) ? 1 : 0;
  sale[kNoSpecialTax.offset] = (flags & line::kNoSpecialTax) ? 1 : 0;
  // Only count and amount are signed: reversing q = 2 at 150 gives count -2, unit price 150 and
  // amount -300.
  put(sale, kCount, q * g);
  put(sale, kUnitPrice, getI32(line, line::kUnitPrice));
  put(sale, kAmount, getI32(line, line::kPrice) * g);
  // The purchase price is the per-unit net, unlike the PLU cost, which multiplies it by q.
  put(sale, kPurchasePrice, q != 0 && cost != 0 ? static_cast<double>(cost) : 0.0);
  static constexpr OdbcField kFields[] = {
      linkField(kTime),      linkField(kStore),       linkField(kClerk),         linkField(kDepartment),
      linkField(kCustomer),  linkField(kName),        linkField(kCode),          linkField(kSubCode),
      linkField(kInnerTax),  linkField(kNonTaxable),  linkField(kTaxExempt),     linkField(kNoSpecialTax),
      linkField(kCount),     linkField(kUnitPrice),   linkField(kAmount),        linkField(kPurchasePrice)};
  OdbcStmt& statement = context->statements[OdbcPostContext::kSalesInsert];
  if (!ensure(statement, *state_.database, OdbcPostContext::kSalesInsert)) {
    ReportOdbcError(&statement);
    return -1;
  }
  std::string text;
  const int32_t bound = BuildLinkInsert(odbclink::kSalesLines, &text, static_cast<int32_t>(std::size(kFields)), kFields,
                                        sale, &statement, nullptr);
  if (bound < 0) return -1;
  // A builder that bound nothing inserts no row but still counts as posted.
  if (bound == 0) return 1;
  if (!statement->run(text) || !statement->close()) {
    ReportOdbcError(&statement);
    return -1;
  }
  return 1;
}

// Adds a commit's sums to the store's settlement row for today when exactly one exists; otherwise
// inserts a row holding this commit's sums alone.
int32_t OutsideLink::OdbcPostSettlement(OdbcPostContext* context) {
  // The time is fixed once, so the window and the row's timestamp come from the same instant.
  const int64_t now = postTime();
  if (state_.kinds[kSettlementSlot].count == 0) return 0;
  if (!OdbcIsOpen() || !context) return -1;
  postingTable_ = state_.kinds[kSettlementSlot].table;
  uint8_t row[odbcsettle::kLen] = {};
  OdbcStmt& statement = context->statements[OdbcPostContext::kSettlementRow];
  auto failed = [&]() {
    ReportOdbcError(&statement);
    return -1;
  };
  if (!ensure(statement, *state_.database, OdbcPostContext::kSettlementRow)) return failed();

  // Today's row of this store: the window of today's local date and the
  // store id, both as parameters.
  const char* dateColumn = GetLinkColumnName(odbcsettle::kTime.offset, odbclink::kSettlement);
  const char* storeColumn = GetLinkColumnName(odbcsettle::kStore.offset, odbclink::kSettlement);
  const uint32_t store = getU32(engine_.Preferences().OrderBlock(), orderblock::kStore.offset);
  platform::odbc::Timestamp from, to;
  MakeSqlTimestamp(&from, now, 0);
  // to copies from's date and sets its time to 23:59:59, closing the window at the end of that
  // day.
  to = from;
  to.hour = 23;
  to.minute = 59;
  to.second = 59;
  std::string window;
  // With neither column mapped the window stays empty, no select runs, rows stays 0 and a new row
  // is inserted.
  if (dateColumn || storeColumn) {
    window = " WHERE (";
    if (dateColumn) window += "(" + quoteColumn(dateColumn) + " BETWEEN ? AND ?)";
    if (dateColumn && storeColumn) window += " AND ";
    if (storeColumn) window += "(" + quoteColumn(storeColumn) + " = ?)";
    window += ")";
  }
  // Binds the date pair, then the store, from index first: 1 for the select, or after the SET
  // values for the update, so with 8 SET values they go to 9, 10 and 11.
  auto bindWindow = [&](int first) {
    int n = first;
    if (dateColumn && (!statement->bindValue(n++, platform::odbc::CType::Timestamp, platform::odbc::kSqlTimestamp, 19, &from) ||
                       !statement->bindValue(n++, platform::odbc::CType::Timestamp, platform::odbc::kSqlTimestamp, 19, &to)))
      return false;
    if (storeColumn && !statement->bindValue(n, platform::odbc::CType::UInt32, platform::odbc::kSqlInteger, 10, &store))
      return false;
    return true;
  };
  int32_t rows = 0;
  if (!window.empty()) {
    if (!bindWindow(1) || !statement->execute(state_.kinds[kSettlementSlot].select + window)) return failed();
    // Rows are only counted; none of their values are read.
    for (;;) {
      const auto fetched = statement->fetch();
      if (fetched == Statement::Fetch::End) break;
      if (fetched == Statement::Fetch::Error) return failed();
      ++rows;
    }
    if (!statement->close()) return failed();
  }

  using namespace odbcsettle;
  // The assert keeps context->sums and the settlement totals the same length, so each sum has a
  // column.
  static_assert(kTotalCount == OdbcPostContext::kSums, "one settlement total for each sum of a commit");
  platform::odbc::Timestamp ts;
  MakeSqlTimestamp(&ts, now, 1);
  put(row, kTime, ts);
  putU32(row, kStore.offset, store);
  putU16(row, kSection.offset, static_cast<uint16_t>(context->sectionPrice));
  putU16(row, kClerk.offset,
         engine_.Preferences().Manager() ? getU16(engine_.Preferences().Manager(), clerk::kNumber.offset) : 0);
  constexpr int kHead = 4;  // time, store, section, clerk; then the totals
  OdbcField fields[kHead + kTotalCount] = {linkField(kTime), linkField(kStore), linkField(kSection),
                                           linkField(kClerk)};
  uint32_t additive = 0;
  for (int i = 0; i < kTotalCount; ++i) {
    put(row, kTotals[i], context->sums[i]);
    fields[kHead + i] = linkField(kTotals[i]);
    // Only the totals are additions; time, store, section and clerk are written as values, so an
    // update overwrites them with this commit's. Bits stay below 32 only while kTotalCount is at
    // most 28.
    additive |= 1u << (kHead + i);
  }
  std::string text;
  int32_t bound;
  // Exactly one row of today: this transaction is added to it. None, or
  // several (two registers that both began the day), get a row of this
  // transaction's own, so no total is counted twice.
  if (rows == 1) {
    bound = BuildLinkUpdate(odbclink::kSettlement, &text, kHead + kTotalCount, fields, row, &statement, nullptr,
                            additive);
    if (bound > 0) {
      // The update reuses the select's window text and binds its parameters again after the SET
      // values.
      text += window;
      if (!bindWindow(bound + 1)) return failed();
    }
  } else {
    bound = BuildLinkInsert(odbclink::kSettlement, &text, kHead + kTotalCount, fields, row, &statement, nullptr);
  }
  // A builder failure returns -1 without a further report here.
  if (bound < 0) return -1;
  if (bound > 0 && (!statement->execute(text) || !statement->close())) return failed();
  return 1;
}

// Writes a PLU item's list order to the outside table, keyed by its code; the statement belongs to
// the caller and is allocated on first use.
int32_t OutsideLink::OdbcExecText(OdbcStmt* statement, const void* plu) {
  if (state_.kinds[kPluSlot].count == 0) return 0;
  if (!OdbcIsOpen() || !statement || !plu) return -1;
  const std::string code = getText(plu, plu::kCode.offset, plu::kCode.size);
  if (code.empty()) return -1;
  uint8_t record[odbcplu::kLen] = {};
  // The register's PLU record is copied into a zeroed record of the link's length, which must be
  // at least kTables[kPluTable].recordLen.
  std::memcpy(record, plu, kTables[kPluTable].recordLen);
  if (!*statement) *statement = Statement::allocate(state_.database->Connection());
  if (!*statement) {
    ReportOdbcError(statement);
    return -1;
  }
  const OdbcField field = linkField(odbcplu::kListOrder);
  std::string text;
  // No additive mask is given, so the list order is written as a value rather than added.
  const int32_t bound = BuildLinkUpdate(odbclink::kPlu, &text, 1, &field, record, statement, nullptr);
  if (bound < 0) return -1;
  if (bound > 0) {
    if (!(*statement)->bindText(bound + 1, 0, 0, code) || !(*statement)->execute(text + "?")) {
      ReportOdbcError(statement);
      return -1;
    }
  }
  // The statement is closed even when nothing was bound, so the caller can reuse it for the next
  // item.
  if (!(*statement)->close()) {
    ReportOdbcError(statement);
    return -1;
  }
  return 1;
}

}  // namespace varnex::reg
