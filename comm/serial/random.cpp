/*
 * Each thread gets its own minstd generator, seeded once from std::random_device on first use.
 */
#include "comm/serial/random.h"

#include <random>

namespace quorex {

uint32_t serialRandom() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<uint32_t>(generator());
}

}  // namespace quorex
