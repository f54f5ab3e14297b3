// Items by code (SaleItems, see sale_items.h): the PLU key 4:66 and the
// scanned-code routine in front of it.
//
// The clerk types or scans a code into the entry and presses the PLU key.
// The scanned-code routine first tells the in-store codes apart:
//   - order codes of the order-sales link: the mask of the link block (digits
//     fixed, S the order number) picks them out; the item comes from the
//     order found in the outside database;
//   - the two codes of a two-stage price tag (the two masks of the general
//     settings): the first stage may carry the department (D) and the tax
//     marks (T, K), the second the price (\ run, times 10 to the settings'
//     exponent); together they make one department line;
// every other code must end in a valid check digit and is looked up as a
// PLU: in the outside database when the PLU table is linked (what is found
// there is kept in the local table), else in the local table. The item then
// becomes a line of its department at its price, or waits for its price
// (open price, or 売価変更 pending).
//
// A refused code leaves the line being built and the sale state as they
// were: nothing of a half-read code leaks into the next item.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_items.h"
#include "zemta/scan.h"
#include "zemta/tax.h"

namespace varnex::reg {

namespace {

// General settings bytes of the two-stage price tag.
constexpr uint16_t kTagFlag1 = 76;     // non-zero: a completed tag line gets line flag 0x40
constexpr uint16_t kTagFlag2 = 92;     // non-zero: a completed tag line gets line flag 0x80
constexpr uint16_t kTagExponent = 93;  // tag price = price digits x 10^e (signed byte)
constexpr size_t kMaskPositions = 12;

std::string trimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The mask of a settings record or link block: up to 12 characters.
std::string maskText(const uint8_t* record, uint16_t offset) {
  return getText(record, offset, kMaskPositions);
}

double getDouble(const uint8_t* record, size_t offset) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | record[offset + static_cast<size_t>(i)];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An amount rounded to a whole yen away from zero, as the link's prices are.
int32_t roundAway(double value) {
  if (!std::isfinite(value)) return 0;
  return CalRound(&value, 0, 2);
}

// A caption with its amount right-aligned on one line of 24 columns.
std::string captionAmount(const std::string& caption, int32_t amount) {
  constexpr size_t kWidth = 24;
  const size_t room = caption.size() < kWidth ? kWidth - caption.size() : 1;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%*d", static_cast<int>(room), amount);
  std::string field(digits);
  field.resize(room, ' ');
  StrCnvf(6, static_cast<uint32_t>(room), field.data());
  return caption + field;
}

}  // namespace

// ---- the PLU key -------------------------------------------------------------------

int32_t SaleItems::PluKey() {
  // 1. A held-sale number brings its held sale back (never while one is
  // being replayed: its item codes are items).
  if (!sale_.Held().Replaying() && sale_.Held().IsHeldSaleNumber(state_.entry))
    return sale_.Held().ImportReserveFile(std::string(state_.entry), 0) ? kShown : kRefused;

  // 2. In-store codes.
  ScannedCode scanned;
  if (!ProcessScannedCode(&scanned)) return kRefused;
  if (scanned.tagHandled) return scanned.lineDone ? kWritten : kShown;

  // 3, 4. The item: outside, then local.
  uint8_t item[80] = {};
  uint8_t linkRecord[odbcplu::kLen] = {};
  bool linked = false;
  if (!PluLookup(scanned, item, &linked, linkRecord)) return kRefused;
  // What the outside database holds is kept as it is: the tax added below is
  // the line's, not the item's.
  uint8_t fetched[80];
  std::memcpy(fetched, item, sizeof fetched);

  uint16_t attributes = getU16(item, plu::kAttributes.offset);
  // 5. The item's own checks.
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksPluItem, nullptr)) return kRefused;

  // 6. Its department.
  uint16_t number = getU16(item, plu::kDepartment.offset);
  if (state_.words.twoStageSecond && number == 0) number = scanned.department;
  if (state_.words.twoStageSecond && number == 0)
    number = getU16(sale_.Engine()->Preferences().OrderBlock(), orderblock::kDefaultDepartment.offset);
  uint8_t departmentRecord[64] = {};
  const int32_t department = sale_.Engine()->GetDepartmentRecord(number, departmentRecord);
  if (department == CRegCom::kLookupFailed) return sale_.RefusedAsTold();
  if (department < 0) {
    number = 0;
    std::memset(departmentRecord, 0, sizeof departmentRecord);
  }

  // 7. Names and code.
  if (!isBlank(item, plu::kName.offset, plu::kName.size))
    std::memcpy(state_.current + line::kDisplayName, item + plu::kName.offset, line::kDisplayNameLen);
  else if (isBlank(state_.current, line::kDisplayName, line::kDisplayNameLen))
    std::memcpy(state_.current + line::kDisplayName, departmentRecord, line::kDisplayNameLen);
  if (!isBlank(item, plu::kPrintName.offset, plu::kPrintName.size))
    std::memcpy(state_.current + line::kPrintName, item + plu::kPrintName.offset, line::kPrintNameLen);
  else if (isBlank(state_.current, line::kPrintName, line::kPrintNameLen))
    std::memcpy(state_.current + line::kPrintName, departmentRecord + line::kDisplayNameLen, line::kPrintNameLen);
  if (!isBlank(item, plu::kCode.offset, plu::kCode.size))
    std::memcpy(state_.current + line::kCode, item + plu::kCode.offset, line::kCodeLen);
  if (scanned.quantity != 0) putI32(state_.current, line::kUnit, scanned.quantity);

  // 8. "Uchi Hen": outer-tax items are sold at their tax-inclusive price.
  int32_t itemPrice = getI32(item, plu::kUnitPrice.offset);
  if (sale_.App()->Settings().uchiHen &&
      !(attributes & (attribute::kInnerTax | attribute::kNonTaxable | attribute::kNoSpecialTax))) {
    attributes = static_cast<uint16_t>(attributes | attribute::kInnerTax);
    const uint16_t taxWord = getU16(sale_.Engine()->Preferences().Record(), settings::kTaxWord);
    itemPrice += CalTax(itemPrice, taxWord & 3, (attributes >> attribute::kRateShift) & 3);
  }

  // 9. An item of the outside database: the case and its net, then the
  // local copy.
  int32_t netShown = getI32(state_.current, line::kUnitNet);
  if (linked) {
    int32_t caseQuantity = getI32(linkRecord, odbcplu::kSaleUnit.offset);
    if (caseQuantity < 1) caseQuantity = 1;
    bool fits = true;
    const int32_t linePrice = getI32(state_.current, line::kUnitPrice);
    if (linePrice != 0) {
      const int64_t p = static_cast<int64_t>(linePrice) * caseQuantity;
      fits = p >= std::numeric_limits<int32_t>::min() && p <= std::numeric_limits<int32_t>::max();
      putI32(state_.current, line::kUnitPrice, static_cast<int32_t>(p));
    }
    const int32_t lineNet = getI32(state_.current, line::kUnitNet);
    if (lineNet != 0) {
      netShown = lineNet;
      const int64_t n = static_cast<int64_t>(lineNet) * caseQuantity;
      fits = fits && n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
      putI32(state_.current, line::kUnitNet, static_cast<int32_t>(n));
    } else {
      double cost = getDouble(linkRecord, odbcplu::kPurchasePrice.offset);
      const int32_t divisor = getI32(linkRecord, odbcplu::kPriceDivisor.offset);
      if (divisor != 0 && (sale_.Engine()->Link().OdbcState().pluFlags & odbclink::kPriceByDivisor)) cost /= divisor;
      putI32(state_.current, line::kUnitNet, roundAway(cost * caseQuantity));
      netShown = roundAway(cost);
    }
    if (!fits) return sale_.ShowRegError(kErrDigitLimit);
    if (sale_.Engine()->Link().CacheLinkedPlu(fetched) != 0) return sale_.ShowRegError(kErrBadHandle);
  }

  // 10. No price yet: the item waits for it (4:61 or 4:67).
  if (state_.words.priceChange || (getI32(state_.current, line::kUnitPrice) == 0 && itemPrice == 0)) {
    if (!state_.words.priceChange) {
      state_.words.priceChange = 1;
      sale_.ShowModifierStatus();
    }
    state_.entry.clear();
    putI32(state_.current, line::kUnitPrice, 0);
    if (number != 0) state_.words.pendingDepartment = number;
    state_.words.pendingAttributes = attributes;
    putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, kFunctionPlu));
    state_.message = captionAmount("売価", itemPrice) + "\n" + captionAmount("Net", netShown);
    return kShownWithMessage;
  }

  // 11. A line of the item's department.
  int32_t unitPrice = getI32(state_.current, line::kUnitPrice);
  if (unitPrice == 0) unitPrice = itemPrice;
  const int32_t quantity = getI32(state_.current, line::kUnit);
  const int64_t amount = static_cast<int64_t>(unitPrice) * (quantity == 0 ? 1 : quantity);
  if (amount < std::numeric_limits<int32_t>::min() || amount > std::numeric_limits<int32_t>::max())
    return sale_.ShowRegError(kErrDigitLimit);
  return DepartmentLine(number, departmentRecord, unitPrice, attributes);
}

