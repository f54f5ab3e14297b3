// A sale put aside, killed at each of its writes: a forked register rings
// two lines and puts the sale aside (under a number, or into a file the
// clerk names), and dies (SIGKILL) at its k-th write, whole or half written.
// The next start must find the sale once: held whole in its file, or
// resumable from its temporary file, never both, and no cut held file.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/register/csv/register_csv.h"
#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_files.h"
#include "app/register/view/reg_sale.h"
#include "app/register/view/register_screen.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/path.h"
#include "support/kill_loop.h"
#include "support/shares.h"
#include "support/temp_folder.h"
#include "zemta/memory.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
using Line = std::vector<uint8_t>;

// The screen of a register without a window; the clerk names the file.
struct NamingScreen : SaleScreen {
  std::string named;
  int32_t FrameViewMode() const override { return 7; }
  bool ChooseHeldSaleFile(bool, const std::string&, std::string* path) override {
    *path = named;
    return true;
  }
};

bool sameLine(const Line& a, const uint8_t* b) {
  return getU16(a.data(), line::kKeyCode) == getU16(b, line::kKeyCode) &&
         getI32(a.data(), line::kPrice) == getI32(b, line::kPrice);
}

class HeldSaleCrashTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    engine.reset();
    folder = varnex_test::moveIntoMemory(folder, "varnex-held-crash");
    fs::create_directories(hold());
    home_ = folder;
    keepStart();
    HeldSales::SetHeldSaleClock([](int* y, int* mo, int* d, int* h, int* mi) {
      *y = 2024, *mo = 12, *d = 8, *h = 15, *mi = 30;
    });
  }
  void TearDown() override {
    HeldSales::SetHeldSaleClock(nullptr);
    DemoProject::TearDown();
    varnex_test::removeWorkerFolders(home_);
  }
  // The folder a kill worker keeps its register in.
  fs::path workerFolder(size_t worker) const { return varnex_test::workerFolder(home_, worker); }
  fs::path home_;
  fs::path hold() const { return folder / "hold"; }

  // The start-up scan takes the temporary files written before its probe
  // file. A file system's clock ticks coarsely, and a restart at once after
  // the kill can fall in the kill's tick, as it never does at a counter: the
  // files the killed register wrote are dated a moment back, as a restart's
  // own seconds would leave them.
  void passTheDisksClock() const {
    const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(2);
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) fs::last_write_time(e.path(), before);
  }

  void reopen() {
    DemoProject::reopen();
    if (HasFatalFailure()) return;
    engine->Preferences().SetManager(read(kClerkTable, 0).data());  // confirm level 2: no question
  }

  // Rings 300 and 450 in department 1 and puts the sale aside, the writes
  // watched from the put-aside key on. The sale's two lines.
  std::vector<Line> ringAndPutAside(int32_t nameClass) {
    reopen();
    varnex::shell::CREGApp app;
    varnex_test::startRegisterApp(app, engine.get(), false);
    app.m_strReservePath = hold().string();
    app.EditSettings().reserveNameClass = nameClass;
    app.MakeReserveClassCode();
    NamingScreen screen;
    screen.named = (hold() / "table 4.csv").string();
    std::vector<Line> lines;
    {
      CRegSale sale(engine.get(), &app, &screen, 7);
      for (const char* price : {"300", "450"}) {
        for (const char* c = price; *c; ++c) sale.EnterKey(kKeyEntry, static_cast<uint16_t>(*c));
        sale.EnterKey(kKeyDepartment, 1);
      }
      for (int32_t n = 0; n < sale.LineCount(); ++n) {
        Line l(line::kSize);
        sale.ReadLine(n, l.data());
        lines.push_back(l);
      }
      varnex_test::watchWrites();
      sale.EnterKey(kKeyFunction, kFunctionReserve);
      varnex_test::stopWatching();
      EXPECT_FALSE(sale.SaleOpen());
    }
    engine.reset();
    return lines;
  }

  std::vector<fs::path> heldFiles() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(hold()))
      if (e.path().extension() == ".csv") files.push_back(e.path());
    return files;
  }

  // The next start, the library's own boxes on as in the register, and the
  // scan that offers a sale's temporary file, answered yes: the file
  // resumed, if any. Neither tells of damage.
  FileDBHandle startAgainAndResume() {
    boxes->clear();
    FileDBHandle resumed = 0;
    {
      const LibraryBoxesOn shown;
      reopen();
      boxes->answer(platform::kIdYes);
      uint16_t mode = 0xFFFF;
      resumed = engine->DayFiles().PrfOpen(4, &mode);
    }
    expectNoDamageTold();
    return resumed;
  }

  // The next start finds the sale once: held whole in its file, or
  // resumable from its temporary file, never both, and no copy of a held
  // file left behind.
  void expectTheSaleOnce(const std::vector<Line>& sale) {
    const FileDBHandle resumed = startAgainAndResume();
    const std::vector<fs::path> held = heldFiles();
    ASSERT_EQ((resumed != 0) + held.size(), 1u) << "resumable and held at once, or neither";
    // The scan settled the hold: no copy of a held file is left behind.
    for (const auto& e : fs::directory_iterator(hold()))
      EXPECT_NE(e.path().extension(), ".part") << e.path();
    if (resumed) {
      ASSERT_EQ(FileDBRecGetSize(resumed), 2);
      for (int32_t n = 0; n < 2; ++n) {
        Line l(line::kSize);
        EXPECT_EQ(FileDBRecRead(resumed, n, l.data()), 0);
        EXPECT_TRUE(sameLine(sale[static_cast<size_t>(n)], l.data())) << "line " << n;
      }
      FileDBCloseEx(resumed);
      FileDBDelete(resumed);
    } else {
      MemoryBlockHandle rows = CreateMemory(nullptr, 0, 4096);
      ASSERT_EQ(engine->Csv().ImportReceiptCsv(held[0].string().c_str(), rows), 0);
      const int32_t count = SeekMemory(rows, 0, MEMORY_SEEK_END) / static_cast<int32_t>(line::kSize);
      ASSERT_EQ(count, 3) << "the two lines and the closing row";
      SeekMemory(rows, 0, MEMORY_SEEK_BEGIN);
      for (int32_t n = 0; n < 2; ++n) {
        uint8_t l[line::kSize];
        ReadDataMemory(rows, l, line::kSize);
        EXPECT_TRUE(sameLine(sale[static_cast<size_t>(n)], l)) << "line " << n;
      }
      DeleteMemory(rows);
      // Nothing is offered a second time either.
      uint16_t mode = 0xFFFF;
      EXPECT_EQ(engine->DayFiles().PrfOpen(4, &mode), 0u);
    }
    engine.reset();
  }

  void killedAtEachWrite(int32_t nameClass, size_t share);
};

