// The customer, line-name and formal-receipt dialogs (see sale_dialogs.h).
#include "app/shell/dialogs/sale_dialogs.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/reg_com.h"
#include "app/register/odbc/odbc_link.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/print/receipt_printer.h"
#include "platform/base/cp932.h"
#include "platform/base/profile.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "zemta/tax.h"

namespace varnex::shell {

namespace ui = platform::ui;

namespace {

// The application's fixed-pitch font of lists and edits.
constexpr const char* kFixedFace = "ＭＳ ゴシック";
constexpr int32_t kFixedHeight = 16;
// Caps how many linked-database rows Search loads into found and the name list, so a broad code
// match stops after 4096 rows.
constexpr size_t kMaxFound = 4096;
// ProvideDialog keeps at most this many notes in the profile, under "Provide MRU1" to "Provide
// MRU5". kNoteLength is the byte limit that cutText applies to each note.
constexpr int kProvideNotes = 5;
constexpr size_t kNoteLength = 28;

// Strips the trailing spaces and NUL bytes of fixed-width record fields. For example, "A01  "
// followed by a NUL becomes "A01". Empty input stays empty.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// Cut to at most n bytes without splitting a double-byte character.
std::string cutText(const std::string& s, size_t n) {
  // Text that already fits is returned as it is. Otherwise the loop walks whole characters: 2
  // bytes for a CP932 lead byte, 1 byte otherwise.
  if (s.size() <= n) return s;
  size_t i = 0;
  while (i < n) {
    const size_t width = platform::cp932::isLeadByte(static_cast<uint8_t>(s[i])) ? 2 : 1;
    // A double-byte character that would cross the limit is dropped whole. For example, with n = 2
    // and "a" followed by a double-byte character, i reaches 1, the next width 2 gives 3 > 2, and
    // the result is "a" (1 byte).
    if (i + width > n) break;
    i += width;
  }
  return s.substr(0, i);
}

// ---- 商品名変更 ----------------------------------------------------------------------

struct EditNameDialog {
  // These fields carry the names in, and after OK they hold the cut results that RunEditNameDialog
  // copies back to the caller.
  std::string display, print;
  bool offerCustomer = false;
  HWND self = nullptr;

  // Returns 1 for the messages it handles and 0 for the rest, so the dialog default handling
  // applies to everything else.
  LRESULT Proc(HWND h, uint32_t m, WPARAM wp, LPARAM) {
    if (m == ui::kWmInitDialog) {
      self = h;
      HWND d = ui::dialogItem(h, IDC_NAME_DISPLAY), p = ui::dialogItem(h, IDC_NAME_PRINT);
      ui::setWindowFont(d, kFixedFace, kFixedHeight);
      ui::setWindowFont(p, kFixedFace, kFixedHeight);
      ui::setWindowText(d, display);
      ui::setWindowText(p, print);
      // The insert-customer button is visible only when the caller passes offerCustomer.
      ui::showWindow(ui::dialogItem(h, IDC_NAME_INSERT_CUSTOMER), offerCustomer);
      ui::setFocus(d);
      return 1;
    }
    if (m != ui::kWmCommand) return 0;
    const uint32_t id = ui::lowWord(wp);
    // Command 1 accepts the dialog. Both names are re-read from their fields here, so the fields'
    // contents at that moment are what gets returned.
    if (id == 1) {
      // The fields hold at most their widths.
      display = cutText(ui::dialogItemText(self, IDC_NAME_DISPLAY), reg::line::kDisplayNameLen);
      print = cutText(ui::dialogItemText(self, IDC_NAME_PRINT), reg::line::kPrintNameLen);
      ui::endDialog(self, 1);
      return 1;
    }
    // Ends with 6 instead of 1. RunEditNameDialog passes the 6 through and writes neither name
    // back.
    if (id == IDC_NAME_INSERT_CUSTOMER) {
      ui::endDialog(self, 6);
      return 1;
    }
    return 0;
  }
};

// ---- 取引先入力 ----------------------------------------------------------------------

struct EditCastDialog {
  // Must be non-null, which RunEditCastDialog checks before the dialog opens; Search and Proc call
  // through it.
  reg::CRegCom* engine = nullptr;
  // Serves as both input and output: its code, name, pointBalance and pointRate prefill the
  // fields, and after OK RunEditCastDialog copies the whole value out.
  reg::CustomerChoice choice;
  bool insert = false;
  bool codeInputMethod = false;
  HWND self = nullptr;
  // Set at init when the link maps customers. When set, Search queries the linked database first,
  // and OK always searches before closing.
  bool linked = false;
  // Set when the code field changed since the last search or list pick. While it is set, OK
  // re-searches instead of taking the selected list row.
  bool codeEdited = false;
  bool searchPending = false;
  // Held true while the code itself writes the fields, so the code field's change notification is
  // not counted as a user edit.
  bool inInit = false;
  bool savedImeOpen = false;  // the dialog's input method when it opened
  struct Found {
    std::string code, keyword1, keyword2, keyword3;
    int32_t balance = 0, rate = 0;
    bool none = false;  // the empty choice of a code not found
  };
  // Runs parallel to the name combo's items: found[i] describes list item i. Search rebuilds both
  // together.
  std::vector<Found> found;

