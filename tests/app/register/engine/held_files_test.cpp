// A sale rung while another process holds one of the files its commit takes
// up (the receipt tool reading the day, a second register's commit or its
// idle hold, a start beside) waits for the file, as the start does, and
// commits; only a file held past that wait refuses the sale, told as the
// data folder in use by another register (the system's words after it),
// and the next sale goes in once the file is free.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/index_build_beside.h"
#include "app/register/sale_lines.h"
#include "app/shell/frames/dpt_view.h"
#include "app/shell/modes/accelerators.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/precise_clock.h"
#include "platform/ui/window.h"
#include "support/build_paths.h"
#include "support/commit_code.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "zemta/date.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace {

class HeldFilesTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    uint16_t today = 0;
    GetDate(&today, nullptr);
    daily = folder / "LocDat" / ReceiptFileName(today);
  }

  int32_t sell(CRegCom& reg) {
    using namespace varnex_test;
    BlockOwner block({itemLine(1, 1, 300, demoJan(1), 1, line::kPointTarget, "りんご"), totalLine(),
                      keyLine(kKeyTrans1, 1, 300)});
    return CommitCode(reg.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
  }

  // Holds the day's file as the receipt tool does while it looks through it
  // (for reading, shared with readers only), from a thread of its own, and
  // lets it go after `ms`.
  std::thread readerHoldsDay(uint32_t ms) {
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> taken = held->get_future();
    std::thread reader([this, ms, held] {
      platform::File file =
          platform::File::open(daily.string(), platform::kFileRead, platform::kShareRead, platform::kOpenExisting);
      EXPECT_TRUE(file.isOpen());
      held->set_value();
      platform::sleepMilliseconds(ms);
    });
    taken.wait();
    return reader;
  }

  double secondsSince(uint64_t startNs) { return (platform::monotonicNanoseconds() - startNs) / 1e9; }

  fs::path daily;

  // The customers' index file of the project.
  fs::path customerIndex() const {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().filename() == "CST_CODE.BXX") return entry.path();
    return {};
  }

  // A sale to a customer the shop has not met, who joins the master with it.
  static BlockOwner newCustomerSale() {
    using namespace varnex_test;
    Line heading = keyLine(kKeyCustomer, 0, 0, 0);
    putText(heading.data(), 0, 24, "新しいお客様");
    putText(heading.data(), line::kCode, line::kCodeLen, "NEW-0001");
    return BlockOwner({heading, itemLine(1, 1, 300, demoJan(1), 1, line::kPointTarget, "りんご"), totalLine(),
                       keyLine(kKeyTrans1, 1, 300)});
  }
};

// The receipt tool holds the day's file for reading while the clerk rings
// a sale: the sale waits for it and commits, nothing told.
TEST_F(HeldFilesTest, SaleWaitsForAReaderOfTheDay) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  std::thread reader = readerHoldsDay(400);
  const uint64_t started = platform::monotonicNanoseconds();
  EXPECT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_GE(secondsSince(started), 0.3);
  reader.join();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 3);
}

// Another register of the folder rang its sale a moment before and still
// holds its commit's files (its journal among them) until its idle tick: a
// sale of this register waits for them, then builds on the other's sale.
TEST_F(HeldFilesTest, SaleWaitsForAnotherRegistersHold) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  std::promise<void> sold;
  std::future<void> soldDone = sold.get_future();
  std::string otherFailure;
  std::thread other([&] {
    CRegCom second;
    second.SetDataFolder(folder.string());
    if (!second.Open()) otherFailure = "the second register did not open";
    else {
      std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
      FileDBRecRead(second.Table(kClerkTable), 0, manager.data());
      second.Preferences().SetManager(manager.data());
      if (sell(second) != 0) otherFailure = "the second register's sale failed";
    }
    sold.set_value();
    // Its idle tick comes a moment later.
    platform::sleepMilliseconds(400);
    second.ReleaseHolds();
  });
  soldDone.wait();
  ASSERT_EQ(otherFailure, "");
  const uint64_t started = platform::monotonicNanoseconds();
  EXPECT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_GE(secondsSince(started), 0.3);
  other.join();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 4);
}

// Another register of the folder holds a table a moment (its sale, its
// idle hold, its start) while this one looks something up outside a sale:
// the item and the customer the clerk rings, the department, the link's
// own table at its try. With the library's boxes on, as the register runs,
// each open waits for the hold and reads, and nothing is told.
TEST_F(HeldFilesTest, ATableAnotherRegisterHoldsAMomentIsWaitedForAtEveryOpen) {
  engine->ReleaseHolds();
  const struct {
    const char* file;
    std::function<bool()> read;
  } kCases[] = {
      {"POS_PLU.DBF",
       [&] {
         std::vector<uint8_t> item(kTables[kPluTable].recordLen);
         return engine->GetPluRecord(varnex_test::demoJan(1).c_str(), item.data()) >= 0;
       }},
      {"POS_CST.DBF",
       [&] {
         std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
         return engine->GetCustomerRecord("C0001", customer.data()) >= 0;
       }},
      {"POS_DPT.DBF",
       [&] {
         std::vector<uint8_t> department(kTables[kDepartmentTable].recordLen);
         return engine->GetDepartmentRecord(1, department.data()) >= 0;
       }},
      {"POS_ODBC.DBF",
       [&] {
         char header[512];
         return FileDBRead(engine->Table(kOdbcLinkTable), 0, header, sizeof header) == sizeof header;
       }},
  };
  const LibraryBoxesOn shown;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    boxes->clear();
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> taken = held->get_future();
    const std::string path = (folder / "LocDat" / c.file).string();
    std::thread other([path, held] {
      platform::File file = platform::File::open(path, platform::kFileRead | platform::kFileWrite,
                                                 platform::kShareNone, platform::kOpenExisting);
      EXPECT_TRUE(file.isOpen());
      held->set_value();
      platform::sleepMilliseconds(400);
    });
    taken.wait();
    const uint64_t started = platform::monotonicNanoseconds();
    EXPECT_TRUE(c.read());
    EXPECT_GE(secondsSince(started), 0.3);
    other.join();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  }
}

