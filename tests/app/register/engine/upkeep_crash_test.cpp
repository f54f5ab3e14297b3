// The start's upkeep of an older project, killed at each of its writes and
// refused by a full disk at each: the next start finishes every key, name
// and layout entry, as a start that was never cut short leaves them, and a
// refused write is told as what it is.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/records.h"
#include "platform/base/last_error.h"
#include "support/kill_loop.h"
#include "support/refused_writes.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Tables = std::map<int, std::vector<std::vector<uint8_t>>>;

// The keys the upkeep adds: the table and record of each, its keyboard key,
// and the default name an older project may carry there instead of none.
struct OlderKey {
  TableIndex table;
  int32_t record;
  uint16_t keyWord;
  const char* formerName;
};
const OlderKey kOlderKeys[] = {
    {kTrans1Table, 4, 0x3073, nullptr}, {kTrans1Table, 5, 0x3075, nullptr}, {kTrans1Table, 6, 0x3076, nullptr},
    {kTrans1Table, 7, 0x3077, nullptr}, {kTrans1Table, 8, 0x3078, nullptr}, {kTrans1Table, 9, 0x3079, nullptr},
    {kTrans2Table, 2, 0x3072, nullptr}, {kTrans2Table, 9, 0x3074, nullptr}, {kTrans3Table, 8, 0x307B, "拡張1"},
    {kTrans3Table, 9, 0x107B, "拡張2"}, {kTrans3Table, 34, 0x107A, nullptr}, {kTrans3Table, 35, 0x307A, nullptr},
};
const TableIndex kKept[] = {kTrans1Table, kTrans2Table, kTrans3Table, kKeyLayoutTable, kOdbcLinkTable};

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
  // A project from before these keys: each unnamed (or under its older
  // default name) with its keyboard key bound to nothing, and the
  // settlement link's payment column still at 92.
  void makeOlder() {
    for (const OlderKey& k : kOlderKeys) {
      std::vector<uint8_t> r(48, 0);
      if (k.formerName) {
        putText(r.data(), transkey::kName.offset, transkey::kName.size, k.formerName);
        putText(r.data(), transkey::kPrintName.offset, transkey::kPrintName.size, k.formerName);
      }
      write(k.table, k.record, r);
      uint8_t layout[8];
      const int32_t n = engine->GetKeyByCode(k.keyWord, layout);
      if (n < 0) continue;
      putU16(layout, keylayout::kKeyWord.offset, 0);
      write(kKeyLayoutTable, n, std::vector<uint8_t>(layout, layout + 8));
    }
    clearLinkRecords();
    for (uint16_t offset : {88, 92}) {
      std::vector<uint8_t> r(80, 0);
      putU32(r.data(), odbclink::kKind.offset, odbclink::kSettlement);
      putU16(r.data(), odbclink::kFieldOffset.offset, offset);
      write(kOdbcLinkTable, offset == 88 ? 0 : 1, r);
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
  // The start after a kill or a refusal: it opens, tells nothing of damage,
  // and leaves the keys as the crash-free start did.
  void expectFinished(const Tables& after) {
    boxes->clear();
    ASSERT_TRUE(reopen()) << boxes->lastText();
    EXPECT_TRUE(kept() == after);
    for (const auto& box : boxes->shown()) EXPECT_EQ(box.text.find("壊れています"), std::string::npos) << box.text;
  }
};

TEST_F(UpkeepCrashTest, KilledAtEachWriteTheNextStartFinishesTheKeys) {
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
    putBack();
  }
  ASSERT_GT(writes.size(), 12u);

  const fs::path base = folder;
  varnex_test::forEachKillPoint(varnex_test::killPoints(writes), varnex_test::killWorkers(),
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

TEST_F(UpkeepCrashTest, FullDiskAtEachWriteIsToldAndTheNextStartFinishesTheKeys) {
  Tables after;
  int32_t seen = 0;
  {
    varnex_test::RefusedWrites counted(platform::kErrorDiskFull, "", 0, 0);
    ASSERT_TRUE(reopen()) << boxes->lastText();
    seen = counted.Seen();
    after = kept();
  }
  ASSERT_GT(seen, 12);
  for (int32_t k = 0; k < seen; ++k) {
    SCOPED_TRACE(k);
    putBack();
    boxes->clear();
    {
      varnex_test::RefusedWrites refused(platform::kErrorDiskFull, "", k, -1);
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
  }
}

}  // namespace
