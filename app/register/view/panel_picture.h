// The pictures of the panels: the key panel's keys, the department and item
// picker's cells and the customer display. A picture that is missing is
// left out without a word; one that the files' door refuses (a symbolic
// link, a second name, a pipe, a folder or a device in its place) is left
// out as well, the rest of the panel drawn, and told in one box naming the
// file and what stands there, once per file for the run. A panel loads its
// pictures while it lays itself out or paints, perhaps in the middle of a
// key's work: the box waits for the main window's queue (WM_PICTURE_REFUSED
// posted to it), behind whatever the clerk already typed, never inside a
// paint.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/types.h"
#include "platform/ui/draw.h"

namespace varnex::reg {

inline constexpr uint32_t WM_PICTURE_REFUSED = 0x0400 + 0x1F3;

// Loads the picture at path (native). False when it is missing, refused or
// no picture; a refused one is kept to be told, and WM_PICTURE_REFUSED is
// posted to mainWindow (when there is one) the first time it is met.
bool LoadPanelPicture(platform::ui::Image& picture, const std::string& path, HWND mainWindow);

// Shows the box of each refused picture not yet told, one after another,
// owned by owner (the main window's answer to WM_PICTURE_REFUSED).
void TellRefusedPictures(HWND owner);

// A new run of the register: every refused picture is told again when met.
void ForgetRefusedPictures();

// The box's text for a picture refused with the door's error.
std::string RefusedPictureText(const std::string& path, uint32_t error);

}  // namespace varnex::reg
