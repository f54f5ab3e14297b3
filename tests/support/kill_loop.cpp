#include "support/kill_loop.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "platform/base/file.h"
#include "platform/base/file_hooks.h"

namespace varnex_test {
namespace {

int32_t g_count = 0;
int32_t g_killAt = -1;
bool g_torn = false;
bool g_watching = false;
bool g_restarted = false;  // the action called watchWrites() itself
Writes* g_record = nullptr;

int32_t interpose(const std::string& path, uint32_t count);

void startCounting() {
  g_count = 0;
  if (g_record) g_record->clear();
  g_watching = true;
  platform::setWriteInterposer(interpose);
}

int32_t interpose(const std::string& path, uint32_t count) {
  if (!g_watching) return -1;
  const int32_t n = g_count++;
  if (g_record) g_record->push_back({path, count});
  if (n != g_killAt) return -1;
  return g_torn ? static_cast<int32_t>(count / 2) : 0;
}

std::vector<KillPoint> pointsAt(const Writes& writes, const std::vector<int32_t>& chosen) {
  std::vector<KillPoint> points;
  const int32_t of = static_cast<int32_t>(writes.size());
  for (int32_t k : chosen) {
    const Write& w = writes[static_cast<size_t>(k)];
    points.push_back({k, of, false, writes.fromWatch, w.path});
    if (w.count >= 2) points.push_back({k, of, true, writes.fromWatch, w.path});
  }
  return points;
}

}  // namespace

std::string KillPoint::text() const {
  return "killed at write " + std::to_string(write) + " of " + std::to_string(of) + " (" + path + ")" +
         (torn ? ", half written" : "");
}

void markPoint(const std::string& what) { platform::interposeAt("<" + what + ">"); }

void watchWrites() {
  g_restarted = true;
  startCounting();
}

void stopWatching() {
  g_watching = false;
  platform::setWriteInterposer(nullptr);
}

Writes countWrites(const std::function<void()>& action) {
  Writes writes;
  g_record = &writes;
  g_killAt = -1;
  g_restarted = false;
  startCounting();
  action();
  stopWatching();
  g_record = nullptr;
  writes.fromWatch = g_restarted;
  return writes;
}

Writes countWritesInChild(const std::function<void()>& action) {
  int ends[2];
  if (pipe(ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "no fork";
    close(ends[0]);
    close(ends[1]);
    return {};
  }
  if (child == 0) {
    close(ends[0]);
    const Writes writes = countWrites(action);
    // One line each: the count, a space, the path; the first says fromWatch.
    std::string all = writes.fromWatch ? "1\n" : "0\n";
    for (const Write& w : writes) all += std::to_string(w.count) + " " + w.path + "\n";
    for (size_t at = 0; at < all.size();) {
      const ssize_t n = ::write(ends[1], all.data() + at, all.size() - at);
      if (n <= 0) _exit(2);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(ends[1]);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the crash-free run in a child did not end normally (status " << status << ")";
    return {};
  }
  Writes writes;
  size_t at = all.find('\n');
  if (at == std::string::npos) return writes;
  writes.fromWatch = all[0] == '1';
  for (size_t end; (end = all.find('\n', ++at)) != std::string::npos; at = end) {
    const size_t space = all.find(' ', at);
    writes.push_back({all.substr(space + 1, end - space - 1),
                      static_cast<uint32_t>(std::stoul(all.substr(at, space - at)))});
  }
  return writes;
}

std::vector<KillPoint> everyKillPoint(const Writes& writes) {
  std::vector<int32_t> all;
  for (int32_t k = 0; k < static_cast<int32_t>(writes.size()); ++k) all.push_back(k);
  return pointsAt(writes, all);
}

std::vector<KillPoint> killPoints(const Writes& writes, size_t spread) {
#if !defined(__SANITIZE_ADDRESS__)
  (void)spread;
  return everyKillPoint(writes);
#else
  // Each kind of write is killed at: the first write of each file that is
  // data, and the first that is a cut or a rename, and the last write of
  // all, and every named point. Then, as many as the spread takes, evenly from the points where
  // the work moves on: the second write of each kind, the last of each
  // file, the first after each new pair of files in a row (the table after
  // its journal, the index after the table...). The writes between are
  // alike, so these stand for them.
  const int32_t n = static_cast<int32_t>(writes.size());
  if (n == 0) return {};
  std::map<std::pair<std::string, bool>, int32_t> seen;
  std::map<std::string, int32_t> last;
  std::set<std::pair<std::string, std::string>> steps;
  for (int32_t k = 0; k < n; ++k) last[writes[static_cast<size_t>(k)].path] = k;
  std::vector<int32_t> must, may;
  for (int32_t k = 0; k < n; ++k) {
    const Write& w = writes[static_cast<size_t>(k)];
    const int32_t nth = seen[{w.path, w.count == 0}]++;
    const bool newStep = k > 0 && steps.insert({writes[static_cast<size_t>(k - 1)].path, w.path}).second;
    if (nth == 0 || k + 1 == n || (!w.path.empty() && w.path[0] == '<'))
      must.push_back(k);
    else if (nth == 1 || newStep || last[w.path] == k)
      may.push_back(k);
  }
  auto kills = [&](int32_t k) { return writes[static_cast<size_t>(k)].count >= 2 ? size_t{2} : size_t{1}; };
  size_t used = 0;
  for (int32_t k : must) used += kills(k);
  size_t wanted = 0;
  for (int32_t k : may) wanted += kills(k);
  std::vector<int32_t> chosen = must;
  if (used + wanted <= spread) {
    chosen.insert(chosen.end(), may.begin(), may.end());
  } else if (used < spread) {
    // Every step-th of them, so that they reach across the whole run.
    const double step = static_cast<double>(wanted) / static_cast<double>(spread - used);
    double next = 0;
    size_t at = 0;
    for (int32_t k : may) {
      if (static_cast<double>(at) >= next) {
        chosen.push_back(k);
        next += step;
      }
      at += kills(k);
    }
  }
  std::sort(chosen.begin(), chosen.end());
  return pointsAt(writes, chosen);
#endif
}

std::vector<KillPoint> fewKillPoints(const Writes& writes, size_t most) {
  std::vector<KillPoint> points = killPoints(writes, most);
#if defined(__SANITIZE_ADDRESS__)
  if (most >= 2 && points.size() > most) {
    std::vector<KillPoint> few;
    for (size_t k = 0; k < most; ++k) few.push_back(points[k * (points.size() - 1) / (most - 1)]);
    points = std::move(few);
  }
#endif
  return points;
}

testing::AssertionResult killedAt(const KillPoint& at, const std::function<void()>& action) {
  const pid_t child = fork();
  if (child < 0) return testing::AssertionFailure() << "no fork";
  if (child == 0) {
    g_record = nullptr;
    g_killAt = at.write;
    g_torn = at.torn;
    // Counted as in the crash-free run: from the action's own watchWrites()
    // when it called one, else from its start.
    if (at.fromWatch) {
      g_watching = false;
    } else {
      startCounting();
    }
    action();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return testing::AssertionFailure() << "no child to wait for";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the child was not killed at write " << at.write << " (status " << status
                                     << ")";
}

size_t killWorkers() {
  // Under the test command each test is given its share of the processors
  // (tests/CMakeLists.txt weighs it): a sweep that asked for n runs n
  // workers, so that it never takes more than the processors it was given
  // while the other tests use the rest.
  if (const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_CORES")) {
    // "id:0,slots:<n>"
    if (const char* slots = std::strstr(given, "slots:"); slots && std::atoi(slots + 6) > 0)
      return static_cast<size_t>(std::atoi(slots + 6));
  }
  // Run by hand: one a processor this process may use, up to eight.
  cpu_set_t mine;
  CPU_ZERO(&mine);
  const int processors = sched_getaffinity(0, sizeof mine, &mine) == 0 ? CPU_COUNT(&mine) : 1;
  return processors >= 8 ? 8 : processors >= 1 ? static_cast<size_t>(processors) : 1;
}

void forEachKillPoint(const std::vector<KillPoint>& points, size_t workers,
                      const std::function<void(const KillPoint&, size_t worker)>& each) {
  if (workers > points.size()) workers = points.size();
  if (workers <= 1) {
    for (const KillPoint& at : points) {
      each(at, 0);
      if (testing::Test::HasFatalFailure()) return;
    }
    return;
  }
  std::fflush(stdout);
  std::vector<pid_t> running;
  for (size_t w = 0; w < workers; ++w) {
    const pid_t child = fork();
    if (child < 0) {
      ADD_FAILURE() << "no fork for worker " << w;
      break;
    }
    if (child == 0) {
      for (size_t k = w; k < points.size(); k += workers) {
        each(points[k], w);
        if (testing::Test::HasFatalFailure()) break;
      }
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    running.push_back(child);
  }
  for (size_t w = 0; w < running.size(); ++w) {
    int status = 0;
    if (waitpid(running[w], &status, 0) != running[w]) {
      ADD_FAILURE() << "no worker " << w << " to wait for";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "kill worker " << w << " failed (status " << status << "; its failures are printed above)";
    }
  }
}

std::filesystem::path moveIntoMemory(const std::filesystem::path& folder, const std::string& name) {
  namespace fs = std::filesystem;
  if (!fs::is_directory("/dev/shm")) return folder;
  const fs::path inMemory = fs::path("/dev/shm") / (name + "-" + std::to_string(getpid()));
  copyFolder(folder, inMemory);
  fs::remove_all(folder);
  return inMemory;
}

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

std::filesystem::path workerFolder(const std::filesystem::path& home, size_t worker) {
  return home.string() + "-" + std::to_string(worker);
}

void removeWorkerFolders(const std::filesystem::path& home) {
  for (size_t w = 0; w < killWorkers(); ++w) std::filesystem::remove_all(workerFolder(home, w));
}

}  // namespace varnex_test
