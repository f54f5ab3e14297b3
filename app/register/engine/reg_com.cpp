// The register's data engine: its open state and closing, the error box, settings
// and the master lookups.
#include "app/register/engine/reg_com.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/outside_posting.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/engine/sale_posting.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "platform/base/profile.h"
#include "platform/base/system_info.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"
#include "zemta/fileproj_upkeep.h"
#include "zemta/tax.h"

namespace varnex::reg {

namespace {

const char kEngineName[] = "CRegCom";

// A customer or PLU code is looked up as its text padded to this many bytes.
constexpr size_t kCodeKeyLen = 32;

// The pause between two attempts that met a file another process holds.
constexpr uint32_t kHeldFilesRetryMilliseconds = 50;

}  // namespace

CRegCom::CRegCom()
    : settings_(std::make_unique<EngineSettings>(*this)),
      csv_(MakeReceiptExport(*this)),
      link_(MakeOutsidePosting(*this)),
      posting_(std::make_unique<SalePosting>(*this)),
      outsideSales_(std::make_unique<OutsideQueue>(*this)),
      journals_(std::make_unique<SaleJournals>(*this)),
      dayFiles_(std::make_unique<SaleFiles>(*this)) {
  for (int32_t& i : indexes_) i = -1;
  for (bool& trusted : indexTrusted_) trusted = false;
}

CRegCom::~CRegCom() { closeAll(); }

void CRegCom::closeAll() {
  // What the last sales posted goes to disk before the project closes.
  journals_->Close();
  releaseKeyLayout();
  // The link is closed first, then the buffers, then the project.
  link_->CloseConnection();
  settings_->Release(tables_[kSettingsTable], tables_[kClerkTable]);
  if (project_) FileProjClose(project_);
  project_ = 0;
  for (auto& t : tables_) t = 0;
  for (auto& id : typeIds_) id = 0;
  for (int32_t& i : indexes_) i = -1;
  for (bool& trusted : indexTrusted_) trusted = false;
}

int32_t CRegCom::ShowMessage(const std::string& text, uint32_t style) const {
  platform::MessageBoxRequest request;
  request.owner = owner_;
  request.text = text;
  request.style = style;
  return platform::showMessageBox(request);
}

uint64_t CRegCom::MonotonicNs() const { return clock_ ? clock_() : platform::monotonicNanoseconds(); }

namespace {
thread_local bool g_errorBoxesHeldBack = false;
thread_local bool g_heldFilesUntold = false;
thread_local bool g_heldPassedOver = false;  // since the innermost HeldFilesUntold began
thread_local ErrorsGathered* g_gathered = nullptr;
}  // namespace

EngineErrorsHeldBack::EngineErrorsHeldBack() : was_(g_errorBoxesHeldBack) { g_errorBoxesHeldBack = true; }
EngineErrorsHeldBack::~EngineErrorsHeldBack() { g_errorBoxesHeldBack = was_; }

HeldFilesUntold::HeldFilesUntold() : was_(g_heldFilesUntold), wasPassedOver_(g_heldPassedOver) {
  g_heldFilesUntold = true;
  g_heldPassedOver = false;
}
HeldFilesUntold::~HeldFilesUntold() {
  g_heldFilesUntold = was_;
  g_heldPassedOver = wasPassedOver_ || g_heldPassedOver;
}
bool HeldFilesUntold::PassedOver() const { return g_heldPassedOver; }

namespace {
// The turns this thread's waits hold: a wait nested in one (a step of the
// start that waits on its own) does not yield to its own thread's turn.
thread_local int g_turnsHeld = 0;
}  // namespace

HeldFilesWait::HeldFilesWait()
    : yieldUntil_(platform::monotonicNanoseconds() + uint64_t{CRegCom::kHeldFilesWaitMilliseconds} * 500000u),
      deadline_(platform::monotonicNanoseconds() + uint64_t{CRegCom::kHeldFilesWaitMilliseconds} * 1000000u) {}

HeldFilesWait::HeldFilesWait(const std::string& folder) : HeldFilesWait() { folder_ = &folder; }

HeldFilesWait::~HeldFilesWait() { over(); }

void HeldFilesWait::over() {
  if (!turn_.held()) return;
  turn_.release();
  --g_turnsHeld;
}

bool HeldFilesWait::yields() const {
  if (!folder_ || folder_->empty() || turn_.held() || g_turnsHeld > 0) return false;
  if (platform::monotonicNanoseconds() >= yieldUntil_) return false;
  return platform::FolderTurn::heldElsewhere(*folder_);
}

bool HeldFilesWait::again() {
  if (platform::monotonicNanoseconds() >= deadline_) return false;
  if (folder_ && !folder_->empty() && !turn_.held() && g_turnsHeld == 0 && turn_.ask(*folder_)) ++g_turnsHeld;
  platform::sleepMilliseconds(kHeldFilesRetryMilliseconds);
  return true;
}

ErrorsGathered::ErrorsGathered() : outer_(g_gathered) { g_gathered = this; }
ErrorsGathered::~ErrorsGathered() { g_gathered = outer_; }

void ErrorsGathered::ReadFailed(const char* operation, uint32_t code) {
  if (g_heldFilesUntold && HeldElsewhere(code)) g_heldPassedOver = true;
  if (g_gathered) g_gathered->take(operation, code);
}

void ErrorsGathered::NoteCause(uint32_t code) {
  if (g_gathered && !g_gathered->reported_ && g_gathered->cause_ == 0) g_gathered->cause_ = code;
}

void ErrorsGathered::Mended() {
  if (g_gathered) g_gathered->cause_ = 0;
}

void ErrorsGathered::take(const char* operation, uint32_t code) {
  if (reported_) return;
  reported_ = true;
  operation_ = operation;
  code_ = cause_ != 0 ? cause_ : code;
  // No system error behind the failure: the library found a file of the
  // project wrong (a damaged index, say), and that is told in its words.
  if (code_ == 0) {
    operation_ = nullptr;
    code_ = ZEMTA_ERR_FILE_FORMAT;
  }
}

void CRegCom::ReportError(const char* operation, uint32_t code) const {
  if (g_errorBoxesHeldBack) return;
  if (code == 0xFFFFFFFFu) code = platform::lastError();
  // A file another process holds while the commit takes its files up is
  // waited for, not told.
  if (g_heldFilesUntold && HeldElsewhere(code)) {
    g_heldPassedOver = true;
    return;
  }
  if (g_gathered) {
    g_gathered->take(operation, code);
    return;
  }
  // Something in a file's place (a link, a pipe, a folder) is named with
  // the file, once a run: each look-up that meets it after is refused all
  // the same, without a box of its own.
  if (noPlainFile(code) && !platform::refusedInPlace().empty()) {
    if (!platform::firstTellingInPlace(platform::refusedInPlace(), code)) return;
    const std::string cause = ErrorText(nullptr, code);
    ShowMessage(cause + "\n" + DataRelative(platform::refusedInPlace()) +
                    ErrorText(operation, code).substr(cause.size()),
                platform::kMbIconInformation);
    return;
  }
  ShowMessage(ErrorText(operation, code), platform::kMbIconInformation);
}

std::string CRegCom::ErrorText(const char* operation, uint32_t code) const {
  if (code == 0xFFFFFFFFu) code = platform::lastError();
  std::string text;
  if (code & 0x20000000u) {
    switch (code) {
      case ZEMTA_ERR_FILE_IN_USE:
        text = "データベースファイルの読み込みに失敗しました。\nお手数ですが、システム管理者に、ご相談下さい。";
        break;
      case ZEMTA_ERR_BAD_POINTER:
        text = "関数への引数に無効なポインタを指定しました。\nお手数ですが、システム管理者に、ご相談下さい。";
        break;
      case 0x20003001u:
        text = "プログラムシーケンスに誤りがあります。\nお手数ですが、システム管理者に、ご相談下さい。";
        break;
      case ZEMTA_ERR_FILE_FORMAT:
        text = "ファイルのフォーマットが異なっていました。\nディスクが壊れている可能性がありますので、スキャンディスクを行ってみて下さい。";
        break;
      case ZEMTA_ERR_INDEX_UPDATE:
        // An index another register left half changed when it was killed:
        // the next start builds it anew from the records.
        text = "インデックスファイルの更新に失敗しています。\nインデックスファイルを修復するため、アプリケーションを再起動して下さい。";
        break;
      default:
        text = "未定義のアプリケーションエラーコードを指定しました。\nお手数ですが、システム管理者に、ご相談下さい。";
        break;
    }
  } else if (const char* known = SystemErrorText(code)) {
    text = known;
  } else {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "システム エラー %u が発生しました。", code);
    text = buffer;
  }
  if (operation) {
    char buffer[300];
    std::snprintf(buffer, sizeof buffer, "\nPOS System Function: %.256s", operation);
    text += buffer;
  }
  return text;
}

