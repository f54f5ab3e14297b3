// The serial engine's own random numbers: the start values of the frame
// counters at every open and the spread of resend and settle delays. A
// library leaves the process's rand() to the program: its seed and its
// sequence stay the caller's.
#pragma once

#include <cstdint>

namespace quorex {

// The next number of the library's generator (its own on each thread,
// seeded once from the system's random source).
uint32_t serialRandom();

}  // namespace quorex
