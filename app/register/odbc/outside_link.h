// OutsideLink: the register's ODBC link to an outside database. It owns the
// connection, the field map loaded after each connect, the wait for a link
// that went away (with its retries), and the link's failures held back while
// it works quietly. The data engine (CRegCom) owns one; the link reads the
// project's tables, the settings and the names through the engine. Callers
// reach it as engine.Link(): the sale and lookup screens, the link's setup
// screen in the shell, and the commit (SaleJournals).
//
// Its operations answer 1 done, 0 nothing to do, -1 failure (after the
// driver's message) unless said otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "app/register/engine/outside_posting.h"
#include "app/register/odbc/odbc_link.h"

namespace varnex::reg {

class CRegCom;

// The outside table in which the link keeps the sales it posted
// (odbc_posted.cpp).
inline constexpr char kPostedSalesTable[] = "varnex_posted";
// The first line of the box of a field map that names a table or a column
// the outside database lacks (odbc_map.cpp).
inline constexpr char kMapUnmatched[] = "ODBCリンクの設定にある表や列が外部データベースにありません";
// The first line of the box of a link table that lost records of its map
// (odbc_map.cpp).
inline constexpr char kMapLost[] = "ODBCリンクの設定ファイルが壊れていて、設定の一部が失われています";

class OutsideLink final : public OutsidePosting {
 public:
  explicit OutsideLink(CRegCom& engine) : engine_(engine) {}
  ~OutsideLink() override { CloseConnection(); }
  OutsideLink(const OutsideLink&) = delete;
  OutsideLink& operator=(const OutsideLink&) = delete;

  // ---- the connection (odbc_connect.cpp) ----
  // The connection string: 0 or -1 (a value or the other pairs reaching 256
  // bytes, a Trusted_Connection other than Yes/No, a malformed pair).
  int32_t ParseConnectString(int32_t length, const char* text, OdbcConnectParams* params);
  // Writes the string into out (kOdbcHeaderLen bytes); 0, or -1 when it
  // would not fit (out then holds an empty text).
  static int32_t BuildConnectString(char* out, const OdbcConnectParams& params);
  // Aligns an ODBC driver name with a reference that differs only by the
  // suffix " (x86)". out receives at most outSize bytes with the zero.
  static void MatchDriverName(const char* reference, const char* name, char* out, size_t outSize);
  // 1 connected, 0 failed (messages shown).
  int32_t OdbcConnect();
  // Closes the link's connection (the link screen switching the link off).
  void OdbcClose();
  // Runs without the link: the connection closed and deleted, no table
  // served by the outside database (every kind's field count 0). The stored
  // connection string is left as it is.
  void OdbcDropLink();
  // The connection closed and deleted, the map kept (the engine closing).
  void CloseConnection() override {
    if (OdbcIsOpen()) state_.database->Close();
    state_.database.reset();
  }
  bool OdbcIsOpen() const override { return state_.database && state_.database->IsOpen(); }
  // A database file of the SQLite driver named without a folder is the
  // shop's own, in the data folder: its native path, with the database
  // taken out of params (the path goes to the driver as it is, through
  // OdbcNativeDatabase); empty, params untouched, for any other database.
  std::string OdbcOwnDatabase(OdbcConnectParams* params) const;
  CDatabase* OdbcDatabase() const { return state_.database.get(); }
  uint64_t StatementsRun() const override { return OdbcIsOpen() ? state_.database->Connection().executions() : 0; }
  bool InTransaction() const override { return OdbcIsOpen() && state_.database->InTransaction(); }
  bool PostsSales() const override { return postsSales_; }
  const OdbcLinkState& OdbcState() const { return state_; }
  // Shows the driver's diagnostic of the statement (of the connection when
  // null or empty: after a failed commit or rollback, its own), drops the
  // statement and clears the handle.
  void ReportOdbcError(OdbcStmt* statement);

