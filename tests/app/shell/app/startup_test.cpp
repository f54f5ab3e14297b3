#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/register/odbc/outside_link.h"
#include "support/build_paths.h"
#include "app/shell/app/reg_app.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "platform/base/message_box.h"
#include "platform/ui/desktop.h"
#include "platform/ui/instance_link.h"
#include "quorex/serial.h"
#include "app/shell/shell_fixture.h"
#include "platform/base/folder_claim.h"
#include "support/in_place.h"
#include "support/temp_folder.h"
#include "app/register/engine/sale_files.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/sale_lines.h"
#include "support/commit_code.h"
#include "zemta/combine.h"
#include "zemta/system.h"
#include "zemta/tax.h"

namespace varnex_test {
namespace {

using StartUp = ShellTest;

TEST(StartUpSettings, DisplayDeviceReserveCodeAndMarks) {
  struct Device {
    const char* device;
    const char* cdPort;
    int32_t second, dmd, kanji, idle;
  };
  const Device devices[] = {
      {"", "", 0, 0, 0, 0},
      {"EPSON DM-D30", "", 0, 1, 1, 0},
      {"epson dm-d30", "", 0, 1, 1, 0},
      {"EPSON DM-D110", "", 0, 1, 0, 0},
      {"EPSON DM-D", "", 0, 1, 0, 0},
      {"サブディスプレイウインドウ", "", 1, 0, 1, 0},
      {"サブディスプレイウインドウ", "待機表示を隠す", 1, 0, 1, 1},
      {"サブディスプレイウインドウ", "待機中は非表示", 1, 0, 1, 2},
  };
  for (const Device& d : devices) {
    SCOPED_TRACE(d.device);
    const shell::DisplayDevice got = shell::SelectDisplayDevice(d.device, d.cdPort);
    EXPECT_EQ(got.secondDisplay, d.second);
    EXPECT_EQ(got.dmd, d.dmd);
    EXPECT_EQ(got.kanji, d.kanji);
    EXPECT_EQ(got.idleOption, d.idle);
  }
  EXPECT_EQ(varnex::reg::ReserveClassCode(-1), "");
  EXPECT_EQ(varnex::reg::ReserveClassCode(0), "");
  EXPECT_EQ(varnex::reg::ReserveClassCode(1), "02");
  EXPECT_EQ(varnex::reg::ReserveClassCode(2), "20");
  EXPECT_EQ(varnex::reg::ReserveClassCode(5), "23");
  EXPECT_EQ(shell::PadMark(""), "    ");
  EXPECT_EQ(shell::PadMark("*"), "*   ");
  EXPECT_EQ(shell::PadMark("ABCDE"), "ABCDE");
}

// A fresh profile: every key takes its default, the window gets 640 x 480,
// and a normal close writes the placement back and ends "Fault" at 0.
TEST_F(StartUp, ReadsDefaultsOpensTheWindowAndClosesInOrder) {
  setSetting("Prn SA", 1);  // not read without the SA device
  setSetting("JET Interface", 1);
  ASSERT_TRUE(start()) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
  EXPECT_EQ(app->Settings().keyHeight, 75);
  EXPECT_EQ(app->Settings().keyNumber, 12);
  EXPECT_EQ(app->m_nBmpWidth, 133);
  EXPECT_EQ(app->m_nBmpHeight, 100);
  EXPECT_EQ(app->JetSequenceNumber(), 1);
  EXPECT_EQ(app->m_nListFontHeight, 16);
  EXPECT_EQ(app->ReceiptPrinter().m_nLogoRate, 100);
  EXPECT_EQ(app->ReceiptPrinter().m_strTaxIn, "xxxx");
  EXPECT_EQ(app->ReceiptPrinter().m_strTaxOut, "    ");
  EXPECT_EQ(app->m_strJetSpeed, "9600");
  EXPECT_EQ(app->ReceiptPrinter().m_bPrnSA, 0);
  EXPECT_EQ(app->m_bJetInterface, 1);
  EXPECT_EQ(app->m_strReserveClassCode, "");
  EXPECT_EQ(setting("PayPay support"), 1);
  EXPECT_EQ(setting("Fault"), 1);
  EXPECT_TRUE(fs::is_directory(folder / "Thumbnails"));
  EXPECT_EQ(app->Settings().picturePath, (folder / "Thumbnails").string() + "\\");
  EXPECT_EQ(app->m_strProductVersion, "1.00.0.0");
  // The window and its lock: nobody is signed on yet.
  HWND main = frame().GetSafeHwnd();
  EXPECT_TRUE(ui::isWindowVisible(main));
  EXPECT_EQ(ui::windowRect(main).width(), 640);
  EXPECT_EQ(ui::windowRect(main).height(), 480);
  EXPECT_TRUE(frame().IsLocked());
  EXPECT_FALSE(ui::isWindowEnabled(main));
  // The general settings loaded the demo shop's tax rates.
  EXPECT_EQ(g_nTaxRate[0], 1000);
  ui::moveWindow(main, {30, 40, 830, 640});
  ASSERT_TRUE(app->SaveAllModified());
  EXPECT_EQ(setting("Fault"), 0);
  EXPECT_EQ(setting("IsIconic"), 0);
  EXPECT_EQ(setting("IsZoomed"), 0);
  EXPECT_EQ(setting("LeftPt"), 30);
  EXPECT_EQ(setting("TopPt"), 40);
  EXPECT_EQ(setting("RightPt"), 830);
  EXPECT_EQ(setting("BottomPt"), 640);
  app->ExitInstance();
  EXPECT_EQ(app->m_pMainFrame, nullptr);
  EXPECT_EQ(app->m_pRegCom, nullptr);
  EXPECT_EQ(setting("IsStatusBar"), 1);
  EXPECT_EQ(setting("IsToolBar"), 0);
}

// Stored settings are read; a missing corner of the placement defaults from
// the window's current place.
TEST_F(StartUp, ReadsStoredSettingsAndPlacement) {
  setSetting("Key Height", 90);
  setSetting("Tax Out", std::string("ab"));
  setSetting("Reserve Name Class", 3);
  setSetting("Use SA", 0);
  setSetting("Big Dialog", 1);
  setSetting("LeftPt", 100);
  setSetting("TopPt", 50);
  setSetting("BottomPt", 450);
  ASSERT_TRUE(start()) << boxes->lastText();
  EXPECT_EQ(app->Settings().keyHeight, 90);
  EXPECT_EQ(app->ReceiptPrinter().m_strTaxOut, "ab  ");
  EXPECT_EQ(app->m_strReserveClassCode, "21");
  EXPECT_EQ(frame().TemplateOf(120), 121);
  const ui::Rect r = ui::windowRect(frame().GetSafeHwnd());
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.height(), 400);
}

// "Fault" left at 3 by runs that ended abnormally: the indexes are checked,
// the counter is reset and raised again for this run; a normal close ends it.
TEST_F(StartUp, FaultCounterRunsTheIndexCheckAfterAnAbnormalEnd) {
  setSetting("Fault", 3);
  // A damaged index that the check rebuilds.
  ASSERT_TRUE(start()) << boxes->lastText();
  EXPECT_EQ(setting("Fault"), 1);
  ASSERT_TRUE(app->SaveAllModified());
  EXPECT_EQ(setting("Fault"), 0);
  ASSERT_TRUE(app->SaveAllModified());  // never below 0
  EXPECT_EQ(setting("Fault"), 0);
}

// How the last use of the data folder ended, kept in its claim file, tells
// the engine whether its start must walk every index for blocks a power cut
// left wrong: only a use that closed with its files on the disk lets it
// off. A kill leaves the file as the running register had it; a start that
// stopped (here on a project it could not open) leaves it begun too.
TEST_F(StartUp, OnlyAUseThatClosedWithItsFilesOnTheDiskLetsTheNextStartOffTheIndexWalk) {
  const fs::path claimFile = folder / "varnex.lock";
  const fs::path project = folder / "Res" / "Varnex.dbf";
  const std::string pristine = fileBytesOf(project);
  std::string running;
  const auto startAgain = [&] {
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = folder.string();
    return start();
  };
  ASSERT_TRUE(start()) << boxes->lastText();
  EXPECT_FALSE(app->m_pRegCom->LastUseEndedOnDisk());  // the folder's first use
  running = fileBytesOf(claimFile);
  app->ExitInstance();
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_TRUE(app->m_pRegCom->LastUseEndedOnDisk());
  EXPECT_EQ(fileBytesOf(claimFile), running);
  app->ExitInstance();

  testing_support::writeFileBytes(claimFile.string(), running);  // killed
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_FALSE(app->m_pRegCom->LastUseEndedOnDisk());
  app->ExitInstance();

  testing_support::writeFileBytes(project.string(), std::string(700, 'x'));
  EXPECT_FALSE(startAgain());
  app->ExitInstance();
  testing_support::writeFileBytes(project.string(), pristine);
  boxes->clear();
  ASSERT_TRUE(startAgain()) << boxes->lastText();
  EXPECT_FALSE(app->m_pRegCom->LastUseEndedOnDisk());
}

// The first run restores the shipped data beside the program when the base
// data file is missing; without the backup the start ends.
TEST_F(StartUp, FirstRunRestoresTheShippedBackup) {
  const fs::path program = folder / "program";
  fs::create_directories(program);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder / "LocDat"))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::vector<const char*> pointers;
  for (const auto& n : names) pointers.push_back(n.c_str());
  ASSERT_EQ(CombineFiles(static_cast<int32_t>(pointers.size()), pointers.data(), (program / "Varnex.dbk").c_str(),
                         (folder / "LocDat").c_str()),
            0);
  fs::remove_all(folder / "LocDat");
  ASSERT_TRUE(start()) << boxes->lastText();
  EXPECT_TRUE(platform::fileExists((folder / "LocDat" / "POS_BAS.dbf").string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "LocDat"), fs::directory_iterator{}),
            static_cast<std::ptrdiff_t>(names.size()));
  app->ExitInstance();

  // Present: no backup is looked for.
  fs::remove(program / "Varnex.dbk");
  app = std::make_unique<shell::CREGApp>();
  app->m_strWorkFolder = folder.string();
  app->m_strProgramFolder = program.string();
  EXPECT_TRUE(start()) << boxes->lastText();
  app->ExitInstance();

  // Missing with no backup: the start ends.
  for (const auto& e : fs::directory_iterator(folder / "LocDat"))
    if (e.path().stem() == "POS_BAS") fs::remove(e.path());
  app = std::make_unique<shell::CREGApp>();
  app->m_strWorkFolder = folder.string();
  app->m_strProgramFolder = program.string();
  EXPECT_FALSE(start());
}

