// Backups of a container disk on real files: plain copies with their
// history and generations, the newest log row in a copy's header, the log
// emptied by mode 3, zip backups restored byte for byte, and a damaged zip
// refused with the disk left as it was.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/container/safety/safety_fixture.h"
#include "platform/base/archive.h"
#include "support/scoped_environment.h"

namespace {

using safety_test::SafetyTest;
using testing_support::fileBytes;
namespace fs = std::filesystem;

// Each test runs on the fixture's folder of real files; the disk is made with make("shop.ifs") and
// its backups land beside it or under the names the tests set.
class BackupTest : public SafetyTest {};

// Reads the eight bytes at offset `at` in host byte order; memcpy avoids an unaligned load, and
// the caller must keep at + 8 within the string.
uint64_t u64At(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

TEST_F(BackupTest, ABackupOfANewDiskKeepsTheFileItMade) {
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  // A new disk reads 0 here, and with that count each backup below leaves a single history row.
  ASSERT_EQ(FileExReadCfgFldInt(disk, 5), 0) << "a new disk keeps no generations by its count";
  char name[260] = {};
  ASSERT_EQ(FileExDiskBackup(disk, name, 0, nullptr), 0);
  EXPECT_TRUE(fs::exists(name)) << name;
  EXPECT_FALSE(fs::exists(std::string(name) + ".part"));
  EXPECT_EQ(tableRows(disk, "\\SYSTEM\\HISTORY\\DATA"), 1u);
  EXPECT_EQ(text(disk, "\\SYSTEM\\HISTORY\\DATA", 1), name);
  // The default name: the disk's own name with the time.
  const std::string base = fs::path(name).filename().string();
  EXPECT_EQ(base.rfind("shop_", 0), 0u) << base;
  // Only the length is compared with the sample name, so any stamp of the same digit count passes;
  // the prefix check above pins the disk's name.
  EXPECT_EQ(base.size(), std::string("shop_20261211073000.ifs").size()) << base;
  // A second backup keeps only the newest one.
  FileExWriteCfgFldStr(disk, 2, (folder_ / "second.ifs").c_str());
  // `name` is overwritten with the path this backup used, which the next line expects to be the
  // configured one.
  ASSERT_EQ(FileExDiskBackup(disk, name, 0, nullptr), 0);
  EXPECT_STREQ(name, (folder_ / "second.ifs").c_str());
  EXPECT_TRUE(fs::exists(name));
  EXPECT_EQ(tableRows(disk, "\\SYSTEM\\HISTORY\\DATA"), 1u);
}

TEST_F(BackupTest, GenerationsKeepTheCountSetAndDeleteTheOldestFiles) {
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  // A count of 3: after four backups gen1.ifs and its row are gone and gen2 to gen4 sit in rows 1
  // to 3.
  ASSERT_EQ(FileExWriteCfgFldInt(disk, 5, 3), 0);
  for (int i = 1; i <= 4; ++i) {
    const std::string name = folder_ / ("gen" + std::to_string(i) + ".ifs");
    ASSERT_EQ(FileExWriteCfgFldStr(disk, 2, name.c_str()), 0);
    ASSERT_EQ(FileExDiskBackup(disk, nullptr, 0, nullptr), 0);
    ASSERT_TRUE(fs::exists(name));
  }
  EXPECT_FALSE(fs::exists(folder_ / "gen1.ifs")) << "the oldest file goes with its row";
  EXPECT_EQ(tableRows(disk, "\\SYSTEM\\HISTORY\\DATA"), 3u);
  EXPECT_EQ(text(disk, "\\SYSTEM\\HISTORY\\DATA", 1), (folder_ / "gen2.ifs"));
  EXPECT_EQ(text(disk, "\\SYSTEM\\HISTORY\\DATA", 3), (folder_ / "gen4.ifs"));
}

TEST_F(BackupTest, ACopyCarriesTheNewestLogRowAndModeThreeEmptiesTheLog) {
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(FileExStartLog(disk, 0), 0);
  FileExHandle table = disk_writer::openSales(disk);
  ASSERT_NE(table, nullptr);
  for (uint32_t code : {11u, 12u, 13u}) addSale(table, code);
  FileExHandle log = FileExGetLogFile(disk, nullptr);
  const uint64_t logRows = rows(log);
  ASSERT_GE(logRows, 3u);
  uint64_t lastId = 0;
  // The ID of the last log row, taken before the backup, is what the copy's header must carry at
  // the offset read below.
  ASSERT_EQ(FileExGetTblRecID(log, uint32_t(logRows), 0, &lastId), 0);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);

  char name[260] = {};
  ASSERT_EQ(FileExDiskBackup(disk, name, 3, nullptr), 0);
  EXPECT_EQ(u64At(fileBytes(name), 328), lastId);
  // The same eight bytes of the disk's own file stay zero, so only the copy's header is written.
  EXPECT_EQ(u64At(fileBytes(folder_ / "shop.ifs"), 328), 0u) << "the disk's own header is unchanged";
  // Mode 3 empties the log; its first row is the backup's own history row,
  // through which the newest backup is found.
  EXPECT_EQ(rows(FileExGetLogFile(disk, nullptr)), 1u);
  char newest[260] = {};
  // After mode 3 the single remaining log row leads to the newest backup, whose name is written
  // into `newest`.
  EXPECT_EQ(FileExGetLastBackup(disk, newest, sizeof newest, nullptr), 1);
  EXPECT_STREQ(newest, name);
  // The copy is a disk of its own with the sales.
  FileExDiskHandle copy = FileExDiskCreate(name, nullptr, nullptr, 0);
  ASSERT_NE(copy, nullptr);
  disks_.push_back(copy);
  FileExHandle copied = disk_writer::openSales(copy);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(codes(copied), (std::vector<uint32_t>{11, 12, 13}));
  FileExRelease(copied, nullptr);
}

TEST_F(BackupTest, AZipBackupRestoresByteForByte) {
  const std::string path = folder_ / "shop.ifs", zip = folder_ / "backup.zip", logPath = folder_ / "shop.log";
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  FileExHandle table = disk_writer::openSales(disk);
  ASSERT_NE(table, nullptr);
  for (uint32_t code = 1; code <= 40; ++code) addSale(table, code);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  ASSERT_EQ(FileExWriteCfgFldStr(disk, 4, zip.c_str()), 0);
  // Kept open, the disk is archived as it stands written back now.
  ASSERT_EQ(FileExDiskOpen(disk, 3), 0);
  ASSERT_EQ(FileExDiskFlush(disk), 0);
  const std::string saved = fileBytes(path);

  char name[260] = {};
  {
    // Under a umask of 022 a file made with 0666 would end as 0644; the 0660 check below therefore
    // shows the backup sets group write and drops other read itself.
    testing_support::ScopedUmask mask(022);
    ASSERT_EQ(FileExDiskBackup(disk, name, 0, nullptr), 0);
  }
  ASSERT_EQ(FileExDiskClose(disk), 0);
  EXPECT_EQ(std::string(name), zip);
  // The archive holds the shop's data: its user and group's only.
  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // A zip backup is recorded in the LIB history table, not in DATA.
  EXPECT_EQ(tableRows(disk, "\\SYSTEM\\HISTORY\\LIB"), 1u);
  // Work after the backup, then the restore brings the disk back as saved.
  table = disk_writer::openSales(disk);
  addSale(table, 99);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  release(disk);
  const std::string changed = fileBytes(path);
  // The sale of code 99 must change the file, or the restore comparison below would prove nothing.
  ASSERT_NE(changed, saved);

  // Preset so that a restore writing no log name leaves the buffer as it was.
  char kept[260] = "untouched";
  ASSERT_EQ(FileExDiskRestore(path.c_str(), logPath.c_str(), zip.c_str(), kept, sizeof kept, 0, nullptr), 0);
  // Byte for byte what the archive holds (the disk as the backup wrote it
  // back; it opens below with the sales it had then).
  std::string archived;
  // Every entry is extracted to archived.ifs, giving the bytes the archive holds for comparison.
  ASSERT_EQ(platform::zipExtract(zip, [&](const std::string&) { return (folder_ / "archived.ifs"); }, nullptr), 0);
  archived = fileBytes(folder_ / "archived.ifs");
  fs::remove(folder_ / "archived.ifs");
  std::string restored = fileBytes(path);
  // Written as EXPECT_TRUE, a failure prints only the expression rather than both whole files.
  EXPECT_TRUE(restored == archived);
  EXPECT_EQ(restored.size(), saved.size());
  EXPECT_STREQ(kept, "untouched") << "no log was replaced";
  // The replaced disk is kept under its error name.
  int keptCopies = 0;
  // Exactly one file starting with shop_Err must exist and hold the changed bytes; no name
  // containing _Rst may remain after the restore.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("shop_Err", 0) == 0) {
      ++keptCopies;
      EXPECT_EQ(fileBytes(entry.path()), changed);
    }
    EXPECT_EQ(file.find("_Rst"), std::string::npos) << file;
  }
  EXPECT_EQ(keptCopies, 1);
  disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  table = disk_writer::openSales(disk);
  // Forty sales: the one added after the backup is gone.
  EXPECT_EQ(codes(table).size(), 40u);
  FileExRelease(table, nullptr);
}

