// The commit killed at each of its writes: a forked register commits a sale
// and dies (SIGKILL) before its k-th write, or halfway through it; the next
// start must leave every counter as a crash-free run of the sales whose
// closing records are in the daily file left them, offer the temporary file
// only of a sale that is not committed, and commit the next sale with the
// next receipt number.
#include <fcntl.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/shipped_link.h"
#include "app/register/sale_lines.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "support/file_size_limit.h"
#include "support/kill_loop.h"
#include "support/refused_writes.h"
#include "support/shares.h"
#include "support/small_disk.h"
#include "zemta/date.h"
#include "zemta/fileaccess.h"
#include "zemta/fileidx.h"
#include "zemta/fileproj_upkeep.h"
#include "support/commit_code.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::Line;
using varnex_test::systemLine;
namespace fs = std::filesystem;

namespace {

using Records = std::map<std::pair<int, int32_t>, std::vector<uint8_t>>;

const TableIndex kCounted[] = {kSettingsTable, kCustomerTable, kDepartmentTable, kPluTable, kGroupTable,
                               kClerkTable,    kTrans1Table,   kTrans2Table,     kTrans3Table, kFixedTotalTable};

// Five lines: two items (one a PLU item), the total, cash and change.
std::vector<Line> fiveLineSale(int32_t apples) {
  return {itemLine(1, apples, 128, demoJan(1), 1, line::kPointTarget, "りんご"),
          itemLine(5, 1, 500, "", 0, 0, "酒類"), varnex_test::totalLine(), keyLine(kKeyTrans1, 1, 2000),
          systemLine(2, 2000 - 500 - apples * 128 - 90)};
}

// A sale of department items only: no PLU item's counters move.
std::vector<Line> departmentSale(int32_t bottles) {
  return {itemLine(5, bottles, 500, "", 0, 0, "酒類"), varnex_test::totalLine(), keyLine(kKeyTrans1, 1, 5000),
          systemLine(2, 5000 - 500 * bottles)};
}

// A sale of a customer the shop does not know yet: the commit appends the
// customer's record, which waits in the commit's hold of the table until
// the tables are settled or let go.
std::vector<Line> newCustomerSale(int32_t apples, const char* code = "C0900") {
  Line heading = keyLine(kKeyCustomer, 0, 0, 0);
  putText(heading.data(), 0, 24, "新しいお客様");
  putText(heading.data(), line::kCode, line::kCodeLen, code);
  std::vector<Line> sale = fiveLineSale(apples);
  sale.insert(sale.begin(), heading);
  return sale;
}

// A sale of more lines than the commit takes in one piece (the journal
// entry and the daily file are written a piece at a time): a thousand
// bottles, the apples, the total, cash and change.
std::vector<Line> longSale(int32_t apples) {
  std::vector<Line> sale(1000, itemLine(5, 1, 500, "", 0, 0, "酒類"));
  sale.push_back(itemLine(1, apples, 128, demoJan(1), 1, line::kPointTarget, "りんご"));
  sale.push_back(varnex_test::totalLine());
  sale.push_back(keyLine(kKeyTrans1, 1, 600000));
  sale.push_back(systemLine(2, 600000 - 500000 - apples * 128));
  return sale;
}

// The bytes a file held at a moment, kept in a file of no name in the
// kernel's memory (gone with the process, however it ends): taken, compared
// and put back by the kernel, never through the test's own memory, since a
// power cut keeps the journal's megabytes at every sync.
class KeptBytes {
 public:
  KeptBytes() = default;
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;
  KeptBytes(KeptBytes&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  KeptBytes& operator=(KeptBytes&& other) noexcept {
    std::swap(fd_, other.fd_);
    size_ = other.size_;
    return *this;
  }
  ~KeptBytes() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The file's bytes now: false when it cannot be opened or read whole.
  bool take(const fs::path& file) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat status {};
    bool taken = ::fstat(in, &status) == 0;
    if (taken && fd_ < 0) fd_ = ::memfd_create("kept", MFD_CLOEXEC);
    taken = taken && fd_ >= 0 && ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0 &&
            copy(in, fd_, static_cast<size_t>(status.st_size));
    ::close(in);
    size_ = taken ? static_cast<size_t>(status.st_size) : 0;
    return taken;
  }
  // Whether the file holds these bytes.
  bool heldBy(const fs::path& file) const {
    std::error_code error;
    if (fd_ < 0 || fs::file_size(file, error) != size_ || error) return false;
    if (size_ == 0) return true;
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    void* theirs = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
    void* ours = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
    const bool same = theirs != MAP_FAILED && ours != MAP_FAILED && std::memcmp(theirs, ours, size_) == 0;
    if (theirs != MAP_FAILED) ::munmap(theirs, size_);
    if (ours != MAP_FAILED) ::munmap(ours, size_);
    ::close(in);
    return same;
  }
  // The file written back to these bytes.
  void putBack(const fs::path& file) const {
    const int out = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) return;
    if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0) copy(fd_, out, size_);
    ::close(out);
  }

 private:
  static bool copy(int from, int to, size_t bytes) {
    while (bytes > 0) {
      const ssize_t n = ::sendfile(to, from, nullptr, bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes -= static_cast<size_t>(n);
    }
    return true;
  }
  int fd_ = -1;
  size_t size_ = 0;
};

// A power cut played on the files: from its start, each file below the
// folder keeps the bytes it had at its last sync, and one changed since and
// never synced goes back to what it held at the start (or goes, made since).
// Whichever process changed a file, and by whatever path it reached it,
// counts: a file is known by its place below the folder's real path, and
// changed is what differs from the bytes last synced. The start must come
// when the folder is on the disk whole (right after a checkpoint). A file
// synced and then renamed keeps its bytes under its new name once its
// folder is synced. A write-through write counts as unsynced: the cut may take more than a real
// one, never less. The shop's own outside database (the SQLite file of its
// link, and that file's journal) is another program's, which syncs what it
// commits: the cut leaves it as it is.
class PowerCut {
 public:
  explicit PowerCut(const fs::path& folder) : folder_(fs::canonical(folder)) {
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (!entry.is_regular_file()) continue;
      KeptBytes bytes;
      if (bytes.take(entry.path())) synced_[fs::relative(entry.path(), folder_).string()] = std::move(bytes);
    }
    active_ = this;
    platform::setSyncInterposer(&PowerCut::syncing);
  }
  ~PowerCut() {
    platform::setSyncInterposer(nullptr);
    if (!failing_.empty() || !lost_.empty() || failAt_ != SIZE_MAX) platform::setWriteInterposer(nullptr);
    active_ = nullptr;
  }
  // The next sync of the file (its name below the folder) fails as a
  // failing disk's does under Linux: what was written before it never
  // reaches the disk, yet the system takes it for written back, so that a
  // later sync puts the file on the disk only once something was written
  // into it again.
  // The syncs of files below the folder so far, by name (for a later run's
  // failSync).
  std::vector<std::string> syncs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // The n-th sync (from 0) fails as failNextSyncOf's does; for good, every
  // later sync of that file fails too (a disk that fails it again and again).
  void failSync(size_t n, bool forGood) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAt_ = n;
    failForGood_ = forGood;
    platform::setWriteInterposer(&PowerCut::writing);
  }
  // Whether the sync failNextSyncOf named came, and failed.
  bool syncFailed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return syncFailed_;
  }
  void failNextSyncOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_ = name;
    platform::setWriteInterposer(&PowerCut::writing);
  }
  // The cut: each file back to the bytes it had at its last sync, one made
  // since gone; the names of the files it took back, each with the bytes it
  // held.
  std::string cut() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string lost;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_))
      if (entry.is_regular_file()) files.push_back(entry.path());
    for (const fs::path& file : files) {
      const std::string name = fs::relative(file, folder_).string();
      if (name.rfind(kShippedDatabase, 0) == 0) continue;
      const auto kept = synced_.find(name);
      if (kept != synced_.end() && kept->second.heldBy(file)) continue;
      std::error_code error;
      lost += " " + name + " (" + std::to_string(fs::file_size(file, error)) + " bytes)";
      if (kept == synced_.end()) fs::remove(file);
      else kept->second.putBack(file);
    }
    return lost;
  }
  // Called after each sync of a file below the folder, with its name there.
  std::function<void(const std::string& name)> afterSync;

 private:
  static bool syncing(const std::string& path) {
    std::lock_guard<std::mutex> lock(active_->mutex_);
    std::error_code error;
    const fs::path real = fs::weakly_canonical(path, error);
    if (error) return true;
    if (fs::is_directory(real, error)) {
      active_->renamesSynced(real);
      return true;
    }
    if (!fs::is_regular_file(real, error)) return true;
    const fs::path name = real.lexically_relative(active_->folder_);
    if (name.empty() || *name.begin() == "..") return true;
    active_->seen_.push_back(name.string());
    if (active_->seen_.size() - 1 == active_->failAt_) active_->failing_ = name.string();
    if (active_->failForGood_ && name == active_->failedForGood_) return false;
    if (name == active_->failing_) {
      if (active_->failForGood_) active_->failedForGood_ = name.string();
      active_->failing_.clear();
      active_->syncFailed_ = true;
      active_->lost_[name.string()] = false;
      return false;
    }
    const auto lost = active_->lost_.find(name.string());
    if (lost != active_->lost_.end()) {
      if (!lost->second) return true;
      active_->lost_.erase(lost);
    }
    // Unread (no descriptor left, or refused), its sync fails as well.
    const bool before = active_->synced_.count(name.string()) != 0;
    KeptBytes& kept = active_->synced_[name.string()];
    if (!kept.take(real)) {
      if (!before) active_->synced_.erase(name.string());
      return true;
    }
    if (active_->afterSync) active_->afterSync(name.string());
    return true;
  }

  // A folder's entries synced: a synced file renamed in it since keeps its
  // bytes under its new name (a file written whole beside its target and
  // renamed over it). The bytes tell which: the file gone from its old name
  // whose synced bytes the new name now holds.
  void renamesSynced(const fs::path& real) {
    fs::path dir = real.lexically_relative(folder_);
    if (dir.empty() || *dir.begin() == "..") return;
    if (dir == ".") dir.clear();
    std::vector<std::string> gone;
    for (const auto& [name, bytes] : synced_) {
      std::error_code error;
      if (fs::path(name).parent_path() == dir && !fs::exists(folder_ / name, error)) gone.push_back(name);
    }
    for (const std::string& from : gone) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(real, error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::string to = entry.path().lexically_relative(folder_).string();
        if (!synced_[from].heldBy(entry.path())) continue;
        if (synced_.count(to) != 0 && synced_[to].heldBy(entry.path())) continue;
        synced_[to] = std::move(synced_[from]);
        synced_.erase(from);
        break;
      }
    }
  }

  static int32_t writing(const std::string& path, uint32_t) {
    std::lock_guard<std::mutex> lock(active_->mutex_);
    std::error_code error;
    const fs::path name = fs::weakly_canonical(path, error).lexically_relative(active_->folder_);
    const auto lost = active_->lost_.find(name.string());
    if (!error && lost != active_->lost_.end()) lost->second = true;
    return -1;
  }

  static PowerCut* active_;
  const fs::path folder_;
  std::string failing_;
  bool syncFailed_ = false;
  std::vector<std::string> seen_;
  size_t failAt_ = SIZE_MAX;
  bool failForGood_ = false;
  std::string failedForGood_;
  // Files whose sync failed, each with whether it was written since.
  std::map<std::string, bool> lost_;
  std::mutex mutex_;
  std::map<std::string, KeptBytes> synced_;
};
PowerCut* PowerCut::active_ = nullptr;

// A disk that fails reads of some files (by their names) with its I/O
// error (EIO, error 31), nothing read: those at one position (every one
// from it on with `onward`), `times` of them (-1: for good, as a bad block
// does).
struct RefusedReads {
  std::set<std::string> names;
  int64_t at = 0;
  bool onward = false;
  int times = 0;
  int refused = 0;
  // Counted instead, the reads of those files (of every file when no name
  // is given): the n-th (from 0) fails, and for good, every later read of
  // that file at its position too. With `read`, each read's file name goes
  // there.
  bool counting = false;
  int seen = 0;
  int failAt = -1;
  bool forGood = false;
  std::string failed = {};
  std::vector<std::string>* read = nullptr;
};
RefusedReads g_refusedReads;
uint32_t refuseRead(const std::string& path, int64_t position, uint32_t) {
  RefusedReads& r = g_refusedReads;
  if (r.counting) {
    const std::string name = fs::path(path).filename().string();
    if (!r.names.empty() && r.names.count(name) == 0) return 0;
    if (r.read) r.read->push_back(name);
    if (r.seen++ == r.failAt) {
      r.at = position;
      r.failed = path;
      ++r.refused;
      return platform::kErrorGenFailure;
    }
    if (r.forGood && r.refused > 0 && position == r.at && path == r.failed) return platform::kErrorGenFailure;
    return 0;
  }
  if (r.times == 0 || r.names.count(fs::path(path).filename().string()) == 0 ||
      (r.onward ? position < r.at : position != r.at))
    return 0;
  if (r.times > 0) --r.times;
  ++r.refused;
  return platform::kErrorGenFailure;
}
void refuseReads(const RefusedReads& reads) {
  g_refusedReads = reads;
  platform::setReadRefuser(reads.times == 0 && !reads.counting ? nullptr : &refuseRead);
}

// The journal's layout: a header slot in each of its first two blocks of
// 4 KiB, the regions of even and odd generations after them.
constexpr int64_t kJournalBlock = 4096;
constexpr int64_t kJournalRegion = 2 * 1024 * 1024;
constexpr int64_t kJournalFirstEntry = 2 * kJournalBlock;

// Where the entries of the journal's current generation begin, in order.
std::vector<int64_t> journalEntryOffsets(const fs::path& journalPath) {
  const std::string bytes = testing_support::fileBytes(journalPath.string());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t generation = 0;
  for (int slot = 0; slot < 2; ++slot)
    if (std::memcmp(data + slot * kJournalBlock, "VXJT", 4) == 0)
      generation = std::max(generation, getU32(data + slot * kJournalBlock, 4));
  std::vector<int64_t> offsets;
  int64_t at = generation % 2 ? kJournalFirstEntry + kJournalRegion : kJournalFirstEntry;
  while (at + 12 <= static_cast<int64_t>(bytes.size()) &&
         (std::memcmp(data + at, "VXJ5", 4) == 0 || std::memcmp(data + at, "VXJ4", 4) == 0) &&
         getU32(data + at, 8) == generation) {
    offsets.push_back(at);
    at += getU32(data + at, 4);
  }
  return offsets;
}

class CommitCrashTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    folder = varnex_test::moveIntoMemory(folder, "varnex-crash");
    home_ = folder;
  }
  void TearDown() override {
    DemoProject::TearDown();
    varnex_test::removeWorkerFolders(home_);
  }

  // A journal of an earlier release replayed, then laid out anew (a test
  // for each of its layouts).
  void earlierReleaseReplayedThenMadeOver(bool twoRegions);

  // The folder a kill worker keeps its register in, and the fixture's own.
  void asWorker(size_t worker) { folder = varnex_test::workerFolder(home_, worker); }
  fs::path home_;

  // The main window's idle tick, a second after the last sale by the
  // engine's clock however slow the machine.
  void idleTick() {
    idleNow_ = std::max(idleNow_, platform::monotonicNanoseconds()) + SaleJournals::kHoldIdleMilliseconds * 1000000;
    engine->UseClock([this] { return idleNow_; });
    engine->ReleaseIdleHolds();
  }
  uint64_t idleNow_ = 0;

  // The messages the clerk saw while step ran, the library's own (of a
  // full disk) among them, as the register shows them.
  size_t toldTheClerk(const std::function<void()>& step) {
    boxes->clear();
    ZemtaEnableLastErrorMessage(1);
    step();
    ZemtaEnableLastErrorMessage(0);
    const size_t told = boxes->count();
    boxes->clear();
    return told;
  }

  // A table's file, by the path the library keeps (mapped: native).
  std::string tablePath(TableIndex t, bool native = true) {
    char code[300] = {};
    FileDBGetPathName(engine->Table(t), code);
    return native ? platform::mapPath(code) : std::string(code);
  }

  // Every counted table holds the records of `expected`: first as many
  // (none lost, none twice), then each as it is there.
  void tablesAs(const Records& expected) {
    const Records now = state();
    for (TableIndex t : kCounted) {
      auto count = [t](const Records& r) { return std::count_if(r.begin(), r.end(), [t](const auto& e) { return e.first.first == t; }); };
      ASSERT_EQ(count(now), count(expected)) << kTables[t].name << ": records lost or doubled";
    }
    for (const auto& [where, image] : expected)
      ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second;
  }

  Records state() {
    Records r;
    for (TableIndex t : kCounted) {
      const int32_t count = FileDBRecGetSize(engine->Table(t));
      for (int32_t n = 0; n < count; ++n) r[{t, n}] = read(t, n);
    }
    return r;
  }

  void reopen() {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  // A second register, B, in a process of its own, open on the folder
  // before `meanwhile` runs here. The bSells() that `meanwhile` is given has
  // B sell `sale`, checkpoint and close, and returns once B has (false when
  // B could not be reached). B's sale must commit, untold, and its
  // checkpoint go through.
  void besideASecondRegister(const std::vector<Line>& sale,
                             const std::function<void(const std::function<bool()>& bSells)>& meanwhile) {
    int ready[2], go[2], sold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(sold), 0);
    const pid_t b = fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::close(sold[0]);
      auto fails = [&](int code, const char* what) {
        std::fprintf(stderr, "register B: %s %s\n", what, boxes->lastText().c_str());
        _exit(code);
      };
      reopen();
      if (HasFatalFailure()) fails(2, "did not open");
      char byte = 0;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) fails(3, "was not told to sell");
      boxes->clear();
      const bool committed = sell(sale) == 0;
      if (!committed || boxes->count() != 0) fails(4, committed ? "told its clerk of a sale it committed" : "refused");
      if (engine->Journals().Checkpoint() != 0) fails(5, "could not checkpoint");
      engine.reset();
      _exit(::write(sold[1], &byte, 1) != 1 ? 6 : 0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(sold[1]);
    char byte = 0;
    const bool opened = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (opened)
      meanwhile([&] {
        char byte = 1;
        return ::write(go[1], &byte, 1) == 1 && ::read(sold[0], &byte, 1) == 1;
      });
    ::close(go[1]);
    ::close(sold[0]);
    int status = 0;
    ASSERT_EQ(waitpid(b, &status, 0), b);
    ASSERT_TRUE(opened) << "register B did not open";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "register B: status " << status;
  }

  // Runs work in a register of its own process that ends at once after it,
  // as at a power cut: what it wrote and did not sync is left as it was.
  void inARegisterThatDies(const std::function<bool()>& work) {
    engine.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(work() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  // A start after the registers are gone: the day's file holds the sales
  // numbered so, and every counted table is as `posted`.
  void startFinds(const std::vector<uint16_t>& numbers, const Records& posted) {
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), numbers);
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
  }

  // After a kill and the start that follows it: one sale more goes in with
  // the number after those found (numbers, 1 on), and the register closes.
  void nextSaleFollows(const std::vector<uint16_t>& numbers, const std::vector<Line>& sale) {
    ASSERT_EQ(sell(sale), 0) << boxes->lastText();
    std::vector<uint16_t> expected;
    for (uint16_t n = 1; n <= numbers.size() + 1; ++n) expected.push_back(n);
    EXPECT_EQ(receipts(), expected);
    engine.reset();
  }

  // Commits a sale as the sales screen does: its item lines into a
  // temporary file, each synced, then the lines of the completing key
  // (the last three: the total, the tender, the change), held without a
  // sync, then the commit. The commit's result.
  // The writes are watched from the completing key on; with thenCheckpoint
  // the checkpoint that follows the sale is watched too.
  static size_t completingLine(const std::vector<Line>& sale) { return sale.size() - 3; }
  // With watch false the writes are watched (or not) as the caller chose.
  int32_t sell(const std::vector<Line>& sale, bool thenCheckpoint = false, bool watch = true) {
    BlockOwner block(sale);
    uint16_t mode = kSaleRegister1;
    FileDBHandle temporary = engine->DayFiles().PrfOpen(4, &mode);
    if (!temporary) return -10;
    const size_t completing = completingLine(sale);
    for (size_t i = 0; i < completing; ++i)
      if (FileDBRecWrite(temporary, static_cast<int32_t>(i), sale[i].data()) != 0) return -11;
    if (watch) varnex_test::watchWrites();
    if (!engine->DayFiles().HoldTemporary(temporary, false)) return -13;
    for (size_t i = completing; i < sale.size(); ++i)
      if (FileDBRecWrite(temporary, static_cast<int32_t>(i), sale[i].data()) != 0) return -11;
    int32_t result = CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, &temporary, 0));
    if (thenCheckpoint && result == 0 && engine->Journals().Checkpoint() != 0) result = -12;
    if (watch) varnex_test::stopWatching();
    if (temporary) FileDBDelete(temporary);
    return result;
  }

  // Receipt numbers of the closing records of today's daily file.
  std::vector<uint16_t> receipts() {
    std::vector<uint16_t> numbers;
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t count = FileDBRecGetSize(file);
    EXPECT_GE(count, 0) << "the daily file is not whole records";
    for (int32_t n = 0; n < count; ++n) {
      Line l(96);
      EXPECT_EQ(FileDBRecRead(file, n, l.data()), 0);
      if (keyType(getU16(l.data(), line::kKeyCode)) == kKeyClosing) numbers.push_back(getU16(l.data(), line::kPrice));
    }
    FileDBDelete(file);
    return numbers;
  }

  int temporaryFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder / "LocDat")) n += e.path().extension() == ".log";
    return n;
  }

  void restore(const fs::path& from) { varnex_test::copyFolder(from, folder); }

  // The register closed and its folder kept as it is now, beside it under
  // the suffix (for restore); the copy's path.
  fs::path keepCopy(const std::string& suffix) {
    engine.reset();
    const fs::path copy = folder.string() + suffix;
    varnex_test::copyFolder(folder, copy);
    return copy;
  }

  // A sweep in a process of its own, which ends without the leak check:
  // the SQLite driver the link loads keeps a little of its own after it is
  // let go, which the checking build would take for a leak of this program.
  void apart(const std::function<void()>& sweep) {
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sweep();
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sweep failed (status " << status
                                                              << "; its failures are printed above)";
  }

  // Runs body for each case of a table (its `what` names it in failures),
  // each from the folder as it is now: the register closed, the folder
  // kept under the suffix and put back before each case. Stops at a fatal
  // failure.
  template <typename Case, size_t N, typename Body>
  void eachCase(const Case (&cases)[N], const std::string& suffix, Body&& body) {
    const fs::path start = keepCopy(suffix);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      restore(start);
      body(c);
      if (HasFatalFailure()) break;
    }
    fs::remove_all(start);
  }

  // What two sales (fiveLineSale(1), then (2)) leave in the counted tables
  // on a sound disk, from the folder as `start` kept it, which is put back
  // after.
  void twoSalesPosted(const fs::path& start, Records& posted) {
    reopen();
    ASSERT_EQ(sell(fiveLineSale(1)), 0) << boxes->lastText();
    ASSERT_EQ(sell(fiveLineSale(2)), 0) << boxes->lastText();
    posted = state();
    engine.reset();
    restore(start);
  }

  // A sale, the checkpoint after it (on the disk whole), and a second sale
  // whose tables' lingering writes are made; then `checkpoints` (true when
  // it could go on), and a power cut, in a register that dies there. The
  // start must find both sales, whole. The folder is put back after.
  void checkpointThenPowerCut(const std::function<bool()>& checkpoints) {
    const fs::path start = keepCopy(".start");
    Records posted;
    ASSERT_NO_FATAL_FAILURE(twoSalesPosted(start, posted));
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      reopen();
      if (sell(fiveLineSale(1)) != 0 || engine->Journals().Checkpoint() != 0) return false;
      PowerCut power(folder);
      if (sell(fiveLineSale(2), false, false) != 0) return false;
      engine->Journals().ReleaseHolds();
      if (!checkpoints()) return false;
      power.cut();
      return true;
    }));
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
    const Records now = state();
    for (const auto& [where, image] : posted)
      ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second;
    engine.reset();
    restore(start);
    fs::remove_all(start);
  }

  // Three sales of departments only, through the data folder as `opened`
  // names it: the first and a checkpoint taken whole (the folder on the
  // disk whole), the second after `between` (true when it could go on),
  // the checkpoint beside the register, and the third, whose journal entry
  // carries the header on to the next generation. Then a power cut, in a
  // register that dies there: the start must find every sale, whole, as a
  // run without the cut left them. The folder is put back after.
  void checkpointBesideThenPowerCut(const fs::path& opened, const std::function<bool()>& between,
                                    const std::vector<uint16_t>& expected) {
    const fs::path start = keepCopy(".start");
    auto run = [&](bool cut) {
      reopenAt(opened);
      if (sell(departmentSale(1)) != 0 || engine->Journals().Checkpoint() != 0) return false;
      std::optional<PowerCut> power;
      if (cut) power.emplace(folder);
      if (!between() || sell(departmentSale(2)) != 0 || engine->Journals().CheckpointBeside() != 0) return false;
      while (engine->Journals().CheckpointBesideRunning()) sched_yield();
      if (sell(departmentSale(3)) != 0) return false;
      if (cut) {
        const std::string lost = power->cut();
        if (!lost.empty()) std::fprintf(stderr, "the power cut took back:%s\n", lost.c_str());
      }
      return true;
    };
    ASSERT_TRUE(run(false)) << boxes->lastText();
    ASSERT_EQ(receipts(), expected);
    const Records posted = state();
    engine.reset();
    restore(start);
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] { return run(true); }));
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), expected);
    const Records now = state();
    for (const auto& [where, image] : posted)
      ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second;
    engine.reset();
    restore(start);
    fs::remove_all(start);
  }

  void reopenAt(const fs::path& opened) {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(opened.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  // Every crash point of the commit of a sale (saleOf(4)) and the
  // checkpoint after it, after `before` sales of the day; of its points,
  // the share `share` of `shares`.
  void everyCrashPoint(int before, std::vector<Line> (*saleOf)(int32_t) = fiveLineSale, size_t share = 0,
                       size_t shares = 1) {
    engine.reset();
    reopen();
    for (int i = 0; i < before; ++i) ASSERT_EQ(sell(fiveLineSale(1 + i)), 0) << boxes->lastText();
    const fs::path start = keepCopy(".start");

    // The crash-free run: the counters before and after, and the writes.
    reopen();
    const Records unchanged = state();
    const varnex_test::Writes writes =
        varnex_test::countWrites([&] { ASSERT_EQ(sell(saleOf(4), true), 0) << boxes->lastText(); });
    const Records posted = state();
    engine.reset();
    ASSERT_GT(writes.size(), 2u);
    RecordProperty("writes", static_cast<int>(writes.size()));

    // Each kill is followed by two starts of the register and a sale: in
    // the checking build a narrower spread (still every kind of write).
    varnex_test::forEachKillPoint(
        varnex_test::shareOf(varnex_test::killPoints(writes, varnex_test::kSpread / 2), share, shares),
        varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
      asWorker(worker);
      {
        SCOPED_TRACE(at.text());
        restore(start);
        ASSERT_TRUE(varnex_test::killedAt(at, [&] {
          reopen();
          sell(saleOf(4), true);
        }));

        boxes->clear();
        {
          const LibraryBoxesOn shown;
          reopen();
        }
        const std::vector<uint16_t> numbers = receipts();
        const bool committed = static_cast<int>(numbers.size()) == before + 1;
        ASSERT_TRUE(committed || static_cast<int>(numbers.size()) == before);
        const Records now = state();
        for (const auto& [where, image] : committed ? posted : unchanged)
          ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second
                                          << (committed ? " (committed)" : " (not committed)");
        // The scan offers the sale's temporary file only when it is not
        // committed, and then resumes it whole: its item lines at least,
        // and of the completing key's lines those written before the kill.
        boxes->answer(platform::kIdYes);
        uint16_t mode = 0xFFFF;
        const FileDBHandle resumed = engine->DayFiles().PrfOpen(4, &mode);
        EXPECT_EQ(boxes->count(), committed ? 0u : 1u) << boxes->lastText();
        EXPECT_EQ(resumed != 0, !committed);
        if (resumed) {
          const std::vector<Line> sale = saleOf(4);
          const int32_t count = FileDBRecGetSize(resumed);
          EXPECT_GE(count, static_cast<int32_t>(completingLine(sale)));
          EXPECT_LE(count, static_cast<int32_t>(sale.size()));
          for (int32_t n = 0; n < count && n < static_cast<int32_t>(sale.size()); ++n) {
            Line l(96);
            EXPECT_EQ(FileDBRecRead(resumed, n, l.data()), 0);
            EXPECT_EQ(l, sale[static_cast<size_t>(n)]) << "line " << n;
          }
          char path[300] = {};
          FileDBGetPathName(resumed, path);
          FileDBCloseEx(resumed);
          FileDBDelete(resumed);
          fs::remove(platform::mapPath(path));
        }
        EXPECT_EQ(temporaryFiles(), 0);

        // The next sale goes in with the next number.
        boxes->clear();
        ASSERT_NO_FATAL_FAILURE(nextSaleFollows(numbers, fiveLineSale(2)));
      }
    });
    fs::remove_all(start);
  }

  // An X reading and a settlement, killed at each write: the share `share`
  // of `shares` of the kill points of each.
  void readingAndSettlementKilledAtEveryWrite(size_t share, size_t shares);

  // Two sales after one of the day before, each followed by step, killed
  // at each write from the first through the last step: the sales whose
  // closing records are in the daily file are those posted, each once,
  // and the next sale follows with the next number. Of the kill points,
  // the share `share` of `shares`.
  void salesKilledAtEveryWrite(const std::function<void()>& step, size_t share = 0, size_t shares = 1) {
    constexpr int kSales = 2;
    // A sale of the day before: the journal is there already.
    engine.reset();
    reopen();
    ASSERT_EQ(sell(fiveLineSale(1)), 0) << boxes->lastText();
    const fs::path start = keepCopy(".start");
    std::vector<Records> after;  // the counters after 0, 1, ... sales
    auto run = [&](bool watch, bool keep) {
      reopen();
      if (keep) after.push_back(state());
      if (watch) varnex_test::watchWrites();
      for (int32_t i = 0; i < kSales; ++i) {
        ASSERT_EQ(sell(fiveLineSale(4 + i), false, false), 0) << boxes->lastText();
        if (keep) after.push_back(state());
        ASSERT_NO_FATAL_FAILURE(step());
      }
      if (watch) varnex_test::stopWatching();
    };
    run(false, true);
    engine.reset();
    restore(start);
    const varnex_test::Writes writes = varnex_test::countWrites([&] { run(true, false); });
    engine.reset();
    ASSERT_GT(writes.size(), 2u);

    // As for a single sale, a narrower spread in the checking build.
    varnex_test::forEachKillPoint(
        varnex_test::shareOf(varnex_test::killPoints(writes, varnex_test::kSpread / 2), share, shares),
        varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
      asWorker(worker);
      SCOPED_TRACE(at.text());
      restore(start);
      ASSERT_TRUE(varnex_test::killedAt(at, [&] { run(true, false); }));
      boxes->clear();
      {
        const LibraryBoxesOn shown;
        reopen();
      }
      expectNoDamageTold();
      const std::vector<uint16_t> numbers = receipts();
      ASSERT_GE(numbers.size(), 1u);
      const size_t sold = numbers.size() - 1;
      ASSERT_LE(sold, static_cast<size_t>(kSales));
      const Records now = state();
      for (const auto& [where, image] : after[sold])
        ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second << " after "
                                        << sold << " sales";
      ASSERT_NO_FATAL_FAILURE(nextSaleFollows(numbers, fiveLineSale(2)));
    });
    fs::remove_all(start);
  }
};

constexpr size_t kFirstSaleShares = 4;
using FirstSaleOfTheDayKilled = varnex_test::Shares<CommitCrashTest>;
TEST_P(FirstSaleOfTheDayKilled, AtEveryWrite) { everyCrashPoint(0, fiveLineSale, share(), kFirstSaleShares); }
VARNEX_SHARES(FirstSaleOfTheDayKilled, kFirstSaleShares);

// An X reading and a settlement of departments, after a sale of the day,
// killed at each write of their commit and of the checkpoint after it: the
// next start finds the reading whole in the daily file with its posting (the
// settlement's reset), or neither, and the next sale follows with the next
// number. The kill points of each are shared out among four tests.
constexpr size_t kReadingShares = 4;
using ReadingAndSettlementKilled = varnex_test::Shares<CommitCrashTest>;
TEST_P(ReadingAndSettlementKilled, AtEveryWrite) { readingAndSettlementKilledAtEveryWrite(share(), kReadingShares); }
VARNEX_SHARES(ReadingAndSettlementKilled, kReadingShares);

void CommitCrashTest::readingAndSettlementKilledAtEveryWrite(size_t share, size_t shares) {
  const struct {
    const char* what;
    uint32_t mode;
  } cases[] = {{"X reading", kModeXReading}, {"settlement", kModeSettlement}};
  eachCase(cases, ".pristine", [&](const auto& c) {
    reopen();
    ASSERT_EQ(sell(fiveLineSale(2)), 0) << boxes->lastText();
    const fs::path start = keepCopy(".start");
    // The report of department 1 as the sale left it.
    const Line report[] = {keyLine(kKeyReportHeading, 1, 0), keyLine(kKeyReportItem, 1, 256, 2),
                           keyLine(kKeyReportItem, 5, 500, 1)};
    auto commitReading = [&]() {
      BlockOwner block(std::vector<Line>(std::begin(report), std::end(report)));
      varnex_test::watchWrites();
      int32_t result = CommitCode(engine->Journals().PrfUpdate(c.mode, block, nullptr, nullptr, 0));
      if (result == 0 && engine->Journals().Checkpoint() != 0) result = -12;
      varnex_test::stopWatching();
      return result;
    };

    reopen();
    const Records unchanged = state();
    const varnex_test::Writes writes =
        varnex_test::countWrites([&] { ASSERT_EQ(commitReading(), 0) << boxes->lastText(); });
    const Records posted = state();
    engine.reset();
    ASSERT_GT(writes.size(), 2u);
    if (c.mode == kModeSettlement) {
      ASSERT_NE(posted, unchanged);
    }

    varnex_test::forEachKillPoint(varnex_test::shareOf(varnex_test::killPoints(writes), share, shares),
                                  varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
      asWorker(worker);
      SCOPED_TRACE(at.text());
      restore(start);
      ASSERT_TRUE(varnex_test::killedAt(at, [&] {
        reopen();
        commitReading();
      }));

      boxes->clear();
      {
        const LibraryBoxesOn shown;
        reopen();
      }
      expectNoDamageTold();
      const std::vector<uint16_t> numbers = receipts();
      const bool committed = numbers.size() == 2;
      ASSERT_TRUE(committed || numbers.size() == 1);
      const Records now = state();
      for (const auto& [where, image] : committed ? posted : unchanged)
        ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second
                                        << (committed ? " (committed)" : " (not committed)");
      ASSERT_NO_FATAL_FAILURE(nextSaleFollows(numbers, fiveLineSale(1)));
    });
    engine.reset();
    folder = home_;
    fs::remove_all(start);
  });
}

// A power cut after a commit may bring back the sale's temporary file (its
// removal waits for the checkpoint's sync) with fewer lines than the sale
// (its completing key's lines were not synced): the start removes it, never
// offers the committed sale again; and until the checkpoint no new sale
// takes that file's name.
TEST_F(CommitCrashTest, TemporaryFileBroughtBackAfterTheCommitIsNotOffered) {
  const std::vector<Line> sale = fiveLineSale(3);
  // The register dies after the commit, before any checkpoint.
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    return sell(sale) == 0;
  }));
  ASSERT_EQ(temporaryFiles(), 0);
  // The file as the power cut left it: the item lines only.
  {
    std::ofstream back(folder / "LocDat" / TempFileName('1', 1), std::ios::binary);
    for (size_t i = 0; i < completingLine(sale); ++i)
      back.write(reinterpret_cast<const char*>(sale[i].data()), static_cast<std::streamsize>(sale[i].size()));
  }
  reopen();
  boxes->clear();
  boxes->answer(platform::kIdYes);
  uint16_t scan = 0xFFFF;
  EXPECT_EQ(engine->DayFiles().PrfOpen(4, &scan), 0u);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(temporaryFiles(), 0);
  EXPECT_EQ(receipts(), std::vector<uint16_t>{1});

  ASSERT_EQ(sell(sale), 0) << boxes->lastText();
  uint16_t mode = kSaleRegister1;
  const FileDBHandle next = engine->DayFiles().PrfOpen(4, &mode);
  ASSERT_NE(next, 0u);
  char code[300] = {};
  FileDBGetPathName(next, code);
  EXPECT_EQ(fs::path(platform::mapPath(code)).filename().string(), TempFileName('1', 2));
  FileDBCloseEx(next);
  FileDBDelete(next);
  fs::remove(platform::mapPath(code));
}

// A data folder given relative to the working folder: the journal finds a
// committed sale's daily file by its place in the data folder, so that the
// sale whose daily write the power cut lost comes back after the folder has
// moved.
TEST_F(CommitCrashTest, RelativeDataFolderRecoversAfterItMoved) {
  engine.reset();
  struct BackToWorkingFolder {
    const fs::path working = fs::current_path();
    ~BackToWorkingFolder() { fs::current_path(working); }
  } back;
  const fs::path parent = folder.parent_path();
  const fs::path moved = folder.string() + ".moved";
  fs::remove_all(moved);
  auto openRelative = [&](const fs::path& name) {
    ASSERT_TRUE(platform::setCurrentFolder(parent.string()));
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(name.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  };
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    openRelative(folder.filename());
    return sell(fiveLineSale(2)) == 0;
  }));
  // The daily file as the power cut left it (its write was not synced), and
  // the data folder moved.
  uint16_t today = 0;
  GetDate(&today, nullptr);
  const fs::path daily = folder / "LocDat" / ReceiptFileName(today);
  ASSERT_TRUE(fs::exists(daily));
  fs::resize_file(daily, 0);
  fs::rename(folder, moved);
  folder = moved;
  openRelative(moved.filename());
  EXPECT_EQ(receipts(), std::vector<uint16_t>{1});
  engine.reset();
}

// Paths the journal names (an entry's target and temporary file, the
// header's last sale) with their CRCs right, as whoever may write the data
// folder could make them: one rooted outside the folder, one climbing out
// of it with "..", one as long as its field. The start writes and deletes
// nothing outside the folder, tells the path in its box and in Error.log,
// and keeps the sound part: an entry whose target is refused puts no
// records anywhere, and its receipt number is not given again.
TEST_F(CommitCrashTest, HostilePathsInTheJournalAreToldAndNeverFollowed) {
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    return sell(fiveLineSale(1)) == 0;
  }));
  uint16_t today = 0;
  GetDate(&today, nullptr);
  const fs::path daily = folder / "LocDat" / ReceiptFileName(today);
  fs::resize_file(daily, 0);
  const fs::path journalFile = folder / "LocDat" / "Commit.jnl";
  const std::vector<int64_t> entries = journalEntryOffsets(journalFile);
  ASSERT_EQ(entries.size(), 1u);
  const fs::path canary = folder.parent_path() / (folder.filename().string() + "-canary");
  enum class Where { kTarget, kTemporary, kHeaderSlot };
  enum class Path { kRooted, kClimbing, kClimbingFromInside, kOverLong };
  const struct {
    const char* what;
    Where where;
    Path path;
  } cases[] = {
      {"an entry's target, rooted outside", Where::kTarget, Path::kRooted},
      {"an entry's target, climbing", Where::kTarget, Path::kClimbing},
      {"an entry's target, climbing from a folder inside", Where::kTarget, Path::kClimbingFromInside},
      {"an entry's target, over long", Where::kTarget, Path::kOverLong},
      {"an entry's temporary file, rooted outside", Where::kTemporary, Path::kRooted},
      {"an entry's temporary file, climbing", Where::kTemporary, Path::kClimbing},
      {"an entry's temporary file, over long", Where::kTemporary, Path::kOverLong},
      {"the header's last sale, rooted outside", Where::kHeaderSlot, Path::kRooted},
      {"the header's last sale, climbing", Where::kHeaderSlot, Path::kClimbing},
  };
  eachCase(cases, ".hostile", [&](const auto& c) {
    std::string hostile;
    switch (c.path) {
      case Path::kRooted: hostile = canary.string(); break;
      case Path::kClimbing: hostile = "../" + canary.filename().string(); break;
      case Path::kClimbingFromInside: hostile = "LocDat/../../" + canary.filename().string(); break;
      case Path::kOverLong: hostile = std::string(260 - canary.string().size(), '/') + canary.string(); break;
    }
    std::string bytes = testing_support::fileBytes(journalFile.string());
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    const int64_t at = entries[0];
    const uint32_t length = getU32(data + at, 4);
    // The canary: what the replay would write over, or a file holding the
    // sale's first line, which it would take for the sale's temporary file.
    const std::string canaryBytes =
        c.where == Where::kTemporary ? bytes.substr(static_cast<size_t>(at) + 546, 96) : std::string("canary");
    { std::ofstream(canary, std::ios::binary) << canaryBytes; }
    if (c.where == Where::kHeaderSlot) {
      for (int slot = 0; slot < 2; ++slot) {
        uint8_t* s = data + slot * kJournalBlock;
        if (std::memcmp(s, "VXJT", 4) != 0 || getU32(s, 8) == 0) continue;
        putText(s, 20, 260, hostile);
        putU32(s, 508, JournalCrc32(s, 508));
      }
    } else {
      putText(data + at, c.where == Where::kTarget ? 20 : 282, 260, hostile);
      putU32(data + at, length - 4, JournalCrc32(data + at, length - 4));
    }
    { std::ofstream(journalFile, std::ios::binary | std::ios::trunc) << bytes; }
    boxes->clear();
    reopen();
    EXPECT_TRUE(fs::exists(canary)) << "a file outside the data folder was deleted";
    EXPECT_TRUE(testing_support::fileBytes(canary.string()) == canaryBytes)
        << "a file outside the data folder was written";
    EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
    const std::string told = boxes->lastText();
    EXPECT_NE(told.find("データフォルダの外を指すパスがあり、使いませんでした:\n" + hostile + "\n"), std::string::npos)
        << told;
    EXPECT_NE(testing_support::fileBytes((folder / "Error.log").string()).find("outside the data folder"),
              std::string::npos);
    // The sale whose target was refused counts as given.
    const bool lost = c.where == Where::kTarget;
    if (lost) {
      EXPECT_NE(told.find("レシート番号 1\n"), std::string::npos) << told;
    }
    EXPECT_EQ(receipts(), lost ? std::vector<uint16_t>{} : std::vector<uint16_t>{1});
    boxes->clear();
    ASSERT_EQ(sell(fiveLineSale(2)), 0) << boxes->lastText();
    EXPECT_EQ(receipts(), lost ? std::vector<uint16_t>{2} : (std::vector<uint16_t>{1, 2}));
    engine.reset();
    fs::remove(canary);
  });
}

// A power cut after two sales that wait for their checkpoint: the daily
// file kept the first of them only in part (its lines without the closing
// record), while the journal holds both. The start judges the file as the
// journal's replay leaves it: both sales whole, nothing refused.
TEST_F(CommitCrashTest, ATailTheJournalMendsIsNoAlarm) {
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    return sell(fiveLineSale(1), true) == 0 && sell(fiveLineSale(2)) == 0 && sell(fiveLineSale(3)) == 0;
  }));
  uint16_t today = 0;
  GetDate(&today, nullptr);
  const fs::path daily = folder / "LocDat" / ReceiptFileName(today);
  const auto size = fs::file_size(daily);
  ASSERT_EQ(size % (3 * 96), 0u);
  // The first sale and the second's lines, without its closing record.
  const auto perSale = size / 3;
  fs::resize_file(daily, 2 * perSale - 96);
  boxes->clear();
  reopen();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3}));
  ASSERT_EQ(sell(fiveLineSale(4)), 0) << boxes->lastText();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4}));
  engine.reset();
}

constexpr size_t kLaterSaleShares = 3;
using LaterSaleKilled = varnex_test::Shares<CommitCrashTest>;
TEST_P(LaterSaleKilled, AtEveryWrite) { everyCrashPoint(1, fiveLineSale, share(), kLaterSaleShares); }
VARNEX_SHARES(LaterSaleKilled, kLaterSaleShares);

// A sale of a thousand lines goes to the journal and the daily file a piece
// at a time: a kill between the pieces or in one of them leaves it whole or
// not at all, as a kill in a single write does.
constexpr size_t kLongSaleShares = 4;
using LongSaleKilled = varnex_test::Shares<CommitCrashTest>;
TEST_P(LongSaleKilled, AtEveryWrite) { everyCrashPoint(1, longSale, share(), kLongSaleShares); }
VARNEX_SHARES(LongSaleKilled, kLongSaleShares);

// A checkpoint leaves its sales' entries behind in the journal: a start must
// not take them for sales still to finish. A record set back by hand to what
// it held before such a sale stays as it was set.
TEST_F(CommitCrashTest, EntriesBeforeTheCheckpointAreNotReplayed) {
  reopen();
  const std::vector<uint8_t> before = read(kDepartmentTable, 1);
  ASSERT_EQ(sell(fiveLineSale(3)), 0) << boxes->lastText();
  ASSERT_NE(read(kDepartmentTable, 1), before);
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  ASSERT_EQ(FileDBRecWrite(engine->Table(kDepartmentTable), 1, before.data()), 0);
  engine.reset();
  reopen();
  EXPECT_EQ(read(kDepartmentTable, 1), before);
  EXPECT_EQ(receipts(), std::vector<uint16_t>{1});
}

// Bytes read from the commit journal while the counter is set.
uint64_t g_journalBytesRead = 0;
uint32_t countJournalReads(const std::string& path, int64_t, uint32_t count) {
  if (fs::path(path).filename() == "Commit.jnl") g_journalBytesRead += count;
  return 0;
}

