// Every file a start opens in its data folder when it posts again, from the
// day's file, sales the outside database lost while the register was shut
// (the shop's SQLite file, its rows of the day deleted; the table of posted
// sales dropped earlier that day, so that the day's first sales are left
// unjudged). Found by watching the files' door rather than from a list,
// made in turn a symbolic link to a file elsewhere, a second name of a file
// elsewhere, a named pipe and a folder. The start run again: nothing
// elsewhere changes, nothing waits on the pipe, and one box names the file
// and what stands in its place.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/register/engine/engine_core.h"
#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/file_hooks.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "support/door_opens.h"
#include "support/in_place.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

constexpr size_t kShares = 6;
const char kFromDayFile[] = "外部データベースに、本日のレシートファイルの取引がありませんでした";

class PostingAgainDay : public OverBackendsShared<LinkedShop> {
 protected:
  void TearDown() override {
    platform::setOpenRefuser(nullptr);
    LinkedShop::TearDown();
    std::error_code ec;
    fs::remove_all(kept_, ec);
    fs::remove_all(elsewhere_, ec);
  }

  // The start of the day on the folder, and the register at rest after it
  // until the lost sales are out: the boxes it told, in order.
  std::vector<std::string> day() {
    boxes->clear();
    engine = std::make_unique<reg::CRegCom>();
    engine->SetDataFolder(folder.string());
    if (open()) restAWhile();
    engine.reset();
    std::vector<std::string> told;
    for (const platform::MessageBoxRequest& box : boxes->shown()) told.push_back(box.text);
    return told;
  }

  // The day before the watched start: a sale, the table of posted sales
  // dropped while shut, two sales after its start, and those two deleted
  // outside while shut.
  void dayBefore() {
    start();
    ASSERT_EQ(sell(1), 0) << boxes->lastText();
    engine.reset();
    exec("DROP TABLE varnex_posted");
    start();
    ASSERT_EQ(sell(2), 0) << boxes->lastText();
    ASSERT_EQ(sell(3), 0) << boxes->lastText();
    restAWhile();
    engine.reset();
    exec("DELETE FROM sales WHERE qty > 1");
    exec("DELETE FROM varnex_posted WHERE receipt > 1");
    exec("UPDATE plu SET stock = stock + 5");
  }

  // The start watched: the folder as it was before it is kept, and the
  // files the door opened in it are the sweep's, in a fixed order.
  std::vector<std::string> watchedStart() {
    dayBefore();
    if (HasFatalFailure()) return {};
    kept_ = folder.string() + ".kept";
    elsewhere_ = folder.string() + ".elsewhere";
    saveFolder(kept_);
    std::vector<std::string> told;
    std::set<std::string> files;
    {
      DoorOpens opens(folder.string());
      told = day();
      files = opens.files();
    }
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(!told.empty() && told[0].find(kFromDayFile) != std::string::npos) << (told.empty() ? "" : told[0]);
    // Each sale outside once (the first, left unjudged, was not sent again).
    EXPECT_EQ(query("SELECT qty FROM sales ORDER BY qty", 1),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}}));
    return {files.begin(), files.end()};
  }

  void sweepShare(size_t share) {
    const std::vector<std::string> files = watchedStart();
    if (HasFatalFailure()) return;
    for (const char* must : {"LocDat/Reposted.jnl", "LocDat/Reposted.from", "LocDat/Commit.jnl"})
      EXPECT_NE(std::find(files.begin(), files.end(), must), files.end()) << must << " was not opened";
    for (size_t i = share; i < files.size(); i += kShares) {
      const std::string& file = files[i];
      for (const InPlace kind : {InPlace::kLinkToFile, InPlace::kSecondName, InPlace::kPipe, InPlace::kFolder}) {
        SCOPED_TRACE(file + ": " + inPlaceName(kind));
        restoreFolder(kept_);
        if (HasFatalFailure()) return;
        const PlantedInPlace planted(folder / file, kind, elsewhere_);
        const std::vector<std::string> told = day();
        const std::string cause = reg::SystemErrorText(inPlaceError(kind));
        size_t naming = 0;
        std::string all;
        for (const std::string& box : told) {
          all += box + "\n--\n";
          if (box.find(file) != std::string::npos && box.find(cause) != std::string::npos) ++naming;
        }
        EXPECT_EQ(naming, 1u) << all;
        // No sale outside twice, whatever the start got to.
        EXPECT_EQ(one("SELECT COUNT(*) - COUNT(DISTINCT qty) FROM sales"), "0");
        EXPECT_EQ(planted.changedOutside(), "");
      }
    }
  }

  std::string kept_, elsewhere_;
};

using OwnFilesOfADayPostingAgain = PostingAgainDay;

TEST_P(OwnFilesOfADayPostingAgain, NoPlainFileOfOneNameIsToldOnceAndNothingElsewhereChanges) {
  sweepShare(share());
}

INSTANTIATE_TEST_SUITE_P(, OwnFilesOfADayPostingAgain,
                         ::testing::Combine(::testing::Values(Backend::SQLite), ::testing::Range<size_t>(0, kShares)),
                         [](const ::testing::TestParamInfo<std::tuple<Backend, size_t>>& info) {
                           return "Share" + std::to_string(std::get<1>(info.param) + 1);
                         });

}  // namespace
}  // namespace varnex_test
