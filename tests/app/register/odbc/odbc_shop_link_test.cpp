// The link as a shop lives with it: the demo shop linked to its own SQLite
// file in its data folder from the start, and an outside database that goes
// away and comes back while the register runs, with the sales of the time
// between kept and then posted once.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <thread>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/odbc/shipped_link.h"
#include "app/register/sale_lines.h"
#include "platform/base/clock.h"
#include "platform/base/precise_clock.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "support/commit_code.h"
#include "support/scoped_environment.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::OdbcLinkTest;
using varnex_test::rowsOf;
namespace fs = std::filesystem;

namespace {

int32_t sell(CRegCom& engine, int32_t quantity = 3) {
  BlockOwner block({itemLine(1, quantity, 128, demoJan(1)), keyLine(kKeyTrans1, 1, 128 * quantity)});
  return CommitCode(engine.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
}

// The closing records of today's daily file: one a sale.
int receiptsToday(CRegCom& engine) {
  FileDBHandle file = engine.DayFiles().PrfOpen(3, nullptr);
  const int32_t count = FileDBRecGetSize(file);
  int closings = 0;
  std::vector<uint8_t> record(line::kSize);
  for (int32_t n = 0; n < count; ++n)
    if (FileDBRecRead(file, n, record.data()) == 0 && keyType(getU16(record.data(), line::kKeyCode)) == kKeyClosing)
      ++closings;
  FileDBDelete(file);
  return closings;
}

// A table's file, by its native path.
fs::path tablePath(CRegCom& engine, TableIndex t) {
  char path[300] = {};
  FileDBGetPathName(engine.Table(t), path);
  return platform::mapPath(path);
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A shop whose folder has a Japanese name (the system's bytes, UTF-8 here),
// or a name that code page 932 cannot write at all, links to its own file
// there all the same, its sales in the file's "sales".
TEST_P(ShopLinkTest, AShopInAFolderOfAnyNameLinksToItsOwnFile) {
  ASSERT_TRUE(open()) << boxes->lastText();
  engine.reset();
  int sold = 0;
  for (const std::string& name : {utf8(u8"山田商店"), utf8(u8"山田商店 データ"), utf8(u8"売上表 ソ"), utf8(u8"Café ①")}) {
    SCOPED_TRACE(name);
    const fs::path moved = folder.parent_path() / name;
    fs::rename(folder, moved);
    folder = moved;
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    boxes->clear();
    ASSERT_TRUE(open()) << boxes->lastText();
    EXPECT_TRUE(engine->Link().OdbcIsOpen());
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
    EXPECT_FALSE(engine->Link().OdbcWaiting());
    ++sold;
    engine.reset();
    EXPECT_EQ(salesCount(folder / kShippedDatabase), std::to_string(sold));
  }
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
  // The sales outside (their number and apples) once the register, when
  // open, has rested a moment to post what it keeps.
  std::string salesRows() {
    if (engine) varnex_test::restAWhile(*engine);
    return salesRowsNow();
  }
  // The same, as they stand, the register's idle ticks not run.
  std::string salesRowsNow() {
    if (!outside.isOpen()) {
      EXPECT_TRUE(outside.open(connectString)) << outside.lastError();
    }
    return one("SELECT COUNT(*) FROM sales") + " " + one("SELECT SUM(qty) FROM sales");
  }
  void TearDown() override {
    platform::setReadRefuser(nullptr);
    OdbcLinkTest::TearDown();
  }
  // The register started again on its folder, as after a restart; whether
  // it opened.
  bool startAgain() {
    engine.reset();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    boxes->clear();
    const bool opened = open();
    if (opened) engine->Preferences().SetManager(read(kClerkTable, 0).data());
    return opened;
  }
  fs::path notesFile() const { return folder / "LocDat" / "Outside.jnl"; }
  // The first sale rung and posted, then the link away and two sales kept:
  // the checkpoint notes them, the first at 0. Where the second's note
  // begins.
  int64_t twoSalesNoted() {
    EXPECT_EQ(sell(*engine, 1), 0) << boxes->lastText();
    goAway();
    EXPECT_EQ(sell(*engine, 2), 0) << boxes->lastText();
    EXPECT_EQ(sell(*engine, 3), 0) << boxes->lastText();
    EXPECT_EQ(engine->Journals().Checkpoint(), 0);
    std::ifstream in(notesFile(), std::ios::binary);
    uint8_t head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return getU32(head, 4);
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
  EXPECT_EQ(salesRows(), "3 6");
  EXPECT_FALSE(notesWaiting());
  // Linked again: the next sale goes out with its commit, the kept ones not
  // a second time.
  ASSERT_EQ(sell(*engine, 4), 0) << boxes->lastText();
  EXPECT_EQ(salesRows(), "4 10");
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  // The register's own counters hold every sale once.
  ASSERT_GE(engine->GetPluRecord(demoJan(1).c_str(), item), 0);
  EXPECT_EQ(getI32(item, plu::kCount.offset) - soldBefore, 10);
}

// A backlog of kept sales goes out a slice at a time once the link is back:
// the try that links again posts one slice, and each idle tick after it the
// next, without waiting for a sale, until none is left; each sale once.
TEST_P(LinkAwayTest, KeptSalesGoOutInSlicesAtTheIdleTicks) {
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  goAway();
  if (HasFatalFailure()) return;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
  ASSERT_EQ(engine->OutsideSales().Count(), 6u);
  comeBack();
  if (HasFatalFailure()) return;
  // A clock that runs most of a slice at each reading: a slice holds a sale
  // or two.
  uint64_t now = platform::monotonicNanoseconds();
  engine->UseClock([&now] { return now += OutsideQueue::kRepostSliceMs * 600000; });
  ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  const size_t left = engine->OutsideSales().Count();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, 6u);
  for (int tick = 0; tick < 20 && engine->OutsideSales().Count() > 0; ++tick) {
    const size_t before = engine->OutsideSales().Count();
    engine->Link().OdbcReconnectWhenDue();
    EXPECT_LT(engine->OutsideSales().Count(), before) << "tick " << tick;
  }
  EXPECT_EQ(engine->OutsideSales().Count(), 0u);
  EXPECT_FALSE(notesWaiting());
  EXPECT_EQ(salesRows(), "7 13");
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
}

// A sale that meets the outside database away (PostgreSQL) or locked
// (SQLite) and is then refused here (the journal's disk full) is never said
// kept on this register: the only box says that it was not recorded. The
// next sale, committed, is the one said kept, once.
uint32_t journalDiskFull(const std::string& path, uint32_t) {
  return fs::path(path).filename() == "Commit.jnl" ? static_cast<uint32_t>(platform::kErrorDiskFull) : 0u;
}
TEST_P(LinkAwayTest, ASaleRefusedHereIsNeverSaidKeptHere) {
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  boxes->clear();
  if (onPostgres()) {
    goAway();
    if (HasFatalFailure()) return;
  } else {
    exec("BEGIN EXCLUSIVE");
  }
  platform::setWriteRefuser(&journalDiskFull);
  EXPECT_NE(sell(*engine, 2), 0);
  platform::setWriteRefuser(nullptr);
  for (const platform::MessageBoxRequest& box : boxes->shown())
    EXPECT_EQ(box.text.find("このレジに保存"), std::string::npos) << box.text;
  boxes->clear();
  ASSERT_EQ(sell(*engine, 3), 0) << boxes->lastText();
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("このレジに保存"), std::string::npos) << boxes->lastText();
  if (!onPostgres()) exec("ROLLBACK");
  EXPECT_EQ(receiptsToday(*engine), 2);
}

// A disk that fails reads of one file (by its name) at one position (any
// when negative; from it on with `onward`): the failAt-th of them (from 0),
// and with forGood every later one too. Every read of the file is listed.
struct FailingReads {
  std::string name;
  int64_t position = -1;
  int failAt = -1;
  bool forGood = false;
  int seen = 0;
  int refused = 0;
  bool onward = false;  // every position from `position` on
  std::vector<std::pair<int64_t, uint32_t>> all;
};
FailingReads g_reads;
uint32_t refuseRead(const std::string& path, int64_t position, uint32_t count) {
  FailingReads& r = g_reads;
  if (fs::path(path).filename().string() != r.name) return 0;
  r.all.emplace_back(position, count);
  if (r.position >= 0 && (r.onward ? position < r.position : position != r.position)) return 0;
  const int n = r.seen++;
  if (n != r.failAt && !(r.forGood && r.refused > 0)) return 0;
  ++r.refused;
  return platform::kErrorGenFailure;
}
// Reads of the file named failing so (none with an empty name).
void failReads(const std::string& name = {}, int64_t position = -1, int failAt = -1, bool forGood = false,
               bool onward = false) {
  g_reads = FailingReads();
  g_reads.onward = onward;
  g_reads.name = name;
  g_reads.position = position;
  g_reads.failAt = failAt;
  g_reads.forGood = forGood;
  platform::setReadRefuser(name.empty() ? nullptr : &refuseRead);
}

// The link's own table on a disk that fails a read of it as the link
// connects: its connection string at the start, the records of its field
// map as the link is tried again. The register goes on, says that the disk
// cannot be read (once, never as a database away), and keeps each sale as
// for a database away. Once the disk reads again the link comes up without
// a restart, and each sale is once in the daily file and once outside,
// after a restart too.
TEST_P(LinkAwayTest, ALinkTableTheDiskCannotReadKeepsTheSalesWaiting) {
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  const fs::path table = tablePath(*engine, kOdbcLinkTable);
  // A start on a disk that reads: the reads of the table's head, the last
  // of them the link's as it connects.
  engine.reset();
  failReads(table.filename().string(), 0);
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  const int headReads = g_reads.seen;
  ASSERT_GT(headReads, 0);
  // The records follow the head (their first read).
  const auto recordsRead =
      std::find_if(g_reads.all.begin(), g_reads.all.end(), [](const auto& read) { return read.first > 0; });
  ASSERT_NE(recordsRead, g_reads.all.end());
  const int64_t recordsAt = recordsRead->first;

  failReads(table.filename().string(), 0, headReads - 1);
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_EQ(g_reads.refused, 1);
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_FALSE(engine->Link().OdbcIsOpen());
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  const std::string told = boxes->lastText();
  EXPECT_EQ(told.rfind("指定されたデバイスから読み取れません。\n売上はこのレジに保存し、読み取れるようになったときに送ります", 0), 0u)
      << told;
  EXPECT_NE(told.find(table.string()), std::string::npos) << told;
  ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
  // The records of the map unread as the link is tried again (the library
  // reads them in one piece, held with the register's files): the same
  // reason is not told again.
  failReads(table.filename().string(), recordsAt, 0, true, true);
  EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
  EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
  EXPECT_GE(g_reads.refused, 2);
  // With the register's files let go, the map is read in one piece too, the
  // table opened for it alone: unread, no kind is linked.
  engine->Journals().ReleaseHolds();
  failReads(table.filename().string(), recordsAt, 0);
  EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
  EXPECT_EQ(g_reads.refused, 1);
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_EQ(salesRows(), "1 1");

  failReads();
  EXPECT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  EXPECT_EQ(salesRows(), "2 3");
  ASSERT_EQ(sell(*engine, 3), 0) << boxes->lastText();
  EXPECT_EQ(salesRows(), "3 6");
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(salesRows(), "3 6");
  EXPECT_EQ(receiptsToday(*engine), 3);
}

// A start after a close reads the link's table in one piece at each pass
// over it (the checks of its index, the upkeep of older projects, the map),
// not a record at a time with the table opened for each, which made a
// start's cost grow with the map: a dozen reads of its records at most,
// though it holds dozens. The link comes up with its map, and sales go out.
TEST_P(LinkAwayTest, AStartReadsTheLinksMapInOnePiece) {
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  const fs::path table = tablePath(*engine, kOdbcLinkTable);
  ASSERT_GT(FileDBRecGetSize(engine->Table(kOdbcLinkTable)), 40);
  engine.reset();
  failReads(table.filename().string());
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  const auto recordReads = std::count_if(g_reads.all.begin(), g_reads.all.end(), [](const auto& read) {
    return read.first >= int64_t{kTables[kOdbcLinkTable].headerLen};
  });
  failReads();
  EXPECT_LE(recordReads, 12);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_TRUE(engine->Link().OdbcIsOpen());
  EXPECT_FALSE(engine->Link().OdbcWaiting());
  ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
  EXPECT_EQ(salesRows(), "2 3");
}

// The demo shop, linked to its own file, makes the outside tables its map
// names at each connect: its start reads the link's table a pass at a time
// too.
TEST_P(ShopLinkTest, AStartReadsTheLinksTableAPassAtATime) {
  ASSERT_TRUE(open()) << boxes->lastText();
  const fs::path table = tablePath(*engine, kOdbcLinkTable);
  ASSERT_GT(FileDBRecGetSize(engine->Table(kOdbcLinkTable)), 40);
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  failReads(table.filename().string());
  ASSERT_TRUE(open()) << boxes->lastText();
  const auto recordReads = std::count_if(g_reads.all.begin(), g_reads.all.end(), [](const auto& read) {
    return read.first >= int64_t{kTables[kOdbcLinkTable].headerLen};
  });
  failReads();
  EXPECT_LE(recordReads, 12);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  ASSERT_TRUE(engine->Link().OdbcIsOpen());
  engine->Preferences().SetManager(read(kClerkTable, 0).data());
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_EQ(salesCount(folder / kShippedDatabase), "1");
}

// The notes of the kept sales on a disk that fails a read of them. A read
// that fails is never the notes' end: the checkpoint that would append a
// note fails and writes nothing over those it could not read, the next one
// carries it; after a restart every kept sale goes out once.
TEST_P(LinkAwayTest, NotesTheDiskCannotReadAreNeverWrittenOver) {
  ASSERT_EQ(sell(*engine, 1), 0) << boxes->lastText();
  goAway();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  ASSERT_EQ(sell(*engine, 3), 0) << boxes->lastText();
  failReads("Outside.jnl", 0, 0);
  EXPECT_NE(engine->Journals().Checkpoint(), 0);
  EXPECT_EQ(g_reads.refused, 1);
  failReads();
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  // Nothing in memory any more: the notes alone know the kept sales.
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  comeBack();
  if (HasFatalFailure()) return;
  EXPECT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  EXPECT_EQ(salesRows(), "3 6");
  EXPECT_FALSE(notesWaiting());
}

// Another process holds the link's table a moment (a register posting its
// sale, a start beside) as the link connects: the link waits for it and
// comes up, nothing told.
TEST_P(LinkAwayTest, ALinkTableAnotherProcessHoldsAMomentIsWaitedFor) {
  engine->ReleaseHolds();
  engine->Link().OdbcDropLink();
  const fs::path table = tablePath(*engine, kOdbcLinkTable);
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE(step == 0 ? "its head, as the link connects" : "its field map, as the queries are made");
    if (step == 1) {
      ASSERT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
    }
    std::promise<void> held;
    std::future<void> taken = held.get_future();
    std::thread other([&] {
      platform::File file =
          platform::File::open(table.string(), platform::kFileRead | platform::kFileWrite, platform::kShareNone,
                               platform::kOpenExisting);
      EXPECT_TRUE(file.isOpen());
      held.set_value();
      platform::sleepMilliseconds(400);
    });
    taken.wait();
    if (step == 0) {
      EXPECT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
    } else {
      EXPECT_EQ(engine->Link().PrepareOdbcQueries(), 0) << boxes->lastText();
    }
    other.join();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    engine->Link().OdbcDropLink();
  }
}

// The day's file that holds the kept sales, as the link comes back: one
// the disk will not read says nothing of them, and they go out with the
// next sale; one whose records of them were damaged or lost since does not
// make them sales that never were: they go out as they were committed, and
// the shop is told which, and of which file.
TEST_P(LinkAwayTest, KeptSalesTheDayFileCannotShowStillGoOut) {
  twoSalesNoted();
  if (HasFatalFailure()) return;
  std::string daily;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".prf") daily = entry.path().string();
  ASSERT_FALSE(daily.empty());
  comeBack();
  if (HasFatalFailure()) return;
  boxes->clear();
  failReads(fs::path(daily).filename().string(), -1, 0, true);
  engine->Link().OdbcReconnect();
  failReads();
  EXPECT_EQ(salesRowsNow(), "1 1");
  ASSERT_EQ(sell(*engine, 4), 0) << boxes->lastText();
  EXPECT_EQ(salesRows(), "4 10");
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();

  // Two sales kept again; then every record of the day's file changed.
  goAway();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sell(*engine, 5), 0) << boxes->lastText();
  ASSERT_EQ(sell(*engine, 6), 0) << boxes->lastText();
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  engine.reset();
  std::string bytes;
  ASSERT_TRUE(testing_support::readFileBytes(daily, bytes));
  for (size_t at = 40; at < bytes.size(); at += 96) bytes[at] = static_cast<char>(~bytes[at]);
  testing_support::writeFileBytes(daily, bytes);
  comeBack();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_EQ(salesRows(), "6 21");
  EXPECT_FALSE(notesWaiting());
  bool told = false;
  for (const auto& box : boxes->shown())
    told = told || (box.text.find("レシートファイルの取引の記録が壊れているか、失われています") != std::string::npos &&
                    box.text.find(fs::path(daily).filename().string()) != std::string::npos);
  EXPECT_TRUE(told) << boxes->lastText();
}

