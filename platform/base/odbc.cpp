#include "platform/base/odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/cp932.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/odbc_hooks.h"
#include "platform/base/precise_clock.h"
#include "platform/base/shared_state.h"

namespace platform::odbc {

namespace {

// The narrow ODBC calls of the PostgreSQL driver read UTF-8 only under a
// UTF-8 character type; made so once, before the first connection.
void ensureUtf8CharacterType() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    std::string name = current ? current : "";
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name.find("UTF-8") == std::string::npos && name.find("UTF8") == std::string::npos)
      std::setlocale(LC_CTYPE, "C.UTF-8");
  });
}

// A text of the register (code page 932) for the driver. A text cut in the
// middle of its last double-byte character loses that lone lead byte.
bool toDriver(std::string_view cp932, std::string& utf8) {
  size_t bad = 0;
  if (cp932ToUtf8(cp932, utf8, &bad)) return true;
  if (bad + 1 == cp932.size() && cp932::isLeadByte(static_cast<uint8_t>(cp932[bad])))
    return cp932ToUtf8(cp932.substr(0, bad), utf8);
  return false;
}

// A text of the driver for the register; a sequence cut at the end of the
// buffer is dropped.
bool fromDriver(std::string_view utf8, std::string& cp932) {
  size_t end = utf8.size();
  // Step back over an incomplete last sequence.
  size_t start = end;
  while (start > 0 && (static_cast<uint8_t>(utf8[start - 1]) & 0xC0) == 0x80 && end - start < 3) --start;
  if (start > 0) {
    const uint8_t lead = static_cast<uint8_t>(utf8[start - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > 1 && end - (start - 1) < need) end = start - 1;
  }
  return utf8ToCp932(utf8.substr(0, end), cp932);
}

std::string diagnosticOf(SQLSMALLINT type, SQLHANDLE handle, std::string& state) {
  std::string text;
  state.clear();
  for (SQLSMALLINT i = 1; i <= 3; ++i) {
    SQLCHAR s[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, s, &native, message, sizeof message, &length))) break;
    if (i == 1) state = reinterpret_cast<const char*>(s);
    if (!text.empty()) text += "\n";
    text += "[";
    text += reinterpret_cast<const char*>(s);
    text += "] ";
    text += reinterpret_cast<const char*>(message);
  }
  return toCp932Lossy(text);
}

SQLSMALLINT cTypeOf(CType t) {
  switch (t) {
    case CType::Text: return SQL_C_CHAR;
    case CType::Int8: return SQL_C_STINYINT;
    case CType::UInt8: return SQL_C_UTINYINT;
    case CType::Int16: return SQL_C_SSHORT;
    case CType::UInt16: return SQL_C_USHORT;
    case CType::Int32: return SQL_C_SLONG;
    case CType::UInt32: return SQL_C_ULONG;
    case CType::Int64: return SQL_C_SBIGINT;
    case CType::Float: return SQL_C_FLOAT;
    case CType::Double: return SQL_C_DOUBLE;
    case CType::Timestamp: return SQL_C_TYPE_TIMESTAMP;
    case CType::Bit: return SQL_C_BIT;
  }
  return SQL_C_CHAR;
}

size_t sizeOf(CType t) {
  switch (t) {
    case CType::Int8: case CType::UInt8: case CType::Bit: return 1;
    case CType::Int16: case CType::UInt16: return 2;
    case CType::Int32: case CType::UInt32: case CType::Float: return 4;
    case CType::Int64: case CType::Double: return 8;
    case CType::Timestamp: return 16;
    case CType::Text: return 0;
  }
  return 0;
}

// The driver's SQL type for a bound value: timestamps as ODBC 3 names them.
SQLSMALLINT sqlTypeOf(int16_t t) {
  if (t == kSqlTimestamp) return SQL_TYPE_TIMESTAMP;
  if (t == kSqlDate) return SQL_TYPE_DATE;
  return t;
}

PLATFORM_SHARED_STATE std::atomic<StatementInterposer>& sharedStatementInterposer() {
  static std::atomic<StatementInterposer> interposer{nullptr};
  return interposer;
}

void interposeStatement(std::string_view sql) {
  if (StatementInterposer interposer = sharedStatementInterposer().load()) interposer(sql);
}

}  // namespace

void setStatementInterposer(StatementInterposer interposer) { sharedStatementInterposer() = interposer; }

// ---- the thread of a connection with a time limit ------------------------

