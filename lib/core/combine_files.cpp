// Combined files: this file alone reads and writes them.
//
// Layout (all numbers unsigned 32-bit little-endian):
//
//   offset  size  content
//   0       21    header: "ZEMTA COMBINE ID=0\r\n" and one zero byte
//   21      ...   member entries, one after the other, to the end of the file
//
// Member entry:
//
//   offset  size  content
//   0       4     name length n, with the name's terminating zero (2 to 4096)
//   4       4     data length d (never 0xFFFFFFFF)
//   8       4     reserved, 0
//   12      n     member name: a path relative to the base folder, zero-terminated
//   12 + n  d     the member's bytes
//
// The plain layout has no count, index or checksum: entries follow until the
// end of the file, so a file cut anywhere shows only as an entry that runs
// past its end, and a file cut between two entries not at all. A backup
// therefore ends in an end entry, a member entry like the others (a reader
// that knows nothing of it unpacks it as a small file):
//
//   name  "~ZEMTA COMBINE END~"
//   data  12 bytes: the number of members before it, the length of the file
//         before it, and the CRC-32 of those bytes
//
// A file with an end entry is whole only when the entry is the last one and
// its count, length and CRC-32 agree; a file without one (written before the
// end entry existed, or by CombineFiles) is taken as it parses.
//
// Writing: the output is written under a temporary name beside it (its name
// + ".part"), put on the disk, and only then renamed to its own name, so a
// file under the name asked for is always whole, and an older file of that
// name stays as it was until the new one replaces it.
//
// Member names are paths relative to the base folder, '\' (or '/') between
// folders, code page 932 bytes. A name that is absolute ("\x", "C:x") or whose
// ".." steps lead out of the base folder is refused, with or without a base
// folder (without one, the base is the working folder).
//
// Unpacking never leaves a target half restored: the whole file is checked
// (every entry header, name and length against the file's size, and the end
// entry) before anything is written; the members are then written into a
// temporary folder beside the target and put on the disk. Before the first
// of them is moved into place, a journal beside the base folder (the base
// folder's name + ".~apart.jnl") lists every move; it is written under a
// temporary name and renamed, so it exists whole or not at all. A process
// killed while it moves leaves the journal, and the next unpacking into that
// base folder (and the opening of a project whose table folder it is)
// finishes the moves before anything else: the target ends with all the new
// members or, killed before the journal, all the old ones. Journal lines:
//
//   "M" TAB source TAB target LF   one move (done when the source is gone)
//   "T" TAB folder LF              a temporary folder to remove afterwards
//   "E" LF                         the end: the journal is whole
//
// Every open of a member goes through the file-access layer.
#include "zemta/combine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/combine_internal.h"
#include "lib/core/crc32.h"
#include "lib/core/little_endian.h"
#include "lib/core/report.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/own_folders.h"
#include "platform/base/path.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"