bool CRegCom::ReportNotOpen(const char* operation) const {
  if (project_) return false;
  ReportError(operation, ZEMTA_ERR_BAD_POINTER);
  return true;
}

FileProjHandle CRegCom::Open() {
  if (project_) return project_;
  // Each run names what it meets in a file's place once: a start names it
  // again, whatever an earlier engine of the process told.
  platform::forgetToldInPlace();
  // A register holds the files of its commit while it posts a sale and a
  // moment after: a file held is not a damaged one. The wait runs on the
  // machine's clock, whatever clock the engine was given.
  HeldFilesWait wait(dataFolder_);
  for (;;) {
    // Another register's waiter goes first: this start takes nothing up
    // until it is in, or half of this wait is over.
    if (wait.yields()) {
      if (wait.again()) continue;
      ShowMessage(DataFolderInUseText(dataFolder_), platform::kMbIconError);
      return 0;
    }
    EngineStart start(*this);
    const EngineStart::Outcome outcome = start.Run();
    if (outcome == EngineStart::Outcome::kOpened) return project_;
    // The files are closed before the box, which would hold them while it
    // waits for the clerk; the close tells nothing of its own: the disk
    // that stopped the start may refuse it too, and the box says so.
    {
      QuietLibrary quiet;
      EngineErrorsHeldBack heldBack;
      closeAll();
    }
    if (outcome == EngineStart::Outcome::kFailed) {
      if (!start.Failure().text.empty()) ShowMessage(start.Failure().text, start.Failure().style);
      return 0;
    }
    if (!wait.again()) {
      // Held past the wait by programs that are no register (a tool, a
      // copy, a backup): they are named, as a refused sale names them.
      const std::string held = platform::refusedForSharing();
      std::string programs;
      for (const platform::FileHolder& holder : held.empty() ? std::vector<platform::FileHolder>{}
                                                             : platform::fileHolders(held)) {
        if (holder.sameProgram) {
          programs.clear();
          break;
        }
        programs += (programs.empty() ? "" : "、") + holder.program + " (プロセス " +
                    std::to_string(holder.processId) + ")";
      }
      ShowMessage(programs.empty() ? DataFolderInUseText(dataFolder_)
                                   : "データフォルダのファイル " + DataRelative(held) + " は " + programs +
                                         " が使用中です\nアプリケーションの起動に失敗しました",
                  platform::kMbIconError);
      return 0;
    }
  }
}

