// The reading views of the register: X readings (点検: totals shown and
// printed, nothing reset), Z readings (精算), the cash count of the cash
// balance report, the day-end settlement run that chains Z reports, and the
// receipt journal of a day: the class SaleReadings (see sale_readings.h).
//
// A report is no document of its own: it is a run of 96-byte line records
// written to the view's line block exactly like the lines of a sale, listed,
// printed when lines print as they come, and committed at the end with the
// reading's register mode code (193 X, 192 Z), so that it lands in the day's
// receipt file beside the sales. A Z reading resets nothing itself: the
// commit posts its item and total lines, which take what the report showed
// off the counters, in one unit that is undone as a whole when any write of
// it fails.
//
// Report lines by kind (key code, fields):
//   heading            0xC000 | kind (CRegCom::BuildReportHeader)
//   1-3 item           0xA000 | number; names, PLU code; unit = count,
//                      unit price = the table's total amount, price = amount,
//                      unit net = cost, net price = margin-base sales
//   4 clerk            0xB040 twice: net count and amount, then (flag 0x200)
//                      gross; unit price = clerk number, unit net = record
//   5, 6 key/slot      0xB000 | code; unit = count, price = amount
//   6 average          0xB04B 客平均: unit = items x 100 / customers
//   labels             system lines 20-27 and 30-46 (value in price)
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/view/line_amount.h"
#include "app/register/view/owed_report.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_readings.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/profile.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "zemta/date.h"
#include "zemta/errors.h"
#include "zemta/filesearch.h"
#include "zemta/scan.h"

