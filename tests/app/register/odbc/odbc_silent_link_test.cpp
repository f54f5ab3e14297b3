// An outside database behind a network that goes silent (nothing answers,
// nothing is reset): no key of the clerk's waits on it for longer than the
// link's bound. The sale whose posting ran out of time, and every sale
// after it, is committed here and kept (the clerk told once), and each goes
// out once when the network answers again, without a restart; a start
// during the silence goes on the same way.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/register/engine/outside_queue.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "peers/silent_relay.h"
#include "platform/base/precise_clock.h"
#include "support/own_time.h"
#include "support/wait_until.h"

using namespace varnex::reg;
namespace fs = std::filesystem;

namespace {

// What no key may take while the network is silent: the link's own limit
// and a second for the register's own work on a loaded machine.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kKeyBound = (OutsideLink::kOutsideAnswerMs + 1000) * kMs;
// How long the network stays silent: 15 s, several times the bound and
// past the link's first tries again (each try of the link is bounded
// alike, however long the silence lasts). A longer one is run by hand:
// VARNEX_SILENCE_SECONDS=180 ctest -R Silence.
uint64_t silence() {
  const char* seconds = std::getenv("VARNEX_SILENCE_SECONDS");
  return (seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 15) * 1000 * kMs;
}
// Once the network answers again, the kept sales go out within this: the
// link does not wait for its next try, which may be minutes away.
constexpr uint64_t kOutAfterSpeaking = 5000 * kMs;
// The relay stays silent past the last sale and ticks of the silence (it
// would speak by itself only for a client stuck in a wait); the test ends
// the silence itself.
constexpr int kPastTheLastTicks = 10000;

uint64_t now() { return platform::monotonicNanoseconds(); }

enum class SilentAt { Sales, Start };

// The linked shop whose register reaches the server through the relay.
class RelayedShop : public varnex_test::LinkedShop {
 protected:
  varnex_test::Backend backend() const override { return varnex_test::Backend::PostgreSQL; }

  void SetUp() override {
    LinkedShop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The register reaches the server through the relay only.
    relay = std::make_unique<testing_support::SilentRelay>(server->port());
    std::string throughRelay = connectString;
    const std::string port = "Port=" + std::to_string(server->port()) + ";";
    throughRelay.replace(throughRelay.find(port), port.size(), "Port=" + std::to_string(relay->port()) + ";");
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    writeLink(varnex_test::fullMap(), throughRelay);
    engine.reset();
  }
  void TearDown() override {
    engine.reset();
    relay.reset();
    LinkedShop::TearDown();
  }

  // Runs one key's work and checks that it kept within the bound.
  template <typename Work>
  void key(const char* what, Work work) {
    const testing_support::OwnTime took;
    work();
    EXPECT_LT(took.nanoseconds(), kKeyBound) << what << " took " << took.milliseconds() << " ms";
  }

  std::string everyBox() const {
    std::string all;
    for (const platform::MessageBoxRequest& box : boxes->shown()) all += box.text + "\n----\n";
    return all;
  }

  std::unique_ptr<testing_support::SilentRelay> relay;
};

class SilentLinkTest : public RelayedShop, public ::testing::WithParamInterface<SilentAt> {};

TEST_P(SilentLinkTest, NoKeyWaitsOnASilentNetworkAndEverySaleGoesOutOnceAfter) {
  int32_t apples = 1;
  std::vector<int32_t> sold;
  auto sale = [&] {
    key("a sale", [&] { ASSERT_EQ(sell(apples), 0) << boxes->lastText(); });
    sold.push_back(apples++);
  };
  const uint64_t kSilence = silence();
  const uint64_t silentFrom = now();
  if (GetParam() == SilentAt::Sales) {
    start();
    if (HasFatalFailure()) return;
    sale();
    EXPECT_EQ(query("SELECT qty FROM sales", 1).size(), 1u);
    relay->silence(static_cast<int>(kSilence / kMs) + kPastTheLastTicks);
  } else {
    relay->silence(static_cast<int>(kSilence / kMs) + kPastTheLastTicks);
    key("the start", [&] { start(false); });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(engine->Link().OdbcWaiting());
  }
  // Sales and idle ticks while the network says nothing.
  while (now() - silentFrom < kSilence) {
    sale();
    if (HasFatalFailure()) return;
    for (int tick = 0; tick < 10; ++tick) {
      key("an idle tick", [&] { engine->Link().OdbcReconnectWhenDue(); });
      ::usleep(100000);
    }
  }
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  // Told once, as the database away.
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("外部データベースに接続できません"), std::string::npos) << boxes->lastText();

