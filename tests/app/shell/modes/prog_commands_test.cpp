// The programming files' own commands: F9 prints the receipt message, F11
// orders a department's PLU items in the picker, and the general settings'
// files show the fields of their own screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/view/reg_view.h"
#include "app/shell/frames/dpt_view.h"
#include "app/shell/modes/menu_views.h"
#include "lib/views/edit/edit_object.h"
#include "platform/base/message_box.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/desktop.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"
#include "app/shell/modes/mode_shell.h"
#include "zemta/view.h"
#include "support/pdf_tools.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

class ProgramCommandsTest : public SignedOnShellTest {
 protected:
  // The command's state as the frame of the department file gives it.
  bool enabled(uint32_t command, int32_t mode = 103) {
    ui::CommandState state;
    EXPECT_TRUE(modeFrame(mode)->updateCommand(command, state)) << command;
    return state.enabled;
  }
  // The programming file of the mode, opened from the setup menu: its record
  // view.
  ViewHandle openFile(int32_t mode) {
    if (mode >= 110) {
      // Past the menu's single digits: as its button does it.
      screens->OpenProgramView(mode);
      ui::processPendingMessages();
    } else {
      press(0x73);  // the setup menu, and the file's number in it
      type(std::to_string(mode - 100));
      press(ui::kVkReturn);
    }
    shell::CChildFrame* f = modeFrame(mode);
    EXPECT_NE(f, nullptr) << mode << " " << boxes->lastText();
    return f ? static_cast<ViewHandle>(f->m_hLibraryView) : 0;
  }
  // The cell of a table's field in the view, -1 when the form has none.
  int32_t cellOf(ViewHandle view, const char* table, const char* field) {
    FileProjTypeInfo info{};
    const int32_t id = FileProjGetType(app->m_pRegCom->Project(), 0, table, 0, field, &info, nullptr, 1);
    EXPECT_NE(id, 0) << field;
    const uint16_t key[4] = {info.offset, info.size, info.fieldWord, info.typeCode};
    return ViewItemGetID(view, id, key);
  }
  // The library's view window in the mode's frame.
  HWND viewWindow(ViewHandle view) {
    ViewSetFocus(view);
    return ui::focusWindow();
  }
  std::string cellText(ViewHandle view, int32_t cell, int32_t row) {
    char text[256] = {};
    EXPECT_GE(ViewItemGetText(view, static_cast<uint32_t>(cell), text, sizeof text, row), 0);
    std::string t = text;
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  }
};

// The four files of the general settings each show the fields of their own
// screen; the general file shows those the other three leave.
TEST_F(ProgramCommandsTest, SettingsFilesShowTheirOwnFields) {
  struct Case {
    int32_t mode;
    std::vector<const char*> shown, elsewhere;
  };
  const Case cases[] = {
      {102, {"ｽﾄｱｰ/ﾏｼﾝ№", "標準税率", "税率3", "決済サービス"}, {"ﾚｼｰﾄﾒｯｾｰｼﾞ", "２段値札の設定", "レポート種別1"}},
      {111, {"ﾚｼｰﾄﾒｯｾｰｼﾞ"}, {"ｽﾄｱｰ/ﾏｼﾝ№", "値札価格桁", "レポート種別8"}},
      {112, {"２段値札の設定", "値札1印字指定", "２段値札の設定2", "値札2印字指定", "値札価格桁"}, {"ﾚｼｰﾄﾒｯｾｰｼﾞ", "税率1"}},
      {113, {"レポート種別1", "レポート種別5", "レポート種別8"}, {"ﾚｼｰﾄﾒｯｾｰｼﾞ", "ｽﾄｱｰ/ﾏｼﾝ№"}},
  };
  for (const Case& c : cases) {
    const ViewHandle view = openFile(c.mode);
    ASSERT_NE(view, 0u) << c.mode;
    for (const char* field : c.shown) EXPECT_GE(cellOf(view, "全体設定", field), 0) << c.mode << " " << field;
    for (const char* field : c.elsewhere) EXPECT_LT(cellOf(view, "全体設定", field), 0) << c.mode << " " << field;
  }
  // The receipt message: its five lines of 46 characters one below the other.
  const ViewHandle message = static_cast<ViewHandle>(modeFrame(111)->m_hLibraryView);
  const int32_t cell = cellOf(message, "全体設定", "ﾚｼｰﾄﾒｯｾｰｼﾞ");
  EXPECT_EQ(cellText(message, cell, 0), "毎度ありがとうございます");
  EXPECT_EQ(cellText(message, cell, 2), "お待ちしております");
  EXPECT_EQ(cellText(message, cell, 4), "*印は軽減税率対象商品です");
  EXPECT_EQ(cellText(message, cell, -1), "毎度ありがとうございます");
  EXPECT_LT(ViewItemGetText(message, static_cast<uint32_t>(cell), nullptr, 10, 0), 0);
  EXPECT_LT(ViewItemGetText(message, static_cast<uint32_t>(cell), nullptr, 10, 5), 0);
  modeFrame(111)->activate();
  idle();
  screenshot(frame().GetSafeHwnd(), "receipt_message_file");
  modeFrame(102)->activate();
  idle();
  screenshot(frame().GetSafeHwnd(), "general_settings_file");
  modeFrame(112)->activate();
  idle();
  screenshot(frame().GetSafeHwnd(), "price_tag_file");
}

