// The extended B-tree engine: handles, opening and closing, searches and the
// cursor, insertion and deletion, whole-tree walks and the dump.
//
// Format (all integers little-endian; n = order):
//
//   A tree has no file layout of its own: its root position lives in an
//   8-byte root slot at a position of the file that the caller chooses (0 in
//   the slot: the tree is not made yet), and its nodes stand wherever the
//   allocate callback put them, or at the end of the file.
//
//   node, nodeSize = 24 + 2n * (keyLen + 16) rounded up to a multiple of 512:
//   | offset        | size                 | field                                       |
//   | 0             | 2                    | u16 count of entries, 0 to 2n               |
//   | 2             | 6                    | zero                                        |
//   | 8             | 8                    | i64 position of the parent, -1 for the root |
//   | 16            | 8 * (2n + 1)         | i64 child positions, -1 in a leaf           |
//   | 24 + 16n      | (8 + keyLen) * 2n    | entries: u64 ID, then keyLen key bytes      |
//   | end of entries| rest                 | zero                                        |
//
//   Child i leads to the entries before entry i, child count to those after
//   the last. Entries are ordered by the compare function on the keys, then
//   by ID as unsigned 64-bit; the same key with the same ID stands once.
//   Every node but the root holds n to 2n entries.
//
// Handles: slot | serial << 16 over a table of 128 slots that grows by 128 up
// to 65,536 (TreeHandles below); serial is a process-wide counter decremented
// before each creation (the first handle is slot | 0xFFFF0000). The object's
// check is the negated handle.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "lib/container/disk/disk_journal.h"
#include "lib/container/trees/btreeex_internal.h"
#include "lib/core/handle_table.h"
#include "lib/core/report.h"
#include "lib/core/tree_call.h"
#include "lib/store/tables/file_access.h"
#include "platform/base/last_error.h"
#include "zemta/typed.h"

namespace zemta::btreeex {

namespace {

// Each growth of the handle table adds this many slots, and BtreeExNew reserves this many and
// returns the number.
constexpr size_t kTableStep = 128;
// A slot must fit in the low 16 bits of a handle, so the table cannot pass 65,536 slots.
constexpr size_t kTableLimit = 65536;
// Searches, walks and validation fail with ZEMTA_ERR_FILE_FORMAT past this depth, so a cycle of
// child positions in a damaged file ends the call instead of looping or recursing without end.
constexpr int kMaxDepth = 64;
// The slot limit in store is this divided by the node size, but never below 16. For example,
// 4096-byte nodes give 16,384 cached nodes.
constexpr size_t kCacheBytes = 64u << 20;  // nodes kept per open file
// A run is closed once it has reached this size before the next node is added. A single write can
// therefore pass it by less than one node.
constexpr size_t kRunBytes = 64u << 10;    // the longest write of neighbouring nodes

// The negated handle, in unsigned arithmetic so that the lowest handle has one.
int32_t negated(int32_t handle) { return static_cast<int32_t>(0u - static_cast<uint32_t>(handle)); }

// slot | serial << 16, serial counted down before each handle is given; a
// serial whose low 16 bits are 0 is passed over for slot 0, whose handle
// would be 0.
struct TreeHandles {
  using Handle = int32_t;
  // The serial starts at 0, so the first issue wraps it to 0xFFFFFFFF and the first handle's high
  // half is 0xFFFF.
  uint32_t serial = 0;

  // 0 means no handle, and issue never returns it.
  Handle none() const { return 0; }
  // The second argument and the tree are not used. Only the slot and the running serial make the
  // handle.
  Handle issue(size_t slot, Handle, const Tree&) {
    // Skips only when slot 0 meets a serial whose low half is 0. For example, serial 0x12340000
    // for slot 0 becomes 0x1233FFFF, so the handle is 0xFFFF0000. For slot 5 the same serial gives
    // handle 5.
    do {
      --serial;
    } while ((serial & 0xFFFF) == 0 && slot == 0);
    return static_cast<int32_t>(static_cast<uint32_t>(slot) | (serial << 16));
  }
  // The serial half is ignored here. A stale handle still reaches its old slot and is turned away
  // by accepts.
  size_t slotOf(Handle handle) const { return static_cast<uint32_t>(handle) & 0xFFFF; }
  // A handle whose slot was later reused carries another serial, so its negation differs from the
  // new tree's check and the lookup fails.
  bool accepts(Handle handle, const Tree& tree) const { return tree.check == negated(handle); }
};

// The table frees its slots when the last tree goes.
HandleTable<Tree, TreeHandles>& table() {
  // This is a function-local static, so one table is built on first use and shared by every tree
  // of the process.
  static HandleTable<Tree, TreeHandles> trees(TreeHandles{}, SlotGrowth{0, kTableStep, kTableLimit, true, false});
  return trees;
}

// If the platform reports 0, ZEMTA_ERR_FILE_ACCESS is used instead, so a failed file call never
// reaches BTREEEX_FAIL with code 0.
uint32_t lastErrorCode() {
  uint32_t code = platform::lastError();
  return code != 0 ? code : static_cast<uint32_t>(ZEMTA_ERR_FILE_ACCESS);
}

}  // namespace

// Every public entry point starts here. A null result means the handle is refused, and the caller
// reports ZEMTA_ERR_BAD_INDEX_HANDLE itself or leaves that to runCall.
Tree* findTree(int32_t handle) { return table().find(handle); }

// --- the shared state of an open file -------------------------------------------

namespace {

// Holds one OpenFile per file handle. Every tree on that file, including those that borrowed it,
// reaches the same cache and end through it. Entries are made in openForCall and erased only by
// the owning tree in forgetFile.
std::unordered_map<ZemtaFileHandle, std::unique_ptr<OpenFile>>& openFiles() {
  static std::unordered_map<ZemtaFileHandle, std::unique_ptr<OpenFile>> files;
  return files;
}

}  // namespace

// The destructor writes nothing itself. forgetFile puts the waiting nodes to the file before it
// erases the map entry that owns this object.
OpenFile::~OpenFile() = default;

// Returns null for a file that openForCall never registered, or one already forgotten. Tree::state
// then makes a private state instead.
OpenFile* openFileOf(ZemtaFileHandle file) {
  auto found = openFiles().find(file);
  return found == openFiles().end() ? nullptr : found->second.get();
}

// Prefers the end known to the shared state, which can count nodes still waiting in the cache. The
// file system is asked only when there is no state or its end is unknown (negative).
int64_t fileEnd(ZemtaFileHandle file) {
  OpenFile* open = openFileOf(file);
  if (open && open->end() >= 0) return open->end();
  return fileSize64(file);
}

// Lets writes made outside the tree engine move the known end. For a file without shared state it
// does nothing.
void noteFileWritten(ZemtaFileHandle file, int64_t end) {
  if (OpenFile* open = openFileOf(file)) open->noteWritten(end);
}

// When other code overwrites these bytes, any cached node over them would be stale, so its slot is
// dropped (a waiting change included).
void forgetFileBlocks(ZemtaFileHandle file, int64_t position, uint32_t length) {
  if (OpenFile* open = openFileOf(file)) open->dropRange(position, length);
}

// Does nothing before the first store, because the node size is still 0.
void OpenFile::dropRange(int64_t position, uint32_t length) {
  if (nodeSize_ == 0 || slots_.empty() || position < 0) return;
  // Walks from the position rounded down to a multiple of the node size. For example, with
  // 1024-byte nodes, position 1500 and length 600 drop the slots at 1024 and 2048.
  for (int64_t at = position - position % nodeSize_; at < position + static_cast<int64_t>(length); at += nodeSize_)
    drop(at);
}

// Only the one node size the cache took first can hit, so a tree of another size always misses.
uint8_t* OpenFile::find(int64_t position, uint32_t nodeSize) {
  if (nodeSize != nodeSize_) return nullptr;
  auto hit = slots_.find(position);
  // The pointer goes into bytes_, so it stays valid only until a later store grows bytes_ by
  // adding a slot.
  return hit == slots_.end() ? nullptr : bytes_.data() + static_cast<size_t>(hit->second) * nodeSize_;
}

// Copies the node into a cache slot keyed by file position, reusing the slot if the position is
// already cached. Returns false only when the node size differs from the cache's.
bool OpenFile::store(int64_t position, const uint8_t* node, uint32_t nodeSize, bool changed) {
  // The cache grows with the nodes it holds: most opens read a handful, and
  // room for a full cache made at each open (a megabyte of buckets zeroed)
  // would cost more than their work.
  if (nodeSize_ == 0) nodeSize_ = nodeSize;
  // The first node stored fixes the cache's node size. writeNode drops the position when this
  // refuses, so no stale copy is kept.
  if (nodeSize != nodeSize_) return false;
  uint32_t slot;
  auto hit = slots_.find(position);
  if (hit != slots_.end()) {
    slot = hit->second;
  } else {
    // The cache is full only when no freed slot is left and the slot count has reached the limit.
    // In that case every waiting node is written back and every slot is emptied.
    if (freeSlots_.empty() && positions_.size() >= std::max<size_t>(16, kCacheBytes / nodeSize_)) {
      // Full: what waits goes to the file, and the cache starts again.
      writeBack();
      slots_.clear();
      for (uint32_t i = 0; i < positions_.size(); ++i) {
        positions_[i] = -1;
        // The free list is filled highest first, so pop_back hands out slot 0 first.
        freeSlots_.push_back(static_cast<uint32_t>(positions_.size() - 1 - i));
      }
    }
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    } else {
      slot = static_cast<uint32_t>(positions_.size());
      positions_.push_back(-1);
      dirty_.push_back(0);
      // A new slot grows bytes_ by one node. This can move the bytes and invalidate pointers
      // earlier returned by find or peekNode.
      bytes_.resize(bytes_.size() + nodeSize_);
    }
    positions_[slot] = position;
    slots_.emplace(position, slot);
  }
  // The whole node is copied even when only one field changed.
  std::memcpy(bytes_.data() + static_cast<size_t>(slot) * nodeSize_, node, nodeSize_);
  // Nodes are marked to wait only when writes are deferred. In write-through mode writeNode has
  // already written the node and stores it as unchanged.
  if (changed && deferWrites_ && !dirty_[slot]) {
    dirty_[slot] = 1;
    ++dirtyCount_;
  }
  if (changed && deferWrites_) extendTo(position + nodeSize_);
  return true;
}

