// Another program of the shop reading the outside database beside the
// registers, through SQLite's own library, as a report or a stock view
// does:
//   sqlite_reader <database file> <rounds file>
// again and again, 50 to 200 ms apart, opens the database, reads the count
// of the posted sales, runs a passive checkpoint and closes its connection,
// until SIGTERM. Each round ends by writing the number of rounds done so
// far over <rounds file> (so that a test sees the reader at work). A round
// the database refuses (busy, locked) is only counted as tried. Exit 0 once
// stopped.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void stop(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sqlite_reader <database file> <rounds file>\n");
    return 2;
  }
  struct sigaction action = {};
  action.sa_handler = stop;
  sigaction(SIGTERM, &action, nullptr);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(50, 200);
  long rounds = 0, read = 0;
  while (!g_stop) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 100);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM varnex_posted", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        ++read;
      sqlite3_finalize(statement);
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_close(db);
    ++rounds;
    if (FILE* out = std::fopen(argv[2], "w")) {
      std::fprintf(out, "%ld %ld\n", rounds, read);
      std::fclose(out);
    }
    usleep(static_cast<useconds_t>(pause(random)) * 1000);
  }
  return 0;
}
