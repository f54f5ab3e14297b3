// A master import (PLU, 部門, 取引先; emptying the master first or merging
// into it) killed at each of its writes, and each of its writes refused as
// by a full disk. After each: record by record, the master is whole as
// before, whole as imported, or the import is told cut and the same import
// run again makes it whole as imported; a sale rings at once, in the same
// process after a refusal and after the start that follows a kill.
#include <filesystem>
#include <string>
#include <vector>

#include "app/register/csv/register_csv.h"
#include "app/register/demo_project.h"
#include "app/register/sale_lines.h"
#include "platform/base/last_error.h"
#include "support/commit_code.h"
#include "support/kill_loop.h"
#include "support/pdf_tools.h"
#include "support/refused_writes.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Record = std::vector<uint8_t>;

struct SweepCase {
  TableIndex table;
  bool replacing;  // 「既存のレコードを全て削除しますか？」 answered はい
};

std::string caseName(const testing::TestParamInfo<SweepCase>& info) {
  const char* master = info.param.table == kPluTable ? "Plu" : info.param.table == kDepartmentTable ? "Departments"
                                                                                                    : "Customers";
  return std::string(master) + (info.param.replacing ? "Replaced" : "Merged");
}

class CsvImportSweepTest : public varnex_test::DemoProject, public testing::WithParamInterface<SweepCase> {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    engine.reset();
    folder = varnex_test::moveIntoMemory(folder, "varnex-import-sweep");
    reopen();
    // Three lines: two new records and one that names a record the shop has.
    std::string file;
    switch (GetParam().table) {
      case kPluTable:
        file = "表示名,コード,部門リンク,単価\n梨,4900000000101,1,198\n柿," + text(read(kPluTable, 1), plu::kCode) +
               ",1,120\n栗,4900000000103,1,450\n";
        break;
      case kDepartmentTable:
        file = "部門番号,表示名,単価\n7,雑貨,100\n1,青果,0\n8,花,200\n";
        break;
      default:
        file = "コード,名称,ポイント残高\nC9001,山田商店,10\n" + text(read(kCustomerTable, 0), customer::kCode) +
               ",鈴木,20\nC9003,佐藤,30\n";
        break;
    }
    csv = (folder / "master.csv").string();
    testing_support::writeFileBytes(csv, file);
    before = records();
    engine.reset();
    keepStart();
  }

  int32_t import() {
    boxes->answer(GetParam().replacing ? platform::kIdYes : platform::kIdNo);
    const TableIndex t = GetParam().table;
    return t == kPluTable          ? engine->Csv().ImportPluCsv(csv.c_str())
           : t == kDepartmentTable ? engine->Csv().ImportDepartmentsCsv(csv.c_str())
                                   : engine->Csv().ImportCustomersCsv(csv.c_str());
  }
  std::vector<Record> records() {
    std::vector<Record> out;
    const int32_t count = FileDBRecGetSize(engine->Table(GetParam().table));
    for (int32_t n = 0; n < count; ++n) out.push_back(read(GetParam().table, n));
    return out;
  }
  int32_t sell() {
    varnex_test::BlockOwner block({varnex_test::itemLine(1, 1, 300), varnex_test::keyLine(kKeyTrans1, 1, 300)});
    return CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }
  // A box shown since the last clear that says the import was cut or
  // stopped, naming the file.
  bool told(const char* words) {
    for (const auto& box : boxes->shown())
      if (box.text.find(words) != std::string::npos && box.text.find(csv) != std::string::npos) return true;
    return false;
  }
  // The master as before or as imported; or, told, whole as imported once
  // the import runs again.
  void checkMaster(bool wasTold) {
    const std::vector<Record> now = records();
    if (!wasTold) {
      EXPECT_TRUE(now == before || now == after) << "neither as before nor as imported, untold";
      return;
    }
    boxes->clear();
    ASSERT_EQ(import(), 0) << boxes->lastText();
    const std::vector<Record> again = records();
    ASSERT_EQ(again.size(), after.size());
    for (size_t n = 0; n < again.size(); ++n) EXPECT_EQ(again[n], after[n]) << "record " << n;
  }

  // After a kill (and the start that follows) or a refusal: a sale rings
  // at once (on the departments once they are checked: it moves their
  // totals), the master is checked, a sale rings, and the next start tells
  // nothing more and sells.
  void afterTheFault(bool wasTold) {
    if (GetParam().table != kDepartmentTable) {
      EXPECT_EQ(sell(), 0) << boxes->lastText();
    }
    ASSERT_NO_FATAL_FAILURE(checkMaster(wasTold));
    EXPECT_EQ(sell(), 0) << boxes->lastText();
    boxes->clear();
    reopen();
    EXPECT_FALSE(told("途中で止まっています"));
    EXPECT_EQ(sell(), 0) << boxes->lastText();
    engine.reset();
  }

  // The writes of one whole import, whose master is kept as `after`.
  varnex_test::Writes countedImport() {
    return varnex_test::countWrites([&] {
      reopen();
      varnex_test::watchWrites();
      ASSERT_EQ(import(), 0) << boxes->lastText();
      varnex_test::stopWatching();
      after = records();
      engine.reset();
    });
  }

  void killedAtEachWrite(size_t share);

  std::string csv;
  std::vector<Record> before, after;
};