// F9 prints the receipt message of the settings; only the receipt message
// file has it. Refused at the question, nothing prints.
TEST_F(ProgramCommandsTest, ReceiptMessagePrintsWithF9) {
  ASSERT_NE(openFile(103), 0u);
  EXPECT_FALSE(enabled(shell::kCmdProgPrint));
  ASSERT_NE(openFile(111), 0u);
  EXPECT_TRUE(enabled(shell::kCmdProgPrint, 111));

  app->ReceiptPrinter().m_bReceiptOn = 0;  // printing off: the clerk is asked first
  boxes->answer(platform::kIdNo);
  const size_t shown = boxes->count();
  press(0x78);  // F9
  EXPECT_EQ(boxes->count(), shown + 1);
  EXPECT_EQ(boxes->lastText(), "印刷を行ってもよろしいですか?");
  EXPECT_TRUE(app->ReceiptPrinter().LastPrintFile().empty());

  app->ReceiptPrinter().m_bReceiptOn = 1;
  press(0x78);
  EXPECT_EQ(boxes->count(), shown + 1) << boxes->lastText();
  ASSERT_FALSE(app->ReceiptPrinter().LastPrintFile().empty());
  const std::string printed = testing_support::pdfText(app->ReceiptPrinter().LastPrintFile());
  for (const char8_t* line : {u8"毎度ありがとうございます", u8"お待ちしております", u8"*印は軽減税率対象商品です"})
    EXPECT_NE(printed.find(reinterpret_cast<const char*>(line)), std::string::npos) << printed;
  std::filesystem::copy_file(app->ReceiptPrinter().LastPrintFile(), testOutput("receipt_message_print.pdf"),
                             std::filesystem::copy_options::overwrite_existing);
}