  // ---- waiting for a link that went away (odbc_reconnect.cpp) ----
  // The stored link is not connected: it failed at the start, or the outside
  // database went away during a commit. Sales are committed here and kept
  // to be posted (told once); the link is tried again (OdbcReconnect).
  bool OdbcWaiting() const override { return waiting_; }
  // Tries the stored link again without any message, and posts the sales
  // kept meanwhile: 1 linked with nothing kept any more, 0 still waiting.
  int32_t OdbcReconnect();
  // The idle tick's call: OdbcReconnect once the wait since the last try has
  // passed; each failed try doubles the wait, from kLinkRetryFirstMs up to
  // kLinkRetryMostMs. Linked with sales still kept (a backlog longer than a
  // slice, a sale whose day file could not be read a moment, the start's
  // or a sale's slice), the next slice of them goes out.
  void OdbcReconnectWhenDue();
  static constexpr int64_t kLinkRetryFirstMs = 5000, kLinkRetryMostMs = 300000;
  // The start of the register: the stored link (connection string `header`,
  // empty when none) connected and its map loaded, quietly; one that does
  // not connect leaves the register waiting for it (the clerk told once).
  void Start(const char* header) override;
  // Whether the open link still answers a statement.
  bool Answers() override;
  // A database held by another program past this wait is busy (Away::Busy).
  // Half the time a key allows its calls (kOutsideAnswerMs): a try of the
  // link connects and looks at its tables before it meets the lock, which
  // on a loaded machine takes a second or more, and a lock waited for past
  // the time allowed gives the connection up, told as a database that
  // cannot be reached rather than busy.
  static constexpr int32_t kOutsideWaitMs = 2000;
  // No call to an outside database is waited for longer than this, nor
  // all the calls of a key, a start or an idle tick together (Budget): one
  // that runs out of it gives the connection up and the link goes away (a
  // network gone silent, a frozen server; SQLite's file held locked is
  // busy), so that no key of the clerk's waits on the outside database for
  // more than about 5 s.
  static constexpr int32_t kOutsideAnswerMs = 4000;
  // A connection of the register's left idle inside a transaction this
  // long is ended by the server (PostgreSQL), its rows let go: the
  // register's own transactions never wait that long between statements.
  static constexpr int32_t kOutsideIdleInWorkMs = 2 * kOutsideAnswerMs;
  // The link cannot post: it is dropped, waits to be tried again, and the
  // clerk is told once for each reason (why: the driver's message); a busy
  // database and an unusable table go to the error log too.
  void Lost(const std::string& why, Away away = Away::Gone) override;
  // After a failure held back while quiet: Lost with its reason (it went
  // away, it is busy, its table of posted sales cannot be used, it refused
  // what the sale sent), and true: the sale is then committed here and
  // waits. False when nothing failed.
  bool WaitIfCannotPost() override;
  void HoldTells() override { holdTells_ = true; }
  void ReleaseTells(bool committed) override;

  // ---- the time allowed to a key, a start or an idle tick (Budget) ----
  void HoldBudget() override;
  void ReleaseBudget() override;

  // ---- failures held back while the link works quietly (Quiet) ----
  bool SetQuiet(bool quiet) override {
    const bool was = quiet_;
    quiet_ = quiet;
    return was;
  }
  bool IsQuiet() const override { return quiet_; }
  bool Failed() const override { return failed_; }
  const std::string& Failure() const override { return failure_; }
  void ClearFailure() override {
    failed_ = false;
    failure_.clear();
    busy_ = false;
    refused_ = false;
    postedTableFailed_ = false;
    linkUnread_ = false;
    mapUnmatched_ = false;
    mapLost_ = false;
    failureTable_.clear();
  }

