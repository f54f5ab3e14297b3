// The one CRC-32 of the library and the register's files: the reflected
// polynomial 0xEDB88320 (the CRC of zip and PNG). Every stored checksum
// (combined files, the commit journal, the cursor tables' API) is computed
// here, so a file written by one part reads back sound in another.
//
// The running register: a CRC of bytes given in pieces is
//   ~crc32Update(... crc32Update(0xFFFFFFFF, first) ..., last)
// and crc32(data, n) is that for a single piece.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/core/little_endian.h"

namespace zemta {

namespace crc32_detail {
// Table k holds the CRC of a byte followed by k zero bytes, so eight bytes
// go through in one step (a day's reading runs to half a megabyte).
inline const std::array<std::array<uint32_t, 256>, 8>& tables() {
  static const auto built = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFFu];
    return t;
  }();
  return built;
}
}  // namespace crc32_detail

inline uint32_t crc32Update(uint32_t crc, const void* data, size_t length) {
  const auto& t = crc32_detail::tables();
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes) return crc;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint32_t low = crc ^ get_u32le(bytes + i);
    const uint32_t high = get_u32le(bytes + i + 4);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
          t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
  }
  for (; i < length; ++i) crc = (crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFFu];
  return crc;
}

inline uint32_t crc32(const void* data, size_t length) { return ~crc32Update(0xFFFFFFFFu, data, length); }

}  // namespace zemta
