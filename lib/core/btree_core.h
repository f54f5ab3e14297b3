// The algorithms both B-tree engines run: the record files' index trees
// (lib/store/trees, 32-bit node offsets, record numbers) and the container
// store's extended trees (lib/container/trees, 64-bit node positions, IDs).
// Each engine owns its file and node format, laid out at the top of
// btree.cpp and btreeex.cpp; this core never sees a byte offset of its own.
// It is given a Nodes adapter that says how a node's count, parent, children
// and entries lie, and how nodes are read, written, placed and freed in the
// engine's file. What is here is the same for both: the halving searches
// within a node, the entry edits, insertion with its splits, deletion with
// its borrowing (rotation) and merging, freeing a node by moving the file's
// last node into its place, and the cursor's in-order steps. The flags word
// and the failure a call carries to its edge are shared too.
//
// The Nodes adapter N (a small object over one open tree; TreeNodes below
// gives the part that only hands on to the engine's Tree):
//
//   Position, Id                       node address and entry number types
//   kNone                              no node (a leaf's child, the root's parent)
//   kChildrenField, kChildWidth        where the child slots lie, one after another
//   count/setCount, parent/setParent,  node fields (static)
//   child/setChild
//   idOf(entry), keyOf(entry)          an entry's number and key (static)
//   entry(node, i), entrySize(),       entries and sizes of this tree
//   order(), nodeSize()
//   compareKey(entry, key),            the tree's order; key is a given key
//   compareEntry(entry, key, id)       (keyOf of an entry is always one)
//   work(i)                            six node buffers for a change
//   peekNode(p, spare)                 the node's bytes, in the engine's cache or
//                                      read into spare; valid until the next read or write
//   readNode(p, buffer), writeNode(p, buffer)
//   placeNode(buffer)                  a new node: its place, the node written there
//   writeParentField(p, parent)        one field of a node in the file
//   writeChildField(p, slot, child)
//   freeNode(p)                        gives a node up (compactFree, or the engine's
//                                      own way); the old place of a node that moved
//                                      into it, or kNone
//   root(), setRoot(p)                 setRoot marks the root changed
//   fileEnd(), cutFile(end)            for compactFree
//   nodeMoved(from, to)                compactFree moved a node
//   roomForSplits(depth)               fails when the splits of a depth would not fit
//   cursorNode(), cursorPos(),         the tree's cursor: an entry of a node
//   placeCursor(p, i), clearCursor()
//   loadCurrent(p)                     reads the node into the cursor's buffer
//   loadCursorNode()                   the cursor's node in that buffer
//
// All of it throws Failure; a node read from the file is checked by the
// engine (count within 2n, entries in order) before the core sees it.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <source_location>

#include "lib/core/report.h"
#include "zemta/errors.h"

namespace zemta::treecore {

// A failure inside a call of either engine, carried to the call's edge where
// it is reported with the line it was raised on, once the tree's file is
// closed again. Code 0: already reported (a failed open, a callback's failure).
struct Failure {
  uint32_t code;
  int32_t line;
  const char* file;
};

inline void reportFailure(const Failure& failure) {
  if (failure.code != 0) ReportError(failure.line, failure.file, failure.code);
}

[[noreturn]] inline void fail(uint32_t code, const std::source_location& where) {
  throw Failure{code, static_cast<int32_t>(where.line()), where.file_name()};
}

// The flags word both engines keep per tree: the mode bits an open was
// given (read, write, open always, temporary, no write-through) and the
// engine's own state.
namespace flags {
constexpr uint32_t kFlagRead = 0x1;
constexpr uint32_t kFlagWrite = 0x2;
constexpr uint32_t kFlagTemporary = 0x1000;
constexpr uint32_t kFlagRootChanged = 0x2000;   // the root moved: its offset is written at the close or flush
constexpr uint32_t kFlagHeld = 0x4000;          // held open between calls
constexpr uint32_t kFlagOpenAlways = 0x8000;
constexpr uint32_t kFlagHeldEx = 0x10000;       // held by the Ex open: a plain close leaves it open
constexpr uint32_t kFlagNoWriteThrough = 0x100000;
}  // namespace flags
using namespace flags;

// Deepest descent accepted: a tree of any file size this store allows is far
// shallower even at order 1, so a longer path means a loop in a broken file.
constexpr int kMaxDepth = 64;

constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

#define TREECORE_FAIL(code) ::zemta::treecore::fail(static_cast<uint32_t>(code), std::source_location::current())

// --- the adapter's forwarding part -------------------------------------------------

// The part of a Nodes adapter that hands straight on to the engine's Tree:
// both engines' Trees name their node fields, entries, node reads and writes
// and root alike. An engine's adapter derives from it and adds the rest.
// Child slots are Position-wide, from childrenField on; -1 is no node.
template <typename Tree, typename PositionType, typename IdType, uint32_t childrenField>
struct TreeNodes {
  using Position = PositionType;
  using Id = IdType;
  static constexpr Position kNone = -1;
  static constexpr uint32_t kChildrenField = childrenField;
  static constexpr uint32_t kChildWidth = sizeof(Position);

