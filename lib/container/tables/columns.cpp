// Columns, the column order, index keys, index building and opening,
// temporary indexes, and the table structure reports.
//
// Column definition (item (2, column), value type 0x51F, 270 bytes):
//   | 0 u16 270 | 2 name[128] | 130 zero[128] | 258 u16 field size |
//   | 260 u16 value type | 262 u16 | 264 u16 | 266 u32 (stored as given) |
// Index definition (item (3, index), value type 0x61F, 276 + 2 per column):
//   | 0 u16 flags | 2 u16 key column count | 4 zero[4] | 8 name |
//   | 264 u64 ID of the index entry (0: to be built) | 272 u16 key length |
//   | 274 u16 key type | 276 u16 key columns |
// Index key: a one-column index has the column's type; several columns
// give type 0 plus bit 0x20 of the last column. The key is the column
// values side by side over their sizes (a leading byte 1 when the key type
// has 0x20 and every column has a value, else 0); in a byte key, numbers
// are written big-endian so that bytes sort as the values do, with signed
// numbers, reals and dates also sorting below zero by value (makeIndexKey).
// Every index built sets kIndexDefOrderedSigns in its flags word; a
// definition without it was built with the plain reversed bytes, whose keys
// are kept that way until the index check rebuilds it.
//
// Structure reports hand out arrays allocated with malloc: column
// definitions (270 bytes each), links (16 each), action lists (packed, an
// empty list being u16 2), column order (u16 each), index definitions
// (packed) and index numbers (u16 each). FileExFreeOdr frees the order and
// FileExFreeTblStruct any of the others.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/container/tables/table_internal.h"
#include "zemta/fileex.h"

