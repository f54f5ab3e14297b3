// What the engine needs of the parts that stand above it, declared here so
// that the engine calls nothing above it:
//  - OutsidePosting: the outside database's part in a commit (begin, post
//    the lines, mark the sale posted, commit or roll back), which the ODBC
//    link (OutsideLink) implements;
//  - ReceiptExport: the receipt CSV a committed sale writes, which the CSV
//    files (RegisterCsv) implement.
// The engine (CRegCom) owns one of each, made by MakeOutsidePosting and
// MakeReceiptExport where the register is put together
// (app/register/register_parts.cpp); the commit (SaleJournals), its
// posting and the outside queue (OutsideQueue) call them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/odbc.h"
#include "zemta/memory.h"

namespace varnex::reg {

class CRegCom;

// A statement of the link, owned by whoever holds it: it is freed when it is
// dropped, replaced or goes out of scope; null when none is allocated.
using OdbcStmt = std::unique_ptr<platform::odbc::Statement>;

// What one commit hands to the postings into the outside database: cleared
// before the first line, filled by the report lines and the heading line.
struct OdbcPostContext {
  // Statements of the link, allocated on first use and kept for the next
  // line; null when none is open. Dropped at the end of the commit, and
  // freed with the context whatever happens.
  enum : int { kPluUpdate = 0, kOrderInsert, kSalesInsert, kSettlementRow, kStatements };
  OdbcStmt statements[kStatements];
  int32_t settlementInsert = 0;  // set by a section line of kind 6
  int32_t sectionPrice = 0;      // price of the last section line
  char customerCode[32] = {};    // the first 14 bytes from the heading line
  // Settlement sums, in the order of the settlement row's fields.
  enum : int {
    kSlot0Count = 0, kSlot0Amount, kSlot1Count, kSlot1Amount,
    kTrans2Code20, kTrans2Code21, kTrans1Code1,  // then codes 2-5
    kTrans2Code29 = 11, kTrans2Code22, kTrans1Code6, kSums
  };
  int32_t sums[kSums] = {};
};

// A row of the outside database's table of posted sales, as the register
// knows a sale there: its receipt number, its time (hhmmss) and the CRC-32
// of its closing record (as signed), the sale's own check sum, under its
// store and machine text and its day. Two sales under one number are told
// apart by the check sum: a day past 9999 numbers its sales again from 0,
// and another writer may use this register's text.
// (PostedCheckSum, journal.h).
struct PostedSale {
  int32_t receipt = 0;
  int32_t time = 0;
  int32_t closing = 0;
};

// The outside database's part in a commit. Its steps answer 1 done, 0
// nothing to do (no link open), -1 failed (after the driver's message, or
// held back while quiet).
class OutsidePosting {
 public:
  virtual ~OutsidePosting() = default;

  // ---- the connection ----
  virtual bool OdbcIsOpen() const = 0;
  // The stored link is not connected and sales wait for it.
  virtual bool OdbcWaiting() const = 0;
  // Whether the open link still answers a statement.
  virtual bool Answers() = 0;
  // The statements the open link has run so far (0 none open): a commit
  // tells by them whether it sent the link anything.
  virtual uint64_t StatementsRun() const = 0;
  // Whether the open link is inside a transaction.
  virtual bool InTransaction() const = 0;
  // Whether the link's map posts sales outside (each with its row among
  // the posted sales).
  virtual bool PostsSales() const = 0;

  // ---- the time a key, a start or an idle tick may wait on the link ----
  // While a Budget lives, every call to the outside database spends from
  // one time allowed (the outermost Budget's): however many statements a
  // piece of work runs and however slowly each is answered, it waits on
  // the link no longer than that; past it the link is given up as for a
  // database that does not answer, and the sale is kept here.
  virtual void HoldBudget() = 0;
  virtual void ReleaseBudget() = 0;
  class Budget {
   public:
    explicit Budget(OutsidePosting& link) : link_(link) { link_.HoldBudget(); }
    ~Budget() { link_.ReleaseBudget(); }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

   private:
    OutsidePosting& link_;
  };

