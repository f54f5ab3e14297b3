// CRegCom: the register's data engine. One object, created at start-up and
// kept for the whole run; every screen of the register reaches the project
// database through it. Itself it opens the register's project, finds its
// thirteen tables and the fields it searches by, brings older projects up to
// date, offers the master lookups and the sale computations, and shows the
// register's error box. Each other job is a class of its own that it owns,
// with its state, and hands out:
//   Preferences()  EngineSettings (engine_settings.h): the settings record
//                  and tax rates, the manager in charge and his rights, the
//                  names and switches the application hands over;
//   Link()         OutsideLink (odbc/outside_link.h): the ODBC link;
//   Journals()     SaleJournals (sale_journals.h): the journal files, the
//                  commit of a sale, its posting and the checkpoint;
//   Csv()          RegisterCsv (csv/register_csv.h): the CSV files.
// The operations the screens call keep their names here and forward to the
// class that owns them.
//
// Results: -1 means failure unless said otherwise. An engine whose project is
// not open reports 0x200000FF ("CRegCom") from every operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/register/csv/register_csv.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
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

  // ---- the journal files and the commit of a sale: owned by Journals()
  //      (app/register/engine/sale_journals.h), by their names here ----
  SaleJournals& Journals() { return journals_; }
  FileDBHandle PrfOpen(int32_t kind, uint16_t* modeOrDate) { return journals_.PrfOpen(kind, modeOrDate); }
  bool RewriteTemporary(FileDBHandle temporary, const uint8_t* lines, int32_t count) {
    return journals_.RewriteTemporary(temporary, lines, count);
  }
  bool HoldTemporary(FileDBHandle temporary, bool writeThrough) {
    return journals_.HoldTemporary(temporary, writeThrough);
  }
  bool PutSaleAside(FileDBHandle temporary, const std::string& heldPath, bool replace,
                    const std::function<bool(const std::string&)>& write) {
    return journals_.PutAside(temporary, heldPath, replace, write);
  }
  int32_t NextReceiptNumber() { return journals_.NextReceiptNumber(); }
  int32_t CommitLine(const void* line, int32_t* totals, int32_t reverse, OdbcPostContext* context, uint8_t* customer) {
    return journals_.CommitLine(line, totals, reverse, context, customer);
  }
  int32_t UpdateTotalizers(int32_t slot, int32_t* totals, int32_t reverse) {
    return journals_.UpdateTotalizers(slot, totals, reverse);
  }
  int32_t PrfUpdate(uint32_t modeCode, MemoryBlockHandle lines, void* closing, FileDBHandle* temporary,
                    int32_t callerValue) {
    return journals_.PrfUpdate(modeCode, lines, closing, temporary, callerValue);
  }
  bool CommitOutOfRange() const { return journals_.CommitOutOfRange(); }
  int32_t OpenForUpdate(FileDBHandle receipt) { return journals_.OpenForUpdate(receipt); }
  int32_t CloseAfterUpdate(FileDBHandle receipt) { return journals_.CloseAfterUpdate(receipt); }
  // The commit's holds, and the key layout's (below), released.
  void ReleaseHolds();
  void ReleaseIdleHolds();
  int32_t CheckpointWhenIdle() { return journals_.CheckpointWhenIdle(); }
  int32_t CheckpointBeside() { return journals_.CheckpointBeside(); }
  bool CheckpointBesideRunning() const { return journals_.CheckpointBesideRunning(); }
  int32_t RecoverCommits() { return journals_.RecoverCommits(); }
  void SyncAtCheckpoint(const std::string& nativePath) { journals_.SyncAtCheckpoint(nativePath); }
  int32_t Checkpoint() { return journals_.Checkpoint(); }
  int32_t RepostOutside() { return journals_.RepostOutside(); }
  static constexpr int64_t kHoldIdleMilliseconds = SaleJournals::kHoldIdleMilliseconds;
  static constexpr int32_t kIdleCheckpointAfter = SaleJournals::kIdleCheckpointAfter;
  static constexpr int32_t kCheckpointInterval = SaleJournals::kCheckpointInterval;

  // The monotonic clock, in nanoseconds, that the idle holds and the link's
  // retries are timed by: the system's, unless a test gives one it moves
  // itself (empty: the system's again).
  void UseClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  uint64_t MonotonicNs() const;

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
  int32_t lookupNumber(TableIndex table, EngineField field, uint32_t number, void* record, uint32_t recordLen);
  int32_t lookupCode(TableIndex table, EngineField field, const char* code, void* record, uint32_t recordLen);

  // upkeep helpers (project_upkeep.cpp)
  struct KeyName;
  int32_t addKey(TableIndex table, int32_t record, const KeyName& key);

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
  SaleJournals journals_{*this};
  std::function<uint64_t()> clock_;
  std::function<bool()> forceUpkeep_;
};

}  // namespace varnex::reg
