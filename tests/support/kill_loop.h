// Kill tests: what a process does is killed (SIGKILL) at one of its file
// writes, whole or with half the bytes of that write on the disk, in a
// forked child; the test then looks at what the files hold. The writes are
// those the platform's files see (writes, cuts and renames).
//
//   auto doIt = [&] { openAgain(); varnex_test::watchWrites(); theStepTested(); };
//   const varnex_test::Writes writes = varnex_test::countWrites(doIt);
//   for (const varnex_test::KillPoint& at : varnex_test::killPoints(writes)) {
//     SCOPED_TRACE(at.text());
//     putTheFilesBack();
//     ASSERT_TRUE(varnex_test::killedAt(at, doIt));
//     ...check what the files hold...
//   }
//
// countWrites runs the action here, without a kill, and keeps each write
// from the action's start, or from its last watchWrites() call (the writes
// of a set-up before it are not killed at), up to its end or
// stopWatching(). killedAt runs the action in a forked child that dies at
// that write, counted the same way, and fails when the child ended any
// other way. killPoints gives every write, whole and half written, in the
// normal build; in the checking build, several times slower, a spread that
// still kills at each kind of write: the first write of data and the first
// cut or rename of each file, the last write of all, and as many of the
// points where the work moves on as the spread takes (see kill_loop.cpp).
// A write of fewer than two bytes (a cut, a rename) is killed whole only.
//
// A named point (markPoint, or the product's own platform::interposeAt, as
// "<ODBC committed>" once an outside database answered a commit) counts as
// a write of no bytes under its name: it is killed at whole, and in the
// checking build always.
//
// An action that changes the test process's own state (a sale on its
// screen, an outside database's tables the test must put back) is counted
// with countWritesInChild: the crash-free run happens in a forked child,
// which sends its writes back, so that nothing of it stays here but what
// it left on the disk.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace varnex_test {

struct Write {
  std::string path;  // native
  uint32_t count = 0;  // bytes; 0 for a cut or a rename
};
// The writes of a crash-free run, in order.
struct Writes : std::vector<Write> {
  bool fromWatch = false;  // counted from the action's own watchWrites()
};

struct KillPoint {
  int32_t write = 0;  // from 0
  int32_t of = 0;     // writes in the crash-free run
  bool torn = false;  // half the write's bytes go first
  bool fromWatch = false;
  std::string path;   // of the write, or the named point's name
  std::string text() const;
};

void watchWrites();
void stopWatching();
Writes countWrites(const std::function<void()>& action);
// The same, run in a forked child; a child that does not end normally is a
// test failure (and no writes).
Writes countWritesInChild(const std::function<void()>& action);
// A point that is not a write, killed at as one, named "<what>".
void markPoint(const std::string& what);
// In the checking build, at most about `spread` kills (never fewer than
// one at each kind of write); a test whose every kill costs much asks fewer.
constexpr size_t kSpread = 40;
std::vector<KillPoint> killPoints(const Writes& writes, size_t spread = kSpread);
// In the checking build, at most `most` of those, evenly across the run
// from its first to its last: for a test whose every kill costs several
// starts and whose run writes many files alike (each a kind of its own).
std::vector<KillPoint> fewKillPoints(const Writes& writes, size_t most);
// Every write, whatever the build (a test whose runs cost little).
std::vector<KillPoint> everyKillPoint(const Writes& writes);
// The points of one share (from 0) of a test split into `shares` tests,
// each point in one share: a test whose kills cost much stays inside its
// time on a busy machine as shares that run beside each other.
template <typename Point>
std::vector<Point> shareOf(const std::vector<Point>& points, size_t share, size_t shares) {
  std::vector<Point> mine;
  for (size_t k = share; k < points.size(); k += shares) mine.push_back(points[k]);
  return mine;
}
testing::AssertionResult killedAt(const KillPoint& at, const std::function<void()>& action);

// Runs each(point, worker) for every point, the points shared out among
// forked workers that run at once, each with a number (from 0) for files of
// its own. killWorkers() is as many as the processors the test was given:
// under the test command, what tests/CMakeLists.txt weighs it at; run by
// hand, the processors this process may use (up to eight). A
// worker stops at its first fatal failure; any failure in a worker (its
// messages printed where it happened) fails the test. A test with state
// that cannot be had twice asks for one worker: the points then run here.
size_t killWorkers();
void forEachKillPoint(const std::vector<KillPoint>& points, size_t workers,
                      const std::function<void(const KillPoint&, size_t worker)>& each);

// The folders of a kill test. A kill loses nothing the process wrote (the
// system keeps it), so the files may live in memory where there is such a
// file system: the test checks what the process wrote, not the disk, and
// its many starts and syncs then cost little. moveIntoMemory moves a folder
// there, under the name and this process's id, and gives its new path (the
// folder where it was when there is no such file system).
std::filesystem::path moveIntoMemory(const std::filesystem::path& folder, const std::string& name);
// A copy of a folder in place of whatever `to` held.
void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to);
// The folder a kill worker keeps its copy in, beside `home` (whose own name
// is in none of its files); and all of them removed.
std::filesystem::path workerFolder(const std::filesystem::path& home, size_t worker);
void removeWorkerFolders(const std::filesystem::path& home);

}  // namespace varnex_test