namespace varnex::reg {

namespace {

constexpr int32_t kSteps = 8;
constexpr uint16_t kStepNoPrint = 0x4000, kStepPrintAgain = 0x8000;
constexpr int32_t kFirstX = 31, kFirstZ = 39, kJournal = 38, kSettlementRun = 46;
constexpr uint16_t kClerkLineCode = kReportReceiptCount;  // 0xB040
constexpr uint16_t kAverageCode = kFunctionPersons;       // 0xB04B, in hundredths

// The cash count's rows: ten denominations, the cheque row, the total, and
// after them the balance.
constexpr uint16_t kCountLabels[12] = {30, 31, 46, 32, 33, 34, 35, 36, 37, 38, 39, 40};
constexpr int32_t kDenominations[10] = {10000, 5000, 2000, 1000, 500, 100, 50, 10, 5, 1};
constexpr int32_t kCountRows = 11;         // denominations and the cheque row
constexpr int32_t kFromEndFirstRow = 13;   // the first denomination, counted from the end
constexpr size_t kDenominationDigits = 5, kChequeDigits = 9;



// Report kind of a report number, 0 for any other number.
int32_t kindOf(int32_t number) {
  if (number >= kFirstX && number <= 37) return 1 + number - kFirstX;
  if (number >= kFirstZ && number <= 45) return 1 + number - kFirstZ;
  return 0;
}

// The balance as the finish question shows it: commas, and the yen sign
// right before the first digit of a drawer that is over or even; a short
// drawer's amount has its minus sign and no yen sign, as receipts print it.
std::string balanceText(int64_t balance) {
  char field[32];
  std::snprintf(field, sizeof field, "%*lld", 10, static_cast<long long>(balance));
  std::string text = field;
  StrCnvf(STRCNVF_COMMA, static_cast<uint32_t>(text.size()), text.data());
  size_t lead = 0;
  while (lead < text.size() && text[lead] == ' ') ++lead;
  if (balance >= 0 && lead > 0) text[--lead] = 0x5C;
  return text.substr(lead);
}

// The registration screen of a view mode, and the mode key that brings it.
const char* SaleScreenName(int32_t saleMode) {
  return saleMode == kViewRefund ? "戻し" : saleMode == kViewRegister1 ? "登録１" : "登録２";
}
const char* SaleScreenKey(int32_t saleMode) {
  return saleMode == kViewRefund ? "F5" : saleMode == kViewRegister1 ? "F7" : "F8";
}

std::string SaleNotEnded(int32_t saleMode) { return std::string(SaleScreenName(saleMode)) + "の取引が終わっていません\n"; }

}  // namespace

std::string SettlementWaitsForSale(int32_t saleMode) {
  return SaleNotEnded(saleMode) + SaleScreenKey(saleMode) + "で" + SaleScreenName(saleMode) +
         "に戻って、取引を終えてから精算して下さい";
}

const char* ReadingName(int32_t viewMode) {
  static const char* const kX[] = {"部門点検", "ＰＬＵ点検", "グループ点検", "担当者点検", "取引関係点検", "固定合計器点検",
                                   "現金収支点検"};
  static const char* const kZ[] = {"部門精算", "ＰＬＵ精算", "グループ精算", "担当者精算", "取引関係精算", "固定合計器精算",
                                   "現金収支精算", "精算"};
  if (viewMode >= kFirstX && viewMode <= 37) return kX[viewMode - kFirstX];
  if (viewMode >= kFirstZ && viewMode <= kSettlementRun) return kZ[viewMode - kFirstZ];
  return "レシート点検";
}

std::string OwedReportName(const uint8_t* closing) {
  const uint16_t mode = keyNumber(keyOf(closing));
  const long number = static_cast<long>(static_cast<uint32_t>(getI32(closing, line::kPrice)) & 0xFFFFu) +
                      getI32(closing, line::kUnitNet);
  char text[64];
  std::snprintf(text, sizeof text, "%s %05ld", mode == kModeSettlement ? "精算レポート" : "点検レポート", number);
  return text;
}

uint16_t SaleReadings::StepWord(int32_t step) const {
  const uint8_t* s = sale_.Engine()->Preferences().Record();
  if (!s || step < 0 || step >= kSteps) return 0;
  return getU16(s, settings::kReportKind1.offset + 2 * step);
}

// ---- set-up ----------------------------------------------------------------------

int32_t SaleReadings::SetUpReading(uint16_t journalDate) {
  if (!sale_.IsReadingView()) return 0;
  settlementStep_ = -1;
  reportNotMade_ = false;
  cashCount_ = false;
  countCursor_ = -1;
  earlierStep_ = false;
  state_.lineCount = 0;
  if (state_.block) DeleteMemory(state_.block);
  state_.block = nullptr;
  sale_.List().Clear();
  if (!sale_.App()->LoadGeneralSettings()) return 0;
  if (sale_.JournalOpen()) return ListJournal(journalDate);
  state_.block = CreateMemory(nullptr, 0, 4096);
  if (!state_.block) return 0;
  // A reading of this screen whose report is still owed comes back in
  // place of a new one: 印刷 makes its report.
  if (TakeUpOwedReport()) return 1;
  if (sale_.ViewMode() == kSettlementRun) {
    settlementStep_ = 0;
    return RunSettlement();
  }
  if (!BuildReportTold(sale_.ViewMode(), std::string(ReadingName(sale_.ViewMode())) + "のレポートを作成できませんでした"))
    return 0;
  if (cashCount_) {
    MoveCountCursor(state_.lineCount - kFromEndFirstRow);
    sale_.ShowModifierStatus();
    return 1;
  }
  if (!CommitReading()) return 0;
  sale_.PrintLine();
  PrintSingleReport();
  if (sale_.ViewMode() == 40 && !ClearLinkedPlu()) return 0;
  sale_.List().CursorToLast();
  return 1;
}

// ---- the report builder ------------------------------------------------------------

// The four steps of every report line: the block, its list row, the line
// count, the printer.
int32_t SaleReadings::WriteReportLine() {
  if (!state_.block) return -1;
  const int32_t at = state_.lineCount * static_cast<int32_t>(line::kSize);
  if (SeekMemory(state_.block, at, MEMORY_SEEK_BEGIN) != at ||
      WriteDataMemory(state_.block, state_.current, line::kSize) != static_cast<int32_t>(line::kSize))
    return -1;
  // A report's lines stay in the block as written (the cash count sets the
  // rows it rewrites anew).
  sale_.List().ShowLine(state_.lineCount);
  ++state_.lineCount;
  return sale_.PrintLine() == 0 ? 0 : -1;
}

int32_t SaleReadings::ReportHeading(uint16_t kind) {
  sale_.Engine()->BuildReportHeader(state_.current, kind, sale_.App()->ReceiptPrinter().m_bPrnSA,
                                    sale_.IsXReadingView() ? 1 : 0);
  return WriteReportLine();
}

int32_t SaleReadings::ReportLabel(uint16_t code, int32_t value) {
  sale_.BuildSystemLine(code, value, 0);
  return WriteReportLine();
}

bool SaleReadings::BuildReportTold(int32_t number, const std::string& failed) {
  platform::setLastError(0);
  ZemtaQuietMessages(1);
  const int32_t result = BuildReport(number);
  ZemtaQuietMessages(0);
  if (result == 0) return true;
  const uint32_t error = platform::lastError();
  std::string cause = sale_.Engine()->TableLostText();
  if (cause.empty() && error != 0) cause = sale_.Engine()->ErrorText(nullptr, error);
  platform::ui::messageBox(nullptr, (cause.empty() ? "" : cause + "\n") + failed, "", platform::kMbIconWarning);
  return false;
}

int32_t SaleReadings::BuildReport(int32_t number) {
  // A report of thousands of lines joins the list in one insertion.
  ListBatch batch(sale_.List());
  const int32_t kind = kindOf(number);
  int32_t result = 0;
  switch (kind) {
    case 1: case 2: case 3: result = ItemReport(kind); break;
    case 4: result = ClerkReport(); break;
    case 5: result = TransKeyReport(); break;
    case 6: result = FixedTotalReport(number); break;
    case 7: result = CashBalanceReport(); break;
    default: break;
  }
  if (result == 0 && !cashCount_) sale_.List().AddEmptyRow();
  return result;
}

// Departments, PLU items, groups: every item with sales in index order,
// then the sums of record 0 and the gross profit.
int32_t SaleReadings::ItemReport(int32_t kind) {
  struct Shape {
    TableIndex table;
    const FieldPlace* number;
    const FieldPlace* counters[4];  // count, amount, cost, margin-base sales
  };
  static const Shape kShapes[3] = {
      {kDepartmentTable, &department::kNumber,
       {&department::kCount, &department::kAmount, &department::kCost, &department::kMarginBase}},
      {kPluTable, &plu::kDepartment, {&plu::kCount, &plu::kAmount, &plu::kCost, &plu::kMarginBase}},
      {kGroupTable, &group::kNumber, {&group::kCount, &group::kAmount, &group::kCost, &group::kMarginBase}},
  };
  const Shape& shape = kShapes[kind - 1];
  FileDBHandle table = sale_.Engine()->Table(shape.table);
  std::vector<uint8_t> record(kTables[shape.table].recordLen, 0);
  if (ReportHeading(static_cast<uint16_t>(kind)) != 0) return -1;

  // The table is held open for the whole report: one open for all records.
  const bool held = FileDBOpenEx(table, FILEDB_MODE_READ) == 0;
  auto release = [&](int32_t r) {
    if (held) FileDBCloseEx(table);
    return r;
  };
  if (FileDBRecRead(table, 0, record.data()) != 0) return release(-1);
  int32_t totals[4];
  for (int i = 0; i < 4; ++i) totals[i] = getI32(record.data(), shape.counters[i]->offset);

  FileRecList list{};
  const std::vector<uint8_t> low(256, 0x00), high(256, 0xFF);
  if (FileIdxSear(table, 0, low.data(), high.data(), &list, 0, 0) < 0 || !list.items) {
    FileDeleteRecList(&list);
    return release(-1);
  }
  int32_t result = 0;
  for (int32_t i = 0; i < list.count && result == 0; ++i) {
    const int32_t n = static_cast<int32_t>(list.items[i]);
    if (n == 0) continue;
    if (FileDBRecRead(table, n, record.data()) != 0) {
      result = -1;
      break;
    }
    const int32_t count = getI32(record.data(), shape.counters[0]->offset);
    const int32_t amount = getI32(record.data(), shape.counters[1]->offset);
    if (count == 0 && amount == 0) continue;
    std::memset(state_.current, 0, sizeof state_.current);
    std::memcpy(state_.current, record.data(), line::kDisplayNameLen + line::kPrintNameLen);
    if (shape.table == kPluTable)
      std::memcpy(state_.current + line::kCode, record.data() + plu::kCode.offset, line::kCodeLen);
    putU16(state_.current, line::kKeyCode,
           makeKeyCode(kKeyReportItem, static_cast<uint16_t>(getU16(record.data(), shape.number->offset) & 0xFFF)));
    putI32(state_.current, line::kUnit, count);
    putI32(state_.current, line::kUnitPrice, totals[1]);
    putI32(state_.current, line::kPrice, amount);
    putI32(state_.current, line::kUnitNet, getI32(record.data(), shape.counters[2]->offset));
    putI32(state_.current, line::kNetPrice, getI32(record.data(), shape.counters[3]->offset));
    result = WriteReportLine();
  }
  FileDeleteRecList(&list);
  release(0);
  if (result != 0) return -1;

  sale_.Engine()->BuildTotalLine(state_.current, static_cast<uint16_t>(kind), 0, sale_.App()->ReceiptPrinter().m_bPrnSA,
                                 0);
  if (WriteReportLine() != 0 || ReportLabel(kLineCount, totals[0]) != 0 || ReportLabel(kLineSales, totals[1]) != 0)
    return -1;
  const int32_t amount = totals[1], cost = totals[2], marginBase = totals[3];
  if (amount != 0 && cost != 0 && marginBase != 0) {
    if (marginBase != amount &&
        ReportLabel(kLineMarginShare, static_cast<int32_t>(static_cast<int64_t>(marginBase) * 10000 / amount)) != 0)
      return -1;
    if (ReportLabel(kLineMargin, static_cast<int32_t>(static_cast<uint32_t>(marginBase) - static_cast<uint32_t>(cost))) != 0)
      return -1;
  }
  return 0;
}

// Clerks: two lines each (net, then gross), and the four sums.
int32_t SaleReadings::ClerkReport() {
  if (ReportHeading(kReportClerks) != 0) return -1;
  FileDBHandle table = sale_.Engine()->Table(kClerkTable);
  const int32_t records = FileDBRecGetSize(table);
  if (records < 0) return -1;
  int64_t sums[4] = {};
  uint8_t record[48];
  for (int32_t n = 0; n < records; ++n) {
    if (FileDBRecRead(table, n, record) != 0) return -1;
    const int32_t v[4] = {getI32(record, clerk::kNetCount.offset), getI32(record, clerk::kNetAmount.offset),
                          getI32(record, clerk::kGrossCount.offset), getI32(record, clerk::kGrossAmount.offset)};
    if (!v[0] && !v[1] && !v[2] && !v[3]) continue;
    const int32_t number = getU16(record, clerk::kNumber.offset);
    for (int pass = 0; pass < 2; ++pass) {
      std::memset(state_.current, 0, sizeof state_.current);
      if (pass == 0) {
        std::memcpy(state_.current, record, clerk::kName.size);
        std::memcpy(state_.current + line::kPrintName, record + clerk::kPrintName.offset, clerk::kPrintName.size);
      } else {
        putU16(state_.current, line::kFlags, line::kCcts);
      }
      putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyReportTotal, kClerkLineCode));
      putI32(state_.current, line::kUnit, v[2 * pass]);
      putI32(state_.current, line::kUnitPrice, number);
      putI32(state_.current, line::kPrice, v[2 * pass + 1]);
      putI32(state_.current, line::kUnitNet, n);
      if (WriteReportLine() != 0) return -1;
    }
    for (int i = 0; i < 4; ++i) sums[i] += v[i];
  }
  sale_.Engine()->BuildTotalLine(state_.current, kReportClerks, 0, sale_.App()->ReceiptPrinter().m_bPrnSA, 0);
  if (WriteReportLine() != 0) return -1;
  const uint16_t labels[4] = {kLineNetCount, kLineNetAmount, kLineGrossCount, kLineGrossAmount};
  for (int i = 0; i < 4; ++i)
    if (ReportLabel(labels[i], static_cast<int32_t>(sums[i])) != 0) return -1;
  return 0;
}

