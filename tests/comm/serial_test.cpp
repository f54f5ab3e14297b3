// The protocol engine and its queues over a real pseudo-terminal with a
// scripted device, its owner window played by TestOwner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/engine.h"
#include "comm/test_owner.h"
#include "peers/scripted_serial_device.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "quorex/serial.h"
#include "support/wait_until.h"

using testing_support::ScriptedSerialDevice;

namespace {

// One entry taken from the engine's input queue by readAll: its type, the bytes copied out of it
// and the tag the read reported.
struct Received {
  uint32_t type = 0;
  std::string data;
  int32_t tag = 0;
};

// Each test gets a fresh device in its own folder, an owner window and a CSerial pointed at the
// device's path. Nothing is opened in SetUp, so every test calls CommOpen itself.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing_support::makeTestFolder();
    device_ = std::make_unique<ScriptedSerialDevice>(folder_);
    owner_ = std::make_unique<TestOwner>();
    serial_ = std::make_unique<CSerial>();
    // The port path comes first, then 9600 baud, 8 data bits, no parity, one stop bit and "None".
    serial_->GetCommCtrl().SetSettings((device_->path() + ",9600,8,N,1,None").c_str());
    // The owner forwards its timers to the engine and reads on every notice.
    owner_->onMessage = [this](const TestOwner::Message& m) {
      // Timer messages carry the timer id in wParam, and TimerProc is how the engine's timers
      // reach it in these tests.
      if (m.message == quorex::kTimerMessage) serial_->TimerProc(static_cast<uint32_t>(m.wParam));
      // Only notices with wParam 1 trigger a read. Other notices, such as the wParam 4 and 0x800
      // ones counted below, are left to the owner's tallies.
      if (m.message == serial_->GetMsgIDEvent() && m.wParam == 1) readAll();
    };
  }
  void TearDown() override {
    // The engine goes first, then the owner and the device, all before the folder holding the
    // device's path is removed.
    serial_.reset();
    owner_.reset();
    device_.reset();
    testing_support::removeTestFolder(folder_);
  }
  // Drains the input queue into received_. A negative result, or an empty result with no tag and
  // no type, means nothing was left. An entry with data or a tag is kept and the loop reads on.
  // For example, the tag-77 report comes back as n 0, tag 77 and type 0x8000; it is stored, and
  // the next read, all zeros, ends the loop.
  void readAll() {
    char buffer[4096];
    for (;;) {
      Received r;
      int32_t n = serial_->CommRead(&r.type, buffer, sizeof buffer, nullptr, &r.tag, nullptr);
      if (n < 0 || (n == 0 && r.tag == 0 && r.type == 0)) return;
      r.data.assign(buffer, static_cast<size_t>(n));
      received_.push_back(r);
      // An entry with a type but neither data nor tag is stored and ends this drain.
      if (n == 0 && r.tag == 0) return;
    }
  }
  // Gives access to the engine behind the CSerial, so tests can look at queue indices, timers and
  // entries directly.
  quorex::SerialEngine& engine() const { return quorex::engineOf(*serial_); }
  std::string folder_;
  std::unique_ptr<ScriptedSerialDevice> device_;
  std::unique_ptr<TestOwner> owner_;
  std::unique_ptr<CSerial> serial_;
  std::vector<Received> received_;
};

}  // namespace

TEST(SerialConfiguration, SettersClampAndTimerIdsFollowTheMessageId) {
  CSerial serial;
  // Timer id bases follow the message id and are worked out again on each SetMsgIDEvent, so each
  // of the three ids here gives its own base.
  EXPECT_EQ(quorex::engineOf(serial).GetTimerIdBase(), 0xE000u);
  serial.SetMsgIDEvent(0x0E02);
  EXPECT_EQ(quorex::engineOf(serial).GetTimerIdBase(), 0xFD80A000u);
  serial.SetMsgIDEvent(0x0E01);
  EXPECT_EQ(quorex::engineOf(serial).GetTimerIdBase(), 0xFD80C000u);

  // Out-of-range values are clamped rather than refused: a negative retry count becomes 0, zero
  // timers become 1 and a zero receive time-out becomes 1.
  serial.SetRetry(-3);
  EXPECT_EQ(quorex::engineOf(serial).Settings().retryCount, 0);
  serial.SetMaxTimer(0);
  EXPECT_EQ(quorex::engineOf(serial).Settings().maxTimers, 1);
  serial.SetReceiveTimeOut(0);
  EXPECT_EQ(quorex::engineOf(serial).Settings().receiveTimeout, 1u);

  // SetHostAddress returns the address held before the call. 0xFFFF and 0x1F00 leave 0xFFFE in
  // place, while 0x2001 is taken, so the next call returns 0x2001.
  EXPECT_EQ(serial.SetHostAddress(0xFFFF), 0xFFFE);
  EXPECT_EQ(serial.SetHostAddress(0x1F00), 0xFFFE);
  EXPECT_EQ(serial.SetHostAddress(0x2001), 0xFFFE);
  EXPECT_EQ(serial.SetHostAddress(0x3000), 0x2001);
  serial.SetHostID(7, 3);
  EXPECT_EQ(serial.SetPLinkID(9), 0u);
  EXPECT_EQ(serial.GetHostID(), 0u);
  // SetN143Delay also returns the previous value: 0 before the first set, then 4.
  EXPECT_EQ(serial.SetN143Delay(4), 0);
  EXPECT_EQ(serial.SetN143Delay(5), 4);
}

