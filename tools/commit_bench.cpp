// commit_bench: commits sales of five lines into a demo shop's project and
// sets the time of one commit beside peers doing the same work, measured in
// the same run; then, in interleaved rounds on one SQLite connection kept
// open, the slowest of 1,000 commits (back to back, and with the main
// window's idle tick between sales, where the checkpoint is started beside
// the register) beside SQLite's slowest, and the commit after a quiet pause
// of 1.1 s (the idle tick run in it) beside an SQLite sale after the same
// pause, and the slowest of those commits beside SQLite's slowest after the
// same pause (a shop's pace: the idle tick runs in each pause as the
// program runs it, every 200 ms).
//
// A demo shop is linked to an outside database of its own (an SQLite file
// in the data folder, through ODBC): each commit then also posts the sale
// there in a transaction of that database. The shop is measured as shipped,
// linked, beside one program writing the same sale (the records the commit
// appends and rewrites) and the same two rows of the outside table "sales"
// in one transaction to one SQLite database (WAL, synchronous=FULL); and
// without the link beside SQLite committing the same changes durably (WAL,
// synchronous=FULL: the lines and closing record appended, the records a
// sale's posting changes rewritten, one transaction per sale) and beside
// PostgreSQL doing the same over loopback (the tests' server, when it can
// be started). The sides run in interleaved rounds, taking turns at going
// first, each round as long as the checkpoint interval so that each holds
// one checkpoint; every figure is the median of the warm rounds with their
// range, each ratio the median of the rounds' own ratios, and the first
// (cold) round is printed apart.
//
// A commit syncs its journal entry once; the daily file and the tables are
// synced at a checkpoint every SaleJournals::kCheckpointInterval sales. The
// slowest commit and the 99th percentile are set beside SQLite's, back to
// back and with the main window's idle tick between sales (where the
// checkpoint is taken). Last, the synced writes and system calls of a sale
// are counted with strace -c -f (when it is installed), linked, unlinked and
// for the SQLite peers: the same run with no sale and with
// 2 x kCheckpointInterval sales, the difference divided by the sales; and
// those of the first commit after the idle release (strace -f, a pause of
// 1.1 s with the idle tick before it), linked and unlinked.
//
//   commit_bench <data folder made by mkdemo> [sales, default 10000]
//
// The project's counters, totalizers and today's daily receipt file grow by
// every sale: use a copy of a demo project made for the purpose.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/folder_sync.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "tools/bench_rounds.h"
#include "tools/shop_pace.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"
#include "zemta/memory.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define BENCH_HAS_SQLITE 1
#endif
#ifdef BENCH_HAS_POSTGRES
#include <libpq-fe.h>

#include "peers/postgres_server.h"
#include "tools/bench_shop.h"
#endif

using namespace varnex::reg;
using varnex::bench::lineOf;