  // ---- the field map (odbc_map.cpp) ----
  // After every connect: 0, or -1 when customers or PLU fail, when the
  // link table could not be read (then every kind is off, and the link
  // waits as for a database away: Away::Unreadable), or when the outside
  // catalog lacks a column or a table the map names (Away::FieldMap, the
  // message naming them and the link table's file), or when the link table
  // lost records its index still knows (Away::MapLost, every kind off, the
  // message naming the file).
  int32_t PrepareOdbcQueries();
  // The manager saves the map on the link's screen: a link table that lost
  // records is taken as it now stands (its index built again from its
  // records), so that the map saved is the one the link checks from then
  // on. 0, or -1 when the index could not be built.
  int32_t KeepLinkTableAsSaved();
  // One kind's map and SELECT text (and its outside table, when asked): 0,
  // -1 when the kind's records cannot make one, -2 when the link table
  // could not be read.
  int32_t BuildLinkSelect(uint32_t kind, std::string* text, int32_t* count, uint8_t (*descriptors)[8],
                          char (*names)[32], uint16_t* flags, std::string* outsideTable = nullptr);
  const char* GetLinkColumnName(uint16_t offset, uint32_t kind) const;
  // Stores one fetched value (as platform::odbc delivers it for the field's
  // C type; texts zero-terminated) into the register record: 0 or -1.
  int32_t OdbcColumnToItem(const uint8_t* descriptor, void* record, const void* value, int64_t indicator);
  static void MakeSqlTimestamp(platform::odbc::Timestamp* out, int64_t time, int32_t withTime);
  // Upkeep of the link records of older projects: 0 or -1.
  int32_t CheckOdbcLinkRecords() override;
  // Catalog listings for the link screen.
  int32_t OdbcOpenTables(CDatabase* database, OdbcStmt* statement);
  int32_t OdbcFetchTable(OdbcStmt* statement, std::string* name);
  int32_t OdbcOpenColumns(CDatabase* database, OdbcStmt* statement, const char* table);
  int32_t OdbcFetchColumn(OdbcStmt* statement, std::string* name, int16_t* sqlType);

  // ---- statement texts (odbc_sql.cpp) ----
  // Names are quoted with brackets, or with the driver's own identifier
  // quote when it takes no brackets.
  std::string QuoteSqlName(const char* name) const;
  // The bound parameters' count or -1. Fields whose bit is set in additive
  // are written as "[c] = [c] + ?". lengths (n entries, may be null)
  // receives each bound value's length.
  int32_t BuildLinkUpdate(uint32_t kind, std::string* text, int32_t n, const OdbcField* fields, const void* record,
                          OdbcStmt* statement, int32_t* lengths, uint32_t additive = 0);
  int32_t BuildLinkInsert(uint32_t kind, std::string* text, int32_t n, const OdbcField* fields, const void* record,
                          OdbcStmt* statement, int32_t* lengths);

  // ---- lookups in the outside database (odbc_lookup.cpp) ----
  int32_t OdbcSelectByCode(const char* code, void* customer, OdbcStmt* statement);
  int32_t OdbcFetchNextByCode(void* customer, OdbcStmt* statement);
  int32_t OdbcSelectPlu(const char* code, void* plu);
  // The PLU table is linked to the outside database (its link has fields).
  bool OdbcPluLinked() const;
  int32_t OdbcSelectByNumber(int32_t department, void* plu, OdbcStmt* statement);
  int32_t OdbcFetchNextByNumber(void* plu, OdbcStmt* statement);
  int32_t OdbcSelectOrder(const char* number, void* order);
  // The newest order of the number: 1 found, 0 no such order, -1 the link
  // failed (after the driver's message).
  int32_t GetOrderRecord(const char* number, void* order);
  // Keeps an item found in the outside database in the PLU table: written
  // over the local record of its code (its totals, bytes 64 to 79, kept), or
  // appended when the code has none. 0, or -1 when the table could not be
  // read or written (nothing is stored then).
  int32_t CacheLinkedPlu(const void* item);