  explicit TreeNodes(Tree& t) : tree(t) {}
  Tree& tree;

  static uint32_t count(const uint8_t* node) { return Tree::count(node); }
  static void setCount(uint8_t* node, uint32_t n) { Tree::setCount(node, n); }
  static Position parent(const uint8_t* node) { return Tree::parent(node); }
  static void setParent(uint8_t* node, Position p) { Tree::setParent(node, p); }
  static Position child(const uint8_t* node, uint32_t i) { return Tree::child(node, i); }
  static void setChild(uint8_t* node, uint32_t i, Position c) { Tree::setChild(node, i, c); }
  static const uint8_t* keyOf(const uint8_t* entry) { return Tree::keyOf(entry); }
  uint8_t* entry(uint8_t* node, uint32_t i) const { return tree.entry(node, i); }
  const uint8_t* entry(const uint8_t* node, uint32_t i) const { return tree.entry(node, i); }
  uint32_t entrySize() const { return tree.entrySize(); }
  uint32_t order() const { return tree.order; }
  uint32_t nodeSize() const { return tree.nodeSize; }
  int compareKey(const uint8_t* entry, const void* key) const { return tree.compareKey(entry, key); }
  int compareEntry(const uint8_t* entry, const void* key, Id id) const { return tree.compareEntry(entry, key, id); }

  const uint8_t* peekNode(Position at, uint8_t* spare) { return tree.peekNode(at, spare); }
  void readNode(Position at, uint8_t* node) { tree.readNode(at, node); }
  void writeNode(Position at, const uint8_t* node) { tree.writeNode(at, node); }
  Position root() const { return tree.root; }
  void setRoot(Position at) {
    tree.root = at;
    tree.flags |= kFlagRootChanged;
  }

