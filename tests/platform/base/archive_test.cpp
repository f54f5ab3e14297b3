// The zip archives of backups in a folder of the program's own, watched
// from outside (strace attached to the test's process): the archive made,
// added to and unpacked again is opened only through the files' door, by
// the layer and the archiver alike. No open or change of a file there may
// follow a symbolic link in the file's place or wait on a named pipe: the
// archiver is handed the door's descriptors and never opens a name itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/archive.h"
#include "platform/base/own_folders.h"
#include "support/system_call_trace.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(ArchiveDoor, TheArchiverOpensNoFileOfAnOwnFolderByItsName) {
  testing_support::TempFolder temp;
  const fs::path shop = fs::weakly_canonical(temp.path()) / "shop";
  fs::create_directories(shop / "restored");
  platform::addOwnFolder(shop.string());
  struct Removed {
    std::string folder;
    ~Removed() { platform::removeOwnFolder(folder); }
  } removed{shop.string()};
  testing_support::writeFileBytes((shop / "table.dbf").string(), std::string(70000, 't'));
  testing_support::writeFileBytes((shop / "index.bxx").string(), std::string(3000, 'i'));
  const std::string zip = (shop / "backup.zip").string();

  testing_support::SystemCallTrace trace;
  ASSERT_TRUE(trace.start()) << trace.error();
  std::string output;
  // Made, then added to (the archive read and written anew), then unpacked.
  const int32_t made = platform::zipAddFile(zip, (shop / "table.dbf").string(), &output);
  const int32_t added = platform::zipAddFile(zip, (shop / "index.bxx").string(), &output);
  const int32_t unpacked =
      platform::zipExtract(zip, [&](const std::string& name) { return (shop / "restored" / name).string(); }, &output);
  const auto calls = testing_support::callsBelow(trace.stop(), shop.string());
  ASSERT_EQ(made, 0) << output;
  ASSERT_EQ(added, 0) << output;
  ASSERT_EQ(unpacked, 0) << output;
  EXPECT_TRUE(testing_support::fileBytes((shop / "restored" / "table.dbf").string()) == std::string(70000, 't'));
  EXPECT_TRUE(testing_support::fileBytes((shop / "restored" / "index.bxx").string()) == std::string(3000, 'i'));

  bool archiveOpened = false;
  for (const testing_support::TracedCall& call : calls) {
    const bool folder = call.paths.size() == 1 && fs::is_directory(call.paths[0]);
    archiveOpened = archiveOpened || (!call.paths.empty() && call.paths[0].rfind(zip, 0) == 0);
    if (!folder) {
      EXPECT_EQ(testing_support::followsOrWaits(call), "") << call.line;
    }
  }
  EXPECT_TRUE(archiveOpened) << "the trace saw nothing of the archive";
}

}  // namespace
