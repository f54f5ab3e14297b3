// The HDLC byte form and the check sequences.
//
// HDLC frame on the wire (built by EncodeHDLC, read by the engine's HDLC step):
//
//   offset  size  content
//   0       1     flag 0x7E
//   1       n     escaped body: [0xFF 0x03 0x00 with mode 0x02000000] + data + FCS
//   1 + n   1     flag 0x7E
//
// FCS: CRC-16 (reflected 0x8408, register 0xFFFF, complemented), low byte
// first, over the unescaped header and data. Bytes below 0x20, 0x7D and 0x7E
// are sent as 0x7D, byte XOR 0x20. With mode 0x08000000 the frame is the
// (header and) data only: no FCS, no escaping, no flags.
#include <cstring>

#include "comm/serial/check_sums.h"

namespace quorex {

namespace {

struct Tables {
  uint16_t crc16[256];
  uint32_t crc32[256];
  Tables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x8408u : c >> 1;
      crc16[n] = static_cast<uint16_t>(c);
      c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      crc32[n] = c;
    }
  }
};

const Tables& tables() {
  static const Tables kTables;
  return kTables;
}

}  // namespace

uint16_t Crc16Fcs(const uint8_t* data, int32_t length) {
  const uint16_t* table = tables().crc16;
  uint16_t reg = 0xFFFF;
  for (int32_t i = 0; i < length; ++i) reg = static_cast<uint16_t>((reg >> 8) ^ table[(reg ^ data[i]) & 0xFF]);
  return static_cast<uint16_t>(~reg);
}

uint32_t Crc32(const uint8_t* data, int32_t length) {
  const uint32_t* table = tables().crc32;
  uint32_t reg = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) reg = (reg >> 8) ^ table[(reg ^ data[i]) & 0xFF];
  return ~reg;
}

int32_t ChkCrc(const uint8_t* data, int32_t length) {
  if (!data || length < 3) return 0;
  const uint16_t fcs = Crc16Fcs(data, length - 2);
  return (data[length - 2] == (fcs & 0xFF) && data[length - 1] == (fcs >> 8)) ? 1 : 0;
}

int32_t ChkCrc32(const uint8_t* data, int32_t length) {
  if (!data || length < 5) return 0;
  const uint32_t reg = Crc32(data, length - 4);
  const uint8_t* tail = data + length - 4;
  const uint32_t stored = static_cast<uint32_t>(tail[0]) | (static_cast<uint32_t>(tail[1]) << 8) |
                          (static_cast<uint32_t>(tail[2]) << 16) | (static_cast<uint32_t>(tail[3]) << 24);
  return stored == reg ? 1 : 0;
}

int32_t EncodeHDLC(uint32_t mode, uint8_t* out, const uint8_t* data, int32_t length) {
  if (length < 0 || (!data && length > 0)) return 0;
  int32_t n = 0;
  const bool header = (mode & 0x02000000) && !(length >= 2 && data[0] == 0xFF && data[1] == 0x03);
  if (length > 0) std::memmove(out + (header ? 3 : 0), data, static_cast<size_t>(length));
  if (header) {
    out[n++] = 0xFF;
    out[n++] = 0x03;
    out[n++] = 0x00;
  }
  n += length;
  if (mode & 0x08000000) return n;
  const uint16_t fcs = Crc16Fcs(out, n);
  out[n++] = static_cast<uint8_t>(fcs & 0xFF);
  out[n++] = static_cast<uint8_t>(fcs >> 8);
  int32_t escaped = 0;
  for (int32_t i = 0; i < n; ++i) escaped += (out[i] < 0x20 || out[i] == 0x7D || out[i] == 0x7E) ? 2 : 1;
  // Escape from the end backwards, so the body can grow in place: the write
  // position always stays ahead of the bytes still to be read.
  int32_t w = escaped;  // the last body byte, behind the opening flag
  for (int32_t i = n - 1; i >= 0; --i) {
    const uint8_t b = out[i];
    if (b < 0x20 || b == 0x7D || b == 0x7E) {
      out[w--] = static_cast<uint8_t>(b ^ 0x20);
      out[w--] = 0x7D;
    } else {
      out[w--] = b;
    }
  }
  out[0] = 0x7E;
  out[escaped + 1] = 0x7E;
  return escaped + 2;
}

int32_t DecodeHDLC(const uint8_t* frame, int32_t count, uint8_t* out) {
  if (!frame || !out || count < 2) return 0;
  int32_t n = 0;
  const int32_t last = count - 2;  // the last body byte; the closing flag is at count - 1
  for (int32_t i = 1; i <= last; ++i) {
    const uint8_t b = frame[i];
    if (b == 0x7D && i < last) {
      const uint8_t next = frame[i + 1];
      if (next >= 0x20 && next <= 0x3F) {
        out[n++] = static_cast<uint8_t>(next - 0x20);
        ++i;
        continue;
      }
      if (next == 0x5D || next == 0x5E) {
        out[n++] = static_cast<uint8_t>(next + 0x20);
        ++i;
        continue;
      }
      // Not an escape this end writes: both bytes stay as they came.
      out[n++] = b;
      out[n++] = next;
      ++i;
      continue;
    }
    out[n++] = b;
  }
  return n;
}

}  // namespace quorex
