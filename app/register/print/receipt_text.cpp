// The receipt of a closed sale: its block of 96-byte line records turned into
// receipt text line by line, laid out for the paper width, and routed piece
// by piece to the SA device's print text or to the printer.
//
// Column plan of a single-width item line (name, quantity, middle, amount):
//   46 columns: 13 + 9 + 10 + 14      42 columns: 13 + 9 + 10 + 10
//   35 columns: 13, then 1 + 14 + 10 + 10 (two printed lines)
//   30 columns: 13 + 4 + 3 + 10 (departments: 13, then 1 + 9 + 10 + 10)
#include <cstdlib>
#include <cstring>

#include "app/register/engine/engine_settings.h"
#include "app/register/print/receipt_format.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/engine/reg_com.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "zemta/date.h"

namespace varnex::reg {

using namespace receipt;

const uint8_t* CReceiptPrinter::GeneralSettings() const {
  static const uint8_t kEmpty[kTables[kSettingsTable].recordLen] = {};
  if (m_pPrintEngine && m_pPrintEngine->IsOpen() && m_pPrintEngine->Preferences().Record())
    return m_pPrintEngine->Preferences().Record();
  return kEmpty;
}

int32_t CReceiptPrinter::ReceiptForm() const {
  return static_cast<int32_t>(getBits(GeneralSettings(), settings::kReceiptForm));
}

std::string CReceiptPrinter::StoreName() const {
  return getText(GeneralSettings(), settings::kStoreText.offset, settings::kStoreText.size);
}

void CReceiptPrinter::RoutePrintText(const std::string& text, const char* heldPath, int32_t noLogo) {
  if (m_bPrnSA) {
    m_strSaPrintText += text;
  } else if (m_bPrinterReady && !text.empty()) {
    PrintReceiptText(text, heldPath, noLogo);
  }
  RaiseSaRequest(0x100);
}

void CReceiptPrinter::BeginPaper(const std::string& fileName, const uint8_t* closing, bool several,
                                  const std::string& ownName) {
  m_strReceiptFileName = fileName;
  // What telling of a paper not made needs: its receipt number, what stands
  // behind it (a sale, a reading), and the name under which it is made again.
  m_nReceiptNumber = several ? -1
                             : static_cast<long>(static_cast<uint32_t>(LineView{closing}.price()) & 0xFFFFu) +
                                   LineView{closing}.unitNet();
  m_nReceiptMode = LineView{closing}.number();
  m_strOwnReceipt = ownName;
  m_strLastNotMade.clear();
  m_strFailure.clear();
}

bool CReceiptPrinter::OwnPaperMade(const uint8_t* closing) const {
  return platform::fileExists(platform::joinPath(PrintFolder(), ReceiptFileName(closing) + ".pdf"));
}

void CReceiptPrinter::BeginReportPaper(const uint8_t* closing, const std::string& suffix) {
  const std::string name = ReceiptFileName(closing) + suffix;
  BeginPaper(name, closing, false, name);
}

void CReceiptPrinter::EndPaper() {
  m_strReceiptFileName.clear();
  m_strOwnReceipt.clear();
  m_nReceiptNumber = -1;
  m_nReceiptMode = 0;
  // A paper whose text stopped short of its end (a line that could not be
  // read) takes no failure into the next one.
  m_strFailure.clear();
}

int32_t CReceiptPrinter::PrintReceipt(MemoryBlockHandle block, int32_t force, int32_t first, int32_t end,
                                      uint32_t kindWord, int32_t reprint, const char* proviso) {
  if (!force && !m_bReceiptOn) return 0;
  if (!block) return -1;
  const int32_t size = SeekMemory(block, 0, MEMORY_SEEK_END);
  if (size < 0) return -1;
  const int32_t count = size / static_cast<int32_t>(line::kSize);
  const bool whole = first == 0 && end == -1;
  if (end == -1) end = count;
  if (end == 0) return 0;
  if (first < 0 || end > count || first >= end) return -1;

  auto readRecord = [&](int32_t n, uint8_t* out) {
    return SeekMemory(block, n * static_cast<int32_t>(line::kSize), MEMORY_SEEK_BEGIN) >= 0 &&
           ReadDataMemory(block, out, line::kSize) == static_cast<int32_t>(line::kSize);
  };
  uint8_t closing[line::kSize];
  if (!readRecord(end - 1, closing) || LineView{closing}.type() != kKeyClosing) return -1;

  // The job's file is named by the receipts it prints: the first closing
  // record in range and the last.
  uint8_t firstClosing[line::kSize];
  bool several = false;
  for (int32_t r = first; r < end - 1 && !several; ++r)
    several = readRecord(r, firstClosing) && LineView{firstClosing}.type() == kKeyClosing;
  const std::string ownName = several ? ReceiptFileName(firstClosing, closing) : ReceiptFileName(closing);
  const uint16_t closedMode = LineView{closing}.number();
  // A receipt of this run that could not be made is made as itself when it
  // is asked for again, once: not as a copy beside a receipt that never was.
  if (reprint && (kindWord & 0xFFu) == 0 && m_unmadeReceipts.count(ownName)) {
    if (platform::fileExists(platform::joinPath(PrintFolder(), ownName + ".pdf")))
      m_unmadeReceipts.erase(ownName);  // made since (by the tool)
    else
      reprint = 0;
  }

  uint16_t mode = closedMode;
  uint16_t date = static_cast<uint16_t>(static_cast<uint32_t>(LineView{closing}.unitPrice()) >> 16);
  int32_t total = LineView{closing}.netPrice();
  if (reprint && whole) {
    mode = kModeXReading;
    date = 0;
    total = 0;
  }

  std::string name = ownName;
  // A formal receipt asked for after the sale is a paper of its own: it
  // replaces an earlier formal receipt of the sale, never the sale's receipt.
  if ((kindWord & 0xFFu) != 0) name.insert(0, "formal-");
  // A receipt printed again from the register is a copy, with a head of its
  // own: a paper beside the first, never in its place. Each copy is a paper.
  if (reprint) {
    const std::string copy = name + "-copy";
    name = copy;
    for (int32_t n = 2; platform::fileExists(platform::joinPath(PrintFolder(), name + ".pdf")); ++n)
      name = copy + std::to_string(n);
  }
  BeginPaper(name, closing, several, (reprint || (kindWord & 0xFFu) != 0) ? std::string() : ownName);
  struct ForThisReceipt {
    CReceiptPrinter& printer;
    ~ForThisReceipt() { printer.EndPaper(); }
  } forget{*this};

  uint8_t heading[line::kSize] = {};
  bool haveHeading = false;
  if (first == 0 || reprint) {
    uint8_t record[line::kSize];
    if (!readRecord(first, record)) return -1;
    if (LineView{record}.type() == kKeyCustomer) {
      std::memcpy(heading, record, line::kSize);
      haveHeading = true;
    }
    std::string head;
    BuildReceiptHead(head, mode, &date, total, kindWord, haveHeading ? heading : nullptr, proviso);
    RoutePrintText(head, nullptr, proviso ? 1 : 0);
  }

  const int32_t kind = static_cast<int32_t>(kindWord & 0xFF);
  if (kind == 1) first = end - 1;
  for (int32_t r = first; r < end; ++r) {
    uint8_t record[line::kSize];
    if (!readRecord(r, record)) return -1;
    const LineView view{record};
    if (m_bRollbackView && mode == kModeRefund && view.type() < kKeyClosing) {
      putI32(record, line::kUnit, -view.unit());
      putI32(record, line::kPrice, -view.price());
    }
    const bool isClosing = view.type() == kKeyClosing;
    std::string text = BuildLineText(record, isClosing && reprint ? -1 : kind, haveHeading ? heading : nullptr, 0);
    if (isClosing) {
      if (r == end - 1)
        text += kFF;
      else
        text += "\r\n\n" + std::string(static_cast<size_t>(m_nPrnCol), '*') + "\r\n\n";
    }
    RoutePrintText(text);
  }
  return 0;
}

std::string CReceiptPrinter::BuildLineText(const void* lineIn, int32_t kind, const void* heading, int32_t alwaysName) {
  uint8_t record[line::kSize];
  std::memcpy(record, lineIn, line::kSize);
  const LineView view{record};

  if (m_bRollbackView && (view.flags() & line::kVoid) && view.type() != kKeyClosing) {
    putI32(record, line::kUnit, -view.unit());
    putI32(record, line::kPrice, -view.price());
  }
  if (m_bPrnUchiHen) {
    bool suppress = false;
    ConvertTaxInclusive(record, &suppress);
    if (suppress) return std::string();
  }

  switch (view.type()) {
    case kKeyCustomer: return BuildCustomerLine(record, alwaysName);
    case kKeyClosing: return BuildFooter(record, kind, heading);
    case kKeyReportItem:
    case kKeyReportTotal:
    case kKeyReportHeading:
    case kKeySeparator:
    case kKeyEntry:
      return BuildReportLine(record);
    case kKeyDepartment:
    case kKeyTrans1:
    case kKeyTrans2:
    case kKeyFunction:
    case kKeySystemLine:
      return (view.flags() & line::kDouble) ? BuildDoubleWidthLine(record) : BuildItemLine(record);
    default:
      return std::string();
  }
}

// The customer's name above the items, where the receipt form shows it.
std::string CReceiptPrinter::BuildCustomerLine(const uint8_t* record, int32_t alwaysName) {
  const std::string name = addressedName(
      fitColumns(LineView{record}.customerName(), std::min(m_nPrnCol - 3, static_cast<int32_t>(line::kCustomerNameLen))),
      " 様");
  const int32_t form = ReceiptForm();
  // A line cleared of its customer names nobody.
  if (name.empty() || m_bPrnSA || !(form == 0 || form == 1 || alwaysName)) return std::string();
  return name + kCRLF;
}

// A double-width line (小計, 合計): the print name and the amount.
std::string CReceiptPrinter::BuildDoubleWidthLine(const uint8_t* record) {
  const LineView view{record};
  const int32_t W = m_nPrnCol;
  const int32_t E = W - 35;
  const std::string amount =
      amountField(view.price(), 11, view.price() >= 0 && !(view.flags() & line::kCcts)) + kSI;
  if (W < 35) return fitColumns(view.printName(), 8) + kSO + amount;
  if (W < 42) return std::string(1, kSO) + fitColumns(view.printName(), 6) + kSI + " " + kSO + amount;
  std::string indent = W > 42 ? spaces(W - 42) : std::string();
  return std::string(1, kSO) + cutColumns(fitColumns(view.printName(), 12) + indent, (E - 11) / 2 + 12) + amount;
}

// A single-width line of a key or a system line: name, quantity, the middle
// part (unit price, per cent or a number) and the amount with its tax marks.
std::string CReceiptPrinter::BuildItemLine(const uint8_t* record) {
  const LineView view{record};
  const int32_t W = m_nPrnCol;
  const int32_t E = W - 35;
  const uint16_t type = view.type();
  const uint16_t code = view.number();
  const uint16_t flags = view.flags();
  const bool system = type == kKeySystemLine;
  const bool trans2 = type == kKeyTrans2;
  const bool department = view.isDepartmentLine();
  const bool adjustment = trans2 && code >= kTrans2AmountDiscount && code <= kTrans2PercentSurcharge;
  const bool percent = trans2 && (code == kTrans2PercentDiscount || code == kTrans2PercentSurcharge);
  const bool number = trans2 && code == kTrans2Number;
  const bool cashCount = system && ((code >= kLineNotes10000 && code <= kLineCoins1) || code == kLineNotes2000);

  std::string text;
  if (system && (code == kLineNotes10000 || code == kLinePreviousBalance)) text += kCRLF;
  // 1. name
  if (department && m_bPrnFncn)
    text += fitColumns(view.displayName(), 24) + " ";
  else
    text += fitColumns(view.printName(), 12) + " ";
  // 2. one or two printed lines
  const bool twoLine =
      m_bNarrowLayout && (department || (trans2 && code >= kTrans2PointsEarned && code <= kTrans2PercentSurcharge));
  int32_t Q;
  if (twoLine) {
    text += "\r\n ";
    Q = W < 35 ? 9 : W < 42 ? 14 : 21;
  } else {
    Q = W < 35 ? 4 : 9;
  }
  // 3. quantity
  std::string quantity;
  if (view.unit() == 0 || number || percent)
    quantity = spaces(Q);
  else
    quantity = numberField(view.unit(), Q, 0);
  if ((flags & line::kClct) && quantity.size() >= 4) quantity.replace(0, 4, "訂正");
  text += quantity;
  // 4. middle part
  const int64_t absUnit = std::llabs(static_cast<int64_t>(view.unit()));
  if (number) {
    // A number (a card or slip number) of |unit| digits in a 14-column field;
    // longer numbers keep their last 14 digits.
    const int digits = static_cast<int>(std::min<int64_t>(absUnit, 14));
    std::string printed =
        format("%0*lld", digits, static_cast<long long>(std::llabs(static_cast<int64_t>(view.price()))));
    if (printed.size() > 14) printed = printed.substr(printed.size() - 14);
    return text + "        #" + spaces(14 - static_cast<int32_t>(printed.size())) + printed + "#";
  }
  if (percent) {
    text += numberField(view.unitPrice(), 9, code == kTrans2PercentDiscount ? '-' : '+') + "%";
  } else if (!system && absUnit > 1) {
    text += "X" + numberField(view.unitPrice(), 9, '@');
  } else if (cashCount && W < 42) {
    text += spaces(3);
  } else if (twoLine) {
    text += spaces(10);
  } else {
    text += spaces(W < 42 ? 3 : 10);
  }
  // 5. amount
  std::string amount;
  if (system && code == kLineMarginShare) {
    const int32_t width = std::max(E + 2, 9);
    amount = format("%*.2f%%", static_cast<int>(width), view.price() / 100.0);
  } else {
    const int32_t A = std::max(E + 3, 10);
    if (system && (code == kLinePointsEarned || code == kLinePointBalance))
      amount = numberField(view.price(), A - 1, 0) + "P";
    else
      amount = amountField(view.price(), A,
                           view.price() >= 0 && !(type == kKeyFunction && code == kFunctionPersons));
  }
  // 6. tax marks
  if (W >= 46 && (department || (system && code == kLineServiceCharge) || adjustment) && amount.size() >= 3) {
    const std::string& marks = (flags & line::kInnerTax) ? m_strTaxIn : m_strTaxOut;
    const size_t cls = static_cast<size_t>(view.taxClass());
    if (cls < marks.size() && amount[0] == ' ') amount[0] = marks[cls];
    if ((flags & line::kNonTaxable) && amount[1] == ' ') amount[1] = '*';
    if ((flags & line::kNoSpecialTax) && amount[2] == ' ') amount[2] = '/';
  }
  text += amount;
  // 7. codes
  if (flags & line::kPcd) text += fitColumns(view.code(), 14) + kCRLF;
  if (flags & line::kPscd) text += fitColumns(view.subCode(), 14) + kCRLF;
  return text;
}

std::string CReceiptPrinter::BuildFooter(const uint8_t* record, int32_t kind, const void* heading) {
  const LineView view{record};
  const int32_t W = m_nPrnCol;
  const uint16_t mode = view.number();
  const int32_t total = view.netPrice();
  const int32_t form = ReceiptForm();
  const std::string indent = W > 42 ? spaces(W - 42) : std::string();
  std::string text;

  if (((form == 2 && kind == 0) || kind == 2) &&
      (mode == kModeRefund || mode == kModeRegister1 || mode == kModeRegister2)) {
    if ((mode == kModeRefund && total < 0) || (mode != kModeRefund && total >= 0))
      text += kCRLF + BuildFormalBlock(total, 0, heading, nullptr);
    text += BuildMessageLines(0);
  }
  text += kCRLF + fitColumns(cutColumns(view.printName(), 8), 8);

  const bool report = mode == kModeProgram || mode == kModeXReading || mode == kModeSettlement;
  if (!report) {
    const int32_t items = view.unit();
    if (W < 35)
      text += items < 100 ? format("%3ld点 ", static_cast<long>(items)) : spaces(6);
    else if (W < 42)
      text += format("%5ld点  ", static_cast<long>(items));
    else
      text += format("%5ld 点    ", static_cast<long>(items));
  } else {
    text += spaces(W < 35 ? 6 : W < 42 ? 9 : 12);
  }

  switch (mode) {
    case kModeSettlement: text += "Z   "; break;
    case kModeXReading: text += "X   "; break;
    case kModeRegister2: text += "REG2"; break;
    case kModeRegister1: text += "REG1"; break;
    case kModeRefund: text += std::string(1, kSO) + "戻" + kSI; break;
    case kModeProgram: text += "PRG "; break;
    case kModeHeldSale: text += "小計"; break;
    default: text += "    "; break;
  }

  if (mode != kModeHeldSale) {
    const uint32_t timeWord = static_cast<uint32_t>(view.unitPrice()) & 0xFFFF;
    const unsigned hour = timeWord >> 11, minute = (timeWord >> 5) & 0x3F;
    const long number = static_cast<long>(static_cast<uint32_t>(view.price()) & 0xFFFF) + view.unitNet();
    if (W < 35)
      text += format(" %02u:%02u %05ld", hour, minute, number);
    else if (W < 42)
      text += format("  %02u:%02u  %05ld", hour, minute, number);
    else
      text += format("    %02u:%02u%s    %05ld", hour, minute, indent.c_str(), number);
  } else {
    if (W < 35) {
    } else if (W < 42) {
      text += "  ";
    } else {
      text += "    " + indent + "  ";
    }
    text += amountField(view.price(), 12, view.price() >= 0);
  }
  return text;
}

}  // namespace varnex::reg
