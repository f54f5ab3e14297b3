// SaleFiles: the journal files as the sale and the start meet them (the
// free reads of them are journal.cpp's): the temporary transaction file that
// mirrors a sale in progress, rewritten, held or put aside; the scan for sales
// interrupted by a crash; the daily receipt file opened, its next receipt
// number, and its check at the start against the day's mark.
//
// The scan needs "now" on the file system's own clock, so that a file
// written by another instance after the scan began is never taken for a
// left-over one. The register makes a probe file and takes its time: here the
// probe's modification time, since the file systems of this platform keep no
// reliable creation time; a file just created has both the same.
#include "app/register/engine/sale_files.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/journal_damage.h"
#include "app/register/engine/key_codes.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/own_folders.h"
#include "platform/base/folder_sync.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"

namespace varnex::reg {
namespace {

const char kTempTitle[] = "ﾃﾝﾎﾟﾗﾘ ﾃﾞｰﾀﾍﾞｰｽ";
const char kReceiptTitle[] = "ﾚｼｰﾄ ﾃﾞｰﾀﾍﾞｰｽ";
const char kOperation[] = "PrfOpen";
constexpr uint32_t kSequenceError = 0x20003001u;

std::string nativePath(const std::string& path) { return platform::mapPath(path); }

const char* saleModeName(char letter) {
  switch (letter) {
    case '1': return "登録１";
    case '2': return "登録２";
    default: return "戻し";
  }
}

bool isClosing(const uint8_t* record) { return keyType(getU16(record, line::kKeyCode)) == kKeyClosing; }

// Removes a file the scan found left over, for good (the folder's entry on
// the disk too).
bool removeForGood(const std::string& nativePath) {
  return deleteDataFile(nativePath) && syncFolderOf(nativePath);
}

// Letters of the temporary files this register makes: the scan's own probe
// first, so that one left by a scan cut short goes before a sale is offered.
const char kTempLetters[] = {'$', '1', '2', 'R'};
// Free numbers in a row after which no temporary file of a letter is looked
// for (on the file server).
constexpr uint32_t kFreeRunEnd = 16;

// The names of the temporary files in the folder. The local disk lists
// them. The file server lists no folders, but tells whether a name exists,
// and the names are the register's own: each new file takes the lowest free
// number of its letter, so the files of a letter sit at the low numbers,
// with a hole only where a sale that began while a later one was open has
// ended; a run of kFreeRunEnd free numbers ends them unless more sales of
// one mode than that were open at once. false when the server fails to
// answer.
bool temporaryFileNames(const std::string& nativeFolder, bool remote, std::vector<std::string>& names) {
  if (!remote) {
    names = platform::listFolder(nativeFolder, "R?N?????.log");
    return true;
  }
  names.clear();
  for (char letter : kTempLetters) {
    uint32_t free = 0;
    for (uint32_t number = 1; number < kTempNumbers && free < kFreeRunEnd; ++number) {
      const std::string name = TempFileName(letter, number);
      uint64_t written;
      if (ZemtaGetFileWriteTime((nativeFolder + name).c_str(), &written)) {
        names.push_back(name);
        free = 0;
      } else if (platform::lastError() == platform::kErrorFileNotFound) {
        ++free;
      } else {
        return false;
      }
    }
  }
  return true;
}

// A sale's file cut back to its last whole line: a kill in the middle of a
// line's write leaves part of it, of a key that never returned. False, with
// the last error set, when the file cannot be read or cut.
bool cutToWholeLines(const std::string& nativeFile) {
  DataFile file =
      DataFile::open(nativeFile, platform::kFileRead | platform::kFileWrite, platform::kShareNone, platform::kOpenExisting);
  const int64_t size = file.isOpen() ? file.size() : -1;
  if (size < 0) return false;
  const int64_t whole = size - size % kJournalRecordLen;
  return whole == size || (file.cutAt(whole) && file.syncData());
}

}  // namespace

FileDBHandle SaleFiles::openTemporary(const std::string& path) {
  FileDBHandle table =
      FileDBCreate(path.c_str(), kJournalTableId, 0, kJournalRecordLen, kTempTitle, engine_.OwnerWnd());
  if (!table) return 0;
  if (FileDBOpenEx(table, FILEDB_MODE_READ_WRITE) != 0) {
    FileDBDelete(table);
    deleteDataFile(nativePath(path));
    return 0;
  }
  return table;
}

bool SaleFiles::RewriteTemporary(FileDBHandle temporary, const uint8_t* lines, int32_t count) {
  char code[300] = {};
  if (!temporary || count < 0 || (count > 0 && !lines) || FileDBGetPathName(temporary, code) <= 0) return false;
  const std::string copyCode = std::string(code) + ".new";
  const std::string copy = nativePath(copyCode), target = nativePath(code);
  deleteDataFile(copy);
  FileDBHandle table = openTemporary(copyCode);
  if (!table) return false;
  bool written = true;
  for (int32_t n = 0; n < count && written; ++n)
    written = FileDBRecWrite(table, n, lines + static_cast<size_t>(n) * kJournalRecordLen) == 0;
  written = FileDBCloseEx(table) == 0 && written;
  FileDBDelete(table);
  if (!written) {
    deleteDataFile(copy);
    return false;
  }
  // The sale's own table lets go of the file for the rename, and opens the
  // new one under the same name.
  if (FileDBCloseEx(temporary) != 0) {
    deleteDataFile(copy);
    return false;
  }
  const bool replaced = replaceDataFile(copy, target);
  if (!replaced) deleteDataFile(copy);
  return FileDBOpenEx(temporary, FILEDB_MODE_READ_WRITE) == 0 && replaced;
}

bool SaleFiles::HoldTemporary(FileDBHandle temporary, bool writeThrough) {
  char code[300] = {};
  if (!temporary || FileDBGetPathName(temporary, code) <= 0) return false;
  // Switched on the open file where the table can be: no close and open on
  // the key that completes the sale.
  const int32_t switched = FileDBSetWriteThrough(temporary, writeThrough ? 1 : 0);
  if (switched <= 0) {
    if (switched < 0) engine_.ReportError(kOperation, platform::lastError());
    return switched == 0;
  }
  // The close writes whatever lines wait in memory.
  bool ok = FileDBCloseEx(temporary) == 0;
  if (ok && writeThrough) {
    DataFile file = DataFile::open(nativePath(code), platform::kFileRead,
                                   platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                   platform::kOpenExisting);
    ok = file.isOpen() && file.syncData();
    if (!ok) engine_.ReportError(kOperation, platform::lastError());
  }
  const uint32_t mode = FILEDB_MODE_READ_WRITE | (writeThrough ? 0 : FILEDB_MODE_NO_WRITE_THROUGH);
  return FileDBOpenEx(temporary, mode) == 0 && ok;
}

// The note a sale being put aside leaves beside its temporary file: the
// held file's native path, then a carriage return while the held file's
// copy is being written, which becomes a line feed once the copy is whole
// (a note with neither was cut by a kill, before any copy began). A held
// file in the data folder is named relative to it, as the commit journal
// names its files: a data folder copied or moved settles its own held files
// only. One elsewhere is named from the root; so were all of them in notes
// written before.
namespace {
std::string holdNoteOf(const std::string& nativeTemporary) { return nativeTemporary + ".hld"; }
std::string heldCopyOf(const std::string& nativeHeld) { return nativeHeld + ".part"; }
std::string fromRoot(const std::string& nativePath) {
  return nativePath.empty() || nativePath[0] == '/' ? nativePath
                                                    : platform::joinPath(platform::currentFolder(), nativePath);
}
}  // namespace

bool SaleFiles::PutAside(FileDBHandle temporary, const std::string& heldPath, bool replace,
                            const std::function<bool(const std::string&)>& write) {
  char code[300] = {};
  if (!temporary || heldPath.empty() || FileDBGetPathName(temporary, code) <= 0) return false;
  const std::string log = nativePath(code), note = holdNoteOf(log), copy = heldCopyOf(heldPath);
  const std::string text = engine_.Journals().DataRelative(fromRoot(heldPath)) + "\r";
  auto fail = [&](uint32_t error) {
    // Something in the place of the note, the copy or the held file (a
    // link, a pipe, a folder) is told naming it; the sale stays on screen.
    if (noPlainFile(error)) engine_.ReportError(kOperation, error);
    deleteDataFile(copy);
    deleteDataFile(note);
    platform::setLastError(error);
    return false;
  };
  // 1. The note, naming the copy: from here a start removes the copy, and
  // the sale stays resumable.
  {
    DataFile file = DataFile::open(note, platform::kFileWrite, platform::kShareRead, platform::kCreateAlways);
    uint32_t done = 0;
    const bool written = file.isOpen() && file.writeAt(0, text.data(), static_cast<uint32_t>(text.size()), &done) &&
                         done == text.size() && file.syncData();
    file.close();
    if (!written || !syncFolderOf(note)) return fail(platform::lastError());
  }
  // 2. The held file whole, under a name nobody brings back.
  deleteDataFile(copy);
  if (!write(copy)) return fail(platform::lastError());
  if (!replace && dataFileExists(heldPath)) return fail(platform::kErrorAlreadyExists);
  // 3. The note's last byte says the copy is whole: from here a start
  // finishes the hold once the copy has its name.
  {
    DataFile file = DataFile::open(note, platform::kFileWrite, platform::kShareRead, platform::kOpenExisting);
    uint32_t done = 0;
    const bool written =
        file.isOpen() && file.writeAt(static_cast<int64_t>(text.size()) - 1, "\n", 1, &done) && done == 1 &&
        file.syncData();
    file.close();
    if (!written) return fail(platform::lastError());
  }
  // 4. The rename: the sale is held (never over a held file of another
  // register that took the name meanwhile, unless replacing).
  if (!platform::moveFile(copy, heldPath, replace)) return fail(platform::lastError());
  // 5. The open sale goes, then the note, once the held file's name is on
  // the disk (else, or should a step here fail, the scan finishes it).
  FileDBCloseEx(temporary);
  if (!syncFolderOf(heldPath)) {
    // The sale is held, but its name may not outlive a power cut: the open
    // sale and the note stay for the next start to settle (held, or open
    // again), and the clerk hears that the disk failed.
    engine_.ReportError(kOperation, platform::lastError());
    return true;
  }
  if (removeForGood(log)) deleteDataFile(note);
  return true;
}

// A temporary file with a hold note: true when its sale is held whole (the
// note's held file has its name), and the temporary file is then the scan's
// to remove; otherwise the hold did not happen and its traces go (its copy,
// whole or not, with the note).
bool SaleFiles::settleHoldNote(const std::string& nativeTemporary) {
  const std::string note = holdNoteOf(nativeTemporary);
  if (!dataFileExists(note)) return false;
  std::string text;
  {
    DataFile file = DataFile::open(note, platform::kFileRead, platform::kShareRead, platform::kOpenExisting);
    const int64_t size = file.isOpen() ? file.size() : -1;
    if (size > 0 && size < 4096) {
      text.resize(static_cast<size_t>(size));
      uint32_t done = 0;
      if (!file.readAt(0, text.data(), static_cast<uint32_t>(size), &done) || done != size) text.clear();
    }
  }
  bool held = false;
  if (text.size() > 1 && (text.back() == '\n' || text.back() == '\r')) {
    // A path from the root in the data folder is this folder's file; one
    // outside it may be another folder's (this one copied from it, its
    // note and all), whose copy may be that folder's hold under way: it is
    // looked at, never removed.
    // A relative path that leads out of the folder, or any other path that
    // is no path at all, is damage: the note goes, nothing it names is
    // touched, and the sale stays resumable.
    const std::string named = text.substr(0, text.size() - 1);
    const std::string inside = engine_.Journals().DataNative(named);
    const bool ours = !inside.empty();
    if (ours || (named[0] == '/' && named.size() < SaleJournals::kStoredPathLimit &&
                 std::none_of(named.begin(), named.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))) {
      const std::string heldPath = ours ? inside : named;
      const std::string copy = heldCopyOf(heldPath);
      if (dataFileExists(copy)) {
        if (ours) deleteDataFile(copy);
      } else {
        held = text.back() == '\n' && dataFileExists(heldPath);
      }
    } else {
      engine_.Journals().NoteInErrorLog("PrfOpen: the hold note " + note +
                                        " names no file of the data folder, left alone: " + ShownPath(named));
    }
  }
  if (held) return true;
  deleteDataFile(note);
  return false;
}

FileDBHandle SaleFiles::PrfOpen(int32_t kind, uint16_t* modeOrDate) {
  if (!engine_.Project() || (kind == 4 && !modeOrDate)) {
    engine_.ReportError(kOperation, ZEMTA_ERR_BAD_POINTER);
    return 0;
  }
  if (kind == 4) {
    const uint16_t mode = *modeOrDate;
    if (mode != kSaleRefund && mode != kSaleRegister1 && mode != kSaleRegister2) return scanInterrupted(modeOrDate);
    char folder[300];
    if (FileProjGetPathName(engine_.Project(), folder, 4, nullptr) != 0) return 0;
    const std::string nativeFolder = nativePath(folder);
    const bool remote = ZemtaIsRemotePath(nativeFolder.c_str()) != 0;
    const std::vector<std::string>& taken = engine_.Journals().CommittedTemporaries();
    std::string refused;
    const std::string name = remote ? NextFreeTempFile(folder, TempFileLetter(mode), 1, taken)
                                    : MakeFreeTempFile(nativeFolder, TempFileLetter(mode), taken, &refused);
    if (name.empty()) {
      // The sale's first key made no file to keep its lines in: told with
      // the name refused, so that the clerk knows the key rang nothing.
      const uint32_t code = platform::lastError();
      const std::string cause = engine_.ErrorText(nullptr, code);
      engine_.ShowMessage(cause + (refused.empty() ? "" : "\n" + engine_.DataRelative(refused)) + "\n" +
                              kSaleNotRecordedText + engine_.ErrorText(kOperation, code).substr(cause.size()),
                          platform::kMbIconInformation);
      return 0;
    }
    const std::string path = remote ? std::string(folder) + name : platform::joinPath(nativeFolder, name);
    // A hold note left by a sale of that name whose file is gone is stale
    // (a local one bears the name the sale's file was just made with).
    const std::string note = holdNoteOf(remote ? nativePath(path) : path);
    if (remote ? dataFileExists(note) : platform::fileExistsAsWritten(note)) deleteDataFile(note);
    FileDBHandle table = openTemporary(path);
    if (!table && !remote) deleteDataFile(path);
    return table;
  }

  // The daily receipt file of the date given, or of today.
  uint16_t date;
  if (modeOrDate) {
    date = *modeOrDate;
  } else {
    const platform::LocalTime now = platform::localTime();
    date = dosDate(now.year, now.month, now.day);
  }
  char path[300];
  if (FileProjGetPathName(engine_.Project(), path, kind, ReceiptFileName(date).c_str()) != 0) return 0;
  if (modeOrDate && !dataFileExists(nativePath(path))) {
    engine_.ShowMessage("レシートファイルを開くことができません\nレシートの参照は取り消されました",
                        platform::kMbIconInformation);
    return 0;
  }
  return FileDBCreate(path, kJournalTableId, 0, kJournalRecordLen, kReceiptTitle, engine_.OwnerWnd());
}

int32_t SaleFiles::NextReceiptNumber() {
  FileDBHandle daily = PrfOpen(3, nullptr);
  if (!daily) return -1;
  char code[300] = {};
  FileDBGetPathName(daily, code);
  FileDBDelete(daily);
  const std::string path = nativePath(code);
  // The day's mark names the last number given today, should the file
  // have lost its last sales.
  const platform::LocalTime now = platform::localTime();
  const uint16_t today = dosDate(now.year, now.month, now.day);
  std::vector<uint8_t> record;
  if (FileDBHandle settings = engine_.Table(kSettingsTable)) {
    const int32_t length = FileDBRecGetFieldSize(settings);
    record.resize(length > 0 ? static_cast<size_t>(length) : 0);
    if (!record.empty() && FileDBRecRead(settings, 0, record.data()) != 0) record.clear();
  }
  const DayNumbers numbers(record.data(), record.size(), today);
  if (!dataFileExists(path)) return numbers.Next(0);  // the day's first sale
  // Read only: a tail that is no whole sale is the commit's to cut; the
  // number comes from the last closing record, as the commit takes it.
  DataFile file =
      DataFile::open(path, platform::kFileRead, platform::kShareRead | platform::kShareWrite, platform::kOpenExisting);
  const int64_t size = file.isOpen() ? file.size() : -1;
  if (size < 0) return -1;
  uint8_t closing[kJournalRecordLen];
  for (int64_t n = size / kJournalRecordLen; n > 0; --n) {
    uint32_t done = 0;
    if (!file.readAt((n - 1) * kJournalRecordLen, closing, kJournalRecordLen, &done) || done != kJournalRecordLen)
      return -1;
    if (isClosing(closing)) return numbers.Next(getU16(closing, line::kPrice));
  }
  return numbers.Next(0);
}

namespace {
// Receipt numbers as the clerk reads them: "2～6、9", the first ten runs.
std::string receiptRuns(const std::vector<std::pair<uint16_t, uint16_t>>& runs) {
  std::string text;
  for (size_t i = 0; i < runs.size() && i < 10; ++i) {
    if (i > 0) text += "、";
    text += std::to_string(runs[i].first);
    if (runs[i].second != runs[i].first) text += "～" + std::to_string(runs[i].second);
  }
  if (runs.size() > 10) text += " ほか";
  return text;
}
}  // namespace

int32_t SaleFiles::CheckDayFile(std::string* told) {
  told->clear();
  const platform::LocalTime now = platform::localTime();
  const uint16_t today = dosDate(now.year, now.month, now.day);
  char code[300];
  if (!engine_.Project() || FileProjGetPathName(engine_.Project(), code, 3, ReceiptFileName(today).c_str()) != 0)
    return 0;
  const std::string path = nativePath(code);
  FileDBHandle settings = engine_.Table(kSettingsTable);
  const int32_t length = settings ? FileDBRecGetFieldSize(settings) : 0;
  const DayNumbers numbers(engine_.Preferences().Record(), length > 0 ? static_cast<size_t>(length) : 0, today);
  const DayMark& mark = numbers.Mark();
  const bool markedToday = numbers.MarkedToday();
  if (!markedToday && !dataFileExists(path)) return 0;  // no sale today yet
  DayFileContents day = ReadDayFile(path);
  if (!day.read) {
    *told = path;
    return -1;
  }
  const uint16_t last = numbers.LastGiven(day.lastReceipt);
  if (last != day.lastReceipt) day.lost.push_back({ReceiptAfter(day.lastReceipt), last});
  // Sales the journal's damage took, or that a power cut may have taken at
  // its end, which its replay told already, are no second fault of the
  // day's file: one box names them.
  engine_.Journals().Damage().LeaveOutTold(day.lost);
  // Numbers an earlier start skipped (the last sales a power cut tore) were
  // told by that start: no sale of the day's file, and none in the totals.
  numbers.LeaveOutSkipped(day.lost);
  if (day.lost.empty() && day.damaged.empty()) return 0;

  std::vector<std::pair<uint16_t, uint16_t>> damaged;
  for (uint16_t n : day.damaged) damaged.push_back({n, n});
  std::string log = std::string("CheckDayFile: ") + (day.missing ? "missing " : "damaged ") + path + ":";
  if (markedToday) log += " the commits put " + std::to_string(mark.closings) + " closing records into it,";
  log += " it holds " + std::to_string(day.closings) + ", " + std::to_string(day.damagedRecords) +
         " records damaged";
  if (!day.lost.empty()) log += "; receipts lost " + receiptRuns(day.lost);
  if (!damaged.empty()) log += "; receipts with lines damaged " + receiptRuns(damaged);
  log += "; the next receipt is " + std::to_string(ReceiptAfter(last));
  engine_.Journals().NoteInErrorLog(log);

  *told = day.missing ? "本日のレシートファイルが見つかりません\n" : "本日のレシートファイルが壊れています\n";
  *told += path;
  if (!day.lost.empty()) *told += "\nレシート番号 " + receiptRuns(day.lost) + " の取引の記録が失われました";
  if (!damaged.empty()) *told += "\nレシート番号 " + receiptRuns(damaged) + " の取引は明細の一部が失われました";
  *told += "\n点検・精算の合計には、これらの取引も含まれています"
           "\n次の取引はレシート番号 " + std::to_string(ReceiptAfter(last)) + " から登録します"
           "\nシステム管理者にご相談下さい";
  return 0;
}

bool SaleFiles::saleCommitted(const std::string& path, int64_t writtenAt) {
  const platform::LocalTime now = platform::localTime(), then = platform::localTimeOf(writtenAt);
  // The day the sale was last written, and today (a sale left over midnight).
  const uint16_t days[2] = {dosDate(then.year, then.month, then.day), dosDate(now.year, now.month, now.day)};
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && days[1] == days[0]) break;
    char daily[300];
    if (FileProjGetPathName(engine_.Project(), daily, 3, ReceiptFileName(days[i]).c_str()) != 0) continue;
    if (SaleInDailyFile(nativePath(path), writtenAt, nativePath(daily))) return true;
  }
  return false;
}