// A missing and a damaged project stop the start with the engine's message.
TEST_F(StartUp, MissingOrDamagedProjectStopsTheStart) {
  struct Case {
    const char* name;
    std::function<void()> harm;
    const char* message;
  };
  const Case cases[] = {
      {"missing", [&] { fs::remove(folder / "Res" / "Varnex.dbf"); },
       "プロジェクトデータベースが見つかりません\nアプリケーションの起動に失敗しました"},
      {"damaged", [&] { testing_support::writeFileBytes((folder / "Res" / "Varnex.dbf").string(), std::string(700, 'x')); },
       "プロジェクトデータベースが"},
  };
  const std::string pristine = fileBytesOf(folder / "Res" / "Varnex.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::writeFileBytes((folder / "Res" / "Varnex.dbf").string(), pristine);
    c.harm();
    boxes->clear();
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = folder.string();
    EXPECT_FALSE(start());
    bool shown = false;
    for (const auto& box : boxes->shown()) shown |= box.text.rfind(c.message, 0) == 0;
    EXPECT_TRUE(shown) << boxes->lastText();
    app->ExitInstance();
  }
}

// A shop deep in the file system starts as any other: its index paths pass
// the 127 bytes of older systems. The longest data folder is 234 bytes: the
// longest name made in "<data folder>/LocDat/", a numbered held sale's, then
// fills the 259 bytes a path of the project takes. Folders of 237 to 244
// bytes used to stop the start with the damaged-project box, though nothing
// was damaged, and at 235 and 236 the register started but could not put a
// sale aside. Around the limit each folder either opens, sells and has room
// for its held sales, or is named as too long.
TEST_F(StartUp, DataFolderWithALongPath) {
  struct Case {
    size_t length;  // of the data folder's path, without its closing separator
    bool starts;
  };
  fs::path pastTheLimit;
  for (const Case c : {Case{200, true}, Case{233, true}, Case{234, true}, Case{235, false}, Case{236, false},
                       Case{237, false}, Case{240, false}, Case{244, false}, Case{245, false}, Case{300, false}}) {
    SCOPED_TRACE(c.length);
    fs::path deep = folder / std::to_string(c.length);
    // Parts of at most 40 bytes, each after its separator, to the length.
    while (deep.string().size() < c.length) {
      const size_t left = c.length - deep.string().size();
      deep /= std::string(left <= 41 ? left - 1 : left < 43 ? 30 : 40, 'd');
    }
    ASSERT_EQ(deep.string().size(), c.length);
    if (c.length == 235) pastTheLimit = deep;
    fs::create_directories(deep);
    fs::copy(folder / "Res", deep / "Res", fs::copy_options::recursive);
    fs::copy(folder / "LocDat", deep / "LocDat", fs::copy_options::recursive);
    boxes->clear();
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = deep.string();
    if (c.starts) {
      ASSERT_TRUE(start()) << boxes->lastText();
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      uint8_t clerk[48] = {};
      EXPECT_GE(app->m_pRegCom->GetClerkRecord(1, clerk), 0);
      // A sale through its temporary file into the day's receipt file.
      uint16_t mode = varnex::reg::kSaleRegister1;
      FileDBHandle temporary = app->m_pRegCom->DayFiles().PrfOpen(4, &mode);
      ASSERT_NE(temporary, 0) << boxes->lastText();
      const Line line = itemLine(1, 1, 500);
      ASSERT_EQ(FileDBRecWrite(temporary, 0, line.data()), 0);
      BlockOwner block({line});
      EXPECT_GE(CommitCode(app->m_pRegCom->Journals().PrfUpdate(varnex::reg::kModeRegister1, block, nullptr, &temporary, 0)),
                0)
          << boxes->lastText();
      if (temporary) FileDBDelete(temporary);
      EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
      // The longest name made in the folder: a numbered held sale's.
      char held[300] = {};
      ASSERT_NE(app->GetReservePath(held, "0224120815303.csv"), 0);
      EXPECT_EQ(platform::mapPath(held), deep.string() + "/LocDat/0224120815303.csv");
    } else {
      EXPECT_FALSE(start());
      bool named = false;
      for (const auto& box : boxes->shown())
        named |= box.text.rfind("データフォルダのパスが長すぎます\n" + deep.string() + "/\n", 0) == 0;
      EXPECT_TRUE(named) << boxes->lastText();
    }
    app->ExitInstance();
  }
  // A short link to a folder past the limit: the folder is measured where
  // it really is.
  const fs::path link = folder / "short";
  fs::create_directory_symlink(pastTheLimit, link);
  boxes->clear();
  app = std::make_unique<shell::CREGApp>();
  app->m_strWorkFolder = link.string();
  EXPECT_FALSE(start());
  bool named = false;
  for (const auto& box : boxes->shown())
    named |= box.text.rfind("データフォルダのパスが長すぎます\n" + link.string() + "/\n", 0) == 0;
  EXPECT_TRUE(named) << boxes->lastText();
  app->ExitInstance();
}

