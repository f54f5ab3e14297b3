// OutsideQueue: the sales committed here whose posting into the outside
// database waits (the link's commit failed, the link is away, or the
// register stopped before it): the list of them, their notes file
// "Outside.jnl" (its format at the top of outside_queue.cpp), and their
// posting again, each in one transaction of the link.
// Who calls it: the commit (SaleJournals), which lists a sale whose link
// commit did not succeed and reposts the waiting ones before a sale; the
// journal's replay and checkpoint (commit_journal.cpp), which list the
// sales their entries say wait and carry them into the notes file before a
// generation ends; the engine opening its project and the link coming back
// (OutsideLink), which post them again, and look through today's receipt
// file for sales the outside database lost. The engine (CRegCom) owns one,
// as OutsideSales().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/register/engine/outside_posting.h"
#include "app/register/engine/records.h"

namespace varnex::reg {

class EngineCore;

class OutsideQueue {
 public:
  explicit OutsideQueue(EngineCore& engine) : engine_(engine) {}
  OutsideQueue(const OutsideQueue&) = delete;
  OutsideQueue& operator=(const OutsideQueue&) = delete;

  // A committed sale waits: its lines (without the closing record), its
  // closing record and where it stands in the target file (stored as the
  // journals store paths), and the generation of the commit journal its
  // entry was written under (0 none). A sale listed already is left as it
  // is.
  void Wait(const uint8_t* lines, int32_t lineCount, const uint8_t* closing, int32_t closingNumber,
            const std::string& target, uint32_t entryGeneration);
  // A committed sale the journal's replay finds marked posted outside: the
  // outside database is asked for it once the link is open (its row among
  // the posted sales), and one it no longer holds (a file of the outside
  // database removed or rolled back since) is posted again as a waiting
  // sale, and told. Kept in memory until then, and carried into the notes
  // file, as a note of its own kind, before the journal's generation ends.
  void CheckPosted(const uint8_t* lines, int32_t lineCount, const uint8_t* closing, int32_t closingNumber,
                   const std::string& target);
  // The list made again from the notes file's waiting sales, as the engine
  // opens (before the journal's replay lists those of its entries). 0, or
  // -1 (the last error set) when the file is there and the disk would not
  // read it: no sale is taken for posted then.
  int32_t ReadNotes();
  // The checkpoint's step before the journal's generation ends: waiting
  // sales, and sales still to be looked up outside, without a note get one
  // (synced; a sale another register noted already is not noted twice),
  // and their entries are forgotten. 0, or -1
  // when the notes file could not be written.
  int32_t LeaveGeneration();
  // Posts again, each in one transaction of the link, every waiting sale:
  // the number of sales posted, or -1 when the link failed (after its
  // message; those sales wait for the next try). First, once a start, the
  // receipt numbers the outside database holds of today are weighed
  // (JournalDamage::WeighNumbersHeldOutside; inCommit: a commit holds the
  // settings table): until they are, no sale goes out, and a waiting sale
  // whose number the outside database holds for another sale is told and
  // never posted over it. With a time (of the engine's monotonic clock), no
  // further sale is begun once it has passed, one sale at least being tried:
  // a backlog goes out in slices between the clerk's keys, never holding one
  // for the whole of it.
  int32_t RepostOutside(uint64_t untilNs = 0, bool inCommit = false);
  // A slice of the backlog: what a key or an idle tick spends on it.
  static constexpr int64_t kRepostSliceMs = 200;
  // Today's daily receipt file is looked through at the next try with the
  // link up (outside a commit): each of this register's sales there that
  // the outside database lacks (its file restored from an older copy, its
  // -wal removed, its rows deleted) is posted again from the file, once,
  // and the shop told once how many, and which. Asked for as the engine
  // opens and each time the link comes back.
  void LookInDayFile() { dayFileDue_ = true; }
  // The outside table of posted sales was found missing or unusable (a
  // table dropped, made again in another shape): once it is right again
  // it holds no word of the sales posted before, so today's sales the
  // day's file holds up to now are never posted again from it (kept beside
  // the notes, "Reposted.from", for every later start of the day).
  void PostedRowsUnknown();
  // Sales waiting for the link, and those of the day's file still to go
  // out again.
  size_t Count() const { return waiting_.size() + fromDay_.size(); }
  // Whether a try of the link has work: sales to post, or the day's file
  // to look through.
  bool Due() const { return Count() > 0 || dayFileDue_; }

  // What the outside database's table of posted sales holds under a sale's
  // number (its store and machine text, its day and its receipt number),
  // each row known by its check sum: no row but sales of the sale's own
  // day's file (`target`, native: this register's, before the day's numbers
  // ran past 9999), the sale itself, or another sale (a sale lost here
  // before, another writer under this register's text). `others` gets
  // every row that is not the sale. The day's file is read only when a row
  // is not the sale. Asked on the open link, inside the posting's
  // transaction when one is begun: kFailed when the link failed.
  enum class Held { kFailed, kFree, kThisSale, kAnother };
  Held HeldUnder(const uint8_t* closing, const std::string& target, std::vector<PostedSale>* others);

