// CRegSale: the register's key path and its open sale, without a window.
//
// Every key the clerk presses (keyboard, touch key, picker, menu command)
// arrives here as one 16-bit key code and goes through the mode gate, the
// opening of a sale and the dispatcher, which runs the key's register
// function. A register function checks the key against its mask
// (CheckKeyEntry), builds the current line record and writes it through
// WriteLine, which keeps three things in step: the line block in memory, the
// temporary transaction file on disk and the line count; the sales list
// (SaleList) is a view of the block, which rows show which line. A
// tender that covers the rounded total, or an in/out line, completes the
// sale inside WriteLine: change line, points lines, the commit through the
// engine, the receipt and the customer displays.
//
// The screen around the sale (sales list, totals pane, status text, menus,
// beeps, device requests) is reached through the SaleScreen interface, so a
// test can drive a whole sale with or without a window; CRegView is the
// window that implements it. What the sale needs of the program (the
// receipt printer, the held-sale file, other mode frames, the program's
// settings) comes through RegisterHost (register_host.h), which may be null
// for a sale that needs none of it. CRegSale is made and called by the view
// that shows it, or by a test standing in for one.
//
// CRegSale owns the open sale's state (SaleState, sale_state.h: the line
// block, the temporary file, the line being built, the sums, the entry
// register and the sale's state words), the sales list, the kind of view it
// lives in and the dispatcher, and keeps the block, the file, the list and
// the line count in step. Each job of the keys is a class of its own that
// owns what only it uses and is given the sale and its state; a caller names
// the job it wants (sale.Readings().SetUpReading(...)). CRegView and the
// tests call CRegSale; the jobs call it back for the steps that keep the
// sale in step.
//
//   key (group)                                         class
//   ---------------------------------------------------  ----------------
//   keyboard translation, mode gate and rights           SaleKeyEntry
//   digits, 00, backspace, clear, fixed tail, 桁解除     SaleKeyEntry
//   the checks every key makes (CheckKeyEntry)           SaleKeyEntry
//   departments, 部門呼出, link amount, 売価変更, PLU    SaleItems
//   tenders, 入金, 出金, card paid in, 両替, number,     SaleTenders
//     points earned (card terminal, barcode payment)
//   値引／割引／割増, 小計, 免税, 減税, special tax      SaleAdjustments
//   訂正, 数量 (and a quantity typed into a row)         SaleCorrections
//   顧客, 名称変更, 領収証                               SaleCustomers
//   保留 (and the reserve half of 再発行／保留)          HeldSales
//   persons, 非課税, no special tax, receipt on/off,     CRegSale
//     reprint, cursor and page keys, cancel line,
//     取消 (cancel sale), other register mode, ten-key
//     pad, 売上伝票, refund of the sale shown
//   the keys of a reading view (X, Z, cash count,        SaleReadings
//     settlement run, receipt journal)
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/view/held_sales.h"
#include "app/register/view/register_host.h"
#include "app/register/view/sale_adjustments.h"
#include "app/register/view/sale_corrections.h"
#include "app/register/view/sale_customers.h"
#include "app/register/view/sale_items.h"
#include "app/register/view/sale_key_entry.h"
#include "app/register/view/sale_list.h"
#include "app/register/view/sale_readings.h"
#include "app/register/view/sale_state.h"
#include "app/register/view/sale_tenders.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"

