// A disk that refuses the sale's writes (full, or read-only for a while),
// on the sales screen without a window, in one process as the register
// runs on. Every key of the shop's layout that writes to the sale's file is
// refused at each of those writes in turn: the sale stays exactly as it was
// before the key (its state, its lines, its file and its list; the entry
// too is gone, the clerk keying the line again), and the same key then
// rings the line it rings on a sound disk; the sale is paid and the next
// one rung and paid, without a box. A disk that refuses every write for a
// while, from each write of a completing key on, leaves no sale behind a
// box once it takes writes again; and a register killed at a write of the
// sale after a refused key finds that sale committed once or not at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_files.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/register_screen.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "support/kill_loop.h"
#include "support/refused_writes.h"
#include "support/shares.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Line = std::array<uint8_t, line::kSize>;
using varnex_test::RefusedWrites;

// The screen of a register without a window, in 登録１.
struct PlainScreen : SaleScreen {
  int32_t FrameViewMode() const override { return kViewRegister1; }
};

// The state a key is pressed in: a sale of one line, with nothing keyed or
// with an amount keyed.
struct Start {
  const char* name;
  const char* entry;
};
const Start kStarts[] = {{"in a sale", ""}, {"in a sale with 100 keyed", "100"}};

// What the clerk and the next key see of a sale: its state (the error line
// aside), its lines, its file's records and its list's rows.
struct Seen {
  SaleState state;
  std::vector<Line> lines, records;
  std::vector<std::pair<int32_t, Line>> rows;
  bool operator==(const Seen&) const = default;
};

// A line without the sale's own mark (a random number each sale), and a
// closing record by its key alone (it carries the receipt's number and time).
Line Comparable(const Line& l) {
  Line c = l;
  putU32(c.data(), line::kDummy1, 0);
  if (keyType(getU16(c.data(), line::kKeyCode)) == kKeyClosing) {
    const uint16_t key = getU16(c.data(), line::kKeyCode);
    c.fill(0);
    putU16(c.data(), line::kKeyCode, key);
  }
  return c;
}

std::string Describe(const std::vector<Line>& lines) {
  std::ostringstream text;
  for (const Line& l : lines)
    text << "[" << std::hex << getU16(l.data(), line::kKeyCode) << std::dec << " "
         << getText(l.data(), line::kDisplayName, line::kDisplayNameLen) << " " << getI32(l.data(), line::kPrice)
         << " flags " << std::hex << getU16(l.data(), line::kFlags) << std::dec << "]";
  return text.str();
}

class RefusedDiskTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    folder = varnex_test::moveIntoMemory(folder, "varnex-refused-disk");
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open());
    // The library's own boxes are shown (to the scripted answerer): a sale
    // after the disk came back must raise none.
    ZemtaEnableLastErrorMessage(1);
    // No question before a cancelled sale.
    auto manager = read(kClerkTable, 0);
    manager[clerk::kConfirmLevel.offset] = 2;
    engine->Preferences().SetManager(manager.data());
    varnex_test::startRegisterApp(app, engine.get(), false);
    sale = std::make_unique<CRegSale>(engine.get(), &app, &screen, kViewRegister1);
    FileDBHandle t = engine->Table(kKeyLayoutTable);
    for (int32_t n = 0; n < FileDBRecGetSize(t); ++n) {
      const uint16_t key = getU16(read(kKeyLayoutTable, n).data(), keylayout::kFunction.offset);
      if (key != 0 && keyType(key) != kKeyEntry && std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(key);
    }
  }
  void TearDown() override {
    sale.reset();
    DemoProject::TearDown();
  }

  void type(const std::string& digits) {
    for (char c : digits) sale->EnterKey(kKeyEntry, static_cast<uint16_t>(c));
  }
  void ring(const std::string& amount, uint16_t department) {
    type(amount);
    sale->EnterKey(kKeyDepartment, department);
  }
  // Cash for the sale; a sale it takes off the screen is counted paid.
  void pay() {
    const bool open = sale->SaleOpen();
    sale->EnterKey(kKeyTrans1, kTenderCash);
    if (open && !sale->SaleOpen()) ++paid;
  }
  std::string salePath() const {
    char path[300] = {};
    FileDBGetPathName(sale->TemporaryFile(), path);
    return platform::mapPath(path);
  }
  void saleAfterARefusedKeyKilledAtEveryWrite(size_t share);

  // A sale of one line, 300 on 精肉, and the entry keyed.
  void Prepare(const Start& start) {
    if (sale->SaleOpen()) sale->EnterKey(kKeyFunction, kFunctionCancelSale);
    ASSERT_FALSE(sale->SaleOpen());
    ring("300", 2);
    ASSERT_EQ(sale->LineCount(), 1);
    type(start.entry);
  }
  Seen Look() const {
    Seen s;
    s.state = sale->State();
    s.state.message.clear();
    for (int32_t n = 0; n < sale->LineCount(); ++n) {
      Line l;
      EXPECT_TRUE(sale->ReadLine(n, l.data()));
      s.lines.push_back(l);
    }
    if (sale->SaleOpen()) {
      const int32_t count = FileDBRecGetSize(sale->TemporaryFile());
      for (int32_t n = 0; n < count; ++n) {
        Line r;
        EXPECT_EQ(FileDBRecRead(sale->TemporaryFile(), n, r.data()), 0);
        s.records.push_back(r);
      }
    }
    for (int32_t row = 0; row < sale->List().Rows(); ++row) {
      Line l{};
      sale->List().LineAt(row, l.data());
      s.rows.emplace_back(sale->List().NumberAt(row), l);
    }
    return s;
  }
  std::vector<Line> ComparableLines() const {
    std::vector<Line> lines;
    for (const Line& l : Look().lines) lines.push_back(Comparable(l));
    return lines;
  }
  // The day's sales: their closing records' count.
  int32_t Closings() {
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t count = FileDBRecGetSize(file);
    int32_t closings = 0;
    for (int32_t n = 0; n < count; ++n) {
      Line l;
      EXPECT_EQ(FileDBRecRead(file, n, l.data()), 0);
      closings += keyType(getU16(l.data(), line::kKeyCode)) == kKeyClosing ? 1 : 0;
    }
    FileDBDelete(file);
    return closings;
  }
  // The sale on the screen paid, if it is open, and one more rung and paid,
  // without a box: the day's file then holds every sale paid, once.
  void SellOn(const std::string& what) {
    const size_t boxesBefore = boxes->count();
    if (sale->SaleOpen()) pay();
    ASSERT_FALSE(sale->SaleOpen()) << what << ": the sale is not paid (" << sale->Message() << ")";
    ring("200", 1);
    pay();
    ASSERT_FALSE(sale->SaleOpen()) << what << ": the next sale is not paid (" << sale->Message() << ")";
    EXPECT_EQ(boxes->count(), boxesBefore) << what << ": " << boxes->lastText();
    EXPECT_EQ(Closings(), paid) << what;
  }

  // A sale of 100 on 1 paid on a sound disk: the writes its tender makes
  // (0 when the sale did not complete).
  int32_t WritesOfAPaidSale() {
    ring("100", 1);
    RefusedWrites none(platform::kErrorAccessDenied, "", INT_MAX);
    pay();
    return sale->SaleOpen() ? 0 : none.Seen();
  }

  void EveryKeyRefusedAtEachWrite(const Start& start);

  varnex::shell::CREGApp app;
  PlainScreen screen;
  std::unique_ptr<CRegSale> sale;
  std::vector<uint16_t> keys;
  int32_t paid = 0;  // sales paid since the test began
};

