// A register selling while, beside it, the receipt tool prints receipts of
// the day again and again and a second register starts on the folder again
// and again (its start takes the files up, replays, checkpoints, connects
// its link, then lets go), each in a process of its own: every sale
// commits, none is refused and no box is shown, with and without the link
// (the shop's own SQLite file through ODBC); the tool and the starts all
// succeed, and the tool changes nothing of the folder.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/sale_lines.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/odbc_hooks.h"
#include "platform/base/precise_clock.h"
#include "support/build_paths.h"
#include "support/commit_code.h"
#include "support/wait_until.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace {

// How long the three go on side by side.
constexpr uint64_t kBesideNs = 10000000000ull;

class BesideRegisterTest : public DemoProject, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    shopLink = GetParam();
    if (shopLink) {
      varnex_test::registerOdbcDrivers();
      if (!varnex_test::sqliteDriverPath()) GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
    }
    DemoProject::SetUp();
    ASSERT_TRUE(open()) << boxes->lastText();
    if (shopLink) {
      ASSERT_TRUE(engine->Link().OdbcIsOpen()) << boxes->lastText();
    }
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  int32_t sell(int32_t apples) {
    BlockOwner block({varnex_test::itemLine(1, apples, 128, varnex_test::demoJan(1)), varnex_test::totalLine(),
                      varnex_test::keyLine(kKeyTrans1, 1, apples * 128)});
    return CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }

  // Runs a program of the tests in a process of its own: its exit status,
  // and its standard error when it failed.
  static int run(const std::string& command, const fs::path& err, std::string* said) {
    const int status = std::system((command + " > /dev/null 2> \"" + err.string() + "\"").c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0 && said->empty()) *said = command + ": " + testing_support::fileBytes(err.string());
    return code;
  }
};

TEST_P(BesideRegisterTest, EverySaleCommitsWhileTheToolPrintsAndAnotherRegisterStarts) {
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  std::atomic<bool> stop{false};
  std::atomic<int> printed{0}, started{0}, finished{0};
  std::string toolFailure, startFailure;
  std::thread tool([&] {
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"") +
                                VARNEX_PRTRECEIPT + "\" \"" + folder.string() + "\" 1";
    while (!stop) {
      if (run(command, folder.string() + ".tool-err", &toolFailure) != 0) break;
      ++printed;
    }
    ++finished;
  });
  std::thread other([&] {
    const std::string command = std::string("\"") + VARNEX_COMMIT_PEER + "\" \"" + folder.string() + "\" 0";
    while (!stop) {
      if (run(command, folder.string() + ".start-err", &startFailure) != 0) break;
      ++started;
    }
    ++finished;
  });
  // The clerk rings sale after sale, far faster than at a counter (a tenth
  // of a second apart), and after each the register's idle tick comes (the
  // engine's clock a second on), as it does between sales at a counter.
  // (A sale rung while another register's files still linger is
  // HeldFilesTest's.)
  uint64_t now = platform::monotonicNanoseconds();
  engine->UseClock([&] { return now; });
  auto idleTick = [&] {
    now = std::max(now, platform::monotonicNanoseconds()) + SaleJournals::kHoldIdleMilliseconds * 1000000;
    engine->ReleaseIdleHolds();
  };
  int32_t sales = 1;
  std::vector<std::string> refused;
  const uint64_t end = platform::monotonicNanoseconds() + kBesideNs;
  while (platform::monotonicNanoseconds() < end) {
    const int32_t apples = 1 + sales % 7;
    if (sell(apples) != 0) refused.push_back("sale " + std::to_string(sales + 1) + ": " + boxes->lastText());
    ++sales;
    idleTick();
    platform::sleepMilliseconds(100);
  }
  // The register stays open, idle, while the tool and the start beside
  // finish, and its tick goes on as the main window's timer does (every
  // fifth of a second): a checkpoint that a tick began beside the register
  // keeps the journal until a later tick finds its syncs done, and the
  // start waits for that tick.
  stop = true;
  while (finished < 2) {
    idleTick();
    platform::sleepMilliseconds(200);
  }
  tool.join();
  other.join();
  EXPECT_TRUE(refused.empty()) << refused.size() << " of " << sales << " refused; the first: " << refused.front();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(toolFailure, "");
  EXPECT_EQ(startFailure, "");
  EXPECT_GT(printed.load(), 0);
  EXPECT_GT(started.load(), 0);
  // Every sale is in the day's file, numbered in turn.
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), sales + 1);
  std::printf("%d sales, %d receipts printed, %d starts beside\n", sales, printed.load(), started.load());

  // The register idle, the tool changes nothing of the folder.
  engine->ReleaseHolds();
  const auto before = varnex_test::snapshot(folder);
  std::string said;
  ASSERT_EQ(run(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"") + VARNEX_PRTRECEIPT + "\" \"" +
                    folder.string() + "\" 1",
                folder.string() + ".tool-err", &said),
            0)
      << said;
  auto after = varnex_test::snapshot(folder);
  for (auto it = after.begin(); it != after.end();) it = it->first.rfind("receipts/", 0) == 0 ? after.erase(it) : ++it;
  auto kept = before;
  for (auto it = kept.begin(); it != kept.end();) it = it->first.rfind("receipts/", 0) == 0 ? kept.erase(it) : ++it;
  EXPECT_TRUE(kept == after) << "the receipt tool changed the folder";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// A register that sells sale after sale as fast as it can (faster than any
