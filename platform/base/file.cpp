// Files with Windows open modes over POSIX descriptors.
//
// Sharing is kept with open file description locks, which belong to one
// open (not to the process), so they hold between two opens of one process as
// between two processes, and vanish when the open is closed or its process
// dies. They lie on bytes far past any real file size, so they never meet the
// record locks that the code above takes on real bytes:
//
//   byte (from kShareRegion)  held shared by every open that
//   0                         has read access
//   1                         has write access
//   2                         does not share read
//   3                         does not share write
//   4                         does not share delete
//   16 + n                    marks work under way in slot n (FileWorkMark)
//
// An open first takes an exclusive flock on the file (the "gate", held only
// for the check and the take, and usable on a read-only descriptor, unlike an
// exclusive byte lock), then asks F_OFD_GETLK whether any other open holds a
// byte that conflicts with it: its access against the others' refusals, its
// refusals against the others' access. Only when nothing conflicts does it take
// its own bytes (shared, so that equal opens coexist) and, for the dispositions
// that do so, truncate the file: a refused open changes nothing.
//
// Reads and writes go through pread/pwrite at the object's own pointer.
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"

#include <cassert>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/folder_claim.h"
#include "platform/base/folder_sync.h"
#include "platform/base/last_error.h"
#include "platform/base/own_descriptors.h"
#include "platform/base/own_folders.h"
#include "platform/base/path.h"
#include "platform/base/shared_state.h"

namespace platform {

// What File::open last refused in a plain file's place, one per thread for
// the whole process (the libraries each link this layer).
PLATFORM_SHARED_STATE thread_local std::string g_platformRefusedInPlace;
// What this thread was last refused for another open's sharing.
PLATFORM_SHARED_STATE thread_local std::string g_platformRefusedForSharing;

// The crash tests' interposer, once per process (every copy of this layer
// binds to one definition).
PLATFORM_SHARED_STATE WriteInterposer& sharedWriteInterposer() {
  static WriteInterposer interposer = nullptr;
  return interposer;
}

PLATFORM_SHARED_STATE WriteRefuser& sharedWriteRefuser() {
  static WriteRefuser refuser = nullptr;
  return refuser;
}

PLATFORM_SHARED_STATE ReadRefuser& sharedReadRefuser() {
  static ReadRefuser refuser = nullptr;
  return refuser;
}

PLATFORM_SHARED_STATE OpenRefuser& sharedOpenRefuser() {
  static OpenRefuser refuser = nullptr;
  return refuser;
}

PLATFORM_SHARED_STATE SyncInterposer& sharedSyncInterposer() {
  static SyncInterposer interposer = nullptr;
  return interposer;
}

// The program's own folders (addOwnFolder), once per process: each as it
// was added, with the spellings a path below it may come in.
struct OwnFolder {
  std::string added;
  std::vector<std::string> spellings;  // without a closing '/'
};
struct OwnFolders {
  std::mutex mutex;
  std::vector<OwnFolder> folders;
  std::atomic<bool> any{false};
};
PLATFORM_SHARED_STATE OwnFolders& sharedOwnFolders() {
  static OwnFolders folders;
  return folders;
}

namespace {

constexpr off_t kShareRegion = 0x7FFF000000000000LL;
// The work marks' bytes, past the sharing bytes (which dropSharing lets go
// of as a whole, eight of them).
constexpr off_t kWorkMarkRegion = kShareRegion + 16;
enum ShareByte : off_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3, kDeniesDelete = 4 };
constexpr uint32_t kErrorNegativeSeek = 131;

// The share bytes of a set (bit n: byte n), run by run of neighbouring
// bytes, so that an exclusive open asks and takes its bytes in one call each.
template <typename Run>
bool eachRun(unsigned bytes, Run&& run) {
  for (off_t first = 0; first < 8; ++first) {
    if (!(bytes & (1u << first))) continue;
    off_t end = first;
    while (end < 8 && (bytes & (1u << end))) ++end;
    if (!run(first, end - first)) return false;
    first = end;
  }
  return true;
}

// Whether any open other than fd's holds one of the share bytes.
bool heldByOther(int fd, unsigned bytes) {
  bool held = false;
  eachRun(bytes, [&](off_t first, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareRegion + first;
    lock.l_len = length;
    lock.l_pid = 0;
    held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    return !held;
  });
  return held;
}

// Takes the share bytes, shared.
bool takeShareBytes(int fd, unsigned bytes) {
  return eachRun(bytes, [&](off_t first, off_t length) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareRegion + first;
    lock.l_len = length;
    lock.l_pid = 0;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
  });
}

constexpr unsigned bit(ShareByte byte) { return 1u << byte; }

// The gate: exclusive, short, and given up on after a while so that a
// process stopped while holding it cannot hang every other open.
bool enterGate(int fd) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    usleep(1000);
  }
  return false;
}

void leaveGate(int fd) { flock(fd, LOCK_UN); }

// Checks the share bytes against the other opens and takes this open's,
// inside the gate: false (nothing taken) on a conflict.
bool takeSharing(int fd, uint32_t access, uint32_t share) {
  if (!enterGate(fd)) return false;
  const bool wantRead = access & kFileRead;
  const bool wantWrite = access & kFileWrite;
  const unsigned refusedByOthers = (wantRead ? bit(kDeniesRead) : 0) | (wantWrite ? bit(kDeniesWrite) : 0) |
                                   ((share & kShareRead) ? 0 : bit(kHasRead)) |
                                   ((share & kShareWrite) ? 0 : bit(kHasWrite));
  const unsigned mine = (wantRead ? bit(kHasRead) : 0) | (wantWrite ? bit(kHasWrite) : 0) |
                        ((share & kShareRead) ? 0 : bit(kDeniesRead)) |
                        ((share & kShareWrite) ? 0 : bit(kDeniesWrite)) |
                        ((share & kShareDelete) ? 0 : bit(kDeniesDelete));
  const bool conflict = heldByOther(fd, refusedByOthers) || !takeShareBytes(fd, mine);
  leaveGate(fd);
  return !conflict;
}

// Gives every share byte of the open back.
void dropSharing(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareRegion;
  lock.l_len = 8;
  lock.l_pid = 0;
  fcntl(fd, F_OFD_SETLK, &lock);
}

bool existsAsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The error for a missing name: 3 when its folder is missing too.
uint32_t missingError(const std::string& native) {
  return existsAsDirectory(folderOf(native)) ? kErrorFileNotFound : kErrorPathNotFound;
}


