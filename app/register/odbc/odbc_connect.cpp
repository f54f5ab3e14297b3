// The connection side of the ODBC link: the connection string kept in the
// header of "ODBCリンク", taken apart and put together again, the connect
// with the parts adapted to this machine, the driver's messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/odbc/shipped_link.h"
#include "platform/base/cp932.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/own_folders.h"
#include "platform/base/path.h"
#include "zemta/filedb.h"
#include "zemta/scan.h"

namespace varnex::reg {

namespace {

const char kBadName[] = "ＯＤＢＣデータソースの接続名が不適切です\nアプリケーションの実行を継続できません";
const char kConnectFailed[] = "ＯＤＢＣデータソースに接続できません\nアプリケーションの実行を継続できません";
const char kOwnFileLinkWaits[] = "売上はこのレジに保存し、リンクを取り除いてファイルを戻したときに送ります";

bool sameNoCase(const std::string& a, const char* b) {
  return platform::cp932::equalNoCase(a, b);
}

bool startsNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && sameNoCase(text.substr(0, n), prefix);
}

bool endsNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && sameNoCase(text.substr(text.size() - n), suffix);
}

// Copies a value into a 256-byte field; false when it does not fit.
bool store(char (&field)[256], const std::string& value) {
  if (value.size() >= sizeof field) return false;
  std::memcpy(field, value.c_str(), value.size() + 1);
  return true;
}

bool isBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Whether a value must be braced to stand as one value of a pair: it holds
// ";" or "}", begins with "{" or has white space at an end.
bool needsBraces(const std::string& raw) {
  if (!raw.empty() && (raw[0] == '{' || isBlank(raw.front()) || isBlank(raw.back()))) return true;
  for (size_t i = 0; i < raw.size(); i += platform::cp932::charLength(raw, i))
    if (raw[i] == ';' || raw[i] == '}') return true;
  return false;
}

// The end (one past the closing "}") of the braced value that starts at
// text[at], or npos when it is not closed. Inside braces "}}" stands for one
// "}"; everything else, ";" and "=" included, belongs to the value.
// A double-byte character of code page 932 is stepped over whole: its
// second byte may be the byte of "}".
size_t bracedEnd(const std::string& text, size_t at) {
  for (size_t i = at + 1; i < text.size(); i += platform::cp932::charLength(text, i)) {
    if (text[i] != '}') continue;
    if (i + 1 < text.size() && text[i + 1] == '}') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::string::npos;
}

std::string stripBraces(const std::string& value) {
  return value.size() >= 2 && value.front() == '{' && value.back() == '}' ? value.substr(1, value.size() - 2) : value;
}

// Whether the pairs (key=value;...) hold the key.
bool holdsKey(const std::string& pairs, const char* key) {
  const std::string wanted = std::string(key) + "=";
  for (size_t at = 0; at < pairs.size();) {
    if (startsNoCase(pairs.substr(at), wanted.c_str())) return true;
    // The next pair: past this one's value, braced or not.
    const size_t equals = pairs.find('=', at);
    if (equals == std::string::npos) return false;
    size_t end = equals + 1 < pairs.size() && pairs[equals + 1] == '{' ? bracedEnd(pairs, equals + 1) : equals + 1;
    if (end == std::string::npos) return false;
    end = pairs.find(';', end);
    if (end == std::string::npos) return false;
    at = end + 1;
  }
  return false;
}

}  // namespace

// A field holds its value as the string writes it: a braced value keeps its
// braces and goes out as it is. Any other value that needs them is braced,
// its "}" doubled, so that it can never end its pair early and add an
// attribute of its own.
std::string OdbcAttributeValue(const std::string& value) {
  if (!value.empty() && value[0] == '{' && bracedEnd(value, 0) == value.size()) return value;
  return needsBraces(value) ? OdbcBraced(value) : value;
}

std::string OdbcBraced(const std::string& raw) {
  std::string out = "{";
  for (size_t i = 0; i < raw.size();) {
    const size_t n = platform::cp932::charLength(raw, i);
    out.append(raw, i, n);
    if (n == 1 && raw[i] == '}') out += '}';
    i += n;
  }
  return out + "}";
}

