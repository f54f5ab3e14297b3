/*
 * Keeps each row of the list as a line number, in ascending order, plus flags for a blank row and
 * emptied cells. A row's line is read through the sale's reader, except the line being built,
 * which comes from a private copy. Every change widens a pending range of touched rows through
 * Touch. Tell hands that range and any cursor move to the observer, but holds them back while a
 * batch is open and sends them once EndBatch brings the count back to zero.
 */
#include "app/register/view/sale_list.h"

#include <algorithm>
#include <cstring>

namespace varnex::reg {

void SaleList::Detach() {
  read_ = nullptr;
  observer_ = nullptr;
}

int32_t SaleList::NumberAt(int32_t row) const {
  return row >= 0 && row < Rows() ? rows_[static_cast<size_t>(row)].number : -1;
}

bool SaleList::LineAt(int32_t row, uint8_t* line) const {
  if (row < 0 || row >= Rows()) return false;
  const Row& r = rows_[static_cast<size_t>(row)];
  if (r.number < 0 || r.blank) return false;
  // The building copy wins over the block, which does not hold that line yet.
  if (r.number == buildingNumber_) {
    std::memcpy(line, building_.data(), building_.size());
    return true;
  }
  return read_ && read_(r.number, line);
}

bool SaleList::CellCleared(int32_t row, int32_t column) const {
  if (row < 0 || row >= Rows() || column < 0 || column >= 8) return false;
  return (rows_[static_cast<size_t>(row)].cleared >> column) & 1;
}

int32_t SaleList::RowOfNumber(int32_t number) const {
  // Rows are kept in line order (rows without a line keep -1): the row of a
  // line is found from the end, and a line past the last row's has none, so
  // appending a line costs no search through a long report.
  for (int32_t r = Rows() - 1; r >= 0; --r) {
    const int32_t kept = rows_[static_cast<size_t>(r)].number;
    if (kept == number) return r;
    // A kept number below the one sought ends the search: with rows keeping 0, 1, 2 and then an
    // empty row, number 5 stops at 2 and gets -1.
    if (kept >= 0 && kept < number) return -1;
  }
  return -1;
}

int32_t SaleList::CursorNumber() const {
  for (int32_t row = cursor_; row >= 0; --row) {
    const int32_t number = NumberAt(row);
    if (number >= 0) return number;
  }
  return -1;
}

void SaleList::Clear() {
  rows_.clear();
  buildingNumber_ = -1;
  cursor_ = -1;
  pending_.cursorMoved = true;
  pending_.scroll = Scroll::kNone;
  Touch(0);
}

int32_t SaleList::RowFor(int32_t number) {
  int32_t row = RowOfNumber(number);
  // A negative number never gets a row appended.
  if (row >= 0 || number < 0) return row;
  // A line past every row's line joins at the end.
  for (int32_t r = Rows() - 1; r >= 0; --r) {
    const int32_t kept = rows_[static_cast<size_t>(r)].number;
    if (kept < 0) continue;
    // Only the last row that keeps a line decides: with rows keeping 0 and 3, number 2 falls
    // between them, so no row is appended.
    if (kept > number) return -1;
    break;
  }
  rows_.push_back(Row{number});
  return Rows() - 1;
}

void SaleList::ShowLine(int32_t number) {
  const int32_t row = RowFor(number);
  if (row < 0) return;
  // Once the block holds the line, the copy no longer stands for it, and LineAt reads the block.
  if (number == buildingNumber_) buildingNumber_ = -1;
  rows_[static_cast<size_t>(row)].blank = false;
  // A changed line ends any cells emptied by ClearCell.
  rows_[static_cast<size_t>(row)].cleared = 0;
  Touch(row);
}

void SaleList::ShowBuildingLine(int32_t number, const uint8_t* line) {
  const int32_t row = RowFor(number);
  if (row < 0) return;
  buildingNumber_ = number;
  std::memcpy(building_.data(), line, building_.size());
  rows_[static_cast<size_t>(row)].blank = false;
  rows_[static_cast<size_t>(row)].cleared = 0;
  Touch(row);
}

void SaleList::ShowNothingAt(int32_t number) {
  const int32_t row = RowFor(number);
  if (row < 0) return;
  rows_[static_cast<size_t>(row)].blank = true;
  rows_[static_cast<size_t>(row)].cleared = 0;
  Touch(row);
}

void SaleList::AddEmptyRow() {
  rows_.push_back(Row{});
  Touch(Rows() - 1);
}

void SaleList::ClearCell(int32_t number, int32_t column) {
  // RowOfNumber, not RowFor, so emptying a cell never appends a row.
  const int32_t row = RowOfNumber(number);
  if (row < 0 || column < 0 || column >= 8) return;
  rows_[static_cast<size_t>(row)].cleared |= static_cast<uint8_t>(1u << column);
  Touch(row);
}

void SaleList::ShowLines(int32_t count) {
  rows_.assign(static_cast<size_t>(std::max(count, 0)), Row{});
  for (int32_t n = 0; n < Rows(); ++n) rows_[static_cast<size_t>(n)].number = n;
  buildingNumber_ = -1;
  cursor_ = -1;
  pending_.cursorMoved = true;
  pending_.scroll = Scroll::kNone;
  Touch(0);
  // Touch keeps a min and a max, so touching the first and last rows marks the whole list for
  // reading again.
  if (Rows() > 0) Touch(Rows() - 1);
}

bool SaleList::SetCursor(int32_t row, Scroll scroll) {
  if (row < -1 || row >= Rows()) return false;
  cursor_ = row;
  pending_.cursorMoved = true;
  pending_.scroll = scroll;
  // No row is touched here, so the flag is set directly to make Tell report the cursor move.
  anyPending_ = true;
  Tell();
  return true;
}

void SaleList::CursorToLast() {
  if (Rows() > 0) SetCursor(Rows() - 1, Scroll::kRow);
}

bool SaleList::MoveCursor(int32_t step) {
  const int32_t rows = Rows();
  if (rows <= 0) return false;
  const int32_t at = cursor_;
  int32_t to = at;
  switch (step) {
    case -1: to = at - 1; break;
    case 1: to = at + 1; break;
    case -2: to = at - kPageRows; break;
    case 2: to = at + kPageRows; break;
    case -3: to = 0; break;
    // Any other step, +3 included, goes to the last row; page steps are clamped, so -2 from row 4
    // lands on row 0.
    default: to = rows - 1; break;
  }
  to = std::clamp(to, 0, rows - 1);
  // For example, -1 on row 0 clamps back to 0 and reports no move.
  if (to == at) return false;
  return SetCursor(to, Scroll::kRow);
}

bool SaleList::CursorToNumber(int32_t number) {
  const int32_t row = RowOfNumber(number);
  return row >= 0 && SetCursor(row, Scroll::kLastThenRow);
}

void SaleList::CursorFromScreen(int32_t row) {
  // The observer is not told, and an out-of-range row leaves the cursor as it was.
  if (row >= -1 && row < Rows()) cursor_ = row;
}

void SaleList::EndBatch() {
  // An EndBatch without a matching BeginBatch does nothing.
  if (batch_ > 0 && --batch_ == 0) Tell();
}

void SaleList::Touch(int32_t row) {
  // last < first means nothing has been touched yet, which is how Changes starts out.
  if (pending_.last < pending_.first) {
    pending_.first = pending_.last = row;
  } else {
    pending_.first = std::min(pending_.first, row);
    pending_.last = std::max(pending_.last, row);
  }
  anyPending_ = true;
  Tell();
}

void SaleList::Tell() {
  if (batch_ > 0 || !anyPending_) return;
  const Changes changes = pending_;
  // Pending changes are reset before the observer runs, so any change it makes starts a fresh set.
  pending_ = Changes{};
  anyPending_ = false;
  if (observer_) observer_(changes);
}

}  // namespace varnex::reg
