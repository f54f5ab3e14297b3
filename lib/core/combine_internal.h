// Unpacking a combined file with a say over its members, for the library's
// own callers (the project restore takes only its own tables and indexes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zemta {

// Where a member of a combined file goes: given the name the file stores,
// that name with "." and ".." steps resolved ('\' between folders) and the
// member's length in bytes, false refuses the member (and so the whole
// file); else folder (the base folder on entry) may be set to another folder
// to unpack it under.
using MemberPlace = std::function<bool(const std::string& stored, const std::string& name, uint32_t length,
                                       std::string& folder)>;

// As ApartFile, but place has a say over every member before anything is
// written: a refused member refuses the whole file (0x20000002). A null place
// takes every member under the base folder. complete, when given, is asked
// after every member was placed, still before anything is written: false
// refuses the file as not whole (0x20000002). journaled, when given, is
// called once the journal of the moves is on the disk, before the first
// move: from there the next unpacking or finishApart into the folder
// finishes the moves whatever happens. false stops there before the first
// move, the journal removed, and the unpacking fails with nothing replaced.
int32_t apartFileOf(const char* combinedPath, const char* baseFolder, const MemberPlace& place,
                    const std::function<bool()>& complete = nullptr,
                    const std::function<bool()>& journaled = nullptr);

// One file to pack: the name it gets in the combined file (relative, as
// CombineFiles takes it) and the file's own path.
struct CombineMember {
  std::string name;
  std::string path;
};

// As CombineFiles, with each member read from its own path. withEnd ends the
// file with the end entry (count, length and CRC-32) that lets a reader know
// it whole (combine_files.cpp).
int32_t combineFilesOf(const std::vector<CombineMember>& members, const char* outputPath, bool withEnd = false);

// Finishes an unpacking into baseFolder that a killed process left half
// done (its journal exists): 0 when there was none or it is finished now,
// -1 (reported) when it cannot be.
int32_t finishApart(const char* baseFolder);

// Whether an unpacking into baseFolder was killed after its journal was
// written: its moves wait to be finished (finishApart).
bool apartPending(const char* baseFolder);

// The resolved name apartFileOf gives place for a member stored under this name:
// "." and ".." steps resolved ("./A.DBF" is "A.DBF"); empty for a name that
// leaves the base folder or names no file.
std::string memberNameOf(std::string_view name);

}  // namespace zemta