// Used after writeField patches a cached node in place. It marks the node as waiting so the patch
// reaches the file at the next writeBack. Uncached positions and write-through mode are ignored.
void OpenFile::markChanged(int64_t position) {
  auto hit = slots_.find(position);
  if (!deferWrites_ || hit == slots_.end() || dirty_[hit->second]) return;
  dirty_[hit->second] = 1;
  ++dirtyCount_;
}

// Also discards a waiting change. Callers drop freed or reallocated nodes so an old copy is never
// written over space the store has given to other data.
void OpenFile::drop(int64_t position) {
  auto hit = slots_.find(position);
  if (hit == slots_.end()) return;
  const uint32_t slot = hit->second;
  if (dirty_[slot]) {
    dirty_[slot] = 0;
    --dirtyCount_;
  }
  positions_[slot] = -1;
  freeSlots_.push_back(slot);
  slots_.erase(hit);
}

void OpenFile::writeRun(int64_t position, const uint8_t* data, uint32_t length) {
  // journalBeforeWrite is called on every range before it is written, and its refusal fails the
  // call with the platform error.
  if (!container::journalBeforeWrite(file_, position, length)) BTREEEX_FAIL(lastErrorCode());
  uint32_t done = 0;
  if (!writeFileAt(file_, position, data, length, &done)) BTREEEX_FAIL(lastErrorCode());
  // A short write fails with ZEMTA_ERR_FILE_SIZE rather than leaving a partly written run
  // unnoticed.
  if (done != length) BTREEEX_FAIL(ZEMTA_ERR_FILE_SIZE);
  noteWritten(position + length);
}

// Collects the waiting slots, sorts them by file position and joins neighbours into runs. For
// example, with 1024-byte nodes waiting at 4096, 5120 and 8192, it writes 2048 bytes at 4096, then
// 1024 bytes at 8192.
void OpenFile::writeBack() {
  if (dirtyCount_ == 0) return;
  std::vector<uint32_t> order;
  order.reserve(dirtyCount_);
  for (uint32_t slot = 0; slot < positions_.size(); ++slot)
    if (dirty_[slot]) order.push_back(slot);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return positions_[a] < positions_[b]; });
  // Neighbours in the file go in one write of at most kRunBytes.
  std::vector<uint8_t> run;
  int64_t runStart = -1;
  auto put = [&]() {
    if (!run.empty()) writeRun(runStart, run.data(), static_cast<uint32_t>(run.size()));
    run.clear();
  };
  for (uint32_t slot : order) {
    const int64_t position = positions_[slot];
    // A new run starts at the first node, at any gap in the file, or once the run has reached
    // kRunBytes.
    if (run.empty() || position != runStart + static_cast<int64_t>(run.size()) || run.size() >= kRunBytes) {
      put();
      runStart = position;
    }
    const uint8_t* node = bytes_.data() + static_cast<size_t>(slot) * nodeSize_;
    run.insert(run.end(), node, node + nodeSize_);
  }
  // A failure leaves every node waiting (those already written go again).
  put();
  for (uint32_t slot : order) dirty_[slot] = 0;
  dirtyCount_ = 0;
}

// Drops every cached node that reaches past the new end. For example, with 1024-byte nodes and end
// 3072, a node at 2048 stays and one at 2560 goes.
void OpenFile::cut(int64_t end) {
  std::vector<int64_t> past;
  for (const auto& [position, slot] : slots_)
    if (position + static_cast<int64_t>(nodeSize_) > end) past.push_back(position);
  for (int64_t position : past) drop(position);
  // The file is truncated only when its written size is unknown or lies past the end. Otherwise
  // only the known end moves.
  if (written_ < 0 || written_ > end) {
    if (!container::journalBeforeWrite(file_, end, 0) || !setFileSize64(file_, end)) BTREEEX_FAIL(lastErrorCode());
    written_ = end;
  }
  end_ = end;
}

// --- file --------------------------------------------------------------------

OpenFile& Tree::state() {
  // A tree with no registered file state gets a private one, with an unknown end and no deferral.
  // Its node writes always go straight to the file.
  if (!open) {
    ownState = std::make_unique<OpenFile>(file, -1, false);
    open = ownState.get();
  }
  return *open;
}

