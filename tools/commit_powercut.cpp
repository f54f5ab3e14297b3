// commit_powercut: the two halves of the power-cut test of the commit
// (scripts/powercut-test.sh runs them against a loop-mounted file system).
//
//   commit_powercut sell <data folder> <sales> <progress file> [pause] [shared]
//     commits five-line sales one after the other, starting the checkpoint
//     beside the register after every seventh; after each commit returns,
//     its number goes into the progress file (written and synced), so that a
//     copy of the disk taken later must hold at least that many sales. With
//     a pause (milliseconds), the next customer comes that much later, as at
//     a counter: the copies then keep pace with the sales. Every seventh
//     sale (the fourth after a checkpoint) is one of a PLU item, which no
//     other sale touches; "shared": a second register of the data folder
//     commits those, each in a process of its own (commit_powercut other),
//     while this one stands idle, its files let go as the idle tick lets
//     them go. The folder may be given by another path than the second
//     register's (a link to it, say).
//   commit_powercut other <data folder> <sale> <result file>
//     that second register: commits the sale's number's sale, lets its files
//     go as the idle tick does, writes "ok" (or why not) into the result
//     file, and ends at once, without the close and its checkpoint.
//   commit_powercut check <data folder> <fresh data folder> <sales returned>
//     opens the data folder of a disk copy (the start finishes what the cut
//     left), counts the sales in today's daily receipt file, commits as many
//     sales into the fresh copy of the project without any cut, and compares
//     every counter of the two. Exit 0 when every returned sale is there,
//     whole, nothing is half posted and the start told no damage; 1
//     otherwise, with the reason.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/precise_clock.h"
#include "platform/base/process.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"
#include "zemta/tax.h"
#include "tools/bench_shop.h"

using namespace varnex::reg;
using varnex::bench::lineOf;

namespace {

// Whether sale n is one of a PLU item.
bool pluSale(int n) { return n % 7 == 3; }

// The demo's JAN code of PLU item n (1-20).
std::string demoJan(int n) {
  char code[16];
  std::snprintf(code, sizeof code, "4912345%05dC", n);
  BccMake(code, 13);
  return code;
}

// Sale n: two items in departments of 8 % and 10 %, the subtotal, cash and
// the change; the quantity varies so that each sale moves other amounts.
// Every fifth sale has a thousand more lines of the second item, so that
// its records go to the journal and the daily file a piece at a time. A
// PLU sale (pluSale) is one item of the demo's PLU, the subtotal, cash and
// the change.
MemoryBlockHandle saleBlock(int n) {
  if (pluSale(n)) {
    const int32_t q = 1 + n % 4;
    std::vector<uint8_t> item = lineOf(kKeyDepartment, 1, q, 128, 128 * q, (1 << line::kRateShift) | line::kPointTarget);
    const std::string code = demoJan(1);
    std::memcpy(item.data() + line::kCode, code.data(), std::min<size_t>(code.size(), line::kCodeLen));
    const int32_t cash = 1000;
    MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
    for (const auto& l : {item, lineOf(kKeySystemLine, kLineSubtotal, 0, 0, 128 * q, line::kDouble),
                          lineOf(kKeyTrans1, kTenderCash, 1, 0, cash),
                          lineOf(kKeySystemLine, kLineChange, 0, 0, cash - 128 * q)})
      WriteDataMemory(block, l.data(), line::kSize);
    return block;
  }
  const int32_t q = 1 + n % 3;
  const int32_t bottles = n % 5 == 4 ? 1001 : 1;
  const int32_t total = 128 * q + 500 * bottles;
  const int32_t cash = total - total % 1000 + 1000;
  const uint16_t rate1 = 1 << line::kRateShift;
  std::vector<std::vector<uint8_t>> sale = {lineOf(kKeyDepartment, 1, q, 128, 128 * q, rate1 | line::kPointTarget)};
  sale.insert(sale.end(), static_cast<size_t>(bottles), lineOf(kKeyDepartment, 5, 1, 500, 500));
  sale.push_back(lineOf(kKeySystemLine, kLineSubtotal, 0, 0, total, line::kDouble));
  sale.push_back(lineOf(kKeyTrans1, kTenderCash, 1, 0, cash));
  sale.push_back(lineOf(kKeySystemLine, kLineChange, 0, 0, cash - total));
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  for (const auto& l : sale) WriteDataMemory(block, l.data(), line::kSize);
  return block;
}

bool openEngine(CRegCom& engine, const char* folder) {
  engine.SetDataFolder(folder);
  if (!engine.Open()) {
    std::fprintf(stderr, "commit_powercut: no register project in %s\n", folder);
    return false;
  }
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine.Table(kClerkTable), 0, manager.data()) != 0) return false;
  engine.Preferences().SetManager(manager.data());
  return true;
}

