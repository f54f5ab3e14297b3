// JournalDamage: what the start's replay of the commit journal found that
// is no sound entry, and the telling of it. The walk over the journal's
// entries (commit_journal.cpp) notes its findings (JournalFindings) as it
// meets them, before the replay writes anything; once the replay and the
// day's file are done, the start hands them to JournalDamage::Tell, its one
// door: the numbers the lost sales took go past the day's mark, the damaged
// journal is kept beside itself ("Commit.jnl.damagedN"), and the manager
// is told in one box and in Error.log. What it named stays for the check of
// the day's file that follows (CheckDayFile), which tells nothing twice.
// How damage and what stands past the journal's last entry are told apart
// is said at the top of commit_journal.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/register/engine/outside_posting.h"

namespace varnex::reg {

class EngineCore;
class DataFile;

// Bytes of a generation's region that hold no sound entry, with a sound
// entry of the same generation after them. Each entry is synced before the
// next one is written, and a write cut short by a crash is the last thing
// written: bytes that are no entry before a sound one are damage (a block
// the disk gave back wrong, zeroed or missing), and the sales they held are
// lost to the replay. What can be told of those sales is kept here.
struct DamagedStretch {
  uint32_t generation = 0;
  int64_t from = 0, to = 0;  // its bytes in the journal
  std::string target;        // the target of the sound entry after it (stored form)
  int32_t firstAfter = 0;    // and where that entry's records begin in it
  // Receipt numbers: of the sound entry before it in the same target (-1
  // none), of the one after it, and of a closing record the stretch's own
  // first entry still gives where its head reads (-1 none).
  int32_t receiptBefore = -1, receiptAfter = -1, receiptRead = -1;
  // A stretch at the end of a generation's entries that the tail or the
  // seal of an entry ends: the last sales written there (damage only where
  // a sound entry of a later generation follows; else what stands past the
  // journal's entries, see the top). How many entries it held (-1: not
  // known), and the target is then the last sound entry's, or the one its
  // last entry's head still names.
  bool atEnd = false;
  int32_t entries = -1;
  // The receipt number the last entry's seal gives (-1 none): the last
  // sale committed.
  int32_t receiptLast = -1;
  // At the end of a journal shorter than it was written ahead: the entries
  // it lost cannot be counted.
  bool cut = false;
};

// What a replay's walk found besides the sound entries it replayed.
struct JournalFindings {
  // The journal (native path), and the engine's own handle on it when it
  // holds it open (null: the copy of a damaged journal opens it by path).
  std::string journalPath;
  DataFile* journal = nullptr;
  // The journal missing, or without a sound header, while the mark beside
  // it says sales since the last checkpoint may be in it alone.
  enum class Lost { kNo, kMissing, kNoSoundHeader };
  Lost lost = Lost::kNo;
  // The damaged stretches, in the journal's order; receiptBefore given
  // wherever the entries or the target, as it stood before the replay
  // wrote, still tell it.
  std::vector<DamagedStretch> damaged;
  // Paths of the journal that lead outside the data folder (never
  // followed), each once, and the receipt numbers of the sales whose
  // records they would have taken, each once: damage too.
  std::vector<std::string> refusedPaths;
  std::vector<int32_t> refusedReceipts;
  // Past the end of the entries, which no sound entry follows: no damage,
  // but a sale may have been given there. The numbers a seal or a head
  // there names (the sales' target, stored form; empty: not known), how
  // many entries a tail shows there at least, and the last sale the header
  // names past the end (receipt -1: none).
  bool pastEnd = false;
  std::vector<int32_t> endNamed;
  int32_t endEntries = 0;
  std::string endTarget;
  int32_t givenReceipt = -1;
  std::string givenTarget;
  // Today's daily receipt file (native; empty: the project names none) and
  // its day (DOS date), for the numbers the lost sales took today.
  std::string daily;
  uint16_t today = 0;

  bool damage() const { return !damaged.empty() || !refusedPaths.empty(); }
};

// Receipt numbers as the boxes name them; a long list (a cut that took many
// sales) by runs: "5～130".
std::string receiptList(const std::vector<int32_t>& receipts);

class JournalDamage {
 public:
  explicit JournalDamage(EngineCore& engine) : engine_(&engine) {}

  // The findings of a replay told. A journal lost with sales in it: kept
  // beside itself (when anything of it is there), noted in Error.log, and
  // LostText says so; false. Else, with damage or anything past the last
  // entry, the day's mark of the settings record goes past the numbers the
  // lost sales took (see takeNumbers); damage is told once the journal is
  // kept beside itself, the sales that may not have been recorded alone
  // without it. False (the last error set) when the copy could not be
  // made, or the settings record not read or written: the start stays
  // shut, and the next one tells it again.
  bool Tell(const JournalFindings& found);
  // The start's box when the journal that holds sales is missing or has no
  // sound header (empty otherwise).
  const std::string& LostText() const { return lostText_; }
  // The runs of receipt numbers the day's file lacks, less those Tell named
  // already (as lost to the damage, or as the last sales, which may not
  // have been recorded): told once.
  void LeaveOutTold(std::vector<std::pair<uint16_t, uint16_t>>& lost) const;