// Each kill costs two starts, two imports and three sales: in the checking
// build a narrower spread, and the points shared out among three tests.
constexpr size_t kKillShares = 3;

void CsvImportSweepTest::killedAtEachWrite(size_t share) {
  const varnex_test::Writes writes = countedImport();
  ASSERT_NE(after, before);
  ASSERT_GT(writes.size(), 3u);
  const fs::path base = folder;
  varnex_test::forEachKillPoint(varnex_test::shareOf(varnex_test::killPoints(writes, varnex_test::kSpread / 2), share,
                                                     kKillShares),
                                varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    folder = varnex_test::workerFolder(base, worker);
    SCOPED_TRACE(at.text());
    varnex_test::copyFolder(start, folder);
    csv = (folder / "master.csv").string();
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
    ASSERT_NO_FATAL_FAILURE(afterTheFault(told("途中で止まっています")));
  });
  folder = base;
  csv = (folder / "master.csv").string();
  varnex_test::removeWorkerFolders(base);
}

// A register killed once the import's last write is in, before its note
// goes: every line is in, and the next start says nothing of an import
// that stopped; the note goes, and the master is as imported.
TEST_P(CsvImportSweepTest, KilledBeforeTheWholeImportsNoteGoesTellsNothing) {
  const varnex_test::Writes writes = countedImport();
  std::vector<varnex_test::KillPoint> points = varnex_test::everyKillPoint(writes);
  varnex_test::KillPoint at;
  bool found = false;
  for (const auto& p : points)
    if (p.path == "<import note removed>") {
      at = p;
      found = true;
    }
  ASSERT_TRUE(found) << "no stop before the note goes";
  varnex_test::copyFolder(start, folder);
  ASSERT_TRUE(varnex_test::killedAt(at, [&] {
    reopen();
    varnex_test::watchWrites();
    import();
  }));
  boxes->clear();
  reopen();
  EXPECT_FALSE(told("途中で止まっています")) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_TRUE(records() == after) << "the master is not as imported";
  EXPECT_EQ(sell(), 0) << boxes->lastText();
  boxes->clear();
  reopen();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  engine.reset();
}

TEST_P(CsvImportSweepTest, KilledAtEachWriteTheMasterIsWholeOrToldAndASaleRingsShare1) { killedAtEachWrite(0); }
TEST_P(CsvImportSweepTest, KilledAtEachWriteTheMasterIsWholeOrToldAndASaleRingsShare2) { killedAtEachWrite(1); }
TEST_P(CsvImportSweepTest, KilledAtEachWriteTheMasterIsWholeOrToldAndASaleRingsShare3) { killedAtEachWrite(2); }
static_assert(kKillShares == 3, "one test a share");

TEST_P(CsvImportSweepTest, EachWriteRefusedByAFullDiskLeavesTheMasterWholeOrToldAndASaleRings) {
  reopen();
  varnex_test::watchWrites();
  ASSERT_EQ(import(), 0) << boxes->lastText();
  after = records();
  engine.reset();
  // Every write refused in turn; in the checking build, where each costs
  // several times as much, every other one.
#if defined(__SANITIZE_ADDRESS__)
  const int32_t stride = 2;
#else
  const int32_t stride = 1;
#endif
  int32_t k = 0;
  for (;; k += stride) {
    SCOPED_TRACE("writes refused from the " + std::to_string(k) + "th");
    varnex_test::copyFolder(start, folder);
    reopen();
    boxes->clear();
    int32_t result = 0;
    int32_t refused = 0;
    {
      varnex_test::RefusedWrites full(platform::kErrorDiskFull, "", k);
      result = import();
      refused = full.Refused();
    }
    if (refused == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(records(), after);
      break;
    }
    ASSERT_LT(k, 400) << "no end to the writes";
    EXPECT_EQ(result, -1);
    // One box names the disk's fault, and the master it stopped.
    const bool stopped = told("インポートを中止しました");
    EXPECT_TRUE(stopped) << boxes->lastText();
    EXPECT_NE(boxes->lastText().find("ディスクに十分な空き領域がありません"), std::string::npos) << boxes->lastText();
    // The disk has room again: in this process, the register sells, and
    // the import run again as the box asks completes the master.
    ASSERT_NO_FATAL_FAILURE(afterTheFault(stopped));
  }
  EXPECT_GT(k, 3) << "the import's writes, each refused in turn";
}

INSTANTIATE_TEST_SUITE_P(Masters, CsvImportSweepTest,
                         testing::Values(SweepCase{kPluTable, false}, SweepCase{kPluTable, true},
                                         SweepCase{kDepartmentTable, false}, SweepCase{kDepartmentTable, true},
                                         SweepCase{kCustomerTable, false}, SweepCase{kCustomerTable, true}),
                         caseName);

}  // namespace
