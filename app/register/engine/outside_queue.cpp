// OutsideQueue (outside_queue.h): sales committed here whose posting to the
// outside database (the ODBC link) was lost, and their posting again.
//
// A commit with the link open posts outside inside one transaction of the
// link and commits that transaction only after the local commit point
// (commit.cpp). Between the two the sale is committed here and not yet
// outside: the link's commit can fail (the connection broke, the database
// refused it) or the register can die, and the outside database never sees
// the sale. So the sale's journal entry, the commit point itself, says that
// the sale waits for its posting outside (commit_journal.cpp), and once the
// link's commit succeeded the entry is marked posted in place, unsynced. A
// sale whose link commit did not succeed waits in this engine's list; a
// start finds the waiting sales of the journal's current generation (and of
// the notes file, below) and lists them too. A waiting sale is posted again
// (RepostOutside) before the next commit with the link open and when the
// engine opens with the link connected: the sale's lines go through the
// same posting as in the commit, with the local changes of that posting
// staged and dropped, inside a transaction of their own. Every sale listed
// committed, so one whose closing record its target file no longer holds
// (the file damaged or lost since) goes out as it was committed, and the
// shop is told; only a note of an earlier release, which noted a sale
// before its commit, is dropped then, its sale never committed. A target
// file the disk would not read says nothing: the sale waits for the next
// try.
//
// Each sale reaches the outside database once: the link's transaction that
// posts a sale also leaves its row among the posted sales (odbc_posted.cpp),
// and a sale is posted again only when the outside database lacks that row,
// looked up inside that transaction by the sale's number and check sum
// (HeldUnder). A register that died after the link's commit and before the
// entry was marked finds the sale there and only settles it; of two
// registers of the data folder posting the same sale again at once, the
// second's row is refused by the table's key, its transaction rolled back,
// and the sale found there. A row of another sale under its number (a sale
// lost here before, another writer under this register's store text, found
// there or by a key's refusal) is a clash: the sale waits, told once with
// both sales, never posted over it. Rows of the day's file's own sales
// under the number (its first turn, before the numbers ran past 9999) are
// no other sale.
//
// The journal's entries last until the next checkpoint. Sales still waiting
// then (the link stays away) are written to "Outside.jnl" beside the daily
// receipt files, as notes, and synced before the checkpoint ends their
// entries' generation; so are the sales a start found marked posted in
// the journal and could not yet look up outside (the link away from that
// start on), as notes of their own kind: looked up at the first start or
// try with the link up, and posted again when missing. A shop's notes file
// of an earlier release, which noted every linked sale there, is read the
// same way when the engine opens. Notes posted (or found outside) are
// marked posted (synced), and the file is emptied once none waits.
//
// The registers of one data folder share the notes file: each reads,
// appends to or settles it while it holds the file alone (an open that
// finds it held waits a moment). Another register may have appended notes,
// or emptied the file and begun it again, since this one read it: so the
// settling reads the file again, marks posted every waiting note of a sale
// posted (by its closing record, not where the note stood when it was
// read), and empties the file only when no note of it waits any more.
//
// The journal and the notes hold a sale only until it is posted and the
// next checkpoint passes; the outside database can lose it after that (its
// file put back from an older copy, its -wal removed, its rows deleted).
// So each start, and each return of the link, looks through today's daily
// receipt file (LookInDayFile): each sale of this register there (its
// store and machine text) whose receipt number the outside database does
// not hold, and that no list here sends already, is posted again from the
// file's own records, in slices like the waiting sales, each once (its row
// among the posted sales), and the shop is told once, when the last of
// them has gone, how many and which. A sale of the file is committed: its
// records go into the file only after its journal entry. A sale some of
// whose records the disk lost is not sent short; Error.log names it.
//
// A sale posted again carries the time it was rung (the date and time of
// its closing record) in its sales lines and settlement row, not the time
// the link came back.
//
// File "Outside.jnl", notes one after the other from offset 0,
// little-endian:
//
//   offset  size   content
//   0       4      "VXO2" ("VXO1": a note of an earlier release; "VXO3":
//                  one of an earlier release taken up by this one, its
//                  state as "VXO2"'s; "VXO4": a sale the journal held as
//                  posted, waiting to be looked up outside, its state as
//                  "VXO2"'s)
//   4       4      note length L in bytes, all of it
//   8       4      state, written in place: 0 waiting for its outside
//                  posting; posted: the note's CRC inverted (1 in a "VXO1"
//                  note). No flipped bit makes a waiting note posted
//   12      4      register mode code of the sale
//   16      4      record number of the closing record in the target file
//   20      96     the closing record
//   116     260    the target file's native path, relative to the data
//                  folder when it lies in it, zero-padded
//   376     4      line count n
//   380     96n    the sale's lines as the commit posted them
//   L - 4   4      CRC-32 of bytes 12 to L - 5 (the state changes in place)
//
// Damage put aside, written over the start of what could not be read once
// it was copied away (below):
//
//   0       4      "VXOD"
//   4       4      length L of the bytes put aside, all of them
//   8       4      L inverted
//
// Each note stands alone. A note that is cut short or fails its CRC, or
// whose state is neither word, is damage; the notes after it are found
// again by their own heads and checks, and go out as ever. A note sound but
// for its state waits (the outside database's own row of posted sales,
// odbc_posted.cpp, keeps it from going out twice). Whatever is found
// damaged is first copied whole, with the rest of the file, into
// "OutsideDamaged001.jnl" (the first free number) beside it and told once
// (a box naming the file, the copy and each sale whose closing record can
// still be read, its note's head or lines damaged or not, and a line in
// "Error.log"); only then is it put aside: a
// damaged tail is cut off, damage between notes marked as above, a damaged
// state set back to waiting. A crash between the copy and the marks makes
// one copy more, and tells it once more.
//
// The notes file's length is kept beside it, in "Outside.due", so that a
// file the disk lost, or cut at the end of a note, is told rather than
// read as one without notes (the journal no longer holds their sales):
//
//   0       4      "VXOM"
//   4       4      the notes file's length up to which notes of waiting
//                  sales were written and synced; 0: none waits
//   8       4      CRC-32 of bytes 0 to 7
//
// It is written, and synced, only while the notes file is held: before
// the first notes are carried into a file without a mark (its length then),
// after notes are carried into the file and synced (the file's new length),
// and before the file is made shorter (emptied once none waits, a damaged
// tail cut off), so that a crash between the two leaves a mark no longer
// than the file. Each write puts a whole new mark in the old one's place by
// a rename: a stop never leaves half a mark. So a torn note at the file's
// end past the mark is a carry a stop cut short, whose sales the journal
// still holds: it is cut off as no damage. A start that finds the file
// shorter than its mark (or gone) tells the shop which file lost notes,
// and in "Error.log"; a mark that is no mark is told too. The start then
// sets the mark to the file as it is: told once. No mark (a shop of an
// earlier release) checks nothing until the first notes are written.
//
// A notes file of the earlier layout is read as it is, and its waiting
// notes become "VXO3" notes in place at the start (one 4-byte write of the
// head each: either layout reads the same), so that their state is checked
// from then on. The head still says the note is of the earlier release,
// which noted a sale before its commit: a later start that finds its sale
// in no target file drops it as never committed, as the first start does,
// instead of sending it out as committed. Its posted notes stay as they are.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "app/register/engine/commit_run.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/journal_damage.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/receipt_numbers.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/engine/sale_posting.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "zemta/date.h"
#include "zemta/filedb.h"

