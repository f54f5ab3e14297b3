// CSV files of the masters on the demo shop: round trips of departments and
// PLU items (merge and append), imports that must change nothing (a missing
// file, a malformed one, registered totals), the merge of single columns,
// columns in any order, and the reader of sales lines.
#include <algorithm>
#include <cstring>
#include <string>
#include <fstream>
#include <vector>

#include "app/register/csv/register_csv.h"
#include "app/register/engine/records.h"
#include "zemta/fileproj.h"
#include "zemta/fileproj_catalog.h"
#include "app/register/demo_project.h"
#include "app/register/master_links.h"
#include "support/temp_folder.h"
#include "zemta/filedb.h"
#include "zemta/memory.h"
#include "platform/base/cp932.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

using namespace varnex::reg;
using varnex_test::DemoProject;

namespace {

const char kAsk[] = "既存のレコードを全て削除しますか？";
const char kOpenFailed[] = "ファイルのオープンに失敗しました";
const char kBadFormat[] = "ファイルのフォーマットが異なっています";
const char kDepartmentsRegistered[] = "登録済みの部門があるため削除できません\n部門の精算を行って下さい";
const char kDepartmentHeader[] =
    "表示名,印刷名,部門番号,グループリンク,部門一覧選択,単価,入力桁制限,置数オーバーライド不可,内税指定,"
    "消費税非課税指定,特別地方税非課税指定,税率指定,ポイント対象指定\n";
const char kPluHeader[] =
    "表示名,印刷名,部門一覧選択表示順番,コード,部門リンク,単価,入力桁制限,置数オーバーライド不可,内税指定,"
    "消費税非課税指定,特別地方税非課税指定,税率指定,ポイント対象指定\n";

using Records = std::vector<std::vector<uint8_t>>;

class CsvMastersTest : public DemoProject {
 protected:
  Records all(TableIndex t) {
    Records out;
    const int32_t count = FileDBRecGetSize(engine->Table(t));
    for (int32_t n = 0; n < count; ++n) out.push_back(read(t, n));
    return out;
  }
  std::string path(const std::string& name) { return (folder / name).string(); }
  void writeFile(const std::string& name, const std::string& bytes) {
    testing_support::writeFileBytes(path(name), bytes);
  }

  int32_t exportOf(TableIndex t, const std::string& file) {
    switch (t) {
      case kCustomerTable: return engine->Csv().ExportCustomersCsv(file.c_str());
      case kDepartmentTable: return engine->Csv().ExportDepartmentsCsv(file.c_str());
      default: return engine->Csv().ExportPluCsv(file.c_str());
    }
  }
  int32_t importOf(TableIndex t, const std::string& file) {
    switch (t) {
      case kCustomerTable: return engine->Csv().ImportCustomersCsv(file.c_str());
      case kDepartmentTable: return engine->Csv().ImportDepartmentsCsv(file.c_str());
      default: return engine->Csv().ImportPluCsv(file.c_str());
    }
  }
};

// Exported and read back, the masters are as they were, whether the import
// merges into the records (No) or empties the master and appends (Yes).
TEST_F(CsvMastersTest, ExportedMastersImportBackUnchanged) {
  ASSERT_TRUE(open()) << boxes->lastText();
  struct Case {
    TableIndex table;
    int answer;
  };
  for (const Case c : {Case{kDepartmentTable, platform::kIdNo}, Case{kDepartmentTable, platform::kIdYes},
                       Case{kPluTable, platform::kIdNo}, Case{kPluTable, platform::kIdYes},
                       Case{kCustomerTable, platform::kIdNo}, Case{kCustomerTable, platform::kIdYes}}) {
    SCOPED_TRACE(std::string(kTables[c.table].name) + (c.answer == platform::kIdYes ? " append" : " merge"));
    const Records before = all(c.table);
    ASSERT_GE(before.size(), 2u);
    const std::string file = path("master.csv");
    ASSERT_EQ(exportOf(c.table, file), 0) << boxes->lastText();
    boxes->clear();
    boxes->answer(c.answer);
    ASSERT_EQ(importOf(c.table, file), 0) << boxes->lastText();
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->shown()[0].text, kAsk);
    EXPECT_EQ(boxes->shown()[0].style, platform::kMbYesNo | platform::kMbIconQuestion);
    EXPECT_EQ(all(c.table), before);
    boxes->clear();
  }
}

TEST_F(CsvMastersTest, ExportWritesTheColumnNamesThenOneLinePerRecord) {
  ASSERT_TRUE(open());
  ASSERT_EQ(engine->Csv().ExportDepartmentsCsv(path("d.csv").c_str()), 0);
  const std::string text = testing_support::fileBytes(path("d.csv"));
  ASSERT_EQ(text.rfind(kDepartmentHeader, 0), 0u) << text;
  // Department 1 of the demo shop: 6 digits, point target, tax slot 1.
  EXPECT_NE(text.find("\n青果,青果,1,1,1,0,6,0,0,0,0,1,1\n"), std::string::npos) << text;
  ASSERT_EQ(engine->Csv().ExportPluCsv(path("p.csv").c_str()), 0);
  EXPECT_EQ(testing_support::fileBytes(path("p.csv")).rfind(kPluHeader, 0), 0u);

  // With only the totals record left, only the column names.
  ASSERT_EQ(FileDBRecDelete(engine->Table(kDepartmentTable), 1, FileDBRecGetSize(engine->Table(kDepartmentTable)) - 1,
                            nullptr),
            0);
  ASSERT_EQ(engine->Csv().ExportDepartmentsCsv(path("d.csv").c_str()), 0);
  EXPECT_EQ(testing_support::fileBytes(path("d.csv")), kDepartmentHeader);
}

