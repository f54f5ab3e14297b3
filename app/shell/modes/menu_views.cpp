/*
 * Builds each menu screen from a dialog form and drives its highlight from the keyboard.
 * onInitialUpdate creates the form's controls, keeps the item buttons by their id offset from the
 * first button, and onSize packs the rows into short views. The highlight is the default-button
 * style itself, and Current reads it back from the buttons. Accelerator commands go through Digit,
 * Step, Beside and Highlight, with typed_ carrying a started number between digit keys. Execute
 * posts the item's own command, so a key and a click both reach onMessage, which calls the
 * subclass's Open.
 */
#include "app/shell/modes/menu_views.h"

#include <algorithm>

#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/modes/mode_screens.h"
#include "app/shell/modes/prg_form_view.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace varnex::shell {

namespace ui = platform::ui;


CMenuViewBase::CMenuViewBase(CModeScreens& screens, int32_t form, int32_t firstButton, int32_t items)
    : screens_(screens), form_(form), first_(firstButton), items_(items) {
  // The digits type an item's number; Alt and a digit choose the item its
  // label names; the layout's cursor functions move and run it.
  mapCommandRange(kCmdMenuItemFirst, kCmdMenuItemLast, [this](uint32_t c) {
    // k is the item index from 0: 1261 to 1269 are digits 1 to 9, and 1270 to 1276 give items 10
    // to 16 (1272 gives k 11, item 12).
    const int32_t k = static_cast<int32_t>(c - kCmdMenuItemFirst);
    if (c <= kCmdMenuDigitLast) {
      Digit(k + 1);
    } else {
      ForgetTypedNumber();
      // The eight-item menus drop Alt commands past their last item.
      if (k < items_) Highlight(k);
    }
  });
  mapCommand(kCmdMenuDigitZero, [this](uint32_t) { Digit(0); });
  mapCommand(kCmdMenuPrevious, [this](uint32_t) { Step(-1); });
  mapCommand(kCmdMenuNext, [this](uint32_t) { Step(1); });
  mapCommand(kCmdMenuRight, [this](uint32_t) {
    ForgetTypedNumber();
    Highlight(Beside(Current(), true));
  });
  mapCommand(kCmdMenuLeft, [this](uint32_t) {
    ForgetTypedNumber();
    Highlight(Beside(Current(), false));
  });
  mapCommand(kCmdMenuExecute, [this](uint32_t) { Execute(); });
  mapCommand(kCmdMenuEnter, [this](uint32_t) { Execute(); });
}

void CMenuViewBase::onInitialUpdate() {
  // A second initial update must not create the form's controls twice.
  if (!buttons_.empty()) return;
  const ui::DialogTemplate* form = ui::findDialogTemplate(form_);
  if (!form) return;
  buttons_.assign(static_cast<size_t>(items_), nullptr);
  for (const ui::ControlTemplate& c : form->controls) {
    ui::ControlTemplate control = c;
    control.rect = FormToPixels(c.rect);
    HWND made = ui::createControl(handle(), control);
    // placed_ keeps the rect at the form's full size, so every resize scales from the form and not
    // from the last resize.
    placed_.emplace_back(made, control.rect);
    if (c.id >= first_ && c.id < first_ + items_) buttons_[static_cast<size_t>(c.id - first_)] = made;
  }
  onSize(clientRect().width(), clientRect().height());
  Start();
}

void CMenuViewBase::onSize(int32_t, int32_t height) {
  // The rows keep their height and come closer: each top is scaled by the
  // most that still ends the lowest control inside the view.
  double scale = 1.0;
  for (const auto& [control, r] : placed_)
    if (r.top > 0 && r.bottom > height) scale = std::min(scale, static_cast<double>(height - r.height()) / r.top);
  scale = std::max(scale, 0.5);
  for (const auto& [control, r] : placed_) {
    const int32_t top = static_cast<int32_t>(r.top * scale);
    ui::moveWindow(control, {r.left, top, r.right, top + r.height()});
  }
}

HWND CMenuViewBase::Button(int32_t k) const {
  return k >= 0 && k < static_cast<int32_t>(buttons_.size()) ? buttons_[static_cast<size_t>(k)] : nullptr;
}

HWND CMenuViewBase::FindDefaultButton() const {
  for (HWND b : buttons_)
    if (b && ui::isDefaultButton(b)) return b;
  return nullptr;
}

int32_t CMenuViewBase::Current() const {
  HWND current = FindDefaultButton();
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i] == current && current) return static_cast<int32_t>(i);
  return -1;
}

bool CMenuViewBase::Highlight(int32_t k) {
  HWND button = Button(k);
  if (!button) return false;
  // Only the setup menu refuses a disabled item; the X and Z menus highlight it.
  if (SkipsDisabled() && !ui::isWindowEnabled(button)) return false;
  // Clearing the old default leaves one default button, which Current depends on.
  if (HWND old = FindDefaultButton()) ui::setDefaultButton(old, false);
  ui::setFocus(button);
  ui::setDefaultButton(button, true);
  return true;
}