// A call that ran out of time, or was never made on a connection given up
// (no return code of ODBC's).
constexpr int kTimedOut = -1000;

// Runs the calls of one connection, one after the other, on a thread of its
// own. The caller waits for each within the limit; once one runs out of
// time the connection is given up: no later call is made, and only the
// clean-ups posted after it (freeing statements, rolling back, closing) still
// run, whenever the stuck call returns. The thread holds itself (and the
// calls hold their own copies of what they use), so the connection and its
// statements may go meanwhile.
class Worker {
 public:
  explicit Worker(int limitMs) : limitMs_(limitMs) {}

  static std::shared_ptr<Worker> start(int limitMs) {
    auto worker = std::make_shared<Worker>(limitMs);
    std::thread([worker] { worker->loop(); }).detach();
    return worker;
  }

  bool givenUp() const { return givenUp_.load(); }

  // Given up, and the call that ran out of time has since returned, with
  // every clean-up after it: the database answered after all.
  bool answeredSince() {
    std::lock_guard<std::mutex> lock(mutex_);
    return givenUp_ && !running_ && tasks_.empty();
  }

  // Runs fn on the thread and waits for it within the limit, or for waitMs
  // when that is shorter (the rest of the caller's time allowed).
  int call(std::function<int()> fn, int waitMs = std::numeric_limits<int>::max()) {
    if (givenUp_) return kTimedOut;
    if (waitMs <= 0) {
      givenUp_ = true;
      return kTimedOut;
    }
    struct Result {
      bool done = false;
      int rc = 0;
    };
    auto result = std::make_shared<Result>();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) return kTimedOut;
    tasks_.push_back([this, result, fn = std::move(fn)] {
      const int rc = fn();
      std::lock_guard<std::mutex> done(mutex_);
      result->rc = rc;
      result->done = true;
      done_.notify_all();
    });
    work_.notify_one();
    if (!done_.wait_for(lock, std::chrono::milliseconds(std::min(limitMs_, waitMs)), [&] { return result->done; })) {
      givenUp_ = true;
      return kTimedOut;
    }
    return result->rc;
  }

  // Runs fn on the thread after the calls before it, without waiting, given
  // up or not (a clean-up). Dropped once the thread has stopped.
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(fn));
    work_.notify_one();
  }

  // The thread ends once the calls posted so far have run.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    work_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
      }
      task();
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
  }

  const int limitMs_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool running_ = false;  // a task is on the thread now
  std::atomic<bool> givenUp_{false};
};


// ---- connection ----------------------------------------------------------

Connection::Connection() = default;

Connection::~Connection() { close(); }

bool Connection::givenUp() const { return worker_ && worker_->givenUp(); }

std::function<bool()> Connection::answeredAfterGivingUp() const {
  std::shared_ptr<Worker> worker = givenUp() ? worker_ : givenUpWorker_;
  if (!worker) return {};
  return [worker] { return worker->answeredSince(); };
}

int Connection::call(std::function<int()> fn) {
  if (!worker_) return fn();
  if (!allowed_) return worker_->call(std::move(fn), limitMs_);
  // What is left of the time allowed, rounded up to whole milliseconds: a
  // call is made only while some is left.
  const uint64_t leftMs = (allowed_->leftNs() + 999999) / 1000000;
  const int waitMs = static_cast<int>(std::min<uint64_t>(leftMs, static_cast<uint64_t>(limitMs_)));
  const uint64_t began = platform::monotonicNanoseconds();
  const int rc = worker_->call(std::move(fn), waitMs);
  allowed_->spend(platform::monotonicNanoseconds() - began);
  return rc;
}

void Connection::takeTimeout() {
  state_ = "08S01";
  error_ = "[08S01] the database did not answer within " + std::to_string(limitMs_) +
           " ms; the connection was given up";
}

void Connection::takeDiagnostic(const char* what) {
  if (givenUp()) return takeTimeout();
  SQLHDBC dbc = dbc_;
  SQLHENV env = env_;
  auto text = std::make_shared<std::string>();
  auto state = std::make_shared<std::string>();
  if (call([=] {
        *text = dbc ? diagnosticOf(SQL_HANDLE_DBC, dbc, *state) : std::string();
        if (text->empty() && env) *text = diagnosticOf(SQL_HANDLE_ENV, env, *state);
        return 0;
      }) == kTimedOut)
    return takeTimeout();
  error_ = *text;
  state_ = *state;
  if (error_.empty()) error_ = what;
}

