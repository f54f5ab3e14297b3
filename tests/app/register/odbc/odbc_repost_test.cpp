// A sale committed here whose outside posting was lost (the register died
// after the local commit point and before the link's commit) reaches the
// outside database at the next start, once; a sale the register died in
// before its local commit point never does.
#include <algorithm>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/sale_lines.h"
#include "platform/base/path.h"
#include "support/kill_loop.h"
#include "support/commit_code.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
namespace fs = std::filesystem;
using Outside = std::vector<std::string>;

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class OdbcRepostTest : public varnex_test::LinkedShopTest {
 protected:
  void SetUp() override {
    LinkedShopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec("UPDATE plu SET stock = 12");
  }

  int32_t sell() {
    BlockOwner block({itemLine(1, 3, 128, demoJan(1)), keyLine(kKeyTrans1, 1, 384)});
    return CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }

  // What the outside database holds of the sales: sales rows and the stock.
  Outside outsideState() { return {one("SELECT COUNT(*) FROM sales"), one("SELECT stock FROM plu")}; }
};
VARNEX_ODBC_BACKENDS(OdbcRepostTest);

TEST_P(OdbcRepostTest, ASaleCutOffFromItsLinkCommitIsPostedOnceLater) {
  struct Case {
    const char* what;
    const char* killIn;
    const char* after;
    bool committedHere;
  };
  const Case cases[] = {
      {"killed writing the commit journal", "Commit.jnl", "", false},
      {"killed writing the daily file after the journal", ".prf", "Commit.jnl", true},
      {"killed writing the tables after the daily file", ".DBF", ".prf", true},
  };
  // A start makes the link's own table, so that it is saved and put back
  // with the others around each crash-free run below.
  start();
  engine.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM sales");
    exec("UPDATE plu SET stock = 12");
    // The engine of the child connects on its own: nothing of the link is
    // shared with this process. The crash-free run finds the write to die
    // at: the first to a file ending in killIn once one ending in `after`
    // was seen (none: from the start); the shop and the outside tables are
    // put back after it.
    const auto sale = [&]() {
      start();
      varnex_test::watchWrites();
      sell();
      varnex_test::stopWatching();
    };
    const fs::path saved = folder.string() + ".saved";
    saveOutside();
    saveFolder(saved);
    const varnex_test::Writes writes = varnex_test::countWritesInChild(sale);
    restoreFolder(saved);
    restoreOutside();
    fs::remove_all(saved);
    int32_t k = 0;
    for (bool seen = *c.after == 0; k < static_cast<int32_t>(writes.size()); ++k) {
      const std::string& path = writes[static_cast<size_t>(k)].path;
      if (*c.after && endsWith(path, c.after)) {
        seen = true;
      } else if (seen && endsWith(path, c.killIn)) {
        break;
      }
    }
    ASSERT_LT(k, static_cast<int32_t>(writes.size())) << "no write to die at";
    ASSERT_TRUE(varnex_test::killedAt(
        {k, static_cast<int32_t>(writes.size()), false, writes.fromWatch, writes[static_cast<size_t>(k)].path},
        sale));

    // The link's transaction died with the register.
    const Outside untouched{"0", "12"};
    EXPECT_EQ(outsideState(), untouched);
    boxes->clear();
    {
      const LibraryBoxesOn shown;
      start();
    }
    expectNoDamageTold();
    const Outside posted{"1", "9"};
    EXPECT_EQ(outsideState(), c.committedHere ? posted : untouched);
    EXPECT_FALSE(waitingNotes());
    // Once only: the next start and the next sale post nothing of it again.
    start();
    EXPECT_EQ(outsideState(), c.committedHere ? posted : untouched);
    ASSERT_EQ(sell(), 0) << boxes->lastText();
    const Outside twice{"2", "6"};
    EXPECT_EQ(outsideState(), c.committedHere ? twice : posted);
    EXPECT_FALSE(waitingNotes());
    engine.reset();
  }
}

// Neither a commit that sends the link nothing (an X reading) nor a linked
// sale writes a file of its own for the link: the sale's journal entry
// carries what waits for the link's commit. The sale is posted as ever.
TEST_P(OdbcRepostTest, NeitherAReadingNorALinkedSaleWritesANote) {
  start();
  BlockOwner reading({keyLine(kKeyReportHeading, 2, 0), keyLine(kKeyReportItem, 1, 384)});
  int32_t result = -1, saleResult = -1;
  const varnex_test::Writes readingWrites = varnex_test::countWrites(
      [&] { result = CommitCode(engine->Journals().PrfUpdate(kModeXReading, reading, nullptr, nullptr, 0)); });
  const varnex_test::Writes saleWrites = varnex_test::countWrites([&] { saleResult = sell(); });
  ASSERT_EQ(result, 0) << boxes->lastText();
  ASSERT_EQ(saleResult, 0) << boxes->lastText();
  for (const varnex_test::Write& w : readingWrites) EXPECT_FALSE(endsWith(w.path, "Outside.jnl")) << w.path;
  for (const varnex_test::Write& w : saleWrites) EXPECT_FALSE(endsWith(w.path, "Outside.jnl")) << w.path;
  EXPECT_EQ(outsideState(), (Outside{"1", "9"}));
  EXPECT_FALSE(waitingNotes());
}

// A sale listed to go out whose closing record its day's file lacks, while
// the file holds another sale under its number (a register killed before
// its commit point, whose number the register beside it then took), was
// never committed here: it never goes out, and the outside database holds
// that number for the committed sale alone.
TEST_P(OdbcRepostTest, ASaleWhoseNumberAnotherSaleTookIsNeverPosted) {
  start();
  ASSERT_EQ(sell(), 0) << boxes->lastText();
  FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
  ASSERT_NE(daily, 0u);
  char path[300] = {};
  FileDBGetPathName(daily, path);
  const int32_t count = FileDBRecGetSize(daily);
  varnex_test::Line closing(line::kSize);
  ASSERT_EQ(FileDBRecRead(daily, count - 1, closing.data()), 0);
  FileDBDelete(daily);
  putI32(closing.data(), line::kUnit, 5);
  const varnex_test::Line lines = itemLine(1, 5, 128, demoJan(1));
  engine->OutsideSales().Wait(lines.data(), 1, closing.data(), count - 1,
                              engine->Journals().DataRelative(platform::mapPath(path)), 0);
  ASSERT_GE(engine->OutsideSales().RepostOutside(), 0) << boxes->lastText();
  EXPECT_EQ(one("SELECT COUNT(*) FROM sales"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted WHERE receipt = 1"), "1");
  EXPECT_EQ(engine->OutsideSales().Count(), 0u);
}

}  // namespace
