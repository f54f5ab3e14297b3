// Another program of the shop reads the outside database (the shop's own
// SQLite file in the data folder) while the registers sell: it opens the
// file, reads the posted sales, runs a passive checkpoint and closes, again
// and again (tests/peers/sqlite_reader_program.cpp). The registers'
// checkpoints sync the data folder meanwhile, and their idle ticks let
// their files go. The database's locks hold throughout: no register dies,
// the database stays whole, and every sale the registers were told posted
// is outside, once. Registers killed at random moments and started again
// beside the others lose nothing either.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>

#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/shipped_link.h"
#include "platform/base/precise_clock.h"
#include "support/build_paths.h"

using namespace varnex::reg;
using namespace varnex_test;
namespace fs = std::filesystem;

namespace {

// The demo shop as the tool makes it, linked to its own SQLite file in the
// data folder (WAL, synced at each commit), the file made by a first start.
class OutsideReaderTest : public OdbcLinkTest {
 protected:
  OutsideReaderTest() { shopLink = true; }
  void SetUp() override {
    OdbcLinkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!*VARNEX_SQLITE_READER) GTEST_SKIP() << "the reader needs SQLite's library (libsqlite3-dev)";
    // The test's own connection (to a file of its own) would be carried
    // into the registers' processes.
    outside.close();
    shopFile = folder / kShippedDatabase;
    ASSERT_NO_FATAL_FAILURE(start());
    engine.reset();
    ASSERT_TRUE(fs::exists(shopFile));
  }

