// Tenders (SaleTenders, see sale_tenders.h): the tender keys 2:1 to 2:19,
// paid in, paid out, card paid in and exchange, the number key and points
// earned. A tender that covers the rounded total completes the sale inside
// WriteLine; the payment steps of the card terminal and the barcode payment
// are in reg_payment.cpp.
#include <cstring>
#include <string>

#include "app/register/view/line_amount.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_tenders.h"
#include "platform/ui/input.h"

namespace varnex::reg {

int32_t SaleTenders::TenderKey(uint16_t keyCode, const uint8_t* keyRecord) {
  const uint16_t code = keyNumber(keyCode);
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  // Nothing rung and nothing typed since a sale was paid: a second Enter
  // has nothing to pay, and leaves the paid sale with its change on the
  // screen; a beep tells it was not taken.
  if (state_.lineCount == 0 && state_.entry.empty() && sale_.FinishedSaleShown()) {
    sale_.Screen()->Beep(platform::ui::kBeepPlain);
    return kRefused;
  }
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksTender, nullptr)) return kRefused;
  int64_t value = 0;
  const bool entered = sale_.KeyEntry().EntryValue(&value);
  int32_t amount = entered ? static_cast<int32_t>(value) : sale_.DueAmount();
  // What is tendered over the sale must fit its sums as well.
  if (!fitsRecord(int64_t{state_.amountTendered} + amount)) return sale_.ShowRegError(kErrDigitLimit);
  // The card terminal and the barcode payment take the amount first: the
  // tender is written only once it is paid.
  if (code == kTenderCard && sale_.Settings().useJet && !CardTerminalStep(amount, "売上", "返品")) return kRefused;
  if (code >= kTenderCodePayment && !CodePaymentStep(amount)) return kRefused;
  if (code == kTenderPoints) {
    uint8_t first[line::kSize];
    if ((!sale_.ReadLine(0, first) || keyType(keyOf(first)) != kKeyCustomer) &&
        !sale_.Customers().InsertCustomerLine(-1, -1, nullptr))
      return kRefused;
    if (sale_.IsRefundView()) {
      // In a refund the points go back to the customer, as the cash does:
      // they are never weighed against what he holds, and he holds them
      // after it.
      if (!entered) amount = sale_.DueAmount();
      if (amount <= 0) return sale_.ShowRegError(kErrPoints);
      if (!fitsRecord(int64_t{state_.pointsAvailable} + amount)) return sale_.ShowRegError(kErrDigitLimit);
      state_.pointsAvailable += amount;
    } else {
      if (!entered) amount = sale_.DueAmount() < state_.pointsAvailable ? sale_.DueAmount() : state_.pointsAvailable;
      if (amount > state_.pointsAvailable || amount <= 0) return sale_.ShowRegError(kErrPoints);
      state_.pointsAvailable -= amount;
    }
  }
  if ((code == kTenderSlip || code == kTenderCard) && state_.lineCount > 0 && !sale_.Settings().smpLink.empty() &&
      !sale_.AskSalesSlipCustomer())
    return kRefused;
  if (!sale_.WriteTotalAndTaxLines(amount)) return sale_.ShowRegError(kErrBadHandle);
  putU16(state_.current, line::kKeyCode, keyCode);
  sale_.NameFromRecord(keyRecord);
  putU16(state_.current, line::kFlags, static_cast<uint16_t>(flagsOf(state_.current) | line::kDouble));
  putI32(state_.current, line::kPrice, amount);
  state_.words.tenderEntered = 1;
  return kWritten;
}

int32_t SaleTenders::PaidInOutKey(uint16_t keyCode, const uint8_t* keyRecord) {
  const uint16_t code = keyNumber(keyCode);
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  int64_t value = 0;
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, code == kTrans2Exchange ? kChecksExchange : kChecksPaidInOut,
                                      nullptr))
    return kRefused;
  sale_.KeyEntry().EntryValue(&value);
  if (code == kTrans2CardPaidIn && sale_.Settings().useJet &&
      !CardTerminalStep(static_cast<int32_t>(value), "入金", "取消"))
    return kRefused;
  int32_t amount = static_cast<int32_t>(value);
  if (code == kTrans2PaidOut) amount = -amount;
  sale_.NameFromRecord(keyRecord);
  putI32(state_.current, line::kPrice, amount);
  state_.amount = amount;
  state_.amountTendered = amount;
  return kWritten;
}

int32_t SaleTenders::NumberKey(const uint8_t* keyRecord) {
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  int64_t value = 0;
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksNumber, nullptr)) return kRefused;
  sale_.KeyEntry().EntryValue(&value);
  sale_.NameFromRecord(keyRecord);
  putI32(state_.current, line::kUnit, static_cast<int32_t>(state_.entry.size()));
  putI32(state_.current, line::kPrice, static_cast<int32_t>(value));
  return kWritten;
}

int32_t SaleTenders::PointsEarnedKey(const uint8_t* keyRecord) {
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  const int32_t preset = getU16(keyRecord, transkey::kPreset.offset);
  int64_t value = 0;
  if (!sale_.KeyEntry().CheckKeyEntry(attributes, kChecksPointsEarned, nullptr)) return kRefused;
  if (!sale_.KeyEntry().EntryValue(&value)) {
    if (preset == 0) return sale_.ShowRegError(kErrEntryMissing);
    value = preset;
  }
  uint8_t first[line::kSize];
  // Points go to a customer: one is asked for when the sale has none.
  if ((!sale_.ReadLine(0, first) || keyType(keyOf(first)) != kKeyCustomer) &&
      !sale_.Customers().InsertCustomerLine(-1, -1, nullptr))
    return kRefused;
  sale_.NameFromRecord(keyRecord);
  putI32(state_.current, line::kUnitPrice, static_cast<int32_t>(value));
  uint16_t source = static_cast<uint16_t>(attributes | attribute::kNonTaxable);
  if (!sale_.ApplyTaxToUnitPrice(&source) || !sale_.SetLineTaxFlags(&source)) return sale_.ShowRegError(kErrDigitLimit);
  // Points given in a refund are taken back from the customer.
  const int64_t given = getI32(state_.current, line::kPrice);
  const int64_t available = int64_t{state_.pointsAvailable} + (sale_.IsRefundView() ? -given : given);
  if (!fitsRecord(available)) return sale_.ShowRegError(kErrDigitLimit);
  state_.pointsAvailable = static_cast<int32_t>(available);
  return sale_.Corrections().MergeRepeatedLine(0) == 0 ? kEnded : kWritten;
}

}  // namespace varnex::reg
