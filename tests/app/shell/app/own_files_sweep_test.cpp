// Every file the register touches in its data folder through a day (a start
// that upgrades the base data file and links the shop's own SQLite file,
// sales with their receipts made as PDF files, a sale held and brought
// back, a refund, the X reading, pictures imported as thumbnails, a backup
// and its restore, the close), found by watching the program from outside
// (strace attached to it): no open, cut, mode change or link of a file there
// may follow a symbolic link in the file's place or wait on a named pipe
// there, whichever part of the program or of its libraries asks. Each file
// it touched is then made in turn a symbolic link to a file elsewhere, a
// second name of a file elsewhere, a named pipe and a folder, before the
// start and while the register runs, and the day run again up to the first
// step that touched the file: nothing elsewhere changes, nothing waits on
// the pipe, and one box names the file and what stands in its place, or
// the day goes as before, every sale of it rung.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/register/engine/engine_core.h"
#include "app/register/engine/key_codes.h"
#include "app/register/view/reg_view.h"
#include "app/shell/modes/mode_shell.h"
#include "platform/base/message_box.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/desktop.h"
#include "platform/ui/draw.h"
#include "support/in_place.h"
#include "support/scoped_environment.h"
#include "support/shares.h"
#include "support/system_call_trace.h"

namespace varnex_test {
namespace {

namespace fs = std::filesystem;
namespace reg = varnex::reg;
using testing_support::TracedCall;

constexpr size_t kShares = 12;
const char kImported[] = "2 個のイメージファイルを正常にインポートしました";

// The steps of the day, in order; the close ends every day.
enum Step { kStart, kSale, kHeldSale, kRefund, kReading, kPictures, kBackup, kRestore, kSteps };
const char* const kStepNames[kSteps] = {"start", "sale", "held sale", "refund",
                                        "X reading", "pictures", "backup", "restore"};

// What a day told and did: the boxes of each step run (the close's last),
// and whether each step did its work (a sale rung, a reading made, a backup
// written...).
struct DayDone {
  std::vector<std::vector<std::string>> boxes;
  std::vector<bool> went;
  std::vector<std::string> all() const {
    std::vector<std::string> told;
    for (const auto& step : boxes) told.insert(told.end(), step.begin(), step.end());
    return told;
  }
};

// Ends the process, naming the case, should a day wait (on a pipe) longer
// than any day takes.
char g_watchedCase[512];
extern "C" void dayTookTooLong(int) {
  static const char kWaited[] = "a day waited past 90 s: ";
  ssize_t ignored = ::write(2, kWaited, sizeof kWaited - 1);
  ignored = ::write(2, g_watchedCase, std::strlen(g_watchedCase));
  (void)ignored;
  std::_Exit(1);
}
class Watchdog {
 public:
  explicit Watchdog(const std::string& what) {
    std::snprintf(g_watchedCase, sizeof g_watchedCase, "%s\n", what.c_str());
    std::signal(SIGALRM, dayTookTooLong);
    ::alarm(90);
  }
  ~Watchdog() { ::alarm(0); }
};

class OwnFilesDay : public ModeShellTest {
 protected:
  OwnFilesDay() { shopLink = true; }

  // The days run on a memory file system where the machine has one: what
  // the sweep looks at is what stands in a file's place, and the disk's
  // syncs would only make each day wait.
  static std::optional<std::string> memoryDisk() {
    if (fs::is_directory("/dev/shm")) return std::string("/dev/shm");
    const char* temporary = std::getenv("TMPDIR");
    return temporary ? std::optional<std::string>(temporary) : std::nullopt;
  }
  testing_support::ScopedEnvironment memoryDisk_{"TMPDIR", memoryDisk()};

  void TearDown() override {
    ui::setFolderPickerAnswerer(nullptr);
    ui::setFileDialogAnswerer(nullptr);
    ModeShellTest::TearDown();
    std::error_code ec;
    fs::remove_all(kept_, ec);
    fs::remove_all(elsewhere_, ec);
    fs::remove_all(pictures_, ec);
  }