// Another register takes a file up while a start beside it keeps the keys
// of older projects up to date: the link's table (its sale's commit), after
// the upkeep read it once; the upkeep's mark (its own start's upkeep), as
// the upkeep is about to write a key's names. The start waits for the
// hold, as at every other step, and opens without a box.
TEST_F(HeldFilesTest, StartWaitsForAHoldAtItsKeyUpkeep) {
  const struct {
    const char* file;
    bool upkeepWrites;  // a key's names cleared, the upkeep run again
  } kCases[] = {{"POS_ODBC.DBF", false}, {"Upkeep.jnl", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    if (!engine) {
      ASSERT_NO_FATAL_FAILURE(reopen());
    }
    if (c.upkeepWrites) write(kTrans1Table, 4, std::vector<uint8_t>(48, 0));
    engine.reset();
    boxes->clear();
    std::thread other;
    CRegCom second;
    second.SetDataFolder(folder.string());
    // Asked once the link's table was read, before anything is written.
    second.SetForceUpkeepProbe([&] {
      if (other.joinable()) return false;
      auto held = std::make_shared<std::promise<void>>();
      std::future<void> taken = held->get_future();
      const std::string path = (folder / "LocDat" / c.file).string();
      other = std::thread([path, held] {
        platform::File file = platform::File::open(path, platform::kFileRead | platform::kFileWrite,
                                                   platform::kShareNone, platform::kOpenAlways);
        EXPECT_TRUE(file.isOpen());
        held->set_value();
        platform::sleepMilliseconds(300);
      });
      taken.wait();
      return c.upkeepWrites;
    });
    EXPECT_NE(second.Open(), 0u) << boxes->lastText();
    ASSERT_TRUE(other.joinable()) << "the start never kept the keys up to date";
    other.join();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  }
}

// A file held longer than the engine waits (five seconds, as a start
// waits) refuses the sale, told as the data folder in use and to ring it
// again, the system's words after; once it is free the next sale commits
// in the same process.
TEST_F(HeldFilesTest, FileHeldPastTheWaitRefusesTheSaleAndTheNextOneCommits) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  const uint32_t wait = CRegCom::kHeldFilesWaitMilliseconds;
  std::thread reader = readerHoldsDay(wait + 2500);
  const uint64_t started = platform::monotonicNanoseconds();
  EXPECT_EQ(sell(*engine), -1);
  const double waited = secondsSince(started);
  EXPECT_GE(waited, wait / 1000.0);
  EXPECT_LT(waited, wait / 1000.0 + 2.0);
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText().rfind(SaleRefusedInUseText() + "\n", 0), 0u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("別のプロセスが使用中"), std::string::npos) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("PrfUpdate"), std::string::npos) << boxes->lastText();
  reader.join();
  boxes->clear();
  EXPECT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 3);
}

// A start kept out past its wait by a program that is no register (a copy
// or a backup tool holding a table) names that program and the file, and
// never calls it another register.
TEST_F(HeldFilesTest, AStartKeptOutByAnotherProgramNamesIt) {
  engine.reset();
  const fs::path table = folder / "LocDat" / "POS_BAS.DBF";
  const fs::path ready = folder / "held.ready", release = folder / "held.release";
  const fs::path tool = folder / "shopbackup";
  fs::copy_file(VARNEX_FILE_HOLDER, tool);
  const pid_t holder = fork();
  if (holder == 0) {
    execl(tool.c_str(), tool.c_str(), table.c_str(), ready.c_str(), release.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(ready); }));
  boxes->clear();
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  EXPECT_FALSE(open());
  testing_support::writeFileBytes(release.string(), "");
  int status = 0;
  waitpid(holder, &status, 0);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText(), "データフォルダのファイル LocDat/POS_BAS.DBF は shopbackup (プロセス " +
                                  std::to_string(holder) + ") が使用中です\nアプリケーションの起動に失敗しました");
  // Let go, the register starts.
  boxes->clear();
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  EXPECT_TRUE(open()) << boxes->lastText();
}

// A table cut to nothing while the register runs (the settings, the
// clerks): each sale that meets it is refused with a box of its own cause,
// never with a code an earlier call left behind (183 of the day's file
// found there), nor with the handle the library had to drop, and says the
// sale was not recorded. (An index the first sale found disagreeing with
// the cut table is built again and told in a box of its own.)
class TableCutWhileRunningTest : public HeldFilesTest, public testing::WithParamInterface<const char*> {};

