// A backup and a restore killed at each of their writes and renames: a
// forked process does the work and dies (SIGKILL) at its k-th write or
// rename, whole or halfway through the write. Afterwards the backup file under its
// own name is the old one or the whole new one, and the project, opened
// again as the next start opens it, holds all its old files or all the
// restored ones, never a mix.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/store/department_project.h"
#include "lib/store/store_test_support.h"
#include "lib/container/container_test_support.h"
#include "support/damage_told.h"
#include "support/kill_loop.h"
#include "support/shares.h"
#include "zemta/errors.h"
#include "zemta/fileproj.h"
#include "zemta/fileproj_upkeep.h"

namespace {

using store_test::department;

const char8_t kDefinitionText[] = u8R"(# backup project
project folder="\\Proj\Data\" folders="Res\" "Tab\" "Tab\" "Tab\" "Tab\"
table "部門" fdb=5 id=5 header=16 record=32 file="DEPT"
  hfield "件数" id=500 offset=0 size=4 type=4
  field "番号" id=501 offset=0 size=2 type=4 index="NO"
  field "名前" id=502 offset=2 size=20 type=0 index="NAME.BXX"
  field "区分" id=503 offset=22 size=2 type=4
  composite "KINDNO" 2 0
end
)";
const char* const kDefinition = reinterpret_cast<const char*>(kDefinitionText);
const char* const kBackedUp[] = {"DEPT.dbf", "NO.bxx", "NAME.BXX"};

using Files = std::map<std::string, std::string>;

class BackupCrashTest : public store_test::DepartmentProject {
 protected:
  void SetUp() override {
    openProject(kDefinition);
    // Enough records that each table takes more than one piece of the copy.
    for (uint16_t i = 3; i < 200; ++i)
      ASSERT_EQ(FileDBRecWrite(table_, i, department(static_cast<uint16_t>(100 + i), "店舗", i % 3).data()), 0);
  }
  std::string tableFile(const std::string& name) { return folder_.file("App/Res/Data/Tab/" + name); }
  Files files() {
    Files f;
    for (const char* name : kBackedUp) f[name] = store_test::fileBytes(tableFile(name));
    return f;
  }
  void putFiles(const Files& f) {
    for (const auto& [name, bytes] : f) store_test::writeFileBytes(tableFile(name), bytes);
  }
  void changeRecords() {
    ASSERT_EQ(FileDBRecWrite(table_, 0, department(99, "変更", 2).data()), 0);
    ASSERT_EQ(FileDBRecWrite(table_, 200, department(13, "追加", 3).data()), 0);
  }
};

TEST_F(BackupCrashTest, ABackupKilledAtAnyStepLeavesTheOldFileOrTheWholeNewOne) {
  const std::string backup = folder_.file("save.dbk");
  ASSERT_EQ(FileProjBackup(project_, backup.c_str()), 0);
  const std::string older = store_test::fileBytes(backup);
  changeRecords();
  const Files changed = files();
  int32_t result = -1;
  const varnex_test::Writes writes =
      varnex_test::countWrites([&] { result = FileProjBackup(project_, backup.c_str()); });
  ASSERT_EQ(result, 0);
  ASSERT_GT(writes.size(), 8u);
  const std::string newer = store_test::fileBytes(backup);
  ASSERT_NE(newer, older);

  for (const varnex_test::KillPoint& at : varnex_test::everyKillPoint(writes)) {
    SCOPED_TRACE(at.text());
    store_test::writeFileBytes(backup, older);
    ASSERT_TRUE(varnex_test::killedAt(at, [&] { FileProjBackup(project_, backup.c_str()); }));
    const std::string left = store_test::fileBytes(backup);
    EXPECT_TRUE(left == older || left == newer) << left.size() << " bytes";
    // The next backup goes through over whatever the kill left, untold.
    {
      const container_test::Reports reports;
      ASSERT_EQ(FileProjBackup(project_, backup.c_str()), 0);
      EXPECT_EQ(varnex_test::damageTold(reports.boxes()), "");
    }
    EXPECT_EQ(store_test::fileBytes(backup), newer);
  }
  // A backup cut short by other means (a copy broken off) is refused
  // however it was cut, even between two of its members.
  for (size_t cut : {newer.size() - 1, newer.size() / 2, size_t{21}}) {
    SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes");
    store_test::writeFileBytes(backup, newer.substr(0, cut));
    EXPECT_EQ(FileProjRestore(project_, backup.c_str(), 0, nullptr), -1);
    EXPECT_EQ(files(), changed);
  }
  std::string flipped = newer;
  flipped[newer.size() / 3] ^= 0x01;
  store_test::writeFileBytes(backup, flipped);
  EXPECT_EQ(FileProjRestore(project_, backup.c_str(), 0, nullptr), -1);
  EXPECT_EQ(files(), changed);
}

