// Bytes from a serial line through the port's receive pipeline, in every
// frame kind (text, binary with its length and check fields, HDLC, N114 and
// N143), with requests waiting for their replies, and whatever the pipeline
// queues read back as the owner reads it.
//
// Input: the first byte chooses the framing (modulo the table below), the
// second the size of the pieces the bytes arrive in (as reads bring them);
// the rest is the line's bytes.
#include <memory>
#include <string>

#include "comm/serial/engine.h"
#include "comm/test_owner.h"
#include "fuzz/fuzz_support.h"
#include "peers/scripted_serial_device.h"
#include "quorex/serial.h"

namespace {

struct Framing {
  uint32_t defaultMode, n114, n143;
  bool binary;  // SetBinMode with the fields below
  uint32_t bin[3];
  int32_t positions[5];
};

const Framing kFramings[] = {
    {0, 0x11000000, 0x10000000, true, {0x10000000, 0, 0}, {0, 0, 0, 0, 0}},          // text
    {0x300, 0x11000000, 0x10000000, true, {0x10000000, 0, 0}, {0, 0, 0, 0, 0}},      // text, ACK and DLE
    {0x40000, 0x11000000, 0x10000000, true, {0x011F0200, 2, 0xFF}, {2, 1, 3, 4, 1}}, // the SA device
    {0, 0x11000000, 0x10000000, true, {0x102B0100, 2, 0xFF}, {1, 0, 2, 0, 0}},       // lenient sum
    {0x40000, 0x11000000, 0x10000000, true, {0x015F0300, 2, 0xFF}, {1, 4, 2, 0, 1}}, // CRC-16
    {0, 0x10002000, 0x10000000, true, {0x10000000, 0, 0}, {0, 0, 0, 0, 0}},          // HDLC and text
    {0x40000, 0x10000000, 0x10000000, true, {0x011F0200, 2, 0xFF}, {2, 1, 3, 4, 1}}, // HDLC and SA
    {0, 0x11000000, 0x10000000, true, {0x017F0300, 0x12345678, 0xFFFFFFFF}, {3000, -5, 4000, -3, 5000}},
    {0, 0x11000000, 0x10000000, true, {0x10EB0200, 2, 0xFF}, {2, 1, 3, 4, 1}},       // both length widths
    {0, 0x01000000, 0x10000000, false, {}, {}},                                      // N114
    {0, 0x00000000, 0x10000000, false, {}, {}},                                      // N114 with HDLC
    {0, 0x11000000, 0x00000000, false, {}, {}},                                      // N143
    {0, 0x01000000, 0x00000000, false, {}, {}},                                      // N114 and N143
};

struct Line {
  Line() : device(deviceFolder()) {
    owner.onMessage = [this](const TestOwner::Message& m) {
      if (port && m.message == quorex::kTimerMessage) port->TimerProc(static_cast<uint32_t>(m.wParam));
    };
  }
  static std::string deviceFolder() {
    fuzz::quietLibrary();
    return fuzz::scratchFolder();
  }
  void readAll() {
    char buffer[4096];
    for (int entries = 0; entries < 10000; ++entries) {
      uint32_t type = 0, status = 0;
      int32_t tag = 0;
      const int32_t n = port->CommRead(&type, buffer, sizeof buffer, &status, &tag, nullptr);
      if (n < 0 || (n == 0 && type == 0 && tag == 0 && status == 0)) return;
    }
  }
  testing_support::ScriptedSerialDevice device;
  TestOwner owner;
  std::unique_ptr<CSerial> port;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Line line;
  if (size < 2) return 0;
  const Framing& framing = kFramings[data[0] % (sizeof kFramings / sizeof kFramings[0])];
  const size_t piece = 1 + data[1] % 97;
  line.port = std::make_unique<CSerial>();
  CSerial& port = *line.port;
  port.GetCommCtrl().SetSettings((line.device.path() + ",9600,8,N,1,None").c_str());
  port.SetHostAddress(0x2001);
  port.SetPLinkID(0x11223344);
  port.SetHostID(0xAABBCCDD, 0);
  port.SetDefaultTimeOut(60000);
  port.SetDefaultMode(framing.defaultMode);
  port.SetN114Mode(framing.n114);
  port.SetN143Mode(framing.n143);
  if (framing.binary)
    port.SetBinMode(framing.bin[0], framing.bin[1], framing.bin[2], framing.positions[0], framing.positions[1],
                    framing.positions[2], framing.positions[3], framing.positions[4]);
  if (port.CommOpen(line.owner.hwnd()) != 1) {
    line.port.reset();
    return 0;
  }
  // Requests the replies may answer.
  static const char kRequest[] = "\x01\x02\x03\x04";
  if (framing.binary) {
    port.BinWrite(1, 4, kRequest, 1);
    port.CommWrite(0x03000000, 4, "CMD\r", 1, 60000, 2, 2, "O*");
  } else {
    port.N114L1Write(0x2005, 0xFFFF, 0xA8, 3, 4, kRequest);
    port.N114L2Write(0x2005, 0xFFFF, 0x02, 0x40, 4, 4, kRequest);
    port.N143L2Write(0xFE, 5, 4, kRequest, 0, 1, 0);
    port.N143L1Write(6, 0, nullptr, 0xCC, 0, 0);
  }
  for (size_t at = 2; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    quorex::engineOf(port).ReceiveBytes(data + at, static_cast<int32_t>(n), 0);
    line.readAll();
  }
  // The reply time-out of whatever is left half received.
  quorex::SerialEngine& engine = quorex::engineOf(port);
  if (engine.ReceiveTimerId()) engine.OnInTimer(engine.ReceiveTimerId());
  line.readAll();
  line.owner.pumpNow();
  port.CommClose();
  line.owner.pumpNow();
  line.port.reset();
  return 0;
}