TEST_P(TableCutWhileRunningTest, EachRefusedSaleIsToldInItsOwnWords) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  fs::resize_file(folder / "LocDat" / GetParam(), 0);
  for (int sale = 0; sale < 3; ++sale) {
    SCOPED_TRACE("sale " + std::to_string(sale));
    boxes->clear();
    EXPECT_NE(sell(*engine), 0);
    std::string told;
    for (const platform::MessageBoxRequest& box : boxes->shown()) told += box.text + "\n";
    ASSERT_GE(boxes->count(), 1u);
    EXPECT_LE(boxes->count(), 2u) << told;
    EXPECT_NE(told.find("取引は記録されていません。もう一度登録して下さい"), std::string::npos) << told;
    EXPECT_EQ(told.find("既に存在するファイルを作成することはできません。"), std::string::npos) << told;
    EXPECT_EQ(told.find("無効なハンドル"), std::string::npos) << told;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, TableCutWhileRunningTest, testing::Values("POS_BAS.DBF", "POS_CAS.DBF"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// A screen that lists a table whole (the managers of the sign-on) on a
// table cut inside its last record while the register runs: told in one box
// naming the file, its last record cut and the table not read, never the
// library's box of a damaged disk; the file put back, the list reads whole.
TEST_F(HeldFilesTest, ATableListedWholeAfterItWasCutNamesTheFile) {
  engine->ReleaseHolds();
  const fs::path file = folder / "LocDat" / "POS_CAS.DBF";
  const std::string whole = testing_support::fileBytes(file.string());
  const size_t records = whole.size() / kTables[kClerkTable].recordLen;
  fs::resize_file(file, whole.size() - 10);
  LibraryBoxesOn libraryBoxes;
  boxes->clear();
  std::vector<std::vector<uint8_t>> clerks;
  EXPECT_FALSE(engine->ReadTableTold(kClerkTable, clerks));
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find(file.string() + "\n最後のレコードが途中で切れています"), std::string::npos)
      << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("担当者のレコードを読み込めませんでした"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(boxes->lastText().find("スキャンディスク"), std::string::npos) << boxes->lastText();
  testing_support::writeFileBytes(file.string(), whole);
  boxes->clear();
  EXPECT_TRUE(engine->ReadTableTold(kClerkTable, clerks));
  EXPECT_EQ(clerks.size(), records);
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
}

// The department picker and the item picker read their table whole: on one
// cut inside its last record while the register runs, one box naming the
// file and that the table was not read, never the library's box of a
// damaged disk, and nothing stored changed; the file put back, the picker
// lists what it listed before.
struct PickerCut {
  const char* file;
  TableIndex table;
  int32_t kind;  // 0 the departments, else the items of that department
};

class PickerTableCutTest : public HeldFilesTest, public testing::WithParamInterface<PickerCut> {};

TEST_P(PickerTableCutTest, TheCutTableIsToldInOneBoxNamingTheFile) {
  const PickerCut cut = GetParam();
  varnex::shell::CDptView before(nullptr, engine.get(), cut.kind, false, false);
  before.Load(false);
  ASSERT_GT(before.Count(), 0);
  engine->ReleaseHolds();
  const fs::path file = folder / "LocDat" / cut.file;
  const std::string whole = testing_support::fileBytes(file.string());
  fs::resize_file(file, whole.size() - 10);
  LibraryBoxesOn libraryBoxes;
  boxes->clear();
  varnex::shell::CDptView picker(nullptr, engine.get(), cut.kind, false, false);
  picker.Load(false);
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find(file.string() + "\n最後のレコードが途中で切れています"), std::string::npos)
      << boxes->lastText();
  EXPECT_NE(boxes->lastText().find(std::string(kTables[cut.table].name) + "のレコードを読み込めませんでした"),
            std::string::npos)
      << boxes->lastText();
  EXPECT_EQ(boxes->lastText().find("スキャンディスク"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(picker.Count(), 0);
  EXPECT_EQ(testing_support::fileBytes(file.string()), whole.substr(0, whole.size() - 10));
  testing_support::writeFileBytes(file.string(), whole);
  boxes->clear();
  picker.Load(false);
  EXPECT_EQ(picker.Count(), before.Count());
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
}

INSTANTIATE_TEST_SUITE_P(Pickers, PickerTableCutTest,
                         testing::Values(PickerCut{"POS_DPT.DBF", kDepartmentTable, 0},
                                         PickerCut{"POS_PLU.DBF", kPluTable, 1}),
                         [](const testing::TestParamInfo<PickerCut>& info) {
                           return info.param.kind == 0 ? std::string("Departments") : std::string("Items");
                         });

// Every table cut while the register runs, at every record boundary (one
// record short as much as to nothing) and inside every record, its holds
// let go between sales, the library's own boxes on as a shop sees them:
// every record of the shop's masters and every key of its layout looked
// up, the menus' shortcuts built from the layout, then a sale of an item, of a department and one tendered on each
// payment key of the layout. A look-up that fails, or finds no record the
// shop held, is told in one box that names the cut file and that its
// record could not be read; a sale refused is told in one box that names
// the file and says the sale was not recorded; never a disk check naming
// no file.
struct RunningCut {
  const char* file;
  TableIndex table;
  int64_t kept;
};

// What the shop's own tables hold, read before the cut: the keys each
// look-up is asked, and the payment keys of its layout.
struct ShopKeys {
  std::vector<std::string> items, customers;
  std::vector<uint32_t> departments, groups, clerks;
  std::vector<std::vector<uint8_t>> layout;
  std::vector<uint16_t> tenders;
};

constexpr size_t kRunningCutShares = 48;

class TableCutWhileRunning : public DemoProject, public testing::WithParamInterface<size_t> {
 protected:
  std::vector<std::vector<uint8_t>> all(TableIndex t) {
    std::vector<std::vector<uint8_t>> records;
    for (int32_t n = 0, count = FileDBRecGetSize(engine->Table(t)); n < count; ++n) records.push_back(read(t, n));
    return records;
  }

  ShopKeys shopKeys() {
    ShopKeys keys;
    for (const auto& r : all(kPluTable))
      if (const std::string code = getText(r.data(), plu::kCode.offset, plu::kCode.size); !code.empty())
        keys.items.push_back(code);
    for (const auto& r : all(kCustomerTable))
      if (const std::string code = getText(r.data(), customer::kCode.offset, customer::kCode.size); !code.empty())
        keys.customers.push_back(code);
    for (const auto& r : all(kDepartmentTable))
      if (const uint16_t n = getU16(r.data(), department::kNumber.offset)) keys.departments.push_back(n);
    for (const auto& r : all(kGroupTable))
      if (const uint16_t n = getU16(r.data(), group::kNumber.offset)) keys.groups.push_back(n);
    for (const auto& r : all(kClerkTable))
      if (const uint16_t n = getU16(r.data(), clerk::kNumber.offset)) keys.clerks.push_back(n);
    keys.layout = all(kKeyLayoutTable);
    for (const auto& r : keys.layout) {
      const uint16_t function = getU16(r.data(), keylayout::kFunction.offset);
      if (keyType(function) == kKeyTrans1 && keyNumber(function) != 0) keys.tenders.push_back(keyNumber(function));
    }
    return keys;
  }

  // Every look-up of the shop's keys on the engine as it stands, each
  // handed to check with what it answered.
  void lookUpAll(const ShopKeys& keys, const std::function<void(const std::string&, int32_t)>& check) {
    std::vector<uint8_t> r(512);
    for (const std::string& code : keys.items) check("item " + code, engine->GetPluRecord(code.c_str(), r.data()));
    for (const std::string& code : keys.customers)
      check("customer " + code, engine->GetCustomerRecord(code.c_str(), r.data()));
    for (const uint32_t n : keys.departments)
      check("department " + std::to_string(n), engine->GetDepartmentRecord(n, r.data()));
    for (const uint32_t n : keys.groups) check("group " + std::to_string(n), engine->GetGroupRecord(n, r.data()));
    for (const uint32_t n : keys.clerks) check("clerk " + std::to_string(n), engine->GetClerkRecord(n, r.data()));
    for (const auto& key : keys.layout) {
      const uint16_t function = getU16(key.data(), keylayout::kFunction.offset);
      const uint16_t position = getU16(key.data(), keylayout::kPosition.offset);
      const uint16_t word = getU16(key.data(), keylayout::kKeyWord.offset);
      const std::string name = "key " + std::to_string(function);
      if (position != 0) check(name + " by its position", engine->GetKeyByPosition(position, r.data()));
      if (word != 0) check(name + " by its key", engine->GetKeyByCode(word, r.data()));
      // (The layout's scan by key code finds a key whose record was cut
      // away as no key; the look-ups by position and by key tell the loss.)
      if (const int32_t at = engine->FindKeyByCode(function, r.data()); at != -1) check(name + " in the layout", at);
      if (keyType(function) == kKeyDepartment)
        check(name + "'s department", engine->GetDepartmentRecord(keyNumber(function), r.data()));
      else if (keyType(function) == kKeyTrans1 || keyType(function) == kKeyTrans2 || keyType(function) == kKeyFunction)
        check(name + "'s record", engine->GetTransKeyRecord(function, r.data()));
    }
  }

  std::vector<std::pair<std::string, std::vector<varnex_test::Line>>> sales(const ShopKeys& keys) {
    using namespace varnex_test;
    std::vector<std::pair<std::string, std::vector<Line>>> list = {
        {"an item", {itemLine(1, 1, 300, demoJan(1), 1, line::kPointTarget, "りんご"), totalLine(),
                     keyLine(kKeyTrans1, kTenderCash, 300)}},
        {"a department", {itemLine(2, 1, 200), totalLine(), keyLine(kKeyTrans1, kTenderCash, 200)}},
    };
    for (const uint16_t tender : keys.tenders)
      list.push_back({"tendered on key " + std::to_string(tender),
                      {itemLine(2, 1, 100), totalLine(), keyLine(kKeyTrans1, tender, 100)}});
    return list;
  }

  void openFromStart() {
    engine.reset();
    fs::remove_all(folder);
    varnex_test::copyFolder(start, folder);
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    engine->ReleaseHolds();
  }

  std::string told() const {
    std::string text;
    for (const platform::MessageBoxRequest& box : boxes->shown()) text += box.text + "\n";
    return text;
  }

  void checkCut(const RunningCut& cut, const ShopKeys& keys) {
    openFromStart();
    if (HasFatalFailure()) return;
    const fs::path file = folder / "LocDat" / cut.file;
    fs::resize_file(file, static_cast<uintmax_t>(cut.kept));
    boxes->clear();
    LibraryBoxesOn libraryBoxes;
    {
      // The library's own re-count of the project's tables, which its
      // timer runs now and then, however loaded the machine: it tells
      // nothing, the loss being told by the read that meets it.
      SCOPED_TRACE("the library's refresh tick");
      bool ticked = false;
      for (HWND window : platform::ui::topLevelWindows())
        if (platform::ui::windowClassName(window) == "ZemtaRefreshTimer") {
          platform::ui::sendMessage(window, platform::ui::kWmTimer, 1, 0);
          ticked = true;
        }
      EXPECT_TRUE(ticked);
      EXPECT_EQ(boxes->count(), 0u) << told();
      boxes->clear();
    }
    lookUpAll(keys, [&](const std::string& what, int32_t found) {
      SCOPED_TRACE(what);
      const std::string text = told();
      const size_t shown = boxes->count();
      boxes->clear();
      if (found >= 0 && shown == 0) return;
      EXPECT_EQ(shown, 1u) << text;
      EXPECT_EQ(text.find("スキャンディスク"), std::string::npos) << text;
      EXPECT_NE(text.find(file.string()), std::string::npos) << "found " << found << "\n" << text;
      if (found == CRegCom::kLookupFailed) {
        EXPECT_NE(text.find("のレコードを読み込めませんでした"), std::string::npos) << text;
      }
    });
    {
      // The menus' shortcuts, built again from the layout as its screen
      // closes: a layout that cannot be read is told naming the file.
      SCOPED_TRACE("the menus' shortcuts");
      varnex::shell::AccelEntry entries[varnex::shell::kAccelEntries];
      const int32_t built = varnex::shell::BuildFklAccelTable(engine.get(), entries, 0);
      const std::string text = told();
      EXPECT_EQ(text.find("スキャンディスク"), std::string::npos) << text;
      if (built < 0) {
        EXPECT_EQ(boxes->count(), 1u) << text;
        EXPECT_NE(text.find(file.string()), std::string::npos) << text;
      }
      boxes->clear();
    }
    for (const auto& [what, lines] : sales(keys)) {
      SCOPED_TRACE(what);
      boxes->clear();
      varnex_test::BlockOwner block(lines);
      const int32_t result = CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0));
      const std::string text = told();
      EXPECT_EQ(text.find("スキャンディスク"), std::string::npos) << text;
      if (result == 0) continue;
      ASSERT_GE(boxes->count(), 1u);
      EXPECT_LE(boxes->count(), 2u) << text;
      const std::string refusal = boxes->lastText();
      EXPECT_NE(refusal.find(file.string()), std::string::npos) << text;
      EXPECT_NE(refusal.find("取引は記録されていません。もう一度登録して下さい"), std::string::npos) << text;
    }
    engine.reset();
  }
};

TEST_P(TableCutWhileRunning, ALookUpOrARefusedSaleNamesTheFile) {
  const struct {
    const char* file;
    TableIndex table;
  } kTables[] = {
      {"POS_FKL.DBF", kKeyLayoutTable}, {"POS_BAS.DBF", kSettingsTable}, {"POS_CST.DBF", kCustomerTable},
      {"POS_DPT.DBF", kDepartmentTable}, {"POS_PLU.DBF", kPluTable},     {"POS_GRP.DBF", kGroupTable},
      {"POS_CAS.DBF", kClerkTable},     {"POS_TR1.DBF", kTrans1Table},   {"POS_TR2.DBF", kTrans2Table},
      {"POS_TR3.DBF", kTrans3Table},    {"POS_FIX.DBF", kFixedTotalTable},
  };
  ASSERT_TRUE(open()) << boxes->lastText();
  std::vector<RunningCut> cuts;
  for (const auto& t : kTables) {
    const int32_t count = FileDBRecGetSize(engine->Table(t.table));
    const int32_t length = FileDBRecGetFieldSize(engine->Table(t.table));
    ASSERT_GT(count, 0) << t.file;
    for (int32_t n = 0; n < count; ++n) {
      cuts.push_back({t.file, t.table, int64_t{n} * length});
      cuts.push_back({t.file, t.table, int64_t{n} * length + length / 2});
    }
  }
  const ShopKeys keys = shopKeys();
  engine.reset();
  keepStart();
  // The whole shop answers every look-up and takes every sale, so that
  // what the cut shop refuses is the cut's alone.
  {
    SCOPED_TRACE("the whole shop");
    openFromStart();
    ASSERT_FALSE(HasFatalFailure());
    lookUpAll(keys, [&](const std::string& what, int32_t found) { EXPECT_GE(found, 0) << what; });
    for (const auto& [what, lines] : sales(keys)) {
      varnex_test::BlockOwner block(lines);
      EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0) << what;
    }
    EXPECT_EQ(boxes->count(), 0u) << told();
    boxes->clear();
  }
  for (size_t k = GetParam(); k < cuts.size(); k += kRunningCutShares) {
    SCOPED_TRACE(std::string(cuts[k].file) + " cut to " + std::to_string(cuts[k].kept) + " bytes while running");
    checkCut(cuts[k], keys);
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, TableCutWhileRunning, testing::Range<size_t>(0, kRunningCutShares),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return "Share" + std::to_string(info.param + 1);
                         });

