// The data engine on the demo shop: opening, the tables and fields, the tax
// rates, the master lookups, a missing or damaged project, the error box.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/demo_project.h"
#include "app/register/master_links.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/sale_lines.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/path.h"
#include "platform/base/precise_clock.h"
#include "platform/base/process.h"
#include "platform/base/profile.h"
#include "support/build_paths.h"
#include "support/damage_told.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zemta/fileproj.h"
#include "zemta/fileproj_upkeep.h"
#include "zemta/tax.h"

using namespace varnex::reg;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace {

const char kMissing[] = "プロジェクトデータベースが見つかりません\nアプリケーションの起動に失敗しました";
const char kBroken[] = "プロジェクトデータベースが壊れています\nアプリケーションの起動に失敗しました";

std::string jan(int n) {
  char code[16];
  std::snprintf(code, sizeof code, "4912345%05dC", n);
  BccMake(code, 13);
  return code;
}

using OpenTest = DemoProject;

TEST_F(OpenTest, FindsTablesFieldsAndSetsTaxRates) {
  SetTaxRate(1, 2, 3, 4);
  ASSERT_TRUE(open()) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u);
  for (int t = 0; t < kTableCount; ++t) {
    EXPECT_NE(engine->TableTypeId(static_cast<TableIndex>(t)), 0) << kTables[t].name;
    if (t != kMenuTable) {
      EXPECT_NE(engine->Table(static_cast<TableIndex>(t)), 0u) << kTables[t].name;
    }
  }
  // Every field the engine names is found where the record layouts put it.
  const FieldPlace* places[kEngineFieldCount] = {
      &keylayout::kPosition, &keylayout::kKeyWord, &settings::kStoreText, &settings::kReceiptMessage,
      &settings::kPriceMask1, &settings::kReportKind1, &customer::kCode, &customer::kName,
      &customer::kPointBalance, &customer::kPointsGranted, &department::kName, &department::kNumber,
      &department::kListSelect, &plu::kName, &plu::kCode, &plu::kDepartment, &plu::kDisplayOrder,
      &group::kName, &group::kNumber, &clerk::kName, &clerk::kNumber, &transkey::kName, &transkey::kName,
      &transkey::kName, &fixedtotal::kName, &odbclink::kOrderCode};
  for (int f = 0; f < kEngineFieldCount; ++f) {
    EXPECT_EQ(engine->Field(static_cast<EngineField>(f)).offset, places[f]->offset) << kEngineFields[f].name;
    EXPECT_EQ(engine->Field(static_cast<EngineField>(f)).size, places[f]->size) << kEngineFields[f].name;
  }
  EXPECT_EQ(g_nTaxRate[0], 1000u);
  EXPECT_EQ(g_nTaxRate[1], 800u);
  EXPECT_EQ(g_nTaxRate[2], 0u);
  EXPECT_EQ(g_nTaxRate[3], 0u);
  EXPECT_EQ(getText(engine->Preferences().Record(), 0, settings::kStoreTextCopied), "ZEMTAマート 01");
  EXPECT_EQ(engine->Preferences().KeepInTemporary(), 0);
}

// The layouts the register code uses agree with the project definition.
TEST_F(OpenTest, RecordLayoutsAgreeWithTheProject) {
  ASSERT_TRUE(open());
  struct Check {
    TableIndex table;
    const FieldPlace* field;
  };
  const Check checks[] = {
      {kKeyLayoutTable, &keylayout::kFunction}, {kSettingsTable, &settings::kReceiptNumberAdd},
      {kSettingsTable, &settings::kRate0},      {kSettingsTable, &settings::kRate1},
      {kSettingsTable, &settings::kRate3},      {kSettingsTable, &settings::kSpecialRate},
      {kSettingsTable, &settings::kPriceMask2}, {kSettingsTable, &settings::kCash},
      {kSettingsTable, &settings::kPointUnit},  {kSettingsTable, &settings::kStampThreshold},
      {kSettingsTable, &settings::kPaymentService},
      {kCustomerTable, &customer::kPointRate},  {kDepartmentTable, &department::kGroupLink},
      {kDepartmentTable, &department::kAttributes}, {kDepartmentTable, &department::kUnitPrice},
      {kDepartmentTable, &department::kMarginBase}, {kPluTable, &plu::kUnitPrice}, {kPluTable, &plu::kAttributes},
      {kPluTable, &plu::kMarginBase},           {kGroupTable, &group::kAmount},
      {kClerkTable, &clerk::kPrintName},        {kClerkTable, &clerk::kPin},
      {kClerkTable, &clerk::kConfirmLevel},     {kClerkTable, &clerk::kProgramLevel},
      {kClerkTable, &clerk::kGrossAmount},      {kTrans1Table, &transkey::kPrintName},
      {kTrans2Table, &transkey::kPreset},       {kTrans3Table, &transkey::kAmount},
      {kFixedTotalTable, &fixedtotal::kDate},   {kFixedTotalTable, &fixedtotal::kAmount},
      {kOdbcLinkTable, &odbclink::kFieldWord},  {kOdbcLinkTable, &odbclink::kOuterColumn},
  };
  for (const Check& c : checks) {
    FileProjTypeInfo info{};
    ASSERT_NE(FileProjGetType(engine->Project(), engine->TableTypeId(c.table), nullptr, 0, c.field->name, &info,
                              nullptr, 1),
              0)
        << c.field->name;
    EXPECT_EQ(info.offset, c.field->offset) << c.field->name;
    EXPECT_EQ(info.size, c.field->size) << c.field->name;
    if (c.field->kind == FieldKind::Bits) {
      EXPECT_EQ(info.fieldWord, (c.field->bitCount << 8) | c.field->bitPosition) << c.field->name;
    }
  }
}

