// The program's own folders: the files below a folder added here are the
// program's own, never another's reached through a symbolic link. Every
// open of such a file by this layer (File::open, and what opens through it)
// uses O_NOFOLLOW and refuses a link in the file's place, whether it points
// at a file, at nothing or at itself, with kErrorLinkInPlace
// (refusedInPlace naming it); fileExists counts such a link as there, so
// that the caller's open meets it and tells it rather than make the file
// anew through it. A file of such a folder that has a second name elsewhere
// (a hard link) is refused as well, with kErrorSecondNameInPlace: writing
// it would change the file under its other name too. The folder itself,
// and any folder on the way to a file (a receipts folder kept on another
// disk), may be reached through a link.
//
// Every opener of the program's files goes through this one door: File::open
// (with kFileOwnFile for a file that is the program's own wherever its
// folder is), openOwnFile for the layer's own descriptors, openToSync for a
// sync, and ownFileRefused with LibraryOpenCheck for a file another
// library opens by its name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A link stands in the place of a file of an own folder (Windows'
// ERROR_STOPPED_ON_SYMLINK): the open stopped there, nothing behind it
// read or written.
constexpr uint32_t kErrorLinkInPlace = 681;
// The file in an own file's place has another name elsewhere (more than one
// hard link): it is refused as a link is, nothing read or written.
constexpr uint32_t kErrorSecondNameInPlace = 1142;

// A folder (a native path as the program spells it) made the program's own
// for the rest of the process's life: a path below it is matched as
// written, from the root and with the folder's links resolved. Adding it
// again changes nothing.
void addOwnFolder(const std::string& nativeFolder);
// For tests: the folder is no longer an own folder.
void removeOwnFolder(const std::string& nativeFolder);
// Whether a native path names a file below one of the own folders.
bool isOwnFile(const std::string& nativePath);

// What stands in the place of a file of the program's own, looked at
// without opening it: 0 for a plain file of one name, or for nothing;
// otherwise the error the door would give (a link, a second name, a folder,
// a pipe, a device), the last error set to it and refusedInPlace naming the
// path. For a file a library opens by its name (a database driver), which
// cannot be told not to follow a link.
uint32_t ownFileRefused(const std::string& nativePath);

// Which plain file of one name stands in an own file's place, as
// ownFileRefused found it: none when nothing stood there.
struct OwnFilePlace {
  bool present = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};
// ownFileRefused, the file found kept in place when it is accepted.
uint32_t ownFileRefused(const std::string& nativePath, OwnFilePlace* place);
// Whether the path still names the file `before` found there, looked at
// again without opening it: for a file a library has opened by its name
// since it was looked at (the path may have been swapped for a link or
// another file in between, and the library followed it). 0 when it is the
// same plain file of one name; else the door's error for what stands there
// now, or kErrorFileInvalid when another file or nothing does, the last
// error set and refusedInPlace naming the path.
uint32_t ownFileReplaced(const std::string& nativePath, const OwnFilePlace& before);

// A file of the program's own that another library opens by its name (the
// database driver, which cannot be handed a descriptor): the door looks at
// it just before the library is asked to open it, and once the library has
// opened it, checks the file the library really holds, by its descriptors
// rather than by the name, which may have been swapped and put back in
// between.
class LibraryOpenCheck {
 public:
  LibraryOpenCheck() = default;
  ~LibraryOpenCheck();
  LibraryOpenCheck(const LibraryOpenCheck&) = delete;
  LibraryOpenCheck& operator=(const LibraryOpenCheck&) = delete;
  // ownFileRefused of the path, the plain file found there held open (so
  // that no other file takes its numbers while the check lasts), and the
  // library's descriptors listed: 0, or the door's error for what stands
  // there (kErrorFileInvalid for a file swapped while it was looked at).
  uint32_t lookBefore(const std::string& nativePath);
  // Once the library has opened the file: 0 when the name still names the
  // very file looked at, and each descriptor the library opened since the
  // look holds that file or a companion (the path with one of the suffixes:
  // a database's journals) that stands at its own name, each of one name.
  // Else the door's error for what it found (a link or a second name now),
  // or kErrorFileInvalid when the library holds another file (swapped in as
  // it opened it, put back since or not); the last error set and
  // refusedInPlace naming the path.
  uint32_t checkAfter(const std::vector<std::string>& companionSuffixes) const;

 private:
  void release();
  std::string path_;
  OwnFilePlace place_;
  int kept_ = -1;  // the file looked at, held (openOwn)
  std::vector<std::pair<int, std::pair<uint64_t, uint64_t>>> before_;  // descriptor, file
};

// The door's open of a file of the program's own, for the platform layer's
// own descriptors (a lock, an archive's source): the native path opened
// with the flags given (O_CREAT and the rest as the caller needs) and a
// mode for a file made, never following a link in its place, never
// waiting on a pipe, and refusing anything but a plain file of one name.
// The descriptor (made with openOwn, blocking as usual), or -1 with the
// last error set and refusedInPlace naming what stood there.
int openOwnFile(const std::string& nativePath, int flags, unsigned mode = 0660);

// The door's open of a file the rest of the platform layer reads (an
// archive, a file put into one): read-only, never waiting on a pipe, and a
// plain file only (kErrorFolderInPlace, kErrorPipeInPlace...,
// refusedInPlace naming it); a file of an own folder never through a link
// or a second name, as openOwnFile. The descriptor (made with openOwn), or
// -1 with the last error set.
int openForReading(const std::string& nativePath);

// The door's open of a file whose data is to be forced to the disk (it is
// neither read nor written): read-only, never waiting on a pipe, and a file
// of an own folder never through a link in its place (kErrorLinkInPlace,
// refusedInPlace naming it). The descriptor (made with openOwn), or -1 with
// the last error set (2 for a file gone).
int openToSync(const std::string& nativePath);
}  // namespace platform
