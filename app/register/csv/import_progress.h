// ImportProgress: what a master import shows while it writes. The import
// runs on the window thread; while it lasts, the library's progress dialog
// (20726) is up with the wait cursor and the main window is disabled, as
// during a backup, and at each step the windows are given what waits for
// them (paints, the window manager's questions, timers), so that a long
// file never leaves a window that looks hung. The dialog cannot be closed:
// a master half written is no place to stop.
#pragma once

#include <cstdint>
#include <string>

#include "zemta/types.h"

namespace varnex::reg {

class ImportProgress {
 public:
  // caption: the dialog's title; text: the line above the bar; steps: the
  // work ahead, counted in steps.
  ImportProgress(const std::string& caption, const std::string& text, uint64_t steps);
  ~ImportProgress();
  ImportProgress(const ImportProgress&) = delete;
  ImportProgress& operator=(const ImportProgress&) = delete;

  // One step more is done: the bar moves on and the windows are served.
  void Step();
  // So many steps are done (a file read so far, by its bytes).
  void StepTo(uint64_t done);

 private:
  HWND dialog_ = nullptr;
  HWND owner_ = nullptr;
  bool ownerWasEnabled_ = false;
  bool cursorPushed_ = false;
  uint64_t steps_ = 0;
  uint64_t done_ = 0;
  int32_t shownPercent_ = -1;
};

}  // namespace varnex::reg