TEST_F(CsvMastersTest, ExportToAFolderThatDoesNotExistShowsTheFileError) {
  ASSERT_TRUE(open());
  EXPECT_EQ(engine->Csv().ExportPluCsv(path("no/such/folder/p.csv").c_str()), -1);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find("p.csv"), std::string::npos) << boxes->lastText();
}

// The import used to empty the master before it looked at the file: a
// missing file must change nothing, and no question is asked about it.
TEST_F(CsvMastersTest, MissingFileChangesNothingAndSaysSo) {
  ASSERT_TRUE(open());
  for (TableIndex t : {kCustomerTable, kDepartmentTable, kPluTable}) {
    SCOPED_TRACE(kTables[t].name);
    const Records before = all(t);
    boxes->clear();
    boxes->answer(platform::kIdYes);
    EXPECT_EQ(importOf(t, path("missing.csv")), -1);
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->lastText(), kOpenFailed);
    EXPECT_EQ(boxes->shown()[0].style & platform::kMbIconMask, platform::kMbIconWarning);
    EXPECT_EQ(all(t), before);
  }
}

// A file without a record (an export cut short after its column line, an
// empty file) used to be imported after the question: answered Yes, it
// emptied the master. Every master's file, its column line as its own export
// writes it, is refused before anything is asked, by a message naming the
// file, and the master stays whole.
TEST_F(CsvMastersTest, FileWithoutRecordsIsRefusedBeforeTheQuestion) {
  ASSERT_TRUE(open());
  for (TableIndex t : {kCustomerTable, kDepartmentTable, kPluTable}) {
    ASSERT_EQ(exportOf(t, path("names.csv")), 0);
    std::string header;
    std::getline(std::ifstream(path("names.csv")), header);
    ASSERT_FALSE(header.empty());
    for (const std::string& bytes : {std::string(), std::string("\n"), header, header + "\n", header + "\r\n\n\n"}) {
      SCOPED_TRACE(std::string(kTables[t].name) + " [" + bytes + "]");
      const Records before = all(t);
      ASSERT_GE(before.size(), 2u);
      writeFile("empty.csv", bytes);
      boxes->clear();
      boxes->answer(platform::kIdYes);
      EXPECT_EQ(importOf(t, path("empty.csv")), -1);
      ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
      EXPECT_EQ(boxes->lastText(), "インポートするレコードがありません\n" + path("empty.csv") +
                                       "\nファイルを確かめてから、もう一度インポートして下さい");
      EXPECT_EQ(boxes->shown()[0].style & platform::kMbIconMask, platform::kMbIconWarning);
      EXPECT_EQ(all(t), before);
    }
  }
}

TEST_F(CsvMastersTest, MalformedFilesChangeNothing) {
  ASSERT_TRUE(open());
  std::string wide = "部門番号";
  for (int i = 1; i < 256; ++i) wide += ",x";
  const struct {
    const char* what;
    std::string bytes;
  } files[] = {
      {"a line of 256 fields", std::string("部門番号,単価\n5,120\n") + wide + "\n"},
      {"no column of the master", "名前,値段\nりんご,100\n"},
  };
  const Records before = all(kDepartmentTable);
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    writeFile("bad.csv", f.bytes);
    boxes->clear();
    boxes->answer(platform::kIdYes);
    EXPECT_EQ(engine->Csv().ImportDepartmentsCsv(path("bad.csv").c_str()), -1);
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_EQ(boxes->lastText().rfind(kBadFormat, 0), 0u) << boxes->lastText();
    EXPECT_EQ(all(kDepartmentTable), before);
  }
}