bool Connection::open(std::string_view connectString, std::string_view driverAttributes) {
  close();
  givenUpWorker_.reset();
  ensureUtf8CharacterType();
  error_.clear();
  state_.clear();
  // The handles are made here, no call to the database yet; the connect
  // and every call after it go to the connection's thread when it has one.
  if (limitMs_ > 0) worker_ = Worker::start(limitMs_);
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    error_ = "ODBC environment cannot be made";
    close();
    return false;
  }
  env_ = env;
  if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    takeDiagnostic("ODBC version 3 refused");
    close();
    return false;
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    takeDiagnostic("ODBC connection cannot be made");
    close();
    return false;
  }
  dbc_ = dbc;
  std::string in;
  if (!toDriver(connectString, in)) {
    error_ = "connection string is not valid code page 932";
    close();
    return false;
  }
  if (!driverAttributes.empty()) {
    if (!in.empty() && in.back() != ';') in += ';';
    in += driverAttributes;
  }
  // What the connect gives back lives as long as the call, which may
  // outlast this one.
  struct Connect {
    std::string in;
    std::vector<SQLCHAR> out = std::vector<SQLCHAR>(4096);
    SQLSMALLINT length = 0;
    std::string completed;
    std::string dbms;
    char quote = 0;
  };
  auto c = std::make_shared<Connect>();
  c->in = std::move(in);
  SQLRETURN rc = static_cast<SQLRETURN>(call([dbc, c]() -> int {
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(c->in.data()),
                                    static_cast<SQLSMALLINT>(c->in.size()), c->out.data(),
                                    static_cast<SQLSMALLINT>(c->out.size()), &c->length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) return rc;
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(c->length, 0)), c->out.size() - 1);
    c->completed.assign(reinterpret_cast<const char*>(c->out.data()), n);
    c->completed.resize(std::strlen(c->completed.c_str()));
    char info[64] = {};
    SQLSMALLINT infoLength = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_IDENTIFIER_QUOTE_CHAR, info, sizeof info, &infoLength)) && info[0] != ' ')
      c->quote = info[0];
    std::memset(info, 0, sizeof info);
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, info, sizeof info, &infoLength))) c->dbms = info;
    return rc;
  }));
  if (rc == kTimedOut) {
    // The connect may still succeed once the network answers: the
    // connection's thread then closes it (close sees it given up).
    connected_ = true;
    takeTimeout();
    std::string error = error_, state = state_;
    close();
    error_ = error;
    state_ = state;
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) {
    takeDiagnostic("connection refused");
    std::string error = error_, state = state_;
    close();
    error_ = error;
    state_ = state;
    return false;
  }
  connected_ = true;
  completed_ = toCp932Lossy(c->completed);
  quote_ = c->quote;
  dbms_ = c->dbms;
  return true;
}

void Connection::close() {
  SQLHDBC dbc = dbc_;
  SQLHENV env = env_;
  const bool connected = connected_;
  auto closeAll = [dbc, env, connected] {
    if (dbc) {
      // A connect that ran out of time may have connected meanwhile (or
      // not): the disconnect is tried either way.
      if (connected) {
        // Work left open is not kept.
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
        SQLDisconnect(dbc);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  };
  if (worker_) {
    // On the connection's thread, after what it still runs; waited for
    // within the limit unless the connection was given up.
    if (worker_->givenUp()) {
      worker_->post(closeAll);
    } else {
      worker_->call([closeAll] {
        closeAll();
        return 0;
      });
      // Given up during the close: the thread still closes it.
    }
    if (worker_->givenUp()) givenUpWorker_ = worker_;
    worker_->stop();
    worker_.reset();
  } else {
    closeAll();
  }
  dbc_ = nullptr;
  env_ = nullptr;
  connected_ = false;
  quote_ = 0;
  dbms_.clear();
  completed_.clear();
}

bool Connection::setAutoCommit(bool on) {
  if (!connected_) return false;
  SQLHDBC dbc = dbc_;
  const int rc = call([dbc, on] {
    return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                             reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
  });
  if (SQL_SUCCEEDED(rc)) return true;
  takeDiagnostic("auto-commit cannot be changed");
  return false;
}

bool Connection::commit() {
  if (!connected_) return false;
  interposeStatement("COMMIT");
  platform::interposeAt("<ODBC commit>");
  SQLHDBC dbc = dbc_;
  if (SQL_SUCCEEDED(call([dbc] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); }))) {
    platform::interposeAt("<ODBC committed>");
    return true;
  }
  takeDiagnostic("commit failed");
  return false;
}

