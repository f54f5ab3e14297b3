// A master import that meets a full disk: it stops with a box that names the
// disk's fault and how many records went in, the master stays usable, and
// once the disk has room the same register sells, looks items up, exports
// and imports again, with no restart.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/register/csv/register_csv.h"
#include "app/register/demo_project.h"
#include "app/register/sale_lines.h"
#include "platform/base/cp932.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "support/commit_code.h"
#include "support/pdf_tools.h"
#include "support/small_disk.h"
#include "zemta/fileidx.h"

namespace {

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::itemLine;
using varnex_test::keyLine;
namespace fs = std::filesystem;

// A file of `count` new PLU items, codes 4900001000000 on.
std::string newItems(int count) {
  std::string text = "表示名,コード,部門リンク,単価\n";
  for (int i = 0; i < count; ++i)
    text += "品" + std::to_string(i) + "," + std::to_string(4900001000000LL + i) + ",1," + std::to_string(100 + i) + "\n";
  return text;
}

class CsvImportDiskTest : public varnex_test::DemoProject {
 protected:
  int32_t sellDepartment(int32_t price) {
    BlockOwner block({itemLine(1, 1, price), keyLine(kKeyTrans1, 1, price)});
    return CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }
  int32_t sellItem(int n) {
    BlockOwner block({itemLine(1, 1, 128, varnex_test::demoJan(n)), keyLine(kKeyTrans1, 1, 128)});
    return CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }
  fs::path tableFile(TableIndex t) {
    char path[300] = {};
    FileDBGetPathName(engine->Table(t), path);
    return platform::mapPath(path);
  }
};

// 設定 → PLU, a file of new items merged (いいえ) on a disk that fills half
// way: the box says the disk is full and how many items went in; with the
// disk freed the register sells at once (a department alone and an item by
// its code), exports the items and imports the rest, all in this process.
TEST_F(CsvImportDiskTest, AFullDiskStopsTheImportAndTheRegisterSellsOnceThereIsRoom) {
  const fs::path mounted = folder.string() + "-disk";
  varnex_test::SmallDisk disk(mounted, 16u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  engine.reset();
  const fs::path shop = mounted / "shop";
  fs::copy(folder, shop, fs::copy_options::recursive);
  folder = shop;
  const fs::path items = mounted.string() + ".csv";
  constexpr int kItems = 3000;
  testing_support::writeFileBytes(items.string(), newItems(kItems));
  struct Gone {
    fs::path path;
    ~Gone() { fs::remove(path); }
  } itemsGo{items};

  reopen();
  const int32_t before = FileDBRecGetSize(engine->Table(kPluTable));
  platform::waitForFreedBlocks();
  ASSERT_TRUE(disk.leave(120u << 10));
  boxes->clear();
  boxes->answer(platform::kIdNo);
  // The screen showing the master is told before the box that stops the
  // import, with the records that went in already in the table.
  size_t boxesAtHook = 0;
  int32_t recordsAtHook = -1;
  engine->Csv().SetBeforeStopBox([&] {
    boxesAtHook = boxes->count();
    recordsAtHook = FileDBRecGetSize(engine->Table(kPluTable));
  });
  EXPECT_EQ(engine->Csv().ImportPluCsv(items.string().c_str()), -1);
  engine->Csv().SetBeforeStopBox(nullptr);
  const int32_t in = FileDBRecGetSize(engine->Table(kPluTable)) - before;
  EXPECT_EQ(boxesAtHook + 1, boxes->count());
  EXPECT_EQ(recordsAtHook, before + in);
  ASSERT_GE(in, 0);
  ASSERT_LT(in, kItems);
  // The box names the disk's fault and the records that went in.
  const std::string said = boxes->lastText();
  EXPECT_NE(said.find("ディスクに十分な空き領域がありません"), std::string::npos) << said;
  EXPECT_NE(said.find(std::to_string(in) + " 件"), std::string::npos) << said;
  // Every index file holds whole nodes.
  for (const auto& entry : fs::directory_iterator(tableFile(kPluTable).parent_path())) {
    if (platform::cp932::upperAscii(entry.path().extension().string()) != ".BXX") continue;
    const std::string bytes = testing_support::readFileBytes(entry.path());
    ASSERT_GE(bytes.size(), 52u) << entry.path();
    const uint32_t order = getU16(reinterpret_cast<const uint8_t*>(bytes.data()), 36);
    const uint32_t keyLen = getU16(reinterpret_cast<const uint8_t*>(bytes.data()), 44);
    EXPECT_EQ((bytes.size() - 52) % (10 + 2 * order * (keyLen + 8)), 0u) << entry.path();
  }

  disk.spaceBack();
  platform::waitForFreedBlocks();
  boxes->clear();
  EXPECT_EQ(sellDepartment(300), 0) << boxes->lastText();
  EXPECT_EQ(sellItem(1), 0) << boxes->lastText();
  std::vector<uint8_t> record(kTables[kPluTable].recordLen);
  EXPECT_GE(engine->GetPluRecord(varnex_test::demoJan(2).c_str(), record.data()), 1);
  for (int i = 0; i < in; ++i)
    ASSERT_EQ(engine->GetPluRecord(std::to_string(4900001000000LL + i).c_str(), record.data()), before + i) << i;
  const fs::path exported = mounted.string() + "-export.csv";
  EXPECT_EQ(engine->Csv().ExportPluCsv(exported.string().c_str()), 0) << boxes->lastText();
  fs::remove(exported);
  boxes->answer(platform::kIdNo);
  EXPECT_EQ(engine->Csv().ImportPluCsv(items.string().c_str()), 0) << boxes->lastText();
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kPluTable)), before + kItems);
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
}

}  // namespace