// A serial device that is not there is reported; the register opens its
// window and goes on without it.
TEST_F(StartUp, MissingSerialDeviceIsReportedAndTheWindowStillOpens) {
  setSetting("Use SA", 1);
  setSetting("SA Port", std::string((folder / "no-such-tty").string()));
  setSetting("Use JET", 1);
  setSetting("JET Port", std::string((folder / "no-such-tty-either").string()));
  ASSERT_TRUE(start());
  ASSERT_EQ(boxes->count(), 2u);
  EXPECT_EQ(boxes->shown()[0].text, "通信ポートのオープンに失敗しました\nＰＯＳデバイスとの通信はできません");
  EXPECT_EQ(boxes->shown()[1].text, "通信ポートのオープンに失敗しました\nカード決済端末との通信はできません");
  EXPECT_EQ(app->m_bOpenSA, 0);
  EXPECT_EQ(app->m_bOpenJET, 0);
  EXPECT_EQ(app->ReceiptPrinter().m_bPrnSA, 1);  // read now that the device is in use
  EXPECT_TRUE(ui::isWindowVisible(frame().GetSafeHwnd()));
  EXPECT_EQ(app->ExitInstance(), 0);  // closes no port that never opened
}

// The base data file grows once from its old length; other lengths stay.
TEST_F(StartUp, BaseDataFileUpgradeOnlyFromTheOldLength) {
  const fs::path file = folder / "LocDat" / "POS_BAS.DBF";
  fs::path actual = file;
  for (const auto& e : fs::directory_iterator(folder / "LocDat"))
    if (e.path().filename().string() == "POS_BAS.dbf" || e.path().filename().string() == "POS_BAS.DBF") actual = e.path();
  for (auto [length, expected] : {std::pair{352, 1536}, std::pair{353, 353}, std::pair{1536, 1536}}) {
    testing_support::writeFileBytes(actual.string(), std::string(static_cast<size_t>(length), '\1'));
    shell::CREGApp::UpgradeBaseDataFile(folder.string().c_str());
    EXPECT_EQ(fs::file_size(actual), static_cast<uintmax_t>(expected)) << length;
  }
  EXPECT_EQ(setting("PayPay support"), -999);  // the folder form leaves the profile
}