int64_t Tree::fileSize() {
  OpenFile& s = state();
  // The size is read from the file once, then served from the state's end until it is forgotten
  // with learnEnd(-1).
  if (s.end() < 0) {
    const int64_t size = fileSize64(file);
    if (size < 0) BTREEEX_FAIL(lastErrorCode());
    s.learnEnd(size);
  }
  return s.end();
}

// Reads straight from the file, bypassing the node cache. Used for the root slot and by readNode
// on a cache miss.
void Tree::readBytes(int64_t position, void* data, uint32_t length) {
  uint32_t done = 0;
  if (!readFileAt(file, position, data, length, &done)) BTREEEX_FAIL(lastErrorCode());
  if (done != length) BTREEEX_FAIL(ZEMTA_ERR_FILE_SIZE);
}

// Writes straight to the file and moves the known end only when the state already knows one. An
// unknown end stays unknown, to be read later.
void Tree::writeBytes(int64_t position, const void* data, uint32_t length) {
  if (!container::journalBeforeWrite(file, position, length)) BTREEEX_FAIL(lastErrorCode());
  uint32_t done = 0;
  if (!writeFileAt(file, position, data, length, &done)) BTREEEX_FAIL(lastErrorCode());
  if (done != length) BTREEEX_FAIL(ZEMTA_ERR_FILE_SIZE);
  if (open && open->end() >= 0) open->noteWritten(position + length);
}

void Tree::readNode(int64_t position, uint8_t* node) {
  // Positions come from the file: written so that a crafted one near the
  // top of the range cannot overflow past the size check.
  const int64_t size = fileSize();
  // With a file of 4096 bytes and 1024-byte nodes, positions 0 to 3072 pass and anything else is a
  // format failure.
  if (position < 0 || size < static_cast<int64_t>(nodeSize) || position > size - static_cast<int64_t>(nodeSize))
    BTREEEX_FAIL(ZEMTA_ERR_FILE_FORMAT);
  OpenFile& s = state();
  if (const uint8_t* cached = s.find(position, nodeSize)) {
    std::memcpy(node, cached, nodeSize);
    return;
  }
  readBytes(position, node, nodeSize);
  // A node read from the file is checked for its count and its key order before it enters the
  // cache. Only sound nodes are ever served from the cache.
  if (count(node) > maxEntries() || !treecore::inOrder(Nodes{*this}, node)) BTREEEX_FAIL(ZEMTA_ERR_FILE_FORMAT);
  s.store(position, node, nodeSize, false);
}

// Returns a pointer into the cache without copying when the node is there. The caller may only
// read through it, and only until the next store. Otherwise it reads into spare, checking the node
// as readNode does.
const uint8_t* Tree::peekNode(int64_t position, uint8_t* spare) {
  const int64_t size = fileSize();
  // An out-of-range position skips the cache and goes to readNode, which throws the format
  // failure.
  if (position >= 0 && size >= static_cast<int64_t>(nodeSize) && position <= size - static_cast<int64_t>(nodeSize)) {
    if (const uint8_t* cached = state().find(position, nodeSize)) return cached;
  }
  readNode(position, spare);
  return spare;
}

// Negative positions, including kNone, are refused before anything reaches the cache or the file.
void Tree::writeNode(int64_t position, const uint8_t* node) {
  if (position < 0) BTREEEX_FAIL(ZEMTA_ERR_FILE_FORMAT);
  OpenFile& s = state();
  // In deferred mode the node waits in the cache. If the cache refuses its size, the node is
  // written through instead.
  if (s.deferWrites() && s.store(position, node, nodeSize, true)) return;
  writeBytes(position, node, nodeSize);
  // After a direct write the cache holds the node as unchanged. If the cache refuses it, any old
  // copy is dropped.
  if (!s.store(position, node, nodeSize, false)) s.drop(position);
}

// Patches one 8-byte field, such as a parent or child position, at an offset inside the node at
// position node.
void Tree::writeField(int64_t node, uint32_t field, int64_t value) {
  uint8_t bytes[8];
  put_i64le(bytes, value);
  OpenFile& s = state();
  // A cached node is patched in place first, so later reads see the new value. In deferred mode
  // that is all: markChanged makes the whole node go out at writeBack.
  if (uint8_t* cached = s.find(node, nodeSize)) {
    std::memcpy(cached + field, bytes, 8);
    if (s.deferWrites()) {
      s.markChanged(node);
      return;
    }
  }
  // Reached when the node is not cached, or writes are not deferred. Only the 8 bytes are written,
  // straight to the file.
  writeBytes(node + field, bytes, 8);
}

void Tree::writeBack() {
  if (open) open->writeBack();
}

namespace {

void writeRootSlot(Tree& tree) {
  // Writes only when the root changed. The flag is cleared after a successful write, so a failed
  // write leaves it set for the next flush or close.
  if (!(tree.flags & kFlagRootChanged)) return;
  uint8_t bytes[8];
  put_i64le(bytes, tree.root);
  tree.writeBytes(static_cast<int64_t>(tree.rootSlot), bytes, 8);
  tree.flags &= ~kFlagRootChanged;
}

void readRootSlot(Tree& tree) {
  uint8_t bytes[8];
  // Read straight from the file. A value of 0 means the tree is not made yet, which BtreeExCreate
  // handles.
  tree.readBytes(static_cast<int64_t>(tree.rootSlot), bytes, 8);
  tree.root = get_i64le(bytes);
}

// Forgets the file after writing a changed root (a failed write is ignored
// by the caller that asks so). The tree that opened the file puts the nodes
// that wait on it and closes it; a changed root of a tree that borrowed it
// is written after the nodes it leads to.
uint32_t forgetFile(Tree& tree, bool closeOwn) {
  // Returns the first failure code instead of throwing, so the file is still forgotten and closed
  // after a failed write.
  uint32_t code = 0;
  // The tree owns the file unless it borrowed it from its shared owner.
  const bool own = !(tree.flags & kFlagBorrowedFile);
  try {
    // A borrower writes back the shared waiting nodes only when its own root changed. That root
    // must not reach the file before the nodes it leads to.
    if ((own && closeOwn) || (tree.flags & kFlagRootChanged)) tree.writeBack();
    writeRootSlot(tree);
  } catch (const Failure& failure) {
    code = failure.code;
  }
  if (closeOwn && own) {
    // A close failure is reported only when no earlier write failed. The map entry is erased
    // either way, after the handle is closed.
    if (!ZemtaCloseFile(tree.file) && code == 0) code = lastErrorCode();
    openFiles().erase(tree.file);
  }
  // Of the other fields, flags keep only kFlagTemporary and both state pointers are cleared, so
  // the next call opens afresh.
  if (own) tree.clearCursor();
  tree.file = 0;
  tree.flags &= kFlagTemporary;
  tree.open = nullptr;
  tree.ownState.reset();
  return code;
}

// Closes the tree's file and, when it was the tree's own, every other tree
// that borrowed it: those first, while the file is still open for their
// roots.
uint32_t closeFile(Tree& tree) {
  // Only a tree that neither borrowed its file nor names a shared owner counts as owner here.
  const ZemtaFileHandle file = tree.file;
  const bool own = !(tree.flags & kFlagBorrowedFile) && tree.shared == -1;
  if (own) {
    table().forEach([&](int32_t, Tree& other) {
      // Borrowers are forgotten with closeOwn false. They write their changed roots while the file
      // is still open and never close it themselves.
      if (&other != &tree && other.file == file) forgetFile(other, false);
    });
  }
  return forgetFile(tree, true);
}

}  // namespace

