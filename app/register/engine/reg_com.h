// CRegCom: the register's data engine. One object, created at start-up and
// kept for the whole run; every screen of the register reaches the project
// database through it. It opens the register's project, finds its thirteen
// tables and the fields it searches by, keeps the general settings and the
// manager now in charge, sets the tax rates, brings older projects up to date,
// offers the master lookups, checks rights and keeps the journal files.
//
// Results: -1 means failure unless said otherwise. An engine whose project is
// not open reports 0x200000FF ("CRegCom") from every operation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/register/csv/register_csv.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/odbc/odbc_link.h"
#include "app/register/odbc/outside_link.h"
#include "zemta/fileproj.h"
#include "zemta/memory.h"

namespace varnex::reg {

class DataFile;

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
// Machine-wide profile key of the program and its value naming the data folder.
inline constexpr const char* kMachineKey = "SOFTWARE\\ZEMTA\\Varnex";
inline constexpr const char* kTargetValue = "Target";

// The data folder (ending in a separator): the machine-wide value "Target"
// when set, else the machine-wide data folder when it exists and may be
// written, else the user's data folder + "ZEMTA/Varnex/". Empty when none.
std::string DefaultDataFolder();

class CRegCom {
 public:
  CRegCom();
  virtual ~CRegCom();
  CRegCom(const CRegCom&) = delete;
  CRegCom& operator=(const CRegCom&) = delete;

  // ---- opening ----
  // The project handle, 0 on failure (after the engine's message).
  FileProjHandle Open();
  void SetOwnerWnd(HWND owner) { owner_ = owner; }
  HWND OwnerWnd() const { return owner_; }
  // A data folder of the caller's choosing instead of the default one.
  void SetDataFolder(const std::string& folder) { dataFolderOverride_ = folder; }

  // ---- the error box of the register ----
  // code 0xFFFFFFFF: the thread's last system error. operation may be null.
  void ReportError(const char* operation, uint32_t code) const;
  // The register's message box over the owner window: the button pressed.
  int32_t ShowMessage(const std::string& text, uint32_t style) const;
  // True, after the error box naming operation, when no project is open.
  bool ReportNotOpen(const char* operation) const;

  // ---- settings, names and rights: owned by Preferences()
  //      (app/register/engine/engine_settings.h), by their names here ----
  EngineSettings& Preferences() { return settings_; }
  const EngineSettings& Preferences() const { return settings_; }
  void SetUserName(const char* name) { settings_.SetUserName(name); }
  void SetHostName() { settings_.SetHostName(); }
  void SetServerName(const char* name) { settings_.SetServerName(name); }
  void SetReceiptCsvPathFormat(const std::string& format) { settings_.SetReceiptCsvPathFormat(format); }
  void SetSaveReceiptCsv(int32_t on) { settings_.SetSaveReceiptCsv(on); }
  void SetCsvTimeColumn(int32_t on) { settings_.SetCsvTimeColumn(on); }
  void SetPointUpdateAtOnce(int32_t on) { settings_.SetPointUpdateAtOnce(on); }
  void SetKeepInTemporary(int32_t on) { settings_.SetKeepInTemporary(on); }
  int32_t ReloadSettings() { return settings_.ReloadSettings(); }
  int32_t CheckPermission(uint32_t modeCode, uint32_t level) { return settings_.CheckPermission(modeCode, level); }
  uint8_t* Settings() { return settings_.Record(); }
  uint8_t* Manager() { return settings_.Manager(); }
  void SetManager(const void* clerkRecord) { settings_.SetManager(clerkRecord); }
  const uint8_t* OrderBlock() const { return settings_.OrderBlock(); }
  const std::string& UserName() const { return settings_.UserName(); }
  const std::string& HostName() const { return settings_.HostName(); }
  const std::string& ServerName() const { return settings_.ServerName(); }
  const std::string& ReceiptCsvPathFormat() const { return settings_.ReceiptCsvPathFormat(); }
  int32_t KeepInTemporary() const { return settings_.KeepInTemporary(); }
  int32_t SaveReceiptCsv() const { return settings_.SaveReceiptCsv(); }
  int32_t CsvTimeColumn() const { return settings_.CsvTimeColumn(); }
  int32_t PointUpdateAtOnce() const { return settings_.PointUpdateAtOnce(); }

  // ---- lookups: record number, or -1 when not found or on failure ----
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

