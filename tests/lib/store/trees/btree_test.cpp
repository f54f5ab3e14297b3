/*
 * Exercises the B-tree index file through its C calls and checks both the answers and the exact
 * bytes on disk. A file is a user header, a four-byte root offset, then whole nodes. The tests
 * build the expected images with the store_test helpers and compare them to the file. Each test
 * starts and ends with BtreeNew, so the handle table is empty, and creates its handles on one path
 * in a temporary folder; creating on an existing file opens it as it is. Without a hold each call
 * stands alone and keeps no cursor, while BtreeOpen and BtreeClose (and their Ex forms) hold the
 * file across calls.
 */
#include "zemta/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "lib/core/report.h"
#include "lib/store/trees/btree_internal.h"
#include "lib/store/store_test_support.h"
#include "support/scripted_message_box.h"
#include "zemta/errors.h"

namespace {

using store_test::fileBytes;
using store_test::key4;
using store_test::NodeImage;
using store_test::nodeBytes;
using store_test::TempFolder;
using store_test::treeFileBytes;
using testing_support::ScriptedMessageBox;

// Bytes of user header at the start of every file made here; the root offset follows it.
constexpr uint32_t kHeader = 8;
// Order 2: a node takes up to four entries, and a fifth splits it.
constexpr uint32_t kOrder = 2;
// Key length in bytes; with the four-byte record number each entry is eight bytes.
constexpr uint32_t kKey = 4;
// The first node starts after 8 header bytes and the 4-byte root offset, at 12.
constexpr int32_t kFirstNode = kHeader + 4;
// By the layout rootKeys reads, 10 + 8·2 bytes come before the entries and four 8-byte entries
// follow: 58 bytes in all.
const int32_t kNodeSize = static_cast<int32_t>(store_test::nodeSizeOf(kOrder, kKey));
// A new file's user header is all zero bytes.
const std::string kZeroHeader(kHeader, '\0');

class BtreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Empties the handle table so no handle from an earlier test is still valid.
    BtreeNew();
    // Every test of this fixture works on this one file unless it sets path_ itself.
    path_ = folder_.file("index.bt");
  }
  // Frees the handles again once the test is done.
  void TearDown() override { BtreeNew(); }

  int32_t create(uint32_t order = kOrder, BtreeCompareFunc compare = nullptr) {
    // Makes the file, or opens it as it is if it already exists; a positive result is the handle.
    int32_t tree = BtreeCreate(path_.c_str(), kHeader, order, 7, kKey, compare, 0);
    EXPECT_GT(tree, 0);
    return tree;
  }

  // ASSERT in a void helper ends only this helper, not the calling test; the message names the
  // value and the record.
  static void insert(int32_t tree, uint32_t value, uint32_t record) {
    ASSERT_EQ(BtreeIns(tree, record, key4(value).data()), 0) << value << "/" << record;
  }

  TempFolder folder_;
  std::string path_;
};

TEST_F(BtreeTest, NewFileIsHeaderRootOffsetAndOneEmptyRoot) {
  create();
  // An empty root still has its one child slot, -1 for none.
  NodeImage root;
  root.children = {-1};
  EXPECT_EQ(fileBytes(path_), treeFileBytes(kZeroHeader, kFirstNode, {nodeBytes(kOrder, kKey, root)}));
  // 12 bytes before the node, then one node: 12 + 58.
  EXPECT_EQ(fileBytes(path_).size(), kHeader + 4 + kNodeSize);
}

TEST_F(BtreeTest, HeaderIsWrittenAndReadBack) {
  int32_t tree = create();
  ASSERT_EQ(BtreeWrite(tree, "ABCDEFGH", kHeader), 0);
  char back[4] = {};
  ASSERT_EQ(BtreeRead(tree, back, 4), 0);
  EXPECT_EQ(std::string(back, 4), "ABCD");
  EXPECT_EQ(fileBytes(path_).substr(0, kHeader), "ABCDEFGH");
}

// A data folder deep in the file system: its index paths pass the 127 bytes
// of older systems and work as any other.
TEST_F(BtreeTest, TreeInADeepFolderWorks) {
  std::string deep = folder_.path();
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  path_ = deep + "/FKL_POS.BXX";
  ASSERT_GT(path_.size(), 260u);
  int32_t tree = create();
  ASSERT_EQ(BtreeWrite(tree, "ABCDEFGH", kHeader), 0);
  insert(tree, 5, 105);
  EXPECT_EQ(fileBytes(path_).substr(0, kHeader), "ABCDEFGH");
  EXPECT_EQ(fileBytes(path_).size(), kHeader + 4 + kNodeSize);
}

