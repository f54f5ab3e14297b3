// The mark of a reading whose report is still owed (see owed_report.h).
#include "app/register/view/owed_report.h"

#include <cstring>

#include "app/register/engine/data_file.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/key_codes.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "zemta/date.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"

namespace varnex::reg {

namespace {

const char kMarkName[] = "Report.owe";
// The first four bytes of the mark; a file that starts otherwise is not read as a mark.
const char kMagic[4] = {'V', 'X', 'O', 'W'};
// 4 magic + 2 mode + 2 date + 4 recordsBefore + 8×4 stepFirst + 8×4 stepEnd = 76 bytes.
constexpr uint32_t kMarkSize = 76;

// Empty when there is no project or the path lookup fails; every caller treats that as no mark.
std::string markPath(CRegCom& engine) {
  char path[300];
  if (!engine.Project() || FileProjGetPathName(engine.Project(), path, 3, kMarkName) != 0) return {};
  return platform::mapPath(path);
}

// The native path of the day's receipt file of a date.
std::string dailyPath(CRegCom& engine, uint16_t date) {
  char path[300];
  if (!engine.Project() || FileProjGetPathName(engine.Project(), path, 3, ReceiptFileName(date).c_str()) != 0)
    return {};
  return platform::mapPath(path);
}

}  // namespace

// Bytes: mode at 4, date at 6, recordsBefore at 8, stepFirst at 12–43, stepEnd at 44–75. The mark
// is replaced only after the ".new" copy has taken all 76 bytes and been synced; any failure
// deletes the copy and leaves the old mark as it was.
bool WriteOwedReport(CRegCom& engine, const OwedReport& owed) {
  const std::string path = markPath(engine);
  if (path.empty()) return false;
  uint8_t bytes[kMarkSize] = {};
  std::memcpy(bytes, kMagic, sizeof kMagic);
  // viewMode is stored in 16 bits and is read back the same way.
  putU16(bytes, 4, static_cast<uint16_t>(owed.viewMode));
  putU16(bytes, 6, owed.date);
  putI32(bytes, 8, owed.recordsBefore);
  for (int i = 0; i < 8; ++i) {
    putI32(bytes, 12 + 4 * i, owed.stepFirst[i]);
    putI32(bytes, 44 + 4 * i, owed.stepEnd[i]);
  }
  const std::string copy = path + ".new";
  {
    DataFile file = DataFile::open(copy, platform::kFileWrite, platform::kShareNone, platform::kCreateAlways);
    uint32_t done = 0;
    if (!file.isOpen() || !file.writeAt(0, bytes, kMarkSize, &done) || done != kMarkSize || !file.syncData()) {
      file.close();
      deleteDataFile(copy);
      return false;
    }
  }
  return replaceDataFile(copy, path);
}

bool MarkReportOwed(CRegCom& engine, int32_t viewMode, const int32_t (&stepFirst)[8], const int32_t (&stepEnd)[8]) {
  OwedReport owed;
  owed.viewMode = viewMode;
  GetDate(&owed.date, nullptr);
  // The reading goes after the records the day's file holds now (none
  // when the day has no file yet).
  const std::string daily = dailyPath(engine, owed.date);
  if (daily.empty()) return false;
  if (dataFileExists(daily)) {
    uint16_t date = owed.date;
    FileDBHandle file = engine.DayFiles().PrfOpen(3, &date);
    // -1 stands for a file that exists but could not be opened, so no mark is written.
    owed.recordsBefore = file ? FileDBRecGetSize(file) : -1;
    if (file) FileDBDelete(file);
    if (owed.recordsBefore < 0) return false;
  }
  std::memcpy(owed.stepFirst, stepFirst, sizeof owed.stepFirst);
  std::memcpy(owed.stepEnd, stepEnd, sizeof owed.stepEnd);
  return WriteOwedReport(engine, owed);
}

// False for a missing file, a short read or a wrong magic; owed is written only after all of these
// checks pass.
bool ReadOwedReport(CRegCom& engine, OwedReport* owed) {
  const std::string path = markPath(engine);
  if (path.empty() || !dataFileExists(path)) return false;
  DataFile file = DataFile::open(path, platform::kFileRead, platform::kShareRead | platform::kShareDelete,
                                 platform::kOpenExisting);
  uint8_t bytes[kMarkSize] = {};
  uint32_t done = 0;
  if (!file.isOpen() || !file.readAt(0, bytes, kMarkSize, &done) || done != kMarkSize ||
      std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
    return false;
  owed->viewMode = getU16(bytes, 4);
  owed->date = getU16(bytes, 6);
  owed->recordsBefore = getI32(bytes, 8);
  for (int i = 0; i < 8; ++i) {
    owed->stepFirst[i] = getI32(bytes, 12 + 4 * i);
    owed->stepEnd[i] = getI32(bytes, 44 + 4 * i);
  }
  return true;
}

void ClearOwedReport(CRegCom& engine) {
  const std::string path = markPath(engine);
  if (path.empty() || !dataFileExists(path)) return;
  // The folder is synced only when the delete succeeded.
  if (deleteDataFile(path)) syncFolderOf(path);
}

// Returns 1 with the lines from recordsBefore through the reading's closing record. Returns 0 when
// the day has no file, the records run out, or a sale's closing comes first. Returns -1 on a path,
// open or read failure. Lines stay empty unless the result is 1.
int32_t ReadOwedLines(CRegCom& engine, const OwedReport& owed, std::vector<ReportLine>* lines) {
  lines->clear();
  // No file of that day: the reading never reached one.
  const std::string daily = dailyPath(engine, owed.date);
  if (daily.empty()) return -1;
  if (!dataFileExists(daily)) return 0;
  uint16_t date = owed.date;
  FileDBHandle file = engine.DayFiles().PrfOpen(3, &date);
  if (!file) return -1;
  const int32_t count = FileDBRecGetSize(file);
  int32_t result = count < 0 ? -1 : 0;
  ReportLine l;
  // A negative recordsBefore scans from the first record; the loop ends at the first closing
  // record of any kind.
  for (int32_t n = owed.recordsBefore < 0 ? 0 : owed.recordsBefore; n < count && result == 0; ++n) {
    if (FileDBRecRead(file, n, l.data()) != 0) {
      result = -1;
      break;
    }
    lines->push_back(l);
    if (keyType(keyOf(l.data())) != kKeyClosing) continue;
    // Only a reading's closing record ends the owed reading; a sale's there
    // means the reading never came after the mark.
    const uint16_t mode = keyNumber(keyOf(l.data()));
    result = mode == kModeSettlement || mode == kModeXReading ? 1 : 0;
    break;
  }
  FileDBDelete(file);
  if (result != 1) lines->clear();
  return result;
}

// True only when both the mark and the whole reading after it are found, and lines then hold that
// reading.
bool ReportStillOwed(CRegCom& engine, OwedReport* owed, std::vector<ReportLine>* lines) {
  if (!ReadOwedReport(engine, owed)) return false;
  const int32_t found = ReadOwedLines(engine, *owed, lines);
  // A day's file that cannot be read now keeps the mark for later; one
  // without the reading owes nothing.
  if (found == 0) ClearOwedReport(engine);
  return found == 1;
}

}  // namespace varnex::reg
