// Something that is no plain file of one name, put in the place of a file
// of the program's own: a symbolic link to a file elsewhere or to nothing, a
// second name (hard link) of a file elsewhere, a named pipe nobody writes,
// a folder. Each with the error the files' door gives for it, and a check
// that the file elsewhere kept its bytes and nothing was made where a link
// points.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/own_folders.h"
#include "support/temp_folder.h"

namespace varnex_test {

enum class InPlace { kLinkToFile, kLinkToNothing, kSecondName, kPipe, kFolder };

inline constexpr InPlace kEveryInPlace[] = {InPlace::kLinkToFile, InPlace::kLinkToNothing, InPlace::kSecondName,
                                            InPlace::kPipe, InPlace::kFolder};

inline const char* inPlaceName(InPlace kind) {
  switch (kind) {
    case InPlace::kLinkToFile: return "a link to a file elsewhere";
    case InPlace::kLinkToNothing: return "a link to nothing";
    case InPlace::kSecondName: return "a second name of a file elsewhere";
    case InPlace::kPipe: return "a named pipe";
    case InPlace::kFolder: return "a folder";
  }
  return "";
}

inline uint32_t inPlaceError(InPlace kind) {
  switch (kind) {
    case InPlace::kLinkToFile:
    case InPlace::kLinkToNothing: return platform::kErrorLinkInPlace;
    case InPlace::kSecondName: return platform::kErrorSecondNameInPlace;
    case InPlace::kPipe: return platform::kErrorPipeInPlace;
    case InPlace::kFolder: return platform::kErrorFolderInPlace;
  }
  return 0;
}

// What was put in a file's place, and what it leads to elsewhere.
class PlantedInPlace {
 public:
  // In path's place (what stood there removed); the file elsewhere, in the
  // folder `elsewhere` (made when missing), holds path's bytes when it was
  // there, else a few of another user's.
  PlantedInPlace(const std::filesystem::path& path, InPlace kind, const std::filesystem::path& elsewhere)
      : kind_(kind), outside_(elsewhere / (path.filename().string() + ".elsewhere")) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(elsewhere, ec);
    fs::remove_all(outside_, ec);
    std::string bytes = "another user's file\n";
    if (fs::is_regular_file(fs::symlink_status(path, ec))) testing_support::readFileBytes(path.string(), bytes);
    fs::remove_all(path, ec);
    fs::create_directories(path.parent_path(), ec);
    switch (kind) {
      case InPlace::kLinkToFile:
        testing_support::writeFileBytes(outside_.string(), bytes);
        fs::create_symlink(outside_, path);
        break;
      case InPlace::kLinkToNothing: fs::create_symlink(outside_, path); break;
      case InPlace::kSecondName:
        testing_support::writeFileBytes(outside_.string(), bytes);
        fs::create_hard_link(outside_, path);
        break;
      case InPlace::kPipe: ::mkfifo(path.c_str(), 0660); break;
      case InPlace::kFolder: fs::create_directory(path); break;
    }
    before_ = testing_support::fileBytes(outside_.string());
  }

  // Empty when nothing outside changed; else what did.
  std::string changedOutside() const {
    std::error_code ec;
    const bool there = std::filesystem::exists(outside_, ec);
    if (kind_ == InPlace::kLinkToFile || kind_ == InPlace::kSecondName) {
      if (!there) return "the file elsewhere is gone";
      return testing_support::fileBytes(outside_.string()) == before_ ? "" : "the file elsewhere changed";
    }
    return there ? "a file was made elsewhere" : "";
  }

  const std::filesystem::path& outside() const { return outside_; }

 private:
  InPlace kind_;
  std::filesystem::path outside_;
  std::string before_;
};

}  // namespace varnex_test
