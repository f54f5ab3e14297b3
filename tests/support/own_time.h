// How long a piece of the program's work took on the thread that ran it,
// less the time that thread stood ready to run while other processes had
// the processors. A bound on the program (a key never waits on the outside
// database longer than its time allowed and a second for its own work)
// is a bound on what the program waits for, not on how busy the machine
// is: the test command runs many tests beside each other on few cores.
//
//   const testing_support::OwnTime took;
//   pressTheKey();
//   EXPECT_LT(took.milliseconds(), kBound);
//
// Where the system keeps no such count (/proc/thread-self/schedstat), the
// time is the wall clock's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/base/precise_clock.h"

namespace testing_support {

// Nanoseconds this thread has waited, ready, for a processor since it began.
inline uint64_t readyNanoseconds() {
  std::FILE* stats = std::fopen("/proc/thread-self/schedstat", "r");
  if (!stats) return 0;
  unsigned long long ran = 0, ready = 0;
  const bool read = std::fscanf(stats, "%llu %llu", &ran, &ready) == 2;
  std::fclose(stats);
  return read ? ready : 0;
}

class OwnTime {
 public:
  OwnTime() { restart(); }
  void restart() {
    began_ = platform::monotonicNanoseconds();
    ready_ = readyNanoseconds();
  }
  uint64_t nanoseconds() const {
    const uint64_t wall = platform::monotonicNanoseconds() - began_;
    const uint64_t ready = readyNanoseconds() - ready_;
    return ready < wall ? wall - ready : 0;
  }
  uint64_t milliseconds() const { return nanoseconds() / 1000000; }

 private:
  uint64_t began_ = 0;
  uint64_t ready_ = 0;
};

}  // namespace testing_support
