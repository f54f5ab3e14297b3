// The mark a backup carries of the sales its totals count.
//
// A restore of tables saved before sales that the daily receipt files
// already hold would count those sales nowhere while the receipt file and
// its numbers go on. Which sales a backup's totals hold is told by the
// backup itself: just before the tables are backed up, the settings record
// takes the closing time and receipt number of the last transaction of the
// receipt files (sales are committed on this thread only, so the tables
// count exactly up to it) and the moment of the backup. A file's own time
// tells nothing of this: a copy may keep it, or take the time of the copy.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "zemta/combine.h"
#include "zemta/date.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"

namespace varnex::reg {
namespace {

bool isClosingRecord(const uint8_t* record) { return keyType(getU16(record, line::kKeyCode)) == kKeyClosing; }
uint32_t closingTime(const uint8_t* closing) { return getU32(closing, line::kUnitPrice); }
uint16_t closingReceipt(const uint8_t* closing) { return getU16(closing, line::kPrice); }

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes) {
  DataFile file = DataFile::open(path, platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  if (!file.isOpen()) return false;
  const int64_t size = file.size();
  if (size < 0 || size > (int64_t{1} << 30)) return false;
  bytes.resize(static_cast<size_t>(size));
  uint32_t done = 0;
  return size == 0 || (file.readAt(0, bytes.data(), static_cast<uint32_t>(size), &done) && done == size);
}

// A folder of its own under the temporary folder, removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    const std::string base = platform::temporaryFolder();
    for (int attempt = 0; attempt < 1000 && path_.empty(); ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "varnex-mark-%lld-%d",
                    static_cast<long long>(platform::fileTimeUtcNow() % 1000000007u), attempt);
      const std::string candidate = platform::joinPath(base, name);
      if (platform::createDirectory(candidate)) path_ = candidate;
    }
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    removeTree(path_);
    // The unpacking's journal lies beside the folder it unpacked into.
    platform::deleteFile(path_ + ".~apart.jnl");
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  static void removeTree(const std::string& folder) {
    for (const std::string& name : platform::listFolder(folder, "*")) {
      if (name == "." || name == "..") continue;
      const std::string path = platform::joinPath(folder, name);
      if (platform::isDirectory(path)) removeTree(path);
      else platform::deleteFile(path);
    }
    platform::removeDirectory(folder);
  }
  std::string path_;
};

}  // namespace

bool SaleFiles::forEachClosing(const std::function<void(const std::string&, const uint8_t*)>& visit) {
  if (!engine_.Project()) return false;
  char folderText[300];
  if (FileProjGetPathName(engine_.Project(), folderText, 3, nullptr) != 0) return false;
  const std::string folder = platform::mapPath(folderText);
  // "DTyymmdd": by name is by day.
  std::vector<std::string> names = platform::listFolder(folder, "DT??????.prf");
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::vector<uint8_t> bytes;
    if (!readWhole(platform::joinPath(folder, name), bytes)) return false;
    for (size_t at = 0; at + kJournalRecordLen <= bytes.size(); at += kJournalRecordLen)
      if (isClosingRecord(bytes.data() + at)) visit(name, bytes.data() + at);
  }
  return true;
}

int32_t SaleFiles::MarkTablesForBackup() {
  FileDBHandle settings = engine_.Table(kSettingsTable);
  if (!settings) return -1;
  // The backup copies the tables as their files hold them: the commit's
  // holds end here, and should the files lack a committed sale's records
  // (a full disk refused them), the journal puts them in first, or no
  // backup is made.
  if (engine_.Journals().TablesWhole() != 0) return -1;
  // The last transaction of the receipt files: the latest closing time, of
  // two alike the one written later.
  uint32_t last = 0;
  uint16_t receipt = 0;
  const bool read = forEachClosing([&](const std::string&, const uint8_t* closing) {
    if (closingTime(closing) >= last) {
      last = closingTime(closing);
      receipt = closingReceipt(closing);
    }
  });
  std::vector<uint8_t> record(kTables[kSettingsTable].recordLen, 0);
  if (FileDBRecRead(settings, 0, record.data()) != 0) return -1;
  uint16_t date = 0, time = 0;
  GetDate(&date, &time);
  // Receipt files that cannot be read leave the backup without a mark: its
  // restore is then weighed against every sale.
  putU16(record.data(), settings::kBackupMarkFlags, read ? 1 : 0);
  putU16(record.data(), settings::kBackupLastReceipt, read ? receipt : 0);
  putU32(record.data(), settings::kBackupLastClosing, read ? last : 0);
  putU32(record.data(), settings::kBackupSavedAt, (static_cast<uint32_t>(date) << 16) | time);
  if (FileDBRecWrite(settings, 0, record.data()) != 0) return -1;
  // The engine's copy of the record agrees with the table.
  if (uint8_t* kept = engine_.Preferences().Record())
    std::copy(record.begin() + settings::kBackupMarkFlags, record.begin() + settings::kBackupMarkEnd,
              kept + settings::kBackupMarkFlags);
  return 0;
}

int32_t SaleFiles::ReadBackupMark(const std::string& backupPath, BackupMark* mark) {
  *mark = BackupMark();
  FileDBHandle settings = engine_.Table(kSettingsTable);
  char own[300] = {};
  if (!settings || FileDBGetPathName(settings, own) <= 0) return -1;
  const std::string settingsName = platform::fileNameOf(platform::mapPath(own));
  // The backup is unpacked apart (the library checks it whole on the way),
  // and its settings table read there.
  ScratchFolder scratch;
  if (scratch.path().empty()) return -1;
  if (ApartFile(backupPath.c_str(), scratch.path().c_str()) < 0) return -1;
  std::vector<uint8_t> record;
  for (const std::string& name : platform::listFolder(scratch.path(), "*")) {
    if (!platform::sameName(name, settingsName)) continue;
    if (!readWhole(platform::joinPath(scratch.path(), name), record)) return -1;
    break;
  }
  if (record.size() < settings::kBackupMarkEnd || !(getU16(record.data(), settings::kBackupMarkFlags) & 1)) {
    // Made before the mark was kept, or with receipt files it could not read.
    if (record.size() >= settings::kBackupMarkEnd)
      mark->savedAt = getU32(record.data(), settings::kBackupSavedAt);
    return 0;
  }
  mark->known = true;
  mark->lastReceipt = getU16(record.data(), settings::kBackupLastReceipt);
  mark->lastClosing = getU32(record.data(), settings::kBackupLastClosing);
  mark->savedAt = getU32(record.data(), settings::kBackupSavedAt);
  return 1;
}

int32_t SaleFiles::TransactionsAfter(const BackupMark& mark, std::string* first) {
  if (first) first->clear();
  int32_t count = 0;
  bool firstFound = false;
  // Closings of the mark's very time come after it once the mark's own
  // record was passed (the receipt files keep time to two seconds only).
  bool markPassed = false;
  const bool read = forEachClosing([&](const std::string& name, const uint8_t* closing) {
    const uint32_t when = closingTime(closing);
    const uint16_t receipt = closingReceipt(closing);
    bool after = !mark.known || when > mark.lastClosing || (when == mark.lastClosing && markPassed);
    if (mark.known && when == mark.lastClosing && receipt == mark.lastReceipt) markPassed = true;
    if (!after || getU16(closing, line::kKeyCode) == closingKey(kModeXReading)) return;
    ++count;
    if (!firstFound && first) {
      char text[64];
      std::snprintf(text, sizeof text, " %04u", static_cast<unsigned>(receipt));
      *first = name + text;
    }
    firstFound = true;
  });
  return read ? count : -1;
}

}  // namespace varnex::reg