// Each kill rings the sale through the screen and starts again: the points
// of each way of naming the file are shared out between two tests.
constexpr size_t kHeldSaleShares = 2;

void HeldSaleCrashTest::killedAtEachWrite(int32_t nameClass, size_t share) {
  varnex_test::copyFolder(start, folder);
  std::vector<Line> sale;
  const varnex_test::Writes writes = varnex_test::countWrites([&] { sale = ringAndPutAside(nameClass); });
  ASSERT_EQ(sale.size(), 2u);
  ASSERT_EQ(heldFiles().size(), 1u);
  ASSERT_GT(writes.size(), 2u);

  // The held file takes its name in a rename; the kill just after it (the
  // open sale not yet removed) is the kill at it with the rename done.
  std::vector<varnex_test::KillPoint> sweep = varnex_test::killPoints(writes);
  int32_t rename = -1;
  for (size_t k = 0; k < writes.size(); ++k)
    if (writes[k].count == 0 && fs::path(writes[k].path).extension() == ".csv") rename = static_cast<int32_t>(k);
  ASSERT_GE(rename, 0);
  sweep.push_back({rename, static_cast<int32_t>(writes.size()), false, writes.fromWatch, writes[static_cast<size_t>(rename)].path});
  std::vector<bool> renameDone(sweep.size(), false);
  renameDone.back() = true;
  const std::vector<varnex_test::KillPoint> points = varnex_test::shareOf(sweep, share, kHeldSaleShares);
  const std::vector<bool> renameDoneOf = varnex_test::shareOf(renameDone, share, kHeldSaleShares);

  varnex_test::forEachKillPoint(points, varnex_test::killWorkers(),
                                [&](const varnex_test::KillPoint& at, size_t worker) {
    const bool done = renameDoneOf[static_cast<size_t>(&at - points.data())];
    SCOPED_TRACE(at.text() + (done ? ", the rename done" : ""));
    folder = workerFolder(worker);
    varnex_test::copyFolder(start, folder);
    ASSERT_TRUE(varnex_test::killedAt(at, [&] { ringAndPutAside(nameClass); }));
    if (done) {
      const fs::path held = hold() / fs::path(writes[static_cast<size_t>(rename)].path).filename();
      ASSERT_TRUE(fs::exists(held.string() + ".part"));
      fs::rename(held.string() + ".part", held);
    }

    passTheDisksClock();
    ASSERT_NO_FATAL_FAILURE(expectTheSaleOnce(sale));
    engine.reset();
  });
}

