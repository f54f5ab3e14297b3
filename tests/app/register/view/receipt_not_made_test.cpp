// A receipt that cannot be written while a sale ends: the receipts folder
// made unusable (a file in its place) or a real full disk (a small tmpfs
// mounted on it). The sale stays committed; the clerk is told in a box and
// Error.log gets a line; no cut file is left under the receipt's name. Once
// the cause is gone, the tool makes an earlier sale's receipt and ﾚｼｰﾄ発行 the
// receipt of the sale on the screen, each once and whole, and the next sale
// prints as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_files.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/view/owed_report.h"
#include "app/register/view/sale_readings.h"
#include "app/register/view/register_screen.h"
#include "support/build_paths.h"
#include "support/pdf_tools.h"
#include "support/small_disk.h"
#include "zemta/date.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What makes the receipt fail: the receipts folder replaced by a file, or a
// full disk while the PDF is written.
enum class Cause { kFolderIsAFile, kDiskFull };

class ReceiptNotMadeTest : public varnex_test::DemoProject, public ::testing::WithParamInterface<Cause> {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    ASSERT_EQ(engine->Preferences().ReloadSettings(), 0);
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
    ASSERT_EQ(screen->app->ReceiptPrinter().m_bPrinterReady, 1);
    receipts = folder / kReceiptFolder;
    ASSERT_TRUE(fs::is_directory(receipts));
  }
  void TearDown() override {
    screen.reset();
    disk.reset();
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    DemoProject::TearDown();
  }

  // 1000 on 青果 paid in cash: the sale's receipt number.
  long sell() {
    screen->type("1000");
    screen->panel(kKeyDepartment, 1);
    screen->panel("5000", kKeyTrans1, kTenderCash);
    EXPECT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
    const auto lines = screen->lines();
    if (lines.empty()) return -1;
    const uint8_t* closing = lines.back().data();
    EXPECT_EQ(keyType(getU16(closing, line::kKeyCode)), kKeyClosing);
    return static_cast<long>(getU32(closing, line::kPrice) & 0xFFFF) + getI32(closing, line::kUnitNet);
  }
  // The receipt files of the folder (hidden ones too) by name; not the
  // disk's filler, nor the text the test reads out of a PDF.
  std::vector<std::string> names() {
    std::vector<std::string> found;
    std::error_code ec;
    if (fs::is_directory(receipts))
      for (const auto& e : fs::directory_iterator(receipts, ec))
        if (e.path().filename() != ".filler" && e.path().extension() != ".txt")
          found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  // The PDF of receipt number, by its own name ("receipt-<day>-<number>-<time>.pdf").
  fs::path pdfOf(long number) {
    char part[16];
    std::snprintf(part, sizeof part, "-%05ld-", number);
    for (const std::string& name : names())
      if (name.rfind("receipt-", 0) == 0 && name.find(part) == 16 && name.size() == 31) return receipts / name;
    return {};
  }
  size_t errorLogLines() {
    const std::string log = fileText(folder / "Error.log");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  bool runTool(long number, std::string* said) {
    engine->ReleaseHolds();  // the register lets go of its files when idle
    const fs::path out = folder / "prtreceipt.out";
    const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"") +
                                VARNEX_PRTRECEIPT + "\" \"" + folder.string() + "\" " + std::to_string(number) +
                                " > \"" + out.string() + "\" 2>&1";
    const int rc = std::system(command.c_str());
    *said = fileText(out);
    fs::remove(out);
    return rc == 0;
  }

  // The cause played (false: it cannot be played here), and taken away.
  bool makeCause() {
    if (GetParam() == Cause::kFolderIsAFile) {
      fs::remove_all(receipts);
      std::ofstream(receipts) << "not a folder";
      return true;
    }
    // Room for one page: the PDF fails after its first 4,096 bytes.
    disk = std::make_unique<varnex_test::SmallDisk>(receipts, 256 * 1024);
    return disk->mounted() && disk->leave(4096);
  }
  void removeCause() {
    if (GetParam() == Cause::kFolderIsAFile) fs::remove(receipts);
    else disk->spaceBack();
  }
  // What the box says of the cause.
  std::string reason() const {
    return GetParam() == Cause::kFolderIsAFile ? "使用できません" : "ディスクに十分な空き領域がありません。";
  }

  // The settlement run on its screen, every question answered Cancel: its
  // lines, the closing record last, and the settlement's number.
  std::vector<varnex_test::RegisterScreen::Line> settle(long* number) {
    boxes->clear();
    for (int i = 0; i < 4; ++i) boxes->answer(platform::kIdCancel);
    screen->reopenFrame(46);
    const auto lines = screen->lines();
    if (lines.empty()) return lines;
    const uint8_t* closing = lines.back().data();
    EXPECT_EQ(getU16(closing, line::kKeyCode), closingKey(kModeSettlement));
    *number = static_cast<long>(getU32(closing, line::kPrice) & 0xFFFF) + getI32(closing, line::kUnitNet);
    return lines;
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
  std::unique_ptr<varnex_test::SmallDisk> disk;
  fs::path receipts;
};

TEST_P(ReceiptNotMadeTest, SaleIsToldAndItsReceiptMadeOnceTheCauseIsGone) {
  if (!makeCause()) GTEST_SKIP() << "a full disk is played on a tmpfs mount, which needs root";
  // Two sales whose receipts cannot be written.
  const size_t logged = errorLogLines();
  boxes->clear();
  const long first = sell();
  const size_t toldOfFirst = boxes->count();
  const long second = sell();
  // Both sales are in the day's file all the same, and no file, whole or
  // cut, stands under either receipt's name (nor a temporary one).
  FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
  ASSERT_NE(daily, 0u);
  EXPECT_EQ(FileDBRecGetSize(daily), 2 * static_cast<int32_t>(screen->lines().size()));
  FileDBDelete(daily);
  EXPECT_EQ(pdfOf(first), fs::path()) << fs::file_size(pdfOf(first)) << " bytes";
  EXPECT_EQ(pdfOf(second), fs::path());
  if (fs::is_directory(receipts)) {
    EXPECT_TRUE(names().empty()) << ::testing::PrintToString(names());
  }
  // The clerk is told at each sale, and Error.log has a line of each.
  EXPECT_EQ(toldOfFirst, 1u);
  ASSERT_EQ(boxes->count(), 2u);
  for (const std::string& text : {boxes->shown()[0].text, boxes->shown()[1].text}) {
    EXPECT_NE(text.find(reason()), std::string::npos) << text;
    EXPECT_NE(text.find("売上は記録されています"), std::string::npos) << text;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%05ld", first);
  EXPECT_NE(boxes->shown()[0].text.find(number), std::string::npos) << boxes->shown()[0].text;
  EXPECT_EQ(errorLogLines(), logged + 2) << fileText(folder / "Error.log");

  // ﾚｼｰﾄ発行 while the cause stays: told again, nothing made.
  screen->panel(kKeyFunction, kFunctionReprintOrReserve);
  EXPECT_EQ(boxes->count(), 3u);
  EXPECT_EQ(pdfOf(second), fs::path());

  removeCause();
  boxes->clear();
  // The tool makes the first sale's receipt; ﾚｼｰﾄ発行 the second's, as
  // the receipt itself under its own name, not a copy.
  std::string said;
  ASSERT_TRUE(runTool(first, &said)) << said;
  screen->panel(kKeyFunction, kFunctionReprintOrReserve);
  EXPECT_EQ(boxes->count(), 0u) << (boxes->count() ? boxes->lastText() : "");
  ASSERT_NE(pdfOf(first), fs::path()) << ::testing::PrintToString(names());
  ASSERT_NE(pdfOf(second), fs::path()) << ::testing::PrintToString(names());
  EXPECT_EQ(names().size(), 2u) << ::testing::PrintToString(names());
  for (long n : {first, second}) {
    const std::string text = testing_support::pdfText(pdfOf(n));
    EXPECT_NE(text.find(utf8(u8"青果")), std::string::npos) << text;
    EXPECT_NE(text.find("5,000"), std::string::npos) << text;  // the cash, near the receipt's end
  }

  // Made once: ﾚｼｰﾄ発行 now prints a copy beside it, as for any receipt,
  // and the next sale prints its own receipt without a word.
  const std::string made = fileText(pdfOf(second));
  screen->panel(kKeyFunction, kFunctionReprintOrReserve);
  const long third = sell();
  EXPECT_EQ(boxes->count(), 0u) << (boxes->count() ? boxes->lastText() : "");
  ASSERT_NE(pdfOf(third), fs::path()) << ::testing::PrintToString(names());
  EXPECT_EQ(fileText(pdfOf(second)), made);
  const std::vector<std::string> all = names();
  EXPECT_EQ(all.size(), 4u) << ::testing::PrintToString(all);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.find("-copy") != std::string::npos; }),
            1);
  EXPECT_EQ(errorLogLines(), logged + 3);
}