  // ---- postings of a commit, inside the link's transaction (odbc_post.cpp) ----
  int32_t OdbcPostCustomerPoints(const char* code, int32_t delta, int32_t reverse);
  int32_t OdbcPostPluSale(OdbcPostContext* context, const void* line, int32_t reverse);
  int32_t OdbcPostSalesLine(OdbcPostContext* context, const void* line, int32_t reverse);
  int32_t OdbcPostSettlement(OdbcPostContext* context);
  // The local time (seconds since 1970) the sales lines and the settlement
  // row carry: that of the sale. 0 (the default) while a commit posts, which
  // means now; a kept sale posted later carries the time it was rung.
  void SetSaleTime(int64_t seconds) override { saleTime_ = seconds; }
  int32_t OdbcExecText(OdbcStmt* statement, const void* plu);

  // ---- the sales the outside database has taken (odbc_posted.cpp) ----
  // Inside the sale's transaction: its row of the posted sales (by its
  // closing record). 1 done, 0 the link posts no sales, -1 failed (the
  // table cannot be used, or the link failed); a row the table's key
  // refuses answers 2, without a message, the transaction to be rolled
  // back (OdbcPostedUnder tells whose row holds the key).
  int32_t OdbcMarkPosted(const uint8_t* closing) override;
  // Whether the outside database holds the sale already: 1 it does, 0 it
  // does not (or the link posts no sales), -1 failed.
  int32_t OdbcWasPosted(const uint8_t* closing) override;
  // The rows under the sale's store text, day and receipt number: how
  // many, or -1 failed.
  int32_t OdbcPostedUnder(const uint8_t* closing, std::vector<PostedSale>* sales) override;
  // Whether the link keeps the posted sales (each sale then reaches the
  // outside database exactly once).
  bool KeepsPostedSales() const { return postedMarks_; }
  // The columns the table of posted sales must have, as a manager makes
  // them: "shop VARCHAR(14), saleday INTEGER, ...".
  static std::string PostedTableShape();

  // ---- the link's steps inside a commit (odbc_commit_steps.cpp) ----
  // 1 done, 0 nothing to do (no link open), -1 failed after the message.
  int32_t OdbcBeginTrans() override;
  int32_t OdbcCommit() override;
  int32_t OdbcRollback() override;
  int32_t OdbcInsertSettlement(OdbcPostContext* context) override;
  int32_t OdbcDropStatements(OdbcPostContext* context) override;
  int32_t OdbcLinePoints(const char* customerCode, int32_t points, int32_t reverse) override;
  int32_t OdbcLinePluSale(OdbcPostContext* context, const void* line, int32_t reverse) override;
  int32_t OdbcLineSales(OdbcPostContext* context, const void* line, int32_t reverse) override;
  int32_t OdbcPostedSales(const std::string& shop, uint16_t date, std::vector<PostedSale>* sales) override;

 private:
  int64_t postTime() const;
  std::string quoteColumn(const std::string& name) const;
  int32_t odbcReadRow(int slot, OdbcStmt* statement, void* buffer);
  int32_t odbcBuild(bool update, uint32_t kind, std::string* text, int32_t n, const OdbcField* fields,
                    const void* record, OdbcStmt* statement, int32_t* lengths, uint32_t additive);
  int32_t odbcExecute(OdbcStmt* statement, const std::string& text);
  int32_t selectOrder(const char* number, void* order, bool reportNotFound);
  int32_t makeOwnTables();
  // BuildLinkSelect over the link table's records as read before, all of
  // them in record order.
  int32_t buildLinkSelect(const std::vector<std::vector<uint8_t>>& linkTable, uint32_t kind, std::string* text,
                          int32_t* count, uint8_t (*descriptors)[8], char (*names)[32], uint16_t* flags,
                          std::string* outsideTable);
  // After the map is loaded: finds or makes the table of posted sales and
  // its unique key; postedTrouble_ says why the table cannot be used, and
  // postedLinkLost_ whether the connection went meanwhile.
  void readyPostedTable();
  // Whether the unique key of the table of posted sales is there: 1, 0, or
  // -1 when the catalog could not be asked (why gets the driver's words).
  int32_t postedKeyMade(std::string* why);
  // The columns of the table of posted sales, quoted, with their types when typed.
  std::string postedColumns(bool typed = false) const;
  // The table of posted sales cannot be used: -1 after its message.
  int32_t postedTableFailure();
  // Whether the link posts sales, and so needs the table of posted sales.
  bool postsSales() const { return postsSales_; }
  // The clerk told why the link waits (once for each reason).
  void tellAway(const std::string& why, Away away);
  // Why the link cannot post now, by the failures held back; false when
  // none of them says it cannot.
  bool awayReason(Away* away);
  // A failure's message: shown, or held back while quiet.
  void linkBox(const std::string& text, uint32_t style);
  // The link table (its connection string or its field map) could not be
  // read: shown in the system's words with the file, or held back while
  // quiet as the reason the link waits.
  void linkTableUnread();
  // The tables and columns of the loaded map that the outside catalog does
  // not list, a line each ("表 sales の列 saletime"); empty when every one is
  // there, or when the catalog cannot say.
  std::string unmatchedMapColumns();

