// Item types: how a field's bytes inside a record are read through its bit
// field, typed in (input text), shown (display text) and mapped to SQL types,
// and the form-item operations that show and store line n of a form item.
//
// A form item repeats over its lines; line n's field lies at the item's record
// offset plus n times its step (with a step of 0 every line shows the same
// field, except that text items then advance by the display width). The record
// itself is held in segments walked column by column (see ItemForm in
// zemta/typed.h); a field must lie whole inside one segment.
#include "lib/core/item_types.h"

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/core/calendar.h"
#include "lib/core/little_endian.h"
#include "lib/core/report.h"
#include "lib/core/strcnvf.h"
#include "lib/core/typed_data.h"
#include "platform/base/cp932.h"
#include "zemta/date.h"
#include "zemta/scan.h"
#include "zemta/typed.h"

namespace zemta {
namespace {

// Era letters of the date items: the year maps to the Gregorian year as base + year.
constexpr char kShowaLetter = 'S';
// Showa year 1 is thus 1926 and "S50" is 1975; the Heisei and third-era bases below work the same
// way.
constexpr int32_t kShowaBase = 1925;
constexpr char kHeiseiLetter = 'H';
constexpr int32_t kHeiseiBase = 1988;

// The third era is the one that can change. ItemSetEra replaces both values, and dateWordOf and
// itemEraOf read them on every call, so a change applies to later input and display alike.
char g_thirdEraLetter = 'R';
int32_t g_thirdEraBase = 2018;

// Splits a position word into a shift (its low byte) and a width (its high byte), both in bits. A
// width of 0 means the whole field, up to 4 bytes. A shift of 32 or more is dropped along with its
// width. The width is then cut so the field ends by bit 31. For example 0x0709 gives shift 9 and
// width 7, and 0x0000 with a 2-byte size gives shift 0 and width 16.
void normalise(uint16_t position, int32_t size, uint32_t& shift, uint32_t& width) {
  shift = position & 0xFF;
  width = position >> 8;
  const uint32_t bits = 8u * static_cast<uint32_t>(size < 4 ? (size > 0 ? size : 0) : 4);
  if (shift >= 32) shift = 0, width = 0;
  if (width == 0) width = bits;
  if (shift + width > 32) width = 32 - shift;
}

// Width 32 is a case of its own because shifting 1u by 32 is undefined in C++; width 7 gives 0x7F.
uint32_t maskOf(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

// Bytes of a code page 932 text, at most limit, that never end on a lead byte.
size_t wholeCharacters(const uint8_t* text, size_t length, size_t limit) {
  return platform::cp932::fitLength(std::string_view(reinterpret_cast<const char*>(text), length), limit);
}

}  // namespace

// Reads up to the first 4 bytes little-endian, with bytes past the size left 0. It then takes
// width bits starting at shift and sign-extends them when asked. For example, position 0x0709 over
// bytes 0x21 0x30 gives (0x3021 >> 9) & 0x7F = 24. A signed 4-bit field holding 0b1010 comes back
// as 0xFFFFFFFA, that is -6. A size of 0 or less yields width 0 and returns 0.
uint32_t GetBitData(int32_t size, const uint8_t* field, uint16_t position, bool isSigned) {
  uint32_t word = 0;
  const int32_t n = size < 4 ? size : 4;
  for (int32_t i = 0; i < n; ++i) word |= uint32_t(field[i]) << (8 * i);
  uint32_t shift, width;
  normalise(position, size, shift, width);
  if (width == 0) return 0;
  uint32_t v = (word >> shift) & maskOf(width);
  if (isSigned && width < 32 && (v & (1u << (width - 1)))) v |= ~maskOf(width);
  return v;
}

// This is a read-modify-write of the same little-endian word, so bits outside the field and bytes
// past the fourth keep their values. Value bits above the width are dropped: 300 stored in an
// 8-bit field reads back as 44.
void SetBitData(uint16_t position, int32_t size, uint8_t* field, uint32_t value) {
  uint32_t word = 0;
  const int32_t n = size < 4 ? size : 4;
  for (int32_t i = 0; i < n; ++i) word |= uint32_t(field[i]) << (8 * i);
  uint32_t shift, width;
  normalise(position, size, shift, width);
  const uint32_t mask = maskOf(width) << shift;
  word = (word & ~mask) | ((value << shift) & mask);
  for (int32_t i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(word >> (8 * i));
}

// Only the low 6 bits name the type. The upper bits carry display options as ItemDataToStr reads
// them: comma 0x40, full width 0x80, decimals in bits 8-12 and the print flag in bits 13-15.
bool IsIntType(uint32_t t) {
  t &= 63;
  return (t >= 2 && t <= 7) || (t >= 14 && t <= 21) || (t >= 28 && t <= 32) || (t >= 34 && t <= 36) || t == 40 ||
         t == 41 || t == 46 || t == 47;
}

// The signed subset of the integer types. Callers ask GetBitData to sign-extend only these, which
// makes ItemMinData and ItemMaxData give a range around 0.
bool IsSignedIntType(uint32_t t) {
  t &= 63;
  return t == 7 || t == 28 || t == 29 || (t >= 34 && t <= 36) || t == 46 || t == 47;
}

// Float fields store a 4-byte float or an 8-byte double; ItemStrToData, ItemGetData, ItemSetData
// and the form-item functions refuse other sizes.
bool IsFloatType(uint32_t t) {
  t &= 63;
  return (t >= 8 && t <= 13) || t == 48 || t == 49;
}

namespace {

// Types 38 and 39 are text that ItemGetStr can blank by a condition word; 1 is text justified to
// the display width.
bool isTextType(uint32_t t) { return t == 0 || t == 1 || t == 38 || t == 39; }
// Choice types keep an index into fixed-width texts in the form text. Type 32 uses the value
// itself, type 34 picks the second text for any nonzero value, and type 35 picks the second text
// for 0.
bool isChoiceType(uint32_t t) { return t == 32 || t == 34 || t == 35; }
// Flag types come in pairs; the odd type of each pair stores "on" as 0.
bool isFlagType(uint32_t t) { return t >= 16 && t <= 21; }

// The printf conversion of the number types; null for the others.
const char* conversionOf(uint32_t t) {
  switch (t) {
    case 3: return "lo";
    case 4: case 40: case 41: return "lu";
    case 5: return "lx";
    case 6: return "lX";
    case 7: case 28: case 29: case 36: case 46: case 47: return "ld";
    case 8: case 13: case 48: case 49: return "f";
    case 9: return "e";
    case 10: return "E";
    case 11: return "g";
    case 12: return "G";
  }
  return nullptr;
}

// The DOS date word of an input date: optional era letter, year, month, day.
uint16_t dateWordOf(const char* text) {
  // Returns 0, the empty date, for any text it cannot read, so ItemStrToData stores a blank date
  // instead of failing. A letter is upper-cased before the era compare. Without a letter,
  // two-digit years 80-99 are 19xx and 00-79 are 20xx. For example "H10/4/1" is 1998 and "24/3/15"
  // is 2024.
  unsigned year = 0, month = 0, day = 0;
  char letter = 0;
  while (*text == ' ') ++text;
  if ((*text >= 'A' && *text <= 'Z') || (*text >= 'a' && *text <= 'z')) letter = static_cast<char>(*text++ & ~0x20);
  if (std::sscanf(text, "%u/%u/%u", &year, &month, &day) != 3) return 0;
  // Only two-digit years are accepted, with or without an era letter.
  if (year > 99 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  int64_t full;
  if (letter == kShowaLetter)
    full = kShowaBase + year;
  else if (letter == kHeiseiLetter)
    full = kHeiseiBase + year;
  else if (letter && letter == (g_thirdEraLetter & ~0x20))
    full = g_thirdEraBase + year;
  else if (letter)
    return 0;
  else
    full = year >= 80 ? 1900 + year : 2000 + year;
  // 1980 to 2107 is the span the 7-bit year of a DOS date word (1980 plus 0-127) can hold.
  if (full < 1980 || full > 2107) return 0;
  return toDosDate(full, static_cast<int>(month), static_cast<int>(day));
}

// The era a date item shows a year in: of Showa, Heisei and the third era, the
// one whose base year lies nearest below the year. False when none does.
bool itemEraOf(int64_t year, char& letter, int64_t& eraYear) {
  // A base must lie strictly below the year, so 1989 is Heisei 1 and 1988 is still Showa 63. On
  // equal bases the later entry in the list wins. A year no later than every base gives false, and
  // the caller then prints a plain two-digit year.
  const struct {
    char letter;
    int32_t base;
  } eras[3] = {{kShowaLetter, kShowaBase}, {kHeiseiLetter, kHeiseiBase}, {g_thirdEraLetter, g_thirdEraBase}};
  int best = -1;
  for (int i = 0; i < 3; ++i)
    if (eras[i].base < year && (best < 0 || eras[i].base >= eras[best].base)) best = i;
  if (best < 0) return false;
  letter = eras[best].letter;
  eraYear = year - eras[best].base;
  return true;
}

// The Japanese text of a date word (low 16 bits) and time word (high 16
// bits), by which of year, month, day and time are non-zero. The weekday of a
// date without its year or month is taken in the current year or month.
std::string japaneseDateText(uint32_t value) {
  // The date word keeps the year since 1980 in bits 9-15, the month in bits 5-8 and the day in
  // bits 0-4. The time word keeps the hour in bits 11-15 and the minute in bits 5-10; its seconds
  // are not shown.
  const uint16_t date = static_cast<uint16_t>(value);
  const uint16_t time = static_cast<uint16_t>(value >> 16);
  const unsigned yearBits = date >> 9, month = (date >> 5) & 15, day = date & 31;
  const unsigned year = 1980 + yearBits, hour = time >> 11, minute = (time >> 5) & 63;
  uint16_t today = 0;
  // Today's date is read only when the year or month is missing, to fill that gap for the weekday.
  if (!yearBits || !month) GetDate(&today, nullptr);
  const uint16_t dated = static_cast<uint16_t>(((yearBits ? yearBits : today >> 9u) << 9) |
                                               ((month ? month : (today >> 5u) & 15u) << 5) | day);
  const char* weekday = japaneseWeekday(GetWeek(dated));
  char b[80];
  // The branch follows the non-zero parts. A time with any date prints everything, and a year with
  // a day prints the full date even when the month is 0. All zero gives an empty text.
  if (time && date)
    std::snprintf(b, sizeof b, "%4u年%2u月%2u日(%2.2s)%2u時%2u分", year, month, day, weekday, hour, minute);
  else if (time)
    std::snprintf(b, sizeof b, "%2u時%2u分", hour, minute);
  else if (yearBits && day)
    std::snprintf(b, sizeof b, "%4u年%2u月%2u日(%2.2s)", year, month, day, weekday);
  else if (yearBits && month)
    std::snprintf(b, sizeof b, "%4u年%2u月", year, month);
  else if (month && day)
    std::snprintf(b, sizeof b, "%2u月%2u日(%2.2s)", month, day, weekday);
  else if (yearBits)
    std::snprintf(b, sizeof b, "%4u年", year);
  else if (month)
    std::snprintf(b, sizeof b, "%2u月", month);
  else if (day)
    std::snprintf(b, sizeof b, "%2u日(%2.2s)", day, weekday);
  else
    b[0] = 0;
  return b;
}

// Indexed by bits 13-15 of the item type: 1 is '-', 2 '+', 3 '0', 4 ' ' and 5 '#', while 0, 6 and
// 7 add no flag.
const char kPrintFlags[8] = {0, '-', '+', '0', ' ', '#', 0, 0};

}  // namespace

// Accepts blanks and tabs around the number, one sign, a "0x" prefix only in base 16, and digits
// below the base. Any other character, or no digit at all, returns false and leaves value
// untouched. "  -12 " in base 10 gives -12; "12a" fails in base 10 but gives 298 in base 16.
bool ParseWholeNumber(const char* text, int base, int64_t& value) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  // Past this the number fits no field: it saturates, and stays out of range.
  constexpr int64_t kCeiling = int64_t{1} << 40;
  int64_t n = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    int d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else break;
    if (d >= base) break;
    // Once n reaches 2^40 the remaining digits are counted but not added, so n never overflows and
    // stays far above any 32-bit field's range.
    if (n < kCeiling) n = n * base + d;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (digits == 0 || *p != '\0') return false;
  value = negative ? -n : n;
  return true;
}

// strtod skips leading whitespace itself, and trailing blanks and tabs are allowed. Other trailing
// text and NaN are refused. Infinity passes here; the callers' magnitude checks refuse it.
bool ParseWholeReal(const char* text, double& value) {
  if (!text) return false;
  char* end = nullptr;
  const double d = std::strtod(text, &end);
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || std::isnan(d)) return false;
  value = d;
  return true;
}

// Builds the field's smallest and largest values with ItemMinData and ItemMaxData and reads them
// back through the bit field, so width and sign follow the position word. A signed 8-bit field
// gives -128 to 127, an unsigned 7-bit field (position 0x0709) 0 to 127, and an unsigned 32-bit
// one 0 to 4294967295. Non-integer types and sizes outside 1 to 4 give false.
bool ItemIntRange(uint16_t itemType, uint16_t position, int32_t size, int64_t& lowest, int64_t& highest) {
  if (!IsIntType(itemType) || size <= 0 || size > 4) return false;
  const bool isSigned = IsSignedIntType(itemType);
  uint8_t low[4] = {}, high[4] = {};
  ItemMinData(itemType, position, size, low);
  ItemMaxData(itemType, position, size, high);
  const uint32_t lowBits = GetBitData(size, low, position, isSigned);
  const uint32_t highBits = GetBitData(size, high, position, isSigned);
  // Signed bits come back sign-extended to 32 and widen as int32. Unsigned bits widen as they are,
  // so 0xFFFFFFFF stays 4294967295.
  lowest = isSigned ? int64_t(int32_t(lowBits)) : int64_t(lowBits);
  highest = isSigned ? int64_t(int32_t(highBits)) : int64_t(highBits);
  return true;
}

// False also when ItemIntRange itself fails, so a value never fits a non-integer type.
bool ItemIntFits(uint16_t itemType, uint16_t position, int32_t size, int64_t value) {
  int64_t lowest = 0, highest = 0;
  return ItemIntRange(itemType, position, size, lowest, highest) && value >= lowest && value <= highest;
}

// Returns 1 when the bytes changed and 0 when the text stored what was already there. Returns -1
// on failure, and every failing path leaves the field as it was.
int32_t ItemStrToData(uint16_t itemType, uint16_t position, int32_t size, uint8_t* field, const char* text) {
  if (!field || !text || size <= 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  const uint32_t t = itemType & 63;
  // A copy of the old bytes, compared at the end to tell changed from unchanged.
  std::string before(reinterpret_cast<const char*>(field), static_cast<size_t>(size));
  if (IsIntType(t)) {
    // Integer fields over 4 bytes fail without a report, unlike the null checks above.
    if (size > 4) return -1;
    uint32_t v = 0;
    // A date that dateWordOf cannot read becomes 0, the blank date, rather than a failure.
    if (t == 14 || t == 31) {
      v = dateWordOf(text);
    } else if (t == 15) {
      unsigned h = 0, m = 0, s = 0;
      // Seconds are optional and stored halved, as in a DOS time word. "13:05:07" gives (13 << 11)
      // | (5 << 5) | 3 = 26787, which reads back as 13:05:06.
      if (std::sscanf(text, "%u:%u:%u", &h, &m, &s) < 2 || h > 23 || m > 59 || s > 59) return -1;
      v = (h << 11) | (m << 5) | (s / 2);
    } else if (isFlagType(t)) {
      // "ON" (or the stars that types 18 and 19 show) is on; odd types store it inverted.
      while (*text == ' ') ++text;
      const bool on = std::strncmp(text, "ON", 2) == 0 || ((t == 18 || t == 19) && *text == '*');
      // For type 17, "ON" stores 0 and anything else 1; for type 16 it is the reverse.
      v = (on != ((t & 1) != 0)) ? 1 : 0;
    } else {
      // A number is the whole text and fits the field: the bit field would
      // otherwise keep only its low bits, another number than the one typed.
      const int base = t == 3 ? 8 : (t == 5 || t == 6) ? 16 : 10;
      int64_t n = 0;
      // Octal is used for type 3, hex for types 5 and 6, and decimal for every other number type.
      if (!ParseWholeNumber(text, base, n) || !ItemIntFits(itemType, position, size, n)) return -1;
      v = static_cast<uint32_t>(n);
    }
    SetBitData(position, size, field, v);
  } else if (IsFloatType(t)) {
    if (size != 4 && size != 8) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    double d;
    // The magnitude bound also refuses infinity and, for a 4-byte field, any value that would
    // overflow a float.
    if (!ParseWholeReal(text, d) || !(std::fabs(d) <= (size == 4 ? double(FLT_MAX) : DBL_MAX))) return -1;
    if (size == 4) {
      float f = static_cast<float>(d);
      std::memcpy(field, &f, 4);
    } else {
      std::memcpy(field, &d, 8);
    }
  } else if (isTextType(t)) {
    size_t n = std::strlen(text);
    while (n && text[n - 1] == ' ') --n;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    // Trailing blanks were dropped and the rest is zero-padded to the size, so text of exactly the
    // size leaves no terminator in the field.
    std::memset(field, 0, static_cast<size_t>(size));
    std::memcpy(field, text, n);
  } else {
    // Other types take the text as raw bytes, blanks kept, also cut to the size and zero-padded.
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    std::memset(field, 0, static_cast<size_t>(size));
    std::memcpy(field, text, n);
  }
  return std::memcmp(before.data(), field, static_cast<size_t>(size)) != 0 ? 1 : 0;
}

// Returns an empty string for a size of 0 or less, a width outside 0 to 4095, or no value. For
// number types, value must hold 4 bytes (integers) or an 8-byte double (floats), whatever the size
// says. A width of 0 lets number text take its natural length.
std::string ItemDataToStr(uint16_t itemType, int32_t width, const uint8_t* value, int32_t size) {
  if (size <= 0 || width > 4095 || width < 0 || !value) return std::string();
  const uint32_t t = itemType & 63;
  // Decimals come from bits 8-12 (0 to 31); the print flag comes from bits 13-15 through
  // kPrintFlags.
  const uint32_t precision = (itemType >> 8) & 31;
  const char flag = kPrintFlags[itemType >> 13];
  const std::string flagText = flag ? std::string(1, flag) : std::string();
  char format[32];

  if (t == 1) {
    // Text at the display width: justified by printf itself, so that its
    // commas and blanks stay as they are.
    const size_t length = strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(size));
    const std::string s(reinterpret_cast<const char*>(value), wholeCharacters(value, length, length));
    // Width 10 and size 8 give "%10.8s", so "ABC" becomes seven blanks then ABC. Under the '-'
    // flag it becomes ABC then seven blanks.
    std::snprintf(format, sizeof format, "%%%s%d.%ds", flagText.c_str(), width, size);
    // Room for the width or the whole text, whichever printf writes, plus the terminator.
    std::string text(static_cast<size_t>(width) + s.size() + 1, '\0');
    const int n = std::snprintf(text.data(), text.size(), format, s.c_str());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (itemType & 0x80) text = toFullWidth(text);
    // Full-width conversion can double the bytes, so the result is cut back to the width on a
    // character boundary.
    if (width > 0) text.resize(wholeCharacters(reinterpret_cast<const uint8_t*>(text.data()), text.size(), width));
    return text;
  }
  if (!IsIntType(t) && !IsFloatType(t)) {
    // Text and raw bytes: copied, never ending on the lead byte of a double-byte character.
    const size_t length = strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(size));
    const size_t n = wholeCharacters(value, length, width > 0 ? static_cast<size_t>(width) : length);
    return std::string(reinterpret_cast<const char*>(value), n);
  }

