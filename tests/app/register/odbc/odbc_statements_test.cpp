// The link's field map, statement texts with their parameters, value
// conversion, upkeep of older link records and the outside catalog, against
// each outside backend.
#include <algorithm>
#include <cstring>

#include "app/register/odbc/odbc_fixture.h"

#include "app/register/odbc/outside_link.h"

using namespace varnex::reg;
using varnex_test::linkRecord;
using varnex_test::OdbcLinkTest;

namespace {

// A fixture that can swap the open engine's link records between cases, so one linked engine
// serves several maps in one test.
class OdbcMapTest : public OdbcLinkTest {
 protected:
  // Replaces every link record of the open engine.
  void relink(const std::vector<std::vector<uint8_t>>& records) {
    FileDBHandle link = engine->Table(kOdbcLinkTable);
    // Deletes records 0 through size minus one; std::max keeps the upper index at 0 when the table
    // has no records, so the call never gets -1.
    FileDBRecDelete(link, 0, std::max(0, FileDBRecGetSize(link) - 1), nullptr);
    // Records land at positions 0, 1, 2, … in vector order, and that order matters: the builders
    // read the link records in sequence and can stop before the end.
    for (size_t i = 0; i < records.size(); ++i) FileDBRecWrite(link, static_cast<int32_t>(i), records[i].data());
  }
};
VARNEX_ODBC_BACKENDS(OdbcMapTest);

TEST_P(OdbcMapTest, QuotesNamesAsTheDriverDoesSplittingASchema) {
  // Without a connection: brackets.
  ASSERT_TRUE(open());
  // Before any connection, quoting falls back to brackets and splits the name at its dot into
  // schema and table.
  EXPECT_EQ(engine->Link().QuoteSqlName("dbo.PLU"), "[dbo].[PLU]");
  // SQLite takes brackets; PostgreSQL reports the double quote.
  openLinked();
  // Each case gives the bracket form and the double-quote form. A dot at either end stays inside
  // one name rather than splitting it. A closing bracket inside a name is doubled in the bracket
  // form ("a]b" gives "[a]]b]"), and a double quote is doubled in the quote form.
  const struct { const char* name; const char* brackets; const char* quotes; } cases[] = {
      {"dbo.PLU", "[dbo].[PLU]", "\"dbo\".\"PLU\""}, {".PLU", "[.PLU]", "\".PLU\""}, {"PLU.", "[PLU.]", "\"PLU.\""},
      {"PLU", "[PLU]", "\"PLU\""},                   {"a]b", "[a]]b]", "\"a]b\""},   {"a\"b", "[a\"b]", "\"a\"\"b\""}};
  for (const auto& c : cases)
    EXPECT_EQ(engine->Link().QuoteSqlName(c.name), onPostgres() ? c.quotes : c.brackets) << c.name;
  // A null name yields an empty string, not a quoted empty name.
  EXPECT_EQ(engine->Link().QuoteSqlName(nullptr), "");
}

TEST_P(OdbcMapTest, LoadsEachKindOrSwitchesItOff) {
  using odbclink::kCustomers;
  openLinked();
  // Relinks with the given records, builds the select for one kind, and returns the column count
  // the builder leaves in count, or -1 whenever the builder's result is negative.
  auto load = [&](const std::vector<std::vector<uint8_t>>& records, uint32_t kind, std::string* text) {
    relink(records);
    int32_t count = 14;
    uint8_t descriptors[34][8];
    char names[34][32];
    const int32_t r = engine->Link().BuildLinkSelect(kind, text, &count, descriptors, names, nullptr);
    return r < 0 ? -1 : count;
  };
  std::string text;
  // Two columns of one table, C1 in the record that makes the WHERE: both are selected, and the
  // text stops after "= " so that a key's value can follow it.
  EXPECT_EQ(load({linkRecord(kCustomers, 0, 28, 0, "T", "C1", 1), linkRecord(kCustomers, 32, 32, 0, "T", "C2")},
                 kCustomers, &text),
            2);
  EXPECT_EQ(text, quoted("SELECT [C1], [C2] FROM [T] WHERE [C1] = "));
  // No column names at all: off, without an error.
  EXPECT_EQ(load({linkRecord(kCustomers, 0, 28, 0, "", "", 1)}, kCustomers, &text), 0);
  // Two keys, two tables: the kind fails.
  EXPECT_EQ(load({linkRecord(kCustomers, 0, 28, 0, "T", "A", 1), linkRecord(kCustomers, 32, 32, 0, "T", "B", 1)},
                 kCustomers, &text),
            -1);
  // The key in T and another column in U: columns spread over two tables fail the kind as well.
  EXPECT_EQ(load({linkRecord(kCustomers, 0, 28, 0, "T", "A", 1), linkRecord(kCustomers, 32, 32, 0, "U", "B")},
                 kCustomers, &text),
            -1);
  // Customers without a key: off. Sales lines need none.
  EXPECT_EQ(load({linkRecord(kCustomers, 32, 32, 0, "T", "B")}, kCustomers, &text), 0);
  // Sales lines load with a single column, and their select has no WHERE at all.
  EXPECT_EQ(load({linkRecord(odbclink::kSalesLines, 136, 4, 7, "S", "qty")}, odbclink::kSalesLines, &text), 1);
  EXPECT_EQ(text, quoted("SELECT [qty] FROM [S]"));
}

TEST_P(OdbcMapTest, UpdateAndInsertTextsBindEveryValueWithItsOwnLength) {
  // The map's table is there outside: a link whose map names a table the
  // outside lacks waits rather than linking.
  exec(R"(CREATE TABLE "T" ("K" VARCHAR(14), "A" VARCHAR(24), "B" INTEGER, "C" VARCHAR(12)))");
  // Four PLU fields mapped to T: K at offset 36 is the column of the WHERE, A is text at 0, B is
  // kind 7 at 60, and C is text at 24.
  openLinked({linkRecord(odbclink::kPlu, 36, 14, 0, "T", "K", 3, 12), linkRecord(odbclink::kPlu, 0, 24, 0, "T", "A", 0, 12),
              linkRecord(odbclink::kPlu, 60, 4, 7, "T", "B", 0, 4), linkRecord(odbclink::kPlu, 24, 12, 0, "T", "C", 0, 12)});
  uint8_t record[168] = {};
  putText(record, 0, 24, "abc");
  // C's 12 bytes carry no zero, so its bound length can only come from the field's size.
  std::memset(record + 24, 'x', 12);  // a full field without a zero byte
  putI32(record, 60, 500);
  // The values are offset, size, an unused 0 and kind, as in the link records. "none" at 80 has no
  // link record, so an update of it alone binds nothing.
  const OdbcField a{0, 24, 0, 0}, b{60, 4, 0, 7}, c{24, 12, 0, 0}, none{80, 4, 0, 7};
  OdbcStmt statement = platform::odbc::Statement::allocate(engine->Link().OdbcDatabase()->Connection());
  std::string text;
  int32_t lengths[3] = {};
  const OdbcField two[] = {a, b};
  // Returns the count of values bound; lengths gets one entry per bound value, in field order.
  EXPECT_EQ(engine->Link().BuildLinkUpdate(odbclink::kPlu, &text, 2, two, record, &statement, lengths), 2);
  EXPECT_EQ(text, quoted("UPDATE [T] SET [A] = ?, [B] = ? WHERE [K] = "));
  EXPECT_EQ(lengths[0], 3);  // the text alone, no terminating zero
  EXPECT_EQ(lengths[1], 4);
  // The statement is closed before the same handle is passed to the next build.
  statement->close();
  const OdbcField three[] = {a, b, c};
  EXPECT_EQ(engine->Link().BuildLinkInsert(odbclink::kPlu, &text, 3, three, record, &statement, lengths), 3);
  EXPECT_EQ(text, quoted("INSERT INTO [T] ([A], [B], [C]) VALUES (?, ?, ?)"));
  EXPECT_EQ(lengths[0], 3);
  EXPECT_EQ(lengths[2], 12);
  statement->close();
  EXPECT_EQ(engine->Link().BuildLinkUpdate(odbclink::kPlu, &text, 1, &none, record, &statement, lengths), 0);
  // The trailing 1 turns the assignment into an increment, and COALESCE makes a NULL column count
  // up from 0.
  EXPECT_EQ(engine->Link().BuildLinkUpdate(odbclink::kPlu, &text, 1, &b, record, &statement, lengths, 1), 1);
  EXPECT_EQ(text, quoted("UPDATE [T] SET [B] = COALESCE([B], 0) + ? WHERE [K] = "));
  OdbcDrop(&statement);
}

// The builder reads records only until the requested fields are bound. A record of another table
// after that point is ignored, and a key record after it is never reached, so that update has no
// key and fails. With nothing bound, the result is 0 when a key was read and -1 without one; sales
// lines need no key.
TEST_P(OdbcMapTest, AnUpdateReadsTheLinkRecordsOnlyUntilEveryFieldIsBound) {
  using odbclink::kPlu;
  using odbclink::kSalesLines;
  openLinked();
  uint8_t record[odbcplu::kLen] = {};
  putText(record, odbcplu::kName.offset, odbcplu::kName.size, "abc");
  // kStock has a link record in no case, so it never binds.
  const OdbcField name = linkField(odbcplu::kName), unlinked = linkField(odbcplu::kStock);
  const auto key = linkRecord(kPlu, 36, 14, 0, "T", "K", 3), a = linkRecord(kPlu, 0, 24, 0, "T", "A");
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> records;
    uint32_t kind;
    OdbcField field;
    int32_t result;
    const char* text;  // of a result above 0
  } cases[] = {
      {"another table after the last field bound", {key, a, linkRecord(kPlu, 24, 12, 0, "U", "C")}, kPlu, name, 1,
       "UPDATE [T] SET [A] = ? WHERE [K] = "},
      {"a key after the last field bound", {a, key}, kPlu, name, -1, nullptr},
      {"no key, nothing bound", {a}, kPlu, unlinked, -1, nullptr},
      {"a key, nothing bound", {key, a}, kPlu, unlinked, 0, nullptr},
      {"sales lines need no key", {linkRecord(kSalesLines, 136, 4, 7, "S", "qty")}, kSalesLines, unlinked, 0, nullptr},
  };
  for (const auto& c : cases) {
    relink(c.records);
    OdbcStmt statement = platform::odbc::Statement::allocate(engine->Link().OdbcDatabase()->Connection());
    std::string text;
    // lengths may be null when no bound lengths are wanted.
    EXPECT_EQ(engine->Link().BuildLinkUpdate(c.kind, &text, 1, &c.field, record, &statement, nullptr), c.result)
        << c.what;
    if (c.text) {
      EXPECT_EQ(text, quoted(c.text)) << c.what;
    }
  }
}

