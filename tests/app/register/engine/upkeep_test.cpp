// Upkeep of older projects: transaction keys with their key layout, the link
// columns of points and payments, the per-rate tax totalizers.
#include <algorithm>
#include <string>

#include "app/register/engine/records.h"
#include "app/register/demo_project.h"
#include "platform/base/last_error.h"
#include "support/refused_writes.h"

using namespace varnex::reg;
using varnex_test::DemoProject;

namespace {

class UpkeepTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
  }
  void clearNames(TableIndex t, int32_t n) { write(t, n, std::vector<uint8_t>(48, 0)); }
  void name(TableIndex t, int32_t n, const char* text) {
    auto r = read(t, n);
    putText(r.data(), transkey::kName.offset, transkey::kName.size, text);
    putText(r.data(), transkey::kPrintName.offset, transkey::kPrintName.size, text);
    write(t, n, r);
  }
  // Takes the keyboard key off the layout record of a register key code.
  void unbindKey(uint16_t keyCode) {
    uint8_t r[8];
    const int32_t n = engine->FindKeyByCode(keyCode, r);
    ASSERT_GE(n, 0);
    putU16(r, keylayout::kKeyWord.offset, 0);
    write(kKeyLayoutTable, n, std::vector<uint8_t>(r, r + 8));
  }
  // Removes the layout record of a register key code altogether.
  void dropKey(uint16_t keyCode) {
    uint8_t r[8];
    const int32_t n = engine->FindKeyByCode(keyCode, r);
    ASSERT_GE(n, 0);
    ASSERT_EQ(FileDBRecDelete(engine->Table(kKeyLayoutTable), n, n, nullptr), 0);
  }
  uint16_t boundFunction(uint16_t keyWord) {
    uint8_t r[8];
    return engine->GetKeyByCode(keyWord, r) >= 0 ? getU16(r, keylayout::kFunction.offset) : 0;
  }
  std::vector<uint8_t> linkRecord(uint32_t kind, uint16_t offset, uint16_t fieldWord, const char* column) {
    std::vector<uint8_t> r(80, 0);
    putU32(r.data(), odbclink::kKind.offset, kind);
    putU16(r.data(), odbclink::kFieldOffset.offset, offset);
    putU16(r.data(), odbclink::kFieldWord.offset, fieldWord);
    putText(r.data(), odbclink::kOuterTable.offset, 32, "items");
    putText(r.data(), odbclink::kOuterColumn.offset, 32, column);
    return r;
  }
};

TEST_F(UpkeepTest, CurrentProjectStaysAsItIs) {
  engine.reset();
  const auto before = varnex_test::snapshot(folder);
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open());
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  EXPECT_EQ(engine->AddPaymentKeys(), 1);
  EXPECT_EQ(engine->CheckTransKeys(), 1);
  engine.reset();
  EXPECT_TRUE(before == varnex_test::snapshot(folder));
}