  const char* conversion = conversionOf(t);
  int32_t integer = 0;
  // Integers always come as 4 bytes: the size may carry a reference word instead.
  if (IsIntType(t)) std::memcpy(&integer, value, 4);
  std::string text;
  // A date word for 2024-03-05 shows as "24/03/05". Under type 31 with the default third era it
  // shows as "R06/03/05", and at width 5 as " 3/ 5".
  if (t == 14 || t == 31) {
    const uint16_t w = static_cast<uint16_t>(integer);
    if (w == 0) {
      text = "  /  /  ";
    } else {
      const CivilDate c = fromDosDate(w);
      char letter = 0;
      int64_t eraYear = 0;
      char buffer[40];
      if (width == 5)
        std::snprintf(buffer, sizeof buffer, "%2u/%2u", unsigned(c.month), unsigned(c.day));
      else if (t == 31 && itemEraOf(c.year, letter, eraYear))
        std::snprintf(buffer, sizeof buffer, "%c%02u/%02u/%02u", letter, unsigned(eraYear), unsigned(c.month),
                      unsigned(c.day));
      else
        std::snprintf(buffer, sizeof buffer, "%02u/%02u/%02u", unsigned(c.year % 100), unsigned(c.month),
                      unsigned(c.day));
      text = buffer;
    }
  } else if (t == 15) {
    const uint32_t w = static_cast<uint16_t>(integer);
    char buffer[32];
    // Seconds are stored halved, so they are doubled back and always show even.
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", w >> 11, (w >> 5) & 63, (w & 31) * 2);
    text = buffer;
  } else if (t == 30) {
    text = japaneseDateText(static_cast<uint32_t>(integer));
  } else if (isFlagType(t)) {
    // Odd flag types keep "on" inverted, as their input stores it.
    const bool on = (integer != 0) != ((t & 1) != 0);
    // Types 18 and 19 fill the whole width with stars or blanks. Types 16 and 17 have no display
    // text here.
    if (t == 18 || t == 19) text.assign(static_cast<size_t>(width), on ? '*' : ' ');
    else if (t == 20 || t == 21) text = on ? "ON" : "OFF";
    else return "#Error!";
  } else if (!conversion) {
    // Integer types without a printf conversion, such as the choice types, have no display here;
    // ItemGetStr shows choices itself.
    return "#Error!";
  } else {
    // A print flag with no decimals asks for the number itself: a precision of
    // 0 would print nothing for 0 and make printf ignore the "0" flag.
    if (flag && precision == 0 && !IsFloatType(t))
      std::snprintf(format, sizeof format, "%%%s%d%s", flagText.c_str(), width, conversion);
    else
      std::snprintf(format, sizeof format, "%%%s%d.%u%s", flagText.c_str(), width, precision, conversion);
    // The 400 spare bytes hold even DBL_MAX printed with "%f": 309 digits before the point and at
    // most 31 decimals after it.
    std::string buffer(static_cast<size_t>(width) + 400, '\0');
    int n;
    if (IsFloatType(t)) {
      double d;
      std::memcpy(&d, value, std::min<size_t>(8, static_cast<size_t>(size)));
      // Floats always carry a precision: precision 0 with no flag gives "%5.0f" at width 5.
      n = std::snprintf(buffer.data(), buffer.size(), format, d);
    } else if (IsSignedIntType(t)) {
      // With flag '0', width 5 and no decimals, a value of 42 prints through "%05ld" as "00042".
      n = std::snprintf(buffer.data(), buffer.size(), format, static_cast<long>(integer));
    } else {
      n = std::snprintf(buffer.data(), buffer.size(), format, static_cast<unsigned long>(static_cast<uint32_t>(integer)));
    }
    text.assign(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
    // Type 13 is "%f" with trailing zeros removed: "12.500" becomes "12.5" and "3.000" becomes
    // "3".
    if (t == 13 && text.find('.') != std::string::npos) {
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
    }
  }

  // Justify and decorate through the number formatter.
  uint32_t flags = 0;
  // Print flag 1 is '-', so the formatter left-justifies on the same request the printf format
  // already got.
  if ((itemType >> 13) == 1) flags |= STRCNVF_LEFT;
  // Commas go only on printf-formatted numbers, never on dates, times or flags.
  if ((itemType & 0x40) && conversion) flags |= STRCNVF_COMMA;
  if (itemType & 0x80) flags |= STRCNVF_FULLWIDTH;
  if (t == 28) flags |= STRCNVF_YEN;
  if (t == 29) flags |= STRCNVF_YEN | STRCNVF_MINUS;
  // Dates, times and the Japanese date texts are no numbers: their zeros stay
  // (an hour 0 is no leading zero to drop).
  if (t == 14 || t == 15 || t == 30 || t == 31 || itemType >= 0x6000) flags |= STRCNVF_KEEPZERO;
  // A type 29 negative leaves its minus to the formatter. The printf '-' becomes a blank, and the
  // MINUS option stays only when there was one.
  if (t == 29 && !text.empty()) {
    const size_t minus = text.find('-');
    if (minus != std::string::npos) text[minus] = ' ';
    else flags &= ~STRCNVF_MINUS;
  }
  if (width == 0) {
    // No width given: room for every decoration, the blanks in front dropped.
    std::string buffer(text.size() * 3 + 8, ' ');
    // For "1234" the buffer is 20 bytes, with the digits in its last four.
    std::memcpy(buffer.data() + buffer.size() - text.size(), text.data(), text.size());
    StrCnvf(flags, static_cast<uint32_t>(buffer.size()), buffer.data());
    const size_t first = buffer.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : std::string(buffer.c_str() + first);
  }
  const size_t field = static_cast<size_t>(width);
  // A number wider than the field shows as stars, never cut to other digits.
  if (text.size() > field) return std::string(field, '*');
  // The text is right-aligned in width bytes plus a terminator, and the formatter works inside
  // those width bytes. For width 3, "1234" has already become "***".
  std::string buffer(field + 1, '\0');
  std::memset(buffer.data(), ' ', field - text.size());
  std::memcpy(buffer.data() + field - text.size(), text.data(), text.size());
  StrCnvf(flags, static_cast<uint32_t>(field), buffer.data());
  return std::string(buffer.c_str());
}

// An integer field gets all zero bits, the smallest unsigned value, or only the sign bit, the most
// negative signed value (-128 for 8 bits). Types neither integer nor float stay all zero.
void ItemMinData(uint16_t itemType, uint16_t position, int32_t size, uint8_t* out) {
  const uint32_t t = itemType & 63;
  std::memset(out, 0, static_cast<size_t>(size));
  if (IsIntType(t)) {
    uint32_t shift, width;
    normalise(position, size, shift, width);
    if (IsSignedIntType(t) && width) SetBitData(position, size, out, 1u << (width - 1));
  } else if (IsFloatType(t)) {
    if (size == 4) {
      float f = FLT_MIN;
      std::memcpy(out, &f, 4);
    } else if (size == 8) {
      double d = DBL_MIN;
      std::memcpy(out, &d, 8);
    }
  }
}

// Signed integers get every bit below the sign bit (127 for 8 bits). Unsigned ones get all ones,
// which SetBitData cuts to the width. Non-numeric types are filled with 0xFF.
void ItemMaxData(uint16_t itemType, uint16_t position, int32_t size, uint8_t* out) {
  const uint32_t t = itemType & 63;
  if (IsIntType(t)) {
    std::memset(out, 0, static_cast<size_t>(size));
    uint32_t shift, width;
    normalise(position, size, shift, width);
    SetBitData(position, size, out, IsSignedIntType(t) && width ? maskOf(width - 1) : 0xFFFFFFFFu);
  } else if (IsFloatType(t)) {
    std::memset(out, 0, static_cast<size_t>(size));
    if (size == 4) {
      float f = FLT_MAX;
      std::memcpy(out, &f, 4);
    } else if (size == 8) {
      double d = DBL_MAX;
      std::memcpy(out, &d, 8);
    }
  } else {
    std::memset(out, 0xFF, static_cast<size_t>(size));
  }
}

}  // namespace zemta

using namespace zemta;

// The letter is stored as given. Input compares it with the typed letter after clearing bit 5 of
// both, while display shows it unchanged. Returns the new base year.
ZEMTA_API int32_t ItemSetEra(char letter, int32_t baseYear) {
  g_thirdEraLetter = letter;
  g_thirdEraBase = baseYear;
  return baseYear;
}

namespace {

// Display width of a field by its type (ItemGetData's text).
int32_t displayWidth(uint16_t itemType, uint16_t position, int32_t size) {
  // Counts the digits needed for the widest value of the bit field. For 16 bits: ceil(16 × log10
  // 2) = 5 unsigned, ceil(15 × log10 2) + 1 = 6 signed with the sign, 6 in octal and 4 in hex.
  // When bits 8-12 are set, one place per three digits is added, so 5 becomes 6. Types 13, 48 and
  // 49 and the non-numeric types show their byte size.
  const uint32_t t = itemType & 63;
  if (t == 14 || t == 31) return 9;
  if (t == 15) return 8;
  if (IsIntType(t)) {
    uint32_t shift, width;
    normalise(position, size, shift, width);
    const double bits = width;
    int32_t digits;
    if (t == 3) digits = static_cast<int32_t>(std::ceil(bits / 3));
    else if (t == 5 || t == 6) digits = static_cast<int32_t>(std::ceil(bits / 4));
    else if (IsSignedIntType(t)) digits = static_cast<int32_t>(std::ceil((bits - 1) * std::log10(2.0))) + 1;
    else digits = static_cast<int32_t>(std::ceil(bits * std::log10(2.0)));
    if (itemType & 0x1F00) digits += (digits - 1) / 3;
    return digits;
  }
  if (t == 8) return size == 4 ? ((itemType & 0x1F00) ? 15 : 12) : ((itemType & 0x1F00) ? 24 : 19);
  if (t >= 9 && t <= 12) return size == 4 ? 17 : 24;
  return size;
}

}  // namespace

// Fills an ItemValue from its record as its kind asks. The text kind goes through ItemDataToStr at
// the type's display width, the number kinds fill integer and real together, and any other kind
// gets raw bytes. A null record zeroes the outputs and succeeds. Only bits 0-14 of the offset
// count; bit 15 is masked off, not taken as a header flag.
ZEMTA_API int32_t ItemGetData(ItemValue* v) {
  if (!v) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  if (!v->record) {
    v->integer = 0;
    v->real = 0;
    std::memset(v->text, 0, sizeof v->text);
    return 0;
  }
  const uint32_t t = v->type & 63;
  const uint8_t* field = v->record + (v->offset & 0x7FFF);
  const int32_t size = v->size;
  if (IsFloatType(t) && size != 4 && size != 8) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  double real = 0;
  int32_t integer = 0;
  // Both number forms are filled. An integer field also gives its real, and a float field gives
  // its integer truncated toward zero. Other types, and integers over 4 bytes, leave both 0.
  if (IsIntType(t) && size <= 4) {
    integer = static_cast<int32_t>(GetBitData(size, field, v->position, IsSignedIntType(t)));
    real = integer;
  } else if (IsFloatType(t)) {
    if (size == 4) {
      float f;
      std::memcpy(&f, field, 4);
      real = f;
    } else {
      std::memcpy(&real, field, 8);
    }
    integer = static_cast<int32_t>(real);
  }
  if (v->kind == ITEM_VALUE_TEXT) {
    int32_t width = displayWidth(v->type, v->position, size);
    // 4095 is the widest width ItemDataToStr accepts.
    if (width > 4095) width = 4095;
    std::string text;
    if (IsIntType(t)) {
      uint8_t bytes[4];
      std::memcpy(bytes, &integer, 4);
      // Integers are passed as 4 bytes and floats as an 8-byte double, even from a 4-byte float
      // field, since that is the form ItemDataToStr reads.
      text = size > 4 ? std::string("#Error!") : ItemDataToStr(v->type, width, bytes, 4);
    } else if (IsFloatType(t)) {
      uint8_t bytes[8];
      std::memcpy(bytes, &real, 8);
      text = ItemDataToStr(v->type, width, bytes, 8);
    } else {
      text = ItemDataToStr(v->type, width, field, size);
    }
    std::memset(v->text, 0, sizeof v->text);
    // The text is cut to leave its last byte 0.
    std::memcpy(v->text, text.data(), std::min(text.size(), sizeof v->text - 1));
  } else if (v->kind == ITEM_VALUE_INTEGER || v->kind == ITEM_VALUE_DOUBLE) {
    v->integer = integer;
    v->real = real;
  } else {
    std::memset(v->text, 0, sizeof v->text);
    // Raw copy, up to the text buffer's size; a field that fills the whole buffer leaves no
    // terminator.
    std::memcpy(v->text, field, static_cast<size_t>(std::min<int32_t>(size, sizeof v->text)));
  }
  return 0;
}

// Stores an ItemValue into its record. Text goes through ItemStrToData, whose result is returned
// as is. The number kinds go into integer or float fields, and any other kind is copied as raw
// bytes. Returns 1 when the field's bytes changed, 0 when not, and -1 after a failure.
ZEMTA_API int32_t ItemSetData(ItemValue* v) {
  if (!v || !v->record) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  const uint32_t t = v->type & 63;
  uint8_t* field = v->record + (v->offset & 0x7FFF);
  const int32_t size = v->size;
  if (v->kind == ITEM_VALUE_TEXT) {
    // The text is cut at its last byte so ItemStrToData always sees a terminated string.
    v->text[sizeof v->text - 1] = 0;
    return ItemStrToData(v->type, v->position, size, field, v->text);
  }
  std::string before(reinterpret_cast<const char*>(field), static_cast<size_t>(size));
  if (v->kind == ITEM_VALUE_INTEGER || v->kind == ITEM_VALUE_DOUBLE) {
    // An integer kind is widened to double for float fields. For integer fields the int value is
    // taken directly, and a double kind is truncated toward zero.
    const double real = v->kind == ITEM_VALUE_DOUBLE ? v->real : v->integer;
    if (IsIntType(t)) {
      if (size > 4) {
        ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
        return -1;
      }
      const int32_t integer = v->kind == ITEM_VALUE_DOUBLE ? static_cast<int32_t>(v->real) : v->integer;
      // No range check here: SetBitData keeps only the field's low bits.
      SetBitData(v->position, size, field, static_cast<uint32_t>(integer));
    } else if (IsFloatType(t)) {
      if (size == 4) {
        float f = static_cast<float>(real);
        std::memcpy(field, &f, 4);
      } else if (size == 8) {
        std::memcpy(field, &real, 8);
      } else {
        ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
        return -1;
      }
    } else {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
  } else {
    // Any other kind copies the text buffer's bytes, up to its size, without conversion.
    std::memcpy(field, v->text, static_cast<size_t>(std::min<int32_t>(size, sizeof v->text)));
  }
  return std::memcmp(before.data(), field, static_cast<size_t>(size)) != 0 ? 1 : 0;
}

// Maps a field to an SQL type code, name and column size, and returns the code. The checks run in
// order: text types 0 and 1 are CHAR with at most 255, floats go by size, and dates and times are
// TIMESTAMP. Every other type then goes by bit width or byte size to BIT, TINYINT, SMALLINT,
// BIGINT or INTEGER. Size 2 at position 0x0709 (7 bits) is TINYINT; size 4 at position 0 is
// INTEGER.
ZEMTA_API int32_t ItemConvSqlType(const ItemValue* field, int16_t* sqlType, char* typeName, int32_t* columnSize) {
  if (!field) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  const uint32_t t = field->type & 63;
  const int32_t s = field->size;
  uint32_t shift, w;
  normalise(field->position, s, shift, w);
  // A field over 4 bytes without a width byte is judged by its size alone.
  if ((field->position >> 8) == 0 && s > 4) w = 0;
  int16_t type;
  const char* name;
  int32_t column;
  if (t == 0 || t == 1) type = 1, name = "CHAR", column = s < 255 ? s : 255;
  else if (IsFloatType(t) && s > 4) type = 8, name = "DOUBLE", column = 15;
  else if (IsFloatType(t)) type = 7, name = "REAL", column = 7;
  else if (t == 14 || t == 15) type = 11, name = "TIMESTAMP", column = 19;
  else if (w == 1) type = -7, name = "BIT", column = 1;
  else if (s < 2 || (w > 0 && w < 9)) type = -6, name = "TINYINT", column = 3;
  else if (s < 3 || (w > 0 && w <= 16)) type = 5, name = "SMALLINT", column = 5;
  else if (s > 4) type = -5, name = "BIGINT", column = 19;
  else type = 4, name = "INTEGER", column = 10;
  if (sqlType) *sqlType = type;
  // typeName must have room for 16 bytes.
  if (typeName) std::snprintf(typeName, 16, "%s", name);
  if (columnSize) *columnSize = column;
  return type;
}

namespace {

// One row of the type list: a name and its SQL type code.
struct TypeInfo {
  const char* name;
  int16_t type;
};
// The row order is the index ItemGetTypeInfo serves. Codes 9 and -6 appear twice, and a search by
// code stops at the first, so DATETIME and TINYINT are reached only by index.
constexpr TypeInfo kTypeInfo[23] = {
    {"BIGINT", -5}, {"BINARY", -2}, {"BIT", -7}, {"CHAR", 1}, {"DATE", 9}, {"DECIMAL", 3},
    {"DOUBLE", 8}, {"FLOAT", 6}, {"INTEGER", 4}, {"LONGVARBINARY", -4}, {"LONGCHAR", -1}, {"CURRENCY", 2},
    {"REAL", 7}, {"SMALLINT", 5}, {"TIME", 10}, {"TIMESTAMP", 11}, {"BYTE", -6}, {"VARBINARY", -3},
    {"VARCHAR", 12}, {"DATETIME", 9}, {"TINYINT", -6}, {"NVARCHAR", -9}, {"GUID", -11},
};

// Codes not listed, such as 7 (REAL) and 3 (DECIMAL), give 0.
int32_t columnSizeOf(int16_t type) {
  switch (type) {
    case -4: case -1: return 0x3FFFFFFF;
    case -11: case -3: case -2: return 510;
    case 1: case 12: case -9: return 255;
    case 9: case 10: case 11: case 2: return 19;
    case 4: return 10;
    case 5: return 5;
    case 6: case 8: return 15;
    case -7: return 1;
    case -6: return 3;
    case -5: return 18;
  }
  return 0;
}

}  // namespace

// With no row, returns the row count 23. Otherwise it picks a row by SQL code when sqlType is
// non-zero, else by index, fills the row and returns the row's code. An unknown code or an index
// outside 0-22 fails.
ZEMTA_API int32_t ItemGetTypeInfo(ItemTypeInfoRow* row, int32_t sqlType, int32_t index) {
  if (!row) return 23;
  int found = -1;
  if (sqlType != 0) {
    for (int i = 0; i < 23; ++i)
      if (kTypeInfo[i].type == sqlType) {
        found = i;
        break;
      }
  } else if (index >= 0 && index < 23) {
    found = index;
  }
  if (found < 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  const TypeInfo& info = kTypeInfo[found];
  std::memset(row, 0, sizeof *row);
  std::snprintf(row->typeName, sizeof row->typeName, "%s", info.name);
  row->sqlType = info.type;
  row->columnSize = columnSizeOf(info.type);
  const bool binary = info.type == -11 || info.type == -3 || info.type == -2;
  const bool character = info.type == 1 || info.type == 12 || info.type == -9;
  const bool date = info.type >= 9 && info.type <= 11;
  // Binary literals take a "0x" prefix and no suffix. Character literals are quoted, and dates are
  // enclosed in '#', on both sides.
  const char* affix = binary ? "0x" : character ? "'" : date ? "#" : "";
  std::snprintf(row->literalPrefix, sizeof row->literalPrefix, "%s", affix);
  std::snprintf(row->literalSuffix, sizeof row->literalSuffix, "%s", binary ? "" : affix);
  if (binary || character) std::snprintf(row->createParams, sizeof row->createParams, "length");
  // Every row reports the same nullable and searchable values; only character types are
  // case-sensitive.
  row->nullable = 1;
  row->caseSensitive = character ? 1 : 0;
  row->searchable = 3;
  return info.type;
}

namespace zemta {

// ---------------------------------------------------------------------------
// Form items: line n of an item inside a record held in segments.

namespace {

// Bit 15 of an item's offset word: when set, the field lies in the form's header and the low 15
// bits are its offset there.
constexpr uint16_t kInHeader = 0x8000;

// The segment that holds a record offset, walking column by column, and the
// offset inside it; null at a zero-size segment or past the last one.
const ItemSegment* segmentOf(uint16_t rows, uint16_t columns, const ItemSegment* segments, int64_t offset,
                             int64_t& inside) {
  // Segments are stored row by row, with columns segments per row, but offsets run down each
  // column first. With 2 columns and 2 rows the order is segments 0, 2, 1, 3, so with 100-byte
  // segments offset 250 lands in segment 1 at 50.
  if (!segments || offset < 0) return nullptr;
  for (uint32_t i = 0; i < columns; ++i)
    for (uint32_t j = 0; j < rows; ++j) {
      const ItemSegment& segment = segments[i + uint32_t(columns) * j];
      // A zero-size segment ends the record; later segments are never reached.
      if (segment.size == 0) return nullptr;
      if (offset < segment.size) {
        inside = offset;
        return &segment;
      }
      offset -= segment.size;
    }
  return nullptr;
}

// length bytes at a record offset: through the segments, or directly in the
// table header when bit 15 of the offset word is set. Null after a report.
uint8_t* fieldAt(const ItemForm* form, uint16_t offsetWord, int64_t extra, int32_t length) {
  // Bit 15 is masked off first, so both paths see the same 15-bit offset plus the line's extra.
  const int64_t offset = (offsetWord & 0x7FFF) + extra;
  if (offsetWord & kInHeader) {
    // The field must end inside the header; the second test also refuses a zero-length field that
    // starts at its end.
    if (!form->header || offset < 0 || offset + std::max(length, 0) > form->headerSize ||
        offset >= form->headerSize) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return nullptr;
    }
    return form->header + offset;
  }
  // The segment walk takes an int32 offset, so larger offsets are refused before narrowing.
  if (offset > INT32_MAX) {
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return nullptr;
  }
  return ItemGetDataPtr(form, static_cast<int32_t>(offset), length);
}


// One line of a form item, its words read out and its field found.
struct FormLine {
  // The item's word array, kept so later steps can read words beyond those copied below.
  const uint16_t* words = nullptr;
  uint16_t type = 0;
  // The low 6 bits of type; type itself keeps the display options.
  uint32_t t = 0;
  // The display width, which ItemGetStr requires the caller's buffer to exceed.
  int32_t width = 0;
  int32_t size = 0;
  uint16_t position = 0;
  uint16_t step = 0;
  // Its meaning depends on the type. It is a value offset for numbers and flags, the start of the
  // choice texts in the form text, or the offset of a condition or reference word.
  uint16_t parameter = 0;
  // The line asked for, used by the offsets that grow with each line.
  int32_t line = 0;
  // The line's field, checked to hold size bytes whole.
  uint8_t* field = nullptr;
};

// False after a report: bad arguments, a line past the item's lines, a field
// outside the record.
bool locateLine(const ItemForm* form, const ItemFormItem* item, int32_t line, FormLine& out) {
  // The words are copied into out before the line check, so out is filled even when the line is
  // refused.
  if (!form || !item) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return false;
  }
  const uint16_t* w = item->words;
  out.words = w;
  out.type = w[ITEM_WORD_TYPE];
  out.t = out.type & 63;
  out.width = w[ITEM_WORD_WIDTH];
  out.size = w[ITEM_WORD_SIZE];
  out.position = w[ITEM_WORD_POSITION];
  out.step = w[ITEM_WORD_STEP];
  out.parameter = w[ITEM_WORD_PARAMETER];
  out.line = line;
  if (line < 0 || line >= w[ITEM_WORD_LINES]) {
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return false;
  }
  const int64_t lineOffset = out.step ? int64_t(line) * out.step : (out.t == 0 ? int64_t(line) * out.width : 0);
  // The field must hold size bytes whole, in the header or in one segment.
  out.field = fieldAt(form, w[ITEM_WORD_OFFSET], lineOffset, out.size);
  return out.field != nullptr;
}

// The value offset of a number line (types 2-7), counted once per line when
// every line shows the same field.
int64_t integerOffsetOf(const FormLine& l) {
  const int64_t offset = static_cast<int16_t>(l.parameter);
  return l.step ? offset : offset * (int64_t(l.line) + 1);
}

float floatOffsetOf(const FormLine& l) {
  // The float offset spans two words: the parameter as its low half and the next word as its high
  // half.
  const uint32_t bits = uint32_t(l.words[ITEM_WORD_PARAMETER]) | uint32_t(l.words[ITEM_WORD_PARAMETER + 1]) << 16;
  float offset;
  std::memcpy(&offset, &bits, 4);
  return l.step ? offset : offset * static_cast<float>(l.line + 1);
}

// A type 4 item two characters wide over the year bits of a date word with the
// offset -80 shows the year in two digits (2024 as 24).
bool isTwoDigitYear(const FormLine& l) {
  // The width doubles to 4 when the full-width bit 0x80 is set.
  return l.t == 4 && l.position == 0x0709 && static_cast<int16_t>(l.parameter) == -80 &&
         l.width == ((l.type & 0x80) ? 4 : 2);
}

// The choice area of a choice item: from its position to the nearest boundary.
int32_t choiceAreaOf(const ItemForm* form, const FormLine& l) {
  // The choice texts start at the parameter in the form text and run to the nearest later boundary
  // that ItemGetBreakLen finds.
  return ItemGetBreakLen(form->itemCount, form->items, form->textLength, l.parameter);
}

// Reads a 4- or 8-byte float field as a double; any other size fails after a report.
int32_t floatFieldOf(const FormLine& l, double& real) {
  if (l.size == 8) {
    std::memcpy(&real, l.field, 8);
  } else if (l.size == 4) {
    float f;
    std::memcpy(&f, l.field, 4);
    real = f;
  } else {
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return -1;
  }
  return 0;
}

// Callers check the size first; any size other than 4 is written as 8 bytes.
void storeFloat(const FormLine& l, double real) {
  if (l.size == 4) {
    const float f = static_cast<float>(real);
    std::memcpy(l.field, &f, 4);
  } else {
    std::memcpy(l.field, &real, 8);
  }
}

// A displayed number turned back into what the input scanners read: blanks,
// commas and full-width digits, the yen sign and a trailing minus undone.
std::string plainNumber(uint32_t t, const char* text) {
  // At most 4095 bytes are read. StrCnvf runs with the left-justify and keep-zero options, and the
  // string is then cut at the first NUL.
  std::string s(text, strnlen(text, 4095));
  if (s.empty()) return s;
  StrCnvf(STRCNVF_LEFT | STRCNVF_KEEPZERO, static_cast<uint32_t>(s.size()), s.data());
  s.resize(std::strlen(s.c_str()));
  // For types 28 and 29 the yen sign appears as a leading backslash byte.
  if ((t == 28 || t == 29) && !s.empty() && s[0] == '\\') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Type 29 shows its minus after the number, so "1234-" becomes "-1234".
  if (t == 29 && !s.empty() && s.back() == '-') {
    s.pop_back();
    s.insert(0, 1, '-');
  }
  return s;
}

// An empty text counts as blank.
bool isBlank(const char* text) {
  for (; *text; ++text)
    if (*text != ' ') return false;
  return true;
}

}  // namespace

}  // namespace zemta

using namespace zemta;

// Returns the address of length bytes at a record offset. It reports a range error when the offset
// lies past the segments or the bytes would cross into the next segment. A negative length counts
// as 0.
ZEMTA_API uint8_t* ItemGetDataPtr(const ItemForm* form, int32_t offset, int32_t length) {
  if (!form) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return nullptr;
  }
  int64_t inside = 0;
  const ItemSegment* segment = segmentOf(form->segmentRows, form->segmentColumns, form->segments, offset, inside);
  // The bytes asked for must lie whole inside the segment that holds the first.
  if (!segment || !segment->buffer || inside + std::max(length, 0) > segment->size) {
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return nullptr;
  }
  return segment->buffer + inside;
}

