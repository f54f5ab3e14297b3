// The Tools and File commands chosen from the main frame's menus: backup and
// restore of the project, the index check, the image import and the start of
// the sales-slip program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/demo_project.h"
#include "app/register/sale_lines.h"
#include "app/shell/modes/mode_shell.h"
#include "lib/core/crc32.h"
#include "zemta/fileproj_upkeep.h"
#include "zemta/view.h"
#include "platform/base/file.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/desktop.h"
#include "platform/ui/draw.h"
#include "support/scoped_environment.h"
#include "support/scripted_message_box.h"
#include "support/wait_until.h"
#include "support/commit_code.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

// Answers every file dialog with the path the test sets.
class FileAnswers {
 public:
  FileAnswers() {
    previous_ = ui::setFileDialogAnswerer([this](const ui::FileDialogRequest& request, std::string& answer) {
      requests.push_back(request);
      if (path.empty()) return false;
      answer = path;
      return true;
    });
  }
  ~FileAnswers() { ui::setFileDialogAnswerer(previous_); }
  std::string path;
  std::vector<ui::FileDialogRequest> requests;

 private:
  ui::FileDialogAnswerer previous_;
};

// The names of the files whose bytes differ between two snapshots.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end() || it->second != bytes) out.push_back(name);
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back(name);
  return out;
}

// A backup's members, name and bytes, in its order (its end entry left out).
std::vector<std::pair<std::string, std::string>> backupMembers(const fs::path& backup) {
  const std::string bytes = testing_support::fileBytes(backup.string());
  std::vector<std::pair<std::string, std::string>> members;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  for (size_t at = 21; at + 12 <= bytes.size();) {
    const uint32_t nameLength = u32(at), dataLength = u32(at + 4);
    const std::string name = bytes.substr(at + 12, nameLength - 1);
    at += 12 + nameLength;
    if (name == "~ZEMTA COMBINE END~") break;
    members.emplace_back(name, bytes.substr(at, dataLength));
    at += dataLength;
  }
  return members;
}

