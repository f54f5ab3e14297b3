// Tables of a container disk on real files: records numbered without gaps,
// fields and their text, the serialised attribute list, log rows, the
// configuration values and the error row, structure reports, index keys,
// searches and result sets, cursor tables and CRC-32; a randomized run
// against a model, and damaged log rows from a bounded fuzz run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "lib/container/container_test_support.h"
#include "lib/container/disk_writer_rounds.h"
#include "lib/container/disk/container_internal.h"
#include "lib/container/disk/disk_journal.h"
#include "lib/container/tables/table_internal.h"
#include "platform/base/file.h"
#include "platform/base/process.h"
#include "support/damage_told.h"
#include "support/kill_loop.h"
#include "support/source_tree.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zemta/btreeex.h"
#include "zemta/csr.h"
#include "zemta/fileex.h"

namespace {

using testing_support::TempFolder;
using zemta::container::Entry;

// Group number for a record's field items: FILEEX_FIELD_KEY(kFields, column) names column's value.
// Tables use groups 3, 4 and 5 for index definitions, links and action lists.
constexpr uint16_t kFields = 10;

uint64_t idOf(FileExHandle entry) {
  uint64_t id = 0;
  EXPECT_EQ(FileExGetID(entry, &id), 0);
  return id;
}

// The value is stored little-endian: 0x01020304 gives {4, 3, 2, 1}.
std::vector<uint8_t> u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// An index definition over the columns, to be built when the table is written.
std::vector<uint8_t> indexDef(const char* name, std::vector<uint16_t> columns) {
  // The layout is 276 bytes of header, then 2 little-endian bytes per column. Byte 2 holds the
  // column count and the name starts at byte 8. Example: {1, 2} gives 280 bytes, with def[2] = 2
  // and bytes 276..279 = {1, 0, 2, 0}. The zero fill ends the name.
  std::vector<uint8_t> def(276 + 2 * columns.size(), 0);
  def[2] = static_cast<uint8_t>(columns.size());
  std::memcpy(def.data() + 8, name, std::strlen(name));
  for (size_t i = 0; i < columns.size(); ++i) {
    def[276 + 2 * i] = uint8_t(columns[i]);
    def[277 + 2 * i] = uint8_t(columns[i] >> 8);
  }
  return def;
}

// Scores: a signed score (column 1, 4 bytes) and a name (column 2, 8 bytes
// of text), with an index over both and one over the score alone; the
// records hold the scores -5, 3, -1 and 10, so that by value their order is
// records 1, 3, 2, 4.
FileExHandle makeScores(FileExDiskHandle disk) {
  // Column type 1 is given to the signed score; the unsigned code in makeItems uses 2.
  FileExHandle table = FileExCreate(disk, "\\Scores", -1, nullptr, FILEEX_KIND_TABLE, 0, 0, "clerk");
  EXPECT_NE(table, nullptr);
  if (!table) return nullptr;
  EXPECT_EQ(FileExInsColumn(table, 1, "Score", 4, 1, 0, 0, 0, -1), 0);
  EXPECT_EQ(FileExInsColumn(table, 2, "Name", 8, 0, 0, 0, 0, -1), 0);
  // The two definitions become items 1 and 2 of group 3, which makes them index numbers 1 and 2.
  // FileExFldWrite with no table then writes the table's own attributes.
  for (auto [number, def] : {std::pair{1u, indexDef("ByScoreName", {1, 2})}, std::pair{2u, indexDef("ByScore", {1})}}) {
    uint32_t key = FILEEX_FIELD_KEY(3, number);
    EXPECT_EQ(FileExSetFld(table, &key, def.data(), int32_t(def.size()), 0x61F), 0);
  }
  EXPECT_EQ(FileExFldWrite(table, nullptr, 0), 0);
  const struct {
    int32_t score;
    const char* name;
  } rows[] = {{-5, "minus5"}, {3, "three"}, {-1, "minus1"}, {10, "ten"}};
  for (const auto& row : rows) {
    // The number ~0 appends, as RecordsAreNumberedWithoutGaps shows for insert(~0ull).
    FileExHandle record = FileExRecInsert(table, ~0u, ~0u, nullptr, 0, nullptr);
    EXPECT_NE(record, nullptr);
    if (!record) continue;
    uint32_t key = FILEEX_FIELD_KEY(kFields, 1);
    EXPECT_EQ(FileExSetFld(record, &key, &row.score, 4, 1), 0);
    std::string name = row.name;
    // The name is padded with NULs to fill the 8-byte column.
    name.resize(8, '\0');
    key = FILEEX_FIELD_KEY(kFields, 2);
    EXPECT_EQ(FileExSetFld(record, &key, name.data(), 8, 0), 0);
    // Writing the record through its table is what puts its keys into the indexes.
    EXPECT_EQ(FileExFldWrite(record, table, 0), 0);
    EXPECT_EQ(FileExRelease(record, nullptr), 0);
  }
  return table;
}

// The fixture sets up BtreeExNew before the disk exists and calls BtreeExDelete only after every
// handle in open_ and then the disk are released.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BtreeExNew();
    disk_ = FileExDiskCreate((folder_ / "shop.ifs").c_str(), "shop", nullptr, 0);
    ASSERT_NE(disk_, nullptr);
  }
  void TearDown() override {
    for (FileExHandle h : open_) FileExRelease(h, nullptr);
    if (disk_) FileExDiskRelease(disk_);
    BtreeExDelete();
  }
  // A table of an unsigned code (column 1, 4 bytes) and a name (column 2,
  // 8 bytes of text), with an index on the code and one on the name.
  FileExHandle makeItems(const char* path = "\\Items", bool indexes = true) {
    FileExHandle table = FileExCreate(disk_, path, -1, nullptr, FILEEX_KIND_TABLE, 0, 0, "clerk");
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(FileExInsColumn(table, 1, "Code", 4, 2, 0, 0, 0, -1), 0);
    EXPECT_EQ(FileExInsColumn(table, 2, "Name", 8, 0, 0, 0, 0, -1), 0);
    if (indexes) {
      for (auto [number, def] : {std::pair{1u, indexDef("ByCode", {1})}, std::pair{2u, indexDef("ByName", {2})}}) {
        uint32_t key = FILEEX_FIELD_KEY(3, number);
        EXPECT_EQ(FileExSetFld(table, &key, def.data(), int32_t(def.size()), 0x61F), 0);
      }
    }
    EXPECT_EQ(FileExFldWrite(table, nullptr, 0), 0);
    open_.push_back(table);
    return table;
  }
  // Inserts a record at the number with the code and name, written.
  uint64_t insert(FileExHandle table, uint64_t number, uint32_t code, const std::string& name) {
    // The 64-bit number is passed as low and high 32-bit halves.
    FileExHandle record = FileExRecInsert(table, uint32_t(number), uint32_t(number >> 32), nullptr, 0, nullptr);
    EXPECT_NE(record, nullptr);
    if (!record) return 0;
    setCode(record, code);
    setName(record, name);
    EXPECT_EQ(FileExFldWrite(record, table, 0), 0);
    const uint64_t id = idOf(record);
    EXPECT_EQ(FileExRelease(record, nullptr), 0);
    return id;
  }
  static void setCode(FileExHandle record, uint32_t code) {
    uint32_t key = FILEEX_FIELD_KEY(kFields, 1);
    const auto bytes = u32(code);
    EXPECT_EQ(FileExSetFld(record, &key, bytes.data(), 4, 2), 0);
  }
  static void setName(FileExHandle record, const std::string& name) {
    uint32_t key = FILEEX_FIELD_KEY(kFields, 2);
    std::string padded = name;
    padded.resize(8, '\0');
    EXPECT_EQ(FileExSetFld(record, &key, padded.data(), 8, 0), 0);
  }
  static uint32_t codeOf(FileExHandle record) {
    uint8_t bytes[4] = {};
    EXPECT_EQ(FileExGetFld(record, FILEEX_FIELD_KEY(kFields, 1), bytes, 4, nullptr), 4);
    // The top byte is cast to uint32_t before the shift by 24, so a byte of 0x80 or more does not
    // shift into an int's sign bit.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  }
  uint64_t idAt(FileExHandle table, uint64_t number) {
    uint64_t id = 0;
    EXPECT_EQ(FileExGetTblRecID(table, uint32_t(number), 0, &id), 0);
    return id;
  }
  static uint64_t countOf(FileExHandle table) {
    uint64_t count = 0;
    EXPECT_EQ(FileExGetRecCount(table, &count), 0);
    return count;
  }
  // The record numbers of a result set, in its order.
  static std::vector<uint64_t> numbers(FileExHandle table, FileExHandle set) {
    std::vector<uint64_t> out;
    uint64_t position = 0, number = 0;
    while (FileExFetchNextRec(table, set, &position, &number) == 1) out.push_back(number);
    return out;
  }

  TempFolder folder_;
  FileExDiskHandle disk_ = nullptr;
  std::vector<FileExHandle> open_;
};

// --- index keys by value ----------------------------------------------------------

// The records of a search or a sort over the index of score and name, in
// their order.
std::vector<uint64_t> byScoreAndName(FileExHandle table) {
  const uint16_t columns[] = {1, 2};
  // Index keys here are 12 bytes: 4 for the score and 8 for the name. Twelve 0x00 bytes up to
  // twelve 0xFF bytes therefore take in every key.
  const std::vector<uint8_t> from(12, 0x00), to(12, 0xFF);
  FileExHandle set = FileExRecSear(table, 2, columns, from.data(), to.data(), nullptr);
  EXPECT_NE(set, nullptr);
  if (!set) return {};
  std::vector<uint64_t> out;
  uint64_t position = 0, number = 0;
  while (FileExFetchNextRec(table, set, &position, &number) == 1) out.push_back(number);
  // The set is removed here so that callers can run this function repeatedly without leaving sets
  // behind.
  EXPECT_EQ(FileExIdxRemove(set), 0);
  return out;
}

// A disk kept as an earlier version wrote it: the scores table, its index
// over score and name built with keys of plain reversed bytes.
std::filesystem::path oldOrderDisk() {
  return std::filesystem::path(testing_support::sourceTree()) / "tests/lib/container/tables/old_order_scores.ifs";
}

