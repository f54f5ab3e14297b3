// Indexes spoiled while the register was shut, after a use of the folder
// that ended with its files on the disk (the start then walks no index):
// each is met by the look-up that needs it, built again from its table and
// told in one box naming the table and the index, and the sale goes on
// with the right record.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/sale_lines.h"
#include "platform/base/path.h"
#include "support/commit_code.h"
#include "support/damage_told.h"
#include "support/temp_folder.h"
#include "zemta/fileproj_upkeep.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::itemLine;
using varnex_test::keyLine;
using varnex_test::Line;
using varnex_test::systemLine;
namespace fs = std::filesystem;

namespace {

const char kDiskCheck[] = "スキャンディスク";

// One searched index of the project: its file, its table, how a key reads
// out of a record and how the register looks it up, and a sale that rings
// the record (empty when sales do not look the table up by this key).
struct Searched {
  const char* index;
  TableIndex table;
  std::function<std::string(const uint8_t*)> keyOf;
  std::function<int32_t(CRegCom&, const std::string&, uint8_t*)> find;
  std::function<std::vector<Line>(const std::string&, const uint8_t*)> sale;
};

std::vector<Line> paid(std::vector<Line> lines, int32_t amount) {
  lines.push_back(varnex_test::totalLine());
  lines.push_back(systemLine(0, amount));
  lines.push_back(keyLine(kKeyTrans1, kTenderCash, amount));
  return lines;
}

const std::vector<Searched>& searched() {
  static const std::vector<Searched> all = {
      {"PLU_CODE.BXX", kPluTable, [](const uint8_t* r) { return getText(r, plu::kCode.offset, plu::kCode.size); },
       [](CRegCom& e, const std::string& code, uint8_t* r) { return e.GetPluRecord(code.c_str(), r); },
       [](const std::string& code, const uint8_t* r) {
         return paid({itemLine(getU16(r, plu::kDepartment.offset), 1, 100, code)}, 100);
       }},
      {"DPT_NO.BXX", kDepartmentTable,
       [](const uint8_t* r) { return std::to_string(getU16(r, department::kNumber.offset)); },
       [](CRegCom& e, const std::string& number, uint8_t* r) {
         return e.GetDepartmentRecord(static_cast<uint32_t>(std::stoul(number)), r);
       },
       [](const std::string& number, const uint8_t*) {
         return paid({itemLine(static_cast<uint16_t>(std::stoul(number)), 1, 100)}, 100);
       }},
      {"CST_CODE.BXX", kCustomerTable,
       [](const uint8_t* r) { return getText(r, customer::kCode.offset, customer::kCode.size); },
       [](CRegCom& e, const std::string& code, uint8_t* r) { return e.GetCustomerRecord(code.c_str(), r); },
       [](const std::string& code, const uint8_t*) {
         Line heading = keyLine(kKeyCustomer, 0, 0, 0);
         putText(heading.data(), line::kCode, line::kCodeLen, code);
         return paid({heading, itemLine(5, 1, 500)}, 500);
       }},
      {"CAS_NO.BXX", kClerkTable, [](const uint8_t* r) { return std::to_string(getU16(r, clerk::kNumber.offset)); },
       [](CRegCom& e, const std::string& number, uint8_t* r) {
         return e.GetClerkRecord(static_cast<uint32_t>(std::stoul(number)), r);
       },
       nullptr},
      {"FKL_POS.BXX", kKeyLayoutTable,
       [](const uint8_t* r) { return std::to_string(getU16(r, keylayout::kPosition.offset)); },
       [](CRegCom& e, const std::string& position, uint8_t* r) {
         return e.GetKeyByPosition(static_cast<uint16_t>(std::stoul(position)), r);
       },
       nullptr},
  };
  return all;
}

// The damages of one group: a byte past the index's header and its root's
// place turned over, at a spread of offsets (group g of kGroups takes every
// kGroups-th of them), or a node's worth of bytes zeroed (-1: the root's
// node, -2: the node in the middle of the file).
constexpr int kGroups = 4;
constexpr int64_t kStride = 37;

std::vector<int64_t> damagesOf(const fs::path& index, int group) {
  std::vector<int64_t> at;
  const auto size = static_cast<int64_t>(fs::file_size(index));
  for (int64_t n = 0, byte = 48 + 4 + 3; byte < size; byte += kStride, ++n)
    if (n % kGroups == group) at.push_back(byte);
  if (group == 0) at.push_back(-1);
  if (group == 1) at.push_back(-2);
  return at;
}

void spoil(const fs::path& index, int64_t at) {
  std::string bytes = testing_support::fileBytes(index.string());
  if (at >= 0) {
    bytes[static_cast<size_t>(at)] = static_cast<char>(~bytes[static_cast<size_t>(at)]);
  } else {
    int32_t root = 0;
    std::memcpy(&root, bytes.data() + 48, sizeof root);
    // A node runs from its place to the next node's: at least 256 bytes.
    const size_t from = at == -1 ? static_cast<size_t>(root) : bytes.size() / 2;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())),
              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from + 256, bytes.size())), '\0');
  }
  testing_support::writeFileBytes(index.string(), bytes);
}