bool Connection::rollback() {
  if (!connected_) return false;
  SQLHDBC dbc = dbc_;
  if (SQL_SUCCEEDED(call([dbc] { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK); }))) return true;
  takeDiagnostic("rollback failed");
  return false;
}

// ---- statement -------------------------------------------------------------

struct Statement::Parameters {
  std::deque<std::string> buffers;
  std::deque<SQLLEN> indicators;
};

// One count for the whole process, whichever copy of this layer made the
// statement.
PLATFORM_SHARED_STATE std::atomic<int64_t>& sharedLiveStatements() {
  static std::atomic<int64_t> count{0};
  return count;
}

int64_t Statement::liveCount() { return sharedLiveStatements().load(); }

PLATFORM_SHARED_STATE std::atomic<int64_t>& sharedPreparations() {
  static std::atomic<int64_t> count{0};
  return count;
}

int64_t Statement::preparations() { return sharedPreparations().load(); }

std::unique_ptr<Statement> Statement::allocate(Connection& connection) {
  if (!connection.connected_) {
    connection.error_ = "no open connection";
    connection.state_.clear();
    return nullptr;
  }
  auto made = std::make_shared<SQLHSTMT>(nullptr);
  SQLHDBC dbc = connection.dbc_;
  if (!SQL_SUCCEEDED(connection.call([dbc, made] { return SQLAllocHandle(SQL_HANDLE_STMT, dbc, made.get()); }))) {
    connection.takeDiagnostic("statement cannot be made");
    return nullptr;
  }
  std::unique_ptr<Statement> s(new Statement(connection, *made));
  s->parameters_ = std::make_shared<Parameters>();
  s->worker_ = connection.worker_;
  return s;
}

Statement::Statement(Connection& connection, void* handle) : connection_(connection), stmt_(handle) {
  ++sharedLiveStatements();
}

Statement::~Statement() {
  if (stmt_) {
    SQLHSTMT stmt = stmt_;
    if (worker_ && worker_->givenUp()) {
      // After the call the connection's thread is stuck in, the bound
      // buffers kept until then; dropped when the connection closed
      // meanwhile (its disconnect freed the statement).
      worker_->post([stmt, keep = parameters_] { SQLFreeHandle(SQL_HANDLE_STMT, stmt); });
    } else if (worker_) {
      worker_->call([stmt, keep = parameters_] { return SQLFreeHandle(SQL_HANDLE_STMT, stmt); });
    } else {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
  }
  --sharedLiveStatements();
}

bool Statement::failed(const char* what) {
  if (connection_.givenUp()) {
    connection_.takeTimeout();
    error_ = connection_.error_;
    state_ = connection_.state_;
    return false;
  }
  SQLHSTMT stmt = stmt_;
  auto text = std::make_shared<std::string>();
  auto state = std::make_shared<std::string>();
  if (call([=] {
        *text = diagnosticOf(SQL_HANDLE_STMT, stmt, *state);
        return 0;
      }) == kTimedOut) {
    connection_.takeTimeout();
    error_ = connection_.error_;
    state_ = connection_.state_;
    return false;
  }
  error_ = *text;
  state_ = *state;
  if (error_.empty()) error_ = what;
  return false;
}

bool Statement::fail(const std::string& text) {
  error_ = text;
  state_.clear();
  return false;
}

bool Statement::execute(std::string_view sql) {
  std::string text;
  if (!toDriver(sql, text)) return fail("statement is not valid code page 932");
  ++connection_.executions_;
  prepared_.clear();  // what run prepared is gone
  interposeStatement(sql);
  SQLHSTMT stmt = stmt_;
  const int rc = call([stmt, text = std::move(text)]() mutable {
    return SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  });
  // An UPDATE that touches no row answers SQL_NO_DATA: that is no failure.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
  return failed("execution failed");
}

bool Statement::run(std::string_view sql) {
  std::string text;
  if (!toDriver(sql, text)) return fail("statement is not valid code page 932");
  ++connection_.executions_;
  interposeStatement(sql);
  SQLHSTMT stmt = stmt_;
  if (text != prepared_) {
    prepared_.clear();
    auto held = std::make_shared<std::string>(text);
    if (!SQL_SUCCEEDED(call([stmt, held] {
          return SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(held->data()), static_cast<SQLINTEGER>(held->size()));
        })))
      return failed("preparing the statement failed");
    prepared_ = std::move(text);
    ++sharedPreparations();
  }
  const int rc = call([stmt] { return SQLExecute(stmt); });
  if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return true;
  failed("execution failed");
  // Closed now: left open after the failure, the PostgreSQL driver loses
  // memory when the statement is freed.
  prepared_.clear();
  call([stmt] {
    SQLFreeStmt(stmt, SQL_CLOSE);
    return SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  });
  return false;
}

