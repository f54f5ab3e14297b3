// Whether this process runs the window framework at all: a tool or service
// that only reads and writes files has no application object and no loop.
#pragma once

#include <string>

namespace platform::ui {

bool hasApplication();

// Whether windows can be shown at all: a display (X11 or Wayland) is named in
// the environment, or a platform is chosen explicitly (QT_QPA_PLATFORM, the
// offscreen one of the tests). Without one, making the application object
// would abort the process.
bool displayAvailable();

// Loads the window toolkit's own translations of its standard dialogs (file
// chooser, colour and font dialogs, their buttons) for a language ("ja"),
// from the toolkit's translation folder, into the running application. False
// when there is no application or no translation of that language is
// installed: the dialogs then keep the toolkit's English.
bool loadToolkitTranslations(const std::string& language);
// Makes the toolkit write dates and times as a locale ("ja_JP.UTF-8") does,
// in its own widgets too (the file chooser's dates column, which follows the
// system's locale and not the program's), whatever locale the process was
// started under; every other category keeps the locale it was started with.
// Works through the environment the toolkit reads: call it before
// ensureApplication.
void setDateLocale(const std::string& name);
// The program's name as the user reads it: the caption of a message box
// given none, and the name the desktop shows for the program's windows (in
// place of the executable's file name). Call after ensureApplication.
void setApplicationName(const char* name);

}  // namespace platform::ui
