// The start on a disk that fails it: a read or a sync refused with the
// disk's I/O error (EIO, error 31) once, as a card or a USB disk does right
// after a power cut, or for good, as a bad block does. The start stops with
// one box that says what the disk did, in the system's words, and calls
// nothing damaged; once the disk works, the next start opens with every sale
// of the journal posted once.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "app/register/demo_project.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/reg_com.h"
#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "support/build_paths.h"
#include "support/kill_loop.h"
#include "support/refused_writes.h"
#include "support/shares.h"
#include "zemta/date.h"

using namespace varnex::reg;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace {

// The point that fails: the n-th read (or sync) of the run, from 0; with
// forGood, every later read of the same place (or sync of the same file)
// fails too. -1: none.
struct FailingDisk {
  int32_t at = -1;
  bool forGood = false;
  int32_t seen = 0;
  std::string path;
  int64_t position = -1;

  bool fails(const std::string& p, int64_t pos) {
    if (!path.empty()) return forGood && p == path && pos == position;
    if (seen++ != at) return false;
    path = p;
    position = pos;
    return true;
  }
};
FailingDisk g_reads, g_syncs;
std::mutex g_diskMutex;  // a checkpoint syncs beside the register

uint32_t refuseRead(const std::string& path, int64_t position, uint32_t) {
  std::lock_guard<std::mutex> lock(g_diskMutex);
  return g_reads.fails(path, position) ? static_cast<uint32_t>(platform::kErrorGenFailure) : 0u;
}
bool allowSync(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_diskMutex);
  return !g_syncs.fails(path, -1);
}

// Whether a text (CP932) holds a backslash of its own, not the second byte
// of a double-byte character.
bool hasBackslash(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ++i;
    else if (c == '\\') return true;
  }
  return false;
}

// The files that hold sales: the tables and the daily receipt files, by name.
std::map<std::string, std::string> salesFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : varnex_test::snapshot(folder)) {
    std::string ext = fs::path(name).extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext == ".DBF" || ext == ".PRF") files[name] = bytes;
  }
  return files;
}

// The points 0 to count - 1 of a sweep, each a failing read, sync or write
// by its number: every one, or in the checking build a spread of them.
std::vector<varnex_test::KillPoint> sweptPoints(int32_t count) {
#if defined(__SANITIZE_ADDRESS__)
  const int32_t stride = 7;
#else
  const int32_t stride = 1;
#endif
  std::vector<varnex_test::KillPoint> points;
  for (int32_t n = 0; n < count; n += stride) {
    varnex_test::KillPoint point;
    point.write = n;
    point.of = count;
    points.push_back(point);
  }
  return points;
}

class StartDiskTest : public DemoProject {
 protected:
  void TearDown() override {
    platform::setReadRefuser(nullptr);
    platform::setSyncInterposer(nullptr);
    engine.reset();
    for (const auto& entry : fs::directory_iterator(folder.parent_path()))
      if (entry.path().filename().string().rfind(folder.filename().string() + ".", 0) == 0) fs::remove_all(entry.path());
    DemoProject::TearDown();
  }
  // The demo shop as a register left it when it was switched off right
  // after a sale: the sale's entry in the journal, to be replayed and
  // checkpointed by the next start.
  void leaveASaleInTheJournal() {
    const std::string command = std::string("\"") + VARNEX_COMMIT_PEER + "\" \"" + folder.string() + "\" 1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  bool startOn(const fs::path& at) {
    boxes->clear();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(at.string());
    return engine->Open() != 0;
  }
};

// Every read and every sync of a start with a sale to replay fails in turn,
// once and for good, with the library's own boxes on as in the register.
// Each costs three starts: the points are shared out among tests.
constexpr size_t kStartDiskShares = 12;
class StartDiskSweepTest : public StartDiskTest {
 protected:
  void sweep(size_t share);
};