namespace zemta::container {

namespace {

// Reads a column's field size only when the definition is at least long enough to hold its type
// word. A null or short definition gives 0, so such a column adds nothing to a key's length and is
// skipped when a key is filled.
uint16_t widthOf(const AttrItem* def) {
  return def && def->length >= kColumnDefType + 2 ? get_u16le(def->bytes + kColumnDefWidth) : 0;
}
// Uses the same length guard as widthOf. A missing column definition reads as type 0, which in
// buildIndex makes a one-column index a plain byte key.
uint16_t typeOf(const AttrItem* def) {
  return def && def->length >= kColumnDefType + 2 ? get_u16le(def->bytes + kColumnDefType) : 0;
}

// The entry's folder tree: an open handle's, or one opened for the call.
int32_t folderTreeOf(Disk& disk, uint64_t folderId, bool* opened) {
  *opened = false;
  // Folder ID 0 answers the disk's root tree directly, and *opened stays false, so the caller must
  // not release it.
  if (folderId == 0) return disk.rootTree;
  // Reuses the first tree of any live, non-index handle with that ID. Its tree belongs to the
  // handle, so *opened is left false.
  for (Entry* e : disk.handles)
    if (e && e->position != 0 && e->id() == folderId && e->firstTree != -1 && !(e->typeFlags() & kTypeIndex))
      return e->firstTree;
  // Otherwise looks the ID up in the ID tree, keyed by the 8-byte little-endian ID, to find the
  // folder's record position.
  uint8_t key[8];
  put_u64le(key, folderId);
  uint64_t position = 0;
  const int32_t found = BtreeExEqu(disk.idTree, &position, key);
  // A negative answer is a tree failure already reported. An answer of 0 means the parent folder
  // ID is not on the disk, which is treated as a damaged file.
  if (found < 0) ENTRY_FAIL(0);
  if (found == 0) ENTRY_FAIL(ZEMTA_ERR_FILE_FORMAT);
  // A tree opened here is owned by the caller, which must call BtreeExRelease when *opened is
  // true, as removeEntryById does on both paths.
  const int32_t tree = openFolderTree(disk, static_cast<int64_t>(position));
  if (tree == -1) ENTRY_FAIL(0);
  *opened = true;
  return tree;
}

// Moves an index handle into the table's slots, sharing the table's state.
void addSlot(Disk& disk, Entry& table, Entry* index) {
  // The index leaves the disk's general handle list, so from then on it is reached, flushed and
  // released only through table.indexes.
  auto at = std::find(disk.handles.begin(), disk.handles.end(), index);
  if (at != disk.handles.end()) disk.handles.erase(at);
  // Only the two low access bits and the plain-access, open and held bits are copied from the
  // table. Other index state bits are kept as they were.
  constexpr uint32_t kShared = 0x3 | kStatePlainAccess | kStateOpen | kStateHeld;
  index->state |= table.state & kShared;
  // An index that now carries an access bit is counted in disk.accessed. closeTableIndexes undoes
  // this count with the same bit test.
  if (index->state & (0x3 | kStatePlainAccess)) ++disk.accessed;
  // Grows the slot vector 128 places at a time instead of by the vector's own growth rule.
  if (table.indexes.size() == table.indexes.capacity()) table.indexes.reserve(table.indexes.size() + 128);
  table.indexes.push_back(index);
}

// Opens an entry by ID, asking for the index type and passing ZEMTA_ERR_FILE_FORMAT as the error
// code to use.
Entry* openIndexEntry(Disk& disk, uint64_t id) {
  return openEntryById(disk, id, kTypeIndex, ZEMTA_ERR_FILE_FORMAT);
}

}  // namespace

// A column item stored with any value type other than a column definition counts as absent. Its
// width and type then read as 0.
const AttrItem* columnDefOf(const AttrList& table, uint16_t column) {
  const AttrItem* def = findItem(table, kGroupColumns, column);
  return def && def->type == kValueColumnDef ? def : nullptr;
}

// Builds the key for one record under one index definition, always exactly keyLength bytes and
// zero-filled. A definition too short to hold its column list yields the all-zero key. Otherwise
// there are two layouts: definitions flagged kIndexDefOrderedSigns whose key type has no low bits
// go through makeIndexKey. All others use the reversed-bytes layout below.
std::vector<uint8_t> buildKey(const AttrList& table, const uint8_t* def, size_t defLength, const AttrList& record) {
  const uint16_t count = get_u16le(def + kIndexDefCount);
  const uint16_t keyLength = get_u16le(def + kIndexDefKeyLength);
  const uint16_t keyType = get_u16le(def + kIndexDefKeyType);
  std::vector<uint8_t> key(keyLength, 0);
  // Checks that the definition really holds count column numbers after the fixed part before
  // reading any of them.
  if (defLength < kIndexDefColumns + 2u * count) return key;
  // A byte key over several columns orders its numbers by value; a key of
  // one typed column is the value itself, compared by its type.
  if ((get_u16le(def) & kIndexDefOrderedSigns) && (keyType & 0x1F) == 0) {
    // For each key column, collects its type, field size and, when the record has a non-empty
    // value and the column has a size, the value bytes. Otherwise the value is left unset for
    // makeIndexKey to handle.
    std::vector<KeyColumn> columns;
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t column = get_u16le(def + kIndexDefColumns + 2 * i);
      const AttrItem* columnDef = columnDefOf(table, column);
      KeyColumn c;
      c.type = typeOf(columnDef);
      c.size = widthOf(columnDef);
      const AttrItem* field = findItem(record, kGroupFields, column);
      if (field && field->length > 0 && c.size > 0) {
        c.value = field->bytes;
        c.length = field->length;
      }
      columns.push_back(c);
    }
    // The made key is copied into the fixed-length buffer, cut off at keyLength or zero-padded up
    // to it.
    std::vector<uint8_t> made = makeIndexKey(columns);
    std::memcpy(key.data(), made.data(), std::min(made.size(), key.size()));
    return key;
  }
  // A key type carrying 0x20 reserves byte 0 for the "all columns present" marker, so the column
  // values start at offset 1.
  size_t offset = (keyType & 0x20) ? 1 : 0;
  bool all = true;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t column = get_u16le(def + kIndexDefColumns + 2 * i);
    const AttrItem* columnDef = columnDefOf(table, column);
    const size_t size = widthOf(columnDef);
    const AttrItem* field = findItem(record, kGroupFields, column);
    // A missing or empty field leaves its span zero and clears the all-present marker.
    if (!field || field->length == 0) {
      all = false;
    } else if (offset < key.size()) {
      // The copy is clipped to the field's length, the column's size and the room left in the key.
      // For example, a 6-byte value in a 4-byte column copies 4 bytes.
      const size_t n = std::min<size_t>({field->length, size, key.size() - offset});
      std::memcpy(&key[offset], field->bytes, n);
      // In a byte key, a typed value of two or more bytes is reversed over the whole column span.
      // For example, a 2-byte value stored 34 12 in a 4-byte column becomes 00 00 12 34.
      if ((keyType & 0x1F) == 0 && (field->type & 0x1F) != 0 && size >= 2) {
        const size_t end = std::min(offset + size, key.size());
        std::reverse(key.begin() + static_cast<long>(offset), key.begin() + static_cast<long>(end));
      }
    }
    // The offset advances by the column size even for a missing field, so every column keeps a
    // fixed position in the key.
    offset += size;
  }
  // Byte 0 becomes 1 only when every key column had a value. A key over a missing column therefore
  // sorts with marker 0.
  if ((keyType & 0x20) && !key.empty()) key[0] = all ? 1 : 0;
  return key;
}

