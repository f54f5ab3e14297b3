// The transaction commit on the demo shop: a sale as the sales screen hands
// it over, its refund, failures on the way, receipt numbers, the monthly
// totalizer, points and the settlement's report lines.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/demo_project.h"
#include "app/register/master_links.h"
#include "support/temp_folder.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/engine/sale_posting.h"
#include "platform/base/clock.h"
#include "platform/base/path.h"
#include "app/register/sale_lines.h"
#include "zemta/date.h"
#include "zemta/fileproj_upkeep.h"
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

using Records = std::map<std::pair<int, int32_t>, std::vector<uint8_t>>;

const TableIndex kCounted[] = {kSettingsTable, kCustomerTable, kDepartmentTable, kPluTable, kGroupTable,
                               kClerkTable,    kTrans1Table,   kTrans2Table,     kTrans3Table, kFixedTotalTable};

// Two items (2 apples at 128 in a department at 8 %, one 500 item at 10 %),
// the total, the tax, the subtotal, 1000 tendered and 174 change.
std::vector<Line> demoSale() {
  return {itemLine(1, 2, 128, demoJan(1), 1, line::kPointTarget, "りんご"),
          itemLine(5, 1, 500, "", 0, 0, "酒類"),
          varnex_test::totalLine(),
          systemLine(4, 70),
          systemLine(0, 826),
          keyLine(kKeyTrans1, 1, 1000),
          systemLine(2, 174)};
}

class CommitTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    temp = folder / "LocDat";
    uint16_t today = 0;
    GetDate(&today, nullptr);
    daily = temp / ReceiptFileName(today);
  }

  Records state() {
    Records r;
    for (TableIndex t : kCounted) {
      const int32_t count = FileDBRecGetSize(engine->Table(t));
      for (int32_t n = 0; n < count; ++n) r[{t, n}] = read(t, n);
    }
    return r;
  }

  std::vector<Line> dailyRecords() {
    std::vector<Line> lines;
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    EXPECT_NE(file, 0u);
    const int32_t count = FileDBRecGetSize(file);
    for (int32_t n = 0; n < count; ++n) {
      Line l(96);
      EXPECT_EQ(FileDBRecRead(file, n, l.data()), 0);
      lines.push_back(l);
    }
    FileDBDelete(file);
    return lines;
  }

  static void add(Records& r, TableIndex t, int32_t n, const FieldPlace& f, int32_t by) {
    auto& image = r.at({t, n});
    putI32(image.data(), f.offset, getI32(image.data(), f.offset) + by);
  }

  // What the demo sale moves, with sign s (refund: -1).
  Records moved(Records r, int32_t s, bool refund) {
    auto item = [&](TableIndex t, const FieldPlace& count, const FieldPlace& amount, int32_t n, int32_t q,
                    int32_t p) {
      add(r, t, n, count, q * s);
      add(r, t, n, amount, p * s);
    };
    item(kDepartmentTable, department::kCount, department::kAmount, 1, 2, 256);
    item(kDepartmentTable, department::kCount, department::kAmount, 5, 1, 500);
    item(kDepartmentTable, department::kCount, department::kAmount, 0, 3, 756);
    item(kPluTable, plu::kCount, plu::kAmount, 1, 2, 256);
    item(kPluTable, plu::kCount, plu::kAmount, 0, 2, 256);
    item(kGroupTable, group::kCount, group::kAmount, 1, 2, 256);
    item(kGroupTable, group::kCount, group::kAmount, 2, 1, 500);
    item(kGroupTable, group::kCount, group::kAmount, 0, 3, 756);
    item(kTrans1Table, transkey::kCount, transkey::kAmount, 0, 1, 826);
    add(r, kSettingsTable, 0, settings::kCash, 826 * s);
    item(kClerkTable, clerk::kNetCount, clerk::kNetAmount, 0, 1, 826);
    item(kClerkTable, clerk::kGrossCount, clerk::kGrossAmount, 0, 3, 826);
    auto slot = [&](int32_t n, int32_t count, int32_t amount) {
      item(kFixedTotalTable, fixedtotal::kCount, fixedtotal::kAmount, n, count, amount);
    };
    slot(0, 1, 826);
    slot(1, 3, 826);
    if (refund) slot(2, -1, -826);
    slot(3, 0, 826);
    slot(4, 0, 826);
    slot(5, 0, 500);   // outer taxable at 10 %
    slot(6, 0, 50);    // its tax
    slot(11, 0, 256);  // outer taxable at 8 %
    slot(12, 0, 20);   // its tax
    uint16_t today = 0;
    GetDate(&today, nullptr);
    putU16(r.at({kFixedTotalTable, 4}).data(), fixedtotal::kDate.offset, today);
    return r;
  }

  // The counters alike; the day's mark of the settings record, which every
  // commit into the daily file moves on, is weighed by the tests of the
  // daily file's damage.
  void expectSame(const Records& expected, const Records& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (const auto& [where, image] : expected) {
      const auto& got = actual.at(where);
      for (size_t i = 0; i < image.size(); i += 4)
        if (!(where.first == kSettingsTable && i >= settings::kDayMarkFlags && i < settings::kDayMarkEnd) &&
            std::memcmp(image.data() + i, got.data() + i, std::min<size_t>(4, image.size() - i)) != 0)
          ADD_FAILURE() << kTables[where.first].name << " record " << where.second << " offset " << i
                        << ": expected " << getI32(image.data(), i) << " got " << getI32(got.data(), i);
    }
  }

  std::vector<std::string> temporaryFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp))
      if (e.path().extension() == ".log") names.push_back(e.path().filename().string());
    return names;
  }

  fs::path temp, daily;
};