namespace varnex::reg {
namespace {

const char kOutsideName[] = "Outside.jnl";
// The sales posted again, until told: each entry its closing record, 1
// when the day's file alone showed it (else 0), and the CRC-32 of both.
const char kRepostedName[] = "Reposted.jnl";
constexpr uint32_t kRepostedEntry = line::kSize + 8;
// The day whose first sales the table of posted sales cannot judge: its
// DOS date, 0, the closing records of its file then, and the CRC-32 of the
// eight bytes before.
const char kUnjudgedName[] = "Reposted.from";
constexpr uint32_t kUnjudgedSize = 12;
const char kNoteMagic[4] = {'V', 'X', 'O', '2'};
const char kEarlierNoteMagic[4] = {'V', 'X', 'O', '1'};
const char kTakenUpNoteMagic[4] = {'V', 'X', 'O', '3'};
const char kCheckNoteMagic[4] = {'V', 'X', 'O', '4'};
const char kPutAsideMagic[4] = {'V', 'X', 'O', 'D'};
constexpr uint32_t kPutAsideHead = 12;
constexpr uint32_t kPathField = 260;
const char kMarkName[] = "Outside.due";
const char kMarkMagic[4] = {'V', 'X', 'O', 'M'};
constexpr uint32_t kMarkSize = 12;
constexpr int64_t kMarkUnread = -1, kMarkDamaged = -2, kMarkNone = -3;
constexpr uint32_t kNoteHead = 380;
constexpr uint32_t kWaiting = 0, kPosted = 1;
// More lines than any sale has: a longer note is damage.
constexpr uint32_t kMostLines = 100000;

bool isClosing(const uint8_t* record) { return keyType(getU16(record, line::kKeyCode)) == kKeyClosing; }

// Held alone: the open waits up to kNotesWaitMs for another register's
// hold to end.
constexpr uint32_t kNotesWaitMs = 2000, kNotesRetryMs = 5;
DataFile openNotes(const std::string& path, uint32_t disposition, uint32_t share = platform::kShareNone) {
  for (uint32_t waited = 0;; waited += kNotesRetryMs) {
    DataFile file = DataFile::open(path, platform::kFileRead | platform::kFileWrite, share, disposition);
    if (file.isOpen() || platform::lastError() != platform::kErrorSharingViolation || waited >= kNotesWaitMs)
      return file;
    platform::sleepMilliseconds(kNotesRetryMs);
  }
}

// The bytes of the file a name gives now, read beside an open whose hold
// lets reads in: true with none when no file is there, false when the disk
// would not read it or another open held it past kNotesWaitMs.
bool readByName(const std::string& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  for (uint32_t waited = 0;; waited += kNotesRetryMs) {
    DataFile file = DataFile::open(path, platform::kFileRead,
                                   platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                   platform::kOpenExisting);
    if (file.isOpen()) {
      const int64_t size = file.size();
      if (size < 0) return false;
      bytes.resize(static_cast<size_t>(size));
      uint32_t done = 0;
      return bytes.empty() ||
             (file.readAt(0, bytes.data(), static_cast<uint32_t>(size), &done) && done == bytes.size());
    }
    if (platform::lastError() == platform::kErrorFileNotFound) return true;
    if (platform::lastError() != platform::kErrorSharingViolation || waited >= kNotesWaitMs) return false;
    platform::sleepMilliseconds(kNotesRetryMs);
  }
}

// The day's sales left unjudged, beside a notes file.
std::string unjudgedPathOf(const std::string& notes) {
  return notes.substr(0, notes.find_last_of('/') + 1) + kUnjudgedName;
}

// The mark beside a notes file.
std::string markPathOf(const std::string& notes) {
  return notes.substr(0, notes.find_last_of('/') + 1) + kMarkName;
}

// The length the mark of the notes file at notes says, kMarkNone without a
// mark, kMarkDamaged for one that is no mark, kMarkUnread when the disk
// failed the read.
int64_t readMark(const std::string& notes) {
  DataFile mark = DataFile::open(markPathOf(notes), platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  if (!mark.isOpen()) return platform::lastError() == platform::kErrorFileNotFound ? kMarkNone : kMarkUnread;
  uint8_t bytes[kMarkSize] = {};
  uint32_t done = 0;
  if (!mark.readAt(0, bytes, kMarkSize, &done)) return kMarkUnread;
  if (done != kMarkSize || std::memcmp(bytes, kMarkMagic, 4) != 0 || JournalCrc32(bytes, 8) != getU32(bytes, 8))
    return kMarkDamaged;
  return getU32(bytes, 4);
}

// The mark set to length, on the disk. It takes the old mark's place in
// one rename: a stop half way through leaves the old mark or the new, and
// a mark that is no mark is only ever damage.
bool writeMark(const std::string& notes, int64_t length) {
  const std::string path = markPathOf(notes), written = path + ".new";
  uint8_t bytes[kMarkSize] = {};
  std::memcpy(bytes, kMarkMagic, 4);
  putU32(bytes, 4, static_cast<uint32_t>(length));
  putU32(bytes, 8, JournalCrc32(bytes, 8));
  {
    DataFile mark = DataFile::open(written, platform::kFileRead | platform::kFileWrite, platform::kShareNone,
                                   platform::kCreateAlways);
    uint32_t done = 0;
    if (!mark.isOpen() || !mark.writeAt(0, bytes, kMarkSize, &done) || done != kMarkSize) return false;
  }
  return replaceDataFile(written, path);
}

// Before the notes file is cut to length: its mark no longer than that.
bool markAtMost(const std::string& notes, int64_t length) {
  const int64_t mark = readMark(notes);
  if (mark == kMarkUnread) return false;
  return mark == kMarkNone || (mark >= 0 && mark <= length) || writeMark(notes, length);
}

// The state word that says a note is posted.
uint32_t postedMark(bool earlier, uint32_t crc) {
  if (earlier) return kPosted;
  return ~crc != kWaiting ? ~crc : kPosted;
}

struct Note {
  int64_t at = 0;
  uint32_t state = kWaiting;
  bool earlier = false;       // of the earlier layout ("VXO1")
  bool beforeCommit = false;  // noted before its commit ("VXO1", "VXO3")
  bool toCheck = false;       // posted, to be looked up outside ("VXO4")
  bool stateDamaged = false;  // sound but for its state: it waits
  uint32_t crc = 0;
  uint32_t modeCode = 0;
  int32_t closingNumber = 0;
  uint8_t closing[line::kSize] = {};
  std::string target;
  std::vector<uint8_t> lines;
};

// Bytes of the notes file that are no sound note, from..to.
struct Damage {
  int64_t from = 0, to = 0;
  std::vector<uint8_t> bytes;  // as read, for the sales they may still name
};

// The note at the start of bytes (available of them), or false when there
// is none sound there (its state aside).
bool parseNote(const uint8_t* bytes, int64_t available, Note& note) {
  if (available < static_cast<int64_t>(kNoteHead + 4)) return false;
  const bool earlier = std::memcmp(bytes, kEarlierNoteMagic, 4) == 0;
  const bool takenUp = std::memcmp(bytes, kTakenUpNoteMagic, 4) == 0;
  const bool toCheck = std::memcmp(bytes, kCheckNoteMagic, 4) == 0;
  if (!earlier && !takenUp && !toCheck && std::memcmp(bytes, kNoteMagic, 4) != 0) return false;
  const uint32_t length = getU32(bytes, 4);
  const uint32_t count = getU32(bytes, 376);
  if (count > kMostLines || length != kNoteHead + count * line::kSize + 4 || length > available) return false;
  const uint32_t crc = JournalCrc32(bytes + 12, length - 16);
  if (crc != getU32(bytes, length - 4)) return false;
  note.earlier = earlier;
  note.beforeCommit = earlier || takenUp;
  note.toCheck = toCheck;
  note.crc = crc;
  note.state = getU32(bytes, 8);
  note.stateDamaged = note.state != kWaiting && note.state != postedMark(earlier, crc);
  if (note.stateDamaged) note.state = kWaiting;
  note.modeCode = getU32(bytes, 12);
  note.closingNumber = getI32(bytes, 16);
  std::memcpy(note.closing, bytes + 20, line::kSize);
  note.target = getText(bytes, 116, kPathField);
  note.lines.assign(bytes + kNoteHead, bytes + kNoteHead + count * line::kSize);
  return true;
}

// Whether damage put aside begins at bytes, and how long it is.
bool putAsideAt(const uint8_t* bytes, int64_t available, uint32_t& length) {
  if (available < kPutAsideHead || std::memcmp(bytes, kPutAsideMagic, 4) != 0) return false;
  length = getU32(bytes, 4);
  return length >= kPutAsideHead && length <= available && getU32(bytes, 8) == ~length;
}

// Every sound note of the file, in order, into notes, and what lies between
// them that is none into damage; false (the last error set) when the disk
// failed a read: the notes after it are unknown, never taken for the
// file's end.
bool readNotes(DataFile& file, std::vector<Note>& notes, std::vector<Damage>& damage) {
  notes.clear();
  damage.clear();
  const int64_t size = file.size();
  if (size < 0) return false;
  int64_t at = 0;
  uint32_t done = 0;
  while (at < size) {
    uint8_t head[kNoteHead];
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kNoteHead, size - at));
    if (!file.readAt(at, head, want, &done)) return false;
    uint32_t aside = 0;
    if (done == want && putAsideAt(head, size - at, aside)) {
      at += aside;
      continue;
    }
    Note note;
    if (done == kNoteHead && (std::memcmp(head, kNoteMagic, 4) == 0 || std::memcmp(head, kEarlierNoteMagic, 4) == 0 ||
                              std::memcmp(head, kTakenUpNoteMagic, 4) == 0 ||
                              std::memcmp(head, kCheckNoteMagic, 4) == 0)) {
      const uint32_t length = getU32(head, 4);
      if (length >= kNoteHead + 4 && length <= size - at) {
        std::vector<uint8_t> bytes(length);
        if (!file.readAt(at, bytes.data(), length, &done)) return false;
        if (done == length && parseNote(bytes.data(), length, note)) {
          note.at = at;
          notes.push_back(std::move(note));
          at += length;
          continue;
        }
      }
    }
    // Damage from here: the next sound note (or damage put aside) after it
    // ends it, found by its own head and check.
    std::vector<uint8_t> rest(static_cast<size_t>(size - at));
    if (!file.readAt(at, rest.data(), static_cast<uint32_t>(rest.size()), &done)) return false;
    rest.resize(done);
    int64_t next = at + static_cast<int64_t>(rest.size());
    for (size_t i = 1; i + 4 <= rest.size(); ++i) {
      if (rest[i] != 'V' || rest[i + 1] != 'X' || rest[i + 2] != 'O') continue;
      Note probe;
      uint32_t length = 0;
      const int64_t available = static_cast<int64_t>(rest.size() - i);
      if (parseNote(rest.data() + i, available, probe) || putAsideAt(rest.data() + i, available, length)) {
        next = at + static_cast<int64_t>(i);
        break;
      }
    }
    Damage d;
    d.from = at;
    d.to = next;
    d.bytes.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(next - at));
    damage.push_back(std::move(d));
    at = next;
  }
  return true;
}

// readNotes, for a notes file held alone, with a note torn by a stop cut
// off. A carry into the file writes its notes, syncs them, and only then
// moves the mark past them; the journal's generation that holds their
// sales ends after that. So a torn note at the end of the file, past a
// sound mark, is a carry a stop cut short, whose sales the journal still
// holds: no damage, and nothing lost. It is cut off, with a line in the
// error log only. Without a sound mark there is no telling: the tail is
// damage, told as such.
bool readNotesCutShort(EngineCore& engine, DataFile& file, std::vector<Note>& notes, std::vector<Damage>& damage) {
  if (!readNotes(file, notes, damage)) return false;
  if (damage.empty()) return true;
  const int64_t size = file.size(), mark = readMark(file.path());
  if (size < 0 || mark == kMarkUnread) return false;
  const Damage& tail = damage.back();
  if (mark < 0 || tail.to < size || tail.from < mark) return true;
  if (!file.cutAt(tail.from) || !file.syncData()) return false;
  engine.Journals().NoteInErrorLog("OutsideQueue: a note cut short by a stop past the mark (" + std::to_string(mark) +
                                   ") of " + file.path() + " was cut off at " + std::to_string(tail.from) +
                                   "; its sales wait in the journal");
  damage.pop_back();
  return true;
}

