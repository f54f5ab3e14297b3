// The commit journal: how a sale's posting survives a crash at any write and
// a power cut with one sync per sale, the tables and the daily receipt file
// synced only at checkpoints.
//
// A commit (commit.cpp) first works the whole posting out without writing a
// table: every record the posting reads and changes is staged (SalePosting,
// posting.cpp), with its image before and after (later reads of the commit see the staged image;
// records the commit adds, a new customer or PLU item, are staged as
// appended). Then, in this order:
//   1. one journal entry carries the whole sale: the records it appends to
//      its target file (its lines and its closing record, at their record
//      numbers) and the staged images. It is written (in one write, or a
//      piece at a time for a sale of many lines) and synced: the commit
//      point. A sale whose entry is whole in the journal is committed; one
//      whose entry is not was never committed, and nothing of it was
//      written anywhere else. Should the entry's sync fail, the entry is
//      taken back (its head zeroed and synced) before the failure is told,
//      so that no replay commits it later; should that fail too, the
//      register commits nothing more until it starts again;
//   2. the sale's records go into the daily receipt file (in one write, or
//      a piece at a time as in the entry), and the after-images into the
//      tables, none of them synced. Should the daily file refuse the sale's
//      records (a full disk), the entry is taken back (its head zeroed and
//      synced) before anything else of the sale is written, and the commit
//      fails.
// Every SaleJournals::kCheckpointInterval sales (and at close, after a recovery
// and before an entry that would not fit) the checkpoint forces to disk every
// file that the sales of the generations it ends may have changed (the
// tables, their indexes, the target of each of their entries, today's daily
// file, the folders whose entries changed, and the receipt CSV wherever it
// lies), then starts a new generation of the journal. Those files are the
// engine's own, named by the project and by the entries themselves: so they
// are the same whichever register of the data folder committed the sales,
// in this process or another, and whatever path reached the folder (a
// link, "..", a bind mount); never chosen by their times. The first
// checkpoint after a start syncs every file of the data folder. A file it
// cannot sync fails the checkpoint, and the journal keeps its entries:
// the journal therefore always covers every change of a committed sale that
// may not be on disk yet. The commit's own checkpoint (and the idle tick's)
// runs beside the register: what the tables' holds keep in memory goes into
// their files (the holds go on), the commits go on at once
// with the next generation in the journal's other region, and a thread
// forces the files to disk; once it is done, the header names the next
// generation, written with the following commit's entry and its sync. Until
// then a start replays both generations, in order. A checkpoint begins only
// once the one before is done, so no more than two generations are ever
// current, one in each region. A temporary file removed after its sale's commit
// is synced away at the checkpoint too (at once when its folder lies outside
// the data folder): until then a power cut may bring it back, and the
// interrupted-sale scan, which asks the daily file first (after the start
// has finished every committed sale), removes it unasked.
//
// Between sales the commit's tables and the journal stay open (the
// library's lingering holds, zemta/filedb.h), so that sales following one
// another open and lock nothing: the tables' records are read from memory
// and their changes wait for the checkpoint, which closes the holds first.
// Any other change to a table, a project operation or an open of one of its
// files from this process ends the holds at once, and the main window's
// idle tick ends them a second after the last sale, so that another program
// or register of the data folder waits that long at most. However a hold
// ends, records it kept in memory that the disk then refuses (a full disk)
// are cut off their file: the journal, which still holds their sales, puts
// them back before the next commit, and no checkpoint leaves its entries
// behind before it has.
//
// Recovery at start (RecoverCommits) replays the entries of the current
// generation in order. The sale's records are written to the target where
// the file does not hold them already (the daily file stays byte for byte
// its own format; a daily file that is gone is made again, the records
// before the journal's left as zeros that the start tells as lost, unless
// a later entry began the file anew over the sale's place). Each image's
// record is set to the after-image when it holds the before-image (or a
// write of the after-image cut short), and left when it holds anything else:
// the after-image already, or a later image (of a later sale, or of a change
// made outside the commit). Replaying in order takes a record through the
// same chain of images the commits did, so a record that reached disk at any
// point of the chain ends at its last image, and replaying twice changes
// nothing. Should a write after the commit point fail while the register
// runs, the same replay mends the files before the next commit.
//
// The journal is written ahead to its full size once (zeros), so that a
// sync after an entry has no block to allocate and no size to record: only
// the entry's own blocks go to the disk. Entries of an earlier generation
// stay behind in the file, and their generation number tells them apart.
//
// Journal file "Commit.jnl" beside the daily receipt files, little-endian:
//
//   offset  size  content
//   0       512   header slot 0, the rest of its 4 KiB block zero
//   4096    512   header slot 1, likewise
//   8192    2 MiB region 0: the entries of an even generation, one after
//                 the other, then whatever an earlier generation left
//                 (zeros at first)
//   2105344 ...   region 1: those of an odd generation, likewise; it runs
//                 to the end of the file, which a sale too long for a
//                 region makes longer
//
// The slots lie in blocks of their own, so that a block the disk gives
// back wrong (zeroed, or torn by a power cut on flash) leaves the other
// slot standing. A header slot, written whole:
//
//   0       4     "VXJT"
//   4       4     generation number g, from 1
//   8       4     the last sale given: its entry's generation (0: none
//                 written yet, and the rest zero)
//   12      4     where its entry ends
//   16      4     the receipt number of its closing record (-1 none)
//   20      260   its target's native path, as in the entry
//   280     228   zero
//   508     4     CRC-32 of bytes 0 to 507
//
// The slot's check covers all of it, so that a slot mixed from two writes
// (a header cut short over the one before, or over zeros) is no header.
// Each commit writes its sale, as the last one given, into the slot that
// does not hold the current header, with the header's generation, in its
// entry's sync; so both slots come to name the current generation, and the
// later of their sales is the last one committed. A journal cut short
// loses its last entries, and their seals with them, but not the slots:
// the numbers from the day file's last up to the last sale given went with
// it, and no later sale takes one again. No sync ever writes both slots:
// a checkpoint writes its header into each in a sync of its own, the
// commit that moves the header on after a checkpoint beside the register
// writes its sale into that header, and where the slots still name
// different generations the current one is synced first.
// Journals of earlier releases kept both slots in the first block, at 0
// and 512, and their entries from 1024 (in two regions of 2 MiB, or all in
// one); they are read as they were written, a slot "VXJS" as above, or:
//
//   0       4     "VXJH"
//   4       4     generation number g, from 1
//   8       4     CRC-32 of bytes 0 to 7
//   12      4     2: the entries lie in the two regions (a journal of an
//                 earlier release still has 0 here and its entries at 1024)
//   16      4     CRC-32 of bytes 0 to 15 (which checks bytes 12 to 15 only)
//
// and the first checkpoint leaves their entries behind and writes a slot
// of blocks where the current slot is not: at 4096 beside a current slot
// at 0, else at 0 (512 bytes, the current slot at 512 untouched). A kill
// before that write is done leaves the earlier header current, its entries
// on the disk already; a slot of blocks that is sound says the journal is
// laid out in blocks.
//
// The current generation is the larger of the sound slots; a start replays
// its entries, then those of g + 1 in the other region (and, should the
// slot of g + 1 have been lost with g + 2 begun in g's region, those of
// g + 1 and g + 2 only). A header is written into the slot that does not
// hold the current one, so that a write cut short leaves the other slot
// standing. With no sound slot the journal holds no committed sale, unless
// "Commit.due" says otherwise (below).
//
// An entry:
//
//   0       4     "VXJ5" ("VXJ4", "VXJ3" and "VXJ2": entries of earlier
//                 releases, without the tail; "VXJ3" and "VXJ2" without the
//                 outside state at 542 either, and "VXJ2" without the
//                 temporary file's path at 282; no seal follows them)
//   4       4     entry length L in bytes, all of it
//   8       4     generation number of the header it was written under
//   12      4     record number of the sale's first record in the target
//   16      4     the sale's record count d (its lines and closing record)
//   20      260   the target file's native path, relative to the data folder
//                 when it lies in it, zero-padded
//   280     2     image count
//   282     260   the sale's temporary file's native path, relative to the
//                 data folder when it lies in it, zero-padded (none: empty)
//   542     4     the outside state: 0 the sale sent the ODBC link nothing,
//                 1 it waits for its posting outside, 2 posted (written in
//                 place, unsynced, once the link's commit answered; the CRC
//                 takes a 2 here for the 1 it was written with)
//   546     96 d  the sale's records as the target holds them
//   ...     ...   images, each: u16 table index (records.h), u16 flags (bit 0:
//                 appended by the commit), i32 record number, u16 record
//                 length n, then n bytes before and n bytes after (the
//                 before-image of an appended record is zero)
//   L - 16  4     the tail: "VXJE"
//   L - 12  4     the generation number again
//   L - 8   4     the entry length L again
//   L - 4   4     CRC-32 of bytes 0 to L - 5
//
// The entry's last piece goes on with zeros up to the start of the next
// block of 4 KiB (none when the entry ends at one), and there the entry's
// seal, in the same write and the same sync:
//
//   0       4     "VXJL"
//   4       4     the generation number again
//   8       4     how far back the entry begins
//   12      4     the entry length L again
//   16      4     the receipt number of the sale's closing record (-1 none)
//   20      4     CRC-32 of bytes 0 to 19
//
// The next entry begins right after the entry, over the zeros and the seal.
// A block the disk gives back wrong holds no byte of both an entry and its
// seal, so that the seal of the last entry outlives damage to any part of
// the entry: its tail too, which nothing else after the last entry shows.
//
// The entries end at the first one that is cut short, fails its CRC or
// carries another generation (the crash came while it was written, or it is
// left from before the last checkpoint), unless a sound entry of the same
// generation follows it in its region: each entry is synced before the
// next is written, so bytes that are no entry before a sound one are
// damage (a block the disk gave back wrong), not a crash. The walk then
// goes on with the sound entry: the start replays every sound entry, keeps
// the damaged journal beside it ("Commit.jnl.damagedN", synced, before the
// checkpoint writes over it), and tells the manager in one box and in
// Error.log which sales it could not put back, by their receipt numbers
// where the entries around the damage, the daily file or the damaged bytes
// still give them (never one whose closing record today's file holds). The
// sales after the damage go into their daily file right after its whole
// sales (no hole where a lost sale's lines would have been), records they
// appended right after their table's own, and each record they changed
// that holds none of their images (its last image from before the damage
// was lost with it) takes the last image they left: each image is the
// whole record after its sale. (Bytes at the end of a generation's entries
// that show a tail, a seal or a cut, with sound entries of a later
// generation after them, are damage the same way.)
//
// What a power cut or the disk left after the last sound entry is no proof
// of damage: the blocks of one sync reach the disk in no promised order,
// so a write the cut tore may leave its tail or its seal without its head,
// and a block the disk lost there looks the same. One rule holds at the
// journal's end: every receipt number that the header's last sale, a seal,
// or the head of an entry a tail or a seal shows there names past the last
// sound entry counts as given (one an entry where a tail shows entries and
// no number), so the day's mark of the settings record goes
// past it and no later sale takes it again (the outside database and the
// printed receipt may hold it): a number skipped is harmless, one given
// twice is not. Those that today's daily file lacks are named in one box,
// as the last sales before the register stopped, which may not have been
// recorded; the journal is not called damaged, and no copy of it is kept.
// The start then checkpoints, so that no sale is written over part of what
// stood there.
//
// "Commit.due" beside the journal says the journal alone may hold sales of
// a generation: "VXJD", the generation (0: none), CRC-32 of bytes 0 to 7;
// written and synced before the first entry of each generation (a sync a
// generation; a sale that then does not commit takes it back), cleared
// once a checkpoint's synced header leaves the generation behind. A journal missing, empty or with no sound slot while
// the mark names a generation (or is damaged itself) is told, and the
// start stays shut: it is never taken for a journal that holds nothing, and
// never made anew over the sales it held. Once they are dealt with, the
// engineer removes the mark.
//
// A read of the journal that the disk
// fails ends nothing and finds no journal empty: the start, the commit and
// the checkpoint fail on it (the last error set, 31 for a disk's I/O error),
// and the journal stays as it is, neither made anew nor its header moved,
// for the next try.
//
// A sale that sent the link anything waits for its posting outside in its
// entry (the outside state): no file of its own is written or synced for
// it. Posted, the state becomes 2 without a sync, written into the entry
// that the journal holds for that sale now (found by its generation, its
// target and its closing record; never at a place remembered from when it
// was written, which another engine's checkpoint may since have given to
// other sales); a start after a crash finds the sales whose state is still
// 1 among the current generation's entries and posts them again
// (outside_queue.cpp), each only when the outside database lacks it. A
// sale still waiting at a checkpoint, which ends its entry's generation,
// moves into the notes of "Outside.jnl" first.
//
// Several engines may commit on one data folder: registers on other
// machines of a shared folder, a second register or a tool of this one,
// each in a process of its own, none knowing what the others keep in
// memory. So whatever must happen before an entry may be left behind is on
// the disk, and whichever engine checkpoints does it:
//   - a sale waiting for its posting outside says so in its entry: the
//     checkpoint carries every such sale of the generations it ends into
//     the notes, whichever engine committed it;
//   - a committed sale whose records did not all reach their files (a write
//     after its commit point failed, a hold's end met a full disk) is
//     marked by "Commit.mend" beside the journal (a count of the marks, 4
//     bytes): every engine, before it commits or checkpoints, finds the
//     mark, replays the journal and takes the mark away (unless another
//     engine marked again meanwhile). The mark is not synced: after a power
//     cut every start replays the journal anyway;
//   - a register killed while its hold kept a committed sale's new records
//     in memory marks nothing: an engine that takes the tables up after
//     others may have had them looks for a record that an entry appended
//     and its table lacks, and replays the journal first when one does;
//   - a register killed past a sale's commit point, before its lines were
//     in the daily file or its images in the tables, marks nothing either:
//     the same engine looks at the journal's last sale (nobody commits
//     while a register holds the tables, so a sale left half written is
//     the last one) and replays first when its daily file lacks its lines
//     or a record it changed still holds the image from before it.
// An engine that only reads the folder (a tool beside a running register)
// never replays, repairs or checkpoints: those are the registers' own.
#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "app/register/engine/commit_run.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/journal_damage.h"
#include "app/register/engine/journal_marks.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/engine/sale_posting.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "zemta/csr.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"
#include "zemta/fileproj_upkeep.h"

