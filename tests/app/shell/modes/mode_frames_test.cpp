#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/key_codes.h"
#include "app/register/view/reg_view.h"
#include "app/shell/frames/bottom_view.h"
#include "app/shell/modes/accelerators.h"
#include "app/shell/modes/menu_views.h"
#include "app/shell/modes/mode_table.h"
#include "app/shell/modes/mode_shell.h"
#include "platform/base/cp932.h"
#include "support/build_paths.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

class ModeFramesTest : public SignedOnShellTest {
 protected:
  shell::CMenuViewBase* menuView(int32_t mode) {
    shell::CChildFrame* f = modeFrame(mode);
    return f ? dynamic_cast<shell::CMenuViewBase*>(f->activeView()) : nullptr;
  }
  std::vector<fs::path> temporaryFiles() {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().extension() == ".log") found.push_back(e.path());
    return found;
  }
};

// Start-up opens the two registration frames; every mode key opens its frame
// once, a second press brings it forward, and a forbidden mode is refused.
TEST_F(ModeFramesTest, ModeKeysOpenOneFrameEachAndRightsRefuse) {
  EXPECT_EQ(countFrames(7), 1);
  EXPECT_EQ(countFrames(8), 1);
  ASSERT_NE(modeFrame(7)->RegView(), nullptr);
  EXPECT_EQ(modeFrame(7)->RegisterViewFlag(), 1);

  const struct {
    uint32_t vk;
    int32_t mode;
    const char* title;
  } keys[] = {{0x73, 4, "設定メニュー"}, {0x78, 9, "点検メニュー"}, {0x79, 10, "精算メニュー"}, {0x76, 7, "登録１"},
              {0x77, 8, "登録２"}};
  for (const auto& k : keys) {
    press(k.vk);
    ASSERT_NE(activeModeFrame(), nullptr) << k.mode;
    EXPECT_EQ(activeModeFrame()->ViewMode(), k.mode);
    EXPECT_EQ(activeModeFrame()->title(), k.title);
  }
  // Second round: the same frames come forward, none is added.
  for (const auto& k : keys) {
    press(k.vk);
    EXPECT_EQ(activeModeFrame()->ViewMode(), k.mode);
    EXPECT_EQ(countFrames(k.mode), 1) << k.mode;
  }
  // OFF through its command.
  frame().Frame().runCommand(shell::ID_MODE_OFF);
  EXPECT_EQ(activeModeFrame()->ViewMode(), 6);
  EXPECT_EQ(activeModeFrame()->acceleratorsId(), shell::LayoutTableId(0));
  idle();
  screenshot(frame().GetSafeHwnd(), "off_mode");

  // A manager whose 点検 is forbidden: the X menu's item 1 is refused.
  uint8_t manager[48];
  std::memcpy(manager, app->m_pRegCom->Preferences().Manager(), 48);
  reg::putU16(manager, reg::clerk::kForbiddenModes, reg::kForbidXReading);
  app->m_pRegCom->Preferences().SetManager(manager);
  press(0x78);
  press('1');
  EXPECT_EQ(menuView(9)->Current(), 0);
  press(ui::kVkReturn);
  EXPECT_EQ(boxes->lastText(), "現在の責任者には、点検に関する権限がありません\nシステム管理者にご相談下さい");
  EXPECT_EQ(countFrames(31), 0);
  EXPECT_EQ(activeModeFrame()->ViewMode(), 9);
  // Allowed again: the item opens its reading frame with the title of the table.
  reg::putU16(manager, reg::clerk::kForbiddenModes, 0);
  app->m_pRegCom->Preferences().SetManager(manager);
  press(ui::kVkReturn);
  ASSERT_EQ(countFrames(31), 1);
  EXPECT_EQ(activeModeFrame()->title(), "部門点検");
}

// The totals pane goes while a menu mode is up and comes back after: the
// register view writes to the pane there is, never to one that went.
TEST_F(ModeFramesTest, RegisterViewFollowsTheTotalsPane) {
  press(0x76);
  idle();
  ASSERT_EQ(app->OpenModeView(31, 0), 1);  // a reading: another bar, no panes
  idle();
  EXPECT_EQ(frame().BottomView(), nullptr);
  press(0x76);  // the registration key leads out of the reading
  idle();
  ASSERT_NE(frame().BottomView(), nullptr);
  reg::CRegView* view = modeFrame(7)->RegView();
  type("500", view->handle());
  const std::string code = "1";
  ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
  EXPECT_EQ(frame().BottomView()->m_nSubtotal, view->PaneAmount());
}

