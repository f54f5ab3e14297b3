// Report lines of X and Z readings and programming printouts (item lines,
// total lines, free text, headings, separators, blank lines), the ticket of a
// held sale and the printout of the store's receipt message.
#include <cstring>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/print/receipt_format.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/engine/reg_com.h"
#include "platform/base/message_box.h"
#include "zemta/date.h"

namespace varnex::reg {

using namespace receipt;

// Dispatches the report record types that BuildLineText hands over. A total record whose number is
// kTextLineCode carries free text in place of a count and an amount.
std::string CReceiptPrinter::BuildReportLine(const uint8_t* record) {
  const LineView view{record};
  switch (view.type()) {
    case kKeyReportItem: return BuildReportItemLine(record);
    case kKeyReportTotal:
      return view.number() == kTextLineCode ? BuildFreeTextLine(record) : BuildReportTotalLine(record);
    case kKeyReportHeading: return BuildReportHeadingLine(record);
    case kKeySeparator: return BuildSeparatorLine(record);
    // An entry record gives an empty line whatever it holds.
    case kKeyEntry: return kCRLF;  // a blank line
    default: return std::string();
  }
}

// The totals of one department, PLU item, group or clerk: count and average
// price, sales and their share of the report, gross profit.
std::string CReceiptPrinter::BuildReportItemLine(const uint8_t* record) {
  const LineView view{record};
  const int32_t W = m_nPrnCol;
  // E is the paper's width beyond 35 columns: 11, 7, 0 or -5 for 46, 42, 35 or 30. Every field
  // width below grows or shrinks with it.
  const int32_t E = W - 35;
  const bool sa = m_bPrnSA;
  std::string text;
  text += kCRLF + fitColumns(view.printName(), 12);
  const uint8_t first = record[line::kCode];
  // The code is printed beside the name only when its first byte is neither 0 nor 0xFF; otherwise
  // the name line simply ends.
  if (first != 0 && first != 0xFF)
    text += spaces(10) + fitColumns(view.code(), 13) + kCRLF;
  else
    text += kCRLF;
  if (view.unit() != 0) {
    text += sa ? "個ｽｳ" : "個数";
    // Quantity width is 6 columns when E is negative, else min(max(E, 2) + 8, 15): 15 at 46 and 42
    // columns, 10 at 35.
    text += numberField(view.unit(), E < 0 ? 6 : std::min(std::max(E, 2) + 8, 15), 0);
    if (E > 0) text += "  ";
    if (E >= 0) text += " ";
    text += sa ? " ﾍｲｷﾝﾀﾝｶ " : " 平均単価";
    // The average is integer division of the sales amount by the count, so it truncates toward
    // zero. It is only reached with a nonzero count.
    text += numberField(view.price() / view.unit(), std::max(E + 4, 11), '@');
  }
  if (view.price() != 0) {
    text += "売上額";
    // The sales amount is double width from this SO to the SI after 構成比. Its width (E + 1) / 2 +
    // 14 gives 20, 18, 14 or 12 columns.
    text += E == 0 ? std::string(" ") + kSO : std::string(1, kSO);
    text += amountField(view.price(), (E + 1) / 2 + 14, view.price() >= 0);
    text += sa ? std::string("ｺｳｾｲﾋ") + kSI + "  " : std::string("構成比") + kSI;
    // The share of the report's total; a zero total has none.
    if (view.unitPrice() != 0)
      text += format("%*.2f%%", static_cast<int>(E + 22), view.price() * 100.0 / view.unitPrice());
    else
      text += spaces(E + 23);
  }
  // The gross-profit part is printed only when both unitNet and netPrice are nonzero.
  if (view.unitNet() != 0 && view.netPrice() != 0) {
    // The profit-base share is shown only when netPrice differs from a nonzero sales amount.
    // Otherwise blanks of the same width keep 粗利額 where it would stand.
    if (view.price() != view.netPrice() && view.price() != 0) {
      const double share = view.netPrice() * 100.0 / view.price();
      if (E > 0)
        text += (sa ? "ｱﾗﾘｹｲｻﾝﾀｲｼｮｳ" : "粗利計算対象") + format("%6.2f%%", share);
      else if (E == 0)
        text += (sa ? "ｱﾗﾘﾀｲｼｮｳ" : "粗利対象") + format("%5.1f%%", share);
      else
        text += sa ? "ﾀｲｼｮｳ" + format("%4.0f%%", share) : "対象" + format("%5.1f%%", share);
    } else {
      text += spaces(E > 0 ? 19 : 14);
    }
    if (E > 0) text += "  ";
    text += sa ? "  ｱﾗﾘ額 " : "  粗利額";
    // The margin is netPrice minus unitNet, taken in 64 bits so the difference of two int32 values
    // cannot overflow.
    const int64_t margin = static_cast<int64_t>(view.netPrice()) - view.unitNet();
    text += amountField(margin, std::max(E + 6, 13), margin >= 0);
  }
  return text;
}

// The count and amount of a key, a clerk or a fixed totalizer.
std::string CReceiptPrinter::BuildReportTotalLine(const uint8_t* record) {
  const LineView view{record};
  const int32_t W = m_nPrnCol;
  const int32_t E = W - 35;
  const uint16_t code = view.number();
  const uint16_t flags = view.flags();
  const bool ccts = flags & line::kCcts;
  const bool sa = m_bPrnSA;
  std::string text;
  const bool receipts = code == kReportReceiptCount;
  // A receipt-count record flagged kCcts continues the line before it: no line break. When E is
  // negative, 9 blanks stand in place of its name.
  const bool gross64 = receipts && ccts;
  if (!gross64) text += kCRLF;
  if (gross64 && E < 0)
    text += spaces(9);
  else
    text += fitColumns(view.printName(), 12) + (E < 0 ? " " : "  ");
  if (E > 0) text += "  ";
  // Without kCcts, a receipt-count record prints the number held in unitPrice as No. with at least
  // four digits. It then breaks the line and indents so that the count lines up below.
  if (receipts && !ccts)
    text += format("No.%04lu\r\n", static_cast<unsigned long>(static_cast<uint32_t>(view.unitPrice()))) +
            spaces(E < 0 ? 9 : E < 7 ? 14 : 16);
  if (view.unit() != 0) {
    if (receipts) {
      text += std::string(ccts ? "総売個" : "純売件") + (sa ? "ｽｳ" : "数");
    } else if (code == kTrans2PercentDiscount || code == kTrans2PercentSurcharge) {
      text += "客      ";
    } else {
      text += ccts ? "個" : "件";
      if (E < 0)
        text += "数";
      else
        text += sa ? std::string(1, kSO) + "ｽｳ" + kSI + "  " : std::string("数    ");
    }
    const int32_t width = std::max(E + 11, 13);
    // Guests are kept in hundredths: a unit of 250 prints as 2.50.
    if (code == kFunctionPersons)  // guests in hundredths
      text += format("%*.2f", static_cast<int>(width), view.unit() / 100.0);
    else
      text += numberField(view.unit(), width, 0);
    // With no amount, the line ends after the count.
    if (view.price() == 0) return text;
    text += spaces(E < 0 && receipts ? 9 : E < 0 ? 13 : E < 7 ? 14 : 16);
  }
  if (receipts)
    text += ccts ? "総売金額" : "純売金額";
  else
    text += E < 0 ? "金額" : "金額    ";
  // Amount width max(E + 11, 13): 22, 18, 13 and 13 columns for the four paper widths.
  text += amountField(view.price(), std::max(E + 11, 13), view.price() >= 0);
  return text;
}

std::string CReceiptPrinter::BuildFreeTextLine(const uint8_t* record) {
  // Free text runs from the display name on, up to the flag word.
  const std::string free = getText(record, 0, line::kFlags);
  return FitPrintLine(free.c_str(), static_cast<int32_t>(free.size()));
}

// The heading of a report section: its name, and the report number of a
// settlement.
std::string CReceiptPrinter::BuildReportHeadingLine(const uint8_t* record) {
  const LineView view{record};
  const int32_t W = m_nPrnCol;
  const int32_t E = W - 35;
  const uint16_t code = view.number();
  const uint16_t flags = view.flags();
  const bool ccts = flags & line::kCcts;
  const bool sa = m_bPrnSA;
  std::string text;
  // Only a reading's heading, and only on paper wider than 35 columns, prints its name in double
  // width.
  const bool batch = code < kReportFunctionKeys;  // a reading, not a settings printout
  const bool doubleName = batch && E > 0;
  const std::string name = trimRight(fitColumns(view.printName(), 12));
  const int32_t nameLength = static_cast<int32_t>(name.size());
  if (doubleName) text += kSO;
  text += name;
  // A kCcts heading ends with its check label (PGM点検 or 一括点検) and a line end, and carries no
  // report number.
  if (ccts) {
    if (!batch) {
      text += spaces(16 - nameLength);
      text += E > 0 ? std::string(1, kSI) + "  " + kSO + "PGM点検" + kSI + kCRLF : std::string("  PGM点検\r\n");
    } else {
      text += E > 0 ? std::string(1, kSI) + "  " + kSO + (sa ? "ｲｯｶﾂ点検" : "一括点検") + kSI
                    : std::string(sa ? "  ｲｯｶﾂ点検" : "  一括点検");
      text += kCRLF;
    }
    return text;
  }
  text += "ﾚﾎﾟｰﾄ 精算";
  // The columns taken so far: the name and the title, twice over when
  // they were printed in double width.
  int32_t width = nameLength + 10;
  if (doubleName) {
    text += kSI;
    width = 2 * nameLength + 20;
  }
  text += spaces(W - 4 - width);
  // The report number keeps its last four digits: 123456 prints as 3456.
  text += format("%04lu", static_cast<unsigned long>(static_cast<uint32_t>(view.price()) % 10000));
  return text;
}

// A rule across the paper, with an optional title.
std::string CReceiptPrinter::BuildSeparatorLine(const uint8_t* record) {
  const LineView view{record};
  const int32_t W = m_nPrnCol;
  const uint16_t flags = view.flags();
  const bool ccts = flags & line::kCcts;
  std::string text;
  const bool clct = flags & line::kClct;
  if (clct) text += "\r\n\n";
  std::string name(reinterpret_cast<const char*>(record + line::kPrintName), line::kPrintNameLen);
  // The last byte of the print name chooses the rule's fill character, with a zero byte meaning a
  // blank. Zero bytes inside the name also print as blanks.
  char fill = name[line::kPrintNameLen - 1];
  if (fill == 0) fill = ' ';
  for (char& c : name)
    if (c == 0) c = ' ';
  size_t n = 0;
  const size_t space = name.find(' ');
  if (ccts && space != std::string::npos && space > 0) {
    text += kCRLF + kSO + name.substr(0, space) + kSI;
    // The title's first word is printed double width on a new line. Because it takes twice its
    // columns, 2 * space characters of the name are skipped after it. For example, a first word of
    // 3 characters resumes the name at index 6.
    n = 2 * space;
  }
  if (n < name.size()) text += name.substr(n);
  // The rule is W - 12 fill characters long, and empty on paper narrower than 12 columns.
  text += std::string(static_cast<size_t>(std::max(W - 12, 0)), fill);
  if (clct) text += "\r\n\n";
  return text;
}

int32_t CReceiptPrinter::PrintHeldSale(MemoryBlockHandle block, int32_t items, int32_t amount, const char* heldPath) {
  // When lines were printed one by one as they were entered, only the form feed is routed. It ends
  // the ticket with the held sale's barcode, the cut and the drawer.
  if (m_bPrintEachLine) {
    RoutePrintText(std::string(1, kFF), heldPath);
    return 0;
  }
  if (!block) return -1;
  const int32_t size = SeekMemory(block, 0, MEMORY_SEEK_END);
  if (size < 0) return -1;
  const int32_t count = size / static_cast<int32_t>(line::kSize);
  // An empty block prints nothing and counts as success.
  if (count == 0) return 0;
  auto readRecord = [&](int32_t n, uint8_t* out) {
    return SeekMemory(block, n * static_cast<int32_t>(line::kSize), MEMORY_SEEK_BEGIN) >= 0 &&
           ReadDataMemory(block, out, line::kSize) == static_cast<int32_t>(line::kSize);
  };
  uint8_t heading[line::kSize] = {};
  bool haveHeading = false;
  if (!readRecord(0, heading)) return -1;
  haveHeading = LineView{heading}.type() == kKeyCustomer;

  std::string head;
  uint16_t date = 0;
  // A date of 0 asks the head for today's date.
  BuildReceiptHead(head, kModeNotSetUp, &date, 0, 0, haveHeading ? heading : nullptr, nullptr);
  RoutePrintText(head, heldPath);
  for (int32_t r = 0; r < count; ++r) {
    uint8_t record[line::kSize];
    if (!readRecord(r, record)) return -1;
    // alwaysName 1 prints the customer's name whatever the receipt form says.
    RoutePrintText(BuildLineText(record, 0, haveHeading ? heading : nullptr, 1), heldPath);
  }

  // The ticket's footer is a closing record made here for the held-sale mode. It holds the clerk's
  // print name, the item count, date and time, the amount and the receipt-number addend.
  // BuildFooter prints 小計 and the amount for this mode instead of a time and a number.
  uint8_t footer[line::kSize] = {};
  putU16(footer, line::kKeyCode, closingKey(kModeHeldSale));
  const uint8_t* clerkRecord =
      m_pPrintEngine && m_pPrintEngine->IsOpen() ? m_pPrintEngine->Preferences().Manager() : nullptr;
  if (clerkRecord) putText(footer, line::kPrintName, 8, getText(clerkRecord, clerk::kPrintName.offset, 8));
  putI32(footer, line::kUnit, items);
  uint16_t today = 0, now = 0;
  GetDate(&today, &now);
  putU32(footer, line::kUnitPrice, (static_cast<uint32_t>(today) << 16) | now);
  putI32(footer, line::kPrice, amount);
  putI32(footer, line::kUnitNet, getI32(GeneralSettings(), settings::kReceiptNumberAdd.offset));
  putU16(footer, line::kFlags, line::kClct);
  const std::string footerText = BuildLineText(footer, 0, haveHeading ? heading : nullptr, 1);

  // On the printer, the form feed after the footer ends the receipt. The receipt end then prints
  // the held file's base name as a barcode.
  if (!m_bPrnSA) {
    RoutePrintText(footerText + kFF, heldPath);
    return 0;
  }
  std::string text = footerText;
  // On the SA device no barcode is made, so the held file's path is printed as text between two
  // rules.
  if (heldPath) {
    uint8_t separator[line::kSize] = {};
    putU16(separator, line::kKeyCode, makeKeyCode(kKeySeparator, 0));
    putText(separator, line::kPrintName, line::kPrintNameLen, "------------");
    // A separator record named "------------" gives a dashed rule as wide as the paper, via its
    // last character.
    const std::string rule = BuildLineText(separator, 0, nullptr, 0);
    text += rule + "Reserve Path: " + heldPath + kCRLF + rule;
  }
  text += kFF;
  RoutePrintText(text, heldPath);
  return 0;
}

int32_t CReceiptPrinter::PrintSettingsFile(int32_t viewMode) {
  // With receipts switched off the clerk is asked first. Answering No returns 1 without printing.
  if (!m_bReceiptOn) {
    platform::MessageBoxRequest ask;
    ask.text = "印刷を行ってもよろしいですか?";
    ask.style = platform::kMbYesNo | platform::kMbIconQuestion;
    if (platform::showMessageBox(ask) != platform::kIdYes) return 1;
  }
  // A settings reload that fails, or a view mode other than 111, returns 0 before any block is
  // made.
  if (!m_pPrintEngine || m_pPrintEngine->Preferences().ReloadSettings() != 0) return 0;
  if (viewMode != 111) return 0;

  // The block gets a report head, one text line per receipt message line and, once the journal
  // update commits, its closing record. It is deleted on every path after it is made.
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  if (!block) return 0;
  bool ok = true;
  uint8_t record[line::kSize] = {};
  m_pPrintEngine->BuildReportHeader(record, 21, m_bPrnSA, 1);
  ok = WriteDataMemory(block, record, line::kSize) == static_cast<int32_t>(line::kSize);
  const uint8_t* s = GeneralSettings();
  for (int i = 0; ok && i < settings::kMessageLines; ++i) {
    const std::string message = trimRight(getText(
        s, settings::kReceiptMessage.offset + i * settings::kMessageLineWidth, settings::kMessageLineWidth));
    std::memset(record, 0, sizeof record);
    CRegCom::BuildTextLine(record, message.c_str());
    ok = WriteDataMemory(block, record, line::kSize) == static_cast<int32_t>(line::kSize);
  }
  uint8_t closing[line::kSize] = {};
  if (ok) ok = m_pPrintEngine->Journals().PrfUpdate(kModeProgram, block, closing, nullptr, 0).Committed();
  if (ok) {
    // The closing record must come after the message lines, so the position is moved to the end of
    // the block first.
    SeekMemory(block, 0, MEMORY_SEEK_END);
    ok = WriteDataMemory(block, closing, line::kSize) == static_cast<int32_t>(line::kSize);
  }
  // force 1 prints the block even with receipts switched off. The range 0 to -1 asks for the whole
  // block.
  if (ok) ok = PrintReceipt(block, 1, 0, -1, 0, 0, nullptr) == 0;
  DeleteMemory(block);
  return ok ? 1 : 0;
}

}  // namespace varnex::reg