// Opens the tree's file for a call or an explicit open. A held or already open tree only has its
// private end reset. A shared tree borrows its owner's open file. Otherwise the file is opened
// through BtreeExCreateFile and registered with a fresh shared state.
void openForCall(Tree& tree, uint32_t mode) {
  if ((tree.flags & kFlagHeld) || tree.fileOpen()) {
    // A tree without a shared state learns the size anew for each call:
    // other trees of the file and the store may have appended to it.
    if (tree.ownState && tree.open == tree.ownState.get()) tree.ownState->learnEnd(-1);
    return;
  }
  if (tree.shared != -1) {
    // A shared tree whose owner handle no longer resolves fails with ZEMTA_ERR_BAD_INDEX_HANDLE.
    Tree* owner = findTree(tree.shared);
    if (!owner) BTREEEX_FAIL(ZEMTA_ERR_BAD_INDEX_HANDLE);
    if (owner->fileOpen()) {
      tree.file = owner->file;
      // A borrower takes the owner's mode bits, but not its hold flags or root flag. It keeps its
      // own pending root flag.
      tree.flags = (owner->flags & ~(kFlagHeld | kFlagHeldEx | kFlagRootChanged)) | kFlagBorrowedFile |
                   (tree.flags & kFlagRootChanged);
    }
  }
  if (!tree.fileOpen()) {
    // A tree made on a caller's file has no path, so it cannot reopen the file once that file is
    // forgotten.
    if (tree.path.empty()) BTREEEX_FAIL(ZEMTA_ERR_FILE_ACCESS);
    uint32_t error = 0;
    ZemtaFileHandle file = BtreeExCreateFile(tree.path.c_str(), mode, &error, tree.owner, nullptr);
    if (file == 0) BTREEEX_FAIL(error != 0 ? error : lastErrorCode());
    tree.file = file;
    // NO_WAIT applies only to this open and is not kept in the flags. The temporary flag survives
    // from creation.
    tree.flags = (mode & ~static_cast<uint32_t>(BTREEEX_MODE_NO_WAIT)) | (tree.flags & kFlagTemporary);
    // Changed nodes wait for the flush only where the open asked for no
    // write-through (or the file is temporary).
    const bool defer = (tree.flags & kFlagWrite) && (tree.flags & (kFlagNoWriteThrough | kFlagTemporary));
    const int64_t size = fileSize64(file);
    // If the size cannot be read, the file is closed and the flags restored before the failure is
    // thrown, so nothing stays half open.
    if (size < 0) {
      const uint32_t code = lastErrorCode();
      ZemtaCloseFile(file);
      tree.file = 0;
      tree.flags &= kFlagTemporary;
      BTREEEX_FAIL(code);
    }
    // operator[] replaces any earlier state kept under the same handle value.
    auto& slot = openFiles()[file];
    slot = std::make_unique<OpenFile>(file, size, defer);
  }
  tree.ownState.reset();
  tree.open = openFileOf(tree.file);
  // The node size is 0 during BtreeExCreate, which reads the root itself after checking that the
  // file holds the root slot.
  if (tree.nodeSize != 0) readRootSlot(tree);
}

void closeAfterCall(Tree& tree) {
  // A held tree stays open between calls, so only unheld open trees close here. A failure to close
  // is thrown.
  if ((tree.flags & kFlagHeld) || !tree.fileOpen()) return;
  uint32_t code = closeFile(tree);
  if (code != 0) BTREEEX_FAIL(code);
}

// Used on error paths: closes like closeAfterCall but discards the close's own failure code.
void abandonCall(Tree& tree) {
  if ((tree.flags & kFlagHeld) || !tree.fileOpen()) return;
  closeFile(tree);
}

namespace {
int64_t allocateNode(Tree& tree);
}  // namespace

int64_t Nodes::placeNode(const uint8_t* node) {
  // The position comes from the allocate callback or the end of the file.
  const int64_t position = allocateNode(tree);
  tree.writeNode(position, node);
  return position;
}

// With a free callback the store takes the node; without, the file's last
// node moves into its place and the file is cut.
int64_t Nodes::freeNode(int64_t at) {
  // The node is dropped from the cache first, so a waiting copy can never be written over space
  // the callback or the compaction reuses.
  tree.state().drop(at);
  if (tree.release) {
    // The callback receives the position as low and high 32-bit halves. Any nonzero answer fails
    // the call with code 0.
    if (tree.release(static_cast<uint32_t>(at), static_cast<uint32_t>(static_cast<uint64_t>(at) >> 32),
                     tree.nodeSize, tree.userData) != 0)
      BTREEEX_FAIL(0);
    return kNone;
  }
  return treecore::compactFree(*this, at);
}

