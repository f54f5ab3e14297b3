// The register's key path and its open sale (see reg_sale.h).
#include "app/register/view/line_amount.h"
#include "app/register/view/reg_sale.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/print/receipt_printer.h"
#include "platform/base/file.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/base/profile.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "zemta/scan.h"
#include "zemta/tax.h"

namespace varnex::reg {

namespace {

constexpr size_t kMessageColumn = 24;


bool isKey(uint16_t keyCode, uint16_t type, uint16_t code) { return keyCode == makeKeyCode(type, code); }

std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printfText(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A number in a field of width formatted by StrCnvf with the flags.
std::string formatAmount(const std::string& digits, uint32_t width, uint32_t flags) {
  std::string field = printfText("%*.*s", static_cast<int>(width), static_cast<int>(width), digits.c_str());
  field.resize(width);
  StrCnvf(flags, width, field.data());
  return field;
}

// One line of the message: the name padded to 24 columns and the amount
// right-aligned in 24 as an amount.
std::string amountLine(const std::string& name, int32_t amount) {
  const std::string left = printfText("%-*.*s", 24, 24, name.c_str());
  return left + formatAmount(printfText("%*d", 24, amount), 24, 6);
}

}  // namespace

void SaleSettings::Load() {
  auto& p = platform::Profile::of(platform::ProfileScope::User);
  useJet = static_cast<int32_t>(p.getInt(kSettingsSection, "Use JET", 0));
  smpLink = p.getString(kSettingsSection, "Smp Link", "");
  rollback = static_cast<int32_t>(p.getInt(kSettingsSection, "Rollback", 0));
  reserveNameClass = static_cast<int32_t>(p.getInt(kSettingsSection, "Reserve Name Class", 0));
  showPrintName = static_cast<int32_t>(p.getInt(kSettingsSection, "Dsp CD", 0));
  displayDevice = p.getString(kSettingsSection, "CD Device", "");
}

CRegSale::CRegSale(CRegCom* engine, RegisterHost* app, SaleScreen* screen, int32_t viewMode)
    : engine_(engine), app_(app), screen_(screen) {
  static SaleScreen none;
  if (!screen_) screen_ = &none;
  // The list reads a line where the block holds it, the line count aside
  // (a line is shown as it is written, before the count takes it in), and
  // leaves the block's position where it was: the sale writes on from there.
  list_ = std::make_shared<SaleList>([this](int32_t n, uint8_t* out) {
    if (!state_.block || n < 0 || n > INT32_MAX / static_cast<int32_t>(line::kSize)) return false;
    const int32_t at = n * static_cast<int32_t>(line::kSize);
    const int32_t position = SeekMemory(state_.block, 0, MEMORY_SEEK_CURRENT);
    const bool read = SeekMemory(state_.block, at, MEMORY_SEEK_BEGIN) == at &&
                      ReadDataMemory(state_.block, out, line::kSize) == static_cast<int32_t>(line::kSize);
    SeekMemory(state_.block, position, MEMORY_SEEK_BEGIN);
    return read;
  });
  list_->SetObserver([this](const SaleList::Changes& changes) { screen_->SaleListChanged(changes); });
  SetupModes(viewMode);
  ClearCurrent();
}

CRegSale::~CRegSale() {
  list_->Detach();
  Release();
}

void CRegSale::SetupModes(int32_t viewMode) {
  viewMode_ = viewMode;
  refundView_ = viewMode == kViewRefund;
  registrationView_ = viewMode == kViewRefund || viewMode == kViewRegister1 || viewMode == kViewRegister2;
  xReadingView_ = viewMode >= 31 && viewMode <= 37;
  zReadingView_ = viewMode >= 39 && viewMode <= 46;
  cashBalanceView_ = viewMode == 37 || viewMode == 45;
  journalView_ = viewMode == 38;
  if (viewMode == kViewRefund) modeCode_ = kModeRefund;
  else if (viewMode == kViewRegister1) modeCode_ = kModeRegister1;
  else if (viewMode == kViewRegister2) modeCode_ = kModeRegister2;
  else if (xReadingView_ || journalView_) modeCode_ = kModeXReading;
  else if (zReadingView_) modeCode_ = kModeSettlement;
  else modeCode_ = 196;
}

void CRegSale::ClearCurrent() {
  const uint16_t old = keyOf(state_.current);
  std::memset(state_.current, 0, sizeof state_.current);
  putU16(state_.current, line::kFlags, refundView_ ? line::kVoid : 0);
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, keyNumber(old)));
}

uint32_t CRegSale::NewSaleSerial() {
  static std::random_device entropy;
  static std::mt19937 generator(entropy());
  uint32_t serial = 0;
  while (serial == 0) serial = generator();
  return serial;
}

void CRegSale::StampLine(uint8_t* l) const {
  if (registrationView_ && saleSerial_ != 0) putU32(l, line::kDummy1, saleSerial_);
}

bool CRegSale::ReadLine(int32_t n, uint8_t* out) const {
  if (!state_.block || n < 0 || n >= state_.lineCount) return false;
  if (SeekMemory(state_.block, n * static_cast<int32_t>(line::kSize), MEMORY_SEEK_BEGIN) < 0) return false;
  return ReadDataMemory(state_.block, out, line::kSize) == static_cast<int32_t>(line::kSize);
}

// ---- the key path ------------------------------------------------------------------

int32_t CRegSale::EnterKey(uint16_t type, uint16_t code) { return EnterKeyCode(makeKeyCode(type, code)); }

int32_t CRegSale::EnterKeyCode(uint16_t keyCode) {
  if (keys_.CheckModeGate(&keyCode) < 0) return 0;
  if (!state_.temporary && !OpenSale(keyCode)) return 0;
  // The reading views have key handlers of their own.
  if (!registrationView_) return readings_.ReadingKey(keyCode);
  return DispatchKey(keyCode);
}

int32_t CRegSale::OpenSale(uint16_t keyCode) {
  // A reading view never opens a sale: its keys act on the report.
  if (state_.temporary || cashBalanceView_ || IsReadingView()) return 1;
  if (SaleKeyEntry::IsNoSaleKey(keyCode)) return 1;
  // One sale at a time: while another registration screen holds an open
  // sale (one taken over at a start, say), no key opens a second one here.
  // The clerk is told where the sale is and which mode key brings it.
  if (const int32_t elsewhere = screen_->SaleOpenElsewhere()) {
    const char* name = elsewhere == kViewRefund ? "戻し" : elsewhere == kViewRegister1 ? "登録１" : "登録２";
    const char* key = elsewhere == kViewRefund ? "F5" : elsewhere == kViewRegister1 ? "F7" : "F8";
    state_.message = EntryAboveMessage(std::string(name) + "の取引が終わっていません\n" + key + "で" + name +
                                       "に戻って下さい");
    RefreshPane();
    screen_->Beep(platform::ui::kBeepPlain);
    return 0;
  }
  if (engine_->Preferences().ReloadSettings() != 0) return 0;
  uint16_t mode = modeCode_ == kModeRegister2 ? kSaleRegister2 : modeCode_ == kModeRegister1 ? kSaleRegister1
                                                                                              : kSaleRefund;
  FileDBHandle file = engine_->DayFiles().PrfOpen(4, &mode);
  if (!file) return 0;
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  if (!block) {
    char path[300] = {};
    FileDBGetPathName(file, path);
    FileDBCloseEx(file);
    FileDBDelete(file);
    platform::deleteFile(platform::mapPath(path));
    return 0;
  }
  // The lines of the sale completed before stay on screen until now; they
  // are kept aside until the key that opened this sale goes through, and
  // come back should it be refused.
  ForgetShownSale();
  shownSale_ = state_;
  list_->Clear();
  state_.block = block;
  state_.lineCount = 0;
  state_.temporary = file;
  saleSerial_ = NewSaleSerial();
  WriteLine(0, 0);
  screen_->RefreshCustomerDisplay(nullptr);
  return 1;
}

int32_t CRegSale::ShowRegError(int32_t code) {
  const char* text = RegErrorText(code);
  if (text) {
    state_.message = EntryAboveMessage(text);
    RefreshPane();
  }
  screen_->Beep(code == kErrBadHandle ? platform::ui::kBeepStop : platform::ui::kBeepPlain);
  return 0;
}

int32_t CRegSale::RefusedAsTold() {
  screen_->Beep(platform::ui::kBeepStop);
  return 0;
}

std::string CRegSale::EntryAboveMessage(const std::string& message) const {
  if (state_.entry.empty()) return message;
  return formatAmount(state_.entry, static_cast<uint32_t>(message.size()), 0x24) + "\n" + message;
}

int32_t CRegSale::RefreshPane() {
  const bool negate = app_->ReceiptPrinter().m_bRollbackView && refundView_;
  screen_->SetBottomTotals(negate ? -state_.itemCount : state_.itemCount, negate ? -state_.amount : state_.amount,
                           state_.message);
  return 1;
}

void CRegSale::ShowEntry() {
  state_.message = state_.entry.empty()
                       ? std::string()
                       : formatAmount(state_.entry, static_cast<uint32_t>(state_.entry.size() * 2), 0x24);
}