// The buffers the link fills and writes: every described field inside its
// buffer, none over another, each as wide as its kind.
TEST(OdbcBuffers, FieldsFitTheirBuffersWithoutOverlapping) {
  using namespace odbcplu;
  std::vector<FieldPlace> settlement = {odbcsettle::kTime, odbcsettle::kStore, odbcsettle::kSection,
                                        odbcsettle::kClerk};
  // Settlement's places are its scalar fields followed by every entry of kTotals.
  settlement.insert(settlement.end(), std::begin(odbcsettle::kTotals), std::end(odbcsettle::kTotals));
  const struct {
    const char* buffer;
    uint16_t length;
    std::vector<FieldPlace> fields;
  } buffers[] = {
      {"customer", odbccustomer::kLen,
       {odbccustomer::kCode, odbccustomer::kName, odbccustomer::kKeyword1, odbccustomer::kKeyword2,
        odbccustomer::kKeyword3, odbccustomer::kPointRate, odbccustomer::kPointBalance}},
      {"PLU", kLen,
       {kName, kPrintName, kCode, kDepartment, kAttributes, kListOrder, kUnitPrice, kCount, kAmount, kCost,
        kMarginBase, kPriceDivisor, kPurchasePrice, kSaleUnit, kBaseStock, kStock, kProperStock, kLeastOrder,
        kOrdered, kLeadDays, kOrderUnit, kStockError, kShortage}},
      {"order", odbcorder::kLen,
       {odbcorder::kNumber, odbcorder::kOrderer, odbcorder::kStatus, odbcorder::kDate, odbcorder::kSupplier,
        odbcorder::kItemCode, odbcorder::kName, odbcorder::kPrintName, odbcorder::kQuantity, odbcorder::kUnitPrice,
        odbcorder::kPurchasePrice, odbcorder::kDueDate, odbcorder::kDepartment, odbcorder::kTextNumber}},
      {"sales line", odbcsale::kLen,
       {odbcsale::kTime, odbcsale::kStore, odbcsale::kClerk, odbcsale::kDepartment, odbcsale::kCustomer,
        odbcsale::kName, odbcsale::kCode, odbcsale::kSubCode, odbcsale::kInnerTax, odbcsale::kNonTaxable,
        odbcsale::kTaxExempt, odbcsale::kNoSpecialTax, odbcsale::kCount, odbcsale::kUnitPrice, odbcsale::kAmount,
        odbcsale::kPurchasePrice}},
      {"settlement", odbcsettle::kLen, settlement},
      {"order-sales block", odbclink::kOrderBlockLen,
       {orderblock::kOrderer, orderblock::kSupplier, orderblock::kStatus, orderblock::kLeadDays, orderblock::kStore}},
  };
  // Sorting by offset lets one pass check both rules: each field must start at or after the
  // previous field's end. With 0/24 then 24/12 both pass, but a field at 20 would fail because 20
  // < 24.
  for (const auto& b : buffers) {
    std::vector<FieldPlace> fields = b.fields;
    std::sort(fields.begin(), fields.end(),
              [](const FieldPlace& x, const FieldPlace& y) { return x.offset < y.offset; });
    uint16_t end = 0;
    for (const FieldPlace& f : fields) {
      const uint16_t at = f.offset;
      EXPECT_GE(at, end) << b.buffer << " " << at;
      // at + f.size is computed as int, so a field running past the buffer cannot wrap around
      // inside uint16_t.
      EXPECT_LE(at + f.size, b.length) << b.buffer << " " << at;
      if (f.kind == FieldKind::Real) {
        EXPECT_EQ(f.size, 8) << b.buffer << " " << at;
      }
      if (f.kind == FieldKind::Date) {
        // A date place holds a whole driver Timestamp.
        EXPECT_EQ(f.size, sizeof(platform::odbc::Timestamp)) << b.buffer << " " << at;
      }
      end = static_cast<uint16_t>(at + f.size);
    }
  }
}