namespace zemta {
namespace {

constexpr char kCombineHeader[] = "ZEMTA COMBINE ID=0\r\n";  // with its zero: 21 bytes
constexpr uint32_t kHeaderSize = 21;
static_assert(sizeof(kCombineHeader) == kHeaderSize);
constexpr uint32_t kEntryHeaderSize = 12;
constexpr uint32_t kMinNameLength = 2;
constexpr uint32_t kMaxNameLength = 4096;
constexpr uint32_t kNoDataLength = 0xFFFFFFFFu;
// The longest base folder is 4094 characters; a full path fits 4096 bytes
// with its zero.
constexpr size_t kMaxBaseFolder = 4094;
constexpr size_t kMaxPathBuffer = 4096;
constexpr uint32_t kCopyPiece = 4096;
constexpr uint32_t kSequentialScan = 0x08000000u;
constexpr int kMaxTemporaryFolders = 1000;
constexpr char kEndName[] = "~ZEMTA COMBINE END~";
constexpr uint32_t kEndDataSize = 12;
constexpr char kPartSuffix[] = ".part";
constexpr char kJournalSuffix[] = ".~apart.jnl";

// The running CRC-32 of the bytes so far (0 before the first).
uint32_t crcOf(uint32_t crc, const void* data, uint32_t length) { return ~zemta::crc32Update(~crc, data, length); }

// The base folder ending in a separator ("" for the working folder); false
// (reported) when it is too long.
bool baseFolderOf(const char* baseFolder, std::string& base) {
  base.clear();
  if (!baseFolder || !*baseFolder) return true;
  base = baseFolder;
  if (base.size() > kMaxBaseFolder) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
    return false;
  }
  base = platform::withSeparator(base);
  return true;
}

// The member's folders and file name, or false (reported) for a name that is
// empty, absolute, leads out of the base folder or names no file.
// The steps of a member's name below the base folder, "." and ".." resolved;
// false when it is no file name or leaves the base folder (not reported).
bool partsOf(std::string_view name, std::vector<std::string>& parts) {
  parts.clear();
  bool safe = !name.empty() && !platform::splitPath(name).front().empty() && !(name.size() >= 2 && name[1] == ':');
  const std::vector<std::string> written = safe ? platform::splitPath(name) : std::vector<std::string>{};
  for (const std::string& part : written) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) safe = false;
      else parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // The last step must name the file itself.
  return safe && !written.back().empty() && written.back() != "." && written.back() != ".." && !parts.empty();
}

bool memberParts(std::string_view name, const std::string& base, std::vector<std::string>& parts) {
  const bool safe = partsOf(name, parts) && base.size() + name.size() < kMaxPathBuffer;
  if (!safe) ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
  return safe;
}

std::string joinParts(const std::string& folder, const std::vector<std::string>& parts, size_t count) {
  std::string path = folder;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) path += '\\';
    path += parts[i];
  }
  return path;
}

// Closes a file whose failure is already reported, keeping the last error.
void closeQuietly(ZemtaFileHandle file) {
  if (file == 0) return;
  const uint32_t code = platform::lastError();
  ZemtaCloseFile(file);
  platform::setLastError(code);
}

bool writeAll(ZemtaFileHandle file, const void* data, uint32_t length) {
  uint32_t written = 0;
  if (!ZemtaWriteFile(file, data, length, &written, 0, ZEMTA_FILE_CURRENT)) {
    ZEMTA_REPORT(platform::lastError());
    return false;
  }
  if (written != length) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_SIZE);
    return false;
  }
  return true;
}

// Reads exactly length bytes at offset (-1: at the current position).
bool readAll(ZemtaFileHandle file, void* buffer, uint32_t length, int64_t offset) {
  uint32_t got = 0;
  const bool ok = offset < 0 ? ZemtaReadFile(file, buffer, length, &got, 0, ZEMTA_FILE_CURRENT)
                             : ZemtaReadFile(file, buffer, length, &got, static_cast<int32_t>(offset), ZEMTA_FILE_BEGIN);
  if (!ok) {
    ZEMTA_REPORT(platform::lastError());
    return false;
  }
  if (got != length) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_SIZE);
    return false;
  }
  return true;
}

// Copies length bytes from the current position of one file to another.
bool copyData(ZemtaFileHandle from, ZemtaFileHandle to, uint32_t length) {
  uint8_t piece[kCopyPiece];
  while (length > 0) {
    const uint32_t want = std::min(length, kCopyPiece);
    if (!readAll(from, piece, want, -1) || !writeAll(to, piece, want)) return false;
    length -= want;
  }
  return true;
}

// One member found by the check of a combined file.
struct Member {
  std::string stored;              // the name as the combined file holds it
  std::vector<std::string> parts;  // folders and file name under the base folder
  std::string base;                // the folder it is unpacked under
  uint32_t dataOffset = 0;
  uint32_t dataLength = 0;
};

