// N114Framing: the addressed and acknowledged multi-drop framing (its
// frames are described in n114.cpp). Owns the N114 mode word, the host
// address and sequence counter B (counter A it shares with the binary
// framing through the engine). The serial engine owns one and is the only
// caller.
#pragma once

#include <cstdint>

#include "comm/serial/framing_host.h"

namespace quorex {

class N114Framing {
 public:
  explicit N114Framing(FramingHost& host) : host_(host) {}

  void SetN114Mode(uint32_t mode) { mode_ = mode; }
  uint32_t Mode() const { return mode_; }
  bool IsOff() const { return (mode_ & kFramingOff) != 0; }
  uint16_t SetHostAddress(uint16_t address);
  // A new random start for sequence counter B (at every open).
  void SeedSequence(uint8_t value) { sequenceB_ = value; }

  // Source 0xFFFF means the host address. 0 queued, -1 refused.
  int32_t N114L1Write(uint16_t destination, uint16_t source, uint8_t command, int32_t tag, uint16_t length,
                      const void* data, int32_t immediate);
  // l2Destination 0xFF means the low byte of the L1 destination.
  int32_t N114L2Write(uint16_t destination, uint16_t source, uint8_t l1Command, uint8_t l2Command, int32_t tag,
                      uint16_t length, const void* data, uint8_t l2Destination, int32_t immediate);
  // The 8-byte L1 header; raises sequence counter A.
  void MakeN114L1Header(uint8_t* out, uint16_t destination, uint16_t source, uint8_t command, uint16_t length);
  // Appends S and R (frame must have room for two more bytes) and adds 2 to *length.
  static void MakeCheck(uint8_t* frame, int32_t* length);
  // 1 when the last two bytes are S and R of the bytes before them.
  static int32_t CalCheck(const uint8_t* frame, int32_t length);

  // Answer the frame at the start of the received bytes; result back, or -1
  // when the answer cannot be queued.
  int32_t N114L1Ack(int32_t result);
  int32_t N114L1Nak(uint8_t code, int32_t result);
  // Pairs the received frame (its first length bytes) with a queued request:
  // 1 paired (its tag in *tag), 0 only an answered request matched, -1 none.
  int32_t N114OutQueCheck(int32_t length, int32_t* tag);
  // The check chain's member: 0, -1 or the bytes consumed.
  int32_t N114Check(uint32_t status);
  // A reply timer of the entry expired: true when the N114 rules took it
  // (a broadcast poll collecting answers, an L2 request waiting for its
  // answer); output lock held.
  bool N114WaitTimer(int32_t index);

 private:
  int32_t N114Answer(bool nak, uint8_t code, int32_t result);

  FramingHost& host_;
  uint32_t mode_ = 0x11000000;
  uint16_t hostAddress_ = 0xFFFE;
  uint8_t sequenceB_ = 0;
};

}  // namespace quorex
