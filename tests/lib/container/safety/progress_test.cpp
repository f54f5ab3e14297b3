// IfsBackup and IfsRollback with their progress dialog in the offscreen
// window system: a check-only run, a backup, a roll-back, and a backup
// whose dialog is closed while the worker is held inside its disk check
// (the worker stops there and the call returns only after it ended).
#include <atomic>
#include <filesystem>
#include <thread>

#include "support/build_paths.h"
#include "lib/container/safety/safety_fixture.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "zemta/ifs_worker.h"

namespace {

using safety_test::SafetyTest;
namespace fs = std::filesystem;
namespace ui = platform::ui;

// Set by the worker thread once it is inside the held write and read by the driver's timer on the
// test thread. g_release goes the other way. Both are atomics because two threads share them, and
// the spin loop in holdReport must see the test's store.
std::atomic<bool> g_holding{false};
std::atomic<bool> g_release{false};

// Holds the thread writing the check report until the test lets it go.
int32_t holdReport(const std::string& path, uint32_t) {
  // This is a suffix test: a path of at least 9 characters that ends in "check.txt" is held, for
  // example ".../tmp/check.txt". Every other path passes straight on. Either way the function
  // returns -1.
  if (path.size() >= 9 && path.compare(path.size() - 9, 9, "check.txt") == 0) {
    g_holding = true;
    while (!g_release) std::this_thread::yield();
  }
  return -1;
}

// Each test gets a hidden owner window and a fresh disk "shop" that is attached with IfsChgDisk,
// so IfsBackup and IfsRollback act on it without being handed a disk.
class ProgressTest : public SafetyTest {
 protected:
  void SetUp() override {
    SafetyTest::SetUp();
    ui::ensureApplication();
    ui::WindowOptions shape;
    shape.title = "owner";
    shape.visible = false;
    // The owner stays invisible; the disk is created with it as owner, and the tests check whether
    // IfsBackup leaves it enabled or disabled.
    owner_ = ui::createWindow(shape, ui::defaultWindowProc);
    disk_ = FileExDiskCreate((folder_ / "shop.ifs").c_str(), "shop", owner_, 0);
    ASSERT_NE(disk_, nullptr);
    disks_.push_back(disk_);
    // Attaching the disk here is what lets IfsBackup and IfsRollback find it;
    // WithNoDiskAttachedNothingRunsHere detaches it again to get -1.
    IfsChgDisk(disk_, nullptr);
  }
  void TearDown() override {
    // The disk is detached before the base teardown. The owner window is destroyed last, after the
    // disk that was created with it.
    IfsChgDisk(nullptr, nullptr);
    SafetyTest::TearDown();
    ui::destroyWindow(owner_);
  }
  // rfind(prefix, 0) == 0 is a prefix test, and the bool adds 0 or 1 to the count. The disk file
  // "shop.ifs" does not count, because it has no "_" after "shop".
  int backups() {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      n += entry.path().filename().string().rfind("shop_", 0) == 0;
    return n;
  }
  static std::string outputPng(const std::string& name) {
    const fs::path folder = fs::path(VARNEX_TEST_OUTPUT_DIR) / "container";
    fs::create_directories(folder);
    return (folder / name).string();
  }
  // Only a visible top-level window with exactly this caption counts, so a dialog that is hidden
  // or already destroyed gives nullptr.
  static HWND dialogCaptioned(const std::string& caption) {
    for (HWND top : ui::topLevelWindows())
      if (ui::isWindowVisible(top) && ui::windowText(top) == caption) return top;
    return nullptr;
  }

