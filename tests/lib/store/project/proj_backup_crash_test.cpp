// A backup and a restore killed at each of their writes and renames: a
// forked process does the work and dies (SIGKILL) at its k-th write or
// rename, whole or halfway through the write. Afterwards the backup file under its
// own name is the old one or the whole new one, and the project, opened
// again as the next start opens it, holds all its old files or all the
// restored ones, never a mix, and says which of them a stopped restore
// left, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/store/department_project.h"
#include "lib/store/store_test_support.h"
#include "lib/container/container_test_support.h"
#include "platform/base/last_error.h"
#include "support/damage_told.h"
#include "support/kill_loop.h"
#include "support/refused_writes.h"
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
  // The names in the folder of the tables and beside it.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const char* sub : {"App/Res/Data", "App/Res/Data/Tab"})
      for (const auto& entry : std::filesystem::directory_iterator(folder_.file(sub)))
        found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  // What the open project says of a stopped restore, and the backup it names.
  static std::pair<int32_t, std::string> stopped(FileProjHandle project) {
    char backup[600] = "?";
    const int32_t state = FileProjRestoreStopped(project, backup, sizeof backup);
    return {state, backup};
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
  putFiles(start);
  const std::vector<std::string> before = names();
  const varnex_test::Writes writes = varnex_test::countWrites(restore);
  ASSERT_EQ(result, 3);
  ASSERT_EQ(files(), saved);
  ASSERT_GT(writes.size(), 6u);
  // The note is written before the restore's first file and goes after its
  // last change; a restore that ends whole leaves nothing of it.
  const std::string note = folder_.file("App/Res/Data/Tab.~restore.jnl");
  ASSERT_EQ(writes.front().path, note);
  ASSERT_EQ(writes.back().path, "<restore note removed>");
  EXPECT_EQ(names(), before);
  {
    FileProjHandle project = openAgain();
    ASSERT_NE(project, 0u);
    EXPECT_EQ(stopped(project), std::make_pair(int32_t{FILEPROJ_RESTORE_NOT_STOPPED}, std::string()));
    FileProjClose(project);
  }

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
    // Which of them the stopped restore left is told, with the backup (a
    // note cut at its first write names none), until it was told once.
    const auto [state, named] = stopped(project);
    EXPECT_EQ(state, now == saved ? FILEPROJ_RESTORE_STOPPED_PLACED : FILEPROJ_RESTORE_STOPPED_BEFORE);
    if (at.write > 0) {
      EXPECT_EQ(named, backup);
    }
    EXPECT_EQ(FileProjRestoreNoteDone(project), 0);
    EXPECT_EQ(stopped(project).first, FILEPROJ_RESTORE_NOT_STOPPED);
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

// A disk that refuses the restore's note, before it is whole or as it is
// to say the backup's files are on their way: the restore replaces nothing,
// fails as any other, and leaves no note and no moves for the next open.
TEST_F(BackupCrashTest, ARestoreWhoseNoteTheDiskRefusesReplacesNothing) {
  const std::string backup = folder_.file("save.dbk");
  ASSERT_EQ(FileProjBackup(project_, backup.c_str()), 0);
  changeRecords();
  const Files changed = files();
  FileProjClose(project_);
  project_ = 0;
  // The note's writes: its text, then its state.
  for (const int32_t write : {0, 1}) {
    SCOPED_TRACE("the note's write " + std::to_string(write) + " refused");
    FileProjHandle project = FileProjOpen(catalog_.c_str(), 5, nullptr);
    ASSERT_NE(project, 0u);
    {
      const varnex_test::RefusedWrites full(platform::kErrorDiskFull, ".~restore.jnl", write, 1);
      EXPECT_EQ(FileProjRestore(project, backup.c_str(), 0, nullptr), -1);
      EXPECT_EQ(full.Refused(), 1);
    }
    EXPECT_EQ(FileProjRestoreRefusal(nullptr, 0), FILEPROJ_RESTORE_NOT_REFUSED);
    FileProjClose(project);
    project = FileProjOpen(catalog_.c_str(), 5, nullptr);
    ASSERT_NE(project, 0u);
    EXPECT_EQ(files(), changed);
    EXPECT_EQ(stopped(project).first, FILEPROJ_RESTORE_NOT_STOPPED);
    FileProjClose(project);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("App/Res/Data/Tab.~apart.jnl")));
  }
}

