// The sales list's column texts of a line record: name, quantity, unit price
// and amount, as the registration screen's list and the customer display show
// them. Digits are full width where they fit and half width with commas where
// they are long; the marks beside an amount are those of the receipt.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/shell/app/reg_app.h"
#include "zemta/scan.h"

namespace varnex::shell {

using namespace varnex::reg;

namespace {

constexpr char kCorrected[] = "訂正";  // 4 bytes
constexpr char kDot[] = "・";          // 0x81 0x45
constexpr char kStar[] = "＊";         // 0x81 0x96
constexpr char kDash[] = "－";         // 0x81 0x7C
static_assert(sizeof kCorrected == 5 && sizeof kDot == 3 && sizeof kStar == 3 && sizeof kDash == 3);

std::string printf64(const char* format, long long value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string printDouble(const char* format, double value) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string trimLeft(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// The number text right-aligned in width and formatted by StrCnvf with the
// flags. Where the full-width form is too wide the half-width one is used,
// and where commas make it too wide it goes without; only a number that does
// not fit at all shows as "*".
std::string formatNumber(const std::string& text, size_t width, uint32_t flags) {
  const std::string trimmed = trimLeft(text);
  for (uint32_t f : {flags, flags & ~STRCNVF_FULLWIDTH, flags & ~(STRCNVF_FULLWIDTH | STRCNVF_COMMA)}) {
    if (trimmed.size() > width) continue;
    std::string field(width - trimmed.size(), ' ');
    field += trimmed;
    if (StrCnvf(f, static_cast<uint32_t>(width), field.data()) == 0) return field;
  }
  return std::string(width, '*');
}

// The printed number with c in place of its last leading space (when it has
// leading spaces).
std::string markLastLeadingSpace(std::string s, char c) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i > 0) s[i - 1] = c;
  return s;
}

std::string repeat(const char* pair, size_t width) {
  std::string s;
  while (s.size() + 2 <= width) s += pair;
  return s;
}

std::string padRight(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string slice(const std::string& row, size_t from, size_t to) {
  if (from >= row.size()) return std::string();
  return row.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The fields of a line record the columns are made of; a void line of a
// refund carries the signs the customer sees.
struct LineFields {
  uint16_t flags, type, code;
  int64_t unit;
  int32_t unitPrice;
  int64_t price;
  bool percent;  // a percent discount or surcharge

  LineFields(const uint8_t* record, bool refundView) {
    flags = getU16(record, line::kFlags);
    const uint16_t keyCode = getU16(record, line::kKeyCode);
    type = keyType(keyCode);
    code = keyNumber(keyCode);
    unit = getI32(record, line::kUnit);
    unitPrice = getI32(record, line::kUnitPrice);
    price = getI32(record, line::kPrice);
    if (refundView && (flags & line::kVoid) && type != kKeyClosing) {
      unit = -unit;
      price = -price;
    }
    percent = type == kKeyTrans2 && (code == kTrans2PercentDiscount || code == kTrans2PercentSurcharge);
  }
  int64_t absUnit() const { return unit < 0 ? -unit : unit; }
  // System lines of a sale lie below the report kinds (個数 and up).
  bool saleSystemLine() const { return type == kKeySystemLine && code < kLineCount; }
};

// The quantity column, width q (guests are counted in hundredths).
std::string quantityText(const LineFields& l, size_t q, bool compact) {
  if (l.unit == 0 || (l.type == kKeyTrans2 && l.code == kTrans2Number) || (l.percent && l.absUnit() == 1)) return {};
  if (l.type == kKeyReportTotal && l.code == kFunctionPersons) {
    const bool half = !compact && (l.unit < -99 || l.unit > 999);
    return formatNumber(printDouble("%.2f", static_cast<double>(l.unit) / 100.0), q, half ? 0 : STRCNVF_FULLWIDTH);
  }
  const uint32_t f = compact ? 6u : (l.unit >= -999 && l.unit <= 999) ? 4u : 2u;
  return formatNumber(printf64("%lld", l.unit), q, f);
}

// The unit price column: a customer's rate with an "x", a percent with its
// sign, or the price.
std::string unitPriceText(const LineFields& l) {
  if (l.unitPrice == 0) return {};
  if (l.type == kKeyCustomer) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%*g", static_cast<int>(kColumnUnitPrice), l.unitPrice / 100.0);
    return formatNumber(markLastLeadingSpace(buffer, 'x'), kColumnUnitPrice, STRCNVF_FULLWIDTH);
  }
  if (l.percent) {
    std::string printed = printf64("%13lld", l.unitPrice) + "%";
    return formatNumber(markLastLeadingSpace(printed, l.code == kTrans2PercentDiscount ? '-' : '+'), kColumnUnitPrice,
                        STRCNVF_FULLWIDTH);
  }
  const uint32_t f = l.unitPrice >= -99999 && l.unitPrice <= 999999 ? 6u : 2u;
  return formatNumber(printf64("%lld", l.unitPrice), kColumnUnitPrice, f);
}

// The amount column by the line's kind, before its marks.
std::string amountText(const LineFields& l) {
  const uint16_t type = l.type, code = l.code, flags = l.flags;
  const int64_t price = l.price;
  const bool points = type == kKeySystemLine && (code == kLinePointsEarned || code == kLinePointBalance);
  const bool small = price >= -9999999 && price <= 9999999;
  if ((type == kKeyCustomer && price != 0) || points) {
    if (small) return formatNumber(printf64("%lld", price), kColumnAmount - 2, 6) + "Ｐ";
    return formatNumber(printf64("%lld", price), kColumnAmount - 1, 2) + "P";
  }
  if (type == kKeySystemLine && code == kLineSpecialTax && price == 0) {
    std::string amount = (flags & line::kClct) ? kCorrected : "    ";
    for (int i = 0; i < 10; ++i) amount += kDot;
    return amount;
  }
  if (type == kKeySystemLine && code == kLineMarginShare) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%*.2f%%", static_cast<int>(kColumnAmount - 1), price / 100.0);
    return buffer;
  }
  if (type == kKeyEntry) {
    std::string amount = " ";
    amount += (flags & line::kNonTaxable) ? '*' : ' ';
    if (flags & line::kNoSpecialTax) amount += '/';
    return amount;
  }
  if (type == kKeyTrans2 && code == kTrans2Number) {
    // A code of |unit| digits, leading zeros kept; "#" before it.
    const size_t digits = l.absUnit() > 23 ? 23 : static_cast<size_t>(l.absUnit());
    const unsigned long long magnitude = price < 0 ? static_cast<unsigned long long>(-price) : price;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%0*llu", static_cast<int>(digits), magnitude);
    const std::string printed = std::string(kColumnAmount - digits, ' ') + buffer;
    return formatNumber(markLastLeadingSpace(printed, '#'), kColumnAmount,
                        STRCNVF_KEEPZERO | (digits < 10 ? STRCNVF_FULLWIDTH : 0));
  }
  return formatNumber(printf64("%lld", price), kColumnAmount, small ? 6u : 2u);
}

// The receipt's tax marks (from the inner or outer tax marks by the line's
// rate), or 訂正 on a corrected line, in the first bytes of the amount.
void markAmount(const LineFields& l, const std::string& taxInMarks, const std::string& taxOutMarks,
                std::string& amount) {
  const uint16_t type = l.type, code = l.code, flags = l.flags;
  const bool marked = l.price != 0 &&
                      (type == kKeyDepartment || (type == kKeySystemLine && code == kLineServiceCharge) ||
                       (type == kKeyTrans2 && code >= kTrans2AmountDiscount && code <= kTrans2PercentSurcharge));
  const bool corrected = (flags & line::kClct) && (l.saleSystemLine() || (type != kKeySystemLine &&
                                                                          type != kKeyReportItem &&
                                                                          type != kKeyReportTotal));
  if (marked || corrected) amount = padRight(amount, 4);
  if (marked) {
    const std::string& marks = (flags & line::kInnerTax) ? taxInMarks : taxOutMarks;
    const size_t taxClass = (flags >> line::kRateShift) & 3u;
    amount[0] = taxClass < marks.size() ? marks[taxClass] : ' ';
    if (flags & line::kNonTaxable) amount[1] = '*';
    if (flags & line::kNoSpecialTax) amount[2] = '/';
    if (flags & line::kTaxExempt) amount[3] = '$';
  }
  if (corrected) amount.replace(0, 4, kCorrected);
}

// The four columns of a line.
struct LineColumns {
  std::string name, quantity, unitPrice, amount;