std::string CRegCom::TableLostText() {
  const uint32_t error = platform::lastError();
  std::string lost = LostWhileRunningText(*this);
  platform::setLastError(error);
  return lost;
}

bool CRegCom::ReadTableTold(TableIndex table, std::vector<std::vector<uint8_t>>& records) {
  records.clear();
  if (ReportNotOpen(kEngineName)) return false;
  bool read = false;
  platform::setLastError(0);
  {
    QuietLibrary quiet;
    read = ReadAllRecords(tables_[table], records);
  }
  if (read) return true;
  records.clear();
  if (!tellTableLost(table)) {
    const uint32_t error = platform::lastError();
    ReportError(kEngineName, error != 0 ? error : static_cast<uint32_t>(ZEMTA_ERR_FILE_FORMAT));
  }
  return false;
}

bool CRegCom::TellTableLostOnce(TableIndex table) {
  if (!project_ || table < 0 || table >= kTableCount || g_errorBoxesHeldBack) return false;
  const uint32_t error = platform::lastError();
  const std::string lost = LostWhileRunningText(*this, table);
  platform::setLastError(error);
  // A table put back whole is told again should it lose records again.
  if (lost.empty()) return lostToldOnce_[table] = false;
  if (lostToldOnce_[table]) return true;
  lostToldOnce_[table] = true;
  ShowMessage(lost + "\n" + kTables[table].name + "のレコードを読み込めませんでした", platform::kMbIconInformation);
  return true;
}

