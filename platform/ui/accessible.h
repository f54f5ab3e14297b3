// What a window that draws its own content shows, for the desktop's
// accessibility interface: screen readers (and anything that reads the
// screen the way they do) see its keys and figures one by one, by role, name
// and value, at the place where they are drawn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace platform::ui {

// A key that can be pressed, or a figure or text the window shows.
struct AccessiblePart {
  enum class Role { Text, Key };
  Role role = Role::Text;
  std::string name;   // what it is: "小計", a key's caption (code page 932)
  std::string value;  // what it shows now: "1,100" (code page 932)
  Rect rect;          // where it lies, in client pixels
  // Where each character of the value is drawn, in client pixels, when the
  // window tells (a reader then asks for a character's place, as of any
  // text): one a character, a double-byte one included.
  std::vector<Rect> characters;
};

// Asked each time a reader looks: the parts as they are now, in reading order.
using AccessiblePartsSource = std::function<std::vector<AccessiblePart>()>;

// Gives a window its parts (an empty source takes them away). A key part is
// pressed as a left click at its centre.
void setAccessibleParts(HWND window, AccessiblePartsSource source);
// The parts a reader sees in the window now (none without a source).
std::vector<AccessiblePart> accessibleParts(HWND window);

}  // namespace platform::ui