// Who held the day's file past the sale's wait is said as it was. A program
// other than a register (here the holder peer run under the receipt tool's
// name, as the tool holds the day while it looks a receipt up) is named with
// its process and the file, and no register is said to use the folder;
// another register (a process of this same program) is told as the folder
// in use by another register, as ever.
class HeldByWhomTest : public HeldFilesTest, public testing::WithParamInterface<bool> {};

TEST_P(HeldByWhomTest, TheRefusedSaleSaysWhatHeldTheDay) {
  const bool receiptTool = GetParam();
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  const fs::path ready = folder / "held.ready", release = folder / "held.release";
  pid_t holder = 0;
  if (receiptTool) {
    const fs::path tool = folder / "prtreceipt";
    fs::copy_file(VARNEX_FILE_HOLDER, tool);
    holder = fork();
    if (holder == 0) {
      execl(tool.c_str(), tool.c_str(), daily.c_str(), ready.c_str(), release.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  } else {
    holder = fork();
    if (holder == 0) {
      platform::File held = platform::File::open(daily.string(), platform::kFileRead, platform::kShareRead,
                                                 platform::kOpenExisting);
      testing_support::writeFileBytes(ready.string(), held.isOpen() ? "1" : "0");
      while (!fs::exists(release)) platform::sleepMilliseconds(20);
      _exit(0);
    }
  }
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(testing_support::waitUntil([&] { return fs::exists(ready); }));
  EXPECT_EQ(sell(*engine), -1);
  testing_support::writeFileBytes(release.string(), "");
  int status = 0;
  waitpid(holder, &status, 0);
  ASSERT_EQ(boxes->count(), 1u);
  const std::string told = boxes->lastText();
  if (receiptTool) {
    EXPECT_EQ(told.rfind(SaleRefusedHeldByText("LocDat/" + daily.filename().string(),
                                                "prtreceipt (プロセス " + std::to_string(holder) + ")") +
                             "\n",
                         0),
              0u)
        << told;
    EXPECT_EQ(told.find("他のレジ"), std::string::npos) << told;
  } else {
    EXPECT_EQ(told.rfind(SaleRefusedInUseText() + "\n", 0), 0u) << told;
  }
  EXPECT_NE(told.find("別のプロセスが使用中"), std::string::npos) << told;
  // Free again, the sale goes in.
  engine->ReleaseHolds();
  boxes->clear();
  EXPECT_EQ(sell(*engine), 0) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
}

INSTANTIATE_TEST_SUITE_P(Holder, HeldByWhomTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ReceiptTool" : "AnotherRegister");
                         });

// Another register builds the customers' index again from the records (its
// look-up found the index out of step): it marks the build, removes the
// index file, then makes it anew, empty until its first write. A new
// customer's sale rung at that moment finds no index, or an index of no
// bytes, with the build's mark held: it waits for the index as for a file
// held and commits once the index is built, nothing told, never as a
// missing file or a damaged disk, and never builds it over the other's.
class IndexBuiltBesideTest : public HeldFilesTest, public testing::WithParamInterface<bool> {};

TEST_P(IndexBuiltBesideTest, NewCustomersSaleWaitsForTheIndexAnotherRegisterBuildsAgain) {
  const bool madeEmpty = GetParam();
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  const fs::path index = customerIndex();
  ASSERT_FALSE(index.empty());
  const std::string sound = testing_support::fileBytes(index.string());
  varnex_test::BuildBeside building(*engine, index);
  fs::remove(index);
  if (madeEmpty) testing_support::writeFileBytes(index.string(), "");
  // The build ends well inside the sale's wait.
  std::thread builder([&] {
    platform::sleepMilliseconds(CRegCom::kHeldFilesWaitMilliseconds / 10);
    testing_support::writeFileBytes(index.string() + ".new", sound);
    fs::rename(index.string() + ".new", index);
    building.done();
  });
  BlockOwner block = newCustomerSale();
  const CommitOutcome outcome = engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
  builder.join();
  EXPECT_TRUE(outcome.Committed());
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  engine->ReleaseHolds();
  std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
  EXPECT_GE(engine->GetCustomerRecord("NEW-0001", customer.data()), 0);
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 3);
}

