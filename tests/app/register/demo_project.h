// The demo shop's project for the engine's tests: made once per test program
// by the demo tool into a template folder, then copied into a fresh folder
// for each test, which opens it with its own engine.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "support/build_paths.h"
#include "support/damage_told.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_files.h"
#include "app/register/odbc/shipped_link.h"
#include "platform/ui/window.h"
#include "support/scripted_message_box.h"
#include "support/source_tree.h"
#include "support/kill_loop.h"
#include "support/temp_folder.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"

namespace varnex_test {

namespace fs = std::filesystem;

// A folder of this test program's own under the system's temporary folder,
// removed when the program ends.
inline fs::path testRoot() {
  struct Root {
    fs::path path;
    Root() {
      const auto stamp = fs::file_time_type::clock::now().time_since_epoch().count();
      path = fs::temp_directory_path() / ("varnex-engine-" + std::to_string(stamp));
      fs::remove_all(path);
      fs::create_directories(path);
    }
    ~Root() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static Root root;
  return root.path;
}

// The demo project made by the tool. Making it writes every record through
// to the disk, which takes seconds, so one copy is kept in the build tree's
// test data folder for every test process, named after the tool's build and
// the definition's time, so a rebuilt tool or a changed definition makes a
// fresh one.
//
// shopDemoTemplate() is the shop as the tool makes it, linked to its own
// SQLite file; demoTemplate(), which most tests use, is the same shop with
// the link switched off (an empty connection string), so that their sales
// stay on the register's own files.
inline fs::path makeDemoTemplate(bool linked) {
  std::error_code ec;
  const fs::path definition = fs::path(testing_support::sourceTree()) / "res/varnex/Varnex.project";
  const auto built = fs::last_write_time(VARNEX_MKDEMO, ec).time_since_epoch().count();
  const auto defined = fs::last_write_time(definition, ec).time_since_epoch().count();
  const char* data = std::getenv("XDG_DATA_HOME");
  fs::path shared = fs::path(data ? data : testRoot().string()) /
                    (std::string(linked ? "varnex-shop-" : "varnex-demo-") + std::to_string(built) + "-" +
                     std::to_string(defined));
  if (fs::exists(shared / "complete")) return shared;
  // Made aside and renamed into place, so that parallel tests never see half of it.
  fs::path made = testRoot() / (linked ? "shop-template" : "template");
  fs::remove_all(made, ec);
  std::string command = std::string("\"") + VARNEX_MKDEMO + "\" \"" + made.string() + "\" > /dev/null";
  int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  if (rc != 0) return made;
  if (!linked) {
    // The link's header holds the connection string: its bytes go.
    bool off = false;
    for (const auto& entry : fs::recursive_directory_iterator(made)) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name != "POS_ODBC.DBF") continue;
      std::fstream table(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
      const std::string shipped = varnex::reg::kShippedConnect;
      const size_t at = bytes.find(shipped);
      if (at == std::string::npos) break;
      table.seekp(static_cast<std::streamoff>(at));
      table.write(std::string(shipped.size(), '\0').data(), static_cast<std::streamsize>(shipped.size()));
      off = table.good();
    }
    EXPECT_TRUE(off) << "the demo's link could not be switched off";
  }
  std::FILE* mark = std::fopen((made / "complete").c_str(), "wb");
  if (mark) std::fclose(mark);
  fs::rename(made, shared, ec);
  return fs::exists(shared / "complete") ? shared : made;
}

inline const fs::path& demoTemplate() {
  static fs::path folder = makeDemoTemplate(false);
  return folder;
}

inline const fs::path& shopDemoTemplate() {
  static fs::path folder = makeDemoTemplate(true);
  return folder;
}

// All files below a folder with their bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), folder).string()] = testing_support::fileBytes(entry.path().string());
  }
  return files;
}

// Damages an index file on disk as a failing disk would: the root node's
// entry count (at the root offset, after the index's 48-byte header) beyond
// what a node holds, so that every lookup through the index fails reading.
// The sound bytes, to put back, or empty when the file is no index.
inline std::string damageIndexRoot(const fs::path& index) {
  const std::string sound = testing_support::fileBytes(index.string());
  if (sound.size() <= 56) return {};
  int32_t root = 0;
  std::memcpy(&root, sound.data() + 48, sizeof root);
  if (root <= 48 || static_cast<size_t>(root) + 2 >= sound.size()) return {};
  std::string damaged = sound;
  damaged[root] = damaged[root + 1] = '\xFF';
  testing_support::writeFileBytes(index.string(), damaged);
  return sound;
}

