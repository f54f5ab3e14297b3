// A backup killed at each of its writes: a forked process backs a disk up
// (a plain copy, the history row, the log emptied, the oldest generation
// deleted) and dies (SIGKILL) before its k-th write or halfway through it.
// Each time the disk opens whole: sound trees and indexes, no block lost,
// every sale in place, and a backup file under its name only when whole.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lib/container/disk/container_internal.h"
#include "lib/container/safety/safety_fixture.h"
#include "platform/base/file.h"
#include "lib/container/container_test_support.h"
#include "support/damage_told.h"
#include "support/kill_loop.h"
#include "support/shares.h"
#include "zemta/errors.h"

namespace {

using safety_test::SafetyTest;
namespace fs = std::filesystem;

class BackupKillTest : public SafetyTest {
 protected:
  // A kill loses nothing the process wrote (the system keeps it), so the
  // disk lives in memory where there is such a file system: the test checks
  // what the backup wrote, and its many starts and syncs then cost little.
  void SetUp() override {
    SafetyTest::SetUp();
    root_ = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") / ("varnex-backup-kill-" + std::to_string(getpid()))
                                         : fs::path(folder_.path()) / "kill";
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    SafetyTest::TearDown();
    fs::remove_all(root_);
  }
  // Each kill worker backs up a disk of its own (the disk names its backups
  // by their paths).
  fs::path work() { return root_ / ("work-" + std::to_string(worker_)); }
  fs::path start() { return root_ / ("start-" + std::to_string(worker_)); }
  fs::path root_;
  size_t worker_ = 0;
  std::string diskPath() { return (work() / "shop.ifs").string(); }

