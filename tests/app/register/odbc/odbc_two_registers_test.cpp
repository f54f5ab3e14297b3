// Two registers of one data folder share its notes of sales waiting for the
// link and post them again at the same moment when the link comes back:
// each sale still reaches the outside database once, and no waiting sale is
// dropped. The table of posted sales of an earlier release, without a
// unique key, gets one.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "app/register/engine/journal.h"
#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/odbc_hooks.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "support/build_paths.h"
#include "support/kill_loop.h"
#include "support/wait_until.h"

using namespace varnex::reg;
namespace fs = std::filesystem;

namespace {

// The demo shop linked as LinkedShop links it, whose outside database can go
// away and come back: on SQLite its file lies in a folder of its own.
class TwoRegistersShop : public varnex_test::LinkedShop {
 protected:
  void SetUp() override {
    LinkedShop::SetUp();
    if (IsSkipped() || HasFatalFailure() || onPostgres()) return;
    // The SQLite file lies in a folder of its own, which goes while the
    // link is down: the driver would make a missing file anew.
    outside.close();
    fs::create_directories(folder / "outside");
    const fs::path moved = folder / "outside" / "outside.sqlite3";
    fs::rename(database, moved);
    database = moved.string();
    relinkOutside();
  }

  // The outside database refuses every connection, and takes them again.
  void linkDown() {
    outside.close();
    if (onPostgres()) {
      ASSERT_EQ(admin("ALTER DATABASE " + database + " ALLOW_CONNECTIONS false"), "");
    } else {
      fs::rename(folder / "outside", folder / "outside.away");
    }
  }
  void linkUp() {
    if (onPostgres()) {
      ASSERT_EQ(admin("ALTER DATABASE " + database + " ALLOW_CONNECTIONS true"), "");
    } else {
      fs::rename(folder / "outside.away", folder / "outside");
    }
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
  }

  // A register of the data folder in a child: started with the link down,
  // it sells `count` sales of first, first + 1, ... apples (they wait for
  // the link), notes them at a checkpoint when asked, lets go of its holds
  // and says so; once told to go it tries the link until it has posted
  // every sale it knows waiting, and ends.
  struct Register {
    pid_t pid = -1;
    int go = -1;
    bool ended = false;
    bool killed = false;
  };
  Register startRegister(int32_t first, int32_t count, bool note) {
    int ready[2], go[2];
    Register r;
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return r;
    r.pid = fork();
    if (r.pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      start(false);
      if (HasFatalFailure() || !engine->Link().OdbcWaiting()) _exit(2);
      for (int32_t i = 0; i < count; ++i)
        if (sell(first + i) != 0) _exit(3);
      if (note && engine->Journals().Checkpoint() != 0) _exit(4);
      engine->Journals().ReleaseHolds();
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) _exit(5);
      const auto until = platform::monotonicNanoseconds() + 20000000000ull;
      while (engine->Link().OdbcReconnect() != 1)
        if (platform::monotonicNanoseconds() > until) _exit(6);
      // The rest of the backlog, a slice at each idle tick.
      while (engine->OutsideSales().Count() > 0) {
        if (platform::monotonicNanoseconds() > until) _exit(7);
        engine->Link().OdbcReconnectWhenDue();
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    if (r.pid < 0 || ::read(ready[0], &byte, 1) != 1) {
      if (r.pid > 0) waitpid(r.pid, nullptr, 0);
      r.pid = -1;
    }
    ::close(ready[0]);
    r.go = go[1];
    return r;
  }
};
class OdbcTwoRegistersTest : public varnex_test::OverBackends<TwoRegistersShop> {};
VARNEX_ODBC_BACKENDS(OdbcTwoRegistersTest);

// Each round: the link down, register A sells three sales and notes them,
// register B (which finds A's notes) sells three and notes them; the link
// comes back and both post what waits at once. The first round runs undisturbed and times
// it; in the rounds after it each register is killed at a random moment of
// that time. A last start posts what is left: every sale is outside once.
TEST_P(OdbcTwoRegistersTest, BothPostingAgainKilledAtRandomPostEachSaleOnce) {
  constexpr int kRounds = 6;
  std::mt19937 random(std::random_device{}());
  int64_t undisturbed = 0;  // microseconds
  int32_t next = 1;
  int killedWorking = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    linkDown();
    Register registers[2];
    // A round cut short by a failure leaves no register behind.
    struct EndAll {
      Register* registers;
      ~EndAll() {
        for (int i = 0; i < 2; ++i)
          if (registers[i].pid > 0 && !registers[i].ended) {
            kill(registers[i].pid, SIGKILL);
            waitpid(registers[i].pid, nullptr, 0);
          }
      }
    } endAll{registers};
    registers[0] = startRegister(next, 3, true);
    ASSERT_GT(registers[0].pid, 0) << "register A started and sold";
    registers[1] = startRegister(next + 3, 3, true);
    ASSERT_GT(registers[1].pid, 0) << "register B started and sold";
    next += 6;
    ASSERT_TRUE(waitingNotes()) << "the sales wait in the shared notes";
    linkUp();
    std::uniform_int_distribution<int64_t> moment(0, std::max<int64_t>(undisturbed, 20000));
    const int64_t killAt[2] = {moment(random), moment(random)};
    const auto go = platform::monotonicNanoseconds();
    for (Register& r : registers) {
      const char byte = 1;
      ASSERT_EQ(::write(r.go, &byte, 1), 1);
      ::close(r.go);
    }
    while (!registers[0].ended || !registers[1].ended) {
      const int64_t since =
          static_cast<int64_t>(platform::monotonicNanoseconds() - go) / 1000;
      for (int i = 0; i < 2; ++i) {
        Register& r = registers[i];
        if (r.ended) continue;
        int status = 0;
        if (waitpid(r.pid, &status, WNOHANG) == r.pid) {
          r.ended = true;
          if (!r.killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "register " << i << " " << status;
          }
        } else if (round > 0 && !r.killed && since >= killAt[i]) {
          kill(r.pid, SIGKILL);
          r.killed = true;
          ++killedWorking;
        }
      }
      usleep(200);
    }
    if (round == 0)
      undisturbed = static_cast<int64_t>(platform::monotonicNanoseconds() - go) / 1000;
  }
  EXPECT_GT(killedWorking, 0) << "a register was killed while it posted";