// Put aside into a file the clerk names (name class 0) and under a number
// (name class 1).
using HeldSaleKilledAtEachWrite = varnex_test::Shares<HeldSaleCrashTest>;
TEST_P(HeldSaleKilledAtEachWrite, TheNamedSaleIsHeldOrResumableOnce) { killedAtEachWrite(0, share()); }
TEST_P(HeldSaleKilledAtEachWrite, TheNumberedSaleIsHeldOrResumableOnce) { killedAtEachWrite(1, share()); }
VARNEX_SHARES(HeldSaleKilledAtEachWrite, kHeldSaleShares);

// A register killed just before its held file takes its name leaves the
// sale's temporary file, its note and the held file's whole copy. The data
// folder is copied and the copy started: the copy settles the hold with its
// own files, and the original's copy of the held file stays as it was for
// the original to settle. A note written before held files were named
// relative to the data folder names them from the root: as its own when the
// path lies in the folder opened, and when it lies in the original, the
// original's file is only looked at.
TEST_F(HeldSaleCrashTest, ACopiedDataFolderSettlesItsOwnHoldOnly) {
  varnex_test::copyFolder(start, folder);
  std::vector<Line> sale;
  const varnex_test::Writes writes = varnex_test::countWrites([&] { sale = ringAndPutAside(1); });
  ASSERT_EQ(sale.size(), 2u);
  int32_t rename = -1;
  for (size_t k = 0; k < writes.size(); ++k)
    if (writes[k].count == 0 && fs::path(writes[k].path).extension() == ".csv") rename = static_cast<int32_t>(k);
  ASSERT_GE(rename, 0);
  const varnex_test::KillPoint beforeRename{rename, static_cast<int32_t>(writes.size()), false, writes.fromWatch,
                                            writes[static_cast<size_t>(rename)].path};
  const fs::path heldName = fs::path(writes[static_cast<size_t>(rename)].path).filename();

  enum class Note { AsWritten, OwnFromRoot, OriginalsFromRoot };
  for (const Note note : {Note::AsWritten, Note::OwnFromRoot, Note::OriginalsFromRoot}) {
    SCOPED_TRACE(note == Note::AsWritten ? "the note as written" : note == Note::OwnFromRoot
                                                                       ? "an older note naming the copy's own file"
                                                                       : "an older note naming the original's file");
    const fs::path original = workerFolder(0), copy = original.string() + "-copy";
    folder = original;
    varnex_test::copyFolder(start, folder);
    ASSERT_TRUE(varnex_test::killedAt(beforeRename, [&] { ringAndPutAside(1); }));
    const fs::path originalPart = hold() / (heldName.string() + ".part");
    ASSERT_TRUE(fs::exists(originalPart));
    const std::string partBytes = testing_support::fileBytes(originalPart.string());

    varnex_test::copyFolder(original, copy);
    folder = copy;
    fs::path noteFile;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().extension() == ".hld") noteFile = e.path();
    ASSERT_FALSE(noteFile.empty());
    const std::string written = testing_support::fileBytes(noteFile.string());
    ASSERT_EQ(written.back(), '\n') << "the copy was whole";
    if (note == Note::AsWritten) {
      EXPECT_NE(written[0], '/') << "named from the root: " << written;
    } else {
      const fs::path named = (note == Note::OwnFromRoot ? copy : original) / "hold" / heldName;
      std::ofstream(noteFile, std::ios::binary | std::ios::trunc) << named.string() << '\n';
    }
    passTheDisksClock();
    if (note == Note::OriginalsFromRoot) {
      // The original's hold is not the copy's to settle: the sale stays
      // resumable here, and the copy's own part of it is left alone too.
      const FileDBHandle resumed = startAgainAndResume();
      EXPECT_NE(resumed, 0u);
      EXPECT_TRUE(heldFiles().empty());
      if (resumed) {
        EXPECT_EQ(FileDBRecGetSize(resumed), 2);
        FileDBCloseEx(resumed);
        FileDBDelete(resumed);
      }
      engine.reset();
    } else {
      ASSERT_NO_FATAL_FAILURE(expectTheSaleOnce(sale));
    }
    EXPECT_TRUE(fs::exists(originalPart)) << "the original's copy of the held file was removed";
    EXPECT_TRUE(testing_support::fileBytes(originalPart.string()) == partBytes) << "the original's copy changed";

    // The original, started again where it stands, settles its own hold.
    folder = original;
    passTheDisksClock();
    ASSERT_NO_FATAL_FAILURE(expectTheSaleOnce(sale));
    fs::remove_all(copy);
  }
}

