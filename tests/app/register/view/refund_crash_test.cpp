// The refund of the sale on the screen (3:39), killed at each of its writes:
// a forked register sells, then takes the sale back and dies (SIGKILL)
// before its k-th write, or halfway through it. The next start must find
// the sale counted once as a refund, or not taken back at all: the day's
// receipt file holds the sale and at most one refund after it, and every
// counter stands as a crash-free run of those left it. The key that
// completes the sale is killed at each of its writes the same way.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_files.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/register_screen.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/path.h"
#include "support/kill_loop.h"
#include "support/shares.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Records = std::map<std::pair<int, int32_t>, std::vector<uint8_t>>;

const TableIndex kCounted[] = {kSettingsTable, kCustomerTable, kDepartmentTable, kPluTable, kGroupTable,
                               kClerkTable,    kTrans1Table,   kTrans2Table,     kTrans3Table, kFixedTotalTable};

// The screen of a register without a window, in 登録１.
struct PlainScreen : SaleScreen {
  int32_t FrameViewMode() const override { return kViewRegister1; }
};

class RefundCrashTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    folder = varnex_test::moveIntoMemory(folder, "varnex-refund-crash");
    engine.reset();
    keepStart();
  }

  void reopen() {
    DemoProject::reopen();
    if (HasFatalFailure()) return;
    engine->Preferences().SetManager(read(kClerkTable, 0).data());  // confirm level 2: no question
  }

  // Run in a child: a sale of 300 yen paid in cash (the cash key's writes
  // watched when `watchCash`), then (when `refund`) the refund key, its
  // writes watched, and the child ends.
  void sellAndRefund(bool refund, bool watchCash = false) {
    reopen();
    varnex::shell::CREGApp app;
    varnex_test::startRegisterApp(app, engine.get(), false);
    PlainScreen screen;
    CRegSale sale(engine.get(), &app, &screen, kViewRegister1);
    for (char c : std::string("300")) sale.EnterKey(kKeyEntry, static_cast<uint16_t>(c));
    sale.EnterKey(kKeyDepartment, 1);
    if (watchCash) varnex_test::watchWrites();
    sale.EnterKey(kKeyTrans1, kTenderCash);
    if (watchCash) varnex_test::stopWatching();
    if (sale.SaleOpen()) _exit(3);
    if (!refund) return;
    varnex_test::watchWrites();
    sale.EnterKey(kKeyTrans2, kTrans2RefundShownSale);
    varnex_test::stopWatching();
    if (sale.LineCount() != 0) _exit(4);
  }

  Records state() {
    Records r;
    for (TableIndex t : kCounted) {
      const int32_t count = FileDBRecGetSize(engine->Table(t));
      for (int32_t n = 0; n < count; ++n) r[{t, n}] = read(t, n);
    }
    return r;
  }
  std::vector<uint16_t> closings() {
    std::vector<uint16_t> modes;
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t count = FileDBRecGetSize(file);
    EXPECT_GE(count, 0) << "the daily file is not whole records";
    for (int32_t n = 0; n < count; ++n) {
      std::vector<uint8_t> l(line::kSize);
      EXPECT_EQ(FileDBRecRead(file, n, l.data()), 0);
      const uint16_t key = getU16(l.data(), line::kKeyCode);
      if (keyType(key) == kKeyClosing) modes.push_back(keyNumber(key));
    }
    FileDBDelete(file);
    return modes;
  }
  int temporaryFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder / "LocDat")) n += e.path().extension() == ".log";
    return n;
  }
  // The project as it was before the child's sale.
  void restore() {
    engine.reset();
    varnex_test::copyFolder(start, folder);
  }
  // After a child: what the next start finds; it tells of no damage.
  void look(Records* records, std::vector<uint16_t>* modes) {
    boxes->clear();
    {
      const LibraryBoxesOn shown;
      reopen();
    }
    expectNoDamageTold();
    *records = state();
    *modes = closings();
  }

  void killedAtEveryWrite(size_t share);
  void completingKeyKilledAtEveryWrite(size_t share);
};

// Each kill costs a sale and a refund through the screen: the points are
// shared out among tests of a share each.
constexpr size_t kRefundShares = 4;
void RefundCrashTest::killedAtEveryWrite(size_t share) {
  // The crash-free runs: sold only, and sold then taken back.
  Records sold, refunded;
  std::vector<uint16_t> modes;
  restore();
  varnex_test::countWritesInChild([&] { sellAndRefund(false); });
  look(&sold, &modes);
  ASSERT_EQ(modes, std::vector<uint16_t>{kModeRegister1});
  restore();
  const auto refund = [&] { sellAndRefund(true); };
  const varnex_test::Writes writes = varnex_test::countWritesInChild(refund);
  ASSERT_TRUE(writes.fromWatch);
  look(&refunded, &modes);
  ASSERT_EQ(modes, (std::vector<uint16_t>{kModeRegister1, kModeRefund}));
  ASSERT_NE(sold, refunded);
  EXPECT_EQ(temporaryFiles(), 0);

  // The kills run in the shared workers, each in a data folder of its own.
  const std::vector<varnex_test::KillPoint> points =
      varnex_test::shareOf(varnex_test::killPoints(writes, varnex_test::kSpread / 2), share, kRefundShares);
  const fs::path home = folder;
  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    SCOPED_TRACE(at.text());
    folder = varnex_test::workerFolder(home, worker);
    restore();
    ASSERT_TRUE(varnex_test::killedAt(at, refund));
    Records now;
    look(&now, &modes);
    const bool taken = modes.size() == 2;
    if (taken) {
      ASSERT_EQ(modes, (std::vector<uint16_t>{kModeRegister1, kModeRefund}));
    } else {
      ASSERT_EQ(modes, std::vector<uint16_t>{kModeRegister1});
    }
    for (const auto& [where, image] : taken ? refunded : sold)
      ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second
                                      << (taken ? " (refunded)" : " (not refunded)");
    EXPECT_EQ(temporaryFiles(), 0);
    engine.reset();
  });
  engine.reset();
  varnex_test::removeWorkerFolders(home);
  folder = home;
  RecordProperty("kills", static_cast<int32_t>(points.size()));
  EXPECT_GT(points.size(), 2u);
}