  // Every sale sold is committed here, and a start posts what still waits
  // (a slice, the rest at the idle ticks after it).
  start();
  EXPECT_TRUE(postKept()) << boxes->lastText();
  std::vector<int32_t> sold;
  for (int32_t a = 1; a < next; ++a) sold.push_back(a);
  std::vector<int32_t> committed = committedApples();
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(committed, sold);
  expectOutsideHolds(sold);
  EXPECT_FALSE(waitingNotes());
  start();
  expectOutsideHolds(sold);
}

// While the link is down, this register's sales wait beside those of
// another register of the data folder (commit_peer, a process of its own
// that ends without posting its sale) and the receipt tool run between
// them. The tool leaves the journal and the notes as they were. The other
// register's starts checkpoint twice, so that this register's later sales
// take the journal's places of its first ones; the link comes back and this
// register posts what it knows waits, then sells on. A power cut then takes
// back what the daily file got since the other register last synced it:
// the next start finds every sale, and every one reaches the outside
// database once. Then, the link down again, this register's own checkpoint
// leaves behind the entry of a sale the other register committed and never
// posted: that sale reaches the outside database too.
TEST_P(OdbcTwoRegistersTest, AnotherRegisterAndTheReceiptToolBetweenTheSalesLoseNothing) {
  auto bytesOf = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  uint64_t now = 0;
  // The register's idle tick a second after its last sale: its files go.
  auto idle = [&] {
    now = std::max(now, platform::monotonicNanoseconds()) + SaleJournals::kHoldIdleMilliseconds * 2000000ull;
    engine->UseClock([&] { return now; });
    engine->Journals().ReleaseIdleHolds();
  };
  auto otherRegisterSells = [&] {
    idle();
    const std::string command = std::string("\"") + VARNEX_COMMIT_PEER + "\" \"" + folder.string() + "\" 1";
    return std::system(command.c_str()) == 0;
  };
  auto receiptToolPrints = [&](int receipt) {
    idle();
    const fs::path journal = folder / "LocDat" / "Commit.jnl", notes = folder / "LocDat" / "Outside.jnl";
    const std::string journalBefore = bytesOf(journal), notesBefore = bytesOf(notes);
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"") +
                                VARNEX_PRTRECEIPT + "\" \"" + folder.string() + "\" " + std::to_string(receipt) +
                                " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(bytesOf(journal) == journalBefore) << "the receipt tool changed the register's journal";
    EXPECT_TRUE(bytesOf(notes) == notesBefore) << "the receipt tool changed the notes of waiting sales";
  };
  auto dailyFile = [&] {
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    char path[300] = {};
    FileDBGetPathName(file, path);
    FileDBDelete(file);
    return fs::path(platform::mapPath(path));
  };

  linkDown();
  start(false);
  std::vector<int32_t> sold;  // apples of every sale, the other register's 1 each
  auto sells = [&](int32_t apples) {
    ASSERT_EQ(sell(apples), 0) << boxes->lastText();
    sold.push_back(apples);
  };
  sells(10);
  sells(11);
  receiptToolPrints(1);
  ASSERT_TRUE(otherRegisterSells());
  sold.push_back(1);
  sells(12);
  receiptToolPrints(3);
  // Everything the daily file holds now is on the disk once the other
  // register's start has checkpointed.
  const fs::path daily = dailyFile();
  const uintmax_t synced = fs::file_size(daily);
  ASSERT_TRUE(otherRegisterSells());
  sold.push_back(1);
  for (int32_t apples : {13, 14, 15, 16}) ASSERT_NO_FATAL_FAILURE(sells(apples));
  ASSERT_NO_FATAL_FAILURE(linkUp());
  ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  // Its entry's sync puts the journal's marks of the sales posted on the
  // disk.
  sells(17);
  idle();
  // The power cut: the register's files as they are now (the outside
  // database apart), put back after the register is gone, but the daily
  // file as it was last synced.
  const fs::path disk = folder.string() + "-disk";
  fs::remove_all(disk);
  fs::create_directories(disk);
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.path().filename() != "outside") fs::copy(e.path(), disk / e.path().filename(), fs::copy_options::recursive);
  engine.reset();
  for (const fs::directory_entry& e : fs::directory_iterator(disk)) {
    fs::remove_all(folder / e.path().filename());
    fs::copy(e.path(), folder / e.path().filename(), fs::copy_options::recursive);
  }
  fs::remove_all(disk);
  fs::resize_file(daily, synced);
  boxes->clear();
  start();
  std::vector<int32_t> committed = committedApples();
  std::sort(committed.begin(), committed.end());
  std::sort(sold.begin(), sold.end());
  ASSERT_EQ(committed, sold) << "the sales the daily file holds after the power cut";
  expectOutsideHolds(sold);

  // The link down again: the other register's sale waits in its entry
  // alone, and this register's checkpoint leaves that entry behind.
  engine.reset();
  ASSERT_NO_FATAL_FAILURE(linkDown());
  start(false);
  ASSERT_TRUE(otherRegisterSells());
  sold.push_back(1);
  sells(18);
  ASSERT_EQ(engine->Journals().Checkpoint(), 0) << boxes->lastText();
  ASSERT_NO_FATAL_FAILURE(linkUp());
  ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  engine.reset();
  start();
  expectOutsideHolds(sold);
  EXPECT_FALSE(waitingNotes());
  engine.reset();
}