int32_t CRegSale::DueAmount() const {
  // What is still to pay: the rounded total, as the completion compares it.
  return engine_->RoundUnit(state_.amount) - state_.amountTendered;
}

// The last tender line with its balance (sale open) or with its change line
// (sale completed; the points lines at the end are stepped over).
void CRegSale::ShowTenderMessage(bool completed) {
  const int32_t sign = app_->ReceiptPrinter().m_bRollbackView && refundView_ ? -1 : 1;
  uint8_t l[line::kSize];
  uint8_t tender[line::kSize] = {}, change[line::kSize] = {};
  bool haveTender = false, haveChange = false;
  for (int32_t n = state_.lineCount - 1; n >= 0 && !haveTender; --n) {
    if (!ReadLine(n, l)) return;
    const uint16_t key = keyOf(l);
    if (keyType(key) == kKeyTrans1) {
      std::memcpy(tender, l, sizeof l);
      haveTender = true;
    } else if (completed && !haveChange && key == systemLineKey(kLineChange)) {
      std::memcpy(change, l, sizeof l);
      haveChange = true;
    }
  }
  if (!haveTender) return;
  std::string text = amountLine(getText(tender, line::kDisplayName, line::kDisplayNameLen),
                                sign * getI32(tender, line::kPrice));
  if (completed) {
    if (haveChange)
      text += "\n" + amountLine(getText(change, line::kDisplayName, line::kDisplayNameLen),
                                sign * getI32(change, line::kPrice));
  } else {
    const int32_t balance = refundView_ && app_->ReceiptPrinter().m_bRollbackView
                                ? state_.amountTendered - engine_->RoundUnit(state_.amount)
                                : engine_->RoundUnit(state_.amount) - state_.amountTendered;
    text += "\n" + amountLine("残金", balance);
  }
  state_.message = text;
}

bool CRegSale::FinishSubEntry() {
  if (!state_.words.subEntry) return true;
  // An emptied quantity goes back to what it was; the customer display
  // shows the sale's total again.
  if (!corrections_.SetLineQuantity(0, -3)) return false;
  state_.words.subEntry = 0;
  if (!state_.message.empty()) {
    state_.message.clear();
    RefreshPane();
  }
  return true;
}

int32_t CRegSale::DispatchKey(uint16_t keyCode) {
  const int32_t taken = RunKey(keyCode);
  // A refused key takes the entry with it: digits meant for it are never
  // left for the key after (a price keyed behind a refused code, a
  // paid-out booked from an amount a department refused). The message
  // line still shows what was refused.
  if (!taken) state_.entry.clear();
  EndSaleHoldingNothing();
  return taken;
}

void CRegSale::EndSaleHoldingNothing() {
  if (!registrationView_ || !state_.temporary || held_.Replaying() || held_.HoldsFile()) return;
  if (state_.lineCount != 0 || !state_.entry.empty() || !(state_.words == SaleState::Words{}) ||
      state_.taxFree || state_.taxReduced || state_.pointsAvailable)
    return;
  uint8_t fresh[line::kSize] = {};
  putU16(fresh, line::kFlags, refundView_ ? line::kVoid : 0);
  if (std::memcmp(state_.current, fresh, line::kKeyCode) != 0 ||
      std::memcmp(state_.current + line::kKeyCode + 2, fresh + line::kKeyCode + 2,
                  line::kSize - line::kKeyCode - 2) != 0)
    return;
  // A sale with no line and nothing keyed is no sale: it ends here, and the
  // keys act as between sales (the bare F-keys are the mode keys again).
  std::string message = std::move(state_.message);
  CloseTransaction(1);
  state_.message = std::move(message);
  RefreshPane();
}

int32_t CRegSale::RunKey(uint16_t keyCode) {
  // The lines a key writes (the completing key writes half a dozen) join
  // the list together, and the cursor moves once.
  ListBatch batch(*list_);
  // A quantity typed into a list row ends with any other key.
  const bool subEntryKey = keyType(keyCode) == kKeyEntry ||
                           (keyType(keyCode) == kKeyFunction && keyNumber(keyCode) >= kFunctionDoubleZero &&
                            keyNumber(keyCode) <= kFunctionCancelLine);
  if (!subEntryKey && !FinishSubEntry()) return 0;
  // A refused key leaves the sale exactly as it was: its state and its
  // lines are kept here and put back on a refusal, whatever the job had
  // done before it gave up.
  const SaleState before = state_;
  std::vector<std::array<uint8_t, line::kSize>> lines;
  if (!ReadAllLines(&lines)) return ShowRegError(kErrBadHandle);
  commitOutOfRange_ = false;
  commitToldByEngine_ = false;
  temporaryRefused_ = false;
  pickerOpened_ = false;
  putU16(state_.current, line::kKeyCode, keyCode);
  const uint16_t type = keyType(keyCode);
  // A tender or paid-in/out key may complete the sale: its lines go to the
  // temporary file without a sync each, the commit's journal carrying them;
  // should the sale stay open, they are synced once as the key ends.
  struct DeferredSync {
    CRegSale* sale = nullptr;
    ~DeferredSync() {
      if (!sale) return;
      sale->linesUnsynced_ = false;
      if (sale->state_.temporary) sale->engine_->DayFiles().HoldTemporary(sale->state_.temporary, true);
    }
  } deferredSync;
  if ((type == kKeyTrans1 || type == kKeyTrans2) && state_.temporary && !engine_->Preferences().KeepInTemporary() &&
      engine_->DayFiles().HoldTemporary(state_.temporary, false)) {
    deferredSync.sale = this;
    linesUnsynced_ = true;
  }
  int32_t result = kRefused;
  uint8_t keyRecord[64] = {};
  switch (type) {
    case kKeyEntry:
      if (state_.words.subEntry) {
        result = corrections_.SubEntryKey(keyCode);
        break;
      }
      keys_.EntryDigit(keyCode);
      result = kShown;
      break;
    case kKeyDepartment:
      result = items_.DepartmentKey(keyCode);
      break;
    case kKeyTrans1:
    case kKeyTrans2:
    case kKeyFunction:
      if (const int32_t found = engine_->GetTransKeyRecord(keyCode, keyRecord); found < 0) {
        result = found == CRegCom::kLookupFailed ? RefusedAsTold() : ShowRegError(kErrBadHandle);
        break;
      }
      result = type == kKeyTrans1 ? tenders_.TenderKey(keyCode, keyRecord)
               : type == kKeyTrans2 ? Trans2Key(keyCode, keyRecord)
                                    : FunctionKey(keyCode, keyRecord);
      break;
    default:
      TakeBackKey(before, lines);
      return 0;
  }
  if (result == kRefused) {
    TakeBackKey(before, lines);
    return 0;
  }
  // A key that only opened the picker builds nothing: the line being built
  // keeps its key, so that its row shows what it showed (no amount of a
  // department not yet chosen) and the next key finds it as it was.
  if (pickerOpened_ && result == kShown) putU16(state_.current, line::kKeyCode, keyOf(before.current));
  // A sale this key opened that holds nothing once the key is done (it
  // showed the picker or a dialog, and nothing was chosen yet) is no sale:
  // the finished one stays on the screen with its message, and a choice
  // made later opens a sale of its own.
  if (shownSale_ && state_.temporary == before.temporary && HoldsNothingSince(before)) {
    state_.message = shownSale_->message;
    BackToShownSale();
    return 1;
  }
  ForgetShownSale();
  if (result == kEnded) {
    RefreshPane();
    return 1;
  }

  // The common tail: the line goes through WriteLine, the message follows.
  const bool tender = type == kKeyTrans1 && result == kWritten;
  const int32_t linesBefore = state_.lineCount;
  bool completedNow = false;
  if (result == kWritten && state_.temporary) {
    const bool wasBegun = state_.saleBegun;
    if (!WriteLine(1, 0)) {
      if (commitOutOfRange_) {
        // The sale would carry a day's total or its points past what their
        // records hold: nothing was committed, and the key is taken back whole.
        TakeBackKey(before, lines);
        return ShowRegError(kErrDigitLimit);
      }
      // A line the sale's file refused, or a commit that did not go
      // through: not committed (the last line is no closing record), the
      // key is taken back whole, the lines it wrote before the failure with
      // it, as after a refused write of the sale's file.
      uint8_t last[line::kSize];
      const bool committed = state_.lineCount > 0 && ReadLine(state_.lineCount - 1, last) &&
                             keyType(keyOf(last)) == kKeyClosing;
      if (!committed) {
        if (state_.temporary == before.temporary) temporaryRefused_ = true;
        TakeBackKey(before, lines);
        if (commitToldByEngine_) {
          // The box named the cause (another register holding the files,
          // the disk): the sale stands as before the key, to be completed
          // again, and the pane tells no second, vaguer cause.
          RefreshPane();
          screen_->Beep(platform::ui::kBeepStop);
          return 0;
        }
        return ShowRegError(kErrBadHandle);
      }
      std::memcpy(state_.totals, before.totals, sizeof state_.totals);
      ComputeSaleTax();
      return ShowRegError(kErrBadHandle);
    }
    completedNow = wasBegun && !state_.saleBegun && state_.lineCount > linesBefore;
  } else if (state_.temporary) {
    WriteLine(0, 0);
  }
  if (completedNow) {
    ShowTenderMessage(true);
  } else if (state_.saleBegun) {
    if (result != kShownWithMessage) ShowEntry();
    if (tender && state_.amountTendered > 0) ShowTenderMessage(false);
  }
  RefreshPane();
  return 1;
}

