// ODBC (unixODBC): a connection made without prompting, its transactions,
// statements executed directly with bound parameters, fetched values, the
// catalog listings and the driver's diagnostics as texts.
//
// Texts: every text that crosses this interface (connection strings,
// statements, text parameters and values, table and column names,
// diagnostics) is code page 932, as the register keeps its texts. Towards
// the driver the layer speaks UTF-8 (the narrow ODBC calls with UTF-8 bytes):
// an SQLite database then holds ordinary UTF-8 texts, and the PostgreSQL
// driver takes the narrow texts as UTF-8 once the character type of the
// process is a UTF-8 one, which the first connection makes sure of (it sets
// LC_CTYPE to "C.UTF-8" when the current one is not UTF-8).
//
// Parameters are copied when they are bound (converted texts included), so
// the caller's buffers may change after the bind; a bound parameter holds
// until the statement is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::odbc {

// SQL data types, numbered as ODBC numbers them (the register stores them).
inline constexpr int16_t kSqlChar = 1, kSqlNumeric = 2, kSqlDecimal = 3, kSqlInteger = 4, kSqlSmallInt = 5,
                         kSqlFloat = 6, kSqlReal = 7, kSqlDouble = 8, kSqlDate = 9, kSqlTimestamp = 11,
                         kSqlVarChar = 12, kSqlTypeDate = 91, kSqlTypeTimestamp = 93, kSqlLongVarChar = -1,
                         kSqlBigInt = -5, kSqlTinyInt = -6, kSqlBit = -7, kSqlWChar = -8, kSqlWVarChar = -9,
                         kSqlWLongVarChar = -10;

// How a value is held on the caller's side.
enum class CType { Text, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, Float, Double, Timestamp, Bit };

// Indicator of a fetched SQL NULL.
inline constexpr int64_t kNullData = -1;

// The ODBC timestamp structure, 16 bytes: year, month, day, hour, minute,
// second, fraction (nanoseconds).
struct Timestamp {
  int16_t year;
  uint16_t month, day, hour, minute, second;
  uint32_t fraction;
};
static_assert(sizeof(Timestamp) == 16, "the ODBC timestamp structure is 16 bytes");

class Statement;
class Worker;

// Time allowed to the calls of a piece of work (Connection::setTimeAllowed).
class TimeAllowed {
 public:
  explicit TimeAllowed(int milliseconds = 0) : leftNs_(static_cast<uint64_t>(milliseconds) * 1000000u) {}
  uint64_t leftNs() const { return leftNs_; }
  void spend(uint64_t ns) { leftNs_ = ns >= leftNs_ ? 0 : leftNs_ - ns; }

 private:
  uint64_t leftNs_;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // SQLDriverConnect without any prompt. False with lastError() set.
  // driverAttributes follow the string as they are, already in the
  // driver's own encoding: a native path (bytes, usually UTF-8) that code
  // page 932 may not hold.
  bool open(std::string_view connectString, std::string_view driverAttributes = {});
  void close();
  bool isOpen() const { return connected_; }

  // A database across a network may stop answering without the connection
  // being cut (a cable pulled at a switch, a frozen server): the driver then
  // waits on its socket for as long as that lasts. With a time limit (in
  // milliseconds, set before open; 0, the default, none) every call to the
  // driver on this connection and its statements runs on a thread of the
  // connection's own, and the caller waits for it no longer than the limit:
  // a call that runs out of time fails (state 08S01) and the connection is
  // given up, every later call failing at once; the driver's thread ends
  // the work (rolled back) and closes the connection whenever the call
  // returns. The connect itself has the same limit.
  void setTimeLimit(int milliseconds) { limitMs_ = milliseconds; }
  int timeLimit() const { return limitMs_; }
  // One time allowed to several calls (null, the default: none; not
  // owned, it must outlive its use here): each call of a connection with a
  // time limit waits no longer than what is left of it, and once it is
  // spent the next call is not made: the connection is given up as for a
  // call that ran out of time. The time each call takes is spent from it,
  // on any connection that shares it: a piece of work of many statements
  // waits on the database no longer than the time allowed, however slowly
  // each one is answered, while the caller's own work between the calls
  // spends none of it.
  void setTimeAllowed(TimeAllowed* allowed) { allowed_ = allowed; }
  // Whether a call ran out of time and the connection was given up.
  bool givenUp() const;
  // For a connection given up: whether the call that ran out of time has
  // returned since (the network or the server answers again), asked at any
  // time, the connection closed or gone. Empty when nothing was given up.
  std::function<bool()> answeredAfterGivingUp() const;
  // The string the driver manager completed (what the connection used).
  const std::string& connectString() const { return completed_; }

  // Manual-commit mode on or off; commit or roll back the open work.
  bool setAutoCommit(bool on);
  bool commit();
  bool rollback();

