// Keys that act on the finished sale on the screen or on the frames around
// it, on the demo shop through key events: the refund of the shown sale
// (3:39) by "Rollback" and the manager's confirm level, the other
// registration mode (4:59), the sales slip (4:83), and the menu commands
// 戻し and 売上伝票処理 that stand for two of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_files.h"
#include "app/register/view/register_screen.h"
#include "app/shell/frames/main_frame.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "platform/base/process.h"
#include "support/build_paths.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

using namespace varnex::reg;
using Line = varnex_test::RegisterScreen::Line;
namespace ui = platform::ui;

const char kRefundQuestion[] = "画面に表示している売上登録について、戻し（返品）処理を行いますか?";
const char kSlipQuestion[] =
    "取引先が入力されていません\n売上伝票処理を行うには、取引先が入力されている必要があります\n\n取引先を入力しますか?";

class ShownSaleKeysTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    setConfirmLevel(2);
    openScreen(kViewRegister1);
  }
  void TearDown() override {
    screen.reset();
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    DemoProject::TearDown();
  }
  void openScreen(int32_t viewMode) {
    screen.reset();
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get(), viewMode);
    screen->app->ReceiptPrinter().m_bReceiptOn = 0;
    screen->app->m_fnOpenModeView = [this](int32_t mode, int32_t) {
      modesOpened.push_back(mode);
      return 1;
    };
    screen->frame->mapCommand(varnex::shell::ID_SALES_SLIP, [this](uint32_t) { ++slipCommands; });
  }
  void setConfirmLevel(uint8_t level) {
    auto manager = read(kClerkTable, 0);
    manager[clerk::kConfirmLevel.offset] = level;
    engine->Preferences().SetManager(manager.data());
  }
  CRegSale& sale() { return screen->view->Sale(); }
  // 300 yen in department 1, paid with 1,000 yen in cash.
  void sell() {
    screen->type("300");
    screen->panel(kKeyDepartment, 1);
    screen->type("1000");
    screen->panel(kKeyTrans1, kTenderCash);
    ASSERT_FALSE(sale().SaleOpen()) << screen->view->PaneMessage();
    ASSERT_GT(sale().LineCount(), 0);
  }
  // The register mode codes of the closing records of today's receipt file.
  std::vector<uint16_t> closings() {
    std::vector<uint16_t> modes;
    FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t n = FileDBRecGetSize(daily);
    for (int32_t i = 0; i < n; ++i) {
      Line l(line::kSize);
      EXPECT_EQ(FileDBRecRead(daily, i, l.data()), 0);
      const uint16_t key = getU16(l.data(), line::kKeyCode);
      if (keyType(key) == kKeyClosing) modes.push_back(keyNumber(key));
    }
    FileDBDelete(daily);
    return modes;
  }
  uint32_t lastBoxStyle() const {
    const auto shown = boxes->shown();
    return shown.empty() ? 0 : shown.back().style;
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
  std::vector<int32_t> modesOpened;
  int32_t slipCommands = 0;
};