int32_t CRegSale::OpenPicker(uint16_t department) {
  const int32_t opened = screen_->OpenDepartmentPicker(department);
  if (opened > 0) pickerOpened_ = true;
  return opened;
}

void CRegSale::TakeBackKey(const SaleState& before, const std::vector<std::array<uint8_t, line::kSize>>& lines) {
  // A key that ended the sale, or put another in its place, is past taking
  // back: what it left is the sale now.
  if (state_.temporary != before.temporary || state_.block != before.block) return BackToShownSale();
  // The key's failure has been told, once: a disk that still refuses the
  // sale's file is told no more by the library as the key is taken back.
  QuietLibrary quiet;
  std::vector<std::array<uint8_t, line::kSize>> now;
  const bool linesBack = (ReadAllLines(&now) && now == lines) || ReplaceLines(lines);
  const int32_t count = state_.lineCount;
  std::string message = std::move(state_.message);
  state_ = before;
  state_.message = std::move(message);
  if (!linesBack) {
    // The lines could not be put back: the sums follow the lines there are.
    state_.lineCount = count;
    TotalsFromLines();
  }
  if (temporaryRefused_) {
    // The key's writes failed (a full or read-only disk): the clerk was
    // told by the box, and keys the line again once the disk takes it.
    // Nothing of the key stays, not even its entry, which the next digits
    // would otherwise run on from.
    state_.entry.clear();
    if (state_.temporary) MatchTemporaryToLines();
  }
  // The row of the line being built shows it as it was before the key.
  if (state_.temporary) list_->ShowBuildingLine(state_.lineCount, state_.current);
  ShowModifierStatus();
  RefreshPane();
  BackToShownSale();
}

void CRegSale::TemporaryRefused() {
  temporaryRefused_ = true;
  // The refused write has told the clerk (the library's box, in the
  // system's words): the file's mending tells nothing more.
  QuietLibrary quiet;
  MatchTemporaryToLines();
}

void CRegSale::MatchTemporaryToLines() {
  // A write the disk refused leaves the table unsure of its count (every
  // later write is refused until it is read again): it is read again here,
  // and records past the sale's lines, which a refused write may have left,
  // are cut off. A file that cannot be counted is written whole again.
  const int32_t records = FileDBRecGetSize(state_.temporary);
  if (records == state_.lineCount) return;
  if (records > state_.lineCount &&
      FileDBRecDelete(state_.temporary, state_.lineCount, records - 1, nullptr) == 0)
    return;
  std::vector<std::array<uint8_t, line::kSize>> lines;
  if (ReadAllLines(&lines))
    engine_->DayFiles().RewriteTemporary(state_.temporary, lines.empty() ? nullptr : lines.front().data(),
                                         state_.lineCount);
}

bool CRegSale::HoldsNothingSince(const SaleState& opened) const {
  return state_.lineCount == 0 && state_.entry.empty() && state_.words == opened.words &&
         state_.taxFree == opened.taxFree && state_.taxReduced == opened.taxReduced &&
         state_.pointsAvailable == opened.pointsAvailable &&
         std::memcmp(state_.current + line::kKeyCode + 2, opened.current + line::kKeyCode + 2,
                     line::kSize - line::kKeyCode - 2) == 0 &&
         std::memcmp(state_.current, opened.current, line::kKeyCode) == 0;
}

void CRegSale::ForgetShownSale() {
  if (shownSale_ && shownSale_->block) DeleteMemory(shownSale_->block);
  shownSale_.reset();
}

void CRegSale::BackToShownSale() {
  if (!shownSale_) return;
  // A sale that holds a line by now is a sale of its own.
  if (!state_.temporary || state_.lineCount > 0) return ForgetShownSale();
  SaleState shown = std::move(*shownSale_);
  shownSale_.reset();
  std::string message = std::move(state_.message);
  Release();
  state_ = std::move(shown);
  // A key that said nothing of its own leaves the finished sale's message
  // (its change) on the screen.
  if (!message.empty()) state_.message = std::move(message);
  keys_.ForgetRights();
  list_->ShowLines(state_.lineCount);
  screen_->SetSaleMenus(false);
  ShowModifierStatus();
  RefreshPane();
}

void CRegSale::NameFromRecord(const uint8_t* record) {
  std::memcpy(state_.current + line::kDisplayName, record, line::kDisplayNameLen);
  std::memcpy(state_.current + line::kPrintName, record + line::kDisplayNameLen, line::kPrintNameLen);
}

int32_t CRegSale::Trans2Key(uint16_t keyCode, const uint8_t* keyRecord) {
  const uint16_t code = keyNumber(keyCode);
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  switch (code) {
    case kTrans2PaidIn:
    case kTrans2PaidOut:
    case kTrans2CardPaidIn:
    case kTrans2Exchange:
      return tenders_.PaidInOutKey(keyCode, keyRecord);
    case kTrans2Number:
      return tenders_.NumberKey(keyRecord);
    case kTrans2PointsEarned:
      return tenders_.PointsEarnedKey(keyRecord);
    case kTrans2AmountDiscount:
    case kTrans2PercentDiscount:
    case kTrans2AmountSurcharge:
    case kTrans2PercentSurcharge:
      return adjustments_.AdjustKey(keyCode, keyRecord);
    case kTrans2Correction:
      return corrections_.CorrectionKey(keyRecord);
    case kTrans2RefundShownSale:
      return RefundShownSale(attributes);
    default:
      // 3:23 to 3:25, 3:27 and 3:34 to 3:37 are keys without a function.
      return ShowRegError(kErrUnsupported);
  }
}

int32_t CRegSale::MoveCursor(int32_t step) {
  if (!list_->MoveCursor(step)) screen_->Beep(platform::ui::kBeepPlain);
  // The cursor stays where it went: showing the line being built again
  // would put it back on the last row, and the correction and the quantity
  // keys act on the row it is on.
  return kEnded;
}