  // Aligns an ODBC driver name with a reference that differs only by the
  // suffix " (x86)". out receives at most outSize bytes with the zero.
  static void MatchDriverName(const char* reference, const char* name, char* out, size_t outSize);

  // ---- the ODBC link: owned by Link() (app/register/odbc/outside_link.h);
  //      the operations the screens call, by their names here ----
  OutsideLink& Link() { return link_; }
  const OutsideLink& Link() const { return link_; }
  int32_t ParseConnectString(int32_t length, const char* text, OdbcConnectParams* params) {
    return link_.ParseConnectString(length, text, params);
  }
  static int32_t BuildConnectString(char* out, const OdbcConnectParams& params) {
    return OutsideLink::BuildConnectString(out, params);
  }
  int32_t OdbcConnect() { return link_.OdbcConnect(); }
  void OdbcDropLink() { link_.OdbcDropLink(); }
  bool OdbcIsOpen() const { return link_.OdbcIsOpen(); }
  bool OdbcOwnDatabase(OdbcConnectParams* params) const { return link_.OdbcOwnDatabase(params); }
  bool OdbcWaiting() const { return link_.OdbcWaiting(); }
  void OdbcReconnectWhenDue() { link_.OdbcReconnectWhenDue(); }
  CDatabase* OdbcDatabase() const { return link_.OdbcDatabase(); }
  const OdbcLinkState& OdbcState() const { return link_.OdbcState(); }
  int32_t PrepareOdbcQueries() { return link_.PrepareOdbcQueries(); }
  const char* GetLinkColumnName(uint16_t offset, uint32_t kind) const { return link_.GetLinkColumnName(offset, kind); }
  int32_t CheckOdbcLinkRecords() { return link_.CheckOdbcLinkRecords(); }
  int32_t OdbcOpenTables(CDatabase* database, OdbcStmt* statement) { return link_.OdbcOpenTables(database, statement); }
  int32_t OdbcFetchTable(OdbcStmt* statement, std::string* name) { return link_.OdbcFetchTable(statement, name); }
  int32_t OdbcOpenColumns(CDatabase* database, OdbcStmt* statement, const char* table) {
    return link_.OdbcOpenColumns(database, statement, table);
  }
  int32_t OdbcFetchColumn(OdbcStmt* statement, std::string* name, int16_t* sqlType) {
    return link_.OdbcFetchColumn(statement, name, sqlType);
  }
  int32_t OdbcSelectByCode(const char* code, void* customer, OdbcStmt* statement) {
    return link_.OdbcSelectByCode(code, customer, statement);
  }
  int32_t OdbcFetchNextByCode(void* customer, OdbcStmt* statement) {
    return link_.OdbcFetchNextByCode(customer, statement);
  }
  int32_t OdbcSelectPlu(const char* code, void* plu) { return link_.OdbcSelectPlu(code, plu); }
  bool OdbcPluLinked() const { return link_.OdbcPluLinked(); }
  int32_t OdbcSelectByNumber(int32_t department, void* plu, OdbcStmt* statement) {
    return link_.OdbcSelectByNumber(department, plu, statement);
  }
  int32_t OdbcFetchNextByNumber(void* plu, OdbcStmt* statement) { return link_.OdbcFetchNextByNumber(plu, statement); }
  int32_t GetOrderRecord(const char* number, void* order) { return link_.GetOrderRecord(number, order); }
  int32_t CacheLinkedPlu(const void* item) { return link_.CacheLinkedPlu(item); }
  int32_t OdbcExecText(OdbcStmt* statement, const void* plu) { return link_.OdbcExecText(statement, plu); }

  // ---- journal files ----
  // kind 4: a new temporary transaction file (mode 0, 1, 2) or the scan for
  // interrupted sales (any other mode value); other kinds: the daily receipt
  // file of the date (today when null).
  FileDBHandle PrfOpen(int32_t kind, uint16_t* modeOrDate);
  // An open sale's temporary file (a table PrfOpen kind 4 gave) rewritten
  // whole with `count` lines: a kill leaves its old lines or the new ones,
  // never a line moved down that still stands at its old place too. The
  // table stays open on the same handle; false when the file keeps its old
  // lines (or, should the reopen fail, the handle is left closed).
  bool RewriteTemporary(FileDBHandle temporary, const uint8_t* lines, int32_t count);
  // An open sale's temporary file held again without write-through (false),
  // for the lines of a key that may complete the sale: should it, the commit
  // journal carries them; or held with write-through again (true), its lines
  // written so far synced first, when the sale stays open. False, reported,
  // when the hold or the sync failed.
  bool HoldTemporary(FileDBHandle temporary, bool writeThrough);
  // The receipt number the next sale committed today will carry (as the
  // commit numbers it: the last closing record's number + 1, 1 when today
  // has none); -1 when today's receipt file cannot be read.
  int32_t NextReceiptNumber();
  // The transactions that changed the totals (all but X readings) which the
  // daily receipt files hold from after a moment (seconds since 1970 on the
  // register's clock): their number, and in first the daily file and the
  // receipt number of the earliest. A restore of tables saved at that moment
  // would no longer agree with them. -1 when a daily file cannot be read.
  int32_t TransactionsAfter(int64_t unixSeconds, std::string* first);

