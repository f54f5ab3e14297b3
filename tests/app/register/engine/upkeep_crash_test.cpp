// The start's upkeep of an older project, killed at each of its writes and
// refused by a full disk at each: the next start finishes every key, name,
// layout entry and totalizer, as a start that was never cut short leaves
// them, keeps every name and count of the shop's, rings a sale at once and
// after a restart, and a refused write is told as what it is.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/sale_lines.h"
#include "platform/base/last_error.h"
#include "support/commit_code.h"
#include "support/kill_loop.h"
#include "support/refused_writes.h"
#include "support/shares.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Tables = std::map<int, std::vector<std::vector<uint8_t>>>;
using varnex_test::Line;

// The keys the upkeep adds: the table and record of each, its keyboard key,
// and the name an older project carries there: none, the older default, or
// a name the shop gave that begins like the upkeep's own.
struct OlderKey {
  TableIndex table;
  int32_t record;
  uint16_t keyWord;
  const char* formerName;
  const char* shopName;
};
const OlderKey kOlderKeys[] = {
    {kTrans1Table, 4, 0x3073, nullptr, "Ｐ"},          {kTrans1Table, 5, 0x3075, nullptr, "ｺｰﾄﾞ"},
    {kTrans1Table, 6, 0x3076, nullptr, nullptr},       {kTrans1Table, 7, 0x3077, nullptr, nullptr},
    {kTrans1Table, 8, 0x3078, nullptr, nullptr},       {kTrans1Table, 9, 0x3079, nullptr, nullptr},
    {kTrans2Table, 2, 0x3072, nullptr, nullptr},       {kTrans2Table, 9, 0x3074, nullptr, nullptr},
    {kTrans3Table, 8, 0x307B, "拡張1", nullptr},       {kTrans3Table, 9, 0x107B, "拡張2", nullptr},
    {kTrans3Table, 34, 0x107A, nullptr, "減"},         {kTrans3Table, 35, 0x307A, nullptr, nullptr},
};
const TableIndex kKept[] = {kTrans1Table,    kTrans2Table,   kTrans3Table,
                            kKeyLayoutTable, kOdbcLinkTable, kFixedTotalTable};
// An older project's fixed totalizers, each with counts of its own.
constexpr int32_t kOlderTotalizers = 18;
int32_t ownCount(int32_t n) { return 100 + n; }
int32_t ownAmount(int32_t n) { return 10000 * (n + 1) + 7; }

// A cash sale of one department item, as the sales screen commits it.
std::vector<Line> cashSale() {
  return {varnex_test::itemLine(5, 1, 500, "", 0, 0, "酒類"), varnex_test::totalLine(),
          varnex_test::keyLine(kKeyTrans1, 1, 1000), varnex_test::systemLine(2, 500)};
}

class UpkeepCrashTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    folder = varnex_test::moveIntoMemory(folder, "varnex-upkeep-crash");
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open());
    makeOlder();
    engine.reset();
    keepStart();
  }
  // A project from before these keys: each unnamed, under its older
  // default name or a short name of the shop's, with its keyboard key bound
  // to nothing; the settlement link's payment column still at 92; 18 fixed
  // totalizers with counts and amounts of their own.
  void makeOlder() {
    for (const OlderKey& k : kOlderKeys) {
      std::vector<uint8_t> r(48, 0);
      if (const char* name = k.formerName ? k.formerName : k.shopName) {
        putText(r.data(), transkey::kName.offset, transkey::kName.size, name);
        if (k.formerName) putText(r.data(), transkey::kPrintName.offset, transkey::kPrintName.size, name);
      }
      write(k.table, k.record, r);
      uint8_t layout[8];
      const int32_t n = engine->GetKeyByCode(k.keyWord, layout);
      if (n < 0) continue;
      putU16(layout, keylayout::kKeyWord.offset, 0);
      write(kKeyLayoutTable, n, std::vector<uint8_t>(layout, layout + 8));
    }
    // An older table of 35 function keys, with no layout record for the
    // last: the upkeep appends the record and a layout record of its own.
    {
      uint8_t layout[8];
      const int32_t n = engine->FindKeyByCode(makeKeyCode(kKeyFunction, kFunctionCustomer), layout);
      ASSERT_GE(n, 0);
      ASSERT_EQ(FileDBRecDelete(engine->Table(kKeyLayoutTable), n, n, nullptr), 0);
      FileDBHandle functions = engine->Table(kTrans3Table);
      ASSERT_EQ(FileDBRecGetSize(functions), 36);
      ASSERT_EQ(FileDBRecDelete(functions, 35, 35, nullptr), 0);
    }
    clearLinkRecords();
    for (uint16_t offset : {88, 92}) {
      std::vector<uint8_t> r(80, 0);
      putU32(r.data(), odbclink::kKind.offset, odbclink::kSettlement);
      putU16(r.data(), odbclink::kFieldOffset.offset, offset);
      write(kOdbcLinkTable, offset == 88 ? 0 : 1, r);
    }
    // Slots 11 to 17 of an older project held the totalizers the upkeep
    // moves to 29 to 35, never its tax totalizers.
    FileDBHandle fixed = engine->Table(kFixedTotalTable);
    for (int32_t n = 11; n < kOlderTotalizers; ++n) write(kFixedTotalTable, n, read(kFixedTotalTable, n + 18));
    ASSERT_EQ(FileDBRecDelete(fixed, kOlderTotalizers, FileDBRecGetSize(fixed) - 1, nullptr), 0);
    for (int32_t n = 0; n < kOlderTotalizers; ++n) {
      auto r = read(kFixedTotalTable, n);
      putI32(r.data(), fixedtotal::kCount.offset, ownCount(n));
      putI32(r.data(), fixedtotal::kAmount.offset, ownAmount(n));
      write(kFixedTotalTable, n, r);
      older.push_back(r);
    }
  }
  void putBack() {
    engine.reset();
    varnex_test::copyFolder(start, folder);
  }
  bool reopen() {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    return open();
  }
  Tables kept() {
    Tables tables;
    for (TableIndex t : kKept) {
      const int32_t count = FileDBRecGetSize(engine->Table(t));
      for (int32_t n = 0; n < count; ++n) tables[t].push_back(read(t, n));
    }
    return tables;
  }
  // The sale committed: 0, else what stopped it.
  int32_t sell() {
    const std::vector<Line> sale = cashSale();
    uint16_t mode = kSaleRegister1;
    FileDBHandle temporary = engine->DayFiles().PrfOpen(4, &mode);
    if (!temporary) return -10;
    for (size_t i = 0; i < sale.size(); ++i)
      if (FileDBRecWrite(temporary, static_cast<int32_t>(i), sale[i].data()) != 0) {
        FileDBDelete(temporary);
        return -11;
      }
    varnex_test::BlockOwner block(sale);
    const int32_t result = CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, &temporary, 0));
    if (temporary) FileDBDelete(temporary);
    return result;
  }
  // Record by record: every totalizer of the shop's with its own count and
  // amount (slots 11 on behind the tax totalizers), the tax totalizers in
  // their places, and the names the shop gave as it gave them.
  void expectShopsOwn() {
    ASSERT_EQ(FileDBRecGetSize(engine->Table(kFixedTotalTable)), kOlderTotalizers + 18);
    for (int32_t n = 0; n < kOlderTotalizers; ++n) {
      const int32_t at = n < 11 ? n : n + 18;
      EXPECT_TRUE(read(kFixedTotalTable, at) == older[static_cast<size_t>(n)]) << "totalizer " << n << " at " << at;
    }
    const char* const kinds[] = {"外税課税額", "外税額", "外税免税額", "内税課税額", "内税額", "内税免税額"};
    for (int32_t n = 11; n <= 28; ++n) {
      const auto r = read(kFixedTotalTable, n);
      EXPECT_EQ(text(r, fixedtotal::kName), kinds[(n - 11) % 6] + std::to_string((n - 11) / 6 + 1)) << n;
      EXPECT_EQ(getI32(r.data(), fixedtotal::kCount.offset), 0) << n;
      EXPECT_EQ(getI32(r.data(), fixedtotal::kAmount.offset), 0) << n;
    }
    for (const OlderKey& k : kOlderKeys) {
      if (!k.shopName) continue;
      const auto r = read(k.table, k.record);
      EXPECT_EQ(text(r, transkey::kName), k.shopName) << k.record;
      EXPECT_EQ(text(r, transkey::kPrintName), "") << k.record;
    }
  }
  // The start after a kill or a refusal: it opens, tells nothing of damage,
  // leaves the keys and totalizers as the crash-free start did, rings a
  // sale at once and another after a restart.
  void expectFinished(const Tables& after) {
    boxes->clear();
    {
      const LibraryBoxesOn shown;
      ASSERT_TRUE(reopen()) << boxes->lastText();
    }
    EXPECT_TRUE(kept() == after);
    expectShopsOwn();
    expectNoDamageTold();
    EXPECT_EQ(sell(), 0) << boxes->lastText();
    ASSERT_TRUE(reopen()) << boxes->lastText();
    EXPECT_EQ(sell(), 0) << boxes->lastText();
  }

  // The sweeps, each point of a share in turn (see below).
  void killedAtEachWrite(size_t share);
  void fullDiskAtEachWrite(size_t share);

  std::vector<std::vector<uint8_t>> older;
};