int32_t CRegSale::FunctionKey(uint16_t keyCode, const uint8_t* keyRecord) {
  const uint16_t code = keyNumber(keyCode);
  const uint16_t attributes = getU16(keyRecord, transkey::kAttributes.offset);
  auto check = [&](uint32_t mask) { return keys_.CheckKeyEntry(attributes, mask, nullptr) != 0; };
  auto placeholder = [&]() { putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, code)); };
  int64_t value = 0;
  // While a quantity is typed into a list row, its keys edit that quantity.
  if (state_.words.subEntry && code >= kFunctionDoubleZero && code <= kFunctionCancelLine)
    return corrections_.SubEntryKey(keyCode);
  switch (code) {
    case kFunctionCursorUp: return check(kChecksCursor) ? MoveCursor(-1) : kRefused;
    case kFunctionCursorDown: return check(kChecksCursor) ? MoveCursor(1) : kRefused;
    case kFunctionPageUp: return check(kChecksCursor) ? MoveCursor(-2) : kRefused;
    case kFunctionPageDown: return check(kChecksCursor) ? MoveCursor(2) : kRefused;
    case kFunctionFirstRow: return check(kChecksCursor) ? MoveCursor(-3) : kRefused;
    case kFunctionLastRow: return check(kChecksCursor) ? MoveCursor(3) : kRefused;
    case kFunctionCursorLeft:
    case kFunctionCursorRight:
      screen_->Beep(platform::ui::kBeepPlain);
      placeholder();
      return kShown;
    case kFunctionSubtotal: return adjustments_.SubtotalKey(keyRecord);
    case kFunctionDigitRelease:
    case kFunctionFixedTail:
    case kFunctionDoubleZero:
    case kFunctionBackspace:
    case kFunctionClear:
      return keys_.EntryEditKey(code, attributes);
    case kFunctionQuantity: return corrections_.QuantityKey(keyRecord);
    case kFunctionReceiptOnOff:
      if (!check(kChecksReceiptOnOff)) return kRefused;
      app_->ReceiptPrinter().m_bReceiptOn = !app_->ReceiptPrinter().m_bReceiptOn;
      ShowModifierStatus();
      placeholder();
      return kShown;
    case kFunctionReprintOrReserve:
      if (!check(kChecksReprintOrReserve)) return kRefused;
      if (state_.temporary) return held_.ReserveKey(1) ? kEnded : kRefused;
      if (app_->ReceiptPrinter().PrintReceipt(state_.block, 1, 0, -1, 0, 1, nullptr) != 0) return ShowRegError(kErrBadHandle);
      placeholder();
      return kShown;
    case kFunctionNonTaxable:
      if (!check(kChecksTaxToggle)) return kRefused;
      state_.words.nonTaxable = !state_.words.nonTaxable;
      putU16(state_.current, line::kFlags, static_cast<uint16_t>(flagsOf(state_.current) ^ line::kNonTaxable));
      placeholder();
      return kShown;
    case kFunctionNoSpecialTax:
      if (!check(kChecksTaxToggle)) return kRefused;
      state_.words.noSpecialTax = !state_.words.noSpecialTax;
      putU16(state_.current, line::kFlags, static_cast<uint16_t>(flagsOf(state_.current) ^ line::kNoSpecialTax));
      placeholder();
      return kShown;
    case kFunctionPersons:
      if (!check(kChecksPersons)) return kRefused;
      if (state_.words.persons) return ShowRegError(kErrTwice);
      keys_.EntryValue(&value);
      NameFromRecord(keyRecord);
      putI32(state_.current, line::kPrice, static_cast<int32_t>(value));
      state_.words.persons = static_cast<int32_t>(value);
      // The special local tax divides by the persons of the sale totals. The
      // one person that 4:73 assumes while none are entered is no person.
      state_.totals[saletotal::kGuests] = 0;
      engine_->AddLineToTotals(state_.current, state_.totals);
      return kWritten;
    case kFunctionCancelLine:
      if (!check(kChecksCancelLine)) return kRefused;
      CloseTransaction(0);
      return kShown;
    case kFunctionCancelSale:
      if (!check(kCheckLineBlock)) return kRefused;
      return CancelSale();
    case kFunctionReserve:
      if (!check(kCheckNotClosed)) return kRefused;
      if (!state_.temporary) return held_.BringBackHeldSale() ? kShown : kRefused;
      return held_.ReserveKey(0) ? kEnded : kRefused;
    case kFunctionOtherRegisterMode:
      if (!check(0)) return kRefused;
      app_->OpenModeView(modeCode_ == kModeRegister1 ? kViewRegister2 : kViewRegister1, 0);
      placeholder();
      return kShown;
    case kFunctionDepartmentLink: return items_.DepartmentLinkKey(code);
    case kFunctionLinkAmount: return items_.LinkAmountKey();
    case kFunctionPriceChange: return items_.PriceChangeKey(code, attributes);
    case kFunctionTenKeyPad:
      if (!check(kCheckBeforeSale)) return kRefused;
      screen_->OpenTenKeyPad();
      return kShown;
    case kFunctionPlu: return items_.PluKey();
    case kFunctionTaxExempt:
    case kFunctionTaxReduction: return adjustments_.TaxSwitchKey(code, attributes);
    case kFunctionSpecialTax: return adjustments_.SpecialTaxKey(attributes);
    case kFunctionEditNames: {
      if (!check(kChecksLineEdit)) return kRefused;
      const int32_t focused = list_->CursorNumber();
      const int32_t n = focused < state_.lineCount ? focused : state_.lineCount - 1;
      if (focused < 0 || n < 0) return ShowRegError(kErrBadHandle);
      placeholder();
      return customers_.EditLineNames(-1, n) ? kShown : kRefused;
    }
    case kFunctionCustomer: {
      if (!check(kChecksLineEdit)) return kRefused;
      placeholder();
      uint8_t first[line::kSize];
      if (state_.lineCount == 0) return customers_.EditLineNames(-1, -1) ? kShown : kRefused;
      if (ReadLine(0, first) && keyType(keyOf(first)) == kKeyCustomer) return ShowRegError(kErrCustomerPresent);
      return customers_.InsertCustomerLine(-1, -1, nullptr) ? kShown : kRefused;
    }
    case kFunctionFormalReceipt: return check(kChecksShownSale) ? customers_.FormalReceiptKey() : kRefused;
    case kFunctionSalesSlip: return SalesSlipKey(attributes);
    default:
      // A code outside the function keys (50 to 85).
      return ShowRegError(kErrUnsupported);
  }
}

bool CRegSale::AskSalesSlipCustomer() {
  uint8_t first[line::kSize];
  if (!ReadLine(0, first) || keyType(keyOf(first)) == kKeyCustomer) return true;
  const int answer = platform::ui::messageBox(
      nullptr,
      "取引先が入力されていません\n売上伝票処理を行うには、取引先が入力されている必要があります\n\n取引先を入力しますか?",
      "", platform::kMbYesNo | platform::kMbIconQuestion);
  // The customer entry comes with the customer lines.
  return answer != platform::kIdYes || customers_.InsertCustomerLine(-1, -1, nullptr);
}

int32_t CRegSale::SalesSlipKey(uint16_t attributes) {
  if (!keys_.CheckKeyEntry(attributes, kChecksShownSale, nullptr)) return kRefused;
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, kFunctionSalesSlip));
  if (state_.lineCount == 0 || settings_.smpLink.empty()) return kShown;
  if (!AskSalesSlipCustomer()) return kRefused;
  screen_->PostSalesSlipCommand();
  return kShown;
}

int32_t CRegSale::RefundShownSale(uint16_t attributes) {
  if (refundView_) return ShowRegError(kErrModeRefund);
  if (!keys_.CheckKeyEntry(attributes, settings_.rollback ? kCheckBeforeSale : kChecksShownSale, nullptr))
    return kRefused;
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, kTrans2RefundShownSale));
  if (!state_.temporary && !state_.block) {
    app_->OpenModeView(kViewRefund, 0);
    return kEnded;
  }
  // Only a sale that was committed can be taken back: its closing record
  // ends the block.
  uint8_t last[line::kSize];
  if (state_.lineCount == 0 || !ReadLine(state_.lineCount - 1, last) || keyType(keyOf(last)) != kKeyClosing)
    return ShowRegError(kErrNoSale);
  // 返品 returns sales. Money paid in or out (入金, 出金, card paid in) or
  // changed (両替) was never a sale: taken "back" it would be booked as a
  // return of money never taken, with a receipt for it, and the drawer's
  // count would miss it.
  for (int32_t n = 0; n < state_.lineCount; ++n) {
    uint8_t l[line::kSize];
    if (!ReadLine(n, l)) return ShowRegError(kErrBadHandle);
    const uint16_t key = keyOf(l);
    if (keyType(key) == kKeyTrans2 &&
        (keyNumber(key) == kTrans2PaidIn || keyNumber(key) == kTrans2PaidOut ||
         keyNumber(key) == kTrans2CardPaidIn || keyNumber(key) == kTrans2Exchange))
      return ShowRegError(kErrNotASale);
  }
  const uint8_t* manager = engine_->Preferences().Manager();
  const uint8_t confirm = manager ? manager[clerk::kConfirmLevel.offset] : 2;
  const char* question = "画面に表示している売上登録について、戻し（返品）処理を行いますか?";
  if (settings_.rollback) {
    const std::string text = std::string(question) +
                             "\n\nはい：戻し（返品）処理を行います\nいいえ：戻し画面に切り換えます";
    const int answer = platform::ui::messageBox(
        nullptr, text.c_str(), "",
        platform::kMbYesNoCancel | platform::kMbIconQuestion |
            (confirm == 0 ? static_cast<uint32_t>(platform::kMbDefButton3) : 0u));
    if (answer == platform::kIdNo) app_->OpenModeView(kViewRefund, 0);
    if (answer != platform::kIdYes) return kEnded;
  } else if (confirm < 2) {
    const int answer = platform::ui::messageBox(
        nullptr, question, "",
        platform::kMbYesNo | platform::kMbIconQuestion |
            (confirm == 0 ? static_cast<uint32_t>(platform::kMbDefButton2) : 0u));
    if (answer != platform::kIdYes) return kEnded;
  }
  // The commit leaves the sale as it was when it fails; once it holds, the
  // sale leaves the screen whatever the printer does, so that the same key
  // cannot take it back a second time.
  if (!CommitSale(kModeRefund, engine_->RoundUnit(state_.amount))) {
    if (commitOutOfRange_) return ShowRegError(kErrDigitLimit);
    // The engine's box named the cause (another register holding the
    // files, the disk): the sale stays on the screen as before the key, to
    // be taken back again, and the pane tells no second, vaguer cause.
    if (commitToldByEngine_) {
      screen_->Beep(platform::ui::kBeepStop);
      return kRefused;
    }
    return ShowRegError(kErrBadHandle);
  }
  PointBalanceAfterReturn();
  const bool printed = app_->ReceiptPrinter().PrintReceipt(state_.block, 0, 0, -1, 0, 0, nullptr) == 0;
  if (app_->ReceiptPrinter().m_pPrinterDC) app_->ReceiptPrinter().PrintReceiptText("");
  // What goes back to the customer is shown as a sale shows its change: the
  // sale's figures taken back, and each tender's amount given back (the
  // cash net of its change, the points to the customer's balance).
  const std::string givenBack = GivenBackMessage();
  const int32_t itemCount = state_.itemCount, amount = state_.amount;
  CloseTransaction(1);
  state_.itemCount = -itemCount;
  state_.amount = -amount;
  state_.message = givenBack;
  RefreshPane();
  if (!printed) ShowRegError(kErrBadHandle);
  return kEnded;
}