TEST_P(OdbcMapTest, StoresFetchedValuesIntoRegisterFields) {
  ASSERT_TRUE(open());
  uint8_t record[168] = {};
  // Each descriptor holds the offset in bytes 0–1, the size in 2–3 and the kind in byte 6. Date
  // and stamp share kind 14 and differ only in size.
  uint8_t text[8] = {0, 0, 6, 0, 0, 0, 0, 0}, number[8] = {4, 0, 4, 0, 0, 0, 7, 0}, date[8] = {2, 0, 2, 0, 0, 0, 14, 0},
          stamp[8] = {12, 0, 16, 0, 0, 0, 14, 0}, odd[8] = {40, 0, 4, 0, 0, 0, 9, 0};
  // The field holds 6 bytes, and the text is cut at a character boundary, so no character is
  // split.
  EXPECT_EQ(engine->Link().OdbcColumnToItem(text, record, "りんごの", 8), 0);
  EXPECT_EQ(getText(record, 0, 6), "りんご");  // whole characters only
  const int32_t v = -42;
  EXPECT_EQ(engine->Link().OdbcColumnToItem(number, record, &v, 4), 0);
  EXPECT_EQ(getI32(record, 4), -42);
  // A length of kNullData marks a NULL column; the field keeps the zero it had.
  EXPECT_EQ(engine->Link().OdbcColumnToItem(number, record + 100, &v, platform::odbc::kNullData), 0);
  EXPECT_EQ(getI32(record + 100, 4), 0);  // NULL leaves the zero
  platform::odbc::Timestamp t{2024, 3, 15, 10, 20, 30, 0};
  EXPECT_EQ(engine->Link().OdbcColumnToItem(date, record + 40, &t, 16), 0);
  // Year 2024 is stored as 44 in the bits from 9 up, month 3 from bit 5, and day 15 in the low
  // bits: 22528 + 96 + 15 = 22639.
  EXPECT_EQ(getU16(record + 40, 2), (44 << 9) | (3 << 5) | 15);
  // A 16-byte field of the same kind takes the timestamp byte for byte.
  EXPECT_EQ(engine->Link().OdbcColumnToItem(stamp, record, &t, 16), 0);
  EXPECT_EQ(std::memcmp(record + 12, &t, 16), 0);
  // A descriptor of kind 9 is not converted, and the call reports -1.
  EXPECT_EQ(engine->Link().OdbcColumnToItem(odd, record, &v, 4), -1);
}

