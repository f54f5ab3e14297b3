// Sale-wide tax switches and the special local tax line.
//
// 免税 (4:72) makes the whole open sale tax-exempt or taxable again, 減税
// (4:84) moves its standard-rate lines to the reduced rate (slot 1) or back.
// Both rewrite every line that takes part in the sale's tax (items,
// adjustments, the special local tax and service charge lines) in the file,
// the block and the list at once, then make the sale totals again from every
// line, so amounts that are no tax matter (points granted, the number of
// persons) stay counted. Key 4:73 adds the special local tax line when the
// taxable amount per person reaches the threshold of the settings.
#include <cstring>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_adjustments.h"
#include "zemta/tax.h"

namespace varnex::reg {

namespace {

using LineImage = std::array<uint8_t, line::kSize>;

bool takesPartInTax(uint16_t key) {
  const uint16_t type = keyType(key), code = keyNumber(key);
  return type == kKeyDepartment ||
         (type == kKeyTrans2 && code >= kTrans2AmountDiscount && code <= kTrans2PercentSurcharge) ||
         (type == kKeySystemLine && (code == kLineSpecialTax || code == kLineServiceCharge));
}

constexpr uint16_t kOwnSlot = 0x000C, kAppliedSlot = 0x0030;
constexpr uint16_t kReducedSlot = 1 << line::kRateShift;

}  // namespace

int32_t SaleAdjustments::TaxSwitchKey(uint16_t code, uint16_t keyAttributes) {
  if (!sale_.KeyEntry().CheckKeyEntry(keyAttributes, kChecksTaxToggle, nullptr)) return kRefused;
  if (code == kFunctionTaxReduction && TaxRateOfSlot(1) == 0) return sale_.ShowRegError(kErrReducedRate);
  if (!(code == kFunctionTaxExempt ? ToggleTaxExempt() : ToggleReducedRate())) return kRefused;
  return kShown;
}

int32_t SaleAdjustments::ToggleTaxExempt() { return ToggleSaleTax(false); }
int32_t SaleAdjustments::ToggleReducedRate() { return ToggleSaleTax(true); }

int32_t SaleAdjustments::ToggleSaleTax(bool reduced) {
  std::vector<LineImage> lines;
  if (!sale_.ReadAllLines(&lines)) return sale_.ShowRegError(kErrBadHandle);
  const bool on = !(reduced ? state_.taxReduced : state_.taxFree);
  for (LineImage& image : lines) {
    uint8_t* l = image.data();
    if (!takesPartInTax(getU16(l, line::kKeyCode))) continue;
    uint16_t f = getU16(l, line::kFlags);
    if (reduced) {
      // Only lines of the standard rate by their own slot move.
      if (f & kOwnSlot) continue;
      if (on && (f & kAppliedSlot) == 0) f = static_cast<uint16_t>(f | kReducedSlot);
      else if (!on && (f & kAppliedSlot) == kReducedSlot) f = static_cast<uint16_t>(f & ~kAppliedSlot);
    } else {
      f = on ? static_cast<uint16_t>(f | line::kTaxExempt) : static_cast<uint16_t>(f & ~line::kTaxExempt);
    }
    putU16(l, line::kFlags, f);
  }
  // The switch changes only once every line holds it.
  if (!sale_.ReplaceLines(lines)) return sale_.ShowRegError(kErrBadHandle);
  (reduced ? state_.taxReduced : state_.taxFree) = on ? 1 : 0;
  sale_.TotalsFromLines();
  sale_.ShowModifierStatus();
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, 0));
  sale_.UpdateCustomerDisplays(state_.previous, 'T', state_.amount);
  return 1;
}

int32_t SaleAdjustments::SpecialTaxKey(uint16_t keyAttributes) {
  if (!sale_.KeyEntry().CheckKeyEntry(keyAttributes, kChecksSpecialTax, nullptr)) return kRefused;
  const int32_t added = AddSpecialLocalTax();
  if (added < 0) return sale_.ShowRegError(kErrDigitLimit);
  if (added == 0) {
    putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, kFunctionSpecialTax));
    return kShown;
  }
  state_.words.taxService = 1;
  return kWritten;
}

int32_t SaleAdjustments::AddSpecialLocalTax() {
  const uint8_t* s = sale_.Engine()->Preferences().Record();
  if (!s) return 0;
  const int32_t rate = getU16(s, settings::kSpecialRate.offset);
  if (rate == 0) return 0;
  if (state_.totals[saletotal::kGuests] == 0) state_.totals[saletotal::kGuests] = 1;
  const int32_t persons = state_.totals[saletotal::kGuests];
  const int32_t base = state_.totals[saletotal::kSpecialBase];
  if (persons <= 0 || base / persons < getI32(s, settings::kSpecialThreshold.offset)) return 0;
  double tax = static_cast<double>(rate) * static_cast<double>(base) / 10000.0;
  const int32_t amount = CalRound(&tax, 0, static_cast<int32_t>(getBits(s, settings::kSpecialRounding)));
  sale_.BuildSystemLine(kLineSpecialTax, amount, 0);
  // The line itself bears no consumption tax.
  uint16_t attributes = attribute::kNonTaxable;
  return sale_.SetLineTaxFlags(&attributes) ? 1 : -1;
}

}  // namespace varnex::reg