void CRegSale::PointBalanceAfterReturn() {
  uint8_t l[line::kSize];
  if (state_.lineCount == 0 || !ReadLine(0, l) || keyType(keyOf(l)) != kKeyCustomer) return;
  const std::string code = getText(l, line::kCode, line::kCodeLen);
  std::vector<uint8_t> master(kTables[kCustomerTable].recordLen);
  if (code.empty() || engine_->GetCustomerRecord(code.c_str(), master.data()) < 0) return;
  for (int32_t n = 0; n < state_.lineCount; ++n) {
    if (!ReadLine(n, l) || keyOf(l) != systemLineKey(kLinePointBalance)) continue;
    putI32(l, line::kPrice, customer::pointsToSpend(master.data()));
    const int32_t at = n * static_cast<int32_t>(line::kSize);
    if (SeekMemory(state_.block, at, MEMORY_SEEK_BEGIN) == at) WriteDataMemory(state_.block, l, line::kSize);
  }
}

std::string CRegSale::GivenBackMessage() {
  // The tenders by key, in the order the sale took them.
  std::vector<std::pair<uint16_t, std::string>> keys;
  std::vector<int64_t> amounts;
  auto add = [&](uint16_t key, const std::string& name, int64_t amount) {
    size_t i = 0;
    while (i < keys.size() && keys[i].first != key) ++i;
    if (i == keys.size()) {
      keys.emplace_back(key, name);
      amounts.push_back(0);
    }
    amounts[i] += amount;
  };
  uint8_t l[line::kSize];
  for (int32_t n = 0; n < state_.lineCount && ReadLine(n, l); ++n) {
    const uint16_t key = keyOf(l);
    if (keyType(key) == kKeyTrans1)
      add(key, getText(l, line::kDisplayName, line::kDisplayNameLen), getI32(l, line::kPrice));
    else if (key == systemLineKey(kLineChange))
      add(makeKeyCode(kKeyTrans1, kTenderCash), "", -int64_t{getI32(l, line::kPrice)});
  }
  std::string text;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (amounts[i] == 0 || !fitsRecord(-amounts[i])) continue;
    std::string name = keys[i].second;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    // 返品 goes before the tender's name where both fit the name's 24
    // columns; a longer name is shown whole alone.
    const std::string returned = "返品 " + name;
    if (!text.empty()) text += "\n";
    text += amountLine(returned.size() <= 24 ? returned : name, static_cast<int32_t>(-amounts[i]));
  }
  return text;
}

int32_t CRegSale::CancelSale() {
  const uint8_t* manager = engine_->Preferences().Manager();
  const uint8_t confirm = manager ? manager[clerk::kConfirmLevel.offset] : 2;
  if (state_.lineCount > 0 && confirm < 2) {
    const int answer = platform::ui::messageBox(
        nullptr, "画面に表示している売上登録について、登録をすべて取り消し、元に戻しますか?", "",
        platform::kMbYesNo | platform::kMbIconQuestion | (confirm == 0 ? static_cast<uint32_t>(platform::kMbDefButton2) : 0u));
    if (answer != platform::kIdYes) return kRefused;
  }
  if (app_->ReceiptPrinter().m_bReceiptOn && app_->ReceiptPrinter().m_bPrintEachLine) {
    std::string blank(static_cast<size_t>(app_->ReceiptPrinter().m_nPrnCol), '+');
    blank += '\f';
    if (app_->ReceiptPrinter().m_bPrnSA)
      app_->ReceiptPrinter().m_strSaPrintText += blank;
    else
      app_->ReceiptPrinter().PrintReceiptText(blank);
    screen_->RaiseDeviceRequest(kRequestPrint);
  }
  state_.poleText.clear();
  state_.displayText.clear();
  screen_->RaiseDeviceRequest(kRequestDisplay);
  screen_->RefreshCustomerDisplay(nullptr);
  CloseTransaction(1);
  return kEnded;
}

// ---- key checks ------------------------------------------------------------------

// ---- tax class and price of item lines --------------------------------------------

bool CRegSale::ApplyTaxToUnitPrice(uint16_t* attributes) {
  if (getI32(state_.current, line::kUnit) == 0) putI32(state_.current, line::kUnit, 1);
  const uint16_t settingsFlags = getU16(engine_->Preferences().Record(), settings::kTaxWord);
  int64_t unitPrice = getI32(state_.current, line::kUnitPrice);
  // A non-taxable line never gets tax added to its price.
  const bool nonTaxable = (*attributes & attribute::kNonTaxable) || state_.words.nonTaxable;
  if (!(*attributes & attribute::kInnerTax) && (settingsFlags & 0x100) && !nonTaxable) {
    *attributes = static_cast<uint16_t>(*attributes | attribute::kInnerTax);
    unitPrice += CalTax(static_cast<int32_t>(unitPrice), (settingsFlags >> 6) & 3,
                        (*attributes >> attribute::kRateShift) & 3);
    if (!fitsRecord(unitPrice)) return false;
    putI32(state_.current, line::kUnitPrice, static_cast<int32_t>(unitPrice));
  }
  const int64_t price = unitPrice * getI32(state_.current, line::kUnit);
  if (!fitsRecord(price)) return false;
  putI32(state_.current, line::kPrice, static_cast<int32_t>(price));
  return true;
}

bool CRegSale::SetLineTaxFlags(const uint16_t* attributes) {
  const uint16_t s = *attributes;
  const uint16_t slot = (s >> attribute::kRateShift) & 3;
  uint16_t f = static_cast<uint16_t>(flagsOf(state_.current) & 0x27C3);
  f |= static_cast<uint16_t>(slot << 2) | static_cast<uint16_t>(slot << line::kRateShift);
  if (s & attribute::kInnerTax) f |= line::kInnerTax;
  if (s & attribute::kNonTaxable) f |= line::kNonTaxable;
  if (s & attribute::kNoSpecialTax) f |= line::kNoSpecialTax;
  if (s & attribute::kPointTarget) f |= line::kPointTarget;
  if (state_.words.nonTaxable) f |= line::kNonTaxable;
  if (state_.taxFree) f |= line::kTaxExempt;
  if (state_.words.noSpecialTax) f |= line::kNoSpecialTax;
  if (state_.taxReduced && (f & 0x000C) == 0) f = static_cast<uint16_t>((f & ~0x0030) | 0x0010);
  putU16(state_.current, line::kFlags, f);
  // A line that would carry the sale, its tax or its sums past what the
  // records hold leaves them as they were.
  int32_t before[saletotal::kWords];
  std::memcpy(before, state_.totals, sizeof before);
  if (engine_->AddLineToTotals(state_.current, state_.totals) && ComputeSaleTax()) return true;
  std::memcpy(state_.totals, before, sizeof before);
  ComputeSaleTax();
  return false;
}

bool CRegSale::ComputeSaleTax() {
  int32_t amount = 0;
  const bool fits = SaleAmountOf(state_.totals, &amount);
  state_.itemCount = state_.totals[saletotal::kQuantity];
  state_.amount = amount;
  return fits;
}

bool CRegSale::LinesFit(const std::vector<std::array<uint8_t, line::kSize>>& lines) const {
  int32_t totals[saletotal::kWords] = {};
  for (const auto& l : lines)
    if (!engine_->AddLineToTotals(l.data(), totals)) return false;
  int32_t amount = 0;
  return SaleAmountOf(totals, &amount);
}

bool CRegSale::SaleAmountOf(const int32_t* totals, int32_t* amountOut) const {
  const uint16_t flags = getU16(engine_->Preferences().Record(), settings::kTaxWord);
  const int32_t outer = flags & 3, inner = (flags >> 2) & 3;
  int64_t amount = totals[saletotal::kExempt];
  // The sums the total and tax lines will show must fit their lines too.
  int64_t outerSum = 0, innerSum = 0, exemptInnerSum = 0, outerTax = 0, containedTax = 0;
  for (int s = 0; s < 4; ++s) {
    const int32_t o = totals[saletotal::kOuterTaxable + s];
    const int32_t i = totals[saletotal::kInner + s];
    const int32_t removed = totals[saletotal::kExemptInner + s];
    const int32_t tax = CalTax(o, outer, s);
    amount += int64_t{o} + tax + i - removed + CalTaxInc(removed, inner, s);
    outerSum += o;
    innerSum += i;
    exemptInnerSum += removed;
    outerTax += tax;
    containedTax += int64_t{i} - CalTaxInc(i, inner, s);
  }
  const bool fits = fitsRecord(amount) && fitsRecord(outerSum) && fitsRecord(innerSum) &&
                    fitsRecord(exemptInnerSum) && fitsRecord(outerTax) && fitsRecord(containedTax);
  *amountOut = fits ? static_cast<int32_t>(amount) : 0;
  return fits;
}