namespace {

// Stores a value that comes from this machine rather than from the string
// (a host or user name, a path): braced when it needs to be, so that it is
// never taken for a braced value of the string's own.
bool storeRaw(char (&field)[256], const std::string& raw) {
  return store(field, needsBraces(raw) ? OdbcBraced(raw) : raw);
}

}  // namespace

bool CDatabase::OpenEx(const char* connect, uint32_t options, const std::string& driverAttributes) {
  inTransaction_ = false;
  settled_ = true;
  endError_.clear();
  endState_.clear();
  // Without a string there is nothing to connect to: no driver dialog here.
  if (!connect || !*connect) return false;
  given_ = connect;
  return connection_.open(connect, driverAttributes);
}

std::string CDatabase::GetConnect() const {
  const std::string& completed = connection_.connectString();
  auto names = [&](const char* key) {
    for (size_t at = 0; (at = completed.find(key, at)) != std::string::npos; at += std::strlen(key)) {
      const size_t value = at + std::strlen(key);
      if ((at == 0 || completed[at - 1] == ';') && value < completed.size() && completed[value] != ';') return true;
    }
    return false;
  };
  if (names("DRIVER=") || names("Driver=") || names("DSN=") || names("FILEDSN=")) return completed;
  return given_;
}

void CDatabase::settle(bool rollBack) {
  const bool rolledBack = !rollBack || connection_.rollback();
  const bool back = connection_.setAutoCommit(true);
  settled_ = rolledBack && back;
  spent_.clear();
}

bool CDatabase::CommitTrans() {
  if (connection_.commit()) {
    endError_.clear();
    endState_.clear();
    settle(false);
    return settled_;
  }
  endError_ = connection_.lastError();
  endState_ = connection_.lastState();
  settle(true);
  return false;
}

bool CDatabase::Rollback() {
  endError_.clear();
  endState_.clear();
  settle(true);
  if (!settled_) {
    endError_ = connection_.lastError();
    endState_ = connection_.lastState();
  }
  return settled_;
}