bool commit(CRegCom& engine, int n) {
  MemoryBlockHandle block = saleBlock(n);
  const CommitOutcome outcome = engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
  DeleteMemory(block);
  return outcome.kind == CommitOutcome::Kind::kCommitted;
}

// Sale n committed by a second register in a process of its own, this
// one idle meanwhile (its checkpoint's syncs done, its files let go as the
// idle tick lets them go). True once the other register said it committed.
bool commitElsewhere(CRegCom& engine, const char* self, const char* folder, int n, const std::string& result) {
  while (engine.Journals().CheckpointBesideRunning()) platform::sleepMilliseconds(1);
  const uint64_t idle = platform::monotonicNanoseconds() + SaleJournals::kHoldIdleMilliseconds * 2000000ull;
  engine.UseClock([idle] { return idle; });
  engine.ReleaseIdleHolds();
  engine.UseClock(nullptr);
  platform::deleteFile(result);
  int32_t process = 0;
  const std::string command =
      std::string("\"") + self + "\" other \"" + folder + "\" " + std::to_string(n) + " \"" + result + "\"";
  if (!platform::startProcess(command, platform::ProcessPriority::Normal, std::string(), process)) return false;
  for (int waited = 0; waited < 60000; waited += 5) {
    platform::File file = platform::File::open(result, platform::kFileRead, platform::kShareRead | platform::kShareWrite | platform::kShareDelete, platform::kOpenExisting);
    char text[200] = {};
    uint32_t done = 0;
    if (file.isOpen() && file.read(text, sizeof text - 1, &done) && done > 0 && text[done - 1] == '\n') {
      if (std::strcmp(text, "ok\n") == 0) return true;
      std::fprintf(stderr, "commit_powercut: the other register: %s", text);
      return false;
    }
    platform::sleepMilliseconds(5);
  }
  std::fprintf(stderr, "commit_powercut: the other register did not answer\n");
  return false;
}

// The second register's part: sale n, its files let go, the result written
// (whole once it ends in a line feed), and the process ended without the
// close's checkpoint.
int other(const char* folder, int n, const char* result) {
  auto* engine = new CRegCom;  // never closed: the close takes a checkpoint
  std::string outcome = "ok";
  if (!openEngine(*engine, folder)) {
    outcome = "no register project";
  } else if (!commit(*engine, n)) {
    outcome = "sale " + std::to_string(n + 1) + " failed";
  } else {
    const uint64_t idle = platform::monotonicNanoseconds() + SaleJournals::kHoldIdleMilliseconds * 2000000ull;
    engine->UseClock([idle] { return idle; });
    engine->ReleaseIdleHolds();
  }
  platform::File file = platform::File::open(result, platform::kFileWrite, platform::kShareRead, platform::kCreateAlways);
  const std::string text = outcome + "\n";
  uint32_t done = 0;
  const bool told = file.isOpen() && file.write(text.data(), static_cast<uint32_t>(text.size()), &done);
  file.close();
  std::fflush(nullptr);
  std::_Exit(told && outcome == "ok" ? 0 : 1);
}

int sell(const char* self, const char* folder, int sales, const char* progress, uint32_t pause, bool shared) {
  CRegCom engine;
  if (!openEngine(engine, folder)) return 1;
  const std::string result = std::string(progress) + ".other";
  for (int n = 0; n < sales; ++n) {
    const bool committed = shared && pluSale(n) ? commitElsewhere(engine, self, folder, n, result) : commit(engine, n);
    if (!committed) {
      std::fprintf(stderr, "commit_powercut: sale %d failed\n", n + 1);
      return 1;
    }
    // Now and then the checkpoint starts between sales, as the idle tick
    // starts it: the sales after it go on while its syncs run.
    if (n % 7 == 6 && engine.Journals().CheckpointBeside() != 0) {
      std::fprintf(stderr, "commit_powercut: the checkpoint after sale %d failed\n", n + 1);
      return 1;
    }
    platform::File file = platform::File::open(progress, platform::kFileWrite, platform::kShareRead,
                                               platform::kCreateAlways);
    const std::string text = std::to_string(n + 1) + "\n";
    uint32_t done = 0;
    if (!file.isOpen() || !file.write(text.data(), static_cast<uint32_t>(text.size()), &done) || !file.syncData())
      return 1;
    if (pause > 0) platform::sleepMilliseconds(pause);
  }
  return 0;
}