// The first start of a profile upgrades the base data file: a symbolic
// link or a second name in its place, leading to a file elsewhere of the
// old length, is never written through. The start stops with one box
// naming the file and what stands there, the file elsewhere keeps its 352
// bytes, and the upgrade is still owed to the next start.
TEST_F(StartUp, BaseDataFileBehindALinkIsNotUpgradedThroughIt) {
  fs::path base = folder / "LocDat" / "POS_BAS.DBF";
  for (const auto& e : fs::directory_iterator(folder / "LocDat"))
    if (e.path().filename().string() == "POS_BAS.dbf") base = e.path();
  const fs::path elsewhere = folder.string() + ".elsewhere";
  for (const varnex_test::InPlace kind : {varnex_test::InPlace::kLinkToFile, varnex_test::InPlace::kSecondName}) {
    SCOPED_TRACE(varnex_test::inPlaceName(kind));
    testing_support::writeFileBytes(base.string(), std::string(352, '\1'));
    const varnex_test::PlantedInPlace planted(base, kind, elsewhere);
    setSetting("PayPay support", 0);
    boxes->clear();
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = folder.string();
    EXPECT_FALSE(start());
    app->ExitInstance();
    size_t naming = 0;
    for (const auto& box : boxes->shown())
      naming += box.text.find(base.filename().string()) != std::string::npos &&
                box.text.find(varnex::reg::SystemErrorText(varnex_test::inPlaceError(kind))) != std::string::npos;
    EXPECT_EQ(naming, 1u) << boxes->lastText();
    EXPECT_EQ(planted.changedOutside(), "");
    EXPECT_EQ(fs::file_size(planted.outside()), 352u);
    EXPECT_EQ(setting("PayPay support"), 0) << "the upgrade was taken as done";
    fs::remove(base);
  }
  fs::remove_all(elsewhere);
}

