// The readings in the running shell: opened from the reading menus with the
// main frame's bars, and the end of the day's settlement, which closes the
// program and powers the machine off only after the program has closed down.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/register/engine/engine_settings.h"
#include "app/register/view/reg_view.h"
#include "app/register/view/sale_readings.h"
#include "app/shell/modes/mode_shell.h"
#include "platform/base/message_box.h"
#include "platform/base/power.h"
#include "support/scripted_message_box.h"

namespace varnex_test {
namespace {

using namespace varnex::reg;

class ReadingsShellTest : public ModeShellTest {
 protected:
  void SetUp() override {
    ModeShellTest::SetUp();
    previousRunner = platform::setPowerOffRunner([this](std::string* reason) {
      ++powerOffs;
      // By now the program has closed down: frames, engine and files.
      closedFirst = app->m_pMainFrame == nullptr && app->m_pRegCom == nullptr;
      *reason = "Access denied";
      return powerOffAnswer;
    });
  }
  void TearDown() override {
    ModeShellTest::TearDown();
    platform::setPowerOffRunner(previousRunner);
  }
  void emptySteps() {
    uint8_t s[1536];
    FileDBHandle t = app->m_pRegCom->Table(kSettingsTable);
    ASSERT_EQ(FileDBRecRead(t, 0, s), 0);
    for (int i = 0; i < 8; ++i) putU16(s, settings::kReportKind1.offset + 2 * i, 0);
    ASSERT_EQ(FileDBRecWrite(t, 0, s), 0);
  }
  // One cash sale of a department item on the registration screen.
  void sell(uint16_t department, const std::string& price) {
    ASSERT_EQ(app->OpenModeView(7, 0), 1);
    CRegView* view = modeFrame(7)->RegView();
    ASSERT_NE(view, nullptr);
    type(price, view->handle());
    const std::string code = std::to_string(department);
    ui::sendMessage(view->handle(), WM_REG_PANELKEY, kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
    type("5000", view->handle());
    press(ui::kVkReturn, false, false, false, view->handle());
    ASSERT_FALSE(view->Sale().SaleOpen());
  }

  // The screen of mode in front with the keys, as the clerk reaches it.
  void bringIn(int32_t mode) {
    modeFrame(mode)->activate();
    ui::processPendingMessages();
    idle();  // the bars and keys of the screen in front
    ui::setFocus(modeFrame(mode)->RegView()->handle());
  }
  // A line rung on the registration screen of mode and left open.
  void openSaleOn(int32_t mode) {
    ASSERT_EQ(app->OpenModeView(mode, 0), 1);
    CRegView* view = modeFrame(mode)->RegView();
    ASSERT_NE(view, nullptr);
    bringIn(mode);
    type("100", view->handle());

    const std::string code = "1";
    ui::sendMessage(view->handle(), WM_REG_PANELKEY, kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
    ASSERT_TRUE(view->Sale().SaleOpen()) << view->PaneMessage();
  }
  // The sale open on the screen of mode paid in cash.
  void payOn(int32_t mode) {
    bringIn(mode);
    CRegView* view = modeFrame(mode)->RegView();
    press(ui::kVkReturn, false, false, false, view->handle());
    ASSERT_FALSE(view->Sale().SaleOpen()) << view->PaneMessage();
  }
  // Settlements in the day's file.
  int settlements() {
    int n = 0;
    for (const auto& record : dayFileRecords(*app->m_pRegCom))
      n += getU16(record.data(), line::kKeyCode) == closingKey(kModeSettlement);
    return n;
  }
  // The cash count of the settlement in front, finished with nothing
  // counted: down past its rows.
  void countThrough() {
    HWND view = modeFrame(46)->RegView()->handle();
    for (int row = 0; row < 11; ++row) press(ui::kVkDown, false, false, false, view);
  }

  platform::PowerOffRunner previousRunner;
  int powerOffs = 0;
  bool closedFirst = false;
  bool powerOffAnswer = true;
};

TEST_F(ReadingsShellTest, ReadingsFromTheirMenus) {
  ASSERT_TRUE(startShell());
  signOn();
  sell(1, "1280");
  sell(2, "398");
  // 点検 menu, item 1: the X reading of departments.
  ASSERT_EQ(app->OpenModeView(9, 0), 1);
  press('1');
  press(ui::kVkReturn);
  shell::CChildFrame* x = modeFrame(31);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(x->RegView(), nullptr);
  EXPECT_GT(x->RegView()->Sale().LineCount(), 5);
  idle();
  screenshot(frame().GetSafeHwnd(), "shell_reading_x_departments");
  // The cash count, which keeps its frame's close off.
  ASSERT_EQ(app->OpenModeView(37, 0), 1);
  shell::CChildFrame* cash = modeFrame(37);
  ASSERT_NE(cash, nullptr);
  EXPECT_EQ(cash->CashCountOpen(), 1);
  EXPECT_TRUE(cash->isActive());
  idle();
  frame().Frame().updateCommands();
  ui::processPendingMessages();
  screenshot(frame().GetSafeHwnd(), "shell_reading_cash_count");
}

// The settlement stops at the cash count below the day's reports, more rows
// than the screen holds: the first row to count, the total and the balance
// are in view at the size the frame is shown at.
TEST_F(ReadingsShellTest, SettlementCountInView) {
  ASSERT_TRUE(startShell());
  signOn();
  sell(1, "1000");
  sell(2, "500");
  ASSERT_EQ(app->OpenModeView(46, 0), 1);
  shell::CChildFrame* run = modeFrame(46);
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(run->CashCountOpen(), 1);
  idle();
  HWND list = run->RegView()->ListControl();
  const int32_t rows = ui::listItemCount(list);
  EXPECT_FALSE(ui::reportRowInView(list, 0));
  for (int32_t row : {rows - 13, rows - 2, rows - 1}) EXPECT_TRUE(ui::reportRowInView(list, row)) << row;
  EXPECT_EQ(ui::listSelection(list), rows - 13);
  screenshot(frame().GetSafeHwnd(), "shell_settlement_cash_count");
}

TEST_F(ReadingsShellTest, SettlementNoClosesTheProgramOnly) {
  ASSERT_TRUE(startShell());
  signOn();
  emptySteps();
  HWND main = frame().GetSafeHwnd();
  boxes->answer(platform::kIdNo);
  ASSERT_EQ(app->OpenModeView(46, 0), 1);
  EXPECT_EQ(boxes->lastText().rfind("今日も一日お疲れ様でした", 0), 0u) << boxes->lastText();
  ui::processPendingMessages();
  EXPECT_FALSE(ui::isWindowVisible(main));  // the posted close ran
  app->ExitInstance();
  EXPECT_EQ(powerOffs, 0);
}

TEST_F(ReadingsShellTest, SettlementYesPowersOffAfterTheCloseDown) {
  ASSERT_TRUE(startShell());
  signOn();
  emptySteps();
  HWND main = frame().GetSafeHwnd();
  boxes->answer(platform::kIdYes);
  ASSERT_EQ(app->OpenModeView(46, 0), 1);
  EXPECT_EQ(powerOffs, 0);  // not while the program still runs
  ui::processPendingMessages();
  EXPECT_FALSE(ui::isWindowVisible(main));
  // The system refuses: the register says so and stays closed.
  powerOffAnswer = false;
  app->ExitInstance();
  EXPECT_EQ(powerOffs, 1);
  EXPECT_TRUE(closedFirst);
  EXPECT_EQ(boxes->lastText().rfind("システムをシャットダウンできませんでした", 0), 0u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("Access denied"), std::string::npos);
  app->ExitInstance();
  EXPECT_EQ(powerOffs, 1);
}

// A close the screens refuse keeps the register open and forgets the
// power-off: a later ordinary close does not power the machine off.
TEST_F(ReadingsShellTest, RefusedCloseForgetsThePowerOff) {
  ASSERT_TRUE(startShell());
  signOn();
  // An open sale whose close is refused at the question.
  ASSERT_EQ(app->OpenModeView(7, 0), 1);
  CRegView* view = modeFrame(7)->RegView();
  type("100", view->handle());
  const std::string code = "1";
  ui::sendMessage(view->handle(), WM_REG_PANELKEY, kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
  uint8_t manager[48] = {};
  std::memcpy(manager, app->m_pRegCom->Preferences().Manager(), sizeof manager);
  manager[clerk::kConfirmLevel.offset] = 0;
  app->m_pRegCom->Preferences().SetManager(manager);
  app->CloseMainWindowLater(1);
  boxes->answer(platform::kIdCancel);
  ui::processPendingMessages();
  EXPECT_TRUE(ui::isWindowVisible(frame().GetSafeHwnd()));
  EXPECT_EQ(app->m_bPowerOffAtExit, 0);
}

// The settlement waits for every open sale, on whichever registration screen
// holds it: its menu and its readings, asked for by key, bar, menu or the
// settlement menu opened before the sale, say where the sale is and stay
// shut; once the sale is paid they open.
TEST_F(ReadingsShellTest, SettlementWaitsForEveryOpenSale) {
  ASSERT_TRUE(startShell());
  signOn();
  idle();
  for (int32_t mode : {kViewRegister2, kViewRegister1, kViewRefund}) {
    SCOPED_TRACE(mode);
    openSaleOn(mode);
    ASSERT_EQ(app->OpenModeView(kViewRegister1, 0), 1);  // another screen in front (登録１ itself for its own sale)
    for (int32_t asked : {int32_t{kViewZMenu}, 39, 45, 46}) {
      boxes->clear();
      EXPECT_EQ(app->OpenModeView(asked, 0), 0) << asked;
      EXPECT_EQ(boxes->lastText(), SettlementWaitsForSale(mode)) << asked;
      EXPECT_EQ(activeModeFrame()->ViewMode(), kViewRegister1) << asked;
      if (asked != kViewZMenu) {
        EXPECT_EQ(modeFrame(asked), nullptr) << asked;
      }
    }
    EXPECT_EQ(settlements(), 0);
    payOn(mode);
    ASSERT_EQ(app->OpenModeView(kViewZMenu, 0), 1);
    EXPECT_TRUE(modeFrame(kViewZMenu)->isActive());
  }
  EXPECT_EQ(SettlementWaitsForSale(kViewRegister2), "登録２の取引が終わっていません\nF8で登録２に戻って、取引を終えてから精算して下さい");
  // The settlement menu open before the sale: its item 8 waits as well.
  openSaleOn(kViewRegister2);
  modeFrame(kViewZMenu)->activate();
  ui::processPendingMessages();
  modeFrame(kViewZMenu)->activeView()->setFocus();
  boxes->clear();
  press('8');
  press(ui::kVkReturn);
  EXPECT_EQ(boxes->lastText(), SettlementWaitsForSale(kViewRegister2));
  EXPECT_EQ(modeFrame(46), nullptr);
  EXPECT_TRUE(modeFrame(kViewRegister2)->RegView()->Sale().SaleOpen());
  EXPECT_EQ(settlements(), 0);
}

// A sale opened while the settlement's cash count waits (its screen reached
// past the menus): the count is not finished, and the settlement not
// committed, until that sale is paid.
TEST_F(ReadingsShellTest, SettlementCountWaitsForASaleOpenedMeanwhile) {
  ASSERT_TRUE(startShell());
  signOn();
  idle();
  sell(1, "1000");
  ASSERT_EQ(app->OpenModeView(46, 0), 1);
  ASSERT_EQ(modeFrame(46)->CashCountOpen(), 1);
  openSaleOn(kViewRegister1);
  bringIn(46);
  boxes->clear();
  countThrough();
  EXPECT_EQ(boxes->lastText(), "登録１の取引が終わっていません\n取引を終えてから、現金収支入力を完了して下さい");
  EXPECT_EQ(modeFrame(46)->CashCountOpen(), 1);
  EXPECT_EQ(settlements(), 0);
  payOn(kViewRegister1);
  bringIn(46);
  boxes->answer(platform::kIdYes);     // the count is finished
  boxes->answer(platform::kIdCancel);  // the day goes on
  countThrough();
  EXPECT_EQ(modeFrame(46)->CashCountOpen(), 0);
  EXPECT_EQ(settlements(), 1);
  EXPECT_EQ(boxes->lastText().rfind("今日も一日お疲れ様でした", 0), 0u) << boxes->lastText();
}

// The day's end after a settlement whose report was made later by 印刷: a
// sale opened meanwhile keeps the program open until it is paid, when 印刷
// asks for the day's end.
TEST_F(ReadingsShellTest, DayEndWaitsForAnOpenSale) {
  ASSERT_TRUE(startShell());
  signOn();
  idle();
  emptySteps();
  const fs::path receipts = folder / kReceiptFolder;
  fs::remove_all(receipts);
  std::ofstream(receipts) << "not a folder";
  ASSERT_EQ(app->OpenModeView(46, 0), 1);
  EXPECT_NE(boxes->lastText().find("を作成できませんでした"), std::string::npos) << boxes->lastText();
  ASSERT_EQ(settlements(), 1);
  openSaleOn(kViewRegister1);
  fs::remove(receipts);
  bringIn(46);
  HWND main = frame().GetSafeHwnd();
  boxes->clear();
  press(ui::kVkF1 + 8, false, false, false, modeFrame(46)->RegView()->handle());
  EXPECT_EQ(boxes->lastText(),
            "登録１の取引が終わっていません\n取引を終えてから 印刷 (F9) を押すと、Ｖａｒｎｅｘ の終了を確かめます");
  ui::processPendingMessages();
  EXPECT_TRUE(ui::isWindowVisible(main));
  payOn(kViewRegister1);
  bringIn(46);
  boxes->answer(platform::kIdCancel);
  press(ui::kVkF1 + 8, false, false, false, modeFrame(46)->RegView()->handle());
  EXPECT_EQ(boxes->lastText().rfind("今日も一日お疲れ様でした", 0), 0u) << boxes->lastText();
}

}  // namespace
}  // namespace varnex_test