// Deletes an entry given only its ID. An ID that is no longer in the ID tree is taken as already
// removed, and the call returns quietly.
void removeEntryById(Disk& disk, uint64_t id, bool fromRecordDeletion) {
  uint8_t key[8];
  put_u64le(key, id);
  uint64_t position = 0;
  const int32_t found = BtreeExEqu(disk.idTree, &position, key);
  if (found < 0) ENTRY_FAIL(0);
  if (found == 0) return;  // already gone
  uint8_t record[kBlock];
  // The entry's own record is read to learn its parent ID, because removal goes through the parent
  // folder's tree.
  readRecord(disk, static_cast<int64_t>(position), record);
  bool opened = false;
  const int32_t tree = folderTreeOf(disk, get_u64le(record + kFieldParentId), &opened);
  // A folder tree opened just for this call is released on both the failing and the normal path.
  try {
    removeEntryAt(disk, tree, static_cast<int64_t>(position), fromRecordDeletion);
  } catch (...) {
    if (opened) BtreeExRelease(tree);
    throw;
  }
  if (opened) BtreeExRelease(tree);
}

// Creates a new on-demand index entry and fills it with one key per record. It walks the table's
// records, or only those of idSet when given. def is updated in place with the computed key length
// and type, the ordered flag and the new entry's ID. The caller stores def or keeps it.
Entry* buildIndex(Disk& disk, Entry& table, std::vector<uint8_t>& def, Entry* under, Entry* idSet, int32_t* progress) {
  if (def.size() < kIndexDefColumns) ENTRY_FAIL(ZEMTA_ERR_BAD_PARAMETER);
  const uint16_t count = get_u16le(def.data() + kIndexDefCount);
  // A definition needs at least one column, and its bytes must hold all the column numbers.
  if (count == 0 || def.size() < kIndexDefColumns + 2u * count) ENTRY_FAIL(ZEMTA_ERR_BAD_PARAMETER);
  uint32_t keyType = 0, keyLength = 0;
  // The key length is the sum of the column widths. The key type ends as the type of the last
  // column.
  for (uint16_t i = 0; i < count; ++i) {
    const AttrItem* columnDef = columnDefOf(table.attributes, get_u16le(def.data() + kIndexDefColumns + 2 * i));
    keyLength += widthOf(columnDef);
    keyType = typeOf(columnDef);
  }
  // For several columns, only bit 0x20 of the last column's type survives. For example, widths 4
  // and 8 with last type 0x21 give type 0x20 and length 13, counting the marker byte.
  if (count > 1) keyType &= 0x20;
  if (keyType & 0x20) keyLength += 1;
  // A definition that already holds a key length or type must match the recomputed pair. Both zero
  // means it was never built.
  const uint16_t heldLength = get_u16le(def.data() + kIndexDefKeyLength), heldType = get_u16le(def.data() + kIndexDefKeyType);
  if ((heldLength != 0 || heldType != 0) && (heldLength != keyLength || heldType != keyType))
    ENTRY_FAIL(ZEMTA_ERR_FILE_FORMAT);
  put_u16le(def.data() + kIndexDefKeyLength, static_cast<uint16_t>(keyLength));
  put_u16le(def.data() + kIndexDefKeyType, static_cast<uint16_t>(keyType));
  // Setting kIndexDefOrderedSigns before any key is built makes every buildKey call below take the
  // makeIndexKey layout.
  put_u16le(def.data(), get_u16le(def.data()) | kIndexDefOrderedSigns);
  // The entry name is a 14-byte binary block built from an all-ones word and the index kind. It is
  // not text, so the path is passed with its explicit length.
  uint8_t name[14] = {};
  put_u64le(name + 2, ~0ull);
  put_u16le(name + 10, FILEEX_KIND_INDEX_ON_DEMAND);
  // The new entry sits under the given entry's full path. With no such entry, the folder part is
  // empty.
  const std::string folder = under ? fullPathOf(disk, under->record) : std::string();
  const std::string path = folder + "\\" + std::string(reinterpret_cast<char*>(name), 14);
  Entry* index = createAt(disk, folder + "\\", path.data(), static_cast<int32_t>(path.size()), nullptr,
                          FILEEX_KIND_INDEX_ON_DEMAND, keyType, keyLength, nullptr);
  try {
    // The ID goes into def at once, so a later failure can still find and remove the entry by ID.
    put_u64le(def.data() + kIndexDefEntry, index->id());
    // With an ID set, its second tree is walked and its record count is used for progress.
    // Otherwise the table's store-number tree and record count are used.
    const int32_t walk = idSet ? idSet->secondTree : table.storeNumberTree;
    const uint64_t total = idSet ? get_u64le(idSet->record + kFieldRecordCount) : get_u64le(table.record + kFieldRecordCount);
    if (progress) {
      // progress[1] runs from 0 to 100 as a percentage of records indexed.
      progress[0] = 10;
      progress[1] = 0;
    }
    std::vector<uint64_t> ids;
    // All record IDs are gathered in one pass before any record is opened. Opening records and
    // inserting keys happen in a second pass.
    BtreeExSetCurPos(walk, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    for (;;) {
      uint64_t id = 0;
      const int32_t step = BtreeExNext(walk, &id, nullptr);
      if (step < 0) ENTRY_FAIL(0);
      if (step == 0) break;
      ids.push_back(id);
    }
    uint64_t done = 0;
    for (uint64_t id : ids) {
      // Each record is opened only long enough to build its key, and released before the key is
      // inserted.
      Entry* record = openRecordEntry(disk, table, id);
      const std::vector<uint8_t> key = buildKey(table.attributes, def.data(), def.size(), record->attributes);
      releaseEntryObject(disk, record);
      // The same record ID and key go into both of the index's trees.
      treeInsert(index->firstTree, id, key.data(), key.size());
      treeInsert(index->secondTree, id, key.data(), key.size());
      if (BtreeExSpaceFlush(&disk, 0) < 0) ENTRY_FAIL(0);
      ++done;
      // The percentage is capped at 100. For example, 3 of 7 records gives 300 / 7 = 42.
      if (progress && total > 0) progress[1] = static_cast<int32_t>(std::min<uint64_t>(done * 100 / total, 100));
    }
    if (progress) progress[1] = 100;
  } catch (...) {
    const uint64_t id = index->id();
    releaseEntryObject(disk, index);
    try {
      removeEntryById(disk, id, false);
    } catch (const Failure&) {
    }
    throw;
  }
  return index;
}

// Flushes and releases every index slot of the table, then empties the list. A flush result is
// ignored, so every index is still released.
void closeTableIndexes(Disk& disk, Entry& table) {
  for (Entry* index : table.indexes) {
    if (!index) continue;
    int32_t ignored = 0;
    FileExEntryFlush(disk, *index, &ignored);
    // Undoes addSlot's count with the same access-bit test, and never takes the counter below
    // zero.
    if ((index->state & (0x3 | kStatePlainAccess)) && disk.accessed > 0) --disk.accessed;
    releaseEntryObject(disk, index);
  }
  table.indexes.clear();
}

// Opens every index listed in the table's definitions and adds each to the table's slots. A
// definition whose entry ID is 0 is built when mayBuild is set, and is a format error otherwise.
// On any failure, the indexes opened so far are closed again.
void openTableIndexes(Disk& disk, Entry& table, bool mayBuild) {
  try {
    // Copies: building an index rewrites its definition in the list.
    struct Definition {
      uint16_t item;
      uint16_t type;
      std::vector<uint8_t> bytes;
    };
    std::vector<Definition> definitions;
    // Definitions are copied out first, since setItem rewrites the attribute list the items point
    // into.
    for (const AttrItem& found : itemsOf(table.attributes, kGroupIndexes))
      definitions.push_back({found.item, found.type, std::vector<uint8_t>(found.bytes, found.bytes + found.length)});
    for (const Definition& found : definitions) {
      // Any item in the index group that is not an index definition makes the whole open fail.
      if (found.type != kValueIndexDef) ENTRY_FAIL(ZEMTA_ERR_FILE_FORMAT);
      std::vector<uint8_t> def = found.bytes;
      // A short definition is zero-padded to hold the fixed part and one column. The entry ID and
      // key words can then be read at their fixed offsets.
      if (def.size() < kIndexDefColumns + 2) def.resize(kIndexDefColumns + 2, 0);
      const uint16_t item = found.item;
      const uint64_t id = get_u64le(def.data() + kIndexDefEntry);
      Entry* index = nullptr;
      if (id != 0) {
        index = openIndexEntry(disk, id);
        // The opened entry's stored key length and type must equal the definition's. On a
        // mismatch, the entry is released before the failure.
        if (get_u16le(index->record + kFieldKeyLength) != get_u16le(def.data() + kIndexDefKeyLength) ||
            get_u16le(index->record + kFieldKeyType) != get_u16le(def.data() + kIndexDefKeyType)) {
          releaseEntryObject(disk, index);
          ENTRY_FAIL(ZEMTA_ERR_FILE_FORMAT);
        }
      } else {
        if (!mayBuild) ENTRY_FAIL(ZEMTA_ERR_FILE_FORMAT);
        index = buildIndex(disk, table, def, &table, nullptr, nullptr);
        // After building, the definition is cut back to its stored length, but never below the
        // fixed part. The padding added above is therefore not written.
        def.resize(std::max<size_t>(found.bytes.size(), kIndexDefColumns));
        if (setItem(table.attributes, table.record, kGroupIndexes, item, kValueIndexDef, static_cast<int32_t>(def.size()),
                    def.data()) < 0) {
          // The new index is not yet in the slots, so it is released here by hand.
          releaseEntryObject(disk, index);
          ENTRY_FAIL(0);
        }
      }
      addSlot(disk, table, index);
    }
  } catch (...) {
    // Closing the slots opened so far leaves the table with no index slots instead of a partial
    // set.
    closeTableIndexes(disk, table);
    throw;
  }
}

}  // namespace zemta::container

