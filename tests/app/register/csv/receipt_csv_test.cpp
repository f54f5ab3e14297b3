// The receipt CSV written after each commit, a sale saved under a name made
// from a pattern, and a commit whose follow-up step fails.
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/register/csv/register_csv.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/csv/receipt_csv.h"
#include "app/register/engine/records.h"
#include "app/register/demo_project.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/clock.h"
#include "support/cp932_names.h"
#include "app/register/sale_lines.h"
#include "zemta/date.h"
#include "zemta/tax.h"
#include "support/commit_code.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;
using varnex_test::demoJan;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::Line;
using varnex_test::systemLine;
namespace fs = std::filesystem;

namespace {

// The sale behind the commit tests: 2 × 128 = 256 plus 1 × 500 gives 756, the tax line adds 70 for
// a subtotal of 826, and the 1000 tendered leaves 174 in change, the amounts the expected CSV rows
// carry.
std::vector<Line> demoSale() {
  return {itemLine(1, 2, 128, demoJan(1), 1, line::kPointTarget, "りんご"),
          itemLine(5, 1, 500, "", 0, 0, "酒類"),
          varnex_test::totalLine(),
          systemLine(4, 70),
          systemLine(0, 826),
          keyLine(kKeyTrans1, 1, 1000),
          systemLine(2, 174)};
}

// Reads in binary and splits at each newline, so a final newline yields no empty last entry; a
// missing file gives an empty vector because the stream fails at once.
std::vector<std::string> linesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

// The whole file as raw bytes, for exact comparisons that include the final newline; empty when
// the file cannot be opened.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ReceiptCsvTest : public DemoProject {
 protected:
  // The project must open before a manager is set; the manager comes from clerk record 0 and is
  // the name each receipt's closing row carries.
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }
};

// Fifteen columns, one per field of every data row below; with the time column switched on, a
// date-time column goes before them.
const char kHeader[] =
    "テーブル№,レコード№,表示名,印刷名,コード,サブコード,内税指定,消費税非課税指定,消費税免税指定,"
    "特別地方税非課税指定,税率指定,ポイント対象指定,数量,単価,金額";

TEST_F(ReceiptCsvTest, EveryCommitAppendsItsRowsAndClosingRow) {
  const fs::path csv = folder / "receipts.csv";
  engine->Preferences().SetSaveReceiptCsv(1);
  engine->Preferences().SetReceiptCsvPathFormat((folder / "receipts.csv").string());
  BlockOwner sale(demoSale());
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0) << boxes->lastText();
  std::vector<std::string> rows = linesOf(csv);
  // One header, seven rows for the seven sale lines, and one closing row.
  ASSERT_EQ(rows.size(), 9u);
  const std::string jan = demoJan(1);
  const std::vector<std::string> expected = {
      kHeader,
      "1,1,りんご,りんご," + jan + ",,0,0,0,0,1,1,2,128,256",
      "1,5,酒類,酒類,,,0,0,0,0,0,0,1,500,500",
      "13,0,\" 合計 －－－－－－－－－\",合計 -------,,,0,0,0,0,0,0,0,0,0",
      "8,4,消費税,消費税,,,0,0,0,0,0,0,0,0,70",
      "8,0,小計,小計,,,0,0,0,0,0,0,0,0,826",
      "2,1,,,,,0,0,0,0,0,0,1,0,1000",
      "8,2,釣銭,釣,,,0,0,0,0,0,0,0,0,174",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
  // Closing row: the time to the minute, the manager, the store, receipt 1.
  const std::string& closing = rows[8];
  // The time differs from run to run, so the closing row is checked by its fixed prefix, by a
  // length that a minute stamp of the shown form fixes, and by its fixed tail.
  EXPECT_EQ(closing.rfind("15,195,", 0), 0u) << closing;
  EXPECT_EQ(closing.size(), std::string("15,195,2026/01/01 10:00").size() +
                                std::string(",ﾃﾝﾁｮｳ,ZEMTAマート 01,,0,0,0,0,0,0,3,1,0").size());
  const std::string tail = ",ﾃﾝﾁｮｳ,ZEMTAマート 01,,0,0,0,0,0,0,3,1,0";
  EXPECT_EQ(closing.substr(closing.size() - tail.size()), tail);

  // Appending adds no header; a refund has negative quantities and amounts.
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRefund, sale, nullptr, nullptr, 0)), 0);
  // The second commit appends eight rows to the nine, with no second header.
  rows = linesOf(csv);
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows[9], "1,1,りんご,りんご," + jan + ",,0,0,0,0,1,1,-2,128,-256");
  EXPECT_EQ(rows[14], "2,1,,,,,0,0,0,0,0,0,-1,0,-1000");
  EXPECT_EQ(rows[16].rfind("15,197,", 0), 0u);
  // Under the quantity column the first closing row held 3, the 2 + 1 items sold; the refund turns
  // it to -3, and the receipt number moves to 2.
  EXPECT_NE(rows[16].find(",-3,2,0"), std::string::npos) << rows[16];
}

