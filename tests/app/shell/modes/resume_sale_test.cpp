// An interrupted sale is taken up at the next start in the frame of its own
// mode: a refund sale in the refund frame, never in a registration frame
// that would change its mode for it. That frame is in front after the
// sign-on, and no other screen opens a second sale while it is open.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/key_codes.h"
#include "app/register/view/reg_view.h"
#include "app/shell/modes/mode_shell.h"
#include "app/shell/modes/mode_table.h"
#include "app/shell/signon/manager_dialogs.h"
#include "platform/ui/dialog.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

class ResumeSaleTest : public SignedOnShellTest {
 protected:
  size_t temporaryFiles() {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().extension() == ".log") ++n;
    return n;
  }
  // Digits as the main frame and the ten-key pad give them to a view.
  void keys(reg::CRegView* view, const std::string& digits) {
    for (char c : digits) ui::sendMessage(view->handle(), ui::kWmKeyDown, static_cast<WPARAM>(c), 0);
  }
  void restart() {
    app->ExitInstance();
    app.reset();
    ui::processPendingMessages();
    // The file's time lies before the next start's own.
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().extension() == ".log")
        fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(2));
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = folder.string();
    app->m_strProgramFolder = (folder / "program").string();
    screens = shell::InstallModeScreens(*app);
    ASSERT_TRUE(startShell()) << boxes->lastText();
  }
  // Rings `lines` lines by keys on the frame in front: 100, 110, ... on 青果 (A).
  void ringLines(int32_t lines) {
    for (int32_t i = 0; i < lines; ++i) {
      type(std::to_string(100 + 10 * i));
      press('A');
    }
  }
  int32_t saleLines(int32_t mode) {
    shell::CChildFrame* f = modeFrame(mode);
    return f && f->RegView() && f->RegView()->Sale().SaleOpen() ? f->RegView()->Sale().LineCount() : -1;
  }
};

TEST_F(ResumeSaleTest, RefundSaleResumesInTheRefundFrame) {
  ASSERT_EQ(app->OpenModeView(5, 0), 1);
  ui::processPendingMessages();
  shell::CChildFrame* refund = modeFrame(5);
  ASSERT_NE(refund, nullptr);
  reg::CRegView* view = refund->RegView();
  keys(view, "1000");
  const std::string department = "1";
  ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment,
                  reinterpret_cast<LPARAM>(department.c_str()));
  ASSERT_EQ(view->Sale().LineCount(), 1) << view->Sale().Entry() << "|" << view->PaneMessage() << "|"
                                         << boxes->lastText();
  // The program ends with the refund sale open.
  restart();

  // Start-up opens 登録１ and 登録２; the sale comes up in a refund frame.
  ASSERT_EQ(countFrames(5), 1);
  shell::CChildFrame* again = modeFrame(5);
  EXPECT_EQ(again->ViewMode(), 5);
  ASSERT_NE(again->RegView(), nullptr);
  EXPECT_TRUE(again->RegView()->Sale().SaleOpen());
  EXPECT_EQ(again->RegView()->Sale().LineCount(), 1);
  EXPECT_EQ(again->RegView()->Sale().ModeCode(), reg::kModeRefund);
  // It is the frame in front, where the clerk goes on.
  EXPECT_EQ(activeModeFrame(), again);
  for (int32_t mode : {7, 8}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(countFrames(mode), 1);
    EXPECT_EQ(modeFrame(mode)->ViewMode(), mode);
    EXPECT_FALSE(modeFrame(mode)->RegView()->Sale().SaleOpen());
    EXPECT_EQ(modeFrame(mode)->RegView()->Sale().ModeCode(),
              mode == 7 ? reg::kModeRegister1 : reg::kModeRegister2);
  }
  EXPECT_EQ(temporaryFiles(), 1u);
}

// A manager who may not refund: the refund frame is refused with the rights
// message, and the sale stays on disk for one who may.
TEST_F(ResumeSaleTest, RefusedModeKeepsTheSaleOnDisk) {
  ASSERT_EQ(app->OpenModeView(5, 0), 1);
  ui::processPendingMessages();
  reg::CRegView* view = modeFrame(5)->RegView();
  keys(view, "500");
  const std::string department = "2";
  ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment,
                  reinterpret_cast<LPARAM>(department.c_str()));
  ASSERT_EQ(view->Sale().LineCount(), 1);
  // Its frames go (the sale's file stays); the next manager may not refund.
  for (int32_t mode : {5, 7}) {
    ui::sendMessage(modeFrame(mode)->handle(), ui::kWmClose, 0, 0);
    ui::processPendingMessages();
    ASSERT_EQ(countFrames(mode), 0);
  }
  ASSERT_EQ(temporaryFiles(), 1u);
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().extension() == ".log")
      fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(2));
  uint8_t manager[48];
  std::memcpy(manager, app->m_pRegCom->Preferences().Manager(), 48);
  reg::putU16(manager, reg::clerk::kForbiddenModes, reg::kForbidRefund);
  app->m_pRegCom->Preferences().SetManager(manager);
  boxes->clear();
  ASSERT_EQ(app->OpenModeView(7, 0), 1);
  EXPECT_EQ(countFrames(5), 0);
  EXPECT_EQ(boxes->lastText(), "現在の責任者には、戻しに関する権限がありません\nシステム管理者にご相談下さい");
  EXPECT_FALSE(modeFrame(7)->RegView()->Sale().SaleOpen());
  EXPECT_EQ(modeFrame(7)->ViewMode(), 7);
  EXPECT_EQ(temporaryFiles(), 1u);
}