// A native path as written, its repeated and closing separators and its
// "." parts left out ("a//b/./c/" is "a/b/c"); ".." stays, as a link
// before it may lead anywhere.
std::string tidyPath(const std::string& native) {
  std::string tidy;
  tidy.reserve(native.size());
  size_t at = 0;
  while (at <= native.size()) {
    size_t end = native.find('/', at);
    if (end == std::string::npos) end = native.size();
    const std::string part = native.substr(at, end - at);
    if (!part.empty() && part != ".") {
      if (!tidy.empty() || native[0] == '/') tidy += '/';
      tidy += part;
    }
    at = end + 1;
  }
  if (tidy.empty() && !native.empty() && native[0] == '/') tidy.assign(1, '/');
  return tidy;
}

// A relative native path from the root (the working folder before it).
std::string fromRoot(const std::string& tidy) {
  if (!tidy.empty() && tidy[0] == '/') return tidy;
  char here[4096];
  if (!getcwd(here, sizeof here)) return tidy;
  return tidyPath(std::string(here) + "/" + tidy);
}

// Whether a link stands in the native path's own place; sets the last
// error and names it when one does.
bool linkInPlace(const std::string& native) {
  struct stat st;
  if (lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  g_platformRefusedInPlace = native;
  setLastError(kErrorLinkInPlace);
  return true;
}

// The error for a name that is no plain file, by what stands there (0: a
// plain file, or nothing).
uint32_t inPlaceError(mode_t mode) {
  if (S_ISDIR(mode)) return kErrorFolderInPlace;
  if (S_ISFIFO(mode)) return kErrorPipeInPlace;
  if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode)) return kErrorDeviceInPlace;
  return 0;
}

// The error for what an open of an own file found (0: a plain file of one
// name): anything but a plain file, or a plain file with another name
// elsewhere, whose writes would change it there too.
uint32_t ownInPlaceError(const struct stat& st) {
  if (const uint32_t error = inPlaceError(st.st_mode)) return error;
  return st.st_nlink > 1 ? uint32_t{kErrorSecondNameInPlace} : 0;
}

// An open of native that failed for what stands on its way: the name
// itself no plain file (ENXIO: a socket, or a pipe nobody reads), a part
// of its folder no folder (ENOTDIR), or links that loop (ELOOP). The error
// and the path it names; false for any other failure.
bool refusedOnTheWay(const std::string& native, int err) {
  if (err != ENXIO && err != ENOTDIR && err != ELOOP) return false;
  // The loop's own link, where a part of the path shows it; else the path.
  if (err == ELOOP) {
    g_platformRefusedInPlace = native;
    setLastError(kErrorLinkLoop);
  }
  // The first part of the path that is there but no folder (or the name).
  for (size_t at = native.find('/', 1);; at = native.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? native : native.substr(0, at);
    struct stat st;
    if (lstat(part.c_str(), &st) != 0) return err == ELOOP;
    if (S_ISLNK(st.st_mode) && stat(part.c_str(), &st) != 0) {
      if (errno != ELOOP) return false;
      g_platformRefusedInPlace = part;
      setLastError(kErrorLinkLoop);
      return true;
    }
    const uint32_t error = at == std::string::npos || !S_ISDIR(st.st_mode) ? inPlaceError(st.st_mode) : 0;
    if (error != 0) {
      g_platformRefusedInPlace = part;
      setLastError(error);
      return true;
    }
    if (at == std::string::npos) return err == ELOOP;
  }
}

// Sets the last error for a failed call on native from errno.
void failFromErrno(const std::string& native, int err) {
  if (err == ENOENT) setLastError(missingError(native));
  else if (!refusedOnTheWay(native, err)) setLastError(errorFromErrno(err));
}

// Whether an open of the file refuses to share deletion. Unopenable files
// (no read permission) are not checked. Only the plain file found at the
// name is looked at: never one a link swapped in meanwhile leads to.
bool deletionRefused(const std::string& native) {
  int fd = openOwn(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  bool refused = heldByOther(fd, bit(kDeniesDelete));
  closeOwn(fd);
  return refused;
}

// Data files and folders belong to the shop: its users share one group, and
// nobody else may read them (a table can hold a password or customers'
// names), whatever the umask of whoever started the program.
constexpr mode_t kFileMode = 0660;
constexpr mode_t kFolderMode = 0770;

// pwrite, on the disk when it returns if through: the write asks for it
// as an open with O_DSYNC would (the same work in the kernel), or, on a
// kernel that knows no such flag, a data sync follows it.
ssize_t writeThroughAt(int fd, const char* data, size_t count, int64_t position, bool through) {
  if (!through) return pwrite(fd, data, count, position);
  struct iovec part = {const_cast<char*>(data), count};
  const ssize_t n = pwritev2(fd, &part, 1, position, RWF_DSYNC);
  if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) return n;
  const ssize_t plain = pwrite(fd, data, count, position);
  if (plain > 0 && fdatasync(fd) != 0) return -1;
  return plain;
}

// Lets the interposer see a write (or, with no data, a cut) before it
// happens. Told to stop, the process dies there, after writing the part of
// the data it was told to write.
void interposeWrite(int fd, const std::string& path, int64_t position, const char* data, uint32_t count) {
  WriteInterposer interposer = sharedWriteInterposer();
  if (!interposer) return;
  const int32_t keep = interposer(path, count);
  if (keep < 0) return;
  if (data && keep > 0) {
    const uint32_t part = static_cast<uint32_t>(keep) < count ? static_cast<uint32_t>(keep) : count;
    ssize_t ignored = pwrite(fd, data, part, position);
    (void)ignored;
  }
  kill(getpid(), SIGKILL);
}

// Whether the tests' refuser lets a write (cut, rename) go ahead: false,
// with its error as the last error, when it refuses it.
bool writeMayGoAhead(const std::string& path, uint32_t count) {
  WriteRefuser refuser = sharedWriteRefuser();
  const uint32_t error = refuser ? refuser(path, count) : 0;
  if (error == 0) return true;
  setLastError(error);
  return false;
}

}  // namespace

void setWriteInterposer(WriteInterposer interposer) { sharedWriteInterposer() = interposer; }

void setWriteRefuser(WriteRefuser refuser) { sharedWriteRefuser() = refuser; }

void setSyncInterposer(SyncInterposer interposer) { sharedSyncInterposer() = interposer; }

void setReadRefuser(ReadRefuser refuser) { sharedReadRefuser() = refuser; }

void setOpenRefuser(OpenRefuser refuser) { sharedOpenRefuser() = refuser; }

