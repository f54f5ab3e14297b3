// The link's own table ("POS_ODBC.DBF": the connection string and the field
// map) cut short while the register was shut, as a file system leaves a
// file of which it kept only the first blocks: its index still knows the
// records it lost. The start names the file in one box and opens; the
// sales rung meanwhile are committed here and wait, none goes out through
// the map cut short; once the map is saved again on the link's screen, or
// the file is mended, each waiting sale reaches the outside database once.
// A last record a kill tore in the middle of its append (its index left
// inside the change) is still only cut off and told as such. Before, the
// cut was told as a half-written last record, or not at all, and every
// later sale went nowhere.
#include <fstream>

#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"

using namespace varnex::reg;
namespace fs = std::filesystem;

namespace {

const char kHalfWritten[] = "最後のレコードが途中までしか書かれていなかったため、そのレコードを取り除きました";

class OdbcLinkTableCutTest : public varnex_test::LinkedShopTest {
 protected:
  // The engine's clock, moved on by hand past the link's waits.
  static constexpr uint64_t kPastAnyWait = 600ull * 1000000000ull;
  uint64_t clock = platform::monotonicNanoseconds();

  fs::path linkFile() const { return folder / "LocDat" / "POS_ODBC.DBF"; }
  fs::path linkIndex() const { return folder / "LocDat" / "ODBC_KND.BXX"; }

  // A start as the register makes it: endedOnDisk, the last use of the
  // folder closed with its files on the disk (no index walked).
  void startAfter(bool endedOnDisk) {
    engine = std::make_unique<CRegCom>();
    engine->UseClock([this] { return clock; });
    engine->SetDataFolder(folder.string());
    engine->SetLastUseEndedOnDisk(endedOnDisk);
    ASSERT_TRUE(open()) << boxes->lastText();
    // After an abnormal end the program builds the indexes again once the
    // register is open.
    if (!endedOnDisk) {
      ASSERT_TRUE(engine->RebuildIndexesAfterAbnormalEnd());
    }
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }

  static std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};
VARNEX_ODBC_BACKENDS(OdbcLinkTableCutTest);

TEST_P(OdbcLinkTableCutTest, ALinkTableCutShortIsToldAndItsSalesWaitUntilItIsMended) {
  constexpr uintmax_t kHeader = 570, kRecord = 80;
  enum class Mend { FileRestored, SavedOnTheScreen };
  struct Case {
    const char* what;
    std::function<uintmax_t(uintmax_t size)> cutTo;
    bool endedOnDisk;
    Mend mend;
  };
  const Case cases[] = {
      {"cut to its first block", [](uintmax_t) -> uintmax_t { return 4096; }, true, Mend::FileRestored},
      {"cut to its first block, after a crash", [](uintmax_t) -> uintmax_t { return 4096; }, false,
       Mend::SavedOnTheScreen},
      {"cut inside a record, three records short",
       [&](uintmax_t size) { return size - 3 * kRecord + kRecord / 2; }, false, Mend::FileRestored},
      {"cut at a record, five records short", [&](uintmax_t size) { return size - 5 * kRecord; }, true,
       Mend::SavedOnTheScreen},
      {"cut at a record, one record short, after a crash", [&](uintmax_t size) { return size - kRecord; }, false,
       Mend::FileRestored},
  };
  // One sale out through the link, and the register shut with its files
  // on the disk: each case starts from there.
  start();
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  engine.reset();
  expectOutsideHolds({1});
  const std::string link = bytesOf(linkFile());
  ASSERT_GT(link.size(), 4096u + 10 * kRecord);
  ASSERT_EQ((link.size() - kHeader) % kRecord, 0u);
  const fs::path saved = folder.string() + ".saved";
  saveOutside();
  saveFolder(saved);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restoreFolder(saved);
    restoreOutside();
    fs::resize_file(linkFile(), c.cutTo(link.size()));

    // Told by name at the start, once, and not as a half-written record.
    boxes->clear();
    startAfter(c.endedOnDisk);
    if (HasFatalFailure()) break;
    EXPECT_FALSE(engine->Link().OdbcIsOpen());
    ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
    EXPECT_EQ(boxes->lastText().rfind(kMapLost, 0), 0u) << boxes->lastText();
    EXPECT_NE(boxes->lastText().find(linkFile().string()), std::string::npos) << boxes->lastText();
    EXPECT_EQ(boxes->lastText().find(kHalfWritten), std::string::npos) << boxes->lastText();

    // The next sales are committed here and wait; none goes out, and a
    // start in between tells the file again and keeps them.
    ASSERT_EQ(sell(2), 0) << boxes->lastText();
    EXPECT_EQ(engine->Link().OdbcReconnect(), 0);
    // The idle tick's try once the link's wait is over, after a sale
    // committed here: the map is still the one cut short.
    ASSERT_EQ(sell(3), 0) << boxes->lastText();
    clock += kPastAnyWait;
    engine->Link().OdbcReconnectWhenDue();
    EXPECT_FALSE(engine->Link().OdbcIsOpen());
    expectOutsideHolds({1});
    engine.reset();
    boxes->clear();
    startAfter(true);
    if (HasFatalFailure()) break;
    EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
    EXPECT_NE(boxes->lastText().find(linkFile().string()), std::string::npos) << boxes->lastText();
    ASSERT_EQ(sell(4), 0) << boxes->lastText();
    EXPECT_EQ(committedApples(), (std::vector<int32_t>{1, 2, 3, 4}));
    expectOutsideHolds({1});

    // Mended, each waiting sale goes out once: the file mended, at the
    // start; the map saved on the link's screen, before the next sale.
    boxes->clear();
    if (c.mend == Mend::FileRestored) {
      engine.reset();
      writeBytes(linkFile(), link);
      startAfter(true);
      if (HasFatalFailure()) break;
      expectOutsideHolds({1, 2, 3, 4});
    } else {
      // As the screen saves the map: the table taken as it stands, the map
      // written, the link connected.
      ASSERT_EQ(engine->Link().KeepLinkTableAsSaved(), 0);
      writeLink(varnex_test::fullMap(), connectString);
      ASSERT_EQ(engine->Link().OdbcConnect(), 1) << boxes->lastText();
      ASSERT_EQ(engine->Link().PrepareOdbcQueries(), 0) << boxes->lastText();
    }
    ASSERT_EQ(sell(5), 0) << boxes->lastText();
    expectOutsideHolds({1, 2, 3, 4, 5});
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    engine.reset();
    startAfter(false);
    expectOutsideHolds({1, 2, 3, 4, 5});
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    engine.reset();
  }
  if (HasFatalFailure()) {
    fs::remove_all(saved);
    return;
  }

  // A kill in the middle of an append to the link table (the screen saving
  // a new field of the map) leaves the last record torn and the index
  // inside its change: the start cuts the torn part off and says so, as for
  // any table, and the link posts with the map as it stands.
  SCOPED_TRACE("the last record torn by a kill");
  restoreFolder(saved);
  restoreOutside();
  fs::remove_all(saved);
  writeBytes(linkFile(), link + link.substr(link.size() - kRecord, kRecord / 3));
  std::string index = bytesOf(linkIndex());
  index.replace(0, 12, "RXBTA MTZE\r\n");
  writeBytes(linkIndex(), index);
  boxes->clear();
  startAfter(false);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(engine->Link().OdbcIsOpen());
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_EQ(boxes->lastText(), kHalfWritten + ("\n" + linkFile().string())) << boxes->lastText();
  ASSERT_EQ(sell(2), 0) << boxes->lastText();
  expectOutsideHolds({1, 2});
}

}  // namespace