TEST_F(BackupTest, AZipCutInTheMiddleIsRefusedAndTheDiskStaysAsItWas) {
  const std::string path = folder_ / "shop.ifs", zip = folder_ / "backup.zip", logPath = folder_ / "shop.log";
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  FileExHandle table = disk_writer::openSales(disk);
  for (uint32_t code = 1; code <= 40; ++code) addSale(table, code);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  ASSERT_EQ(FileExWriteCfgFldStr(disk, 4, zip.c_str()), 0);
  ASSERT_EQ(FileExDiskBackup(disk, nullptr, 0, nullptr), 0);
  release(disk);
  const std::string whole = fileBytes(zip);
  // Half of the archive is written back, cutting it in the middle.
  testing_support::writeFileBytes(zip, whole.substr(0, whole.size() / 2));
  const std::string before = fileBytes(path);

  container_test::Reports reports;
  EXPECT_EQ(FileExDiskRestore(path.c_str(), logPath.c_str(), zip.c_str(), nullptr, 0, 0, nullptr), -1);
  // The expected code puts ZEMTA_ERR_COMPRESS in the low byte and the archive's fatal code in the
  // byte above.
  EXPECT_TRUE(reports.last(ZEMTA_ERR_COMPRESS | (platform::kArchiveFatal << 8)));
  EXPECT_EQ(fileBytes(path), before);
  int files = 0;
  // The comma expression counts entries; the cast keeps `entry` from being reported unused.
  for (const auto& entry : fs::directory_iterator(folder_.path())) ++files, (void)entry;
  // Only shop.ifs and backup.zip: the refused restore made no log, error copy or temporary file.
  EXPECT_EQ(files, 2) << "nothing made beside the disk and the archive";
}

