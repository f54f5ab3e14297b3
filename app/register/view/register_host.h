// RegisterHost: what the register's screens need of the program around them.
//
// The register (the sale, its screen CRegView, the key panel CTopView) is
// hosted by the program's application object, which implements this port,
// one per process. Through it, and through nothing else of the program, the
// register reaches the receipt printer, the main window and its dialogs, the
// department picker, the held-sale file kept open, the mode frames and the
// SA device; the register never names the application or its windows.
//
// The port owns the settings that the application reads from the profile
// (RegisterSettings, changed by the application alone) and the few things
// both sides change, each through a named call: the floating ten-key pad,
// the held-sale file open and the card terminal's sequence number. Only the
// application derives from it; only the register's screens and the sale's
// jobs call it, on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/ui/types.h"

namespace varnex::reg {

class CReceiptPrinter;
class CRegCom;
struct CustomerChoice;

// The main window's command that starts the sales-slip program.
inline constexpr uint32_t kMainCommandSalesSlip = 32779;

// The settings of section "Settings" that the program reads from the profile
// at start-up (and again when the general settings load) and the register
// reads. Only the program changes them, through CREGApp::EditSettings().
struct RegisterSettings {
  // "Input Includ Price", "Cast Code IMC", "Hide History", "Uchi Hen",
  // "JET Interface" and "Reserve Name Class", as the profile has them.
  int32_t inputIncludPrice = 0, castCodeIMC = 0, hideHistory = 0, uchiHen = 0;
  int32_t jetInterface = 0, reserveNameClass = 0;
  // Set each time the general settings load (receipt form, "Prn SA",
  // "Prn Feed" and "Hide History" decide it): the sale keeps its history.
  int32_t history = 1;
  // The touch-key panel: key height in pixels, keys shown, labels hidden.
  int32_t keyHeight = 75, keyNumber = 12;
  int32_t hideFunctionName = 0, hideFunctionKey = 0;
  std::string picturePath;  // "Thumbnails" folder with a trailing separator
  // The screen fonts 1 to 5: face (code page 932) and height in pixels.
  struct ScreenFont {
    std::string face;
    int32_t height = 0;
  };
  ScreenFont fonts[5];
};

class RegisterHost {
 public:
  using ScreenFont = RegisterSettings::ScreenFont;

  virtual ~RegisterHost() = default;

  // ---- settings the register reads ----
  const RegisterSettings& Settings() const { return settings_; }

  // ---- shared by the register and the program ----
  // The card terminal's next sequence number: the terminal's exchange moves
  // it on, the settlement starts it at 1 again.
  int32_t JetSequenceNumber() const { return jetSequenceNumber_; }
  void SetJetSequenceNumber(int32_t number) { jetSequenceNumber_ = number; }
  // The held-sale file brought back and kept open (empty: none).
  const std::string& ReserveFile() const { return reserveFile_; }
  void SetReserveFile(std::string path) { reserveFile_ = std::move(path); }
  // The floating ten-key pad (one per program; null while none is made) and
  // whether the clerk wants it shown.
  HWND TenKeyPad() const { return tenKeyPad_; }
  void SetTenKeyPad(HWND pad) { tenKeyPad_ = pad; }
  bool PadShown() const { return padShown_; }
  void SetPadShown(bool shown) { padShown_ = shown; }

  // ---- services ----
  // The receipt printer: settings, fonts, the open job and receipt text.
  virtual CReceiptPrinter& ReceiptPrinter() = 0;
  // The SA device's requests (its bits, served highest first): the device
  // is sent what they ask for as it answers. Without a device, nothing.
  virtual void RaiseDeviceRequest(uint32_t bits) = 0;
  // The main window (null when there is none).
  virtual HWND MainWindow() const = 0;
  // Opens or activates the frame of a view mode (flag 1: without the rights
  // check); 0 when it did not open.
  virtual int32_t OpenModeView(int32_t mode, int32_t flag) = 0;
  // Closes the main window once the current message is done (powerOff: the
  // machine powers off after the program has closed down).
  virtual void CloseMainWindowLater(int32_t powerOff) = 0;
  // Loads the general settings again (1), or reports why not (0).
  virtual int32_t LoadGeneralSettings() = 0;
  // The texts of one 96-byte line record for the sales list: name, quantity,
  // unit price and amount, each out may be null (the application's
  // GetLineColumns says which forms it gives).
  virtual void GetLineColumns(const void* record, std::string* name, std::string* quantity, std::string* unitPrice,
                              std::string* amount) const = 0;
  // Whether a touch at (x, y) of the view is to be left alone because the
  // floating pad lies over it or the clerk types elsewhere.
  virtual bool IsOverTenKeyPad(HWND view, bool screen, int32_t x, int32_t y) const = 0;

  // ---- the held-sale file ----
  // The path of a held-sale file named name (out holds 260 bytes); 0 when
  // none can be built.
  virtual int32_t GetReservePath(char* out, const char* name) = 0;
  // Holds a held-sale file brought back open for this register alone.
  virtual bool HoldReserveFile(const std::string& path) = 0;
  virtual void ReleaseReserveFile() = 0;
  // At the end of a held sale brought back: the file is closed and deleted
  // or emptied; titled is called with the frame's new title.
  virtual void CloseReserveFile(uint16_t modeCode, const std::function<void(const std::string&)>& titled) = 0;

  // ---- windows of the program the register opens ----
  // The department and PLU picker over the view (department 0: its list);
  // false when it could not be made.
  virtual bool OpenDepartmentPicker(CRegCom* engine, uint16_t department, HWND view, HWND owner) = 0;
  // The customer dialog (choose, or insert a new one); true when chosen.
  virtual bool RunCustomerDialog(HWND owner, CRegCom* engine, CustomerChoice* choice, bool insert) = 0;
  // The line-names dialog; its result as the dialog gives it.
  virtual int32_t RunNamesDialog(HWND owner, std::string* displayName, std::string* printName,
                                 bool offerCustomer) = 0;
  // The formal-receipt dialog: its kind and note; false when cancelled.
  virtual bool RunFormalReceiptDialog(HWND owner, int32_t* kind, std::string* note) = 0;

 protected:
  // The program loads the settings; the register only reads them.
  RegisterSettings& EditSettings() { return settings_; }

 private:
  RegisterSettings settings_;
  int32_t jetSequenceNumber_ = 1;
  std::string reserveFile_;
  HWND tenKeyPad_ = nullptr;
  bool padShown_ = false;
};

// The totals pane of a registration frame: the view writes the sale's item
// count, amount and message line to it and it repaints.
class TotalsPane {
 public:
  virtual void ShowTotals(int32_t items, int32_t amount, const std::string& message) = 0;

 protected:
  ~TotalsPane() = default;
};

// The frame title's part that names a held-sale file: " - " and its name.
std::string ReserveFileTitle(const std::string& path);
// The reserve class code of a "Reserve Name Class" value: empty, "02", or n + 18.
std::string ReserveClassCode(int32_t reserveNameClass);

}  // namespace varnex::reg
