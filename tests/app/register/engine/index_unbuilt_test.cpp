// An index of the register's tables met with no tree in its file: removed,
// emptied, cut inside its first node, or begun by a build that never wrote
// its header, as a register killed while it built the index leaves it, or
// a file cut while the register runs. Nobody is building it, so the sale,
// the commit or the look-up that meets it builds it again from its table,
// tells it once in a box naming the table and the index, and goes on: no
// wait, no box of the folder in use, none of a missing file or of the disk.
// Only while another register really builds it (its mark held) is it
// waited for, as a file held (held_files_test.cpp).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/index_build_beside.h"
#include "app/register/sale_lines.h"
#include "platform/base/path.h"
#include "support/commit_code.h"
#include "support/kill_loop.h"
#include "support/own_time.h"
#include "zemta/fileproj_upkeep.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
namespace fs = std::filesystem;

namespace {

// An index whose file a case spoils, and how the register looks up the key
// of its table's first keyed record (the key, as the record holds it).
struct Searched {
  const char* index;
  TableIndex table;
  std::function<int32_t(CRegCom&, const std::string& key, uint8_t* record)> lookUp;
  std::function<std::string(const uint8_t* record)> keyOf;
  int32_t firstKeyed;  // the record whose key is looked up
};

const Searched kSearched[] = {
    {"CAS_NO.BXX", kClerkTable,
     [](CRegCom& e, const std::string& k, uint8_t* r) { return e.GetClerkRecord(std::stoul(k), r); },
     [](const uint8_t* r) { return std::to_string(getU16(r, clerk::kNumber.offset)); }, 0},
    {"DPT_NO.BXX", kDepartmentTable,
     [](CRegCom& e, const std::string& k, uint8_t* r) { return e.GetDepartmentRecord(std::stoul(k), r); },
     [](const uint8_t* r) { return std::to_string(getU16(r, department::kNumber.offset)); }, 1},
    {"PLU_CODE.BXX", kPluTable,
     [](CRegCom& e, const std::string& k, uint8_t* r) { return e.GetPluRecord(k.c_str(), r); },
     [](const uint8_t* r) { return getText(r, plu::kCode.offset, plu::kCode.size); }, 1},
    {"CST_CODE.BXX", kCustomerTable,
     [](CRegCom& e, const std::string& k, uint8_t* r) { return e.GetCustomerRecord(k.c_str(), r); },
     [](const uint8_t* r) { return getText(r, customer::kCode.offset, customer::kCode.size); }, 0},
};

// What is left of the index file: nothing (a build killed before its first
// write, or a file cut while the register runs), its header and part of its
// root node (cut inside its first node), the nodes of a build that never
// wrote its header, or no file at all (a build killed once it removed it).
enum class Left { kEmpty, kCutInFirstNode, kHeaderNeverWritten, kRemoved };

void leave(const fs::path& index, Left left) {
  std::string bytes = testing_support::fileBytes(index.string());
  switch (left) {
    case Left::kEmpty: bytes.clear(); break;
    case Left::kCutInFirstNode: bytes.resize(48 + 4 + 100); break;
    case Left::kHeaderNeverWritten: std::fill(bytes.begin(), bytes.begin() + 48, '\0'); break;
    case Left::kRemoved: fs::remove(index); return;
  }
  // In place, as the register's own open file sees it.
  testing_support::writeFileBytes(index.string(), bytes);
}

// Who meets it first: a sale's commit (before any look-up of the table), or
// a look-up.
enum class First { kCommit, kLookUp };

class IndexMetUnbuiltTest : public varnex_test::DemoProject,
                            public testing::WithParamInterface<std::tuple<size_t, Left, First>> {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    // The register as the program runs it: alone on its folder.
    engine->SetHoldsFolderAlone(true);
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  int32_t sell() {
    using namespace varnex_test;
    BlockOwner block({itemLine(1, 1, 300, demoJan(1), 1, line::kPointTarget, "りんご"), totalLine(),
                      keyLine(kKeyTrans1, 1, 300)});
    return CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }

  std::string tablePath(TableIndex t) {
    char path[300] = {};
    FileDBGetPathName(engine->Table(t), path);
    return platform::mapPath(path);
  }
};

TEST_P(IndexMetUnbuiltTest, TheRegisterBuildsItAgainTellsItOnceAndGoesOn) {
  const Searched& s = kSearched[std::get<0>(GetParam())];
  const Left left = std::get<1>(GetParam());
  const First first = std::get<2>(GetParam());
  const fs::path index = folder / "LocDat" / s.index;
  ASSERT_EQ(sell(), 0) << boxes->lastText();
  engine->ReleaseHolds();
  const std::string key = s.keyOf(read(s.table, s.firstKeyed).data());
  ASSERT_FALSE(key.empty());

  leave(index, left);
  boxes->clear();
  std::vector<uint8_t> record(kTables[s.table].recordLen);
  const testing_support::OwnTime took;
  if (first == First::kCommit) {
    EXPECT_EQ(sell(), 0) << boxes->lastText();
  } else {
    EXPECT_EQ(s.lookUp(*engine, key, record.data()), s.firstKeyed) << boxes->lastText();
    EXPECT_EQ(s.keyOf(record.data()), key);
  }
  // At once: nobody was building it, so nothing is waited for.
  EXPECT_LT(took.milliseconds(), CRegCom::kHeldFilesWaitMilliseconds / 2u);
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  const std::string told = boxes->lastText();
  EXPECT_EQ(told, IndexesBuiltAgainText(tablePath(s.table) + "\n" + index.string() + "\n")) << told;
  const std::string log = testing_support::fileBytes((folder / "Error.log").string());
  EXPECT_NE(log.find(index.string()), std::string::npos) << log;

  // Told once: what follows goes on without a box, every key answering.
  boxes->clear();
  engine->ReleaseHolds();
  EXPECT_EQ(s.lookUp(*engine, key, record.data()), s.firstKeyed);
  EXPECT_EQ(sell(), 0) << boxes->lastText();
  engine->ReleaseHolds();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), first == First::kCommit ? 4 : 3);
  EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Index, IndexMetUnbuiltTest,
    testing::Combine(testing::Range<size_t>(0, std::size(kSearched)),
                     testing::Values(Left::kEmpty, Left::kCutInFirstNode, Left::kHeaderNeverWritten, Left::kRemoved),
                     testing::Values(First::kCommit, First::kLookUp)),
    [](const testing::TestParamInfo<std::tuple<size_t, Left, First>>& info) {
      std::string name = kSearched[std::get<0>(info.param)].index;
      name = name.substr(0, name.find('.'));
      name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
      const Left left = std::get<1>(info.param);
      name += left == Left::kEmpty               ? "_Empty"
              : left == Left::kCutInFirstNode    ? "_CutInFirstNode"
              : left == Left::kHeaderNeverWritten ? "_HeaderNeverWritten"
                                                  : "_Removed";
      return name + (std::get<2>(info.param) == First::kCommit ? "_MetByACommit" : "_MetByALookUp");
    });