// Another register holds a table of the data folder a moment (its own
// sale) while this one's idle ticks post the sales kept for the link: a
// moment's sharing is no cause, the ticks tell nothing, and a tick after it
// posts the sales.
TEST_P(OdbcTwoRegistersTest, ATableAnotherRegisterHoldsAMomentIsToldAtNoIdleTick) {
  uint64_t now = platform::monotonicNanoseconds();
  engineClock = [&] { return now; };
  std::vector<int32_t> sold;
  int32_t apples = 1;
  // The tables a sale's posting reads and writes: groups, departments,
  // items, clerks, the fixed totals, the settings, the transaction keys.
  // A read the posting found held goes on at the very next tick; the
  // settings' weighing and the keys' count look at their table otherwise,
  // and wait the link's first wait.
  const struct {
    const char* table;
    bool nextTick;
  } kHeld[] = {{"POS_GRP.DBF", true},  {"POS_DPT.DBF", true},  {"POS_PLU.DBF", true}, {"POS_CAS.DBF", true},
               {"POS_FIX.DBF", true},  {"POS_BAS.DBF", false}, {"POS_TR1.DBF", false}};
  for (const auto& [table, nextTick] : kHeld) {
    SCOPED_TRACE(table);
    engine.reset();
    ASSERT_NO_FATAL_FAILURE(linkDown());
    ASSERT_NO_FATAL_FAILURE(start(false));
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(sell(apples), 0) << boxes->lastText();
      sold.push_back(apples++);
    }
    ASSERT_NO_FATAL_FAILURE(linkUp());
    engine->Journals().ReleaseHolds();
    boxes->clear();
    const fs::path ready = folder / "held.ready", release = folder / "held.release";
    fs::remove(ready);
    fs::remove(release);
    const std::string file = (folder / "LocDat" / table).string();
    const pid_t holder = fork();
    if (holder == 0) {
      execl(VARNEX_FILE_HOLDER, VARNEX_FILE_HOLDER, file.c_str(), ready.c_str(), release.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(ready); }));
    for (int tick = 0; tick < 4; ++tick) {
      now += 600000000000ull;
      engine->Link().OdbcReconnectWhenDue();
    }
    testing_support::writeFileBytes(release.string(), "");
    waitpid(holder, nullptr, 0);
    for (const auto& box : boxes->shown()) ADD_FAILURE() << box.text;
    // The ticks just after it post them.
    for (int tick = 0; tick < 10 && (engine->Link().OdbcWaiting() || engine->OutsideSales().Count() > 0); ++tick) {
      now += nextTick ? 1000000 : 600000000000ull;
      engine->Link().OdbcReconnectWhenDue();
    }
    EXPECT_FALSE(engine->Link().OdbcWaiting());
    EXPECT_EQ(engine->OutsideSales().Count(), 0u) << boxes->lastText();
  }
  expectOutsideHolds(sold);
}