// Files the import cannot take whole used to be stored as far as it got: an
// open quote took the rest of the file as one field (after Yes the master
// was one blank record), a NUL byte cut its field, a long field was cut to
// its column, a byte-order mark hid the first column, bytes that are no
// code page 932 text went in as they were; a line short of columns (a copy
// cut in its last line) stored the missing ones as 0, a code on two lines
// made two records of one code, a column named twice took its second field,
// a line break went into a name. Each master's file, its column line and
// two records as its export writes them, spoiled each way: each is refused
// before the question, naming its line and column, or imported exactly; the
// export after it is the master before or the file's records.
TEST_F(CsvMastersTest, FilesTheImportCannotTakeWholeAreRefusedBeforeTheQuestion) {
  ASSERT_TRUE(open());
  const std::string kFix = "\nファイルを直してから、もう一度インポートして下さい";
  const std::string kBad = std::string(kBadFormat) + "\n";
  struct Master {
    TableIndex table;
    std::string firstName;  // the first column, a text column
    size_t width;           // its width in the record
    std::string key;        // the column of the code the master is looked up by
    bool numberKey;
    std::string name;       // a name column
  } const kMasters[] = {
      {kCustomerTable, "コード", customer::kCode.size, "コード", false, "名称"},
      {kDepartmentTable, "表示名", department::kName.size, "部門番号", true, "表示名"},
      {kPluTable, "表示名", plu::kName.size, "コード", false, "表示名"},
  };
  const auto split = [](std::string line) {
    std::vector<std::string> fields;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    for (size_t from = 0;;) {
      const size_t to = line.find(',', from);
      fields.push_back(line.substr(from, to - from));
      if (to == std::string::npos) return fields;
      from = to + 1;
    }
  };
  const auto join = [](const std::vector<std::string>& fields, size_t count) {
    std::string line;
    for (size_t i = 0; i < count; ++i) line += (i ? "," : "") + fields[i];
    return line;
  };
  for (const Master& m : kMasters) {
    ASSERT_EQ(exportOf(m.table, path("before.csv")), 0);
    const std::string exported = testing_support::fileBytes(path("before.csv"));
    // The column line and two records; each line ends in LF.
    std::vector<std::string> lines;
    for (size_t from = 0; from < exported.size() && lines.size() < 3;) {
      const size_t to = exported.find('\n', from);
      lines.push_back(exported.substr(from, to + 1 - from));
      from = to + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << exported;
    const std::string base = lines[0] + lines[1] + lines[2];
    // The second record with its first field replaced.
    const std::string rest = lines[2].substr(lines[2].find(','));
    const auto second = [&](const std::string& first) { return lines[0] + lines[1] + first + rest; };
    std::string wide = lines[0].substr(0, lines[0].size() - 1);
    for (int i = 1; i < 1000000; ++i) wide += ",x";
    std::string crOnly = base, utf8;
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    ASSERT_TRUE(platform::cp932ToUtf8(base, utf8));
    std::string crLf;
    for (const char c : base) crLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string notShiftJis = path("bad.csv") + " は Shift-JIS のファイルではありません\n";
    // The lines as fields (the demo's records hold no quotes).
    const std::vector<std::string> names = split(lines[0]), first = split(lines[1]), last = split(lines[2]);
    ASSERT_EQ(exported.find('"'), std::string::npos) << exported;
    ASSERT_EQ(first.size(), names.size());
    const auto at = [&](const std::string& name) {
      return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const size_t key = at(m.key), name = at(m.name), count = names.size();
    ASSERT_LT(key + 1, count);
    ASSERT_LT(name, count);
    const auto with = [&](std::vector<std::string> fields, size_t i, const std::string& value) {
      fields[i] = value;
      return join(fields, fields.size()) + "\n";
    };
    // The last record cut in its code, as by a copy that stopped there.
    const std::string cut =
        lines[0] + lines[1] + join(last, key) + (key ? "," : "") + last[key].substr(0, last[key].size() / 2);
    const std::string blankKey = m.numberKey ? "0" : "";
    const std::string shortBy = "行目の " + std::to_string(count) + " 項目のうち ";
    const std::string kUnended = "3行目：最後の行に改行がありません。ファイルがこの行の途中で終わっている";
    struct Case {
      const char* what;
      std::string bytes;
      std::string refusal;   // the message's start; empty: imported
      std::string imported;  // the export after it, when imported
    } const kCases[] = {
        {"an open quote at the end", base + "\"" + lines[1], kBad + "4行目の1列目：", ""},
        {"a line of only quotes", base + "\"\"\"\n" + lines[1], kBad + "4行目の1列目：", ""},
        {"a NUL byte in a field", second(std::string("4900002\0" "000003", 14)), kBad + "3行目の1列目：NUL", ""},
        {"a NUL byte after a quoted line break",
         lines[0] + "\"a\nb\"" + rest + std::string("x\0", 2) + rest, kBad + "4行目の1列目：NUL", ""},
        {"a 5,000-digit field", second(std::string(5000, '4')), kBad + "3行目の1列目：項目が長すぎます", ""},
        {"a field one byte past its column", second(std::string(m.width + 1, 'A')),
         "3行目の" + m.firstName + "：" + std::to_string(m.width) + " バイト", ""},
        {"a double-byte character past its column", second(std::string(m.width - 1, 'A') + "あ"),
         "3行目の" + m.firstName + "：", ""},
        {"1,000,000 columns", wide + "\n" + lines[1], kBad + "1行目の256列目：", ""},
        {"a byte-order mark before the column line", "\xEF\xBB\xBF" + base, notShiftJis + "1行目の1列目：", ""},
        {"a UTF-8 file", utf8, notShiftJis + "1行目の", ""},
        {"a byte no code page 932 has", second("ab\xFF"), notShiftJis + "3行目の1列目：", ""},
        {"a lead byte without its trail", second("ab\x81"), notShiftJis + "3行目の1列目：", ""},
        {"an empty file", "", "インポートするレコードがありません\n", ""},
        {"CR-only line ends", crOnly, "", base},
        {"CR LF line ends", crLf, "", base},
        {"a field as wide as its column", second(std::string(m.width, 'A')), "", second(std::string(m.width, 'A'))},
        {"a quoted field with a separator and quotes", second("\"A,\"\"B\"\"\""), "",
         second("\"A,\"\"B\"\"\"")},
        {"a line short of its last columns", lines[0] + join(first, 4) + "\n" + lines[2],
         "2行目の" + names[4] + "：項目がありません（1" + shortBy + "4 項目しかありません）" + kFix, ""},
        {"a line short of one column", lines[0] + lines[1] + join(last, count - 1) + "\n",
         "3行目の" + names[count - 1] + "：項目がありません（1" + shortBy + std::to_string(count - 1) + " 項目", ""},
        {"a last line cut in its code", cut,
         "3行目の" + names[key + 1] + "：項目がありません。ファイルがこの行の途中で終わっています（1" + shortBy +
             std::to_string(key + 1) + " 項目まで）" + kFix,
         ""},
        {"a last line cut after a field's separator", lines[0] + lines[1] + join(last, count - 2) + ",",
         "3行目の" + names[count - 1] + "：項目がありません。ファイルが", ""},
        {"a code twice", base + lines[1], "4行目の" + m.key + "：" + first[key] + " は 2行目と同じです。同じ" + m.key +
                                              "の行は一つにしてください。" + kFix, ""},
        {"a code twice, written otherwise",
         base + with(first, key, m.numberKey ? "0" + first[key] : "\"" + first[key] + "\""),
         "4行目の" + m.key + "：" + first[key] + " は 2行目と同じです。", ""},
        {"a column named twice", lines[0].substr(0, lines[0].size() - 1) + "," + names[count - 1] + "\n" +
                                     join(first, count) + ",1\n" + join(last, count) + ",1\n",
         "1行目の" + names[count - 1] + "：" + std::to_string(count) + "列目と " + std::to_string(count + 1) +
             "列目の二つにあります。どちらか一方にしてください。" + kFix, ""},
        {"a line break in a name", lines[0] + lines[1] + with(last, name, "\"ab\ncd\""),
         "3行目の" + m.name + "：改行を含めることはできません。1 行にしてください。" + kFix, ""},
        {"a CR in a name", lines[0] + with(first, name, "\"ab\rcd\"") + lines[2], "2行目の" + m.name + "：改行を", ""},
        // (A department of number 0 and items of no code: the cases after it
        // bring the master's own records back for the next master's links.)
        {"two lines without a code", lines[0] + with(first, key, blankKey) + with(last, key, blankKey), "",
         lines[0] + with(first, key, blankKey) + with(last, key, blankKey)},
        {"a last line whole without its line end", base.substr(0, base.size() - 1), kUnended, ""},
        {"a last line whole without its line end, blanks after it", base.substr(0, base.size() - 1) + "  ", kUnended,
         ""},
        {"a last line whole, blanks after its line end", base + "  ", "", base},
        {"a line with a field more than the column line names", lines[0] + join(first, count) + ",x\n" + lines[2], "",
         base},
        {"an empty column name at the end of the column line", lines[0].substr(0, lines[0].size() - 1) + ",\n" +
                                                                     lines[1] + lines[2], "", base},
        {"a column the master has not, named twice", lines[0].substr(0, lines[0].size() - 1) + ",備考,備考\n" +
                                                         join(first, count) + ",a,b\n" + join(last, count) + ",c,d\n",
         "", base},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(kTables[m.table].name) + ": " + c.what);
      ASSERT_EQ(exportOf(m.table, path("before.csv")), 0);
      const std::string before = testing_support::fileBytes(path("before.csv"));
      writeFile("bad.csv", c.bytes);
      boxes->clear();
      boxes->answer(platform::kIdYes);
      const int32_t result = importOf(m.table, path("bad.csv"));
      ASSERT_EQ(exportOf(m.table, path("after.csv")), 0);
      const std::string after = testing_support::fileBytes(path("after.csv"));
      if (!c.refusal.empty()) {
        EXPECT_EQ(result, -1);
        ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
        EXPECT_EQ(boxes->lastText().rfind(c.refusal, 0), 0u) << boxes->lastText();
        EXPECT_EQ(boxes->shown()[0].style & platform::kMbIconMask, platform::kMbIconWarning);
        EXPECT_EQ(after, before);
      } else {
        EXPECT_EQ(result, 0) << boxes->lastText();
        ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
        EXPECT_EQ(boxes->shown()[0].text, kAsk);
        EXPECT_EQ(after, c.imported);
      }
    }
  }
}

// A copy of a master's file cut at any byte of its last line: a cut after
// a field's first bytes reads as a whole shorter field, so every cut is
// refused before the question, the master as it was, or (cut right after
// the line end before it) the lines whole before it go in, exactly.
TEST_F(CsvMastersTest, AFileCutAtEveryByteOfItsLastLineIsRefusedOrTakesItsWholeLines) {
  ASSERT_TRUE(open());
  for (const TableIndex t : {kCustomerTable, kDepartmentTable, kPluTable}) {
    ASSERT_EQ(exportOf(t, path("full.csv")), 0);
    // The column line and two records, each line ending in LF.
    const std::string exported = testing_support::fileBytes(path("full.csv"));
    size_t end = 0;
    for (int line = 0; line < 3; ++line) {
      end = exported.find('\n', end);
      ASSERT_NE(end, std::string::npos) << exported;
      ++end;
    }
    const std::string whole = exported.substr(0, end);
    const size_t lastLine = whole.rfind('\n', whole.size() - 2) + 1;
    for (size_t cut = lastLine; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(std::string(kTables[t].name) + " cut at byte " + std::to_string(cut));
      ASSERT_EQ(exportOf(t, path("before.csv")), 0);
      const std::string before = testing_support::fileBytes(path("before.csv"));
      writeFile("cut.csv", whole.substr(0, cut));
      boxes->clear();
      boxes->answer(platform::kIdYes);
      const int32_t result = importOf(t, path("cut.csv"));
      ASSERT_EQ(exportOf(t, path("after.csv")), 0);
      const std::string after = testing_support::fileBytes(path("after.csv"));
      ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
      if (cut == lastLine || cut == whole.size()) {
        EXPECT_EQ(result, 0) << boxes->lastText();
        EXPECT_EQ(boxes->lastText(), kAsk);
        EXPECT_EQ(after, whole.substr(0, cut));
      } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(boxes->lastText().rfind("3行目", 0), 0u) << boxes->lastText() << whole.substr(0, cut);
        EXPECT_NE(boxes->lastText().find("途中で終わっ"), std::string::npos) << boxes->lastText();
        EXPECT_EQ(after, before);
      }
    }
    // The master back whole for the next one's links.
    boxes->answer(platform::kIdYes);
    ASSERT_EQ(importOf(t, path("full.csv")), 0) << boxes->lastText();
  }
}

