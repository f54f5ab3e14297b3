// reading_bench: the X readings of departments and of PLU items over a large
// day, and the Z report's number (a scan of the whole day's file), each
// beside SQLite doing the same work on the same records: the items' or
// departments' totals read in the order of the register's first index, as
// many report lines stored in one transaction (WAL, synchronous=FULL), and
// every line of the day read for the last report of a kind.
//
//   reading_bench <data folder made by mkdemo> [sale lines, default 100000] [PLU items, default 5000] [rounds, default 5]
//
// The tool adds PLU items up to the count, writes the sale lines into
// today's daily receipt file and posts their sums to the departments and
// items (what the commits of the day would have left), copies the same into
// the peer's database beside the data folder, then times both sides in
// interleaved rounds. The first round is printed apart (tables and the
// peer's connection fresh); the others give the warm figures as median and
// range, and the ratio as the median of the rounds' ratios. Every figure is
// checked before it is printed: each reading's item lines add up to the
// day's sums on both sides, the peer's day holds every line it stored, and
// both find the earlier report's number; a failure makes the exit status 1.
// Use a fresh copy of a demo project made for the purpose.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/view/reg_view.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/message_box.h"
#include "platform/base/precise_clock.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"
#include "tools/bench_rounds.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"

using namespace varnex::reg;
using varnex::bench::ratiosOf;
using varnex::bench::shown;
using varnex::bench::spreadOf;
namespace ui = platform::ui;

namespace {

double millisecondsSince(uint64_t start) {
  return static_cast<double>(platform::monotonicNanoseconds() - start) / 1e6;
}

struct DayRecord {
  uint16_t keyCode;
  int32_t unit, price;
};

struct SaleLine {
  int32_t plu;         // record number of the item
  uint16_t department;
  int32_t quantity, amount;
};

// The peer: the same records in one SQLite database, read and written as
// the register's reading reads and writes them.
class Peer {
 public:
  enum Kind { kDepartments = 1, kItems = 2 };

  ~Peer() { Close(); }