TEST_F(ReceiptCsvTest, TimeColumnAndNoLines) {
  engine->Preferences().SetSaveReceiptCsv(1);
  engine->Preferences().SetCsvTimeColumn(1);
  engine->Preferences().SetReceiptCsvPathFormat((folder / "r%Y.csv").string());
  // With no lines the export still creates the file, holding only the time-prefixed header and no
  // closing row; %Y in the pattern becomes the current year, which is why the expected name is
  // rebuilt from localTime.
  ASSERT_EQ(engine->Csv().ExportReceiptCsv(kModeRegister1, nullptr, 0, 0, 0, nullptr), 0);
  char year[8];
  std::snprintf(year, sizeof year, "%d", platform::localTime().year);
  const fs::path csv = folder / (std::string("r") + year + ".csv");
  EXPECT_EQ(bytesOf(csv), std::string("日時,") + kHeader + "\n");
  BlockOwner one({itemLine(5, 1, 500)});
  // One line with 41 and 9: the expected closing row ends 1, 42, 9, the quantity, one more than
  // the 41 passed, and the 9 as given.
  ASSERT_EQ(engine->Csv().ExportReceiptCsv(kModeRegister1, one, 1, 41, 9, nullptr), 0);
  const auto rows = linesOf(csv);
  ASSERT_EQ(rows.size(), 3u);
  // This time column includes seconds, so only the length is compared, not the text.
  EXPECT_EQ(rows[1].size(), std::string("2026/01/01 10:00:00,1,5,商品,商品,,,0,0,0,0,0,0,1,500,500").size());
  EXPECT_NE(rows[2].find(",1,42,9"), std::string::npos) << rows[2];
  // Without the setting nothing is written.
  engine->Preferences().SetSaveReceiptCsv(0);
  // With saving off the call still reports success, and the file keeps its three lines.
  EXPECT_EQ(engine->Csv().ExportReceiptCsv(kModeRegister1, one, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(linesOf(csv).size(), 3u);
}

TEST(ReceiptCsvNames, OnlyThePatternsPlaceholderBecomesTheCheckDigit) {
  // December 25 2026 at 10:30, because tm_mon counts from 0 and tm_year from 1900.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 25;
  t.tm_hour = 10;
  t.tm_min = 30;
  auto checked = [](const std::string& name) {
    // BccCheck returning 1 means the data with its appended digit checks out.
    return BccCheck(name.c_str(), static_cast<int32_t>(name.size())) == 1;
  };
  struct Case {
    const char* pattern;
    const char* prefix;  // the name before its check digit
    const char* data;    // what the check digit is computed over
  };
  const Case cases[] = {
      {"/data/csv/R%b%dC", "/data/csv/RDec25", "RDec25"},  // "Dec" keeps its own c
      {"D:\\csv\\%y%m%d%H%MC", "D:\\csv\\2612251030", "2612251030"},
      {"AB%y%mC-cut", "AB2612", "AB2612"},               // no separator; what follows is cut
      {"D:%H%Mc", "D:1030", "1030"},
      {"x/%cR%dC", nullptr, nullptr},                   // %c is a conversion, not the placeholder
  };
  // Each made name is the prefix, one check digit and ".csv", hence prefix size + 5; the digit is
  // computed only over the text after the last separator, for example "RDec25" for
  // "/data/csv/RDec25".
  for (const Case& c : cases) {
    const std::string name = MakeCheckDigitName(c.pattern, t);
    if (!c.prefix) {
      EXPECT_EQ(name.substr(name.size() - 4), ".csv");
      continue;
    }
    const std::string prefix = c.prefix;
    ASSERT_EQ(name.size(), prefix.size() + 5) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.substr(name.size() - 4), ".csv");
    EXPECT_TRUE(checked(std::string(c.data) + name[prefix.size()])) << name;
  }
  // A pattern without a placeholder only gets ".csv" appended.
  EXPECT_EQ(MakeCheckDigitName("/a/plain", t), "/a/plain.csv");

  // Double-byte names: a trail byte 0x5C is no separator and a trail byte
  // 0x63 ("ツ" is 83 63) no placeholder.
  for (const auto& n : testing_support::cp932Names()) {
    // The checked data starts after the folder's last real separator, so it holds the second copy
    // of the name but not the folder.
    const std::string folder = "D:\\" + n.name + "\\";
    const std::string data = n.name + "\x83\x63" "R25";
    const std::string name = MakeCheckDigitName(folder + n.name + "\x83\x63" "R%dC", t);
    ASSERT_EQ(name.size(), folder.size() + data.size() + 5) << n.label;
    EXPECT_EQ(name.substr(0, folder.size() + data.size()), folder + data) << n.label;
    EXPECT_TRUE(checked(data + name[folder.size() + data.size()])) << n.label;
  }
}

TEST_F(ReceiptCsvTest, AMadeNameNeverReplacesAFile) {
  BlockOwner sale(demoSale());
  // The pattern goes in through path and the made name comes back in it, so path is refilled
  // before each call.
  char path[260] = {};
  const std::string pattern = (folder / "SALE01C").string();
  std::snprintf(path, sizeof path, "%s", pattern.c_str());
  ASSERT_EQ(engine->Csv().ExportReceiptCsv(kModeRegister1, sale, 3, 0, 0, path), 0);
  const std::string made = path;
  // Only the pattern's final C differs, having become the check digit.
  EXPECT_EQ(made.substr(0, pattern.size() - 1), pattern.substr(0, pattern.size() - 1));
  EXPECT_EQ(made.substr(made.size() - 4), ".csv");
  const std::string first = bytesOf(made);
  EXPECT_EQ(linesOf(made).size(), 9u);
  std::snprintf(path, sizeof path, "%s", pattern.c_str());
  // The pattern has no time conversions, so the same name is made again; the export then returns
  // -1 and shows one box, and the file's bytes stay as they were.
  EXPECT_EQ(engine->Csv().ExportReceiptCsv(kModeRegister1, sale, 3, 0, 0, path), -1);
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_EQ(bytesOf(made), first);
  // A path of the caller's own (non-zero value) is written anew.
  BlockOwner one({itemLine(5, 1, 500)});
  std::snprintf(path, sizeof path, "%s", made.c_str());
  // With a non-zero fifth argument, path is taken as the name itself and the file is replaced:
  // header, one row, closing row.
  ASSERT_EQ(engine->Csv().ExportReceiptCsv(kModeRegister1, one, 1, 0, 1, path), 0);
  EXPECT_EQ(linesOf(made).size(), 3u);
}

// Once the daily file holds the sale, a later step's failure is shown and the
// sale still counts as committed: its temporary file goes.
TEST_F(ReceiptCsvTest, FailedReceiptCsvLeavesTheSaleCommitted) {
  engine->Preferences().SetSaveReceiptCsv(1);
  // The receipt CSV path points into a folder that does not exist, so that step fails after the
  // day file has taken the sale.
  engine->Preferences().SetReceiptCsvPathFormat((folder / "no-such-folder" / "r.csv").string());
  uint16_t mode = kSaleRegister1;
  FileDBHandle temporary = engine->DayFiles().PrfOpen(4, &mode);
  ASSERT_NE(temporary, 0u);
  char tempPath[300] = {};
  // The path is read before the commit, since the commit zeroes the handle.
  FileDBGetPathName(temporary, tempPath);
  BlockOwner sale(demoSale());
  const int32_t result = CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, &temporary, 0));
  // Code 2 means the sale was committed but a later step failed: the temporary file is gone, the
  // day file holds 8 records, and department 1's count reads 2.
  EXPECT_EQ(result, 2);
  EXPECT_GE(boxes->count(), 1u);
  EXPECT_EQ(temporary, 0u);
  EXPECT_FALSE(fs::exists(tempPath));
  FileDBHandle today = engine->DayFiles().PrfOpen(3, nullptr);
  EXPECT_EQ(FileDBRecGetSize(today), 8);
  FileDBDelete(today);
  EXPECT_EQ(getI32(read(kDepartmentTable, 1).data(), department::kCount.offset), 2);
}

}  // namespace