void StartDiskSweepTest::sweep(size_t share) {
  ASSERT_NO_FATAL_FAILURE(leaveASaleInTheJournal());
  const fs::path shop = folder.string() + ".shop";
  fs::remove_all(shop);
  fs::copy(folder, shop, fs::copy_options::recursive);
  ZemtaEnableLastErrorMessage(1);
  // A start on a working disk: how many reads and syncs it makes, and what
  // the sales' files hold after it.
  platform::setReadRefuser(&refuseRead);
  platform::setSyncInterposer(&allowSync);
  g_reads = {};
  g_syncs = {};
  ASSERT_TRUE(startOn(folder)) << boxes->lastText();
  ASSERT_EQ(boxes->count(), 0u) << boxes->lastText();
  engine.reset();
  const int32_t reads = g_reads.seen, syncs = g_syncs.seen;
  ASSERT_GT(reads, 0);
  ASSERT_GT(syncs, 0);
  const auto expected = salesFiles(folder);

  const std::string readText = "指定されたデバイスから読み取れません。";
  const std::string failedText = "システムに接続されたデバイスが機能していません。";
  const std::string refusedStart = "\nアプリケーションの起動に失敗しました";
  // Each point is one failing read or sync: write is its number, and the
  // syncs follow the reads.
  const std::vector<varnex_test::KillPoint> points =
      varnex_test::shareOf(sweptPoints(reads + syncs), share, kStartDiskShares);
  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& point,
                                                                       size_t worker) {
    const fs::path at = folder.string() + ".worker" + std::to_string(worker);
    for (const bool forGood : {false, true}) {
      const bool isRead = point.write < reads;
      SCOPED_TRACE((isRead ? "read " + std::to_string(point.write) : "sync " + std::to_string(point.write - reads)) +
                   (forGood ? " for good" : " once"));
      fs::remove_all(at);
      fs::copy(shop, at, fs::copy_options::recursive);
      g_reads = FailingDisk{};
      g_reads.at = isRead ? point.write : -1;
      g_reads.forGood = forGood;
      g_syncs = FailingDisk{};
      g_syncs.at = isRead ? -1 : point.write - reads;
      g_syncs.forGood = forGood;
      const bool opened = startOn(at);
      engine.reset();
      // A start that went on made nothing of the failure; one that stopped
      // says what the disk did, and only that.
      if (!opened || boxes->count() > 0) {
        ASSERT_FALSE(opened) << boxes->lastText();
        ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
        const std::string& text = boxes->lastText();
        EXPECT_TRUE(text.rfind(readText, 0) == 0 || text.rfind(failedText, 0) == 0) << text;
        EXPECT_EQ(text.substr(text.size() - refusedStart.size()), refusedStart) << text;
        EXPECT_FALSE(hasBackslash(text)) << text;
      }
      g_reads = {};
      g_syncs = {};
      ASSERT_TRUE(startOn(at)) << boxes->lastText();
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      engine.reset();
      EXPECT_TRUE(salesFiles(at) == expected);
    }
  });
}

using StartDiskSweep = varnex_test::Shares<StartDiskSweepTest>;
TEST_P(StartDiskSweep, AReadOrSyncTheDiskFailsIsToldAsSuchAndTheNextStartLosesNothing) { sweep(share()); }
VARNEX_SHARES(StartDiskSweep, kStartDiskShares);

// The shop as the demo tool makes it, linked to its own outside database.
using LinkedStartDiskTest = varnex_test::ShopLinked<StartDiskTest>;

// Reads of one file, counted from 0: the at-th fails once with the disk's
// I/O error.
struct FileReads {
  std::string name;
  int32_t at = -1;
  int32_t seen = 0;
};
FileReads g_fileReads;
uint32_t refuseFileRead(const std::string& path, int64_t, uint32_t) {
  std::lock_guard<std::mutex> lock(g_diskMutex);
  if (fs::path(path).filename() != g_fileReads.name) return 0;
  return g_fileReads.seen++ == g_fileReads.at ? uint32_t{platform::kErrorGenFailure} : 0u;
}

