// CRegCom: the register's data engine. One object, created at start-up and
// kept for the whole run; every screen of the register reaches the project
// database through it. What it owns itself: the open project, its thirteen
// tables and the fields it searches by (filled by the start, EngineStart in
// engine/engine_start.h, whose steps say what a start reads and writes), the
// key layout's lingering hold, the upkeep of older projects, the master
// lookups, the sale computations and the register's error box. Each other
// job is a class of its own, with its state, that the engine owns and hands
// out; callers name the job and include its header:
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
// creates it and hands it to them, the tools and the tests. Nothing here
// hands a call on to a job.
//
// The engine stands in floors, each part including only the ones below it
// (the test varnex_engine_floors keeps it so):
//   1. data_file, data_folder, key_codes, outside_posting, then records:
//      files, the folder, the key codes, the link's interface, the tables;
//   2. engine_core: what the jobs share (the open project, its tables and
//      fields, the data folder's Error.log, the error box, and the other
//      jobs by name), which CRegCom implements; journal, commit_run and
//      sale_posting beside it;
//   3. the jobs, each holding the EngineCore of its engine, never this
//      header: EngineSettings, ImportNote, the journal's marks
//      (journal_marks) and its damage told (journal_damage), which take what
//      they need of the journals from the core; then SaleJournals over
//      those; then OutsideQueue and SaleFiles over the journals; then the
//      start (engine_start), which runs them all;
//   4. this engine, which owns the jobs and opens through the start;
//   5. the files that carry the engine's and the jobs' work out at length
//      (commit, commit_journal, posting, backup_mark, project_upkeep,
//      rights, sale_calc), on top.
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
#include "app/register/engine/engine_core.h"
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

// The message of a write the disk refused while an older project was
// brought up to date (a full or read-only disk): the file and the system's
// text of the error, not a damaged project.
std::string UpkeepRefusedText(const std::string& file, uint32_t code);

class CRegCom : public EngineCore {
 public:
  CRegCom();
  ~CRegCom() override;
  CRegCom(const CRegCom&) = delete;
  CRegCom& operator=(const CRegCom&) = delete;

  // ---- opening ----
  // The project handle, 0 on failure (after the engine's message). Files
  // another process holds (a register posting a sale) are waited for up to
  // kHeldFilesWaitMilliseconds; held longer, the folder is in use.
  FileProjHandle Open();
  // (SetOwnerWnd, SetDataFolder, SetReadsOnly and SetLastUseEndedOnDisk:
  // engine_core.h.)
  // Whether this register holds its data folder alone (the program's claim
  // on it): no other writer then changes its files, and an index a look-up
  // finds wrong is damage to tell, whatever its mark says.
  void SetHoldsFolderAlone(bool alone) { holdsFolderAlone_ = alone; }

  // ---- the error box of the register (engine_core.h says what each does) ----
  void ReportError(const char* operation, uint32_t code) const override;
  std::string ErrorText(const char* operation, uint32_t code) const override;
  int32_t ShowMessage(const std::string& text, uint32_t style) const override;
  bool ReportNotOpen(const char* operation) const override;

  // ---- the jobs the engine owns (see the top of this file) ----
  EngineSettings& Preferences() override { return *settings_; }
  const EngineSettings& Preferences() const override { return *settings_; }
  OutsideLink& Link();
  const OutsideLink& Link() const;
  OutsidePosting& Outside() override { return *link_; }
  SaleJournals& Journals() override { return *journals_; }
  const SaleJournals& Journals() const override { return *journals_; }
  SaleFiles& DayFiles() override { return *dayFiles_; }
  SalePosting& Posting() override { return *posting_; }
  OutsideQueue& OutsideSales() override { return *outsideSales_; }
  RegisterCsv& Csv();
  ReceiptExport& ReceiptCsv() override { return *csv_; }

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

  // What a table lost while the register runs, in the register's words
  // (the file, what it lost, the backup to restore), for a screen that read
  // a table whole and failed; empty when every table is whole as far as its
  // bytes tell. The thread's last error is kept.
  std::string TableLostText();
  // Every record of the table in record order, for a screen that lists it
  // whole. False on a failure, told in one box: what a table cut while the
  // register runs lost and that the table's records could not be read, or
  // else the system's words for the failure; never the library's box.
  bool ReadTableTold(TableIndex table, std::vector<std::vector<uint8_t>>& records);
  // For a screen that shows a table through the record views, which read
  // what the table still holds and say nothing of what it lost: whether the
  // table lost records while the register runs, told in one box naming the
  // file, what it lost and the backup to restore, once for each table in a
  // run. Nothing stored changes.
  bool TellTableLostOnce(TableIndex table);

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