  // linked: the start must find the link connected (a register starting
  // beside others may find the database busy: its sales wait).
  void start(bool linked = true) {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    if (linked) {
      ASSERT_TRUE(engine->Link().OdbcIsOpen()) << boxes->lastText();
    }
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  // The rows of a query on the shop's file, each column as text.
  std::vector<std::vector<std::string>> shopRows(const std::string& sql, int columns) {
    return rowsOf(shopFile, sql, columns);
  }

  fs::path shopFile;

  // What a register's child tells of each sale: its apples and its outcome.
  struct Told {
    int32_t apples;
    int32_t outcome;  // kPosted, kWaits, or CommitCode's other numbers
  };
  static constexpr int32_t kPosted = 100, kWaits = 101;

  // A register in a child process: it starts linked and sells `count`
  // sales of first, first + 1, ... apples, a few milliseconds apart,
  // checkpointing (whole and beside the register) and letting its files go
  // as the idle tick does between them. Each sale's outcome goes down the
  // pipe as it returns. Exit 0 when it sold them all; it ends right there,
  // without the close, as a register switched off does: what it was told
  // posted must be in the database file and its log as they stand.
  pid_t startRegister(int32_t first, int32_t count, int toParent) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    start(false);
    if (HasFatalFailure()) _exit(2);
    std::mt19937 random(static_cast<uint32_t>(getpid()));
    std::uniform_int_distribution<int> pause(2000, 20000);
    uint64_t now = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t apples = first + i;
      BlockOwner block({itemLine(1, apples, 128, demoJan(1)), totalLine(), keyLine(kKeyTrans1, 1, apples * 128)});
      const CommitOutcome outcome = engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
      const Told told{apples, outcome.kind == CommitOutcome::Kind::kCommitted      ? kPosted
                              : outcome.kind == CommitOutcome::Kind::kWaitsForLink ? kWaits
                                                                                   : CommitCode(outcome)};
      if (::write(toParent, &told, sizeof told) != static_cast<ssize_t>(sizeof told)) _exit(3);
      if (i % 5 == 2 && engine->Journals().Checkpoint() != 0) _exit(4);
      if (i % 5 == 4 && engine->Journals().CheckpointBeside() != 0) _exit(5);
      if (i % 3 == 1) {
        now = std::max(now, platform::monotonicNanoseconds()) + SaleJournals::kHoldIdleMilliseconds * 2000000ull;
        engine->UseClock([&] { return now; });
        engine->Journals().ReleaseIdleHolds();
      }
      usleep(static_cast<useconds_t>(pause(random)));
    }
    _exit(0);
  }

  // The reader beside the registers, started before them and stopped once
  // they ended: the number of its rounds that read the posted sales.
  struct Reader {
    pid_t pid = -1;
    fs::path rounds;
  };
  Reader startReader() {
    Reader reader;
    reader.rounds = folder.parent_path() / (folder.filename().string() + "-reader-rounds");
    fs::remove(reader.rounds);
    reader.pid = fork();
    if (reader.pid == 0) {
      ::execl(VARNEX_SQLITE_READER, VARNEX_SQLITE_READER, shopFile.c_str(), reader.rounds.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    return reader;
  }
  long stopReader(Reader& reader) {
    if (reader.pid <= 0) return 0;
    kill(reader.pid, SIGTERM);
    int status = 0;
    waitpid(reader.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader ended with " << status;
    reader.pid = -1;
    long rounds = 0, read = 0;
    std::ifstream(reader.rounds) >> rounds >> read;
    fs::remove(reader.rounds);
    return read;
  }

  // Registers on the data folder, each selling its count of sales, beside
  // the reader. Each register must end by itself (a SIGBUS in the
  // database's shared memory is a death); then the database is whole, and
  // every sale told posted is there once. A last start posts what waits,
  // and every committed sale is there once.
  //
  // With kills, each register is killed that many times, each time at a
  // random moment after it told a random number of sales since its start
  // (at least one: the kill lands on a register at work), and started
  // again beside the others for the sales it had left, on apples of a new
  // run. The sale a kill cut short was never told: it may be outside, but
  // never twice.
  void sellBesideTheReader(const std::vector<int32_t>& counts, int kills = 0) {
    const size_t registers = counts.size();
    Reader reader = startReader();
    ASSERT_GT(reader.pid, 0);
    const auto readerStarted = platform::monotonicNanoseconds();
    while (!fs::exists(reader.rounds) && platform::monotonicNanoseconds() - readerStarted < 10000000000ull)
      usleep(10000);
    // One register's life: its process, its pipe, and what is left of it.
    struct Life {
      pid_t pid = -1;
      int pipe = -1;
      int32_t first = 0, left = 0, told = 0, killAfter = 0;
      int killsLeft = 0;
    };
    std::vector<Life> lives(registers);
    struct EndAll {
      std::vector<Life>& lives;
      Reader& reader;
      ~EndAll() {
        for (Life& l : lives) {
          if (l.pid > 0) {
            kill(l.pid, SIGKILL);
            waitpid(l.pid, nullptr, 0);
          }
          if (l.pipe >= 0) ::close(l.pipe);
        }
        if (reader.pid > 0) {
          kill(reader.pid, SIGKILL);
          waitpid(reader.pid, nullptr, 0);
        }
      }
    } endAll{lives, reader};
    std::mt19937 random(20261215u);
    int32_t nextApples = 1;
    auto begin = [&](Life& l) {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      l.first = nextApples;
      nextApples += l.left;
      l.told = 0;
      l.killAfter = l.killsLeft > 0 ? std::uniform_int_distribution<int32_t>(1, std::max(1, l.left / 2))(random) : -1;
      l.pid = startRegister(l.first, l.left, ends[1]);
      ::close(ends[1]);
      l.pipe = ends[0];
      ASSERT_GT(l.pid, 0);
    };
    for (size_t r = 0; r < registers; ++r) {
      lives[r].left = counts[r];
      lives[r].killsLeft = kills;
      ASSERT_NO_FATAL_FAILURE(begin(lives[r]));
    }
    std::vector<Told> told;
    std::vector<int32_t> untold;  // cut short by a kill: outside at most once
    int killed = 0;
    for (;;) {
      std::vector<pollfd> open;
      std::vector<size_t> whose;
      for (size_t r = 0; r < registers; ++r)
        if (lives[r].pipe >= 0) {
          open.push_back({lives[r].pipe, POLLIN, 0});
          whose.push_back(r);
        }
      if (open.empty()) break;
      ASSERT_GE(::poll(open.data(), open.size(), 30000), 1) << "a register fell silent";
      for (size_t i = 0; i < open.size(); ++i) {
        if (open[i].revents == 0) continue;
        Life& l = lives[whose[i]];
        Told t;
        if (::read(l.pipe, &t, sizeof t) == static_cast<ssize_t>(sizeof t)) {
          told.push_back(t);
          if (++l.told != l.killAfter) continue;
          // Killed somewhere in what it does next: a sale, a checkpoint,
          // letting its files go, or the pause.
          usleep(std::uniform_int_distribution<useconds_t>(0, 25000)(random));
          kill(l.pid, SIGKILL);
        }
        // Its end: by itself with all sold, or killed.
        for (Told rest; ::read(l.pipe, &rest, sizeof rest) == static_cast<ssize_t>(sizeof rest);) {
          told.push_back(rest);
          ++l.told;
        }
        ::close(l.pipe);
        l.pipe = -1;
        int status = 0;
        ASSERT_EQ(waitpid(l.pid, &status, 0), l.pid);
        l.pid = -1;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && l.killsLeft > 0 && l.killAfter > 0) {
          ++killed;
          --l.killsLeft;
          if (l.told < l.left) untold.push_back(l.first + l.told);
          l.left -= l.told + 1;
          if (l.left > 0) {
            ASSERT_NO_FATAL_FAILURE(begin(l));
          }
          continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "register " << whose[i] << " ended with " << status
            << (WIFSIGNALED(status) ? " (killed by signal " + std::to_string(WTERMSIG(status)) + ")" : "");
      }
    }
    EXPECT_GT(stopReader(reader), 0) << "the reader never read the posted sales";
    if (kills > 0) {
      EXPECT_GE(killed, static_cast<int>(registers)) << "every register was killed at work at least once";
    } else {
      int32_t sold = 0;
      for (int32_t count : counts) sold += count;
      EXPECT_EQ(told.size(), static_cast<size_t>(sold)) << "every sale was told";
    }

    std::vector<int32_t> posted, committed;
    for (const Told& t : told) {
      if (t.outcome == kPosted) posted.push_back(t.apples);
      if (t.outcome == kPosted || t.outcome == kWaits) committed.push_back(t.apples);
    }
    EXPECT_FALSE(posted.empty());
    EXPECT_EQ(shopRows("PRAGMA integrity_check", 1), (std::vector<std::vector<std::string>>{{"ok"}}));
    auto salesRows = [&] {
      std::map<int32_t, int> rows;
      for (const auto& row : shopRows("SELECT qty FROM sales", 1)) ++rows[std::stoi(row[0])];
      return rows;
    };
    std::map<int32_t, int> rows = salesRows();
    for (int32_t apples : posted) EXPECT_EQ(rows[apples], 1) << "the sale of " << apples << " apples, told posted";
    // A start, and its idle ticks until the sales kept here are out: a
    // start posts one slice of them, and on a loaded machine the registers
    // may have kept more than one slice takes.
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(postKept()) << "the kept sales did not go out";
    engine.reset();
    rows = salesRows();
    for (int32_t apples : committed) EXPECT_EQ(rows[apples], 1) << "the sale of " << apples << " apples, committed";
    for (int32_t apples : untold) EXPECT_LE(rows[apples], 1) << "the sale of " << apples << " apples, cut short";
    size_t known = committed.size();
    for (int32_t apples : untold) known += rows[apples];
    std::map<int32_t, int> onlyKnown;
    for (const auto& [apples, n] : rows)
      if (std::find(committed.begin(), committed.end(), apples) == committed.end() &&
          std::find(untold.begin(), untold.end(), apples) == untold.end())
        onlyKnown[apples] = n;
    EXPECT_TRUE(onlyKnown.empty()) << "sales outside that no register rang: " << onlyKnown.size();
    EXPECT_EQ(shopRows("SELECT COUNT(*) FROM varnex_posted", 1),
              (std::vector<std::vector<std::string>>{{std::to_string(known)}}));
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, OutsideReaderTest, ::testing::Values(varnex_test::Backend::SQLite),
                         varnex_test::backendName);

// One register beside the reader.
TEST_P(OutsideReaderTest, ARegisterBesideAReaderLosesNoSale) { sellBesideTheReader({60}); }

// Three registers on one data folder beside the reader for a few seconds,
// switched off one after the other.
TEST_P(OutsideReaderTest, ThreeRegistersBesideAReaderLoseNoSale) { sellBesideTheReader({30, 60, 90}); }

// The same three, each killed twice at random while it sells and started
// again beside the others.
TEST_P(OutsideReaderTest, ThreeRegistersKilledBesideAReaderLoseNoSale) { sellBesideTheReader({30, 60, 90}, 2); }

}  // namespace
