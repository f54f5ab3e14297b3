/*
 * Turns a 16-bit key-layout word into text: the low byte is a virtual-key code or a plain
 * character, and the Ctrl, Alt, Shift and virtual bits decide how it reads. GetVirtualKeyName
 * builds the names of digits, letters, keypad digits and F1–F24 from their code ranges and looks
 * every other code up in kNamedKeys. KeyWordText writes the spaced "Ctrl + " form with those
 * names. KeyWordCaption writes the compact "Ctrl+" form with key-cap captions, and falls back to
 * the Windows name without its "VK_" prefix.
 */
#include "app/register/view/key_text.h"

#include <cstdio>

#include "app/register/engine/records.h"

namespace varnex::reg {

namespace {

// One entry of a table that is searched from start to end; codes absent from it have no name.
struct NamedKey {
  uint8_t code;
  const char* name;
};

// The named codes of the Windows virtual-key list; the runs of letters,
// digits, keypad and function keys are made below.
const NamedKey kNamedKeys[] = {
    {1, "VK_LBUTTON"}, {2, "VK_RBUTTON"}, {3, "VK_CANCEL"}, {4, "VK_MBUTTON"}, {8, "VK_BACK"}, {9, "VK_TAB"},
    {12, "VK_CLEAR"}, {13, "VK_RETURN"}, {16, "VK_SHIFT"}, {17, "VK_CONTROL"}, {18, "VK_MENU"},
    {19, "VK_PAUSE"}, {20, "VK_CAPITAL"}, {21, "VK_KANA"}, {23, "VK_JUNJA"}, {24, "VK_FINAL"},
    {25, "VK_KANJI"}, {27, "VK_ESCAPE"}, {28, "VK_CONVERT"}, {29, "VK_NONCONVERT"}, {30, "VK_ACCEPT"},
    {31, "VK_MODECHANGE"}, {32, "VK_SPACE"}, {33, "VK_PRIOR"}, {34, "VK_NEXT"}, {35, "VK_END"},
    {36, "VK_HOME"}, {37, "VK_LEFT"}, {38, "VK_UP"}, {39, "VK_RIGHT"}, {40, "VK_DOWN"}, {41, "VK_SELECT"},
    {42, "VK_PRINT"}, {43, "VK_EXECUTE"}, {44, "VK_SNAPSHOT"}, {45, "VK_INSERT"}, {46, "VK_DELETE"},
    {47, "VK_HELP"}, {91, "VK_LWIN"}, {92, "VK_RWIN"}, {93, "VK_APPS"}, {106, "VK_MULTIPLY"},
    {107, "VK_ADD"}, {108, "VK_SEPARATOR"}, {109, "VK_SUBTRACT"}, {110, "VK_DECIMAL"}, {111, "VK_DIVIDE"},
    {144, "VK_NUMLOCK"}, {145, "VK_SCROLL"}, {160, "VK_LSHIFT"}, {161, "VK_RSHIFT"}, {162, "VK_LCONTROL"},
    {163, "VK_RCONTROL"}, {164, "VK_LMENU"}, {165, "VK_RMENU"}, {229, "VK_PROCESSKEY"}, {246, "VK_ATTN"},
    {247, "VK_CRSEL"}, {248, "VK_EXSEL"}, {249, "VK_EREOF"}, {250, "VK_PLAY"}, {251, "VK_ZOOM"},
    {252, "VK_NONAME"}, {253, "VK_PA1"}, {254, "VK_OEM_CLEAR"},
};

}  // namespace

std::string GetVirtualKeyName(uint32_t virtualKey) {
  // Only one-byte codes have names; the table's uint8_t codes could never match a larger value
  // anyway.
  if (virtualKey > 255) return std::string();
  if (virtualKey >= '0' && virtualKey <= '9') return "VK_" + std::string(1, static_cast<char>(virtualKey));
  if (virtualKey >= 'A' && virtualKey <= 'Z') return "VK_" + std::string(1, static_cast<char>(virtualKey));
  // Keypad digits 96–105: 100 gives "VK_NUMPAD4".
  if (virtualKey >= 96 && virtualKey <= 105) return "VK_NUMPAD" + std::to_string(virtualKey - 96);
  // Function keys 112–135 map to F1–F24: 112 gives "VK_F1" and 135 gives "VK_F24".
  if (virtualKey >= 112 && virtualKey <= 135) return "VK_F" + std::to_string(virtualKey - 111);
  // Any code not covered by a range or the table, such as 0 or 7, ends with the empty string
  // below.
  for (const NamedKey& k : kNamedKeys)
    if (k.code == virtualKey) return k.name;
  return std::string();
}

std::string KeyWordText(uint16_t word) {
  if (word == 0) return std::string();
  std::string text;
  // The prefixes always come in the order Ctrl, Alt, Shift, whatever bits are set: Ctrl plus
  // virtual code 13 gives "Ctrl + VK_RETURN".
  if (word & keylayout::kCtrl) text += "Ctrl + ";
  if (word & keylayout::kAlt) text += "Alt + ";
  if (word & keylayout::kShift) text += "Shift + ";
  const uint8_t low = static_cast<uint8_t>(word & 0xFF);
  if (word & keylayout::kVirtual) {
    const std::string name = GetVirtualKeyName(low);
    // A virtual code with no Windows name shows its number: 7 gives "?7".
    text += name.empty() ? "?" + std::to_string(low) : name;
  } else {
    // Without the virtual bit, the low byte is taken as a character and appended as it is.
    text += static_cast<char>(low);
  }
  return text;
}

namespace {

// Names a keyboard's caps carry, for the keys whose Windows name is not one.
struct CaptionedKey {
  uint8_t code;
  const char* caption;
};
// Captions are searched before the Windows names, so these keys read as their caps do ("Enter"
// rather than "RETURN").
const CaptionedKey kCaptions[] = {
    {8, "BackSpace"}, {9, "Tab"},       {13, "Enter"},    {27, "Esc"},       {32, "Space"},    {33, "PageUp"},
    {34, "PageDown"}, {35, "End"},      {36, "Home"},     {37, "Left"},      {38, "Up"},       {39, "Right"},
    {40, "Down"},     {45, "Insert"},   {46, "Delete"},   {106, "Num *"},    {107, "Num +"},   {109, "Num -"},
    {110, "Num ."},   {111, "Num /"},   {16, "Shift"},    {17, "Ctrl"},      {18, "Alt"},      {19, "Pause"},
    {20, "CapsLock"}, {144, "NumLock"}, {145, "ScrollLock"}, {44, "PrintScreen"},
};

std::string VirtualKeyCaption(uint8_t code) {
  if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return std::string(1, static_cast<char>(code));
  // Keypad digits: 96 gives "Num 0".
  if (code >= 96 && code <= 105) return "Num " + std::to_string(code - 96);
  if (code >= 112 && code <= 135) return "F" + std::to_string(code - 111);
  for (const CaptionedKey& k : kCaptions)
    if (k.code == code) return k.caption;
  // Any other named key: its Windows name without the prefix.
  const std::string name = GetVirtualKeyName(code);
  // substr(3) drops "VK_": 91 gives "LWIN"; a code with no name gives "?n".
  return name.empty() ? "?" + std::to_string(code) : name.substr(3);
}

}  // namespace

// Shift plus virtual 116 gives "Shift+F5"; Ctrl plus the character 'A' gives "Ctrl+A".
std::string KeyWordCaption(uint16_t word) {
  if (word == 0) return std::string();
  std::string text;
  if (word & keylayout::kCtrl) text += "Ctrl+";
  if (word & keylayout::kAlt) text += "Alt+";
  if (word & keylayout::kShift) text += "Shift+";
  const uint8_t low = static_cast<uint8_t>(word & 0xFF);
  if (word & keylayout::kVirtual)
    text += VirtualKeyCaption(low);
  else
    text += static_cast<char>(low);
  return text;
}

// A null record gives the empty string; otherwise the word is read at the key-word field's offset.
std::string GetKeyCodeText(const void* layoutRecord) {
  if (!layoutRecord) return std::string();
  return KeyWordText(getU16(static_cast<const uint8_t*>(layoutRecord), keylayout::kKeyWord.offset));
}

}  // namespace varnex::reg