TEST_F(TableTest, AnIndexOverSeveralColumnsOrdersNegativeNumbersByValue) {
  FileExHandle table = makeScores(disk_);
  ASSERT_NE(table, nullptr);
  open_.push_back(table);
  // Scores -5, 3, -1 and 10 sort as -5, -1, 3, 10, which is records 1, 3, 2 and 4.
  EXPECT_EQ(byScoreAndName(table), (std::vector<uint64_t>{1, 3, 2, 4}));
  // Sorting a set in another order: up and down by value.
  const uint16_t score[] = {1}, both[] = {1, 2};
  // uint32_t(-5) gives the bytes FB FF FF FF. A from bound above the to bound makes the search
  // descend, giving 10, 3, -1, -5.
  const auto high = u32(10), low = u32(uint32_t(-5));
  FileExHandle set = FileExRecSear(table, 1, score, high.data(), low.data(), nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(numbers(table, set), (std::vector<uint64_t>{4, 2, 3, 1}));
  // The third argument picks the direction: 1 ascends and 0 descends, here over both columns.
  ASSERT_EQ(FileExRecOrder(table, 2, both, 1, set), 0);
  EXPECT_EQ(numbers(table, set), (std::vector<uint64_t>{1, 3, 2, 4}));
  ASSERT_EQ(FileExRecOrder(table, 2, both, 0, set), 0);
  EXPECT_EQ(numbers(table, set), (std::vector<uint64_t>{4, 2, 3, 1}));
  EXPECT_EQ(FileExIdxRemove(set), 0);
  // A score changed to below all others moves first; the check finds the
  // indexes whole.
  FileExHandle record = FileExRecOpen(table, 4, 0, 0, nullptr);
  ASSERT_NE(record, nullptr);
  const int32_t lowest = -70000;
  uint32_t key = FILEEX_FIELD_KEY(kFields, 1);
  // Record 4's score of 10 becomes -70000, which is below -5, so it now sorts first: 4, 1, 3, 2.
  ASSERT_EQ(FileExSetFld(record, &key, &lowest, 4, 1), 0);
  ASSERT_EQ(FileExFldWrite(record, table, 0), 0);
  ASSERT_EQ(FileExRelease(record, nullptr), 0);
  EXPECT_EQ(byScoreAndName(table), (std::vector<uint64_t>{4, 1, 3, 2}));
  EXPECT_EQ(FileExTblIdxCheck(table, 0, nullptr), 0);
}

// The old order stays readable as it was stored; the index check finds the
// index and rebuilds it by value, and records added later keep that order.
TEST(OldIndexOrder, AStoredIndexOpensAndTheCheckRebuildsItByValue) {
  BtreeExNew();
  TempFolder folder;
  const std::string path = folder / "scores.ifs";
  std::filesystem::copy_file(oldOrderDisk(), path);
  FileExDiskHandle disk = FileExDiskCreate(path.c_str(), nullptr, nullptr, 0);
  ASSERT_NE(disk, nullptr);
  FileExHandle table = FileExCreate(disk, "\\Scores", -1, nullptr, FILEEX_KIND_TABLE | FILEEX_CREATE_OPEN, 0, 0, nullptr);
  ASSERT_NE(table, nullptr);
  // With reversed-byte keys the score compares as a big-endian unsigned number. 3 and 10 then come
  // before 0xFFFFFFFB (-5) and 0xFFFFFFFF (-1), which gives records 2, 4, 1, 3.
  EXPECT_EQ(byScoreAndName(table), (std::vector<uint64_t>{2, 4, 1, 3}));
  // Checking with 0 reports the one stored index without changing it. Checking the whole disk with
  // 1 returns 0x20000001, and after that, checking with 0 finds nothing.
  EXPECT_EQ(FileExTblIdxCheck(table, 0, nullptr), 1);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  EXPECT_EQ(FileExTblIdxCheckAll(disk, 0, nullptr), 1);
  EXPECT_EQ(FileExTblIdxCheckAll(disk, 1, nullptr), 0x20000001);
  EXPECT_EQ(FileExTblIdxCheckAll(disk, 0, nullptr), 0);
  ASSERT_EQ(FileExDiskRelease(disk), 0);

  disk = FileExDiskCreate(path.c_str(), nullptr, nullptr, 0);
  ASSERT_NE(disk, nullptr);
  table = FileExCreate(disk, "\\Scores", -1, nullptr, FILEEX_KIND_TABLE | FILEEX_CREATE_OPEN, 0, 0, nullptr);
  ASSERT_NE(table, nullptr);
  // After reopening, the rebuilt order has lasted. The new record 5 with score -3 falls between -5
  // and -1.
  EXPECT_EQ(byScoreAndName(table), (std::vector<uint64_t>{1, 3, 2, 4}));
  FileExHandle record = FileExRecInsert(table, ~0u, ~0u, nullptr, 0, nullptr);
  ASSERT_NE(record, nullptr);
  const int32_t score = -3;
  uint32_t key = FILEEX_FIELD_KEY(kFields, 1);
  ASSERT_EQ(FileExSetFld(record, &key, &score, 4, 1), 0);
  ASSERT_EQ(FileExFldWrite(record, table, 0), 0);
  ASSERT_EQ(FileExRelease(record, nullptr), 0);
  EXPECT_EQ(byScoreAndName(table), (std::vector<uint64_t>{1, 5, 3, 2, 4}));
  EXPECT_EQ(FileExTblIdxCheck(table, 0, nullptr), 0);
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  ASSERT_EQ(FileExDiskRelease(disk), 0);
  BtreeExDelete();
}

namespace killed_rebuild {
// Rebuilds the disk's old index; the check's result.
int32_t repair(const std::string& path) {
  FileExDiskHandle disk = FileExDiskCreate(path.c_str(), nullptr, nullptr, 0);
  if (!disk) return -2;
  const int32_t result = FileExTblIdxCheckAll(disk, 1, nullptr);
  return FileExDiskRelease(disk) == 0 ? result : -3;
}
}  // namespace killed_rebuild

// A repair killed at any of its writes, whole or half written: the disk
// opens with every record and score, its index either as it was or rebuilt,
// and a repair then leaves it ordered by value.
TEST(OldIndexOrder, AKillDuringTheRebuildLeavesTheDiskWhole) {
  using namespace killed_rebuild;
  BtreeExNew();
  // Error messages are switched off for the run. The earlier setting is kept and restored at the
  // end.
  const int32_t messages = ZemtaEnableLastErrorMessage(0);
  // A kill loses nothing the process wrote (the system keeps it), so the
  // disk lives in memory where there is such a file system: its many opens
  // and syncs then cost little.
  TempFolder scratch;
  // The process id in the folder name keeps test processes that run side by side apart.
  const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm") / ("varnex-rebuild-" + std::to_string(getpid()))
                                           : std::filesystem::path(scratch.path());
  std::filesystem::create_directories(folder);
  // Its destructor removes the folder even when an ASSERT leaves the test early.
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{folder};
  const std::string path = (folder / "scores.ifs").string();
  std::filesystem::copy_file(oldOrderDisk(), path);
  // One undisturbed repair is recorded to list its writes. The kill points are then taken from
  // those writes, so at least 3 are needed.
  const varnex_test::Writes writes = varnex_test::countWrites([&] { ASSERT_EQ(repair(path), 0x20000001); });
  ASSERT_GT(writes.size(), 2u);
  RecordProperty("writes", static_cast<int>(writes.size()));
  // Each kill worker repairs a disk in a folder of its own.
  varnex_test::forEachKillPoint(varnex_test::killPoints(writes), varnex_test::killWorkers(),
                                [&](const varnex_test::KillPoint& at, size_t worker) {
    {
      SCOPED_TRACE(at.text());
      const std::filesystem::path own = folder / ("worker-" + std::to_string(worker));
      // A worker's folder is reused for each kill point it takes, so it is emptied first.
      std::filesystem::remove_all(own);
      std::filesystem::create_directories(own);
      const std::string ownPath = (own / "scores.ifs").string();
      std::filesystem::copy_file(oldOrderDisk(), ownPath);
      ASSERT_TRUE(varnex_test::killedAt(at, [&] { repair(ownPath); }));

      // The disk opens and reads untold (the repair after it is the test's own).
      auto reports = std::make_unique<container_test::Reports>();
      FileExDiskHandle disk = FileExDiskCreate(ownPath.c_str(), nullptr, nullptr, 0);
      ASSERT_NE(disk, nullptr);
      FileExHandle table = FileExCreate(disk, "\\Scores", -1, nullptr, FILEEX_KIND_TABLE | FILEEX_CREATE_OPEN, 0, 0, nullptr);
      ASSERT_NE(table, nullptr);
      std::vector<int32_t> scores;
      for (uint32_t n = 1; n <= 4; ++n) {
        FileExHandle record = FileExRecOpen(table, n, 0, 0, nullptr);
        ASSERT_NE(record, nullptr);
        int32_t score = 0;
        EXPECT_EQ(FileExGetFld(record, FILEEX_FIELD_KEY(kFields, 1), &score, 4, nullptr), 4);
        scores.push_back(score);
        ASSERT_EQ(FileExRelease(record, nullptr), 0);
      }
      EXPECT_EQ(scores, (std::vector<int32_t>{-5, 3, -1, 10}));
      const std::vector<uint64_t> order = byScoreAndName(table);
      // The index must be wholly old (2, 4, 1, 3) or wholly rebuilt (1, 3, 2, 4), never a mix.
      EXPECT_TRUE(order == (std::vector<uint64_t>{2, 4, 1, 3}) || order == (std::vector<uint64_t>{1, 3, 2, 4}));
      ASSERT_EQ(FileExRelease(table, nullptr), 0);
      EXPECT_EQ(varnex_test::damageTold(reports->boxes()), "");
      reports.reset();
      const int32_t repaired = FileExTblIdxCheckAll(disk, 1, nullptr);
      // Either result is accepted, because the killed run may or may not have left the index
      // rebuilt. A following check with 0 must find nothing either way.
      EXPECT_TRUE(repaired == 0 || repaired == 0x20000001) << repaired;
      EXPECT_EQ(FileExTblIdxCheckAll(disk, 0, nullptr), 0);
      table = FileExCreate(disk, "\\Scores", -1, nullptr, FILEEX_KIND_TABLE | FILEEX_CREATE_OPEN, 0, 0, nullptr);
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(byScoreAndName(table), (std::vector<uint64_t>{1, 3, 2, 4}));
      ASSERT_EQ(FileExRelease(table, nullptr), 0);
      ASSERT_EQ(FileExDiskRelease(disk), 0);
    }
  });
  ZemtaEnableLastErrorMessage(messages);
  BtreeExDelete();
}

// --- CRC-32 ---------------------------------------------------------------------

TEST(CursorCrc, StandardCheckValueAndEmptyBuffer) {
  CsrInitCrcTable();
  // 0xCBF43926 is the standard CRC-32 check value for "123456789" with the initial value
  // 0xFFFFFFFF.
  EXPECT_EQ(CsrCalcCrc32("123456789", 9, 0xFFFFFFFFu), 0xCBF43926u);
  // With no bytes, the result is just the complement of the seed.
  EXPECT_EQ(CsrCalcCrc32("", 0, 0x12345678u), ~0x12345678u);
  // Running in two pieces: the complement of the first result carries on.
  const uint32_t half = CsrCalcCrc32("1234", 4, 0xFFFFFFFFu);
  // The result is complemented on output, so passing ~half as the seed continues the same running
  // value.
  EXPECT_EQ(CsrCalcCrc32("56789", 5, ~half), 0xCBF43926u);
}

// --- records ---------------------------------------------------------------------

TEST_F(TableTest, RecordsAreNumberedWithoutGaps) {
  FileExHandle table = makeItems();
  // a, b and c take numbers 1 to 3. Inserting at 1 then pushes them to 2 to 4.
  const uint64_t a = insert(table, ~0ull, 1, "a"), b = insert(table, ~0ull, 2, "b"), c = insert(table, ~0ull, 3, "c");
  const uint64_t first = insert(table, 1, 4, "d");
  EXPECT_EQ(countOf(table), 4u);
  EXPECT_EQ(idAt(table, 1), first);
  EXPECT_EQ((std::vector<uint64_t>{idAt(table, 2), idAt(table, 3), idAt(table, 4)}), (std::vector<uint64_t>{a, b, c}));
  ASSERT_EQ(FileExRecDelete(table, 1, 0), 0);

  // Number 10 of a table of 3 appends as number 4.
  FileExHandle record = FileExRecInsert(table, 10, 0, nullptr, 0, nullptr);
  ASSERT_NE(record, nullptr);
  uint64_t number = 0;
  EXPECT_EQ(FileExGetTblRecNo(table, uint32_t(idOf(record)), uint32_t(idOf(record) >> 32), &number), 0);
  EXPECT_EQ(number, 4u);
  EXPECT_EQ(FileExRelease(record, nullptr), 0);

  // Deleting number 2 of 4 moves 3 and 4 down; the IDs stay.
  const uint64_t fourth = idAt(table, 4);
  // After the delete the table is a, b, c and the new record. Deleting number 2 (b) leaves a, c
  // and the new record, which now sits at 3.
  ASSERT_EQ(FileExRecDelete(table, 2, 0), 0);
  EXPECT_EQ(countOf(table), 3u);
  EXPECT_EQ(idAt(table, 2), c);
  EXPECT_EQ(idAt(table, 3), fourth);

  container_test::Reports reports;
  // Numbers start at 1, so 0 is always refused. 4 is refused because only 3 records remain.
  for (uint32_t bad : {0u, 4u}) {
    reports.clear();
    EXPECT_EQ(FileExRecOpen(table, bad, 0, 0, nullptr), nullptr) << bad;
    EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER)) << bad;
  }
}