  // The register's view of a mode, opened as the clerk's mode key opens it.
  reg::CRegView* modeView(int32_t mode) {
    frame().SelectBar();
    if (app->OpenModeView(mode, 0) != 1 || !modeFrame(mode)) return nullptr;
    return modeFrame(mode)->RegView();
  }
  void department(reg::CRegView* view, const std::string& amount, const char* number) {
    type(amount, view->handle());
    ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment, reinterpret_cast<LPARAM>(number));
  }
  void functionKey(reg::CRegView* view, uint16_t code) {
    const std::string text = std::to_string(code);
    ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyFunction, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Enter after a line rung: whether the sale went in (it had its line and
  // is closed now).
  bool enter(reg::CRegView* view) {
    const bool rung = view->Sale().SaleOpen() && view->Sale().LineCount() > 0;
    press(ui::kVkReturn, false, false, false, view->handle());
    return rung && !view->Sale().SaleOpen();
  }
  bool choose(uint32_t command) {
    frame().Frame().updateCommands();
    const bool chosen = frame().Frame().chooseMenuItem(command);
    ui::processPendingMessages();
    return chosen;
  }

  // One step of the day: whether it did its work.
  bool runStep(Step step) {
    const std::string backup = (folder / "day.dbk").string();
    switch (step) {
      case kStart:
        setSetting("PayPay support", 0);  // the start upgrades the base data file
        if (!startShell()) return false;
        signOn();
        return true;
      case kSale: {
        reg::CRegView* view = modeView(7);
        if (!view) return false;
        department(view, "300", "1");
        type("500", view->handle());
        return enter(view);
      }
      case kHeldSale: {
        // Put aside under the name offered in the data folder, brought back
        // and paid.
        reg::CRegView* view = modeView(7);
        if (!view) return false;
        department(view, "450", "2");
        std::string held;
        ui::setFileDialogAnswerer([&](const ui::FileDialogRequest& request, std::string& answer) {
          if (held.empty()) held = (fs::path(request.folder) / request.fileName).string();
          answer = held;
          return true;
        });
        functionKey(view, reg::kFunctionReprintOrReserve);
        const bool aside = !view->Sale().SaleOpen() && fs::exists(held);
        if (aside) functionKey(view, reg::kFunctionReserve);
        ui::setFileDialogAnswerer(nullptr);
        return aside && enter(view);
      }
      case kRefund: {
        reg::CRegView* view = modeView(5);
        if (!view) return false;
        department(view, "200", "1");
        return enter(view);
      }
      case kReading:
        frame().SelectBar();
        if (app->OpenModeView(9, 0) != 1) return false;
        press('1');
        press(ui::kVkReturn);
        return modeFrame(31) != nullptr;
      case kPictures:
        frame().SelectBar();
        return choose(shell::ID_IMPORT_IMAGES);
      case kBackup:
      case kRestore: {
        ui::setFileDialogAnswerer([&](const ui::FileDialogRequest&, std::string& answer) {
          answer = backup;
          return true;
        });
        frame().SelectBar();
        const bool chosen = choose(step == kBackup ? shell::ID_BACKUP_DATABASE : shell::ID_RESTORE_DATABASE);
        ui::setFileDialogAnswerer(nullptr);
        return chosen && fs::exists(backup);
      }
      case kSteps: break;
    }
    return false;
  }

  // The day's steps up to `last` (and always the first sale after the
  // start), then the close; whileRunning (when given) runs once the
  // register has started. The day stops at the first step whose box names
  // `stopAt` (the manager is called), as it stops where a step fails to
  // start. marked (when given) is told each step's beginning.
  DayDone day(Step last, const std::function<void()>& whileRunning = nullptr, const std::string& stopAt = "",
              const std::function<void(int)>& marked = nullptr) {
    boxes->clear();
    // The library's own boxes too, as the register shows them.
    const LibraryBoxesOn libraryBoxes;
    DayDone done;
    size_t told = 0;
    auto boxesSince = [&] {
      std::vector<std::string> step;
      const std::vector<platform::MessageBoxRequest> shown = boxes->shown();
      for (size_t i = told; i < shown.size(); ++i) step.push_back(shown[i].text);
      told = shown.size();
      return step;
    };
    for (int step = kStart; step <= std::max<int>(last, kSale); ++step) {
      if (marked) marked(step);
      const bool went = runStep(static_cast<Step>(step));
      done.went.push_back(went);
      done.boxes.push_back(boxesSince());
      if (step == kStart && !went) break;
      if (step == kStart && whileRunning) whileRunning();
      bool named = false;
      for (const std::string& box : done.boxes.back()) named = named || (!stopAt.empty() && box.find(stopAt) != std::string::npos);
      if (named) break;
    }
    if (marked) marked(kSteps);
    app->ExitInstance();
    ui::processPendingMessages();
    done.boxes.push_back(boxesSince());
    return done;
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

  // The folder as it was before the first day.
  void freshFolder() {
    nextRegister();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::copy(kept_, folder, fs::copy_options::recursive);
  }

  // The driver of the outside database opens the shop's own SQLite file
  // and its journals by their names (it cannot be handed a descriptor):
  // never through a link (O_NOFOLLOW), and read and written (O_RDWR) by
  // position, which a pipe in their place refuses at once, so that its
  // open does not wait there either. The door looks at each before the
  // driver connects and checks the files it holds once it has.
  static bool driversOwnOpen(const TracedCall& call, const std::string& file) {
    const bool shopDatabase = file == "Varnex.sqlite3" || file == "Varnex.sqlite3-wal" ||
                              file == "Varnex.sqlite3-shm" || file == "Varnex.sqlite3-journal";
    return shopDatabase && call.name == "openat" && call.flags.find("O_RDWR") != std::string::npos &&
           call.flags.find("O_NOFOLLOW") != std::string::npos;
  }

  // The first day, traced from outside: the folder as it was before it is
  // kept, and each file it touched there (not the folders, which may be
  // reached through a link) is the sweep's, with the first step that
  // touched it, in a fixed order.
  std::map<std::string, Step> tracedFirstDay() {
    pictures_ = folder.parent_path() / (folder.filename().string() + ".pictures");
    fs::create_directories(pictures_);
    for (const char* name : {"A01.png", "CDlogo.png"})
      ui::Image::blank(64, 48, 0x00FF00).savePng((pictures_ / name).string());
    ui::setFolderPickerAnswerer([this](const std::string&, std::string& chosen) {
      chosen = pictures_.string();
      return true;
    });
    kept_ = folder.string() + ".kept";
    elsewhere_ = folder.string() + ".elsewhere";
    std::error_code ec;
    fs::remove_all(kept_, ec);
    fs::copy(folder, kept_, fs::copy_options::recursive);
    const std::string root = fs::weakly_canonical(folder).string() + "/";
    // Each step's beginning is marked in the trace by a removal of a name
    // no step uses.
    const std::string marker = ".varnex-step-";
    testing_support::SystemCallTrace trace;
    EXPECT_TRUE(trace.start()) << trace.error();
    plainDay_ = day(kRestore, nullptr, "", [&](int step) { fs::remove(root + marker + std::to_string(step), ec); });
    const std::vector<TracedCall> calls = testing_support::callsBelow(trace.stop(), root);
    for (size_t step = 0; step < plainDay_.went.size(); ++step)
      EXPECT_TRUE(plainDay_.went[step]) << "the plain day's " << kStepNames[step] << " did not do its work";
    EXPECT_NE(std::find(plainDay_.boxes[kPictures].begin(), plainDay_.boxes[kPictures].end(), kImported),
              plainDay_.boxes[kPictures].end());
    std::map<std::string, Step> files;
    std::set<std::string> folders;
    std::vector<std::pair<std::string, const TracedCall*>> touches;
    int step = kStart;
    for (const TracedCall& call : calls) {
      for (const std::string& path : call.paths) {
        if (path.rfind(root, 0) != 0) continue;
        const std::string file = path.substr(root.size());
        if (file.rfind(marker, 0) == 0) {
          step = std::stoi(file.substr(marker.size()));
          continue;
        }
        for (fs::path up = fs::path(file).parent_path(); !up.empty(); up = up.parent_path()) folders.insert(up.string());
        files.emplace(file, static_cast<Step>(std::min(step, static_cast<int>(kRestore))));
        if (!driversOwnOpen(call, file)) touches.emplace_back(file, &call);
      }
    }
    // Folders (the data folder's own, a step's scratch folder, a receipts
    // folder kept on another disk) may be reached through a link.
    for (const std::string& f : folders) files.erase(f);
    for (auto it = files.begin(); it != files.end();) {
      if (fs::is_directory(fs::symlink_status(folder / it->first, ec)) ||
          fs::is_directory(fs::symlink_status(fs::path(kept_) / it->first, ec)))
        it = files.erase(it);
      else
        ++it;
    }
    for (const auto& [file, call] : touches)
      if (files.count(file)) {
        EXPECT_EQ(testing_support::followsOrWaits(*call), "") << call->line;
      }
    // The trace reaches every part that touches the folder.
    for (const char* must : {"varnex.lock", "LocDat/POS_BAS.DBF", "LocDat/POS_TR1.DBF", "LocDat/Commit.jnl",
                             "LocDat/R1N00001.log", "Thumbnails/A01.jpg", "Varnex.sqlite3", "day.dbk",
                             "LocDat.~restore.jnl"})
      EXPECT_TRUE(files.count(must)) << must << " was not touched";
    return files;
  }

  // One case of the sweep: a file made one kind, before the start or once
  // the register runs.
  struct Case {
    std::string file;
    Step first;
    InPlace kind;
    bool running;
  };

  // Each file the day touched made each of the four kinds, before the start
  // and once the register runs. Files of one family (the same name but for
  // its numbers: the receipts, the resources, the thumbnails; or the files
  // a step unpacks into a folder of its own and takes away again) are made
  // so in turn, so that each of them is swept and each family meets every
  // kind at both times.
  std::vector<Case> cases(const std::map<std::string, Step>& files) {
    const InPlace kinds[] = {InPlace::kLinkToFile, InPlace::kSecondName, InPlace::kPipe, InPlace::kFolder};
    constexpr size_t kWays = 8;  // four kinds, shut and running
    std::map<std::string, std::vector<std::string>> families;
    std::error_code ec;
    for (const auto& [file, first] : files) {
      std::string family;
      for (char c : file) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit || family.empty() || family.back() != '#') family += digit ? '#' : c;
      }
      const fs::path within = fs::path(file).parent_path();
      if (!within.empty() && !fs::exists(fs::path(kept_) / within, ec) && !fs::exists(folder / within, ec))
        family = fs::path(family).parent_path().string() + "/*";
      families[family].push_back(file);
    }
    std::vector<Case> all;
    for (const auto& [family, members] : families) {
      for (size_t way = 0; way < std::max(kWays, members.size()); ++way) {
        const std::string& file = members[way % members.size()];
        all.push_back({file, files.at(file), kinds[way % 4], (way / 4) % 2 == 1});
      }
    }
    return all;
  }

  // The cases of one share, each a day on the folder as it was before the
  // first.
  void sweepShare(size_t share) {
    const std::map<std::string, Step> files = tracedFirstDay();
    if (HasFatalFailure()) return;
    const std::vector<Case> all = cases(files);
    for (size_t n = share; n < all.size(); n += kShares) {
      const Case& c = all[n];
      const std::string what =
          c.file + ": " + inPlaceName(c.kind) + (c.running ? ", while running" : ", while shut");
      SCOPED_TRACE(what);
      freshFolder();
      std::unique_ptr<PlantedInPlace> planted;
      auto plant = [&] { planted = std::make_unique<PlantedInPlace>(folder / c.file, c.kind, elsewhere_); };
      if (!c.running) plant();
      DayDone done;
      {
        Watchdog watchdog(what);
        done = day(c.first, c.running ? std::function<void()>(plant) : nullptr, c.file);
      }
      ASSERT_TRUE(planted) << "the start did not get as far as the register running";
      EXPECT_EQ(planted->changedOutside(), "");
      judge(c.file, reg::SystemErrorText(inPlaceError(c.kind)), done);
    }
  }

  // One box names the file and what stands in its place, or the day went
  // as the plain one did, telling what it told and doing each step's work.
  void judge(const std::string& file, const std::string& cause, const DayDone& done) {
    size_t naming = 0;
    std::string all;
    for (const std::string& box : done.all()) {
      all += box + "\n--\n";
      if (box.find(file) != std::string::npos && box.find(cause) != std::string::npos) ++naming;
    }
    if (naming == 1) return;
    EXPECT_EQ(naming, 0u) << all;
    std::vector<std::string> plain;
    for (size_t step = 0; step + 1 < done.boxes.size(); ++step) {
      EXPECT_TRUE(done.went[step]) << kStepNames[step] << " did not do its work, and nothing said why:\n" << all;
      plain.insert(plain.end(), plainDay_.boxes[step].begin(), plainDay_.boxes[step].end());
    }
    plain.insert(plain.end(), plainDay_.boxes.back().begin(), plainDay_.boxes.back().end());
    EXPECT_EQ(withoutDigits(done.all()), withoutDigits(plain)) << all;
  }

  // Boxes as they read whatever the minute (a backup's time, a receipt's
  // number).
  static std::vector<std::string> withoutDigits(std::vector<std::string> texts) {
    for (std::string& text : texts)
      for (char& c : text)
        if (c >= '0' && c <= '9') c = '#';
    return texts;
  }

  DayDone plainDay_;
  fs::path pictures_;
  std::string kept_, elsewhere_;
};

using OwnFilesOfADay = Shares<OwnFilesDay>;

TEST_P(OwnFilesOfADay, NoPlainFileOfOneNameIsToldOnceAndNothingElsewhereChanges) {
#if defined(__SANITIZE_ADDRESS__)
  // The day posts through the SQLite ODBC driver, whose blocks, kept by code
  // unloaded before LeakSanitizer looks, no suppression can name: the
  // normal build runs it.
  GTEST_SKIP() << "the day posts through the SQLite ODBC driver; run in the normal build";
#endif
  sweepShare(share());
}

VARNEX_SHARES(OwnFilesOfADay, kShares);

}  // namespace
}  // namespace varnex_test