// Another register rings sale after sale without a pause, so that its idle
// tick never lets its files go (the link's table among them), while this
// one's link connects and reads its map, as at a start or a try again: the
// link asks for its turn at the files as the engine's other waits do, the
// seller lets go at its next sale, and the link is in with nothing told.
// Every sale of the seller is committed, and outside once.
TEST_P(OdbcTwoRegistersTest, TheLinkGetsItsTurnBesideARegisterSellingWithoutPause) {
  start();
  engine->Journals().ReleaseHolds();
  boxes->clear();
  int report[2], stop[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t seller = fork();
  if (seller == 0) {
    ::close(report[0]);
    ::close(stop[1]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    // This register's engine is the parent's: the child leaves it alone
    // (its end would close what the parent holds) and opens its own.
    (void)engine.release();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    if (!open()) _exit(2);
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    char byte = 0;
    for (int32_t apples = 1; ::read(stop[0], &byte, 1) != 1; ++apples) {
      if (sell(apples) != 0) _exit(3);
      if (::write(report[1], &apples, sizeof apples) != sizeof apples) _exit(4);
    }
    _exit(0);
  }
  ::close(report[1]);
  ::close(stop[0]);
  ASSERT_GT(seller, 0);
  struct EndSeller {
    pid_t pid;
    int stop, report;
    int status = -1;
    void end() {
      if (pid <= 0) return;
      const char byte = 1;
      if (::write(stop, &byte, 1) != 1) kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid = -1;
    }
    ~EndSeller() {
      end();
      ::close(stop);
      ::close(report);
    }
  } end{seller, stop[1], report[0]};
  std::vector<int32_t> sold;
  int32_t apples = 0;
  while (sold.size() < 3 && ::read(report[0], &apples, sizeof apples) == sizeof apples) sold.push_back(apples);
  ASSERT_EQ(sold.size(), 3u) << "the other register sells";

  const int32_t connected = engine->Link().OdbcConnect();
  const int32_t mapped = connected == 1 ? engine->Link().PrepareOdbcQueries() : -1;
  end.end();
  EXPECT_EQ(connected, 1) << boxes->lastText();
  EXPECT_EQ(mapped, 0) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "the seller ended with " << end.status;
  while (::read(report[0], &apples, sizeof apples) == sizeof apples) sold.push_back(apples);
  engine.reset();
  start();
  std::vector<int32_t> committed = committedApples();
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(committed, sold);
  expectOutsideHolds(sold);
}

// A table of posted sales of an earlier release has no unique key, and may
// hold a sale's row twice: the start leaves it once and adds the key, which
// then refuses a second row of a sale.
TEST_P(OdbcTwoRegistersTest, AnEarlierTableOfPostedSalesGetsItsKey) {
  exec("CREATE TABLE varnex_posted (shop VARCHAR(14), saleday INTEGER, saletime INTEGER, receipt INTEGER, "
       "closing INTEGER)");
  for (const char* row : {"('shop', 20260101, 120000, 1, 7)", "('shop', 20260101, 120000, 1, 7)",
                          "('shop', 20260101, 120002, 2, 9)"})
    exec(std::string("INSERT INTO varnex_posted VALUES ") + row);
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted"), "3");
  EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted WHERE receipt = 1 AND closing = 7"), "1");
  auto again = platform::odbc::Statement::allocate(outside);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->execute("INSERT INTO varnex_posted VALUES ('shop', 20260101, 120002, 2, 9)"));
  EXPECT_TRUE(platform::odbc::isDuplicateKey(again->lastState(), again->lastError())) << again->lastError();
}


// Another register posts a sale while this one's start gives the table of
// an earlier release its key: the other register's row, committed between
// two statements of the key's making, stays, so that sale is never posted
// again for a row gone missing.
std::function<void()> g_otherRegisterPosts;
bool g_otherPosted = false;
TEST_P(OdbcTwoRegistersTest, ARowPostedWhileTheKeyIsMadeStays) {
  // SQLite lets one connection write at a time: nothing commits meanwhile.
  if (!onPostgres()) GTEST_SKIP() << "one writer at a time";
  exec("CREATE TABLE varnex_posted (shop VARCHAR(14), saleday INTEGER, saletime INTEGER, receipt INTEGER, "
       "closing INTEGER)");
  for (const char* row : {"('shop', 20260101, 120000, 1, 7)", "('shop', 20260101, 120000, 1, 7)"})
    exec(std::string("INSERT INTO varnex_posted VALUES ") + row);
  g_otherRegisterPosts = [this] { exec("INSERT INTO varnex_posted VALUES ('shop', 20260101, 120002, 2, 9)"); };
  g_otherPosted = false;
  platform::odbc::setStatementInterposer([](std::string_view sql) {
    if (g_otherPosted || sql.rfind("DELETE FROM", 0) != 0 || sql.find("varnex_posted") == std::string_view::npos)
      return;
    g_otherPosted = true;
    g_otherRegisterPosts();
  });
  start();
  platform::odbc::setStatementInterposer(nullptr);
  EXPECT_TRUE(g_otherPosted) << "the key was made without taking the rows out";
  EXPECT_EQ(query("SELECT receipt FROM varnex_posted ORDER BY receipt", 1),
            (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}


// Two registers of the folder started at the same moment after both were
// killed (as after a power cut), each selling once it opened, while the
// outside SQLite file's folder (in the data folder) goes away and comes
// back: a start's checkpoint syncs the data folder while that folder goes,
// and reads the outside tables' catalog after the other register's writes
// and kills. Neither is damage: no start stays shut or calls the project
// damaged, none tells the link's map unmatched, and a last start posts what
// waits. Rounds of a second or less, until it shows.
class TwoStartsTest : public varnex_test::OverBackends<TwoRegistersShop> {
 protected:
  fs::path failureFile(pid_t pid) const { return folder / ("start-" + std::to_string(pid) + ".failed"); }

  // A register in a child, started once `go` reads its end: it sells on
  // until its kill. A start that fails or tells of damage or of the map
  // leaves every box in a file of the folder named after the process.
  pid_t startRegister(const int (&go)[2]) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) < 0) _exit(9);
    auto fail = [&](const std::string& what) {
      std::string told;
      for (const auto& box : boxes->shown()) told += "\n[" + box.text + "]";
      testing_support::writeFileBytes(failureFile(::getpid()).string(), what + "; every box:" + told);
      _exit(2);
    };
    boxes->clear();  // the parent's
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    const bool opened = open();
    for (const auto& box : boxes->shown())
      if (box.text.find("壊れています") != std::string::npos || box.text.find(kMapUnmatched) != std::string::npos)
        fail("the start told");
    if (!opened) fail("the start");
    std::vector<uint8_t> manager(kTables[kClerkTable].recordLen, 0);
    if (!testing_support::waitUntil(
            [&] { return FileDBRecRead(engine->Table(kClerkTable), 0, manager.data()) == 0; }))
      fail("the manager's record");
    engine->Preferences().SetManager(manager.data());
    // A sale refused or kept here is no start's fault: the sales only
    // keep the file written while the other register starts.
    for (int32_t n = 0;; ++n) {
      sell(1 + n % 9);
      engine->Journals().ReleaseHolds();
    }
  }
};
INSTANTIATE_TEST_SUITE_P(Backends, TwoStartsTest, ::testing::Values(varnex_test::Backend::SQLite),
                         varnex_test::backendName);

