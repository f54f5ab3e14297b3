// The link a new shop's project ships with: one record of "ODBCリンク" for
// every register field of the five link kinds, so that the link screen lists
// each field and a shop only picks the outside table and columns, and the
// connection to the shop's own SQLite file in its data folder, which the
// sales lines and the settlement totals are posted to.
//
// The customer, PLU and order kinds ship unlinked: once linked, the outside
// database serves those files and the register no longer edits them itself.
#pragma once

#include <cstdint>
#include <vector>

#include "app/register/odbc/odbc_link.h"

namespace varnex::reg {

// A database file named without a folder lies in the data folder (see
// OutsideLink::OdbcConnect).
inline constexpr char kShippedDatabase[] = "Varnex.sqlite3";
inline constexpr char kShippedConnect[] = "DRIVER=SQLite3;DATABASE=Varnex.sqlite3;";

// SQL data types of the outside columns.
inline constexpr int16_t kSqlInteger = 4, kSqlSmallInt = 5, kSqlDouble = 8, kSqlVarChar = 12, kSqlTimestamp = 93;

struct ShippedLinkField {
  uint32_t kind;
  FieldPlace field;
  uint16_t flags = 0;
  int16_t sqlType = 0;     // of the linked column; 0 when not linked
  const char* table = "";  // the outside table and column, empty: not linked
  const char* column = "";
};

inline std::vector<ShippedLinkField> ShippedLinkFields() {
  using namespace odbclink;
  std::vector<ShippedLinkField> f;
  auto add = [&](uint32_t kind, const FieldPlace& field, uint16_t flags = 0) { f.push_back({kind, field, flags}); };
  add(kCustomers, odbccustomer::kCode, kKeyColumn | kTextKey);
  for (const FieldPlace& p : {odbccustomer::kName, odbccustomer::kKeyword1, odbccustomer::kKeyword2,
                              odbccustomer::kKeyword3, odbccustomer::kPointRate, odbccustomer::kPointBalance})
    add(kCustomers, p);

  add(kPlu, odbcplu::kName);
  add(kPlu, odbcplu::kPrintName);
  add(kPlu, odbcplu::kCode, kKeyColumn | kTextKey);
  add(kPlu, odbcplu::kDepartment);
  add(kPlu, {odbcplu::kAttributes.name, 52, 2, FieldKind::Bits, 4, 0});
  // The flags of the attribute word, one bit each; the tax-rate slot and
  // the rounding take two.
  const struct { const char* name; uint8_t width, bit; } kAttributeBits[] = {
      {"ポイント対象指定", 1, 4}, {"戻取引禁止指定", 1, 5},   {"登録１禁止指定", 1, 6},
      {"登録２禁止指定", 1, 7},   {"売価変更禁止指定", 1, 8}, {"内税指定", 1, 9},
      {"消費税非課税指定", 1, 10}, {"特地税非課税指定", 1, 11}, {"税率選択", 2, 12},
      {"端数処理", 2, 14}};
  for (const auto& b : kAttributeBits) add(kPlu, {b.name, 52, 2, FieldKind::Bits, b.width, b.bit});
  for (const FieldPlace& p :
       {odbcplu::kListOrder, odbcplu::kUnitPrice, odbcplu::kCount, odbcplu::kAmount, odbcplu::kCost,
        odbcplu::kMarginBase, odbcplu::kPurchasePrice, odbcplu::kSaleUnit, odbcplu::kBaseStock, odbcplu::kStock,
        odbcplu::kProperStock, odbcplu::kLeastOrder, odbcplu::kOrdered, odbcplu::kLeadDays, odbcplu::kOrderUnit,
        odbcplu::kStockError, odbcplu::kShortage})
    add(kPlu, p);

  add(kOrders, odbcorder::kNumber, kKeyColumn);
  for (const FieldPlace& p : {odbcorder::kOrderer, odbcorder::kStatus, odbcorder::kDate, odbcorder::kSupplier,
                              odbcorder::kItemCode, odbcorder::kName, odbcorder::kPrintName, odbcorder::kQuantity,
                              odbcorder::kUnitPrice, odbcorder::kPurchasePrice, odbcorder::kDueDate,
                              odbcorder::kDepartment})
    add(kOrders, p);
  add(kOrders, odbcorder::kTextNumber, kKeyColumn | kTextKey);

  auto linked = [&](uint32_t kind, const FieldPlace& field, const char* table, const char* column, int16_t type) {
    f.push_back({kind, field, 0, type, table, column});
  };
  linked(kSalesLines, odbcsale::kTime, "sales", "saletime", kSqlTimestamp);
  linked(kSalesLines, odbcsale::kStore, "sales", "store", kSqlInteger);
  linked(kSalesLines, odbcsale::kClerk, "sales", "clerk", kSqlSmallInt);
  linked(kSalesLines, odbcsale::kDepartment, "sales", "dept", kSqlSmallInt);
  linked(kSalesLines, odbcsale::kCustomer, "sales", "customer", kSqlVarChar);
  linked(kSalesLines, odbcsale::kName, "sales", "itemname", kSqlVarChar);
  linked(kSalesLines, odbcsale::kCode, "sales", "itemcode", kSqlVarChar);
  linked(kSalesLines, odbcsale::kSubCode, "sales", "subcode", kSqlVarChar);
  linked(kSalesLines, odbcsale::kInnerTax, "sales", "innertax", kSqlSmallInt);
  linked(kSalesLines, odbcsale::kNonTaxable, "sales", "nontax", kSqlSmallInt);
  linked(kSalesLines, odbcsale::kTaxExempt, "sales", "exempt", kSqlSmallInt);
  linked(kSalesLines, odbcsale::kNoSpecialTax, "sales", "nospecial", kSqlSmallInt);
  linked(kSalesLines, odbcsale::kCount, "sales", "qty", kSqlInteger);
  linked(kSalesLines, odbcsale::kUnitPrice, "sales", "unitprice", kSqlInteger);
  linked(kSalesLines, odbcsale::kAmount, "sales", "amount", kSqlInteger);
  linked(kSalesLines, odbcsale::kPurchasePrice, "sales", "unitcost", kSqlDouble);

  linked(kSettlement, odbcsettle::kTime, "settlement", "settled", kSqlTimestamp);
  linked(kSettlement, odbcsettle::kStore, "settlement", "store", kSqlInteger);
  linked(kSettlement, odbcsettle::kSection, "settlement", "section", kSqlSmallInt);
  linked(kSettlement, odbcsettle::kClerk, "settlement", "clerk", kSqlSmallInt);
  const char* const kTotals[odbcsettle::kTotalCount] = {
      "netcount", "netamount", "grosscount", "grossamount", "paidin", "paidout",     "cash",
      "credit",   "card",      "coupon",     "points",      "granted", "carddeposit", "codesale"};
  for (int i = 0; i < odbcsettle::kTotalCount; ++i)
    linked(kSettlement, odbcsettle::kTotals[i], "settlement", kTotals[i], kSqlInteger);
  return f;
}

// The 80-byte link record of a shipped field.
inline std::vector<uint8_t> ShippedLinkRecord(const ShippedLinkField& s) {
  using namespace odbclink;
  std::vector<uint8_t> r(80, 0);
  const OdbcField d = linkField(s.field);
  putU32(r.data(), kKind.offset, s.kind);
  putU16(r.data(), kFieldOffset.offset, d.offset);
  putU16(r.data(), kFieldSize.offset, d.size);
  putU16(r.data(), kFieldWord.offset, d.position);
  putU16(r.data(), kItemType.offset, d.type);
  putU16(r.data(), kLinkFlags.offset, s.flags);
  putU16(r.data(), kSqlType.offset, static_cast<uint16_t>(s.sqlType));
  putText(r.data(), kOuterTable.offset, 32, s.table);
  putText(r.data(), kOuterColumn.offset, 32, s.column);
  return r;
}

}  // namespace varnex::reg