namespace varnex::reg {

class CRegCom;

// Menu and accelerator tables of a registration frame: while a sale is open,
// and otherwise.
inline constexpr int32_t kSaleMenu = 126, kIdleMenu = 122;

// Refusal codes of the register's error line.
enum RegError : int32_t {
  kErrBadHandle = 1,
  kErrUnsupported = 2,
  kErrOdbc = 3,
  kErrPriceTagSettings = 12,
  kErrOdbcLinkSettings = 13,
  kErrOrderSettings = 14,
  kErrModeRefund = 100,
  kErrModeRegister1 = 101,
  kErrModeRegister2 = 102,
  kErrEntryPresent = 103,
  kErrEntryMissing = 104,
  kErrNoOverride = 105,
  kErrDigitLimit = 106,
  kErrClosed = 107,
  kErrTaxService = 108,
  kErrQuantityPending = 109,
  kErrAboveTarget = 110,
  kErrTwice = 111,
  kErrNoDepartmentLink = 112,
  kErrUnknownDepartmentLink = 113,
  kErrDepartmentLinkPending = 114,
  kErrCheckDigit = 115,
  kErrFirstStageFirst = 116,
  kErrPriceTagDigits = 117,
  kErrUnknownPlu = 118,
  kErrPriceChange = 119,
  kErrUnknownOrder = 120,
  kErrOrderDigits = 121,
  kErrNonTaxable = 122,
  kErrNoListDepartment = 123,
  kErrNoHeldSale = 124,
  kErrReducedRate = 125,
  kErrPoints = 126,
  kErrCustomerPresent = 127,
  kErrSaleExists = 201,
  kErrNoTarget = 202,
  kErrCorrected = 203,
  kErrNotCorrectable = 204,
  kErrSaleStarted = 205,
  kErrNoSale = 206,
  kErrNotASale = 207,
};
// The text of a code, code page 932; null for a code without one.
const char* RegErrorText(int32_t code);

// Bits of the key check mask (KeyCheckMask).
enum KeyCheckMask : uint32_t {
  kCheckSkipMode = 0x00001,
  kCheckNoEntry = 0x00002,
  kCheckEntry = 0x00004,
  kCheckDigits = 0x00008,
  kCheckOverride = 0x00010,
  kCheckTarget = 0x00020,
  kCheckNotClosed = 0x00040,
  kCheckNoTaxService = 0x00080,
  kCheckNoQuantity = 0x00100,
  kCheckEmptySale = 0x00200,
  kCheckNoDepartmentLink = 0x00400,
  kCheckNoNonTaxable = 0x00800,
  kCheckNoPriceChange = 0x01000,
  kCheckBeforeSale = 0x02000,
  kCheckLineBlock = 0x04000,
  kCheckNoRange = 0x08000,
  kCheckRecords = 0x10000,
};

// The checks each key makes (CheckKeyEntry's mask).
// A PLU item, and the department it links to.
inline constexpr uint32_t kChecksPluItem =
    kCheckEntry | kCheckOverride | kCheckNotClosed | kCheckNoTaxService | kCheckNoDepartmentLink;
// The quantity key opening a quantity on a list row.
inline constexpr uint32_t kChecksQuantityOnRow = kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity;
// The quantity key with a quantity typed.
inline constexpr uint32_t kChecksQuantity = kCheckEntry | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity;
// Correction, line names and customer: keys that act on written lines.
inline constexpr uint32_t kChecksLineEdit =
    kCheckNoEntry | kCheckNotClosed | kCheckNoQuantity | kCheckNoDepartmentLink | kCheckNoPriceChange;
// The department link key.
inline constexpr uint32_t kChecksDepartmentLink = kCheckNotClosed | kCheckNoTaxService | kCheckNoDepartmentLink;
// The link amount and the price change.
inline constexpr uint32_t kChecksPriceEntry = kCheckDigits | kCheckNotClosed | kCheckNoTaxService;
// Tenders.
inline constexpr uint32_t kChecksTender =
    kCheckNoQuantity | kCheckNoDepartmentLink | kCheckNoPriceChange | kCheckRecords;
// The exchange key.
inline constexpr uint32_t kChecksExchange =
    kCheckDigits | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckEmptySale | kCheckNoDepartmentLink |
    kCheckNoPriceChange;
// Paid in, paid out and card paid in.
inline constexpr uint32_t kChecksPaidInOut =
    kCheckEntry | kCheckDigits | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckEmptySale |
    kCheckNoDepartmentLink | kCheckNoPriceChange;
// The number key.
inline constexpr uint32_t kChecksNumber =
    kCheckEntry | kCheckDigits | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckNoDepartmentLink |
    kCheckNoPriceChange;
// Points earned.
inline constexpr uint32_t kChecksPointsEarned =
    kCheckDigits | kCheckNotClosed | kCheckNoTaxService | kCheckNoDepartmentLink | kCheckNoPriceChange;
// The cursor and page keys.
inline constexpr uint32_t kChecksCursor =
    kCheckNoEntry | kCheckNotClosed | kCheckNoQuantity | kCheckNoDepartmentLink | kCheckNoNonTaxable |
    kCheckNoPriceChange;
// The digit release.
inline constexpr uint32_t kChecksDigitRelease = kCheckNoEntry | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity;
// The fixed tail (10000).
inline constexpr uint32_t kChecksFixedTail = kCheckNoQuantity | kCheckNoDepartmentLink;
// Receipt on/off.
inline constexpr uint32_t kChecksReceiptOnOff =
    kCheckNoEntry | kCheckDigits | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckEmptySale |
    kCheckNoDepartmentLink | kCheckNoPriceChange;
// Reprint, or reserve while a sale is open.
inline constexpr uint32_t kChecksReprintOrReserve = kCheckNotClosed | kCheckLineBlock;
// The non-taxable, no-special-tax and tax switch keys.
inline constexpr uint32_t kChecksTaxToggle =
    kCheckNoEntry | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckNoDepartmentLink;
// The persons key.
inline constexpr uint32_t kChecksPersons =
    kCheckEntry | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckNoDepartmentLink |
    kCheckNoPriceChange;
// The 00 key.
inline constexpr uint32_t kChecksDoubleZero = kCheckEntry | kCheckLineBlock | kCheckNoRange;
// Backspace and clear.
inline constexpr uint32_t kChecksEntryEdit = kCheckEntry | kCheckNoRange;
// Cancel line.
inline constexpr uint32_t kChecksCancelLine = kCheckLineBlock | kCheckNoRange;
// Keys on the sale shown after it ended: formal receipt, sales slip, its refund.
inline constexpr uint32_t kChecksShownSale = kCheckBeforeSale | kCheckLineBlock;
// Discounts and surcharges.
inline constexpr uint32_t kChecksAdjust =
    kCheckEntry | kCheckDigits | kCheckOverride | kCheckTarget | kCheckNotClosed | kCheckNoTaxService |
    kCheckNoQuantity | kCheckNoDepartmentLink | kCheckNoPriceChange;
// The subtotal.
inline constexpr uint32_t kChecksSubtotal =
    kCheckNoEntry | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckNoDepartmentLink |
    kCheckNoNonTaxable | kCheckNoPriceChange;
// The special local tax.
inline constexpr uint32_t kChecksSpecialTax =
    kCheckNoEntry | kCheckNotClosed | kCheckNoTaxService | kCheckNoQuantity | kCheckNoDepartmentLink |
    kCheckNoPriceChange;

// What the customer dialog works on: the customer's code and name, and its
// point balance and point rate.
struct CustomerChoice {
  std::string code;
  std::string name;
  int32_t pointBalance = 0;
  int32_t pointRate = 0;
};

// What the sale needs of the screen around it. Every member has a harmless
// default, so a test may implement only what it looks at.
class SaleScreen {
 public:
  virtual ~SaleScreen() = default;
  // The view mode of the frame the sale lives in (5 戻し, 7 登録１, 8 登録２,
  // readings 31-46); -1 when the view has no mode frame.
  virtual int32_t FrameViewMode() const { return -1; }
  // The view mode (5, 7 or 8) of another registration screen that holds an
  // open sale, 0 when none does: no key opens a second sale meanwhile.
  virtual int32_t SaleOpenElsewhere() const { return 0; }
  // The totals pane: item count, amount and the message line.
  virtual void SetBottomTotals(int32_t items, int32_t amount, const std::string& message) {}
  virtual void SetStatusText(const std::string& text) {}
  // Menus and accelerators of an open sale (true) or of an idle frame, and
  // the frame's modal-dialog flag with them.
  virtual void SetSaleMenus(bool saleOpen) {}
  // The sales list (the sale's SaleList) changed: the rows to read again
  // and the cursor. Told once a batch of changes ends.
  virtual void SaleListChanged(const SaleList::Changes& changes) {}
  virtual void Beep(uint32_t type) {}
  // Request bits of the main frame's device status word.
  virtual void RaiseDeviceRequest(uint32_t bits) {}
  // The customer-display window: a line switches it to the sale, null to idle.
  virtual void RefreshCustomerDisplay(const void* line) {}
  // The department and PLU picker: department 0 its department list, n the
  // items of department n. 1 when it opened, 0 when it could not (the error
  // line is up), -1 when no department may be picked from the list.
  virtual int32_t OpenDepartmentPicker(uint16_t department) { return -1; }
  // The floating ten-key pad for this screen.
  virtual void OpenTenKeyPad() {}
  // The main frame's sales-slip command, posted: the slip program starts
  // once the key has ended.
  virtual void PostSalesSlipCommand() {}
  // ---- what the reading views need besides ----
  // Closes the frame of the view (a reading's close key).
  virtual void CloseFrame() {}
  // ---- dialogs of customers, line names, formal receipts and held sales
  //      (reg_customer.cpp, reg_hold.cpp) ----
  // The customer dialog: in, what the line holds; out, the clerk's choice.
  // insert: a customer is being added to a sale. false when cancelled.
  virtual bool ChooseCustomer(CustomerChoice* choice, bool insert) { return false; }
  // The name dialog of an item line: 1 OK, 6 the customer-insert button
  // (offered when offerCustomer), 0 cancelled.
  virtual int32_t EditNames(std::string* displayName, std::string* printName, bool offerCustomer) { return 0; }
  // The formal receipt dialog: kind (1 to 3, 0x100 with a note) and note.
  // false when cancelled.
  virtual bool AskFormalReceipt(int32_t* kind, std::string* note) { return false; }
  // A held-sale file chosen in a file dialog (save: a name to write under,
  // initial: the suggested path). false when cancelled.
  virtual bool ChooseHeldSaleFile(bool save, const std::string& initial, std::string* path) { return false; }
  // A customer line put into a finished sale: every other register view
  // showing that sale mirrors it (WM_REG_CASTINPUT).
  virtual void BroadcastCustomerLine(int32_t receipt, const void* line) {}
  // The frame's title: the held sale's file name, or the mode's own when empty.
  virtual void ShowHeldSaleTitle(const std::string& path) {}
  // ---- payments through the main frame's card terminal and the barcode
  //      payment service ----
  // The card-terminal dialog for one payment (business 1, practice 0; kind
  // 1 sale, 3 return): true only when the payment was made.
  virtual bool RunCardPayment(int32_t business, int32_t kind, int32_t receipt, int32_t amount) { return false; }
  // The barcode-payment dialog (kind 1 payment, 3 refund; tenderNumber: the
  // sale's n-th barcode tender): true only when the service took it.
  virtual bool RunCodePayment(int32_t kind, uint32_t receipt, int32_t amount, int32_t tenderNumber) { return false; }
};

// Device request bits the sale raises.
inline constexpr uint32_t kRequestDisplay = 0x80, kRequestPrint = 0x100, kRequestSaleCommitted = 0x80000,
                          kRequestSaleClosed = 0x2000000;

// The register's settings the key path reads (section "Settings"), besides
// those the application's printing keeps.
struct SaleSettings {
  int32_t useJet = 0;            // "Use JET": card payments through the terminal
  std::string smpLink;           // "Smp Link": the sales-slip program
  int32_t rollback = 0;          // "Rollback": refund of the shown sale asks three ways
  int32_t reserveNameClass = 0;  // "Reserve Name Class"
  int32_t showPrintName = 0;     // "Dsp CD": pole display leads with the print name
  std::string displayDevice;     // "CD Device"
  // Reads them from the user's profile.
  void Load();
};

// Results of the register functions inside the dispatcher; every class
// that handles keys of the sale returns them.
enum KeyResult : int32_t {
  kRefused = 0,  // refused or failed (the error line is up)
  kShown = 1,    // went on; the line being built is shown again
  kWritten = 2,  // went on and completed the current line: it is written
  kEnded = 3,    // went on and ended the sale itself: nothing more to write
  kShownWithMessage = 4,  // as kShown, with a message of the function's own
};

class CRegSale {
 public:
  // viewMode: the frame's view mode (5, 7, 8, 31-46); the register mode code
  // follows from it.
  CRegSale(CRegCom* engine, RegisterHost* app, SaleScreen* screen, int32_t viewMode);
  ~CRegSale();
  CRegSale(const CRegSale&) = delete;
  CRegSale& operator=(const CRegSale&) = delete;