namespace container = zemta::container;
using container::AttrItem;
using container::Disk;
using container::Entry;
using container::Target;
using zemta::get_u16le;
using zemta::put_u16le;

namespace {

// Hands out zeroed memory for the report arrays that callers free with free(). Asking for 0 bytes
// still gets a 1-byte block, and a failed calloc becomes std::bad_alloc.
template <typename T>
T* allocate(size_t bytes) {
  void* memory = std::calloc(std::max<size_t>(bytes, 1), 1);
  if (!memory) throw std::bad_alloc();
  return static_cast<T*>(memory);
}

}  // namespace

// Places a column number into the table's column order and writes the column's 270-byte
// definition. A negative position, or one at or past the end, appends. For example, order 1 2 3
// with position 1 and column 7 becomes 1 7 2 3.
ZEMTA_API int32_t FileExInsColumn(FileExHandle handle, uint16_t column, const char* name, uint16_t size, uint16_t type,
                                  uint16_t third, uint16_t fourth, uint32_t fifth, int32_t position) {
  Target target;
  if (!container::tableOf(handle, &target)) return -1;
  if (!name || column == 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return container::withAccess(*target.disk, target.entry, [&]() -> int32_t {
    Entry& table = *target.entry;
    std::vector<uint16_t> order;
    if (const AttrItem* found = container::findItem(table.attributes, container::kGroupColumnOrder, 1))
      for (uint16_t i = 0; i + 1 < found->length; i += 2) order.push_back(get_u16le(found->bytes + i));
    if (position < 0 || static_cast<size_t>(position) >= order.size()) order.push_back(column);
    else order.insert(order.begin() + position, column);
    std::vector<uint8_t> bytes(order.size() * 2);
    for (size_t i = 0; i < order.size(); ++i) put_u16le(&bytes[2 * i], order[i]);
    if (container::setItem(table.attributes, table.record, container::kGroupColumnOrder, 1, container::kValueColumnOrder,
                           static_cast<int32_t>(bytes.size()), bytes.data()) < 0)
      throw container::Failure{0, __LINE__};
    // The definition starts zeroed, with its own size in the first word. Copying at most 127 name
    // bytes leaves the 128-byte name field ending in zero.
    uint8_t def[container::kColumnDefSize] = {};
    put_u16le(def, container::kColumnDefSize);
    std::memcpy(def + container::kColumnDefName, name, std::min<size_t>(std::strlen(name), 127));
    put_u16le(def + container::kColumnDefWidth, size);
    put_u16le(def + container::kColumnDefType, type);
    // The three trailing values are stored as given, without checks.
    put_u16le(def + 262, third);
    put_u16le(def + 264, fourth);
    zemta::put_u32le(def + 266, fifth);
    if (container::setItem(table.attributes, table.record, container::kGroupColumns, column, container::kValueColumnDef,
                           sizeof def, def) < 0)
      throw container::Failure{0, __LINE__};
    // The dirty bit is set so that the changed attribute list is written back.
    table.state |= container::kStateDirty;
    return 0;
  });
}

// Answers the number of columns in the order, and when order is given, a malloc'd copy of the
// order words. Only kind 1 is accepted. A null order asks for the count only. An empty order sets
// *order to null and returns 0.
ZEMTA_API int32_t FileExAllocOdr(FileExHandle handle, int32_t kind, uint16_t** order) {
  Target target;
  if (!container::tableOf(handle, &target)) return -1;
  if (kind != 1) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  const AttrItem* found = container::findItem(target.entry->attributes, container::kGroupColumnOrder, 1);
  const int32_t count = found ? found->length / 2 : 0;
  if (!order) return count;
  *order = nullptr;
  if (count == 0) return 0;
  try {
    *order = allocate<uint16_t>(static_cast<size_t>(count) * 2);
  } catch (const std::bad_alloc&) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return -1;
  }
  // The stored little-endian words are copied as they are.
  std::memcpy(*order, found->bytes, static_cast<size_t>(count) * 2);
  return count;
}

