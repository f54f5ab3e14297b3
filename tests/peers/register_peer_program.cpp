// A register already running on a data folder, for the test of a second
// start on the same machine:
//   register_peer <data folder>
// starts the register on the folder with a manager signed on and another
// window in front, makes "<folder>/ready", and once the register is brought
// to the front makes "<folder>/raised". It ends when "<folder>/done" exists
// (or after a minute), making "<folder>/ended" with "ok" when every step
// went as described, else with what did not.
#include <filesystem>
#include <string>

#include "app/register/engine/engine_settings.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/frames/main_frame.h"
#include "app/register/engine/reg_com.h"
#include "platform/ui/desktop.h"
#include "platform/ui/window.h"
#include "support/scripted_message_box.h"
#include "support/temp_folder.h"
#include "zemta/errors.h"

namespace ui = platform::ui;
namespace shell = varnex::shell;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  // Each mark appears whole: written aside, then renamed into place.
  auto mark = [&](const char* name, const std::string& text) {
    const std::string path = folder + "/" + name;
    testing_support::writeFileBytes(path + ".part", text);
    std::filesystem::rename(path + ".part", path);
  };
  ui::ensureApplication();
  ZemtaEnableLastErrorMessage(0);
  testing_support::ScriptedMessageBox boxes;
  std::string outcome = "ok";
  {
    shell::CREGApp app;
    app.m_strWorkFolder = folder;
    if (!app.InitInstance()) {
      mark("ended", "the register did not start: " + boxes.lastText());
      return 1;
    }
    ui::processPendingMessages();
    // A manager works at it (the locked register would show its sign-on).
    uint8_t manager[48] = {};
    app.m_pRegCom->GetClerkRecord(1, manager);
    app.m_pRegCom->Preferences().SetManager(manager);
    app.m_bManagerSelected = 1;
    ui::sendMessage(app.m_pMainFrame->GetSafeHwnd(), shell::WM_TENKEY_PAD, 0, 0);
    // Something else has the focus until the second register asks.
    ui::WindowOptions other;
    other.className = "Other";
    other.title = "other program";
    HWND w = ui::createWindow(other, ui::defaultWindowProc);
    ui::bringToFront(w);
    mark("ready", "1");
    HWND main = app.m_pMainFrame->GetSafeHwnd();
    if (ui::pumpUntil([&] { return ui::activeWindow() == main; }, 60000)) mark("raised", "1");
    else outcome = "never brought to the front";
    // Running until the test is done with it.
    if (!ui::pumpUntil([&] { return std::filesystem::exists(folder + "/done"); }, 60000))
      outcome = outcome == "ok" ? "never told it was done" : outcome + "; never told it was done";
    ui::destroyWindow(w);
    app.ExitInstance();
  }
  mark("ended", outcome);
  return outcome == "ok" ? 0 : 1;
}
