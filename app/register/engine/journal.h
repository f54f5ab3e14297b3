// The journal files' names and the reads of them that need no engine: the
// temporary transaction file of a sale in progress ("R%cN%05lu.log": a
// letter for the sale's mode and a five-digit number) and the daily receipt
// file ("DT%02u%02u%02u.prf": month, day, year mod 100), both tables of
// 96-byte line records; cutting a daily file back to whole sales; whether an
// interrupted sale is in a daily file; the CRC-32 of the commit's own files.
// It owns no state: free functions over paths and open files (journal.cpp).
// Who calls it: SaleJournals (the commit and its journal), SaleFiles (a
// sale's temporary file, the start-up scan of interrupted sales, the daily
// file's receipt number and check), OutsideQueue (its notes' CRC, a sale's closing
// record in its file), the other readers of those files (the sale
// computations, the customers' screen, the link's posted sales,
// reading_bench), and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/receipt_numbers.h"

namespace varnex::reg {

inline constexpr uint32_t kJournalRecordLen = 96;
inline constexpr uint32_t kJournalTableId = 5;
inline constexpr uint32_t kTempNumbers = 100000;  // five digits

// "R" refund, "1" registration 1, "2" registration 2, "$" anything else (the
// probe of the interrupted-sale scan).
char TempFileLetter(uint16_t saleMode);
std::string TempFileName(char letter, uint32_t number);
// The first name of that letter, from number start on (mod 100000), that no
// file in folder has; empty when all 100000 are taken.
// Names in `taken` count as had (files whose removal may not be on the disk
// yet).
std::string NextFreeTempFile(const std::string& folder, char letter, uint32_t start = 1,
                             const std::vector<std::string>& taken = {});
// On the local disk: the first name of that letter from number 1 on that is
// not in `taken` and that a file made there now takes (the exclusive create
// tells a name another register took meanwhile). Names are the register's
// own and are looked for as written, not in another case: no look through
// the folder. A name where anything already stands (a file, a symbolic
// link to a file or to nothing, a pipe, a folder) is passed over, never
// followed. Empty when none could be made, the last error set and
// `refused` (when given) naming the path whose make failed.
std::string MakeFreeTempFile(const std::string& nativeFolder, char letter, const std::vector<std::string>& taken,
                             std::string* refused = nullptr);
std::string ReceiptFileName(uint16_t dosDate);

// What is left of a daily receipt file once it holds whole sales only.
struct DailyTail {
  int32_t count = -1;        // records left; -1 when the file could not be read or cut
  uint16_t lastReceipt = 0;  // receipt number of the last closing record, 0 without one
  int64_t cutBytes = 0;      // bytes cut off its end (or that would be, when refused)
  bool refused = false;      // the tail is more than one sale cut short: left as it is
};
// Whether a tail of `records` records (the last one perhaps cut short) after
// record `whole` may go: it is what a crash left of one sale's write (or it
// is kept elsewhere already). lastReceipt: the number of the file's last
// closing record, before the tail (0 without one).
using TailCheck = std::function<bool(int64_t whole, int64_t records, uint16_t lastReceipt)>;
// Cuts an open daily receipt file (or a temporary file kept as the target)
// back to whole sales: a record cut short by a crash, and the lines of a
// sale that never got its closing record, go, when mayCut agrees (no check:
// always); else nothing is cut and the tail says refused.
DailyTail TrimToWholeSales(DataFile& file, const TailCheck& mayCut = {});
// Keeps what follows record `whole` of an open daily receipt file in
// "DTmmddyy.cut" beside it, before TrimToWholeSales cuts it off: the lines
// of a sale whose closing record the disk lost with the file's end. Each
// tail kept is the text line "<offset> <length>\r\n" (decimal: where in the
// file the tail began, how many bytes) and the tail's bytes, after those
// kept before; the copy and its folder are on the disk when it returns. A
// kill before the cut leaves the same tail at the same place for the next
// start: found as the copy's last whole entry it is not kept twice, and an
// entry a kill left in part is written over. The copy's path; empty, the
// last error set, when it could not be read, written or synced.
std::string KeepDailyTail(DataFile& file, int64_t whole);
// Whether the lines of an interrupted sale's temporary file (at path,
// written last at unixSeconds) are already in a daily receipt file, followed
// by a closing record made no earlier than that.
bool SaleInDailyFile(const std::string& temporaryPath, int64_t writtenAt, const std::string& dailyPath);
// Whether the temporary file at path holds the first lines of a committed
// sale's records (count records, its closing record last), or none: the
// lines the sale's last key wrote are written without a sync, so that a power
// cut after the commit may leave its temporary file with fewer of them.
bool TemporaryHoldsSaleLines(const std::string& temporaryPath, const uint8_t* records, size_t count);

// Whether a record of a daily file is one the disk lost: all zeros (no line
// record is), as a block given back zeroed or a replay's hole leaves it.
// Its readers pass over it: it belongs to no sale.
bool RecordLost(const uint8_t* record);

// What a daily receipt file holds, read whole: its closing records and the
// damage the disk left in it. A record is damaged when it is all zeros (a
// block the disk gave back zeroed, or a hole a replay left before the
// records it put back) or lies across a zeroed 512-byte sector of the file;
// the records around the damage are read as they are.
struct DayFileContents {
  bool read = false;      // false: the disk failed a read (the last error set)
  bool missing = false;   // no such file
  int32_t closings = 0;   // sound closing records
  uint16_t lastReceipt = 0;  // the last one's number; 0 without one
  int64_t damagedRecords = 0;
  // Receipt numbers the file lacks (first, last, wrapping after 9999):
  // those skipped between its closing records, by damage or by sales lost
  // with the end of the file before later ones went in.
  std::vector<std::pair<uint16_t, uint16_t>> lost;
  // Receipts whose closing record stands but some of whose lines are damaged.
  std::vector<uint16_t> damaged;
  // The receipt numbers of every closing record that stands in it.
  std::set<uint16_t> receipts;
  // Each of those sales by its number and its check sum (PostedCheckSum):
  // what tells a sale of the file from another under its number.
  std::set<std::pair<uint16_t, int32_t>> sales;
  bool HoldsSale(int32_t receipt, int32_t checkSum) const {
    return IsReceiptNumber(receipt) && sales.count({static_cast<uint16_t>(receipt), checkSum}) != 0;
  }
};
DayFileContents ReadDayFile(const std::string& nativePath);

// CRC-32 (the polynomial of zip) of the commit's own files.
uint32_t JournalCrc32(const uint8_t* data, size_t length);
// A sale's check sum: the CRC-32 of its closing record (96 bytes), as
// signed, as the outside database's table of posted sales keeps it.
inline int32_t PostedCheckSum(const uint8_t* closing) { return static_cast<int32_t>(JournalCrc32(closing, 96)); }

// A path stored in the register's own files as a box or Error.log shows
// it: its control bytes as '?', a long one cut.
std::string ShownPath(const std::string& stored);
// Whether the closing record `closing` (96 bytes) is record `number` of the
// target file: there; not there (no such file, no such record, or another
// record in its place); or unread (the file would not open, or the disk
// failed the read, the last error set), which says nothing of the sale.
enum class ClosingRecord { kThere, kNotThere, kUnread };
ClosingRecord FindClosingRecord(const std::string& target, int32_t number, const uint8_t* closing);

}  // namespace varnex::reg
