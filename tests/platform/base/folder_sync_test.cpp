#include "platform/base/folder_sync.h"

#include <sched.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/last_error.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using testing_support::TempFolder;

// The syncs beside the caller tell whether all of them were done: a file
// or folder that cannot be synced fails the whole, with its error, and a
// file gone meanwhile is nothing to sync.
TEST(SyncBeside, WaitTellsWhetherEverySyncWasDone) {
  TempFolder folder;
  const std::string written = folder.path() + "/written.dat";
  std::ofstream(written) << "data";
  const struct {
    const char* what;
    std::string folder;
    std::vector<std::string> files;
    bool done;
  } cases[] = {
      {"the folder and a file", folder.path(), {written}, true},
      {"a file gone", "", {folder.path() + "/gone.dat"}, true},
      {"no folder there", folder.path() + "/missing", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SyncBeside sync;
    EXPECT_TRUE(sync.wait());  // none started
    sync.start(c.folder, true, c.files);
    EXPECT_TRUE(sync.started());
    while (sync.running()) sched_yield();
    setLastError(0);
    EXPECT_EQ(sync.wait(), c.done);
    if (!c.done) {
      EXPECT_NE(lastError(), 0u);
    }
    EXPECT_FALSE(sync.started());
    EXPECT_TRUE(sync.wait());
  }
}

}  // namespace
}  // namespace platform
