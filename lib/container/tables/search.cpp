// Record search through a table's indexes, and result sets.
//
// Result set: an ID set entry (kind 7) under its owner entry (by default the
// searched table), possibly on another disk. Its count is the u64 at 384;
// its key tree maps the 1-based position (u64) to the record ID, its
// reverse tree the record ID to the position, so a set keeps the order in
// which records were appended and answers at once whether it holds one.
//
// Index of a column list: the first index definition of the table (group
// 3, item order) whose key columns equal the list; its trees are those of
// the table's index slot at the same place. Index key trees map the key to
// the record ID (duplicate keys allowed), reverse trees the ID to the key.
//
// A pattern search (to key 0 or -1) visits every key of a text index: the
// pattern and each key are turned to half-width, lower-case letters raised
// to upper case and, with to key 0, dashes ("-", half-width and full-width
// prolonged sound marks and the full-width minus) dropped; a key matches
// when the pattern occurs in it.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "lib/container/tables/table_internal.h"
#include "platform/base/cp932.h"
#include "platform/base/last_error.h"
#include "zemta/fileex.h"
#include "zemta/typed.h"

namespace zemta::container {

namespace {

// Where one index lives: def points at the definition bytes it was read from, and both tree
// numbers stay -1 until a match fills them.
struct IndexRef {
  const uint8_t* def = nullptr;
  uint16_t keyLength = 0;
  uint16_t keyType = 0;
  int32_t keyTree = -1;
  int32_t reverseTree = -1;
};

// The index of a column list; false when the table has none on them.
bool findIndex(Entry& table, uint16_t count, const uint16_t* columns, IndexRef* out) {
  // Definitions come in item order, and the i-th one is served by the table's i-th index slot.
  // That is why position i is used below.
  const std::vector<AttrItem> defs = itemsOf(table.saved, kGroupIndexes);
  for (size_t i = 0; i < defs.size(); ++i) {
    const AttrItem& def = defs[i];
    // A definition shorter than its fixed header, or with another column count, cannot match. The
    // next check makes sure the whole column array lies inside the item before it is read.
    if (def.length < kIndexDefColumns || get_u16le(def.bytes + kIndexDefCount) != count) continue;
    if (def.length < kIndexDefColumns + 2u * count) continue;
    bool same = true;
    for (uint16_t c = 0; c < count && same; ++c) same = get_u16le(def.bytes + kIndexDefColumns + 2 * c) == columns[c];
    if (!same) continue;
    // A matching defined index that has no slot or key tree is a damaged file, not a miss. It
    // fails here instead of falling through to the temporary indexes.
    if (i >= table.indexes.size() || !table.indexes[i] || table.indexes[i]->firstTree == -1)
      ENTRY_FAIL(ZEMTA_ERR_FILE_FORMAT);
    out->def = def.bytes;
    out->keyLength = get_u16le(def.bytes + kIndexDefKeyLength);
    out->keyType = get_u16le(def.bytes + kIndexDefKeyType);
    out->keyTree = table.indexes[i]->firstTree;
    out->reverseTree = table.indexes[i]->secondTree;
    return true;
  }
  // A temporary index made on the table for one search or ordering serves
  // like a defined one while it is open.
  Disk* disk = diskAt(table.diskSlot);
  if (!disk) return false;
  // Only open handles of this same table count, and each must carry a definition long enough for
  // the columns and a key tree. ID sets are skipped because their trees hold positions, not column
  // keys.
  for (Entry* handle : disk->handles) {
    if (!handle || handle->table != &table || handle->indexDef.size() < kIndexDefColumns + 2u * count ||
        handle->firstTree == -1 || (handle->typeFlags() & kTypeIdSet))
      continue;
    const uint8_t* def = handle->indexDef.data();
    if (get_u16le(def + kIndexDefCount) != count) continue;
    bool same = true;
    for (uint16_t c = 0; c < count && same; ++c) same = get_u16le(def + kIndexDefColumns + 2 * c) == columns[c];
    if (!same) continue;
    out->def = def;
    out->keyLength = get_u16le(def + kIndexDefKeyLength);
    out->keyType = get_u16le(def + kIndexDefKeyType);
    out->keyTree = handle->firstTree;
    out->reverseTree = handle->secondTree;
    return true;
  }
  return false;
}

// An empty column list and a list with no index both fail as a bad parameter.
IndexRef requireIndex(Entry& table, uint16_t count, const uint16_t* columns) {
  if (count == 0 || !columns) ENTRY_FAIL(ZEMTA_ERR_BAD_PARAMETER);
  IndexRef ref;
  if (!findIndex(table, count, columns, &ref)) ENTRY_FAIL(ZEMTA_ERR_BAD_PARAMETER);
  return ref;
}

// The count is also the highest position in use, since append numbers positions 1, 2, 3 in turn.
uint64_t countOf(const Entry& set) { return get_u64le(set.record + kFieldRecordCount); }

// Membership takes one lookup by ID in the reverse tree; the position found is thrown away.
bool inSet(Entry& set, uint64_t id) {
  uint8_t key[8];
  return treeKeyOfId(set.secondTree, id, key, 8);
}

// The new count doubles as the record's position: appending to a set of 3 writes count 4 and
// stores the ID under position 4. Nothing checks for a duplicate, so callers that must keep IDs
// unique test inSet first. A missing key tree is skipped, but the reverse tree never is. Space is
// flushed after every append, and a failed flush throws.
void append(Disk& disk, Entry& set, uint64_t id) {
  const uint64_t count = countOf(set) + 1;
  put_u64le(set.record + kFieldRecordCount, count);
  set.state |= kStateDirty;
  uint8_t key[8];
  put_u64le(key, count);
  if (set.firstTree != -1) treeInsert(set.firstTree, id, key, 8);
  treeInsert(set.secondTree, id, key, 8);
  if (BtreeExSpaceFlush(&disk, 0) < 0) ENTRY_FAIL(0);
}

// Rejects an empty slot, or a disk that no longer carries the check value, before any of its trees
// is touched.
Disk& diskOf(Entry& entry) {
  Disk* disk = diskAt(entry.diskSlot);
  if (!disk || disk->check != kDiskCheck) ENTRY_FAIL(ZEMTA_ERR_BAD_DISK_HANDLE);
  return *disk;
}

// A new entry of the kind under the owner (null: the root of the disk).
Entry* makeUnder(Disk& disk, Entry* owner, uint32_t kind, uint32_t keyType, uint32_t keyLength) {
  // The name is 14 raw bytes: zero at 0 and 1, all ones in the u64 at 2, the kind in the u16 at
  // 10, and zero after that. It holds NUL bytes, so the path is built as a sized std::string and
  // passed with its explicit length.
  uint8_t name[14] = {};
  put_u64le(name + 2, ~0ull);
  put_u16le(name + 10, static_cast<uint16_t>(kind));
  // With no owner the folder is empty, and the new entry's path is a backslash followed by the
  // name, directly under the root.
  const std::string folder = owner ? fullPathOf(disk, owner->record) : std::string();
  const std::string path = folder + "\\" + std::string(reinterpret_cast<char*>(name), 14);
  return createAt(disk, folder + "\\", path.data(), static_cast<int32_t>(path.size()), nullptr, kind, keyType, keyLength,
                  nullptr);
}

Entry* newSet(Disk& disk, Entry* owner, Entry& table) {
  Entry* set = makeUnder(disk, owner, FILEEX_KIND_ID_SET, 0, 0);
  // The table and owner are kept on the handle. Later intersections, orderings and removals create
  // siblings under ownerHandle and check it with ownerIsValid.
  set->table = &table;
  set->ownerHandle = owner;
  return set;
}

// Releases a result or sort index and removes its entry.
void dropResult(Disk& disk, Entry* entry) {
  // The ID is read first because the entry object is gone after releaseEntryObject. A flush error
  // here is ignored, since the entry is removed anyway.
  const uint64_t id = entry->id();
  int32_t ignored = 0;
  FileExEntryFlush(disk, *entry, &ignored);
  releaseEntryObject(disk, entry);
  removeEntryById(disk, id, false);
}

// The caller's handle takes the new contents; the old ones are removed.
void takeContents(Disk& disk, Entry& kept, Entry* fresh) {
  int32_t flushed = 0;
  // Both records are written out before their fields change hands. Any flush error is kept in
  // flushed and thrown only after the old contents are dropped, so the swap itself never stops
  // half done.
  FileExEntryFlush(disk, kept, &flushed);
  FileExEntryFlush(disk, *fresh, &flushed);
  // After these swaps the caller's handle holds the new record, place and trees, and fresh holds
  // the old ones, which dropResult then disposes of.
  std::swap(kept.record, fresh->record);
  std::swap(kept.position, fresh->position);
  std::swap(kept.firstTree, fresh->firstTree);
  std::swap(kept.secondTree, fresh->secondTree);
  dropResult(disk, fresh);
  if (flushed != 0) ENTRY_FAIL(0);
}

// The normalised text of a pattern or key for the pattern search.
std::string normalise(const uint8_t* bytes, size_t length, bool dashes) {
  // Only the bytes before the first NUL within length count, so a zero-padded 10-byte key holding
  // "ab" normalises like the 2-byte text.
  std::string raw(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
  // ZenToHan gets room for twice the input plus a terminator. Its result length trims the buffer,
  // and a negative result throws.
  std::string half(raw.size() * 2 + 1, '\0');
  if (!raw.empty()) {
    const int32_t n = ZenToHan(half.data(), static_cast<int32_t>(half.size()), raw.c_str());
    if (n < 0) ENTRY_FAIL(0);
    half.resize(static_cast<size_t>(n));
  } else {
    // An empty text skips the conversion and yields an empty string, which find reports as
    // occurring in any key.
    half.clear();
  }
  std::string out;
  for (size_t i = 0; i < half.size(); ++i) {
    const auto c = static_cast<uint8_t>(half[i]);
    // A CP932 lead byte and its trail byte are handled as one character, so a trail byte in the
    // a-z range is never mistaken for a letter. A lone lead byte at the end is copied and ends the
    // text.
    if (platform::cp932::isLeadByte(c)) {
      if (i + 1 >= half.size()) {
        out += static_cast<char>(c);
        break;
      }
      const auto t = static_cast<uint8_t>(half[i + 1]);
      ++i;
      // With dashes on, these two double-byte characters are dropped whole.
      if (dashes && c == 0x81 && (t == 0x5B || t == 0x7C)) continue;
      out += static_cast<char>(c);
      out += static_cast<char>(t);
      continue;
    }
    // The single-byte dashes are dropped too. Any other byte in a-z is raised by 0x20, so 'a'
    // (0x61) becomes 'A' (0x41).
    if (dashes && (c == 0x2D || c == 0xB0)) continue;
    out += static_cast<char>(c >= 0x61 && c <= 0x7A ? c - 0x20 : c);
  }
  return out;
}

bool isPattern(const void* to) { return to == FILEEX_PATTERN_LOOSE || to == FILEEX_PATTERN_STRICT; }

// Walks the index over the range or pattern, calling visit for each record ID in index order.
template <typename Visit>
void walkIndex(const IndexRef& index, const uint8_t* from, const void* toArgument, Visit&& visit) {
  // from is required for both kinds of search. to is either a pattern marker or a key of the
  // index's length.
  if (!from) ENTRY_FAIL(ZEMTA_ERR_BAD_PARAMETER);
  const size_t length = index.keyLength;
  std::vector<uint8_t> key(length + 8);
  if (isPattern(toArgument)) {
    // Pattern search works only on key types 0 and 0x20. With bit 0x20, each key and the pattern
    // begin with a flag byte whose bit 0 decides, as below, which keys can match; that byte is
    // skipped before normalising.
    if ((index.keyType & ~0x20u) != 0) ENTRY_FAIL(ZEMTA_ERR_BAD_PARAMETER);
    const bool dashes = toArgument == FILEEX_PATTERN_LOOSE;
    const bool presence = (index.keyType & 0x20) != 0;
    const size_t skip = presence ? 1 : 0;
    // A pattern with its flag bit clear matches exactly the keys whose flag bit is clear, and a
    // key with a clear bit never matches a pattern whose bit is set. Otherwise the normalised
    // pattern must occur in the normalised key.
    const bool patternPresent = !presence || (from[0] & 1);
    const std::string pattern = patternPresent ? normalise(from + skip, length - skip, dashes) : std::string();
    // The cursor goes before the first key, so each BtreeExNext yields the next key and ID in key
    // order. Every key is normalised and tested, making this a full scan.
    BtreeExSetCurPos(index.keyTree, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    for (;;) {
      uint64_t id = 0;
      const int32_t step = BtreeExNext(index.keyTree, &id, key.data());
      if (step < 0) ENTRY_FAIL(0);
      if (step == 0) break;
      bool match;
      if (presence && !patternPresent) match = !(key[0] & 1);
      else if (presence && !(key[0] & 1)) match = false;
      else match = normalise(key.data() + skip, length - skip, dashes).find(pattern) != std::string::npos;
      if (match) visit(id);
    }
    return;
  }
  const auto* to = static_cast<const uint8_t*>(toArgument);
  BtreeExCompareFunc compare = FileExSelectCompare(index.keyType, index.keyLength);
  if (!compare) ENTRY_FAIL(ZEMTA_ERR_FILE_FORMAT);
  // When from sorts after to, the walk runs backwards. With from 9 and to 3, the end is the first
  // key at or above 3, and the walk steps down from the last key at or below 9. With from 3 and to
  // 9, the end is the last key at or below 9, and the walk steps up from the first key at or above
  // 3. Both ends are included, and equal keys walk ascending.
  const bool descending = compare(from, to, index.keyLength) > 0;
  uint64_t endId = 0;
  const int32_t end = descending ? BtreeExGEqu(index.keyTree, &endId, to) : BtreeExLEqu(index.keyTree, &endId, to);
  if (end < 0) ENTRY_FAIL(0);
  // No key on the far side of to means nothing to visit.
  if (end == 0) return;
  // An end that lies before the start (no key in the range) leaves the set empty.
  if (BtreeExGetCurKey(index.keyTree, static_cast<uint32_t>(endId), static_cast<uint32_t>(endId >> 32), key.data()) != 0)
    ENTRY_FAIL(0);
  // Example: with keys 1, 5 and 9, from 6 and to 8, the end is 5, which lies below 6, so nothing
  // is visited.
  const int32_t side = compare(key.data(), from, index.keyLength);
  if (descending ? side > 0 : side < 0) return;
  uint64_t id = 0;
  // The end check has already shown a key in range, so only a negative result counts as a failure
  // here.
  const int32_t start = descending ? BtreeExGrtr(index.keyTree, &id, from) : BtreeExLess(index.keyTree, &id, from);
  if (start < 0) ENTRY_FAIL(0);
  for (;;) {
    const int32_t step = descending ? BtreeExPrev(index.keyTree, &id, nullptr) : BtreeExNext(index.keyTree, &id, nullptr);
    if (step < 0) ENTRY_FAIL(0);
    if (step == 0) break;
    visit(id);
    // Stopping on the end's record ID, not its key, bounds the walk at one exact entry even among
    // duplicate keys.
    if (id == endId) break;
  }
}

// Runs body with every entry of the list accessed; failures are reported.
template <typename Body>
int32_t withEntries(std::vector<Entry*> entries, Body&& body) {
  std::vector<std::pair<Disk*, Entry*>> begun;
  int32_t result = 0;
  int32_t value = -1;
  try {
    for (Entry* e : entries) {
      Disk& disk = diskOf(*e);
      if (beginAccess(disk, e, kImplicitMode)) begun.emplace_back(&disk, e);
    }
    value = body();
  } catch (const Failure& failure) {
    report(failure);
    result = -1;
  } catch (const std::bad_alloc&) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    result = -1;
  }
  for (auto at = begun.rbegin(); at != begun.rend(); ++at) endAccess(*at->first, at->second, &result);
  return result == 0 ? value : -1;
}

}  // namespace

}  // namespace zemta::container

namespace container = zemta::container;
using container::Disk;
using container::Entry;
using container::Target;

namespace {

// join(5, 1) is 0x100000005: 64-bit values arrive as two 32-bit halves.
uint64_t join(uint32_t low, uint32_t high) { return low | (static_cast<uint64_t>(high) << 32); }

Entry* tableOf(FileExHandle handle) {
  Target target;
  return container::tableOf(handle, &target) ? target.entry : nullptr;
}

// The record IDs of a set, in ID order (its second tree); throws Failure.
std::vector<uint64_t> idsOf(const Entry& set) {
  std::vector<uint64_t> ids;
  BtreeExSetCurPos(set.secondTree, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
  for (;;) {
    uint64_t id = 0;
    const int32_t step = BtreeExNext(set.secondTree, &id, nullptr);
    if (step < 0) throw container::Failure{0, __LINE__};
    if (step == 0) break;
    ids.push_back(id);
  }
  return ids;
}

// With the default need the entry must be an ID set, while need 0 accepts any entry with the index
// flag. A handle that resolves to the wrong kind is reported as a bad file name.
Entry* setOf(FileExHandle handle, uint32_t need = container::kTypeIdSet) {
  Target target;
  if (!container::resolveHandle(handle, &target)) return nullptr;
  if (!target.entry || (target.entry->typeFlags() & need) != need || !(target.entry->typeFlags() & container::kTypeIndex)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
    return nullptr;
  }
  return target.entry;
}

// The owner of a set, which must still be a live entry (or the set lies
// under the root of its disk).
bool ownerIsValid(const Entry& set) {
  // A set whose owner handle is no longer live is invalid. A set with no owner handle is valid
  // only when its record's parent ID is 0.
  if (set.ownerHandle) return container::isLiveEntry(set.ownerHandle);
  return zemta::container::get_u64le(set.record + container::kFieldParentId) == 0;
}

}  // namespace

namespace {

// A record's ID from its number or the other way round: both fail on a
// zero key and on a key the table does not hold.
int32_t mapRecord(FileExHandle handle, uint64_t key, uint64_t* out, uint64_t (*map)(Entry&, uint64_t)) {
  // *out is cleared first so every failure leaves 0. A zero from map means the table has no such
  // record, and it is reported as a format error through withEntries.
  if (out) *out = 0;
  Entry* table = tableOf(handle);
  if (!table) return -1;
  if (!out || key == 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return container::withEntries({table}, [&]() -> int32_t {
    *out = map(*table, key);
    if (*out == 0) throw container::Failure{ZEMTA_ERR_FILE_FORMAT, __LINE__};
    return 0;
  });
}

}  // namespace

ZEMTA_API int32_t FileExGetTblRecID(FileExHandle handle, uint32_t numberLow, uint32_t numberHigh, uint64_t* id) {
  return mapRecord(handle, join(numberLow, numberHigh), id,
                   [](Entry& table, uint64_t number) { return container::recordIdAt(table, number); });
}

ZEMTA_API int32_t FileExGetTblRecNo(FileExHandle handle, uint32_t idLow, uint32_t idHigh, uint64_t* number) {
  return mapRecord(handle, join(idLow, idHigh), number,
                   [](Entry& table, uint64_t id) { return container::recordNumberOf(table, id); });
}

ZEMTA_API int32_t FileExIsIndex(FileExHandle handle, int32_t count, const uint16_t* columns) {
  // count -1 asks about the handle itself: the answer is 1 when it carries an index definition and
  // 0 when its indexDef is empty.
  if (count == -1) {
    Entry* index = setOf(handle, 0);
    if (!index) return -1;
    return index->indexDef.empty() ? 0 : 1;
  }
  Entry* table = tableOf(handle);
  if (!table) return -1;
  // Out-of-range counts and null columns answer 0 rather than failing.
  if (count <= 0 || count > 0xFFFF || !columns) return 0;
  container::IndexRef ref;
  try {
    return container::findIndex(*table, static_cast<uint16_t>(count), columns, &ref) ? 1 : 0;
  } catch (const container::Failure&) {
    return 0;
  }
}

ZEMTA_API FileExHandle FileExRecEqu(FileExHandle handle, uint16_t count, const uint16_t* columns, const void* key,
                                    int32_t* matchClass, uint64_t* number) {
  // The outputs read -1 and all ones until a search finishes.
  if (matchClass) *matchClass = -1;
  if (number) *number = ~0ull;
  Entry* table = tableOf(handle);
  if (!table) return nullptr;
  Entry* opened = nullptr;
  container::withEntries({table}, [&]() -> int32_t {
    if (!key) throw container::Failure{ZEMTA_ERR_BAD_PARAMETER, __LINE__};
    const container::IndexRef index = container::requireIndex(*table, count, columns);
    uint64_t last = 0;
    // last is the last entry at or below key. If the last entry below key is another record, or
    // there is none, then last's key equals key, and the entry after that lower one is the first
    // equal one. Searching keys 3, 5, 5, 7 for 5: last is the second 5, before is 3 and first is
    // the first 5, so kind is 2. Searching for 4, both calls find 3 and kind stays 0.
    int32_t found = BtreeExLEqu(index.keyTree, &last, key);
    if (found < 0) throw container::Failure{0, __LINE__};
    int32_t kind = 0;
    uint64_t first = 0;
    if (found == 1) {
      uint64_t before = 0;
      found = BtreeExLess(index.keyTree, &before, key);
      if (found < 0) throw container::Failure{0, __LINE__};
      if (found == 0 || before != last) {
        if (BtreeExNext(index.keyTree, &first, nullptr) != 1) throw container::Failure{ZEMTA_ERR_FILE_FORMAT, __LINE__};
        // Kind 1 means exactly one record holds the key.
        kind = first == last ? 1 : 2;
      }
    }
    if (matchClass) *matchClass = kind;
    if (kind == 0) return 0;
    Disk& disk = container::diskOf(*table);
    // When number is given, the first match's record number is returned and no handle is opened.
    if (number) {
      *number = container::recordNumberOf(*table, first);
      return 0;
    }
    // Otherwise the first matching record is opened for the caller; a failure is reported by
    // withEntries and leaves null.
    opened = container::openForCaller(disk, *table, *table, first, false);
    return 0;
  });
  return opened;
}

ZEMTA_API FileExHandle FileExRecSear(FileExHandle handle, uint16_t count, const uint16_t* columns, const void* from,
                                     const void* to, FileExHandle ownerHandle) {
  Entry* table = tableOf(handle);
  if (!table) return nullptr;
  // By default the set lies under the searched table. A given owner may resolve to no entry, which
  // puts the set in the root of the owner handle's disk.
  Entry* owner = table;
  if (ownerHandle) {
    Target target;
    if (!container::resolveHandle(ownerHandle, &target)) return nullptr;
    owner = target.entry;
  }
  Disk* ownerDisk = nullptr;
  {
    Target target;
    // The disk comes from the owner handle when one is given, else from the table's handle.
    container::resolveHandle(ownerHandle ? ownerHandle : handle, &target);
    ownerDisk = target.disk;
  }
  std::vector<Entry*> accessed = {table};
  // The owner is accessed too, unless it is the table or absent.
  if (owner && owner != table) accessed.push_back(owner);
  Entry* made = nullptr;
  if (!owner && ownerDisk) {
    // The set goes in the root of the owner disk: keep that disk's file open.
    try {
      (void)container::beginAccess(*ownerDisk, nullptr, container::kImplicitMode);
    } catch (const container::Failure& failure) {
      container::report(failure);
      return nullptr;
    }
  }
  const int32_t result = container::withEntries(accessed, [&]() -> int32_t {
    const container::IndexRef index = container::requireIndex(*table, count, columns);
    // This is checked before the set is made, so a bad pattern request creates no entry.
    if (container::isPattern(to) && (index.keyType & ~0x20u) != 0) throw container::Failure{ZEMTA_ERR_BAD_PARAMETER, __LINE__};
    Entry* set = container::newSet(*ownerDisk, owner, *table);
    try {
      container::walkIndex(index, static_cast<const uint8_t*>(from), to,
                           [&](uint64_t id) { container::append(*ownerDisk, *set, id); });
    } catch (...) {
      container::dropResult(*ownerDisk, set);
      throw;
    }
    made = set;
    return 0;
  });
  // Ends the disk access begun above, after withEntries has ended the entries.
  if (!owner && ownerDisk) {
    int32_t ended = 0;
    container::endAccess(*ownerDisk, nullptr, &ended);
  }
  return result == 0 ? made : nullptr;
}

ZEMTA_API int32_t FileExRecOrSear(FileExHandle handle, uint16_t count, const uint16_t* columns, const void* from,
                                  const void* to, FileExHandle setHandle) {
  Entry* table = tableOf(handle);
  if (!table) return -1;
  Entry* set = setOf(setHandle);
  if (!set) return -1;
  // Union: records in range that the set lacks are appended after its existing ones, in index
  // order, so earlier positions keep their records.
  return container::withEntries({table, set}, [&]() -> int32_t {
    const container::IndexRef index = container::requireIndex(*table, count, columns);
    Disk& disk = container::diskOf(*set);
    container::walkIndex(index, static_cast<const uint8_t*>(from), to, [&](uint64_t id) {
      if (!container::inSet(*set, id)) container::append(disk, *set, id);
    });
    return 0;
  });
}

ZEMTA_API int32_t FileExRecAndSear(FileExHandle handle, uint16_t count, const uint16_t* columns, const void* from,
                                   const void* to, FileExHandle setHandle) {
  Entry* table = tableOf(handle);
  if (!table) return -1;
  Entry* set = setOf(setHandle);
  if (!set) return -1;
  return container::withEntries({table, set}, [&]() -> int32_t {
    const container::IndexRef index = container::requireIndex(*table, count, columns);
    Disk& disk = container::diskOf(*set);
    // The intersection goes into a fresh set under the same owner, in index order rather than the
    // old set's order. takeContents then moves it into the caller's handle, which stays usable.
    Entry* fresh = container::newSet(disk, set->ownerHandle, *table);
    try {
      container::walkIndex(index, static_cast<const uint8_t*>(from), to, [&](uint64_t id) {
        if (container::inSet(*set, id)) container::append(disk, *fresh, id);
      });
    } catch (...) {
      container::dropResult(disk, fresh);
      throw;
    }
    container::takeContents(disk, *set, fresh);
    // The set now belongs to the table just searched.
    set->table = table;
    return 0;
  });
}

ZEMTA_API FileExHandle FileExRecRefSearByIdx(FileExHandle handleA, FileExHandle handleB, uint16_t count,
                                             const uint16_t* columnsA, const uint16_t* columnsB, FileExHandle setHandle) {
  Entry* tableA = tableOf(handleA);
  // Each lookup runs only if the one before succeeded, so only the first failing handle is
  // reported.
  Entry* tableB = tableA ? tableOf(handleB) : nullptr;
  Entry* setB = tableB ? setOf(setHandle) : nullptr;
  if (!setB) return nullptr;
  Entry* made = nullptr;
  container::withEntries({tableA, tableB, setB}, [&]() -> int32_t {
    const container::IndexRef indexB = container::requireIndex(*tableB, count, columnsB);
    const container::IndexRef indexA = container::requireIndex(*tableA, count, columnsA);
    // Keys of B are looked up in A's index and compared with A's compare function, so both indexes
    // must share key length and type.
    if (indexA.keyLength != indexB.keyLength || indexA.keyType != indexB.keyType)
      throw container::Failure{ZEMTA_ERR_BAD_PARAMETER, __LINE__};
    BtreeExCompareFunc compare = container::FileExSelectCompare(indexA.keyType, indexA.keyLength);
    if (!compare) throw container::Failure{ZEMTA_ERR_FILE_FORMAT, __LINE__};
    Disk& disk = container::diskOf(*setB);
    // The B records, in record-ID order.
    const std::vector<uint64_t> ids = idsOf(*setB);
    Entry* fresh = container::newSet(disk, setB->ownerHandle, *tableA);
    try {
      std::vector<uint8_t> key(indexA.keyLength), found(indexA.keyLength);
      // For each B record, its key comes from B's reverse tree, and records without a key are
      // skipped. A's index is then walked from the first key at or above that key while keys stay
      // equal. Each A record is added once, however many B records share its key.
      for (uint64_t idB : ids) {
        if (!container::treeKeyOfId(indexB.reverseTree, idB, key.data(), key.size())) continue;
        uint64_t idA = 0;
        int32_t step = BtreeExGEqu(indexA.keyTree, &idA, key.data());
        while (step == 1) {
          if (BtreeExGetCurKey(indexA.keyTree, static_cast<uint32_t>(idA), static_cast<uint32_t>(idA >> 32), found.data()) != 0)
            throw container::Failure{0, __LINE__};
          if (compare(found.data(), key.data(), indexA.keyLength) != 0) break;
          if (!container::inSet(*fresh, idA)) container::append(disk, *fresh, idA);
          // Appending moved no cursor of A's index; step on from the same place.
          step = BtreeExNext(indexA.keyTree, &idA, nullptr);
        }
        if (step < 0) throw container::Failure{0, __LINE__};
      }
    } catch (...) {
      container::dropResult(disk, fresh);
      throw;
    }
    // The result is a new set tied to table A under B's owner; setB is left unchanged.
    made = fresh;
    return 0;
  });
  return made;
}

ZEMTA_API int32_t FileExRecCombine(FileExHandle handleA, FileExHandle handleB, int32_t mode) {
  Entry* a = setOf(handleA);
  Entry* b = a ? setOf(handleB) : nullptr;
  if (!b) return -1;
  // Only a's owner is checked, since a receives the result.
  if (!ownerIsValid(*a)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
    return -1;
  }
  if (mode != 0 && mode != 1) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return container::withEntries({a, b}, [&]() -> int32_t {
    Disk& disk = container::diskOf(*a);
    const std::vector<uint64_t> ids = idsOf(*b);
    // Mode 0 is a union: b's records missing from a are appended to a, in record-ID order.
    if (mode == 0) {
      for (uint64_t id : ids)
        if (!container::inSet(*a, id)) container::append(disk, *a, id);
      return 0;
    }
    // Mode 1 is an intersection: b's records that are also in a go, in record-ID order, into a
    // fresh set whose contents then replace a's. b is unchanged.
    Entry* fresh = container::newSet(disk, a->ownerHandle, *a->table);
    try {
      for (uint64_t id : ids)
        if (container::inSet(*a, id)) container::append(disk, *fresh, id);
    } catch (...) {
      container::dropResult(disk, fresh);
      throw;
    }
    container::takeContents(disk, *a, fresh);
    return 0;
  });
}

ZEMTA_API int32_t FileExRecOrder(FileExHandle handle, uint16_t count, const uint16_t* columns, int32_t ascending,
                                 FileExHandle setHandle) {
  Entry* table = tableOf(handle);
  if (!table) return -1;
  Entry* set = setOf(setHandle);
  if (!set) return -1;
  if (!ownerIsValid(*set)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
    return -1;
  }
  return container::withEntries({table, set}, [&]() -> int32_t {
    const container::IndexRef index = container::requireIndex(*table, count, columns);
    Disk& disk = container::diskOf(*set);
    // A temporary on-demand index with the column key's type and length does the sorting. Its keys
    // are the members' column keys, and its IDs are their positions in the set.
    Entry* sort = container::makeUnder(disk, set->ownerHandle, FILEEX_KIND_INDEX_ON_DEMAND, index.keyType, index.keyLength);
    Entry* fresh = nullptr;
    try {
      std::vector<uint8_t> key(index.keyLength);
      // Members are collected first, so the walk over the set's key tree finishes before any
      // insert or flush.
      BtreeExSetCurPos(set->firstTree, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
      std::vector<std::pair<uint64_t, uint64_t>> members;  // (record ID, position)
      for (;;) {
        uint64_t id = 0;
        uint8_t position[8];
        const int32_t step = BtreeExNext(set->firstTree, &id, position);
        if (step < 0) throw container::Failure{0, __LINE__};
        if (step == 0) break;
        members.emplace_back(id, zemta::container::get_u64le(position));
      }
      for (const auto& [id, position] : members) {
        // Every member must have a key in the table's index; one without a key fails as a format
        // error.
        if (!container::treeKeyOfId(index.reverseTree, id, key.data(), key.size()))
          throw container::Failure{ZEMTA_ERR_FILE_FORMAT, __LINE__};
        container::treeInsert(sort->firstTree, position, key.data(), key.size());
        if (BtreeExSpaceFlush(&disk, 0) < 0) throw container::Failure{0, __LINE__};
      }
      fresh = container::newSet(disk, set->ownerHandle, *table);
      BtreeExSetCurPos(sort->firstTree, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
      std::vector<uint64_t> positions;
      for (;;) {
        uint64_t position = 0;
        // Walking the sort tree forward or backward gives the positions in ascending or descending
        // key order.
        const int32_t step = ascending ? BtreeExNext(sort->firstTree, &position, nullptr)
                                       : BtreeExPrev(sort->firstTree, &position, nullptr);
        if (step < 0) throw container::Failure{0, __LINE__};
        if (step == 0) break;
        positions.push_back(position);
      }
      for (uint64_t position : positions) {
        uint8_t positionKey[8];
        zemta::container::put_u64le(positionKey, position);
        uint64_t id = 0;
        // Each position is turned back into its record ID through the set's key tree and appended.
        // Keys 30, 10, 20 at positions 1, 2, 3 give, ascending, the IDs from positions 2, 3, 1.
        const int32_t found = BtreeExEqu(set->firstTree, &id, positionKey);
        if (found != 1) throw container::Failure{found < 0 ? 0u : ZEMTA_ERR_FILE_FORMAT, __LINE__};
        container::append(disk, *fresh, id);
      }
    } catch (...) {
      // On failure both temporaries are removed; the caller's set is untouched, since takeContents
      // never ran.
      if (fresh) container::dropResult(disk, fresh);
      container::dropResult(disk, sort);
      throw;
    }
    container::dropResult(disk, sort);
    container::takeContents(disk, *set, fresh);
    return 0;
  });
}

ZEMTA_API int32_t FileExGetSearCount(FileExHandle handle, uint64_t* count) {
  Entry* set = setOf(handle);
  if (!set) return -1;
  // A null count is allowed and still answers 0.
  if (count) *count = container::countOf(*set);
  return 0;
}

namespace {

// The record ID at the position after *position; 1, 0 at the end, -1.
int32_t fetchId(Entry* table, Entry* set, uint64_t* position, uint64_t* id) {
  if (!position) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // position holds the last position fetched, 0 to start, and wanted is the next one. All ones
  // wraps wanted to 0, which, like a wanted beyond the count, returns 0 with position 0.
  const uint64_t wanted = *position + 1;
  *position = 0;
  if (!table || !set) return -1;
  if (wanted == 0 || wanted > container::countOf(*set)) return 0;
  return container::withEntries({set}, [&]() -> int32_t {
    // Position 1 puts the cursor before the first key; later positions rely on the cursor left by
    // the previous fetch. If the key after it is not the wanted position, an exact lookup finds it
    // instead.
    if (wanted == 1) BtreeExSetCurPos(set->firstTree, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    uint8_t key[8] = {};
    uint64_t found = 0;
    int32_t step = BtreeExNext(set->firstTree, &found, key);
    if (step < 0) throw container::Failure{0, __LINE__};
    if (step == 0 || zemta::container::get_u64le(key) != wanted) {
      zemta::container::put_u64le(key, wanted);
      step = BtreeExEqu(set->firstTree, &found, key);
      if (step < 0) throw container::Failure{0, __LINE__};
    }
    // Not in the tree: the result is 0, with position left at wanted.
    if (step == 0) {
      *position = wanted;
      return 0;
    }
    *position = wanted;
    *id = found;
    // Example: a set of 3 with position 2 gives wanted 3, that record's ID and position 3. The
    // next call, with 3, returns 0.
    return 1;
  });
}

}  // namespace

ZEMTA_API int32_t FileExFetchNextID(FileExHandle tableHandle, FileExHandle setHandle, uint64_t* position, uint64_t* id) {
  // The table handle must resolve, although only the set is read for an ID.
  Entry* table = tableOf(tableHandle);
  Entry* set = table ? setOf(setHandle) : nullptr;
  uint64_t found = 0;
  const int32_t result = fetchId(table, set, position, &found);
  // Errors leave position 0, and id is written only on success.
  if (result < 0 && position) *position = 0;
  if (result == 1 && id) *id = found;
  return result;
}

ZEMTA_API int32_t FileExFetchNextRec(FileExHandle tableHandle, FileExHandle setHandle, uint64_t* position, uint64_t* number) {
  if (number) *number = 0;
  Entry* table = tableOf(tableHandle);
  Entry* set = table ? setOf(setHandle) : nullptr;
  uint64_t id = 0;
  const int32_t result = fetchId(table, set, position, &id);
  if (result != 1) {
    if (result < 0 && position) *position = 0;
    return result;
  }
  uint64_t found = 0;
  // The ID becomes the table's record number. Zero means the table lacks the record, which ends
  // the walk with -1 and position 0.
  if (container::withEntries({table}, [&]() -> int32_t {
        found = container::recordNumberOf(*table, id);
        if (found == 0) throw container::Failure{ZEMTA_ERR_FILE_FORMAT, __LINE__};
        return 0;
      }) != 0) {
    *position = 0;
    return -1;
  }
  if (number) *number = found;
  return 1;
}

ZEMTA_API FileExHandle FileExFetchNext(FileExHandle tableHandle, FileExHandle setHandle, uint64_t* position) {
  Entry* table = tableOf(tableHandle);
  Entry* set = table ? setOf(setHandle) : nullptr;
  uint64_t id = 0;
  const int32_t result = fetchId(table, set, position, &id);
  if (result != 1) {
    if (result < 0 && position) *position = 0;
    return nullptr;
  }
  Entry* opened = nullptr;
  // The record is opened on the table. An open failure resets position to 0 and returns null.
  if (container::withEntries({table}, [&]() -> int32_t {
        Disk& disk = container::diskOf(*table);
        opened = container::openForCaller(disk, *table, *table, id, false);
        return 0;
      }) != 0) {
    *position = 0;
    return nullptr;
  }
  return opened;
}

ZEMTA_API int32_t FileExIdxRemove(FileExHandle handle) {
  // With need 0, any index-flagged entry may be removed, not only ID sets.
  Entry* entry = setOf(handle, 0);
  if (!entry) return -1;
  // An entry that is not an ID set, has no index definition and is tied to no table is refused as
  // a bad file name.
  if (!(entry->typeFlags() & container::kTypeIdSet) && entry->indexDef.empty() && !entry->table) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
    return -1;
  }
  if (!ownerIsValid(*entry)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
    return -1;
  }
  Disk* disk = container::diskAt(entry->diskSlot);
  // The ID is taken before the release, which frees the entry. Removal then runs under the disk's
  // own access, and its failure makes the result -1 even if the release succeeded.
  const uint64_t id = entry->id();
  int32_t result = FileExRelease(entry, nullptr);
  if (container::withAccess(*disk, nullptr, [&]() -> int32_t {
        container::removeEntryById(*disk, id, false);
        return 0;
      }) != 0)
    result = -1;
  return result;
}