// F11 in the department file opens the picker over the current department in
// display-order mode; while it is up, every programming command of the frame
// is disabled; when it closes, the frame's link to it is cleared.
TEST_F(ProgramCommandsTest, F11OpensTheOrderPickerOverTheDepartment) {
  const ViewHandle view = openFile(103);
  ASSERT_NE(view, 0u);
  shell::CChildFrame* f = modeFrame(103);
  idle();
  // The new record after the last offers nothing to order.
  EXPECT_FALSE(enabled(shell::kCmdProgPicker));
  ui::CommandState state;
  f->updateCommand(shell::kCmdProgPicker, state);
  EXPECT_TRUE(state.hasText);
  EXPECT_EQ(state.text, "F11:ＰＬＵ");
  frame().Frame().runCommand(shell::kCmdRecordFirst);
  ViewRecMove(view, 3);  // department 2, 精肉
  EXPECT_TRUE(enabled(shell::kCmdProgPicker));

  press(0x7A);  // F11
  shell::CDptFrm* picker = shell::CDptFrm::Current();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(f->m_pDptFrame, picker);
  EXPECT_EQ(picker->OwningFrame(), f);
  EXPECT_EQ(picker->View()->Kind(), 2);
  EXPECT_EQ(picker->View()->PaneText(2).rfind("表示順: ", 0), 0u) << picker->View()->PaneText(2);
  EXPECT_EQ(ui::windowText(picker->handle()), "Varnex - PLU 表示順設定 - [精肉]");
  const uint32_t programCommands[] = {
      shell::kCmdProgSave,     shell::kCmdProgEdit,      shell::kCmdProgFilter,     shell::kCmdProgSaveNew,
      shell::kCmdProgList,     shell::kCmdProgPrevPage,  shell::kCmdProgNextPage,   shell::kCmdProgGoto,
      shell::kCmdProgPrint,    shell::kCmdProgClose,     shell::kCmdProgPicker,     shell::kCmdEditCut,
      shell::kCmdEditCopy,     shell::kCmdEditPaste,     shell::kCmdEditUndo,       shell::kCmdEditFind,
      shell::kCmdListSelect,   shell::kCmdRecordFirst,   shell::kCmdRecordPrevious, shell::kCmdRecordNext,
      shell::kCmdRecordLast,   shell::kCmdRecordAppend,
  };
  for (uint32_t c : programCommands) EXPECT_FALSE(enabled(c)) << c;
  for (uint32_t c : {shell::kCmdCsvExport, shell::kCmdCsvImport}) EXPECT_TRUE(enabled(c)) << c;
  ui::CommandState close;
  EXPECT_FALSE(f->updateCommand(shell::kCmdFrameClose, close));  // no rule: always enabled
  EXPECT_TRUE(f->handlesCommand(shell::kCmdFrameClose));
  // The record stays where it was while the picker is up.
  frame().Frame().runCommand(shell::kCmdRecordFirst);
  EXPECT_EQ(ViewIsRecMove(view, 2), 1);
  screenshotScreen("department_file_with_order_picker");

  picker->Close();
  ui::processPendingMessages();
  EXPECT_EQ(shell::CDptFrm::Current(), nullptr);
  EXPECT_EQ(f->m_pDptFrame, nullptr);
  EXPECT_TRUE(enabled(shell::kCmdProgPicker));
  EXPECT_TRUE(enabled(shell::kCmdRecordFirst));
  EXPECT_TRUE(enabled(shell::kCmdProgClose));
}

// The general settings' form is taller than its window: the view scrolls
// by the wheel, and Tab to a field below the window (Shift+Tab from the first
// goes round to the last) scrolls it into view; Tab on to the first scrolls
// back up.
TEST_F(ProgramCommandsTest, TallSettingsFormScrolls) {
  const ViewHandle view = openFile(102);
  ASSERT_NE(view, 0u);
  idle();
  const HWND window = viewWindow(view);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(ViewGetScrollBarCtrl(window, 1), nullptr);
  EXPECT_EQ(ViewGetScrollPos(window, 1), 0);

  ASSERT_TRUE(ui::sendWheelInput(window, -120));
  ui::processPendingMessages();
  const int32_t notch = ViewGetScrollPos(window, 1);
  EXPECT_GT(notch, 0);
  ASSERT_TRUE(ui::sendWheelInput(window, 120));
  ui::processPendingMessages();
  EXPECT_EQ(ViewGetScrollPos(window, 1), 0);

  press(0x71);  // F2: 入力, on the first field
  ASSERT_EQ(ViewIsEdit(view), 1);
  // Shift held, then Tab: round to the last field, below the window.
  ui::sendKeyInput(window, ui::kVkShift, true, true, false, false);
  press(ui::kVkTab, true, false, false, window);
  ui::sendKeyInput(window, ui::kVkShift, false, false, false, false);
  ui::processPendingMessages();
  ASSERT_EQ(ViewIsEdit(view), 1);
  const int32_t bottom = ViewGetScrollPos(window, 1);
  EXPECT_GT(bottom, notch);
  // The last field's cell edit lies whole inside the window.
  const EditHandle last = ViewGetEdit(view, 1);
  ASSERT_NE(last, nullptr);
  const ui::Rect client = ui::clientRect(window);
  const ui::Rect cell = last->editRegion;
  EXPECT_GE(cell.top, 0);
  EXPECT_LE(cell.bottom, client.bottom - 16);
  idle();
  screenshot(frame().GetSafeHwnd(), "general_settings_scrolled");
  press(ui::kVkTab);  // round to the first field, above the window
  EXPECT_EQ(ViewGetScrollPos(window, 1), 0);
}