// A sale left open in any registration mode is in front after the restart
// and the sign-on: its frame with its title, the sale's key bar, the cursor
// on its last line in view. The next key rings into it, and it is the only
// sale open.
TEST_F(ResumeSaleTest, ResumedSaleIsInFrontAfterTheSignOn) {
  for (int32_t mode : {8, 7, 5}) {
    SCOPED_TRACE(mode);
    idle();  // the first sign-on's own screen first
    ASSERT_EQ(app->OpenModeView(mode, 0), 1);
    idle();
    ASSERT_EQ(activeModeFrame()->ViewMode(), mode);
    const int32_t lines = mode == 8 ? 38 : 7;
    ringLines(lines);
    ASSERT_EQ(saleLines(mode), lines) << boxes->lastText();
    restart();
    // The question of the scan, answered はい (the default button).
    ASSERT_GE(boxes->count(), 1u);
    EXPECT_NE(boxes->shown().back().text.find("中断された取引が見つかりました"), std::string::npos);
    signOnByDialog();
    idle();

    shell::CChildFrame* front = activeModeFrame();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->ViewMode(), mode);
    EXPECT_EQ(front->title(), shell::ModeName(mode, ""));
    EXPECT_EQ(app->m_nLastShownMode, mode);
    EXPECT_EQ(frame().CurrentBarId(), 126);
    ASSERT_EQ(saleLines(mode), lines);
    reg::CRegView* view = front->RegView();
    const int32_t last = view->Sale().List().Rows() - 1;
    EXPECT_EQ(view->Sale().List().Cursor(), last);
    EXPECT_TRUE(ui::reportRowInView(view->ListControl(), last)) << "top row " << ui::reportTopRow(view->ListControl());

    // The next key rings into that sale; no other frame opens one.
    type("100");
    press('A');
    EXPECT_EQ(saleLines(mode), lines + 1) << boxes->lastText();
    for (int32_t other : {5, 7, 8}) {
      if (other != mode) {
        EXPECT_EQ(saleLines(other), -1) << other;
      }
    }
    screenshot(frame().GetSafeHwnd(), "resumed_sale_in_front_" + std::to_string(mode));
    // Paid: nothing is left open for the next round.
    press(ui::kVkReturn);
    EXPECT_EQ(saleLines(mode), -1);
    EXPECT_EQ(temporaryFiles(), 0u);
  }
}

// The first key on a sale taken up again acts: 現計 (Enter) straight after
// the sign-on pays it, once, whether the program ended from its menu or
// was killed.
TEST_F(ResumeSaleTest, FirstEnterOnAResumedSalePaysIt) {
  idle();
  ASSERT_EQ(app->OpenModeView(8, 0), 1);
  idle();
  type("200");
  press('S');
  type("300");
  press('D');
  ASSERT_EQ(saleLines(8), 2) << boxes->lastText();
  restart();
  ASSERT_GE(boxes->count(), 1u);
  EXPECT_NE(boxes->shown().back().text.find("中断された取引が見つかりました"), std::string::npos);
  signOnByDialog();
  idle();
  ASSERT_EQ(activeModeFrame()->ViewMode(), 8);
  ASSERT_EQ(saleLines(8), 2);
  const size_t boxesBefore = boxes->count();
  press(ui::kVkReturn);
  EXPECT_EQ(saleLines(8), -1) << "the first Enter left the sale open: "
                              << activeModeFrame()->RegView()->PaneMessage();
  EXPECT_EQ(temporaryFiles(), 0u);
  EXPECT_EQ(boxes->count(), boxesBefore) << boxes->lastText();
  // A second Enter pays nothing more: the sale is in the day's file once.
  press(ui::kVkReturn);
  EXPECT_EQ(saleLines(8), -1);
}

// One sale at a time, however the screens came to be switched: while a sale
// is open in 登録２, 登録１ in front takes no key that would open a second
// one; it says where the sale is, and 登録２ goes on with it.
TEST_F(ResumeSaleTest, NoSecondSaleWhileOneIsOpenOnAnotherScreen) {
  idle();
  ASSERT_EQ(app->OpenModeView(8, 0), 1);
  idle();
  ringLines(2);
  ASSERT_EQ(saleLines(8), 2);
  // 登録１ brought in front past the sale's own keys.
  ASSERT_EQ(app->OpenModeView(7, 1), 1);
  idle();
  ASSERT_EQ(activeModeFrame()->ViewMode(), 7);
  type("100");
  press('A');
  EXPECT_EQ(saleLines(7), -1);
  EXPECT_EQ(saleLines(8), 2);
  EXPECT_EQ(modeFrame(7)->RegView()->Sale().Entry(), "");
  EXPECT_EQ(modeFrame(7)->RegView()->PaneMessage(), "登録２の取引が終わっていません\nF8で登録２に戻って下さい");
  EXPECT_EQ(temporaryFiles(), 1u);
  screenshot(frame().GetSafeHwnd(), "no_second_sale");
  // The mode key named brings the sale, and the keys ring into it.
  press(ui::kVkF1 + 7);
  idle();
  ASSERT_EQ(activeModeFrame()->ViewMode(), 8);
  type("100");
  press('A');
  EXPECT_EQ(saleLines(8), 3);
  press(ui::kVkReturn);
  EXPECT_EQ(saleLines(8), -1);
  EXPECT_EQ(temporaryFiles(), 0u);
}

}  // namespace
}  // namespace varnex_test