namespace {

template <typename Body>
int32_t runCall(int32_t handle, uint32_t mode, Body&& body) {
  // Hands the possibly null tree and the access mode to RunTreeCall, which runs the body and turns
  // a thrown Failure into the call's result.
  return RunTreeCall<Failure>(findTree(handle), mode, std::forward<Body>(body));
}

// --- changes: the shared core on this engine's nodes ----------------------------

// Space for a new node: the allocate callback's, else the end of the file.
int64_t allocateNode(Tree& tree) {
  if (tree.alloc) {
    uint64_t position = 0;
    int32_t answer = tree.alloc(&position, tree.nodeSize, tree.userData);
    // An answer of -1 fails the call. An answer of 0 declines, and the node then goes at the end
    // of the file.
    if (answer == -1) BTREEEX_FAIL(0);
    if (answer != 0) {
      // The space the callback hands out may still sit in the cache from an earlier node, so that
      // slot is dropped.
      tree.state().drop(static_cast<int64_t>(position));
      return static_cast<int64_t>(position);
    }
  }
  return tree.fileSize();
}

// The given key of a change: for an indirect tree, the ID in front.
struct GivenKey {
  // Holds the ID, then the key, in the layout of a node entry. key points 8 bytes in, so a compare
  // that reads the ID in front of the key finds it.
  std::vector<uint8_t> bytes;
  const uint8_t* key = nullptr;
  GivenKey(const Tree& tree, uint64_t id, const void* k) {
    bytes.resize(8 + tree.keyLen);
    put_u64le(bytes.data(), id);
    std::memcpy(bytes.data() + 8, k, tree.keyLen);
    key = bytes.data() + 8;
  }
};

// The entry goes in as an ID and its key, so that its key is also a given
// key (the ID in the 8 bytes before).
void insertEntry(Tree& tree, uint64_t id, const void* keyArgument) {
  // Sized for two entries. Only the first is filled here, with the ID and then keyLen key bytes
  // copied from the caller.
  tree.carry.resize(2 * tree.entrySize());
  uint8_t* carry = tree.carry.data();
  put_u64le(carry, id);
  std::memcpy(carry + 8, keyArgument, tree.keyLen);
  Nodes nodes{tree};
  treecore::insertEntry(nodes, carry);
}

bool deleteEntry(Tree& tree, uint64_t id, const void* keyArgument) {
  GivenKey given(tree, id, keyArgument);
  Nodes nodes{tree};
  // Returns whether an entry was removed. The callback ignores every moved node, and BtreeExDel
  // drops the result, so deleting an absent entry still returns 0.
  return treecore::deleteEntry(nodes, given.key, id, [](int64_t, uint32_t) {});
}

// --- searches and the cursor -------------------------------------------------

int32_t cursorResult(Tree& tree, uint64_t* id, void* keyBuffer) {
  // Reads from buffer 0, which search and step leave holding the cursor's node. Always returns 1.
  const uint8_t* e = tree.entry(tree.buffer(0), tree.cursorPos);
  if (id) *id = Tree::idOf(e);
  if (keyBuffer) std::memcpy(keyBuffer, Tree::keyOf(e), tree.keyLen);
  return 1;
}

enum class Search { kEqual, kGreater, kGreaterEqual, kLess, kLessEqual };

int32_t search(Tree& tree, Search kind, uint64_t* id, const void* keyArgument) {
  // For indirect trees the caller's key argument carries 8 leading bytes, which are skipped before
  // comparing.
  const uint8_t* key = static_cast<const uint8_t*>(keyArgument) + (tree.indirect() ? 8 : 0);
  uint8_t* current = tree.buffer(0);
  const uint8_t* node = current;
  // Forward kinds take the first entry at or after the stopping point. Less and less-equal take
  // the entry just before it.
  const bool forward = kind == Search::kEqual || kind == Search::kGreater || kind == Search::kGreaterEqual;
  // Greater / less-equal look past equal keys; the others stop before them.
  const bool pastEqual = kind == Search::kGreater || kind == Search::kLessEqual;
  int64_t candidateNode = kNone;
  uint32_t candidatePos = 0;
  int64_t position = tree.root;
  // Each level's candidate replaces the one above, because entries deeper in the chosen child lie
  // nearer the key.
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) BTREEEX_FAIL(ZEMTA_ERR_FILE_FORMAT);
    node = tree.peekNode(position, current);
    const uint32_t count = Tree::count(node);
    uint32_t lo = 0, hi = count;
    // Binary search: lo ends at the first entry not below the key, or not at or below it for
    // greater and less-equal. For keys 10, 20, 20, 30 and key 20: greater gives lo 3 (30),
    // less-equal gives lo 3 minus 1 (the second 20), less gives lo 1 minus 1 (10).
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      int c = tree.compareKey(tree.entry(node, mid), key);
      if (c < 0 || (pastEqual && c == 0)) lo = mid + 1;
      else hi = mid;
    }
    if (forward && lo < count) {
      candidateNode = position;
      candidatePos = lo;
    } else if (!forward && lo > 0) {
      candidateNode = position;
      candidatePos = lo - 1;
    }
    // Descends into child lo and stops at a leaf, whose children are kNone.
    const int64_t c = Tree::child(node, lo);
    if (c == kNone) break;
    position = c;
  }
  // No entry lies on the asked side of the key, so the cursor is cleared and 0 is returned.
  if (candidateNode == kNone) {
    tree.clearCursor();
    return 0;
  }
  // The cursor's node stays in the current buffer.
  if (candidateNode != position) tree.readNode(candidateNode, current);
  else if (node != current) std::memcpy(current, node, tree.nodeSize);
  tree.cursorNode = candidateNode;
  tree.cursorPos = static_cast<uint16_t>(candidatePos);
  // For equal, the candidate is the first entry not below the key. If its key differs, no entry
  // has the key.
  if (kind == Search::kEqual && tree.compareKey(tree.entry(current, candidatePos), key) != 0) {
    tree.clearCursor();
    return 0;
  }
  // Only the ID is returned. The searches never copy the key out.
  return cursorResult(tree, id, nullptr);
}

// Steps the cursor one entry on (forward) or back; from a cleared cursor to
// the first or last entry.
int32_t step(Tree& tree, bool forward, uint64_t* id, void* keyBuffer) {
  // The move itself, and the choice between the first and last entry from a cleared cursor, are
  // done by treecore::step.
  Nodes nodes{tree};
  return treecore::step(nodes, forward) ? cursorResult(tree, id, keyBuffer) : 0;
}

// Depth-first walk: visit(position, node) for each node, children in order.
template <typename Visit>
void walk(Tree& tree, int64_t position, int depth, Visit&& visit) {
  if (depth > kMaxDepth) BTREEEX_FAIL(ZEMTA_ERR_FILE_FORMAT);
  std::vector<uint8_t> node(tree.nodeSize);
  tree.readNode(position, node.data());
  if (!visit(position, node.data())) return;
  for (uint32_t i = 0, n = Tree::count(node.data()); i <= n; ++i) {
    const int64_t c = Tree::child(node.data(), i);
    if (c != kNone) walk(tree, c, depth + 1, visit);
  }
}

// Always 0x and 16 hex digits. For example, kNone as -1 prints 0xFFFFFFFFFFFFFFFF.
std::string hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08X%08X", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value));
  return text;
}

}  // namespace
}  // namespace zemta::btreeex

using zemta::treecore::Failure;
using zemta::btreeex::Tree;
namespace bx = zemta::btreeex;

namespace {

// Joins the 32-bit halves the API takes. For example, (1, 2) gives 0x0000000200000001.
uint64_t join64(uint32_t low, uint32_t high) { return static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32); }

int32_t searchCall(int32_t handle, bx::Search kind, uint64_t* id, const void* key) {
  // A null key is reported before any file is opened.
  if (!key) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return bx::runCall(handle, bx::kFlagRead, [&](Tree& tree) { return bx::search(tree, kind, id, key); });
}

}  // namespace

ZEMTA_API int32_t BtreeExNew(void) {
  // Every existing tree is released first, so a second call starts with an empty table of 128 free
  // slots.
  BtreeExDelete();
  try {
    bx::table().makeRoom(bx::kTableStep);
  } catch (const std::bad_alloc&) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return -1;
  }
  return static_cast<int32_t>(bx::kTableStep);
}

ZEMTA_API void BtreeExDelete(void) {
  auto& trees = bx::table();
  // Hold flags are cleared so abandonCall really closes each open file. Close failures are ignored
  // and each slot is emptied.
  for (size_t slot = 0; slot < trees.slotCount(); ++slot) {
    Tree* tree = trees.at(slot);
    if (!tree) continue;
    if (tree->fileOpen()) {
      tree->flags &= ~(bx::kFlagHeld | bx::kFlagHeldEx);
      bx::abandonCall(*tree);
    }
    trees.removeAt(slot);
  }
  trees.clear();
}

ZEMTA_API ZemtaFileHandle BtreeExCreateFile(const char* path, uint32_t mode, uint32_t* error, void* ownerWindow,
                                            const char* displayName) {
  uint32_t access = 0;
  if (mode & bx::kFlagRead) access |= ZEMTA_GENERIC_READ;
  if (mode & bx::kFlagWrite) access |= ZEMTA_GENERIC_WRITE | ZEMTA_GENERIC_READ;
  // Mode low bits 1, meaning read only, let others read the file. Any other access shares nothing.
  const uint32_t share = (mode & 3) == 1 ? ZEMTA_FILE_SHARE_READ : 0;
  const uint32_t disposition = (mode & bx::kFlagOpenAlways) ? ZEMTA_OPEN_ALWAYS : ZEMTA_OPEN_EXISTING;
  // The attribute value depends on the mode: one for temporary files, one for no write-through,
  // and one otherwise.
  uint32_t attributes = 0x90000080u;
  if (mode & bx::kFlagTemporary) attributes = 0x10000100u;
  else if (mode & bx::kFlagNoWriteThrough) attributes = 0x10000080u;
  return ZemtaOpenFileWait(path, access, share, disposition, attributes, displayName, ownerWindow, error,
                           (mode & BTREEEX_MODE_NO_WAIT) ? 1 : 0);
}