  HWND Item(int32_t id) const { return ui::dialogItem(self, id); }

  // Names are typed in kana and kanji: the input method is on while the
  // control holds the focus, and back as the dialog found it once it leaves.
  void FollowFocus(HWND control, bool focused) {
    ui::ImeState state;
    // If the control's input-method state can't be read, the state is left untouched.
    if (!ui::imeState(control, state)) return;
    // Focused: opened. Unfocused: set back to whatever the dialog had when it opened.
    state.open = focused || savedImeOpen;
    ui::setImeState(control, state);
  }

  // Rebuilds the name list and found from a code. An empty code leaves both exactly as they were.
  void Search(const std::string& code) {
    if (code.empty()) return;
    HWND names = Item(IDC_CAST_NAME);
    ui::clearList(names);
    found.clear();
    if (linked) {
      reg::OdbcStmt statement;
      uint8_t record[reg::odbccustomer::kLen] = {};
      int32_t got = engine->Link().OdbcSelectByCode(code.c_str(), record, &statement);
      // Stops when the fetch returns 0 or less, or once kMaxFound rows are held.
      while (got > 0 && found.size() < kMaxFound) {
        Found f;
        f.code = trimRight(reg::getText(record, reg::odbccustomer::kCode.offset, reg::odbccustomer::kCode.size));
        f.keyword1 = trimRight(reg::getText(record, reg::odbccustomer::kKeyword1.offset, 32));
        f.keyword2 = trimRight(reg::getText(record, reg::odbccustomer::kKeyword2.offset, 32));
        f.keyword3 = trimRight(reg::getText(record, reg::odbccustomer::kKeyword3.offset, 32));
        f.balance = reg::getI32(record, reg::odbccustomer::kPointBalance.offset);
        f.rate = reg::getI32(record, reg::odbccustomer::kPointRate.offset);
        // Points waiting for the settlement are kept here, in the shop's
        // own record of the customer.
        std::vector<uint8_t> own(reg::kTables[reg::kCustomerTable].recordLen);
        // The points balance becomes pointsToSpend of the linked balance and the waiting points.
        // It is adjusted only when the shop's own record exists; otherwise the linked balance
        // stands.
        if (engine->GetCustomerRecord(f.code.c_str(), own.data()) >= 0) {
          const int32_t waiting = reg::getI32(own.data(), reg::customer::kPointsGranted.offset);
          f.balance = reg::customer::pointsToSpend(f.balance, waiting);
        }
        found.push_back(f);
        ui::addListItem(names, trimRight(reg::getText(record, reg::odbccustomer::kName.offset, 32)));
        got = engine->Link().OdbcFetchNextByCode(record, &statement);
      }
    }
    // Runs when there is no link, or when the linked query returned nothing: one lookup by code in
    // the shop's own table.
    if (found.empty()) {
      // The shop's own customer table.
      std::vector<uint8_t> buffer(reg::kTables[reg::kCustomerTable].recordLen);
      uint8_t* record = buffer.data();
      Found f;
      if (engine->GetCustomerRecord(code.c_str(), record) >= 0) {
        f.code = trimRight(reg::getText(record, reg::customer::kCode.offset, reg::customer::kCode.size));
        f.balance = reg::customer::pointsToSpend(record);
        f.rate = reg::getI32(record, reg::customer::kPointRate.offset);
        found.push_back(f);
        ui::addListItem(names, trimRight(reg::getText(record, reg::customer::kName.offset, 32)));
      } else {
        f.none = true;
        found.push_back(f);
        ui::addListItem(names, "");
      }
      // Only this fallback path selects item 0; linked results are left unselected for the user to
      // pick.
      ui::setListSelection(names, 0);
    }
    codeEdited = false;
  }

