// Journal files: the temporary transaction file that mirrors a sale in
// progress and the daily receipt file, read and named without an engine
// (the sale and the start meet them through SaleFiles, sale_files.cpp).
// Both files are library tables without a header and with 96-byte
// records, one line record each (records.h, namespace line).
//
// A daily receipt file holds whole sales only: each sale's lines and its
// closing record reach it in one write (commit.cpp), and a crash in the middle
// of that write leaves a tail that is no sale (a record cut short, or lines
// without their closing record); the tail is cut off before the next sale
// goes in and at start, and the receipt number always comes from the last
// closing record.
#include "app/register/engine/journal.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/own_folders.h"
#include "platform/base/folder_sync.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"

namespace varnex::reg {
namespace {

std::string nativePath(const std::string& path) { return platform::mapPath(path); }

bool readRecords(const std::string& path, std::vector<uint8_t>& bytes) {
  DataFile file = DataFile::open(path, platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  if (!file.isOpen()) return false;
  const int64_t size = file.size();
  if (size < 0) return false;
  bytes.resize(static_cast<size_t>(size));
  uint32_t done = 0;
  if (size > 0 && (!file.readAt(0, bytes.data(), static_cast<uint32_t>(size), &done) || done != size)) return false;
  bytes.resize(bytes.size() / kJournalRecordLen * kJournalRecordLen);
  return true;
}

bool isClosing(const uint8_t* record) { return keyType(getU16(record, line::kKeyCode)) == kKeyClosing; }

// Two line records alike but for the void bit a refund's commit sets and the
// open sale's mark, which the commit moves into the closing record.
bool sameLine(const uint8_t* a, const uint8_t* b) {
  for (uint32_t i = 0; i < kJournalRecordLen; ++i) {
    uint8_t mask = i == line::kFlags ? static_cast<uint8_t>(~line::kVoid) : 0xFF;
    if (i >= line::kDummy1 && i < line::kDummy1 + 4) mask = 0;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace

DailyTail TrimToWholeSales(DataFile& file, const TailCheck& mayCut) {
  DailyTail tail;
  const int64_t size = file.size();
  if (size < 0) return tail;
  int64_t whole = size / kJournalRecordLen;
  int64_t keep = whole;
  // Back to the last closing record, one record at a time.
  uint8_t record[kJournalRecordLen];
  while (keep > 0) {
    uint32_t done = 0;
    if (!file.readAt((keep - 1) * kJournalRecordLen, record, kJournalRecordLen, &done) || done != kJournalRecordLen)
      return tail;
    if (isClosing(record)) {
      tail.lastReceipt = getU16(record, line::kPrice);
      break;
    }
    --keep;
  }
  tail.cutBytes = size - keep * kJournalRecordLen;
  if (tail.cutBytes > 0 && mayCut &&
      !mayCut(keep, (tail.cutBytes + kJournalRecordLen - 1) / kJournalRecordLen, tail.lastReceipt)) {
    tail.refused = true;
    return tail;
  }
  if (tail.cutBytes > 0) {
    if (!file.cutAt(keep * kJournalRecordLen) || !file.syncData())
      return tail;
  }
  tail.count = static_cast<int32_t>(keep);
  return tail;
}

std::string KeepDailyTail(DataFile& file, int64_t whole) {
  const std::string& daily = file.path();
  const size_t slash = daily.find_last_of('/');
  const size_t dot = daily.find_last_of('.');
  const std::string path =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? daily.substr(0, dot) : daily) + ".cut";
  const int64_t size = file.size();
  const int64_t offset = whole * kJournalRecordLen;
  if (size < 0) return {};
  std::string tail(static_cast<size_t>(std::max<int64_t>(size - offset, 0)), '\0');
  uint32_t done = 0;
  if (!tail.empty() &&
      (!file.readAt(offset, tail.data(), static_cast<uint32_t>(tail.size()), &done) || done != tail.size()))
    return {};
  if (!ZemtaKeepCutTail(path.c_str(), offset, tail.data(), static_cast<uint32_t>(tail.size()))) return {};
  return path;
}

bool SaleInDailyFile(const std::string& temporaryPath, int64_t writtenAt, const std::string& dailyPath) {
  std::vector<uint8_t> sale, daily;
  if (!readRecords(temporaryPath, sale) || !readRecords(dailyPath, daily)) return false;
  size_t lines = sale.size() / kJournalRecordLen;
  if (lines > 0 && isClosing(sale.data() + (lines - 1) * kJournalRecordLen)) --lines;
  if (lines == 0) return false;
  const platform::LocalTime t = platform::localTimeOf(writtenAt);
  const uint32_t written = (static_cast<uint32_t>(dosDate(t.year, t.month, t.day)) << 16) |
                           static_cast<uint32_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
  // An open sale's lines carry its mark, and its commit puts the mark into
  // the closing record: an identical sale committed a moment before has
  // another. (A temporary file without a mark is matched by its lines.)
  uint32_t mark = 0;
  for (size_t i = 0; i < lines && mark == 0; ++i) mark = getU32(sale.data() + i * kJournalRecordLen, line::kDummy1);
  const size_t records = daily.size() / kJournalRecordLen;
  for (size_t c = records; c-- > lines;) {
    const uint8_t* closing = daily.data() + c * kJournalRecordLen;
    if (!isClosing(closing) || getU32(closing, line::kUnitPrice) < written) continue;
    if (mark != 0 && getU32(closing, line::kDummy0) != mark) continue;
    bool same = true;
    for (size_t i = 0; i < lines && same; ++i)
      same = sameLine(daily.data() + (c - lines + i) * kJournalRecordLen, sale.data() + i * kJournalRecordLen);
    if (same) return true;
  }
  return false;
}

bool TemporaryHoldsSaleLines(const std::string& temporaryPath, const uint8_t* records, size_t count) {
  std::vector<uint8_t> sale;
  if (count == 0 || !readRecords(temporaryPath, sale)) return false;
  size_t lines = sale.size() / kJournalRecordLen;
  if (lines > 0 && isClosing(sale.data() + (lines - 1) * kJournalRecordLen)) --lines;
  // An empty file holds nothing to resume either.
  if (lines >= count) return false;
  for (size_t i = 0; i < lines; ++i)
    if (!sameLine(sale.data() + i * kJournalRecordLen, records + i * kJournalRecordLen)) return false;
  return true;
}

bool RecordLost(const uint8_t* record) {
  return std::all_of(record, record + kJournalRecordLen, [](uint8_t b) { return b == 0; });
}

DayFileContents ReadDayFile(const std::string& nativePath) {
  DayFileContents day;
  if (!dataFileExists(nativePath)) {
    // A folder in the file's place is no missing file: unread, the open's
    // error naming it.
    if (somethingElseInPlace(nativePath)) return day;
    day.read = day.missing = true;
    return day;
  }
  DataFile file = DataFile::open(nativePath, platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  const int64_t size = file.isOpen() ? file.size() : -1;
  if (size < 0) return day;
  constexpr int64_t kSector = 512;
  // Read a piece at a time, each a whole number of sectors and records.
  constexpr int64_t kPiece = 512 * kSector * 3;
  static_assert(kPiece % kJournalRecordLen == 0, "whole records a piece");
  std::vector<uint8_t> piece;
  uint16_t expected = 1;
  bool segmentDamaged = false, lastDamageCut = false;
  const int64_t records = size / kJournalRecordLen;
  for (int64_t at = 0; at < records * kJournalRecordLen; at += kPiece) {
    const uint32_t length = static_cast<uint32_t>(std::min(kPiece, records * kJournalRecordLen - at));
    piece.resize(length);
    uint32_t done = 0;
    if (!file.readAt(at, piece.data(), length, &done) || done != length) return day;
    std::vector<bool> zeroSector(static_cast<size_t>((length + kSector - 1) / kSector));
    for (size_t s = 0; s < zeroSector.size(); ++s) {
      const size_t from = s * kSector, to = std::min<size_t>(from + kSector, length);
      zeroSector[s] = to - from == kSector &&
                      std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(from),
                                  piece.begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t b) { return b == 0; });
    }
    for (uint32_t r = 0; r < length; r += kJournalRecordLen) {
      const uint8_t* record = piece.data() + r;
      const bool zero = RecordLost(record);
      const bool damaged = zero || zeroSector[r / kSector] || zeroSector[(r + kJournalRecordLen - 1) / kSector];
      if (damaged) {
        ++day.damagedRecords;
        segmentDamaged = true;
        lastDamageCut = !zero;
        continue;
      }
      if (!isClosing(record)) continue;
      const uint16_t number = getU16(record, line::kPrice);
      const int32_t skipped = ReceiptsFrom(expected, number);
      // The numbers come one after the other, those of sales the file lost
      // skipped; one that does not come after the number before it has no
      // place in the day's run.
      if (!ReceiptAhead(ReceiptsFrom(1, expected), number)) {
        day.damaged.push_back(number);
      } else {
        if (skipped > 0) day.lost.push_back({expected, static_cast<uint16_t>(ReceiptsFrom(1, number))});
        // The damage before the closing record is its own sale's when no
        // number was skipped, or when it cuts through a record (whole
        // records lost before its lines may be those of the lost sales).
        if (segmentDamaged && (skipped == 0 || lastDamageCut)) day.damaged.push_back(number);
        expected = ReceiptAfter(number);
        day.lastReceipt = number;
      }
      ++day.closings;
      day.receipts.insert(number);
      day.sales.insert({number, PostedCheckSum(record)});
      segmentDamaged = lastDamageCut = false;
    }
  }
  day.read = true;
  return day;
}

char TempFileLetter(uint16_t saleMode) {
  switch (saleMode) {
    case kSaleRefund: return 'R';
    case kSaleRegister1: return '1';
    case kSaleRegister2: return '2';
    default: return '$';
  }
}

std::string TempFileName(char letter, uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "R%cN%05u.log", letter, number % kTempNumbers);
  return name;
}

std::string NextFreeTempFile(const std::string& folder, char letter, uint32_t start,
                             const std::vector<std::string>& taken) {
  uint32_t number = start % kTempNumbers;
  // Every number is tried once; a folder holding all of them has no free name.
  for (uint32_t tries = 0; tries < kTempNumbers; ++tries) {
    std::string name = TempFileName(letter, number);
    if (std::find(taken.begin(), taken.end(), name) == taken.end() && !dataFileExists(nativePath(folder + name)))
      return name;
    number = (number + 1) % kTempNumbers;
  }
  return {};
}

std::string MakeFreeTempFile(const std::string& nativeFolder, char letter, const std::vector<std::string>& taken,
                             std::string* refused) {
  for (uint32_t number = 1; number < kTempNumbers; ++number) {
    std::string name = TempFileName(letter, number);
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    const std::string path = platform::joinPath(nativeFolder, name);
    platform::File made = platform::File::open(path, platform::kFileRead | platform::kFileWrite, platform::kShareRead,
                                               platform::kCreateNew, platform::kFileNameAsWritten);
    if (made.isOpen()) return name;
    // The name is taken: by a file, or by a link the door stopped at.
    const uint32_t error = platform::lastError();
    if (error == platform::kErrorFileExists || error == platform::kErrorLinkInPlace) continue;
    if (refused) *refused = path;
    return {};
  }
  if (refused) *refused = platform::joinPath(nativeFolder, TempFileName(letter, kTempNumbers - 1));
  return {};
}

std::string ReceiptFileName(uint16_t dosDate) {
  const unsigned day = dosDate & 0x1F, month = (dosDate >> 5) & 0x0F, year = 1980 + (dosDate >> 9);
  char name[32];
  std::snprintf(name, sizeof name, "DT%02u%02u%02u.prf", month, day, year % 100);
  return name;
}

}  // namespace varnex::reg
