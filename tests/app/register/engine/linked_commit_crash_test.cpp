// A linked sale killed at each of its writes, and at the link's commit just
// before and just after the outside database answered, on SQLite and on
// PostgreSQL: after each kill and the next start, every sale committed here
// is in the outside database exactly once and no other sale is, and the
// next sale goes out once too. The same for the start that posts such a
// sale again, killed at each of its writes, whether the sale's journal entry
// or a notes file of an earlier release says that it waits.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/sale_lines.h"
#include "platform/base/file.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::Line;
using varnex_test::OdbcLinkTest;
using varnex_test::totalLine;
namespace fs = std::filesystem;

namespace {

// The interposer's plan: count the writes, or kill at write number g_killAt
// (half of it written when g_torn).
int32_t g_writes = 0;
int32_t g_killAt = -1;
bool g_torn = false;
std::vector<std::string> g_names;  // of each write, in the crash-free run

int32_t interpose(const std::string& path, uint32_t count) {
  const int32_t n = g_writes++;
  if (g_killAt < 0) g_names.push_back(path);
  if (n != g_killAt) return -1;
  return g_torn ? static_cast<int32_t>(count / 2) : 0;
}

// The outside tables a sale changes, saved beside them and put back.
const char* const kOutsideTables[] = {"sales", "settlement", "plu", "customers", "orders", "varnex_posted"};

class LinkedCommitCrashTest : public OdbcLinkTest {
 protected:
  void SetUp() override {
    OdbcLinkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    exec("INSERT INTO customers (code, name, balance) VALUES ('C001', '鈴木', 100)");
    exec("INSERT INTO plu (code, name, dept, price, qty, amount, stock, basestock, properstock, orderunit, "
         "minorder, saleunit, ordered) VALUES ('" + demoJan(1) + "', 'りんご', 1, 128, 0, 0, 100, 0, 0, 1, 0, 1, 0)");
    ASSERT_TRUE(open()) << boxes->lastText();
    writeLink(varnex_test::fullMap(), connectString);
    engine.reset();
  }

  void start() {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    ASSERT_TRUE(engine->Link().OdbcIsOpen()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  // One sale of `apples` apples: one sales row outside, the stock down by
  // that many.
  int32_t sell(int32_t apples) {
    BlockOwner block({itemLine(1, apples, 128, demoJan(1)), totalLine(), keyLine(kKeyTrans1, 1, apples * 128)});
    return engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
  }

  // The receipts of today's daily file, each with its apple count (its
  // item line's quantity).
  std::vector<int32_t> committedApples() {
    std::vector<int32_t> apples;
    FileDBHandle file = engine->Journals().PrfOpen(3, nullptr);
    const int32_t count = FileDBRecGetSize(file);
    int32_t pending = 0;
    for (int32_t n = 0; n < count; ++n) {
      Line l(96);
      EXPECT_EQ(FileDBRecRead(file, n, l.data()), 0);
      const uint16_t key = getU16(l.data(), line::kKeyCode);
      if (keyType(key) == kKeyDepartment) pending = getI32(l.data(), line::kUnit);
      if (keyType(key) == kKeyClosing) apples.push_back(pending);
    }
    FileDBDelete(file);
    return apples;
  }

  // Every committed sale is outside once, by its apples: one sales row of
  // its count each, the stock down by their sum, one row of posted sales.
  void expectOutsideHolds(const std::vector<int32_t>& apples) {
    std::vector<std::string> expected;
    int32_t sum = 0;
    for (int32_t a : apples) {
      expected.push_back(std::to_string(a));
      sum += a;
    }
    std::vector<std::string> rows;
    for (const auto& row : query("SELECT qty FROM sales ORDER BY qty", 1)) rows.push_back(row[0]);
    std::sort(expected.begin(), expected.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected) << "sales rows outside";
    EXPECT_EQ(one("SELECT stock FROM plu"), std::to_string(100 - sum));
    EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted"), std::to_string(apples.size()));
  }

  void saveOutside() {
    for (const char* t : kOutsideTables) {
      exec(std::string("DROP TABLE IF EXISTS saved_") + t);
      exec(std::string("CREATE TABLE saved_") + t + " AS SELECT * FROM " + t);
    }
  }
  void restoreOutside() {
    for (const char* t : kOutsideTables) {
      exec(std::string("DELETE FROM ") + t);
      exec(std::string("INSERT INTO ") + t + " SELECT * FROM saved_" + t);
    }
  }
  // The shop's folder as it was saved; the outside file of SQLite lies in
  // it, so the test's connection lets go of it meanwhile.
  void restoreFolder(const fs::path& saved) {
    outside.close();
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(saved))
      fs::copy(e.path(), folder / e.path().filename(), fs::copy_options::recursive);
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
  }
  void saveFolder(const fs::path& to) {
    outside.close();
    fs::remove_all(to);
    fs::copy(folder, to, fs::copy_options::recursive);
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
  }

  // Runs work in a child killed at write k (torn or not); the child must die
  // there.
  void killedAt(int32_t k, bool torn, const std::function<void()>& work) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_writes = 0;
      g_killAt = k;
      g_torn = torn;
      platform::setWriteInterposer(interpose);
      work();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }

