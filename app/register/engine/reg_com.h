// CRegCom: the register's data engine. One object, created at start-up and
// kept for the whole run; every screen of the register reaches the project
// database through it. What it owns itself: the open project, its thirteen
// tables and the fields it searches by (filled by the start, EngineStart in
// engine/engine_start.h, whose steps say what a start reads and writes), the
// key layout's lingering hold, the upkeep of older projects, the master
// lookups, the sale computations and the register's error box. Each other job is a class of its own, with its state,
// that the engine owns and hands out; callers name the job and include its
// header:
//   Preferences()  EngineSettings (engine/engine_settings.h): the settings
//                  record and tax rates, the manager in charge and his rights,
//                  the names and switches the application hands over;
//   Link()         OutsideLink (odbc/outside_link.h): the ODBC link; the
//                  engine's own code reaches it as Outside(), through the
//                  interface it declares (engine/outside_posting.h);
//   Journals()     SaleJournals (engine/sale_journals.h): the commit of a
//                  sale, its journal and the checkpoint;
//   DayFiles()     SaleFiles (engine/sale_files.h): a sale's temporary
//                  file, the scan for interrupted sales, the daily receipt
//                  files and a backup's mark;
//   Posting()      SalePosting (engine/sale_posting.h): the posting of a
//                  sale's lines and totals, and the commit's staging;
//   OutsideSales() OutsideQueue (engine/outside_queue.h): the sales that
//                  wait for the outside database, and their posting again;
//   Csv()          RegisterCsv (csv/register_csv.h): the CSV files; the
//                  commit writes the receipt CSV through ReceiptCsv().
// The link and the CSV stand above the engine: it includes neither, and
// they are made for it where the register is put together
// (app/register/register_parts.cpp).
// Who calls it: the register's screens, printouts and devices, the shell that
// creates it and hands it to them, the job classes above (each holds the
// engine that owns it), the tools and the tests. Nothing here hands a call on
// to a job.
//
// Results: -1 means failure unless said otherwise. An engine whose project is
// not open reports 0x200000FF ("CRegCom") from every operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/register/engine/data_folder.h"
#include "app/register/engine/records.h"
#include "zemta/fileproj.h"
#include "zemta/types.h"

namespace varnex::reg {

class EngineSettings;
class OutsideLink;
class OutsidePosting;
class OutsideQueue;
class ReceiptExport;
class SalePosting;
class RegisterCsv;
class SaleFiles;
class SaleJournals;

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
// The message of a write the disk refused while an older project was
// brought up to date (a full or read-only disk): the file and the system's
// text of the error, not a damaged project.
std::string UpkeepRefusedText(const std::string& file, uint32_t code);
// The start's message of a data folder another register is using: its
// folder claim, or its files held past the engine's wait for them.
std::string DataFolderInUseText(const std::string& folder);
// The box of a sale refused because another register (or another program)
// held the files it posts to past the engine's wait: nothing of it was
// written, and it goes in when rung again.
std::string SaleRefusedInUseText();
// The message of indexes found disagreeing with their tables' records and
// built again from them: `named` gives each table's path, then its
// indexes', a line each.
std::string IndexesDisagreedText(const std::string& named);

class CRegCom {
 public:
  CRegCom();
  virtual ~CRegCom();
  CRegCom(const CRegCom&) = delete;
  CRegCom& operator=(const CRegCom&) = delete;

  // ---- opening ----
  // The project handle, 0 on failure (after the engine's message). Files
  // another process holds (a register posting a sale) are waited for up to
  // kHeldFilesWaitMilliseconds; held longer, the folder is in use.
  FileProjHandle Open();
  static constexpr uint32_t kHeldFilesWaitMilliseconds = 5000;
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
  // Whether this register holds its data folder alone (the program's claim
  // on it): no other writer then changes its files, and an index a look-up
  // finds wrong is damage to tell, whatever its mark says.
  void SetHoldsFolderAlone(bool alone) { holdsFolderAlone_ = alone; }

