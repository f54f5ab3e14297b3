// SaleAdjustments: discounts, surcharges and the subtotal, the sale-wide tax
// switches and the special local tax line.
//
// Its keys: 値引／割引／割増 (3:30 to 3:33, amount and percent, on an item
// or on the subtotal), 小計, 免税, 減税 and the special local tax key. An
// adjustment carries the tax class and rate slot of the items it adjusts
// (reg_adjust.cpp); the tax switches rewrite every taxed line of the open
// sale at once (reg_taxswitch.cpp).
//
// It owns nothing of its own: the tax switches and the sums are the open
// sale's (SaleState). CRegSale's dispatcher calls its keys; CRegSale asks
// FindAdjustTaxSlot for the points balance line.
#pragma once

#include <cstdint>

namespace varnex::reg {

class CRegSale;
struct SaleState;

class SaleAdjustments {
 public:
  SaleAdjustments(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  SaleAdjustments(const SaleAdjustments&) = delete;
  SaleAdjustments& operator=(const SaleAdjustments&) = delete;

  // The discount and surcharge keys, the subtotal, 免税／減税 and the
  // special local tax key: key results of the dispatcher.
  int32_t AdjustKey(uint16_t keyCode, const uint8_t* keyRecord);
  int32_t SubtotalKey(const uint8_t* keyRecord);
  int32_t TaxSwitchKey(uint16_t code, uint16_t keyAttributes);
  int32_t SpecialTaxKey(uint16_t keyAttributes);

  // The tax class and rate slot of an adjustment line, from the sale's item
  // lines (slot: in, the amount of the amount test; out, the slot). 1, or 0
  // when the sale has no item line to take them from (error 202 shown).
  int32_t FindAdjustTaxSlot(int32_t* mixed, int32_t* inner, int32_t* slot, int32_t amountTest, int32_t pointsOnly);
  // A subtotal adjustment as one line per rate slot in use, each booked; all
  // but the last written, the last left as the current line. 1, or 0 when a
  // line could not be written (the sale is as before).
  int32_t SplitAdjustByTaxSlot(uint16_t keyCode, const uint8_t* target, int32_t value, const uint16_t* attributes);
  // 免税 and 減税 over the whole sale: 1 done, 0 failed (the sale and the
  // switch are as before).
  int32_t ToggleTaxExempt();
  int32_t ToggleReducedRate();
  // The special local tax line as the current line: 1 when one is due.
  int32_t AddSpecialLocalTax();

 private:
  int32_t ToggleSaleTax(bool reduced);
  int32_t TaxRateOfSlot(int32_t slot) const;

  CRegSale& sale_;
  SaleState& state_;
};

}  // namespace varnex::reg
