// The keeper of a day's receipt numbers (receipt_numbers.h).
#include "app/register/engine/receipt_numbers.h"

#include <algorithm>

#include "app/register/engine/records.h"

namespace varnex::reg {

DayMark DayMarkOf(const uint8_t* settings, size_t length) {
  DayMark mark;
  if (!settings || length < settings::kDayMarkEnd || !(getU16(settings, settings::kDayMarkFlags) & 1)) return mark;
  mark.known = true;
  mark.date = getU16(settings, settings::kDayMarkDate);
  mark.closings = getU32(settings, settings::kDayMarkClosings);
  mark.lastReceipt = getU16(settings, settings::kDayMarkLastReceipt);
  return mark;
}

void PutDayMark(uint8_t* settings, size_t length, const DayMark& mark) {
  if (!settings || length < settings::kDayMarkEnd) return;
  putU16(settings, settings::kDayMarkFlags, mark.known ? 1 : 0);
  putU16(settings, settings::kDayMarkDate, mark.date);
  putU32(settings, settings::kDayMarkClosings, mark.closings);
  putU16(settings, settings::kDayMarkLastReceipt, mark.lastReceipt);
  putU16(settings, settings::kDayMarkLastReceipt + 2, 0);
}

namespace {
bool inRun(uint16_t n, const std::pair<uint16_t, uint16_t>& run) {
  return ReceiptsFrom(run.first, n) <= ReceiptsFrom(run.first, run.second);
}
bool inRuns(uint16_t n, const ReceiptRuns& runs) {
  return std::any_of(runs.begin(), runs.end(), [n](const auto& run) { return inRun(n, run); });
}
}  // namespace

DayNumbers::DayNumbers(const uint8_t* settings, size_t length, uint16_t day)
    : day_(day),
      kept_(settings && length >= settings::kDayMarkEnd),
      keepsSkipped_(settings && length >= settings::kSkippedEnd),
      mark_(DayMarkOf(settings, length)) {
  if (!keepsSkipped_ || !(getU16(settings, settings::kSkippedFlags) & 1) ||
      getU16(settings, settings::kSkippedDate) != day)
    return;
  const uint16_t count = std::min(getU16(settings, settings::kSkippedCount), settings::kSkippedRunsMax);
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t first = getU16(settings, settings::kSkippedRuns + 4 * i);
    const uint16_t last = getU16(settings, settings::kSkippedRuns + 4 * i + 2);
    if (IsReceiptNumber(first) && IsReceiptNumber(last)) skipped_.push_back({first, last});
  }
}

uint16_t DayNumbers::LastGiven(uint16_t fileLast) const {
  if (!MarkedToday()) return fileLast;
  return ReceiptAhead(fileLast, mark_.lastReceipt) ? mark_.lastReceipt : fileLast;
}

bool DayNumbers::IsSkipped(uint16_t n) const { return inRuns(n, skipped_); }

void DayNumbers::LeaveOutSkipped(ReceiptRuns& runs) const {
  if (skipped_.empty() || runs.empty()) return;
  ReceiptRuns left;
  for (const auto& [from, to] : runs) {
    for (uint16_t n = from;; n = ReceiptAfter(n)) {
      if (!IsSkipped(n)) {
        if (!left.empty() && ReceiptAfter(left.back().second) == n)
          left.back().second = n;
        else
          left.push_back({n, n});
      }
      if (n == to) break;
    }
  }
  runs = left;
}

std::vector<int32_t> ReceiptsBetween(int32_t from, int32_t to) {
  std::vector<int32_t> between;
  if (!IsReceiptNumber(from) || !ReceiptAhead(from, to)) return between;
  for (int32_t n = ReceiptAfter(from); n != to; n = ReceiptAfter(n)) between.push_back(n);
  return between;
}

std::vector<int32_t> DayNumbers::HeldPast(const std::vector<int32_t>& held, uint16_t last) {
  std::vector<int32_t> past;
  for (int32_t n : held) {
    if (!IsReceiptNumber(n) || !ReceiptAhead(last, n)) continue;
    if (std::find(past.begin(), past.end(), n) == past.end()) past.push_back(n);
  }
  std::sort(past.begin(), past.end(),
            [&](int32_t a, int32_t b) { return ReceiptsFrom(last, a) < ReceiptsFrom(last, b); });
  return past;
}

bool DayNumbers::addSkipped(const std::vector<int32_t>& numbers) {
  if (!keepsSkipped_) return false;
  bool added = false;
  for (int32_t number : numbers) {
    if (!IsReceiptNumber(number)) continue;
    const uint16_t n = static_cast<uint16_t>(number);
    if (IsSkipped(n)) continue;
    if (!skipped_.empty() && ReceiptAfter(skipped_.back().second) == n)
      skipped_.back().second = n;
    else
      skipped_.push_back({n, n});
    added = true;
  }
  // The oldest runs give way when the list is full.
  if (skipped_.size() > settings::kSkippedRunsMax)
    skipped_.erase(skipped_.begin(), skipped_.end() - settings::kSkippedRunsMax);
  return added;
}

bool DayNumbers::PassOver(const std::vector<int32_t>& taken, const std::vector<int32_t>& skipped, uint16_t last,
                          int64_t fileClosings) {
  const bool skippedNow = addSkipped(skipped);
  std::set<int32_t> ahead;
  for (int32_t n : taken)
    if (IsReceiptNumber(n) && ReceiptAhead(last, n)) ahead.insert(ReceiptsFrom(last, n));
  if (ahead.empty() || !kept_) return skippedNow;
  mark_.closings = static_cast<uint32_t>(std::max<int64_t>(MarkedToday() ? mark_.closings : 0, fileClosings) +
                                         static_cast<int64_t>(ahead.size()));
  mark_.known = true;
  mark_.date = day_;
  mark_.lastReceipt = static_cast<uint16_t>((last + *ahead.rbegin()) % kReceiptNumbers);
  return true;
}

void DayNumbers::Given(uint16_t receipt) {
  mark_.closings = (MarkedToday() ? mark_.closings : 0) + 1;
  mark_.known = true;
  mark_.date = day_;
  mark_.lastReceipt = receipt;
}

void DayNumbers::Put(uint8_t* settings, size_t length) const {
  if (!kept_) return;
  PutDayMark(settings, length, mark_);
  if (!keepsSkipped_ || length < settings::kSkippedEnd || skipped_.empty()) return;
  putU16(settings, settings::kSkippedFlags, 1);
  putU16(settings, settings::kSkippedDate, day_);
  putU16(settings, settings::kSkippedCount, static_cast<uint16_t>(skipped_.size()));
  for (uint16_t i = 0; i < settings::kSkippedRunsMax; ++i) {
    putU16(settings, settings::kSkippedRuns + 4 * i, i < skipped_.size() ? skipped_[i].first : 0);
    putU16(settings, settings::kSkippedRuns + 4 * i + 2, i < skipped_.size() ? skipped_[i].second : 0);
  }
}

}  // namespace varnex::reg
