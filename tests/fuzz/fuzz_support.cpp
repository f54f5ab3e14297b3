#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "zemta/errors.h"

namespace fuzz {

namespace {

// Where the scratch folders go: a folder in memory where the system has one.
// The readers sync what they write, as they must, and on a disk each sync of
// each run waits for the disk: thousands of runs a second need the memory.
std::filesystem::path baseFolder() {
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored) && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// The folder, removed at exit unless the caller named it. Removed by this
// object's own destructor: an exit handler registered while the folder's
// name was being made would run after the name was destroyed.
struct Scratch {
  Scratch() {
    // Named by the caller, the folder stays after the run with what the last
    // input became: the way to make seeds from files the product writes.
    if (const char* kept = std::getenv("VARNEX_FUZZ_SCRATCH"); kept && *kept) {
      path = kept;
      keep = true;
    } else {
      path = (baseFolder() / ("varnex-fuzz-" + std::to_string(::getpid()))).string();
    }
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    if (!keep) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
  bool keep = false;
};

}  // namespace

const std::string& scratchFolder() {
  static const Scratch scratch;
  return scratch.path;
}

void emptyScratch() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = scratchFolder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

void quietLibrary() {
  static const bool done = [] {
    ZemtaEnableLastErrorMessage(0);
    // A reader that shows a window (a backup's progress) has no display here.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::strncmp(platform, "offscreen", 9) != 0) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", scratchFolder().c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace fuzz
