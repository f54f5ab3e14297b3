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
// in another shape before it starts or while it runs: the sales wait, and
// however many sales and tries follow, the manager is told once, with the
// table's name and the columns it needs (the error log too). Once the table
// is right (made by the register where it is missing, put right by the
// manager otherwise) the reconnect posts each waiting sale once, and a
// restart posts none again.
TEST_P(OdbcCannotPostTest, AnUnusableTableOfPostedSalesKeepsTheSalesWaiting) {
  const std::string needed = "shop VARCHAR(14), saleday INTEGER, saletime INTEGER, receipt INTEGER, closing INTEGER";
  const std::string rightShape = "CREATE TABLE varnex_posted (" + needed + ")";
  struct Case {
    const char* what;
    std::string shape;     // the table made again as; empty: dropped
    bool whileRunning;     // else before the register starts
    std::vector<std::string> putRight;  // by the manager; empty: the register makes it
  };
  const std::vector<std::string> madeRight = {"DROP TABLE varnex_posted", rightShape};
  const Case cases[] = {
      {"dropped while running", "", true, {}},
      {"other columns before the start", "CREATE TABLE varnex_posted (posted_at INTEGER)", false, madeRight},
      {"other columns while running", "CREATE TABLE varnex_posted (posted_at INTEGER)", true, madeRight},
      {"a column the register does not fill", "CREATE TABLE varnex_posted (" + needed + ", note VARCHAR(10) NOT NULL)",
       false, {"ALTER TABLE varnex_posted DROP COLUMN note"}},
  };
  auto toldOfTable = [&] {
    std::vector<std::string> texts;
    for (const platform::MessageBoxRequest& box : boxes->shown())
      if (box.text.find("varnex_posted") != std::string::npos) texts.push_back(box.text);
    return texts;
  };
  for (const Case& c : cases) {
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
      if (!c.shape.empty()) exec(c.shape);
    } else {
      exec(c.shape);
      start(false);
    }
    ASSERT_EQ(sell(2), 0) << boxes->lastText();
    EXPECT_TRUE(engine->Link().OdbcWaiting());
    ASSERT_EQ(sell(3), 0) << boxes->lastText();
    // A table in another shape stays so at the next try.
    if (!c.shape.empty()) {
      EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
    }
    const std::vector<std::string> told = toldOfTable();
    ASSERT_EQ(told.size(), 1u) << boxes->lastText();
    EXPECT_NE(told[0].find("必要な列: " + needed), std::string::npos) << told[0];
    EXPECT_NE(errorLog().find("varnex_posted"), std::string::npos) << errorLog();
    EXPECT_NE(errorLog().find(needed), std::string::npos) << errorLog();
    EXPECT_EQ(one("SELECT COUNT(*) FROM sales"), std::to_string(apples.size()));
    for (const std::string& sql : c.putRight) exec(sql);
    exec("DELETE FROM sales");
    exec("UPDATE plu SET stock = 100");
    apples = {2, 3};
    ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
    expectOutsideHolds(apples);
    ASSERT_EQ(sell(4), 0) << boxes->lastText();
    apples.push_back(4);
    expectOutsideHolds(apples);
    EXPECT_EQ(toldOfTable().size(), 1u) << boxes->lastText();
    // And once only after a restart.
    start();
    expectOutsideHolds(apples);
    engine.reset();
  }
}

// The field map names a column or a table the outside database lacks: a
// column renamed or a table renamed there by its administrator, or a byte
// of the map's column name the disk gave back wrong. Each sale would be
// refused with the driver's words, which name neither the map nor its
// file. The start links nothing: the sales wait, the manager is told once
// (however many tries follow) what the outside lacks and the link table's
// file (the error log too), and once the two agree again the reconnect
// posts each waiting sale once.
TEST_P(OdbcCannotPostTest, AFieldMapNamingWhatTheOutsideLacksKeepsTheSalesWaiting) {
  // The link record of the sales lines' time, and the same with one byte
  // of its column's name changed.
  auto timeRecord = [&](std::vector<uint8_t>* record) -> int32_t {
    FileDBHandle link = engine->Table(kOdbcLinkTable);
    record->assign(kTables[kOdbcLinkTable].recordLen, 0);
    for (int32_t n = 0; n < FileDBRecGetSize(link); ++n)
      if (FileDBRecRead(link, n, record->data()) == 0 && getU32(record->data(), odbclink::kKind.offset) == odbclink::kSalesLines &&
          getText(record->data(), odbclink::kOuterColumn.offset, 32) == "saletime")
        return n;
    return -1;
  };
  struct Case {
    const char* what;
    std::string outside, putRight;  // statements outside; empty: the map's byte
    const char* told;               // what the box names
  };
  const Case cases[] = {
      {"a column renamed outside", "ALTER TABLE sales RENAME COLUMN saletime TO sold_at",
       "ALTER TABLE sales RENAME COLUMN sold_at TO saletime", "表 sales の列 saletime"},
      {"the table renamed outside", "ALTER TABLE sales RENAME TO sales_old", "ALTER TABLE sales_old RENAME TO sales",
       "表 sales\n"},
      {"a byte of the map's column changed", "", "", "表 sales の列 salet\x09me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM sales");
    exec("DROP TABLE IF EXISTS varnex_posted");
    exec("UPDATE plu SET stock = 100");
    start();
    std::vector<uint8_t> record;
    const int32_t at = timeRecord(&record);
    ASSERT_GE(at, 0);
    const std::vector<uint8_t> sound = record;
    if (c.outside.empty()) {
      record[odbclink::kOuterColumn.offset + 5] ^= 'i' ^ '\x09';
      ASSERT_EQ(FileDBRecWrite(engine->Table(kOdbcLinkTable), at, record.data()), 0);
    } else {
      exec(c.outside);
    }
    engine.reset();
    boxes->clear();
    fs::remove(folder / "Error.log");
    start(false);
    ASSERT_EQ(sell(1), 0) << boxes->lastText();
    EXPECT_TRUE(engine->Link().OdbcWaiting());
    ASSERT_EQ(sell(2), 0) << boxes->lastText();
    EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
    ASSERT_EQ(boxes->shown().size(), 1u) << boxes->lastText();
    const std::string box = boxes->shown()[0].text;
    EXPECT_EQ(box.rfind(kMapUnmatched, 0), 0u) << box;
    EXPECT_NE(box.find(c.told), std::string::npos) << box;
    EXPECT_NE(box.find("LocDat/POS_ODBC.DBF"), std::string::npos) << box;
    EXPECT_NE(errorLog().find("field map"), std::string::npos) << errorLog();
    EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted"), "0");
    if (c.outside.empty())
      ASSERT_EQ(FileDBRecWrite(engine->Table(kOdbcLinkTable), at, sound.data()), 0);
    else
      exec(c.putRight);
    ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
    expectOutsideHolds({1, 2});
    ASSERT_EQ(sell(3), 0) << boxes->lastText();
    expectOutsideHolds({1, 2, 3});
    EXPECT_EQ(boxes->shown().size(), 1u) << boxes->lastText();
    start();
    expectOutsideHolds({1, 2, 3});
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