// A department or PLU file is held to what the programming screens accept:
// a line with a unit price below zero or a tax slot without a rate (the
// demo sets rates 0 and 1 only) refuses the whole file, naming the line,
// before anything is asked or changed. An empty name is no refusal.
TEST_F(CsvMastersTest, LinesTheScreensWouldRefuseRefuseTheFile) {
  ASSERT_TRUE(open());
  struct Case {
    TableIndex table;
    std::string bytes;
    const char* refusal;  // the message's first line, or null: imported
  } const kCases[] = {
      {kDepartmentTable, "部門番号,単価\n30,100\n31,-100\n",
       "3行目の単価には、マイナスの金額を設定することができません"},
      // Blank lines are counted.
      {kDepartmentTable, "部門番号,単価\n30,100\n\n31,-2\n",
       "4行目の単価には、マイナスの金額を設定することができません"},
      // A price past the field's range is refused by the range the form
      // gives, not read as another number.
      {kPluTable, "コード,部門リンク,単価\n4900000000018,1,4294967424\n",
       "2行目の単価：-2147483648 から 2147483647 までの整数を入力してください。"},
      {kDepartmentTable, "部門番号,単価\n30,2147483648\n",
       "2行目の単価：-2147483648 から 2147483647 までの整数を入力してください。"},
      {kDepartmentTable, "部門番号,税率指定\n30,2\n", "2行目の税率指定２の税率が、全体設定にありません"},
      {kPluTable, "コード,部門リンク,単価,税率指定\n4900000000018,1,100,3\n",
       "2行目の税率指定３の税率が、全体設定にありません"},
      {kPluTable, "コード,部門リンク,単価\n4900000000018,1,-1\n",
       "2行目の単価には、マイナスの金額を設定することができません"},
      {kDepartmentTable, "表示名,部門番号,単価,税率指定\n,30,1234567890,1\n", nullptr},
      {kPluTable, "表示名,コード,部門リンク,単価,税率指定\n,4900000000025,1,0,0\n", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    const Records before = all(c.table);
    writeFile("items.csv", c.bytes);
    boxes->clear();
    boxes->answer(platform::kIdNo);
    const int32_t result = importOf(c.table, path("items.csv"));
    if (c.refusal) {
      EXPECT_EQ(result, -1);
      ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
      EXPECT_EQ(boxes->lastText().rfind(std::string(c.refusal) + "\n", 0), 0u) << boxes->lastText();
      EXPECT_EQ(boxes->shown()[0].style & platform::kMbIconMask, platform::kMbIconWarning);
      EXPECT_EQ(all(c.table), before);
    } else {
      EXPECT_EQ(result, 0) << boxes->lastText();
      EXPECT_EQ(all(c.table).size(), before.size() + 1);
    }
  }
}

// Every number column of every master's file, as its export names them,
// held to the range of its field in the project: a value one past either end
// of that range, and digits followed by letters, refuse the file with a
// message that names the line, the column and that range (the one the form
// gives for the field), before anything is asked or changed.
TEST_F(CsvMastersTest, NumbersPastTheirFieldRefuseTheFile) {
  ASSERT_TRUE(open());
  const FileProjHandle project = engine->Project();
  for (TableIndex t : {kCustomerTable, kDepartmentTable, kPluTable}) {
    // The table's fields as the project's catalog lists them.
    FileProjTypeInfo info{};
    int32_t id = 0;
    const int32_t fdb = FileProjGetType(project, 0, kTables[t].name, 0, nullptr, &info, &id, 1);
    ASSERT_GT(fdb, 0) << kTables[t].name;
    std::vector<FileProjTypeInfo> fields;
    const int32_t columns = FileProjGetCatalogNumber(project, FILEPROJ_CATALOG_COLUMNS, fdb);
    for (int32_t i = 1; i < columns; ++i) {
      uint8_t row[FILEPROJ_CATALOG_COLUMN_ROW_LEN] = {};
      ASSERT_EQ(FileProjGetCatalogData(project, i, row, FILEPROJ_CATALOG_COLUMNS, fdb), 0);
      const std::string name(reinterpret_cast<const char*>(row + 96));
      ASSERT_EQ(FileProjGetType(project, fdb, nullptr, 0, name.c_str(), &info, &id, 1), fdb) << name;
      fields.push_back(info);
    }
    ASSERT_EQ(exportOf(t, path("names.csv")), 0);
    std::ifstream in(path("names.csv"));
    std::string header;
    std::getline(in, header);
    int numbers = 0;
    for (size_t from = 0; from <= header.size();) {
      size_t to = header.find(',', from);
      if (to == std::string::npos) to = header.size();
      const std::string name = header.substr(from, to - from);
      from = to + 1;
      uint16_t offset = 0, size = 0, position = 0;
      if (!CsvNumberColumnPlace(t, name.c_str(), offset, size, position)) continue;
      const FileProjTypeInfo* field = nullptr;
      for (const FileProjTypeInfo& f : fields)
        if (f.offset == offset && f.size == size && f.fieldWord == position) field = &f;
      ASSERT_NE(field, nullptr) << name;
      ++numbers;
      // The field's range, from its type, size and bit width in the project.
      const int bits = (field->fieldWord >> 8) ? (field->fieldWord >> 8) : 8 * field->size;
      const bool isSigned = (field->typeCode & 0x3F) == 7;
      const int64_t lowest = isSigned ? -(int64_t{1} << (bits - 1)) : 0;
      const int64_t highest = isSigned ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
      for (const std::string& value : {std::to_string(highest + 1), std::to_string(lowest - 1), std::string("12ab")}) {
        SCOPED_TRACE(std::string(kTables[t].name) + " " + name + " = " + value);
        const Records before = all(t);
        writeFile("one.csv", name + "\n" + value + "\n");
        boxes->clear();
        boxes->answer(platform::kIdNo);
        EXPECT_EQ(importOf(t, path("one.csv")), -1);
        ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
        EXPECT_EQ(boxes->lastText(), "2行目の" + name + "：" + std::to_string(lowest) + " から " +
                                         std::to_string(highest) +
                                         " までの整数を入力してください。\n"
                                         "ファイルを直してから、もう一度インポートして下さい");
        EXPECT_EQ(boxes->shown()[0].style & platform::kMbIconMask, platform::kMbIconWarning);
        EXPECT_EQ(all(t), before);
      }
    }
    EXPECT_GT(numbers, 0) << kTables[t].name;
  }
  // The message gives the range the column takes.
  writeFile("one.csv", "部門番号,グループリンク\n40,99999\n");
  boxes->clear();
  EXPECT_EQ(engine->Csv().ImportDepartmentsCsv(path("one.csv").c_str()), -1);
  EXPECT_EQ(boxes->lastText(),
            "2行目のグループリンク：0 から 65535 までの整数を入力してください。\n"
            "ファイルを直してから、もう一度インポートして下さい");
  // A blank number is 0, as before.
  writeFile("one.csv", "部門番号,グループリンク\n40,\n");
  boxes->clear();
  boxes->answer(platform::kIdNo);
  EXPECT_EQ(engine->Csv().ImportDepartmentsCsv(path("one.csv").c_str()), 0) << boxes->lastText();
}

// Every link of every master's file, as the project definition declares
// them: lines whose link names no record are imported (a shop may bring its
// departments in before their groups) and named, each by its line, once the
// file is in; a link of 0 or to a record that exists says nothing.
TEST_F(CsvMastersTest, LinesWhoseLinksNameNoRecordAreImportedAndNamed) {
  ASSERT_TRUE(open());
  const std::vector<varnex_test::DefinedLink> links = varnex_test::definedLinks();
  ASSERT_FALSE(links.empty());
  for (const varnex_test::DefinedLink& link : links) {
    SCOPED_TRACE(std::string(kTables[link.table].name) + " " + link.field);
    // The link's column in the master's file, as its export names them.
    ASSERT_EQ(exportOf(link.table, path("names.csv")), 0);
    std::ifstream in(path("names.csv"));
    std::string header, column;
    std::getline(in, header);
    for (size_t from = 0; from <= header.size() && column.empty();) {
      size_t to = header.find(',', from);
      if (to == std::string::npos) to = header.size();
      const std::string name = header.substr(from, to - from);
      from = to + 1;
      uint16_t offset = 0, size = 0, position = 0;
      if (CsvNumberColumnPlace(link.table, name.c_str(), offset, size, position) && offset == link.offset &&
          size == link.size && position == 0)
        column = name;
    }
    ASSERT_FALSE(column.empty()) << "the master's file has no column for the link";
    FileProjTypeInfo key{};
    ASSERT_NE(FileProjGetType(engine->Project(), engine->TableTypeId(link.target), nullptr, 0, link.key.c_str(), &key,
                              nullptr, 1),
              0);
    const uint16_t existing = getU16(read(link.target, 1).data(), key.offset);
    const uint16_t values[] = {4321, 0, existing, 65535};
    std::string file = column + "\n";
    for (uint16_t v : values) file += std::to_string(v) + "\n";
    writeFile("links.csv", file);
    const int32_t count = FileDBRecGetSize(engine->Table(link.table));
    boxes->clear();
    boxes->answer(platform::kIdNo);
    ASSERT_EQ(importOf(link.table, path("links.csv")), 0) << boxes->lastText();
    auto missing = [&](int line, uint16_t value) {
      return std::to_string(line) + "行目の" + column + "：" + link.key + " " + std::to_string(value) + " の" +
             kTables[link.target].name + "がありません\n";
    };
    ASSERT_EQ(boxes->count(), 2u);
    EXPECT_EQ(boxes->lastText(), "インポートしました。次の行のリンク先がありません\n" + missing(2, 4321) +
                                     missing(5, 65535) + "リンク先を登録するか、リンクを直して下さい");
    EXPECT_EQ(boxes->shown()[1].style & platform::kMbIconMask, platform::kMbIconWarning);
    ASSERT_EQ(FileDBRecGetSize(engine->Table(link.table)), count + 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(getU16(read(link.table, count + i).data(), link.offset), values[i]);
  }
}

// A long file used to hold the window thread from the question to the last
// line: nothing painted, nothing answered, and no sign of work. While the
// lines go in, the progress dialog is up over the disabled main window with
// the wait cursor, its bar moving on, and what waits for the windows is
// served: a message posted to a window before the import is delivered (and
// posted again) while records are still being added. Once the import is
// done the dialog has gone, the main window takes input again and the cursor
// is the arrow.
TEST_F(CsvMastersTest, LongImportShowsItsProgressAndServesTheWindows) {
  namespace ui = platform::ui;
  ASSERT_TRUE(open());
  ui::ensureApplication();
  const uint32_t kLook = ui::kWmUser + 7;
  struct Look {
    bool dialog;
    std::string text;
    int32_t bar;
    bool mainEnabled;
    bool waitCursor;
    int32_t records;
  };
  std::vector<Look> looks;
  bool importing = true;
  const std::string caption = std::string("CSVをｲﾝﾎﾟｰﾄ - ") + kTables[kPluTable].name;
  ui::WindowOptions options;
  options.title = "main";
  options.rect = {0, 0, 200, 100};
  options.visible = true;
  HWND main = ui::createWindow(options, [&](HWND w, uint32_t message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message != kLook) return ui::defaultWindowProc(w, message, wParam, lParam);
    Look look{false, {}, -1, ui::isWindowEnabled(w), ui::currentCursor() == ui::CursorShape::Wait,
              FileDBRecGetSize(engine->Table(kPluTable))};
    for (HWND top : ui::topLevelWindows())
      if (ui::isWindowVisible(top) && ui::windowText(top) == caption) {
        look.dialog = true;
        look.text = ui::dialogItemText(top, 21886);
        look.bar = ui::controlPosition(ui::dialogItem(top, 21884));
      }
    looks.push_back(look);
    if (importing) ui::postMessage(w, kLook, 0, 0);
    return 0;
  });
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(ui::mainWindow(), main);
  const int32_t before = FileDBRecGetSize(engine->Table(kPluTable));
  constexpr int kLines = 120;
  std::string file = "コード,表示名,部門リンク,単価\n";
  for (int i = 0; i < kLines; ++i) file += "29" + std::to_string(100000 + i) + ",品" + std::to_string(i) + ",1,100\n";
  writeFile("long.csv", file);
  ui::processPendingMessages();
  looks.clear();
  ASSERT_TRUE(ui::postMessage(main, kLook, 0, 0));
  boxes->answer(platform::kIdNo);
  ASSERT_EQ(engine->Csv().ImportPluCsv(path("long.csv").c_str()), 0) << boxes->lastText();
  importing = false;
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kPluTable)), before + kLines);

  // Seen while the records went in, and more than once.
  ASSERT_GE(looks.size(), 3u);
  int32_t lastBar = 0;
  bool midway = false;
  for (const Look& look : looks) {
    EXPECT_TRUE(look.dialog);
    EXPECT_EQ(look.text, "long.csv");
    EXPECT_GE(look.bar, lastBar);
    lastBar = look.bar;
    EXPECT_FALSE(look.mainEnabled);
    EXPECT_TRUE(look.waitCursor);
    midway = midway || (look.records > before && look.records < before + kLines && look.bar > 0 && look.bar < 100);
  }
  EXPECT_TRUE(midway) << "no look while the lines went in";
  for (HWND top : ui::topLevelWindows())
    EXPECT_FALSE(ui::isWindowVisible(top) && ui::windowText(top) == caption) << "the dialog stayed";
  EXPECT_TRUE(ui::isWindowEnabled(main));
  EXPECT_EQ(ui::currentCursor(), ui::CursorShape::Arrow);
  ui::destroyWindow(main);
}

