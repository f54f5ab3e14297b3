// The register as a clerk meets it: started on the demo shop, signed on
// through the sign-on dialog, and worked with keys that go wherever the
// focus is and with touches on the panes, the pad and the picker. The frame
// drawn in front is the one the keys reach; a touch leaves the keys with the
// register screen; the pad opens at once, takes no keys and lies on the
// screen; a double click in the picker rings one item.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "app/register/engine/records.h"
#include "app/register/view/reg_view.h"
#include "app/register/view/ten_key_dlg.h"
#include "app/register/view/top_view.h"
#include "app/shell/frames/bottom_view.h"
#include "app/shell/frames/ctrl_bar.h"
#include "app/shell/frames/dpt_view.h"
#include "app/shell/frames/main_frame.h"
#include "app/shell/modes/mode_shell.h"
#include "app/shell/signon/manager_dialogs.h"
#include "platform/base/profile.h"
#include "platform/ui/accessible.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/floating.h"
#include "platform/ui/view.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

class ClerkScreenTest : public ModeShellTest {
 protected:
  void SetUp() override {
    ModeShellTest::SetUp();
    // The demo shop as the run script starts it: the key panel and the pad.
    setSetting("Ten Key", 1);
    setSetting("Key Display", 1);
    ASSERT_TRUE(startShell()) << boxes->lastText();
    signOnByDialog();
  }
  void TearDown() override {
    if (shell::CDptFrm* picker = shell::CDptFrm::Current()) picker->Close();
    ui::processPendingMessages();
    ModeShellTest::TearDown();
  }

  // The mode frame drawn at the middle of the register's client area.
  shell::CChildFrame* front() {
    HWND client = frame().Frame().client();
    const ui::Rect r = ui::windowRect(client);
    HWND hit = ui::windowFromPoint(client, r.width() / 2, r.height() / 2);
    for (ui::ChildFrame* c : frame().Frame().childFrames())
      if (hit == c->handle() || ui::isChildWindow(c->handle(), hit)) return dynamic_cast<shell::CChildFrame*>(c);
    return nullptr;
  }
  reg::CRegView* frontView() {
    shell::CChildFrame* f = front();
    return f ? f->RegView() : nullptr;
  }
  int32_t rowsShown() { return ui::listItemCount(frontView()->ListControl()); }
  // A press and release where a finger touches a window.
  void touch(HWND window, int32_t x, int32_t y) {
    ASSERT_TRUE(ui::sendMouseInput(window, ui::kWmMouseMove, x, y));
    ASSERT_TRUE(ui::sendMouseInput(window, ui::kWmLButtonDown, x, y));
    ASSERT_TRUE(ui::sendMouseInput(window, ui::kWmLButtonUp, x, y));
    // What the message loop does once the touch is handled: what it posted,
    // the idle update, and what that posted.
    ui::processPendingMessages();
    frame().Frame().updateCommands();
    ui::processPendingMessages();
  }
  // Key i of the touch panel (six a row); a row below the panel's edge is
  // first wheeled into view, as the clerk does on a low window.
  void touchPanel(int32_t i) {
    auto* top = dynamic_cast<reg::CTopView*>(frame().TopView());
    ASSERT_NE(top, nullptr);
    const int32_t height = app->Settings().keyHeight, row = i / 6;
    while ((row + 1) * height - top->ScrollY() > top->clientRect().height()) {
      const int32_t was = top->ScrollY();
      ui::sendMessage(top->handle(), ui::kWmMouseWheel, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16, 0);
      ASSERT_GT(top->ScrollY(), was) << "the panel does not wheel to key " << i;
    }
    touch(top->handle(), (i % 6) * reg::CTopView::kCellWidth + 50, row * height - top->ScrollY() + 30);
  }
  void touchPad(int32_t id) {
    HWND button = ui::dialogItem(app->TenKeyPad(), id);
    ASSERT_NE(button, nullptr) << id;
    const ui::Rect r = ui::windowRect(button);
    touch(app->TenKeyPad(), r.left + r.width() / 2, r.top + r.height() / 2);
  }
  int32_t price(int32_t line) {
    uint8_t l[reg::line::kSize] = {};
    EXPECT_TRUE(frontView()->Sale().ReadLine(line, l));
    return reg::getI32(l, reg::line::kPrice);
  }
};