TEST_F(CommitTest, SaleThenRefundOfTheSameSale) {
  const std::vector<Line> sale = demoSale();
  BlockOwner block(sale);
  uint16_t mode = kSaleRegister1;
  FileDBHandle temporary = engine->DayFiles().PrfOpen(4, &mode);
  ASSERT_NE(temporary, 0u);
  for (size_t i = 0; i < sale.size(); ++i) ASSERT_EQ(FileDBRecWrite(temporary, static_cast<int32_t>(i), sale[i].data()), 0);
  ASSERT_EQ(temporaryFiles().size(), 1u);

  const Records before = state();
  uint8_t closing[96] = {};
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, closing, &temporary, 77)), 0) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(temporary, 0u);
  EXPECT_TRUE(temporaryFiles().empty());
  expectSame(moved(before, 1, false), state());

  // The daily file: the lines as given, then the closing record.
  std::vector<Line> records = dailyRecords();
  ASSERT_EQ(records.size(), sale.size() + 1);
  for (size_t i = 0; i < sale.size(); ++i) EXPECT_EQ(records[i], sale[i]) << "line " << i;
  const Line& c = records.back();
  EXPECT_EQ(std::memcmp(c.data(), closing, 96), 0);
  EXPECT_TRUE(isBlank(c.data(), 0, 24));
  EXPECT_EQ(getText(c.data(), 24, 8), "ﾃﾝﾁｮｳ");
  EXPECT_EQ(getText(c.data(), 36, 14), "ZEMTAマート 01");
  EXPECT_EQ(getU16(c.data(), line::kFlags), 0x400);
  EXPECT_EQ(getU16(c.data(), line::kKeyCode), 0xF000 | kModeRegister1);
  EXPECT_EQ(getI32(c.data(), line::kUnit), 3);
  uint16_t today = 0;
  GetDate(&today, nullptr);
  EXPECT_EQ(getU32(c.data(), line::kUnitPrice) >> 16, today);
  EXPECT_EQ(getU32(c.data(), line::kPrice), (1u << 16) | 1u);  // clerk 1, receipt 1
  EXPECT_EQ(getI32(c.data(), line::kUnitNet), 0);
  EXPECT_EQ(getI32(c.data(), line::kNetPrice), 77);

  // The refund takes every counter back; only the refund totalizer keeps it.
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRefund, block, nullptr, nullptr, 0)), 0) << boxes->lastText();
  Records expected = before;
  add(expected, kFixedTotalTable, 2, fixedtotal::kCount, 1);
  add(expected, kFixedTotalTable, 2, fixedtotal::kAmount, 826);
  putU16(expected.at({kFixedTotalTable, 4}).data(), fixedtotal::kDate.offset, today);
  expectSame(expected, state());
  records = dailyRecords();
  ASSERT_EQ(records.size(), 2 * (sale.size() + 1));
  for (size_t i = sale.size() + 1; i + 1 < records.size(); ++i)
    EXPECT_EQ(getU16(records[i].data(), line::kFlags) & line::kVoid, line::kVoid) << "line " << i;
  EXPECT_EQ(getU16(records.back().data(), line::kFlags), 0x401);
  EXPECT_EQ(getU16(records.back().data(), line::kKeyCode), 0xF000 | kModeRefund);
  EXPECT_EQ(getU16(records.back().data(), line::kPrice), 2);
}

