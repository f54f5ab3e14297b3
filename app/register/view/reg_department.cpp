// Department keys (SaleItems, see sale_items.h): the department keys, the
// department link (4:58) with its link amount (4:59), and the price change
// (売価変更, 4:60). Items by code are in reg_plu.cpp.
#include <cstring>
#include <string>

#include "app/register/engine/reg_com.h"
#include "app/register/view/line_amount.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_items.h"

namespace varnex::reg {

int32_t SaleItems::DepartmentKey(uint16_t keyCode) {
  uint8_t record[64] = {};
  const int32_t found = sale_.Engine()->GetDepartmentRecord(keyNumber(keyCode), record);
  if (found == CRegCom::kLookupFailed) return sale_.RefusedAsTold();
  if (found < 0) return sale_.ShowRegError(kErrBadHandle);
  const uint16_t attributes = getU16(record, department::kAttributes.offset);
  const int32_t preset = getI32(record, department::kUnitPrice.offset);
  const bool listSelection = getU16(record, department::kListSelect.offset) != 0 && preset == 0 && state_.entry.empty();
  // Nothing else refuses a department forbidden in this mode (the engine
  // does not either), so the department key keeps its mode check.
  const uint32_t mask = (listSelection ? 0x4D9u : 0x14D9u) & ~static_cast<uint32_t>(kCheckSkipMode);
  uint8_t target[line::kSize];
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, mask, target)) return kRefused;
  // A department of the list without a price of its own: its items are
  // picked from the picker.
  // (A screen without a picker goes on as with any department.)
  if (listSelection) {
    const int32_t opened = sale_.OpenPicker(keyNumber(keyCode));
    if (opened >= 0) return opened > 0 ? kShown : kRefused;
  }

  int64_t unitPrice = 0;
  if (!sale_.KeyEntry().EntryValue(&unitPrice)) {
    unitPrice = DepartmentPrice(keyNumber(keyCode), record, target);
    if (unitPrice == 0) return sale_.ShowRegError(kErrEntryMissing);
  }
  bool fits = true;
  const int32_t quantity = getI32(state_.current, line::kUnit);
  multiplyChecked(unitPrice, quantity == 0 ? 1 : quantity, &fits);
  if (!fits) return sale_.ShowRegError(kErrDigitLimit);
  return DepartmentLine(keyNumber(keyCode), record, static_cast<int32_t>(unitPrice), attributes);
}

// The current line becomes an item line of the department at the unit
// price, taxed with the attribute word of its master (department or item).
int32_t SaleItems::DepartmentLine(uint16_t number, const uint8_t* record, int32_t unitPrice, uint16_t attributes,
                                  int32_t forceMerge) {
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyDepartment, number));
  if (isBlank(state_.current, line::kDisplayName, line::kDisplayNameLen)) sale_.NameFromRecord(record);
  putI32(state_.current, line::kUnitPrice, unitPrice);
  uint16_t source = attributes;
  if (!sale_.ApplyTaxToUnitPrice(&source) || !sale_.SetLineTaxFlags(&source)) return sale_.ShowRegError(kErrDigitLimit);
  // A repeat of an earlier item raises that line's quantity instead.
  return sale_.Corrections().MergeRepeatedLine(forceMerge) == 0 ? kEnded : kWritten;
}

// The price of the department: the last line's when that is the same
// department without a code, else its preset price.
int32_t SaleItems::DepartmentPrice(uint16_t number, const uint8_t* record, const uint8_t* target) const {
  if (keyOf(target) == makeKeyCode(kKeyDepartment, number) && isBlank(target, line::kCode, line::kCodeLen))
    return getI32(target, line::kUnitPrice);
  return getI32(record, department::kUnitPrice.offset);
}

