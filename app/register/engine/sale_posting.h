// SalePosting: the posting of a transaction's lines to the counters kept in
// the master records, of its sale totals to the 36 fixed totalizers and of
// its lines to the outside database (posting.cpp), and the staging that a
// commit posts into (posting.cpp): while a commit posts, every record change
// is kept here instead of being written, reads see it, and the changes reach
// the tables only once the sale is committed (ApplyStaged). Outside a commit
// both go straight to the table.
// Who calls it: the commit (SaleJournals::PrfUpdate), whose journal entry
// carries the staged images (commit_journal.cpp); the posting again of sales
// that wait for the outside database (OutsideQueue); and the tests. The
// engine (CRegCom) owns one, as Posting().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/register/engine/outside_posting.h"
#include "app/register/engine/records.h"

namespace varnex::reg {

class CRegCom;
struct CommitRun;

class SalePosting {
 public:
  explicit SalePosting(CRegCom& engine) : engine_(engine) {}
  SalePosting(const SalePosting&) = delete;
  SalePosting& operator=(const SalePosting&) = delete;

  // ---- posting of lines and totalizers ----
  // reverse non-zero posts every amount with the opposite sign. 0 or -1.
  int32_t CommitLine(const void* line, int32_t* totals, int32_t reverse, OdbcPostContext* context, uint8_t* customer);
  int32_t UpdateTotalizers(int32_t slot, int32_t* totals, int32_t reverse);
  // Whether the last posting failed because the sale would carry a day's
  // counter or totalizer past the 32 bits of its record.
  // Kept from ClearOutOfRange on (the commit clears it as it begins).
  bool OutOfRange() const { return outOfRange_; }
  void ClearOutOfRange() { outOfRange_ = false; }

  // ---- the staging of a commit ----
  // The posting of every line of the run, then of its totals to the fixed
  // totalizers, staged from none: 0, or -1 with nothing written anywhere.
  int32_t StagedPost(CommitRun& run);
  // A staged record change: its table and record number, whether the commit
  // appends it, its image before and after.
  struct StagedRecord {
    TableIndex table;
    int32_t number;
    bool appended;
    std::vector<uint8_t> before, after;
  };
  // The changes staged by the last StagedPost, in the order made.
  const std::vector<StagedRecord>& Staged() const { return staged_; }
  // One more change staged after the posting, with the changes of the last
  // StagedPost (a record of the commit's own: the settings' day mark): 0,
  // or -1 when its before-image could not be read.
  int32_t StageChange(TableIndex table, int32_t n, const uint8_t* image);
  // The staged changes written to their tables (unsynced): 0, or -1 when a
  // write failed.
  int32_t ApplyStaged();
  // The notes of the last StagedPost (links that point at nothing) written
  // to the error log: for the sale that is committed.
  void NoteStaged();
  void DropStaged();

 private:
  int32_t post(CommitRun& run);
  int32_t readForPosting(TableIndex table, int32_t n, uint8_t* image);
  int32_t writeForPosting(TableIndex table, int32_t n, const uint8_t* image);
  // A record appended by this commit whose text field holds code: its
  // number (and image), or -1.
  int32_t findStagedAppend(TableIndex table, const FieldPlace& field, const std::string& code, uint8_t* image);

  int32_t postCounters(TableIndex table, int32_t record, const FieldPlace* const* fields, const int64_t* adds,
                       int count);
  int32_t postItem(TableIndex table, int32_t record, const FieldPlace* const* fields, int32_t q, int32_t p, int32_t u,
                   int32_t s);
  int32_t postSettings(uint16_t offset, int32_t add);
  // -1, noting that a counter would have left its 32 bits.
  int32_t outOfRange();
  int32_t postTransKey(uint16_t keyCode, int64_t countAdd, int64_t amountAdd);
  // Reads (or, with create, makes) a customer's record and changes it:
  // the change's false means a field would leave its 32 bits.
  int32_t changeCustomer(const char* code, bool create, const std::function<bool(uint8_t*)>& change);
  // As above; made tells the change that the record is new.
  int32_t changeCustomer(const char* code, bool create, const std::function<bool(uint8_t*, bool made)>& change);
  void noteMissingLinks(const uint8_t* line, const std::vector<std::string>& missing);
  bool noteLinksOf(const uint8_t* line, TableIndex table, const uint8_t* record);

  // The posting of one line, by key family.
  bool linkFailed(int32_t result) const;
  struct LinePost;
  int32_t postCustomerLine(const LinePost& post);
  int32_t postItemLine(const LinePost& post);
  int32_t postTenderLine(const LinePost& post);
  int32_t postTrans2Line(const LinePost& post);
  int32_t postSystemLine(const LinePost& post);
  int32_t postPointsEarned(const LinePost& post);
  int32_t postCustomerPoints(const LinePost& post, int64_t add);
  int32_t postReportItem(const LinePost& post);
  int32_t postReportTotal(const LinePost& post);
  int32_t postClerkTotal(const LinePost& post);
  int32_t postTransKeyTotal(const LinePost& post);
  int32_t postFixedTotal(const LinePost& post);
  // A line into the sale's totals, and into the sums its tax is taken over.
  bool addToTotals(const LinePost& post);

  CRegCom& engine_;
  bool outOfRange_ = false;
  bool staging_ = false;
  std::vector<StagedRecord> staged_;
  std::map<std::pair<int32_t, int32_t>, size_t> stagedAt_;
  // Records the staging read from their tables and has not staged yet, as
  // read: the before-image of a later write of the same commit.
  std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> readInStaging_;
  // What the staged posting would note in the error log.
  std::vector<std::string> stagedNotes_;
  // The lines of the sale being posted that carry its tax, summed apart
  // from what other lines take off the sale's sums (points earned): the
  // sale's tax is taken once over these, as its receipt charged it.
  int32_t taxedLines_[saletotal::kWords] = {};
};

}  // namespace varnex::reg
