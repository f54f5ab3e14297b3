// The sales list as a view of the sale: which line each row of the list
// shows and which row the cursor is on. Owned by the sale (CRegSale), which
// changes it as its lines change; read by the screen, which draws a row's
// texts from the line this gives it and is told, once a batch of changes
// ends, which rows to read again. It holds no texts and no copy of the
// sale's lines but the one being built, which the line block does not hold
// yet.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/register/engine/records.h"

namespace varnex::reg {

class SaleList {
 public:
  // Reads line `number` where the sale keeps it (its line block); false
  // when the block holds no such line.
  using LineReader = std::function<bool(int32_t number, uint8_t* line)>;

  // How the screen brings the cursor's row into view.
  enum class Scroll { kNone, kRow, kLastThenRow };
  // What changed since the screen was last told: the rows first..last to
  // read again (none when last < first; the number of rows may have changed
  // too), and the cursor, when cursorMoved.
  struct Changes {
    int32_t first = 0;
    int32_t last = -1;
    bool cursorMoved = false;
    Scroll scroll = Scroll::kNone;
  };
  using Observer = std::function<void(const Changes&)>;

  explicit SaleList(LineReader read) : read_(std::move(read)) {}
  SaleList(const SaleList&) = delete;
  SaleList& operator=(const SaleList&) = delete;

  // The sale goes: its lines can no longer be read, and nothing is told.
  void Detach();
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  // ---- what the screen reads ----
  int32_t Rows() const { return static_cast<int32_t>(rows_.size()); }
  // The number of the line a row shows, -1 for a row that keeps none.
  int32_t NumberAt(int32_t row) const;
  // The line a row shows; false for a row that shows none.
  bool LineAt(int32_t row, uint8_t* line) const;
  // A cell shown empty whatever the row's line holds (a quantity of 0
  // typed into a row leaves its amount blank).
  bool CellCleared(int32_t row, int32_t column) const;
  // The row keeping line `number`, -1 when none does.
  int32_t RowOfNumber(int32_t number) const;
  // The cursor's row, -1 for none.
  int32_t Cursor() const { return cursor_; }
  // The line the cursor is on (a row without a line stands for the line of
  // the row above it), -1 when none.
  int32_t CursorNumber() const;

  // ---- what the sale changes ----
  // No rows, no cursor.
  void Clear();
  // The row of line `number` (appended when past the last row's line)
  // shows the line as the block holds it.
  void ShowLine(int32_t number);
  // The same for the line being built, which the block does not hold yet.
  void ShowBuildingLine(int32_t number, const uint8_t* line);
  // The row of line `number` (appended likewise) shows nothing.
  void ShowNothingAt(int32_t number);
  // Appends a row that keeps no line (between a report's sections).
  void AddEmptyRow();
  // Empties one cell of the row of line `number` until its line changes.
  void ClearCell(int32_t number, int32_t column);
  // The rows are exactly lines 0..count-1 again, each read anew; the
  // cursor goes.
  void ShowLines(int32_t count);

  // The cursor on a row (-1: none), shown as `scroll` says; false when the
  // row is no row of the list.
  bool SetCursor(int32_t row, Scroll scroll);
  // The cursor on the last row.
  void CursorToLast();
  // -1/+1 a row, -2/+2 a page, -3/+3 to the first or last row; false when
  // it cannot move (no rows, or already there).
  static constexpr int32_t kPageRows = 10;
  bool MoveCursor(int32_t step);
  // The cursor on the row of line `number`, the rows below it brought into
  // view with it; false when no row keeps it.
  bool CursorToNumber(int32_t number);
  // The screen moved its own selection (a click): the cursor follows, and
  // the screen is not told.
  void CursorFromScreen(int32_t row);

  // Between Begin and End (they nest) the screen is told once, at the end.
  void BeginBatch() { ++batch_; }
  void EndBatch();

 private:
  struct Row {
    int32_t number = -1;
    bool blank = false;     // keeps its number, shows nothing
    uint8_t cleared = 0;    // bit c: column c shown empty
  };
  // The row of `number`, appended when past the last; -1 when it falls
  // between rows.
  int32_t RowFor(int32_t number);
  void Touch(int32_t row);
  void Tell();

  LineReader read_;
  Observer observer_;
  std::vector<Row> rows_;
  int32_t cursor_ = -1;
  // The line being built and its number (-1: none).
  int32_t buildingNumber_ = -1;
  std::array<uint8_t, line::kSize> building_{};
  int32_t batch_ = 0;
  Changes pending_;
  bool anyPending_ = false;
};

// A batch of the sale's list for as long as it lives.
class ListBatch {
 public:
  explicit ListBatch(SaleList& list) : list_(list) { list_.BeginBatch(); }
  ~ListBatch() { list_.EndBatch(); }
  ListBatch(const ListBatch&) = delete;
  ListBatch& operator=(const ListBatch&) = delete;

 private:
  SaleList& list_;
};

}  // namespace varnex::reg