  // An out-of-range index (including -1 for no selection) clears the detail text.
  void ShowDetail(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(found.size())) {
      ui::setDialogItemText(self, IDC_CAST_DETAIL, "");
      return;
    }
    const Found& f = found[static_cast<size_t>(index)];
    // The code field is written under inInit so the change handler stays quiet; codeEdited is then
    // set by hand. The selection handler clears it again after Take.
    if (!f.none && f.code != ui::dialogItemText(self, IDC_CAST_CODE)) {
      inInit = true;
      ui::setDialogItemText(self, IDC_CAST_CODE, f.code);
      inInit = false;
      codeEdited = true;
    }
    std::string detail = f.keyword1;
    for (const std::string* k : {&f.keyword2, &f.keyword3})
      if (!k->empty()) detail += (detail.empty() ? "" : ", ") + *k;
    ui::setDialogItemText(self, IDC_CAST_DETAIL, detail);
  }

  // A none entry clears the code and points instead of copying its empty fields.
  void Take(const Found& f) {
    choice.code = f.none ? std::string() : f.code;
    choice.pointBalance = f.none ? 0 : f.balance;
    choice.pointRate = f.none ? 0 : f.rate;
  }

  void Close() {
    // The name is read from the combo's edit text, not from found, so a typed name survives even
    // when no list row matches it. It is cut to 32 bytes.
    choice.name = cutText(ui::dialogItemText(self, IDC_CAST_NAME), 32);
    ui::endDialog(self, 1);
  }

