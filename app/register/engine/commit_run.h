// One commit under way: the sale's lines, its totals, where it goes. Shared
// by the commit (commit.cpp) and the posting of committed sales to the
// outside database again (commit_outside.cpp).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/reg_com.h"
#include "app/register/engine/data_file.h"

namespace varnex::reg {

// Where a journal entry carries the sale's records (commit_journal.cpp
// lays the entry out): the commit reads the sale's lines into place there
// and builds the entry around them, so that the half megabyte of a large
// reading is copied out of its block once and written from that one copy to
// the journal and to the daily file.
inline constexpr size_t kJournalRecordsAt = 542;

struct SaleJournals::CommitRun {
  uint32_t modeCode = 0;
  int32_t callerValue = 0;
  // The journal entry under construction: its head (filled in by
  // journalWrite), then the sale's lines as they came, which buildRecords
  // turns into the records the sale appends (the lines as the daily file
  // keeps them, then the closing record), then the posting's images.
  std::vector<uint8_t> entry;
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
  uint8_t closing[line::kSize] = {};
  // Whether buildRecords has turned the lines into the records.
  bool recordsBuilt = false;

  // The sale's lines, as read from its block; before buildRecords only.
  const uint8_t* lines() const {
    assert(!recordsBuilt && entry.size() >= kJournalRecordsAt + static_cast<size_t>(lineCount) * line::kSize);
    return entry.data() + kJournalRecordsAt;
  }
  const uint8_t* lineAt(int32_t i) const { return lines() + static_cast<size_t>(i) * line::kSize; }
  // Takes lines given whole (lineBytes of them) in place of a block's.
  void setLines(const uint8_t* lines, size_t lineBytes) {
    entry.assign(kJournalRecordsAt, 0);
    entry.insert(entry.end(), lines, lines + lineBytes);
    lineCount = static_cast<int32_t>(lineBytes / line::kSize);
    recordsBuilt = false;
  }
  // What the sale appends to the target once buildRecords made it: its lines
  // (refund lines flagged void) and the closing record.
  const uint8_t* records() const { return entry.data() + kJournalRecordsAt; }
  size_t recordBytes() const { return static_cast<size_t>(lineCount + 1) * line::kSize; }
  int32_t reverse() const { return refund ? 1 : 0; }
  // The flags of the sale totals by the mode code, and the customer of the
  // heading line.
  void start() {
    using namespace saletotal;
    refund = modeCode == kModeRefund;
    totals[kRefund] = refund ? 1 : 0;
    totals[kSettlement] = modeCode == kModeSettlement ? 1 : 0;
    totals[kReading] = modeCode == kModeSettlement || modeCode == kModeXReading ? 1 : 0;
    if (lineCount > 0 && keyType(getU16(lineAt(0), line::kKeyCode)) == kKeyCustomer)
      std::memcpy(customerBuffer, lineAt(0) + line::kCode, line::kCodeLen);
  }
};

}  // namespace varnex::reg