// The totals pane is the screen in front's: a sale open on one screen is not
// shown under another's empty list, from either side, and comes back with
// its own screen.
TEST_F(ModeFramesTest, EachScreenShowsItsOwnTotals) {
  auto ring = [&](int32_t mode, const char* amount) {
    reg::CRegView* view = modeFrame(mode)->RegView();
    type(amount, view->handle());
    const std::string code = "1";
    ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
    ASSERT_TRUE(view->Sale().SaleOpen());
  };
  auto pane = [&]() { return std::make_pair(frame().BottomView()->m_nItemCount, frame().BottomView()->m_nSubtotal); };
  struct Case {
    int32_t openOn, openKey, otherKey;
  };
  for (const Case c : {Case{8, 0x77, 0x7B}, Case{5, 0x74, 0x7B}}) {  // F12: 切換
    SCOPED_TRACE(c.openOn);
    press(c.openKey);
    idle();
    ring(c.openOn, "100");
    const auto open = pane();
    ASSERT_EQ(open.first, 1);
    press(c.otherKey);
    idle();
    ASSERT_EQ(activeModeFrame()->ViewMode(), 7);
    ASSERT_FALSE(modeFrame(7)->RegView()->Sale().SaleOpen());
    EXPECT_EQ(pane(), std::make_pair(0, 0));
    press(c.openKey);
    idle();
    EXPECT_EQ(pane(), open);
    // The sale ended, the next screen starts clean.
    press(ui::kVkReturn);
    ASSERT_FALSE(modeFrame(c.openOn)->RegView()->Sale().SaleOpen());
  }
}

TEST_F(ModeFramesTest, ModeTableTitlesAndRights) {
  EXPECT_EQ(shell::ModeInfoOf(38).right, reg::kModeXReading);
  EXPECT_EQ(shell::ModeInfoOf(39).right, reg::kModeSettlement);
  EXPECT_EQ(shell::ModeInfoOf(60).right, reg::kModeSettlement);
  EXPECT_STREQ(shell::ModeInfoOf(60).title, "Unknown");
  EXPECT_EQ(shell::ModeName(7, "C:\\data\\R0001.csv"), "登録１ - R0001");
  EXPECT_EQ(shell::ModeName(9, "C:\\data\\R0001.csv"), "点検メニュー");
  EXPECT_EQ(varnex::reg::ReserveFileTitle("R0002"), " - R0002");
}

// Before anybody signs on, mode requests do nothing.
TEST_F(ModeFramesTest, NoModeBeforeSignOn) {
  app->m_bManagerSelected = 0;
  EXPECT_EQ(app->OpenModeView(4, 0), 0);
  EXPECT_EQ(countFrames(4), 0);
}

// The layout tables: a layout record for 4:62 on Ctrl+Shift+F2 gives command
// 1162; F4 stays the setup key; the Z menu has no "9".
TEST_F(ModeFramesTest, LayoutAcceleratorsAndTheDuplicateRule) {
  FileDBHandle layout = app->m_pRegCom->Table(reg::kKeyLayoutTable);
  const int32_t count = FileDBRecGetSize(layout);
  auto addRecord = [&](int32_t n, uint16_t function, uint16_t word) {
    uint8_t r[8] = {};
    reg::putU16(r, 0, function);
    reg::putU16(r, 4, word);
    ASSERT_EQ(FileDBRecWrite(layout, n, r), 0);
  };
  addRecord(count, 0x403E, 0xB071);      // 4:62 on Ctrl+Shift+F2
  addRecord(count + 1, 0x4032, 0x1073);  // 4:50 on F4: taken by the setup key
  ASSERT_TRUE(app->m_fnBuildAccelerators());

  shell::AccelEntry entries[shell::kAccelEntries];
  const int32_t n = shell::BuildFklAccelTable(app->m_pRegCom, entries, 0);
  ASSERT_GT(n, 0);
  int found1162 = 0, f4 = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (entries[i].command == 1162 && entries[i].key == 0x71) {
      ++found1162;
      EXPECT_EQ(entries[i].flags, shell::kFControl | shell::kFShift | shell::kFVirtKey);
      EXPECT_EQ(entries[i].key, 0x71);
    }
    if (entries[i].key == 0x73 && entries[i].flags == shell::kFVirtKey) {
      ++f4;
      EXPECT_EQ(entries[i].command, 1002);
    }
  }
  EXPECT_EQ(found1162, 1);
  EXPECT_EQ(f4, 1);
  // A word 0 gives one entry with no key; a second adds nothing.
  shell::AccelEntry few[4];
  EXPECT_EQ(shell::AddAccelEntry(few, 0, 0, 1150), 1);
  EXPECT_EQ(shell::AddAccelEntry(few, 1, 0, 1151), 0);

  // Keys: in the setup menu Ctrl+Shift+F2 runs the highlighted item (1162);
  // in the Z menu "9" is nothing, "3" highlights item 3.
  press(0x79);
  shell::CMenuViewBase* z = menuView(10);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->Current(), 7);  // the Z menu starts on its last item
  press('9');
  EXPECT_EQ(z->Current(), 7);
  press('3');
  EXPECT_EQ(z->Current(), 2);
  idle();
  screenshot(frame().GetSafeHwnd(), "z_menu");

  press(0x73);
  shell::CMenuViewBase* setup = menuView(4);
  ASSERT_NE(setup, nullptr);
  press('1');
  EXPECT_EQ(setup->Current(), 0);
  press(0x71, true, true, false);  // Ctrl+Shift+F2: execute item 1 (mode 101)
  ui::processPendingMessages();
  EXPECT_EQ(countFrames(101), 1);
}