// The links the register's code follows are the references the project
// definition declares, each one, and the engine finds a link's record by it.
TEST_F(OpenTest, MasterLinksAreTheProjectsReferences) {
  ASSERT_TRUE(open());
  const std::vector<varnex_test::DefinedLink> links = varnex_test::definedLinks();
  ASSERT_FALSE(links.empty());
  EXPECT_EQ(links.size(), std::size(kMasterLinks));
  for (const varnex_test::DefinedLink& link : links) {
    SCOPED_TRACE(std::string(kTables[link.table].name) + " " + link.field);
    const MasterLink* master = link.master();
    ASSERT_NE(master, nullptr) << "the register's code does not follow this link";
    EXPECT_EQ(link.field, master->field->name);
    // Record 1 of the target is found by its number; 0 names none and is
    // found too; a number without a record is not.
    const std::vector<uint8_t> target = read(link.target, 1);
    EXPECT_TRUE(engine->LinkFound(*master, getU16(target.data(), master->key->offset)));
    EXPECT_TRUE(engine->LinkFound(*master, 0));
    EXPECT_FALSE(engine->LinkFound(*master, 4321));
    std::vector<uint8_t> record = read(link.table, 1);
    EXPECT_TRUE(engine->MissingLinks(link.table, record.data()).empty());
    putU16(record.data(), link.offset, 4321);
    EXPECT_EQ(engine->MissingLinks(link.table, record.data()),
              std::vector<std::string>{link.field + "：" + link.key + " 4321 の" + kTables[link.target].name +
                                       "がありません"});
  }
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
}

TEST_F(OpenTest, MasterLookups) {
  ASSERT_TRUE(open());
  uint8_t r[256];
  EXPECT_EQ(engine->GetDepartmentRecord(3, r), 3);
  EXPECT_EQ(getText(r, department::kName.offset, department::kName.size), "食品");
  EXPECT_EQ(engine->GetDepartmentRecord(99, r), -1);
  EXPECT_EQ(engine->GetDepartmentRecord(0x10003, r), -1);  // wider than the field: no alias of 3

  EXPECT_EQ(engine->GetPluRecord(jan(14).c_str(), r), 14);
  EXPECT_EQ(getText(r, plu::kName.offset, plu::kName.size), "ビール350ml");
  EXPECT_EQ(BccCheck(getText(r, plu::kCode.offset, plu::kCode.size).c_str(), -1), 1);
  EXPECT_EQ(getU16(r, plu::kDepartment.offset), 5);
  EXPECT_EQ(engine->GetPluRecord("4900000000000", r), -1);

  EXPECT_EQ(engine->GetGroupRecord(2, r), 2);
  EXPECT_EQ(getText(r, group::kName.offset, group::kName.size), "非食品");

  std::memset(r, 0x55, sizeof r);
  EXPECT_EQ(engine->GetClerkRecord(3, r), 2);
  EXPECT_EQ(getText(r, clerk::kName.offset, clerk::kName.size), "鈴木 一郎");
  EXPECT_EQ(getU16(r, clerk::kPin.offset), 1234);
  std::memset(r, 0x55, sizeof r);
  EXPECT_EQ(engine->GetClerkRecord(77, r), -1);
  EXPECT_TRUE(isBlank(r, 0, 48));  // zeroed when not found

  EXPECT_EQ(engine->GetCustomerRecord("C0001", r), 0);
  EXPECT_EQ(getText(r, customer::kName.offset, customer::kName.size), "山田商店");
  EXPECT_EQ(getI32(r, customer::kPointBalance.offset), 120);
  // An empty code fails without a message; a 32-character code is a valid
  // key; a longer one cannot be a code at all.
  EXPECT_EQ(engine->GetCustomerRecord("", r), -1);
  EXPECT_EQ(engine->GetCustomerRecord(std::string(32, '9').c_str(), r), -1);
  EXPECT_EQ(engine->GetCustomerRecord(std::string(300, '9').c_str(), r), -1);
  EXPECT_EQ(boxes->count(), 0u);
}

TEST_F(OpenTest, KeyLookupsOfEveryKeyType) {
  ASSERT_TRUE(open());
  uint8_t key[8];
  // A department key on the touch panel: row 0, column 2 is the third cell.
  EXPECT_EQ(engine->GetKeyByPosition(0 + 2 * 100 + 101, key), 2);
  EXPECT_EQ(getU16(key, 0), makeKeyCode(kKeyDepartment, 3));
  // The cash key on Enter, the point key on Shift+F4, a function key on F12.
  EXPECT_GE(engine->GetKeyByCode(0x100D, key), 0);
  EXPECT_EQ(getU16(key, 0), 0x2001);
  EXPECT_GE(engine->GetKeyByCode(0x3073, key), 0);
  EXPECT_EQ(getU16(key, 0), 0x2005);
  EXPECT_GE(engine->GetKeyByCode(0x3072, key), 0);
  EXPECT_EQ(getU16(key, 0), 0x3016);
  EXPECT_GE(engine->GetKeyByCode(0x107B, key), 0);
  EXPECT_EQ(getU16(key, 0), 0x403B);
  EXPECT_EQ(engine->GetKeyByCode(0x9999, key), -1);
  const int32_t found = engine->FindKeyByCode(0x4055, key);
  EXPECT_GE(found, 0);
  EXPECT_EQ(getU16(key, 4), 0x307A);
  EXPECT_EQ(engine->FindKeyByCode(0x4FFF, key), -1);

  uint8_t r[48];
  EXPECT_EQ(engine->GetTransKeyRecord(0x2001, r), 0);
  EXPECT_EQ(getText(r, 0, 24), "現計");
  EXPECT_EQ(engine->GetTransKeyRecord(0x3016, r), 2);
  EXPECT_EQ(getText(r, 0, 24), "ｶｰﾄﾞ入金");
  EXPECT_EQ(engine->GetTransKeyRecord(0x404B, r), 25);  // code 75: the guest count
  EXPECT_EQ(getText(r, 0, 24), "客数");
  EXPECT_EQ(engine->GetTransKeyRecord(0x4055, r), 35);
  EXPECT_EQ(getText(r, transkey::kPrintName.offset, transkey::kPrintName.size), "取引先");
  EXPECT_EQ(boxes->count(), 0u);
  // A department key is no transaction key: the program sequence error.
  EXPECT_EQ(engine->GetTransKeyRecord(0x1003, r), -1);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText(),
            "プログラムシーケンスに誤りがあります。\nお手数ですが、システム管理者に、ご相談下さい。\nPOS System "
            "Function: CRegCom");
  EXPECT_EQ(boxes->shown().back().style, static_cast<uint32_t>(platform::kMbIconInformation));
}

