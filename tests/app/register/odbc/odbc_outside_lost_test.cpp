// What the outside database does behind the register's back: a file of it
// removed while the register was shut (a cleanup script taking the shop's
// SQLite -wal), and a table of it locked by another connection.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/register/engine/journal.h"
#include "app/register/engine/outside_queue.h"
#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "support/kill_loop.h"

using namespace varnex::reg;
namespace fs = std::filesystem;

namespace {

template <class Shop>
class Lost : public Shop {
 protected:
  using Shop::boxes;
  using Shop::folder;
  using Shop::outside;
  using Shop::start;
  using Shop::sell;

  std::string errorLog() { return testing_support::fileBytes((folder / "Error.log").string()); }
  std::string told() {
    std::string all;
    for (const platform::MessageBoxRequest& box : boxes->shown()) all += box.text + "\n----\n";
    return all;
  }
  // A register that sells 1 and 2 apples, posted and marked posted in its
  // journal, and stops dead (killed: the journal still holds them).
  void twoSalesThenKilled() {
    outside.close();
    const pid_t child = fork();
    if (child == 0) {
      start();
      const bool sold = sell(1) == 0 && sell(2) == 0;
      ::_exit(sold && !testing::Test::HasFailure() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  size_t boxesWith(const std::string& words) {
    size_t n = 0;
    for (const platform::MessageBoxRequest& box : boxes->shown()) n += box.text.find(words) != std::string::npos;
    return n;
  }
};

template <varnex_test::Backend kBackend>
class OnBackend : public Lost<varnex_test::LinkedShop> {
 protected:
  varnex_test::Backend backend() const override { return kBackend; }
};

using OutsideWalLostTest = OnBackend<varnex_test::Backend::SQLite>;
using OutsideTableLockedTest = OnBackend<varnex_test::Backend::PostgreSQL>;

const char kPostedAgain[] = "外部データベースから、送ったはずの取引が失われていました";
const char kFromDayFile[] = "外部データベースに、本日のレシートファイルの取引がありませんでした";

// Sales the register posted and marked posted in its journal, then stopped
// dead (killed, so the journal still holds them): the shop's SQLite file in
// WAL mode kept them in its -wal alone, which a cleanup removed with the
// -shm while the register was shut. The next start finds them missing
// outside, posts them again, once, and says so; a start after that says
// nothing more.
TEST_F(OutsideWalLostTest, SalesLostWithTheWalArePostedAgainAtTheStartAndTold) {
  exec("PRAGMA journal_mode=WAL");
  twoSalesThenKilled();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::exists(database + "-wal"));
  fs::remove(database + "-wal");
  fs::remove(database + "-shm");
  ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
  ASSERT_EQ(one("SELECT COUNT(*) FROM sales"), "0") << "the sales went with the -wal";

  boxes->clear();
  start();
  expectOutsideHolds({1, 2});
  ASSERT_EQ(boxesWith(kPostedAgain), 1u) << told();
  const std::string box = told();
  EXPECT_NE(box.find("レシート番号 0001"), std::string::npos) << box;
  EXPECT_NE(box.find("レシート番号 0002"), std::string::npos) << box;
  EXPECT_NE(box.find("-wal"), std::string::npos) << box;
  EXPECT_NE(errorLog().find("posted again"), std::string::npos) << errorLog();
  ASSERT_EQ(sell(3), 0) << boxes->lastText();
  expectOutsideHolds({1, 2, 3});
  engine.reset();

  boxes->clear();
  start();
  EXPECT_EQ(boxesWith(kPostedAgain), 0u) << told();
  expectOutsideHolds({1, 2, 3});
}

// As above, but the start after the loss finds the outside file out of
// reach (a folder in its place), and the register is shut before it is back:
// the journal's checkpoint lets the sales' entries go, and their look-up goes
// on in the notes file. The start with the file back posts again, once, what
// the file lost, and says so; what it still holds is only looked up. A
// start after that says nothing more, and no note is left.
TEST_F(OutsideWalLostTest, SalesToCheckOutsideOutlastTheJournalsCheckpoint) {
  const fs::path saved = folder.string() + ".saved";
  saveFolder(saved);
  for (const bool walLost : {true, false}) {
    SCOPED_TRACE(walLost ? "the -wal removed" : "the -wal kept");
    if (walLost) exec("PRAGMA journal_mode=WAL");
    twoSalesThenKilled();
    if (HasFatalFailure()) return;
    if (walLost) {
      fs::remove(database + "-wal");
      fs::remove(database + "-shm");
    }
    fs::rename(database, database + ".away");
    fs::create_directories(database);

    boxes->clear();
    start(false);
    ASSERT_EQ(sell(3), 0) << boxes->lastText();
    ASSERT_EQ(engine->Journals().Checkpoint(), 0);
    engine.reset();
    EXPECT_EQ(boxesWith(kPostedAgain), 0u) << told();

    fs::remove(database);
    fs::rename(database + ".away", database);
    boxes->clear();
    start();
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
    expectOutsideHolds({1, 2, 3});
    const std::string box = told();
    if (walLost) {
      ASSERT_EQ(boxesWith(kPostedAgain), 1u) << box;
      EXPECT_NE(box.find("レシート番号 0001"), std::string::npos) << box;
      EXPECT_NE(box.find("レシート番号 0002"), std::string::npos) << box;
      EXPECT_EQ(box.find("レシート番号 0003"), std::string::npos) << box;
    } else {
      EXPECT_EQ(boxes->count(), 0u) << box;
    }
    EXPECT_FALSE(waitingNotes());
    engine.reset();

    boxes->clear();
    start();
    EXPECT_EQ(boxesWith(kPostedAgain), 0u) << told();
    expectOutsideHolds({1, 2, 3});
    engine.reset();
    if (HasFailure()) return;
    // The next round on a fresh day's files and outside file (in the
    // folder): the day's file of this round would send its sales again.
    restoreFolder(saved);
  }
  fs::remove_all(saved);
}

// Sales a register posted and closed cleanly after (so that its journal no
// longer holds them) are lost outside while it is shut: the shop's SQLite
// file put back from an older copy of itself, or its -wal removed after
// another program kept the file open all along (so that no checkpoint took
// them into the file), or the rows deleted on the server. The next start
// finds them missing through the day's file, posts each again from it,
// once, and tells how many and which in one box; the sales still outside
// stay as they are, and a start after that says nothing more.
class OutsideLostWhileShutTest : public Lost<varnex_test::LinkedShopTest> {
 protected:
  // Another program holding the shop's SQLite file open in a read
  // transaction of its own, until it is killed: no checkpoint passes it,
  // and its end leaves the -wal as it was.
  pid_t holdOpen() {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      ::close(ready[0]);
      platform::odbc::Connection reader;
      if (!reader.open(connectString) || !reader.setAutoCommit(false)) ::_exit(1);
      auto read = platform::odbc::Statement::allocate(reader);
      if (!read || !read->execute("SELECT COUNT(*) FROM sales") ||
          read->fetch() != platform::odbc::Statement::Fetch::Row)
        ::_exit(1);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool holds = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (child > 0 && !holds) ::waitpid(child, nullptr, 0);
    return holds ? child : -1;
  }
  void removeWal() {
    fs::remove(database + "-wal");
    fs::remove(database + "-shm");
  }
};
VARNEX_ODBC_BACKENDS(OutsideLostWhileShutTest);

TEST_P(OutsideLostWhileShutTest, SalesOfTheDaysFileLostOutsideArePostedAgainAtTheStartAndTold) {
  enum class Loss { OlderCopy, WalRemoved, RowsDeleted };
  std::vector<std::pair<Loss, const char*>> losses;
  if (GetParam() == varnex_test::Backend::SQLite)
    losses = {{Loss::OlderCopy, "an older copy of the file put back"},
              {Loss::WalRemoved, "the -wal removed after another program kept the file open"}};
  else
    losses = {{Loss::RowsDeleted, "the rows deleted"}};
  // Each sale sells as many apples as its receipt number, the rounds one
  // after the other on the same day.
  std::vector<int32_t> sold;
  auto receipt = [](int32_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "レシート番号 %04d", n);
    return std::string(text);
  };
  for (const auto& [loss, what] : losses) {
    SCOPED_TRACE(what);
    const int32_t kept = static_cast<int32_t>(sold.size()) + 1, lost1 = kept + 1, lost2 = kept + 2;
    const std::string older = database + ".older";
    if (loss == Loss::WalRemoved) exec("PRAGMA journal_mode=WAL");
    start();
    ASSERT_EQ(sell(kept), 0) << boxes->lastText();
    engine.reset();
    pid_t holder = -1;
    if (loss != Loss::RowsDeleted) outside.close();
    if (loss == Loss::OlderCopy) fs::copy_file(database, older, fs::copy_options::overwrite_existing);
    if (loss == Loss::WalRemoved) {
      ASSERT_GT(holder = holdOpen(), 0);
    }
    start();
    ASSERT_EQ(sell(lost1), 0) << boxes->lastText();
    ASSERT_EQ(sell(lost2), 0) << boxes->lastText();
    engine.reset();
    if (loss == Loss::OlderCopy) {
      removeWal();
      fs::copy_file(older, database, fs::copy_options::overwrite_existing);
      fs::remove(older);
    } else if (loss == Loss::WalRemoved) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
      ASSERT_TRUE(fs::exists(database + "-wal"));
      removeWal();
    } else {
      exec("DELETE FROM sales WHERE qty > " + std::to_string(kept));
      exec("DELETE FROM varnex_posted WHERE receipt > " + std::to_string(kept));
      exec("UPDATE plu SET stock = stock + " + std::to_string(lost1 + lost2));
    }
    if (!outside.isOpen()) {
      ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
    }
    sold.push_back(kept);
    ASSERT_EQ(one("SELECT COUNT(*) FROM sales"), std::to_string(sold.size())) << "the last two sales lost outside";

    boxes->clear();
    start();
    sold.push_back(lost1);
    sold.push_back(lost2);
    expectOutsideHolds(sold);
    ASSERT_EQ(boxesWith(kFromDayFile), 1u) << told();
    EXPECT_EQ(boxes->count(), 1u) << told();
    const std::string box = told();
    EXPECT_NE(box.find("次の 2 件の取引"), std::string::npos) << box;
    EXPECT_EQ(box.find(receipt(kept)), std::string::npos) << box;
    EXPECT_NE(box.find(receipt(lost1)), std::string::npos) << box;
    EXPECT_NE(box.find(receipt(lost2)), std::string::npos) << box;
    EXPECT_NE(errorLog().find("posted again"), std::string::npos) << errorLog();
    engine.reset();

    boxes->clear();
    start();
    EXPECT_EQ(boxes->count(), 0u) << told();
    expectOutsideHolds(sold);
    engine.reset();
    if (HasFailure()) return;
  }
}

// A backlog lost outside goes out in slices: the start posts one slice, and
// each idle tick after it the next, never the whole at once; the box comes
// once, when the last has gone, with how many.
TEST_P(OutsideLostWhileShutTest, ALargeBacklogGoesOutInSlicesAndIsToldOnceAtItsEnd) {
  start();
  for (int32_t apples = 1; apples <= 7; ++apples) ASSERT_EQ(sell(apples), 0) << boxes->lastText();
  engine.reset();
  exec("DELETE FROM sales WHERE qty > 1");
  exec("DELETE FROM varnex_posted WHERE receipt > 1");
  exec("UPDATE plu SET stock = stock + 27");
  // A clock that runs most of a slice at each reading: a slice holds a sale
  // or two.
  uint64_t now = platform::monotonicNanoseconds();
  engineClock = [&now] { return now += OutsideQueue::kRepostSliceMs * 600000; };
  boxes->clear();
  start();
  const size_t left = engine->OutsideSales().Count();
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, 6u);
  EXPECT_EQ(boxesWith(kFromDayFile), 0u) << told();
  for (int tick = 0; tick < 20 && engine->OutsideSales().Count() > 0; ++tick) {
    const size_t before = engine->OutsideSales().Count();
    engine->Link().OdbcReconnectWhenDue();
    EXPECT_LT(engine->OutsideSales().Count(), before) << "tick " << tick;
  }
  EXPECT_EQ(engine->OutsideSales().Count(), 0u);
  expectOutsideHolds({1, 2, 3, 4, 5, 6, 7});
  ASSERT_EQ(boxesWith(kFromDayFile), 1u) << told();
  EXPECT_NE(told().find("次の 6 件の取引"), std::string::npos) << told();
  engine.reset();
  engineClock = nullptr;
}

