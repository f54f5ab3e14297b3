// Rewriting lines already in the sale: a correction, a quantity typed into a
// row, a merged repeat, a sale-wide tax switch. The sale lives in three
// places that must agree (the temporary file, the line block and the list);
// ReplaceLines changes all three or, when the file refuses a write, puts
// back what it had written and leaves the sale as it was.
#include <cstring>

#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/view/reg_sale.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"

namespace varnex::reg {

using LineImage = std::array<uint8_t, line::kSize>;

bool CRegSale::ReadAllLines(std::vector<LineImage>* lines) const {
  lines->assign(static_cast<size_t>(state_.lineCount > 0 ? state_.lineCount : 0), LineImage{});
  for (int32_t n = 0; n < state_.lineCount; ++n)
    if (!ReadLine(n, (*lines)[static_cast<size_t>(n)].data())) return false;
  return true;
}

void CRegSale::DropLinesFrom(int32_t first) {
  std::vector<std::array<uint8_t, line::kSize>> kept;
  if (state_.lineCount <= first || !ReadAllLines(&kept)) return;
  kept.resize(static_cast<size_t>(first));
  ReplaceLines(kept);
}

void CRegSale::TotalsFromLines() {
  std::memset(state_.totals, 0, sizeof state_.totals);
  uint8_t l[line::kSize];
  for (int32_t n = 0; n < state_.lineCount; ++n)
    if (ReadLine(n, l)) engine_->AddLineToTotals(l, state_.totals);
  ComputeSaleTax();
}

int32_t CRegSale::ReplaceLines(const std::vector<LineImage>& given) {
  if (!state_.temporary || !state_.block) return 0;
  std::vector<LineImage> lines = given;
  for (LineImage& l : lines) StampLine(l.data());
  std::vector<LineImage> old;
  if (!ReadAllLines(&old)) return 0;
  const int32_t oldCount = state_.lineCount;
  const int32_t newCount = static_cast<int32_t>(lines.size());
  const int32_t common = oldCount < newCount ? oldCount : newCount;
  auto differs = [&](int32_t n) {
    return std::memcmp(old[static_cast<size_t>(n)].data(), lines[static_cast<size_t>(n)].data(), line::kSize) != 0;
  };

  // The file first. Appended lines with at most one line changed in place
  // are written where they stand, the new records on the end before the
  // record in place changes: a sale cut off in between keeps whole lines (a
  // counter-line before the mark on the line it cancels). Lines dropped or
  // several changed (a line taken out, a repeat folded in, a tax switch)
  // cannot be: a kill between two of those writes would leave a line twice
  // or a sale half switched, so the file is rewritten whole instead.
  int32_t inPlace = 0;
  for (int32_t n = 0; n < common; ++n) inPlace += differs(n) ? 1 : 0;
  // Lines dropped off the end alone (a key taken back after the disk
  // refused it) are one cut, which a full disk takes too.
  const bool tailOnly = newCount < oldCount && inPlace == 0;
  const bool whole = !tailOnly && (newCount < oldCount || inPlace > 1);
  std::vector<int32_t> changed;
  auto undoFile = [&]() {
    temporaryRefused_ = true;
    if (whole) {
      engine_->DayFiles().RewriteTemporary(state_.temporary, old.empty() ? nullptr : old.front().data(), oldCount);
      return 0;
    }
    for (int32_t n : changed) FileDBRecWrite(state_.temporary, n, old[static_cast<size_t>(n)].data());
    // A refused write leaves the table's count unknown: it is read again
    // from the file, and whatever lies past the sale's lines goes.
    const int32_t now = FileDBRecGetSize(state_.temporary);
    if (now > oldCount) FileDBRecDelete(state_.temporary, oldCount, now - 1, nullptr);
    return 0;
  };
  if (whole) {
    if (!engine_->DayFiles().RewriteTemporary(state_.temporary, lines.empty() ? nullptr : lines.front().data(), newCount)) {
      temporaryRefused_ = true;
      return 0;
    }
  } else if (tailOnly) {
    // The file's own count, read again: a write refused before may have
    // left the table unsure of it.
    const int32_t onDisk = FileDBRecGetSize(state_.temporary);
    if (onDisk < newCount ||
        (onDisk > newCount && FileDBRecDelete(state_.temporary, newCount, onDisk - 1, nullptr) != 0)) {
      temporaryRefused_ = true;
      return 0;
    }
  } else {
    for (int32_t n = oldCount; n < newCount; ++n) {
      if (FileDBRecWrite(state_.temporary, n, lines[static_cast<size_t>(n)].data()) != 0) return undoFile();
    }
    for (int32_t n = common - 1; n >= 0; --n) {
      if (!differs(n)) continue;
      if (FileDBRecWrite(state_.temporary, n, lines[static_cast<size_t>(n)].data()) != 0) return undoFile();
      changed.push_back(n);
    }
    // The file's own count, read again: a write refused before (a full disk)
    // may have left the table unsure of it.
    const int32_t onDisk = FileDBRecGetSize(state_.temporary);
    if (onDisk < 0) return undoFile();
    if (onDisk > newCount && FileDBRecDelete(state_.temporary, newCount, onDisk - 1, nullptr) != 0) return undoFile();
  }

  // Then the block, from the first line that differs.
  auto writeBlock = [&](const std::vector<LineImage>& from, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
      const int32_t at = n * static_cast<int32_t>(line::kSize);
      if (SeekMemory(state_.block, at, MEMORY_SEEK_BEGIN) != at ||
          WriteDataMemory(state_.block, from[static_cast<size_t>(n)].data(), line::kSize) !=
              static_cast<int32_t>(line::kSize))
        return false;
    }
    return true;
  };
  if (!writeBlock(lines, newCount)) {
    writeBlock(old, oldCount);
    return undoFile();
  }
  state_.lineCount = newCount;

  // The list: a changed count renumbers every row after the change, and
  // the line being built follows the sale's lines again.
  if (newCount != oldCount) {
    list_->ShowLines(newCount);
    list_->ShowBuildingLine(newCount, state_.current);
  } else {
    for (int32_t n = 0; n < newCount; ++n)
      if (differs(n)) list_->ShowLine(n);
  }
  return 1;
}

// ---- lines written in place ---------------------------------------------------------

int32_t CRegSale::WriteLineAt(int32_t n, const uint8_t* stored) {
  uint8_t record[line::kSize];
  std::memcpy(record, stored, sizeof record);
  StampLine(record);
  const int32_t at = n * static_cast<int32_t>(line::kSize);
  if (SeekMemory(state_.block, at, MEMORY_SEEK_BEGIN) != at ||
      WriteDataMemory(state_.block, record, line::kSize) != static_cast<int32_t>(line::kSize))
    return 0;
  if (state_.temporary && FileDBRecWrite(state_.temporary, n, record) != 0) {
    TemporaryRefused();
    return 0;
  }
  list_->ShowLine(n);
  return 1;
}

}  // namespace varnex::reg