// Every record of today's day's file, in order: none when it cannot be
// opened (no sale yet).
inline std::vector<std::vector<uint8_t>> dayFileRecords(varnex::reg::CRegCom& engine) {
  std::vector<std::vector<uint8_t>> lines;
  FileDBHandle file = engine.DayFiles().PrfOpen(3, nullptr);
  if (!file) return lines;
  const int32_t count = FileDBRecGetSize(file);
  for (int32_t n = 0; n < count; ++n) {
    std::vector<uint8_t> l(varnex::reg::line::kSize);
    EXPECT_EQ(FileDBRecRead(file, n, l.data()), 0);
    lines.push_back(l);
  }
  FileDBDelete(file);
  return lines;
}

class DemoProject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The framework installs its own message-box answerer when it starts; it
    // must start before the scripted one is installed.
    platform::ui::ensureApplication();
    boxes = std::make_unique<testing_support::ScriptedMessageBox>();
    ZemtaEnableLastErrorMessage(0);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = testRoot() / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (copyDemo) {
      fs::copy(shopLink ? shopDemoTemplate() : demoTemplate(), folder, fs::copy_options::recursive);
      fs::remove(folder / "complete");
    }
    engine = std::make_unique<varnex::reg::CRegCom>();
    engine->SetDataFolder(folder.string());
  }
  void TearDown() override {
    engine.reset();
    boxes.reset();
    ZemtaEnableLastErrorMessage(1);
    if (!start.empty()) fs::remove_all(start);
    fs::remove_all(folder);
  }

  bool open() { return engine->Open() != 0; }
  // The engine opened anew on the folder, as a register started again.
  void reopen() {
    engine = std::make_unique<varnex::reg::CRegCom>();
    engine->SetDataFolder(folder.string());
    ASSERT_TRUE(open()) << boxes->lastText();
  }
  // For the kill tests: the folder as it stands now kept beside it, for
  // each round to start from; removed with the folder.
  void keepStart() {
    start = folder.string() + ".start";
    varnex_test::copyFolder(folder, start);
  }
  fs::path start;
  // The library's own boxes shown while it lives, as the register shows
  // them (the tests keep them off elsewhere): a start after a kill is
  // looked at with every box a shop would see.
  class LibraryBoxesOn {
   public:
    LibraryBoxesOn() : was_(ZemtaEnableLastErrorMessage(1)) {}
    ~LibraryBoxesOn() { ZemtaEnableLastErrorMessage(was_); }
    LibraryBoxesOn(const LibraryBoxesOn&) = delete;
    LibraryBoxesOn& operator=(const LibraryBoxesOn&) = delete;

   private:
    int32_t was_;
  };
  // After a kill and the start that follows: no box shown since the last
  // clear told of damage or loss, and no file was kept aside as damaged.
  void expectNoDamageTold() {
    EXPECT_EQ(varnex_test::damageTold(*boxes), "");
    EXPECT_EQ(varnex_test::keptAsDamaged(folder), "");
  }

  // Record n of a table of the open engine.
  std::vector<uint8_t> read(varnex::reg::TableIndex t, int32_t n) {
    std::vector<uint8_t> r(varnex::reg::kTables[t].recordLen, 0);
    EXPECT_EQ(FileDBRecRead(engine->Table(t), n, r.data()), 0) << "table " << t << " record " << n;
    return r;
  }
  void write(varnex::reg::TableIndex t, int32_t n, const std::vector<uint8_t>& r) {
    ASSERT_EQ(FileDBRecWrite(engine->Table(t), n, r.data()), 0) << "table " << t << " record " << n;
  }
  // The link records go, as in a project made before the outside link had
  // its points and payments: the start's upkeep then has its work to do.
  void clearLinkRecords() {
    FileDBHandle link = engine->Table(varnex::reg::kOdbcLinkTable);
    const int32_t count = FileDBRecGetSize(link);
    if (count > 0) {
      ASSERT_EQ(FileDBRecDelete(link, 0, count - 1, nullptr), 0);
    }
  }
  std::string text(const std::vector<uint8_t>& r, const varnex::reg::FieldPlace& f) {
    return varnex::reg::getText(r.data(), f.offset, f.size);
  }

  bool copyDemo = true;
  bool shopLink = false;  // the demo as the tool makes it, linked to its own SQLite file
  fs::path folder;
  std::unique_ptr<testing_support::ScriptedMessageBox> boxes;
  std::unique_ptr<varnex::reg::CRegCom> engine;
};

}  // namespace varnex_test