void CMenuViewBase::Digit(int32_t digit) {
  const int32_t number = typed_ * 10 + digit;
  // 1 then 6 makes 16, item 16 in the setup menu. 2 then 3 makes 23, past 16, so 3 starts anew. A
  // lone 0 sets typed_ to 0 and highlights nothing.
  if (typed_ > 0 && number <= items_) {
    ForgetTypedNumber();
    Highlight(number - 1);
    return;
  }
  typed_ = digit;
  if (digit >= 1 && digit <= items_) Highlight(digit - 1);
}

void CMenuViewBase::Step(int32_t delta) {
  ForgetTypedNumber();
  // The tab order of the form wraps round, as the dialog manager's does.
  const int32_t n = static_cast<int32_t>(buttons_.size());
  if (n == 0) return;
  int32_t k = Current() < 0 ? 0 : Current();
  // When every button is disabled, n steps bring k back to where it started.
  for (int32_t tries = 0; tries < n; ++tries) {
    k = (k + delta + n) % n;
    if (ui::isWindowEnabled(Button(k))) break;
  }
  Highlight(k);
}

int32_t CMenuViewBase::Beside(int32_t k, bool right) const {
  const int32_t n = static_cast<int32_t>(buttons_.size());
  // With no highlight the move counts from item 0: in eight items, left gives (0 - 1 + 8) % 8 = 7.
  return ((k < 0 ? 0 : k) + (right ? 1 : -1) + n) % n;
}

void CMenuViewBase::Execute() {
  ForgetTypedNumber();
  const int32_t k = Current();
  HWND button = Button(k);
  if (!button || !ui::isWindowEnabled(button)) return;
  // As from an accelerator: the item's own command opens its mode.
  ui::postMessage(handle(), ui::kWmCommand, ui::makeWParam(static_cast<uint32_t>(first_ + k), ui::kCommandFromAccelerator),
                  0);
}

LRESULT CMenuViewBase::onMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == ui::kWmCommand) {
    const int32_t id = static_cast<int32_t>(ui::lowWord(wParam));
    if (id >= first_ && id < first_ + items_) {
      ForgetTypedNumber();
      HWND button = Button(id - first_);
      // A disabled item's command is swallowed and opens nothing.
      if (button && ui::isWindowEnabled(button)) Open(id - first_);
      return 0;
    }
  }
  return View::onMessage(message, wParam, lParam);
}

// ---- 設定 menu -------------------------------------------------------------------

CMenuView::CMenuView(CModeScreens& screens) : CMenuViewBase(screens, 102, 1020, 16) {}

void CMenuView::Start() {
  UpdateLinkedItems();
  Highlight(0);
}

void CMenuView::UpdateLinkedItems() {
  // Files served by the outside database are not edited here.
  reg::CRegCom* engine = screens_.App().m_pRegCom;
  if (!engine) return;
  const reg::OdbcLinkState& link = engine->Link().OdbcState();
  auto linked = [&link](uint32_t kind) {
    const int slot = reg::odbcmap::slotOf(kind);
    // A kind with no slot counts as not linked.
    return slot >= 0 && link.kinds[slot].count != 0;
  };
  // Button 15 is item 16 and button 3 is item 4.
  ui::enableWindow(Button(15), !linked(4));
  ui::enableWindow(Button(3), !linked(5));
}

int32_t CMenuView::Beside(int32_t k, bool right) const {
  // Two columns of eight. Right from 3 goes to 11; right from 11 goes on to 12. Left from 11 goes
  // to 3; left from 3 goes to 2.
  if (right) return k >= 0 && k < 8 ? k + 8 : CMenuViewBase::Beside(k, true);
  return k >= 8 ? k - 8 : CMenuViewBase::Beside(k, false);
}

void CMenuView::Open(int32_t k) {
  switch (k) {
    case 0: screens_.OpenModeView(101, 0); break;
    case 13: screens_.OpenModeView(114, 0); break;
    case 14: screens_.OpenProgramView(115); break;
    case 15: screens_.OpenProgramView(116); break;
    // Covers k from 1 to 12.
    default: screens_.OpenProgramView(101 + k); break;  // 102 to 113
  }
}

// ---- 点検 and 精算 menus ---------------------------------------------------------

CXMenuView::CXMenuView(CModeScreens& screens) : CMenuViewBase(screens, 103, 1040, 8) {}
// Items 0 to 7 open modes 31 to 38.
void CXMenuView::Open(int32_t k) { screens_.OpenModeView(31 + k, 0); }

CZMenuView::CZMenuView(CModeScreens& screens) : CMenuViewBase(screens, 104, 1060, 8) {}
// Items 0 to 7 open modes 39 to 46.
void CZMenuView::Open(int32_t k) { screens_.OpenModeView(39 + k, 0); }

// ---- OFF -------------------------------------------------------------------------

void CBlankView::onPaint(ui::DrawContext& dc) { dc.fillRect(clientRect(), 0x000000); }

}  // namespace varnex::shell