// The keys of "取引１" (codes from 1) and "取引２" (codes from 20) that were used.
int32_t SaleReadings::TransKeyReport() {
  if (ReportHeading(kReportTransKeys) != 0) return -1;
  struct Table {
    TableIndex table;
    uint16_t base;
  };
  for (Table t : {Table{kTrans1Table, transkey::kTrans1Base}, Table{kTrans2Table, transkey::kTrans2Base}}) {
    FileDBHandle table = sale_.Engine()->Table(t.table);
    const int32_t records = FileDBRecGetSize(table);
    if (records < 0) return -1;
    uint8_t record[48];
    for (int32_t n = 0; n < records; ++n) {
      if (FileDBRecRead(table, n, record) != 0) return -1;
      const int32_t count = getI32(record, transkey::kCount.offset), amount = getI32(record, transkey::kAmount.offset);
      if (count == 0 && amount == 0) continue;
      const uint16_t code = static_cast<uint16_t>(n + t.base);
      std::memset(state_.current, 0, sizeof state_.current);
      std::memcpy(state_.current, record, line::kDisplayNameLen + line::kPrintNameLen);
      if (t.table == kTrans2Table && (code == kTrans2PercentDiscount || code == kTrans2PercentSurcharge))
        putU16(state_.current, line::kFlags, line::kCcts);
      putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyReportTotal, code));
      putI32(state_.current, line::kUnit, count);
      putI32(state_.current, line::kPrice, amount);
      if (WriteReportLine() != 0) return -1;
    }
  }
  return 0;
}