  SaleSettings& Settings() { return settings_; }

  // ---- the key path ----
  // Builds the key code, passes the gate, opens a sale when none is open and
  // dispatches: 0 when the key was refused or failed.
  int32_t EnterKey(uint16_t type, uint16_t code);
  // A key code already built (touch keys, picker): as EnterKey.
  int32_t EnterKeyCode(uint16_t keyCode);
  // Keyboard translation and the mode gate: SaleKeyEntry (sale_key_entry.h).
  SaleKeyEntry& KeyEntry() { return keys_; }
  int32_t OpenSale(uint16_t keyCode);
  int32_t DispatchKey(uint16_t keyCode);
  // Shows the error line; returns 0.
  int32_t ShowRegError(int32_t code);
  // Refuses a key whose look-up failed with its cause told already in a box
  // (CRegCom::kLookupFailed): no error line of another cause; returns 0.
  int32_t RefusedAsTold();

  // ---- items by department and by code: SaleItems (sale_items.h);
  //      tenders: SaleTenders (sale_tenders.h) ----
  SaleItems& Items() { return items_; }
  SaleTenders& Tenders() { return tenders_; }

  // ---- customers and line names: SaleCustomers (sale_customers.h) ----
  SaleCustomers& Customers() { return customers_; }

  // ---- held sales: HeldSales (held_sales.h) ----
  HeldSales& Held() { return held_; }