// A start after a close reads of the journal what its sales may have left:
// the generations no sale has begun since the close's checkpoint hold no
// entry, tail or seal, whatever earlier generations left in their regions,
// and are not read through past their (no) entries. Sales that come next
// are committed and come back as ever.
TEST_F(CommitCrashTest, AStartAfterACloseReadsNoRegionItsSalesCannotHaveLeftBytesIn) {
  reopen();
  // Entries of earlier generations left behind in both regions.
  for (int sale = 0; sale < 3; ++sale) {
    ASSERT_EQ(sell(fiveLineSale(1 + sale)), 0) << boxes->lastText();
    ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  }
  engine.reset();
  g_journalBytesRead = 0;
  platform::setReadRefuser(&countJournalReads);
  reopen();
  platform::setReadRefuser(nullptr);
  EXPECT_LT(g_journalBytesRead, static_cast<uint64_t>(kJournalRegion / 8));
  ASSERT_EQ(sell(fiveLineSale(4)), 0) << boxes->lastText();
  engine.reset();
  reopen();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4}));
}

// The first sale after the idle release looks in the journal for records a
// killed register's hold never wrote: it reads the entries, not the region
// past the last one, which earlier generations fill to its end.
TEST_F(CommitCrashTest, TheSaleAfterTheIdleReleaseReadsTheJournalsEntriesOnly) {
  reopen();
  for (int sale = 0; sale < 2; ++sale) {
    ASSERT_EQ(sell(fiveLineSale(1 + sale)), 0) << boxes->lastText();
    ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  }
  ASSERT_EQ(sell(fiveLineSale(3)), 0) << boxes->lastText();
  idleTick();
  g_journalBytesRead = 0;
  platform::setReadRefuser(&countJournalReads);
  const int32_t sold = sell(fiveLineSale(4));
  platform::setReadRefuser(nullptr);
  ASSERT_EQ(sold, 0) << boxes->lastText();
  EXPECT_LT(g_journalBytesRead, static_cast<uint64_t>(kJournalRegion / 8));
  engine.reset();
  reopen();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4}));
}

// The checkpoint beside the register, run to its end: the next sale moves
// the header on, and waits for the syncs, so that every run makes the same
// writes.
void checkpointBesideWhole(CRegCom& engine) {
  ASSERT_EQ(engine.Journals().CheckpointBeside(), 0);
  while (engine.Journals().CheckpointBesideRunning()) sched_yield();
}

// The checkpoint beside the register, killed at each write from a sale
// through the checkpoint it starts and the sales that follow in the
// journal's other region (the header moving on with the first of them):
// the sales whose closing records are in the daily file are those posted,
// each once, and the next sale follows with the next number. The kill
// points are shared out among three tests.
constexpr size_t kCheckpointBesideShares = 3;
using CheckpointBesideKilled = varnex_test::Shares<CommitCrashTest>;
TEST_P(CheckpointBesideKilled, AtEveryWrite) {
  salesKilledAtEveryWrite([&] { checkpointBesideWhole(*engine); }, share(), kCheckpointBesideShares);}
VARNEX_SHARES(CheckpointBesideKilled, kCheckpointBesideShares);

// The idle tick a second after a sale lets the commit's files go (what waits
// in memory and the indexes' clean marks written first) and the next sale
// takes them up again: killed at each write from a sale through the ticks
// and the sales that follow, the sales whose closing records are in the
// daily file are those posted, each once, and the next sale follows with
// the next number. The kill points are shared out among three tests.
constexpr size_t kIdleLetGoShares = 3;
using IdleLetGoKilled = varnex_test::Shares<CommitCrashTest>;
TEST_P(IdleLetGoKilled, AtEveryWrite) { salesKilledAtEveryWrite([&] { idleTick(); }, share(), kIdleLetGoShares); }
VARNEX_SHARES(IdleLetGoKilled, kIdleLetGoShares);

// The idle tick's checkpoint beside the register on a full disk: the
// record of the new customer that the day's last sale appended cannot go
// into its table. The clerk is told, no checkpoint starts, and the journal
// keeps the sales: whether the register then closes or dies right there,
// after the next start every sale is there once and the next one follows,
// each total as a day without the full disk left it.
TEST_F(CommitCrashTest, SettleBesideOnAFullDiskLeavesTheSalesToTheJournal) {
  constexpr int32_t kDay = SaleJournals::kIdleCheckpointAfter;
  auto saleOf = [&](int32_t n) { return n == kDay ? newCustomerSale(1) : fiveLineSale(1 + n % 3); };
  auto sellFrom = [&](int32_t first, int32_t last) {
    for (int32_t n = first; n <= last; ++n)
      if (sell(saleOf(n)) != 0) return false;
    return true;
  };
  auto receiptsUpTo = [](uint16_t last) {
    std::vector<uint16_t> numbers(last);
    for (uint16_t n = 1; n <= last; ++n) numbers[n - 1] = n;
    return numbers;
  };
  reopen();
  const fs::path start = keepCopy(".start");
  reopen();
  ASSERT_TRUE(sellFrom(1, kDay + 1)) << boxes->lastText();
  const Records posted = state();
  engine.reset();
  restore(start);
  fs::remove_all(start);

  uint64_t now = 0;
  auto dayThenFullTick = [&]() {
    reopen();
    if (!sellFrom(1, kDay - 1)) return false;
    char code[300] = {};
    FileDBGetPathName(engine->Table(kCustomerTable), code);
    const std::string customers = platform::mapPath(code);
    const uintmax_t before = fs::file_size(customers);
    if (sell(saleOf(kDay)) != 0) return false;
    // The new customer's record waits in the hold, not in the file yet
    // (a read of the table from outside the hold would put it there).
    if (fs::file_size(customers) != before) return false;
    now = platform::monotonicNanoseconds() + SaleJournals::kHoldIdleMilliseconds * 1000000;
    engine->UseClock([&] { return now; });
    boxes->clear();
    {
      varnex_test::FileSizeLimit full(before);
      engine->ReleaseIdleHolds();
    }
    return boxes->count() > 0 && !engine->Journals().CheckpointBesideRunning() && fs::file_size(customers) == before;
  };
  enum class Then { kCloses, kDies, kSellsOn };
  const struct {
    const char* what;
    Then then;
  } cases[] = {{"closed", Then::kCloses}, {"dies", Then::kDies}, {"sells on", Then::kSellsOn}};
  auto asPosted = [&]() {
    const Records after = state();
    ASSERT_EQ(after.size(), posted.size());
    for (const auto& [where, image] : posted)
      ASSERT_EQ(image, after.at(where)) << kTables[where.first].name << " record " << where.second;
    std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
    EXPECT_EQ(engine->GetCustomerRecord("C0900", customer.data()), 2);
  };
  eachCase(cases, ".day", [&](const auto& c) {
    if (c.then == Then::kDies) {
      ASSERT_NO_FATAL_FAILURE(inARegisterThatDies(dayThenFullTick));
    } else {
      ASSERT_TRUE(dayThenFullTick()) << boxes->lastText();
      if (c.then == Then::kCloses) engine.reset();
    }
    boxes->clear();
    // The disk has room again: a register that goes on takes the next
    // sale at once, the journal putting back first what the tables lost.
    if (c.then != Then::kSellsOn) {
      reopen();
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      EXPECT_EQ(receipts(), receiptsUpTo(kDay));
    }
    ASSERT_EQ(sell(saleOf(kDay + 1)), 0) << boxes->lastText();
    EXPECT_EQ(receipts(), receiptsUpTo(kDay + 1));
    ASSERT_NO_FATAL_FAILURE(asPosted());
    if (c.then == Then::kSellsOn) {
      // The indexes left behind are sound for the next start too.
      reopen();
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      ASSERT_NO_FATAL_FAILURE(asPosted());
    }
    engine.reset();
  });
}

// The idle tick's release of the commit's tables on a disk that fills at
// each place the release needs room (the new customer's record a page more
// of its table, the indexes' pages): the clerk is told, and the journal
// keeps the sale the table lost. Whether the register then closes on the
// full disk and starts again once there is room, or gets its room back and
// sells on (another new customer among the sales), the tables end as on a
// disk that never filled, each customer found by its code.
TEST_F(CommitCrashTest, IdleReleaseOnAFullDiskLeavesTheSalesToTheJournal) {
  constexpr uintmax_t kPage = 4096;
  const fs::path mounted = home_.string() + "-disk";
  varnex_test::SmallDisk disk(mounted, 32u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs of the test's own needs root";
  engine.reset();
  const fs::path shop = mounted / "shop";
  fs::copy(folder, shop, fs::copy_options::recursive);
  folder = shop;

  // New customers until the next one's record needs a page more of the
  // customer table's file.
  reopen();
  const uintmax_t recordLen = kTables[kCustomerTable].recordLen;
  auto nextNeedsAPage = [&] {
    const uintmax_t inPage = fs::file_size(tablePath(kCustomerTable)) % kPage;
    return inPage == 0 || inPage + recordLen > kPage;
  };
  for (int n = 0; !nextNeedsAPage(); ++n) {
    ASSERT_LT(n, 64);
    char code[8];
    std::snprintf(code, sizeof code, "C08%02d", n);
    ASSERT_EQ(sell(newCustomerSale(1, code)), 0) << boxes->lastText();
    idleTick();
  }
  engine.reset();
  const fs::path start = home_.string() + ".start";
  fs::remove_all(start);
  fs::copy(folder, start, fs::copy_options::recursive);
  struct RemovedAfter {
    fs::path path;
    ~RemovedAfter() { fs::remove_all(path); }
  } startGoes{start};

  auto sellOn = [&] { return sell(newCustomerSale(2, "C0991")) == 0 && sell(fiveLineSale(3)) == 0; };
  reopen();
  ASSERT_EQ(sell(newCustomerSale(1, "C0990")), 0) << boxes->lastText();
  idleTick();
  ASSERT_TRUE(sellOn()) << boxes->lastText();
  engine.reset();
  reopen();
  const Records posted = state();
  engine.reset();
  auto asPosted = [&]() {
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
    std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
    for (const char* code : {"C0990", "C0991"}) EXPECT_GE(engine->GetCustomerRecord(code, customer.data()), 0) << code;
  };

  // The disk left with no room, then a page, two, ... until the release
  // has all it needs.
  enum class Then { kClosesOnTheFullDisk, kSellsOn };
  bool filled = true;
  int levels = 0;
  for (uintmax_t free = 0; filled; free += kPage, ++levels) {
    filled = false;
    for (Then then : {Then::kClosesOnTheFullDisk, Then::kSellsOn}) {
      SCOPED_TRACE(std::to_string(free) + " bytes free, then " +
                   (then == Then::kSellsOn ? "room back and sells on" : "closes on the full disk"));
      restore(start);
      reopen();
      ASSERT_EQ(sell(newCustomerSale(1, "C0990")), 0) << boxes->lastText();
      platform::waitForFreedBlocks();
      ASSERT_TRUE(disk.leave(free));
      if (toldTheClerk([&] { idleTick(); }) == 0) {
        // The release had its room: nothing more to fill.
        ASSERT_GT(free, 0u) << "the new customer's record found room on a full disk";
        disk.spaceBack();
        engine.reset();
        continue;
      }
      filled = true;
      if (then == Then::kClosesOnTheFullDisk) {
        engine.reset();
        disk.spaceBack();
        boxes->clear();
        reopen();
        EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      } else {
        disk.spaceBack();
        boxes->clear();
      }
      ASSERT_TRUE(sellOn()) << boxes->lastText();
      if (then == Then::kSellsOn) {
        ASSERT_NO_FATAL_FAILURE(asPosted());
      }
      engine.reset();
      reopen();
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      ASSERT_NO_FATAL_FAILURE(asPosted());
      engine.reset();
    }
  }
  RecordProperty("full disk levels", levels);
}

// After the idle release met a full disk and the room came back, the
// register sells on in the same process and dies at one of the writes that
// follow (the journal putting the lost customer back, the sales, another
// new customer among them, the close): the next start finds each sale whose
// closing record is in the daily file once, and every table as those sales
// left it on a disk that never filled, no new customer lost, none twice.
// The kill points are shared out among four tests.
class SalesAfterAFullIdleReleaseTest : public CommitCrashTest {
 protected:
  void killedAtEachOf(size_t share, size_t shares);
};
constexpr size_t kFullIdleReleaseShares = 4;
using SalesAfterAFullIdleReleaseKilled = varnex_test::Shares<SalesAfterAFullIdleReleaseTest>;
TEST_P(SalesAfterAFullIdleReleaseKilled, AtEveryWrite) { killedAtEachOf(share(), kFullIdleReleaseShares); }
VARNEX_SHARES(SalesAfterAFullIdleReleaseKilled, kFullIdleReleaseShares);

void SalesAfterAFullIdleReleaseTest::killedAtEachOf(size_t share, size_t shares) {
  constexpr int32_t kBeforeTheTick = 2, kSales = 4;
  auto saleOf = [](int32_t n) {
    return n == 2 ? newCustomerSale(1, "C0990") : n == 3 ? newCustomerSale(2, "C0991") : fiveLineSale(n);
  };
  reopen();
  const fs::path start = keepCopy(".start");
  std::vector<Records> after;  // the tables after 0, 1, ... sales
  reopen();
  after.push_back(state());
  for (int32_t n = 1; n <= kSales; ++n) {
    ASSERT_EQ(sell(saleOf(n)), 0) << boxes->lastText();
    after.push_back(state());
  }
  engine.reset();

  auto run = [&] {
    reopen();
    for (int32_t n = 1; n <= kBeforeTheTick; ++n) ASSERT_EQ(sell(saleOf(n), false, false), 0) << boxes->lastText();
    const std::string customers = tablePath(kCustomerTable);
    const uintmax_t before = fs::file_size(customers);
    ASSERT_GT(toldTheClerk([&] {
      varnex_test::FileSizeLimit full(before);
      idleTick();
    }), 0u);
    ASSERT_EQ(fs::file_size(customers), before);
    varnex_test::watchWrites();
    for (int32_t n = kBeforeTheTick + 1; n <= kSales; ++n)
      ASSERT_EQ(sell(saleOf(n), false, false), 0) << boxes->lastText();
    engine.reset();
    varnex_test::stopWatching();
  };
  restore(start);
  const varnex_test::Writes writes = varnex_test::countWrites(run);
  ASSERT_GT(writes.size(), 2u);
  RecordProperty("writes", static_cast<int>(writes.size()));

  const std::vector<varnex_test::KillPoint> mine =
      varnex_test::shareOf(varnex_test::killPoints(writes, varnex_test::kSpread / 2), share, shares);
  varnex_test::forEachKillPoint(mine, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    asWorker(worker);
    SCOPED_TRACE(at.text());
    restore(start);
    ASSERT_TRUE(varnex_test::killedAt(at, run));
    boxes->clear();
    {
      const LibraryBoxesOn shown;
      reopen();
    }
    expectNoDamageTold();
    const std::vector<uint16_t> numbers = receipts();
    ASSERT_GE(numbers.size(), static_cast<size_t>(kBeforeTheTick));
    ASSERT_LE(numbers.size(), static_cast<size_t>(kSales));
    ASSERT_NO_FATAL_FAILURE(tablesAs(after[numbers.size()]));
    ASSERT_NO_FATAL_FAILURE(nextSaleFollows(numbers, fiveLineSale(2)));
  });
  fs::remove_all(start);
}

// Every other end of the commit's holds on a full disk, while the new
// customer's record still waits in its hold: the checkpoint, the close, a
// backup, a change of the table from outside the commit, an open of its
// file. The journal keeps the record the disk refused: once there is room
// again, the register that goes on (or starts again) has every table as on
// a disk that never filled.
TEST_F(CommitCrashTest, EveryEndOfTheHoldsOnAFullDiskLeavesTheSalesToTheJournal) {
  auto sellOn = [&] { return sell(newCustomerSale(2, "C0991")) == 0 && sell(fiveLineSale(3)) == 0; };
  reopen();
  const fs::path start = keepCopy(".start");
  reopen();
  ASSERT_EQ(sell(fiveLineSale(1)), 0) << boxes->lastText();
  ASSERT_EQ(sell(newCustomerSale(1, "C0990")), 0) << boxes->lastText();
  ASSERT_TRUE(sellOn()) << boxes->lastText();
  const Records posted = state();
  engine.reset();
  restore(start);
  fs::remove_all(start);
  auto asPosted = [&]() {
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
    std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
    for (const char* code : {"C0990", "C0991"}) EXPECT_GE(engine->GetCustomerRecord(code, customer.data()), 0) << code;
  };

  std::vector<uint8_t> firstCustomer;
  const std::string backup = home_.string() + ".dbk";
  const struct {
    const char* what;
    std::function<bool()> fails;  // whether the step says it failed
    bool failed;                   // as it should: true where the records were its to write
    bool closes;
  } cases[] = {
      {"checkpoint", [&] { return engine->Journals().Checkpoint() != 0; }, true, false},
      {"close", [&] { engine.reset(); return true; }, true, true},
      {"backup",
       [&] {
         return engine->DayFiles().MarkTablesForBackup() != 0 || FileProjBackup(engine->Project(), backup.c_str()) != 0;
       },
       true, false},
      {"a change of the table from outside the commit",
       [&] { return FileDBRecWrite(engine->Table(kCustomerTable), 0, firstCustomer.data()) != 0; }, true, false},
      {"an open of the table's file",
       [&] {
         return ZemtaIsFileAccess(tablePath(kCustomerTable, false).c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ) !=
                1;
       },
       false, false},
  };
  eachCase(cases, ".day", [&](const auto& c) {
    reopen();
    ASSERT_EQ(sell(fiveLineSale(1)), 0) << boxes->lastText();
    firstCustomer = read(kCustomerTable, 0);
    ASSERT_EQ(sell(newCustomerSale(1, "C0990")), 0) << boxes->lastText();
    const std::string customers = tablePath(kCustomerTable);
    const uintmax_t before = fs::file_size(customers);
    // The clerk is told (the library's message of the full disk).
    EXPECT_GT(toldTheClerk([&] {
      varnex_test::FileSizeLimit full(before);
      EXPECT_EQ(c.fails(), c.failed);
    }), 0u);
    EXPECT_EQ(fs::file_size(customers), before);
    if (c.closes) {
      reopen();
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    }
    ASSERT_TRUE(sellOn()) << boxes->lastText();
    ASSERT_NO_FATAL_FAILURE(asPosted());
    engine.reset();
    reopen();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    ASSERT_NO_FATAL_FAILURE(asPosted());
    engine.reset();
  });
  fs::remove(backup);
}

// A read-only spell at the idle release of the commit's tables, with a new
// customer's record waiting in the hold: at a day's first sales, whose
// release only lets the tables go, and at a day's last sale before the
// checkpoint beside the register, over the whole tick or over the record's
// write alone. The clerk is told once, in the system's words for the
// refused write. Once the disk takes writes again the register sells on
// without a restart, another new customer among its sales, with no box,
// each customer found by its code; and a power cut after those sales (at the
// first sales) loses and doubles nothing.
TEST_F(CommitCrashTest, ReadOnlySpellAtTheIdleReleaseNeedsNoRestart) {
  const struct {
    const char* what;
    int32_t before;   // the sales before the new customer's
    int32_t refused;  // the tick's writes refused (-1: all of them)
    bool powerCut;    // the power is cut after the sales that follow
  } cases[] = {{"let go, the whole tick read-only", 1, -1, true},
               {"checkpoint beside, the whole tick read-only", SaleJournals::kIdleCheckpointAfter - 1, -1, false},
               {"checkpoint beside, the record's write refused", SaleJournals::kIdleCheckpointAfter - 1, 1, false}};
  auto sellFirst = [&](int32_t before) {
    for (int32_t n = 1; n <= before; ++n)
      if (sell(fiveLineSale(1 + n % 3), false, false) != 0) return false;
    return sell(newCustomerSale(1, "C0990"), false, false) == 0;
  };
  auto sellOn = [&] {
    return sell(newCustomerSale(2, "C0991"), false, false) == 0 && sell(fiveLineSale(3), false, false) == 0;
  };
  std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
  auto customersFound = [&] {
    for (const char* code : {"C0990", "C0991"})
      if (engine->GetCustomerRecord(code, customer.data()) < 0) return false;
    return true;
  };
  eachCase(cases, ".day", [&](const auto& c) {
    // The tables as a day without the spell leaves them.
    Records posted;
    if (c.powerCut) {
      const fs::path start = keepCopy(".start");
      reopen();
      ASSERT_TRUE(sellFirst(c.before) && sellOn()) << boxes->lastText();
      posted = state();
      restore(start);
      fs::remove_all(start);
    }

    // The day with the spell, in a register that dies at the power cut
    // when there is one; what went wrong is said on the error output.
    auto day = [&] {
      auto wrong = [](const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        return false;
      };
      reopen();
      if (HasFatalFailure()) return wrong("the register did not open");
      std::optional<PowerCut> power;
      if (c.powerCut) power.emplace(folder);
      if (!sellFirst(c.before)) return wrong("a sale before the spell: " + boxes->lastText());
      const std::string customers = tablePath(kCustomerTable);
      const uintmax_t before = fs::file_size(customers);
      boxes->clear();
      ZemtaEnableLastErrorMessage(1);
      {
        varnex_test::RefusedWrites readOnly(platform::kErrorAccessDenied, "", 0, c.refused);
        idleTick();
      }
      while (engine->Journals().CheckpointBesideRunning()) sched_yield();
      const std::vector<platform::MessageBoxRequest> told = boxes->shown();
      if (told.size() != 1) return wrong("the clerk was told " + std::to_string(told.size()) + " times");
      if (told[0].text.find(SystemErrorText(platform::kErrorAccessDenied)) == std::string::npos)
        return wrong("the clerk was told: " + told[0].text);
      if (fs::file_size(customers) != before) return wrong("the customer table changed on the read-only disk");
      // The disk takes writes again.
      boxes->clear();
      if (!sellOn()) return wrong("a sale after the spell was refused: " + boxes->lastText());
      if (boxes->count() != 0) return wrong("a sale after the spell told the clerk: " + boxes->lastText());
      if (!customersFound()) return wrong("a new customer is not found by its code");
      ZemtaEnableLastErrorMessage(0);
      if (power) power->cut();
      return true;
    };
    if (c.powerCut) {
      ASSERT_NO_FATAL_FAILURE(inARegisterThatDies(day));
    } else {
      ASSERT_TRUE(day());
      engine.reset();
    }
    boxes->clear();
    reopen();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_EQ(receipts().size(), static_cast<size_t>(c.before + 3));
    if (c.powerCut) {
      ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
    }
    EXPECT_TRUE(customersFound());
    engine.reset();
  });
}

// A repair's mark that cannot be read is no mark read: the repair is done,
// and the mark stays until a reading shows that no register marked again
// meanwhile; once it reads again, the next sale's repair takes it away.
TEST_F(CommitCrashTest, ARepairMarkThatCannotBeReadStaysAfterTheRepair) {
  reopen();
  const fs::path mark = folder / "LocDat" / "Commit.mend";
  {
    std::ofstream out(mark, std::ios::binary);
    const char count[4] = {1, 0, 0, 0};
    out.write(count, sizeof count);
  }
  refuseReads({{"Commit.mend"}, 0, false, -1});
  const int32_t unread = sell(fiveLineSale(2));
  refuseReads({});
  EXPECT_EQ(unread, 0);
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_EQ(sell(fiveLineSale(3)), 0);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
}

