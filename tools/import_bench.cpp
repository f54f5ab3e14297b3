// import_bench: a master's CSV import (PLU items) beside SQLite storing the
// same rows as durably.
//
//   import_bench <data folder made by mkdemo> [items, default 10000] [rounds, default 5]
//
// Each round imports a file of new items into the shop's PLU master,
// emptying it first (「既存のレコードを全て削除しますか？」 answered はい), and
// then the peer stores the same rows (the record's fields as columns, with
// the register's three PLU indexes as SQLite indexes) in a database beside
// the data folder, emptied first, in WAL mode with synchronous=FULL and one
// transaction a batch of the import's own size: the import puts each batch
// on the disk before its note moves on, so after a power cut both have
// every batch up to the last one synced. The sides alternate within each
// round; the first round is printed apart, the others as median and range
// with the median of the rounds' ratios. Each side is checked after each
// round: every item of the file is found by its code with its price (ours
// through the register's own lookup), the peer's table holds exactly the
// file's rows; a failure makes the exit status 1. Use a fresh copy of a demo
// project made for the purpose.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/bench_rounds.h"
#include "app/register/csv/register_csv.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "platform/base/message_box.h"
#include "platform/base/precise_clock.h"
#include "platform/ui/window.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"

using namespace varnex::reg;
namespace ui = platform::ui;

namespace {

// The import's batch: as many rows a synced transaction on the peer's side.
constexpr int kBatch = 512;

std::string codeOf(int i) { return std::to_string(4900002000000LL + i); }
int32_t priceOf(int i) { return 100 + i % 900; }

std::string fileOf(int items) {
  std::string text = "表示名,印刷名,コード,部門リンク,単価\n";
  for (int i = 0; i < items; ++i)
    text += "商品" + std::to_string(i) + ",品" + std::to_string(i) + "," + codeOf(i) + "," +
            std::to_string(1 + i % 6) + "," + std::to_string(priceOf(i)) + "\n";
  return text;
}

double millisecondsSince(uint64_t start) {
  return static_cast<double>(platform::monotonicNanoseconds() - start) / 1e6;
}

bool importOurs(CRegCom& engine, const std::string& csv, int items, double* ms) {
  const uint64_t start = platform::monotonicNanoseconds();
  if (engine.Csv().ImportPluCsv(csv.c_str()) != 0) return false;
  *ms = millisecondsSince(start);
  // The work done: every item found by its code, with its price.
  std::vector<uint8_t> record(kTables[kPluTable].recordLen);
  for (int i = 0; i < items; ++i)
    if (engine.GetPluRecord(codeOf(i).c_str(), record.data()) < 1 ||
        getI32(record.data(), plu::kUnitPrice.offset) != priceOf(i))
      return false;
  return FileDBRecGetSize(engine.Table(kPluTable)) == items + 1;
}

class Peer {
 public:
  ~Peer() {
    if (db_) sqlite3_close(db_);
  }
  bool Open(const std::string& path) {
    std::remove(path.c_str());
    return sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
           exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                "CREATE TABLE plu(name TEXT, print TEXT, code TEXT, department INTEGER, flags INTEGER,"
                " ord INTEGER, price INTEGER);"
                "CREATE INDEX plu_code ON plu(code); CREATE INDEX plu_ord ON plu(department, ord);"
                "CREATE INDEX plu_name ON plu(name);");
  }
  bool Import(int items, double* ms) {
    const uint64_t start = platform::monotonicNanoseconds();
    sqlite3_stmt* insert = nullptr;
    bool ok = exec("DELETE FROM plu") &&
              sqlite3_prepare_v2(db_, "INSERT INTO plu VALUES(?,?,?,?,0,0,?)", -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < items; ++i) {
      if (i % kBatch == 0 && !exec("BEGIN")) ok = false;
      const std::string name = "商品" + std::to_string(i), print = "品" + std::to_string(i), code = codeOf(i);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, print.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, 1 + i % 6);
      sqlite3_bind_int(insert, 5, priceOf(i));
      ok = ok && sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
      if (ok && (i % kBatch == kBatch - 1 || i == items - 1) && !exec("COMMIT")) ok = false;
    }
    sqlite3_finalize(insert);
    *ms = millisecondsSince(start);
    return ok && count() == items;
  }

 private:
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  int count() {
    sqlite3_stmt* s = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db_, "SELECT count(DISTINCT code) FROM plu", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return n;
  }
  sqlite3* db_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_bench <data folder made by mkdemo> [items] [rounds]\n");
    return 2;
  }
  const int items = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (items <= 0 || rounds < 2) return 2;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
  // Every question is answered はい (the master is emptied first); no one
  // sees a box off screen, so any other message fails the round.
  int otherBoxes = 0;
  platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest& request) {
    if ((request.style & platform::kMbTypeMask) == platform::kMbYesNo) return static_cast<int>(platform::kIdYes);
    std::fprintf(stderr, "%s\n", request.text.c_str());
    ++otherBoxes;
    return static_cast<int>(platform::kIdOk);
  });
  ZemtaEnableLastErrorMessage(0);
  CRegCom engine;
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  engine.SetDataFolder(folder);
  if (!engine.Open()) {
    std::fprintf(stderr, "import_bench: no register project in %s (make one with mkdemo)\n", argv[1]);
    return 1;
  }
  const std::string csv = folder + "import_bench.csv";
  {
    FILE* f = std::fopen(csv.c_str(), "wb");
    const std::string text = fileOf(items);
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) return 1;
  }
  Peer peer;
  if (!peer.Open(folder + "import_bench.sqlite3")) return 1;

  std::vector<double> ours, theirs;
  bool ok = true;
  std::printf("%d PLU items imported into an emptied master, %d rounds, beside SQLite (WAL, synchronous=FULL,"
              " a transaction each %d rows, three indexes)\n",
              items, rounds, kBatch);
  for (int round = 0; round < rounds && ok; ++round) {
    double a = 0, b = 0;
    // The sides take turns at going first.
    if (round % 2 == 0) {
      ok = importOurs(engine, csv, items, &a) && peer.Import(items, &b);
    } else {
      ok = peer.Import(items, &b) && importOurs(engine, csv, items, &a);
    }
    ok = ok && otherBoxes == 0;
    if (!ok) break;
    if (round == 0) {
      std::printf("  first round: import %.1f ms, SQLite %.1f ms, ratio %.2f\n", a, b, b > 0 ? a / b : 0);
      continue;
    }
    ours.push_back(a);
    theirs.push_back(b);
  }
  if (!ok) {
    std::fprintf(stderr, "import_bench: a round failed its check\n");
    return 1;
  }
  using varnex::bench::shown;
  using varnex::bench::spreadOf;
  std::printf("  import  %s ms\n", shown(spreadOf(ours), "%.1f").c_str());
  std::printf("  SQLite  %s ms\n", shown(spreadOf(theirs), "%.1f").c_str());
  std::printf("  ratio   %s\n", shown(spreadOf(varnex::bench::ratiosOf(ours, theirs)), "%.2f").c_str());
  std::remove(csv.c_str());
  return 0;
}
