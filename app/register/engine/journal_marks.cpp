// The marks beside the commit journal (journal_marks.h).
#include "app/register/engine/journal_marks.h"

#include <cstring>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "zemta/fileproj.h"

namespace varnex::reg {
namespace {

// The mark of a repair still to do, beside the journal (see the top of
// commit_journal.cpp).
const char kRepairName[] = "Commit.mend";
// The mark of the generation whose sales the journal alone may hold:
// "VXJD", the generation (0: none), CRC-32 of bytes 0 to 7.
const char kDueName[] = "Commit.due";
const char kDueMagic[4] = {'V', 'X', 'J', 'D'};
constexpr uint32_t kDueSize = 12;

// A file of the project's folder of daily files by its name; empty when
// the project cannot name it.
std::string besideJournal(EngineCore& engine, const char* name) {
  char path[300];
  if (!engine.Project() || FileProjGetPathName(engine.Project(), path, 3, name) != 0) return {};
  return platform::mapPath(path);
}

}  // namespace

std::string DueMark::Path() const { return besideJournal(engine_, kDueName); }

int64_t DueMark::Read() const {
  const std::string path = Path();
  return path.empty() ? -1 : ReadFile(path);
}

int64_t DueMark::ReadBeside(const std::string& journalPath) {
  bool found = false;
  const int64_t generation = ReadFile(platform::joinPath(platform::folderOf(journalPath), kDueName), &found);
  return found ? generation : -1;
}

int64_t DueMark::ReadFile(const std::string& path, bool* found) {
  if (found) *found = false;
  DataFile due = DataFile::open(path, platform::kFileRead,
                                platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                platform::kOpenExisting);
  if (!due.isOpen()) return platform::lastError() == platform::kErrorFileNotFound ? 0 : -1;
  uint8_t mark[kDueSize] = {};
  uint32_t done = 0;
  if (!due.readAt(0, mark, sizeof mark, &done)) return -1;
  if (found) *found = true;
  // A mark damaged or cut short says sales may be due, of no known
  // generation.
  if (done != sizeof mark || std::memcmp(mark, kDueMagic, 4) != 0 || JournalCrc32(mark, 8) != getU32(mark, 8))
    return kUnknown;
  return getU32(mark, 4);
}

bool DueMark::Write(uint32_t generation) {
  const std::string path = Path();
  if (path.empty()) return false;
  DataFile due = DataFile::open(path, platform::kFileRead | platform::kFileWrite,
                                platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                platform::kOpenAlways);
  uint8_t mark[kDueSize] = {};
  std::memcpy(mark, kDueMagic, 4);
  putU32(mark, 4, generation);
  putU32(mark, 8, JournalCrc32(mark, 8));
  uint32_t done = 0;
  return due.isOpen() && due.writeAt(0, mark, sizeof mark, &done) && done == sizeof mark && due.syncData() &&
         (!due.created() || syncFolderOf(path));
}

int32_t DueMark::Mark(uint32_t generation, int64_t* before) {
  if (marked_ == generation) return 0;
  const int64_t due = Read();
  if (due < 0) return -1;
  *before = due;
  if (due == generation) {
    marked_ = generation;
    return 0;
  }
  if (!Write(generation)) return -1;
  marked_ = generation;
  return 1;
}

void DueMark::TakeBack(int64_t before) {
  if (before != kUnknown && Write(static_cast<uint32_t>(before))) marked_ = 0;
}

void DueMark::Clear(uint32_t headerGeneration) {
  const int64_t due = Read();
  if (due > 0 && due < headerGeneration && !Write(0))
    engine_.NoteInErrorLog("PrfUpdate: the mark of the sales only the journal holds could not be cleared " +
                           Path());
}

std::string RepairMark::Path() const { return besideJournal(engine_, kRepairName); }

void RepairMark::Make() {
  // The mark is made on the way out of a failure: the failure's error
  // stays the last one, for the box that tells it (the mark's own writes
  // would leave none).
  struct ErrorKept {
    uint32_t error = platform::lastError();
    ~ErrorKept() { platform::setLastError(error); }
  } kept;
  const std::string path = Path();
  if (path.empty()) return;
  DataFile mark = DataFile::open(path, platform::kFileRead | platform::kFileWrite,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenAlways);
  uint8_t count[4] = {};
  uint32_t done = 0;
  if (mark.isOpen() && !mark.created()) mark.readAt(0, count, sizeof count, &done);
  // Each mark counts one more, so that an engine that began its repair
  // before this mark leaves it standing.
  putU32(count, 0, getU32(count, 0) + 1);
  if (!mark.isOpen() || !mark.writeAt(0, count, sizeof count, &done) || done != sizeof count)
    engine_.NoteInErrorLog("PrfUpdate: the mark of a repair still to do could not be written " + path);
}

int64_t RepairMark::Read() const {
  const std::string path = Path();
  if (path.empty() || !dataFileExists(path)) return kNone;
  DataFile mark = DataFile::open(path, platform::kFileRead,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenExisting);
  uint8_t count[4] = {};
  uint32_t done = 0;
  // A mark that cannot be read stands, and counts as no reading: a repair
  // is to be done, and nobody can tell that its mark did not change since.
  // (One a power cut left short reads as the count its bytes make.)
  if (!mark.isOpen() || !mark.readAt(0, count, sizeof count, &done)) return kUnread;
  return getU32(count, 0);
}

void RepairMark::Repaired(int64_t before) {
  if (before < 0) return;
  const int64_t now = Read();
  if (now < 0 || now != before) return;
  deleteDataFile(Path());
}

}  // namespace varnex::reg