TEST_F(BtreeTest, TwoNPlusOneInsertsSplitTheRootIntoTwoLeaves) {
  int32_t tree = create();
  // Values 1 to 5 with records 101 to 105: the fifth insert overfills the four-entry root.
  for (uint32_t v = 1; v <= 2 * kOrder + 1; ++v) insert(tree, v, 100 + v);
  // The old root stays first as the left leaf; the right leaf and the new
  // root follow.
  const int32_t right = kFirstNode + kNodeSize, root = kFirstNode + 2 * kNodeSize;
  // NodeImage holds the entry count, the parent offset, the child offsets and the entries as
  // record and key. Entry 3 went up, 1 and 2 stayed, and 4 and 5 moved right.
  NodeImage left{2, root, {-1, -1, -1}, {{101, key4(1)}, {102, key4(2)}}};
  NodeImage rightLeaf{2, root, {-1, -1, -1}, {{104, key4(4)}, {105, key4(5)}}};
  NodeImage top{1, -1, {kFirstNode, right}, {{103, key4(3)}}};
  // The root offset after the header now points at the third node.
  EXPECT_EQ(fileBytes(path_), treeFileBytes(kZeroHeader, root,
                                            {nodeBytes(kOrder, kKey, left), nodeBytes(kOrder, kKey, rightLeaf),
                                             nodeBytes(kOrder, kKey, top)}));
  // An empty text from BtreeValidate means the tree passed.
  EXPECT_EQ(zemta::BtreeValidate(tree), "");
}

TEST_F(BtreeTest, EqualKeysStandInRecordNumberOrder) {
  int32_t tree = create();
  // Inserted as 5, 3, 4 but stored as 3, 4, 5: within one key the record number sets the order.
  for (uint32_t record : {5u, 3u, 4u}) insert(tree, 42, record);
  NodeImage root{3, -1, {-1, -1, -1, -1}, {{3, key4(42)}, {4, key4(42)}, {5, key4(42)}}};
  EXPECT_EQ(fileBytes(path_), treeFileBytes(kZeroHeader, kFirstNode, {nodeBytes(kOrder, kKey, root)}));
}

TEST_F(BtreeTest, TheSameEntryTwiceIsRefusedAndChangesNothing) {
  int32_t tree = create();
  // Key v under record v, so key 4 with record 4 is already there.
  for (uint32_t v = 1; v <= 9; ++v) insert(tree, v, v);
  const std::string before = fileBytes(path_);
  ScriptedMessageBox box;
  // The repeated pair is refused with a file format error.
  EXPECT_EQ(BtreeIns(tree, 4, key4(4).data()), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_FILE_FORMAT));
  EXPECT_EQ(fileBytes(path_), before);
  EXPECT_EQ(BtreeIns(tree, 5, key4(4).data()), 0);  // same key, another record
}

TEST_F(BtreeTest, DeletingEverythingGivesBackTheFreshFile) {
  // Captures what create makes on an empty path, to compare with the end state.
  const std::string fresh = [&] {
    create();
    return fileBytes(path_);
  }();
  // Opens the same file again, as it stands.
  int32_t tree = create();
  std::mt19937 random(7);
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  // 300 entries over 50 key values, so many keys repeat, but each record number appears once, so
  // no pair is a duplicate.
  for (uint32_t i = 0; i < 300; ++i) entries.emplace_back(random() % 50, i);
  // A read-write hold without write-through keeps changed nodes in memory until the close.
  ASSERT_EQ(BtreeOpen(tree, BTREE_MODE_READ_WRITE | BTREE_MODE_NO_WRITE_THROUGH), 0);
  for (auto [value, record] : entries) insert(tree, value, record);
  // Changed nodes of a hold without write-through reach the file when it closes.
  ASSERT_EQ(BtreeClose(tree), 0);
  // The full tree spans more than ten nodes.
  EXPECT_GT(fileBytes(path_).size(), 10u * kNodeSize);
  ASSERT_EQ(BtreeOpen(tree, BTREE_MODE_READ_WRITE | BTREE_MODE_NO_WRITE_THROUGH), 0);
  // Deletes in another order than the inserts, from the same seeded generator.
  std::shuffle(entries.begin(), entries.end(), random);
  for (auto [value, record] : entries) ASSERT_EQ(BtreeDel(tree, record, key4(value).data()), 0);
  ASSERT_EQ(BtreeClose(tree), 0);
  // Once all entries are gone the file has shrunk back to header, root offset and one empty root,
  // byte for byte.
  EXPECT_EQ(fileBytes(path_), fresh);
}

TEST_F(BtreeTest, DeletingAMissingEntryLeavesTheFileAsItWas) {
  int32_t tree = create();
  for (uint32_t v = 1; v <= 12; ++v) insert(tree, v * 10, v);
  const std::string before = fileBytes(path_);
  EXPECT_EQ(BtreeDel(tree, 99, key4(50).data()), 0);   // key there, record not
  EXPECT_EQ(BtreeDel(tree, 1, key4(55).data()), 0);    // key not there
  // Neither delete changed a byte.
  EXPECT_EQ(fileBytes(path_), before);
}

