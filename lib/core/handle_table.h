// Checked handles. Every object family of the library (B-trees, tables,
// projects, views, print jobs, edits, disks) hands its callers a handle that
// the family's table looks up, never dereferences: a made-up handle finds
// nothing, nor does one whose object was freed, nor one another family made.
// The caller reports the family's error code.
//
// What a handle looks like is the family's own and callers see it, so the
// table leaves it to a layout (the second template argument):
//
//   using Handle;                            what callers hold
//   Handle none() const;                     the value no object has
//   Handle issue(size_t slot, Handle previous, const T& object);
//                                            the handle of an object put in
//                                            slot; previous is the slot's last
//                                            handle (none() the first time)
//   size_t slotOf(Handle handle) const;      the slot the handle names;
//                                            kNoSlot when it cannot be one of
//                                            the family's, kAnySlot when the
//                                            handle does not say (the table
//                                            then looks for it)
//   bool accepts(Handle, const T&) const;    the object's own check word
//
// A handle is found when its slot holds an object, the handle is the one
// that object was given, and the object accepts it.
//
// How many slots there are is the table's SlotGrowth: a fixed number made
// at once, or slots added in steps when all are taken, up to a limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace zemta {

inline constexpr size_t kNoSlot = static_cast<size_t>(-1);
inline constexpr size_t kAnySlot = static_cast<size_t>(-2);

struct SlotGrowth {
  size_t first = 0;    // slots made with the table
  size_t step = 0;     // slots added when every slot is taken (0: never)
  size_t limit = 0;    // the most slots there may be
  // The slots themselves are freed when the last object goes (with their past
  // handles: only for a layout whose handles do not count on them).
  bool freeWhenEmpty = false;
  // A freed slot is closed up, so that the live objects keep the order they
  // were made in; the slots are then the live objects (step does not count).
  // Only for handles that do not name their slot.
  bool closeGaps = false;

  static SlotGrowth fixed(size_t capacity) { return {capacity, 0, capacity, false, false}; }
};

// The layout most families use: the family's check word in the high bits
// and, in the low bits (the slot mask), the slot number plus one with the
// slot's generation above it. The generation moves on each time the slot is
// given to a new object, so that a caller holding a closed handle cannot
// reach the object that took its slot since.
class CheckWordHandles {
 public:
  using Handle = uint32_t;

  // checkWord: the family's high bits (for example 0x25340000); slotMask: the
  // low bits that number the slots; capacity: how many objects may be live.
  CheckWordHandles(uint32_t checkWord, uint32_t slotMask, size_t capacity)
      : checkWord_(checkWord), slotMask_(slotMask) {
    while ((uint64_t{1} << numberBits_) <= capacity) ++numberBits_;
  }

  Handle none() const { return 0; }

  template <typename T>
  Handle issue(size_t slot, Handle previous, const T&) const {
    const uint32_t generation = previous == 0 ? 0 : (previous & slotMask_) >> numberBits_;
    return checkWord_ | (((generation + 1) & generationMask()) << numberBits_) | static_cast<uint32_t>(slot + 1);
  }

  size_t slotOf(Handle handle) const {
    if ((handle & ~slotMask_) != checkWord_) return kNoSlot;
    const uint32_t number = handle & ((uint32_t{1} << numberBits_) - 1);
    return number == 0 ? kNoSlot : number - 1;
  }

  template <typename T>
  bool accepts(Handle, const T&) const {
    return true;
  }

 private:
  uint32_t generationMask() const { return numberBits_ >= 32 ? 0 : slotMask_ >> numberBits_; }

  uint32_t checkWord_;
  uint32_t slotMask_;
  uint32_t numberBits_ = 1;
};

// The layout of families whose callers hold the object's address. The table
// still decides: an address it does not hold, or whose object fails its own
// check (Check, called with the object), finds nothing.
template <typename T, typename Check>
class AddressHandles {
 public:
  using Handle = const void*;

  explicit AddressHandles(Check check = {}) : check_(std::move(check)) {}

  Handle none() const { return nullptr; }
  Handle issue(size_t, Handle, const T& object) const { return &object; }
  size_t slotOf(Handle) const { return kAnySlot; }
  bool accepts(Handle, const T& object) const { return check_(object); }

 private:
  Check check_;
};

template <typename T, typename Layout = CheckWordHandles>
class HandleTable {
 public:
  using Handle = typename Layout::Handle;

  HandleTable(Layout layout, SlotGrowth growth) : layout_(std::move(layout)), growth_(growth) {
    slots_.resize(growth_.first);
  }

