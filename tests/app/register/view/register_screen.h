// A registration screen for the register's tests: the application object
// on a running engine, a frame with the totals pane and the register view of
// a view mode, and the keys a clerk presses, as real key events through the
// input filter or as touch keys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "app/register/engine/reg_com.h"
#include "app/register/view/reg_view.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/frames/bottom_view.h"
#include "platform/base/profile.h"
#include "platform/ui/desktop.h"
#include "platform/ui/frame.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "zemta/keys.h"

namespace varnex_test {

// The application object on a running engine, as a register screen has it:
// the receipt printer on the engine with the shop's receipt and printer
// settings, or (printing false) with receipts off and no settings read.
inline void startRegisterApp(varnex::shell::CREGApp& app, varnex::reg::CRegCom* engine, bool printing = true) {
  app.m_pRegCom = engine;
  app.ReceiptPrinter().SetPrintEngine(engine);
  if (printing) {
    app.ReceiptPrinter().LoadReceiptSettings();
    app.LoadPrinterSettings();
  } else {
    app.ReceiptPrinter().m_bReceiptOn = 0;
  }
}

class RegisterScreen {
 public:
  using Line = std::vector<uint8_t>;

  explicit RegisterScreen(varnex::reg::CRegCom* engine, int32_t viewMode = 7) : engine_(engine) {
    app = std::make_unique<varnex::shell::CREGApp>();
    startRegisterApp(*app, engine);
    openFrame(viewMode);
  }
  ~RegisterScreen() {
    frame.reset();
    app.reset();
    platform::ui::processPendingMessages();
  }

  // The frame closed (its view with it) and a new one opened on the same
  // application object, as the clerk closes a register frame and opens one.
  void reopenFrame(int32_t viewMode = 7) {
    frame.reset();
    bottom.reset();
    platform::ui::processPendingMessages();
    openFrame(viewMode);
  }