  Position cursorNode() const { return tree.cursorNode; }
  uint32_t cursorPos() const { return tree.cursorPos; }
  void placeCursor(Position at, uint32_t index) {
    tree.cursorNode = at;
    tree.cursorPos = static_cast<uint16_t>(index);
  }
  void clearCursor() { tree.clearCursor(); }
};

// --- searches within a node -----------------------------------------------------
// Nodes are sorted, so "from the first entry while less" and "from the last
// entry while greater" are done by halving.

// First entry whose key is not less than key.
template <typename N>
uint32_t lowerBoundKey(const N& nodes, const uint8_t* node, const void* key) {
  uint32_t low = 0, high = N::count(node);
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    if (nodes.compareKey(nodes.entry(node, middle), key) < 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

// First entry whose key is greater than key.
template <typename N>
uint32_t upperBoundKey(const N& nodes, const uint8_t* node, const void* key) {
  uint32_t low = 0, high = N::count(node);
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    if (nodes.compareKey(nodes.entry(node, middle), key) <= 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

// First entry not less than (key, id); exact tells whether it is that entry.
template <typename N>
uint32_t lowerBoundEntry(const N& nodes, const uint8_t* node, const void* key, typename N::Id id, bool* exact) {
  const uint32_t count = N::count(node);
  uint32_t low = 0, high = count;
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    if (nodes.compareEntry(nodes.entry(node, middle), key, id) < 0) low = middle + 1;
    else high = middle;
  }
  *exact = low < count && nodes.compareEntry(nodes.entry(node, low), key, id) == 0;
  return low;
}

// The child slot (0 to count) of node that holds child, or kNoSlot.
template <typename N>
uint32_t slotOf(const uint8_t* node, typename N::Position child) {
  for (uint32_t i = 0, n = N::count(node); i <= n; ++i)
    if (N::child(node, i) == child) return i;
  return kNoSlot;
}

// --- entry edits --------------------------------------------------------------

// Shifts entries at..count-1 and children at+1..count one place right and
// puts the entry at at, with its right-hand child.
template <typename N>
void insertAt(const N& nodes, uint8_t* node, uint32_t at, const uint8_t* newEntry, typename N::Position rightChild) {
  const uint32_t n = N::count(node);
  const uint32_t size = nodes.entrySize();
  assert(n < 2u * nodes.order() && at <= n);
  uint8_t* slot = nodes.entry(node, at);
  std::memmove(slot + size, slot, (n - at) * size);
  std::memcpy(slot, newEntry, size);
  uint8_t* children = node + N::kChildrenField + N::kChildWidth * (at + 1);
  std::memmove(children + N::kChildWidth, children, (n - at) * N::kChildWidth);
  N::setChild(node, at + 1, rightChild);
  N::setCount(node, n + 1);
}

// Removes entry k with child k + 1; the freed slots become zero.
template <typename N>
void removeAt(const N& nodes, uint8_t* node, uint32_t k) {
  const uint32_t n = N::count(node);
  const uint32_t size = nodes.entrySize();
  assert(k < n);
  uint8_t* slot = nodes.entry(node, k);
  std::memmove(slot, slot + size, (n - k - 1) * size);
  std::memset(nodes.entry(node, n - 1), 0, size);
  uint8_t* children = node + N::kChildrenField + N::kChildWidth * (k + 1);
  std::memmove(children, children + N::kChildWidth, (n - k - 1) * N::kChildWidth);
  N::setChild(node, n, 0);
  N::setCount(node, n - 1);
}

// --- order checks ---------------------------------------------------------------

// Whether the node's entries are in the tree's order. Every change assumes
// it (the halving searches, the splits), so an engine refuses a node read
// from its file that breaks it as a damaged file, before anything is built
// on it.
template <typename N>
bool inOrder(const N& nodes, const uint8_t* node) {
  for (uint32_t i = 1, count = N::count(node); i < count; ++i)
    if (nodes.compareKey(nodes.entry(node, i - 1), N::keyOf(nodes.entry(node, i))) > 0) return false;
  return true;
}

// --- debug checks ---------------------------------------------------------------

// A node about to be written is sorted and not over-full.
template <typename N>
void assertNodeSound([[maybe_unused]] const N& nodes, [[maybe_unused]] const uint8_t* node) {
#ifndef NDEBUG
  const uint32_t count = N::count(node);
  assert(count <= 2u * nodes.order());
  for (uint32_t i = 1; i < count; ++i)
    assert(nodes.compareKey(nodes.entry(node, i - 1), N::keyOf(nodes.entry(node, i))) <= 0);
#endif
}

// The separator entry of a parent orders between the last key of the node on
// its left and the first key of the node on its right.
template <typename N>
void assertSeparates([[maybe_unused]] const N& nodes, [[maybe_unused]] const uint8_t* left,
                     [[maybe_unused]] const uint8_t* separator, [[maybe_unused]] const uint8_t* right) {
#ifndef NDEBUG
  const uint32_t leftCount = N::count(left), rightCount = N::count(right);
  if (leftCount > 0) assert(nodes.compareKey(nodes.entry(left, leftCount - 1), N::keyOf(separator)) <= 0);
  if (rightCount > 0) assert(nodes.compareKey(separator, N::keyOf(nodes.entry(right, 0))) <= 0);
#endif
}

// --- freeing a node ---------------------------------------------------------------

// Frees the node at f in a file that holds nothing but nodes after f: the
// file's last node moves into its place and the file is cut. Returns the
// old place of the node that moved, or kNone when the freed node was the last.
template <typename N>
typename N::Position compactFree(N& nodes, typename N::Position f) {
  using Position = typename N::Position;
  const int64_t lastAt = nodes.fileEnd() - static_cast<int64_t>(nodes.nodeSize());
  if (f >= lastAt) {
    nodes.cutFile(static_cast<Position>(lastAt));
    return N::kNone;
  }
  const Position m = static_cast<Position>(lastAt);
  uint8_t* moved = nodes.work(4);
  nodes.readNode(m, moved);
  if (m == nodes.root()) {
    nodes.setRoot(f);
  } else {
    const Position up = N::parent(moved);
    uint8_t* upNode = nodes.work(5);
    nodes.readNode(up, upNode);
    const uint32_t slot = slotOf<N>(upNode, m);
    if (slot == kNoSlot) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    nodes.writeChildField(up, slot, f);
  }
  for (uint32_t j = 0, count = N::count(moved); j <= count; ++j) {
    const Position down = N::child(moved, j);
    if (down != N::kNone) nodes.writeParentField(down, f);
  }
  nodes.writeNode(f, moved);
  nodes.cutFile(m);
  nodes.nodeMoved(m, f);
  return m;
}

// --- insertion ------------------------------------------------------------------

// Inserts the entry in carry (room for two entries: the second is the one the
// next split carries up). The same (key, number) anywhere is refused with a
// format failure before anything is written. The entry goes into its leaf; a
// full node splits into two halves of n entries and carries its middle entry
// up to the parent, and a split root gets a new root above it.
template <typename N>
void insertEntry(N& nodes, uint8_t* carry) {
  using Position = typename N::Position;
  const uint32_t n = nodes.order();
  const uint32_t entrySize = nodes.entrySize();
  const uint32_t nodeSize = nodes.nodeSize();
  uint8_t* node = nodes.work(0);
  uint8_t* right = nodes.work(1);
  uint8_t* newRoot = nodes.work(2);
  uint8_t* nextCarry = carry + entrySize;
  Position link = N::kNone;  // the node to the right of the carried entry

  // Down to the leaf, looking at each node where it lies; only the leaf that
  // changes is copied.
  Position at = nodes.root();
  uint32_t i;
  int depth = 0;
  for (;; ++depth) {
    if (depth > kMaxDepth) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    const uint8_t* seen = nodes.peekNode(at, node);
    bool exact;
    i = lowerBoundEntry(nodes, seen, N::keyOf(carry), N::idOf(carry), &exact);
    if (exact) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    const Position down = N::child(seen, i);
    if (down == N::kNone) {
      if (seen != node) std::memcpy(node, seen, nodeSize);
      break;
    }
    at = down;
  }
  nodes.roomForSplits(depth);

  for (;;) {
    if (N::count(node) < 2 * n) {
      insertAt(nodes, node, i, carry, link);
      assertNodeSound(nodes, node);
      nodes.writeNode(at, node);
      return;
    }

    // Split the full node around the carry's place i: of the 2n + 1 entries
    // in order, the left keeps the first n, entry n goes up, the right takes
    // the last n.
    std::memset(right, 0, nodeSize);
    if (i <= n) {
      // Right: entries n to 2n-1 with the children after them; the carry
      // goes into the left half, whose entry n (the carry itself when i = n)
      // moves up.
      std::memcpy(nodes.entry(right, 0), nodes.entry(node, n), n * entrySize);
      for (uint32_t j = 1; j <= n; ++j) N::setChild(right, j, N::child(node, n + j));
      N::setCount(right, n);
      N::setCount(node, n);
      insertAt(nodes, node, i, carry, link);
      std::memcpy(nextCarry, nodes.entry(node, n), entrySize);
      N::setChild(right, 0, N::child(node, n + 1));
    } else {
      // Right: entries n+1 to 2n-1 and the carry; entry n moves up.
      std::memcpy(nodes.entry(right, 0), nodes.entry(node, n + 1), (n - 1) * entrySize);
      for (uint32_t j = 1; j < n; ++j) N::setChild(right, j, N::child(node, n + 1 + j));
      N::setChild(right, 0, N::child(node, n + 1));
      N::setCount(right, n - 1);
      insertAt(nodes, right, i - n - 1, carry, link);
      std::memcpy(nextCarry, nodes.entry(node, n), entrySize);
    }
    // The left half keeps entries 0 to n-1; what it gave away becomes zero.
    N::setCount(node, n);
    std::memset(nodes.entry(node, n), 0, n * entrySize);
    std::memset(node + N::kChildrenField + N::kChildWidth * (n + 1), 0, N::kChildWidth * n);
    std::memcpy(carry, nextCarry, entrySize);
    // Both halves hold exactly n entries, on either side of the carry.
    assert(N::count(node) == n && N::count(right) == n);
    assertSeparates(nodes, node, carry, right);
    assertNodeSound(nodes, node);
    assertNodeSound(nodes, right);

    const Position up = N::parent(node);
    N::setParent(right, up);
    const Position rightAt = nodes.placeNode(right);
    for (uint32_t j = 0, count = N::count(right); j <= count; ++j) {
      const Position down = N::child(right, j);
      if (down != N::kNone) nodes.writeParentField(down, rightAt);
    }
    link = rightAt;

    if (up == N::kNone) {
      // The root split: a new root above the two halves.
      std::memset(newRoot, 0, nodeSize);
      N::setCount(newRoot, 1);
      N::setParent(newRoot, N::kNone);
      N::setChild(newRoot, 0, at);
      N::setChild(newRoot, 1, link);
      std::memcpy(nodes.entry(newRoot, 0), carry, entrySize);
      const Position rootAt = nodes.placeNode(newRoot);
      N::setParent(node, rootAt);
      nodes.writeNode(at, node);
      nodes.writeParentField(rightAt, rootAt);
      nodes.setRoot(rootAt);
      return;
    }
    nodes.writeNode(at, node);

    at = up;
    nodes.readNode(at, node);
    bool exact;
    i = lowerBoundEntry(nodes, node, N::keyOf(carry), N::idOf(carry), &exact);
    if (exact) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
  }
}

// --- deletion -------------------------------------------------------------------

// Appends the separator and all of right (entries and children) to left,
// which stands at leftAt: right's children now hang below left.
template <typename N>
void mergeInto(N& nodes, typename N::Position leftAt, uint8_t* left, const uint8_t* separator, const uint8_t* right) {
  const uint32_t entrySize = nodes.entrySize();
  const uint32_t lc = N::count(left), rc = N::count(right);
  assert(lc + 1 + rc <= 2u * nodes.order());
  std::memcpy(nodes.entry(left, lc), separator, entrySize);
  std::memcpy(nodes.entry(left, lc + 1), nodes.entry(right, 0), rc * entrySize);
  for (uint32_t j = 0; j <= rc; ++j) N::setChild(left, lc + 1 + j, N::child(right, j));
  N::setCount(left, lc + 1 + rc);
  for (uint32_t j = 0; j <= rc; ++j) {
    const typename N::Position down = N::child(right, j);
    if (down != N::kNone) nodes.writeParentField(down, leftAt);
  }
}

// Writes what a rotation changed: the parent field of the child that moved
// over to x, then the parent, the sibling and x.
template <typename N>
void writeRotation(N& nodes, typename N::Position moved, typename N::Position x, const uint8_t* xb,
                   typename N::Position p, const uint8_t* pb, typename N::Position s, const uint8_t* sb) {
  if (moved != N::kNone) nodes.writeParentField(moved, x);
  assertNodeSound(nodes, pb);
  assertNodeSound(nodes, sb);
  assertNodeSound(nodes, xb);
  nodes.writeNode(p, pb);
  nodes.writeNode(s, sb);
  nodes.writeNode(x, xb);
}

// Node x (its bytes in xb, changed and not yet written) lost an entry: it
// borrows through its parent from a sibling that can spare one (the left
// sibling first) or merges with it, going up the tree after each merge.
template <typename N>
void fixNode(N& nodes, typename N::Position x, uint8_t* xb) {
  using Position = typename N::Position;
  const uint32_t n = nodes.order();
  const uint32_t entrySize = nodes.entrySize();
  uint8_t* pb = nodes.work(2);
  uint8_t* sb = nodes.work(3);
  bool written = false;  // x is a parent reached after a merge: already in the file

  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    const uint32_t xc = N::count(xb);
    const Position p = N::parent(xb);
    // Enough entries, or the root (which may hold fewer): done.
    if (xc >= n || p == N::kNone) {
      if (!written) {
        assertNodeSound(nodes, xb);
        nodes.writeNode(x, xb);
      }
      return;
    }
    nodes.readNode(p, pb);
    const uint32_t k = slotOf<N>(pb, x);
    if (k == kNoSlot) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);

    Position freed;
    if (k > 0) {
      const Position s = N::child(pb, k - 1);
      nodes.readNode(s, sb);
      const uint32_t sc = N::count(sb);
      if (sc > n) {
        // Rotate right: the separator comes down to the front of x, the left
        // sibling's last entry goes up in its place.
        const Position moved = N::child(sb, sc);
        insertAt(nodes, xb, 0, nodes.entry(pb, k - 1), N::child(xb, 0));
        N::setChild(xb, 0, moved);
        std::memcpy(nodes.entry(pb, k - 1), nodes.entry(sb, sc - 1), entrySize);
        std::memset(nodes.entry(sb, sc - 1), 0, entrySize);
        N::setChild(sb, sc, 0);
        N::setCount(sb, sc - 1);
        // The sibling could spare the entry; x is one nearer to n.
        assert(N::count(sb) >= n && N::count(xb) == xc + 1);
        assertSeparates(nodes, sb, nodes.entry(pb, k - 1), xb);
        writeRotation(nodes, moved, x, xb, p, pb, s, sb);
        return;
      }
      // Merge x into its left sibling: fewer than n, n and the separator fit
      // in one node.
      mergeInto(nodes, s, sb, nodes.entry(pb, k - 1), xb);
      removeAt(nodes, pb, k - 1);
      assertNodeSound(nodes, pb);
      assertNodeSound(nodes, sb);
      nodes.writeNode(p, pb);
      nodes.writeNode(s, sb);
      freed = x;
    } else {
      const Position s = N::child(pb, 1);
      if (s == N::kNone) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
      nodes.readNode(s, sb);
      const uint32_t sc = N::count(sb);
      if (sc > n) {
        // Rotate left: the separator comes down to the end of x, the right
        // sibling's first entry goes up in its place.
        std::memcpy(nodes.entry(xb, xc), nodes.entry(pb, 0), entrySize);
        const Position moved = N::child(sb, 0);
        N::setChild(xb, xc + 1, moved);
        N::setCount(xb, xc + 1);
        std::memcpy(nodes.entry(pb, 0), nodes.entry(sb, 0), entrySize);
        N::setChild(sb, 0, N::child(sb, 1));
        removeAt(nodes, sb, 0);
        assert(N::count(sb) >= n && N::count(xb) == xc + 1);
        assertSeparates(nodes, xb, nodes.entry(pb, 0), sb);
        writeRotation(nodes, moved, x, xb, p, pb, s, sb);
        return;
      }
      // Merge the right sibling into x.
      mergeInto(nodes, x, xb, nodes.entry(pb, 0), sb);
      removeAt(nodes, pb, 0);
      assertNodeSound(nodes, pb);
      assertNodeSound(nodes, xb);
      nodes.writeNode(p, pb);
      nodes.writeNode(x, xb);
      freed = s;
    }

    // The parent lost an entry. Freeing may have moved it into the freed
    // node's place.
    Position parentAt = p;
    if (nodes.freeNode(freed) == p) parentAt = freed;
    nodes.readNode(parentAt, xb);
    x = parentAt;
    written = true;
    if (N::parent(xb) == N::kNone && N::count(xb) == 0) {
      // An empty root: its only child becomes the root.
      const Position newRoot = N::child(xb, 0);
      nodes.setRoot(newRoot);
      nodes.writeParentField(newRoot, N::kNone);
      nodes.freeNode(x);
      return;
    }
    if (N::count(xb) >= n) return;
  }
}

// Deletes the entry (key, id); key is a given key. False when it is not
// there. found(position, index) runs once the entry is found, before anything
// changes. An entry of an inner node is replaced by its in-order successor
// (the first entry of the leftmost leaf to its right), which leaves its leaf.
template <typename N, typename Found>
bool deleteEntry(N& nodes, const void* key, typename N::Id id, Found&& found) {
  using Position = typename N::Position;
  uint8_t* node = nodes.work(0);
  uint8_t* leaf = nodes.work(1);
  Position at = nodes.root();
  uint32_t i;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    const uint8_t* seen = nodes.peekNode(at, node);
    bool exact;
    i = lowerBoundEntry(nodes, seen, key, id, &exact);
    if (exact) {
      if (seen != node) std::memcpy(node, seen, nodes.nodeSize());
      break;
    }
    const Position down = N::child(seen, i);
    if (down == N::kNone) return false;
    at = down;
  }
  found(at, i);

  Position successor = N::child(node, i + 1);
  if (successor == N::kNone) {
    removeAt(nodes, node, i);
    fixNode(nodes, at, node);
    return true;
  }
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    nodes.readNode(successor, leaf);
    const Position down = N::child(leaf, 0);
    if (down == N::kNone) break;
    successor = down;
  }
  if (N::count(leaf) == 0) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
  std::memcpy(nodes.entry(node, i), nodes.entry(leaf, 0), nodes.entrySize());
  assertNodeSound(nodes, node);
  nodes.writeNode(at, node);
  removeAt(nodes, leaf, 0);
  fixNode(nodes, successor, leaf);
  return true;
}

