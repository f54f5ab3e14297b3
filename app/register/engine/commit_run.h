// CommitRun: one commit under way, and nothing else: the sale's lines (in the
// caller's memory block, or given whole), its totals and the outside
// posting's context, where it goes (the target file and what it held), and
// its closing record. It owns no file but the daily file it holds while the
// sale goes in. Made for one sale by the commit (SaleJournals::PrfUpdate,
// commit.cpp), which fills it step by step; read by the posting
// (SalePosting, posting.cpp) and the journal entry (commit_journal.cpp);
// made again from a note by the posting again of a waiting sale
// (OutsideQueue, outside_queue.cpp).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/outside_posting.h"
#include "app/register/engine/records.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"

namespace varnex::reg {

// The sale's lines and records are taken a piece of this many at a time,
// from the caller's block into one small buffer, for the posting, the
// journal entry and the daily file: a large reading (five thousand lines,
// half a megabyte) is never copied whole into fresh memory, whose page
// faults would cost more than the copying.
inline constexpr int32_t kRecordsAPiece = 512;

struct CommitRun {
  uint32_t modeCode = 0;
  int32_t callerValue = 0;
  // The sale's lines: in the caller's block, or given whole (a sale posted
  // outside again, from its note).
  MemoryBlockHandle block = nullptr;
  std::vector<uint8_t> givenLines;
  int32_t lineCount = 0;
  bool refund = false;
  int32_t totals[saletotal::kWords] = {};
  uint8_t customerBuffer[256] = {};
  OdbcPostContext context;
  bool kept = false;           // the sale's temporary file is the target
  FileDBHandle target = 0;     // that file, when kept
  std::string targetPath;      // native path of the target
  // Native path of the sale's temporary file, which the commit removes (not
  // kept); empty for a sale committed without one.
  std::string temporaryPath;
  DataFile daily;              // the daily file, held while the sale goes in
  int32_t oldCount = 0;        // the target's records before the commit
  uint16_t lastReceipt = 0;    // receipt number of the target's last closing record
  uint16_t day = 0;            // DOS date of the daily file (not kept)
  uint8_t closing[line::kSize] = {};

  // Lines [first, first + count) as they came, into out; false when the
  // block does not give them.
  bool readLines(int32_t first, int32_t count, uint8_t* out) const {
    assert(first >= 0 && count >= 0 && first + count <= lineCount);
    const size_t bytes = static_cast<size_t>(count) * line::kSize;
    const size_t at = static_cast<size_t>(first) * line::kSize;
    if (count == 0) return true;
    if (!block) {
      if (givenLines.size() < at + bytes) return false;
      std::memcpy(out, givenLines.data() + at, bytes);
      return true;
    }
    return SeekMemory(block, static_cast<int32_t>(at), MEMORY_SEEK_BEGIN) == static_cast<int32_t>(at) &&
           ReadDataMemory(block, out, static_cast<uint32_t>(bytes)) == static_cast<int32_t>(bytes);
  }
  // What the sale appends to the target, records [first, first + count) of
  // it into out: its lines as the daily file keeps them (refund lines
  // flagged void, without the sale's mark), then the closing record (made
  // first). False as readLines.
  int32_t recordCount() const { return lineCount + 1; }
  bool readRecords(int32_t first, int32_t count, uint8_t* out) const {
    assert(first >= 0 && count >= 0 && first + count <= recordCount());
    const int32_t lines = std::min(count, lineCount - first);
    if (lines > 0 && !readLines(first, lines, out)) return false;
    for (int32_t i = 0; i < lines; ++i) {
      uint8_t* record = out + static_cast<size_t>(i) * line::kSize;
      // The daily file keeps the lines as they always were: the sale's
      // mark goes into its closing record only.
      putU32(record, line::kDummy1, 0);
      if (refund) putU16(record, line::kFlags, static_cast<uint16_t>(getU16(record, line::kFlags) | line::kVoid));
    }
    if (first + count == recordCount()) std::memcpy(out + static_cast<size_t>(count - 1) * line::kSize, closing, line::kSize);
    return true;
  }
  int32_t reverse() const { return refund ? 1 : 0; }
  // The flags of the sale totals by the mode code, and the customer of the
  // heading line.
  void start() {
    using namespace saletotal;
    refund = modeCode == kModeRefund;
    totals[kRefund] = refund ? 1 : 0;
    totals[kSettlement] = modeCode == kModeSettlement ? 1 : 0;
    totals[kReading] = modeCode == kModeSettlement || modeCode == kModeXReading ? 1 : 0;
    uint8_t first[line::kSize];
    if (lineCount > 0 && readLines(0, 1, first) && keyType(getU16(first, line::kKeyCode)) == kKeyCustomer)
      std::memcpy(customerBuffer, first + line::kCode, line::kCodeLen);
  }
};

}  // namespace varnex::reg