// Items chosen by digit, moved between columns, and the tab order wrapping.
TEST_F(ModeFramesTest, MenuItemsByDigitAndMoves) {
  press(0x73);
  shell::CMenuViewBase* setup = menuView(4);
  ASSERT_NE(setup, nullptr);
  press('4');
  EXPECT_EQ(setup->Current(), 3);
  EXPECT_EQ(ui::windowText(setup->Button(3)), "４．ＰＬＵ");
  frame().Frame().runCommand(shell::kCmdMenuRight);
  EXPECT_EQ(ui::windowText(setup->Button(setup->Current())), "１２．２段値札                    Alt+2");
  press('3', false, false, true);  // Alt+3: item 13
  EXPECT_EQ(setup->Current(), 12);
  idle();
  screenshot(frame().GetSafeHwnd(), "setup_menu");
  // A programming file opens as a record view in a frame of its own.
  const size_t shown = boxes->count();
  press('2');
  press(ui::kVkReturn);
  EXPECT_EQ(boxes->count(), shown) << boxes->lastText();
  ASSERT_EQ(countFrames(102), 1);
  press(0x79);  // F10 there: 終了 closes the programming file
  EXPECT_EQ(countFrames(102), 0);

  press(0x79);
  shell::CMenuViewBase* z = menuView(10);
  ASSERT_NE(z, nullptr);
  press('1');
  frame().Frame().runCommand(shell::kCmdMenuPrevious);
  EXPECT_EQ(z->Current(), 7);
}

// Every item of the three menus answers the key its label promises: the
// digit of its number, or Alt and the digit the label names after "Alt+".
TEST_F(ModeFramesTest, EveryMenuItemAnswersTheKeyItsLabelPromises) {
  const char* const wide[] = {"０", "１", "２", "３", "４", "５", "６", "７", "８", "９"};
  auto wideDigitAt = [&](const std::string& text, size_t at) {
    for (int d = 0; d < 10; ++d)
      if (text.compare(at, std::strlen(wide[d]), wide[d]) == 0) return d;
    return -1;
  };
  const struct {
    uint32_t vk;
    int32_t mode;
  } menus[] = {{0x73, 4}, {0x78, 9}, {0x79, 10}};
  for (const auto& m : menus) {
    press(m.vk);
    shell::CMenuViewBase* menu = menuView(m.mode);
    ASSERT_NE(menu, nullptr) << m.mode;
    int32_t items = 0;
    for (int32_t k = 0; menu->Button(k); ++k, ++items) {
      const std::string label = ui::windowText(menu->Button(k));
      // The label's number, after any leading full-width space.
      size_t at = label.rfind("　", 0) == 0 ? std::strlen("　") : 0;
      int32_t number = 0;
      for (int d; (d = wideDigitAt(label, at)) >= 0; at += std::strlen(wide[d])) number = number * 10 + d;
      ASSERT_EQ(number, k + 1) << label;
      const size_t alt = label.find("Alt+");
      // A label promising no Alt key promises its number, typed alone.
      ASSERT_TRUE(alt != std::string::npos || number <= 9) << label << ": no key reaches the item";
      // Away from the item by a cursor key, which ends any number typed.
      frame().Frame().runCommand(k == 0 ? shell::kCmdMenuNext : shell::kCmdMenuPrevious);
      ASSERT_TRUE(menu->Highlight(k == 0 ? 1 : 0));
      if (alt != std::string::npos) press(static_cast<uint8_t>(label[alt + 4]), false, false, true);
      else press(static_cast<uint32_t>('0' + number));
      EXPECT_EQ(menu->Current(), k) << "mode " << m.mode << ": " << label;
    }
    EXPECT_GT(items, 0) << m.mode;
  }
}