// The fixed totalizers, with the average sale before slot 5.
int32_t SaleReadings::FixedTotalReport(int32_t number) {
  if (ReportHeading(kReportFixedTotals) != 0) return -1;
  FileDBHandle table = sale_.Engine()->Table(kFixedTotalTable);
  const int32_t records = FileDBRecGetSize(table);
  if (records < 0) return -1;
  int32_t customers = 0, sales = 0, items = 0;
  uint8_t record[48];
  for (int32_t n = 0; n < records; ++n) {
    if (FileDBRecRead(table, n, record) != 0) return -1;
    int32_t count = getI32(record, fixedtotal::kCount.offset);
    const int32_t amount = getI32(record, fixedtotal::kAmount.offset);
    if (n == 0) {
      customers = count;
      sales = amount;
    } else if (n == 1) {
      items = count;
    } else if (n == 4 && number == 44) {
      ++count;  // this settlement, as the commit will count it
    }
    if (n == 5 && customers != 0) {
      const int64_t divisor = customers < 0 ? -static_cast<int64_t>(customers) : customers;
      std::memset(state_.current, 0, sizeof state_.current);
      putText(state_.current, line::kDisplayName, line::kDisplayNameLen, "客平均");
      putText(state_.current, line::kPrintName, line::kPrintNameLen,
              sale_.App()->ReceiptPrinter().m_bPrnSA ? "ｷｬｸﾍｲｷﾝ" : "客平均");
      putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyReportTotal, kAverageCode));
      putU16(state_.current, line::kFlags, line::kCcts);
      putI32(state_.current, line::kUnit, static_cast<int32_t>(static_cast<int64_t>(items) * 100 / divisor));
      putI32(state_.current, line::kPrice, static_cast<int32_t>(sales / divisor));
      if (WriteReportLine() != 0) return -1;
    }
    if (count == 0 && amount == 0) continue;
    std::memset(state_.current, 0, sizeof state_.current);
    std::memcpy(state_.current, record, line::kDisplayNameLen + line::kPrintNameLen);
    if (n == 1) putU16(state_.current, line::kFlags, line::kCcts);
    if (n == 31 || n == 33) putU16(state_.current, line::kFlags, line::kClct);
    putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyReportTotal, static_cast<uint16_t>(n)));
    putI32(state_.current, line::kUnit, count);
    putI32(state_.current, line::kPrice, amount);
    if (WriteReportLine() != 0) return -1;
  }
  // The card terminal's sequence starts again at 1: the X reading sets it
  // back as the Z does, once the reading's commit stands.
  resetJetSequence_ = true;
  return 0;
}

// The cash balance: twelve count rows at 0 and the balance the settings
// expect; the report then waits for the counted cash.
int32_t SaleReadings::CashBalanceReport() {
  cashCount_ = true;
  countedTotal_ = 0;
  expected_ = 0;
  state_.entry.clear();
  if (ReportHeading(kReportCashBalance) != 0) return -1;
  for (uint16_t label : kCountLabels)
    if (ReportLabel(label, 0) != 0) return -1;
  const uint8_t* s = sale_.Engine()->Preferences().Record();
  expected_ = -(static_cast<int64_t>(getI32(s, settings::kPreviousBalance.offset)) + getI32(s, settings::kCash.offset) +
                getI32(s, settings::kPaidIn.offset) + getI32(s, settings::kPaidOut.offset));
  if (!fitsRecord(expected_) || ReportLabel(kLineBalance, static_cast<int32_t>(expected_)) != 0) return -1;
  // The drawer opens for the count.
  if (!sale_.App()->ReceiptPrinter().m_bPrnSA) sale_.App()->ReceiptPrinter().PrintReceiptText(std::string(2, '\f'));
  sale_.Screen()->RaiseDeviceRequest(kRequestSaleCommitted);
  return 0;
}

// ---- the cash count ------------------------------------------------------------------

void SaleReadings::MoveCountCursor(int32_t line) {
  countCursor_ = line;
  sale_.List().CursorToNumber(line);
  sale_.ShowModifierStatus();
}

// The count row under the cursor takes value (notes or coins, or the cheque
// amount); the total and balance rows follow. 1, or 0 when the sums would
// not fit their fields (nothing changed).
int32_t SaleReadings::RewriteCountLines(int32_t row, int64_t value) {
  const int32_t first = state_.lineCount - kFromEndFirstRow;
  const int32_t k = row - first;
  uint8_t countLine[line::kSize], totalLine[line::kSize], balanceLine[line::kSize];
  if (!sale_.ReadLine(row, countLine) || !sale_.ReadLine(state_.lineCount - 2, totalLine) ||
      !sale_.ReadLine(state_.lineCount - 1, balanceLine))
    return 0;
  const int64_t price = k < 10 ? value * kDenominations[k] : value;
  const int64_t total = countedTotal_ - getI32(countLine, line::kPrice) + price;
  if (!fitsRecord(price) || !fitsRecord(total) || !fitsRecord(total + expected_)) return 0;
  if (k < 10) putI32(countLine, line::kUnit, static_cast<int32_t>(value));
  putI32(countLine, line::kPrice, static_cast<int32_t>(price));
  putI32(totalLine, line::kPrice, static_cast<int32_t>(total));
  putI32(balanceLine, line::kPrice, static_cast<int32_t>(total + expected_));
  const struct {
    int32_t n;
    const uint8_t* l;
  } rewrites[3] = {{row, countLine}, {state_.lineCount - 2, totalLine}, {state_.lineCount - 1, balanceLine}};
  for (const auto& r : rewrites) {
    const int32_t at = r.n * static_cast<int32_t>(line::kSize);
    if (SeekMemory(state_.block, at, MEMORY_SEEK_BEGIN) != at ||
        WriteDataMemory(state_.block, r.l, line::kSize) != static_cast<int32_t>(line::kSize))
      return 0;
    sale_.List().ShowLine(r.n);
  }
  countedTotal_ = total;
  return 1;
}

