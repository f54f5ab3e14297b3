// SaleState: the open sale as its jobs share it.
//
// CRegSale owns one and hands it by reference to each job of the keys
// (SaleKeyEntry, SaleItems, SaleTenders, SaleAdjustments, SaleCorrections,
// SaleCustomers, HeldSales, SaleReadings); nothing else holds it. It is
// plain data: whoever changes a field keeps the rest in step through
// CRegSale's own steps (WriteLine, ReplaceLines, WriteLineAt, DropLinesFrom,
// TotalsFromLines), which keep the line block, the temporary file, the sales
// list and the line count together. A key that is refused leaves all of it
// as it was: the key path takes a copy before each key and puts it back, with
// the lines, on a refusal (CRegSale::DispatchKey), so a job need not undo
// what it did before it gave up. What only one class uses stays in that
// class (the quantity sub-entry in SaleCorrections, the cash count in
// SaleReadings, the sale's mark and the commit's outcome in CRegSale).
//
// A reading view uses the same state: its report is written to the line
// block like the lines of a sale.
#pragma once

#include <cstdint>
#include <string>

#include "app/register/engine/records.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"

namespace varnex::reg {

struct SaleState {
  // The sale state words, cleared at the start of a sale (all but the tax
  // reduction, which lasts until the sale closes).
  struct Words {
    int32_t subtotalTaken = 0;
    int32_t tenderEntered = 0;
    int32_t digitRelease = 0;    // 桁解除
    int32_t fixedTail = 0;       // fixed-tail entry
    int32_t priceChange = 0;     // 売価変更
    int32_t twoStage = 0;        // ２段値札
    int32_t twoStageSecond = 0;  // the order line word: the line was filled from an order
    int32_t nonTaxable = 0;      // 非課税 (one line)
    int32_t noSpecialTax = 0;    // one line kept out of the special local tax
    int32_t taxService = 0;      // 税／奉 entered
    int32_t subEntry = 0;        // numeric sub-entry of a list row
    int32_t pendingDepartment = 0;
    int32_t pendingAttributes = 0;  // of an item waiting for its price
    int32_t persons = 0;
    int32_t hasChangeLine = 0;
    int32_t totalLinesWritten = 0;  // total and tax lines of the first tender

    bool operator==(const Words&) const = default;
  };

  // The sale's lines: the block in memory and the temporary transaction
  // file (0 while no sale is open), and how many lines they hold.
  MemoryBlockHandle block = nullptr;
  FileDBHandle temporary = 0;
  int32_t lineCount = 0;
  // A sale has begun (its first key was taken).
  bool saleBegun = false;
  // The line being built, and the last one written.
  uint8_t current[line::kSize] = {};
  uint8_t previous[line::kSize] = {};
  // The entry register (the digits typed) and the message line.
  std::string entry;
  std::string message;
  // The sums of the sale's lines, and what the totals pane shows of them.
  int32_t totals[saletotal::kWords] = {};
  int32_t itemCount = 0, amount = 0;
  int32_t amountTendered = 0;
  Words words;
  int32_t taxFree = 0;     // 免税 (sale-wide)
  int32_t taxReduced = 0;  // 減税 (sale-wide, survives the start)
  // The points the sale's customer may spend.
  int32_t pointsAvailable = 0;
  // The texts waiting for the pole display and shown on the customer
  // display.
  std::string poleText;
  std::string displayText;

  bool operator==(const SaleState&) const = default;
};

}  // namespace varnex::reg