  void OnOk() {
    HWND names = Item(IDC_CAST_NAME);
    std::string code = ui::dialogItemText(self, IDC_CAST_CODE);
    const std::string name = ui::dialogItemText(self, IDC_CAST_NAME);
    // A JAN code scanned into the name field is the customer's code.
    if (!linked) {
      // Only 8 or 13 characters, all ASCII digits, qualify. The code field must also be empty and
      // BccCheck must return 1.
      bool digits = (name.size() == 8 || name.size() == 13);
      for (char c : name) digits = digits && c >= '0' && c <= '9';
      if (digits && code.empty() && BccCheck(name.c_str(), static_cast<int32_t>(name.size())) == 1) {
        code = name;
        inInit = true;
        ui::setDialogItemText(self, IDC_CAST_CODE, code);
        ui::setDialogItemText(self, IDC_CAST_NAME, "");
        inInit = false;
        codeEdited = searchPending = true;
      }
      // Unlinked with nothing pending: the typed code (cut to 13 bytes) is closed with zero
      // points, and no search is made.
      if (!searchPending) {
        choice.code = cutText(code, 13);
        choice.pointBalance = choice.pointRate = 0;
        Close();
        return;
      }
    }
    const int32_t selected = ui::listSelection(names);
    // A row is taken as chosen only when it is still selected, its text equals the name field, and
    // the code was not edited since.
    if (!codeEdited && selected >= 0 && selected < static_cast<int32_t>(found.size()) &&
        ui::listItemText(names, selected) == name) {
      Take(found[static_cast<size_t>(selected)]);
      inInit = true;
      ui::setDialogItemText(self, IDC_CAST_CODE, choice.code);
      inInit = false;
      Close();
      return;
    }
    if (code.empty()) {
      codeEdited = false;
    } else if (codeEdited) {
      Search(code);
      codeEdited = true;
    }
    // With several matches the dialog stays open with focus on the list. The user's pick then goes
    // through the selection handler, and the next OK takes it.
    if (ui::listItemCount(names) > 1) {
      ui::setFocus(names);
      return;
    }
    if (codeEdited || !found.empty()) {
      if (found.empty() && linked) {
        searchPending = false;
        ui::setFocus(Item(IDC_CAST_CODE));
        return;
      }
      // A single match, or the none entry, fills the choice and shows its code and name in the
      // fields.
      if (!found.empty()) {
        Take(found[0]);
        ui::setListSelection(names, 0);
        inInit = true;
        ui::setDialogItemText(self, IDC_CAST_CODE, choice.code);
        ui::setDialogItemText(self, IDC_CAST_NAME, ui::listItemText(names, 0));
        inInit = false;
      }
    }
    searchPending = false;
    // An empty choice.code falls back to the typed code; a none entry, for example, empties it, so
    // the typed code is kept. Either way the code is cut to 13 bytes.
    choice.code = cutText(choice.code.empty() ? code : choice.code, 13);
    Close();
  }

