// A sale rung while another process holds one of the files its commit takes
// up (the receipt tool reading the day, a second register's commit or its
// idle hold, a start beside) waits for the file, as the start does, and
// commits; only a file held past that wait refuses the sale, with the
// system's words for it, and the next sale goes in once the file is free.
#include <future>
#include <memory>
#include <thread>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/sale_lines.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/precise_clock.h"
#include "support/commit_code.h"
#include "zemta/date.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace {

class HeldFilesTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    uint16_t today = 0;
    GetDate(&today, nullptr);
    daily = folder / "LocDat" / ReceiptFileName(today);
  }

  int32_t sell(CRegCom& reg) {
    using namespace varnex_test;
    BlockOwner block({itemLine(1, 1, 300, demoJan(1), 1, line::kPointTarget, "りんご"), totalLine(),
                      keyLine(kKeyTrans1, 1, 300)});
    return CommitCode(reg.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }

  // Holds the day's file as the receipt tool does while it looks through it
  // (for reading, shared with readers only), from a thread of its own, and
  // lets it go after `ms`.
  std::thread readerHoldsDay(uint32_t ms) {
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> taken = held->get_future();
    std::thread reader([this, ms, held] {
      platform::File file =
          platform::File::open(daily.string(), platform::kFileRead, platform::kShareRead, platform::kOpenExisting);
      EXPECT_TRUE(file.isOpen());
      held->set_value();
      platform::sleepMilliseconds(ms);
    });
    taken.wait();
    return reader;
  }

  double secondsSince(uint64_t startNs) { return (platform::monotonicNanoseconds() - startNs) / 1e9; }

  fs::path daily;
};

// The receipt tool holds the day's file for reading while the clerk rings
// a sale: the sale waits for it and commits, nothing told.
TEST_F(HeldFilesTest, SaleWaitsForAReaderOfTheDay) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  std::thread reader = readerHoldsDay(400);
  const uint64_t started = platform::monotonicNanoseconds();
  EXPECT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_GE(secondsSince(started), 0.3);
  reader.join();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->Journals().NextReceiptNumber(), 3);
}

// Another register of the folder rang its sale a moment before and still
// holds its commit's files (its journal among them) until its idle tick: a
// sale of this register waits for them, then builds on the other's sale.
TEST_F(HeldFilesTest, SaleWaitsForAnotherRegistersHold) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  std::promise<void> sold;
  std::future<void> soldDone = sold.get_future();
  std::string otherFailure;
  std::thread other([&] {
    CRegCom second;
    second.SetDataFolder(folder.string());
    if (!second.Open()) otherFailure = "the second register did not open";
    else {
      std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
      FileDBRecRead(second.Table(kClerkTable), 0, manager.data());
      second.Preferences().SetManager(manager.data());
      if (sell(second) != 0) otherFailure = "the second register's sale failed";
    }
    sold.set_value();
    // Its idle tick comes a moment later.
    platform::sleepMilliseconds(400);
    second.ReleaseHolds();
  });
  soldDone.wait();
  ASSERT_EQ(otherFailure, "");
  const uint64_t started = platform::monotonicNanoseconds();
  EXPECT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_GE(secondsSince(started), 0.3);
  other.join();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->Journals().NextReceiptNumber(), 4);
}

// A file held longer than the engine waits (five seconds, as a start
// waits) refuses the sale in the system's words; once it is free the next
// sale commits in the same process.
TEST_F(HeldFilesTest, FileHeldPastTheWaitRefusesTheSaleAndTheNextOneCommits) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  const uint32_t wait = CRegCom::kHeldFilesWaitMilliseconds;
  std::thread reader = readerHoldsDay(wait + 2500);
  const uint64_t started = platform::monotonicNanoseconds();
  EXPECT_EQ(sell(*engine), -1);
  const double waited = secondsSince(started);
  EXPECT_GE(waited, wait / 1000.0);
  EXPECT_LT(waited, wait / 1000.0 + 2.0);
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find("別のプロセスが使用中"), std::string::npos) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("PrfUpdate"), std::string::npos) << boxes->lastText();
  reader.join();
  boxes->clear();
  EXPECT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->Journals().NextReceiptNumber(), 3);
}

}  // namespace