// clerk), on a machine kept busy by spinning threads, retakes its files the
// moment its idle tick let them go: a register started beside it still gets
// its turn at them within its wait, every time, and every sale commits.
TEST_P(BesideRegisterTest, AStartBesideARegisterSellingWithoutPauseGetsItsTurn) {
  constexpr int kStarts = 4;
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i)
    busy.emplace_back([&] {
      while (!stop) {
      }
    });
  std::atomic<int> started{0}, tried{0};
  std::string startFailure;
  std::thread other([&] {
    const std::string command = std::string("\"") + VARNEX_COMMIT_PEER + "\" \"" + folder.string() + "\" 0";
    for (int i = 0; i < kStarts; ++i, ++tried)
      if (run(command, folder.string() + ".start-err", &startFailure) == 0) ++started;
  });
  uint64_t now = platform::monotonicNanoseconds();
  engine->UseClock([&] { return now; });
  int32_t sales = 0;
  std::vector<std::string> refused;
  size_t busyAgain = 0;  // refused as busy, and in when rung again
  while (tried < kStarts) {
    if (sell(1 + sales % 7) != 0) {
      const std::string told = boxes->lastText();
      // The checking build's start, many times slower on a machine this
      // loaded, may hold a file past the sale's wait: the sale is then
      // refused as the folder in use, nothing of it written, and goes in
      // when rung again. Anywhere else the start gets its turn in time.
      if (kSlowBuild && told.rfind(SaleRefusedInUseText(), 0) == 0) {
        boxes->clear();
        if (sell(1 + sales % 7) == 0) {
          ++busyAgain;
          ++sales;
          continue;
        }
      }
      refused.push_back("sale " + std::to_string(sales + 1) + ": " + told);
    }
    ++sales;
    now = std::max(now, platform::monotonicNanoseconds()) + SaleJournals::kHoldIdleMilliseconds * 1000000;
    engine->ReleaseIdleHolds();
  }
  stop = true;
  other.join();
  for (std::thread& thread : busy) thread.join();
  EXPECT_EQ(started.load(), kStarts) << startFailure;
  EXPECT_TRUE(refused.empty()) << refused.size() << " of " << sales << " refused; the first: " << refused.front();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), sales + 1);
  if (busyAgain) std::printf("%zu sales refused as busy went in when rung again\n", busyAgain);
  std::printf("%d sales while %d registers started beside\n", sales, started.load());
}

// While a register's start connects its link (each statement it sends the
// outside database, a slow server's among them), the link table is free for
// a register selling beside it: the start holds it only for its own reads.
std::string g_linkTable;
std::atomic<int> g_linkProbes{0}, g_linkHeld{0};

void probeLinkTable(std::string_view) {
  std::thread([] {
    platform::File file = platform::File::open(g_linkTable, platform::kFileRead | platform::kFileWrite,
                                               platform::kShareRead, platform::kOpenExisting);
    ++g_linkProbes;
    if (!file.isOpen()) ++g_linkHeld;
  }).join();
}

using StartBesideTest = varnex_test::ShopLinked<DemoProject>;

std::string linkTableOf(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "POS_ODBC.DBF") return entry.path().string();
  }
  return {};
}

TEST_F(StartBesideTest, LinkTableIsFreeWhileTheStartConnectsItsLink) {
  g_linkTable = linkTableOf(folder);
  ASSERT_FALSE(g_linkTable.empty());
  platform::odbc::setStatementInterposer(probeLinkTable);
  const bool opened = open();
  platform::odbc::setStatementInterposer(nullptr);
  ASSERT_TRUE(opened) << boxes->lastText();
  EXPECT_TRUE(engine->Link().OdbcIsOpen()) << boxes->lastText();
  EXPECT_GT(g_linkProbes.load(), 0);
  EXPECT_EQ(g_linkHeld.load(), 0) << "of " << g_linkProbes.load() << " statements";
}

// A program that holds the link's table past the wait (a backup, a copy)
// while the link connects from its screen is told as what it is: the file
// in use, named, not a read the disk failed. Let go, the link connects.
TEST_F(StartBesideTest, ALinkTableHeldPastTheWaitIsToldInUse) {
  ASSERT_TRUE(open()) << boxes->lastText();
  engine->Journals().ReleaseHolds();
  const std::string table = linkTableOf(folder);
  ASSERT_FALSE(table.empty());
  const fs::path ready = folder / "held.ready", release = folder / "held.release";
  const pid_t holder = fork();
  if (holder == 0) {
    execl(VARNEX_FILE_HOLDER, VARNEX_FILE_HOLDER, table.c_str(), ready.c_str(), release.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(ready); }));
  boxes->clear();
  const int32_t connected = engine->Link().OdbcConnect();
  testing_support::writeFileBytes(release.string(), "");
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(connected, 0);
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  const std::string told = boxes->lastText();
  EXPECT_EQ(told.substr(0, told.find('\n')), SystemErrorText(platform::kErrorSharingViolation)) << told;
  EXPECT_NE(told.find("POS_ODBC.DBF"), std::string::npos) << told;
  boxes->clear();
  EXPECT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
}

INSTANTIATE_TEST_SUITE_P(Link, BesideRegisterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Linked" : "Unlinked"; });

}  // namespace
