// Sockets on loopback: CCommCtrl in socket mode (UDP, TCP client, TCP
// server) and CSock's slots, with peers made of the platform's sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "comm/serial/engine.h"
#include "comm/test_owner.h"
#include "platform/base/socket.h"
#include "quorex/comm_ctrl.h"
#include "quorex/serial.h"
#include "quorex/sock.h"
#include "support/wait_until.h"

using testing_support::waitUntil;

namespace {

// Counts of callback events. They are atomic because the port's callback updates them while the
// test polls them through waitUntil.
struct Events {
  std::atomic<int> received{0}, connected{0}, disconnected{0};
};

// The event callback given to CommOpen. The owner value is the Events pointer that the tests pass
// as an HWND, cast back here. Each call counts one of the three events and returns 0.
int32_t countEvent(uint32_t event, intptr_t owner) {
  Events* e = reinterpret_cast<Events*>(owner);
  if (event == kCommEventReceived) ++e->received;
  if (event == kCommEventConnected) ++e->connected;
  if (event == kCommEventDisconnected) ++e->disconnected;
  return 0;
}

// A port nobody listens on now.
uint16_t freePort(platform::SocketKind kind) {
  // Port 0 lets the system choose. The socket closes when s leaves scope, so the returned port was
  // free but is not reserved.
  platform::Socket s;
  EXPECT_TRUE(s.open(kind, 0));
  return s.localPort();
}

// Makes one CommRead into a 2048-byte buffer. A zero or negative result gives an empty string, and
// the error word is copied out only when asked for.
std::string readPacket(CCommCtrl& port, uint32_t* errors = nullptr) {
  char buffer[2048];
  uint32_t e = 0;
  int32_t n = port.CommRead(buffer, sizeof buffer, &e);
  if (errors) *errors = e;
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Does the same for a platform socket, and can also report the sender's address and port.
std::string receiveOn(platform::Socket& s, std::string* from = nullptr, uint16_t* fromPort = nullptr) {
  char buffer[2048];
  int32_t n = s.receiveFrom(buffer, sizeof buffer, from, fromPort);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class SocketPortTest : public ::testing::Test {
 protected:
  // Socket mode with SrvPrtcl 1, the UDP setting in these tests. The receive port is a free one
  // kept in local_, so peers know where to send.
  void openUdp(uint16_t sendPort) {
    port_.SetSocket(1);
    port_.SetSrvPrtcl(1);
    local_ = freePort(platform::kSocketDatagram);
    port_.SetRecvPort(local_);
    port_.SetSendPort(sendPort);
    port_.SetSendAdrsStr("127.0.0.1");
    // countEvent recovers the Events address from the HWND argument.
    ASSERT_EQ(port_.CommOpen(reinterpret_cast<HWND>(&events_), &countEvent), 1);
  }
  Events events_;
  CCommCtrl port_;
  uint16_t local_ = 0;
};

TEST_F(SocketPortTest, UdpBothWaysAnswersTheLastSenderAndReadsOnePacketAtATime) {
  platform::Socket peer;
  ASSERT_TRUE(peer.open(platform::kSocketDatagram, 0));
  openUdp(peer.localPort());
  // Written to the configured peer; the result is 0 for the whole buffer
  // sent, not the byte count a serial line gives.
  uint32_t errors = 99;
  // errors starts at 99, so this check shows that CommWrite cleared it.
  EXPECT_EQ(port_.CommWrite("hello", 5, &errors), 0);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(receiveOn(peer), "hello");

  // A second peer writes; the next write answers it.
  platform::Socket other;
  ASSERT_TRUE(other.open(platform::kSocketDatagram, 0));
  std::string hundred(100, 'x');
  hundred[60] = 'y';
  // A 100-byte packet with a marker at offset 60, so that the split read below can be checked.
  ASSERT_EQ(other.sendTo(hundred.data(), 100, "127.0.0.1", local_), 100);
  ASSERT_EQ(other.sendTo("next", 4, "127.0.0.1", local_), 4);
  ASSERT_TRUE(waitUntil([&] { return events_.received.load() >= 2; }));
  // GetInQue reports the size of the oldest packet only, 100, not the 104 bytes held.
  EXPECT_EQ(port_.GetInQue(), 100);  // the oldest packet only
  char part[60];
  // A 60-byte read takes part of the packet. The other 40 bytes stay and come out on the next
  // read, without running into "next".
  EXPECT_EQ(port_.CommRead(part, 60, &errors), 60);
  EXPECT_EQ(port_.GetInQue(), 40);
  EXPECT_EQ(readPacket(port_), hundred.substr(60));
  EXPECT_EQ(readPacket(port_), "next");
  EXPECT_EQ(readPacket(port_), "");
  // The reply goes to other, the last sender. The port's send address and port now name that peer.
  EXPECT_EQ(port_.CommWrite("back", 4, &errors), 0);
  std::string from;
  uint16_t fromPort = 0;
  EXPECT_EQ(receiveOn(other, &from, &fromPort), "back");
  EXPECT_EQ(fromPort, local_);
  EXPECT_EQ(port_.GetSendPort(), other.localPort());
  EXPECT_EQ(port_.GetSendAdrsStr(), "127.0.0.1");
  // Null data and zero length are both refused with -1.
  EXPECT_EQ(port_.CommWrite(nullptr, 4, &errors), -1);
  EXPECT_EQ(port_.CommWrite("x", 0, &errors), -1);
}

TEST_F(SocketPortTest, AFullRingDropsItsOldestPacketAndSaysSo) {
  openUdp(freePort(platform::kSocketDatagram));
  platform::Socket peer;
  ASSERT_TRUE(peer.open(platform::kSocketDatagram, 0));
  // 300 packets are sent one at a time, each after the port has signalled the one before.
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i);
    ASSERT_EQ(peer.sendTo(n.data(), static_cast<int32_t>(n.size()), "127.0.0.1", local_),
              static_cast<int32_t>(n.size()));
    // Pace the peer on the port's progress so the system's own buffer never overflows.
    ASSERT_TRUE(waitUntil([&] { return events_.received.load() >= i + 1; }));
  }
  uint32_t errors = 0;
  // 255 fit; the 45 oldest made room for the rest, and the port still receives.
  EXPECT_EQ(readPacket(port_, &errors), "45");
  EXPECT_EQ(errors & 0x1u, 0x1u);
  for (int i = 46; i < 300; ++i) ASSERT_EQ(readPacket(port_), std::to_string(i));
  EXPECT_EQ(readPacket(port_), "");
  ASSERT_EQ(peer.sendTo("more", 4, "127.0.0.1", local_), 4);
  ASSERT_TRUE(waitUntil([&] { return port_.GetInQue() == 4; }));
  // The drop is reported only once: the next packet reads with a zero error word.
  EXPECT_EQ(readPacket(port_, &errors), "more");
  EXPECT_EQ(errors, 0u);
}

TEST_F(SocketPortTest, AUdpErrorLeavesThePortListening) {
  openUdp(freePort(platform::kSocketDatagram));
  platform::Socket peer;
  ASSERT_TRUE(peer.open(platform::kSocketDatagram, 0));
  // A datagram larger than a packet fails the receive.
  std::string large(2000, 'L');
  // Its failed receive shows up as 0x400 in the error word read with the next packet, "after".
  ASSERT_EQ(peer.sendTo(large.data(), 2000, "127.0.0.1", local_), 2000);
  ASSERT_EQ(peer.sendTo("after", 5, "127.0.0.1", local_), 5);
  ASSERT_TRUE(waitUntil([&] { return events_.received.load() >= 1; }));
  uint32_t errors = 0;
  EXPECT_EQ(readPacket(port_, &errors), "after");
  EXPECT_EQ(errors, 0x400u);
}

TEST_F(SocketPortTest, TcpClientBothWays) {
  platform::Socket server;
  ASSERT_TRUE(server.open(platform::kSocketStream, 0));
  // A backlog of 1 lets the port's connect finish before the test accepts it.
  ASSERT_TRUE(server.listen(1));
  port_.SetSocket(1);
  port_.SetSrvPrtcl(0);
  // SrvPrtcl 0 with ReqCon 1 makes CommOpen connect to the send address and port.
  port_.SetReqCon(1);
  port_.SetRecvPort(0);
  port_.SetSendPort(server.localPort());
  port_.SetSendAdrsStr("127.0.0.1");
  port_.SetEventMask(kCommEventReceived | kCommEventConnected | kCommEventDisconnected);
  ASSERT_EQ(port_.CommOpen(reinterpret_cast<HWND>(&events_), &countEvent), 1);
  // The connected event is already counted when CommOpen returns, so no wait is needed.
  EXPECT_EQ(events_.connected.load(), 1);
  EXPECT_EQ(port_.IsSockCon(), 1);
  platform::Socket client;
  ASSERT_TRUE(server.accept(&client, nullptr, nullptr));
  uint32_t errors = 0;
  EXPECT_EQ(port_.CommWrite("ping", 4, &errors), 0);
  char buffer[16];
  EXPECT_EQ(client.receive(buffer, sizeof buffer), 4);
  EXPECT_EQ(client.send("pong", 4), 4);
  // Stream bytes show up in GetInQue as they arrive, and the test waits for all four.
  ASSERT_TRUE(waitUntil([&] { return port_.GetInQue() == 4; }));
  EXPECT_EQ(readPacket(port_), "pong");
  client.close();
  // When the peer closes, a disconnected event follows and IsSockCon drops to 0.
  ASSERT_TRUE(waitUntil([&] { return events_.disconnected.load() == 1; }));
  EXPECT_EQ(port_.IsSockCon(), 0);
}

TEST_F(SocketPortTest, TcpServerTakesOneClientAfterAnother) {
  port_.SetSocket(1);
  port_.SetSrvPrtcl(0);
  // With ReqCon 0 the port listens on its receive port for clients.
  port_.SetReqCon(0);
  local_ = freePort(platform::kSocketStream);
  port_.SetRecvPort(local_);
  port_.SetEventMask(kCommEventReceived | kCommEventConnected | kCommEventDisconnected);
  ASSERT_EQ(port_.CommOpen(reinterpret_cast<HWND>(&events_), &countEvent), 1);
  uint32_t errors = 0;
  // Writes fail with -1 until a client has connected.
  EXPECT_EQ(port_.CommWrite("early", 5, &errors), -1);  // no client yet
  for (int round = 1; round <= 2; ++round) {
    platform::Socket client;
    ASSERT_TRUE(client.open(platform::kSocketStream, 0));
    ASSERT_TRUE(client.connect("127.0.0.1", local_));
    ASSERT_TRUE(waitUntil([&] { return events_.connected.load() == round; }));
    std::string text = "client" + std::to_string(round);
    ASSERT_EQ(client.send(text.data(), static_cast<int32_t>(text.size())), static_cast<int32_t>(text.size()));
    ASSERT_TRUE(waitUntil([&] { return port_.GetInQue() > 0; }));
    EXPECT_EQ(readPacket(port_), text);
    // Each round's reply reaches that round's client, and GetSendPort then shows that client's
    // port.
    EXPECT_EQ(port_.CommWrite("ok", 2, &errors), 0);  // to the client of this round
    char buffer[8];
    EXPECT_EQ(client.receive(buffer, sizeof buffer), 2);
    EXPECT_EQ(port_.GetSendPort(), client.localPort());
    client.close();
    // The test waits for the disconnect so that the counters match round before the next client
    // connects.
    ASSERT_TRUE(waitUntil([&] { return events_.disconnected.load() == round; }));
  }
  port_.CommClose();
  EXPECT_EQ(port_.IsOpen(), 0);
}

// The framed port's queue hands each frame to CommWrite and takes any
// result but -1 as sent: over a socket its frames go out in order.
TEST(SocketFramedPort, QueuedFramesGoOutOverUdp) {
  TestOwner owner;
  CSerial serial;
  platform::Socket peer;
  ASSERT_TRUE(peer.open(platform::kSocketDatagram, 0));
  CCommCtrl& port = serial.GetCommCtrl();
  port.SetSocket(1);
  port.SetSrvPrtcl(1);
  port.SetRecvPort(freePort(platform::kSocketDatagram));
  port.SetSendPort(peer.localPort());
  port.SetSendAdrsStr("127.0.0.1");
  ASSERT_EQ(serial.CommOpen(owner.hwnd()), 1);
  for (const char* frame : {"one;", "two;"}) EXPECT_EQ(serial.CommWrite(0, 4, frame), 0);
  quorex::SerialEngine& engine = quorex::engineOf(serial);
  // Pumping the owner lets the engine's timers run; the queue is empty once both frames have gone
  // out.
  EXPECT_TRUE(owner.pumpUntil([&] { return engine.OutHead() == engine.OutTail(); }));
  for (const char* frame : {"one;", "two;"}) {
    char buffer[16];
    // Each receive waits up to kPatienceMs. A negative result is clamped to 0, so the string is
    // built from a length that is never negative.
    const int32_t n = peer.receive(buffer, sizeof buffer, testing_support::kPatienceMs);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max(n, 0))), frame);
  }
  serial.CommClose();
}