int32_t CRegSale::WriteTotalAndTaxLines(int32_t tendered) {
  // Once per sale: a tender of 0 has made them too.
  if (state_.words.totalLinesWritten) {
    state_.amountTendered += tendered;
    return 1;
  }
  state_.words.totalLinesWritten = 1;
  auto put = [&](uint16_t kind, int32_t amount) {
    BuildSystemLine(kind, amount, 0);
    return WriteLine(1, 0);
  };
  engine_->BuildTotalLine(state_.current, 0, 0, app_->ReceiptPrinter().m_bPrnSA,
                          xReadingView_ || zReadingView_ ? 0 : 1);
  if (refundView_) putU16(state_.current, line::kFlags, static_cast<uint16_t>(flagsOf(state_.current) | line::kVoid));
  if (!WriteLine(1, 0)) return 0;

  const uint16_t flags = getU16(engine_->Preferences().Record(), settings::kTaxWord);
  const int32_t outerRounding = flags & 3, innerRounding = (flags >> 2) & 3;
  int32_t O[4], I[4], J[4], sumO = 0, sumI = 0, sumJ = 0;
  for (int s = 0; s < 4; ++s) {
    O[s] = state_.totals[saletotal::kOuterTaxable + s];
    I[s] = state_.totals[saletotal::kInner + s];
    J[s] = state_.totals[saletotal::kExemptInner + s];
    sumO += O[s];
    sumI += I[s];
    sumJ += J[s];
  }
  const int32_t N = state_.totals[saletotal::kExempt];
  const bool detail = app_->ReceiptPrinter().m_bTaxDetail != 0;
  static const uint16_t kTaxable[4] = {kLineTaxable, kLineTaxable1, kLineTaxable1 + 1, kLineTaxable1 + 2};
  static const uint16_t kTax[4] = {kLineTax, kLineTax1, kLineTax1 + 1, kLineTax1 + 2};
  static const uint16_t kIncluded[4] = {kLineTaxIncluded, kLineTaxIncluded1, kLineTaxIncluded1 + 1,
                                        kLineTaxIncluded1 + 2};
  static const uint16_t kContained[4] = {kLineTaxContained, kLineTaxContained1, kLineTaxContained1 + 1,
                                         kLineTaxContained1 + 2};
  static const uint16_t kExemptContained[4] = {kLineExemptContained, kLineExemptContained + 1,
                                               kLineExemptContained + 2, kLineExemptContained + 3};
  auto outerTax = [&](int s) { return CalTax(O[s], outerRounding, s); };
  auto contained = [&](int32_t amount, int s) { return amount - CalTaxInc(amount, innerRounding, s); };
  const bool onlySlot0O = O[1] == 0 && O[2] == 0 && O[3] == 0;
  const bool onlySlot0I = I[1] == 0 && I[2] == 0 && I[3] == 0;

  if (!state_.taxFree && sumO != 0) {
    if (!detail) {
      if ((sumI != 0 || N != 0) && !put(kLineTaxable, sumO)) return 0;
      int32_t tax = 0;
      for (int s = 0; s < 4; ++s) tax += outerTax(s);
      if (!put(kLineTax, tax)) return 0;
    } else if (onlySlot0O && sumI == 0 && N == 0) {
      for (int s = 0; s < 4; ++s)
        if (O[s] != 0 && !put(kTax[s], outerTax(s))) return 0;
    } else {
      for (int s = 0; s < 4; ++s)
        if (O[s] != 0 && (!put(kTaxable[s], O[s]) || !put(kTax[s], outerTax(s)))) return 0;
    }
  }
  if (sumI != 0) {
    // Every tax the inner-tax lines hold is told: what the taxable ones
    // contain (税含む), then what the non-taxable or exempt ones gave up
    // (免税額含む), each when its lines are there.
    auto containedLine = [&](int s) {
      if (I[s] - J[s] != 0 && !put(kContained[s], contained(I[s] - J[s], s))) return 0;
      if (J[s] != 0 && !put(kExemptContained[s], contained(J[s], s))) return 0;
      return 1;
    };
    if (!detail) {
      if ((sumO != 0 || sumJ != 0) && !put(kLineTaxIncluded, sumI)) return 0;
      int32_t taxed = 0, exempted = 0;
      bool taxable = false;
      for (int s = 0; s < 4; ++s) {
        taxed += contained(I[s] - J[s], s);
        exempted += contained(J[s], s);
        taxable = taxable || I[s] - J[s] != 0;
      }
      if (taxable && !put(kLineTaxContained, taxed)) return 0;
      if (sumJ != 0 && !put(kLineExemptContained, exempted)) return 0;
    } else if (onlySlot0I && sumO == 0 && sumJ == 0) {
      for (int s = 0; s < 4; ++s)
        if (!containedLine(s)) return 0;
    } else {
      for (int s = 0; s < 4; ++s)
        if (I[s] != 0 && (!put(kIncluded[s], I[s]) || !containedLine(s))) return 0;
    }
  }
  const int32_t rounded = engine_->RoundUnit(state_.amount);
  if (rounded != state_.amount && !put(kLineService, rounded - state_.amount)) return 0;
  if (state_.amount != tendered && !put(kLineSubtotal, state_.amount)) return 0;
  std::memset(state_.current, 0, sizeof state_.current);
  if (refundView_) putU16(state_.current, line::kFlags, line::kVoid);
  state_.amountTendered += tendered;
  return 1;
}

// ---- the sale ----------------------------------------------------------------------

void CRegSale::BuildSystemLine(uint16_t code, int32_t amount, int32_t second) {
  (void)second;
  app_->ReceiptPrinter().MakeSystemLine(state_.current, code, amount, refundView_ ? 1 : 0);
}

// Stores the current line as line number state_.lineCount: in the temporary file,
// then in the block. stored is false when neither holds it afterwards.
int32_t CRegSale::AppendLine() {
  const int32_t n = state_.lineCount;
  if (!state_.temporary || !state_.block) return -1;
  StampLine(state_.current);
  if (FileDBRecWrite(state_.temporary, n, state_.current) != 0) {
    TemporaryRefused();
    return -1;
  }
  // Held without write-through (a key that may complete the sale), the line
  // may wait in memory: counting writes it now, so that a full disk refuses
  // this line, not a later one; the close of the hold drops it unwritten.
  if (linesUnsynced_ && FileDBRecGetSize(state_.temporary) != n + 1) {
    // The count told the refused write (the library's box): the hold taken
    // again tells it no more.
    QuietLibrary quiet;
    EngineErrorsHeldBack heldBack;
    engine_->DayFiles().HoldTemporary(state_.temporary, false);
    TemporaryRefused();
    return -1;
  }
  const int32_t end = n * static_cast<int32_t>(line::kSize);
  if (SeekMemory(state_.block, end, MEMORY_SEEK_BEGIN) != end ||
      WriteDataMemory(state_.block, state_.current, line::kSize) != static_cast<int32_t>(line::kSize)) {
    // The file must not keep what the block lost.
    FileDBRecDelete(state_.temporary, n, n, nullptr);
    return -1;
  }
  ++state_.lineCount;
  return PrintLine() == 0 ? 1 : 0;
}

int32_t CRegSale::WriteLine(int32_t write, int32_t keep) {
  if (!state_.saleBegun || keep) {
    state_.saleBegun = true;
    state_.itemCount = state_.amount = 0;
    state_.entry.clear();
    state_.message.clear();
    state_.words = SaleState::Words{};
    std::memset(state_.totals, 0, sizeof state_.totals);
    state_.taxFree = 0;
    state_.amountTendered = 0;
    state_.pointsAvailable = 0;
    if (!keep) ClearCurrent();
    screen_->SetSaleMenus(true);
    // A sale taken over (resumed) brings its lines back into the sums.
    uint8_t l[line::kSize];
    for (int32_t n = 0; n < state_.lineCount; ++n) {
      if (!ReadLine(n, l)) break;
      engine_->AddLineToTotals(l, state_.totals);
      const uint16_t key = keyOf(l);
      if (flagsOf(l) & line::kTaxExempt) state_.taxFree = 1;
      if (keyType(key) == kKeyCustomer) state_.pointsAvailable += getI32(l, line::kPrice);
      if (keyType(key) == kKeyTrans1) {
        state_.amountTendered += getI32(l, line::kPrice);
        state_.words.tenderEntered = 1;
        state_.words.totalLinesWritten = 1;
        // Points paid with are spent: the customer's balance less them; in
        // a refund they went back to him.
        if (keyNumber(key) == kTenderPoints)
          state_.pointsAvailable += refundView_ ? getI32(l, line::kPrice) : -getI32(l, line::kPrice);
      }
      if (keyType(key) == kKeySeparator) state_.words.totalLinesWritten = 1;
      if (isKey(key, kKeyTrans2, kTrans2PointsEarned))
        state_.pointsAvailable += refundView_ ? -getI32(l, line::kPrice) : getI32(l, line::kPrice);
      const bool live = (flagsOf(l) & (line::kCcts | line::kClct)) == 0;
      if (live && isKey(key, kKeyFunction, kFunctionPersons)) state_.words.persons = getI32(l, line::kPrice);
      if (live && (key == systemLineKey(kLineSpecialTax) || key == systemLineKey(kLineServiceCharge)))
        state_.words.taxService = 1;
      if (key == systemLineKey(kLineChange)) state_.words.hasChangeLine = 1;
    }
    ComputeSaleTax();
    RefreshPane();
    ShowModifierStatus();
  }
  if (!keep) {
    list_->ShowBuildingLine(state_.lineCount, state_.current);
    if (!write) {
      list_->CursorToLast();
      return 1;
    }
    if (keyOf(state_.current) != makeKeyCode(kKeyFunction, kFunctionSubtotal)) state_.words.subtotalTaken = 0;
    const int32_t stored = AppendLine();
    if (stored < 0) {
      // Nothing of the line is kept: its row shows the empty line again.
      list_->ShowNothingAt(state_.lineCount);
      return 0;
    }
    if (stored == 0) return 0;
  }

  const uint16_t key = keyOf(state_.current);
  const uint16_t type = keyType(key), code = keyNumber(key);
  const bool inOut = type == kKeyTrans2 && (code == kTrans2PaidIn || code == kTrans2PaidOut ||
                                            code == kTrans2CardPaidIn || code == kTrans2Exchange);
  const bool covered = type == kKeyTrans1 && engine_->RoundUnit(state_.amount) <= state_.amountTendered;
  uint8_t written[line::kSize];
  std::memcpy(written, state_.current, sizeof written);
  char kind = 'T';
  int32_t displayAmount = state_.amount;
  if (covered || inOut) {
    if (code == kTrans2PaidIn || code == kTrans2CardPaidIn) kind = 'I';
    if (type == kKeyTrans2 && code == kTrans2PaidOut) kind = 'O';
    if (!inOut) kind = 'T';
    EndOfSale(&kind, &displayAmount);
    if (state_.saleBegun) return 0;  // the end of the sale stopped on the way
  }
  if (type != kKeySystemLine && type != kKeySeparator) UpdateCustomerDisplays(written, kind, displayAmount);
  CloseTransaction(0);
  list_->ShowBuildingLine(state_.lineCount, state_.current);
  list_->CursorToLast();
  return 1;
}