  relay->speak();
  // The idle tick links again and posts the kept sales, without a sale,
  // as soon as the network answers.
  const uint64_t spoke = now();
  const testing_support::OwnTime sinceSpoke;
  while ((engine->Link().OdbcWaiting() || engine->OutsideSales().Count() > 0) &&
         now() - spoke < 25000 * kMs) {
    key("an idle tick", [&] { engine->Link().OdbcReconnectWhenDue(); });
    ::usleep(100000);
  }
  EXPECT_LT(sinceSpoke.nanoseconds(), kOutAfterSpeaking)
      << "the kept sales went out " << sinceSpoke.milliseconds() << " ms after the network answered again";
  EXPECT_FALSE(engine->Link().OdbcWaiting()) << boxes->lastText();
  EXPECT_EQ(engine->OutsideSales().Count(), 0u);
  EXPECT_EQ(committedApples(), sold);
  expectOutsideHolds(sold);
  EXPECT_FALSE(waitingNotes());
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
}

// A PLU looked up in the outside database as the network goes silent: the
// look-up that ran out of time lets the link go, told once, and the next
// ones take the register's own master at once, each without a box of its
// own, until the link answers again.
class SilentLookupTest : public SilentLinkTest {};

TEST_F(SilentLookupTest, AnItemLookedUpOnASilentNetworkLetsTheLinkGoOnce) {
  start();
  if (HasFatalFailure()) return;
  std::vector<uint8_t> item(odbcplu::kLen);
  ASSERT_EQ(engine->Link().OdbcSelectPlu(varnex_test::demoJan(1).c_str(), item.data()), 1) << boxes->lastText();
  boxes->clear();
  relay->silence(30000);
  key("the look-up the network did not answer",
      [&] { EXPECT_EQ(engine->Link().OdbcSelectPlu(varnex_test::demoJan(1).c_str(), item.data()), -1); });
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_FALSE(engine->Link().OdbcPluLinked());
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("外部データベースに接続できません"), std::string::npos) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("08S01"), std::string::npos) << boxes->lastText();
  for (int lookup = 0; lookup < 3; ++lookup) {
    const testing_support::OwnTime took;
    EXPECT_EQ(engine->Link().OdbcSelectPlu(varnex_test::demoJan(1).c_str(), item.data()), 0);
    EXPECT_LT(took.nanoseconds(), 100 * kMs);
  }
  key("a sale", [&] { ASSERT_EQ(sell(1), 0) << boxes->lastText(); });
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();

  relay->speak();
  const uint64_t spoke = now();
  const testing_support::OwnTime sinceSpoke;
  while ((engine->Link().OdbcWaiting() || engine->OutsideSales().Count() > 0) && now() - spoke < 25000 * kMs) {
    engine->Link().OdbcReconnectWhenDue();
    ::usleep(100000);
  }
  EXPECT_LT(sinceSpoke.nanoseconds(), kOutAfterSpeaking);
  expectOutsideHolds({1});
  EXPECT_EQ(engine->Link().OdbcSelectPlu(varnex_test::demoJan(1).c_str(), item.data()), 1) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
}

// A slow network: every answer of the server comes late by the same
// delay, so that each of the dozen statements of a sale, a start or a try
// of the link waits for it. A completing key, a start and an idle tick
// wait on the link within one time allowed for all their calls together,
// never one for each call: whatever the delay, none takes more than the
// bound and a second; the sales go in here, and once the network is quick
// again every sale is outside once.
class SlowLinkTest : public RelayedShop, public ::testing::WithParamInterface<std::tuple<int, SilentAt>> {};

