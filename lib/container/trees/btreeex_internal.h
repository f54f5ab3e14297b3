// The extended B-tree's inside, shared by btreeex.cpp (format, handles,
// opening, searches, changes, walks) and btreeex_flush.cpp (the container
// store's free-space flush). The node format is laid out at the top of
// btreeex.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/core/btree_core.h"
#include "lib/core/little_endian.h"
#include "zemta/btreeex.h"
#include "zemta/errors.h"

namespace zemta::btreeex {

// Flags word of a tree: the core's, and this engine's own.
constexpr uint32_t kFlagBorrowedFile = 0x20000;
using namespace treecore::flags;

constexpr int64_t kNone = -1;  // no node: a leaf's child, the root's parent, a cleared cursor

// Node fields.
constexpr uint32_t kCountField = 0;
constexpr uint32_t kParentField = 8;
constexpr uint32_t kChildrenField = 16;
constexpr uint32_t kBlock = 512;

// Raw node size for an order and key length, and the size rounded up to
// whole blocks (0 when it does not fit the 16-bit node size field).
inline uint32_t roundedNodeSize(uint32_t order, uint32_t keyLen) {
  uint64_t raw = 24 + 2ull * order * (keyLen + 16ull);
  uint64_t size = (raw + kBlock - 1) / kBlock * kBlock;
  return size > 0xFFFF ? 0 : static_cast<uint32_t>(size);
}

// A failure inside a call (the core's): thrown from deep inside an edit,
// reported at the call's edge.
using treecore::Failure;
using treecore::reportFailure;
#define BTREEEX_FAIL(code) throw ::zemta::treecore::Failure{static_cast<uint32_t>(code), __LINE__, __FILE__}

// What the trees of one file share while the tree that opened the file
// keeps it open: the file's end and its nodes. Nobody else writes the file
// meanwhile (opens take it unshared for writing), and every write of a tree
// goes through here, so a node once read stays valid until the file closes.
//
// Opened without write-through (the store's implicit opens, a caller's bulk
// change), changed nodes wait here and go to the file at the flush
// (BtreeExFlush), when the cache is full, or when the file closes; the
// container store's write-back flushes before it ends its journal's change,
// so what waits here is either all on the disk at the change's end or rolled
// back with the rest of the change. The end counts the waiting nodes, so
// that nothing else of the file is placed where one of them will go.
class OpenFile {
 public:
  OpenFile(ZemtaFileHandle file, int64_t end, bool deferWrites)
      : file_(file), end_(end), written_(end), deferWrites_(deferWrites) {}
  ~OpenFile();

  // -1 while not known: the next fileSize() asks the file.
  int64_t end() const { return end_; }
  void learnEnd(int64_t end) { end_ = written_ = end; }
  bool deferWrites() const { return deferWrites_; }
  // Bytes placed up to end (a write of the file, or a node waiting).
  void extendTo(int64_t end) {
    if (end > end_) end_ = end;
  }
  void noteWritten(int64_t end) {
    if (end > written_) written_ = end;
    extendTo(end);
  }
  // Cuts the file at end: waiting nodes past it are dropped, the file is cut
  // when it is longer (throws Failure).
  void cut(int64_t end);

  // The cached node of nodeSize bytes at position, or null.
  uint8_t* find(int64_t position, uint32_t nodeSize);
  // Stores a node of nodeSize bytes (changed: it waits to be written when
  // writes are deferred). False when the node size is not this cache's: the
  // caller then reads and writes the file directly.
  bool store(int64_t position, const uint8_t* node, uint32_t nodeSize, bool changed);
  // Marks a cached node as changed (writes deferred only).
  void markChanged(int64_t position);
  void drop(int64_t position);
  void dropRange(int64_t position, uint32_t length);
  // Writes every waiting node, in position order, runs of neighbours in one
  // write (throws Failure).
  void writeBack();
  size_t waiting() const { return dirtyCount_; }

 private:
  void writeRun(int64_t position, const uint8_t* data, uint32_t length);

  ZemtaFileHandle file_;
  int64_t end_;
  int64_t written_;  // the file's own length, without the waiting nodes
  bool deferWrites_;
  uint32_t nodeSize_ = 0;
  std::unordered_map<int64_t, uint32_t> slots_;  // position -> slot
  std::vector<uint8_t> bytes_;
  std::vector<int64_t> positions_;  // per slot, -1 when free
  std::vector<uint8_t> dirty_;
  std::vector<uint32_t> freeSlots_;
  size_t dirtyCount_ = 0;
};

// The shared state of a file that a tree opened itself, or null.
OpenFile* openFileOf(ZemtaFileHandle file);
// The end of a file, with the nodes that wait to be written past its bytes;
// the file's size when no tree keeps it. -1 with the last error set.
int64_t fileEnd(ZemtaFileHandle file);
// Tells the trees of a file that bytes up to end were written past them.
void noteFileWritten(ZemtaFileHandle file, int64_t end);
// The bytes from position on are no longer (or no longer only) tree nodes:
// given back by their owner, or written by the store itself. The cached
// nodes there are dropped, so that none waiting goes over them later.
// Nodes of such a file lie at whole multiples of their size.
void forgetFileBlocks(ZemtaFileHandle file, int64_t position, uint32_t length);

struct Tree {
  std::string path;
  int32_t check = 0;
  int32_t shared = -1;
  ZemtaFileHandle file = 0;
  uint32_t flags = 0;
  uint64_t rootSlot = 0;
  int64_t root = 0;
  uint16_t order = 0;
  uint16_t keyType = 0;
  uint16_t keyLen = 0;
  uint16_t nodeSize = 0;
  uint16_t entriesOffset = 0;
  uint16_t cursorPos = 0;
  int64_t cursorNode = kNone;
  void* owner = nullptr;
  BtreeExCompareFunc compare = nullptr;
  void* userData = nullptr;
  BtreeExAllocFunc alloc = nullptr;
  BtreeExFreeFunc release = nullptr;
  uint64_t members = 0;

