// What a sale meets when another register holds or changes a file at the
// very moment the sale opens it, swept over every open the sale makes: the
// Nth open (or take-back of a file let go) of the sale meets the file held
// by another process, gone for a moment, or (an index) removed and made
// anew, empty, as another register's build of it leaves it; once, or for
// longer than the sale waits. Whatever the moment, the sale either commits
// or is refused as the folder in use, and goes in when rung again; no box
// names an existing file or a damaged disk, which would only be an error
// left over from an earlier call that succeeded (an open that found its
// file there).
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/index_build_beside.h"
#include "app/register/sale_lines.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "support/commit_code.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;

namespace {

// The opens the hook has seen, and which of them fails with what.
std::atomic<int> g_opens{0};
int g_failAt = 0;
uint32_t g_failWith = 0;
bool g_stays = false;
std::string g_failedPath;
// In place of an error: the Nth open, of an index, finds it as another
// register's build leaves it for a moment, removed and made anew, empty
// (the index as it was waits beside it, for the build's end), with the
// build's mark held on its table meanwhile.
constexpr uint32_t kEmptied = 0;
bool g_emptied = false;
std::map<std::string, varnex_test::IndexPlace> g_indexPlaces;
platform::FileWorkMark g_building;

bool isIndex(const std::string& path) {
  if (path.size() <= 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return end == ".BXX";
}
void buildEnds() {
  if (!g_emptied) return;
  g_emptied = false;
  std::filesystem::rename(g_failedPath + ".built", g_failedPath);
  g_building.clear();
}

// The Nth open fails; staying, every later open of the same file too (held
// past the sale's wait, or an index whose build outlasts it). An index met
// empty is built by the next open of it, unless the build stays.
uint32_t refuseNthOpen(const std::string& path) {
  const int n = ++g_opens;
  if (n == g_failAt) {
    g_failedPath = path;
    if (g_failWith != kEmptied) return g_failWith;
    if (isIndex(path)) {
      const varnex_test::IndexPlace& place = g_indexPlaces[path];
      EXPECT_TRUE(g_building.set(place.table, place.number)) << path;
      std::filesystem::rename(path, path + ".built");
      testing_support::writeFileBytes(path, "");
      g_emptied = true;
    }
    return 0;
  }
  if (g_failWith == kEmptied) {
    if (!g_stays && n > g_failAt && path == g_failedPath) buildEnds();
    return 0;
  }
  return g_stays && n > g_failAt && path == g_failedPath ? g_failWith : 0;
}

// The texts that would name a cause the sale never met.
bool namesAWrongCause(const std::string& text) {
  return text.find("既に存在するファイル") != std::string::npos ||
         text.find("ファイルが存在します") != std::string::npos || text.find("スキャンディスク") != std::string::npos;
}

// What the register does: a new customer's sale, an ordinary one, or the
// look-up of a customer's code nobody has given yet.
enum class Sale { kNewCustomer, kOrdinary, kLookUp };

struct Moment {
  Sale sale;
  uint32_t error;  // what the open meets
  int nth;         // which open of the sale
  bool stays;      // the file stays so past the sale's wait
};

class BusyFilesSweepTest : public DemoProject, public testing::WithParamInterface<Moment> {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    // A sale before, so that the day's file is there (its open finds it)
    // and the tables are let go as after any sale's idle tick.
    ASSERT_EQ(ring(Sale::kOrdinary, "FIRST-0001"), 0) << boxes->lastText();
    engine->ReleaseHolds();
    boxes->clear();
    g_indexPlaces.clear();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (isIndex(entry.path().string()))
        g_indexPlaces[entry.path().string()] = varnex_test::placeOfIndex(*engine, entry.path());
  }
  void TearDown() override {
    platform::setOpenRefuser(nullptr);
    DemoProject::TearDown();
  }

  CommitOutcome ringOutcome(Sale sale, const char* code) {
    BlockOwner block(varnex_test::appleSaleLines(sale == Sale::kNewCustomer ? code : nullptr));
    return engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
  }
  int32_t ring(Sale sale, const char* code) { return CommitCode(ringOutcome(sale, code)); }

  int customersWithCode(const char* code) {
    int found = 0;
    FileDBHandle table = engine->Table(kCustomerTable);
    const int32_t count = FileDBRecGetSize(table);
    for (int32_t n = 0; n < count; ++n)
      if (text(read(kCustomerTable, n), customer::kCode) == code) ++found;
    return found;
  }
};

TEST_P(BusyFilesSweepTest, SaleMeetingAFileBusyAtAnyOpenTellsTheTrueCause) {
  const Moment m = GetParam();
  g_opens = 0;
  g_failAt = m.nth;
  g_failWith = m.error;
  g_stays = m.stays;
  g_failedPath.clear();
  std::vector<uint8_t> record(kTables[kCustomerTable].recordLen);
  if (m.sale == Sale::kLookUp) {
    // Looked up with the library's own boxes shown, as the register shows
    // them: not found, or not read (told as the file in use), never more.
    LibraryBoxesOn shown;
    platform::setOpenRefuser(&refuseNthOpen);
    const int32_t found = engine->GetCustomerRecord("NEW-0001", record.data());
    platform::setOpenRefuser(nullptr);
    if (g_opens < m.nth) GTEST_SKIP() << "the look-up opens " << g_opens << " files";
    const bool wasEmptied = g_emptied || (m.error == kEmptied && isIndex(g_failedPath));
    buildEnds();
    if (m.error == kEmptied && !wasEmptied) GTEST_SKIP() << "open " << m.nth << " is no index's: " << g_failedPath;
    const std::string met = " (open " + std::to_string(m.nth) + " of " + std::to_string(g_opens.load()) + ": " +
                            g_failedPath + ")";
    EXPECT_TRUE(found == -1 || found == CRegCom::kLookupFailed) << found << met;
    for (const auto& box : boxes->shown()) EXPECT_FALSE(namesAWrongCause(box.text)) << box.text << met;
    boxes->clear();
    EXPECT_EQ(engine->GetCustomerRecord("NEW-0001", record.data()), -1) << met;
    EXPECT_EQ(ring(Sale::kNewCustomer, "NEW-0001"), 0) << boxes->lastText() << met;
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText() << met;
    return;
  }
  platform::setOpenRefuser(&refuseNthOpen);
  const CommitOutcome outcome = ringOutcome(m.sale, "NEW-0001");
  platform::setOpenRefuser(nullptr);
  if (g_opens < m.nth) GTEST_SKIP() << "the sale opens " << g_opens << " files";
  const bool wasEmptied = g_emptied || (m.error == kEmptied && isIndex(g_failedPath));
  buildEnds();
  if (m.error == kEmptied && !wasEmptied) GTEST_SKIP() << "open " << m.nth << " is no index's: " << g_failedPath;
  const std::string met = " (open " + std::to_string(m.nth) + " of " + std::to_string(g_opens.load()) + ": " +
                          g_failedPath + ")";

  for (const auto& box : boxes->shown()) EXPECT_FALSE(namesAWrongCause(box.text)) << box.text << met;
  if (outcome.kind == CommitOutcome::Kind::kRefused) {
    // Refused: told once, as the folder in use when that is what the open
    // met, and nothing of the sale is in.
    ASSERT_EQ(boxes->count(), 1u) << met;
    if (m.error == platform::kErrorSharingViolation) {
      EXPECT_EQ(boxes->lastText().rfind(SaleRefusedInUseText() + "\n", 0), 0u) << boxes->lastText() << met;
    }
    engine->ReleaseHolds();
    EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 2) << met;
    boxes->clear();
    ASSERT_EQ(ring(m.sale, "NEW-0001"), 0) << boxes->lastText() << met;
  } else {
    EXPECT_TRUE(outcome.Committed()) << met;
  }
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText() << met;
  engine->ReleaseHolds();
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 3) << met;
  if (m.sale == Sale::kNewCustomer) {
    EXPECT_EQ(customersWithCode("NEW-0001"), 1) << met;
    EXPECT_GE(engine->GetCustomerRecord("NEW-0001", record.data()), 0) << met;
  }
}