INSTANTIATE_TEST_SUITE_P(Index, IndexBuiltBesideTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "MadeAnewEmpty" : "Removed");
                         });

// The build outlasts the sale's wait: the index stays empty (made anew, its
// first write still to come), or holds only a few bytes of its header, and
// the build's mark stays held. The sale is refused as the folder in use,
// which another register then is using, to be rung again, with nothing of
// it written; never told as an existing file (the day's file, opened just
// before, found there) or as the disk, and it goes in once the index is
// built.
class IndexBuildOutlastsTheWaitTest : public HeldFilesTest, public testing::WithParamInterface<size_t> {};

TEST_P(IndexBuildOutlastsTheWaitTest, NewCustomersSaleIsRefusedAsTheFolderInUse) {
  ASSERT_EQ(sell(*engine), 0) << boxes->lastText();
  engine->ReleaseHolds();
  const fs::path index = customerIndex();
  ASSERT_FALSE(index.empty());
  const std::string sound = testing_support::fileBytes(index.string());
  varnex_test::BuildBeside building(*engine, index);
  fs::remove(index);
  testing_support::writeFileBytes(index.string(), sound.substr(0, GetParam()));
  BlockOwner block = newCustomerSale();
  const CommitOutcome outcome = engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0);
  EXPECT_EQ(outcome.kind, CommitOutcome::Kind::kRefused);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText().rfind(SaleRefusedInUseText() + "\n", 0), 0u) << boxes->lastText();
  EXPECT_EQ(boxes->lastText().find("既に存在する"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(boxes->lastText().find("スキャンディスク"), std::string::npos) << boxes->lastText();
  engine->ReleaseHolds();
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 2);

  // The build done, the same sale goes in.
  fs::remove(index);
  testing_support::writeFileBytes(index.string(), sound);
  building.done();
  boxes->clear();
  EXPECT_TRUE(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).Committed());
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  engine->ReleaseHolds();
  std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
  EXPECT_GE(engine->GetCustomerRecord("NEW-0001", customer.data()), 0);
  EXPECT_EQ(engine->DayFiles().NextReceiptNumber(), 3);
}