// A sale whose department totals the disk refuses after its commit point,
// the repair right after refused too: the sale stands, and the repair still
// owed is marked beside the journal ("Commit.mend"), where every engine of
// the folder finds it before it commits or checkpoints, not only in this
// engine's memory. Once the disk takes writes again, the next sale does the
// repair and takes the mark away, and the totals hold both sales.
TEST_F(CommitCrashTest, ARepairStillOwedIsMarkedBesideTheJournalForEveryEngine) {
  reopen();
  const fs::path mark = folder / "LocDat" / "Commit.mend";
  const std::string departments = fs::path(tablePath(kDepartmentTable)).filename().string();
  const int32_t before = getI32(read(kDepartmentTable, 0).data(), department::kAmount.offset);
  {
    varnex_test::RefusedWrites readOnly(platform::kErrorAccessDenied, departments);
    sell(fiveLineSale(1));
    ASSERT_GT(readOnly.Refused(), 0) << "the department table was never written";
  }
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1}));
  EXPECT_TRUE(fs::exists(mark)) << "the repair still owed is marked nowhere the other engines look";
  EXPECT_EQ(sell(fiveLineSale(2)), 0) << boxes->lastText();
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
  engine.reset();
  reopen();
  const int32_t after = getI32(read(kDepartmentTable, 0).data(), department::kAmount.offset);
  EXPECT_NE(after, before);
}

// Two registers of the data folder, each in a process of its own: A's idle
// release meets a full disk with a new customer in its hold, while B, open
// on the folder all along, then sells and checkpoints. B finds A's repair
// marked on the disk and does it itself: the customer index A left dirty is
// built again from the records, A's customer put back, and B's sale goes in
// at once, untold; its checkpoint leaves no entry behind whose records the
// tables lack. A sells on and the power is cut before A's next checkpoint:
// the tables hold both new customers, once each, and every sale once.
TEST_F(CommitCrashTest, ARepairLeftByOneRegisterIsNotLeftBehindByTheOther) {
  reopen();
  const fs::path start = keepCopy(".start");
  auto run = [&](bool full) {
    besideASecondRegister(fiveLineSale(5), [&](const std::function<bool()>& bSells) {
      inARegisterThatDies([&] {
        reopen();
        if (sell(fiveLineSale(1)) != 0 || sell(newCustomerSale(1, "C0990")) != 0) return false;
        const std::string customers = tablePath(kCustomerTable);
        const uintmax_t before = fs::file_size(customers);
        if (full) {
          const size_t told = toldTheClerk([&] {
            varnex_test::FileSizeLimit limit(before);
            idleTick();
          });
          if (told == 0 || fs::file_size(customers) != before) return false;
        } else {
          idleTick();
        }
        if (!bSells()) return false;
        // Whatever B's checkpoint put on the disk stands from here.
        std::optional<PowerCut> power;
        if (full) power.emplace(folder);
        if (sell(newCustomerSale(2, "C0991")) != 0 || sell(fiveLineSale(3)) != 0) return false;
        if (full) power->cut();
        return true;
      });
    });
  };
  ASSERT_NO_FATAL_FAILURE(run(false));
  reopen();
  ASSERT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  const Records posted = state();
  const int32_t customersBefore = FileDBRecGetSize(engine->Table(kCustomerTable)) - 2;
  engine.reset();
  restore(start);
  ASSERT_NO_FATAL_FAILURE(run(true));
  boxes->clear();
  reopen();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kCustomerTable)), customersBefore + 2);
  std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
  for (const char* code : {"C0990", "C0991"}) EXPECT_GE(engine->GetCustomerRecord(code, customer.data()), 0) << code;
  engine.reset();
  fs::remove_all(start);
}

// Two registers of the data folder again: A sells a new customer and is
// killed before its hold ends, the customer's record still in its memory
// (the index already marked dirty on the disk). B, open all along, sells
// (a sale of its own new customer too, which would take the record's
// place) and checkpoints: it puts A's customer in from the journal first,
// untold, and after a start both customers are found by their codes, each
// once, and both sales are there.
TEST_F(CommitCrashTest, ARecordAKilledRegisterKeptInItsHoldIsPutInByTheOther) {
  reopen();
  const int32_t customersBefore = FileDBRecGetSize(engine->Table(kCustomerTable));
  const struct {
    const char* what;
    bool newCustomer;
  } cases[] = {{"B sells", false}, {"B sells a new customer", true}};
  eachCase(cases, ".start", [&](const auto& c) {
    reopen();
    besideASecondRegister(c.newCustomer ? newCustomerSale(5, "C0995") : fiveLineSale(5),
                          [&](const std::function<bool()>& bSells) {
                            inARegisterThatDies([&] {
                              reopen();
                              return sell(newCustomerSale(1, "C0990")) == 0;
                            });
                            EXPECT_TRUE(bSells());
                          });
    boxes->clear();
    reopen();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(FileDBRecGetSize(engine->Table(kCustomerTable)), customersBefore + (c.newCustomer ? 2 : 1));
    std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
    EXPECT_GE(engine->GetCustomerRecord("C0990", customer.data()), 0);
    if (c.newCustomer) {
      EXPECT_GE(engine->GetCustomerRecord("C0995", customer.data()), 0);
    }
    engine.reset();
  });
}

// Two registers of the data folder again: A is killed at each write of its
// sale past the commit point (its lines into the daily file, the tables'
// after-images), whole or half done, its files holding only part of a sale
// the journal holds whole. B, open all along, sells before anything starts
// again: it finishes A's sale from the journal first, so that A's sale keeps
// its number and B's totals are added to A's, never to what stood before
// it. After a start both sales are there, numbered 1 and 2, and every total
// is what the two sales leave on a register never killed.
TEST_F(CommitCrashTest, ASaleAKilledRegisterLeftHalfWrittenIsFinishedByTheOther) {
  reopen();
  const fs::path start = keepCopy(".start");
  reopen();
  ASSERT_EQ(sell(fiveLineSale(1)), 0) << boxes->lastText();
  ASSERT_EQ(sell(fiveLineSale(5)), 0) << boxes->lastText();
  const Records posted = state();
  engine.reset();
  restore(start);
  reopen();
  const varnex_test::Writes writes = varnex_test::countWrites([&] { ASSERT_EQ(sell(fiveLineSale(1)), 0); });
  engine.reset();
  // From the first write of the sale's lines into the daily file on: the
  // journal entry is on the disk before it.
  std::vector<varnex_test::KillPoint> points;
  for (const varnex_test::KillPoint& at : varnex_test::killPoints(writes, varnex_test::kSpread / 4))
    if (!points.empty() || at.path.find(".prf") != std::string::npos) points.push_back(at);
  ASSERT_GT(points.size(), 2u);
  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    asWorker(worker);
    SCOPED_TRACE(at.text());
    restore(start);
    reopen();
    besideASecondRegister(fiveLineSale(5), [&](const std::function<bool()>& bSells) {
      engine.reset();
      ASSERT_TRUE(varnex_test::killedAt(at, [&] {
        reopen();
        sell(fiveLineSale(1));
      }));
      EXPECT_TRUE(bSells());
    });
    ASSERT_NO_FATAL_FAILURE(startFinds({1, 2}, posted));
    engine.reset();
  });
  fs::remove_all(start);
}

// Two registers of the data folder again: A sells a new customer and is
// killed at the idle release, its record in the table's file but the
// customer index not yet marked whole again. B, open all along, sells a new
// customer of its own: the index A left half changed cannot take B's key
// as the sale's tables follow its commit, and the journal's repair right
// after builds it anew from the records and puts B's customer in. B's
// clerk is told nothing (before, 「未定義のアプリケーションエラーコード…」 on a
// sale that committed), and both customers are there, each once.
int32_t killAtTheCustomerIndexMark(const std::string& path, uint32_t count) {
  if (path.find("CST_CODE") != std::string::npos && count == 12) _exit(0);
  return -1;
}

TEST_F(CommitCrashTest, AnIndexAKilledRegisterLeftHalfChangedIsBuiltAnewByTheOther) {
  reopen();
  const int32_t customersBefore = FileDBRecGetSize(engine->Table(kCustomerTable));
  // The library's own boxes are on in both registers, as the program runs.
  ZemtaEnableLastErrorMessage(1);
  besideASecondRegister(
      newCustomerSale(5, "C0995"),
      [&](const std::function<bool()>& bSells) {
        engine.reset();
        const pid_t a = fork();
        ASSERT_GE(a, 0);
        if (a == 0) {
          reopen();
          if (HasFatalFailure() || sell(newCustomerSale(1, "C0990")) != 0) _exit(1);
          platform::setWriteInterposer(&killAtTheCustomerIndexMark);
          idleTick();
          _exit(2);  // the index's mark was never written
        }
        int status = 0;
        ASSERT_EQ(waitpid(a, &status, 0), a);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "register A: status " << status;
        EXPECT_TRUE(bSells());
      });
  boxes->clear();
  reopen();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  ZemtaEnableLastErrorMessage(0);
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kCustomerTable)), customersBefore + 2);
  std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
  for (const char* code : {"C0990", "C0995"}) EXPECT_GE(engine->GetCustomerRecord(code, customer.data()), 0) << code;
}

// One read the disk fails with its I/O error, once, at each read in turn
// that a sale's commit makes of a table or index it posts to (the items,
// the departments, the fixed totalizers, the customers' index), with the
// library's own boxes on as the register runs. A sale said committed is
// never told failed: told nothing when the journal made it whole at once,
// else in one box that says first that it is recorded. A sale refused is
// told in one box. The next sale goes in untold, and after a start every
// sale said committed is there, once.
TEST_F(CommitCrashTest, AReadTheDiskFailsInACommitNeverTellsACommittedSaleFailed) {
  reopen();
  const std::string recorded = "売上は記録されています\n";
  int customers = 0;
  auto nextCustomer = [&] { return "C07" + std::to_string(100 + ++customers); };
  size_t committed = 0;
  int cases = 0, toldRecorded = 0;
  for (const char* file : {"POS_PLU.DBF", "POS_DPT.DBF", "POS_FIX.DBF", "CST_CODE.BXX"}) {
    RefusedReads counting;
    counting.counting = true;
    counting.names = {file};
    // Each sale from the tables let go, as the first after a pause: the
    // commit reads them from the disk again.
    engine->Journals().ReleaseHolds();
    refuseReads(counting);
    ASSERT_EQ(sell(newCustomerSale(1, nextCustomer().c_str()), false, false), 0) << boxes->lastText();
    const int reads = g_refusedReads.seen;
    refuseReads({});
    ++committed;
    ASSERT_GT(reads, 0) << file;
    for (int n = 0; n < reads; ++n) {
      SCOPED_TRACE(std::string(file) + ": read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
      RefusedReads once = counting;
      once.failAt = n;
      engine->Journals().ReleaseHolds();
      refuseReads(once);
      boxes->clear();
      ZemtaEnableLastErrorMessage(1);
      const int32_t result = sell(newCustomerSale(1, nextCustomer().c_str()), false, false);
      const int refused = g_refusedReads.refused;
      refuseReads({});
      const std::vector<platform::MessageBoxRequest> told = boxes->shown();
      std::string texts;
      for (const auto& box : told) texts += "[" + box.text + "]";
      ++cases;
      if (result >= 0) {
        ++committed;
        toldRecorded += told.empty() ? 0 : 1;
        EXPECT_LE(told.size(), 1u) << texts;
        if (!told.empty()) {
          EXPECT_EQ(told[0].text.rfind(recorded, 0), 0u) << texts;
        }
      } else {
        EXPECT_EQ(told.size(), refused > 0 ? 1u : 0u) << texts;
        if (!told.empty()) {
          EXPECT_NE(told[0].text.rfind(recorded, 0), 0u) << texts;
        }
      }
      boxes->clear();
      ASSERT_EQ(sell(fiveLineSale(1), false, false), 0) << boxes->lastText();
      ++committed;
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      ZemtaEnableLastErrorMessage(0);
    }
  }
  engine.reset();
  boxes->clear();
  reopen();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(receipts().size(), committed);
  RecordProperty("cases", cases);
  RecordProperty("toldRecorded", toldRecorded);
  EXPECT_GT(cases, 4);
}

// A sale committed while the checkpoint beside the register still syncs
// goes into the journal's other region before the header moves on; should
// a power cut then take the sale's daily write, the start replays both
// regions, in order: the sale comes back, once.
TEST_F(CommitCrashTest, SaleInTheOtherRegionComesBackAfterAPowerCut) {
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    return sell(fiveLineSale(1)) == 0 && engine->Journals().CheckpointBeside() == 0 &&
           sell(fiveLineSale(2)) == 0;
  }));
  // The header as it stands while the syncs run (the first sale's
  // generation, 1), whether or not they ended before the second sale.
  {
    std::fstream journal(folder / "LocDat" / "Commit.jnl", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(journal.is_open());
    for (int slot = 0; slot < 2; ++slot) {
      uint8_t head[8] = {};
      journal.seekg(slot * kJournalBlock);
      journal.read(reinterpret_cast<char*>(head), sizeof head);
      ASSERT_LE(getU32(head, 4), 2u);
      if (getU32(head, 4) != 2) continue;
      const char zeros[20] = {};
      journal.seekp(slot * kJournalBlock);
      journal.write(zeros, sizeof zeros);
    }
  }
  uint16_t today = 0;
  GetDate(&today, nullptr);
  const fs::path daily = folder / "LocDat" / ReceiptFileName(today);
  ASSERT_EQ(fs::file_size(daily), 2u * 6 * 96);
  fs::resize_file(daily, 6 * 96);
  boxes->clear();
  reopen();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
  ASSERT_EQ(sell(fiveLineSale(3)), 0) << boxes->lastText();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3}));
  engine.reset();
}

// Journals of earlier releases, both header slots in the first block: one
// kept one generation, its entries right after the header (an odd
// generation too), and its header said nothing of regions; the release
// before wrote both regions under a header whose second CRC checked its
// region mark only. The start replays either, then goes on in a journal of
// this release's own, laid out in blocks; a kill at any write of that start
// loses nothing.
void CommitCrashTest::earlierReleaseReplayedThenMadeOver(bool twoRegions) {
  const struct {
    const char* what;
    bool twoRegions;
  } cases[] = {{twoRegions ? "two regions, the release before" : "one region", twoRegions}};
  eachCase(cases, ".start", [&](const auto& c) {
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      reopen();
      return sell(fiveLineSale(1)) == 0;
    }));
    {
      std::fstream journal(folder / "LocDat" / "Commit.jnl", std::ios::in | std::ios::out | std::ios::binary);
      ASSERT_TRUE(journal.is_open());
      // The sale's entry (generation 1, in the second region) moved to
      // where the earlier release wrote it: after its slots at 0 and 512,
      // in its second region, or right after them in the one-region release.
      const std::streamoff second = kJournalFirstEntry + kJournalRegion;
      uint8_t head[8] = {};
      journal.seekg(second);
      journal.read(reinterpret_cast<char*>(head), sizeof head);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(head), 4), "VXJ5");
      std::vector<char> entry(getU32(head, 4));
      journal.seekg(second);
      journal.read(entry.data(), static_cast<std::streamsize>(entry.size()));
      // The entry and the seal after it, in the next block, go.
      const std::streamoff sealEnds =
          (second + static_cast<std::streamoff>(entry.size()) + kJournalBlock - 1) / kJournalBlock * kJournalBlock + 24;
      const std::vector<char> zeros(static_cast<size_t>(sealEnds - second), 0);
      // As that release wrote it: no tail before its CRC, and no seal.
      entry.erase(entry.end() - 16, entry.end() - 4);
      std::memcpy(entry.data(), "VXJ4", 4);
      auto* bytes = reinterpret_cast<uint8_t*>(entry.data());
      putU32(bytes, 4, static_cast<uint32_t>(entry.size()));
      putU32(bytes, static_cast<uint32_t>(entry.size() - 4), JournalCrc32(bytes, entry.size() - 4));
      journal.seekp(second);
      journal.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      // The header slots as the release wrote them, in the first block; the
      // second block holds no slot.
      uint32_t generations[2] = {};
      for (int at = 0; at < 2; ++at) {
        uint8_t slot[8] = {};
        journal.seekg(at * kJournalBlock);
        journal.read(reinterpret_cast<char*>(slot), sizeof slot);
        generations[at] = getU32(slot, 4);
        const std::vector<char> block(kJournalBlock, 0);
        journal.seekp(at * kJournalBlock);
        journal.write(block.data(), kJournalBlock);
      }
      journal.seekp(c.twoRegions ? 1024 + kJournalRegion : 1024);
      journal.write(entry.data(), static_cast<std::streamsize>(entry.size()));
      for (int at = 0; at < 2; ++at) {
        const uint32_t generation = generations[at];
        uint8_t earlier[512] = {};
        if (generation != 0) {
          std::memcpy(earlier, "VXJH", 4);
          putU32(earlier, 4, generation);
          putU32(earlier, 8, JournalCrc32(earlier, 8));
          if (c.twoRegions) {
            putU32(earlier, 12, 2);
            putU32(earlier, 16, JournalCrc32(earlier, 16));
          }
        }
        journal.seekp(at * 512);
        journal.write(reinterpret_cast<const char*>(earlier), sizeof earlier);
      }
    }
    uint16_t today = 0;
    GetDate(&today, nullptr);
    const fs::path daily = folder / "LocDat" / ReceiptFileName(today);
    fs::resize_file(daily, 0);
    // The start that replays it and lays the journal out anew, killed at
    // each of its writes: the next start still finds the sale, once.
    const fs::path earlier = keepCopy(".earlier");
    const varnex_test::Writes writes = varnex_test::countWrites([&] { reopen(); });
    engine.reset();
    ASSERT_GT(writes.size(), 0u);
    for (const varnex_test::KillPoint& at : varnex_test::killPoints(writes)) {
      SCOPED_TRACE(at.text());
      restore(earlier);
      ASSERT_TRUE(varnex_test::killedAt(at, [&] { reopen(); }));
      boxes->clear();
      {
        const LibraryBoxesOn shown;
        reopen();
      }
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      ASSERT_EQ(receipts(), std::vector<uint16_t>{1});
      engine.reset();
    }
    restore(earlier);
    fs::remove_all(earlier);
    boxes->clear();
    reopen();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_EQ(receipts(), std::vector<uint16_t>{1});
    // The next sale goes into the journal made over: a power cut that takes
    // its daily write brings it back.
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      reopen();
      return sell(fiveLineSale(2)) == 0;
    }));
    ASSERT_EQ(fs::file_size(daily), 2u * 6 * 96);
    fs::resize_file(daily, 6 * 96);
    reopen();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
    engine.reset();
  });
}
TEST_F(CommitCrashTest, JournalOfAnEarlierReleaseInOneRegionIsReplayedThenMadeOver) {
  earlierReleaseReplayedThenMadeOver(false);
}
TEST_F(CommitCrashTest, JournalOfAnEarlierReleaseInTwoRegionsIsReplayedThenMadeOver) {
  earlierReleaseReplayedThenMadeOver(true);
}

// A header slot mixed from two writes (a header cut short over what the
// slot held before) is no header: the start goes by the other slot, and
// the sale written under it comes back after a power cut took its daily
// write.
TEST_F(CommitCrashTest, HeaderSlotMixedFromTwoWritesIsNoHeader) {
  const fs::path start = keepCopy(".start");
  const fs::path journalPath = folder / "LocDat" / "Commit.jnl";
  auto slots = [&]() {
    std::ifstream in(journalPath, std::ios::binary);
    std::string bytes(kJournalFirstEntry, '\0');
    in.read(bytes.data(), kJournalFirstEntry);
    return bytes;
  };
  // A later header as the register writes it (generation 3, after two
  // checkpoints).
  reopen();
  ASSERT_EQ(sell(fiveLineSale(1)), 0) << boxes->lastText();
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  ASSERT_EQ(engine->Journals().Checkpoint(), 0);
  engine.reset();
  std::string later;
  for (int at = 0; at < 2; ++at)
    if (getU32(reinterpret_cast<const uint8_t*>(slots().data()) + at * kJournalBlock, 4) == 3)
      later = slots().substr(static_cast<size_t>(at * kJournalBlock), 512);
  ASSERT_EQ(later.size(), 512u);

  restore(start);
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    return sell(fiveLineSale(1)) == 0;
  }));
  const std::string sound = slots();
  const uint32_t current = std::max(getU32(reinterpret_cast<const uint8_t*>(sound.data()), 4),
                                    getU32(reinterpret_cast<const uint8_t*>(sound.data()) + kJournalBlock, 4));
  ASSERT_LT(current, 3u);
  const int other = getU32(reinterpret_cast<const uint8_t*>(sound.data()), 4) == current ? 1 : 0;
  const fs::path saved = keepCopy(".saved");
  for (const size_t split : {12u, 20u, 256u}) {
    SCOPED_TRACE("the later header's first " + std::to_string(split) + " bytes");
    restore(saved);
    {
      std::fstream journal(journalPath, std::ios::in | std::ios::out | std::ios::binary);
      journal.seekp(other * kJournalBlock);
      journal.write(later.data(), static_cast<std::streamsize>(split));
    }
    uint16_t today = 0;
    GetDate(&today, nullptr);
    fs::resize_file(folder / "LocDat" / ReceiptFileName(today), 0);
    reopen();
    EXPECT_EQ(receipts(), std::vector<uint16_t>{1});
    engine.reset();
  }
  fs::remove_all(saved);
  fs::remove_all(start);
}

// The checkpoint syncs the files the register wrote since the one before,
// whatever their times say: here an hour back, as a clock stepped back (by
// the shop, or by the time service at boot) or a file copied in with its
// old time leaves them. After two checkpoints and a power cut, both sales
// are there, whole.
TEST_F(CommitCrashTest, CheckpointSyncsWhatWasWrittenWhateverTheClockSays) {
  ASSERT_NO_FATAL_FAILURE(checkpointThenPowerCut([&] {
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) fs::last_write_time(e.path(), hourAgo);
    return engine->Journals().Checkpoint() == 0 && engine->Journals().Checkpoint() == 0;
  }));
}

// The data folder reached through a symbolic link: the project opens its
// tables and daily files by the folder's real path, the register was given
// the link. Whatever path named them, the checkpoint beside the register
// puts every file the sales changed on the disk before the header moves on.
TEST_F(CommitCrashTest, CheckpointBesideSyncsAFolderOpenedThroughALink) {
  const fs::path link = folder.string() + "-link";
  fs::remove(link);
  fs::create_directory_symlink(folder, link);
  ASSERT_NO_FATAL_FAILURE(checkpointBesideThenPowerCut(link, [] { return true; }, {1, 2, 3}));
  fs::remove(link);
}