namespace varnex::reg {
namespace {

const char kJournalName[] = "Commit.jnl";
// Header slots of today's layout, each in a 4 KiB block of its own, and
// those of the earlier layouts (both slots in the first block).
const char kBlockSlotMagic[4] = {'V', 'X', 'J', 'T'};
const char kSlotMagic[4] = {'V', 'X', 'J', 'S'};
const char kHeaderMagic[4] = {'V', 'X', 'J', 'H'};
const char kEntryMagic[4] = {'V', 'X', 'J', '5'};
// The entry's tail, which says where it began (see the top).
const char kEntryTailMagic[4] = {'V', 'X', 'J', 'E'};
constexpr uint32_t kEntryTail = 16;
// The seal after an entry, at the start of the block after its last byte
// (see the top).
const char kSealMagic[4] = {'V', 'X', 'J', 'L'};
constexpr uint32_t kSealSize = 24;
// Entries of earlier releases: without the tail, without the outside state
// too, and without the temporary file's path either.
const char kEntryMagicWithoutTail[4] = {'V', 'X', 'J', '4'};
const char kEntryMagicWithoutOutside[4] = {'V', 'X', 'J', '3'};
const char kEntryMagicWithoutTemporary[4] = {'V', 'X', 'J', '2'};
constexpr int64_t kSlotSize = 512;
// A disk gives back whole blocks of 4 KiB wrong (zeroed, or the block of
// a page write the power cut tore on flash): the two slots lie in blocks of
// their own, so that one bad block leaves the other slot standing.
constexpr int64_t kBlock = 4096;
constexpr int64_t kFirstEntry = 2 * kBlock;
// Where the earlier layouts began their entries, after slots at 0 and 512.
constexpr int64_t kEarlierFirstEntry = 2 * kSlotSize;
// Each region has room for twice the sales of the usual size between
// checkpoints (a five-line sale takes about 7.5 KiB); a sale that does not fit after the
// others brings the checkpoint forward, one that does not fit alone goes
// into the second region, which the file grows for.
constexpr int64_t kRegionSize = 2 * 1024 * 1024;
constexpr int64_t kJournalSize = kFirstEntry + 2 * kRegionSize;
constexpr uint32_t kTwoRegions = 2;
constexpr uint32_t kPathField = 260;
constexpr uint32_t kEntryHead = 546;
constexpr uint32_t kEntryHeadWithoutOutside = 542;
constexpr uint32_t kEntryHeadWithoutTemporary = 282;
constexpr uint32_t kOutsideAt = 542;
constexpr uint32_t kOutsideNone = 0, kOutsideWaiting = 1, kOutsidePosted = 2;
constexpr int32_t kAppend = 0x7FFFFFFF;

DataFile openJournal(const std::string& path) {
  return DataFile::open(path, platform::kFileRead | platform::kFileWrite, platform::kShareNone,
                        platform::kOpenAlways);
}

// Where a journal keeps its slots and its entries: today's blocks, or one
// of the earlier layouts (slots at 0 and 512; entries from 1024 in two
// regions, or all in one).
enum class Layout { kBlocks, kEarlierTwoRegions, kEarlierOneRegion };

// The last sale a commit put into the journal, as a header slot of today's
// layout carries it (see the top): what a journal cut short still tells of
// the sales it took.
struct LastSale {
  uint32_t generation = 0;  // its entry's; 0: none
  int64_t end = 0;          // where its entry ends
  int32_t receipt = -1;     // its closing record's number; -1 none
  std::string target;       // stored form
  bool after(const LastSale& other) const {
    return generation != other.generation ? generation > other.generation : end > other.end;
  }
};
constexpr uint32_t kLastSaleAt = 8;

// The header as its slots give it.
struct Header {
  uint32_t generation = 0;  // the current generation; 0 when no slot is sound
  Layout layout = Layout::kBlocks;
  int slot = -1;            // the slot holding it
  // Both slots of today's layout sound and of the one generation: the
  // header has not moved since a sync of both (or a slot is damaged).
  bool settled = false;
  // A slot of today's layout is no slot (its block lost, or a write of it
  // torn): the last sale it named is not known.
  bool slotLost = false;
  LastSale lastSale;        // the latest of the sound slots
  uint8_t slotBytes[2][kSlotSize] = {};  // today's slots as they read, sound or not
  // The slots could not be read (the last error set): nothing is known of
  // the journal, least of all that it holds no sale.
  bool unread = false;
  bool twoRegions() const { return layout != Layout::kEarlierOneRegion; }
};

Header readHeader(DataFile& journal) {
  uint8_t slots[kFirstEntry] = {};
  uint32_t done = 0;
  Header header;
  if (!journal.readAt(0, slots, sizeof slots, &done)) {
    header.unread = true;
    return header;
  }
  // Today's slots first: a sound one says the journal is laid out in
  // blocks, whatever an earlier layout left in the first block.
  uint32_t sound[2] = {};
  for (int i = 0; i < 2 && i * kBlock + kSlotSize <= done; ++i) {
    const uint8_t* slot = slots + i * kBlock;
    std::memcpy(header.slotBytes[i], slot, kSlotSize);
    if (std::memcmp(slot, kBlockSlotMagic, 4) != 0 || JournalCrc32(slot, kSlotSize - 4) != getU32(slot, kSlotSize - 4))
      continue;
    sound[i] = getU32(slot, 4);
    LastSale last;
    last.generation = getU32(slot, kLastSaleAt);
    if (last.generation != 0) {
      last.end = getU32(slot, kLastSaleAt + 4);
      last.receipt = getI32(slot, kLastSaleAt + 8);
      last.target = getText(slot, kLastSaleAt + 12, kPathField);
      if (last.after(header.lastSale)) header.lastSale = last;
    }
    if (sound[i] < header.generation) continue;
    header.generation = sound[i];
    header.slot = i;
  }
  header.settled = sound[0] != 0 && sound[0] == sound[1];
  header.slotLost = header.generation != 0 && (sound[0] == 0 || sound[1] == 0);
  if (header.generation != 0) return header;
  for (int i = 0; i < 2 && (i + 1) * kSlotSize <= done; ++i) {
    const uint8_t* slot = slots + i * kSlotSize;
    Layout layout = Layout::kEarlierTwoRegions;
    if (std::memcmp(slot, kSlotMagic, 4) == 0) {
      if (JournalCrc32(slot, kSlotSize - 4) != getU32(slot, kSlotSize - 4)) continue;
    } else if (std::memcmp(slot, kHeaderMagic, 4) == 0 && JournalCrc32(slot, 8) == getU32(slot, 8)) {
      if (getU32(slot, 12) != kTwoRegions || JournalCrc32(slot, 16) != getU32(slot, 16))
        layout = Layout::kEarlierOneRegion;
    } else {
      continue;
    }
    if (getU32(slot, 4) < header.generation) continue;
    header.generation = getU32(slot, 4);
    header.layout = layout;
    header.slot = i;
  }
  return header;
}

// Writes the header of the generation, in today's layout, into the slot
// that does not hold the current one, so that a write cut short leaves the
// current one standing; synced when asked. A journal of an earlier layout
// takes its first slot of blocks where its current slot is not (at 4096
// beside a current slot at 0, else at 0); the first block is written whole
// once the current slot lies in the second, so that no earlier slot at 512
// outlives it.
// The slot carries the last sale given, else the latest the slots carry.
// `current` is the header as the slots read now.
// `over` writes the current slot itself instead: one not yet on the disk,
// written again in the same sync.
// A slot of today's layout naming the generation and carrying the sale;
// `size` bytes, zeros past the slot.
std::vector<uint8_t> slotImage(uint32_t generation, const LastSale& last, int64_t size = kSlotSize) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
  std::memcpy(bytes.data(), kBlockSlotMagic, 4);
  putU32(bytes.data(), 4, generation);
  if (last.generation != 0) {
    putU32(bytes.data(), kLastSaleAt, last.generation);
    putU32(bytes.data(), kLastSaleAt + 4, static_cast<uint32_t>(last.end));
    putI32(bytes.data(), kLastSaleAt + 8, last.receipt);
    putText(bytes.data(), kLastSaleAt + 12, kPathField, last.target);
  }
  putU32(bytes.data(), kSlotSize - 4, JournalCrc32(bytes.data(), kSlotSize - 4));
  return bytes;
}

// The slot writeHeader writes into.
int headerSlotAt(const Header& current, uint32_t generation, bool over) {
  if (current.slot < 0) return static_cast<int>(generation % 2);
  return over ? current.slot : 1 - current.slot;
}

bool writeHeader(DataFile& journal, const Header& current, uint32_t generation, bool sync,
                 const LastSale* lastSale = nullptr, bool over = false) {
  // Without the slots read, the one holding the current header is unknown.
  if (current.unread) return false;
  const int slotAt = headerSlotAt(current, generation, over);
  const std::vector<uint8_t> bytes =
      slotImage(generation, lastSale ? *lastSale : current.lastSale,
                slotAt == 0 && current.layout == Layout::kBlocks ? kBlock : kSlotSize);
  uint32_t done = 0;
  return journal.writeAt(slotAt * kBlock, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) &&
         done == bytes.size() && (!sync || journal.syncData());
}
bool writeHeader(DataFile& journal, uint32_t generation, bool sync = true) {
  return writeHeader(journal, readHeader(journal), generation, sync);
}

// Puts the slot on the disk: written again as it reads, then synced, so
// that a sync that failed before (which may have left its page marked
// written) is not taken for done.
bool syncSlot(DataFile& journal, int slot) {
  uint8_t bytes[kSlotSize];
  uint32_t done = 0;
  const int64_t at = slot * kBlock;
  return journal.readAt(at, bytes, sizeof bytes, &done) && done == sizeof bytes &&
         journal.writeAt(at, bytes, sizeof bytes, &done) && done == sizeof bytes && journal.syncData();
}

// Where the entries of a generation begin, and where its region ends (the
// second region, last in the file, grows with the file).
int64_t regionStart(uint32_t generation, Layout layout = Layout::kBlocks) {
  const int64_t first = layout == Layout::kBlocks ? kFirstEntry : kEarlierFirstEntry;
  return layout != Layout::kEarlierOneRegion && generation % 2 ? first + kRegionSize : first;
}
int64_t regionEnd(uint32_t generation, Layout layout, int64_t fileSize) {
  const int64_t first = layout == Layout::kBlocks ? kFirstEntry : kEarlierFirstEntry;
  return layout != Layout::kEarlierOneRegion && generation % 2 == 0 ? first + kRegionSize : fileSize;
}

// What a read of the journal at an offset found: an entry of the
// generation, none (the generation's entries end there), or nothing known
// (the read failed, the last error set).
enum class Found { kEntry, kNone, kUnread };

Found entryBegins(DataFile& file, int64_t offset, uint32_t generation);

// The generation the commits write: the header's, or the next one once the
// checkpoint beside the register switched to it (switchedTo) or an entry
// of it stands at its region's start. 0 when that could not be read.
uint32_t writingGeneration(DataFile& journal, const Header& header, uint32_t switchedTo) {
  const uint32_t next = header.generation + 1;
  if (header.generation == 0 || !header.twoRegions()) return header.generation;
  if (switchedTo == next) return next;
  // The slot of the next header lost (see walkCurrent): the commits went on
  // to the generation after it.
  switch (entryBegins(journal, regionStart(next + 1, header.layout), next + 1)) {
    case Found::kEntry: return next + 1;
    case Found::kNone: break;
    case Found::kUnread: return 0;
  }
  switch (entryBegins(journal, regionStart(next, header.layout), next)) {
    case Found::kEntry: return next;
    case Found::kNone: return header.generation;
    case Found::kUnread: break;
  }
  return 0;
}

// The zeros a journal is written ahead with, a piece at a time: a quarter
// of a megabyte, so that a journal takes sixteen writes. Not const, so
// that it lies among the zero-filled data, never written to: its pages
// stay the system's one page of zeros and cost no memory of their own.
std::array<uint8_t, 256 * 1024> kZeros{};

// The journal written ahead with zeros to the size of both regions (a
// journal of an earlier release had one). Unsynced: an entry's sync puts
// the size it needs on the disk.
bool growJournal(DataFile& journal) {
  int64_t at = journal.size();
  if (at < 0) return false;
  while (at < kJournalSize) {
    const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(kJournalSize - at, kZeros.size()));
    uint32_t done = 0;
    if (!journal.writeAt(at, kZeros.data(), piece, &done) || done != piece) return false;
    at += piece;
  }
  return true;
}

// One entry as read back from the journal.
struct Entry {
  int32_t first = 0;
  std::vector<uint8_t> records;
  std::string target;
  std::string temporary;  // the sale's temporary file (stored form), or empty
  uint32_t outside = 0;   // the outside state
  uint32_t generation = 0;  // the generation it was written under
  // Damage came before it among its generation's entries (the walk's).
  bool afterDamage = false;
  // Its tail was damaged alone, and read as its head says it was written.
  bool tailMended = false;
  struct Image {
    TableIndex table;
    bool appended;
    int32_t number;
    std::vector<uint8_t> before, after;
  };
  std::vector<Image> images;
};

// Where the seal of an entry that ends at `end` lies: the start of the
// first block holding none of its bytes.
int64_t sealAt(int64_t end) { return (end + kBlock - 1) / kBlock * kBlock; }

// An entry's seal as read back: where the entry it seals begins, its
// length, and the receipt number of its sale's closing record (-1 none).
struct Seal {
  int64_t entryAt = -1;
  uint32_t length = 0;
  int32_t receipt = -1;
};

// The seal of an entry of the generation, when the bytes at a block's
// start (`at`) are one.
std::optional<Seal> sealOf(const uint8_t* bytes, int64_t at, uint32_t generation) {
  if (std::memcmp(bytes, kSealMagic, 4) != 0 || getU32(bytes, 4) != generation ||
      JournalCrc32(bytes, kSealSize - 4) != getU32(bytes, kSealSize - 4))
    return std::nullopt;
  Seal seal;
  seal.entryAt = at - getU32(bytes, 8);
  seal.length = getU32(bytes, 12);
  seal.receipt = getI32(bytes, 16);
  if (seal.length < kEntryHead + kEntryTail || sealAt(seal.entryAt + seal.length) != at) return std::nullopt;
  return seal;
}

// Whether 16 bytes are the tail of an entry of the generation and length
// (its CRC aside).
bool isTailOf(const uint8_t* tail, uint32_t generation, uint32_t length) {
  return std::memcmp(tail, kEntryTailMagic, 4) == 0 && getU32(tail, 4) == generation && getU32(tail, 8) == length;
}