// Between sales the commit's tables stay open for the next sale: other
// programs wait for them until the register is idle, while this program's
// own changes (a programming screen saving a department) go in as always
// and the next sale posts on top of them.
TEST_F(CommitTest, CommitFilesStayOpenBetweenSalesAndGiveWay) {
  BlockOwner block(demoSale());
  auto elsewhereCanRead = [&](TableIndex t) {
    int32_t can = -1;
    std::thread other([&] { can = FileDBIsAccess(engine->Table(t), FILEDB_MODE_READ | FILEDB_MODE_NO_WAIT); });
    other.join();
    return can == 1;
  };
  // The idle time is counted on a clock of the test's own: a slow machine
  // never makes the register idle between two steps.
  uint64_t now = 1000000000;
  engine->UseClock([&] { return now; });
  Records expected = state();
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0) << boxes->lastText();
  expected = moved(expected, 1, false);
  EXPECT_FALSE(elsewhereCanRead(kDepartmentTable));
  EXPECT_FALSE(elsewhereCanRead(kFixedTotalTable));
  // The checkpoint beside the register keeps them for the sales that
  // follow while its syncs run.
  ASSERT_EQ(engine->Journals().CheckpointBeside(), 0);
  EXPECT_FALSE(elsewhereCanRead(kDepartmentTable));
  EXPECT_FALSE(elsewhereCanRead(kFixedTotalTable));
  now += (SaleJournals::kHoldIdleMilliseconds - 1) * 1000000;
  engine->ReleaseIdleHolds();  // not idle long enough yet
  EXPECT_FALSE(elsewhereCanRead(kDepartmentTable));

  Line renamed = read(kDepartmentTable, 1);
  putText(renamed.data(), department::kName.offset, department::kName.size, "新鮮青果");
  ASSERT_EQ(FileDBRecWrite(engine->Table(kDepartmentTable), 1, renamed.data()), 0);
  expected.at({kDepartmentTable, 1}) = renamed;
  EXPECT_TRUE(elsewhereCanRead(kDepartmentTable));

  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0) << boxes->lastText();
  expected = moved(expected, 1, false);
  expectSame(expected, state());
  EXPECT_EQ(getText(read(kDepartmentTable, 1).data(), department::kName.offset, department::kName.size), "新鮮青果");

  now += (SaleJournals::kHoldIdleMilliseconds - 1) * 1000000;
  engine->ReleaseIdleHolds();  // idle that long since the second sale only
  EXPECT_FALSE(elsewhereCanRead(kFixedTotalTable));
  now += 1000000;
  engine->ReleaseIdleHolds();
  EXPECT_TRUE(elsewhereCanRead(kDepartmentTable));
  EXPECT_TRUE(elsewhereCanRead(kFixedTotalTable));
  expectSame(expected, state());
}

// Two registers on one data folder: the idle tick lets the first one's
// files go, the second commits a sale, and the first takes its files up
// again for its next sale, building on every record the second changed
// (the totals, the day's receipt numbers) as though it had opened them anew.
TEST_F(CommitTest, IdleRegisterLetsAnotherCommitAndBuildsOnItsSale) {
  BlockOwner block(demoSale());
  uint64_t now = 1000000000;
  engine->UseClock([&] { return now; });
  Records expected = state();
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0) << boxes->lastText();
  expected = moved(expected, 1, false);
  now += SaleJournals::kHoldIdleMilliseconds * 1000000;
  engine->ReleaseIdleHolds();

  // The other register, on a thread of its own as it would run in its own
  // program: its lingering holds are its own.
  std::string otherFailure;
  std::thread other([&] {
    CRegCom second;
    second.SetDataFolder(folder.string());
    if (!second.Open()) {
      otherFailure = "the second register did not open";
      return;
    }
    Line manager(kTables[kClerkTable].recordLen);
    FileDBRecRead(second.Table(kClerkTable), 0, manager.data());
    second.Preferences().SetManager(manager.data());
    if (CommitCode(second.Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)) != 0)
      otherFailure = "the second register's sale failed";
    second.Journals().ReleaseHolds();
  });
  other.join();
  ASSERT_EQ(otherFailure, "");
  expected = moved(expected, 1, false);

  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0) << boxes->lastText();
  expected = moved(expected, 1, false);
  engine->Journals().ReleaseHolds();
  expectSame(expected, state());
  std::vector<uint16_t> receipts;
  for (const Line& l : dailyRecords())
    if (keyType(getU16(l.data(), line::kKeyCode)) == kKeyClosing) receipts.push_back(getU16(l.data(), line::kPrice));
  EXPECT_EQ(receipts, (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(CommitTest, ReceiptNumberWrapsAfter9999) {
  FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
  ASSERT_NE(file, 0u);
  Line last(96, 0);
  putU16(last.data(), line::kKeyCode, 0xF000 | kModeRegister1);
  putU32(last.data(), line::kPrice, (1u << 16) | 9999u);
  ASSERT_EQ(FileDBRecWrite(file, 0, last.data()), 0);
  FileDBDelete(file);

  // A block that already ends with a closing record: that record is neither
  // posted nor written, a new one is built.
  std::vector<Line> sale = demoSale();
  Line stale(96, 0);
  putU16(stale.data(), line::kKeyCode, 0xF000 | kModeRegister1);
  putI32(stale.data(), line::kUnit, 999);
  sale.push_back(stale);
  BlockOwner block(sale);
  const Records before = state();
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0);
  expectSame(moved(before, 1, false), state());
  const std::vector<Line> records = dailyRecords();
  ASSERT_EQ(records.size(), 1 + sale.size());
  EXPECT_EQ(getU16(records.back().data(), line::kPrice), 0);
  EXPECT_EQ(getI32(records.back().data(), line::kUnit), 3);
}

// The daily file cannot take the sale (the full device in its place, which
// the open refuses): nothing of the sale remains anywhere, and the sale's
// temporary file stays for a retry. Once the daily file is a file again,
// the start finds everything as before.
TEST_F(CommitTest, FailedAppendLeavesEveryFileAsBefore) {
  std::error_code ec;
  fs::create_symlink("/dev/full", daily, ec);
  if (ec) GTEST_SKIP() << "no symbolic link to the full device: " << ec.message();
  BlockOwner block(demoSale());
  uint16_t mode = kSaleRegister1;
  FileDBHandle temporary = engine->DayFiles().PrfOpen(4, &mode);
  ASSERT_NE(temporary, 0u);
  const auto filesBefore = varnex_test::snapshot(folder);
  const Records before = state();
  EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, &temporary, 0)), -1);
  EXPECT_NE(temporary, 0u);
  expectSame(before, state());
  // The commit journal and its mark of the sales it alone may hold are the
  // commit's own files: they may be made now, and the journal keeps the
  // sale taken back, which no start replays.
  const std::string journal = "LocDat/Commit.jnl", due = "LocDat/Commit.due";
  auto filesAfter = varnex_test::snapshot(folder);
  filesAfter.erase(journal);
  filesAfter.erase(due);
  for (const auto& [name, bytes] : filesBefore) {
    if (name == journal || name == due) continue;
    ASSERT_TRUE(filesAfter.count(name)) << name;
    EXPECT_TRUE(filesAfter.at(name) == bytes) << name << " changed";
  }
  EXPECT_EQ(filesAfter.size(), filesBefore.size() - filesBefore.count(journal) - filesBefore.count(due));
  FileDBDelete(temporary);
  engine.reset();
  fs::remove(daily);
  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  ASSERT_TRUE(open()) << boxes->lastText();
  expectSame(before, state());
}