TEST(CSockTest, SlotsPostTheirMessagesAndCarryDataBothWays) {
  TestOwner owner;
  CSock sock(owner.hwnd());
  // All 16 slots are opened, and a 17th Open is then refused with nullptr.
  tagQX_SOCK_FIELD* slots[16] = {};
  for (int i = 0; i < 16; ++i) {
    slots[i] = sock.Open(CSock::kUdp, 0);
    ASSERT_NE(slots[i], nullptr);
  }
  EXPECT_EQ(sock.Open(CSock::kUdp, 0), nullptr);  // a 17th
  // Slot 3 reports 0x0E5E as its default message id; the peer sends to its port below.
  EXPECT_EQ(slots[3]->messageId, 0x0E5Eu);
  const uint16_t port3 = slots[3]->socket->localPort();
  ASSERT_EQ(sock.Close(slots[5]), 0);
  // A zero kind is refused even though a slot is free.
  EXPECT_EQ(sock.Open(0, 0), nullptr);  // no kind
  // Opened with an explicit message id, this takes the slot freed by closing slots[5].
  tagQX_SOCK_FIELD* again = sock.Open(CSock::kUdp, 0, 0x0F00);
  // The check passes when a further Open is refused, which shows no slot is left once again has
  // taken the freed one.
  ASSERT_EQ(again, sock.Open(CSock::kUdp, 0) ? nullptr : again);  // slot 5 was the free one
  platform::Socket peer;
  ASSERT_TRUE(peer.open(platform::kSocketDatagram, 0));
  ASSERT_EQ(peer.sendTo("abc", 3, "127.0.0.1", port3), 3);
  // A datagram makes the slot post its message to the owner with wParam 1.
  ASSERT_TRUE(owner.pumpUntil([&] { return owner.delivered(0x0E5E, 1) == 1; }));
  char buffer[8];
  // Reads take 2 bytes, then the remaining 1, then give 0 once empty. A zero-byte buffer is
  // refused with -1.
  EXPECT_EQ(sock.Read(slots[3], buffer, 2), 2);
  EXPECT_EQ(sock.Read(slots[3], buffer, 8), 1);
  EXPECT_EQ(sock.Read(slots[3], buffer, 8), 0);
  EXPECT_EQ(sock.Read(slots[3], buffer, 0), -1);
  // The answer goes back to the last sender.
  EXPECT_EQ(sock.Send(slots[3], 2, "ok"), 0);
  EXPECT_EQ(receiveOn(peer), "ok");
  EXPECT_EQ(sock.Send(slots[3], 0, "ok"), -1);
}

