// A second register of a data folder, in a process of its own, for the
// tests of registers that share one folder:
//   commit_peer <data folder> <PLU item number>
// opens the register on the folder (the demo shop, its manager signed on),
// commits a sale of one PLU item of the demo (1-20) paid in cash, and lets
// its files go as the idle tick does a second after a sale. Then it ends
// right there, without the close and its checkpoint, as a register left
// idle (or switched off idle) would: what it wrote is in the files, and
// nothing of it was synced beyond the sale's journal entry. Exit 0 when the
// sale was committed, else 1 with the reason on stderr.
//   commit_peer <data folder> 0
// only starts the register on the folder (its replay, its link, its upkeep
// and the sales waiting for the link, as any start) and closes it again, as
// a register started beside another and switched off: exit 0 when it
// opened and no box was shown.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/sale_lines.h"
#include "platform/base/precise_clock.h"
#include "support/scripted_message_box.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"

using namespace varnex::reg;

namespace {

int fail(const std::string& why, const testing_support::ScriptedMessageBox& boxes) {
  std::fprintf(stderr, "commit_peer: %s%s%s\n", why.c_str(), boxes.count() ? ": " : "", boxes.lastText().c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int item = std::atoi(argv[2]);
  if (item < 0 || item > 20) return 2;
  ZemtaEnableLastErrorMessage(0);
  testing_support::ScriptedMessageBox boxes;
  // Left to the end of the process: its destructor would close the
  // register, and the close takes a checkpoint.
  auto* engine = new CRegCom;
  engine->SetDataFolder(argv[1]);
  if (!engine->Open()) fail("the register did not open", boxes);
  if (item == 0) {
    delete engine;
    if (boxes.count() > 0) fail("the start showed a box", boxes);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
  if (FileDBRecRead(engine->Table(kClerkTable), 0, manager.data()) != 0) fail("no manager", boxes);
  engine->Preferences().SetManager(manager.data());
  // The item at 300 in its department, the total, 1000 in cash and the change.
  using namespace varnex_test;
  const std::vector<Line> sale = {itemLine(1, 1, 300, demoJan(item), 1, line::kPointTarget, "PLU"), totalLine(),
                                  keyLine(kKeyTrans1, 1, 1000), systemLine(2, 700)};
  BlockOwner block(sale);
  if (!engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).Committed())
    fail("the sale was not committed", boxes);
  // A second later by the engine's clock: the idle tick lets the files go.
  const uint64_t idle = platform::monotonicNanoseconds() + SaleJournals::kHoldIdleMilliseconds * 2000000ull;
  engine->UseClock([idle] { return idle; });
  engine->ReleaseIdleHolds();
  std::fflush(nullptr);
  std::_Exit(0);
}