  // After an abnormal end of the program every index of the open project
  // is built again from its table. An index that knows records past its
  // table's end is kept as it stands: the table, not the index, lost them
  // (the link table cut short), and the link tells it by that index at
  // every start until the file is mended. False when a check failed.
  bool RebuildIndexesAfterAbnormalEnd();

  // The commit's holds, and the key layout's (below), released.
  void ReleaseHolds();
  void ReleaseIdleHolds();

  // The monotonic clock, in nanoseconds, that the idle holds and the link's
  // retries are timed by: the system's, unless a test gives one it moves
  // itself (empty: the system's again).
  void UseClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
  uint64_t MonotonicNs() const override;

  // ---- upkeep of older projects: 1 done, 0 on a file error ----
  // Each adds what it finds missing and writes what tells "done" last, so
  // that an upkeep cut short by a kill or a full disk is finished at the
  // next start; a key's names and the fixed totalizers, which tell nothing
  // of who wrote them, change under a mark of the upkeep's own that the next
  // upkeep finishes from first (project_upkeep.cpp).
  int32_t CheckTransKeys() override;
  int32_t AddPaymentKeys() override;
  int32_t AddPointAndTaxKeys() override;
  // After an upkeep returned 0: the message of the write the disk refused
  // (UpkeepRefusedText), or empty when it failed for another reason (a
  // table that could not be read, a record it needs missing).
  const std::string& UpkeepRefusal() const override { return upkeepRefusal_; }
  // Whether Shift and Ctrl are held down (forces the link upkeep). No key
  // state reaches the engine yet: the default answers false.
  void SetForceUpkeepProbe(std::function<bool()> probe) { forceUpkeep_ = std::move(probe); }

  // (What the other parts of the register read of the open state, IsOpen,
  // Project, Table, Field and DataFolder: engine_core.h.)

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
  // One look-up of a key (padded to the index's length): as lookup, or
  // kIndexDisagrees when the record the index points at has another key (or
  // none), kIndexUnreadable when the index's nodes do not read as nodes.
  static constexpr int32_t kIndexDisagrees = -3;
  static constexpr int32_t kIndexUnreadable = -4;
  // The table lost records while the register runs, told already.
  static constexpr int32_t kTableLost = -5;
  // A read of the table failed: when a table of the project lost records
  // while the register runs (cut inside one, or shorter than its index or a
  // key of the layout knows), the loss is told in one box naming the file
  // and what it lost, and that the table's record could not be read (inside
  // a sale's commit, left to the commit's box): true. False when every
  // table is whole as far as its bytes tell, for the caller to tell its own
  // cause.
  bool tellTableLost(TableIndex table);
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
  // linkCurrent: the link's table already has the column the upkeep
  // writes after the totalizers.
  int32_t addTaxTotalizers(bool linkCurrent);
  // The upkeep's changes of records the shop also writes (names, the
  // totalizers) go through a mark of their own (see project_upkeep.cpp).
  std::string upkeepMarkPath() const override;
  bool writeChanges(const std::vector<UpkeepChange>& changes);
  bool applyChanges(const std::vector<UpkeepChange>& changes);
  bool dropUpkeepMark(const std::string& path);
  int32_t changesFit(const std::vector<UpkeepChange>& changes);
  int32_t finishCutUpkeep();
  int32_t readUpkeepMark(const std::string& path, std::vector<UpkeepChange>& changes) const;
  bool upkeepAppendsTo(TableIndex table) const override;
  bool upkeepWrite(FileDBHandle table, int32_t record, const void* data);
  bool refusedWrite(FileDBHandle table);
  bool refusedAt(const std::string& nativePath);
  std::string upkeepRefusal_;

  bool holdsFolderAlone_ = false;
  // Made in this order by the constructor and dropped in the reverse order.
  std::unique_ptr<EngineSettings> settings_;
  std::unique_ptr<ReceiptExport> csv_;
  std::unique_ptr<OutsidePosting> link_;
  std::unique_ptr<SalePosting> posting_;
  std::unique_ptr<OutsideQueue> outsideSales_;
  std::unique_ptr<SaleJournals> journals_;
  bool lostToldOnce_[kTableCount] = {};
  std::unique_ptr<SaleFiles> dayFiles_;
  std::function<uint64_t()> clock_;
  std::function<bool()> forceUpkeep_;
};

}  // namespace varnex::reg