  // A key typed on the keyboard, through the input filter.
  void press(uint32_t virtualKey) {
    ASSERT_TRUE(platform::ui::sendKeyInput(view->handle(), virtualKey, true, false, false, false));
    ASSERT_TRUE(platform::ui::sendKeyInput(view->handle(), virtualKey, false, false, false, false));
  }
  // A key word of the layout (Ctrl, Alt and Shift with a key) pressed as the
  // keyboard gives it: the modifiers go down before the key and up after it.
  void pressWord(uint16_t word) {
    namespace ui = platform::ui;
    using varnex::reg::keylayout::kAlt, varnex::reg::keylayout::kCtrl, varnex::reg::keylayout::kShift;
    bool shift = word & kShift;
    const bool ctrl = word & kCtrl, alt = word & kAlt;
    uint32_t key = word & 0xFF;
    if (!(word & varnex::reg::keylayout::kVirtual)) {
      int32_t needsShift = 0;
      key = ZemtaCharToVKey(static_cast<int32_t>(key), &needsShift);
      shift = shift || needsShift;
    }
    HWND h = view->handle();
    if (shift) {
      ASSERT_TRUE(ui::sendKeyInput(h, ui::kVkShift, true, true, false, false));
    }
    if (ctrl) {
      ASSERT_TRUE(ui::sendKeyInput(h, ui::kVkControl, true, shift, true, false));
    }
    if (alt) {
      ASSERT_TRUE(ui::sendKeyInput(h, ui::kVkMenu, true, shift, ctrl, true));
    }
    ASSERT_TRUE(ui::sendKeyInput(h, key, true, shift, ctrl, alt)) << std::hex << word;
    ASSERT_TRUE(ui::sendKeyInput(h, key, false, shift, ctrl, alt)) << std::hex << word;
    if (alt) {
      ASSERT_TRUE(ui::sendKeyInput(h, ui::kVkMenu, false, shift, ctrl, false));
    }
    if (ctrl) {
      ASSERT_TRUE(ui::sendKeyInput(h, ui::kVkControl, false, shift, false, false));
    }
    if (shift) {
      ASSERT_TRUE(ui::sendKeyInput(h, ui::kVkShift, false, false, false, false));
    }
  }
  void type(const std::string& digits) {
    for (char c : digits) press(static_cast<uint32_t>(c));
  }
  // A code read by the barcode scanner: its digits and Enter.
  void scan(const std::string& code) {
    type(code);
    press(platform::ui::kVkReturn);
  }
  // A touch key of the key panel.
  LRESULT panel(uint16_t type, uint16_t code) {
    const std::string text = std::to_string(code);
    return platform::ui::sendMessage(view->handle(), varnex::reg::WM_REG_PANELKEY, type,
                                     reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Digits typed, then a touch key of the panel.
  LRESULT panel(const std::string& entry, uint16_t keyType, uint16_t code) {
    type(entry);
    return panel(keyType, code);
  }
  LRESULT plu() { return panel(varnex::reg::kKeyFunction, varnex::reg::kFunctionPlu); }
  // The list's cursor on the row of line n (the rows follow the lines).
  void focusLine(int32_t n) {
    panel(varnex::reg::kKeyFunction, varnex::reg::kFunctionFirstRow);
    for (int32_t i = 0; i < n; ++i) panel(varnex::reg::kKeyFunction, varnex::reg::kFunctionCursorDown);
    ASSERT_EQ(view->FocusedListNumber(), n);
  }

  std::vector<Line> lines() {
    std::vector<Line> out;
    for (int32_t n = 0; n < view->Sale().LineCount(); ++n) {
      Line l(varnex::reg::line::kSize);
      EXPECT_TRUE(view->Sale().ReadLine(n, l.data()));
      out.push_back(l);
    }
    return out;
  }
  Line current() const {
    const uint8_t* c = view->Sale().CurrentLine();
    return Line(c, c + varnex::reg::line::kSize);
  }
  bool showsError(int32_t code) const {
    return view->PaneMessage().find(varnex::reg::RegErrorText(code)) != std::string::npos;
  }

  // The whole frame as a PNG in the folder of the tests' screenshots.
  bool grab(const std::string& name) {
    bottom->invalidate();
    view->invalidate();
    platform::ui::processPendingMessages();
    const std::filesystem::path folder = std::filesystem::path(VARNEX_TEST_OUTPUT_DIR) / "register";
    std::filesystem::create_directories(folder);
    return platform::ui::grabWindowToPng(frame->handle(), (folder / name).string());
  }

  std::unique_ptr<varnex::shell::CREGApp> app;
  std::unique_ptr<platform::ui::Frame> frame;
  std::unique_ptr<varnex::shell::CBottomView> bottom;
  varnex::reg::CRegView* view = nullptr;

 private:
  void openFrame(int32_t viewMode) {
    namespace ui = platform::ui;
    frame = std::make_unique<ui::Frame>("RegFrame", "登録１", ui::Rect{0, 0, 800, 600});
    frame->setMenu(varnex::reg::kIdleMenu);
    auto made = std::make_unique<varnex::reg::CRegView>(engine_, app.get(), viewMode);
    varnex::reg::CRegView::Host host;
    host.setMenus = [this](int32_t id) { frame->setMenu(id); };
    made->SetHost(std::move(host));
    view = static_cast<varnex::reg::CRegView*>(frame->setView(std::move(made)));
    static_cast<ui::View*>(view)->onInitialUpdate();
    HWND pane = frame->addPane(0xE801, ui::DockSide::Bottom, 150);
    bottom = std::make_unique<varnex::shell::CBottomView>();
    bottom->m_pRegCom = engine_;
    bottom->create(pane);
    view->SetBottomView(bottom.get());
    ui::showWindow(frame->handle(), true);
    ui::processPendingMessages();
    view->setFocus();
  }

  varnex::reg::CRegCom* engine_;
};

}  // namespace varnex_test