  LRESULT Proc(HWND h, uint32_t m, WPARAM wp, LPARAM) {
    if (m == ui::kWmInitDialog) {
      self = h;
      // inInit stays set through the whole setup, so the prefilled code does not count as a user
      // edit.
      inInit = true;
      HWND codeEdit = Item(IDC_CAST_CODE), names = Item(IDC_CAST_NAME);
      ui::ImeState dialogIme;
      // The dialog's own input-method open state is recorded before FollowFocus changes the
      // fields.
      savedImeOpen = ui::imeState(h, dialogIme) && dialogIme.open;
      // Both fields share the dialog's input method until one is focused.
      FollowFocus(codeEdit, false);
      FollowFocus(names, false);
      ui::setWindowFont(codeEdit, kFixedFace, kFixedHeight);
      ui::setWindowFont(names, kFixedFace, kFixedHeight);
      if (insert)
        ui::setWindowText(h, "取引先挿入");
      else if (!choice.code.empty() || !choice.name.empty())
        ui::setWindowText(h, "取引先変更");
      ui::setWindowText(codeEdit, choice.code);
      // linked is true when the link's customer slot has a non-zero count. With no engine it stays
      // false.
      linked = engine && engine->Link().OdbcState().kinds[reg::odbcmap::slotOf(reg::odbclink::kCustomers)].count != 0;
      if (linked) {
        std::string hint;
        // The hint names the linked columns mapped to the three keyword fields, skipping any with
        // no column, joined by "、".
        for (uint16_t offset : {reg::odbccustomer::kKeyword1.offset, reg::odbccustomer::kKeyword2.offset,
                                reg::odbccustomer::kKeyword3.offset}) {
          const char* column = engine->Link().GetLinkColumnName(offset, reg::odbclink::kCustomers);
          if (!column) continue;
          hint += std::string(hint.empty() ? "" : "、") + "「" + column + "」";
        }
        if (!hint.empty()) ui::setDialogItemText(h, IDC_CAST_HINT, "※" + hint + "で検索できます。");
        ui::setFocus(codeEdit);
        // Linked: the code must be searched before OK can close, so the search starts pending.
        searchPending = true;
      } else {
        ui::setFocus(names);
      }
      // The list is prefilled from the given code; an empty code leaves it empty.
      Search(choice.code);
      // The given name, chosen in the list or typed into its field.
      bool chosen = false;
      // If the given name matches a row, that row is selected; otherwise the name is typed into
      // the field.
      for (int32_t i = 0; i < ui::listItemCount(names) && !chosen; ++i)
        if (ui::listItemText(names, i) == choice.name) chosen = ui::setListSelection(names, i);
      if (!chosen) ui::setDialogItemText(h, IDC_CAST_NAME, choice.name);
      codeEdited = false;
      inInit = false;
      return 1;
    }
    if (m != ui::kWmCommand) return 0;
    const uint32_t id = ui::lowWord(wp), code = ui::highWord(wp);
    if (id == 1) {
      OnOk();
      return 1;
    }
    // The name combo always follows focus for its input method. The code edit follows focus only
    // when codeInputMethod is set.
    if ((id == IDC_CAST_NAME && (code == ui::kCbnSetFocus || code == ui::kCbnKillFocus)) ||
        (id == IDC_CAST_CODE && codeInputMethod && (code == ui::kEnSetFocus || code == ui::kEnKillFocus))) {
      FollowFocus(Item(id), code == ui::kCbnSetFocus || code == ui::kEnSetFocus);
      return 1;
    }
    // Only user typing reaches here, because inInit filters out the code's own writes. The detail
    // is cleared on the first change, and unlinked dialogs then mark a search pending.
    if (id == IDC_CAST_CODE && code == ui::kEnChange && !inInit) {
      if (!codeEdited) ui::setDialogItemText(self, IDC_CAST_DETAIL, "");
      codeEdited = true;
      if (!linked) searchPending = true;
      return 1;
    }
    if (id == IDC_CAST_NAME && code == ui::kCbnSelChange && !inInit) {
      const int32_t selected = ui::listSelection(Item(IDC_CAST_NAME));
      ShowDetail(selected);
      // A valid pick becomes the choice right away, and both flags clear so OK takes it without
      // searching.
      if (selected >= 0 && selected < static_cast<int32_t>(found.size())) {
        // A customer picked from the list is the choice as it stands.
        Take(found[static_cast<size_t>(selected)]);
        codeEdited = false;
        searchPending = false;
      }
      return 1;
    }
    return 0;
  }
};

// ---- 領収証発行 ----------------------------------------------------------------------

struct ProvideDialog {
  // Set to 0, 1 or 2 by the three format radio buttons; RunProvideDialog adds 1 to it.
  int32_t format = 0;
  bool noteOn = false;
  std::string note;
  HWND self = nullptr;

  HWND Item(int32_t id) const { return ui::dialogItem(self, id); }

  // The note checkbox is enabled only for format 0. The note combo also needs the checkbox to be
  // on.
  void Follow() {
    ui::enableWindow(Item(IDC_PROVIDE_NOTE_ON), format == 0);
    ui::enableWindow(Item(IDC_PROVIDE_NOTE), format == 0 && noteOn);
  }

