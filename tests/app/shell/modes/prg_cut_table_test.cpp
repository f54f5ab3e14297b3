// The programming files of the manager's mode on their table cut while the
// register runs (inside its last record, or by its last record): each opens
// with what could be read, and the loss is told in one box naming the file
// and saying to restore it, never the library's box of a damaged disk;
// nothing stored changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/register/engine/reg_com.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/modes/mode_shell.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "support/temp_folder.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/view.h"

namespace varnex_test {
namespace {

namespace fs = std::filesystem;
namespace reg = varnex::reg;

// A shell of its own for each file.
class ProgramFileCutTest : public SignedOnShellTest, public testing::WithParamInterface<int32_t> {};

TEST_P(ProgramFileCutTest, OnItsTableCutWhileRunningNamesTheFile) {
  reg::CRegCom& engine = *app->m_pRegCom;
  auto closeFrame = [&](int32_t mode) {
    if (shell::CChildFrame* open = modeFrame(mode)) {
      ui::sendMessage(open->handle(), ui::kWmClose, 0, 0);
      ui::processPendingMessages();
    }
  };
  {
    const int32_t mode = GetParam();
    // The table the file's view shows.
    screens->OpenProgramView(mode);
    ui::processPendingMessages();
    shell::CChildFrame* frame = modeFrame(mode);
    ASSERT_NE(frame, nullptr) << boxes->lastText();
    const int32_t typeId = ViewFileGetFdbID(static_cast<ViewHandle>(frame->m_hLibraryView));
    reg::TableIndex table = reg::kTableCount;
    for (int t = 0; t < reg::kTableCount; ++t)
      if (engine.Table(static_cast<reg::TableIndex>(t)) && engine.TableTypeId(static_cast<reg::TableIndex>(t)) == typeId)
        table = static_cast<reg::TableIndex>(t);
    closeFrame(mode);
    ASSERT_NE(table, reg::kTableCount);
    char path[300] = {};
    FileDBGetPathName(engine.Table(table), path);
    const fs::path file = platform::mapPath(path);
    const int32_t length = FileDBRecGetFieldSize(engine.Table(table));
    engine.ReleaseHolds();
    const std::string whole = testing_support::fileBytes(file.string());
    // The link's table that lost whole records is told by the link itself
    // when it connects.
    std::vector<size_t> cuts = {10};
    if (table != reg::kOdbcLinkTable) cuts.push_back(static_cast<size_t>(length));
    for (const size_t cutBy : cuts) {
      SCOPED_TRACE(file.string() + " cut by " + std::to_string(cutBy));
      const std::string cut = whole.substr(0, whole.size() - cutBy);
      testing_support::writeFileBytes(file.string(), cut);
      const int32_t was = ZemtaEnableLastErrorMessage(1);
      auto open = [&]() {
        boxes->clear();
        screens->OpenProgramView(mode);
        ui::processPendingMessages();
        std::string told;
        for (const platform::MessageBoxRequest& box : boxes->shown()) told += box.text + "\n---\n";
        return told;
      };
      const std::string told = open();
      EXPECT_EQ(boxes->count(), 1u) << told;
      EXPECT_NE(told.find("プロジェクトデータベースのファイルからレコードが失われています\n" + file.string() + "\n"),
                std::string::npos)
          << told;
      EXPECT_NE(told.find("バックアップから復元してください"), std::string::npos) << told;
      EXPECT_EQ(told.find("スキャンディスク"), std::string::npos) << told;
      // The screen opens on what could be read (the settings' screens have
      // nothing to show of a settings record cut inside, and say so).
      const bool opened = modeFrame(mode) != nullptr;
      EXPECT_TRUE(opened || told.find("リソースのオープンに失敗しました") != std::string::npos) << told;
      // Told once: opened again, the screen says nothing more.
      closeFrame(mode);
      if (opened) {
        const std::string again = open();
        EXPECT_EQ(boxes->count(), 0u) << again;
        closeFrame(mode);
      }
      ZemtaEnableLastErrorMessage(was);
      EXPECT_TRUE(testing_support::fileBytes(file.string()) == cut) << "the cut table changed";
      // Put back, the screen opens with no box.
      testing_support::writeFileBytes(file.string(), whole);
      const std::string back = open();
      EXPECT_NE(modeFrame(mode), nullptr) << back;
      EXPECT_EQ(boxes->count(), 0u) << back;
      closeFrame(mode);
      engine.ReleaseHolds();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramFileCutTest,
                         testing::Values(102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 115, 116),
                         [](const testing::TestParamInfo<int32_t>& info) { return "File" + std::to_string(info.param); });

}  // namespace
}  // namespace varnex_test
