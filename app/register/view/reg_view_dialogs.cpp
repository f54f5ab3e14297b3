// The dialogs the sale asks for through its screen (see reg_view.h): the
// customer, line names, formal receipt and held-sale file dialogs, and the
// mirroring of a customer line put into a finished sale.
#include <string>
#include <vector>

#include "app/register/engine/reg_com.h"
#include "app/register/view/reg_view.h"
#include "app/register/view/register_host.h"
#include "platform/base/path.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/window.h"

namespace varnex::reg {

bool CRegView::ChooseCustomer(CustomerChoice* choice, bool insert) {
  return app_ && app_->RunCustomerDialog(OwnerWindow(), engine_, choice, insert);
}

int32_t CRegView::EditNames(std::string* displayName, std::string* printName, bool offerCustomer) {
  return app_ ? app_->RunNamesDialog(OwnerWindow(), displayName, printName, offerCustomer) : 0;
}

bool CRegView::AskFormalReceipt(int32_t* kind, std::string* note) {
  return app_ && app_->RunFormalReceiptDialog(OwnerWindow(), kind, note);
}

bool CRegView::ChooseHeldSaleFile(bool save, const std::string& initial, std::string* path) {
  platform::ui::FileDialogRequest request;
  request.kind = save ? platform::ui::FileDialogKind::Save : platform::ui::FileDialogKind::Open;
  // The held-sale folder comes in the code's form ("...\LocDat\"): the
  // dialog starts in the folder it names on this system.
  request.folder = platform::mapPath(platform::folderOf(initial));
  const std::string name = platform::fileNameOf(initial);
  if (name.find('*') == std::string::npos) request.fileName = name;
  request.filters = platform::ui::parseFileFilter("Reserve Files (*.csv)|*.csv||");
  request.defaultExtension = "csv";
  std::string chosen;
  const bool ok = save ? platform::ui::saveFileDialog(OwnerWindow(), request, chosen)
                       : platform::ui::openFileDialog(OwnerWindow(), request, chosen);
  if (!ok) return false;
  *path = chosen;
  return true;
}

void CRegView::BroadcastCustomerLine(int32_t receipt, const void* line) {
  // Every window below the main window, but this view: it has the line.
  std::vector<HWND> pending{OwnerWindow()};
  while (!pending.empty()) {
    HWND w = pending.back();
    pending.pop_back();
    for (HWND child : platform::ui::childWindows(w)) {
      pending.push_back(child);
      if (child != handle())
        platform::ui::sendMessage(child, WM_REG_CASTINPUT, static_cast<WPARAM>(receipt), reinterpret_cast<LPARAM>(line));
    }
  }
}

void CRegView::ShowHeldSaleTitle(const std::string& path) {
  if (host_.setTitle) {
    host_.setTitle(path);
    return;
  }
  // Without a mode frame: the window the view lives in.
  HWND frame = handle();
  while (HWND up = platform::ui::parentWindow(frame)) frame = up;
  if (frame == handle()) return;
  if (!path.empty()) {
    if (heldTitle_.empty()) heldTitle_ = platform::ui::windowText(frame);
    platform::ui::setWindowText(frame, heldTitle_ + ReserveFileTitle(path));
  } else if (!heldTitle_.empty()) {
    platform::ui::setWindowText(frame, heldTitle_);
    heldTitle_.clear();
  }
}

}  // namespace varnex::reg