  // ---- the error box of the register ----
  // code 0xFFFFFFFF: the thread's last system error. operation may be null.
  void ReportError(const char* operation, uint32_t code) const;
  // The text of that box.
  std::string ErrorText(const char* operation, uint32_t code) const;
  // The register's message box over the owner window: the button pressed.
  int32_t ShowMessage(const std::string& text, uint32_t style) const;
  // True, after the error box naming operation, when no project is open.
  bool ReportNotOpen(const char* operation) const;

  // ---- the jobs the engine owns (see the top of this file) ----
  EngineSettings& Preferences() { return *settings_; }
  const EngineSettings& Preferences() const { return *settings_; }
  OutsideLink& Link();
  const OutsideLink& Link() const;
  OutsidePosting& Outside() { return *link_; }
  SaleJournals& Journals() { return *journals_; }
  const SaleJournals& Journals() const { return *journals_; }
  SaleFiles& DayFiles() { return *dayFiles_; }
  SalePosting& Posting() { return *posting_; }
  OutsideQueue& OutsideSales() { return *outsideSales_; }
  RegisterCsv& Csv();
  ReceiptExport& ReceiptCsv() { return *csv_; }

  // ---- lookups: record number; -1 when no record has the key, and
  // kLookupFailed when the table or its index could not be read (the
  // library has said why): a record that may be there is no missing one ----
  static constexpr int32_t kLookupFailed = -2;
  int32_t GetKeyByPosition(uint16_t position, void* record);
  int32_t GetKeyByCode(uint16_t keyWord, void* record);
  int32_t FindKeyByCode(uint16_t keyCode, void* record);
  // Gives a key code a layout record of its own (no key, no touch-panel
  // position) when it has none, so that the function-key layout screen lists
  // it and a key can be assigned: the record number, or -1 on failure.
  int32_t AddKeyLayoutRecord(uint16_t keyCode);
  int32_t GetCustomerRecord(const char* code, void* record);
  int32_t GetDepartmentRecord(uint32_t number, void* record);
  int32_t GetGroupRecord(uint32_t number, void* record);
  int32_t GetPluRecord(const char* code, void* record);
  int32_t GetClerkRecord(uint32_t number, void* record);
  int32_t GetTransKeyRecord(uint16_t keyCode, void* record);

  // ---- links between the masters (records.h kMasterLinks) ----
  // Whether the value of a link names a record of its target (0 names none,
  // and is always found).
  bool LinkFound(const MasterLink& link, uint32_t value);
  // What a link pointing at nothing lacks: "グループ番号 3 のグループがありません".
  static std::string MissingLinkText(TableIndex target, const FieldPlace& key, uint32_t value);
  // The links of a record of the table that point at nothing, each named
  // "<field>：<what it lacks>", in the order of kMasterLinks. A link whose
  // target could not be read is not among them: unreadable, when given, is
  // set to whether any was.
  std::vector<std::string> MissingLinks(TableIndex table, const void* record, bool* unreadable = nullptr);
  // What a programming form says when a record of the table is saved with
  // a link that points at nothing, naming the field; empty when none does.
  std::string RefusalOfLinks(TableIndex table, const void* record);
  // The same for a number typed into the field at offset and size of the
  // table: empty when the field is no link, when the number names a record,
  // and when the text is no number the field holds (the field's own check
  // refuses that).
  std::string RefusalOfTypedLink(TableIndex table, uint16_t offset, uint16_t size, const std::string& typed);

