// Every file the register opens in its data folder through a day (the
// start with its lock, a sale, pictures imported as thumbnails, the close),
// found by watching the files' door rather than from a list, made in turn a
// symbolic link to a file elsewhere, a second name of a file elsewhere, a
// named pipe and a folder. The same day run again: nothing elsewhere
// changes, nothing waits on the pipe, and one box names the file and what
// stands in its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/register/engine/engine_core.h"
#include "app/register/sale_lines.h"
#include "app/shell/modes/mode_shell.h"
#include "platform/base/file_hooks.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/ui/desktop.h"
#include "platform/ui/draw.h"
#include "support/commit_code.h"
#include "support/door_opens.h"
#include "support/in_place.h"
#include "support/shares.h"

namespace varnex_test {
namespace {

namespace fs = std::filesystem;
namespace reg = varnex::reg;

constexpr size_t kShares = 6;
const char kImported[] = "2 個のイメージファイルを正常にインポートしました";

class OwnFilesDay : public ModeShellTest {
 protected:
  void TearDown() override {
    platform::setOpenRefuser(nullptr);
    ui::setFolderPickerAnswerer(previousPicker_);
    ModeShellTest::TearDown();
    std::error_code ec;
    fs::remove_all(kept_, ec);
    fs::remove_all(elsewhere_, ec);
  }

  // The day's work on the folder: the boxes it told, in order.
  std::vector<std::string> day() {
    boxes->clear();
    if (startShell()) {
      signOn();
      MemoryBlockHandle block = blockOf({itemLine(1, 1, 300)});
      CommitCode(app->m_pRegCom->Journals().PrfUpdate(reg::kModeRegister1, block, nullptr, nullptr, 300));
      DeleteMemory(block);
      frame().Frame().updateCommands();
      frame().Frame().chooseMenuItem(shell::ID_IMPORT_IMAGES);
      ui::processPendingMessages();
    }
    app->ExitInstance();
    std::vector<std::string> told;
    for (const platform::MessageBoxRequest& box : boxes->shown()) told.push_back(box.text);
    return told;
  }

  // A fresh register object for the next day on the folder.
  void nextRegister() {
    app.reset();
    ui::processPendingMessages();
    takeStandingQuit();
    app = std::make_unique<shell::CREGApp>();
    app->m_strWorkFolder = folder.string();
    app->m_strProgramFolder = (folder / "program").string();
    screens = shell::InstallModeScreens(*app);
  }

  // The first day, watched: the folder as it left it is kept, and the files
  // the door opened in it are the sweep's, in a fixed order.
  std::vector<std::string> watchedFirstDay() {
    pictures_ = folder.parent_path() / (folder.filename().string() + ".pictures");
    fs::create_directories(pictures_);
    for (const char* name : {"A01.png", "CDlogo.png"})
      ui::Image::blank(64, 48, 0x00FF00).savePng((pictures_ / name).string());
    previousPicker_ = ui::setFolderPickerAnswerer([this](const std::string&, std::string& chosen) {
      chosen = pictures_.string();
      return true;
    });
    std::set<std::string> files;
    {
      DoorOpens opens(folder.string());
      plainDay_ = day();
      files = opens.files();
    }
    EXPECT_EQ(plainDay_, std::vector<std::string>{kImported}) << "the plain day told more than its import";
    kept_ = folder.string() + ".kept";
    elsewhere_ = folder.string() + ".elsewhere";
    std::error_code ec;
    fs::remove_all(kept_, ec);
    fs::copy(folder, kept_, fs::copy_options::recursive);
    return {files.begin(), files.end()};
  }

  void sweepShare(size_t share) {
    const std::vector<std::string> files = watchedFirstDay();
    // The sweep reaches every part that writes the folder.
    for (const char* must : {"varnex.lock", "LocDat/POS_TR1.DBF", "LocDat/Commit.jnl", "Thumbnails/A01.jpg"})
      EXPECT_NE(std::find(files.begin(), files.end(), must), files.end()) << must << " was not opened";
    for (size_t i = share; i < files.size(); i += kShares) {
      const std::string& file = files[i];
      for (const InPlace kind : {InPlace::kLinkToFile, InPlace::kSecondName, InPlace::kPipe, InPlace::kFolder}) {
        SCOPED_TRACE(file + ": " + inPlaceName(kind));
        std::error_code ec;
        nextRegister();
        fs::remove_all(folder, ec);
        fs::copy(kept_, folder, fs::copy_options::recursive);
        const PlantedInPlace planted(folder / file, kind, elsewhere_);
        const std::vector<std::string> told = day();
        const std::string cause = reg::SystemErrorText(inPlaceError(kind));
        size_t naming = 0;
        std::string all;
        for (const std::string& box : told) {
          all += box + "\n--\n";
          if (box.find(file) != std::string::npos && box.find(cause) != std::string::npos) ++naming;
        }
        // A name the register only looks at is passed over: a sale's
        // scratch file whose name is taken is made under the next free
        // name, and the receipts folder's probe refused leaves each
        // receipt to try the folder and tell its own failure. Nothing to
        // tell, and what stood there untouched.
        if (passedOver(file) && told == plainDay_) {
          EXPECT_TRUE(fs::exists(fs::symlink_status(folder / file)));
        } else {
          EXPECT_EQ(naming, 1u) << all;
        }
        EXPECT_EQ(planted.changedOutside(), "");
      }
    }
  }

  // The sales' scratch files ("LocDat/R?N00001.log") and the receipts
  // folder's probe.
  static bool passedOver(const std::string& file) {
    return (file.rfind("LocDat/R", 0) == 0 && file.size() == 19 && file.ends_with(".log")) ||
           file == "receipts/.varnex-probe";
  }

  std::vector<std::string> plainDay_;
  fs::path pictures_;
  std::string kept_, elsewhere_;
  ui::FolderPickerAnswerer previousPicker_;
};

using OwnFilesOfADay = Shares<OwnFilesDay>;

TEST_P(OwnFilesOfADay, NoPlainFileOfOneNameIsToldOnceAndNothingElsewhereChanges) { sweepShare(share()); }

VARNEX_SHARES(OwnFilesOfADay, kShares);

}  // namespace
}  // namespace varnex_test