int32_t SaleReadings::OnCashCountKey(uint16_t keyCode) {
  if (!cashCount_) return 0;
  const int32_t first = state_.lineCount - kFromEndFirstRow, cheque = first + kCountRows - 1;
  if (countCursor_ < first) MoveCountCursor(first);
  const bool countRow = countCursor_ >= first && countCursor_ <= cheque;
  const bool denomination = countCursor_ >= first && countCursor_ < cheque;
  const uint16_t type = keyType(keyCode), code = keyNumber(keyCode);
  auto beep = [&]() {
    sale_.Screen()->Beep(platform::ui::kBeepPlain);
    return 0;
  };
  // An entry changed: the row shows it at once (the old entry stays when
  // the sums would not fit).
  auto changed = [&](const std::string& before) {
    if (!countRow) return 1;
    int64_t value = 0;
    for (char c : state_.entry) value = value * 10 + (c - '0');
    if (!RewriteCountLines(countCursor_, value)) {
      state_.entry = before;
      return beep();
    }
    return 1;
  };
  const std::string before = state_.entry;
  if (type == kKeyEntry) {
    const char c = static_cast<char>(code & 0xFF);
    if (c == '\b') {
      if (state_.entry.empty()) return beep();
      state_.entry.pop_back();
      return changed(before);
    }
    if (c < '0' || c > '9' || !countRow || state_.entry.size() >= kChequeDigits ||
        (denomination && state_.entry.size() >= kDenominationDigits))
      return beep();
    state_.entry += c;
    return changed(before);
  }
  if (type != kKeyFunction) return beep();
  switch (code) {
    case kFunctionBackspace:
      if (state_.entry.empty()) return beep();
      state_.entry.pop_back();
      return changed(before);
    case kFunctionClear:
    case kFunctionCancelLine:
      if (state_.entry.empty()) return beep();
      state_.entry.clear();
      return changed(before);
    case kFunctionCursorUp:
      if (countCursor_ <= first) {
        state_.entry.clear();
        return beep();
      }
      state_.entry.clear();
      MoveCountCursor(countCursor_ - 1);
      return 1;
    case kFunctionCursorDown:
    case kFunctionSubtotal:
      if (denomination) {
        state_.entry.clear();
        MoveCountCursor(countCursor_ + 1);
        return 1;
      }
      return FinishCashCount();
    default:
      return beep();
  }
}

void SaleReadings::ClickReadingRow(int32_t number) {
  if (!cashCount_) return;
  const int32_t first = state_.lineCount - kFromEndFirstRow;
  state_.entry.clear();
  if (number < first) {
    sale_.Screen()->Beep(platform::ui::kBeepPlain);
    MoveCountCursor(first);
  } else if (number >= state_.lineCount - 2) {
    MoveCountCursor(number);
    OnCashCountKey(makeKeyCode(kKeyFunction, kFunctionCursorDown));
  } else {
    MoveCountCursor(number);
  }
}

// The finish question; Yes ends the count: the counted rows are printed and
// the balance lines follow, then the settlement run goes on or the single
// report is committed.
int32_t SaleReadings::FinishCashCount() {
  // A settlement's count is its last step before the commit: a sale still
  // open on a registration screen would be left out of the settlement it
  // was rung before. The count waits for it, as it is.
  if (sale_.ModeCode() == kModeSettlement && SaleOpenTold("取引を終えてから、現金収支入力を完了して下さい") != 0) {
    state_.entry.clear();
    MoveCountCursor(state_.lineCount - kFromEndFirstRow);
    return 1;
  }
  const int64_t balance = countedTotal_ + expected_;
  std::string text = balance == 0 ? std::string("差引残高はありません")
                                  : "差引残高が " + balanceText(balance) + " あります";
  text += "\n\n現金収支入力を完了してもよろしいですか?";
  if (platform::ui::messageBox(nullptr, text, "", platform::kMbYesNo | platform::kMbIconQuestion) !=
      platform::kIdYes) {
    state_.entry.clear();
    MoveCountCursor(state_.lineCount - kFromEndFirstRow);
    return 1;
  }
  cashCount_ = false;
  state_.entry.clear();
  countCursor_ = -1;
  sale_.ShowModifierStatus();
  --state_.lineCount;  // the balance row comes back below the settings' words
  for (int32_t n = state_.lineCount - 12; n < state_.lineCount; ++n) {
    if (!sale_.ReadLine(n, state_.current) || sale_.PrintLine() != 0) return 0;
  }
  const uint8_t* s = sale_.Engine()->Preferences().Record();
  const struct {
    uint16_t code;
    int32_t value;
  } tail[5] = {{kLinePreviousBalance, getI32(s, settings::kPreviousBalance.offset)},
               {kLineCash, getI32(s, settings::kCash.offset)},
               {kLinePaidIn, getI32(s, settings::kPaidIn.offset)},
               {kLinePaidOut, getI32(s, settings::kPaidOut.offset)},
               {kLineBalance, static_cast<int32_t>(balance)}};
  for (const auto& t : tail)
    if (ReportLabel(t.code, t.value) != 0) return 0;
  sale_.List().AddEmptyRow();
  if (settlementStep_ > 0 && settlementStep_ <= kSteps) {
    stepEnd_[settlementStep_ - 1] = state_.lineCount;
    return RunSettlement();
  }
  if (!CommitReading()) return 0;
  sale_.PrintLine();
  PrintSingleReport();
  sale_.List().CursorToLast();
  return 1;
}

// ---- commit and printing --------------------------------------------------------------

