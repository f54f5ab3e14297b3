// reading_bench: the X readings of departments and of PLU items over a large
// day, and the Z report's number (a scan of the whole day's file), set
// beside SQLite's GROUP BY over the same rows in memory, and beside SQLite
// doing the PLU reading's durable work too (the GROUP BY over the rows in a
// file, its result rows stored in a table and synced), measured in the same
// run. A reading's commit is timed by committing its lines once more, as
// the reading did: the commit of the same lines to the same files. Beside
// the PLU reading's time stand the fresh pages it touched (its minor page
// faults): on a virtual machine each costs several microseconds.
//
//   reading_bench <data folder made by mkdemo> [sale lines, default 100000] [PLU items, default 5000]
//
// The tool adds PLU items up to the count, writes the sale lines into
// today's daily receipt file and posts their sums to the departments and
// items (what the commits of the day would have left), then reads. The day's
// sales are five lines each with their closing records, as commits leave
// them, and an earlier Z report of the departments halfway. Every figure is
// checked before it is printed: each reading's item lines add up to the
// day's sums, SQLite's groups too, and the Z report finds the earlier
// report's number at the end of its scan; a failure makes the exit status 1.
// Use a fresh copy of a demo project made for the purpose.
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/view/reg_view.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/message_box.h"
#include "platform/base/precise_clock.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"

using namespace varnex::reg;
namespace ui = platform::ui;