TEST_F(UpkeepTest, CodeSaleKeys) {
  // Record 6 named and bound: the project has these keys. Only a key an
  // upkeep left cut short (unnamed, its keyboard key bound to nothing) is
  // finished; a name the shop cleared or gave stays.
  for (int n = 7; n <= 9; ++n) clearNames(kTrans1Table, n);
  name(kTrans1Table, 9, "自社券");
  unbindKey(0x2008);
  unbindKey(0x200A);
  EXPECT_EQ(engine->CheckTransKeys(), 1);
  EXPECT_EQ(text(read(kTrans1Table, 7), transkey::kName), "ｺｰﾄﾞ売3");
  EXPECT_EQ(boundFunction(0x3077), 0x2008);
  EXPECT_EQ(text(read(kTrans1Table, 8), transkey::kName), "");
  EXPECT_EQ(boundFunction(0x3078), 0x2009);
  EXPECT_EQ(text(read(kTrans1Table, 9), transkey::kName), "自社券");
  EXPECT_EQ(boundFunction(0x3079), 0);

  // An older program named record 6 and died before its keyboard key (a
  // kill, a full disk): Shift+F7 to F10 unbound, keys 3 to 5 unnamed. The
  // next start finishes all four.
  for (int n = 7; n <= 9; ++n) clearNames(kTrans1Table, n);
  name(kTrans1Table, 6, "ｺｰﾄﾞ売2");
  for (uint16_t code = 0x2007; code <= 0x200A; ++code)
    if (boundFunction(static_cast<uint16_t>(0x3076 + code - 0x2007))) unbindKey(code);
  EXPECT_EQ(engine->CheckTransKeys(), 1);
  for (int n = 6; n <= 9; ++n) {
    EXPECT_EQ(text(read(kTrans1Table, n), transkey::kName), "ｺｰﾄﾞ売" + std::to_string(n - 4));
    EXPECT_EQ(boundFunction(static_cast<uint16_t>(0x3076 + n - 6)), 0x2007 + n - 6);
  }

  // Record 7 alone named: 6, 8 and 9 get their names and keys.
  for (int n = 6; n <= 9; ++n) clearNames(kTrans1Table, n);
  name(kTrans1Table, 7, "自社券");
  unbindKey(0x2007);
  unbindKey(0x2008);
  dropKey(0x200A);
  const int32_t layoutCount = FileDBRecGetSize(engine->Table(kKeyLayoutTable));
  EXPECT_EQ(engine->CheckTransKeys(), 1);
  EXPECT_EQ(text(read(kTrans1Table, 6), transkey::kName), "ｺｰﾄﾞ売2");
  EXPECT_EQ(text(read(kTrans1Table, 6), transkey::kPrintName), "ｺｰﾄﾞ売2");
  EXPECT_EQ(text(read(kTrans1Table, 7), transkey::kName), "自社券");
  EXPECT_EQ(text(read(kTrans1Table, 8), transkey::kName), "ｺｰﾄﾞ売4");
  EXPECT_EQ(text(read(kTrans1Table, 9), transkey::kName), "ｺｰﾄﾞ売5");
  // Shift+F7 goes back to the record that carries 0x2007; 0x200A had no
  // record, so one is appended; record 7 was skipped, so Shift+F8 stays free.
  EXPECT_EQ(boundFunction(0x3076), 0x2007);
  EXPECT_EQ(boundFunction(0x3079), 0x200A);
  EXPECT_EQ(boundFunction(0x3077), 0);
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kKeyLayoutTable)), layoutCount + 1);
}

// The key layout's index of keyboard keys with a node that does not read as
// a node: it is built again from the layout and the manager told which,
// and the key gets its one record; an upkeep after it adds none.
TEST_F(UpkeepTest, UnreadableLayoutIndexIsBuiltAgainAndTheKeyGetsOneRecord) {
  for (int n = 6; n <= 9; ++n) clearNames(kTrans1Table, n);
  dropKey(0x2007);
  const int32_t layoutCount = FileDBRecGetSize(engine->Table(kKeyLayoutTable));
  engine->ReleaseHolds();
  const auto index = folder / "LocDat" / "FKL_KEY.BXX";
  ASSERT_FALSE(varnex_test::damageIndexRoot(index).empty());
  boxes->clear();
  EXPECT_EQ(engine->CheckTransKeys(), 1);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find(index.string()), std::string::npos) << boxes->lastText();
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kKeyLayoutTable)), layoutCount + 1);
  EXPECT_EQ(boundFunction(0x3076), 0x2007);
  EXPECT_EQ(engine->CheckTransKeys(), 1);
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kKeyLayoutTable)), layoutCount + 1);
}

TEST_F(UpkeepTest, PointKeysKeepUserNames) {
  clearLinkRecords();  // an older project, whose link is not current yet
  clearNames(kTrans1Table, 4);
  name(kTrans2Table, 9, "スタンプ");
  name(kTrans3Table, 8, "拡張1");
  name(kTrans3Table, 9, "両替");
  clearNames(kTrans3Table, 34);
  unbindKey(0x2005);
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  EXPECT_EQ(text(read(kTrans1Table, 4), transkey::kName), "Ｐ使用");
  EXPECT_EQ(text(read(kTrans1Table, 4), transkey::kPrintName), "ﾎﾟｲﾝﾄ使用");
  EXPECT_EQ(text(read(kTrans2Table, 9), transkey::kName), "スタンプ");
  EXPECT_EQ(text(read(kTrans3Table, 8), transkey::kName), "予約");  // the old default name is replaced
  EXPECT_EQ(text(read(kTrans3Table, 9), transkey::kName), "両替");
  EXPECT_EQ(text(read(kTrans3Table, 34), transkey::kName), "減税");
  EXPECT_EQ(boundFunction(0x3073), 0x2005);
}