// Every key of the layout, at each write it makes to the sale's file, from
// one of the starts: one test a start, so that each stays well inside its
// time in the checking build.
void RefusedDiskTest::EveryKeyRefusedAtEachWrite(const Start& start) {
  ASSERT_GT(keys.size(), 20u);
  int32_t keysWriting = 0, refusals = 0;
  for (const uint16_t key : keys) {
    // On a sound disk: the writes the key makes to the sale's file, and
    // the lines it leaves.
    ASSERT_NO_FATAL_FAILURE(Prepare(start));
    int32_t writes = 0;
    boxes->clear();
    {
      RefusedWrites none(platform::kErrorDiskFull, salePath(), INT_MAX);
      sale->EnterKeyCode(key);
      writes = none.Seen();
    }
    // The boxes the key shows on a sound disk (a code payment's question).
    const size_t itsBoxes = boxes->count();
    if (writes == 0) continue;
    ++keysWriting;
    const std::vector<Line> rung = ComparableLines();
    boxes->clear();
    for (int32_t k = 0; k < writes; ++k) {
      std::ostringstream what;
      what << start.name << ": key " << keyType(key) << ":" << keyNumber(key) << " refused at write " << k
           << " of " << writes;
      SCOPED_TRACE(what.str());
      ASSERT_NO_FATAL_FAILURE(Prepare(start));
      Seen before = Look();
      {
        RefusedWrites full(platform::kErrorDiskFull, salePath(), k, 1);
        sale->EnterKeyCode(key);
        ASSERT_EQ(full.Refused(), 1);
      }
      ++refusals;
      EXPECT_GT(boxes->count(), 0u) << "the clerk was not told";
      boxes->clear();
      ASSERT_TRUE(sale->SaleOpen());
      before.state.entry.clear();
      const Seen after = Look();
      EXPECT_TRUE(after.state == before.state) << "the sale's state changed; entry \"" << after.state.entry
                                               << "\", lines " << after.state.lineCount;
      EXPECT_EQ(Describe(after.lines), Describe(before.lines));
      EXPECT_EQ(Describe(after.records), Describe(before.lines)) << "the sale's file";
      EXPECT_TRUE(after.rows == before.rows) << "the sale's list";
      // The same key rings the line it rings on a sound disk.
      type(start.entry);
      sale->EnterKeyCode(key);
      EXPECT_EQ(Describe(ComparableLines()), Describe(rung));
      EXPECT_EQ(boxes->count(), itsBoxes) << boxes->lastText();
      boxes->clear();
      paid = Closings();
      ASSERT_NO_FATAL_FAILURE(SellOn(what.str()));
    }
  }
  RecordProperty("keys", keysWriting);
  RecordProperty("refusals", refusals);
  EXPECT_GT(keysWriting, 10);
}

TEST_F(RefusedDiskTest, EveryKeyRefusedAtEachWriteOfTheSaleIsTakenBackWholeInASale) {
  EveryKeyRefusedAtEachWrite(kStarts[0]);
}
TEST_F(RefusedDiskTest, EveryKeyRefusedAtEachWriteOfTheSaleIsTakenBackWholeWithAnAmountKeyed) {
  EveryKeyRefusedAtEachWrite(kStarts[1]);
}

// The clerk's sequence: a sale paid, the disk fills, 300 on 食品 (8 %) is
// refused, the disk has room again, and 400 on 日用品 (10 %) rings 日用品.
TEST_F(RefusedDiskTest, LineAfterARefusedLineIsTheKeysOwn) {
  ring("100", 1);
  pay();
  ring("300", 3);
  const Line food = Look().lines.back();
  pay();
  ring("400", 6);
  const Line sundries = Look().lines.back();
  pay();
  ring("100", 1);
  pay();
  const int32_t closings = Closings();
  type("300");
  {
    RefusedWrites full(platform::kErrorDiskFull);
    sale->EnterKey(kKeyDepartment, 3);
  }
  EXPECT_GT(boxes->count(), 0u);
  boxes->clear();
  // The sale the 300 opened holds nothing, the 300 neither.
  EXPECT_EQ(sale->LineCount(), 0);
  EXPECT_EQ(sale->Entry(), "");
  type("400");
  sale->EnterKey(kKeyDepartment, 6);
  ASSERT_EQ(sale->LineCount(), 1) << sale->Message();
  EXPECT_EQ(Describe({Comparable(Look().lines[0])}), Describe({Comparable(sundries)}));
  EXPECT_NE(getU16(food.data(), line::kFlags), getU16(sundries.data(), line::kFlags));
  EXPECT_EQ(sale->Amount(), 440);
  pay();
  EXPECT_FALSE(sale->SaleOpen());
  EXPECT_EQ(Closings(), closings + 1);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
}