// The question, its buttons and default by "Rollback" and the confirm
// level, and what each answer does. A refund posts every counter back, so
// the departments stand as before the sale.
TEST_F(ShownSaleKeysTest, RefundOfTheShownSaleByRollbackAndConfirmLevel) {
  using platform::kIdCancel, platform::kIdNo, platform::kIdYes;
  const uint32_t three = platform::kMbYesNoCancel | platform::kMbIconQuestion;
  const uint32_t two = platform::kMbYesNo | platform::kMbIconQuestion;
  const struct {
    const char* what;
    int32_t rollback;
    uint8_t level;
    int answer;      // 0: no question
    uint32_t style;  // of the question
    bool refunded;
    bool refundView;  // the refund mode's frame is asked for
  } cases[] = {
      {"rollback, level 0, yes", 1, 0, kIdYes, three | platform::kMbDefButton3, true, false},
      {"rollback, level 1, no: the refund frame", 1, 1, kIdNo, three, false, true},
      {"rollback, level 2, cancel", 1, 2, kIdCancel, three, false, false},
      {"no rollback, level 2: no question", 0, 2, 0, 0, true, false},
      {"no rollback, level 0, no", 0, 0, kIdNo, two | platform::kMbDefButton2, false, false},
      {"no rollback, level 1, yes", 0, 1, kIdYes, two, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setConfirmLevel(c.level);
    sale().Settings().rollback = c.rollback;
    const auto department = read(kDepartmentTable, 1);
    sell();
    const std::vector<uint16_t> before = closings();
    const int32_t shownLines = sale().LineCount();
    boxes->clear();
    modesOpened.clear();
    if (c.answer) boxes->answer(c.answer);
    screen->panel(kKeyTrans2, kTrans2RefundShownSale);
    if (c.answer) {
      ASSERT_EQ(boxes->count(), 1u);
      EXPECT_EQ(boxes->lastText().rfind(kRefundQuestion, 0), 0u) << boxes->lastText();
      EXPECT_EQ(lastBoxStyle(), c.style);
    } else {
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    }
    EXPECT_EQ(modesOpened, c.refundView ? std::vector<int32_t>{kViewRefund} : std::vector<int32_t>{});
    std::vector<uint16_t> expected = before;
    if (c.refunded) expected.push_back(kModeRefund);
    EXPECT_EQ(closings(), expected);
    if (c.refunded) {
      EXPECT_EQ(read(kDepartmentTable, 1), department);
      EXPECT_EQ(sale().LineCount(), 0);
      // The screen shows what was given back: the sale's 324 taken back, the
      // 1,000 tendered less its 676 change given back in cash.
      EXPECT_EQ(screen->view->PaneAmount(), -324);
      const std::string message = screen->view->PaneMessage();
      EXPECT_EQ(message.rfind("返品 現計", 0), 0u) << message;
      EXPECT_TRUE(message.ends_with("－３２４")) << message;
    } else {
      EXPECT_EQ(sale().LineCount(), shownLines);
    }
  }
}

// Where 3:39 has nothing to take back or may not be used.
TEST_F(ShownSaleKeysTest, RefundKeyRefusals) {
  // Nothing shown, "Rollback" on: the refund frame instead.
  sale().Settings().rollback = 1;
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  EXPECT_EQ(modesOpened, std::vector<int32_t>{kViewRefund});
  // With "Rollback" off there is no transaction to take back.
  sale().Settings().rollback = 0;
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  EXPECT_TRUE(screen->showsError(kErrNoSale)) << screen->view->PaneMessage();
  // Within a sale.
  screen->type("300");
  screen->panel(kKeyDepartment, 1);
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  EXPECT_TRUE(screen->showsError(kErrSaleStarted)) << screen->view->PaneMessage();
  EXPECT_TRUE(sale().SaleOpen());
  screen->panel(kKeyTrans1, kTenderCash);
  // Taken back once: the key finds nothing a second time.
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  EXPECT_EQ(closings(), (std::vector<uint16_t>{kModeRegister1, kModeRefund}));
  EXPECT_TRUE(screen->showsError(kErrNoSale)) << screen->view->PaneMessage();
  EXPECT_TRUE(screen->grab("refund_shown_sale_done.png"));

  // In the refund frame itself.
  openScreen(kViewRefund);
  sell();
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  EXPECT_TRUE(screen->showsError(kErrModeRefund)) << screen->view->PaneMessage();
}

// Money paid in or out, or changed, is no sale: 返品 of one is refused
// before any question, books nothing, prints nothing, and leaves it on the
// screen.
TEST_F(ShownSaleKeysTest, RefundOfMoneyInOrOutIsRefused) {
  setConfirmLevel(0);
  screen->app->ReceiptPrinter().m_bReceiptOn = 1;
  for (const uint16_t code : {kTrans2PaidOut, kTrans2PaidIn, kTrans2CardPaidIn, kTrans2Exchange}) {
    SCOPED_TRACE(code);
    screen->type("500");
    screen->panel(kKeyTrans2, code);
    ASSERT_FALSE(sale().SaleOpen()) << screen->view->PaneMessage();
    const std::vector<uint16_t> before = closings();
    const auto settings = read(kSettingsTable, 0);
    const auto key = read(kTrans2Table, code - transkey::kTrans2Base);
    const std::string printed = screen->app->ReceiptPrinter().LastPrintFile();
    const int32_t shownLines = sale().LineCount();
    const int32_t shownAmount = screen->view->PaneAmount();
    boxes->clear();
    screen->panel(kKeyTrans2, kTrans2RefundShownSale);
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_TRUE(screen->showsError(kErrNotASale)) << screen->view->PaneMessage();
    EXPECT_EQ(closings(), before);
    EXPECT_EQ(read(kSettingsTable, 0), settings);
    EXPECT_EQ(read(kTrans2Table, code - transkey::kTrans2Base), key);
    EXPECT_EQ(screen->app->ReceiptPrinter().LastPrintFile(), printed);
    EXPECT_EQ(sale().LineCount(), shownLines);
    EXPECT_EQ(screen->view->PaneAmount(), shownAmount);
  }
  EXPECT_TRUE(screen->grab("refund_of_money_in_or_out_refused.png"));
}

// 返品 refused in the engine's own box naming the program that holds the
// day's receipt file past the wait: the sale stays on the screen with its pane as
// before the key, with no second cause on the pane, and is taken back by
// the key again once the file is free.
TEST_F(ShownSaleKeysTest, RefundRefusedByTheEngineLeavesTheShownSale) {
  sell();
  const std::vector<uint16_t> before = closings();
  const std::string message = screen->view->PaneMessage();
  const int32_t amount = screen->view->PaneAmount();
  const int32_t shownLines = sale().LineCount();
  FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
  char code[300] = {};
  FileDBGetPathName(daily, code);
  FileDBDelete(daily);
  const std::filesystem::path file = platform::mapPath(code);
  const std::filesystem::path ready = folder / "held.ready", release = folder / "held.release";
  int32_t pid = 0;
  const std::string command = std::string("\"") + VARNEX_FILE_HOLDER + "\" \"" + file.string() + "\" \"" +
                              ready.string() + "\" \"" + release.string() + "\"";
  ASSERT_TRUE(platform::startProcess(command, platform::ProcessPriority::Normal, "", pid));
  ASSERT_TRUE(testing_support::waitUntil([&] { return std::filesystem::exists(ready); }));
  boxes->clear();
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  testing_support::writeFileBytes(release.string(), "");
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find(" (プロセス " + std::to_string(pid) + ") が使用中です"), std::string::npos)
      << boxes->lastText();
  EXPECT_EQ(screen->view->PaneMessage(), message);
  EXPECT_EQ(screen->view->PaneAmount(), amount);
  EXPECT_EQ(sale().LineCount(), shownLines);
  ASSERT_TRUE(testing_support::waitUntil([&] {
    return platform::File::open(file.string(), platform::kFileRead, platform::kShareNone, platform::kOpenExisting)
        .isOpen();
  }));
  EXPECT_EQ(closings(), before);
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  std::vector<uint16_t> refunded = before;
  refunded.push_back(kModeRefund);
  EXPECT_EQ(closings(), refunded);
  EXPECT_EQ(screen->view->PaneAmount(), -324);
}

