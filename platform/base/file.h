// Files with the Windows open modes and sharing rules, between threads and
// between processes alike.
//
// Sharing: an open names what it wants to do (read, write) and what it lets
// later opens of the same file do (share read, share write, share delete). An
// open that wants something an earlier open does not share, or that refuses
// to share something an earlier open already does, fails with 32 (sharing
// violation). The rule holds between processes: it is kept with open file
// description locks on bytes far past any real file size (from
// 0x7FFF000000000000), and a short flock() while an open checks them. Byte
// locks that other code takes on a File's descriptor must therefore name a
// length (never 0, "to the end of the file") and must not use flock().
//
// Opening an existing file with kCreateAlways or kOpenAlways succeeds with
// 183 (already exists) as the last error, as on Windows; other successful
// opens leave 0. deleteFile and moveFile fail with 32 while an open does not
// share delete.
//
// Failures set the thread's last error (platform/base/last_error.h) and
// return false, -1 or an unopened File.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum FileAccess : uint32_t {
  kFileRead = 0x80000000,   // GENERIC_READ
  kFileWrite = 0x40000000,  // GENERIC_WRITE
};

enum FileShare : uint32_t {
  kShareNone = 0,
  kShareRead = 1,
  kShareWrite = 2,
  kShareDelete = 4,
};

enum FileDisposition : uint32_t {
  kCreateNew = 1,         // fails with 80 when the file exists
  kCreateAlways = 2,      // creates or truncates
  kOpenExisting = 3,      // fails with 2 (or 3 for a missing folder)
  kOpenAlways = 4,        // opens or creates
  kTruncateExisting = 5,  // opens and truncates; fails when missing
};

enum FileFlags : uint32_t {
  kFileFlagNone = 0,
  // Every write is on the disk when the call returns.
  kFileWriteThrough = 0x80000000,
  kFileDeleteOnClose = 0x04000000,
  // The path is a native one, taken as written: no entry of another case
  // stands for it (mapPath is not asked). For names this program makes
  // itself, where looking through the folder would cost more than the open.
  kFileNameAsWritten = 0x00000100,
  // A device or a named pipe opens too (a log the user points at
  // /dev/null, or at a pipe a reader holds); a folder and links that loop
  // are still refused, and the open still never waits.
  kFileAnyKind = 0x00000200,
  // The file is the program's own wherever its folder is (a picture, a
  // receipts folder's probe): opened as a file of an own folder is
  // (platform/base/own_folders.h), never through a link or a second name.
  kFileOwnFile = 0x00000400,
};

enum SeekOrigin : uint32_t { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The path is a native path or one with '\' separators; it goes through
  // mapPath (platform/base/path.h) first. Only a plain file opens: a
  // folder, a named pipe, a device or a socket in its place is refused at
  // once (kErrorFolderInPlace, kErrorPipeInPlace, kErrorDeviceInPlace),
  // never waited on, and links that loop give kErrorLinkLoop; so is a path
  // whose folder is such a thing. refusedInPlace then names what stands
  // there. (Serial lines open their devices themselves.)
  static File open(const std::string& path, uint32_t access, uint32_t share,
                   uint32_t disposition, uint32_t flags = kFileFlagNone);

  bool isOpen() const { return fd_ >= 0; }
  // Reads up to count bytes at the pointer; a short read at the end of the
  // file is not an error.
  bool read(void* buffer, uint32_t count, uint32_t* done);
  bool write(const void* data, uint32_t count, uint32_t* done);
  // Reads or writes at a position without moving the pointer.
  bool readAt(int64_t position, void* buffer, uint32_t count, uint32_t* done);
  bool writeAt(int64_t position, const void* data, uint32_t count, uint32_t* done);
  // Moves the pointer; returns the new position or -1.
  int64_t seek(int64_t distance, uint32_t origin);
  int64_t position() const { return position_; }
  int64_t size() const;
  // Cuts or extends the file at the pointer.
  bool setEndOfFile();
  // Forces the file's data (and the size it needs) to the disk: fdatasync.
  bool syncData();
  // Forces the data and every attribute to the disk: fsync.
  bool flush();
  void close();

  // The sharing this open holds given up, its descriptor kept: other opens
  // (of this process or another) go ahead as though it were closed, and
  // nothing may be read or written through it until takeBack. For a file
  // that will be wanted again soon, whose open would cost more than the
  // locks. False when it cannot be (not open, already let go, or a file
  // opened write-only, which holds no sharing).
  bool letGo();
  // The sharing taken back as the open took it: false, still let go, with 2
  // when the path no longer names the file held (removed or replaced
  // meanwhile), or 32 when another open now keeps it out. Whatever another
  // open wrote meanwhile is in the file: a caller keeping anything of it in
  // memory reads it again.
  bool takeBack();
  bool isLetGo() const { return letGo_; }
  // Write-through turned on or off for the writes that follow, the file
  // kept open: for a file written line by line with a sync each that is to
  // take a few lines without one (whatever carries them instead). Turned
  // on, what was written before it is not synced by it: syncData first.
  void setWriteThrough(bool on);
  bool writesThrough() const { return (flags_ & kFileWriteThrough) != 0; }

