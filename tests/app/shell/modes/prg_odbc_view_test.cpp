// The ODBC link screen against a real outside database of each backend,
// reached through a data source of odbc.ini chosen in the screen's chooser:
// its tables and columns listed, the link saved, and a link that does not
// connect kept as saved with the driver's message while the screen stays.
#include <gtest/gtest.h>

#include <fstream>

#include "app/register/engine/engine_settings.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/modes/menu_views.h"
#include "app/shell/modes/mode_shell.h"
#include "app/shell/modes/mode_screens.h"
#include "app/shell/modes/prg_odbc_view.h"
#include "app/shell/shell_fixture.h"
#include "platform/base/message_box.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "support/scripted_message_box.h"
#include "support/temp_folder.h"
#include "support/while_modal.h"
#include "zemta/errors.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;
namespace shell = varnex::shell;
namespace ui = platform::ui;
using testing_support::WhileModal;

class OdbcLinkScreenTest : public OdbcLinkTest {
 protected:
  void SetUp() override {
    OdbcLinkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A data source of the shop's own in odbc.ini for the outside database.
    static int serial = 0;
    dsn = "varnex_link_" + std::string(nameOf(GetParam())) + std::to_string(++serial);
    {
      std::ofstream ini(testRoot() / "odbc" / "odbc.ini", std::ios::app);
      ini << "[" << dsn << "]\nDriver=" << driverName << "\nDatabase=" << database << "\n";
      if (onPostgres())
        ini << "Servername=" << server->host() << "\nPort=" << server->port() << "\nUsername=" << user << "\n";
      ini << "\n";
    }
    userProfile().deleteSection("Settings");
    userProfile().reload();
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = folder.string();
    app->m_strProgramFolder = (folder / "program").string();
    screens = shell::InstallModeScreens(*app);
    ASSERT_TRUE(app->InitInstance());
    ui::processPendingMessages();
    ui::killTimer(app->m_pMainFrame->GetSafeHwnd(), shell::kTimerIdle);
    uint8_t manager[48] = {};
    ASSERT_GE(app->m_pRegCom->GetClerkRecord(1, manager), 0);
    app->m_pRegCom->Preferences().SetManager(manager);
    app->m_bManagerSelected = 1;
    ui::sendMessage(app->m_pMainFrame->GetSafeHwnd(), shell::WM_TENKEY_PAD, 0, 0);
    // The link records of the outside tables (or those the shop came
    // with), no connection string yet.
    FileDBHandle link = app->m_pRegCom->Table(reg::kOdbcLinkTable);
    if (!shopRecords) {
      const auto records = fullMap();
      for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(FileDBRecWrite(link, static_cast<int32_t>(i), records[i].data()), 0);
      const int32_t count = FileDBRecGetSize(link);
      if (count > static_cast<int32_t>(records.size())) {
        ASSERT_EQ(FileDBRecDelete(link, static_cast<int32_t>(records.size()), count - 1, nullptr), 0);
      }
    }
    char empty[512] = {};
    ASSERT_EQ(FileDBWrite(app->m_pRegCom->Table(reg::kOdbcLinkTable), 0, empty, sizeof empty), 512);
    // The setup menu stays open behind the screen.
    ASSERT_EQ(app->OpenModeView(4, 0), 1);
    ASSERT_EQ(app->OpenModeView(114, 0), 1);
    view = dynamic_cast<shell::CPrgOdbcView*>(screens->FindModeFrame(114, nullptr)->activeView());
    ASSERT_NE(view, nullptr);
  }
  void TearDown() override {
    app.reset();
    ui::processPendingMessages();
    screens.reset();
    OdbcLinkTest::TearDown();
  }
  HWND control(int32_t id) { return view->Control(id); }
  // The setup menu's item k (from 0) is offered.
  bool menuItemEnabled(int32_t k) {
    auto* menu = dynamic_cast<shell::CMenuView*>(screens->FindModeFrame(4, nullptr)->activeView());
    EXPECT_NE(menu, nullptr);
    return menu && ui::isWindowEnabled(menu->Button(k));
  }
  std::vector<std::string> items(HWND combo) {
    std::vector<std::string> out;
    for (int32_t i = 0, n = ui::listItemCount(combo); i < n; ++i) out.push_back(ui::listItemText(combo, i));
    return out;
  }
  int32_t indexOf(HWND combo, const std::string& text) {
    const auto all = items(combo);
    auto it = std::find(all.begin(), all.end(), text);
    return it == all.end() ? -1 : static_cast<int32_t>(it - all.begin());
  }
  void pick(HWND combo, const std::string& text) {
    const int32_t i = indexOf(combo, text);
    ASSERT_GE(i, 0) << text;
    ui::setListSelection(combo, i);
    ui::sendMessage(view->handle(), ui::kWmCommand, ui::makeWParam(ui::controlId(combo), ui::kCbnSelChange),
                    reinterpret_cast<LPARAM>(combo));
  }
  std::string storedHeader() {
    char header[513] = {};
    EXPECT_EQ(FileDBRead(app->m_pRegCom->Table(reg::kOdbcLinkTable), 0, header, 512), 512);
    return header;
  }
  void save() {
    app->m_pMainFrame->Frame().updateCommands();
    ui::setFocus(view->handle());
    ui::sendKeyInput(view->handle(), 0x70, true, false, false, false);
    ui::sendKeyInput(view->handle(), 0x70, false, false, false, false);
    ui::processPendingMessages();
  }