TEST_P(TwoStartsTest, TwoRegistersStartedAtOnceAfterKillsTellNoDamage) {
  outside.close();
  std::mt19937 random(std::random_device{}());
  auto between = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2] = {-1, -1};
    // A round cut short by a failure leaves no register behind.
    struct EndAll {
      pid_t* pids;
      ~EndAll() {
        for (int i = 0; i < 2; ++i)
          if (pids[i] > 0) {
            kill(pids[i], SIGKILL);
            waitpid(pids[i], nullptr, 0);
          }
      }
    } endAll{pids};
    for (pid_t& pid : pids) {
      pid = startRegister(go);
      ASSERT_GT(pid, 0);
    }
    ::close(go[0]);
    ::close(go[1]);  // both go
    const uint64_t started = platform::monotonicNanoseconds();
    auto at = [&](int64_t ms) { return started + static_cast<uint64_t>(ms) * 1000000ull; };
    const uint64_t killAt[2] = {at(between(50, 1000)), at(between(50, 1000))};
    const uint64_t awayAt = at(between(0, 600)), backAt = awayAt + between(20, 300) * 1000000ull;
    bool away = false, back = false;
    while (pids[0] > 0 || pids[1] > 0) {
      const uint64_t now = platform::monotonicNanoseconds();
      if (!away && now >= awayAt) {
        ASSERT_NO_FATAL_FAILURE(linkDown());
        away = true;
      }
      if (away && !back && now >= backAt) {
        ASSERT_NO_FATAL_FAILURE(linkUp());
        outside.close();
        back = true;
      }
      for (int i = 0; i < 2; ++i) {
        if (pids[i] <= 0) continue;
        int status = 0;
        if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
          ADD_FAILURE() << "a register ended by itself (" << status << ")";
          pids[i] = -1;
        } else if (now >= killAt[i]) {
          kill(pids[i], SIGKILL);
          waitpid(pids[i], nullptr, 0);
          pids[i] = -1;
        }
      }
      ::usleep(500);
    }
    if (away && !back) {
      ASSERT_NO_FATAL_FAILURE(linkUp());
      outside.close();
    }
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".failed") {
        std::ifstream in(e.path());
        std::string why;
        std::getline(in, why, '\0');
        ADD_FAILURE() << why;
        fs::remove(e.path());
      }
  }
  // A start once more, in a process of its own as a register is, finds the
  // folder sound and posts what waits.
  const pid_t last = fork();
  if (last == 0) {
    boxes->clear();  // the parent's
    start();
    if (HasFatalFailure()) _exit(3);
    const bool posted = postKept();
    if (!posted) testing_support::writeFileBytes(failureFile(::getpid()).string(), "the last start posted not all; every box:" + boxes->lastText());
    _exit(posted ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(last, &status, 0), last);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string why;
    if (fs::exists(failureFile(last))) why = testing_support::fileBytes(failureFile(last).string());
    ADD_FAILURE() << "the last start ended with " << status << ": " << why;
  }
}

// The soak: two registers of one data folder sell on, each killed at a
// random moment of its work (selling, posting, trying the link) and started
// again, while the outside database (a PostgreSQL server of the test's own,
// or the SQLite file's folder) goes a while and comes back now and then. The
// run is cut into epochs; at the end of each both registers are killed, and
// a clean start finds totals that are the sum of the day's file, sale for
// sale: those of a register that sold the same sales once each and was never
// killed. At the end every sale of the day's file is outside once: no
// receipt number held there by two sales, none missing, none twice, and no
// sale there that the day's file lacks.
// Shares of 15 seconds each, a seed each; longer ones are run by hand:
// VARNEX_SOAK_SECONDS=240 ctest -R OdbcSoakTest (four minutes at most:
// ctest gives a test five, and the day's totals of the sales' distinct
// apple counts stay inside their 32 bits).
constexpr size_t kSoakShares = 6, kSqliteSoakShares = 2;
uint64_t soakSeconds() {
  const char* seconds = std::getenv("VARNEX_SOAK_SECONDS");
  return seconds && std::atoi(seconds) > 0 ? std::min(std::atoi(seconds), 240) : 15;
}
// Apples numbers a register's life may use: few, so that the day's totals
// stay far inside their 32 bits. A life that sold them all waits for its
// kill.
constexpr int32_t kLifeSales = 20;
// Epochs of a share: the totals are weighed after each.
constexpr uint64_t kSoakEpochs = 3;

class OdbcSoakTest : public varnex_test::OverBackendsShared<TwoRegistersShop> {
 protected:
  OdbcSoakTest() { ownServer = true; }

  void SetUp() override {
    TwoRegistersShop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The shop before its first sale, its link taken out: the register that
    // sells the day's sales once each, never killed.
    const fs::path copy = folder.string() + "-reference";
    varnex_test::copyFolder(folder, copy);
    fs::remove_all(copy / "outside");
    reference = varnex_test::moveIntoMemory(copy, "varnex-soak-reference");
    inFolder(reference, [&] {
      ASSERT_TRUE(open()) << boxes->lastText();
      writeLink({}, "");
    });
  }
  void TearDown() override {
    if (!reference.empty()) fs::remove_all(reference);
    TwoRegistersShop::TearDown();
  }

  // Runs work with an engine of its own on another folder; the fixture's
  // engine and folder are as they were after it.
  void inFolder(const fs::path& other, const std::function<void()>& work) {
    std::unique_ptr<CRegCom> own = std::move(engine);
    const fs::path ownFolder = folder;
    folder = other;
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    work();
    engine = std::move(own);
    folder = ownFolder;
  }

  // The counters a sale moves, record by record: the fixed totals, the
  // transaction keys of "取引１", the departments, the items and the groups.
  static constexpr struct {
    TableIndex table;
    const char* file;
  } kTotalled[] = {{kFixedTotalTable, "POS_FIX.DBF"},
                   {kTrans1Table, "POS_TR1.DBF"},
                   {kDepartmentTable, "POS_DPT.DBF"},
                   {kPluTable, "POS_PLU.DBF"},
                   {kGroupTable, "POS_GRP.DBF"}};
  using Totals = std::map<std::pair<int, int32_t>, std::vector<uint8_t>>;
  Totals totals() {
    Totals t;
    for (const auto& [table, file] : kTotalled) {
      const int32_t count = FileDBRecGetSize(engine->Table(table));
      for (int32_t n = 0; n < count; ++n) t[{table, n}] = read(table, n);
    }
    return t;
  }

