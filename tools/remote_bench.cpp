// Times record-by-record work on a table the remote file service keeps as a
// record store, beside PostgreSQL over loopback doing the same work: each
// record written one by one (appended), then each read back by its number.
//
//   remote_bench [records] [--disk] [--rounds n]   (2,000 records, 5 rounds)
//
// The file server is the tests' scripted one on a loopback port, its record
// store kept in memory, which leaves the client's own work and its round
// trips; with --disk also as a table of a container disk in the system's
// temporary folder (each request a change of that disk, synced: slow). The
// table is first not held open, so each call opens and closes it on the
// service as the register's own calls do, then held open. PostgreSQL is the
// tests' server on 127.0.0.1 (started when none runs; it needs root and the
// user postgres), reached over TCP with one prepared statement a record,
// each its own transaction. Every record read back is compared with what
// was written and the counts with the records written before any figure is
// printed.
//
// The runs are repeated in rounds, taking turns at going first; each figure
// is the median of the rounds with their range, and each ratio the median
// of the rounds' own ratios to PostgreSQL, since the machine it runs on may
// be busy with other work. The requests the server saw a record are
// printed, and what one request alone takes: the protocol has one request
// in flight at a time, so a call costs at least its requests' round trips.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/bench_rounds.h"
#include "lib/store/tables/filedb_internal.h"
#include "lib/store/tables/remote_table.h"
#include "peers/file_service_peer.h"
#include "peers/postgres_server.h"
#include "peers/record_store_backend.h"
#include "platform/base/precise_clock.h"
#include "zemta/btreeex.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/sockifs.h"

namespace {

constexpr uint32_t kRecordLen = 16;  // code u32 at 0, name (12 bytes) at 4
constexpr uint32_t kHeaderLen = 8;

double millisecondsSince(uint64_t start) {
  return static_cast<double>(platform::monotonicNanoseconds() - start) / 1e6;
}

struct Timing {
  double write = 0;  // ms for all records
  double read = 0;
  double writeRequests = 0;  // requests the server saw a record
  double readRequests = 0;
  double oneRequest = 0;  // us for a lone request (held open only)
};

uint32_t codeOf(size_t i) { return static_cast<uint32_t>(i * 7919u + 13u); }
std::string nameOf(size_t i) { return "item" + std::to_string(i); }

std::vector<uint8_t> recordOf(size_t i) {
  std::vector<uint8_t> r(kRecordLen, 0);
  const uint32_t code = codeOf(i);
  std::memcpy(r.data(), &code, 4);
  const std::string name = nameOf(i);
  std::memcpy(r.data() + 4, name.data(), std::min<size_t>(name.size(), 11));
  return r;
}

// A record store of the server kept in memory: the table's opens and
// releases ('A', 'D'), its column list and record values ('q'), record
// writes ('u', appended past the end) and the total ('t').
class MemoryStore {
 public:
  std::optional<std::string> answer(const std::string& request) {
    using P = testing_support::FileServicePeer;
    const uint32_t handle = P::u32At(request, 4);
    const char letter = request[8];
    const std::string payload = request.substr(10);
    if (letter == 'A') return P::frame(0x06, 0, kHandle);
    if (letter == 'D') return P::frame(0x06, 0, handle);
    if (letter == 't') return P::frame(0x42, 0, handle, P::u32(static_cast<uint32_t>(records_.size())) + P::u32(0));
    if (letter == 'q' && P::u32At(payload, 0) == 2) {
      std::string items;
      for (const auto& [id, name, size, type] : kColumns) {
        std::string definition(262, '\0');
        definition[0] = static_cast<char>(262 & 0xFF);
        definition[1] = static_cast<char>(262 >> 8);
        std::memcpy(&definition[2], name, std::strlen(name));
        definition[258] = static_cast<char>(size);
        definition[260] = static_cast<char>(type);
        items += P::u16(id) + P::u16(type) + P::u16(static_cast<uint16_t>(definition.size())) + definition;
      }
      return P::frame(0x42, 0, handle, P::u16(2) + items);
    }
    if (letter == 'q' && P::u32At(payload, 0) == 10) {
      const uint32_t number = P::u32At(payload, 4);
      if (number == 0 || number > records_.size()) return P::frame(0x06, 0, handle);
      const Record& r = records_[number - 1];
      std::string items = P::u16(static_cast<uint16_t>(r.size()));
      for (const auto& [column, value] : r) items += P::u16(column) + P::u16(0) + P::u16(static_cast<uint16_t>(value.size())) + value;
      return P::frame(0x42, 0, handle, items);
    }
    if (letter == 'u' && P::u32At(payload, 0) == 10) {
      const uint32_t number = P::u32At(payload, 4);
      if (number == 0 || number > records_.size() + 1) return P::frame(0x85, 0x85, handle);
      if (number == records_.size() + 1) records_.emplace_back();
      Record& r = records_[number - 1];
      const uint16_t many = P::u16At(payload, 12);
      size_t at = 14;
      for (uint16_t i = 0; i < many && at + 6 <= payload.size(); ++i) {
        const uint16_t column = P::u16At(payload, at), length = P::u16At(payload, at + 4);
        r[column] = payload.substr(at + 6, length);
        at += 6 + length;
      }
      return P::frame(0x06, 0, handle);
    }
    return P::frame(0x81, 22, handle);
  }

