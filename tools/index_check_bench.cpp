// index_check_bench: what a start and the look-ups pay for trusting the
// indexes at a shop's size. A start after a use that ended on the disk
// (it walks no index) beside one after a kill (it walks every index), then
// a code's first miss of the run (it walks the item code index once), a
// miss after it, and a hit.
//
//   index_check_bench <data folder made by mkdemo> [PLU items, default 40000] [rounds, default 5]
//
// The tool adds PLU items up to the count, then times each step in rounds,
// each on an engine opened anew: the figure is the median of the rounds
// with their range. The files are in the page cache from the second round
// on (a warm start). Use a fresh copy of a demo project made for the purpose.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "platform/base/message_box.h"
#include "platform/base/precise_clock.h"
#include "platform/ui/window.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "tools/bench_rounds.h"
#include "tools/bench_shop.h"

using namespace varnex::reg;
namespace ui = platform::ui;

namespace {

double msSince(uint64_t start) { return static_cast<double>(platform::monotonicNanoseconds() - start) / 1e6; }

using varnex::bench::printMilliseconds;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: index_check_bench <data folder made by mkdemo> [PLU items] [rounds]\n");
    return 2;
  }
  const int32_t items = argc > 2 ? std::atoi(argv[2]) : 40000;
  const int32_t rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (items <= 0 || rounds < 1) return 2;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
  platform::setMessageBoxAnswerer({});
  ZemtaEnableLastErrorMessage(0);
  {
    CRegCom engine;
    engine.SetDataFolder(argv[1]);
    if (!engine.Open()) {
      std::fprintf(stderr, "index_check_bench: no register project in %s (make one with mkdemo)\n", argv[1]);
      return 1;
    }
    const int32_t grown = varnex::bench::growItems(engine, items);
    if (grown < 0) return 1;
    std::printf("PLU items: %d\n", grown);
  }
  std::vector<double> ended, killed, firstMiss, laterMiss, hit;
  char known[16];
  std::snprintf(known, sizeof known, "29%010d", items / 2);
  for (int32_t round = 0; round < rounds; ++round) {
    for (const bool endedOnDisk : {false, true}) {
      CRegCom engine;
      engine.SetDataFolder(argv[1]);
      engine.SetLastUseEndedOnDisk(endedOnDisk);
      engine.SetHoldsFolderAlone(true);
      uint64_t start = platform::monotonicNanoseconds();
      if (!engine.Open()) return 1;
      (endedOnDisk ? ended : killed).push_back(msSince(start));
      if (!endedOnDisk) continue;
      uint8_t r[256];
      start = platform::monotonicNanoseconds();
      if (engine.GetPluRecord("2999999999990", r) != -1) return 1;
      firstMiss.push_back(msSince(start));
      start = platform::monotonicNanoseconds();
      if (engine.GetPluRecord("2999999999991", r) != -1) return 1;
      laterMiss.push_back(msSince(start));
      start = platform::monotonicNanoseconds();
      if (engine.GetPluRecord(known, r) < 0) return 1;
      hit.push_back(msSince(start));
    }
  }
  printMilliseconds("start after a use that ended on the disk", ended);
  printMilliseconds("start after a kill (every index walked)", killed);
  printMilliseconds("first miss of the run (the code index walked)", firstMiss);
  printMilliseconds("a miss after it", laterMiss);
  printMilliseconds("a hit", hit);
  return 0;
}