// The end entry whose data begins at endStart + its header and name: the
// last of the file, and its count, length and CRC-32 agree with the members
// and bytes before it. False (reported) otherwise.
bool endAgrees(ZemtaFileHandle file, uint64_t endStart, uint32_t dataLength, uint64_t left, size_t members) {
  uint8_t end[kEndDataSize];
  if (dataLength != kEndDataSize || left != kEndDataSize) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return false;
  }
  if (!readAll(file, end, kEndDataSize, -1)) return false;
  uint32_t crc = 0;
  std::vector<uint8_t> piece(64 * 1024);
  for (uint64_t at = 0; at < endStart;) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), endStart - at));
    if (!readAll(file, piece.data(), want, static_cast<int64_t>(at))) return false;
    crc = crcOf(crc, piece.data(), want);
    at += want;
  }
  if (get_u32le(end) != members || get_u32le(end + 4) != endStart || get_u32le(end + 8) != crc) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return false;
  }
  return true;
}

// Checks the whole combined file: header, every entry and name, the end
// entry when there is one, and that the last entry ends exactly at the end
// of the file. False (reported) otherwise.
bool checkCombined(ZemtaFileHandle file, const std::string& base, std::vector<Member>& members) {
  const uint32_t size = ZemtaGetFileSize(file);
  if (size == 0xFFFFFFFFu) {
    ZEMTA_REPORT(platform::lastError());
    return false;
  }
  // Positions are passed to the file-access layer as signed 32-bit offsets.
  if (size < kHeaderSize || size > static_cast<uint32_t>(INT32_MAX)) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return false;
  }
  char header[kHeaderSize];
  if (!readAll(file, header, kHeaderSize, 0)) return false;
  if (std::memcmp(header, kCombineHeader, kHeaderSize) != 0) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return false;
  }
  std::vector<char> name(kMaxNameLength);
  uint64_t position = kHeaderSize;
  while (position < size) {
    uint8_t entry[kEntryHeaderSize];
    if (size - position < kEntryHeaderSize) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      return false;
    }
    if (!readAll(file, entry, kEntryHeaderSize, static_cast<int64_t>(position))) return false;
    const uint32_t nameLength = get_u32le(entry);
    const uint32_t dataLength = get_u32le(entry + 4);
    const uint32_t reserved = get_u32le(entry + 8);
    position += kEntryHeaderSize;
    if (dataLength == kNoDataLength || reserved != 0 || nameLength < kMinNameLength ||
        nameLength > kMaxNameLength || size - position < nameLength) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      return false;
    }
    if (!readAll(file, name.data(), nameLength, -1)) return false;
    position += nameLength;
    if (name[nameLength - 1] != '\0' || size - position < dataLength) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      return false;
    }
    if (std::strcmp(name.data(), kEndName) == 0) {
      const uint64_t endStart = position - nameLength - kEntryHeaderSize;
      if (!endAgrees(file, endStart, dataLength, size - position, members.size())) return false;
      position = size;
      break;
    }
    Member member;
    member.stored = name.data();
    member.base = base;
    if (!memberParts(member.stored, base, member.parts)) return false;
    member.dataOffset = static_cast<uint32_t>(position);
    member.dataLength = dataLength;
    members.push_back(std::move(member));
    position += dataLength;
  }
  if (members.empty()) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return false;
  }
  return true;
}

// A temporary folder beside the target (inside it when the target is the
// working folder or a root), created empty; "" (reported) when none can be made.
std::string makeTemporaryFolder(const std::string& base) {
  std::string stem;
  std::vector<std::string> parts = platform::splitPath(base);
  parts.pop_back();  // the base ends in a separator
  const bool beside = !parts.empty() && !parts.back().empty() && parts.back().back() != ':' &&
                      parts.back() != "." && parts.back() != "..";
  stem = beside ? base.substr(0, base.size() - 1) + ".~apart" : base + "~apart";
  for (int serial = 1; serial <= kMaxTemporaryFolders; ++serial) {
    const std::string folder = stem + std::to_string(serial);
    if (platform::createDirectory(folder)) return folder + "\\";
    if (platform::lastError() != platform::kErrorAlreadyExists) break;
  }
  ZEMTA_REPORT(platform::lastError());
  return {};
}

