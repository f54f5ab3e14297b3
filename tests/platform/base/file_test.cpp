#include "platform/base/file.h"
#include "platform/base/own_folders.h"
#include "platform/base/file_hooks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/folder_claim.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "support/in_place.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using testing_support::TempFolder;

// An open held by another process until close() is called.
class ChildOpen {
 public:
  ChildOpen(const std::string& path, uint32_t access, uint32_t share) {
    EXPECT_EQ(pipe(toChild_), 0);
    EXPECT_EQ(pipe(fromChild_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      File file = File::open(path, access, share, kOpenAlways);
      char answer = file.isOpen() ? 'y' : 'n';
      (void)!::write(fromChild_[1], &answer, 1);
      char command;
      (void)!::read(toChild_[0], &command, 1);
      file.close();
      (void)!::write(fromChild_[1], "c", 1);
      _exit(0);
    }
    char answer = 0;
    EXPECT_EQ(::read(fromChild_[0], &answer, 1), 1);
    opened_ = answer == 'y';
  }
  ~ChildOpen() { close(); }

  bool opened() const { return opened_; }
  void close() {
    if (pid_ <= 0) return;
    char done;
    (void)!::write(toChild_[1], "x", 1);
    (void)!::read(fromChild_[0], &done, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    for (int fd : {toChild_[0], toChild_[1], fromChild_[0], fromChild_[1]}) ::close(fd);
    pid_ = -1;
  }

 private:
  int toChild_[2];
  int fromChild_[2];
  pid_t pid_ = -1;
  bool opened_ = false;
};

constexpr uint32_t kReadWrite = kFileRead | kFileWrite;
constexpr uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;

TEST(FileSharing, BetweenProcessesRefusedUntilTheFirstCloses) {
  TempFolder folder;
  std::string path = folder / "POS_BAS.dbf";
  folder.write("POS_BAS.dbf", "record");

  ChildOpen child(path, kReadWrite, kShareNone);
  ASSERT_TRUE(child.opened());
  File second = File::open(path, kFileRead, kShareAll, kOpenExisting);
  EXPECT_FALSE(second.isOpen());
  EXPECT_EQ(lastError(), kErrorSharingViolation);

  child.close();
  second = File::open(path, kFileRead, kShareAll, kOpenExisting);
  EXPECT_TRUE(second.isOpen());
}

TEST(FileSharing, BetweenProcessesReadSharersCoexist) {
  TempFolder folder;
  std::string path = folder / "shared.dat";
  folder.write("shared.dat", "x");

  ChildOpen child(path, kFileRead, kShareRead);
  ASSERT_TRUE(child.opened());
  File reader = File::open(path, kFileRead, kShareRead, kOpenExisting);
  EXPECT_TRUE(reader.isOpen());
  // A writer is refused: the child does not share write...
  File writer = File::open(path, kReadWrite, kShareAll, kOpenExisting);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  // ...and an open that refuses to share read cannot join the readers.
  File exclusive = File::open(path, kFileRead, kShareNone, kOpenExisting);
  EXPECT_FALSE(exclusive.isOpen());
  EXPECT_EQ(lastError(), kErrorSharingViolation);
}

struct ShareCase {
  uint32_t firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

TEST(FileSharing, WithinOneProcessFollowsTheWindowsRules) {
  const ShareCase cases[] = {
      {kFileRead, kShareRead, kFileRead, kShareRead, true},
      {kFileRead, kShareRead, kFileWrite, kShareAll, false},           // write not shared
      {kFileRead, kShareRead | kShareWrite, kFileWrite, kShareRead, true},
      {kFileWrite, kShareRead | kShareWrite, kFileWrite, kShareRead, false},  // second won't share the first's write
      {kFileRead, kShareRead | kShareWrite, kFileWrite, kShareAll, true},
      {kReadWrite, kShareAll, kReadWrite, kShareAll, true},
      {kReadWrite, kShareNone, kFileRead, kShareAll, false},
      {kFileWrite, kShareRead, kFileRead, kShareWrite, true},
      {kFileWrite, kShareRead, kFileRead, kShareRead, false},          // second won't share the first's write
      {0, kShareNone, kFileRead, kShareAll, false},
      {0, kShareAll, 0, kShareNone, true},
  };
  TempFolder folder;
  std::string path = folder / "file.dat";
  folder.write("file.dat", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
                                      << c.secondShare);
    File first = File::open(path, c.firstAccess, c.firstShare, kOpenExisting);
    ASSERT_TRUE(first.isOpen());
    File second = File::open(path, c.secondAccess, c.secondShare, kOpenExisting);
    EXPECT_EQ(second.isOpen(), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(lastError(), kErrorSharingViolation);
    }
  }
}

TEST(FileSharing, ExclusiveOpensNeverOverlapAcrossProcesses) {
  // Both processes race to open the file unshared; whoever gets in stamps it
  // and reads its own stamp back. Two holders at once would mix stamps.
  TempFolder folder;
  std::string path = folder / "race.dat";
  auto hammer = [&](char mark) {
    int mixed = 0;
    for (int i = 0; i < 300; ++i) {
      File file = File::open(path, kReadWrite, kShareNone, kOpenAlways);
      if (!file.isOpen()) {
        if (lastError() != kErrorSharingViolation) ++mixed;
        continue;
      }
      char seen = 0;
      uint32_t done = 0;
      file.writeAt(0, &mark, 1, &done);
      usleep(50);
      file.readAt(0, &seen, 1, &done);
      if (seen != mark) ++mixed;
    }
    return mixed;
  };
  pid_t child = fork();
  if (child == 0) _exit(hammer('c') == 0 ? 0 : 1);
  EXPECT_EQ(hammer('p'), 0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileSharing, ARefusedOpenDoesNotTruncate) {
  TempFolder folder;
  std::string path = folder / "keep.dat";
  folder.write("keep.dat", "precious");
  File holder = File::open(path, kFileRead, kShareRead, kOpenExisting);
  ASSERT_TRUE(holder.isOpen());
  for (uint32_t disposition : {kCreateAlways, kTruncateExisting}) {
    File refused = File::open(path, kReadWrite, kShareAll, disposition);
    EXPECT_FALSE(refused.isOpen());
    EXPECT_EQ(lastError(), kErrorSharingViolation);
  }
  EXPECT_EQ(folder.read("keep.dat"), "precious");
}

TEST(FileSharing, DeleteAndMoveNeedShareDelete) {
  TempFolder folder;
  folder.write("a.dat", "a");
  folder.write("b.dat", "b");
  {
    File holder = File::open(folder / "a.dat", kFileRead, kShareRead, kOpenExisting);
    EXPECT_FALSE(deleteFile(folder / "a.dat"));
    EXPECT_EQ(lastError(), kErrorSharingViolation);
    EXPECT_FALSE(moveFile(folder / "a.dat", folder / "c.dat", false));
    EXPECT_EQ(lastError(), kErrorSharingViolation);
  }
  File sharing = File::open(folder / "b.dat", kFileRead, kShareAll, kOpenExisting);
  EXPECT_TRUE(deleteFile(folder / "b.dat"));
  EXPECT_TRUE(deleteFile(folder / "a.dat"));
}

TEST(FileDisposition, ErrorsAndLastErrors) {
  TempFolder folder;
  folder.write("there.dat", "12345");
  struct Case {
    const char* name;
    uint32_t disposition;
    bool opens;
    uint32_t error;
    int64_t sizeAfter;
  };
  const Case cases[] = {
      {"there.dat", kCreateNew, false, kErrorFileExists, 5},
      {"there.dat", kOpenExisting, true, kErrorSuccess, 5},
      {"there.dat", kOpenAlways, true, kErrorAlreadyExists, 5},
      {"there.dat", kCreateAlways, true, kErrorAlreadyExists, 0},
      {"missing.dat", kOpenExisting, false, kErrorFileNotFound, -1},
      {"missing.dat", kTruncateExisting, false, kErrorFileNotFound, -1},
      {"no-folder/x.dat", kOpenExisting, false, kErrorPathNotFound, -1},
      {"no-folder/x.dat", kCreateAlways, false, kErrorPathNotFound, -1},
      {"new1.dat", kCreateNew, true, kErrorSuccess, 0},
      {"new2.dat", kOpenAlways, true, kErrorSuccess, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.disposition));
    if (std::string(c.name) == "there.dat") folder.write("there.dat", "12345");
    File file = File::open(folder / c.name, kReadWrite, kShareNone, c.disposition);
    EXPECT_EQ(file.isOpen(), c.opens);
    EXPECT_EQ(lastError(), c.error);
    if (c.opens) {
      EXPECT_EQ(file.size(), c.sizeAfter);
    } else if (c.sizeAfter >= 0) {
      EXPECT_EQ(static_cast<int64_t>(folder.read(c.name).size()), c.sizeAfter);
    }
  }
  // A folder is no file; nor is a named pipe (refused at once, never
  // waited on for a writer), a device, or links that loop, whatever the
  // access and disposition; nor a name below a pipe. Each is named.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0660), 0);
  std::filesystem::create_symlink("/dev/null", folder / "device");
  std::filesystem::create_symlink("loop", folder / "loop");
  const struct {
    std::string path, named;
    uint32_t error;
  } refused[] = {
      {folder.path(), folder.path(), kErrorFolderInPlace},
      {folder / "pipe", folder / "pipe", kErrorPipeInPlace},
      {folder / "pipe/a.dat", folder / "pipe", kErrorPipeInPlace},
      {folder / "device", folder / "device", kErrorDeviceInPlace},
      {folder / "loop", folder / "loop", kErrorLinkLoop},
      {folder / "loop/a.dat", folder / "loop", kErrorLinkLoop},
  };
  for (const auto& c : refused) {
    for (uint32_t access : {uint32_t{kFileRead}, uint32_t{kFileWrite}, uint32_t{kFileRead | kFileWrite}}) {
      for (uint32_t disposition : {uint32_t{kOpenExisting}, uint32_t{kOpenAlways}, uint32_t{kCreateAlways}}) {
        SCOPED_TRACE(c.path + " access " + std::to_string(access) + " disposition " + std::to_string(disposition));
        if (disposition == kCreateAlways && !(access & kFileWrite)) continue;
        File file = File::open(c.path, access, kShareAll, disposition);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(lastError(), c.error);
        EXPECT_EQ(refusedInPlace(), c.named);
      }
    }
  }
  // A caller that takes any kind (a log sent to /dev/null) opens a device;
  // a folder never.
  File device = File::open(folder / "device", kFileWrite, kShareRead, kOpenAlways, kFileAnyKind);
  EXPECT_TRUE(device.isOpen());
  File dir = File::open(folder.path(), kFileRead, kShareAll, kOpenExisting, kFileAnyKind);
  EXPECT_FALSE(dir.isOpen());
  EXPECT_EQ(lastError(), kErrorFolderInPlace);
}

// A file below one of the program's own folders opens as itself or not at
// all: a link in its place (to a file elsewhere, to nothing, to itself) is
// refused and named, whatever the access and disposition, and nothing is
// read, written or made where it points; fileExists counts it as there. The
// own folder reached through a link, a folder link inside it, and a link
// outside it are followed as ever.
TEST(FileOpen, LinkInPlaceOfAnOwnFileIsRefused) {
  TempFolder root;
  root.write("shop/LocDat/a.dat", "mine");
  root.write("elsewhere/b.dat", "not mine");
  root.write("receipts/r.dat", "receipt");
  std::filesystem::create_directory_symlink(root / "shop", root / "shop-link");
  std::filesystem::create_directory_symlink(root / "receipts", root / "shop/receipts");
  std::filesystem::create_symlink(root / "elsewhere/b.dat", root / "shop/LocDat/file.dat");
  std::filesystem::create_symlink(root / "elsewhere/none.dat", root / "shop/LocDat/nothing.dat");
  std::filesystem::create_symlink("itself.dat", root / "shop/LocDat/itself.dat");
  std::filesystem::create_symlink(root / "elsewhere/b.dat", root / "outside.dat");
  addOwnFolder(root / "shop-link");
  struct Removed {
    std::string folder;
    ~Removed() { removeOwnFolder(folder); }
  } removed{root / "shop-link"};
  for (const std::string& spelt : {root / "shop", root / "shop-link", root / "shop-link/LocDat/.."}) {
    for (const char* name : {"file.dat", "nothing.dat", "itself.dat"}) {
      const std::string path = spelt + "/LocDat/" + name;
      EXPECT_TRUE(isOwnFile(path)) << path;
      EXPECT_TRUE(fileExists(path)) << path;
      for (uint32_t access : {uint32_t{kFileRead}, uint32_t{kFileWrite}, uint32_t{kFileRead | kFileWrite}}) {
        for (uint32_t disposition : {uint32_t{kCreateNew}, uint32_t{kCreateAlways}, uint32_t{kOpenExisting},
                                     uint32_t{kOpenAlways}, uint32_t{kTruncateExisting}}) {
          if ((disposition == kCreateAlways || disposition == kTruncateExisting) && !(access & kFileWrite)) continue;
          SCOPED_TRACE(path + " access " + std::to_string(access) + " disposition " + std::to_string(disposition));
          File file = File::open(path, access, kShareAll, disposition);
          EXPECT_FALSE(file.isOpen());
          EXPECT_EQ(lastError(), kErrorLinkInPlace);
          EXPECT_EQ(refusedInPlace(), path);
        }
      }
    }
  }
  EXPECT_EQ(root.read("elsewhere/b.dat"), "not mine");
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere/none.dat"));
  // Its plain files open as ever, through the folder's link too; a folder
  // link inside it leads to the files there.
  EXPECT_TRUE(File::open(root / "shop-link/LocDat/a.dat", kFileRead, kShareAll, kOpenExisting).isOpen());
  EXPECT_TRUE(File::open(root / "shop/receipts/r.dat", kFileRead, kShareAll, kOpenExisting).isOpen());
  // A link outside the own folders is followed.
  EXPECT_FALSE(isOwnFile(root / "outside.dat"));
  EXPECT_TRUE(File::open(root / "outside.dat", kFileRead, kShareAll, kOpenExisting).isOpen());
  EXPECT_FALSE(isOwnFile(root / "shop"));
  EXPECT_FALSE(isOwnFile(root / "shopping/a.dat"));
  removeOwnFolder(root / "shop-link");
  removed.folder.clear();
  EXPECT_TRUE(File::open(root / "shop/LocDat/file.dat", kFileRead, kShareAll, kOpenExisting).isOpen());
}

TEST(FileIo, PointerReadsWritesAndEnd) {
  TempFolder folder;
  File file = File::open(folder / "io.dat", kReadWrite, kShareNone, kCreateNew);
  ASSERT_TRUE(file.isOpen());
  uint32_t done = 0;
  ASSERT_TRUE(file.write("abcdef", 6, &done));
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(file.position(), 6);
  EXPECT_EQ(file.seek(2, kSeekBegin), 2);
  char buffer[16] = {};
  ASSERT_TRUE(file.read(buffer, 10, &done));  // short read at the end is no error
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, done), "cdef");
  ASSERT_TRUE(file.read(buffer, 10, &done));
  EXPECT_EQ(done, 0u);