std::vector<Moment> moments() {
  std::vector<Moment> all;
  // (A look-up opens a file or two: the rest of the table is taken back.)
  for (Sale sale : {Sale::kNewCustomer, Sale::kOrdinary, Sale::kLookUp})
    for (uint32_t error : {uint32_t{platform::kErrorSharingViolation}, uint32_t{platform::kErrorFileNotFound}, kEmptied})
      for (int nth = 1; nth <= (sale == Sale::kLookUp ? 2 : 24); ++nth) all.push_back({sale, error, nth, false});
  // A file that stays held or missing costs the sale's whole wait: a new
  // customer's sale only.
  for (uint32_t error : {uint32_t{platform::kErrorSharingViolation}, uint32_t{platform::kErrorFileNotFound}, kEmptied})
    for (int nth = 1; nth <= 24; ++nth) all.push_back({Sale::kNewCustomer, error, nth, true});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Held, BusyFilesSweepTest, testing::ValuesIn(moments()),
                         [](const testing::TestParamInfo<Moment>& info) {
                           const Moment& m = info.param;
                           return std::string(m.sale == Sale::kNewCustomer ? "NewCustomer"
                                     : m.sale == Sale::kOrdinary  ? "Ordinary"
                                                                  : "LookUp") +
                                  (m.error == platform::kErrorSharingViolation ? "InUse"
                                   : m.error == kEmptied                        ? "Emptied"
                                                                                : "Missing") +
                                  (m.stays ? "Staying" : "") + "Open" +
                                  std::to_string(m.nth);
                         });

}  // namespace
