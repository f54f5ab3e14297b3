// Tables cut short while the register was shut (a file system that kept
// only a file's first blocks, a copy cut off): at every record boundary
// (one record short as much as to nothing) and inside every record. A
// start after a clean close and one after a kill
// never take such a table as whole: either the register stays shut with a
// box naming the file, or it opens and every key answers its own record,
// every missing one named in a box, and a sale posts its totals. A second
// start of each kind comes to the same.
#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/sale_lines.h"
#include "support/commit_code.h"
#include "support/kill_loop.h"
#include "support/shares.h"
#include "support/temp_folder.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::systemLine;
namespace fs = std::filesystem;

namespace {

struct Table {
  const char* file;
  TableIndex table;
};

const Table kCutTables[] = {
    {"POS_FKL.DBF", kKeyLayoutTable}, {"POS_BAS.DBF", kSettingsTable}, {"POS_CST.DBF", kCustomerTable},
    {"POS_DPT.DBF", kDepartmentTable}, {"POS_PLU.DBF", kPluTable},     {"POS_GRP.DBF", kGroupTable},
    {"POS_CAS.DBF", kClerkTable},     {"POS_TR1.DBF", kTrans1Table},   {"POS_TR2.DBF", kTrans2Table},
    {"POS_TR3.DBF", kTrans3Table},    {"POS_FIX.DBF", kFixedTotalTable},
};

// One cut of the sweep: the table and the bytes it keeps.
struct CutAt {
  size_t table;
  int64_t kept;
};

// Every cut of a table of `count` records: at each record boundary short of
// its end (none kept to all but one) and in the middle of each record.
void cutsOf(size_t table, int32_t count, int32_t length, std::vector<CutAt>& cuts) {
  for (int32_t n = 0; n < count; ++n) {
    cuts.push_back({table, int64_t{n} * length});
    cuts.push_back({table, int64_t{n} * length + length / 2});
  }
}

// Each cut costs four starts, a look-up of every key and a sale of each
// department: the cuts of all the tables are shared out among tests of a
// share each.
constexpr size_t kCutShares = 24;

std::vector<varnex_test::Line> paidDepartment(uint16_t department, int32_t amount) {
  return {itemLine(department, 1, amount), varnex_test::totalLine(), systemLine(0, amount),
          keyLine(kKeyTrans1, kTenderCash, amount)};
}

class CutTableTest : public varnex_test::DemoProject {
 protected:
  // A start as the program makes it: after a close with the files on the
  // disk (clean) or after a kill.
  bool startRegister(bool clean) {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    engine->SetLastUseEndedOnDisk(clean);
    engine->SetHoldsFolderAlone(true);
    return open();
  }
  std::string told() const {
    std::string all;
    for (const auto& box : boxes->shown()) all += box.text + "\n--\n";
    return all;
  }
  // Every key a clerk may key, by the table that answers it.
  struct Keys {
    std::vector<std::string> plu, customers;
    std::vector<uint32_t> departments, clerks;
    std::vector<uint16_t> positions, transKeys;
  };
  Keys keysOf() {
    Keys k;
    auto each = [&](TableIndex t, auto take) {
      const int32_t count = FileDBRecGetSize(engine->Table(t));
      for (int32_t n = 0; n < count; ++n) take(read(t, n));
    };
    each(kPluTable, [&](const std::vector<uint8_t>& r) {
      const std::string code = getText(r.data(), plu::kCode.offset, plu::kCode.size);
      if (!code.empty()) k.plu.push_back(code);
    });
    each(kCustomerTable, [&](const std::vector<uint8_t>& r) {
      const std::string code = getText(r.data(), customer::kCode.offset, customer::kCode.size);
      if (!code.empty()) k.customers.push_back(code);
    });
    each(kDepartmentTable,
         [&](const std::vector<uint8_t>& r) { k.departments.push_back(getU16(r.data(), department::kNumber.offset)); });
    each(kClerkTable, [&](const std::vector<uint8_t>& r) { k.clerks.push_back(getU16(r.data(), clerk::kNumber.offset)); });
    each(kKeyLayoutTable, [&](const std::vector<uint8_t>& r) {
      const uint16_t position = getU16(r.data(), keylayout::kPosition.offset);
      if (position != 0) k.positions.push_back(position);
      TableIndex t;
      int32_t record;
      const uint16_t code = getU16(r.data(), keylayout::kFunction.offset);
      uint8_t key[64];
      if (transKeyPlace(code, &t, &record) && engine->GetTransKeyRecord(code, key) >= 0) k.transKeys.push_back(code);
    });
    return k;
  }
  // The cut's file left as the cut leaves it at two starts of each kind.
  void checkCut(const CutAt& at, const Keys& keys);
};

void CutTableTest::checkCut(const CutAt& at, const Keys& keys) {
  const Table& cutTable = kCutTables[at.table];
  const fs::path file = folder / "LocDat" / cutTable.file;
  const int64_t kept = at.kept;
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "after a clean close" : "after a kill");
    fs::remove_all(folder);
    varnex_test::copyFolder(start, folder);
    fs::resize_file(file, static_cast<uintmax_t>(kept));
    std::string firstTold;
    bool firstOpened = false;
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first start" : "second start");
      boxes->clear();
      const bool opened = startRegister(clean);
      const std::string text = told();
      if (round == 0) {
        firstOpened = opened;
        firstTold = text;
      } else {
        // The same outcome: a start that opened once never refuses the next
        // time, and a refusal stands, naming the same.
        EXPECT_EQ(opened, firstOpened) << text;
        if (!opened) {
          EXPECT_EQ(text, firstTold);
        }
      }
      // A torn last record the first start cut off and named is told: the
      // second finds the table whole, one record shorter.
      const bool named = text.find(file.string()) != std::string::npos ||
                         (round == 1 && firstOpened && firstTold.find(file.string()) != std::string::npos);
      if (!opened) {
        EXPECT_TRUE(named) << text;
        engine.reset();
        continue;
      }
      // Opened: whatever the table lost is named, and nothing answers wrong.
      bool missing = false;
      uint8_t r[512];
      for (const std::string& code : keys.plu) {
        const int32_t found = engine->GetPluRecord(code.c_str(), r);
        if (found == 0) {
          EXPECT_EQ(getText(r, plu::kCode.offset, plu::kCode.size), code);
        }
        missing = missing || found != 0;
      }
      for (const std::string& code : keys.customers) {
        const int32_t found = engine->GetCustomerRecord(code.c_str(), r);
        if (found == 0) {
          EXPECT_EQ(getText(r, customer::kCode.offset, customer::kCode.size), code);
        }
        missing = missing || found != 0;
      }
      for (const uint32_t number : keys.departments) {
        const int32_t found = engine->GetDepartmentRecord(number, r);
        if (found == 0) {
          EXPECT_EQ(getU16(r, department::kNumber.offset), number);
        }
        missing = missing || found != 0;
      }
      for (const uint32_t number : keys.clerks) {
        const int32_t found = engine->GetClerkRecord(number, r);
        if (found == 0) {
          EXPECT_EQ(getU16(r, clerk::kNumber.offset), number);
        }
        missing = missing || found != 0;
      }
      for (const uint16_t position : keys.positions) missing = missing || engine->GetKeyByPosition(position, r) < 0;
      for (const uint16_t code : keys.transKeys) missing = missing || engine->GetTransKeyRecord(code, r) < 0;
      // The settings' record and the fixed totalizers every sale posts to.
      missing = missing || FileDBRecGetSize(engine->Table(kSettingsTable)) < 1 ||
                FileDBRecGetSize(engine->Table(kFixedTotalTable)) < fixedtotal::kSlots;
      if (missing) {
        EXPECT_TRUE(named) << told();
      }
      // A sale of each department still there posts its totals there.
      engine->Preferences().SetManager(read(kClerkTable, 0).data());
      for (const uint32_t number : keys.departments) {
        if (number == 0 || engine->GetDepartmentRecord(number, r) != 0) continue;
        const int32_t before = getI32(r, department::kAmount.offset);
        BlockOwner sale(paidDepartment(static_cast<uint16_t>(number), 100));
        EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0)
            << told();
        ASSERT_EQ(engine->GetDepartmentRecord(number, r), 0);
        EXPECT_EQ(getI32(r, department::kAmount.offset), before + 100) << "department " << number;
      }
      engine.reset();
    }
  }
}

using EveryTableAndCut = varnex_test::Shares<CutTableTest>;

TEST_P(EveryTableAndCut, NeverTakenAsWhole) {
  ASSERT_TRUE(open()) << boxes->lastText();
  std::vector<CutAt> cuts;
  for (size_t t = 0; t < std::size(kCutTables); ++t) {
    const int32_t count = FileDBRecGetSize(engine->Table(kCutTables[t].table));
    ASSERT_GT(count, 0) << kCutTables[t].file;
    cutsOf(t, count, FileDBRecGetFieldSize(engine->Table(kCutTables[t].table)), cuts);
  }
  const Keys keys = keysOf();
  engine.reset();
  keepStart();
  for (const CutAt& at : varnex_test::shareOf(cuts, share(), kCutShares)) {
    SCOPED_TRACE(std::string(kCutTables[at.table].file) + " cut to " + std::to_string(at.kept) + " bytes");
    checkCut(at, keys);
  }
}

VARNEX_SHARES(EveryTableAndCut, kCutShares);

}  // namespace