// Returns the segment that holds the line's field and, through offset when given, the field's
// place inside it. Unlike locateLine it adds only line × step, with no width fallback at step 0.
// It also refuses fields in the header and fails without a report.
ZEMTA_API const ItemSegment* ItemGetSegment(uint16_t rows, uint16_t columns, const ItemSegment* segments,
                                            const ItemFormItem* item, int32_t line, int32_t* offset) {
  if (!item || line < 0 || line >= item->words[ITEM_WORD_LINES]) return nullptr;
  const uint16_t offsetWord = item->words[ITEM_WORD_OFFSET];
  if (offsetWord & kInHeader) return nullptr;
  int64_t inside = 0;
  const ItemSegment* segment =
      segmentOf(rows, columns, segments, offsetWord + int64_t(line) * item->words[ITEM_WORD_STEP], inside);
  if (!segment || !segment->buffer) return nullptr;
  if (offset) *offset = static_cast<int32_t>(inside);
  return segment;
}

// Returns the distance from position to the nearest boundary after it, or to the text end.
// Boundaries are the parameter of every choice item or item with flag 0x400, plus words 15, 16,
// 19, 20 and 21 of items whose flags 0x800 to 0x8000 are set. For position 10, boundaries 4, 25
// and 40, and a text of 60, the result is 15.
ZEMTA_API int32_t ItemGetBreakLen(int32_t itemCount, const ItemFormItem* items, int32_t textLength,
                                  int32_t position) {
  if (position < 0 || position >= textLength) {
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return -1;
  }
  if (itemCount > 0 && !items) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  int32_t nearest = textLength;
  // The test is strictly greater, so a choice item's own parameter, equal to position, never ends
  // its own area.
  auto consider = [&](uint16_t boundary) {
    if (boundary > position && boundary < nearest) nearest = boundary;
  };
  static constexpr struct {
    uint16_t flag;
    int word;
  } kMarks[] = {{0x800, 15}, {0x1000, 16}, {0x2000, 19}, {0x4000, 20}, {0x8000, 21}};
  for (int32_t i = 0; i < itemCount; ++i) {
    const uint16_t* w = items[i].words;
    const uint16_t flags = w[ITEM_WORD_FLAGS];
    if ((flags & 0x400) || isChoiceType(w[ITEM_WORD_TYPE] & 63)) consider(w[ITEM_WORD_PARAMETER]);
    for (const auto& mark : kMarks)
      if (flags & mark.flag) consider(w[mark.word]);
  }
  return nearest - position;
}