TEST(CSockTest, TcpServerAndClientSlots) {
  TestOwner owner;
  CSock sock(owner.hwnd());
  // Different message ids for the server and client slots let each side's notice be counted apart.
  tagQX_SOCK_FIELD* server = sock.Open(CSock::kTcpServer, freePort(platform::kSocketStream), 0x0F01);
  ASSERT_NE(server, nullptr);
  tagQX_SOCK_FIELD* client = sock.Open(CSock::kTcpClient, 0, 0x0F02);
  ASSERT_NE(client, nullptr);
  // Port 0 is refused.
  EXPECT_EQ(sock.Connect(client, 0, "127.0.0.1"), -1);
  // server->localPort is the port the server slot listens on.
  ASSERT_EQ(sock.Connect(client, server->localPort, "127.0.0.1"), 0);
  EXPECT_EQ(sock.Send(client, 5, "hello"), 0);
  ASSERT_TRUE(owner.pumpUntil([&] { return owner.delivered(0x0F01, 1) == 1; }));
  char buffer[16];
  EXPECT_EQ(sock.Read(server, buffer, sizeof buffer), 5);
  EXPECT_EQ(sock.Send(server, 3, "hey"), 0);
  ASSERT_TRUE(owner.pumpUntil([&] { return owner.delivered(0x0F02, 1) == 1; }));
  EXPECT_EQ(sock.Read(client, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "hey");
  EXPECT_EQ(sock.Close(client), 0);
  EXPECT_EQ(sock.Close(server), 0);
}

}  // namespace