  ASSERT_TRUE(file.writeAt(10, "Z", 1, &done));  // past the end: a zero-filled gap
  EXPECT_EQ(file.size(), 11);
  EXPECT_EQ(file.position(), 6);
  ASSERT_TRUE(file.readAt(5, buffer, 6, &done));
  EXPECT_EQ(std::string(buffer, done), std::string("f\0\0\0\0Z", 6));

  EXPECT_EQ(file.seek(-3, kSeekEnd), 8);
  ASSERT_TRUE(file.setEndOfFile());
  EXPECT_EQ(file.size(), 8);
  EXPECT_EQ(file.seek(-9, kSeekCurrent), -1);
  EXPECT_EQ(lastError(), 131u);
  EXPECT_EQ(file.position(), 8);
  EXPECT_TRUE(file.flush());

  // What was not asked for is denied.
  File reader = File::open(folder / "io.dat", kFileRead, kShareAll, kOpenExisting);
  EXPECT_FALSE(reader.isOpen());  // the writer shares nothing
  file.close();
  EXPECT_FALSE(file.isOpen());
  reader = File::open(folder / "io.dat", kFileRead, kShareAll, kOpenExisting);
  ASSERT_TRUE(reader.isOpen());
  EXPECT_FALSE(reader.write("x", 1, &done));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_FALSE(reader.setEndOfFile());

