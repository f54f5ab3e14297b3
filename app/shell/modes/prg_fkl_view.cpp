// The function-key layout screen (see prg_fkl_view.h).
#include "app/shell/modes/prg_fkl_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/key_codes.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/records.h"
#include "app/register/view/key_text.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/modes/mode_screens.h"
#include "platform/base/message_box.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "zemta/filedb.h"

namespace varnex::shell {

namespace ui = platform::ui;
namespace kl = reg::keylayout;

namespace {

// This is the number of entries in kTypes and in the type combo box. kKeyTypeNames has one more
// name, because index 0 names the undefined type, so combo item t shows kKeyTypeNames[t + 1].
constexpr int32_t kTypeCount = 4;
constexpr size_t kNameWidth = 24;

// Key types of the type combo box: the type bits and the master table.
struct KeyType {
  // These are the high-nibble type bits of a function code, ORed with a 12-bit code number.
  uint16_t bits;
  reg::TableIndex table;
  uint16_t firstCode;  // 0: the department number of each record
};
// For the transaction tables, record i has code firstCode + i, so these tables must be stored in
// code order.
constexpr KeyType kTypes[kTypeCount] = {
    {0x1000, reg::kDepartmentTable, 0},
    {0x2000, reg::kTrans1Table, reg::transkey::kTrans1Base},
    {0x3000, reg::kTrans2Table, reg::transkey::kTrans2Base},
    {0x4000, reg::kTrans3Table, reg::transkey::kTrans3Base},
};
// Indexed by key type, where 0 is undefined. Save clamps any type above 4 to index 4.
const char* const kKeyTypeNames[5] = {"未定義", "部門キー", "取引１キー", "取引２キー", "取引３キー"};

// Fixed-width record fields end in spaces or NULs, and both are stripped here.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Strips the padding of the right-aligned "%6ld" code column, so "    12" becomes "12" before it
// goes into the code edit.
std::string TrimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The first 24 bytes of a master record as text.
std::string NameOf(const uint8_t* record) {
  char text[kNameWidth + 1];
  // The precision stops the read at 24 bytes even when the name holds no NUL, and the width pads
  // shorter names with spaces; TrimRight then removes them.
  std::snprintf(text, sizeof text, "%-*.*s", static_cast<int>(kNameWidth), static_cast<int>(kNameWidth),
                reinterpret_cast<const char*>(record));
  return TrimRight(text);
}

// A number typed into an edit; 0 for none.
long NumberIn(HWND edit) { return std::strtol(ui::windowText(edit).c_str(), nullptr, 10); }

// The layout table, held open for one piece of work.
class LayoutTable {
 public:
  // A null engine or a zero table handle leaves the table closed. Count then returns -1, so
  // FindOther finds nothing.
  LayoutTable(reg::CRegCom* engine, uint32_t mode) : table_(engine ? engine->Table(reg::kKeyLayoutTable) : 0) {
    open_ = table_ && FileDBOpenEx(table_, mode) == 0;
  }
  // Closes only what this object opened, so each use stays scoped to one function.
  ~LayoutTable() {
    if (open_) FileDBCloseEx(table_);
  }
  bool IsOpen() const { return open_; }
  int32_t Count() const { return open_ ? FileDBRecGetSize(table_) : -1; }
  // Read and Write report success only when the library returns 0. They do not check open_, so
  // callers test IsOpen first.
  bool Read(int32_t n, uint8_t* record) const { return FileDBRecRead(table_, n, record) == 0; }
  bool Write(int32_t n, const uint8_t* record) const { return FileDBRecWrite(table_, n, record) == 0; }
  // The first record other than skip whose field at offset holds value.
  int32_t FindOther(size_t offset, uint16_t value, int32_t skip, uint8_t* record) const {
    const int32_t count = Count();
    for (int32_t n = 0; n < count; ++n) {
      if (!Read(n, record)) return -1;
      if (n != skip && reg::getU16(record, offset) == value) return n;
    }
    return -1;
  }

