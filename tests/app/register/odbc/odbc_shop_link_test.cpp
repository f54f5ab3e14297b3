// The link as a shop lives with it: the demo shop linked to its own SQLite
// file in its data folder from the start, and an outside database that goes
// away and comes back while the register runs, with the sales of the time
// between kept and then posted once.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/odbc/shipped_link.h"
#include "app/register/sale_lines.h"
#include "support/commit_code.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::OdbcLinkTest;
namespace fs = std::filesystem;

namespace {

int32_t sell(CRegCom& engine, int32_t quantity = 3) {
  BlockOwner block({itemLine(1, quantity, 128, demoJan(1)), keyLine(kKeyTrans1, 1, 128 * quantity)});
  return CommitCode(engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
}

// The rows of a query on an SQLite file of the shop, each column as text.
std::vector<std::vector<std::string>> rowsOf(const fs::path& file, const std::string& sql, int columns) {
  platform::odbc::Connection c;
  std::vector<std::vector<std::string>> rows;
  EXPECT_TRUE(c.open("DRIVER=SQLite3;DATABASE=" + file.string() + ";")) << c.lastError();
  auto s = platform::odbc::Statement::allocate(c);
  EXPECT_TRUE(s && s->execute(sql)) << (s ? s->lastError() : c.lastError());
  if (!s) return rows;
  while (s->fetch() == platform::odbc::Statement::Fetch::Row) {
    rows.emplace_back();
    for (int i = 1; i <= columns; ++i) {
      std::string v;
      int64_t indicator = 0;
      s->getText(i, v, indicator);
      rows.back().push_back(indicator == platform::odbc::kNullData ? "NULL" : v);
    }
  }
  return rows;
}

std::string salesCount(const fs::path& file) {
  const auto rows = rowsOf(file, "SELECT COUNT(*) FROM sales", 1);
  return rows.size() == 1 ? rows[0][0] : "(no answer)";
}

// The demo shop as the tool makes it.
class ShopLinkTest : public OdbcLinkTest {
 protected:
  ShopLinkTest() { shopLink = true; }
};
INSTANTIATE_TEST_SUITE_P(Backends, ShopLinkTest, ::testing::Values(varnex_test::Backend::SQLite),
                         varnex_test::backendName);

TEST_P(ShopLinkTest, ANewShopPostsItsSalesToItsOwnFile) {
  ASSERT_TRUE(open()) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  ASSERT_TRUE(engine->Link().OdbcIsOpen());
  const fs::path own = folder / kShippedDatabase;
  ASSERT_TRUE(fs::exists(own));
  engine->Preferences().SetManager(read(kClerkTable, 0).data());
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
  EXPECT_EQ(rowsOf(own, "SELECT itemcode, dept, qty, unitprice, amount FROM sales ORDER BY qty", 5),
            (std::vector<std::vector<std::string>>{{demoJan(1), "1", "2", "128", "256"},
                                                   {demoJan(1), "1", "3", "128", "384"}}));
  // The stored string names the file without its folder: the shop's folder
  // can move, and it still posts to the file beside it.
  engine.reset();
  const fs::path moved = folder.parent_path() / (folder.filename().string() + "-moved");
  fs::rename(folder, moved);
  folder = moved;
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open()) << boxes->lastText();
  engine->Preferences().SetManager(read(kClerkTable, 0).data());
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  EXPECT_EQ(salesCount(folder / kShippedDatabase), "3");

  // Switched off (an empty string), the shop keeps its sales to itself.
  char off[512] = {};
  ASSERT_EQ(FileDBWrite(engine->Table(kOdbcLinkTable), 0, off, sizeof off), 512);
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open()) << boxes->lastText();
  EXPECT_FALSE(engine->Link().OdbcIsOpen());
  EXPECT_FALSE(engine->Link().OdbcWaiting());
  engine->Preferences().SetManager(read(kClerkTable, 0).data());
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  EXPECT_EQ(salesCount(folder / kShippedDatabase), "3");
  EXPECT_FALSE(fs::exists(folder / "LocDat" / "Outside.jnl") && fs::file_size(folder / "LocDat" / "Outside.jnl") > 0);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
}

