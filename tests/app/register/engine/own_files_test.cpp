// The data folder's files are the register's own: a symbolic link in the
// place of one of them (to a file elsewhere, to nothing, to itself), as
// another user of a shared counter PC or a careless script may leave it, is
// never followed. The start or the sale that meets it is refused with one
// box that names the file and says a link stands there, and the file the
// link points at keeps every byte. The folder itself may still be reached
// through a link.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_core.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/sale_lines.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "support/commit_code.h"
#include "support/in_place.h"
#include "zemta/date.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace {

const char kLinkText[] = "ファイルのある場所にシンボリック リンクがあり、ファイルとして開けません。";
const char kNotRecorded[] = "取引は記録されていません。もう一度登録して下さい";
// Stands for the day's receipt file, whose name is the day's.
const char kDayFile[] = "LocDat/<day>";

enum class Target { kFileElsewhere, kNothing, kItself };

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OwnFilesTest : public DemoProject {
 protected:
  void TearDown() override {
    engine.reset();
    std::error_code ec;
    fs::remove_all(shop, ec);
    fs::remove_all(elsewhere, ec);
    DemoProject::TearDown();
  }

  bool startOn(const fs::path& at) {
    boxes->clear();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(at.string());
    return engine->Open() != 0;
  }

  CommitOutcome sell() {
    using namespace varnex_test;
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    BlockOwner block({itemLine(1, 1, 300, demoJan(1), 1, line::kPointTarget, "りんご"), totalLine(),
                      keyLine(kKeyTrans1, 1, 300)});
    return engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
  }

  void runningBetweenSales();

  // A sale on a register whose link let its own file go: committed here and
  // kept for the link. The register is closed after it; the boxes it showed.
  std::string aSaleKeptForTheLink() {
    const CommitOutcome sale = sell();
    EXPECT_TRUE(sale.Committed());
    EXPECT_EQ(sale.kind, CommitOutcome::Kind::kWaitsForLink);
    std::string told;
    for (const platform::MessageBoxRequest& box : boxes->shown()) told += box.text + "\n";
    engine.reset();
    return told;
  }

  // The shop after a day's first sale and a clean close, kept beside the
  // folder: each case starts from it.
  void ringADayAndKeepIt() {
    ASSERT_TRUE(startOn(folder)) << boxes->lastText();
    ASSERT_TRUE(sell().Committed()) << boxes->lastText();
    engine.reset();
    shop = folder.string() + ".shop";
    elsewhere = folder.string() + ".elsewhere";
    fs::remove_all(shop);
    fs::copy(folder, shop, fs::copy_options::recursive);
  }

  // The file a case names, in the folder.
  std::string fileName(const std::string& file) const {
    if (file != kDayFile) return file;
    uint16_t today = 0;
    GetDate(&today, nullptr);
    return "LocDat/" + ReceiptFileName(today);
  }

  // The folder as kept, with a link in the file's place; the link's target,
  // a file elsewhere holding the file's bytes when it is one.
  fs::path linkInPlaceOf(const std::string& file, Target target) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::copy(shop, folder, fs::copy_options::recursive);
    fs::remove_all(elsewhere, ec);
    fs::create_directories(elsewhere);
    const fs::path path = folder / fileName(file);
    const fs::path outside = elsewhere / path.filename();
    const bool there = fs::exists(path);
    if (target == Target::kFileElsewhere) {
      if (there) fs::copy_file(path, outside);
      else std::ofstream(outside, std::ios::binary) << "another user's file\n";
    }
    fs::remove(path, ec);
    fs::create_directories(path.parent_path());
    switch (target) {
      case Target::kFileElsewhere: fs::create_symlink(outside, path); break;
      case Target::kNothing: fs::create_symlink(outside, path); break;
      case Target::kItself: fs::create_symlink(path.filename(), path); break;
    }
    return outside;
  }

  fs::path shop, elsewhere;
};