// The menus as the operation manual lists them: its number typed, then
// Enter or F1 (小計), opens the item its table names; for each number of
// each menu, two-digit ones too (１６ 取引先). The manual's own tables are
// read, so the manual and the menus cannot part. The 精算 menu's items are
// highlighted, not run (a Z reading clears the day).
TEST_F(ModeFramesTest, EveryNumberOfTheManualsMenusOpensItsItem) {
  std::ifstream in(std::string(VARNEX_SOURCE_DIR) + "/res/varnex/manual/Varnex.html");
  // The manual's source is UTF-8; the menus speak code page 932.
  const std::string manual = platform::toCp932Lossy(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_FALSE(manual.empty());
  // The rows of the table whose head holds `head`: each row's cells.
  auto table = [&](const std::string& head) {
    std::vector<std::vector<std::string>> rows;
    const size_t at = manual.find("<th>" + head + "</th>");
    const size_t end = manual.find("</table>", at);
    if (at == std::string::npos || end == std::string::npos) return rows;
    const std::string body = manual.substr(at, end - at);
    const std::regex row("<tr>((?:<td>[^<]*</td>)+)</tr>"), cell("<td>([^<]*)</td>");
    for (std::sregex_iterator r(body.begin(), body.end(), row), e; r != e; ++r) {
      std::vector<std::string> cells;
      const std::string text = (*r)[1];
      for (std::sregex_iterator c(text.begin(), text.end(), cell); c != e; ++c) cells.push_back((*c)[1]);
      rows.push_back(cells);
    }
    return rows;
  };
  auto number = [](const std::string& wide) {
    int32_t n = 0;
    for (size_t i = 0; i + 1 < wide.size(); i += 2) n = n * 10 + (static_cast<uint8_t>(wide[i + 1]) - 0x4F);
    return n;  // "１６": each digit two bytes, 82 4F + d
  };
  auto plain = [](std::string text) {
    for (const char* blank : {"　", " "})
      for (size_t p; (p = text.find(blank)) != std::string::npos;) text.erase(p, std::strlen(blank));
    return text;
  };
  struct Item {
    uint32_t menuKey;
    int32_t menuMode, number;
    std::string name;
    int32_t opens;  // the mode of the frame it opens; 0: highlighted only
  };
  std::vector<Item> items;
  for (const auto& r : table("点検メニュー")) {
    ASSERT_EQ(r.size(), 4u);
    items.push_back({0x78, 9, number(r[0]), r[1], 30 + number(r[0])});
    items.push_back({0x79, 10, number(r[2]), r[3], 0});
  }
  const std::vector<int32_t> setupModes = {101, 102, 103, 104, 105, 106, 107, 108,
                                           109, 110, 111, 112, 113, 114, 115, 116};
  for (const auto& r : table("項目")) {
    ASSERT_EQ(r.size(), 4u);
    for (int side : {0, 2}) {
      const int32_t n = number(r[side]);
      items.push_back({0x73, 4, n, r[side + 1], n >= 1 && n <= 16 ? setupModes[n - 1] : -1});
    }
  }
  ASSERT_EQ(items.size(), 8u + 8u + 16u);

  bool byF1 = false;
  for (const Item& item : items) {
    SCOPED_TRACE(testing::Message() << "menu " << item.menuMode << ", " << item.number << " " << item.name);
    press(item.menuKey);
    shell::CMenuViewBase* menu = menuView(item.menuMode);
    ASSERT_NE(menu, nullptr) << boxes->lastText();
    frame().Frame().runCommand(shell::kCmdMenuNext);  // a cursor key first: a number begins
    type(std::to_string(item.number));
    ASSERT_GE(menu->Current(), 0);
    EXPECT_NE(plain(ui::windowText(menu->Button(menu->Current()))).find(plain(item.name)), std::string::npos)
        << ui::windowText(menu->Button(menu->Current()));
    if (!item.opens) continue;
    press(byF1 ? ui::kVkF1 : ui::kVkReturn);
    byF1 = !byF1;
    ui::processPendingMessages();
    shell::CChildFrame* opened = activeModeFrame();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->ViewMode(), item.opens);
    press(ui::kVkF1 + 9);  // F10: 閉じる, or 終了 of a programming file
    ui::processPendingMessages();
    EXPECT_EQ(countFrames(item.opens), 0);
  }
}

