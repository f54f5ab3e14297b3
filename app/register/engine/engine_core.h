// EngineCore: what the engine's jobs share, below all of them. The open
// project, its tables and the fields the engine searches by, the data
// folder, the owner window and the error box, and the other jobs, named by
// forward declaration: a job that calls another includes that job's header
// itself. CRegCom (engine/reg_com.h) is the one engine there is: it fills
// the open state (through the start, EngineStart in engine/engine_start.h),
// owns the jobs and answers the calls declared here. The jobs hold an
// EngineCore and include this header, never reg_com.h, so that each stands
// on what it needs and the engine on all of them.
//
// Results: -1 means failure unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/register/engine/records.h"
#include "zemta/fileproj.h"
#include "zemta/types.h"

namespace varnex::reg {

class EngineSettings;
class OutsidePosting;
class OutsideQueue;
class ReceiptExport;
class SaleFiles;
class SaleJournals;
class SalePosting;

// The fields the engine looks up by name when it opens the project.
enum EngineField : int {
  kFieldKeyPosition = 0,
  kFieldKeyWord,
  kFieldStoreText,
  kFieldReceiptMessage,
  kFieldPriceMask,
  kFieldReportKind,
  kFieldCustomerCode,
  kFieldCustomerName,
  kFieldCustomerBalance,
  kFieldCustomerGranted,
  kFieldDepartmentName,
  kFieldDepartmentNumber,
  kFieldDepartmentSelect,
  kFieldPluName,
  kFieldPluCode,
  kFieldPluDepartment,
  kFieldPluOrder,
  kFieldGroupName,
  kFieldGroupNumber,
  kFieldClerkName,
  kFieldClerkNumber,
  kFieldTrans1Name,
  kFieldTrans2Name,
  kFieldTrans3Name,
  kFieldFixedTotalName,
  kFieldOrderCode,
  kEngineFieldCount
};

struct EngineFieldName {
  TableIndex table;
  const char* name;
};
extern const EngineFieldName kEngineFields[kEngineFieldCount];

// Names and files of the register's project inside its data folder.
inline constexpr const char* kCatalogName = "Res\\Varnex.dbf";
inline constexpr uint32_t kProjectId = 5;
// The start's message of a data folder this user cannot use (one that may
// not be written, or refuses its lock), naming the folder.
std::string DataFolderRefusedText(const std::string& folder);
// The system's own text of the system error codes the register tells of
// (a file or folder missing, access refused, the disk full...); null for
// another code.
const char* SystemErrorText(uint32_t code);
// The start's message of a data folder another register is using: its
// folder claim, or its files held past the engine's wait for them.
std::string DataFolderInUseText(const std::string& folder);
// The box of a sale refused because another register (or another program)
// held the files it posts to past the engine's wait: nothing of it was
// written, and it goes in when rung again.
std::string SaleRefusedInUseText();
// The box of a sale refused because another program, not a register (the
// receipt tool printing a receipt of the day again, say), held a file it
// posts to past the engine's wait: the file (as the data folder names it)
// and the programs that held it, each with its process.
std::string SaleRefusedHeldByText(const std::string& file, const std::string& programs);
// The last words of every box of a sale refused: nothing of it is recorded,
// and the clerk rings it again.
inline constexpr char kSaleNotRecordedText[] = "取引は記録されていません。もう一度登録して下さい";
// The message of indexes found disagreeing with their tables' records and
// built again from them: `named` gives each table's path, then its
// indexes', a line each.
std::string IndexesDisagreedText(const std::string& named);
// The message of indexes met with no tree in their files (missing, empty,
// cut, or left half built by a register killed while it built them) and
// built again from their tables' records on the way: `named` as above.
std::string IndexesBuiltAgainText(const std::string& named);

class EngineCore {
 public:
  EngineCore() = default;
  virtual ~EngineCore() = default;
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  // Files another process holds (a register posting a sale) are waited for
  // up to this long by the engine's open and the commit; held longer, the
  // folder is in use.
  static constexpr uint32_t kHeldFilesWaitMilliseconds = 5000;

  // ---- the error box of the register (CRegCom) ----
  // code 0xFFFFFFFF: the thread's last system error. operation may be null.
  virtual void ReportError(const char* operation, uint32_t code) const = 0;
  // The text of that box.
  virtual std::string ErrorText(const char* operation, uint32_t code) const = 0;
  // The register's message box over the owner window: the button pressed.
  virtual int32_t ShowMessage(const std::string& text, uint32_t style) const = 0;
  // True, after the error box naming operation, when no project is open.
  virtual bool ReportNotOpen(const char* operation) const = 0;

  // ---- the jobs the engine owns (reg_com.h says what each does) ----
  virtual EngineSettings& Preferences() = 0;
  virtual const EngineSettings& Preferences() const = 0;
  virtual OutsidePosting& Outside() = 0;
  virtual SaleJournals& Journals() = 0;
  virtual const SaleJournals& Journals() const = 0;
  virtual SaleFiles& DayFiles() = 0;
  virtual SalePosting& Posting() = 0;
  virtual OutsideQueue& OutsideSales() = 0;
  virtual ReceiptExport& ReceiptCsv() = 0;