// Between sales only the bare F1 to F10 belong to the modes: with Ctrl,
// Shift or Alt they are the layout's keys. Ctrl+F1 takes the shown sale back
// and Ctrl+F8 switches the receipt off, while the bare F1 (小計 within a
// sale) opens nothing.
TEST_F(ShownSaleKeysTest, ModifiedFunctionKeysBetweenSalesAreLayoutKeys) {
  using keylayout::kCtrl, keylayout::kVirtual;
  sale().Settings().rollback = 0;
  sell();
  screen->app->ReceiptPrinter().m_bReceiptOn = 1;
  screen->pressWord(kCtrl | kVirtual | (ui::kVkF1 + 7));
  EXPECT_EQ(screen->app->ReceiptPrinter().m_bReceiptOn, 0);
  screen->app->ReceiptPrinter().m_bReceiptOn = 0;
  screen->pressWord(kVirtual | ui::kVkF1);
  EXPECT_FALSE(sale().SaleOpen());
  EXPECT_EQ(closings(), std::vector<uint16_t>{kModeRegister1});
  screen->pressWord(kCtrl | kVirtual | ui::kVkF1);
  EXPECT_EQ(closings(), (std::vector<uint16_t>{kModeRegister1, kModeRefund}));
  EXPECT_EQ(sale().LineCount(), 0);
}

