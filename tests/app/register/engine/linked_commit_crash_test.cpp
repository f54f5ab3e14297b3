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
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/sale_lines.h"
#include "support/kill_loop.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::Line;
using varnex_test::totalLine;
namespace fs = std::filesystem;

namespace {

class LinkedCommitCrash : public varnex_test::LinkedShop {
 protected:
  // A clock that stands still: a start or a sale posts every sale kept for
  // the link in its one slice, however loaded the machine, so that the run
  // killed makes the writes of the run counted.
  LinkedCommitCrash() {
    engineClock = [] { return uint64_t{1}; };
  }

  static bool committedPoint(const varnex_test::Write& w) { return w.path == "<ODBC committed>"; }

  // After a kill: the next start posts what waits, with no box (a kill is
  // no damage: the notes and their mark are never told as lost or broken),
  // and then the outside database holds each committed sale once; so it
  // does after one sale more.
  void expectExactlyOnceAfterRestart() {
    boxes->clear();
    {
      const LibraryBoxesOn shown;
      start();
    }
    if (HasFatalFailure()) return;
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    std::vector<int32_t> apples = committedApples();
    expectOutsideHolds(apples);
    ASSERT_EQ(sell(7), 0) << boxes->lastText();
    apples.push_back(7);
    expectOutsideHolds(apples);
    engine.reset();
  }
  // One sale committed and posted: the folder and the outside database
  // saved as it left them (in the folder returned).
  fs::path savedAfterOneSale() {
    start();
    EXPECT_EQ(sell(1), 0) << boxes->lastText();
    engine.reset();
    const fs::path saved = folder.string() + ".saved";
    saveOutside();
    saveFolder(saved);
    return saved;
  }
  // At each point: the folder and the outside database put back as saved,
  // the work killed there, and the restart checked.
  void killedAtEach(const std::vector<varnex_test::KillPoint>& points, const fs::path& saved,
                    const std::function<void()>& work, const std::string& what = {}) {
    for (const varnex_test::KillPoint& at : points) {
      SCOPED_TRACE(what + at.text());
      restoreFolder(saved);
      restoreOutside();
      ASSERT_TRUE(varnex_test::killedAt(at, work));
      expectExactlyOnceAfterRestart();
      if (HasFailure()) return;
    }
    fs::remove_all(saved);
  }
  // The start that posts again a sale committed here and not yet outside
  // (its crash-free run must post it), killed at each of its writes: after
  // each kill and the next start the outside database holds every committed
  // sale once.
  void postingAgainKilledAtEveryWrite(size_t share, size_t shares) {
    const fs::path cut = folder.string() + ".cut";
    saveOutside();
    saveFolder(cut);
    const auto work = [&]() { start(); };
    const varnex_test::Writes writes = varnex_test::countWritesInChild(work);
    ASSERT_NE(std::count_if(writes.begin(), writes.end(), committedPoint), 0) << "the start posted the sale";
    killedAtEach(varnex_test::shareOf(varnex_test::killPoints(writes), share, shares), cut, work, "start ");
  }
  void postingAgainOfASaleKilledAtEveryWrite(size_t share, size_t shares);
  void notesOfAnEarlierReleaseKilledAtEveryWrite(size_t share, size_t shares);
  void salesNotedWhileTheLinkIsAwayKilledAtEveryWrite(size_t share, size_t shares);
};

// Each kill restores the outside database and starts the register twice:
// the points of each sweep are shared out among tests of a share each, so
// that each stays short even in the checking build on a loaded machine.
// Each share pays the sweep's set-up again (a few starts): no more shares
// than that takes.
class LinkedCommitCrashTest : public varnex_test::OverBackendsShared<LinkedCommitCrash> {};
constexpr size_t kPostingAgainShares = 16;
VARNEX_ODBC_BACKENDS_SHARES(LinkedCommitCrashTest, kPostingAgainShares);
class LinkedNotesCrashTest : public varnex_test::OverBackendsShared<LinkedCommitCrash> {};
constexpr size_t kNotesShares = 4;
VARNEX_ODBC_BACKENDS_SHARES(LinkedNotesCrashTest, kNotesShares);
class LinkedNotingCrashTest : public varnex_test::OverBackendsShared<LinkedCommitCrash> {};
constexpr size_t kNotingShares = 10;
VARNEX_ODBC_BACKENDS_SHARES(LinkedNotingCrashTest, kNotingShares);

// A later sale of the day (the first is committed and posted, its entry
// still in the journal) and the checkpoint after it, killed at every write,
// before the link's commit, at it and after it.
constexpr size_t kSaleShares = 20;
class LinkedSaleCrashTest : public varnex_test::OverBackendsShared<LinkedCommitCrash> {};
VARNEX_ODBC_BACKENDS_SHARES(LinkedSaleCrashTest, kSaleShares);

TEST_P(LinkedSaleCrashTest, KilledAtEveryWriteThroughTheCheckpoint) {
  const fs::path saved = savedAfterOneSale();
  if (HasFailure()) return;

  const auto work = [&]() {
    start();
    if (sell(3) == 0) engine->Journals().Checkpoint();
  };
  const varnex_test::Writes writes = varnex_test::countWritesInChild(work);
  ASSERT_NE(std::find_if(writes.begin(), writes.end(), committedPoint), writes.end()) << "the sale went out";
  RecordProperty("writes", static_cast<int>(writes.size()));
  killedAtEach(varnex_test::shareOf(varnex_test::killPoints(writes), share(), kSaleShares), saved, work);
}

// A sale committed here whose link commit never happened (its journal entry
// says it waits) is posted again at the next start.
void LinkedCommitCrash::postingAgainOfASaleKilledAtEveryWrite(size_t share, size_t shares) {
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  engine.reset();
  // The sale dies just before its link commit.
  const auto sale = [&]() {
    start();
    sell(3);
  };
  const varnex_test::Writes saleWrites = varnex_test::countWritesInChild(sale);
  const auto commitAt = std::find_if(saleWrites.begin(), saleWrites.end(),
                                     [](const varnex_test::Write& w) { return w.path == "<ODBC commit>"; });
  ASSERT_NE(commitAt, saleWrites.end());
  const int32_t k = static_cast<int32_t>(commitAt - saleWrites.begin());
  ASSERT_TRUE(varnex_test::killedAt({k, static_cast<int32_t>(saleWrites.size()), false, saleWrites.fromWatch,
                                     commitAt->path},
                                    sale));
  postingAgainKilledAtEveryWrite(share, shares);
}
TEST_P(LinkedCommitCrashTest, ThePostingAgainKilledAtEveryWrite) {
  postingAgainOfASaleKilledAtEveryWrite(share(), kPostingAgainShares);
}

// A shop that ran an earlier release noted its sales for the link in a file
// of their own; the release after it, started mid-day, posts what waits
// there once. The notes are made as a checkpoint makes them for sales that
// wait while the link is away (the format the earlier release wrote).
void LinkedCommitCrash::notesOfAnEarlierReleaseKilledAtEveryWrite(size_t share, size_t shares) {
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
  // In the earlier layout: the start takes it into this one as it posts.
  {
    std::fstream file(notes, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(3);
    file.put('1');
  }
  expectOutsideHolds({1});
  postingAgainKilledAtEveryWrite(share, shares);
}
TEST_P(LinkedNotesCrashTest, NotesOfAnEarlierReleasePostedOnceKilledAtEveryWrite) {
  notesOfAnEarlierReleaseKilledAtEveryWrite(share(), kNotesShares);
}

// Two sales rung while the link is away, the checkpoint that carries them
// into the notes file, and the next start, which posts them and empties the
// file, killed at each of their writes: a note torn by the kill, or the
// notes' mark, is never told as damage or loss, and each sale goes out once.
void LinkedCommitCrash::salesNotedWhileTheLinkIsAwayKilledAtEveryWrite(size_t share, size_t shares) {
  const fs::path saved = savedAfterOneSale();
  if (HasFailure()) return;
  const auto work = [&]() {
    start();
    engine->Link().Lost("away");
    varnex_test::watchWrites();
    if (sell(2) != 0 || sell(3) != 0 || engine->Journals().Checkpoint() != 0) return;
    engine.reset();
    start();
  };
  const varnex_test::Writes writes = varnex_test::countWritesInChild(work);
  ASSERT_NE(std::count_if(writes.begin(), writes.end(),
                          [](const varnex_test::Write& w) { return w.path.ends_with("Outside.jnl"); }),
            0)
      << "the checkpoint noted the sales";
  // In the checking build only the writes of the notes and their mark (the
  // sales' own writes have sweeps of their own).
#if defined(__SANITIZE_ADDRESS__)
  std::vector<varnex_test::KillPoint> points = varnex_test::everyKillPoint(writes);
  std::erase_if(points, [](const varnex_test::KillPoint& at) {
    return at.path.find("/Outside.") == std::string::npos && at.path.rfind("<", 0) != 0;
  });
#else
  const std::vector<varnex_test::KillPoint> points = varnex_test::killPoints(writes);
#endif
  killedAtEach(varnex_test::shareOf(points, share, shares), saved, work);
}
TEST_P(LinkedNotingCrashTest, SalesNotedWhileTheLinkIsAwayKilledAtEveryWrite) {
  salesNotedWhileTheLinkIsAwayKilledAtEveryWrite(share(), kNotingShares);
}

}  // namespace