// A record deleted by its ID takes the same way as one deleted by number:
// the records after it move down, the others keep their IDs, and an ID the
// table does not hold is refused with nothing deleted.
TEST_F(TableTest, ARecordDeletedByItsIdLeavesTheOthersInOrder) {
  FileExHandle table = makeItems();
  const uint64_t a = insert(table, ~0ull, 1, "a"), b = insert(table, ~0ull, 2, "b"), c = insert(table, ~0ull, 3, "c");
  ASSERT_EQ(FileExRecDelByID(table, uint32_t(b), uint32_t(b >> 32)), 0);
  EXPECT_EQ(countOf(table), 2u);
  EXPECT_EQ(idAt(table, 1), a);
  EXPECT_EQ(idAt(table, 2), c);
  container_test::Reports reports;
  // b is already deleted and c + 1000 was never issued; both are refused, and the count stays 2.
  for (uint64_t missing : {b, c + 1000}) {
    reports.clear();
    EXPECT_EQ(FileExRecDelByID(table, uint32_t(missing), uint32_t(missing >> 32)), -1) << missing;
    EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER)) << missing;
    EXPECT_EQ(countOf(table), 2u);
  }
  ASSERT_EQ(FileExRecDelByID(table, uint32_t(a), uint32_t(a >> 32)), 0);
  EXPECT_EQ(countOf(table), 1u);
  EXPECT_EQ(idAt(table, 1), c);
}

TEST_F(TableTest, RecordsSurviveTheDiskBeingOpenedAgain) {
  FileExHandle table = makeItems();
  insert(table, ~0ull, 7, "seven");
  insert(table, ~0ull, 9, "nine");
  ASSERT_EQ(FileExRelease(table, nullptr), 0);
  open_.clear();
  ASSERT_EQ(FileExDiskRelease(disk_), 0);
  disk_ = FileExDiskCreate((folder_ / "shop.ifs").c_str(), "shop", nullptr, 0);
  ASSERT_NE(disk_, nullptr);
  // The table is reopened by path with no kind flags and no user name.
  table = FileExCreate(disk_, "\\Items", -1, nullptr, 0, 0, 0, nullptr);
  ASSERT_NE(table, nullptr);
  open_.push_back(table);
  EXPECT_EQ(countOf(table), 2u);
  FileExHandle record = FileExRecOpen(table, 2, 0, 0, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(codeOf(record), 9u);
  char text[16] = {};
  // The call returns 5 for "nine", its 4 characters plus the terminator.
  EXPECT_EQ(FileExGetFldStr(record, FILEEX_FIELD_KEY(kFields, 2), text, sizeof text, 0), 5);
  EXPECT_STREQ(text, "nine");
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
  // The index kept its keys.
  int32_t kind = -1;
  uint64_t number = 0;
  const auto key = u32(7);
  // Given a number out-pointer, as here, the call returns null and reports the match through kind
  // and number. Kind 1 means a single match.
  EXPECT_EQ(FileExRecEqu(table, 1, std::vector<uint16_t>{1}.data(), key.data(), &kind, &number), nullptr);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(number, 1u);
}

// --- the serialised list ---------------------------------------------------------

TEST(AttributeList, SerialisedSizeAndLoadChecks) {
  zemta::container::AttrList list;
  uint8_t record[512] = {};
  const char text[] = "abc";
  ASSERT_GE(zemta::container::setItem(list, record, 10, 1, 0, 4, text), 0);
  ASSERT_GE(zemta::container::setItem(list, record, 10, 2, 2, 4, "\1\0\0\0"), 0);
  ASSERT_GE(zemta::container::setItem(list, record, 4, 1, 0, 2, "x"), 0);
  const std::vector<uint8_t> bytes = zemta::container::serialiseList(list);
  // The total is a 2-byte list head, then group 10: a 6-byte group head, two 6-byte item heads and
  // 4 + 4 data bytes. Group 4 adds a 6-byte group head, one item head and 2 data bytes. That makes
  // 2 + 26 + 14 = 42.
  EXPECT_EQ(bytes.size(), 2u + (6 + 2 * 6 + 4 + 4) + (6 + 6 + 2));
  zemta::container::AttrList back;
  EXPECT_TRUE(zemta::container::parseList(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(zemta::container::serialiseList(back), bytes);

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> many = {0, 1};  // 256 groups
  // The count {0, 1} reads as 256 little-endian. The group numbers run 1 to 255 and then 1 again.
  for (int g = 0; g < 256; ++g) many.insert(many.end(), {uint8_t(g % 255 + 1), 0, 0, 0, 0, 0});
  std::vector<uint8_t> shortened(bytes.begin(), bytes.end() - 1);
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  std::vector<uint8_t> itemPastGroup = bytes;
  // The byte at 2 + 6 + 4 is the length field the trailing comment names.
  itemPastGroup[2 + 6 + 4] = 200;  // the first item's length runs past its group
  const Case cases[] = {{"7 bytes", std::vector<uint8_t>(7, 1)},
                        {"256 groups", many},
                        {"one byte short", shortened},
                        {"one byte more", longer},
                        {"an item past its group", itemPastGroup}};
  for (const Case& c : cases) {
    EXPECT_FALSE(zemta::container::parseList(c.data.data(), c.data.size(), &back)) << c.what;
    // Each case is parsed into the list that was filled earlier, so every failure must also empty
    // it.
    EXPECT_TRUE(back.groups.empty()) << c.what;
  }
}

TEST_F(TableTest, DamagedRecordDataFailsToLoadAndLeavesTheListsEmpty) {
  FileExHandle table = makeItems();
  insert(table, ~0ull, 5, "five");
  FileExHandle record = FileExRecOpen(table, 1, 0, 0, nullptr);
  ASSERT_NE(record, nullptr);
  for (size_t size : {7u, 2u + 256u * 6u}) {
    std::vector<uint8_t> data(size, 0);
    // The 7-byte case claims 1 group. The long case claims 256 groups, with group numbers filled
    // in as in the AttributeList test.
    data[0] = uint8_t(size == 7 ? 1 : 0);
    data[1] = uint8_t(size == 7 ? 0 : 1);
    for (size_t g = 0; size > 7 && g < 256; ++g) data[2 + 6 * g] = uint8_t(g % 255 + 1);
    // The pointer is moved to 0 and then the size is cut to exactly the bytes written, so the
    // record's data is only these bytes.
    ASSERT_EQ(FileExSetPointer(record, 0, 0), 0u);
    ASSERT_EQ(FileExWrite(record, data.data(), uint32_t(size)), 0);
    ASSERT_EQ(FileExSetSize(record, uint32_t(size), 0), 0);
    container_test::Reports reports;
    EXPECT_EQ(FileExFldRead(record), -1) << size;
    EXPECT_TRUE(reports.last(ZEMTA_ERR_FILE_FORMAT)) << size;
    // A failed read leaves no field items behind.
    EXPECT_EQ(FileExGetFldCount(record, kFields, nullptr, 0), 0) << size;
  }
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
}

// --- field text ------------------------------------------------------------------

TEST_F(TableTest, FieldTextsJoinAsCsv) {
  FileExHandle table = FileExCreate(disk_, "\\Notes", -1, nullptr, FILEEX_KIND_TABLE, 0, 0, nullptr);
  ASSERT_NE(table, nullptr);
  open_.push_back(table);
  for (uint16_t c = 1; c <= 3; ++c) ASSERT_EQ(FileExInsColumn(table, c, "Text", 16, 0x20, 0, 0, 0, -1), 0);
  FileExHandle record = FileExRecInsert(table, ~0u, ~0u, nullptr, 0, nullptr);
  ASSERT_NE(record, nullptr);
  auto set = [&](uint16_t column, const char* text) {
    uint32_t key = FILEEX_FIELD_KEY(kFields, column);
    EXPECT_EQ(FileExSetFld(record, &key, text, -1, 0), 0);
  };
  const uint16_t items[] = {1, 2, 3};
  struct Case {
    const char* first;
    const char* second;  // null: absent
    const char* third;
    const char* joined;
  };
  const Case cases[] = {
      {"a", nullptr, "c", "a,,c"},
      {"a", "b,c", "d", "a,\"b,c\",d"},
      {"say \"hi\"", "x", "y", "\"say \"\"hi\"\"\",x,y"},
  };
  for (const Case& c : cases) {
    set(1, c.first);
    uint32_t key = FILEEX_FIELD_KEY(kFields, 2);
    if (c.second) set(2, c.second);
    else EXPECT_EQ(FileExSetFld(record, &key, nullptr, 0, 0), 0);
    set(3, c.third);
    // A null buffer asks for the size needed, which counts the terminator. For example, "a,,c"
    // needs 5.
    const int32_t needed = FileExGetFldCsv(record, kFields, 3, items, nullptr, 0);
    EXPECT_EQ(needed, int32_t(std::strlen(c.joined) + 1)) << c.joined;
    // The buffer is filled with 'z', so a missing terminator would make the comparison fail.
    std::vector<char> text(size_t(std::max(needed, 1)), 'z');
    EXPECT_EQ(FileExGetFldCsv(record, kFields, 3, items, text.data(), needed), needed);
    EXPECT_STREQ(text.data(), c.joined);
  }
  // A buffer too small is refused, not written past.
  container_test::Reports reports;
  char small[4] = {'q', 'q', 'q', 'q'};
  // The joined text needs more than 3 bytes, so the call fails, and small[3] keeps its 'q'.
  EXPECT_EQ(FileExGetFldCsv(record, kFields, 3, items, small, 3), -1);
  EXPECT_EQ(small[3], 'q');
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
}

TEST_F(TableTest, FieldsGetSetAndClear) {
  FileExHandle table = makeItems("\\Items", false);
  FileExHandle record = FileExRecInsert(table, ~0u, ~0u, nullptr, 0, nullptr);
  ASSERT_NE(record, nullptr);
  uint16_t type = 0;
  // An unset field reads as length 0 with type 0xFFFF.
  EXPECT_EQ(FileExGetFld(record, FILEEX_FIELD_KEY(kFields, 1), nullptr, 0, &type), 0);
  EXPECT_EQ(type, 0xFFFF);
  setCode(record, 42);
  EXPECT_EQ(FileExGetFld(record, FILEEX_FIELD_KEY(kFields, 1), nullptr, 0, &type), 4);
  EXPECT_EQ(type, 2);
  // Item number 0 asks for the next free item. The number chosen comes back in the key's upper 16
  // bits: 2 here, because item 1 holds the code.
  uint32_t key = FILEEX_FIELD_KEY(kFields, 0);
  EXPECT_EQ(FileExSetFld(record, &key, "x", 2, 0), 0);
  EXPECT_EQ(key >> 16, 2u) << "the next free item number";
  EXPECT_EQ(FileExGetFldCount(record, kFields, nullptr, 0), 2);
  EXPECT_EQ(FileExClrFld(record), 0);
  EXPECT_EQ(FileExGetFldCount(record, kFields, nullptr, 0), 0);
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
}

// --- log rows --------------------------------------------------------------------

TEST_F(TableTest, WritesAreLoggedWithTheirBeforeAndAfterValues) {
  ASSERT_EQ(FileExStartLog(disk_, 0), 0);
  FileExHandle log = FileExGetLogFile(disk_, nullptr);
  FileExHandle table = makeItems();
  const uint64_t id = insert(table, ~0ull, 1, "one");
  ASSERT_EQ(countOf(log), 1u);

  auto row = [&](uint64_t number, uint16_t* flags, std::vector<uint8_t>* before, std::vector<uint8_t>* after) {
    FileExHandle r = FileExRecOpen(log, uint32_t(number), 0, 0, nullptr);
    ASSERT_NE(r, nullptr);
    // Byte 0 holds the buffer's own size. The flags are read from bytes 4 and 5 and the logged
    // record ID from bytes 10 to 17.
    uint8_t info[2 + 32] = {sizeof info, 0};
    ASSERT_EQ(FileExGetLogInfo(r, info, nullptr), 0);
    *flags = uint16_t(info[2 + 2] | info[2 + 3] << 8);
    uint64_t logged = 0;
    std::memcpy(&logged, info + 2 + 8, 8);
    EXPECT_EQ(logged, id);
    for (auto* out : {before, after}) {
      uint8_t size[2] = {0, 0};
      // Each side is read twice. The first read puts only its 2-byte size into size. The second
      // read goes into a buffer of that size whose first two bytes repeat it.
      ASSERT_EQ(FileExGetLogData(r, kFields, out == before ? size : nullptr, out == after ? size : nullptr), 0);
      out->assign(size[0] | size[1] << 8, 0);
      (*out)[0] = size[0];
      (*out)[1] = size[1];
      ASSERT_EQ(FileExGetLogData(r, kFields, out == before ? out->data() : nullptr, out == after ? out->data() : nullptr), 0);
    }
    EXPECT_EQ(FileExRelease(r, nullptr), 0);
  };
  uint16_t flags = 0;
  std::vector<uint8_t> before, after;
  row(1, &flags, &before, &after);
  EXPECT_EQ(flags, 0x1008);
  // An insertion has no before image, so only the 2-byte size remains.
  EXPECT_EQ(before.size(), 2u) << "no before data for an insertion";
  EXPECT_GT(after.size(), 2u + 12u);

  // Changing one column of the two logs one entry each way.
  FileExHandle record = FileExRecOpen(table, 1, 0, 0, nullptr);
  ASSERT_NE(record, nullptr);
  setCode(record, 2);
  ASSERT_EQ(FileExFldWrite(record, table, 0), 0);
  ASSERT_EQ(countOf(log), 2u);
  row(2, &flags, &before, &after);
  EXPECT_EQ(flags, 0x400C);
  const std::vector<uint8_t> one = {1, 0, 2, 0, 4, 0};
  // The before image holds a 2-byte size, one 6-byte item head, the 4 code bytes and 2 more, so
  // only the changed column is logged.
  EXPECT_EQ(before.size(), 2u + 6u + 4u + 2u);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), before.begin() + 2));
  // Byte 8 is the first data byte after the 6-byte item head: the old code 1 before and the new
  // code 2 after.
  EXPECT_EQ(before[8], 1);
  EXPECT_EQ(after[8], 2);

  // Unchanged: nothing written, nothing logged.
  ASSERT_EQ(FileExFldWrite(record, table, 0), 0);
  EXPECT_EQ(countOf(log), 2u);
  EXPECT_EQ(FileExRelease(record, nullptr), 0);

  ASSERT_EQ(FileExRecDelete(table, 1, 0), 0);
  ASSERT_EQ(countOf(log), 3u);
  row(3, &flags, &before, &after);
  // A deletion logs only a before image; the after side is just its 2-byte size.
  EXPECT_EQ(flags, 0x2004);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(FileExStopLog(disk_), 0);
}