// The manager's index check meets an index left empty: it builds it again
// and says so in its own words, with none of the library's boxes of a
// damaged disk on the way.
TEST_F(IndexMetUnbuiltTest, TheIndexCheckBuildsAnEmptyIndexWithoutADiskBox) {
  const fs::path index = folder / "LocDat" / "CST_CODE.BXX";
  leave(index, Left::kEmpty);
  boxes->clear();
  {
    LibraryBoxesOn shown;
    EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, FILEIDX_CHECK_REBUILD), 1);
  }
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
}

}  // namespace

namespace {

// Two registers of one data folder. One builds an index again from its
// table's records (as its index check does, or a look-up that found the
// index out of step) and is killed at a write of that build, whole or torn:
// the index is left removed, empty, begun or half built, with no mark of a
// build, since the mark went with its process. The other, running all
// along, then rings a new customer's sale of an item and an ordinary one,
// and looks keys of the key layout up: each goes in at once, never waiting
// as for a file held; the index is built again and told once, naming it;
// no box says the folder is in use, a file is missing or the disk damaged;
// and every index agrees with its table after it. A case for each index a
// sale or a key uses.
const char* const kSaleIndexes[] = {"CAS_NO.BXX",  "CST_CODE.BXX", "DPT_NO.BXX",   "DPT_SEL.BXX",
                                    "FKL_KEY.BXX", "FKL_POS.BXX",  "GRP_NO.BXX",   "ODBC_KND.BXX",
                                    "PLU_CODE.BXX", "PLU_DPT.BXX", "PLU_NAME.BXX", "PLU_ORD.BXX"};

class BuildKilledBesideTest : public varnex_test::DemoProject, public testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    folder = varnex_test::moveIntoMemory(folder, "varnex-build-killed");
    home_ = folder;
  }
  void TearDown() override {
    DemoProject::TearDown();
    varnex_test::removeWorkerFolders(home_);
  }

  // A register started on the folder as a second one is: beside the other,
  // without the program's claim.
  void startRegister() {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    engine->SetLastUseEndedOnDisk(true);
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  CommitOutcome ring(const char* customerCode) {
    BlockOwner block(varnex_test::appleSaleLines(customerCode));
    return engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
  }

  fs::path home_;
};