  // ---- key checks (SaleKeyEntry), tax class and price of item lines ----
  // The price of the line being built and its place in the sale's sums:
  // false, with the sums as they were, when the line would carry the line,
  // the sale, its tax or its sums past the 32 bits the records hold.
  bool ApplyTaxToUnitPrice(uint16_t* attributes);
  bool SetLineTaxFlags(const uint16_t* attributes);
  // The sale's amount with its tax from a totals block; false when it, its
  // tax or a sum that the total and tax lines show leaves 32 bits.
  bool SaleAmountOf(const int32_t* totals, int32_t* amount) const;
  // Whether a sale of these lines keeps within those bounds.
  bool LinesFit(const std::vector<std::array<uint8_t, line::kSize>>& lines) const;
  // 0 when a line could not be written.
  int32_t WriteTotalAndTaxLines(int32_t tendered);

  // ---- changing a sale: SaleAdjustments (sale_adjustments.h) and
  //      SaleCorrections (sale_corrections.h) ----
  SaleAdjustments& Adjustments() { return adjustments_; }
  SaleCorrections& Corrections() { return corrections_; }
  bool SubEntryActive() const { return state_.words.subEntry != 0; }
  bool TaxExempt() const { return state_.taxFree != 0; }
  bool TaxReduced() const { return state_.taxReduced != 0; }