// What unpacking made in the temporary folder, removed again however it ends.
class TemporaryTree {
 public:
  explicit TemporaryTree(std::string root) : root_(std::move(root)) {}
  ~TemporaryTree() {
    const uint32_t code = platform::lastError();
    for (const std::string& file : files_) platform::deleteFile(file);
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) platform::removeDirectory(*folder);
    platform::removeDirectory(root_.substr(0, root_.size() - 1));
    platform::setLastError(code);
  }
  const std::string& root() const { return root_; }

  // Creates the member's folders under the root; false (reported) on failure.
  bool makeFolders(const std::vector<std::string>& parts) {
    for (size_t depth = 1; depth < parts.size(); ++depth) {
      const std::string folder = joinParts(root_, parts, depth);
      if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) continue;
      if (!platform::createDirectory(folder)) {
        // The same folder written in another case is already there.
        if (platform::lastError() == platform::kErrorAlreadyExists && platform::isDirectory(folder)) continue;
        ZEMTA_REPORT(platform::lastError());
        return false;
      }
      folders_.push_back(folder);
    }
    return true;
  }
  void addFile(const std::string& path) {
    if (std::find(files_.begin(), files_.end(), path) == files_.end()) files_.push_back(path);
  }

 private:
  std::string root_;
  std::vector<std::string> folders_;
  std::vector<std::string> files_;
};

// Writes one member into the temporary tree.
bool unpackMember(ZemtaFileHandle combined, const Member& member, TemporaryTree& tree) {
  if (!tree.makeFolders(member.parts)) return false;
  const std::string path = joinParts(tree.root(), member.parts, member.parts.size());
  const ZemtaFileHandle file = ZemtaOpenFileWait(path.c_str(), ZEMTA_GENERIC_WRITE, 0, ZEMTA_CREATE_ALWAYS,
                                                 ZEMTA_FILE_ATTRIBUTE_NORMAL, nullptr, nullptr, nullptr, 0);
  if (file == 0) return false;
  tree.addFile(path);
  bool done = true;
  if (!ZemtaSetEndOfFile(file, 0)) {
    ZEMTA_REPORT(platform::lastError());
    done = false;
  }
  if (done && ZemtaSetFilePointer(combined, static_cast<int32_t>(member.dataOffset), ZEMTA_FILE_BEGIN) !=
                  member.dataOffset) {
    ZEMTA_REPORT(platform::lastError());
    done = false;
  }
  done = done && copyData(combined, file, member.dataLength);
  if (done && !ZemtaFlushFile(file)) {
    ZEMTA_REPORT(platform::lastError());
    done = false;
  }
  if (!done) {
    closeQuietly(file);
    return false;
  }
  if (!ZemtaCloseFile(file)) {
    ZEMTA_REPORT(platform::lastError());
    return false;
  }
  return true;
}

// The journal of an unpacking into base: beside the base folder (inside it
// when the base is the working folder or a root).
std::string journalPathOf(const std::string& base) {
  std::vector<std::string> parts = platform::splitPath(base);
  if (!parts.empty()) parts.pop_back();  // the base ends in a separator
  const bool beside = !parts.empty() && !parts.back().empty() && parts.back().back() != ':' &&
                      parts.back() != "." && parts.back() != "..";
  return beside ? base.substr(0, base.size() - 1) + kJournalSuffix : base + (kJournalSuffix + 1);
}