// The day's settlement whose report cannot be written: the settlement stays
// committed and the box says which report, why, and that the settlement is
// recorded; the day's end is not asked while the report is missing. Once
// the cause is gone, 印刷 on the settlement makes the report as itself, both
// of its papers, and the day's end is asked then.
TEST_P(ReceiptNotMadeTest, SettlementIsToldAndItsReportMadeByPrintOnceTheCauseIsGone) {
  sell();
  // Departments, then the fixed totalizers printed once more on a paper of
  // their own.
  auto settings = read(kSettingsTable, 0);
  for (int i = 0; i < 8; ++i) putU16(settings.data(), settings::kReportKind1.offset + 2 * i, 0);
  putU16(settings.data(), settings::kReportKind1.offset, 1);
  putU16(settings.data(), settings::kReportKind1.offset + 2, 0x8000 | 6);
  write(kSettingsTable, 0, settings);
  if (!makeCause()) GTEST_SKIP() << "a full disk is played on a tmpfs mount, which needs root";
  const size_t logged = errorLogLines();
  // Committed: the counters are reset and the daily file ends with it.
  long number = 0;
  const auto lines = settle(&number);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(getI32(read(kDepartmentTable, 0).data(), department::kAmount.offset), 0);
  char told[64];
  std::snprintf(told, sizeof told, "精算レポート %05ld を作成できませんでした", number);
  // Told once, in full; no question of the day's end.
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  for (const std::string& said : {std::string(told), reason(), std::string("精算は記録されています")})
    EXPECT_NE(boxes->lastText().find(said), std::string::npos) << said << " in:\n" << boxes->lastText();
  EXPECT_EQ(errorLogLines(), logged + 1) << fileText(folder / "Error.log");

  // 印刷 while the cause stays: told again, nothing made.
  screen->panel(kKeyFunction, kFunctionReprintOrReserve);
  ASSERT_EQ(boxes->count(), 2u);
  EXPECT_NE(boxes->lastText().find(told), std::string::npos) << boxes->lastText();

  removeCause();
  boxes->clear();
  screen->panel(kKeyFunction, kFunctionReprintOrReserve);
  const fs::path report = pdfOf(number);
  ASSERT_NE(report, fs::path()) << ::testing::PrintToString(names());
  const std::string text = testing_support::pdfText(report);
  EXPECT_NE(text.find(utf8(u8"青果")), std::string::npos) << text;
  const fs::path again = report.parent_path() / (report.stem().string() + "-again.pdf");
  ASSERT_TRUE(fs::exists(again)) << ::testing::PrintToString(names());
  EXPECT_EQ(names().size(), 2u) << ::testing::PrintToString(names());
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText().rfind("今日も一日お疲れ様でした\n", 0), 0u) << boxes->lastText();
}