 private:
  // A waiting sale, and its note in the notes file when it has one.
  struct Waiting {
    int32_t closingNumber = 0;
    uint8_t closing[line::kSize] = {};
    std::string target;  // stored as the journals store paths
    std::vector<uint8_t> lines;
    uint32_t entryGeneration = 0;  // of its entry in the commit journal, 0 none
    int64_t noteAt = -1;   // its note in the notes file
    // Noted by an earlier release, which noted a sale before its commit:
    // one whose closing record its target file lacks never committed.
    bool noteOfEarlierRelease = false;
    // Marked posted in the journal, and found missing outside.
    bool postedBefore = false;
  };
  // The sales marked posted that CheckPosted lists, and their check: false
  // when the link failed (those not yet asked for stay listed).
  bool checkPostedSales();
  // Whether the target file (native path) holds another sale's closing
  // record under the closing record's receipt number: 1, 0, or -1 when it
  // would not read.
  static int32_t numberTakenThere(const std::string& target, const uint8_t* closing);
  // How one sale's posting again went.
  enum class Posted { kNow, kThere, kClash, kNothingSent, kLinkFailed };
  // Posts one sale again in one transaction of the link, unless the outside
  // database holds it already, or holds another sale under its number
  // (kClash: `others` gets that sale's rows). onlyWhatIsSent: a sale that
  // sends the link nothing (an X reading, a map that takes none of it)
  // leaves no row of its own either.
  Posted postOne(const Waiting& sale, bool onlyWhatIsSent, std::vector<PostedSale>* others);
  // Today's sales of the day's file the outside database lacks, listed to
  // go out again: 1 looked through, 0 not now (another register's commit
  // holds the settings, the disk would not read, the link could not say).
  int32_t lookInDayFile();
  // Tells the shop, once, of the sales posted again that the outside
  // database had lost, once none of them is left to go.
  void tellPostedAgain();
  // The sales posted again are kept on the disk until they are told
  // ("Reposted.jnl" beside the notes): a register stopped before its box
  // tells them at its next start. Each is written before its posting
  // commits; the next start tells those the outside database holds (a
  // file the disk fails to read, or damaged entries, told in a box). Told,
  // they leave the file in one step: what is left, another register's
  // entries among it, takes the file's place whole, or the file goes.
  std::string repostedPath() const;
  void keepReposted(const uint8_t* closing, bool fromDayFile);
  void readReposted();
  bool confirmReposted();
  void forgetReposted(const std::vector<std::vector<uint8_t>>& told);
  std::string notesPath() const;
  // The closing records of the sales still waiting to go out.
  std::vector<const uint8_t*> waitingClosings() const;
  int32_t carryToNotes();
  // The waiting sales posted now (or found never committed) leave the list;
  // false when the notes file could not be read (they stay listed) or
  // written.
  bool settle(const std::vector<size_t>& settled);
  // Tells the shop of committed sales its target files no longer hold as
  // they were committed, which went out (or were found out already) as
  // their notes and entries hold them.
  void tellSentFromNotes(const std::vector<size_t>& sent) const;
  // The notes file shorter than its mark, or gone (size 0), or the mark
  // damaged: told in the error log, and in a box of its own when inABox
  // (else the box of the file's damage says it, with lostText).
  void tellNotesLost(const std::string& path, int64_t size, int64_t mark, bool inABox) const;
  static std::string lostText(int64_t mark);

  EngineCore& engine_;
  std::vector<Waiting> waiting_;
  std::vector<Waiting> toCheck_;
  // Today's sales of the day's file the outside database lacked, in the
  // file's order, still to go out; they need no note: the next look
  // through the file finds them again.
  std::vector<Waiting> fromDay_;
  bool dayFileDue_ = false;
  // The closing records of the sales posted again that the outside
  // database had lost, not yet told.
  std::vector<std::vector<uint8_t>> postedAgain_;
  bool fromDayFile_ = false;  // some of them the day's file alone showed
  // This run's word of the first sales of a day the table of posted sales
  // cannot judge (PostedRowsUnknown).
  uint16_t unjudgedDay_ = 0;
  int64_t unjudged_ = 0;
  // Sales an earlier run kept as posted again and did not tell: told once
  // the outside database is found to hold them.
  struct Reposted {
    std::vector<uint8_t> closing;
    bool fromDayFile = false;
  };
  std::vector<Reposted> toConfirm_;
  bool folderSynced_ = false;  // the notes file's folder entry is on the disk
};

}  // namespace varnex::reg
