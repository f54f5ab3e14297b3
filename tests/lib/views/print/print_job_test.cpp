/*
 * Google Test cases for the print API, run on the PrintTest fixture. They cover listing printers
 * with no server and with a CUPS test server, device-name blocks, mapping paper flags into a
 * device mode, cell sizing, PDF and pass-through output, the job limit, clean-up on delete and
 * file modes. Job tests follow the call order PrintCreate, PrintStartPage/PrintEndPage,
 * PrintEndDoc, PrintDelete. Output paths are taken from jobPdfPath/jobBinPath while the handle is
 * still live. Reported errors are read back through the fixture's box_, which counts them and
 * keeps the last text.
 */
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "peers/cups_server.h"
#include "support/scoped_environment.h"
#include "tests/lib/views/print/print_fixture.h"

namespace print_test {
namespace {

namespace fs = std::filesystem;
using zemta::print::jobBinPath;
using zemta::print::jobNotes;
using zemta::print::jobPdfPath;

// Splits a buffer of NUL-terminated names packed back to back into strings, stepping past each
// name and its terminator until size bytes are used; the buffer must end with a NUL at or before
// size.
std::vector<std::string> namesOf(const std::vector<char>& buffer, int32_t size) {
  std::vector<std::string> names;
  for (int32_t at = 0; at < size; at += static_cast<int32_t>(std::strlen(buffer.data() + at)) + 1)
    names.emplace_back(buffer.data() + at);
  return names;
}

using PrinterListTest = PrintTest;

// Each list function must report zero names and a zero size when no server answers, and must write
// nothing to the buffer.
TEST_F(PrinterListTest, WithoutAServerEveryListIsEmptyAndNothingFails) {
  for (auto list : {PrintGetLocalList, PrintGetConnectList, PrintGetRemoteList}) {
    // Starts at -5 so the test shows the count is overwritten with 0 rather than left alone.
    int32_t count = -5;
    char buffer[16] = "x";
    EXPECT_EQ(list(&count, nullptr, 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list(&count, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 'x');
  }
  // No error was reported by any of the six list calls above.
  EXPECT_EQ(box_.count(), 0u);
  // Bad arguments are reported.
  EXPECT_EQ(PrintGetLocalList(nullptr, nullptr, 0), -1);
  EXPECT_EQ(box_.lastText(), zemta::errorText(ZEMTA_ERR_BAD_POINTER));
  int32_t count = 0;
  EXPECT_EQ(PrintGetLocalList(&count, nullptr, -1), -1);
  EXPECT_EQ(box_.lastText(), zemta::errorText(ZEMTA_ERR_BAD_SIZE));
  // A printer nobody has: the spooler's error, no block.
  void* devMode = reinterpret_cast<void*>(1);
  EXPECT_EQ(PrintGetDevName("NoSuchPrinter", &devMode), nullptr);
  EXPECT_EQ(box_.lastText(), zemta::errorText(1801));
  EXPECT_EQ(PrintCreate(PRINT_NO_DIALOG, "doc", nullptr, nullptr, "NoSuchPrinter"), 0u);
}

TEST_F(PrinterListTest, TheQueuesOfACupsServerAreListedWithTheirDeviceNames) {
  testing_support::CupsServer server;
  std::string why;
  if (!server.start(why)) GTEST_FAIL() << why;
  // Three queues, one with a non-ASCII name, so the sizes below include multi-byte UTF-8 lengths.
  for (const std::string& queue : {std::string("Slip"), utf8(u8"部門"), std::string("Kitchen-Printer")}) ASSERT_TRUE(server.addQueue(queue, why)) << why;
  platform::ui::usePrintServer(server.address());

  int32_t count = 0;
  const int32_t size = PrintGetLocalList(&count, nullptr, 0);
  EXPECT_EQ(count, 3);
  // The size needed is every name's byte length plus one NUL each; "部門" counts as its UTF-8 bytes,
  // not as two characters.
  EXPECT_EQ(size, int32_t(std::strlen("Slip") + std::strlen("部門") + std::strlen("Kitchen-Printer") + 3));
  std::vector<char> buffer(static_cast<size_t>(size));
  EXPECT_EQ(PrintGetLocalList(&count, buffer.data(), size), size);
  std::vector<std::string> names = namesOf(buffer, size);
  // Sorted because the test does not rely on the order the server lists queues in.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Kitchen-Printer", "Slip", "部門"}));
  // The server shares nobody else's queues.
  EXPECT_EQ(PrintGetConnectList(&count, nullptr, 0), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(PrintGetRemoteList(&count, nullptr, 0), 0);

  // A buffer too short for a name leaves it out; the size needed is still the whole.
  const std::string first(buffer.data());
  std::vector<char> shortBuffer(static_cast<size_t>(size), '#');
  // Just enough room for the first name and its NUL, and none for the second.
  const int32_t secondAt = static_cast<int32_t>(first.size()) + 1;
  // Even when truncated, the return value is the full size and count is still 3.
  EXPECT_EQ(PrintGetLocalList(&count, shortBuffer.data(), secondAt), size);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::string(shortBuffer.data()), first);
  // The byte where the second name would start keeps its '#' fill, so a name that does not fit is
  // not partly written.
  EXPECT_EQ(shortBuffer[secondAt], '#');

  // Device names: driver, printer and port, offsets from the block's start.
  void* devMode = nullptr;
  auto* block = static_cast<uint8_t*>(PrintGetDevName("部門", &devMode));
  ASSERT_NE(block, nullptr);
  ZemtaDevNames names16;
  std::memcpy(&names16, block, sizeof names16);
  // The driver string starts 8 bytes in, and the device name follows right after the driver's NUL.
  EXPECT_EQ(names16.wDriverOffset, 8);
  const std::string driver(reinterpret_cast<char*>(block) + names16.wDriverOffset);
  EXPECT_EQ(names16.wDeviceOffset, 8 + driver.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + names16.wDeviceOffset), "部門");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + names16.wOutputOffset).rfind("file://", 0), 0u);
  ASSERT_NE(devMode, nullptr);
  EXPECT_EQ(static_cast<ZemtaDevMode*>(devMode)->dmSize, 156);
  // The device mode and the block are both released with free by the caller.
  std::free(devMode);
  std::free(block);
  // Without a device mode wanted, only the names.
  block = static_cast<uint8_t*>(PrintGetDevName("Slip", nullptr));
  ASSERT_NE(block, nullptr);
  std::free(block);
  // Points the print server away from this test's server, which is destroyed when the scope ends.
  platform::ui::usePrintServer("127.0.0.1:9");
}

using PrintJobTest = PrintTest;

TEST_F(PrintJobTest, PaperCodesOrientationAndTheFormsOwnPaper) {
  ZemtaDevMode dm{};
  PrintFormGeometry g{{0, 0}, 136, 40, 0, 0, 254, 423};
  // Flags 0x0480 with PRINT_LANDSCAPE are expected to give paper code 9 and orientation 2; without
  // PRINT_COLOUR, dmColor is 1.
  PrintApplyPaper(0x0480 | PRINT_LANDSCAPE, &dm, &g);
  EXPECT_EQ(dm.dmPaperSize, 9);
  EXPECT_EQ(dm.dmOrientation, 2);
  EXPECT_EQ(dm.dmColor, 1);
  // Paper from the form: 40 rows at 1/6 inch are 1693 tenths of a millimetre.
  dm = ZemtaDevMode{};
  PrintApplyPaper(PRINT_COLOUR, &dm, &g);
  EXPECT_EQ(dm.dmPaperSize, 0);
  EXPECT_EQ(dm.dmPaperLength, 1693);
  // 136 columns at a pitch of 254 give 136*254/10 = 3454 tenths of a millimetre.
  EXPECT_EQ(dm.dmPaperWidth, 136 * 254 / 10);
  EXPECT_EQ(dm.dmFields, ZEMTA_DM_PAPERLENGTH | ZEMTA_DM_PAPERWIDTH);
  EXPECT_EQ(dm.dmColor, 2);
  struct Case {
    uint32_t flags;
    uint16_t pitch;
    int16_t size, length;
  };
  // With a preset size of 77, each flag value either sets a paper code or leaves 77 alone. 0x8000
  // with pitch 317 expects 40*254/8 = 1270, so the rows are taken as an exact eighth of an inch.
  // With pitch 500 it expects 40*500/10 = 2000.
  for (const Case& c : {Case{0x0400, 423, 8, 0}, Case{0x0600, 423, 12, 0}, Case{0x2780, 423, 79, 0},
                        Case{0x8000, 317, 256, 40 * 254 / 8}, Case{0x8000, 500, 256, 40 * 500 / 10},
                        Case{0x0080, 423, 77, 0}}) {
    dm = ZemtaDevMode{};
    dm.dmPaperSize = 77;  // an unknown code leaves the size as it was
    g.rowPitch = c.pitch;
    PrintApplyPaper(c.flags, &dm, &g);
    EXPECT_EQ(dm.dmPaperSize, c.size) << std::hex << c.flags;
    EXPECT_EQ(dm.dmPaperLength, c.length) << std::hex << c.flags;
    // None of these cases sets the custom length/width field bits.
    EXPECT_EQ(dm.dmFields, 0u);
  }
}

TEST_F(PrintJobTest, AnA4LandscapeJobPrintsToThePdfTargetWithItsCellSizes) {
  PrintFormGeometry g{{0, 0}, 80, 40, 1000, 1000, 254, 423};
  PrintHandle job = PrintCreate(PRINT_NO_DIALOG | 0x0480 | PRINT_LANDSCAPE, "横向き", nullptr, &g, "");
  ASSERT_NE(job, 0u);
  EXPECT_GE(PrintCheckHandle(job), 0);
  double cw = 0, rh = 0;
  int32_t pw = 0, ph = 0;
  PrintCellSize(job, &g, &pw, &ph, &cw, &rh);
  // At 600 device units per inch, a 1/6-inch row is 100 units and a 2.54 mm column is 600*254/2540
  // = 60. The form is then 80*60 = 4800 wide and 40*100 = 4000 high.
  EXPECT_DOUBLE_EQ(rh, 600 / 6.0);  // 1/6 inch rows
  EXPECT_DOUBLE_EQ(cw, 600 * 254 / 2540.0);
  EXPECT_EQ(pw, 80 * 60);
  EXPECT_EQ(ph, 40 * 100);
  int32_t origin[2] = {0, 0};
  HDC hdc = PrintGetDC(job, origin);
  ASSERT_NE(hdc, nullptr);
  // An offset of 1000 goes to device units and back with integer division: 1000*600/2540 = 236,
  // then 236*2540/600 = 999.
  EXPECT_EQ(origin[0], 1000 * 600 / 2540 * 2540 / 600);  // the PDF page has no unprintable edge
  const platform::ui::PageCaps& caps = zemta::print::deviceOf(hdc)->caps;
  // Landscape makes the printable area wider than it is high.
  EXPECT_GT(caps.printableWidth, caps.printableHeight);
  ASSERT_EQ(PrintStartPage(job), 1);
  zemta::print::deviceOf(hdc)->context()->setFontCell("IPAGothic", 100, 0, 400, false, false);
  zemta::print::deviceOf(hdc)->context()->textOut(600, 600, "横向きの頁");
  ASSERT_EQ(PrintEndPage(job), 1);
  // Read before PrintEndDoc and PrintDelete, while the handle is still valid.
  const std::string pdf = jobPdfPath(job);
  ASSERT_EQ(PrintEndDoc(job), 1);
  EXPECT_EQ(PrintDelete(job), 0);
  // A second delete of the same handle fails with -1, and the handle no longer checks as valid.
  EXPECT_EQ(PrintDelete(job), -1);  // deleted once only
  EXPECT_EQ(PrintCheckHandle(job), -1);
  EXPECT_NE(testing_support::pdfText(pdf).find(utf8(u8"横向きの頁")), std::string::npos);
  const std::string info = pdf + ".info";
  ASSERT_EQ(std::system(("pdfinfo '" + pdf + "' > '" + info + "'").c_str()), 0);
  // pdfinfo lists width first, so 842 x 595 confirms a landscape A4 page.
  EXPECT_NE(testing_support::readFileBytes(info).find("842 x 595 pts (A4)"), std::string::npos)
      << testing_support::readFileBytes(info);
}

TEST_F(PrintJobTest, AFormLargerThanThePageShrinksAlongTheTighterSide) {
  // 200 columns of 2.54 mm: 508 mm, far wider than A4 portrait.
  PrintFormGeometry g{{0, 0}, 200, 40, 0, 0, 254, 423};
  PrintHandle job = PrintCreate(PRINT_NO_DIALOG | 0x0480 | PRINT_SHRINK, "縮小", nullptr, &g, "");
  ASSERT_NE(job, 0u);
  int32_t pw = 0, ph = 0;
  double cw = 0, rh = 0;
  PrintCellSize(job, &g, &pw, &ph, &cw, &rh);
  const platform::ui::PageCaps& caps = zemta::print::deviceOf(PrintGetDC(job, nullptr))->caps;
  EXPECT_EQ(pw, caps.printableWidth);
  // Unshrunk, the form is 200*60 = 12000 wide and 4000 high. Width is the tighter side, so both
  // are scaled by printableWidth/12000, which keeps the aspect ratio.
  EXPECT_EQ(ph, 4000 * caps.printableWidth / 12000);
  // The scaled column width times 200 columns must land within one unit of the page width.
  EXPECT_NEAR(cw * 200, pw, 1.0);
  EXPECT_EQ(PrintDelete(job), 0);
}

TEST_F(PrintJobTest, ADotPrinterGetsTheFormFeedBeforeEveryPage) {
  // 180 dots per inch, with pass-through supported.
  usePdf(180, true);
  for (uint32_t longer : {0u, PRINT_LONG_FEED}) {
    PrintHandle job = PrintCreate(PRINT_NO_DIALOG | PRINT_PASSTHROUGH | longer, "伝票", nullptr, nullptr, "");
    ASSERT_NE(job, 0u);
    ASSERT_EQ(PrintStartPage(job), 1);
    ASSERT_EQ(PrintEndPage(job), 1);
    ASSERT_EQ(PrintStartPage(job), 1);
    ASSERT_EQ(PrintEndPage(job), 1);
    const std::string bin = jobBinPath(job);
    ASSERT_EQ(PrintEndDoc(job), 1);
    EXPECT_EQ(PrintDelete(job), 0);
    const std::string feed = longer ? std::string("\33A\33r\n\n\n\n\n\33f") : std::string("\33A\33r\n\n\n\33f");
    // The file holds a leading "\33A", then one feed sequence per page. PRINT_LONG_FEED gives the
    // sequence two more newlines.
    EXPECT_EQ(testing_support::readFileBytes(bin), std::string("\33A") + feed + feed);
  }
  // At 300 dots per inch and more no escape is sent.
  usePdf(300, true);
  PrintHandle job = PrintCreate(PRINT_NO_DIALOG | PRINT_PASSTHROUGH, "伝票", nullptr, nullptr, "");
  ASSERT_NE(job, 0u);
  ASSERT_EQ(PrintStartPage(job), 1);
  const std::string bin = jobBinPath(job);
  EXPECT_EQ(PrintDelete(job), 0);
  // Deleting the job leaves no .bin file behind at this resolution.
  EXPECT_FALSE(fs::exists(bin));
}

TEST_F(PrintJobTest, APrinterWithoutPassThroughStillPrintsItsPagesAndSaysSo) {
  usePdf(180, false);
  PrintHandle job = PrintCreate(PRINT_NO_DIALOG | PRINT_PASSTHROUGH, "伝票", nullptr, nullptr, "");
  ASSERT_NE(job, 0u);
  // The job is still created, with a single note saying pass-through is unavailable.
  ASSERT_EQ(jobNotes(job).size(), 1u);
  EXPECT_NE(jobNotes(job)[0].find("no pass-through"), std::string::npos);
  for (const char* text : {"一頁目", "二頁目"}) {
    ASSERT_EQ(PrintStartPage(job), 1);
    auto* dc = zemta::print::deviceOf(PrintGetDC(job, nullptr))->context();
    dc->setFontCell("IPAGothic", 60, 0, 400, false, false);
    dc->textOut(200, 200, text);
    ASSERT_EQ(PrintEndPage(job), 1);
  }
  const std::string pdf = jobPdfPath(job), bin = jobBinPath(job);
  ASSERT_EQ(PrintEndDoc(job), 1);
  EXPECT_EQ(PrintDelete(job), 0);
  const std::string text = testing_support::pdfText(pdf);
  EXPECT_NE(text.find(utf8(u8"一頁目")), std::string::npos) << text;
  EXPECT_NE(text.find(utf8(u8"二頁目")), std::string::npos) << text;
  // Pages go only to the PDF; no pass-through file is written.
  EXPECT_FALSE(fs::exists(bin));
  EXPECT_EQ(box_.count(), 0u);  // nothing failed
}

TEST_F(PrintJobTest, AThirtyThirdJobIsRefusedAndTheRunningOnesKeepTheirFiles) {
  std::vector<PrintHandle> jobs;
  // Fills the job table with 32 live jobs, each with a page open.
  for (int i = 0; i < 32; ++i) {
    jobs.push_back(PrintCreate(PRINT_NO_DIALOG, "帳票", nullptr, nullptr, ""));
    ASSERT_NE(jobs.back(), 0u) << i;
    ASSERT_EQ(PrintStartPage(jobs.back()), 1);
  }
  EXPECT_EQ(zemta::print::jobCount(), 32u);
  const auto filesBefore = std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator());
  // The 33rd create is refused with the no-memory error and adds no files to the folder.
  EXPECT_EQ(PrintCreate(PRINT_NO_DIALOG, "帳票", nullptr, nullptr, ""), 0u);
  EXPECT_EQ(box_.lastText(), zemta::errorText(ZEMTA_ERR_NO_MEMORY));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), filesBefore);
  // Every running job is still its own, in creation order, and prints.
  std::vector<std::string> pdfs;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // PrintCheckHandle returns each job's slot index, which matches creation order.
    EXPECT_EQ(PrintCheckHandle(jobs[i]), static_cast<int32_t>(i));
    pdfs.push_back(jobPdfPath(jobs[i]));
  }
  std::sort(pdfs.begin(), pdfs.end());
  // Every job was given its own PDF path.
  EXPECT_EQ(std::unique(pdfs.begin(), pdfs.end()), pdfs.end());
  for (PrintHandle job : jobs) {
    EXPECT_EQ(PrintEndDoc(job), 1);
    EXPECT_EQ(PrintDelete(job), 0);
  }
  // Each job that ran to PrintEndDoc leaves a non-empty PDF.
  for (const std::string& pdf : pdfs) EXPECT_GT(fs::file_size(pdf), 0u) << pdf;
}