  // ---- the sale ----
  // write: the current line is written (1) or only shown (0); keep: begin
  // the sale keeping the current line. 1, or 0 when the line could not be
  // stored (then block, file, list and count are as before).
  int32_t WriteLine(int32_t write, int32_t keep);
  int32_t CommitSale(uint16_t modeCode, int32_t roundedTotal);
  void CloseTransaction(int32_t close);
  int32_t PrintLine();
  // The sale's amount and item count from its sums; false (amount 0) when
  // they leave 32 bits.
  bool ComputeSaleTax();
  void UpdateCustomerDisplays(const void* line, char kind, int32_t amount);
  void ShowModifierStatus();
  void BuildSystemLine(uint16_t code, int32_t amount, int32_t second);
  // Takes over the temporary file of an interrupted sale (already open):
  // its records become the sale's lines. 0 when they cannot be read.
  int32_t ResumeSale(FileDBHandle file);
  // At the view's end: the block freed, the file closed, and deleted when it
  // holds no records (an interrupted sale stays for the next start); a
  // held-sale file this view brought back is let go and forgotten.
  void Release();

  // ---- readings: X and Z reports, the cash count, the settlement run and
  //      the receipt journal: SaleReadings (sale_readings.h) ----
  SaleReadings& Readings() { return readings_; }
  bool IsReadingView() const { return xReadingView_ || zReadingView_ || journalView_; }