bool syncMayGoAhead(const std::string& path) {
  SyncInterposer interposer = sharedSyncInterposer();
  if (!interposer || interposer(path)) return true;
  setLastError(errorFromErrno(EIO));
  return false;
}

void interposeAt(const std::string& what) { interposeWrite(-1, what, 0, nullptr, 0); }

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), position_(other.position_), flags_(other.flags_), access_(other.access_),
      share_(other.share_), lockable_(other.lockable_), letGo_(other.letGo_), device_(other.device_),
      inode_(other.inode_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.position_ = 0;
  other.letGo_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    position_ = other.position_;
    flags_ = other.flags_;
    access_ = other.access_;
    share_ = other.share_;
    lockable_ = other.lockable_;
    letGo_ = other.letGo_;
    device_ = other.device_;
    inode_ = other.inode_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.position_ = 0;
    other.letGo_ = false;
  }
  return *this;
}

File File::open(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t flags) {
  File file;
  if (disposition < kCreateNew || disposition > kTruncateExisting || path.empty()) {
    setLastError(kErrorInvalidParameter);
    return file;
  }
  if (disposition == kTruncateExisting && !(access & kFileWrite)) {
    setLastError(kErrorInvalidParameter);
    return file;
  }
  const std::string native = (flags & kFileNameAsWritten) ? path : mapPath(path);
  if (OpenRefuser refuser = sharedOpenRefuser()) {
    if (const uint32_t error = refuser(native)) {
      if (error == kErrorSharingViolation) g_platformRefusedForSharing = native;
      setLastError(error);
      return file;
    }
  }
  const bool wantRead = access & kFileRead;
  const bool wantWrite = access & kFileWrite;
  const bool truncates = disposition == kCreateAlways || disposition == kTruncateExisting;

  // Write-through is asked of each write (RWF_DSYNC), not of the open, so
  // that it can be turned off and on while the file stays open. The open
  // never waits: a named pipe in the file's place would block it until a
  // writer came (O_NONBLOCK, cleared once the file is known to be plain).
  // A file of the program's own folders opens as itself or not at all: a
  // link in its place is never followed (O_NOFOLLOW), so nothing outside
  // the folder is read, cut or written through it.
  const bool own = (flags & kFileOwnFile) || isOwnFile(native);
  const int extra = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (own ? O_NOFOLLOW : 0);

  bool created = false;
  auto openWith = [&](int mode) -> int {
    mode |= extra;
    switch (disposition) {
      case kCreateNew: {
        int fd = openOwn(native.c_str(), mode | O_CREAT | O_EXCL, kFileMode);
        created = fd >= 0;
        if (created) fchmod(fd, kFileMode);
        return fd;
      }
      case kOpenExisting:
      case kTruncateExisting:
        return openOwn(native.c_str(), mode);
      default:
        // Open first, create only when missing: so we know whether the file
        // was there (and a refused open never creates one).
        for (int attempt = 0; attempt < 16; ++attempt) {
          int fd = openOwn(native.c_str(), mode);
          if (fd >= 0 || errno != ENOENT) return fd;
          fd = openOwn(native.c_str(), mode | O_CREAT | O_EXCL, kFileMode);
          if (fd >= 0) {
            fchmod(fd, kFileMode);
            created = true;
            return fd;
          }
          if (errno != EEXIST) return fd;
        }
        return -1;
    }
  };

  // The descriptor is readable whenever it can be, because the shared share
  // locks need a readable descriptor; access_ keeps what the caller asked.
  bool lockable = true;
  int fd = openWith((wantWrite || truncates) ? O_RDWR : O_RDONLY);
  if (fd < 0 && errno == EACCES && wantWrite && !wantRead) {
    fd = openWith(O_WRONLY);
    lockable = false;  // write-only file: no share locks possible
  }
  if (fd < 0) {
    int err = errno;
    // A link to nothing makes a new file's O_EXCL fail as though a file
    // were there; any link makes O_NOFOLLOW fail as links that loop.
    if (own && (err == ELOOP || err == EEXIST) && linkInPlace(native)) return file;
    if (err == EEXIST && disposition == kCreateNew) setLastError(kErrorFileExists);
    else if (err == EISDIR) {
      g_platformRefusedInPlace = native;
      setLastError(kErrorFolderInPlace);
    } else failFromErrno(native, err);
    return file;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    closeOwn(fd);
    setLastError(errorFromErrno(err));
    return file;
  }
  if (const uint32_t error = own ? ownInPlaceError(st) : inPlaceError(st.st_mode);
      error != 0 && (error == kErrorFolderInPlace || error == kErrorSecondNameInPlace || !(flags & kFileAnyKind))) {
    closeOwn(fd);
    g_platformRefusedInPlace = native;
    setLastError(error);
    return file;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int err = errno;
    closeOwn(fd);
    setLastError(errorFromErrno(err));
    return file;
  }

  if (lockable && !takeSharing(fd, access, share)) {
    closeOwn(fd);
    g_platformRefusedForSharing = native;
    setLastError(kErrorSharingViolation);
    return file;
  }

  if (truncates && !created && st.st_size != 0 && ftruncate(fd, 0) != 0) {
    int err = errno;
    closeOwn(fd);
    failFromErrno(native, err);
    return file;
  }

  assert(fd >= 0);
  file.fd_ = fd;
  file.share_ = share;
  file.lockable_ = lockable;
  file.device_ = static_cast<uint64_t>(st.st_dev);
  file.inode_ = static_cast<uint64_t>(st.st_ino);
  file.access_ = access;
  file.flags_ = own ? flags | kFileOwnFile : flags;
  file.path_ = native;
  // As on Windows, opening an existing file with a creating disposition
  // succeeds with 183 as the last error.
  bool reportExisting = !created && (disposition == kCreateAlways || disposition == kOpenAlways);
  setLastError(reportExisting ? kErrorAlreadyExists : kErrorSuccess);
  return file;
}

const std::string& refusedInPlace() { return g_platformRefusedInPlace; }

bool refusedForWhatStands(uint32_t error) {
  switch (error) {
    case kErrorFolderInPlace:
    case kErrorPipeInPlace:
    case kErrorDeviceInPlace:
    case kErrorLinkLoop:
    case kErrorLinkInPlace:
    case kErrorSecondNameInPlace: return true;
    default: return false;
  }
}

// The refusals told since forgetToldInPlace, once for the process.
struct ToldInPlace {
  std::mutex mutex;
  std::set<std::pair<std::string, uint32_t>> told;
};
PLATFORM_SHARED_STATE ToldInPlace& sharedToldInPlace() {
  static ToldInPlace told;
  return told;
}

