// The shop's outside SQLite file (a write-ahead log, as the register keeps
// its own) on a small disk of its own, which fails the register at one of
// the outside writes of a sale: the disk full, the database read-only, or
// held locked by another program. The sale is committed here and waits, the
// clerk is told so once, and the sales after it in the same process (one
// while the link waits, the link tried again as the idle tick does, one
// more) are killed at each of their writes that part the register from the
// outside database: each commit journal write and each commit of the link.
// After each kill and the next start the outside database holds every sale
// committed here once, each with its row of posted sales, and no other.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/odbc.h"
#include "platform/base/odbc_hooks.h"
#include "support/kill_loop.h"

using namespace varnex::reg;
namespace fs = std::filesystem;

namespace {

enum class Trouble { Full, ReadOnly, Locked };

const char* nameOf(Trouble t) { return t == Trouble::Full ? "full" : t == Trouble::ReadOnly ? "read-only" : "locked"; }

class OdbcUnwritableTest : public varnex_test::LinkedShopTest {
 protected:
  void SetUp() override {
    LinkedShopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A disk of 2 MB for the outside file alone: the register's own files
    // stay where they are, so that only the outside database meets it.
    disk = folder.string() + ".disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m"), 0) << "mount a tmpfs (needs root)";
    mounted = true;
    outside.close();
    fs::copy_file(database, disk / "outside.sqlite3");
    database = (disk / "outside.sqlite3").string();
    // A short busy wait: a locked database is told after it.
    connectString = "DRIVER=SQLite3;DATABASE=" + database + ";Timeout=200;";
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
    exec("PRAGMA journal_mode=WAL");
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    writeLink(varnex_test::fullMap(), connectString);
    engine.reset();
    // The link's own table made, so that it is saved and put back too.
    start();
    engine.reset();
  }
  void TearDown() override {
    platform::odbc::setStatementInterposer(nullptr);
    locker.close();
    outside.close();
    engine.reset();
    if (mounted) ::umount2(disk.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(disk, ignored);
    LinkedShopTest::TearDown();
  }

  // ---- the trouble, brought on at the n-th outside write of a sale ------
  static OdbcUnwritableTest* current;
  static int32_t countdown;  // outside writes to let through; -1 none armed
  static bool arrived;       // the sale came to that write
  static bool reached;       // and the trouble came there
  static bool inside;

  static void atStatement(std::string_view sql) {
    if (inside || countdown < 0) return;
    if (countdown-- > 0) return;
    arrived = true;
    inside = true;
    reached = current->bringTrouble();
    inside = false;
  }
  bool bringTrouble() {
    switch (trouble) {
      case Trouble::Full: {
        // Every byte the disk has left.
        const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        ::close(fd);
        return true;
      }
      case Trouble::ReadOnly: {
        // The register's connection can only read from now on.
        CDatabase* link = engine->Link().OdbcDatabase();
        auto s = link && link->IsOpen() ? platform::odbc::Statement::allocate(link->Connection()) : nullptr;
        return s && s->execute("PRAGMA query_only = 1");
      }
      case Trouble::Locked: {
        // Another program writes: taken only while the register holds no
        // write of its own.
        if (!locker.open(connectString)) return false;
        auto s = platform::odbc::Statement::allocate(locker);
        return s && s->execute("BEGIN IMMEDIATE");
      }
    }
    return false;
  }
  void endTrouble() {
    countdown = -1;
    std::error_code ignored;
    fs::remove(disk / "filler", ignored);
    locker.close();
    CDatabase* link = engine->Link().OdbcDatabase();
    if (auto s = link && link->IsOpen() ? platform::odbc::Statement::allocate(link->Connection()) : nullptr)
      s->execute("PRAGMA query_only = 0");
  }

  // The day: a sale posted; the trouble at the outside write `at` of the
  // next one; then, the trouble over, a sale while the link may wait, the
  // link tried again and one sale more. The first two results, whether the
  // sale came to that write and whether the trouble came there, and the
  // messages of the troubled sale are written to `report`.
  void day(int32_t at, const fs::path& report) {
    current = this;
    platform::odbc::setStatementInterposer(atStatement);
    start();
    std::ofstream out(report);
    out << sell(1);
    countdown = at;
    arrived = reached = false;
    boxes->clear();
    out << " " << sell(2);
    const bool came = reached, cameTo = arrived;
    endTrouble();
    out << " " << cameTo << " " << came << " " << engine->Link().OdbcWaiting() << " " << boxes->shown().size()
        << "\n";
    for (const platform::MessageBoxRequest& box : boxes->shown()) out << box.text << "\n";
    out.close();
    varnex_test::watchWrites();
    sell(3);
    engine->Link().OdbcReconnect();
    sell(4);
    varnex_test::stopWatching();
  }

  // The kill points where the outside database and the register part:
  // each named point (the link's commit, asked and answered) and each write
  // of the commit journal (a sale's commit point, its mark of a posting
  // outside). The daily file's and the tables' writes after a commit point
  // leave the outside database as it is (the journal mends them). In the
  // checking build, several times slower, the marks are left out: each
  // follows a point where the link's commit was answered.
  static std::vector<varnex_test::KillPoint> tellingPoints(const varnex_test::Writes& writes) {
    std::vector<varnex_test::KillPoint> points;
    const int32_t n = static_cast<int32_t>(writes.size());
    for (int32_t k = 0; k < n; ++k) {
      const varnex_test::Write& w = writes[static_cast<size_t>(k)];
      bool journal = w.path.size() >= 10 && w.path.compare(w.path.size() - 10, 10, "Commit.jnl") == 0;
#if defined(__SANITIZE_ADDRESS__)
      journal = journal && w.count > 4;
#endif
      if (w.path[0] == '<' || journal) points.push_back({k, n, false, writes.fromWatch, w.path});
    }
    return points;
  }

  // After a kill: the next start posts what waits; every committed sale is
  // then outside once with its row of posted sales, and so after one more.
  void expectOnceAfterRestart() {
    boxes->clear();
    {
      const LibraryBoxesOn shown;
      start();
    }
    if (HasFatalFailure()) return;
    expectNoDamageTold();
    std::vector<int32_t> apples = committedApples();
    expectOutsideHolds(apples);
    ASSERT_EQ(sell(7), 0) << boxes->lastText();
    apples.push_back(7);
    expectOutsideHolds(apples);
    engine.reset();
  }

  void troubleAtEachWrite(Trouble t) {
    trouble = t;
    const fs::path saved = folder.string() + ".saved";
    const fs::path report = folder.string() + ".report";
    saveOutside();
    saveFolder(saved);
    int32_t troubled = 0;
    std::set<std::string> outcomes;
    for (int32_t at = 0;; ++at) {
      SCOPED_TRACE(std::string(nameOf(t)) + " at outside write " + std::to_string(at));
      restoreFolder(saved);
      restoreOutside();
      const varnex_test::Writes writes = varnex_test::countWritesInChild([&] { day(at, report); });
      std::ifstream in(report);
      int32_t first = -1, second = -1, shown = 0;
      bool cameTo = false, came = false, waits = false;
      in >> first >> second >> cameTo >> came >> waits >> shown;
      ASSERT_EQ(first, 0) << "the first sale";
      if (!cameTo) break;
      // (A lock cannot be taken while the register holds a write.)
      if (!came) continue;
      ++troubled;
      // The sale is committed here either way, and never called failed.
      EXPECT_EQ(second, 0) << "the troubled sale";
      std::string message, all;
      std::getline(in, message);
      while (std::getline(in, message)) all += message + "\n";
      EXPECT_LE(shown, 1) << all;
      if (shown == 1) {
        EXPECT_NE(all.find("売上はこのレジに保存し"), std::string::npos) << all;
      }
      // The sales after it depend on what the trouble left: the link
      // waiting or not, and what the clerk was told. Each such outcome is
      // killed at once, at the first write it came at.
      if (!outcomes.insert(std::to_string(waits) + all).second) continue;
      const std::vector<varnex_test::KillPoint> points = tellingPoints(writes);
      ASSERT_FALSE(points.empty());
      for (const varnex_test::KillPoint& kill : points) {
        SCOPED_TRACE(kill.text());
        restoreFolder(saved);
        restoreOutside();
        ASSERT_TRUE(varnex_test::killedAt(kill, [&] { day(at, report); }));
        expectOnceAfterRestart();
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(troubled, 0) << "the trouble came at some write";
    fs::remove_all(saved);
    fs::remove(report);
  }

  fs::path disk;
  bool mounted = false;
  Trouble trouble = Trouble::Full;
  platform::odbc::Connection locker;
};

OdbcUnwritableTest* OdbcUnwritableTest::current = nullptr;
int32_t OdbcUnwritableTest::countdown = -1;
bool OdbcUnwritableTest::arrived = false;
bool OdbcUnwritableTest::reached = false;
bool OdbcUnwritableTest::inside = false;

INSTANTIATE_TEST_SUITE_P(Backends, OdbcUnwritableTest, ::testing::Values(varnex_test::Backend::SQLite),
                         varnex_test::backendName);

TEST_P(OdbcUnwritableTest, AFullDiskAtEachOutsideWriteThenTheNextSalesKilled) {
  troubleAtEachWrite(Trouble::Full);
}

TEST_P(OdbcUnwritableTest, AReadOnlyDatabaseAtEachOutsideWriteThenTheNextSalesKilled) {
  troubleAtEachWrite(Trouble::ReadOnly);
}

TEST_P(OdbcUnwritableTest, ALockedDatabaseAtEachOutsideWriteThenTheNextSalesKilled) {
  troubleAtEachWrite(Trouble::Locked);
}

}  // namespace
