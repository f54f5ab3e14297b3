// sale_bench: rings up scripted sales on the registration screen, offscreen,
// and sets the keys beside peers doing the same work in the same run: the
// completing key beside the same sale's commit made straight on the engine,
// and an item key beside one 96-byte synced append to a file held open (the
// floor of the line it writes to the open sale's file).
//
//   sale_bench <data folder made by mkdemo> [sales per round, default 40] [--rounds n, default 5] [--print]
//
// Each sale is five department items typed on the keyboard (digits through
// the input filter, department keys as touch keys) and paid in cash with
// Enter. A key is timed until the screen has painted it; the part of that
// after the key's handler returned (painting) is printed beneath it. The key that
// completes the sale also commits it and (with --print) prints its receipt
// to the PDF target.
//
// The shop is measured as shipped first (a demo shop is linked to its own
// outside database), then with the link dropped, each against its own
// peers. In each round, every sale is followed by its peers: the same lines
// committed once straight on the engine (meeting the machine as the clerk's
// keys left it, once the blocks of the sale's removed file, which are freed
// off the keys, are), then the five appends; after the round's sales the same
// commit made back to back, with all it needs cached, is timed too. A
// figure is the median of the rounds' medians with their range; a ratio the
// median of the rounds' ratios. The first sale of each phase is printed
// apart (the files and the link fresh).
//
// Last, each shop rings sales at a shop's pace: a pause of 1.1 s and one of
// 5 s before each sale, the main window's idle tick run in it as the
// program runs it (the commit's files let go a second after the last sale).
// Its first item key, its later item keys and its completing key are set
// beside their peers after the same pause: the appends (the first, then
// four more) and the same sale's commit alone, made straight one after the
// other. In each round each pause is had once by the sale and once by its
// peers, which goes first taking turns.
//
// The project's counters and today's daily receipt file grow by every sale:
// use a copy of a demo project made for the purpose.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/view/reg_view.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/file.h"
#include "platform/base/message_box.h"
#include "platform/base/precise_clock.h"
#include "platform/ui/desktop.h"
#include "platform/ui/frame.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "tools/bench_rounds.h"
#include "tools/shop_pace.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"

using namespace varnex::reg;
namespace ui = platform::ui;