bool firstTellingInPlace(const std::string& nativePath, uint32_t error) {
  ToldInPlace& told = sharedToldInPlace();
  std::lock_guard<std::mutex> guard(told.mutex);
  return told.told.insert({nativePath, error}).second;
}

void forgetToldInPlace() {
  ToldInPlace& told = sharedToldInPlace();
  std::lock_guard<std::mutex> guard(told.mutex);
  told.told.clear();
}

const std::string& refusedForSharing() { return g_platformRefusedForSharing; }

bool File::read(void* buffer, uint32_t count, uint32_t* done) {
  uint32_t got = 0;
  bool ok = readAt(position_, buffer, count, &got);
  position_ += got;
  if (done) *done = got;
  return ok;
}

bool File::write(const void* data, uint32_t count, uint32_t* done) {
  uint32_t put = 0;
  bool ok = writeAt(position_, data, count, &put);
  position_ += put;
  if (done) *done = put;
  return ok;
}

bool File::letGo() {
  if (fd_ < 0 || !lockable_ || letGo_) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  dropSharing(fd_);
  letGo_ = true;
  return true;
}

void File::setWriteThrough(bool on) {
  flags_ = on ? flags_ | kFileWriteThrough : flags_ & ~static_cast<uint32_t>(kFileWriteThrough);
}

bool File::takeBack() {
  if (fd_ < 0 || !letGo_) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  // The sharing first, then the path: once the sharing is held, another
  // register that would replace or remove the file (an index rebuilt, a
  // restore) meets it as it meets any open, so the file found at the path
  // stays there. Checked the other way round, the file could lose its name
  // between the check and the sharing, and the writes that follow would go
  // into a file nobody finds.
  if (OpenRefuser refuser = sharedOpenRefuser()) {
    if (const uint32_t error = refuser(path_)) {
      if (error == kErrorSharingViolation) g_platformRefusedForSharing = path_;
      setLastError(error);
      return false;
    }
  }
  if (!takeSharing(fd_, access_, share_)) {
    g_platformRefusedForSharing = path_;
    setLastError(kErrorSharingViolation);
    return false;
  }
  // The descriptor keeps its file alive: no other file can carry its
  // device and inode numbers meanwhile, so equal numbers at the path are
  // this very file.
  struct stat st;
  if (stat(path_.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != device_ ||
      static_cast<uint64_t>(st.st_ino) != inode_) {
    dropSharing(fd_);
    setLastError(kErrorFileNotFound);
    return false;
  }
  // Given a second name elsewhere while it was let go: refused as the door
  // refuses it, and an open anew is told so.
  if ((flags_ & kFileOwnFile) && st.st_nlink > 1) {
    dropSharing(fd_);
    g_platformRefusedInPlace = path_;
    setLastError(kErrorSecondNameInPlace);
    return false;
  }
  letGo_ = false;
  return true;
}

bool File::canTransfer(uint32_t access, int64_t position) const {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  // Let go, the file is another open's to change: nothing goes through.
  assert(!letGo_);
  if (!(access_ & access)) {
    setLastError(kErrorAccessDenied);
    return false;
  }
  if (position < 0) {
    setLastError(kErrorNegativeSeek);
    return false;
  }
  // A file of the program's own given a second name elsewhere while it was
  // open takes no more writes: they would change the file under that name
  // too. (Reads change nothing.)
  struct stat st;
  if (access == kFileWrite && (flags_ & kFileOwnFile) && fstat(fd_, &st) == 0 && st.st_nlink > 1) {
    g_platformRefusedInPlace = path_;
    setLastError(kErrorSecondNameInPlace);
    return false;
  }
  return true;
}

bool File::readAt(int64_t position, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  if (!canTransfer(kFileRead, position)) return false;
  if (ReadRefuser refuser = sharedReadRefuser()) {
    if (const uint32_t error = refuser(path_, position, count)) {
      setLastError(error);
      return false;
    }
  }
  auto* out = static_cast<char*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    ssize_t n = pread(fd_, out + got, count - got, position + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) *done = got;
      setLastErrorFromErrno();
      return false;
    }
    if (n == 0) break;  // end of the file
    got += static_cast<uint32_t>(n);
    assert(got <= count);
  }
  if (done) *done = got;
  return true;
}

bool File::writeAt(int64_t position, const void* data, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  if (!canTransfer(kFileWrite, position)) return false;
  const auto* in = static_cast<const char*>(data);
  uint32_t put = 0;
  interposeWrite(fd_, path_, position, in, count);
  if (!writeMayGoAhead(path_, count)) return false;
  while (put < count) {
    ssize_t n = writeThroughAt(fd_, in + put, count - put, position + put, (flags_ & kFileWriteThrough) != 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) *done = put;
      setLastErrorFromErrno();
      return false;
    }
    if (n == 0) {
      if (done) *done = put;
      setLastError(kErrorDiskFull);
      return false;
    }
    put += static_cast<uint32_t>(n);
    assert(put <= count);
  }
  if (done) *done = put;
  return true;
}

int64_t File::seek(int64_t distance, uint32_t origin) {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return -1;
  }
  int64_t base = 0;
  switch (origin) {
    case kSeekBegin: base = 0; break;
    case kSeekCurrent: base = position_; break;
    case kSeekEnd: {
      base = size();
      if (base < 0) return -1;
      break;
    }
    default:
      setLastError(kErrorInvalidParameter);
      return -1;
  }
  if (distance > 0 && base > INT64_MAX - distance) {
    setLastError(kErrorInvalidParameter);
    return -1;
  }
  int64_t target = base + distance;
  if (target < 0) {
    setLastError(kErrorNegativeSeek);
    return -1;
  }
  position_ = target;
  return position_;
}

int64_t File::size() const {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return -1;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    setLastErrorFromErrno();
    return -1;
  }
  return st.st_size;
}

