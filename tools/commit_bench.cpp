// commit_bench: commits sales of five lines into a demo shop's project and
// sets the time of one commit beside the time of one fdatasync (and one
// fsync) in the same folder, and beside SQLite committing the same changes
// durably (WAL, synchronous=FULL: the lines and closing record appended, the
// records a sale's posting changes rewritten, one transaction per sale),
// measured in the same run. A commit syncs its journal entry once; the daily
// file and the tables are synced at a checkpoint every
// CRegCom::kCheckpointInterval sales, beside the register. The slowest commit
// and the 99th percentile are set beside SQLite's, back to back and with the
// main window's idle tick between sales (where the checkpoint is taken); then,
// in interleaved rounds on one SQLite connection kept open, the slowest of
// 1,000 commits (back to back, and with the idle tick) beside SQLite's slowest,
// and the commit after a quiet pause of 1.1 s (the idle tick run in it)
// beside an SQLite sale after the same pause.
//
// A demo shop is linked to an outside database of its own (an SQLite file
// in the data folder, through ODBC): each commit then also posts the sale
// there in a transaction of that database, and notes it first for a
// posting lost to a crash. The commits are timed with the link first, then
// without it, and the figures beside SQLite are those without it: the same
// work on both sides. The link's share is printed apart.
//
//   commit_bench <data folder made by mkdemo> [sales, default 10000]
//
// The project's counters, totalizers and today's daily receipt file grow by
// every sale: use a copy of a demo project made for the purpose.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/folder_sync.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "tools/bench_rounds.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"
#include "zemta/memory.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define BENCH_HAS_SQLITE 1
#endif

using namespace varnex::reg;