const TableIndex kCounted[] = {kSettingsTable, kCustomerTable, kDepartmentTable, kPluTable, kGroupTable,
                               kClerkTable,    kTrans1Table,   kTrans2Table,     kTrans3Table, kFixedTotalTable};

struct Counted {
  TableIndex table;
  int32_t number;
  std::vector<uint8_t> image;
};

std::vector<Counted> counters(CRegCom& engine) {
  std::vector<Counted> records;
  for (TableIndex t : kCounted) {
    const int32_t count = FileDBRecGetSize(engine.Table(t));
    for (int32_t n = 0; n < count; ++n) {
      std::vector<uint8_t> r(kTables[t].recordLen);
      FileDBRecRead(engine.Table(t), n, r.data());
      records.push_back({t, n, r});
    }
  }
  return records;
}

// The first record that differs, described; empty when none does.
std::string firstDifference(const std::vector<Counted>& a, const std::vector<Counted>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " records against " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].image == b[i].image) continue;
    size_t at = 0;
    while (a[i].image[at] == b[i].image[at]) ++at;
    at &= ~size_t{3};
    return "table " + std::to_string(a[i].table) + " record " + std::to_string(a[i].number) + " offset " +
           std::to_string(at) + ": " + std::to_string(getI32(a[i].image.data(), at)) + " against " +
           std::to_string(getI32(b[i].image.data(), at));
  }
  return {};
}

// Sales in today's daily file (closing records), or -1 when it is not whole.
int salesInDailyFile(CRegCom& engine) {
  FileDBHandle file = engine.DayFiles().PrfOpen(3, nullptr);
  const int32_t count = file ? FileDBRecGetSize(file) : -1;
  int sales = count < 0 ? -1 : 0;
  for (int32_t n = 0; n < count; ++n) {
    std::vector<uint8_t> l(line::kSize);
    FileDBRecRead(file, n, l.data());
    if (keyType(getU16(l.data(), line::kKeyCode)) != kKeyClosing) continue;
    ++sales;
    if (getU16(l.data(), line::kPrice) != sales) {
      std::fprintf(stderr, "commit_powercut: sale %d has receipt number %u\n", sales, getU16(l.data(), line::kPrice));
      sales = -1;
      break;
    }
  }
  if (file) FileDBDelete(file);
  return sales;
}

// The error log's text (empty when there is none).
std::string errorLog(const char* folder) {
  std::string text;
  platform::File file = platform::File::open(std::string(folder) + "/Error.log", platform::kFileRead,
                                             platform::kShareRead | platform::kShareWrite, platform::kOpenExisting);
  char buffer[4096];
  uint32_t done = 0;
  while (file.isOpen() && file.read(buffer, sizeof buffer, &done) && done > 0) text.append(buffer, done);
  return text;
}

int check(const char* folder, const char* fresh, int returned) {
  CRegCom cut;
  if (!openEngine(cut, folder)) return 1;
  // A power cut is no damage: the start tells none.
  const std::string log = errorLog(folder);
  if (log.find("damaged, told") != std::string::npos) {
    std::fprintf(stderr, "commit_powercut: the start told damage after a power cut:\n%s", log.c_str());
    return 1;
  }
  const int sales = salesInDailyFile(cut);
  if (sales < returned) {
    std::fprintf(stderr, "commit_powercut: %d sales in the daily file, %d had returned\n", sales, returned);
    return 1;
  }
  CRegCom whole;
  if (!openEngine(whole, fresh)) return 1;
  for (int n = 0; n < sales; ++n)
    if (!commit(whole, n)) return 1;
  const std::string difference = firstDifference(counters(cut), counters(whole));
  if (!difference.empty()) {
    std::fprintf(stderr, "commit_powercut: the counters are not those of %d whole sales (%s)\n", sales,
                 difference.c_str());
    return 1;
  }
  std::printf("%d sales whole (%d had returned)\n", sales, returned);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ZemtaEnableLastErrorMessage(0);
  const bool shared = argc == 7 && std::strcmp(argv[6], "shared") == 0;
  if ((argc == 5 || argc == 6 || shared) && std::strcmp(argv[1], "sell") == 0)
    return sell(argv[0], argv[2], std::atoi(argv[3]), argv[4], argc >= 6 ? static_cast<uint32_t>(std::atoi(argv[5])) : 0,
                shared);
  if (argc == 5 && std::strcmp(argv[1], "other") == 0) return other(argv[2], std::atoi(argv[3]), argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "check") == 0) return check(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: commit_powercut sell <data folder> <sales> <progress file> [pause ms] [shared]\n"
               "       commit_powercut other <data folder> <sale> <result file>\n"
               "       commit_powercut check <data folder> <fresh data folder> <sales returned>\n");
  return 2;
}
