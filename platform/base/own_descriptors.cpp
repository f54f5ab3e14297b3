// The descriptors this layer opened itself (own_descriptors.h).
#include "platform/base/own_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/shared_state.h"

namespace platform {

// The list, once per process: this layer is linked into each library and
// the program, and a descriptor one copy opened is no other library's.
struct OwnDescriptors {
  // Taken around each open and close the list notes, so that a look
  // through the process's descriptors never meets one of ours between its
  // open and its note, or between its note's end and its close.
  std::mutex lock;
  std::vector<bool> own;
  // Descriptors kept open because another library held their file at
  // their close.
  std::vector<int> parked;
};
PLATFORM_SHARED_STATE OwnDescriptors& sharedOwnDescriptors() {
  static OwnDescriptors* list = [] {
    OwnDescriptors* made = new OwnDescriptors;
    // A fork takes the lock first, so that the child never starts with it
    // held by a thread it does not have.
    ::pthread_atfork([] { sharedOwnDescriptors().lock.lock(); }, [] { sharedOwnDescriptors().lock.unlock(); },
                     [] { sharedOwnDescriptors().lock.unlock(); });
    return made;
  }();
  return *list;
}

namespace {

std::mutex& listLock() { return sharedOwnDescriptors().lock; }
std::vector<bool>& ownList() { return sharedOwnDescriptors().own; }
std::vector<int>& parkedList() { return sharedOwnDescriptors().parked; }

void setOwn(int fd, bool own) {
  if (fd < 0) return;
  std::vector<bool>& list = ownList();
  if (static_cast<size_t>(fd) >= list.size()) {
    if (!own) return;
    list.resize(static_cast<size_t>(fd) + 64, false);
  }
  list[static_cast<size_t>(fd)] = own;
}

bool isOwn(int fd) {
  const std::vector<bool>& list = ownList();
  return fd >= 0 && static_cast<size_t>(fd) < list.size() && list[static_cast<size_t>(fd)];
}

// With the list's lock held: which of the files a descriptor not on the
// list holds, (*held)[i] for files[i], read from /proc/self/fd in one
// listing; false (errno set) when the process's descriptors cannot be
// listed.
bool othersHoldLocked(const std::vector<std::pair<dev_t, ino_t>>& files, std::vector<bool>* held) {
  held->assign(files.size(), false);
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  const int listing = ::dirfd(dir);
  size_t found = 0;
  while (found < files.size()) {
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == listing || isOwn(static_cast<int>(fd))) continue;
    // Asked of what the process already has open, never of the server
    // behind a network share: the lock taken around it would wait on a
    // server that is gone.
    struct statx st;
    if (::statx(static_cast<int>(fd), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) != 0 ||
        !S_ISREG(st.stx_mode))
      continue;
    const dev_t device = ::makedev(st.stx_dev_major, st.stx_dev_minor);
    for (size_t i = 0; i < files.size(); ++i)
      if (!(*held)[i] && files[i].first == device && files[i].second == st.stx_ino) {
        (*held)[i] = true;
        ++found;
      }
  }
  ::closedir(dir);
  return true;
}

// With the list's lock held: whether a descriptor not on the list holds the
// file, 1 or 0; -1 (errno set) when the process's descriptors cannot be
// listed.
int otherHoldsLocked(dev_t device, ino_t inode) {
  std::vector<bool> held;
  if (!othersHoldLocked({{device, inode}}, &held)) return -1;
  return held[0] ? 1 : 0;
}

// With the list's lock held: the parked descriptors whose file nobody else
// holds any more are closed.
void closeFreedParked() {
  std::vector<int>& parked = parkedList();
  for (size_t i = 0; i < parked.size();) {
    struct stat st;
    const int fd = parked[i];
    if (::fstat(fd, &st) == 0 && otherHoldsLocked(st.st_dev, st.st_ino) != 0) {
      ++i;
      continue;
    }
    setOwn(fd, false);
    ::close(fd);
    parked.erase(parked.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

int openOwn(const char* path, int flags, mode_t mode) {
  std::lock_guard<std::mutex> lock(listLock());
  const int fd = ::open(path, flags, mode);
  if (fd >= 0) setOwn(fd, true);
  return fd;
}

void closeOwn(int fd) {
  if (fd < 0) return;
  const int error = errno;
  std::lock_guard<std::mutex> lock(listLock());
  setOwn(fd, false);
  ::close(fd);
  errno = error;
}

void noteOwn(int fd) {
  std::lock_guard<std::mutex> lock(listLock());
  setOwn(fd, true);
}

int otherHolds(dev_t device, ino_t inode) {
  std::lock_guard<std::mutex> lock(listLock());
  if (!parkedList().empty()) closeFreedParked();
  return otherHoldsLocked(device, inode);
}

void closeUnlessOtherHolds(int fd) {
  if (fd < 0) return;
  const int error = errno;
  std::lock_guard<std::mutex> lock(listLock());
  if (!parkedList().empty()) closeFreedParked();
  struct stat st;
  if (::fstat(fd, &st) == 0 && otherHoldsLocked(st.st_dev, st.st_ino) != 0) {
    parkedList().push_back(fd);
  } else {
    setOwn(fd, false);
    ::close(fd);
  }
  errno = error;
}

bool othersHold(const std::vector<std::pair<dev_t, ino_t>>& files, std::vector<bool>* held) {
  std::lock_guard<std::mutex> lock(listLock());
  if (!parkedList().empty()) closeFreedParked();
  return othersHoldLocked(files, held);
}

bool otherDescriptors(std::vector<OtherDescriptor>* out) {
  out->clear();
  std::lock_guard<std::mutex> lock(listLock());
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  const int listing = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == listing || isOwn(static_cast<int>(fd))) continue;
    // Asked of what the process already has open, as othersHoldLocked does.
    struct statx st;
    if (::statx(static_cast<int>(fd), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO | STATX_NLINK,
                &st) != 0 ||
        !S_ISREG(st.stx_mode))
      continue;
    out->push_back({static_cast<int>(fd), ::makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, st.stx_nlink});
  }
  ::closedir(dir);
  return true;
}

void closeEachUnlessOtherHolds(const std::vector<int>& fds) {
  if (fds.empty()) return;
  const int error = errno;
  std::lock_guard<std::mutex> lock(listLock());
  if (!parkedList().empty()) closeFreedParked();
  // The files of the descriptors, set against the process's others in one
  // listing. As at a single close: one whose file cannot be told is closed,
  // and each is parked when the descriptors cannot be listed.
  std::vector<std::pair<dev_t, ino_t>> files(fds.size(), {0, 0});
  std::vector<bool> known(fds.size(), false);
  for (size_t i = 0; i < fds.size(); ++i) {
    struct stat st;
    if (fds[i] >= 0 && ::fstat(fds[i], &st) == 0) {
      files[i] = {st.st_dev, st.st_ino};
      known[i] = true;
    }
  }
  std::vector<bool> held;
  const bool listed = othersHoldLocked(files, &held);
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    if (known[i] && (!listed || held[i])) {
      parkedList().push_back(fds[i]);
    } else {
      setOwn(fds[i], false);
      ::close(fds[i]);
    }
  }
  errno = error;
}

}  // namespace platform