// The root of a small order-2 file: its entries' key values.
std::vector<uint32_t> rootKeys(const std::string& bytes) {
  // The root offset sits right after the user header.
  int32_t root = static_cast<int32_t>(store_test::getLe(bytes, kHeader, 4));
  // A node starts with its two-byte entry count.
  uint32_t count = store_test::getLe(bytes, root, 2);
  std::vector<uint32_t> keys;
  for (uint32_t j = 0; j < count; ++j) {
    // Entries begin 10 + 8·order bytes into a node and take 4 + key bytes each, with the key after
    // the record number; for j = 1 this is root + 26 + 8 + 4.
    size_t at = root + 10 + 8 * kOrder + (4 + kKey) * j + 4;
    // Takes the key's last byte as the value, which holds for the small values used here.
    keys.push_back(static_cast<uint8_t>(bytes[at + 3]));
  }
  return keys;
}

TEST_F(BtreeTest, AnUnderfullLeafBorrowsFromItsLeftSiblingFirst) {
  int32_t tree = create();
  // Leaves [0 1 2] [4 5] [7 8 9] under the root [3 6].
  for (uint32_t v : {1, 2, 3, 4, 5, 6, 7, 8, 0, 9}) insert(tree, v, v);
  ASSERT_EQ(rootKeys(fileBytes(path_)), (std::vector<uint32_t>{3, 6}));
  // Deleting 4 leaves [5] with one entry, below the order of 2.
  ASSERT_EQ(BtreeDel(tree, 4, key4(4).data()), 0);
  // 2 went up from the left; borrowing from the right would give [3 7].
  EXPECT_EQ(rootKeys(fileBytes(path_)), (std::vector<uint32_t>{2, 6}));
  EXPECT_EQ(zemta::BtreeValidate(tree), "");
}

TEST_F(BtreeTest, ExistingFileOpensAsItIs) {
  int32_t tree = create();
  for (uint32_t v = 1; v <= 20; ++v) insert(tree, v, v + 1000);
  // Frees the handle but keeps the file.
  ASSERT_EQ(BtreeRelease(tree), 0);
  const std::string before = fileBytes(path_);
  // Creating again on the filled file opens it instead of making a new one.
  tree = create();
  uint32_t record = 0;
  EXPECT_EQ(BtreeEqu(tree, &record, key4(17).data()), 1);
  EXPECT_EQ(record, 1017u);
  // Opening and searching wrote nothing.
  EXPECT_EQ(fileBytes(path_), before);
}

// Keys 10, 20 (records 1, 2, 3), 30, 40 ... 200 in an order-2 tree.
class BtreeSearchTest : public BtreeTest {
 protected:
  void SetUp() override {
    // Runs first so the table is reset and path_ is set before the tree is made.
    BtreeTest::SetUp();
    tree_ = create();
    for (uint32_t v = 10; v <= 200; v += 10) insert(tree_, v, v);
    // Key 20 with records 1, 2, 3.
    ASSERT_EQ(BtreeDel(tree_, 20, key4(20).data()), 0);
    // Key 20's own record was deleted first; with these three records the tree holds 19 + 3 = 22
    // entries.
    for (uint32_t record : {3u, 1u, 2u}) insert(tree_, 20, record);
  }
  int32_t tree_ = 0;
};

// One search call and what it must give: found is the expected return, and record counts only when
// found is 1.
struct SearchCase {
  const char* name;
  // Same shape as BtreeEqu and its siblings, so any of them can fill the table.
  int32_t (*search)(int32_t, uint32_t*, const void*);
  uint32_t probe;
  int32_t found;
  uint32_t record;
};

TEST_F(BtreeSearchTest, EachSearchFindsItsSideOfTheKey) {
  // Key 20's run of records 1, 2, 3 shows which end each search lands on. GEqu and LEqu take the
  // near end of the run, while Grtr and Less step over all of it.
  const SearchCase cases[] = {
      {"Equ hit", BtreeEqu, 30, 1, 30},
      {"Equ miss", BtreeEqu, 35, 0, 0},
      {"GEqu run: first of it", BtreeGEqu, 20, 1, 1},
      {"GEqu between", BtreeGEqu, 35, 1, 40},
      {"GEqu below all", BtreeGEqu, 0, 1, 10},
      {"GEqu above all", BtreeGEqu, 201, 0, 0},
      {"Grtr run: past it", BtreeGrtr, 20, 1, 30},
      {"Grtr last", BtreeGrtr, 200, 0, 0},
      {"Less run: before it", BtreeLess, 20, 1, 10},
      {"Less first", BtreeLess, 10, 0, 0},
      {"LEqu run: last of it", BtreeLEqu, 20, 1, 3},
      {"LEqu between", BtreeLEqu, 35, 1, 30},
      {"LEqu above all", BtreeLEqu, 999, 1, 200},
  };
  for (const auto& c : cases) {
    uint32_t record = 0;
    int32_t found = c.search(tree_, &record, key4(c.probe).data());
    EXPECT_EQ(found, c.found) << c.name;
    // On a miss the record is left unchecked.
    if (found == 1) {
      EXPECT_EQ(record, c.record) << c.name;
    }
  }
}

