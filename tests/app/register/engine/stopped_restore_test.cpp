// A restore of the shop's backup that the process did not live to finish
// (killed at any of its writes, whole or half written): the next start
// tells in one box that it stopped, which shop the folder holds (the old one
// as it was, or the backup's whole) and what to do, Error.log says the same,
// and the start after that says nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "support/kill_loop.h"
#include "support/shares.h"
#include "zemta/fileproj.h"
#include "zemta/fileproj_upkeep.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;

class StoppedRestoreTest : public varnex_test::DemoProject {
 protected:
  // The boxes shown since the last clear that speak of the restore.
  std::vector<std::string> restoreBoxes() const {
    std::vector<std::string> found;
    for (const platform::MessageBoxRequest& box : boxes->shown())
      if (box.text.find("リストア") != std::string::npos) found.push_back(box.text);
    return found;
  }
  std::string errorLog() const {
    return fs::exists(folder / "Error.log") ? testing_support::fileBytes((folder / "Error.log").string())
                                             : std::string();
  }
  std::string firstDepartment() {
    return text(read(kDepartmentTable, 0), department::kName);
  }
};

// Each kill costs a restore and two starts: the points are shared out.
constexpr size_t kStoppedRestoreShares = 4;
using ARestoreKilledAtAnyWrite = varnex_test::Shares<StoppedRestoreTest>;

TEST_P(ARestoreKilledAtAnyWrite, IsToldOnceAtTheNextStartAsTheShopItLeft) {
  ASSERT_TRUE(open()) << boxes->lastText();
  const std::string backup = (folder / "shop.dbk").string();
  ASSERT_EQ(FileProjBackup(engine->Project(), backup.c_str()), 0);
  // After the backup the first department is renamed: which name the folder
  // holds tells which shop it is.
  const std::string saved = firstDepartment();
  auto renamed = read(kDepartmentTable, 0);
  putText(renamed.data(), department::kName.offset, department::kName.size, "改名した部門");
  write(kDepartmentTable, 0, renamed);
  const std::string changed = firstDepartment();
  ASSERT_NE(saved, changed);
  engine.reset();
  keepStart();

  int32_t restored = -1;
  auto restore = [&] {
    reopen();
    varnex_test::watchWrites();
    restored = FileProjRestore(engine->Project(), backup.c_str(), 0, nullptr);
    varnex_test::stopWatching();
    engine.reset();
  };
  const varnex_test::Writes writes = varnex_test::countWrites(restore);
  ASSERT_GT(restored, 0);
  // The note is written first and goes last; a restore that ends whole says
  // nothing at the next start.
  auto endsWith = [](const std::string& path, const std::string& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  };
  ASSERT_TRUE(endsWith(writes.front().path, ".~restore.jnl")) << writes.front().path;
  ASSERT_EQ(writes.back().path, "<restore note removed>");
  boxes->clear();
  reopen();
  EXPECT_TRUE(restoreBoxes().empty());
  EXPECT_EQ(firstDepartment(), saved);
  engine.reset();
  // From the note's second write (it says the backup's files are on their
  // way, their moves journaled) the backup is whole at the next start.
  const auto state = std::find_if(writes.begin() + 1, writes.end(),
                                  [&](const varnex_test::Write& w) { return endsWith(w.path, ".~restore.jnl"); });
  ASSERT_NE(state, writes.end());
  const int32_t placing = static_cast<int32_t>(state - writes.begin());

  // Each kill costs a restore and two starts, and the restore writes each
  // table alike: the checking build takes a dozen across it.
  const std::vector<varnex_test::KillPoint> every = varnex_test::fewKillPoints(writes, 12);
  for (const varnex_test::KillPoint& at : varnex_test::shareOf(every, share(), kStoppedRestoreShares)) {
    SCOPED_TRACE(at.text());
    const bool placed = at.write >= placing;
    varnex_test::copyFolder(start, folder);
    ASSERT_TRUE(varnex_test::killedAt(at, restore));
    boxes->clear();
    reopen();
    EXPECT_EQ(firstDepartment(), placed ? saved : changed);
    const std::vector<std::string> told = restoreBoxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("データベースのリストアが途中で止まっていました"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(placed ? "バックアップのデータはすべて戻されています"
                                  : "データはリストアの前のまま変わっていません"),
              std::string::npos)
        << told[0];
    // A note cut at its first write names no backup.
    if (at.write > 0) {
      EXPECT_NE(told[0].find(backup), std::string::npos) << told[0];
    }
    const std::string log = errorLog();
    EXPECT_NE(log.find(placed ? "FileProjRestore: stopped before it ended; the folder holds the backup restored whole"
                              : "FileProjRestore: stopped before it ended; the folder holds the shop as it was"),
              std::string::npos)
        << log;
    expectNoDamageTold();
    engine.reset();
    // Told once.
    boxes->clear();
    reopen();
    EXPECT_TRUE(restoreBoxes().empty());
    engine.reset();
  }
}

VARNEX_SHARES(ARestoreKilledAtAnyWrite, kStoppedRestoreShares);

}  // namespace
