// Everything the register leaves in a shop's data folder (the tables, the
// day's receipts and their journals, the outside database's own file, the
// printed receipts and readings, a backup) is the shop's user and group's
// only: others may neither read nor write any of it, whatever the umask of
// whoever started the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "app/register/engine/key_codes.h"
#include "app/register/view/reg_view.h"
#include "app/shell/modes/mode_shell.h"
#include "platform/ui/common_dialogs.h"
#include "support/scoped_environment.h"

namespace varnex_test {
namespace {

namespace reg = varnex::reg;

// Every file and folder below root that others may read, write or enter.
std::vector<std::string> openToOthers(const fs::path& root) {
  std::vector<std::string> open;
  auto look = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !(st.st_mode & S_IRWXO)) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    open.push_back(fs::relative(path, root.parent_path()).string() + " " + mode);
  };
  look(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) look(entry.path());
  return open;
}

class PrivateFilesTest : public ModeShellTest {
 protected:
  PrivateFilesTest() {
    copyDemo = false;  // the tool makes the shop itself, under the test's umask
    shopLink = true;
  }
};

TEST_F(PrivateFilesTest, NothingTheRegisterWritesIsOpenToOthers) {
  testing_support::ScopedUmask mask(022);
  // The user's own data folder (the library's print folder lies there).
  testing_support::ScopedEnvironment data("XDG_DATA_HOME", (folder / "user-data").string());
  const fs::path shop = folder / "shop";
  const std::string command = std::string("\"") + VARNEX_MKDEMO + "\" \"" + shop.string() + "\" > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  app->m_strWorkFolder = shop.string();
  ASSERT_TRUE(startShell()) << boxes->lastText();
  signOn();

  // A cash sale of a department item, printed and posted to the link.
  ASSERT_EQ(app->OpenModeView(7, 0), 1);
  reg::CRegView* view = modeFrame(7)->RegView();
  ASSERT_NE(view, nullptr);
  type("1500", view->handle());
  const std::string department = "1";
  ui::sendMessage(view->handle(), reg::WM_REG_PANELKEY, reg::kKeyDepartment,
                  reinterpret_cast<LPARAM>(department.c_str()));
  type("2000", view->handle());
  press(ui::kVkReturn, false, false, false, view->handle());
  ASSERT_FALSE(view->Sale().SaleOpen()) << view->PaneMessage();

  // The X reading of the departments, printed.
  frame().SelectBar();
  ASSERT_EQ(app->OpenModeView(9, 0), 1);
  press('1');
  press(ui::kVkReturn);
  ASSERT_NE(modeFrame(31), nullptr);

  // A backup of the project into the data folder.
  const ui::FileDialogAnswerer previous =
      ui::setFileDialogAnswerer([&](const ui::FileDialogRequest&, std::string& answer) {
        answer = (shop / "day.dbk").string();
        return true;
      });
  frame().Frame().updateCommands();
  const bool chosen = frame().Frame().chooseMenuItem(shell::ID_BACKUP_DATABASE);
  ui::processPendingMessages();
  ui::setFileDialogAnswerer(previous);
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(fs::exists(shop / "day.dbk")) << boxes->lastText();
  app->ExitInstance();
  ui::processPendingMessages();

  // What the day left is there to be looked at: the receipts, the link's
  // database, something printed.
  bool receipts = false, sqlite = false, printed = false;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    receipts |= entry.path().parent_path().filename() == "receipts";
    sqlite |= name == "Varnex.sqlite3";
    printed |= entry.path().extension() == ".pdf";
  }
  EXPECT_TRUE(receipts && sqlite && printed) << receipts << sqlite << printed;
  EXPECT_EQ(openToOthers(shop), std::vector<std::string>{});
  if (fs::exists(folder / "user-data")) {
    EXPECT_EQ(openToOthers(folder / "user-data"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace varnex_test
