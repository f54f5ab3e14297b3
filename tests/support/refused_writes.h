// A disk that refuses writes, played in the test process: while a
// RefusedWrites lives, the writes, cuts and renames the platform layer makes
// are counted, and those it was told to refuse fail with a system error, as
// on a full disk (platform::kErrorDiskFull) or a read-only one
// (platform::kErrorAccessDenied), nothing of them done.
//
//   RefusedWrites every(platform::kErrorAccessDenied);           // all of them
//   RefusedWrites third(platform::kErrorDiskFull, salePath, 2, 1);  // the third write to the sale's file
#pragma once

#include <cstdint>
#include <string>

namespace varnex_test {

class RefusedWrites {
 public:
  // The writes whose native path holds pathPart (every write when empty)
  // are counted from 0; `count` of them from the first-th are refused (all
  // from there when count is negative).
  explicit RefusedWrites(uint32_t error, std::string pathPart = {}, int32_t first = 0, int32_t count = -1);
  ~RefusedWrites();
  RefusedWrites(const RefusedWrites&) = delete;
  RefusedWrites& operator=(const RefusedWrites&) = delete;

  // The writes counted, and those refused.
  int32_t Seen() const;
  int32_t Refused() const;
};

}  // namespace varnex_test