// "No" merges: only the columns of the file change, an unknown number is
// added with only those columns set.
TEST_F(CsvMastersTest, MergeChangesOnlyTheColumnsOfTheFile) {
  ASSERT_TRUE(open());
  Records before = all(kDepartmentTable);
  writeFile("price.csv", "部門番号,単価\n5,120\n6,300\n77,55\n");
  boxes->answer(platform::kIdNo);
  ASSERT_EQ(engine->Csv().ImportDepartmentsCsv(path("price.csv").c_str()), 0);
  Records after = all(kDepartmentTable);
  ASSERT_EQ(after.size(), before.size() + 1);
  putI32(before[5].data(), department::kUnitPrice.offset, 120);
  putI32(before[6].data(), department::kUnitPrice.offset, 300);
  for (size_t n = 0; n < before.size(); ++n) EXPECT_EQ(after[n], before[n]) << "record " << n;
  std::vector<uint8_t> added(kTables[kDepartmentTable].recordLen, 0);
  putU16(added.data(), department::kNumber.offset, 77);
  putI32(added.data(), department::kUnitPrice.offset, 55);
  EXPECT_EQ(after.back(), added);

  // A flag column sets its bits and leaves the others of the word.
  // (Department 2 is of the reduced rate, slot 1: the file gives it slot 0.)
  ASSERT_EQ((getU16(read(kDepartmentTable, 2).data(), department::kAttributes.offset) >> attribute::kRateShift) & 3, 1);
  writeFile("flags.csv", "部門番号,戻取引禁止指定,税率指定\n2,1,0\n");
  boxes->answer(platform::kIdNo);
  ASSERT_EQ(engine->Csv().ImportDepartmentsCsv(path("flags.csv").c_str()), 0);
  const uint16_t word = getU16(read(kDepartmentTable, 2).data(), department::kAttributes.offset);
  EXPECT_EQ(word, 6 | attribute::kPointTarget | attribute::kNoRefund);
}