// On/off settings show " ＯＮ " or "ＯＦＦ" and are edited as a choice: the
// department's list selection is switched off by Space in its cell, saved,
// and F11 no longer offers its items; "0" chooses " ＯＮ " again.
TEST_F(ProgramCommandsTest, OnOffFieldsShowAndEditAsChoices) {
  const ViewHandle view = openFile(103);
  ASSERT_NE(view, 0u);
  frame().Frame().runCommand(shell::kCmdRecordFirst);  // department 1
  const int32_t listSelect = cellOf(view, "部門", "一覧選択");
  ASSERT_GE(listSelect, 0);
  FileDBHandle table = FileProjGetFdb(app->m_pRegCom->Project(), 5);
  std::vector<uint8_t> record(64, 0);
  ASSERT_GE(FileDBRecRead(table, 1, record.data()), 0);
  const std::vector<uint8_t> before = record;
  const size_t at = reg::department::kListSelect.offset;
  auto shown = [&](int32_t cell) {
    char text[64] = {};
    EXPECT_GE(ViewItemGetText(view, static_cast<uint32_t>(cell), text, sizeof text, -1), 0);
    return std::string(text);
  };
  EXPECT_EQ(shown(listSelect), " ＯＮ ");
  EXPECT_TRUE(enabled(shell::kCmdProgPicker));

  ASSERT_EQ(ViewItemEdit(view, static_cast<uint32_t>(listSelect), 0), 0);
  ASSERT_EQ(ViewIsEdit(view), 1);
  const HWND window = viewWindow(view);
  idle();
  screenshot(frame().GetSafeHwnd(), "department_list_select_edit");
  press(ui::kVkSpace, false, false, false, window);  // the next choice: ＯＦＦ
  press(ui::kVkReturn, false, false, false, window);
  EXPECT_EQ(shown(listSelect), "ＯＦＦ");
  // On to the price, blank for 0: saving takes it as the 0 it shows.
  EXPECT_TRUE(enabled(shell::kCmdProgSave));
  press(0x70);  // F1: 登録
  EXPECT_EQ(ViewIsModify(view, 1), 0) << boxes->lastText();
  ASSERT_GE(FileDBRecRead(table, 1, record.data()), 0);
  EXPECT_EQ(record[at] | record[at + 1] << 8, 0);
  EXPECT_FALSE(enabled(shell::kCmdProgPicker));

  ASSERT_EQ(ViewItemEdit(view, static_cast<uint32_t>(listSelect), 0), 0);
  press('0', false, false, false, window);  // choice 0: ＯＮ
  press(ui::kVkReturn, false, false, false, window);
  EXPECT_EQ(shown(listSelect), " ＯＮ ");
  press(0x70);
  ASSERT_GE(FileDBRecRead(table, 1, record.data()), 0);
  EXPECT_EQ(record, before);  // the flags around it kept their bits
  EXPECT_TRUE(enabled(shell::kCmdProgPicker));
}