std::string folderPartOf(const std::string& path) {
  const size_t cut = platform::lastSeparator(path, false);
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Removes a folder with everything under it.
void removeTree(const std::string& folder) {
  const std::string native = platform::mapPath(folder);
  for (const std::string& name : platform::listFolder(native)) {
    if (name == "." || name == "..") continue;
    const std::string path = native + "/" + name;
    if (platform::isDirectory(path)) removeTree(path);
    else platform::deleteFile(path);
  }
  platform::removeDirectory(native);
}

// Writes a file whole under its name: a part beside it first, put on the
// disk, then renamed. False (reported) on failure.
bool writeWhole(const std::string& path, const std::string& text) {
  const std::string part = path + kPartSuffix;
  const ZemtaFileHandle file = ZemtaOpenFileWait(part.c_str(), ZEMTA_GENERIC_WRITE, 0, ZEMTA_CREATE_ALWAYS,
                                                 ZEMTA_FILE_ATTRIBUTE_NORMAL, nullptr, nullptr, nullptr, 0);
  if (file == 0) return false;
  bool done = ZemtaSetEndOfFile(file, 0) != 0;
  if (!done) ZEMTA_REPORT(platform::lastError());
  done = done && writeAll(file, text.data(), static_cast<uint32_t>(text.size()));
  if (done && !ZemtaFlushFile(file)) {
    ZEMTA_REPORT(platform::lastError());
    done = false;
  }
  if (!done) {
    closeQuietly(file);
    ZemtaDeleteFile(part.c_str());
    return false;
  }
  if (!ZemtaCloseFile(file) || !ZemtaMoveFile(part.c_str(), path.c_str())) {
    ZEMTA_REPORT(platform::lastError());
    ZemtaDeleteFile(part.c_str());
    return false;
  }
  return true;
}

// Does what a whole journal lists: every move whose source is still there,
// then the temporary folders go, then the journal. False (reported) when a
// move fails (the journal stays, to be finished later) or the journal is
// damaged.
bool finishJournal(const std::string& journal) {
  if (!platform::fileExists(journal)) return true;
  std::string text;
  {
    const ZemtaFileHandle file = ZemtaOpenFileWait(journal.c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ,
                                                   ZEMTA_OPEN_EXISTING, 0, nullptr, nullptr, nullptr, 0);
    if (file == 0) return false;
    const uint32_t size = ZemtaGetFileSize(file);
    bool read = size != kNoDataLength && size <= 64u * 1024 * 1024;
    if (read) {
      text.resize(size);
      read = size == 0 || readAll(file, text.data(), size, 0);
    } else {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    }
    closeQuietly(file);
    if (!read) return false;
  }
  std::vector<std::pair<std::string, std::string>> moves;
  std::vector<std::string> folders;
  bool whole = false;
  for (size_t at = 0; at < text.size() && !whole;) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    if (line == "E") {
      whole = at == text.size();
    } else if (line.rfind("M\t", 0) == 0 && line.find('\t', 2) != std::string::npos) {
      const size_t second = line.find('\t', 2);
      moves.emplace_back(line.substr(2, second - 2), line.substr(second + 1));
    } else if (line.rfind("T\t", 0) == 0 && tab == 1) {
      folders.push_back(line.substr(2));
    } else {
      break;
    }
  }
  if (!whole) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return false;
  }
  std::vector<std::string> touched;
  for (const auto& [source, target] : moves) {
    if (!platform::fileExists(source)) continue;  // moved before the process died
    const std::string folder = folderPartOf(target);
    if ((!folder.empty() && !platform::createDirectories(folder)) || !platform::moveFile(source, target, true)) {
      ZEMTA_REPORT(platform::lastError());
      return false;
    }
    if (std::find(touched.begin(), touched.end(), folder) == touched.end()) touched.push_back(folder);
  }
  for (const std::string& folder : touched)
    if (!ZemtaFlushFolder(folder.empty() ? "." : folder.c_str())) {
      ZEMTA_REPORT(platform::lastError());
      return false;
    }
  for (const std::string& folder : folders) removeTree(folder);
  if (!ZemtaDeleteFile(journal.c_str())) {
    ZEMTA_REPORT(platform::lastError());
    return false;
  }
  const std::string journalFolder = folderPartOf(journal);
  ZemtaFlushFolder(journalFolder.empty() ? "." : journalFolder.c_str());
  return true;
}