bool CRegCom::tellTableLost(TableIndex table) {
  if (g_errorBoxesHeldBack) return false;
  const uint32_t error = platform::lastError();
  const std::string lost = LostWhileRunningText(*this);
  platform::setLastError(error);
  if (lost.empty()) return false;
  // Inside a sale's commit the commit tells the loss itself, once, and
  // says the sale was not recorded.
  if (g_gathered) {
    g_gathered->take(kEngineName, ZEMTA_ERR_FILE_FORMAT);
    return true;
  }
  ShowMessage(lost + "\n" + kTables[table].name + "のレコードを読み込めませんでした", platform::kMbIconInformation);
  return true;
}

int32_t CRegCom::lookup(TableIndex table, EngineField field, const void* key, uint32_t keyLen, void* record,
                        uint32_t recordLen) {
  if (ReportNotOpen(kEngineName)) return -1;
  if (!record) {
    ReportError(kEngineName, ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  std::memset(record, 0, recordLen);
  journals_->MendBeforeReading();
  // The key buffer is at least as long as the index's key.
  std::vector<uint8_t> padded(std::max<uint32_t>(keyLen, fields_[field].size), 0);
  std::memcpy(padded.data(), key, keyLen);
  const bool held = table == kKeyLayoutTable && holdKeyLayout();
  int32_t n = findRecord(table, field, padded.data(), record, recordLen);
  // The record the index points at carries another key: a block of the
  // index or of the table the disk gave back wrong, or the index changed
  // while the register was shut, which the start does not walk after a use
  // that ended on the disk. Asked once more first, since another register
  // may have changed the record between the two reads. Then the index is
  // built again from the records and asked again, so no other item (or
  // clerk, or customer) ever answers for the key. An index whose nodes do
  // not read as nodes is built again the same way: it costs no sale.
  if (n == kIndexDisagrees) n = findRecord(table, field, padded.data(), record, recordLen);
  // A table that lost records while the register runs (cut inside one, or
  // shorter than its index knows) is told as the file it is, and its index
  // is left as it stands: built again it would forget what the table lost.
  // An index that does not read as one is built again first; a table cut
  // inside a record fails the build, and is told then.
  if (n == kIndexDisagrees && tellTableLost(table)) n = kTableLost;
  if (n == kIndexDisagrees || n == kIndexUnreadable) {
    if (mendIndex(table, field, n == kIndexDisagrees ? IndexFault::kDisagrees : IndexFault::kUnreadable)) {
      n = findRecord(table, field, padded.data(), record, recordLen);
    } else {
      if (!tellTableLost(table)) ReportError(kEngineName, platform::lastError());
      n = kLookupFailed;
    }
  }
  if (n == kTableLost) n = kLookupFailed;
  // A key the index does not know, from an index not walked since the
  // start: one spoiled while the register was shut may have lost the key
  // its table holds. The first miss of each index walks it against its
  // table once, so that a registered item never answers as unknown; the
  // misses after it trust the index this register alone has kept since.
  if (n == -1 && !ReadsOnly() && !indexTrusted_[field]) {
    platform::setLastError(0);
    int32_t broken = 0;
    {
      QuietLibrary quiet;
      broken = FileIdxCheck(tables_[table], indexes_[field], 0, nullptr);
    }
    if (broken < 0 && platform::lastError() == 0) platform::setLastError(ZEMTA_ERR_FILE_FORMAT);
    if (broken == 0) {
      indexTrusted_[field] = true;
    } else if (tellTableLost(table)) {
      n = kLookupFailed;
    } else if (broken > 0 && mendIndex(table, field, IndexFault::kLacksKeys)) {
      n = findRecord(table, field, padded.data(), record, recordLen);
    } else {
      ReportError(kEngineName, platform::lastError());
      n = kLookupFailed;
    }
  }
  if (n == kIndexDisagrees || n == kIndexUnreadable) {
    ReportError(kEngineName, ZEMTA_ERR_FILE_FORMAT);
    n = kLookupFailed;
  }
  if (held) FileDBCloseEx(tables_[table]);
  // An index the look-up met with no tree in its file and built again on
  // its way is told now; inside a commit, at the commit's end.
  if (!g_gathered) TellIndexesBuiltAgain();
  return n;
}

int32_t CRegCom::findRecord(TableIndex table, EngineField field, const void* key, void* record, uint32_t recordLen) {
  int32_t n = -1;
  // Asked with the library quiet: a node it cannot read as a node is no
  // disk failure but an index to build again, told by the engine in its
  // own box. A failure the system gave a code for (a disk that would not
  // read) is asked again aloud, so the library tells it as ever.
  platform::setLastError(0);
  int32_t found = 0;
  {
    QuietLibrary quiet;
    found = FileIdxEqu(tables_[table], indexes_[field], &n, key);
  }
  if (found < 0) {
    const uint32_t error = platform::lastError();
    if (error == 0 || (error & 0x20000000u) != 0) return kIndexUnreadable;
    found = FileIdxEqu(tables_[table], indexes_[field], &n, key);
    if (found < 0) {
      ErrorsGathered::ReadFailed(kEngineName, platform::lastError());
      return kLookupFailed;
    }
  }
  if (found == 0 || n < 0) return -1;
  platform::setLastError(0);
  int32_t read = 0;
  {
    QuietLibrary quiet;
    read = FileDBRecRead(tables_[table], n, record);
  }
  if (read != 0) {
    // An entry that points past the table's last record points at no
    // record of the key: the index disagrees with its table, unless the
    // table lost the record. A table cut inside a record is told the same
    // way; a read the system refused is asked again aloud.
    const uint32_t error = platform::lastError();
    int32_t count = 0;
    {
      QuietLibrary quiet;
      count = FileDBRecGetSize(tables_[table]);
    }
    if ((count >= 0 && n >= count) || count < 0 || error == 0 || (error & 0x20000000u) != 0) {
      std::memset(record, 0, recordLen);
      if (tellTableLost(table)) return kTableLost;
      if (count >= 0 && n >= count) return kIndexDisagrees;
    }
    platform::setLastError(error);
    read = FileDBRecRead(tables_[table], n, record);
  }
  const int32_t has = read != 0 ? -1 : FileIdxRecordHasKey(tables_[table], indexes_[field], record, key);
  if (has == 1) return n;
  std::memset(record, 0, recordLen);
  if (has == 0) return kIndexDisagrees;
  ErrorsGathered::ReadFailed(kEngineName, platform::lastError());
  return kLookupFailed;
}

bool CRegCom::mendIndex(TableIndex table, EngineField field, IndexFault fault) {
  char tablePath[300] = {}, indexPath[300] = {};
  FileDBGetPathName(tables_[table], tablePath);
  FileGetIndexPathName(tables_[table], indexes_[field], indexPath);
  // Whether the fault is this register's own doing, or damage to tell. A
  // register that holds its data folder alone knows no other writer, and
  // its own changes are whole between two sales: whatever it meets is
  // damage, even in an index its own hold keeps marked as under change.
  // An engine beside others (a tool) goes by the mark: one not marked
  // whole was left inside a change by a writer that stopped there (another
  // register killed), no damage, and nothing to tell.
  const bool damage = holdsFolderAlone_ || FileIdxMarkedWhole(tables_[table], indexes_[field]) == 1;
  platform::setLastError(0);
  int32_t broken = 0;
  {
    QuietLibrary quiet;
    broken = FileIdxCheck(tables_[table], indexes_[field], FILEIDX_CHECK_REBUILD, nullptr);
  }
  if (broken < 0) {
    // Told by what the system said, never by a code an earlier call left.
    if (platform::lastError() == 0) platform::setLastError(ZEMTA_ERR_FILE_FORMAT);
    return false;
  }
  indexTrusted_[field] = true;
  // A walk that finds the index sound leaves the look-up to tell.
  if (broken == 0) return true;
  const std::string tableFile = platform::mapPath(tablePath), indexFile = platform::mapPath(indexPath);
  const char* what = fault == IndexFault::kDisagrees   ? " pointed a key at a record of "
                     : fault == IndexFault::kUnreadable ? " could not be read as an index of "
                                                         : " missed a key and disagreed with the records of ";
  journals_->NoteInErrorLog("FileIdxEqu: " + indexFile + what + tableFile + ", built again from the records" +
                            (damage ? ": the index or a record of the table damaged, told"
                                    : "; a writer had stopped inside its change"));
  if (damage) ShowMessage(IndexesDisagreedText(tableFile + "\n" + indexFile + "\n"), platform::kMbIconWarning);
  return true;
}

bool CRegCom::holdKeyLayout() {
  if (FileDBOpenEx(tables_[kKeyLayoutTable], FILEDB_MODE_READ | FILEDB_MODE_LINGER) != 0) return false;
  keyLayoutHeld_ = true;
  keyLayoutUsedNs_ = MonotonicNs();
  return true;
}

void CRegCom::releaseKeyLayout() {
  if (!keyLayoutHeld_) return;
  keyLayoutHeld_ = false;
  if (tables_[kKeyLayoutTable]) FileDBEndLinger(tables_[kKeyLayoutTable]);
}

void CRegCom::ReleaseHolds() {
  journals_->ReleaseHolds();
  releaseKeyLayout();
}

bool CRegCom::RebuildIndexesAfterAbnormalEnd() {
  return FileProjIdxCheck(Project(), 0, FILEIDX_CHECK_REBUILD | FILEIDX_CHECK_KEEP_LONGER) >= 0;
}

void CRegCom::ReleaseIdleHolds() {
  journals_->ReleaseIdleHolds();
  if (keyLayoutHeld_ && MonotonicNs() - keyLayoutUsedNs_ >= SaleJournals::kHoldIdleMilliseconds * 1000000ull)
    releaseKeyLayout();
}

int32_t CRegCom::lookupCode(TableIndex table, EngineField field, const char* code, void* record,
                            uint32_t recordLen) {
  if (ReportNotOpen(kEngineName)) return -1;
  if (record) std::memset(record, 0, recordLen);
  if (!code || !*code) return -1;
  const size_t n = std::strlen(code);
  // A code longer than the lookup key cannot be stored, so it cannot match.
  if (n > kCodeKeyLen) return -1;
  char key[kCodeKeyLen] = {};
  std::memcpy(key, code, n);
  return lookup(table, field, key, kCodeKeyLen, record, recordLen);
}

int32_t CRegCom::lookupNumber(TableIndex table, EngineField field, uint32_t number, void* record,
                              uint32_t recordLen) {
  if (ReportNotOpen(kEngineName)) return -1;
  // A number wider than its field cannot be stored, so it cannot match.
  const uint16_t size = fields_[field].size;
  if (size < 4 && (number >> (8 * size)) != 0) {
    if (record) std::memset(record, 0, recordLen);
    return -1;
  }
  uint8_t key[4];
  putU32(key, 0, number);
  return lookup(table, field, key, 4, record, recordLen);
}

int32_t CRegCom::GetKeyByPosition(uint16_t position, void* record) {
  uint8_t key[2];
  putU16(key, 0, position);
  return lookup(kKeyLayoutTable, kFieldKeyPosition, key, 2, record, kTables[kKeyLayoutTable].recordLen);
}

int32_t CRegCom::GetKeyByCode(uint16_t keyWord, void* record) {
  uint8_t key[2];
  putU16(key, 0, keyWord);
  return lookup(kKeyLayoutTable, kFieldKeyWord, key, 2, record, kTables[kKeyLayoutTable].recordLen);
}

int32_t CRegCom::FindKeyByCode(uint16_t keyCode, void* record) {
  if (ReportNotOpen(kEngineName)) return -1;
  if (!record) {
    ReportError(kEngineName, ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  const uint32_t len = kTables[kKeyLayoutTable].recordLen;
  std::memset(record, 0, len);
  FileDBHandle t = tables_[kKeyLayoutTable];
  // Read with the library quiet: a layout that lost records while the
  // register runs is told as the file it is; any other failure as the
  // system said it.
  int32_t found = -1;
  {
    QuietLibrary quiet;
    platform::setLastError(0);
    if (!holdKeyLayout() && FileDBOpenEx(t, FILEDB_MODE_READ) != 0) {
      found = kLookupFailed;
    } else {
      const int32_t count = FileDBRecGetSize(t);
      if (count < 0) found = kLookupFailed;
      uint8_t image[8];
      for (int32_t n = 0; n < count; ++n) {
        if (FileDBRecRead(t, n, image) != 0) {
          found = kLookupFailed;
          break;
        }
        if (getU16(image, keylayout::kFunction.offset) == keyCode) {
          std::memcpy(record, image, len);
          found = n;
          break;
        }
      }
      const uint32_t error = platform::lastError();
      FileDBCloseEx(t);
      platform::setLastError(error);
    }
  }
  if (found == kLookupFailed && !tellTableLost(kKeyLayoutTable)) {
    const uint32_t error = platform::lastError();
    ReportError(kEngineName, error != 0 ? error : static_cast<uint32_t>(ZEMTA_ERR_FILE_FORMAT));
  }
  return found;
}

int32_t CRegCom::AddKeyLayoutRecord(uint16_t keyCode) {
  uint8_t record[8] = {};
  const int32_t found = FindKeyByCode(keyCode, record);
  if (found == kLookupFailed) return -1;
  if (found >= 0 || ReportNotOpen(kEngineName)) return found;
  FileDBHandle t = tables_[kKeyLayoutTable];
  if (FileDBOpenEx(t, FILEDB_MODE_READ_WRITE) != 0) return -1;
  const int32_t n = FileDBRecGetSize(t);
  std::memset(record, 0, sizeof record);
  putU16(record, keylayout::kFunction.offset, keyCode);
  const bool written = n >= 0 && FileDBRecWrite(t, n, record) == 0;
  FileDBCloseEx(t);
  return written ? n : -1;
}

int32_t CRegCom::GetCustomerRecord(const char* code, void* record) {
  return lookupCode(kCustomerTable, kFieldCustomerCode, code, record, kTables[kCustomerTable].recordLen);
}

int32_t CRegCom::GetPluRecord(const char* code, void* record) {
  return lookupCode(kPluTable, kFieldPluCode, code, record, kTables[kPluTable].recordLen);
}

int32_t CRegCom::GetDepartmentRecord(uint32_t number, void* record) {
  return lookupNumber(kDepartmentTable, kFieldDepartmentNumber, number, record, kTables[kDepartmentTable].recordLen);
}

int32_t CRegCom::GetGroupRecord(uint32_t number, void* record) {
  return lookupNumber(kGroupTable, kFieldGroupNumber, number, record, kTables[kGroupTable].recordLen);
}

int32_t CRegCom::GetClerkRecord(uint32_t number, void* record) {
  return lookupNumber(kClerkTable, kFieldClerkNumber, number, record, kTables[kClerkTable].recordLen);
}

int32_t CRegCom::lookupLink(const MasterLink& link, uint32_t value) {
  if (value == 0) return 0;
  // The target is searched by its number field, one the engine looks up.
  for (int f = 0; f < kEngineFieldCount; ++f) {
    if (kEngineFields[f].table != link.target || std::strcmp(kEngineFields[f].name, link.key->name) != 0) continue;
    std::vector<uint8_t> record(kTables[link.target].recordLen);
    return lookupNumber(link.target, static_cast<EngineField>(f), value, record.data(), kTables[link.target].recordLen);
  }
  return -1;
}

bool CRegCom::LinkFound(const MasterLink& link, uint32_t value) { return lookupLink(link, value) >= 0; }

std::string CRegCom::MissingLinkText(TableIndex target, const FieldPlace& key, uint32_t value) {
  return std::string(key.name) + " " + std::to_string(value) + " の" + kTables[target].name + "がありません";
}

std::vector<std::string> CRegCom::MissingLinks(TableIndex table, const void* record, bool* unreadable) {
  std::vector<std::string> missing;
  if (unreadable) *unreadable = false;
  for (const MasterLink& link : kMasterLinks) {
    if (link.table != table || !record) continue;
    const uint32_t value = linkValue(link, record);
    const int32_t found = lookupLink(link, value);
    if (found == kLookupFailed) {
      if (unreadable) *unreadable = true;
    } else if (found < 0) {
      missing.push_back(std::string(link.field->name) + "：" + MissingLinkText(link.target, *link.key, value));
    }
  }
  return missing;
}

namespace {
std::string linkRefusal(const MasterLink& link, uint32_t value) {
  return std::string(link.field->name) + "：" + CRegCom::MissingLinkText(link.target, *link.key, value) +
         "。\n登録されている" + link.key->name + "か、0 を入力して下さい";
}
}  // namespace

std::string CRegCom::RefusalOfLinks(TableIndex table, const void* record) {
  for (const MasterLink& link : kMasterLinks)
    if (link.table == table && record && !LinkFound(link, linkValue(link, record)))
      return linkRefusal(link, linkValue(link, record));
  return {};
}

std::string CRegCom::RefusalOfTypedLink(TableIndex table, uint16_t offset, uint16_t size, const std::string& typed) {
  const size_t first = typed.find_first_not_of(' ');
  const size_t last = typed.find_last_not_of(' ');
  if (first == std::string::npos) return {};
  const std::string digits = typed.substr(first, last + 1 - first);
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return {};
  const uint32_t value = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
  for (const MasterLink& link : kMasterLinks) {
    if (link.table != table || link.field->offset != offset || link.field->size != size) continue;
    if (size < 4 && (value >> (8 * size)) != 0) return {};
    return LinkFound(link, value) ? std::string() : linkRefusal(link, value);
  }
  return {};
}

int32_t CRegCom::GetTransKeyRecord(uint16_t keyCode, void* record) {
  if (ReportNotOpen(kEngineName)) return -1;
  TableIndex table;
  int32_t n;
  if (!transKeyPlace(keyCode, &table, &n)) {
    ReportError(kEngineName, 0x20003001u);
    return -1;
  }
  if (!record) {
    ReportError(kEngineName, ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  std::memset(record, 0, kTables[table].recordLen);
  // A code below its table's first key has no record.
  if (n < 0) return -1;
  // A record past the end of the table is an undefined key: it reads empty,
  // unless a key of the layout is bound to it (the table lost it).
  int32_t read = 0;
  {
    QuietLibrary quiet;
    platform::setLastError(0);
    read = FileDBRecRead(tables_[table], n, record);
  }
  if (read == 0) return n;
  const uint32_t error = platform::lastError();
  std::memset(record, 0, kTables[table].recordLen);
  if (tellTableLost(table)) return kLookupFailed;
  int32_t count = 0;
  {
    QuietLibrary quiet;
    count = FileDBRecGetSize(tables_[table]);
  }
  if (count >= 0 && n >= count) return -1;
  platform::setLastError(error);
  if (FileDBRecRead(tables_[table], n, record) < 0) return -1;
  return n;
}

}  // namespace varnex::reg