TEST_F(CommitTest, FailedLineTakesBackTheLinesBeforeIt) {
  std::vector<Line> sale = demoSale();
  // Line 3 of 5 is a tender key the shop does not have.
  sale.insert(sale.begin() + 2, keyLine(kKeyTrans1, 0, 100));
  sale.resize(5);
  BlockOwner block(sale);
  const auto filesBefore = varnex_test::snapshot(folder);
  const Records before = state();
  EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), -1);
  expectSame(before, state());
  EXPECT_TRUE(dailyRecords().empty());
  // A group whose counter cannot take the line fails it after its department
  // was posted.
  std::vector<uint8_t> grp(kTables[kGroupTable].recordLen);
  const int32_t g = engine->GetGroupRecord(getU16(read(kDepartmentTable, 6).data(), department::kGroupLink.offset),
                                           grp.data());
  ASSERT_GT(g, 0);
  putI32(grp.data(), group::kAmount.offset, INT32_MAX - 100);
  write(kGroupTable, g, grp);
  const Records withFullGroup = state();
  BlockOwner second({itemLine(1, 1, 100), itemLine(6, 1, 300)});
  EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, second, nullptr, nullptr, 0)), -1);
  expectSame(withFullGroup, state());
}

// Every link of every master, as the project definition declares them,
// pointed at a record that does not exist (as an import, a file from
// elsewhere or a record deleted since leaves it): a sale of that record is
// committed all the same, without the missing record's totals, and the error
// log names the link.
TEST_F(CommitTest, SaleOfARecordWhoseLinkNamesNothingCommitsAndIsLogged) {
  const std::vector<varnex_test::DefinedLink> links = varnex_test::definedLinks();
  ASSERT_FALSE(links.empty());
  const fs::path log = folder / "Error.log";
  for (const varnex_test::DefinedLink& link : links) {
    SCOPED_TRACE(std::string(kTables[link.table].name) + " " + link.field);
    // Record 1 of the table, linked to nothing.
    const std::vector<uint8_t> original = read(link.table, 1);
    std::vector<uint8_t> record = original;
    const uint16_t missing = 4321;
    putU16(record.data(), link.offset, missing);
    write(link.table, 1, record);
    // The line that sells it, as the sales screen writes it (a file from
    // elsewhere names the department the item linked to).
    Line sold;
    switch (link.table) {
      case kDepartmentTable: sold = itemLine(getU16(record.data(), department::kNumber.offset), 1, 100); break;
      case kPluTable:
        sold = itemLine(missing, 1, 100, getText(record.data(), plu::kCode.offset, plu::kCode.size));
        break;
      default: FAIL() << "no sale line sells a record of this table";
    }
    const Records before = state();
    BlockOwner sale({sold, varnex_test::totalLine(), systemLine(0, 100), keyLine(kKeyTrans1, kTenderCash, 100)});
    std::error_code ec;
    fs::remove(log, ec);
    boxes->clear();
    ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0) << boxes->lastText();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    // The record itself took the sale; the missing record's table did not
    // change.
    const Records after = state();
    EXPECT_EQ(getI32(after.at({link.table, 1}).data(), link.table == kPluTable ? plu::kCount.offset
                                                                                 : department::kCount.offset),
              getI32(before.at({link.table, 1}).data(), link.table == kPluTable ? plu::kCount.offset
                                                                                  : department::kCount.offset) +
                  1);
    for (const auto& [where, image] : before)
      if (where.first == link.target) {
        EXPECT_EQ(after.at(where), image) << where.second;
      }
    const std::string logged = testing_support::fileBytes(log.string());
    const std::string named = link.field + "：" + link.key + " 4321 の" + kTables[link.target].name + "がありません";
    EXPECT_NE(logged.find(named), std::string::npos) << logged;
    // Put back for the next link.
    write(link.table, 1, original);
  }
}