// At the register's first size, 640 x 480 with the window manager's title
// bar and borders inside it, the three menus show every item and both lines
// of their hint whole inside their view, and the view whole inside the
// frame's area: a menu opened over a maximized one stays the area's size.
TEST_F(ModeFramesTest, MenusAreWholeAt640By480) {
  ASSERT_EQ(ui::windowRect(frame().GetSafeHwnd()).width(), 640);
  ASSERT_EQ(ui::windowRect(frame().GetSafeHwnd()).height(), 480);
  ui::moveWindow(frame().GetSafeHwnd(), {0, 0, 632, 450});
  const struct {
    uint32_t vk;
    int32_t mode;
    const char* shot;
  } menus[] = {{0x78, 9, "x_menu_640"}, {0x73, 4, "setup_menu_640"}, {0x79, 10, "z_menu_640"}};
  for (const auto& m : menus) {
    press(m.vk);
    idle();
    shell::CMenuViewBase* menu = menuView(m.mode);
    ASSERT_NE(menu, nullptr) << m.mode;
    const ui::Rect room = menu->clientRect();
    // What the clerk sees of the view: the frame's central area, between the
    // bars and the status bar.
    const ui::Rect area = ui::screenRect(frame().Frame().client());
    int32_t controls = 0;
    for (HWND c : ui::childWindows(menu->handle())) {
      if (!ui::isWindowVisible(c)) continue;
      ++controls;
      const ui::Rect r = ui::windowRect(c);
      EXPECT_TRUE(r.left >= room.left && r.top >= room.top && r.right <= room.right && r.bottom <= room.bottom)
          << "mode " << m.mode << ": \"" << ui::windowText(c) << "\" at " << r.left << "," << r.top << "-" << r.right
          << "," << r.bottom << " in " << room.right << "x" << room.bottom;
      const ui::Rect seen = ui::screenRect(c);
      EXPECT_TRUE(seen.left >= area.left && seen.top >= area.top && seen.right <= area.right &&
                  seen.bottom <= area.bottom)
          << "mode " << m.mode << ": \"" << ui::windowText(c) << "\" at " << seen.left << "," << seen.top << "-"
          << seen.right << "," << seen.bottom << " outside the frame's area " << area.left << "," << area.top << "-"
          << area.right << "," << area.bottom;
    }
    EXPECT_GE(controls, 11) << m.mode;
    screenshot(frame().GetSafeHwnd(), m.shot);
  }
}

// Closing a registration frame with a sale open keeps the sale's temporary
// file, and the next start takes the sale up again.
// The registration frame's menu bar carries the register's commands: the
// idle ones without a sale, the line ones during it, each enabled by the
// view's rules and run as the key it stands for.
TEST_F(ModeFramesTest, RegisterCommandsFromTheMenuBar) {
  press(0x76);
  idle();
  reg::CRegView* view = modeFrame(7)->RegView();
  ASSERT_NE(view, nullptr);
  ui::Frame& bar = frame().Frame();
  bar.updateCommands();
  const auto titles = bar.menuTitles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "登録(&R)"), titles.end());
  // No lines yet: nothing to print again; the line keys are not offered.
  EXPECT_FALSE(bar.chooseMenuItem(reg::kCmdReprint));
  EXPECT_FALSE(bar.chooseMenuItem(reg::kCmdCancelSale));

  type("1000", view->handle());
  const std::string code = "1";
  ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
  ASSERT_TRUE(view->Sale().SaleOpen());
  idle();
  bar.updateCommands();
  EXPECT_EQ(bar.currentMenu(), reg::kSaleMenu);
  // 取消 from the menu bar cancels the sale as the key would.
  EXPECT_TRUE(bar.chooseMenuItem(reg::kCmdCancelSale));
  ui::processPendingMessages();
  EXPECT_FALSE(view->Sale().SaleOpen()) << view->PaneMessage();
  idle();
  bar.updateCommands();
  EXPECT_EQ(bar.currentMenu(), reg::kIdleMenu);
}