// Commits the block with the view's mode code. A failed commit leaves every
// counter as it was (the commit takes back what it posted) and says which
// reading it was; 0 then.
int32_t SaleReadings::CommitReading() {
  // A Z reading resets the totals: never while a sale that is still to
  // reach them is open (the screens refuse the settlement before this).
  if (sale_.ModeCode() == kModeSettlement)
    if (const int32_t saleMode = sale_.Screen()->SaleOpenElsewhere()) {
      platform::ui::messageBox(nullptr, SettlementWaitsForSale(saleMode), "", platform::kMbIconWarning);
      return 0;
    }
  // The report is owed from the commit on, until it is made: marked on the
  // disk first, so that no kill between the two loses it.
  if (!MarkReportOwed(*sale_.Engine(), sale_.ViewMode(), stepFirst_, stepEnd_))
    sale_.Engine()->Journals().NoteInErrorLog(std::string(ReadingName(sale_.ViewMode())) +
                                              ": the mark of its report still to make could not be written");
  if (!sale_.CommitSale(sale_.ModeCode(), 0)) {
    ClearOwedReport(*sale_.Engine());
    std::string text = std::string(ReadingName(sale_.ViewMode())) + "を登録できませんでした";
    if (sale_.ModeCode() == kModeSettlement) text += "\n集計はリセットされていません";
    platform::ui::messageBox(nullptr, text, "", platform::kMbIconWarning);
    resetJetSequence_ = false;
    return 0;
  }
  if (resetJetSequence_) {
    platform::Profile::of(platform::ProfileScope::User).setInt(kSettingsSection, "JET Sequence Number", 1);
    sale_.App()->SetJetSequenceNumber(1);
    resetJetSequence_ = false;
  }
  return 1;
}

void SaleReadings::PrintText(const std::string& text) {
  if (sale_.App()->ReceiptPrinter().m_bPrnSA)
    sale_.App()->ReceiptPrinter().m_strSaPrintText += text;
  else
    sale_.App()->ReceiptPrinter().PrintReceiptText(text);
  sale_.Screen()->RaiseDeviceRequest(kRequestPrint);
}

// Lines first to end (exclusive) of the block, as text.
void SaleReadings::PrintRange(int32_t first, int32_t end) {
  uint8_t l[line::kSize];
  for (int32_t n = first; n < end; ++n)
    if (sale_.ReadLine(n, l)) PrintText(sale_.App()->ReceiptPrinter().BuildLineText(l, 0, nullptr, 0));
}

// The settlement's report: the steps that print, under one head, then the
// steps printed once more, as a second paper. true when it was made; a
// paper that was not is told, and the second is not tried after a first
// that failed (印刷 makes both again).
bool SaleReadings::PrintSettlementReport() {
  if (!sale_.App()->ReceiptPrinter().m_bPrintEachLine && !PrintSettlementSteps(kStepNoPrint, false, "")) return false;
  return PrintSettlementSteps(kStepPrintAgain, true, "-again");
}

// The settlement's steps whose step word has bit set (whenSet) or has it
// not: under one receipt head, each from its first to its end line, then
// the closing record; one paper, under the settlement's own name and
// suffix. false when the paper could not be made.
bool SaleReadings::PrintSettlementSteps(uint16_t bit, bool whenSet, const std::string& suffix) {
  CReceiptPrinter& printer = sale_.App()->ReceiptPrinter();
  uint8_t closing[line::kSize];
  if (!sale_.ReadLine(state_.lineCount - 1, closing)) return false;
  printer.BeginReportPaper(closing, suffix);
  struct PaperEnd {
    CReceiptPrinter& printer;
    ~PaperEnd() { printer.EndPaper(); }
  } paperEnd{printer};
  bool head = false;
  auto printHead = [&]() {
    std::string text;
    uint16_t date = 0;
    sale_.App()->ReceiptPrinter().BuildReceiptHead(text, kModeSettlement, &date, 0, 0, nullptr, nullptr);
    PrintText(text);
    head = true;
  };
  bool any = false;
  for (int32_t i = 0; i < kSteps; ++i) {
    if (((StepWord(i) & bit) != 0) != whenSet) continue;
    int32_t first = stepFirst_[i];
    const int32_t end = stepEnd_[i];
    if (first >= end) continue;
    if (!head) {
      printHead();
      // A later step begins with the rule between steps: the head stands for it.
      if (first != 0) ++first;
    }
    PrintRange(first, end);
    any = true;
  }
  if (!any && whenSet) return true;
  if (!head) printHead();
  PrintText(printer.BuildLineText(closing, 0, nullptr, 0) + '\f');
  if (printer.m_pPrinterDC) printer.PrintReceiptText("");
  return printer.LastNotMadeText().empty();
}

// The whole block again (the print key of a report). A settlement whose
// report was not made makes that report itself, and then asks, as the
// settlement does, whether the day ends.
int32_t SaleReadings::PrintBlock() {
  if (cashCount_ || !state_.block || state_.lineCount == 0) return 0;
  if (reportNotMade_ && sale_.ViewMode() == kSettlementRun) {
    if (!PrintSettlementReport()) return 1;  // told again
    ReportMade(true);
    return AskShutdown();
  }
  // The day's end waited for a sale: asked now, the report printed already.
  if (dayEndOwed_) return AskShutdown();
  if (reportNotMade_) {
    // The report itself, under its own name, not a copy.
    sale_.App()->ReceiptPrinter().PrintReceipt(state_.block, 1, 0, -1, 0, 0, nullptr);
    if (sale_.App()->ReceiptPrinter().m_pPrinterDC) sale_.App()->ReceiptPrinter().PrintReceiptText("");
    if (sale_.App()->ReceiptPrinter().LastNotMadeText().empty()) ReportMade(true);
    return 1;
  }
  const int32_t result = sale_.App()->ReceiptPrinter().PrintReceipt(state_.block, 1, 0, state_.lineCount, 0, 0, nullptr);
  if (sale_.App()->ReceiptPrinter().m_pPrinterDC) sale_.App()->ReceiptPrinter().PrintReceiptText("");
  return result == 0 ? 1 : 0;
}

