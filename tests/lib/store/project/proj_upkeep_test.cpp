// Project upkeep over a project the maker built in a temporary folder: index
// checks that find damaged and dirty indexes and rebuild them in place
// without asking, emptying tables, and the unique-field check before a save.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/store/tables/filedb_internal.h"
#include "lib/store/project/fileproj_internal.h"
#include "lib/store/project/project_definition.h"
#include "lib/store/project/project_writer.h"
#include "lib/store/department_project.h"
#include "lib/store/store_test_support.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "support/scripted_message_box.h"
#include "zemta/errors.h"
#include "zemta/fileproj.h"
#include "zemta/fileproj_upkeep.h"

namespace {

using namespace zemta::fileproj;
using store_test::department;

// 番号 unique; 名前 unique, an empty name allowed, a duplicate savable after
// the user confirms; 区分 indexed but not unique.
const char8_t kDefinitionText[] = u8R"(# upkeep project
project folder="\\Proj\Data\" folders="Res\" "Tab\" "Tab\" "Tab\" "Tab\"
table "部門" fdb=5 id=5 header=16 record=32 file="DEPT"
  hfield "件数" id=500 offset=0 size=4 type=4
  field "番号" id=501 offset=0 size=2 type=4 index="NO" rules=0x80000000
  field "名前" id=502 offset=2 size=20 type=0 index="NAME.BXX" rules=0xE0000000
  field "区分" id=503 offset=22 size=2 type=4 index="KIND"
end
)";
// Views the UTF-8 definition bytes as the narrow string that openProject takes.
const char* const kDefinition = reinterpret_cast<const char*>(kDefinitionText);

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites length bytes at offset without changing the file's size; opening for both in and out
// needs an existing file, so nothing is written to a missing one.
void patch(const std::string& path, std::streamoff at, const void* data, size_t length) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
}

class UpkeepTest : public store_test::DepartmentProject {
 protected:
  void SetUp() override { openProject(kDefinition); }
  // Returns the matching record's number only when FileIdxEqu reports exactly one match for the
  // key; no match or several matches give -1.
  int32_t find(int32_t index, const void* key) {
    int32_t first = -2;
    return FileIdxEqu(table_, index, &first, key) == 1 ? first : -1;
  }

};

TEST_F(UpkeepTest, StartUpCheckRebuildsBrokenIndexesInPlaceWithoutAsking) {
  testing_support::ScriptedMessageBox boxes;
  // A freshly built project has no broken index, and rebuilding asks nothing, so no box appears.
  EXPECT_EQ(FileProjIdxCheck(project_, 0, FILEIDX_CHECK_REBUILD), 0);
  EXPECT_EQ(boxes.count(), 0u);

  // Three kinds of damage: the dirty magic of a write that never finished,
  // an entry whose record no longer has its key, and a file cut short.
  patch(data_ + "NO.bxx", 0, zemta::filedb::kDirtyMagic, 12);
  const uint8_t otherName[] = {'X', 'Y'};
  // 16 header bytes plus one 32-byte record plus the name's offset of 2 is the start of record 1's
  // name. Its first two bytes change, so the NAME entry for that record no longer matches its key.
  patch(data_ + "DEPT.dbf", 16 + 32 + 2, otherName, 2);
  std::vector<char> kind = readAll(data_ + "KIND.bxx");
  // Truncates KIND.bxx to its first 20 bytes.
  std::ofstream(data_ + "KIND.bxx", std::ios::binary | std::ios::trunc).write(kind.data(), 20);

  int32_t numberIndex = FileGetIndexPos(table_, 0, 2, 1);
  // One each for NO, NAME and KIND; rebuilding in place still shows no box.
  EXPECT_EQ(FileProjIdxCheck(project_, 0, FILEIDX_CHECK_REBUILD), 3);
  EXPECT_EQ(boxes.count(), 0u);
  // Checking table 5 alone now finds nothing left to rebuild.
  EXPECT_EQ(FileProjIdxCheck(project_, 5, FILEIDX_CHECK_REBUILD), 0);
  EXPECT_EQ(FileGetIndexPos(table_, 0, 2, 1), numberIndex);

  // The rebuilt indexes find the records as they are now.
  const uint8_t eleven[2] = {11, 0};
  EXPECT_EQ(find(numberIndex, eleven), 1);
  // The rebuilt NAME key is "XY" followed by the bytes the patch left, which these two lines
  // rebuild.
  char name[20] = "XY";
  std::memcpy(name + 2, "業", std::strlen("業"));
  EXPECT_EQ(find(FileGetIndexPos(table_, 2, 20, 1), name), 1);
  const uint8_t kindKey[2] = {1, 0};
  int32_t all = -1;
  // With a start of -1, FileIdxEqu returns the number of matching records: two records have kind
  // 1.
  EXPECT_EQ(FileIdxEqu(table_, FileGetIndexPos(table_, 22, 2, 1), &all, kindKey), 2);
}