namespace {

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
  FileDBHandle daily = engine.DayFiles().PrfOpen(3, nullptr);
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

// The sale every commit takes: two items in departments of 8 % and 10 %,
// the subtotal, 1000 tendered and the change.
std::vector<std::vector<uint8_t>> saleLines() {
  const uint16_t rate1 = 1 << line::kRateShift;
  return {
      lineOf(kKeyDepartment, 1, 2, 128, 256, rate1 | line::kPointTarget),
      lineOf(kKeyDepartment, 5, 1, 500, 500),
      lineOf(kKeySystemLine, kLineSubtotal, 0, 0, 826, line::kDouble),
      lineOf(kKeyTrans1, kTenderCash, 1, 0, 1000),
      lineOf(kKeySystemLine, kLineChange, 0, 0, 174),
  };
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

// A sale as one SQLite database (WAL, synchronous=FULL) takes it, one
// transaction per sale, each statement prepared once: with records, the six
// 96-byte records appended to the day's table and the 18 records a
// five-line sale's posting changes rewritten (as sqliteCommit); with sales
// rows, the two rows of the outside table "sales" (the sale's two item
// lines, every column the shop's link fills).
class OneDatabaseSale {
 public:
  OneDatabaseSale(const std::string& path, bool records, bool salesRows)
      : path_(path), records_(records), salesRows_(salesRows) {
    removeFiles();
    ok_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
          exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE daily(data BLOB);"
               "CREATE TABLE records(tbl INTEGER, n INTEGER, data BLOB, PRIMARY KEY(tbl, n));"
               "CREATE TABLE sales (saletime TIMESTAMP, store INTEGER, clerk SMALLINT, dept SMALLINT,"
               " customer VARCHAR(32), itemname VARCHAR(32), itemcode VARCHAR(14), subcode VARCHAR(14),"
               " innertax SMALLINT, nontax SMALLINT, exempt SMALLINT, nospecial SMALLINT, qty INTEGER,"
               " unitprice INTEGER, amount INTEGER, unitcost DOUBLE PRECISION)") &&
          prepare("INSERT INTO records VALUES(?, ?, ?)", &fill_) && prepare("INSERT INTO daily VALUES(?)", &append_) &&
          prepare("UPDATE records SET data = ? WHERE tbl = ? AND n = ?", &update_) &&
          prepare("INSERT INTO sales VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", &insert_);
    std::vector<uint8_t> record(80, 0);
    ok_ = ok_ && exec("BEGIN");
    for (int t = 0; ok_ && t < 10; ++t)
      for (int n = 0; ok_ && n < 40; ++n) {
        sqlite3_bind_int(fill_, 1, t);
        sqlite3_bind_int(fill_, 2, n);
        sqlite3_bind_blob(fill_, 3, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
        ok_ = step(fill_);
      }
    ok_ = ok_ && exec("COMMIT");
  }
  ~OneDatabaseSale() {
    for (sqlite3_stmt* s : {fill_, append_, update_, insert_}) sqlite3_finalize(s);
    sqlite3_close(db_);
    removeFiles();
  }
  bool sale() {
    if (!ok_ || !exec("BEGIN")) return ok_ = false;
    ++sales_;
    const std::vector<uint8_t> line(line::kSize, 0x20);
    for (int l = 0; records_ && ok_ && l < 6; ++l) {
      sqlite3_bind_blob(append_, 1, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
      ok_ = step(append_);
    }
    std::vector<uint8_t> record(80, 0);
    record[0] = static_cast<uint8_t>(sales_);
    for (int c = 0; records_ && ok_ && c < 18; ++c) {
      sqlite3_bind_blob(update_, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(update_, 2, c % 10);
      sqlite3_bind_int(update_, 3, (c * 7 + sales_) % 40);
      ok_ = step(update_);
    }
    const struct { int dept, qty, price, amount; } rows[] = {{1, 2, 128, 256}, {5, 1, 500, 500}};
    for (const auto& r : rows) {
      if (!salesRows_ || !ok_) break;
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
      ok_ = step(insert_);
    }
    ok_ = ok_ && exec("COMMIT");
    return ok_;
  }
  // The work done: each sale's records and rows in the tables.
  bool checked() {
    return ok_ && count("daily") == (records_ ? 6 * sales_ : 0) && count("sales") == (salesRows_ ? 2 * sales_ : 0);
  }

 private:
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool prepare(const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) == SQLITE_OK;
  }
  static bool step(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
  }
  int64_t count(const char* table) {
    sqlite3_stmt* statement = nullptr;
    int64_t n = -1;
    if (prepare((std::string("SELECT COUNT(*) FROM ") + table).c_str(), &statement) &&
        sqlite3_step(statement) == SQLITE_ROW)
      n = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return n;
  }
  void removeFiles() {
    for (const char* end : {"", "-wal", "-shm"}) platform::deleteFile(path_ + end);
  }
  std::string path_;
  bool records_, salesRows_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt *fill_ = nullptr, *append_ = nullptr, *update_ = nullptr, *insert_ = nullptr;
  int sales_ = 0;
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
  constexpr int kTail = 1000, kTailRounds = 5, kPauses = 8, kPauseRounds = 5;
  constexpr uint32_t kPauseMs = 1100;
  SqliteSalePeer peer(platform::mapPath(platform::joinPath(folder, "commit_bench_tail.sqlite")));
  auto commit = [&]() {
    if (engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).kind != CommitOutcome::Kind::kCommitted) {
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
          if (engine.Journals().CheckpointWhenIdle() != 0) {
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
  std::vector<double> afterPause, peerAfterPause, slowestAfterPause, peerSlowestAfterPause;
  for (int round = 0; round < kPauseRounds; ++round) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < 2 * kPauses; ++i) {
      const bool oursNow = (i % 2 == 0) == (round % 2 == 0);
      if (oursNow) varnex::bench::pauseWithIdleTick(engine, kPauseMs);
      else platform::sleepMilliseconds(kPauseMs);
      const uint64_t start = platform::monotonicNanoseconds();
      if (oursNow ? !commit() : !peer.sale()) return false;
      (oursNow ? ours : theirs).push_back(microsecondsSince(start));
    }
    afterPause.push_back(medianMicroseconds(ours));
    peerAfterPause.push_back(medianMicroseconds(theirs));
    slowestAfterPause.push_back(quantile(ours, 1.0));
    peerSlowestAfterPause.push_back(quantile(theirs, 1.0));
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
  std::snprintf(title, sizeof title, "slowest of %d commits a round at a shop's pace, each after a pause of %u ms (SQLite: its slowest after the same pause)",
                kPauses, kPauseMs);
  printRounds(title, slowestAfterPause, peerSlowestAfterPause);
  return true;
}
#endif

#ifdef BENCH_HAS_POSTGRES
// The same changes as sqliteCommit in PostgreSQL (the tests' server, over
// loopback, synchronous_commit on as it ships): the six records appended and
// the 18 rewritten in one transaction per sale, each statement prepared once.
class PostgresSalePeer {
 public:
  // Null with why set when no server can be had.
  static std::unique_ptr<PostgresSalePeer> connect(std::string& why) {
    testing_support::PostgresServer* server = testing_support::PostgresServer::shared(why);
    if (!server) return nullptr;
    const std::string conninfo = "host=" + server->host() + " port=" + std::to_string(server->port()) +
                                 " user=" + server->user() + " dbname=postgres";
    std::unique_ptr<PostgresSalePeer> peer(new PostgresSalePeer(PQconnectdb(conninfo.c_str())));
    if (!peer->ready(why)) return nullptr;
    return peer;
  }
  ~PostgresSalePeer() {
    command("DROP TABLE IF EXISTS commit_bench_daily, commit_bench_records");
    PQfinish(db_);
  }
  bool sale() {
    ++sales_;
    bool ok = command("BEGIN");
    const std::string line(line::kSize, ' ');
    for (int l = 0; ok && l < 6; ++l) ok = run("append", {line});
    std::string record(80, '\0');
    record[0] = static_cast<char>(sales_ & 0x7F);
    for (int c = 0; ok && c < 18; ++c) ok = run("update", {record, std::to_string(c % 10), std::to_string((c * 7 + sales_) % 40)});
    return command(ok ? "COMMIT" : "ROLLBACK") && ok;
  }
  bool checked() {
    PGresult* result = PQexec(db_, "SELECT count(*) FROM commit_bench_daily");
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK &&
                    std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10) == 6LL * sales_;
    PQclear(result);
    return ok;
  }

 private:
  explicit PostgresSalePeer(PGconn* db) : db_(db) {
    // The server's notices (a table dropped that was not there) are not figures.
    PQsetNoticeProcessor(db_, [](void*, const char*) {}, nullptr);
  }
  bool ready(std::string& why) {
    bool ok = PQstatus(db_) == CONNECTION_OK && command("DROP TABLE IF EXISTS commit_bench_daily, commit_bench_records") &&
              command("CREATE TABLE commit_bench_daily(data bytea)") &&
              command("CREATE TABLE commit_bench_records(tbl integer, n integer, data bytea, PRIMARY KEY(tbl, n))") &&
              command("INSERT INTO commit_bench_records SELECT t, n, decode(repeat('00', 80), 'hex') "
                      "FROM generate_series(0, 9) t, generate_series(0, 39) n") &&
              prepare("append", "INSERT INTO commit_bench_daily VALUES($1::bytea)", 1) &&
              prepare("update", "UPDATE commit_bench_records SET data = $1::bytea WHERE tbl = $2 AND n = $3", 3);
    if (!ok) why = PQerrorMessage(db_);
    return ok;
  }
  bool command(const char* sql) {
    PGresult* result = PQexec(db_, sql);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }
  bool prepare(const char* name, const char* sql, int parameters) {
    PGresult* result = PQprepare(db_, name, sql, parameters, nullptr);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }
  // Parameters sent as binary where they are bytes (the first), as text else.
  bool run(const char* name, const std::vector<std::string>& values) {
    const char* texts[3] = {};
    int lengths[3] = {}, formats[3] = {};
    for (size_t i = 0; i < values.size() && i < 3; ++i) {
      texts[i] = values[i].data();
      lengths[i] = static_cast<int>(values[i].size());
      formats[i] = i == 0 ? 1 : 0;
    }
    PGresult* result = PQexecPrepared(db_, name, static_cast<int>(values.size()), texts, lengths, formats, 0);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }
  PGconn* db_;
  int sales_ = 0;
};
#endif

// The synced writes and system calls of one process, as strace -c -f counts
// them.
struct CallCount {
  double calls = 0, synced = 0;
};

// Runs this program once more as "--count <kind> <folder> <sales>" under
// strace -c -f and reads its summary; false when strace is not there or the
// run failed.
bool countCalls(const std::string& self, const std::string& kind, const std::string& folder, int sales,
                CallCount* count) {
  const std::string summary = platform::joinPath(platform::temporaryFolder(), "commit_bench.strace");
  const std::string command = "strace -c -f -o '" + summary + "' '" + self + "' --count " + kind + " '" + folder +
                              "' " + std::to_string(sales) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  FILE* file = std::fopen(summary.c_str(), "r");
  if (!file) return false;
  *count = CallCount{};
  char text[512];
  while (std::fgets(text, sizeof text, file)) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall": the calls are
    // the fourth field, the name the last.
    std::vector<std::string> fields;
    for (char* f = std::strtok(text, " \t\n"); f; f = std::strtok(nullptr, " \t\n")) fields.emplace_back(f);
    if (fields.size() < 5 || fields.back() == "total" || !std::isdigit(static_cast<unsigned char>(fields[0][0])))
      continue;
    const double calls = std::atof(fields[3].c_str());
    count->calls += calls;
    const std::string& name = fields.back();
    if (name == "fsync" || name == "fdatasync" || name == "sync_file_range" || name == "syncfs" || name == "msync")
      count->synced += calls;
  }
  std::fclose(file);
  platform::deleteFile(summary);
  return count->calls > 0;
}

// The engine of a counted run, open on folder with its manager signed on,
// linked or unlinked as kind says; false when it could not be so.
bool openCountedEngine(CRegCom& engine, const std::string& kind, const char* folder) {
  engine.SetDataFolder(folder);
  if (!engine.Open()) return false;
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine.Table(kClerkTable), 0, manager.data()) != 0) return false;
  engine.Preferences().SetManager(manager.data());
  if (kind == "linked" && !engine.Link().OdbcIsOpen()) return false;
  if (kind == "unlinked") engine.Link().OdbcDropLink();
  return true;
}

