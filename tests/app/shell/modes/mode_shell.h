// The shell with its real mode screens: the register started on the demo
// shop with the mode frames, the layout accelerators and the sign-on dialog
// hung on its hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/sale_lines.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/modes/mode_screens.h"
#include "app/shell/signon/manager_dialogs.h"
#include "app/shell/shell_fixture.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "zemta/filedb.h"
#include "support/commit_code.h"
#include "support/kill_loop.h"
#include "support/while_modal.h"

namespace varnex_test {

using testing_support::WhileModal;

class ModeShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    screens = shell::InstallModeScreens(*app);
  }
  void TearDown() override {
    ShellTest::TearDown();
    screens.reset();
  }
  bool startShell() {
    if (!start()) return false;
    ui::killTimer(frame().GetSafeHwnd(), shell::kTimerIdle);
    return true;
  }
  // A key pressed and released where the focus is.
  void press(uint32_t vk, bool shift = false, bool ctrl = false, bool alt = false, HWND target = nullptr) {
    // The idle update the message loop runs between keys (commands enabled).
    frame().Frame().updateCommands();
    // Where the focus is: the active frame's view, else the main frame.
    if (!target) target = ui::focusWindow();
    if (!target && frame().Frame().activeView()) target = frame().Frame().activeView()->handle();
    if (!target) target = frame().GetSafeHwnd();
    if (!ui::focusWindow()) ui::setFocus(target);
    ui::sendKeyInput(target, vk, true, shift, ctrl, alt);
    ui::sendKeyInput(target, vk, false, shift, ctrl, alt);
    ui::processPendingMessages();
  }
  void type(const std::string& text, HWND target = nullptr) {
    for (char c : text) press(static_cast<uint32_t>(c), false, false, false, target);
  }
  // The clerk signs on through the sign-on dialog with the master code, typed
  // into the PIN field key by key, and the message loop's idle update runs
  // as it does between keys.
  void signOnByDialog() {
    HWND dialog = app->m_hAccountDlg;
    ASSERT_NE(dialog, nullptr);
    ui::setFocus(ui::dialogItem(dialog, shell::IDC_MANAGER_PIN));
    type("6284");
    ASSERT_EQ(app->m_bManagerSelected, 1);
    idle();
  }
  shell::CChildFrame* modeFrame(int32_t mode) { return screens->FindModeFrame(mode, nullptr); }
  int countFrames(int32_t mode) {
    int n = 0;
    for (ui::ChildFrame* c : frame().Frame().childFrames())
      if (auto* f = dynamic_cast<shell::CChildFrame*>(c); f && f->ViewMode() == mode) ++n;
    return n;
  }
  shell::CChildFrame* activeModeFrame() { return dynamic_cast<shell::CChildFrame*>(frame().Frame().activeChild()); }

  // Clerk records through the running engine.
  void writeClerk(int32_t record, const char* name, uint16_t number, uint16_t pin, uint16_t forbidden = 0,
                  uint8_t confirm = 2, uint8_t programLevel = 2) {
    uint8_t r[48] = {};
    std::snprintf(reinterpret_cast<char*>(r), 17, "%s", name);
    varnex::reg::putU16(r, varnex::reg::clerk::kNumber.offset, number);
    varnex::reg::putU16(r, varnex::reg::clerk::kPin.offset, pin);
    r[varnex::reg::clerk::kConfirmLevel.offset] = confirm;
    r[varnex::reg::clerk::kProgramLevel.offset] = programLevel;
    varnex::reg::putU16(r, varnex::reg::clerk::kForbiddenModes, forbidden);
    ASSERT_EQ(FileDBRecWrite(app->m_pRegCom->Table(varnex::reg::kClerkTable), record, r), 0);
  }

  // A sale of a customer the shop does not know yet: the commit appends
  // the customer's record. The commit's result.
  int32_t sellToNewCustomer(const char* code) {
    namespace reg = varnex::reg;
    Line heading = keyLine(reg::kKeyCustomer, 0, 0, 0);
    reg::putText(heading.data(), 0, 24, "新しいお客様");
    reg::putText(heading.data(), reg::line::kCode, reg::line::kCodeLen, code);
    BlockOwner block({heading, itemLine(1, 1, 500), totalLine(), keyLine(reg::kKeyTrans1, 1, 500)});
    return CommitCode(app->m_pRegCom->Journals().PrfUpdate(reg::kModeRegister1, block, nullptr, nullptr, 500));
  }
  // The records of a table as the next start finds them should the
  // register be killed right now: an engine opened on a copy of the
  // folder as it stands.
  std::vector<std::vector<uint8_t>> recordsAfterAKill(varnex::reg::TableIndex t) {
    namespace reg = varnex::reg;
    const fs::path killed = folder.string() + ".killed";
    fs::remove_all(killed);
    copyFolder(folder, killed);
    auto other = std::make_unique<reg::CRegCom>();
    other->SetDataFolder(killed.string());
    std::vector<std::vector<uint8_t>> records;
    EXPECT_NE(other->Open(), 0) << boxes->lastText();
    const int32_t count = FileDBRecGetSize(other->Table(t));
    for (int32_t n = 0; n < count; ++n) {
      records.emplace_back(reg::kTables[t].recordLen, 0);
      EXPECT_EQ(FileDBRecRead(other->Table(t), n, records.back().data()), 0);
    }
    other.reset();
    fs::remove_all(killed);
    return records;
  }

  std::shared_ptr<shell::CModeScreens> screens;
};

// The shell started and a clerk signed on, as most screens are tested.
class SignedOnShellTest : public ModeShellTest {
 protected:
  void SetUp() override {
    ModeShellTest::SetUp();
    ASSERT_TRUE(startShell()) << boxes->lastText();
    signOn();
    ui::processPendingMessages();
  }
};

}  // namespace varnex_test