// Steps 3 and 4 of the key: the item record of the code (80 bytes); linked
// says it came from the outside database, whose whole answer is then in
// linkRecord.
int32_t SaleItems::PluLookup(const ScannedCode& scanned, uint8_t* item, bool* linked, uint8_t* linkRecord) {
  *linked = false;
  if (sale_.Engine()->Link().OdbcState().kinds[odbcmap::slotOf(odbclink::kPlu)].count != 0) {
    const int32_t found = sale_.Engine()->Link().OdbcSelectPlu(scanned.code.c_str(), linkRecord);
    // A look-up that let the link go (the database did not answer in time,
    // told by the link) goes on with the register's own master.
    if (found < 0 && sale_.Engine()->Link().OdbcPluLinked()) return sale_.ShowRegError(kErrOdbc);
    if (found > 0) {
      std::memcpy(item, linkRecord, 80);
      *linked = true;
      return 1;
    }
  }
  const int32_t found = sale_.Engine()->GetPluRecord(scanned.code.c_str(), item);
  if (found == CRegCom::kLookupFailed) return sale_.RefusedAsTold();
  if (found < 0) {
    // An order line may name a product the shop does not keep: it is sold
    // in the order's department.
    if (!state_.words.twoStageSecond) return sale_.ShowRegError(kErrUnknownPlu);
    std::memset(item, 0, 80);
  }
  return 1;
}