class SpoiledIndexTest : public varnex_test::DemoProject,
                         public ::testing::WithParamInterface<std::tuple<size_t, int>> {
 protected:
  // A register started on the folder as the program starts it: the last
  // use ended on the disk, and it holds the folder alone.
  void startRegister() {
    engine = std::make_unique<CRegCom>();
    engine->SetDataFolder(folder.string());
    engine->SetLastUseEndedOnDisk(true);
    engine->SetHoldsFolderAlone(true);
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
  }
};

TEST_P(SpoiledIndexTest, EveryKeyAnswersItsRecordAndEverySaleGoesIn) {
  const Searched& s = searched()[std::get<0>(GetParam())];
  const fs::path index = folder / "LocDat" / s.index;
  ASSERT_TRUE(fs::exists(index));
  std::vector<std::string> keys;
  std::vector<int32_t> answers;
  std::string tablePath;
  {
    ASSERT_TRUE(open()) << boxes->lastText();
    const int32_t count = FileDBRecGetSize(engine->Table(s.table));
    for (int32_t n = 0; n < count; ++n) keys.push_back(s.keyOf(read(s.table, n).data()));
    // What each key answers from the sound index: a key two records share
    // answers one of them, a record with no key (the totals) none.
    for (const std::string& key : keys) {
      uint8_t r[512] = {};
      answers.push_back(s.find(*engine, key, r));
    }
    char path[300] = {};
    FileDBGetPathName(engine->Table(s.table), path);
    tablePath = platform::mapPath(path);
    engine.reset();
  }
  ASSERT_FALSE(keys.empty());
  keepStart();
  for (const int64_t at : damagesOf(index, std::get<1>(GetParam()))) {
    SCOPED_TRACE(std::string(s.index) + " damaged at " + std::to_string(at));
    fs::remove_all(folder);
    varnex_test::copyFolder(start, folder);
    spoil(index, at);
    const std::string spoiled = testing_support::fileBytes(index.string());
    boxes->clear();
    startRegister();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    for (size_t n = 0; n < keys.size(); ++n) {
      uint8_t r[512] = {};
      ASSERT_EQ(s.find(*engine, keys[n], r), answers[n]) << "key " << keys[n] << "; " << boxes->lastText();
      if (answers[n] < 0) continue;
      EXPECT_EQ(s.keyOf(r), keys[n]);
      if (!s.sale) continue;
      BlockOwner sale(s.sale(keys[n], r));
      EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0)
          << "key " << keys[n] << "; " << boxes->lastText();
    }
    if (!s.sale) {
      BlockOwner sale(paid({itemLine(5, 1, 500)}, 500));
      EXPECT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, sale, nullptr, nullptr, 0)), 0)
          << boxes->lastText();
    }
    // A damage the look-ups met is told once, the index built again; one
    // they never met (a byte no look-up reads) is left for the next walk.
    ASSERT_LE(boxes->count(), 1u) << boxes->lastText();
    const bool rebuilt = testing_support::fileBytes(index.string()) != spoiled;
    EXPECT_EQ(boxes->count(), rebuilt ? 1u : 0u) << boxes->lastText();
    if (rebuilt) {
      EXPECT_EQ(FileProjIdxCheck(engine->Project(), 0, 0), 0);
    }
    if (boxes->count() == 1) {
      EXPECT_NE(boxes->lastText().find("\n" + tablePath + "\n" + index.string() + "\n"), std::string::npos)
          << boxes->lastText();
      EXPECT_EQ(boxes->lastText().find(kDiskCheck), std::string::npos) << boxes->lastText();
      const std::string log = testing_support::fileBytes((folder / "Error.log").string());
      EXPECT_NE(log.find(index.string()), std::string::npos) << log;
    }
    engine.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIndex, SpoiledIndexTest,
                         ::testing::Combine(::testing::Range<size_t>(0, 5), ::testing::Range(0, kGroups)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, int>>& info) {
                           std::string name = searched()[std::get<0>(info.param)].index;
                           name = name.substr(0, name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                           return name + "_Group" + std::to_string(std::get<1>(info.param));
                         });