  // The monotonic clock, in nanoseconds, that the idle holds and the link's
  // retries are timed by.
  virtual uint64_t MonotonicNs() const = 0;

  // ---- the upkeep of older projects the start runs (CRegCom) ----
  virtual int32_t CheckTransKeys() = 0;
  virtual int32_t AddPaymentKeys() = 0;
  virtual int32_t AddPointAndTaxKeys() = 0;
  virtual const std::string& UpkeepRefusal() const = 0;

  // ---- settings made before the open ----
  void SetOwnerWnd(HWND owner) { owner_ = owner; }
  HWND OwnerWnd() const { return owner_; }
  // A data folder of the caller's choosing instead of the default one.
  void SetDataFolder(const std::string& folder) { dataFolderOverride_ = folder; }
  // An engine that only reads the data folder, beside a register that may be
  // running on it (a tool that prints a receipt again, a report): its open
  // neither replays, repairs nor checkpoints the commit journal, and its
  // close leaves the journal as it stands. Set before Open.
  void SetReadsOnly(bool readsOnly) { readsOnly_ = readsOnly; }
  bool ReadsOnly() const { return readsOnly_; }
  // Whether the last use of the data folder ended with every file it wrote
  // on the disk (the program's claim on the folder says so). The start then
  // looks at the indexes only where its replay of the journal changes them.
  // Unset (a use killed or cut off from its power, a tool without the
  // claim), it walks every index against its table, since a power cut can
  // leave any block written after the last sync wrong. Set before Open.
  void SetLastUseEndedOnDisk(bool onDisk) { lastUseEndedOnDisk_ = onDisk; }
  bool LastUseEndedOnDisk() const { return lastUseEndedOnDisk_; }

  // ---- the open state ----
  bool IsOpen() const { return project_ != 0; }
  FileProjHandle Project() const { return project_; }
  FileDBHandle Table(TableIndex t) const { return t > kMenuTable && t < kTableCount ? tables_[t] : 0; }
  // The table's record count as the start left it (0 before a start).
  int32_t StartCount(TableIndex t) const { return t > kMenuTable && t < kTableCount ? startCounts_[t] : 0; }
  int32_t TableTypeId(TableIndex t) const { return typeIds_[t]; }
  const FileProjTypeInfo& Field(EngineField f) const { return fields_[f]; }
  const std::string& DataFolder() const { return dataFolder_; }
  const std::string& Target() const { return target_; }

  // ---- the data folder's log and the paths the register stores ----
  // A line, stamped with the local time, at the end of the data folder's
  // "Error.log" (nothing when it cannot be written).
  void NoteInErrorLog(const std::string& text) const;
  // The indexes the library met with no tree in their files and built again
  // on its way (a commit, a look-up, a list) since this was last asked,
  // told once: in one box naming each with its table, and a line each in
  // "Error.log".
  void TellIndexesBuiltAgain();
  // A path in the register's files: relative to the data folder when it
  // lies in it (a data folder moved or mounted elsewhere still finds it),
  // and back. Every path read back from the register's own files (the
  // journal's entries and header, the notes of the sales waiting for the
  // link, a held sale's note) goes through DataNative, the one place that
  // turns it into a native path: one inside the data folder, or empty when
  // it leads elsewhere (rooted outside the folder, climbing with "..", as
  // long as its field or longer, holding a control byte). Such a path is
  // damage, told by whoever read it, and never followed: whoever may write
  // the data folder (a folder shared by registers) could otherwise have the
  // start write or delete any file this user may.
  std::string DataRelative(const std::string& nativePath) const;
  std::string DataNative(const std::string& stored) const;
  static constexpr size_t kStoredPathLimit = 260;

 protected:
  // The start fills the open state below (engine_start.h).
  friend class EngineStart;
  // The file of the upkeep's own mark, and whether an upkeep cut short
  // appends to the table (project_upkeep.cpp).
  virtual std::string upkeepMarkPath() const = 0;
  virtual bool upkeepAppendsTo(TableIndex table) const = 0;

  std::string target_;
  int32_t typeIds_[kTableCount] = {};
  FileProjTypeInfo fields_[kEngineFieldCount] = {};
  int32_t indexes_[kEngineFieldCount] = {};  // index number of a searched field, -1 none
  std::string dataFolderOverride_;
  bool readsOnly_ = false;
  bool lastUseEndedOnDisk_ = false;
  // The searched fields' indexes walked against their tables since the
  // start (by the start's walk, a look-up's first miss or a rebuild).
  bool indexTrusted_[kEngineFieldCount] = {};
  std::string dataFolder_;
  HWND owner_ = nullptr;
  FileProjHandle project_ = 0;
  FileDBHandle tables_[kTableCount] = {};
  // The record counts the start found whole: a table that only an import
  // empties, or nothing shortens while the register runs, and that holds
  // fewer lost them.
  int32_t startCounts_[kTableCount] = {};
};

}  // namespace varnex::reg