// The disk refuses every write (read-only) from each write of the key that
// completes a sale on, until that key returns; then it takes writes again.
// The sale is paid again (or was paid), and the sales after it go through
// without a box: the register needs no restart.
TEST_F(RefusedDiskTest, ReadOnlyEpisodeLeavesNoSaleBehindABox) {
  const int32_t writes = WritesOfAPaidSale();
  ASSERT_GT(writes, 3);
  for (int32_t k = 0; k < writes; ++k) {
    SCOPED_TRACE("read-only from write " + std::to_string(k) + " of " + std::to_string(writes));
    ring("100", 1);
    ASSERT_TRUE(sale->SaleOpen());
    {
      RefusedWrites readOnly(platform::kErrorAccessDenied, "", k);
      pay();
      // The next key meets the read-only disk too.
      if (sale->SaleOpen()) pay();
    }
    boxes->clear();
    ASSERT_NO_FATAL_FAILURE(SellOn("after the read-only disk"));
    ASSERT_NO_FATAL_FAILURE(SellOn("once more"));
  }
}

// A disk that turns read-only at each write of the key that completes a
// sale in turn (every one in the normal build, a spread in the checking
// build), with the library's own boxes on as the register runs: the clerk
// gets one box, in the system's words for the refused write, and no word of
// damage; a sale that committed is told recorded before what failed, and
// never as failed. Once the disk takes writes again the sale (paid again
// when it was not recorded) and the next go in, once each, without a box.
TEST_F(RefusedDiskTest, ADiskTurningReadOnlyInASaleIsToldInOneBox) {
  const int32_t writes = WritesOfAPaidSale();
  ASSERT_GT(writes, 3);
  const std::string recorded = "売上は記録されています\n";
#if defined(__SANITIZE_ADDRESS__)
  const int32_t stride = 5;  // the checking build: a spread
#else
  const int32_t stride = 1;
#endif
  int32_t toldRecorded = 0;
  for (int32_t k = 0; k < writes; k += stride) {
    SCOPED_TRACE("read-only from write " + std::to_string(k) + " of " + std::to_string(writes));
    ring("100", 1);
    ASSERT_TRUE(sale->SaleOpen());
    boxes->clear();
    int32_t refused = 0;
    {
      RefusedWrites readOnly(platform::kErrorAccessDenied, "", k);
      pay();
      refused = readOnly.Refused();
    }
    const bool committed = !sale->SaleOpen();
    const std::vector<platform::MessageBoxRequest> told = boxes->shown();
    std::string texts;
    for (const auto& box : told) texts += "[" + box.text + "]";
    // (A sale of the sweep may write less than the first: no write refused,
    // nothing to tell.)
    EXPECT_EQ(told.size(), refused > 0 ? 1u : 0u) << texts;
    if (refused == 0) {
      ASSERT_NO_FATAL_FAILURE(SellOn("a sound disk"));
      continue;
    }
    const std::string& text = told[0].text;
    EXPECT_NE(text.find(SystemErrorText(platform::kErrorAccessDenied)), std::string::npos) << text;
    EXPECT_EQ(text.find("壊れ"), std::string::npos) << text;
    EXPECT_EQ(text.find("スキャンディスク"), std::string::npos) << text;
    EXPECT_EQ(text.rfind(recorded, 0) == 0, committed) << text;
    toldRecorded += committed ? 1 : 0;
    boxes->clear();
    ASSERT_NO_FATAL_FAILURE(SellOn("after the read-only disk"));
  }
  RecordProperty("writes", writes);
  RecordProperty("toldRecorded", toldRecorded);
}

