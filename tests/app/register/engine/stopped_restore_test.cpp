// A restore of the shop's backup that the process did not live to finish
// (killed, the power cut): the next start tells in one box that it stopped,
// which shop the folder holds (the old one as it was, or the backup's
// whole) and what to do, Error.log says the same, and the start after that
// says nothing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "support/kill_loop.h"
#include "zemta/fileproj.h"
#include "zemta/fileproj_upkeep.h"

namespace {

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
};

TEST_F(StoppedRestoreTest, TheNextStartTellsWhichShopTheFolderHoldsOnce) {
  ASSERT_TRUE(open()) << boxes->lastText();
  const std::string backup = (folder / "shop.dbk").string();
  ASSERT_EQ(FileProjBackup(engine->Project(), backup.c_str()), 0);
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
  // A restore that ends whole says nothing at the next start.
  boxes->clear();
  reopen();
  EXPECT_TRUE(restoreBoxes().empty());
  engine.reset();

  // The note's first write (nothing replaced yet), the first move of the
  // backup's files into place, and the note's removal after the last change.
  auto pointAt = [&](const std::function<bool(const varnex_test::Write&)>& which) {
    const auto found = std::find_if(writes.begin(), writes.end(), which);
    EXPECT_NE(found, writes.end());
    varnex_test::KillPoint at;
    at.write = static_cast<int32_t>(found - writes.begin());
    at.of = static_cast<int32_t>(writes.size());
    at.fromWatch = writes.fromWatch;
    at.path = found == writes.end() ? std::string() : found->path;
    return at;
  };
  auto endsWith = [](const std::string& path, const std::string& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  };
  struct Case {
    varnex_test::KillPoint at;
    bool placed;
  };
  const Case cases[] = {
      {pointAt([&](const varnex_test::Write& w) { return endsWith(w.path, ".~restore.jnl"); }), false},
      {pointAt([&](const varnex_test::Write& w) {
         return w.count == 0 && endsWith(w.path, ".DBF") && w.path.find("~apart") == std::string::npos;
       }),
       true},
      {pointAt([](const varnex_test::Write& w) { return w.path == "<restore note removed>"; }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.text());
    varnex_test::copyFolder(start, folder);
    ASSERT_TRUE(varnex_test::killedAt(c.at, restore));
    boxes->clear();
    reopen();
    const std::vector<std::string> told = restoreBoxes();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("データベースのリストアが途中で止まっていました"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(c.placed ? "バックアップのデータはすべて戻されています"
                                    : "データはリストアの前のまま変わっていません"),
              std::string::npos)
        << told[0];
    // The note's first write killed whole leaves it without the backup's name.
    if (c.at.write > 0) EXPECT_NE(told[0].find(backup), std::string::npos) << told[0];
    const std::string log = errorLog();
    EXPECT_NE(log.find(c.placed ? "FileProjRestore: stopped before it ended; the folder holds the backup restored whole"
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

}  // namespace
