// An outside database behind a network that goes silent (nothing answers,
// nothing is reset): no key of the clerk's waits on it for longer than the
// link's bound. The sale whose posting ran out of time, and every sale
// after it, is committed here and kept (the clerk told once), and each goes
// out once when the network answers again, without a restart; a start
// during the silence goes on the same way.
#include <unistd.h>

#include "app/register/engine/outside_queue.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "peers/silent_relay.h"
#include "platform/base/precise_clock.h"

using namespace varnex::reg;
namespace fs = std::filesystem;

namespace {

// What no key may take while the network is silent: the link's own limit
// and a second for the register's own work on a loaded machine.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kKeyBound = (OutsideLink::kOutsideAnswerMs + 1000) * kMs;
// How long the network stays silent: several times the bound.
constexpr uint64_t kSilence = 20000 * kMs;

uint64_t now() { return platform::monotonicNanoseconds(); }

enum class SilentAt { Sales, Start };

class SilentLinkTest : public varnex_test::LinkedShop, public ::testing::WithParamInterface<SilentAt> {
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
    const uint64_t began = now();
    work();
    const uint64_t took = now() - began;
    EXPECT_LT(took, kKeyBound) << what << " took " << took / kMs << " ms";
  }

  std::unique_ptr<testing_support::SilentRelay> relay;
};

TEST_P(SilentLinkTest, NoKeyWaitsOnASilentNetworkAndEverySaleGoesOutOnceAfter) {
  int32_t apples = 1;
  std::vector<int32_t> sold;
  auto sale = [&] {
    key("a sale", [&] { ASSERT_EQ(sell(apples), 0) << boxes->lastText(); });
    sold.push_back(apples++);
  };
  const uint64_t silentFrom = now();
  if (GetParam() == SilentAt::Sales) {
    start();
    if (HasFatalFailure()) return;
    sale();
    EXPECT_EQ(query("SELECT qty FROM sales", 1).size(), 1u);
    relay->silence(static_cast<int>(kSilence / kMs));
  } else {
    relay->silence(static_cast<int>(kSilence / kMs));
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
  // The idle tick links again and posts the kept sales, without a sale.
  const uint64_t spoke = now();
  while ((engine->Link().OdbcWaiting() || engine->OutsideSales().Count() > 0) &&
         now() - spoke < 25000 * kMs) {
    key("an idle tick", [&] { engine->Link().OdbcReconnectWhenDue(); });
    ::usleep(100000);
  }
  EXPECT_FALSE(engine->Link().OdbcWaiting()) << boxes->lastText();
  EXPECT_EQ(engine->OutsideSales().Count(), 0u);
  EXPECT_EQ(committedApples(), sold);
  expectOutsideHolds(sold);
  EXPECT_FALSE(waitingNotes());
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
}

INSTANTIATE_TEST_SUITE_P(Silence, SilentLinkTest, ::testing::Values(SilentAt::Sales, SilentAt::Start),
                         [](const ::testing::TestParamInfo<SilentAt>& info) {
                           return info.param == SilentAt::Sales ? "DuringSales" : "AtTheStart";
                         });

}  // namespace
