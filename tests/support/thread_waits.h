// How often the calling thread has waited for something since it began (a
// lock, a sync, another thread's answer): its voluntary context switches.
// Work that should wait for nothing but the disk's syncs is measured by it
// on a loaded machine as well as on a quiet one; 0 where the system keeps
// no such count.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testing_support {

inline uint64_t waitsOfThisThread() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
  return 0;
}

}  // namespace testing_support