  // ---- sale computations and line builders (sale_calc.cpp) ----
  // Lines and items carry their tax class in their flag words; amounts come
  // back in the register's tax base (settings tax word bit 9).
  int32_t ApplyLineTax(uint16_t lineFlags, int32_t amount) const;
  int32_t ApplyItemTax(uint16_t itemFlags, int32_t amount) const;
  int32_t RoundUnit(int32_t amount) const;
  static int32_t SumOfRates(const int32_t amounts[4]);
  int32_t OuterTaxOfRates(const int32_t amounts[4]) const;
  int32_t NetOfInnerRates(const int32_t amounts[4]) const;
  // Adds a 96-byte line to a sale totals block (saletotal::kWords words).
  // False, with the block unchanged, when a word would leave the 32-bit
  // range the records hold.
  bool AddLineToTotals(const void* line, int32_t* totals) const;
  // What the lines added to a sale totals block come to in the register's
  // tax base, with each rate's tax taken once over its sum as the receipt
  // charges it (not line by line): what the customer pays, or its part net
  // of tax with the inner-tax base. False when it leaves the 32-bit range.
  bool SaleInTaxBase(const int32_t* totals, int32_t* amount) const;
  // 1 for an ordinary code, 0 for a code that matches a price code mask
  // (which: 0 neither, 1 mask 1, 2 mask 2, -1 both). An empty code gives 0.
  int32_t MatchPriceCodeMasks(const char* code, int32_t* which = nullptr) const;
  // 1 when the code has the form of an order-sale code.
  int32_t MatchOrderCodePattern(const char* code) const;
  static uint16_t LineFlagsToItemFlags(uint16_t lineFlags);
  static void ItemFlagsToLineFlags(uint16_t itemFlags, uint16_t* lineFlags);
  // Line records of reports and printouts (96 bytes each).
  void BuildReportHeader(void* line, uint16_t kind, int32_t printForm, int32_t modeFlag);
  static void BuildTotalLine(void* line, uint16_t code, int32_t doubleFlag, int32_t printNameFlag, int32_t titleFlag);
  static void BuildSystemLine(void* line, uint16_t code, int32_t price, int32_t reserved, int32_t printForm);
  static void BuildTextLine(void* line, const char* text);

  // The commit's holds, and the key layout's (below), released.
  void ReleaseHolds();
  void ReleaseIdleHolds();

  // The monotonic clock, in nanoseconds, that the idle holds and the link's
  // retries are timed by: the system's, unless a test gives one it moves
  // itself (empty: the system's again).
  void UseClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  uint64_t MonotonicNs() const;

  // ---- upkeep of older projects: 1 done, 0 on a file error ----
  // Each adds what it finds missing and writes what tells "done" last, so
  // that an upkeep cut short by a kill or a full disk is finished at the
  // next start; a key's names and the fixed totalizers, which tell nothing
  // of who wrote them, change under a mark of the upkeep's own that the next
  // upkeep finishes from first (project_upkeep.cpp).
  int32_t CheckTransKeys();
  int32_t AddPaymentKeys();
  int32_t AddPointAndTaxKeys();
  // After an upkeep returned 0: the message of the write the disk refused
  // (UpkeepRefusedText), or empty when it failed for another reason (a
  // table that could not be read, a record it needs missing).
  const std::string& UpkeepRefusal() const { return upkeepRefusal_; }
  // Whether Shift and Ctrl are held down (forces the link upkeep). No key
  // state reaches the engine yet: the default answers false.
  void SetForceUpkeepProbe(std::function<bool()> probe) { forceUpkeep_ = std::move(probe); }

  // ---- what the other parts of the register read ----
  bool IsOpen() const { return project_ != 0; }
  FileProjHandle Project() const { return project_; }
  FileDBHandle Table(TableIndex t) const { return t > kMenuTable && t < kTableCount ? tables_[t] : 0; }
  int32_t TableTypeId(TableIndex t) const { return typeIds_[t]; }
  const FileProjTypeInfo& Field(EngineField f) const { return fields_[f]; }
  const std::string& DataFolder() const { return dataFolder_; }
  const std::string& Target() const { return target_; }

