// An outside database that answers but cannot take a sale now keeps the
// till selling: its table of posted sales dropped or made again otherwise
// by its administrator, or the database held locked by another program.
// The sale is committed here, the clerk told why (and the error log), and
// the sale is posted once when the link can post again.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/precise_clock.h"

using namespace varnex::reg;
using varnex_test::LinkedShopTest;
namespace fs = std::filesystem;

namespace {

class OdbcCannotPostTest : public LinkedShopTest {
 protected:
  std::string errorLog() {
    std::ifstream log(folder / "Error.log", std::ios::binary);
    std::stringstream all;
    all << log.rdbuf();
    return all.str();
  }
  bool told(const char* text) {
    for (const platform::MessageBoxRequest& box : boxes->shown())
      if (box.text.find(text) != std::string::npos) return true;
    return false;
  }
};
VARNEX_ODBC_BACKENDS(OdbcCannotPostTest);

// The table of posted sales dropped while the register runs, or made again
// with other columns before it starts: the sale waits, the clerk and the
// error log are told, and once the table is there again (made by the
// register where it is missing) the reconnect posts the sale once.
TEST_P(OdbcCannotPostTest, AnUnusableTableOfPostedSalesKeepsTheSaleWaiting) {
  struct Case {
    const char* what;
    bool whileRunning;  // dropped while the register runs, else made again before it starts
  };
  for (const Case& c : {Case{"dropped while running", true}, Case{"made again with other columns", false}}) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM sales");
    exec("UPDATE plu SET stock = 100");
    exec("DROP TABLE IF EXISTS varnex_posted");
    boxes->clear();
    fs::remove(folder / "Error.log");
    std::vector<int32_t> apples;
    if (c.whileRunning) {
      start();
      ASSERT_EQ(sell(1), 0) << boxes->lastText();
      apples.push_back(1);
      exec("DROP TABLE varnex_posted");
    } else {
      exec("CREATE TABLE varnex_posted (posted_at INTEGER)");
      start(false);
      EXPECT_TRUE(engine->Link().OdbcWaiting());
    }
    ASSERT_EQ(sell(2), 0) << boxes->lastText();
    EXPECT_TRUE(engine->Link().OdbcWaiting());
    EXPECT_TRUE(told("varnex_posted")) << boxes->lastText();
    EXPECT_NE(errorLog().find("varnex_posted"), std::string::npos) << errorLog();
    EXPECT_EQ(one("SELECT COUNT(*) FROM sales"), std::to_string(apples.size()));
    // The administrator puts it right (the register makes a missing one).
    if (!c.whileRunning) exec("DROP TABLE varnex_posted");
    exec("DELETE FROM sales");
    exec("UPDATE plu SET stock = 100");
    apples = {2};
    ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
    expectOutsideHolds(apples);
    ASSERT_EQ(sell(3), 0) << boxes->lastText();
    apples.push_back(3);
    expectOutsideHolds(apples);
    // And once only after a restart.
    start();
    expectOutsideHolds(apples);
    engine.reset();
  }
}

// A sale of a department that does not exist, committed while its posting
// outside waits: it is posted once more inside its commit when the link
// fails, and again after the start, but the missing department is noted once.
TEST_P(OdbcCannotPostTest, AMissingLinkIsNotedOnceHoweverOftenTheSaleIsPosted) {
  const std::string named = " 4001 の" + std::string(kTables[kDepartmentTable].name) + "がありません";
  auto notes = [&] {
    const std::string logged = errorLog();
    size_t count = 0;
    for (size_t at = logged.find(named); at != std::string::npos; at = logged.find(named, at + 1)) ++count;
    return count;
  };
  start();
  exec("DROP TABLE varnex_posted");
  fs::remove(folder / "Error.log");
  varnex_test::BlockOwner block(
      {varnex_test::itemLine(4001, 1, 100), varnex_test::totalLine(), varnex_test::keyLine(kKeyTrans1, 1, 100)});
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0)
      << boxes->lastText();
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_EQ(notes(), 1u) << errorLog();
  // The start makes the table again and posts the waiting sale outside.
  start();
  EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted"), "1");
  EXPECT_EQ(notes(), 1u) << errorLog();
}

// Another program holds the outside database locked (an exclusive
// transaction on SQLite, a table lock on PostgreSQL) for 30 seconds: the
// completing key comes back within the link's short wait with the sale
// committed here and the clerk told the database is busy; once the lock
// goes, the sale is posted once.
TEST_P(OdbcCannotPostTest, ALockedDatabaseHoldsTheKeyOnlyShortly) {
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  outside.close();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    platform::odbc::Connection c;
    bool held = c.open(connectString);
    auto s = held ? platform::odbc::Statement::allocate(c) : nullptr;
    if (onPostgres()) {
      held = s && c.setAutoCommit(false) && s->execute("LOCK TABLE plu, sales IN ACCESS EXCLUSIVE MODE");
    } else {
      held = s && s->execute("BEGIN EXCLUSIVE");
    }
    const char byte = held ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) _exit(1);
    sleep(30);
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 1) << "the lock is held";

  const auto before = platform::monotonicNanoseconds();
  ASSERT_EQ(sell(2), 0) << boxes->lastText();
  const auto waited = platform::monotonicNanoseconds() - before;
  EXPECT_LT(waited, (OutsideLink::kOutsideWaitMs + 7000) * 1000000ull);
  EXPECT_EQ(waitpid(holder, nullptr, WNOHANG), 0) << "the lock was still held";
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_TRUE(told("使用中")) << boxes->lastText();
  EXPECT_NE(errorLog().find("busy"), std::string::npos) << errorLog();

  kill(holder, SIGKILL);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
  // The server lets go of a lock of a session whose client died once it
  // sees the client gone: the reconnect is tried as the idle tick does.
  const auto until = platform::monotonicNanoseconds() + 20000000000ull;
  while (engine->Link().OdbcReconnect() != 1 && platform::monotonicNanoseconds() < until) usleep(100000);
  ASSERT_FALSE(engine->Link().OdbcWaiting()) << boxes->lastText();
  expectOutsideHolds({1, 2});
  start();
  expectOutsideHolds({1, 2});
}

}  // namespace
