#include "lib/core/handle_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zemta::HandleTable;

TEST(HandleTable, FindsLiveObjectsAndNothingElse) {
  HandleTable<int> table(0x25340000, 0xFFFF, 4);
  uint32_t a = table.add(std::make_unique<int>(1));
  uint32_t b = table.add(std::make_unique<int>(2));
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a & 0xFFFF0000u, 0x25340000u);
  EXPECT_EQ(*table.find(a), 1);
  EXPECT_EQ(*table.find(b), 2);
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.find(0x12340000 | (a & 0xFFFF)), nullptr);  // another family's check word
  EXPECT_EQ(table.find(0x25340000 | 0x00FF), nullptr);          // a slot past the table
  table.add(std::make_unique<int>(3));
  table.add(std::make_unique<int>(4));
  EXPECT_EQ(table.add(std::make_unique<int>(5)), 0u);  // full
}

TEST(HandleTable, AStaleHandleDoesNotReachTheSlotsNextObject) {
  HandleTable<int> table(0x42540000, 0xFFFF, 256);
  uint32_t old = table.add(std::make_unique<int>(1));
  table.remove(old);
  EXPECT_EQ(table.find(old), nullptr);
  uint32_t reused = table.add(std::make_unique<int>(2));
  EXPECT_NE(reused, old);
  EXPECT_EQ(table.find(old), nullptr);
  EXPECT_EQ(table.remove(old), nullptr);
  EXPECT_EQ(*table.find(reused), 2);
}

TEST(HandleTable, GenerationsStayInsideTheSlotBits) {
  // 32 slots in a mask of 0xFF: 6 bits number the slot, 2 count generations.
  HandleTable<int> table(0x5A500000, 0xFF, 32);
  for (int round = 0; round < 10; ++round) {
    uint32_t h = table.add(std::make_unique<int>(round));
    EXPECT_EQ(h & 0xFFFFFF00u, 0x5A500000u);
    EXPECT_EQ(*table.find(h), round);
    table.remove(h);
  }
}

}  // namespace

namespace {

struct Tagged {
  int value = 0;
  bool sound = true;  // the object's own check word
};
struct IsSound {
  bool operator()(const Tagged& object) const { return object.sound; }
};
using AddressTable = HandleTable<Tagged, zemta::AddressHandles<Tagged, IsSound>>;

TEST(HandleTable, AnAddressHandleIsFoundOnlyInTheTableAndWhileItsObjectPassesItsCheck) {
  AddressTable table(zemta::AddressHandles<Tagged, IsSound>(), zemta::SlotGrowth{0, 1, 3, false, true});
  const void* a = table.add(std::make_unique<Tagged>(Tagged{1}));
  const void* b = table.add(std::make_unique<Tagged>(Tagged{2}));
  const void* c = table.add(std::make_unique<Tagged>(Tagged{3}));
  EXPECT_EQ(a, table.at(0));
  EXPECT_EQ(table.add(std::make_unique<Tagged>()), nullptr);  // the limit
  Tagged outsider;
  EXPECT_EQ(table.find(&outsider), nullptr);
  EXPECT_EQ(table.find(nullptr), nullptr);

  table.find(b)->sound = false;
  EXPECT_EQ(table.find(b), nullptr);
  ASSERT_NE(table.remove(b), nullptr);  // removal goes by the handle alone
  EXPECT_EQ(table.remove(b), nullptr);

  // The gap closes up: the survivors keep their order, a new object goes last.
  EXPECT_EQ(table.slotCount(), 2u);
  EXPECT_EQ(table.at(1), c);
  const void* d = table.add(std::make_unique<Tagged>(Tagged{4}));
  EXPECT_EQ(table.at(2), d);
  EXPECT_EQ(table.find(c)->value, 3);
}

// Counts handles down from the top of the high word, slot in the low word.
struct Countdown {
  using Handle = uint32_t;
  uint32_t serial = 0;
  Handle none() const { return 0; }
  Handle issue(size_t slot, Handle, const int&) { return static_cast<uint32_t>(slot) | (--serial << 16); }
  size_t slotOf(Handle handle) const { return handle & 0xFFFF; }
  bool accepts(Handle, const int&) const { return true; }
};

TEST(HandleTable, GrowsInStepsToItsLimitAndGivesItsSlotsBackWhenEmpty) {
  HandleTable<int, Countdown> table(Countdown{}, zemta::SlotGrowth{0, 2, 5, true, false});
  EXPECT_EQ(table.slotCount(), 0u);
  std::vector<uint32_t> handles;
  for (int i = 0; i < 5; ++i) handles.push_back(table.add(std::make_unique<int>(i)));
  EXPECT_EQ(table.slotCount(), 5u);  // 2, 4, then the limit
  EXPECT_EQ(table.add(std::make_unique<int>(9)), 0u);
  EXPECT_EQ(handles[0], 0xFFFF0000u);
  EXPECT_EQ(handles[4], 0xFFFB0004u);

  // A reserved object has a slot but no handle until it is published.
  table.remove(handles[2]);
  const size_t slot = table.reserve(std::make_unique<int>(7));
  EXPECT_EQ(slot, 2u);
  EXPECT_EQ(table.find(handles[2]), nullptr);
  const uint32_t published = table.publish(slot);
  EXPECT_EQ(*table.find(published), 7);

  for (size_t i = 0; i < 5; ++i) table.removeAt(i);
  EXPECT_EQ(table.slotCount(), 0u);
}

}  // namespace