// A zip of stored (uncompressed) entries, written byte by byte so that a
// test can give an entry any name.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The standard reflected CRC-32 used by zip; `0u - (crc & 1u)` is all ones when the low bit is
  // 1, so the polynomial is XORed in only then, without a branch.
  auto crc32 = [](const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // Zip fields are little-endian: low byte first.
  auto u16 = [](std::string& out, uint16_t v) { out.append({char(v & 0xFF), char(v >> 8)}); };
  auto u32 = [&](std::string& out, uint32_t v) {
    u16(out, static_cast<uint16_t>(v & 0xFFFF));
    u16(out, static_cast<uint16_t>(v >> 16));
  };
  std::string body, directory;
  for (const auto& [name, data] : entries) {
    // `at` is the local header's offset in the body, which the central directory entry points back
    // to.
    const uint32_t at = static_cast<uint32_t>(body.size()), crc = crc32(data), size = static_cast<uint32_t>(data.size());
    u32(body, 0x04034b50);
    // Version needed, flags, method 0 (stored) and two zeroed time fields.
    for (uint16_t v : {20, 0, 0, 0, 0}) u16(body, v);
    u32(body, crc);
    u32(body, size);
    // Stored entries have equal compressed and uncompressed sizes.
    u32(body, size);
    u16(body, static_cast<uint16_t>(name.size()));
    u16(body, 0);
    body += name + data;
    u32(directory, 0x02014b50);
    // Version made by and needed, then flags, method and the two time fields, all zero but the
    // versions.
    for (uint16_t v : {20, 20, 0, 0, 0, 0}) u16(directory, v);
    u32(directory, crc);
    u32(directory, size);
    u32(directory, size);
    u16(directory, static_cast<uint16_t>(name.size()));
    // Extra and comment lengths, disk number and internal attributes are zero, followed by zero
    // external attributes.
    for (uint16_t v : {0, 0, 0, 0}) u16(directory, v);
    u32(directory, 0);
    u32(directory, at);
    directory += name;
  }
  std::string end;
  // The end record: disk numbers, the entry count twice, the directory's size, and its offset,
  // which equals the body's length since the directory follows it.
  u32(end, 0x06054b50);
  for (uint16_t v : {0, 0}) u16(end, v);
  u16(end, static_cast<uint16_t>(entries.size()));
  u16(end, static_cast<uint16_t>(entries.size()));
  u32(end, static_cast<uint32_t>(directory.size()));
  u32(end, static_cast<uint32_t>(body.size()));
  u16(end, 0);
  return body + directory + end;
}