  // Moving hands over the open.
  File moved(std::move(reader));
  EXPECT_FALSE(reader.isOpen());
  ASSERT_TRUE(moved.readAt(0, buffer, 3, &done));
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST(FileIo, ARefusedReadFailsWithItsErrorAndReadsNothing) {
  TempFolder folder;
  File file = File::open(folder / "io.dat", kReadWrite, kShareNone, kCreateNew);
  ASSERT_TRUE(file.isOpen());
  ASSERT_TRUE(file.write("abcdef", 6, nullptr));
  static std::string* asked = nullptr;
  std::string seen;
  asked = &seen;
  setReadRefuser([](const std::string& path, int64_t position, uint32_t count) -> uint32_t {
    *asked = path + "@" + std::to_string(position) + "+" + std::to_string(count);
    return kErrorGenFailure;
  });
  char buffer[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
  uint32_t done = 99;
  const bool readAt = file.readAt(2, buffer, 3, &done);
  const uint32_t error = lastError();
  file.seek(0, kSeekBegin);
  const bool read = file.read(buffer, 4, nullptr);
  setReadRefuser(nullptr);
  EXPECT_FALSE(readAt);
  EXPECT_EQ(error, kErrorGenFailure);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(read);
  EXPECT_EQ(file.position(), 0);  // a failed read moves nothing
  EXPECT_EQ(seen, (folder / "io.dat") + "@0+4");
  EXPECT_EQ(std::string(buffer, 8), "--------");
  ASSERT_TRUE(file.readAt(2, buffer, 3, &done));
  EXPECT_EQ(std::string(buffer, done), "cde");
}

TEST(FileIo, WriteThroughReachesTheFileAtOnce) {
  TempFolder folder;
  File file = File::open(folder / "journal.dat", kReadWrite, kShareRead, kCreateAlways, kFileWriteThrough);
  ASSERT_TRUE(file.isOpen());
  EXPECT_TRUE(file.writesThrough());
  ASSERT_TRUE(file.write("entry-1", 7, nullptr));
  File other = File::open(folder / "journal.dat", kFileRead, kShareAll, kOpenExisting);
  ASSERT_TRUE(other.isOpen());
  char buffer[8] = {};
  uint32_t done = 0;
  ASSERT_TRUE(other.read(buffer, 8, &done));
  EXPECT_EQ(std::string(buffer, done), "entry-1");
}

TEST(FileIo, DeleteOnCloseAndCaseInsensitiveOpen) {
  TempFolder folder;
  folder.write("LocDat/POS_BAS.dbf", "dbf");
  File file = File::open(folder / "locdat\\pos_bas.DBF", kFileRead, kShareRead, kOpenExisting);
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.path(), folder / "LocDat/POS_BAS.dbf");

  File temp = File::open(folder / "scratch.tmp", kReadWrite, kShareAll, kCreateNew, kFileDeleteOnClose);
  ASSERT_TRUE(temp.isOpen());
  EXPECT_TRUE(fileExists(folder / "scratch.tmp"));
  temp.close();
  EXPECT_FALSE(fileExists(folder / "scratch.tmp"));
}

TEST(FileHelpers, CopyMoveDeleteAndFolders) {
  TempFolder folder;
  folder.write("a.dat", "alpha");
  folder.write("b.dat", "beta");

  EXPECT_FALSE(copyFile(folder / "a.dat", folder / "b.dat", true));
  EXPECT_EQ(lastError(), kErrorFileExists);
  EXPECT_TRUE(copyFile(folder / "a.dat", folder / "b.dat", false));
  EXPECT_EQ(folder.read("b.dat"), "alpha");
  EXPECT_FALSE(copyFile(folder / "none.dat", folder / "c.dat", false));
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  EXPECT_FALSE(moveFile(folder / "a.dat", folder / "b.dat", false));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  folder.write("a.dat", "again");
  EXPECT_TRUE(moveFile(folder / "a.dat", folder / "b.dat", true));
  EXPECT_EQ(folder.read("b.dat"), "again");
  EXPECT_FALSE(fileExists(folder / "a.dat"));
  EXPECT_FALSE(moveFile(folder / "a.dat", folder / "c.dat", false));
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  EXPECT_FALSE(deleteFile(folder / "a.dat"));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(deleteFile(folder / "gone/a.dat"));
  EXPECT_EQ(lastError(), kErrorPathNotFound);

  EXPECT_TRUE(createDirectory(folder / "Sub"));
  EXPECT_FALSE(createDirectory(folder / "sub"));  // found case-insensitively: exists
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  EXPECT_FALSE(createDirectory(folder / "x/y"));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  EXPECT_TRUE(createDirectories(folder / "x/y/z"));
  EXPECT_TRUE(createDirectories(folder / "x\\Y\\z"));
  EXPECT_TRUE(isDirectory(folder / "x/y/z"));
  EXPECT_FALSE(isDirectory(folder / "b.dat"));
  EXPECT_FALSE(fileExists(folder / "x"));
  EXPECT_FALSE(removeDirectory(folder / "x"));
  EXPECT_EQ(lastError(), kErrorDirNotEmpty);
  EXPECT_TRUE(removeDirectory(folder / "x/y/z"));
  EXPECT_FALSE(isDirectory(folder / "x/y/z"));
  EXPECT_FALSE(deleteFile(folder / "x"));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
}

// The descriptors of this process that still hold a removed file whose
// name ends so.
int heldRemoved(const std::string& name) {
  int held = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    held += !ec && target.find(name + " (deleted)") != std::string::npos;
  }
  return held;
}

