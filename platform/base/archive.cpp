// Zip archives through libarchive (see archive.h).
#include "platform/base/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/folder_sync.h"
#include "platform/base/own_descriptors.h"
#include "platform/base/own_folders.h"
#include "platform/base/path.h"

namespace platform {

namespace {

constexpr size_t kChunk = 64 * 1024;

struct ReaderDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<struct archive, WriterDeleter>;

// An archive read through a descriptor the files' door opened: the archiver
// never opens it by its name. The descriptor goes with the reader.
class Reader {
 public:
  Reader() = default;
  Reader(struct archive* a, int fd) : archive_(a), fd_(fd) {}
  Reader(Reader&& other) noexcept : archive_(std::move(other.archive_)), fd_(other.fd_) { other.fd_ = -1; }
  Reader& operator=(Reader&&) = delete;
  ~Reader() {
    archive_.reset();
    if (fd_ >= 0) closeOwn(fd_);
  }
  struct archive* get() const { return archive_.get(); }
  explicit operator bool() const { return archive_ != nullptr; }

 private:
  std::unique_ptr<struct archive, ReaderDeleter> archive_;
  int fd_ = -1;
};

std::string baseName(const std::string& path) {
  const size_t slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int32_t fail(std::string* output, const std::string& text) {
  if (output) *output = text;
  return kArchiveFatal;
}

std::string archiveText(struct archive* a, const std::string& what) {
  const char* text = a ? archive_error_string(a) : nullptr;
  return what + (text ? ": " + std::string(text) : std::string());
}

// The archive at a native path opened through the files' door (a plain
// file only, never waited on; a file of an own folder never through a link
// or a second name), read through that descriptor.
Reader openReader(const std::string& native) {
  const int fd = openForReading(native);
  if (fd < 0) return Reader();
  Reader reader(archive_read_new(), fd);
  if (!reader) return reader;
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_fd(reader.get(), fd, kChunk) != ARCHIVE_OK) return Reader();
  return reader;
}

// Copies the data of the reader's current entry into the writer's.
bool copyData(struct archive* from, struct archive* to) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    const la_ssize_t got = archive_read_data(from, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    if (archive_write_data(to, buffer.data(), static_cast<size_t>(got)) != got) return false;
  }
}

}  // namespace

int32_t zipAddFile(const std::string& archive, const std::string& file, std::string* output,
                   const ArchiveProgress& progress) {
  if (output) output->clear();
  const std::string nativeArchive = mapPath(archive);
  const std::string nativeFile = mapPath(file);
  const std::string name = baseName(file);
  const std::string scratch = nativeArchive + ".new";

  // The file is read through the files' door: a pipe in its place is
  // refused, never waited on, and in an own folder so are a link and a
  // second name.
  const int source = openForReading(nativeFile);
  if (source < 0 && refusedInPlace() == nativeFile)
    return fail(output, nativeFile + ": no plain file of the folder's own (a link, a second name, a pipe, a folder or a device)");
  if (source < 0) return fail(output, nativeFile + ": " + std::strerror(errno));
  struct stat st {};
  ::fstat(source, &st);
  const uint64_t total = static_cast<uint64_t>(st.st_size);

  Writer writer(archive_write_new());
  if (!writer) {
    closeOwn(source);
    return kArchiveNoMemory;
  }
  archive_write_set_format_zip(writer.get());
  // Fast compression, as backups at the counter must not keep the shop waiting.
  archive_write_set_options(writer.get(), "zip:compression-level=1");
  // The archive holds the shop's data: made with the data files' mode,
  // 0660, whatever the umask. Made through the files' door (a link, a pipe
  // or a second name in the scratch's place stops the backup), and written
  // through that descriptor alone: the archiver never opens it by its name,
  // so nothing swapped in after the door looked is written.
  const int made = openOwnFile(scratch, O_RDWR | O_CREAT | O_TRUNC, 0660);
  if (made < 0) {
    const int err = errno;
    closeOwn(source);
    return fail(output, scratch + ": " +
                            (refusedInPlace() == scratch
                                 ? std::string("no plain file of the backup's own (a link, a second name, a pipe or a folder)")
                                 : std::string(std::strerror(err))));
  }
  ::fchmod(made, 0660);
  if (archive_write_open_fd(writer.get(), made) != ARCHIVE_OK) {
    const std::string text = archiveText(writer.get(), scratch);
    closeOwn(source);
    writer.reset();
    closeOwn(made);
    ::unlink(scratch.c_str());
    return fail(output, text);
  }
  auto abandon = [&](const std::string& text) {
    closeOwn(source);
    writer.reset();
    closeOwn(made);
    ::unlink(scratch.c_str());
    return fail(output, text);
  };

  // The entries already in the archive come first, except one of the same name.
  struct stat existing {};
  if (::stat(nativeArchive.c_str(), &existing) == 0) {
    Reader reader = openReader(nativeArchive);
    if (!reader) return abandon(nativeArchive + ": not a readable zip archive");
    struct archive_entry* entry = nullptr;
    int rc;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
      const char* entryName = archive_entry_pathname(entry);
      if (entryName && name == entryName) {
        archive_read_data_skip(reader.get());
        continue;
      }
      if (archive_write_header(writer.get(), entry) != ARCHIVE_OK || !copyData(reader.get(), writer.get()))
        return abandon(archiveText(reader.get(), nativeArchive));
    }
    if (rc != ARCHIVE_EOF) return abandon(archiveText(reader.get(), nativeArchive));
  }

  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_size(entry, static_cast<la_int64_t>(total));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, st.st_mode & 0777);
  archive_entry_set_mtime(entry, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const int headerRc = archive_write_header(writer.get(), entry);
  archive_entry_free(entry);
  if (headerRc != ARCHIVE_OK) return abandon(archiveText(writer.get(), scratch));
  std::vector<char> buffer(kChunk);
  uint64_t written = 0;
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0) return abandon(nativeFile + ": " + std::strerror(errno));
    if (got == 0) break;
    if (archive_write_data(writer.get(), buffer.data(), static_cast<size_t>(got)) != got)
      return abandon(archiveText(writer.get(), scratch));
    written += static_cast<uint64_t>(got);
    if (progress) progress(written, total);
  }
  closeOwn(source);
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    const std::string text = archiveText(writer.get(), scratch);
    writer.reset();
    closeOwn(made);
    ::unlink(scratch.c_str());
    return fail(output, text);
  }
  writer.reset();
  const bool synced = ::fsync(made) == 0;
  const int syncError = errno;
  closeOwn(made);
  if (!synced || ::rename(scratch.c_str(), nativeArchive.c_str()) != 0) {
    const std::string text = nativeArchive + ": " + std::strerror(synced ? errno : syncError);
    ::unlink(scratch.c_str());
    return fail(output, text);
  }
  syncFolder(folderOf(nativeArchive).empty() ? "." : folderOf(nativeArchive));
  if (output) *output = "Everything is Ok";
  return 0;
}

