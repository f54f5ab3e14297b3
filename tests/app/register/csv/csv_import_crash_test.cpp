// A PLU import killed at each of its writes, whole or half written: the next
// start opens the shop (a record the kill cut short is dropped, and the shop
// is told), every item written before the kill is there whole, and the same
// import run again completes the master.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/register/csv/register_csv.h"
#include "app/register/demo_project.h"
#include "platform/base/path.h"
#include "support/kill_loop.h"
#include "support/pdf_tools.h"
#include "support/shares.h"
#include "support/temp_folder.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Record = std::vector<uint8_t>;

const char kItems[] =
    "表示名,コード,部門リンク,単価\n"
    "梨,4900000000101,1,198\n"
    "柿,4900000000102,1,120\n"
    "栗,4900000000103,1,450\n";

class CsvImportCrashTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    engine.reset();
    folder = varnex_test::moveIntoMemory(folder, "varnex-import-crash");
    testing_support::writeFileBytes((folder / "items.csv").string(), kItems);
    keepStart();
  }
  // The items merged in (No: the master is not emptied first).
  int32_t import() {
    boxes->answer(platform::kIdNo);
    return engine->Csv().ImportPluCsv((folder / "items.csv").string().c_str());
  }
  std::vector<Record> items() {
    std::vector<Record> out;
    const int32_t count = FileDBRecGetSize(engine->Table(kPluTable));
    for (int32_t n = 0; n < count; ++n) out.push_back(read(kPluTable, n));
    return out;
  }
  // The share `share` of `shares` of the kill points.
  void killedAtEachWrite(size_t share, size_t shares);
};

// Each kill costs two starts and an import: the kill points are shared out
// among four tests.
constexpr size_t kImportShares = 4;
using CsvImportKilledAtEachWrite = varnex_test::Shares<CsvImportCrashTest>;
TEST_P(CsvImportKilledAtEachWrite, TheShopOpensWithTheItemsWrittenWhole) { killedAtEachWrite(share(), kImportShares); }
VARNEX_SHARES(CsvImportKilledAtEachWrite, kImportShares);

void CsvImportCrashTest::killedAtEachWrite(size_t share, size_t shares) {
  reopen();
  const std::vector<Record> before = items();
  engine.reset();
  std::vector<Record> after;
  const varnex_test::Writes writes = varnex_test::countWrites([&] {
    reopen();
    varnex_test::watchWrites();
    ASSERT_EQ(import(), 0) << boxes->lastText();
    varnex_test::stopWatching();
    after = items();
    engine.reset();
  });
  ASSERT_EQ(after.size(), before.size() + 3);
  ASSERT_GT(writes.size(), 2u);

  // The kill points shared among workers, each on a copy of its own.
  const fs::path base = folder;
  varnex_test::forEachKillPoint(varnex_test::shareOf(varnex_test::killPoints(writes), share, shares),
                                varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    folder = varnex_test::workerFolder(base, worker);
    SCOPED_TRACE(at.text());
    varnex_test::copyFolder(start, folder);
    ASSERT_TRUE(varnex_test::killedAt(at, [&] {
      reopen();
      varnex_test::watchWrites();
      import();
    }));

    boxes->clear();
    {
      const LibraryBoxesOn shown;
      reopen();
    }
    expectNoDamageTold();
    const std::vector<Record> now = items();
    ASSERT_GE(now.size(), before.size());
    ASSERT_LE(now.size(), after.size());
    for (size_t n = 0; n < now.size(); ++n) EXPECT_EQ(now[n], n < before.size() ? before[n] : after[n]) << "item " << n;
    // Each item is found by its code, and the import run again completes
    // the master as the crash-free run left it.
    for (size_t n = before.size(); n < now.size(); ++n) {
      Record found(now[n].size());
      EXPECT_EQ(engine->GetPluRecord(getText(now[n].data(), plu::kCode.offset, plu::kCode.size).c_str(), found.data()),
                static_cast<int32_t>(n));
    }
    ASSERT_EQ(import(), 0) << boxes->lastText();
    EXPECT_EQ(items(), after);
    engine.reset();
  });
  folder = base;
  varnex_test::removeWorkerFolders(base);
}

// Half a record at the end of the PLU file (an append the process did not
// live to finish): the shop opens without it and is told which file.
TEST_F(CsvImportCrashTest, ACutLastRecordIsDroppedWithAMessage) {
  reopen();
  const std::vector<Record> before = items();
  char code[300] = {};
  FileDBGetPathName(engine->Table(kPluTable), code);
  const fs::path file = platform::mapPath(code);
  engine.reset();
  const std::string bytes = testing_support::readFileBytes(file);
  testing_support::writeFileBytes(file.string(), bytes + std::string(kTables[kPluTable].recordLen / 2, 'x'));
  boxes->clear();
  reopen();
  EXPECT_EQ(items(), before);
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find("取り除きました"), std::string::npos) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find(file.filename().string()), std::string::npos) << boxes->lastText();
  EXPECT_EQ(testing_support::readFileBytes(file), bytes);
}

}  // namespace