// A start that cannot read a note of the kept sales stays shut, with the
// disk's error, and takes no sale for posted; the next start posts each
// once.
TEST_P(LinkAwayTest, AStartThatCannotReadTheNotesStaysShut) {
  const int64_t second = twoSalesNoted();
  if (HasFatalFailure()) return;
  ASSERT_GT(second, 0);
  engine.reset();
  comeBack();
  if (HasFatalFailure()) return;
  failReads("Outside.jnl", second, 0);
  EXPECT_FALSE(startAgain());
  EXPECT_EQ(g_reads.refused, 1);
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("アプリケーションの起動に失敗しました"), std::string::npos) << boxes->lastText();
  failReads();
  engine.reset();
  EXPECT_EQ(salesRows(), "1 1");
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_EQ(salesRows(), "3 6");
  EXPECT_FALSE(notesWaiting());
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_EQ(salesRows(), "3 6");
}

// Settling the posted sales reads the notes again (another register of the
// data folder may have appended to them): a read that fails there leaves
// every note as it was and the sales listed, and the next try settles them.
// Here the register lists the first kept sale alone, and the second's note
// comes from another register (its sale in the day's file all the same).
TEST_P(LinkAwayTest, ASettlingThatCannotReadTheNotesKeepsEveryNote) {
  const int64_t second = twoSalesNoted();
  if (HasFatalFailure()) return;
  ASSERT_GT(second, 0);
  engine.reset();
  const std::string both = fileBytes(notesFile());
  fs::resize_file(notesFile(), second);
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  ASSERT_TRUE(engine->Link().OdbcWaiting());
  std::ofstream(notesFile(), std::ios::binary | std::ios::trunc) << both;
  comeBack();
  if (HasFatalFailure()) return;
  boxes->clear();
  failReads("Outside.jnl", second, 0);
  EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
  EXPECT_EQ(g_reads.refused, 1);
  EXPECT_EQ(boxes->lastText().find("外部データベース"), std::string::npos) << boxes->lastText();
  failReads();
  EXPECT_TRUE(fileBytes(notesFile()) == both);
  EXPECT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
  // The other register's sale, in the day's file, goes out from there as
  // the link comes back; its note still waits.
  EXPECT_EQ(salesRows(), "3 6");
  EXPECT_TRUE(notesWaiting());
  // The next start finds it outside and settles its note: nothing twice.
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_EQ(salesRows(), "3 6");
  EXPECT_FALSE(notesWaiting());
}

// A kept sale goes out with the time it was rung, not the time the link
// came back. Between the two the wall clock moves on nine hours (the zone
// changes), so the two times lie far apart without a test that waits.
TEST_P(LinkAwayTest, AKeptSaleCarriesTheTimeItWasRung) {
  goAway();
  if (HasFatalFailure()) return;
  int64_t before = 0, after = 0;
  {
    testing_support::ScopedZone utc("UTC0");
    before = std::time(nullptr);
    ASSERT_EQ(sell(*engine, 2), 0) << boxes->lastText();
    after = std::time(nullptr);
  }
  ASSERT_TRUE(engine->Link().OdbcWaiting());
  {
    testing_support::ScopedZone later("JST-9");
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