TEST_P(BuildKilledBesideTest, TheOtherRegistersSalesGoInAtOnce) {
  const std::string name = kSaleIndexes[GetParam()];
  startRegister();
  ASSERT_TRUE(ring(nullptr).Committed()) << boxes->lastText();
  const std::vector<uint8_t> key = read(kKeyLayoutTable, 0);
  engine.reset();
  const fs::path start = folder.string() + ".start";
  varnex_test::copyFolder(folder, start);

  // The build of the register that is killed, as its index check makes it
  // of an index a writer left marked as under change: only the build's own
  // writes count.
  auto build = [&] {
    CRegCom builder;
    builder.SetDataFolder(folder.string());
    builder.SetLastUseEndedOnDisk(true);
    if (!builder.Open()) return;
    const fs::path index = folder / "LocDat" / name;
    const varnex_test::IndexPlace place = varnex_test::placeOfIndex(builder, index);
    std::string bytes = testing_support::fileBytes(index.string());
    bytes.replace(0, 12, "RXBTA MTZE\r\n");
    testing_support::writeFileBytes(index.string(), bytes);
    varnex_test::watchWrites();
    FileIdxCheck(place.handle, static_cast<int32_t>(place.number), FILEIDX_CHECK_REBUILD, nullptr);
  };
  const varnex_test::Writes writes = varnex_test::countWritesInChild(build);
  ASSERT_GE(writes.size(), 2u);
  RecordProperty("writes", static_cast<int>(writes.size()));

  varnex_test::forEachKillPoint(
      varnex_test::killPoints(writes), varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
        SCOPED_TRACE(at.text());
        folder = varnex_test::workerFolder(home_, worker);
        varnex_test::copyFolder(start, folder);
        const fs::path index = folder / "LocDat" / name;
        startRegister();
        // Between two sales: its files let go, as its idle tick leaves them.
        engine->ReleaseHolds();
        ASSERT_TRUE(varnex_test::killedAt(at, build));
        boxes->clear();

        // Each step at once: nobody builds the index any more.
        auto atOnce = [](const std::function<void()>& step) {
          const testing_support::OwnTime took;
          step();
          return took.milliseconds() < CRegCom::kHeldFilesWaitMilliseconds;
        };
        std::vector<uint8_t> record(512);
        EXPECT_TRUE(atOnce([&] { EXPECT_TRUE(ring("NEW-0001").Committed()) << boxes->lastText(); }));
        EXPECT_TRUE(atOnce([&] {
          EXPECT_EQ(engine->GetKeyByPosition(getU16(key.data(), keylayout::kPosition.offset), record.data()), 0);
          EXPECT_EQ(engine->GetKeyByCode(getU16(key.data(), keylayout::kKeyWord.offset), record.data()), 0);
        }));
        EXPECT_TRUE(atOnce([&] { EXPECT_TRUE(ring(nullptr).Committed()) << boxes->lastText(); }));
        engine->ReleaseHolds();

        // Told once, as what it was.
        const varnex_test::IndexPlace place = varnex_test::placeOfIndex(*engine, index);
        ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
        EXPECT_EQ(boxes->lastText(), IndexesBuiltAgainText(place.table + "\n" + index.string() + "\n"));
        EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
        EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 4);
        EXPECT_GE(engine->GetCustomerRecord("NEW-0001", record.data()), 0);
        engine.reset();
      });
  fs::remove_all(start);
}

INSTANTIATE_TEST_SUITE_P(Index, BuildKilledBesideTest, testing::Range<size_t>(0, std::size(kSaleIndexes)),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name = kSaleIndexes[info.param];
                           name = name.substr(0, name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                           return name;
                         });

}  // namespace