TEST_P(SlowLinkTest, NoKeyStartOrTickWaitsPastTheBoundAndEverySaleGoesOutOnce) {
  const auto [delayMs, at] = GetParam();
  {
    std::vector<int32_t> sold;
    if (at == SilentAt::Sales) {
      start();
      if (HasFatalFailure()) return;
      relay->delay(delayMs);
    } else {
      relay->delay(delayMs);
      key("the start", [&] { start(false); });
      if (HasFatalFailure()) return;
    }
    for (int32_t apples = 1; apples <= 2; ++apples) {
      key("a sale", [&] { ASSERT_EQ(sell(apples), 0) << boxes->lastText(); });
      if (HasFatalFailure()) return;
      sold.push_back(apples);
      // The idle ticks after it: tries of the link, slices of kept sales.
      const uint64_t ticksFrom = now();
      while (now() - ticksFrom < 3000 * kMs) {
        key("an idle tick", [&] { engine->Link().OdbcReconnectWhenDue(); });
        ::usleep(100000);
      }
    }
    EXPECT_LE(boxes->count(), 1u) << everyBox();
    relay->delay(0);
    const uint64_t quick = now();
    while ((engine->Link().OdbcWaiting() || engine->OutsideSales().Count() > 0) && now() - quick < 25000 * kMs) {
      key("an idle tick", [&] { engine->Link().OdbcReconnectWhenDue(); });
      ::usleep(100000);
    }
    EXPECT_FALSE(engine->Link().OdbcWaiting()) << boxes->lastText();
    EXPECT_EQ(engine->OutsideSales().Count(), 0u);
    EXPECT_EQ(committedApples(), sold);
    expectOutsideHolds(sold);
  }
}

// Another program holds the outside tables locked while every answer
// comes late, as on a slow network or a loaded server: the link's try
// spends a good part of its time connecting and looking at its tables
// before it meets the lock. The lock is still told as the database busy,
// once, and never as a database that cannot be reached; once it goes,
// each sale is posted once.
class SlowLockedLinkTest : public RelayedShop {};

TEST_F(SlowLockedLinkTest, ALockMetLateInATryIsToldAsTheDatabaseBusy) {
  uint64_t aheadNs = 0;
  engineClock = [&aheadNs] { return now() + aheadNs; };
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  platform::odbc::Connection holder;
  ASSERT_TRUE(holder.open(connectString)) << holder.lastError();
  {
    auto s = platform::odbc::Statement::allocate(holder);
    ASSERT_TRUE(s && holder.setAutoCommit(false) && s->execute("LOCK TABLE plu, sales IN ACCESS EXCLUSIVE MODE"))
        << holder.lastError();
  }
  // Each answer 60 ms late: the try's twenty-odd answers before the lock
  // take well over a second of the time it is allowed.
  relay->delay(60);
  key("a sale", [&] { ASSERT_EQ(sell(2), 0) << boxes->lastText(); });
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  // The link's next try, its wait passed on the engine's clock, and the
  // idle ticks while it lasts (a try may go on over several ticks).
  aheadNs += OutsideLink::kLinkRetryFirstMs * kMs;
  const uint64_t tryFrom = now();
  while (now() - tryFrom < (OutsideLink::kOutsideAnswerMs + 1000) * kMs) {
    key("an idle tick", [&] { engine->Link().OdbcReconnectWhenDue(); });
    ::usleep(20000);
  }
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  EXPECT_EQ(boxes->count(), 1u) << everyBox();
  EXPECT_NE(everyBox().find("使用中"), std::string::npos) << everyBox();
  holder.close();
  relay->delay(0);
  aheadNs += 2 * OutsideLink::kLinkRetryFirstMs * kMs;
  EXPECT_TRUE(postKept()) << everyBox();
  expectOutsideHolds({1, 2});
}

// One statement alone of a completing key, a start or an idle tick
// answered late (by 0.5 to 6 s), never answered, or answered with an error
// of a changed table's shape while the server really did the work (a COMMIT
// among them: the server committed while the register believes it failed).
// The statements are those of a clean run, recorded first; each one, each
// way, in its turn: the key, start or tick stays within the bound and a
// second, the sale goes in here, the clerk is told once with the cause,
// and once the link is clean again every sale is outside once.
class OneStatementTest : public RelayedShop, public ::testing::WithParamInterface<size_t> {
 public:
  static constexpr size_t kShares = 120;

 protected:
  enum class Phase { Sale, Start, Tick, KeyAfterKept };
  struct Case {
    Phase phase;
    std::string text;
    int occurrence;
    testing_support::SilentRelay::Act act;
    int delayMs;
    const char* state;
  };
  using Act = testing_support::SilentRelay::Act;

  void SetUp() override {
    RelayedShop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Stock enough for every sale: an item short of it would add a
    // reorder's statements to the sale.
    exec("UPDATE plu SET stock = " + std::to_string(kStock));
    // The engine's clock runs ahead when the test makes a try of the link
    // due at once.
    engineClock = [this] { return now() + aheadNs; };
  }