// The index of the key with a node that does not read as a node: the line's
// record is looked up through the index built again from the table, the
// manager told which, and the line merges into its own record, no record
// added.
TEST_F(CsvMastersTest, UnreadableIndexIsBuiltAgainAndTheLineMerges) {
  struct Case {
    TableIndex table;
    const char* index;
    std::string file;
    int32_t merged;  // the record the second line names
    const FieldPlace* field;
  };
  ASSERT_TRUE(open()) << boxes->lastText();
  const std::string plu5 = text(read(kPluTable, 5), plu::kCode);
  ASSERT_FALSE(plu5.empty());
  for (const Case& c : {Case{kDepartmentTable, "DPT_NO.BXX", "部門番号,単価\n5,120\n", 5, &department::kUnitPrice},
                        Case{kPluTable, "PLU_CODE.BXX", "コード,単価\n" + plu5 + ",120\n", 5, &plu::kUnitPrice}}) {
    SCOPED_TRACE(kTables[c.table].name);
    const Records before = all(c.table);
    ASSERT_NE(getI32(before[c.merged].data(), c.field->offset), 120);
    const auto index = folder / "LocDat" / c.index;
    ASSERT_FALSE(varnex_test::damageIndexRoot(index).empty());
    writeFile("m.csv", c.file);
    boxes->clear();
    boxes->answer(platform::kIdNo);
    // The library's messages are on, as in the register.
    ZemtaEnableLastErrorMessage(1);
    EXPECT_EQ(importOf(c.table, path("m.csv")), 0) << boxes->lastText();
    ZemtaEnableLastErrorMessage(0);
    std::string told;
    for (const auto& box : boxes->shown()) told += box.text + "\n";
    EXPECT_NE(told.find(index.string()), std::string::npos) << told;
    EXPECT_EQ(told.find("スキャンディスク"), std::string::npos) << told;
    Records expected = before;
    putI32(expected[c.merged].data(), c.field->offset, 120);
    EXPECT_EQ(all(c.table), expected);
  }
}

