// A customer put into a stored sale, killed at each of its writes: a forked
// register names the customer of the day's second sale and dies (SIGKILL)
// before its k-th write, or halfway through it. The day's receipt file must
// then be the old file byte for byte, or the old records with the customer
// line in its place: never anything in between.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/register_screen.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "support/kill_loop.h"
#include "support/pdf_tools.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Line = std::vector<uint8_t>;

// The screen of a register without a window: the clerk names customer 1001
// and cancels the formal receipt itself.
struct NamingScreen : SaleScreen {
  int32_t FrameViewMode() const override { return 7; }
  bool ChooseCustomer(CustomerChoice* choice, bool) override {
    choice->code = "1001";
    choice->name = "山田商店";
    choice->pointBalance = 500;
    choice->pointRate = 100;
    return true;
  }
};

class CustomerCrashTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    folder = varnex_test::moveIntoMemory(folder, "varnex-customer-crash");
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open());
    engine->Preferences().SetManager(read(kClerkTable, 0).data());  // confirm level 2: no question
    varnex_test::startRegisterApp(app, engine.get(), false);
  }
  void TearDown() override {
    sale.reset();
    DemoProject::TearDown();
  }
  fs::path daily() {
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    char path[300] = {};
    FileDBGetPathName(file, path);
    FileDBDelete(file);
    return platform::mapPath(path);
  }
  std::vector<Line> records(const std::string& bytes, size_t header) {
    std::vector<Line> out;
    for (size_t at = header; at + line::kSize <= bytes.size(); at += line::kSize)
      out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + line::kSize));
    return out;
  }
  void ring(const char* price) {
    for (const char* c = price; *c; ++c) sale->EnterKey(kKeyEntry, static_cast<uint16_t>(*c));
    ASSERT_EQ(sale->EnterKey(kKeyDepartment, 1), 1) << sale->Message();
    ASSERT_EQ(sale->EnterKey(kKeyTrans1, kTenderCash), 1) << sale->Message();
    ASSERT_FALSE(sale->SaleOpen());
  }

  varnex::shell::CREGApp app;
  NamingScreen screen;
  std::unique_ptr<CRegSale> sale;
};

TEST_F(CustomerCrashTest, KilledAtEveryWriteLeavesTheOldFileOrTheNewOne) {
  sale = std::make_unique<CRegSale>(engine.get(), &app, &screen, 7);
  ring("700");
  ring("1000");
  // The sales' checkpoint first: the naming's writes are then its own.
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  const fs::path file = daily();
  const std::string old = testing_support::readFileBytes(file);
  // The header is what stays before the first record.
  FileDBHandle table = engine->DayFiles().PrfOpen(3, nullptr);
  const int32_t n = FileDBRecGetSize(table);
  FileDBDelete(table);
  ASSERT_GT(n, 0);
  const size_t header = old.size() - static_cast<size_t>(n) * line::kSize;
  const std::vector<Line> before = records(old, header);
  size_t secondStart = 0;
  while (keyType(getU16(before[secondStart].data(), line::kKeyCode)) != kKeyClosing) ++secondStart;
  ++secondStart;

  // Every file of the folder as it was before the runs, written back in
  // place after each (the register here keeps its files open): a mark the
  // commit journal made in one run would take a write from the next.
  const std::map<std::string, std::string> kept = varnex_test::snapshot(folder);
  const auto putBack = [&] {
    for (const auto& [name, bytes] : varnex_test::snapshot(folder)) {
      const auto was = kept.find(name);
      if (was == kept.end()) {
        fs::remove(folder / name);
      } else if (was->second != bytes) {
        std::FILE* f = std::fopen((folder / name).c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(was->second.data(), 1, was->second.size(), f);
        std::fclose(f);
      }
    }
  };
  // The file after a run: the old one, or the new one whole, the customer
  // first in the second sale; then back to the old file for the next run.
  const auto looked = [&](bool mustBeNew) {
    const std::string now = testing_support::readFileBytes(file);
    if (now == old) {
      ASSERT_FALSE(mustBeNew) << "a run that was not killed names the customer";
      return;
    }
    const std::vector<Line> after = records(now, header);
    ASSERT_EQ(now.size(), old.size() + line::kSize);
    for (size_t i = 0; i < secondStart; ++i) ASSERT_EQ(after[i], before[i]);
    ASSERT_EQ(getU16(after[secondStart].data(), line::kKeyCode), makeKeyCode(kKeyCustomer, 0));
    EXPECT_EQ(getText(after[secondStart].data(), line::kCode, line::kCodeLen), "1001");
    for (size_t i = secondStart; i < before.size(); ++i) ASSERT_EQ(after[i + 1], before[i]);
    putBack();
  };
  // The answers are set here: the child takes them with it.
  const auto ask = [&] {
    boxes->clear();
    boxes->answer(platform::kIdYes);  // a customer for the receipt
  };
  const auto name = [&] { sale->EnterKey(kKeyFunction, kFunctionFormalReceipt); };
  ask();
  const varnex_test::Writes writes = varnex_test::countWritesInChild(name);
  looked(true);
  ASSERT_FALSE(HasFatalFailure());

  int32_t kills = 0;
  for (const varnex_test::KillPoint& at : varnex_test::killPoints(writes)) {
    SCOPED_TRACE(at.text());
    ask();
    ASSERT_TRUE(varnex_test::killedAt(at, name));
    looked(false);
    if (HasFatalFailure()) return;
    ++kills;
  }
  EXPECT_GT(kills, 4);
}

}  // namespace