// Whether bytes begin with an entry's magic, of this release or an earlier one.
bool isEntryMagic(const uint8_t* bytes) {
  for (const char* magic : {kEntryMagic, kEntryMagicWithoutTail, kEntryMagicWithoutOutside, kEntryMagicWithoutTemporary})
    if (std::memcmp(bytes, magic, 4) == 0) return true;
  return false;
}

// The length of an entry's head, by its magic.
uint32_t entryHeadLength(const uint8_t* bytes) {
  if (std::memcmp(bytes, kEntryMagicWithoutOutside, 4) == 0) return kEntryHeadWithoutOutside;
  if (std::memcmp(bytes, kEntryMagicWithoutTemporary, 4) == 0) return kEntryHeadWithoutTemporary;
  return kEntryHead;
}

// Whether an entry of the generation begins at offset.
Found entryBegins(DataFile& file, int64_t offset, uint32_t generation) {
  uint8_t head[12];
  uint32_t done = 0;
  if (!file.readAt(offset, head, sizeof head, &done)) return Found::kUnread;
  return done == sizeof head && isEntryMagic(head) && getU32(head, 8) == generation ? Found::kEntry : Found::kNone;
}

// Reads the entry of the generation at offset into entry, its length into
// length. An entry cut short, failing its CRC or of another generation is
// none: the generation's entries end there.
Found readEntry(DataFile& file, int64_t offset, int64_t size, uint32_t generation, Entry& entry, uint32_t& length) {
  if (size - offset < static_cast<int64_t>(kEntryHeadWithoutTemporary + 4)) return Found::kNone;
  const Found begins = entryBegins(file, offset, generation);
  if (begins != Found::kEntry) return begins;
  uint8_t head[8];
  uint32_t done = 0;
  if (!file.readAt(offset, head, 8, &done)) return Found::kUnread;
  if (done != 8) return Found::kNone;
  const bool withTail = std::memcmp(head, kEntryMagic, 4) == 0;
  const bool withOutside = withTail || std::memcmp(head, kEntryMagicWithoutTail, 4) == 0;
  const bool withTemporary = withOutside || std::memcmp(head, kEntryMagicWithoutOutside, 4) == 0;
  const uint32_t headLength = entryHeadLength(head);
  // Where the records and images end: before the tail and the CRC.
  const uint32_t tail = withTail ? kEntryTail : 4;
  length = getU32(head, 4);
  if (length < headLength + tail || length > size - offset) return Found::kNone;
  std::vector<uint8_t> bytes(length);
  if (!file.readAt(offset, bytes.data(), length, &done)) return Found::kUnread;
  if (done != length) return Found::kNone;
  entry.generation = generation;
  if (withOutside) {
    entry.outside = getU32(bytes.data(), kOutsideAt);
    // Posted in place after the entry was written whole.
    if (entry.outside == kOutsidePosted) putU32(bytes.data(), kOutsideAt, kOutsideWaiting);
  }
  if (JournalCrc32(bytes.data(), length - 4) != getU32(bytes.data(), length - 4)) {
    // The tail is known from the head: a tail the disk damaged alone, the
    // CRC sound, leaves the entry whole.
    if (!withTail || isTailOf(bytes.data() + length - kEntryTail, generation, length)) return Found::kNone;
    uint8_t* tail = bytes.data() + length - kEntryTail;
    std::memcpy(tail, kEntryTailMagic, 4);
    putU32(tail, 4, generation);
    putU32(tail, 8, length);
    if (JournalCrc32(bytes.data(), length - 4) != getU32(bytes.data(), length - 4)) return Found::kNone;
    entry.tailMended = true;
  }
  entry.first = getI32(bytes.data(), 12);
  const uint32_t records = getU32(bytes.data(), 16);
  entry.target = getText(bytes.data(), 20, kPathField);
  const uint16_t count = getU16(bytes.data(), 280);
  if (withTemporary) entry.temporary = getText(bytes.data(), kEntryHeadWithoutTemporary, kPathField);
  size_t at = headLength;
  if (entry.first < 0 || records > (length - tail - at) / line::kSize) return Found::kNone;
  entry.records.assign(bytes.begin() + at, bytes.begin() + at + records * line::kSize);
  at += records * line::kSize;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + 10 > length - tail) return Found::kNone;
    Entry::Image image;
    const uint16_t table = getU16(bytes.data(), at);
    image.appended = getU16(bytes.data(), at + 2) & 1;
    image.number = getI32(bytes.data(), at + 4);
    const uint16_t n = getU16(bytes.data(), at + 8);
    at += 10;
    if (table >= kTableCount || n != kTables[table].recordLen || at + 2u * n > length - tail) return Found::kNone;
    image.table = static_cast<TableIndex>(table);
    image.before.assign(bytes.begin() + at, bytes.begin() + at + n);
    image.after.assign(bytes.begin() + at + n, bytes.begin() + at + 2 * n);
    at += 2u * n;
    entry.images.push_back(std::move(image));
  }
  return Found::kEntry;
}

// Whether an entry begins at offset whatever its generation, and which:
// 0 when none does (or the read failed, unread set).
uint32_t entryGenerationAt(const uint8_t* bytes) { return isEntryMagic(bytes) ? getU32(bytes, 8) : 0; }

// The receipt number of a sale's closing record (its last record), or -1.
int32_t receiptOf(const uint8_t* closing) {
  return keyType(getU16(closing, line::kKeyCode)) == kKeyClosing ? getU16(closing, line::kPrice) : -1;
}
int32_t receiptOf(const std::vector<uint8_t>& records) {
  return records.size() < line::kSize ? -1 : receiptOf(records.data() + records.size() - line::kSize);
}

}  // namespace

