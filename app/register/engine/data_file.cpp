/*
 * Implements DataFile over the library's file-access calls, plus free helpers for existence,
 * deletion, folder syncs, whole-file replacement and path comparison. A DataFile owns at most one
 * handle: moves hand it on and leave the source invalid, and close runs once from the destructor.
 * Open records the path and whether the file was made, and reads and writes go to explicit
 * positions. The helpers take native paths and need no open file, except replaceDataFile, which
 * opens the copy itself.
 */
#include "app/register/engine/data_file.h"

#include <utility>

#include "platform/base/file.h"
#include "platform/base/folder_sync.h"
#include "platform/base/own_folders.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"

namespace varnex::reg {

// The source is left with an invalid handle and created false, so its destructor closes nothing
// and only the new object owns the file.
DataFile::DataFile(DataFile&& other) noexcept
    : handle_(std::exchange(other.handle_, ZEMTA_INVALID_FILE)),
      path_(std::move(other.path_)),
      created_(std::exchange(other.created_, false)) {}

DataFile& DataFile::operator=(DataFile&& other) noexcept {
  if (this != &other) {
    // The file this object already holds is closed first; otherwise its handle would be lost when
    // the other's is taken over.
    close();
    handle_ = std::exchange(other.handle_, ZEMTA_INVALID_FILE);
    path_ = std::move(other.path_);
    created_ = std::exchange(other.created_, false);
  }
  return *this;
}

DataFile DataFile::open(const std::string& nativePath, uint32_t access, uint32_t share, uint32_t disposition) {
  DataFile file;
  file.handle_ = ZemtaCreateFile(nativePath.c_str(), access, share, disposition, ZEMTA_FILE_ATTRIBUTE_NORMAL);
  // A failed open leaves the path empty and created false, so an unopened file never reports
  // having made one.
  if (file.isOpen()) {
    file.path_ = nativePath;
    // A creating disposition that found the file leaves 183 behind.
    file.created_ = (disposition == platform::kCreateAlways || disposition == platform::kOpenAlways ||
                     disposition == platform::kCreateNew) &&
                    platform::lastError() != platform::kErrorAlreadyExists;
  }
  return file;
}

bool DataFile::readAt(int64_t position, void* buffer, uint32_t count, uint32_t* done) {
  return ZemtaReadFileAt(handle_, position, buffer, count, done) != 0;
}

bool DataFile::writeAt(int64_t position, const void* data, uint32_t count, uint32_t* done) {
  return ZemtaWriteFileAt(handle_, position, data, count, done) != 0;
}

bool DataFile::append(const void* data, uint32_t count, uint32_t* done) {
  // A size read that fails returns a negative value, and the append then fails without writing
  // anything.
  const int64_t end = size();
  return end >= 0 && writeAt(end, data, count, done);
}

int64_t DataFile::size() const { return ZemtaGetFileSize64(handle_); }

bool DataFile::cutAt(int64_t size) {
  // Only sizes that fit the 32-bit argument of the end-of-file call are taken. For example,
  // 0x80000000 or -1 fails with invalid parameter and leaves the file unchanged.
  if (size < 0 || size > 0x7FFFFFFF) {
    platform::setLastError(platform::kErrorInvalidParameter);
    return false;
  }
  return ZemtaSetEndOfFile(handle_, static_cast<int32_t>(size)) != 0;
}

bool DataFile::syncData() { return ZemtaFlushFile(handle_) != 0; }

void DataFile::close() {
  if (!isOpen()) return;
  // A failed close keeps the caller's last error: the close is the end of
  // a step whose own result already counted.
  const uint32_t error = platform::lastError();
  ZemtaCloseFile(handle_);
  platform::setLastError(error);
  handle_ = ZEMTA_INVALID_FILE;
}

bool dataFileExists(const std::string& nativePath) { return ZemtaFileExists(nativePath.c_str()) != 0; }

bool noPlainFile(uint32_t error) { return platform::refusedForWhatStands(error); }

bool somethingElseInPlace(const std::string& nativePath) {
  return !DataFile::open(nativePath, platform::kFileRead,
                         platform::kShareRead | platform::kShareWrite | platform::kShareDelete, platform::kOpenExisting)
              .isOpen() &&
         noPlainFile(platform::lastError());
}

bool deleteDataFile(const std::string& nativePath) { return ZemtaDeleteFile(nativePath.c_str()) != 0; }

bool deleteDataFileFreeingLater(const std::string& nativePath) {
  // A server path is deleted at once, since the freeing on a later thread is only done on the
  // local disk.
  if (ZemtaIsRemotePath(nativePath.c_str())) return deleteDataFile(nativePath);
  return platform::deleteFileFreeingLater(nativePath);
}

bool syncFolderOf(const std::string& nativePath) {
  // The folder is the path up to and including its last '/'. "data/Outside.jnl" gives "data/", and
  // a path with no '/' gives an empty string, because npos + 1 is 0.
  return ZemtaFlushFolder(nativePath.substr(0, nativePath.find_last_of('/') + 1).c_str()) != 0;
}

bool replaceDataFile(const std::string& nativeCopy, const std::string& nativeTarget) {
  {
    // The copy is synced and closed within its own scope before the move, so the rename carries
    // content already on the disk and no handle stays open on the copy.
    DataFile copy = DataFile::open(nativeCopy, platform::kFileRead | platform::kFileWrite, platform::kShareRead,
                                   platform::kOpenExisting);
    if (!copy.isOpen() || !copy.syncData()) return false;
  }
  return ZemtaMoveFile(nativeCopy.c_str(), nativeTarget.c_str()) != 0;
}

bool syncDataFolder(const std::string& nativeFolder, bool everyFile, const std::vector<std::string>& files) {
  if (ZemtaIsRemotePath(nativeFolder.c_str())) return true;
  return platform::syncFolderTree(nativeFolder, everyFile) && platform::syncFilesAt(files);
}

// A native path from the root: a data folder given relative to the working
// folder, and the paths the project makes in it, may come either way.
std::string pathFromRoot(const std::string& nativePath) {
  if (nativePath.empty() || nativePath[0] == '/') return nativePath;
  std::string rest = nativePath;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  std::string root = platform::currentFolder();
  if (root.empty() || root.back() != '/') root += '/';
  return root + rest;
}

// Whether two native paths name one file, however each is spelt.
bool sameFile(const std::string& a, const std::string& b) {
  if (pathFromRoot(a) == pathFromRoot(b)) return true;
  // Spellings that still differ fall back to the file identity, and only an identity known for the
  // first path can make them match.
  const platform::FileIdentity identity = platform::fileIdentity(a);
  return identity.known() && identity == platform::fileIdentity(b);
}

}  // namespace varnex::reg