namespace {

std::vector<uint8_t> lineOf(uint16_t type, uint16_t code, int32_t quantity, int32_t unitPrice, int32_t price,
                            uint16_t flags = 0) {
  std::vector<uint8_t> l(line::kSize, 0);
  putU16(l.data(), line::kKeyCode, makeKeyCode(type, code));
  putU16(l.data(), line::kFlags, flags);
  putI32(l.data(), line::kUnit, quantity);
  putI32(l.data(), line::kUnitPrice, unitPrice);
  putI32(l.data(), line::kPrice, price);
  return l;
}

double microsecondsSince(uint64_t start) {
  return static_cast<double>(platform::monotonicNanoseconds() - start) / 1000.0;
}

double medianMicroseconds(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

// The sample below which the fraction of samples lies (1.0: the slowest).
double quantile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t at = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

// The daily file's record count and the receipt number of its last closing
// record (-1: no file).
std::pair<int32_t, int32_t> dailyTail(CRegCom& engine) {
  FileDBHandle daily = engine.PrfOpen(3, nullptr);
  if (!daily) return {-1, -1};
  const int32_t count = FileDBRecGetSize(daily);
  int32_t receipt = -1;
  std::vector<uint8_t> l(line::kSize);
  for (int32_t n = count - 1; n >= 0 && receipt < 0; --n)
    if (FileDBRecRead(daily, n, l.data()) == 0 && keyType(getU16(l.data(), line::kKeyCode)) == kKeyClosing)
      receipt = getU16(l.data(), line::kPrice);
  FileDBDelete(daily);
  return {count < 0 ? 0 : count, receipt};
}

#ifdef BENCH_HAS_SQLITE
// SQLite doing what one commit does: six 96-byte records appended to the
// day's file and the 18 records a five-line sale's posting changes (items,
// record 0 of each item table, group, key, settings, clerk, totalizers)
// rewritten, in one durable transaction per sale. Microseconds per sale, or
// -1.
double sqliteCommit(const std::string& path, int sales, std::vector<double>& perSale) {
  platform::deleteFile(path);
  platform::deleteFile(path + "-wal");
  platform::deleteFile(path + "-shm");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
  bool ok = sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE daily(data BLOB);"
                         "CREATE TABLE records(tbl INTEGER, n INTEGER, data BLOB, PRIMARY KEY(tbl, n));",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  constexpr int kChanged = 18;
  std::vector<uint8_t> record(80, 0);
  ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* fill = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?, ?, ?)", -1, &fill, nullptr) == SQLITE_OK;
  for (int t = 0; ok && t < 10; ++t)
    for (int n = 0; ok && n < 40; ++n) {
      sqlite3_bind_int(fill, 1, t);
      sqlite3_bind_int(fill, 2, n);
      sqlite3_bind_blob(fill, 3, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
      ok = sqlite3_step(fill) == SQLITE_DONE;
      sqlite3_reset(fill);
    }
  sqlite3_finalize(fill);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* append = nullptr;
  sqlite3_stmt* update = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO daily VALUES(?)", -1, &append, nullptr) == SQLITE_OK;
  ok = ok && sqlite3_prepare_v2(db, "UPDATE records SET data = ? WHERE tbl = ? AND n = ?", -1, &update, nullptr) ==
                 SQLITE_OK;
  std::vector<uint8_t> line(line::kSize, 0x20);
  const uint64_t start = platform::monotonicNanoseconds();
  for (int i = 0; ok && i < sales; ++i) {
    const uint64_t saleStart = platform::monotonicNanoseconds();
    ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (int l = 0; ok && l < 6; ++l) {
      sqlite3_bind_blob(append, 1, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
      ok = sqlite3_step(append) == SQLITE_DONE;
      sqlite3_reset(append);
    }
    for (int c = 0; ok && c < kChanged; ++c) {
      record[0] = static_cast<uint8_t>(i);
      sqlite3_bind_blob(update, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(update, 2, c % 10);
      sqlite3_bind_int(update, 3, (c * 7 + i) % 40);
      ok = sqlite3_step(update) == SQLITE_DONE;
      sqlite3_reset(update);
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    perSale.push_back(microsecondsSince(saleStart));
  }
  // The work done: every sale's lines in the day's table.
  sqlite3_stmt* count = nullptr;
  if (ok && sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM daily", -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW)
    ok = sqlite3_column_int64(count, 0) == static_cast<int64_t>(sales) * 6;
  else
    ok = false;
  sqlite3_finalize(count);
  const double perSaleMean = microsecondsSince(start) / static_cast<double>(sales);
  sqlite3_finalize(append);
  sqlite3_finalize(update);
  sqlite3_close(db);
  platform::deleteFile(path);
  platform::deleteFile(path + "-wal");
  platform::deleteFile(path + "-shm");
  return ok ? perSaleMean : -1;
}

// The linked sale's peer: one program writing the same two rows of the
// outside table "sales" (the two item lines of the sale, every column the
// shop's link fills) into one SQLite database in WAL mode with
// synchronous=FULL, one transaction per sale, its statement prepared once.
class SalesRowsPeer {
 public:
  explicit SalesRowsPeer(const std::string& path) : path_(path) {
    ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                       "CREATE TABLE sales (saletime TIMESTAMP, store INTEGER, clerk SMALLINT, dept SMALLINT,"
                       " customer VARCHAR(32), itemname VARCHAR(32), itemcode VARCHAR(14), subcode VARCHAR(14),"
                       " innertax SMALLINT, nontax SMALLINT, exempt SMALLINT, nospecial SMALLINT, qty INTEGER,"
                       " unitprice INTEGER, amount INTEGER, unitcost DOUBLE PRECISION)",
                       nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, "INSERT INTO sales VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1,
                             &insert_, nullptr) == SQLITE_OK;
  }
  ~SalesRowsPeer() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
    platform::deleteFile(path_);
    platform::deleteFile(path_ + "-wal");
    platform::deleteFile(path_ + "-shm");
  }
  // One sale: its two rows in one durable transaction.
  bool sale() {
    if (!ok_ || sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return ok_ = false;
    const struct { int dept, qty, price, amount; } rows[] = {{1, 2, 128, 256}, {5, 1, 500, 500}};
    for (const auto& r : rows) {
      sqlite3_bind_text(insert_, 1, "2026-12-13 10:00:00", -1, SQLITE_STATIC);
      sqlite3_bind_int(insert_, 2, 1);
      sqlite3_bind_int(insert_, 3, 1);
      sqlite3_bind_int(insert_, 4, r.dept);
      sqlite3_bind_text(insert_, 5, "", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 6, "item", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 7, "", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 8, "", -1, SQLITE_STATIC);
      for (int c = 9; c <= 12; ++c) sqlite3_bind_int(insert_, c, 0);
      sqlite3_bind_int(insert_, 13, r.qty);
      sqlite3_bind_int(insert_, 14, r.price);
      sqlite3_bind_int(insert_, 15, r.amount);
      sqlite3_bind_double(insert_, 16, 0.0);
      if (sqlite3_step(insert_) != SQLITE_DONE) ok_ = false;
      sqlite3_reset(insert_);
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) ok_ = false;
    return ok_;
  }
  int64_t rows() {
    sqlite3_stmt* count = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM sales", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      n = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return n;
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool ok_ = false;
};

// Rows of the outside table "sales" in the shop's own database file.
int64_t outsideSalesRows(const std::string& path) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sales", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      n = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return n;
}

// SQLite doing one commit's work (as sqliteCommit), on one connection kept
// open from sale to sale, for the slowest commit and the commit after a
// pause: six records appended, the 18 records a five-line sale's posting
// changes rewritten, one durable transaction per sale.
class SqliteSalePeer {
 public:
  explicit SqliteSalePeer(const std::string& path) : path_(path) {
    removeFiles();
    ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
          sqlite3_exec(db_,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                       "CREATE TABLE daily(data BLOB);"
                       "CREATE TABLE records(tbl INTEGER, n INTEGER, data BLOB, PRIMARY KEY(tbl, n));",
                       nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* fill = nullptr;
    ok_ = ok_ && sqlite3_prepare_v2(db_, "INSERT INTO records VALUES(?, ?, ?)", -1, &fill, nullptr) == SQLITE_OK;
    for (int t = 0; ok_ && t < 10; ++t)
      for (int n = 0; ok_ && n < 40; ++n) {
        sqlite3_bind_int(fill, 1, t);
        sqlite3_bind_int(fill, 2, n);
        sqlite3_bind_blob(fill, 3, record_.data(), static_cast<int>(record_.size()), SQLITE_STATIC);
        ok_ = sqlite3_step(fill) == SQLITE_DONE;
        sqlite3_reset(fill);
      }
    sqlite3_finalize(fill);
    ok_ = ok_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, "INSERT INTO daily VALUES(?)", -1, &append_, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, "UPDATE records SET data = ? WHERE tbl = ? AND n = ?", -1, &update_, nullptr) ==
              SQLITE_OK;
  }
  ~SqliteSalePeer() {
    sqlite3_finalize(append_);
    sqlite3_finalize(update_);
    sqlite3_close(db_);
    removeFiles();
  }
  // One sale: false when it failed.
  bool sale() {
    ok_ = ok_ && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const std::vector<uint8_t> line(line::kSize, 0x20);
    for (int l = 0; ok_ && l < 6; ++l) {
      sqlite3_bind_blob(append_, 1, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
      ok_ = sqlite3_step(append_) == SQLITE_DONE;
      sqlite3_reset(append_);
    }
    for (int c = 0; ok_ && c < 18; ++c) {
      record_[0] = static_cast<uint8_t>(sales_);
      sqlite3_bind_blob(update_, 1, record_.data(), static_cast<int>(record_.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(update_, 2, c % 10);
      sqlite3_bind_int(update_, 3, (c * 7 + sales_) % 40);
      ok_ = sqlite3_step(update_) == SQLITE_DONE;
      sqlite3_reset(update_);
    }
    ok_ = ok_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok_) ++sales_;
    return ok_;
  }
  // The work done: every sale's six lines in the day's table.
  bool allThere() {
    sqlite3_stmt* count = nullptr;
    bool there = sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM daily", -1, &count, nullptr) == SQLITE_OK &&
                 sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) == int64_t{6} * sales_;
    sqlite3_finalize(count);
    return ok_ && there;
  }

 private:
  void removeFiles() {
    platform::deleteFile(path_);
    platform::deleteFile(path_ + "-wal");
    platform::deleteFile(path_ + "-shm");
  }
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* append_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  std::vector<uint8_t> record_ = std::vector<uint8_t>(80, 0);
  int sales_ = 0;
  bool ok_ = false;
};

void printRounds(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
  using varnex::bench::ratiosOf;
  using varnex::bench::shown;
  using varnex::bench::spreadOf;
  if (ours.empty() || peer.empty()) return;
  std::printf("%s:\n", what);
  std::printf("  first round: %.0f us, SQLite %.0f us: %.2f\n", ours[0], peer[0], peer[0] > 0 ? ours[0] / peer[0] : 0.0);
  if (ours.size() < 2) return;
  const std::vector<double> warmOurs(ours.begin() + 1, ours.end()), warmPeer(peer.begin() + 1, peer.end());
  std::printf("  warm, %zu rounds: ours %s us, SQLite %s us, ratio %s\n", warmOurs.size(),
              shown(spreadOf(warmOurs), "%.0f").c_str(), shown(spreadOf(warmPeer), "%.0f").c_str(),
              shown(spreadOf(ratiosOf(warmOurs, warmPeer)), "%.2f").c_str());
}

// The slowest of kTail commits in a row (back to back, and with the idle
// tick's checkpoint between sales, untimed) beside the slowest of as many
// SQLite sales, and the commit after a quiet pause of 1.1 s (the idle tick
// run in it, as the main window does) beside an SQLite sale after the same
// pause: interleaved rounds, which side goes first alternating. Commits
// counted into committed; false when one failed.
bool tailAndPauseRounds(CRegCom& engine, MemoryBlockHandle block, const std::string& folder, int& committed) {
  constexpr int kTail = 1000, kTailRounds = 5, kPauses = 4, kPauseRounds = 5;
  constexpr uint32_t kPauseMs = 1100;
  SqliteSalePeer peer(platform::mapPath(platform::joinPath(folder, "commit_bench_tail.sqlite")));
  auto commit = [&]() {
    if (engine.PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0) != 0) {
      std::fprintf(stderr, "commit_bench: commit %d failed\n", committed + 1);
      return false;
    }
    ++committed;
    return true;
  };
  std::vector<double> backToBack, withTick, peerSlowest;
  for (int round = 0; round < kTailRounds; ++round) {
    double oursSlowest = 0, tickSlowest = 0, theirs = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        for (int i = 0; i < kTail; ++i) {
          const uint64_t start = platform::monotonicNanoseconds();
          if (!commit()) return false;
          oursSlowest = std::max(oursSlowest, microsecondsSince(start));
        }
        for (int i = 0; i < kTail; ++i) {
          const uint64_t start = platform::monotonicNanoseconds();
          if (!commit()) return false;
          tickSlowest = std::max(tickSlowest, microsecondsSince(start));
          if (engine.CheckpointWhenIdle() != 0) {
            std::fprintf(stderr, "commit_bench: the checkpoint between sales failed\n");
            return false;
          }
        }
      } else {
        for (int i = 0; i < kTail; ++i) {
          const uint64_t start = platform::monotonicNanoseconds();
          if (!peer.sale()) {
            std::fprintf(stderr, "commit_bench: the SQLite sale failed\n");
            return false;
          }
          theirs = std::max(theirs, microsecondsSince(start));
        }
      }
    }
    backToBack.push_back(oursSlowest);
    withTick.push_back(tickSlowest);
    peerSlowest.push_back(theirs);
  }
  std::vector<double> afterPause, peerAfterPause;
  for (int round = 0; round < kPauseRounds; ++round) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < 2 * kPauses; ++i) {
      const bool oursNow = (i % 2 == 0) == (round % 2 == 0);
      platform::sleepMilliseconds(kPauseMs);
      if (oursNow) engine.ReleaseIdleHolds();
      const uint64_t start = platform::monotonicNanoseconds();
      if (oursNow ? !commit() : !peer.sale()) return false;
      (oursNow ? ours : theirs).push_back(microsecondsSince(start));
    }
    afterPause.push_back(medianMicroseconds(ours));
    peerAfterPause.push_back(medianMicroseconds(theirs));
  }
  if (!peer.allThere()) {
    std::fprintf(stderr, "commit_bench: the SQLite peer's day lacks sales\n");
    return false;
  }
  char title[160];
  std::snprintf(title, sizeof title, "slowest of %d commits back to back (SQLite WAL, synchronous=FULL: its slowest)",
                kTail);
  printRounds(title, backToBack, peerSlowest);
  std::snprintf(title, sizeof title, "slowest of %d commits with the idle tick's checkpoint between sales", kTail);
  printRounds(title, withTick, peerSlowest);
  std::snprintf(title, sizeof title, "commit after a pause of %u ms (median of %d a round; SQLite the same pause)",
                kPauseMs, kPauses);
  printRounds(title, afterPause, peerAfterPause);
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: commit_bench <data folder made by mkdemo> [sales]\n");
    return 2;
  }
  const int sales = argc == 3 ? std::atoi(argv[2]) : 10000;
  if (sales <= 0) return 2;
  ZemtaEnableLastErrorMessage(0);
  CRegCom engine;
  engine.SetDataFolder(argv[1]);
  if (!engine.Open()) {
    std::fprintf(stderr, "commit_bench: no register project in %s (make one with mkdemo)\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine.Table(kClerkTable), 0, manager.data()) != 0) return 1;
  engine.SetManager(manager.data());

  // Two items in departments of 8 % and 10 %, the subtotal, 1000 tendered
  // and the change.
  const uint16_t rate1 = 1 << line::kRateShift;
  std::vector<std::vector<uint8_t>> sale = {
      lineOf(kKeyDepartment, 1, 2, 128, 256, rate1 | line::kPointTarget),
      lineOf(kKeyDepartment, 5, 1, 500, 500),
      lineOf(kKeySystemLine, kLineSubtotal, 0, 0, 826, line::kDouble),
      lineOf(kKeyTrans1, kTenderCash, 1, 0, 1000),
      lineOf(kKeySystemLine, kLineChange, 0, 0, 174),
  };
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  for (const auto& l : sale) WriteDataMemory(block, l.data(), line::kSize);

  const auto [recordsBefore, receiptBefore] = dailyTail(engine);
  int committed = 0;
  auto commitSales = [&](std::vector<double>& times) {
    const uint64_t start = platform::monotonicNanoseconds();
    for (int i = 0; i < sales; ++i) {
      const uint64_t commitStart = platform::monotonicNanoseconds();
      if (engine.PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0) != 0) {
        std::fprintf(stderr, "commit_bench: commit %d failed\n", committed + 1);
        return -1.0;
      }
      ++committed;
      times.push_back(microsecondsSince(commitStart));
    }
    return microsecondsSince(start) / static_cast<double>(sales);
  };
  // With the shop's outside database, when it has one.
  const bool linked = engine.OdbcIsOpen();
#ifdef BENCH_HAS_SQLITE
  // The linked commit beside its own peer, in interleaved rounds (which
  // side goes first alternates): the first round, cold, printed apart.
  if (linked) {
    const std::string ownDatabase = platform::mapPath(engine.DataFolder()) + "Varnex.sqlite3";
    const int64_t rowsBefore = outsideSalesRows(ownDatabase);
    SalesRowsPeer peer(platform::mapPath(engine.DataFolder()) + "commit_bench_peer.sqlite3");
    constexpr int kRounds = 11, kPerRound = 40;
    std::vector<double> ours, theirs, ratios;
    int linkedCommits = 0;
    for (int round = 0; round < kRounds; ++round) {
      double oursMean = 0, theirsMean = 0;
      for (int side = 0; side < 2; ++side) {
        const bool oursNow = (side == 0) == (round % 2 == 0);
        const uint64_t start = platform::monotonicNanoseconds();
        for (int i = 0; i < kPerRound; ++i) {
          if (oursNow) {
            if (engine.PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0) != 0) {
              std::fprintf(stderr, "commit_bench: linked commit %d failed\n", committed + 1);
              return 1;
            }
            ++committed;
            ++linkedCommits;
          } else if (!peer.sale()) {
            std::fprintf(stderr, "commit_bench: the peer's sale failed\n");
            return 1;
          }
        }
        (oursNow ? oursMean : theirsMean) = microsecondsSince(start) / kPerRound;
      }
      ours.push_back(oursMean);
      theirs.push_back(theirsMean);
      ratios.push_back(oursMean / theirsMean);
    }
    // The work done: two rows of each sale on either side.
    const int64_t rowsAfter = outsideSalesRows(ownDatabase);
    if (rowsBefore < 0 || rowsAfter - rowsBefore != 2 * linkedCommits || peer.rows() != 2 * linkedCommits) {
      std::fprintf(stderr, "commit_bench: the outside database got %lld rows, the peer %lld, not %d each\n",
                   static_cast<long long>(rowsAfter - rowsBefore), static_cast<long long>(peer.rows()),
                   2 * linkedCommits);
      return 1;
    }
    auto range = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return std::make_pair(v.front(), v.back());
    };
    const std::vector<double> warmOurs(ours.begin() + 1, ours.end()), warmTheirs(theirs.begin() + 1, theirs.end()),
        warmRatios(ratios.begin() + 1, ratios.end());
    std::printf("linked commit beside one SQLite database (WAL, synchronous=FULL, the same two sales rows):\n");
    std::printf("  first round (%d sales each): %.1f us, peer %.1f us: %.2f\n", kPerRound, ours[0], theirs[0],
                ratios[0]);
    std::printf("  warm, %d rounds of %d: linked %.1f us [%.1f, %.1f], peer %.1f us [%.1f, %.1f]\n", kRounds - 1,
                kPerRound, medianMicroseconds(warmOurs), range(warmOurs).first, range(warmOurs).second,
                medianMicroseconds(warmTheirs), range(warmTheirs).first, range(warmTheirs).second);
    std::printf("  linked / peer: median %.2f, range [%.2f, %.2f]\n", medianMicroseconds(warmRatios),
                range(warmRatios).first, range(warmRatios).second);
  }