// The department index with a node that does not read as a node (a power
// cut, a worn card): the lookup of department 5 meets it, the index is
// built again from the department table and the manager told in one box
// naming the table and the index, never sent to a disk check; the sale
// commits with the department's and group's totals, and no missing link is
// noted.
TEST_F(CommitTest, UnreadableIndexIsBuiltAgainAndTheSaleCommits) {
  const fs::path index = temp / "DPT_NO.BXX";
  ASSERT_FALSE(varnex_test::damageIndexRoot(index).empty());
  char path[300] = {};
  FileDBGetPathName(engine->Table(kDepartmentTable), path);
  const std::string table = platform::mapPath(path);

  const fs::path log = folder / "Error.log";
  const Records before = state();
  BlockOwner sale({itemLine(5, 1, 500, "", 0, 0, "酒類"), varnex_test::totalLine(), systemLine(0, 500),
                   keyLine(kKeyTrans1, kTenderCash, 500)});
  boxes->clear();
  // The library's messages are on, as in the register.
  ZemtaEnableLastErrorMessage(1);
  const CommitOutcome outcome = engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0);
  ZemtaEnableLastErrorMessage(0);
  ASSERT_EQ(CommitCode(outcome), 0) << boxes->lastText();
  ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_NE(boxes->lastText().find("\n" + table + "\n" + index.string() + "\n"), std::string::npos)
      << boxes->lastText();
  EXPECT_EQ(boxes->lastText().find("スキャンディスク"), std::string::npos) << boxes->lastText();
  const Records after = state();
  EXPECT_EQ(getI32(after.at({kDepartmentTable, 5}).data(), department::kAmount.offset),
            getI32(before.at({kDepartmentTable, 5}).data(), department::kAmount.offset) + 500);
  EXPECT_EQ(getI32(after.at({kGroupTable, 2}).data(), group::kAmount.offset),
            getI32(before.at({kGroupTable, 2}).data(), group::kAmount.offset) + 500);
  const std::string logged = testing_support::fileBytes(log.string());
  EXPECT_EQ(logged.find("がありません"), std::string::npos) << logged;
  EXPECT_NE(logged.find(index.string() + " could not be read as an index"), std::string::npos) << logged;
  EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
}

// A missing link is noted for the sale that commits, once: a sale refused
// for another line leaves no note.
TEST_F(CommitTest, MissingLinkIsNotedOnlyForTheSaleThatCommits) {
  const fs::path log = folder / "Error.log";
  const std::string named = " 4001 の" + std::string(kTables[kDepartmentTable].name) + "がありません";
  auto notes = [&] {
    const std::string logged = testing_support::fileBytes(log.string());
    size_t count = 0;
    for (size_t at = logged.find(named); at != std::string::npos; at = logged.find(named, at + 1)) ++count;
    return count;
  };
  std::vector<Line> lines{itemLine(4001, 1, 100), varnex_test::totalLine(), systemLine(0, 100)};
  std::vector<Line> refusedLines = lines;
  refusedLines.push_back(keyLine(kKeyTrans1, 0, 100));  // a tender the shop does not have
  BlockOwner refused(refusedLines);
  EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, refused, nullptr, nullptr, 0)), -1);
  EXPECT_EQ(notes(), 0u);
  lines.push_back(keyLine(kKeyTrans1, kTenderCash, 100));
  BlockOwner committed(lines);
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, committed, nullptr, nullptr, 0)), 0)
      << boxes->lastText();
  EXPECT_EQ(notes(), 1u);
}