FileDBHandle SaleFiles::scanInterrupted(uint16_t* mode) {
  *mode = kSaleNone;
  char folderText[300];
  if (FileProjGetPathName(engine_.Project(), folderText, 4, nullptr) != 0) return 0;
  const std::string folder = folderText;
  const std::string nativeFolder = nativePath(folder);
  const bool remote = ZemtaIsRemotePath(nativeFolder.c_str()) != 0;

  // 1. The probe: its time is "now" on the clock of the disk that holds the
  // folder.
  const std::string probeName = NextFreeTempFile(folder, '$');
  if (probeName.empty()) return 0;
  const std::string probePath = folder + probeName;
  FileDBHandle probe =
      FileDBCreate(probePath.c_str(), kJournalTableId, 0, kJournalRecordLen, kTempTitle, engine_.OwnerWnd());
  if (!probe) return 0;
  auto dropProbe = [&]() {
    FileDBDelete(probe);
    if (!deleteDataFile(nativePath(probePath))) {
      engine_.ReportError(kOperation, platform::lastError());
      return false;
    }
    return true;
  };
  if (!remote) {
    const auto matches = platform::listFolder(nativeFolder, probeName);
    if (matches.empty()) {
      dropProbe();
      return 0;
    }
    if (matches.size() > 1) {
      const uint32_t error = platform::lastError();
      engine_.ReportError(kOperation, error ? error : platform::kErrorAlreadyExists);
      dropProbe();
      return 0;
    }
  }
  uint64_t now = 0;
  if (!ZemtaGetFileWriteTime(nativePath(probePath).c_str(), &now)) {
    if (platform::lastError() != platform::kErrorFileNotFound) engine_.ReportError(kOperation, kSequenceError);
    dropProbe();
    return 0;
  }
  // The file server's clock need not agree with the register's, by which
  // the closing records are dated: a file's time on it is moved onto the
  // register's clock by the difference the probe shows.
  const int64_t serverAhead = remote ? static_cast<int64_t>(now - platform::fileTimeUtcNow()) : 0;
  if (!dropProbe()) return 0;

  // 2. Every temporary file older than the probe.
  std::vector<std::string> names;
  if (!temporaryFileNames(nativeFolder, remote, names)) {
    engine_.ReportError(kOperation, kSequenceError);
    return 0;
  }
  // Something that is no plain file of one name at a sale's name (a link,
  // a pipe, a folder) is no sale of this register's: never followed, told
  // naming it (once a run), and the scan goes on past it.
  auto tellInPlace = [&](const std::string& path, uint32_t code) {
    if (!platform::firstTellingInPlace(platform::refusedInPlace(), code)) return;
    const std::string cause = engine_.ErrorText(nullptr, code);
    engine_.ShowMessage(cause + "\n" + engine_.DataRelative(nativePath(path)) +
                            engine_.ErrorText(kOperation, code).substr(cause.size()),
                        platform::kMbIconInformation);
  };
  for (const std::string& name : names) {
    const std::string path = folder + name;
    if (const uint32_t code = remote ? 0 : platform::ownFileRefused(nativePath(path))) {
      tellInPlace(path, code);
      continue;
    }
    uint64_t written = 0;
    if (!ZemtaGetFileWriteTime(nativePath(path).c_str(), &written)) {
      // Gone since the listing (another instance finished its sale) is no
      // fault; any other failure is.
      if (platform::lastError() == platform::kErrorFileNotFound) continue;
      engine_.ReportError(kOperation, kSequenceError);
      return 0;
    }
    if (written >= now) continue;
    const char letter = name[1] == 'r' ? 'R' : name[1];
    const bool sale = letter == '1' || letter == '2' || letter == 'R';
    // Nobody else may hold it: a file held open by another running instance
    // is that instance's. The file server is told no sharing; a file it
    // refuses as held is left alone all the same, and one that was opened
    // for reading only is never created again by the check.
    const uint32_t access =
        sale || remote ? platform::kFileRead : platform::kFileRead | platform::kFileWrite;
    uint32_t error = 0;
    {
      DataFile exclusive = DataFile::open(nativePath(path), access, platform::kShareNone, platform::kOpenExisting);
      if (!exclusive.isOpen()) error = platform::lastError();
    }
    if (!sale) {
      // A stale file of no sale mode: removed when nobody holds it.
      if (error == 0 && !removeForGood(nativePath(path))) {
        engine_.ReportError(kOperation, platform::lastError());
        return 0;
      }
      continue;
    }
    if (error == platform::kErrorSharingViolation || error == platform::kErrorFileNotFound) continue;
    if (noPlainFile(error)) {
      tellInPlace(path, error);
      continue;
    }
    if (error != 0) {
      engine_.ReportError(kOperation, error);
      return 0;
    }
    // A sale put aside whole before the crash took its temporary file
    // with it: removed, never offered again.
    if (settleHoldNote(nativePath(path))) {
      if (!removeForGood(nativePath(path))) {
        engine_.ReportError(kOperation, platform::lastError());
        return 0;
      }
      deleteDataFile(holdNoteOf(nativePath(path)));
      continue;
    }
    // A sale already in the daily file was committed before the crash
    // took its temporary file with it: removed, never offered again.
    const int64_t onOurClock = static_cast<int64_t>(written) - serverAhead;
    if (saleCommitted(path, platform::unixSecondsOfFileTime(static_cast<uint64_t>(onOurClock)))) {
      if (!removeForGood(nativePath(path))) {
        engine_.ReportError(kOperation, platform::lastError());
        return 0;
      }
      continue;
    }
    *mode = letter == '1' ? kSaleRegister1 : letter == '2' ? kSaleRegister2 : kSaleRefund;
    char text[400];
    std::snprintf(text, sizeof text,
                  "モード '%s' で、中断された取引が見つかりました。取引を継続しますか?\n"
                  "はい　: 中断された取引を継続します\nいいえ: 中断された取引を削除します",
                  saleModeName(letter));
    if (engine_.ShowMessage(text, platform::kMbYesNo | platform::kMbIconQuestion) == platform::kIdYes) {
      if (!cutToWholeLines(nativePath(path))) {
        engine_.ReportError(kOperation, platform::lastError());
        *mode = kSaleNone;
        return 0;
      }
      FileDBHandle table = openTemporary(path);
      if (!table) *mode = kSaleNone;
      return table;
    }
    *mode = kSaleNone;
    if (!removeForGood(nativePath(path))) {
      engine_.ReportError(kOperation, platform::lastError());
      return 0;
    }
  }
  return 0;
}

}  // namespace varnex::reg