INSTANTIATE_TEST_SUITE_P(Index, IndexBuildOutlastsTheWaitTest, testing::Values(size_t{0}, size_t{6}),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return info.param == 0 ? std::string("Empty") : "Short" + std::to_string(info.param);
                         });

}  // namespace

namespace {

// Three registers of one data folder, each in a process of its own, ring
// sale after sale, each to a customer the shop does not know yet, so that
// all three append to the customer table and grow its index, each letting
// its files go after every sale as its idle tick does. One of them, early
// on, keeps its files past the others' wait (its idle tick late, a
// register busy printing, say): the others' sales meanwhile are refused,
// each told that another register is using the data folder and to ring the
// sale again, and never as an existing file or a damaged disk. Every sale
// said committed is in the day's file once and its customer in the table
// once; a refused one is in neither; each register's sales go in again
// after its refusals.
class BusyRegistersTest : public HeldFilesTest {
 protected:
  // One register's sales, as its process writes them down: "C code" for a
  // sale said committed, "R code" for one refused, "B text" for each box
  // (its line breaks as '|').
  struct Rung {
    std::vector<std::string> committed, refused, boxes;
    bool committedAfterRefusal = false;
  };

  static constexpr int kRegisters = 3;
  static constexpr int kBusyAfterSales = 3;