using RefundKilledAtEveryWrite = varnex_test::Shares<RefundCrashTest>;
TEST_P(RefundKilledAtEveryWrite, CountsTheRefundOnceOrNotAtAll) { killedAtEveryWrite(share()); }
VARNEX_SHARES(RefundKilledAtEveryWrite, kRefundShares);

// The key that completes the sale, killed at each of its writes: its
// closing lines go to the sale's file without a sync each (its write-through
// switched off on the open file), then the commit. The next start finds
// the sale committed once, or not at all and its file offered to resume,
// the item line first. Each kill rings the sale through the screen again:
// the points are shared out among six tests.
constexpr size_t kCompletingKeyShares = 6;

void RefundCrashTest::completingKeyKilledAtEveryWrite(size_t share) {
  Records unsold, sold;
  std::vector<uint16_t> modes;
  restore();
  look(&unsold, &modes);
  ASSERT_TRUE(modes.empty());
  restore();
  const auto sell = [&] { sellAndRefund(false, true); };
  const varnex_test::Writes writes = varnex_test::countWritesInChild(sell);
  ASSERT_TRUE(writes.fromWatch);
  look(&sold, &modes);
  ASSERT_EQ(modes, std::vector<uint16_t>{kModeRegister1});
  ASSERT_NE(sold, unsold);

  // The kills run in the shared workers, each in a data folder of its own,
  // and in the checking build a narrower spread (still every kind of
  // write), every point in the normal one. A worker leaves a mark beside
  // the start for each sale it found resumable.
  const std::vector<varnex_test::KillPoint> sweep = varnex_test::killPoints(writes, varnex_test::kSpread / 4);
  ASSERT_GT(sweep.size(), 4u);
  const std::vector<varnex_test::KillPoint> points = varnex_test::shareOf(sweep, share, kCompletingKeyShares);
  const fs::path home = folder;
  const std::string resumedMark = start.string() + ".resumed-";
  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    SCOPED_TRACE(at.text());
    folder = varnex_test::workerFolder(home, worker);
    restore();
    ASSERT_TRUE(varnex_test::killedAt(at, sell));
    Records now;
    look(&now, &modes);
    const bool committed = !modes.empty();
    if (committed) {
      ASSERT_EQ(modes, std::vector<uint16_t>{kModeRegister1});
    }
    for (const auto& [where, image] : committed ? sold : unsold)
      ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second
                                      << (committed ? " (committed)" : " (not committed)");
    boxes->clear();
    boxes->answer(platform::kIdYes);
    uint16_t mode = 0xFFFF;
    const FileDBHandle file = engine->DayFiles().PrfOpen(4, &mode);
    EXPECT_EQ(boxes->count(), committed ? 0u : 1u) << boxes->lastText();
    EXPECT_EQ(file != 0, !committed);
    if (file) {
      EXPECT_GE(FileDBRecGetSize(file), 1);
      std::vector<uint8_t> l(line::kSize);
      EXPECT_EQ(FileDBRecRead(file, 0, l.data()), 0);
      EXPECT_EQ(keyType(getU16(l.data(), line::kKeyCode)), kKeyDepartment);
      char path[300] = {};
      FileDBGetPathName(file, path);
      FileDBCloseEx(file);
      FileDBDelete(file);
      fs::remove(platform::mapPath(path));
      std::ofstream(resumedMark + std::to_string(&at - points.data()));
    }
    EXPECT_EQ(temporaryFiles(), 0);
    engine.reset();
  });
  engine.reset();
  varnex_test::removeWorkerFolders(home);
  folder = home;
  const int32_t kills = static_cast<int32_t>(points.size());
  int32_t resumed = 0;
  for (size_t k = 0; k < points.size(); ++k) resumed += fs::remove(resumedMark + std::to_string(k)) ? 1 : 0;
  RecordProperty("kills", kills);
  // The sweep's first kill comes before the key wrote anything: the share
  // that holds it finds the sale resumable there, whatever the others find.
  if (share == 0) {
    EXPECT_GT(resumed, 0);
  }
}

using CompletingKeyKilledAtEveryWrite = varnex_test::Shares<RefundCrashTest>;
TEST_P(CompletingKeyKilledAtEveryWrite, CommitsTheSaleOnceOrLeavesItResumable) {
  completingKeyKilledAtEveryWrite(share());}
VARNEX_SHARES(CompletingKeyKilledAtEveryWrite, kCompletingKeyShares);

}  // namespace
