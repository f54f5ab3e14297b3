// Amounts bound for a transaction line record, whose price, unit price and
// sums are 32-bit fields: worked out in 64 bits (or wider) and checked
// before they are stored.
#pragma once

#include <cstdint>
#include <limits>

namespace varnex::reg {

// Whether an amount fits the 32-bit fields of a line record.
inline bool fitsRecord(int64_t amount) {
  return amount >= std::numeric_limits<int32_t>::min() && amount <= std::numeric_limits<int32_t>::max();
}

// a times b; fits tells whether the product fits a line record.
inline int64_t multiplyChecked(int64_t a, int64_t b, bool* fits) {
  const __int128 r = static_cast<__int128>(a) * b;
  *fits = r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(r);
}

}  // namespace varnex::reg
