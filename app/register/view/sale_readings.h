// SaleReadings: the reading views of the register: X readings (点検), Z
// readings (精算), the cash count of the cash balance report, the day-end
// settlement run that chains Z reports, and the receipt journal of a day.
//
// Its keys: every key of a reading view (view modes 31 to 46): browsing,
// printing and closing what was read, the digits and keys of the cash count
// while it is open, and the journal's keys (reg_readings.cpp). A report is
// written to the view's line block like the lines of a sale.
//
// It owns the settlement run (the step and the lines each step built) and
// the cash count (the counted cash, the expected balance, the count row's
// cursor); the report's lines are the sale's state (SaleState). CRegSale's
// dispatcher hands it the keys of a reading view; the view sets the reading
// up, passes clicks and journal keys and asks for the count's cursor; the
// key entry and the frame ask whether the cash count is open.
#pragma once

#include <cstdint>
#include <string>

namespace varnex::reg {

class CRegSale;
struct SaleState;

// The name of a reading's screen, for its messages ("精算", "部門点検").
const char* ReadingName(int32_t viewMode);
// The paper of a committed reading by its closing record, as its messages
// name it ("精算レポート 00003", "点検レポート 00004").
std::string OwedReportName(const uint8_t* closing);
// What the settlement tells while a sale is open on the registration screen
// of view mode saleMode (5 戻し, 7 登録１, 8 登録２): the screen, and that
// the settlement waits for its sale, which the screen's mode key brings.
std::string SettlementWaitsForSale(int32_t saleMode);

class SaleReadings {
 public:
  SaleReadings(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  SaleReadings(const SaleReadings&) = delete;
  SaleReadings& operator=(const SaleReadings&) = delete;

  // Sets a reading view up (view modes 31 to 46): the settings reloaded, a
  // line block made, then the report built (and, but for the cash count,
  // committed and printed) or the settlement run started; mode 38 lists the
  // day's receipt file of journalDate (a DOS date; 0 today). 1, or 0 when the
  // set-up stopped (the view keeps what it got).
  int32_t SetUpReading(uint16_t journalDate);
  // Builds report `number` (31-37 X, 39-45 Z) into the view: 0, or -1 on the
  // first failed write, print or read. Other numbers build nothing.
  int32_t BuildReport(int32_t number);
  // BuildReport with the library quiet: a failure is told in one box, what
  // a table cut while the register runs lost (or else the system's words
  // for the failure) and then `failed`. True when the report was built.
  bool BuildReportTold(int32_t number, const std::string& failed);
  // After a PLU Z report: empties the PLU table when it is linked to the
  // outside database. 1 done or nothing to do, 0 on a file error.
  int32_t ClearLinkedPlu();
  // Runs or resumes the settlement run: 1 when it ended or paused, 0 on failure.
  int32_t RunSettlement();
  // Keys of the cash count (while it is open) and of a report or receipt
  // journal view: 1 when the key was used.
  int32_t OnCashCountKey(uint16_t keyCode);
  int32_t OnJournalKey(uint16_t keyCode);
  // The key of a reading view, to the handler of the moment.
  int32_t ReadingKey(uint16_t keyCode);
  // A click on line `number` of a reading view (-1: a row without a line).
  void ClickReadingRow(int32_t number);
  bool CashCountOpen() const { return cashCount_; }
  int32_t SettlementStep() const { return settlementStep_; }
  // The line of the cash count the cursor is on (-1 when none is open).
  int32_t CountCursor() const { return cashCount_ ? countCursor_ : -1; }
  // The report step word of settlement step i (general settings).
  uint16_t StepWord(int32_t step) const;
  // The report of this screen's reading still to make ("精算レポート 00003"),
  // empty when none is owed: closing the screen asks first.
  std::string OwedReportNow() const;

 private:
  int32_t WriteReportLine();
  int32_t ReportHeading(uint16_t kind);
  int32_t ReportLabel(uint16_t code, int32_t value);
  int32_t ItemReport(int32_t kind);
  int32_t ClerkReport();
  int32_t TransKeyReport();
  int32_t FixedTotalReport(int32_t number);
  int32_t CashBalanceReport();
  int32_t FinishCashCount();
  int32_t RewriteCountLines(int32_t row, int64_t value);
  void MoveCountCursor(int32_t line);
  int32_t CommitReading();
  void PrintSingleReport();
  // The reading's report made (its mark taken away) or still owed.
  void ReportMade(bool made);
  // Shows the committed reading of this screen whose report is owed, in
  // place of a new one: true when there was one.
  bool TakeUpOwedReport();
  int32_t PrintBlock();
  void PrintRange(int32_t first, int32_t end);
  void PrintText(const std::string& text);
  bool PrintSettlementReport();
  bool PrintSettlementSteps(uint16_t bit, bool whenSet, const std::string& suffix);
  // The view mode of a registration screen with an open sale (0 none); when
  // there is one, the clerk is told that what follows waits for it.
  int32_t SaleOpenTold(const std::string& waiting) const;
  int32_t AskShutdown();
  int32_t ListJournal(uint16_t date);
  int32_t PrintJournal();
  bool TransactionAt(int32_t number, int32_t* first, int32_t* last) const;

  CRegSale& sale_;
  SaleState& state_;
  int32_t settlementStep_ = -1;    // -1 no run, else the next step (8 all done)
  int32_t stepFirst_[8] = {}, stepEnd_[8] = {};
  bool earlierStep_ = false;       // a step of the run has been built
  bool cashCount_ = false;         // the cash balance waits for the counted cash
  int64_t countedTotal_ = 0;       // the cash counted so far
  int64_t expected_ = 0;           // minus the balance the settings expect
  bool resetJetSequence_ = false;  // a reading of the fixed totalizers is in the block
  int32_t countCursor_ = -1;       // line of the count row the cursor is on
  bool reportNotMade_ = false;     // the settlement committed, its report not made
  bool dayEndOwed_ = false;        // the day's end waited for an open sale
};

}  // namespace varnex::reg