TEST_P(OdbcMapTest, UpkeepAdaptsOlderRecordsOnce) {
  ASSERT_TRUE(open());
  using odbclink::kPlu;
  const std::vector<std::vector<uint8_t>> old = {
      linkRecord(kPlu, 52, 2, 4, "T", "", 0, 4, 0x0104), linkRecord(kPlu, 84, 4, 7, "T", "cost"),
      linkRecord(kPlu, 88, 4, 7, "T", "unit"),           linkRecord(kPlu, 120, 4, 7, "T", "err"),
      linkRecord(kPlu, 124, 4, 7, "T", "short"),         linkRecord(odbclink::kOrders, 140, 4, 7, "O", "no"),
      linkRecord(odbclink::kSalesLines, 148, 4, 7, "S", "cost")};
  FileDBHandle link = engine->Table(kOdbcLinkTable);
  for (size_t i = 0; i < old.size(); ++i) FileDBRecWrite(link, static_cast<int32_t>(i), old[i].data());
  ASSERT_EQ(engine->Link().CheckOdbcLinkRecords(), 0);
  // Reads link record n's 16-bit values at bytes 4 and 6, the register field's place and width
  // that the record gives.
  auto at = [&](int n) { return std::make_pair(getU16(read(kOdbcLinkTable, n).data(), 4), getU16(read(kOdbcLinkTable, n).data(), 6)); };
  // The 4-byte cost at 84 now spans 8 bytes there, and the unit column moved from 88 to 92.
  EXPECT_EQ(at(1), std::make_pair(uint16_t(84), uint16_t(8)));
  EXPECT_EQ(at(2), std::make_pair(uint16_t(92), uint16_t(4)));
  EXPECT_EQ(at(3), std::make_pair(uint16_t(124), uint16_t(14)));  // 120 moved to 124 and became the text
  EXPECT_EQ(at(4), std::make_pair(uint16_t(138), uint16_t(14)));  // 124 moved to 128, then became 138
  EXPECT_EQ(at(5), std::make_pair(uint16_t(140), uint16_t(14)));
  // The orders record keeps offset 140 but now spans 14 bytes and holds 3 at byte 12.
  EXPECT_EQ(getU16(read(kOdbcLinkTable, 5).data(), 12), 3);
  EXPECT_EQ(at(6), std::make_pair(uint16_t(148), uint16_t(8)));
  // A second run over records already adapted leaves every file under Res byte for byte as it was.
  const auto before = varnex_test::snapshot(folder / "Res");
  ASSERT_EQ(engine->Link().CheckOdbcLinkRecords(), 0);
  EXPECT_EQ(varnex_test::snapshot(folder / "Res"), before);
}