TEST_F(PrintJobTest, AJobDeletedWithItsDocumentOpenLeavesNothing) {
  PrintHandle job = PrintCreate(PRINT_NO_DIALOG, "中止", nullptr, nullptr, "");
  ASSERT_NE(job, 0u);
  ASSERT_EQ(PrintStartPage(job), 1);
  const std::string pdf = jobPdfPath(job);
  // Deleting while a page is open removes the partly written PDF.
  EXPECT_EQ(PrintDelete(job), 0);
  EXPECT_FALSE(fs::exists(pdf));
}

// The print folder of a fresh data folder and what a job leaves there (the
// PDF and the pass-through bytes beside it) are the shop's user and group's
// only, whatever the umask: a receipt can name a customer.
TEST_F(PrintJobTest, ThePrintFolderAndItsFilesAreTheShopsOnly) {
  // Redirects the data folder into the test's temporary folder for this scope.
  testing_support::ScopedEnvironment data("XDG_DATA_HOME", folder_.file("data"));
  // With umask 022, default creation would give 0755 folders and 0644 files; the expected modes
  // below differ, so the code must set them itself.
  testing_support::ScopedUmask mask(022);
  usePdf(180, true);  // a dot printer's form feed goes to the ".bin" file
  // Removes any configured PDF folder so the job falls back to the default under the data folder.
  platform::Profile::of(platform::ProfileScope::User).deleteValue("ZEMTA Print", "PDF Folder");
  PrintHandle job = PrintCreate(PRINT_NO_DIALOG | PRINT_PASSTHROUGH, "伝票", nullptr, nullptr, "");
  ASSERT_NE(job, 0u);
  ASSERT_EQ(PrintStartPage(job), 1);
  ASSERT_EQ(PrintEndPage(job), 1);
  const std::string pdf = jobPdfPath(job), bin = jobBinPath(job);
  ASSERT_EQ(PrintEndDoc(job), 1);
  EXPECT_EQ(PrintDelete(job), 0);
  const fs::path print = fs::path(folder_.file("data")) / "ZEMTA" / "Print";
  EXPECT_EQ(fs::path(pdf).parent_path(), print);
  auto modeOf = [](const fs::path& path) {
    struct stat st {};
    // 07777 stands for a failed stat, so a missing path never matches an expected mode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
  };
  // The ZEMTA folder and its Print subfolder are both created 0770.
  EXPECT_EQ(modeOf(print.parent_path()), 0770u);
  EXPECT_EQ(modeOf(print), 0770u);
  EXPECT_EQ(modeOf(pdf), 0660u);
  EXPECT_EQ(modeOf(bin), 0660u);
}

}  // namespace
}  // namespace print_test