  // ---- CSV files: owned by Csv() (app/register/csv/register_csv.h), by
  //      their names here ----
  RegisterCsv& Csv() { return csv_; }
  int32_t ExportCustomersCsv(const char* path) { return csv_.ExportCustomersCsv(path); }
  int32_t ExportDepartmentsCsv(const char* path) { return csv_.ExportDepartmentsCsv(path); }
  int32_t ExportPluCsv(const char* path) { return csv_.ExportPluCsv(path); }
  int32_t ImportCustomersCsv(const char* path) { return csv_.ImportCustomersCsv(path); }
  int32_t ImportDepartmentsCsv(const char* path) { return csv_.ImportDepartmentsCsv(path); }
  int32_t ImportPluCsv(const char* path) { return csv_.ImportPluCsv(path); }
  int32_t ImportReceiptCsv(const char* path, MemoryBlockHandle block) { return csv_.ImportReceiptCsv(path, block); }
  int32_t ExportReceiptCsv(uint32_t modeCode, MemoryBlockHandle lines, int32_t quantity, int32_t lastReceipt,
                           int32_t callerValue, char* path) {
    return csv_.ExportReceiptCsv(modeCode, lines, quantity, lastReceipt, callerValue, path);
  }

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

  // ---- posting of lines and totalizers (posting.cpp) ----
  // reverse non-zero posts every amount with the opposite sign. 0 or -1.
  int32_t CommitLine(const void* line, int32_t* totals, int32_t reverse, OdbcPostContext* context,
                     uint8_t* customer);
  int32_t UpdateTotalizers(int32_t slot, int32_t* totals, int32_t reverse);

  // ---- the transaction commit (commit.cpp, commit_journal.cpp) ----
  // 0 committed, -1 nothing of it was written (the posting is worked out
  // before anything is written), 1 committed but the temporary file stayed,
  // 2 committed but a follow-up step (writing the daily file or the tables,
  // which the journal mends before the next commit or at the next start,
  // the link's commit, closing a table, the receipt CSV, the checkpoint)
  // failed after its message.
  int32_t PrfUpdate(uint32_t modeCode, MemoryBlockHandle lines, void* closing, FileDBHandle* temporary,
                    int32_t callerValue);
  // Whether the last PrfUpdate failed because the sale would carry a day's
  // counter or totalizer past the 32 bits of its record.
  bool CommitOutOfRange() const { return postingOutOfRange_; }
  int32_t OpenForUpdate(FileDBHandle receipt);
  int32_t CloseAfterUpdate(FileDBHandle receipt);
  // Between sales the commit's tables and its journal stay open (the
  // library's lingering holds), so that a commit does not open and lock
  // twenty files again. Reads of the tables go on through them; any other
  // change to a table, a project operation or an open of one of its files
  // from this thread closes them first. They close at the checkpoint, at
  // ReleaseHolds, and at ReleaseIdleHolds once no sale was committed for
  // kHoldIdleMilliseconds (the main window's idle tick calls it), so that
  // another program or register of the data folder waits that long at most.
  void ReleaseHolds();
  void ReleaseIdleHolds();
  static constexpr int64_t kHoldIdleMilliseconds = 1000;
  // The monotonic clock, in nanoseconds, that the idle holds and the link's
  // retries are timed by: the system's, unless a test gives one it moves
  // itself (empty: the system's again).
  void UseClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  uint64_t MonotonicNs() const;
  // The checkpoint taken between sales, off the clerk's keys: once
  // kIdleCheckpointAfter sales wait for it (ReleaseIdleHolds calls it). The
  // commit takes it itself only at kCheckpointInterval, or when the journal
  // is full. 0, or -1 (reported) when it failed.
  int32_t CheckpointWhenIdle();
  static constexpr int32_t kIdleCheckpointAfter = 32;