// Each kill and each refusal costs a start, the next start, two sales and
// a restart: the points are shared out among tests of a share each.
constexpr size_t kKillShares = 8;
constexpr size_t kRefusalShares = 4;

void UpkeepCrashTest::killedAtEachWrite(size_t share) {
  Tables after;
  const varnex_test::Writes writes = varnex_test::countWrites([&] {
    ASSERT_TRUE(reopen()) << boxes->lastText();
    varnex_test::stopWatching();
    after = kept();
    engine.reset();
  });
  // The crash-free start named and bound every key and moved the column.
  {
    ASSERT_TRUE(reopen());
    for (const OlderKey& k : kOlderKeys) {
      uint8_t layout[8];
      EXPECT_GE(engine->GetKeyByCode(k.keyWord, layout), 0) << k.keyWord;
      EXPECT_NE(text(read(k.table, k.record), transkey::kName), k.formerName ? k.formerName : "") << k.record;
    }
    EXPECT_EQ(getU16(read(kOdbcLinkTable, 1).data(), odbclink::kFieldOffset.offset), 96);
    expectShopsOwn();
    putBack();
  }
  ASSERT_GT(writes.size(), 12u);

  const fs::path base = folder;
  varnex_test::forEachKillPoint(varnex_test::shareOf(varnex_test::killPoints(writes), share, kKillShares), varnex_test::killWorkers(),
                                [&](const varnex_test::KillPoint& at, size_t worker) {
    folder = varnex_test::workerFolder(base, worker);
    SCOPED_TRACE(at.text());
    varnex_test::copyFolder(start, folder);
    ASSERT_TRUE(varnex_test::killedAt(at, [&] { reopen(); }));
    expectFinished(after);
    engine.reset();
  });
  folder = base;
  varnex_test::removeWorkerFolders(base);
}

// Every refusal in the normal build; the checking build, several times
// slower, refuses from every third write on.
#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t kRefusalStride = 3;
#else
constexpr int32_t kRefusalStride = 1;
#endif

void UpkeepCrashTest::fullDiskAtEachWrite(size_t share) {
  Tables after;
  int32_t seen = 0;
  {
    varnex_test::RefusedWrites counted(platform::kErrorDiskFull, "", 0, 0);
    ASSERT_TRUE(reopen()) << boxes->lastText();
    seen = counted.Seen();
    after = kept();
  }
  ASSERT_GT(seen, 12);
  // Each point names the first write refused: that one and every one after it.
  std::vector<varnex_test::KillPoint> points;
  for (int32_t k = 0; k < seen; k += kRefusalStride) points.push_back({k, seen, false, false, "full disk"});
  const fs::path base = folder;
  varnex_test::forEachKillPoint(varnex_test::shareOf(points, share, kRefusalShares), varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    folder = varnex_test::workerFolder(base, worker);
    SCOPED_TRACE("writes refused from " + std::to_string(at.write) + " of " + std::to_string(seen) + " on");
    engine.reset();
    varnex_test::copyFolder(start, folder);
    boxes->clear();
    {
      varnex_test::RefusedWrites refused(platform::kErrorDiskFull, "", at.write, -1);
      EXPECT_FALSE(reopen());
      ASSERT_GT(refused.Refused(), 0);
    }
    ASSERT_GT(boxes->count(), 0u);
    const std::string told = boxes->lastText();
    EXPECT_EQ(told.find("壊れています"), std::string::npos) << told;
    EXPECT_NE(told.find("ディスクに十分な空き領域がありません。"), std::string::npos) << told;
    engine.reset();
    // The space is back: the same process starts again and finishes.
    expectFinished(after);
    engine.reset();
  });
  folder = base;
  varnex_test::removeWorkerFolders(base);
}

using UpkeepKilledAtEachWrite = varnex_test::Shares<UpkeepCrashTest>;
TEST_P(UpkeepKilledAtEachWrite, TheNextStartFinishes) { killedAtEachWrite(share()); }
VARNEX_SHARES(UpkeepKilledAtEachWrite, kKillShares);
using UpkeepFullDiskAtEachWrite = varnex_test::Shares<UpkeepCrashTest>;
TEST_P(UpkeepFullDiskAtEachWrite, IsToldAndTheNextStartFinishes) { fullDiskAtEachWrite(share()); }
VARNEX_SHARES(UpkeepFullDiskAtEachWrite, kRefusalShares);

}  // namespace