namespace {

// What stands past the bad or missing entry at `from`, in [from, end) of the
// journal, read once: where the next sound entry of the generation begins
// after it (next: -1 when none does before a sound entry of a later
// generation, whose region it now is, or the end); and, where none does,
// the first tail of an entry of the generation that began at `from` or
// after, and the seal of the last such entry.
struct PastEntries {
  bool unread = false;       // a read failed (the last error set)
  int64_t next = -1;
  int64_t tailEnds = -1;     // where that tail ends (-1: none)
  int64_t tailEntryAt = -1;  // and where its entry began
  std::optional<Seal> seal;
};
PastEntries pastEntries(DataFile& file, int64_t from, int64_t end, int64_t size, uint32_t generation, Layout layout) {
  constexpr int64_t kPiece = 256 * 1024;
  // Each piece reaches as far into the next as the longest thing looked
  // for at its last byte: a seal.
  constexpr int64_t kOverlap = kSealSize - 1;
  static_assert(kSealSize >= 12 && kSealSize >= kEntryTail, "a seal is the longest thing read at one place");
  PastEntries found;
  bool entriesEnded = false;  // a later generation's sound entry: none of this one after it
  std::vector<uint8_t> piece;
  for (int64_t at = from; at + kEntryTail <= end; at += kPiece) {
    const int64_t length = std::min(kPiece + kOverlap, end - at);
    piece.resize(static_cast<size_t>(length));
    uint32_t done = 0;
    if (!file.readAt(at, piece.data(), static_cast<uint32_t>(length), &done)) {
      found.unread = true;
      return found;
    }
    const int64_t got = done;
    const int64_t last = std::min<int64_t>(got - kEntryTail, kPiece - 1);
    for (int64_t i = 0; i <= last; ++i) {
      const void* v = std::memchr(piece.data() + i, 'V', static_cast<size_t>(last - i + 1));
      if (!v) break;
      i = static_cast<const uint8_t*>(v) - piece.data();
      const uint8_t* bytes = piece.data() + i;
      const int64_t place = at + i;
      if (!entriesEnded && place > from && i + 12 <= got) {
        const uint32_t generationThere = entryGenerationAt(bytes);
        if (generationThere >= generation) {
          Entry entry;
          uint32_t entryLength = 0;
          switch (readEntry(file, place, size, generationThere, entry, entryLength)) {
            case Found::kUnread:
              found.unread = true;
              return found;
            case Found::kNone:
              break;
            case Found::kEntry:
              if (generationThere == generation) {
                found.next = place;
                return found;
              }
              entriesEnded = true;
              break;
          }
        }
      }
      // Journals of earlier layouts had no seals.
      if (layout == Layout::kBlocks && place % kBlock == 0 && i + kSealSize <= got) {
        const std::optional<Seal> seal = sealOf(bytes, place, generation);
        if (seal && seal->entryAt >= from && (!found.seal || seal->entryAt > found.seal->entryAt)) found.seal = seal;
      }
      const uint32_t entryLength = getU32(bytes, 8);
      if (found.tailEnds >= 0 || std::memcmp(bytes, kEntryTailMagic, 4) != 0 || getU32(bytes, 4) != generation ||
          entryLength < kEntryHead + kEntryTail || place + kEntryTail - entryLength < from)
        continue;
      found.tailEnds = place + kEntryTail;
      found.tailEntryAt = found.tailEnds - entryLength;
    }
    if (got < length) break;
  }
  return found;
}

// Whether the generation's entries may go on past the end of a journal cut
// short, from `at` where the sound ones end: no room for a head there, or
// the head of an entry of the generation whose length runs past it. False
// when a read failed too: the walk reads it again.
bool entriesRunPast(DataFile& file, int64_t at, int64_t size, uint32_t generation) {
  if (at + static_cast<int64_t>(kEntryHeadWithoutTemporary) > size) return true;
  uint8_t head[12];
  uint32_t done = 0;
  return file.readAt(at, head, sizeof head, &done) && done == sizeof head && isEntryMagic(head) &&
         getU32(head, 8) == generation && at + getU32(head, 4) > size;
}

// How many entries of the generation a stretch whose last entry begins at
// `lastBegins` (as its tail or its seal says) held: counted by their heads
// from its start; -1 when a head on the way is no entry's.
int32_t entriesInStretch(DataFile& file, int64_t from, int64_t lastBegins, uint32_t generation) {
  uint32_t done = 0;
  int32_t entries = 1;
  for (int64_t at = from; at != lastBegins; ++entries) {
    uint8_t head[12];
    if (!file.readAt(at, head, sizeof head, &done) || done != sizeof head || std::memcmp(head, kEntryMagic, 4) != 0 ||
        getU32(head, 8) != generation || getU32(head, 4) < kEntryHead + kEntryTail ||
        at + getU32(head, 4) > lastBegins)
      return -1;
    at += getU32(head, 4);
  }
  return entries;
}

// What the first bytes of a damaged stretch still say of its sale: the
// receipt number of a closing record where the head's record count puts it
// inside the stretch, or -1.
int32_t receiptInStretch(DataFile& file, int64_t from, int64_t to) {
  uint8_t head[kEntryHead];
  uint32_t done = 0;
  if (to - from < static_cast<int64_t>(kEntryHead) || !file.readAt(from, head, sizeof head, &done) || done != sizeof head)
    return -1;
  const uint32_t headLength = entryHeadLength(head);
  const uint32_t records = getU32(head, 16);
  if (records == 0 || records > (to - from - headLength) / line::kSize) return -1;
  std::vector<uint8_t> closing(line::kSize);
  if (!file.readAt(from + headLength + (records - 1) * int64_t{line::kSize}, closing.data(), line::kSize, &done) ||
      done != line::kSize)
    return -1;
  return receiptOf(closing);
}

// The target a damaged stretch's first entry still names where its head
// reads (stored form), or empty.
std::string targetInStretch(DataFile& file, int64_t from, int64_t to) {
  uint8_t head[kEntryHeadWithoutTemporary];
  uint32_t done = 0;
  if (to - from < static_cast<int64_t>(sizeof head) || !file.readAt(from, head, sizeof head, &done) ||
      done != sizeof head || !isEntryMagic(head))
    return {};
  return getText(head, 20, kPathField);
}

// The one walk over the journal's entries, for the replay, the checkpoint
// (its files and the sales waiting for the link), the tail of a daily file,
// the entry a posted sale marks and the end the commits write at: each
// whole entry of the generations from `first` to `last`, in order, each in
// its region, is handed to visit (with where it begins) until visit says
// false. Every entry is read or the walk fails: an entry it could not read
// is never the end of the entries. An entry that is bad (cut short, failing
// its CRC) or missing ends a generation's entries only when no sound entry
// of the generation follows it in its region: else it is damage, noted, and
// the walk goes on with the sound entry after it (each entry holds the
// images its sale wrote, so it stands on its own), which it marks so.
struct Walk {
  bool whole = false;       // every entry read and visited; else a read failed (the last error set) or visit stopped
  uint32_t from = 0, to = 0;  // the first and the last generation walked
  uint32_t generation = 0;  // the last generation walked that holds an entry (the first one when none does)
  int64_t end = -1;         // where its entries end
  std::vector<DamagedStretch> damaged;
  // What a tail, a seal or a journal cut short shows past where the last
  // generation's entries end (atEnd set): no damage, as no sound entry
  // follows, but the sales it names may have been given.
  std::optional<DamagedStretch> pastEnd;
};
using EntryVisit = std::function<bool(const Entry& entry, int64_t at)>;

// The latest generation whose entries the journal may hold, as the mark of
// the sales only the journal holds says it beside the journal ("Commit.due",
// written and synced before the first entry of each generation, cleared
// only once a synced header has left its generation behind): no entry of a
// later generation was ever begun, so no byte of one, a tail or a seal, can
// stand in the journal. Every generation may hold entries when the mark is
// missing, damaged or cannot be read, or the file walked is no journal of
// today's layout in its own place.
uint32_t latestGenerationWritten(DataFile& journal, Layout layout) {
  constexpr uint32_t kAny = UINT32_MAX;
  if (layout != Layout::kBlocks || !platform::sameName(platform::fileNameOf(journal.path()), kJournalName))
    return kAny;
  const uint32_t error = platform::lastError();
  const int64_t marked = DueMark::ReadBeside(journal.path());
  platform::setLastError(error);
  return marked < 0 || marked >= DueMark::kUnknown ? kAny : static_cast<uint32_t>(marked);
}

// Without `lookPast`, each generation's entries end at its first bad or
// missing entry, and nothing past it is read: for a caller that takes no
// entry after damage and nothing of what stands past the last entry.
Walk walkEntries(DataFile& journal, uint32_t first, uint32_t last, Layout layout, const EntryVisit& visit,
                 bool lookPast = true) {
  Walk walk;
  walk.from = first;
  walk.to = last;
  walk.generation = first;
  walk.end = regionStart(first, layout);
  // Read before the journal: a generation begun after it is met as the
  // walk finds it. A walk that does not look past the entries needs none.
  const uint32_t latestWritten = lookPast ? latestGenerationWritten(journal, layout) : 0;
  const int64_t size = journal.size();
  if (size < 0) return walk;
  // Damage in one generation comes before every entry of the next one too.
  bool damaged = false;
  bool cutNoted = false;  // the journal's lost end, told once
  // What stands past the end of a generation's entries: damage once a
  // sound entry of a later generation follows it, else the journal's end.
  std::optional<DamagedStretch> pending;
  auto soundEntryFollows = [&] {
    if (!pending) return;
    walk.damaged.push_back(std::move(*pending));
    pending.reset();
    damaged = true;
  };
  for (uint32_t generation = first; generation <= last; ++generation) {
    int64_t at = regionStart(generation, layout);
    const int64_t end = std::min(regionEnd(generation, layout, size), size);
    std::vector<uint8_t> lastRecords;
    std::string lastTarget;
    for (Entry entry;; entry = Entry()) {
      uint32_t length = 0;
      const Found found = readEntry(journal, at, size, generation, entry, length);
      if (found == Found::kUnread) return walk;
      if (found == Found::kNone) {
        // A generation never begun has nothing past its (no) entries to read.
        const PastEntries after = !lookPast || generation > latestWritten
                                      ? PastEntries()
                                      : pastEntries(journal, at, end, size, generation, layout);
        if (after.unread) return walk;
        const int64_t next = after.next;
        if (next < 0) {
          // The generation's entries end here. What a power cut or the disk
          // left after them (a write cut short, its tail or its seal
          // without its head, a block lost, the journal cut short) is no
          // proof of damage while no sound entry follows: blocks of one
          // sync reach the disk in any order. A tail or a seal still says
          // a sale was written there, and which number it took.
          // The stretch from here to `to`, the last sales written.
          auto lastSales = [&](int64_t to) {
            DamagedStretch stretch;
            stretch.generation = generation;
            stretch.from = at;
            stretch.to = to;
            stretch.atEnd = true;
            stretch.target = lastTarget;
            stretch.firstAfter = kAppend;
            if (!lastTarget.empty()) stretch.receiptBefore = receiptOf(lastRecords);
            stretch.receiptRead = receiptInStretch(journal, at, to);
            if (stretch.target.empty()) stretch.target = targetInStretch(journal, at, to);
            return stretch;
          };
          if (after.seal && after.seal->entryAt + after.seal->length >= after.tailEnds) {
            // The seal says where the last entry began, and its sale's number.
            pending = lastSales(after.seal->entryAt + after.seal->length);
            pending->entries = entriesInStretch(journal, at, after.seal->entryAt, generation);
            pending->receiptLast = after.seal->receipt;
          } else if (after.tailEnds > 0) {
            pending = lastSales(after.tailEnds);
            pending->entries = entriesInStretch(journal, at, after.tailEntryAt, generation);
          } else if (layout == Layout::kBlocks && size < kJournalSize && !cutNoted &&
                     entriesRunPast(journal, at, size, generation)) {
            // Shorter than it was written ahead, the journal lost its end
            // to the disk, and the generation's entries ran up to it: how
            // many went with it no byte tells.
            pending = lastSales(size);
            pending->cut = true;
            cutNoted = true;
          }
          break;
        }
        soundEntryFollows();
        DamagedStretch stretch;
        stretch.generation = generation;
        stretch.from = at;
        stretch.to = next;
        if (readEntry(journal, next, size, generation, entry, length) != Found::kEntry) return walk;
        stretch.target = entry.target;
        stretch.firstAfter = entry.first;
        stretch.receiptAfter = receiptOf(entry.records);
        if (lastTarget == entry.target) stretch.receiptBefore = receiptOf(lastRecords);
        stretch.receiptRead = receiptInStretch(journal, at, next);
        walk.damaged.push_back(std::move(stretch));
        damaged = true;
        at = next;
      }
      soundEntryFollows();
      entry.afterDamage = damaged;
      if (!visit(entry, at)) return walk;
      lastRecords = entry.records;
      lastTarget = entry.target;
      at += length;
      walk.generation = generation;
      walk.end = at;
    }
  }
  walk.pastEnd = std::move(pending);
  walk.whole = true;
  return walk;
}

// The generations a start replays: the header's, then (while a checkpoint
// ran beside the register) the next one's in the other region. Should the
// slot of the next header have been lost (damage), the commits may have
// gone on to the generation after it, in the header's own region: then
// that region is theirs, and its entries of the header's generation were
// left behind by the checkpoint that wrote the lost header.
Walk walkCurrent(DataFile& journal, const Header& header, const EntryVisit& visit, bool lookPast = true) {
  if (!header.twoRegions())
    return walkEntries(journal, header.generation, header.generation, header.layout, visit, lookPast);
  const uint32_t afterNext = header.generation + 2;
  Walk walk;
  switch (entryBegins(journal, regionStart(afterNext, header.layout), afterNext)) {
    case Found::kUnread: return walk;
    case Found::kNone:
      return walkEntries(journal, header.generation, header.generation + 1, header.layout, visit, lookPast);
    case Found::kEntry: break;
  }
  return walkEntries(journal, header.generation + 1, afterNext, header.layout, visit, lookPast);
}

// Lists the entry's sale with the sales waiting for the link when the entry
// says it waits (the sale is known by its generation and closing record).
void noteWaiting(OutsideQueue& waiting, const Entry& entry) {
  if (entry.outside != kOutsideWaiting || entry.records.empty()) return;
  const int32_t lines = static_cast<int32_t>(entry.records.size() / line::kSize) - 1;
  waiting.Wait(entry.records.data(), lines, entry.records.data() + static_cast<size_t>(lines) * line::kSize,
               entry.first + lines, entry.target, entry.generation);
}

void notePosted(OutsideQueue& queue, const Entry& entry) {
  if (entry.outside != kOutsidePosted || entry.records.size() < line::kSize) return;
  const int32_t lines = static_cast<int32_t>(entry.records.size() / line::kSize) - 1;
  queue.CheckPosted(entry.records.data(), lines, entry.records.data() + static_cast<size_t>(lines) * line::kSize,
                    entry.first + lines, entry.target);
}

// The records of the whole sales a file holds before record `before`: up
// to its last closing record there. -1 when a read failed.
int64_t wholeSalesBefore(DataFile& file, int64_t before) {
  uint8_t record[line::kSize];
  for (int64_t n = before; n > 0; --n) {
    uint32_t done = 0;
    if (!file.readAt((n - 1) * int64_t{line::kSize}, record, line::kSize, &done) || done != line::kSize) return -1;
    if (keyType(getU16(record, line::kKeyCode)) == kKeyClosing) return n;
  }
  return 0;
}

// Whether an entry's target is a daily receipt file ("DTmmddyy.prf"). A
// sale kept in its temporary file is another matter: that file goes on
// purpose once the sale is done with, and is made again only by the sale
// that began it (never to be offered again as an interrupted sale).
bool isDailyFile(const std::string& path) {
  std::string name = platform::fileNameOf(path);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.size() == 12 && name.compare(0, 2, "DT") == 0 && name.compare(8, 4, ".PRF") == 0;
}

// Puts a committed sale's records into its target where the file does not
// hold them already (with again, where it does too: see writeRecordAgain).
// A daily file that is not there (a power cut took it with a checkpoint's
// sales still in the journal, or the disk lost it) is made again, the sale's
// records at their own places: the records before them, which the journal
// no longer holds, stay a hole of zeros that the start tells as lost
// (CheckDayFile), and *madeAgain says so. An entry after damage in the
// journal whose records would begin beyond the end of a file that is there
// (the sales lost to the damage never reached the file) puts them right
// after the file's whole sales instead, lines of a lost sale without their
// closing record cut off first: no hole of zeros, no lines of another sale
// in front of its own. `placed` gets where they begin. False when a read or
// write failed.
bool writeSaleRecords(const Entry& entry, const std::string& target, bool again, int32_t* placed, bool* madeAgain) {
  *placed = entry.first;
  *madeAgain = false;
  if (entry.records.empty()) return true;
  const bool makeAgain = entry.first == 0 || entry.afterDamage || isDailyFile(target);
  DataFile file = DataFile::open(target, platform::kFileRead | platform::kFileWrite, platform::kShareRead,
                                 makeAgain ? platform::kOpenAlways : platform::kOpenExisting);
  if (!file.isOpen()) return !makeAgain && !dataFileExists(target);
  *madeAgain = file.created() && entry.first != 0;
  int64_t at = static_cast<int64_t>(entry.first) * line::kSize;
  if (entry.afterDamage && !*madeAgain) {
    const int64_t size = file.size();
    if (size < 0) return false;
    if (size < at) {
      const int64_t whole = wholeSalesBefore(file, size / line::kSize);
      if (whole < 0 || !file.cutAt(whole * line::kSize)) return false;
      at = whole * line::kSize;
      *placed = static_cast<int32_t>(whole);
    }
  }
  const uint32_t length = static_cast<uint32_t>(entry.records.size());
  std::vector<uint8_t> current(length, 0);
  uint32_t done = 0;
  if (!file.readAt(at, current.data(), length, &done)) return false;
  if (done == length && current == entry.records && !again) return true;
  return file.writeAt(at, entry.records.data(), length, &done) && done == length;
}

// Writes a table's record `number`, which holds `image`, again as it
// stands, straight into its file (the library writes nothing that the
// record holds already): pages whose write-back the disk failed, which the
// system then takes for clean so that a sync finds nothing to write, go to
// the disk again with the next sync. False when a read or write failed.
bool writeRecordAgain(FileDBHandle table, int32_t number, const std::vector<uint8_t>& image) {
  char path[300] = {};
  if (FileDBGetPathName(table, path) <= 0) return false;
  // A table on the server is the server's to keep.
  if (ZemtaIsRemotePath(path)) return true;
  const int32_t count = FileDBRecGetSize(table);
  if (count < 0 || number >= count) return false;
  // The records end the file: record n lies (count - n) records before
  // its end, whatever the table's header takes.
  DataFile file = DataFile::open(platform::mapPath(path), platform::kFileRead | platform::kFileWrite,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  const int64_t size = file.size();
  const int64_t at = size - static_cast<int64_t>(count - number) * static_cast<int64_t>(image.size());
  uint32_t done = 0;
  return file.isOpen() && size >= 0 && at >= 0 &&
         file.writeAt(at, image.data(), static_cast<uint32_t>(image.size()), &done) && done == image.size();
}

// Writes a file again, whole, as it stands (see writeRecordAgain): for an
// index, which the journal's images do not hold, as the library last wrote
// it. False when a read or write failed.
bool writeFileAgain(const std::string& nativePath) {
  DataFile file = DataFile::open(nativePath, platform::kFileRead | platform::kFileWrite,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  if (!file.isOpen()) return !dataFileExists(nativePath);
  const int64_t size = file.size();
  if (size < 0) return false;
  std::vector<uint8_t> piece(256 * 1024);
  for (int64_t at = 0; at < size;) {
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(size - at, static_cast<int64_t>(piece.size())));
    uint32_t done = 0;
    if (!file.readAt(at, piece.data(), count, &done) || done != count ||
        !file.writeAt(at, piece.data(), count, &done) || done != count)
      return false;
    at += count;
  }
  return true;
}

// Whether a record holds the before-image, or the start of the after-image
// and the rest of the before-image (a write the crash cut short).
bool tornBetween(const std::vector<uint8_t>& current, const std::vector<uint8_t>& before,
                 const std::vector<uint8_t>& after) {
  size_t i = 0;
  while (i < current.size() && current[i] == after[i]) ++i;
  return std::equal(current.begin() + static_cast<std::ptrdiff_t>(i), current.end(),
                    before.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

// The library's CRC-32, the same as every other stored checksum.
uint32_t JournalCrc32(const uint8_t* data, size_t length) {
  return CsrCalcCrc32(data, static_cast<uint32_t>(length), 0xFFFFFFFFu);
}

ClosingRecord FindClosingRecord(const std::string& target, int32_t number, const uint8_t* closing) {
  if (number < 0) return ClosingRecord::kNotThere;
  DataFile file = DataFile::open(target, platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  if (!file.isOpen()) {
    const uint32_t error = platform::lastError();
    return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound ? ClosingRecord::kNotThere
                                                                                          : ClosingRecord::kUnread;
  }
  uint8_t record[line::kSize];
  uint32_t done = 0;
  if (!file.readAt(static_cast<int64_t>(number) * line::kSize, record, line::kSize, &done))
    return ClosingRecord::kUnread;
  return done == line::kSize && std::memcmp(record, closing, line::kSize) == 0 ? ClosingRecord::kThere
                                                                               : ClosingRecord::kNotThere;
}

std::string ShownPath(const std::string& stored) {
  std::string shown = stored;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

std::string SaleJournals::journalPath() const {
  char path[300];
  if (!engine_.Project() || FileProjGetPathName(engine_.Project(), path, 3, kJournalName) != 0) return {};
  return platform::mapPath(path);
}

void SaleJournals::markRepair() {
  journalPending_ = true;
  repair_.Make();
}

namespace {

// A sale's entry but its records (see the top): its head, the generation
// left for the write to fill in, and its images, as the commit staged them;
// the target and the temporary file (empty: none) by their place in the
// data folder (stored form), so that a data folder moved or mounted
// elsewhere still finds them.
struct EntryBytes {
  std::vector<uint8_t> head;
  std::vector<uint8_t> images;
  size_t length = 0;  // the whole entry's
};
EntryBytes entryBytes(const CommitRun& run, const std::vector<SalePosting::StagedRecord>& staged,
                      const std::string& target, const std::string& temporary, bool toPost) {
  EntryBytes entry;
  std::vector<uint8_t>& head = entry.head;
  std::vector<uint8_t>& images = entry.images;
  const size_t recordBytes = static_cast<size_t>(run.recordCount()) * line::kSize;
  head.assign(kEntryHead, 0);
  std::memcpy(head.data(), kEntryMagic, 4);
  putI32(head.data(), 12, run.oldCount);
  putU32(head.data(), 16, static_cast<uint32_t>(run.recordCount()));
  putText(head.data(), 20, kPathField, target);
  // What is written here must read back (readEntry): whole records, an
  // image count that fits its field, images of their table's record length.
  assert(staged.size() <= 0xFFFF);
  putU16(head.data(), 280, static_cast<uint16_t>(staged.size()));
  if (!temporary.empty()) putText(head.data(), kEntryHeadWithoutTemporary, kPathField, temporary);
  putU32(head.data(), kOutsideAt, toPost ? kOutsideWaiting : kOutsideNone);
  for (const SalePosting::StagedRecord& s : staged) {
    assert(s.table < kTableCount && s.after.size() == kTables[s.table].recordLen && s.before.size() == s.after.size());
    uint8_t imageHead[10];
    putU16(imageHead, 0, static_cast<uint16_t>(s.table));
    putU16(imageHead, 2, s.appended ? 1 : 0);
    putI32(imageHead, 4, s.number);
    putU16(imageHead, 8, static_cast<uint16_t>(s.after.size()));
    images.insert(images.end(), imageHead, imageHead + 10);
    images.insert(images.end(), s.before.begin(), s.before.end());
    images.insert(images.end(), s.after.begin(), s.after.end());
  }
  entry.length = kEntryHead + recordBytes + images.size() + kEntryTail;
  putU32(head.data(), 4, static_cast<uint32_t>(entry.length));
  return entry;
}

// The entry of generation `generation` written from `at` (its end's seal at
// `seal`, naming the sale's receipt) but its last piece: the head and the
// first records, further records, the last of them with the images and
// the CRC (a sale of a few lines goes in one write). The last piece, and
// the seal after zeros up to its block, are left in `piece`, `at` where
// they go. False when a record could not be read or a piece written.
bool writeEntryPieces(DataFile& journal, const CommitRun& run, const EntryBytes& entry, uint32_t generation,
                      int64_t seal, int32_t receipt, std::vector<uint8_t>& piece, int64_t& at) {
  const int64_t end = at;
  const size_t length = entry.length;
  const std::vector<uint8_t>& images = entry.images;
  piece = entry.head;
  piece.reserve(kEntryHead + static_cast<size_t>(std::min(run.recordCount(), kRecordsAPiece)) * line::kSize +
                images.size() + kEntryTail);
  uint32_t crc = 0xFFFFFFFFu;
  auto writePiece = [&]() {
    uint32_t done = 0;
    crc = ~CsrCalcCrc32(piece.data(), static_cast<uint32_t>(piece.size()), crc);
    const bool written =
        journal.writeAt(at, piece.data(), static_cast<uint32_t>(piece.size()), &done) && done == piece.size();
    at += static_cast<int64_t>(piece.size());
    piece.clear();
    return written;
  };
  for (int32_t first = 0; first < run.recordCount(); first += kRecordsAPiece) {
    const int32_t count = std::min(kRecordsAPiece, run.recordCount() - first);
    const size_t from = piece.size();
    piece.resize(from + static_cast<size_t>(count) * line::kSize);
    if (!run.readRecords(first, count, piece.data() + from)) return false;
    if (first + count < run.recordCount() && !writePiece()) return false;
  }
  piece.insert(piece.end(), images.begin(), images.end());
  const uint32_t tailAt = static_cast<uint32_t>(piece.size());
  piece.resize(piece.size() + kEntryTail);
  std::memcpy(piece.data() + tailAt, kEntryTailMagic, 4);
  putU32(piece.data(), tailAt + 4, generation);
  putU32(piece.data(), tailAt + 8, static_cast<uint32_t>(length));
  const uint32_t crcAt = tailAt + 12;
  putU32(piece.data(), crcAt, CsrCalcCrc32(piece.data(), crcAt, crc));
  assert(at + static_cast<int64_t>(piece.size()) == end + static_cast<int64_t>(length));
  // The seal, in the same write after zeros up to its block (see the top).
  const size_t sealFrom = static_cast<size_t>(seal - at);
  piece.resize(sealFrom + kSealSize, 0);
  std::memcpy(piece.data() + sealFrom, kSealMagic, 4);
  putU32(piece.data(), sealFrom + 4, generation);
  putU32(piece.data(), sealFrom + 8, static_cast<uint32_t>(seal - end));
  putU32(piece.data(), sealFrom + 12, static_cast<uint32_t>(length));
  putI32(piece.data(), sealFrom + 16, receipt);
  putU32(piece.data(), sealFrom + kSealSize - 4, JournalCrc32(piece.data() + sealFrom, kSealSize - 4));
  return true;
}

}  // namespace

// Made, or read and found spoilt (no sound header: nothing committed in
// it), the journal is written to its full size with the header of
// generation 1, and synced with its folder entry. A journal whose header
// could not be read is left as it is. The current generation, or 0 on
// failure.
uint32_t SaleJournals::readyJournal(DataFile& journal) {
  const int64_t size = journal.size();
  if (size < 0) return 0;
  if (size > 0) {
    const Header header = readHeader(journal);
    if (header.unread) return 0;
    if (header.generation != 0) return header.generation;
  }
  // Sales the journal alone may hold: it is never made anew over them.
  const int64_t due = due_.Read();
  if (due != 0) {
    if (due > 0) platform::setLastError(platform::kErrorInvalidData);
    return 0;
  }
  // The zeros go from one block (kZeros), written again and again.
  const int64_t length = std::max(size, kJournalSize);
  for (int64_t at = 0; at < length;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(length - at, kZeros.size()));
    uint32_t done = 0;
    if (!journal.writeAt(at, kZeros.data(), piece, &done) || done != piece) return 0;
    at += piece;
  }
  // The first generation in both slots: one bad block leaves it standing.
  if (!writeHeader(journal, 1, false) || !writeHeader(journal, 1) || (size == 0 && !syncFolderOf(journal.path())))
    return 0;
  journalEnd_ = regionStart(1);
  return 1;
}

int32_t SaleJournals::journalWrite(const CommitRun& run, bool toPost) {
  // The entry goes to the journal a piece at a time as it is made, its CRC
  // carried along: its records come out of the sale's block, and a
  // reading's run to half a megabyte that would otherwise be copied whole
  // into fresh memory. The entry counts only once whole, its CRC sound and
  // synced, so pieces written before a crash leave no entry behind.
  // The target in its stored form, for the entry and the header slot alike.
  const std::string target = DataRelative(run.targetPath);
  EntryBytes entry = entryBytes(run, engine_.Posting().Staged(), target,
                                run.temporaryPath.empty() ? std::string() : DataRelative(run.temporaryPath), toPost);
  std::vector<uint8_t>& head = entry.head;
  const size_t length = entry.length;

  // Up to two checkpoints first: the region full, then a sale too long for
  // the first region (the second grows with the file).
  for (int tries = 0; tries < 3; ++tries) {
    DataFile* journal = heldJournal();
    if (!journal) return -1;
    uint32_t generation = journalGeneration_;
    int64_t end = journalEnd_;
    int64_t size = journalSize_;
    if (!journalKnown_) {
      if (readyJournal(*journal) == 0) return -1;
      const Header header = readHeader(*journal);
      if (header.unread) return -1;
      if (header.layout != Layout::kBlocks) {
        // Made by an earlier release (its slots in one block, its entries
        // maybe all in one place): the checkpoint leaves them behind and
        // makes the journal over in today's layout.
        if (tries > 0 || checkpoint() != 0) return -1;
        continue;
      }
      generation = writingGeneration(*journal, header, beside_.switchedTo);
      if (generation == 0) return -1;
      // The end this engine wrote last stands while its generation does and
      // no entry follows it (another register of the data folder wrote none
      // since); else the entries are read to find it.
      end = journalEnd_;
      const Found after = generation == journalGeneration_ && end >= regionStart(generation)
                              ? entryBegins(*journal, end, generation)
                              : Found::kEntry;
      if (after == Found::kUnread) return -1;
      if (after == Found::kEntry) {
        const Walk walk = walkEntries(*journal, generation, generation, Layout::kBlocks, [](const Entry&, int64_t) { return true; });
        if (!walk.whole) return -1;
        end = walk.end;
      }
      size = journal->size();
      if (size < 0) return -1;
    }
    const int64_t seal = sealAt(end + static_cast<int64_t>(length));
    if (seal + kSealSize > regionEnd(generation, Layout::kBlocks, std::max(size, kJournalSize)) &&
        (end > regionStart(generation) || generation % 2 == 0)) {
      // Full: the entries so far are made good on disk, and the sale goes
      // first into the next generation.
      if (tries == 2 || checkpoint() != 0) return -1;
      continue;
    }
    // Entries follow the two header slots, under a generation a sound header names.
    assert(generation != 0 && end >= regionStart(generation));
    // The tables show that the journal may hold sales of this generation
    // alone before the first of them is committed (one sync a generation).
    int64_t dueBefore = 0;
    const int32_t marked = due_.Mark(generation, &dueBefore);
    if (marked < 0) return -1;
    // A sale that does not commit takes back the mark it made: its journal
    // may never reach the disk (a disk that fails its syncs), and the mark
    // would then tell of sales lost that were never committed.
    auto notCommitted = [&] {
      const uint32_t error = platform::lastError();
      if (marked > 0) due_.TakeBack(dueBefore);
      platform::setLastError(error);
      return -1;
    };
    // A checkpoint beside the register that is done: the header moves on
    // with this entry's sync.
    const bool moved = beside_.switchedTo == generation && !beside_.syncs.running() && settleBeside(false);
    putU32(head.data(), 8, generation);
    journalKnown_ = false;
    // This sale goes into the header slot that does not hold the current
    // header, as the last one given, synced with its entry: a journal cut
    // short later still tells how far the receipt numbers went. A header
    // moved since both slots were synced goes to the disk first, so that no
    // sync writes both slots and a power cut that tears one leaves the
    // other; the header this entry moves on takes the sale itself.
    LastSale last;
    last.generation = generation;
    last.end = end + static_cast<int64_t>(length);
    last.target = target;
    if (run.recordCount() > 0) {
      uint8_t closing[line::kSize];
      if (!run.readRecords(run.recordCount() - 1, 1, closing)) return notCommitted();
      last.receipt = receiptOf(closing);
    }
    const Header current = readHeader(*journal);
    if (current.unread || current.generation == 0 ||
        (!current.settled && !moved && !syncSlot(*journal, current.slot)))
      return notCommitted();
    // The slot as it was goes back should the sale not commit: a sale told
    // not committed leaves its number in no slot, where a journal damaged
    // later would have it named among the lost sales and never given.
    note_.slot = headerSlotAt(current, current.generation, moved);
    note_.before.assign(current.slotBytes[note_.slot], current.slotBytes[note_.slot] + kSlotSize);
    note_.written = slotImage(current.generation, last);
    auto withoutNote = [&] {
      takeNoteBack(*journal);
      return notCommitted();
    };
    // The entry but its last piece, which goes with the sale's header slot
    // in the one sync that commits it.
    std::vector<uint8_t> piece;
    int64_t at = end;
    if (!writeEntryPieces(*journal, run, entry, generation, seal, last.receipt, piece, at)) return withoutNote();
    // The sale goes into the header slot once its entry is written, in the
    // same sync: the order within the sync is nothing to a power cut, but a
    // register killed before the sync leaves no slot naming a sale past
    // the entries (which a start would take for one a power cut may have
    // taken, and skip its number).
    uint32_t done = 0;
    if (!journal->writeAt(at, piece.data(), static_cast<uint32_t>(piece.size()), &done) || done != piece.size() ||
        !writeHeader(*journal, current, current.generation, false, &last, moved) || !journal->syncData()) {
      // The entry may stand whole in the journal though its sync failed: it
      // is taken back before the failure is told, so that no replay commits
      // a sale the clerk was told is not (and rings again). Should even that
      // not surely reach the disk, the register stops: the next start's
      // replay decides, and its scan offers the sale's temporary file again
      // only when the sale is not committed.
      const uint32_t error = platform::lastError();
      journalEntryStart_ = end;
      if (journalWithdraw() != 0) {
        stopped_ = true;
        NoteInErrorLog("PrfUpdate: a sale's journal entry could not surely be taken back (error " +
                       std::to_string(error) + "): no further sale is registered until the register starts again");
      }
      platform::setLastError(error);
      return notCommitted();
    }
    journalGeneration_ = generation;
    journalEntryStart_ = end;
    journalEnd_ = end + static_cast<int64_t>(length);
    journalSize_ = std::max(size, seal + kSealSize);
    journalKnown_ = true;
    if (!run.temporaryPath.empty()) committedTemporaries_.push_back(platform::fileNameOf(run.temporaryPath));
    return 0;
  }
  return -1;
}

DataFile* SaleJournals::heldJournal() {
  if (!journal_.isOpen()) {
    journalKnown_ = false;
    const std::string path = journalPath();
    if (path.empty()) return nullptr;
    journal_ = openJournal(path);
  }
  return journal_.isOpen() ? &journal_ : nullptr;
}

void SaleJournals::PostedOutside(uint32_t generation, const std::string& target, const uint8_t* closing) {
  DataFile* journal = heldJournal();
  if (generation == 0 || !journal) return;
  // Only an entry that a start would still replay carries the mark: once
  // another engine's checkpoint left the generation behind, its region may
  // hold other sales' entries at the same places.
  const Header header = readHeader(*journal);
  if (header.unread || header.generation == 0 || generation < header.generation ||
      generation > header.generation + (header.twoRegions() ? 2u : 0u))
    return;
  const int64_t size = journal->size();
  if (size < 0) return;
  // The sale's own entry, by its closing record and its target: first where
  // this engine wrote its last entry (the commit marks the sale it has just
  // written), else wherever it stands among the generation's entries. A
  // journal that cannot be read gets no mark: the next start asks the
  // outside database, which holds the sale.
  auto isTheSale = [&](const Entry& entry) {
    return entry.outside == kOutsideWaiting && entry.records.size() >= line::kSize && entry.target == target &&
           std::memcmp(entry.records.data() + entry.records.size() - line::kSize, closing, line::kSize) == 0;
  };
  int64_t at = -1;
  Entry last;
  uint32_t length = 0;
  if (journalEntryStart_ >= kFirstEntry &&
      readEntry(*journal, journalEntryStart_, size, generation, last, length) == Found::kEntry && isTheSale(last)) {
    at = journalEntryStart_;
  } else {
    walkEntries(*journal, generation, generation, header.layout, [&](const Entry& entry, int64_t entryAt) {
      if (!isTheSale(entry)) return true;
      at = entryAt;
      return false;
    });
  }
  if (at < 0) return;
  uint8_t state[4];
  putU32(state, 0, kOutsidePosted);
  uint32_t done = 0;
  // Unsynced: should a power cut take it back, the next start asks the
  // outside database, which holds the sale, and only settles it.
  journal->writeAt(at + kOutsideAt, state, sizeof state, &done);
}

int32_t SaleJournals::journalWithdraw() {
  if (journalEntryStart_ < kFirstEntry) return -1;
  DataFile* journal = heldJournal();
  // The seal, the tail and the head are zeroed, and the sale's note taken
  // out of the header, in one sync, whose blocks reach the disk in no
  // promised order: a power cut inside it may leave a seal or a tail
  // without its head, or the note, past the entries. A start takes those
  // for a sale that may have been given, skips its number and tells no
  // damage (see the top); the clerk hears of the failure only once the
  // sync is done.
  const uint8_t zeros[4] = {};
  auto tailGone = [&] {
    uint8_t head[12] = {};
    uint32_t done = 0;
    if (!journal->readAt(journalEntryStart_, head, sizeof head, &done)) return false;
    if (done != sizeof head || std::memcmp(head, kEntryMagic, 4) != 0) return true;
    const int64_t entryEnd = journalEntryStart_ + getU32(head, 4);
    const int64_t tailAt = entryEnd - kEntryTail;
    const int64_t size = journal->size();
    if (size < 0) return false;
    if (tailAt < journalEntryStart_ + kEntryHead || tailAt + kEntryTail > size) return true;
    const int64_t sealFrom = sealAt(entryEnd);
    uint8_t seal[kSealSize] = {};
    if (sealFrom + kSealSize <= size) {
      if (!journal->readAt(sealFrom, seal, sizeof seal, &done)) return false;
      const std::optional<Seal> sealed = done == sizeof seal ? sealOf(seal, sealFrom, getU32(head, 8)) : std::nullopt;
      if (sealed && sealed->entryAt == journalEntryStart_ &&
          (!journal->writeAt(sealFrom, zeros, sizeof zeros, &done) || done != sizeof zeros))
        return false;
    }
    return journal->writeAt(tailAt, zeros, sizeof zeros, &done) && done == sizeof zeros;
  };
  uint32_t done = 0;
  if (!journal || !tailGone() || !journal->writeAt(journalEntryStart_, zeros, sizeof zeros, &done) ||
      done != sizeof zeros) {
    journalKnown_ = false;
    return -1;
  }
  // The sale's number leaves the header slot in the same sync.
  takeNoteBack(*journal);
  if (!journal->syncData()) {
    journalKnown_ = false;
    return -1;
  }
  note_.slot = -1;
  journalEnd_ = journalEntryStart_;
  journalEntryStart_ = -1;
  return 0;
}

void SaleJournals::takeNoteBack(DataFile& journal) {
  if (note_.slot < 0) return;
  // Only while the slot holds the note: a checkpoint since has written a
  // header there that must stand. A read or write that fails here leaves
  // the note, which only has a damaged journal skip the sale's number.
  const uint32_t error = platform::lastError();
  uint8_t now[kSlotSize];
  uint32_t done = 0;
  const int64_t at = note_.slot * kBlock;
  if (journal.readAt(at, now, sizeof now, &done) && done == sizeof now &&
      std::memcmp(now, note_.written.data(), sizeof now) == 0)
    journal.writeAt(at, note_.before.data(), static_cast<uint32_t>(note_.before.size()), &done);
  platform::setLastError(error);
}

bool SaleJournals::readForCheckpoint(DataFile* journal, std::vector<std::string>& files) {
  files.clear();
  // A data folder on the server names no file to sync; its waiting sales
  // are carried all the same.
  const bool onServer = ZemtaIsRemotePath(platform::mapPath(engine_.DataFolder()).c_str());
  std::set<platform::FileIdentity> identities;
  auto add = [&](const std::string& path) {
    if (onServer || path.empty() || ZemtaIsRemotePath(path.c_str())) return;
    const std::string native = platform::mapPath(path);
    const platform::FileIdentity identity = platform::fileIdentity(native);
    // A file not there yet has nothing to sync, and no identity: its path
    // stands for it.
    if (identity.known() ? identities.insert(identity).second
                         : std::find(files.begin(), files.end(), native) == files.end())
      files.push_back(native);
  };
  char path[300] = {};
  for (int t = 0; t < kTableCount && !onServer; ++t) {
    const FileDBHandle table = engine_.Table(static_cast<TableIndex>(t));
    if (!table) continue;
    if (FileDBGetPathName(table, path) > 0) add(path);
    for (int32_t n = 0; FileGetIndexPathName(table, n, path) > 0; ++n) add(path);
  }
  add(todaysDailyPath());
  if (!journal) return true;
  const Header header = readHeader(*journal);
  if (header.unread) return false;
  if (header.generation == 0) return true;
  const Walk walk = walkCurrent(*journal, header, [&](const Entry& entry, int64_t) {
    add(DataNative(entry.target));
    noteWaiting(engine_.OutsideSales(), entry);
    return true;
  });
  // A damaged entry names no file: every file of the data folder is synced.
  if (!walk.damaged.empty()) everyFileSynced_ = false;
  return walk.whole;
}

namespace {

// Whether a sale of the journal is whole in its files: 1, 0 when its lines
// are not all in its daily file (`target`, native) or a record it changed
// still holds the image from before it (or a write of the sale's cut
// short), -1 when a read failed (the last error set).
int32_t saleWritten(EngineCore& engine, const std::string& target, const Entry& entry) {
  if (!target.empty() && isDailyFile(target) && !entry.records.empty()) {
    DataFile file = DataFile::open(target, platform::kFileRead,
                                   platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                   platform::kOpenExisting);
    if (!file.isOpen()) return dataFileExists(target) ? -1 : 0;
    std::vector<uint8_t> held(entry.records.size(), 0);
    uint32_t done = 0;
    if (!file.readAt(static_cast<int64_t>(entry.first) * line::kSize, held.data(),
                     static_cast<uint32_t>(held.size()), &done))
      return -1;
    if (done != held.size() || held != entry.records) return 0;
  }
  // Each record the sale changed holds its last image, or what a change
  // after the sale left (a set-up screen's, an import's): never the image
  // from before the sale, nor a write of the sale's cut short.
  std::map<std::pair<TableIndex, int32_t>, std::pair<const Entry::Image*, const Entry::Image*>> changed;
  for (const Entry::Image& image : entry.images) {
    if (image.appended) continue;
    auto [at, first] = changed.try_emplace({image.table, image.number}, &image, &image);
    if (!first) at->second.second = &image;
  }
  for (const auto& [where, images] : changed) {
    const std::vector<uint8_t>& before = images.first->before;
    const std::vector<uint8_t>& after = images.second->after;
    std::vector<uint8_t> current(after.size(), 0);
    const int32_t read = FileDBRecRead(engine.Table(where.first), where.second, current.data());
    if (read < 0) return -1;
    // A record the table no longer has is no sale's to put back.
    if (read > 0) continue;
    if (current != after && before.size() == after.size() && tornBetween(current, before, after)) return 0;
  }
  return 1;
}

}  // namespace

int32_t SaleJournals::recordsLeftOut() {
  if (holding_ || mending_ || journalPending_) return 0;
  const std::string path = journalPath();
  if (path.empty() || (!journal_.isOpen() && !dataFileExists(path))) return 0;
  DataFile* journal = heldJournal();
  if (!journal) return -1;
  const Header header = readHeader(*journal);
  if (header.unread) return -1;
  if (header.generation == 0) return 0;
  // Each table's record count read once, when an entry first appends to
  // it; a count that cannot be read (the table held elsewhere, a failing
  // disk) says nothing of what the table lacks.
  int32_t counts[kTableCount];
  std::fill(std::begin(counts), std::end(counts), -1);
  bool leftOut = false, unread = false;
  // After damage the records a sale appended may take other numbers
  // (replayJournal): the replay at the start put them in. So the walk ends
  // at the first bad entry of each generation, and reads nothing past the
  // last one (the commit after the idle release asks this, and the region
  // past the last entry runs to megabytes of earlier generations).
  std::optional<Entry> last;
  const Walk walk = walkCurrent(*journal, header, [&](const Entry& entry, int64_t) {
    for (const Entry::Image& image : entry.images) {
      if (!image.appended || entry.afterDamage) continue;
      int32_t& count = counts[image.table];
      if (count < 0 && (count = FileDBRecGetSize(engine_.Table(image.table))) < 0) {
        unread = true;
        return false;
      }
      if (image.number >= count) leftOut = true;
    }
    if (!entry.afterDamage) last = entry;
    return !leftOut;
  }, false);
  if (unread) return -1;
  // The last sale committed: a register killed past its commit point, before
  // its lines reached the daily file or its images the tables, left its files
  // short of it. Another engine that went on from them would number its sale
  // over the lost lines and add its totals to what stood before that sale,
  // which no replay could mend then.
  if (!leftOut && walk.whole && last) {
    const int32_t written = saleWritten(engine_, DataNative(last->target), *last);
    if (written < 0) return -1;
    leftOut = written == 0;
  }
  if (leftOut) journalPending_ = true;
  return leftOut ? 1 : walk.whole ? 0 : -1;
}

int32_t SaleJournals::checkpoint() {
  // The records of committed sales that a failed write kept out of the
  // tables go in from the journal first: the checkpoint leaves its entries
  // behind. So do those a hold's end dropped, wherever it ended, and those
  // a killed register's hold never wrote; the look for those waits for a
  // journal or table that another process holds.
  tablesDroppedRecords();
  for (HeldFilesWait wait;;) {
    int32_t found;
    {
      HeldFilesUntold untold;
      found = recordsLeftOut();
    }
    if (found >= 0) break;
    if (!HeldElsewhere(platform::lastError()) || !wait.again()) return -1;
  }
  if (journalPending_) return mendFromJournal();
  const std::string path = journalPath();
  if (path.empty()) return -1;
  // A checkpoint beside the register finishes first; should it have failed,
  // this one syncs from where its generation began.
  settleBeside(true);
  // The lingering tables close first: their indexes are marked clean
  // before everything goes to the disk. Should one fail (its records
  // refused by a full disk), the journal keeps every entry to put them in.
  if (!releaseTables(true)) return -1;
  // Every file the sales of the generations a start would replay may have
  // changed, whichever register committed them: never chosen by the files'
  // times, which a clock set back or a file copied in with an old time
  // would put before the checkpoint.
  const bool journalThere = journal_.isOpen() || dataFileExists(path);
  if (journalThere && !heldJournal()) return -1;
  // After a failed sync (or a crash) a file counts as on the disk only once
  // the journal's images were written into it again and synced.
  if (journalThere && rewriteFromJournal_ && replayJournal(true) < 0) return -1;
  // Every entry of those generations is read, or the header stays: for the
  // files it wrote, and for its sale should it wait for the link.
  std::vector<std::string> files;
  if (!readForCheckpoint(journalThere ? &journal_ : nullptr, files)) return -1;
  if (!syncDataFolder(platform::mapPath(engine_.DataFolder()), !everyFileSynced_, files)) {
    rewriteFromJournal_ = true;
    return -1;
  }
  everyFileSynced_ = true;
  // Sales still waiting for the link (listed as the entries were read)
  // leave their entries' generation in the notes file, on the disk before
  // the header moves on.
  if (engine_.OutsideSales().LeaveGeneration() != 0) return -1;
  for (const std::string& other : syncAtCheckpoint_) {
    DataFile file = DataFile::open(other, platform::kFileRead,
                                   platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                   platform::kOpenExisting);
    // A file that is there but cannot be opened is not on the disk.
    if (file.isOpen() ? !file.syncData() : dataFileExists(other)) {
      rewriteFromJournal_ = true;
      return -1;
    }
  }
  syncAtCheckpoint_.clear();
  // The removals of the committed sales' temporary files are on the disk.
  committedTemporaries_.clear();
  commitsSinceCheckpoint_ = 0;
  if (!journalThere) {
    beside_.switchedTo = 0;
    beside_.failed = false;
    syncsDone();
    return 0;
  }
  DataFile* journal = heldJournal();
  if (!journal) return -1;
  journalEnd_ = -1;
  journalKnown_ = false;
  // A journal with no sound header holds nothing to leave behind.
  const Header header = readHeader(*journal);
  if (header.unread) return -1;
  if (header.generation == 0) {
    beside_.switchedTo = 0;
    beside_.failed = false;
    syncsDone();
    return 0;
  }
  // Both generations the start would replay are on the disk: the header
  // names the one after the commits' own.
  const uint32_t writing = writingGeneration(*journal, header, beside_.switchedTo);
  if (writing == 0) return -1;
  const uint32_t generation = writing + 1;
  assert(generation > header.generation);
  // Into both slots, one sync each, so that the next commit finds them
  // settled.
  if (!growJournal(*journal) || !writeHeader(*journal, generation) || !writeHeader(*journal, generation)) return -1;
  due_.Clear(generation);
  beside_.switchedTo = 0;
  beside_.failed = false;
  syncsDone();
  journalGeneration_ = generation;
  journalEnd_ = regionStart(generation);
  return 0;
}

int32_t SaleJournals::CheckpointBeside() {
  const std::string path = journalPath();
  if (path.empty()) return -1;
  // Only two generations are ever current: the one before must be done,
  // its header written. Else (it failed, or no journal, or sales wait for
  // the journal to mend the tables) the checkpoint is taken here, whole.
  tablesDroppedRecords();
  if (journalPending_ || beside_.failed || rewriteFromJournal_ || !settleBeside(true) ||
      (!journal_.isOpen() && !dataFileExists(path)))
    return checkpoint();
  DataFile* journal = heldJournal();
  if (!journal) return -1;
  const Header header = readHeader(*journal);
  if (header.unread) return -1;
  const uint32_t writing = writingGeneration(*journal, header, 0);
  if (header.generation != 0 && writing == 0) return -1;
  if (header.layout != Layout::kBlocks || writing != header.generation) return checkpoint();
  // The files of every entry the syncs must cover, and the sales waiting
  // for the link, all of the entries read first.
  std::vector<std::string> files;
  if (!readForCheckpoint(journal, files)) return -1;
  // What the lingering tables keep in memory is in their files before the
  // syncs begin (a table whose index the sales changed is let go, the index
  // marked clean); the holds go on, so that the sales that follow take
  // nothing up again while the syncs run. Should a write fail, the journal
  // mends the tables before the next sale, and no checkpoint starts.
  if (!settleTables()) {
    markRepair();
    return -1;
  }
  if (engine_.OutsideSales().LeaveGeneration() != 0) return -1;
  const std::string folder = platform::mapPath(engine_.DataFolder());
  beside_.files = std::move(syncAtCheckpoint_);
  syncAtCheckpoint_.clear();
  beside_.temporaries = committedTemporaries_.size();
  files.insert(files.end(), beside_.files.begin(), beside_.files.end());
  beside_.everyFile = !everyFileSynced_;
  beside_.syncs.start(ZemtaIsRemotePath(folder.c_str()) ? std::string() : folder, beside_.everyFile, std::move(files));
  everyFileSynced_ = true;
  commitsSinceCheckpoint_ = 0;
  // The commits go on in the other region at once.
  beside_.switchedTo = header.generation + 1;
  journalGeneration_ = beside_.switchedTo;
  journalEnd_ = regionStart(beside_.switchedTo);
  journalKnown_ = false;
  return 0;
}

bool SaleJournals::settleBeside(bool wait) {
  if (beside_.switchedTo == 0) return true;
  if (!wait && beside_.syncs.running()) return false;
  if (!beside_.syncs.wait()) {
    // Its generation stays current: the next checkpoint syncs from where it
    // began, and the files and the temporary files' names are its again,
    // written again from the journal first. The shop hears of the failing
    // disk at once (the first failure only, until a checkpoint goes
    // through).
    const uint32_t error = platform::lastError();
    beside_.failed = true;
    rewriteFromJournal_ = true;
    if (!syncFailureTold_) {
      syncFailureTold_ = true;
      engine_.ReportError("PrfUpdate", error);
      platform::setLastError(error);
    }
    if (beside_.everyFile) everyFileSynced_ = false;
    for (const std::string& file : beside_.files) SyncAtCheckpoint(file);
    beside_.files.clear();
    beside_.temporaries = 0;
    NoteInErrorLog("PrfUpdate: the checkpoint could not put the files on the disk");
    return false;
  }
  if (beside_.failed) return false;
  beside_.files.clear();
  committedTemporaries_.erase(
      committedTemporaries_.begin(),
      committedTemporaries_.begin() + static_cast<std::ptrdiff_t>(std::min(beside_.temporaries, committedTemporaries_.size())));
  beside_.temporaries = 0;
  DataFile* journal = heldJournal();
  if (!journal || !writeHeader(*journal, beside_.switchedTo, false)) return false;
  beside_.switchedTo = 0;
  return true;
}

bool SaleJournals::regionFilling() const {
  if (!journalKnown_ || journalGeneration_ == 0) return false;
  return journalEnd_ - regionStart(journalGeneration_) > kRegionSize * 3 / 4;
}

void SaleJournals::SyncAtCheckpoint(const std::string& nativePath) {
  if (std::find(syncAtCheckpoint_.begin(), syncAtCheckpoint_.end(), nativePath) == syncAtCheckpoint_.end())
    syncAtCheckpoint_.push_back(nativePath);
}

namespace {

// Each index of an appended record's table looked at for those records
// alone (FileIdxOutOfStep, all of a table's at once); one out of step is
// built again from the table's records. False when a look or a build
// failed.
bool indexesInStepWith(EngineCore& engine, const std::vector<const Entry::Image*>& appended) {
  std::map<TableIndex, std::pair<std::vector<int32_t>, std::vector<const void*>>> byTable;
  for (const Entry::Image* image : appended) {
    auto& [numbers, records] = byTable[image->table];
    numbers.push_back(image->number);
    records.push_back(image->after.data());
  }
  char index[300] = {};
  for (const auto& [t, images] : byTable) {
    const FileDBHandle table = engine.Table(t);
    const auto& [numbers, records] = images;
    for (int32_t n = 0; FileGetIndexPathName(table, n, index) > 0; ++n) {
      const int32_t out =
          FileIdxOutOfStep(table, n, static_cast<int32_t>(numbers.size()), numbers.data(), records.data());
      if (out < 0) return false;
      if (out == 1 && FileIdxCheck(table, n, FILEIDX_CHECK_REBUILD, nullptr) < 0) return false;
    }
  }
  return true;
}

// A path of the journal that leads outside the data folder (DataNative):
// damage, named in the start's box, never followed. A sale's entry whose
// target is refused has its images replayed (the tables lie in the
// folder) but its records go nowhere: its receipt number (-1 none) is
// named with the sales not put back, and counts as given.
void refusePath(const SaleJournals& journals, JournalFindings& found, const std::string& stored, int32_t receipt) {
  if (std::find(found.refusedPaths.begin(), found.refusedPaths.end(), stored) == found.refusedPaths.end()) {
    found.refusedPaths.push_back(stored);
    journals.NoteInErrorLog(
        "RecoverCommits: a path of the journal leads outside the data folder and was not followed: " +
        ShownPath(stored));
  }
  if (receipt >= 0 &&
      std::find(found.refusedReceipts.begin(), found.refusedReceipts.end(), receipt) == found.refusedReceipts.end())
    found.refusedReceipts.push_back(receipt);
}

// What the replay needs of the entries before it writes anything, in one
// walk. The records an entry appended: an index that does not agree with
// one of them (a sync of the index or of the table failed, and a power cut
// took what the disk never had: its key still points past the table's
// end, or at the record while the table holds another there) is built
// again from the records first, so that the replay then appends what the
// table lacks, and a customer or an item a sale added is found by its code
// again, never added twice. Only the appended records' keys are looked
// at, so the check costs as much as the replay's work, not as the table's
// size; the start walks every index after the replay all the same.
struct ReplayPlan {
  Walk walk;
  std::vector<Entry> read;  // the entries that appended records
  std::vector<Entry> kept;  // the entries after damage
  std::vector<const Entry::Image*> appended;
  std::set<TableIndex> indexed;
  // The images of each record the entries after damage wrote, in order:
  // the record's last image before them may be among what was lost.
  std::map<std::pair<TableIndex, int32_t>, std::vector<const Entry::Image*>> afterDamage;
};
// The plan made; the indexes whose keys the entries changed, which the walk
// of every index after the replay may find out of step without any damage,
// go into `changed`. False when the walk did not read every entry.
bool planReplay(EngineCore& engine, DataFile& journal, const Header& header,
                std::set<std::pair<TableIndex, int32_t>>& changed, ReplayPlan& plan) {
  char index[300] = {};
  plan.walk = walkCurrent(journal, header, [&](const Entry& entry, int64_t) {
    for (const Entry::Image& image : entry.images) {
      const FileDBHandle table = engine.Table(image.table);
      for (int32_t n = 0; table && FileGetIndexPathName(table, n, index) > 0; ++n)
        if (image.appended || image.before.size() != image.after.size() ||
            FileIdxKeysDiffer(table, n, image.before.data(), image.after.data(),
                              static_cast<uint32_t>(image.after.size())) != 0)
          changed.insert({image.table, n});
    }
    if (std::any_of(entry.images.begin(), entry.images.end(), [](const Entry::Image& i) { return i.appended; }))
      plan.read.push_back(entry);
    if (entry.afterDamage) plan.kept.push_back(entry);
    return true;
  });
  for (const Entry& entry : plan.read)
    for (const Entry::Image& image : entry.images)
      if (image.appended) {
        plan.appended.push_back(&image);
        plan.indexed.insert(image.table);
      }
  for (const Entry& entry : plan.kept)
    for (const Entry::Image& image : entry.images)
      if (!image.appended) plan.afterDamage[{image.table, image.number}].push_back(&image);
  return plan.walk.whole;
}

// The receipt number of the sale before each damaged stretch where the walk
// did not give it: for the first entries of the generations damaged, the
// last whole sale their target holds in front of the sale after (or at its
// end), read from the target as it stands before the replay writes. False
// when a target could not be read.
bool readReceiptsBefore(const SaleJournals& journals, std::vector<DamagedStretch>& stretches) {
  for (DamagedStretch& stretch : stretches) {
    if (stretch.receiptBefore >= 0 || (stretch.receiptAfter < 0 && !stretch.atEnd) ||
        journals.DataNative(stretch.target).empty())
      continue;
    DataFile file = DataFile::open(journals.DataNative(stretch.target), platform::kFileRead,
                                   platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                   platform::kOpenExisting);
    const int64_t size = file.isOpen() ? file.size() : 0;
    if (size < 0) return false;
    const int64_t whole =
        file.isOpen() ? wholeSalesBefore(file, std::min<int64_t>(size / line::kSize, stretch.firstAfter)) : 0;
    if (whole < 0) return false;
    uint8_t closing[line::kSize];
    uint32_t done = 0;
    if (whole > 0 && file.readAt((whole - 1) * int64_t{line::kSize}, closing, line::kSize, &done) &&
        done == line::kSize)
      stretch.receiptBefore = getU16(closing, line::kPrice);
    else if (whole == 0)
      stretch.receiptBefore = 0;
  }
  return true;
}

// What stands past the last entry, and the last sale the header names
// past it (each commit writes its sale into the header in its entry's
// sync): a sale that may have been given there, whose number no later
// sale takes. A slot names a sale past the end of the generation it
// names when that generation's entries end before it, or hold none.
// False when a read failed.
bool notePastEnd(DataFile& journal, const Header& header, const Walk& walk, JournalFindings& found) {
  if (walk.pastEnd) {
    const DamagedStretch& past = *walk.pastEnd;
    found.pastEnd = true;
    found.endTarget = past.target;
    for (int32_t n : {past.receiptLast, past.receiptRead})
      if (n >= 0) found.endNamed.push_back(n);
    // A tail says an entry stood there, whose number nothing else names: it
    // took the one after the day's last. A cut says no more than that the
    // file is shorter: the header names the last sale given.
    if (found.endNamed.empty() && !past.cut) found.endEntries = std::max(past.entries, 1);
  }
  // With a slot lost, the last sale given may have gone with it: a head
  // of an entry where a generation's entries end (the last ones walked)
  // names the number its sale may have taken, where it still reads.
  if (header.slotLost && found.endNamed.empty()) {
    for (uint32_t g = walk.generation; g <= walk.to && found.endNamed.empty(); ++g) {
      const int64_t at = g == walk.generation ? walk.end : regionStart(g, header.layout);
      const int64_t size = journal.size();
      if (size < 0) return false;
      const int64_t to = std::min(regionEnd(g, header.layout, size), size);
      const Found head = entryBegins(journal, at, g);
      if (head == Found::kUnread) return false;
      const int32_t receipt = head == Found::kEntry ? receiptInStretch(journal, at, to) : -1;
      if (receipt < 0) continue;
      found.pastEnd = true;
      found.endNamed.push_back(receipt);
      found.endTarget = targetInStretch(journal, at, to);
    }
  }
  const LastSale& given = header.lastSale;
  if (given.generation != 0 && given.receipt >= 0 && given.generation >= walk.from &&
      (given.generation > walk.generation || (given.generation == walk.generation && given.end > walk.end))) {
    found.pastEnd = true;
    found.givenReceipt = given.receipt;
    found.givenTarget = given.target;
  }
  return true;
}

// Where each entry's records lie, in order: an entry whose place a later
// entry of the same file took (its first record at or before the end of
// this one's) finds that the file was begun anew after it; its records
// would write over the later sales', and are not put back.
struct Place {
  std::string target;
  int64_t first, end;
};
bool entryPlaces(DataFile& journal, const Header& header, std::vector<Place>& places) {
  return walkCurrent(journal, header, [&](const Entry& entry, int64_t) {
           places.push_back({entry.target, entry.first,
                             entry.first + static_cast<int64_t>(entry.records.size() / line::kSize)});
           return true;
         }).whole;
}

// The replay of the entries, one at a time in the journal's order (the
// walk's visit): the sale's records into its target, the images into the
// tables, and a temporary file a power cut brought back removed again.
class EntryReplay {
 public:
  EntryReplay(EngineCore& engine, JournalFindings& found, bool again, const std::vector<Place>& places,
              ReplayPlan& plan)
      : engine_(engine), journals_(engine.Journals()), found_(found), again_(again), places_(places), plan_(plan) {}

  bool operator()(const Entry& entry, int64_t entryAt);
  int32_t replayed() const { return replayed_; }

 private:
  // The sale's records into its target (see writeSaleRecords), unless the
  // file was begun again after it; `placed` gets where they begin. False
  // when a read or write failed.
  bool putRecords(const Entry& entry, const std::string& target, int32_t* placed);
  // Each image into its table's record: the after-image where the record
  // holds the before-image or a write of the after-image cut short. False
  // when a read or write failed.
  bool putImages(const Entry& entry);
  // The sale's temporary file, should a power cut have brought it back
  // (its removal, and the lines of the sale's last key, were not synced):
  // no new sale took its name since, so a file there holding the sale's
  // first lines is that sale's, and would be offered as interrupted.
  void removeTemporary(const Entry& entry);

  EngineCore& engine_;
  const SaleJournals& journals_;
  JournalFindings& found_;
  const bool again_;
  const std::vector<Place>& places_;
  ReplayPlan& plan_;
  int32_t replayed_ = 0;
  std::set<std::string> madeAgainTold_;
  // After damage, a record a lost sale appended never reached its table:
  // the records the sales after it appended take the numbers that follow
  // the table's own, and their later images with them (per table, from
  // which number on, by how many).
  std::map<TableIndex, std::vector<std::pair<int32_t, int32_t>>> moved_;
};

bool EntryReplay::operator()(const Entry& entry, int64_t entryAt) {
  const std::string target = journals_.DataNative(entry.target);
  if (target.empty()) refusePath(journals_, found_, entry.target, receiptOf(entry.records));
  if (entry.tailMended)
    journals_.NoteInErrorLog("RecoverCommits: the tail of the entry at " + std::to_string(entryAt) + " of " +
                             found_.journalPath + " was damaged; the entry is whole otherwise and was replayed");
  int32_t placed = entry.first;
  if (!putRecords(entry, target, &placed)) return false;
  Entry placedEntry;
  if (placed != entry.first) {
    placedEntry = entry;
    placedEntry.first = placed;
  }
  if (!target.empty()) noteWaiting(engine_.OutsideSales(), placed != entry.first ? placedEntry : entry);
  // A sale marked posted is asked for outside once the link is open: the
  // outside database may have lost it since (a file of it removed).
  if (!target.empty()) notePosted(engine_.OutsideSales(), placed != entry.first ? placedEntry : entry);
  if (!putImages(entry)) return false;
  removeTemporary(entry);
  return true;
}

bool EntryReplay::putRecords(const Entry& entry, const std::string& target, int32_t* placed) {
  const Place& place = places_[static_cast<size_t>(replayed_)];
  ++replayed_;
  bool overtaken = false;
  for (size_t later = static_cast<size_t>(replayed_); later < places_.size() && !overtaken; ++later)
    overtaken = places_[later].target == place.target && places_[later].first < place.end;
  bool madeAgain = false;
  if (target.empty()) {
    // Its records go nowhere; the tables, in the folder, take its images.
  } else if (overtaken) {
    const uint16_t receipt = entry.records.size() >= line::kSize
                                 ? getU16(entry.records.data() + entry.records.size() - line::kSize, line::kPrice)
                                 : 0;
    journals_.NoteInErrorLog("RecoverCommits: receipt " + std::to_string(receipt) + " not written back into " +
                             target + ": the file was begun again after it, and later sales' records take its place");
  } else if (!writeSaleRecords(entry, target, again_, placed, &madeAgain)) {
    return false;
  }
  if (madeAgain && madeAgainTold_.insert(target).second)
    journals_.NoteInErrorLog("RecoverCommits: " + target + " was missing: made again from the journal, its records from " +
                             std::to_string(entry.first) + " on; the records before them are lost");
  return true;
}

bool EntryReplay::putImages(const Entry& entry) {
  auto movedNumber = [&](TableIndex t, int32_t number) {
    for (const auto& [from, by] : moved_[t])
      if (number >= from) number -= by;
    return number;
  };
  for (const Entry::Image& image : entry.images) {
    FileDBHandle table = engine_.Table(image.table);
    const int32_t count = FileDBRecGetSize(table);
    if (count < 0) return false;
    int32_t number = movedNumber(image.table, image.number);
    if (entry.afterDamage && image.appended && number > count) {
      moved_[image.table].push_back({image.number, number - count});
      number = count;
    }
    std::vector<uint8_t> current(image.after.size(), 0);
    if (number < count) {
      if (FileDBRecRead(table, number, current.data()) != 0) return false;
      // A record the sales after damage changed, first met: each of their
      // images is the whole record after its sale, so one that holds none
      // of them (nor a write of one cut short) still holds an image from
      // before the damage, and takes the last one they left. Found among
      // them, it goes through their chain as any record does.
      auto& afterDamage = plan_.afterDamage;
      const auto chain = entry.afterDamage && !image.appended ? afterDamage.find({image.table, image.number})
                                                              : afterDamage.end();
      if (chain != afterDamage.end()) {
        const std::vector<const Entry::Image*> images = std::move(chain->second);
        afterDamage.erase(chain);
        const bool inChain = std::any_of(images.begin(), images.end(), [&](const Entry::Image* i) {
          return current == i->after || tornBetween(current, i->before, i->after);
        });
        if (!inChain) {
          if (FileDBRecWrite(table, number, images.back()->after.data()) != 0) return false;
          continue;
        }
      }
      if (current == image.after) {
        if (again_ && !writeRecordAgain(table, number, image.after)) return false;
        continue;
      }
      if (!image.appended && !tornBetween(current, image.before, image.after)) continue;
      if (FileDBRecWrite(table, number, image.after.data()) != 0) return false;
    } else if (image.appended && number == count) {
      if (FileDBRecWrite(table, kAppend, image.after.data()) != 0) return false;
    }
  }
  return true;
}

void EntryReplay::removeTemporary(const Entry& entry) {
  if (entry.temporary.empty()) return;
  const std::string temporary = journals_.DataNative(entry.temporary);
  if (temporary.empty())
    refusePath(journals_, found_, entry.temporary, -1);
  else if (dataFileExists(temporary) &&
           TemporaryHoldsSaleLines(temporary, entry.records.data(), entry.records.size() / line::kSize) &&
           (!deleteDataFile(temporary) || !syncFolderOf(temporary)))
    journals_.NoteInErrorLog("PrfUpdate: the committed sale's temporary file could not be removed " + temporary);
}

}  // namespace

int32_t SaleJournals::replayJournal(bool again, JournalFindings* findings) {
  const std::string path = journalPath();
  if (path.empty()) return -1;
  JournalFindings none;
  JournalFindings& found = findings ? *findings : none;
  found = JournalFindings();
  found.journalPath = path;
  replayed_.indexes.clear();
  replayed_.unknown = true;
  if (!journal_.isOpen() && !dataFileExists(path)) {
    // A folder or links that loop in the journal's place is no journal
    // missing: the start stops, naming what stands there.
    if (somethingElseInPlace(path)) return -1;
    if (journalLost(found, false)) return -1;
    replayed_.unknown = false;
    return 0;
  }
  DataFile* held = heldJournal();
  if (!held) {
    engine_.ReportError("CRegCom", platform::lastError());
    return -1;
  }
  DataFile& journal = *held;
  journalKnown_ = false;
  // A header that could not be read says nothing of what the journal holds:
  // the replay fails, and the journal stays as it is for the next try.
  const Header header = readHeader(journal);
  if (header.unread) return -1;
  if (header.generation == 0) {
    if (journalLost(found, true)) return -1;
    replayed_.unknown = false;
    return 0;
  }
  // The last sale the header names is looked for in its target only while
  // that lies in the folder.
  if (!header.lastSale.target.empty() && DataNative(header.lastSale.target).empty())
    refusePath(*this, found, header.lastSale.target, -1);
  ReplayPlan plan;
  if (!planReplay(engine_, journal, header, replayed_.indexes, plan)) return -1;
  const Walk& first = plan.walk;
  replayed_.unknown = !first.damaged.empty();
  // What the damage took, read before the replay writes anything.
  found.damaged = first.damaged;
  if (!readReceiptsBefore(*this, found.damaged)) return -1;
  if (!notePastEnd(journal, header, first, found)) return -1;
  if (!indexesInStepWith(engine_, plan.appended)) return -1;
  std::vector<Place> places;
  if (!entryPlaces(journal, header, places)) return -1;
  EntryReplay replay(engine_, found, again, places, plan);
  const Walk walk = walkCurrent(journal, header, [&](const Entry& entry, int64_t at) { return replay(entry, at); });
  if (!walk.whole) return -1;
  char indexPath[300] = {};
  if (again)
    for (TableIndex t : plan.indexed)
      for (int32_t n = 0; FileGetIndexPathName(engine_.Table(t), n, indexPath) > 0; ++n)
        if (!ZemtaIsRemotePath(indexPath) && !writeFileAgain(platform::mapPath(indexPath))) return -1;
  journalGeneration_ = walk.generation;
  journalEnd_ = walk.end;
  return replay.replayed();
}

int32_t SaleJournals::tailOfOneSale(const std::string& nativePath, int64_t whole, int64_t records) {
  // A tail is what a crash left of a sale's one write to the file: the
  // journal's last entry for the file, whose records began where the
  // file's whole sales end. With no entry for the file, one record at most
  // (a write cut short) is no sale's lines.
  const int32_t torn = records <= 1 ? 1 : 0;
  const std::string path = journalPath();
  if (path.empty() || (!journal_.isOpen() && !dataFileExists(path))) return torn;
  DataFile* journal = heldJournal();
  if (!journal) return -1;
  journalKnown_ = false;
  const Header header = readHeader(*journal);
  if (header.unread) return -1;
  if (header.generation == 0) return torn;
  int64_t first = -1, count = 0;
  const Walk walk = walkCurrent(*journal, header, [&](const Entry& entry, int64_t) {
    if (sameFile(DataNative(entry.target), nativePath)) {
      first = entry.first;
      count = static_cast<int64_t>(entry.records.size() / line::kSize);
    }
    return true;
  });
  if (!walk.whole) return -1;
  if (first < 0) return torn;
  return first == whole && records <= count ? 1 : 0;
}

std::string SaleJournals::refusedTailText(const std::string& nativePath, int64_t bytes) {
  NoteInErrorLog(std::string("PrfUpdate: ") + std::to_string(bytes) +
                 " bytes after the last whole sale left as they are (more than one sale would be lost) " + nativePath);
  return "本日のレシートファイルの最後に、締めのない明細が " + std::to_string(bytes / line::kSize) +
         " 行あります。\n一取引より多い明細が失われるため、取引を登録できません。\n" + nativePath;
}

void SaleJournals::syncsDone() {
  rewriteFromJournal_ = false;
  syncFailureTold_ = false;
}

int32_t SaleJournals::RecoverCommits() {
  if (engine_.ReportNotOpen("CRegCom")) return -1;
  // An engine that only reads never gets here (its start skips the replay);
  // should it, the journal stays the registers' own.
  if (engine_.ReadsOnly()) return 0;
  // Sales noted as waiting for the link, by this release at a checkpoint or
  // by an earlier one at each sale, first: they were committed before the
  // journal's entries.
  if (engine_.OutsideSales().ReadNotes() != 0) return -1;
  const int64_t mark = repair_.Read();
  // A mark beside the journal with something else in its place (a named
  // pipe, a folder, a device, links that loop) is no disk's passing fault:
  // the start stops there, the open's error naming it, rather than have
  // every sale after it find the mark unreadable.
  if ((mark == RepairMark::kUnread || (mark == RepairMark::kNone && somethingElseInPlace(repair_.Path())) || due_.Read() < 0) &&
      noPlainFile(platform::lastError()))
    return -1;
  damage_ = JournalDamage(engine_);
  JournalFindings found;
  const int32_t replayed = replayJournal(false, &found);
  if (replayed < 0) return -1;
  repair_.Repaired(mark);
  // Today's daily file, as the replay left it, loses a tail that is no
  // whole sale. (Judged before the replay, the lines of a sale whose daily
  // write the power cut lost in part, which the replay writes whole, would
  // look like the lines of several sales lost.)
  {
    const std::string dailyPath = todaysDailyPath();
    if (!dailyPath.empty()) {
      DataFile file = DataFile::open(dailyPath, platform::kFileRead | platform::kFileWrite, platform::kShareNone,
                                     platform::kOpenExisting);
      // A journal or settings record that could not be read to judge the
      // tail, or a copy of it that could not be kept, leaves it, and keeps
      // the register shut.
      bool unjudged = false;
      // Lines of a sale whose number the day's mark counts as given, and
      // whose closing record the file lost (the disk kept only its first
      // blocks), belong to a sale the start tells as lost: they are kept in
      // a copy beside the file before they go, and the next sales go on.
      // The copy on the disk first, then the cut: a kill between leaves
      // the same tail for the next start, which keeps it once.
      std::string keptIn;
      const DailyTail tail =
          file.isOpen() ? TrimToWholeSales(file, [&](int64_t whole, int64_t records, uint16_t lastReceipt) {
            const int32_t lost = tailOfALostSale(lastReceipt);
            if (lost == 1) keptIn = KeepDailyTail(file, whole);
            if (lost < 0 || (lost == 1 && keptIn.empty())) {
              unjudged = true;
              return false;
            }
            if (lost == 1) return true;
            const int32_t oneSale = tailOfOneSale(file.path(), whole, records);
            unjudged = unjudged || oneSale < 0;
            return oneSale == 1;
          })
                        : DailyTail();
      if (unjudged) return -1;
      // A tail the disk would not read (or cut and sync) is no torn tail and
      // no missing one: it stays as it is, the register stays shut with the
      // disk's error, and the next start judges it again.
      if (file.isOpen() && !tail.refused && tail.count < 0) return -1;
      if (tail.refused)
        engine_.ShowMessage(refusedTailText(file.path(), tail.cutBytes), platform::kMbIconError);
      else if (tail.cutBytes > 0 && !keptIn.empty())
        NoteInErrorLog("PrfUpdate: " + std::to_string(tail.cutBytes) + " bytes of receipt " +
                       std::to_string(ReceiptAfter(tail.lastReceipt)) +
                       ", whose closing record the file lost, kept in " + keptIn + " and cut off " + file.path());
      else if (tail.cutBytes > 0)
        NoteInErrorLog("PrfUpdate: " + std::to_string(tail.cutBytes) + " bytes after the last whole sale cut off " +
                       file.path());
    }
  }
  // Damage is told once its journal is kept, before the checkpoint writes
  // over it. The checkpoint then leaves the damaged entries behind: a sale
  // written over them would leave a damaged entry's tail after it.
  found.daily = todaysDailyPath(&found.today);
  found.journal = journal_.isOpen() ? &journal_ : nullptr;
  if (!damage_.Tell(found)) return -1;
  journalPending_ = false;
  // So does one that found something past the last entry: no later sale
  // is written over part of it, leaving the rest for a start to read.
  return replayed > 0 || found.damage() || found.pastEnd ? checkpoint() : 0;
}

bool SaleJournals::journalLost(JournalFindings& found, bool present) {
  const int64_t due = due_.Read();
  if (due == 0) return false;
  // A mark the disk would not read: the start stops with the disk's words.
  if (due < 0) return true;
  found.lost = present ? JournalFindings::Lost::kNoSoundHeader : JournalFindings::Lost::kMissing;
  found.journal = present ? heldJournal() : nullptr;
  damage_.Tell(found);
  return true;
}

int32_t SaleJournals::mendFromJournal() {
  // A write or a sync that failed (the let-go of a table syncs its records)
  // may have left pages in the system's memory that pass for written back:
  // every entry is written again.
  const int64_t mark = repair_.Read();
  if (replayJournal(true) < 0) return -1;
  journalPending_ = false;
  repair_.Repaired(mark);
  // The checkpoint that follows rests on this replay: a mark still there
  // (one that could not be read or taken away) is the next commit's to look
  // at again, not a repair to start over from inside this one.
  mending_ = true;
  const int32_t checkpointed = checkpoint();
  mending_ = false;
  if (checkpointed == 0) return 0;
  markRepair();
  return -1;
}

int32_t SaleJournals::CheckpointBeforeChange(int32_t table, const std::string& what) {
  if (engine_.ReportNotOpen("CRegCom")) return -1;
  // An engine that only reads changes no table.
  if (engine_.ReadsOnly()) return 0;
  bool touched = false;
  const std::string path = journalPath();
  if (!path.empty() && (journal_.isOpen() || dataFileExists(path))) {
    DataFile* journal = heldJournal();
    bool read = journal != nullptr;
    if (read) {
      journalKnown_ = false;
      const Header header = readHeader(*journal);
      read = !header.unread;
      if (read && header.generation != 0)
        read = walkCurrent(*journal, header, [&](const Entry& entry, int64_t) {
                 for (const Entry::Image& image : entry.images)
                   touched = touched || table == kTableCount || image.table == table;
                 touched = touched || (table == kTableCount && !entry.records.empty());
                 return !touched;
               }).whole || touched;
    }
    // A journal that cannot be read may hold entries that touch the table.
    touched = touched || !read;
  }
  // A repair still owed writes the journal's images too: it goes first.
  touched = touched || journalPending_;
  if (!touched || checkpoint() == 0) return 0;
  const uint32_t error = platform::lastError();
  NoteInErrorLog("CheckpointBeforeChange: the sales could not be put on the disk before " + what +
                 ", which was not done (error " + std::to_string(error) + ")");
  engine_.ShowMessage("直前までの取引をディスクに書き込むことができないため、" + what +
                          "を中止しました。\n取引と設定はそのまま残っています。ディスクを確認して、もう一度行って下さい。",
                      platform::kMbIconError);
  return -1;
}

}  // namespace varnex::reg
