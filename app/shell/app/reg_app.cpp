// The application object: made once, it owns the engine, the main frame and
// the serial ports that start-up makes (app_startup.cpp); the sales list's
// texts are in line_columns.cpp. Below: what the register asks of the
// program through its port (RegisterHost).
#include "app/shell/app/reg_app.h"

#include "app/register/engine/reg_com.h"
#include "app/shell/dialogs/sale_dialogs.h"
#include "app/shell/display/sorted_record_list.h"
#include "app/shell/frames/dpt_view.h"
#include "app/shell/frames/main_frame.h"
#include "platform/base/message_box.h"
#include "platform/ui/window.h"
#include "quorex/serial.h"

namespace varnex::shell {

namespace {
CREGApp* g_instance = nullptr;
}

CREGApp::CREGApp() {
  // The receipt head and every piece of receipt text ask the SA device for
  // their frames through the same door as the register's screens; without
  // it a receipt would stay in the SA print text unsent.
  m_printer.SetSaRequestSink([this](uint32_t bits) { RaiseDeviceRequest(bits); });
  // A receipt that could not be made is the clerk's to know at once: the
  // customer is waiting for it.
  m_printer.SetNotMadeSink([this](const std::string& text) {
    platform::ui::messageBox(MainWindow(), text, "", platform::kMbIconWarning);
  });
  if (!g_instance) {
    g_instance = this;
    m_saleDisplay.app = this;
    reg::AddSaleDisplay(&m_saleDisplay);
  }
}

CREGApp::~CREGApp() {
  ExitInstance();
  reg::RemoveSaleDisplay(&m_saleDisplay);
  if (g_instance == this) g_instance = nullptr;
}

CREGApp* CREGApp::Instance() { return g_instance; }

bool CREGApp::IsOverTenKeyPad(HWND view, bool screen, int32_t x, int32_t y) const {
  namespace ui = platform::ui;
  // A touch meant for a dialog or another program is not the view's.
  // (The picker is a window of its own: its own window counts as inside.)
  if (HWND focus = ui::focusWindow()) {
    const HWND main = m_pMainFrame ? m_pMainFrame->GetSafeHwnd() : nullptr;
    HWND own = view;
    while (HWND up = ui::parentWindow(own)) own = up;
    bool inside = false;
    for (HWND w = focus; w && !inside; w = ui::parentWindow(w)) inside = (main && w == main) || w == own;
    if (!inside && !(TenKeyPad() && focus == TenKeyPad())) return true;
  }
  if (!TenKeyPad() || !ui::isWindow(TenKeyPad()) || !ui::isWindowVisible(TenKeyPad())) return false;
  const ui::Point at = screen ? ui::Point{x, y} : ui::clientToScreen(view, x, y);
  const ui::Rect pad = ui::screenRect(TenKeyPad());
  return at.x >= pad.left && at.x < pad.right && at.y >= pad.top && at.y < pad.bottom;
}

// ---- RegisterHost ----------------------------------------------------------------

void CREGApp::RaiseDeviceRequest(uint32_t bits) {
  if (m_pMainFrame) m_pMainFrame->RaiseSaRequest(bits);
}

bool CREGApp::OpenDepartmentPicker(reg::CRegCom* engine, uint16_t department, HWND view, HWND owner) {
  return CDptFrm::Open(*this, engine, department, false, view, owner) != nullptr;
}

bool CREGApp::RunCustomerDialog(HWND owner, reg::CRegCom* engine, reg::CustomerChoice* choice, bool insert) {
  return RunEditCastDialog(owner, engine, choice, insert, Settings().castCodeIMC);
}

int32_t CREGApp::RunNamesDialog(HWND owner, std::string* displayName, std::string* printName, bool offerCustomer) {
  return RunEditNameDialog(owner, displayName, printName, offerCustomer);
}

bool CREGApp::RunFormalReceiptDialog(HWND owner, int32_t* kind, std::string* note) {
  return RunProvideDialog(owner, kind, note);
}

}  // namespace varnex::shell