int32_t zipExtract(const std::string& archive, const std::function<std::string(const std::string& name)>& target,
                   std::string* output) {
  if (output) output->clear();
  const std::string nativeArchive = mapPath(archive);
  Reader reader = openReader(nativeArchive);
  if (!reader) return fail(output, nativeArchive + ": not a readable zip archive");
  std::vector<std::string> made;
  auto abandon = [&](const std::string& text) {
    for (const std::string& path : made) ::unlink(path.c_str());
    return fail(output, text);
  };
  struct archive_entry* entry = nullptr;
  int rc;
  std::vector<char> buffer(kChunk);
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* entryName = archive_entry_pathname(entry);
    const std::string path = entryName && archive_entry_filetype(entry) == AE_IFREG ? target(entryName) : std::string();
    if (path.empty()) {
      if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) return abandon(archiveText(reader.get(), nativeArchive));
      continue;
    }
    const std::string native = mapPath(path);
    // An entry must state its size, and the file may grow no larger: a
    // crafted archive cannot fill the disk with more than it admits to, nor
    // with more than the folder has room for.
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
      return abandon(native + ": the archive does not state the entry's size");
    const uint64_t stated = static_cast<uint64_t>(archive_entry_size(entry));
    struct statvfs room {};
    const std::string folder = native.substr(0, lastSeparator(native) == std::string::npos ? 0 : lastSeparator(native) + 1);
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &room) == 0 &&
        stated > static_cast<uint64_t>(room.f_bavail) * room.f_frsize)
      return abandon(native + ": not enough room on the disk for the entry");
    // A link planted where the file is to go is never followed, and a file
    // of that name already there is never overwritten.
    const int fd = openOwnFile(native, O_WRONLY | O_CREAT | O_EXCL, 0660);
    if (fd >= 0) ::fchmod(fd, 0660);  // the data folder's own mode, whatever the umask
    if (fd < 0) return abandon(native + ": " + std::strerror(errno));
    made.push_back(native);
    bool ok = true;
    std::string text;
    uint64_t written = 0;
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (got < 0) {
        ok = false;
        text = archiveText(reader.get(), nativeArchive);
        break;
      }
      if (got == 0) break;
      written += static_cast<uint64_t>(got);
      if (written > stated) {
        ok = false;
        text = native + ": the entry is larger than the archive states";
        break;
      }
      if (::write(fd, buffer.data(), static_cast<size_t>(got)) != got) {
        ok = false;
        text = native + ": " + std::strerror(errno);
        break;
      }
    }
    if (ok && ::fsync(fd) != 0) {
      ok = false;
      text = native + ": " + std::strerror(errno);
    }
    closeOwn(fd);
    if (!ok) return abandon(text);
  }
  if (rc != ARCHIVE_EOF) return abandon(archiveText(reader.get(), nativeArchive));
  if (!made.empty()) syncFolder(folderOf(made.front()).empty() ? "." : folderOf(made.front()));
  if (output) *output = "Everything is Ok";
  return 0;
}

}  // namespace platform