 private:
  // The start fills the open state below (engine_start.h).
  friend class EngineStart;
  void closeAll();
  // Every key the clerk presses is looked up in the key layout: its table
  // and index are held open for reading (a lingering hold) from one key to
  // the next, and let go as the commit's holds are, a second after the last
  // lookup at the idle tick. True when held; FileDBCloseEx ends the use.
  bool holdKeyLayout();
  void releaseKeyLayout();
  bool keyLayoutHeld_ = false;
  uint64_t keyLayoutUsedNs_ = 0;
  int32_t lookup(TableIndex table, EngineField field, const void* key, uint32_t keyLen, void* record,
                 uint32_t recordLen);
  // One look-up of a key (padded to the index's length): as lookup, or
  // kIndexDisagrees when the record the index points at has another key (or
  // none), kIndexUnreadable when the index's nodes do not read as nodes.
  static constexpr int32_t kIndexDisagrees = -3;
  static constexpr int32_t kIndexUnreadable = -4;
  int32_t findRecord(TableIndex table, EngineField field, const void* key, void* record, uint32_t recordLen);
  // How a look-up found an index it cannot trust.
  enum class IndexFault { kDisagrees, kUnreadable, kLacksKeys };
  // The index built again from the table's records, the error log and the
  // manager told: false, the last error set, when it could not be.
  bool mendIndex(TableIndex table, EngineField field, IndexFault fault);
  int32_t lookupNumber(TableIndex table, EngineField field, uint32_t number, void* record, uint32_t recordLen);
  int32_t lookupCode(TableIndex table, EngineField field, const char* code, void* record, uint32_t recordLen);
  // The record a link's value names, as the lookups answer (0 names none
  // and is always found).
  int32_t lookupLink(const MasterLink& link, uint32_t value);

  // upkeep helpers (project_upkeep.cpp)
  struct KeyName;
  struct KeyPlace;
  struct UpkeepChange;
  // kAdd: every key named where unnamed and bound; kAddUnnamed: the same,
  // but a key the shop named is left alone; kFinish: only a key an upkeep
  // left cut short.
  enum class KeyUpkeep { kAdd, kAddUnnamed, kFinish };
  int32_t addKey(TableIndex table, int32_t record, const KeyName& key);
  int32_t bindKey(const KeyName& key);
  int32_t finishKey(TableIndex table, int32_t record, const KeyName& key);
  int32_t keepKeys(const KeyPlace* keys, size_t count, KeyUpkeep how);
  int32_t addTaxTotalizers();
  // The upkeep's changes of records the shop also writes (names, the
  // totalizers) go through a mark of their own (see project_upkeep.cpp).
  std::string upkeepMarkPath() const;
  bool writeChanges(const std::vector<UpkeepChange>& changes);
  bool applyChanges(const std::vector<UpkeepChange>& changes);
  bool dropUpkeepMark(const std::string& path);
  int32_t changesFit(const std::vector<UpkeepChange>& changes);
  int32_t finishCutUpkeep();
  int32_t readUpkeepMark(const std::string& path, std::vector<UpkeepChange>& changes) const;
  bool upkeepAppendsTo(TableIndex table) const;
  bool upkeepWrite(FileDBHandle table, int32_t record, const void* data);
  bool refusedWrite(FileDBHandle table);
  bool refusedAt(const std::string& nativePath);
  std::string upkeepRefusal_;

  std::string target_;
  int32_t typeIds_[kTableCount] = {};
  FileProjTypeInfo fields_[kEngineFieldCount] = {};
  int32_t indexes_[kEngineFieldCount] = {};  // index number of a searched field, -1 none
  std::string dataFolderOverride_;
  bool readsOnly_ = false;
  bool lastUseEndedOnDisk_ = false;
  bool holdsFolderAlone_ = false;
  // The searched fields' indexes walked against their tables since the
  // start (by the start's walk, a look-up's first miss or a rebuild).
  bool indexTrusted_[kEngineFieldCount] = {};
  std::string dataFolder_;
  HWND owner_ = nullptr;
  FileProjHandle project_ = 0;
  FileDBHandle tables_[kTableCount] = {};
  // Made in this order by the constructor and dropped in the reverse order.
  std::unique_ptr<EngineSettings> settings_;
  std::unique_ptr<ReceiptExport> csv_;
  std::unique_ptr<OutsidePosting> link_;
  std::unique_ptr<SalePosting> posting_;
  std::unique_ptr<OutsideQueue> outsideSales_;
  std::unique_ptr<SaleJournals> journals_;
  std::unique_ptr<SaleFiles> dayFiles_;
  std::function<uint64_t()> clock_;
  std::function<bool()> forceUpkeep_;
};

}  // namespace varnex::reg