namespace {

double millisecondsSince(uint64_t start) {
  return static_cast<double>(platform::monotonicNanoseconds() - start) / 1e6;
}

struct SaleLine {
  int32_t plu;         // record number of the item
  uint16_t department;
  int32_t quantity, amount;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reading_bench <data folder made by mkdemo> [sale lines] [PLU items]\n");
    return 2;
  }
  const int32_t lines = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int32_t items = argc > 3 ? std::atoi(argv[3]) : 5000;
  if (lines <= 0 || items <= 0) return 2;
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
  engine.SetManager(manager.data());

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
    FileDBHandle daily = engine.PrfOpen(3, nullptr);
    if (!daily || FileDBOpenEx(daily, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH) != 0) return 1;
    if (FileDBRecGetSize(daily) != 0) {
      std::fprintf(stderr, "reading_bench: today's daily file is not empty: use a fresh copy of a demo project\n");
      return 1;
    }
    uint8_t l[line::kSize];
    uint16_t receipt = 0;
    auto append = [&](const uint8_t* record) {
      ++dayRecords;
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

  // A reading from its set-up to its commit and its list; then its lines
  // committed once more alone, to show what of it is the journaling.
  // The report lines of the reading (one per department or item) must add
  // up to the day's sums made above.
  int32_t failures = 0;
  auto reading = [&](int32_t viewMode, int32_t* count, double* commitMs, long* faults) {
    auto* view = static_cast<CRegView*>(frame.setView(std::make_unique<CRegView>(&engine, &app, viewMode)));
    struct rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const uint64_t start = platform::monotonicNanoseconds();
    static_cast<ui::View*>(view)->onInitialUpdate();
    const double ms = millisecondsSince(start);
    getrusage(RUSAGE_SELF, &after);
    *faults = after.ru_minflt - before.ru_minflt;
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
    const uint64_t again = platform::monotonicNanoseconds();
    engine.PrfUpdate(kModeXReading, view->Sale().LineBlock(), nullptr, nullptr, 0);
    *commitMs = millisecondsSince(again);
    return ms;
  };
  int32_t departmentLines = 0, pluLines = 0;
  double departmentsCommitMs = 0, pluCommitMs = 0;
  long departmentFaults = 0, pluFaults = 0;
  const double departmentsMs = reading(31, &departmentLines, &departmentsCommitMs, &departmentFaults);
  const double pluMs = reading(32, &pluLines, &pluCommitMs, &pluFaults);
  // The Z report's number: the day's file scanned to its end for the last
  // report of its kind.
  int32_t scanned = 0;
  {
    FileDBHandle daily = engine.PrfOpen(3, nullptr);
    scanned = daily ? FileDBRecGetSize(daily) : -1;
    if (daily) FileDBDelete(daily);
    if (scanned < dayRecords) {
      std::printf("the day's file holds %d records, fewer than the %lld written\n", scanned,
                  static_cast<long long>(dayRecords));
      ++failures;
    }
  }
  uint8_t heading[line::kSize];
  uint64_t scanStart = platform::monotonicNanoseconds();
  engine.BuildReportHeader(heading, kReportDepartments, 0, 0);
  const double scanMs = millisecondsSince(scanStart);
  if (getI32(heading, line::kPrice) != kEarlierReport + 1) {
    std::printf("Z report number %d, not %d\n", getI32(heading, line::kPrice), kEarlierReport + 1);
    ++failures;
  }

  // SQLite over the same rows, in memory.
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
  sqlite3_exec(db, "CREATE TABLE sales(plu INTEGER, department INTEGER, quantity INTEGER, amount INTEGER)", nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO sales VALUES(?,?,?,?)", -1, &insert, nullptr);
  for (const SaleLine& s : day) {
    sqlite3_bind_int(insert, 1, s.plu);
    sqlite3_bind_int(insert, 2, s.department);
    sqlite3_bind_int(insert, 3, s.quantity);
    sqlite3_bind_int(insert, 4, s.amount);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto groupBy = [&](const char* sql) {
    const uint64_t start = platform::monotonicNanoseconds();
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &q, nullptr);
    int64_t quantity = 0, amount = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      quantity += sqlite3_column_int64(q, 1);
      amount += sqlite3_column_int64(q, 2);
    }
    sqlite3_finalize(q);
    const double ms = millisecondsSince(start);
    if (quantity != dayQuantity || amount != dayAmount) {
      std::printf("SQLite's sums differ from the day's: %s\n", sql);
      ++failures;
    }
    return ms;
  };
  const double sqlDepartments =
      groupBy("SELECT department, SUM(quantity), SUM(amount) FROM sales GROUP BY department ORDER BY department");
  const double sqlPlu = groupBy("SELECT plu, SUM(quantity), SUM(amount) FROM sales GROUP BY plu ORDER BY plu");
  sqlite3_close(db);

  // SQLite doing the reading's durable work: the same GROUP BY over the
  // rows in a file beside the data folder, its result rows stored in a
  // table in one transaction synced as the reading's commit is
  // (synchronous=FULL), then read back and checked.
  const std::string storedPath = std::string(argv[1]) + "/reading_bench.sqlite3";
  std::remove(storedPath.c_str());
  std::remove((storedPath + "-journal").c_str());
  double sqlPluStored = 0;
  {
    sqlite3* file = nullptr;
    bool ok = sqlite3_open(storedPath.c_str(), &file) == SQLITE_OK &&
              sqlite3_exec(file,
                           "PRAGMA synchronous=FULL;"
                           "CREATE TABLE sales(plu INTEGER, department INTEGER, quantity INTEGER, amount INTEGER);"
                           "CREATE TABLE reading(plu INTEGER PRIMARY KEY, quantity INTEGER, amount INTEGER);"
                           "BEGIN",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* row = nullptr;
    ok = ok && sqlite3_prepare_v2(file, "INSERT INTO sales VALUES(?,?,?,?)", -1, &row, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < day.size(); ++i) {
      sqlite3_bind_int(row, 1, day[i].plu);
      sqlite3_bind_int(row, 2, day[i].department);
      sqlite3_bind_int(row, 3, day[i].quantity);
      sqlite3_bind_int(row, 4, day[i].amount);
      ok = sqlite3_step(row) == SQLITE_DONE && sqlite3_reset(row) == SQLITE_OK;
    }
    sqlite3_finalize(row);
    ok = ok && sqlite3_exec(file, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const uint64_t start = platform::monotonicNanoseconds();
    ok = ok && sqlite3_exec(file,
                            "BEGIN;"
                            "INSERT INTO reading SELECT plu, SUM(quantity), SUM(amount) FROM sales GROUP BY plu "
                            "ORDER BY plu;"
                            "COMMIT",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlPluStored = millisecondsSince(start);
    sqlite3_stmt* sums = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(file, "SELECT SUM(quantity), SUM(amount) FROM reading", -1, &sums, nullptr) == SQLITE_OK &&
         sqlite3_step(sums) == SQLITE_ROW && sqlite3_column_int64(sums, 0) == dayQuantity &&
         sqlite3_column_int64(sums, 1) == dayAmount;
    sqlite3_finalize(sums);
    if (!ok) {
      std::printf("SQLite's stored reading differs from the day's sums, or failed: %s\n", sqlite3_errmsg(file));
      ++failures;
    }
    sqlite3_close(file);
    std::remove(storedPath.c_str());
  }

  std::printf("X reading of departments:      %8.2f ms (%d lines)\n", departmentsMs, departmentLines);
  std::printf("  its commit alone:            %8.2f ms\n", departmentsCommitMs);
  std::printf("X reading of PLU items:        %8.2f ms (%d lines)\n", pluMs, pluLines);
  std::printf("  its commit alone:            %8.2f ms (its lines committed once more)\n", pluCommitMs);
  std::printf("  built and listed:            %8.2f ms\n", pluMs - pluCommitMs);
  std::printf("  fresh pages it touched:      %8ld (minor page faults)\n", pluFaults);
  std::printf("Z report number (day's file):  %8.2f ms (%d records scanned)\n", scanMs, scanned);
  std::printf("SQLite GROUP BY department:    %8.2f ms\n", sqlDepartments);
  std::printf("SQLite GROUP BY PLU:           %8.2f ms\n", sqlPlu);
  std::printf("  its rows stored and synced:  %8.2f ms (a file, synchronous=FULL)\n", sqlPluStored);
  std::printf("departments / SQLite:          %8.1f\n", sqlDepartments > 0 ? departmentsMs / sqlDepartments : 0.0);
  std::printf("PLU / SQLite:                  %8.1f\n", sqlPlu > 0 ? pluMs / sqlPlu : 0.0);
  std::printf("PLU / SQLite stored:           %8.1f\n", sqlPluStored > 0 ? pluMs / sqlPluStored : 0.0);
  std::printf("day's file scan / SQLite PLU:  %8.1f\n", sqlPlu > 0 ? scanMs / sqlPlu : 0.0);
  if (failures) std::printf("failures: %d (the figures above are not to be trusted)\n", failures);
  return failures ? 1 : 0;
}