// The handle must still resolve as a table even though only the array is freed. A null pointer, or
// a pointer to null, is a parameter error.
ZEMTA_API int32_t FileExFreeOdr(FileExHandle handle, uint16_t** order) {
  Target target;
  if (!container::tableOf(handle, &target)) return -1;
  if (!order || !*order) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  std::free(*order);
  *order = nullptr;
  return 0;
}

// Frees any array handed out by the structure reports. A null *array is allowed and just stays
// null.
ZEMTA_API int32_t FileExFreeTblStruct(void** array) {
  if (!array) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  std::free(*array);
  *array = nullptr;
  return 0;
}

// Reports the table's structure in column-order positions: slot i of each array belongs to the
// i-th column of the order. Each output is optional. Every output is nulled first, and all stay
// null when there is no order.
ZEMTA_API int32_t FileExGetTblStruct(FileExHandle handle, uint8_t** columns, uint8_t** links, uint8_t** actions,
                                     uint16_t** order) {
  Target target;
  if (!container::tableOf(handle, &target)) return -1;
  for (void** out : {reinterpret_cast<void**>(columns), reinterpret_cast<void**>(links), reinterpret_cast<void**>(actions),
                     reinterpret_cast<void**>(order)})
    if (out) *out = nullptr;
  const container::AttrList& list = target.entry->attributes;
  const AttrItem* orderItem = container::findItem(list, container::kGroupColumnOrder, 1);
  const size_t n = orderItem ? orderItem->length / 2 : 0;
  if (n == 0) return 0;
  std::vector<uint16_t> numbers(n);
  for (size_t i = 0; i < n; ++i) numbers[i] = get_u16le(orderItem->bytes + 2 * i);
  uint8_t* defs = nullptr;
  uint8_t* linkArray = nullptr;
  uint8_t* actionArray = nullptr;
  // Frees whatever was allocated so far and reports the error. The order array is allocated last,
  // so it never needs freeing here.
  auto fail = [&](uint32_t code) {
    std::free(defs);
    std::free(linkArray);
    std::free(actionArray);
    ZEMTA_REPORT(code);
    return -1;
  };
  try {
    // Each definition fills one 270-byte slot, copied up to that size. A column without a
    // definition keeps an all-zero slot.
    if (columns) {
      defs = allocate<uint8_t>(n * container::kColumnDefSize);
      for (size_t i = 0; i < n; ++i) {
        const AttrItem* def = container::findItem(list, container::kGroupColumns, numbers[i]);
        if (!def) continue;
        if (def->type != container::kValueColumnDef) return fail(ZEMTA_ERR_FILE_FORMAT);
        std::memcpy(defs + i * container::kColumnDefSize, def->bytes, std::min<size_t>(def->length, container::kColumnDefSize));
      }
    }
    if (links) {
      linkArray = allocate<uint8_t>(n * 16);
      for (size_t i = 0; i < n; ++i) {
        const AttrItem* link = container::findItem(list, container::kGroupLinks, numbers[i]);
        if (!link) continue;
        // A link must be at least 16 bytes and of the link value type. Only its first 16 bytes are
        // reported.
        if (link->length < 16 || link->type != container::kValueColumnLink) return fail(ZEMTA_ERR_FILE_FORMAT);
        std::memcpy(linkArray + i * 16, link->bytes, 16);
      }
    }
    if (actions) {
      // The packed size counts each stored action list at its length, and each missing or shorter
      // one as a 2-byte empty list. For example, three columns with one 10-byte list give 10 + 2 +
      // 2 = 14.
      size_t total = 0;
      for (size_t i = 0; i < n; ++i) {
        const AttrItem* list5 = container::findItem(list, container::kGroupActions, numbers[i]);
        total += list5 && list5->length >= 2 ? list5->length : 2;
      }
      // When the total equals two bytes per column, every list is empty, and no array is handed
      // out: *actions stays null.
      if (total != 2 * n) {
        actionArray = allocate<uint8_t>(total);
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
          const AttrItem* list5 = container::findItem(list, container::kGroupActions, numbers[i]);
          if (list5 && list5->length >= 2) {
            if (list5->type != container::kValueActionList) return fail(ZEMTA_ERR_FILE_FORMAT);
            std::memcpy(actionArray + at, list5->bytes, list5->length);
            at += list5->length;
          } else {
            put_u16le(actionArray + at, 2);
            at += 2;
          }
        }
      }
    }
    if (order) {
      *order = allocate<uint16_t>(n * 2);
      std::memcpy(*order, numbers.data(), n * 2);
    }
  } catch (const std::bad_alloc&) {
    return fail(ZEMTA_ERR_NO_MEMORY);
  }
  // The outputs are set only after every part succeeded, so a failure hands out nothing.
  if (columns) *columns = defs;
  if (links) *links = linkArray;
  if (actions) *actions = actionArray;
  return static_cast<int32_t>(n);
}