// Opening twice leaves every file of the project as it was.
TEST_F(OpenTest, SecondOpenChangesNothing) {
  ASSERT_TRUE(open());
  // Make the project an older one, so the first open's upkeep has work.
  clearLinkRecords();
  std::vector<uint8_t> empty(48, 0);
  for (int n = 6; n <= 9; ++n) write(kTrans1Table, n, empty);
  // Its 18 totalizers: slots 11 to 17 held those the upkeep moves to 29 on.
  for (int n = 11; n < 18; ++n) write(kFixedTotalTable, n, read(kFixedTotalTable, n + 18));
  ASSERT_EQ(FileDBRecDelete(engine->Table(kFixedTotalTable), 18, 35, nullptr), 0);
  engine.reset();

  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open());
  EXPECT_EQ(FileDBRecGetSize(engine->Table(kFixedTotalTable)), 36);
  EXPECT_EQ(text(read(kTrans1Table, 7), transkey::kName), "ｺｰﾄﾞ売3");
  engine.reset();
  const auto before = varnex_test::snapshot(folder);

  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open());
  engine.reset();
  EXPECT_TRUE(before == varnex_test::snapshot(folder));
  EXPECT_EQ(boxes->count(), 0u);
}

TEST_F(OpenTest, MissingProject) {
  fs::remove_all(folder / "Res");
  EXPECT_FALSE(open());
  ASSERT_GE(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText(), kMissing);
  EXPECT_EQ(boxes->shown().back().style, static_cast<uint32_t>(platform::kMbIconError));
  EXPECT_FALSE(engine->IsOpen());
  // Every later call reports the engine as not open.
  boxes->clear();
  uint8_t r[256];
  EXPECT_EQ(engine->GetDepartmentRecord(1, r), -1);
  EXPECT_EQ(engine->Preferences().CheckPermission(kModeXReading, 0), 0);
  uint16_t mode = 1;
  EXPECT_EQ(engine->DayFiles().PrfOpen(4, &mode), 0u);
  ASSERT_EQ(boxes->count(), 3u);
  EXPECT_EQ(boxes->shown()[0].text,
            "関数への引数に無効なポインタを指定しました。\nお手数ですが、システム管理者に、ご相談下さい。\nPOS System "
            "Function: CRegCom");
  EXPECT_NE(boxes->shown()[2].text.find("POS System Function: PrfOpen"), std::string::npos);
}

TEST_F(OpenTest, DamagedProjectsNameTheDamagedFile) {
  struct Damage {
    const char* what;
    std::function<void(const fs::path&)> apply;
    const char* file;  // named in the message; null: the generic message or "missing"
    // The records left and lost, for a table that lost records: the
    // register stays shut asking for the backup; null: a damaged project.
    const char* lost = nullptr;
  };
  auto truncate = [](const fs::path& file, uintmax_t size) { fs::resize_file(file, size); };
  const Damage damages[] = {
      {"catalog cut short", [&](const fs::path& f) { truncate(f / "Res/Varnex.dbf", 1000); }, "Res/Varnex.dbf"},
      {"catalog of garbage", [&](const fs::path& f) {
         std::FILE* out = std::fopen((f / "Res/Varnex.dbf").c_str(), "r+b");
         std::fseek(out, 1152, SEEK_SET);
         for (int i = 0; i < 128; ++i) std::fputc(0xFF, out);
         std::fclose(out);
       }, nullptr},
      {"no settings record", [&](const fs::path& f) { truncate(f / "LocDat/POS_BAS.DBF", 0); }, "LocDat/POS_BAS.DBF",
       "残っているレコード 0 件、失われたレコード 1 件"},
      {"seventeen totalizers", [&](const fs::path& f) { truncate(f / "LocDat/POS_FIX.DBF", 17 * 48); },
       "LocDat/POS_FIX.DBF", "残っているレコード 17 件、失われたレコード 少なくとも 1 件"},
      {"no totalizers", [&](const fs::path& f) { truncate(f / "LocDat/POS_FIX.DBF", 0); }, "LocDat/POS_FIX.DBF",
       "残っているレコード 0 件、失われたレコード 少なくとも 18 件"},
      {"link header cut", [&](const fs::path& f) { truncate(f / "LocDat/POS_ODBC.DBF", 100); }, "LocDat/POS_ODBC.DBF"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    fs::remove_all(folder);
    fs::copy(varnex_test::demoTemplate(), folder, fs::copy_options::recursive);
    d.apply(folder);
    const uintmax_t size = d.file ? fs::file_size(folder / d.file) : 0;
    boxes->clear();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    EXPECT_FALSE(open());
    EXPECT_FALSE(engine->IsOpen());
    ASSERT_GE(boxes->count(), 1u);
    if (d.file && d.lost) {
      EXPECT_EQ(boxes->lastText(), "プロジェクトデータベースのファイルからレコードが失われています\n" +
                                       (folder / d.file).string() + "\n" + d.lost +
                                       "\nバックアップから復元してください\nアプリケーションの起動に失敗しました");
      EXPECT_EQ(fs::file_size(folder / d.file), size);
    } else if (d.file) {
      EXPECT_EQ(boxes->lastText(), "プロジェクトデータベースが壊れています\n" + (folder / d.file).string() +
                                       "\nアプリケーションの起動に失敗しました");
      // The damaged file stays as it was, for the engineer.
      EXPECT_EQ(fs::file_size(folder / d.file), size);
    } else {
      EXPECT_TRUE(boxes->lastText() == kMissing || boxes->lastText().rfind("プロジェクトデータベースが壊れています", 0) == 0)
          << boxes->lastText();
    }
    EXPECT_EQ(boxes->shown().back().style, static_cast<uint32_t>(platform::kMbIconError));
  }
}

// A table file of the register that is gone, an index whose header is cut
// or overwritten, the link's table cut inside its header, or a table cut
// short whose indexes still know the records it lost (told as records
// lost, with the backup to restore): the start stays shut and names the
// file, and makes none of them anew (an empty table made in silence would
// lose what the file held).
TEST_F(OpenTest, MissingTablesAndUnsoundHeadersStayShutNamingTheFile) {
  struct Damage {
    std::string what, file;
    std::function<void(const fs::path&)> apply;
    bool lost = false;
  };
  std::vector<Damage> damages;
  for (const auto& entry : fs::directory_iterator(varnex_test::demoTemplate() / "LocDat")) {
    const std::string name = entry.path().filename().string(), ext = entry.path().extension().string();
    const std::string file = "LocDat/" + name;
    if (ext != ".DBF" && ext != ".BXX") continue;
    if (ext == ".DBF") {
      damages.push_back({"removed", file, [](const fs::path& f) { fs::remove(f); }});
      continue;
    }
    damages.push_back({"header cut", file, [](const fs::path& f) { fs::resize_file(f, 20); }});
    damages.push_back({"mark overwritten", file, [](const fs::path& f) {
                         std::string bytes = testing_support::fileBytes(f.string());
                         bytes[3] = static_cast<char>(~bytes[3]);
                         testing_support::writeFileBytes(f.string(), bytes);
                       }});
  }
  for (uintmax_t size : {uintmax_t{0}, uintmax_t{1}, uintmax_t{47}})
    damages.push_back({"header cut at " + std::to_string(size), "LocDat/POS_ODBC.DBF",
                       [size](const fs::path& f) { fs::resize_file(f, size); }});
  // A table cut at a record's end, its indexes still knowing the records it
  // lost.
  for (const auto& [table, size] : std::vector<std::pair<std::string, uintmax_t>>{
           {"POS_PLU.DBF", 80 * 10}, {"POS_DPT.DBF", 0}, {"POS_FKL.DBF", 8 * 20}, {"POS_CST.DBF", 256}})
    damages.push_back({"cut at " + std::to_string(size), "LocDat/" + table,
                       [size = size](const fs::path& f) { fs::resize_file(f, size); }, true});
  ASSERT_GE(damages.size(), 30u);
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.file + ": " + d.what);
    fs::remove_all(folder);
    fs::copy(varnex_test::demoTemplate(), folder, fs::copy_options::recursive);
    d.apply(folder / d.file);
    const bool existed = fs::exists(folder / d.file);
    const std::string bytes = existed ? testing_support::fileBytes((folder / d.file).string()) : std::string();
    boxes->clear();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    EXPECT_FALSE(open());
    ASSERT_GE(boxes->count(), 1u);
    if (d.lost)
      EXPECT_EQ(boxes->lastText().rfind("プロジェクトデータベースのファイルからレコードが失われています\n" +
                                            (folder / d.file).string() + "\n",
                                        0),
                0u)
          << boxes->lastText();
    else
      EXPECT_EQ(boxes->lastText(), "プロジェクトデータベースが壊れています\n" + (folder / d.file).string() +
                                       "\nアプリケーションの起動に失敗しました");
    engine.reset();
    EXPECT_EQ(fs::exists(folder / d.file), existed);
    if (existed) {
      EXPECT_TRUE(testing_support::fileBytes((folder / d.file).string()) == bytes);
    }
  }
}