#endif
  std::vector<double> linkedTimes;
  const double perLinkedCommit = linked ? commitSales(linkedTimes) : 0.0;
  if (perLinkedCommit < 0) {
    DeleteMemory(block);
    return 1;
  }
  engine.OdbcDropLink();
  if (engine.OdbcIsOpen()) {
    std::fprintf(stderr, "commit_bench: the outside database stayed linked\n");
    DeleteMemory(block);
    return 1;
  }
  std::vector<double> commitTimes;
  const double perCommit = commitSales(commitTimes);
  if (perCommit < 0) {
    DeleteMemory(block);
    return 1;
  }
  // The same again with the main window's idle tick between sales, as a
  // clerk leaves it (untimed): the checkpoint is taken there, off the key.
  std::vector<double> idleCommitTimes;
  for (int i = 0; i < sales; ++i) {
    const uint64_t commitStart = platform::monotonicNanoseconds();
    if (engine.PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0) != 0) {
      std::fprintf(stderr, "commit_bench: commit %d failed\n", committed + 1);
      DeleteMemory(block);
      return 1;
    }
    idleCommitTimes.push_back(microsecondsSince(commitStart));
    ++committed;
    if (engine.CheckpointWhenIdle() != 0) {
      std::fprintf(stderr, "commit_bench: the checkpoint between sales failed\n");
      DeleteMemory(block);
      return 1;
    }
  }