// A single report committed: the whole block printed when lines do not
// print as they come; the report is made, or owed when its paper could not
// be made.
void SaleReadings::PrintSingleReport() {
  CReceiptPrinter& printer = sale_.App()->ReceiptPrinter();
  const bool asked = !printer.m_bPrintEachLine && printer.m_bReceiptOn;
  if (!printer.m_bPrintEachLine) printer.PrintReceipt(state_.block, 0, 0, -1, 0, 0, nullptr);
  if (printer.m_pPrinterDC) printer.PrintReceiptText("");
  ReportMade(!asked || printer.LastNotMadeText().empty());
}

void SaleReadings::ReportMade(bool made) {
  reportNotMade_ = !made;
  if (made) ClearOwedReport(*sale_.Engine());
}

std::string SaleReadings::OwedReportNow() const {
  uint8_t closing[line::kSize];
  if (!reportNotMade_ || state_.lineCount == 0 || !sale_.ReadLine(state_.lineCount - 1, closing) ||
      keyType(keyOf(closing)) != kKeyClosing)
    return {};
  return OwedReportName(closing);
}

bool SaleReadings::TakeUpOwedReport() {
  OwedReport owed;
  std::vector<ReportLine> lines;
  if (!ReportStillOwed(*sale_.Engine(), &owed, &lines) || owed.viewMode != sale_.ViewMode()) return false;
  // Made by a run that was killed before it could take the mark away.
  if (sale_.App()->ReceiptPrinter().OwnPaperMade(lines.back().data())) {
    ClearOwedReport(*sale_.Engine());
    return false;
  }
  {
    // The rows are on the screen before the box tells of them.
    ListBatch batch(sale_.List());
    for (const ReportLine& l : lines) {
      const int32_t at = state_.lineCount * static_cast<int32_t>(line::kSize);
      if (SeekMemory(state_.block, at, MEMORY_SEEK_BEGIN) != at ||
          WriteDataMemory(state_.block, l.data(), line::kSize) != static_cast<int32_t>(line::kSize))
        return false;
      sale_.List().ShowLine(state_.lineCount);
      ++state_.lineCount;
    }
    sale_.List().AddEmptyRow();
  }
  std::memcpy(stepFirst_, owed.stepFirst, sizeof stepFirst_);
  std::memcpy(stepEnd_, owed.stepEnd, sizeof stepEnd_);
  reportNotMade_ = true;
  sale_.List().CursorToLast();
  platform::ui::messageBox(nullptr, OwedReportName(lines.back().data()) + " はまだ作成されていません\n\n印刷 (F9) を押すと作成します",
                           "", platform::kMbIconInformation);
  return true;
}

// ---- the settlement run --------------------------------------------------------------

int32_t SaleReadings::RunSettlement() {
  if (settlementStep_ < 0) return 1;
  while (settlementStep_ < kSteps) {
    const int32_t i = settlementStep_;
    stepFirst_[i] = state_.lineCount;
    const int32_t kind = StepWord(i) & 0xFF;
    if (kind >= 1 && kind <= 7) {
      if (earlierStep_) {
        sale_.Engine()->BuildTotalLine(state_.current, 0, 1, sale_.App()->ReceiptPrinter().m_bPrnSA, 0);
        if (WriteReportLine() != 0) return 0;
        sale_.List().AddEmptyRow();
      }
      if (kind == 7) cashCount_ = true;
      if (!BuildReportTold(38 + kind,
                           std::string(ReadingName(38 + kind)) + "のレポートを作成できませんでした\n集計はリセットされていません"))
        return 0;
      earlierStep_ = true;
      if (kind == 7 && cashCount_) {
        // The run waits for the counted cash and goes on when it is finished.
        stepEnd_[i] = state_.lineCount;
        ++settlementStep_;
        MoveCountCursor(state_.lineCount - kFromEndFirstRow);
        return 1;
      }
    }
    stepEnd_[i] = state_.lineCount;
    ++settlementStep_;
  }

  // All steps built: the whole block is committed as one settlement.
  if (!CommitReading()) return 0;
  if (sale_.PrintLine() != 0) return 0;
  ReportMade(PrintSettlementReport());
  for (int32_t i = 0; i < kSteps; ++i)
    if ((StepWord(i) & 0xFF) == 2 && !ClearLinkedPlu()) return 0;
  sale_.List().CursorToLast();
  // A report that was not made is the clerk's to make again with 印刷 once
  // the cause is gone, on this screen: the day's end waits for it.
  return reportNotMade_ ? 1 : AskShutdown();
}

int32_t SaleReadings::SaleOpenTold(const std::string& waiting) const {
  const int32_t saleMode = sale_.Screen()->SaleOpenElsewhere();
  if (saleMode != 0)
    platform::ui::messageBox(nullptr, SaleNotEnded(saleMode) + waiting, "", platform::kMbIconWarning);
  return saleMode;
}

// The day is closed: the program ends, and with Yes the machine powers off
// once the program has closed down. A sale open on a registration screen
// (rung after the settlement, while its report was still to make) would be
// left open by the end: the day's end waits for it, and 印刷 asks again.
int32_t SaleReadings::AskShutdown() {
  dayEndOwed_ = SaleOpenTold("取引を終えてから 印刷 (F9) を押すと、Ｖａｒｎｅｘ の終了を確かめます") != 0;
  if (dayEndOwed_) return 1;
  const int answer = platform::ui::messageBox(
      nullptr,
      "今日も一日お疲れ様でした\nＶａｒｎｅｘ を終了し、システムをシャットダウンしますか?\n\n"
      "はい: Ｖａｒｎｅｘ を終了し、システムをシャットダウンします\nいいえ: Ｖａｒｎｅｘ を終了します",
      "", platform::kMbYesNoCancel | platform::kMbIconQuestion);
  if (answer == platform::kIdYes)
    sale_.App()->CloseMainWindowLater(1);
  else if (answer == platform::kIdNo)
    sale_.App()->CloseMainWindowLater(0);
  return 1;
}

