// A manager's work on the screens, driven by keys: setting up the shop in the
// programming files, reading the day's totals, and quitting the program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/view/reg_view.h"
#include "app/shell/frames/ctrl_bar.h"
#include "app/shell/frames/main_frame.h"
#include "app/shell/modes/mode_shell.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"
#include "app/shell/modes/prg_fkl_view.h"
#include "platform/base/message_box.h"
#include "zemta/view.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

class ManagerScreensTest : public SignedOnShellTest {
 protected:
  // 設定 (F4), then the numbered item of the setup menu.
  shell::CChildFrame* openSetup(char item, int32_t mode) {
    press(0x73);
    press(static_cast<uint32_t>(item));
    press(ui::kVkReturn);
    return modeFrame(mode);
  }
  // One cash sale of a department item on the registration screen.
  void sell(uint16_t department, const std::string& price) {
    ASSERT_EQ(app->OpenModeView(7, 0), 1);
    reg::CRegView* view = modeFrame(7)->RegView();
    ASSERT_NE(view, nullptr);
    type(price, view->handle());
    const std::string code = std::to_string(department);
    ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment, reinterpret_cast<LPARAM>(code.c_str()));
    type("10000", view->handle());
    press(ui::kVkReturn, false, false, false, view->handle());
    ASSERT_FALSE(view->Sale().SaleOpen()) << view->PaneMessage();
  }
  // 点検 menu, then its numbered item: the reading's frame.
  shell::CChildFrame* openReading(char item, int32_t mode) {
    idle();
    ui::processPendingMessages();
    EXPECT_EQ(app->OpenModeView(9, 0), 1);
    ui::processPendingMessages();
    press(static_cast<uint32_t>(item));
    press(ui::kVkReturn);
    return modeFrame(mode);
  }
  // Every cell of a reading's list, row after row.
  static std::string listText(shell::CChildFrame* f) {
    std::string text;
    HWND list = f->RegView()->ListControl();
    for (int32_t row = 0; row < ui::listItemCount(list); ++row)
      for (int32_t column = 0; column < 3; ++column) text += ui::reportCell(list, row, column) + "|";
    return text;
  }
  // Types a field's text into the programming file's current record, as the
  // cell takes typing.
  // A bit field shares its word with others: element is its place among
  // the cells of that word (in the order of the table's fields).
  void setCell(shell::CChildFrame* f, const char* table, const char* field, const std::string& text,
               int element = -1) {
    FileProjTypeInfo info{};
    const int32_t id = FileProjGetType(app->m_pRegCom->Project(), 0, table, 0, field, &info, nullptr, 1);
    ASSERT_NE(id, 0) << field;
    const uint16_t range = element < 0 ? info.fieldWord : static_cast<uint16_t>(0x100 | element);
    const uint16_t key[4] = {info.offset, info.size, range, info.typeCode};
    const ViewHandle view = static_cast<ViewHandle>(f->m_hLibraryView);
    const int32_t cell = ViewItemGetID(view, id, key);
    ASSERT_GE(cell, 0) << field;
    ASSERT_GE(ViewItemUpdateData(view, static_cast<uint32_t>(cell), text.c_str(), static_cast<int32_t>(text.size()), 0, 0), 0);
  }
  // The text the current record shows in a field's cell.
  std::string cellText(shell::CChildFrame* f, const char* table, const char* field) {
    FileProjTypeInfo info{};
    const int32_t id = FileProjGetType(app->m_pRegCom->Project(), 0, table, 0, field, &info, nullptr, 1);
    const uint16_t key[4] = {info.offset, info.size, info.fieldWord, info.typeCode};
    const ViewHandle view = static_cast<ViewHandle>(f->m_hLibraryView);
    const int32_t cell = id ? ViewItemGetID(view, id, key) : -1;
    char text[256] = {};
    if (cell < 0 || ViewItemGetText(view, static_cast<uint32_t>(cell), text, sizeof text, -1) < 0) return "?";
    return text;
  }
  // 登録 (F1) on the programming file's current record.
  // A command of the frame's bar or menu, as its button or key runs it.
  bool run(uint32_t command) {
    frame().Frame().updateCommands();
    return frame().Frame().runCommand(command);
  }
  void save() { run(shell::kCmdProgSave); }
  // Opens a department or PLU file and saves new records of each case.
  void itemFileRefusals(char item, int32_t mode, const char* table, const char* name, reg::TableIndex index) {
    struct Case {
      const char* price;
      const char* slot;
      const char* refusal;  // a part of the message, or null: saved
    } const kCases[] = {
        {"-100", "0", "単価には、マイナスの金額を設定することができません"},
        {"100", "2", "税率指定２の税率が、全体設定にありません"},
        {"100", "3", "税率指定３の税率が、全体設定にありません"},
        {"1234567890", "1", nullptr},
    };
    shell::CChildFrame* f = openSetup(item, mode);
    ASSERT_NE(f, nullptr);
    FileDBHandle file = app->m_pRegCom->Table(index);
    int32_t serial = 0;
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.price) + " " + c.slot);
      boxes->clear();
      if (ViewIsModify(static_cast<ViewHandle>(f->m_hLibraryView), 1)) boxes->answer(platform::kIdOk);
      run(shell::kCmdRecordLast);
      run(shell::kCmdRecordAppend);
      ++serial;
      setCell(f, table, name, "品" + std::to_string(serial));
      if (mode == 103) {
        setCell(f, table, "部門番号", std::to_string(20 + serial));
      } else {
        setCell(f, table, "コード", "49000000" + std::to_string(10000 + serial));
        setCell(f, table, "部門番号", "1");
      }
      setCell(f, table, "単価", c.price);
      setCell(f, table, "税率指定", c.slot, 9);  // after 入力桁制限 and eight flags
      // The price as the cell shows it: every digit.
      std::string shown = cellText(f, table, "単価");
      shown.erase(0, shown.find_first_not_of(' '));
      shown.erase(shown.find_last_not_of(' ') + 1);
      EXPECT_EQ(shown, c.price);
      const int32_t before = FileDBRecGetSize(file);
      boxes->clear();
      save();
      if (c.refusal) {
        EXPECT_TRUE(anyBoxSays(c.refusal)) << boxes->lastText();
        EXPECT_EQ(FileDBRecGetSize(file), before);
      } else {
        screenshot(frame().GetSafeHwnd(), mode == 103 ? "department_file_long_price" : "plu_file_long_price");
        EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
        ASSERT_EQ(FileDBRecGetSize(file), before + 1);
        std::vector<uint8_t> saved(mode == 103 ? 64 : 80);
        ASSERT_EQ(FileDBRecRead(file, before, saved.data()), 0);
        EXPECT_EQ(reg::getI32(saved.data(), mode == 103 ? reg::department::kUnitPrice.offset : reg::plu::kUnitPrice.offset),
                  1234567890);
      }
    }
  }
  bool anyBoxSays(const std::string& part) const {
    for (const auto& b : boxes->shown())
      if (b.text.find(part) != std::string::npos) return true;
    return false;
  }
};