 private:
  using Record = std::map<uint16_t, std::string>;
  static constexpr uint32_t kHandle = 0x7001;
  struct Column {
    uint16_t id;
    const char* name;
    uint16_t size, type;
  };
  static constexpr Column kColumns[2] = {{1, "Code", 4, 2}, {2, "Name", 12, 0}};
  std::vector<Record> records_;
};

// Requests the file server has seen so far.
size_t requestsSeen(const testing_support::FileServicePeer& peer) { return peer.requests().size(); }

bool benchRemote(const std::filesystem::path& folder, size_t count, bool inMemory, bool held, Timing* timing) {
  std::optional<testing_support::RecordStoreBackend> backend;
  MemoryStore memory;
  testing_support::FileServicePeer peer;
  if (inMemory) {
    peer.serveRecords([&](const std::string& request) { return memory.answer(request); });
  } else {
    backend.emplace((folder / "store.ifs").string());
    if (!backend->addTable("Items", {{1, "Code", 4, 2}, {2, "Name", 12, 0}})) return false;
    peer.serveRecords([&](const std::string& request) { return backend->answer(request); });
  }
  if (SockConnect("127.0.0.1", peer.port()) != 0 || SockBindWVSrv("remote_bench", "1.0") != 0) return false;
  ZemtaSetSockIfs(1);
  const std::string mapped = (folder / "mapped").string();
  if (ZemtaAddSockIfsDir(mapped.c_str(), "shop", 2) != 0) return false;
  FileDBHandle table = FileDBCreate((mapped + "/Items").c_str(), 7, kHeaderLen, kRecordLen, "Items", nullptr);
  bool sound = table != 0;
  if (sound) {
    // The fields bound to the service's columns, as a project does it.
    zemta::filedb::Table& t = *zemta::filedb::findTable(table);
    sound = zemta::filedb::bindRemoteColumn(t, "Code", 0, 4, 2, 0) &&
            zemta::filedb::bindRemoteColumn(t, "Name", 4, 12, 0, 0);
    zemta::filedb::keepBoundColumns(t);
  }
  if (held) sound = sound && FileDBOpenEx(table, 3) == 0;
  size_t seen = requestsSeen(peer);
  uint64_t start = platform::monotonicNanoseconds();
  for (size_t i = 0; sound && i < count; ++i) {
    const std::vector<uint8_t> r = recordOf(i);
    sound = FileDBRecWrite(table, static_cast<int32_t>(i), r.data()) == 0;
  }
  timing->write = millisecondsSince(start);
  timing->writeRequests = static_cast<double>(requestsSeen(peer) - seen) / static_cast<double>(count);
  sound = sound && FileDBRecGetSize(table) == static_cast<int32_t>(count);
  std::vector<uint8_t> got(kRecordLen);
  seen = requestsSeen(peer);
  start = platform::monotonicNanoseconds();
  for (size_t i = 0; sound && i < count; ++i) {
    sound = FileDBRecRead(table, static_cast<int32_t>(i), got.data()) == 0 && got == recordOf(i);
  }
  timing->read = millisecondsSince(start);
  timing->readRequests = static_cast<double>(requestsSeen(peer) - seen) / static_cast<double>(count);
  if (held && sound) {
    // One request alone, for what a round trip of the protocol costs here:
    // the held table's record total, asked as often as records were read.
    seen = requestsSeen(peer);
    start = platform::monotonicNanoseconds();
    for (size_t i = 0; sound && i < count; ++i) sound = FileDBRecGetSize(table) == static_cast<int32_t>(count);
    timing->oneRequest = millisecondsSince(start) * 1000.0 / static_cast<double>(count);
    sound = sound && requestsSeen(peer) - seen == count;
  }
  if (held) sound = FileDBCloseEx(table) == 0 && sound;
  if (table) FileDBDelete(table);
  ZemtaSetSockIfs(0);
  SockDisconnect();
  return sound;
}

bool benchPostgres(size_t count, Timing* timing, std::string* why) {
  testing_support::PostgresServer* server = testing_support::PostgresServer::shared(*why);
  if (!server) return false;
  const std::string conninfo = "host=" + server->host() + " port=" + std::to_string(server->port()) +
                               " user=" + server->user() + " dbname=postgres";
  PGconn* db = PQconnectdb(conninfo.c_str());
  // The server's notices (a table dropped that was not there) are not figures.
  PQsetNoticeProcessor(db, [](void*, const char*) {}, nullptr);
  auto command = [&](const char* sql) {
    PGresult* result = PQexec(db, sql);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) *why = PQerrorMessage(db);
    PQclear(result);
    return ok;
  };
  bool sound = PQstatus(db) == CONNECTION_OK;
  if (!sound) *why = PQerrorMessage(db);
  sound = sound && command("DROP TABLE IF EXISTS remote_bench_items") &&
          command("CREATE TABLE remote_bench_items(n integer PRIMARY KEY, code bigint NOT NULL, name text NOT NULL)");
  auto prepare = [&](const char* name, const char* sql, int parameters) {
    PGresult* result = PQprepare(db, name, sql, parameters, nullptr);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  };
  sound = sound && prepare("put", "INSERT INTO remote_bench_items(n, code, name) VALUES($1, $2, $3)", 3) &&
          prepare("get", "SELECT code, name FROM remote_bench_items WHERE n = $1", 1);
  uint64_t start = platform::monotonicNanoseconds();
  for (size_t i = 0; sound && i < count; ++i) {
    const std::string n = std::to_string(i), code = std::to_string(codeOf(i)), name = nameOf(i);
    const char* values[3] = {n.c_str(), code.c_str(), name.c_str()};
    PGresult* result = PQexecPrepared(db, "put", 3, values, nullptr, nullptr, 0);
    sound = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
  }
  timing->write = millisecondsSince(start);
  start = platform::monotonicNanoseconds();
  for (size_t i = 0; sound && i < count; ++i) {
    const std::string n = std::to_string(i);
    const char* values[1] = {n.c_str()};
    PGresult* result = PQexecPrepared(db, "get", 1, values, nullptr, nullptr, 0);
    sound = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
            std::strtoull(PQgetvalue(result, 0, 0), nullptr, 10) == codeOf(i) && PQgetvalue(result, 0, 1) == nameOf(i);
    PQclear(result);
  }
  timing->read = millisecondsSince(start);
  if (sound) {
    PGresult* result = PQexec(db, "SELECT count(*) FROM remote_bench_items");
    sound = PQresultStatus(result) == PGRES_TUPLES_OK &&
            std::strtoull(PQgetvalue(result, 0, 0), nullptr, 10) == count;
    PQclear(result);
  }
  command("DROP TABLE IF EXISTS remote_bench_items");
  PQfinish(db);
  return sound;
}