  // In the register's process: opens, says so on `ready` and waits for a
  // byte on `go`, then rings for `ringMs`, and past it until a sale commits
  // after its refusals (a loaded machine may take the rest of that time
  // for the refused sales), and writes down what it rang.
  void ring(int index, int ready, int go, uint64_t ringMs, const fs::path& out) {
    Rung rung;
    // Three starts at once on a loaded machine: one may outlast another's
    // wait and be told the folder is in use, and is started again, as a
    // clerk would. The boxes counted are the sales'.
    std::unique_ptr<CRegCom> started;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      started = std::make_unique<CRegCom>();
      started->SetDataFolder(folder.string());
      if (!started->Open()) started.reset();
    }
    if (!started) _exit(3);
    CRegCom& reg = *started;
    platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest& r) {
      std::string text = r.text;
      for (char& c : text)
        if (c == '\n') c = '|';
      rung.boxes.push_back(text);
      return platform::defaultMessageBoxResult(r.style);
    });
    std::vector<uint8_t> manager(kTables[kClerkTable].recordLen);
    if (FileDBRecRead(reg.Table(kClerkTable), 0, manager.data()) != 0) _exit(4);
    reg.Preferences().SetManager(manager.data());
    char byte = 0;
    // Its end of `ready` closed once it has said so: a register that could
    // not open ends the parent's wait for the others instead of holding it.
    if (::write(ready, &byte, 1) != 1 || ::close(ready) != 0 || ::read(go, &byte, 1) != 1) _exit(5);
    const uint64_t end = platform::monotonicNanoseconds() + ringMs * 1000000ull;
    uint64_t now = platform::monotonicNanoseconds();
    reg.UseClock([&] { return now; });
    const uint64_t latest = end + testing_support::kPatienceMs * 1000000ull;
    auto ringing = [&] {
      const uint64_t at = platform::monotonicNanoseconds();
      return at < end || (!rung.refused.empty() && !rung.committedAfterRefusal && at < latest);
    };
    for (int n = 0; ringing(); ++n) {
      char code[16];
      std::snprintf(code, sizeof code, "N%d-%05d", index, n);
      using namespace varnex_test;
      Line heading = keyLine(kKeyCustomer, 0, 0, 0);
      putText(heading.data(), 0, 24, "新しいお客様");
      putText(heading.data(), line::kCode, line::kCodeLen, code);
      BlockOwner block({heading, itemLine(1, 1, 300, demoJan(1), 1, line::kPointTarget, "りんご"), totalLine(),
                        keyLine(kKeyTrans1, 1, 300)});
      if (reg.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0).Committed()) {
        rung.committed.push_back(code);
        if (!rung.refused.empty()) rung.committedAfterRefusal = true;
      } else {
        rung.refused.push_back(code);
      }
      // The busy register keeps its files a while past the others' wait.
      if (index == 0 && n + 1 == kBusyAfterSales) platform::sleepMilliseconds(CRegCom::kHeldFilesWaitMilliseconds + 1000);
      now = std::max(now, platform::monotonicNanoseconds()) + SaleJournals::kHoldIdleMilliseconds * 1000000;
      reg.ReleaseIdleHolds();
    }
    std::string said = rung.committedAfterRefusal ? "A\n" : "";
    for (const std::string& c : rung.committed) said += "C " + c + "\n";
    for (const std::string& c : rung.refused) said += "R " + c + "\n";
    for (const std::string& b : rung.boxes) said += "B " + b + "\n";
    testing_support::writeFileBytes(out.string(), said);
  }

  static Rung readRung(const fs::path& from) {
    Rung rung;
    std::istringstream lines(testing_support::fileBytes(from.string()));
    std::string l;
    while (std::getline(lines, l)) {
      if (l == "A") rung.committedAfterRefusal = true;
      if (l.size() < 2) continue;
      auto& to = l[0] == 'C' ? rung.committed : l[0] == 'R' ? rung.refused : rung.boxes;
      to.push_back(l.substr(2));
    }
    return rung;
  }
};