// The customer's points are stored in 32 bits each: a sale that would carry
// the balance or the points waiting for the settlement past them is refused
// as out of range, nothing of it written; at the limit it commits.
TEST_F(CommitTest, PointsRefusePastTheirFields) {
  enum Points { kEarnedAtEnd, kEarnedOnKey, kUsed };
  struct Case {
    const char* what;
    Points points;
    int atOnce;
    bool refund;
    int32_t balance, waiting, by;
    bool refused;
    int32_t balanceAfter, waitingAfter;
  };
  const int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  const Case cases[] = {
      {"waiting up to the limit", kEarnedAtEnd, 0, false, 0, kMax - 5, 5, false, 0, kMax},
      {"waiting one past", kEarnedAtEnd, 0, false, 0, kMax - 5, 6, true, 0, 0},
      {"waiting taken below by a refund", kEarnedAtEnd, 0, true, 0, kMin + 5, 6, true, 0, 0},
      {"waiting down to the limit by a refund", kEarnedAtEnd, 0, true, 0, kMin + 5, 5, false, 0, kMin},
      {"at once up to the limit", kEarnedAtEnd, 1, false, kMax - 5, 5, 5, false, kMax, 5},
      {"at once one past", kEarnedAtEnd, 1, false, kMax - 5, 5, 6, true, 0, 0},
      {"points key up to the limit", kEarnedOnKey, 0, false, kMax - 5, 0, 5, false, kMax, 0},
      {"points key one past", kEarnedOnKey, 0, false, kMax - 5, 0, 6, true, 0, 0},
      {"used down to the limit", kUsed, 0, false, kMin + 5, 0, 5, false, kMin, 0},
      {"used one past", kUsed, 0, false, kMin + 5, 0, 6, true, 0, 0},
      {"used given back past the limit by a refund", kUsed, 0, true, kMax - 5, 0, 6, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine->Preferences().SetPointUpdateAtOnce(c.atOnce);
    std::vector<uint8_t> customer = read(kCustomerTable, 0);
    putI32(customer.data(), customer::kPointBalance.offset, c.balance);
    putI32(customer.data(), customer::kPointsGranted.offset, c.waiting);
    write(kCustomerTable, 0, customer);
    // The heading line carries the balance as the screen read it.
    Line heading = keyLine(kKeyCustomer, 0, c.balance, 0);
    putText(heading.data(), 0, 24, "山田商店");
    putText(heading.data(), line::kCode, line::kCodeLen, "C0001");
    Line points = c.points == kEarnedAtEnd  ? systemLine(kLinePointsEarned, c.by)
                  : c.points == kEarnedOnKey ? keyLine(kKeyTrans2, kTrans2PointsEarned, c.by)
                                             : keyLine(kKeyTrans1, kTenderPoints, c.by);
    BlockOwner sale({heading, points});
    const Records before = state();
    const size_t daily = dailyRecords().size();
    const CommitOutcome outcome =
        engine->Journals().PrfUpdate(c.refund ? kModeRefund : kModeRegister1, sale, nullptr, nullptr, 0);
    if (c.refused) {
      EXPECT_EQ(outcome.kind, CommitOutcome::Kind::kRefused);
      EXPECT_EQ(outcome.why, CommitOutcome::Refusal::kOutOfRange);
      expectSame(before, state());
      EXPECT_EQ(dailyRecords().size(), daily);
      continue;
    }
    ASSERT_EQ(CommitCode(outcome), 0) << boxes->lastText();
    customer = read(kCustomerTable, 0);
    EXPECT_EQ(getI32(customer.data(), customer::kPointBalance.offset), c.balanceAfter);
    EXPECT_EQ(getI32(customer.data(), customer::kPointsGranted.offset), c.waitingAfter);
  }
}

// Lines after the daily file's last closing record are cut off only as what
// a crash left of the last sale's write; the lines of more than one sale are
// left as they are, at the commit and at the start, and the clerk is told.
TEST_F(CommitTest, TailOfMoreThanOneSaleIsLeftAndTheClerkTold) {
  BlockOwner sale(demoSale());
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0) << boxes->lastText();
  {
    std::ofstream tail(daily, std::ios::binary | std::ios::app);
    for (int i = 0; i < 2; ++i)
      for (const Line& l : demoSale()) tail.write(reinterpret_cast<const char*>(l.data()), 96);
  }
  const auto size = fs::file_size(daily);
  const Records before = state();
  boxes->clear();
  EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), -1);
  EXPECT_NE(boxes->lastText().find("一取引より多い明細が失われるため"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(fs::file_size(daily), size);
  expectSame(before, state());

  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  boxes->clear();
  ASSERT_TRUE(open());
  EXPECT_NE(boxes->lastText().find("一取引より多い明細が失われるため"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(fs::file_size(daily), size);
}

TEST_F(CommitTest, ReadingAndSettlement) {
  BlockOwner sale(demoSale());
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0);
  Records before = state();
  BlockOwner reading({keyLine(kKeyReportHeading, 1, 0)});
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeXReading, reading, nullptr, nullptr, 0)), 0);
  expectSame(before, state());

  // The settlement reports department 1 (2 items, 256) and subtracts it.
  Line reported = keyLine(kKeyReportItem, 1, 256, 2);
  BlockOwner settlement({keyLine(kKeyReportHeading, 1, 0), reported});
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeSettlement, settlement, nullptr, nullptr, 0)), 0);
  EXPECT_EQ(getI32(read(kDepartmentTable, 1).data(), department::kCount.offset), 0);
  EXPECT_EQ(getI32(read(kDepartmentTable, 1).data(), department::kAmount.offset), 0);
  EXPECT_EQ(getI32(read(kDepartmentTable, 0).data(), department::kAmount.offset), 500);
  for (int32_t slot = 0; slot < fixedtotal::kSlots; ++slot)
    EXPECT_EQ(read(kFixedTotalTable, slot), before.at({kFixedTotalTable, slot})) << "slot " << slot;
}