// A settlement whose report could not be written is owed, whatever comes
// next: the box says 印刷 (F9) makes it; the register started again tells
// which report is owed, and the settlement screen opened then shows that
// settlement (no new one is run) and makes its report with 印刷, once. A
// report made on its own screen before the restart is owed no more. The
// mark is on the disk before the commit: a mark whose settlement never
// reached the day's file owes nothing.
TEST_P(ReceiptNotMadeTest, OwedSettlementReportIsMadeOnceAcrossARestart) {
  sell();
  auto settings = read(kSettingsTable, 0);
  for (int i = 0; i < 8; ++i) putU16(settings.data(), settings::kReportKind1.offset + 2 * i, 0);
  putU16(settings.data(), settings::kReportKind1.offset, 1);
  write(kSettingsTable, 0, settings);
  if (!makeCause()) GTEST_SKIP() << "a full disk is played on a tmpfs mount, which needs root";
  const fs::path mark = folder / "LocDat" / "Report.owe";
  auto dailyRecords = [&] {
    FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t count = daily ? FileDBRecGetSize(daily) : -1;
    if (daily) FileDBDelete(daily);
    return count;
  };
  for (bool madeBeforeTheRestart : {false, true}) {
    SCOPED_TRACE(madeBeforeTheRestart ? "made on its own screen" : "made after a restart");
    // One round on a full disk: its mount is played once.
    if (madeBeforeTheRestart && GetParam() == Cause::kDiskFull) break;
    long number = 0;
    const auto lines = settle(&number);
    ASSERT_FALSE(lines.empty());
    char name[32];
    std::snprintf(name, sizeof name, "精算レポート %05ld", number);
    ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
    EXPECT_NE(boxes->lastText().find("印刷 (F9)"), std::string::npos) << boxes->lastText();
    EXPECT_EQ(screen->view->Sale().Readings().OwedReportNow(), name);
    ASSERT_TRUE(fs::exists(mark));
    const int32_t records = dailyRecords();

    removeCause();
    if (madeBeforeTheRestart) {
      boxes->clear();
      screen->panel(kKeyFunction, kFunctionReprintOrReserve);
      EXPECT_FALSE(fs::exists(mark));
      EXPECT_EQ(screen->view->Sale().Readings().OwedReportNow(), "");
    }
    // The register ends and starts again.
    screen.reset();
    reopen();
    boxes->clear();
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
    OwedReport owed;
    std::vector<ReportLine> owedLines;
    EXPECT_EQ(ReportStillOwed(*engine, &owed, &owedLines), !madeBeforeTheRestart);
    if (!madeBeforeTheRestart) {
      EXPECT_EQ(owed.viewMode, 46);
      ASSERT_EQ(owedLines.size(), lines.size());
      EXPECT_TRUE(std::equal(owedLines.back().begin(), owedLines.back().end(), lines.back().begin()));
      // Its screen shows that settlement, and runs none.
      boxes->answer(platform::kIdOk);
      screen->reopenFrame(46);
      EXPECT_EQ(dailyRecords(), records);
      ASSERT_EQ(boxes->count(), 1u);
      EXPECT_EQ(boxes->lastText().rfind(std::string(name) + " はまだ作成されていません", 0), 0u) << boxes->lastText();
      EXPECT_EQ(screen->lines().size(), lines.size());
      boxes->clear();
      boxes->answer(platform::kIdCancel);
      screen->panel(kKeyFunction, kFunctionReprintOrReserve);
      ASSERT_EQ(boxes->count(), 1u);
      EXPECT_EQ(boxes->lastText().rfind("今日も一日お疲れ様でした\n", 0), 0u) << boxes->lastText();
      EXPECT_FALSE(fs::exists(mark));
    }
    const fs::path report = pdfOf(number);
    ASSERT_NE(report, fs::path()) << ::testing::PrintToString(names());
    if (!madeBeforeTheRestart) {
      EXPECT_NE(testing_support::pdfText(report).find(utf8(u8"青果")), std::string::npos);
    }
    EXPECT_EQ(names().size(), 1u) << ::testing::PrintToString(names());
    EXPECT_EQ(dailyRecords(), records);
    fs::remove(report);
    if (madeBeforeTheRestart || GetParam() == Cause::kDiskFull) continue;
    sell();
    ASSERT_TRUE(makeCause());
  }

  // A mark written before a commit that never came owes nothing.
  OwedReport never;
  never.viewMode = 46;
  GetDate(&never.date, nullptr);
  never.recordsBefore = dailyRecords();
  ASSERT_TRUE(WriteOwedReport(*engine, never));
  OwedReport owed;
  std::vector<ReportLine> owedLines;
  EXPECT_FALSE(ReportStillOwed(*engine, &owed, &owedLines));
  EXPECT_FALSE(fs::exists(mark));
}