// The sales alone, for countCalls: a linked or unlinked commit, or one of
// the SQLite peers (the sale beside the linked commit, or beside the
// unlinked one). Exit code 0 when all were done.
int countedSales(const std::string& kind, const char* folder, int sales) {
  ZemtaEnableLastErrorMessage(0);
  if (kind == "peer-linked" || kind == "peer") {
#ifdef BENCH_HAS_SQLITE
    OneDatabaseSale peer(platform::mapPath(platform::joinPath(folder, "commit_bench_count.sqlite3")), true,
                        kind == "peer-linked");
    for (int i = 0; i < sales; ++i)
      if (!peer.sale()) return 1;
    return peer.checked() ? 0 : 1;
#else
    return 1;
#endif
  }
  CRegCom engine;
  if (!openCountedEngine(engine, kind, folder)) return 1;
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  for (const auto& l : saleLines()) WriteDataMemory(block, l.data(), line::kSize);
  for (int i = 0; i < sales; ++i)
    if (engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).kind != CommitOutcome::Kind::kCommitted) return 1;
  DeleteMemory(block);
  return 0;
}

// The first commit after the idle release, for countAfterIdle: as many sales
// as make the idle tick start its checkpoint, a quiet pause of 1.1 s with
// the tick run in it, then one sale between two looks for files that are
// never there, which mark it in the trace (with the checkpoint's syncs
// beside it where they still run).
// Exit code 0 when all were done.
int countedAfterIdle(const std::string& kind, const char* folder) {
  ZemtaEnableLastErrorMessage(0);
  CRegCom engine;
  if (!openCountedEngine(engine, kind, folder)) return 1;
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  for (const auto& l : saleLines()) WriteDataMemory(block, l.data(), line::kSize);
  auto sale = [&] {
    return engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).kind == CommitOutcome::Kind::kCommitted;
  };
  bool ok = true;
  for (int i = 0; ok && i < SaleJournals::kIdleCheckpointAfter; ++i) ok = sale();
  varnex::bench::pauseWithIdleTick(engine, 1100);
  platform::fileExists("/commit_bench-idle-commit-begins");
  ok = ok && sale();
  platform::fileExists("/commit_bench-idle-commit-ends");
  DeleteMemory(block);
  return ok ? 0 : 1;
}

