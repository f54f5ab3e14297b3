// The receive pipeline: HDLC frames on the wire and in the receive buffer,
// the check sequences, and what happens to bytes no framing takes.
#include <gtest/gtest.h>

#include <random>

#include "comm/line_fixture.h"
#include "comm/serial/check_sums.h"

namespace {

std::string encode(uint32_t mode, const std::string& data) {
  // Three bytes per data byte plus 16 leaves room for escaping, which at most doubles a byte, plus
  // header, check sequence and flags; one byte of data gets 19.
  std::vector<uint8_t> out(3 * data.size() + 16);
  const int32_t n = quorex::EncodeHDLC(mode, out.data(), reinterpret_cast<const uint8_t*>(data.data()),
                                       static_cast<int32_t>(data.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

// The mode used by frame adds the FF 03 00 header, escaping its control bytes as 7D 23 and 7D 20,
// unless the data already starts with FF 03.
std::string frame(const std::string& content) { return encode(0x03000000, content); }

TEST(Hdlc, EncodesTheExamplesOnTheWire) {
  // Opening flag, 7E escaped as 7D 5E (7E xor 20), the two check sequence bytes, then the closing
  // flag.
  EXPECT_EQ(encode(0x01000000, bytes({0x7E})), bytes({0x7E, 0x7D, 0x5E, 0x81, 0x6A, 0x7E}));
  const std::string withHeader = encode(0x03000000, "A");
  EXPECT_EQ(withHeader.substr(0, 7), bytes({0x7E, 0xFF, 0x7D, 0x23, 0x7D, 0x20, 'A'}));
  EXPECT_EQ(withHeader.back(), '\x7E');
  // Data that already begins with address and control gets no second header.
  EXPECT_EQ(encode(0x03000000, bytes({0xFF, 0x03, 'A'})), encode(0x01000000, bytes({0xFF, 0x03, 'A'})));
  EXPECT_EQ(encode(0x0B000000, "A"), bytes({0xFF, 0x03, 0x00, 'A'}));  // no FCS, no escaping, no flags
}

TEST(Hdlc, CheckSequencesOfTheStandardCheckString) {
  auto check16 = [&](const std::string& s) {
    return quorex::ChkCrc(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()));
  };
  auto check32 = [&](const std::string& s) {
    return quorex::ChkCrc32(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(s.size()));
  };
  // The check sequence is appended low byte first; the reversed order below fails.
  EXPECT_EQ(check16("123456789" + bytes({0x6E, 0x90})), 1);  // CRC-16/X-25 0x906E
  EXPECT_EQ(check16("123456789" + bytes({0x90, 0x6E})), 0);
  EXPECT_EQ(check16(bytes({0xFF, 0xFF})), 0);  // too short to hold an FCS and data
  EXPECT_EQ(check32("123456789" + bytes({0x26, 0x39, 0xF4, 0xCB})), 1);  // CRC-32 0xCBF43926
  EXPECT_EQ(check32("123456788" + bytes({0x26, 0x39, 0xF4, 0xCB})), 0);
  // Four bytes with no data in front give 0.
  EXPECT_EQ(check32(bytes({0, 0, 0, 0})), 0);
}

TEST(Hdlc, DecodeUndoesEncodeAndLeavesForeignEscapesAlone) {
  auto decode = [&](const std::string& wire) {
    uint8_t out[quorex::kReceiveBufferSize];
    const int32_t n = quorex::DecodeHDLC(reinterpret_cast<const uint8_t*>(wire.data()),
                                         static_cast<int32_t>(wire.size()), out);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  };
  // 7D 41 is not an escape pair the encoder writes, so both bytes pass through unchanged.
  EXPECT_EQ(decode(bytes({0x7E, 0x41, 0x7D, 0x41, 0x42, 0x7E})), bytes({0x41, 0x7D, 0x41, 0x42}));
  // 7D 5E gives 7E, 7D 5D gives 7D and 7D 20 gives 00; nothing is stripped, since these bytes hold
  // no check sequence.
  EXPECT_EQ(decode(bytes({0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x7D, 0x20, 0x7E})), bytes({0x7E, 0x7D, 0x00}));

  // A fixed seed makes the 300 random bodies, each 1 to 600 bytes, the same on every run.
  std::mt19937 random(1234);
  for (int run = 0; run < 300; ++run) {
    std::string data(1 + random() % 600, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string wire = encode(0x01000000, data);
    // Bound: 2 bytes per data byte, 2 flags, and 4 for a check sequence whose two bytes are both
    // escaped, so 2n + 6.
    ASSERT_LE(wire.size(), 2 * data.size() + 6);
    const std::string body = decode(wire);
    // Decoding keeps the two check sequence bytes at the end, which ChkCrc then checks over the
    // whole body.
    ASSERT_EQ(body.size(), data.size() + 2);
    ASSERT_EQ(body.substr(0, data.size()), data);
    ASSERT_EQ(quorex::ChkCrc(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size())), 1);
  }
}

class ReceivePipelineTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    serial_->SetN114Mode(0x10000000);  // N114 off and HDLC frames expected at any time
    // 60 s is far longer than these tests take, so <Receive Time Out> in the log comes only from
    // the 150 ms frame cut.
    serial_->SetReceiveTimeOut(60000);
    open();
  }
};

TEST_F(ReceivePipelineTest, HdlcFramesAreUnwrappedForTheTextCheck) {
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::pair<uint32_t, std::string>> out;
  } cases[] = {
      {"one frame", frame("OK\r"), {{0, std::string("OK\0", 3)}}},
      {"two frames", frame("A\r") + frame("B\r"), {{0, std::string("A\0", 2)}, {0, std::string("B\0", 2)}}},
      {"a line in front", "AB\r" + frame("CD\r"), {{0, std::string("AB\0", 3)}, {0, std::string("CD\0", 3)}}},
      // What no check takes in front of a frame cannot be completed once the
      // frame is there: the frame moves to the front in its place.
      {"a cut-off line in front", "AB" + frame("CD\r"), {{0, std::string("CD\0", 3)}}},
      {"flag in front", bytes({0x7E}) + frame("E\r"), {{0, std::string("E\0", 2)}}},
      {"body no check takes", frame("XY"), {{0x4000, "XY"}}},
      {"link control", encode(0x01000000, bytes({0xFF, 0x03, 0xC0, 0x21, 0x01})), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries are cleared per case so the counts are per case; the log is shared and checked once
    // after all cases.
    entries_.clear();
    feed(c.in);
    ASSERT_EQ(entries_.size(), c.out.size());
    for (size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(entries_[i].type, c.out[i].first);
      EXPECT_EQ(entries_[i].data, c.out[i].second);
    }
    // Every case must leave the receive buffer empty, whether its bytes went to entries or only to
    // the log.
    EXPECT_EQ(engine().ReceivedCount(), 0);
  }
  const std::string text = log();
  EXPECT_NE(text.find("<HDLC Frame Error>"), std::string::npos);
  EXPECT_NE(text.find("<Link Control Protocol>"), std::string::npos);
  EXPECT_EQ(text.find("<Receive Time Out>"), std::string::npos);
}

TEST_F(ReceivePipelineTest, FrameWithABadCheckSequenceIsHandedOverAsAnError) {
  std::string bad = frame("OK\r");
  // frame("OK\r") is 7E FF 7D 23 7D 20 'O' 'K' …, so index 7 is 'K' (0x4B), which becomes 0x4A.
  bad[7] = static_cast<char>(bad[7] ^ 0x01);  // 'K' becomes 'J'
  feed(bad + frame("GO\r"));
  ASSERT_EQ(entries_.size(), 2u);
  EXPECT_EQ(entries_[0].type, 0x4000u);
  // The error entry holds the decoded frame, header included; only its first six bytes are
  // compared.
  EXPECT_EQ(entries_[0].data.substr(0, 6), bytes({0xFF, 0x03, 0x00, 'O', 'J', '\r'}));
  EXPECT_EQ(entries_[1].data, std::string("GO\0", 3));
  EXPECT_NE(log().find("<CRC Error>"), std::string::npos);
}

TEST_F(ReceivePipelineTest, FrameWithoutItsClosingFlagIsCutAfter150ms) {
  // Nine bytes: the flag, the escaped header and "LAT", with no closing flag.
  const std::string open = frame("LATE\r").substr(0, 9);
  feed(open);
  EXPECT_TRUE(entries_.empty());
  // The entry comes from the owner's timer, so the owner is pumped and read until something is
  // queued.
  ASSERT_TRUE(owner_->pumpUntil([&] { readAll(); return !entries_.empty(); }));
  EXPECT_EQ(entries_[0].type, 0x8000u);
  EXPECT_EQ(entries_[0].data, open);
  EXPECT_NE(log().find("<Receive Time Out>"), std::string::npos);
}

TEST_F(ReceivePipelineTest, PortErrorsNoCarrierAndOverflowAreReported) {
  // The status handed in with the bytes is copied to the entry's status.
  feed("XY", 0x0004);  // a parity error came with the bytes
  ASSERT_EQ(entries_.size(), 1u);
  EXPECT_EQ(entries_[0].type, 0x4000u);
  EXPECT_EQ(entries_[0].data, "XY");
  EXPECT_EQ(entries_[0].status, 0x0004u);
  EXPECT_NE(log().find("<Comm Error>"), std::string::npos);

  serial_->SetN114Mode(0x11002000);
  // With this mode, NO CARRIER after other bytes is handed over whole as a 0x2000 entry.
  feed("xxNO CARRIER\r");
  ASSERT_EQ(entries_.size(), 2u);
  EXPECT_EQ(entries_[1].type, 0x2000u);
  EXPECT_EQ(entries_[1].data, "xxNO CARRIER\r");

  // Held bytes that the new ones do not fit behind reach the owner, not the floor.
  feed(std::string(4000, 'A'));
  feed(std::string(200, 'B'));
  ASSERT_EQ(entries_.size(), 3u);
  EXPECT_EQ(entries_[2].type, 0x8000u);
  EXPECT_EQ(entries_[2].data, std::string(4000, 'A'));
  EXPECT_EQ(engine().ReceivedCount(), 200);
}

TEST_F(LineTest, HdlcCommandAndReplyOverTheLine) {
  open();
  // The device answers with frame("pong\r") 20 ms after it has taken the first 8 bytes of the PING
  // frame.
  device_->onReceive(frame("PING\r").substr(0, 8), frame("pong\r"), 20);
  ASSERT_EQ(serial_->CommWrite(0x03000000, 5, "PING\r", 1, 5000, 61, 4, "PONG"), 0);
  ASSERT_TRUE(waitEntries(1));
  EXPECT_EQ(device_->received(), frame("PING\r"));
  EXPECT_EQ(entries_[0].type, 0u);
  EXPECT_EQ(entries_[0].data, std::string("pong\0", 5));
  // The entry carries the tag passed to CommWrite, which is how the reply is tied to its command.
  EXPECT_EQ(entries_[0].tag, 61);
  EXPECT_TRUE(queueEmpty());
}

}  // namespace