int32_t SaleReadings::ClearLinkedPlu() {
  if (sale_.ModeCode() != kModeSettlement) return 1;
  const int slot = odbcmap::slotOf(odbclink::kPlu);
  if (slot < 0 || sale_.Engine()->Link().OdbcState().kinds[slot].count == 0) return 1;
  FileDBHandle table = sale_.Engine()->Table(kPluTable);
  const int32_t records = FileDBRecGetSize(table);
  if (records < 0) return 0;
  if (records < 2) return 1;
  // The records go outside the commits: the sales that touched them go to the disk first.
  if (sale_.Engine()->Journals().CheckpointBeforeChange(kPluTable, "PLUファイルのクリア") != 0) return 0;
  if (FileDBRecDelete(table, 1, records - 1, nullptr) != 0) return 0;
  const std::vector<uint8_t> empty(kTables[kPluTable].recordLen, 0);
  return FileDBRecWrite(table, 0, empty.data()) == 0 ? 1 : 0;
}

// ---- keys of the reading views ----------------------------------------------------------

int32_t SaleReadings::ReadingKey(uint16_t keyCode) {
  return cashCount_ ? OnCashCountKey(keyCode) : OnJournalKey(keyCode);
}

int32_t SaleReadings::OnJournalKey(uint16_t keyCode) {
  const uint16_t type = keyType(keyCode), code = keyNumber(keyCode);
  auto beep = [&]() {
    sale_.Screen()->Beep(platform::ui::kBeepPlain);
    return 0;
  };
  if (type != kKeyFunction || code < kFunctionCursorUp || code > kFunctionFormalReceipt) return beep();
  auto move = [&](int32_t step) { return sale_.List().MoveCursor(step) ? 1 : beep(); };
  switch (code) {
    case kFunctionCursorUp: return move(-1);
    case kFunctionCursorDown: return move(1);
    case kFunctionPageUp: return move(-2);
    case kFunctionPageDown: return move(2);
    case kFunctionFirstRow: return move(-3);
    case kFunctionLastRow: return move(3);
    case kFunctionReprintOrReserve:
      return (sale_.JournalOpen() ? PrintJournal() : PrintBlock()) ? 1 : beep();
    case kFunctionCancelLine:
      sale_.Screen()->CloseFrame();
      return 1;
    default:
      // The formal receipt of a journal's transaction comes with its dialog.
      return beep();
  }
}

// ---- the receipt journal --------------------------------------------------------------

int32_t SaleReadings::ListJournal(uint16_t date) {
  uint16_t day = date;
  if (day == 0) GetDate(&day, nullptr);
  FileDBHandle file = sale_.Engine()->DayFiles().PrfOpen(3, &day);
  if (!file) return 1;  // no receipts that day: an empty list
  state_.block = CreateMemory(nullptr, 0, 4096);
  if (!state_.block) {
    FileDBDelete(file);
    return 0;
  }
  // Held open for the whole copy: one open, then the records in a row.
  const bool held = FileDBOpenEx(file, FILEDB_MODE_READ) == 0;
  const int32_t count = FileDBRecGetSize(file);
  uint8_t l[line::kSize];
  for (int32_t n = 0; n < count; ++n) {
    if (FileDBRecRead(file, n, l) != 0) break;
    // A record the disk lost (told at the start) is no line of a receipt.
    if (RecordLost(l)) continue;
    if (WriteDataMemory(state_.block, l, line::kSize) != static_cast<int32_t>(line::kSize)) break;
    const uint16_t key = keyOf(l);
    const bool apart = keyType(key) == kKeyClosing || (keyType(key) == kKeySeparator && (flagsOf(l) & line::kClct));
    if (apart) sale_.List().AddEmptyRow();
    sale_.List().ShowLine(state_.lineCount);
    ++state_.lineCount;
    if (apart) sale_.List().AddEmptyRow();
  }
  if (held) FileDBCloseEx(file);
  FileDBDelete(file);
  sale_.List().CursorToLast();
  return 1;
}

// The transaction of line number: from the line after the previous closing
// record to its own closing record.
bool SaleReadings::TransactionAt(int32_t number, int32_t* first, int32_t* last) const {
  uint8_t l[line::kSize];
  if (number < 0 || number >= state_.lineCount) return false;
  int32_t f = number;
  while (f > 0 && sale_.ReadLine(f - 1, l) && keyType(keyOf(l)) != kKeyClosing) --f;
  int32_t e = number;
  while (e < state_.lineCount && sale_.ReadLine(e, l) && keyType(keyOf(l)) != kKeyClosing) ++e;
  if (e >= state_.lineCount) return false;
  *first = f;
  *last = e;
  return true;
}

int32_t SaleReadings::PrintJournal() {
  if (!state_.block || state_.lineCount == 0) return 0;
  const int answer = platform::ui::messageBox(
      nullptr,
      "レシート控え全件の印刷を行いますか?\n\nはい: レシート控え全件の印刷を行います\nいいえ: 選択された取引のレシート再発行を行います",
      "", platform::kMbYesNoCancel | platform::kMbIconQuestion | platform::kMbDefButton3);
  int32_t first = 0, last = 0;
  if (answer == platform::kIdYes) {
    for (int32_t n = 0; n < state_.lineCount && TransactionAt(n, &first, &last); n = last + 1)
      sale_.App()->ReceiptPrinter().PrintReceipt(state_.block, 1, first, last + 1, 0, 1, nullptr);
  } else if (answer == platform::kIdNo) {
    int32_t number = sale_.List().CursorNumber();
    // An empty row stands for the line above it.
    if (number < 0) number = state_.lineCount - 1;
    if (!TransactionAt(number, &first, &last)) return 0;
    sale_.App()->ReceiptPrinter().PrintReceipt(state_.block, 1, first, last + 1, 0, 1, nullptr);
  } else {
    return 1;
  }
  if (sale_.App()->ReceiptPrinter().m_pPrinterDC) sale_.App()->ReceiptPrinter().PrintReceiptText("");
  return 1;
}

}  // namespace varnex::reg
