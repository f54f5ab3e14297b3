#include <QProcess>
#include <QString>

#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/cp932.h"
#include "platform/ui/draw.h"
#include "platform/ui/print_output.h"
#include "support/in_place.h"
#include "tests/support/cp932_names.h"
#include "tests/platform/ui/ui_fixture.h"

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

class DrawTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    folder_ = fs::temp_directory_path() /
              ("ui_draw_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    UiTest::TearDown();
  }
  fs::path folder_;
};

TEST_F(DrawTest, TwoPagePrintToPdfReadsBackWithItsPassThroughBytes) {
  auto job = ui::PrintTarget::open("", folder_.string(), cp("レシート"));
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->isPdf());
  const std::string cutter("\x1b\x69", 2), drawer("\x1b\x70\x00\x19\xfa", 5);
  for (int page = 1; page <= 2; ++page) {
    ASSERT_TRUE(job->startPage());
    ui::DrawContext& dc = job->context();
    dc.setUnits(ui::DrawUnits::HundredthMm);
    dc.setFont(cp("IPAGothic"), 500, 700);
    dc.textOut(1000, 1000, page == 1 ? cp("小計　１２３円") : cp("合計　４５６円"));
    dc.setPen(0x000000, 20);
    dc.line(1000, 2000, 7000, 2000);
    dc.rectangle({1000, 2500, 7000, 4000});
    EXPECT_TRUE(job->endPage());
    ASSERT_TRUE(job->passThrough(page == 1 ? cutter : drawer));
  }
  ASSERT_TRUE(job->finish());
  fs::path pdf = job->pdfPath();
  EXPECT_EQ(pdf.filename().string(), "レシート.pdf");
  ASSERT_TRUE(fs::exists(pdf));

  QProcess reader;
  reader.start("pdftotext", {"-layout", QString::fromStdString(pdf.string()), "-"});
  ASSERT_TRUE(reader.waitForFinished(10000));
  QString text = QString::fromUtf8(reader.readAllStandardOutput());
  QStringList pages = text.split(QChar('\f'), Qt::SkipEmptyParts);
  ASSERT_GE(pages.size(), 2);
  EXPECT_TRUE(pages[0].contains(QStringLiteral("小計"))) << text.toStdString();
  EXPECT_TRUE(pages[1].contains(QStringLiteral("合計"))) << text.toStdString();

  std::ifstream bin(job->binPath(), std::ios::binary);
  std::stringstream bytes;
  bytes << bin.rdbuf();
  EXPECT_EQ(bytes.str(), cutter + drawer);
}

TEST_F(DrawTest, UnknownPrinterFallsBackToPdfAndAbortLeavesNoFiles) {
  auto job = ui::PrintTarget::open("NoSuchQueue", folder_.string(), "job");
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->isPdf());
  ASSERT_TRUE(job->startPage());
  job->passThrough("x");
  EXPECT_TRUE(job->abort());
  EXPECT_FALSE(fs::exists(job->pdfPath()));
  EXPECT_FALSE(fs::exists(job->binPath()));
  EXPECT_EQ(ui::PrintTarget::open("", "/proc/no/such/folder", "job"), nullptr);
}

TEST_F(DrawTest, HundredthMillimetresScaleWithTheSurface) {
  ui::Image image = ui::Image::blank(400, 200, 0xFFFFFF);
  {
    ui::DrawContext dc(image);
    EXPECT_EQ(dc.dotsPerInch(), 96);
    dc.setUnits(ui::DrawUnits::HundredthMm);
    // 2.54 cm is one inch: the filled square ends at dpi pixels.
    dc.fillRect({0, 0, 2540, 2540}, 0x0000FF);
  }
  EXPECT_EQ(image.pixel(0, 0), 0x0000FFu);
  EXPECT_EQ(image.pixel(95, 95), 0x0000FFu);
  EXPECT_EQ(image.pixel(97, 97), 0xFFFFFFu);
  auto jpeg = folder_ / "picture.jpg";
  ASSERT_TRUE(image.saveJpeg(jpeg.string(), 95));
  ui::Image loaded;
  ASSERT_TRUE(loaded.load(jpeg.string()));
  ui::Image small = loaded.scaled(100, 100, true);
  EXPECT_EQ(small.width(), 100);
  EXPECT_EQ(small.height(), 50);
  EXPECT_FALSE(loaded.load((folder_ / "missing.png").string()));
}

