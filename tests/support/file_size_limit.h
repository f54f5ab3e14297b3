// A full disk, played in the test process: while a FileSizeLimit lives, the
// process's files cannot grow past a size (nor be written beyond it), and
// such a write fails as on a full disk instead of ending the process.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace varnex_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(uintmax_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previousSignal_)(int) = nullptr;
};

}  // namespace varnex_test