// A line without its key is not merged into the totals record 0.
TEST_F(CsvMastersTest, MergeNeverWritesIntoTheTotalsRecord) {
  ASSERT_TRUE(open());
  const auto totals = read(kDepartmentTable, 0);
  const int32_t count = FileDBRecGetSize(engine->Table(kDepartmentTable));
  writeFile("nokey.csv", "表示名,単価\n謎,10\n");
  boxes->answer(platform::kIdNo);
  ASSERT_EQ(engine->Csv().ImportDepartmentsCsv(path("nokey.csv").c_str()), 0);
  EXPECT_EQ(read(kDepartmentTable, 0), totals);
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kDepartmentTable)), count + 1);
}

TEST_F(CsvMastersTest, RegisteredTotalsKeepTheMaster) {
  ASSERT_TRUE(open());
  auto totals = read(kDepartmentTable, 0);
  putI32(totals.data(), department::kAmount.offset, 1234);
  write(kDepartmentTable, 0, totals);
  const Records before = all(kDepartmentTable);
  writeFile("d.csv", "部門番号,単価\n9,100\n");
  boxes->answer(platform::kIdYes);
  EXPECT_EQ(engine->Csv().ImportDepartmentsCsv(path("d.csv").c_str()), 0);
  ASSERT_EQ(boxes->count(), 2u);
  EXPECT_EQ(boxes->lastText(), kDepartmentsRegistered);
  EXPECT_EQ(boxes->shown()[1].style & platform::kMbIconMask, platform::kMbIconInformation);
  EXPECT_EQ(all(kDepartmentTable), before);
}