// Another register of the data folder, a program of its own, commits a sale
// of a PLU item while this one stands idle between two of its checkpoints:
// the checkpoint that ends the generation holding the other register's
// entry puts what that sale changed on the disk too (here the PLU table,
// which no sale of this register touched) before the header moves on.
TEST_F(CommitCrashTest, CheckpointBesideSyncsWhatAnotherRegisterCommitted) {
  uint64_t now = 0;
  auto otherRegisterSells = [&] {
    // The idle tick: this register lets its files go.
    now = std::max(now, platform::monotonicNanoseconds()) + SaleJournals::kHoldIdleMilliseconds * 1000000;
    engine->UseClock([&] { return now; });
    engine->ReleaseIdleHolds();
    const std::string command =
        std::string("\"") + VARNEX_COMMIT_PEER + "\" \"" + folder.string() + "\" 1";
    return std::system(command.c_str()) == 0;
  };
  ASSERT_NO_FATAL_FAILURE(checkpointBesideThenPowerCut(folder, otherRegisterSells, {1, 2, 3, 4}));
}

// A checkpoint that cannot sync a file it must (no descriptor left for it,
// or a table the register may not read) fails, and the journal keeps the
// sale's entry: after a power cut the start brings the sale back, whole.
TEST_F(CommitCrashTest, CheckpointThatCannotSyncAFileKeepsTheJournal) {
  enum Limit { kNoDescriptor, kOneDescriptor, kTableUnreadable };
  const struct {
    const char* what;
    Limit limit;
  } cases[] = {{"no descriptor left", kNoDescriptor},
               {"one descriptor left", kOneDescriptor},
               {"a table it may not read", kTableUnreadable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(checkpointThenPowerCut([&] {
      if (c.limit == kTableUnreadable) {
        char path[300] = {};
        FileDBGetPathName(engine->Table(kDepartmentTable), path);
        const fs::path table = platform::mapPath(path);
        // Root reads whatever the permissions say: the files become
        // another user's, and the checkpoint runs as that user.
        const bool root = geteuid() == 0;
        if (root) {
          for (const auto& e : fs::recursive_directory_iterator(folder))
            if (::chown(e.path().c_str(), 65534, 65534) != 0) return false;
          if (::chown(folder.c_str(), 65534, 65534) != 0) return false;
        }
        fs::permissions(table, fs::perms::none);
        if (root) setfsuid(65534);
        engine->Journals().Checkpoint();
        if (root) setfsuid(0);
        fs::permissions(table, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::group_write);
        return true;
      }
      // The two lowest free descriptors: the limit lets the first be
      // opened, or neither.
      const int first = ::open("/dev/null", O_RDONLY), second = ::open("/dev/null", O_RDONLY);
      ::close(first);
      ::close(second);
      rlimit saved{};
      getrlimit(RLIMIT_NOFILE, &saved);
      rlimit limited = saved;
      limited.rlim_cur = static_cast<rlim_t>(c.limit == kOneDescriptor ? second : first);
      if (setrlimit(RLIMIT_NOFILE, &limited) != 0) return false;
      engine->Journals().Checkpoint();
      setrlimit(RLIMIT_NOFILE, &saved);
      return true;
    }));
  }
}

// A sale whose journal entry could not be synced is told the clerk as not
// committed, and is never committed later: its entry is taken back first
// (or, should the disk refuse that too, the register commits nothing more
// until it starts again). Its number goes back with it. The next start
// offers the open sale again, and the clerk's second ringing of it is the
// only one.
int g_journalSyncsToFail = 0;
TEST_F(CommitCrashTest, SaleToldNotCommittedNeverComesBack) {
  const struct {
    const char* what;
    int syncsToFail;
  } cases[] = {{"the entry taken back", 1}, {"the register stopped", 1000}};
  const fs::path start = keepCopy(".start");
  Records posted;
  ASSERT_NO_FATAL_FAILURE(twoSalesPosted(start, posted));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restore(start);
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      reopen();
      if (sell(fiveLineSale(1)) != 0) return false;
      g_journalSyncsToFail = c.syncsToFail;
      platform::setSyncInterposer([](const std::string& path) {
        if (fs::path(path).filename() != "Commit.jnl" || g_journalSyncsToFail == 0) return true;
        --g_journalSyncsToFail;
        return false;
      });
      boxes->clear();
      bool told = sell(fiveLineSale(2), false, false) == -1 && boxes->count() == 1;
      if (c.syncsToFail > 1) {
        // Stopped: the next commit is refused at once, with the same words.
        const std::string stopped = boxes->lastText();
        BlockOwner block(fiveLineSale(2));
        told = told && CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)) == -1 &&
               boxes->lastText() == stopped && stopped.find("再起動") != std::string::npos;
      }
      platform::setSyncInterposer(nullptr);
      return told && receipts() == std::vector<uint16_t>{1};
    }));
    {
      // The sale took its number back from the journal's header with its
      // entry: a journal damaged now (cut back to its header) names no lost
      // receipt 2, and the next sale takes number 2.
      const fs::path told = keepCopy(".told");
      fs::resize_file(folder / "LocDat" / "Commit.jnl", 2 * 4096);
      boxes->clear();
      reopen();
      for (const auto& box : boxes->shown()) EXPECT_EQ(box.text.find("レシート番号 2"), std::string::npos) << box.text;
      EXPECT_EQ(sell(fiveLineSale(2), false, false), 0) << boxes->lastText();
      EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
      restore(told);
      fs::remove_all(told);
    }
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), std::vector<uint16_t>{1});
    boxes->answer(platform::kIdYes);
    uint16_t mode = 0xFFFF;
    FileDBHandle resumed = engine->DayFiles().PrfOpen(4, &mode);
    EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
    ASSERT_NE(resumed, 0u);
    BlockOwner block(fiveLineSale(2));
    EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, &resumed, 0)), 0) << boxes->lastText();
    if (resumed) FileDBDelete(resumed);
    engine.reset();
    reopen();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
    const Records now = state();
    for (const auto& [where, image] : posted)
      ASSERT_EQ(image, now.at(where)) << kTables[where.first].name << " record " << where.second;
    EXPECT_EQ(temporaryFiles(), 0);
    engine.reset();
  }
  fs::remove_all(start);
}

// The sales after the last checkpoint are in the journal only, as a power
// cut leaves them. A start that cannot read the journal's header or one of
// its entries (the disk fails that read once, or for good as a bad block)
// stays shut and changes nothing: it never takes the journal for empty or
// its entries for ended. Once the disk reads again, the start replays
// every sale, and the next sale follows with the next number.
TEST_F(CommitCrashTest, JournalTheDiskCannotReadKeepsTheStartShut) {
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    if (engine->Journals().Checkpoint() != 0) return false;
    PowerCut power(folder);
    for (int32_t sale = 1; sale <= 3; ++sale)
      if (sell(newCustomerSale(sale, ("C090" + std::to_string(sale)).c_str())) != 0) return false;
    power.cut();
    return true;
  }));
  const fs::path journalPath = folder / "LocDat" / "Commit.jnl";
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath);
  ASSERT_EQ(entries.size(), 3u);
  const struct {
    const char* what;
    int64_t at;
    int times;
  } cases[] = {{"the header, once", 0, 1},
               {"the header, for good", 0, -1},
               {"the first entry, once", entries[0], 1},
               {"the last entry, for good", entries[2], -1}};
  // The sales as a start that reads the journal finds them.
  const fs::path cut = keepCopy(".cut");
  reopen();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3}));
  const Records posted = state();
  restore(cut);
  fs::remove_all(cut);
  eachCase(cases, ".unread", [&](const auto& c) {
    const std::string journalBefore = testing_support::fileBytes(journalPath.string());
    for (int start = 0; start < (c.times < 0 ? 2 : 1); ++start) {
      refuseReads({{"Commit.jnl"}, c.at, false, c.times});
      engine = std::make_unique<CRegCom>();
      engine->SetDataFolder(folder.string());
      boxes->clear();
      EXPECT_FALSE(open()) << "start " << start;
      EXPECT_EQ(platform::lastError(), platform::kErrorGenFailure);
      EXPECT_GE(boxes->count(), 1u);
      EXPECT_GE(g_refusedReads.refused, 1);
      refuseReads({});
      engine.reset();
      EXPECT_TRUE(testing_support::fileBytes(journalPath.string()) == journalBefore) << "the journal was written over";
    }
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3}));
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
    ASSERT_NO_FATAL_FAILURE(nextSaleFollows({1, 2, 3}, fiveLineSale(4)));
  });
}

// The start judges the tail of today's daily file after the replay. Each
// read it makes of that file fails in turn, once: the start stays shut with
// the disk's error and cuts nothing (a read that fails is no torn tail and
// no missing one); the next start, on a disk that reads again, finds every
// sale once, and a sale after it outlives a power cut.
TEST_F(CommitCrashTest, DailyFileTheDiskCannotReadKeepsTheStartShut) {
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    if (engine->Journals().Checkpoint() != 0) return false;
    PowerCut power(folder);
    for (int32_t sale = 1; sale <= 3; ++sale)
      if (sell(fiveLineSale(sale)) != 0) return false;
    power.cut();
    return true;
  }));
  // The sales as a start that reads the daily file finds them (the power
  // cut took the file; the replay writes it again), and how many reads of
  // it that start makes.
  const fs::path cut = keepCopy(".cut");
  reopen();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3}));
  const Records posted = state();
  std::string daily;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("DT", 0) == 0 && entry.path().extension() == ".prf") daily = name;
  }
  ASSERT_FALSE(daily.empty());
  engine.reset();
  restore(cut);
  refuseReads({{daily}, 0, false, 0, 0, true, 0, -1, false});
  reopen();
  const int reads = g_refusedReads.seen;
  refuseReads({});
  ASSERT_GT(reads, 0);
  engine.reset();
  for (int read = 0; read < reads; ++read) {
    SCOPED_TRACE("read " + std::to_string(read) + " of " + std::to_string(reads));
    restore(cut);
    refuseReads({{daily}, 0, false, 0, 0, true, 0, read, false});
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    boxes->clear();
    EXPECT_FALSE(open());
    EXPECT_EQ(g_refusedReads.refused, 1);
    EXPECT_EQ(platform::lastError(), platform::kErrorGenFailure);
    EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
    refuseReads({});
    engine.reset();
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3}));
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
  }
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    PowerCut power(folder);
    if (sell(fiveLineSale(4), true) != 0) return false;
    power.cut();
    return true;
  }));
  reopen();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4}));
  engine.reset();
  fs::remove_all(cut);
}

// A commit that cannot read the journal's header (here the first after the
// register let its files go) refuses the sale and writes nothing over the
// journal, which holds the sales before it that are not on the disk yet: a
// power cut then loses none of them, and the refused sale rung again goes
// in once.
TEST_F(CommitCrashTest, CommitThatCannotReadTheJournalWritesNothingOverIt) {
  const fs::path start = keepCopy(".start");
  Records posted;
  ASSERT_NO_FATAL_FAILURE(twoSalesPosted(start, posted));
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    if (engine->Journals().Checkpoint() != 0) return false;
    PowerCut power(folder);
    if (sell(fiveLineSale(1)) != 0) return false;
    engine->Journals().ReleaseHolds();
    refuseReads({{"Commit.jnl"}, 0, false, 1});
    boxes->clear();
    const bool refused = sell(fiveLineSale(2), false, false) != 0 && boxes->count() >= 1;
    refuseReads({});
    power.cut();
    return refused;
  }));
  boxes->clear();
  reopen();
  EXPECT_EQ(receipts(), std::vector<uint16_t>{1});
  ASSERT_EQ(sell(fiveLineSale(2)), 0) << boxes->lastText();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2}));
  ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
  engine.reset();
  fs::remove_all(start);
}

// A checkpoint that cannot read an entry of the generations it ends (once,
// or for good) fails and leaves the header where it is: the files that
// entry wrote may not be on the disk. Once the disk reads again, the next
// checkpoint goes through.
TEST_F(CommitCrashTest, CheckpointThatCannotReadAnEntryKeepsTheHeader) {
  const fs::path journalPath = folder / "LocDat" / "Commit.jnl";
  reopen();
  for (int32_t sale = 1; sale <= 2; ++sale) ASSERT_EQ(sell(fiveLineSale(sale)), 0) << boxes->lastText();
  engine->Journals().ReleaseHolds();
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath);
  ASSERT_EQ(entries.size(), 2u);
  const std::string slots = testing_support::fileBytes(journalPath.string()).substr(0, kJournalFirstEntry);
  for (int times : {1, -1}) {
    SCOPED_TRACE(times < 0 ? "for good" : "once");
    refuseReads({{"Commit.jnl"}, entries[1], false, times});
    EXPECT_NE(engine->Journals().Checkpoint(), 0);
    EXPECT_GE(g_refusedReads.refused, 1);
    refuseReads({});
    engine->Journals().ReleaseHolds();
    EXPECT_TRUE(testing_support::fileBytes(journalPath.string()).substr(0, kJournalFirstEntry) == slots)
        << "the header moved";
  }
  EXPECT_EQ(engine->Journals().Checkpoint(), 0);
  engine.reset();
  EXPECT_TRUE(journalEntryOffsets(journalPath).empty());
}

// Every read fails from the commit point of a new customer's sale until
// the sale returns: the tables cannot take the customer, and the repair
// cannot read the journal either. The repair is not done for that: the
// journal keeps the sale until it is, and after the next checkpoint and a
// power cut the customer (code, name, points) is there with its sale.
TEST_F(CommitCrashTest, RepairThatCannotReadTheJournalLeavesItsSaleThere) {
  const fs::path start = keepCopy(".start");
  reopen();
  ASSERT_EQ(sell(departmentSale(1)), 0) << boxes->lastText();
  ASSERT_EQ(sell(newCustomerSale(1)), 0) << boxes->lastText();
  const Records posted = state();
  // The customer table's files, and the journal.
  static std::set<std::string> unread = {"Commit.jnl", fs::path(tablePath(kCustomerTable)).filename().string()};
  char index[300] = {};
  for (int32_t n = 0; FileGetIndexPathName(engine->Table(kCustomerTable), n, index) > 0; ++n)
    unread.insert(fs::path(platform::mapPath(index)).filename().string());
  engine.reset();
  restore(start);
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    if (sell(departmentSale(1)) != 0 || engine->Journals().Checkpoint() != 0) return false;
    PowerCut power(folder);
    power.afterSync = [](const std::string& name) {
      if (fs::path(name).filename() == "Commit.jnl") refuseReads({unread, 0, true, -1});
    };
    const int32_t sold = sell(newCustomerSale(1), false, false);
    power.afterSync = nullptr;
    const bool readsFailed = g_refusedReads.refused > 0;
    refuseReads({});
    if (sold < 0 || !readsFailed) return false;
    boxes->clear();
    engine->Journals().Checkpoint();
    power.cut();
    return true;
  }));
  ASSERT_NO_FATAL_FAILURE(startFinds({1, 2}, posted));
  engine.reset();
  fs::remove_all(start);
}

// A checkpoint (taken whole, or beside the register) meets one failed sync
// of a file a new customer's sale changed: the customer table, its index
// (synced on the checkpoint's thread, or when the table's hold is let go),
// today's daily file. What the sale wrote is still in the system's memory,
// which takes it for written back: a sync again would write nothing. The
// next checkpoint writes the sale again from the journal before it syncs
// and moves the header on, and the shop is told of the failing disk where
// the failure came on the checkpoint's own thread: after a power cut the
// customer is there, found by its code, and so is the sale.
TEST_F(CommitCrashTest, FailedSyncIsWrittenAgainFromTheJournal) {
  enum Failing { kTableFile, kIndexFile, kDailyFile };
  const struct {
    const char* what;
    bool beside;
    Failing failing;
  } cases[] = {{"the customer table, in the checkpoint taken whole", false, kTableFile},
               {"the customer index, in the checkpoint taken whole", false, kIndexFile},
               {"the customer table, as its hold is let go for the checkpoint beside", true, kTableFile},
               {"the daily file, on the checkpoint's thread beside", true, kDailyFile}};
  const fs::path start = keepCopy(".start");
  reopen();
  ASSERT_EQ(sell(newCustomerSale(1)), 0) << boxes->lastText();
  const Records posted = state();
  engine.reset();
  restore(start);
  fs::remove_all(start);
  eachCase(cases, ".start", [&](const auto& c) {
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      reopen();
      if (engine->Journals().Checkpoint() != 0) return false;
      PowerCut power(folder);
      if (sell(newCustomerSale(1), false, false) != 0) return false;
      std::string failing = tablePath(kCustomerTable);
      char index[300] = {};
      if (c.failing == kIndexFile && FileGetIndexPathName(engine->Table(kCustomerTable), 0, index) > 0)
        failing = platform::mapPath(index);
      uint16_t today = 0;
      GetDate(&today, nullptr);
      if (c.failing == kDailyFile) failing = (folder / "LocDat" / ReceiptFileName(today)).string();
      power.failNextSyncOf(fs::weakly_canonical(failing).lexically_relative(fs::canonical(folder)).string());
      boxes->clear();
      bool wentThrough = false;
      if (c.beside) {
        // The commit's own checkpoint, and the next one, which finds the
        // failure of the first and is taken whole.
        const bool started = engine->Journals().CheckpointBeside() == 0;
        while (engine->Journals().CheckpointBesideRunning()) sched_yield();
        wentThrough = engine->Journals().CheckpointBeside() == 0;
        if (started)
          wentThrough = wentThrough && boxes->count() == 1 &&
                        boxes->lastText().find("システムに接続されたデバイスが機能していません") == 0;
      } else {
        wentThrough = engine->Journals().Checkpoint() != 0 && engine->Journals().Checkpoint() == 0;
      }
      wentThrough = wentThrough && power.syncFailed();
      power.cut();
      return wentThrough;
    }));
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), std::vector<uint16_t>{1});
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
    std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
    EXPECT_GE(engine->GetCustomerRecord("C0900", customer.data()), 0);
    engine.reset();
  });
}

// A disk that fails one read of the register's files or one sync (EIO),
// once or for good (a bad block: every later read there, every later sync
// of that file), at each of them in turn, while a register starts, sells
// three sales of new customers with checkpoints taken whole and beside the
// register, and checkpoints again. The register goes on after the failure
// (a start that failed is tried again), and a power cut follows that keeps
// only what was synced. The shop's link is on: its sales go to its own
// SQLite file too. The start after the cut finds each sale the register
// said committed once, none other: its receipt, its customer by its code,
// and outside its sales rows and its posted mark. The same for every read
// and sync of a repair: the first sale's new customer refused by a full
// disk as the checkpoint after it puts it in its table, and put there from
// the journal by the register as it goes on.
//
// Each case costs a register's run and a start: the cases are shared out
// among tests of a share each, and the checking build runs a spread of
// each share (every stride-th), one case in nine there keeping each share
// well inside a minute on a loaded machine.
constexpr size_t kFailingDiskShares = 72;
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kFailingDiskStride = 9;
#else
constexpr size_t kFailingDiskStride = 1;
#endif

class FailingDiskTest : public varnex_test::ShopLinked<CommitCrashTest> {
 protected:

  static constexpr int kSales = 3;
  static std::string code(int sale) { return "C090" + std::to_string(sale); }

  // What the disk fails: the n-th read (from 0) of any of the register's
  // files, or the n-th sync of a file below the folder.
  struct Fault {
    bool sync = false;
    int32_t n = 0;
    bool forGood = false;
    std::string file;
    std::string text() const {
      return (sync ? "sync " : "read ") + std::to_string(n) + " (" + file + ")" + (forGood ? ", for good" : ", once");
    }
  };
  // A crash-free run's reads and syncs, by file name, and where the first
  // two sales and their checkpoints begin and end among them.
  struct Seen {
    std::vector<std::string> reads, syncs;
    size_t firstRead = 0, endRead = 0, firstSync = 0, endSync = 0;
  };
  // With a repair: the disk refuses the first write of the customer table
  // once (full), the first sale's new customer as the checkpoint after it
  // puts it there, so that the register mends the table from the journal.
  bool repair_ = false;

  // The register's run, the fault armed from its start (none with `seen`,
  // which gets the run's reads and syncs instead); the power is cut at its
  // end. Bit k of the result: sale k + 1 was said committed; kFailed: the
  // disk did fail.
  static constexpr int kFailed = 1 << kSales;
  int run(const Fault* fault, Seen* seen) {
    PowerCut power(folder);
    RefusedReads reads;
    reads.counting = true;
    if (seen) reads.read = &seen->reads;
    if (fault && !fault->sync) {
      reads.failAt = fault->n;
      reads.forGood = fault->forGood;
    }
    if (fault && fault->sync) power.failSync(static_cast<size_t>(fault->n), fault->forGood);
    refuseReads(reads);
    int said = 0;
    for (int attempt = 0; attempt < 2 && !engine; ++attempt) {
      engine = std::make_unique<CRegCom>();
      engine->SetDataFolder(folder.string());
      if (!open()) engine.reset();
    }
    if (engine) {
      engine->Preferences().SetManager(manager_.data());
      for (int sale = 1; sale <= kSales; ++sale) {
        if (seen && sale == 1) {
          seen->firstRead = static_cast<size_t>(g_refusedReads.seen);
          seen->firstSync = power.syncs().size();
        }
        std::optional<varnex_test::RefusedWrites> full;
        if (repair_ && sale == 1) full.emplace(platform::kErrorDiskFull, "POS_CST.DBF", 0, 1);
        if (sell(newCustomerSale(sale, code(sale).c_str()), false, false) >= 0) said |= 1 << (sale - 1);
        if (sale == 2) {
          engine->Journals().CheckpointBeside();
          while (engine->Journals().CheckpointBesideRunning()) sched_yield();
        } else {
          engine->Journals().Checkpoint();
        }
        if (seen && repair_ && sale == 1) {
          EXPECT_EQ(full->Refused(), 1) << "the new customer's record was refused";
        }
        if (seen && sale == 2) {
          seen->endRead = static_cast<size_t>(g_refusedReads.seen);
          seen->endSync = power.syncs().size();
        }
      }
      engine->Journals().Checkpoint();
    }
    if (g_refusedReads.refused > 0 || power.syncFailed()) said |= kFailed;
    refuseReads({});
    if (seen) {
      seen->syncs = power.syncs();
    } else {
      power.cut();
    }
    return said;
  }

  // The clerk who rings the sales, read on a sound disk: the test's own
  // read is no read of the register's.
  std::vector<uint8_t> manager_;

  // The shop's outside database: how many rows a query counts, once the
  // register, when open, has rested a moment to post what it keeps.
  int64_t outsideCount(const std::string& table) {
    if (engine) varnex_test::restAWhile(*engine);
    platform::odbc::Connection c;
    EXPECT_TRUE(c.open("DRIVER=SQLite3;DATABASE=" + (folder / kShippedDatabase).string() + ";")) << c.lastError();
    auto s = platform::odbc::Statement::allocate(c);
    std::string count;
    int64_t indicator = 0;
    if (!s || !s->execute("SELECT COUNT(*) FROM " + table) || s->fetch() != platform::odbc::Statement::Fetch::Row ||
        !s->getText(1, count, indicator))
      return -1;
    return std::stoll(count);
  }

  void sweepApart(size_t share, size_t shares) { apart([&] { sweep(share, shares); }); }