// Quitting after a programming file was opened and closed ends cleanly: no
// library error on the way out, and the program's windows go.
TEST_F(ManagerScreensTest, QuitAfterAProgrammingFileEndsCleanly) {
  ASSERT_NE(openSetup('3', 103), nullptr);
  press(0x79);  // F10: 閉じる
  ui::processPendingMessages();
  EXPECT_EQ(modeFrame(103), nullptr);
  ASSERT_NE(openSetup('4', 104), nullptr);  // another file, left open
  HWND main = frame().GetSafeHwnd();
  frame().Frame().runCommand(shell::ID_APP_EXIT);
  // The program's own loop runs the close and ends with it.
  ui::runMessageLoop();
  EXPECT_FALSE(ui::isWindowVisible(main));
  app->ExitInstance();
  ui::processPendingMessages();
  for (const auto& b : boxes->shown()) ADD_FAILURE() << b.text;
}

// F10 on a reading is its bar's 閉じる: the reading closes and the 点検 menu
// is back, with no other mode opened on the way.
TEST_F(ManagerScreensTest, F10ClosesAReadingBackToItsMenu) {
  ASSERT_NE(openReading('1', 31), nullptr);
  press(0x79);  // F10
  ui::processPendingMessages();
  EXPECT_EQ(modeFrame(31), nullptr);
  EXPECT_EQ(modeFrame(10), nullptr);
  ASSERT_NE(activeModeFrame(), nullptr);
  EXPECT_EQ(activeModeFrame()->ViewMode(), 9);
}