TEST_F(UpkeepTest, CheckFlagsShowOrDeleteAndBadArgumentsFail) {
  testing_support::ScriptedMessageBox boxes;
  patch(data_ + "NO.bxx", 0, zemta::filedb::kDirtyMagic, 12);
  int32_t index = FileGetIndexPos(table_, 0, 2, 1);
  // SHOW reports the dirty index with one box, returns 1 and keeps the file.
  EXPECT_EQ(FileIdxCheck(table_, index, FILEIDX_CHECK_SHOW, "[部門] - [番号]"), 1);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.lastText().rfind("インデックスファイル(", 0), 0u);
  EXPECT_NE(boxes.lastText().find("NO.bxx)が壊れています"), std::string::npos);
  EXPECT_EQ(boxes.shown()[0].caption, std::string("ｲﾝﾃﾞｯｸｽﾌｧｲﾙの検査 - [部門] - [番号]"));
  EXPECT_TRUE(std::ifstream(data_ + "NO.bxx").good());
  // DELETE removes the broken file. REBUILD still counts the missing index as broken (1), and
  // afterwards a plain check finds it sound.
  EXPECT_EQ(FileIdxCheck(table_, index, FILEIDX_CHECK_DELETE, nullptr), 1);
  EXPECT_FALSE(std::ifstream(data_ + "NO.bxx").good());
  EXPECT_EQ(FileIdxCheck(table_, index, FILEIDX_CHECK_REBUILD, nullptr), 1);
  EXPECT_EQ(FileIdxCheck(table_, index, 0, nullptr), 0);

  // An unknown index, a null table or project, and an unknown table id each give -1.
  EXPECT_EQ(FileIdxCheck(table_, 99, 0, nullptr), -1);
  EXPECT_EQ(FileIdxCheck(0, 0, 0, nullptr), -1);
  EXPECT_EQ(FileProjIdxCheck(project_, 77, 0), -1);
  EXPECT_EQ(FileProjIdxCheck(0, 0, 0), -1);
}

// Another open holds the index (a register building it again from the
// records, or changing it): the check fails as that open refuses it, and
// neither takes the index for broken nor builds it again over the other's.
TEST_F(UpkeepTest, AnIndexAnotherOpenHoldsIsNeitherBrokenNorBuiltAgain) {
  const int32_t was = ZemtaEnableLastErrorMessage(0);
  const int32_t index = FileGetIndexPos(table_, 0, 2, 1);
  const std::vector<char> before = readAll(data_ + "NO.bxx");
  {
    // An exclusive open stands in for the other open holding the index.
    platform::File building = platform::File::open(data_ + "NO.bxx", platform::kFileRead | platform::kFileWrite,
                                                   platform::kShareNone, platform::kOpenExisting);
    ASSERT_TRUE(building.isOpen());
    for (uint32_t flags : {0u, static_cast<uint32_t>(FILEIDX_CHECK_REBUILD)}) {
      platform::setLastError(0);
      EXPECT_EQ(FileIdxCheck(table_, index, flags, nullptr), -1) << flags;
      EXPECT_EQ(platform::lastError(), platform::kErrorSharingViolation) << flags;
    }
  }
  // Neither the plain check nor the rebuild wrote to the held index.
  EXPECT_EQ(readAll(data_ + "NO.bxx"), before);
  // Once the holder's handle closes at the end of the block, the same index checks sound.
  EXPECT_EQ(FileIdxCheck(table_, index, 0, nullptr), 0);
  ZemtaEnableLastErrorMessage(was);
}