 private:
  FileDBHandle table_;
  bool open_ = false;
};

}  // namespace

// ---- the key-capture dialog --------------------------------------------------------

CPrgFklDlg::CPrgFklDlg(HWND parent) : Dialog(kTemplate, parent) {
  mapCommand(IDC_FKL_HIT, [this](uint32_t) { OnHit(); });
}

// Arms the library's key capture with a cleared entry_ and IDC_FKL_HIT as its command, so the next
// key pressed is recorded into entry_. It returns false because the focus has been set here.
bool CPrgFklDlg::onInitDialog() {
  entry_ = {};
  entry_.command = IDC_FKL_HIT;
  ZemtaGetAccel(handle(), &entry_);
  ui::setFocus(item(IDC_FKL_HIT));
  return false;
}

void CPrgFklDlg::onCancel() {
  // Null arguments disarm the capture before the dialog closes. Result 2 tells CaptureKey that no
  // key was taken.
  ZemtaGetAccel(nullptr, nullptr);
  endDialog(2);
}

void CPrgFklDlg::OnHit() {
  // A click of the button itself brings no key.
  if (!(entry_.flags & ZEMTA_KEY_VALID)) return;
  const uint32_t vk = entry_.virtualKey;
  if (vk == ui::kVkShift || vk == ui::kVkControl || vk == ui::kVkMenu) return;  // a modifier alone: wait for the key
  // Once a real key has arrived, the capture is disarmed before entry_ is rewritten.
  ZemtaGetAccel(nullptr, nullptr);
  // These keys keep their virtual code even when a character maps to them, so they are stored and
  // shown by their key names.
  const bool keepVirtual = vk == ui::kVkCancel || vk == ui::kVkTab || vk == ui::kVkEscape || vk == ui::kVkBack ||
                           vk == ui::kVkReturn;
  if (!keepVirtual) {
    // A zero from ZemtaVKeyToChar means the key has no character, so its virtual code stays.
    if (const int32_t c = ZemtaVKeyToChar(vk)) {
      // A character key: the character is the key, not the key and Shift.
      entry_.flags = static_cast<uint8_t>(entry_.flags & ~ZEMTA_KEY_SHIFT);
      entry_.reserved = 1;  // marks a character
      entry_.virtualKey = static_cast<uint16_t>(c & 0xFF);
    }
  }
  // Result 1 tells CaptureKey that entry_ holds a key.
  endDialog(1);
}

// ---- the view ----------------------------------------------------------------------

CPrgFklView::CPrgFklView(CModeScreens& screens) : m_screens(screens) {
  mapCommand(kCmdProgSave, [this](uint32_t) { Save(); });
  // Save is offered only while the shown record differs from the stored one.
  mapUpdate(kCmdProgSave, [this](uint32_t, ui::CommandState& s) { s.enabled = m_bModified; });
  mapCommand(kCmdProgEdit, [this](uint32_t) { CaptureKey(); });
  mapUpdate(kCmdProgEdit, [](uint32_t, ui::CommandState& s) { s.enabled = true; });
  // F3 steps the type combo box, wrapping from 3 to 0, but only after any unsaved change has been
  // confirmed away; FillList then reads the new selection.
  mapCommand(kCmdProgFilter, [this](uint32_t) {
    HWND type = Control(IDC_FKL_TYPE);
    if (!DiscardCheck()) return;
    ui::setListSelection(type, (ui::listSelection(type) + 1) % kTypeCount);
    FillList();
  });
  mapUpdate(kCmdProgFilter, [](uint32_t, ui::CommandState& s) {
    s.enabled = true;
    s.hasText = s.control != nullptr;
    s.text = "F3: 切換";
  });
  // Both page commands go through SelectRow, which rejects rows out of range.
  mapCommand(kCmdProgPrevPage, [this](uint32_t) { SelectRow(m_nSelectedRow - 1); });
  mapUpdate(kCmdProgPrevPage, [this](uint32_t, ui::CommandState& s) { s.enabled = m_nSelectedRow > 0; });
  mapCommand(kCmdProgNextPage, [this](uint32_t) { SelectRow(m_nSelectedRow + 1); });
  mapUpdate(kCmdProgNextPage, [this](uint32_t, ui::CommandState& s) {
    s.enabled = m_nSelectedRow >= 0 && m_nSelectedRow + 1 < ui::listItemCount(Control(IDC_FKL_LIST));
  });
  mapCommand(kCmdProgGoto, [this](uint32_t) {
    HWND code = Control(IDC_FKL_CODE);
    ui::setFocus(code);
    ui::selectAllText(code);
  });
  mapUpdate(kCmdProgGoto, [](uint32_t, ui::CommandState& s) { s.enabled = true; });

  OnNotice(IDC_FKL_TYPE, ui::kCbnSelChange, [this]() { OnTypeChange(); });
  OnNotice(IDC_FKL_LIST, ui::kLvnItemChanged, [this]() { OnListChange(); });
  OnNotice(IDC_FKL_OK, kAnyCode, [this]() { JumpToCode(true); });
  // Leaving the code edit jumps as OK does, and leaves the focus where it went.
  OnNotice(IDC_FKL_CODE, ui::kEnKillFocus, [this]() { JumpToCode(false); });
  OnNotice(IDC_FKL_CAPTURE, kAnyCode, [this]() { CaptureKey(); });
  // Each edit of the position, key or modifier boxes recomputes m_bModified against the stored
  // record.
  OnNotice(IDC_FKL_POSITION, ui::kEnChange, [this]() { UpdateModified(); });
  OnNotice(IDC_FKL_KEY, ui::kCbnEditChange, [this]() { OnKeyEdit(); });
  OnNotice(IDC_FKL_KEY, ui::kCbnSelChange, [this]() { OnKeySelect(); });
  for (int32_t box : {IDC_FKL_CTRL, IDC_FKL_ALT, IDC_FKL_SHIFT}) OnNotice(box, kAnyCode, [this]() { UpdateModified(); });
}

CPrgFklView::~CPrgFklView() = default;

void CPrgFklView::onInitialUpdate() {
  // Runs only once: later updates find the controls already made.
  if (!m_controls.empty()) return;
  CreateControls(kForm, IDC_FKL_LIST);
  CREGApp& app = m_screens.App();
  const reg::RegisterSettings::ScreenFont& fixed = app.Settings().fonts[0];
  const std::string face = fixed.face.empty() ? "ＭＳ ゴシック" : fixed.face;
  for (int32_t id : {IDC_FKL_TYPE, IDC_FKL_CODE, IDC_FKL_POSITION}) ui::setWindowFont(Control(id), face, 16);

  // m_bQuiet is set around filling the controls, which marks these changes as the view's own.
  m_bQuiet = true;
  HWND type = Control(IDC_FKL_TYPE);
  for (int32_t t = 0; t < kTypeCount; ++t) ui::addListItem(type, kKeyTypeNames[t + 1]);
  HWND key = Control(IDC_FKL_KEY);
  // Combo item i names key code m_keyCodes[i]. Codes without a name are skipped, so the two stay
  // parallel, and ShowSelection, BuildRecord and CaptureKey map between them through this.
  for (uint32_t code = 0; code < 256; ++code) {
    const std::string name = reg::GetVirtualKeyName(code);
    if (name.empty()) continue;
    ui::addListItem(key, name);
    m_keyCodes.push_back(static_cast<uint16_t>(code));
  }
  ui::setListSelection(key, -1);
  HWND list = Control(IDC_FKL_LIST);
  ui::setListSelection(type, 0);
  // Column widths count full-width dashes: 12 for the name and 19 for the key, plus 12 pixels of
  // padding each.
  const int32_t dash = ui::textWidth(list, "－");
  ui::addReportColumn(list, "コード", ui::textWidth(list, "コード") + 12);
  ui::addReportColumn(list, "ファンクション名", dash * 12 + 12);
  ui::addReportColumn(list, "キー", dash * 19 + 12);
  m_bQuiet = false;
  FillList();
}

void CPrgFklView::Closing() {
  CREGApp& app = m_screens.App();
  // Calls the application's accelerator rebuild hook, when one is set, as the screen closes.
  if (app.m_fnBuildAccelerators) app.m_fnBuildAccelerators();
}

uint16_t CPrgFklView::TypeBits() const {
  // Uses the type actually listed rather than the combo's current selection, which can differ
  // while a type change awaits confirmation. A value of -1 or one out of range gives 0.
  const int32_t t = m_nListedType;
  return t >= 0 && t < kTypeCount ? kTypes[t].bits : 0;
}

void CPrgFklView::FillList() {
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  HWND list = Control(IDC_FKL_LIST);
  const int32_t typeIndex = ui::listSelection(Control(IDC_FKL_TYPE));
  // Without an engine, the list or a valid type, the list is left as it was.
  if (!engine || !list || typeIndex < 0 || typeIndex >= kTypeCount) return;
  m_nListedType = typeIndex;
  const KeyType& type = kTypes[typeIndex];
  m_bQuiet = true;
  ui::clearList(list);
  m_nSelectedRow = -1;
  // Both tables read through the engine, so that one cut while the
  // register runs is told in one box naming its file, not in the library's
  // own box.
  std::vector<std::vector<uint8_t>> masters, keys;
  if (engine->Table(type.table) && engine->Table(reg::kKeyLayoutTable) &&
      engine->ReadTableTold(type.table, masters) && engine->ReadTableTold(reg::kKeyLayoutTable, keys)) {
    // The buffer has the table's record length and is zeroed for each master, so a stored record
    // shorter than that reads as zeros past its end.
    std::vector<uint8_t> record(reg::kTables[type.table].recordLen);
    uint8_t key[8];
    for (int32_t i = 0; i < static_cast<int32_t>(masters.size()); ++i) {
      std::fill(record.begin(), record.end(), 0);
      std::memcpy(record.data(), masters[i].data(), std::min(record.size(), masters[i].size()));
      // Department codes come from each record's number field, and transaction codes from their
      // position in the table.
      const uint16_t code = type.firstCode ? static_cast<uint16_t>(type.firstCode + i)
                                           : reg::getU16(record.data(), reg::department::kNumber.offset);
      // Type bits plus the low 12 bits of the code: department 5 gives 0x1005, and transaction-2
      // code 3 gives 0x3000 | (base + 3).
      const uint16_t function = static_cast<uint16_t>(type.bits | (code & 0x0FFF));
      const auto found = std::find_if(keys.begin(), keys.end(), [function](const std::vector<uint8_t>& k) {
        return k.size() >= sizeof key && reg::getU16(k.data(), kl::kFunction.offset) == function;
      });
      // A master that has no layout record is not listed.
      if (found == keys.end()) continue;
      // find_if only accepted records of at least 8 bytes, so this copy stays inside the record.
      std::memcpy(key, found->data(), sizeof key);
      char number[16];
      std::snprintf(number, sizeof number, "%6ld", static_cast<long>(code));
      const int32_t row = ui::addReportRow(list, {number, NameOf(record.data()), reg::GetKeyCodeText(key)});
      // Each row keeps the index of its master record.
      ui::setReportRowData(list, row, i);
    }
  }
  m_bQuiet = false;
  if (ui::listItemCount(list) > 0) {
    m_bQuiet = true;
    // The first row is selected quietly and m_nSelectedRow is set directly, so no discard check
    // runs on a fresh list.
    ui::setListSelection(list, 0);
    m_bQuiet = false;
    m_nSelectedRow = 0;
    ui::showReportRow(list, 0);
  }
  StretchList();
  ShowSelection();
}

uint16_t CPrgFklView::ShownFunction() const {
  // The code comes from the edit rather than the list row, so a typed code counts. With type 1 and
  // "2" the result is 0x2000 | 2, and 4097 masks to 1.
  return static_cast<uint16_t>(TypeBits() | (NumberIn(Control(IDC_FKL_CODE)) & 0x0FFF));
}

int32_t CPrgFklView::FindLayoutRecord(uint8_t* record) const {
  // The record comes back zeroed when the table cannot be opened or no record has the function,
  // and -1 is returned then.
  std::memset(record, 0, 8);
  LayoutTable layout(m_screens.App().m_pRegCom, FILEDB_MODE_READ);
  if (!layout.IsOpen()) return -1;
  const int32_t n = layout.FindOther(kl::kFunction.offset, ShownFunction(), -1, record);
  if (n < 0) std::memset(record, 0, 8);
  return n;
}

void CPrgFklView::ShowSelection() {
  HWND list = Control(IDC_FKL_LIST);
  const int32_t row = ui::listSelection(list);
  if (row < 0) return;
  m_bQuiet = true;
  // The layout record is looked up from the code put into the edit, not from the row's stored
  // index.
  ui::setWindowText(Control(IDC_FKL_CODE), TrimLeft(ui::reportCell(list, row, 0)));
  uint8_t record[8];
  FindLayoutRecord(record);
  ui::setWindowText(Control(IDC_FKL_POSITION), std::to_string(reg::getU16(record, kl::kPosition.offset)));
  const uint16_t word = reg::getU16(record, kl::kKeyWord.offset);
  ui::checkButton(Control(IDC_FKL_CTRL), (word & kl::kCtrl) ? 1 : 0);
  ui::checkButton(Control(IDC_FKL_ALT), (word & kl::kAlt) ? 1 : 0);
  ui::checkButton(Control(IDC_FKL_SHIFT), (word & kl::kShift) ? 1 : 0);
  HWND key = Control(IDC_FKL_KEY);
  // A virtual key selects its named combo item. A character key clears the selection and shows its
  // byte, and byte 0 shows as empty.
  if (word & kl::kVirtual) {
    for (size_t i = 0; i < m_keyCodes.size(); ++i)
      if (m_keyCodes[i] == (word & 0xFF)) ui::setListSelection(key, static_cast<int32_t>(i));
  } else {
    ui::setListSelection(key, -1);
    const char c = static_cast<char>(word & 0xFF);
    ui::setWindowText(key, c ? std::string(1, c) : std::string());
  }
  m_bQuiet = false;
  // The controls now match the stored record, so nothing counts as modified.
  m_bModified = false;
}

// Does the reverse of ShowSelection. Text equal to a key name gives kVirtual | code, one character
// gives its byte, and empty text gives 0. Two or more characters that name no key give false.
bool CPrgFklView::BuildRecord(uint8_t* record) const {
  std::memset(record, 0, 8);
  reg::putU16(record, kl::kFunction.offset, ShownFunction());
  reg::putU16(record, kl::kPosition.offset, static_cast<uint16_t>(NumberIn(Control(IDC_FKL_POSITION))));
  HWND key = Control(IDC_FKL_KEY);
  const std::string text = ui::windowText(key);
  uint16_t word = 0;
  bool named = false;
  for (size_t i = 0; i < m_keyCodes.size() && !named; ++i)
    if (ui::listItemText(key, static_cast<int32_t>(i)) == text) {
      word = static_cast<uint16_t>(kl::kVirtual | (m_keyCodes[i] & 0xFF));
      named = true;
    }
  if (!named) {
    if (text.size() >= 2) return false;
    word = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
  }
  if (ui::buttonState(Control(IDC_FKL_CTRL)) == 1) word |= kl::kCtrl;
  if (ui::buttonState(Control(IDC_FKL_ALT)) == 1) word |= kl::kAlt;
  if (ui::buttonState(Control(IDC_FKL_SHIFT)) == 1) word |= kl::kShift;
  reg::putU16(record, kl::kKeyWord.offset, word);
  return true;
}

void CPrgFklView::UpdateModified() {
  uint8_t stored[8], built[8];
  // A function with no layout record has nothing that Save could write, so it never counts as
  // modified.
  if (FindLayoutRecord(stored) < 0) {
    m_bModified = false;
    return;
  }
  // A text that is no key differs from every stored record.
  m_bModified = !BuildRecord(built) || std::memcmp(stored, built, 8) != 0;
}

bool CPrgFklView::DiscardCheck() {
  if (!m_bModified) return true;
  std::string text;
  // Resource string 204 is used when it exists, with this Japanese text as the fallback. The
  // second button is the default, so Enter cancels.
  if (!ui::loadString(204, text)) text = "閉じると変更が失われます。実行しますか？";
  if (ui::messageBox(handle(), text, "警告", platform::kMbOkCancel | platform::kMbIconWarning |
                                                 platform::kMbDefButton2) != platform::kIdOk)
    return false;
  // Clearing the flag here lets the caller refill or move on, which drops the edits.
  m_bModified = false;
  return true;
}

void CPrgFklView::OnTypeChange() {
  HWND type = Control(IDC_FKL_TYPE);
  // Picking the type already listed refills without asking.
  if (ui::listSelection(type) == m_nListedType || DiscardCheck()) {
    FillList();
    return;
  }
  m_bQuiet = true;
  // On cancel, the previously listed type is put back quietly.
  ui::setListSelection(type, m_nListedType);
  m_bQuiet = false;
}

void CPrgFklView::OnListChange() {
  HWND list = Control(IDC_FKL_LIST);
  const int32_t row = ui::listSelection(list);
  // Deselections (row -1) and repeated notices for the current row are ignored.
  if (row < 0 || row == m_nSelectedRow) return;
  if (DiscardCheck()) {
    m_nSelectedRow = row;
    ShowSelection();
    return;
  }
  m_bQuiet = true;
  // On cancel, the list returns to the row still shown and takes the focus.
  ui::setListSelection(list, m_nSelectedRow);
  m_bQuiet = false;
  ui::setFocus(list);
}

void CPrgFklView::SelectRow(int32_t row) {
  HWND list = Control(IDC_FKL_LIST);
  // Rejects rows out of range, the current row, and moves the user does not confirm.
  if (row < 0 || row >= ui::listItemCount(list) || row == m_nSelectedRow || !DiscardCheck()) return;
  m_bQuiet = true;
  ui::setListSelection(list, row);
  m_bQuiet = false;
  m_nSelectedRow = row;
  ui::showReportRow(list, row);
  ShowSelection();
}

void CPrgFklView::JumpToCode(bool focusEdit) {
  // A nested call returns at once, for example a kill-focus notice that arrives while a message
  // box raised here takes the focus.
  if (m_bJumping) return;
  m_bJumping = true;
  HWND list = Control(IDC_FKL_LIST);
  HWND edit = Control(IDC_FKL_CODE);
  const long typed = NumberIn(edit);
  int32_t found = -1;
  for (int32_t r = 0, n = ui::listItemCount(list); r < n && found < 0; ++r)
    if (std::strtol(ui::reportCell(list, r, 0).c_str(), nullptr, 10) == typed) found = r;
  if (found < 0) {
    // An unlisted code beeps and puts the shown row's values back.
    ui::messageBeep();
    ShowSelection();
  } else if (found != m_nSelectedRow) {
    if (DiscardCheck()) {
      m_bQuiet = true;
      ui::setListSelection(list, found);
      m_bQuiet = false;
      m_nSelectedRow = found;
      ui::showReportRow(list, found);
      ShowSelection();
    } else if (m_nSelectedRow >= 0) {
      m_bQuiet = true;
      // A cancelled move puts the current row's code back into the edit.
      ui::setWindowText(edit, TrimLeft(ui::reportCell(list, m_nSelectedRow, 0)));
      m_bQuiet = false;
    }
  }
  if (focusEdit) ui::setFocus(edit);
  // The edit's text is selected whether or not the focus was moved here.
  ui::selectAllText(edit);
  m_bJumping = false;
}

void CPrgFklView::OnKeyEdit() {
  HWND key = Control(IDC_FKL_KEY);
  const std::string text = ui::windowText(key);
  int32_t match = -1;
  // Typed text equal to a key name selects that item, so typing a name matches choosing it.
  for (int32_t i = 0, n = ui::listItemCount(key); i < n && match < 0; ++i)
    if (ui::listItemText(key, i) == text) match = i;
  m_bQuiet = true;
  if (match >= 0) {
    ui::setListSelection(key, match);
  } else if (ui::listSelection(key) >= 0) {
    // Clearing the selection empties the edit field: keep what was typed.
    ui::setListSelection(key, -1);
    ui::setWindowText(key, text);
  }
  m_bQuiet = false;
  UpdateModified();
}

void CPrgFklView::OnKeySelect() {
  HWND key = Control(IDC_FKL_KEY);
  m_bQuiet = true;
  // Puts the chosen item's name into the edit field, so BuildRecord reads it as windowText.
  ui::setWindowText(key, ui::listItemText(key, ui::listSelection(key)));
  m_bQuiet = false;
  UpdateModified();
}

void CPrgFklView::CaptureKey() {
  auto* frame = dynamic_cast<CChildFrame*>(parentFrame());
  if (!frame) return;
  // The frame leaves function keys alone while the key is captured.
  frame->m_bModalDialog = 1;
  CPrgFklDlg dialog(handle());
  const intptr_t result = dialog.doModal();
  frame->m_bModalDialog = 0;
  if (result != 1) return;
  const ZemtaKeyRecord& entry = dialog.Entry();
  m_bQuiet = true;
  ui::checkButton(Control(IDC_FKL_CTRL), (entry.flags & ZEMTA_KEY_CTRL) ? 1 : 0);
  ui::checkButton(Control(IDC_FKL_ALT), (entry.flags & ZEMTA_KEY_ALT) ? 1 : 0);
  ui::checkButton(Control(IDC_FKL_SHIFT), (entry.flags & ZEMTA_KEY_SHIFT) ? 1 : 0);
  HWND key = Control(IDC_FKL_KEY);
  // A reserved value of 0 is a virtual key, looked up among the listed codes; an unlisted key
  // beeps and leaves the combo as it was, though the modifier boxes are already set.
  if (entry.reserved == 0) {
    int32_t match = -1;
    for (size_t i = 0; i < m_keyCodes.size(); ++i)
      if (m_keyCodes[i] == entry.virtualKey) match = static_cast<int32_t>(i);
    if (match < 0)
      ui::messageBeep();
    else
      ui::setListSelection(key, match);
  } else {
    const char c = static_cast<char>(entry.virtualKey & 0xFF);
    // Only a printable character is put in, and any other character beeps.
    if (std::isprint(static_cast<unsigned char>(c))) {
      ui::setListSelection(key, -1);
      ui::setWindowText(key, std::string(1, c));
    } else {
      ui::messageBeep();
    }
  }
  m_bQuiet = false;
  UpdateModified();
}

std::string CPrgFklView::FunctionName(uint16_t function) const {
  reg::CRegCom* engine = m_screens.App().m_pRegCom;
  uint8_t record[256] = {};
  // Departments are read by number, and transaction keys by the whole function code. A failed read
  // gives an empty name; the buffer is zeroed, so NameOf reads only its first 24 bytes.
  if (reg::keyType(function) == reg::kKeyDepartment) {
    if (engine->GetDepartmentRecord(reg::keyNumber(function), record) < 0) return {};
  } else if (engine->GetTransKeyRecord(function, record) < 0) {
    return {};
  }
  return NameOf(record);
}

// Checks run in order: the engine is open, the right exists, the function has a record, the
// controls build a valid record, and no other function holds the key. Then the position is taken
// over and the record is written.
void CPrgFklView::Save() {
  CREGApp& app = m_screens.App();
  reg::CRegCom* engine = app.m_pRegCom;
  if (!engine) return;
  if (!engine->IsOpen()) {
    // The engine reports this error code itself, and nothing is saved.
    engine->ReportError("CRegCom", 0x200000FFu);
    return;
  }
  // The engine shows the rights message (設定, or 設定の更新保存).
  if (!engine->Preferences().CheckPermission(reg::kModeProgram, reg::kSaveUpdate)) return;
  uint8_t stored[8];
  const int32_t own = FindLayoutRecord(stored);
  // A function with no layout record cannot be saved from this screen.
  if (own < 0) return;
  uint8_t built[8];
  if (!BuildRecord(built)) {
    ui::messageBox(handle(), "キーの指定が不適切です\n登録は失敗しました", "", platform::kMbIconWarning);
    ui::setFocus(Control(IDC_FKL_KEY));
    return;
  }
  // Opened for reading and writing only for the rest of this call; the destructor closes it on
  // every return.
  LayoutTable layout(engine, FILEDB_MODE_READ_WRITE);
  if (!layout.IsOpen()) return;
  uint8_t other[8];
  char text[512];
  // One keyboard key runs one function: a key another function holds is
  // refused, or the register would find only the first of the two.
  const uint16_t word = reg::getU16(built, kl::kKeyWord.offset);
  // A word of 0 sets no key, so it never conflicts.
  if (word != 0 && layout.FindOther(kl::kKeyWord.offset, word, own, other) >= 0) {
    const uint16_t function = reg::getU16(other, kl::kFunction.offset);
    const std::string name = FunctionName(function);
    // Types above 4 are clamped to the last name, so the index stays in the table.
    std::snprintf(text, sizeof text, "キーが、%sの%s（コード：%d）と重複しています\n登録は失敗しました",
                  kKeyTypeNames[std::min<uint16_t>(reg::keyType(function), 4)], name.c_str(),
                  reg::keyNumber(function));
    ui::messageBox(handle(), text, "", platform::kMbIconWarning);
    ui::setFocus(Control(IDC_FKL_KEY));
    return;
  }
  // A touch position another function holds is taken over after asking; the
  // function's own position and "no position" ask nothing.
  const uint16_t position = reg::getU16(built, kl::kPosition.offset);
  // A position of 0 means none and is never looked up.
  const int32_t holder = position ? layout.FindOther(kl::kPosition.offset, position, own, other) : -1;
  if (holder >= 0) {
    const uint16_t function = reg::getU16(other, kl::kFunction.offset);
    const std::string name = FunctionName(function);
    const int code = reg::keyNumber(function);
    std::snprintf(text, sizeof text,
                  "キーの位置が、%sの%s（コード：%d）と重複しています\n\n※保存すると、%s（コード：%d）"
                  "のキーの位置を消去します",
                  kKeyTypeNames[std::min<uint16_t>(reg::keyType(function), 4)], name.c_str(), code, name.c_str(),
                  code);
    if (ui::messageBox(handle(), text, "", platform::kMbOkCancel | platform::kMbIconInformation) != platform::kIdOk)
      return;
    // The other function's position is cleared and written first. When that write fails, the own
    // record is not written.
    reg::putU16(other, kl::kPosition.offset, 0);
    if (!layout.Write(holder, other)) return;
  }
  if (!layout.Write(own, built)) return;
  // Only the key cell of the shown row is updated; the list is not refilled.
  m_bModified = false;
  HWND list = Control(IDC_FKL_LIST);
  if (m_nSelectedRow >= 0) ui::setReportCell(list, m_nSelectedRow, 2, reg::GetKeyCodeText(built));
}

}  // namespace varnex::shell