int32_t OutsideLink::ParseConnectString(int32_t length, const char* text, OdbcConnectParams* params) {
  if (!params) return -1;
  std::memset(params, 0, sizeof *params);
  params->sourceKind = 1;
  params->trusted = -1;
  if (!text || length == 0 || (length < 0 && !*text)) return 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  state_.excel = 0;

  static const char* const kKeys[] = {"DSN",      "DRIVER", "UID",    "PWD",         "Trusted_Connection",
                                      "DATABASE", "WSID",   "APP",    "SERVER",      "Description",
                                      "FILEDSN",  "DefaultDir", "DBQ"};
  enum { kDsn, kDriver, kUid, kPwd, kTrusted, kDatabase, kWsid, kApp, kServer, kDescription, kFileDsn,
         kDefaultDir, kDbq, kOther };
  std::string other;
  std::string otherKey;
  int key = -1;  // -1 none, else a key index (kOther for one outside the list)
  std::string value;
  bool valueStarted = false;
  int32_t position = 0;
  const std::string all(text, static_cast<size_t>(length));
  std::string word;
  word.resize(4096);

  auto complete = [&]() -> bool {
    char matched[256];
    switch (key) {
      case kDsn:
      case kFileDsn:
      case kDefaultDir:
      case kDbq: {
        if (value.size() >= 256) return false;
        MatchDriverName(engine_.Target().c_str(), value.c_str(), matched, sizeof matched);
        char(&field)[256] = key == kDsn ? params->dsn
                            : key == kFileDsn ? params->fileDsn
                            : key == kDefaultDir ? params->defaultDir
                                                 : params->dbq;
        if (!store(field, matched)) return false;
        if (key == kDsn || key == kFileDsn) params->sourceKind = 0;
        if (key == kDbq && (endsNoCase(matched, ".xls") || endsNoCase(matched, ".xlsx"))) state_.excel = 1;
        return true;
      }
      case kDriver:
        if (sameNoCase(value, "EXCEL")) state_.excel = 1;
        return store(params->driver, value);
      case kTrusted:
        if (sameNoCase(value, "Yes")) params->trusted = 1;
        else if (sameNoCase(value, "No")) params->trusted = 0;
        else return false;
        return true;
      case kUid: return store(params->uid, value);
      case kPwd: return store(params->pwd, value);
      case kDatabase: return store(params->database, value);
      case kWsid: return store(params->wsid, value);
      case kApp: return store(params->app, value);
      case kServer: return store(params->server, value);
      case kDescription: return store(params->description, value);
      default: {
        other += otherKey + "=" + OdbcAttributeValue(value) + ";";
        return other.size() < sizeof params->other && store(params->other, other);
      }
    }
  };

  while (position >= 0) {
    int32_t fieldLength = 4095;
    const int32_t ended = NextData(length, text, &fieldLength, word.data(), &position, 0, ";=", 1, 0);
    if (ended < 0) return -1;
    const std::string w(word.data(), static_cast<size_t>(fieldLength));
    if (ended == 2) {  // the word is followed by "="
      if (key != -1) return -1;  // a second "=" inside a value
      if (w.empty()) return -1;  // a pair without a key
      key = kOther;
      for (int k = 0; k < kOther; ++k)
        if (sameNoCase(w, kKeys[k])) key = k;
      otherKey = w;
      value.clear();
      valueStarted = false;
      // A braced value is taken whole, up to its closing brace; only white
      // space may follow it before the ";" or the end.
      size_t at = position < 0 ? all.size() : static_cast<size_t>(position);
      while (at < all.size() && isBlank(all[at])) ++at;
      if (at < all.size() && all[at] == '{') {
        const size_t end = bracedEnd(all, at);
        if (end == std::string::npos) return -1;
        value = all.substr(at, end - at);
        size_t next = end;
        while (next < all.size() && isBlank(all[next])) ++next;
        if (next < all.size() && all[next] != ';') return -1;
        if (value.size() >= 256 || !complete()) return -1;
        key = -1;
        position = next + 1 < all.size() ? static_cast<int32_t>(next + 1) : -1;
      }
      continue;
    }
    const bool more = ended == 0 && position >= 0;  // another word follows
    if (key == -1) {
      if (more && !w.empty()) return -1;  // a key of two words
      continue;                            // a lone word: dropped
    }
    if (!w.empty()) {
      if (valueStarted) value += ' ';
      value += w;
      valueStarted = true;
    }
    if (value.size() >= 256) return -1;
    if (more) continue;
    if (!complete()) return -1;
    key = -1;
  }
  return 0;
}