// ---- the scanned-code routine ------------------------------------------------------

int32_t SaleItems::ProcessScannedCode(ScannedCode* scanned) {
  scanned->tagHandled = scanned->lineDone = 0;
  scanned->code = state_.entry;

  // Order codes of the order-sales link.
  const std::string orderMask = maskText(sale_.Engine()->Preferences().OrderBlock(), orderblock::kMask.offset);
  if (!state_.entry.empty() && !orderMask.empty() && sale_.Engine()->MatchOrderCodePattern(state_.entry.c_str()))
    return OrderCode(scanned);

  // Every other code ends in its check digit.
  if (BccCheck(state_.entry.c_str(), static_cast<int32_t>(state_.entry.size())) != 1)
    return sale_.ShowRegError(kErrCheckDigit);

  // Two-stage price tags.
  int32_t which = 0;
  if (sale_.Engine()->MatchPriceCodeMasks(state_.entry.c_str(), &which) == 1 || which == 0) return 1;
  if (which == 1) return PriceTagStage(1, scanned);
  if (!state_.words.twoStage) return sale_.ShowRegError(kErrFirstStageFirst);
  if (which != 2) return sale_.ShowRegError(kErrPriceTagSettings);
  return PriceTagStage(2, scanned);
}

int32_t SaleItems::OrderCode(ScannedCode* scanned) {
  const uint8_t* block = sale_.Engine()->Preferences().OrderBlock();
  const std::string mask = maskText(block, orderblock::kMask.offset);
  if (sale_.Engine()->Link().OdbcState().kinds[odbcmap::slotOf(odbclink::kOrders)].count == 0)
    return sale_.ShowRegError(kErrOdbcLinkSettings);
  const size_t first = mask.find_first_of("Ss");
  if (first == std::string::npos) return sale_.ShowRegError(kErrOrderSettings);
  if (getU16(block, orderblock::kCheckDigit.offset) != 0 &&
      BccCheck(state_.entry.c_str(), static_cast<int32_t>(state_.entry.size())) != 1)
    return sale_.ShowRegError(kErrCheckDigit);
  std::string number;
  for (size_t i = first; i < kMaskPositions && i < mask.size() && (mask[i] == 'S' || mask[i] == 's'); ++i) {
    if (i >= state_.entry.size()) return sale_.ShowRegError(kErrOrderDigits);
    number += state_.entry[i];
  }
  uint8_t order[odbcorder::kLen] = {};
  const int32_t found = sale_.Engine()->Link().GetOrderRecord(number.c_str(), order);
  if (found < 0) return sale_.ShowRegError(kErrOdbc);
  if (found == 0) return sale_.ShowRegError(kErrUnknownOrder);

  std::string code = trimRight(getText(order, odbcorder::kItemCode.offset, 13));
  if (code.empty()) code = trimRight(getText(block, orderblock::kDefaultCode.offset, orderblock::kDefaultCode.size));
  scanned->code = code;
  state_.words.twoStageSecond = 1;
  putI32(state_.current, line::kUnitPrice, roundAway(getDouble(order, odbcorder::kUnitPrice.offset)));
  putI32(state_.current, line::kUnitNet, roundAway(getDouble(order, odbcorder::kPurchasePrice.offset)));
  const std::string name = trimRight(getText(order, odbcorder::kName.offset, odbcorder::kName.size));
  if (!name.empty()) putText(state_.current, line::kDisplayName, line::kDisplayNameLen, name);
  const std::string printName = trimRight(getText(order, odbcorder::kPrintName.offset, odbcorder::kPrintName.size));
  if (!printName.empty()) putText(state_.current, line::kPrintName, line::kPrintNameLen, printName);
  putText(state_.current, line::kSubCode, line::kSubCodeLen, state_.entry);
  if (getU16(block, orderblock::kLineFlag.offset) != 0)
    putU16(state_.current, line::kFlags, static_cast<uint16_t>(getU16(state_.current, line::kFlags) | line::kPscd));
  scanned->quantity = getI32(order, odbcorder::kQuantity.offset);
  scanned->department = getU16(order, odbcorder::kDepartment.offset);
  return 1;
}