// After the sign-on the frame in front is the one the keys reach: what is
// typed shows in the list the clerk sees, and the title is that frame's.
TEST_F(ClerkScreenTest, FrameInFrontTakesTheKeys) {
  ASSERT_NE(front(), nullptr);
  EXPECT_EQ(front(), activeModeFrame());
  screenshotScreen("clerk_front_frame");
  type("1000");
  press('A');  // 青果
  ASSERT_NE(frontView(), nullptr);
  EXPECT_EQ(frontView()->Sale().LineCount(), 1);
  EXPECT_GE(rowsShown(), 1);
  EXPECT_EQ(price(0), 1000);
  // Switching frames by the mode keys keeps the two together.
  press(ui::kVkEscape);
  press(ui::kVkReturn);
  EXPECT_FALSE(frontView()->Sale().SaleOpen());
  for (const uint32_t modeKey : {ui::kVkF1 + 7, ui::kVkF1 + 6}) {  // F8 登録２, F7 登録１
    press(modeKey);
    idle();
    EXPECT_EQ(front(), activeModeFrame()) << modeKey;
  }
}

// A touch on a pane of the frame (the key panel, the department pane) leaves
// the keys with the register screen: the price typed next is not lost.
TEST_F(ClerkScreenTest, TouchLeavesTheKeysWithTheRegister) {
  reg::CRegView* view = frontView();
  ASSERT_NE(view, nullptr);
  type("1000");
  touchPanel(0);  // 青果
  ASSERT_EQ(view->Sale().LineCount(), 1);
  type("500");
  press('S');  // 精肉
  ASSERT_EQ(view->Sale().LineCount(), 2);
  EXPECT_EQ(price(1), 500);
  // A touch on the department pane where no department lies: right of its
  // last column of keys (the pane is wider than its key columns).
  ui::View* right = frame().RightView();
  ASSERT_NE(right, nullptr);
  const ui::Rect pane = ui::windowRect(right->handle());
  touch(right->handle(), pane.width() - 3, pane.height() / 2);
  type("300");
  press('D');  // 食品
  ASSERT_EQ(view->Sale().LineCount(), 3);
  EXPECT_EQ(price(2), 300);
  touchPanel(6);  // 現計, on the panel's second row
  EXPECT_FALSE(view->Sale().SaleOpen());
}

// The same department touched twice on the department pane rings twice:
// the second finger lands where the pointer already rests, with no move.
TEST_F(ClerkScreenTest, SameDepartmentTouchedTwiceRingsTwice) {
  reg::CRegView* view = frontView();
  ASSERT_NE(view, nullptr);
  auto* pane = dynamic_cast<shell::CDptView*>(frame().RightView());
  ASSERT_NE(pane, nullptr);
  const ui::Rect cell = pane->CellRect(2);  // 食品
  const int32_t x = cell.left + cell.width() / 2, y = cell.top + cell.height() / 2;
  type("250");
  touch(pane->handle(), x, y);
  ASSERT_EQ(view->Sale().LineCount(), 1);
  type("150");
  ASSERT_TRUE(ui::sendMouseInput(pane->handle(), ui::kWmLButtonDown, x, y));
  ASSERT_TRUE(ui::sendMouseInput(pane->handle(), ui::kWmLButtonUp, x, y));
  ui::processPendingMessages();
  ASSERT_EQ(view->Sale().LineCount(), 2);
  EXPECT_EQ(price(1), 150);
}

