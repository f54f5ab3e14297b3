// The held-sale naming rules the register and the program's frames share.
#include "app/register/view/register_host.h"

#include <cstdio>

namespace varnex::reg {

std::string ReserveFileTitle(const std::string& path) {
  std::string base = path;
  // The extension goes first, at the last dot, then the folder at the last slash or backslash, or
  // else at a drive colon: "C:\LocDat\R01.csv" becomes "R01", and the title part " - R01".
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  size_t cut = base.find_last_of("\\/");
  if (cut == std::string::npos) cut = base.rfind(':');
  if (cut != std::string::npos) base.erase(0, cut + 1);
  return " - " + base;
}

std::string ReserveClassCode(int32_t reserveNameClass) {
  if (reserveNameClass < 1) return "";
  if (reserveNameClass == 1) return "02";
  char code[16];
  // Classes from 2 up map to two digits counted from 20: class 2 gives "20", class 3 gives "21".
  std::snprintf(code, sizeof code, "%02u", static_cast<unsigned>(reserveNameClass + 18));
  return code;
}

}  // namespace varnex::reg