TEST_F(TableTest, DamagedLogRowsAreReportedAndNeverReadPast) {
  FileExHandle table = makeItems("\\Items", false);
  FileExHandle record = FileExRecInsert(table, ~0u, ~0u, nullptr, 0, nullptr);
  ASSERT_NE(record, nullptr);
  // A sound row first: two items set.
  const std::vector<uint8_t> sound = {20, 0, 1, 0, 2, 0, 4, 0, 9, 0, 0, 0, 2, 0, 0, 0, 2, 0, 'h', 0};
  ASSERT_EQ(FileExSetFldByLog(record, kFields, sound.data()), 0);
  // The sound row sets code 9, which is what the damaged rows below must leave unchanged.
  EXPECT_EQ(codeOf(record), 9u);
  container_test::Reports reports;
  // An item whose length runs past the block changes nothing.
  std::vector<uint8_t> damaged = sound;
  // Byte 16 becomes 200, which claims far more than the 20-byte block holds.
  damaged[16] = 200;
  EXPECT_EQ(FileExSetFldByLog(record, kFields, damaged.data()), -1);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_FILE_FORMAT));
  EXPECT_EQ(codeOf(record), 9u);

  // A bounded fuzz run: each block lies in a buffer of exactly its length, so
  // a read past it is caught by the address checker of the checking build.
  std::mt19937 random(35);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const size_t length = 2 + random() % 60;
    std::vector<uint8_t> block(length);
    for (auto& b : block) b = uint8_t(random());
    // Even rounds start from the sound row's bytes, so many blocks get past the first checks.
    // Every third round puts a small value at byte 6 (or 6 mod length when the block is shorter).
    if (round % 2 == 0) std::copy(sound.begin(), sound.begin() + std::min(sound.size(), length), block.begin());
    if (round % 3 == 0) block[6 % length] = uint8_t(random() % 40);
    // The first two bytes always state the block's true length, so only the contents inside can be
    // wrong.
    block[0] = uint8_t(length);
    block[1] = 0;
    reports.clear();
    // The group number is random in 1..200.
    const int32_t result = FileExSetFldByLog(record, uint16_t(1 + random() % 200), block.data());
    if (result != 0) {
      ++refused;
      // A refused block must give exactly one report.
      EXPECT_EQ(reports.count(), 1u);
    }
  }
  EXPECT_GT(refused, 100);
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
}

// --- configuration and the error row ----------------------------------------------

TEST_F(TableTest, ConfigurationValuesAreKeptInTheConfigurationRecord) {
  char text[64] = {};
  // A new disk reads 0 for an unset integer and 0 characters for an unset string.
  EXPECT_EQ(FileExReadCfgFldInt(disk_, 5), 0);
  EXPECT_EQ(FileExReadCfgFldStr(disk_, 2, text, sizeof text), 0);
  ASSERT_EQ(FileExWriteCfgFldStr(disk_, 2, "bk%Y%m%d.ifs"), 0);
  ASSERT_EQ(FileExWriteCfgFldInt(disk_, 5, 3), 0);
  const uint8_t schedule[4] = {1, 2, 3, 4};
  ASSERT_EQ(FileExWriteCfgFldSch(disk_, 8, schedule), 0);
  ASSERT_EQ(FileExDiskRelease(disk_), 0);
  disk_ = FileExDiskCreate((folder_ / "shop.ifs").c_str(), "shop", nullptr, 0);
  ASSERT_NE(disk_, nullptr);
  // 12 is the length of "bk%Y%m%d.ifs".
  EXPECT_EQ(FileExReadCfgFldStr(disk_, 2, text, sizeof text), 12);
  EXPECT_STREQ(text, "bk%Y%m%d.ifs");
  EXPECT_EQ(FileExReadCfgFldInt(disk_, 5), 3);
  uint8_t back[4] = {};
  // Reading the schedule back returns 1.
  EXPECT_EQ(FileExReadCfgFldSch(disk_, 8, back), 1);
  EXPECT_EQ(std::memcmp(back, schedule, 4), 0);
  container_test::Reports reports;
  // Field 2 holds a string, so reading it as an integer is refused.
  EXPECT_EQ(FileExReadCfgFldInt(disk_, 2), -1);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
}

TEST_F(TableTest, AnErrorRowKeepsLineFileAndCode) {
  ASSERT_EQ(FileExRecInsErr(disk_, 120, "till.cpp", 0x20000085u, nullptr, nullptr), 0);
  FileExHandle errors = FileExCreate(disk_, "\\SYSTEM\\ERROR", -1, nullptr, 0, 0, 0, nullptr);
  ASSERT_NE(errors, nullptr);
  open_.push_back(errors);
  EXPECT_EQ(countOf(errors), 1u);
  FileExHandle row = FileExRecOpen(errors, 1, 0, 0, nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(FileExGetFldCount(row, kFields, nullptr, 0), 3);
  const uint16_t items[] = {1, 2, 3};
  char text[64] = {};
  ASSERT_GT(FileExGetFldCsv(row, kFields, 3, items, text, sizeof text), 0);
  // The code 0x20000085 is printed in decimal: 0x20000000 + 0x85 = 536870912 + 133 = 536871045.
  EXPECT_STREQ(text, "120,till.cpp,536871045");
  EXPECT_EQ(FileExRelease(row, nullptr), 0);
}

// --- structure reports -------------------------------------------------------------

TEST_F(TableTest, StructureReportsComeInColumnOrderAndAreFreedByTheLibrary) {
  FileExHandle table = makeItems("\\Items", false);
  // The last argument is 0 here instead of -1, and the new column comes first in the order {3, 1,
  // 2}.
  ASSERT_EQ(FileExInsColumn(table, 3, "First", 2, 1, 0, 0, 0, 0), 0);
  uint8_t* columns = nullptr;
  uint8_t* links = nullptr;
  uint8_t* actions = nullptr;
  uint16_t* order = nullptr;
  EXPECT_EQ(FileExGetTblStruct(table, &columns, &links, &actions, &order), 3);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ((std::vector<uint16_t>(order, order + 3)), (std::vector<uint16_t>{3, 1, 2}));
  // Column records are 270 bytes each, in that order, with the name at offset 2. That puts "First"
  // at 2 and "Code" at 272.
  EXPECT_STREQ(reinterpret_cast<char*>(columns + 2), "First");
  EXPECT_STREQ(reinterpret_cast<char*>(columns + 270 + 2), "Code");
  EXPECT_EQ(actions, nullptr) << "no column has actions";
  // Each report is freed through the library, which also sets the caller's pointer to null.
  EXPECT_EQ(FileExFreeTblStruct(reinterpret_cast<void**>(&columns)), 0);
  EXPECT_EQ(columns, nullptr);
  EXPECT_EQ(FileExFreeTblStruct(reinterpret_cast<void**>(&links)), 0);
  EXPECT_EQ(FileExFreeOdr(table, &order), 0);

  // Only the middle column has an action list: 2 + its size + 2.
  std::vector<uint8_t> list(8 + 16, 0);
  list[0] = uint8_t(list.size());
  list[6] = 1;
  uint32_t key = FILEEX_FIELD_KEY(5, 1);
  ASSERT_EQ(FileExSetFld(table, &key, list.data(), int32_t(list.size()), 0xA1F), 0);
  // Group 5 item 1 gives column 1 the list. Column 1 sits in the middle of the order {3, 1, 2}, so
  // the report has 2 bytes, then 24 bytes, then 2 bytes.
  EXPECT_EQ(FileExGetTblStruct(table, nullptr, nullptr, &actions, nullptr), 3);
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions[0], 2);
  EXPECT_EQ(actions[2], list.size());
  EXPECT_EQ(actions[2 + list.size()], 2);
  EXPECT_EQ(FileExFreeTblStruct(reinterpret_cast<void**>(&actions)), 0);

  // Both pointers start non-null so that the test can see the call set them to null. The table has
  // no indexes, so the count is 0.
  uint8_t* defs = reinterpret_cast<uint8_t*>(1);
  uint16_t* numbers = reinterpret_cast<uint16_t*>(1);
  EXPECT_EQ(FileExGetTblIdxStruct(table, &defs, &numbers), 0);
  EXPECT_EQ(defs, nullptr);
  EXPECT_EQ(numbers, nullptr);
  // A link stored short fails the report.
  key = FILEEX_FIELD_KEY(4, 2);
  // The link written is 12 bytes, where the other tests write 16-byte links.
  ASSERT_EQ(FileExSetFld(table, &key, "123456789012", 12, 0x91F), 0);
  container_test::Reports reports;
  EXPECT_EQ(FileExGetTblStruct(table, nullptr, &links, nullptr, nullptr), -1);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_FILE_FORMAT));
}

