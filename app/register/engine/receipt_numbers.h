// DayNumbers: the one keeper of a day's receipt numbers. What was given on
// a day is told by four witnesses: the day's receipt file (its closing
// records), the day's mark of the settings record (the last number a
// commit gave, staged with the sale), the skipped runs of the same record
// (numbers a start passed over: taken by sales the register lost, held by
// none of its files) and the outside database (the numbers a linked shop
// posted). The next number, whether a number is one the day's file lost or
// one passed over, and how the mark moves past numbers given elsewhere are
// decided here alone; the start, the weighing of the numbers held outside,
// the commit and the check of the day's file ask it.
//
// Receipt numbers run on modulo 10000: each day's file numbers from 1, and
// 9999 is followed by 0. One number comes after another when it is less
// than half the numbers further on (kReceiptsAhead); further on, it comes
// before it. That is the one rule for how far a number may lie from the
// last one a day knows and still be one given after it (a sale a crash
// lost, one a seal or the header of the commit journal names, one the
// outside database holds): every place that weighs a number asks it here.
// A number is no sale: the outside database tells sales under one number
// apart by their check sums (journal.h, PostedCheckSum), and the day's
// file by its closing records.
//
// A DayNumbers is read from the settings record's bytes (the engine's
// buffer, or the record read from the table inside the caller's hold) and,
// once changed, put back into them: the record is where registers sharing
// a data folder meet, and whoever changes it holds the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace varnex::reg {

inline constexpr int32_t kReceiptNumbers = 10000;
inline constexpr int32_t kReceiptsAhead = 5000;

inline bool IsReceiptNumber(int32_t n) { return n >= 0 && n < kReceiptNumbers; }
// How far `to` is after `from`: 0 to 9999.
inline int32_t ReceiptsFrom(int32_t from, int32_t to) {
  return ((to - from) % kReceiptNumbers + kReceiptNumbers) % kReceiptNumbers;
}
// The receipt number after `last` (0: none yet); four digits.
inline uint16_t ReceiptAfter(int32_t last) { return static_cast<uint16_t>(ReceiptsFrom(-1, last)); }
// Whether `n` comes after `from` within a day's run.
inline bool ReceiptAhead(int32_t from, int32_t n) {
  const int32_t by = ReceiptsFrom(from, n);
  return by >= 1 && by < kReceiptsAhead;
}
// The numbers given after `from` and before `to`, in order, when `to`
// comes after `from`; none otherwise.
std::vector<int32_t> ReceiptsBetween(int32_t from, int32_t to);

// Runs of receipt numbers, first and last (the last may wrap past 9999).
using ReceiptRuns = std::vector<std::pair<uint16_t, uint16_t>>;

// The day's mark of a settings record (records.h, settings::kDayMark*):
// what the commits into a daily receipt file put there. Unknown in a record
// too short to hold it (an older project's) or where no commit wrote it.
struct DayMark {
  bool known = false;
  uint16_t date = 0;         // DOS date of the daily file
  uint32_t closings = 0;     // closing records the commits put into it
  uint16_t lastReceipt = 0;  // the last one's receipt number
};
DayMark DayMarkOf(const uint8_t* settings, size_t length);
void PutDayMark(uint8_t* settings, size_t length, const DayMark& mark);

class DayNumbers {
 public:
  // What the settings record says of `day` (a DOS date).
  DayNumbers(const uint8_t* settings, size_t length, uint16_t day);

  // Whether the record keeps a day's mark (an older project's does not:
  // the day's file alone numbers its sales).
  bool Kept() const { return kept_; }
  uint16_t Day() const { return day_; }
  const DayMark& Mark() const { return mark_; }
  bool MarkedToday() const { return mark_.known && mark_.date == day_; }

  // The last number given today, the day's file's last closing record
  // being fileLast (0 without one): the mark's when it is ahead of the
  // file's (the file lost its last sales), so that no number is given
  // twice. A mark behind the file (a settings record restored from a
  // backup) names nothing the file does not.
  uint16_t LastGiven(uint16_t fileLast) const;
  uint16_t Next(uint16_t fileLast) const { return ReceiptAfter(LastGiven(fileLast)); }

  // The numbers a start passed over today, which no sale of the day's file
  // holds and the totals do not count.
  const ReceiptRuns& Skipped() const { return skipped_; }
  bool IsSkipped(uint16_t n) const;
  // The runs of numbers the day's file lacks, less those passed over.
  void LeaveOutSkipped(ReceiptRuns& runs) const;
  // Of the numbers held elsewhere by sales the day's file lacks (the
  // outside database's of today, told from the file's own sales by their
  // check sums), those after `last` within a day's run, each once, nearest
  // first.
  static std::vector<int32_t> HeldPast(const std::vector<int32_t>& held, uint16_t last);

  // Numbers sales took: the mark goes past those of `taken` after `last`
  // (the last number given, as LastGiven says) within a day's run, the
  // day's closings counted from fileClosings and the mark's at least; those
  // of `skipped`, which the day's file and the totals lack, are passed over
  // at every later start (no lost sale of the file). False when nothing
  // changed.
  bool PassOver(const std::vector<int32_t>& taken, const std::vector<int32_t>& skipped, uint16_t last,
                int64_t fileClosings);
  // A sale committed under `receipt` into the day's file.
  void Given(uint16_t receipt);

  // The mark and the skipped runs written into a record (as long as the
  // one read, or longer).
  void Put(uint8_t* settings, size_t length) const;

 private:
  bool addSkipped(const std::vector<int32_t>& numbers);

  uint16_t day_;
  bool kept_;
  bool keepsSkipped_;
  DayMark mark_;
  ReceiptRuns skipped_;
};

}  // namespace varnex::reg
