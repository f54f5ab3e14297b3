/*
 * Exercises the library's system services: registry values, module version text, privileges,
 * process launch, SQL Server lists, window matching and messages to another process. Each failure
 * path is checked through the message boxes a ScriptedMessageBox captures, so every test keeps one
 * box alive over exactly the calls whose reports it counts. RegistryTest gives each test its own
 * randomly named key under the per-user profile, filled in SetUp and deleted in TearDown, so no
 * test sees another's values. The window and process tests first make sure the application exists,
 * then wait for results that arrive later by pumping messages until a condition holds or a time
 * limit passes.
 */
#include "support/build_paths.h"
#include "zemta/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "lib/core/report.h"
#include "platform/base/profile.h"
#include "platform/ui/instance_link.h"
#include "platform/ui/window.h"
#include "support/scripted_message_box.h"

namespace {

namespace ui = platform::ui;
using testing_support::ScriptedMessageBox;

// One random_device draw is appended to the prefix, so keys, folders and window titles from
// separate tests or runs are unlikely to collide.
std::string uniqueName(const char* prefix) {
  std::random_device random;
  return prefix + std::to_string(random());
}

// Registry values over the per-user profile: each test its own key.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = uniqueName("Software\\ZemtaTest\\");
    auto& p = platform::Profile::of(platform::ProfileScope::User);
    p.setInt(key_, "Number", 42);
    p.setString(key_, "Text", "abc");
    p.setString(key_, "Empty", "");
    p.setBinary(key_, "Blob", std::string("\x01\x02\x03\x04", 4));
    // 0x100000000 does not fit in 32 bits, so this value shows that QueryDWORD refuses a value
    // wider than a DWORD.
    p.setInt(key_, "Wide", 0x100000000ll);
  }
  void TearDown() override { platform::Profile::of(platform::ProfileScope::User).deleteSection(key_); }
  std::string key_;
};

// A missing value gives back the default (7) silently, while a value of the wrong type gives
// 0xFFFFFFFF and a BAD_SIZE report.
TEST_F(RegistryTest, QueryDwordGivesValueDefaultOrTypeError) {
  struct Case {
    const char* value;
    uint32_t result;
    uint32_t reported;  // 0: no report
  } cases[] = {
      {"Number", 42, 0},
      {"Missing", 7, 0},
      {"Text", 0xFFFFFFFF, ZEMTA_ERR_BAD_SIZE},
      {"Blob", 0xFFFFFFFF, ZEMTA_ERR_BAD_SIZE},
      {"Wide", 0xFFFFFFFF, ZEMTA_ERR_BAD_SIZE},
  };
  for (const auto& c : cases) {
    // A fresh box for each case, so the count reflects only that one query.
    ScriptedMessageBox box;
    EXPECT_EQ(ZemtaRegKeyQueryDWORD(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), c.value, 7), c.result) << c.value;
    EXPECT_EQ(box.count(), c.reported ? 1u : 0u) << c.value;
    if (c.reported) {
      EXPECT_EQ(box.lastText(), zemta::errorText(c.reported));
    }
  }
  // Three bad calls follow: a key that does not exist, an unknown root (0x80000000) and a null
  // value name; each raises one box, and the texts of the first and third are checked.
  ScriptedMessageBox box;
  EXPECT_EQ(ZemtaRegKeyQueryDWORD(ZEMTA_HKEY_CURRENT_USER, "Software\\ZemtaTest\\NoSuchKey", "Number", 7), 0xFFFFFFFFu);
  EXPECT_EQ(ZemtaRegKeyQueryDWORD(0x80000000u, key_.c_str(), "Number", 7), 0xFFFFFFFFu);
  EXPECT_EQ(ZemtaRegKeyQueryDWORD(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), nullptr, 7), 0xFFFFFFFFu);
  ASSERT_EQ(box.count(), 3u);
  EXPECT_EQ(box.shown()[0].text, zemta::errorText(ZEMTA_ERR_BAD_PARAMETER));
  EXPECT_EQ(box.shown()[2].text, zemta::errorText(ZEMTA_ERR_BAD_POINTER));
}