TEST_F(TableTest, ColumnActionsRunWhenARecordIsOpened) {
  FileExHandle table = makeItems("\\Items", false);
  ASSERT_EQ(FileExInsColumn(table, 3, "Total", 4, 2, 0, 0, 0, -1), 0);
  // Total = Code + 10: the code into the list's slot, then 10 added and stored.
  std::vector<uint8_t> list(8 + 2 * 16, 0);
  list[0] = uint8_t(list.size());
  list[4] = 1;  // one slot of its own
  list[6] = 2;
  uint8_t* first = list.data() + 8;
  first[0] = 0x04;  // at opening
  first[1] = 0x80;  // operand: a field of the record
  first[3] = 1;     // set
  first[6] = 1;     // column 1
  uint8_t* second = list.data() + 24;
  second[0] = 0x04;
  second[1] = 0x40;  // store into the column
  second[3] = 3;     // add
  second[8] = 10;
  uint32_t key = FILEEX_FIELD_KEY(5, 3);
  ASSERT_EQ(FileExSetFld(table, &key, list.data(), int32_t(list.size()), 0xA1F), 0);
  ASSERT_EQ(FileExFldWrite(table, nullptr, 0), 0);
  // Code 32 is inserted, and opening the record runs the actions, so the total reads 32 + 10 = 42.
  insert(table, ~0ull, 32, "x");
  FileExHandle record = FileExRecOpen(table, 1, 0, 0, nullptr);
  ASSERT_NE(record, nullptr);
  uint8_t total[4] = {};
  EXPECT_EQ(FileExGetFld(record, FILEEX_FIELD_KEY(kFields, 3), total, 4, nullptr), 4);
  EXPECT_EQ(total[0], 42);
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
}

// --- index keys and searches -------------------------------------------------------

TEST_F(TableTest, AnUnsignedAndTextKeyIsBigEndianThenTheText) {
  FileExHandle table = makeItems("\\Items", false);
  const auto def = indexDef("CodeName", {1, 2});
  uint32_t key = FILEEX_FIELD_KEY(3, 1);
  ASSERT_EQ(FileExSetFld(table, &key, def.data(), int32_t(def.size()), 0x61F), 0);
  ASSERT_EQ(FileExFldWrite(table, nullptr, 0), 0);
  insert(table, ~0ull, 0x01020304, "ab");
  // The 12-byte key is the code big-endian (1, 2, 3, 4) followed by "ab" padded to 8 bytes.
  const uint8_t expected[12] = {1, 2, 3, 4, 'a', 'b', 0, 0, 0, 0, 0, 0};
  int32_t kind = -1;
  uint64_t number = 0;
  const uint16_t columns[] = {1, 2};
  EXPECT_EQ(FileExRecEqu(table, 2, columns, expected, &kind, &number), nullptr);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(FileExIsIndex(table, 2, columns), 1);
  // This table's only index covers columns 1 and 2 together, so column 1 alone is no index.
  EXPECT_EQ(FileExIsIndex(table, 1, columns), 0);
}

TEST_F(TableTest, RecEquCountsDuplicatesAndGivesTheFirst) {
  FileExHandle table = makeItems();
  insert(table, ~0ull, 9, "x");
  const uint64_t first = insert(table, ~0ull, 5, "a");
  insert(table, ~0ull, 5, "b");
  insert(table, ~0ull, 5, "c");
  insert(table, ~0ull, 6, "d");
  const uint16_t code[] = {1};
  struct Case {
    uint32_t key;
    int32_t kind;
  };
  // Code 5 is held three times, giving kind 2. Code 6 is held once, giving kind 1. Codes 7 (in a
  // gap), 1 (below) and 10 (above) give kind 0 and no record.
  for (const Case& c : {Case{5, 2}, Case{6, 1}, Case{7, 0}, Case{1, 0}, Case{10, 0}}) {
    int32_t kind = -1;
    const auto k = u32(c.key);
    FileExHandle record = FileExRecEqu(table, 1, code, k.data(), &kind, nullptr);
    EXPECT_EQ(kind, c.kind) << c.key;
    EXPECT_EQ(record != nullptr, c.kind != 0) << c.key;
    if (c.key == 5 && record) {
      // Among duplicates, the record returned is the first of them inserted.
      EXPECT_EQ(idOf(record), first);
    }
    if (record) {
      EXPECT_EQ(FileExRelease(record, nullptr), 0);
    }
  }
}

TEST_F(TableTest, RangeSearchesAscendDescendAndCombine) {
  FileExHandle table = makeItems();
  // The codes go to records 1 to 5: 30, 10, 20, 40, 20.
  for (uint32_t code : {30u, 10u, 20u, 40u, 20u}) insert(table, ~0ull, code, "n");
  const uint16_t code[] = {1};
  auto search = [&](uint32_t from, uint32_t to) {
    const auto f = u32(from), t = u32(to);
    FileExHandle set = FileExRecSear(table, 1, code, f.data(), t.data(), nullptr);
    EXPECT_NE(set, nullptr);
    return set;
  };
  FileExHandle up = search(15, 30);
  // 15..30 ascends by code: 20 (records 3 and 5), then 30 (record 1). Equal codes keep insertion
  // order.
  EXPECT_EQ(numbers(table, up), (std::vector<uint64_t>{3, 5, 1}));
  FileExHandle down = search(30, 15);
  // Descending reverses everything, including the two 20s.
  EXPECT_EQ(numbers(table, down), (std::vector<uint64_t>{1, 5, 3}));
  FileExHandle none = search(50, 60);
  EXPECT_EQ(numbers(table, none), std::vector<uint64_t>{});
  FileExHandle gap = search(21, 29);
  EXPECT_EQ(numbers(table, gap), std::vector<uint64_t>{});
  FileExHandle same = search(20, 20);
  EXPECT_EQ(numbers(table, same), (std::vector<uint64_t>{3, 5}));

  // Widening appends new records in index order; narrowing keeps those in range.
  const auto f = u32(35), t = u32(45);
  ASSERT_EQ(FileExRecOrSear(table, 1, code, f.data(), t.data(), up), 0);
  // 35..45 adds only record 4 (code 40), which is appended after the set's existing order.
  EXPECT_EQ(numbers(table, up), (std::vector<uint64_t>{3, 5, 1, 4}));
  const auto f2 = u32(20), t2 = u32(35);
  // Narrowing to 20..35 drops record 4.
  ASSERT_EQ(FileExRecAndSear(table, 1, code, f2.data(), t2.data(), up), 0);
  EXPECT_EQ(numbers(table, up), (std::vector<uint64_t>{3, 5, 1}));
  // Combining: or appends what is missing, and keeps what both hold.
  FileExHandle low = search(0, 20);
  ASSERT_EQ(FileExRecCombine(low, up, 0), 0);
  // Mode 0 adds up's record 1 to low's 2, 3, 5.
  EXPECT_EQ(numbers(table, low), (std::vector<uint64_t>{2, 3, 5, 1}));
  container_test::Reports reports;
  // Only modes 0 and 1 appear accepted here; 2 is refused.
  EXPECT_EQ(FileExRecCombine(low, up, 2), -1);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
  // Mode 1 keeps records held by both sets. low is {2, 3, 5, 1} and down is {1, 5, 3}, leaving 3
  // records.
  ASSERT_EQ(FileExRecCombine(low, down, 1), 0);
  uint64_t count = 0;
  EXPECT_EQ(FileExGetSearCount(low, &count), 0);
  EXPECT_EQ(count, 3u);
  // Ordered by name descending, then fetched from a jump.
  ASSERT_EQ(FileExRecOrder(table, 1, code, 0, low), 0);
  EXPECT_EQ(numbers(table, low).front(), 1u);
  uint64_t position = 1, id = 0;
  // Fetching from position 1 returns the next entry and moves the position to 2.
  EXPECT_EQ(FileExFetchNextID(table, low, &position, &id), 1);
  EXPECT_EQ(position, 2u);
  position = 3;
  // From the last position nothing follows: the call returns 0 and sets the position back to 0.
  EXPECT_EQ(FileExFetchNextID(table, low, &position, &id), 0);
  EXPECT_EQ(position, 0u);
  for (FileExHandle set : {up, down, none, gap, same, low}) EXPECT_EQ(FileExIdxRemove(set), 0);
}

TEST_F(TableTest, PatternSearchIgnoresDashesAndCaseOnlyWhenAsked) {
  FileExHandle table = makeItems();
  insert(table, ~0ull, 1, "AB-CD");
  insert(table, ~0ull, 2, "xabcdy");
  insert(table, ~0ull, 3, "ab");
  const uint16_t name[] = {2};
  char pattern[8] = "abcd";
  // The loose search matches "AB-CD" and "xabcdy". "ab" is too short to hold "abcd".
  FileExHandle loose = FileExRecSear(table, 1, name, pattern, FILEEX_PATTERN_LOOSE, nullptr);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(numbers(table, loose), (std::vector<uint64_t>{1, 2}));
  FileExHandle strict = FileExRecSear(table, 1, name, pattern, FILEEX_PATTERN_STRICT, nullptr);
  ASSERT_NE(strict, nullptr);
  EXPECT_EQ(numbers(table, strict), (std::vector<uint64_t>{2}));
  // A full-width pattern matches the half-width key.
  char wide[8] = "\x82\x60\x82\x61";  // full-width "AB"
  FileExHandle full = FileExRecSear(table, 1, name, wide, FILEEX_PATTERN_STRICT, nullptr);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(numbers(table, full).size(), 3u);
  container_test::Reports reports;
  const uint16_t code[] = {1};
  // The pattern search is refused on the numeric code column.
  EXPECT_EQ(FileExRecSear(table, 1, code, pattern, FILEEX_PATTERN_LOOSE, nullptr), nullptr);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
  for (FileExHandle set : {loose, strict, full}) EXPECT_EQ(FileExIdxRemove(set), 0);
}