// --- the cursor -----------------------------------------------------------------

// Moves the cursor to the in-order successor (forward) or predecessor of its
// entry; from a cleared cursor to the first or last entry. The cursor's node
// is left in the cursor's buffer. False at the end, the cursor cleared.
template <typename N>
bool step(N& nodes, bool forward) {
  using Position = typename N::Position;
  const uint8_t* node;
  Position at;
  uint32_t index;  // the child slot to go down from, or the entry's place
  if (nodes.cursorNode() == N::kNone) {
    at = nodes.root();
    node = nodes.loadCurrent(at);
    index = forward ? 0 : N::count(node);
    if (!forward && index == 0) return false;
  } else {
    at = nodes.cursorNode();
    node = nodes.loadCursorNode();
    const uint32_t count = N::count(node), position = nodes.cursorPos();
    index = forward ? (position < count ? position + 1u : count) : (position < count ? position : count);
  }
  Position down = N::child(node, index);
  if (down != N::kNone) {
    // Down to the first (last) entry of the subtree.
    for (int depth = 0;; ++depth) {
      if (depth > kMaxDepth) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
      node = nodes.loadCurrent(down);
      at = down;
      down = N::child(node, forward ? 0 : N::count(node));
      if (down == N::kNone) break;
    }
    if (N::count(node) == 0) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    nodes.placeCursor(at, forward ? 0 : N::count(node) - 1u);
    return true;
  }
  if (forward ? index < N::count(node) : index > 0) {
    nodes.placeCursor(at, forward ? index : index - 1);
    return true;
  }
  // Up until the node hangs from a slot with an entry on that side.
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    const Position up = N::parent(node);
    if (up == N::kNone) {
      nodes.clearCursor();
      return false;
    }
    node = nodes.loadCurrent(up);
    const uint32_t slot = slotOf<N>(node, at);
    if (slot == kNoSlot) TREECORE_FAIL(ZEMTA_ERR_FILE_FORMAT);
    if (forward ? slot < N::count(node) : slot > 0) {
      nodes.placeCursor(up, forward ? slot : slot - 1);
      return true;
    }
    at = up;
  }
}

}  // namespace zemta::treecore