using varnex::bench::shown;
using varnex::bench::Spread;
using varnex::bench::spreadOf;

}  // namespace

int main(int argc, char** argv) {
  size_t count = 2000;
  size_t rounds = 5;
  bool disk = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--disk") == 0) disk = true;
    else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::strtoul(argv[++i], nullptr, 10);
    else count = std::strtoul(argv[i], nullptr, 10);
  }
  if (count == 0 || count > 0x7FFFFFFF || rounds == 0 || rounds > 1000) {
    std::fprintf(stderr, "usage: remote_bench [records] [--disk] [--rounds n]\n");
    return 2;
  }
  ZemtaEnableLastErrorMessage(0);
  BtreeExNew();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("remote_bench_" + std::to_string(platform::monotonicNanoseconds()));

  // The runs of a round take turns at going first, so that a machine that
  // gets busier or quieter during the rounds weighs on all of them alike;
  // each remote figure is set against PostgreSQL's of its own round.
  enum Run { kNotHeld, kHeld, kPostgres, kDisk };
  std::vector<Run> runs = {kNotHeld, kHeld, kPostgres};
  if (disk) runs.push_back(kDisk);
  std::vector<std::vector<Timing>> timings(runs.size());
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < runs.size(); ++k) {
      const Run run = runs[(round + k) % runs.size()];
      Timing t;
      std::string why = "the remote file service run failed";
      std::filesystem::create_directories(folder);
      bool sound;
      if (run == kPostgres) {
        why.clear();
        sound = benchPostgres(count, &t, &why);
        why = "the PostgreSQL run failed: " + why;
      } else {
        sound = benchRemote(folder, count, run != kDisk, run == kHeld, &t);
      }
      std::filesystem::remove_all(folder);
      if (!sound) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
      }
      timings[run].push_back(t);
    }
  }

  auto spread = [&](Run run, double Timing::*field) {
    std::vector<double> values;
    for (const Timing& t : timings[run]) values.push_back(t.*field);
    return spreadOf(values);
  };
  auto ratio = [&](Run run, double Timing::*field) {
    std::vector<double> values;
    for (size_t r = 0; r < rounds; ++r) values.push_back(timings[run][r].*field / timings[kPostgres][r].*field);
    return spreadOf(values);
  };
  struct Line {
    Run run;
    const char* name;
  };
  std::vector<Line> lines = {{kNotHeld, "records in memory, table not held open"},
                             {kHeld, "records in memory, table held open"}};
  if (disk) lines.push_back({kDisk, "records in a container disk, table not held open"});

  std::printf("%zu records of %u bytes, one by one: written (appended), then read back by number; "
              "%zu rounds, median (range)\n", count, kRecordLen, rounds);
  for (const Line& l : lines) {
    std::printf("remote file service, %s: write %s ms  read %s ms  (requests a record: write %.2f  read %.2f)\n",
                l.name, shown(spread(l.run, &Timing::write), "%.1f").c_str(),
                shown(spread(l.run, &Timing::read), "%.1f").c_str(), timings[l.run][0].writeRequests,
                timings[l.run][0].readRequests);
  }
  std::printf("PostgreSQL over loopback (prepared, one transaction a record): write %s ms  read %s ms\n",
              shown(spread(kPostgres, &Timing::write), "%.1f").c_str(),
              shown(spread(kPostgres, &Timing::read), "%.1f").c_str());
  for (const Line& l : lines) {
    std::printf("ratio remote file service / PostgreSQL, %s: write %s  read %s\n", l.name,
                shown(ratio(l.run, &Timing::write), "%.2f").c_str(), shown(ratio(l.run, &Timing::read), "%.2f").c_str());
  }
  // What the protocol leaves: one request in flight, each its own round
  // trip, and the record total asked afresh by every call.
  const Spread one = spread(kHeld, &Timing::oneRequest);
  const Spread pgRead = spread(kPostgres, &Timing::read);
  const Spread pgWrite = spread(kPostgres, &Timing::write);
  const double perRecordRead = pgRead.median * 1000.0 / static_cast<double>(count);
  const double perRecordWrite = pgWrite.median * 1000.0 / static_cast<double>(count);
  std::printf("one request alone (a held table's record total): %s us; PostgreSQL a record: write %.1f us  read %.1f us\n",
              shown(one, "%.1f").c_str(), perRecordWrite, perRecordRead);
  for (const Line& l : lines) {
    if (l.run == kDisk) continue;
    const double writeRequests = timings[l.run][0].writeRequests, readRequests = timings[l.run][0].readRequests;
    std::printf("floor of the requests alone (requests a record x one request), %s: write %.2f  read %.2f times PostgreSQL\n", l.name,
                writeRequests * one.median / perRecordWrite, readRequests * one.median / perRecordRead);
  }
  return 0;
}