  // The statements each phase sent, from the answers after `from`.
  std::vector<std::string> textsSince(size_t from) const {
    std::vector<std::string> texts;
    const auto all = relay->answers();
    for (size_t i = from; i < all.size(); ++i) texts.push_back(all[i].text);
    return texts;
  }

  // A sale, one kept for the link, then an idle tick that tries the link
  // and posts it (its try made due at once).
  void sale() {
    key("a sale", [&] { ASSERT_EQ(sell(next), 0) << everyBox(); });
    sold.push_back(next++);
  }
  void keptSale() {
    engine->Link().Lost("(the link let go by the test)");
    sale();
    boxes->clear();
    aheadNs += (OutsideLink::kLinkRetryFirstMs + 1000) * kMs;
  }
  void tick() {
    key("an idle tick", [&] { engine->Link().OdbcReconnectWhenDue(); });
  }
  // The link up and a kept sale still waiting for it, as a slice of the
  // idle tick that ran out of time leaves it: two sales kept, and the tick
  // that links again has the answer to `slowOfTheFirst` (a statement of
  // the first one's posting) come past the slice's time, so that the
  // second one waits for the next completing key.
  void keptForTheKey(const std::string& slowOfTheFirst, int occurrence) {
    engine->Link().Lost("(the link let go by the test)");
    sale();
    sale();
    boxes->clear();
    aheadNs += (OutsideLink::kLinkRetryFirstMs + 1000) * kMs;
    testing_support::SilentRelay::Rule slow;
    slow.delayMs = static_cast<int>(OutsideQueue::kRepostSliceMs) + 300;
    slow.text = slowOfTheFirst;
    slow.occurrence = occurrence;
    relay->actOn(slow);
    tick();
    relay->clean();
    ASSERT_TRUE(relay->acted()) << "the first kept sale's posting was not slowed";
    ASSERT_FALSE(engine->Link().OdbcWaiting()) << everyBox();
    ASSERT_EQ(engine->OutsideSales().Count(), 1u) << everyBox();
    ASSERT_EQ(boxes->count(), 0u) << everyBox();
  }

  // The idle ticks of a clean link until every sale is out (30 s at most).
  // A link let go waits for its next try (5 s, doubling after a failed
  // one); `soon` puts the engine's clock past it, as the ticks of that
  // time would. After a statement never answered the relay first cuts
  // that connection: the server would hold its transaction until its own
  // time-out for an idle one (in real time), and the tries of that time
  // would rightly find its rows busy.
  //
  // A call the link gave up is still the server's until its late answer
  // has come and its connection closed (a statement's transaction, its
  // rows' locks): the pause before the next try outlasts it at a counter.
  // Where the engine's clock skips that pause, the test waits for the
  // server to be done with it, as the pause would have: otherwise the
  // try's first write would meet the given-up call's locks and rightly be
  // told busy, sooner the more loaded the machine.
  bool cleanAgain(bool soon = false) {
    const uint64_t from = now();
    while (engine->Link().OdbcWaiting() || engine->OutsideSales().Count() > 0) {
      if (now() - from > 30000 * kMs) return false;
      if (soon && engine->Link().OdbcWaiting()) {
        testing_support::waitUntil([&] { return one(kOthersAtWork) == "0"; }, 10000);
        aheadNs += (OutsideLink::kLinkRetryMostMs + 1000) * kMs;
      }
      tick();
      ::usleep(50000);
    }
    return true;
  }

  void expectEverySaleOutOnce() {
    std::vector<std::string> expected, rows;
    int32_t sum = 0;
    for (int32_t a : sold) {
      expected.push_back(std::to_string(a));
      sum += a;
    }
    for (const auto& row : query("SELECT qty FROM sales ORDER BY qty", 1)) rows.push_back(row[0]);
    std::sort(expected.begin(), expected.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected) << "sales rows outside";
    EXPECT_EQ(one("SELECT stock FROM plu"), std::to_string(kStock - sum));
    EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted"), std::to_string(sold.size()));
    EXPECT_EQ(committedApples(), sold);
  }