TEST_F(RegistryTest, QueryStringGivesSizeTextDefaultOrTypeError) {
  ScriptedMessageBox box;
  char buffer[32] = "untouched";
  // With a null buffer only the size is asked for: 4 is "abc" plus its terminator, while a call
  // with a buffer returns the 3 bytes copied.
  EXPECT_EQ(ZemtaRegKeyQueryString(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Text", nullptr, "dflt"), 4);
  EXPECT_EQ(ZemtaRegKeyQueryString(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Text", buffer, "dflt"), 3);
  EXPECT_STREQ(buffer, "abc");
  // A missing value copies the default into the buffer and raises no report.
  EXPECT_EQ(ZemtaRegKeyQueryString(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Missing", buffer, "既定"), 4);
  EXPECT_STREQ(buffer, "既定");
  EXPECT_EQ(box.count(), 0u);
  struct Case {
    const char* value;
    char* buffer;
    uint32_t reported;
  } errors[] = {
      {"Missing", nullptr, ZEMTA_ERR_BAD_POINTER},
      {"Empty", buffer, ZEMTA_ERR_BAD_SIZE},
      {"Number", buffer, ZEMTA_ERR_BAD_SIZE},
      {"Blob", buffer, ZEMTA_ERR_BAD_SIZE},
  };
  for (const auto& c : errors) {
    EXPECT_EQ(ZemtaRegKeyQueryString(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), c.value, c.buffer, "d"), -1) << c.value;
    EXPECT_EQ(box.lastText(), zemta::errorText(c.reported)) << c.value;
  }
}

TEST_F(RegistryTest, SettersWriteIntoExistingKeysOnly) {
  // 0xFFFFFFFF is stored and read back as ordinary data, even though QueryDWORD also returns it on
  // error.
  EXPECT_EQ(ZemtaRegKeySetDWORD(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Count", 0xFFFFFFFFu), 1);
  EXPECT_EQ(ZemtaRegKeyQueryDWORD(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Count", 0), 0xFFFFFFFFu);
  EXPECT_EQ(ZemtaRegKeySetString(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Name", "小計"), 1);
  char buffer[16];
  EXPECT_EQ(ZemtaRegKeyQueryString(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Name", buffer, ""), 4);
  EXPECT_STREQ(buffer, "小計");

  ScriptedMessageBox box;
  std::string missing = key_ + "\\Below";
  // A setter whose key does not exist returns 0, reports BAD_PARAMETER and does not create the
  // key, as the next line checks.
  EXPECT_EQ(ZemtaRegKeySetDWORD(ZEMTA_HKEY_CURRENT_USER, missing.c_str(), "Count", 1), 0);
  EXPECT_FALSE(platform::Profile::of(platform::ProfileScope::User).hasSection(missing));
  EXPECT_EQ(ZemtaRegKeySetString(ZEMTA_HKEY_CURRENT_USER, key_.c_str(), "Name", nullptr), 0);
  ASSERT_EQ(box.count(), 2u);
  EXPECT_EQ(box.shown()[0].text, zemta::errorText(ZEMTA_ERR_BAD_PARAMETER));
  EXPECT_EQ(box.shown()[1].text, zemta::errorText(ZEMTA_ERR_BAD_POINTER));
}

TEST(SystemServices, VersionInformationOfTheSystemsModules) {
  char file[ZEMTA_VERINFO_TEXT_SIZE], product[ZEMTA_VERINFO_TEXT_SIZE], legal[ZEMTA_VERINFO_TEXT_SIZE];
  // The "Varnex" module yields fixed version strings, and a full path is accepted with all three
  // outputs null; a module outside the system, such as notepad, returns 0 and raises no box.
  EXPECT_EQ(ZemtaGetVerInfo("Varnex", file, product, legal), 1);
  EXPECT_STREQ(file, "1.00.0.0");
  EXPECT_STREQ(product, "1.00.0.0");
  EXPECT_NE(std::string(legal).find("Copyright"), std::string::npos);
  EXPECT_EQ(ZemtaGetVerInfo("C:\\Program Files\\ZEMTA.DLL", nullptr, nullptr, nullptr), 1);
  ScriptedMessageBox box;
  EXPECT_EQ(ZemtaGetVerInfo("notepad", file, nullptr, nullptr), 0);
  EXPECT_EQ(box.count(), 0u);
}

TEST(SystemServices, PrivilegesSucceedOnlyWhereTheyMeanSomething) {
  ScriptedMessageBox box;
  // Only the shutdown privilege succeeds; the debug privilege fails and raises exactly one box.
  EXPECT_EQ(ZemtaAdjustToken("SeShutdownPrivilege", 0), 1);
  EXPECT_EQ(ZemtaAdjustToken("SeDebugPrivilege", 0), 0);
  EXPECT_EQ(box.count(), 1u);
}

// The child runs in the given folder, in a process group of its own.
TEST(SystemServices, ExecProcessStartsInANewProcessGroupAndFolder) {
  ui::ensureApplication();
  auto folder = std::filesystem::temp_directory_path() / uniqueName("zemta-exec-");
  std::filesystem::create_directories(folder);
  ZemtaProcessInfo info{};
  // The shell writes its working folder, field 5 of /proc/$$/stat (its process group id) and its
  // own pid into files; a group id equal to the pid shows that the child leads a group of its own.
  ASSERT_EQ(ExecProcess("sh -c \"pwd > where; cut -d' ' -f5 /proc/$$/stat > group; echo $$ > pid\"", 0x20,
                        folder.c_str(), &info),
            1);
  // Pumps messages until the file has a non-empty first line or 5000 ms pass; on timeout it
  // returns an empty string, which fails the comparisons below.
  auto readAll = [&](const char* name) {
    std::string text;
    ui::pumpUntil([&] {
      std::ifstream in(folder / name);
      std::getline(in, text);
      return !text.empty();
    }, 5000);
    return text;
  };
  std::string pid = readAll("pid");
  EXPECT_EQ(pid, std::to_string(info.processId));
  EXPECT_EQ(readAll("group"), pid);
  EXPECT_EQ(std::filesystem::path(readAll("where")), folder);
  ScriptedMessageBox box;
  // Three failing launches raise only two boxes between them.
  EXPECT_EQ(ExecProcess("no-such-program-here", 0, nullptr, nullptr), 0);
  EXPECT_EQ(ExecProcess("true", 0, (folder / "missing").c_str(), nullptr), 0);
  EXPECT_EQ(ExecProcess(nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(box.count(), 2u);
  std::filesystem::remove_all(folder);
}

// No installed driver browses SQL Server here: no list, and no report.
TEST(SystemServices, SqlServerEnumerationWithoutADriverGivesNoList) {
  ScriptedMessageBox box;
  char buffer[64] = "x";
  EXPECT_EQ(ZemtaEnumSqlServer(sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(box.count(), 0u);
  // With the last two arguments set to 1 the failure is silent; with 0 and 0 the same failure
  // reports SQL_CONNECT.
  EXPECT_EQ(ZemtaEnumDatabase("(local)", sizeof buffer, buffer, 1, 1), -1);
  EXPECT_EQ(box.count(), 0u);
  EXPECT_EQ(ZemtaEnumDatabase("(local)", sizeof buffer, buffer, 0, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_SQL_CONNECT));
  EXPECT_EQ(ZemtaEnumSqlServer(8, nullptr), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_POINTER));
}

TEST(SystemServices, SameWindowMatchesClassPrefixAndTitle) {
  ui::ensureApplication();
  auto make = [](const char* cls, const std::string& title) {
    ui::WindowOptions windowOptions;
    windowOptions.className = cls;
    windowOptions.title = title;
    return ui::createWindow(windowOptions, ui::defaultWindowProc);
  };
  std::string tag = uniqueName("Same");
  HWND a = make("ZemtaTestFrameClass:0001", tag + " A");
  HWND b = make("ZemtaTestFrameClass:0002", tag + " B");
  // "ZemtaTestFrameClass:0" is 21 characters, a prefix both classes share, so comparing 21
  // characters with a title containing the tag finds b, the window other than a; -1 finds nothing.
  EXPECT_EQ(ZemtaIsSameWindow(a, 21, tag.c_str()), b);
  EXPECT_EQ(ZemtaIsSameWindow(a, -1, tag.c_str()), nullptr);
  EXPECT_EQ(ZemtaIsSameWindow(b, 0, (tag + " A").c_str()), a);
  // A null title matches on a's own title, which no other window has, so nothing is found.
  EXPECT_EQ(ZemtaIsSameWindow(a, 21, nullptr), nullptr);  // its own title: only itself has it
  ui::destroyWindow(a);
  ui::destroyWindow(b);
}

TEST(SystemServices, SendMessageExReachesAnotherProcess) {
  ui::ensureApplication();
  std::string title = uniqueName("ZemtaPeer");
  // The peer (tests/peers/instance_peer_program.cpp) publishes a window of
  // that title answering "ZEMTA_TEST_PING" until "ZEMTA_TEST_QUIT".
  std::string command = std::string("\"") + VARNEX_INSTANCE_PEER + "\" " + title;
  ASSERT_EQ(ExecProcess(command.c_str(), 0, nullptr, nullptr), 1);
  HWND found = nullptr;
  // The peer is a whole second program starting up: on a loaded machine its
  // first answers can take seconds, so it gets a generous while.
  ui::pumpUntil([&] { return (found = ZemtaIsSameWindow(nullptr, 0, title.c_str())) != nullptr; }, 45000);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ui::windowClassName(found), "ZemtaPeerFrame");
  // The peer's reply comes back as the return value; a title that no window has gives -1.
  EXPECT_EQ(ZemtaSendMessageEx(title.c_str(), "ZEMTA_TEST_PING", 40, 2), 42);
  EXPECT_EQ(ZemtaSendMessageEx("NoSuchWindowTitle-zemta", "ZEMTA_TEST_PING", 40, 2), -1);
  // Tells the peer to quit; the return value is not checked.
  ZemtaSendMessageEx(title.c_str(), "ZEMTA_TEST_QUIT", 0, 0);
}

}  // namespace