// An index that is gone, whose header a build a kill stopped left zeros, or
// whose entries a bad disk changed (a byte of a node flipped, its header
// sound): the start builds it again from its table and the error log names
// it; every lookup then finds its record. One whose entries disagree under
// a sound header that says it is whole is told in a box, naming its table
// and itself: the disk may have changed a record's key as well.
// Each index gone, its header zeroed, or a byte of it flipped (a case
// every 61 bytes), each case opening the engine anew: two indexes a test,
// a larger with a smaller, so that the two take about as long.
class IndexRebuildTest : public DemoProject {
 protected:
  void goneOrDisagreeing(const std::vector<std::string>& indexes);
};

void IndexRebuildTest::goneOrDisagreeing(const std::vector<std::string>& indexes) {
  struct Damage {
    std::string index;
    int64_t at;  // the byte flipped; -1: removed, -2: header zeroed
  };
  std::vector<Damage> damages;
  for (const std::string& index : indexes) {
    damages.push_back({index, -1});
    damages.push_back({index, -2});
    const auto size = static_cast<int64_t>(fs::file_size(varnex_test::demoTemplate() / "LocDat" / index));
    for (int64_t at = 48 + 4 + 5; at < size; at += 61) damages.push_back({index, at});
  }
  std::set<std::string> flipsFound;
  for (const Damage& d : damages) {
    const fs::path index = folder / "LocDat" / d.index;
    SCOPED_TRACE(d.index + ": " + std::to_string(d.at));
    fs::remove_all(folder);
    fs::copy(varnex_test::demoTemplate(), folder, fs::copy_options::recursive);
    if (d.at == -1) {
      fs::remove(index);
    } else {
      std::string bytes = testing_support::fileBytes(index.string());
      if (d.at == -2) std::fill_n(bytes.begin(), 48, '\0');
      else bytes[static_cast<size_t>(d.at)] = static_cast<char>(~bytes[static_cast<size_t>(d.at)]);
      testing_support::writeFileBytes(index.string(), bytes);
    }
    boxes->clear();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
    uint8_t r[256];
    EXPECT_EQ(engine->GetPluRecord(jan(14).c_str(), r), 14);
    EXPECT_EQ(engine->GetDepartmentRecord(3, r), 3);
    const std::string log = fs::exists(folder / "Error.log")
                                ? testing_support::fileBytes((folder / "Error.log").string())
                                : std::string();
    const bool rebuilt = log.find(index.string()) != std::string::npos;
    if (d.at < 0) {
      EXPECT_TRUE(rebuilt) << log;
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    } else if (rebuilt) {
      flipsFound.insert(d.index);
      ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
      EXPECT_TRUE(varnex_test::tellsDamage(boxes->lastText())) << boxes->lastText();
      EXPECT_NE(boxes->lastText().find("\n" + index.string() + "\n"), std::string::npos) << boxes->lastText();
    } else {
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    }
    engine.reset();
  }
  // The walk found a flipped entry in each index.
  EXPECT_EQ(flipsFound.size(), indexes.size());
}