// Moves every unpacked member to its place under the base folder. Before the
// first move, each target that exists must be free to replace, so a member
// held open elsewhere fails the restore while the target is still untouched;
// then the journal of the moves is written, and the moves are done as a
// later start would finish them.
bool moveIntoPlace(const std::vector<Member>& members, const std::function<const TemporaryTree&(const Member&)>& treeOf,
                   const std::vector<std::string>& roots, const std::string& journal,
                   const std::function<bool()>& journaled) {
  for (const Member& member : members) {
    const std::string target = joinParts(member.base, member.parts, member.parts.size());
    if ((platform::fileExists(target) || platform::isDirectory(target)) &&
        !ZemtaIsFileAccess(target.c_str(), ZEMTA_GENERIC_WRITE, 0)) {
      ZEMTA_REPORT(platform::lastError() != 0 ? platform::lastError() : platform::kErrorAccessDenied);
      return false;
    }
  }
  std::string text;
  for (const Member& member : members) {
    const std::string source = joinParts(treeOf(member).root(), member.parts, member.parts.size());
    const std::string target = joinParts(member.base, member.parts, member.parts.size());
    if (source.find_first_of("\t\n") != std::string::npos || target.find_first_of("\t\n") != std::string::npos) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
      return false;
    }
    text += "M\t" + source + "\t" + target + "\n";
  }
  for (const std::string& root : roots) text += "T\t" + root.substr(0, root.size() - 1) + "\n";
  text += "E\n";
  // The unpacked members are on the disk: so must their folder entries be.
  for (const std::string& root : roots)
    if (!ZemtaFlushFolder(root.substr(0, root.size() - 1).c_str())) {
      ZEMTA_REPORT(platform::lastError());
      return false;
    }
  if (!writeWhole(journal, text)) return false;
  if (journaled && !journaled()) {
    // Nothing moved yet, and the unpacked members go with their temporary
    // folders: neither may the journal stay to move them.
    const uint32_t code = platform::lastError();
    if (ZemtaDeleteFile(journal.c_str())) {
      const std::string journalFolder = folderPartOf(journal);
      ZemtaFlushFolder(journalFolder.empty() ? "." : journalFolder.c_str());
    }
    platform::setLastError(code);
    return false;
  }
  return finishJournal(journal);
}

}  // namespace
}  // namespace zemta