// The system calls of the first commit after the idle release as strace -f
// writes them between the two marks: every thread's (with the checkpoint's
// syncs beside, as far as they still run), and the committing thread's
// alone. False when strace is not there or the run failed.
bool countAfterIdle(const std::string& self, const std::string& kind, const std::string& folder, int* every,
                    int* own) {
  const std::string trace = platform::joinPath(platform::temporaryFolder(), "commit_bench.idle.strace");
  const std::string command =
      "strace -f -o '" + trace + "' '" + self + "' --count-idle " + kind + " '" + folder + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  FILE* file = std::fopen(trace.c_str(), "r");
  if (!file) return false;
  *every = *own = -1;
  long committing = -1;
  char text[4096];
  while (std::fgets(text, sizeof text, file)) {
    if (std::strstr(text, "/commit_bench-idle-commit-begins")) {
      committing = std::atol(text);  // each line begins with its thread's id
      *every = *own = 0;
    } else if (std::strstr(text, "/commit_bench-idle-commit-ends")) {
      break;
    } else if (*every >= 0 && !std::strstr(text, "resumed>") && !std::strstr(text, "+++") &&
               !std::strstr(text, "---")) {
      ++*every;  // a call's line, not the end of one begun before
      if (std::atol(text) == committing) ++*own;
    }
  }
  std::fclose(file);
  platform::deleteFile(trace);
  return *every >= 0;
}

}  // namespace

