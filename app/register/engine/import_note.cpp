/*
 * Keeps a small text note for each master's CSV import, at a path the open project names. Begin
 * creates it, written and synced before any change to the master; Reached overwrites only its
 * ten-digit line field in place, and Whole writes zeros there; End closes and deletes it. Left
 * reads back the notes still present for the three masters, and CutText turns one into the start's
 * message.
 */
#include "app/register/engine/import_note.h"

#include <cstdio>
#include <cstdlib>

#include "app/register/engine/engine_core.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "zemta/fileproj.h"

namespace varnex::reg {

namespace {

const char kMark[] = "VARNEX CSV IMPORT\n";
// The digits start right after the mark; the minus one drops the array's terminating NUL.
constexpr uint32_t kLineAt = sizeof kMark - 1;
// A fixed width lets Reached overwrite the field without moving the lines after it.
constexpr uint32_t kLineDigits = 10;

// Zero-padded to ten digits, with a negative line written as zero: 42 becomes "0000000042".
std::string digitsOf(long line) {
  char text[24];
  std::snprintf(text, sizeof text, "%010ld", line < 0 ? 0L : line % 10000000000L);
  return text;
}

}  // namespace

std::string ImportNote::pathOf(TableIndex table) const {
  char path[300];
  const std::string name = "Import" + std::to_string(static_cast<int>(table)) + ".jnl";
  // With no project open, or a path the library cannot give, the answer is empty and Begin reports
  // path not found.
  if (!engine_.Project() || FileProjGetPathName(engine_.Project(), path, 3, name.c_str()) != 0) return {};
  return platform::mapPath(path);
}

bool ImportNote::Begin(TableIndex table, const std::string& csvPath, bool replacing, long line) {
  file_.close();
  const std::string path = pathOf(table);
  if (path.empty()) {
    platform::setLastError(platform::kErrorPathNotFound);
    return false;
  }
  file_ = DataFile::open(path, platform::kFileRead | platform::kFileWrite, 0, platform::kCreateAlways);
  if (!file_.isOpen()) return false;
  const std::string text =
      std::string(kMark) + digitsOf(line) + "\n" + (replacing ? "1" : "0") + "\n" + csvPath + "\n";
  uint32_t done = 0;
  // The data and the folder entry are both synced, so a cut after Begin returns still finds the
  // note.
  if (!file_.writeAt(0, text.data(), static_cast<uint32_t>(text.size()), &done) || done != text.size() ||
      !file_.syncData() || !syncFolderOf(path)) {
    // A short write that set no error is reported as a full disk, so a false answer always leaves
    // the last error set.
    if (done != text.size() && platform::lastError() == 0) platform::setLastError(platform::kErrorDiskFull);
    file_.close();
    return false;
  }
  return true;
}

bool ImportNote::Reached(long line) {
  if (!file_.isOpen()) return false;
  const std::string digits = digitsOf(line);
  uint32_t done = 0;
  return file_.writeAt(kLineAt, digits.data(), kLineDigits, &done) && done == kLineDigits && file_.syncData();
}

// All zeros is the value that Left reads as whole.
bool ImportNote::Whole() { return Reached(0); }

bool ImportNote::End() {
  if (!file_.isOpen()) return true;
  const std::string path = file_.path();
  file_.close();
  // A stop here leaves a note that says the import is whole.
  platform::interposeAt("<import note removed>");
  // Syncing the folder makes the removal itself last through a power cut.
  return deleteDataFile(path) && syncFolderOf(path);
}

bool ImportNote::Drop(TableIndex table) const {
  const std::string path = pathOf(table);
  return !path.empty() && deleteDataFile(path) && syncFolderOf(path);
}

std::vector<ImportNote::Cut> ImportNote::Left() const {
  std::vector<Cut> found;
  for (TableIndex table : {kCustomerTable, kDepartmentTable, kPluTable}) {
    const std::string path = pathOf(table);
    if (path.empty() || !dataFileExists(path)) continue;
    DataFile note = DataFile::open(path, platform::kFileRead, platform::kShareRead, platform::kOpenExisting);
    const int64_t size = note.size();
    // An empty note, one that failed to open, or one over 4096 bytes is skipped and not told.
    if (!note.isOpen() || size <= 0 || size > 4096) continue;
    std::string text(static_cast<size_t>(size), '\0');
    uint32_t done = 0;
    if (!note.readAt(0, text.data(), static_cast<uint32_t>(size), &done)) continue;
    text.resize(done);
    // A note the import did not live to write whole (its first sync not
    // reached) is of an import that changed nothing yet: still told, with
    // what of it can be read.
    Cut cut;
    cut.table = table;
    // The default when the mark or the digits cannot be read back.
    cut.line = 2;
    if (text.compare(0, kLineAt, kMark) == 0 && text.size() >= kLineAt + kLineDigits) {
      const std::string digits = text.substr(kLineAt, kLineDigits);
      cut.line = std::strtol(digits.c_str(), nullptr, 10);
      cut.whole = digits == std::string(kLineDigits, '0');
    }
    // The offset of the mode character, after the digits and their newline; the path starts two
    // bytes later.
    const size_t mode = kLineAt + kLineDigits + 1;
    if (text.size() > mode) cut.replacing = text[mode] == '1';
    if (text.size() > mode + 2) {
      cut.path = text.substr(mode + 2);
      while (!cut.path.empty() && (cut.path.back() == '\n' || cut.path.back() == '\0')) cut.path.pop_back();
    }
    found.push_back(cut);
  }
  return found;
}

std::string ImportNote::CutText(const Cut& cut) {
  // A replacing import is finished by answering yes to deleting every existing record; a merging
  // one, by answering no.
  return std::string("CSVファイルからの") + kTables[cut.table].name + "のインポートが途中で止まっています\n" +
         (cut.path.empty() ? std::string("（ファイル名不明）") : cut.path) + "\n" + std::to_string(cut.line) +
         "行目から後はインポートされていない可能性があります\n" +
         (cut.replacing ? "同じファイルをもう一度インポートして、「既存のレコードを全て削除しますか？」に\n「はい」と答えると完了します"
                        : "同じファイルをもう一度インポートして、「既存のレコードを全て削除しますか？」に\n「いいえ」と答えると完了します");
}

}  // namespace varnex::reg