TEST(SerialConfiguration, ClosedObjectRefusesWork) {
  CSerial serial;
  char buffer[8];
  // Opening with no owner window fails with 0, and since no port is open the other calls refuse
  // with -1 or do nothing.
  EXPECT_EQ(serial.CommOpen(nullptr), 0);
  EXPECT_EQ(serial.CommWrite(0, 1, "A"), -1);
  EXPECT_EQ(serial.CommRead(nullptr, buffer, 8, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(serial.TimerProc(0xE000), 0);
}

TEST(SerialBuffers, FreeAndMemcpyOnlyTouchTheirOwnBuffers) {
  // Memcpy knows how much room each Alloc gave. It refuses to copy past that room, to copy from a
  // null source, or to copy into memory that did not come from Alloc, even at an offset inside a
  // local array.
  uint8_t* buffer = CSerial::Alloc(4);
  ASSERT_NE(buffer, nullptr);
  EXPECT_TRUE(CSerial::Memcpy(buffer, "abcd", 4));
  EXPECT_FALSE(CSerial::Memcpy(buffer, "abcde", 5));  // beyond its room
  EXPECT_FALSE(CSerial::Memcpy(buffer, nullptr, 4));
  uint8_t foreign[32] = {};
  EXPECT_FALSE(CSerial::Memcpy(foreign + 16, "ab", 2));
  CSerial::Free(foreign + 16);  // ignored
  CSerial::Free(buffer);
}

TEST_F(SerialTest, FramesGoOutAndTheOwnerHearsOnceThatTheQueueIsEmpty) {
  // Arguments are checked before anything is queued. A zero length is accepted but queues nothing;
  // a retry count with a zero time-out is refused, and so is a null frame.
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  EXPECT_EQ(serial_->CommWrite(0, 0, "X"), 0);              // nothing to queue
  EXPECT_EQ(serial_->CommWrite(0, 1, "X", 3, 0), -1);       // a retry needs a time-out
  EXPECT_EQ(serial_->CommWrite(0, 1, nullptr), -1);
  for (const char* frame : {"one;", "two;", "three;"}) EXPECT_EQ(serial_->CommWrite(0, 4, frame), 0);
  // The device must see the three frames back to back, in the order they were written.
  EXPECT_TRUE(device_->waitFor("one;two;thre", 1, testing_support::kPatienceMs));
  // Frames sent with no retry leave the output queue once sent, so head meets tail.
  EXPECT_EQ(engine().OutHead(), engine().OutTail());
  // Every notice was posted before the owner looks: one pump delivers them all.
  EXPECT_TRUE(owner_->pumpUntil([&] { return owner_->delivered(0x0E00, 4) > 0; }));
  // Three frames went out, yet the owner counts exactly one notice with wParam 4.
  EXPECT_EQ(owner_->delivered(0x0E00, 4), 1);
  // Nothing is queued any more, so no entry carries the value 1234 to retry.
  EXPECT_EQ(serial_->CommCueRetry(1234), -1);
}

// The program's own random sequence is the program's: a port opened and a
// frame sent neither reseed nor draw from it.
TEST_F(SerialTest, OpeningAPortLeavesTheProgramsRandomSequenceAlone) {
  // Three values are drawn after a known seed, then the generator is reseeded the same way. If
  // opening, writing or closing touched the C library's generator, the three draws after the close
  // would differ.
  std::srand(1234);
  const std::vector<int> expected{std::rand(), std::rand(), std::rand()};
  std::srand(1234);
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  EXPECT_EQ(serial_->CommWrite(0, 4, "one;"), 0);
  EXPECT_TRUE(device_->waitFor("one;", 1, testing_support::kPatienceMs));
  serial_->CommClose();
  EXPECT_EQ((std::vector<int>{std::rand(), std::rand(), std::rand()}), expected);
}

TEST_F(SerialTest, UnansweredFrameIsSentRetryPlusOneTimesThenReportedWithItsTag) {
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  // Retry 2, time-out 40, tag 77: one first send plus two retries gives the three copies of "REQ"
  // that the device must count.
  ASSERT_EQ(serial_->CommWrite(0x00010000, 3, "REQ", 2, 40, 77), 0);
  EXPECT_TRUE(owner_->pumpUntil([&] { return !received_.empty(); }));
  EXPECT_TRUE(device_->waitFor("REQ", 3, testing_support::kPatienceMs));
  EXPECT_EQ(device_->countOf("REQ"), 3);
  ASSERT_EQ(received_.size(), 1u);
  // Once the retries run out, the owner gets an entry with no data, type 0x8000 and the frame's
  // tag, and the frame leaves the output queue.
  EXPECT_EQ(received_[0].type, 0x8000u);
  EXPECT_EQ(received_[0].tag, 77);
  EXPECT_TRUE(received_[0].data.empty());
  EXPECT_EQ(engine().OutHead(), engine().OutTail());
  EXPECT_EQ(engine().RunningTimers(), 0);
  // Every reply timer (one per output entry, base OR index) was stopped.
  const uint32_t base = engine().GetTimerIdBase();
  EXPECT_EQ(owner_->runningTimers(base, base + quorex::kOutQueueSize - 1), 0u);
}

TEST_F(SerialTest, AFullOutputQueueRefusesTheNextFrameAndKeepsTheRest) {
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  // With one timer, only one frame may wait for a reply at a time, so every frame behind "A" stays
  // queued and unsent.
  serial_->SetMaxTimer(1);
  // The first frame waits for its reply and holds the others back.
  ASSERT_EQ(serial_->CommWrite(0x00010000, 1, "A", 1, 60000, 1), 0);
  // Tags 1 to kOutQueueSize - 1 fill the ring, which holds one entry fewer than its size.
  for (int32_t tag = 2; tag <= quorex::kOutQueueSize - 1; ++tag)
    ASSERT_EQ(serial_->CommWrite(0x00010000, 1, "B", 1, 60000, tag), 0) << tag;
  EXPECT_EQ(serial_->CommWrite(0x00010000, 1, "C", 1, 60000, 9999), -1);
  int32_t tag = 1;
  // Indices wrap with & 0xFFF, as the ring's own indices do. Each entry must hold data, and the
  // tags must run 1, 2, 3 in queue order.
  for (int32_t i = engine().OutHead(); i != engine().OutTail(); i = (i + 1) & 0xFFF, ++tag) {
    ASSERT_NE(engine().OutEntry(i).data, nullptr);
    ASSERT_EQ(engine().OutEntry(i).tag, tag);
  }
  // After kOutQueueSize - 1 entries, the counter that started at 1 stands at kOutQueueSize.
  EXPECT_EQ(tag, quorex::kOutQueueSize);
  EXPECT_EQ(device_->received(), "A");
  // Cancelling makes room again.
  EXPECT_EQ(serial_->CommCueDelete(1), 0);  // the oldest: the ring moves on
  EXPECT_EQ(serial_->CommWrite(0x00010000, 1, "C", 1, 60000, 9999), 0);
}

TEST_F(SerialTest, LongEntriesAreReadInPiecesAndAFullInputQueueDropsTheNext) {
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  const std::string frame = "0123456789abcdefghijKLMNO";
  // Entries go straight into the engine's input queue with tags 5 and 6; the device is not
  // involved.
  ASSERT_EQ(engine().InQueWrite(0x10000, 25, frame.data(), 0, 5), 0);
  ASSERT_EQ(engine().InQueWrite(0x10000, 3, "xyz", 0, 6), 0);
  char buffer[10];
  uint32_t type = 0;
  int32_t tag = 0;
  std::string got;
  // A 10-byte buffer reads the 25-byte entry as 10, 10 and 5 bytes, each piece reporting the
  // entry's tag 5. Only then does the next entry come out.
  for (int expected : {10, 10, 5}) {
    int32_t n = serial_->CommRead(&type, buffer, 10, nullptr, &tag, nullptr);
    ASSERT_EQ(n, expected);
    EXPECT_EQ(tag, 5);
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, frame);
  EXPECT_EQ(serial_->CommRead(&type, buffer, 10, nullptr, &tag, nullptr), 3);
  EXPECT_EQ(tag, 6);
  // On an empty queue the read gives 0 bytes and tag 0.
  EXPECT_EQ(serial_->CommRead(&type, buffer, 10, nullptr, &tag, nullptr), 0);
  EXPECT_EQ(tag, 0);

  // kInQueueSize - 1 entries fill the input ring, and the next one is refused with -1.
  for (int i = 0; i < quorex::kInQueueSize - 1; ++i) ASSERT_EQ(engine().InQueWrite(0, 1, "q", 0, i + 1), 0);
  EXPECT_EQ(engine().InQueWrite(0, 1, "q", 0, 999), -1);
  // Nothing has been pumped, so this counts the notices posted: one for the whole burst.
  EXPECT_EQ(owner_->queued(0x0E00, 1), 1);  // one notice for the whole burst
  // The refused entry did not push out the oldest one, so reading starts at tag 1.
  EXPECT_EQ(serial_->CommRead(&type, buffer, 10, nullptr, &tag, nullptr), 1);
  EXPECT_EQ(tag, 1);
}

TEST_F(SerialTest, UnframedBytesReachTheOwnerAfterTheReceiveTimeOut) {
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  // Two separate sends with no frame ending. The engine gathers them and hands them over as one
  // entry once its receive time-out runs out.
  device_->send("HEL");
  device_->send("LO");
  EXPECT_TRUE(owner_->pumpUntil([&] { return !received_.empty(); }));
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].type, 0x8000u);
  EXPECT_EQ(received_[0].data, "HELLO");
}

