// Key entry and its checks (SaleKeyEntry, see sale_key_entry.h): keyboard
// keys translated to key codes, the mode gate with the manager's rights,
// the entry register's digits and the checks every register function makes
// before it acts (CheckKeyEntry).
#include <cstring>
#include <limits>
#include <string>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/view/line_amount.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_key_entry.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"

namespace varnex::reg {

namespace {

constexpr int32_t kEntryDigits = 13;
constexpr int64_t kEntryRange = 999999999;


}  // namespace

int32_t SaleKeyEntry::TranslateKeyboardKey(uint32_t virtualKey, int32_t character, uint16_t modifiers,
                                           uint16_t* keyCode) {
  if (virtualKey == 0 && character == 0) return 0;
  uint8_t layout[8] = {};
  bool found = false;
  // The bare F1 to F10 are the mode keys while nothing is keyed; a cash
  // count waits for its keys as a sale does (F1 subtotal ends it). With
  // Shift, Ctrl or Alt they are keys of the layout like any other.
  const bool modeKey = modifiers == 0 && virtualKey >= platform::ui::kVkF1 && virtualKey <= platform::ui::kVkF1 + 9;
  if (virtualKey != 0 && !(modeKey && !state_.temporary && !sale_.Readings().CashCountOpen())) {
    const uint16_t word = static_cast<uint16_t>(modifiers | keylayout::kVirtual | (virtualKey & 0xFF));
    found = sale_.Engine()->GetKeyByCode(word, layout) >= 0;
  }
  uint16_t key = 0;
  if (found) {
    key = getU16(layout, keylayout::kFunction.offset);
  } else {
    if (character <= 0 || character > 0xFF) return 0;
    if (character >= '0' && character <= '9') {
      key = digitKey(static_cast<char>(character));
    } else {
      const uint16_t word = static_cast<uint16_t>((modifiers & 0xDFFF) | character);
      if (sale_.Engine()->GetKeyByCode(word, layout) < 0) {
        sale_.Screen()->Beep(platform::ui::kBeepPlain);
        return 0;
      }
      key = getU16(layout, keylayout::kFunction.offset);
    }
  }
  const int32_t gate = CheckModeGate(&key);
  if (gate < 0) return 0;
  if (gate == 0 && !state_.temporary && !sale_.OpenSale(key)) return 0;
  *keyCode = key;
  return 1;
}

int32_t SaleKeyEntry::IsNoSaleKey(uint16_t keyCode) {
  const uint16_t type = keyType(keyCode), code = keyNumber(keyCode);
  if (type == kKeyTrans2) return code == kTrans2RefundShownSale;
  if (type != kKeyFunction) return 0;
  if (code >= kFunctionCursorUp && code <= kFunctionOtherRegisterMode) return 1;
  switch (code) {
    case kFunctionTenKeyPad: case kFunctionReceiptOnOff: case kFunctionReprintOrReserve:
    case kFunctionDoubleZero: case kFunctionCancelLine:
      return 1;
    case kFunctionTaxReduction: case kFunctionCustomer:
      return 0;
    default:
      return code >= kFunctionFormalReceipt ? 1 : 0;
  }
}

int32_t SaleKeyEntry::CheckModeGate(uint16_t* keyCode) {
  // A reading's frame opens only after the manager's rights (and the
  // settlement's question) were checked: its keys browse, print and close
  // what was read, and asking again at every key would repeat the question.
  if (sale_.IsReadingView()) return 0;
  // Within a sale whose rights were checked, keys pass. A sale taken over at
  // start-up had no check yet: its first key asks for the manager's rights.
  if (state_.lineCount > 0 && (state_.temporary || sale_.IsCashBalanceView()) &&
      (rightsChecked_ || sale_.IsCashBalanceView()))
    return 0;
  if (keyType(*keyCode) == kKeyEntry) return 0;
  if (sale_.ModeCode() == 0) return 0;
  const uint8_t* manager = sale_.Engine()->Preferences().Manager();
  const uint16_t forbidden = manager ? getU16(manager, clerk::kForbiddenModes) : 0;
  if (sale_.ModeCode() == kModeRefund && !(forbidden & kForbidRefund)) {
    if (IsNoSaleKey(*keyCode)) return 0;
    if (state_.words.priceChange || state_.words.digitRelease || state_.words.fixedTail || state_.words.noSpecialTax ||
        state_.taxFree || state_.taxReduced || state_.words.nonTaxable || state_.words.twoStage ||
        state_.words.twoStageSecond || state_.words.pendingDepartment)
      return 0;
  }
  int32_t allowed = 1;
  if (!(sale_.ModeCode() == kModeRefund && refundConfirmed_))
    allowed = sale_.Engine()->Preferences().CheckPermission(sale_.ModeCode(), 0);
  if (!allowed) {
    if (!state_.temporary) return -1;
    *keyCode = makeKeyCode(kKeyFunction, kFunctionCancelSale);
    state_.entry.clear();
    return 1;
  }
  rightsChecked_ = 1;
  if (sale_.ModeCode() == kModeRefund) refundConfirmed_ = 1;
  return 0;
}

void SaleKeyEntry::EntryDigit(uint16_t keyCode) {
  const char digit = static_cast<char>(keyNumber(keyCode) & 0xFF);
  state_.entry += digit;
  if (state_.words.fixedTail && state_.entry.size() >= 5) {
    // The typed digits shift through a four-digit tail behind the prefix.
    state_.entry = state_.entry.substr(0, state_.entry.size() - 5) + state_.entry.substr(state_.entry.size() - 4);
  } else if (state_.entry.size() > static_cast<size_t>(kEntryDigits)) {
    state_.entry.erase(0, 1);
  }
  // The digit makes no line: the line being built stays a placeholder.
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, keyNumber(keyCode)));
}