// Writes the line's display text into buffer, always terminated and cut to size - 1 bytes on a
// character boundary. Number lines subtract their offsets first and show 0 as blanks when no print
// flag or decimals are set. Conditional types blank out by a condition word, and choice lines copy
// their choice text. Returns 0, or -1 on failure.
ZEMTA_API int32_t ItemGetStr(const ItemForm* form, const ItemFormItem* item, int32_t line, char* buffer,
                             int32_t size) {
  if (!buffer) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // The buffer must be longer than the display width; a null item is left for locateLine to
  // report.
  if (item && size <= item->words[ITEM_WORD_WIDTH]) {
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return -1;
  }
  FormLine l;
  if (!locateLine(form, item, line, l)) return -1;
  const uint32_t t = l.t;
  const bool integerType = IsIntType(t), floatType = IsFloatType(t);

  uint32_t integer = 0;
  double real = 0;
  if (integerType) {
    if (l.size > 4) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    integer = GetBitData(l.size, l.field, l.position, IsSignedIntType(t));
    if (t == 30) {
      // The date and time bits go back where the field keeps them.
      uint32_t shift, width;
      normalise(l.position, l.size, shift, width);
      integer <<= shift;
    }
  } else if (floatType) {
    if (floatFieldOf(l, real) < 0) return -1;
  }

  // For choice lines, value 2 with width 4 copies bytes 8 to 11 of the choice area; a value past
  // the area gives an empty text.
  if (isChoiceType(t)) {
    const int32_t area = choiceAreaOf(form, l);
    // The whole choice area must fit in the buffer, not just one choice.
    if (area < 0 || size <= area) return -1;
    if (!form->text) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    const uint64_t k = t == 32 ? uint64_t(integer) : t == 34 ? (integer != 0) : (integer == 0);
    const uint64_t start = k * uint64_t(l.width);
    size_t n = 0;
    if (l.width > 0 && start < uint64_t(area)) {
      n = static_cast<size_t>(std::min<uint64_t>(uint64_t(l.width), uint64_t(area) - start));
      std::memcpy(buffer, form->text + l.parameter + start, n);
    }
    buffer[n] = 0;
    return 0;
  }

  // Numbers of 0 are blank unless a print flag or decimals ask for them.
  bool blank = false;
  // The blank test uses the stored value before any offset. A type below 0x2000 has no print flag,
  // and bits 8-12 clear mean no decimals.
  if ((integerType || floatType) && !isFlagType(t) && l.type < 0x2000 && !(l.type & 0x1F00))
    blank = integerType ? integer == 0 : real == 0;

  if (t >= 2 && t <= 7) {
    // This is the stored value minus the offset. A two-digit year whose year bits hold 44 (2024)
    // gives 44 - (-80) = 124, shown as 24.
    integer = static_cast<uint32_t>(int64_t(int32_t(integer)) - integerOffsetOf(l));
    if (isTwoDigitYear(l) && integer >= 100) integer %= 100;
  } else if (t >= 8 && t <= 13) {
    real -= floatOffsetOf(l);
  } else if (isFlagType(t)) {
    // Flags subtract their parameter as a signed 16-bit number, the same offset ItemSetStr adds
    // back.
    integer -= static_cast<uint32_t>(int32_t(int16_t(l.parameter)));
  }

  // Conditional items: even types show when the condition word is 0, odd
  // types when it is not.
  const bool conditional = (t >= 38 && t <= 41) || ((t == 46 || t == 47) && integer == 0) ||
                           ((t == 48 || t == 49) && real == 0);
  if (conditional) {
    // The condition word lies at the parameter plus line × step in the record. It is read
    // little-endian through the segments, never from the header.
    const uint8_t* word = ItemGetDataPtr(form, static_cast<int32_t>(int64_t(line) * l.step + l.parameter), 2);
    if (!word) return -1;
    const uint16_t condition = get_u16le(word);
    if ((t & 1) ? condition == 0 : condition != 0) blank = true;
  }

  // Types 31 and 36 hand their reference word to the display in place of the size.
  int32_t valueSize = l.size;
  if (t == 31 || t == 36) {
    // The reference word's place is the parameter taken as an offset word, so its bit 15 selects
    // the header.
    const uint8_t* reference = fieldAt(form, l.parameter, 0, 2);
    if (!reference) return -1;
    // ItemDataToStr still reads the integer's 4 bytes; a reference word of 0 makes it return an
    // empty text.
    valueSize = get_u16le(reference);
  }

  std::string text;
  if (blank) {
    // A blank line is width blanks, as wide as a shown value.
    text.assign(static_cast<size_t>(l.width), ' ');
  } else if (integerType) {
    uint8_t bytes[4];
    std::memcpy(bytes, &integer, 4);
    text = ItemDataToStr(l.type, l.width, bytes, t == 31 || t == 36 ? valueSize : 4);
  } else if (floatType) {
    uint8_t bytes[8];
    std::memcpy(bytes, &real, 8);
    text = ItemDataToStr(l.type, l.width, bytes, 8);
  } else {
    text = ItemDataToStr(l.type, l.width, l.field, l.size);
  }
  // Cut on a character boundary so the buffer never ends on a lead byte.
  const size_t n = wholeCharacters(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                   static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return 0;
}

// Parses text for the line's field and stores it, returning 1 when the bytes changed, 0 when not
// and -1 on failure. Displayed numbers are undecorated by plainNumber first, and offsets that
// ItemGetStr subtracts are added back. Choice texts are looked up by their text, and type 30 has
// no input.
ZEMTA_API int32_t ItemSetStr(const ItemForm* form, const ItemFormItem* item, int32_t line, const char* text) {
  if (!text) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  FormLine l;
  if (!locateLine(form, item, line, l)) return -1;
  const uint32_t t = l.t;
  if ((IsIntType(t) && l.size > 4) || (IsFloatType(t) && l.size != 4 && l.size != 8) || t == 30) {
    // A field size the type cannot store, or a type without an input form.
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return -1;
  }
  const std::string before(reinterpret_cast<const char*>(l.field), static_cast<size_t>(l.size));
  // Only printf-formatted types count as displayed numbers; choice, flag, date and text input is
  // used as typed.
  const bool number = conversionOf(t) != nullptr;
  const std::string plain = number ? plainNumber(t, text) : std::string(text);

  if (isChoiceType(t)) {
    // The index of the choice whose text matches, trailing blanks aside.
    const int32_t area = choiceAreaOf(form, l);
    if (area < 0) return -1;
    if (!form->text || l.width == 0) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    auto trimmed = [](std::string s) {
      s.resize(std::strlen(s.c_str()));
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    const std::string wanted = trimmed(text);
    int64_t found = -1;
    // Each choice takes width bytes of the area, and the last may be shorter. For choices "YES NO
    // " at width 4, "NO" matches index 1. The first match wins.
    for (int64_t k = 0; k * l.width < area && found < 0; ++k) {
      const int64_t n = std::min<int64_t>(l.width, area - k * l.width);
      if (trimmed(std::string(form->text + l.parameter + k * l.width, static_cast<size_t>(n))) == wanted) found = k;
    }
    if (found < 0) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    // The stored value mirrors ItemGetStr's choice: type 34 stores 1 for any later choice, and
    // type 35 stores 1 only for the first.
    const uint32_t value = t == 32 ? static_cast<uint32_t>(found) : t == 34 ? (found != 0) : (found == 0);
    SetBitData(l.position, l.size, l.field, value);
  } else if (number && isBlank(plain.c_str())) {
    // A blank number is the 0 that shows blank.
    if (IsIntType(t)) SetBitData(l.position, l.size, l.field, 0);
    else storeFloat(l, 0);
  } else if ((t >= 2 && t <= 7) || isFlagType(t)) {
    // Read as the whole 32-bit value, the display's offset added back, then
    // stored through the bit field.
    uint8_t scratch[4] = {};
    if (ItemStrToData(l.type, 0, 4, scratch, number ? plain.c_str() : text) < 0) return -1;
    // The scratch bytes are read back little-endian as an int32.
    int64_t value = int32_t(scratch[0] | scratch[1] << 8 | scratch[2] << 16 | uint32_t(scratch[3]) << 24);
    // Types 3 to 6 are unsigned, so their bytes are re-read as uint32: "4000000000" stays positive
    // instead of wrapping to a negative int32.
    if (t == 3 || t == 4 || t == 5 || t == 6) value = static_cast<uint32_t>(value);
    if (isFlagType(t)) {
      // Flags get no range check; SetBitData keeps the low bits of the sum.
      value += static_cast<int16_t>(l.parameter);
    } else {
      value += integerOffsetOf(l);
      // A typed two-digit year wraps into the 1980-based field. "24" gives 24 - 80 = -56, plus 100
      // is 44, the year bits of 2024; "99" gives 19, that is 1999.
      if (isTwoDigitYear(l) && value < 0) value += 100;
      // The stored number must be the one typed, not its low bits.
      if (!ItemIntFits(l.type, l.position, l.size, value)) return -1;
    }
    SetBitData(l.position, l.size, l.field, static_cast<uint32_t>(value));
  } else if (t >= 8 && t <= 13) {
    double real;
    uint8_t scratch[8];
    // Parsed as an 8-byte double into scratch; the float offset is added back and storeFloat
    // narrows it to the field's size.
    if (ItemStrToData(l.type, 0, 8, scratch, plain.c_str()) < 0) return -1;
    std::memcpy(&real, scratch, 8);
    storeFloat(l, real + floatOffsetOf(l));
  } else if ((t == 14 || t == 31) && l.width == 5) {
    // Month and day only: the year stays the field's own.
    unsigned month = 0, day = 0;
    // The field's current date supplies the year: with 2024 stored, "3/15" becomes "24/3/15"
    // before ItemStrToData reads it.
    const CivilDate c = fromDosDate(static_cast<uint16_t>(GetBitData(l.size, l.field, l.position, false)));
    char dated[48];
    // Exactly one slash counts as month and day; a full date passes through unchanged.
    const bool monthDay =
        std::sscanf(text, "%u/%u", &month, &day) == 2 && std::strchr(std::strchr(text, '/') + 1, '/') == nullptr;
    if (monthDay) std::snprintf(dated, sizeof dated, "%02u/%u/%u", unsigned(c.year % 100), month, day);
    if (ItemStrToData(l.type, l.position, l.size, l.field, monthDay ? dated : text) < 0) return -1;
  } else {
    // Dates, times, full-width dates and text reach the field at its own position.
    if (ItemStrToData(l.type, l.position, l.size, l.field, number ? plain.c_str() : text) < 0) return -1;
  }
  return std::memcmp(before.data(), l.field, static_cast<size_t>(l.size)) != 0 ? 1 : 0;
}

// Copies the line's raw value into out. An integer field's bit field goes out as 4 bytes,
// sign-extended for signed types, with no display offset applied. A float field goes out as an
// 8-byte double, and any other field as its size in bytes. Returns the byte count, or -1 when out
// is too small or the line cannot be located.
ZEMTA_API int32_t ItemGetValue(const ItemForm* form, const ItemFormItem* item, int32_t line, void* out,
                               int32_t size) {
  if (!out) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  FormLine l;
  if (!locateLine(form, item, line, l)) return -1;
  if (IsIntType(l.t)) {
    if (l.size > 4 || size < 4) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    const uint32_t value = GetBitData(l.size, l.field, l.position, IsSignedIntType(l.t));
    std::memcpy(out, &value, 4);
    return 4;
  }
  if (IsFloatType(l.t)) {
    double real;
    if (floatFieldOf(l, real) < 0) return -1;
    if (size < 8) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    std::memcpy(out, &real, 8);
    return 8;
  }
  if (size < l.size) {
    ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
    return -1;
  }
  std::memcpy(out, l.field, static_cast<size_t>(l.size));
  return l.size;
}

// Stores a value of the given kind into the line's field, returning 1 when the bytes changed, 0
// when not and -1 on failure. Kinds other than integer and double copy size raw bytes from value
// for any type. No display offset is applied.
ZEMTA_API int32_t ItemSetValue(const ItemForm* form, const ItemFormItem* item, int32_t line, int32_t kind,
                               const void* value) {
  if (!value) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  FormLine l;
  if (!locateLine(form, item, line, l)) return -1;
  const std::string before(reinterpret_cast<const char*>(l.field), static_cast<size_t>(l.size));
  const bool numberKind = kind == ITEM_VALUE_INTEGER || kind == ITEM_VALUE_DOUBLE;
  double real = 0;
  if (kind == ITEM_VALUE_INTEGER) {
    int32_t integer;
    // An integer kind reads 4 bytes from value and a double kind reads 8.
    std::memcpy(&integer, value, 4);
    real = integer;
  } else if (kind == ITEM_VALUE_DOUBLE) {
    std::memcpy(&real, value, 8);
  }
  if (!numberKind) {
    std::memcpy(l.field, value, static_cast<size_t>(l.size));
  } else if (IsIntType(l.t)) {
    if (l.size > 4) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    // The field's own range, from its smallest and largest values.
    const bool isSigned = IsSignedIntType(l.t);
    uint8_t low[4] = {}, high[4] = {};
    ItemMinData(l.type, l.position, l.size, low);
    ItemMaxData(l.type, l.position, l.size, high);
    const uint32_t lowBits = GetBitData(l.size, low, l.position, isSigned);
    const uint32_t highBits = GetBitData(l.size, high, l.position, isSigned);
    const double lowest = isSigned ? double(int32_t(lowBits)) : double(lowBits);
    const double highest = isSigned ? double(int32_t(highBits)) : double(highBits);
    // Fractions are cut toward zero before the range test, so 3.9 stores 3 and -3.9 stores -3. NaN
    // fails every comparison and is refused.
    const double whole = std::trunc(real);
    if (!(whole >= lowest && whole <= highest)) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    const uint32_t bits = isSigned ? static_cast<uint32_t>(static_cast<int32_t>(whole)) : static_cast<uint32_t>(whole);
    SetBitData(l.position, l.size, l.field, bits);
  } else if (IsFloatType(l.t)) {
    if (l.size != 4 && l.size != 8) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    // Infinity and NaN fail this test too.
    const double largest = l.size == 4 ? double(FLT_MAX) : DBL_MAX;
    if (!(std::fabs(real) <= largest)) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    storeFloat(l, real);
  } else {
    // Text and raw fields take raw bytes only.
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return std::memcmp(before.data(), l.field, static_cast<size_t>(l.size)) != 0 ? 1 : 0;
}