// Each read of the link's own table at a start fails in turn, once, with
// the library's own boxes on: the start (or the link, which then waits for
// the disk) tells it in one box at most, never two for the one read. Each
// read costs two linked starts: the reads are shared out among tests, and
// among workers, each on a copy of the shop.
constexpr size_t kLinkTableReadShares = 3;
class LinkTableReadTest : public LinkedStartDiskTest {
 protected:
  void sweep(size_t share) {
    ZemtaEnableLastErrorMessage(1);
    platform::setReadRefuser(&refuseFileRead);
    g_fileReads = {"POS_ODBC.DBF", -1, 0};
    ASSERT_TRUE(startOn(folder)) << boxes->lastText();
    ASSERT_EQ(boxes->count(), 0u) << boxes->lastText();
    engine.reset();
    const int32_t reads = g_fileReads.seen;
    ASSERT_GT(reads, 1);
    const fs::path shop = folder.string() + ".shop";
    fs::remove_all(shop);
    fs::copy(folder, shop, fs::copy_options::recursive);
    std::vector<varnex_test::KillPoint> points;
    for (int32_t n = static_cast<int32_t>(share); n < reads; n += static_cast<int32_t>(kLinkTableReadShares))
      points.push_back({n, reads, false, false, ""});
    varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& point,
                                                                         size_t worker) {
      const int32_t n = point.write;
      SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
      const fs::path at = folder.string() + ".worker" + std::to_string(worker);
      fs::remove_all(at);
      fs::copy(shop, at, fs::copy_options::recursive);
      g_fileReads = {"POS_ODBC.DBF", n, 0};
      const bool opened = startOn(at);
      std::string texts;
      for (const auto& box : boxes->shown()) texts += "[" + box.text + "]";
      EXPECT_LE(boxes->count(), 1u) << texts;
      if (!opened) {
        EXPECT_EQ(boxes->count(), 1u) << texts;
      }
      engine.reset();
      g_fileReads = {};
      ASSERT_TRUE(startOn(at)) << boxes->lastText();
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      engine.reset();
    });
  }
};
using LinkTableRead = varnex_test::Shares<LinkTableReadTest>;
TEST_P(LinkTableRead, AReadOfTheLinkTableTheDiskFailsIsToldOnce) { sweep(share()); }
VARNEX_SHARES(LinkTableRead, kLinkTableReadShares);

// A start that builds an index anew (one cut short) meets a full disk at
// each of its writes in turn (a spread of them in the checking build), the
// shop's link defined and the library's own boxes on as in the register: a
// start that stops, or goes on with something to tell, says it in one box
// that names the disk's own fault, in the system's words, and blames
// neither the outside database nor the data folder, nor calls anything
// damaged. Once the disk has room the next start opens without a box.
// Each write costs two linked starts: the writes are shared out among
// tests, and among workers, each on a copy of the shop.
constexpr size_t kFullDiskStartShares = 3;
using FullDiskLinkedStart = varnex_test::Shares<LinkedStartDiskTest>;
TEST_P(FullDiskLinkedStart, AtAStartThatBuildsAnIndexIsToldAsSuch) {
  const fs::path index = folder / "LocDat" / "PLU_CODE.BXX";
  ASSERT_TRUE(fs::exists(index));
  fs::resize_file(index, fs::file_size(index) / 2);
  const fs::path shop = folder.string() + ".shop";
  fs::remove_all(shop);
  fs::copy(folder, shop, fs::copy_options::recursive);
  ZemtaEnableLastErrorMessage(1);
  int32_t writes = 0;
  {
    varnex_test::RefusedWrites none(platform::kErrorDiskFull, "", INT32_MAX);
    ASSERT_TRUE(startOn(folder)) << boxes->lastText();
    writes = none.Seen();
  }
  ASSERT_EQ(boxes->count(), 0u) << boxes->lastText();
  engine.reset();
  ASSERT_GT(writes, 10);
  const std::string full = SystemErrorText(platform::kErrorDiskFull);
  const std::vector<varnex_test::KillPoint> points =
      varnex_test::shareOf(sweptPoints(writes), share(), kFullDiskStartShares);
  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& point,
                                                                       size_t worker) {
    SCOPED_TRACE("the disk full from write " + std::to_string(point.write) + " of " + std::to_string(writes));
    const fs::path at = folder.string() + ".worker" + std::to_string(worker);
    fs::remove_all(at);
    fs::copy(shop, at, fs::copy_options::recursive);
    bool opened = false;
    {
      varnex_test::RefusedWrites disk(platform::kErrorDiskFull, "", point.write);
      opened = startOn(at);
    }
    const std::vector<platform::MessageBoxRequest> told = boxes->shown();
    std::string texts;
    for (const auto& box : told) texts += "[" + box.text + "]";
    if (!opened) {
      EXPECT_EQ(told.size(), 1u) << texts;
    }
    EXPECT_LE(told.size(), 1u) << texts;
    if (!told.empty()) {
      const std::string& text = told[0].text;
      EXPECT_NE(text.find(full), std::string::npos) << text;
      EXPECT_EQ(text.find("外部データベース"), std::string::npos) << text;
      EXPECT_EQ(text.find("データフォルダ"), std::string::npos) << text;
      EXPECT_EQ(text.find("壊れ"), std::string::npos) << text;
    }
    engine.reset();
    ASSERT_TRUE(startOn(at)) << boxes->lastText();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    engine.reset();
  });
}
VARNEX_SHARES(FullDiskLinkedStart, kFullDiskStartShares);

