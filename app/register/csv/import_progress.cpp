#include "app/register/csv/import_progress.h"

#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "zemta/winhelp.h"

namespace varnex::reg {

namespace ui = platform::ui;

namespace {

// The library's progress dialog: its text control above its bar.
constexpr int32_t kProgressDialog = 20726;
constexpr int32_t kTextId = 21886;
constexpr int32_t kBarId = 21884;
// The windows are served at least every this many steps (a step is one
// record written, a few milliseconds at most), and whenever the bar moves.
constexpr uint64_t kServeEvery = 8;

// Esc and the close box are answered and do nothing.
intptr_t keepOpen(HWND, uint32_t message, WPARAM wParam, LPARAM) {
  return message == ui::kWmClose || (message == ui::kWmCommand && (wParam & 0xFFFF) == 2) ? 1 : 0;
}

}  // namespace

ImportProgress::ImportProgress(const std::string& caption, const std::string& text, uint64_t steps)
    : steps_(steps) {
  ui::ensureApplication();
  owner_ = ui::mainWindow();
  ownerWasEnabled_ = owner_ && ui::isWindowEnabled(owner_);
  if (owner_) ui::enableWindow(owner_, false);
  dialog_ = LibCreateDialog(kProgressDialog, owner_, keepOpen);
  // Without its dialog the import still runs, as it did before the dialog
  // was there; the wait cursor still tells that work goes on.
  if (dialog_) {
    ui::setWindowText(dialog_, caption);
    ui::setDialogItemText(dialog_, kTextId, text);
    ui::setControlRange(ui::dialogItem(dialog_, kBarId), 0, 100);
    ui::setControlPosition(ui::dialogItem(dialog_, kBarId), 0);
  }
  cursorPushed_ = PushCursor(ZEMTA_IDC_WAIT) == 0;
  ui::processPendingMessages();
}

ImportProgress::~ImportProgress() {
  if (cursorPushed_) PopCursor();
  if (dialog_) ui::destroyWindow(dialog_);
  if (owner_ && ui::isWindow(owner_)) ui::enableWindow(owner_, ownerWasEnabled_);
}

void ImportProgress::Step() { StepTo(done_ + 1); }

void ImportProgress::StepTo(uint64_t done) {
  done_ = done;
  const int32_t percent = static_cast<int32_t>(steps_ == 0 || done_ >= steps_ ? 100 : done_ * 100 / steps_);
  if (percent == shownPercent_ && done_ % kServeEvery != 0) return;
  if (percent != shownPercent_ && dialog_) ui::setControlPosition(ui::dialogItem(dialog_, kBarId), percent);
  shownPercent_ = percent;
  ui::processPendingMessages();
}

}  // namespace varnex::reg