// The table of posted sales dropped while the register is shut: the start
// makes it again, and it knows none of the day's sales, which the sales
// table still holds. None of them goes out again; later sales go out once.
TEST_P(OutsideLostWhileShutTest, ATableOfPostedSalesDroppedWhileShutSendsNothingTwice) {
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  ASSERT_EQ(sell(2), 0) << boxes->lastText();
  engine.reset();
  exec("DROP TABLE varnex_posted");
  for (int round = 0; round < 2; ++round) {
    boxes->clear();
    start();
    restAWhile();
    EXPECT_EQ(one("SELECT COUNT(*) FROM sales"), std::to_string(2 + round));
    EXPECT_EQ(boxesWith(kFromDayFile), 0u) << told();
    if (round == 0) {
      ASSERT_EQ(sell(3), 0) << boxes->lastText();
    }
    engine.reset();
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted"), "1");
}

// The start that posts again the sales the outside database lost, killed
// at each of its writes: after the kill and the next start every sale is
// outside once, and unless the killed start had told them (and forgotten
// them) already, the next start names both lost sales in one box, those
// the killed start posted among them.
class OutsideLostStartCrashTest : public Lost<varnex_test::OverBackendsShared<varnex_test::LinkedShop>> {};
constexpr size_t kStartShares = 6;
VARNEX_ODBC_BACKENDS_SHARES(OutsideLostStartCrashTest, kStartShares);

TEST_P(OutsideLostStartCrashTest, AStartKilledBeforeItsBoxLeavesTheSalesToTheNextStartsBox) {
  start();
  for (int32_t apples = 1; apples <= 3; ++apples) ASSERT_EQ(sell(apples), 0) << boxes->lastText();
  engine.reset();
  exec("DELETE FROM sales WHERE qty > 1");
  exec("DELETE FROM varnex_posted WHERE receipt > 1");
  exec("UPDATE plu SET stock = stock + 5");
  const fs::path saved = folder.string() + ".saved";
  saveOutside();
  saveFolder(saved);
  // The engine's clock stands still: the start's one slice of lost sales
  // then holds both on a loaded machine too, and each run of the start
  // makes the same writes as the one counted.
  const uint64_t still = platform::monotonicNanoseconds();
  engineClock = [still] { return still; };
  const auto work = [&]() { start(); };
  const varnex_test::Writes writes = varnex_test::countWritesInChild(work);
  // The told sales forgotten: the removal of the file that kept them.
  int32_t forgotten = -1;
  for (size_t k = 0; k < writes.size(); ++k)
    if (writes[k].path == "<Reposted.jnl removed>") forgotten = static_cast<int32_t>(k);
  ASSERT_GE(forgotten, 0) << "the start posted the lost sales again and told them";
  for (const varnex_test::KillPoint& at : varnex_test::shareOf(varnex_test::killPoints(writes), share(), kStartShares)) {
    SCOPED_TRACE(at.text());
    restoreFolder(saved);
    restoreOutside();
    ASSERT_TRUE(varnex_test::killedAt(at, work));
    boxes->clear();
    start();
    expectOutsideHolds({1, 2, 3});
    const std::string box = told();
    if (at.write < forgotten) {
      ASSERT_EQ(boxesWith(kFromDayFile), 1u) << box;
    }
    if (boxesWith(kFromDayFile) != 0) {
      EXPECT_NE(box.find("次の 2 件の取引"), std::string::npos) << box;
      EXPECT_NE(box.find("レシート番号 0002"), std::string::npos) << box;
      EXPECT_NE(box.find("レシート番号 0003"), std::string::npos) << box;
    }
    engine.reset();
    if (HasFailure()) break;
  }
  fs::remove_all(saved);
}

// The note of the sales a start posted again, kept until its box is shown,
// as a start killed before that box leaves it: sales 2, 3 and 4 the outside
// database had lost, posted again from the day's file (the outside database
// holds them now), one entry each. The note is read back as the box is up.
class OutsideRepostedNoteTest : public OnBackend<varnex_test::Backend::SQLite> {
 protected:
  // An entry: the sale's closing record, its flag and their CRC-32.
  static constexpr size_t kEntry = line::kSize + 8;
  std::string note() const { return (folder / "LocDat" / "Reposted.jnl").string(); }
  void SetUp() override {
    OnBackend::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start();
    for (int32_t apples = 1; apples <= 4; ++apples) ASSERT_EQ(sell(apples), 0) << boxes->lastText();
    engine.reset();
    loseThree();
    boxes->whileShown([this](const platform::MessageBoxRequest&) { kept = testing_support::fileBytes(note()); });
    start();
    engine.reset();
    ASSERT_EQ(kept.size(), 3 * kEntry) << told();
    ASSERT_EQ(testing_support::fileBytes(note()), "") << "told and forgotten";
    boxes->clear();
  }
  // Sales 2, 3 and 4 gone from the outside database.
  void loseThree() {
    exec("DELETE FROM sales WHERE qty > 1");
    exec("DELETE FROM varnex_posted WHERE receipt > 1");
    exec("UPDATE plu SET stock = stock + 9");
  }
  // Another register's entry: a sale under another receipt number (its
  // high byte marked), kept as posted again.
  std::string otherEntry(char mark) const {
    std::string other = kept.substr(0, kEntry);
    other[77] ^= mark;
    const uint32_t crc = JournalCrc32(reinterpret_cast<const uint8_t*>(other.data()), line::kSize + 4);
    for (int b = 0; b < 4; ++b) other[line::kSize + 4 + b] = static_cast<char>(crc >> (8 * b));
    return other;
  }
  void putBack(const std::string& bytes) const { testing_support::writeFileBytes(note(), bytes); }
  // A test stopped half way leaves no hook of the disk behind.
  void TearDown() override {
    platform::setReadRefuser(nullptr);
    platform::setSyncInterposer(nullptr);
    platform::setWriteInterposer(nullptr);
    OnBackend::TearDown();
  }
  // The box that names the sales posted again: how many, and which.
  void expectToldAgain(const std::vector<int32_t>& receipts) {
    ASSERT_EQ(boxesWith(kFromDayFile), 1u) << told();
    const std::string box = told();
    EXPECT_NE(box.find("次の " + std::to_string(receipts.size()) + " 件の取引"), std::string::npos) << box;
    for (int32_t n = 2; n <= 4; ++n) {
      char receipt[32];
      std::snprintf(receipt, sizeof receipt, "レシート番号 %04d", n);
      const bool named = std::find(receipts.begin(), receipts.end(), n) != receipts.end();
      EXPECT_EQ(box.find(receipt) != std::string::npos, named) << receipt << "\n" << box;
    }
  }
  std::string kept;
};

uint32_t failRepostedReads(const std::string& path, int64_t, uint32_t) {
  return fs::path(path).filename() == "Reposted.jnl" ? uint32_t{platform::kErrorGenFailure} : 0u;
}

// A note the disk fails to read is never taken for an empty one: the start
// says so in one box naming the file (and Error.log), and keeps it; the next
// start reads it and names its sales. A damaged entry between two sound
// ones is told as damage, with how many; the sales of the sound ones are
// named as ever, and the note goes once they are told.
TEST_F(OutsideRepostedNoteTest, AnUnreadOrDamagedNoteIsToldAndItsSoundEntriesUsed) {
  putBack(kept);
  platform::setReadRefuser(&failRepostedReads);
  start();
  platform::setReadRefuser(nullptr);
  engine.reset();
  ASSERT_EQ(boxesWith("控えファイルを読み込めません"), 1u) << told();
  EXPECT_EQ(boxes->count(), 1u) << told();
  EXPECT_NE(told().find(note()), std::string::npos) << told();
  EXPECT_NE(errorLog().find(note() + " would not read"), std::string::npos) << errorLog();
  EXPECT_EQ(testing_support::fileBytes(note()), kept) << "kept for the next start";

  boxes->clear();
  start();
  engine.reset();
  expectToldAgain({2, 3, 4});
  EXPECT_FALSE(fs::exists(note()));

  std::string damaged = kept;
  damaged[kEntry + 10] ^= 0x5A;
  putBack(damaged);
  boxes->clear();
  start();
  expectOutsideHolds({1, 2, 3, 4});
  engine.reset();
  ASSERT_EQ(boxesWith("控えファイルが壊れています"), 1u) << told();
  EXPECT_NE(told().find("壊れた控え 1 件"), std::string::npos) << told();
  EXPECT_NE(told().find("壊れていない控えの取引は、お知らせします"), std::string::npos) << told();
  expectToldAgain({2, 4});
  EXPECT_NE(errorLog().find("1 damaged entries"), std::string::npos) << errorLog();
  EXPECT_FALSE(fs::exists(note()));

  // Damage alone, no sale to name: told once, and let go.
  putBack(std::string(kEntry, '\x5A'));
  for (const size_t damageBoxes : {1u, 0u}) {
    boxes->clear();
    start();
    engine.reset();
    EXPECT_EQ(boxesWith("壊れた控え 1 件"), damageBoxes) << told();
    EXPECT_EQ(boxes->count(), damageBoxes) << told();
    EXPECT_EQ(told().find("壊れていない控え"), std::string::npos) << "no sound entry to name";
  }
  EXPECT_FALSE(fs::exists(note()));
}

// The told sales forgotten while another register's entry (a sale this one
// does not find outside) stays in the note: killed at each write of the
// forgetting, the note is the old one or what is left, whole, and the other
// register's entry is in it; a sync the disk fails leaves the old note, the
// failure in Error.log, and the sales are told again at the next start.
TEST_F(OutsideRepostedNoteTest, ForgettingTheToldSalesLeavesTheOldNoteOrTheRestWhole) {
  const std::string other = otherEntry(1);
  const std::string before = kept + other;
  const fs::path saved = folder.string() + ".saved";
  saveFolder(saved);
  const auto work = [&] {
    boxes->whileShown([](const platform::MessageBoxRequest&) { varnex_test::watchWrites(); });
    start();
    engine.reset();
  };
  putBack(before);
  const varnex_test::Writes writes = varnex_test::countWritesInChild(work);
  ASSERT_EQ(testing_support::fileBytes(note()), other) << "the other register's entry alone left";
  bool forgetting = false;
  for (const varnex_test::Write& w : writes) forgetting = forgetting || w.path.find("Reposted.jnl") != std::string::npos;
  ASSERT_TRUE(forgetting) << writes.size();
  for (const varnex_test::KillPoint& at : varnex_test::killPoints(writes)) {
    SCOPED_TRACE(at.text());
    restoreFolder(saved);
    putBack(before);
    ASSERT_TRUE(varnex_test::killedAt(at, work));
    const std::string left = testing_support::fileBytes(note());
    ASSERT_TRUE(left == before || left == other) << left.size() << " bytes";
    boxes->clear();
    start();
    engine.reset();
    if (left == before) {
      expectToldAgain({2, 3, 4});
    } else {
      EXPECT_EQ(boxes->count(), 0u) << told();
    }
    EXPECT_EQ(testing_support::fileBytes(note()), other);
    if (HasFailure()) break;
  }

  restoreFolder(saved);
  putBack(before);
  platform::setSyncInterposer([](const std::string& path) { return path.find("Reposted.jnl") == std::string::npos; });
  boxes->clear();
  start();
  engine.reset();
  platform::setSyncInterposer(nullptr);
  expectToldAgain({2, 3, 4});
  EXPECT_EQ(testing_support::fileBytes(note()), before) << "the old note left";
  EXPECT_NE(errorLog().find("told again at the next start"), std::string::npos) << errorLog();
  boxes->clear();
  start();
  engine.reset();
  expectToldAgain({2, 3, 4});
  EXPECT_EQ(testing_support::fileBytes(note()), other);
  fs::remove_all(saved);
}

// Another register of the folder puts a new note in the note's place (its
// told sales forgotten, or one of its own kept) just after this one opened
// the note: as this one keeps a sale posted again, and as it forgets the
// sales it told. Nothing either wrote is lost with the file replaced.
std::string g_replacedNote, g_replacement;
void replaceTheNote(const std::string& path) {
  if (g_replacedNote.empty() || path != g_replacedNote) return;
  g_replacedNote.clear();
  fs::rename(g_replacement, path);
}
int32_t replaceAtTheWrite(const std::string& path, uint32_t count) {
  if (count > 0) replaceTheNote(path);
  return -1;
}
uint32_t replaceAtTheRead(const std::string& path, int64_t, uint32_t) {
  replaceTheNote(path);
  return 0;
}

TEST_F(OutsideRepostedNoteTest, AnotherRegistersNewNoteInItsPlaceLosesNothing) {
  const std::string other = otherEntry(1), otherTold = otherEntry(2), otherKept = otherEntry(4);
  g_replacement = note() + ".other";
  struct Case {
    const char* what;
    std::string before, replacement, atTheBox, after;
    bool atRead;
  } cases[] = {
      {"kept as the other register forgets", other + otherTold, other, other + kept, other, false},
      {"forgotten as the other register keeps", other, other + kept + otherKept, other + kept, other + otherKept,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loseThree();
    putBack(c.before);
    testing_support::writeFileBytes(g_replacement, c.replacement);
    std::string atTheBox;
    boxes->whileShown([&](const platform::MessageBoxRequest&) {
      atTheBox = testing_support::fileBytes(note());
      if (c.atRead) {
        g_replacedNote = note();
        platform::setReadRefuser(&replaceAtTheRead);
      }
    });
    if (!c.atRead) {
      g_replacedNote = note();
      platform::setWriteInterposer(&replaceAtTheWrite);
    }
    boxes->clear();
    start();
    engine.reset();
    platform::setWriteInterposer(nullptr);
    platform::setReadRefuser(nullptr);
    EXPECT_TRUE(g_replacedNote.empty()) << "the note was replaced";
    expectToldAgain({2, 3, 4});
    EXPECT_EQ(atTheBox.size(), c.atTheBox.size());
    EXPECT_TRUE(atTheBox == c.atTheBox);
    EXPECT_EQ(testing_support::fileBytes(note()).size(), c.after.size());
    EXPECT_TRUE(testing_support::fileBytes(note()) == c.after);
  }
}

// A sale the journal holds as posted that the outside database still holds
// is only looked up: nothing goes twice, nothing is told.
TEST_F(OutsideWalLostTest, SalesStillOutsideAreNotPostedAgain) {
  twoSalesThenKilled();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
  boxes->clear();
  start();
  EXPECT_EQ(boxes->count(), 0u) << told();
  expectOutsideHolds({1, 2});
}

// The table of posted sales locked by another connection (an administrator
// altering it, a LOCK TABLE) as the link connects: the SELECT that checks
// its columns runs out of its lock wait. The clerk is told the outside
// database is busy, never that the table has the wrong shape; the sale
// waits, and goes out once the lock is gone.
TEST_F(OutsideTableLockedTest, ALockedTableIsToldBusyNotOfTheWrongShape) {
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  engine.reset();
  platform::odbc::Connection locker;
  ASSERT_TRUE(locker.open(connectString)) << locker.lastError();
  ASSERT_TRUE(locker.setAutoCommit(false));
  {
    auto lock = platform::odbc::Statement::allocate(locker);
    ASSERT_TRUE(lock && lock->execute("LOCK TABLE varnex_posted IN ACCESS EXCLUSIVE MODE"))
        << (lock ? lock->lastError() : locker.lastError());
  }
  boxes->clear();
  start(false);
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  ASSERT_EQ(sell(2), 0) << boxes->lastText();
  EXPECT_EQ(boxesWith("外部データベースは使用中です"), 1u) << told();
  EXPECT_EQ(boxesWith("使用できません"), 0u) << told();
  EXPECT_EQ(boxesWith("必要な列"), 0u) << told();
  EXPECT_NE(errorLog().find("busy"), std::string::npos) << errorLog();
  ASSERT_TRUE(locker.rollback());
  locker.close();
  ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << told();
  expectOutsideHolds({1, 2});
}

}  // namespace