// Each kill of a restore costs a restore and a start, several times slower
// in the checking build: the points are shared out among tests of a share
// each.
constexpr size_t kRestoreKillShares = 6;
using ARestoreKilledAtAnyStep = varnex_test::Shares<BackupCrashTest>;

TEST_P(ARestoreKilledAtAnyStep, EndsWholeAtTheNextStart) {
  const std::string backup = folder_.file("save.dbk");
  ASSERT_EQ(FileProjBackup(project_, backup.c_str()), 0);
  const Files saved = files();
  changeRecords();
  const Files changed = files();
  ASSERT_NE(saved, changed);
  // Each run starts from the changed files, the composite index with them
  // (no backup holds it, the restore rebuilds it).
  Files start = changed;
  start["KINDNO.bxx"] = store_test::fileBytes(tableFile("KINDNO.bxx"));
  // The parent holds no project while the children work on its files.
  FileProjClose(project_);
  project_ = 0;

  auto openAgain = [&] { return FileProjOpen(catalog_.c_str(), 5, nullptr); };
  // The start's own writes (opening the project) are not killed at.
  int32_t result = -1;
  auto restore = [&] {
    FileProjHandle project = openAgain();
    if (!project) return;
    varnex_test::watchWrites();
    result = FileProjRestore(project, backup.c_str(), 0, nullptr);
    varnex_test::stopWatching();
    FileProjClose(project);
  };
  const varnex_test::Writes writes = varnex_test::countWrites(restore);
  ASSERT_EQ(result, 3);
  ASSERT_EQ(files(), saved);
  ASSERT_GT(writes.size(), 6u);

  const std::vector<varnex_test::KillPoint> every = varnex_test::everyKillPoint(writes);
  for (const varnex_test::KillPoint& at : varnex_test::shareOf(every, share(), kRestoreKillShares)) {
    SCOPED_TRACE(at.text());
    putFiles(start);
    ASSERT_TRUE(varnex_test::killedAt(at, restore));
    // The next start, which tells of no damage.
    FileProjHandle project = 0;
    {
      const container_test::Reports reports;
      project = openAgain();
      EXPECT_EQ(varnex_test::damageTold(reports.boxes()), "");
    }
    ASSERT_NE(project, 0u);
    const Files now = files();
    EXPECT_TRUE(now == saved || now == changed);
    EXPECT_EQ(FileDBRecGetSize(FileProjGetFdb(project, 5)), now == saved ? 200 : 201);
    // The composite index, which no backup holds, is rebuilt as a start after a crash does.
    EXPECT_GE(FileProjIdxCheck(project, 0, 4), 0);
    EXPECT_EQ(FileProjIdxCheck(project, 0, 0), 0);
    FileProjClose(project);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("App/Res/Data/Tab.~apart.jnl")));
  }
  // Both ends are met: a kill at the first write, before the journal, and
  // at the last, after it (the checking of each share's points above).
  if (share() == 0) {
    ASSERT_FALSE(every.empty());
    for (const bool first : {true, false}) {
      const varnex_test::KillPoint& at = first ? every.front() : every.back();
      SCOPED_TRACE(at.text());
      putFiles(start);
      ASSERT_TRUE(varnex_test::killedAt(at, restore));
      FileProjHandle project = openAgain();
      ASSERT_NE(project, 0u);
      FileProjClose(project);
      EXPECT_TRUE(files() == (first ? changed : saved));
    }
  }
}

VARNEX_SHARES(ARestoreKilledAtAnyStep, kRestoreKillShares);

}  // namespace