ZEMTA_API int32_t BtreeExCreate(const char* path, uint32_t rootSlotLow, uint32_t rootSlotHigh, uint32_t order,
                                uint32_t keyType, uint32_t keyLen, void* ownerWindow, BtreeExCompareFunc compare,
                                int32_t temporary, void* userData, ZemtaFileHandle file, BtreeExSetupFunc setup) {
  const uint32_t nodeSize = bx::roundedNodeSize(order, keyLen);
  // For example, order 2 with an 8-byte key needs 24 + 4 × 24 = 120 bytes, and the node size is
  // rounded up to 512.
  if ((path && std::strlen(path) >= 128) || order == 0 || keyLen == 0 || order > 0x7FFF || nodeSize == 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // The tree takes its slot now and gets its handle once it is made: until
  // then no handle reaches it.
  auto& trees = bx::table();
  size_t slot = zemta::kNoSlot;
  try {
    // The slot is taken without a handle. giveUp empties it again on any failure before the handle
    // is published.
    slot = trees.reserve(std::make_unique<Tree>());
  } catch (const std::bad_alloc&) {
  }
  if (slot == zemta::kNoSlot) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return -1;
  }
  Tree& tree = *trees.at(slot);
  auto giveUp = [&]() {
    trees.removeAt(slot);
    return -1;
  };
  // The setup callback may fill in the allocate and release callbacks and the shared owner handle.
  // A nonzero answer refuses the tree.
  if (setup && setup(userData, &tree.alloc, &tree.release, &tree.shared) != 0) return giveUp();
  // 8 bytes of count and padding, 8 of parent, and 8 × (2n + 1) child positions come before the
  // entries.
  tree.entriesOffset = static_cast<uint16_t>(24 + 16 * order);
  if (path) tree.path = path;
  tree.rootSlot = join64(rootSlotLow, rootSlotHigh);
  tree.owner = ownerWindow;
  tree.userData = userData;
  tree.compare = compare;
  tree.order = static_cast<uint16_t>(order);
  tree.keyType = static_cast<uint16_t>(keyType);
  tree.keyLen = static_cast<uint16_t>(keyLen);
  if (temporary) tree.flags |= bx::kFlagTemporary;
  try {
    tree.buffers.assign(static_cast<size_t>(nodeSize) * Tree::kBuffers, 0);
    if (file != 0) {
      tree.file = file;
      // A file passed in is used as given, with fixed mode bits and its registered state if there
      // is one. Otherwise Tree::state later makes a private state.
      tree.flags = temporary ? 0x24003u : 0x20003u;
      tree.open = bx::openFileOf(file);
    } else {
      bx::openForCall(tree, temporary ? 0x1003u : 3u);
    }
    // The file must already hold the 8-byte root slot. For example, a slot at 100 needs a file of
    // at least 108 bytes.
    if (tree.fileSize() < static_cast<int64_t>(tree.rootSlot) + 8) BTREEEX_FAIL(ZEMTA_ERR_FILE_FORMAT);
    bx::readRootSlot(tree);
    // Set only after the root slot is read, so openForCall above skipped reading the root while
    // the size was still 0.
    tree.nodeSize = static_cast<uint16_t>(nodeSize);
    // An unmade tree gets one empty leaf root (parent and child 0 both kNone). The root slot is
    // then written at once.
    if (tree.root == 0) {
      int64_t position = bx::allocateNode(tree);
      uint8_t* node = tree.buffer(1);
      std::memset(node, 0, nodeSize);
      Tree::setParent(node, bx::kNone);
      Tree::setChild(node, 0, bx::kNone);
      tree.writeNode(position, node);
      tree.root = position;
      tree.flags |= bx::kFlagRootChanged;
      bx::writeRootSlot(tree);
    }
    if (!(tree.flags & bx::kFlagHeld)) bx::closeAfterCall(tree);
  } catch (const Failure& failure) {
    if (!(tree.flags & bx::kFlagHeld) && tree.fileOpen()) bx::abandonCall(tree);
    bx::reportFailure(failure);
    return giveUp();
  } catch (const std::bad_alloc&) {
    if (tree.fileOpen()) bx::abandonCall(tree);
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return giveUp();
  }
  // The cursor starts cleared, and check is set from the published handle so that lookups accept
  // it.
  tree.clearCursor();
  const int32_t handle = trees.publish(slot);
  tree.check = bx::negated(handle);
  return handle;
}

ZEMTA_API int32_t BtreeExRelease(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  int32_t result = 0;
  if (tree->fileOpen()) {
    // Holds are cleared so the file really closes. A close failure is reported as -1, but the tree
    // is still removed.
    tree->flags &= ~(bx::kFlagHeld | bx::kFlagHeldEx);
    try {
      bx::closeAfterCall(*tree);
    } catch (const Failure& failure) {
      bx::reportFailure(failure);
      result = -1;
    }
  }
  bx::table().remove(handle);
  return result;
}

ZEMTA_API int32_t BtreeExOpen(int32_t handle, uint32_t mode) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  // Bit 8 and the bits from bit 20 up are ignored. What is left must be 1 to 3. For example,
  // 0x100003 passes as 3, while 0x20003 is refused.
  const uint32_t access = mode & 0xFFEFF;
  if (access < 1 || access > 3) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_MODE);
    return -1;
  }
  // An already held tree returns 0 at once, and the new mode is ignored.
  if (tree->flags & bx::kFlagHeld) return 0;
  try {
    bx::openForCall(*tree, mode);
  } catch (const Failure& failure) {
    bx::abandonCall(*tree);
    bx::reportFailure(failure);
    return -1;
  }
  // The mode bits from bit 20 up are kept in the flags along with the hold.
  tree->flags |= bx::kFlagHeld | (mode & 0xFFF00000u);
  return 0;
}

ZEMTA_API int32_t BtreeExClose(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  // A tree opened with BtreeExOpenEx ignores a plain close. Only BtreeExCloseEx, which clears the
  // flag first, closes it.
  if (tree->flags & bx::kFlagHeldEx) return 0;
  tree->flags &= ~bx::kFlagHeld;
  try {
    bx::closeAfterCall(*tree);
  } catch (const Failure& failure) {
    bx::reportFailure(failure);
    return -1;
  }
  return 0;
}

ZEMTA_API int32_t BtreeExOpenEx(int32_t handle, uint32_t mode) {
  if (BtreeExOpen(handle, mode) != 0) return -1;
  // If the tree was already held, Open returned 0 without opening, and the Ex mark is added all
  // the same.
  bx::findTree(handle)->flags |= bx::kFlagHeldEx;
  return 0;
}

ZEMTA_API int32_t BtreeExCloseEx(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  tree->flags &= ~bx::kFlagHeldEx;
  return BtreeExClose(handle);
}

ZEMTA_API int32_t BtreeExReOpen(int32_t handle) {
  // The body does nothing, so the call does only what runCall does around a body.
  return bx::runCall(handle, bx::kFlagRead, [](Tree&) { return 0; });
}

ZEMTA_API int32_t BtreeExFlush(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  // A closed tree has nothing waiting, because its nodes and root were written when it closed.
  if (!tree->fileOpen()) return 0;
  try {
    // The nodes first, then the root that leads to them.
    tree->writeBack();
    bx::writeRootSlot(*tree);
  } catch (const Failure& failure) {
    bx::reportFailure(failure);
    return -1;
  }
  return 0;
}