TEST_F(CsvMastersTest, ColumnsAreMatchedByName) {
  ASSERT_TRUE(open());
  // Blank lines are no records; a name that fills its field to the last
  // byte is kept whole.
  writeFile("c.csv", "名称,ポイント倍率,コード\n山田商店,2,C001\n\nXあいうえおかきくけこさしすせそたちX,1,C002\n");
  boxes->answer(platform::kIdYes);
  ASSERT_EQ(engine->Csv().ImportCustomersCsv(path("c.csv").c_str()), 0);
  ASSERT_EQ(FileDBRecGetSize(engine->Table(kCustomerTable)), 2);
  const auto first = read(kCustomerTable, 0);
  EXPECT_EQ(text(first, customer::kName), "山田商店");
  EXPECT_EQ(text(first, customer::kCode), "C001");
  EXPECT_EQ(getI32(first.data(), customer::kPointRate.offset), 2);
  EXPECT_EQ(text(read(kCustomerTable, 1), customer::kName), "XあいうえおかきくけこさしすせそたちX");
}

TEST_F(CsvMastersTest, SalesLinesBecomeLineRecords) {
  ASSERT_TRUE(open());
  const std::string longName = "山田商店様　ポイントカード会員番号１２";  // 38 bytes
  writeFile("lines.csv",
            "テーブル№,表示名,印刷名,レコード№,コード,数量,単価,金額,内税指定,税率指定,ポイント対象指定,備考\n"
            "0," + longName + ",無視,0,C001,0,0,150,0,0,0,x\n"
            "1,青果,せいか,1,,2,128,256,1,1,1,\n");
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(engine->Csv().ImportReceiptCsv(path("lines.csv").c_str(), block), 0);
  ASSERT_EQ(SeekMemory(block, 0, MEMORY_SEEK_END), 2 * static_cast<int32_t>(line::kSize));
  SeekMemory(block, 0, MEMORY_SEEK_BEGIN);
  uint8_t heading[line::kSize], item[line::kSize];
  ASSERT_EQ(ReadDataMemory(block, heading, line::kSize), static_cast<int32_t>(line::kSize));
  ASSERT_EQ(ReadDataMemory(block, item, line::kSize), static_cast<int32_t>(line::kSize));
  DeleteMemory(block);

  // The heading line's name runs over the print name (36 bytes, whole
  // characters); its own print name column is not taken.
  EXPECT_EQ(getText(heading, 0, 36), longName.substr(0, 36));
  EXPECT_EQ(getU16(heading, line::kKeyCode), 0);
  EXPECT_EQ(getText(heading, line::kCode, line::kCodeLen), "C001");
  EXPECT_EQ(getI32(heading, line::kPrice), 150);

  EXPECT_EQ(getU16(item, line::kKeyCode), makeKeyCode(kKeyDepartment, 1));
  EXPECT_EQ(getText(item, line::kDisplayName, line::kDisplayNameLen), "青果");
  EXPECT_EQ(getText(item, line::kPrintName, line::kPrintNameLen), "せいか");
  EXPECT_EQ(getI32(item, line::kUnit), 2);
  EXPECT_EQ(getI32(item, line::kUnitPrice), 128);
  EXPECT_EQ(getI32(item, line::kPrice), 256);
  EXPECT_EQ(getU16(item, line::kFlags), line::kInnerTax | (1 << line::kRateShift) | line::kPointTarget);

  // A file that cannot be opened: -1 without a message.
  boxes->clear();
  block = CreateMemory(nullptr, 0, 4096);
  EXPECT_EQ(engine->Csv().ImportReceiptCsv(path("missing.csv").c_str(), block), -1);
  EXPECT_EQ(boxes->count(), 0u);
  DeleteMemory(block);

  // A held sale the reader cannot take whole brings no line back: one box
  // names where it stopped.
  const std::string head = "テーブル№,レコード№,表示名,数量,単価,金額\n";
  for (const std::string& bytes : {head + "1,1,\"青果,1,100,100\n1,2,果物,1,50,50\n",
                                   head + "1,1,青" + std::string(1, '\0') + "果,1,100,100\n", head + "1,1,\xEF\xBB,1,100,100\n"}) {
    SCOPED_TRACE(bytes);
    writeFile("lines.csv", bytes);
    boxes->clear();
    block = CreateMemory(nullptr, 0, 4096);
    EXPECT_EQ(engine->Csv().ImportReceiptCsv(path("lines.csv").c_str(), block), -1);
    EXPECT_EQ(SeekMemory(block, 0, MEMORY_SEEK_END), 0);
    ASSERT_EQ(boxes->count(), 1u);
    EXPECT_NE(boxes->lastText().find("2行目の3列目："), std::string::npos) << boxes->lastText();
    DeleteMemory(block);
  }
}

}  // namespace