  CRegCom& engine_;
  OdbcLinkState state_;
  // The time the outermost Budget allows (kOutsideAnswerMs), shared by
  // every connection the link makes meanwhile.
  int budgets_ = 0;
  platform::odbc::TimeAllowed allowed_;
  bool quiet_ = false;
  bool failed_ = false;
  std::string failure_;
  // The outside table the link was writing a sale's rows into, and the one
  // it was writing when the failure held back came (empty: none).
  std::string postingTable_;
  std::string failureTable_;
  // The table of the refusal the link waits for (Away::Refused).
  std::string refusedTable_;
  // Waiting for the stored link (OdbcWaiting), the clerk told, the next try.
  bool waiting_ = false;
  bool told_ = false;
  int64_t retryAtNs_ = 0;
  int64_t retryWaitNs_ = 0;
  // A link given up to a database that did not answer in time: whether its
  // stuck call has returned since. It then answers again, and is tried at
  // once rather than at the next try, which may be minutes away.
  std::function<bool()> answeredAgain_;
  // Linked with sales still kept: when the idle tick posts the next slice
  // of them (0 at once), and the last refusal of one the clerk was shown.
  int64_t repostAtNs_ = 0;
  std::string refusalShown_;
  // Tells held while a sale goes in (HoldTells), and the one held back.
  bool holdTells_ = false;
  bool tellHeld_ = false;
  std::string heldWhy_;
  Away heldAway_ = Away::Gone;
  int64_t saleTime_ = 0;  // see SetSaleTime
  bool postedMarks_ = false;  // see KeepsPostedSales
  bool postsSales_ = false;   // the map posts sales outside
  std::string postedTrouble_;  // why the table of posted sales cannot be used
  // The connection went while the table was looked at (the server stopped,
  // the network cut): a link lost, not a table that cannot be used, looked
  // at again when the link comes back.
  bool postedLinkLost_ = false;
  // Held back with the failure: the table of posted sales failed, or the
  // database was busy.
  bool postedTableFailed_ = false;
  bool busy_ = false;
  // Held back with the failure: the database could not write, or refused
  // the link's commit.
  bool refused_ = false;
  // Held back with the failure: the link table could not be read, and why
  // (a read the disk failed, or the file held past the wait).
  bool linkUnread_ = false;
  uint32_t linkUnreadCause_ = 0;
  // Held back with the failure: the map names what the outside lacks.
  bool mapUnmatched_ = false;
  // Held back with the failure: the link table lost records of the map.
  bool mapLost_ = false;
  // The loss once seen, kept past the failure's clearing for the link's
  // quiet tries: the index that showed it may be built again from what was
  // left (the rebuild after an abnormal end), after which the table no
  // longer shows what it lost.
  bool mapLossSeen_ = false;
  Away toldAway_ = Away::Gone;  // why the clerk was told, while told_
  bool committed_ = false;    // the link's last transaction ended in a commit
};

}  // namespace varnex::reg