int32_t zemta::combineFilesOf(const std::vector<CombineMember>& members, const char* outputPath, bool withEnd) {
  using namespace zemta;
  if (!outputPath) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // Every name is checked before the output is touched.
  std::vector<std::string> parts;
  for (const CombineMember& m : members) {
    if (!memberParts(m.name, "", parts)) return -1;
    if (m.name.size() + 1 + kEntryHeaderSize > kMaxNameLength || m.path.size() >= kMaxPathBuffer) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
      return -1;
    }
  }

  const std::string part = std::string(outputPath) + kPartSuffix;
  const ZemtaFileHandle output = ZemtaOpenFileWait(part.c_str(), ZEMTA_GENERIC_WRITE, 0, ZEMTA_CREATE_ALWAYS,
                                                   kSequentialScan, nullptr, nullptr, nullptr, 0);
  if (output == 0) return -1;
  // However it fails, the part goes and the file of the name asked for
  // stays as it was.
  auto fail = [&](ZemtaFileHandle member) {
    closeQuietly(member);
    closeQuietly(output);
    const uint32_t code = platform::lastError();
    ZemtaDeleteFile(part.c_str());
    platform::setLastError(code);
    return -1;
  };
  uint32_t crc = 0;
  uint64_t length = 0;
  auto put = [&](const void* data, uint32_t count) {
    if (!writeAll(output, data, count)) return false;
    crc = crcOf(crc, data, count);
    length += count;
    return true;
  };
  if (!ZemtaSetEndOfFile(output, 0)) {
    ZEMTA_REPORT(platform::lastError());
    return fail(0);
  }
  if (!put(kCombineHeader, kHeaderSize)) return fail(0);
  auto putEntry = [&](const std::string& name, uint32_t dataLength) {
    const uint32_t nameLength = static_cast<uint32_t>(name.size() + 1);
    std::vector<uint8_t> entry(kEntryHeaderSize + nameLength);
    put_u32le(entry.data(), nameLength);
    put_u32le(entry.data() + 4, dataLength);
    put_u32le(entry.data() + 8, 0);
    std::memcpy(entry.data() + kEntryHeaderSize, name.c_str(), nameLength);
    return put(entry.data(), static_cast<uint32_t>(entry.size()));
  };
  for (const CombineMember& m : members) {
    const ZemtaFileHandle member =
        ZemtaOpenFileWait(m.path.c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ, ZEMTA_OPEN_EXISTING,
                          kSequentialScan, nullptr, nullptr, nullptr, 0);
    if (member == 0) return fail(0);
    const uint32_t size = ZemtaGetFileSize(member);
    if (size == kNoDataLength) {
      ZEMTA_REPORT(platform::lastError());
      return fail(member);
    }
    if (!putEntry(m.name, size)) return fail(member);
    uint8_t piece[kCopyPiece];
    for (uint32_t left = size; left > 0;) {
      const uint32_t want = std::min(left, kCopyPiece);
      if (!readAll(member, piece, want, -1) || !put(piece, want)) return fail(member);
      left -= want;
    }
    if (!ZemtaCloseFile(member)) {
      ZEMTA_REPORT(platform::lastError());
      return fail(0);
    }
  }
  if (withEnd) {
    if (length > static_cast<uint64_t>(INT32_MAX)) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_SIZE);
      return fail(0);
    }
    uint8_t end[kEndDataSize];
    put_u32le(end, static_cast<uint32_t>(members.size()));
    put_u32le(end + 4, static_cast<uint32_t>(length));
    put_u32le(end + 8, crc);
    if (!putEntry(kEndName, kEndDataSize) || !put(end, kEndDataSize)) return fail(0);
  }
  if (!ZemtaFlushFile(output)) {
    ZEMTA_REPORT(platform::lastError());
    return fail(0);
  }
  if (!ZemtaCloseFile(output)) {
    ZEMTA_REPORT(platform::lastError());
    ZemtaDeleteFile(part.c_str());
    return -1;
  }
  // The rename puts the whole file in place in one step, and its folder on the disk.
  if (!ZemtaMoveFile(part.c_str(), outputPath)) {
    ZEMTA_REPORT(platform::lastError());
    ZemtaDeleteFile(part.c_str());
    return -1;
  }
  return 0;
}

ZEMTA_API int32_t CombineFiles(int32_t count, const char* const* names, const char* outputPath,
                               const char* baseFolder) {
  using namespace zemta;
  std::string base;
  if (!outputPath || (count > 0 && !names)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!baseFolderOf(baseFolder, base)) return -1;
  std::vector<CombineMember> members;
  std::vector<std::string> parts;
  for (int32_t i = 0; i < count; ++i) {
    const std::string_view name = names[i] ? std::string_view(names[i]) : std::string_view();
    if (!memberParts(name, base, parts)) return -1;
    members.push_back({std::string(name), base + std::string(name)});
  }
  return combineFilesOf(members, outputPath);
}

ZEMTA_API int32_t ApartFile(const char* combinedPath, const char* baseFolder) {
  return zemta::apartFileOf(combinedPath, baseFolder, nullptr);
}

