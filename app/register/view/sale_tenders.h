// SaleTenders: the keys that pay for a sale or move cash.
//
// Its keys: the tenders (type 2: cash, card, slip, points, barcode
// payments), 入金, 出金, card paid in and 両替 (exchange), the number key
// and points earned (reg_tender.cpp). The card terminal and the barcode
// payment take their amount before the tender line is built
// (reg_payment.cpp). The first tender writes the total and tax lines; a
// tender that covers the rounded total completes the sale in WriteLine.
//
// It owns nothing of its own: the tendered amount and the state words are
// the open sale's (SaleState). Only CRegSale's dispatcher calls its keys.
#pragma once

#include <cstdint>

namespace varnex::reg {

class CRegSale;
struct SaleState;

class SaleTenders {
 public:
  SaleTenders(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  SaleTenders(const SaleTenders&) = delete;
  SaleTenders& operator=(const SaleTenders&) = delete;

  // The keys: key results of the dispatcher.
  int32_t TenderKey(uint16_t keyCode, const uint8_t* keyRecord);
  int32_t PaidInOutKey(uint16_t keyCode, const uint8_t* keyRecord);
  int32_t NumberKey(const uint8_t* keyRecord);
  int32_t PointsEarnedKey(const uint8_t* keyRecord);

 private:
  // The card-terminal and barcode-payment steps of a tender: true when the
  // amount was paid (or needs no device); false ends the key unregistered.
  bool CardTerminalStep(int32_t amount, const char* saleWord, const char* refundWord);
  bool CodePaymentStep(int32_t amount);

  CRegSale& sale_;
  SaleState& state_;
};

}  // namespace varnex::reg