// The local time of a closing record's DOS date and time words; 0 when they
// hold no time.
int64_t closingTime(const uint8_t* closing) {
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  platform::LocalTime t;
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 0x0F;
  t.day = date & 0x1F;
  t.hour = time >> 11;
  t.minute = (time >> 5) & 0x3F;
  t.second = (time & 0x1F) * 2;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) return 0;
  const int64_t seconds = platform::unixSecondsOf(t);
  return seconds < 0 ? 0 : seconds;
}

// Whether a closing record's date and time words hold a day of the
// calendar and a time of day.
bool realDate(const uint8_t* closing) {
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const int32_t year = 1980 + static_cast<int32_t>(stamp >> 25), month = static_cast<int32_t>((stamp >> 21) & 0x0Fu),
                day = static_cast<int32_t>((stamp >> 16) & 0x1Fu);
  if (month < 1 || month > 12 || day < 1 || day > LastDayOfMonth(year, month)) return false;
  return closingTime(closing) != 0;
}

// The sale a closing record names, as the shop knows it: its receipt number
// and when it was rung; empty when the bytes hold no closing record, or
// none that reads as a sale (a receipt number past the day's range, a date
// or time no clock gives: bytes the disk spoilt, erased flash).
std::string saleOf(const uint8_t* closing) {
  if (keyType(getU16(closing, line::kKeyCode)) != kKeyClosing) return {};
  if ((getU32(closing, line::kPrice) & 0xFFFF) >= 10000 || !realDate(closing)) return {};
  const uint32_t stamp = getU32(closing, line::kUnitPrice);
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  char text[80];
  std::snprintf(text, sizeof text, "レシート番号 %04u (%04u/%02u/%02u %02u:%02u)",
                static_cast<unsigned>(getU32(closing, line::kPrice) & 0xFFFF), 1980u + (date >> 9),
                (date >> 5) & 0x0Fu, date & 0x1Fu, static_cast<unsigned>(time >> 11), (time >> 5) & 0x3Fu);
  return text;
}

// The sales damaged bytes of the notes file still name. The damage begins
// where a note was to begin; each note in it is read from whatever of it
// reads: its closing record names the sale when it holds one with a date
// and time, or one under a head whose letters still read, whichever of
// the head, the lines or the check the damage took. The next note is
// looked for past the length its head says, or else past the lines its
// count says.
std::vector<std::string> salesNamedIn(const std::vector<uint8_t>& bytes) {
  std::vector<std::string> sales;
  size_t at = 0;
  while (at + 20 + line::kSize <= bytes.size()) {
    const uint8_t* note = bytes.data() + at;
    const std::string sale = saleOf(note + 20);
    if (!sale.empty()) sales.push_back(sale);
    if (at + kNoteHead > bytes.size()) break;
    uint64_t length = getU32(note, 4);
    const uint64_t count = getU32(note, 376);
    if (length < kNoteHead + 4 || length > bytes.size() - at) {
      if (count > kMostLines) break;
      length = kNoteHead + count * line::kSize + 4;
    }
    at += static_cast<size_t>(length);
  }
  return sales;
}

// The lines of a box, for damaged notes of which no sale reads: the sales of
// today's daily receipt file that the outside database lacks and that no
// sound note, nor any sale still waiting (their closing records in
// waiting), sends; or that they could not be found.
std::string salesOutsideLacks(EngineCore& engine, const std::vector<Note>& notes,
                              const std::vector<const uint8_t*>& waiting) {
  const platform::LocalTime now = platform::localTime();
  const uint16_t today = dosDate(now.year, now.month, now.day);
  char code[300];
  if (!engine.Project() || FileProjGetPathName(engine.Project(), code, 3, ReceiptFileName(today).c_str()) != 0)
    return {};
  const std::string daily = platform::mapPath(code);
  const std::string unknown = "\n外部データベースにない取引を確かめることができませんでした";
  std::vector<uint8_t> records;
  if (dataFileExists(daily)) {
    DataFile file = DataFile::open(daily, platform::kFileRead, platform::kShareRead | platform::kShareWrite,
                                   platform::kOpenExisting);
    const int64_t size = file.isOpen() ? file.size() : -1;
    if (size < 0) return unknown;
    records.resize(static_cast<size_t>(size / line::kSize * line::kSize));
    uint32_t done = 0;
    if (!records.empty() &&
        (!file.readAt(0, records.data(), static_cast<uint32_t>(records.size()), &done) || done != records.size()))
      return unknown;
  }
  // The store and machine text, as each sale's closing record copies it,
  // finds this register's sales outside.
  std::string shop;
  if (FileDBHandle settings = engine.Table(kSettingsTable)) {
    const int32_t length = FileDBRecGetFieldSize(settings);
    std::vector<uint8_t> record(length > 0 ? static_cast<size_t>(length) : 0);
    if (record.empty() || FileDBRecRead(settings, 0, record.data()) != 0) return unknown;
    shop = getText(record.data(), settings::kStoreText.offset, settings::kStoreTextCopied);
  }
  std::vector<PostedSale> rows;
  const int32_t asked = engine.Outside().OdbcPostedSales(shop, today, &rows);
  if (asked < 0) return unknown;
  std::set<std::pair<int32_t, int32_t>> posted;
  for (const PostedSale& row : rows) posted.insert({row.receipt, row.closing});
  auto sends = [&](const uint8_t* closing) {
    for (const Note& note : notes)
      if (note.state == kWaiting && std::memcmp(note.closing, closing, line::kSize) == 0) return true;
    for (const uint8_t* w : waiting)
      if (std::memcmp(w, closing, line::kSize) == 0) return true;
    return false;
  };
  std::string lacking;
  for (size_t at = 0; at + line::kSize <= records.size(); at += line::kSize) {
    const uint8_t* closing = records.data() + at;
    if (keyType(getU16(closing, line::kKeyCode)) != kKeyClosing) continue;
    const int32_t receipt = static_cast<int32_t>(getU32(closing, line::kPrice) & 0xFFFF);
    if (posted.count({receipt, PostedCheckSum(closing)}) != 0 || sends(closing)) continue;
    const std::string sale = saleOf(closing);
    if (!sale.empty()) lacking += "\n" + sale;
  }
  if (lacking.empty()) return "\n本日のこのレジの取引は、すべて外部データベースにあるか送られます";
  return "\n外部データベースにない、このレジの本日の取引:" + lacking +
         "\nこれらの取引は、本日のレシートファイルから外部データベースへ送ります";
}

// Damage found in the notes file (read whole into notes and damage) is
// copied away, told and put aside (see the top); false when the copy or the
// file could not be written (nothing of the damage written over then).
// stillWaiting: the closing records of the sales still waiting to go out.
bool keepAside(EngineCore& engine, DataFile& file, std::vector<Note>& notes, const std::vector<Damage>& damage,
               const std::string& alsoLost = {}, const std::vector<const uint8_t*>& stillWaiting = {}) {
  std::vector<std::string> sales;
  bool stateDamaged = false;
  // A damaged place of which no sale reads: a note could not be read.
  bool unread = false;
  for (const Damage& d : damage) {
    std::vector<std::string> named = salesNamedIn(d.bytes);
    unread = unread || named.empty();
    for (std::string& sale : named) sales.push_back(std::move(sale));
  }
  for (const Note& note : notes)
    if (note.stateDamaged) {
      stateDamaged = true;
      sales.push_back(saleOf(note.closing));
    }
  if (damage.empty() && !stateDamaged) return true;
  // The whole file as it is now goes into a copy of its own, on the disk
  // before anything of it is written over.
  const int64_t size = file.size();
  if (size < 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  uint32_t done = 0;
  if (!file.readAt(0, bytes.data(), static_cast<uint32_t>(size), &done) || done != bytes.size()) return false;
  const std::string folder = file.path().substr(0, file.path().find_last_of('/') + 1);
  std::string copy;
  for (int n = 1; n < 1000 && copy.empty(); ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "OutsideDamaged%03d.jnl", n);
    if (!dataFileExists(folder + name)) copy = folder + name;
  }
  if (copy.empty()) return false;
  {
    const std::string written = copy + ".new";
    DataFile out = DataFile::open(written, platform::kFileRead | platform::kFileWrite, platform::kShareNone,
                                  platform::kCreateAlways);
    if (!out.isOpen() || (!bytes.empty() && (!out.writeAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) ||
                                             done != bytes.size())))
      return false;
    out.close();
    if (!replaceDataFile(written, copy) || !syncFolderOf(copy)) return false;
  }
  // Told once: the damage is put aside right after.
  std::string named;
  for (const std::string& sale : sales)
    if (!sale.empty()) named += "\n" + sale;
  engine.Journals().NoteInErrorLog("OutsideQueue: damaged notes in " + file.path() + " (" +
                                    std::to_string(damage.size()) + " damaged places, " +
                                    (stateDamaged ? "a damaged state" : "no damaged state") + ") copied to " + copy +
                                    (named.empty() ? "" : ", sales:" + named));
  engine.ShowMessage("外部データベースへ送る取引の控えファイルが壊れています\n" + file.path() +
                          "\n壊れた控えは次のファイルに残しました\n" + copy +
                          (named.empty() ? std::string()
                                         : "\n次の取引を確認して下さい" + named +
                                               "\n本日のレシートファイルにある取引は、そこから外部データベースへ送ります") +
                          (unread ? "\n読めない控えがあります" + salesOutsideLacks(engine, notes, stillWaiting)
                                  : std::string()) +
                          "\n壊れていない控えの取引は、外部データベースへ送られます" + alsoLost,
                      platform::kMbIconWarning);
  // Put aside: a damaged tail cut off, damage between notes marked, a
  // damaged state set back to waiting.
  for (const Damage& d : damage) {
    if (d.to >= size) continue;
    const uint32_t length = static_cast<uint32_t>(d.to - d.from);
    if (length < kPutAsideHead) continue;
    uint8_t mark[kPutAsideHead];
    std::memcpy(mark, kPutAsideMagic, 4);
    putU32(mark, 4, length);
    putU32(mark, 8, ~length);
    if (!file.writeAt(d.from, mark, kPutAsideHead, &done) || done != kPutAsideHead) return false;
  }
  uint8_t waiting[4] = {};
  for (Note& note : notes) {
    if (!note.stateDamaged) continue;
    if (!file.writeAt(note.at + 8, waiting, 4, &done) || done != 4) return false;
    note.stateDamaged = false;
  }
  if (!damage.empty() && damage.back().to >= size &&
      (!markAtMost(file.path(), damage.back().from) || !file.cutAt(damage.back().from)))
    return false;
  return file.syncData();
}

}  // namespace

