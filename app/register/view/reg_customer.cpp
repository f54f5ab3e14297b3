// Customers and line names: the class SaleCustomers (see sale_customers.h).
//
// A sale may name its customer (取引先): a line of key type 0, first in the
// sale, holding the customer's name over the display and print name fields
// (36 bytes), its code, its point balance in "price" and its point rate in
// "untprc". The customer can be named while the sale is open, or afterwards
// for a sale already stored in the day's receipt file (for a formal receipt
// made out to the customer). Other register views showing the same finished
// sale mirror the line without touching the file.
//
// The day's receipt file is never shifted in place: the file is copied
// beside itself, the customer line is put into the copy, the copy reaches the
// disk, and one rename puts it in the file's place. A failure at any step
// leaves the old file whole.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/sale_customers.h"
#include "platform/base/file.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/ui/window.h"

namespace varnex::reg {

namespace {


std::string trimmed(const uint8_t* record, size_t offset, size_t width) {
  std::string s = getText(record, offset, width);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::function<void(const std::string&)>& rewriteProbe() {
  static std::function<void(const std::string&)> probe;
  return probe;
}

uint16_t receiptOf(const uint8_t* closing) { return static_cast<uint16_t>(getU32(closing, line::kPrice) & 0xFFFF); }

}  // namespace

void SaleCustomers::SetStoredSaleRewriteProbe(std::function<void(const std::string& copyPath)> probe) {
  rewriteProbe() = std::move(probe);
}

// ---- the customer line --------------------------------------------------------------

int32_t SaleCustomers::InsertCustomerLine(int32_t position, int32_t row, const uint8_t* preset) {
  (void)row;
  // A sale has one customer: the points of the sale are his. A wrong one
  // is put right on his own line (its name edit), never by a second line.
  uint8_t first[line::kSize];
  if (state_.block && state_.lineCount > 0 && sale_.ReadLine(0, first) && keyType(keyOf(first)) == kKeyCustomer)
    return sale_.ShowRegError(kErrCustomerPresent);
  CustomerChoice choice;
  if (!preset) {
    const uint8_t* manager = sale_.Engine()->Preferences().Manager();
    const uint8_t confirm = manager ? manager[clerk::kConfirmLevel.offset] : 2;
    for (;;) {
      if (!sale_.Screen()->ChooseCustomer(&choice, true)) return 1;
      if (state_.temporary || confirm >= 2) break;
      char text[512];
      std::snprintf(text, sizeof text,
                    "取引先コード： %s\n取引先名： %s\n\n上記の取引先で登録してもよろしいですか?",
                    choice.code.empty() ? "（なし）" : choice.code.c_str(), choice.name.c_str());
      const int answer =
          platform::ui::messageBox(nullptr, text, "", platform::kMbYesNoCancel | platform::kMbIconQuestion);
      if (answer == platform::kIdCancel) return 1;
      if (answer == platform::kIdYes) break;
    }
  } else {
    // The line as it came: its name and its code both stay.
    choice.name = trimmed(preset, line::kDisplayName, line::kCustomerNameLen);
    choice.code = trimmed(preset, line::kCode, line::kCodeLen);
    choice.pointBalance = getI32(preset, line::kPrice);
    choice.pointRate = getI32(preset, line::kUnitPrice);
    // A held sale brought back into an open sale: its customer holds today
    // what the master says, not what he held when the sale was put aside.
    if (state_.temporary && !choice.code.empty()) {
      std::vector<uint8_t> master(kTables[kCustomerTable].recordLen);
      const int32_t found = sale_.Engine()->GetCustomerRecord(choice.code.c_str(), master.data());
      if (found == CRegCom::kLookupFailed) return sale_.RefusedAsTold();
      if (found >= 0) {
        choice.pointBalance = customer::pointsToSpend(master.data());
        choice.pointRate = getI32(master.data(), customer::kPointRate.offset);
      }
    }
  }

  uint8_t customer[line::kSize] = {};
  putText(customer, line::kDisplayName, line::kCustomerNameLen, choice.name);
  putText(customer, line::kCode, line::kCodeLen, choice.code);
  putU16(customer, line::kFlags, sale_.IsRefundView() ? line::kVoid : 0);
  putU16(customer, line::kKeyCode, makeKeyCode(kKeyCustomer, 0));
  putI32(customer, line::kUnitPrice, choice.pointRate);
  putI32(customer, line::kPrice, choice.pointBalance);
  // A line of the open sale carries its mark like every other.
  if (state_.temporary) sale_.StampLine(customer);

  if (!state_.block) return sale_.ShowRegError(kErrBadHandle);
  const int32_t at = position < 0 ? 0 : position;
  if (at > state_.lineCount) return sale_.ShowRegError(kErrBadHandle);
  const int32_t offset = at * static_cast<int32_t>(line::kSize);
  if (SeekMemory(state_.block, offset, MEMORY_SEEK_BEGIN) != offset ||
      InsertDataMemory(state_.block, customer, line::kSize) != static_cast<int32_t>(line::kSize))
    return sale_.ShowRegError(kErrBadHandle);
  ++state_.lineCount;
  state_.pointsAvailable += choice.pointBalance;
  sale_.List().ShowLines(state_.lineCount);
  if (!state_.temporary) sale_.List().CursorToLast();
  if (preset && !state_.temporary) return 1;  // a mirror of a line stored elsewhere

  if (state_.temporary) {
    // The sale in progress: its temporary file follows the block. A line
    // put in before others moves them on, which only a whole rewrite does
    // without a kill leaving one of them twice.
    std::vector<std::array<uint8_t, line::kSize>> lines;
    if (!sale_.ReadAllLines(&lines)) return sale_.ShowRegError(kErrBadHandle);
    const bool written =
        at == state_.lineCount - 1
            ? FileDBRecWrite(state_.temporary, at, lines.back().data()) == 0
            : sale_.Engine()->DayFiles().RewriteTemporary(state_.temporary, lines.front().data(), state_.lineCount);
    if (!written) return sale_.ShowRegError(kErrBadHandle);
    return 1;
  }

  // A stored sale: the last line shown is its closing record.
  uint8_t closing[line::kSize];
  if (!sale_.ReadLine(state_.lineCount - 1, closing) || keyType(keyOf(closing)) != kKeyClosing)
    return sale_.ShowRegError(kErrBadHandle);
  const uint16_t receipt = receiptOf(closing);
  if (!InsertIntoStoredSale(receipt, customer)) {
    // The screen shows what is stored: the line goes again.
    if (SeekMemory(state_.block, offset, MEMORY_SEEK_BEGIN) == offset &&
        DeleteDataMemory(state_.block, line::kSize) >= 0) {
      --state_.lineCount;
      state_.pointsAvailable -= choice.pointBalance;
      sale_.List().ShowLines(state_.lineCount);
      sale_.List().CursorToLast();
    }
    return sale_.ShowRegError(kErrBadHandle);
  }
  sale_.Screen()->BroadcastCustomerLine(receipt, customer);
  return 1;
}

bool SaleCustomers::CustomersLinked() const {
  return sale_.Engine()->Link().OdbcState().kinds[odbcmap::slotOf(odbclink::kCustomers)].count != 0;
}

int32_t SaleCustomers::OnCastInput(int32_t receipt, const uint8_t* customerLine) {
  if (!sale_.IsRegistrationView() || !state_.block || state_.lineCount < 1 || !customerLine) return 1;
  uint8_t last[line::kSize];
  if (!sale_.ReadLine(state_.lineCount - 1, last)) return sale_.ShowRegError(kErrBadHandle);
  if (keyType(keyOf(last)) != kKeyClosing || receiptOf(last) != static_cast<uint16_t>(receipt)) return 1;
  return InsertCustomerLine(-1, -1, customerLine);
}

// The customer line goes first in the stored sale of that receipt number:
// right after the closing record of the sale before it, or at the start of
// the file.
int32_t SaleCustomers::InsertIntoStoredSale(int32_t receipt, const uint8_t* customerLine) {
  // No commit journal entry may name record places that are about to move.
  if (sale_.Engine()->Journals().Checkpoint() != 0) return 0;
  FileDBHandle daily = sale_.Engine()->DayFiles().PrfOpen(3, nullptr);
  if (!daily) return 0;
  char code[300] = {};
  FileDBGetPathName(daily, code);
  FileDBDelete(daily);
  const std::string path = platform::mapPath(code);
  const std::string copyCode = std::string(code) + ".new";
  const std::string copy = platform::mapPath(copyCode);
  platform::deleteFile(copy);
  if (!platform::copyFile(path, copy, false)) return 0;
  auto drop = [&](FileDBHandle table) {
    if (table) {
      FileDBCloseEx(table);
      FileDBDelete(table);
    }
    platform::deleteFile(copy);
    return 0;
  };
  if (rewriteProbe()) rewriteProbe()(copy);

  FileDBHandle table = FileDBCreate(copyCode.c_str(), kJournalTableId, 0, kJournalRecordLen, nullptr, nullptr);
  if (!table) return drop(0);
  if (FileDBOpenEx(table, 3) != 0) {
    FileDBDelete(table);
    return drop(0);
  }
  const int32_t count = FileDBRecGetSize(table);
  if (count <= 0) return drop(table);
  // The sale's own closing record, the last of that number.
  uint8_t l[line::kSize];
  int32_t end = -1;
  for (int32_t n = count - 1; n >= 0 && end < 0; --n) {
    if (FileDBRecRead(table, n, l) != 0) return drop(table);
    if (keyType(keyOf(l)) == kKeyClosing && receiptOf(l) == static_cast<uint16_t>(receipt)) end = n;
  }
  if (end < 0) return drop(table);
  // Every record after the closing record before it moves one place on.
  int32_t start = 0;
  for (int32_t n = count - 1; n >= 0; --n) {
    if (FileDBRecRead(table, n, l) != 0) return drop(table);
    if (n < end && keyType(keyOf(l)) == kKeyClosing) {
      start = n + 1;
      break;
    }
    if (FileDBRecWrite(table, n + 1, l) != 0) return drop(table);
  }
  if (FileDBRecWrite(table, start, customerLine) != 0) return drop(table);
  if (FileDBCloseEx(table) != 0) {
    FileDBDelete(table);
    return drop(0);
  }
  FileDBDelete(table);
  if (!replaceDataFile(copy, path)) return drop(0);
  return 1;
}

// ---- line names --------------------------------------------------------------------

int32_t SaleCustomers::EditLineNames(int32_t row, int32_t index) {
  uint8_t record[line::kSize] = {};
  if (index < 0) {
    putU16(record, line::kFlags, sale_.IsRefundView() ? line::kVoid : 0);
    putU16(state_.current, line::kKeyCode, keyNumber(keyOf(state_.current)));
  } else if (!sale_.ReadLine(index, record)) {
    return sale_.ShowRegError(kErrBadHandle);
  }
  if (keyType(keyOf(record)) == kKeyCustomer) {
    CustomerChoice choice;
    choice.name = trimmed(record, line::kDisplayName, line::kCustomerNameLen);
    choice.code = trimmed(record, line::kCode, line::kCodeLen);
    choice.pointBalance = getI32(record, line::kPrice);
    choice.pointRate = getI32(record, line::kUnitPrice);
    // The points this sale may spend are its customer's own: a customer
    // chosen again gives back the balance its line brought (a new line
    // brought none), whatever earlier sales chose.
    const int32_t replaced = choice.pointBalance;
    state_.pointsAvailable -= replaced;
    if (!sale_.Screen()->ChooseCustomer(&choice, false)) {
      state_.pointsAvailable += replaced;
      return 1;
    }
    // The customer's points are what the shop's own file holds for his
    // code (the dialog gives none for a name changed alone); a customer of
    // the outside database comes with the balance it gave.
    if (!choice.code.empty() && !CustomersLinked()) {
      std::vector<uint8_t> master(kTables[kCustomerTable].recordLen);
      const int32_t found = sale_.Engine()->GetCustomerRecord(choice.code.c_str(), master.data());
      if (found == CRegCom::kLookupFailed) {
        state_.pointsAvailable += replaced;
        return sale_.RefusedAsTold();
      }
      if (found >= 0) {
        choice.pointBalance = customer::pointsToSpend(master.data());
        choice.pointRate = getI32(master.data(), customer::kPointRate.offset);
      }
    }
    // Points the sale already paid with are the new customer's to pay:
    // one who holds fewer is refused, and the line stays as it was. A sale
    // that paid with none takes any customer, one who owes points too: he
    // earns on it.
    if (!sale_.IsRefundView() && state_.pointsAvailable < 0 &&
        int64_t{state_.pointsAvailable} + choice.pointBalance < 0) {
      state_.pointsAvailable += replaced;
      return sale_.ShowRegError(kErrPoints);
    }
    std::memset(record + line::kDisplayName, 0, line::kCustomerNameLen);
    std::memset(record + line::kCode, 0, line::kCodeLen);
    putText(record, line::kDisplayName, line::kCustomerNameLen, choice.name);
    putText(record, line::kCode, line::kCodeLen, choice.code);
    putI32(record, line::kPrice, choice.pointBalance);
    putI32(record, line::kUnitPrice, choice.pointRate);
    state_.pointsAvailable += choice.pointBalance;
  } else {
    std::string displayName = trimmed(record, line::kDisplayName, line::kDisplayNameLen);
    std::string printName = trimmed(record, line::kPrintName, line::kPrintNameLen);
    const int32_t answer = sale_.Screen()->EditNames(&displayName, &printName, row == -1);
    if (answer == 6) return InsertCustomerLine(-1, -1, nullptr);
    if (answer != 1) return 1;
    std::memset(record + line::kDisplayName, 0, line::kDisplayNameLen + line::kPrintNameLen);
    putText(record, line::kDisplayName, line::kDisplayNameLen, displayName);
    putText(record, line::kPrintName, line::kPrintNameLen, printName);
  }
  if (index < 0) {
    std::memcpy(state_.current, record, sizeof record);
    return sale_.WriteLine(1, 0);
  }
  return sale_.WriteLineAt(index, record) ? 1 : sale_.ShowRegError(kErrBadHandle);
}

// 4:81: a formal receipt (領収証) of the sale shown, made out to its
// customer when the clerk names one.
int32_t SaleCustomers::FormalReceiptKey() {
  putU16(state_.current, line::kKeyCode, makeKeyCode(kKeyEntry, kFunctionFormalReceipt));
  uint8_t first[line::kSize];
  if (state_.lineCount > 0 && sale_.ReadLine(0, first) && keyType(keyOf(first)) != kKeyCustomer) {
    const int answer = platform::ui::messageBox(
        nullptr,
        "取引先が入力されていません\n領収証に取引先の印刷を行うには、取引先が入力されている必要があります\n\n取引先を入力しますか?",
        "", platform::kMbYesNo | platform::kMbIconQuestion);
    if (answer == platform::kIdYes && !InsertCustomerLine(-1, -1, nullptr)) return 0;
  }
  int32_t kind = 0;
  std::string note;
  if (!RunFormalReceiptDialog(&kind, &note)) return 1;
  if (sale_.App()->ReceiptPrinter().PrintReceipt(state_.block, 1, 0, -1, static_cast<uint32_t>(kind), 0,
                                note.empty() ? nullptr : note.c_str()) != 0)
    return sale_.ShowRegError(kErrBadHandle);
  if (sale_.App()->ReceiptPrinter().m_pPrinterDC) sale_.App()->ReceiptPrinter().PrintReceiptText("");
  return 1;
}

int32_t SaleCustomers::RunFormalReceiptDialog(int32_t* kind, std::string* note) {
  int32_t chosen = 0;
  std::string text;
  if (!sale_.Screen()->AskFormalReceipt(&chosen, &text)) return 0;
  if (kind) *kind = chosen;
  if (note) *note = text;
  return 1;
}

}  // namespace varnex::reg