  // The cases of one share of `shares`: every read and every sync of a
  // crash-free run (with a repair: those from the first sale through the
  // second and its checkpoint, which repair it), each once and for good.
  void sweep(size_t share, size_t shares) {
    reopen();
    manager_ = read(kClerkTable, 0);
    const int32_t customers = FileDBRecGetSize(engine->Table(kCustomerTable));
    const fs::path start = keepCopy(".start");
    Seen seen;
    ASSERT_EQ(run(nullptr, &seen), (1 << kSales) - 1) << boxes->lastText();
    const int64_t rows = outsideCount("sales"), posted = outsideCount("varnex_posted");
    ASSERT_GT(rows, 0);
    ASSERT_EQ(rows % kSales, 0);
    ASSERT_EQ(posted, kSales);
    engine.reset();
    restore(start);
    ASSERT_GT(seen.reads.size(), 0u);
    ASSERT_GT(seen.syncs.size(), 0u);
    RecordProperty("reads", static_cast<int>(seen.reads.size()));
    RecordProperty("syncs", static_cast<int>(seen.syncs.size()));

    std::vector<Fault> faults;
    for (bool forGood : {false, true}) {
      for (size_t n = repair_ ? seen.firstRead : 0; n < (repair_ ? seen.endRead : seen.reads.size()); ++n)
        faults.push_back({false, static_cast<int32_t>(n), forGood, seen.reads[n]});
      for (size_t n = repair_ ? seen.firstSync : 0; n < (repair_ ? seen.endSync : seen.syncs.size()); ++n)
        faults.push_back({true, static_cast<int32_t>(n), forGood, seen.syncs[n]});
    }
    std::vector<varnex_test::KillPoint> mine;  // each names its fault by its place in faults
    for (size_t k = share; k < faults.size(); k += shares * kFailingDiskStride)
      mine.push_back({static_cast<int32_t>(k), static_cast<int32_t>(faults.size()), false, false, ""});

    varnex_test::forEachKillPoint(mine, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
      const Fault& fault = faults[static_cast<size_t>(at.write)];
      asWorker(worker);
      SCOPED_TRACE(fault.text());
      restore(start);
      engine.reset();
      // The register's process, which tells through its exit status which
      // sales it said committed.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) _exit(100 + run(&fault, nullptr));
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) >= 100) << "status " << status;
      ASSERT_TRUE((WEXITSTATUS(status) - 100) & kFailed) << "the disk never failed";
      const int said = (WEXITSTATUS(status) - 100) & ~kFailed;
      boxes->clear();
      reopen();
      std::vector<uint16_t> numbers;
      for (int sale = 0; sale < kSales; ++sale)
        if (said & (1 << sale)) numbers.push_back(static_cast<uint16_t>(numbers.size() + 1));
      EXPECT_EQ(receipts(), numbers) << "sales said committed: " << said;
      std::vector<uint8_t> record(kTables[kCustomerTable].recordLen);
      for (int sale = 1; sale <= kSales; ++sale)
        EXPECT_EQ(engine->GetCustomerRecord(code(sale).c_str(), record.data()) >= 0, (said & (1 << (sale - 1))) != 0)
            << code(sale);
      EXPECT_EQ(FileDBRecGetSize(engine->Table(kCustomerTable)), customers + static_cast<int32_t>(numbers.size()));
      const int64_t sold = static_cast<int64_t>(numbers.size());
      EXPECT_EQ(outsideCount("sales"), rows / kSales * sold) << "sales rows outside";
      EXPECT_EQ(outsideCount("varnex_posted"), sold) << "sales posted outside";
      engine.reset();
    });
    folder = home_;
    fs::remove_all(start);
  }
};

using FailingDiskSweep = varnex_test::Shares<FailingDiskTest>;
TEST_P(FailingDiskSweep, EveryFailedReadAndSyncLosesAndDoublesNothing) { sweepApart(share(), kFailingDiskShares); }
VARNEX_SHARES(FailingDiskSweep, kFailingDiskShares);

constexpr size_t kRepairShares = 32;
using FailingDiskRepairSweep = varnex_test::Shares<FailingDiskTest>;
TEST_P(FailingDiskRepairSweep, EveryFailedReadAndSyncOfARepairLosesAndDoublesNothing) {
  repair_ = true;
  sweepApart(share(), kRepairShares);
}
VARNEX_SHARES(FailingDiskRepairSweep, kRepairShares);

// Damage: blocks of the journal the disk gives back wrong (a flipped byte,
// a block of 4 KiB zeroed: flash cards, eMMC, USB disks after a power cut),
// or the journal cut to nothing or gone. The shop's link is on, so that
// what the outside database holds is counted too.
class DamagedJournalTest : public FailingDiskTest {
 protected:
  // Sales returned after a checkpoint, then a power cut: the tables and
  // the day's file as the checkpoint left them, the journal as its syncs
  // left it. The folder is kept as the cut left it (the copy's path), and
  // the tables of a run without the cut in `posted`.
  fs::path salesThenPowerCut(int sales, Records& posted) {
    const fs::path start = keepCopy(".start");
    reopen();
    for (int32_t sale = 1; sale <= sales; ++sale) EXPECT_EQ(sell(fiveLineSale(sale)), 0) << boxes->lastText();
    posted = state();
    engine.reset();
    restore(start);
    fs::remove_all(start);
    inARegisterThatDies([&] {
      reopen();
      if (engine->Journals().Checkpoint() != 0) return false;
      PowerCut power(folder);
      for (int32_t sale = 1; sale <= sales; ++sale)
        if (sell(fiveLineSale(sale)) != 0) return false;
      power.cut();
      return true;
    });
    return keepCopy(".cut");
  }
  fs::path journalPath() const { return folder / "LocDat" / "Commit.jnl"; }
  // The journal's bytes from..to (end excluded) spoilt: zeroed, or with
  // each byte's bits turned over.
  void spoil(int64_t from, int64_t to, bool zero) {
    std::fstream journal(journalPath(), std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes(static_cast<size_t>(to - from));
    journal.seekg(from);
    journal.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    for (char& b : bytes) b = zero ? 0 : static_cast<char>(~b);
    journal.seekp(from);
    journal.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The outside database's posted sales, and their receipt numbers each
  // counted once.
  void outsideHolds(int64_t sales) {
    EXPECT_EQ(outsideCount("varnex_posted"), sales) << "sales posted outside";
    EXPECT_EQ(outsideCount("(SELECT DISTINCT receipt FROM varnex_posted)"), sales) << "receipt numbers given twice";
  }
  std::string errorLog() { return testing_support::fileBytes((folder / "Error.log").string()); }
  void startFindingDamageKilled(size_t share, size_t shares);
  // Where each entry of the current generation ends.
  std::vector<int64_t> entryEnds(const std::vector<int64_t>& entries) {
    const std::string bytes = testing_support::fileBytes(journalPath().string());
    std::vector<int64_t> ends;
    for (int64_t at : entries)
      ends.push_back(at + getU32(reinterpret_cast<const uint8_t*>(bytes.data() + at), 4));
    return ends;
  }
  // The start on a damaged journal (its bytes `damaged`) that kept the
  // sales `kept` and lost `lost`: one box names the journal, the lost
  // sales' numbers and the damaged journal's copy, kept as it was. The next
  // sale takes the number after the last one given, here and outside
  // (`sales` of them there before it); a power cut after another sale loses
  // nothing, and the damage is not told again. afterStart looks at the
  // files right after the start.
  void expectToldThenSellsOn(const std::string& damaged, std::vector<uint16_t> kept,
                             const std::vector<uint16_t>& lost, int sales,
                             const std::function<void()>& afterStart = {}) {
    reopen();
    EXPECT_EQ(receipts(), kept);
    ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
    const std::string told = boxes->lastText();
    EXPECT_NE(told.find("コミットジャーナルの一部が壊れていました"), std::string::npos) << told;
    EXPECT_NE(told.find(journalPath().string()), std::string::npos) << told;
    std::string numbers;
    for (uint16_t n : lost) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
    EXPECT_NE(told.find("レシート番号 " + numbers + "\n"), std::string::npos) << told;
    const fs::path copy = journalPath().string() + ".damaged1";
    EXPECT_NE(told.find(copy.string()), std::string::npos) << told;
    EXPECT_TRUE(testing_support::fileBytes(copy.string()) == damaged) << "the damaged journal is not kept as it was";
    EXPECT_NE(errorLog().find("damaged entries in " + journalPath().string()), std::string::npos) << errorLog();
    if (afterStart) {
      ASSERT_NO_FATAL_FAILURE(afterStart());
    }
    boxes->clear();
    ASSERT_EQ(sell(fiveLineSale(sales + 1)), 0) << boxes->lastText();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    kept.push_back(static_cast<uint16_t>(sales + 1));
    EXPECT_EQ(receipts(), kept);
    outsideHolds(sales + 1);
    // The day's file still lacks the lost sales: that, the start tells
    // each time that day.
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      reopen();
      PowerCut power(folder);
      if (sell(fiveLineSale(sales + 2)) != 0) return false;
      power.cut();
      return true;
    }));
    boxes->clear();
    reopen();
    for (const auto& box : boxes->shown())
      EXPECT_EQ(box.text.find("コミットジャーナル"), std::string::npos) << box.text;
    kept.push_back(static_cast<uint16_t>(sales + 2));
    EXPECT_EQ(receipts(), kept);
    outsideHolds(sales + 2);
    engine.reset();
  }
  // The start on a journal whose end a power cut or the disk spoilt, no
  // sound entry after the spoilt bytes: the sales `kept` come back; the
  // numbers `notRecorded` are named in one box as the last sales, which may
  // not have been recorded (no box where none is), with the journal's path;
  // no damage is told, and no copy of the journal kept. The next sale takes
  // the number after `sales`, here and outside.
  void expectNoticeThenSellsOn(std::vector<uint16_t> kept, const std::vector<uint16_t>& notRecorded, int sales) {
    reopen();
    EXPECT_EQ(receipts(), kept);
    if (notRecorded.empty()) {
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    } else {
      ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
      const std::string told = boxes->lastText();
      std::string numbers;
      for (uint16_t n : notRecorded) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
      EXPECT_NE(told.find("記録されていない可能性があります"), std::string::npos) << told;
      EXPECT_NE(told.find("レシート番号 " + numbers + "\n"), std::string::npos) << told;
      EXPECT_NE(told.find(journalPath().string()), std::string::npos) << told;
      EXPECT_FALSE(varnex_test::tellsDamage(told)) << told;
    }
    EXPECT_EQ(varnex_test::keptAsDamaged(folder), "");
    boxes->clear();
    ASSERT_EQ(sell(fiveLineSale(sales + 1)), 0) << boxes->lastText();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    kept.push_back(static_cast<uint16_t>(sales + 1));
    EXPECT_EQ(receipts(), kept);
    outsideHolds(sales + 1);
    engine.reset();
  }
};

// Six sales, a power cut, then damage to the entries of some of them: the
// start replays every entry the damage left whole (those after it too),
// tells in one box which sales it could not put back, by their receipt
// numbers, keeps the damaged journal beside it, and notes it in Error.log.
// The tables hold every posting the sound entries carry, which include the
// lost sale's own (each entry holds the whole records after its sale); the
// next sale takes the number after the last one, here and outside, and a
// power cut after it loses nothing.
TEST_F(DamagedJournalTest, DamagedEntriesLoseNoSoundSaleAfterThem) {
  constexpr int kSales = 6;
  Records posted;
  const fs::path cut = salesThenPowerCut(kSales, posted);
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath());
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSales));
  const std::vector<int64_t> ends = entryEnds(entries);
  auto blockOf = [&](size_t entry) { return entries[entry] / kJournalBlock * kJournalBlock; };
  const struct {
    const char* what;
    int64_t from, to;
    bool zero;
  } cases[] = {
      {"a byte in the middle of the second entry", (entries[1] + ends[1]) / 2, (entries[1] + ends[1]) / 2 + 1, false},
      {"the length of the second entry", entries[1] + 4, entries[1] + 5, false},
      {"a byte of the first entry", entries[0] + 600, entries[0] + 601, false},
      {"the block where the second entry begins, zeroed", blockOf(1), blockOf(1) + kJournalBlock, true},
      {"the block where the fifth entry begins, zeroed", blockOf(4), blockOf(4) + kJournalBlock, true},
  };
  restore(cut);
  fs::remove_all(cut);
  eachCase(cases, ".cut", [&](const auto& c) {
    spoil(c.from, c.to, c.zero);
    const std::string damaged = testing_support::fileBytes(journalPath().string());
    std::vector<uint16_t> kept, lost;
    for (size_t e = 0; e < entries.size(); ++e)
      (entries[e] < c.to && ends[e] > c.from ? lost : kept).push_back(static_cast<uint16_t>(e + 1));
    ASSERT_FALSE(lost.empty());
    ASSERT_LT(lost.back(), kSales);
    boxes->clear();
    ASSERT_NO_FATAL_FAILURE(expectToldThenSellsOn(damaged, kept, lost, kSales, [&] { tablesAs(posted); }));
  });
}

// The journal's end spoilt after six sales returned, no sound entry after
// the spoilt bytes: a byte or a block of the last entries damaged, the
// blocks of the last entry's tail and of its seal zeroed (an 8 KiB flash
// page), four blocks up to the seal (the last two sales), or the last
// entry's first block as it was before its write (the sync of the entry,
// its zeros and its seal torn by a power cut: its tail and its seal
// without its head). Bytes past the last sound entry are no proof of
// damage: the start tells no damage and keeps no copy, but names the
// numbers the header, a tail or a seal there gives, which the day's file
// lacks, as the last sales, which may not have been recorded; no later
// sale takes them (the outside database holds them), and a sale whose
// closing record the day's file holds is never named.
TEST_F(DamagedJournalTest, TheJournalsEndSpoiltGivesNoNumberAgainAndIsNoDamage) {
  // Apart: the SQLite driver keeps a little of its own after it is let go.
  apart([&] {
  constexpr int kSales = 6;
  Records posted;
  const fs::path cut = salesThenPowerCut(kSales, posted);
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath());
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSales));
  const std::vector<int64_t> ends = entryEnds(entries);
  const int64_t last = entries.back();
  const int64_t lastBlock = last / kJournalBlock * kJournalBlock;
  // The block where the fifth entry ends and the sixth begins.
  const int64_t sharedBlock = (ends[4] - 1) / kJournalBlock * kJournalBlock;
  ASSERT_GT(ends.back() - 16, lastBlock + kJournalBlock) << "the last entry's tail lies in the block where it begins";
  ASSERT_EQ(sharedBlock, lastBlock) << "the fifth entry ends in a block of its own";
  // The block of the last entry's tail, and the seal's after it.
  const int64_t tailBlock = (ends.back() - 1) / kJournalBlock * kJournalBlock;
  const int64_t sealBlock = (ends.back() + kJournalBlock - 1) / kJournalBlock * kJournalBlock;
  ASSERT_EQ(sealBlock, tailBlock + kJournalBlock);
  ASSERT_LT(sealBlock - 3 * kJournalBlock, ends[4]) << "four blocks up to the seal leave the fifth entry whole";
  const struct {
    const char* what;
    int64_t from, to;
    bool zero;
  } cases[] = {
      {"a byte in the middle of the last entry", (last + ends.back()) / 2, (last + ends.back()) / 2 + 1, false},
      {"the length of the last entry", last + 4, last + 5, false},
      {"the block where the fifth entry ends and the last begins, zeroed", lastBlock, lastBlock + kJournalBlock, true},
      {"the block that holds the last entry's tail, zeroed", tailBlock, tailBlock + kJournalBlock, true},
      {"the blocks of the last entry's tail and of its seal, zeroed", tailBlock, sealBlock + kJournalBlock, true},
      {"four blocks up to the seal's, zeroed", sealBlock - 3 * kJournalBlock, sealBlock + kJournalBlock, true},
      {"the last entry's bytes in its first block as before its write", last, lastBlock + kJournalBlock, true},
  };
  restore(cut);
  fs::remove_all(cut);
  eachCase(cases, ".cut", [&](const auto& c) {
    spoil(c.from, c.to, c.zero);
    std::vector<uint16_t> kept, lost;
    for (size_t e = 0; e < entries.size(); ++e)
      (entries[e] < std::min(c.to, ends.back()) && ends[e] > c.from ? lost : kept).push_back(static_cast<uint16_t>(e + 1));
    ASSERT_EQ(lost.back(), kSales);
    boxes->clear();
    ASSERT_NO_FATAL_FAILURE(expectNoticeThenSellsOn(kept, lost, kSales));
  });
  });
}

// A power cut that tore the last sale: the start that skipped its number
// names it once. Later starts that day, after a clean close and after a
// power cut, know it for a skipped number: no box says the day's file is
// damaged, nor that the totals hold a sale they never took.
TEST_F(DamagedJournalTest, ASkippedNumberIsToldOnceByTheStartThatSkippedIt) {
  apart([&] {
  constexpr int kSales = 6;
  Records posted;
  const fs::path cut = salesThenPowerCut(kSales, posted);
  fs::remove_all(cut);
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath());
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSales));
  const int64_t tailBlock = (entryEnds(entries).back() - 1) / kJournalBlock * kJournalBlock;
  ASSERT_GT(tailBlock, entries.back()) << "the last entry lies in one block";
  spoil(tailBlock, tailBlock + kJournalBlock, true);
  boxes->clear();
  ASSERT_NO_FATAL_FAILURE(expectNoticeThenSellsOn({1, 2, 3, 4, 5}, {6}, kSales));
  auto noDamageTold = [&](const char* when) {
    for (const auto& box : boxes->shown()) {
      EXPECT_EQ(box.text.find("本日のレシートファイルが壊れています"), std::string::npos) << when << box.text;
      EXPECT_EQ(box.text.find("合計には"), std::string::npos) << when << box.text;
    }
    EXPECT_EQ(boxes->count(), 0u) << when << boxes->lastText();
  };
  boxes->clear();
  reopen();
  noDamageTold("after a clean close: ");
  ASSERT_EQ(sell(fiveLineSale(kSales + 2)), 0) << boxes->lastText();
  engine.reset();
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    PowerCut power(folder);
    if (sell(fiveLineSale(kSales + 3)) != 0) return false;
    power.cut();
    return true;
  }));
  boxes->clear();
  reopen();
  noDamageTold("after a power cut: ");
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 7, 8, 9}));
  engine.reset();
  });
}

// The start that finds the last entry's tail block zeroed, killed at each
// of its writes (the day's mark past the lost sale, the checkpoint after):
// the start after it opens with the sales that came back, and the next
// sale takes a number no sale had, here and outside. In two shares, each
// inside its time on a busy machine.
void DamagedJournalTest::startFindingDamageKilled(size_t share, size_t shares) {
  constexpr int kSales = 6;
  Records posted;
  const fs::path cut = salesThenPowerCut(kSales, posted);
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath());
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSales));
  const int64_t tailBlock = (entryEnds(entries).back() - 1) / kJournalBlock * kJournalBlock;
  ASSERT_GT(tailBlock, entries.back()) << "the last entry lies in one block";
  spoil(tailBlock, tailBlock + kJournalBlock, true);
  const fs::path damaged = keepCopy(".damaged");
  fs::remove_all(cut);
  const varnex_test::Writes writes = varnex_test::countWrites([&] { reopen(); });
  engine.reset();
  ASSERT_EQ(boxes->count(), 1u) << "the lost last sale is not told";
  ASSERT_GT(writes.size(), 2u);
  const std::vector<uint16_t> kept{1, 2, 3, 4, 5};
  auto killedThenSellsOn = [&](const varnex_test::KillPoint& at, size_t worker) {
    asWorker(worker);
    SCOPED_TRACE(at.text());
    restore(damaged);
    ASSERT_TRUE(varnex_test::killedAt(at, [&] { reopen(); }));
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), kept);
    ASSERT_EQ(sell(fiveLineSale(kSales + 1)), 0) << boxes->lastText();
    EXPECT_EQ(receipts().back(), kSales + 1);
    outsideHolds(kSales + 1);
    engine.reset();
  };
  varnex_test::forEachKillPoint(varnex_test::shareOf(varnex_test::killPoints(writes), share, shares),
                                varnex_test::killWorkers(), killedThenSellsOn);
  fs::remove_all(damaged);
}
constexpr size_t kStartFindingDamageShares = 6;
using DamagedJournalStartKilled = varnex_test::Shares<DamagedJournalTest>;
TEST_P(DamagedJournalStartKilled, AtEveryWriteGivesNoNumberTwice) {
  startFindingDamageKilled(share(), kStartFindingDamageShares);}
VARNEX_SHARES(DamagedJournalStartKilled, kStartFindingDamageShares);

// A byte of the last entry's tail damaged, the rest of the entry whole:
// the tail is known from the entry's head, so the sale comes back, with a
// line in Error.log and no box.
TEST_F(DamagedJournalTest, ADamagedTailAloneLosesNoSale) {
  constexpr int kSales = 6;
  Records posted;
  const fs::path cut = salesThenPowerCut(kSales, posted);
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath());
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSales));
  const int64_t end = entryEnds(entries).back();
  const struct {
    const char* what;
    int64_t at;
  } cases[] = {{"its mark", end - 16}, {"its generation", end - 12}, {"its length", end - 6}};
  restore(cut);
  fs::remove_all(cut);
  eachCase(cases, ".cut", [&](const auto& c) {
    spoil(c.at, c.at + 1, false);
    boxes->clear();
    reopen();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
    EXPECT_NE(errorLog().find("the tail of the entry at " + std::to_string(entries.back())), std::string::npos)
        << errorLog();
    ASSERT_EQ(sell(fiveLineSale(7)), 0) << boxes->lastText();
    outsideHolds(kSales + 1);
    engine.reset();
  });
}

// A journal shorter than it was written ahead lost its end to the disk, no
// sound entry after the cut: no damage is told. Cut inside the last entry,
// the sale whose entry runs past the end, which the day's file lacks, is
// named as the last sale, which may not have been recorded, and the next
// sale does not take its number again; cut right after the last entry,
// every sale comes back, untold. A register killed (no power cut) left the
// last sale in the day's file: cut inside its entry, it is named nowhere.
TEST_F(DamagedJournalTest, AJournalCutShortNamesOnlyTheSalesTheDaysFileLacks) {
  // Apart: the SQLite driver keeps a little of its own after it is let go.
  apart([&] {
  constexpr int kSales = 6;
  Records posted;
  const fs::path fresh = keepCopy(".fresh");
  const fs::path cut = salesThenPowerCut(kSales, posted);
  const std::vector<int64_t> entries = journalEntryOffsets(journalPath());
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSales));
  const int64_t end = entryEnds(entries).back();
  const struct {
    const char* what;
    bool killed;
    int64_t at;
    std::vector<uint16_t> kept, notRecorded;
  } cases[] = {{"inside the last entry", false, (entries.back() + end) / 2, {1, 2, 3, 4, 5}, {6}},
               {"right after the last entry", false, end, {1, 2, 3, 4, 5, 6}, {}},
               {"a block past the last entry", false, (end / kJournalBlock + 1) * kJournalBlock, {1, 2, 3, 4, 5, 6}, {}},
               {"inside the last entry, the register killed", true, (entries.back() + end) / 2, {1, 2, 3, 4, 5, 6}, {}}};
  restore(cut);
  fs::remove_all(cut);
  eachCase(cases, ".cut", [&](const auto& c) {
    if (c.killed) {
      // The same sales, the register killed after them: the day's file
      // holds every one, the journal their entries.
      restore(fresh);
      ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
        reopen();
        if (engine->Journals().Checkpoint() != 0) return false;
        for (int32_t sale = 1; sale <= kSales; ++sale)
          if (sell(fiveLineSale(sale)) != 0) return false;
        return true;
      }));
      ASSERT_EQ(journalEntryOffsets(journalPath()), entries);
    }
    fs::resize_file(journalPath(), static_cast<uintmax_t>(c.at));
    boxes->clear();
    ASSERT_NO_FATAL_FAILURE(expectNoticeThenSellsOn(c.kept, c.notRecorded, kSales));
  });
  fs::remove_all(fresh);
  });
}