TEST_F(IndexRebuildTest, AnIndexGoneOrDisagreeingWithItsTableIsBuiltAgainAndLoggedShare1) {
  goneOrDisagreeing({"PLU_CODE.BXX", "CST_CODE.BXX"});
}
TEST_F(IndexRebuildTest, AnIndexGoneOrDisagreeingWithItsTableIsBuiltAgainAndLoggedShare2) {
  goneOrDisagreeing({"FKL_KEY.BXX", "DPT_NO.BXX"});
}

// After a close with every file on the disk the start walks no index, so
// an entry a bad block changed since is met by the look-up that reads it:
// the record an entry points at must carry the key asked for. Where it
// does not, the index is built again from the records, the manager is told
// in one box naming the table and the index, and the look-up answers as
// the records do. No item answers for another's code, and no key of the
// layout (held open between look-ups) for another's position: each byte
// of the index flipped in turn (a case every 61 bytes), and two records'
// keys swapped in the table, as a block of it given back wrong would.
TEST_F(IndexRebuildTest, ALookupNeverAnswersWithARecordOfAnotherKey) {
  struct Kind {
    const char* index;
    TableIndex table;
    const char* file;
    FieldPlace key;
    std::function<std::string(const uint8_t*)> keyOf;
    std::function<int32_t(CRegCom&, const std::string&, uint8_t*)> find;
  };
  const Kind kinds[] = {
      {"PLU_CODE.BXX", kPluTable, "POS_PLU.DBF", plu::kCode,
       [](const uint8_t* r) { return getText(r, plu::kCode.offset, plu::kCode.size); },
       [](CRegCom& e, const std::string& code, uint8_t* r) { return e.GetPluRecord(code.c_str(), r); }},
      {"FKL_POS.BXX", kKeyLayoutTable, "FKL_LAYOUT.DBF", keylayout::kPosition,
       [](const uint8_t* r) { return std::to_string(getU16(r, keylayout::kPosition.offset)); },
       [](CRegCom& e, const std::string& position, uint8_t* r) {
         return e.GetKeyByPosition(static_cast<uint16_t>(std::stoi(position)), r);
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.index);
    fs::remove_all(folder);
    fs::copy(varnex_test::demoTemplate(), folder, fs::copy_options::recursive);
    std::vector<std::string> keys;
    std::string tablePath;
    {
      engine = std::make_unique<CRegCom>();
      engine->SetDataFolder(folder.string());
      ASSERT_TRUE(open()) << boxes->lastText();
      const int32_t count = FileDBRecGetSize(engine->Table(kind.table));
      for (int32_t n = 0; n < count; ++n) keys.push_back(kind.keyOf(read(kind.table, n).data()));
      char path[300] = {};
      FileDBGetPathName(engine->Table(kind.table), path);
      tablePath = platform::mapPath(path);
      engine.reset();
    }
    // Two records of different keys, the first and the next after it.
    const size_t other = static_cast<size_t>(
        std::find_if(keys.begin(), keys.end(), [&](const std::string& k) { return k != keys[0]; }) - keys.begin());
    ASSERT_LT(other, keys.size());
    const fs::path table = tablePath, index = folder / "LocDat" / kind.index;
    std::vector<std::pair<std::string, std::function<void()>>> damages;
    damages.push_back({"two records' keys swapped", [&] {
                         const uintmax_t length = kTables[kind.table].recordLen;
                         const size_t first = static_cast<size_t>(fs::file_size(table) - keys.size() * length) +
                                              kind.key.offset;
                         std::string bytes = testing_support::fileBytes(table.string());
                         for (size_t i = 0; i < kind.key.size; ++i)
                           std::swap(bytes[first + i], bytes[first + other * length + i]);
                         testing_support::writeFileBytes(table.string(), bytes);
                       }});
    const auto indexSize = static_cast<int64_t>(fs::file_size(varnex_test::demoTemplate() / "LocDat" / kind.index));
    for (int64_t at = 48 + 4 + 5; at < indexSize; at += 61)
      damages.push_back({"index byte " + std::to_string(at) + " flipped", [&index, at] {
                           std::string bytes = testing_support::fileBytes(index.string());
                           bytes[static_cast<size_t>(at)] = static_cast<char>(~bytes[static_cast<size_t>(at)]);
                           testing_support::writeFileBytes(index.string(), bytes);
                         }});
    int told = 0;
    for (const auto& [what, apply] : damages) {
      SCOPED_TRACE(what);
      fs::remove_all(folder);
      fs::copy(varnex_test::demoTemplate(), folder, fs::copy_options::recursive);
      apply();
      boxes->clear();
      engine = std::make_unique<CRegCom>();
      engine->SetDataFolder(folder.string());
      engine->SetLastUseEndedOnDisk(true);
      ASSERT_TRUE(open()) << boxes->lastText();
      for (const std::string& key : keys) {
        uint8_t r[256] = {};
        const int32_t n = kind.find(*engine, key, r);
        if (n >= 0) {
          EXPECT_EQ(kind.keyOf(r), key) << "record " << n;
        }
      }
      if (boxes->count() > 0) {
        ++told;
        EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
        EXPECT_TRUE(varnex_test::tellsDamage(boxes->lastText())) << boxes->lastText();
        EXPECT_NE(boxes->lastText().find("\n" + table.string() + "\n" + index.string() + "\n"), std::string::npos)
            << boxes->lastText();
        EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
      }
      engine.reset();
    }
    EXPECT_GT(told, 1);
  }
}

// An index another register left inside its change (killed there, its
// mark of a change under way still in the file) disagrees with its table
// for a crash, not for damage: the look-up that meets it builds it again
// from the records and notes it in the error log, with no box, and the
// item asked for answers.
TEST_F(IndexRebuildTest, AnIndexAWriterLeftInsideItsChangeIsBuiltAgainUntold) {
  ASSERT_TRUE(open()) << boxes->lastText();
  const std::string apple = jan(1), banana = jan(2);
  uint8_t r[256] = {};
  const int32_t appleAt = engine->GetPluRecord(apple.c_str(), r);
  ASSERT_GE(appleAt, 0);
  ASSERT_GE(engine->GetPluRecord(banana.c_str(), r), 0);
  // The first item's entry points at the second's record (an entry is the
  // record's place, 4 bytes, then the key), under the mark of a change.
  const fs::path index = folder / "LocDat" / "PLU_CODE.BXX";
  std::string bytes = testing_support::fileBytes(index.string());
  const size_t a = bytes.find(apple), b = bytes.find(banana);
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && a >= 4 && b >= 4);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(b - 4), 4, bytes.begin() + static_cast<std::ptrdiff_t>(a - 4));
  bytes.replace(0, 12, "RXBTA MTZE\r\n");
  testing_support::writeFileBytes(index.string(), bytes);
  boxes->clear();
  EXPECT_EQ(engine->GetPluRecord(apple.c_str(), r), appleAt);
  EXPECT_EQ(getText(r, plu::kCode.offset, plu::kCode.size), apple);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  const std::string log = testing_support::fileBytes((folder / "Error.log").string());
  EXPECT_NE(log.find(index.string() + " pointed a key at a record"), std::string::npos) << log;
  EXPECT_NE(log.find("a writer had stopped inside its change"), std::string::npos) << log;
  EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
}

