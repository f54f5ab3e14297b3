// Discounts and surcharges by tax rate, and the subtotal key.
//
// Items of different rates and of inner and outer tax can be mixed in one
// sale, so an adjustment line carries a tax class and a rate slot like an
// item: FindAdjustTaxSlot takes them from the sale's item lines, and a
// subtotal adjustment (with bit 10 of the settings' tax word) is shared out
// over the rate slots in use by SplitAdjustByTaxSlot, one line per slot.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_adjustments.h"
#include "zemta/tax.h"

namespace varnex::reg {

namespace {


bool liveItem(const uint8_t* l) {
  return keyType(keyOf(l)) == kKeyDepartment && (flagsOf(l) & (line::kCcts | line::kClct)) == 0;
}

int32_t appliedSlot(const uint8_t* l) { return (flagsOf(l) >> line::kRateShift) & 3; }

// Flags of an adjustment line in a slot: the slot as its own and as the
// applied one (SetLineTaxFlags applies 減税), the class of the line's tax.
uint16_t slotFlags(uint16_t flags, int32_t slot, bool inner) {
  flags = static_cast<uint16_t>(flags & ~(0x000C | 0x0030 | line::kInnerTax));
  flags |= static_cast<uint16_t>((slot << 2) | (slot << line::kRateShift));
  if (inner) flags |= line::kInnerTax;
  return flags;
}

// Whether an amount (a share worked out in floating point) fits the 32-bit
// price of a line.
bool fitsRecord(double amount) { return amount >= -2147483648.0 && amount <= 2147483647.0; }

// The settings' tax word (bits 0-1 outer rounding ... bit 10 split by slot).
constexpr uint16_t kSplitBySlot = 0x0400;

}  // namespace

int32_t SaleAdjustments::TaxRateOfSlot(int32_t slot) const {
  static const FieldPlace* const kRates[4] = {&settings::kRate0, &settings::kRate1, &settings::kRate2,
                                              &settings::kRate3};
  if (slot < 0 || slot > 3 || !sale_.Engine()->Preferences().Record()) return 0;
  return getU16(sale_.Engine()->Preferences().Record(), kRates[slot]->offset);
}

int32_t SaleAdjustments::FindAdjustTaxSlot(int32_t* mixed, int32_t* inner, int32_t* slot, int32_t amountTest,
                                           int32_t pointsOnly) {
  *inner = 0;
  const int32_t amount = *slot;
  *slot = -1;
  int32_t rates[4];
  for (int s = 0; s < 4; ++s) rates[s] = TaxRateOfSlot(s);
  bool first = true, outerSeen = false, innerSeen = false, haveLowest = false;
  int32_t lowest = 0, lowestSlot = 0, highest = 0, highestSlot = 0;
  uint8_t l[line::kSize];
  for (int32_t n = state_.lineCount - 1; n >= 0; --n) {
    if (!sale_.ReadLine(n, l)) return sale_.ShowRegError(kErrBadHandle);
    if (pointsOnly && !(flagsOf(l) & line::kPointTarget)) continue;
    if (liveItem(l)) {
      const int32_t s = appliedSlot(l);
      const bool isInner = (flagsOf(l) & line::kInnerTax) != 0;
      if (isInner) {
        if (!innerSeen) highest = highestSlot = 0;
        innerSeen = true;
        *inner = 1;
      } else {
        outerSeen = true;
        if (rates[s] != 0 && (!haveLowest || rates[s] < lowest)) {
          lowest = rates[s];
          lowestSlot = s;
          haveLowest = true;
        }
      }
      if ((isInner || !innerSeen) && rates[s] != 0 && rates[s] > highest) {
        highest = rates[s];
        highestSlot = s;
      }
      if (first) {
        first = false;
        *slot = s;
        if (amountTest) break;
      }
    } else if (keyOf(l) == makeKeyCode(kKeyFunction, kFunctionSubtotal) && first) {
      // Lines before a subtotal no longer choose the slot; with the amount
      // test, slots too small for the amount take no part.
      if (amountTest)
        for (int s = 0; s < 4; ++s)
          if (state_.totals[saletotal::kOuterTaxable + s] < amount) rates[s] = 0;
      first = false;
    }
  }
  if (!outerSeen && !innerSeen) {
    if (!pointsOnly) return sale_.ShowRegError(kErrNoTarget);
    *mixed = 0;
    *slot = 0;
    return 1;
  }
  *mixed = outerSeen && innerSeen ? 1 : 0;
  if (*slot < 0) *slot = amountTest && !innerSeen ? lowestSlot : highestSlot;
  return 1;
}

int32_t SaleAdjustments::SplitAdjustByTaxSlot(uint16_t keyCode, const uint8_t* target, int32_t value,
                                              const uint16_t* attributes) {
  const uint16_t code = keyNumber(keyCode);
  const bool byAmount = code == kTrans2AmountDiscount || code == kTrans2AmountSurcharge;
  const bool negative = code == kTrans2AmountDiscount || code == kTrans2PercentDiscount;
  const int32_t targetAmount = getI32(target, line::kPrice);
  // The entered amount is shared in proportion to the target's amount: a
  // target of 0 has no proportions to share by.
  if (byAmount && targetAmount == 0) return sale_.ShowRegError(kErrNoTarget);
  int64_t sums[4] = {};
  uint8_t l[line::kSize];
  for (int32_t n = 0; n < state_.lineCount; ++n) {
    if (!sale_.ReadLine(n, l)) return sale_.ShowRegError(kErrBadHandle);
    if (liveItem(l)) sums[appliedSlot(l)] += getI32(l, line::kPrice);
  }
  const int32_t rounding = (*attributes >> attribute::kRoundingShift) & 3;
  int32_t amounts[4] = {};
  int64_t total = 0;
  int largest = -1;
  for (int s = 0; s < 4; ++s) {
    if (sums[s] == 0) continue;
    const double sum = static_cast<double>(negative ? -sums[s] : sums[s]);
    double share = byAmount ? sum / targetAmount * value : sum * value / 100.0;
    if (!fitsRecord(share)) return sale_.ShowRegError(kErrDigitLimit);
    amounts[s] = CalRound(&share, 0, rounding);
    total += amounts[s];
    if (largest < 0 || std::llabs(sums[s]) > std::llabs(sums[largest])) largest = s;
  }
  if (largest < 0) return sale_.ShowRegError(kErrNoTarget);
  // Rounded shares may miss the amount entered by a yen or two: the largest
  // slot takes the difference, so the lines add up to the amount exactly.
  if (byAmount) {
    const int64_t mended = amounts[largest] + (negative ? -int64_t{value} : int64_t{value}) - total;
    if (!fitsRecord(static_cast<double>(mended))) return sale_.ShowRegError(kErrDigitLimit);
    amounts[largest] = static_cast<int32_t>(mended);
  }

  bool pending = false;
  for (int s = 0; s < 4; ++s) {
    if (sums[s] == 0) continue;
    if (pending) {
      // The line of the slot before is written first; the line being made
      // stays aside meanwhile.
      uint8_t aside[line::kSize];
      std::memcpy(aside, state_.current, sizeof aside);
      if (!sale_.WriteLine(1, 0)) return sale_.ShowRegError(kErrBadHandle);
      std::memcpy(state_.current, aside, sizeof aside);
    }
    const uint16_t keep = static_cast<uint16_t>(flagsOf(state_.current) & line::kVoid);
    std::memset(state_.current + line::kCode, 0, line::kKeyCode - line::kCode);
    putU16(state_.current, line::kKeyCode, keyCode);
    putI32(state_.current, line::kUnit, 0);
    putI32(state_.current, line::kUnitPrice, byAmount ? 0 : value);
    putI32(state_.current, line::kPrice, amounts[s]);
    const uint16_t flags = static_cast<uint16_t>(slotFlags(flagsOf(target), s, flagsOf(target) & line::kInnerTax) |
                                                 keep);
    putU16(state_.current, line::kFlags, flags);
    uint16_t derived = CRegCom::LineFlagsToItemFlags(flags);
    if (!sale_.SetLineTaxFlags(&derived)) return sale_.ShowRegError(kErrDigitLimit);
    pending = true;
  }
  return 1;
}

// 3:30 amount discount, 3:31 percent discount, 3:32 amount surcharge, 3:33
// percent surcharge.
int32_t SaleAdjustments::AdjustKey(uint16_t keyCode, const uint8_t* keyRecord) {
  const uint16_t code = keyNumber(keyCode);
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  uint8_t target[line::kSize];
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksAdjust, target)) return kRefused;
  const bool percent = code == kTrans2PercentDiscount || code == kTrans2PercentSurcharge;
  const int32_t targetAmount = getI32(target, line::kPrice);
  int64_t value = 0;
  if (!sale_.KeyEntry().EntryValue(&value)) {
    value = getU16(keyRecord, transkey::kPreset.offset);
    if (value == 0) return sale_.ShowRegError(kErrEntryMissing);
  }
  if (percent && targetAmount == 0) return sale_.ShowRegError(kErrNoTarget);
  if (code == kTrans2PercentDiscount && value > 100) return sale_.ShowRegError(kErrAboveTarget);
  if (code == kTrans2AmountDiscount && value > targetAmount) return sale_.ShowRegError(kErrAboveTarget);
  sale_.NameFromRecord(keyRecord);

  const uint16_t taxWord = getU16(sale_.Engine()->Preferences().Record(), settings::kTaxWord);
  if (state_.words.subtotalTaken && (taxWord & kSplitBySlot)) {
    // The last line is written here, so that a failure takes back the lines
    // of the slots before it too (the key path puts the sale back as it was
    // on a refusal): the adjustment goes in whole or not at all.
    if (!SplitAdjustByTaxSlot(keyCode, target, static_cast<int32_t>(value), &attributes)) return kRefused;
    if (!sale_.WriteLine(1, 0)) return sale_.ShowRegError(kErrBadHandle);
    state_.message.clear();
    return kEnded;
  }

  int32_t mixed = 0, inner = 0;
  int32_t slot = static_cast<int32_t>(code == kTrans2PercentSurcharge ? targetAmount : value);
  const int32_t amountTest = code == kTrans2AmountDiscount || code == kTrans2PercentSurcharge;
  if (!FindAdjustTaxSlot(&mixed, &inner, &slot, amountTest, 0)) return kRefused;
  int64_t amount = value;
  if (percent) {
    double share = static_cast<double>(targetAmount) * static_cast<double>(value) / 100.0;
    if (!fitsRecord(share)) return sale_.ShowRegError(kErrDigitLimit);
    amount = CalRound(&share, 0, (attributes >> attribute::kRoundingShift) & 3);
  } else if (code == kTrans2AmountDiscount && sale_.App()->Settings().inputIncludPrice && !(inner && !mixed)) {
    // A price entered with its tax: an outer-tax target is discounted by the
    // tax-exclusive part, nudged so that the sale's total ends in a round ten.
    int32_t lastMixed = 0, lastInner = 0, lastSlot = static_cast<int32_t>(value);
    if (!FindAdjustTaxSlot(&lastMixed, &lastInner, &lastSlot, 1, 0)) return kRefused;
    if (!lastInner) {
      slot = lastSlot;
      inner = 0;
      const int32_t e = CalTaxInc(static_cast<int32_t>(value), 1, slot);
      int32_t outer[4];
      for (int s = 0; s < 4; ++s) outer[s] = state_.totals[saletotal::kOuterTaxable + s];
      const int32_t taxBefore = sale_.Engine()->OuterTaxOfRates(outer);
      outer[slot] -= e;
      const int64_t after = int64_t{state_.amount} - e - taxBefore + sale_.Engine()->OuterTaxOfRates(outer);
      const int32_t r = static_cast<int32_t>(((after % 10) + 10) % 10);
      amount = r < 3 ? e + r : r > 7 ? e + r - 10 : e;
    }
  }
  if (code == kTrans2AmountDiscount || code == kTrans2PercentDiscount) amount = -amount;
  // A percent of a large amount can pass what the line's price holds.
  if (!fitsRecord(static_cast<double>(amount))) return sale_.ShowRegError(kErrDigitLimit);
  const uint16_t keep = static_cast<uint16_t>(flagsOf(state_.current) & line::kVoid);
  putU16(state_.current, line::kKeyCode, keyCode);
  putI32(state_.current, line::kUnit, 0);
  putI32(state_.current, line::kUnitPrice, percent ? static_cast<int32_t>(value) : 0);
  putI32(state_.current, line::kPrice, static_cast<int32_t>(amount));
  // The adjustment keeps the tax exemptions of what it adjusts.
  const uint16_t inherited =
      flagsOf(target) & (line::kNonTaxable | line::kTaxExempt | line::kNoSpecialTax | line::kPointTarget);
  const uint16_t flags = static_cast<uint16_t>(slotFlags(inherited, slot, inner != 0 && (!mixed ||
                                                         (flagsOf(target) & line::kInnerTax))) | keep);
  putU16(state_.current, line::kFlags, flags);
  uint16_t derived = CRegCom::LineFlagsToItemFlags(flags);
  if (!sale_.SetLineTaxFlags(&derived)) return sale_.ShowRegError(kErrDigitLimit);
  return kWritten;
}

// 4:62: the sale so far, less its outer tax (the whole amount when outer
// and inner tax are mixed), in the slot and class of its items.
int32_t SaleAdjustments::SubtotalKey(const uint8_t* keyRecord) {
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksSubtotal, nullptr)) return kRefused;
  if (state_.words.subtotalTaken) return sale_.ShowRegError(kErrTwice);
  int32_t mixed = 0, inner = 0, slot = 0;
  if (!FindAdjustTaxSlot(&mixed, &inner, &slot, 0, 0)) return kRefused;
  int32_t outer[4];
  for (int s = 0; s < 4; ++s) outer[s] = state_.totals[saletotal::kOuterTaxable + s];
  sale_.NameFromRecord(keyRecord);
  putI32(state_.current, line::kPrice, mixed ? state_.amount : state_.amount - sale_.Engine()->OuterTaxOfRates(outer));
  putU16(state_.current, line::kFlags, slotFlags(flagsOf(state_.current), slot, mixed || inner));
  state_.words.subtotalTaken = 1;
  return kWritten;
}

}  // namespace varnex::reg