// One bad block among the journal's first two, where its header slots lie
// (one each): the other slot stands, and every sale comes back.
TEST_F(DamagedJournalTest, OneBadBlockOfTheHeaderLosesNoSale) {
  Records posted;
  const fs::path cut = salesThenPowerCut(6, posted);
  const struct {
    const char* what;
    int64_t block;
  } cases[] = {{"the first block zeroed", 0}, {"the second block zeroed", 1}};
  restore(cut);
  fs::remove_all(cut);
  eachCase(cases, ".cut", [&](const auto& c) {
    spoil(c.block * kJournalBlock, (c.block + 1) * kJournalBlock, true);
    boxes->clear();
    reopen();
    EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_NO_FATAL_FAILURE(tablesAs(posted));
    ASSERT_NO_FATAL_FAILURE(nextSaleFollows({1, 2, 3, 4, 5, 6}, fiveLineSale(7)));
    outsideHolds(7);
  });
}

// A journal cut to nothing, gone, or without a sound header while the
// tables show sales since their last checkpoint: the start stays shut in
// one box naming the journal, and gives out no receipt number again (the
// outside database holds them). With no sale since the checkpoint it is
// no loss: the start opens, untold.
TEST_F(DamagedJournalTest, AJournalLostWithItsSalesKeepsTheStartShut) {
  Records posted;
  const fs::path cut = salesThenPowerCut(6, posted);
  enum Loss { kCutToNothing, kRemoved, kBothSlotsZeroed };
  const struct {
    const char* what;
    Loss loss;
    bool salesSince;
  } cases[] = {{"cut to 0 bytes", kCutToNothing, true},
               {"removed", kRemoved, true},
               {"both header blocks zeroed", kBothSlotsZeroed, true},
               {"removed, no sale since the checkpoint", kRemoved, false}};
  restore(cut);
  fs::remove_all(cut);
  eachCase(cases, ".cut", [&](const auto& c) {
    if (!c.salesSince) {
      reopen();
      ASSERT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
      engine.reset();
    }
    switch (c.loss) {
      case kCutToNothing: fs::resize_file(journalPath(), 0); break;
      case kRemoved: fs::remove(journalPath()); break;
      case kBothSlotsZeroed: spoil(0, 2 * kJournalBlock, true); break;
    }
    const bool hadBytes = fs::exists(journalPath()) && fs::file_size(journalPath()) > 0;
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      boxes->clear();
      engine = std::make_unique<CRegCom>();
      engine->SetDataFolder(folder.string());
      if (!c.salesSince) {
        EXPECT_TRUE(open()) << boxes->lastText();
        EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
        engine->Preferences().SetManager(read(kClerkTable, 0).data());
        ASSERT_NO_FATAL_FAILURE(nextSaleFollows({1, 2, 3, 4, 5, 6}, fiveLineSale(7)));
        outsideHolds(7);
        break;
      }
      EXPECT_FALSE(open());
      ASSERT_EQ(boxes->count(), 1u);
      const std::string told = boxes->lastText();
      EXPECT_EQ(told.find("コミットジャーナルが見つからないか、壊れています\n" + journalPath().string() + "\n"), 0u)
          << told;
      EXPECT_EQ(told.find(".damaged") != std::string::npos, hadBytes) << told;
      engine.reset();
      outsideHolds(6);
    }
    EXPECT_EQ(fs::exists(journalPath().string() + ".damaged1"), c.salesSince && hadBytes);
    EXPECT_FALSE(fs::exists(journalPath().string() + ".damaged2")) << "kept again at the second start";
  });
}

}  // namespace

// A sale rung while the customers' files still refuse writes cannot have
// the journal put back the new customer the idle release could not write:
// the sale is refused and told, and the customers' index is left to build
// anew. Once the disk takes writes, the clerk's next look-up of a customer
// finds it, before any sale mends the tables; the sales go on, once each.
TEST_F(CommitCrashTest, ACustomerIsFoundOnceTheDiskTakesWritesAfterARefusedRepair) {
  reopen();
  ASSERT_EQ(sell(fiveLineSale(1), false, false), 0);
  ASSERT_EQ(sell(newCustomerSale(1, "C0990"), false, false), 0);
  {
    varnex_test::RefusedWrites readOnly(platform::kErrorAccessDenied);
    EXPECT_EQ(toldTheClerk([&] { idleTick(); }), 1u);
  }
  while (engine->Journals().CheckpointBesideRunning()) sched_yield();
  {
    varnex_test::RefusedWrites customersReadOnly(platform::kErrorAccessDenied, "CST");
    int32_t result = 0;
    EXPECT_GT(toldTheClerk([&] { result = sell(fiveLineSale(2), false, false); }), 0u);
    EXPECT_NE(result, 0);
  }
  std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
  int32_t found = -1;
  EXPECT_EQ(toldTheClerk([&] { found = engine->GetCustomerRecord("C0990", customer.data()); }), 0u);
  EXPECT_GE(found, 0);
  EXPECT_EQ(toldTheClerk([&] { EXPECT_EQ(sell(fiveLineSale(3), false, false), 0); }), 0u);
  engine.reset();
  reopen();
  EXPECT_EQ(receipts(), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_GE(engine->GetCustomerRecord("C0990", customer.data()), 0);
}

namespace {

// Damage to today's daily file, each applied on the image a power cut leaves
// (what was synced) of seven sales the shop's link posted outside: the file
// missing with six of the sales still in the journal, a block of it zeroed
// in the middle, and the file cut at a sale's end, two sales short. The
// start tells what the file lacks (the file and the receipt numbers) in one
// box and a line of the error log, keeps every sound record around the
// damage, and the next sale takes the number after the last one given: no
// receipt number twice, in the file or in the outside database.
class DayFileDamageTest : public FailingDiskTest {
 protected:
  static constexpr int kDaySales = 7;
  fs::path dailyFile() {
    uint16_t today = 0;
    GetDate(&today, nullptr);
    return folder / "LocDat" / ReceiptFileName(today);
  }
  // The seven sales, rung by a register that dies at a power cut right after
  // them. With `journaled` only the first is checkpointed, so that the
  // other six are in the journal alone; else the checkpoint after the last
  // puts all of them on the disk.
  void sevenSalesThenPowerCut(bool journaled) {
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      reopen();
      PowerCut power(folder);
      for (int sale = 1; sale <= kDaySales; ++sale) {
        if (sell(fiveLineSale(sale), false, false) != 0) return false;
        if ((sale == 1 || (!journaled && sale == kDaySales)) && engine->Journals().Checkpoint() != 0) return false;
      }
      power.cut();
      return true;
    }));
  }
  // Receipt numbers the outside database holds for more than one sale.
  int64_t outsideReceiptsTwice() {
    return outsideCount("(SELECT receipt FROM varnex_posted GROUP BY saleday, receipt HAVING COUNT(*) > 1)");
  }
};

TEST_F(DayFileDamageTest, DamageIsToldAndNoReceiptNumberIsGivenTwice) {
  constexpr int64_t kRecordsASale = 6;  // five lines and the closing record
  struct Case {
    const char* what;
    bool journaled;
    std::function<void(const fs::path& daily)> damage;
    std::vector<uint16_t> receipts;  // in the file after the next sale
    std::vector<std::string> told;   // in the box
    bool sizeKept;                   // the file keeps its size: nothing cut
  };
  const Case cases[] = {
      {"the day's file missing, six sales in the journal", true, [](const fs::path& daily) { fs::remove(daily); },
       {2, 3, 4, 5, 6, 7, 8}, {"レシート番号 1 の取引の記録が失われました"}, false},
      {"a block zeroed in the middle", false,
       [](const fs::path& daily) {
         // Two and a half kilobytes from the second: the closing records
         // of sales 2 to 6 and the first lines of sale 7.
         std::fstream file(daily, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(1024);
         const std::string zeros(2560, '\0');
         file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
       },
       {1, 7, 8},
       {"レシート番号 2～6 の取引の記録が失われました", "レシート番号 7 の取引は明細の一部が失われました"}, true},
      {"cut after the fifth sale", false,
       [](const fs::path& daily) { fs::resize_file(daily, 5 * kRecordsASale * 96); }, {1, 2, 3, 4, 5, 8},
       {"レシート番号 6～7 の取引の記録が失われました"}, true},
  };
  eachCase(cases, ".day", [&](const Case& c) {
    ASSERT_NO_FATAL_FAILURE(sevenSalesThenPowerCut(c.journaled));
    const int64_t rows = outsideCount("sales");
    ASSERT_EQ(outsideCount("varnex_posted"), kDaySales);
    ASSERT_EQ(rows % kDaySales, 0);
    ASSERT_TRUE(fs::exists(dailyFile()));
    c.damage(dailyFile());
    std::error_code noFile;
    const auto size = fs::file_size(dailyFile(), noFile);

    boxes->clear();
    reopen();
    ASSERT_EQ(boxes->count(), 1u) << "the damage is told once";
    const std::string text = boxes->lastText();
    EXPECT_NE(text.find(dailyFile().string()), std::string::npos) << text;
    for (const std::string& told : c.told) EXPECT_NE(text.find(told), std::string::npos) << text;
    EXPECT_NE(text.find("次の取引はレシート番号 8 から登録します"), std::string::npos) << text;
    // The sound records stay where they were, none cut.
    if (c.sizeKept) {
      EXPECT_EQ(fs::file_size(dailyFile()), size);
    }
    const std::string log = testing_support::fileBytes((folder / "Error.log").string());
    EXPECT_NE(log.find("CheckDayFile: "), std::string::npos);

    EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 8);
    boxes->clear();
    ASSERT_EQ(sell(fiveLineSale(8), false, false), 0) << boxes->lastText();
    EXPECT_EQ(receipts(), c.receipts);
    EXPECT_EQ(outsideCount("varnex_posted"), kDaySales + 1) << "sales posted outside";
    EXPECT_EQ(outsideCount("sales"), rows / kDaySales * (kDaySales + 1)) << "sales rows outside";
    EXPECT_EQ(outsideReceiptsTwice(), 0) << "receipt numbers given twice outside";
    engine.reset();
  });
}
// A closed shop's day's file cut inside one of its last sales, as a file
// system that kept only the file's first blocks leaves it: the sales whose
// closing records are gone are told lost, once, with the number the next
// sale takes; the lines left of the sale cut through are kept in
// "DTmmddyy.cut" beside the file before they go, and selling goes on at
// this start and every later one, no number given twice.
class DayFileCutTest : public CommitCrashTest {
 protected:
  static constexpr uint16_t kDaySales = 8;
  static constexpr int64_t kSaleBytes = 6 * 96;  // five lines and the closing record
  fs::path dailyFile() {
    uint16_t today = 0;
    GetDate(&today, nullptr);
    return folder / "LocDat" / ReceiptFileName(today);
  }
  fs::path keptTail() { return fs::path(dailyFile()).replace_extension(".cut"); }
  // Eight sales, then the register closed as every evening. The day's file
  // as the close left it.
  std::string closedShop() {
    reopen();
    for (uint16_t n = 1; n <= kDaySales; ++n) EXPECT_EQ(sell(fiveLineSale(n), false, false), 0) << boxes->lastText();
    engine.reset();
    return testing_support::fileBytes(dailyFile().string());
  }
  std::string shown() const {
    std::string texts;
    for (const auto& box : boxes->shown()) texts += "[" + box.text + "]";
    return texts;
  }
  // The start on the day's file (`day` before it was cut at `at`): one box
  // names the sales lost, the sound ones stay byte for byte, the tail is
  // kept once beside the file, and the next three sales go in with 9, 10
  // and 11; a later start sells as well.
  void toldOnceAndSellingGoesOn(const std::string& day, int64_t at) {
    const int64_t whole = at / kSaleBytes * kSaleBytes;
    const auto sound = static_cast<uint16_t>(at / kSaleBytes);
    boxes->clear();
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(boxes->count(), 1u) << shown();
    const std::string text = boxes->lastText();
    const std::string lost = sound + 1 == kDaySales ? "8" : std::to_string(sound + 1) + "～8";
    EXPECT_NE(text.find(dailyFile().string()), std::string::npos) << text;
    EXPECT_NE(text.find("レシート番号 " + lost + " の取引の記録が失われました"), std::string::npos) << text;
    EXPECT_NE(text.find("次の取引はレシート番号 9 から登録します"), std::string::npos) << text;
    EXPECT_EQ(shown().find("締めのない明細"), std::string::npos) << shown();
    EXPECT_TRUE(testing_support::fileBytes(dailyFile().string()) == day.substr(0, static_cast<size_t>(whole)))
        << "the sound sales before the cut changed";
    const std::string tail = day.substr(static_cast<size_t>(whole), static_cast<size_t>(at - whole));
    if (tail.empty()) {
      EXPECT_FALSE(fs::exists(keptTail()));
    } else {
      EXPECT_TRUE(testing_support::fileBytes(keptTail().string()) ==
                  std::to_string(whole) + " " + std::to_string(tail.size()) + "\r\n" + tail)
          << "the lines cut through not kept once";
    }
    std::vector<uint16_t> expected;
    for (uint16_t n = 1; n <= sound; ++n) expected.push_back(n);
    for (uint16_t n = kDaySales + 1; n <= kDaySales + 3; ++n) {
      expected.push_back(n);
      ASSERT_EQ(sell(fiveLineSale(n), false, false), 0) << shown();
    }
    EXPECT_EQ(receipts(), expected);
    engine.reset();
    boxes->clear();
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(shown().find("締めのない明細"), std::string::npos) << shown();
    ASSERT_EQ(sell(fiveLineSale(kDaySales + 4), false, false), 0) << shown();
    expected.push_back(kDaySales + 4);
    EXPECT_EQ(receipts(), expected);
    engine.reset();
  }
};

// The cuts at every 96 bytes through one of the last three sales (sale 6,
// 7 or 8: an instance each), at each record's end and 64 bytes into each
// record (a block of 4 KiB ends so inside sale 8).
class DayFileCutSweepTest : public DayFileCutTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(DayFileCutSweepTest, TheStartTellsWhatWasLostAndTheNextSalesGoIn) {
  const std::string day = closedShop();
  ASSERT_EQ(static_cast<int64_t>(day.size()), kDaySales * kSaleBytes);
  const fs::path image = keepCopy(".image");
  const int64_t from = (GetParam() - 1) * kSaleBytes;
  for (int64_t at = from; at < from + kSaleBytes; at += 96) {
    for (const int64_t into : {int64_t{0}, int64_t{64}}) {
      SCOPED_TRACE("the day's file cut at " + std::to_string(at + into));
      restore(image);
      fs::resize_file(dailyFile(), static_cast<uintmax_t>(at + into));
      ASSERT_NO_FATAL_FAILURE(toldOnceAndSellingGoesOn(day, at + into));
    }
  }
  fs::remove_all(image);
}
INSTANTIATE_TEST_SUITE_P(LastSales, DayFileCutSweepTest, ::testing::Values(6, 7, 8),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return "Sale" + std::to_string(info.param);
                         });

// The start that sets the lines aside, killed at each of its writes: the
// next start keeps them once, cuts them off and sells on.
TEST_F(DayFileCutTest, SettingTheLinesAsideKilledAtEveryWriteKeepsThemOnce) {
  const std::string day = closedShop();
  constexpr int64_t kCut = 4096;
  fs::resize_file(dailyFile(), kCut);
  const fs::path cut = keepCopy(".cut");
  const varnex_test::Writes writes = varnex_test::countWrites([&] { reopen(); });
  engine.reset();
  const fs::path copy = keptTail().filename(), daily = dailyFile().filename();
  auto wrote = [&](const fs::path& name, bool cutOnly) {
    return std::any_of(writes.begin(), writes.end(), [&](const varnex_test::Write& w) {
      return fs::path(w.path).filename() == name && (!cutOnly || w.count == 0);
    });
  };
  ASSERT_TRUE(wrote(copy, false)) << "the start kept no copy of the lines";
  ASSERT_TRUE(wrote(daily, true)) << "the start did not cut the day's file";
  RecordProperty("writes", static_cast<int>(writes.size()));
  varnex_test::forEachKillPoint(varnex_test::killPoints(writes), varnex_test::killWorkers(),
                                [&](const varnex_test::KillPoint& at, size_t worker) {
                                  asWorker(worker);
                                  SCOPED_TRACE(at.text());
                                  restore(cut);
                                  ASSERT_TRUE(varnex_test::killedAt(at, [&] { reopen(); }));
                                  ASSERT_NO_FATAL_FAILURE(toldOnceAndSellingGoesOn(day, kCut));
                                });
  folder = home_;
  fs::remove_all(cut);
}

// Damage that a disk gives back after a power cut, as flash cards, eMMC and
// USB disks do: a byte flipped, a block of 4 KiB zeroed, a file cut short
// at a record's or an entry's end, or gone; in each file the register keeps
// (the tables and their indexes, the day's file, the commit journal, the
// notes of the sales that wait for the outside database and the mark of a
// repair owed), on the image a power cut left.
//
// The image: six sales of one day. The first two go out to the shop's
// outside database at once; then the database is away, the next two are
// kept for it and the checkpoint after them notes them in Outside.jnl (the
// day's file then holds four sales, synced), and the last two are in the
// journal's entries only when the power is cut. The outside database comes
// back before the start.
//
// Each case either stays shut with a box that names the damaged file, or
// opens with every sale whose bytes are sound, and names the file in a box
// where it could not put a sale back; no sale is there twice, here or
// outside, and the next sale takes a receipt number no sale of the day had.
// Each case costs a start and a sale: the cases are shared out among tests,
// and the checking build runs a spread of each share.
constexpr size_t kDamageShares = 32;
// VARNEX_DAMAGE_STRIDE=1 runs every case there, to chase what a spread
// may pass by.
size_t damageStride() {
#if defined(__SANITIZE_ADDRESS__)
  size_t stride = 8;
#else
  size_t stride = 1;
#endif
  if (const char* asked = std::getenv("VARNEX_DAMAGE_STRIDE")) stride = std::max<size_t>(1, std::strtoul(asked, nullptr, 10));
  return stride;
}

class DamageSweepTest : public varnex_test::ShopLinked<CommitCrashTest> {
 protected:

  static constexpr uint16_t kSales = 6;

  struct Damage {
    enum Kind { kFlip, kZeroBlock, kCut, kRemove } kind = kFlip;
    std::string file;  // below the folder
    int64_t at = 0;
    std::string text() const {
      static const char* const kinds[] = {"byte flipped at ", "4 KiB zeroed at ", "cut at ", "removed"};
      return file + ": " + kinds[kind] + (kind == kRemove ? "" : std::to_string(at));
    }
    void apply(const fs::path& folder) const {
      const fs::path path = folder / file;
      if (kind == kRemove) {
        fs::remove(path);
        return;
      }
      std::string bytes = testing_support::fileBytes(path.string());
      if (at > static_cast<int64_t>(bytes.size()) || (kind == kFlip && at == static_cast<int64_t>(bytes.size()))) {
        ADD_FAILURE() << text() << " lies past the file's " << bytes.size() << " bytes";
        return;
      }
      if (kind == kFlip) bytes[static_cast<size_t>(at)] = static_cast<char>(~bytes[static_cast<size_t>(at)]);
      if (kind == kZeroBlock)
        std::fill_n(bytes.begin() + at, std::min<int64_t>(4096, static_cast<int64_t>(bytes.size()) - at), '\0');
      if (kind == kCut) bytes.resize(static_cast<size_t>(at));
      testing_support::writeFileBytes(path.string(), bytes);
    }
  };

  // The shop's outside database away (a folder in its file's place, which
  // the driver cannot open) and back.
  fs::path database() const { return folder / kShippedDatabase; }
  void databaseAway() {
    fs::rename(database(), database().string() + ".away");
    fs::create_directory(database());
  }
  void databaseBack() {
    fs::remove(database());
    fs::rename(database().string() + ".away", database());
  }