TEST_F(BackupTest, AnArchiveWhoseNamesLeaveTheFolderOrFollowALinkIsRefusedWhole) {
  const std::string path = folder_ / "shop.ifs", zip = folder_ / "backup.zip", logPath = folder_ / "shop.log";
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  release(disk);
  const std::string before = fileBytes(path);
  // The disk restored lives in inner/, so a ../ entry would land in the fixture folder where the
  // test looks for it.
  fs::create_directories(folder_ / "inner");
  const std::string inner = folder_ / "inner/shop.ifs";
  fs::copy_file(path, inner);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"a name that climbs out", {{"shop.ifs", before}, {"../outside.txt", "planted"}}},
      {"a name with a folder", {{"sub/planted.txt", "planted"}}},
      {"an absolute name", {{"/tmp/planted-by-a-zip.txt", "planted"}}},
  };
  for (const auto& c : cases) {
    testing_support::writeFileBytes(zip, storedZip(c.entries));
    container_test::Reports reports;
    EXPECT_EQ(FileExDiskRestore(inner.c_str(), (folder_ / "inner/shop.log").c_str(), zip.c_str(), nullptr, 0, 0,
                                nullptr),
              -1)
        << c.what;
    EXPECT_FALSE(fs::exists(folder_ / "outside.txt")) << c.what;
    EXPECT_FALSE(fs::exists(folder_ / "inner/sub")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/planted-by-a-zip.txt")) << c.what;
    // Each refused archive leaves the inner disk byte for byte as before.
    EXPECT_EQ(fileBytes(inner), before) << c.what;
  }

  // A link planted where an entry is written out is not followed.
  const std::string target = folder_ / "target.txt";
  testing_support::writeFileBytes(target, "mine");
  testing_support::writeFileBytes(zip, storedZip({{"notes.txt", "planted"}}));
  std::string written;
  // The callback plants a symlink at the output path before returning it; extraction must fail
  // rather than write through it into target.txt.
  const int32_t code = platform::zipExtract(zip, [&](const std::string&) {
    written = folder_ / "inner/notes.txt";
    fs::create_symlink(target, written);
    return written;
  }, nullptr);
  EXPECT_NE(code, 0);
  EXPECT_EQ(fileBytes(target), "mine");
  // A plain archive restores as before.
  testing_support::writeFileBytes(zip, storedZip({{"shop.ifs", before}}));
  // A single plain entry restores and returns 0, so the refusals above come from the names alone.
  EXPECT_EQ(FileExDiskRestore(inner.c_str(), (folder_ / "inner/shop.log").c_str(), zip.c_str(), nullptr, 0, 0,
                              nullptr),
            0);
  EXPECT_EQ(fileBytes(inner), before);
}