// Packs the table's index definitions back to back in item order, and optionally their item
// numbers. Definitions shorter than 2 bytes are written as the 2-byte word 2. For example,
// definitions of 280 and 282 bytes give 562 bytes. Returns the number of definitions.
ZEMTA_API int32_t FileExGetTblIdxStruct(FileExHandle handle, uint8_t** definitions, uint16_t** numbers) {
  Target target;
  if (!container::tableOf(handle, &target)) return -1;
  if (!definitions) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  *definitions = nullptr;
  if (numbers) *numbers = nullptr;
  const std::vector<AttrItem> defs = container::itemsOf(target.entry->attributes, container::kGroupIndexes);
  if (defs.empty()) return 0;
  size_t total = 0;
  for (const AttrItem& def : defs) {
    // Every item is type-checked before anything is allocated.
    if (def.type != container::kValueIndexDef) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      return -1;
    }
    total += def.length >= 2 ? def.length : 2;
  }
  uint8_t* packed = nullptr;
  uint16_t* items = nullptr;
  try {
    packed = allocate<uint8_t>(total);
    if (numbers) items = allocate<uint16_t>(defs.size() * 2);
  } catch (const std::bad_alloc&) {
    std::free(packed);
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return -1;
  }
  size_t at = 0;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (defs[i].length >= 2) {
      std::memcpy(packed + at, defs[i].bytes, defs[i].length);
      at += defs[i].length;
    } else {
      put_u16le(packed + at, 2);
      at += 2;
    }
    if (items) items[i] = defs[i].item;
  }
  *definitions = packed;
  if (numbers) *numbers = items;
  return static_cast<int32_t>(defs.size());
}