// Removing a file and leaving its blocks to the layer's thread refuses and
// fails as a removal does, and the name goes before it returns.
TEST(FileHelpers, DeleteFreeingLaterFailsAndRemovesAsDeleteDoes) {
  TempFolder folder;
  folder.write("held.dat", "h");
  folder.write("Mixed.dat", "m");
  ASSERT_TRUE(createDirectory(folder / "sub"));
  File holder = File::open(folder / "held.dat", kFileRead, kShareRead, kOpenExisting);
  const struct {
    std::string path;
    bool removed;
    uint32_t error;
  } cases[] = {
      {folder / "held.dat", false, kErrorSharingViolation},
      {folder / "none.dat", false, kErrorFileNotFound},
      {folder / "gone/a.dat", false, kErrorPathNotFound},
      {folder / "sub", false, kErrorAccessDenied},
      {folder / "mixed.DAT", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(deleteFileFreeingLater(c.path), c.removed);
    if (!c.removed) {
      EXPECT_EQ(lastError(), c.error);
    }
  }
  EXPECT_TRUE(fileExists(folder / "held.dat"));
  EXPECT_FALSE(fileExists(folder / "Mixed.dat"));
  waitForFreedBlocks();
  EXPECT_EQ(heldRemoved("Mixed.dat"), 0);
}

// The thread lets go of every removed file; a child forked after it started
// has no such thread, and neither keeps its files nor waits for it.
TEST(FileHelpers, DeleteFreeingLaterLetsGoOfTheFile) {
  TempFolder folder;
  for (int i = 0; i < 8; ++i) folder.write("f" + std::to_string(i) + ".dat", std::string(64 * 1024, 'x'));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(deleteFileFreeingLater(folder / ("f" + std::to_string(i) + ".dat")));
  waitForFreedBlocks();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(heldRemoved("f" + std::to_string(i) + ".dat"), 0);
  const pid_t child = fork();
  if (child == 0) {
    bool ok = true;
    for (int i = 4; i < 8; ++i) ok = deleteFileFreeingLater(folder / ("f" + std::to_string(i) + ".dat")) && ok;
    waitForFreedBlocks();
    for (int i = 4; i < 8; ++i) ok = heldRemoved("f" + std::to_string(i) + ".dat") == 0 && ok;
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(fileExists(folder / ("f" + std::to_string(i) + ".dat")));
}

// The waiter's turn at a folder: one holder at a time, seen by every other
// open of the folder (in this process or another), and free again once its
// holder lets go or dies; nothing is written into the folder.
TEST(FolderTurn, OneHolderAtATimeUntilItLetsGoOrDies) {
  TempFolder folder;
  FolderTurn turn, other;
  EXPECT_FALSE(FolderTurn::heldElsewhere(folder.path()));
  ASSERT_TRUE(turn.ask(folder.path()));
  EXPECT_TRUE(turn.ask(folder.path()));
  EXPECT_TRUE(FolderTurn::heldElsewhere(folder.path()));
  EXPECT_FALSE(other.ask(folder.path()));
  const pid_t child = fork();
  if (child == 0) {
    FolderTurn inChild;
    const bool seen = FolderTurn::heldElsewhere(folder.path()) && !inChild.ask(folder.path());
    _exit(seen ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  turn.release();
  EXPECT_FALSE(FolderTurn::heldElsewhere(folder.path()));

  const pid_t holder = fork();
  if (holder == 0) {
    FolderTurn inChild;
    _exit(inChild.ask(folder.path()) ? 0 : 1);  // dies holding it
  }
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(FolderTurn::heldElsewhere(folder.path()));
  EXPECT_TRUE(other.ask(folder.path()));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A claim's mark of how the folder's last use ended: ended only when the
// holder marked it so, and begun again for good by a holder killed, a
// first claim or a mark whose write the disk refused.
TEST(FolderClaim, TheLastUseCountsAsEndedOnlyWhenItsHolderMarkedItSo) {
  TempFolder folder;
  const auto claimed = [&] {
    FolderClaim claim;
    EXPECT_TRUE(claim.claim(folder.path(), "claim.lock"));
    return claim.lastUseEnded();
  };
  EXPECT_FALSE(claimed());  // first claim, nothing marked
  {
    FolderClaim claim;
    ASSERT_TRUE(claim.claim(folder.path(), "claim.lock"));
    ASSERT_TRUE(claim.markUseBegun());
    ASSERT_TRUE(claim.markUseEnded());
  }
  EXPECT_TRUE(claimed());
  EXPECT_TRUE(claimed());  // a claim that marks nothing leaves the mark

  // A holder killed in its use, once whole and once while it marked the
  // end (half of the word written).
  for (bool tornEnd : {false, true}) {
    SCOPED_TRACE(tornEnd ? "killed marking the end" : "killed in its use");
    const pid_t child = fork();
    if (child == 0) {
      FolderClaim claim;
      if (!claim.claim(folder.path(), "claim.lock") || !claim.markUseBegun()) _exit(1);
      if (tornEnd) {
        setWriteInterposer([](const std::string&, uint32_t count) { return static_cast<int32_t>(count / 2); });
        claim.markUseEnded();
      }
      kill(getpid(), SIGKILL);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(claimed());
    FolderClaim claim;
    ASSERT_TRUE(claim.claim(folder.path(), "claim.lock"));
    ASSERT_TRUE(claim.markUseEnded());
  }

  // A disk that refuses the end's write or its sync.
  for (bool refuseSync : {false, true}) {
    SCOPED_TRACE(refuseSync ? "sync refused" : "write refused");
    {
      FolderClaim claim;
      ASSERT_TRUE(claim.claim(folder.path(), "claim.lock"));
      ASSERT_TRUE(claim.markUseBegun());
      if (refuseSync) {
        setSyncInterposer([](const std::string&) { return false; });
      } else {
        setWriteRefuser([](const std::string&, uint32_t) { return static_cast<uint32_t>(kErrorDiskFull); });
      }
      EXPECT_FALSE(claim.markUseEnded());
      setSyncInterposer(nullptr);
      setWriteRefuser(nullptr);
    }
    if (!refuseSync) {
      EXPECT_FALSE(claimed());
    }
  }
}

// Each opener of the program's files meets what is no plain file of one
// name in a file's place the same way: the open of a file of an own
// folder, the folder's lock (before any folder is named own), the door's
// own descriptors and the look of a file a library opens by its name. A
// link, a second name, a pipe, a folder: refused at once with its own
// error naming the file, nothing elsewhere read, cut or made. Outside the
// own folders a second name opens as ever.
TEST(FileOpen, EveryOpenerRefusesWhatIsNoPlainFileOfOneName) {
  using varnex_test::InPlace;
  TempFolder root;
  const std::filesystem::path shop = root / "shop", elsewhere = root / "elsewhere";
  std::filesystem::create_directories(shop);
  addOwnFolder(shop);
  struct Removed {
    std::string folder;
    ~Removed() { removeOwnFolder(folder); }
  } removed{shop};
  const struct {
    const char* what;
    std::function<bool(const std::string&)> opens;  // true when the open went ahead
  } openers[] = {
      {"File::open",
       [](const std::string& path) {
         return File::open(path, kFileRead | kFileWrite, kShareAll, kOpenAlways).isOpen();
       }},
      {"File::open made anew",
       [](const std::string& path) { return File::open(path, kFileWrite, kShareAll, kCreateAlways).isOpen(); }},
      {"the folder's claim",
       [&](const std::string& path) {
         removeOwnFolder(shop);  // the lock is opened before the folder is named own
         FolderClaim claim;
         const bool claimed = claim.claim(shop, std::filesystem::path(path).filename()) && claim.markUseBegun();
         addOwnFolder(shop);
         return claimed;
       }},
      {"openOwnFile",
       [](const std::string& path) {
         const int fd = openOwnFile(path, O_RDWR | O_CREAT);
         if (fd >= 0) ::close(fd);
         return fd >= 0;
       }},
      {"openOwnFile cutting",
       [](const std::string& path) {
         const int fd = openOwnFile(path, O_WRONLY | O_CREAT | O_TRUNC);
         if (fd >= 0) ::close(fd);
         return fd >= 0;
       }},
      {"ownFileRefused", [](const std::string& path) { return ownFileRefused(path) == 0; }},
  };
  for (const auto& opener : openers) {
    for (const InPlace kind : varnex_test::kEveryInPlace) {
      const std::string path = shop / "claim.lock";
      SCOPED_TRACE(std::string(opener.what) + ": " + varnex_test::inPlaceName(kind));
      const varnex_test::PlantedInPlace planted(path, kind, elsewhere);
      setLastError(0);
      EXPECT_FALSE(opener.opens(path));
      EXPECT_EQ(lastError(), varnex_test::inPlaceError(kind));
      EXPECT_EQ(refusedInPlace(), path);
      EXPECT_EQ(planted.changedOutside(), "");
    }
    // A plain file of one name opens, and the look finds nothing wrong.
    std::filesystem::remove_all(shop / "claim.lock");
    EXPECT_TRUE(opener.opens(shop / "claim.lock")) << opener.what;
  }
  // The lock given a second name while it is held takes no mark.
  {
    std::filesystem::remove_all(shop / "claim.lock");
    FolderClaim claim;
    ASSERT_TRUE(claim.claim(shop, "claim.lock"));
    ASSERT_TRUE(claim.markUseBegun());
    std::filesystem::create_hard_link(shop / "claim.lock", elsewhere / "claim.lock");
    const std::string before = testing_support::fileBytes(elsewhere / "claim.lock");
    EXPECT_FALSE(claim.markUseEnded());
    EXPECT_EQ(lastError(), kErrorSecondNameInPlace);
    EXPECT_EQ(testing_support::fileBytes(elsewhere / "claim.lock"), before);
  }
  // Outside the own folders a file of two names is the user's to open.
  const varnex_test::PlantedInPlace second(root / "outside.dat", InPlace::kSecondName, elsewhere);
  EXPECT_TRUE(File::open(root / "outside.dat", kFileRead, kShareAll, kOpenExisting).isOpen());
  // A file of the program's own wherever its folder is, asked so.
  EXPECT_FALSE(File::open(root / "outside.dat", kFileWrite, kShareAll, kCreateAlways, kFileOwnFile).isOpen());
  EXPECT_EQ(lastError(), kErrorSecondNameInPlace);
  EXPECT_EQ(second.changedOutside(), "");
}

// An open let go and taken back while another register replaces or removes
// its file: the take-back that began before (it waits for the sharing's
// gate, which the other open holds meanwhile) comes back refused with 2 for
// a file that no longer has its name, and nothing is written into it; a file
// left as it was is taken back once the gate is free.
TEST(FileLetGo, TakeBackRefusesAFileReplacedWhileItWaited) {
  enum class Meanwhile { kReplaced, kRemoved, kLeft };
  const struct {
    const char* what;
    Meanwhile meanwhile;
  } cases[] = {{"replaced", Meanwhile::kReplaced}, {"removed", Meanwhile::kRemoved}, {"left", Meanwhile::kLeft}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string path = folder / "POS_CST.dbf";
    folder.write("POS_CST.dbf", "old");
    File file = File::open(path, kReadWrite, kShareRead, kOpenExisting);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.letGo());
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    bool tookBack = false;
    uint32_t error = 0;
    std::thread taking([&] {
      tookBack = file.takeBack();
      error = lastError();
    });
    // The take-back has begun and waits for the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (c.meanwhile == Meanwhile::kReplaced) {
      folder.write("POS_CST.new", "new");
      ASSERT_EQ(std::rename((folder / "POS_CST.new").c_str(), path.c_str()), 0);
    } else if (c.meanwhile == Meanwhile::kRemoved) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    flock(other, LOCK_UN);
    ::close(other);
    taking.join();
    if (c.meanwhile == Meanwhile::kLeft) {
      EXPECT_TRUE(tookBack);
      EXPECT_FALSE(file.isLetGo());
      EXPECT_TRUE(file.writeAt(0, "OLD", 3, nullptr));
      EXPECT_EQ(testing_support::fileBytes(path), "OLD");
      continue;
    }
    EXPECT_FALSE(tookBack);
    EXPECT_EQ(error, kErrorFileNotFound);
    EXPECT_TRUE(file.isLetGo());
    // A second try is refused the same way; the file in its place is untouched.
    EXPECT_FALSE(file.takeBack());
    EXPECT_EQ(lastError(), kErrorFileNotFound);
    if (c.meanwhile == Meanwhile::kReplaced) {
      EXPECT_EQ(testing_support::fileBytes(path), "new");
    }
  }
}

// Data files are the shop's alone whatever the umask: files 0660, folders
// 0770 (the shop's users share a group; nobody else may read a customer or
// the link's password, nor write the rights of the clerks).
TEST(FileModes, ShopOnlyWhateverTheUmask) {
  TempFolder folder;
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    const mode_t old = umask(mask);
    const std::string name = "m" + std::to_string(mask);
    File made = File::open(folder / (name + ".dat"), kReadWrite, kShareNone, kCreateNew);
    File always = File::open(folder / (name + "a.dat"), kReadWrite, kShareNone, kOpenAlways);
    const bool one = createDirectory(folder / (name + "d"));
    const bool all = createDirectories(folder / (name + "x/y"));
    umask(old);
    ASSERT_TRUE(made.isOpen() && always.isOpen() && one && all);
    struct stat st;
    for (const char* file : {".dat", "a.dat"}) {
      ASSERT_EQ(stat((folder / (name + file)).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0660u) << name << file;
    }
    for (const char* sub : {"d", "x", "x/y"}) {
      ASSERT_EQ(stat((folder / (name + sub)).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0770u) << name << sub;
    }
  }
}

// One file named in several ways (through a symbolic link to a folder on
// its path, relative to the working folder, with "..") is one file by its
// identity and by its real path; a name not made yet keeps its folder's
// real path, and a name whose folder is missing has none.
TEST(FileIdentity, OneFileHoweverItsPathIsSpelt) {
  TempFolder root;
  root.write("shop/LocDat/a.dat", "x");
  std::filesystem::create_directory_symlink(root / "shop", root / "shop-link");
  const std::string real = std::filesystem::canonical(root / "shop/LocDat/a.dat").string();
  const std::string saved = currentFolder();
  ASSERT_TRUE(setCurrentFolder(root / "shop"));
  const struct {
    const char* what;
    std::string path;
  } spellings[] = {{"as made", root / "shop/LocDat/a.dat"},
                   {"through a link", root / "shop-link/LocDat/a.dat"},
                   {"relative", "LocDat/a.dat"},
                   {"with ..", root / "shop-link/LocDat/../LocDat/a.dat"}};
  for (const auto& s : spellings) {
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(fileIdentity(s.path).known());
    EXPECT_EQ(fileIdentity(s.path), fileIdentity(real));
    EXPECT_EQ(realPath(s.path), real);
  }
  EXPECT_EQ(realPath(root / "shop-link/LocDat/new.dat"), (std::filesystem::path(real).parent_path() / "new.dat").string());
  EXPECT_FALSE(fileIdentity(root / "shop/LocDat/new.dat").known());
  EXPECT_EQ(realPath(root / "shop/missing/new.dat"), "");
  ASSERT_TRUE(setCurrentFolder(saved));
}

// A move to another file system puts the copy and its folder's entry on
// the disk before the original goes.
TEST(FileMove, AcrossFileSystemsSyncsTheCopyFirst) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  TempFolder folder;
  const std::string source = "/dev/shm/varnex-move-" + std::to_string(getpid());
  { std::ofstream(source) << "held"; }
  static std::vector<std::string>* synced = nullptr;
  std::vector<std::string> seen;
  synced = &seen;
  setSyncInterposer([](const std::string& path) {
    synced->push_back(path);
    return true;
  });
  const bool moved = moveFile(source, folder / "held.csv", false);
  setSyncInterposer(nullptr);
  std::filesystem::remove(source);
  ASSERT_TRUE(moved);
  EXPECT_EQ(folder.read("held.csv"), "held");
  if (seen.empty()) GTEST_SKIP() << "one file system: renamed";
  EXPECT_EQ(seen, (std::vector<std::string>{folder / "held.csv", folder.path()}));
}

}  // namespace
}  // namespace platform