// Tables whose last record is cut short (an append a kill stopped) open
// without that record, kept beside them; the shop is told which files, and
// the error log names each.
TEST_F(OpenTest, TablesWhoseLastRecordIsCutOpenWithoutItAndAreAllNamed) {
  const struct {
    const char* file;
    uintmax_t recordLen;
    std::function<uintmax_t(uintmax_t)> cutTo;
  } cuts[] = {
      {"LocDat/POS_DPT.DBF", 64, [](uintmax_t size) { return size - 1; }},
      {"LocDat/POS_PLU.DBF", 80, [](uintmax_t size) { return size - 40; }},
  };
  std::string named;
  for (const auto& c : cuts) {
    const uintmax_t size = c.cutTo(fs::file_size(folder / c.file));
    fs::resize_file(folder / c.file, size);
    named += "\n" + (folder / c.file).string();
  }
  boxes->clear();
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  EXPECT_TRUE(open()) << boxes->lastText();
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText(), "最後のレコードが途中までしか書かれていなかったため、そのレコードを取り除きました" + named);
  EXPECT_EQ(boxes->shown().back().style, static_cast<uint32_t>(platform::kMbIconWarning));
  const std::string log = testing_support::fileBytes((folder / "Error.log").string());
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.file);
    const fs::path table = folder / c.file;
    EXPECT_EQ(fs::file_size(table) % c.recordLen, 0u);
    EXPECT_TRUE(fs::exists(fs::path(table).replace_extension(".cut")));
    EXPECT_NE(log.find("cut off " + table.string()), std::string::npos) << log;
  }
}

// A register was switched off as it wrote a new customer's record for a
// sale it had committed: the open cuts the torn record off, and the
// journal's replay puts it back whole. The shop lost nothing there and is
// told of no cut.
TEST_F(OpenTest, ATornCustomerRecordTheJournalPutsBackIsNotToldAsCut) {
  ASSERT_TRUE(open()) << boxes->lastText();
  char path[300] = {};
  FileDBGetPathName(engine->Table(kCustomerTable), path);
  ASSERT_NE(path[0], 0);
  const fs::path customers = platform::mapPath(path);
  const int32_t before = FileDBRecGetSize(engine->Table(kCustomerTable));
  engine.reset();
  // The sale, in a register that ends at once after it, without its close.
  const pid_t child = fork();
  if (child == 0) {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    if (!open()) std::_Exit(2);
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    varnex_test::Line heading = varnex_test::keyLine(kKeyCustomer, 0, 0, 0);
    putText(heading.data(), line::kCode, line::kCodeLen, "C9999");
    varnex_test::BlockOwner sale({heading, varnex_test::itemLine(5, 1, 500, "", 0, 0, "酒類"), varnex_test::totalLine(),
                     varnex_test::keyLine(kKeyTrans1, 1, 500)});
    const bool committed = engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0).Committed();
    std::fflush(nullptr);
    std::_Exit(committed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Its record kept in memory to the checkpoint, whose write was cut short.
  ASSERT_EQ(fs::file_size(customers), static_cast<uintmax_t>(before) * kTables[kCustomerTable].recordLen);
  std::ofstream(customers, std::ios::binary | std::ios::app) << std::string(100, 'C');

  boxes->clear();
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open()) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  uint8_t customer[256] = {};
  EXPECT_EQ(engine->GetCustomerRecord("C9999", customer), before);
}