class OwnFilesSweep : public OwnFilesTest, public ::testing::WithParamInterface<const char*> {};

// Each file of the folder made a link, to a file elsewhere, to nothing and
// to itself: the start, or else the sale that needs the file, is refused
// with one box naming the file and the link; the file elsewhere keeps its
// bytes, and a link to nothing makes nothing there.
TEST_P(OwnFilesSweep, ALinkInAFilesPlaceIsRefusedAndNothingElsewhereChanges) {
  ASSERT_NO_FATAL_FAILURE(ringADayAndKeepIt());
  const std::string file = GetParam();
  const struct {
    const char* what;
    Target target;
  } targets[] = {{"a link to a file elsewhere", Target::kFileElsewhere},
                 {"a link to nothing", Target::kNothing},
                 {"a link to itself", Target::kItself}};
  for (const auto& t : targets) {
    SCOPED_TRACE(fileName(file) + ": " + t.what);
    const fs::path outside = linkInPlaceOf(file, t.target);
    const std::string before = t.target == Target::kFileElsewhere ? readBytes(outside) : std::string();
    const bool opened = startOn(folder);
    std::string told = boxes->count() > 0 ? boxes->lastText() : std::string();
    size_t boxesTold = boxes->count();
    if (opened) {
      // The start had no need of the file: the sale that needs it meets it.
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      boxes->clear();
      const CommitOutcome sale = sell();
      EXPECT_FALSE(sale.Committed()) << "the sale went in through the link";
      told = boxes->count() > 0 ? boxes->lastText() : std::string();
      boxesTold = boxes->count();
      if (!told.empty()) {
        EXPECT_NE(told.find(kNotRecorded), std::string::npos) << told;
      }
    }
    engine.reset();
    EXPECT_EQ(boxesTold, 1u) << told;
    EXPECT_NE(told.find(kLinkText), std::string::npos) << told;
    EXPECT_NE(told.find(fileName(file)), std::string::npos) << told;
    if (t.target == Target::kFileElsewhere) {
      EXPECT_TRUE(readBytes(outside) == before) << "the file elsewhere changed";
    }
    else EXPECT_FALSE(fs::exists(outside)) << "a file was made elsewhere";
    EXPECT_EQ(fs::directory_iterator(elsewhere) == fs::directory_iterator(),
              t.target != Target::kFileElsewhere);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFile, OwnFilesSweep,
    ::testing::Values("Res/Varnex.dbf", "LocDat/POS_BAS.DBF", "LocDat/POS_CAS.DBF", "LocDat/POS_CST.DBF",
                      "LocDat/POS_DPT.DBF", "LocDat/POS_FIX.DBF", "LocDat/POS_FKL.DBF", "LocDat/POS_GRP.DBF",
                      "LocDat/POS_MENU.DBF", "LocDat/POS_ODBC.DBF", "LocDat/POS_PLU.DBF", "LocDat/POS_TR1.DBF",
                      "LocDat/POS_TR2.DBF", "LocDat/POS_TR3.DBF", "LocDat/CAS_NO.BXX", "LocDat/CST_CODE.BXX",
                      "LocDat/DPT_NO.BXX", "LocDat/DPT_SEL.BXX", "LocDat/FKL_KEY.BXX", "LocDat/FKL_POS.BXX",
                      "LocDat/GRP_NO.BXX", "LocDat/ODBC_KND.BXX", "LocDat/PLU_CODE.BXX", "LocDat/PLU_DPT.BXX",
                      "LocDat/PLU_NAME.BXX", "LocDat/PLU_ORD.BXX", "LocDat/Commit.jnl", "LocDat/Commit.due",
                      "LocDat/Outside.jnl", kDayFile),
    [](const ::testing::TestParamInfo<const char*>& info) {
      std::string name;
      for (const char* c = info.param; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// A file a sale opens made a link while the register runs (its tables let
// go between sales, as an idle register does): the sale is refused with one
// box naming the file and the link and saying it was not recorded, and the
// file elsewhere keeps its bytes.
class LinkWhileRunning : public OwnFilesTest, public ::testing::WithParamInterface<const char*> {};

// The day's shop copied afresh and started, a sale committed and the files
// let go between sales, with an empty folder elsewhere: where a file of the
// folder meets whatever a test puts in its place.
void OwnFilesTest::runningBetweenSales() {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::copy(shop, folder, fs::copy_options::recursive);
  ASSERT_TRUE(startOn(folder)) << boxes->lastText();
  ASSERT_TRUE(sell().Committed()) << boxes->lastText();
  engine->ReleaseHolds();
  fs::remove_all(elsewhere, ec);
  fs::create_directories(elsewhere);
}

TEST_P(LinkWhileRunning, TheSaleThatMeetsItIsRefusedAndNothingElsewhereChanges) {
  ASSERT_NO_FATAL_FAILURE(ringADayAndKeepIt());
  const std::string file = GetParam();
  for (const Target target : {Target::kFileElsewhere, Target::kNothing}) {
    SCOPED_TRACE(fileName(file) + (target == Target::kNothing ? ": a link to nothing" : ": a link to a file"));
    ASSERT_NO_FATAL_FAILURE(runningBetweenSales());
    const fs::path path = folder / fileName(file), outside = elsewhere / path.filename();
    if (target == Target::kFileElsewhere) fs::copy_file(path, outside);
    fs::remove(path);
    fs::create_symlink(outside, path);
    const std::string before = target == Target::kFileElsewhere ? readBytes(outside) : std::string();
    boxes->clear();
    const CommitOutcome sale = sell();
    const std::string told = boxes->lastText();
    engine.reset();
    EXPECT_FALSE(sale.Committed()) << "the sale went in through the link";
    EXPECT_EQ(boxes->count(), 1u) << told;
    EXPECT_NE(told.find(kLinkText), std::string::npos) << told;
    EXPECT_NE(told.find(fileName(file)), std::string::npos) << told;
    EXPECT_NE(told.find(kNotRecorded), std::string::npos) << told;
    if (target == Target::kFileElsewhere) {
      EXPECT_TRUE(readBytes(outside) == before) << "the file elsewhere changed";
    }
    else EXPECT_FALSE(fs::exists(outside)) << "a file was made elsewhere";
  }
}

INSTANTIATE_TEST_SUITE_P(SaleFiles, LinkWhileRunning,
                         ::testing::Values(kDayFile, "LocDat/POS_TR1.DBF", "LocDat/POS_PLU.DBF", "LocDat/POS_DPT.DBF"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The names a sale's temporary file takes ("LocDat/R1N00001.log" first)
// with a symbolic link in their place, to a file elsewhere or to nothing, as
// a careless script may leave one: the sale's first key makes its file under
// the next free name, without a word, and the link stays as it was. The
// start's look for interrupted sales, which meets the link, names it in one
// box and goes on past it. A name the disk refuses to make is told in one
// box naming it and saying the sale was not recorded.
TEST_F(OwnFilesTest, ASalesTemporaryNameTakenByALinkIsPassedOver) {
  ASSERT_NO_FATAL_FAILURE(ringADayAndKeepIt());
  for (const Target target : {Target::kFileElsewhere, Target::kNothing}) {
    SCOPED_TRACE(target == Target::kNothing ? "a link to nothing" : "a link to a file elsewhere");
    const fs::path outside = linkInPlaceOf("LocDat/R1N00001.log", target);
    const std::string before = target == Target::kFileElsewhere ? readBytes(outside) : std::string();
    // The file elsewhere older than the start, as an interrupted sale's.
    if (target == Target::kFileElsewhere)
      fs::last_write_time(outside, fs::last_write_time(outside) - fs::file_time_type::duration(3600LL * 1000000000LL));
    ASSERT_TRUE(startOn(folder)) << boxes->lastText();
    uint16_t scanned = kSaleNone;
    EXPECT_EQ(engine->DayFiles().PrfOpen(4, &scanned), 0);
    EXPECT_EQ(scanned, kSaleNone) << "the link was taken for an interrupted sale";
    if (target == Target::kFileElsewhere) {
      EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
      EXPECT_NE(boxes->lastText().find(kLinkText), std::string::npos) << boxes->lastText();
      EXPECT_NE(boxes->lastText().find("LocDat/R1N00001.log"), std::string::npos) << boxes->lastText();
    }
    boxes->clear();
    uint16_t mode = kSaleRegister1;
    const FileDBHandle sale = engine->DayFiles().PrfOpen(4, &mode);
    ASSERT_NE(sale, 0) << boxes->lastText();
    char made[300] = {};
    FileDBGetPathName(sale, made);
    EXPECT_EQ(fs::path(made).filename(), "R1N00002.log");
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    FileDBCloseEx(sale);
    FileDBDelete(sale);
    fs::remove(made);
    engine.reset();
    EXPECT_TRUE(fs::is_symlink(folder / "LocDat/R1N00001.log")) << "the link was not left as it was";
    if (target == Target::kFileElsewhere) {
      EXPECT_TRUE(readBytes(outside) == before) << "the file elsewhere changed";
    }
    else EXPECT_FALSE(fs::exists(outside)) << "a file was made elsewhere";
  }
  // Every name refused by the disk: one box names the first, and says the
  // sale was not recorded.
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::copy(shop, folder, fs::copy_options::recursive);
  ASSERT_TRUE(startOn(folder)) << boxes->lastText();
  boxes->clear();
  platform::setOpenRefuser([](const std::string& path) -> uint32_t {
    return path.find("/R1N") != std::string::npos ? uint32_t{platform::kErrorAccessDenied} : 0;
  });
  uint16_t mode = kSaleRegister1;
  const FileDBHandle refused = engine->DayFiles().PrfOpen(4, &mode);
  platform::setOpenRefuser(nullptr);
  EXPECT_EQ(refused, 0);
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find(SystemErrorText(platform::kErrorAccessDenied)), std::string::npos);
  EXPECT_NE(boxes->lastText().find("LocDat/R1N00001.log"), std::string::npos) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find(kNotRecorded), std::string::npos) << boxes->lastText();
}

// A file a sale writes given a second name elsewhere while the register
// runs (a hard link made beside it, the file held open or let go between
// sales): the sale is refused with one box naming the file and its second
// name, saying it was not recorded, and the file keeps every byte under
// both names.
class SecondNameWhileRunning : public OwnFilesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SecondNameWhileRunning, TheSaleThatWouldWriteItIsRefusedAndTheFileKeepsItsBytes) {
  ASSERT_NO_FATAL_FAILURE(ringADayAndKeepIt());
  const std::string file = GetParam();
  ASSERT_NO_FATAL_FAILURE(runningBetweenSales());
  const fs::path path = folder / fileName(file), outside = elsewhere / path.filename();
  fs::create_hard_link(path, outside);
  const std::string before = readBytes(outside);
  boxes->clear();
  const CommitOutcome sale = sell();
  const std::string told = boxes->lastText();
  engine.reset();
  EXPECT_FALSE(sale.Committed()) << "the sale went in through the second name";
  EXPECT_EQ(boxes->count(), 1u) << told;
  EXPECT_NE(told.find("ファイルに別の名前（ハードリンク）があり、ファイルとして開けません。"), std::string::npos) << told;
  EXPECT_NE(told.find(fileName(file)), std::string::npos) << told;
  EXPECT_NE(told.find(kNotRecorded), std::string::npos) << told;
  EXPECT_TRUE(readBytes(outside) == before) << "the file changed under its second name";
}

INSTANTIATE_TEST_SUITE_P(SaleFiles, SecondNameWhileRunning,
                         ::testing::Values(kDayFile, "LocDat/POS_TR1.DBF", "LocDat/POS_PLU.DBF", "LocDat/Commit.jnl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The shop's own SQLite file of the outside link, or a journal its driver
// keeps beside it, made a link: the driver, which would follow it, is not
// asked to open it. The start opens, the manager is told once naming the
// file and the link, and the sale is committed here and kept for the link;
// the file elsewhere keeps its bytes.
using LinkedOwnFilesTest = varnex_test::ShopLinked<OwnFilesTest>;

TEST_F(LinkedOwnFilesTest, ALinkInPlaceOfTheShopsOwnDatabaseIsNotFollowed) {
  ASSERT_NO_FATAL_FAILURE(ringADayAndKeepIt());
  for (const char* file : {"Varnex.sqlite3", "Varnex.sqlite3-journal"}) {
    for (const Target target : {Target::kFileElsewhere, Target::kNothing}) {
      SCOPED_TRACE(std::string(file) + (target == Target::kNothing ? ": a link to nothing" : ": a link to a file"));
      const fs::path outside = linkInPlaceOf(file, target);
      const std::string before = target == Target::kFileElsewhere ? readBytes(outside) : std::string();
      ASSERT_TRUE(startOn(folder)) << boxes->lastText();
      const std::string told = aSaleKeptForTheLink();
      EXPECT_NE(told.find(kLinkText), std::string::npos) << told;
      EXPECT_NE(told.find(file), std::string::npos) << told;
      if (target == Target::kFileElsewhere) {
        EXPECT_TRUE(readBytes(outside) == before) << "the file elsewhere changed";
      }
      else EXPECT_FALSE(fs::exists(outside)) << "a file was made elsewhere";
    }
  }
  // A second name, a pipe or a folder in the file's place: the driver is
  // not asked to open it either, and the box names the file and what
  // stands there rather than a failed connection.
  for (const varnex_test::InPlace kind :
       {varnex_test::InPlace::kSecondName, varnex_test::InPlace::kPipe, varnex_test::InPlace::kFolder}) {
    SCOPED_TRACE(std::string("Varnex.sqlite3: ") + varnex_test::inPlaceName(kind));
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::copy(shop, folder, fs::copy_options::recursive);
    const varnex_test::PlantedInPlace planted(folder / "Varnex.sqlite3", kind, elsewhere);
    ASSERT_TRUE(startOn(folder)) << boxes->lastText();
    const std::string told = aSaleKeptForTheLink();
    EXPECT_NE(told.find(SystemErrorText(varnex_test::inPlaceError(kind))), std::string::npos) << told;
    EXPECT_NE(told.find("Varnex.sqlite3"), std::string::npos) << told;
    EXPECT_EQ(planted.changedOutside(), "");
  }
}

// The shop's own SQLite file swapped between the register's look at it and
// the driver's open of it (by a name the driver follows), and perhaps put
// back once the driver holds the other: the file the driver holds is not
// the one looked at, so the connection is let go before anything is
// written through it. The start opens, the manager is told once naming the
// file and what stands there, and the sale is committed here and kept for
// the link; the file elsewhere keeps its bytes (where a link to nothing
// points, the driver's open may leave an empty file).
struct SwapAtOpen {
  const char* what;
  std::function<void(const fs::path& file, const fs::path& elsewhere)> swap;
  uint32_t told;
  // The driver, which follows a link to nothing, makes an empty file where
  // it points as it opens it: only that is left there, nothing written.
  bool madeEmptyThere = false;
  // Once the driver holds the file swapped in, before the register looks.
  std::function<void(const fs::path& file, const fs::path& elsewhere)> putBack = nullptr;
};

std::function<void()> g_swapAtOpen, g_putBackOpened;

int32_t swapAtOwnFileOpen(const std::string& what, uint32_t) {
  for (auto [point, hook] : {std::pair{"<ODBC own file open> ", &g_swapAtOpen},
                             std::pair{"<ODBC own file opened> ", &g_putBackOpened}}) {
    if (what.rfind(point, 0) != 0 || !*hook) continue;
    std::function<void()> run = std::move(*hook);
    *hook = nullptr;
    run();
  }
  return -1;
}

TEST_F(LinkedOwnFilesTest, TheShopsOwnDatabaseSwappedAsTheDriverOpensItIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(ringADayAndKeepIt());
  std::unique_ptr<varnex_test::PlantedInPlace> planted;
  std::string elsewhereBefore;
  auto plant = [&](varnex_test::InPlace kind) {
    return [&, kind](const fs::path& file, const fs::path& away) {
      planted = std::make_unique<varnex_test::PlantedInPlace>(file, kind, away);
    };
  };
  const SwapAtOpen cases[] = {
      {"a link to a file elsewhere", plant(varnex_test::InPlace::kLinkToFile), platform::kErrorLinkInPlace},
      {"a link to nothing", plant(varnex_test::InPlace::kLinkToNothing), platform::kErrorLinkInPlace, true},
      {"a second name of a file elsewhere", plant(varnex_test::InPlace::kSecondName),
       platform::kErrorSecondNameInPlace},
      {"another file renamed into its place",
       [&](const fs::path& file, const fs::path& away) {
         fs::create_directories(away);
         fs::copy_file(file, away / "copy.sqlite3", fs::copy_options::overwrite_existing);
         elsewhereBefore = readBytes(away / "copy.sqlite3");
         fs::rename(away / "copy.sqlite3", file);
       },
       platform::kErrorFileInvalid},
      // Swapped and put back: the name names the file looked at again by
      // the time the register looks, and the driver holds the other.
      {"another file renamed into its place and the file put back",
       [&](const fs::path& file, const fs::path& away) {
         fs::create_directories(away);
         fs::copy_file(file, away / "copy.sqlite3", fs::copy_options::overwrite_existing);
         elsewhereBefore = readBytes(away / "copy.sqlite3");
         fs::rename(file, away / "kept.sqlite3");
         fs::rename(away / "copy.sqlite3", file);
       },
       platform::kErrorFileInvalid, false,
       [&](const fs::path& file, const fs::path& away) {
         fs::rename(file, away / "copy.sqlite3");
         fs::rename(away / "kept.sqlite3", file);
       }},
  };
  for (const SwapAtOpen& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::remove_all(elsewhere, ec);
    fs::copy(shop, folder, fs::copy_options::recursive);
    planted.reset();
    const fs::path file = folder / "Varnex.sqlite3";
    g_swapAtOpen = [&] { c.swap(file, elsewhere); };
    if (c.putBack) g_putBackOpened = [&] { c.putBack(file, elsewhere); };
    platform::setWriteInterposer(&swapAtOwnFileOpen);
    const bool started = startOn(folder);
    platform::setWriteInterposer(nullptr);
    ASSERT_TRUE(started) << boxes->lastText();
    EXPECT_FALSE(g_swapAtOpen) << "the driver was not asked to open the shop's own file";
    EXPECT_FALSE(g_putBackOpened) << "the driver did not connect";
    const std::string told = aSaleKeptForTheLink();
    EXPECT_EQ(boxes->count(), 1u) << told;
    EXPECT_NE(told.find(SystemErrorText(c.told)), std::string::npos) << told;
    EXPECT_NE(told.find("Varnex.sqlite3"), std::string::npos) << told;
    if (planted && c.madeEmptyThere) {
      EXPECT_TRUE(!fs::exists(planted->outside()) || fs::file_size(planted->outside()) == 0)
          << "the driver wrote where the link points";
    }
    else if (planted) {
      EXPECT_EQ(planted->changedOutside(), "");
    }
    else {
      const fs::path swapped = c.putBack ? elsewhere / "copy.sqlite3" : file;
      EXPECT_TRUE(readBytes(swapped) == elsewhereBefore) << "the file renamed into place changed";
    }
  }
}

}  // namespace