// The department file's CSV commands from the File menu: the export asks
// for a name in the save box (".csv" added), the import of a changed file
// with a new department shows the change and lists the new one at once; a file with a negative price on its third line
// is refused by name and changes nothing. Only the master files offer them.
TEST_F(ProgramCommandsTest, DepartmentCsvFromTheFileMenu) {
  const ViewHandle view = openFile(103);
  ASSERT_NE(view, 0u);
  ui::Frame& menu = frame().Frame();
  menu.updateCommands();
  std::vector<ui::FileDialogRequest> asked;
  std::string answer;
  ui::FileDialogAnswerer previous = ui::setFileDialogAnswerer([&](const ui::FileDialogRequest& r, std::string& a) {
    asked.push_back(r);
    a = answer;
    return true;
  });
  answer = (folder / "departments").string();
  ASSERT_TRUE(menu.chooseMenuItem(shell::kCmdCsvExport));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, ui::FileDialogKind::Save);
  EXPECT_EQ(asked[0].defaultExtension, "csv");
  const std::vector<std::pair<std::string, std::string>> filters = {{"Text Files (*.csv;*.txt)", "*.csv; *.txt"},
                                                                     {"All Files (*.*)", "*.*"}};
  EXPECT_EQ(asked[0].filters, filters);
  const fs::path exported = folder / "departments.csv";
  std::string text = fileBytesOf(exported);
  ASSERT_EQ(text.rfind("表示名,印刷名,部門番号,グループリンク,部門一覧選択,単価,", 0), 0u) << text;

  // Field `field` (from 0) of line `line` (from 1) of a file's text; the
  // sixth field is the price.
  auto withField = [](std::string csv, int line, int field, const std::string& value) {
    size_t at = 0;
    for (int n = 1; n < line; ++n) at = csv.find('\n', at) + 1;
    for (int comma = 0; comma < field; ++comma) at = csv.find(',', at) + 1;
    return csv.replace(at, csv.find(',', at) - at, value);
  };
  // Department 1's line (line 2) as the line of a new department 99.
  const size_t second = text.find('\n') + 1;
  const std::string newDepartment = withField(text.substr(second, text.find('\n', second) + 1 - second), 1, 2, "99");
  const int32_t priceCell = cellOf(view, "部門", "単価");
  auto price = [&]() {
    const std::string t = cellText(view, priceCell, -1);
    return t.substr(t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
  };
  auto write = [&](const std::string& csv) {
    std::ofstream(folder / "changed.csv", std::ios::binary) << csv;
    answer = (folder / "changed.csv").string();
  };
  write(withField(text, 2, 5, "777") + newDepartment);
  const int32_t listed = ViewFileGetSelCount(view, nullptr);
  boxes->answer(platform::kIdNo);  // keep the departments: merged by number
  ASSERT_TRUE(menu.chooseMenuItem(shell::kCmdCsvImport));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].kind, ui::FileDialogKind::Open);
  EXPECT_EQ(asked[1].filters, filters);
  EXPECT_EQ(boxes->lastText(), "既存のレコードを全て削除しますか？");
  int32_t position = -1;
  ViewFileGetSelCount(view, &position);
  EXPECT_EQ(position, 1);  // back on the first department
  EXPECT_EQ(price(), "777");
  EXPECT_EQ(ViewFileGetSelCount(view, nullptr), listed + 1);  // department 99 listed

  write(withField(withField(text, 2, 5, "888"), 3, 5, "-5"));
  const size_t shown = boxes->count();
  ASSERT_TRUE(menu.chooseMenuItem(shell::kCmdCsvImport));
  ASSERT_EQ(boxes->count(), shown + 1);
  EXPECT_EQ(boxes->lastText().rfind("3行目の単価には、マイナスの金額を設定することができません", 0), 0u)
      << boxes->lastText();
  EXPECT_EQ(price(), "777");
  ui::setFileDialogAnswerer(previous);

  // The receipt message file has no master to exchange, but prints.
  ASSERT_NE(openFile(111), 0u);
  menu.updateCommands();
  EXPECT_FALSE(menu.commandState(shell::kCmdCsvExport).enabled);
  EXPECT_FALSE(menu.commandState(shell::kCmdCsvImport).enabled);
  EXPECT_TRUE(menu.commandState(shell::kCmdProgPrint).enabled);
}

