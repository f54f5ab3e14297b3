#include "platform/base/folder_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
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


// A folder below the synced one that another program takes away or renames
// between the listing and its own sync (a test's or a tool's folder beside
// the register's files) is nothing to sync, as a file gone; the folder
// asked for, gone, still fails.
std::string g_goesAway;
TEST(FolderSync, AFolderGoneSinceTheListingIsNothingToSync) {
  TempFolder folder;
  std::ofstream(folder.path() + "/a.dat") << "data";
  const struct {
    const char* what;
    const char* trigger;  // the sync before which the folder goes
  } cases[] = {{"before the folder is listed", "a.dat"}, {"as its file is synced", "b.dat"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"/away", "/away/deeper"}) ASSERT_EQ(::mkdir((folder.path() + name).c_str(), 0700), 0);
    std::ofstream(folder.path() + "/away/deeper/b.dat") << "data";
    g_goesAway = c.trigger;
    setSyncInterposer([](const std::string& path) {
      if (!g_goesAway.empty() && path.size() >= g_goesAway.size() &&
          path.compare(path.size() - g_goesAway.size(), g_goesAway.size(), g_goesAway) == 0) {
        g_goesAway.clear();
        const std::string top = path.substr(0, path.find("/away") != std::string::npos ? path.find("/away")
                                                                                        : path.find_last_of('/'));
        return ::rename((top + "/away").c_str(), (top + "/elsewhere").c_str()) == 0;
      }
      return true;
    });
    setLastError(0);
    EXPECT_TRUE(syncFolderTree(folder.path(), true)) << lastError();
    setSyncInterposer(nullptr);
    EXPECT_TRUE(g_goesAway.empty()) << "the folder went";
    std::filesystem::remove_all(folder.path() + "/elsewhere");
  }
  EXPECT_FALSE(syncFolderTree(folder.path() + "/elsewhere", true));
}

// Whether another process finds a write lock of this process on the file's
// first byte (F_GETLK from a child: a process never conflicts with itself).
bool lockHeldSeenFromAnotherProcess(const std::string& path) {
  const pid_t holder = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK && lock.l_pid == holder;
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::mutex g_syncedLock;
std::vector<std::string> g_synced;

// A file another library of the process keeps open with a lock of the
// classic kind (as the SQLite driver holds its database, -wal and -shm),
// through a descriptor of its own: the syncs of the folder or of the file
// leave it alone, by any path that names it, and its lock stays. The files
// of this layer's own, open or not, are synced, also when more of them are
// synced together than one batch holds.
TEST(FolderSync, AFileAnotherLibraryHoldsKeepsItsLocks) {
  TempFolder folder;
  const std::string held = folder.path() + "/shop.sqlite3", own = folder.path() + "/own.dat",
                    plain = folder.path() + "/plain.dat";
  std::ofstream(plain) << "data";
  // Files enough for two batches, the held one listed among them.
  std::vector<std::string> many, manyNames;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "b" + std::to_string(10 + i) + ".dat";
    std::ofstream(folder.path() + "/" + name) << "data";
    many.push_back(folder.path() + "/" + name);
    manyNames.push_back(name);
    if (i == 20) many.push_back(held);
  }
  std::vector<std::string> everyOwn = manyNames;
  everyOwn.insert(everyOwn.end(), {"own.dat", "plain.dat"});
  std::sort(everyOwn.begin(), everyOwn.end());
  const int foreign = ::open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(foreign, 0);
  ASSERT_EQ(::write(foreign, "database", 8), 8);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(foreign, F_SETLK, &lock), 0);
  ASSERT_TRUE(lockHeldSeenFromAnotherProcess(held));
  File ownFile = File::open(own, kFileRead | kFileWrite, kShareRead, kCreateAlways);
  ASSERT_TRUE(ownFile.isOpen());
  const std::string link = folder.path() + "-link";
  ASSERT_EQ(::symlink(folder.path().c_str(), link.c_str()), 0);
  struct Unlink {
    std::string path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlinkLater{link};

  setSyncInterposer([](const std::string& path) {
    std::lock_guard<std::mutex> guard(g_syncedLock);
    g_synced.push_back(path.substr(path.find_last_of('/') + 1));
    return true;
  });
  const struct {
    const char* what;
    std::function<bool()> sync;
    std::vector<std::string> synced;
  } cases[] = {
      {"the folder, every file", [&] { return syncFolderTree(folder.path(), true); }, everyOwn},
      {"the folder through a link", [&] { return syncFolderTree(link, true); }, everyOwn},
      {"the file by its path", [&] { return syncFileAt(held); }, {}},
      {"the file through the link", [&] { return syncFileAt(link + "/shop.sqlite3"); }, {}},
      {"many files at once", [&] { return syncFilesAt(many); }, manyNames},
      {"beside the caller",
       [&] {
         SyncBeside beside;
         beside.start(folder.path(), true, {held, own});
         return beside.wait();
       },
       [&] {
         std::vector<std::string> names = everyOwn;
         names.push_back("own.dat");
         std::sort(names.begin(), names.end());
         return names;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> guard(g_syncedLock);
      g_synced.clear();
    }
    EXPECT_TRUE(c.sync());
    std::vector<std::string> files;
    {
      std::lock_guard<std::mutex> guard(g_syncedLock);
      for (const std::string& name : g_synced)
        if (name.find('.') != std::string::npos) files.push_back(name);  // not the folders
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.synced);
    EXPECT_TRUE(lockHeldSeenFromAnotherProcess(held)) << "the lock went with a close of the sync's";
  }
  setSyncInterposer(nullptr);
  ::close(foreign);
}

}  // namespace
}  // namespace platform