  // The check-word layout with a fixed number of slots.
  HandleTable(uint32_t checkWord, uint32_t slotMask, size_t capacity)
    requires std::is_same_v<Layout, CheckWordHandles>
      : HandleTable(CheckWordHandles(checkWord, slotMask, capacity), SlotGrowth::fixed(capacity)) {}

  // Takes the object and returns its handle; none() when no slot is left.
  Handle add(std::unique_ptr<T> object) {
    const size_t slot = reserve(std::move(object));
    return slot == kNoSlot ? layout_.none() : publish(slot);
  }

  // Takes the object into a slot without a handle yet: no handle finds it
  // until publish. kNoSlot when no slot is left (the object is dropped).
  // Growing the table may throw std::bad_alloc.
  size_t reserve(std::unique_ptr<T> object) {
    // Without gaps every slot holds an object: the new one goes last.
    size_t slot = growth_.closeGaps ? slots_.size() : 0;
    while (slot < slots_.size() && slots_[slot].object) ++slot;
    if (slot == slots_.size()) {
      if (slot >= growth_.limit) return kNoSlot;
      const size_t step = growth_.closeGaps ? 1 : growth_.step;
      if (step == 0) return kNoSlot;
      slots_.resize(std::min(slot + step, growth_.limit));
    }
    slots_[slot].object = std::move(object);
    slots_[slot].handle = layout_.none();
    return slot;
  }

  // Gives the object in slot its handle. (With closeGaps, no object may be
  // removed between reserve and publish: the slots after it move up.)
  Handle publish(size_t slot) {
    Slot& s = slots_[slot];
    s.handle = layout_.issue(slot, s.previous, *s.object);
    s.previous = s.handle;
    return s.handle;
  }

  T* find(Handle handle) const {
    const size_t slot = slotOf(handle);
    if (slot == kNoSlot) return nullptr;
    const Slot& s = slots_[slot];
    return layout_.accepts(handle, *s.object) ? s.object.get() : nullptr;
  }

  // The object in a slot (live or not yet published), or null.
  T* at(size_t slot) const { return slot < slots_.size() ? slots_[slot].object.get() : nullptr; }
  size_t slotCount() const { return slots_.size(); }

  // Gives the object back to the caller and frees the slot. Only the handle
  // is checked, not the object's own check word: an object being closed may
  // have cleared it already.
  std::unique_ptr<T> remove(Handle handle) {
    const size_t slot = slotOf(handle);
    return slot == kNoSlot ? nullptr : removeAt(slot);
  }

  std::unique_ptr<T> removeAt(size_t slot) {
    if (slot >= slots_.size() || !slots_[slot].object) return nullptr;
    std::unique_ptr<T> object = std::move(slots_[slot].object);
    slots_[slot].handle = layout_.none();
    if (growth_.closeGaps) slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(slot));
    if (growth_.freeWhenEmpty && count() == 0) {
      slots_.clear();
      slots_.shrink_to_fit();
    }
    return object;
  }

  // Drops every object and every slot. The slots' past handles go too, so
  // only for a layout whose handles do not count on them.
  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
  }

  // Makes room for at least this many slots (within the limit) ahead of use.
  void makeRoom(size_t slots) {
    if (slots > slots_.size()) slots_.resize(std::min(slots, growth_.limit));
  }

  // Every object in slot order, with its handle (none() while unpublished).
  template <typename F>
  void forEach(F&& visit) const {
    for (const Slot& s : slots_)
      if (s.object) visit(s.handle, *s.object);
  }

  size_t count() const {
    size_t n = 0;
    for (const Slot& s : slots_) n += s.object ? 1 : 0;
    return n;
  }

  const Layout& layout() const { return layout_; }

 private:
  struct Slot {
    std::unique_ptr<T> object;
    Handle handle{};    // the live object's handle, none() while unpublished
    Handle previous{};  // the last handle given in this slot
  };

  size_t slotOf(Handle handle) const {
    if (handle == layout_.none()) return kNoSlot;
    size_t slot = layout_.slotOf(handle);
    if (slot == kAnySlot) {
      slot = 0;
      while (slot < slots_.size() && slots_[slot].handle != handle) ++slot;
    }
    if (slot >= slots_.size() || !slots_[slot].object || slots_[slot].handle != handle) return kNoSlot;
    return slot;
  }

  Layout layout_;
  SlotGrowth growth_;
  std::vector<Slot> slots_;
};

}  // namespace zemta
