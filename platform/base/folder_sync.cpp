// Forcing a folder's entries to the disk: fsync on the folder itself.
#include "platform/base/folder_sync.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/own_descriptors.h"
#include "platform/base/own_folders.h"
#include "platform/base/path.h"

namespace platform {

bool syncFolder(const std::string& folder) {
  const std::string native = mapPath(folder);
  if (!syncMayGoAhead(native)) return false;
  const int fd = openOwn(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    setLastErrorFromErrno();
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) setLastErrorFromErrno();
  closeOwn(fd);
  return ok;
}

namespace {

// At most this many files of a batch are open at once.
constexpr size_t kFilesABatch = 32;

// syncFileAt of each native path, in their order, the process's descriptors
// listed once for the batch before the opens and once before the closes
// rather than twice at every file: true when every one was done; false with
// the thread's last error set (that of the first that failed), the others
// synced all the same.
bool syncBatch(const std::vector<std::string>& natives) {
  bool ok = true;
  uint32_t firstError = 0;
  auto failed = [&] {
    if (ok) firstError = lastError();
    ok = false;
  };
  struct Target {
    const std::string* path;
    bool regular;
    bool held;
  };
  std::vector<Target> targets;
  std::vector<std::pair<dev_t, ino_t>> regular;
  for (const std::string& native : natives) {
    // A link in the place of a file of an own folder is not the file: the
    // door's open below refuses it.
    struct stat st;
    if ((isOwnFile(native) ? ::lstat(native.c_str(), &st) : ::stat(native.c_str(), &st)) != 0) {
      if (errno == ENOENT) continue;
      setLastErrorFromErrno();
      failed();
      continue;
    }
    targets.push_back({&native, S_ISREG(st.st_mode), false});
    if (S_ISREG(st.st_mode)) regular.emplace_back(st.st_dev, st.st_ino);
  }
  // A file another library of this process holds open (the outside
  // database's, with its -wal and -shm) is that library's to sync: its locks
  // would go with the close of any descriptor of ours.
  std::vector<bool> held;
  if (!regular.empty() && !othersHold(regular, &held)) {
    setLastErrorFromErrno();
    failed();
    for (Target& t : targets) t.held = t.regular;  // nothing known of them
  } else {
    size_t next = 0;
    for (Target& t : targets)
      if (t.regular) t.held = held[next++];
  }
  std::vector<int> open;
  for (const Target& t : targets) {
    if (t.held) continue;
    if (!syncMayGoAhead(*t.path)) {
      failed();
      continue;
    }
    const int fd = openToSync(*t.path);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      failed();
      continue;
    }
    if (::fdatasync(fd) != 0) {
      setLastErrorFromErrno();
      failed();
    }
    open.push_back(fd);
  }
  // Should that library have opened one of the files meanwhile, its
  // descriptor stays open until it lets the file go.
  closeEachUnlessOtherHolds(open);
  if (!ok) setLastError(firstError);
  return ok;
}

// syncBatch of the native paths, kFilesABatch at a time.
bool syncNativeFiles(const std::vector<std::string>& natives) {
  bool ok = true;
  uint32_t firstError = 0;
  for (size_t at = 0; at < natives.size(); at += kFilesABatch) {
    const size_t end = std::min(natives.size(), at + kFilesABatch);
    if (!syncBatch(std::vector<std::string>(natives.begin() + static_cast<std::ptrdiff_t>(at),
                                            natives.begin() + static_cast<std::ptrdiff_t>(end)))) {
      if (ok) firstError = lastError();
      ok = false;
    }
  }
  if (!ok) setLastError(firstError);
  return ok;
}

}  // namespace

namespace {

// syncFolderTree of a native folder; listed: one its parent's listing
// found, which may be gone since (another program took it away or renamed
// it meanwhile): nothing to sync then, as a file gone.
bool syncTree(const std::string& native, bool everyFile, bool listed) {
  DIR* dir = ::opendir(native.c_str());
  if (!dir) {
    if (listed && errno == ENOENT) return true;
    setLastErrorFromErrno();
    return false;
  }
  std::vector<std::string> folders, files;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = native + (native.empty() || native.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
    if (S_ISDIR(st.st_mode)) folders.push_back(path);
    else if (everyFile && S_ISREG(st.st_mode)) files.push_back(path);
  }
  ::closedir(dir);
  bool ok = syncNativeFiles(files);
  uint32_t firstError = ok ? 0 : lastError();
  for (const std::string& sub : folders)
    if (!syncTree(sub, everyFile, true)) {
      if (ok) firstError = lastError();
      ok = false;
    }
  if (!syncFolder(native)) {
    struct stat st;
    if (!(listed && lastError() != 0 && ::lstat(native.c_str(), &st) != 0 && errno == ENOENT)) return false;
  }
  if (!ok) setLastError(firstError);
  return ok;
}

}  // namespace

bool syncFolderTree(const std::string& folder, bool everyFile) { return syncTree(mapPath(folder), everyFile, false); }

bool syncFilesAt(const std::vector<std::string>& paths) {
  std::vector<std::string> natives;
  natives.reserve(paths.size());
  for (const std::string& path : paths) natives.push_back(mapPath(path));
  return syncNativeFiles(natives);
}

bool syncFileAt(const std::string& path) { return syncFilesAt(std::vector<std::string>{path}); }

void SyncBeside::start(const std::string& folder, bool everyFile, std::vector<std::string> files) {
  wait();
  finished_->store(false, std::memory_order_release);
  ok_ = false;
  thread_ = std::thread([this, folder, everyFile, files = std::move(files), finished = finished_] {
    bool ok = folder.empty() || syncFolderTree(folder, everyFile);
    if (!syncFilesAt(files)) ok = false;
    // Read by wait() only after the join.
    ok_ = ok;
    error_ = ok ? 0 : lastError();
    finished->store(true, std::memory_order_release);
  });
}

bool SyncBeside::wait() {
  if (!thread_.joinable()) return true;
  thread_.join();
  if (!ok_) setLastError(error_);
  const bool ok = ok_;
  ok_ = true;
  return ok;
}

}  // namespace platform