  // ---- what the view and the tests read ----
  uint16_t ModeCode() const { return modeCode_; }
  int32_t ViewMode() const { return viewMode_; }
  bool IsRegistrationView() const { return registrationView_; }
  bool IsRefundView() const { return refundView_; }
  bool IsCashBalanceView() const { return cashBalanceView_; }
  // The receipt journal of a day (view mode 38): the day's receipt file is
  // opened and its records become the view's lines. 0 when the day has no
  // file or it cannot be read (an empty view).
  bool JournalOpen() const { return journalView_; }
  bool SaleOpen() const { return state_.temporary != 0; }
  bool SaleBegun() const { return state_.saleBegun; }
  // The key being handled opened a sale while a finished one was on the
  // screen, and that sale comes back should the key be refused.
  bool FinishedSaleShown() const { return shownSale_.has_value() && shownSale_->lineCount > 0; }
  int32_t LineCount() const { return state_.lineCount; }
  int32_t ItemCount() const { return state_.itemCount; }
  int32_t Amount() const { return state_.amount; }
  const std::string& Entry() const { return state_.entry; }
  const std::string& Message() const { return state_.message; }
  const uint8_t* CurrentLine() const { return state_.current; }
  // The open sale's state as its jobs share it.
  const SaleState& State() const { return state_; }
  MemoryBlockHandle LineBlock() const { return state_.block; }
  // The sales list over the sale's lines, and its cursor. The screen shows
  // it and keeps it while it paints (it outlives the sale, detached).
  SaleList& List() const { return *list_; }
  std::shared_ptr<const SaleList> SharedList() const { return list_; }
  FileDBHandle TemporaryFile() const { return state_.temporary; }
  // Line n of the block (96 bytes); false when it cannot be read.
  bool ReadLine(int32_t n, uint8_t* out) const;
  int32_t AmountTendered() const { return state_.amountTendered; }
  const std::string& PolePending() const { return state_.poleText; }
  const std::string& CustomerDisplayText() const { return state_.displayText; }
  // Ends a quantity being typed into a list row, as any other key or a
  // click on the list does: false when it could not be finished (the click
  // then leaves the cursor where it is).
  bool FinishSubEntry();

  // ---- for the jobs of the sale: what it works with, and its steps
  //      (reg_sale.cpp, reg_rewrite.cpp) that keep the line block, the
  //      temporary file, the sales list and the line count in step ----
  CRegCom* Engine() const { return engine_; }
  RegisterHost* App() const { return app_; }
  SaleScreen* Screen() const { return screen_; }
  // Opens the department and PLU picker for the key being handled (as
  // SaleScreen::OpenDepartmentPicker). The key only opened a window: the
  // line being built keeps what it was before the key.
  int32_t OpenPicker(uint16_t department);
  bool IsXReadingView() const { return xReadingView_; }
  // The totals pane, the status text and the entry shown again.
  int32_t RefreshPane();
  // The amount still due on the sale.
  int32_t DueAmount() const;
  // The names of the line being built from its master record.
  void NameFromRecord(const uint8_t* record);
  // A sales slip needs a customer: when the sale has none, the clerk is
  // asked to name one. false when the customer entry failed.
  bool AskSalesSlipCustomer();
  // Makes the sale's lines exactly `lines`: the temporary file, the block,
  // the line count and the list together, or (0) none of them.
  int32_t ReplaceLines(const std::vector<std::array<uint8_t, line::kSize>>& lines);
  bool ReadAllLines(std::vector<std::array<uint8_t, line::kSize>>* lines) const;
  // Takes the lines from `first` on out of the sale again.
  void DropLinesFrom(int32_t first);
  // The sale totals again from every line of the block, and the tax.
  void TotalsFromLines();
  // Line n of the sale written in place (block, file and list).
  int32_t WriteLineAt(int32_t n, const uint8_t* record);
  // The open sale's mark put on a line of it.
  void StampLine(uint8_t* line) const;

