// TextFraming: lines ended by a carriage return, matched against the text
// command in progress (described in text.cpp). Keeps no state of its own:
// its options are the object's default mode. The serial engine owns one and
// is the only caller.
#pragma once

#include <cstdint>

#include "comm/serial/framing_host.h"

namespace quorex {

class TextFraming {
 public:
  explicit TextFraming(FramingHost& host) : host_(host) {}

  // The check chain's member: 0, -1 or the bytes consumed.
  int32_t TextCheck(uint32_t status);
  // Skipping leading line feeds: the position after the first other byte
  // of the received bytes when it equals value, else 0.
  int32_t TextCheckFind(uint8_t value);

 private:
  FramingHost& host_;
};

}  // namespace quorex