  // Statements executed on this connection so far (whatever their outcome):
  // a unit of work in which the count did not move sent the database nothing.
  uint64_t executions() const { return executions_; }

  // The driver's identifier quote character (0 when it reports none) and the
  // name of the database it reaches.
  char identifierQuote() const { return quote_; }
  const std::string& dbmsName() const { return dbms_; }

  // The last failure of this connection: "[state] message" text and state.
  const std::string& lastError() const { return error_; }
  const std::string& lastState() const { return state_; }

 private:
  friend class Statement;
  void takeDiagnostic(const char* what);
  void takeTimeout();
  // Runs a call to the driver: on the connection's thread within the time
  // limit when there is one (kTimedOut when it ran out of time or the
  // connection was given up), else here.
  int call(std::function<int()> fn);
  void* env_ = nullptr;
  int limitMs_ = 0;
  TimeAllowed* allowed_ = nullptr;
  std::shared_ptr<Worker> worker_;
  // The thread of the last open given up, kept past the close to tell when
  // its stuck call returns.
  std::shared_ptr<Worker> givenUpWorker_;
  void* dbc_ = nullptr;
  bool connected_ = false;
  uint64_t executions_ = 0;
  char quote_ = 0;
  std::string dbms_;
  std::string completed_;
  std::string error_;
  std::string state_;
};

class Statement {
 public:
  enum class Fetch { Row, End, Error };

  // A statement on the open connection; null (with the connection's
  // lastError set) when it cannot be made.
  static std::unique_ptr<Statement> allocate(Connection& connection);
  // Statements of this process made and not yet freed (every connection).
  static int64_t liveCount();
  // Statements the driver was given to prepare so far (run; every
  // connection of this process).
  static int64_t preparations();
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool execute(std::string_view sql);
  // The same, with the statement prepared once: the same text again (with
  // new parameters bound) is only executed, so a statement run again and
  // again is parsed by the driver once. A failed run closes the statement
  // (cursor and parameters) at once and prepares it afresh next time: the
  // PostgreSQL driver loses memory of a prepared statement left open after
  // its execution failed.
  bool run(std::string_view sql);
  Fetch fetch();
  // Closes the cursor and forgets the bound parameters; the statement can
  // be used again.
  bool close();

  // Parameter n (from 1): a text of the given SQL type (its own length, no
  // terminating zero), a value of a C type, or NULL.
  bool bindText(int n, int16_t sqlType, uint32_t columnSize, std::string_view text);
  bool bindValue(int n, CType type, int16_t sqlType, uint32_t columnSize, const void* value);

  // Column n (from 1) of the current row. Text: at most 4095 bytes as the
  // driver sends them, then in code page 932. Values: written to out (the
  // size of the C type, 16 for a timestamp). indicator: kNullData for NULL,
  // else the length.
  bool getText(int column, std::string& text, int64_t& indicator);
  bool getValue(int column, CType type, void* out, int64_t& indicator);

  // Catalog listings (result sets as ODBC defines them).
  bool tables(std::string_view tableTypes);                 // all catalogs, schemas and names
  bool columns(std::string_view table);                     // all catalogs, schemas and columns

  const std::string& lastError() const { return error_; }
  const std::string& lastState() const { return state_; }

 private:
  Statement(Connection& connection, void* handle);
  int call(std::function<int()> fn) { return connection_.call(std::move(fn)); }
  bool failed(const char* what);
  bool fail(const std::string& text);
  struct Parameters;
  Connection& connection_;
  void* stmt_;
  std::shared_ptr<Parameters> parameters_;
  std::shared_ptr<Worker> worker_;  // the connection's thread when it has one
  std::string prepared_;  // the text prepared on the statement (run)
  std::string error_;
  std::string state_;
};

// What the driver manager knows: the data sources of odbc.ini (the user's
// and the system's, each name with its driver's description) and the
// installed drivers of odbcinst.ini. Empty lists when there are none.
struct DataSource {
  std::string name;
  std::string description;
};
std::vector<DataSource> dataSources();
std::vector<std::string> drivers();

// What a failure's diagnostic (its state and "[state] message" text) says,
// for the drivers that report the database's own condition: a unique key
// refused the row; or the database was busy, so that a later try may pass
// (a lock held by another session past the time allowed, a statement that
// ran out of time, a deadlock or serialisation failure, SQLite's locked
// database, whose driver reports only its engine's message).
bool isDuplicateKey(std::string_view state, std::string_view text);
bool isBusy(std::string_view state, std::string_view text);
// Or the database cannot write now: its disk is full, it is read-only, or
// its disk failed a write (a later try may pass once that is put right).
bool isUnwritable(std::string_view state, std::string_view text);

}  // namespace platform::odbc