// A link that cannot be reached keeps its stored connection string: the
// register runs without it, says so, and tries again at the next change.
TEST_F(StartUp, UnreachableLinkKeepsItsStoredConnection) {
  ASSERT_TRUE(start()) << boxes->lastText();
  const char connect[] = "DRIVER=PostgreSQL Unicode;SERVER=127.0.0.1;PORT=1;DATABASE=shop;UID=x;PWD=y;";
  char header[512] = {};
  std::memcpy(header, connect, sizeof connect);
  FileDBHandle link = app->m_pRegCom->Table(varnex::reg::kOdbcLinkTable);
  ASSERT_EQ(FileDBWrite(link, 0, header, sizeof header), 512);
  boxes->clear();
  EXPECT_EQ(app->ODBCUpdate(nullptr), 0);
  char stored[512] = {};
  ASSERT_EQ(FileDBRead(link, 0, stored, sizeof stored), 512);
  EXPECT_STREQ(stored, connect);
  EXPECT_FALSE(app->m_pRegCom->Link().OdbcIsOpen());
  EXPECT_EQ(app->m_pRegCom->Link().OdbcState().kinds[1].count, 0);
  EXPECT_EQ(boxes->lastText(),
            "外部データベースに接続できませんでした\nリンクの設定は保存されたまま、リンクなしで動作します");
  // Nothing stored and nothing open: nothing to do.
  std::memset(header, 0, sizeof header);
  ASSERT_EQ(FileDBWrite(link, 0, header, sizeof header), 512);
  EXPECT_EQ(app->ODBCUpdate(nullptr), 1);
}