// The register starts with its receipts folder already unusable: each sale
// is told as when the folder fails mid-day, and receipts are made again as
// soon as the folder can be used, with no restart.
class ReceiptFolderUnusableAtStart : public ReceiptNotMadeTest {};

TEST_P(ReceiptFolderUnusableAtStart, EachSaleIsToldAndReceiptsAreMadeOnceTheFolderIsUsable) {
  screen.reset();
  ASSERT_TRUE(makeCause());
  screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
  const size_t logged = errorLogLines();
  boxes->clear();
  const long first = sell();
  ASSERT_EQ(boxes->count(), 1u);
  const std::string told = boxes->lastText();
  char number[16];
  std::snprintf(number, sizeof number, "%05ld", first);
  EXPECT_NE(told.find(number), std::string::npos) << told;
  EXPECT_NE(told.find(reason()), std::string::npos) << told;
  EXPECT_NE(told.find("売上は記録されています"), std::string::npos) << told;
  EXPECT_EQ(errorLogLines(), logged + 1) << fileText(folder / "Error.log");
  EXPECT_EQ(fileText(receipts), "not a folder");

  removeCause();
  boxes->clear();
  // ﾚｼｰﾄ発行 makes the missed receipt as itself, not a copy; the next sale
  // prints its own.
  screen->panel(kKeyFunction, kFunctionReprintOrReserve);
  EXPECT_EQ(boxes->count(), 0u) << (boxes->count() ? boxes->lastText() : "");
  ASSERT_NE(pdfOf(first), fs::path()) << ::testing::PrintToString(names());
  EXPECT_NE(testing_support::pdfText(pdfOf(first)).find(utf8(u8"青果")), std::string::npos);
  const long second = sell();
  EXPECT_EQ(boxes->count(), 0u) << (boxes->count() ? boxes->lastText() : "");
  ASSERT_NE(pdfOf(second), fs::path()) << ::testing::PrintToString(names());
  EXPECT_EQ(names().size(), 2u) << ::testing::PrintToString(names());
  EXPECT_EQ(errorLogLines(), logged + 1) << fileText(folder / "Error.log");
}

INSTANTIATE_TEST_SUITE_P(Causes, ReceiptFolderUnusableAtStart, ::testing::Values(Cause::kFolderIsAFile),
                         [](const ::testing::TestParamInfo<Cause>&) { return "FolderIsAFile"; });

INSTANTIATE_TEST_SUITE_P(Causes, ReceiptNotMadeTest, ::testing::Values(Cause::kFolderIsAFile, Cause::kDiskFull),
                         [](const ::testing::TestParamInfo<Cause>& info) {
                           return info.param == Cause::kFolderIsAFile ? "FolderIsAFile" : "DiskFull";
                         });

}  // namespace