// Another process holds a file of the folder, with every file there to be
// held (the journal once a start made it, the probe as a start beside this
// one leaves it while it lives): the start waits for it at whichever step
// meets it, and opens once it is let go; held past the wait, the start
// names the program that holds it (the holder is no register) and the file,
// which is no damage.
class HeldFileTest : public DemoProject {
 protected:
  void waitsFor(const char* name) {
    SCOPED_TRACE(name);
    auto reopen = [&] {
      boxes->clear();
      engine = std::make_unique<CRegCom>();
      engine->SetDataFolder(folder.string());
      return open();
    };
    ASSERT_TRUE(reopen()) << boxes->lastText();
    engine.reset();
    const fs::path ready = folder / "held.ready", release = folder / "held.release";
    int32_t pid = 0;
    auto inUse = [&] {
      return "データフォルダのファイル " + std::string(name) + " は file_holder (プロセス " + std::to_string(pid) +
             ") が使用中です\nアプリケーションの起動に失敗しました";
    };
    const fs::path file = folder / name;
    // The holder (tests/peers/file_holder_program.cpp) holds the file alone
    // until the release mark appears.
    auto hold = [&] {
      // A start's probe goes when it is closed.
      if (!fs::exists(file)) testing_support::writeFileBytes(file.string(), "");
      fs::remove(ready);
      fs::remove(release);
      const std::string command = std::string("\"") + VARNEX_FILE_HOLDER + "\" \"" + file.string() + "\" \"" +
                                  ready.string() + "\" \"" + release.string() + "\"";
      return platform::startProcess(command, platform::ProcessPriority::Normal, "", pid) &&
             testing_support::waitUntil([&] { return fs::exists(ready); });
    };
    auto letGo = [&] {
      testing_support::writeFileBytes(release.string(), "");
      return testing_support::waitUntil([&] {
        return !fs::exists(file) || platform::File::open(file.string(), platform::kFileRead, platform::kShareNone,
                                                         platform::kOpenExisting)
                                        .isOpen();
      });
    };

    // Let go a second into the wait.
    ASSERT_TRUE(hold());
    const uint64_t start = platform::monotonicNanoseconds();
    std::thread later([&] {
      platform::sleepMilliseconds(1000);
      letGo();
    });
    const bool opened = reopen();
    later.join();
    EXPECT_TRUE(opened) << boxes->lastText();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_GE(platform::monotonicNanoseconds() - start, 1000000000u);
    engine.reset();

    // Held past the wait.
    ASSERT_TRUE(hold());
    EXPECT_FALSE(reopen());
    EXPECT_EQ(boxes->lastText(), inUse());
    EXPECT_EQ(boxes->count(), 1u);
    ASSERT_TRUE(letGo());
    EXPECT_TRUE(reopen()) << boxes->lastText();
    engine.reset();
  }
};

// The project's files, as a register holds those of its commit while it
// posts a sale.
TEST_F(HeldFileTest, ProjectFilesAreWaitedForAndNeverCalledDamaged) {
  for (const char* name : {"LocDat/POS_BAS.DBF", "LocDat/DPT_NO.BXX"}) ASSERT_NO_FATAL_FAILURE(waitsFor(name));
}

// The commit journal, which a register selling holds between its sales,
// here with a sale of another register in it for the start to replay.
TEST_F(HeldFileTest, JournalIsWaitedFor) {
  const std::string command = std::string("\"") + VARNEX_COMMIT_PEER + "\" \"" + folder.string() + "\" 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  waitsFor("LocDat/Commit.jnl");
}

// The probe of the folder, which a start beside this one holds a moment.
TEST_F(HeldFileTest, ProbeOfTheFolderIsWaitedForAndNeverCalledRefused) { waitsFor("LocDat/.varnex-write-probe"); }

// A damaged index loses nothing: the records are all in the table. Cut short
// it is rebuilt as the project opens; with sound header and size but garbage
// in its nodes the start's walk of every index rebuilds it, the error log
// names it, and the manager is told.
TEST_F(OpenTest, DamagedIndexesAreRebuiltFromTheirTables) {
  const fs::path index = folder / "LocDat" / "PLU_CODE.BXX";
  const std::string code = varnex_test::demoJan(1);
  uint8_t plu[80];
  {
    ASSERT_TRUE(open()) << boxes->lastText();
    ASSERT_GE(engine->GetPluRecord(code.c_str(), plu), 0);
    engine.reset();
  }
  struct Damage {
    const char* what;
    std::function<void()> apply;
    bool logged;
  };
  const uintmax_t size = fs::file_size(index);
  const Damage damages[] = {
      {"cut short", [&] { fs::resize_file(index, size / 2); }, false},
      {"garbage in its nodes", [&] {
         std::FILE* out = std::fopen(index.c_str(), "r+b");
         std::fseek(out, 64, SEEK_SET);
         for (uintmax_t i = 64; i + 4 < size; ++i) std::fputc(0x5A, out);
         std::fclose(out);
       }, true},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    d.apply();
    boxes->clear();
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
    const std::string log = fs::exists(folder / "Error.log")
                                ? testing_support::fileBytes((folder / "Error.log").string())
                                : std::string();
    EXPECT_EQ(log.find(index.string() + " disagreed") != std::string::npos, d.logged) << log;
    // Garbage under a header that says the index is whole is told: the
    // disk may have changed a record as well. One cut short is no damage
    // to any record.
    EXPECT_EQ(boxes->count(), d.logged ? 1u : 0u) << boxes->lastText();
    uint8_t found[80];
    EXPECT_GE(engine->GetPluRecord(code.c_str(), found), 0);
    EXPECT_EQ(std::memcmp(found, plu, sizeof plu), 0);
    EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 4), 0);
    engine.reset();
  }
}

// What a start reads of the indexes. After a use of the folder that may
// not have ended with its files on the disk (a kill, a power cut, a tool
// without the program's claim), every index whole, against its table, so
// that a node a cut left wrong is found and built again. After one that did,
// each index's nodes once (the records past its table's end it knows tell
// of a table cut short), and of the table only the little the open and its
// lookups read, however many items the shop keeps.
TEST_F(OpenTest, AStartWalksTheIndexesOnlyAfterAUseThatMayNotHaveEndedOnTheDisk) {
  ASSERT_TRUE(open()) << boxes->lastText();
  std::vector<uint8_t> item = read(kPluTable, 0);
  const int32_t count = FileDBRecGetSize(engine->Table(kPluTable));
  // Held without write-through, as an import holds it: a sync a record
  // would take a minute.
  ASSERT_EQ(FileDBOpenEx(engine->Table(kPluTable), FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH), 0);
  for (int32_t n = 0; n < 2000; ++n) {
    putText(item.data(), plu::kCode.offset, plu::kCode.size, jan(1000 + n));
    write(kPluTable, count + n, item);
  }
  ASSERT_EQ(FileDBCloseEx(engine->Table(kPluTable)), 0);
  engine.reset();
  const fs::path index = folder / "LocDat" / "PLU_CODE.BXX";
  const auto indexSize = static_cast<uint64_t>(fs::file_size(index));
  ASSERT_GT(indexSize, 32u * 1024);

  static std::mutex mutex;
  static std::map<std::string, uint64_t> bytesRead;
  platform::setReadRefuser([](const std::string& path, int64_t, uint32_t count) -> uint32_t {
    std::lock_guard<std::mutex> lock(mutex);
    bytesRead[fs::path(path).filename().string()] += count;
    return 0;
  });
  struct Start {
    const char* what;
    bool endedOnDisk;
    bool damaged;  // a node of the index overwritten before the start
  };
  for (const Start& start : {Start{"ended on the disk", true, false}, Start{"not known to have", false, false},
                             Start{"not known to have, a node damaged", false, true}}) {
    SCOPED_TRACE(start.what);
    const std::string sound = testing_support::fileBytes(index.string());
    if (start.damaged) {
      std::string bytes = sound;
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(indexSize / 2), 512, '\x5A');
      testing_support::writeFileBytes(index.string(), bytes);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      bytesRead.clear();
    }
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    engine->SetLastUseEndedOnDisk(start.endedOnDisk);
    ASSERT_TRUE(open()) << boxes->lastText();
    uint64_t read = 0, records = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      read = bytesRead["PLU_CODE.BXX"];
      records = bytesRead["POS_PLU.DBF"];
    }
    if (start.endedOnDisk) {
      EXPECT_LT(read, indexSize + indexSize / 8);
      EXPECT_LT(records, uint64_t{80} * static_cast<uint64_t>(count + 2000) / 8);
    } else if (!start.damaged) {
      EXPECT_GE(read, indexSize);
    }
    uint8_t r[256];
    EXPECT_EQ(engine->GetPluRecord(jan(1000 + 1999).c_str(), r), count + 1999);
    EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
    // The damaged node is told: the index said it was whole.
    EXPECT_EQ(boxes->count(), start.damaged ? 1u : 0u) << boxes->lastText();
    boxes->clear();
    engine.reset();
  }
  platform::setReadRefuser(nullptr);
}