// A name the shop gave that begins like the upkeep's own, with no print
// name, is the shop's, on an older project as on a current one: every
// upkeep leaves both names as they are.
TEST_F(UpkeepTest, ShopNamesThatBeginLikeTheUpkeepsStay) {
  const struct {
    TableIndex table;
    int32_t record;
    const char* name;
  } kNames[] = {
      {kTrans1Table, 4, "Ｐ"},     {kTrans1Table, 5, "ｺｰﾄﾞ"},    {kTrans1Table, 6, "ｺｰﾄﾞ売"},
      {kTrans1Table, 7, "ｺｰﾄﾞ売"}, {kTrans1Table, 8, "ｺｰﾄﾞ"},    {kTrans1Table, 9, "ｺｰﾄﾞ売"},
      {kTrans2Table, 2, "ｶｰﾄﾞ"},   {kTrans2Table, 9, "ポイ"},    {kTrans3Table, 8, "予"},
      {kTrans3Table, 9, "切"},     {kTrans3Table, 34, "減"},     {kTrans3Table, 35, "取引"},
  };
  for (bool olderProject : {false, true}) {
    if (olderProject) clearLinkRecords();  // the link not current yet: the upkeep adds its keys
    for (const auto& c : kNames) {
      SCOPED_TRACE(std::string(olderProject ? "older" : "current") + " project, table " + std::to_string(c.table) +
                   " record " + std::to_string(c.record));
      const auto kept = read(c.table, c.record);
      auto shops = kept;
      std::fill(shops.begin(), shops.begin() + transkey::kAttributes.offset, 0);
      putText(shops.data(), transkey::kName.offset, transkey::kName.size, c.name);
      write(c.table, c.record, shops);
      EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
      EXPECT_EQ(engine->AddPaymentKeys(), 1);
      EXPECT_EQ(engine->CheckTransKeys(), 1);
      EXPECT_TRUE(read(c.table, c.record) == shops)
          << text(read(c.table, c.record), transkey::kName) << " / " << text(read(c.table, c.record), transkey::kPrintName);
      write(c.table, c.record, kept);
    }
  }
}

TEST_F(UpkeepTest, ReservationKeyNeedsItsLayoutRecord) {
  clearLinkRecords();  // an older project, whose link is not current yet
  dropKey(0x403A);
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 0);
}

TEST_F(UpkeepTest, FunctionKeysPastTheEndOfTheirTable) {
  clearLinkRecords();  // an older project, whose link is not current yet
  // An older table of 30 function keys: records 34 and 35 come at their places.
  ASSERT_EQ(FileDBRecDelete(engine->Table(kTrans3Table), 30, 35, nullptr), 0);
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kTrans3Table)), 36);
  EXPECT_EQ(text(read(kTrans3Table, 33), transkey::kName), "");
  EXPECT_EQ(text(read(kTrans3Table, 34), transkey::kName), "減税");
  EXPECT_EQ(text(read(kTrans3Table, 35), transkey::kName), "取引先");
}

