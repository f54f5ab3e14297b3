// OutsideQueue's notes file (outside_queue.cpp says when a sale is noted):
// the sales still waiting for their posting outside when the journal's
// generation that held them ends, read at the start, carried, settled.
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
#include "app/register/engine/outside_files.h"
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
namespace outside_files {

DataFile openNotes(const std::string& path, uint32_t disposition, uint32_t share) {
  for (uint32_t waited = 0;; waited += kNotesRetryMs) {
    DataFile file = DataFile::open(path, platform::kFileRead | platform::kFileWrite, share, disposition);
    if (file.isOpen() || platform::lastError() != platform::kErrorSharingViolation || waited >= kNotesWaitMs)
      return file;
    platform::sleepMilliseconds(kNotesRetryMs);
  }
}

}  // namespace outside_files

using namespace outside_files;

namespace {

const char kOutsideName[] = "Outside.jnl";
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

std::string OutsideQueue::notesPath() const {
  char path[300];
  if (!engine_.Project() || FileProjGetPathName(engine_.Project(), path, 3, kOutsideName) != 0) return {};
  return platform::mapPath(path);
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

}  // namespace varnex::reg