// A register started at the same moment as another on the same data folder
// (before the other shows a window) says the folder is in use and leaves it
// untouched; once the other has gone, it starts.
TEST_F(StartUp, SecondRegisterOnOneDataFolderSaysItIsInUse) {
  platform::FolderClaim other;
  ASSERT_TRUE(other.claim(folder.string(), "varnex.lock"));
  const auto before = snapshot(folder);
  const auto fault = setting("Fault");
  EXPECT_FALSE(start());
  EXPECT_NE(boxes->lastText().find("は他のレジで使用中です"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(boxes->lastText().find("壊れています"), std::string::npos) << boxes->lastText();
  EXPECT_EQ(snapshot(folder), before);
  EXPECT_EQ(setting("Fault"), fault);
  app->ExitInstance();
  other.release();
  app = std::make_unique<shell::CREGApp>();
  app->m_strWorkFolder = folder.string();
  EXPECT_TRUE(start()) << boxes->lastText();
}

// A data folder this user may not write (a copy made read-only, another
// user's files) stops the start with one box that names the folder, the
// library's own boxes of the same failure kept quiet, and no damage claimed.
// Root writes whatever the permissions say: the start runs as another user.
TEST_F(StartUp, DataFolderThatCannotBeWrittenIsToldInOneBox) {
  ASSERT_TRUE(start()) << boxes->lastText();
  app->ExitInstance();
  struct Case {
    const char* what;
    std::function<bool(const fs::directory_entry&)> readOnly;
  } cases[] = {
      {"the folder and its files", [](const fs::directory_entry&) { return true; }},
      {"its local folder and its tables",
       [&](const fs::directory_entry& e) { return e.path().parent_path().filename() == "LocDat" || e.path().filename() == "LocDat"; }},
      {"its local folder only", [&](const fs::directory_entry& e) { return e.path().filename() == "LocDat"; }},
      {"its tables, the folders writable", [](const fs::directory_entry& e) { return e.is_regular_file() && e.path().filename() != "varnex.lock"; }},
  };
  auto permit = [&](const std::function<bool(const fs::directory_entry&)>& readOnly) {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const bool locked = readOnly && readOnly(e);
      fs::permissions(e.path(), e.is_directory() ? fs::perms(locked ? 0555 : 0777) : fs::perms(locked ? 0444 : 0666));
    }
    fs::permissions(folder, fs::perms(readOnly && readOnly(fs::directory_entry(folder)) ? 0555 : 0777));
  };
  const bool root = geteuid() == 0;
  const int32_t messages = ZemtaEnableLastErrorMessage(1);  // as the program runs
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    permit(c.readOnly);
    boxes->clear();
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = folder.string();
    if (root) setfsuid(65534);
    const bool started = start();
    if (root) setfsuid(0);
    EXPECT_FALSE(started);
    ASSERT_EQ(boxes->count(), 1u) << boxes->lastText();
    EXPECT_EQ(boxes->lastText(), "データフォルダ " + folder.string() + "/ を使用できません\nアプリケーションの起動に失敗しました");
    app->ExitInstance();
    permit(nullptr);
  }
  ZemtaEnableLastErrorMessage(messages);
}

// A second register on the same machine ends without a box, and the
// running one comes to the front.
TEST_F(StartUp, SecondInstanceIsRefusedAndTheFirstComesToTheFront) {
  const std::string command = std::string("'") + VARNEX_REGISTER_PEER + "' '" + folder.string() + "' > '" +
                              (folder / "peer.log").string() + "' 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The peer ends once told, and this test waits for it: it shares the
  // profile, which it writes as it closes.
  struct EndPeer {
    fs::path folder;
    ~EndPeer() {
      testing_support::writeFileBytes((folder / "done").string(), "1");
      ui::pumpUntil([&] { return fs::exists(folder / "ended"); }, 60000);
    }
  } endPeer{folder};
  ASSERT_TRUE(ui::pumpUntil([&] { return fs::exists(folder / "ready") || fs::exists(folder / "ended"); }, 60000));
  ASSERT_TRUE(fs::exists(folder / "ready")) << fileBytesOf(folder / "ended") << fileBytesOf(folder / "peer.log");
  const auto before = setting("Fault");
  const size_t boxesBefore = boxes->count();
  EXPECT_FALSE(start());
  // No box of the second start's own comes up over the register to take
  // the clerk's keys.
  EXPECT_EQ(boxes->count(), boxesBefore) << boxes->lastText();
  EXPECT_TRUE(ui::pumpUntil([&] { return fs::exists(folder / "raised"); }, 30000)) << fileBytesOf(folder / "peer.log");
  EXPECT_EQ(setting("Fault"), before);  // the refused one touched nothing
  app->ExitInstance();
  testing_support::writeFileBytes((folder / "done").string(), "1");
  ASSERT_TRUE(ui::pumpUntil([&] { return fs::exists(folder / "ended"); }, 60000)) << fileBytesOf(folder / "peer.log");
  EXPECT_EQ(fileBytesOf(folder / "ended"), "ok") << fileBytesOf(folder / "peer.log");
}

}  // namespace
}  // namespace varnex_test
