// A real full disk for a test: a small tmpfs mounted on a folder (root only;
// mounted() is false elsewhere and the test skips), which fill() makes full
// but for a few pages, and roomFor() empties again. Unmounted when it goes.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace varnex_test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, size_t bytes) : at_(at) {
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0770";
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }

  // Fills the disk with a file of its own, then gives back freeBytes (whole
  // pages): a file written next fails once it has grown past them.
  bool fill(size_t freeBytes) {
    const std::string path = filler();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> page(4096, 'x');
    off_t size = 0;
    for (;;) {
      const ssize_t n = ::write(fd, page.data(), page.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += n;
    }
    const bool cut = size >= static_cast<off_t>(freeBytes) && ::ftruncate(fd, size - freeBytes) == 0;
    ::close(fd);
    return cut;
  }
  // The filler gone: the disk has room again.
  void roomFor() { ::unlink(filler().c_str()); }

 private:
  std::string filler() const { return (at_ / ".filler").string(); }

  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace varnex_test
