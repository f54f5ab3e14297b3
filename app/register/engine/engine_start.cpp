// The engine's start, step by step: what each step reads and writes, and
// what a failure or a kill there leaves. An attempt that stops leaves the
// project to be closed by CRegCom::Open, which shows the attempt's box after
// the files are closed; a file another process holds (a register posting a
// sale holds the files of its commit a moment) stops the attempt quietly at
// whichever step meets it, and Open tries again until
// kHeldFilesWaitMilliseconds have passed.
//
// A read the disk failed is no empty file and no damage, and a sync that
// failed leaves the journal as it was: the start stops there and says what
// the disk did in the system's words (it could not be read or written, it is
// full), naming the file when one is known. Nothing is cut or rebuilt for
// it, so the next start, on a disk that works again, opens on the files as
// they were. The library's own boxes, and the engine's error box while the
// journal is replayed, stay quiet meanwhile: each stop is told in one box.
// "damaged" below is what a failure of the step is called when the disk
// itself said nothing of it.
//
//   step                          reads / writes                 a failure / a kill here leaves
//   1. the data folder            the machine profile "Target"   no folder: nothing opened, nothing
//      (findDataFolder)                                          told; a path too long for the tables
//                                                                is told as such
//   2. the project                "Res/Varnex.dbf", each table   missing, damaged (the file named; a
//      (openProject)              and index; the library cuts a  table file missing or an index's
//                                 torn last record into ".cut"   header cut or overwritten is damage,
//                                 and rebuilds an index a kill   no table is made anew), refused or
//                                 left half written, or one      held; a kill: the library's cut is
//                                 missing (in the error log:     done again, the ".cut" kept; told
//                                 noteRebuiltIndexes)            after step 8 (noteCutRecords)
//   3. the tables by type, the    the catalog                    damaged (the table named when its
//      fields by name, the                                       record length is wrong)
//      record lengths
//      (findTablesAndFields)
//   4. the local folder may be    a probe file, made and         refused: the folder or its tables
//      written                    dropped                        cannot be written
//      (checkLocalFolderWritable)
//   5. (none: the link table is held by step 10 alone, for its own reads)
//   6. every table a whole        the tables' sizes              damaged (a table cut short stays as
//      number of records, the                                    it is for the engineer), fixed
//      fixed totalizers 18 at least                              totalizers lost (the backup to
//      (countRecords)                                            restore), or held
//   7. the searched fields'       the indexes' headers           damaged
//      indexes (findIndexes)
//   8. the sales committed        "Commit.jnl", the tables, the  the register stays shut, the journal
//      before a crash posted      daily file, "Outside.jnl" and  as it was (a read or a sync failed is
//      whole (replayJournal)      its mark "Outside.due"; a      no empty journal, no note of the
//                                 checkpoint syncs them          waiting sales missing and no torn
//                                                                tail of the daily file; notes lost
//                                 after damage, the outside      are told); a kill: the
//                                 database (the numbers of       next start replays again (the replay
//                                 today's sales it holds)        changes nothing twice); a torn record
//                                                                the replay put back is not told cut
//  8b. no table lost records      the indexes (nodes only), the  a table that lost records (more than
//      (checkLostRecords)         layout, the tables' sizes      a torn last one): shut, the file and
//                                                                the records lost named, the backup to
//                                                                restore, at every start alike
//  8a. each index agrees with     every index and its table;     a table that lost records its index
//      its table's records        an index that disagrees is     knows, or one unread: damaged (the
//      (checkIndexes), unless     built again (the error log;    table named; the link's table kept
//      the last use of the        a box when no sale changed     as it is, told by the link, step 11);
//      folder ended on the disk   it since it was whole)         a kill: checked again
//   9. the settings record and    "POS_BAS.DBF", "POS_CAS.DBF"   damaged
//      the clerks' buffer
//      (readSettings)
//      today's daily file weighed today's "DTmmddyy.prf" (read     a read the disk failed: the register
//      against the day's mark     only)                          stays shut; damage or sales missing
//      (checkDayFile)                                            are told, and the register opens
//  10. the link's records and     "POS_ODBC.DBF", held for these damaged, refused (read-only), or
//      header (readLink)          reads alone (records added     held
//                                 to an older project's table)
//  10a. a restore stopped told    the restore's note beside the  told once: the note goes after
//      (tellStoppedRestore)       table folder (the library's)   the box (a kill: told again)
//  10b. a master import cut       "Import<n>.jnl" (read only)     nothing: told at each start, the
//      short told (tellCutImports)                                 note kept until the import ends whole
//  11. the link connected         the outside database,          a server down, or the link's records
//      (startLink), the keys of   "POS_ODBC.DBF" (the map, its   unread or lost (its index knows more):
//      older projects             index walked),                 the register runs without it,
//      (keepKeysUpToDate)         "POS_FKL.DBF", the key         sales wait; the keys: damaged, or
//                                 tables (records added),        refused; a kill: the next start
//                                 "POS_FIX.DBF" (the tax         finishes the upkeep by what it finds,
//                                 totalizers), "Upkeep.jnl"      names and totalizers by the mark
//                                 (its mark)
//  12. the sales waiting for the  the outside database,          they wait for the next commit
//      link posted                "Outside.jnl" (marks)
//      (repostWaitingSales)
//
// Each step holds a file only while it uses it: a register committing
// beside the start waits for what the start holds (and the start for what
// the register holds) no longer than one step takes, never across the
// journal's replay or the outside connection.
//
// An engine that only reads (CRegCom::SetReadsOnly: prtreceipt, a report
// beside a running register) runs steps 1 to 3, 6, 7, 9 and 10 alone, and
// writes nothing: no probe, no upkeep of the link's records (the link table
// held for reading only), no replay, repair or checkpoint of the journal,
// no link, so that a register committing on the folder meanwhile loses
// nothing and the folder stays byte for byte as it was.
#include "app/register/engine/engine_start.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/data_folder.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/import_note.h"
#include "app/register/engine/outside_posting.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/own_folders.h"
#include "platform/base/path.h"
#include "platform/base/profile.h"
#include "platform/base/system_info.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"
#include "zemta/fileproj_upkeep.h"

