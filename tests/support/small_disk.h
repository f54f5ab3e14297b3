// A disk of a test's own: a tmpfs of a given size mounted on a folder (which
// needs root: mounted() says whether it could be), and a filler file that
// leaves just so many bytes free on it, so that the writes that follow meet
// a full disk where a real one would: at the first that needs more room.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnex_test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, uint64_t bytes) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove(folder_, ignored);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  uint64_t freeBytes() const {
    struct statvfs disk {};
    if (statvfs(folder_.c_str(), &disk) != 0) return 0;
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  }
  // The disk filled to `free` bytes left (a whole number of pages); false
  // when it has less room than that. Files removed but still open free
  // their room only once closed: the caller lets them go first.
  bool leave(uint64_t free) {
    spaceBack();
    const uint64_t room = freeBytes();
    if (room < free) return false;
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> zeros(1 << 16, 0);
    for (uint64_t left = room - free; left > 0;) {
      const ssize_t wrote = ::write(fd, zeros.data(), static_cast<size_t>(std::min<uint64_t>(left, zeros.size())));
      if (wrote <= 0) break;
      left -= static_cast<uint64_t>(wrote);
    }
    ::close(fd);
    return freeBytes() == free;
  }
  // The filler gone: the room is back.
  void spaceBack() {
    std::error_code ignored;
    std::filesystem::remove(filler(), ignored);
  }

 private:
  std::filesystem::path filler() const { return folder_ / ".filler"; }
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace varnex_test