TEST_F(TableTest, JoinThroughAReferencingIndex) {
  FileExHandle items = makeItems();
  FileExHandle sales = makeItems("\\Sales");
  for (uint32_t code : {1u, 2u, 3u, 2u}) insert(items, ~0ull, code, "i");
  for (uint32_t code : {2u, 3u, 2u, 9u}) insert(sales, ~0ull, code, "s");
  const uint16_t code[] = {1};
  const auto f = u32(0), t = u32(100);
  FileExHandle allSales = FileExRecSear(sales, 1, code, f.data(), t.data(), nullptr);
  ASSERT_NE(allSales, nullptr);
  // The items are joined to the sales through the code index on both sides. Items with codes 2, 3,
  // 2 (records 2, 3, 4) match. The sale with code 9 matches no item and item code 1 has no sale.
  FileExHandle joined = FileExRecRefSearByIdx(items, sales, 1, code, code, allSales);
  ASSERT_NE(joined, nullptr);
  std::vector<uint64_t> got = numbers(items, joined);
  // The sort compares sets, not their order, which the test leaves open.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(FileExIdxRemove(joined), 0);
  EXPECT_EQ(FileExIdxRemove(allSales), 0);
}

// Result sets kept on a scratch disk: every operation that makes or replaces
// a set puts it on the disk of the set's owner, and the table's disk gets
// nothing.
TEST_F(TableTest, ResultSetsLiveOnTheOwnersDisk) {
  FileExHandle items = makeItems();
  FileExHandle sales = makeItems("\\Sales");
  for (uint32_t code : {30u, 10u, 20u, 40u, 20u}) insert(items, ~0ull, code, "n");
  for (uint32_t code : {20u, 40u}) insert(sales, ~0ull, code, "s");
  FileExDiskHandle scratch = FileExDiskCreate((folder_ / "scratch.ifs").c_str(), "scratch", nullptr, 0);
  ASSERT_NE(scratch, nullptr);
  FileExHandle folder = FileExCreate(scratch, "\\Work", -1, nullptr, FILEEX_KIND_DIRECTORY, 0, 0, "clerk");
  ASSERT_NE(folder, nullptr);
  const uint16_t code[] = {1};
  auto search = [&](FileExHandle table, uint32_t from, uint32_t to, FileExHandle owner) {
    const auto f = u32(from), t = u32(to);
    FileExHandle set = FileExRecSear(table, 1, code, f.data(), t.data(), owner);
    EXPECT_NE(set, nullptr);
    return set;
  };
  // Each handle's entry records the slot of the disk it lives on, so this compares disk placement
  // directly.
  auto diskOf = [](FileExHandle set) { return static_cast<Entry*>(set)->diskSlot; };
  const size_t scratchSlot = diskOf(folder);
  // The owner can be a folder on the scratch disk or the scratch disk's handle itself; both put
  // the set on that disk.
  FileExHandle up = search(items, 15, 30, folder);   // under a folder of the scratch disk
  FileExHandle low = search(items, 0, 20, scratch);  // in the scratch disk's root
  for (FileExHandle set : {up, low}) EXPECT_EQ(diskOf(set), scratchSlot);
  EXPECT_EQ(numbers(items, up), (std::vector<uint64_t>{3, 5, 1}));

  const auto f = u32(35), t = u32(45);
  ASSERT_EQ(FileExRecOrSear(items, 1, code, f.data(), t.data(), up), 0);
  const auto f2 = u32(20), t2 = u32(35);
  ASSERT_EQ(FileExRecAndSear(items, 1, code, f2.data(), t2.data(), up), 0);
  EXPECT_EQ(numbers(items, up), (std::vector<uint64_t>{3, 5, 1}));
  ASSERT_EQ(FileExRecCombine(low, up, 1), 0);
  // Mode 1 keeps the records of low (2, 3, 5) that up (3, 5, 1) also holds, leaving 3 and 5.
  EXPECT_EQ(numbers(items, low), (std::vector<uint64_t>{3, 5}));
  ASSERT_EQ(FileExRecOrder(items, 1, code, 0, up), 0);
  EXPECT_EQ(numbers(items, up).front(), 1u) << "the code 30 first, descending";
  EXPECT_EQ(numbers(items, up).size(), 3u);
  FileExHandle allSales = search(sales, 0, 100, folder);
  FileExHandle joined = FileExRecRefSearByIdx(items, sales, 1, code, code, allSales);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(diskOf(joined), scratchSlot);
  std::vector<uint64_t> got = numbers(items, joined);
  std::sort(got.begin(), got.end());
  // The sale codes 20 and 40 match item records 3, 5 and 4.
  EXPECT_EQ(got, (std::vector<uint64_t>{3, 4, 5}));
  uint64_t position = 0;
  FileExHandle record = FileExFetchNext(items, up, &position);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(codeOf(record), 30u);
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
  for (FileExHandle set : {up, low, allSales, joined}) EXPECT_EQ(FileExIdxRemove(set), 0);

  EXPECT_EQ(FileExRelease(folder, nullptr), 0);
  EXPECT_EQ(FileExDiskRelease(scratch), 0);
}

// --- cursor tables ------------------------------------------------------------------