// The start after a restore killed while it moved the backup's files into
// place finishes the moves and tells the restore once: killed itself at any
// of its writes (the moves, the note's state, the note's removal), the start
// after it has the backup whole and tells the same, until one start told it.
TEST_F(BackupCrashTest, AStartKilledWhileItTellsAStoppedRestoreTellsItAgain) {
  const std::string backup = folder_.file("save.dbk");
  ASSERT_EQ(FileProjBackup(project_, backup.c_str()), 0);
  const Files saved = files();
  changeRecords();
  Files before = files();
  before["KINDNO.bxx"] = store_test::fileBytes(tableFile("KINDNO.bxx"));
  FileProjClose(project_);
  project_ = 0;
  auto openAgain = [&] { return FileProjOpen(catalog_.c_str(), 5, nullptr); };
  // The restore dies at its first move into the table folder, its journal
  // and the note's state on the disk.
  auto restore = [&] {
    FileProjHandle project = openAgain();
    if (!project) return;
    varnex_test::watchWrites();
    FileProjRestore(project, backup.c_str(), 0, nullptr);
    varnex_test::stopWatching();
    FileProjClose(project);
  };
  const varnex_test::Writes restoring = varnex_test::countWrites(restore);
  const std::string tab = folder_.file("App/Res/Data/Tab/");
  auto firstMove = std::find_if(restoring.begin(), restoring.end(), [&](const varnex_test::Write& w) {
    return w.count == 0 && w.path.rfind(tab, 0) == 0 && w.path.find("~apart") == std::string::npos;
  });
  ASSERT_NE(firstMove, restoring.end());
  varnex_test::KillPoint moving;
  moving.write = static_cast<int32_t>(firstMove - restoring.begin());
  moving.of = static_cast<int32_t>(restoring.size());
  moving.fromWatch = restoring.fromWatch;
  moving.path = firstMove->path;
  auto stopRestore = [&] {
    putFiles(before);
    ASSERT_TRUE(varnex_test::killedAt(moving, restore));
    ASSERT_TRUE(std::filesystem::exists(folder_.file("App/Res/Data/Tab.~apart.jnl")));
  };

  int32_t told = -1;
  auto tell = [&] {
    FileProjHandle project = openAgain();
    if (!project) return;
    told = stopped(project).first;
    if (told > 0) FileProjRestoreNoteDone(project);
    FileProjClose(project);
  };
  stopRestore();
  const varnex_test::Writes telling = varnex_test::countWrites(tell);
  ASSERT_EQ(told, FILEPROJ_RESTORE_STOPPED_PLACED);
  ASSERT_EQ(files(), saved);
  // The start moved files, marked the note and removed it.
  ASSERT_GT(telling.size(), 2u);
  ASSERT_EQ(telling.back().path, "<restore note removed>");

  for (const varnex_test::KillPoint& at : varnex_test::everyKillPoint(telling)) {
    SCOPED_TRACE(at.text());
    stopRestore();
    ASSERT_TRUE(varnex_test::killedAt(at, tell));
    FileProjHandle project = openAgain();
    ASSERT_NE(project, 0u);
    EXPECT_EQ(files(), saved);
    EXPECT_EQ(stopped(project), std::make_pair(int32_t{FILEPROJ_RESTORE_STOPPED_PLACED}, backup));
    EXPECT_EQ(FileProjRestoreNoteDone(project), 0);
    FileProjClose(project);
    project = openAgain();
    ASSERT_NE(project, 0u);
    EXPECT_EQ(stopped(project).first, FILEPROJ_RESTORE_NOT_STOPPED);
    FileProjClose(project);
  }
}

}  // namespace
