// The Tools commands that edit settings: each loads its keys of section
// "Settings" into its dialog, runs it, and on OK writes every key back and
// applies the values to the running program (printer, options, the serial
// ports, picture size, logo, the sales-slip link). Cancel changes nothing.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/dialogs/setup_dialogs.h"
#include "app/shell/frames/main_frame.h"
#include "platform/base/message_box.h"
#include "platform/base/profile.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "quorex/serial.h"

namespace varnex::shell {

namespace ui = platform::ui;

namespace {

// Load and Store turn the keys of a table into the dialog's text map and back, so a key missing
// from a table is neither shown nor written. Each command's table is its own: the print-format
// keys, the options, the ports, and a local one for the sales-slip link. The picture-size and logo
// commands fill their dialogs from the running values instead and write their keys one by one.
// Where the printer is set up again, Store runs first, because LoadPrinterSettings reads the
// profile, not the dialog.
constexpr const char* kSection = "Settings";

platform::Profile& Profile() { return platform::Profile::of(platform::ProfileScope::User); }

// A key with its default: a number, or a text when text is set.
struct Key {
  const char* name;
  int64_t number = 0;
  // A non-null text makes this a text key with that default; number is then not used.
  const char* text = nullptr;
};

// Every value enters the dialog as a string: a number key with no entry, such as "Prn Col",
// becomes "1".
void Load(CSettingsDlg& dialog, const std::vector<Key>& keys) {
  for (const Key& k : keys)
    dialog.values[k.name] = k.text ? Profile().getString(kSection, k.name, k.text)
                                   : std::to_string(Profile().getInt(kSection, k.name, k.number));
}

void Store(const CSettingsDlg& dialog, const std::vector<Key>& keys) {
  for (const Key& k : keys) {
    auto it = dialog.values.find(k.name);
    // A key the dialog dropped from its map keeps the value already stored.
    if (it == dialog.values.end()) continue;
    // Text is written as typed; a number goes through strtoll, so "12ab" stores 12 and text with
    // no leading digits stores 0.
    if (k.text)
      Profile().setString(kSection, k.name, it->second);
    else
      Profile().setInt(kSection, k.name, std::strtoll(it->second.c_str(), nullptr, 10));
  }
}

// The keys LoadPrinterSettings reads, except "Use SA" and "Prn SA", which belong to the
// peripherals dialog.
const std::vector<Key> kPrintKeys = {
    {"Prn Name", 0, ""},       {"Prn Font", 0, ""},      {"Prn Font Dbl", 0, ""}, {"Prn Font Ctrl", 0, ""},
    {"Prn Ctrl Cut", 0, ""},   {"Prn Ctrl Drawer", 0, ""}, {"Prn Col", 1},        {"Prn Pitch", 1},
    {"Prn Fncn", 0},           {"Prn Feed", 1},          {"Prn Blank", 0},        {"Prn Under Line", 0},
    {"Prn Uchi Hen", 0}};

const std::vector<Key> kOptionKeys = {
    {"Big Dialog", 0},          {"Rollback", 0},           {"Rollback View", 0},     {"Reserve Name Class", 0},
    {"Reserve Trancate", 0},    {"Reserve Path", 0, ""},   {"Recipt Save CSV", 0},   {"Recipt Save CSV Add Date", 0},
    {"CSV Save Path", 0, ""},   {"Input Includ Price", 0}, {"Cast Code IMC", 0},     {"Ten Key", 0},
    {"Tax Detail", 0},          {"Tax Out", 0, ""},        {"Tax In", 0, "xxxx"},    {"Hide Function Name", 0},
    {"Hide Function Key", 0},   {"Hide Function FKey", 0}, {"Key Height", 75},       {"Key Number", 12},
    {"Dpt Dialog Bar", 0},      {"Key Display", 0},        {"Hide History", 0},      {"Uchi Hen", 0}};

const std::vector<Key> kPortKeys = {
    {"Use SA", 0},     {"SA Port", 0, ""},       {"Prn SA", 0},        {"Use JET", 0},        {"JET Interface", 0},
    {"JET Port", 0, ""}, {"JET Speed", 0, "9600"}, {"Use CD", 0},       {"CD Device", 0, ""},  {"CD Port", 0, ""},
    {"Dsp CD", 0},     {"Msg CD", 0, ""}};

}  // namespace

void CREGApp::OnPrintFormat() {
  CMainFrame::DialogOpen open(m_pMainFrame);
  CPrnCtrlDlg dialog(MainWindow(), *this);
  Load(dialog, kPrintKeys);
  // Only a result of 1 counts as OK; any other result leaves the profile and the running program
  // untouched.
  if (dialog.doModal() != 1) return;
  Store(dialog, kPrintKeys);
  // Drops and rebuilds the printer's fonts from the keys just stored; LoadGeneralSettings runs
  // after it and its result is not checked here.
  LoadPrinterSettings();
  LoadGeneralSettings();
}

void CREGApp::OnOptions() {
  CMainFrame::DialogOpen open(m_pMainFrame);
  COptionDlg dialog(MainWindow(), *this);
  Load(dialog, kOptionKeys);
  if (dialog.doModal() != 1) return;
  Store(dialog, kOptionKeys);
  // The dialog's value of a key as a number.
  auto value = [&](const char* key) { return dialog.Int(key); };
  EditSettings().uchiHen = value("Uchi Hen");
  m_bRollback = value("Rollback");
  m_printer.m_bRollbackView = value("Rollback View");
  EditSettings().inputIncludPrice = value("Input Includ Price");
  EditSettings().castCodeIMC = value("Cast Code IMC");
  m_printer.m_bTaxDetail = value("Tax Detail");
  EditSettings().hideHistory = value("Hide History");
  m_bTenKey = value("Ten Key");
  EditSettings().reserveNameClass = value("Reserve Name Class");
  m_bReserveTrancate = value("Reserve Trancate");
  // Without an engine these three go only to the profile.
  if (m_pRegCom) {
    m_pRegCom->Preferences().SetSaveReceiptCsv(value("Recipt Save CSV"));
    m_pRegCom->Preferences().SetCsvTimeColumn(value("Recipt Save CSV Add Date"));
    m_pRegCom->Preferences().SetReceiptCsvPathFormat(dialog.values["CSV Save Path"]);
  }
  // PadMark fills to at least 4 bytes, so an empty "Tax Out" becomes four blanks, the same as the
  // printer's own default for that key.
  m_printer.m_strTaxOut = PadMark(dialog.values["Tax Out"]);
  m_printer.m_strTaxIn = PadMark(dialog.values["Tax In"]);
  m_strReservePath = dialog.values["Reserve Path"];
  MakeReserveClassCode();

  // The touch keys: a new size rebuilds the pane, a switch shows or hides it.
  bool rebuilt = false;
  const int32_t display = value("Key Display"), height = value("Key Height"), number = value("Key Number");
  if (m_pMainFrame) {
    const int32_t bar = m_pMainFrame->CurrentBarId();
    // With the pane shown before and after, a new size rebuilds twice: once hidden, then shown at
    // the new size. Key Height 75 to 90 with Key Display on both times gives two rebuilds; only
    // switching Key Display gives one.
    if (display && m_bKeyDisplay && (height != Settings().keyHeight || number != Settings().keyNumber)) {
      m_bKeyDisplay = 0;
      m_pMainFrame->RebuildModeLayout(bar);
      m_bKeyDisplay = 1;
      EditSettings().keyHeight = height;
      EditSettings().keyNumber = number;
      m_pMainFrame->RebuildModeLayout(bar);
      rebuilt = true;
    } else if (display != m_bKeyDisplay) {
      m_bKeyDisplay = display;
      EditSettings().keyHeight = height;
      EditSettings().keyNumber = number;
      m_pMainFrame->RebuildModeLayout(bar);
      rebuilt = true;
    }
    // A change of "Big Dialog" rebuilds with -1, after any rebuild of the touch keys above.
    if (value("Big Dialog") != m_bBigDialog) {
      m_bBigDialog = value("Big Dialog");
      m_pMainFrame->RebuildModeLayout(-1);
      rebuilt = true;
    }
  } else {
    // With no main frame nothing is rebuilt; the values are only kept.
    m_bKeyDisplay = display;
    EditSettings().keyHeight = height;
    EditSettings().keyNumber = number;
    m_bBigDialog = value("Big Dialog");
  }
  if (value("Hide Function Name") != Settings().hideFunctionName ||
      value("Hide Function Key") != Settings().hideFunctionKey) {
    EditSettings().hideFunctionName = value("Hide Function Name");
    EditSettings().hideFunctionKey = value("Hide Function Key");
    // The top view is repainted only when the pane is shown and no rebuild above has run.
    if (m_bKeyDisplay && !rebuilt && m_pMainFrame && m_pMainFrame->TopView()) m_pMainFrame->TopView()->invalidate();
  }
  // Only the right view shows this flag, so only it is repainted.
  if (value("Hide Function FKey") != m_bHideFunctionFKey) {
    m_bHideFunctionFKey = value("Hide Function FKey");
    if (m_pMainFrame && m_pMainFrame->RightView()) m_pMainFrame->RightView()->invalidate();
  }
}

void CREGApp::OnPeripherals() {
  CMainFrame::DialogOpen open(m_pMainFrame);
  CSetupPortDlg dialog(MainWindow(), *this);
  Load(dialog, kPortKeys);
  // "Prn SA" falls back to "Use SA"; the dialog's box holds its inverse.
  dialog.values["Prn SA"] =
      std::to_string(Profile().getInt(kSection, "Prn SA", Profile().getInt(kSection, "Use SA", 0)));
  const intptr_t result = dialog.doModal();
  // A result of 3 from the dialog means the printer list could not be read: the message is shown
  // and nothing is stored.
  if (result == 3) {
    ui::messageBox(MainWindow(), "プリンタの一覧を取得できません", "", platform::kMbIconWarning);
    return;
  }
  if (result != 1) return;
  Store(dialog, kPortKeys);
  m_printer.m_bUseSA = dialog.Int("Use SA");
  // "Prn SA" counts only while "Use SA" is on: Use SA 0 with Prn SA 1 gives 0 here, though the
  // profile keeps the 1 that Store wrote.
  m_printer.m_bPrnSA = m_printer.m_bUseSA ? dialog.Int("Prn SA") : 0;
  m_bUseJET = dialog.Int("Use JET");
  EditSettings().jetInterface = dialog.Int("JET Interface");
  m_bJetInterface = Settings().jetInterface > 0 ? 1 : 0;
  m_bUseCD = dialog.Int("Use CD");
  ReadDisplaySettings();
  // The saved window rectangle of the customer display is cleared unless it is used on a second
  // monitor.
  if (!(m_bUseCD && m_Display.secondDisplay))
    for (const char* key : {"Cd LeftPt", "Cd TopPt", "Cd RightPt", "Cd BottomPt"}) Profile().setInt(kSection, key, 0);
  // Rereads the printer keys after the SA flags are stored, then the display fonts are made again.
  LoadPrinterSettings();
  CreateDisplayFonts();
  // If the general settings fail, the serial ports and the customer display are not reopened.
  if (!LoadGeneralSettings()) return;
  ReopenSerialPorts();
  OpenCustomerDisplay(0, 0, 0);
}

void CREGApp::ReopenSerialPorts() {
  // Without a main frame the ports are neither closed nor opened again.
  if (!m_pMainFrame) return;
  // The open flags are cleared before the ports close, so none is taken as open while they are
  // down.
  m_bOpenSA = m_bOpenJET = m_bOpenCD = 0;
  {
    // The receive handlers share this guard and leave a notice for later
    // while it is held: none drains a port as it is closed under it.
    reg::CCommGuardHold hold(m_pMainFrame->CommGuard());
    m_pMainFrame->AttachDevices();  // the devices see their ports closed
    for (CSerial* port : {m_pSerialSA, m_pSerialJET, m_pSerialCD})
      if (port) port->CommClose();
  }
  // The ports open again with the stored names, each failure said.
  OpenSerialPorts();
}

// The main frame's dialog guard is held only while the dialog runs; the message at the end is
// shown after it is released.
void CREGApp::OnImageSize() {
  CSetupImageDlg dialog(MainWindow(), *this);
  dialog.values["BMP Width"] = std::to_string(m_nBmpWidth);
  dialog.values["BMP Height"] = std::to_string(m_nBmpHeight);
  {
    CMainFrame::DialogOpen open(m_pMainFrame);
    if (dialog.doModal() != 1) return;
  }
  // The new size is kept and written even when it equals the old one; the layout is always
  // rebuilt.
  m_nBmpWidth = dialog.Int("BMP Width");
  m_nBmpHeight = dialog.Int("BMP Height");
  Profile().setInt(kSection, "BMP Width", m_nBmpWidth);
  Profile().setInt(kSection, "BMP Height", m_nBmpHeight);
  if (m_pMainFrame) {
    // The current bar id is taken before the two rebuilds and passed to the second.
    const int32_t bar = m_pMainFrame->CurrentBarId();
    m_pMainFrame->RebuildModeLayout(120);
    m_pMainFrame->RebuildModeLayout(bar);
  }
  ui::messageBox(MainWindow(), "イメージサイズを変更しました\nイメージを最適化するには、イメージファイルのインポートを行います",
                 "", platform::kMbIconInformation);
}

// The dialog starts from the printer's running values rather than the profile, and no dialog guard
// is held.
void CREGApp::OnLogoFile() {
  CSetupLogoDlg dialog(MainWindow(), *this);
  dialog.values["Logo Path"] = m_printer.m_strLogoPath;
  dialog.values["Logo Offset"] = std::to_string(m_printer.m_nLogoOffset);
  dialog.values["Logo Rate"] = std::to_string(m_printer.m_nLogoRate);
  if (dialog.doModal() != 1) return;
  // The printer gets the new logo values first; the profile is written from them.
  m_printer.m_strLogoPath = dialog.values["Logo Path"];
  m_printer.m_nLogoOffset = dialog.Int("Logo Offset");
  m_printer.m_nLogoRate = dialog.Int("Logo Rate");
  Profile().setString(kSection, "Logo Path", m_printer.m_strLogoPath);
  Profile().setInt(kSection, "Logo Offset", m_printer.m_nLogoOffset);
  Profile().setInt(kSection, "Logo Rate", m_printer.m_nLogoRate);
}

void CREGApp::OnSalesSlipLink() {
  CMainFrame::DialogOpen open(m_pMainFrame);
  CSmpLinkDlg dialog(MainWindow(), *this);
  // The sales-slip keys are only stored: nothing running is changed here.
  const std::vector<Key> keys = {{"Smp Link", 0, ""}, {"Smp Work", 0, ""}, {"Smp Action", 0, ""}};
  Load(dialog, keys);
  if (dialog.doModal() != 1) return;
  Store(dialog, keys);
}

}  // namespace varnex::shell