TEST_F(ModeFramesTest, ClosedFrameKeepsItsOpenSale) {
  press(0x76);
  shell::CChildFrame* f = modeFrame(7);
  ASSERT_NE(f, nullptr);
  reg::CRegView* view = f->RegView();
  idle();
  screenshot(frame().GetSafeHwnd(), "register_frame_empty");
  type("1000", view->handle());
  const std::string code = std::to_string(1);
  ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
  ASSERT_TRUE(view->Sale().SaleOpen());
  ASSERT_GT(view->Sale().LineCount(), 0);
  EXPECT_EQ(f->ModalDialogFlag(), 1);
  idle();
  screenshot(frame().GetSafeHwnd(), "register_frame");
  ASSERT_EQ(temporaryFiles().size(), 1u);

  // Confirmation level 0 asks; Cancel keeps the frame.
  uint8_t manager[48];
  std::memcpy(manager, app->m_pRegCom->Preferences().Manager(), 48);
  manager[reg::clerk::kConfirmLevel.offset] = 0;
  app->m_pRegCom->Preferences().SetManager(manager);
  boxes->answer(platform::kIdCancel);
  ui::sendMessage(f->handle(), ui::kWmClose, 0, 0);
  ui::processPendingMessages();
  EXPECT_EQ(boxes->lastText(), "閉じると変更が失われます。実行しますか？");
  ASSERT_EQ(countFrames(7), 1);
  // OK closes it, and the sale's file stays.
  boxes->answer(platform::kIdOk);
  ui::sendMessage(f->handle(), ui::kWmClose, 0, 0);
  ui::processPendingMessages();
  EXPECT_EQ(countFrames(7), 0);
  EXPECT_EQ(temporaryFiles().size(), 1u);

  // The next start: the registration frame resumes it.
  app->ExitInstance();
  app.reset();
  ui::processPendingMessages();
  app = std::make_unique<shell::CREGApp>();
  app->m_strWorkFolder = folder.string();
  app->m_strProgramFolder = (folder / "program").string();
  screens = shell::InstallModeScreens(*app);
  ASSERT_TRUE(startShell());
  shell::CChildFrame* again = modeFrame(7);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->RegView()->Sale().SaleOpen());
  EXPECT_GT(again->RegView()->Sale().LineCount(), 0);
  // Only one screen takes it up.
  EXPECT_FALSE(modeFrame(8)->RegView()->Sale().SaleOpen());
}

// Saving on a programming screen checks the rights before anything else.
TEST_F(ModeFramesTest, SaveRightsComeFirst) {
  auto* f = new shell::CChildFrame(*screens, 104, "PLU");
  uint8_t manager[48];
  std::memcpy(manager, app->m_pRegCom->Preferences().Manager(), 48);
  manager[reg::clerk::kProgramLevel.offset] = 1;
  app->m_pRegCom->Preferences().SetManager(manager);
  EXPECT_FALSE(f->SaveRecord(true));
  EXPECT_EQ(boxes->lastText(), "現在の責任者には、設定の追加保存に関する権限がありません\nシステム管理者にご相談下さい");
  boxes->clear();
  EXPECT_FALSE(f->SaveRecord(false));  // allowed, but no record view to save from
  EXPECT_EQ(boxes->count(), 0u);
  f->close();
}

TEST(ChildFrameRows, TransKeyCodeOfRow) {
  EXPECT_EQ(shell::CChildFrame::TransKeyCodeOfRow(reg::kTrans2Table, -1, 12), 32);
  EXPECT_EQ(shell::CChildFrame::TransKeyCodeOfRow(reg::kTrans1Table, 0, 12), 1);
  EXPECT_EQ(shell::CChildFrame::TransKeyCodeOfRow(reg::kTrans3Table, 4, 12), 54);
  EXPECT_EQ(shell::CChildFrame::TransKeyCodeOfRow(reg::kPluTable, 4, 12), -1);
}

}  // namespace
}  // namespace varnex_test