void OutsideLink::MatchDriverName(const char* reference, const char* name, char* out, size_t outSize) {
  if (!out || outSize == 0) return;
  static const char kSuffix[] = " (x86)";
  const size_t suffixLen = sizeof kSuffix - 1;
  std::string ref = reference ? reference : "";
  std::string text = name ? name : "";
  auto hasSuffix = [&](const std::string& s) {
    return s.size() >= suffixLen && s.compare(s.size() - suffixLen, suffixLen, kSuffix) == 0;
  };
  auto sameStart = [&](const std::string& a, const std::string& b) {
    return platform::cp932::equalNoCase(std::string_view(a).substr(0, 16), std::string_view(b).substr(0, 16));
  };
  const bool refSuffix = hasSuffix(ref), nameSuffix = hasSuffix(text);
  if (refSuffix != nameSuffix && sameStart(ref, text)) {
    // The whole name keeps its spelling; only the suffix follows the reference.
    if (refSuffix)
      text += kSuffix;
    else
      text.resize(text.size() - suffixLen);
  }
  const size_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

int32_t OutsideLink::BuildConnectString(char* out, const OdbcConnectParams& p) {
  if (!out) return -1;
  std::string s;
  auto part = [&](const char* name, const char* value) {
    if (value[0]) s += std::string(name) + "=" + OdbcAttributeValue(value) + ";";
  };
  part("DRIVER", p.driver);
  part("DSN", p.dsn);
  part("FILEDSN", p.fileDsn);
  part("UID", p.uid);
  part("PWD", p.pwd);
  if (p.trusted >= 1) s += "Trusted_Connection=Yes;";
  else if (p.trusted == 0) s += "Trusted_Connection=No;";
  part("DATABASE", p.database);
  part("WSID", p.wsid);
  part("APP", p.app);
  part("SERVER", p.server);
  part("Description", p.description);
  part("DefaultDir", p.defaultDir);
  part("DBQ", p.dbq);
  s += p.other;
  // The header keeps the string zero-terminated: a longer one is refused.
  if (s.size() >= kOdbcHeaderLen) {
    out[0] = 0;
    return -1;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return 0;
}

void OutsideLink::OdbcClose() {
  if (state_.database && state_.database->IsOpen()) state_.database->Close();
}

void OutsideLink::OdbcDropLink() {
  if (state_.database) {
    if (state_.database->IsOpen()) state_.database->Close();
    answeredAgain_ = state_.database->Connection().answeredAfterGivingUp();
    state_.database.reset();
  }
  for (OdbcKindMap& kind : state_.kinds) kind.count = 0;
  waiting_ = false;
}

int32_t OutsideLink::OdbcConnect() {
  if (engine_.ReportNotOpen("CRegCom")) return 0;
  FileDBHandle link = engine_.Table(kOdbcLinkTable);
  char header[kOdbcHeaderLen];
  // Another process may hold the table a moment (a register posting its
  // sale, a start beside): waited for, as the engine's other steps wait.
  bool read = false;
  {
    HeldFilesUntold untold;
    HeldFilesWait wait(engine_.DataFolder());
    do {
      read = FileDBRead(link, 0, header, sizeof header) == static_cast<int32_t>(sizeof header);
    } while (!read && HeldElsewhere(platform::lastError()) && wait.again());
  }
  if (!read) {
    // Quiet (the start, a commit, a try again), the link waits for the disk.
    if (quiet_ || HeldElsewhere(platform::lastError())) linkTableUnread();
    else engine_.ReportError("CRegCom", 0x20000005u);
    return 0;
  }
  if (std::memchr(header, 0, sizeof header) == nullptr) {
    linkBox(kBadName, platform::kMbIconError);
    return 0;
  }
  if (!state_.database) state_.database = std::make_unique<CDatabase>();
  if (state_.database->IsOpen()) state_.database->Close();
  state_.database->Connection().setTimeAllowed(budgets_ > 0 ? &allowed_ : nullptr);

  auto opened = [&](const char* connect, const std::string& driverAttributes) -> bool {
    if (state_.database->OpenEx(connect, 0, driverAttributes)) return true;
    // The driver's own message when it gave one (what went wrong), else the
    // register's.
    const std::string& error = state_.database->LastError();
    if (!error.empty() && connect && *connect)
      linkBox(error, platform::kMbIconWarning);
    else
      linkBox(kConnectFailed, platform::kMbIconError);
    return false;
  };

  OdbcConnectParams params;
  if (header[0] != 0) {
    if (ParseConnectString(-1, header, &params) != 0) {
      linkBox(kBadName, platform::kMbIconError);
      return 0;
    }
    // The machine's remote server replaces a stored server of another name,
    // and the header keeps it.
    if (params.server[0] && !engine_.Preferences().ServerName().empty() &&
        !sameNoCase(engine_.Preferences().ServerName(), params.server)) {
      if (engine_.Preferences().ServerName().size() >= sizeof params.server) {
        linkBox(kBadName, platform::kMbIconError);
        return 0;
      }
      storeRaw(params.server, engine_.Preferences().ServerName());
      char rebuilt[kOdbcHeaderLen];
      if (BuildConnectString(rebuilt, params) != 0) {
        linkBox(kBadName, platform::kMbIconError);
        return 0;
      }
      std::memset(header, 0, sizeof header);
      std::memcpy(header, rebuilt, std::strlen(rebuilt));
      if (FileDBWrite(link, 0, header, sizeof header) != static_cast<int32_t>(sizeof header)) return 0;
    }
    // Adaptations for this connection only, never written back.
    const std::string ownFile = OdbcOwnDatabase(&params);
    const bool own = !ownFile.empty();
    // The shop's own file, and the journals the driver keeps beside it, are
    // the register's, never another's file through a symbolic link or a
    // second name, and never a pipe, a folder or a device: the driver
    // cannot be told to refuse them, so it is not asked to open the file
    // while such a thing stands in the place of any of them. The link
    // waits, the sales kept here.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      if (!own) break;
      const uint32_t refused = platform::ownFileRefused(ownFile + suffix);
      if (refused == 0) continue;
      linkBox(std::string(SystemErrorText(refused)) + "\n" + engine_.DataRelative(ownFile + suffix) + "\n" +
                  kOwnFileLinkWaits,
              platform::kMbIconError);
      return 0;
    }
    // The shop's own file is made here rather than by the driver, with the
    // data files' mode (0660) whatever the umask: the driver takes an empty
    // file as a new database and gives its journals the file's own mode.
    if (own && !platform::fileExists(ownFile))
      platform::File::open(ownFile, platform::kFileWrite, platform::kShareNone, platform::kCreateNew);
    // The file the driver is to open, as it stands now: the file the driver
    // then holds is checked against it (below), since the path may be
    // swapped in between, and put back before anyone looks at it again.
    platform::LibraryOpenCheck driverOpens;
    if (own) {
      if (const uint32_t refused = driverOpens.lookBefore(ownFile)) {
        linkBox(std::string(SystemErrorText(refused)) + "\n" + engine_.DataRelative(ownFile) + "\n" + kOwnFileLinkWaits,
                platform::kMbIconError);
        return 0;
      }
    }
    if (params.sourceKind == 1) store(params.dsn, "FILEDSN");
    // A database locked by another program (a report, a backup) holds a
    // sale's key no longer than the link's short wait: the SQLite driver's
    // busy wait is bounded unless the string sets its own.
    if (startsNoCase(stripBraces(params.driver), "SQLite") && !holdsKey(params.other, "Timeout") &&
        std::strlen(params.other) + 32 < sizeof params.other)
      std::snprintf(params.other + std::strlen(params.other), sizeof params.other - std::strlen(params.other),
                    "Timeout=%d;", static_cast<int>(kOutsideWaitMs));
    // The login of an integrated (trusted) connection is the person at this
    // machine; an SQL login keeps its stored user, whose password is stored
    // beside it.
    if (params.trusted == 1 && params.uid[0] && !engine_.Preferences().UserName().empty() &&
        !sameNoCase(engine_.Preferences().UserName(), params.uid))
      storeRaw(params.uid, engine_.Preferences().UserName());
    if (params.wsid[0] && !engine_.Preferences().HostName().empty() &&
        !sameNoCase(engine_.Preferences().HostName(), params.wsid))
      storeRaw(params.wsid, engine_.Preferences().HostName());
    const std::string driver = params.driver;
    state_.foreign = 1;
    for (const char* own : {"ZEMTA ODBC Server", "ZEMTA IFS Server"}) {
      if (sameNoCase(driver, own) || (!driver.empty() && driver[0] == '{' && sameNoCase(driver, ("{" + std::string(own) + "}").c_str())))
        state_.foreign = 0;
    }
    char connect[kOdbcHeaderLen];
    if (BuildConnectString(connect, params) != 0) {
      linkBox(kBadName, platform::kMbIconError);
      return 0;
    }
    // A database across a network may stop answering without the
    // connection being cut: every call to it is given a time limit. So is
    // the SQLite driver's, whose file another program may hold locked: its
    // busy wait comes out of the time a key allows the link like any other
    // wait.
    state_.database->Connection().setTimeLimit(kOutsideAnswerMs);
    if (own) platform::interposeAt("<ODBC own file open> " + ownFile);
    if (!opened(connect, own ? OdbcNativeDatabase(ownFile) : std::string())) {
      // SQLite's file here that did not answer in the time allowed is held
      // by another program.
      if (startsNoCase(stripBraces(params.driver), "SQLite") && state_.database->LastState() == "08S01") busy_ = true;
      return 0;
    }
    // The driver holds the file it found at the path: by its descriptors, it
    // must be the plain file of one name looked at before. One swapped in
    // between (another file renamed into place, put back since or not, a
    // second name given) is let go before anything is written through the
    // connection, the file closed by the driver alone (a descriptor of ours
    // closed on it would drop the driver's locks), and the link waits as for
    // a link found before.
    if (own) platform::interposeAt("<ODBC own file opened> " + ownFile);
    if (own) {
      if (const uint32_t replaced = driverOpens.checkAfter({"-wal", "-shm", "-journal"})) {
        state_.database->Close();
        linkBox(std::string(SystemErrorText(replaced)) + "\n" + engine_.DataRelative(platform::refusedInPlace()) + "\n" +
                    kOwnFileLinkWaits,
                platform::kMbIconError);
        return 0;
      }
    }
    waiting_ = false;
    // On PostgreSQL a statement waits as long for a lock another session
    // holds, and no statement runs longer than the link waits for an answer:
    // the server ends it first (busy) rather than the link giving the
    // connection up. A connection of the register's left inside a
    // transaction (its commit lost on a network gone silent) is ended by
    // the server soon, so that its rows do not hold every later try. One
    // statement, one answer to wait for. A server that knows no such
    // setting is linked as before.
    if (state_.database->Connection().dbmsName() == "PostgreSQL") {
      OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
      if (statement)
        statement->execute("SET lock_timeout = " + std::to_string(kOutsideWaitMs) + "; SET statement_timeout = " +
                           std::to_string(kOutsideAnswerMs - 500) + "; SET idle_in_transaction_session_timeout = " +
                           std::to_string(kOutsideIdleInWorkMs));
    }
    // The shop's own file keeps a write-ahead log, synced at each commit:
    // one synced write per sale where a rollback journal takes several.
    if (own) {
      OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
      if (!statement || !statement->execute("PRAGMA journal_mode=WAL") || !statement->close() ||
          !statement->execute("PRAGMA synchronous=FULL") || !statement->close()) {
        ReportOdbcError(&statement);
        state_.database->Close();
        return 0;
      }
    }
    // The shop's own file gets the tables its link records name.
    if (own && makeOwnTables() != 0) {
      state_.database->Close();
      return 0;
    }
    return 1;
  }

  // No link defined: the embedded default, the shop's own SQLite file in
  // the data folder, which then becomes the stored link.
  std::memset(header, 0, sizeof header);
  std::memcpy(header, kShippedConnect, sizeof kShippedConnect);
  if (FileDBWrite(link, 0, header, sizeof header) != static_cast<int32_t>(sizeof header)) return 0;
  return OdbcConnect();
}

std::string OutsideLink::OdbcOwnDatabase(OdbcConnectParams* params) const {
  const std::string driver = stripBraces(params->driver);
  const std::string database = params->database;
  if (!startsNoCase(driver, "SQLite") || database.empty() || database[0] == '{' ||
      database.find_first_of("/\\:") != std::string::npos || engine_.DataFolder().empty())
    return {};
  params->database[0] = 0;
  return platform::mapPath(engine_.DataFolder() + database);
}

// The database attribute of a native path, in the driver's own bytes: the
// data folder's path is the system's (usually UTF-8), never code page 932,
// so it does not pass through the string's conversion. Braced, "}" doubled,
// when it holds ";" or "}", begins with "{" or has white space at an end;
// bytes of a multi-byte character are never ASCII, so each byte is looked
// at alone.
std::string OdbcNativeDatabase(const std::string& nativePath) {
  bool braced = !nativePath.empty() &&
                (nativePath[0] == '{' || isBlank(nativePath.front()) || isBlank(nativePath.back()));
  std::string value;
  for (char c : nativePath) {
    if (c == ';' || c == '}') braced = true;
    value += c;
    if (c == '}') value += '}';
  }
  return "DATABASE=" + (braced ? "{" + value + "}" : nativePath) + ";";
}

// Each outside table that the linked fields name, made in the shop's own
// file when it is not there yet, with a column of the field's type for each
// linked field. 0, or -1 after the driver's message.
int32_t OutsideLink::makeOwnTables() {
  std::vector<std::vector<uint8_t>> records;
  if (!ReadAllRecords(engine_.Table(kOdbcLinkTable), records)) return -1;
  std::vector<std::pair<std::string, std::string>> tables;  // name, column list
  for (const std::vector<uint8_t>& r : records) {
    const uint8_t* record = r.data();
    const std::string table = getText(record, odbclink::kOuterTable.offset, 32);
    const std::string column = getText(record, odbclink::kOuterColumn.offset, 32);
    if (table.empty() || column.empty()) continue;
    const uint16_t size = getU16(record, odbclink::kFieldSize.offset);
    const char* type = "INTEGER";
    switch (static_cast<int16_t>(getU16(record, odbclink::kSqlType.offset))) {
      case kSqlTimestamp: type = "TIMESTAMP"; break;
      case kSqlDouble: type = "DOUBLE PRECISION"; break;
      case kSqlSmallInt: type = "SMALLINT"; break;
      case kSqlVarChar: type = nullptr; break;
      default: break;
    }
    const std::string definition = quoteColumn(column) + " " + (type ? type : "VARCHAR(" + std::to_string(size) + ")");
    auto it = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == table; });
    if (it == tables.end()) {
      tables.emplace_back(table, definition);
    } else if (it->second.find(quoteColumn(column) + " ") == std::string::npos) {
      it->second += ", " + definition;
    }
  }
  for (const auto& [table, columns] : tables) {
    OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
    if (!statement) {
      ReportOdbcError(nullptr);
      return -1;
    }
    if (odbcExecute(&statement, "CREATE TABLE IF NOT EXISTS " + QuoteSqlName(table.c_str()) + " (" + columns + ")") != 0)
      return -1;
    OdbcDrop(&statement);
  }
  return 0;
}

