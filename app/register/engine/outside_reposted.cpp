// OutsideQueue's record of the sales it posted again ("Reposted.jnl"
// beside the notes file), kept until the shop is told of them, so that a
// stop before the box tells them at the next start.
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

using namespace outside_files;

namespace {

// The sales posted again, until told: each entry its closing record, 1
// when the day's file alone showed it (else 0), and the CRC-32 of both.
const char kRepostedName[] = "Reposted.jnl";
constexpr uint32_t kRepostedEntry = line::kSize + 8;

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

// Calls each with every entry of the record whose check sum holds; the
// number of the others, damaged.
template <typename Each>
size_t forEachSoundEntry(const std::vector<uint8_t>& bytes, Each each) {
  size_t damaged = 0;
  for (size_t at = 0; at + kRepostedEntry <= bytes.size(); at += kRepostedEntry) {
    const uint8_t* entry = bytes.data() + at;
    if (JournalCrc32(entry, line::kSize + 4) != getU32(entry, line::kSize + 4)) ++damaged;
    else each(entry);
  }
  return damaged;
}

}  // namespace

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
  const size_t damaged = forEachSoundEntry(bytes, [&](const uint8_t* entry) {
    const bool twice = std::any_of(toConfirm_.begin(), toConfirm_.end(), [&](const Reposted& r) {
      return std::memcmp(r.closing.data(), entry, line::kSize) == 0;
    });
    if (!twice) toConfirm_.push_back({std::vector<uint8_t>(entry, entry + line::kSize), getU32(entry, line::kSize) != 0});
  });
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
    const Reposted r = toConfirm_.front();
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
  const size_t damaged = forEachSoundEntry(bytes, [&](const uint8_t* entry) {
    const bool isTold = std::any_of(told.begin(), told.end(), [&](const std::vector<uint8_t>& c) {
      return std::memcmp(c.data(), entry, line::kSize) == 0;
    });
    if (!isTold) kept.insert(kept.end(), entry, entry + kRepostedEntry);
  });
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

}  // namespace varnex::reg