  // The rows of the list: field, linked column.
  std::vector<std::pair<std::string, std::string>> rows() {
    HWND list = control(shell::IDC_ODBC_LIST);
    std::vector<std::pair<std::string, std::string>> out;
    for (int32_t row = 0, n = ui::listItemCount(list); row < n; ++row)
      out.emplace_back(ui::reportCell(list, row, 0), ui::reportCell(list, row, 2));
    return out;
  }
  std::string linkedColumn(const std::string& field) {
    for (const auto& [name, column] : rows())
      if (name == field) return column;
    return "(no row)";
  }
  // The stored column of a kind's record at a register offset.
  std::string storedColumn(uint32_t kind, uint16_t offset) {
    FileDBHandle link = app->m_pRegCom->Table(reg::kOdbcLinkTable);
    uint8_t r[80];
    for (int32_t n = 0, count = FileDBRecGetSize(link); n < count; ++n) {
      if (FileDBRecRead(link, n, r) != 0) break;
      if (reg::getU32(r, reg::odbclink::kKind.offset) == kind && reg::getU16(r, reg::odbclink::kFieldOffset.offset) == offset &&
          (reg::getU16(r, reg::odbclink::kFieldWord.offset) & 0xFF) == 0)
        return reg::getText(r, reg::odbclink::kOuterTable.offset, 32) + "." +
               reg::getText(r, reg::odbclink::kOuterColumn.offset, 32) + ":" +
               std::to_string(reg::getU16(r, reg::odbclink::kSqlType.offset) != 0);
    }
    return "(no record)";
  }

  bool shopRecords = false;  // keep the link records the demo shop came with
  std::string dsn;
  std::unique_ptr<shell::CREGApp> app;
  std::shared_ptr<shell::CModeScreens> screens;
  shell::CPrgOdbcView* view = nullptr;
};