TEST_F(CommitTest, MonthlyTotalizerYearAndMonth) {
  const platform::LocalTime now = platform::localTime();
  std::vector<uint8_t> monthly = read(kFixedTotalTable, 4);
  putU16(monthly.data(), fixedtotal::kDate.offset, dosDate(now.year - 1, now.month, 1));
  putI32(monthly.data(), fixedtotal::kCount.offset, 5);
  putI32(monthly.data(), fixedtotal::kAmount.offset, 99999);
  write(kFixedTotalTable, 4, monthly);
  std::vector<uint8_t> first = read(kFixedTotalTable, 0);
  putI32(first.data(), fixedtotal::kAmount.offset, 1000);
  write(kFixedTotalTable, 0, first);
  BlockOwner sale(demoSale());
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0);
  monthly = read(kFixedTotalTable, 4);
  EXPECT_EQ(getI32(monthly.data(), fixedtotal::kCount.offset), 0);
  EXPECT_EQ(getI32(monthly.data(), fixedtotal::kAmount.offset), 1826);
  // Within the month it adds up.
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0);
  EXPECT_EQ(getI32(read(kFixedTotalTable, 4).data(), fixedtotal::kAmount.offset), 1826 + 826);
}

// Earned points wait for the settlement, or with "at once" join the balance
// together with the points already waiting; a refund takes them back.
TEST_F(CommitTest, EarnedPointsWaitOrJoinTheBalanceAndComeBack) {
  std::vector<uint8_t> customer = read(kCustomerTable, 0);
  putI32(customer.data(), customer::kPointsGranted.offset, 7);  // waiting from earlier sales
  write(kCustomerTable, 0, customer);
  // The heading line carries the customer's balance as the screen read it.
  auto saleOf = [](int32_t balance) {
    Line heading = keyLine(kKeyCustomer, 0, balance, 0);
    putText(heading.data(), 0, 24, "山田商店");
    putText(heading.data(), line::kCode, line::kCodeLen, "C0001");
    std::vector<Line> sale = demoSale();
    sale.insert(sale.begin(), heading);
    sale.push_back(systemLine(53, 5));
    return sale;
  };
  struct Case {
    int atOnce;
    int32_t balance, waiting;              // after the sale of 5 points
    int32_t refundBalance, refundWaiting;  // after its refund
  };
  // The refund gives the record back as it was. At once the sale's own 5
  // join the balance; the 7 waiting from earlier sales wait on for the
  // settlement, which gives them to the outside database too.
  for (const Case& c : {Case{0, 120, 12, 120, 7}, Case{1, 120 + 5, 7, 120, 7}}) {
    engine->Preferences().SetPointUpdateAtOnce(c.atOnce);
    BlockOwner sale(saleOf(120));
    ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0);
    std::vector<uint8_t> after = read(kCustomerTable, 0);
    const int32_t balance = getI32(after.data(), customer::kPointBalance.offset);
    EXPECT_EQ(balance, c.balance) << "at once " << c.atOnce;
    EXPECT_EQ(getI32(after.data(), customer::kPointsGranted.offset), c.waiting) << "at once " << c.atOnce;
    BlockOwner refund(saleOf(balance));
    ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRefund, refund, nullptr, nullptr, 0)), 0);
    after = read(kCustomerTable, 0);
    EXPECT_EQ(getI32(after.data(), customer::kPointBalance.offset), c.refundBalance) << "at once " << c.atOnce;
    EXPECT_EQ(getI32(after.data(), customer::kPointsGranted.offset), c.refundWaiting) << "at once " << c.atOnce;
  }
  // A commit that fails after the customer was changed gives the record back whole.
  {
    engine->Preferences().SetPointUpdateAtOnce(1);
    customer = read(kCustomerTable, 0);
    putI32(customer.data(), customer::kPointsGranted.offset, 4);  // folded in, then given back
    write(kCustomerTable, 0, customer);
    const std::vector<uint8_t> start = read(kCustomerTable, 0);
    Line renamed = keyLine(kKeyCustomer, 0, 300, 0);
    putText(renamed.data(), 0, 24, "山田商店 本店");
    putText(renamed.data(), line::kCode, line::kCodeLen, "C0001");
    BlockOwner failing({renamed, systemLine(53, 5), keyLine(kKeyTrans1, 0, 100)});  // a tender the shop lacks
    EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, failing, nullptr, nullptr, 0)), -1);
    EXPECT_EQ(read(kCustomerTable, 0), start);
    EXPECT_EQ(FileDBRecGetSize(engine->Table(kCustomerTable)), 2);
  }
  // Posting a points line each way leaves a customer whose points wait as it was.
  engine->Preferences().SetPointUpdateAtOnce(0);
  uint8_t buffer[256] = {};
  std::memcpy(buffer, "C0001", 5);
  int32_t totals[saletotal::kWords] = {};
  const std::vector<uint8_t> start = read(kCustomerTable, 0);
  const Line points = systemLine(53, 40);
  ASSERT_EQ(engine->Posting().CommitLine(points.data(), totals, 0, nullptr, buffer), 0);
  ASSERT_EQ(engine->Posting().CommitLine(points.data(), totals, 1, nullptr, buffer), 0);
  EXPECT_EQ(read(kCustomerTable, 0), start);
}