TEST_F(OpenTest, ReloadSettingsSetsTheRatesAgain) {
  ASSERT_TRUE(open());
  auto s = read(kSettingsTable, 0);
  putU16(s.data(), settings::kRate2.offset, 500);
  write(kSettingsTable, 0, s);
  EXPECT_EQ(g_nTaxRate[2], 0u);
  EXPECT_EQ(engine->Preferences().ReloadSettings(), 0);
  EXPECT_EQ(g_nTaxRate[2], 500u);
  EXPECT_EQ(getU16(engine->Preferences().Record(), settings::kRate2.offset), 500);
}

TEST_F(OpenTest, DataFolderFromTheMachineTarget) {
  auto& machine = platform::Profile::of(platform::ProfileScope::Machine);
  ASSERT_TRUE(machine.setString(kMachineKey, kTargetValue, folder.string()));
  engine = std::make_unique<CRegCom>();  // no folder of its own
  const bool opened = open();
  machine.deleteValue(kMachineKey, kTargetValue);
  ASSERT_TRUE(opened) << boxes->lastText();
  EXPECT_EQ(engine->Target(), folder.string());
  EXPECT_EQ(engine->DataFolder(), folder.string() + "/");
  // Without the value the user's data folder serves.
  EXPECT_EQ(DefaultDataFolder(), platform::dataFolder("ZEMTA/Varnex") + "/");
}

// The run script makes the demo shop where the demo tool says the program
// will look: both follow one rule, the machine-wide folder when it is there
// and may be written, else the user's.
TEST_F(OpenTest, DemoToolNamesTheDataFolderTheProgramOpens) {
  const fs::path common = folder / "common";
  const char* before = std::getenv("VARNEX_COMMON_DATA");
  const std::string kept = before ? before : "";
  ASSERT_EQ(setenv("VARNEX_COMMON_DATA", common.c_str(), 1), 0);
  const fs::path output = folder / "data-folder.txt";
  const std::string command = std::string("\"") + VARNEX_MKDEMO + "\" --data-folder > \"" + output.string() + "\"";
  for (const bool machineFolder : {true, false}) {
    SCOPED_TRACE(machineFolder);
    fs::remove_all(common);
    if (machineFolder) fs::create_directories(common / "ZEMTA" / "Varnex");
    const std::string expected =
        machineFolder ? (common / "ZEMTA" / "Varnex").string() + "/" : platform::dataFolder("ZEMTA/Varnex") + "/";
    EXPECT_EQ(DefaultDataFolder(), expected);
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(testing_support::fileBytes(output.string()), expected + "\n");
  }
  if (before) setenv("VARNEX_COMMON_DATA", kept.c_str(), 1);
  else unsetenv("VARNEX_COMMON_DATA");
}

TEST(RegComNames, MatchDriverName) {
  struct Case {
    const char* reference;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"SQL Server Native Client 11.0 (x86)", "SQL Server Native Client 11.0",
       "SQL Server Native Client 11.0 (x86)"},
      {"SQL Server Native Client 11.0", "sql server native client 11.0 (x86)", "sql server native client 11.0"},
      {"SQL Server (x86)", "SQL Server (x86)", "SQL Server (x86)"},
      {"SQL Server Native Client (x86)", "MySQL ODBC 8.0 Driver", "MySQL ODBC 8.0 Driver"},
      // Names that differ within their first 16 characters are not aligned.
      {"Access Driver (x86)", "Access Driver", "Access Driver"},
      {nullptr, "Driver", "Driver"},
  };
  for (const Case& c : cases) {
    char out[64];
    OutsideLink::MatchDriverName(c.reference, c.name, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.name;
  }
  char small[8];
  OutsideLink::MatchDriverName("A (x86)", "A long driver name", small, sizeof small);
  EXPECT_STREQ(small, "A long ");
}

TEST(RegComNames, UserHostAndServer) {
  CRegCom engine;
  engine.Preferences().SetUserName("tanaka");
  engine.Preferences().SetUserName(nullptr);
  EXPECT_EQ(engine.Preferences().UserName(), "tanaka");
  engine.Preferences().SetUserName(std::string(400, 'u').c_str());
  EXPECT_EQ(engine.Preferences().UserName().size(), 256u);
  engine.Preferences().SetHostName();
  EXPECT_FALSE(engine.Preferences().HostName().empty());
  engine.Preferences().SetServerName("srv");
  engine.Preferences().SetServerName(nullptr);
  EXPECT_EQ(engine.Preferences().ServerName(), "");
}

}  // namespace
