// Window and user-interface helpers over the window framework.
#include "zemta/winhelp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lib/core/report.h"
#include "lib/resources/zemta_resources.h"
#include "platform/base/cp932.h"
#include "platform/base/last_error.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

namespace zemta {
namespace {

namespace ui = platform::ui;

// Set as the thread's last error when a cursor name or an icon resource is not found; the callers
// then return failure.
constexpr uint32_t kErrorResourceNameNotFound = 1814;
// Deepest cursor nesting allowed: once two overrides are stacked, a third PushCursor reports
// ZEMTA_ERR_NEST_FULL and returns -1.
constexpr int kCursorSlots = 2;

// The mutex guards g_cursorDepth, which counts overrides pushed and not yet popped and stays
// within 0..kCursorSlots.
std::mutex g_cursorMutex;
int g_cursorDepth = 0;

// The name pointer is never read as text: its address value is compared as a small integer id.
// Only ids in this list map to a shape; any other pointer falls to default, returns false and
// leaves shape unset.
bool cursorShapeOf(const char* name, ui::CursorShape& shape) {
  switch (reinterpret_cast<uintptr_t>(name)) {
    case 32512: shape = ui::CursorShape::Arrow; return true;
    case 32513: shape = ui::CursorShape::IBeam; return true;
    case 32514: shape = ui::CursorShape::Wait; return true;
    case 32515: shape = ui::CursorShape::Cross; return true;
    case 32516: shape = ui::CursorShape::UpArrow; return true;
    case 32646: shape = ui::CursorShape::SizeAll; return true;
    case 32648: shape = ui::CursorShape::No; return true;
    case 32649: shape = ui::CursorShape::Hand; return true;
    case 32650: shape = ui::CursorShape::AppStarting; return true;
    default: return false;
  }
}

// The clipboard's text with its zero; false when there is none.
bool clipboardText(std::string& text) { return ui::clipboardText(text); }

// Wraps the C callback so the dialog layer can call it. proc is captured by value, and a null proc
// gives a handler that answers 0 to every message.
ui::DialogProc dialogProcOf(ZemtaDlgProc proc) {
  return [proc](HWND w, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT { return proc ? proc(w, m, wp, lp) : 0; };
}

// Clamps a channel product to at most 255: 200 at 150 percent gives 300, which is stored as 255.
uint32_t capped(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 255)); }

// Puts red in the low byte, green in the next and blue in bits 16..23; callers pass channels
// already capped at 255, so no channel spills into the next.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

}  // namespace
}  // namespace zemta

using namespace zemta;

// The lock is held across the check, the override and the count, so two threads cannot both take
// the last slot. Returns 0, or -1 after a report.
int32_t PushCursor(const char* cursorName) {
  ui::CursorShape shape;
  std::lock_guard<std::mutex> guard(g_cursorMutex);
  if (g_cursorDepth >= kCursorSlots) {
    ZEMTA_REPORT(ZEMTA_ERR_NEST_FULL);
    return -1;
  }
  // An unknown name sets the last error before reporting -1, which the reporter reads as the
  // thread's last error.
  if (!cursorShapeOf(cursorName, shape)) {
    platform::setLastError(kErrorResourceNameNotFound);
    ZEMTA_REPORT(-1);
    return -1;
  }
  ui::overrideCursor(shape);
  ++g_cursorDepth;
  return 0;
}

// Undoes the latest PushCursor. With nothing pushed it reports ZEMTA_ERR_NEST_EMPTY and leaves the
// cursor alone, so the depth never goes below zero.
int32_t PopCursor(void) {
  std::lock_guard<std::mutex> guard(g_cursorMutex);
  if (g_cursorDepth == 0) {
    ZEMTA_REPORT(ZEMTA_ERR_NEST_EMPTY);
    return -1;
  }
  ui::restoreCursor();
  --g_cursorDepth;
  return 0;
}

int32_t SetClipboardText(HWND owner, const char* text) {
  // A null text gives 0 without a report; owner is not used.
  if (!text) return 0;
  return ui::setClipboardText(text) ? 1 : 0;
}

// 1 only when clipboard text exists and is not empty.
int32_t IsClipboardText(HWND owner) {
  std::string text;
  return clipboardText(text) && !text.empty() ? 1 : 0;
}

// Digits, commas and line breaks are always accepted; a dot needs bit 0x2000 of itemType, and a
// minus needs bit 0x2000 or 0x1000. "1,234.5" passes with 0x2000 but fails at the dot with 0x1000.
int32_t IsClipboardNumeric(HWND owner, uint32_t itemType) {
  std::string text;
  if (!clipboardText(text) || text.empty()) return 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') continue;
    if (c == ',' || c == '\r' || c == '\n') continue;
    if (c == '.' && (itemType & 0x2000)) continue;
    if (c == '-' && (itemType & 0x3000)) continue;
    return 0;
  }
  return 1;
}

