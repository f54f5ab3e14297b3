// The manager dialogs: sign-on by name and PIN or by clerk barcode (the
// modeless selection dialog over the disabled main frame), the PIN change,
// and the clerk-code maker that copies a code to the clipboard.
//
// The system manager is clerk record 0, never listed. Its PIN is stored
// like everybody's; a stored 0 stands for the first-run PIN "6284", so a new
// project signs on with the manual's code until the system manager changes
// it (the PIN change with no name chosen changes the system manager's PIN).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/signon/clerk_code.h"
#include "app/shell/signon/pin_rule.h"
#include "platform/ui/types.h"
#include "zemta/keys.h"

namespace varnex::reg {
class CRegCom;
}

namespace varnex::shell {

class CREGApp;

// Control ids.
enum : int32_t {
  IDC_MANAGER_NAME = 1300, IDC_MANAGER_PIN = 1301, IDC_CHANGE_PIN = 1013, IDC_NO_TIMEOUT = 1012, IDC_EXIT = 8,
  IDC_PIN_OLD = 1014, IDC_PIN_NEW = 1015, IDC_PIN_CONFIRM = 1016,
  IDC_CODE_MANAGER = 1618, IDC_CODE_EXPIRES = 1616, IDC_CODE_DATE = 1617,
};
inline constexpr uint32_t kCmdClerkCodeLogin = 1462;
inline constexpr uint32_t kTimerWrongPin = 107;
inline constexpr uint32_t kFirstRunPin = 6284;

// A manager of the lists: the name shown and the record number behind it.
struct ManagerItem {
  std::string name;
  int32_t record;
};

// The modeless manager selection dialog (template 105) shown over the
// disabled main frame while no manager is selected. A manager is chosen by
// name and PIN, by the system manager's PIN, or by scanning a clerk barcode;
// once chosen, WM_TENKEY_PAD is posted to the owner.
class CAccountDlg {
 public:
  // Makes the dialog's own window (null when there is no register engine).
  // The dialog lives as long as that window.
  static HWND Create(CREGApp& app, HWND owner);

  CAccountDlg(CREGApp& app, HWND owner) : m_app(app), m_hOwner(owner) {}

 private:
  reg::CRegCom& Engine();
  HWND Item(int32_t id) const;
  void OnInitDialog();
  void Disarm();
  bool CaptureIsCode() const;
  void Select(const uint8_t* clerk);
  int32_t ChosenRecord(uint8_t* clerk);
  void OnOK();
  void OnTyped();
  bool PinAfterName();
  void OnClerkCode();
  void OnChangePin();
  LRESULT Proc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

  CREGApp& m_app;
  HWND m_hOwner;
  HWND m_hWnd = nullptr;
  std::vector<ManagerItem> m_items;
  bool m_bNameChosen = false;  // a name was just chosen from the list
  char m_capture[14] = {};  // a clerk barcode arrives as 13 typed characters
  ZemtaKeyRecord m_captureKey{};
};

// The PIN change dialog (template 137). The new PIN must be typed twice and
// may not give the same clerk code as another manager's.
class CChgPassDlg {
 public:
  // currentPin: 0 when there is none (the old PIN is then not asked for).
  // collides tells whether a PIN would give another manager's clerk code.
  CChgPassDlg(uint32_t currentPin, std::function<bool(uint32_t pin)> collides)
      : m_nCurrent(currentPin), m_fnCollides(std::move(collides)) {}

  // 1 on OK with the new PIN in m_nNewPin (0: no PIN), 0 on Cancel.
  int32_t DoModal(HWND owner);
  uint32_t m_nNewPin = 0;

 private:
  HWND Item(int32_t id) const;
  void OpenNewPin(bool open);
  void OnOldPin();
  void OnNewPin();
  LRESULT Proc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

  uint32_t m_nCurrent;
  std::function<bool(uint32_t)> m_fnCollides;
  HWND m_hWnd = nullptr;
};

// The clerk-code maker (template 160): the chosen manager's clerk barcode,
// with an optional expiry date, goes to the clipboard.
class CMakeCasCodeDlg {
 public:
  explicit CMakeCasCodeDlg(CREGApp& app) : m_app(app) {}

  // Runs only while a manager is selected.
  void DoModal(HWND owner);

 private:
  HWND Item(int32_t id) const;
  void OnOK();
  LRESULT Proc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam);

  CREGApp& m_app;
  std::vector<ManagerItem> m_items;
  HWND m_hWnd = nullptr;
};

// The PIN a clerk record signs on with (record 0's stored 0 is "6284").
uint32_t EffectivePin(int32_t record, const uint8_t* clerk);
// Whether another manager (not record `self`) has a clerk code with the same
// identity bits as clerk number and PIN.
bool ClerkCodeCollides(reg::CRegCom& engine, int32_t self, uint32_t clerkNumber, uint32_t pin);

// Today's date for the expiry check (tests set their own day).
void SetSignOnToday(std::function<ClerkCodeDate()> today);

}  // namespace varnex::shell