TEST_F(TableTest, CursorTablesCopyAStructureAndTheRowsOfASearch) {
  FileExHandle items = makeItems();
  for (uint32_t c : {4u, 8u, 6u}) insert(items, ~0ull, c, "c");
  const uint16_t code[] = {1};
  const auto f = u32(5), t = u32(9);
  FileExHandle set = FileExRecSear(items, 1, code, f.data(), t.data(), nullptr);
  ASSERT_NE(set, nullptr);
  // Items with codes 4, 8 and 6 leave 8 and 6 in the range 5..9, so the cursor table gets 2 rows.
  FileExHandle cursor = CsrCopyCreate(disk_, nullptr, 0, disk_, nullptr, 0, set);
  ASSERT_NE(cursor, nullptr);
  char path[64] = {};
  ASSERT_EQ(FileExGetPath(cursor, sizeof path, path), 17);
  EXPECT_EQ(std::strlen(path), 17u) << "\\ and sixteen hex digits";
  EXPECT_EQ(countOf(cursor), 2u);
  int32_t kind = -1;
  uint64_t number = 0;
  const auto k = u32(8);
  EXPECT_EQ(FileExRecEqu(cursor, 1, code, k.data(), &kind, &number), nullptr);
  // Kind 1 for code 8 shows the copied index was built.
  EXPECT_EQ(kind, 1) << "the copied index was built";
  EXPECT_EQ(CsrDelete(cursor), 0);
  // Returning 0 means the cursor table's path is gone from the disk.
  EXPECT_EQ(FileExIsExist(disk_, path, -1, nullptr), 0);

  // A column-link record of 30 bytes with one link is refused.
  uint8_t column[270], link[16] = {16};
  ASSERT_EQ(CsrSetCol(column, "A", nullptr, 4, 2, 0, 0, 0), 0);
  // Byte 0 gives the record's size as 30 and byte 6 a count of one link.
  uint8_t columnLink[30] = {30, 0, 0, 0, 0, 0, 1, 0};
  container_test::Reports reports;
  EXPECT_EQ(CsrCreate(disk_, "\\C", -1, disk_, 1, column, link, columnLink, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
  // A count of 0 and no links gives the 2-byte record of no link.
  uint8_t* links = reinterpret_cast<uint8_t*>(0x1);
  EXPECT_EQ(CsrSetColLink(0, &links, 0, 0, 0, nullptr), 1);
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links[0], 2);
  FileExHandle plain = CsrCreate(disk_, "\\C", -1, disk_, 1, column, link, links, nullptr, nullptr, 0, 0);
  EXPECT_NE(plain, nullptr);
  std::free(links);
  if (plain) {
    EXPECT_EQ(CsrDelete(plain), 0);
  }
  EXPECT_EQ(FileExIdxRemove(set), 0);
}

// Cursor tables made without a name all share the first 14 bytes of their
// names: each is deleted, and the disk's check then finds nothing amiss.
TEST_F(TableTest, UnnamedCursorTablesAreEachDeleted) {
  uint8_t column[270], link[16] = {16};
  ASSERT_EQ(CsrSetCol(column, "A", nullptr, 4, 2, 0, 0, 0), 0);
  uint8_t noLink[2] = {2, 0};
  FileExHandle first = CsrCreate(disk_, nullptr, 0, disk_, 1, column, link, noLink, nullptr, nullptr, 0, 0);
  FileExHandle second = CsrCreate(disk_, nullptr, 0, disk_, 1, column, link, noLink, nullptr, nullptr, 0, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  char firstPath[64] = {}, secondPath[64] = {};
  ASSERT_EQ(FileExGetPath(first, sizeof firstPath, firstPath), 17);
  ASSERT_EQ(FileExGetPath(second, sizeof secondPath, secondPath), 17);
  container_test::Reports reports;
  EXPECT_EQ(CsrDelete(first), 0);
  EXPECT_EQ(CsrDelete(second), 0);
  EXPECT_EQ(FileExIsExist(disk_, firstPath, -1, nullptr), 0);
  EXPECT_EQ(FileExIsExist(disk_, secondPath, -1, nullptr), 0);
  // After both deletes, a whole-disk check with 0 finds nothing. The reports object must also have
  // collected none.
  EXPECT_EQ(FileExTblIdxCheckAll(disk_, 0, nullptr), 0);
  EXPECT_EQ(reports.count(), 0u);
}

TEST_F(TableTest, TableLinksAreFoundByColumnAndIndexNames) {
  FileExHandle items = makeItems();
  uint8_t link[16] = {}, column[270] = {};
  // Lowercase "name" and "bycode" find the column "Name" and the index "ByCode".
  ASSERT_EQ(CsrSetTblLinkByName(link, disk_, "\\Items", "name", sizeof column, column, "bycode"), 0);
  // Byte 0 gives the link's size of 16. Bytes 8..15 carry the linked table's 64-bit ID.
  EXPECT_EQ(link[0], 16);
  EXPECT_EQ(link[4], 2) << "the field number";
  EXPECT_EQ(link[6], 1) << "the index number";
  uint64_t id = 0;
  std::memcpy(&id, link + 8, 8);
  EXPECT_EQ(id, idOf(items));
  // The column record is filled in too, with its name at offset 2.
  EXPECT_STREQ(reinterpret_cast<char*>(column + 2), "Name");
  container_test::Reports reports;
  EXPECT_EQ(CsrSetTblLinkByName(link, disk_, "\\Items", "Price", 0, nullptr, nullptr), -1);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
}

// A sales table linked to the items by code: opening a sale finds the item
// through the items' code index, and a column action reads the item's price.
TEST_F(TableTest, ActionsReadFieldsOfTheLinkedRecordFoundByKey) {
  FileExHandle items = makeItems();
  ASSERT_EQ(FileExInsColumn(items, 3, "Price", 4, 2, 0, 0, 0, -1), 0);
  ASSERT_EQ(FileExFldWrite(items, nullptr, 0), 0);
  for (auto [code, price] : {std::pair{7u, 300u}, std::pair{8u, 450u}}) {
    FileExHandle record = FileExRecInsert(items, ~0u, ~0u, nullptr, 0, nullptr);
    ASSERT_NE(record, nullptr);
    setCode(record, code);
    uint32_t key = FILEEX_FIELD_KEY(kFields, 3);
    const auto bytes = u32(price);
    ASSERT_EQ(FileExSetFld(record, &key, bytes.data(), 4, 2), 0);
    ASSERT_EQ(FileExFldWrite(record, items, 0), 0);
    ASSERT_EQ(FileExRelease(record, nullptr), 0);
  }
  const uint64_t itemsId = idOf(items);

  FileExHandle sales = FileExCreate(disk_, "\\Sales", -1, nullptr, FILEEX_KIND_TABLE, 0, 0, "clerk");
  ASSERT_NE(sales, nullptr);
  open_.push_back(sales);
  ASSERT_EQ(FileExInsColumn(sales, 1, "Code", 4, 2, 0, 0, 0, -1), 0);
  ASSERT_EQ(FileExInsColumn(sales, 2, "Qty", 4, 2, 0, 0, 0, -1), 0);
  ASSERT_EQ(FileExInsColumn(sales, 3, "Amount", 4, 2, 0, 0, 0, -1), 0);
  // Column 3 links to the items' price through their code index (number 1),
  // keyed by this table's column 1.
  uint8_t link[16] = {};
  // As in setLink below, byte 2 is this table's key column, byte 4 the linked column (the price)
  // and byte 6 the index number.
  link[2] = 1;
  link[4] = 3;
  link[6] = 1;
  std::memcpy(link + 8, &itemsId, 8);
  uint32_t key = FILEEX_FIELD_KEY(4, 3);
  ASSERT_EQ(FileExSetFld(sales, &key, link, 16, 0x91F), 0);
  // Amount = the item's price + the quantity.
  auto actions = [&](uint64_t table) {
    std::vector<uint8_t> list(8 + 2 * 16, 0);
    list[0] = uint8_t(list.size());
    list[4] = 1;
    list[6] = 2;
    uint8_t* first = list.data() + 8;
    first[0] = 0x04;
    first[1] = 0x80;
    // The first action loads column 3 of the linked table given by bytes 8..15, which is the
    // item's price, into the slot.
    first[3] = 1;
    first[6] = 3;
    std::memcpy(first + 8, &table, 8);
    uint8_t* second = list.data() + 24;
    second[0] = 0x04;
    second[1] = 0xC0;  // a field of the record itself, stored into the column
    second[3] = 3;
    // The second action adds this record's column 2 (the quantity) to the slot and stores the sum
    // into column 3.
    second[6] = 2;
    return list;
  };
  auto list = actions(itemsId);
  key = FILEEX_FIELD_KEY(5, 3);
  ASSERT_EQ(FileExSetFld(sales, &key, list.data(), int32_t(list.size()), 0xA1F), 0);
  const auto byCode = indexDef("ByCode", {1});
  key = FILEEX_FIELD_KEY(3, 1);
  ASSERT_EQ(FileExSetFld(sales, &key, byCode.data(), int32_t(byCode.size()), 0x61F), 0);
  ASSERT_EQ(FileExFldWrite(sales, nullptr, 0), 0);

  auto sell = [&](uint32_t code, uint32_t qty) {
    FileExHandle record = FileExRecInsert(sales, ~0u, ~0u, nullptr, 0, nullptr);
    ASSERT_NE(record, nullptr);
    setCode(record, code);
    uint32_t k = FILEEX_FIELD_KEY(kFields, 2);
    const auto bytes = u32(qty);
    ASSERT_EQ(FileExSetFld(record, &k, bytes.data(), 4, 2), 0);
    ASSERT_EQ(FileExFldWrite(record, sales, 0), 0);
    ASSERT_EQ(FileExRelease(record, nullptr), 0);
  };
  sell(7, 2);
  sell(8, 1);
  sell(8, 5);
  sell(99, 4);  // no such item: the link finds nothing and the price reads as 0
  auto amountOf = [&](uint64_t number) -> int64_t {
    FileExHandle record = FileExRecOpen(sales, uint32_t(number), 0, 0, nullptr);
    if (!record) return -1;
    uint8_t amount[4] = {};
    EXPECT_EQ(FileExGetFld(record, FILEEX_FIELD_KEY(kFields, 3), amount, 4, nullptr), 4);
    EXPECT_EQ(FileExRelease(record, nullptr), 0);
    return amount[0] | amount[1] << 8 | amount[2] << 16 | int64_t(amount[3]) << 24;
  };
  // The amounts are 300 + 2 = 302, 450 + 1 = 451, 450 + 5 = 455, and 0 + 4 = 4 for code 99.
  EXPECT_EQ(amountOf(1), 302);
  EXPECT_EQ(amountOf(2), 451);
  EXPECT_EQ(amountOf(3), 455);
  EXPECT_EQ(amountOf(4), 4);
  // Record 1 is read again after the other opens, which shows that its slot carries nothing over.
  EXPECT_EQ(amountOf(1), 302) << "after the slot moved on to other items";

  // A cursor over the sales takes the sale's code, the item's price through
  // the link and the calculated amount.
  {
    const uint16_t code[] = {1};
    const auto from = u32(0), to = u32(1000);
    FileExHandle set = FileExRecSear(sales, 1, code, from.data(), to.data(), nullptr);
    ASSERT_NE(set, nullptr);
    uint8_t columns[3 * 270] = {}, links[3 * 16] = {};
    ASSERT_EQ(CsrSetCol(columns, "Code", nullptr, 4, 2, 0, 0, 0), 0);
    ASSERT_EQ(CsrSetCol(columns + 270, "Price", nullptr, 4, 2, 0, 0, 0), 0);
    ASSERT_EQ(CsrSetCol(columns + 540, "Amount", nullptr, 4, 2, 0, 0, 0), 0);
    const uint64_t salesId = idOf(sales);
    // The cursor's column 1 links to the sales' column 1 and column 2 to the items' column 3
    // through index 1. Column 3 is linked to no table.
    ASSERT_EQ(CsrSetTblLink(links, 0, 1, 0, uint32_t(salesId), uint32_t(salesId >> 32)), 0);
    ASSERT_EQ(CsrSetTblLink(links + 16, 0, 3, 1, uint32_t(itemsId), uint32_t(itemsId >> 32)), 0);
    ASSERT_EQ(CsrSetTblLink(links + 32, 0, 3, 0, 0, 0), 0);
    FileExHandle cursor = CsrCreate(disk_, "\\SaleRows", -1, disk_, 3, columns, links, nullptr, nullptr, set, 1, 1);
    ASSERT_NE(cursor, nullptr);
    struct Row {
      int64_t code, price, amount;
    };
    // A price of -1 means the field did not read 4 bytes, because code 99 finds no item.
    const Row expected[] = {{7, 300, 302}, {8, 450, 451}, {8, 450, 455}, {99, -1, 4}};
    ASSERT_EQ(countOf(cursor), 4u);
    for (uint32_t n = 1; n <= 4; ++n) {
      FileExHandle row = FileExRecOpen(cursor, n, 0, 0, nullptr);
      ASSERT_NE(row, nullptr);
      int64_t got[3] = {};
      for (uint16_t c = 1; c <= 3; ++c) {
        uint8_t bytes[4] = {};
        const int32_t length = FileExGetFld(row, FILEEX_FIELD_KEY(kFields, c), bytes, 4, nullptr);
        got[c - 1] = length == 4 ? int64_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24) : -1;
      }
      EXPECT_EQ(got[0], expected[n - 1].code) << n;
      EXPECT_EQ(got[1], expected[n - 1].price) << n;
      EXPECT_EQ(got[2], expected[n - 1].amount) << n;
      EXPECT_EQ(FileExRelease(row, nullptr), 0);
    }
    EXPECT_EQ(CsrDelete(cursor), 0);
    EXPECT_EQ(FileExIdxRemove(set), 0);
  }

  // An action naming a table the sales table has no link to fails the open.
  list = actions(itemsId + 1000);
  key = FILEEX_FIELD_KEY(5, 3);
  ASSERT_EQ(FileExSetFld(sales, &key, list.data(), int32_t(list.size()), 0xA1F), 0);
  ASSERT_EQ(FileExFldWrite(sales, nullptr, 0), 0);
  container_test::Reports reports;
  // The open now fails with a bad-parameter report.
  EXPECT_EQ(FileExRecOpen(sales, 1, 0, 0, nullptr), nullptr);
  EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
}

// A linked table shows the records of its base table (the link without an
// index) and adds columns from other tables found by key.
TEST_F(TableTest, ALinkedTableShowsItsBaseRecordsWithColumnsOfOtherTables) {
  FileExHandle items = makeItems();
  insert(items, ~0ull, 7, "tea");
  insert(items, ~0ull, 8, "rice");
  FileExHandle sales = makeItems("\\Sales", false);  // code and quantity-as-name
  insert(sales, ~0ull, 8, "s1");
  insert(sales, ~0ull, 7, "s2");
  insert(sales, ~0ull, 9, "s3");

  FileExHandle view = FileExCreate(disk_, "\\SaleView", -1, nullptr, FILEEX_KIND_TABLE, 0, 0, "clerk");
  ASSERT_NE(view, nullptr);
  open_.push_back(view);
  ASSERT_EQ(FileExInsColumn(view, 1, "Code", 4, 2, 0, 0, 0, -1), 0);
  ASSERT_EQ(FileExInsColumn(view, 2, "Item", 8, 0, 0, 0, 0, -1), 0);
  auto setLink = [&](uint16_t column, uint16_t keyColumn, uint16_t linkedColumn, uint16_t index, uint64_t table) {
    uint8_t link[16] = {};
    link[2] = uint8_t(keyColumn);
    link[4] = uint8_t(linkedColumn);
    link[6] = uint8_t(index);
    std::memcpy(link + 8, &table, 8);
    uint32_t key = FILEEX_FIELD_KEY(4, column);
    ASSERT_EQ(FileExSetFld(view, &key, link, 16, 0x91F), 0);
  };
  // An index of 0 marks the base table, so the view's records are the sales records.
  setLink(1, 0, 1, 0, idOf(sales));  // the sale's code
  setLink(2, 1, 2, 1, idOf(items));  // the item's name, by the sale's code
  ASSERT_EQ(FileExFldWrite(view, nullptr, 0), 0);
  EXPECT_TRUE(static_cast<Entry*>(view)->typeFlags() & zemta::container::kTypeLinked);
  // The view opens the other tables itself when no handle has them.
  const uint64_t salesId = idOf(sales);
  // Releasing both handles makes the view open the tables itself, using the IDs kept in its links.
  for (FileExHandle h : {items, sales}) {
    EXPECT_EQ(FileExRelease(h, nullptr), 0);
    open_.erase(std::find(open_.begin(), open_.end(), h));
  }

  EXPECT_EQ(countOf(view), 3u);
  struct Row {
    uint64_t number;
    uint32_t code;
    const char* item;
  };
  // The sales codes 8, 7, 9 give "rice", "tea" and an empty name, since no item has code 9. Record
  // 1 is read a second time.
  for (const Row& row : {Row{1, 8, "rice"}, Row{2, 7, "tea"}, Row{3, 9, ""}, Row{1, 8, "rice"}}) {
    FileExHandle record = FileExRecOpen(view, uint32_t(row.number), 0, 0, nullptr);
    ASSERT_NE(record, nullptr) << row.number;
    EXPECT_EQ(codeOf(record), row.code) << row.number;
    char name[9] = {};
    const int32_t length = FileExGetFld(record, FILEEX_FIELD_KEY(kFields, 2), name, 8, nullptr);
    // A missing linked record gives length 0, so the name stays empty.
    EXPECT_EQ(length, *row.item ? 8 : 0) << row.number;
    EXPECT_STREQ(name, row.item) << row.number;
    if (row.number == 2) {
      char csv[32] = {};
      const uint16_t both[] = {1, 2};
      EXPECT_GT(FileExGetFldCsv(record, kFields, 2, both, csv, sizeof csv), 0);
      EXPECT_STREQ(csv, "7,tea");
    }
    EXPECT_EQ(FileExRelease(record, nullptr), 0);
  }
  {
    container_test::Reports reports;
    // The view has 3 records, so number 4 is refused.
    EXPECT_EQ(FileExRecOpen(view, 4, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(reports.last(ZEMTA_ERR_BAD_PARAMETER));
  }
  // Records inserted and deleted through the view are the base table's.
  FileExHandle added = FileExRecInsert(view, 1, 0, nullptr, 0, nullptr);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(FileExRelease(added, nullptr), 0);
  EXPECT_EQ(countOf(view), 4u);
  // Deleting number 1 removes the empty record just inserted there, so the sales count goes back
  // to 3 with code 8 first.
  EXPECT_EQ(FileExRecDelete(view, 1, 0), 0);
  sales = FileExCreateByID(disk_, uint32_t(salesId), uint32_t(salesId >> 32), "clerk", nullptr);
  ASSERT_NE(sales, nullptr);
  open_.push_back(sales);
  EXPECT_EQ(countOf(sales), 3u);
  FileExHandle record = FileExRecOpen(sales, 1, 0, 0, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(codeOf(record), 8u) << "the base table's own record reads its own fields";
  EXPECT_EQ(FileExRelease(record, nullptr), 0);
}

// --- a randomized run against a model ----------------------------------------------

// Every record's index keys agree with its fields, and every tree is sound.
// A record takes its keys with its first field write: up to unwritten
// records that were inserted and never written (a writer killed between the
// two calls) stand without fields and without keys.
void checkTable(FileExHandle handle, uint64_t unwritten = 0) {
  auto* table = static_cast<Entry*>(handle);
  // Both record trees must validate with an empty message.
  for (int32_t tree : {table->storeNumberTree, table->storeIdTree}) EXPECT_EQ(zemta::BtreeExValidate(tree), "");
  const auto defs = zemta::container::itemsOf(table->attributes, 3);
  // There is one index handle per group-3 definition, in the same order.
  ASSERT_EQ(defs.size(), table->indexes.size());
  const uint64_t count = zemta::container::get_u64le(table->record + zemta::container::kFieldRecordCount);
  for (size_t i = 0; i < defs.size(); ++i) {
    Entry* index = table->indexes[i];
    EXPECT_EQ(zemta::BtreeExValidate(index->firstTree), "");
    EXPECT_EQ(zemta::BtreeExValidate(index->secondTree), "");
    uint64_t entries = 0, id = 0, keyless = 0;
    BtreeExSetCurPos(index->firstTree, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    while (BtreeExNext(index->firstTree, &id, nullptr) == 1) ++entries;
    for (uint64_t n = 1; n <= count; ++n) {
      FileExHandle record = FileExRecOpen(handle, uint32_t(n), 0, 0, nullptr);
      ASSERT_NE(record, nullptr);
      auto* r = static_cast<Entry*>(record);
      // The key a record should have is rebuilt from its current fields and compared with the key
      // stored under its ID in the second tree.
      const auto key = zemta::container::buildKey(table->attributes, defs[i].bytes, defs[i].length, r->attributes);
      std::vector<uint8_t> stored(key.size());
      const bool keyed = zemta::container::treeKeyOfId(index->secondTree, r->id(), stored.data(), stored.size());
      // A missing key is forgiven only when unwritten is non-zero and the record has no field
      // items at all.
      if (!keyed && unwritten > 0 && zemta::container::itemsOf(r->attributes, kFields).empty()) {
        ++keyless;
      } else {
        EXPECT_TRUE(keyed) << "record " << n;
        EXPECT_EQ(stored, key);
      }
      FileExRelease(record, nullptr);
    }
    EXPECT_LE(keyless, unwritten);
    // Each key counted plus each forgiven record must add up to the record count.
    EXPECT_EQ(entries + keyless, count) << "one key per written record";
  }
}

TEST_F(TableTest, RandomizedRunAgreesWithAModel) {
  ASSERT_EQ(FileExStartLog(disk_, 0), 0);
  FileExHandle table = makeItems();
  // Open for the whole run without waiting for each write to reach the
  // platter: the run checks the logic, the writer tests check the syncing.
  ASSERT_EQ(FileExDiskOpen(disk_, 3 | 0x100000), 0);
  std::mt19937 random(2035);
  std::vector<uint32_t> model;  // codes by record number - 1
  const uint16_t code[] = {1};
  for (int batch = 0; batch < 8; ++batch) {
    for (int step = 0; step < 20; ++step) {
      const int what = int(random() % 10);
      if (what < 5 || model.empty()) {
        // The insert number runs from 1 to size + 3, and a number past the end appends. Example:
        // with 2 records, at = 5 goes to model index min(5, 3) - 1 = 2, the end.
        const uint64_t at = random() % (model.size() + 3) + 1;
        const uint32_t value = random() % 50;
        insert(table, at, value, std::to_string(value));
        model.insert(model.begin() + long(std::min<uint64_t>(at, model.size() + 1) - 1), value);
      } else if (what < 7) {
        const uint64_t at = random() % model.size() + 1;
        ASSERT_EQ(FileExRecDelete(table, uint32_t(at), 0), 0);
        model.erase(model.begin() + long(at - 1));
      } else if (what < 9) {
        const uint64_t at = random() % model.size() + 1;
        const uint32_t value = random() % 50;
        FileExHandle record = FileExRecOpen(table, uint32_t(at), 0, 0, nullptr);
        ASSERT_NE(record, nullptr);
        setCode(record, value);
        ASSERT_EQ(FileExFldWrite(record, table, 0), 0);
        FileExRelease(record, nullptr);
        model[at - 1] = value;
      } else {
        // When from is greater than to the search descends, so order is checked downward starting
        // from from.
        const uint32_t from = random() % 50, to = random() % 50;
        const auto f = u32(from), t = u32(to);
        FileExHandle set = FileExRecSear(table, 1, code, f.data(), t.data(), nullptr);
        ASSERT_NE(set, nullptr);
        std::multiset<uint32_t> want, got;
        for (uint32_t v : model)
          if (v >= std::min(from, to) && v <= std::max(from, to)) want.insert(v);
        uint32_t last = from;
        for (uint64_t n : numbers(table, set)) {
          const uint32_t v = model[n - 1];
          EXPECT_TRUE(from <= to ? v >= last : v <= last) << "index order";
          last = v;
          got.insert(v);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(FileExIdxRemove(set), 0);
      }
    }
    ASSERT_EQ(countOf(table), model.size());
    for (uint64_t n = 1; n <= model.size(); ++n) {
      FileExHandle record = FileExRecOpen(table, uint32_t(n), 0, 0, nullptr);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(codeOf(record), model[n - 1]) << n;
      FileExRelease(record, nullptr);
    }
    // Trees and keys are checked after each batch of 20 steps. A fatal failure stops further
    // batches.
    checkTable(table);
    if (HasFatalFailure()) break;
  }
  EXPECT_EQ(FileExDiskClose(disk_), 0);
  EXPECT_EQ(FileExStopLog(disk_), 0);
}

#ifdef VARNEX_DISK_WRITER
// A writer appending and changing records is killed inside a round, again
// and again: every finished round's record is there with its code, the
// index agrees with every record, and the trees are sound.
TEST(TableKill, AWriterKilledInsideARecordWriteLeavesTheTableWhole) {
  BtreeExNew();
  TempFolder folder;
  const std::string path = folder / "sales.ifs", progress = folder / "progress";
  std::mt19937 random(47);
  for (int kill = 0; kill < 5; ++kill) {
    // The progress file is emptied before each run, so only this run's count is read.
    testing_support::writeFileBytes(progress, "");
    int32_t writer = 0;
    ASSERT_TRUE(platform::startProcess(std::string(VARNEX_DISK_WRITER) + " \"" + path + "\" \"" + progress + "\" T",
                                       platform::ProcessPriority::Normal, "", writer));
    // The kill comes once the writer reports between 2 and 7 finished rounds.
    const int target = 2 + static_cast<int>(random() % 6);
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return std::atoi(testing_support::fileBytes(progress).c_str()) >= target; }));
    // Every other time once its journal is there: inside the write-back of
    // a change, where the waiting tree nodes go to the file.
    if (kill % 2 == 1) {
      const std::string journal = zemta::container::journalPathOf(path);
      // The spin is bounded, so the kill still happens if the journal never appears.
      for (int spins = 0; spins < 2000000 && !platform::fileExists(journal); ++spins) {
      }
    }
    ASSERT_TRUE(platform::killProcess(writer));
    FileExDiskHandle disk = nullptr;
    // Opening is retried until it succeeds, with messages off so that failed tries stay quiet.
    ASSERT_TRUE(testing_support::waitUntil([&] {
      const int32_t messages = ZemtaEnableLastErrorMessage(0);
      disk = FileExDiskCreate(path.c_str(), nullptr, nullptr, 0);
      ZemtaEnableLastErrorMessage(messages);
      return disk != nullptr;
    }));
    // The count is read after the kill, so it covers every round the writer finished.
    const int whole = std::atoi(testing_support::fileBytes(progress).c_str());
    FileExHandle table = disk_writer::openSales(disk);
    ASSERT_NE(table, nullptr);
    uint64_t count = 0;
    ASSERT_EQ(FileExGetRecCount(table, &count), 0);
    EXPECT_GE(count, uint64_t(whole));
    ASSERT_EQ(FileExDiskOpen(disk, 3), 0);
    // Each killed run may leave the record of its last round inserted and
    // not yet written.
    checkTable(table, uint64_t(kill) + 1);
    // Each finished round of this run is found by its code (the first
    // record of the disk carries changed codes).
    const uint16_t code[] = {1};
    // Round r wrote code r. Round 1 is skipped because the disk's first record has its code
    // changed.
    for (int round = 2; round <= whole; ++round) {
      int32_t kind = -1;
      uint64_t number = 0;
      const auto key = u32(uint32_t(round));
      FileExRecEqu(table, 1, code, key.data(), &kind, &number);
      EXPECT_GE(kind, 1) << "round " << round << " of run " << kill;
    }
    ASSERT_EQ(FileExDiskClose(disk), 0);
    ASSERT_EQ(FileExRelease(table, nullptr), 0);
    // The disk takes more work.
    ASSERT_TRUE(disk_writer::runTableRound(disk, 1));
    ASSERT_EQ(FileExDiskRelease(disk), 0);
    if (HasFailure()) break;
  }
  BtreeExDelete();
}
#endif

}  // namespace