  // The items and departments copied from the register's tables, and the
  // day's lines as the day's file holds them.
  bool Create(const std::string& path, CRegCom& engine, int32_t items, const std::vector<DayRecord>& day) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return false;
    bool ok = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                   "CREATE TABLE plu(number INTEGER PRIMARY KEY, code TEXT, name BLOB, department INTEGER,"
                   " count INTEGER, amount INTEGER, cost INTEGER, margin INTEGER);"
                   "CREATE INDEX plu_code ON plu(code);"
                   "CREATE TABLE department(number INTEGER PRIMARY KEY, name BLOB,"
                   " count INTEGER, amount INTEGER, cost INTEGER, margin INTEGER);"
                   "CREATE TABLE day(keycode INTEGER, unit INTEGER, price INTEGER, line BLOB);"
                   "BEGIN");
    sqlite3_stmt* insert = nullptr;
    ok = ok && Prepare("INSERT INTO plu VALUES(?,?,?,?,?,?,?,?)", &insert);
    std::vector<uint8_t> r(kTables[kPluTable].recordLen);
    for (int32_t n = 0; ok && n <= items; ++n) {
      ok = FileDBRecRead(engine.Table(kPluTable), n, r.data()) == 0;
      const std::string code(reinterpret_cast<const char*>(r.data() + plu::kCode.offset), plu::kCode.size);
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_text(insert, 2, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 3, r.data(), line::kDisplayNameLen + line::kPrintNameLen, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, getU16(r.data(), plu::kDepartment.offset));
      sqlite3_bind_int(insert, 5, getI32(r.data(), plu::kCount.offset));
      sqlite3_bind_int(insert, 6, getI32(r.data(), plu::kAmount.offset));
      sqlite3_bind_int(insert, 7, getI32(r.data(), plu::kCost.offset));
      sqlite3_bind_int(insert, 8, getI32(r.data(), plu::kMarginBase.offset));
      ok = ok && Step(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && Prepare("INSERT INTO department VALUES(?,?,?,?,?,?)", &insert);
    std::vector<uint8_t> d(kTables[kDepartmentTable].recordLen);
    const int32_t departments = FileDBRecGetSize(engine.Table(kDepartmentTable));
    for (int32_t n = 0; ok && n < departments; ++n) {
      ok = FileDBRecRead(engine.Table(kDepartmentTable), n, d.data()) == 0;
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_blob(insert, 2, d.data(), line::kDisplayNameLen + line::kPrintNameLen, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, getI32(d.data(), department::kCount.offset));
      sqlite3_bind_int(insert, 4, getI32(d.data(), department::kAmount.offset));
      sqlite3_bind_int(insert, 5, getI32(d.data(), department::kCost.offset));
      sqlite3_bind_int(insert, 6, getI32(d.data(), department::kMarginBase.offset));
      ok = ok && Step(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && Prepare("INSERT INTO day VALUES(?,?,?,?)", &append_);
    uint8_t l[line::kSize] = {};
    for (const DayRecord& row : day) ok = ok && Append(row.keyCode, row.unit, row.price, l);
    ok = ok && Exec("COMMIT");
    expectedDay_ = static_cast<int64_t>(day.size());
    // A fresh connection, as the register's tables are opened afresh.
    sqlite3_finalize(append_);
    append_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
    return ok && sqlite3_open(path.c_str(), &db_) == SQLITE_OK && Exec("PRAGMA synchronous=FULL") &&
           Prepare("INSERT INTO day VALUES(?,?,?,?)", &append_);
  }

  // The last report number of a kind: every row of the day read, as the
  // register scans every record of its day's file.
  int32_t LastReport(uint16_t keyCode) {
    sqlite3_stmt* q = nullptr;
    int32_t number = -1;
    if (Prepare("SELECT price FROM day WHERE rowid = (SELECT MAX(rowid) FROM day WHERE keycode = ?)", &q)) {
      sqlite3_bind_int(q, 1, keyCode);
      if (sqlite3_step(q) == SQLITE_ROW) number = sqlite3_column_int(q, 0);
    }
    sqlite3_finalize(q);
    return number;
  }

  // A reading: the totals row, then every record in the order of the
  // register's first index, each with sales stored as a report line, and
  // the heading, total and label lines up to the register's line count, in
  // one transaction.
  bool Reading(Kind kind, int32_t lineCount, int64_t* quantity, int64_t* amount) {
    const char* sql = kind == kItems
                          ? "SELECT number, name, code, count, amount, cost, margin FROM plu ORDER BY code"
                          : "SELECT number, name, '', count, amount, cost, margin FROM department ORDER BY number";
    sqlite3_stmt* q = nullptr;
    bool ok = Exec("BEGIN") && Prepare(sql, &q);
    int32_t written = 0;
    uint8_t l[line::kSize];
    int step = SQLITE_ROW;
    while (ok && (step = sqlite3_step(q)) == SQLITE_ROW) {
      const int32_t count = sqlite3_column_int(q, 3), price = sqlite3_column_int(q, 4);
      if (sqlite3_column_int(q, 0) == 0 || (count == 0 && price == 0)) continue;
      std::memset(l, 0, sizeof l);
      std::memcpy(l, sqlite3_column_blob(q, 1), std::min<size_t>(sqlite3_column_bytes(q, 1), line::kCode));
      std::memcpy(l + line::kCode, sqlite3_column_text(q, 2),
                  std::min<size_t>(sqlite3_column_bytes(q, 2), line::kCodeLen));
      putI32(l, line::kUnitNet, sqlite3_column_int(q, 5));
      putI32(l, line::kNetPrice, sqlite3_column_int(q, 6));
      ok = Append(makeKeyCode(kKeyReportItem, static_cast<uint16_t>(sqlite3_column_int(q, 0) & 0xFFF)), count, price, l);
      *quantity += count;
      *amount += price;
      ++written;
    }
    ok = ok && step == SQLITE_DONE;
    sqlite3_finalize(q);
    std::memset(l, 0, sizeof l);
    for (; ok && written < lineCount; ++written) ok = Append(0, 0, 0, l);
    expectedDay_ += written;
    return Exec("COMMIT") && ok;
  }

  // Checks that the day holds every line stored, then closes.
  bool Close() {
    if (!db_) return true;
    sqlite3_stmt* q = nullptr;
    const bool ok = Prepare("SELECT COUNT(*) FROM day", &q) && sqlite3_step(q) == SQLITE_ROW &&
                    sqlite3_column_int64(q, 0) == expectedDay_;
    sqlite3_finalize(q);
    sqlite3_finalize(append_);
    sqlite3_close(db_);
    db_ = nullptr;
    return ok;
  }

  const char* Error() const { return db_ ? sqlite3_errmsg(db_) : "closed"; }

 private:
  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  bool Prepare(const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) == SQLITE_OK;
  }
  static bool Step(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
  }
  bool Append(uint16_t keyCode, int32_t unit, int32_t price, const uint8_t* l) {
    sqlite3_bind_int(append_, 1, keyCode);
    sqlite3_bind_int(append_, 2, unit);
    sqlite3_bind_int(append_, 3, price);
    sqlite3_bind_blob(append_, 4, l, static_cast<int>(line::kSize), SQLITE_STATIC);
    return Step(append_);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* append_ = nullptr;
  int64_t expectedDay_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reading_bench <data folder made by mkdemo> [sale lines] [PLU items] [rounds]\n");
    return 2;
  }
  const int32_t lines = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int32_t items = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int32_t rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  if (lines <= 0 || items <= 0 || rounds < 2) return 2;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
  // No one sees a box off screen: the engine's messages go to standard error.
  platform::setMessageBoxAnswerer({});
  ZemtaEnableLastErrorMessage(0);

  CRegCom engine;
  engine.SetDataFolder(argv[1]);
  if (!engine.Open()) {
    std::fprintf(stderr, "reading_bench: no register project in %s (make one with mkdemo)\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine.Table(kClerkTable), 0, manager.data()) != 0) return 1;
  engine.Preferences().SetManager(manager.data());

  // The day: PLU items 1..items over the six departments, sale lines over
  // them, five lines to a sale, each sale closed by its closing record as
  // the commit leaves it; and an earlier Z report of the departments, whose
  // number the Z reading must find at the day's end.
  std::vector<SaleLine> day(static_cast<size_t>(lines));
  for (int32_t i = 0; i < lines; ++i) {
    const int32_t plu = static_cast<int32_t>(1 + (static_cast<int64_t>(i) * 7919) % items);
    day[static_cast<size_t>(i)] = {plu, static_cast<uint16_t>(1 + plu % 6), 1 + i % 3, 100 + (i % 50) * 10};
  }
  constexpr int32_t kLinesPerSale = 5;
  constexpr int32_t kEarlierReport = 7;
  std::vector<int64_t> pluCount(static_cast<size_t>(items) + 1), pluAmount(static_cast<size_t>(items) + 1);
  int64_t departmentCount[7] = {}, departmentAmount[7] = {}, dayQuantity = 0, dayAmount = 0;
  for (const SaleLine& s : day) {
    dayQuantity += s.quantity;
    dayAmount += s.amount;
    pluCount[static_cast<size_t>(s.plu)] += s.quantity;
    pluAmount[static_cast<size_t>(s.plu)] += s.amount;
    departmentCount[s.department] += s.quantity;
    departmentAmount[s.department] += s.amount;
  }
  int64_t dayRecords = 0;
  std::vector<DayRecord> dayFile;  // what the day's file holds, for the peer
  {
    const uint64_t start = platform::monotonicNanoseconds();
    FileDBHandle table = engine.Table(kPluTable);
    if (FileDBOpenEx(table, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH) != 0) return 1;
    std::vector<uint8_t> r(kTables[kPluTable].recordLen);
    int64_t totalCount = 0, totalAmount = 0;
    for (int32_t n = 1; n <= items; ++n) {
      std::memset(r.data(), 0, r.size());
      char name[32], code[16];
      std::snprintf(name, sizeof name, "ITEM %05d", n);
      std::snprintf(code, sizeof code, "29%010d", n);
      putText(r.data(), plu::kName.offset, plu::kName.size, name);
      putText(r.data(), plu::kPrintName.offset, plu::kPrintName.size, name);
      putText(r.data(), plu::kCode.offset, plu::kCode.size, code);
      putU16(r.data(), plu::kDepartment.offset, static_cast<uint16_t>(1 + n % 6));
      putI32(r.data(), plu::kCount.offset, static_cast<int32_t>(pluCount[static_cast<size_t>(n)]));
      putI32(r.data(), plu::kAmount.offset, static_cast<int32_t>(pluAmount[static_cast<size_t>(n)]));
      totalCount += pluCount[static_cast<size_t>(n)];
      totalAmount += pluAmount[static_cast<size_t>(n)];
      if (FileDBRecWrite(table, n, r.data()) != 0) return 1;
    }
    std::memset(r.data(), 0, r.size());
    putI32(r.data(), plu::kCount.offset, static_cast<int32_t>(totalCount));
    putI32(r.data(), plu::kAmount.offset, static_cast<int32_t>(totalAmount));
    if (FileDBRecWrite(table, 0, r.data()) != 0) return 1;
    FileDBCloseEx(table);
    FileDBHandle departments = engine.Table(kDepartmentTable);
    std::vector<uint8_t> d(kTables[kDepartmentTable].recordLen);
    for (int32_t n = 0; n <= 6; ++n) {
      if (FileDBRecRead(departments, n, d.data()) != 0) return 1;
      putI32(d.data(), department::kCount.offset, static_cast<int32_t>(n ? departmentCount[n] : totalCount));
      putI32(d.data(), department::kAmount.offset, static_cast<int32_t>(n ? departmentAmount[n] : totalAmount));
      if (FileDBRecWrite(departments, n, d.data()) != 0) return 1;
    }
    FileDBHandle daily = engine.DayFiles().PrfOpen(3, nullptr);
    if (!daily || FileDBOpenEx(daily, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH) != 0) return 1;
    if (FileDBRecGetSize(daily) != 0) {
      std::fprintf(stderr, "reading_bench: today's daily file is not empty: use a fresh copy of a demo project\n");
      return 1;
    }
    uint8_t l[line::kSize];
    uint16_t receipt = 0;
    auto append = [&](const uint8_t* record) {
      ++dayRecords;
      dayFile.push_back({getU16(record, line::kKeyCode), getI32(record, line::kUnit), getI32(record, line::kPrice)});
      return FileDBRecWrite(daily, 0x7FFFFFFF, record) == 0;
    };
    auto close = [&]() {
      std::memset(l, 0, sizeof l);
      putU16(l, line::kFlags, line::kClct);
      putU16(l, line::kKeyCode, closingKey(kModeRegister1));
      receipt = ReceiptAfter(receipt);
      putU32(l, line::kPrice, (1u << 16) | receipt);
      return append(l);
    };
    for (int32_t i = 0; i < lines; ++i) {
      const SaleLine& s = day[static_cast<size_t>(i)];
      std::memset(l, 0, sizeof l);
      putU16(l, line::kKeyCode, makeKeyCode(kKeyDepartment, s.department));
      putI32(l, line::kUnit, s.quantity);
      putI32(l, line::kPrice, s.amount);
      if (!append(l)) return 1;
      if ((i + 1) % kLinesPerSale == 0 || i + 1 == lines) {
        if (!close()) return 1;
      }
      if (i == lines / 2) {
        // The earlier Z report, halfway through the day.
        std::memset(l, 0, sizeof l);
        putU16(l, line::kKeyCode, makeKeyCode(kKeyReportHeading, kReportDepartments));
        putI32(l, line::kPrice, kEarlierReport);
        if (!append(l) || !close()) return 1;
      }
    }
    FileDBCloseEx(daily);
    if (FileDBRecGetSize(daily) != dayRecords) {
      std::fprintf(stderr, "reading_bench: the day's file holds %d records, not %lld\n", FileDBRecGetSize(daily),
                   static_cast<long long>(dayRecords));
      return 1;
    }
    FileDBDelete(daily);
    std::printf("day written:                   %d sale lines, %d PLU items (%.0f ms)\n", lines, items,
                millisecondsSince(start));
  }

  varnex::shell::CREGApp app;
  app.m_pRegCom = &engine;
  app.ReceiptPrinter().SetPrintEngine(&engine);
  app.ReceiptPrinter().LoadReceiptSettings();
  app.LoadPrinterSettings();
  app.ReceiptPrinter().m_bReceiptOn = 0;  // the reading, not the printer
  ui::Frame frame("ReadingFrame", "点検", ui::Rect{0, 0, 800, 600});
  int32_t failures = 0;

  // The peer: one SQLite database beside the data folder holding what the
  // register's files hold (the items and departments with their totals,
  // the day's lines as 96-byte rows), in WAL mode with synchronous=FULL, as
  // durable as the register's commit.
  Peer peer;
  const std::string peerPath = std::string(argv[1]) + "/reading_bench.sqlite3";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((peerPath + suffix).c_str());
  if (!peer.Create(peerPath, engine, items, dayFile)) {
    std::fprintf(stderr, "reading_bench: the SQLite peer could not be made: %s\n", peer.Error());
    return 1;
  }

  // The Z report's number: the day's file scanned to its end for the last
  // report of its kind; the peer scans its day's rows for the same. Run
  // before the X readings, which add lines of their own to the day.
  std::vector<double> scanOurs, scanPeer;
  for (int32_t round = 0; round < rounds; ++round) {
    uint8_t heading[line::kSize];
    uint64_t start = platform::monotonicNanoseconds();
    engine.BuildReportHeader(heading, kReportDepartments, 0, 0);
    scanOurs.push_back(millisecondsSince(start));
    if (getI32(heading, line::kPrice) != kEarlierReport + 1) {
      std::printf("Z report number %d, not %d\n", getI32(heading, line::kPrice), kEarlierReport + 1);
      ++failures;
    }
    start = platform::monotonicNanoseconds();
    const int32_t last = peer.LastReport(makeKeyCode(kKeyReportHeading, kReportDepartments));
    scanPeer.push_back(millisecondsSince(start));
    if (last != kEarlierReport) {
      std::printf("the peer's last report is %d, not %d\n", last, kEarlierReport);
      ++failures;
    }
  }

  // An X reading from its set-up to its commit and its list, against the
  // peer reading the same records in the same order and storing as many
  // report lines in one synced transaction. The report lines (one per
  // department or item) must add up to the day's sums on both sides.
  auto ours = [&](int32_t viewMode, int32_t* count) {
    auto* view = static_cast<CRegView*>(frame.setView(std::make_unique<CRegView>(&engine, &app, viewMode)));
    const uint64_t start = platform::monotonicNanoseconds();
    static_cast<ui::View*>(view)->onInitialUpdate();
    const double ms = millisecondsSince(start);
    *count = view->Sale().LineCount();
    int64_t quantity = 0, amount = 0;
    uint8_t l[line::kSize];
    for (int32_t n = 0; n < *count; ++n) {
      if (!view->Sale().ReadLine(n, l) || keyType(getU16(l, line::kKeyCode)) != kKeyReportItem) continue;
      quantity += getI32(l, line::kUnit);
      amount += getI32(l, line::kPrice);
    }
    if (quantity != dayQuantity || amount != dayAmount) {
      std::printf("reading %d: its items add up to %lld pieces for %lld yen, the day to %lld for %lld\n", viewMode,
                  static_cast<long long>(quantity), static_cast<long long>(amount),
                  static_cast<long long>(dayQuantity), static_cast<long long>(dayAmount));
      ++failures;
    }
    return ms;
  };
  auto theirs = [&](Peer::Kind kind, int32_t lineCount) {
    const uint64_t start = platform::monotonicNanoseconds();
    int64_t quantity = 0, amount = 0;
    const bool ok = peer.Reading(kind, lineCount, &quantity, &amount);
    const double ms = millisecondsSince(start);
    if (!ok || quantity != dayQuantity || amount != dayAmount) {
      std::printf("the peer's reading %d: %s, its items add up to %lld pieces for %lld yen\n", static_cast<int>(kind),
                  ok ? "stored" : peer.Error(), static_cast<long long>(quantity), static_cast<long long>(amount));
      ++failures;
    }
    return ms;
  };
  std::vector<double> pluOurs, pluPeer, departmentsOurs, departmentsPeer;
  int32_t pluLines = 0, departmentLines = 0;
  for (int32_t round = 0; round < rounds; ++round) {
    pluOurs.push_back(ours(32, &pluLines));
    pluPeer.push_back(theirs(Peer::kItems, pluLines));
    departmentsOurs.push_back(ours(31, &departmentLines));
    departmentsPeer.push_back(theirs(Peer::kDepartments, departmentLines));
  }
  if (!peer.Close()) {
    std::printf("the peer's day does not hold the lines its readings stored: %s\n", peer.Error());
    ++failures;
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((peerPath + suffix).c_str());

  // The first round apart (the tables and the peer's connection fresh), the
  // others as the warm pass.
  std::printf("%d rounds, ours against SQLite (WAL, synchronous=FULL) doing the same reads and writes\n", rounds);
  std::printf("%-34s %10s %10s %7s   %-22s %-22s %s\n", "", "ours ms", "SQLite ms", "ratio", "warm ours ms",
              "warm SQLite ms", "warm ratio");
  auto row = [&](const char* name, const std::vector<double>& a, const std::vector<double>& b) {
    const std::vector<double> warmA(a.begin() + 1, a.end()), warmB(b.begin() + 1, b.end());
    std::printf("%-34s %10.2f %10.2f %7.2f   %-22s %-22s %s\n", name, a[0], b[0], b[0] > 0 ? a[0] / b[0] : 0.0,
                shown(spreadOf(warmA), "%.2f").c_str(), shown(spreadOf(warmB), "%.2f").c_str(),
                shown(spreadOf(ratiosOf(warmA, warmB)), "%.2f").c_str());
  };
  char name[64];
  std::snprintf(name, sizeof name, "X reading of PLU (%d lines)", pluLines);
  row(name, pluOurs, pluPeer);
  std::snprintf(name, sizeof name, "X reading of departments (%d)", departmentLines);
  row(name, departmentsOurs, departmentsPeer);
  std::snprintf(name, sizeof name, "Z number (%lld records scanned)", static_cast<long long>(dayRecords));
  row(name, scanOurs, scanPeer);
  if (failures) std::printf("failures: %d (the figures above are not to be trusted)\n", failures);
  return failures ? 1 : 0;
}