#ifdef BENCH_HAS_SQLITE
  {
    char dataFolder[300] = {};
    if (FileProjGetPathName(engine.Project(), dataFolder, 3, nullptr) != 0 ||
        !tailAndPauseRounds(engine, block, dataFolder, committed)) {
      DeleteMemory(block);
      return 1;
    }
  }
#endif
  DeleteMemory(block);
  // The work done: every sale's five lines and closing record in the daily
  // file, numbered on from the last receipt before.
  const auto [recordsAfter, receiptAfter] = dailyTail(engine);
  const int32_t expectedReceipt = static_cast<int32_t>((std::max(receiptBefore, 0) + committed) % 10000);
  if (recordsAfter - std::max(recordsBefore, 0) != committed * 6 || receiptAfter != expectedReceipt) {
    std::fprintf(stderr, "commit_bench: the daily file went from %d to %d records (receipt %d), not %d more (receipt %d)\n",
                 recordsBefore, recordsAfter, receiptAfter, committed * 6, expectedReceipt);
    return 1;
  }

  // One fsync in the folder of the daily receipt file: a 96-byte append made
  // durable (what each of a commit's record writes costs), and the folder's
  // own entries.
  char folder[300] = {};
  if (FileProjGetPathName(engine.Project(), folder, 3, nullptr) != 0) return 1;
  const std::string probePath = platform::joinPath(folder, "commit_bench.probe");
  std::vector<double> fileSyncs, dataSyncs, folderSyncs;
  {
    platform::File probe = platform::File::open(probePath, platform::kFileWrite, platform::kShareNone,
                                                platform::kCreateAlways);
    if (!probe.isOpen()) return 1;
    const std::vector<uint8_t> record(line::kSize, 0x20);
    for (int i = 0; i < 101; ++i) {
      uint32_t done = 0;
      if (!probe.write(record.data(), line::kSize, &done)) return 1;
      const uint64_t t0 = platform::monotonicNanoseconds();
      if (!probe.flush()) return 1;
      fileSyncs.push_back(microsecondsSince(t0));
      if (!probe.write(record.data(), line::kSize, &done)) return 1;
      const uint64_t t2 = platform::monotonicNanoseconds();
      if (!probe.syncData()) return 1;
      dataSyncs.push_back(microsecondsSince(t2));
      const uint64_t t1 = platform::monotonicNanoseconds();
      if (!platform::syncFolder(folder)) return 1;
      folderSyncs.push_back(microsecondsSince(t1));
    }
  }
  platform::deleteFile(probePath);
  const double fsyncFile = medianMicroseconds(fileSyncs);
  const double fdatasyncFile = medianMicroseconds(dataSyncs);
  const double fsyncFolder = medianMicroseconds(folderSyncs);
  std::printf("sales committed:              %d (five lines each): %d a run%s\n", committed, sales,
              linked ? ", linked, then without the link back to back and with the idle tick" : "");
  std::printf("checkpoint interval:          %d sales\n", CRegCom::kCheckpointInterval);
  if (linked) {
    std::printf("time per commit, outside database linked: %.1f us (p99 %.1f us, slowest %.1f us)\n",
                perLinkedCommit, quantile(linkedTimes, 0.99), quantile(linkedTimes, 1.0));
    std::printf("linked / without the link:    %.2f\n", perCommit > 0 ? perLinkedCommit / perCommit : 0.0);
  }
  std::printf("without the link (the figures below):\n");
  std::printf("time per commit:              %.1f us\n", perCommit);
  std::printf("one fdatasync (96-byte append): %.1f us (median of %zu)\n", fdatasyncFile, dataSyncs.size());
  std::printf("one fsync (96-byte append):   %.1f us (median of %zu)\n", fsyncFile, fileSyncs.size());
  std::printf("one fsync of the folder:      %.1f us (median of %zu)\n", fsyncFolder, folderSyncs.size());
  std::printf("commit / fdatasync:           %.2f\n", fdatasyncFile > 0 ? perCommit / fdatasyncFile : 0.0);