// The tables of a data source listed; a link that fails is kept as saved.
TEST_P(OdbcLinkScreenTest, TablesAndFailedLink) {
  // No link yet: the screen is switched off until the box is ticked.
  EXPECT_EQ(ui::buttonState(control(shell::IDC_ODBC_USE)), 0);
  EXPECT_FALSE(ui::isWindowEnabled(control(shell::IDC_ODBC_SOURCE)));
  ui::clickButton(control(shell::IDC_ODBC_USE));
  ui::processPendingMessages();
  ASSERT_TRUE(ui::isWindowEnabled(control(shell::IDC_ODBC_SOURCE)));
  // The chooser offers the data source; choosing it fills the string.
  bool offered = false;
  WhileModal driver("データソースの選択", [&](HWND chooser) {
    HWND list = ui::dialogItem(chooser, shell::IDC_SOURCE_LIST);
    for (int32_t i = 0, n = ui::listItemCount(list); i < n; ++i)
      if (ui::listItemText(list, i).find(dsn) != std::string::npos) {
        offered = true;
        ui::setListSelection(list, i);
      }
    EXPECT_EQ(ui::windowText(ui::dialogItem(chooser, shell::IDC_SOURCE_TEXT)), "DSN=" + dsn + ";");
    ui::processPendingMessages();
    screenshot(chooser, "odbc_source_chooser");
    ui::clickButton(ui::dialogItem(chooser, 1));
  });
  ui::clickButton(control(shell::IDC_ODBC_SOURCE));
  ui::processPendingMessages();
  ASSERT_TRUE(driver.done());
  EXPECT_TRUE(offered);
  EXPECT_NE(ui::windowText(control(shell::IDC_ODBC_CONNECT)).find(dsn), std::string::npos) << boxes->lastText();
  const auto tables = items(control(shell::IDC_ODBC_TABLE));
  for (const char* t : {"customers", "plu", "orders", "sales", "settlement"})
    EXPECT_NE(std::find(tables.begin(), tables.end(), schemaPrefix + t), tables.end()) << t;

  EXPECT_TRUE(view->Modified());
  save();
  EXPECT_FALSE(view->Modified());
  EXPECT_NE(storedHeader().find(dsn), std::string::npos);
  EXPECT_TRUE(app->m_pRegCom->Link().OdbcIsOpen()) << boxes->lastText();
  // The outside database now serves the PLU and customer files: the setup
  // menu no longer offers them.
  EXPECT_FALSE(menuItemEnabled(3));
  EXPECT_FALSE(menuItemEnabled(15));
  EXPECT_TRUE(menuItemEnabled(2));

  // 商品: the PLU fields with their linked columns, the outside table's
  // columns offered.
  pick(control(shell::IDC_ODBC_KIND), "商品");
  const auto columns = items(control(shell::IDC_ODBC_COLUMN));
  EXPECT_NE(std::find(columns.begin(), columns.end(), "price"), columns.end());
  HWND list = control(shell::IDC_ODBC_LIST);
  bool priceRow = false;
  for (int32_t row = 0, n = ui::listItemCount(list); row < n; ++row)
    if (ui::reportCell(list, row, 0) == "販売単価") priceRow = ui::reportCell(list, row, 2) == "price";
  EXPECT_TRUE(priceRow);
  EXPECT_FALSE(view->Modified());
  // The idle update gives the screen its programming bar and no panes.
  for (int i = 0; i < 3; ++i) app->m_pMainFrame->SelectBar();
  ui::processPendingMessages();
  screenshot(app->m_pMainFrame->GetSafeHwnd(), "odbc_link_screen_" + std::string(nameOf(GetParam())));

  // A source that does not connect: stored as saved, the driver's message
  // shown, the screen and the program still there.
  const std::string wrong = "DSN=" + dsn + "_missing;";
  ui::setWindowText(control(shell::IDC_ODBC_CONNECT), wrong);
  view->ModifyCheck();
  boxes->clear();
  save();
  EXPECT_EQ(storedHeader(), wrong);
  ASSERT_GT(boxes->count(), 0u);
  EXPECT_NE(boxes->lastText().find("[unixODBC]"), std::string::npos) << boxes->lastText();
  EXPECT_FALSE(app->m_pRegCom->Link().OdbcIsOpen());
  // The register keeps its own files again, and the menu offers them.
  EXPECT_TRUE(menuItemEnabled(3));
  EXPECT_TRUE(menuItemEnabled(15));
  EXPECT_NE(screens->FindModeFrame(114, nullptr), nullptr);
  EXPECT_TRUE(ui::isWindow(app->m_pMainFrame->GetSafeHwnd()));
}

// A project older than the records a new shop ships lacks some: such a
// field shows no column of another row, and linked it gets its record.
TEST_P(OdbcLinkScreenTest, AFieldWithoutARecordGetsOneWhenLinked) {
  ui::clickButton(control(shell::IDC_ODBC_USE));
  ui::processPendingMessages();
  ui::setWindowText(control(shell::IDC_ODBC_CONNECT), connectString);
  save();
  ASSERT_TRUE(app->m_pRegCom->Link().OdbcIsOpen()) << boxes->lastText();
  pick(control(shell::IDC_ODBC_KIND), "取引先");
  EXPECT_EQ(linkedColumn("ポイント倍率"), "(no row)");
  pick(control(shell::IDC_ODBC_FIELD), "取引先名");
  EXPECT_EQ(ui::windowText(control(shell::IDC_ODBC_COLUMN)), "name");
  pick(control(shell::IDC_ODBC_FIELD), "ポイント倍率");
  EXPECT_EQ(ui::windowText(control(shell::IDC_ODBC_COLUMN)), "");
  pick(control(shell::IDC_ODBC_COLUMN), "balance");
  EXPECT_EQ(linkedColumn("ポイント倍率"), "balance");
  EXPECT_EQ(linkedColumn("取引先名"), "name");
  EXPECT_TRUE(view->Modified());
  save();
  EXPECT_FALSE(view->Modified());
  EXPECT_EQ(storedColumn(reg::odbclink::kCustomers, 168), schemaPrefix + "customers.balance:1");
  pick(control(shell::IDC_ODBC_KIND), "商品");
  pick(control(shell::IDC_ODBC_KIND), "取引先");
  EXPECT_EQ(linkedColumn("ポイント倍率"), "balance");
}

