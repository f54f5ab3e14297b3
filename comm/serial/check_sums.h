// The check sequences and the HDLC byte form that the framings share, as
// functions of the bytes alone (the wire format is described in hdlc.cpp).
// Used by the serial engine and the framings; none keeps state.
#pragma once

#include <cstdint>

namespace quorex {

// CRC-16 of HDLC (reflected 0x8408, register 0xFFFF), complemented: the FCS
// as it goes on the wire, low byte first.
uint16_t Crc16Fcs(const uint8_t* data, int32_t length);
// CRC-32 (reflected 0xEDB88320, register 0xFFFFFFFF), complemented.
uint32_t Crc32(const uint8_t* data, int32_t length);
// 1 when the last two bytes (low first) are the FCS of the bytes before them.
int32_t ChkCrc(const uint8_t* data, int32_t length);
// 1 when the last four bytes (little-endian) are the CRC-32 of the bytes before them.
int32_t ChkCrc32(const uint8_t* data, int32_t length);

// Writes the HDLC form of the frame to out (which may lie behind data in the
// same buffer, with room for 3 x length + 12 bytes); returns its length.
int32_t EncodeHDLC(uint32_t mode, uint8_t* out, const uint8_t* data, int32_t length);
// Unescapes the frame that opens at frame[0] with its flag and closes at
// count - 1 into out (which may be frame itself); the FCS is kept. Returns
// the bytes written.
int32_t DecodeHDLC(const uint8_t* frame, int32_t count, uint8_t* out);

}  // namespace quorex
