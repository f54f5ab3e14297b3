// Paths as the code above the layer writes them: '\' or '/' as separators, a
// drive letter or not, and names whose case may differ from the file on disk
// ("LocDat\POS_BAS.DBF" finds "LocDat/POS_BAS.dbf").
//
// Names are bytes and are never converted: a name in code page 932 is stored
// in code page 932, and a folder the desktop named in UTF-8 stays UTF-8. Only
// ASCII letters fold, and no byte inside a character (the 5C of "ソ", 83 5C)
// is ever taken for a separator or a letter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The longest path the system opens, in bytes without the terminating zero
// (Linux's PATH_MAX less one).
inline constexpr size_t kMaxPathLength = 4095;

// The native path for a path of the code: '\' becomes '/', a leading drive
// letter ("C:") is dropped, and each component that does not exist with its
// exact name is matched case-insensitively (ASCII letters) against the
// folder's entries. Components that match nothing are kept as written, so a
// file about to be created gets the name it was given.
std::string mapPath(const std::string& path);

// The bytes of the character at path[i]: a UTF-8 character of two to four
// bytes where one stands there whole (folders the desktop named: "店" is E5
// BA 97, whose 97 would open a double-byte character of code page 932 with
// the '\' joined after it), else code page 932's rule. The system names its
// own files in ASCII; a code page 932 name would read apart only where its
// bytes also spell UTF-8 up to the lead byte of a 5C-closed character (a
// half-width kana before "表"), which no name of the system's does.
size_t pathCharLength(std::string_view path, size_t i);
// The length of the longest start of a path that is at most limit bytes and
// cuts no character of it in two.
size_t fitPathLength(std::string_view path, size_t limit);

// The separator rule: '\' and '/' separate the parts of a path, except a
// byte inside a character ("表" is 95 5C in code page 932). The
// position of the last separator, or npos; with colonToo a drive's ':' counts
// as one as well ("C:name").
size_t lastSeparator(std::string_view path, bool colonToo = false);
// Whether the path ends in a separator ("売上表" does not).
bool endsWithSeparator(std::string_view path);
// The folder with a separator after it (the given one, unless it already
// ends in one); an empty folder stays empty.
std::string withSeparator(const std::string& folder, char separator = '\\');
// The parts of a path between its separators: an empty part where two meet
// and at either end ("a\\b\\" gives "a", "b", "").
std::vector<std::string> splitPath(std::string_view path);
// Whether the last part of the path has a '.' ("..\x" has none).
bool hasExtension(std::string_view path);
// Whether two names are the same name: ASCII letters in any case, other
// characters byte for byte.
bool sameName(std::string_view a, std::string_view b);

// Joins a folder and a name with one separator.
std::string joinPath(const std::string& folder, const std::string& name);
// The folder part and the name part (after the last separator of either kind).
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);

// The native path from the root that names the same file with every
// symbolic link, "." and ".." resolved, so that two spellings of one place
// (through a link, relative, with "..") give the same text: a last part that
// does not exist yet is kept as written after its folder's real path. Empty,
// with the last error set, when not even that folder exists.
std::string realPath(const std::string& nativePath);

// Folders of the desktop: configuration ($XDG_CONFIG_HOME or ~/.config) and
// data ($XDG_DATA_HOME or ~/.local/share), each followed by the program's
// sub-folder when one is given. The working folder and the program's folder.
std::string configFolder(const std::string& sub = {});
std::string dataFolder(const std::string& sub = {});
// The machine-wide data folder that serves every user of the machine
// ($VARNEX_COMMON_DATA, else /var/lib), followed by the sub-folder.
std::string commonDataFolder(const std::string& sub = {});
// The folder for temporary files: $TMPDIR, else /tmp.
std::string temporaryFolder();
std::string currentFolder();
bool setCurrentFolder(const std::string& path);
std::string programFolder();

// Names in a folder matching a pattern with '*' and '?' (case-insensitive).
std::vector<std::string> listFolder(const std::string& folder, const std::string& pattern = "*");

}  // namespace platform
