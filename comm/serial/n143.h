// N143Framing: the link framing with 32-bit link IDs, numbered frames and a
// host that acknowledges them (its frames are described in n143.cpp). Owns
// the N143 mode word and options, the link and host IDs, the frame counter,
// the link configuration a configuration frame gives, the N143 link timer,
// and the order of N143 frames in the output queue. The serial engine owns
// one and is the only caller.
#pragma once

#include <cstdint>

#include "comm/serial/framing_host.h"

namespace quorex {

class N143Framing {
 public:
  explicit N143Framing(FramingHost& host) : host_(host) {}

  // --- settings ---
  void SetN143Mode(uint32_t mode) { mode_ = mode; }
  bool IsOff() const { return (mode_ & kFramingOff) != 0; }
  int32_t SetN143Delay(int32_t value);
  int32_t SetN143Twe(int32_t value);
  int32_t SetOutRsvMbr(int32_t value);
  uint32_t SetPLinkID(uint32_t id);
  void SetHostID(uint32_t id, uint8_t number);
  uint32_t GetHostID() const { return hostId_; }
  // At every open the frame counter starts from 0.
  void ResetFrameCounter() { frameCounter_ = 0; }

  // --- frames out (each fails, -1, without a link ID) ---
  int32_t N143L1Write(int32_t tag, uint16_t length, const void* data, uint8_t command, uint8_t byte7,
                      uint8_t priority);
  int32_t N143L1Nak(uint16_t value);
  int32_t N143L2Write(uint8_t element, int32_t tag, uint16_t length, const void* data, uint32_t destination,
                      uint8_t priority, uint32_t value);
  // 0 when an N143 frame with data waits unsent, else 1.
  int32_t N143IsEmpty();
  // The 10-byte L1 header with the link ID; advances the frame counter as the command says.
  void MakeL1Header(uint8_t* out, uint16_t length, uint8_t command, uint8_t byte7, uint8_t priority);
  // Appends the CRC-32 of *length bytes from data and adds 4.
  static void MakeCrc32(uint8_t* data, int32_t* length);

  // --- element lists ---
  // The element after a body of the type, or null for an unknown type. Only
  // for element lists already checked by N143ElementsValid.
  static uint8_t* N143L2NextFrame(uint8_t type, uint8_t* body);
  // Size of the element body at body (of the type) when it fits in the room
  // left, else -1 (unknown type, or a size the frame cannot hold).
  static int32_t N143ElementBodySize(uint8_t type, const uint8_t* body, int32_t room);
  // True when the data frame's element list lies wholly inside the frame.
  static bool N143ElementsValid(const uint8_t* frame, int32_t length);
  // Searching a data frame's element list. The list reads in parts: elements
  // before any 0x01 element go to the host when the frame is this link's own,
  // else to this link, and come from the frame's sender; each 0x01 (0x02)
  // element names the destination (source) of the elements from it on. An
  // ID of 0 stands for the host. Frame lengths are taken from their headers.
  //
  // Index of the first (with last, the final) element of the type (any type
  // for -1) after index after in the part addressed to id, its body in
  // *body; -1 when none, and for empty frames and the link commands 0x95,
  // 0x9C and 0xCA to 0xCC.
  int32_t N143L2Search(uint8_t* frame, int32_t after, int32_t type, uint32_t id, int32_t last, uint8_t** body);
  // Whether the reply answers a request for address of kind (the answer's
  // element type in the high 16 bits, the length in the low 16, 0 meaning
  // 0x10000) in its part addressed to this link from source: 1 fully (0x52
  // elements covering [address, address + length) exactly, a 0xA7 element,
  // or a 0xF6 element with the value address), 0 in part, -1 not at all.
  // *body: the first element of the answer.
  int32_t N143ReadFrameCheck(uint8_t* reply, uint32_t source, uint32_t address, int32_t kind, uint8_t** body);
  // 1 when a 0x01 element of the frame names id, 0 when a later 0x01 element
  // names another as well, -1 when none names id.
  int32_t N143SrcMultiFrameCheck(uint32_t id, uint8_t* frame);
  // Checks every read element (0x55, 0xAF, 0xFE) of a sent request against
  // the reply; *answered keeps a bit for each of the first 32 answered. 2
  // when all are answered now, 1 when this reply answers some, 0 none, -1
  // when the request holds no read element.
  int32_t N143ReadMultiFrameCheck(uint8_t* reply, uint8_t* request, uint32_t* answered);

  // --- receiving (receive lock held) ---
  // The check chain's member: 0, -1 or the bytes consumed.
  int32_t N143Check(uint32_t status);
  // Pairs the received frame (its first length bytes) with the newest sent
  // N143 frame it answers: 1 paired (its tag in *tag), 2 paired and answered
  // whole, -1 none.
  int32_t N143OutQueCheck(int32_t length, int32_t* tag);

  // --- the output queue's N143 steps (output lock held) ---
  // Every new N143 frame starts the link timer again (see N143RestartLinkTimer).
  void N143RestartLinkTimer();
  // Run on every new frame: a new N143 frame is combined into an earlier
  // unsent data frame of its priority and tag, or moved in front of the
  // first less urgent unsent one.
  void OutQuePriorityCheck();
  // Appends the newest data frame's elements to the earlier one: 1, or 0
  // when either is no data frame or the result would pass 16 elements or
  // 270 bytes.
  int32_t OutQueCombineCheck(int32_t earlier, int32_t newest);
  // How long a waiting N143 frame waits before it goes.
  uint32_t N143SendDelay(const OutQueueEntry& e) const;
  // At most the reserve of sent N143 frames are kept ahead of the first unsent one.
  void N143KeepReserve();
  // A reply timer of an N143 frame whose retries are spent: true when taken here.
  bool N143OutTimer(int32_t index);
  // The link timer's expiry: true when id was the link timer.
  bool OnLinkTimer(uint32_t id);
  void StopLinkTimer();
  uint32_t LinkTimerId() const { return linkTimerId_; }

 private:
  // The newest sent N143 frame addressed to the link: true with its tag.
  bool N143NewestSentTo(uint32_t link, int32_t* tag);
  // The CRC-32 of a queued frame after a change to it.
  static void N143Reseal(OutQueueEntry& e);

  FramingHost& host_;
  uint32_t mode_ = kFramingOff;
  int32_t delay_ = 0;
  int32_t twe_ = 0;
  int32_t reserve_ = 16;
  uint32_t linkId_ = 0;
  uint32_t hostId_ = 0;
  uint16_t hostNumber_ = 0;
  uint8_t frameCounter_ = 0;
  // The link configuration a 0xC0 frame from the configuration link gives.
  uint8_t linkConfiguration_[16] = {};
  int32_t linkConfigurationReceived_ = 0;
  uint32_t linkTimerId_ = 0;
  uint8_t linkTimerCounter_ = 0;
};

}  // namespace quorex