TEST_F(BusyRegistersTest, NewCustomersRungOnThreeRegistersAreRefusedOnlyAsTheFolderInUse) {
  engine.reset();
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kRegisters; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ring(i, ready[1], go[0], CRegCom::kHeldFilesWaitMilliseconds + 4000,
           folder.string() + ".rung" + std::to_string(i));
      _exit(0);
    }
    children.push_back(child);
  }
  // All three open before any rings.
  ::close(ready[1]);
  for (int i = 0; i < kRegisters; ++i) {
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) break;
  }
  const std::string bytes(kRegisters, 'g');
  ASSERT_EQ(::write(go[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  for (int fd : {ready[0], go[0], go[1]}) ::close(fd);
  std::vector<Rung> registers;
  for (int i = 0; i < kRegisters; ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "register " << i << ": status " << status;
    const fs::path rung = folder.string() + ".rung" + std::to_string(i);
    registers.push_back(readRung(rung));
    fs::remove(rung);
  }

  // Each refusal told once, as the folder in use; no other box.
  size_t refused = 0;
  std::map<std::string, int> wrong;
  for (int i = 0; i < kRegisters; ++i) {
    const Rung& r = registers[i];
    refused += r.refused.size();
    EXPECT_EQ(r.boxes.size(), r.refused.size()) << "register " << i;
    if (!r.refused.empty()) {
      EXPECT_TRUE(r.committedAfterRefusal) << "register " << i << " rang no sale after its refusals";
    }
    for (const std::string& text : r.boxes)
      if (text.find("他のレジで使用中") == std::string::npos || text.find("もう一度登録して下さい") == std::string::npos ||
          text.find("既に存在する") != std::string::npos || text.find("スキャンディスク") != std::string::npos)
        ++wrong[text];
  }
  std::string told;
  for (const auto& [text, count] : wrong) told += "\n" + std::to_string(count) + "x " + text;
  EXPECT_EQ(told, "") << refused << " sales refused";
  EXPECT_GT(refused, 0u) << "no register waited past the busy one's hold";
  EXPECT_GE(registers[0].committed.size(), static_cast<size_t>(kBusyAfterSales));

  // The day's file holds each committed sale's customer line once, no
  // refused one's; the customer table likewise.
  reopen();
  std::map<std::string, int> inDay, inTable;
  FileDBHandle day = engine->DayFiles().PrfOpen(3, nullptr);
  const int32_t count = FileDBRecGetSize(day);
  ASSERT_GE(count, 0);
  for (int32_t n = 0; n < count; ++n) {
    std::vector<uint8_t> l(line::kSize);
    ASSERT_EQ(FileDBRecRead(day, n, l.data()), 0);
    if (keyType(getU16(l.data(), line::kKeyCode)) == kKeyCustomer) ++inDay[getText(l.data(), line::kCode, line::kCodeLen)];
  }
  FileDBDelete(day);
  const int32_t customers = FileDBRecGetSize(engine->Table(kCustomerTable));
  for (int32_t n = 0; n < customers; ++n) ++inTable[text(read(kCustomerTable, n), customer::kCode)];
  std::vector<uint8_t> customer(kTables[kCustomerTable].recordLen);
  for (const Rung& r : registers) {
    for (const std::string& code : r.committed) {
      EXPECT_EQ(inDay[code], 1) << code;
      EXPECT_EQ(inTable[code], 1) << code;
      EXPECT_GE(engine->GetCustomerRecord(code.c_str(), customer.data()), 0) << code;
    }
    for (const std::string& code : r.refused) {
      EXPECT_EQ(inDay[code], 0) << code;
      EXPECT_EQ(inTable[code], 0) << code;
    }
  }
}

}  // namespace
