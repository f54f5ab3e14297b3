#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "platform/base/cp932.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "tests/platform/ui/test_resources.h"
#include "tests/platform/ui/ui_fixture.h"

namespace ui = platform::ui;

namespace {

class FrameTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    std::string error;
    ASSERT_TRUE(ui::loadResourceText(kUiTestResources, &error)) << error;
  }
};

TEST_F(FrameTest, CommandEnableStateIsUpdatedAtIdle) {
  ui::Frame frame("MainFrame", cp("レジ"), {0, 0, 400, 300});
  ASSERT_TRUE(frame.setMenu(201));
  HWND button = frame.addToolButton(0x8001, cp("小計"));
  bool allowed = false;
  std::vector<uint32_t> ran;
  frame.onCommand([&](uint32_t c) { ran.push_back(c); return true; });
  frame.onUpdate([&](uint32_t c, ui::CommandState& s) {
    s.enabled = allowed;
    s.hasText = true;
    s.text = allowed ? cp("小計") : cp("小計（不可）");
  });
  // The loop falls idle and runs the update (a command is enabled until then).
  ASSERT_TRUE(ui::pumpUntil([&] { return !frame.commandState(0x8001).enabled; }, 10000));
  EXPECT_FALSE(ui::isWindowEnabled(button));
  EXPECT_EQ(ui::windowText(button), cp("小計（不可）"));
  EXPECT_FALSE(frame.chooseMenuItem(0x8001));
  EXPECT_FALSE(frame.runCommand(0x8001));
  allowed = true;
  ASSERT_TRUE(ui::pumpUntil([&] { return ui::isWindowEnabled(button); }, 10000));
  EXPECT_TRUE(frame.chooseMenuItem(0x8001));
  ui::clickButton(button);
  EXPECT_EQ(ran, (std::vector<uint32_t>{0x8001, 0x8001}));
}

// A popup of the menu bar asks the update handlers as it opens: a command
// that became allowed since the loop last fell idle shows enabled.
TEST_F(FrameTest, PopupAsksTheUpdateHandlersAsItOpens) {
  ui::Frame frame("MainFrame", cp("レジ"), {0, 0, 400, 300});
  ASSERT_TRUE(frame.setMenu(201));
  bool allowed = false;
  frame.onCommand([](uint32_t) { return true; });
  frame.onUpdate([&](uint32_t, ui::CommandState& s) { s.enabled = allowed; });
  ASSERT_TRUE(ui::pumpUntil([&] { return !frame.commandState(0x8001).enabled; }, 10000));
  QMenu* popup = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<QMainWindow*>(top); window && window->isVisible())
      for (QAction* a : window->menuBar()->actions())
        if (a->menu() && a->text() == QString::fromUtf8("登録(&R)")) popup = a->menu();
  ASSERT_NE(popup, nullptr);
  QAction* item = nullptr;
  for (QAction* a : popup->actions())
    if (a->data().toUInt() == 0x8001) item = a;
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isEnabled());
  allowed = true;  // and no idle before the popup opens
  popup->popup(QPoint(10, 10));
  EXPECT_TRUE(item->isEnabled());
  EXPECT_TRUE(frame.commandState(0x8001).enabled);
  popup->hide();
}

// Ctrl+F5 fires from an edit that has the focus and would take the key
// itself; Ctrl+Shift+F5 and plain F5 do not.
TEST_F(FrameTest, AcceleratorFiresWhateverControlHasTheFocus) {
  ui::Frame frame("MainFrame", cp("レジ"), {0, 0, 400, 300});
  ASSERT_TRUE(frame.setAccelerators(300));
  std::vector<uint32_t> ran;
  frame.onCommand([&](uint32_t c) { ran.push_back(c); return true; });
  ui::ControlTemplate edit;
  edit.kind = ui::ControlKind::Edit;
  edit.id = 5;
  edit.rect = {10, 10, 200, 30};
  HWND e = ui::createControl(frame.client(), edit);
  ui::setFocus(e);
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(focus, Qt::Key_F5);
  QTest::keyClick(focus, Qt::Key_F5, Qt::ControlModifier);
  QTest::keyClick(focus, Qt::Key_A, Qt::ShiftModifier);
  ui::processPendingMessages();
  EXPECT_EQ(ran, (std::vector<uint32_t>{0x8001, 0x8002}));
  EXPECT_EQ(ui::windowText(e), "");  // the Shift+A went to the accelerator, not the edit
}

TEST_F(FrameTest, MenuAndAcceleratorsAreSwappedWhileTheFrameRuns) {
  ui::Frame frame("MainFrame", cp("レジ"), {0, 0, 400, 300});
  std::vector<uint32_t> ran;
  frame.onCommand([&](uint32_t c) { ran.push_back(c); return true; });
  ASSERT_TRUE(frame.setMenu(200));
  ASSERT_TRUE(frame.setAccelerators(300));
  EXPECT_EQ(frame.menuTitles(), std::vector<std::string>{cp("ファイル(&F)")});
  ASSERT_TRUE(frame.setMenu(201));
  ASSERT_TRUE(frame.setAccelerators(301));
  EXPECT_EQ(frame.menuTitles(), std::vector<std::string>{cp("登録(&R)")});
  EXPECT_FALSE(frame.chooseMenuItem(0xE101));
  EXPECT_FALSE(frame.setMenu(999));
  ui::setFocus(frame.client());
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, Qt::Key_F5, Qt::ControlModifier);
  QTest::keyClick(focus, Qt::Key_F6);
  ui::processPendingMessages();
  EXPECT_EQ(ran, std::vector<uint32_t>{0x8003});
}

// The central area hears WM_SIZE at each layout pass that gives it a new
// size: the frame resized, and a pane docked beside it or resized, so that
// what lies beside it can follow whatever came before.
TEST_F(FrameTest, ClientHearsEachNewSizeOfTheLayout) {
  ui::Frame frame("MainFrame", cp("レジ"), {0, 0, 640, 480}, ui::FrameKind::Mdi);
  HWND client = frame.client();
  std::vector<int32_t> widths;
  ui::WindowProc own = ui::setWindowProc(client, [&](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == ui::kWmSize) widths.push_back(static_cast<int32_t>(lp & 0xFFFF));
    return own ? own(h, m, wp, lp) : ui::defaultWindowProc(h, m, wp, lp);
  });
  auto heard = [&](int32_t width) {
    return ui::pumpUntil([&] { return !widths.empty() && std::abs(widths.back() - width) <= 4; }, 10000);
  };
  ui::moveWindow(frame.handle(), {0, 0, 800, 480});
  EXPECT_TRUE(heard(ui::windowRect(client).width())) << (widths.empty() ? -1 : widths.back());
  const int32_t whole = ui::windowRect(client).width();
  ASSERT_NE(frame.addPane(0xE8FE, ui::DockSide::Right, 200), nullptr);
  EXPECT_TRUE(ui::pumpUntil([&] { return !widths.empty() && widths.back() < whole - 150; }, 10000))
      << (widths.empty() ? -1 : widths.back());
  EXPECT_TRUE(frame.resizePane(0xE8FE, 100));
  EXPECT_TRUE(ui::pumpUntil([&] { return !widths.empty() && widths.back() > whole - 150; }, 10000))
      << (widths.empty() ? -1 : widths.back());
  ui::setWindowProc(client, own);
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.back(), ui::windowRect(client).width());
}

}  // namespace