// The department pane draws its keys whole at every height of the window,
// from the first start's on: the keys it has no room for come a whole row
// at a time with the wheel, the last one whole too.
TEST_F(ClerkScreenTest, DepartmentPaneCutsNoKey) {
  auto* pane = dynamic_cast<shell::CDptView*>(frame().RightView());
  ASSERT_NE(pane, nullptr);
  HWND main = frame().GetSafeHwnd();
  for (int32_t height : {480, 500, 520, 545, 570, 600}) {
    SCOPED_TRACE(height);
    ui::moveWindow(main, {0, 0, 640, height});
    ui::processPendingMessages();
    idle();
    const int32_t room = pane->clientRect().height();
    int32_t first = 0, last = 0;
    for (int32_t notch = 0; notch <= pane->Count(); ++notch) {
      pane->DrawnCells(&first, &last);
      ASSERT_LT(first, last) << "no key drawn in " << room;
      for (int32_t i = first; i < last; ++i) {
        const ui::Rect r = pane->CellRect(i);
        EXPECT_TRUE(r.top >= 0 && r.bottom <= room) << "key " << i << " at " << r.top << " of " << room;
      }
      ui::sendMessage(pane->handle(), ui::kWmMouseWheel, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16, 0);
    }
    // Scrolled to the end, the last key is drawn.
    EXPECT_EQ(last, pane->Count());
    for (int32_t notch = 0; notch <= pane->Count(); ++notch)
      ui::sendMessage(pane->handle(), ui::kWmMouseWheel, static_cast<WPARAM>(static_cast<uint16_t>(120)) << 16, 0);
  }
}

// The pad's bar button opens it at once, beside the register and wholly on
// the screen, with its caption whole; the keys stay with the register.
TEST_F(ClerkScreenTest, PadOpensAtOnceAndTakesNoKeys) {
  reg::CRegView* view = frontView();
  ASSERT_NE(view, nullptr);
  // Where a larger screen once had it.
  platform::Profile::of(platform::ProfileScope::User).setInt(reg::kSettingsSection, "Ten Key LeftPt", 5000);
  HWND bar = frame().Frame().dialogBar();
  HWND padButton = ui::dialogItem(bar, shell::ID_TENKEY);
  ASSERT_NE(padButton, nullptr);
  const ui::Rect b = ui::windowRect(padButton);
  touch(bar, b.left + b.width() / 2, b.top + b.height() / 2);
  HWND pad = app->TenKeyPad();
  ASSERT_NE(pad, nullptr);
  EXPECT_TRUE(ui::isWindowVisible(pad));
  ui::Rect work{};
  for (const ui::ScreenInfo& s : ui::screens())
    if (s.primary) work = s.workArea;
  const ui::Rect at = ui::screenRect(pad);
  EXPECT_GE(at.left, work.left);
  EXPECT_LE(at.right, work.right);
  EXPECT_GE(at.top, work.top);
  EXPECT_LE(at.bottom, work.bottom);
  EXPECT_LE(ui::textWidth(pad, ui::windowText(pad)), at.width());
  EXPECT_EQ(ui::focusWindow(), view->handle());
  screenshotScreen("clerk_pad");

  type("250");
  press('A');
  ASSERT_EQ(view->Sale().LineCount(), 1);
  EXPECT_EQ(price(0), 250);
  for (int32_t id : {reg::CTenKeyDlg::kButton3, reg::CTenKeyDlg::kButton00}) touchPad(id);
  touchPanel(1);  // 精肉
  ASSERT_EQ(view->Sale().LineCount(), 2);
  EXPECT_EQ(price(1), 300);
  EXPECT_EQ(ui::focusWindow(), view->handle());
  type("1000");
  touchPad(reg::CTenKeyDlg::kButtonEnter);
  EXPECT_FALSE(view->Sale().SaleOpen());
}

