// An outside database that answers but cannot take a sale now keeps the
// till selling: its table of posted sales dropped or made again otherwise
// by its administrator, or the database held locked by another program.
// The sale is committed here, the clerk told why (and the error log), and
// the sale is posted once when the link can post again.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/precise_clock.h"
#include "support/own_time.h"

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
  // Each case of a test on a fresh day (the folder as the first start left
  // it): a day's file with the sales of the cases before would send those
  // again, the outside tables being emptied between the cases.
  fs::path freshDay() {
    start();
    engine.reset();
    const fs::path saved = folder.string() + ".saved";
    saveFolder(saved);
    return saved;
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
// manager otherwise) the reconnect posts each waiting sale once (a sale
// whose row went with the table never again), and a restart posts none
// again.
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
  const fs::path saved = freshDay();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restoreFolder(saved);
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
    // The first sale's row went with the table: the table made right holds
    // no word of it, and it is not posted again from the day's file.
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
  fs::remove_all(saved);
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
  const fs::path saved = freshDay();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restoreFolder(saved);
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
  fs::remove_all(saved);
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

// A transaction left open on the server (a connection of the register's
// whose commit never reached it) holds rows of the table of posted sales.
// The connect only looks for the table's key, which waits for no lock, so
// a start links at once; and the register's sessions are ended by the
// server once left idle in a transaction, so none holds the rows for long.
TEST_P(OdbcCannotPostTest, ATransactionLeftOpenOnTheServerHoldsNoConnect) {
  if (!onPostgres()) GTEST_SKIP() << "PostgreSQL's locks and its session settings";
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  engine.reset();
  platform::odbc::Connection left;
  ASSERT_TRUE(left.open(connectString)) << left.lastError();
  auto row = platform::odbc::Statement::allocate(left);
  ASSERT_TRUE(row && left.setAutoCommit(false) &&
              row->execute("INSERT INTO varnex_posted (shop, saleday, saletime, receipt, closing) "
                           "VALUES ('other', 20000101, 0, 1, 1)"))
      << left.lastError();
  boxes->clear();
  const testing_support::OwnTime took;
  start();
  EXPECT_LT(took.milliseconds(), 2000u) << "the start waited for a lock";
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  ASSERT_EQ(sell(2), 0) << boxes->lastText();
  EXPECT_FALSE(engine->Link().OdbcWaiting()) << boxes->lastText();
  auto setting = platform::odbc::Statement::allocate(engine->Link().OdbcDatabase()->Connection());
  std::string idle;
  int64_t indicator = 0;
  ASSERT_TRUE(setting && setting->execute("SHOW idle_in_transaction_session_timeout") &&
              setting->fetch() == platform::odbc::Statement::Fetch::Row && setting->getText(1, idle, indicator));
  EXPECT_EQ(idle, std::to_string(OutsideLink::kOutsideIdleInWorkMs / 1000) + "s");
  setting.reset();
  row.reset();
  left.rollback();
  expectOutsideHolds({1, 2});
}

// Another program holds the outside database locked (an exclusive
// transaction on SQLite, a table lock on PostgreSQL) for 30 seconds: the
// completing key, a start and each idle tick come back within the time the
// link allows them all its waits together (the busy waits of SQLite's
// driver among them), with the sales committed here and the clerk told
// once the database is busy; once the lock goes, each sale is posted once.
TEST_P(OdbcCannotPostTest, ALockedDatabaseHoldsTheKeyOnlyShortly) {
  // The same work with the database free: what the register's own work
  // takes on this machine now (its disk's syncs among it, which the
  // thread's own time cannot tell from a wait), so that a loaded machine
  // does not pass for a wait outside the link's bound.
  const testing_support::OwnTime startTook;
  start();
  const uint64_t startOwn = startTook.nanoseconds();
  const testing_support::OwnTime saleTook;
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  const uint64_t saleOwn = saleTook.nanoseconds();
  // The other program's lock, on a connection of its own.
  platform::odbc::Connection holder;
  ASSERT_TRUE(holder.open(connectString)) << holder.lastError();
  {
    auto s = platform::odbc::Statement::allocate(holder);
    ASSERT_TRUE(s) << holder.lastError();
    if (onPostgres())
      ASSERT_TRUE(holder.setAutoCommit(false) && s->execute("LOCK TABLE plu, sales IN ACCESS EXCLUSIVE MODE"))
          << s->lastError();
    else
      ASSERT_TRUE(s->execute("BEGIN EXCLUSIVE")) << s->lastError();
  }
  // The link's bound, a second, and twice what the same work took with the
  // database free: a wait the link's bound misses (a second busy wait, a
  // connect of its own) is seconds more.
  auto within = [&](const char* what, uint64_t ownNs, auto work) {
    const uint64_t bound = (OutsideLink::kOutsideAnswerMs + 1000) * 1000000ull + 2 * ownNs;
    const testing_support::OwnTime took;
    work();
    EXPECT_LT(took.nanoseconds(), bound)
        << what << " took " << took.milliseconds() << " ms, " << ownNs / 1000000 << " ms with the database free";
  };
  within("a sale", saleOwn, [&] { ASSERT_EQ(sell(2), 0) << boxes->lastText(); });
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_TRUE(told("使用中")) << boxes->lastText();
  EXPECT_NE(errorLog().find("busy"), std::string::npos) << errorLog();
  const auto ticksFrom = platform::monotonicNanoseconds();
  while (platform::monotonicNanoseconds() - ticksFrom < 6000000000ull) {
    within("an idle tick", 0, [&] { engine->Link().OdbcReconnectWhenDue(); });
    usleep(100000);
  }
  EXPECT_EQ(boxes->shown().size(), 1u) << boxes->lastText();
  engine.reset();
  boxes->clear();
  within("a start", startOwn, [&] { start(false); });
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_TRUE(told("使用中")) << boxes->lastText();
  within("a sale", saleOwn, [&] { ASSERT_EQ(sell(3), 0) << boxes->lastText(); });
  EXPECT_EQ(boxes->shown().size(), 1u) << boxes->lastText();

  holder.close();
  EXPECT_TRUE(postKept()) << boxes->lastText();
  expectOutsideHolds({1, 2, 3});
  start();
  expectOutsideHolds({1, 2, 3});
}

}  // namespace