 private:
  void ClearCurrent();
  void SetupModes(int32_t viewMode);
  std::string EntryAboveMessage(const std::string& message) const;
  void ShowEntry();
  void ShowTenderMessage(bool completed);
  int32_t AppendLine();
  // A new mark for a sale.
  static uint32_t NewSaleSerial();
  void EndOfSale(char* kind, int32_t* displayAmount);
  void ClearSaleEnd();
  int32_t Trans2Key(uint16_t keyCode, const uint8_t* keyRecord);
  int32_t FunctionKey(uint16_t keyCode, const uint8_t* keyRecord);
  int32_t CancelSale();
  // The key itself, for DispatchKey.
  int32_t RunKey(uint16_t keyCode);
  // A sale that holds no line, entry, switch or part of a line once a key
  // is done is closed.
  void EndSaleHoldingNothing();
  // 3:39: the finished sale on the screen committed again as a refund.
  int32_t RefundShownSale(uint16_t attributes);
  // The message of a sale taken back: each tender's amount given back.
  std::string GivenBackMessage();
  // The sale taken back prints the balance its customer holds once his
  // points went back, not the balance of the sale it takes back (the day's
  // file keeps the sale's lines as they were).
  void PointBalanceAfterReturn();
  // The points the sale's customer (its first line) may spend once the sale
  // is in, with the points it earned: false when his record could not be
  // read (the engine told it).
  bool PointsAfterSale(const uint8_t* customerLine, int64_t earned, int64_t* points);
  // 4:83: the sales-slip program for the finished sale on the screen.
  int32_t SalesSlipKey(uint16_t attributes);
  int32_t MoveCursor(int32_t by);
  // A refused key taken back: the sale's state and lines as they were
  // before it (the error line stays up); a sale it opened goes again, and
  // the finished sale that was on the screen comes back.
  void TakeBackKey(const SaleState& before, const std::vector<std::array<uint8_t, line::kSize>>& lines);
  void BackToShownSale();
  // A write of the sale's file was refused (a full or read-only disk): the
  // key is to be taken back whole, and the file is made to hold the sale's
  // lines again, so that the next key writes to it as to any.
  void TemporaryRefused();
  void MatchTemporaryToLines();
  // The sale holds no line, entry, switch or part of a line that it did not
  // hold when it was opened (the state then).
  bool HoldsNothingSince(const SaleState& opened) const;
  void ForgetShownSale();

  CRegCom* engine_;
  // The key being handled writes its lines to the temporary file without a
  // sync each (see DispatchKey).
  bool linesUnsynced_ = false;
  // The key being handled met a write of the sale's file that the disk
  // refused.
  bool temporaryRefused_ = false;
  // The key being handled opened the picker.
  bool pickerOpened_ = false;
  RegisterHost* app_;
  SaleScreen* screen_;
  SaleSettings settings_;

  // What kind of view the sale lives in, fixed by SetupModes.
  int32_t viewMode_ = 0;
  bool refundView_ = false;
  bool registrationView_ = false;
  bool xReadingView_ = false;
  bool zReadingView_ = false;
  bool cashBalanceView_ = false;
  bool journalView_ = false;  // the receipt journal of a day (view mode 38)
  uint16_t modeCode_ = 196;
  // The mark every line of the open sale carries in its last word (a
  // random number, never 0), so that the start-up scan never takes an open
  // sale for an identical one committed a moment before it.
  uint32_t saleSerial_ = 0;
  // The commit of the key being handled failed on a day's total.
  bool commitOutOfRange_ = false;
  // The commit of the key being handled was refused, or stopped at the
  // disk, and the engine's box told why.
  bool commitToldByEngine_ = false;

  // The open sale, shared with its jobs, and the list that shows its lines.
  SaleState state_;
  // The finished sale the screen showed when the key being handled opened
  // a new one (its block is owned here until the key goes through).
  std::optional<SaleState> shownSale_;
  std::shared_ptr<SaleList> list_;

  // the jobs of the sale (each keeps a reference to it and to its state)
  SaleKeyEntry keys_{*this, state_};
  SaleItems items_{*this, state_};
  SaleTenders tenders_{*this, state_};
  SaleCustomers customers_{*this, state_};
  HeldSales held_{*this, state_};
  SaleAdjustments adjustments_{*this, state_};
  SaleCorrections corrections_{*this, state_};
  SaleReadings readings_{*this, state_};
};

}  // namespace varnex::reg
