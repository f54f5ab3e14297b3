// The receipt tool (prtreceipt) beside the register: its engine only reads,
// so the data folder stays byte for byte, and time for time, as it was
// (apart from the receipt it prints); what is not a receipt number or a day
// is refused with the usage line, and a day without a file is told by the
// tool's own line alone.
#include <sys/wait.h>

#include <initializer_list>
#include <map>
#include <utility>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_link.h"
#include "app/register/sale_lines.h"
#include "support/build_paths.h"
#include "support/commit_code.h"

using namespace varnex::reg;
using varnex_test::BlockOwner;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace varnex_test {

// Every file and folder below a folder, the receipts the tool prints apart:
// a file by its bytes and time, a folder by its time.
inline std::map<std::string, std::pair<std::string, fs::file_time_type>> bytesAndTimes(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->path().filename() == "receipts" && it->is_directory()) {
      it.disable_recursion_pending();
      continue;
    }
    entries[name] = {it->is_regular_file() ? testing_support::fileBytes(it->path().string()) : std::string(),
                     fs::last_write_time(it->path())};
  }
  return entries;
}

// Runs the receipt tool on the folder with the arguments; its exit status,
// and what it said on its standard error.
inline int runReceiptTool(const fs::path& folder, const std::string& arguments, std::string* said) {
  const fs::path err = folder.string() + ".tool-err";
  const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \"") +
                              VARNEX_PRTRECEIPT + "\" \"" + folder.string() + "\" " + arguments + " > /dev/null 2> \"" +
                              err.string() + "\"";
  const int status = std::system(command.c_str());
  if (said) *said = testing_support::fileBytes(err.string());
  fs::remove(err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varnex_test

namespace {

using varnex_test::bytesAndTimes;
using varnex_test::runReceiptTool;

class ReceiptToolTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open()) << boxes->lastText();
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    BlockOwner block({varnex_test::itemLine(1, 2, 128, varnex_test::demoJan(1)), varnex_test::totalLine(),
                      varnex_test::keyLine(kKeyTrans1, 1, 256)});
    ASSERT_EQ(CommitCode(engine->Journals().PrfUpdate(kModeRegister1, block, nullptr, nullptr, 0)), 0)
        << boxes->lastText();
  }

  // The register gone, the folder as the shop left it (a receipt printed
  // before, so that its folder is there), then the tool prints receipt 1:
  // nothing of the folder changed.
  void expectToolWritesNothing() {
    engine.reset();
    fs::create_directories(folder / "receipts");
    const auto before = bytesAndTimes(folder);
    std::string said;
    ASSERT_EQ(runReceiptTool(folder, "1", &said), 0) << said;
    const auto after = bytesAndTimes(folder);
    for (const auto& [name, entry] : before) {
      const auto found = after.find(name);
      if (found == after.end()) {
        ADD_FAILURE() << name << " is gone";
        continue;
      }
      EXPECT_TRUE(found->second.first == entry.first) << name << ": its bytes changed";
      EXPECT_TRUE(found->second.second == entry.second) << name << ": its time changed";
    }
    for (const auto& [name, entry] : after)
      if (!before.count(name)) ADD_FAILURE() << name << " was made";
  }
};

TEST_F(ReceiptToolTest, CurrentProjectStaysAsItWas) { expectToolWritesNothing(); }

// A project of an earlier release, whose link record of the PLU items'
// purchase price still has its old 4 bytes: the register's start brings it
// up to date, the tool leaves it.
TEST_F(ReceiptToolTest, OlderProjectStaysAsItWas) {
  std::vector<uint8_t> old(kTables[kOdbcLinkTable].recordLen, 0);
  putU32(old.data(), odbclink::kKind.offset, odbclink::kPlu);
  putU16(old.data(), odbclink::kFieldOffset.offset, odbcplu::kPurchasePrice.offset);
  putU16(old.data(), odbclink::kFieldSize.offset, 4);
  write(kOdbcLinkTable, FileDBRecGetSize(engine->Table(kOdbcLinkTable)), old);
  expectToolWritesNothing();
}

// Each case starts the tool (slow in the checking build): the receipt
// numbers and the days refused are two tests.
class RefusedArgumentsTest : public ReceiptToolTest {
 protected:
  void expectUsageLine(std::initializer_list<const char*> cases) {
    engine->ReleaseHolds();
    const std::string usage = "usage: prtreceipt <data folder> <receipt number> [<date YYYYMMDD>]\n";
    for (const char* arguments : cases) {
      std::string said;
      EXPECT_EQ(runReceiptTool(folder, arguments, &said), 2) << arguments;
      EXPECT_EQ(said, usage) << arguments;
    }
  }
};

TEST_F(RefusedArgumentsTest, WhatIsNotAReceiptNumberIsRefusedWithTheUsageLine) {
  expectUsageLine({"abc", "1x", "-1", "\"\""});
}

TEST_F(RefusedArgumentsTest, WhatIsNotADayOrFollowsItIsRefusedWithTheUsageLine) {
  expectUsageLine({"1 2026121", "1 202612145", "1 2026-12-1", "1 20261301", "1 20261232", "1 20250229", "1 19791231",
                   "1 21080101", "1 today", "1 20261214 x"});
}

TEST_F(ReceiptToolTest, AReceiptOrADayNotThereIsToldInTheToolsOwnLine) {
  engine->ReleaseHolds();
  // A day that is one but has no file: the tool's own line alone.
  std::string said;
  EXPECT_EQ(runReceiptTool(folder, "1 20240229", &said), 1);
  EXPECT_EQ(said, "prtreceipt: no daily receipt file for that day\n");
  // A number that is one but not in the day's file.
  EXPECT_EQ(runReceiptTool(folder, "0", &said), 1);
  EXPECT_EQ(said, "prtreceipt: receipt 0 is not in that day's file\n");
}

}  // namespace