  // The totals of a clean start (`held`) weighed against those of the
  // register that sold the day's sales (`daySales` of them) once each, the
  // sales it has not sold yet (`fresh`, by their apples) sold there first:
  // what differs, or nothing.
  std::string weighTotals(const Totals& held, const std::vector<int32_t>& fresh, size_t daySales) {
    std::string differs;
    inFolder(reference, [&] {
      if (!open()) {
        differs = "the reference register's start: " + boxes->lastText();
        return;
      }
      engine->Preferences().SetManager(read(kClerkTable, 0).data());
      for (int32_t apples : fresh)
        if (sell(apples) != 0) {
          differs = "the reference register's sale of " + std::to_string(apples) + ": " + boxes->lastText();
          return;
        }
      const Totals sold = totals();
      if (held.size() != sold.size()) {
        differs = "records of the totals' tables: " + std::to_string(held.size()) + ", the day's file's sales make " +
                  std::to_string(sold.size());
        return;
      }
      for (const auto& [where, record] : sold) {
        const std::vector<uint8_t>& there = held.at(where);
        for (size_t at = 0; at + 4 <= record.size(); at += 4)
          if (getI32(there.data(), at) != getI32(record.data(), at)) {
            const char* file = "";
            for (const auto& totalled : kTotalled)
              if (totalled.table == where.first) file = totalled.file;
            differs += std::string(file) + " record " + std::to_string(where.second) + " at " + std::to_string(at) +
                       ": " + std::to_string(getI32(there.data(), at)) + ", the day's file's sales make it " +
                       std::to_string(getI32(record.data(), at)) + " (" + std::to_string(daySales) + " sales)\n";
            break;
          }
      }
    });
    return differs;
  }
  // The day's sales (by their apples) the reference register has not sold.
  std::vector<int32_t> notSoldYet(const std::vector<int32_t>& day) {
    std::vector<int32_t> fresh;
    for (int32_t apples : day)
      if (referenceSold.insert(apples).second) fresh.push_back(apples);
    return fresh;
  }
  // The totals of the open engine hold what the day's sales (`day`, by
  // their apples) make.
  void expectTotalsOf(const std::vector<int32_t>& day) {
    const std::string differs = weighTotals(totals(), notSoldYet(day), day.size());
    EXPECT_EQ(differs, "");
  }
  // The same, weighed in a child of its own while the registers sell on
  // (the reference register sells the day's new sales there, a while on a
  // loaded machine): the engine is let go first, so that the child holds
  // none of the folder's files; the child, whose end weighedAside() waits
  // for.
  pid_t weighAside() {
    const std::vector<int32_t> day = committedApples();
    const Totals held = totals();
    const std::vector<int32_t> fresh = notSoldYet(day);
    engine.reset();
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string differs = weighTotals(held, fresh, day.size());
      if (!differs.empty()) testing_support::writeFileBytes(weighingFile().string(), differs);
      _exit(differs.empty() ? 0 : 1);
    }
    return pid;
  }
  void weighedAside(pid_t& weighing, int epoch) {
    if (weighing <= 0) return;
    int status = 0;
    waitpid(weighing, &status, 0);
    weighing = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    const std::string differs =
        fs::exists(weighingFile()) ? testing_support::fileBytes(weighingFile().string()) : std::string();
    ADD_FAILURE() << "after epoch " << epoch << ", the totals (" << status << "): " << differs;
    fs::remove(weighingFile());
  }
  fs::path weighingFile() const { return reference.string() + "-weighing.failed"; }
  fs::path reference;
  std::set<int32_t> referenceSold;

  // On SQLite the file's folder goes away and comes back.
  void serverDown() {
    if (onPostgres()) {
      ASSERT_TRUE(server->stop());
    } else {
      ASSERT_NO_FATAL_FAILURE(linkDown());
    }
  }
  void serverUp() {
    if (onPostgres()) {
      ASSERT_TRUE(server->start());
    } else {
      ASSERT_NO_FATAL_FAILURE(linkUp());
      outside.close();
    }
  }

  // A register selling in a child: sales of first, first + 1, ... apples,
  // an idle tick after each; each committed sale's apples written to its
  // pipe. A start or a sale that fails, or an idle tick that tells what is
  // not the outside database's, leaves its box in a file of the folder
  // named after the process, and ends it.
  struct Seller {
    pid_t pid = -1;
    int report = -1;
    int32_t first = 0;
    int told = 0;       // sales it told committed
    int killAfter = 0;  // told sales before its kill
    uint64_t killAtNs = 0;
  };
  fs::path failureFile(pid_t pid) const { return folder / ("seller-" + std::to_string(pid) + ".failed"); }
  Seller startSeller(int32_t first) {
    Seller s;
    s.first = first;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return s;
    s.pid = fork();
    if (s.pid == 0) {
      ::close(pipeEnds[0]);
      auto fail = [&](const std::string& what, int code) {
        std::string told;
        for (const auto& box : boxes->shown()) told += "\n[" + box.text + "]";
        // The end of the error log says what the boxes leave out.
        std::string log;
        std::ifstream in(folder / "Error.log");
        std::getline(in, log, '\0');
        if (log.size() > 3000) log = log.substr(log.size() - 3000);
        testing_support::writeFileBytes(failureFile(::getpid()).string(),
                                        what + "; every box:" + told + "\nthe end of Error.log:\n" + log);
        _exit(code);
      };
      boxes->clear();  // the parent's, which its failure would tell as its own
      engine = std::make_unique<CRegCom>();
      engine->SetDataFolder(folder.string());
      if (!open()) fail("the start", 2);
      // The manager at work, read once the other register lets go of the
      // clerks a moment.
      std::vector<uint8_t> manager(kTables[kClerkTable].recordLen, 0);
      if (!testing_support::waitUntil(
              [&] { return FileDBRecRead(engine->Table(kClerkTable), 0, manager.data()) == 0; }))
        fail("the manager's record", 2);
      engine->Preferences().SetManager(manager.data());
      for (int32_t i = 0; i < kLifeSales; ++i) {
        const int32_t apples = first + i;
        const int32_t code = sell(apples);
        if (code != 0) {
          const std::vector<int32_t> inDay = committedApples();
          fail("the sale of " + std::to_string(apples) + ": " + std::to_string(code) + " kind " +
                   std::to_string(int(lastOutcome.kind)) + " why " + std::to_string(int(lastOutcome.why)) +
                   " told " + std::to_string(lastOutcome.told) + " in the day's file " +
                   std::to_string(std::count(inDay.begin(), inDay.end(), apples)),
               3);
        }
        if (::write(pipeEnds[1], &apples, sizeof apples) != sizeof apples) _exit(4);
        // The idle tick tells only what the outside database did.
        const size_t before = boxes->count();
        engine->Link().OdbcReconnectWhenDue();
        for (size_t b = before; b < boxes->count(); ++b)
          if (boxes->shown()[b].text.find("外部データベース") == std::string::npos) {
            testing_support::writeFileBytes(failureFile(::getpid()).string(),
                                            "the idle tick told: " + boxes->shown()[b].text);
            _exit(5);
          }
      }
      for (;;) ::pause();
    }
    ::close(pipeEnds[1]);
    if (s.pid < 0) {
      ::close(pipeEnds[0]);
      return s;
    }
    s.report = pipeEnds[0];
    ::fcntl(s.report, F_SETFL, O_NONBLOCK);
    return s;
  }
};
// Six shares on PostgreSQL, two on SQLite: the suite's time is tight.
std::vector<std::tuple<varnex_test::Backend, size_t>> soakShares() {
  std::vector<std::tuple<varnex_test::Backend, size_t>> shares;
  for (size_t n = 0; n < kSoakShares; ++n) shares.emplace_back(varnex_test::Backend::PostgreSQL, n);
  for (size_t n = 0; n < kSqliteSoakShares; ++n) shares.emplace_back(varnex_test::Backend::SQLite, n);
  return shares;
}
INSTANTIATE_TEST_SUITE_P(Backends, OdbcSoakTest, ::testing::ValuesIn(soakShares()), varnex_test::backendShareName);