  // The native path the file was opened under (after mapPath).
  const std::string& path() const { return path_; }
  // The underlying descriptor, for the rest of the platform layer only.
  int nativeHandle() const { return fd_; }

 private:
  // Whether a read or write (access: kFileRead or kFileWrite) at a position
  // may go ahead; sets the last error when not.
  bool canTransfer(uint32_t access, int64_t position) const;

  int fd_ = -1;
  int64_t position_ = 0;
  uint32_t flags_ = 0;
  uint32_t access_ = 0;
  uint32_t share_ = 0;
  bool lockable_ = false;
  bool letGo_ = false;
  uint64_t device_ = 0, inode_ = 0;  // of the file opened
  std::string path_;
};

// A mark that some work on what a file holds, or on what belongs to it, is
// under way in one open: a table's index built again from the table's
// records marks the table's file, in the slot of the index's number. Any
// other open, of this process or another, sees the mark at once
// (heldElsewhere), without waiting, and cannot set it while it is held. A
// mark takes no access and refuses none: opens, reads and writes of the
// file go on as without it. It goes with the object, or with its process,
// so a worker killed in the middle of its work leaves no mark behind; what
// it left half done is then anybody's to do again.
class FileWorkMark {
 public:
  static constexpr uint32_t kSlots = 32;
  FileWorkMark() = default;
  FileWorkMark(const FileWorkMark&) = delete;
  FileWorkMark& operator=(const FileWorkMark&) = delete;
  ~FileWorkMark() { clear(); }
  // The mark set in a slot (below kSlots) of the file at a native path:
  // false with 32 when another open holds it, or with the error of the
  // file's open (2 when it is missing).
  bool set(const std::string& nativePath, uint32_t slot);
  void clear();
  bool isSet() const { return fd_ >= 0; }
  // Whether an open other than the asker's (any FileWorkMark of this
  // process counts as another) holds the mark: false when the file cannot
  // be opened to look.
  static bool heldElsewhere(const std::string& nativePath, uint32_t slot);

 private:
  int fd_ = -1;
};

// Which file a native path names, however it is spelt (through a symbolic
// link, relative, with "..", through a bind mount): its device and inode.
// Unknown (both 0), with the last error set, when the path names nothing.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool known() const { return inode != 0; }
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool operator<(const FileIdentity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};
FileIdentity fileIdentity(const std::string& nativePath);
// The native path of what File::open last refused on this thread for not
// being a plain file (or a folder on its way), or of the links that loop.
const std::string& refusedInPlace();
// Whether an error is the door's refusal of what stands in a file's place
// (a folder, a pipe, a device, links that loop, a link or a second name in
// an own file's place).
bool refusedForWhatStands(uint32_t error);
// Whether what stands in a file's place (its native path, as refusedInPlace
// named it, and the door's error for it) is to be told now: true the first
// time since forgetToldInPlace, so that a box names such a file once
// however many calls meet it (each is refused all the same). One record for
// the process: the library's boxes and the program's share it.
bool firstTellingInPlace(const std::string& nativePath, uint32_t error);
void forgetToldInPlace();
// The native path of the file whose open, take-back or work mark this
// thread was last refused because another open held it (32).
const std::string& refusedForSharing();

// A process of this machine whose open holds the sharing of a file.
struct FileHolder {
  int32_t processId = 0;
  std::string program;       // the name of the program it runs
  bool sameProgram = false;  // it runs the program this process runs
};
// The processes of this machine, other than this one, that hold the file
// at a native path open with its sharing (an open let go holds none), found
// through the system's list of processes: only those this user may look
// at. One of another machine that shares the folder, or an open of this
// process, is not among them.
std::vector<FileHolder> fileHolders(const std::string& nativePath);

bool fileExists(const std::string& path);               // a file, not a folder
// fileExists of a native path taken as written (as kFileNameAsWritten).
bool fileExistsAsWritten(const std::string& nativePath);
bool deleteFile(const std::string& path);
// deleteFile, with the same checks and failures, except that the freeing of
// the file's blocks is left to a thread of this layer: the name goes at
// once, the blocks once that thread lets go of the file. On a disk that
// discards the blocks a file frees, a removal takes milliseconds that a
// caller in the middle of a key need not wait for.
bool deleteFileFreeingLater(const std::string& path);
// Waits until the blocks of every file deleteFileFreeingLater removed are
// freed (for a benchmark that must not time that work inside another).
void waitForFreedBlocks();
// Fails with 183 when the target exists and replace is false; across file
// systems it copies and removes the original.
bool moveFile(const std::string& from, const std::string& to, bool replace);
bool copyFile(const std::string& from, const std::string& to, bool failIfExists);  // 80 when it exists
bool createDirectory(const std::string& path);       // one level; 183 when it exists
bool createDirectories(const std::string& path);     // every missing level; true when it exists
bool removeDirectory(const std::string& path);
bool isDirectory(const std::string& path);
// The time of a file's last write in seconds since 1970 (UTC), or -1 with
// the thread's last error set.
int64_t fileWriteTime(const std::string& path);
// The same to the file system's full precision, as a Windows FILETIME
// (100-nanosecond steps since 1601-01-01 UTC); 0 with the last error set.
uint64_t fileWriteFileTime(const std::string& path);

}  // namespace platform
