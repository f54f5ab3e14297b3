/*
 * Loads the panels' pictures and keeps a run-wide record of files whose load failed with an error
 * that noPlainFile accepts. Each such path is queued only the first time it fails, and
 * WM_PICTURE_REFUSED is posted then, so the box waits for the main window's queue.
 * TellRefusedPictures empties that queue one box at a time, and ForgetRefusedPictures resets both
 * sets for a new run. A mutex guards all of this shared state.
 */
#include "app/register/view/panel_picture.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/ui/window.h"

namespace varnex::reg {

namespace {

// The refused pictures of this run: every one met (told or waiting), and
// those waiting for their box, in the order they were met.
struct Refused {
  std::mutex mutex;
  std::set<std::string> met;
  std::vector<std::pair<std::string, uint32_t>> waiting;
};

Refused& refused() {
  static Refused r;
  return r;
}

}  // namespace

std::string RefusedPictureText(const std::string& path, uint32_t error) {
  return std::string("イメージファイルを表示できません\n") + SystemErrorText(error) + "\n" + path;
}

bool LoadPanelPicture(platform::ui::Image& picture, const std::string& path, HWND mainWindow) {
  // Cleared first, so a failure leaves only the load's own error to read.
  platform::setLastError(0);
  if (picture.load(path)) return true;
  picture = platform::ui::Image();
  const uint32_t error = platform::lastError();
  if (!noPlainFile(error)) return false;
  bool first = false;
  {
    Refused& r = refused();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.met.insert(path).second) {
      r.waiting.emplace_back(path, error);
      first = true;
    }
  }
  if (first && mainWindow) platform::ui::postMessage(mainWindow, WM_PICTURE_REFUSED, 0, 0);
  // Restores the load's error for the caller after the bookkeeping above.
  platform::setLastError(error);
  return false;
}

void ForgetRefusedPictures() {
  Refused& r = refused();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.met.clear();
  r.waiting.clear();
}

void TellRefusedPictures(HWND owner) {
  for (;;) {
    std::pair<std::string, uint32_t> next;
    {
      Refused& r = refused();
      std::lock_guard<std::mutex> guard(r.mutex);
      if (r.waiting.empty()) return;
      // The entry is taken under the lock, but the box is shown outside it. A picture loaded while
      // the box runs can then queue itself without deadlocking on this mutex.
      next = r.waiting.front();
      r.waiting.erase(r.waiting.begin());
    }
    platform::ui::messageBox(owner, RefusedPictureText(next.first, next.second), "", platform::kMbIconWarning);
  }
}

}  // namespace varnex::reg