void OutsideLink::ReportOdbcError(OdbcStmt* statement) {
  if (!OdbcIsOpen()) {
    if (statement) OdbcDrop(statement);
    engine_.ReportError("CRegCom", 0x20003001u);
    return;
  }
  // The statement's own diagnostic; the connection's when there is no
  // statement (one that could not be made).
  std::string text = statement && *statement ? (*statement)->lastError() : state_.database->LastError();
  const std::string state = statement && *statement ? (*statement)->lastState() : state_.database->LastState();
  // Held by another program past the wait allowed, or unable to write now
  // (a full disk, a read-only database): the link tries again later.
  if (platform::odbc::isBusy(state, text)) busy_ = true;
  else if (platform::odbc::isUnwritable(state, text)) refused_ = true;
  // A file here that does not answer in the time allowed is held by
  // another program (its lock), not a network gone silent.
  else if (state_.database->Connection().givenUp() && state_.database->Connection().dbmsName() == "SQLite")
    busy_ = true;
  if (statement && *statement) state_.database->Retire(std::move(*statement));
  if (statement) OdbcDrop(statement);
  // Cut to the diagnostic buffer, never inside a double-byte character.
  if (text.size() > 255) text = platform::cp932::cutText(text, 255);
  // A look-up the database did not answer in time gave the connection up:
  // the register goes on without the link, told once, as when it went away
  // at a sale, and the look-ups after it use the register's own masters
  // rather than each telling the same time-out again. (Quiet work, a sale
  // going in, lets the link go itself once the work is done.)
  if (!quiet_ && state_.database->Connection().givenUp()) {
    Lost(text, Away::Gone);
    return;
  }
  if (!text.empty()) linkBox(text, platform::kMbIconWarning);
}

void OutsideLink::linkBox(const std::string& text, uint32_t style) {
  if (!quiet_) {
    engine_.ShowMessage(text, style);
    return;
  }
  // Held back: the caller tells the clerk once, or shows it as the reason
  // a sale was refused.
  failed_ = true;
  if (failure_.empty()) {
    failure_ = text;
    failureTable_ = postingTable_;
  }
}

}  // namespace varnex::reg