VARNEX_ODBC_BACKENDS(OdbcLinkScreenTest);

// The screen on the link records the shop came with: each field of a kind
// listed, a pair chosen by field and column kept, listed and saved.
class ShopLinkScreenTest : public OdbcLinkScreenTest {
 protected:
  ShopLinkScreenTest() { shopRecords = true; }
};

TEST_P(ShopLinkScreenTest, TickingWithNoStringLinksTheShopsOwnFile) {
  EXPECT_EQ(ui::buttonState(control(shell::IDC_ODBC_USE)), 0);
  EXPECT_FALSE(view->Modified());
  ui::clickButton(control(shell::IDC_ODBC_USE));
  ui::processPendingMessages();
  EXPECT_EQ(ui::windowText(control(shell::IDC_ODBC_CONNECT)), reg::kShippedConnect);
  EXPECT_TRUE(view->Modified());  // F1 is offered
  ui::processPendingMessages();
  screenshot(screens->FindModeFrame(114, nullptr)->handle(), "odbc_link_ticked_" + std::string(nameOf(GetParam())));
  save();
  EXPECT_EQ(storedHeader(), reg::kShippedConnect);
  EXPECT_TRUE(app->m_pRegCom->Link().OdbcIsOpen()) << boxes->lastText();
  EXPECT_TRUE(fs::exists(folder / reg::kShippedDatabase));
  // The screen lists the tables made in it, and read again the box stays
  // ticked.
  const auto tables = items(control(shell::IDC_ODBC_TABLE));
  EXPECT_NE(std::find(tables.begin(), tables.end(), "sales"), tables.end());
  ASSERT_TRUE(view->DatabaseOpen());
  EXPECT_EQ(ui::buttonState(control(shell::IDC_ODBC_USE)), 1);
  EXPECT_FALSE(view->Modified());
  // Unticked and saved: no link, the register on its own files.
  ui::clickButton(control(shell::IDC_ODBC_USE));
  ui::processPendingMessages();
  EXPECT_TRUE(view->Modified());
  save();
  EXPECT_EQ(storedHeader(), "");
  EXPECT_FALSE(app->m_pRegCom->Link().OdbcIsOpen());
}

TEST_P(ShopLinkScreenTest, EachPairIsKeptListedAndSaved) {
  // The outside database of the test linked; its tables listed.
  ui::clickButton(control(shell::IDC_ODBC_USE));
  ui::processPendingMessages();
  ui::setWindowText(control(shell::IDC_ODBC_CONNECT), connectString);
  save();
  ASSERT_TRUE(app->m_pRegCom->Link().OdbcIsOpen()) << boxes->lastText();

  pick(control(shell::IDC_ODBC_KIND), "単品収集");
  // Every field of the kind has its row.
  EXPECT_EQ(rows().size(), 14u);
  // Another table, then the one wanted: the columns it lacks are cleared.
  pick(control(shell::IDC_ODBC_TABLE), "");
  EXPECT_EQ(linkedColumn("取引日時"), "");
  pick(control(shell::IDC_ODBC_TABLE), schemaPrefix + "sales");
  pick(control(shell::IDC_ODBC_FIELD), "取引日時");
  pick(control(shell::IDC_ODBC_COLUMN), "saletime");
  pick(control(shell::IDC_ODBC_FIELD), "部門番号");
  pick(control(shell::IDC_ODBC_COLUMN), "dept");
  EXPECT_EQ(linkedColumn("取引日時"), "saletime");
  EXPECT_EQ(linkedColumn("部門番号"), "dept");
  EXPECT_EQ(linkedColumn("商品名"), "");
  EXPECT_TRUE(view->Modified());
  // Back on the first field, the combo box shows its own column.
  pick(control(shell::IDC_ODBC_FIELD), "取引日時");
  EXPECT_EQ(ui::windowText(control(shell::IDC_ODBC_COLUMN)), "saletime");
  HWND list = control(shell::IDC_ODBC_LIST);
  EXPECT_EQ(ui::reportCell(list, 0, 3), "TIMESTAMP");
  ui::processPendingMessages();
  screenshot(screens->FindModeFrame(114, nullptr)->handle(), "odbc_link_pairs_" + std::string(nameOf(GetParam())));
  save();
  EXPECT_FALSE(view->Modified());
  EXPECT_EQ(storedColumn(reg::odbclink::kSalesLines, 0), schemaPrefix + "sales.saletime:1");
  EXPECT_EQ(storedColumn(reg::odbclink::kSalesLines, 38), schemaPrefix + "sales.dept:1");
  EXPECT_EQ(storedColumn(reg::odbclink::kSalesLines, 72), schemaPrefix + "sales.:0");
  // The line amount, which the screen does not list, stays linked: the
  // table chosen has its column.
  EXPECT_EQ(storedColumn(reg::odbclink::kSalesLines, 144), schemaPrefix + "sales.amount:1");
  // Listed again from what was stored.
  pick(control(shell::IDC_ODBC_KIND), "精算");
  pick(control(shell::IDC_ODBC_KIND), "単品収集");
  EXPECT_EQ(linkedColumn("取引日時"), "saletime");
  EXPECT_EQ(linkedColumn("部門番号"), "dept");
  // A table without that column unlinks it with the rest.
  pick(control(shell::IDC_ODBC_TABLE), schemaPrefix + "orders");
  save();
  EXPECT_EQ(storedColumn(reg::odbclink::kSalesLines, 144), schemaPrefix + "orders.:0");
}

