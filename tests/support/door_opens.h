// The files the door opened below one folder while a piece of work ran, as
// the door's own test hook sees them: the sweeps that put a link, a second
// name, a pipe or a folder in place of each file find the files from what
// the program opened, never from a list of their own.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/file_hooks.h"
#include "platform/base/path.h"

namespace varnex_test {

class DoorOpens {
 public:
  // Records the door's opens below folder from now on.
  explicit DoorOpens(const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex());
    watched() = platform::withSeparator(folder, '/');
    seen().clear();
    platform::setOpenRefuser(record);
  }
  ~DoorOpens() { platform::setOpenRefuser(nullptr); }
  DoorOpens(const DoorOpens&) = delete;
  DoorOpens& operator=(const DoorOpens&) = delete;

  // Each path opened so far, relative to the folder, once.
  std::set<std::string> files() const {
    std::lock_guard<std::mutex> guard(mutex());
    return {seen().begin(), seen().end()};
  }

 private:
  static uint32_t record(const std::string& path) {
    std::lock_guard<std::mutex> guard(mutex());
    if (!watched().empty() && path.rfind(watched(), 0) == 0) seen().push_back(path.substr(watched().size()));
    return 0;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& watched() {
    static std::string w;
    return w;
  }
  static std::vector<std::string>& seen() {
    static std::vector<std::string> s;
    return s;
  }
};

}  // namespace varnex_test