// An import while a department's record is being edited: department 6's
// グループリンク typed as 1 and not saved. The import asks first whether the
// change may be given up, as a move to another record does: declined, the
// file is not read and the form keeps the record and its change; agreed,
// the file comes in and the form shows the first department, as stored.
TEST_F(ProgramCommandsTest, CsvImportWhileARecordIsEdited) {
  const ViewHandle view = openFile(103);
  ASSERT_NE(view, 0u);
  ui::Frame& menu = frame().Frame();
  frame().Frame().runCommand(shell::kCmdRecordFirst);
  for (int i = 0; i < 5; ++i) frame().Frame().runCommand(shell::kCmdRecordNext);
  int32_t record = -1;
  ViewFileGetSelCount(view, &record);
  ASSERT_EQ(record, 6);
  const int32_t records = ViewFileGetSelCount(view, nullptr);
  const FileDBHandle table = app->m_pRegCom->Table(reg::kDepartmentTable);
  const int32_t stored = FileDBRecGetSize(table);
  const size_t length = reg::kTables[reg::kDepartmentTable].recordLen;
  std::vector<uint8_t> department6(length);
  ASSERT_EQ(FileDBRecRead(table, 6, department6.data()), 0);
  std::vector<uint8_t> department2(length);
  auto priceOf2 = [&]() {
    EXPECT_EQ(FileDBRecRead(table, 2, department2.data()), 0);
    return reg::getI32(department2.data(), reg::department::kUnitPrice.offset);
  };
  ASSERT_NE(priceOf2(), 4321);

  // A header and department 2's line with a new price.
  std::ofstream(folder / "two-lines.csv", std::ios::binary) << "部門番号,単価\r\n2,4321\r\n";
  // The file box takes the focus from the form while it is up.
  ui::FileDialogAnswerer previous = ui::setFileDialogAnswerer([&](const ui::FileDialogRequest&, std::string& a) {
    ui::setFocus(frame().GetSafeHwnd());
    ui::processPendingMessages();
    a = (folder / "two-lines.csv").string();
    return true;
  });
  HWND window = nullptr;
  for (HWND child : ui::childWindows(modeFrame(103)->activeView()->handle())) window = window ? window : child;
  ASSERT_NE(window, nullptr);
  const int32_t link = cellOf(view, "部門", "グループリンク");
  auto editLink = [&]() {
    press(0x71);  // F2: 入力, on the name; then on to the link
    ASSERT_EQ(ViewIsEdit(view), 1);
    ASSERT_GE(ViewItemEdit(view, static_cast<uint32_t>(link), 0), 0);
    ASSERT_EQ(ViewIsEdit(view), 1);
    for (int i = 0; i < 4; ++i) press(ui::kVkBack, false, false, false, window);
    ViewProc(view, ui::kWmChar, '1', 1);
    ASSERT_EQ(ViewIsModify(view, 1), 1);
  };
  ASSERT_NO_FATAL_FAILURE(editLink());

  boxes->clear();
  boxes->answer(platform::kIdCancel);
  ASSERT_TRUE(menu.chooseMenuItem(shell::kCmdCsvImport));
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_EQ(boxes->lastText(), "レコードの移動を行うと変更が失われます。実行しますか？");
  EXPECT_EQ(boxes->shown()[0].style & platform::kMbIconMask, platform::kMbIconWarning);
  // Declined: nothing read, the record and its change kept.
  ViewFileGetSelCount(view, &record);
  EXPECT_EQ(record, 6);
  EXPECT_EQ(ViewIsEdit(view), 1);
  EXPECT_EQ(ViewIsModify(view, 1), 1);
  EXPECT_NE(priceOf2(), 4321);

  boxes->clear();
  boxes->answer(platform::kIdOk);
  boxes->answer(platform::kIdNo);  // keep the departments: merged by number
  ASSERT_TRUE(menu.chooseMenuItem(shell::kCmdCsvImport));
  ASSERT_EQ(boxes->count(), 2u) << boxes->lastText();
  EXPECT_EQ(boxes->lastText(), "既存のレコードを全て削除しますか？");
  ui::processPendingMessages();
  // The form shows department 1 as it is stored, with nothing to save.
  ViewFileGetSelCount(view, &record);
  EXPECT_EQ(record, 1);
  EXPECT_EQ(ViewFileGetSelCount(view, nullptr), records);
  EXPECT_EQ(ViewFileIsAppend(view), 0);
  EXPECT_EQ(ViewIsEdit(view), 0);
  EXPECT_EQ(ViewIsModify(view, 1), 0);
  EXPECT_EQ(std::atoi(cellText(view, cellOf(view, "部門", "部門番号"), -1).c_str()), 1);
  // Department 6 as it was: the change given up never reached the table.
  EXPECT_EQ(FileDBRecGetSize(table), stored);
  std::vector<uint8_t> after(length);
  ASSERT_EQ(FileDBRecRead(table, 6, after.data()), 0);
  EXPECT_EQ(after, department6);
  EXPECT_EQ(priceOf2(), 4321);
  ui::setFileDialogAnswerer(previous);
}

