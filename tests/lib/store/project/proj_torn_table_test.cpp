// A table whose last record a kill cut short opens without that part record,
// kept in "<table>.cut" beside it first; a table file written with another
// record length (its indexes say so) is refused and left as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/store/department_project.h"
#include "lib/store/store_test_support.h"
#include "platform/base/path.h"
#include "lib/container/container_test_support.h"
#include "support/damage_told.h"
#include "support/kill_loop.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"

namespace {

// Departments with an index; a log of 16-byte lines with none.
const char8_t kDefinitionText[] = u8R"(# torn table project
project folder="\\Proj\Data\" folders="Res\" "Tab\" "Tab\" "Tab\" "Tab\"
table "部門" fdb=5 id=5 header=16 record=32 file="DEPT"
  hfield "件数" id=500 offset=0 size=4 type=4
  field "番号" id=501 offset=0 size=2 type=4 index="NO"
  field "名前" id=502 offset=2 size=20 type=0
end
table "記録" fdb=6 id=6 header=0 record=16 file="LOG"
  field "行" id=601 offset=0 size=16 type=0
end
)";
const char* const kDefinition = reinterpret_cast<const char*>(kDefinitionText);
// The first bytes of a fourth department.
const std::string kDeptTail("\x0D\x00half a rec", 12);

class TornTableTest : public store_test::DepartmentProject {
 protected:
  void SetUp() override {
    openProject(kDefinition);
    FileDBHandle log = FileProjGetFdb(project_, 6);
    ASSERT_NE(log, 0u);
    ASSERT_EQ(FileDBRecWrite(log, 0, "sold 1 at 100 \r\n"), 0);
    FileProjClose(project_);
    project_ = 0;
  }
  std::string file(const std::string& name) { return data_ + name; }
  FileProjHandle openAgain() { return FileProjOpen(catalog_.c_str(), 5, nullptr); }
  void append(const std::string& name, const std::string& bytes) {
    store_test::writeFileBytes(file(name), store_test::fileBytes(file(name)) + bytes);
  }
  // The files the last open cut, in order.
  std::vector<std::string> cutFiles() {
    std::vector<std::string> files;
    char path[300] = {};
    for (int32_t n = 0; FileProjGetPathName(0, path, FILEPROJ_PATH_CUT_ON_OPEN - n, nullptr) == 0 && path[0]; ++n)
      files.push_back(platform::mapPath(path));
    return files;
  }
  static std::string kept(int64_t offset, const std::string& tail) {
    return std::to_string(offset) + " " + std::to_string(tail.size()) + "\r\n" + tail;
  }
};

TEST_F(TornTableTest, ATornTailIsKeptBesideEveryCutTableAndAllAreNamed) {
  const std::string dept = store_test::fileBytes(file("DEPT.dbf"));
  const std::string log = store_test::fileBytes(file("LOG.dbf"));
  ASSERT_EQ(dept.size(), 16u + 3 * 32);
  append("DEPT.dbf", kDeptTail);
  append("LOG.dbf", "sold 2 a");
  project_ = openAgain();
  ASSERT_NE(project_, 0u);
  EXPECT_EQ(FileDBRecGetSize(FileProjGetFdb(project_, 5)), 3);
  EXPECT_EQ(FileDBRecGetSize(FileProjGetFdb(project_, 6)), 1);
  EXPECT_EQ(cutFiles(), (std::vector<std::string>{file("DEPT.dbf"), file("LOG.dbf")}));
  EXPECT_EQ(store_test::fileBytes(file("DEPT.dbf")), dept);
  EXPECT_EQ(store_test::fileBytes(file("LOG.dbf")), log);
  EXPECT_EQ(store_test::fileBytes(file("DEPT.cut")), kept(112, kDeptTail));
  EXPECT_EQ(store_test::fileBytes(file("LOG.cut")), kept(16, "sold 2 a"));
  FileProjClose(project_);

  // A later cut keeps the earlier one's bytes.
  append("LOG.dbf", "sold 3");
  project_ = openAgain();
  ASSERT_NE(project_, 0u);
  EXPECT_EQ(cutFiles(), (std::vector<std::string>{file("LOG.dbf")}));
  EXPECT_EQ(store_test::fileBytes(file("LOG.cut")), kept(16, "sold 2 a") + kept(16, "sold 3"));
}