bool File::setEndOfFile() {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (!canTransfer(kFileWrite, 0)) return false;
  interposeWrite(fd_, path_, position_, nullptr, 0);
  if (!writeMayGoAhead(path_, 0)) return false;
  if (ftruncate(fd_, position_) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  if ((flags_ & kFileWriteThrough) && fsync(fd_) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool File::syncData() {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (!syncMayGoAhead(path_)) return false;
  if (fdatasync(fd_) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool File::flush() {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (!syncMayGoAhead(path_)) return false;
  if (fsync(fd_) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

void File::close() {
  if (fd_ < 0) return;
  if (flags_ & kFileDeleteOnClose) unlink(path_.c_str());
  closeOwn(fd_);  // the share locks go with the open
  fd_ = -1;
  position_ = 0;
  letGo_ = false;
}

FileIdentity fileIdentity(const std::string& nativePath) {
  struct stat st;
  if (stat(nativePath.c_str(), &st) != 0) {
    setLastErrorFromErrno();
    return {};
  }
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

namespace {
// A link in the place of an own file is there, whatever it points at: the
// caller's open then meets it and tells it.
bool existsAsFile(const std::string& native) {
  struct stat st;
  if (stat(native.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  return isOwnFile(native) && lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
}  // namespace

bool fileExists(const std::string& path) { return existsAsFile(mapPath(path)); }

bool fileExistsAsWritten(const std::string& nativePath) { return existsAsFile(nativePath); }

void addOwnFolder(const std::string& nativeFolder) {
  {
    OwnFolders& own = sharedOwnFolders();
    std::lock_guard<std::mutex> guard(own.mutex);
    for (const OwnFolder& known : own.folders)
      if (known.added == nativeFolder) return;
  }
  OwnFolder folder;
  folder.added = nativeFolder;
  const std::string tidy = tidyPath(nativeFolder);
  if (tidy.empty() || tidy == "/") return;
  folder.spellings.push_back(tidy);
  const std::string rooted = fromRoot(tidy);
  if (rooted != tidy) folder.spellings.push_back(rooted);
  if (char* real = realpath(rooted.c_str(), nullptr)) {
    const std::string resolved = tidyPath(real);
    std::free(real);
    if (std::find(folder.spellings.begin(), folder.spellings.end(), resolved) == folder.spellings.end())
      folder.spellings.push_back(resolved);
  }
  OwnFolders& own = sharedOwnFolders();
  std::lock_guard<std::mutex> guard(own.mutex);
  own.folders.push_back(std::move(folder));
  own.any = true;
}

void removeOwnFolder(const std::string& nativeFolder) {
  OwnFolders& own = sharedOwnFolders();
  std::lock_guard<std::mutex> guard(own.mutex);
  for (auto it = own.folders.begin(); it != own.folders.end(); ++it) {
    if (it->added != nativeFolder) continue;
    own.folders.erase(it);
    break;
  }
  own.any = !own.folders.empty();
}

bool isOwnFile(const std::string& nativePath) {
  OwnFolders& own = sharedOwnFolders();
  if (!own.any.load(std::memory_order_relaxed)) return false;
  const std::string tidy = tidyPath(nativePath);
  if (tidy.empty()) return false;
  auto below = [](const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
  };
  std::string rooted;
  std::lock_guard<std::mutex> guard(own.mutex);
  for (const OwnFolder& folder : own.folders) {
    for (const std::string& spelling : folder.spellings) {
      if (below(tidy, spelling)) return true;
      if (tidy[0] != '/' && spelling[0] == '/') {
        if (rooted.empty()) rooted = fromRoot(tidy);
        if (below(rooted, spelling)) return true;
      }
    }
  }
  return false;
}

uint32_t ownFileRefused(const std::string& nativePath) { return ownFileRefused(nativePath, nullptr); }

uint32_t ownFileRefused(const std::string& nativePath, OwnFilePlace* place) {
  if (place) *place = OwnFilePlace{};
  struct stat st;
  if (lstat(nativePath.c_str(), &st) != 0) return 0;
  const uint32_t error = S_ISLNK(st.st_mode) ? uint32_t{kErrorLinkInPlace} : ownInPlaceError(st);
  if (error != 0) {
    g_platformRefusedInPlace = nativePath;
    setLastError(error);
  } else if (place) {
    *place = {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  return error;
}

uint32_t ownFileReplaced(const std::string& nativePath, const OwnFilePlace& before) {
  OwnFilePlace now;
  if (const uint32_t error = ownFileRefused(nativePath, &now)) return error;
  if (now.present == before.present && now.device == before.device && now.inode == before.inode) return 0;
  g_platformRefusedInPlace = nativePath;
  setLastError(kErrorFileInvalid);
  return kErrorFileInvalid;
}

LibraryOpenCheck::~LibraryOpenCheck() { release(); }

void LibraryOpenCheck::release() {
  // Parked while the library holds the file: closing a descriptor of it
  // would drop the library's locks on it.
  closeUnlessOtherHolds(kept_);
  kept_ = -1;
}

uint32_t LibraryOpenCheck::lookBefore(const std::string& nativePath) {
  release();
  path_ = nativePath;
  before_.clear();
  place_ = OwnFilePlace{};
  // The file looked at is held open until the check after: its device and
  // inode numbers are then no other file's, however the name is swapped.
  kept_ = openOwn(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  struct stat st;
  if (kept_ >= 0 && fstat(kept_, &st) == 0 && !S_ISREG(st.st_mode)) release();
  if (const uint32_t error = ownFileRefused(nativePath, &place_)) {
    release();
    return error;
  }
  if (kept_ < 0 || fstat(kept_, &st) != 0 || static_cast<uint64_t>(st.st_dev) != place_.device ||
      static_cast<uint64_t>(st.st_ino) != place_.inode) {
    // Swapped between the open and the look: looked at again by the
    // caller's next try.
    release();
    g_platformRefusedInPlace = nativePath;
    setLastError(kErrorFileInvalid);
    return kErrorFileInvalid;
  }
  std::vector<OtherDescriptor> held;
  if (otherDescriptors(&held))
    for (const OtherDescriptor& d : held)
      before_.push_back({d.fd, {static_cast<uint64_t>(d.device), static_cast<uint64_t>(d.inode)}});
  return 0;
}

uint32_t LibraryOpenCheck::checkAfter(const std::vector<std::string>& companionSuffixes) const {
  // The name must still name the file looked at (held open since, so its
  // numbers are no other file's).
  if (const uint32_t error = ownFileReplaced(path_, place_)) return error;
  std::vector<OtherDescriptor> held;
  if (!otherDescriptors(&held)) {
    setLastErrorFromErrno();
    return lastError();
  }
  auto refuse = [](const std::string& path, uint32_t error) {
    g_platformRefusedInPlace = path;
    setLastError(error);
    return error;
  };
  // Each file the library opened since the look (one it had open before
  // it may take up again for the same file) must be the file looked at or
  // a companion at its own name, each of one name: another file is one
  // swapped in while the library opened it, put back since or not.
  for (const OtherDescriptor& d : held) {
    const std::pair<uint64_t, uint64_t> file{static_cast<uint64_t>(d.device), static_cast<uint64_t>(d.inode)};
    if (std::find(before_.begin(), before_.end(), std::make_pair(d.fd, file)) != before_.end()) continue;
    std::string named;
    if (file.first == place_.device && file.second == place_.inode) named = path_;
    for (size_t i = 0; named.empty() && i < companionSuffixes.size(); ++i) {
      struct stat st;
      const std::string companion = path_ + companionSuffixes[i];
      if (lstat(companion.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == file.first &&
          static_cast<uint64_t>(st.st_ino) == file.second)
        named = companion;
    }
    if (named.empty()) return refuse(path_, kErrorFileInvalid);
    if (d.names > 1) return refuse(named, kErrorSecondNameInPlace);
  }
  return 0;
}

int openOwnFile(const std::string& nativePath, int flags, unsigned mode) {
  if (OpenRefuser refuser = sharedOpenRefuser()) {
    if (const uint32_t error = refuser(nativePath)) {
      setLastError(error);
      return -1;
    }
  }
  // A cut asked for is made only once the file is known to be a plain
  // file of one name: O_TRUNC would cut a second name's file at the open.
  const bool cut = flags & O_TRUNC;
  const int fd = openOwn(nativePath.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                         static_cast<mode_t>(mode));
  if (fd < 0) {
    const int err = errno;
    if ((err == ELOOP || err == EEXIST) && linkInPlace(nativePath)) return -1;
    if (err == EISDIR) {
      g_platformRefusedInPlace = nativePath;
      setLastError(kErrorFolderInPlace);
    } else {
      failFromErrno(nativePath, err);
    }
    return -1;
  }
  struct stat st;
  uint32_t error = fstat(fd, &st) == 0 ? ownInPlaceError(st) : errorFromErrno(errno);
  const int status = error == 0 ? fcntl(fd, F_GETFL) : -1;
  if (error == 0 && (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) error = errorFromErrno(errno);
  if (error == 0 && cut && st.st_size != 0 && ftruncate(fd, 0) != 0) error = errorFromErrno(errno);
  if (error != 0) {
    closeOwn(fd);
    if (error == kErrorFolderInPlace || error == kErrorPipeInPlace || error == kErrorDeviceInPlace ||
        error == kErrorSecondNameInPlace)
      g_platformRefusedInPlace = nativePath;
    setLastError(error);
    return -1;
  }
  return fd;
}

int openForReading(const std::string& nativePath) {
  if (isOwnFile(nativePath)) return openOwnFile(nativePath, O_RDONLY);
  const int fd = openOwn(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    failFromErrno(nativePath, err);
    errno = err;
    return -1;
  }
  struct stat st;
  const uint32_t inPlace = fstat(fd, &st) == 0 ? inPlaceError(st.st_mode) : 0;
  uint32_t error = inPlace;
  const int status = error == 0 ? fcntl(fd, F_GETFL) : -1;
  if (error == 0 && (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) error = errorFromErrno(errno);
  if (error != 0) {
    closeOwn(fd);
    if (inPlace != 0) g_platformRefusedInPlace = nativePath;
    setLastError(error);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int openToSync(const std::string& nativePath) {
  const bool own = isOwnFile(nativePath);
  const int fd = openOwn(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (own ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int err = errno;
    if (!(own && err == ELOOP && linkInPlace(nativePath))) {
      errno = err;
      setLastErrorFromErrno();
    }
    errno = err;
  }
  return fd;
}

bool isDirectory(const std::string& path) { return existsAsDirectory(mapPath(path)); }

bool deleteFile(const std::string& path) {
  std::string native = mapPath(path);
  struct stat st;
  if (lstat(native.c_str(), &st) != 0) {
    failFromErrno(native, errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    setLastError(kErrorAccessDenied);
    return false;
  }
  if (S_ISREG(st.st_mode) && deletionRefused(native)) {
    setLastError(kErrorSharingViolation);
    return false;
  }
  if (unlink(native.c_str()) != 0) {
    failFromErrno(native, errno);
    return false;
  }
  return true;
}

namespace {

// The thread that closes the last descriptor of removed files, which frees
// their blocks. Made once per process and never destroyed, so that it
// outlives every caller; a child forked from a process that made it has no
// such thread, and closes at once.
class BlockFreer {
 public:
  static BlockFreer& instance() {
    static BlockFreer* freer = new BlockFreer;
    return *freer;
  }

  void close(int fd) {
    if (getpid() != owner_) {
      closeOwn(fd);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A backlog the thread cannot keep up with is not allowed to grow.
    if (waiting_.size() >= kMostWaiting) {
      closeOwn(fd);
      return;
    }
    waiting_.push_back(fd);
    ++unfreed_;
    wake_.notify_one();
  }

  void waitUntilFreed() {
    if (getpid() != owner_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return unfreed_ == 0; });
  }

 private:
  static constexpr size_t kMostWaiting = 64;

  BlockFreer() : owner_(getpid()) { std::thread([this] { run(); }).detach(); }

  void run() {
    for (;;) {
      int fd;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !waiting_.empty(); });
        fd = waiting_.front();
        waiting_.pop_front();
      }
      closeOwn(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--unfreed_ == 0) freed_.notify_all();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_, freed_;
  std::deque<int> waiting_;
  size_t unfreed_ = 0;  // waiting or being closed
};

}  // namespace

bool deleteFileFreeingLater(const std::string& path) {
  std::string native = mapPath(path);
  struct stat st;
  if (lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return deleteFile(path);
  // The descriptor that asks whether an open refuses deletion is the one
  // that keeps the blocks until the freer closes it: the plain file found
  // at the name, never one a link swapped in meanwhile leads to.
  const int fd = openOwn(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return deleteFile(path);
  if (heldByOther(fd, bit(kDeniesDelete))) {
    closeOwn(fd);
    setLastError(kErrorSharingViolation);
    return false;
  }
  if (unlink(native.c_str()) != 0) {
    const int error = errno;
    closeOwn(fd);
    failFromErrno(native, error);
    return false;
  }
  BlockFreer::instance().close(fd);
  return true;
}

void waitForFreedBlocks() { BlockFreer::instance().waitUntilFreed(); }

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
  File source = File::open(from, kFileRead, kShareRead, kOpenExisting);
  if (!source.isOpen()) return false;
  struct stat st;
  if (fstat(source.nativeHandle(), &st) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  File target = File::open(to, kFileWrite, kShareNone, failIfExists ? kCreateNew : kCreateAlways);
  if (!target.isOpen()) return false;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint32_t got = 0;
    if (!source.read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) return false;
    if (got == 0) break;
    if (!target.write(buffer.data(), got, nullptr)) return false;
  }
  fchmod(target.nativeHandle(), st.st_mode & 07777);
  setLastError(kErrorSuccess);
  return true;
}

bool moveFile(const std::string& from, const std::string& to, bool replace) {
  std::string source = mapPath(from);
  std::string target = mapPath(to);
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) {
    failFromErrno(source, errno);
    return false;
  }
  if (S_ISREG(st.st_mode) && deletionRefused(source)) {
    setLastError(kErrorSharingViolation);
    return false;
  }
  int rc;
  // A rename is a step a crash test may stop before, as it does a write
  // (the interposer sees the target, with a count of 0).
  interposeWrite(-1, target, 0, nullptr, 0);
  if (!writeMayGoAhead(target, 0)) return false;
  if (replace) {
    if (S_ISREG(st.st_mode) && fileExists(target) && deletionRefused(target)) {
      setLastError(kErrorSharingViolation);
      return false;
    }
    rc = rename(source.c_str(), target.c_str());
  } else {
    rc = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace form.
      struct stat existing;
      if (lstat(target.c_str(), &existing) == 0) {
        setLastError(kErrorAlreadyExists);
        return false;
      }
      rc = rename(source.c_str(), target.c_str());
    }
  }
  if (rc == 0) return true;
  int err = errno;
  // A folder in the target's place is told as the door tells one.
  struct stat there;
  if (replace && (err == EISDIR || err == EEXIST || err == ENOTEMPTY) && lstat(target.c_str(), &there) == 0 &&
      S_ISDIR(there.st_mode)) {
    g_platformRefusedInPlace = target;
    setLastError(kErrorFolderInPlace);
    return false;
  }
  if (err == EEXIST || err == ENOTEMPTY) {
    setLastError(kErrorAlreadyExists);
    return false;
  }
  if (err == EXDEV && S_ISREG(st.st_mode)) {
    // Another file system: copy, put the copy and its name on the disk,
    // then remove the original, so that a power cut leaves one whole.
    const std::string folder = folderOf(target).empty() ? "." : folderOf(target);
    if (!copyFile(source, target, !replace) || !syncFileAt(target) || !syncFolder(folder)) return false;
    return deleteFile(source);
  }
  failFromErrno(err == ENOENT && existsAsDirectory(folderOf(source)) ? target : source, err);
  return false;
}

namespace {
// A folder just made given the folders' mode whatever the umask, through a
// descriptor of the folder made: never another folder a link swapped in
// since leads to.
void giveFolderMode(const std::string& native) {
  const int fd = openOwn(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  fchmod(fd, kFolderMode);
  closeOwn(fd);
}
}  // namespace

bool createDirectory(const std::string& path) {
  std::string native = mapPath(path);
  if (mkdir(native.c_str(), kFolderMode) != 0) {
    int err = errno;
    if (err == EEXIST) setLastError(kErrorAlreadyExists);
    else if (err == ENOENT || err == ENOTDIR) setLastError(kErrorPathNotFound);
    else setLastError(errorFromErrno(err));
    return false;
  }
  giveFolderMode(native);
  return true;
}

bool createDirectories(const std::string& path) {
  std::string native = mapPath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  // Every prefix ending before a '/', then the whole path.
  for (size_t i = 1; i <= native.size(); ++i) {
    if (i < native.size() && native[i] != '/') continue;
    std::string prefix = native.substr(0, i);
    if (mkdir(prefix.c_str(), kFolderMode) == 0) {
      giveFolderMode(prefix);
      continue;
    }
    int err = errno;
    if (err == EEXIST && existsAsDirectory(prefix)) continue;
    if (err == EEXIST) setLastError(i == native.size() ? kErrorAlreadyExists : kErrorPathNotFound);
    else setLastError(errorFromErrno(err));
    return false;
  }
  return true;
}

int64_t fileWriteTime(const std::string& path) {
  struct stat st;
  if (stat(mapPath(path).c_str(), &st) != 0) {
    setLastErrorFromErrno();
    return -1;
  }
  return static_cast<int64_t>(st.st_mtime);
}

uint64_t fileWriteFileTime(const std::string& path) {
  struct stat st;
  if (stat(mapPath(path).c_str(), &st) != 0) {
    setLastErrorFromErrno();
    return 0;
  }
  // Seconds from 1601-01-01 to 1970-01-01.
  constexpr uint64_t kEpochDifference = 11644473600ull;
  return (kEpochDifference + static_cast<uint64_t>(st.st_mtim.tv_sec)) * 10000000ull +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}

bool removeDirectory(const std::string& path) {
  std::string native = mapPath(path);
  if (rmdir(native.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) err = ENOTEMPTY;
    if (err == ENOTDIR && !existsAsDirectory(folderOf(native))) setLastError(kErrorPathNotFound);
    else if (err == ENOTDIR) setLastError(267);  // not a folder
    else failFromErrno(native, err);
    return false;
  }
  return true;
}

namespace {
// The words of a folder claim's mark: one length, so that one is written
// over the other in place.
constexpr char kUseBegun[] = "in use\n";
constexpr char kUseEnded[] = "ended \n";
static_assert(sizeof kUseBegun == sizeof kUseEnded);

// A folder's claim or turn goes with the descriptor that holds its lock.
void dropFolderLock(int& fd) {
  if (fd < 0) return;
  closeOwn(fd);
  fd = -1;
}
}  // namespace

namespace {
// A descriptor to hold or look at a work mark by: read-only, never waiting
// (a named pipe in the file's place), a plain file only, and never through
// a link in the place of a file of an own folder. -1 with the last error
// set.
int openForWorkMark(const std::string& native) {
  const bool own = isOwnFile(native);
  const int fd = openOwn(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (own ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int err = errno;
    if (!(own && err == ELOOP && linkInPlace(native))) failFromErrno(native, err);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    closeOwn(fd);
    setLastError(kErrorAccessDenied);
    return -1;
  }
  return fd;
}

// The one byte of a work mark's slot, as a lock of the given type.
struct flock workMarkByte(uint32_t slot, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWorkMarkRegion + slot;
  lock.l_len = 1;
  lock.l_pid = 0;
  return lock;
}

bool workMarkHeldByOther(int fd, uint32_t slot) {
  struct flock lock = workMarkByte(slot, F_WRLCK);
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}
}  // namespace

bool FileWorkMark::set(const std::string& nativePath, uint32_t slot) {
  clear();
  if (slot >= kSlots) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  const int fd = openForWorkMark(nativePath);
  if (fd < 0) return false;
  // The mark is a shared lock (a read-only descriptor can take no other),
  // so the look and the take go through the gate: two marks set at once
  // cannot both find the slot free.
  if (!enterGate(fd)) {
    closeOwn(fd);
    setLastError(kErrorSharingViolation);
    return false;
  }
  bool taken = false;
  if (!workMarkHeldByOther(fd, slot)) {
    struct flock lock = workMarkByte(slot, F_RDLCK);
    taken = fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  leaveGate(fd);
  if (!taken) {
    closeOwn(fd);
    g_platformRefusedForSharing = nativePath;
    setLastError(kErrorSharingViolation);
    return false;
  }
  fd_ = fd;
  return true;
}

namespace {
// Whether the lines of a descriptor's fdinfo show a lock on the sharing
// bytes: the open behind it holds the file's sharing.
bool holdsSharing(const std::string& fdinfo) {
  for (size_t at = 0; (at = fdinfo.find("lock:", at)) != std::string::npos; ++at) {
    const size_t end = fdinfo.find('\n', at);
    const std::string line = fdinfo.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find("OFDLCK") == std::string::npos) continue;
    // "... <device>:<inode> <start> <end>": the start is the second number
    // from the end.
    const size_t last = line.find_last_of(' ');
    if (last == std::string::npos || last == 0) continue;
    const size_t before = line.find_last_of(' ', last - 1);
    if (before == std::string::npos) continue;
    const long long start = std::strtoll(line.c_str() + before + 1, nullptr, 10);
    if (start >= kShareRegion && start < kShareRegion + 8) return true;
  }
  return false;
}

std::string readSmallFile(const std::string& path) {
  std::string text;
  const int fd = openOwn(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  closeOwn(fd);
  return text;
}

std::string programOf(const std::string& process) {
  char target[4096];
  const ssize_t n = ::readlink((process + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    // A program replaced while it runs is named with " (deleted)" after it.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return path;
  }
  std::string name = readSmallFile(process + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}
}  // namespace

std::vector<FileHolder> fileHolders(const std::string& nativePath) {
  std::vector<FileHolder> holders;
  struct stat file;
  if (stat(nativePath.c_str(), &file) != 0) return holders;
  const std::string self = programOf("/proc/self");
  const pid_t own = getpid();
  DIR* processes = opendir("/proc");
  if (!processes) return holders;
  while (const dirent* entry = readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == own) continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    DIR* descriptors = opendir((process + "/fd").c_str());
    if (!descriptors) continue;
    bool holds = false;
    while (const dirent* fd = readdir(descriptors)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st;
      if (stat((process + "/fd/" + fd->d_name).c_str(), &st) != 0 || st.st_dev != file.st_dev ||
          st.st_ino != file.st_ino)
        continue;
      if (holdsSharing(readSmallFile(process + "/fdinfo/" + fd->d_name))) {
        holds = true;
        break;
      }
    }
    closedir(descriptors);
    if (!holds) continue;
    const std::string program = programOf(process);
    const size_t slash = program.find_last_of('/');
    holders.push_back({static_cast<int32_t>(pid), slash == std::string::npos ? program : program.substr(slash + 1),
                       !self.empty() && program == self});
  }
  closedir(processes);
  return holders;
}

void FileWorkMark::clear() {
  if (fd_ < 0) return;
  closeOwn(fd_);  // the mark goes with the descriptor that held it
  fd_ = -1;
}

bool FileWorkMark::heldElsewhere(const std::string& nativePath, uint32_t slot) {
  if (slot >= kSlots) return false;
  const uint32_t error = lastError();
  const int fd = openForWorkMark(nativePath);
  setLastError(error);
  if (fd < 0) return false;
  const bool held = workMarkHeldByOther(fd, slot);
  closeOwn(fd);
  return held;
}

bool FolderTurn::ask(const std::string& folder) {
  if (fd_ >= 0) return true;
  const int fd = openOwn(mapPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    closeOwn(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void FolderTurn::release() { dropFolderLock(fd_); }

bool FolderTurn::heldElsewhere(const std::string& folder) {
  const int fd = openOwn(mapPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  closeOwn(fd);
  return held;
}

bool FolderClaim::claim(const std::string& folder, const std::string& name) {
  release();
  const std::string path = withSeparator(mapPath(folder), '/') + name;
  // The lock is a file of the folder claimed, and so the program's own
  // before anything has named the folder so: a link, a pipe or a second
  // name in its place is refused, never written through.
  const int fd = openOwnFile(path, O_RDWR | O_CREAT, kFileMode);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    closeOwn(fd);
    if (code == EWOULDBLOCK) setLastError(kErrorSharingViolation);
    else failFromErrno(path, code);
    return false;
  }
  fd_ = fd;
  path_ = path;
  // Read only once the lock is ours: the holder before may have marked its
  // end a moment ago.
  char word[sizeof kUseEnded] = {};
  lastUseEnded_ = ::pread(fd, word, sizeof word, 0) == static_cast<ssize_t>(sizeof word) &&
                  std::memcmp(word, kUseEnded, sizeof word) == 0;
  return true;
}

void FolderClaim::release() { dropFolderLock(fd_); }

bool FolderClaim::markUseBegun() { return mark(kUseBegun); }
bool FolderClaim::markUseEnded() { return mark(kUseEnded); }

// Both words have one length and go to one place, so that a mark written
// over the other needs no room on a full disk, and a write cut short leaves
// no word that reads as ended.
bool FolderClaim::mark(const char* word) {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  // Given a second name elsewhere since the claim: no mark is written
  // there, as the door refuses such a file at the claim.
  struct stat st;
  if (fstat(fd_, &st) == 0 && st.st_nlink > 1) {
    g_platformRefusedInPlace = path_;
    setLastError(kErrorSecondNameInPlace);
    return false;
  }
  constexpr uint32_t kCount = sizeof kUseEnded;
  interposeWrite(fd_, path_, 0, word, kCount);
  if (!writeMayGoAhead(path_, kCount)) return false;
  if (::pwrite(fd_, word, kCount, 0) != static_cast<ssize_t>(kCount)) {
    failFromErrno(path_, errno);
    return false;
  }
  if (!syncMayGoAhead(path_)) return false;
  if (::fdatasync(fd_) != 0) {
    failFromErrno(path_, errno);
    return false;
  }
  return true;
}

}  // namespace platform
