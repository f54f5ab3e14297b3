// A pause between two sales as a shop has them: the register left alone for
// a while, its main window's idle tick run meanwhile as the program runs it
// (every kIdleTickMs: the commit's files let go once it has been idle a
// second, the outside database tried again when due).
#pragma once

#include <algorithm>
#include <cstdint>

#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/clock.h"
#include "platform/base/precise_clock.h"

namespace varnex::bench {

inline constexpr uint32_t kIdleTickMs = 200;

inline void pauseWithIdleTick(reg::CRegCom& engine, uint32_t milliseconds) {
  const uint64_t end = platform::monotonicNanoseconds() + static_cast<uint64_t>(milliseconds) * 1000000u;
  for (uint64_t now = platform::monotonicNanoseconds(); now < end; now = platform::monotonicNanoseconds()) {
    const uint64_t left = (end - now) / 1000000u;
    platform::sleepMilliseconds(static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(left, 1), kIdleTickMs)));
    engine.ReleaseIdleHolds();
    if (engine.IsOpen()) engine.Link().OdbcReconnectWhenDue();
  }
}

}  // namespace varnex::bench
