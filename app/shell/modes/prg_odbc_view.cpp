// The ODBC link screen (see prg_odbc_view.h).
#include "app/shell/modes/prg_odbc_view.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/records.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/odbc/shipped_link.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/modes/menu_views.h"
#include "app/shell/modes/mode_screens.h"
#include "platform/base/message_box.h"
#include "platform/base/odbc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "zemta/filedb.h"
#include "zemta/typed.h"

namespace varnex::shell {

namespace ui = platform::ui;
namespace ol = reg::odbclink;

namespace {

// This error code is reported when the header cannot be read in full.
constexpr uint32_t kShortHeader = 0x20000005u;
// The type kept for the empty first item of the column combo; TypeName gives "" for it.
constexpr int16_t kNoColumn = 99;
constexpr int32_t kKinds = 5;
// The names are in the order of kKindCodes, so combo index k selects the kind kKindCodes[k].
const char* const kKindNames[kKinds] = {"取引先", "商品", "受注", "単品収集", "精算"};
constexpr uint32_t kKindCodes[kKinds] = {ol::kCustomers, ol::kPlu, ol::kOrders, ol::kSalesLines, ol::kSettlement};

bool SameNoCase(const std::string& a, const std::string& b) {
  // Lengths must match, and then each byte is compared through tolower.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A listed table is the stored one, also when the catalog names it with its
// schema ("public.plu") and the link without.
bool SameTable(const std::string& listed, const std::string& stored) {
  // For example, listed "public.plu" and stored "PLU" fail as wholes, but "plu" after the last dot
  // matches. Only the listed name loses a schema.
  const size_t dot = listed.rfind('.');
  return SameNoCase(listed, stored) || (dot != std::string::npos && SameNoCase(listed.substr(dot + 1), stored));
}

std::string Trim(const std::string& s) {
  // The fixed 32-byte text fields are cut at the first NUL, and trailing spaces are then dropped.
  std::string out = s.substr(0, s.find('\0'));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The locator of a link record: offset + bit number x 65536.
uint32_t LocatorOf(const uint8_t* record) {
  // For example, offset 52 with bit 4 gives 4 * 65536 + 52 = 262196, the same value LinkFieldTable
  // writes as 4 * bit + 52.
  const uint32_t offset = reg::getU16(record, ol::kFieldOffset.offset) & 0x7FFF;
  const uint32_t bit = reg::getU16(record, ol::kFieldWord.offset) & 0xFF;
  return bit * 65536u + offset;
}

// The SQL type text of the register field a link record describes.
std::string ProgramTypeText(const uint8_t* record) {
  ItemValue item{};
  item.offset = reg::getU16(record, ol::kFieldOffset.offset);
  item.size = reg::getU16(record, ol::kFieldSize.offset);
  item.position = reg::getU16(record, ol::kFieldWord.offset);
  item.type = reg::getU16(record, ol::kItemType.offset);
  int16_t type = 0;
  char name[16] = {};
  int32_t size = 0;
  // ItemConvSqlType fills name, and strnlen keeps the copy within its 16 bytes.
  ItemConvSqlType(&item, &type, name, &size);
  return std::string(name, strnlen(name, sizeof name));
}

std::string TypeName(int16_t sqlType) {
  if (sqlType == 0 || sqlType == kNoColumn) return {};
  // Drivers of ODBC 3 report dates and times by their newer codes; the
  // type list names them by the older ones.
  if (sqlType >= 91 && sqlType <= 93) sqlType = static_cast<int16_t>(sqlType - 82);
  ItemTypeInfoRow row{};
  // A successful lookup with an empty name gives "". A failed one leaves the zeroed row, which
  // also gives "".
  if (ItemGetTypeInfo(&row, sqlType, 0) == 0 && row.typeName[0] == 0) return {};
  return std::string(row.typeName, strnlen(row.typeName, sizeof row.typeName));
}

using Records = std::vector<std::vector<uint8_t>>;

// The numbers of the records of a kind among all, in record order.
std::vector<int32_t> RecordsOfKind(const Records& all, uint32_t kind) {
  std::vector<int32_t> out;
  for (size_t n = 0; n < all.size(); ++n)
    if (reg::getU32(all[n].data(), ol::kKind.offset) == kind) out.push_back(static_cast<int32_t>(n));
  return out;
}

}  // namespace

const std::vector<LinkField>& LinkFieldTable() {
  // Built once, on the first call. Within each kind, this order becomes the field combo's order
  // and the order of m_fieldLocators, and each locator must equal LocatorOf of the link record for
  // that field.
  static const std::vector<LinkField> table = [] {
    std::vector<LinkField> t;
    auto add = [&](uint32_t kind, std::initializer_list<std::pair<const char*, uint32_t>> fields) {
      for (const auto& [name, locator] : fields) t.push_back({kind, name, locator});
    };
    constexpr uint32_t bit = 65536;
    add(ol::kCustomers, {{"コード（主キー）", 0}, {"取引先名", 32}, {"キーワード１", 64}, {"キーワード２", 96},
                         {"キーワード３", 128}, {"ポイント倍率", 168}, {"ポイント残高", 172}});
    add(ol::kPlu, {{"商品名（画面）", 0}, {"商品名（印刷）", 24}, {"コード（主キー）", 36}, {"部門リンク", 50},
                   {"入力桁制限", 52}, {"ポイント対象指定", 4 * bit + 52}, {"戻取引禁止指定", 5 * bit + 52},
                   {"登録１禁止指定", 6 * bit + 52}, {"登録２禁止指定", 7 * bit + 52},
                   {"売価変更禁止指定", 8 * bit + 52}, {"内税指定", 9 * bit + 52},
                   {"消費税非課税指定", 10 * bit + 52}, {"特地税非課税指定", 11 * bit + 52},
                   {"税率選択", 12 * bit + 52}, {"端数処理", 14 * bit + 52}, {"部門一覧表示順番", 54},
                   {"販売単価", 60}, {"売上個数合計", 64}, {"売上金額合計", 68}, {"仕入金額合計", 72},
                   {"粗利計算対象売上金額合計", 76}, {"仕入単価", 84}, {"販売単位個数", 92},
                   {"基準在庫個数", 96}, {"在庫個数", 100}, {"適正在庫個数", 104}, {"最低受注個数", 108},
                   {"受注個数", 112}, {"標準入荷日数", 116}, {"受注単位個数", 120}, {"在庫数異常発生", 124},
                   {"在庫数不足状態", 138}});
    add(ol::kOrders, {{"受注番号（主キー）", 0}, {"受注者番号", 4}, {"状況", 8}, {"受注日付", 12},
                      {"受注先コード", 28}, {"商品コード", 42}, {"商品名（画面）", 56}, {"商品名（印刷）", 80},
                      {"受注個数", 92}, {"販売単価", 96}, {"仕入単価", 104}, {"希望納期", 112},
                      {"部門リンク", 128}, {"文字型受注番号（主キー）", 140}});
    add(ol::kSalesLines, {{"取引日時", 0}, {"ストアＩＤ", 32}, {"担当者番号", 36}, {"部門番号", 38},
                          {"取引先コード", 40}, {"商品名", 72}, {"商品コード", 104}, {"商品サブコード", 118},
                          {"内税", 132}, {"消費税非課税", 133}, {"消費税免税", 134}, {"特別地方税非課税", 135},
                          {"売上個数", 136}, {"売上単価", 140}});
    add(ol::kSettlement, {{"精算日時", 0}, {"ストアＩＤ", 32}, {"担当者番号", 38}, {"純売上件数", 40},
                          {"純売上金額", 44}, {"総売上個数", 48}, {"総売上金額", 52}, {"入金", 56}, {"出金", 60},
                          {"現預", 64}, {"貸売", 68}, {"信売", 72}, {"券売", 76}, {"ポイント売", 80},
                          {"与ポイント", 84}, {"カード入金", 88}, {"コード売", 92}});
    return t;
  }();
  return table;
}

// ---- the data-source chooser -------------------------------------------------------

CDataSourceDlg::CDataSourceDlg(HWND parent, const std::string& connect) : Dialog(kTemplate, parent), connect_(connect) {
  mapNotify(IDC_SOURCE_LIST, ui::kLbnSelChange, [this]() {
    const int32_t row = ui::listSelection(item(IDC_SOURCE_LIST));
    // choices_ is parallel to the list items, data sources first and drivers after, so a row picks
    // its string.
    if (row >= 0 && row < static_cast<int32_t>(choices_.size()))
      ui::setWindowText(item(IDC_SOURCE_TEXT), choices_[static_cast<size_t>(row)]);
  });
}

bool CDataSourceDlg::onInitDialog() {
  HWND list = item(IDC_SOURCE_LIST);
  for (const platform::odbc::DataSource& source : platform::odbc::dataSources()) {
    ui::addListItem(list, "データソース: " + source.name + (source.description.empty() ? "" : " (" + source.description + ")"));
    choices_.push_back("DSN=" + source.name + ";");
  }
  for (const std::string& driver : platform::odbc::drivers()) {
    ui::addListItem(list, "ドライバ: " + driver);
    choices_.push_back("DRIVER=" + driver + ";");
  }
  // The edit starts with the string currently on the screen.
  ui::setWindowText(item(IDC_SOURCE_TEXT), connect_);
  ui::setFocus(list);
  return false;
}

void CDataSourceDlg::onOK() {
  connect_ = ui::windowText(item(IDC_SOURCE_TEXT));
  // An empty string beeps and keeps the dialog open, so result 1 always comes with text.
  if (connect_.empty()) {
    ui::messageBeep();
    return;
  }
  endDialog(1);
}

// ---- the view ----------------------------------------------------------------------

CPrgOdbcView::CPrgOdbcView(CModeScreens& screens) : m_screens(screens) {
  // Most commands are enabled only while the box that turns the link on is ticked.
  auto ticked = [this]() { return ui::buttonState(Control(IDC_ODBC_USE)) == 1; };
  mapCommand(kCmdProgSave, [this](uint32_t) { Save(); });
  mapUpdate(kCmdProgSave, [this](uint32_t, ui::CommandState& s) { s.enabled = m_bModified; });
  mapCommand(kCmdProgFilter, [this](uint32_t) {
    if (!DiscardCheck()) return;
    m_bQuiet = true;
    // Steps from the kind actually listed, wrapping from 4 to 0.
    ui::setListSelection(Control(IDC_ODBC_KIND), (m_nListedKind + 1) % kKinds);
    m_bQuiet = false;
    FillList();
  });
  mapUpdate(kCmdProgFilter, [ticked](uint32_t, ui::CommandState& s) {
    s.enabled = ticked();
    s.hasText = s.control != nullptr;
    s.text = "F3: 切換";
  });
  mapCommand(kCmdProgPrevPage, [this](uint32_t) { Step(-1); });
  mapUpdate(kCmdProgPrevPage, [this, ticked](uint32_t, ui::CommandState& s) {
    s.enabled = ticked() && ui::listSelection(Control(IDC_ODBC_LIST)) > 0;
  });
  mapCommand(kCmdProgNextPage, [this](uint32_t) { Step(1); });
  mapUpdate(kCmdProgNextPage, [this, ticked](uint32_t, ui::CommandState& s) {
    HWND list = Control(IDC_ODBC_LIST);
    const int32_t row = ui::listSelection(list);
    s.enabled = ticked() && row >= 0 && row + 1 < ui::listItemCount(list);
  });
  mapCommand(kCmdProgGoto, [this](uint32_t) { ui::setFocus(Control(IDC_ODBC_FIELD)); });
  mapUpdate(kCmdProgGoto, [ticked](uint32_t, ui::CommandState& s) { s.enabled = ticked(); });

  OnNotice(IDC_ODBC_KIND, ui::kCbnSelChange, [this]() { OnKindChange(); });
  OnNotice(IDC_ODBC_FIELD, ui::kCbnSelChange, [this]() { OnFieldChange(); });
  OnNotice(IDC_ODBC_TABLE, ui::kCbnSelChange, [this]() { OnTableChange(); });
  OnNotice(IDC_ODBC_COLUMN, ui::kCbnSelChange, [this]() { OnColumnChange(); });
  OnNotice(IDC_ODBC_LIST, ui::kLvnItemChanged, [this]() { Sync(); });
  OnNotice(IDC_ODBC_USE, kAnyCode, [this]() {
    // Ticked with no string: the shop's own SQLite file in its data folder,
    // which F1 then saves.
    HWND connect = Control(IDC_ODBC_CONNECT);
    if (ui::buttonState(Control(IDC_ODBC_USE)) == 1 && ui::windowText(connect).empty()) {
      m_bQuiet = true;
      ui::setWindowText(connect, reg::kShippedConnect);
      m_bQuiet = false;
    }
    ApplyEnableState();
  });
  // Editing the string recomputes m_bModified against the stored header.
  OnNotice(IDC_ODBC_CONNECT, ui::kEnChange, [this]() { ModifyCheck(); });
  OnNotice(IDC_ODBC_SOURCE, kAnyCode, [this]() { ChooseDataSource(); });
}

CPrgOdbcView::~CPrgOdbcView() = default;

// Reads the fixed-size header at offset 0 of the link table file. The buffer must hold
// kOdbcHeaderLen + 1 bytes; on a short read the engine reports the error under the operation's
// name and false is returned.
bool CPrgOdbcView::ReadHeader(char* header, const char* operation) {
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  std::memset(header, 0, reg::kOdbcHeaderLen + 1);
  if (!engine || FileDBRead(engine->Table(reg::kOdbcLinkTable), 0, header, reg::kOdbcHeaderLen) !=
                     static_cast<int32_t>(reg::kOdbcHeaderLen)) {
    if (engine) engine->ReportError(operation, kShortHeader);
    return false;
  }
  header[reg::kOdbcHeaderLen] = 0;
  return true;
}

bool CPrgOdbcView::Create() {
  char header[reg::kOdbcHeaderLen + 1];
  if (!ReadHeader(header, "CPrgOdbcView::Create")) return false;
  // The string stored when the screen opened is kept so that Closing can pass it to ODBCUpdate.
  m_strConnectAtCreate = header;
  return true;
}

void CPrgOdbcView::onInitialUpdate() {
  // Runs only once: later updates find the controls already made.
  if (!m_controls.empty()) return;
  CreateControls(kForm, IDC_ODBC_LIST);
  m_bQuiet = true;
  HWND kind = Control(IDC_ODBC_KIND);
  for (const char* name : kKindNames) ui::addListItem(kind, name);
  ui::setListSelection(kind, 0);
  HWND list = Control(IDC_ODBC_LIST);
  const int32_t dash = ui::textWidth(list, "－");
  // Five full-width characters wide, and never narrower than the longest
  // type name: this font draws "TIMESTAMP" wider than five of them.
  const int32_t typeWidth = std::max(dash * 5, ui::textWidth(list, "TIMESTAMP")) + 12;
  ui::addReportColumn(list, "フィールド", dash * 12 + 12);
  ui::addReportColumn(list, "データ型", typeWidth);
  ui::addReportColumn(list, "リンクフィールド", dash * 12 + 12);
  ui::addReportColumn(list, "データ型", typeWidth);
  m_bQuiet = false;
  // The list is filled only when the header is read and any stored connection opens.
  if (DatabaseOpen()) FillList();
}

// Any open database is closed first, so after a failure m_pDatabase exists but stays closed. The
// string is parsed, rebuilt by BuildConnectString, and opened with the shop's own file when the
// parameters name it.
bool CPrgOdbcView::OpenConnection(const std::string& connect) {
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  if (!m_pDatabase) m_pDatabase = std::make_unique<reg::CDatabase>();
  if (m_pDatabase->IsOpen()) m_pDatabase->Close();
  reg::OdbcConnectParams params;
  if (engine->Link().ParseConnectString(-1, connect.c_str(), &params) != 0) return false;
  const std::string ownFile = engine->Link().OdbcOwnDatabase(&params);
  char built[reg::kOdbcHeaderLen];
  if (reg::OutsideLink::BuildConnectString(built, params) != 0) return false;
  if (!m_pDatabase->OpenEx(built, 0, ownFile.empty() ? std::string() : reg::OdbcNativeDatabase(ownFile))) {
    const std::string error = m_pDatabase->LastError();
    // The database's own error text is shown, or a fixed message when it has none.
    ui::messageBox(handle(), error.empty() ? "データソースに接続できません" : error, "", platform::kMbIconWarning);
    return false;
  }
  return true;
}

void CPrgOdbcView::FillTables() {
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  HWND tables = Control(IDC_ODBC_TABLE);
  m_bQuiet = true;
  ui::clearList(tables);
  // The empty first item means no table, which FillList selects for an empty stored name.
  ui::addListItem(tables, "");
  reg::OdbcStmt statement;
  if (m_pDatabase && m_pDatabase->IsOpen() && engine->Link().OdbcOpenTables(m_pDatabase.get(), &statement) == 0) {
    std::string name;
    while (engine->Link().OdbcFetchTable(&statement, &name) == 1) ui::addListItem(tables, name);
  }
  m_bQuiet = false;
}

void CPrgOdbcView::FillColumns(const std::string& table) {
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  HWND columns = Control(IDC_ODBC_COLUMN);
  m_bQuiet = true;
  ui::clearList(columns);
  m_columnTypes.clear();
  ui::addListItem(columns, "");
  // m_columnTypes stays parallel to the combo's items, with kNoColumn for the empty item, so the
  // loops over real columns start at 1.
  m_columnTypes.push_back(kNoColumn);
  reg::OdbcStmt statement;
  if (m_pDatabase && m_pDatabase->IsOpen() && !table.empty() &&
      engine->Link().OdbcOpenColumns(m_pDatabase.get(), &statement, table.c_str()) == 0) {
    std::string name;
    int16_t type = 0;
    while (engine->Link().OdbcFetchColumn(&statement, &name, &type) == 1) {
      ui::addListItem(columns, name);
      m_columnTypes.push_back(type);
    }
  }
  m_bQuiet = false;
}

bool CPrgOdbcView::DatabaseOpen() {
  char header[reg::kOdbcHeaderLen + 1];
  if (!ReadHeader(header, "CPrgOdbcView::DatabaseOpen")) return false;
  m_bQuiet = true;
  ui::setWindowText(Control(IDC_ODBC_CONNECT), header);
  m_bQuiet = false;
  bool ok = true;
  // An empty header means no link, so the connection is dropped and the box unticked.
  if (header[0] == 0) {
    m_pDatabase.reset();
    ui::checkButton(Control(IDC_ODBC_USE), 0);
  } else {
    ok = OpenConnection(header);
    if (ok) FillTables();
    // The box is ticked even when the connection fails, so the stored string stays editable.
    ui::checkButton(Control(IDC_ODBC_USE), 1);
  }
  ApplyEnableState();
  return ok;
}

void CPrgOdbcView::ApplyEnableState() {
  const bool on = ui::buttonState(Control(IDC_ODBC_USE)) == 1;
  HWND connect = Control(IDC_ODBC_CONNECT);
  // Unticking clears the string, so ModifyCheck then sees it differ from a stored link, and Save
  // would store it empty and drop the link.
  if (!on) {
    m_bQuiet = true;
    ui::setWindowText(connect, "");
    m_bQuiet = false;
  }
  ui::setEditReadOnly(connect, !on);
  for (int32_t id : {IDC_ODBC_SOURCE, IDC_ODBC_KIND, IDC_ODBC_FIELD, IDC_ODBC_TABLE, IDC_ODBC_COLUMN, IDC_ODBC_LIST})
    ui::enableWindow(Control(id), on);
  ModifyCheck();
}

uint32_t CPrgOdbcView::KindCode() const {
  const int32_t k = ui::listSelection(Control(IDC_ODBC_KIND));
  // With no selection the code is 0, which matches no link field.
  return k >= 0 && k < kKinds ? kKindCodes[k] : 0;
}

void CPrgOdbcView::FillList() {
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  HWND field = Control(IDC_ODBC_FIELD), columns = Control(IDC_ODBC_COLUMN), list = Control(IDC_ODBC_LIST);
  // A selection of -1 is clamped to 0, the first kind.
  m_nListedKind = std::max(0, ui::listSelection(Control(IDC_ODBC_KIND)));
  const uint32_t kind = KindCode();
  m_bQuiet = true;
  ui::clearList(field);
  ui::clearList(columns);
  m_columnTypes.clear();
  ui::clearList(list);
  m_fieldLocators.clear();
  for (const LinkField& f : LinkFieldTable())
    if (f.kind == kind) {
      ui::addListItem(field, f.name);
      m_fieldLocators.push_back(f.locator);
    }
  // A link table that cannot be read whole (one cut while the register
  // runs) is told by the engine, naming the file; the screen lists no pair.
  Records all;
  if (engine->ReadTableTold(reg::kOdbcLinkTable, all)) {
    const std::vector<int32_t> records = RecordsOfKind(all, kind);
    for (size_t i = 0; i < records.size(); ++i) {
      const uint8_t* record = all[static_cast<size_t>(records[i])].data();
      // Only the first record of the kind sets the table combo, so the kind's records are taken to
      // share one table. A stored name not found among the listed tables clears the selection.
      if (i == 0) {
        const std::string table = Trim(reg::getText(record, ol::kOuterTable.offset, 32));
        HWND tables = Control(IDC_ODBC_TABLE);
        int32_t found = table.empty() ? 0 : -1;
        for (int32_t t = 0, n = ui::listItemCount(tables); t < n && found < 0; ++t)
          if (SameTable(ui::listItemText(tables, t), table)) found = t;
        ui::setListSelection(tables, found);
        if (m_pDatabase && m_pDatabase->IsOpen() && !table.empty()) {
          // FillColumns clears m_bQuiet when it ends, so the flag is set again for the rest of the
          // fill.
          m_bQuiet = false;
          FillColumns(table);
          m_bQuiet = true;
        }
      }
      const uint32_t locator = LocatorOf(record);
      auto it = std::find(m_fieldLocators.begin(), m_fieldLocators.end(), locator);
      // Records whose locator matches no listed field get no row.
      if (it == m_fieldLocators.end()) continue;
      const std::string column = Trim(reg::getText(record, ol::kOuterColumn.offset, 32));
      int16_t type = 0;
      // The type comes from the columns just fetched, and stays 0 when the column is not listed,
      // for which TypeName gives "".
      for (int32_t c = 1, n = ui::listItemCount(columns); c < n; ++c)
        if (!column.empty() && SameNoCase(ui::listItemText(columns, c), column)) type = m_columnTypes[static_cast<size_t>(c)];
      const int32_t row = ui::addReportRow(
          list, {ui::listItemText(field, static_cast<int32_t>(it - m_fieldLocators.begin())), ProgramTypeText(record),
                 column, TypeName(type)});
      // The row keeps its record number in the link table. Negative values mark rows added by
      // RowOfChosenField that have no record yet.
      ui::setReportRowData(list, row, records[i]);
    }
  }
  if (ui::listItemCount(list) > 0) ui::setListSelection(list, 0);
  m_bQuiet = false;
  StretchList();
  Sync();
  ModifyCheck();
}

void CPrgOdbcView::Sync() {
  HWND list = Control(IDC_ODBC_LIST), field = Control(IDC_ODBC_FIELD), columns = Control(IDC_ODBC_COLUMN);
  const int32_t row = ui::listSelection(list);
  if (row < 0) return;
  m_bQuiet = true;
  const std::string name = ui::reportCell(list, row, 0), column = ui::reportCell(list, row, 2);
  for (int32_t i = 0, n = ui::listItemCount(field); i < n; ++i)
    if (ui::listItemText(field, i) == name) ui::setListSelection(field, i);
  int32_t found = -1;
  // Column names match without case. An unmatched or empty column selects the empty item 0, or -1
  // when the combo is empty.
  for (int32_t i = 1, n = ui::listItemCount(columns); i < n && found < 0 && !column.empty(); ++i)
    if (SameNoCase(ui::listItemText(columns, i), column)) found = i;
  ui::setListSelection(columns, found < 0 ? (ui::listItemCount(columns) > 0 ? 0 : -1) : found);
  m_bQuiet = false;
}

void CPrgOdbcView::ModifyCheck() {
  char header[reg::kOdbcHeaderLen + 1];
  // An unreadable header leaves the screen unmodified, and ReadHeader has already reported why.
  if (!ReadHeader(header, "CPrgOdbcView::ModifyCheck")) {
    m_bModified = false;
    return;
  }
  // The string is compared without case, so a change of case alone is not a change.
  if (!SameNoCase(ui::windowText(Control(IDC_ODBC_CONNECT)), header)) {
    m_bModified = true;
    return;
  }
  m_bModified = false;
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  HWND list = Control(IDC_ODBC_LIST);
  // The pairs listed are compared with the stored ones, read whole (a
  // table cut since it was listed is told, naming the file).
  Records all;
  // The table is read only when there are rows to compare.
  if (ui::listItemCount(list) > 0 && !engine->ReadTableTold(reg::kOdbcLinkTable, all)) return;
  auto storedRecord = [&](int64_t n) -> const uint8_t* {
    return n >= 0 && n < static_cast<int64_t>(all.size()) ? all[static_cast<size_t>(n)].data() : nullptr;
  };
  for (int32_t row = 0, n = ui::listItemCount(list); row < n && !m_bModified; ++row) {
    const int64_t data = ui::reportRowData(list, row);
    if (data < 0) {  // a field the project had no record for, now linked
      if (!ui::reportCell(list, row, 2).empty()) m_bModified = true;
      continue;
    }
    const uint8_t* record = storedRecord(data);
    // A row whose record number lies past the stored records stops the comparison.
    if (!record) break;
    const std::string stored = Trim(reg::getText(record, ol::kOuterColumn.offset, 32));
    const std::string table = Trim(reg::getText(record, ol::kOuterTable.offset, 32));
    if (!SameNoCase(ui::reportCell(list, row, 2), stored)) m_bModified = true;
    // A type shown while no table is stored counts as a change.
    if (!ui::reportCell(list, row, 3).empty() && table.empty()) m_bModified = true;
  }
  // Another outside table chosen for the kind changes its records too.
  if (!m_bModified && m_pDatabase && m_pDatabase->IsOpen() && ui::listItemCount(list) > 0 &&
      ui::reportRowData(list, 0) >= 0) {
    if (const uint8_t* record = storedRecord(ui::reportRowData(list, 0))) {
      const std::string table = Trim(reg::getText(record, ol::kOuterTable.offset, 32));
      if (!SameTable(ui::windowText(Control(IDC_ODBC_TABLE)), table)) m_bModified = true;
    }
  }
}

bool CPrgOdbcView::DiscardCheck() {
  if (!m_bModified) return true;
  std::string text;
  if (!ui::loadString(204, text)) text = "閉じると変更が失われます。実行しますか？";
  if (ui::messageBox(handle(), text, "警告",
                     platform::kMbOkCancel | platform::kMbIconWarning | platform::kMbDefButton2) != platform::kIdOk)
    return false;
  // The stored state comes back into the controls.
  if (DatabaseOpen()) m_bModified = false;
  return true;
}

void CPrgOdbcView::OnKindChange() {
  HWND kind = Control(IDC_ODBC_KIND);
  // Unlike the layout screen, every kind change asks when something is modified.
  if (DiscardCheck()) {
    FillList();
    return;
  }
  m_bQuiet = true;
  ui::setListSelection(kind, m_nListedKind);
  m_bQuiet = false;
}

void CPrgOdbcView::OnFieldChange() {
  HWND list = Control(IDC_ODBC_LIST);
  const std::string name = ui::windowText(Control(IDC_ODBC_FIELD));
  for (int32_t row = 0, n = ui::listItemCount(list); row < n; ++row)
    if (ui::reportCell(list, row, 0) == name) {
      ui::setListSelection(list, row);
      ui::showReportRow(list, row);
      return;
    }
  // A field without a row links no column yet: the link field shows none
  // (not the column of the row before).
  m_bQuiet = true;
  // Selects the empty item, or -1 when the combo has no items.
  ui::setListSelection(Control(IDC_ODBC_COLUMN), ui::listItemCount(Control(IDC_ODBC_COLUMN)) > 0 ? 0 : -1);
  m_bQuiet = false;
}

int32_t CPrgOdbcView::RowOfChosenField() {
  HWND list = Control(IDC_ODBC_LIST), field = Control(IDC_ODBC_FIELD);
  const int32_t chosen = ui::listSelection(field);
  // With no field chosen, the list's current row is used.
  if (chosen < 0 || chosen >= static_cast<int32_t>(m_fieldLocators.size())) return ui::listSelection(list);
  const std::string name = ui::listItemText(field, chosen);
  for (int32_t row = 0, n = ui::listItemCount(list); row < n; ++row)
    if (ui::reportCell(list, row, 0) == name) return row;
  // A project made before its link records were shipped has no record for
  // the field: it gets a row now and its record when saved.
  const uint32_t locator = m_fieldLocators[static_cast<size_t>(chosen)];
  for (const reg::ShippedLinkField& f : reg::ShippedLinkFields()) {
    const reg::OdbcField d = reg::linkField(f.field);
    if (f.kind != KindCode() || (d.position & 0xFF) * 65536u + d.offset != locator) continue;
    const std::vector<uint8_t> record = reg::ShippedLinkRecord(f);
    const int32_t row = ui::addReportRow(list, {name, ProgramTypeText(record.data()), "", ""});
    // Row data of -1 - locator marks a row without a record; for example, locator 52 is stored as
    // -53, and Save decodes it the same way.
    ui::setReportRowData(list, row, -1 - static_cast<int64_t>(locator));
    return row;
  }
  // A field that matches no shipped definition gets no row.
  return -1;
}

void CPrgOdbcView::OnTableChange() {
  FillColumns(ui::windowText(Control(IDC_ODBC_TABLE)));
  // Linked columns the new table lacks are cleared.
  HWND list = Control(IDC_ODBC_LIST), columns = Control(IDC_ODBC_COLUMN);
  for (int32_t row = 0, n = ui::listItemCount(list); row < n; ++row) {
    const std::string column = ui::reportCell(list, row, 2);
    int16_t type = 0;
    bool present = false;
    for (int32_t c = 1, count = ui::listItemCount(columns); c < count && !present; ++c)
      if (SameNoCase(ui::listItemText(columns, c), column)) {
        present = true;
        type = m_columnTypes[static_cast<size_t>(c)];
      }
    if (!present) ui::setReportCell(list, row, 2, "");
    // A column the new table lacks is unlinked, and the type cell of each row is refreshed from
    // the new table.
    ui::setReportCell(list, row, 3, present ? TypeName(type) : "");
  }
  Sync();
  ModifyCheck();
}

void CPrgOdbcView::OnColumnChange() {
  HWND list = Control(IDC_ODBC_LIST), columns = Control(IDC_ODBC_COLUMN);
  const int32_t c = ui::listSelection(columns);
  // Item 0 is allowed, and choosing it unlinks the field, since its name and TypeName(kNoColumn)
  // are both "".
  if (c < 0 || c >= static_cast<int32_t>(m_columnTypes.size())) return;
  // The pair is the chosen field's, whichever row was selected before.
  const int32_t row = RowOfChosenField();
  if (row < 0) return;
  if (ui::listSelection(list) != row) {
    m_bQuiet = true;
    ui::setListSelection(list, row);
    ui::showReportRow(list, row);
    m_bQuiet = false;
  }
  ui::setReportCell(list, row, 2, ui::listItemText(columns, c));
  ui::setReportCell(list, row, 3, TypeName(m_columnTypes[static_cast<size_t>(c)]));
  ModifyCheck();
}

void CPrgOdbcView::Step(int32_t delta) {
  HWND list = Control(IDC_ODBC_LIST);
  // Moves the selection by delta, and a move past either end does nothing.
  const int32_t row = ui::listSelection(list) + delta;
  if (row < 0 || row >= ui::listItemCount(list)) return;
  ui::setListSelection(list, row);
  ui::showReportRow(list, row);
}

void CPrgOdbcView::ChooseDataSource() {
  auto* frame = dynamic_cast<CChildFrame*>(parentFrame());
  if (!frame) return;
  // The old connection and its tables and columns are dropped before the dialog opens, so a cancel
  // leaves the screen with no connection.
  m_pDatabase.reset();
  m_bQuiet = true;
  ui::clearList(Control(IDC_ODBC_TABLE));
  ui::clearList(Control(IDC_ODBC_COLUMN));
  m_columnTypes.clear();
  m_bQuiet = false;
  frame->m_bModalDialog = 1;
  CDataSourceDlg chooser(handle(), ui::windowText(Control(IDC_ODBC_CONNECT)));
  // OpenConnection runs only when the dialog returned 1.
  const bool chosen = chooser.doModal() == 1 && OpenConnection(chooser.Connect());
  frame->m_bModalDialog = 0;
  if (!chosen) {
    ModifyCheck();
    return;
  }
  // The string the driver completed, when the register can store it (a
  // driver may add more options than a link header holds); else the one
  // chosen.
  // A data source keeps the rest itself (the password among it): only its
  // name is stored in the shop's data.
  reg::OdbcConnectParams params;
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  std::string completed = m_pDatabase->GetConnect();
  const bool parsed = engine->Link().ParseConnectString(-1, chooser.Connect().c_str(), &params) == 0;
  const bool named = parsed && (params.dsn[0] || params.fileDsn[0]);
  // The shop's own file stays named without its folder, which the driver's
  // string would spell out.
  const bool own = parsed && !engine->Link().OdbcOwnDatabase(&params).empty();
  // The string chosen is kept when it names a data source, names the shop's own file, or when the
  // completed string does not parse. It is also kept when the completed string does not fit: Save
  // keeps at most kOdbcHeaderLen - 1 bytes.
  if (named || own || completed.size() >= reg::kOdbcHeaderLen ||
      engine->Link().ParseConnectString(-1, completed.c_str(), &params) != 0)
    completed = chooser.Connect();
  m_bQuiet = true;
  ui::setWindowText(Control(IDC_ODBC_CONNECT), completed);
  m_bQuiet = false;
  FillTables();
  FillList();
}

void CPrgOdbcView::Save() {
  CREGApp& app = m_screens.App();
  reg::CRegCom* engine = app.m_pRegCom;
  if (!engine) return;
  if (!engine->IsOpen()) {
    engine->ReportError("CRegCom", 0x200000FFu);
    return;
  }
  // The engine shows the rights message itself.
  if (!engine->Preferences().CheckPermission(reg::kModeProgram, reg::kSaveUpdate)) return;
  FileDBHandle link = engine->Table(reg::kOdbcLinkTable);
  // The stored pairs, read whole before anything is written: a link table
  // that cannot be read (one cut inside a record while the register runs)
  // is told naming the file, and nothing of it changes.
  Records all;
  if (!engine->ReadTableTold(reg::kOdbcLinkTable, all)) return;
  // A link table that lost records of its map is mended by this save: the
  // map is taken as the manager now saves it.
  if (engine->Link().KeepLinkTableAsSaved() != 0) return;
  const std::string connect = ui::windowText(Control(IDC_ODBC_CONNECT));
  char header[reg::kOdbcHeaderLen] = {};
  // The string is cut to kOdbcHeaderLen - 1 bytes, and the rest of the header stays zero.
  std::memcpy(header, connect.data(), std::min(connect.size(), reg::kOdbcHeaderLen - 1));
  // The header is written before any record is changed.
  if (FileDBWrite(link, 0, header, sizeof header) != static_cast<int32_t>(sizeof header)) return;
  const std::string table = ui::windowText(Control(IDC_ODBC_TABLE));
  HWND list = Control(IDC_ODBC_LIST), columns = Control(IDC_ODBC_COLUMN);
  const std::vector<int32_t> records = RecordsOfKind(all, KindCode());
  // Whether this screen has a connection that lists tables and columns.
  const bool listed = m_pDatabase && m_pDatabase->IsOpen();
  bool newRows = false;
  for (int32_t row = 0, count = ui::listItemCount(list); row < count; ++row)
    if (ui::reportRowData(list, row) < 0 && !ui::reportCell(list, row, 2).empty()) newRows = true;
  // The table is opened for writing only when there are records of the kind or new linked rows.
  if ((!records.empty() || newRows) && FileDBOpenEx(link, FILEDB_MODE_READ_WRITE) == 0) {
    bool failed = false;
    for (int32_t n : records) {
      uint8_t* record = all[static_cast<size_t>(n)].data();
      // Without a connection of the screen's own no table is listed to
      // choose from: the stored one stays.
      if (listed) reg::putText(record, ol::kOuterTable.offset, 32, table.c_str());
      std::string column;
      int16_t type = 0;
      bool shown = false;
      // The row whose data equals this record's number supplies its column.
      for (int32_t row = 0, count = ui::listItemCount(list); row < count; ++row)
        if (ui::reportRowData(list, row) == n) {
          column = ui::reportCell(list, row, 2);
          shown = true;
        }
      if (!shown) {
        // A field the screen does not list (the line amount and the unit
        // cost of the sales lines) keeps its column, as long as the table
        // chosen has it: F1 must not unlink what the manager cannot see.
        if (!listed) continue;
        const std::string stored = Trim(reg::getText(record, ol::kOuterColumn.offset, 32));
        for (int32_t c = 1, count = ui::listItemCount(columns); c < count && !stored.empty(); ++c)
          if (SameNoCase(ui::listItemText(columns, c), stored)) column = ui::listItemText(columns, c);
      }
      // The type comes from the first listed column whose name begins with the linked name, and
      // stays 0 when there is no column or no connection.
      for (int32_t c = 1, count = ui::listItemCount(columns); c < count && !column.empty() && type == 0; ++c)
        if (ui::listItemText(columns, c).rfind(column, 0) == 0) type = m_columnTypes[static_cast<size_t>(c)];
      reg::putText(record, ol::kOuterColumn.offset, 32, column.c_str());
      reg::putU16(record, ol::kSqlType.offset, static_cast<uint16_t>(type));
      if (FileDBRecWrite(link, n, record) != 0) {
        failed = true;
        break;
      }
    }
    // Fields linked on the screen that had no record get theirs.
    for (int32_t row = 0, count = ui::listItemCount(list); row < count && !failed; ++row) {
      const int64_t data = ui::reportRowData(list, row);
      const std::string column = ui::reportCell(list, row, 2);
      if (data >= 0 || column.empty()) continue;
      // The locator is decoded from the row data: -53 gives 52.
      const uint32_t locator = static_cast<uint32_t>(-1 - data);
      for (const reg::ShippedLinkField& f : reg::ShippedLinkFields()) {
        const reg::OdbcField d = reg::linkField(f.field);
        if (f.kind != KindCode() || (d.position & 0xFF) * 65536u + d.offset != locator) continue;
        std::vector<uint8_t> added = reg::ShippedLinkRecord(f);
        int16_t type = 0;
        for (int32_t c = 1, n = ui::listItemCount(columns); c < n && type == 0; ++c)
          if (ui::listItemText(columns, c).rfind(column, 0) == 0) type = m_columnTypes[static_cast<size_t>(c)];
        reg::putText(added.data(), ol::kOuterTable.offset, 32, table.c_str());
        reg::putText(added.data(), ol::kOuterColumn.offset, 32, column.c_str());
        reg::putU16(added.data(), ol::kSqlType.offset, static_cast<uint16_t>(type));
        // New records are appended at the current record count. The row then takes that number, so
        // a second save rewrites the record instead of adding another.
        const int32_t at = FileDBRecGetSize(link);
        if (at < 0 || FileDBRecWrite(link, at, added.data()) != 0) failed = true;
        else ui::setReportRowData(list, row, at);
        break;
      }
    }
    FileDBCloseEx(link);
    // After a failed write the flag stays set and the link is not applied.
    if (failed) return;
  }
  m_bModified = false;
  // An empty string drops the engine's link.
  if (connect.empty()) {
    engine->Link().OdbcDropLink();
  } else if (engine->Link().OdbcConnect() != 1 || engine->Link().PrepareOdbcQueries() != 0) {
    // The engine links with the saved string. One that does not connect now
    // (a server down, a typing error) stays stored as the shop saved it: the
    // driver's message has said why, the register runs without the link and
    // the screen stays open to correct it.
    engine->Link().OdbcDropLink();
  } else if (!m_pDatabase || !m_pDatabase->IsOpen()) {
    // Linked now (the shop's own file made with its tables): the screen
    // lists the outside tables and columns too.
    if (OpenConnection(connect)) {
      FillTables();
      FillList();
    }
  }
  // The setup menu offers the PLU and customer files only while the
  // register itself keeps them.
  if (CChildFrame* menu = m_screens.FindModeFrame(4, nullptr))
    if (auto* view = dynamic_cast<CMenuView*>(menu->activeView())) view->UpdateLinkedItems();
}

void CPrgOdbcView::Closing() {
  // The screen's own connection is dropped, and the string stored when the screen opened goes to
  // ODBCUpdate.
  m_pDatabase.reset();
  m_screens.App().ODBCUpdate(m_strConnectAtCreate.c_str());
}

}  // namespace varnex::shell
