// BinaryFraming: the configurable binary framing (its frame and mode word
// are described in binary.cpp). Owns the mode word and the seven values of
// SetBinMode; the serial engine owns one and is the only caller.
#pragma once

#include <cstdint>

#include "comm/serial/framing_host.h"

namespace quorex {

class BinaryFraming {
 public:
  explicit BinaryFraming(FramingHost& host) : host_(host) {}

  void SetBinMode(uint32_t mode, uint32_t header, uint32_t mask, int32_t seqPos, int32_t nakPos, int32_t lenPos,
                  int32_t lenAdjust, int32_t checkStart);
  bool IsOff() const { return (mode_ & kFramingOff) != 0; }

  // Completes the frame (sequence byte, length field, check bytes) and
  // queues it with the object's retry count and default time-out; immediate
  // sends it without waiting for a free line. 0 queued, -1 refused.
  int32_t BinWrite(int32_t tag, uint16_t length, const void* data, int32_t immediate);
  // The check chain's member: 0 (not mine, or not complete), -1 (broken) or
  // the bytes consumed after queueing what they carry.
  int32_t BinCheck(uint32_t status);
  // 1 the received frame (the first length bytes received) answers a
  // request (its tag in *tag), 0 it only matches one already answered, -1 none.
  int32_t BinOutQueCheck(int32_t length, int32_t* tag);

 private:
  FramingHost& host_;
  uint32_t mode_ = kFramingOff;
  uint32_t header_ = 0;
  uint32_t mask_ = 0;
  int32_t sequencePos_ = 0;
  int32_t nakPos_ = 0;
  int32_t lengthPos_ = 0;
  int32_t lengthAdjust_ = 0;
  int32_t checkStart_ = 0;
};

}  // namespace quorex