TEST_F(UpkeepTest, TaxTotalizersMoveEveryOldRecord) {
  clearLinkRecords();  // an older project, whose link is not current yet
  FileDBHandle fixed = engine->Table(kFixedTotalTable);
  struct Case {
    int32_t count;
    int32_t result;
    int32_t after;
  };
  // Only the oldest projects' 18 move: a table of another count below 36
  // lost totalizers, and the upkeep leaves it as it is and names it.
  for (const Case& c : {Case{18, 1, 36}, Case{20, 0, 20}, Case{35, 0, 35}, Case{36, 1, 36}, Case{17, 0, 17}}) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(FileDBRecDelete(fixed, 0, FileDBRecGetSize(fixed) - 1, nullptr), 0);
    for (int32_t n = 0; n < c.count; ++n) {
      std::vector<uint8_t> r(48, 0);
      putText(r.data(), 0, 24, "旧" + std::to_string(n));
      putI32(r.data(), fixedtotal::kAmount.offset, 1000 + n);
      write(kFixedTotalTable, n, r);
    }
    EXPECT_EQ(engine->AddPointAndTaxKeys(), c.result);
    ASSERT_EQ(FileDBRecGetSize(fixed), c.after);
    if (c.count > 18 && c.count < 36) {
      EXPECT_NE(engine->UpkeepRefusal().find("POS_FIX.DBF\n"), std::string::npos) << engine->UpkeepRefusal();
      EXPECT_NE(engine->UpkeepRefusal().find("失われたレコード " + std::to_string(36 - c.count) + " 件"),
                std::string::npos)
          << engine->UpkeepRefusal();
    }
    if (c.count >= 36 || c.result == 0) {
      EXPECT_EQ(text(read(kFixedTotalTable, 11), fixedtotal::kName), "旧11");
      continue;
    }
    EXPECT_EQ(text(read(kFixedTotalTable, 10), fixedtotal::kName), "旧10");
    EXPECT_EQ(text(read(kFixedTotalTable, 11), fixedtotal::kName), "外税課税額1");
    EXPECT_EQ(text(read(kFixedTotalTable, 11), fixedtotal::kPrintName), "ｿﾄ課税1");
    EXPECT_EQ(text(read(kFixedTotalTable, 22), fixedtotal::kName), "内税免税額2");
    EXPECT_EQ(text(read(kFixedTotalTable, 28), fixedtotal::kPrintName), "ｳﾁ免税3");
    EXPECT_EQ(getI32(read(kFixedTotalTable, 28).data(), fixedtotal::kAmount.offset), 0);
    // Every old record from 11 on, in order, behind the tax totalizers.
    for (int32_t n = 11; n < c.count; ++n) {
      auto r = read(kFixedTotalTable, 29 + (n - 11));
      EXPECT_EQ(text(r, fixedtotal::kName), "旧" + std::to_string(n));
      EXPECT_EQ(getI32(r.data(), fixedtotal::kAmount.offset), 1000 + n);
    }
  }
}

// A current table cut to its first 18 records reads like an older
// project's by its count alone: the upkeep's own first tax totalizer in
// slot 11, or a link whose column the upkeep writes after the totalizers,
// tells it lost the rest, and nothing is appended.
TEST_F(UpkeepTest, CurrentTotalizersCutToEighteenAreNoOlderProject) {
  FileDBHandle fixed = engine->Table(kFixedTotalTable);
  ASSERT_EQ(FileDBRecGetSize(fixed), 36);
  ASSERT_EQ(text(read(kFixedTotalTable, 11), fixedtotal::kName), "外税課税額1");
  const auto names = read(kFixedTotalTable, 11);
  ASSERT_EQ(FileDBRecDelete(fixed, 18, 35, nullptr), 0);
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 0);
  EXPECT_EQ(FileDBRecGetSize(fixed), 18);
  EXPECT_NE(engine->UpkeepRefusal().find("失われたレコード 18 件"), std::string::npos) << engine->UpkeepRefusal();
  // Slot 11 renamed by the shop: the current link still tells.
  auto renamed = names;
  putText(renamed.data(), fixedtotal::kName.offset, fixedtotal::kName.size, "店の名前");
  write(kFixedTotalTable, 11, renamed);
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 0);
  EXPECT_EQ(FileDBRecGetSize(fixed), 18);
}

// A full disk stops the move of an older project's totalizers part way:
// the next upkeep finishes it from its mark, each totalizer with its own
// count. A mark whose records hold something else (the tables restored
// from a backup since) is dropped unused, and the upkeep moves what it
// finds.
TEST_F(UpkeepTest, TotalizersMovedPartWayAreFinishedFromTheMark) {
  clearLinkRecords();  // an older project, whose link is not current yet
  FileDBHandle fixed = engine->Table(kFixedTotalTable);
  auto makeOlder = [&](int32_t counted) {
    ASSERT_EQ(FileDBRecDelete(fixed, 0, FileDBRecGetSize(fixed) - 1, nullptr), 0);
    for (int32_t n = 0; n < 18; ++n) {
      std::vector<uint8_t> r(48, 0);
      putText(r.data(), 0, 24, "旧" + std::to_string(n));
      putI32(r.data(), fixedtotal::kCount.offset, counted + n);
      write(kFixedTotalTable, n, r);
    }
  };
  auto expectMoved = [&](int32_t counted) {
    ASSERT_EQ(FileDBRecGetSize(fixed), 36);
    for (int32_t n = 0; n < 18; ++n) {
      const auto r = read(kFixedTotalTable, n < 11 ? n : n + 18);
      EXPECT_EQ(text(r, fixedtotal::kName), "旧" + std::to_string(n));
      EXPECT_EQ(getI32(r.data(), fixedtotal::kCount.offset), counted + n);
    }
    EXPECT_EQ(text(read(kFixedTotalTable, 11), fixedtotal::kName), "外税課税額1");
    EXPECT_EQ(text(read(kFixedTotalTable, 28), fixedtotal::kName), "内税免税額3");
  };
  auto cutShort = [&] {
    varnex_test::RefusedWrites refused(platform::kErrorDiskFull, "POS_FIX", 5, -1);
    EXPECT_EQ(engine->AddPointAndTaxKeys(), 0);
    EXPECT_GT(refused.Refused(), 0);
  };
  makeOlder(100);
  cutShort();
  EXPECT_NE(engine->UpkeepRefusal().find("POS_FIX"), std::string::npos) << engine->UpkeepRefusal();
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  expectMoved(100);

  makeOlder(100);
  cutShort();
  makeOlder(500);
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  expectMoved(500);
}