  // ---- failures held back while the link works quietly ----
  // While a Quiet lives (a commit, a start, a reconnect), the link's
  // failures are held back instead of shown, the first one's text kept;
  // its work waits on the link within one Budget.
  class Quiet {
   public:
    explicit Quiet(OutsidePosting& link) : link_(link), budget_(link), was_(link.SetQuiet(true)) {
      link_.ClearFailure();
    }
    ~Quiet() { link_.SetQuiet(was_); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    OutsidePosting& link_;
    Budget budget_;
    bool was_;
  };
  // Sets whether failures are held back; answers whether they were.
  virtual bool SetQuiet(bool quiet) = 0;
  virtual bool IsQuiet() const = 0;
  virtual bool Failed() const = 0;
  virtual const std::string& Failure() const = 0;
  virtual void ClearFailure() = 0;
  // Why a link cannot post: its outside database went away, is busy, its
  // table of posted sales cannot be used, or it cannot write (a full disk,
  // a read-only database, a commit it refused); or the disk here would not
  // read the link's own table, its field map names columns the outside
  // tables lack, or the link's table lost records of its map; or the
  // outside database refused what a sale wrote (a table or a column gone,
  // a constraint, a type): the sale is kept all the same.
  enum class Away { Gone, Busy, PostedTable, Unwritable, Unreadable, FieldMap, MapLost, Refused };
  // The link cannot post: it is dropped and waits to be tried again, the
  // clerk told once for each reason (why: the driver's message).
  virtual void Lost(const std::string& why, Away away = Away::Gone) = 0;
  // After a failure held back while quiet: true (after Lost), the link
  // cannot post now and the sale waits for it; whatever the outside
  // database answered, it never refuses a sale here. False when nothing
  // failed.
  virtual bool WaitIfCannotPost() = 0;
  // While a sale goes in, what the link tells of itself (that sales are
  // kept on this register) waits for the sale's outcome: it is shown once
  // the sale is committed here, and kept for the next sale that is when
  // this one is not, so that no sale is said kept here and then refused.
  virtual void HoldTells() = 0;
  virtual void ReleaseTells(bool committed) = 0;
  class TellsHeld {
   public:
    explicit TellsHeld(OutsidePosting& link) : link_(link) { link_.HoldTells(); }
    ~TellsHeld() { link_.ReleaseTells(committed); }
    TellsHeld(const TellsHeld&) = delete;
    TellsHeld& operator=(const TellsHeld&) = delete;
    bool committed = false;

   private:
    OutsidePosting& link_;
  };

  // ---- the link's steps inside a commit ----
  virtual int32_t OdbcBeginTrans() = 0;
  virtual int32_t OdbcCommit() = 0;
  virtual int32_t OdbcRollback() = 0;
  virtual int32_t OdbcInsertSettlement(OdbcPostContext* context) = 0;
  virtual int32_t OdbcDropStatements(OdbcPostContext* context) = 0;
  virtual int32_t OdbcLinePoints(const char* customerCode, int32_t points, int32_t reverse) = 0;
  virtual int32_t OdbcLinePluSale(OdbcPostContext* context, const void* line, int32_t reverse) = 0;
  virtual int32_t OdbcLineSales(OdbcPostContext* context, const void* line, int32_t reverse) = 0;
  // The local time (seconds since 1970) the posted rows carry; 0 now.
  virtual void SetSaleTime(int64_t seconds) = 0;
  // The sale's row among the posted sales (by its closing record): 1 done,
  // 0 the link posts no sales, -1 failed; 2 the table's key refused the
  // row (a row of the sale itself, or of another sale under its number
  // where the key is on fewer columns: OdbcPostedUnder tells which), without
  // a message, the transaction to be rolled back.
  virtual int32_t OdbcMarkPosted(const uint8_t* closing) = 0;
  // Whether the outside database holds the sale already: 1, 0, or -1 failed.
  virtual int32_t OdbcWasPosted(const uint8_t* closing) = 0;
  // The rows of the posted sales under the sale's number: its store and
  // machine text, its day and its receipt number, whichever sale they are,
  // asked on the open link (inside the posting's transaction when one is
  // begun): how many, or -1 failed (after the driver's message).
  virtual int32_t OdbcPostedUnder(const uint8_t* closing, std::vector<PostedSale>* sales) = 0;
  // The posted sales of the day (a DOS date) for the store and machine
  // text `shop`, asked quietly on the stored link (connected for this alone
  // when it is not yet): how many, 0 when there is no stored link, or -1
  // when they could not be asked.
  virtual int32_t OdbcPostedSales(const std::string& shop, uint16_t date, std::vector<PostedSale>* sales) = 0;

  // ---- the engine opening and closing its project ----
  // Upkeep of the link records of older projects: 0 or -1.
  virtual int32_t CheckOdbcLinkRecords() = 0;
  // The stored link (connection string `header`, empty when none)
  // connected, quietly.
  virtual void Start(const char* header) = 0;
  virtual void CloseConnection() = 0;
};

// The receipt CSV of a committed sale.
class ReceiptExport {
 public:
  virtual ~ReceiptExport() = default;
  // The sale's rows appended to the receipt CSV of the settings (path null),
  // or to the file at path (260 bytes in/out): 0 or -1.
  virtual int32_t ExportReceiptCsv(uint32_t modeCode, MemoryBlockHandle lines, int32_t quantity, int32_t lastReceipt,
                                   int32_t callerValue, char* path) = 0;
};

// Made for each engine where the register is put together.
std::unique_ptr<OutsidePosting> MakeOutsidePosting(CRegCom& engine);
std::unique_ptr<ReceiptExport> MakeReceiptExport(CRegCom& engine);

}  // namespace varnex::reg