// Something that is no plain file in the place of a file the start opens
// (a named pipe, a folder, links that loop, a device): the start never
// waits on it, and stops there with one box that names the file and what
// stands in its place (a mark no sale left, or the notes while no sale
// waits for the link, too: the register would meet it at a sale). The start runs in a process of its own under a
// watchdog, so that one that hangs fails the test.
TEST_F(StartDiskTest, NoPlainFileInAFilesPlaceHangsTheStartOrIsToldAsSomethingElse) {
  ASSERT_NO_FATAL_FAILURE(leaveASaleInTheJournal());
  engine.reset();
  const fs::path shop = folder.string() + ".shop";
  fs::remove_all(shop);
  fs::copy(folder, shop, fs::copy_options::recursive);
  uint16_t today = 0;
  GetDate(&today, nullptr);
  std::string table;
  for (const auto& e : fs::directory_iterator(folder / "LocDat"))
    if (e.path().extension() == ".DBF" && (table.empty() || e.path().filename().string() < table))
      table = e.path().filename().string();
  ASSERT_FALSE(table.empty());
  const std::string files[] = {"LocDat/Commit.mend", "LocDat/Commit.due", "LocDat/Commit.jnl",
                               "LocDat/" + ReceiptFileName(today), "LocDat/Outside.jnl", "LocDat/Outside.due",
                               "LocDat",  "LocDat/" + table};
  enum class Kind { kPipe, kFolder, kLoop, kDevice };
  const struct {
    const char* what;
    Kind kind;
    const char* told;
  } kinds[] = {
      {"a named pipe", Kind::kPipe, "ファイルのある場所に名前付きパイプ (FIFO) があり、ファイルとして開けません。"},
      {"a folder", Kind::kFolder, "ファイルのある場所にフォルダーがあり、ファイルとして開けません。"},
      {"links that loop", Kind::kLoop, "シンボリック リンクが輪になっていて、ファイルにたどり着けません。"},
      {"a device", Kind::kDevice, "ファイルのある場所にデバイスがあり、ファイルとして開けません。"},
  };
  // The loop and the device are made as links: in a file's own place a
  // link is told as such, whatever it leads to (own_files_test.cpp); in the
  // place of the folder LocDat, as what it leads to.
  const std::string linkTold = "ファイルのある場所にシンボリック リンクがあり、ファイルとして開けません。";
  for (const std::string& file : files) {
    for (const auto& k : kinds) {
      // A folder in the place of the folder LocDat is no fault.
      if (file == "LocDat" && k.kind == Kind::kFolder) continue;
      SCOPED_TRACE(file + ": " + k.what);
      fs::remove_all(folder);
      fs::copy(shop, folder, fs::copy_options::recursive);
      const fs::path path = folder / file;
      fs::remove_all(path);
      switch (k.kind) {
        case Kind::kPipe: ASSERT_EQ(::mkfifo(path.c_str(), 0660), 0); break;
        case Kind::kFolder: fs::create_directory(path); break;
        case Kind::kLoop: fs::create_symlink(path.filename(), path); break;
        case Kind::kDevice: fs::create_symlink("/dev/null", path); break;
      }
      int report[2];
      ASSERT_EQ(::pipe(report), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(report[0]);
        const bool opened = startOn(folder);
        std::string said = (opened ? "1" : "0") + std::to_string(boxes->count()) + boxes->lastText();
        const bool written = ::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        engine.reset();
        _exit(written ? 0 : 1);
      }
      ::close(report[1]);
      // The watchdog: a start that does not end within its time hangs.
      std::string said;
      bool hung = false;
      for (;;) {
        pollfd wait = {report[0], POLLIN, 0};
        if (::poll(&wait, 1, 20000) <= 0) {
          hung = true;
          break;
        }
        char buffer[4096];
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
      }
      ::close(report[0]);
      if (hung) ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_FALSE(hung) << "the start hung";
      if (hung || said.size() < 2) continue;
      const std::string boxes = said.substr(1, 1), text = said.substr(2);
      EXPECT_EQ(said[0], '0') << "the start opened";
      EXPECT_EQ(boxes, "1") << text;
      const bool link = (k.kind == Kind::kLoop || k.kind == Kind::kDevice) && file != "LocDat";
      EXPECT_NE(text.find(link ? linkTold : std::string(k.told)), std::string::npos) << text;
      EXPECT_NE(text.find(path.string()), std::string::npos) << text;
    }
  }
  fs::remove_all(folder);
  fs::copy(shop, folder, fs::copy_options::recursive);
  fs::remove_all(shop);
}

}  // namespace