TEST_P(OdbcSoakTest, TwoRegistersKilledAtRandomWithTheServerStoppingPostEachSaleOnce) {
  const uint32_t seed = 7919u * static_cast<uint32_t>(share() + 1);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto between = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
  outside.close();

  Seller sellers[2];
  struct EndAll {
    Seller* sellers;
    ~EndAll() {
      for (int i = 0; i < 2; ++i)
        if (sellers[i].pid > 0) {
          kill(sellers[i].pid, SIGKILL);
          waitpid(sellers[i].pid, nullptr, 0);
          ::close(sellers[i].report);
        }
    }
  } endAll{sellers};
  int32_t nextFirst = 1;
  std::vector<int32_t> told;  // apples of each sale a register told committed
  int kills = 0, lives = 0, stops = 0, soldWhileDown = 0;
  auto launch = [&](Seller& s) {
    s = startSeller(nextFirst);
    nextFirst += kLifeSales;
    ++lives;
    // Killed after a few sales it told committed, at a random moment of
    // the next one or of its idle tick.
    s.killAfter = static_cast<int>(between(1, 8));
    s.killAtNs = 0;
  };
  for (Seller& s : sellers) {
    launch(s);
    ASSERT_GT(s.pid, 0);
  }

  bool up = true;
  // However the test ends, the server is up for the fixture's tear-down.
  struct Finally {
    std::function<void()> then;
    ~Finally() { then(); }
  } upAgain{[&] {
    if (!up) serverUp();
  }};
  uint64_t switchAtNs = platform::monotonicNanoseconds() + between(1000, 4000) * 1000000ull;
  int soldAtStop = 0;
  auto heard = [&](Seller& s) {
    int32_t apples = 0;
    while (::read(s.report, &apples, sizeof apples) == sizeof apples) {
      told.push_back(apples);
      ++s.told;
      if (!up) ++soldWhileDown;
    }
  };
  auto killed = [&](Seller& s) {
    if (s.pid <= 0) return;
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    heard(s);
    ::close(s.report);
    s.pid = -1;
    ++kills;
  };
  // The totals of each epoch are weighed aside while the next one sells.
  struct Weighing {
    pid_t pid = -1;
    ~Weighing() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } weighing;
  // The epochs share the run's time, their checks included: each epoch
  // after a check gets its share of the time left, so that a check slow on
  // a loaded machine leaves the next epoch time to sell.
  const uint64_t beginNs = platform::monotonicNanoseconds();
  const uint64_t endNs = beginNs + soakSeconds() * 1000000000ull;
  uint64_t epochEndNs = beginNs + (endNs - beginNs) / kSoakEpochs;
  int epochs = 0;
  // Lives whose kill came at an epoch's end or the run's, whatever they
  // sold.
  int livesCut = 0;
  while (platform::monotonicNanoseconds() < endNs || !up || epochs + 1 < static_cast<int>(kSoakEpochs)) {
    const uint64_t now = platform::monotonicNanoseconds();
    // An epoch ends with both registers killed where they are: a clean
    // start then holds the totals of the day's file. Past the run's end
    // too, when a slow turn of the loop (the server stopped or started on a
    // loaded machine) stepped over the epoch's end: every epoch is weighed.
    if (now >= epochEndNs && epochs + 1 < static_cast<int>(kSoakEpochs)) {
      for (Seller& s : sellers) killed(s);
      livesCut += 2;
      SCOPED_TRACE("after epoch " + std::to_string(++epochs));
      ASSERT_NO_FATAL_FAILURE(start(false));
      // The epoch before weighed first: the reference register sells on
      // from where it left.
      weighedAside(weighing.pid, epochs - 1);
      weighing.pid = weighAside();
      ASSERT_GT(weighing.pid, 0);
      for (Seller& s : sellers) {
        launch(s);
        ASSERT_GT(s.pid, 0);
      }
      const uint64_t relaunched = platform::monotonicNanoseconds();
      const uint64_t epochsLeft = kSoakEpochs - static_cast<uint64_t>(epochs);
      epochEndNs = relaunched < endNs ? relaunched + (endNs - relaunched) / epochsLeft : endNs;
      continue;
    }
    for (Seller& s : sellers) {
      heard(s);
      int status = 0;
      if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
        ::close(s.report);
        std::string why;
        if (fs::exists(failureFile(s.pid))) {
          std::ifstream in(failureFile(s.pid));
          std::getline(in, why, '\0');
        }
        ADD_FAILURE() << "a register ended by itself (" << status << "): " << why;
        s.pid = -1;
        return;
      }
      if (s.told >= s.killAfter && s.killAtNs == 0) s.killAtNs = now + between(0, 40000) * 1000ull;
      if (s.killAtNs != 0 && now >= s.killAtNs) {
        killed(s);
        launch(s);
        ASSERT_GT(s.pid, 0);
      }
    }
    // The server goes once it has been up a while, and comes back once
    // sales were committed while it was away.
    if (up && now >= switchAtNs) {
      ASSERT_NO_FATAL_FAILURE(serverDown());
      up = false;
      ++stops;
      soldAtStop = soldWhileDown;
      switchAtNs = now + between(500, 3000) * 1000000ull;
    } else if (!up && now >= switchAtNs && soldWhileDown >= soldAtStop + 3) {
      ASSERT_NO_FATAL_FAILURE(serverUp());
      up = true;
      switchAtNs = now + between(1000, 5000) * 1000000ull;
    }
    ::usleep(500);
  }
  // The work the kills and the stops guard was done: sales committed
  // between the kills, and while the server was away.
  EXPECT_GT(kills, 2);
  EXPECT_GT(stops, 0);
  EXPECT_GE(soldWhileDown, 3 * stops);
  for (Seller& s : sellers) killed(s);
  livesCut += 2;
  // A life killed at random sold first; one an epoch's end or the run's end
  // cut may not have sold yet (its start slow on a loaded machine).
  EXPECT_GE(told.size(), static_cast<size_t>(lives - livesCut)) << "the registers sold between their kills";
  weighedAside(weighing.pid, epochs);
  EXPECT_GE(epochs + 1, static_cast<int>(kSoakEpochs)) << "epochs whose totals were weighed";

  // A register started once more posts what still waits, and holds the
  // totals of the day's file.
  start();
  EXPECT_TRUE(postKept()) << boxes->lastText();
  expectTotalsOf(committedApples());
  ASSERT_TRUE(outside.open(connectString)) << outside.lastError();

  // Each sale of the day's file took a number of its own; every sale a
  // register told committed is there, and each one there was sold once.
  std::vector<std::vector<std::string>> daily;  // receipt and closing record of each sale
  {
    using namespace varnex::reg;
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t count = FileDBRecGetSize(file);
    for (int32_t n = 0; n < count; ++n) {
      varnex_test::Line l(96);
      ASSERT_EQ(FileDBRecRead(file, n, l.data()), 0);
      if (keyType(getU16(l.data(), line::kKeyCode)) != kKeyClosing) continue;
      daily.push_back({std::to_string(getU32(l.data(), line::kPrice) & 0xFFFF),
                       std::to_string(static_cast<int32_t>(JournalCrc32(l.data(), line::kSize)))});
    }
    FileDBDelete(file);
  }
  std::sort(daily.begin(), daily.end());
  for (size_t i = 1; i < daily.size(); ++i)
    EXPECT_NE(daily[i][0], daily[i - 1][0]) << "receipt " << daily[i][0] << " twice in the day's file";
  std::vector<int32_t> committed = committedApples();
  ASSERT_EQ(committed.size(), daily.size());
  std::sort(committed.begin(), committed.end());
  EXPECT_EQ(std::adjacent_find(committed.begin(), committed.end()), committed.end()) << "a sale committed twice";
  std::sort(told.begin(), told.end());
  EXPECT_TRUE(std::includes(committed.begin(), committed.end(), told.begin(), told.end()))
      << "a sale told committed is not in the day's file";

  // Outside: the same sales, each once under its own number.
  EXPECT_EQ(query("SELECT receipt, closing FROM varnex_posted ORDER BY receipt, closing", 2).size(), daily.size());
  auto posted = query("SELECT receipt, closing FROM varnex_posted", 2);
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, daily) << "the posted sales outside against the day's file";
  EXPECT_EQ(query("SELECT receipt FROM varnex_posted GROUP BY shop, saleday, receipt HAVING COUNT(*) > 1", 1),
            std::vector<std::vector<std::string>>{})
      << "receipt numbers held outside by two sales";
  expectOutsideHolds(committed);
  RecordProperty("sales", static_cast<int>(committed.size()));
  RecordProperty("kills", kills);
  RecordProperty("stops", stops);
  RecordProperty("epochs", epochs + 1);
}

}  // namespace
