// SaleItems: item lines, by department or by code.
//
// Its keys: the department keys (type 1), 部門呼出 (department link, 4:58)
// and its link amount (4:59), 売価変更 (price change, 4:60) and the PLU key
// (4:66) with the scanned-code routine in front of it: order codes,
// two-stage price tags and check digits (reg_department.cpp, reg_plu.cpp).
// An item becomes a line of its department at its price, taxed by the
// sale's ApplyTaxToUnitPrice and SetLineTaxFlags.
//
// It owns nothing of its own: it builds the line in the open sale's state
// (SaleState) and writes it through CRegSale. Only CRegSale's dispatcher
// calls its keys.
#pragma once

#include <cstdint>
#include <string>

namespace varnex::reg {

class CRegSale;
struct SaleState;

class SaleItems {
 public:
  SaleItems(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  SaleItems(const SaleItems&) = delete;
  SaleItems& operator=(const SaleItems&) = delete;

  // What the scanned-code routine gives back to the PLU key.
  struct ScannedCode {
    int32_t tagHandled = 0;   // the code was one stage of a two-stage price tag
    int32_t lineDone = 0;     // a second stage completed the current line
    std::string code;         // the code to look up as a PLU
    int32_t quantity = 0;     // an order's quantity (order codes only)
    uint16_t department = 0;  // an order's department (order codes only)
  };

  // The keys: key results of the dispatcher.
  int32_t DepartmentKey(uint16_t keyCode);
  int32_t DepartmentLinkKey(uint16_t code);
  int32_t LinkAmountKey();
  int32_t PriceChangeKey(uint16_t code, uint16_t keyAttributes);
  int32_t PluKey();
  // Order codes, two-stage price tags and check digits of the entry: 1, or
  // 0 when the code was refused (the error line is up).
  int32_t ProcessScannedCode(ScannedCode* scanned);

 private:
  // The current line becomes an item line of the department at the unit
  // price, taxed with the attribute word of its master (department or item).
  int32_t DepartmentLine(uint16_t number, const uint8_t* record, int32_t unitPrice, uint16_t attributes,
                         int32_t forceMerge = 0);
  int32_t DepartmentPrice(uint16_t number, const uint8_t* record, const uint8_t* target) const;
  int32_t PluLookup(const ScannedCode& scanned, uint8_t* item, bool* linked, uint8_t* linkRecord);
  int32_t OrderCode(ScannedCode* scanned);
  int32_t PriceTagStage(int32_t stage, ScannedCode* scanned);

  CRegSale& sale_;
  SaleState& state_;
};

}  // namespace varnex::reg