namespace {

// The outside table a sale writes into changed or refusing under a running
// register: renamed, a column of it dropped, a constraint every sale
// breaks, a column of another type. Only the register's own disk refuses a
// sale: each one is committed here and kept, the manager told once in the
// register's words, naming the table and why, that the sale is recorded
// here; the tries of the idle ticks post each once the table is right.
TEST_P(OdbcCannotPostTest, AChangedOrRefusingTableNeverRefusesASale) {
  const bool pg = backend() == varnex_test::Backend::PostgreSQL;
  struct Case {
    const char* what;
    std::string change, putBack;
    const char* told;  // the box's first line holds it
  };
  std::vector<Case> cases = {
      {"the table renamed", "ALTER TABLE sales RENAME TO sales_away", "ALTER TABLE sales_away RENAME TO sales",
       "外部データベースに表 sales がありません"},
      {"a column dropped", "ALTER TABLE sales DROP COLUMN unitcost",
       "ALTER TABLE sales ADD COLUMN unitcost DOUBLE PRECISION", "表 sales に、売上を書き込む列がありません"},
      // SQLite adds no constraint to a table: a trigger refuses as one does.
      {"a constraint every sale breaks",
       pg ? "ALTER TABLE sales ADD CONSTRAINT never CHECK (qty < 0) NOT VALID"
          : "CREATE TRIGGER never BEFORE INSERT ON sales BEGIN SELECT RAISE(ABORT, 'CHECK constraint failed: never'); END",
       pg ? "ALTER TABLE sales DROP CONSTRAINT never" : "DROP TRIGGER never", "表 sales の制約が、売上を受け付けません"},
  };
  // SQLite takes any value in any column.
  if (pg)
    cases.push_back({"a column of another type",
                     "ALTER TABLE sales ALTER COLUMN qty TYPE DATE USING DATE '2000-01-01' + qty",
                     "ALTER TABLE sales ALTER COLUMN qty TYPE INTEGER USING qty - DATE '2000-01-01'",
                     "表 sales の列の型が、売上と合いません"});
  const fs::path saved = freshDay();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restoreFolder(saved);
    exec("DELETE FROM sales");
    exec("DROP TABLE IF EXISTS varnex_posted");
    exec("UPDATE plu SET stock = 100");
    start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(sell(1), 0) << boxes->lastText();
    exec(c.change);
    boxes->clear();
    ASSERT_EQ(sell(2), 0) << boxes->lastText();
    ASSERT_EQ(sell(3), 0) << boxes->lastText();
    EXPECT_TRUE(engine->Link().OdbcWaiting());
    EXPECT_EQ(committedApples(), (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(boxes->shown().size(), 1u) << boxes->lastText();
    const std::string box = boxes->shown()[0].text;
    EXPECT_NE(box.find(c.told), std::string::npos) << box;
    EXPECT_NE(box.find("取引は記録されています"), std::string::npos) << box;
    EXPECT_EQ(box.find("記録されていません"), std::string::npos) << box;
    EXPECT_NE(errorLog().find("refused a sale in the table sales"), std::string::npos) << errorLog();
    exec(c.putBack);
    EXPECT_TRUE(postKept()) << boxes->lastText();
    expectOutsideHolds({1, 2, 3});
    EXPECT_EQ(boxes->shown().size(), 1u) << boxes->lastText();
    engine.reset();
    fs::remove(folder / "Error.log");
  }
  fs::remove_all(saved);
}

}  // namespace