namespace {

double microseconds(uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1000.0; }

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}


}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sale_bench <data folder made by mkdemo> [sales per round] [--rounds n] [--print]\n");
    return 2;
  }
  int sales = 40, rounds = 5;
  bool print = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print") == 0) print = true;
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else sales = std::atoi(argv[i]);
  }
  if (sales < 2 || rounds < 2) return 2;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
  // No one sees a box off screen: the engine's messages go to standard error.
  platform::setMessageBoxAnswerer({});
  ZemtaEnableLastErrorMessage(0);

  CRegCom engine;
  engine.SetDataFolder(argv[1]);
  if (!engine.Open()) {
    std::fprintf(stderr, "sale_bench: no register project in %s (make one with mkdemo)\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine.Table(kClerkTable), 0, manager.data()) != 0) return 1;
  engine.Preferences().SetManager(manager.data());

  varnex::shell::CREGApp app;
  app.m_pRegCom = &engine;
  app.ReceiptPrinter().SetPrintEngine(&engine);
  app.ReceiptPrinter().LoadReceiptSettings();
  app.LoadPrinterSettings();
  app.ReceiptPrinter().m_bReceiptOn = print ? 1 : 0;

  ui::Frame frame("RegFrame", "登録１", ui::Rect{0, 0, 800, 600});
  auto* view = static_cast<CRegView*>(frame.setView(std::make_unique<CRegView>(&engine, &app, 7)));
  if (!view) return 1;
  ui::showWindow(frame.handle(), true);
  ui::processPendingMessages();

  const struct {
    uint16_t department;
    const char* price;
  } items[] = {{1, "128"}, {1, "198"}, {3, "168"}, {5, "980"}, {6, "298"}};

  // The closing records of today's daily file: every sale rung up and every
  // commit alone must add one.
  auto closings = [&engine]() {
    FileDBHandle daily = engine.DayFiles().PrfOpen(3, nullptr);
    if (!daily) return -1;
    FileDBOpenEx(daily, FILEDB_MODE_READ);  // one open for the whole scan
    const int32_t count = FileDBRecGetSize(daily);
    int32_t found = 0;
    std::vector<uint8_t> l(line::kSize);
    for (int32_t n = 0; n < count; ++n)
      if (FileDBRecRead(daily, n, l.data()) == 0 && keyType(getU16(l.data(), line::kKeyCode)) == kKeyClosing) ++found;
    FileDBCloseEx(daily);
    FileDBDelete(daily);
    return found;
  };

  auto typeKey = [&](uint32_t virtualKey) {
    ui::sendKeyInput(view->handle(), virtualKey, true, false, false, false);
    ui::sendKeyInput(view->handle(), virtualKey, false, false, false, false);
  };
  // A key's time, and of it the part spent after its handler returned,
  // painting what it changed (painted).
  double painted = 0;
  auto timed = [&](const auto& action) {
    const uint64_t start = platform::monotonicNanoseconds();
    action();
    const uint64_t handled = platform::monotonicNanoseconds();
    ui::processPendingMessages();
    const uint64_t end = platform::monotonicNanoseconds();
    painted = microseconds(end - handled);
    return microseconds(end - start);
  };
  int32_t failures = 0, committedByUs = 0;
  size_t keysPerSale = 0;

  // One sale by keys: the times of its item keys (the department key that
  // writes the line), of its other keys, and of its completing key.
  struct Sale {
    std::vector<double> itemKeys, otherKeys, itemPaints;
    double completing = 0, completingPaint = 0;
  };
  auto ringSale = [&]() {
    Sale sale;
    for (const auto& item : items) {
      for (const char* c = item.price; *c; ++c) sale.otherKeys.push_back(timed([&] { typeKey(static_cast<uint8_t>(*c)); }));
      const std::string number = std::to_string(item.department);
      sale.itemKeys.push_back(timed([&] {
        ui::sendMessage(view->handle(), WM_REG_PANELKEY, kKeyDepartment, reinterpret_cast<LPARAM>(number.c_str()));
      }));
      sale.itemPaints.push_back(painted);
    }
    for (const char* c = "5000"; *c; ++c) sale.otherKeys.push_back(timed([&] { typeKey(static_cast<uint8_t>(*c)); }));
    sale.completing = timed([&] { typeKey(ui::kVkReturn); });
    sale.completingPaint = painted;
    if (view->Sale().SaleOpen()) ++failures;
    ++committedByUs;
    keysPerSale = sale.itemKeys.size() + sale.otherKeys.size() + 1;
    return sale;
  };

  // The commit's peer: the first sale's lines committed straight on the
  // engine, as the completing key commits them.
  std::vector<uint8_t> closing(line::kSize);
  MemoryBlockHandle block = nullptr;
  auto keepLines = [&]() {
    if (block) return;
    block = CreateMemory(nullptr, 0, 4096);
    for (int32_t n = 0; n + 1 < view->Sale().LineCount(); ++n) {
      std::vector<uint8_t> l(line::kSize);
      view->Sale().ReadLine(n, l.data());
      WriteDataMemory(block, l.data(), line::kSize);
    }
  };
  auto commitAlone = [&]() {
    const uint64_t start = platform::monotonicNanoseconds();
    if (!engine.Journals().PrfUpdate(kModeRegister1, block, closing.data(), nullptr, 0).Committed()) ++failures;
    ++committedByUs;
    return microseconds(platform::monotonicNanoseconds() - start);
  };

  // The item key's peer: one 96-byte line appended to a file held open and
  // forced to the disk, as the item key writes its line to the open sale's
  // file.
  const std::string floorPath = engine.DataFolder() + "sale_bench.lines";
  platform::File floorFile = platform::File::open(floorPath, platform::kFileRead | platform::kFileWrite,
                                                  platform::kShareRead, platform::kCreateAlways,
                                                  platform::kFileWriteThrough);
  if (!floorFile.isOpen()) {
    std::fprintf(stderr, "sale_bench: cannot make %s\n", floorPath.c_str());
    return 1;
  }
  int64_t appendsMade = 0;
  auto syncedAppend = [&]() {
    const uint8_t l[line::kSize] = {};
    uint32_t done = 0;
    const uint64_t start = platform::monotonicNanoseconds();
    if (!floorFile.write(l, line::kSize, &done) || done != line::kSize) ++failures;
    ++appendsMade;
    return microseconds(platform::monotonicNanoseconds() - start);
  };

  // A phase: the shop as it stands, in rounds.
  struct Phase {
    double firstKey = 0, firstCommit = 0;
    std::vector<double> completing, commit, backToBack, itemKey, append, otherKey;
    std::vector<double> completingPaint, itemPaint, freeing, firstItemKey;
    std::vector<double> keyRatio, backToBackRatio, itemRatio;
  };
  auto runPhase = [&]() {
    Phase phase;
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> completing, commit, backToBack, itemKey, append, otherKey, completingPaint, itemPaint,
          freeing, firstItemKey;
      for (int s = 0; s < sales; ++s) {
        const Sale sale = ringSale();
        // The blocks of the sale's removed temporary file are freed on a
        // thread of their own, off the keys: that ends before the peers are
        // timed, so that they do not pay for it (its time is printed apart).
        const uint64_t freeingStart = platform::monotonicNanoseconds();
        platform::waitForFreedBlocks();
        const double freed = microseconds(platform::monotonicNanoseconds() - freeingStart);
        keepLines();
        const double alone = commitAlone();
        if (round == 0 && s == 0) {
          phase.firstKey = sale.completing;
          phase.firstCommit = alone;
          continue;
        }
        completing.push_back(sale.completing);
        completingPaint.push_back(sale.completingPaint);
        freeing.push_back(freed);
        firstItemKey.push_back(sale.itemKeys.front());
        itemPaint.insert(itemPaint.end(), sale.itemPaints.begin(), sale.itemPaints.end());
        commit.push_back(alone);
        itemKey.insert(itemKey.end(), sale.itemKeys.begin(), sale.itemKeys.end());
        otherKey.insert(otherKey.end(), sale.otherKeys.begin(), sale.otherKeys.end());
        for (size_t i = 0; i < sale.itemKeys.size(); ++i) append.push_back(syncedAppend());
      }
      for (int s = 0; s < sales; ++s) backToBack.push_back(commitAlone());
      phase.completing.push_back(median(completing));
      phase.commit.push_back(median(commit));
      phase.backToBack.push_back(median(backToBack));
      phase.itemKey.push_back(median(itemKey));
      phase.append.push_back(median(append));
      phase.otherKey.push_back(median(otherKey));
      phase.completingPaint.push_back(median(completingPaint));
      phase.itemPaint.push_back(median(itemPaint));
      phase.freeing.push_back(median(freeing));
      phase.firstItemKey.push_back(median(firstItemKey));
    }
    phase.keyRatio = varnex::bench::ratiosOf(phase.completing, phase.commit);
    phase.backToBackRatio = varnex::bench::ratiosOf(phase.completing, phase.backToBack);
    phase.itemRatio = varnex::bench::ratiosOf(phase.itemKey, phase.append);
    return phase;
  };

  // The shop's pace: each key after a pause beside its peer after the same
  // pause, round by round (the median of the later item keys of a sale, and
  // of the four later appends).
  constexpr uint32_t kPauses[] = {1100, 5000};
  constexpr size_t kLaterAppends = 4;
  struct Paced {
    std::vector<double> firstKey, laterKey, completing, firstAppend, laterAppend, commit;
  };
  struct Pace {
    Paced at[std::size(kPauses)];
  };
  auto runPace = [&]() {
    Pace pace;
    for (int round = 0; round < rounds; ++round)
      for (size_t p = 0; p < std::size(kPauses); ++p)
        for (int side = 0; side < 2; ++side) {
          varnex::bench::pauseWithIdleTick(engine, kPauses[p]);
          Paced& paced = pace.at[p];
          if ((side == 0) == (round % 2 == 0)) {
            const Sale sale = ringSale();
            paced.firstKey.push_back(sale.itemKeys.front());
            paced.laterKey.push_back(median(std::vector<double>(sale.itemKeys.begin() + 1, sale.itemKeys.end())));
            paced.completing.push_back(sale.completing);
            platform::waitForFreedBlocks();
          } else {
            keepLines();
            paced.firstAppend.push_back(syncedAppend());
            std::vector<double> later;
            for (size_t i = 0; i < kLaterAppends; ++i) later.push_back(syncedAppend());
            paced.laterAppend.push_back(median(later));
            paced.commit.push_back(commitAlone());
            platform::waitForFreedBlocks();
          }
        }
    return pace;
  };

  const int32_t closingsBefore = closings();
  const bool shippedLinked = engine.Link().OdbcIsOpen();
  const Phase linked = runPhase();
  const Pace linkedPace = runPace();
  engine.Link().OdbcDropLink();
  const Phase unlinked = runPhase();
  const Pace unlinkedPace = runPace();
  if (block) DeleteMemory(block);
  const int64_t floorSize = floorFile.size();
  floorFile.close();
  std::remove(floorPath.c_str());

  // The work done: every sale rung up and every commit alone added one
  // closing record to the day; the appends made the file they were meant to.
  const int32_t committed = closings() - std::max(closingsBefore, 0);
  if (committed != committedByUs) {
    std::printf("the daily file gained %d closing records, not %d\n", committed, committedByUs);
    ++failures;
  }
  if (floorSize != appendsMade * static_cast<int64_t>(line::kSize)) {
    std::printf("the appended file holds %lld bytes, not %lld\n", static_cast<long long>(floorSize),
                static_cast<long long>(appendsMade * static_cast<int64_t>(line::kSize)));
    ++failures;
  }

  using varnex::bench::shown;
  using varnex::bench::spreadOf;
  std::printf("%d rounds of %d sales, %zu keys a sale, receipts %s; medians of the rounds' medians (range)\n", rounds,
              sales, keysPerSale, print ? "printed" : "off");
  auto report = [&](const char* name, const Phase& p) {
    std::printf("%s\n", name);
    std::printf("  first sale: completing key %.0f us, its commit alone %.0f us\n", p.firstKey, p.firstCommit);
    std::printf("  completing key:          %s us\n", shown(spreadOf(p.completing), "%.0f").c_str());
    std::printf("    of it painting:        %s us\n", shown(spreadOf(p.completingPaint), "%.0f").c_str());
    std::printf("  then freeing the sale's file (off the keys, waited for): %s us\n",
                shown(spreadOf(p.freeing), "%.0f").c_str());
    std::printf("  commit alone after each: %s us\n", shown(spreadOf(p.commit), "%.0f").c_str());
    std::printf("  commit back to back:     %s us\n", shown(spreadOf(p.backToBack), "%.0f").c_str());
    std::printf("  completing key / commit after each sale: %s\n", shown(spreadOf(p.keyRatio), "%.2f").c_str());
    std::printf("  completing key / commit back to back:    %s\n", shown(spreadOf(p.backToBackRatio), "%.2f").c_str());
    std::printf("  item key:                %s us\n", shown(spreadOf(p.itemKey), "%.0f").c_str());
    std::printf("    of it painting:        %s us\n", shown(spreadOf(p.itemPaint), "%.0f").c_str());
    std::printf("    the first of a sale:   %s us (it opens the sale's file)\n",
                shown(spreadOf(p.firstItemKey), "%.0f").c_str());
    std::printf("  96-byte synced append:   %s us (a file held open)\n", shown(spreadOf(p.append), "%.0f").c_str());
    std::printf("  item key / synced append: %s\n", shown(spreadOf(p.itemRatio), "%.2f").c_str());
    std::printf("  other keys (digits):     %s us\n", shown(spreadOf(p.otherKey), "%.0f").c_str());
  };
  auto reportPace = [&](const Pace& pace) {
    for (size_t p = 0; p < std::size(kPauses); ++p) {
      const Paced& paced = pace.at[p];
      std::printf("  at a shop's pace, after a pause of %u ms (the idle tick every %u ms), %d rounds:\n", kPauses[p],
                  varnex::bench::kIdleTickMs, rounds);
      auto beside = [&](const char* key, const std::vector<double>& ours, const char* peer,
                        const std::vector<double>& theirs) {
        std::printf("    %-16s %s us, %s %s us: %s\n", key, shown(spreadOf(ours), "%.0f").c_str(), peer,
                    shown(spreadOf(theirs), "%.0f").c_str(),
                    shown(spreadOf(varnex::bench::ratiosOf(ours, theirs)), "%.2f").c_str());
      };
      beside("first item key:", paced.firstKey, "synced append", paced.firstAppend);
      beside("later item key:", paced.laterKey, "synced append", paced.laterAppend);
      beside("completing key:", paced.completing, "its commit alone", paced.commit);
    }
  };
  report(shippedLinked ? "as shipped, linked to its outside database:" : "as shipped (the link did not connect):",
         linked);
  reportPace(linkedPace);
  report("unlinked:", unlinked);
  reportPace(unlinkedPace);
  if (failures) std::printf("failures: %d (the figures above are not to be trusted)\n", failures);
  return failures ? 1 : 0;
}
