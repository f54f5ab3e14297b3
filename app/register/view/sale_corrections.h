// SaleCorrections: lines of the open sale corrected after they were written.
//
// Its keys: 訂正 (3:38, the focused line and the lines hanging on it
// cancelled; reg_correct.cpp) and 数量 (4:65: a quantity for the next item,
// or, on a list row without an entry, a quantity typed into that row digit
// by digit; reg_qty.cpp). It also folds an item registered again into the
// earlier equal line when the history is hidden.
//
// It owns the quantity being typed into a list row (the line and the
// quantity it had). CRegSale calls its keys, ends a sub-entry through
// SetLineQuantity and marks the corrected lines of a sale it takes over;
// the item and tender keys call MergeRepeatedLine.
#pragma once

#include <cstdint>

namespace varnex::reg {

class CRegSale;
struct SaleState;

class SaleCorrections {
 public:
  SaleCorrections(CRegSale& sale, SaleState& state) : sale_(sale), state_(state) {}
  SaleCorrections(const SaleCorrections&) = delete;
  SaleCorrections& operator=(const SaleCorrections&) = delete;

  // The correction and quantity keys, and the keys of a quantity being typed
  // into a row (digits, 00, backspace, clear, cancel line): key results of
  // the dispatcher.
  int32_t CorrectionKey(const uint8_t* keyRecord);
  int32_t QuantityKey(const uint8_t* keyRecord);
  int32_t SubEntryKey(uint16_t keyCode);

  // Cancels the line at *index and the lines that hang on it: counter-lines
  // written (history kept) or the lines removed (history hidden). 1, or 0
  // when refused or failed (the error line is up; the sale is as before).
  int32_t CorrectLine(int32_t* index, int32_t* more);
  // The quantity typed into a list row (request 3 start, 1 a digit, -1 the
  // last digit off, 0 set, -3 finish). 1, or 0 when refused or failed.
  int32_t SetLineQuantity(int32_t value, int32_t request);
  // Folds the current (booked, unwritten) item line into an earlier equal
  // line: 0 when it was merged, 1 otherwise.
  int32_t MergeRepeatedLine(int32_t force);
  // A sale cut off inside a correction holds a counter-line whose line has
  // no mark yet (the counter-line is written first): the mark is made.
  void MarkCorrectedLines();

 private:
  CRegSale& sale_;
  SaleState& state_;
  // the quantity sub-entry of a list row
  int32_t subEntryLine_ = -1;  // the line being edited
  int32_t subEntrySaved_ = 0;  // its quantity when the sub-entry started
};

}  // namespace varnex::reg