  HWND owner_ = nullptr;
  FileExDiskHandle disk_ = nullptr;
};

TEST_F(ProgressTest, ACheckOnlyRunWritesNoFileAndTheOwnerIsEnabledAgain) {
  ASSERT_TRUE(ui::isWindowEnabled(owner_));
  EXPECT_EQ(IfsBackup(4), 0);
  EXPECT_EQ(backups(), 0);
  EXPECT_TRUE(ui::isWindowEnabled(owner_));
  EXPECT_EQ(dialogCaptioned("データベースの検査"), nullptr) << "the dialog is gone";
  // An owner that was disabled stays so.
  ui::enableWindow(owner_, false);
  // With the owner disabled beforehand, a full run (argument 0) writes one backup file and must
  // not re-enable it.
  EXPECT_EQ(IfsBackup(0), 0);
  EXPECT_EQ(backups(), 1);
  EXPECT_FALSE(ui::isWindowEnabled(owner_));
}

TEST_F(ProgressTest, WithNoDiskAttachedNothingRunsHere) {
  IfsChgDisk(nullptr, nullptr);
  container_test::Reports reports;
  EXPECT_EQ(IfsBackup(0), -1);
  EXPECT_EQ(IfsRollback(1, 0), -1);
  EXPECT_EQ(backups(), 0);
}

TEST_F(ProgressTest, TheRollbackRunsOnTheWorker) {
  // Logging must be on before the sales are added, or the roll-back has no rows to undo. With 4
  // rows, IfsRollback(3, 0) leaves codes 1 and 2.
  ASSERT_EQ(FileExStartLog(disk_, 0), 0);
  FileExHandle table = disk_writer::openSales(disk_);
  for (uint32_t code = 1; code <= 4; ++code) addSale(table, code);
  EXPECT_EQ(IfsRollback(3, 0), 0);
  EXPECT_EQ(codes(table), (std::vector<uint32_t>{1, 2}));
  FileExRelease(table, nullptr);
}

TEST_F(ProgressTest, ClosingTheDialogStopsTheWorkerCleanly) {
  // Configuration field 9 points the check report at folder_/check.txt, which is the one path
  // holdReport holds.
  ASSERT_EQ(FileExWriteCfgFldStr(disk_, 9, (folder_ / "check.txt").c_str()), 0);
  FileExHandle table = disk_writer::openSales(disk_);
  for (uint32_t code = 1; code <= 30; ++code) addSale(table, code);
  FileExRelease(table, nullptr);

  // The globals outlive each test, so they are reset before the worker can start.
  g_holding = false;
  g_release = false;
  std::string shot, shownText;
  int32_t shownBar = -1;
  bool closed = false;
  ui::WindowOptions shape;
  shape.title = "driver";
  shape.visible = false;
  HWND driver = ui::createWindow(shape, [&](HWND w, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m != ui::kWmTimer) return ui::defaultWindowProc(w, m, wp, lp);
    HWND dialog = dialogCaptioned("バックアップ");
    // The driver acts only once, and only when the dialog is visible, the worker is held, and item
    // 21886 already shows text. This makes the captured text and bar belong to the running check.
    if (!closed && dialog && g_holding && !ui::dialogItemText(dialog, 21886).empty()) {
      closed = true;
      shownText = ui::dialogItemText(dialog, 21886);
      shownBar = ui::controlPosition(ui::dialogItem(dialog, 21884));
      shot = outputPng("backup_progress.png");
      // Pending messages are processed first so that the grab shows the painted dialog.
      ui::processPendingMessages();
      ui::grabWindowToPng(dialog, shot);
      // The close box, then the worker may go on.
      ui::sendMessage(dialog, ui::kWmClose, 0, 0);
      // The release comes after the close message, so the worker goes on only once the close is in
      // place.
      g_release = true;
    }
    return 0;
  });
  // The driver fires every 20 ms while IfsBackup blocks this thread.
  ui::setTimer(driver, 1, 20);
  platform::setWriteInterposer(holdReport);
  container_test::Reports reports;
  const int32_t result = IfsBackup(0);
  platform::setWriteInterposer(nullptr);
  // This is set again after the call, so the worker cannot stay spinning even if the driver never
  // fired.
  g_release = true;
  ui::destroyWindow(driver);

  ASSERT_TRUE(closed) << "the dialog never showed while the check ran";
  EXPECT_EQ(shownText, "データベースの構造検査中");
  EXPECT_GE(shownBar, 0);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(reports.last(platform::kErrorCancelled));
  EXPECT_EQ(backups(), 0) << "stopped before the backup";
  EXPECT_TRUE(ui::isWindowEnabled(owner_));
  EXPECT_TRUE(fs::exists(shot));
  // The disk is free for the next run.
  EXPECT_EQ(IfsBackup(4), 0);
}

}  // namespace