// A reading asked for again is made again: after a department Z the X of
// departments shows the cleared totals, and the receipt journal lists the
// receipts made since it was first opened.
TEST_F(ManagerScreensTest, ReadingsAskedForAgainShowTheirFiguresNow) {
  sell(1, "4321");
  shell::CChildFrame* x = openReading('1', 31);
  ASSERT_NE(x, nullptr);
  EXPECT_NE(listText(x).find("４，３２１"), std::string::npos) << listText(x);
  const std::string pdfBefore = app->ReceiptPrinter().LastPrintFile();
  // The department Z, while the X stays open behind it.
  ASSERT_EQ(app->OpenModeView(39, 0), 1) << boxes->lastText();
  uint8_t department[64] = {};
  ASSERT_EQ(FileDBRecRead(app->m_pRegCom->Table(reg::kDepartmentTable), 1, department), 0);

  ASSERT_EQ(app->OpenModeView(31, 0), 1);

  x = modeFrame(31);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(listText(x).find("４，３２１"), std::string::npos) << listText(x);
  EXPECT_NE(app->ReceiptPrinter().LastPrintFile(), pdfBefore);

  ASSERT_EQ(app->OpenModeView(38, 0), 1);
  shell::CChildFrame* journal = modeFrame(38);
  ASSERT_NE(journal, nullptr);
  const int32_t rows = ui::listItemCount(journal->RegView()->ListControl());
  sell(2, "777");
  ASSERT_EQ(app->OpenModeView(38, 0), 1);
  journal = modeFrame(38);
  ASSERT_NE(journal, nullptr);
  EXPECT_GT(ui::listItemCount(journal->RegView()->ListControl()), rows);
  EXPECT_EQ(countFrames(38), 1);
}

// Both registration screens show the sale list whole: every column in view,
// the department pane starting where the list's columns end; on the window
// a first start opens (640 x 480) the columns share the list's room beside
// the pane, the amount column too.
TEST_F(ManagerScreensTest, SaleListShowsEveryColumnInBothRegistrations) {
  for (const ui::Rect& window : {ui::Rect{0, 0, 640, 480}, ui::Rect{0, 0, 1024, 768}}) {
    ui::moveWindow(frame().GetSafeHwnd(), window);
    ui::processPendingMessages();
    for (int32_t mode : {7, 8}) {
      SCOPED_TRACE(std::to_string(window.width()) + " " + std::to_string(mode));
      ASSERT_EQ(app->OpenModeView(mode, 0), 1);
      idle();
      ui::processPendingMessages();
      reg::CRegView* view = modeFrame(mode)->RegView();
      ASSERT_NE(view, nullptr);
      HWND listControl = view->ListControl();
      int32_t shown = 0;
      for (int32_t column = 0; column < 4; ++column) {
        const int32_t width = ui::reportColumnWidth(listControl, column);
        EXPECT_GE(width, 40) << column;
        shown += width;
      }
      EXPECT_LE(shown, ui::reportColumnRoom(listControl));
      const ui::Rect list = ui::screenRect(listControl);
      shell::CCtrlBar* pane = frame().Pane(shell::kRightPaneId);
      ASSERT_NE(pane, nullptr);
      EXPECT_GE(ui::screenRect(pane->GetSafeHwnd()).left, list.left + shown);
      if (window.width() == 1024) {
        EXPECT_GT(view->ListWidth(), 500);
        screenshot(frame().GetSafeHwnd(), mode == 7 ? "register1_sale_list" : "register2_sale_list");
      }
    }
  }
}

// The 担当者 file refuses a manager nobody can use: one without a name or a
// clerk number (an empty row of the sign-on list), and a PIN the sign-on
// reads as none ("0000") or as the master code.
TEST_F(ManagerScreensTest, ClerkFileRefusesUnusableManagers) {
  uint8_t manager[48] = {};
  ASSERT_EQ(FileDBRecRead(app->m_pRegCom->Table(reg::kClerkTable), 1, manager), 0);
  reg::putU16(manager, reg::clerk::kPin.offset, 1357);
  ASSERT_EQ(FileDBRecWrite(app->m_pRegCom->Table(reg::kClerkTable), 1, manager), 0);
  shell::CChildFrame* f = openSetup('6', 106);
  ASSERT_NE(f, nullptr);
  const ViewHandle view = static_cast<ViewHandle>(f->m_hLibraryView);
  FileDBHandle clerks = app->m_pRegCom->Table(reg::kClerkTable);
  const int32_t count = FileDBRecGetSize(clerks);

  HWND cells = nullptr;
  for (HWND child : ui::childWindows(f->activeView()->handle())) cells = cells ? cells : child;
  ASSERT_NE(cells, nullptr);
  // ▶*, F2, a name but no clerk number, 登録.
  run(shell::kCmdRecordAppend);
  press(0x71);
  ViewProc(view, ui::kWmChar, 'x', 1);
  press(ui::kVkReturn, false, false, false, cells);
  ASSERT_EQ(ViewIsModify(view, 1), 1);
  boxes->clear();
  run(shell::kCmdProgSave);  // F1: 登録
  EXPECT_TRUE(anyBoxSays("責任者には、名前と担当者番号が必要です")) << boxes->lastText();
  EXPECT_EQ(FileDBRecGetSize(clerks), count);

  idle();
  screenshot(frame().GetSafeHwnd(), "clerk_file");

  // A PIN the sign-on would read as none or as the master code.
  uint8_t before[48] = {};
  ASSERT_EQ(FileDBRecRead(clerks, 1, before), 0);
  for (const char* pin : {"0000", "6284"}) {
    SCOPED_TRACE(pin);
    boxes->clear();
    if (ViewIsModify(view, 1)) boxes->answer(platform::kIdOk);  // the change is given up
    run(shell::kCmdRecordFirst);  // the system manager, then manager 1
    run(shell::kCmdRecordNext);
    setCell(f, "担当者", "暗証番号", pin);
    ui::processPendingMessages();
    save();
    EXPECT_TRUE(anyBoxSays("暗証番号 '0000' と '6284' は、使用することができません")) << boxes->lastText();
    uint8_t after[48] = {};
    ASSERT_EQ(FileDBRecRead(clerks, 1, after), 0);
    EXPECT_EQ(std::memcmp(before, after, sizeof after), 0);
  }
}