std::string zemta::memberNameOf(std::string_view name) {
  std::vector<std::string> parts;
  return partsOf(name, parts) ? joinParts("", parts, parts.size()) : std::string();
}

int32_t zemta::apartFileOf(const char* combinedPath, const char* baseFolder, const MemberPlace& place,
                           const std::function<bool()>& complete, const std::function<bool()>& journaled) {
  using namespace zemta;
  std::string base;
  if (!combinedPath) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!baseFolderOf(baseFolder, base)) return -1;
  // An unpacking into this folder that a killed process left half done is
  // finished first.
  const std::string journal = journalPathOf(base);
  if (!finishJournal(journal)) return -1;
  const ZemtaFileHandle combined = ZemtaOpenFileWait(combinedPath, ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ,
                                                     ZEMTA_OPEN_EXISTING, kSequentialScan, nullptr, nullptr,
                                                     nullptr, 0);
  if (combined == 0) return -1;

  std::vector<Member> members;
  if (!checkCombined(combined, base, members)) {
    closeQuietly(combined);
    return -1;
  }
  // A member the caller does not expect refuses the whole file; the others
  // go under the folder the caller gives them.
  if (place)
    for (Member& member : members) {
      std::string folder = base;
      const bool placed = place(member.stored, joinParts("", member.parts, member.parts.size()), member.dataLength, folder);
      if (placed && !baseFolderOf(folder.c_str(), member.base)) {
        closeQuietly(combined);
        return -1;
      }
      if (!placed || member.base.size() + member.stored.size() >= kMaxPathBuffer) {
        closeQuietly(combined);
        ZEMTA_REPORT(placed ? ZEMTA_ERR_BAD_FILE_NAME : ZEMTA_ERR_FILE_FORMAT);
        return -1;
      }
    }
  if (complete && !complete()) {
    closeQuietly(combined);
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return -1;
  }
  bool done;
  {
    // One temporary folder beside each target folder, so that every member
    // reaches its place by a rename on its own file system.
    std::vector<std::unique_ptr<TemporaryTree>> trees;
    std::vector<std::string> bases;
    auto treeOf = [&](const Member& member) -> TemporaryTree& {
      for (size_t i = 0; i < bases.size(); ++i)
        if (bases[i] == member.base) return *trees[i];
      return *trees.front();  // not reached: every base has its tree
    };
    done = true;
    for (const Member& member : members) {
      if (std::find(bases.begin(), bases.end(), member.base) != bases.end()) continue;
      const std::string root = makeTemporaryFolder(member.base);
      if (root.empty()) {
        done = false;
        break;
      }
      bases.push_back(member.base);
      trees.push_back(std::make_unique<TemporaryTree>(root));
    }
    for (const Member& member : members)
      if (!(done = done && unpackMember(combined, member, treeOf(member)))) break;
    std::vector<std::string> roots;
    for (const auto& tree : trees) roots.push_back(tree->root());
    done = done && moveIntoPlace(members, treeOf, roots, journal, journaled);
  }
  if (!done) {
    closeQuietly(combined);
    return -1;
  }
  if (!ZemtaCloseFile(combined)) {
    ZEMTA_REPORT(platform::lastError());
    return -1;
  }
  return static_cast<int32_t>(members.size());
}

int32_t zemta::finishApart(const char* baseFolder) {
  std::string base;
  if (!baseFolderOf(baseFolder, base)) return -1;
  return finishJournal(journalPathOf(base)) ? 0 : -1;
}

bool zemta::apartPending(const char* baseFolder) {
  std::string base;
  if (!baseFolderOf(baseFolder, base)) return false;
  // Only a journal of this library's is pending: a link, a pipe or a
  // folder in its place is none (the unpacking that meets it refuses it).
  const std::string journal = journalPathOf(base);
  const std::string native = platform::mapPath(journal);
  return platform::fileExists(journal) && (!platform::isOwnFile(native) || platform::ownFileRefused(native) == 0);
}