#ifdef BENCH_HAS_SQLITE
  std::vector<double> sqliteTimes;
  const double sqlite = sqliteCommit(platform::mapPath(platform::joinPath(folder, "commit_bench.sqlite")),
                                     sales < 2000 ? sales : 2000, sqliteTimes);
  if (sqlite > 0) {
    std::printf("SQLite, same changes (WAL, synchronous=FULL): %.1f us per sale\n", sqlite);
    std::printf("commit / SQLite:              %.2f\n", perCommit / sqlite);
    // The slowest of the same number of commits on each side (the
    // checkpoint's pause against SQLite's own checkpoints).
    const size_t n = std::min(commitTimes.size(), sqliteTimes.size());
    const std::vector<double> ours(commitTimes.begin(), commitTimes.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> theirs(sqliteTimes.begin(), sqliteTimes.begin() + static_cast<std::ptrdiff_t>(n));
    std::printf("slowest of %zu commits:       %.1f us, SQLite %.1f us: %.2f\n", n, quantile(ours, 1.0),
                quantile(theirs, 1.0), quantile(ours, 1.0) / quantile(theirs, 1.0));
    std::printf("p99 of %zu commits:           %.1f us, SQLite %.1f us: %.2f\n", n, quantile(ours, 0.99),
                quantile(theirs, 0.99), quantile(ours, 0.99) / quantile(theirs, 0.99));
    const std::vector<double> idle(idleCommitTimes.begin(), idleCommitTimes.begin() + static_cast<std::ptrdiff_t>(n));
    std::printf("with the idle tick between sales (checkpoint off the key):\n");
    std::printf("  slowest of %zu commits:     %.1f us, SQLite %.1f us: %.2f\n", n, quantile(idle, 1.0),
                quantile(theirs, 1.0), quantile(idle, 1.0) / quantile(theirs, 1.0));
    std::printf("  p99 of %zu commits:         %.1f us, SQLite %.1f us: %.2f\n", n, quantile(idle, 0.99),
                quantile(theirs, 0.99), quantile(idle, 0.99) / quantile(theirs, 0.99));
  } else {
    std::printf("SQLite failed: no figures beside it\n");
    return 1;
  }
#endif
  return 0;
}