// A sale part-paid with the customer's points, then taken back whole (the
// sale's own lines committed again as a refund, as 返品 of the sale on the
// screen does, its customer line still holding the balance of the sale):
// the customer file is as before the sale, whether the points earned join
// the balance at once or wait, with points waiting from earlier sales and
// without. The next sale's customer line reads that balance.
TEST_F(CommitTest, ASaleAndItsReturnLeaveTheCustomerAsBefore) {
  struct Case {
    int atOnce;
    int32_t waiting, used, earned;
    int32_t balanceAfterSale, waitingAfterSale;
  };
  const Case cases[] = {
      {0, 0, 100, 0, 20, 0},   {1, 0, 100, 0, 20, 0},   {0, 7, 100, 5, 20, 12}, {1, 7, 100, 5, 25, 7},
      {0, 0, 0, 5, 120, 5},    {1, 0, 0, 5, 125, 0},    {1, 7, 120, 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "at once " << c.atOnce << ", waiting " << c.waiting << ", used " << c.used
                                    << ", earned " << c.earned);
    engine->Preferences().SetPointUpdateAtOnce(c.atOnce);
    std::vector<uint8_t> customer = read(kCustomerTable, 0);
    putI32(customer.data(), customer::kPointBalance.offset, 120);
    putI32(customer.data(), customer::kPointsGranted.offset, c.waiting);
    write(kCustomerTable, 0, customer);
    const std::vector<uint8_t> before = read(kCustomerTable, 0);
    const int32_t customers = FileDBRecGetSize(engine->Table(kCustomerTable));

    Line heading = keyLine(kKeyCustomer, 0, 120, 0);
    putI32(heading.data(), line::kUnitPrice, 1);
    putText(heading.data(), 0, 24, "山田商店");
    putText(heading.data(), line::kCode, line::kCodeLen, "C0001");
    std::vector<Line> lines = demoSale();
    lines.insert(lines.begin(), heading);
    // Paid with points first, the rest in cash with its change.
    const auto cash = std::find_if(lines.begin(), lines.end(), [](const Line& l) {
      return getU16(l.data(), line::kKeyCode) == makeKeyCode(kKeyTrans1, kTenderCash);
    });
    if (c.used) lines.insert(cash, keyLine(kKeyTrans1, kTenderPoints, c.used));
    lines.push_back(systemLine(kLinePointBalance, 120 - c.used));
    lines.push_back(systemLine(kLinePointsEarned, c.earned));
    BlockOwner sale(lines);
    ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0)
        << boxes->lastText();
    customer = read(kCustomerTable, 0);
    EXPECT_EQ(getI32(customer.data(), customer::kPointBalance.offset), c.balanceAfterSale);
    EXPECT_EQ(getI32(customer.data(), customer::kPointsGranted.offset), c.waitingAfterSale);

    BlockOwner taken(lines);
    ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRefund, taken, nullptr, nullptr, 0)), 0)
        << boxes->lastText();
    customer = read(kCustomerTable, 0);
    EXPECT_EQ(getI32(customer.data(), customer::kPointBalance.offset), 120);
    EXPECT_EQ(getI32(customer.data(), customer::kPointsGranted.offset), c.waiting);
    EXPECT_TRUE(customer == before);
    EXPECT_EQ(FileDBRecGetSize(engine->Table(kCustomerTable)), customers);
  }
  // A return whose customer is no longer in the file makes it again, with
  // its name, and gives it the points the sale used.
  engine->Preferences().SetPointUpdateAtOnce(0);
  Line gone = keyLine(kKeyCustomer, 0, 300, 0);
  putText(gone.data(), 0, 24, "閉店した店");
  putText(gone.data(), line::kCode, line::kCodeLen, "C0099");
  BlockOwner refund({gone, itemLine(1, 1, 100), keyLine(kKeyTrans1, kTenderPoints, 40), keyLine(kKeyTrans1, 1, 68)});
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRefund, refund, nullptr, nullptr, 0)), 0)
      << boxes->lastText();
  const int32_t last = FileDBRecGetSize(engine->Table(kCustomerTable)) - 1;
  const std::vector<uint8_t> made = read(kCustomerTable, last);
  EXPECT_EQ(getText(made.data(), customer::kCode.offset, customer::kCode.size), "C0099");
  EXPECT_EQ(getText(made.data(), customer::kName.offset, customer::kName.size), "閉店した店");
  EXPECT_EQ(getI32(made.data(), customer::kPointBalance.offset), 40);
}

}  // namespace