// An outside database that goes away: the register goes on, keeps each sale
// and says so once; back, it gets the kept sales without a restart.
class LinkAwayTest : public OdbcLinkTest {
 protected:
  void SetUp() override {
    OdbcLinkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec("INSERT INTO plu (code, name, dept, price, qty, amount, stock, basestock, properstock, orderunit, "
         "minorder, saleunit, ordered) VALUES ('" + demoJan(1) + "', 'りんご', 1, 128, 0, 0, 100, 0, 0, 1, 0, 1, 0)");
    openLinked();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  // PostgreSQL: the database takes no connection and loses those it had.
  // SQLite: the file is out of reach, so the register starts without it.
  void goAway() {
    if (onPostgres()) {
      outside.close();
      ASSERT_EQ(admin("ALTER DATABASE " + database + " ALLOW_CONNECTIONS false"), "");
      ASSERT_EQ(admin("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database + "'"),
                "");
      return;
    }
    outside.close();
    engine.reset();
    fs::rename(database, database + ".away");
    // A folder in the file's place: the driver cannot open it.
    fs::create_directories(database);
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }
  void comeBack() {
    if (onPostgres()) {
      ASSERT_EQ(admin("ALTER DATABASE " + database + " ALLOW_CONNECTIONS true"), "");
    } else {
      fs::remove(database);
      fs::rename(database + ".away", database);
    }
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
  }
  std::string salesRows() {
    if (!outside.isOpen()) {
      EXPECT_TRUE(outside.open(connectString)) << outside.lastError();
    }
    return one("SELECT COUNT(*) FROM sales") + " " + one("SELECT SUM(qty) FROM sales");
  }
  bool notesWaiting() {
    const fs::path notes = folder / "LocDat" / "Outside.jnl";
    return fs::exists(notes) && fs::file_size(notes) > 0;
  }
};
VARNEX_ODBC_BACKENDS(LinkAwayTest);

TEST_P(LinkAwayTest, SalesWaitForTheLinkAndGoOutWhenItIsBack) {
  uint8_t item[80];
  ASSERT_GE(engine->GetPluRecord(demoJan(1).c_str(), item), 0);
  const int32_t soldBefore = getI32(item, plu::kCount.offset);
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  EXPECT_EQ(salesRows(), "1 1");
  boxes->clear();

  goAway();
  if (HasFatalFailure()) return;
  // Both sales are committed here; the clerk hears of it once.
  ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
  ASSERT_EQ(sell(*engine, 3), 0) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find("外部データベースに接続できません"), std::string::npos) << boxes->lastText();
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_FALSE(engine->Link().OdbcIsOpen());
  // The checkpoint moves the waiting sales out of the journal's entries,
  // whose generation it ends, into the notes file.
  EXPECT_FALSE(notesWaiting());
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  EXPECT_TRUE(notesWaiting());
  // Still away: a try changes nothing and says nothing.
  EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();

  comeBack();
  if (HasFatalFailure()) return;
  EXPECT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  EXPECT_TRUE(engine->Link().OdbcIsOpen());
  EXPECT_FALSE(engine->Link().OdbcWaiting());
  EXPECT_FALSE(notesWaiting());
  EXPECT_EQ(salesRows(), "3 6");
  // Linked again: the next sale goes out with its commit, the kept ones not
  // a second time.
  ASSERT_EQ(sell(*engine, 4), 0) << boxes->lastText();
  EXPECT_EQ(salesRows(), "4 10");
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  // The register's own counters hold every sale once.
  ASSERT_GE(engine->GetPluRecord(demoJan(1).c_str(), item), 0);
  EXPECT_EQ(getI32(item, plu::kCount.offset) - soldBefore, 10);
}

// The process's time zone for a while: the wall clock moves by hours at once.
class ZoneFor {
 public:
  explicit ZoneFor(const char* zone) {
    if (const char* was = std::getenv("TZ")) saved_ = was, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneFor() {
    if (had_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// A kept sale goes out with the time it was rung, not the time the link
// came back. Between the two the wall clock moves on nine hours (the zone
// changes), so the two times lie far apart without a test that waits.
TEST_P(LinkAwayTest, AKeptSaleCarriesTheTimeItWasRung) {
  goAway();
  if (HasFatalFailure()) return;
  int64_t before = 0, after = 0;
  {
    ZoneFor utc("UTC0");
    before = std::time(nullptr);
    ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
    after = std::time(nullptr);
  }
  ASSERT_TRUE(engine->Link().OdbcWaiting());
  {
    ZoneFor later("JST-9");
    comeBack();
    if (HasFatalFailure()) return;
    ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  }
  const std::string posted = one("SELECT saletime FROM sales");
  std::tm t{};
  ASSERT_NE(::strptime(posted.c_str(), "%Y-%m-%d %H:%M:%S", &t), nullptr) << posted;
  // The receipt keeps its time to two seconds.
  const int64_t rung = ::timegm(&t);
  EXPECT_GE(rung, before - 2) << posted;
  EXPECT_LE(rung, after) << posted;
}

}  // namespace
