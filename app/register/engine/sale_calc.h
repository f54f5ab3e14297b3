// The system lines (key type 8) that the register builds among the lines of a
// sale or report: subtotal, tax, change, counts and the like; their names and
// the one builder of their records.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnex::reg {

// Column of the name table: the display name, the print name, and the print
// name for the SA device (its half-width form, or the print name where there
// is none).
enum SystemLineColumn : int { kSystemDisplayName = 0, kSystemPrintName = 1, kSystemPrintNameSa = 2 };
inline constexpr uint16_t kSystemLineKinds = 56;

// The name of a kind (0-55) in a column; "" for kinds outside the table.
const char* SystemLineName(uint16_t kind, SystemLineColumn column);

// What "Tax Detail" writes into a system line's names: the tax rates of the
// general settings record, and the marks of the tax classes 0-3 that flag
// taxable ("Tax Out") and tax-included ("Tax In") amounts.
struct SystemLineRates {
  const uint8_t* settings = nullptr;
  std::string_view taxOut;
  std::string_view taxIn;
};

// Fills a 96-byte line record with the system line of a kind: key type 8, its
// names (the print name in its half-width form with halfWidth), its flags
// (double width for 0, 20-25, 40 and 45; printed without the yen sign for 20,
// 22 and 24), the void flag when voided, the amount as its price, and, given
// rates, the rate of the kind's tax written into both names. Every line of key
// type 8 the register makes is made here.
void FillSystemLine(void* record, uint16_t kind, int32_t amount, bool halfWidth, bool voided,
                    const SystemLineRates* rates);

}  // namespace varnex::reg