void SaleKeyEntry::ReplaceEntry(const std::string& text) {
  state_.entry.clear();
  for (char c : text)
    if (c >= '0' && c <= '9') state_.entry += c;
  if (state_.entry.size() > static_cast<size_t>(kEntryDigits))
    state_.entry.erase(0, state_.entry.size() - kEntryDigits);
}

bool SaleKeyEntry::EntryValue(int64_t* value) const {
  if (state_.entry.empty()) return false;
  int64_t v = 0;
  for (char c : state_.entry) {
    if (c < '0' || c > '9') continue;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

int32_t SaleKeyEntry::LastLiveLine(uint8_t* out, bool* found) const {
  *found = false;
  for (int32_t n = state_.lineCount - 1; n >= 0; --n) {
    if (!sale_.ReadLine(n, out)) return 0;
    if (flagsOf(out) & (line::kCcts | line::kClct)) continue;
    *found = true;
    return 1;
  }
  return 1;
}

int32_t SaleKeyEntry::CheckKeyEntry(uint32_t attributes, uint32_t mask, void* target) {
  if (target) std::memset(target, 0, line::kSize);
  // 1. The mode of the frame.
  if (!(mask & kCheckSkipMode)) {
    const int32_t mode = sale_.Screen()->FrameViewMode();
    if (mode < 0) return sale_.ShowRegError(kErrBadHandle);
    if (mode == kViewRefund && (attributes & attribute::kNoRefund)) return sale_.ShowRegError(kErrModeRefund);
    if (mode == kViewRegister1 && (attributes & attribute::kNoRegistration1)) return sale_.ShowRegError(kErrModeRegister1);
    if (mode == kViewRegister2 && (attributes & attribute::kNoRegistration2)) return sale_.ShowRegError(kErrModeRegister2);
  }
  // 2. Without an open sale nothing else applies.
  if (!state_.temporary) {
    if ((mask & kCheckLineBlock) && !state_.block) return sale_.ShowRegError(kErrNoSale);
    return 1;
  }
  // 3. Keys for use before a sale: held sales are not kept open here.
  if (mask & kCheckBeforeSale) return sale_.ShowRegError(kErrSaleStarted);
  if ((mask & kCheckRecords) && FileDBRecGetSize(state_.temporary) <= 0) return sale_.ShowRegError(kErrNoSale);
  if ((mask & kCheckNotClosed) && state_.words.tenderEntered) return sale_.ShowRegError(kErrClosed);
  if ((mask & kCheckNoTaxService) && state_.words.taxService) return sale_.ShowRegError(kErrTaxService);
  if ((mask & kCheckNoDepartmentLink) && state_.words.pendingDepartment)
    return sale_.ShowRegError(state_.words.priceChange ? kErrPriceChange : kErrDepartmentLinkPending);
  if ((mask & kCheckNoPriceChange) && state_.words.priceChange) return sale_.ShowRegError(kErrPriceChange);
  if ((mask & kCheckNoNonTaxable) && (state_.words.nonTaxable || state_.words.noSpecialTax))
    return sale_.ShowRegError(kErrNonTaxable);
  const int32_t quantity = getI32(state_.current, line::kUnit), unitPrice = getI32(state_.current, line::kUnitPrice);
  if ((mask & kCheckNoQuantity) && (quantity != 0 || unitPrice != 0)) return sale_.ShowRegError(kErrQuantityPending);

  // 10. The entry.
  int64_t value = 0;
  if (!EntryValue(&value)) {
    if (mask & kCheckEntry) return sale_.ShowRegError(kErrEntryMissing);
  } else if (keyOf(state_.current) == makeKeyCode(kKeyFunction, kFunctionPlu)) {
    if ((mask & kCheckOverride) && state_.words.priceChange && (attributes & attribute::kNoPriceOverride))
      return sale_.ShowRegError(kErrNoOverride);
  } else if (keyOf(state_.current) == makeKeyCode(kKeyFunction, kFunctionClear) ||
             keyOf(state_.current) == makeKeyCode(kKeyFunction, kFunctionBackspace)) {
    // The keys that edit the entry take any entry, however long: a code
    // typed in full (thirteen digits of a code) must be clearable.
  } else {
    // Up to 13 digits times a quantity or a price: worked out in 64 bits, and
    // what the line's 32-bit fields cannot hold is refused whatever the mask.
    bool fits = true;
    if (quantity != 0 && unitPrice == 0) value = multiplyChecked(value, quantity, &fits);
    else if (unitPrice != 0 && quantity == 0) value = multiplyChecked(value, unitPrice, &fits);
    else if (value > std::numeric_limits<int32_t>::max()) fits = false;
    if (mask & kCheckNoEntry) return sale_.ShowRegError(kErrEntryPresent);
    if ((mask & kCheckOverride) && (attributes & attribute::kNoPriceOverride)) return sale_.ShowRegError(kErrNoOverride);
    // Keys that only edit the entry (clear, backspace, "00") take any entry:
    // a scanned code of thirteen digits must be clearable.
    if (!(mask & kCheckNoRange) && (!fits || value < -kEntryRange || value > kEntryRange))
      return sale_.ShowRegError(kErrDigitLimit);
    if (!state_.words.digitRelease && (mask & kCheckDigits)) {
      const size_t limit = attributes & attribute::kDigitLimitMask;
      const size_t pending = static_cast<uint32_t>(state_.words.pendingAttributes) & attribute::kDigitLimitMask;
      if (limit != 0 && state_.entry.size() > limit) return sale_.ShowRegError(kErrDigitLimit);
      if (limit == 0 && pending != 0 && state_.entry.size() > pending) return sale_.ShowRegError(kErrDigitLimit);
    }
  }

  // 11. No live line yet.
  uint8_t l[line::kSize];
  bool found = false;
  if (mask & kCheckEmptySale) {
    if (!LastLiveLine(l, &found)) return sale_.ShowRegError(kErrBadHandle);
    if (found) return sale_.ShowRegError(kErrSaleExists);
  }
  // 12. The line the key acts on.
  if ((mask & kCheckTarget) || target) {
    if (!LastLiveLine(l, &found)) return sale_.ShowRegError(kErrBadHandle);
    const bool isTarget = found && (keyType(keyOf(l)) == kKeyDepartment ||
                                    keyOf(l) == makeKeyCode(kKeyFunction, kFunctionSubtotal));
    if (isTarget) {
      if (target) std::memcpy(target, l, line::kSize);
    } else if (mask & kCheckTarget) {
      return sale_.ShowRegError(kErrNoTarget);
    }
  }
  return 1;
}

int32_t SaleKeyEntry::EntryEditKey(uint16_t code, uint16_t attributes) {
  auto check = [&](uint32_t mask) { return CheckKeyEntry(attributes, mask, nullptr) != 0; };
  auto placeholder = [&]() { putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, code)); };
  switch (code) {
    case kFunctionDigitRelease:
      if (!check(kChecksDigitRelease)) return kRefused;
      state_.words.digitRelease = !state_.words.digitRelease;
      sale_.ShowModifierStatus();
      placeholder();
      return kShown;
    case kFunctionFixedTail:
      if (!check(kChecksFixedTail)) return kRefused;
      if (!state_.words.fixedTail) {
        state_.entry = state_.entry.empty() ? std::string("10000") : state_.entry + "0000";
        if (state_.entry.size() > static_cast<size_t>(kEntryDigits))
          state_.entry.erase(0, state_.entry.size() - kEntryDigits);
        state_.words.fixedTail = 1;
      } else {
        state_.words.fixedTail = 0;
      }
      placeholder();
      return kShown;
    case kFunctionDoubleZero:
      if (!check(kChecksDoubleZero)) return kRefused;
      EntryDigit(digitKey('0'));
      EntryDigit(digitKey('0'));
      return kShown;
    case kFunctionBackspace:
      if (!check(kChecksEntryEdit)) return kRefused;
      if (state_.words.fixedTail && state_.entry.size() >= 4) {
        const std::string tail = state_.entry.substr(state_.entry.size() - 4);
        state_.entry = state_.entry.substr(0, state_.entry.size() - 4) + "0" + tail.substr(0, 3);
      } else if (!state_.entry.empty()) {
        state_.entry.pop_back();
      }
      placeholder();
      return kShown;
    case kFunctionClear:
      if (!check(kChecksEntryEdit)) return kRefused;
      state_.words.fixedTail = 0;
      placeholder();
      state_.entry.clear();
      return kShown;
    default:
      return sale_.ShowRegError(kErrUnsupported);
  }
}

}  // namespace varnex::reg
