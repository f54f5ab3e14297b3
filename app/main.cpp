// Varnex, the shop-counter register.
#include <cstdio>

#include "app/resources/varnex_resources.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/modes/mode_screens.h"
#include "platform/base/cp932.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

int main() {
  // Without a display the window toolkit would abort with its own text.
  if (!platform::ui::displayAvailable()) {
    std::fputs(platform::toUtf8Lossy("Varnex: 画面を表示できません。グラフィカルディスプレイ（X11 または Wayland）が必要です。\n")
                   .c_str(),
               stderr);
    return 1;
  }
  // Dates in the toolkit's own widgets (the file chooser's) are written the
  // Japanese way, as everywhere else in the program, even when the register
  // is started under the C locale ("12 Dec 2026" otherwise).
  platform::ui::setDateLocale("ja_JP.UTF-8");
  platform::ui::ensureApplication();
  // The toolkit's own dialogs (the file chooser of the image import) speak
  // Japanese like the rest of the program; without the translations
  // installed they stay in English.
  platform::ui::loadToolkitTranslations("ja");
  // Message boxes without a caption of their own are the program's.
  platform::ui::setApplicationName("Varnex");
  if (!varnex::LoadVarnexResources()) {
    std::fputs("Varnex: resources are damaged\n", stderr);
    return 1;
  }
  varnex::shell::CREGApp app;
  auto modeScreens = varnex::shell::InstallModeScreens(app);
  int code = 1;
  if (app.InitInstance()) code = platform::ui::runMessageLoop();
  app.ExitInstance();
  return code;
}