// One stage of a two-stage price tag (1 or 2): its marks, department and
// price go onto the current line.
int32_t SaleItems::PriceTagStage(int32_t stage, ScannedCode* scanned) {
  const uint8_t* s = sale_.Engine()->Preferences().Record();
  if (stage == 1)
    putText(state_.current, line::kCode, line::kCodeLen, state_.entry);
  else
    putText(state_.current, line::kSubCode, line::kSubCodeLen, state_.entry);
  scanned->tagHandled = 1;
  const std::string mask =
      maskText(s, stage == 1 ? settings::kPriceMask1.offset : settings::kPriceMask2.offset);
  const std::string& code = state_.entry;

  // T and K: only the first of each counts; "0" there sets the mark.
  uint16_t flags = getU16(state_.current, line::kFlags);
  const size_t t = mask.find('T'), k = mask.find('K');
  if (t != std::string::npos && t < code.size() && code[t] == '0') flags |= line::kInnerTax;
  if (k != std::string::npos && k < code.size() && code[k] == '0') flags |= line::kNonTaxable;
  putU16(state_.current, line::kFlags, flags);

  // A run of D (department) or \ (price) from its first character.
  auto run = [&](char mark, int64_t* value) -> int32_t {
    const size_t from = mask.find(mark);
    if (from == std::string::npos) return 0;
    size_t to = from;
    while (to < mask.size() && mask[to] == mark) ++to;
    if (code.size() < to) return -1;
    int64_t v = 0;
    for (size_t i = from; i < to; ++i) v = v * 10 + (code[i] >= '0' && code[i] <= '9' ? code[i] - '0' : 0);
    *value = v;
    return 1;
  };
  int64_t department = 0, digits = 0;
  const int32_t hasDepartment = run('D', &department);
  if (hasDepartment < 0) return sale_.ShowRegError(kErrPriceTagDigits);
  if (hasDepartment > 0) {
    if (department > 0xFFF) return sale_.ShowRegError(kErrUnknownDepartmentLink);
    state_.words.pendingDepartment = static_cast<int32_t>(department);
  }
  const int32_t hasPrice = run('\\', &digits);
  if (hasPrice < 0) return sale_.ShowRegError(kErrPriceTagDigits);
  if (hasPrice > 0) {
    const int exponent = static_cast<int8_t>(s[kTagExponent]);
    double price = static_cast<double>(digits) * std::pow(10.0, exponent);
    price = std::trunc(price);
    if (price > std::numeric_limits<int32_t>::max()) return sale_.ShowRegError(kErrDigitLimit);
    putI32(state_.current, line::kUnitPrice, static_cast<int32_t>(price));
  }

  // The department of the tag: its names and its checks.
  uint16_t attributes = 0;
  const int32_t pending = state_.words.pendingDepartment;
  if (pending != 0) {
    uint8_t record[64] = {};
    const int32_t found = sale_.Engine()->GetDepartmentRecord(static_cast<uint32_t>(pending), record);
    if (found == CRegCom::kLookupFailed) return sale_.RefusedAsTold();
    if (found < 0) return sale_.ShowRegError(kErrUnknownDepartmentLink);
    sale_.NameFromRecord(record);
    attributes = getU16(record, department::kAttributes.offset);
    state_.words.pendingDepartment = 0;
  }
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksPluItem, nullptr)) return 0;
  state_.words.pendingDepartment = pending;

  if (stage == 1) {
    state_.entry.clear();
    state_.words.twoStage = 1;
    putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, 0));
    sale_.ShowModifierStatus();
    return 1;
  }
  if (state_.words.priceChange) {
    state_.entry.clear();
    putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, 0));
    return 1;
  }
  // The tag's department makes the line; a tag that named none has no
  // department to sell in.
  if (pending == 0) return sale_.ShowRegError(kErrNoDepartmentLink);
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyDepartment, static_cast<uint16_t>(pending)));
  // The tag's marks, on top of the department's own tax class (its rate).
  uint16_t lineAttributes = CRegCom::LineFlagsToItemFlags(getU16(state_.current, line::kFlags));
  lineAttributes |= static_cast<uint16_t>(attributes & ((3u << attribute::kRateShift) | attribute::kInnerTax |
                                                        attribute::kNonTaxable | attribute::kNoSpecialTax |
                                                        attribute::kPointTarget));
  if (!sale_.ApplyTaxToUnitPrice(&lineAttributes) || !sale_.SetLineTaxFlags(&lineAttributes))
    return sale_.ShowRegError(kErrDigitLimit);
  flags = getU16(state_.current, line::kFlags);
  if (s[kTagFlag1]) flags |= line::kPcd;
  if (s[kTagFlag2]) flags |= line::kPscd;
  putU16(state_.current, line::kFlags, flags);
  scanned->lineDone = 1;
  return 1;
}

}  // namespace varnex::reg