void CRegSale::EndOfSale(char* kind, int32_t* displayAmount) {
  const uint16_t key = keyOf(state_.current);
  const int32_t rounded = engine_->RoundUnit(state_.amount);
  if (keyType(key) == kKeyTrans1 && state_.amountTendered > rounded) {
    const int32_t change = state_.amountTendered - rounded;
    *kind = 'C';
    *displayAmount = change;
    if (!state_.words.hasChangeLine) {
      BuildSystemLine(kLineChange, change, 0);
      list_->ShowBuildingLine(state_.lineCount, state_.current);
      if (AppendLine() != 1) return;
      state_.words.hasChangeLine = 1;
    }
  }
  // Points of a customer with a points rate.
  const uint16_t pointsWord = getU16(engine_->Preferences().Record(), settings::kPointUnit.offset);
  uint8_t first[line::kSize];
  if ((pointsWord & 0x0FFF) != 0 && pointsWord >= 0x1000 && ReadLine(0, first) &&
      keyType(keyOf(first)) == kKeyCustomer && getI32(first, line::kUnitPrice) != 0) {
    uint8_t aside[line::kSize];
    std::memcpy(aside, state_.current, sizeof aside);
    auto append = [&]() {
      list_->ShowBuildingLine(state_.lineCount, state_.current);
      return AppendLine() == 1;
    };
    const int32_t unit = pointsWord & 0x0FFF;
    // A large sale at a high rate earns more than 32 bits hold: worked out in
    // 64, and a sale whose points leave the line's field is not completed.
    const int64_t earned = int64_t{state_.totals[saletotal::kPointTarget]} / unit * (pointsWord >> 12) *
                           getI32(first, line::kUnitPrice) / 100;
    if (!fitsRecord(earned)) {
      commitOutOfRange_ = true;
      return;
    }
    int64_t balance = 0;
    if (!PointsAfterSale(first, earned, &balance)) {
      commitToldByEngine_ = true;  // the customer file could not be read: its box named it
      return;
    }
    if (!fitsRecord(balance)) {
      commitOutOfRange_ = true;
      return;
    }
    ClearCurrent();
    if (!append()) return;
    BuildSystemLine(kLinePointBalance, static_cast<int32_t>(balance), 0);
    if (!append()) return;
    BuildSystemLine(kLinePointsEarned, static_cast<int32_t>(earned), 0);
    // The points take the tax class and rate of the items that earned them:
    // the posting takes their tax back by these flags, and the receipt's
    // marks and the export show them.
    int32_t mixed = 0, inner = 0, slot = 0;
    if (!adjustments_.FindAdjustTaxSlot(&mixed, &inner, &slot, 0, 1)) return;
    uint16_t flags = static_cast<uint16_t>(flagsOf(state_.current) & ~(0x000C | 0x0030 | line::kInnerTax));
    flags = static_cast<uint16_t>(flags | (slot << 2) | (slot << line::kRateShift) | (inner ? line::kInnerTax : 0));
    putU16(state_.current, line::kFlags, flags);
    if (!append()) return;
    std::memcpy(state_.current, aside, sizeof aside);
  }
  if (!CommitSale(modeCode_, rounded)) return;
  PrintLine();
  screen_->RaiseDeviceRequest(kRequestSaleCommitted);
  if (!app_->ReceiptPrinter().m_bPrintEachLine && app_->ReceiptPrinter().PrintReceipt(state_.block, 0, 0, -1, 0, 0, nullptr) != 0)
    return;
  if (app_->ReceiptPrinter().m_pPrinterDC) app_->ReceiptPrinter().PrintReceiptText("");
  app_->CloseReserveFile(modeCode_, [this](const std::string& title) { screen_->ShowHeldSaleTitle(title); });
  held_.ForgetFile();
  ClearSaleEnd();
}

bool CRegSale::PointsAfterSale(const uint8_t* customerLine, int64_t earned, int64_t* points) {
  *points = state_.pointsAvailable;
  // Points earned "at once" join the balance, never those waiting.
  if (engine_->Preferences().PointUpdateAtOnce()) return true;
  int32_t waiting = 0;
  const std::string code = getText(customerLine, line::kCode, line::kCodeLen);
  if (!code.empty()) {
    std::vector<uint8_t> master(kTables[kCustomerTable].recordLen);
    const int32_t found = engine_->GetCustomerRecord(code.c_str(), master.data());
    if (found == CRegCom::kLookupFailed) return false;
    if (found >= 0) waiting = getI32(master.data(), customer::kPointsGranted.offset);
  }
  // The sale's earned points (a return takes them back) move what waits;
  // what waits below zero is off what he may spend.
  const int64_t after = int64_t{waiting} + (refundView_ ? -earned : earned);
  *points += std::min<int64_t>(after, 0) - std::min<int64_t>(waiting, 0);
  return true;
}

void CRegSale::ClearSaleEnd() {
  screen_->SetSaleMenus(false);
  state_.saleBegun = false;
  state_.taxFree = state_.taxReduced = state_.pointsAvailable = 0;
  keys_.ForgetRights();
  state_.words.totalLinesWritten = 0;
}

int32_t CRegSale::CommitSale(uint16_t modeCode, int32_t roundedTotal) {
  const CommitOutcome outcome = engine_->Journals().PrfUpdate(modeCode, state_.block, state_.current,
                                                              state_.temporary ? &state_.temporary : nullptr,
                                                              roundedTotal);
  switch (outcome.kind) {
    case CommitOutcome::Kind::kRefused:
      commitOutOfRange_ = outcome.why == CommitOutcome::Refusal::kOutOfRange;
      commitToldByEngine_ = outcome.told && outcome.why == CommitOutcome::Refusal::kFailed;
      return 0;
    case CommitOutcome::Kind::kStoppedAtDiskError:
      commitOutOfRange_ = false;
      commitToldByEngine_ = outcome.told;
      return 0;
    case CommitOutcome::Kind::kCommitted:
    case CommitOutcome::Kind::kWaitsForLink:
    case CommitOutcome::Kind::kFollowUpFailed:
    case CommitOutcome::Kind::kTemporaryStayed:
      // Committed: what failed after the commit point was told, and the
      // sale must not be committed again.
      break;
  }
  uint8_t last[line::kSize];
  if (state_.lineCount > 0 && ReadLine(state_.lineCount - 1, last) && keyType(keyOf(last)) == kKeyClosing) {
    SeekMemory(state_.block, (state_.lineCount - 1) * static_cast<int32_t>(line::kSize), MEMORY_SEEK_BEGIN);
    WriteDataMemory(state_.block, state_.current, line::kSize);
  } else {
    SeekMemory(state_.block, state_.lineCount * static_cast<int32_t>(line::kSize), MEMORY_SEEK_BEGIN);
    WriteDataMemory(state_.block, state_.current, line::kSize);
    list_->ShowLine(state_.lineCount);
    ++state_.lineCount;
  }
  screen_->RaiseDeviceRequest(kRequestSaleClosed);
  list_->CursorToLast();
  return 1;
}

