// System lines (key type 8: subtotal, tax, change, counts...) as the receipt's
// settings have them (the half-width names of the SA device, the rate of their
// tax in the name with "Tax Detail"), and the tax-inclusive printing that
// shows tax-exclusive items with their tax and replaces the tax summary lines
// by tax-included totals.
#include <cstring>

#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_calc.h"
#include "app/register/print/receipt_format.h"
#include "app/register/print/receipt_printer.h"
#include "zemta/tax.h"

namespace varnex::reg {

using namespace receipt;

void CReceiptPrinter::MakeSystemLine(void* line, uint16_t kind, int32_t amount, int32_t voidFlag) {
  const SystemLineRates rates{GeneralSettings(), m_strTaxOut, m_strTaxIn};
  FillSystemLine(line, kind, amount, m_bPrnSA != 0, voidFlag != 0, m_bTaxDetail ? &rates : nullptr);
}

void CReceiptPrinter::ConvertTaxInclusive(uint8_t* record, bool* suppress) {
  *suppress = false;
  const LineView view{record};
  int32_t* totals = m_anTaxIncTotals;
  const uint16_t type = view.type();
  if (type == kKeyClosing) {
    std::memset(m_abTaxIncSeen, 0, sizeof m_abTaxIncSeen);
    std::memset(m_anTaxIncTaxable, 0, sizeof m_anTaxIncTaxable);
    std::memset(m_anTaxIncTotals, 0, sizeof m_anTaxIncTotals);
    return;
  }
  int32_t& stop = totals[saletotal::kReading];
  if (stop) return;
  if (type == kKeyReportHeading) {
    stop = 1;
    return;
  }
  const int32_t outerRounding = static_cast<int32_t>(getBits(GeneralSettings(), settings::kOuterRounding));
  const uint16_t flags = view.flags();
  const int cls = view.taxClass();
  if (type == kKeyDepartment) {
    if (flags & line::kInnerTax) {
      m_abTaxIncSeen[cls] = 1;
      if (!(flags & (line::kNonTaxable | line::kTaxExempt))) m_anTaxIncTaxable[cls] += view.price();
    }
    if (!(flags & 0x7800)) {
      const int32_t unitPrice = view.unitPrice() + CalTax(view.unitPrice(), outerRounding, cls);
      putI32(record, line::kUnitPrice, unitPrice);
      putI32(record, line::kPrice, static_cast<int32_t>(static_cast<int64_t>(view.unit()) * unitPrice));
      putU16(record, line::kFlags, static_cast<uint16_t>(flags | line::kInnerTax));
    }
    if (m_pPrintEngine) m_pPrintEngine->AddLineToTotals(record, totals);
    return;
  }
  if (type != kKeySystemLine) return;
  const uint16_t kind = view.number();
  // The kinds of each rate slot: the standard rate's, then those of rates 1-3.
  auto ofSlot = [](uint16_t standard, uint16_t rate1, int slot) {
    return static_cast<uint16_t>(slot == 0 ? standard : rate1 + slot - 1);
  };
  uint16_t kTaxable[4], kTax[4], kIncluded[4], kContained[4];
  for (int c = 0; c < 4; ++c) {
    kTaxable[c] = ofSlot(kLineTaxable, kLineTaxable1, c);
    kTax[c] = ofSlot(kLineTax, kLineTax1, c);
    kIncluded[c] = ofSlot(kLineTaxIncluded, kLineTaxIncluded1, c);
    kContained[c] = ofSlot(kLineTaxContained, kLineTaxContained1, c);
  }
  // A class whose items were tax-included already tells its tax-included sum
  // and the tax in it on its own lines, which come after its outer-tax
  // lines: those go. When its tax-included items are all non-taxable or
  // exempt, no 税含む line of the class comes (theirs tells only the tax they
  // gave up): its outer-tax lines then tell the sum and the tax in it, and
  // the class's own sum line, which would tell the sum again, goes. A
  // system line's class is the one its kind is of.
  constexpr int32_t kHeaded = 2;
  for (int c = 0; c < 4; ++c) {
    if (!m_abTaxIncSeen[c]) continue;
    const bool ownTaxLine = m_anTaxIncTaxable[c] != 0;
    if (((kind == kTaxable[c] || kind == kTax[c]) && ownTaxLine) ||
        (kind == kIncluded[c] && m_abTaxIncSeen[c] == kHeaded)) {
      *suppress = true;
      return;
    }
    if (kind == kTaxable[c]) m_abTaxIncSeen[c] = kHeaded;
  }
  const int32_t voidFlag = flags & line::kVoid;
  for (int c = 0; c < 4; ++c) {
    const int32_t included = totals[saletotal::kInner + c];
    if (kind == kTaxable[c] || kind == kIncluded[c]) {
      MakeSystemLine(record, kIncluded[c], included, voidFlag);
      return;
    }
    if (kind == kTax[c] || kind == kContained[c]) {
      // The tax the taxable part contains: the exempt part's is on its own
      // 免税額含む line.
      const int32_t taxable = included - totals[saletotal::kExemptInner + c];
      MakeSystemLine(record, kContained[c], taxable - CalTaxInc(taxable, outerRounding, c), voidFlag);
      return;
    }
  }
}

}  // namespace varnex::reg