TEST_P(OdbcMapTest, ListsTheOutsideTablesAndColumns) {
  openLinked();
  OdbcStmt statement = nullptr;
  ASSERT_EQ(engine->Link().OdbcOpenTables(engine->Link().OdbcDatabase(), &statement), 0);
  std::vector<std::string> tables;
  std::string name;
  int32_t r;
  while ((r = engine->Link().OdbcFetchTable(&statement, &name)) == 1) tables.push_back(name);
  EXPECT_EQ(r, 0);
  // Reaching the end drops the statement and leaves it null.
  EXPECT_EQ(statement, nullptr);
  std::sort(tables.begin(), tables.end());
  std::vector<std::string> expected;
  // schemaPrefix is the prefix the backend's catalog puts on each table name.
  for (const char* t : {"customers", "orders", "plu", "sales", "settlement"}) expected.push_back(schemaPrefix + t);
  EXPECT_EQ(tables, expected);
  ASSERT_EQ(engine->Link().OdbcOpenColumns(engine->Link().OdbcDatabase(), &statement, "main.customers"), 0);
  std::vector<std::string> columns;
  int16_t type = 0, balanceType = 0;
  while (engine->Link().OdbcFetchColumn(&statement, &name, &type) == 1) {
    columns.push_back(name);
    if (name == "balance") balanceType = type;
  }
  // Columns come back in the order they were declared in the table.
  EXPECT_EQ(columns, (std::vector<std::string>{"code", "name", "kw1", "kw2", "kw3", "balance"}));
  // Column types come back as driver SQL type codes.
  EXPECT_EQ(balanceType, platform::odbc::kSqlInteger);
}

}  // namespace