// Builds an index over the given columns that is not recorded in the table's definitions. It can
// be placed under another folder on the same disk and limited to the records of an ID set. The
// handle returned carries its definition, table and owner.
ZEMTA_API FileExHandle FileExTempIdxCreate(FileExHandle handle, uint16_t count, const uint16_t* columns, FileExHandle folder,
                                           FileExHandle idSet, int32_t* progress) {
  Target target;
  if (!container::tableOf(handle, &target)) return nullptr;
  if (count == 0 || !columns) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return nullptr;
  }
  Target where, set;
  if (folder) {
    if (!container::resolveHandle(folder, &where)) return nullptr;
    // A folder handle must name an entry of a type that has a first tree.
    if (where.entry && !(where.entry->typeFlags() & container::kTypeFirstTree)) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
      return nullptr;
    }
  }
  if (idSet) {
    if (!container::resolveHandle(idSet, &set) || !set.entry || !(set.entry->typeFlags() & container::kTypeIdSet)) {
      // An error is reported here only when the ID-set handle resolved to a disk.
      if (set.disk) ZEMTA_REPORT(ZEMTA_ERR_BAD_FILE_NAME);
      return nullptr;
    }
  }
  // The definition starts with flags, entry ID, key length and key type all 0. buildIndex fills
  // these in, and zero key words skip its comparison with held values.
  std::vector<uint8_t> def(container::kIndexDefColumns + 2u * count, 0);
  put_u16le(def.data() + container::kIndexDefCount, count);
  for (uint16_t i = 0; i < count; ++i) put_u16le(def.data() + container::kIndexDefColumns + 2 * i, columns[i]);
  Entry* made = nullptr;
  Disk& disk = *target.disk;
  // A folder on a different disk from the table is refused.
  if (folder && where.disk != target.disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return nullptr;
  }
  if (container::withAccess(disk, target.entry, [&]() -> int32_t {
        // Without a folder, the index is placed under the table's own entry.
        Entry* under = folder ? where.entry : target.entry;
        made = container::buildIndex(disk, *target.entry, def, under, idSet ? set.entry : nullptr, progress);
        // The handle keeps the completed definition, with its key length, type, flag and ID, so
        // that later keys can be built the same way.
        made->indexDef = def;
        made->table = target.entry;
        made->ownerHandle = under;
        return 0;
      }) != 0)
    return nullptr;
  return made;
}