TEST_F(BackupTest, ALogOnlyBackupNeedsASeparateLog) {
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  container_test::Reports reports;
  // Mode 1 on a disk with no separate log path is refused as a bad parameter.
  EXPECT_EQ(FileExDiskBackup(disk, nullptr, 1, nullptr), -1);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
}

TEST_F(BackupTest, DataAndLogCopiesOfASeparateLogDiskAreNamedAlike) {
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  // Field 1 names a separate log file, which mode 2 then copies beside the data.
  ASSERT_EQ(FileExWriteCfgFldStr(disk, 1, (folder_ / "shoplog.ifs").c_str()), 0);
  ASSERT_EQ(FileExStartLog(disk, 0), 0);
  FileExHandle table = disk_writer::openSales(disk);
  addSale(table, 5);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  ASSERT_EQ(FileExDiskBackup(disk, nullptr, 2, nullptr), 0);
  const std::string data = text(disk, "\\SYSTEM\\HISTORY\\DATA", 1), log = text(disk, "\\SYSTEM\\HISTORY\\LOG", 1);
  EXPECT_TRUE(fs::exists(data)) << data;
  EXPECT_TRUE(fs::exists(log)) << log;
  // substr(4) drops "shop" and substr(7) drops "shoplog", so e.g. shop_S.ifs and shoplog_S.ifs
  // both reduce to _S.ifs, showing one shared stamp.
  EXPECT_EQ(fs::path(data).filename().string().substr(4), fs::path(log).filename().string().substr(7))
      << "one time stamp: " << data << " " << log;
}

TEST_F(BackupTest, ACopyRolledForwardFromItsLogCatchesUp) {
  const std::string logPath = folder_ / "shoplog.ifs";
  FileExDiskHandle disk = make("shop.ifs");
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(FileExWriteCfgFldStr(disk, 1, logPath.c_str()), 0);
  ASSERT_EQ(FileExStartLog(disk, 0), 0);
  FileExHandle table = disk_writer::openSales(disk);
  for (uint32_t code = 1; code <= 2; ++code) addSale(table, code);
  char name[260] = {};
  ASSERT_EQ(FileExDiskBackup(disk, name, 0, nullptr), 0);
  // The log's row count just after the backup plus one: the first row the copy lacks.
  const uint64_t first = rows(FileExGetLogFile(disk, nullptr)) + 1;
  for (uint32_t code = 3; code <= 5; ++code) addSale(table, code);
  FileExHandle second = FileExRecOpen(table, 2, 0, 0, nullptr);
  ASSERT_TRUE(disk_writer::setCode(second, table, 20));
  FileExRelease(second, nullptr);
  // Record 2 now holds code 20 and record 1 is deleted, so the rolled-forward copy must read 20,
  // 3, 4, 5.
  ASSERT_EQ(FileExRecDelete(table, 1, 0), 0);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  release(disk);

  FileExDiskHandle copy = FileExDiskCreate(name, nullptr, nullptr, 0);
  ASSERT_NE(copy, nullptr);
  disks_.push_back(copy);
  FileExProgress progress{};
  ASSERT_EQ(FileExDiskRollforward(copy, logPath.c_str(), uint32_t(first), 0, &progress), 0);
  EXPECT_EQ(progress.step, 12);
  // The progress ends at value 100, and the step read here must be 12.
  EXPECT_EQ(progress.value, 100);
  FileExHandle copied = disk_writer::openSales(copy);
  EXPECT_EQ(codes(copied), (std::vector<uint32_t>{20, 3, 4, 5}));
  FileExRelease(copied, nullptr);
}

}  // namespace