  // The sales of today the outside database holds for this register (a
  // linked shop posts each sale in its commit), weighed once a start
  // against what the register gave: a journal and a day's file that lost
  // their last syncs whole look sound, while the outside database, which
  // syncs on its own, kept those sales. Each sale held there that is no
  // sale of the day's file (by its number and its check sum), under a
  // number past the last one given today (the day's file and its mark), is
  // a sale the register lacks: its number is named in one box and in
  // Error.log, and the day's mark goes past it, so that no later sale takes
  // it again. Asked once with the link open (the replay's own question
  // reused when it asked); with the link away at the start, asked as soon
  // as it is back, before any waiting sale goes out; asked again once a
  // posting met another writer's row (WeighAgain). inCommit: the commit
  // holds the settings table (and the day's file) already. 1 weighed (or
  // nothing to weigh); still due, with the
  // waiting sales kept waiting: 0 when the disk here would not read or
  // write the day's file or the settings record, or another process holds
  // it (the link goes on; the next commit weighs by the mark it holds),
  // -1 when the outside database could not be asked.
  int32_t WeighNumbersHeldOutside(bool inCommit);
  bool NumbersOutsideDue() const { return numbersDue_; }
  // The outside database's numbers are weighed again before the next sale
  // goes out: a posting found another writer's row under a number of this
  // register's, and the rows it may have put further on are learnt now, not
  // at the next start.
  void WeighAgain() {
    numbersDue_ = true;
    outsideAsked_ = false;
  }
  // A sale committed here whose number the outside database holds for
  // another sale: its closing record, and the rows under that number that
  // are not the sale.
  struct NumberClash {
    const uint8_t* closing;
    std::vector<PostedSale> others;
  };
  // Those sales told once each (a box naming both sales of each number,
  // and Error.log); they are never posted over the others. True when one
  // was told now.
  bool TellNumbersClash(const std::vector<NumberClash>& clashes);

 private:
  // The receipt numbers of the sales the damaged stretches took, as far
  // as the stretches tell them.
  void countLost(const std::vector<DamagedStretch>& stretches);
  // Once the replay is done: the day's mark of the settings record goes
  // past the numbers the sales lost at the journal's end took in today's
  // file, up to the last sale the journal's header names (each commit
  // writes it there) or a tail, a seal or a head past the entries' end
  // names, and past those of today the outside database holds beyond the
  // day's last (a linked shop posts each sale in its commit), so that no
  // later sale takes one again. Those the day's file lacks are named: with
  // the lost sales where damage was found, else among the sales that may
  // not have been recorded. A number not known is the one after the last
  // kept. No number whose closing record the day's file holds is named.
  // False when the settings record could not be read, or not written.
  bool takeNumbers(const JournalFindings& found);
  // Keeps the damaged journal, tells the manager in one box and notes it in
  // Error.log: false (the last error set) when the copy could not be made.
  bool tellDamage(const JournalFindings& found);
  // Tells the manager in one box, and Error.log, that the sales of
  // mayBeLost_, the last ones before the register stopped, may not have
  // been recorded.
  void tellMayBeLost(const JournalFindings& found);
  void tellLost(const JournalFindings& found);

  EngineCore* engine_;
  bool found_ = false;
  // The receipt numbers of the sales not put back, and how many stretches
  // gave none.
  std::vector<int32_t> receipts_;
  int32_t unknown_ = 0;
  // The sales lost at the end of the journal's entries (their numbers,
  // where known) and their target (stored form; empty: not known).
  std::vector<int32_t> atEnd_;
  bool atEndUnnumbered_ = false;
  std::string atEndTarget_;
  // The journal cut short where no entry's number read: the sales past
  // the cut are among the unknown ones.
  bool cutUnnumbered_ = false;
  // The numbers taken past the end that the day's file lacks: the sales
  // the start says may not have been recorded.
  std::vector<int32_t> mayBeLost_;
  std::string lostText_;
  // The outside database's answer of today's posted sales, once asked (the
  // replay's, or the weighing's), its day, and whether the weighing is
  // still due.
  bool outsideAsked_ = false;
  uint16_t outsideDay_ = 0;
  std::vector<PostedSale> outsideSales_;
  bool numbersDue_ = true;
  // Clashes told already, by their closing records' CRC.
  std::vector<uint32_t> clashesTold_;
};

}  // namespace varnex::reg