TEST_F(UpkeepTest, LinkColumnsOfPointsAndPayment) {
  clearLinkRecords();
  // An older PLU link: the attribute word's digit limit (bits 0-4) and then
  // the refund bit at 5; no point-target bit yet.
  write(kOdbcLinkTable, 0, linkRecord(odbclink::kPlu, 36, 0, "code"));
  write(kOdbcLinkTable, 1, linkRecord(odbclink::kPlu, 52, 0x0500, "digits"));
  write(kOdbcLinkTable, 2, linkRecord(odbclink::kPlu, 52, 0x0105, "norefund"));
  write(kOdbcLinkTable, 3, linkRecord(odbclink::kPlu, 60, 0, "price"));
  write(kOdbcLinkTable, 4, linkRecord(odbclink::kSettlement, 88, 0, "cash"));
  write(kOdbcLinkTable, 5, linkRecord(odbclink::kSettlement, 92, 0, "card"));
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  ASSERT_EQ(FileDBRecGetSize(engine->Table(kOdbcLinkTable)), 7);
  auto digits = read(kOdbcLinkTable, 1), point = read(kOdbcLinkTable, 2), refund = read(kOdbcLinkTable, 3);
  EXPECT_EQ(getU16(digits.data(), odbclink::kFieldWord.offset), 0x0400);
  EXPECT_EQ(getU16(point.data(), odbclink::kFieldWord.offset), 0x0104);
  EXPECT_EQ(getU16(point.data(), odbclink::kFieldOffset.offset), 52);
  EXPECT_TRUE(isBlank(point.data(), 16, 64));
  EXPECT_EQ(text(refund, odbclink::kOuterColumn), "norefund");
  EXPECT_EQ(getU16(refund.data(), odbclink::kFieldWord.offset), 0x0105);
  EXPECT_EQ(text(read(kOdbcLinkTable, 4), odbclink::kOuterColumn), "price");
  EXPECT_EQ(text(read(kOdbcLinkTable, 6), odbclink::kOuterColumn), "card");

  EXPECT_EQ(engine->AddPaymentKeys(), 1);
  EXPECT_EQ(getU16(read(kOdbcLinkTable, 6).data(), odbclink::kFieldOffset.offset), 96);

  // Both are current now: nothing changes, even the keys are left alone ...
  clearNames(kTrans1Table, 4);
  clearNames(kTrans1Table, 5);
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  EXPECT_EQ(engine->AddPaymentKeys(), 1);
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kOdbcLinkTable)), 7);
  EXPECT_EQ(text(read(kTrans1Table, 4), transkey::kName), "");
  // ... unless Shift and Ctrl are held, which re-runs the key upkeep.
  engine->SetForceUpkeepProbe([] { return true; });
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 1);
  EXPECT_EQ(engine->AddPaymentKeys(), 1);
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kOdbcLinkTable)), 7);
  EXPECT_EQ(text(read(kTrans1Table, 4), transkey::kName), "Ｐ使用");
  EXPECT_EQ(text(read(kTrans1Table, 5), transkey::kName), "ｺｰﾄﾞ売");
}

TEST_F(UpkeepTest, LinkWithoutTheExpectedColumnFails) {
  clearLinkRecords();
  write(kOdbcLinkTable, 0, linkRecord(odbclink::kPlu, 60, 0, "price"));
  EXPECT_EQ(engine->AddPointAndTaxKeys(), 0);
  write(kOdbcLinkTable, 1, linkRecord(odbclink::kSettlement, 88, 0, "cash"));
  EXPECT_EQ(engine->AddPaymentKeys(), 0);
}

}  // namespace