// An index spoiled while the register was shut, and a sale of this
// register that changes it (a new customer early in the rush), after which
// the register's own hold keeps it marked as under change: no other writer
// touches a folder the register holds alone, so what the look-ups meet is
// damage all the same, built again and told once, and the customer keyed
// after the sale answers as the records do.
class OwnHoldTest : public varnex_test::DemoProject {};

TEST_F(OwnHoldTest, ARebuildUnderTheRegistersOwnHoldIsTold) {
  ASSERT_TRUE(open()) << boxes->lastText();
  const std::string first = getText(read(kCustomerTable, 0).data(), customer::kCode.offset, customer::kCode.size),
                    second = getText(read(kCustomerTable, 1).data(), customer::kCode.offset, customer::kCode.size);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  engine.reset();
  // The first customer's entry points at the second's record (an entry is
  // the record's place, 4 bytes, then the key).
  const fs::path index = folder / "LocDat" / "CST_CODE.BXX";
  std::string bytes = testing_support::fileBytes(index.string());
  const size_t a = bytes.find(first), b = bytes.find(second);
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && a >= 4 && b >= 4);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(b - 4), 4, bytes.begin() + static_cast<std::ptrdiff_t>(a - 4));
  testing_support::writeFileBytes(index.string(), bytes);

  engine = std::make_unique<CRegCom>();
  engine->SetDataFolder(folder.string());
  engine->SetLastUseEndedOnDisk(true);
  engine->SetHoldsFolderAlone(true);
  ASSERT_TRUE(open()) << boxes->lastText();
  engine->Preferences().SetManager(read(kClerkTable, 0).data());
  Line heading = keyLine(kKeyCustomer, 0, 0, 0);
  putText(heading.data(), line::kCode, line::kCodeLen, "C9999");
  BlockOwner newCustomer(paid({heading, itemLine(5, 1, 500)}, 500));
  boxes->clear();
  ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, newCustomer, nullptr, nullptr, 0)), 0);
  uint8_t r[256] = {};
  EXPECT_EQ(engine->GetCustomerRecord(first.c_str(), r), 0);
  EXPECT_EQ(getText(r, customer::kCode.offset, customer::kCode.size), first);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find(index.string()), std::string::npos) << boxes->lastText();
  const std::string log = testing_support::fileBytes((folder / "Error.log").string());
  EXPECT_NE(log.find(index.string()), std::string::npos) << log;
  EXPECT_NE(log.find("damaged, told"), std::string::npos) << log;
  EXPECT_EQ(log.find("a writer had stopped inside its change"), std::string::npos) << log;
}

}  // namespace
