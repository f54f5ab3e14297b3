// The menu screens of the menu modes: numbered buttons, one per programming
// file or report, with a default-button highlight that the digit keys, the
// function-key layout's cursor functions and the buttons move; Enter or the
// 小計 key runs the highlighted item. The OFF mode shows a black view.
//   CMenuView  設定 menu (mode 4, form 102): sixteen items in two columns
//   CXMenuView 点検 menu (mode 9, form 103): X readings 31-38
//   CZMenuView 精算 menu (mode 10, form 104): Z readings 39-46
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ui/view.h"

namespace varnex::shell {

class CREGApp;
class CModeScreens;

// Commands of the menu screens.
enum MenuCommand : uint32_t {
  kCmdMenuPrevious = 1150, kCmdMenuNext = 1151, kCmdMenuRight = 1152, kCmdMenuLeft = 1153,
  kCmdMenuExecute = 1162, kCmdMenuItemFirst = 1261, kCmdMenuItemLast = 1276, kCmdMenuEnter = 1280,
  // The digits 1 to 9 are the first nine item commands; 0 has its own.
  kCmdMenuDigitLast = 1269, kCmdMenuDigitZero = 1277,
};

class CMenuViewBase : public platform::ui::View {
 public:
  CMenuViewBase(CModeScreens& screens, int32_t form, int32_t firstButton, int32_t items);

  // The button with the default-push-button style, or null.
  HWND FindDefaultButton() const;
  // Item k (from 0): its button, or null.
  HWND Button(int32_t k) const;
  // Index of the highlighted item, -1 none.
  int32_t Current() const;
  // Moves the highlight to item k; false when it stayed (a disabled item of
  // the setup menu).
  bool Highlight(int32_t k);
  // Runs the highlighted item as a press of its button.
  void Execute();
  // A digit of the item's number typed: a number of two digits ("16")
  // when the digit before it was typed just before and the two name an
  // item, else the digit alone.
  void Digit(int32_t digit);
  // Any other key, a click or the menu left: the next digit starts a number.
  void ForgetTypedNumber() { typed_ = 0; }

 protected:
  void onInitialUpdate() override;
  LRESULT onMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;
  platform::ui::Size sizeHint() const override { return {660, 440}; }
  // A view shorter than the form (a small screen) draws its rows closer
  // together, so that every item and the hint below them stay whole.
  void onSize(int32_t width, int32_t height) override;
  // Opens item k's mode.
  virtual void Open(int32_t k) = 0;
  // The item the right (1152) and left (1153) moves go to from k.
  virtual int32_t Beside(int32_t k, bool right) const;
  virtual bool SkipsDisabled() const { return false; }
  virtual void Start() {}

  CModeScreens& screens_;

 private:
  void Step(int32_t delta);
  int32_t form_, first_, items_;
  int32_t typed_ = 0;  // the digit typed last, 0 when none begins a number
  std::vector<HWND> buttons_;
  // Every control of the form with its place at the form's full size.
  std::vector<std::pair<HWND, platform::ui::Rect>> placed_;
};

class CMenuView : public CMenuViewBase {
 public:
  explicit CMenuView(CModeScreens& screens);
  // Greys "４．ＰＬＵ" and "１６．取引先" while the outside database serves
  // the table, and enables them again when it no longer does.
  void UpdateLinkedItems();

 protected:
  void Open(int32_t k) override;
  int32_t Beside(int32_t k, bool right) const override;
  bool SkipsDisabled() const override { return true; }
  void Start() override;
};

class CXMenuView : public CMenuViewBase {
 public:
  explicit CXMenuView(CModeScreens& screens);

 protected:
  void Open(int32_t k) override;
  void Start() override { Highlight(7); }
};

class CZMenuView : public CMenuViewBase {
 public:
  explicit CZMenuView(CModeScreens& screens);

 protected:
  void Open(int32_t k) override;
  void Start() override { Highlight(7); }
};

// The OFF mode: all black, nothing drawn on it.
class CBlankView : public platform::ui::View {
 protected:
  void onPaint(platform::ui::DrawContext& dc) override;
};

}  // namespace varnex::shell