int32_t SaleItems::DepartmentLinkKey(uint16_t code) {
  int64_t number = 0;
  const bool entered = sale_.KeyEntry().EntryValue(&number);
  uint8_t record[64] = {};
  if ((entered && number == 0) || number > 0xFFF) return sale_.ShowRegError(kErrUnknownDepartmentLink);
  const int32_t found = sale_.Engine()->GetDepartmentRecord(static_cast<uint32_t>(number), record);
  if (found == CRegCom::kLookupFailed) return sale_.RefusedAsTold();
  if (found < 0) return sale_.ShowRegError(kErrUnknownDepartmentLink);
  const uint16_t attributes = getU16(record, department::kAttributes.offset);
  uint8_t target[line::kSize];
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksDepartmentLink, target)) return kRefused;
  // Without an entry the department is picked from the list.
  if (!entered) {
    const int32_t opened = sale_.OpenPicker(0);
    if (opened > 0) return kShown;
    return opened == 0 ? kRefused : sale_.ShowRegError(kErrNoListDepartment);
  }
  if (state_.entry.size() > 4) return sale_.ShowRegError(kErrDigitLimit);
  const uint16_t department = static_cast<uint16_t>(number);
  const int32_t price = DepartmentPrice(department, record, target);
  if (!state_.words.priceChange && price != 0) {
    state_.entry.clear();
    return DepartmentLine(department, record, price, attributes);
  }
  state_.words.pendingDepartment = department;
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, code));
  state_.entry.clear();
  return kShown;
}

int32_t SaleItems::LinkAmountKey() {
  if (!state_.words.pendingDepartment) return sale_.ShowRegError(kErrNoDepartmentLink);
  uint8_t record[64] = {};
  const int32_t found =
      sale_.Engine()->GetDepartmentRecord(static_cast<uint32_t>(state_.words.pendingDepartment), record);
  if (found == CRegCom::kLookupFailed) return sale_.RefusedAsTold();
  if (found < 0) return sale_.ShowRegError(kErrUnknownDepartmentLink);
  // An item waiting for its price brings its own tax class.
  const uint16_t attributes = state_.words.pendingAttributes ? static_cast<uint16_t>(state_.words.pendingAttributes)
                                                             : getU16(record, department::kAttributes.offset);
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksPriceEntry, nullptr)) return kRefused;
  int64_t unitPrice = 0;
  if (!sale_.KeyEntry().EntryValue(&unitPrice)) {
    unitPrice = getI32(record, department::kUnitPrice.offset);
    if (state_.words.priceChange || unitPrice == 0) return sale_.ShowRegError(kErrEntryMissing);
  }
  return DepartmentLine(static_cast<uint16_t>(state_.words.pendingDepartment), record, static_cast<int32_t>(unitPrice),
                        attributes);
}

int32_t SaleItems::PriceChangeKey(uint16_t code, uint16_t keyAttributes) {
  if (state_.words.priceChange) {
    if (!state_.words.pendingDepartment && isBlank(state_.current, line::kCode, line::kCodeLen))
      return sale_.ShowRegError(kErrNoDepartmentLink);
    uint8_t record[64] = {};
    sale_.Engine()->GetDepartmentRecord(static_cast<uint32_t>(state_.words.pendingDepartment), record);
    // An item waiting for its price brings its own tax class.
    const uint16_t attributes = state_.words.pendingAttributes ? static_cast<uint16_t>(state_.words.pendingAttributes)
                                                               : getU16(record, department::kAttributes.offset);
    if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksPriceEntry, nullptr)) return kRefused;
    int64_t unitPrice = 0;
    if (!sale_.KeyEntry().EntryValue(&unitPrice)) return sale_.ShowRegError(kErrEntryMissing);
    return DepartmentLine(static_cast<uint16_t>(state_.words.pendingDepartment), record,
                          static_cast<int32_t>(unitPrice), attributes, 1);
  }
  if (!sale_.KeyEntry().CheckKeyEntry(keyAttributes, kChecksPriceEntry, nullptr)) return kRefused;
  if (!state_.entry.empty()) return sale_.ShowRegError(kErrEntryPresent);
  if (state_.words.pendingDepartment) return sale_.ShowRegError(kErrDepartmentLinkPending);
  state_.words.priceChange = 1;
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, code));
  sale_.ShowModifierStatus();
  return kShown;
}

}  // namespace varnex::reg
