// Forcing a folder's entries to the disk: fsync on the folder itself.
#include "platform/base/folder_sync.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/own_descriptors.h"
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

bool syncFolderTree(const std::string& folder, bool everyFile) {
  const std::string native = mapPath(folder);
  DIR* dir = ::opendir(native.c_str());
  if (!dir) {
    setLastErrorFromErrno();
    return false;
  }
  bool ok = true;
  std::vector<std::string> folders;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = native + (native.empty() || native.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone since the listing
    if (S_ISDIR(st.st_mode)) folders.push_back(path);
    else if (everyFile && S_ISREG(st.st_mode) && !syncFileAt(path)) ok = false;
  }
  ::closedir(dir);
  for (const std::string& sub : folders)
    if (!syncFolderTree(sub, everyFile)) ok = false;
  return syncFolder(native) && ok;
}

bool syncFileAt(const std::string& path) {
  const std::string native = mapPath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    setLastErrorFromErrno();
    return false;
  }
  // A file another library of this process holds open (the outside
  // database's, with its -wal and -shm) is that library's to sync: its locks
  // would go with the close of any descriptor of ours.
  if (S_ISREG(st.st_mode)) {
    const int held = otherHolds(st.st_dev, st.st_ino);
    if (held < 0) {
      setLastErrorFromErrno();
      return false;
    }
    if (held > 0) return true;
  }
  if (!syncMayGoAhead(native)) return false;
  const int fd = openOwn(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    setLastErrorFromErrno();
    return false;
  }
  const bool ok = ::fdatasync(fd) == 0;
  if (!ok) setLastErrorFromErrno();
  // Should that library have opened the file meanwhile, the descriptor
  // stays open until it lets the file go.
  closeUnlessOtherHolds(fd);
  return ok;
}

void SyncBeside::start(const std::string& folder, bool everyFile, std::vector<std::string> files) {
  wait();
  finished_->store(false, std::memory_order_release);
  ok_ = false;
  thread_ = std::thread([this, folder, everyFile, files = std::move(files), finished = finished_] {
    bool ok = folder.empty() || syncFolderTree(folder, everyFile);
    for (const std::string& file : files)
      if (!syncFileAt(file)) ok = false;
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