int32_t GetClipboardText(HWND owner, char* buffer, int32_t size) {
  if (!buffer || size < 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return 0;
  }
  std::string text;
  if (!clipboardText(text)) return 0;
  // n is the text length plus its zero, capped at size: for "hello" (6 bytes) and size 4, four
  // bytes are copied.
  size_t n = std::min(text.size() + 1, static_cast<size_t>(size));
  std::memcpy(buffer, text.c_str(), n);
  return 1;
}

// The caller owns the malloc'd copy and releases it with free. Returns null when there is no
// clipboard text, or after a report when the allocation fails.
char* GetClipboardTextAlloc(HWND owner) {
  std::string text;
  if (!clipboardText(text)) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Returns 1 with the chosen path written over folder, and 2 on bad arguments, a cancelled pick or
// a path too long. The buffer's current contents seed the picker.
int32_t GetPathDlg(HWND owner, const char* title, char* folder, int32_t size) {
  if (!folder || size <= 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return 2;
  }
  // strnlen keeps the read inside the buffer when folder holds no zero within size bytes.
  std::string chosen(folder, strnlen(folder, static_cast<size_t>(size)));
  if (!ui::pickFolder(owner, title ? title : "", chosen)) return 2;
  // A path that does not fit is not cut (a cut path names another folder).
  if (chosen.size() + 1 > static_cast<size_t>(size)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_SIZE);
    return 2;
  }
  std::memcpy(folder, chosen.c_str(), chosen.size() + 1);
  return 1;
}

// Always fails with the not-found error set; resourceId is not read.
HICON LibLoadIcon(uint32_t resourceId) {
  // The library's resources hold no icons here.
  platform::setLastError(kErrorResourceNameNotFound);
  return nullptr;
}

// Only the visible bit of style is used, and menu is ignored. The rect is stored as corners, so x
// 10 with width 100 gives a right edge of 110.
HWND LibCreateWindow(const char* className, const char* title, uint32_t style, int32_t x, int32_t y, int32_t width,
                     int32_t height, HWND parent, uint32_t menu) {
  ui::WindowOptions windowOptions;
  windowOptions.className = className ? className : "";
  windowOptions.title = title ? title : "";
  windowOptions.parent = parent;
  windowOptions.rect = {x, y, x + width, y + height};
  windowOptions.visible = (style & ZEMTA_WS_VISIBLE) != 0;
  return ui::createWindow(windowOptions, ui::defaultWindowProc);
}

// Library resources are loaded before the dialog is looked up by id. With no parent, the main
// window owns the dialog.
HWND LibCreateDialog(int32_t dialogId, HWND parent, ZemtaDlgProc proc) {
  loadLibraryResources();
  if (!parent) parent = ui::mainWindow();
  return ui::createDialog(dialogId, parent, dialogProcOf(proc));
}

intptr_t LibDialogBox(int32_t dialogId, HWND parent, ZemtaDlgProc proc, LPARAM param) {
  loadLibraryResources();
  return ui::dialogBox(dialogId, parent, dialogProcOf(proc), param);
}

// Command id 2 posts a close instead of ending the dialog at once, and the close ends the dialog
// with 2, so both paths end it the same way. Returns 1 for messages it handles, 0 otherwise.
intptr_t CancelDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case ui::kWmInitDialog: return 1;
    case ui::kWmCommand:
      if (ui::lowWord(wParam) == 2) {
        ui::postMessage(dialog, ui::kWmClose, 0, 0);
        return 1;
      }
      return 0;
    case ui::kWmClose:
      ui::endDialog(dialog, 2);
      return 1;
    default: return 0;
  }
}

// Fills each non-null out parameter. The font is zeroed first so its unused fields read 0, and
// snprintf cuts the face name to fit with its zero. Returns null when the state cannot be read.
HIMC ImeGetStatus(HWND window, int32_t* open, uint32_t* conversion, uint32_t* sentence, ZemtaLogFont* font) {
  ui::ImeState state;
  // A window whose context was taken away has none to read.
  if (!ui::imeState(window, state) || !ui::imeAttached(window)) return nullptr;
  if (open) *open = state.open ? 1 : 0;
  if (conversion) *conversion = state.conversion;
  if (sentence) *sentence = state.sentence;
  if (font) {
    std::memset(font, 0, sizeof *font);
    font->height = state.fontHeight;
    font->weight = state.fontWeight;
    std::snprintf(font->faceName, sizeof font->faceName, "%s", state.fontFace.c_str());
  }
  return reinterpret_cast<HIMC>(window);  // the input context is the window's own
}

// context must come from ImeGetStatus, since it is turned back into the window. Nothing happens
// when the state cannot be read.
void ImeSetStatus(HIMC context, int32_t open, uint32_t conversion, uint32_t sentence, const ZemtaLogFont* font) {
  HWND window = reinterpret_cast<HWND>(context);
  ui::ImeState state;
  if (!ui::imeState(window, state)) return;
  state.open = true;  // opened first, so the modes apply to an open method
  state.conversion = conversion;
  state.sentence = sentence;
  ui::setImeState(window, state);
  // The second setImeState applies the caller's open flag, and the font when one is given, on top
  // of the modes.
  state.open = open != 0;
  if (font) {
    state.hasFont = true;
    state.fontHeight = font->height;
    state.fontWeight = font->weight;
    state.fontFace.assign(font->faceName, strnlen(font->faceName, sizeof font->faceName));
  }
  ui::setImeState(window, state);
}