  // ---- upkeep of older projects: 1 done, 0 on a file error ----
  int32_t CheckTransKeys();
  int32_t AddPaymentKeys();
  int32_t AddPointAndTaxKeys();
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
  void closeAll();
  int32_t lookup(TableIndex table, EngineField field, const void* key, uint32_t keyLen, void* record,
                 uint32_t recordLen);
  int32_t lookupNumber(TableIndex table, EngineField field, uint32_t number, void* record, uint32_t recordLen);
  int32_t lookupCode(TableIndex table, EngineField field, const char* code, void* record, uint32_t recordLen);

  // upkeep helpers (project_upkeep.cpp)
  struct KeyName;
  int32_t addKey(TableIndex table, int32_t record, const KeyName& key);

  // journal helpers (journal.cpp)
  FileDBHandle openTemporary(const std::string& path);
  FileDBHandle scanInterrupted(uint16_t* mode);
  // Whether the sale of the temporary file at path, written last at
  // writtenAt (seconds since 1970 on the register's clock), is in a daily file.
  bool saleCommitted(const std::string& path, int64_t writtenAt);

  // commit helpers (posting.cpp, commit.cpp)
  int32_t postCounters(TableIndex table, int32_t record, const FieldPlace* const* fields, const int32_t* adds,
                       int count);
  int32_t postItem(TableIndex table, int32_t record, const FieldPlace* const* fields, int32_t q, int32_t p,
                   int32_t u, int32_t s);
  int32_t postSettings(uint16_t offset, int32_t add);
  // -1, noting that a counter would have left its 32 bits.
  int32_t outOfRange();
  int32_t postTransKey(uint16_t keyCode, int32_t countAdd, int32_t amountAdd);
  int32_t changeCustomer(const char* code, bool create, const std::function<void(uint8_t*)>& change);
  // The steps of a commit (commit.cpp).
  struct CommitRun;
  int32_t commitPost(CommitRun& run);
  static uint32_t saleMark(const CommitRun& run);
  void buildClosing(CommitRun& run);
  void buildRecords(CommitRun& run);
  int32_t commitAppend(CommitRun& run);
  int32_t openDaily(CommitRun& run);
  bool commitFollowUp(CommitRun& run, bool committed);