// Writes the root slot only if it changed. It does not write back waiting nodes first, unlike
// BtreeExFlush.
ZEMTA_API int32_t BtreeExWriteRoot(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  try {
    bx::writeRootSlot(*tree);
  } catch (const Failure& failure) {
    bx::reportFailure(failure);
    return -1;
  }
  return 0;
}

// Returns the node size, or 0 for a refused handle without a report, as the getters below do.
ZEMTA_API uint32_t BtreeExGetField(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  return tree ? tree->nodeSize : 0;
}

ZEMTA_API int64_t BtreeExGetRoot(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  return tree ? tree->root : 0;
}

ZEMTA_API ZemtaFileHandle BtreeExGetHandle(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  return tree ? tree->file : 0;
}

ZEMTA_API int32_t BtreeExEqu(int32_t handle, uint64_t* id, const void* key) {
  return searchCall(handle, bx::Search::kEqual, id, key);
}
ZEMTA_API int32_t BtreeExGrtr(int32_t handle, uint64_t* id, const void* key) {
  return searchCall(handle, bx::Search::kGreater, id, key);
}
ZEMTA_API int32_t BtreeExGEqu(int32_t handle, uint64_t* id, const void* key) {
  return searchCall(handle, bx::Search::kGreaterEqual, id, key);
}
ZEMTA_API int32_t BtreeExLess(int32_t handle, uint64_t* id, const void* key) {
  return searchCall(handle, bx::Search::kLess, id, key);
}
ZEMTA_API int32_t BtreeExLEqu(int32_t handle, uint64_t* id, const void* key) {
  return searchCall(handle, bx::Search::kLessEqual, id, key);
}

ZEMTA_API int32_t BtreeExNext(int32_t handle, uint64_t* id, void* keyBuffer) {
  return bx::runCall(handle, bx::kFlagRead, [&](Tree& tree) { return bx::step(tree, true, id, keyBuffer); });
}

ZEMTA_API int32_t BtreeExPrev(int32_t handle, uint64_t* id, void* keyBuffer) {
  return bx::runCall(handle, bx::kFlagRead, [&](Tree& tree) { return bx::step(tree, false, id, keyBuffer); });
}

ZEMTA_API int32_t BtreeExGetCurKey(int32_t handle, uint32_t idLow, uint32_t idHigh, void* keyBuffer) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  const uint64_t id = join64(idLow, idHigh);
  // An ID of all ones, a null buffer or a cleared cursor is refused. The file is not opened and
  // only buffer 0 is read.
  if (!keyBuffer || id == ~0ull || tree->cursorNode == bx::kNone) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // The current buffer holds the cursor's node since the last search or step.
  const uint8_t* e = tree->entry(tree->buffer(0), tree->cursorPos);
  // The cursor's entry must still exist in buffer 0 and carry the given ID before its key is
  // copied.
  if (tree->cursorPos >= Tree::count(tree->buffer(0)) || Tree::idOf(e) != id) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  std::memcpy(keyBuffer, Tree::keyOf(e), tree->keyLen);
  return 0;
}

ZEMTA_API int32_t BtreeExSetCurPos(int32_t handle, uint32_t nodeLow, uint32_t nodeHigh, uint32_t index) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  // The position is stored without reading the node or checking it. Buffer 0 keeps whatever node
  // it held.
  tree->cursorNode = static_cast<int64_t>(join64(nodeLow, nodeHigh));
  tree->cursorPos = static_cast<uint16_t>(index);
  return 0;
}

ZEMTA_API int32_t BtreeExGetCurPos(int32_t handle, int64_t* node, uint16_t* index) {
  Tree* tree = bx::findTree(handle);
  if (!tree) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return -1;
  }
  if (!node || !index) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  *node = tree->cursorNode;
  *index = tree->cursorPos;
  return 0;
}

ZEMTA_API int32_t BtreeExFindKey(int32_t handle, uint32_t idLow, uint32_t idHigh, void* keyBuffer, uint32_t keyLen) {
  Tree* tree = bx::findTree(handle);
  // With a refused handle the checks are skipped, and runCall handles the null tree.
  if (tree && (!keyBuffer || keyLen != tree->keyLen)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  const uint64_t id = join64(idLow, idHigh);
  return bx::runCall(handle, 3, [&](Tree& t) {
    bool found = false;
    // A linear scan of every entry for the ID, not a key search. Once found, visit returns false,
    // so each remaining node is read but its children are skipped.
    bx::walk(t, t.root, 0, [&](int64_t, const uint8_t* node) {
      for (uint32_t i = 0, n = Tree::count(node); i < n && !found; ++i) {
        if (Tree::idOf(t.entry(node, i)) == id) {
          std::memcpy(keyBuffer, Tree::keyOf(t.entry(node, i)), t.keyLen);
          found = true;
        }
      }
      return !found;
    });
    t.clearCursor();
    return found ? 1 : 0;
  });
}

ZEMTA_API int32_t BtreeExChgRecKey(int32_t handle, uint32_t firstLow, uint32_t firstHigh, uint32_t lastLow,
                                   uint32_t lastHigh, uint32_t newFirstLow, uint32_t newFirstHigh) {
  Tree* tree = bx::findTree(handle);
  const uint64_t first = join64(firstLow, firstHigh), last = join64(lastLow, lastHigh);
  const uint64_t newFirst = join64(newFirstLow, newFirstHigh);
  // Only 8-byte keys read as unsigned 64-bit values can be shifted.
  if (tree && tree->keyLen != 8) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return -1;
  }
  if (tree && first > last) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // Keys from first to last move by the same amount so that first becomes newFirst. For example,
  // with first 100, last 199 and newFirst 1000, key 150 becomes 1050. Only nodes that changed are
  // written.
  return bx::runCall(handle, 3, [&](Tree& t) {
    bx::walk(t, t.root, 0, [&](int64_t position, const uint8_t* node) {
      std::vector<uint8_t> copy(node, node + t.nodeSize);
      bool changed = false;
      for (uint32_t i = 0, n = Tree::count(node); i < n; ++i) {
        // The entry's offset inside node is applied to the copy, and 8 more bytes skip the ID to
        // reach the key.
        uint8_t* key = copy.data() + (t.entry(node, i) - node) + 8;
        const uint64_t k = zemta::get_u64le(key);
        if (k >= first && k <= last) {
          zemta::put_u64le(key, k - first + newFirst);
          changed = true;
        }
      }
      if (changed) t.writeNode(position, copy.data());
      return true;
    });
    t.clearCursor();
    return 0;
  });
}

ZEMTA_API int32_t BtreeExIns(int32_t handle, uint32_t idLow, uint32_t idHigh, const void* key) {
  if (!key) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return bx::runCall(handle, 3, [&](Tree& tree) {
    // The cursor is cleared before the change, because the insertion can move entries between
    // nodes.
    tree.clearCursor();
    bx::insertEntry(tree, join64(idLow, idHigh), key);
    return 0;
  });
}

ZEMTA_API int32_t BtreeExDel(int32_t handle, uint32_t idLow, uint32_t idHigh, const void* key) {
  if (!key) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return bx::runCall(handle, 3, [&](Tree& tree) {
    tree.clearCursor();
    bx::deleteEntry(tree, join64(idLow, idHigh), key);
    return 0;
  });
}