  // Left in the folder by a register that makes its sales (false when one
  // failed) on the folder as the last checkpoint left it, and dies at the
  // power cut that follows them: what it did not sync is gone.
  void cutOffAfter(const std::function<bool()>& sales) {
    reopen();
    ASSERT_EQ(engine->Journals().Checkpoint(), 0);
    manager_ = read(kClerkTable, 0);
    ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
      PowerCut power(folder);
      reopen();
      if (HasFatalFailure() || !sales() || HasFatalFailure()) return false;
      power.cut();
      return true;
    }));
  }

  // The image the sweep damages, in the folder: sales 1 and 2 posted
  // outside, 3 to 6 made while the outside database is away, 5 and 6 in
  // the journal alone.
  void powerCutImage() {
    cutOffAfter([&] {
      if (sell(newCustomerSale(1, "C0901"), false, false) != 0 || sell(fiveLineSale(2), false, false) != 0)
        return false;
      engine.reset();
      databaseAway();
      reopen();
      return !HasFatalFailure() && sell(newCustomerSale(3, "C0903"), false, false) == 0 &&
             sell(fiveLineSale(4), false, false) == 0 && engine->Journals().Checkpoint() == 0 &&
             sell(newCustomerSale(5, "C0905"), false, false) == 0 && sell(fiveLineSale(6), false, false) == 0;
    });
    databaseBack();
  }

  // The files the register keeps, below the image's folder, and the
  // damages of each: every record or entry with a byte flipped, every block
  // of 4 KiB that holds anything zeroed, cut at every record's end (at every
  // block's, where the file has no records of one size), and removed. The
  // image is what the power cut left, which may hold fewer records than
  // the register open on the folder now, after its start put the journal's
  // sales back: only the room of a table's header is taken from there.
  std::vector<Damage> damages(const fs::path& image) {
    std::vector<Damage> all;
    // A table's file: its record length and the room of its header.
    std::map<std::string, std::pair<int64_t, int64_t>> records;
    for (TableIndex t : kCounted) {
      const fs::path table = tablePath(t);
      const auto length = static_cast<int64_t>(kTables[t].recordLen);
      const auto size = static_cast<int64_t>(fs::file_size(table));
      records[table.filename().string()] = {length, size - length * FileDBRecGetSize(engine->Table(t))};
    }
    for (const auto& entry : fs::recursive_directory_iterator(image / "LocDat")) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      const bool kept = ext == ".DBF" || ext == ".BXX" || ext == ".prf" || name == "Commit.jnl" ||
                        name == "Outside.jnl" || name == "Outside.due" || name == "Commit.mend";
      if (!kept) continue;
      const std::string file = fs::relative(entry.path(), image).string();
      const std::string bytes = testing_support::fileBytes(entry.path().string());
      const auto size = static_cast<int64_t>(bytes.size());
      int64_t used = size;
      while (used > 0 && bytes[static_cast<size_t>(used - 1)] == '\0') --used;
      // Where its records begin, and their length: the day's file is all
      // records; a table's records follow its header.
      int64_t length = 0, first = 0;
      if (ext == ".prf") length = kJournalRecordLen;
      const auto table = records.find(name);
      if (table != records.end()) std::tie(length, first) = table->second;
      // Notes and marks are small: every 16 bytes; the journal and the
      // indexes every 512.
      // A file written ahead (the journal) is zeros past what it holds:
      // only the stretches that hold anything are damaged.
      const int64_t step = length ? length : (size < 4096 ? 16 : 512);
      auto holds = [&](int64_t at, int64_t n) {
        return std::any_of(bytes.begin() + at, bytes.begin() + std::min(at + n, size), [](char c) { return c != '\0'; });
      };
      for (int64_t at = first; at < used; at += step)
        if (length || holds(at, step)) all.push_back({Damage::kFlip, file, std::min(at + step / 2, used - 1)});
      for (int64_t at = 0; at < used; at += 4096)
        if (holds(at, 4096)) all.push_back({Damage::kZeroBlock, file, at});
      if (length) {
        for (int64_t at = first; at < used; at += length) all.push_back({Damage::kCut, file, at});
      } else {
        all.push_back({Damage::kCut, file, 0});
        for (int64_t at = 4096; at < used; at += 4096)
          if (holds(at, 4096)) all.push_back({Damage::kCut, file, at});
      }
      all.push_back({Damage::kRemove, file, 0});
    }
    return all;
  }

  // The outside database's posted sales, by receipt number (each sale's).
  std::vector<uint16_t> postedOutside() {
    platform::odbc::Connection c;
    EXPECT_TRUE(c.open("DRIVER=SQLite3;DATABASE=" + database().string() + ";")) << c.lastError();
    auto s = platform::odbc::Statement::allocate(c);
    std::vector<uint16_t> numbers;
    if (!s || !s->execute("SELECT receipt FROM varnex_posted ORDER BY receipt")) return numbers;
    std::string number;
    int64_t indicator = 0;
    while (s->fetch() == platform::odbc::Statement::Fetch::Row && s->getText(1, number, indicator))
      numbers.push_back(static_cast<uint16_t>(std::stoi(number)));
    return numbers;
  }

  // The boxes the clerk or manager saw, for a failure's message.
  std::string shown() const {
    std::string texts;
    for (const auto& box : boxes->shown()) texts += "[" + box.text + "]";
    return texts;
  }

  // Whether a box the clerk or manager saw named the file.
  bool named(const std::string& file) const {
    const std::string name = fs::path(file).filename().string();
    for (const auto& box : boxes->shown())
      if (box.text.find(name) != std::string::npos) return true;
    return false;
  }

  // One case, on the image put back in the folder.
  void check(const Damage& damage) {
    damage.apply(folder);
    boxes->clear();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ZemtaEnableLastErrorMessage(1);
    const bool opened = open();
    if (!opened) {
      EXPECT_TRUE(named(damage.file)) << "stays shut without naming the file: " << boxes->lastText();
      ZemtaEnableLastErrorMessage(0);
      engine.reset();
      return;
    }
    engine->Preferences().SetManager(manager_.data());
    const std::vector<uint16_t> found = receipts();
    const std::set<uint16_t> distinct(found.begin(), found.end());
    EXPECT_EQ(distinct.size(), found.size()) << "a sale twice in the day's file";
    std::set<uint16_t> sold;
    for (uint16_t n = 1; n <= kSales; ++n) sold.insert(n);
    bool lost = false;
    for (uint16_t n : sold) lost = lost || distinct.count(n) == 0;
    if (lost) {
      EXPECT_TRUE(named(damage.file)) << "sales lost and not told; the day holds " << found.size();
    }
    // The next sale: committed with a number no sale of the day had, or
    // refused on a register whose start told of the damaged file (the
    // sales screen tells the refusal itself).
    if (sell(fiveLineSale(7), false, false) == 0) {
      const std::vector<uint16_t> after = receipts();
      EXPECT_EQ(after.size(), found.size() + 1);
      if (!after.empty()) {
        const bool given = sold.count(after.back()) != 0;
        EXPECT_FALSE(given) << "receipt " << after.back() << " given twice";
      }
    } else {
      EXPECT_TRUE(named(damage.file)) << "the next sale refused on a register that opened untold: " << shown();
    }
    ZemtaEnableLastErrorMessage(0);
    varnex_test::restAWhile(*engine);
    engine.reset();
    const std::vector<uint16_t> outside = postedOutside();
    EXPECT_EQ(std::set<uint16_t>(outside.begin(), outside.end()).size(), outside.size())
        << "a sale posted twice outside";
    for (uint16_t n : sold) {
      if (std::count(outside.begin(), outside.end(), n) == 0) {
        EXPECT_TRUE(named(damage.file)) << "sale " << n << " never posted outside, untold; told: " << shown();
      }
    }
  }

  std::vector<uint8_t> manager_;

  void sweepApart(size_t share, size_t shares) { apart([&] { sweep(share, shares); }); }

  void sweep(size_t share, size_t shares) {
    ASSERT_NO_FATAL_FAILURE(powerCutImage());
    const fs::path image = keepCopy(".image");
    // The image whole: the start finds all six sales, posts the four the
    // outside database lacks, and the next sale is the seventh.
    reopen();
    std::vector<uint16_t> all;
    for (uint16_t n = 1; n <= kSales; ++n) all.push_back(n);
    ASSERT_EQ(receipts(), all) << "the image lost sales before any damage";
    const std::vector<Damage> cases = damages(image);
    varnex_test::restAWhile(*engine);
    engine.reset();
    ASSERT_EQ(postedOutside(), all);
    restore(image);
    ASSERT_GT(cases.size(), 0u);
    RecordProperty("damages", static_cast<int>(cases.size()));

    std::vector<varnex_test::KillPoint> mine;
    for (size_t k = share; k < cases.size(); k += shares * damageStride())
      mine.push_back({static_cast<int32_t>(k), static_cast<int32_t>(cases.size()), false, false, ""});
    varnex_test::forEachKillPoint(mine, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
      const Damage& damage = cases[static_cast<size_t>(at.write)];
      asWorker(worker);
      SCOPED_TRACE(damage.text());
      restore(image);
      engine.reset();
      check(damage);
    });
    folder = home_;
    fs::remove_all(image);
  }
};

// A journal cut short (at each block past its header copies) loses the
// sales past the cut, and with them the numbers their entries held. The
// header carries the last sale given, and a linked shop's outside database
// holds the sales it took: with sales 5 and 6 posted outside, or rung while
// the outside database was away, the start names every lost sale with the
// journal, as the last sales, which may not have been recorded (no sound
// entry follows a cut: no damage is told), and the next sale takes a
// number no sale of the day had.
TEST_F(DamageSweepTest, AJournalCutShortGivesNoNumberAgain) {
  apart([&] {
    const fs::path fresh = keepCopy(".fresh");
    for (const bool away : {false, true}) {
      SCOPED_TRACE(away ? "sales 5 and 6 rung while the outside database was away" : "every sale posted outside");
      restore(fresh);
      ASSERT_NO_FATAL_FAILURE(cutOffAfter([&] {
        for (uint16_t n = 1; n <= kSales; ++n) {
          if (n == 5 && away) {
            engine.reset();
            databaseAway();
            reopen();
            if (HasFatalFailure()) return false;
          }
          if (sell(fiveLineSale(n), false, false) != 0) return false;
          if (n == 4 && engine->Journals().Checkpoint() != 0) return false;
        }
        return true;
      }));
      if (away) databaseBack();
      const fs::path image = keepCopy(".image");
      std::vector<uint16_t> all;
      for (uint16_t n = 1; n <= kSales; ++n) all.push_back(n);
      std::vector<uint16_t> posted = all;
      if (away) posted.resize(4);
      ASSERT_EQ(postedOutside(), posted) << "the outside database before the cut";
      // Cut at each block past the header copies, up to the first cut that
      // loses no sale once cuts did: past the entries of sales 5 and 6.
      const int64_t size = static_cast<int64_t>(fs::file_size(image / "LocDat" / "Commit.jnl"));
      int cuts = 0;
      bool pastThem = false;
      for (int64_t at = 2 * 4096; at < size && !pastThem; at += 4096) {
        SCOPED_TRACE("the journal cut at " + std::to_string(at));
        restore(image);
        fs::resize_file(folder / "LocDat" / "Commit.jnl", static_cast<uintmax_t>(at));
        boxes->clear();
        reopen();
        if (HasFatalFailure()) break;
        const std::vector<uint16_t> found = receipts();
        std::string lost;
        for (uint16_t n : all)
          if (std::find(found.begin(), found.end(), n) == found.end()) lost += (lost.empty() ? "" : ", ") + std::to_string(n);
        pastThem = lost.empty() && cuts > 0;
        if (!lost.empty()) {
          ++cuts;
          EXPECT_TRUE(named("Commit.jnl")) << shown();
          EXPECT_NE(shown().find("レシート番号 " + lost + "\n"), std::string::npos) << shown();
          EXPECT_EQ(shown().find("番号の読めない取引"), std::string::npos) << shown();
        }
        EXPECT_EQ(shown().find("コミットジャーナルの一部が壊れていました"), std::string::npos) << shown();
        ASSERT_EQ(sell(fiveLineSale(7), false, false), 0) << shown();
        const std::vector<uint16_t> after = receipts();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back(), kSales + 1) << "lost: " << lost;
        engine.reset();
      }
      EXPECT_GT(cuts, 0) << "no cut lost a sale";
      folder = home_;
      fs::remove_all(image);
    }
    fs::remove_all(fresh);
  });
}

// A journal cut back to its header copies keeps no entry at all: fourteen
// sales rung while the outside database was away are named by their run
// from the header alone (as sales that may not have been recorded), and
// the next sale is the fifteenth.
TEST_F(DamageSweepTest, AJournalCutBackToItsHeaderNamesTheLostSalesByTheirRun) {
  apart([&] {
    constexpr uint16_t kLost = 14;
    ASSERT_NO_FATAL_FAILURE(cutOffAfter([&] {
      engine.reset();
      databaseAway();
      reopen();
      if (HasFatalFailure()) return false;
      for (uint16_t n = 1; n <= kLost; ++n)
        if (sell(fiveLineSale(n), false, false) != 0) return false;
      return true;
    }));
    databaseBack();
    fs::resize_file(folder / "LocDat" / "Commit.jnl", 2 * 4096);
    boxes->clear();
    reopen();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(receipts().empty());
    EXPECT_TRUE(named("Commit.jnl")) << shown();
    EXPECT_NE(shown().find("レシート番号 1～14\n"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("番号の読めない取引"), std::string::npos) << shown();
    ASSERT_EQ(sell(fiveLineSale(kLost + 1), false, false), 0) << shown();
    EXPECT_EQ(receipts(), std::vector<uint16_t>{kLost + 1});
    engine.reset();
  });
}

using DamageSweep = varnex_test::Shares<DamageSweepTest>;
TEST_P(DamageSweep, EachDamagedFileIsToldAndLosesNoSoundSale) { sweepApart(share(), kDamageShares); }
VARNEX_SHARES(DamageSweep, kDamageShares);

// The journal's end as a power cut or the disk leaves it, on images of a
// real run: six sales returned, then a power cut. Each instance takes one
// kind of image:
//  - every run of 1 to 4 blocks of 4 KiB zeroed among the blocks of the
//    last two entries and the last one's seal (a page of flash lost, or a
//    device that drops its last writes), by the runs' lengths (1 and 3, 2
//    and 4);
//  - the sixth sale's one sync torn: every set of the blocks it wrote (a
//    header slot, the entry, its zeros and its seal) missing, zeroed or as
//    they were before it, by how they went missing and by half of the sets.
//    The sale was never returned then: the five before it were.
//  - the sixth sale refused by a full disk after its entry was synced, and
//    the sync that takes the entry back torn: every set of the blocks it
//    wrote (the head, the tail, the seal, the header slot) as they were
//    before it, or zeroed. The clerk had not yet heard of the refusal.
// Across them all no number is given twice (the next sale's is past every
// sale returned), no sale returned is lost untold, no damage is told where
// no sale returned was lost (at most the box that the last sales may not
// have been recorded), and no sale the day's file holds is named lost.
enum class JournalEnd { kZeroed, kTornZeroed, kTornAsBefore, kWithdrawalTorn };
struct JournalEndCase {
  JournalEnd kind;
  int share;  // the runs' lengths in blocks (it and two more); which half of the torn sets; or a withdrawal's
              // blocks as before (0) or zeroed (1)
};
void PrintTo(const JournalEndCase& c, std::ostream* os) { *os << static_cast<int>(c.kind) << "/" << c.share; }
class JournalEndSweepTest : public CommitCrashTest, public ::testing::WithParamInterface<JournalEndCase> {
 protected:
  static constexpr int kSales = 6;
  fs::path journalPath() const { return folder / "LocDat" / "Commit.jnl"; }

  // The receipt numbers a box names after "レシート番号 " (runs "5～8" too).
  static std::set<uint16_t> numbersNamed(const std::string& text) {
    std::set<uint16_t> named;
    const std::string mark = "レシート番号 ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      at += mark.size();
      const size_t line = text.find('\n', at);
      const std::string list = text.substr(at, line == std::string::npos ? std::string::npos : line - at);
      const std::string run = "～";
      size_t i = 0;
      while (i < list.size()) {
        if (!std::isdigit(static_cast<unsigned char>(list[i]))) {
          ++i;
          continue;
        }
        size_t end = i;
        while (end < list.size() && std::isdigit(static_cast<unsigned char>(list[end]))) ++end;
        const int from = std::stoi(list.substr(i, end - i));
        int to = from;
        if (list.compare(end, run.size(), run) == 0) {
          size_t next = end + run.size(), stop = next;
          while (stop < list.size() && std::isdigit(static_cast<unsigned char>(list[stop]))) ++stop;
          if (stop > next) to = std::stoi(list.substr(next, stop - next));
          end = stop;
        }
        for (int n = from; n <= to; ++n) named.insert(static_cast<uint16_t>(n));
        i = end;
      }
    }
    return named;
  }

  // One image: the folder as the cut left it, the journal's bytes `journal`.
  void check(const std::string& journal, int returned) {
    testing_support::writeFileBytes(journalPath().string(), journal);
    boxes->clear();
    reopen();
    if (HasFatalFailure()) return;
    const std::vector<uint16_t> found = receipts();
    ASSERT_LE(boxes->count(), 1u) << boxes->lastText();
    const std::string told = boxes->count() ? boxes->lastText() : std::string();
    const bool damageTold = told.find("コミットジャーナルの一部が壊れていました") != std::string::npos;
    const std::set<uint16_t> named = numbersNamed(told);
    bool lost = false;
    for (uint16_t n = 1; n <= returned; ++n) {
      if (std::count(found.begin(), found.end(), n) != 0) continue;
      lost = true;
      EXPECT_EQ(named.count(n), 1u) << "sale " << n << " lost untold: " << told;
    }
    if (!lost) {
      EXPECT_FALSE(damageTold) << told;
    }
    EXPECT_EQ(varnex_test::keptAsDamaged(folder).empty(), !damageTold);
    for (uint16_t n : found) EXPECT_EQ(named.count(n), 0u) << "sale " << n << " of the day's file named: " << told;
    ASSERT_EQ(sell(fiveLineSale(kSales + 1), false, false), 0) << boxes->lastText();
    const std::vector<uint16_t> after = receipts();
    ASSERT_EQ(after.size(), found.size() + 1);
    EXPECT_GT(after.back(), returned) << "a number given twice; told: " << told;
    engine.reset();
  }
};

TEST_P(JournalEndSweepTest, GivesNoNumberTwiceAndTellsNoDamageItCannotProve) {
  const JournalEndCase c = GetParam();
  const bool withdrawal = c.kind == JournalEnd::kWithdrawalTorn;
  // The sales, the register dying at a power cut after them; the journal
  // as the last sync before the torn one left it (the fifth sale's, or the
  // sixth's entry before it was taken back), kept beside the folder.
  const fs::path beforeLast = folder.string() + ".journal5";
  ASSERT_NO_FATAL_FAILURE(inARegisterThatDies([&] {
    reopen();
    if (engine->Journals().Checkpoint() != 0) return false;
    PowerCut power(folder);
    for (int32_t sale = 1; sale < kSales; ++sale)
      if (sell(fiveLineSale(sale), false, false) != 0) return false;
    fs::copy_file(journalPath(), beforeLast, fs::copy_options::overwrite_existing);
    if (!withdrawal) {
      if (sell(fiveLineSale(kSales), false, false) != 0) return false;
    } else {
      // The day's file refuses the sale once its entry is synced: each
      // sync of the journal is kept, the one before the taking back last.
      std::vector<std::string> synced;
      power.afterSync = [&](const std::string& name) {
        if (fs::path(name).filename() == "Commit.jnl") synced.push_back(testing_support::fileBytes(journalPath().string()));
      };
      {
        varnex_test::RefusedWrites full(platform::kErrorDiskFull, ".prf");
        if (sell(fiveLineSale(kSales), false, false) == 0 || full.Refused() == 0) return false;
      }
      power.afterSync = nullptr;
      if (synced.size() != 2 || synced.back() != testing_support::fileBytes(journalPath().string())) return false;
      testing_support::writeFileBytes(beforeLast.string(), synced.front());
    }
    power.cut();
    return true;
  }));
  const fs::path image = keepCopy(".image");
  const std::string after = testing_support::fileBytes(journalPath().string());
  const std::string before = testing_support::fileBytes(beforeLast.string());
  fs::remove(beforeLast);
  ASSERT_EQ(after.size(), before.size());
  // The last entry's end: in the journal before the taking back, for a
  // withdrawal.
  const fs::path withEntries = withdrawal ? fs::path(folder.string() + ".entries") : journalPath();
  if (withdrawal) testing_support::writeFileBytes(withEntries.string(), before);
  const std::vector<int64_t> entries = journalEntryOffsets(withEntries);
  if (withdrawal) {
    fs::remove(withEntries);
    ASSERT_EQ(journalEntryOffsets(journalPath()).size(), static_cast<size_t>(kSales - 1)) << "the entry taken back";
  }
  ASSERT_EQ(entries.size(), static_cast<size_t>(kSales));
  const auto* bytes = reinterpret_cast<const uint8_t*>((withdrawal ? before : after).data());
  const int64_t lastEnd = entries.back() + getU32(bytes + entries.back(), 4);
  const int64_t sealBlock = (lastEnd + kJournalBlock - 1) / kJournalBlock;
  auto blockOf = [](int64_t at) { return at / kJournalBlock; };

  // The journal's bytes of each image, and how many sales were returned.
  std::vector<std::pair<std::string, int>> images;
  auto withBlocks = [&](const std::vector<int64_t>& blocks, const std::string* from) {
    std::string journal = after;
    for (int64_t b : blocks) {
      const size_t at = static_cast<size_t>(b * kJournalBlock);
      if (from)
        journal.replace(at, kJournalBlock, *from, at, kJournalBlock);
      else
        std::fill_n(journal.begin() + static_cast<std::ptrdiff_t>(at), kJournalBlock, '\0');
    }
    return journal;
  };
  if (c.kind == JournalEnd::kZeroed) {
    for (const int64_t length : {int64_t{c.share}, int64_t{c.share} + 2})
      for (int64_t first = blockOf(entries[kSales - 2]); first + length - 1 <= sealBlock; ++first) {
        std::vector<int64_t> blocks;
        for (int64_t b = first; b < first + length; ++b) blocks.push_back(b);
        images.push_back({withBlocks(blocks, nullptr), kSales});
      }
  } else {
    std::vector<int64_t> written;
    for (int64_t b = 0; b * kJournalBlock < static_cast<int64_t>(after.size()); ++b)
      if (after.compare(static_cast<size_t>(b * kJournalBlock), kJournalBlock, before,
                        static_cast<size_t>(b * kJournalBlock), kJournalBlock) != 0)
        written.push_back(b);
    ASSERT_GE(written.size(), withdrawal ? 2u : 3u) << "the torn sync wrote a slot, the entry and its seal";
    ASSERT_LE(written.size(), 8u);
    ASSERT_TRUE(written.front() < 2 && written.back() == sealBlock);
    const bool asBefore = withdrawal ? c.share == 0 : c.kind == JournalEnd::kTornAsBefore;
    for (uint32_t set = 1; set < (1u << written.size()); ++set) {
      if (!withdrawal && static_cast<int>(set % 2) != c.share) continue;
      std::vector<int64_t> missing;
      for (size_t i = 0; i < written.size(); ++i)
        if (set & (1u << i)) missing.push_back(written[i]);
      images.push_back({withBlocks(missing, asBefore ? &before : nullptr), kSales - 1});
    }
  }
  ASSERT_FALSE(images.empty());
  RecordProperty("images", static_cast<int>(images.size()));
  std::vector<varnex_test::KillPoint> points;
  for (size_t k = 0; k < images.size(); ++k)
    points.push_back({static_cast<int32_t>(k), static_cast<int32_t>(images.size()), false, false, ""});
  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    asWorker(worker);
    SCOPED_TRACE("image " + std::to_string(at.write));
    restore(image);
    check(images[static_cast<size_t>(at.write)].first, images[static_cast<size_t>(at.write)].second);
  });
  folder = home_;
  fs::remove_all(image);
}

const JournalEndCase kJournalEndCases[] = {{JournalEnd::kZeroed, 1},       {JournalEnd::kZeroed, 2},
                                           {JournalEnd::kTornZeroed, 0},   {JournalEnd::kTornZeroed, 1},
                                           {JournalEnd::kTornAsBefore, 0}, {JournalEnd::kTornAsBefore, 1},
                                           {JournalEnd::kWithdrawalTorn, 0}, {JournalEnd::kWithdrawalTorn, 1}};
std::string journalEndName(const ::testing::TestParamInfo<JournalEndCase>& info) {
  const JournalEndCase& c = info.param;
  if (c.kind == JournalEnd::kZeroed) return "Runs" + std::to_string(c.share) + "And" + std::to_string(c.share + 2) + "BlocksZeroed";
  if (c.kind == JournalEnd::kWithdrawalTorn) return c.share == 0 ? "TornWithdrawalAsBefore" : "TornWithdrawalZeroed";
  return std::string(c.kind == JournalEnd::kTornZeroed ? "TornSyncZeroed" : "TornSyncAsBefore") + "Half" +
         std::to_string(c.share + 1);
}
INSTANTIATE_TEST_SUITE_P(JournalEnd, JournalEndSweepTest, ::testing::ValuesIn(kJournalEndCases), journalEndName);

}  // namespace