// One interleaved comparison: each side does perRound sales a round, the
// side going first taking turns; microseconds per sale of each side, round
// by round. False when a side's sale failed.
bool interleaved(const std::vector<std::function<bool()>>& sides, int rounds, int perRound,
                 std::vector<std::vector<double>>* perSale) {
  perSale->assign(sides.size(), {});
  for (int round = 0; round < rounds; ++round)
    for (size_t turn = 0; turn < sides.size(); ++turn) {
      const size_t side = (turn + static_cast<size_t>(round)) % sides.size();
      const uint64_t start = platform::monotonicNanoseconds();
      for (int i = 0; i < perRound; ++i)
        if (!sides[side]()) return false;
      (*perSale)[side].push_back(microsecondsSince(start) / perRound);
    }
  return true;
}

// A side of a comparison beside the first (ours): its first round, then the
// median and range of the warm rounds and of their ratios.
void printBeside(const char* name, const std::vector<double>& ours, const std::vector<double>& peer) {
  using varnex::bench::shown;
  using varnex::bench::spreadOf;
  const std::vector<double> warmOurs(ours.begin() + 1, ours.end()), warmPeer(peer.begin() + 1, peer.end());
  std::printf("  %s: first round %.1f us, ours %.1f us: %.2f; warm %s us, ours %s us: %s\n", name, peer[0], ours[0],
              ours[0] / peer[0], shown(spreadOf(warmPeer), "%.1f").c_str(), shown(spreadOf(warmOurs), "%.1f").c_str(),
              shown(spreadOf(varnex::bench::ratiosOf(warmOurs, warmPeer)), "%.2f").c_str());
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--count") return countedSales(argv[2], argv[3], std::atoi(argv[4]));
  if (argc == 4 && std::string(argv[1]) == "--count-idle") return countedAfterIdle(argv[2], argv[3]);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: commit_bench <data folder made by mkdemo> [sales]\n");
    return 2;
  }
  const int sales = argc == 3 ? std::atoi(argv[2]) : 10000;
  if (sales <= 0) return 2;
  ZemtaEnableLastErrorMessage(0);
  auto engineOwner = std::make_unique<CRegCom>();
  CRegCom& engine = *engineOwner;
  engine.SetDataFolder(argv[1]);
  if (!engine.Open()) {
    std::fprintf(stderr, "commit_bench: no register project in %s (make one with mkdemo)\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine.Table(kClerkTable), 0, manager.data()) != 0) return 1;
  engine.Preferences().SetManager(manager.data());

  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  for (const auto& l : saleLines()) WriteDataMemory(block, l.data(), line::kSize);

  const auto [recordsBefore, receiptBefore] = dailyTail(engine);
  int committed = 0;
  auto commitOne = [&]() {
    if (engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).kind != CommitOutcome::Kind::kCommitted) {
      std::fprintf(stderr, "commit_bench: commit %d failed\n", committed + 1);
      return false;
    }
    ++committed;
    return true;
  };
  auto commitSales = [&](std::vector<double>& times) {
    const uint64_t start = platform::monotonicNanoseconds();
    for (int i = 0; i < sales; ++i) {
      const uint64_t commitStart = platform::monotonicNanoseconds();
      if (!commitOne()) return -1.0;
      times.push_back(microsecondsSince(commitStart));
    }
    return microsecondsSince(start) / static_cast<double>(sales);
  };
  // Rounds as long as the checkpoint interval: each holds one checkpoint.
  constexpr int kRounds = 11, kPerRound = SaleJournals::kCheckpointInterval;
  const std::string dataFolder = platform::mapPath(engine.DataFolder());
  // With the shop's outside database, when it has one.
  const bool linked = engine.Link().OdbcIsOpen();
#ifdef BENCH_HAS_SQLITE
  // The linked commit beside one database doing the same sale, and beside
  // the two sales rows alone.
  if (linked) {
    const std::string ownDatabase = dataFolder + "Varnex.sqlite3";
    const int64_t rowsBefore = outsideSalesRows(ownDatabase);
    OneDatabaseSale wholeSale(dataFolder + "commit_bench_sale.sqlite3", true, true);
    OneDatabaseSale rowsAlone(dataFolder + "commit_bench_rows.sqlite3", false, true);
    const int before = committed;
    std::vector<std::vector<double>> perSale;
    if (!interleaved({commitOne, [&]() { return wholeSale.sale(); }, [&]() { return rowsAlone.sale(); }}, kRounds,
                     kPerRound, &perSale)) {
      std::fprintf(stderr, "commit_bench: a linked sale or a peer's sale failed\n");
      return 1;
    }
    // The work done: two rows of each sale outside, the peers' own.
    const int64_t rowsAfter = outsideSalesRows(ownDatabase);
    if (rowsBefore < 0 || rowsAfter - rowsBefore != 2 * (committed - before) || !wholeSale.checked() ||
        !rowsAlone.checked()) {
      std::fprintf(stderr, "commit_bench: the outside database got %lld rows, not %d, or a peer missed its rows\n",
                   static_cast<long long>(rowsAfter - rowsBefore), 2 * (committed - before));
      return 1;
    }
    std::printf("linked commit (as shipped), %d rounds of %d sales, the first apart; figures per sale:\n", kRounds,
                kPerRound);
    printBeside("one SQLite database, the same sale and sales rows (WAL, synchronous=FULL)", perSale[0], perSale[1]);
    printBeside("the two sales rows alone (WAL, synchronous=FULL)", perSale[0], perSale[2]);
  }
#endif
  std::vector<double> linkedTimes;
  const double perLinkedCommit = linked ? commitSales(linkedTimes) : 0.0;
  if (perLinkedCommit < 0) {
    DeleteMemory(block);
    return 1;
  }
  engine.Link().OdbcDropLink();
  if (engine.Link().OdbcIsOpen()) {
    std::fprintf(stderr, "commit_bench: the outside database stayed linked\n");
    DeleteMemory(block);
    return 1;
  }
#ifdef BENCH_HAS_SQLITE
  // The commit without the link beside SQLite and PostgreSQL doing the same
  // changes.
  {
    OneDatabaseSale sqlitePeer(dataFolder + "commit_bench_records.sqlite3", true, false);
    std::vector<std::function<bool()>> sides = {commitOne, [&]() { return sqlitePeer.sale(); }};
#ifdef BENCH_HAS_POSTGRES
    std::string why;
    std::unique_ptr<PostgresSalePeer> postgres = PostgresSalePeer::connect(why);
    if (postgres) sides.push_back([&]() { return postgres->sale(); });
    else std::printf("PostgreSQL: no server (%s): no figure beside it\n", why.c_str());
#endif
    std::vector<std::vector<double>> perSale;
    if (!interleaved(sides, kRounds, kPerRound, &perSale) || !sqlitePeer.checked()) {
      std::fprintf(stderr, "commit_bench: a commit or a peer's sale failed, or a peer missed its records\n");
      DeleteMemory(block);
      return 1;
    }
    std::printf("commit without the link, %d rounds of %d sales, the first apart; figures per sale:\n", kRounds,
                kPerRound);
    printBeside("SQLite, the same changes (WAL, synchronous=FULL)", perSale[0], perSale[1]);
#ifdef BENCH_HAS_POSTGRES
    if (postgres) {
      if (!postgres->checked()) {
        std::fprintf(stderr, "commit_bench: PostgreSQL missed records\n");
        DeleteMemory(block);
        return 1;
      }
      printBeside("PostgreSQL, the same changes (loopback, synchronous_commit on)", perSale[0], perSale[2]);
    }
#endif
  }
#endif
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
    if (engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).kind != CommitOutcome::Kind::kCommitted) {
      std::fprintf(stderr, "commit_bench: commit %d failed\n", committed + 1);
      DeleteMemory(block);
      return 1;
    }
    idleCommitTimes.push_back(microsecondsSince(commitStart));
    ++committed;
    if (engine.Journals().CheckpointWhenIdle() != 0) {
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
  std::printf("checkpoint interval:          %d sales\n", SaleJournals::kCheckpointInterval);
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
  // The system calls of a sale: the engine closed first, so that the runs
  // under strace open the shop as a start does.
  engineOwner.reset();
  constexpr int kCounted = 2 * SaleJournals::kCheckpointInterval;
  std::printf("per sale, strace -c -f over %d sales less a run of none (synced writes: fsync, fdatasync and the like):\n",
              kCounted);
  struct Counted {
    const char* kind;
    const char* name;
  };
  std::vector<Counted> kinds;
  if (linked) kinds.push_back({"linked", "linked commit"});
  kinds.push_back({"unlinked", "commit without the link"});
#ifdef BENCH_HAS_SQLITE
  if (linked) kinds.push_back({"peer-linked", "SQLite, the same sale and sales rows"});
  kinds.push_back({"peer", "SQLite, the same changes"});
#endif
  for (const Counted& k : kinds) {
    CallCount none, some;
    if (!countCalls(argv[0], k.kind, argv[1], 0, &none) || !countCalls(argv[0], k.kind, argv[1], kCounted, &some)) {
      std::printf("  %s: not counted (strace missing, or the run failed)\n", k.name);
      continue;
    }
    std::printf("  %-40s %5.2f synced writes, %6.1f system calls\n", k.name, (some.synced - none.synced) / kCounted,
                (some.calls - none.calls) / kCounted);
  }
  std::printf("the first commit after the idle release (a pause of 1.1 s with the idle tick), strace -f:\n");
  for (const char* kind : {"linked", "unlinked"}) {
    if (!linked && std::string(kind) == "linked") continue;
    int every = 0, own = 0;
    if (!countAfterIdle(argv[0], kind, argv[1], &every, &own))
      std::printf("  %s: not counted (strace missing, or the run failed)\n", kind);
    else
      std::printf("  %-10s %d system calls, %d of them the committing thread's\n", kind, every, own);
  }
  return 0;
}