  // Node buffers: 0 the current node (cursor and searches), 1 to 6 the work
  // of a change (Nodes::work).
  static constexpr int kBuffers = 7;
  std::vector<uint8_t> buffers;
  // The entry an insertion carries up, and room for the next one.
  std::vector<uint8_t> carry;
  uint8_t* buffer(int i) { return buffers.data() + static_cast<size_t>(i) * nodeSize; }

  // The file's shared state while open (its own or the owner's); a tree
  // given a file that no tree keeps has one of its own for the call, which
  // writes through.
  OpenFile* open = nullptr;
  std::unique_ptr<OpenFile> ownState;
  OpenFile& state();

  bool fileOpen() const { return file != 0; }
  uint32_t maxEntries() const { return 2u * order; }
  uint32_t entrySize() const { return 8u + keyLen; }
  bool indirect() const { return (keyType & BTREEEX_KEY_INDIRECT) != 0; }

  static uint16_t count(const uint8_t* node) { return get_u16le(node + kCountField); }
  static void setCount(uint8_t* node, uint32_t n) { put_u16le(node + kCountField, static_cast<uint16_t>(n)); }
  static int64_t parent(const uint8_t* node) { return get_i64le(node + kParentField); }
  static void setParent(uint8_t* node, int64_t p) { put_i64le(node + kParentField, p); }
  static int64_t child(const uint8_t* node, uint32_t i) { return get_i64le(node + kChildrenField + 8 * i); }
  static void setChild(uint8_t* node, uint32_t i, int64_t c) { put_i64le(node + kChildrenField + 8 * i, c); }
  uint8_t* entry(uint8_t* node, uint32_t i) const { return node + entriesOffset + entrySize() * i; }
  const uint8_t* entry(const uint8_t* node, uint32_t i) const { return node + entriesOffset + entrySize() * i; }
  static uint64_t idOf(const uint8_t* entry) { return get_u64le(entry); }
  static const uint8_t* keyOf(const uint8_t* entry) { return entry + 8; }

  // given: a key with, for an indirect tree, its ID in the 8 bytes before.
  int compareKey(const uint8_t* entry, const void* given) const {
    int c = compare ? compare(keyOf(entry), given, keyLen) : std::memcmp(keyOf(entry), given, keyLen);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  int compareEntry(const uint8_t* entry, const void* given, uint64_t id) const {
    int c = compareKey(entry, given);
    if (c != 0) return c;
    uint64_t e = idOf(entry);
    return e < id ? -1 : (e > id ? 1 : 0);
  }

  // --- file (all throw Failure) --------------------------------------------
  void readBytes(int64_t position, void* data, uint32_t length);
  void writeBytes(int64_t position, const void* data, uint32_t length);
  void readNode(int64_t position, uint8_t* node);
  // The node at position where it lies in the cache, else read into spare;
  // valid until the next read or write of a node.
  const uint8_t* peekNode(int64_t position, uint8_t* spare);
  void writeNode(int64_t position, const uint8_t* node);
  // An 8-byte field of a node on disk (its parent or a child slot).
  void writeField(int64_t node, uint32_t field, int64_t value);
  int64_t fileSize();
  // Puts the file's waiting nodes on the file.
  void writeBack();
  void clearCursor() { cursorNode = kNone; cursorPos = 0; }
};

// The tree as the shared B-tree core sees it: this format's node fields and
// this engine's file (nodes placed by the allocate callback or at the end,
// freed through the free callback or by moving the file's last node).
struct Nodes : treecore::TreeNodes<Tree, int64_t, uint64_t, kChildrenField> {
  using TreeNodes::TreeNodes;

  static Id idOf(const uint8_t* entry) { return Tree::idOf(entry); }

  uint8_t* work(int i) { return tree.buffer(1 + i); }
  Position placeNode(const uint8_t* node);
  void writeParentField(Position at, Position parent) { tree.writeField(at, kParentField, parent); }
  void writeChildField(Position at, uint32_t slot, Position child) {
    tree.writeField(at, kChildrenField + kChildWidth * slot, child);
  }
  Position freeNode(Position at);
  int64_t fileEnd() { return tree.fileSize(); }
  void cutFile(Position end) { tree.state().cut(end); }
  const uint8_t* loadCurrent(Position at) {
    tree.readNode(at, tree.buffer(0));
    return tree.buffer(0);
  }
  const uint8_t* loadCursorNode() { return loadCurrent(tree.cursorNode); }
  // The cursor is cleared before every change.
  void nodeMoved(Position, Position) {}
  // Positions are 64-bit: the file's own limit is the only one.
  void roomForSplits(int) {}
};

Tree* findTree(int32_t handle);
void openForCall(Tree& tree, uint32_t mode);
void closeAfterCall(Tree& tree);
// After a failure: closes for the call without throwing.
void abandonCall(Tree& tree);

}  // namespace zemta::btreeex

namespace zemta {

// Walks the whole tree of a handle and checks every invariant: counts (n to
// 2n but the root), parent links, order within and across nodes, leaves at
// one depth. Empty when sound, else what is wrong. For tests and checks.
std::string BtreeExValidate(int32_t handle);

}  // namespace zemta