// After the picker the function-key buttons of the sale work again, and a
// double click on an item rings it once and closes the picker.
TEST_F(ClerkScreenTest, PickerDoubleClickRingsOnceAndTheKeysComeBack) {
  reg::CRegView* view = frontView();
  ASSERT_NE(view, nullptr);
  touchPanel(0);  // 青果 without a price: its items
  shell::CDptFrm* picker = shell::CDptFrm::Current();
  ASSERT_NE(picker, nullptr);
  const ui::Rect cell = picker->View()->CellRect(0);
  HWND items = picker->View()->handle();
  const int32_t x = cell.left + cell.width() / 2, y = cell.top + cell.height() / 2;
  ASSERT_TRUE(ui::sendMouseInput(items, ui::kWmMouseMove, x, y));
  ASSERT_TRUE(ui::sendMouseInput(items, ui::kWmLButtonDown, x, y));
  ASSERT_TRUE(ui::sendMouseInput(items, ui::kWmLButtonUp, x, y));
  idle();  // the loop's updates while the picker is up
  ASSERT_TRUE(ui::sendMouseInput(items, ui::kWmLButtonDblClk, x, y));
  ASSERT_TRUE(ui::sendMouseInput(items, ui::kWmLButtonUp, x, y));
  ui::processPendingMessages();
  EXPECT_EQ(shell::CDptFrm::Current(), nullptr);
  EXPECT_EQ(view->Sale().LineCount(), 1);
  idle();
  HWND f1 = ui::dialogItem(frame().Frame().dialogBar(), shell::ID_FKEY_FIRST);
  ASSERT_NE(f1, nullptr);
  EXPECT_TRUE(ui::isWindowEnabled(f1));
  screenshotScreen("clerk_after_picker");
}

// The keyboard key of a department reads as its cap says, on the
// department pane and on the touch panel: "A", not the key's Windows name;
// a function key as "F5".
TEST_F(ClerkScreenTest, PanesShowKeyboardKeysAsTheirCapsSay) {
  ASSERT_EQ(app->OpenModeView(7, 0), 1);
  idle();
  ui::processPendingMessages();
  auto shown = [](ui::View* pane) {
    std::map<std::string, std::string> keys;
    if (pane)
      for (const ui::AccessiblePart& part : ui::accessibleParts(pane->handle()))
        if (part.role == ui::AccessiblePart::Role::Key) keys[part.name] = part.value;
    return keys;
  };
  const auto departments = shown(frame().RightView());
  ASSERT_TRUE(departments.count("青果")) << departments.size();
  EXPECT_EQ(departments.at("青果"), "A");
  EXPECT_EQ(departments.at("精肉"), "S");
  const auto panel = shown(frame().TopView());
  ASSERT_TRUE(panel.count("青果")) << panel.size();
  EXPECT_EQ(panel.at("青果"), "A");
  ASSERT_TRUE(panel.count("値引")) << panel.size();
  EXPECT_EQ(panel.at("値引"), "F5");
  screenshotScreen("clerk_key_captions");
}

// The sale list keeps its width through every layout pass: maximised with
// the title bar's button, the department picker opened and closed there,
// and the window restored, the list has the room its columns want (all
// but the department pane's least width on the first start's 640 x 480),
// and every column shows its texts whole.
TEST_F(ClerkScreenTest, SaleListKeepsItsWidthThroughMaximisePickerRestore) {
  HWND main = frame().GetSafeHwnd();
  ui::moveWindow(main, {0, 0, 640, 480});
  ui::processPendingMessages();
  idle();
  auto expectListWhole = [&](const char* when) {
    SCOPED_TRACE(when);
    ui::processPendingMessages();
    idle();
    ui::processPendingMessages();
    reg::CRegView* view = frontView();
    ASSERT_NE(view, nullptr);
    HWND list = view->ListControl();
    shell::CCtrlBar* pane = frame().Pane(shell::kRightPaneId);
    ASSERT_NE(pane, nullptr);
    const ui::Rect client = ui::screenRect(frame().Frame().client());
    const ui::Rect right = ui::screenRect(pane->GetSafeHwnd());
    // The pane starts where the list's columns end, or keeps its least
    // width where the window is too narrow for both.
    const int32_t wanted = std::max(170, client.width() + right.width() - view->ListWidth());
    EXPECT_NEAR(right.width(), wanted, 2) << "client " << client.width() << " list " << view->ListWidth();
    int32_t shown = 0;
    for (int32_t column = 0; column < 4; ++column) {
      const int32_t width = ui::reportColumnWidth(list, column);
      EXPECT_GE(width, 40) << column;
      shown += width;
    }
    EXPECT_GE(right.left, ui::screenRect(list).left + shown);
  };
  expectListWhole("at 640 x 480");
  ASSERT_TRUE(ui::showWindowState(main, ui::WindowShow::Maximized));
  ui::processPendingMessages();
  ASSERT_TRUE(ui::isMaximized(main));
  expectListWhole("maximised");
  press(ui::kVkF1 + 5, false, true);  // Ctrl+F6: 部門一覧選択
  ASSERT_NE(shell::CDptFrm::Current(), nullptr);
  idle();
  press(ui::kVkF1 + 9, false, false, false, shell::CDptFrm::Current()->View()->handle());  // F10 closes it
  ASSERT_EQ(shell::CDptFrm::Current(), nullptr);
  expectListWhole("maximised, the picker closed");
  ASSERT_TRUE(ui::showWindowState(main, ui::WindowShow::Normal));
  ui::processPendingMessages();
  ASSERT_FALSE(ui::isMaximized(main));
  expectListWhole("restored");
  screenshotScreen("sale_list_after_maximise_picker_restore");
}