Statement::Fetch Statement::fetch() {
  SQLHSTMT stmt = stmt_;
  const int rc = call([stmt] { return SQLFetch(stmt); });
  if (rc == SQL_NO_DATA) return Fetch::End;
  if (SQL_SUCCEEDED(rc)) return Fetch::Row;
  failed("fetch failed");
  return Fetch::Error;
}

bool Statement::close() {
  SQLHSTMT stmt = stmt_;
  // The buffers go once the driver lets go of them (on its thread, when
  // there is one).
  auto old = std::make_shared<Parameters>();
  std::swap(*old, *parameters_);
  auto closeIt = [stmt, old] {
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    return SQLFreeStmt(stmt, SQL_CLOSE);
  };
  // A connection given up may still have the driver inside a call that
  // reads these buffers: they go after it, on its thread.
  if (worker_ && worker_->givenUp()) {
    worker_->post([closeIt] { closeIt(); });
    return failed("closing the statement failed");
  }
  if (SQL_SUCCEEDED(call(closeIt))) return true;
  return failed("closing the statement failed");
}

bool Statement::bindText(int n, int16_t sqlType, uint32_t columnSize, std::string_view text) {
  std::string utf8;
  if (!toDriver(text, utf8)) return fail("parameter is not valid code page 932");
  parameters_->buffers.push_back(std::move(utf8));
  std::string& buffer = parameters_->buffers.back();
  parameters_->indicators.push_back(static_cast<SQLLEN>(buffer.size()));
  SQLLEN* indicator = &parameters_->indicators.back();
  // The converted text may be longer than the register's field.
  const SQLULEN size = std::max<SQLULEN>(std::max<SQLULEN>(columnSize, buffer.size()), 1);
  const SQLSMALLINT type = sqlType == 0 ? SQL_VARCHAR : sqlTypeOf(sqlType);
  SQLHSTMT stmt = stmt_;
  char* data = buffer.data();
  const SQLLEN length = static_cast<SQLLEN>(buffer.size());
  const int rc = call([=] {
    return SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_CHAR, type, size, 0, data,
                            length, indicator);
  });
  return SQL_SUCCEEDED(rc) || failed("binding a parameter failed");
}

bool Statement::bindValue(int n, CType type, int16_t sqlType, uint32_t columnSize, const void* value) {
  if (type == CType::Text) return bindText(n, sqlType, columnSize, static_cast<const char*>(value));
  const size_t size = sizeOf(type);
  parameters_->buffers.emplace_back(static_cast<const char*>(value), size);
  std::string& buffer = parameters_->buffers.back();
  parameters_->indicators.push_back(static_cast<SQLLEN>(size));
  SQLLEN* indicator = &parameters_->indicators.back();
  const SQLSMALLINT target = sqlType == 0 ? SQL_INTEGER : sqlTypeOf(sqlType);
  SQLSMALLINT digits = 0;
  SQLULEN column = columnSize;
  if (type == CType::Timestamp) column = 19;
  SQLHSTMT stmt = stmt_;
  char* data = buffer.data();
  const SQLSMALLINT cType = cTypeOf(type);
  const int rc = call([=] {
    return SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, cType, target, column, digits, data,
                            static_cast<SQLLEN>(size), indicator);
  });
  return SQL_SUCCEEDED(rc) || failed("binding a parameter failed");
}

bool Statement::getText(int column, std::string& text, int64_t& indicator) {
  struct Read {
    std::vector<char> buffer = std::vector<char>(4096, 0);
    SQLLEN length = 0;
  };
  auto r = std::make_shared<Read>();
  SQLHSTMT stmt = stmt_;
  const int rc = call([stmt, column, r] {
    return SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, r->buffer.data(),
                      static_cast<SQLLEN>(r->buffer.size()), &r->length);
  });
  if (!SQL_SUCCEEDED(rc)) return failed("reading a column failed");
  const std::vector<char>& buffer = r->buffer;
  const SQLLEN length = r->length;
  text.clear();
  if (length == SQL_NULL_DATA) {
    indicator = kNullData;
    return true;
  }
  size_t n = length == SQL_NO_TOTAL || length < 0 || static_cast<size_t>(length) > buffer.size() - 1
                 ? std::strlen(buffer.data())
                 : static_cast<size_t>(length);
  if (!fromDriver(std::string_view(buffer.data(), n), text))
    return fail("column " + std::to_string(column) + " holds a text that code page 932 cannot hold");
  indicator = static_cast<int64_t>(text.size());
  return true;
}

