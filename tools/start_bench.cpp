// start_bench: what the engine's start costs at a shop's size, after a use
// that closed and after one that was killed with sales in the journal.
//
//   start_bench <data folder made by mkdemo> [PLU items, default 40000] [rounds, default 6] [sales, default 20]
//
// The tool adds PLU items up to the count, then in each round runs itself
// again to commit the sales and end without closing anything (as a kill
// leaves the files: written, nothing closed, the journal not checkpointed),
// times the start after it, closes, and times the start after that close.
// Each start is an engine opened anew; a figure is the median of the rounds
// with their range. The files are in the page cache (a warm start). It
// builds against releases whose engine does not know how the last use
// ended: their start is timed as they make it (copy tools/bench_shop.h
// beside it into the older tree). Use a fresh copy of a demo
// project made for the purpose.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/message_box.h"
#include "platform/base/precise_clock.h"
#include "platform/ui/window.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"
#include "tools/bench_rounds.h"
#include "tools/bench_shop.h"

using namespace varnex::reg;
using varnex::bench::lineOf;
namespace ui = platform::ui;

namespace {

double msSince(uint64_t start) { return static_cast<double>(platform::monotonicNanoseconds() - start) / 1e6; }

using varnex::bench::printMilliseconds;

// Tells the engine how the last use ended, where it asks.
template <typename Engine>
void lastUseEnded(Engine& engine, bool onDisk) {
  if constexpr (requires(Engine& e) { e.SetLastUseEndedOnDisk(true); }) engine.SetLastUseEndedOnDisk(onDisk);
  if constexpr (requires(Engine& e) { e.SetHoldsFolderAlone(true); }) engine.SetHoldsFolderAlone(true);
}

// Commits the sales and ends at once, nothing closed: what a kill leaves.
int commitAndEnd(const char* folder, int sales) {
  CRegCom* engine = new CRegCom;
  engine->SetDataFolder(folder);
  if (!engine->Open()) return 1;
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine->Table(kClerkTable), 0, manager.data()) != 0) return 1;
  engine->Preferences().SetManager(manager.data());
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  const uint16_t rate1 = 1 << line::kRateShift;
  for (const auto& l : {lineOf(kKeyDepartment, 1, 2, 128, 256, rate1 | line::kPointTarget),
                        lineOf(kKeyDepartment, 5, 1, 500, 500),
                        lineOf(kKeySystemLine, kLineSubtotal, 0, 0, 756, line::kDouble),
                        lineOf(kKeyTrans1, kTenderCash, 1, 0, 1000), lineOf(kKeySystemLine, kLineChange, 0, 0, 244)})
    WriteDataMemory(block, l.data(), line::kSize);
  for (int i = 0; i < sales; ++i)
    if (engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).kind != CommitOutcome::Kind::kCommitted)
      return 1;
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
  platform::setMessageBoxAnswerer({});
  ZemtaEnableLastErrorMessage(0);
  if (argc == 4 && std::strcmp(argv[1], "--commit-and-end") == 0) return commitAndEnd(argv[2], std::atoi(argv[3]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: start_bench <data folder made by mkdemo> [PLU items] [rounds] [sales]\n");
    return 2;
  }
  const int32_t items = argc > 2 ? std::atoi(argv[2]) : 40000;
  const int32_t rounds = argc > 3 ? std::atoi(argv[3]) : 6;
  const int32_t sales = argc > 4 ? std::atoi(argv[4]) : 20;
  if (items <= 0 || rounds < 1 || sales < 1) return 2;
  {
    CRegCom engine;
    engine.SetDataFolder(argv[1]);
    if (!engine.Open()) {
      std::fprintf(stderr, "start_bench: no register project in %s (make one with mkdemo)\n", argv[1]);
      return 1;
    }
    const int32_t grown = varnex::bench::growItems(engine, items);
    if (grown < 0) return 1;
    std::printf("PLU items: %d, %d sales before each kill\n", grown, sales);
  }
  const std::string child = std::string("\"") + argv[0] + "\" --commit-and-end \"" + argv[1] + "\" " +
                            std::to_string(sales);
  std::vector<double> ended, killed;
  for (int32_t round = 0; round < rounds; ++round) {
    if (std::system(child.c_str()) != 0) {
      std::fprintf(stderr, "start_bench: the sales before the kill failed\n");
      return 1;
    }
    for (const bool endedOnDisk : {false, true}) {
      CRegCom engine;
      engine.SetDataFolder(argv[1]);
      lastUseEnded(engine, endedOnDisk);
      const uint64_t start = platform::monotonicNanoseconds();
      if (!engine.Open()) return 1;
      (endedOnDisk ? ended : killed).push_back(msSince(start));
    }
  }
  printMilliseconds("start after a close", ended);
  printMilliseconds("start after a kill (sales in the journal)", killed);
  return 0;
}