// On the first start's 640 x 480, with the tool bar shown or not, the sale
// list shows the lines being rung: at least six whole rows beside the touch
// panel (one row of its keys whole) and the totals pane (its bar and a
// readable message). On a larger window the panes have their own heights
// again.
TEST_F(ClerkScreenTest, SaleListShowsItsLinesAt640x480) {
  HWND main = frame().GetSafeHwnd();
  reg::CRegView* view = frontView();
  ASSERT_NE(view, nullptr);
  for (int32_t n = 0; n < 12; ++n) {
    type("100");
    press('A');
  }
  ASSERT_EQ(view->Sale().LineCount(), 12);
  auto settle = [&] {
    for (int32_t i = 0; i < 3; ++i) {
      ui::processPendingMessages();
      idle();
    }
  };
  auto rowsInView = [&] {
    HWND list = frontView()->ListControl();
    int32_t whole = 0;
    for (int32_t row = 0; row < ui::listItemCount(list); ++row) whole += ui::reportRowInView(list, row) ? 1 : 0;
    return whole;
  };
  ui::View* top = frame().TopView();
  ui::View* bottom = frame().BottomView();
  ASSERT_TRUE(top && bottom);
  for (bool toolBar : {false, true}) {
    SCOPED_TRACE(toolBar ? "with the tool bar" : "without the tool bar");
    frame().Frame().showToolBar(toolBar);
    ui::moveWindow(main, {0, 0, 640, 480});
    settle();
    EXPECT_GE(rowsInView(), toolBar ? 6 : 8);
    EXPECT_GE(top->clientRect().height(), app->Settings().keyHeight);
    EXPECT_GE(bottom->clientRect().height(), shell::CBottomView::LeastHeight(bottom->clientRect().width()));
    screenshotScreen(toolBar ? "sale_list_at_640x480_tool_bar" : "sale_list_at_640x480");
  }
  frame().Frame().showToolBar(false);
  ui::moveWindow(main, {0, 0, 1024, 768});
  settle();
  EXPECT_EQ(ui::windowRect(frame().Pane(shell::kTopPaneId)->GetSafeHwnd()).height(), 112);
  EXPECT_EQ(ui::windowRect(frame().Pane(shell::kBottomPaneId)->GetSafeHwnd()).height(), 112);
  screenshotScreen("sale_list_at_1024x768");
  // Low again, then the sale paid and the 点検 menu opened (the panes go):
  // the next start has the panes' own heights, not the ones they lent.
  ui::moveWindow(main, {0, 0, 640, 480});
  settle();
  ASSERT_LT(ui::windowRect(frame().Pane(shell::kTopPaneId)->GetSafeHwnd()).height(), 112);
  press(ui::kVkReturn);
  ASSERT_FALSE(frontView()->Sale().SaleOpen());
  press(ui::kVkF1 + 8);
  settle();
  ASSERT_EQ(frame().Pane(shell::kBottomPaneId), nullptr);
  const platform::Profile& profile = platform::Profile::of(platform::ProfileScope::User);
  EXPECT_EQ(profile.getInt(reg::kSettingsSection, "Top Height", 0), 112);
  EXPECT_EQ(profile.getInt(reg::kSettingsSection, shell::CBottomView::kHeightKey, 0), 112);
}

}  // namespace
}  // namespace varnex_test