// The held folder's entry of the renamed file cannot be synced: the clerk
// is told of the disk's failure, and the sale is there once at the next
// start, held if the rename reached the disk, else resumable from its
// temporary file (a power cut took the rename back).
std::string g_heldFolder;
bool failTheHeldFolderOnceRenamed(const std::string& path) {
  if (fs::path(path).lexically_normal() != fs::path(g_heldFolder + "/").lexically_normal()) return true;
  for (const auto& e : fs::directory_iterator(g_heldFolder))
    if (e.path().extension() == ".csv") return false;
  return true;
}

TEST_F(HeldSaleCrashTest, TheHeldFoldersSyncFailingIsToldAndTheSaleKeptOnce) {
  for (const bool renameLost : {false, true}) {
    SCOPED_TRACE(renameLost ? "the rename lost at a power cut" : "a restart");
    varnex_test::copyFolder(start, folder);
    g_heldFolder = hold().string();
    boxes->clear();
    platform::setSyncInterposer(failTheHeldFolderOnceRenamed);
    const std::vector<Line> sale = ringAndPutAside(1);
    platform::setSyncInterposer(nullptr);
    ASSERT_EQ(sale.size(), 2u);
    ASSERT_EQ(boxes->count(), 1u) << "the failure is told";
    // In the system's words for the disk's I/O error.
    EXPECT_NE(boxes->lastText().find("システムに接続されたデバイスが機能していません。"), std::string::npos)
        << boxes->lastText();
    const std::vector<fs::path> held = heldFiles();
    ASSERT_EQ(held.size(), 1u);
    if (renameLost) fs::rename(held[0], held[0].string() + ".part");
    passTheDisksClock();
    ASSERT_NO_FATAL_FAILURE(expectTheSaleOnce(sale));
    EXPECT_EQ(heldFiles().size(), renameLost ? 0u : 1u);
  }
}

}  // namespace