VARNEX_ODBC_BACKENDS(ShopLinkScreenTest);

// The link table cut inside its last record while the register runs, the
// library's own boxes on: opening the screen, and saving it, are each told
// in one box naming the file, its last record cut and the table not read,
// never the library's box of a damaged disk; the screen opens with no pair
// listed and nothing stored changes. The file put back, the pairs are
// listed again.
TEST_F(SignedOnShellTest, TheLinkScreenOnALinkTableCutWhileRunningNamesTheFile) {
  char empty[512] = {};
  ASSERT_EQ(FileDBWrite(app->m_pRegCom->Table(reg::kOdbcLinkTable), 0, empty, sizeof empty), 512);
  ASSERT_EQ(app->OpenModeView(4, 0), 1);
  auto openScreen = [&]() -> shell::CPrgOdbcView* {
    if (shell::CChildFrame* open = screens->FindModeFrame(114, nullptr)) {
      ui::sendMessage(open->handle(), ui::kWmClose, 0, 0);
      ui::processPendingMessages();
    }
    EXPECT_EQ(app->OpenModeView(114, 0), 1);
    shell::CChildFrame* frame = screens->FindModeFrame(114, nullptr);
    return frame ? dynamic_cast<shell::CPrgOdbcView*>(frame->activeView()) : nullptr;
  };
  shell::CPrgOdbcView* view = openScreen();
  ASSERT_NE(view, nullptr);
  const int32_t listed = ui::listItemCount(view->Control(shell::IDC_ODBC_LIST));
  ASSERT_GT(listed, 0);
  app->m_pRegCom->ReleaseHolds();
  const fs::path file = fs::path(app->m_pRegCom->DataFolder()) / "LocDat" / "POS_ODBC.DBF";
  const std::string whole = testing_support::fileBytes(file.string());
  fs::resize_file(file, whole.size() - 10);
  const std::string cut = whole.substr(0, whole.size() - 10);
  auto expectToldOnce = [&](const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
    EXPECT_NE(boxes->lastText().find(file.string() + "\n最後のレコードが途中で切れています"), std::string::npos)
        << boxes->lastText();
    EXPECT_NE(boxes->lastText().find("バックアップから復元してください"), std::string::npos) << boxes->lastText();
    EXPECT_NE(boxes->lastText().find("ODBCリンクのレコードを読み込めませんでした"), std::string::npos)
        << boxes->lastText();
    EXPECT_EQ(boxes->lastText().find("スキャンディスク"), std::string::npos) << boxes->lastText();
    EXPECT_TRUE(testing_support::fileBytes(file.string()) == cut) << "the cut link table changed";
  };
  {
    const int32_t was = ZemtaEnableLastErrorMessage(1);
    boxes->clear();
    view = openScreen();
    ASSERT_NE(view, nullptr);
    expectToldOnce("the screen opened");
    EXPECT_EQ(ui::listItemCount(view->Control(shell::IDC_ODBC_LIST)), 0);
    boxes->clear();
    view->Save();
    expectToldOnce("saved");
    ZemtaEnableLastErrorMessage(was);
  }
  testing_support::writeFileBytes(file.string(), whole);
  boxes->clear();
  view = openScreen();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(ui::listItemCount(view->Control(shell::IDC_ODBC_LIST)), listed);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
}

}  // namespace
}  // namespace varnex_test