  void restoreStart() {
    fs::remove_all(work());
    fs::copy(start(), work(), fs::copy_options::recursive);
  }
  // The sales of a disk file, or a note of what failed.
  std::vector<uint32_t> salesOf(const std::string& path) {
    FileExDiskHandle disk = FileExDiskCreate(path.c_str(), nullptr, nullptr, 0);
    if (!disk) return {};
    FileExHandle table = disk_writer::openSales(disk);
    std::vector<uint32_t> found = table ? codes(table) : std::vector<uint32_t>{};
    if (table) FileExRelease(table, nullptr);
    FileExDiskRelease(disk);
    return found;
  }
  int32_t backupOnce() {
    FileExDiskHandle disk = FileExDiskCreate(diskPath().c_str(), nullptr, nullptr, 0);
    if (!disk) return -10;
    if (FileExStartLog(disk, 0) != 0) return -11;
    varnex_test::watchWrites();
    int32_t result = FileExDiskBackup(disk, nullptr, 3, nullptr);
    if (FileExDiskRelease(disk) != 0) result = -12;
    varnex_test::stopWatching();
    return result;
  }
  // The share `share` of `shares` of the kill points.
  void killedAtEachWrite(size_t share, size_t shares);
};

// Each kill costs a whole check of the disk and a second backup: the kill
// points are shared out between two tests.
constexpr size_t kBackupShares = 2;
using BackupKilledAtEachWrite = varnex_test::Shares<BackupKillTest>;
TEST_P(BackupKilledAtEachWrite, LeavesTheDiskWhole) { killedAtEachWrite(share(), kBackupShares); }
VARNEX_SHARES(BackupKilledAtEachWrite, kBackupShares);

void BackupKillTest::killedAtEachWrite(size_t share, size_t shares) {
  const size_t workers = varnex_test::killWorkers();
  std::vector<uint32_t> sales;
  for (worker_ = 0; worker_ < workers; ++worker_) {
    sales.clear();
    fs::create_directories(work());
    FileExDiskHandle disk = FileExDiskCreate(diskPath().c_str(), "shop", nullptr, 0);
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(FileExStartLog(disk, 0), 0);
    FileExHandle table = disk_writer::openSales(disk);
    for (uint32_t code = 1; code <= 12; ++code) {
      addSale(table, code);
      sales.push_back(code);
    }
    ASSERT_EQ(FileExRelease(table, nullptr), 0);
    ASSERT_EQ(FileExWriteCfgFldInt(disk, 5, 1), 0);
    ASSERT_EQ(FileExWriteCfgFldStr(disk, 2, (work() / "old.ifs").c_str()), 0);
    ASSERT_EQ(FileExDiskBackup(disk, nullptr, 0, nullptr), 0);
    ASSERT_EQ(FileExWriteCfgFldStr(disk, 2, (work() / "new.ifs").c_str()), 0);
    ASSERT_EQ(FileExDiskRelease(disk), 0);
    fs::copy(work(), start(), fs::copy_options::recursive);
  }
  worker_ = 0;
  // The crash-free run.
  const varnex_test::Writes writes = varnex_test::countWrites([&] { ASSERT_EQ(backupOnce(), 0); });
  ASSERT_GT(writes.size(), 5u);
  RecordProperty("writes", static_cast<int>(writes.size()));
  ASSERT_EQ(salesOf((work() / "new.ifs").string()), sales);
  EXPECT_FALSE(fs::exists(work() / "old.ifs"));

  // Each kill is followed by a whole check of the disk and a second backup:
  // in the checking build a narrower spread (still every kind of write).
  const std::vector<varnex_test::KillPoint> points =
      varnex_test::shareOf(varnex_test::killPoints(writes, varnex_test::kSpread / 2), share, shares);
  RecordProperty("kill points", static_cast<int>(points.size()));
  varnex_test::forEachKillPoint(points, workers, [&](const varnex_test::KillPoint& at, size_t worker) {
    worker_ = worker;
    {
      SCOPED_TRACE(at.text());
      restoreStart();
      ASSERT_TRUE(varnex_test::killedAt(at, [&] {
        ZemtaEnableLastErrorMessage(0);
        backupOnce();
      }));

      // From the open through the next backup nothing is told as damage,
      // and no log disk is kept aside as damaged.
      const container_test::Reports reports;
      FileExDiskHandle disk = FileExDiskCreate(diskPath().c_str(), nullptr, nullptr, 0);
      ASSERT_NE(disk, nullptr);
      zemta::container::Disk* d = zemta::container::findDisk(disk);
      ASSERT_EQ(zemta::container::FileExDiskHold(*d), 0);
      for (int32_t tree : {d->rootTree, d->spaceTree, d->idTree}) EXPECT_EQ(zemta::BtreeExValidate(tree), "");
      ASSERT_EQ(zemta::container::FileExDiskUnhold(*d), 0);
      EXPECT_EQ(FileExDiskCheck(disk, nullptr, nullptr), 0);
      EXPECT_EQ(FileExTblIdxCheckAll(disk, 0, nullptr), 0);
      FileExHandle table = disk_writer::openSales(disk);
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(codes(table), sales);
      FileExRelease(table, nullptr);
      // Every row names a whole backup, or nothing when the kill came
      // between the row and its path; the newest named one is whole.
      const uint64_t history = tableRows(disk, "\\SYSTEM\\HISTORY\\DATA");
      std::string newest;
      for (uint64_t row = 1; row <= history; ++row) {
        const std::string named = text(disk, "\\SYSTEM\\HISTORY\\DATA", row);
        if (!named.empty()) newest = named;
      }
      EXPECT_EQ(salesOf(newest), sales) << history << " rows, the newest " << newest;
      // The next backup goes through and leaves only rows that name files.
      ASSERT_EQ(FileExDiskBackup(disk, nullptr, 0, nullptr), 0);
      EXPECT_EQ(tableRows(disk, "\\SYSTEM\\HISTORY\\DATA"), 1u);
      EXPECT_NE(text(disk, "\\SYSTEM\\HISTORY\\DATA", 1), "");
      ASSERT_EQ(FileExDiskRelease(disk), 0);
      EXPECT_EQ(varnex_test::damageTold(reports.boxes()), "");
      EXPECT_EQ(varnex_test::keptAsDamaged(work()), "");
      if (fs::exists(work() / "new.ifs")) {
        EXPECT_EQ(salesOf((work() / "new.ifs").string()), sales);
      }
    }
  });
}

}  // namespace