  // A whole row cut at the columns' ends.
  void cutRow(const std::string& row, size_t end) {
    name = slice(row, 0, kColumnName);
    quantity = slice(row, kColumnName, kRowQuantityEnd);
    unitPrice = slice(row, kRowQuantityEnd, kRowUnitPriceEnd);
    amount = slice(row, kRowUnitPriceEnd, end);
  }
  // One row: the name, then each column right-aligned at its end.
  std::string joined() const {
    std::string row = padRight(name, kRowWidth);
    auto place = [&row](const std::string& text, size_t end) {
      if (text.empty()) return;
      const size_t n = text.size() < end ? text.size() : end;
      if (row.size() < end) row.resize(end, ' ');
      row.replace(end - n, n, text.substr(text.size() - n));
    };
    place(quantity, kRowQuantityEnd);
    place(unitPrice, kRowUnitPriceEnd);
    place(amount, kRowWidth);
    return row;
  }
};

// A closing line's row: the clerk, the item count, the mode, the time and
// the receipt number.
std::string closingRow(const uint8_t* record, uint16_t mode, const std::string& clerkName) {
  const std::string count = (mode == kModeProgram || mode == kModeXReading || mode == kModeSettlement)
                                ? std::string(8, ' ')
                                : printf64("%5lld", getI32(record, line::kUnit)) + " 点";
  const char* label = mode == kModeSettlement  ? "  Ｚ  "
                      : mode == kModeXReading  ? "  Ｘ  "
                      : mode == kModeRegister2 ? " REG2 "
                      : mode == kModeRegister1 ? " REG1 "
                      : mode == kModeRefund    ? "  戻  "
                      : mode == kModeProgram   ? "ＰＲＧ"
                                               : "      ";
  const uint32_t time = getU32(record, line::kUnitPrice) & 0xFFFFu;
  const long long receipt =
      static_cast<long long>(getU32(record, line::kPrice) & 0xFFFFu) + getI32(record, line::kUnitNet);
  char row[256];
  std::snprintf(row, sizeof row, "%-*.*s     %s      %s        %02u:%02u           %05lld", 16, 16,
                clerkName.c_str(), count.c_str(), label, (time >> 11) & 31u, (time >> 5) & 63u, receipt);
  return row;
}

}  // namespace

void CREGApp::GetLineColumns(const void* recordIn, std::string* nameOut, std::string* quantityOut,
                             std::string* unitPriceOut, std::string* amountOut) const {
  if (!recordIn) return;
  const auto* record = static_cast<const uint8_t*>(recordIn);
  const bool compact = nameOut && quantityOut && unitPriceOut && !amountOut;
  const bool singleRow = nameOut && !quantityOut && !unitPriceOut && !amountOut;
  const size_t q = compact ? kColumnQuantityCompact : kColumnQuantity;
  const LineFields l(record, m_printer.m_bRollbackView);

  LineColumns c;
  c.name = getText(record, line::kDisplayName, line::kDisplayNameLen);
  c.quantity = quantityText(l, q, compact);
  c.unitPrice = unitPriceText(l);
  c.amount = amountText(l);
  markAmount(l, m_printer.m_strTaxIn, m_printer.m_strTaxOut, c.amount);

  // By type.
  if (l.saleSystemLine()) c.quantity.clear();
  if (l.type == kKeyReportHeading) {
    c.quantity.clear();
    c.unitPrice.clear();
    c.amount = (l.flags & line::kCcts) ? std::string() : std::string(20, ' ') + printf64("%04lld", l.price);
  } else if (l.type == kKeySeparator) {
    const char* fill = (l.flags & line::kClct) ? kStar : kDash;
    c.quantity = repeat(fill, q);
    c.unitPrice = repeat(fill, kColumnUnitPrice);
    c.amount = repeat(fill, kColumnAmount);
  } else if (l.type == kKeyClosing) {
    uint8_t clerk[48] = {};
    std::string clerkName;
    if (m_pRegCom && m_pRegCom->IsOpen() &&
        m_pRegCom->GetClerkRecord(static_cast<uint32_t>(getU32(record, line::kPrice) >> 16), clerk) >= 0)
      clerkName = getText(clerk, clerk::kName.offset, clerk::kName.size);
    c.cutRow(closingRow(record, l.code, clerkName), std::string::npos);
  } else if (l.type == kKeyReportTotal && l.code == kTextLineCode) {
    // Free text over the record's text fields, cut into the four columns.
    c.cutRow(padRight(getText(record, 0, line::kFlags), kRowWidth), kRowWidth);
  }

  if (singleRow) {
    *nameOut = c.joined();
    return;
  }
  if (nameOut) *nameOut = c.name;
  if (quantityOut) *quantityOut = c.quantity;
  if (compact) {
    *unitPriceOut = c.amount;
    return;
  }
  if (unitPriceOut) *unitPriceOut = c.unitPrice;
  if (amountOut) *amountOut = c.amount;
}

}  // namespace varnex::shell