TEST_F(BtreeSearchTest, GreaterOrEqualBetweenTwoLeavesFindsTheSeparator) {
  // Every inner entry is found by a probe just above its left neighbour.
  ASSERT_EQ(BtreeOpen(tree_, BTREE_MODE_READ), 0);
  uint32_t record = 0;
  char key[kKey];
  std::vector<std::pair<uint32_t, uint32_t>> order;  // key value, record
  while (BtreeNext(tree_, &record, key) == 1) order.emplace_back(store_test::keyValue(key), record);
  // Under the read hold a fresh cursor makes Next start at the first entry and walk all of them in
  // key order: 19 + 3 = 22.
  ASSERT_EQ(order.size(), 22u);
  for (size_t i = 1; i < order.size(); ++i) {
    // Skips the rest of the 20 run, so only the first entry of each key is probed.
    if (order[i].first == order[i - 1].first) continue;
    uint32_t found = 0;
    // The values are 10 apart, so previous + 1 lies strictly between two keys; 31, for example,
    // must give record 40.
    ASSERT_EQ(BtreeGEqu(tree_, &found, key4(order[i - 1].first + 1).data()), 1);
    EXPECT_EQ(found, order[i].second);
  }
  EXPECT_EQ(BtreeClose(tree_), 0);
}

TEST_F(BtreeSearchTest, CursorStepsBothWaysAndGivesItsKey) {
  ASSERT_EQ(BtreeOpen(tree_, BTREE_MODE_READ), 0);
  uint32_t record = 0;
  char key[kKey];
  // GEqu sets the cursor on the first record of key 20.
  ASSERT_EQ(BtreeGEqu(tree_, &record, key4(20).data()), 1);
  EXPECT_EQ(record, 1u);
  // GetCurKey copies the key of the cursor's entry when it is given the cursor's record number.
  ASSERT_EQ(BtreeGetCurKey(tree_, record, key), 0);
  EXPECT_EQ(std::string(key, kKey), key4(20));
  ASSERT_EQ(BtreeNext(tree_, &record, key), 1);
  EXPECT_EQ(record, 2u);
  ASSERT_EQ(BtreeNext(tree_, &record, key), 1);
  EXPECT_EQ(record, 3u);
  // After record 3 of key 20 the next entry is key 30.
  ASSERT_EQ(BtreeNext(tree_, &record, key), 1);
  EXPECT_EQ(record, 30u);
  EXPECT_EQ(std::string(key, kKey), key4(30));
  // Prev takes a null key pointer.
  ASSERT_EQ(BtreePrev(tree_, &record, nullptr), 1);
  EXPECT_EQ(record, 3u);
  // The record number given must be the cursor's.
  ScriptedMessageBox box;
  EXPECT_EQ(BtreeGetCurKey(tree_, 30, key), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_PARAMETER));
  // Past the last entry the cursor clears; Prev then starts from the end.
  ASSERT_EQ(BtreeLEqu(tree_, &record, key4(500).data()), 1);
  EXPECT_EQ(BtreeNext(tree_, &record, nullptr), 0);
  ASSERT_EQ(BtreePrev(tree_, &record, nullptr), 1);
  EXPECT_EQ(record, 200u);
  EXPECT_EQ(BtreeClose(tree_), 0);
}

TEST_F(BtreeSearchTest, WithoutAHoldNextAlwaysGivesTheFirstEntry) {
  uint32_t record = 0;
  // Three calls, each starting anew at the first entry.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(BtreeNext(tree_, &record, nullptr), 1);
    EXPECT_EQ(record, 10u);
  }
  ScriptedMessageBox box;
  char key[kKey];
  EXPECT_EQ(BtreeGetCurKey(tree_, 10, key), -1);  // no cursor survives the call
}

TEST_F(BtreeTest, EmptyTreeFindsNothing) {
  int32_t tree = create();
  uint32_t record = 0;
  const std::string key = key4(5);
  // Each of the five searches misses on an empty tree.
  for (auto search : {BtreeEqu, BtreeGrtr, BtreeGEqu, BtreeLess, BtreeLEqu})
    EXPECT_EQ(search(tree, &record, key.data()), 0);
  EXPECT_EQ(BtreeNext(tree, &record, nullptr), 0);
  EXPECT_EQ(BtreePrev(tree, &record, nullptr), 0);
  // Starts at 99 so the test sees that Check wrote the count.
  uint32_t count = 99;
  EXPECT_EQ(BtreeCheck(tree, &count, nullptr, nullptr), 0);
  EXPECT_EQ(count, 0u);
}