// A register that met a refused key, then killed at each write of the sale
// after it: the next start finds that sale committed once or not at all,
// and takes the next sale. Each kill costs two starts and three sales: the
// points are shared out among tests of a share each.
constexpr size_t kSaleAfterRefusalShares = 4;
void RefusedDiskTest::saleAfterARefusedKeyKilledAtEveryWrite(size_t share) {
  sale.reset();
  engine.reset();
  const fs::path start = folder.string() + ".start";
  varnex_test::copyFolder(folder, start);
  auto restore = [&] {
    engine.reset();
    varnex_test::copyFolder(start, folder);
  };
  auto reopen = [&] {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  };
  auto run = [&] {
    reopen();
    varnex::shell::CREGApp childApp;
    varnex_test::startRegisterApp(childApp, engine.get(), false);
    PlainScreen childScreen;
    CRegSale childSale(engine.get(), &childApp, &childScreen, kViewRegister1);
    sale.reset(&childSale);
    ring("100", 1);
    type("300");
    {
      RefusedWrites full(platform::kErrorDiskFull, salePath(), 0, 1);
      childSale.EnterKey(kKeyDepartment, 3);
    }
    ring("400", 6);
    pay();
    const bool paid = !childSale.SaleOpen();
    varnex_test::watchWrites();
    ring("200", 2);
    pay();
    varnex_test::stopWatching();
    static_cast<void>(sale.release());
    if (!paid || childSale.SaleOpen()) _exit(3);
  };
  restore();
  const varnex_test::Writes writes = varnex_test::countWritesInChild(run);
  ASSERT_TRUE(writes.fromWatch);
  reopen();
  ASSERT_EQ(Closings(), 2);
  // The kills run in the shared workers, each in a data folder of its own.
  const std::vector<varnex_test::KillPoint> points =
      varnex_test::shareOf(varnex_test::killPoints(writes, varnex_test::kSpread / 8), share, kSaleAfterRefusalShares);
  sale.reset();
  engine.reset();
  const fs::path home = folder;
  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(), [&](const varnex_test::KillPoint& at, size_t worker) {
    SCOPED_TRACE(at.text());
    folder = varnex_test::workerFolder(home, worker);
    restore();
    ASSERT_TRUE(varnex_test::killedAt(at, run));
    boxes->clear();
    FileDBHandle file = 0;
    int32_t closings = 0;
    {
      const LibraryBoxesOn shown;
      reopen();
      closings = Closings();
      // A sale not committed is offered again, and dropped here.
      boxes->answer(platform::kIdYes);
      uint16_t mode = 0xFFFF;
      file = engine->DayFiles().PrfOpen(4, &mode);
    }
    expectNoDamageTold();
    ASSERT_TRUE(closings == 1 || closings == 2) << closings;
    if (file) {
      EXPECT_EQ(closings, 1);
      char path[300] = {};
      FileDBGetPathName(file, path);
      FileDBCloseEx(file);
      FileDBDelete(file);
      fs::remove(platform::mapPath(path));
    }
    varnex_test::startRegisterApp(app, engine.get(), false);
    sale = std::make_unique<CRegSale>(engine.get(), &app, &screen, kViewRegister1);
    ring("500", 5);
    pay();
    EXPECT_FALSE(sale->SaleOpen());
    EXPECT_EQ(Closings(), closings + 1);
    sale.reset();
    engine.reset();
  });
  varnex_test::removeWorkerFolders(home);
  folder = home;
  fs::remove_all(start);
  RecordProperty("kills", static_cast<int32_t>(points.size()));
  EXPECT_GT(points.size(), 2u);
}

using SaleAfterARefusedKeyKilledAtEveryWrite = varnex_test::Shares<RefusedDiskTest>;
TEST_P(SaleAfterARefusedKeyKilledAtEveryWrite, CommitsOnceOrNotAtAll) {
  saleAfterARefusedKeyKilledAtEveryWrite(share());}
VARNEX_SHARES(SaleAfterARefusedKeyKilledAtEveryWrite, kSaleAfterRefusalShares);

}  // namespace
