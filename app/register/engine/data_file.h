// A file of the register's data folder reached through the library's
// file-access layer: on the local disk, or on the remote file server when
// the library runs in remote mode with the data folder mapped there. The
// commit, its journal and the journal files use it for every file they
// touch, so that a shop whose data lies on a file server commits to it.
//
// On the local disk it is the platform file with its sharing rules, and a
// sync is a real sync. On the server a file is the server's to keep: the
// syncs have nothing to do and succeed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zemta/fileaccess.h"

namespace varnex::reg {

class DataFile {
 public:
  DataFile() = default;
  ~DataFile() { close(); }
  DataFile(DataFile&& other) noexcept;
  DataFile& operator=(DataFile&& other) noexcept;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // access, share and disposition as for platform::File (the Windows values);
  // an unopened file with the last error set on failure.
  static DataFile open(const std::string& nativePath, uint32_t access, uint32_t share, uint32_t disposition);

  bool isOpen() const { return handle_ != ZEMTA_INVALID_FILE; }
  // Whether the open made the file (a creating disposition that found none).
  bool created() const { return created_; }
  bool readAt(int64_t position, void* buffer, uint32_t count, uint32_t* done);
  bool writeAt(int64_t position, const void* data, uint32_t count, uint32_t* done);
  // Appends at the end of the file.
  bool append(const void* data, uint32_t count, uint32_t* done);
  int64_t size() const;
  // Cuts (or extends) the file to size bytes.
  bool cutAt(int64_t size);
  bool syncData();
  void close();
  const std::string& path() const { return path_; }

 private:
  ZemtaFileHandle handle_ = ZEMTA_INVALID_FILE;
  std::string path_;
  bool created_ = false;
};

bool dataFileExists(const std::string& nativePath);
// Whether an open failed for something else in a file's place (a named
// pipe, a folder, a device, links that loop): no passing fault of the disk.
bool noPlainFile(uint32_t error);
// For a name dataFileExists calls missing: true, the last error set (and
// naming it, platform::refusedInPlace), when a folder or links that loop
// stand there instead, which the start tells rather than take for no file.
bool somethingElseInPlace(const std::string& nativePath);
bool deleteDataFile(const std::string& nativePath);
// deleteDataFile, for a file whose removal may not hold up the caller: on
// the local disk its name goes at once and its blocks are freed on the
// platform layer's own thread.
bool deleteDataFileFreeingLater(const std::string& nativePath);
// Puts the entries of the folder holding the file (made or removed) on the disk.
bool syncFolderOf(const std::string& nativePath);
// A file rewritten whole: its new content, written into a copy beside it, is
// put on the disk and takes the file's place in one rename (the folder's
// entries synced after it), so a kill leaves the old content or the new,
// nothing in between.
bool replaceDataFile(const std::string& nativeCopy, const std::string& nativeTarget);
// Puts on the disk the entries of the data folder and of every folder
// below it, and the files (native paths, wherever they lie); with everyFile
// every file below the folder too (the first checkpoint after a start
// finishes what an earlier run left unsynced). A file that cannot be opened
// or synced fails it; one that is not there has nothing to sync. Nothing to
// do for a data folder on the server.
bool syncDataFolder(const std::string& nativeFolder, bool everyFile, const std::vector<std::string>& files);

// A native path from the root: a data folder given relative to the working
// folder, and the paths the project makes in it, may come either way.
std::string pathFromRoot(const std::string& nativePath);
// Whether two native paths name one file, however each is spelt.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace varnex::reg