bool Statement::getValue(int column, CType type, void* out, int64_t& indicator) {
  if (type == CType::Text) {
    std::string text;
    if (!getText(column, text, indicator)) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
  }
  struct Read {
    alignas(16) unsigned char buffer[16] = {};
    SQLLEN length = 0;
  };
  auto r = std::make_shared<Read>();
  SQLHSTMT stmt = stmt_;
  const SQLSMALLINT cType = cTypeOf(type);
  const int rc = call([stmt, column, cType, r] {
    return SQLGetData(stmt, static_cast<SQLUSMALLINT>(column), cType, r->buffer, sizeof r->buffer, &r->length);
  });
  if (!SQL_SUCCEEDED(rc)) return failed("reading a column failed");
  if (r->length == SQL_NULL_DATA) {
    indicator = kNullData;
    return true;
  }
  std::memcpy(out, r->buffer, sizeOf(type));
  indicator = static_cast<int64_t>(sizeOf(type));
  return true;
}

bool Statement::tables(std::string_view tableTypes) {
  SQLHSTMT stmt = stmt_;
  const int rc = call([stmt, types = std::string(tableTypes)]() mutable {
    return SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0,
                     types.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(types.data()), types.empty() ? 0 : SQL_NTS);
  });
  return SQL_SUCCEEDED(rc) || failed("listing the tables failed");
}

bool Statement::columns(std::string_view table) {
  std::string name;
  if (!toDriver(table, name)) return fail("table name is not valid code page 932");
  SQLHSTMT stmt = stmt_;
  const int rc = call([stmt, name = std::move(name)]() mutable {
    return SQLColumns(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS, nullptr, 0);
  });
  return SQL_SUCCEEDED(rc) || failed("listing the columns failed");
}

namespace {

// Runs fn with an ODBC 3 environment made for the listing.
template <typename Fn>
void withEnvironment(Fn fn) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return;
  if (SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
    fn(env);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace

std::vector<DataSource> dataSources() {
  std::vector<DataSource> out;
  withEnvironment([&](SQLHENV env) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1], description[512];
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
      const SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                          sizeof description, &descriptionLength);
      if (!SQL_SUCCEEDED(rc)) break;
      DataSource source;
      fromDriver(reinterpret_cast<const char*>(name), source.name);
      fromDriver(reinterpret_cast<const char*>(description), source.description);
      out.push_back(source);
    }
  });
  return out;
}

std::vector<std::string> drivers() {
  std::vector<std::string> out;
  withEnvironment([&](SQLHENV env) {
    SQLCHAR description[512], attributes[2048];
    SQLSMALLINT descriptionLength = 0, attributesLength = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
      const SQLRETURN rc = SQLDrivers(env, direction, description, sizeof description, &descriptionLength,
                                      attributes, sizeof attributes, &attributesLength);
      if (!SQL_SUCCEEDED(rc)) break;
      std::string name;
      fromDriver(reinterpret_cast<const char*>(description), name);
      out.push_back(name);
    }
  });
  return out;
}

bool isDuplicateKey(std::string_view state, std::string_view text) {
  if (state == "23505") return true;
  return (state.substr(0, 2) == "23" || state == "HY000" || state == "S1000") &&
         (text.find("UNIQUE constraint failed") != std::string_view::npos ||
          text.find("is not unique") != std::string_view::npos || text.find("are not unique") != std::string_view::npos);
}

bool isUnwritable(std::string_view state, std::string_view text) {
  // PostgreSQL: disk full, a read-only transaction, an I/O error.
  for (const char* unwritable : {"53100", "25006", "58030"})
    if (state == unwritable) return true;
  return text.find("database or disk is full") != std::string_view::npos ||
         text.find("attempt to write a readonly database") != std::string_view::npos ||
         text.find("disk I/O error") != std::string_view::npos;
}

bool isBusy(std::string_view state, std::string_view text) {
  for (const char* busy : {"55P03", "57014", "40P01", "40001", "HYT00"})
    if (state == busy) return true;
  return text.find("database is locked") != std::string_view::npos ||
         text.find("database table is locked") != std::string_view::npos;
}

}  // namespace platform::odbc