  // Staged posting and the commit journal (commit_journal.cpp). While a
  // commit posts, record changes are kept here instead of being written:
  // reads see them, and they reach the tables only once the sale is
  // committed. Outside a commit both go straight to the table.
  struct StagedRecord {
    TableIndex table;
    int32_t number;
    bool appended;
    std::vector<uint8_t> before, after;
  };
  int32_t readForPosting(TableIndex table, int32_t n, uint8_t* image);
  int32_t writeForPosting(TableIndex table, int32_t n, const uint8_t* image);
  // A record appended by this commit whose text field holds code: its
  // number (and image), or -1.
  int32_t findStagedAppend(TableIndex table, const FieldPlace& field, const std::string& code, uint8_t* image);
  void dropStaged();
  // The commit point: the sale's journal entry written and synced. 0 or -1.
  int32_t journalWrite(const CommitRun& run);
  uint32_t readyJournal(DataFile& journal);
  // Takes the sale's entry back while nothing else of the sale is written:
  // 0, or -1 when it stays committed.
  int32_t journalWithdraw();
  int32_t applyStaged();
  int32_t checkpoint();
  // Brings the target files and tables up to every whole entry of the
  // journal: the number of entries, or -1.
  int32_t replayJournal();
  // The replay and a checkpoint, after a write that followed a commit point
  // failed: 0, or -1 while the files still lack a committed sale.
  int32_t mendFromJournal();
  std::vector<std::string> syncAtCheckpoint_;
  // Names of the temporary files of sales committed since the last
  // checkpoint: their removal may not be on the disk yet, and the journal
  // removes them again after a power cut, so no new sale takes their names.
  std::vector<std::string> committedTemporaries_;
  std::string journalPath() const;
  // A path in the journals: relative to the data folder when it lies in it
  // (a data folder moved or mounted elsewhere still finds it), and back.
  std::string dataRelative(const std::string& nativePath) const;
  // Whether `records` records after record `whole` of the file are what a
  // crash left of the journal's last sale for it (and may be cut off).
  bool tailOfOneSale(const std::string& nativePath, int64_t whole, int64_t records);
  // The clerk's message for a daily file whose tail is more than one sale,
  // noted in the error log too.
  std::string refusedTailText(const std::string& nativePath, int64_t bytes);
  std::string dataNative(const std::string& stored) const;
  // Sales committed here whose outside posting waits (commit_outside.cpp).
  std::string outsidePath() const;
  int32_t outsideNote(const CommitRun& run);
  void outsideForget();
  int32_t outsidePosted();
  int64_t outsideEntryStart_ = -1;  // where this commit's note begins
  void noteInErrorLog(const std::string& text) const;
  bool staging_ = false;
  std::vector<StagedRecord> staged_;
  std::map<std::pair<int32_t, int32_t>, size_t> stagedAt_;
  // Records the staging read from their tables and has not staged yet, as
  // read: the before-image of a later write of the same commit.
  std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> readInStaging_;
  int64_t journalEntryStart_ = -1;  // where this engine's last entry begins
  uint32_t journalGeneration_ = 0;  // of the journal's header when this engine last wrote an entry
  int64_t journalEnd_ = -1;         // where this engine's last entry ended, -1 unknown
  // A committed sale's records or images did not all reach their files: the
  // journal mends them before the next commit.
  bool journalPending_ = false;
  bool postingOutOfRange_ = false;
  int32_t commitsSinceCheckpoint_ = 0;
  // The journal, kept open between sales with the tables' lingering holds.
  DataFile journal_;
  // The journal's generation, end and size are this engine's own while it
  // keeps the journal open (it shares it with nobody): read once per open.
  bool journalKnown_ = false;
  int64_t journalSize_ = 0;
  DataFile* heldJournal();
  void releaseTables();
  // Today's daily receipt file by its native path; empty when the project
  // cannot name it.
  std::string todaysDailyPath() const;
  std::function<uint64_t()> clock_;
  bool holding_ = false;         // the commit's tables linger
  uint64_t lastCommitNs_ = 0;    // monotonic time of the last commit's end
  int64_t checkpointSince_ = 0;  // files written since then are synced at the checkpoint

 public:
  // Finishes the posting of every sale committed before a crash, by its
  // journal entry and its closing record, and cuts the daily file back to
  // whole sales: 0, or -1 after the message. Open runs it.
  int32_t RecoverCommits();
  // A file outside the data folder that the next checkpoint syncs too.
  void SyncAtCheckpoint(const std::string& nativePath);
  // Forces the tables, the journal files and the receipt CSV to the disk
  // and empties the commit journal: 0 or -1.
  int32_t Checkpoint() { return checkpoint(); }
  // Posts again, each in one transaction of the link, every sale committed
  // here whose outside posting was lost (the link's commit failed, or the
  // register stopped before it): the number of sales posted, or -1 when the
  // link failed (after its message; those sales wait for the next try).
  int32_t RepostOutside();
  // Sales committed between two checkpoints.
  static constexpr int32_t kCheckpointInterval = 128;

 private:
  // The posting of one line, by key family.
  bool linkFailed(int32_t result) const;
  struct LinePost;
  int32_t postCustomerLine(const LinePost& post);
  int32_t postItemLine(const LinePost& post);
  int32_t postTenderLine(const LinePost& post);
  int32_t postTrans2Line(const LinePost& post);
  int32_t postSystemLine(const LinePost& post);
  int32_t postPointsEarned(const LinePost& post);
  int32_t postCustomerPoints(const LinePost& post, int32_t add);
  int32_t postReportItem(const LinePost& post);
  int32_t postReportTotal(const LinePost& post);
  int32_t postClerkTotal(const LinePost& post);
  int32_t postTransKeyTotal(const LinePost& post);
  int32_t postFixedTotal(const LinePost& post);

  std::string target_;
  int32_t typeIds_[kTableCount] = {};
  FileProjTypeInfo fields_[kEngineFieldCount] = {};
  int32_t indexes_[kEngineFieldCount] = {};  // index number of a searched field, -1 none
  std::string dataFolderOverride_;
  std::string dataFolder_;
  HWND owner_ = nullptr;
  FileProjHandle project_ = 0;
  FileDBHandle tables_[kTableCount] = {};
  EngineSettings settings_{*this};
  RegisterCsv csv_{*this};
  OutsideLink link_{*this};
  std::function<bool()> forceUpkeep_;
};

}  // namespace varnex::reg