// Folders named in code page 932 hold pictures too: the name's bytes are no
// UTF-8, and the picture must still be written and read back whole.
TEST_F(DrawTest, PicturesInCodePage932FoldersLoadAndSave) {
  const ui::Image red = ui::Image::blank(8, 8, 0x0000FF);
  for (const auto& n : testing_support::cp932Names()) {
    SCOPED_TRACE(n.label);
    const std::string dir = folder_.string() + "/" + n.name;
    fs::create_directories(fs::path(dir));
    for (const char* name : {"/KEY101.jpg", "/KEY101.png"}) {
      const std::string path = dir + name;
      ASSERT_TRUE(std::string(name).ends_with("jpg") ? red.saveJpeg(path, 95) : red.savePng(path));
      ASSERT_TRUE(fs::exists(fs::path(path)));
      ui::Image loaded;
      ASSERT_TRUE(loaded.load(path));
      EXPECT_EQ(loaded.width(), 8);
      EXPECT_EQ(loaded.pixel(4, 4) & 0xF0, 0xF0u);
    }
  }
}

// The pictures of the data folder, and the probe of a receipts folder, go
// through the files' one door: a link, a second name, a pipe or a folder in
// a picture's place is refused with its own error, and nothing elsewhere is
// cut or replaced; a pipe nobody writes never holds the read. The probe
// passes over such a thing at its name and takes the next. A picture
// read from outside the data folder that leads to a device (a link to an
// endless one) is refused rather than read until memory runs out.
TEST_F(DrawTest, PicturesAndTheReceiptsProbeRefuseWhatIsNoPlainFileOfOneName) {
  using varnex_test::InPlace;
  const fs::path shop = folder_ / "shop", elsewhere = folder_ / "elsewhere";
  fs::create_directories(shop / "Thumbnails");
  platform::addOwnFolder(shop.string());
  struct Removed {
    std::string folder;
    ~Removed() { platform::removeOwnFolder(folder); }
  } removed{shop.string()};
  const ui::Image red = ui::Image::blank(8, 8, 0x0000FF);
  const std::string picture = (shop / "Thumbnails" / "KEY101.jpg").string();
  const std::string probe = (folder_ / "receipts" / ".varnex-probe").string();
  for (const InPlace kind : varnex_test::kEveryInPlace) {
    SCOPED_TRACE(varnex_test::inPlaceName(kind));
    {
      const varnex_test::PlantedInPlace planted(picture, kind, elsewhere);
      EXPECT_FALSE(red.saveJpeg(picture, 95));
      EXPECT_EQ(platform::lastError(), varnex_test::inPlaceError(kind));
      EXPECT_EQ(planted.changedOutside(), "");
    }
    {
      const varnex_test::PlantedInPlace planted(picture, kind, elsewhere);
      auto loading = std::async(std::launch::async, [&] {
        ui::Image loaded;
        const bool done = loaded.load(picture);
        return std::make_pair(done, platform::lastError());
      });
      if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the picture's read waits";
        std::ofstream(picture).put('x');  // a writer lets the read go on
      }
      const auto [loaded, error] = loading.get();
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, varnex_test::inPlaceError(kind));
    }
    {
      // The receipts folder is another's folder (not own), its probe still
      // the program's own file: made under the next name, what stands at
      // the first left as it is.
      const varnex_test::PlantedInPlace planted(probe, kind, elsewhere);
      EXPECT_TRUE(ui::printFolderTakesFiles((folder_ / "receipts").string()));
      EXPECT_EQ(planted.changedOutside(), "");
      EXPECT_TRUE(fs::exists(fs::symlink_status(probe))) << "what stood there was removed";
    }
  }
  fs::remove_all(probe);
  fs::remove_all(picture);
  EXPECT_TRUE(ui::printFolderTakesFiles((folder_ / "receipts").string()));
  EXPECT_FALSE(fs::exists(probe));
  ASSERT_TRUE(red.saveJpeg(picture, 95));
  ui::Image loaded;
  EXPECT_TRUE(loaded.load(picture));
  // Outside the data folder a link is followed, but never to a device.
  fs::create_symlink("/dev/zero", folder_ / "endless.jpg");
  EXPECT_FALSE(loaded.load((folder_ / "endless.jpg").string()));
  EXPECT_EQ(platform::lastError(), platform::kErrorDeviceInPlace);
}

}  // namespace