std::vector<const uint8_t*> OutsideQueue::waitingClosings() const {
  std::vector<const uint8_t*> closings;
  for (const Waiting& w : waiting_) closings.push_back(w.closing);
  return closings;
}

std::string OutsideQueue::notesPath() const {
  char path[300];
  if (!engine_.Project() || FileProjGetPathName(engine_.Project(), path, 3, kOutsideName) != 0) return {};
  return platform::mapPath(path);
}

namespace {

// Lists a sale once (by its closing record) in a list of the queue's.
template <typename Entry>
Entry* listOnce(std::vector<Entry>& list, const uint8_t* lines, int32_t lineCount, const uint8_t* closing,
                int32_t closingNumber, const std::string& target) {
  for (const Entry& e : list)
    if (std::memcmp(e.closing, closing, line::kSize) == 0) return nullptr;  // listed already
  Entry& e = list.emplace_back();
  e.closingNumber = closingNumber;
  std::memcpy(e.closing, closing, line::kSize);
  e.target = target;
  e.lines.assign(lines, lines + static_cast<size_t>(lineCount) * line::kSize);
  return &e;
}

}  // namespace

void OutsideQueue::Wait(const uint8_t* lines, int32_t lineCount, const uint8_t* closing, int32_t closingNumber,
                        const std::string& target, uint32_t entryGeneration) {
  if (Waiting* w = listOnce(waiting_, lines, lineCount, closing, closingNumber, target))
    w->entryGeneration = entryGeneration;
}

void OutsideQueue::CheckPosted(const uint8_t* lines, int32_t lineCount, const uint8_t* closing,
                               int32_t closingNumber, const std::string& target) {
  if (Waiting* w = listOnce(toCheck_, lines, lineCount, closing, closingNumber, target)) w->postedBefore = true;
}

bool OutsideQueue::checkPostedSales() {
  while (!toCheck_.empty()) {
    Waiting& w = toCheck_.front();
    const int32_t held = engine_.Outside().OdbcWasPosted(w.closing);
    if (held < 0) return false;
    const bool listed = std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& o) {
      return std::memcmp(o.closing, w.closing, line::kSize) == 0;
    });
    if (held == 0 && !listed) {
      engine_.Journals().NoteInErrorLog("OutsideQueue: " + saleOf(w.closing) +
                                        ", marked posted in the commit journal, is missing in the outside "
                                        "database: posted again");
      // Its note, when the check was carried into the notes file, now
      // waits for the posting, and is settled with it.
      waiting_.push_back(std::move(w));
    } else if (held > 0 && w.noteAt >= 0) {
      // Found outside: its note is settled as a sale posted. Should the
      // notes file not take that, it stays listed, and the next try finds
      // the sale outside again and settles it then.
      waiting_.push_back(std::move(w));
      toCheck_.erase(toCheck_.begin());
      if (!settle({waiting_.size() - 1})) return false;
      continue;
    }
    toCheck_.erase(toCheck_.begin());
  }
  return true;
}

std::string OutsideQueue::repostedPath() const {
  const std::string notes = notesPath();
  return notes.empty() ? notes : notes.substr(0, notes.find_last_of('/') + 1) + kRepostedName;
}

void OutsideQueue::keepReposted(const uint8_t* closing, bool fromDayFile) {
  const std::string path = repostedPath();
  uint8_t entry[kRepostedEntry] = {};
  std::memcpy(entry, closing, line::kSize);
  putU32(entry, line::kSize, fromDayFile ? 1 : 0);
  putU32(entry, line::kSize + 4, JournalCrc32(entry, line::kSize + 4));
  // Another register that forgets its told sales puts a new file in this
  // one's place: an entry that went into the file it replaced, opened just
  // before, would go with that. Read back by the name, the entry is
  // written again where it is missing.
  bool kept = false;
  for (int tries = 0; tries < 3 && !kept && !path.empty(); ++tries) {
    int64_t at = 0;
    {
      DataFile file = openNotes(path, platform::kOpenAlways);
      const int64_t size = file.isOpen() ? file.size() : -1;
      uint32_t done = 0;
      // After the last whole entry: one a stop cut short is written over.
      at = size / kRepostedEntry * kRepostedEntry;
      if (size < 0 || !file.writeAt(at, entry, kRepostedEntry, &done) || done != kRepostedEntry ||
          !file.syncData() || (file.created() && !syncFolderOf(file.path())))
        break;
    }
    std::vector<uint8_t> named;
    // A read back that fails leaves the entry as it was written.
    kept = !readByName(path, named) ||
           (named.size() >= static_cast<size_t>(at) + kRepostedEntry &&
            std::memcmp(named.data() + at, entry, kRepostedEntry) == 0);
  }
  if (!kept)
    engine_.Journals().NoteInErrorLog("OutsideQueue: " + path + " would not keep " + saleOf(closing) +
                                      ", posted again: a stop before it is told leaves it to this log");
}

void OutsideQueue::readReposted() {
  toConfirm_.clear();
  const std::string path = repostedPath();
  if (path.empty() || !dataFileExists(path)) return;
  DataFile file = openNotes(path, platform::kOpenExisting);
  // Gone since it was seen: another register told and forgot its sales.
  // Something else in its place the start tells, and stops.
  if (!file.isOpen() &&
      (platform::lastError() == platform::kErrorFileNotFound || noPlainFile(platform::lastError())))
    return;
  const int64_t size = file.isOpen() ? file.size() : -1;
  std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size / kRepostedEntry * kRepostedEntry) : 0);
  uint32_t done = 0;
  bool read = size >= 0;
  if (read && !bytes.empty()) {
    read = file.readAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
    if (read && done != bytes.size()) {
      read = false;
      platform::setLastError(platform::kErrorReadFault);
    }
  }
  const uint32_t error = read ? 0 : platform::lastError();
  // Let go before any box: another register's start reads it meanwhile.
  file.close();
  if (!read) {
    // Never taken for an empty file: the file stays as it is for the next
    // start, and the sales an earlier start posted again may go untold.
    const char* system = SystemErrorText(error);
    engine_.Journals().NoteInErrorLog("OutsideQueue: " + path + " would not read (error " + std::to_string(error) +
                                      "): the sales an earlier start posted again may not all be told; the file "
                                      "is kept for the next start");
    engine_.ShowMessage("外部データベースへ送り直した取引の控えファイルを読み込めません\n" + path +
                            (system ? "\n" + std::string(system) : std::string()) +
                            "\n前回までに送り直した取引を、すべてはお知らせできないことがあります"
                            "\nファイルはそのまま残し、次の起動で読み直します",
                        platform::kMbIconWarning);
    return;
  }
  size_t damaged = 0;
  for (size_t at = 0; at + kRepostedEntry <= bytes.size(); at += kRepostedEntry) {
    const uint8_t* entry = bytes.data() + at;
    if (JournalCrc32(entry, line::kSize + 4) != getU32(entry, line::kSize + 4)) {
      ++damaged;
      continue;
    }
    const bool twice = std::any_of(toConfirm_.begin(), toConfirm_.end(), [&](const Reposted& r) {
      return std::memcmp(r.closing.data(), entry, line::kSize) == 0;
    });
    if (!twice) toConfirm_.push_back({std::vector<uint8_t>(entry, entry + line::kSize), getU32(entry, line::kSize) != 0});
  }
  if (damaged == 0) return;
  // The sound entries around the damage are told as ever; the damaged ones
  // name no sale, and are let go once told, so that the next start does not
  // tell them again.
  const std::string count = std::to_string(damaged);
  engine_.Journals().NoteInErrorLog("OutsideQueue: " + path + " holds " + count +
                                    " damaged entries: sales an earlier start posted again may go untold");
  engine_.ShowMessage("外部データベースへ送り直した取引の控えファイルが壊れています\n" + path + "\n壊れた控え " +
                          count + " 件の、送り直した取引はお知らせできません" +
                          (toConfirm_.empty() ? std::string() : "\n壊れていない控えの取引は、お知らせします"),
                      platform::kMbIconWarning);
  forgetReposted({});
}