// A backup of these members, whole by its end entry (count, length, CRC-32).
void writeBackup(const fs::path& backup, const std::vector<std::pair<std::string, std::string>>& members) {
  std::string bytes("ZEMTA COMBINE ID=0\r\n", 21);
  auto put32 = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto entry = [&](std::string& out, const std::string& name, const std::string& data) {
    put32(out, static_cast<uint32_t>(name.size() + 1));
    put32(out, static_cast<uint32_t>(data.size()));
    put32(out, 0);
    out += name;
    out.push_back('\0');
    out += data;
  };
  for (const auto& [name, data] : members) entry(bytes, name, data);
  std::string end;
  put32(end, static_cast<uint32_t>(members.size()));
  put32(end, static_cast<uint32_t>(bytes.size()));
  put32(end, zemta::crc32(bytes.data(), bytes.size()));
  entry(bytes, "~ZEMTA COMBINE END~", end);
  std::ofstream(backup, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The table and index files of the project with their bytes.
std::map<std::string, std::string> tableFiles(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto& [name, bytes] : snapshot(folder)) {
    const std::string lower = [&] {
      std::string s = name;
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }();
    if (lower.size() > 4 && (lower.ends_with(".dbf") || lower.find(".b") == lower.size() - 4)) out[name] = bytes;
  }
  return out;
}

class ToolsCommandsTest : public ModeShellTest {
 protected:
  void SetUp() override {
    ModeShellTest::SetUp();
    ASSERT_TRUE(startShell());
    signOn();
  }
  bool choose(uint32_t command) {
    frame().Frame().updateCommands();
    const bool chosen = frame().Frame().chooseMenuItem(command);
    ui::processPendingMessages();
    return chosen;
  }
  // A set-up file opened from the 設定 menu by its item's digit.
  shell::CChildFrame* openSetUpFile(char item, int32_t mode) {
    if (app->OpenModeView(varnex::reg::kViewSetupMenu, 0) != 1) return nullptr;
    HWND menu = modeFrame(varnex::reg::kViewSetupMenu)->activeView()->handle();
    press(static_cast<uint32_t>(item), false, false, false, menu);
    press(ui::kVkReturn, false, false, false, menu);
    shell::CChildFrame* f = modeFrame(mode);
    return f && f->activeView() ? f : nullptr;
  }
  bool shown(const std::string& text) {
    for (const auto& box : boxes->shown())
      if (box.text == text) return true;
    return false;
  }
  bool shownStarting(const std::string& text) {
    for (const auto& box : boxes->shown())
      if (box.text.rfind(text, 0) == 0) return true;
    return false;
  }
};

// Backup, then a restore from a cut file: nothing changes, and it says so;
// a restore from the good file gives the saved project back byte for byte.
TEST_F(ToolsCommandsTest, BackupAndRestore) {
  FileAnswers files;
  const fs::path backup = folder / "saved.dbk";
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  ASSERT_TRUE(fs::exists(backup));
  ASSERT_FALSE(files.requests.empty());
  // The proposed name: "Varnex" and today's two-digit year, month and day.
  const platform::LocalTime now = platform::localTime();
  char expected[32];
  std::snprintf(expected, sizeof expected, "Varnex%02d%02d%02d.dbk", now.year % 100, now.month, now.day);
  EXPECT_EQ(files.requests.back().fileName, expected);
  EXPECT_EQ(userProfile().getString("Settings", "Last Backup Path", ""), backup.string());
  const auto before = tableFiles(folder);
  ASSERT_FALSE(before.empty());

  // A change after the backup.
  std::vector<uint8_t> department(reg::kTables[reg::kDepartmentTable].recordLen, 0);
  ASSERT_EQ(FileDBRecRead(app->m_pRegCom->Table(reg::kDepartmentTable), 1, department.data()), 0);
  std::memcpy(department.data(), "CHANGED", 7);
  FileDBHandle departments = app->m_pRegCom->Table(reg::kDepartmentTable);
  ASSERT_EQ(FileDBOpenEx(departments, FILEDB_MODE_READ_WRITE), 0);
  ASSERT_EQ(FileDBRecWrite(departments, 1, department.data()), 0);
  ASSERT_EQ(FileDBCloseEx(departments), 0);
  ASSERT_FALSE(differing(tableFiles(folder), before).empty());

  // A backup cut short: refused whole, nothing changed, and said so.
  const fs::path cut = folder / "cut.dbk";
  {
    std::ifstream in(backup, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(cut, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  }
  const auto changed = tableFiles(folder);
  files.path = cut.string();
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  EXPECT_EQ(differing(tableFiles(folder), changed), std::vector<std::string>{});
  EXPECT_TRUE(shown("データベースのリストアに失敗しました\nバックアップファイルが壊れているか、バックアップファイルではありません\n" +
                    cut.string() + "\n\n現在のデータは変更されていません"))
      << boxes->lastText();
  EXPECT_FALSE(shown("プロジェクトデータベースが壊れています\nアプリケーションの起動に失敗しました"));
  EXPECT_FALSE(app->m_bManagerSelected);
  EXPECT_TRUE(ui::isWindow(frame().GetSafeHwnd()));

  // Nobody signed on after a restore: it is not offered again.
  frame().Frame().updateCommands();
  EXPECT_FALSE(frame().Frame().chooseMenuItem(shell::ID_RESTORE_DATABASE));

  // The good backup, restored while the register runs, gives back the
  // project as it was saved, and the register goes on working with it.
  signOn();
  boxes->clear();
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  EXPECT_EQ(differing(tableFiles(folder), before), std::vector<std::string>{});
  EXPECT_FALSE(shownStarting("データベースのリストアに失敗しました"));
  EXPECT_FALSE(shown("プロジェクトデータベースが壊れています\nアプリケーションの起動に失敗しました"));
  EXPECT_TRUE(ui::isWindow(frame().GetSafeHwnd()));
  EXPECT_FALSE(app->m_bManagerSelected);
  std::vector<uint8_t> restored(department.size(), 0);
  ASSERT_EQ(FileDBRecRead(departments, 1, restored.data()), 0);
  EXPECT_NE(std::memcmp(restored.data(), "CHANGED", 7), 0);
  ASSERT_EQ(FileDBOpenEx(departments, FILEDB_MODE_READ_WRITE), 0);
  ASSERT_EQ(FileDBRecWrite(departments, 1, department.data()), 0);
  ASSERT_EQ(FileDBCloseEx(departments), 0);
  ASSERT_EQ(FileDBRecRead(departments, 1, restored.data()), 0);
  EXPECT_EQ(std::memcmp(restored.data(), "CHANGED", 7), 0);
  signOn();

  // The index check finds the indexes sound.
  boxes->clear();
  boxes->answer(platform::kIdOk);
  ASSERT_TRUE(choose(shell::ID_CHECK_INDEXES));
  EXPECT_EQ(boxes->lastText(), "インデックスファイルの検査は正常に終了しました");
}

// A backup holding the link table twice, the second copy cut in half, or
// one table cut short: the restore is refused before any file changes (every
// table and index keeps its bytes), the box names the cause and the file,
// never a disk check, and the register sells on the data it had.
TEST_F(ToolsCommandsTest, ARefusedRestoreChangesNoFileAndNamesItsCause) {
  FileAnswers files;
  const fs::path backup = folder / "saved.dbk";
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  const auto members = backupMembers(backup);
  size_t link = members.size(), settings = members.size();
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string name = platform::fileNameOf(members[i].first);
    if (platform::sameName(name, "POS_ODBC.DBF")) link = i;
    if (platform::sameName(name, "POS_BAS.DBF")) settings = i;
  }
  ASSERT_LT(link, members.size());
  ASSERT_LT(settings, members.size());
  auto twice = members;
  twice.push_back({members[link].first, members[link].second.substr(0, members[link].second.size() / 2)});
  auto cut = members;
  cut[settings].second.resize(cut[settings].second.size() - 100);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    std::string cause;
  } cases[] = {
      {"the link table twice", twice,
       "バックアップに同じファイルが２つ入っています: " + members[link].first},
      {"the settings table cut short", cut,
       "バックアップのファイルが途中までしかありません: " + members[settings].first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bad = folder / "bad.dbk";
    writeBackup(bad, c.members);
    const auto before = tableFiles(folder);
    signOn();
    boxes->clear();
    files.path = bad.string();
    ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
    EXPECT_EQ(differing(tableFiles(folder), before), std::vector<std::string>{});
    EXPECT_TRUE(shown("データベースのリストアに失敗しました\n" + c.cause + "\n" + bad.string() +
                      "\n\n現在のデータは変更されていません"))
        << boxes->lastText();
    for (const auto& box : boxes->shown()) EXPECT_EQ(box.text.find("スキャンディスク"), std::string::npos) << box.text;
  }
  // The register sells on what it had.
  signOn();
  boxes->clear();
  MemoryBlockHandle block = blockOf({itemLine(1, 1, 300)});
  EXPECT_GE(CommitCode(app->m_pRegCom->Journals().PrfUpdate(reg::kModeRegister1, block, nullptr, nullptr, 300)), 0)
      << boxes->lastText();
  DeleteMemory(block);
  for (const auto& box : boxes->shown()) EXPECT_EQ(box.text.find("スキャンディスク"), std::string::npos) << box.text;
}

// The index check, chosen from the menu, runs on the question's default
// button, and names each index it built again, in its box and in the error
// log.
TEST_F(ToolsCommandsTest, IndexCheckRunsOnItsDefaultAndNamesWhatItMended) {
  const fs::path departments = folder / "LocDat" / "DPT_NO.BXX", items = folder / "LocDat" / "PLU_CODE.BXX";
  ASSERT_FALSE(varnex_test::damageIndexRoot(departments).empty());
  ASSERT_FALSE(varnex_test::damageIndexRoot(items).empty());
  boxes->clear();
  ASSERT_TRUE(choose(shell::ID_CHECK_INDEXES));
  ASSERT_EQ(boxes->count(), 2u) << boxes->lastText();
  EXPECT_EQ(platform::defaultMessageBoxResult(boxes->shown()[0].style), platform::kIdOk);
  const std::string told = boxes->lastText();
  EXPECT_EQ(told.rfind("2個のインデックスファイルを修復しました\n", 0), 0u) << told;
  const std::string log = testing_support::fileBytes((folder / "Error.log").string());
  for (const fs::path& index : {departments, items}) {
    EXPECT_NE(told.find("\n" + index.string()), std::string::npos) << told;
    EXPECT_NE(log.find(index.string()), std::string::npos) << log;
  }
  EXPECT_EQ(FileProjIdxCheck(app->m_pRegCom->Project(), 0, 0), 0);
}

// The backup dialog starts where the last backup went (the data folder the
// first time) and says when the backup is done.
TEST_F(ToolsCommandsTest, BackupStartsInTheDataFolderAndSaysWhenDone) {
  FileAnswers files;
  fs::create_directories(folder / "saves");
  files.path = (folder / "saves" / "one.dbk").string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  ASSERT_EQ(files.requests.size(), 1u);
  EXPECT_EQ(platform::mapPath(files.requests[0].folder), platform::mapPath(app->WorkFolder()));
  EXPECT_NE(boxes->lastText().find("データベースのバックアップが終了しました"), std::string::npos)
      << boxes->lastText();
  files.path = (folder / "saves" / "two.dbk").string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  ASSERT_EQ(files.requests.size(), 2u);
  EXPECT_EQ(fs::path(platform::mapPath(files.requests[1].folder)), folder / "saves");
}

// Tables saved before a sale that the day's receipt file holds would leave
// the totals, the receipt file and its numbers disagreeing: the restore is
// refused and says why, judged by what the backup holds, whatever time its
// copy carries; a backup made after the sale restores. A file that is no
// backup gets the one clear message.
TEST_F(ToolsCommandsTest, RestoreKeepsTotalsAndReceiptFileInStep) {
  FileAnswers files;
  const fs::path backup = folder / "saved.dbk";
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  ASSERT_TRUE(fs::exists(backup));
  // The sale follows at once: within the two seconds the receipt file keeps
  // time to, as at a busy counter.
  MemoryBlockHandle block = blockOf({itemLine(1, 1, 500)});
  ASSERT_GE(CommitCode(app->m_pRegCom->Journals().PrfUpdate(reg::kModeRegister1, block, nullptr, nullptr, 500)), 0);
  DeleteMemory(block);
  // The same backup copied keeping its time, and copied afresh (its time
  // after the sale's).
  const fs::path kept = folder / "kept.dbk", fresh = folder / "fresh.dbk";
  fs::copy_file(backup, kept);
  fs::last_write_time(kept, fs::last_write_time(backup));
  fs::copy_file(backup, fresh);
  fs::last_write_time(fresh, fs::file_time_type::clock::now() + std::chrono::minutes(5));
  auto before = tableFiles(folder);
  for (const fs::path& copy : {kept, fresh}) {
    SCOPED_TRACE(copy.filename().string());
    signOn();
    boxes->clear();
    boxes->answer(platform::kIdOk);
    files.path = copy.string();
    ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
    EXPECT_EQ(differing(tableFiles(folder), before), std::vector<std::string>{});
    EXPECT_NE(boxes->lastText().find("リストアを中止しました"), std::string::npos) << boxes->lastText();
    EXPECT_NE(boxes->lastText().find("0001"), std::string::npos) << boxes->lastText();
  }

  // A backup made after the sale counts it: restored.
  const fs::path after = folder / "after.dbk";
  files.path = after.string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  boxes->clear();
  boxes->answer(platform::kIdOk);
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  EXPECT_NE(boxes->lastText().find("データベースをリストアしました"), std::string::npos) << boxes->lastText();
  before = tableFiles(folder);

  // Not a backup at all: only the clear message, and the screen goes on.
  const fs::path other = folder / "notes.txt";
  std::ofstream(other) << "not a backup";
  files.path = other.string();
  signOn();
  boxes->clear();
  boxes->answer(platform::kIdOk);
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  std::vector<std::string> texts;
  for (const auto& box : boxes->shown()) texts.push_back(box.text);
  EXPECT_EQ(texts.back(), "データベースのリストアに失敗しました\nバックアップファイルが壊れているか、バックアップファイルではありません\n" +
                             other.string() + "\n\n現在のデータは変更されていません");
  for (const std::string& text : texts) EXPECT_EQ(text.find("ファイルのフォーマット"), std::string::npos) << text;
  EXPECT_EQ(differing(tableFiles(folder), before), std::vector<std::string>{});
  EXPECT_TRUE(ui::isWindow(frame().GetSafeHwnd()));
}

// A backup made before backups carried their mark has only its file's time
// to go by: one older than a sale is refused, one newer restored.
TEST_F(ToolsCommandsTest, RestoreOfABackupWithoutItsMarkGoesByTheFileTime) {
  FileAnswers files;
  const fs::path backup = folder / "unmarked.dbk";
  ASSERT_EQ(FileProjBackup(app->m_pRegCom->Project(), backup.string().c_str()), 0);
  MemoryBlockHandle block = blockOf({itemLine(1, 1, 500)});
  ASSERT_GE(CommitCode(app->m_pRegCom->Journals().PrfUpdate(reg::kModeRegister1, block, nullptr, nullptr, 500)), 0);
  DeleteMemory(block);
  const auto before = tableFiles(folder);
  const struct {
    std::chrono::minutes age;
    const char* expected;
  } cases[] = {{std::chrono::minutes(-60), "リストアを中止しました"}, {std::chrono::minutes(5), "データベースをリストアしました"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::last_write_time(backup, fs::file_time_type::clock::now() + c.age);
    signOn();
    boxes->clear();
    boxes->answer(platform::kIdOk);
    files.path = backup.string();
    ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
    EXPECT_NE(boxes->lastText().find(c.expected), std::string::npos) << boxes->lastText();
    if (c.age.count() < 0) {
      EXPECT_EQ(differing(tableFiles(folder), before), std::vector<std::string>{});
    }
  }
}

// A sale adds a customer; a backup that does not know the sale (made
// before it, and newer by its file time: it has no mark) is restored; the
// register is killed right after. The next start keeps the customers the
// restore brought back: the sale's customer is not put back among them.
TEST_F(ToolsCommandsTest, ARestoreAfterASaleSurvivesAKill) {
  FileAnswers files;
  const fs::path backup = folder / "unmarked.dbk";
  ASSERT_EQ(FileProjBackup(app->m_pRegCom->Project(), backup.string().c_str()), 0);
  FileDBHandle customers = app->m_pRegCom->Table(reg::kCustomerTable);
  std::vector<std::vector<uint8_t>> saved;
  for (int32_t n = 0; n < FileDBRecGetSize(customers); ++n) {
    saved.emplace_back(reg::kTables[reg::kCustomerTable].recordLen, 0);
    ASSERT_EQ(FileDBRecRead(customers, n, saved.back().data()), 0);
  }
  ASSERT_EQ(sellToNewCustomer("C0900"), 0) << boxes->lastText();
  fs::last_write_time(backup, fs::file_time_type::clock::now() + std::chrono::minutes(5));
  signOn();
  boxes->clear();
  boxes->answer(platform::kIdOk);
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  ASSERT_NE(boxes->lastText().find("データベースをリストアしました"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(recordsAfterAKill(reg::kCustomerTable), saved);
}

// The register's own upkeep of the restored project is part of the restore:
// the restore's note stays until it is done, and goes then. An upkeep that
// fails (the layout not built again) leaves it, so that the next start tells
// the backup's files whole and the restore stopped.
TEST_F(ToolsCommandsTest, ARestoreKeepsItsNoteUntilTheRegistersUpkeepIsDone) {
  FileAnswers files;
  const fs::path backup = folder / "whole.dbk";
  ASSERT_EQ(app->m_pRegCom->DayFiles().MarkTablesForBackup(), 0);
  ASSERT_EQ(FileProjBackup(app->m_pRegCom->Project(), backup.string().c_str()), 0);
  files.path = backup.string();
  boxes->clear();
  boxes->answer(platform::kIdOk);
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  ASSERT_NE(boxes->lastText().find("データベースをリストアしました"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(FileProjRestoreStopped(app->m_pRegCom->Project(), nullptr, 0), FILEPROJ_RESTORE_NOT_STOPPED);

  signOn();
  app->m_fnBuildAccelerators = [] { return false; };
  boxes->clear();
  boxes->answer(platform::kIdOk);
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  EXPECT_TRUE(shown("プロジェクトデータベースが壊れています\nアプリケーションの起動に失敗しました")) << boxes->lastText();
  char named[600] = {};
  EXPECT_EQ(FileProjRestoreStopped(app->m_pRegCom->Project(), named, sizeof named), FILEPROJ_RESTORE_STOPPED_PLACED);
  EXPECT_EQ(std::string(named), backup.string());
}

// A set-up screen open at the restore, with a change typed and not saved,
// shows the restored records after it: a record saved there afterwards
// keeps what the backup brought back, not what the screen held before.
TEST_F(ToolsCommandsTest, SetUpScreenAfterRestoreHoldsTheRestoredRecord) {
  FileAnswers files;
  FileDBHandle departments = app->m_pRegCom->Table(reg::kDepartmentTable);
  std::vector<uint8_t> record(reg::kTables[reg::kDepartmentTable].recordLen, 0);
  ASSERT_EQ(FileDBRecRead(departments, 1, record.data()), 0);
  const std::string name = reg::getText(record.data(), reg::department::kName.offset, reg::department::kName.size);
  reg::putText(record.data(), reg::department::kName.offset, reg::department::kName.size, "OTHER");
  ASSERT_EQ(FileDBRecWrite(departments, 1, record.data()), 0);
  const fs::path backup = folder / "other.dbk";
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  reg::putText(record.data(), reg::department::kName.offset, reg::department::kName.size, name);
  ASSERT_EQ(FileDBRecWrite(departments, 1, record.data()), 0);

  // 部門 open on department 1, its print name changed and not saved.
  shell::CChildFrame* f = openSetUpFile('3', 103);
  ASSERT_NE(f, nullptr);
  frame().Frame().runCommand(shell::kCmdRecordFirst);
  auto changePrintName = [&] {
    HWND form = f->activeView()->handle();
    press(0x71, false, false, false, form);           // F2: 入力, on the name
    press(ui::kVkReturn, false, false, false, form);  // on to the print name
    type("X", form);
    press(ui::kVkReturn, false, false, false, form);
    ASSERT_EQ(ViewIsModify(static_cast<ViewHandle>(f->m_hLibraryView), 1), 1);
  };
  changePrintName();
  idle();
  boxes->clear();
  boxes->answer(platform::kIdOk);
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  ASSERT_NE(boxes->lastText().find("データベースをリストアしました"), std::string::npos) << boxes->lastText();
  signOn();
  idle();

  // 部門 again, department 1: a change saved there.
  boxes->answer(platform::kIdOk);
  f = openSetUpFile('3', 103);
  ASSERT_NE(f, nullptr);
  frame().Frame().runCommand(shell::kCmdRecordFirst);
  idle();
  if (!ViewIsModify(static_cast<ViewHandle>(f->m_hLibraryView), 1)) changePrintName();
  press(0x70, false, false, false, f->activeView()->handle());  // F1: 登録
  ASSERT_EQ(FileDBRecRead(departments, 1, record.data()), 0);
  EXPECT_EQ(reg::getText(record.data(), reg::department::kName.offset, reg::department::kName.size), "OTHER");
}

// A restore while set-up screens are open on records the backup does not
// hold (another shop's, with fewer departments and items), one of them with
// a change not saved, and the menus open: the restore says only that it is
// done, and after the sign-on every screen moves and saves on the restored
// data, the 点検 menu takes its digits and a sale goes in, without a disk
// message.
TEST_F(ToolsCommandsTest, RestoreWithSetUpScreensOpen) {
  FileAnswers files;
  MemoryBlockHandle block = blockOf({itemLine(1, 1, 500)});
  ASSERT_GE(CommitCode(app->m_pRegCom->Journals().PrfUpdate(reg::kModeRegister1, block, nullptr, nullptr, 500)), 0);
  DeleteMemory(block);
  const fs::path backup = folder / "other.dbk";
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_BACKUP_DATABASE));
  // This shop has more departments and items than the backup.
  for (reg::TableIndex t : {reg::kDepartmentTable, reg::kPluTable}) {
    FileDBHandle table = app->m_pRegCom->Table(t);
    std::vector<uint8_t> record(reg::kTables[t].recordLen, 0);
    const int32_t count = FileDBRecGetSize(table);
    ASSERT_GT(count, 1);
    ASSERT_EQ(FileDBRecRead(table, count - 1, record.data()), 0);
    for (int i = 0; i < 30; ++i) {
      if (t == reg::kDepartmentTable) reg::putU16(record.data(), reg::department::kNumber.offset, 200 + i);
      else reg::putText(record.data(), reg::plu::kCode.offset, reg::plu::kCode.size, "99" + std::to_string(1000 + i));
      ASSERT_EQ(FileDBRecWrite(table, count + i, record.data()), 0) << t;
    }
  }
  // The set-up screens open on their last records; one field changed.
  for (char item : {'2', '4', '6', '3'}) {
    ASSERT_EQ(app->OpenModeView(reg::kViewSetupMenu, 0), 1);
    HWND menu = modeFrame(reg::kViewSetupMenu)->activeView()->handle();
    press(item, false, false, false, menu);
    press(ui::kVkReturn, false, false, false, menu);
    frame().Frame().runCommand(shell::kCmdRecordLast);
    ASSERT_NE(activeModeFrame(), nullptr);
    ASSERT_GE(activeModeFrame()->ViewMode(), 100) << item << " " << boxes->lastText();
  }
  ASSERT_EQ(app->OpenModeView(9, 0), 1);
  ASSERT_EQ(app->OpenModeView(10, 0), 1);
  ASSERT_EQ(app->OpenModeView(103, 0), 1);
  shell::CChildFrame* departments = modeFrame(103);
  ASSERT_NE(departments, nullptr);
  const ViewHandle view = static_cast<ViewHandle>(departments->m_hLibraryView);
  press(0x71);  // F2: 入力
  type("77");
  ASSERT_EQ(ViewIsModify(view, 1), 1);
  idle();

  boxes->clear();
  boxes->answer(platform::kIdOk);
  files.path = backup.string();
  ASSERT_TRUE(choose(shell::ID_RESTORE_DATABASE));
  idle();
  std::vector<std::string> texts;
  for (const auto& box : boxes->shown()) texts.push_back(box.text);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.front().find("データベースをリストアしました"), std::string::npos) << texts.front();
  EXPECT_EQ(texts.size(), 1u) << texts.back();

  // Every screen left open works on the restored data.
  signOn();
  idle();
  for (int32_t mode : {102, 104, 106, 103}) {
    SCOPED_TRACE(mode);
    shell::CChildFrame* f = modeFrame(mode);
    ASSERT_NE(f, nullptr);
    f->activate();
    HWND form = f->activeView()->handle();
    boxes->answer(platform::kIdOk);
    frame().Frame().runCommand(shell::kCmdRecordFirst);
    press(0x76, false, false, false, form);  // F7: next
    press(0x71, false, false, false, form);  // F2: 入力
    type("1", form);
    press(0x70, false, false, false, form);  // F1: 登録
    frame().Frame().runCommand(shell::kCmdRecordLast);
    idle();
  }
  ASSERT_EQ(app->OpenModeView(9, 0), 1);
  HWND menu = modeFrame(9)->activeView()->handle();
  press('1', false, false, false, menu);
  press(ui::kVkReturn, false, false, false, menu);
  EXPECT_NE(modeFrame(31), nullptr) << boxes->lastText();
  block = blockOf({itemLine(1, 1, 300)});
  EXPECT_GE(CommitCode(app->m_pRegCom->Journals().PrfUpdate(reg::kModeRegister1, block, nullptr, nullptr, 300)), 0);
  DeleteMemory(block);
  for (const auto& box : boxes->shown())
    EXPECT_EQ(box.text.find("スキャンディスク"), std::string::npos) << box.text;
}

// Pictures become thumbnails; of two with one title the newest only.
TEST_F(ToolsCommandsTest, ImageImport) {
  const fs::path source = folder / "pictures";
  fs::create_directories(source);
  auto picture = [&](const char* name, uint32_t colour, int w, int h, int age) {
    const ui::Image image = ui::Image::blank(w, h, colour);
    const fs::path path = source / name;
    ASSERT_TRUE(path.extension() == ".png" ? image.savePng(path.string()) : image.saveJpeg(path.string()));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
  };
  picture("A01.png", 0x0000FF, 300, 200, 5);  // older: skipped
  picture("A01.jpg", 0x00FF00, 300, 200, 1);
  picture("B02.png", 0xFF0000, 64, 64, 1);
  picture("C03.jpg", 0x00FFFF, 500, 500, 1);
  picture("CDlogo.png", 0xFFFFFF, 400, 300, 1);
  const auto previous = ui::setFolderPickerAnswerer([&](const std::string&, std::string& chosen) {
    chosen = source.string();
    return true;
  });
  {
    testing_support::ScopedUmask mask(022);
    ASSERT_TRUE(choose(shell::ID_IMPORT_IMAGES));
  }
  ui::setFolderPickerAnswerer(previous);
  EXPECT_EQ(boxes->lastText(), "4 個のイメージファイルを正常にインポートしました"
                               "が、1 個のファイルは除外されました");
  EXPECT_EQ(userProfile().getString("Settings", "Image Folder", ""), source.string());

  const std::string thumbnails = platform::mapPath(app->Settings().picturePath);
  ui::Image a;
  ASSERT_TRUE(a.load(platform::joinPath(thumbnails, "A01.jpg")));
  EXPECT_EQ(a.width(), 133);
  EXPECT_EQ(a.height(), 100);
  // The newer picture's green, not the older one's red.
  const uint32_t p = a.pixel(60, 50);
  EXPECT_GT((p >> 8) & 0xFF, 200u) << std::hex << p;
  EXPECT_LT(p & 0xFF, 60u) << std::hex << p;
  ui::Image logo;
  ASSERT_TRUE(logo.load(platform::joinPath(thumbnails, "CDlogo.jpg")));
  EXPECT_EQ(logo.width(), 400);
  EXPECT_EQ(logo.height(), 300);
  for (const char* name : {"B02.jpg", "C03.jpg"}) EXPECT_TRUE(platform::fileExists(platform::joinPath(thumbnails, name)));
  // The shop's pictures are its user and group's only, as its data is.
  for (const auto& entry : fs::directory_iterator(thumbnails))
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write)
        << entry.path();
}

TEST_F(ToolsCommandsTest, SalesSlipLaunch) {
  // The token of manager 1 with PIN 1234, worked by hand.
  EXPECT_EQ(shell::CREGApp::SalesSlipToken(1, 1234), "OOIPKRON");

  // A stand-in for the sales-slip program records its command line.
  const fs::path work = folder / "slip";
  fs::create_directories(work);
  const fs::path record = work / "args.txt";
  auto program = [&](const char* name) {
    const fs::path path = work / name;
    std::ofstream(path) << "#!/bin/sh\n{ printf '%s' \"$0\"; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } > \""
                        << record.string() << "\"\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  };
  auto run = [&](const std::string& link, const std::string& action) {
    fs::remove(record);
    setSetting("Smp Link", link);
    setSetting("Smp Work", work.string());
    setSetting("Smp Action", action);
    EXPECT_TRUE(choose(shell::ID_SALES_SLIP));
    EXPECT_TRUE(testing_support::waitUntil([&] { return fs::exists(record) && fs::file_size(record) > 0; }));
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    return line;
  };
  const uint8_t* manager = app->m_pRegCom->Preferences().Manager();
  const std::string token = shell::CREGApp::SalesSlipToken(reg::getU16(manager, reg::clerk::kNumber.offset),
                                                           reg::getU16(manager, reg::clerk::kPin.offset));
  const std::string orvane = program("Orvane.exe");
  EXPECT_EQ(run(orvane, "/slip"), orvane + " " + token + " /slip");
  const std::string other = program("Other.exe");
  EXPECT_EQ(run(other, ""), other);

  // No program set: the message, nothing started.
  setSetting("Smp Link", std::string());
  boxes->clear();
  EXPECT_TRUE(choose(shell::ID_SALES_SLIP));
  EXPECT_EQ(boxes->lastText(), "売上伝票処理を実行することができません\n売上伝票処理リンクの設定を確認して下さい");
}

}  // namespace
}  // namespace varnex_test
