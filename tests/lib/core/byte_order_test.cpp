// The shared byte-order helpers and CRC-32 that every stored file uses: a
// field must come back as the bytes it was written as, and the eight-bytes-a-
// step CRC must agree with the plain bit-by-bit one however the bytes are cut.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "lib/core/crc32.h"
#include "lib/core/little_endian.h"
#include "zemta/csr.h"

namespace {

using namespace zemta;

TEST(ByteOrder, FieldsAreLeastSignificantByteFirst) {
  const uint8_t bytes[8] = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0xF8};
  EXPECT_EQ(get_u16le(bytes), 0x8201u);
  EXPECT_EQ(get_u32le(bytes), 0x84038201u);
  EXPECT_EQ(get_i32le(bytes + 4), static_cast<int32_t>(0xF8078605u));
  EXPECT_EQ(get_u64le(bytes), 0xF807860584038201ull);
  EXPECT_LT(get_i64le(bytes), 0);
  // Widths known at run time: each reads the low bytes only.
  for (int width = 1; width <= 8; ++width) {
    const uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
    EXPECT_EQ(get_uNle(bytes, width), get_u64le(bytes) & mask) << "width " << width;
  }

  uint8_t out[10] = {};
  put_u64le(out + 1, 0xF807860584038201ull);
  EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 9), std::vector<uint8_t>(bytes, bytes + 8));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[9], 0);  // nothing past the field
  put_i32le(out, -2);
  put_u16le(out + 4, 0xBEEF);
  put_uNle(out + 6, 3, 0xAABBCCDDull);
  const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0xEF, 0xBE, 0xDD, 0xCC, 0xBB, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(out, out + 10), expected);
}

uint32_t bitByBit(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(Crc32, AgreesWithTheBitwiseCrcAtEveryCutAndThroughTheLibraryCall) {
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  std::vector<uint8_t> bytes(41);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  const uint32_t whole = bitByBit(bytes.data(), bytes.size());
  EXPECT_EQ(crc32(bytes.data(), bytes.size()), whole);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    const uint32_t first = crc32Update(0xFFFFFFFFu, bytes.data(), cut);
    EXPECT_EQ(~crc32Update(first, bytes.data() + cut, bytes.size() - cut), whole) << "cut " << cut;
    // The exported call continues from the complement it returned.
    const uint32_t part = CsrCalcCrc32(bytes.data(), static_cast<uint32_t>(cut), 0xFFFFFFFFu);
    EXPECT_EQ(CsrCalcCrc32(bytes.data() + cut, static_cast<uint32_t>(bytes.size() - cut), ~part), whole)
        << "cut " << cut;
  }
}

}  // namespace