TEST_F(ShownSaleKeysTest, OtherRegistrationModeKey) {
  const struct {
    int32_t from, to;
  } cases[] = {{kViewRegister1, kViewRegister2}, {kViewRegister2, kViewRegister1}, {kViewRefund, kViewRegister1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    openScreen(c.from);
    modesOpened.clear();
    screen->panel(kKeyFunction, kFunctionOtherRegisterMode);
    EXPECT_EQ(modesOpened, std::vector<int32_t>{c.to});
    EXPECT_FALSE(sale().SaleOpen());
  }
  // Within a sale too; the sale stays open for when the clerk comes back.
  openScreen(kViewRegister1);
  screen->type("300");
  screen->panel(kKeyDepartment, 1);
  modesOpened.clear();
  screen->panel(kKeyFunction, kFunctionOtherRegisterMode);
  EXPECT_EQ(modesOpened, std::vector<int32_t>{kViewRegister2});
  EXPECT_TRUE(sale().SaleOpen());
  EXPECT_EQ(sale().LineCount(), 1);
}

// 4:83 on a finished sale with a sales-slip program: the customer question,
// then the main window's sales-slip command, after the key.
TEST_F(ShownSaleKeysTest, SalesSlipKeyAsksForACustomerThenPostsTheCommand) {
  sale().Settings().smpLink = "/opt/slips/slip";
  // Within a sale it is refused.
  screen->type("300");
  screen->panel(kKeyDepartment, 1);
  screen->panel(kKeyFunction, kFunctionSalesSlip);
  EXPECT_TRUE(screen->showsError(kErrSaleStarted)) << screen->view->PaneMessage();
  screen->type("1000");
  screen->panel(kKeyTrans1, kTenderCash);
  ASSERT_FALSE(sale().SaleOpen());
  ui::processPendingMessages();
  EXPECT_EQ(slipCommands, 0);

  boxes->clear();
  boxes->answer(platform::kIdNo);
  screen->panel(kKeyFunction, kFunctionSalesSlip);
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText(), kSlipQuestion);
  EXPECT_EQ(lastBoxStyle(), platform::kMbYesNo | platform::kMbIconQuestion);
  ui::processPendingMessages();
  EXPECT_EQ(slipCommands, 1);

  // Without a program nothing is asked and nothing started.
  sale().Settings().smpLink.clear();
  boxes->clear();
  screen->panel(kKeyFunction, kFunctionSalesSlip);
  ui::processPendingMessages();
  EXPECT_EQ(boxes->count(), 0u);
  EXPECT_EQ(slipCommands, 1);
}

// The menu's 戻し and 売上伝票処理 go the keys' way, through the mode gate.
TEST_F(ShownSaleKeysTest, MenuCommandsReachTheirKeys) {
  sale().Settings().smpLink = "/opt/slips/slip";
  sell();
  ui::CommandState state;
  EXPECT_TRUE(screen->view->updateCommand(kCmdRefundShownSale, state) && state.enabled);
  boxes->answer(platform::kIdNo);
  EXPECT_TRUE(screen->view->handleCommand(kCmdSalesSlip));
  ui::processPendingMessages();
  EXPECT_EQ(slipCommands, 1);
  EXPECT_TRUE(screen->view->handleCommand(kCmdRefundShownSale));
  EXPECT_EQ(closings(), (std::vector<uint16_t>{kModeRegister1, kModeRefund}));
  EXPECT_TRUE(screen->view->updateCommand(kCmdRefundShownSale, state));
  EXPECT_FALSE(state.enabled);
}

}  // namespace
