// The program's own folders: the files below a folder added here are the
// program's own, never another's reached through a symbolic link. Every
// open of such a file by this layer (File::open, and what opens through it)
// uses O_NOFOLLOW and refuses a link in the file's place, whether it points
// at a file, at nothing or at itself, with kErrorLinkInPlace
// (refusedInPlace naming it); fileExists counts such a link as there, so
// that the caller's open meets it and tells it rather than make the file
// anew through it. The folder itself, and any folder on the way to a file
// (a receipts folder kept on another disk), may be reached through a link.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A link stands in the place of a file of an own folder (Windows'
// ERROR_STOPPED_ON_SYMLINK): the open stopped there, nothing behind it
// read or written.
constexpr uint32_t kErrorLinkInPlace = 681;

// A folder (a native path as the program spells it) made the program's own
// for the rest of the process's life: a path below it is matched as
// written, from the root and with the folder's links resolved. Adding it
// again changes nothing.
void addOwnFolder(const std::string& nativeFolder);
// For tests: the folder is no longer an own folder.
void removeOwnFolder(const std::string& nativeFolder);
// Whether a native path names a file below one of the own folders.
bool isOwnFile(const std::string& nativePath);

}  // namespace platform