  LRESULT Proc(HWND h, uint32_t m, WPARAM wp, LPARAM) {
    auto& profile = platform::Profile::of(platform::ProfileScope::User);
    if (m == ui::kWmInitDialog) {
      self = h;
      HWND notes = Item(IDC_PROVIDE_NOTE);
      int count = 0;
      // Loads "Provide MRU1", "Provide MRU2" and so on until the first empty value, so a gap ends
      // the list.
      for (int i = 1;; ++i) {
        const std::string value = profile.getString(reg::kSettingsSection, "Provide MRU" + std::to_string(i), "");
        if (value.empty()) break;
        ui::addListItem(notes, value);
        ++count;
      }
      // With no stored notes, the list still gets one blank item.
      if (count == 0) ui::addListItem(notes, "");
      ui::setDialogItemText(h, IDC_PROVIDE_NOTE, "");
      // The plain button starts checked, matching format's default of 0.
      ui::checkButton(Item(IDC_PROVIDE_PLAIN), 1);
      Follow();
      return 1;
    }
    if (m != ui::kWmCommand) return 0;
    const uint32_t id = ui::lowWord(wp);
    switch (id) {
      case IDC_PROVIDE_PLAIN: format = 0; Follow(); return 1;
      case IDC_PROVIDE_DETAIL_FIRST: format = 1; Follow(); return 1;
      case IDC_PROVIDE_DETAIL_LAST: format = 2; Follow(); return 1;
      case IDC_PROVIDE_NOTE_ON:
        // noteOn mirrors the checkbox, and only its checked state (1) counts as on.
        noteOn = ui::buttonState(Item(IDC_PROVIDE_NOTE_ON)) == 1;
        Follow();
        return 1;
      case 1: {
        HWND notes = Item(IDC_PROVIDE_NOTE);
        note = cutText(ui::dialogItemText(self, IDC_PROVIDE_NOTE), kNoteLength);
        // The most recent note first, the others after it in list order.
        if (!note.empty()) {
          std::vector<std::string> keep{note};
          for (int32_t i = 0; i < ui::listItemCount(notes) && keep.size() < kProvideNotes; ++i) {
            const std::string old = ui::listItemText(notes, i);
            if (!old.empty() && old != note) keep.push_back(old);
          }
          for (size_t i = 0; i < keep.size(); ++i)
            profile.setString(reg::kSettingsSection, "Provide MRU" + std::to_string(i + 1), keep[i]);
        }
        ui::endDialog(self, 1);
        return 1;
      }
      default:
        return 0;
    }
  }
};

}  // namespace

// Returns 1 on OK with the non-null names replaced, 6 from the insert-customer button with the
// names untouched, and 0 otherwise. A null name pointer starts its field empty and is never
// written.
int32_t RunEditNameDialog(HWND owner, std::string* displayName, std::string* printName, bool offerCustomer) {
  EditNameDialog dialog;
  dialog.display = displayName ? *displayName : std::string();
  dialog.print = printName ? *printName : std::string();
  dialog.offerCustomer = offerCustomer;
  // The callback captures dialog by reference; its fields are read after dialogBox returns.
  const intptr_t r = ui::dialogBox(134, owner, [&dialog](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    return dialog.Proc(h, m, wp, lp);
  });
  if (r == 6) return 6;
  if (r != 1) return 0;
  if (displayName) *displayName = dialog.display;
  if (printName) *printName = dialog.print;
  return 1;
}

// Returns false for a null engine or choice, and for any result but 1. *choice is written only on
// OK.
bool RunEditCastDialog(HWND owner, reg::CRegCom* engine, reg::CustomerChoice* choice, bool insert,
                       bool codeInputMethod) {
  if (!engine || !choice) return false;
  EditCastDialog dialog;
  dialog.engine = engine;
  dialog.choice = *choice;
  dialog.insert = insert;
  dialog.codeInputMethod = codeInputMethod;
  const intptr_t r = ui::dialogBox(135, owner, [&dialog](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    return dialog.Proc(h, m, wp, lp);
  });
  if (r != 1) return false;
  *choice = dialog.choice;
  return true;
}

bool RunProvideDialog(HWND owner, int32_t* kind, std::string* note) {
  ProvideDialog dialog;
  const intptr_t r = ui::dialogBox(153, owner, [&dialog](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    return dialog.Proc(h, m, wp, lp);
  });
  if (r != 1) return false;
  // The low bits hold format + 1 (1 to 3), and 0x100 marks a note. For example, format 2 with a
  // note gives 3 | 0x100 = 0x103.
  if (kind) *kind = (dialog.format + 1) | (dialog.noteOn ? 0x100 : 0);
  // The note comes back empty whenever the note checkbox was off, even if text was typed.
  if (note) *note = dialog.noteOn ? dialog.note : std::string();
  return true;
}

}  // namespace varnex::shell