// A PIN typed on a new manager record: "0000" would be stored as no PIN and
// "6284" is the master code, so both are refused as they are typed, with the
// PIN change's words; the record is then saved as typed otherwise, without
// that PIN.
TEST_F(ManagerScreensTest, NewManagerRecordRefusesTheForbiddenPins) {
  shell::CChildFrame* f = openSetup('6', 106);
  ASSERT_NE(f, nullptr);
  FileDBHandle clerks = app->m_pRegCom->Table(reg::kClerkTable);
  struct Case {
    const char* pin;
    bool refused;
    uint16_t stored;
  // A number cell keeps no leading zeros: "0000" typed into it reads "0".
  } const kCases[] = {{"0000", true, 0}, {"0", true, 0}, {"6284", true, 0}, {"", false, 0}, {"0042", false, 42}};
  uint16_t number = 70;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pin);
    boxes->clear();
    run(shell::kCmdRecordLast);
    run(shell::kCmdRecordAppend);
    setCell(f, "担当者", "名前", "新人");
    setCell(f, "担当者", "担当者番号", std::to_string(++number));
    setCell(f, "担当者", "暗証番号", c.pin);
    ui::processPendingMessages();
    EXPECT_EQ(anyBoxSays("暗証番号 '0000' と '6284' は、使用することができません\n違う暗証番号を入力して下さい"), c.refused)
        << boxes->lastText();
    save();
    const int32_t count = FileDBRecGetSize(clerks);
    uint8_t saved[48] = {};
    ASSERT_EQ(FileDBRecRead(clerks, count - 1, saved), 0);
    EXPECT_EQ(reg::getU16(saved, reg::clerk::kNumber.offset), number);
    EXPECT_EQ(reg::getU16(saved, reg::clerk::kPin.offset), c.stored);
  }
}

// The department and PLU files refuse what would break a sale or the CSV:
// a preset price below zero and a tax slot whose rate the general settings
// leave unset (the demo sets rates 0 and 1 only). A ten-digit price shows
// whole and is saved.
TEST_F(ManagerScreensTest, DepartmentFileRefusals) {
  itemFileRefusals('3', 103, "部門", "部門名", reg::kDepartmentTable);
}

TEST_F(ManagerScreensTest, PluFileRefusals) {
  itemFileRefusals('4', 104, "PLU", "商品名", reg::kPluTable);
}

// A new department gets its layout record, so the function-key layout
// screen lists its key for a key to be given.
TEST_F(ManagerScreensTest, NewDepartmentIsListedOnTheLayoutScreen) {
  shell::CChildFrame* f = openSetup('3', 103);
  ASSERT_NE(f, nullptr);
  run(shell::kCmdRecordLast);
  run(shell::kCmdRecordAppend);
  setCell(f, "部門", "部門名", "花");
  setCell(f, "部門", "部門番号", "7");
  boxes->clear();
  save();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  uint8_t layout[8] = {};
  EXPECT_GE(app->m_pRegCom->FindKeyByCode(reg::makeKeyCode(reg::kKeyDepartment, 7), layout), 0);
  ASSERT_EQ(app->OpenModeView(101, 0), 1);
  HWND list = ui::dialogItem(modeFrame(101)->activeView()->handle(), shell::IDC_FKL_LIST);
  ASSERT_NE(list, nullptr);
  bool listed = false;
  for (int32_t row = 0; row < ui::listItemCount(list); ++row) listed = listed || ui::reportCell(list, row, 1) == "花";
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace varnex_test