TEST_F(UpkeepTest, EmptyingLeavesZeroedHeaderNoRecordsAndEmptyIndexes) {
  // Count 3 with nonzero bytes after it, so the test shows that emptying zeroes the whole 16-byte
  // header.
  const uint8_t header[16] = {3, 0, 0, 0, 9, 9, 9, 9};
  ASSERT_EQ(FileDBWrite(table_, 0, header, sizeof header), 16);
  ASSERT_EQ(FileProjDeleteDB(project_, 5), 0);
  EXPECT_EQ(FileDBRecGetSize(table_), 0);
  std::vector<char> file = readAll(data_ + "DEPT.dbf");
  // Only the zeroed header is left in the table file.
  EXPECT_EQ(file, std::vector<char>(16, 0));
  const uint8_t ten[2] = {10, 0};
  EXPECT_EQ(find(FileGetIndexPos(table_, 0, 2, 1), ten), -1);
  // Emptied indexes are not counted as broken.
  EXPECT_EQ(FileProjIdxCheck(project_, 0, 0), 0);
  // The emptied table takes records again, its indexes with them.
  ASSERT_EQ(FileDBRecWrite(table_, 0, department(10, "新").data()), 0);
  EXPECT_EQ(find(FileGetIndexPos(table_, 0, 2, 1), ten), 0);
  // Id 0 also empties this table, while the unknown id 77 is refused.
  EXPECT_EQ(FileProjDeleteDB(project_, 0), 0);
  EXPECT_EQ(FileDBRecGetSize(table_), 0);
  EXPECT_EQ(FileProjDeleteDB(project_, 77), -1);
}

TEST_F(UpkeepTest, DuplicateCheckOnUniqueFields) {
  testing_support::ScriptedMessageBox boxes;
  // A made-up non-null owner; with a null owner the refusals below show no box.
  HWND window = reinterpret_cast<HWND>(0x1234);
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    int32_t number;
    HWND owner;
    // Result 0 means savable, 3 refused, 1 savable after the user confirmed. A number of -1 is a
    // new record; 1 is record 1, which is not taken as its own duplicate.
    int answer;  // 0: no box expected
    int32_t result;
  };
  const Case cases[] = {
      {"new unique number and name", department(20, "人事"), -1, nullptr, 0, 0},
      {"empty name is exempt", department(21, ""), -1, nullptr, 0, 0},
      {"taken number, nobody to tell", department(10, "人事"), -1, nullptr, 0, 3},
      {"taken number, told", department(10, "人事"), -1, window, platform::kIdOk, 3},
      {"taken name, cancelled", department(22, "営業"), -1, window, platform::kIdCancel, 3},
      {"taken name, forced", department(22, "営業"), -1, window, platform::kIdOk, 1},
      {"existing record unchanged", department(11, "営業"), 1, window, 0, 0},
      {"existing record takes another's number", department(12, "営業"), 1, window, platform::kIdOk, 3},
      {"existing record keeps its number, new name", department(11, "企画"), 1, window, 0, 0},
  };
  for (const auto& c : cases) {
    boxes.clear();
    if (c.answer) boxes.answer(c.answer);
    // A mutable copy, because the check takes a non-const record pointer.
    std::vector<uint8_t> record = c.record;
    EXPECT_EQ(FileProjIdxDupCheck(project_, 5, record.data(), c.number, c.owner), c.result) << c.what;
    EXPECT_EQ(boxes.count(), c.answer ? 1u : 0u) << c.what;
  }
  boxes.clear();
  boxes.answer(platform::kIdOk);
  std::vector<uint8_t> record = department(10, "人事");
  // The result is already covered above; only the box is checked here.
  FileProjIdxDupCheck(project_, 5, record.data(), -1, window);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.lastText(), std::string("追加保存（新規登録）に失敗しました\n\n番号を重複して使用することは禁止されています"));
  EXPECT_EQ(boxes.shown()[0].caption, std::string("部門"));
  EXPECT_EQ(boxes.shown()[0].style & platform::kMbIconMask, static_cast<uint32_t>(platform::kMbIconWarning));

  // Table 0, the unknown id 77 and a null record are each refused with -1.
  EXPECT_EQ(FileProjIdxDupCheck(project_, 0, record.data(), -1, nullptr), -1);
  EXPECT_EQ(FileProjIdxDupCheck(project_, 77, record.data(), -1, nullptr), -1);
  EXPECT_EQ(FileProjIdxDupCheck(project_, 5, nullptr, -1, nullptr), -1);
}

}  // namespace