  // The writes of work in a crash-free run (in a child, so that nothing of
  // it stays): their names.
  std::vector<std::string> writesOf(const std::function<void()>& work) {
    int pipe_[2];
    EXPECT_EQ(pipe(pipe_), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_[0]);
      g_writes = 0;
      g_killAt = -1;
      g_names.clear();
      platform::setWriteInterposer(interpose);
      work();
      platform::setWriteInterposer(nullptr);
      std::string all;
      for (const std::string& name : g_names) all += name + "\n";
      ssize_t ignored = ::write(pipe_[1], all.data(), all.size());
      (void)ignored;
      _exit(0);
    }
    close(pipe_[1]);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
    close(pipe_[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::vector<std::string> names;
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      names.push_back(all.substr(at, end - at));
    return names;
  }

  // The write points to kill at: all of them in the normal build; in the
  // checking build, which runs several times slower, a spread that still
  // takes the first write to each file, every write of the link's commit
  // and the last.
  static std::vector<int32_t> pointsOf(const std::vector<std::string>& names) {
    std::vector<int32_t> points;
    std::vector<std::string> seen;
    for (int32_t k = 0; k < static_cast<int32_t>(names.size()); ++k) {
#if defined(__SANITIZE_ADDRESS__)
      const std::string& name = names[static_cast<size_t>(k)];
      const bool first = std::find(seen.begin(), seen.end(), name) == seen.end();
      if (first) seen.push_back(name);
      if (!first && name[0] != '<' && k % 4 != 0 && k + 1 != static_cast<int32_t>(names.size())) continue;
#endif
      points.push_back(k);
    }
    return points;
  }

  // After a kill: the next start posts what waits, and then the outside
  // database holds each committed sale once; so it does after one sale more.
  void expectExactlyOnceAfterRestart() {
    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    std::vector<int32_t> apples = committedApples();
    expectOutsideHolds(apples);
    ASSERT_EQ(sell(7), 0) << boxes->lastText();
    apples.push_back(7);
    expectOutsideHolds(apples);
    engine.reset();
  }
  // The start that posts again a sale committed here and not yet outside
  // (its crash-free run must post it), killed at each of its writes: after
  // each kill and the next start the outside database holds every committed
  // sale once.
  void postingAgainKilledAtEveryWrite() {
    const fs::path cut = folder.string() + ".cut";
    saveOutside();
    saveFolder(cut);
    const std::vector<std::string> names = writesOf([&]() { start(); });
    ASSERT_NE(std::count(names.begin(), names.end(), "<ODBC committed>"), 0) << "the start posted the sale";
    for (int32_t k : pointsOf(names)) {
      for (bool torn : {false, true}) {
        if (torn && names[static_cast<size_t>(k)][0] == '<') continue;
        char trace[160];
        std::snprintf(trace, sizeof trace, "start killed at write %d (%s)%s", k,
                      names[static_cast<size_t>(k)].c_str(), torn ? ", half written" : "");
        SCOPED_TRACE(trace);
        restoreFolder(cut);
        restoreOutside();
        killedAt(k, torn, [&]() { start(); });
        expectExactlyOnceAfterRestart();
        if (HasFailure()) return;
      }
    }
    fs::remove_all(cut);
  }
};
VARNEX_ODBC_BACKENDS(LinkedCommitCrashTest);

// A later sale of the day (the first is committed and posted, its entry
// still in the journal) and the checkpoint after it, killed at every write:
// the writes before the link's commit in two tests (a half each), the rest
// in a third, so that each stays short.
class LinkedSaleCrashTest : public LinkedCommitCrashTest {
 protected:
  enum Part { kFirstHalfBeforeLinkCommit, kSecondHalfBeforeLinkCommit, kFromLinkCommitOn };
  void killedAtEveryWrite(Part part) {
    start();
    ASSERT_EQ(sell(1), 0) << boxes->lastText();
    engine.reset();
    const fs::path saved = folder.string() + ".saved";
    saveOutside();
    saveFolder(saved);

    const auto work = [&]() {
      start();
      if (sell(3) == 0) engine->Journals().Checkpoint();
    };
    const std::vector<std::string> names = writesOf(work);
    const auto committedAt = std::find(names.begin(), names.end(), "<ODBC committed>");
    ASSERT_NE(committedAt, names.end()) << "the sale went out";
    const int32_t committed = static_cast<int32_t>(committedAt - names.begin());
    const int32_t from[] = {0, committed / 2, committed}, to[] = {committed / 2, committed, INT32_MAX};
    RecordProperty("writes", static_cast<int>(names.size()));
    for (int32_t k : pointsOf(names)) {
      if (k < from[part] || k >= to[part]) continue;
      for (bool torn : {false, true}) {
        if (torn && names[static_cast<size_t>(k)][0] == '<') continue;
        char trace[160];
        std::snprintf(trace, sizeof trace, "killed at write %d (%s)%s", k, names[static_cast<size_t>(k)].c_str(),
                      torn ? ", half written" : "");
        SCOPED_TRACE(trace);
        restoreFolder(saved);
        restoreOutside();
        killedAt(k, torn, work);
        expectExactlyOnceAfterRestart();
        if (HasFailure()) return;
      }
    }
    fs::remove_all(saved);
  }
};
VARNEX_ODBC_BACKENDS(LinkedSaleCrashTest);

TEST_P(LinkedSaleCrashTest, KilledAtEveryWriteOfTheFirstHalfBeforeTheLinkCommit) {
  killedAtEveryWrite(kFirstHalfBeforeLinkCommit);
}

TEST_P(LinkedSaleCrashTest, KilledAtEveryWriteOfTheSecondHalfBeforeTheLinkCommit) {
  killedAtEveryWrite(kSecondHalfBeforeLinkCommit);
}

TEST_P(LinkedSaleCrashTest, KilledAtEveryWriteFromTheLinkCommitOnThroughTheCheckpoint) {
  killedAtEveryWrite(kFromLinkCommitOn);
}

// A sale committed here whose link commit never happened (its journal entry
// says it waits) is posted again at the next start.
TEST_P(LinkedCommitCrashTest, ThePostingAgainKilledAtEveryWrite) {
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  engine.reset();
  // The sale dies just before its link commit.
  const std::vector<std::string> saleWrites = writesOf([&]() {
    start();
    sell(3);
  });
  const auto commitAt = std::find(saleWrites.begin(), saleWrites.end(), "<ODBC commit>");
  ASSERT_NE(commitAt, saleWrites.end());
  killedAt(static_cast<int32_t>(commitAt - saleWrites.begin()), false, [&]() {
    start();
    sell(3);
  });
  postingAgainKilledAtEveryWrite();
}

// A shop that ran an earlier release noted its sales for the link in a file
// of their own; the release after it, started mid-day, posts what waits
// there once. The notes are made as a checkpoint makes them for sales that
// wait while the link is away (the format the earlier release wrote).
TEST_P(LinkedCommitCrashTest, NotesOfAnEarlierReleasePostedOnceKilledAtEveryWrite) {
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  engine.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    start();
    engine->Link().Lost("away");
    const bool noted = sell(3) == 0 && engine->Journals().Checkpoint() == 0;
    _exit(noted ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const fs::path notes = folder / "LocDat" / "Outside.jnl";
  ASSERT_TRUE(fs::exists(notes) && fs::file_size(notes) > 0) << "the waiting sale is noted";
  expectOutsideHolds({1});
  postingAgainKilledAtEveryWrite();
}

}  // namespace