namespace varnex::reg {

namespace {

const char kProjectMissing[] = "プロジェクトデータベースが見つかりません\nアプリケーションの起動に失敗しました";
const char kProjectBroken[] = "プロジェクトデータベースが壊れています\nアプリケーションの起動に失敗しました";

// The start's message of a damaged project, with the damaged file on a line
// of its own when one is known.
std::string brokenText(const std::string& file) {
  if (file.empty()) return kProjectBroken;
  return "プロジェクトデータベースが壊れています\n" + file + "\nアプリケーションの起動に失敗しました";
}
// The longest data folder's path (without its closing separator) whose
// files all fit the buffers they are built in: a path the project hands out
// takes at most 259 bytes, and the longest name the register makes in the
// folder's "LocDat/" (7 bytes) is a numbered held sale's, 13 digits and
// ".csv" (17 bytes): 259 - 17 - 7 - 1 = 234. The project's own rule, a
// table's folder within 244 bytes, then holds too, and so does the rule of
// the journals that a stored path under 260 bytes is one of ours.
constexpr size_t kLongestDataFolder = 234;

// Whether the data folder's path, as given and with its links resolved (the
// project measures the folder it finds), is within kLongestDataFolder.
bool dataFolderFits(const std::string& folder) {
  std::string given = folder;
  while (given.size() > 1 && platform::endsWithSeparator(given)) given.pop_back();
  if (given.size() > kLongestDataFolder) return false;
  const std::string real = platform::realPath(platform::mapPath(given));
  return real.size() <= kLongestDataFolder;
}

// The start's message of a data folder whose files' paths are longer than
// the project's tables take: named, not taken for damage.
std::string tooLongText(const std::string& folder) {
  return "データフォルダのパスが長すぎます\n" + folder + "\nアプリケーションの起動に失敗しました";
}
// files: each preceded by a line break.
std::string cutRecordText(const std::string& files) {
  return "最後のレコードが途中までしか書かれていなかったため、そのレコードを取り除きました" + files;
}

// The fields the lookups search by; each must have an index.
const EngineField kSearchedFields[] = {kFieldKeyPosition,   kFieldKeyWord,   kFieldCustomerCode,
                                       kFieldDepartmentNumber, kFieldPluCode, kFieldGroupNumber,
                                       kFieldClerkNumber};

// The least record length the engine relies on for the settings (the older
// projects' record); every other table must have exactly the length of its
// description, because the lookups hand out records of that size.
constexpr uint16_t kOldSettingsLen = 352;
// The fewest fixed totalizers a project has (the oldest ones' 18).
constexpr int32_t kOldFixedTotals = 18;

// The start's message of a disk that failed it: what the system says of the
// failure, then the file on a line of its own when one is known.
std::string diskText(const char* said, const std::string& file) {
  std::string text = said;
  if (!file.empty()) text += "\n" + file;
  return text + "\nアプリケーションの起動に失敗しました";
}

// The layout's keys bound to transaction keys' records past the end of
// their table raise what the table lost (at least). The upkeep appends a
// key's record before it binds the key, so that no kill leaves a key so:
// even one is a table that lost records (one record short as much as half
// of them). False when the layout could not be read.
// A key bound past its table's end is all that shows a key table cut at a
// record boundary; a byte of the layout the disk changed shows the same, so
// a loss seen only through the keys (byKeys) names the layout beside the table.
bool keysPastEnd(EngineCore& e, const int32_t* counts, int32_t* lost, bool* atLeast, bool* byKeys) {
  std::vector<std::vector<uint8_t>> layout;
  if (!ReadAllRecords(e.Table(kKeyLayoutTable), layout)) return false;
  int32_t farthest[kTableCount] = {};
  bool past[kTableCount] = {};
  for (const std::vector<uint8_t>& key : layout) {
    TableIndex t = kTableCount;
    int32_t record = -1;
    if (!transKeyPlace(getU16(key.data(), keylayout::kFunction.offset), &t, &record) || record < counts[t]) continue;
    past[t] = true;
    farthest[t] = std::max(farthest[t], record);
  }
  for (int t = kTrans1Table; t <= kTrans3Table; ++t)
    if (past[t] && farthest[t] + 1 - counts[t] > lost[t]) {
      lost[t] = farthest[t] + 1 - counts[t];
      atLeast[t] = true;
      byKeys[t] = true;
    }
  return true;
}

// The line that names the layout whose keys showed the loss.
std::string KeysWitnessLine(EngineCore& e) {
  char path[300] = {};
  FileDBGetPathName(e.Table(kKeyLayoutTable), path);
  return "\nファンクションキーレイアウト " + platform::mapPath(path) + " のキーが、このファイルにないレコードを指しています";
}

}  // namespace

std::string LostWhileRunningText(EngineCore& e, TableIndex only) {
  const uint32_t error = platform::lastError();
  QuietLibrary quiet;
  int32_t counts[kTableCount] = {}, lost[kTableCount] = {};
  bool atLeast[kTableCount] = {}, byKeys[kTableCount] = {};
  std::string cutInside;
  for (int t = kKeyLayoutTable; t < kTableCount && cutInside.empty(); ++t) {
    if (!e.Table(static_cast<TableIndex>(t))) continue;
    const FileDBHandle table = e.Table(static_cast<TableIndex>(t));
    platform::setLastError(0);
    counts[t] = FileDBRecGetSize(table);
    // The key layout's count is read whichever table is asked about: its
    // keys bound past a key table's end show what that table lost.
    if (only != kTableCount && t != only) {
      if (counts[t] < 0) counts[t] = 0;
      continue;
    }
    char path[300] = {};
    FileDBGetPathName(table, path);
    if (counts[t] < 0) {
      // Not a whole number of records: cut inside one (or its header).
      if (platform::lastError() == ZEMTA_ERR_FILE_FORMAT) {
        cutInside = platform::mapPath(path);
        continue;
      }
      // A table that cannot be counted at all (something else in its place,
      // the disk refusing it) shows nothing of what it lost: its caller
      // tells that cause instead.
      platform::setLastError(error);
      return {};
    }
    // The link's own table that lost whole records is told by the link at
    // each connect, its map waiting until it is saved again; only a cut
    // inside one of its records is told here, as any table's.
    if (t == kOdbcLinkTable) continue;
    if (TableLostRecords(table)) atLeast[t] = true;
    // Only an import empties a master while the register runs.
    const bool neverShortened = t != kPluTable && t != kDepartmentTable && t != kCustomerTable;
    const int32_t atStart = e.StartCount(static_cast<TableIndex>(t));
    if (neverShortened && counts[t] < atStart) lost[t] = atStart - counts[t];
    if (atLeast[t] && lost[t] == 0) lost[t] = 1;
  }
  std::string text;
  if (!cutInside.empty()) {
    text = "プロジェクトデータベースのファイルからレコードが失われています\n" + cutInside +
           "\n最後のレコードが途中で切れています\nバックアップから復元してください";
  } else {
    if (counts[kKeyLayoutTable] >= 0) keysPastEnd(e, counts, lost, atLeast, byKeys);
    for (int t = kKeyLayoutTable; t < kTableCount && text.empty(); ++t) {
      if (lost[t] <= 0 || (only != kTableCount && t != only)) continue;
      char path[300] = {};
      FileDBGetPathName(e.Table(static_cast<TableIndex>(t)), path);
      text = "プロジェクトデータベースのファイルからレコードが失われています\n" + platform::mapPath(path) +
             "\n残っているレコード " + std::to_string(counts[t]) + " 件、失われたレコード " +
             (atLeast[t] ? "少なくとも " : "") + std::to_string(lost[t]) + " 件" +
             (byKeys[t] ? KeysWitnessLine(e) : std::string()) + "\nバックアップから復元してください";
    }
  }
  platform::setLastError(error);
  return text;
}

bool HeldElsewhere(uint32_t code) {
  return code == platform::kErrorSharingViolation || code == platform::kErrorLockViolation;
}

bool TableLostRecords(FileDBHandle table) {
  const uint32_t error = platform::lastError();
  bool lost = false;
  char index[300] = {};
  for (int32_t n = 0; !lost && FileGetIndexPathName(table, n, index) > 0; ++n)
    lost = FileIdxCheck(table, n, FILEIDX_CHECK_KEEP_LONGER, nullptr) == 2;
  platform::setLastError(error);
  return lost;
}

std::string StoppedRestoreText(bool placed, const std::string& backup) {
  const std::string named = "バックアップファイル: " + (backup.empty() ? std::string("（ファイル名不明）") : backup);
  if (placed)
    return "データベースのリストアが途中で止まっていました\nバックアップのデータはすべて戻されています\n" + named +
           "\nリストアは完了しています　このまま使用できます";
  return "データベースのリストアが途中で止まっていました\nデータはリストアの前のまま変わっていません\n" + named +
         "\nリストアするには、もう一度データベースのリストアを行って下さい";
}

std::string LostRecordsText(const std::string& file, int32_t kept, int32_t lost, bool atLeast,
                            const std::string& witness) {
  return "プロジェクトデータベースのファイルからレコードが失われています\n" + file + "\n残っているレコード " +
         std::to_string(kept) + " 件、失われたレコード " + (atLeast ? "少なくとも " : "") + std::to_string(lost) +
         " 件" + witness + "\nバックアップから復元してください\nアプリケーションの起動に失敗しました";
}

int32_t FixedTotalsLost(FileDBHandle fixed, bool linkCurrent) {
  constexpr int32_t kOldest = 18;
  const int32_t slots = FileDBRecGetSize(fixed);
  if (slots < 0) return -1;
  if (slots < kOldest || slots >= fixedtotal::kSlots) return 0;
  if (slots > kOldest || linkCurrent) return fixedtotal::kSlots - slots;
  constexpr int32_t kLength = kTables[kFixedTotalTable].recordLen;
  uint8_t record[kLength], first[kLength] = {};
  if (FileDBRecGetFieldSize(fixed) != kLength || FileDBRecRead(fixed, 11, record) != 0)
    return -1;
  putText(first, fixedtotal::kName.offset, fixedtotal::kName.size, "外税課税額1");
  putText(first, fixedtotal::kPrintName.offset, fixedtotal::kPrintName.size, "ｿﾄ課税1");
  return std::memcmp(record, first, fixedtotal::kPrintName.offset + fixedtotal::kPrintName.size) == 0
             ? fixedtotal::kSlots - slots
             : 0;
}

bool ReadAllRecords(FileDBHandle table, std::vector<std::vector<uint8_t>>& records) {
  records.clear();
  constexpr int32_t kRun = 1024;
  const int32_t length = FileDBRecGetFieldSize(table);
  if (length <= 0) return false;
  std::vector<uint8_t> run(static_cast<size_t>(kRun) * length);
  for (int32_t first = 0;; first += kRun) {
    const int32_t read = FileDBRecReadRun(table, first, kRun, run.data());
    if (read < 0) return false;
    for (int32_t i = 0; i < read; ++i) records.emplace_back(run.begin() + i * length, run.begin() + (i + 1) * length);
    if (read < kRun) return true;
  }
}

EngineStart::Outcome EngineStart::Run() {
  // The steps that stop the start on a failure tell it themselves, and the
  // link's start its own (once for each reason, the library quiet as well);
  // the sales posted again tell theirs as the register does while it runs.
  std::optional<QuietLibrary> quiet;
  quiet.emplace();
  // The outside database's part of the start (the numbers it holds, the
  // connect, the first kept sales) waits on it within one time allowed.
  OutsidePosting::Budget budget(engine_.Outside());
  if (!findDataFolder() || !openProject()) return outcome_;
  noteCutRecords();
  noteRebuiltIndexes();
  if (!findTablesAndFields() || !checkLocalFolderWritable()) return outcome_;
  char linkText[512];
  const bool ready = countRecords() && findIndexes() && replayJournal() && checkLostRecords() && checkIndexes() &&
                     readSettings() &&
                     checkDayFile() &&
                     readLink(linkText, sizeof linkText);
  if (!ready) return outcome_;
  // An engine that only reads neither connects the link nor writes the
  // upkeep of older projects: that is a committing register's start.
  if (engine_.ReadsOnly()) return Outcome::kOpened;
  tellStoppedRestore();
  tellCutImports();
  // The link tells its own failures, each once (a read of its table the
  // disk failed among them): the library's boxes stay quiet meanwhile.
  startLink(linkText);
  const bool keysKept = keepKeysUpToDate();
  const uint32_t keysError = platform::lastError();
  quiet.reset();
  if (!keysKept) {
    // A file another process holds (a register's commit, another start's
    // upkeep) stops the attempt quietly, as at every step before: the
    // upkeep is made again from what it finds.
    platform::setLastError(keysError);
    if (heldElsewhere()) return outcome_;
    // A full or read-only disk is no damage: the next start finishes the
    // upkeep where it stopped.
    if (!engine_.UpkeepRefusal().empty())
      fail(engine_.UpkeepRefusal());
    else
      damaged();
    return outcome_;
  }
  repostWaitingSales();
  for (int t = kKeyLayoutTable; t < kTableCount; ++t) engine_.startCounts_[t] = FileDBRecGetSize(engine_.tables_[t]);
  return Outcome::kOpened;
}

bool EngineStart::heldElsewhere() {
  if (!HeldElsewhere(platform::lastError())) return false;
  outcome_ = Outcome::kHeld;
  return true;
}

bool EngineStart::fail(const std::string& text) {
  outcome_ = Outcome::kFailed;
  box_ = {text, platform::kMbIconError};
  return false;
}

bool EngineStart::stopAt(const std::string& file, bool reading) {
  if (heldElsewhere()) return false;
  const uint32_t code = platform::lastError();
  switch (code) {
    case platform::kErrorAccessDenied:
    case platform::kErrorWriteProtect: return fail(DataFolderRefusedText(engine_.dataFolder_));
    case platform::kErrorDiskFull:
    case platform::kErrorHandleDiskFull:
    case platform::kErrorReadFault:
    case platform::kErrorWriteFault: return fail(diskText(SystemErrorText(code), file));
    // Something that is no plain file in a file's place: named as the
    // open met it (the step may know only the folder).
    case platform::kErrorFolderInPlace:
    case platform::kErrorPipeInPlace:
    case platform::kErrorDeviceInPlace:
    case platform::kErrorLinkLoop:
    case platform::kErrorLinkInPlace:
    case platform::kErrorSecondNameInPlace:
      return fail(diskText(SystemErrorText(code), platform::refusedInPlace().empty() ? file
                                                                                     : platform::refusedInPlace()));
    // The disk's I/O error: a step that only read met a read that failed.
    case platform::kErrorGenFailure:
      return fail(diskText(SystemErrorText(reading ? uint32_t{platform::kErrorReadFault} : code), file));
    default: return fail(brokenText(file));
  }
}

bool EngineStart::damaged(FileDBHandle table) {
  char path[300] = {};
  if (table) FileDBGetPathName(table, path);
  return stopAt(path[0] ? platform::mapPath(path) : std::string(), true);
}

// 1. The machine-wide "Target" value (empty when missing), and the data
//    folder, which is also the local data folder of the tables.
bool EngineStart::findDataFolder() {
  EngineCore& e = engine_;
  e.target_ = platform::Profile::of(platform::ProfileScope::Machine).getString(kMachineKey, kTargetValue, "");
  if (e.target_.size() > 512) e.target_.resize(512);
  e.dataFolder_ = e.dataFolderOverride_.empty() ? DefaultDataFolder()
                                                : platform::withSeparator(e.dataFolderOverride_, '/');
  if (e.dataFolder_.empty()) {
    outcome_ = Outcome::kFailed;
    return false;
  }
  if (!dataFolderFits(e.dataFolder_) || FileSetLocPath(e.dataFolder_.c_str()) != 0)
    return fail(tooLongText(e.dataFolder_));
  // Its files are the register's own: none is opened through a link.
  platform::addOwnFolder(platform::mapPath(e.dataFolder_));
  // The error log is written without a word when a write fails: something
  // else in its place would lose every line after it unseen. The start
  // stops here, naming it.
  const std::string log = platform::mapPath(e.dataFolder_ + "Error.log");
  if (somethingElseInPlace(log)) return stopAt(log, true);
  return true;
}

// 2. The project.
bool EngineStart::openProject() {
  EngineCore& e = engine_;
  const std::string catalog = e.dataFolder_ + kCatalogName;
  platform::setLastError(0);
  e.project_ = FileProjOpenExisting(catalog.c_str(), kProjectId, e.owner_);
  if (e.project_ && g_nMsgRefExt != 0) return true;
  const uint32_t code = platform::lastError();
  if (!e.project_ && heldElsewhere()) return false;
  if (code == platform::kErrorAccessDenied) return fail(DataFolderRefusedText(e.dataFolder_));
  // A catalog that is there but does not open is a damaged project (a table
  // or index cut short), not a missing one: the files stay as they are for
  // the index check or the engineer. The library says at which file it
  // stopped; a path it cannot hand out is longer than its tables take.
  char damagedFile[300] = {};
  if (FileProjGetPathName(0, damagedFile, FILEPROJ_PATH_FAILED_OPEN, nullptr) != 0)
    return fail(tooLongText(e.dataFolder_));
  const std::string file = damagedFile[0] ? platform::mapPath(damagedFile) : std::string();
  if (!ZemtaFileExists(platform::mapPath(catalog).c_str())) {
    // A folder or a pipe in the catalog's place is told as what it is.
    if (somethingElseInPlace(platform::mapPath(catalog))) return stopAt(platform::mapPath(catalog), true);
    return fail(kProjectMissing);
  }
  // A file the disk would not read, or write while the library mended it,
  // is no damage.
  platform::setLastError(code);
  return stopAt(file, false);
}

// A table whose last record a kill cut short (an append the process did not
// live to finish: an import, a new item) opened without that record: each
// goes to the error log, and the shop is told which files once the
// journal's replay is done (tellCutRecords).
void EngineStart::noteCutRecords() {
  char cut[300] = {};
  for (int32_t n = 0; FileProjGetPathName(0, cut, FILEPROJ_PATH_CUT_ON_OPEN - n, nullptr) == 0 && cut[0]; ++n) {
    const std::string file = platform::mapPath(cut);
    engine_.Journals().NoteInErrorLog("FileProjOpen: the last record, written in part, cut off " + file +
                                      " (its bytes kept beside it in the .cut file)");
    cutFiles_.push_back(file);
  }
}

// An index file that was missing, or whose header a kill left unwritten,
// was built again from its table as the project opened: the error log says
// which.
void EngineStart::noteRebuiltIndexes() {
  char index[300] = {};
  for (int32_t n = 0; FileProjGetRebuiltOnOpen(n, index) == 0 && index[0]; ++n)
    engine_.Journals().NoteInErrorLog("FileProjOpen: " + platform::mapPath(index) +
                                      " missing or never written, built again from its table");
}

// A cut record that a committed sale appended (a new customer) is put back
// whole by the replay: the table has more records than before it, and the
// shop lost nothing there. One that the upkeep of an older project appended
// under its mark is the upkeep's, written again as the upkeep finishes.
void EngineStart::tellCutRecords() {
  std::string files;
  for (const std::string& file : cutFiles_) {
    bool putBack = false, upkeeps = false, lost = false;
    for (int t = kKeyLayoutTable; t < kTableCount; ++t) {
      char path[300] = {};
      FileDBGetPathName(engine_.tables_[t], path);
      if (platform::mapPath(path) != file) continue;
      putBack = FileDBRecGetSize(engine_.tables_[t]) > records_[t];
      upkeeps = engine_.upkeepAppendsTo(static_cast<TableIndex>(t));
      lost = t == kOdbcLinkTable && TableLostRecords(engine_.tables_[t]);
    }
    if (lost)
      engine_.Journals().NoteInErrorLog("FileProjOpen: " + file +
                                        " lost more than a torn last record, records its index still knows: "
                                        "told by the link");
    else if (putBack)
      engine_.Journals().NoteInErrorLog("RecoverCommits: the record cut off " + file + " put back from the journal");
    else if (upkeeps)
      engine_.Journals().NoteInErrorLog("Upkeep: the record cut off " + file + " is the upkeep's own, written again");
    else
      files += "\n" + file;
  }
  if (!files.empty()) engine_.ShowMessage(cutRecordText(files), platform::kMbIconWarning);
}

// A restore the process did not live to finish (a kill, a power cut) left
// its note: the library's open has put the folder whole, the old shop or the
// backup's, and the manager is told which, once. The note goes after the
// box, so a start killed before that tells it again.
void EngineStart::tellStoppedRestore() {
  char backup[600] = {};
  const int32_t stopped = FileProjRestoreStopped(engine_.project_, backup, sizeof backup);
  // Something in the note's place (a link, a pipe, a folder) is no note of
  // a restore: told naming it, never read through.
  if (stopped < 0 && noPlainFile(platform::lastError())) engine_.ReportError("FileProjRestore", platform::lastError());
  if (stopped <= 0) return;
  const std::string text = StoppedRestoreText(stopped == FILEPROJ_RESTORE_STOPPED_PLACED, backup);
  engine_.Journals().NoteInErrorLog(
      std::string("FileProjRestore: stopped before it ended; ") +
      (stopped == FILEPROJ_RESTORE_STOPPED_PLACED ? "the folder holds the backup restored whole: "
                                                  : "the folder holds the shop as it was before it: ") +
      (backup[0] ? backup : "(backup unknown)"));
  engine_.ShowMessage(text, platform::kMbIconWarning);
  if (FileProjRestoreNoteDone(engine_.project_) != 0)
    engine_.Journals().NoteInErrorLog("FileProjRestore: the note of the stopped restore could not be removed: error " +
                                      std::to_string(platform::lastError()));
}

// A master import that did not end (a kill, a power cut, a full disk) left
// its note: the manager is told which file, from which line, and that the
// same import run again finishes it, at every start until one does.
void EngineStart::tellCutImports() {
  ImportNote notes(engine_);
  for (const ImportNote::Cut& cut : notes.Left()) {
    // Every line went in; only the note's removal was cut: nothing to tell.
    if (cut.whole) {
      if (!notes.Drop(cut.table))
        engine_.Journals().NoteInErrorLog("Import" + std::string(kTables[cut.table].name) + "Csv: the note of the "
                                          "whole import of " + cut.path + " could not be removed: error " +
                                          std::to_string(platform::lastError()));
      continue;
    }
    engine_.Journals().NoteInErrorLog("Import" + std::string(kTables[cut.table].name) + "Csv: cut at line " +
                                      std::to_string(cut.line) + " of " + cut.path);
    engine_.ShowMessage(ImportNote::CutText(cut), platform::kMbIconWarning);
  }
}

// 3. Tables by type name, fields by name, the tables' handles and buffers.
bool EngineStart::findTablesAndFields() {
  EngineCore& e = engine_;
  for (int t = 0; t < kTableCount; ++t) {
    e.typeIds_[t] = FileProjGetType(e.project_, 0, kTables[t].name, 0, nullptr, nullptr, nullptr, 1);
    if (e.typeIds_[t] == 0) return damaged();
  }
  for (int f = 0; f < kEngineFieldCount; ++f) {
    const EngineFieldName& n = kEngineFields[f];
    if (FileProjGetType(e.project_, e.typeIds_[n.table], nullptr, 0, n.name, &e.fields_[f], nullptr, 1) == 0)
      return damaged();
  }
  for (int t = kKeyLayoutTable; t < kTableCount; ++t) {
    e.tables_[t] = FileProjGetFdb(e.project_, e.typeIds_[t]);
    if (!e.tables_[t]) return damaged();
    const int32_t length = FileDBRecGetFieldSize(e.tables_[t]);
    if (t == kSettingsTable ? length < kOldSettingsLen : length != kTables[t].recordLen) return damaged(e.tables_[t]);
  }
  return true;
}

// 4. The local folder takes the sales' files and the journal, and its tables
//    are written: a folder or a table this user may not write stops the start
//    here, before the journal's replay, in one box. An engine that only reads
//    makes no probe.
bool EngineStart::checkLocalFolderWritable() {
  if (engine_.ReadsOnly()) return true;
  char local[300] = {};
  platform::setLastError(0);
  if (FileProjGetPathName(engine_.project_, local, 4, nullptr) == 0 && !ZemtaIsRemotePath(local) &&
      !folderWritable(platform::mapPath(local))) {
    // A start beside this one holds its probe a moment.
    if (heldElsewhere()) return false;
    // A disk that is full, or fails the write, is no folder this user may
    // not use: the disk's own fault is told.
    switch (platform::lastError()) {
      case platform::kErrorDiskFull:
      case platform::kErrorHandleDiskFull:
      case platform::kErrorWriteFault:
      case platform::kErrorGenFailure: return stopAt(std::string(), false);
      // The probe's own name held by a link, a pipe, a folder or a second
      // name: named as any file of the folder is.
      case platform::kErrorFolderInPlace:
      case platform::kErrorPipeInPlace:
      case platform::kErrorDeviceInPlace:
      case platform::kErrorLinkLoop:
      case platform::kErrorLinkInPlace:
      case platform::kErrorSecondNameInPlace: return stopAt(std::string(), false);
      default: break;
    }
    return fail(DataFolderRefusedText(engine_.dataFolder_));
  }
  return true;
}

// 6. A table cut short (not a whole number of records) cannot be repaired
//    without losing what its last record held: the register stays shut and
//    the file stays as it is for the engineer. A table another process holds
//    is waited for instead (quietly: the wait is the engine's).
bool EngineStart::countRecords() {
  for (int t = kKeyLayoutTable; t < kTableCount; ++t) {
    platform::setLastError(0);
    records_[t] = FileDBRecGetSize(engine_.tables_[t]);
    // The fixed totalizers are addressed by slot: the oldest projects have
    // 18 of them, and the upkeep adds the rest. Fewer is a table cut short.
    if (records_[t] >= 0 && (t != kFixedTotalTable || records_[t] >= kOldFixedTotals)) continue;
    if (records_[t] < 0) return damaged(engine_.tables_[t]);
    char path[300] = {};
    FileDBGetPathName(engine_.tables_[t], path);
    return fail(LostRecordsText(platform::mapPath(path), records_[t], kOldFixedTotals - records_[t], true));
  }
  return true;
}

// 7. The index of each field the lookups search by.
bool EngineStart::findIndexes() {
  EngineCore& e = engine_;
  for (EngineField f : kSearchedFields) {
    const TableIndex t = kEngineFields[f].table;
    e.indexes_[f] = FileGetIndexPos(e.tables_[t], e.fields_[f].offset, e.fields_[f].size, 1);
    if (e.indexes_[f] < 0) return damaged(e.tables_[t]);
  }
  return true;
}

// 8. Sales committed before a crash are posted whole before anything reads a
//    counter; a journal that cannot be replayed keeps the register shut.
//    An engine that only reads (prtreceipt beside a running register)
//    replays, repairs and checkpoints nothing: the journal, its notes and
//    the daily file's tail are the committing registers' own, and one of
//    them may be in the middle of a sale.
bool EngineStart::replayJournal() {
  if (engine_.ReadsOnly()) return true;
  platform::setLastError(0);
  int32_t recovered;
  {
    EngineErrorsHeldBack heldBack;
    recovered = engine_.Journals().RecoverCommits();
  }
  if (recovered == 0) return true;
  // A journal lost with sales only it held is named in the start's box.
  if (!engine_.Journals().Damage().LostText().empty()) return fail(engine_.Journals().Damage().LostText());
  // The replay reads the journal and writes and syncs what it names: a
  // failure it tells no code of is a journal it could not read.
  if (SystemErrorText(platform::lastError()) == nullptr && !HeldElsewhere(platform::lastError()))
    platform::setLastError(platform::kErrorReadFault);
  return stopAt(std::string(), false);
}

// 8b. A table cut short while the register was shut (a file system that
//     kept only a file's first blocks, a copy cut off) is told by what its
//     bytes prove, never taken as whole and never as a torn last record
//     alone: an index that knows records past the table's end (one past
//     it where the open cut a torn last record: the append a kill stopped),
//     a key of the layout bound to a transaction key's record the table no
//     longer holds, settings with no record, fixed totalizers of neither of
//     the two counts a project has. The register stays shut with the file
//     named, the records it holds and lost, and the backup to restore; the
//     file stays as it is, so every later start says the same. The link's
//     own table is told by the link (its sales wait). Where only a torn
//     last record went, an index that still knows it is built again now,
//     so that the next start does not take it for a record lost.
bool EngineStart::checkLostRecords() {
  if (engine_.ReadsOnly()) return true;
  EngineCore& e = engine_;
  int32_t counts[kTableCount] = {};
  for (int t = kKeyLayoutTable; t < kTableCount; ++t) {
    platform::setLastError(0);
    counts[t] = FileDBRecGetSize(e.tables_[t]);
    if (counts[t] < 0) return damaged(e.tables_[t]);
  }
  int32_t lost[kTableCount] = {};
  bool atLeast[kTableCount] = {};
  for (int t = kKeyLayoutTable; t < kTableCount; ++t) {
    if (t == kOdbcLinkTable) continue;
    const FileDBHandle table = e.tables_[t];
    char path[300] = {};
    FileDBGetPathName(table, path);
    const bool cut = std::find(cutFiles_.begin(), cutFiles_.end(), platform::mapPath(path)) != cutFiles_.end();
    char index[300] = {};
    std::vector<int32_t> knowTorn;
    for (int32_t n = 0; FileGetIndexPathName(table, n, index) > 0; ++n) {
      platform::setLastError(0);
      const int32_t past = FileIdxRecordsPastEnd(table, n);
      if (past < 0) return damaged(table);
      // A torn last record the index already knew is the append a kill
      // stopped, when nothing went beside it; otherwise it is lost with
      // the rest, at this start as at the next, which no longer sees it torn.
      if (cut && past == 1) knowTorn.push_back(n);
      else lost[t] = std::max(lost[t], past);
    }
    if (lost[t] > 0) {
      if (!knowTorn.empty()) lost[t] = std::max(lost[t], 1);
      continue;
    }
    for (const int32_t n : knowTorn)
      if (FileIdxCheck(table, n, FILEIDX_CHECK_REBUILD, nullptr) < 0) return damaged(table);
  }
  bool byKeys[kTableCount] = {};
  if (!keysPastEnd(e, counts, lost, atLeast, byKeys)) return damaged(e.tables_[kKeyLayoutTable]);
  // The upkeep adds the keys of an older project before its totalizers:
  // a project with all 36 has the transaction keys' records up to the
  // upkeep's last (a project made current has them all along).
  if (counts[kFixedTotalTable] >= fixedtotal::kSlots) {
    static const int32_t kFewest[][2] = {{kTrans1Table, 5}, {kTrans2Table, 10}, {kTrans3Table, 36}};
    for (const auto& f : kFewest)
      if (counts[f[0]] < f[1] && f[1] - counts[f[0]] > lost[f[0]]) {
        lost[f[0]] = f[1] - counts[f[0]];
        atLeast[f[0]] = true;
      }
  }
  if (counts[kSettingsTable] == 0) lost[kSettingsTable] = 1;
  // Fixed totalizers the upkeep is moving under its mark are the upkeep's.
  if (!dataFileExists(e.upkeepMarkPath())) {
    platform::setLastError(0);
    const int32_t fixed = FixedTotalsLost(e.tables_[kFixedTotalTable], false);
    if (fixed < 0) return damaged(e.tables_[kFixedTotalTable]);
    lost[kFixedTotalTable] = std::max(lost[kFixedTotalTable], fixed);
  }
  for (int t = kKeyLayoutTable; t < kTableCount; ++t) {
    if (lost[t] <= 0) continue;
    char path[300] = {};
    FileDBGetPathName(e.tables_[t], path);
    const std::string file = platform::mapPath(path);
    e.Journals().NoteInErrorLog("Start: " + file + " lost " + std::to_string(lost[t]) + " record(s)" +
                                (atLeast[t] ? " at least" : "") + ", " + std::to_string(counts[t]) +
                                " left; the register stays shut until it is restored");
    return fail(LostRecordsText(file, counts[t], lost[t], atLeast[t], byKeys[t] ? KeysWitnessLine(e) : std::string()));
  }
  tellCutRecords();
  return true;
}

// 8a. Every index walked against the records it points at, once the
//     replay has made the journal's tables whole: an index whose nodes a
//     power cut or a bad disk left wrong (its header sound) would find no
//     item, key or customer, or the wrong one. Each that disagrees is built
//     again from its table, and the error log names it; where the index was
//     marked whole and no sale since the last checkpoint changed its keys,
//     the disk gave back a block of it or of its table wrong, and the
//     manager is told which table to look at, in one box for all. One that still
//     knows records past its table's end tells of a table that lost them:
//     the register stays shut and names the table, which stays as it is,
//     unless the open cut that table's torn last record (told once the
//     replay is done). After a use of the folder that ended with its files
//     on the disk, no block of an index can be left wrong by a cut, and
//     the replay's own look at the indexes it changed is all the start
//     needs: its cost then goes with the sales replayed, not the tables'
//     size. An index spoiled while the register was shut is then met by
//     the look-up that reads it (CRegCom::lookup), which builds it again;
//     after this walk, a look-up's miss is taken at its word.
bool EngineStart::checkIndexes() {
  if (engine_.ReadsOnly() || engine_.LastUseEndedOnDisk()) return true;
  // A master whose import or upkeep was cut wrote its indexes unsynced:
  // what they lack is no damage, and its own note tells of it.
  std::vector<TableIndex> cutImports;
  for (const ImportNote::Cut& cut : ImportNote(engine_).Left()) cutImports.push_back(cut.table);
  const bool upkeepCut = dataFileExists(engine_.upkeepMarkPath());
  std::string damagedText;
  for (int t = kKeyLayoutTable; t < kTableCount; ++t) {
    const FileDBHandle table = engine_.tables_[t];
    char path[300] = {};
    FileDBGetPathName(table, path);
    const bool cut = std::find(cutFiles_.begin(), cutFiles_.end(), platform::mapPath(path)) != cutFiles_.end();
    const bool written = cut || upkeepCut ||
                         std::find(cutImports.begin(), cutImports.end(), static_cast<TableIndex>(t)) != cutImports.end();
    // The link's table that lost records its index knows keeps that index
    // as it is: the link tells the loss at each connect and keeps the sales
    // waiting until the map is saved again or the file mended.
    const bool link = t == kOdbcLinkTable;
    const uint32_t flags =
        FILEIDX_CHECK_REBUILD | (cut && !link ? 0u : uint32_t{FILEIDX_CHECK_KEEP_LONGER});
    std::string indexes;
    char index[300] = {};
    for (int32_t n = 0; FileGetIndexPathName(table, n, index) > 0; ++n) {
      // An index marked whole that no sale since the last checkpoint
      // changed was on the disk as its table was: where the two disagree,
      // the disk gave back a block of one of them wrong.
      bool whole = !written && !engine_.Journals().ReplayMayHaveChanged(static_cast<TableIndex>(t), n) &&
                   FileIdxMarkedWhole(table, n) == 1;
      platform::setLastError(0);
      int32_t found = FileIdxCheck(table, n, whole ? flags & ~uint32_t{FILEIDX_CHECK_REBUILD} : flags, nullptr);
      if (whole && found == 1) {
        // A read the disk failed counts against the index in a walk, and is
        // no disagreement to tell: the index is built again all the same.
        const uint32_t error = platform::lastError();
        if (error == platform::kErrorReadFault || error == platform::kErrorGenFailure) whole = false;
        platform::setLastError(0);
        found = FileIdxCheck(table, n, flags, nullptr);
      }
      if (found == 2) platform::setLastError(0);
      if (found == 2 && link) continue;
      if (found < 0 || found == 2) return damaged(table);
      if (found != 1) continue;
      engine_.Journals().NoteInErrorLog("FileIdxCheck: " + platform::mapPath(index) +
                                        " disagreed with the records of its table, built again from them" +
                                        (whole ? "; it was marked whole and no sale had changed it since the "
                                                 "last checkpoint: the index or a record of the table damaged, told"
                                               : ""));
      if (whole) indexes += platform::mapPath(index) + "\n";
    }
    if (!indexes.empty()) damagedText += platform::mapPath(path) + "\n" + indexes;
  }
  if (!damagedText.empty()) engine_.ShowMessage(IndexesDisagreedText(damagedText), platform::kMbIconWarning);
  // Every index now agrees with its table: a key a look-up misses is missing.
  for (bool& trusted : engine_.indexTrusted_) trusted = true;
  return true;
}

// 9. The settings record, and the buffers of the settings and the clerks.
bool EngineStart::readSettings() {
  EngineCore& e = engine_;
  if (!e.Preferences().Allocate(e.tables_[kSettingsTable], e.tables_[kClerkTable])) return damaged();
  if (FileDBRecRead(e.tables_[kSettingsTable], 0, e.Preferences().Record()) != 0)
    return damaged(e.tables_[kSettingsTable]);
  return true;
}

// 9. Today's daily file against the day's mark of the settings record (what
//    the commits put into it, the journal's replay included): sales it lacks
//    and lines the disk damaged are told in one box (the register opens
//    all the same), and the next receipt number goes on after the last one
//    given. The
//    file stays as it is, its sound records around the damage read as they
//    are. An engine that only reads numbers no sale and tells nothing.
bool EngineStart::checkDayFile() {
  if (engine_.ReadsOnly()) return true;
  std::string told;
  if (engine_.DayFiles().CheckDayFile(&told) != 0) return stopAt(told, true);
  if (!told.empty()) engine_.ShowMessage(told, platform::kMbIconWarning);
  return true;
}

// 10. The link's records brought up to date, then its header: the connection
//     string and the order-code block. Then the tax rates. The link table is
//     held for these reads alone (an engine that only reads holds it for
//     reading, and leaves older records as they are): a register committing
//     beside the start, which holds it with the rest of its commit's tables,
//     waits for it no longer than they take, and the outside connection of
//     step 11 opens it for each of its own reads.
bool EngineStart::readLink(char* linkText, uint32_t size) {
  EngineCore& e = engine_;
  const FileDBHandle link = e.tables_[kOdbcLinkTable];
  if (FileDBOpenEx(link, e.ReadsOnly() ? FILEDB_MODE_READ : FILEDB_MODE_READ_WRITE) != 0) {
    if (platform::lastError() == platform::kErrorAccessDenied) return fail(DataFolderRefusedText(e.dataFolder_));
    return damaged(link);
  }
  const uint16_t orderAt = e.fields_[kFieldOrderCode].offset;
  const bool read = (e.ReadsOnly() || e.Outside().CheckOdbcLinkRecords() == 0) &&
                    FileDBRead(link, 0, linkText, size) == static_cast<int32_t>(size) &&
                    e.Preferences().ReadOrderBlock(link, orderAt) == odbclink::kOrderBlockLen;
  const uint32_t error = platform::lastError();
  FileDBCloseEx(link);
  platform::setLastError(error);
  if (!read) return damaged(link);
  e.Preferences().ApplyTaxRates();
  e.Preferences().SetKeepInTemporary(0);
  return true;
}

// 11. A defined link (first byte of the connection string) is connected and
//     its field map loaded. One that does not connect (a server down) keeps
//     the register running without it: sales wait to be posted, the clerk is
//     told once with the driver's message, and the link is tried again.
void EngineStart::startLink(const char* linkText) { engine_.Outside().Start(linkText); }

// 11. Upkeep of older projects: the keys they lack.
bool EngineStart::keepKeysUpToDate() {
  EngineCore& e = engine_;
  return e.AddPointAndTaxKeys() == 1 && e.AddPaymentKeys() == 1 && e.CheckTransKeys() == 1;
}

// 12. Sales committed before a failed link commit or a crash, or while the
//     link was away, reach the outside database now, and so do today's
//     sales of the day's file it lacks; those the link refuses
//     again wait for the next commit (the link shows why); one that cannot
//     post now leaves the link waiting for it.
void EngineStart::repostWaitingSales() {
  OutsidePosting& link = engine_.Outside();
  if (!link.OdbcIsOpen()) return;
  OutsidePosting::Quiet quiet(link);
  // A slice of them; the idle ticks after the start post the rest.
  engine_.OutsideSales().RepostOutside(engine_.MonotonicNs() + OutsideQueue::kRepostSliceMs * 1000000);
  if (!link.WaitIfCannotPost() && link.Failed() && !link.Failure().empty())
    engine_.ShowMessage(link.Failure(), platform::kMbIconWarning);
}

}  // namespace varnex::reg