struct ChangeCase {
  uint32_t first, last, newFirst;
  std::vector<uint32_t> expected;  // records of keys 1..6 afterwards
};

TEST_F(BtreeTest, ChangeOfRecordNumbersMovesExactlyTheRange) {
  // Records in first..last become newFirst + (record - first), so with 2..4 to 12, record 3
  // becomes 13. A range holding no record changes nothing, and 4..100 to 3 leaves keys 3 and 4
  // both on record 3.
  const ChangeCase cases[] = {
      {3, 3, 30, {1, 2, 30, 4, 5, 6}},
      {2, 4, 12, {1, 12, 13, 14, 5, 6}},
      {4, 100, 3, {1, 2, 3, 3, 4, 5}},
      {7, 9, 0, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table and a new file.
    BtreeNew();
    std::filesystem::remove(path_);
    // An order-1 tree, so six entries already need several nodes.
    int32_t tree = create(1);
    for (uint32_t v = 1; v <= 6; ++v) insert(tree, v, v);
    ASSERT_EQ(BtreeChgRec(tree, c.first, c.last, c.newFirst), 0);
    for (uint32_t v = 1; v <= 6; ++v) {
      uint32_t record = 0;
      ASSERT_EQ(BtreeEqu(tree, &record, key4(v).data()), 1);
      EXPECT_EQ(record, c.expected[v - 1]) << c.first << ".." << c.last << " key " << v;
    }
  }
  ScriptedMessageBox box;
  int32_t tree = create(1);
  // A first record above the last is a bad parameter.
  EXPECT_EQ(BtreeChgRec(tree, 5, 4, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_PARAMETER));
}

int32_t compareSigned(const void* stored, const void* given, uint32_t) {
  // memcpy reads the four bytes without any alignment demand on the key pointers.
  int32_t a, b;
  std::memcpy(&a, stored, 4);
  std::memcpy(&b, given, 4);
  // Negative, zero or positive as the stored key is below, equal to or above the given one; the
  // length argument is unused.
  return a < b ? -1 : (a > b ? 1 : 0);
}

TEST_F(BtreeTest, CompareFunctionOrdersTheKeysAndTheCheckAcceptsNegatives) {
  int32_t tree = create(kOrder, compareSigned);
  // All under record 1; the keys differ, so no pair repeats.
  for (int32_t v : {5, -3, 0, -100, 42, 7, -8, 1}) ASSERT_EQ(BtreeIns(tree, 1, &v), 0);
  std::vector<int32_t> seen;
  ASSERT_EQ(BtreeOpen(tree, BTREE_MODE_READ), 0);
  uint32_t record;
  // Next writes each key here as four bytes.
  int32_t key;
  while (BtreeNext(tree, &record, &key) == 1) seen.push_back(key);
  ASSERT_EQ(BtreeClose(tree), 0);
  EXPECT_EQ(seen, (std::vector<int32_t>{-100, -8, -3, 0, 1, 5, 7, 42}));
  uint32_t count = 0;
  // Check accepts keys that only the compare function puts in order.
  EXPECT_EQ(BtreeCheck(tree, &count, nullptr, nullptr), 0);
  EXPECT_EQ(count, 8u);
}

struct CheckLog {
  // Record numbers in the order Check passes entries to the callback.
  std::vector<uint32_t> records;
  int32_t answerAt = -1;  // stop (-1) at this call
  int32_t markAt = -1;    // answer 5 at this call
};

int32_t logEntry(uint32_t handleLow, uint32_t record, const void*, void* data) {
  auto* log = static_cast<CheckLog*>(data);
  log->records.push_back(record);
  // Zero-based number of this call.
  int32_t call = static_cast<int32_t>(log->records.size()) - 1;
  // When both fields name the same call, -1 wins over 5.
  if (call == log->answerAt) return -1;
  return call == log->markAt ? 5 : 0;
}

TEST_F(BtreeTest, CheckWalksEveryEntryAndFindsABrokenFile) {
  int32_t tree = create();
  for (uint32_t v = 1; v <= 30; ++v) insert(tree, v, v);
  CheckLog log;
  uint32_t count = 0;
  // Without a stopping answer every entry is visited, so count and calls are both 30.
  EXPECT_EQ(BtreeCheck(tree, &count, logEntry, &log), 0);
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(log.records.size(), 30u);
  // Keys and records are equal here, so key order shows as rising records.
  EXPECT_TRUE(std::is_sorted(log.records.begin(), log.records.end()));

  CheckLog marked;
  marked.markAt = 3;
  // Check gives back the callback's answer 5.
  EXPECT_EQ(BtreeCheck(tree, &count, logEntry, &marked), 5);
  CheckLog stopped;
  stopped.answerAt = 4;
  // -1 from the fifth call (index 4) stops the walk there, after five calls in all.
  EXPECT_EQ(BtreeCheck(tree, &count, logEntry, &stopped), -1);
  EXPECT_EQ(stopped.records.size(), 5u);

  // Swap the keys of the first leaf's two entries: out of order.
  std::string bytes = fileBytes(path_);
  // Key of entry 0 in the node at the first offset: 12 + 10 + 16 + 4. Entry 1's key lies 8 bytes
  // on.
  size_t first = kFirstNode + 10 + 8 * kOrder + 4;
  std::string a = bytes.substr(first, kKey), b = bytes.substr(first + 8, kKey);
  bytes.replace(first, kKey, b);
  bytes.replace(first + 8, kKey, a);
  store_test::writeFileBytes(path_, bytes);
  // 1 means the walk found the tree broken.
  EXPECT_EQ(BtreeCheck(tree, &count, nullptr, nullptr), 1);
  EXPECT_NE(zemta::BtreeValidate(tree), "");
}

TEST_F(BtreeTest, CheckTakesEqualKeysInAnyRecordOrderAsSound) {
  // Renumbering leaves equal keys whose record numbers fall: the keys are
  // still in order, so the tree is not broken.
  int32_t tree = create();
  // Twelve equal keys fill more than one order-2 node.
  for (uint32_t record = 1; record <= 12; ++record) insert(tree, 7, record);
  insert(tree, 9, 1);
  // Records 1 to 4 of key 7 become 40 to 43, ahead of 5 to 12.
  ASSERT_EQ(BtreeChgRec(tree, 1, 4, 40), 0);
  CheckLog log;
  uint32_t count = 0;
  ScriptedMessageBox box;
  EXPECT_EQ(BtreeCheck(tree, &count, logEntry, &log), 0);
  EXPECT_EQ(count, 13u);
  ASSERT_EQ(log.records.size(), 13u);
  EXPECT_EQ(log.records.front(), 40u);
  // Within key 7 the records fall from 43 to 5.
  EXPECT_FALSE(std::is_sorted(log.records.begin(), log.records.end()));
  // Nothing was reported for the falling records.
  EXPECT_EQ(box.count(), 0u);
}

TEST_F(BtreeTest, CheckCallsALoopInTheFileBroken) {
  int32_t tree = create();
  for (uint32_t v = 1; v <= 5; ++v) insert(tree, v, v);
  // The right leaf's parent field points at itself.
  std::string bytes = fileBytes(path_);
  const int32_t right = kFirstNode + kNodeSize;
  // The parent field sits two bytes into a node, after the entry count.
  store_test::putLe(bytes, right + 2, right, 4);
  store_test::writeFileBytes(path_, bytes);
  uint32_t count = 0;
  ScriptedMessageBox box;
  // The loop makes Check answer 1, without a message.
  EXPECT_EQ(BtreeCheck(tree, &count, nullptr, nullptr), 1);
  EXPECT_EQ(box.count(), 0u);
}

TEST_F(BtreeTest, ReadersShareAWriterWaits) {
  // Two handles on one file.
  int32_t reader = create();
  insert(reader, 1, 1);
  int32_t other = create();
  // The read hold lets other readers in.
  ASSERT_EQ(BtreeOpen(reader, BTREE_MODE_READ), 0);
  uint32_t record = 0;
  EXPECT_EQ(BtreeEqu(other, &record, key4(1).data()), 1);
  // With messages off a sharing violation fails at once, unreported.
  int32_t previous = ZemtaEnableLastErrorMessage(0);
  // A write through the other handle fails while the read hold lasts.
  EXPECT_EQ(BtreeIns(other, 2, key4(2).data()), -1);
  // Restores the earlier setting, which the call returned.
  ZemtaEnableLastErrorMessage(previous);
  ASSERT_EQ(BtreeClose(reader), 0);
  EXPECT_EQ(BtreeIns(other, 2, key4(2).data()), 0);
}

TEST_F(BtreeTest, HoldsNestAsTheyShould) {
  int32_t tree = create();
  int32_t other = create();
  // The Ex hold is read-write without write-through.
  ASSERT_EQ(BtreeOpenEx(tree, BTREE_MODE_READ_WRITE | BTREE_MODE_NO_WRITE_THROUGH), 0);
  EXPECT_EQ(BtreeOpen(tree, BTREE_MODE_READ), 0);  // already held: keeps the earlier mode
  insert(tree, 9, 9);
  EXPECT_EQ(BtreeClose(tree), 0);  // held by OpenEx: stays open
  int32_t previous = ZemtaEnableLastErrorMessage(0);
  uint32_t record = 0;
  // The read-write hold keeps even the other handle's read out.
  EXPECT_EQ(BtreeEqu(other, &record, key4(9).data()), -1);
  // CloseEx ends the outer hold, after which the other handle finds key 9.
  EXPECT_EQ(BtreeCloseEx(tree), 0);
  ZemtaEnableLastErrorMessage(previous);
  EXPECT_EQ(BtreeEqu(other, &record, key4(9).data()), 1);
}

TEST_F(BtreeTest, ARootChangedUnderAHoldIsWrittenAtClose) {
  int32_t tree = create();
  ASSERT_EQ(BtreeOpen(tree, BTREE_MODE_READ_WRITE), 0);
  // Five inserts split the root while the hold lasts.
  for (uint32_t v = 1; v <= 5; ++v) insert(tree, v, v);
  // On disk the root offset still names the first node.
  EXPECT_EQ(store_test::getLe(fileBytes(path_), kHeader, 4), static_cast<uint32_t>(kFirstNode));
  ASSERT_EQ(BtreeClose(tree), 0);
  // The close wrote the new root offset, the third node.
  EXPECT_EQ(store_test::getLe(fileBytes(path_), kHeader, 4), static_cast<uint32_t>(kFirstNode + 2 * kNodeSize));
}

// Held without write-through, changed nodes wait in memory; a write of the
// user header (where the index's clean mark lives) puts them and the root
// offset in the file first, so a clean mark on disk never lacks a node.
TEST_F(BtreeTest, AHeaderWriteUnderAHoldPutsTheWaitingNodesInTheFileFirst) {
  int32_t tree = create();
  const std::string fresh = fileBytes(path_);
  ASSERT_EQ(BtreeOpen(tree, BTREE_MODE_READ_WRITE | BTREE_MODE_NO_WRITE_THROUGH), 0);
  // v·7 mod 41 for v = 1..40 gives each of 1..40 once, in mixed order; v = 6, for example, gives
  // 1.
  for (uint32_t v = 1; v <= 40; ++v) insert(tree, v * 7 % 41, v);
  // All changes are still in memory.
  EXPECT_EQ(fileBytes(path_), fresh);
  ASSERT_EQ(BtreeWrite(tree, "CLEAN!!!", kHeader), 0);
  const std::string marked = fileBytes(path_);
  EXPECT_EQ(marked.substr(0, kHeader), "CLEAN!!!");
  ASSERT_EQ(BtreeClose(tree), 0);
  // The close had nothing more to write.
  EXPECT_EQ(fileBytes(path_), marked);
  EXPECT_EQ(zemta::BtreeValidate(tree), "");
  uint32_t count = 0;
  ASSERT_EQ(BtreeCheck(tree, &count, nullptr, nullptr), 0);
  EXPECT_EQ(count, 40u);
}

// --- errors: reported with their code, nothing changed -----------------------

TEST_F(BtreeTest, ABadHandleIsReportedByEveryCall) {
  int32_t tree = create();
  ASSERT_EQ(BtreeRelease(tree), 0);
  ScriptedMessageBox box;
  uint32_t record = 0, count = 0;
  char key[kKey] = {};
  // A released handle, a near miss, zero, a negative value and an arbitrary one.
  const int32_t bad[] = {tree, tree + 1, 0, -1, 0x12345678};
  for (int32_t handle : bad) {
    box.clear();
    EXPECT_EQ(BtreeEqu(handle, &record, key), -1);
    EXPECT_EQ(BtreeGEqu(handle, &record, key), -1);
    EXPECT_EQ(BtreeNext(handle, &record, key), -1);
    EXPECT_EQ(BtreeIns(handle, 1, key), -1);
    EXPECT_EQ(BtreeDel(handle, 1, key), -1);
    EXPECT_EQ(BtreeOpen(handle, 1), -1);
    EXPECT_EQ(BtreeClose(handle), -1);
    EXPECT_EQ(BtreeRead(handle, key, 1), -1);
    EXPECT_EQ(BtreeCheck(handle, &count, nullptr, nullptr), -1);
    EXPECT_EQ(BtreeChgRec(handle, 1, 2, 3), -1);
    EXPECT_EQ(BtreeGetCurKey(handle, 1, key), -1);
    // One report for each of the eleven calls.
    ASSERT_EQ(box.count(), 11u) << handle;
    for (const auto& shown : box.shown()) EXPECT_EQ(shown.text, zemta::errorText(ZEMTA_ERR_BAD_INDEX_HANDLE));
    EXPECT_EQ(BtreeRelease(handle), -1);  // unreported
    EXPECT_EQ(box.count(), 11u);
  }
}

TEST_F(BtreeTest, AFileThatIsNotWholeNodesIsRefusedUntouched) {
  int32_t tree = create();
  for (uint32_t v = 1; v <= 9; ++v) insert(tree, v, v);
  // One extra byte means the length is no longer header, offset and whole nodes.
  std::string bytes = fileBytes(path_) + "x";
  store_test::writeFileBytes(path_, bytes);
  ScriptedMessageBox box;
  uint32_t record = 0;
  EXPECT_EQ(BtreeEqu(tree, &record, key4(3).data()), -1);
  EXPECT_EQ(BtreeIns(tree, 10, key4(10).data()), -1);
  EXPECT_EQ(BtreeDel(tree, 3, key4(3).data()), -1);
  EXPECT_EQ(BtreeOpen(tree, BTREE_MODE_READ), -1);
  // Each of the four calls reports a file format error.
  ASSERT_EQ(box.count(), 4u);
  for (const auto& shown : box.shown()) EXPECT_EQ(shown.text, zemta::errorText(ZEMTA_ERR_FILE_FORMAT));
  EXPECT_EQ(fileBytes(path_), bytes);
  // A new handle on it is refused as well.
  EXPECT_EQ(BtreeCreate(path_.c_str(), kHeader, kOrder, 0, kKey, nullptr, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_FILE_FORMAT));
  EXPECT_EQ(fileBytes(path_), bytes);
  // A file too short for a tree too.
  store_test::writeFileBytes(path_, "abc");
  EXPECT_EQ(BtreeCreate(path_.c_str(), kHeader, kOrder, 0, kKey, nullptr, 0), -1);
  EXPECT_EQ(fileBytes(path_), "abc");
}

TEST_F(BtreeTest, AKeyLengthThatDoesNotFitTheFileIsRefusedUntouched) {
  int32_t tree = create();
  for (uint32_t v = 1; v <= 5; ++v) insert(tree, v, v);
  const std::string before = fileBytes(path_);
  ScriptedMessageBox box;
  // Three nodes of 58 bytes are not a whole number of 62-byte nodes.
  EXPECT_EQ(BtreeCreate(path_.c_str(), kHeader, kOrder, 0, kKey + 1, nullptr, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_FILE_FORMAT));
  EXPECT_EQ(BtreeCreate(path_.c_str(), kHeader, kOrder, 0, 0, nullptr, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_PARAMETER));
  // A node that would not fit 16 bits.
  EXPECT_EQ(BtreeCreate(path_.c_str(), kHeader, 2000, 0, 100, nullptr, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_PARAMETER));
  // None of the refused creates touched the file.
  EXPECT_EQ(fileBytes(path_), before);
}

TEST_F(BtreeTest, ArgumentsOutOfRangeAreReported) {
  int32_t tree = create();
  ScriptedMessageBox box;
  char buffer[64] = {};
  // 4 is refused as a mode.
  EXPECT_EQ(BtreeOpen(tree, 4), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_MODE));
  // A read longer than the 8-byte user header is a bad size.
  EXPECT_EQ(BtreeRead(tree, buffer, kHeader + 1), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_SIZE));
  // Longer than any path the system opens.
  EXPECT_EQ(BtreeCreate(std::string(4096, 'a').c_str(), kHeader, kOrder, 0, kKey, nullptr, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_BAD_PARAMETER));
  // Order 1 with 5000-byte keys and no user header: the create itself works.
  int32_t wide = BtreeCreate(folder_.file("wide.bt").c_str(), 0, 1, 0, 5000, nullptr, 0);
  ASSERT_GT(wide, 0);
  uint32_t count = 0;
  // The walk over that tree fails with a memory range error.
  EXPECT_EQ(BtreeCheck(wide, &count, nullptr, nullptr), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_MEMORY_RANGE));
  // A missing file is the system's error.
  std::filesystem::remove(path_);
  uint32_t record;
  EXPECT_EQ(BtreeEqu(tree, &record, key4(1).data()), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(2));
}

TEST_F(BtreeTest, TheTableHoldsTwoHundredFiftySixTrees) {
  std::vector<int32_t> trees;
  for (int i = 0; i < 256; ++i) {
    // All handles share one file, and the table has room for 256.
    int32_t tree = BtreeCreate(path_.c_str(), kHeader, kOrder, 0, kKey, nullptr, 0);
    ASSERT_GT(tree, 0);
    trees.push_back(tree);
  }
  ScriptedMessageBox box;
  EXPECT_EQ(BtreeCreate(path_.c_str(), kHeader, kOrder, 0, kKey, nullptr, 0), -1);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_NO_MEMORY));
  // BtreeNew frees every handle and returns how many there were.
  EXPECT_EQ(BtreeNew(), 256);
  uint32_t record;
  // A handle from before the reset is no longer valid.
  EXPECT_EQ(BtreeEqu(trees[0], &record, key4(1).data()), -1);
}

}  // namespace