// The menu, register and reading screens close from their File menu: the
// set-up menu's 閉じる leaves no frame of it.
TEST_F(ProgramCommandsTest, CloseOnTheFileMenuOfTheOtherScreens) {
  const struct {
    int32_t menu, filePopup;
  } menus[] = {{122, 1}, {126, 0}, {128, 0}};
  for (const auto& m : menus) {
    const std::vector<ui::PopupItem> items = ui::popupItemsOf(m.menu, m.filePopup);
    const auto close = std::find_if(items.begin(), items.end(),
                                    [](const ui::PopupItem& i) { return i.command == shell::kCmdFrameClose; });
    ASSERT_NE(close, items.end()) << m.menu;
    EXPECT_EQ(close->text, "閉じる(&C)") << m.menu;
  }
  press(0x73);  // F4: the set-up menu
  ASSERT_NE(modeFrame(4), nullptr);
  idle();
  frame().Frame().updateCommands();
  EXPECT_TRUE(frame().Frame().chooseMenuItem(shell::kCmdFrameClose));
  ui::processPendingMessages();
  EXPECT_EQ(modeFrame(4), nullptr);
}

TEST(ListSelectShown, ReadsTheCellAsTheFormShowsIt) {
  const struct {
    const char* text;
    bool on;
  } cases[] = {
      {" ＯＮ ", true}, {"ＯＦＦ", false}, {"ＯＮ", false}, {" ＯＮ", false},
      {"    1", false}, {"", false},     {"      ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::CChildFrame::ListSelectShown(c.text), c.on) << c.text;
}

// A customer a sale added, changed on the 取引先 screen and saved, and the
// register killed right after: the next start keeps the saved change. The
// journal's entry of the sale is not written back over it.
TEST_F(ProgramCommandsTest, ARecordSavedAfterASaleSurvivesAKill) {
  ASSERT_EQ(sellToNewCustomer("C0900"), 0) << boxes->lastText();
  const auto sold = recordsAfterAKill(reg::kCustomerTable);
  ASSERT_FALSE(sold.empty());
  const ViewHandle view = openFile(116);
  ASSERT_TRUE(view);
  shell::CChildFrame* f = modeFrame(116);
  frame().Frame().runCommand(shell::kCmdRecordLast);
  press(0x71);  // F2: 入力, then on to the name
  ASSERT_GE(ViewItemEdit(view, static_cast<uint32_t>(cellOf(view, "取引先", "名称")), 0), 0);
  ViewProc(view, ui::kWmChar, 'X', 1);
  ASSERT_EQ(ViewIsModify(view, 1), 1);
  ASSERT_TRUE(f->SaveRecord(false)) << boxes->lastText();  // F1: 登録
  ASSERT_EQ(FileDBRecGetSize(app->m_pRegCom->Table(reg::kCustomerTable)), static_cast<int32_t>(sold.size()));
  const int32_t last = static_cast<int32_t>(sold.size()) - 1;
  std::vector<uint8_t> saved(reg::kTables[reg::kCustomerTable].recordLen, 0);
  ASSERT_EQ(FileDBRecRead(app->m_pRegCom->Table(reg::kCustomerTable), last, saved.data()), 0);
  ASSERT_NE(saved, sold.back()) << "the change was saved";
  const auto after = recordsAfterAKill(reg::kCustomerTable);
  ASSERT_EQ(after.size(), sold.size());
  EXPECT_EQ(after.back(), saved);
}

// A programming file opened and closed all day long opens every time: each
// close lets go of its record view and the view's record buffers.
TEST_F(ProgramCommandsTest, AFileOpenedAndClosedAgainAndAgainOpensEveryTime) {
  for (int time = 0; time < 40; ++time) {
    SCOPED_TRACE("time " + std::to_string(time));
    screens->OpenProgramView(103 + time % 2);
    ui::processPendingMessages();
    shell::CChildFrame* f = modeFrame(103 + time % 2);
    ASSERT_NE(f, nullptr) << boxes->lastText();
    ui::sendMessage(f->handle(), ui::kWmClose, 0, 0);
    ui::processPendingMessages();
    ASSERT_EQ(modeFrame(103 + time % 2), nullptr);
  }
}

}  // namespace
}  // namespace varnex_test