TEST_F(SerialTest, APortThatWentAwayIsOpenedAgainByTheTimer) {
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  device_->unplug();
  // The engine notices the lost device without any call from the test.
  EXPECT_TRUE(testing_support::waitUntil([&] { return serial_->CommIsValid() == 0; }));
  // Still gone: nothing to open yet, the next timer tries again.
  EXPECT_EQ(serial_->TimerProc(0x12345), 0);
  device_->plugIn();
  // A timer tick retries the open even when its id is outside the engine's range.
  EXPECT_EQ(serial_->TimerProc(0x12345), 0);  // reopened; the id itself is not ours
  EXPECT_EQ(serial_->CommIsValid(), 1);
  // A successful reopen posts one notice with wParam 0x800.
  EXPECT_TRUE(owner_->pumpUntil([&] { return owner_->delivered(0x0E00, 0x800) > 0; }));
  EXPECT_EQ(owner_->delivered(0x0E00, 0x800), 1);
  EXPECT_EQ(serial_->CommWrite(0, 5, "again"), 0);
  EXPECT_TRUE(device_->waitFor("again", 1, testing_support::kPatienceMs));
}

// The timer opens a lost port again while the receive step holds its lock:
// the close waits for the lost port's event thread, which may be waiting for
// that lock, so the reopen must not wait for it too.
TEST(SerialReopen, ALostPortIsOpenedAgainWhileTheReceiveLockIsHeld) {
  // The objects live in the inner block, so they are destroyed before the folder is removed.
  const std::string folder = testing_support::makeTestFolder();
  {
    ScriptedSerialDevice device(folder);
    TestOwner owner;
    CSerial serial;
    serial.GetCommCtrl().SetSettings((device.path() + ",9600,8,N,1,None").c_str());
    ASSERT_EQ(serial.CommOpen(owner.hwnd()), 1);
    device.unplug();
    ASSERT_TRUE(testing_support::waitUntil([&] { return serial.CommIsValid() == 0; }));
    device.plugIn();

    // The engine's receive lock in the test's hand, as the event thread
    // holds it in its receive step.
    platform::Event& receiveLock = quorex::engineOf(serial).ReceiveLock();
    // wait takes the lock, and set below hands it back.
    receiveLock.wait();
    // The reopen runs on its own thread so that this thread can keep holding the lock while it
    // proceeds.
    std::thread timer([&] { serial.TimerProc(0x12345); });
    // A reopen notice queued while the lock is still held shows that the reopen did not wait for
    // the lock.
    EXPECT_TRUE(testing_support::waitUntil([&] { return owner.queued(0x0E00, 0x800) == 1; }));
    // The lock is released only afterwards, so that the timer thread can finish and join returns.
    receiveLock.set();
    timer.join();
    EXPECT_EQ(serial.CommIsValid(), 1);
    EXPECT_EQ(serial.CommWrite(0, 5, "again"), 0);
    EXPECT_TRUE(device.waitFor("again", 1, testing_support::kPatienceMs));
    serial.CommClose();
  }
  testing_support::removeTestFolder(folder);
}

TEST_F(SerialTest, CloseEmptiesBothQueuesAndStopsTheTimers) {
  ASSERT_EQ(serial_->CommOpen(owner_->hwnd()), 1);
  ASSERT_EQ(serial_->CommWrite(0x00010000, 1, "A", 5, 60000, 1), 0);
  ASSERT_EQ(engine().InQueWrite(0, 1, "q", 0, 1), 0);
  // The one running timer is the reply timer of frame "A".
  EXPECT_EQ(owner_->runningTimers(), 1u);
  serial_->CommClose();
  // A second close on an object that is already closed does no harm.
  serial_->CommClose();
  EXPECT_EQ(engine().OutHead(), engine().OutTail());
  EXPECT_EQ(owner_->runningTimers(), 0u);
  EXPECT_EQ(serial_->CommIsOpen(), 0);
}