// Returns the position the bar reports after the move, so any clamping by the bar shows in the
// result; -1 when the info cannot be read or the code is unknown.
int32_t ScrollCtlBar(HWND scrollBar, uint32_t code) {
  ui::ScrollInfo info;
  if (!ui::scrollInfo(scrollBar, info)) return -1;
  int32_t pos = info.position;
  switch (ui::lowWord(code)) {
    case 0: pos = std::max(info.minimum, pos - 1); break;
    // With maximum 100 and page 10, position 90 steps to 91, and 91 stays.
    case 1: if (pos <= info.maximum - info.page) ++pos; break;
    case 2: pos = std::max(0, pos - info.page); break;
    // Position 85 with page 10 and maximum 100 gives min(95, 91) = 91.
    case 3: pos = std::min(pos + info.page, info.maximum - info.page + 1); break;
    case 4:
    // Codes 4 and 5 take the new position from the high word of code.
    case 5: pos = static_cast<int32_t>(ui::highWord(code)); break;
    default: return -1;
  }
  ui::setScrollPosition(scrollBar, pos);
  ui::scrollInfo(scrollBar, info);
  return info.position;
}

// Products are 64-bit, so large percentages cannot overflow, and a negative percent gives black.
// 0x00804020 at 50 percent gives 0x00402010.
uint32_t ZemtaChangeBright(uint32_t colour, int32_t percent) {
  if (percent < 0) percent = 0;
  uint64_t p = static_cast<uint64_t>(percent);
  return rgb(capped((colour & 0xFF) * p / 100), capped(((colour >> 8) & 0xFF) * p / 100),
             capped(((colour >> 16) & 0xFF) * p / 100));
}

// The strictly largest channel picks the change: red largest sets blue to red×percent/100, green
// largest sets red to green×percent/100, and otherwise green gains blue×percent/100, each capped
// at 255. Red 200, green 10, blue 50 at 50 percent gives blue 100.
uint32_t ZemtaChangeContrast(uint32_t colour, int32_t percent) {
  if (percent < 0) percent = 0;
  uint64_t p = static_cast<uint64_t>(percent);
  uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  if (r > g && r > b) b = capped(r * p / 100);
  else if (g > r && g > b) r = capped(g * p / 100);
  else g = capped(g + b * p / 100);
  return rgb(r, g, b);
}

// Linear search of a fixed table; any code not listed, including any code above 0xFFFF, gives 0.
uint32_t GetLineCharMask(uint32_t code) {
  static const struct { uint16_t code, mask; } kMasks[] = {
      {0x86A2, 0x000A}, {0x86A3, 0x0A00}, {0x86A4, 0x0005}, {0x86A5, 0x0500}, {0x86AE, 0x0006}, {0x86B2, 0x000C},
      {0x86B6, 0x0003}, {0x86BA, 0x0009}, {0x86BD, 0x0900}, {0x86BE, 0x0007}, {0x86C6, 0x000D}, {0x86CE, 0x000E},
      {0x86D1, 0x0A04}, {0x86D6, 0x000B}, {0x86D9, 0x0A01}, {0x86DE, 0x000F},
  };
  for (const auto& m : kMasks)
    if (m.code == code) return m.mask;
  return 0;
}

// Each classifier folds the value to its low byte first and tests fixed ASCII ranges.
int32_t ZemtaIsSpace(int32_t c) {
  c &= 0xFF;
  return (c >= 9 && c <= 13) || c == ' ';
}
int32_t ZemtaIsDigit(int32_t c) {
  c &= 0xFF;
  return c >= '0' && c <= '9';
}
int32_t ZemtaIsAlnum(int32_t c) {
  c &= 0xFF;
  return ZemtaIsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Also accepts bytes 0xA1 to 0xDF, the single-byte kana of code page 932.
int32_t ZemtaIsAlnumKana(int32_t c) {
  c &= 0xFF;
  return ZemtaIsAlnum(c) || (c >= 0xA1 && c <= 0xDF);
}
// The lead and trail tests defer to the platform's code page 932 tables.
int32_t ZemtaIsLeadByte(int32_t c) {
  return platform::cp932::isLeadByte(static_cast<uint8_t>(c & 0xFF));
}
int32_t ZemtaIsTrailByte(int32_t c) {
  return platform::cp932::isTrailByte(static_cast<uint8_t>(c & 0xFF));
}
// Only a..z change; every other value comes back as its low byte.
int32_t ZemtaToUpper(int32_t c) {
  c &= 0xFF;
  return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
}