bool OutsideQueue::confirmReposted() {
  while (!toConfirm_.empty()) {
    const Reposted& r = toConfirm_.front();
    const int32_t held = engine_.Outside().OdbcWasPosted(r.closing.data());
    if (held < 0) return false;
    // One the outside database lacks never committed there: the look
    // through the day's file posts it again, and keeps it anew.
    const bool listed = std::any_of(postedAgain_.begin(), postedAgain_.end(),
                                    [&](const std::vector<uint8_t>& c) { return c == r.closing; });
    if (held > 0 && !listed) {
      postedAgain_.push_back(r.closing);
      fromDayFile_ = fromDayFile_ || r.fromDayFile;
    }
    toConfirm_.erase(toConfirm_.begin());
  }
  return true;
}

void OutsideQueue::forgetReposted(const std::vector<std::vector<uint8_t>>& told) {
  const std::string path = repostedPath();
  if (path.empty() || !dataFileExists(path)) return;
  const auto left = [&](const std::string& why, bool done = false) {
    engine_.Journals().NoteInErrorLog(
        "OutsideQueue: " + path + " " + why + " (error " + std::to_string(platform::lastError()) +
        (done ? "): a power cut may bring back the sales posted again just told, to be told again"
              : "): the sales posted again just told are kept there, and told again at the next start"));
  };
  // Held from the read until the file is replaced or removed: another
  // register's entry cannot go in meanwhile and be lost with the old file.
  // The hold lets the file be read, and renamed over or removed, by this
  // open alone.
  DataFile file;
  std::vector<uint8_t> bytes;
  uint32_t done = 0;
  for (int tries = 0;; ++tries) {
    file = openNotes(path, platform::kOpenExisting, platform::kShareRead | platform::kShareDelete);
    if (!file.isOpen() && platform::lastError() == platform::kErrorFileNotFound) return;
    const int64_t size = file.isOpen() ? file.size() : -1;
    if (size < 0) return left("would not open");
    bytes.assign(static_cast<size_t>(size), 0);
    if (!bytes.empty() &&
        (!file.readAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) || done != bytes.size()))
      return left("would not read");
    // Opened just before another register put a new file in its place, the
    // hold is on a file the name no longer gives: what the name gives now
    // is read again.
    std::vector<uint8_t> named;
    if (!readByName(path, named) || named == bytes) break;
    if (tries == 2) return left("changed while it was read");
    file.close();
  }
  const size_t size = bytes.size();
  // Another register of the data folder may keep its own there: those stay.
  // Damaged entries, told at the start that read them, go.
  std::vector<uint8_t> kept;
  size_t damaged = 0;
  for (size_t at = 0; at + kRepostedEntry <= bytes.size(); at += kRepostedEntry) {
    const uint8_t* entry = bytes.data() + at;
    if (JournalCrc32(entry, line::kSize + 4) != getU32(entry, line::kSize + 4)) {
      ++damaged;
      continue;
    }
    const bool isTold = std::any_of(told.begin(), told.end(), [&](const std::vector<uint8_t>& c) {
      return std::memcmp(c.data(), entry, line::kSize) == 0;
    });
    if (!isTold) kept.insert(kept.end(), entry, entry + kRepostedEntry);
  }
  if (kept.size() == size) return;
  // What is left takes the file's place whole, or the file goes: a stop
  // anywhere leaves the old file (its sales told again) or the new one.
  if (kept.empty()) {
    // A stop here leaves the old file, its sales told again.
    platform::interposeAt("<Reposted.jnl removed>");
    if (!deleteDataFile(path)) return left("would not be removed");
    if (!syncFolderOf(path)) return left("was removed, but its folder would not sync", true);
  } else {
    const std::string written = path + ".new";
    bool replaced = false;
    {
      DataFile out = DataFile::open(written, platform::kFileRead | platform::kFileWrite, platform::kShareNone,
                                    platform::kCreateAlways);
      replaced = out.isOpen() && out.writeAt(0, kept.data(), static_cast<uint32_t>(kept.size()), &done) &&
                 done == kept.size();
    }
    replaced = replaced && replaceDataFile(written, path);
    if (!replaced) {
      const uint32_t error = platform::lastError();
      deleteDataFile(written);
      platform::setLastError(error);
      return left("would not be replaced by what is left of it");
    }
    if (!syncFolderOf(path)) return left("was replaced, but its folder would not sync", true);
  }
  if (damaged > 0)
    engine_.Journals().NoteInErrorLog("OutsideQueue: " + std::to_string(damaged) + " damaged entries of " + path +
                                      " let go");
}

void OutsideQueue::tellPostedAgain() {
  if (postedAgain_.empty() || dayFileDue_ || !fromDay_.empty() || !toConfirm_.empty()) return;
  // Sales found missing through the journal still to go: one box for all.
  if (std::any_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.postedBefore; })) return;
  std::string sales;
  std::vector<int32_t> numbers;
  for (const std::vector<uint8_t>& closing : postedAgain_) {
    sales += "\n" + saleOf(closing.data());
    numbers.push_back(static_cast<int32_t>(getU16(closing.data(), line::kPrice)));
  }
  const std::string count = std::to_string(postedAgain_.size());
  engine_.Journals().NoteInErrorLog("OutsideQueue: " + count + " sales the outside database lacked posted again" +
                                    (fromDayFile_ ? " from the day's file:" : ":") + sales);
  // A long list by its receipt numbers alone: the box stays readable.
  const std::string named = postedAgain_.size() <= 10 ? sales : "\nレシート番号 " + receiptList(numbers);
  // The journal said each was posted: the outside database lost them. One
  // the day's file alone showed may also be one whose note was lost here.
  const std::string what = fromDayFile_ ? "外部データベースに、本日のレシートファイルの取引がありませんでした"
                                        : "外部データベースから、送ったはずの取引が失われていました";
  const std::vector<std::vector<uint8_t>> told = std::move(postedAgain_);
  postedAgain_.clear();
  fromDayFile_ = false;
  engine_.ShowMessage(what + "\n次の " + count + " 件の取引を、外部データベースへ送り直しました" + named +
                          "\n外部データベースのファイル (-wal、-shm も) を消したり、戻したりしないで下さい",
                      platform::kMbIconWarning);
  // Told: a stop from here on tells them no more.
  forgetReposted(told);
}