  // The server's sessions of the test's database, other than the one that
  // asks, inside a statement or a transaction.
  static constexpr const char* kOthersAtWork =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
      "AND state IS NOT NULL AND state <> 'idle'";
  static constexpr int32_t kStock = 1000000;
  // An answer that comes after the link's bound has run out, whatever
  // statement of the key it answers.
  static constexpr int kPastTheBoundMs = OutsideLink::kOutsideAnswerMs + 500;
  uint64_t aheadNs = 0;
  int32_t next = 1;
  std::vector<int32_t> sold;
};

TEST_P(OneStatementTest, NoKeyStartOrTickWaitsPastTheBoundAndEverySaleGoesOutOnce) {
  // The clean run: the statements of a sale (one after the first of its
  // connection, whose statements the driver has prepared by then, as every
  // sale of the sweep meets them: a try that links again posts a kept
  // sale first), of a start, of an idle tick that links again and posts
  // a kept sale (the driver preparing its statements), and of a completing
  // key that finds a kept sale still waiting and posts it before its own.
  start();
  if (HasFatalFailure()) return;
  sale();
  size_t from = relay->answers().size();
  sale();
  const std::vector<std::string> ofSale = textsSince(from);
  engine.reset();
  from = relay->answers().size();
  start();
  if (HasFatalFailure()) return;
  const std::vector<std::string> ofStart = textsSince(from);
  keptSale();
  from = relay->answers().size();
  tick();
  const std::vector<std::string> ofTick = textsSince(from);
  ASSERT_TRUE(cleanAgain());
  expectEverySaleOutOnce();
  ASSERT_EQ(boxes->count(), 0u) << everyBox();
  ASSERT_FALSE(ofSale.empty());
  ASSERT_FALSE(ofStart.empty());
  ASSERT_FALSE(ofTick.empty());
  // A completing key that posts a kept sale before its own: the tick's
  // last COMMIT is its kept sale's, slowed to leave the second one waiting.
  const auto lastCommit = std::find(ofTick.rbegin(), ofTick.rend(), std::string("COMMIT"));
  ASSERT_NE(lastCommit, ofTick.rend()) << "the idle tick committed no kept sale";
  const int commitOfTheFirst = static_cast<int>(std::count(ofTick.begin(), ofTick.end(), std::string("COMMIT")));
  keptForTheKey(*lastCommit, commitOfTheFirst);
  if (HasFatalFailure()) return;
  from = relay->answers().size();
  sale();
  const std::vector<std::string> ofKey = textsSince(from);
  // The key posted the kept sale: its statements came before the key's own.
  EXPECT_EQ(engine->OutsideSales().Count(), 0u) << everyBox();
  ASSERT_EQ(std::count(ofKey.begin(), ofKey.end(), std::string("COMMIT")),
            std::count(ofSale.begin(), ofSale.end(), std::string("COMMIT")) + 1)
      << "the key did not post the kept sale";
  ASSERT_TRUE(cleanAgain());
  expectEverySaleOutOnce();
  ASSERT_EQ(boxes->count(), 0u) << everyBox();

  // Each statement of each, each way; this share takes every kShares-th.
  const char* const kErrors[] = {"42P01", "42703", "23514", "22P02"};
  std::vector<Case> cases;
  for (const auto& [phase, texts] :
       {std::pair{Phase::Sale, &ofSale}, std::pair{Phase::Start, &ofStart}, std::pair{Phase::Tick, &ofTick},
        std::pair{Phase::KeyAfterKept, &ofKey}}) {
    for (size_t i = 0; i < texts->size(); ++i) {
      const std::string& text = (*texts)[i];
      const int occurrence = static_cast<int>(std::count(texts->begin(), texts->begin() + i + 1, text));
      // Late by half a second (past a slice of kept sales), one and two
      // seconds, just inside the link's bound, and past it (the key has
      // given up by the time the answer comes).
      for (int delayMs : {500, 1000, 2000, 3900, kPastTheBoundMs})
        cases.push_back({phase, text, occurrence, Act::Delay, delayMs, ""});
      cases.push_back({phase, text, occurrence, Act::Swallow, 0, ""});
      if (text != testing_support::SilentRelay::kStartup)
        cases.push_back({phase, text, occurrence, Act::Fail, 0, kErrors[i % 4]});
      // The connection cut at each statement of a start (the server
      // stopped, the network cut): a lost link, never a table of posted
      // sales that cannot be used.
      if (phase == Phase::Start) cases.push_back({phase, text, occurrence, Act::Cut, 0, ""});
    }
  }
  for (size_t n = GetParam(); n < cases.size(); n += kShares) {
    const Case& c = cases[n];
    const char* const phases[] = {"a sale", "a start", "an idle tick", "a sale after a kept one"};
    SCOPED_TRACE(std::string(phases[static_cast<int>(c.phase)]) + ", statement \"" + c.text + "\" (" +
                 std::to_string(c.occurrence) + "), " +
                 (c.act == Act::Delay     ? std::to_string(c.delayMs) + " ms late"
                  : c.act == Act::Swallow ? std::string("never answered")
                  : c.act == Act::Cut     ? std::string("its connection cut")
                                          : std::string("answered ") + c.state));
    if (c.phase == Phase::Tick) keptSale();
    if (c.phase == Phase::KeyAfterKept) keptForTheKey(*lastCommit, commitOfTheFirst);
    if (HasFatalFailure()) return;
    boxes->clear();
    // The first sales of the day the table of posted sales cannot judge, as
    // the cases before this one left them.
    const fs::path unjudged = folder / "LocDat" / "Reposted.from";
    const std::string unjudgedBefore = fs::exists(unjudged) ? testing_support::fileBytes(unjudged.string()) : "";
    testing_support::SilentRelay::Rule rule;
    rule.act = c.act;
    rule.delayMs = c.delayMs;
    rule.sqlState = c.state;
    rule.text = c.text;
    rule.occurrence = c.occurrence;
    relay->actOn(rule);
    if (c.phase == Phase::Sale || c.phase == Phase::KeyAfterKept) sale();
    if (c.phase == Phase::Start) {
      engine.reset();
      key("the start", [&] { start(false); });
    }
    if (c.phase == Phase::Tick) tick();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(relay->acted()) << "the statement was not sent";
    // A key or a start that let the link go tells it (an idle tick's try
    // was told already, when the link went).
    const bool letGo = engine->Link().OdbcWaiting();
    relay->clean();
    if (c.act == Act::Swallow) relay->cutSwallowed();
    ASSERT_TRUE(cleanAgain(true)) << everyBox();
    expectEverySaleOutOnce();
    // Told once, with its cause, or not at all.
    if (letGo && c.phase != Phase::Tick) {
      EXPECT_EQ(boxes->count(), 1u) << everyBox();
    }
    EXPECT_LE(boxes->count(), 1u) << everyBox();
    if (boxes->count() == 1) {
      const std::string& told = boxes->lastText();
      EXPECT_EQ(told.rfind("外部データベース", 0), 0u) << everyBox();
      // The error's state, unless the statement was the driver's own
      // savepoint, whose failure the driver tells in words of its own.
      if (c.act == Act::Fail && c.text.find("SAVEPOINT") == std::string::npos) {
        EXPECT_NE(told.find(c.state), std::string::npos) << everyBox();
      }
      if (c.act != Act::Fail) {
        EXPECT_NE(told.find("外部データベースに接続できません"), std::string::npos) << everyBox();
      }
    }
    // The day's file is still weighed against the table of posted sales:
    // a connection lost, or an answer late or never given, never ends that
    // check (a table that answers with an error of its shape may).
    if (c.act != Act::Fail) {
      EXPECT_EQ(fs::exists(unjudged) ? testing_support::fileBytes(unjudged.string()) : "", unjudgedBefore)
          << everyBox();
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Slowness, OneStatementTest, ::testing::Range<size_t>(0, OneStatementTest::kShares),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return "Share" + std::to_string(info.param + 1);
                         });

INSTANTIATE_TEST_SUITE_P(Slowness, SlowLinkTest,
                         ::testing::Combine(::testing::Values(500, 1000, 2000, 3900, 6000),
                                            ::testing::Values(SilentAt::Sales, SilentAt::Start)),
                         [](const ::testing::TestParamInfo<std::tuple<int, SilentAt>>& info) {
                           return "Late" + std::to_string(std::get<0>(info.param)) + "ms" +
                                  (std::get<1>(info.param) == SilentAt::Sales ? "DuringSales" : "AtTheStart");
                         });


INSTANTIATE_TEST_SUITE_P(Silence, SilentLinkTest, ::testing::Values(SilentAt::Sales, SilentAt::Start),
                         [](const ::testing::TestParamInfo<SilentAt>& info) {
                           return info.param == SilentAt::Sales ? "DuringSales" : "AtTheStart";
                         });

}  // namespace