void CRegSale::CloseTransaction(int32_t close) {
  std::memcpy(state_.previous, state_.current, sizeof state_.previous);
  state_.words.nonTaxable = state_.words.noSpecialTax = state_.words.digitRelease = state_.words.fixedTail = 0;
  state_.words.priceChange = state_.words.twoStage = state_.words.twoStageSecond = state_.words.subEntry = 0;
  state_.words.pendingDepartment = state_.words.pendingAttributes = 0;
  state_.entry.clear();
  ClearCurrent();
  ShowModifierStatus();
  if (!close) return;
  ClearSaleEnd();
  if (state_.temporary) {
    char path[300] = {};
    FileDBGetPathName(state_.temporary, path);
    FileDBCloseEx(state_.temporary);
    FileDBDelete(state_.temporary);
    state_.temporary = 0;
    platform::deleteFile(platform::mapPath(path));
  }
  screen_->RaiseDeviceRequest(kRequestSaleClosed);
  list_->Clear();
  state_.lineCount = 0;
  if (state_.block) DeleteMemory(state_.block);
  state_.block = nullptr;
  state_.itemCount = state_.amount = 0;
  state_.message.clear();
  RefreshPane();
  ShowModifierStatus();
}

int32_t CRegSale::PrintLine() {
  if (!app_->ReceiptPrinter().m_bPrintEachLine) return 0;
  // A settlement step prints whatever the receipt switch says, unless its
  // step word keeps it off the paper.
  const int32_t settlementStep = readings_.SettlementStep();
  const bool step = settlementStep >= 0 && settlementStep < 8;
  if (step && (readings_.StepWord(settlementStep) & 0x4000)) return 0;
  if (!step && !app_->ReceiptPrinter().m_bReceiptOn) return 0;
  // The rows of an open cash count are printed with their counts when it ends.
  if (readings_.CashCountOpen() && keyType(keyOf(state_.current)) == kKeySystemLine) return 0;
  std::string text;
  if (state_.lineCount == 1) {
    uint16_t date = 0;
    app_->ReceiptPrinter().BuildReceiptHead(text, modeCode_, &date, 0, 0, nullptr, nullptr);
  }
  const bool closing = keyType(keyOf(state_.current)) == kKeyClosing;
  uint8_t first[line::kSize];
  const bool customer = closing && ReadLine(0, first) && keyType(keyOf(first)) == kKeyCustomer;
  text += app_->ReceiptPrinter().BuildLineText(state_.current, 0, customer ? first : nullptr, 0);
  if (closing) text += '\f';
  if (app_->ReceiptPrinter().m_bPrnSA)
    app_->ReceiptPrinter().m_strSaPrintText += text;
  else
    app_->ReceiptPrinter().PrintReceiptText(text);
  screen_->RaiseDeviceRequest(kRequestPrint);
  return 0;
}

void CRegSale::UpdateCustomerDisplays(const void* lineRecord, char kind, int32_t amount) {
  const auto* l = static_cast<const uint8_t*>(lineRecord);
  std::string text = formatAmount(printfText("%16ld", static_cast<long>(amount)), 16, 2);
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  for (char& c : text)
    if (c == ',') c = '.';
  state_.displayText = text + kind;
  screen_->RaiseDeviceRequest(kRequestDisplay);

  const bool kanji = settings_.displayDevice == "サブディスプレイウインドウ" || settings_.displayDevice == "EPSON DM-D30";
  const std::string name = settings_.showPrintName ? getText(l, line::kPrintName, line::kPrintNameLen) : "";
  const int w = static_cast<int>(name.size());
  const long price = getI32(l, line::kPrice);
  const long total = amount, items = state_.itemCount;
  switch (kind) {
    case 'I':
      state_.poleText = kanji ? printfText("                    入金%14ld円", total)
                              : printfText("                    ﾆｭｳｷﾝ%15ld", total);
      break;
    case 'O':
      state_.poleText = kanji ? printfText("                    出金%14ld円", total)
                              : printfText("                    ｼｭｯｷﾝ%15ld", total);
      break;
    case 'C':
      state_.poleText = kanji
                            ? printfText("お預り%*ld円お釣%14ld円", 12, static_cast<long>(state_.amountTendered), total)
                            : printfText("ｵｱｽﾞｶﾘ%*ldｵﾂﾘ%17ld", 14, static_cast<long>(state_.amountTendered), total);
      break;
    default:
      if (kanji) {
        if (total <= 999999 && items <= 999)
          state_.poleText = printfText("%-*.*s%*ld円小計%4ld点%8ld円", w, w, name.c_str(), 18 - w, price, items, total);
        else if (total <= 999999)
          state_.poleText = printfText("%-*.*s%*ld円小計%14ld円", w, w, name.c_str(), 18 - w, price, total);
        else if (items <= 999)
          state_.poleText = printfText("%-*.*s%*ld小計%4ld点%10ld", w, w, name.c_str(), 20 - w, price, items, total);
        else
          state_.poleText = printfText("%-*.*s%*ld小計%16ld", w, w, name.c_str(), 20 - w, price, total);
      } else if (items <= 99) {
        state_.poleText = printfText("%-*.*s%*ldｼｮｳｹｲ%3ldﾃﾝ%10ld", w, w, name.c_str(), 20 - w, price, items, total);
      } else {
        state_.poleText = printfText("%-*.*s%*ldｼｮｳｹｲ%15ld", w, w, name.c_str(), 20 - w, price, total);
      }
      break;
  }
  screen_->RefreshCustomerDisplay(lineRecord);
}

void CRegSale::ShowModifierStatus() {
  std::string text;
  const char* lead = state_.taxFree ? "免税" : state_.taxReduced ? "減税" : nullptr;
  const bool change = state_.words.priceChange != 0, digits = state_.words.digitRelease != 0;
  // A two-stage tag from its accepted first code until its line ends; the
  // more modifiers stand beside it, the shorter each is written.
  const bool tag = state_.words.twoStage != 0;
  if (tag) {
    if (lead) {
      if (change && digits) text = std::string(lead) + ", ２段, 売変, 桁";
      else if (change) text = std::string(lead) + ", ２段値札, 売変";
      else if (digits) text = std::string(lead) + ", ２段値札, 桁解";
      else text = std::string(lead) + ", ２段値札入力";
    } else if (change && digits) {
      text = "２段値札, 売変, 桁解";
    } else if (change) {
      text = "２段値札入力, 売変";
    } else if (digits) {
      text = "２段値札入力, 桁解除";
    } else {
      text = "２段値札入力";
    }
  } else if (lead) {
    if (change && digits) text = std::string(lead) + ", 売変, 桁解除";
    else if (change) text = std::string(state_.taxFree ? "消費税免税" : "消費税減税") + ", 売価変更";
    else if (digits) text = std::string(state_.taxFree ? "消費税免税" : "消費税減税") + ", 桁解除";
    else text = state_.taxFree ? "消費税免税" : "消費税減税";
  } else if (change) {
    text = digits ? "売価変更, 桁解除" : "売価変更";
  } else if (digits) {
    text = "桁解除（ＯＰＥＮ）";
  } else if (readings_.CashCountOpen()) {
    text = readings_.CountCursor() >= state_.lineCount - 3 ? "金額を入力して下さい" : "枚数を入力して下さい";
  } else if (!app_->ReceiptPrinter().m_bReceiptOn) {
    // With no modifier to show, the field tells that receipts are off, as
    // the main frame's own receipt switch does.
    text = "レシートＯＦＦ";
  }
  screen_->SetStatusText(text);
}

int32_t CRegSale::ResumeSale(FileDBHandle file) {
  const int32_t count = FileDBRecGetSize(file);
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  if (!block || count < 0) {
    if (block) DeleteMemory(block);
    return 0;
  }
  uint8_t l[line::kSize];
  for (int32_t n = 0; n < count; ++n) {
    if (FileDBRecRead(file, n, l) != 0 ||
        WriteDataMemory(block, l, line::kSize) != static_cast<int32_t>(line::kSize)) {
      DeleteMemory(block);
      return 0;
    }
  }
  Release();
  list_->Clear();
  state_.block = block;
  state_.temporary = file;
  state_.lineCount = count;
  // A sale taken over keeps its mark, so its lines stay its own.
  saleSerial_ = count > 0 && ReadLine(count - 1, l) && getU32(l, line::kDummy1) != 0 ? getU32(l, line::kDummy1)
                                                                                     : NewSaleSerial();
  state_.saleBegun = false;
  keys_.ForgetRights();
  list_->ShowLines(count);
  corrections_.MarkCorrectedLines();
  WriteLine(0, 0);
  return 1;
}

void CRegSale::Release() {
  ForgetShownSale();
  // The held file belongs to the sale of this view: with the view it goes
  // back to the folder.
  held_.ReleaseFile();
  if (state_.block) DeleteMemory(state_.block);
  state_.block = nullptr;
  if (state_.temporary) {
    const int32_t records = FileDBRecGetSize(state_.temporary);
    char path[300] = {};
    FileDBGetPathName(state_.temporary, path);
    FileDBCloseEx(state_.temporary);
    FileDBDelete(state_.temporary);
    state_.temporary = 0;
    // An empty file is no interrupted sale.
    if (records <= 0) platform::deleteFile(platform::mapPath(path));
  }
}

}  // namespace varnex::reg
