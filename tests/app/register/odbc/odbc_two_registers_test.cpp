// Two registers of one data folder share its notes of sales waiting for the
// link and post them again at the same moment when the link comes back:
// each sale still reaches the outside database once, and no waiting sale is
// dropped. The table of posted sales of an earlier release, without a
// unique key, gets one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/odbc_hooks.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "support/build_paths.h"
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
    connectString = "DRIVER=SQLite3;DATABASE=" + database + ";";
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    writeLink(varnex_test::fullMap(), connectString);
    engine.reset();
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

}  // namespace
