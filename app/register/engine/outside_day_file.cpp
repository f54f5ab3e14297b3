// OutsideQueue's look through today's receipt file for sales of this
// register the outside database lost after they left the journal and the
// notes (outside_queue.cpp says why), and the record of the day whose first
// sales the table of posted sales cannot judge.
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
namespace {

// The day whose first sales the table of posted sales cannot judge: its
// DOS date, 0, the closing records of its file then, and the CRC-32 of the
// eight bytes before.
const char kUnjudgedName[] = "Reposted.from";
constexpr uint32_t kUnjudgedSize = 12;

}  // namespace

// The day's sales left unjudged, beside a notes file.
std::string unjudgedPathOf(const std::string& notes) {
  return notes.substr(0, notes.find_last_of('/') + 1) + kUnjudgedName;
}

}  // namespace outside_files

using namespace outside_files;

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

}  // namespace varnex::reg