int32_t OutsideQueue::numberTakenThere(const std::string& target, const uint8_t* closing) {
  if (!dataFileExists(target)) return 0;
  DataFile file = DataFile::open(target, platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  const int64_t size = file.isOpen() ? file.size() : -1;
  if (size < 0) return -1;
  const uint16_t receipt = getU16(closing, line::kPrice);
  int32_t taken = 0;
  std::vector<uint8_t> piece(static_cast<size_t>(line::kSize) * 4096);
  for (int64_t at = 0; at + line::kSize <= size; at += static_cast<int64_t>(piece.size())) {
    const uint32_t length = static_cast<uint32_t>(
        std::min<int64_t>(static_cast<int64_t>(piece.size()), (size - at) / line::kSize * line::kSize));
    uint32_t done = 0;
    if (!file.readAt(at, piece.data(), length, &done) || done != length) return -1;
    for (uint32_t r = 0; r < length; r += line::kSize) {
      const uint8_t* record = piece.data() + r;
      if (!isClosing(record) || getU16(record, line::kPrice) != receipt) continue;
      // The sale itself, standing elsewhere in the file or with some of its
      // bytes damaged since: committed here. Another sale differs in what
      // makes a sale: its time, its clerk, its quantity or its mark.
      if (getU32(record, line::kUnitPrice) == getU32(closing, line::kUnitPrice) &&
          getU32(record, line::kPrice) == getU32(closing, line::kPrice) &&
          getU32(record, line::kUnit) == getU32(closing, line::kUnit) &&
          getU32(record, line::kDummy0) == getU32(closing, line::kDummy0))
        return 0;
      taken = 1;
    }
  }
  return taken;
}

int32_t OutsideQueue::ReadNotes() {
  waiting_.clear();
  toCheck_.clear();
  fromDay_.clear();
  // Each start looks through today's file once the link is up.
  dayFileDue_ = true;
  readReposted();
  folderSynced_ = false;
  const std::string path = notesPath();
  if (path.empty()) return 0;
  // The sales posted again and the day's sales left unjudged are read
  // only when their files are there: something else in the place of one
  // (a link, a second name, a pipe, a folder) would pass for none, and
  // the sales it holds would go out twice or be told never. The start
  // stops there, the open's error naming it.
  for (const std::string& kept : {repostedPath(), unjudgedPathOf(path)})
    if (somethingElseInPlace(kept)) return -1;
  // A mark that says notes wait holds the notes file even when it is gone
  // (made empty): no register writes the two meanwhile.
  int64_t mark = readMark(path);
  if (mark == kMarkUnread) return -1;
  const bool noneWaits = mark == 0 || mark == kMarkNone;
  if (noneWaits && !dataFileExists(path)) return somethingElseInPlace(path) ? -1 : 0;
  DataFile file = openNotes(path, noneWaits ? platform::kOpenExisting : platform::kOpenAlways);
  if (!file.isOpen()) return platform::lastError() == platform::kErrorFileNotFound ? 0 : -1;
  mark = readMark(path);
  if (mark == kMarkUnread) return -1;
  std::vector<Note> notes;
  std::vector<Damage> damage;
  if (!readNotesCutShort(engine_, file, notes, damage)) return -1;
  const int64_t size = file.size();
  if (size < 0) return -1;
  // Notes lost are told in the box of the damage when there is one (a file
  // cut inside a note is both): one fault, one box.
  std::string alsoLost;
  if (mark == kMarkDamaged || mark > size) {
    const bool damaged = !damage.empty() || std::any_of(notes.begin(), notes.end(), [](const Note& n) {
      return n.stateDamaged;
    });
    tellNotesLost(path, size, mark, !damaged);
    if (damaged) alsoLost = "\n" + lostText(mark);
  }
  if (!keepAside(engine_, file, notes, damage, alsoLost, waitingClosings())) return -1;
  // Waiting notes of the earlier layout take the head of one taken up:
  // their state is checked from now on, and they stay notes of a sale
  // noted before its commit.
  bool upgraded = false;
  for (Note& note : notes) {
    if (!note.earlier || note.state != kWaiting) continue;
    uint32_t done = 0;
    if (!file.writeAt(note.at, kTakenUpNoteMagic, 4, &done) || done != 4) return -1;
    note.earlier = false;
    upgraded = true;
  }
  if (upgraded && !file.syncData()) return -1;
  // The mark as the file now stands (told once): its length while a note
  // waits, else none. A shop of an earlier release gets its first mark here.
  const bool waits = std::any_of(notes.begin(), notes.end(), [](const Note& n) { return n.state == kWaiting; });
  const int64_t now = waits ? file.size() : 0;
  if (now < 0 || (readMark(path) != now && !writeMark(path, now))) return -1;
  // A note naming a file outside the data folder is damage: its sale waits,
  // never looked for there nor sent, and the manager is told once.
  std::string refused;
  for (const Note& note : notes)
    if (note.state == kWaiting && engine_.Journals().DataNative(note.target).empty())
      refused += "\n" + ShownPath(note.target);
  if (!refused.empty()) {
    engine_.Journals().NoteInErrorLog("OutsideQueue: notes in " + path +
                                      " name files outside the data folder; their sales wait, not sent:" + refused);
    engine_.ShowMessage("外部データベースへ送る取引の控えが、データフォルダの外のファイルを指しています\n" + path +
                            "\nその取引は送らずに残しました:" + refused + "\nシステム管理者にご相談下さい",
                        platform::kMbIconWarning);
  }
  for (const Note& note : notes) {
    if (note.state != kWaiting) continue;
    const int32_t lineCount = static_cast<int32_t>(note.lines.size() / line::kSize);
    if (note.toCheck) {
      CheckPosted(note.lines.data(), lineCount, note.closing, note.closingNumber, note.target);
      toCheck_.back().noteAt = note.at;
      continue;
    }
    Wait(note.lines.data(), lineCount, note.closing, note.closingNumber, note.target, 0);
    waiting_.back().noteAt = note.at;
    waiting_.back().noteOfEarlierRelease = note.beforeCommit;
  }
  return 0;
}

int32_t OutsideQueue::LeaveGeneration() {
  if (carryToNotes() != 0) return -1;
  // Their entries are left behind: the next generation's entries take
  // their place, and no mark may be written there any more.
  for (Waiting& w : waiting_) w.entryGeneration = 0;
  return 0;
}

int32_t OutsideQueue::carryToNotes() {
  bool unnoted = false;
  for (const Waiting& w : waiting_) unnoted = unnoted || w.noteAt < 0;
  for (const Waiting& w : toCheck_) unnoted = unnoted || w.noteAt < 0;
  if (!unnoted) return 0;
  const std::string path = notesPath();
  if (path.empty()) return -1;
  DataFile file = openNotes(path, platform::kOpenAlways);
  if (!file.isOpen()) return -1;
  // After the last whole note: a torn one of an earlier crash is replaced.
  int64_t end = 0;
  std::vector<Note> notes;
  if (file.size() > 0) {
    // Notes the disk would not read are never written over; damage is
    // copied away first.
    std::vector<Damage> damage;
    if (!readNotesCutShort(engine_, file, notes, damage) ||
        !keepAside(engine_, file, notes, damage, {}, waitingClosings()))
      return -1;
    end = file.size();
    if (end < 0) return -1;
  }
  // A first mark before the first notes: a stop that cuts them short
  // leaves them past it, and so no damage.
  int64_t mark = readMark(path);
  if (mark == kMarkUnread) return -1;
  if (mark == kMarkNone) {
    if (!writeMark(path, end)) return -1;
    mark = end;
  }
  std::vector<uint8_t> bytes;
  // The sales waiting, then those to be looked up outside.
  std::vector<std::pair<Waiting*, bool>> listed;
  for (Waiting& w : waiting_) listed.emplace_back(&w, false);
  for (Waiting& w : toCheck_) listed.emplace_back(&w, true);
  std::vector<std::pair<Waiting*, int64_t>> placed;
  for (const auto& [sale, toCheck] : listed) {
    const Waiting& w = *sale;
    if (w.noteAt >= 0) continue;
    // Another register of the data folder may have noted the sale already
    // (its checkpoint carried every waiting entry, this one's too).
    const auto noted = std::find_if(notes.begin(), notes.end(), [&](const Note& note) {
      return note.state == kWaiting && note.closingNumber == w.closingNumber &&
             std::memcmp(note.closing, w.closing, line::kSize) == 0;
    });
    if (noted != notes.end()) {
      placed.emplace_back(sale, noted->at);
      continue;
    }
    const size_t at = bytes.size();
    const uint32_t count = static_cast<uint32_t>(w.lines.size() / line::kSize);
    bytes.resize(at + kNoteHead + w.lines.size() + 4, 0);
    uint8_t* note = bytes.data() + at;
    std::memcpy(note, toCheck ? kCheckNoteMagic : kNoteMagic, 4);
    putU32(note, 4, static_cast<uint32_t>(kNoteHead + w.lines.size() + 4));
    putU32(note, 8, kWaiting);
    putU32(note, 12, keyNumber(getU16(w.closing, line::kKeyCode)));
    putI32(note, 16, w.closingNumber);
    std::memcpy(note + 20, w.closing, line::kSize);
    putText(note, 116, kPathField, w.target);
    putU32(note, 376, count);
    if (!w.lines.empty()) std::memcpy(note + kNoteHead, w.lines.data(), w.lines.size());
    putU32(note, kNoteHead + w.lines.size(), JournalCrc32(note + 12, kNoteHead + w.lines.size() - 12));
    placed.emplace_back(sale, end + static_cast<int64_t>(at));
  }
  uint32_t done = 0;
  // Synced even with nothing new written: a note another register wrote
  // may not be on the disk yet.
  if ((!bytes.empty() && (!file.writeAt(end, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) ||
                          done != bytes.size())) ||
      !file.syncData())
    return -1;
  // The notes file's entry in its folder goes to the disk when the open made
  // the file, and once a run should an earlier run have stopped before its
  // sync: a file emptied after its sales were posted keeps its entry.
  if (file.created() || !folderSynced_) {
    if (!syncFolderOf(file.path())) return -1;
    folderSynced_ = true;
  }
  // The mark covers what was written: a crash before it leaves the mark
  // shorter than the file, never longer.
  const int64_t written = end + static_cast<int64_t>(bytes.size());
  if (mark != written && !writeMark(path, written)) return -1;
  for (const auto& [sale, at] : placed) sale->noteAt = at;
  return 0;
}

// The waiting sales posted now (or found never committed) leave the list;
// every waiting note of theirs in the file is marked posted, or the file
// emptied when no note of it waits any more (synced), and their journal
// entries marked posted. False when the notes file could not be read (the
// sales then stay listed) or written.
bool OutsideQueue::settle(const std::vector<size_t>& settled) {
  if (settled.empty()) return true;
  bool noted = false;
  for (size_t i : settled) noted = noted || waiting_[i].noteAt >= 0;
  // The notes file is read before anything is settled: should the disk fail
  // the read, every sale stays listed, and the next try finds it posted
  // outside and settles it then (nothing posted twice, no note lost).
  DataFile file;
  std::vector<Note> notes;
  if (noted) {
    file = openNotes(notesPath(), platform::kOpenExisting);
    if (!file.isOpen() && platform::lastError() != platform::kErrorFileNotFound) return false;
    std::vector<Damage> damage;
    if (file.isOpen() &&
        (!readNotesCutShort(engine_, file, notes, damage) ||
         !keepAside(engine_, file, notes, damage, {}, waitingClosings())))
      return false;
  }
  std::vector<Waiting> done;
  for (size_t i : settled) {
    const Waiting& w = waiting_[i];
    if (w.entryGeneration != 0) engine_.Journals().PostedOutside(w.entryGeneration, w.target, w.closing);
  }
  std::vector<Waiting> left;
  for (size_t i = 0; i < waiting_.size(); ++i)
    (std::find(settled.begin(), settled.end(), i) == settled.end() ? left : done).push_back(std::move(waiting_[i]));
  waiting_ = std::move(left);
  if (!file.isOpen()) return true;
  bool waiting = false;
  std::vector<const Note*> marks;
  for (const Note& note : notes) {
    if (note.state != kWaiting) continue;
    const bool posted = std::any_of(done.begin(), done.end(), [&](const Waiting& w) {
      return w.closingNumber == note.closingNumber && std::memcmp(w.closing, note.closing, line::kSize) == 0;
    });
    if (posted) marks.push_back(&note);
    else waiting = true;
  }
  if (!waiting) return markAtMost(file.path(), 0) && file.cutAt(0) && file.syncData();
  uint32_t written = 0;
  for (const Note* note : marks) {
    uint8_t state[4];
    putU32(state, 0, postedMark(note->earlier, note->crc));
    if (!file.writeAt(note->at + 8, state, 4, &written) || written != 4) return false;
  }
  return file.syncData();
}

void OutsideQueue::tellNotesLost(const std::string& path, int64_t size, int64_t mark, bool inABox) const {
  const std::string markPath = markPathOf(path);
  if (mark == kMarkDamaged) {
    engine_.Journals().NoteInErrorLog("OutsideQueue: the mark " + markPath + " of the notes file " + path +
                                      " is damaged: whether notes were lost cannot be told");
  } else {
    engine_.Journals().NoteInErrorLog("OutsideQueue: the notes file " + path + " holds " + std::to_string(size) +
                                      " bytes where notes of sales waiting for the outside database were written "
                                      "up to " + std::to_string(mark) + " (" + markPath +
                                      "): the notes past its end are lost");
  }
  if (!inABox) return;
  const std::string what = mark == kMarkDamaged
                               ? "外部データベースへ送る控えの長さの記録が壊れています\n" + markPath
                               : "外部データベースへ送る取引の控えが失われています\n" + path;
  engine_.ShowMessage(what + "\n" + lostText(mark), platform::kMbIconWarning);
}

std::string OutsideQueue::lostText(int64_t mark) {
  return mark == kMarkDamaged ? "控えファイルが欠けていないかを確かめられませんでした\n"
                                "外部データベースの取引を、このレジの取引と照らし合わせて下さい"
                              : "失われた控えの取引のうち本日のレシートファイルにあるものは、そこから外部データベースへ送ります\n"
                                "外部データベースの取引を、このレジの取引と照らし合わせて下さい";
}

void OutsideQueue::tellSentFromNotes(const std::vector<size_t>& sent) const {
  if (sent.empty()) return;
  std::vector<std::string> files;
  std::string sales;
  for (size_t i : sent) {
    const std::string file = engine_.Journals().DataNative(waiting_[i].target);
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    sales += "\n" + saleOf(waiting_[i].closing);
  }
  std::string named;
  for (const std::string& file : files) named += "\n" + file;
  engine_.Journals().NoteInErrorLog("OutsideQueue: sales the receipt files" + named +
                                    " no longer hold as they were committed went to the outside database as "
                                    "committed:" + sales);
  engine_.ShowMessage("レシートファイルの取引の記録が壊れているか、失われています" + named +
                          "\n次の取引は、記録されたときのとおりに外部データベースへ送りました" + sales +
                          "\nシステム管理者にご相談下さい",
                      platform::kMbIconWarning);
}

OutsideQueue::Held OutsideQueue::HeldUnder(const uint8_t* closing, const std::string& target,
                                           std::vector<PostedSale>* others) {
  others->clear();
  std::vector<PostedSale> rows;
  if (engine_.Outside().OdbcPostedUnder(closing, &rows) < 0) return Held::kFailed;
  const int32_t receipt = static_cast<int32_t>(getU32(closing, line::kPrice) & 0xFFFF);
  const int32_t checkSum = PostedCheckSum(closing);
  bool itself = false;
  for (const PostedSale& row : rows) {
    if (row.receipt == receipt && row.closing == checkSum)
      itself = true;
    else
      others->push_back(row);
  }
  if (others->empty()) return itself ? Held::kThisSale : Held::kFree;
  // Rows of the sale's own day's file are this register's sales of the
  // number's earlier turn; a day's file the disk would not read says
  // nothing, and the row is taken for another sale's (the sale waits).
  const DayFileContents day = target.empty() ? DayFileContents() : ReadDayFile(target);
  const bool another = std::any_of(others->begin(), others->end(), [&](const PostedSale& row) {
    return !day.read || !day.HoldsSale(row.receipt, row.closing);
  });
  return another ? Held::kAnother : itself ? Held::kThisSale : Held::kFree;
}

OutsideQueue::Posted OutsideQueue::postOne(const Waiting& waiting, bool onlyWhatIsSent,
                                           std::vector<PostedSale>* others) {
  CommitRun run;
  run.modeCode = keyNumber(getU16(waiting.closing, line::kKeyCode));
  run.givenLines = waiting.lines;
  run.lineCount = static_cast<int32_t>(waiting.lines.size() / line::kSize);
  run.start();
  if (engine_.Outside().OdbcBeginTrans() < 0) return Posted::kLinkFailed;
  // The outside database may hold the sale already: the register died, or
  // the link went, after the link's commit and before the entry knew, or
  // another register of the data folder posted it. Or it holds another
  // sale under its number: a sale lost here before the link came back, or
  // another writer under this register's text, took it first; the sale
  // waits, told, and is never posted over it. Asked inside the posting's
  // transaction, of the outside database as it is now, not as the start
  // found it.
  const std::string target = engine_.Journals().DataNative(waiting.target);
  const Held held = HeldUnder(waiting.closing, target, others);
  if (held != Held::kFree) {
    engine_.Outside().OdbcRollback();
    return held == Held::kFailed ? Posted::kLinkFailed : held == Held::kThisSale ? Posted::kThere : Posted::kClash;
  }
  // The posting of the commit once more, for what it sends outside: its
  // local changes are staged and dropped, the counters here hold the sale.
  const uint64_t sentBefore = engine_.Outside().StatementsRun();
  engine_.Outside().SetSaleTime(closingTime(waiting.closing));
  bool posted = engine_.Posting().StagedPost(run) == 0;
  engine_.Posting().DropStaged();
  if (posted && run.totals[saletotal::kSettlement] && run.context.settlementInsert &&
      engine_.Outside().OdbcInsertSettlement(&run.context) < 0)
    posted = false;
  if (posted && onlyWhatIsSent && engine_.Outside().StatementsRun() == sentBefore) {
    engine_.Outside().SetSaleTime(0);
    engine_.Outside().OdbcRollback();
    engine_.Outside().OdbcDropStatements(&run.context);
    return Posted::kNothingSent;
  }
  const int32_t marked = posted ? engine_.Outside().OdbcMarkPosted(waiting.closing) : -1;
  engine_.Outside().SetSaleTime(0);
  if (marked == 2) {
    // The table's key refused the sale's row: what this one sent goes. The
    // row that holds the key is the sale's own (another register posted it
    // meanwhile), or another sale's under its number (a key of the shop's
    // on fewer columns): never taken for posted unless it is the sale.
    engine_.Outside().OdbcRollback();
    engine_.Outside().OdbcDropStatements(&run.context);
    const Held holder = HeldUnder(waiting.closing, target, others);
    return holder == Held::kFailed ? Posted::kLinkFailed : holder == Held::kThisSale ? Posted::kThere : Posted::kClash;
  }
  // A sale posted again is kept to be told before its posting commits: a
  // stop after the commit still leaves it on the disk.
  if (marked >= 0 && waiting.postedBefore) keepReposted(waiting.closing, onlyWhatIsSent);
  posted = marked >= 0 && engine_.Outside().OdbcCommit() >= 0;
  if (!posted) engine_.Outside().OdbcRollback();
  engine_.Outside().OdbcDropStatements(&run.context);
  return posted ? Posted::kNow : Posted::kLinkFailed;
}

namespace {

// Today's daily receipt file (native), and today (a DOS date).
std::string todaysFile(EngineCore& engine, uint16_t* today) {
  const platform::LocalTime now = platform::localTime();
  *today = dosDate(now.year, now.month, now.day);
  char code[300] = {};
  if (!engine.Project() || FileProjGetPathName(engine.Project(), code, 3, ReceiptFileName(*today).c_str()) != 0)
    return {};
  return platform::mapPath(code);
}

}  // namespace

void OutsideQueue::PostedRowsUnknown() {
  const std::string notes = notesPath();
  uint16_t today = 0;
  const std::string daily = todaysFile(engine_, &today);
  if (notes.empty() || daily.empty()) return;
  const DayFileContents day = ReadDayFile(daily);
  // Said once a run for the same sales (a database whose catalog the link
  // does not know says it at every connect).
  if (day.read && unjudgedDay_ == today && unjudged_ == day.closings) return;
  // No sale of the day yet (a table made at a shop's first link): nothing
  // to leave out.
  if (day.read && day.closings == 0) return;
  const std::string path = unjudgedPathOf(notes);
  uint8_t bytes[kUnjudgedSize] = {};
  putU16(bytes, 0, today);
  putU32(bytes, 4, static_cast<uint32_t>(std::max(0, day.closings)));
  putU32(bytes, 8, JournalCrc32(bytes, 8));
  const std::string written = path + ".new";
  bool kept = day.read;
  if (kept) {
    DataFile file = DataFile::open(written, platform::kFileRead | platform::kFileWrite, platform::kShareNone,
                                   platform::kCreateAlways);
    uint32_t done = 0;
    kept = file.isOpen() && file.writeAt(0, bytes, kUnjudgedSize, &done) && done == kUnjudgedSize && file.syncData();
  }
  kept = kept && replaceDataFile(written, path) && syncFolderOf(path);
  engine_.Journals().NoteInErrorLog(
      "OutsideQueue: the outside table of posted sales was missing or unusable; today's " +
      std::to_string(day.closings) + " sales before are not posted again from " + daily +
      (kept ? "" : " (not kept on the disk: " + path + ")"));
  unjudgedDay_ = today;
  unjudged_ = day.closings;
}

int32_t OutsideQueue::lookInDayFile() {
  // A map that posts no sales leaves nothing outside to miss.
  if (!engine_.Outside().PostsSales()) return 1;
  FileDBHandle settings = engine_.Table(kSettingsTable);
  const int32_t length = settings ? FileDBRecGetFieldSize(settings) : 0;
  if (length <= 0) return 0;
  uint16_t today = 0;
  const std::string daily = todaysFile(engine_, &today);
  if (daily.empty()) return 0;
  std::vector<uint8_t> record(static_cast<size_t>(length));
  if (FileDBRecRead(settings, 0, record.data()) != 0) return 0;
  // The store and machine text, as each sale's closing record copies it,
  // finds this register's sales, outside and in the file.
  const std::string shop = getText(record.data(), settings::kStoreText.offset, settings::kStoreTextCopied);
  // A sale is outside when a row holds its number and its check sum: the
  // numbers alone would take another sale under its number (after 9999, or
  // another writer's) for it.
  std::vector<PostedSale> held;
  if (engine_.Outside().OdbcPostedSales(shop, today, &held) < 0) return 0;
  std::set<std::pair<int32_t, int32_t>> outside;
  for (const PostedSale& row : held) outside.insert({row.receipt, row.closing});
  // The file is read while the settings table is held: a commit beside
  // this one holds it from before its sale's records go into the file to
  // after, so that no sale half written is read.
  if (FileDBOpenEx(settings, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WAIT) != 0) return 0;
  std::vector<uint8_t> records;
  bool read = FileDBRecRead(settings, 0, record.data()) == 0;
  if (read && dataFileExists(daily)) {
    DataFile file = DataFile::open(daily, platform::kFileRead, platform::kShareRead | platform::kShareWrite,
                                   platform::kOpenExisting);
    const int64_t size = file.isOpen() ? file.size() : -1;
    records.resize(size < 0 ? 0 : static_cast<size_t>(size / line::kSize * line::kSize));
    uint32_t done = 0;
    read = size >= 0 && (records.empty() || (file.readAt(0, records.data(), static_cast<uint32_t>(records.size()),
                                                         &done) &&
                                             done == records.size()));
  }
  FileDBCloseEx(settings);
  if (!read) return 0;
  // The numbers of the day are the keeper's: one it passed over was taken
  // by no sale of the file.
  const DayNumbers numbers(record.data(), record.size(), today);
  // The first sales of the day the table of posted sales cannot judge (it
  // was missing or unusable after them).
  int64_t unjudged = unjudgedDay_ == today ? unjudged_ : 0;
  {
    const std::string path = unjudgedPathOf(notesPath());
    DataFile file = dataFileExists(path) ? DataFile::open(path, platform::kFileRead,
                                                          platform::kShareRead | platform::kShareWrite |
                                                              platform::kShareDelete,
                                                          platform::kOpenExisting)
                                         : DataFile();
    uint8_t bytes[kUnjudgedSize] = {};
    uint32_t done = 0;
    if (file.isOpen() && file.readAt(0, bytes, kUnjudgedSize, &done) && done == kUnjudgedSize &&
        JournalCrc32(bytes, 8) == getU32(bytes, 8) && getU16(bytes, 0) == today)
      unjudged = std::max<int64_t>(unjudged, getU32(bytes, 4));
  }
  int64_t closings = 0;
  const std::string target = engine_.Journals().DataRelative(daily);
  auto listed = [&](const uint8_t* closing) {
    for (const std::vector<Waiting>* list : {&waiting_, &toCheck_, &fromDay_})
      for (const Waiting& w : *list)
        if (std::memcmp(w.closing, closing, line::kSize) == 0) return true;
    return false;
  };
  std::string damaged;
  size_t first = 0;  // the sale's first record
  bool lost = false;  // a record of it the disk lost
  for (size_t at = 0; at + line::kSize <= records.size(); at += line::kSize) {
    const uint8_t* closing = records.data() + at;
    if (RecordLost(closing)) {
      lost = true;
      continue;
    }
    if (!isClosing(closing)) continue;
    const size_t from = first;
    const bool whole = !lost;
    first = at + line::kSize;
    lost = false;
    if (closings++ < unjudged) continue;
    const uint16_t receipt = getU16(closing, line::kPrice);
    if (getText(closing, line::kCode, line::kCodeLen) != shop || !IsReceiptNumber(receipt) ||
        outside.count({receipt, PostedCheckSum(closing)}) != 0 || numbers.IsSkipped(receipt) ||
        saleOf(closing).empty() || listed(closing))
      continue;
    // A sale some of whose lines the disk lost is never sent short.
    if (!whole) {
      damaged += "\n" + saleOf(closing);
      continue;
    }
    Waiting& w = fromDay_.emplace_back();
    w.closingNumber = static_cast<int32_t>(at / line::kSize);
    std::memcpy(w.closing, closing, line::kSize);
    w.target = target;
    w.lines.assign(records.begin() + static_cast<std::ptrdiff_t>(from),
                   records.begin() + static_cast<std::ptrdiff_t>(at));
    w.postedBefore = true;
  }
  if (!damaged.empty())
    engine_.Journals().NoteInErrorLog("OutsideQueue: sales of " + daily +
                                      " the outside database lacks have lines the disk lost; not posted:" + damaged);
  if (!fromDay_.empty())
    engine_.Journals().NoteInErrorLog("OutsideQueue: " + std::to_string(fromDay_.size()) + " sales of " + daily +
                                      " are missing in the outside database: posted again from the day's file");
  return 1;
}

int32_t OutsideQueue::RepostOutside(uint64_t untilNs, bool inCommit) {
  if (!engine_.Project() || !engine_.Outside().OdbcIsOpen()) return 0;
  // A sale committed while the link was away at the start took its number
  // without the outside database's word: the numbers held there are
  // weighed before anything goes out.
  const int32_t weighed = engine_.Journals().Damage().WeighNumbersHeldOutside(inCommit);
  if (weighed < 0) return waiting_.empty() && toCheck_.empty() && fromDay_.empty() ? 0 : -1;
  if (weighed == 0) return 0;
  if (!checkPostedSales() || !confirmReposted()) return -1;
  // The day's file is looked through outside a commit (which holds it).
  if (dayFileDue_ && !inCommit && lookInDayFile() == 1) dayFileDue_ = false;
  if (waiting_.empty() && fromDay_.empty()) {
    tellPostedAgain();
    return 0;
  }
  std::vector<JournalDamage::NumberClash> clashes;  // numbers the outside database holds for other sales
  std::vector<PostedSale> others;
  std::vector<size_t> settled;  // posted now, or never committed here
  std::vector<size_t> fromNotes;  // committed, and no longer so in their target files
  int32_t reposted = 0;
  bool linkFailed = false;
  bool tried = false;
  auto timeIsUp = [&]() { return tried && untilNs != 0 && engine_.MonotonicNs() >= untilNs; };
  for (size_t i = 0; i < waiting_.size() && !linkFailed; ++i) {
    // The rest waits for the next slice once this one's time is spent.
    if (timeIsUp()) break;
    tried = true;
    const Waiting& waiting = waiting_[i];
    // Every sale listed here committed (its journal entry, or the note its
    // entry left, says so), but for the notes of an earlier release: a
    // target file that lacks it, or holds other bytes in its place, was
    // damaged or lost since, and the sale goes out as it was committed,
    // the shop told. A file the disk would not read says nothing: the sale
    // waits for the next try.
    // A target outside the data folder is never looked at (told as the
    // notes were read): the sale waits.
    const std::string target = engine_.Journals().DataNative(waiting.target);
    if (target.empty()) continue;
    const ClosingRecord found = FindClosingRecord(target, waiting.closingNumber, waiting.closing);
    if (found == ClosingRecord::kUnread) continue;
    if (found == ClosingRecord::kNotThere && waiting.noteOfEarlierRelease) {
      settled.push_back(i);
      continue;
    }
    const bool notThere = found == ClosingRecord::kNotThere;
    // Its number held in its target file by another sale: that sale was
    // committed under it, and this one, which the file never took, was not
    // (a register killed before its commit point). It never goes out.
    if (notThere) {
      const int32_t taken = numberTakenThere(target, waiting.closing);
      if (taken < 0) continue;
      if (taken > 0) {
        engine_.Journals().NoteInErrorLog("OutsideQueue: " + saleOf(waiting.closing) + " is not in " + target +
                                          ", which holds another sale under its number: never committed here, "
                                          "not posted");
        settled.push_back(i);
        continue;
      }
    }
    const Posted posted = postOne(waiting, false, &others);
    if (posted == Posted::kLinkFailed) {
      linkFailed = true;
      break;
    }
    if (posted == Posted::kClash) {
      clashes.push_back({waiting.closing, others});
      continue;
    }
    settled.push_back(i);
    if (notThere) fromNotes.push_back(i);
    if (posted != Posted::kNow) continue;
    if (waiting.postedBefore) postedAgain_.emplace_back(waiting.closing, waiting.closing + line::kSize);
    ++reposted;
  }
  // Then the sales of the day's file the outside database lacked, in the
  // file's order, within the same slice.
  size_t done = 0;
  for (; done < fromDay_.size() && !linkFailed; ++done) {
    if (timeIsUp()) break;
    tried = true;
    const Waiting& sale = fromDay_[done];
    const Posted posted = postOne(sale, true, &others);
    if (posted == Posted::kLinkFailed) {
      linkFailed = true;
      break;
    }
    if (posted == Posted::kClash) clashes.push_back({sale.closing, others});
    if (posted != Posted::kNow) continue;
    postedAgain_.emplace_back(sale.closing, sale.closing + line::kSize);
    fromDayFile_ = true;
    ++reposted;
  }
  tellSentFromNotes(fromNotes);
  // Another sale under one of this register's numbers: the rows another
  // writer may have put under the numbers further on are learnt before the
  // next sale takes one.
  if (engine_.Journals().Damage().TellNumbersClash(clashes)) engine_.Journals().Damage().WeighAgain();
  fromDay_.erase(fromDay_.begin(), fromDay_.begin() + static_cast<std::ptrdiff_t>(done));
  // The posting worked on the settings buffer as a commit does.
  if (engine_.Table(kSettingsTable) && engine_.Preferences().Record())
    FileDBRecRead(engine_.Table(kSettingsTable), 0, engine_.Preferences().Record());
  if (!settle(settled)) {
    engine_.ReportError("PrfUpdate", 0xFFFFFFFFu);
    return -1;
  }
  tellPostedAgain();
  return linkFailed ? -1 : reposted;
}

}  // namespace varnex::reg