ZEMTA_API int32_t BtreeExStructDump(int32_t handle, const char* dumpPath, const char* title) {
  return bx::runCall(handle, bx::kFlagRead, [&](Tree& tree) {
    // Counts the entries of every node into members. Without a path it only counts, and nothing is
    // written.
    tree.members = 0;
    ZemtaFileHandle dump = 0;
    if (dumpPath) {
      // The dump file is opened or created, and each text is appended at its end.
      dump = ZemtaOpenFileWait(dumpPath, ZEMTA_GENERIC_READ | ZEMTA_GENERIC_WRITE, ZEMTA_FILE_SHARE_READ,
                               ZEMTA_OPEN_ALWAYS, ZEMTA_FILE_ATTRIBUTE_NORMAL, nullptr, tree.owner, nullptr, 0);
      if (dump == 0) BTREEEX_FAIL(0);
    }
    auto append = [&](const std::string& text) {
      if (dump == 0) return;
      uint32_t done = 0;
      if (!ZemtaWriteFile(dump, text.data(), static_cast<uint32_t>(text.size()), &done, 0, ZEMTA_FILE_END) ||
          done != text.size()) {
        uint32_t code = bx::lastErrorCode();
        ZemtaCloseFile(dump);
        BTREEEX_FAIL(code);
      }
    };
    try {
      if (title) append(std::string(title) + "\r\n");
      std::vector<char> text(4096);
      bx::walk(tree, tree.root, 0, [&](int64_t position, const uint8_t* node) {
        const uint32_t n = Tree::count(node);
        tree.members += n;
        if (dump == 0) return true;
        char line[160];
        // One header per node: its position, its entry count and its parent's position.
        std::snprintf(line, sizeof line, "\r\nRec: %s, Mbr: %2u, Parent Rec: %s\r\n",
                      bx::hex64(static_cast<uint64_t>(position)).c_str(), n,
                      bx::hex64(static_cast<uint64_t>(Tree::parent(node))).c_str());
        append(line);
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t* e = tree.entry(node, i);
          // Each entry line shows the child before the entry, the entry's ID and its key as text.
          std::snprintf(line, sizeof line, "Rec: %s, ID: %s, Key: ",
                        bx::hex64(static_cast<uint64_t>(Tree::child(node, i))).c_str(),
                        bx::hex64(Tree::idOf(e)).c_str());
          append(line);
          text[0] = 0;
          const uint8_t* value = Tree::keyOf(e);
          int32_t length = tree.keyLen;
          bool present = true;
          // For a nullable key, the low bit of the first byte says whether a value is present, and
          // the value starts after that byte.
          if (tree.keyType & BTREEEX_KEY_NULLABLE) {
            present = (value[0] & 1) != 0;
            ++value;
            --length;
          }
          // The low 5 bits of the key type choose the conversion. A failed conversion prints an
          // empty key.
          if (present && TypeDataToStr(text.data(), static_cast<int32_t>(text.size()), tree.keyType & 0x1F, length,
                                       value, 0) < 0)
            text[0] = 0;
          append(text.data());
        }
        // The last child, after the final entry, gets a line of its own.
        std::snprintf(line, sizeof line, "\r\nRec: %s\r\n", bx::hex64(static_cast<uint64_t>(Tree::child(node, n))).c_str());
        append(line);
        return true;
      });
      char total[64];
      std::snprintf(total, sizeof total, "\r\n\r\nTotal Member: %llu\r\n",
                    static_cast<unsigned long long>(tree.members));
      append(total);
    } catch (...) {
      if (dump != 0) ZemtaCloseFile(dump);
      throw;
    }
    if (dump != 0) ZemtaCloseFile(dump);
    return 0;
  });
}

// --- the check used by tests and the disk check ------------------------------

namespace zemta {

// Returns an empty string when the tree is sound, else the first problem found, prefixed by the
// node's position. It checks parent fields, counts, key order within nodes and against their
// ancestors, and that all leaves lie at one depth.
std::string BtreeExValidate(int32_t handle) {
  Tree* tree = bx::findTree(handle);
  if (!tree) return "bad handle";
  std::string problem;
  try {
    bx::openForCall(*tree, bx::kFlagRead);
    int leafDepth = -1;
    const uint32_t n = tree->order;
    std::vector<uint8_t> low, high;
    std::function<void(int64_t, int64_t, int, const uint8_t*, const uint8_t*)> visit =
        [&](int64_t position, int64_t parent, int depth, const uint8_t* lo, const uint8_t* hi) {
          if (!problem.empty()) return;
          if (depth > bx::kMaxDepth) {
            problem = "too deep";
            return;
          }
          std::vector<uint8_t> node(tree->nodeSize);
          tree->readNode(position, node.data());
          const uint32_t count = Tree::count(node.data());
          auto fail = [&](const char* what) { problem = bx::hex64(static_cast<uint64_t>(position)) + ": " + what; };
          if (Tree::parent(node.data()) != parent) return fail("parent field differs");
          // Only the root may hold fewer than n entries.
          if (parent != bx::kNone && (count < n || count > 2 * n)) return fail("count out of range");
          // Compares by key, then by ID, through a given key, so the compare can read the ID in
          // front of the key as it does in the tree.
          auto cmp = [&](const uint8_t* a, const uint8_t* b) {
            bx::GivenKey given(*tree, Tree::idOf(b), Tree::keyOf(b));
            return tree->compareEntry(a, given.key, Tree::idOf(b));
          };
          for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = tree->entry(node.data(), i);
            if (i > 0 && cmp(tree->entry(node.data(), i - 1), e) >= 0) return fail("entries out of order");
            // lo and hi are the parent's separating entries. Each entry of a child must lie
            // strictly between them.
            if (lo && cmp(lo, e) >= 0) return fail("entry below its subtree");
            if (hi && cmp(e, hi) >= 0) return fail("entry above its subtree");
          }
          // Whether a node is a leaf is decided by child 0 alone. A leaf must then have no child
          // at all.
          const bool leaf = Tree::child(node.data(), 0) == bx::kNone;
          if (leaf) {
            for (uint32_t i = 0; i <= count; ++i)
              if (Tree::child(node.data(), i) != bx::kNone) return fail("leaf with a child");
            if (leafDepth < 0) leafDepth = depth;
            if (leafDepth != depth) return fail("leaves at different depths");
            return;
          }
          for (uint32_t i = 0; i <= count; ++i) {
            const int64_t c = Tree::child(node.data(), i);
            if (c == bx::kNone) return fail("inner node with a missing child");
            // Child 0 inherits the lower bound and child count the upper bound. For example, child
            // i of an inner node lies between entries i − 1 and i.
            visit(c, position, depth + 1, i == 0 ? lo : tree->entry(node.data(), i - 1),
                  i == count ? hi : tree->entry(node.data(), i));
          }
        };
    // The root starts with parent kNone and no bounds.
    visit(tree->root, bx::kNone, 0, nullptr, nullptr);
    bx::closeAfterCall(*tree);
  } catch (const Failure& failure) {
    bx::abandonCall(*tree);
    // A read or format failure during the walk becomes "failure" and the code, unless a problem
    // was already recorded.
    if (problem.empty()) problem = "failure " + std::to_string(failure.code);
  }
  return problem;
}

}  // namespace zemta