// The catalog says 40-byte records of a file its index knows as 32-byte
// ones: cut to whole 40-byte records, every record would open shifted.
TEST_F(TornTableTest, ATableOfAnotherLayoutIsRefusedAndLeftAsItIs) {
  std::string catalog = store_test::fileBytes(catalog_);
  const size_t recordLenAt = 1152 + 30;  // the first table record's record length
  ASSERT_EQ(store_test::getLe(catalog, recordLenAt, 2), 32u);
  store_test::putLe(catalog, recordLenAt, 40, 2);
  store_test::writeFileBytes(catalog_, catalog);
  const std::string dept = store_test::fileBytes(file("DEPT.dbf"));
  ASSERT_NE((dept.size() - 16) % 40, 0u);
  EXPECT_EQ(openAgain(), 0u);
  EXPECT_EQ(store_test::fileBytes(file("DEPT.dbf")), dept);
  EXPECT_FALSE(std::filesystem::exists(file("DEPT.cut")));
  EXPECT_TRUE(cutFiles().empty());
  char failed[300] = {};
  ASSERT_EQ(FileProjGetPathName(0, failed, FILEPROJ_PATH_FAILED_OPEN, nullptr), 0);
  EXPECT_EQ(platform::mapPath(failed), file("DEPT.dbf"));
}

// Killed at each write of the open that cuts: the next open has every whole
// record, and each torn tail is in its ".cut" file once.
TEST_F(TornTableTest, AnOpenKilledAtEachWriteLosesNoBytesAndKeepsEachOnce) {
  append("DEPT.dbf", kDeptTail);
  append("LOG.dbf", "sold 2 a");
  const std::string tornDept = store_test::fileBytes(file("DEPT.dbf"));
  const std::string tornLog = store_test::fileBytes(file("LOG.dbf"));
  auto open = [&] {
    if (FileProjHandle p = openAgain()) FileProjClose(p);
  };
  const varnex_test::Writes writes = varnex_test::countWrites(open);
  // The open did the work the kills break into: each tail kept, then cut.
  auto firstOf = [&](const std::string& name, bool cut) {
    for (size_t i = 0; i < writes.size(); ++i)
      if (writes[i].path == file(name) && (writes[i].count == 0) == cut) return static_cast<int64_t>(i);
    return int64_t{-1};
  };
  ASSERT_GE(firstOf("DEPT.cut", false), 0);
  ASSERT_GT(firstOf("DEPT.dbf", true), firstOf("DEPT.cut", false));
  ASSERT_GT(firstOf("LOG.dbf", true), firstOf("LOG.cut", false));
  ASSERT_GE(firstOf("LOG.cut", false), 0);
  const std::string wholeDept = tornDept.substr(0, 112), wholeLog = tornLog.substr(0, 16);

  for (const varnex_test::KillPoint& at : varnex_test::everyKillPoint(writes)) {
    SCOPED_TRACE(at.text());
    std::filesystem::remove(file("DEPT.cut"));
    std::filesystem::remove(file("LOG.cut"));
    store_test::writeFileBytes(file("DEPT.dbf"), tornDept);
    store_test::writeFileBytes(file("LOG.dbf"), tornLog);
    ASSERT_TRUE(varnex_test::killedAt(at, open));
    FileProjHandle p = 0;
    {
      const container_test::Reports reports;
      p = openAgain();
      EXPECT_EQ(varnex_test::damageTold(reports.boxes()), "");
    }
    ASSERT_NE(p, 0u);
    EXPECT_EQ(store_test::fileBytes(file("DEPT.dbf")), wholeDept);
    EXPECT_EQ(store_test::fileBytes(file("LOG.dbf")), wholeLog);
    EXPECT_EQ(store_test::fileBytes(file("DEPT.cut")), kept(112, tornDept.substr(112)));
    EXPECT_EQ(store_test::fileBytes(file("LOG.cut")), kept(16, tornLog.substr(16)));
    FileProjClose(p);
  }
}

}  // namespace
