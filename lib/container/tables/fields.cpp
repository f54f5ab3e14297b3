// Fields of entries, configuration values, the items of log rows and the
// error row.
//
// Length-prefixed block: a u16 length that counts itself, then length - 2
// bytes. A reader given a length word of 0 answers the length it needs.
//
// Log row of "\SYSTEM\LOG": (4, 1) the 32-byte log information (value type
// 0x11F), (4, 2) the owner name (text), (5, g) and (6, g) the logged values
// of group g before and after the change (0x21F): each a run of u16 item,
// u16 value type, u16 length and the bytes, ended by the block's end or an
// item number 0. A run whose item runs past its block is a damaged row.
//
// Configuration values: items (10, key) of record 1 of "\SYSTEM\CONFIG":
// text (value type 0, with its NUL), integer (1, 4 bytes), schedule (0x81F,
// 4 bytes).
#include <cstring>
#include <string>

#include "lib/container/tables/table_internal.h"
#include "zemta/fileex.h"

namespace container = zemta::container;
using container::AttrItem;
using container::Disk;
using container::Entry;
using container::Target;
using zemta::get_u16le;
using zemta::put_u16le;

namespace {

// Group numbers from 256 up are refused by FileExSetFld and FileExSetFldByLog.
constexpr uint16_t kGroupLimit = 256;

// Sets an item inside the entry's access; a new group or item number marks
// the record changed so that the counters are written back.
void setItemOf(Entry& entry, uint16_t group, uint16_t item, uint16_t type, int32_t length, const void* bytes,
               uint32_t* keyOut) {
  // The group and item counters are read before the change, so that setItemOf can tell whether
  // setItem added a group or item.
  const uint16_t groups = get_u16le(entry.record + container::kFieldGroups);
  const uint16_t items = get_u16le(entry.record + container::kFieldItems);
  const int64_t key = container::setItem(entry.attributes, entry.record, group, item, type, length, bytes);
  // A negative setItem result becomes a Failure thrown out to the caller's withAccess. Otherwise
  // the item key is handed back through keyOut when asked.
  if (key < 0) throw container::Failure{0, __LINE__};
  if (keyOut) *keyOut = static_cast<uint32_t>(key);
  if (get_u16le(entry.record + container::kFieldGroups) != groups || get_u16le(entry.record + container::kFieldItems) != items)
    entry.state |= container::kStateDirty;
}

// Copies an item's body into a length-prefixed buffer, or answers its size.
int32_t copyBlock(const AttrItem* item, uint8_t* buffer) {
  // The buffer's first word is its total size, counting the word itself.
  const uint16_t length = get_u16le(buffer);
  const uint32_t body = item ? item->length : 0;
  if (length == 0) {
    // A size word of 0 asks for the size needed: the body plus 2. For example, a 32-byte log
    // information item answers 34.
    put_u16le(buffer, static_cast<uint16_t>(body + 2));
    return 0;
  }
  // A size word of 1 cannot even hold the word itself, so it is a parameter error.
  if (length == 1) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // Copies at most size - 2 body bytes and leaves the size word unchanged. For example, size 10
  // with a 32-byte item copies 8 bytes. An absent item copies nothing.
  if (item) std::memcpy(buffer + 2, item->bytes, std::min<uint32_t>(body, length - 2u));
  return 0;
}

// Opens record 1 of the configuration table; null after a report.
Entry* openConfigRecord(Disk& disk, bool hold) {
  // A disk without a configuration table cannot hold configuration values, so this is reported as
  // a format error.
  if (!disk.config) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return nullptr;
  }
  // Writers open the record with the hold flag set to 1, and readers with 0.
  return static_cast<Entry*>(FileExRecOpen(disk.config, 1, 0, hold ? 1 : 0, nullptr));
}

// Stores one configuration value as a field of record 1 and writes the record back. The record is
// released even when the set or write failed. A failed release also makes the result -1.
int32_t writeConfig(FileExDiskHandle handle, uint32_t key, uint16_t type, int32_t length, const void* bytes) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  // The key becomes the item number in the upper half of the field key, so it must be 1 to 0xFFFF.
  if (key == 0 || key > 0xFFFF) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  Entry* record = openConfigRecord(*disk, true);
  if (!record) return -1;
  // Group number in the low half and item number in the high half, the same field key packing
  // FileExGetFld reads.
  uint32_t itemKey = container::kGroupFields | (key << 16);
  int32_t result = FileExSetFld(record, &itemKey, bytes, length, type);
  if (result == 0) result = FileExFldWrite(record, disk->config, 0);
  if (FileExRelease(record, nullptr) != 0) result = -1;
  return result;
}

// Reads a configuration value: 1 present, 0 absent, -1.
int32_t readConfig(FileExDiskHandle handle, uint32_t key, std::string* bytes, uint16_t* type) {
  Disk* disk = container::findDisk(handle);
  if (!disk) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  Entry* record = openConfigRecord(*disk, false);
  if (!record) return -1;
  // The readers do not range-check the key: only its low 16 bits choose the item.
  const AttrItem* item = container::findItem(record->attributes, container::kGroupFields, static_cast<uint16_t>(key));
  int32_t result = 0;
  // A stored value of length 0 counts as absent.
  if (item && item->length > 0) {
    bytes->assign(reinterpret_cast<const char*>(item->bytes), item->length);
    *type = item->type;
    result = 1;
  }
  if (FileExRelease(record, nullptr) != 0) return -1;
  return result;
}

}  // namespace

// Copies a field's value into buffer, up to size bytes. The key's low half is the group and its
// high half the item. The full stored length is returned, so a larger result than size shows the
// copy was cut. An absent field returns 0 and leaves *type at 0xFFFF.
ZEMTA_API int32_t FileExGetFld(FileExHandle handle, uint32_t key, void* buffer, int32_t size, uint16_t* type) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeData)) return -1;
  if (type) *type = 0xFFFF;
  const AttrItem* item = container::findItem(container::readListOf(*target.entry, static_cast<uint16_t>(key)),
                                             static_cast<uint16_t>(key), static_cast<uint16_t>(key >> 16));
  if (!item) return 0;
  // A null buffer or non-positive size just asks for the length and type.
  if (buffer && size > 0) std::memcpy(buffer, item->bytes, std::min<int32_t>(size, item->length));
  if (type) *type = item->type;
  return item->length;
}

// Sets one field inside the entry's access. *key packs the group in the low half and the item in
// the high half. On success, *key is overwritten with the key setItem answers. Null data is
// allowed only with length 0.
ZEMTA_API int32_t FileExSetFld(FileExHandle handle, uint32_t* key, const void* data, int32_t length, uint16_t type) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeData)) return -1;
  if (!key || (!data && length != 0) || (*key & 0xFFFF) >= kGroupLimit) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return container::withAccess(*target.disk, target.entry, [&]() -> int32_t {
    setItemOf(*target.entry, static_cast<uint16_t>(*key), static_cast<uint16_t>(*key >> 16), type, length, data, key);
    return 0;
  });
}

// Empties the in-memory groups only. It neither takes the entry's access nor changes the record
// counters or dirty bit.
ZEMTA_API int32_t FileExClrFld(FileExHandle handle) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeData)) return -1;
  target.entry->attributes.groups.clear();
  return 0;
}

// Writes at most capacity item numbers but returns the full count. For example, 5 items with
// capacity 3 write 3 numbers and return 5.
ZEMTA_API int32_t FileExGetFldCount(FileExHandle handle, uint16_t group, uint16_t* items, int32_t capacity) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeData)) return -1;
  const std::vector<AttrItem> found = container::itemsOf(target.entry->attributes, group);
  for (size_t i = 0; items && i < found.size() && static_cast<int32_t>(i) < capacity; ++i) items[i] = found[i].item;
  return static_cast<int32_t>(found.size());
}

// Applies one logged run, a length-prefixed block of item, type, length and value records, as
// items of the given group.
ZEMTA_API int32_t FileExSetFldByLog(FileExHandle handle, uint16_t group, const void* block) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeData)) return -1;
  const auto* bytes = static_cast<const uint8_t*>(block);
  // The block's size word counts itself, so anything below 2 cannot be a block.
  if (!bytes || get_u16le(bytes) < 2 || group == 0 || group >= kGroupLimit) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // The whole run is checked before anything is set: a damaged row changes nothing.
  std::vector<container::LoggedItem> items;
  if (!container::parseLoggedRun(bytes + 2, get_u16le(bytes) - 2u, &items)) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return -1;
  }
  return container::withAccess(*target.disk, target.entry, [&]() -> int32_t {
    // The items are set on copies of the list and record. A failure partway through leaves the
    // entry as it was.
    container::AttrList copy = target.entry->attributes;
    uint8_t record[container::kBlock];
    std::memcpy(record, target.entry->record, sizeof record);
    for (const container::LoggedItem& item : items)
      if (container::setItem(copy, record, group, item.item, item.type, item.length, item.bytes) < 0)
        throw container::Failure{0, __LINE__};
    target.entry->attributes = std::move(copy);
    // The record is copied back, and the entry marked dirty, only if setting the items changed its
    // bytes.
    if (std::memcmp(record, target.entry->record, sizeof record) != 0) {
      std::memcpy(target.entry->record, record, sizeof record);
      target.entry->state |= container::kStateDirty;
    }
    return 0;
  });
}

// Stores the log information and the optional owner name, both as length-prefixed blocks. Info
// becomes item (log, 1), and the name becomes text item (log, 2).
ZEMTA_API int32_t FileExSetLogInfo(FileExHandle handle, const void* info, const void* name) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeRecord)) return -1;
  const auto* infoBytes = static_cast<const uint8_t*>(info);
  const auto* nameBytes = static_cast<const uint8_t*>(name);
  if (!infoBytes || get_u16le(infoBytes) < 2 || (nameBytes && get_u16le(nameBytes) < 2)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return container::withAccess(*target.disk, target.entry, [&]() -> int32_t {
    setItemOf(*target.entry, container::kGroupLog, 1, container::kValueLogInfo, get_u16le(infoBytes) - 2, infoBytes + 2,
              nullptr);
    if (nameBytes) setItemOf(*target.entry, container::kGroupLog, 2, 0, get_u16le(nameBytes) - 2, nameBytes + 2, nullptr);
    return 0;
  });
}

// Stores the before and after runs of one group. Either block may be null, and then that side is
// left unchanged.
ZEMTA_API int32_t FileExSetLogData(FileExHandle handle, uint16_t group, const void* before, const void* after) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeRecord)) return -1;
  const auto* a = static_cast<const uint8_t*>(before);
  const auto* b = static_cast<const uint8_t*>(after);
  if ((a && get_u16le(a) < 2) || (b && get_u16le(b) < 2)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return container::withAccess(*target.disk, target.entry, [&]() -> int32_t {
    if (a) setItemOf(*target.entry, container::kGroupBefore, group, container::kValueLoggedFields, get_u16le(a) - 2, a + 2, nullptr);
    if (b) setItemOf(*target.entry, container::kGroupAfter, group, container::kValueLoggedFields, get_u16le(b) - 2, b + 2, nullptr);
    return 0;
  });
}

// Info is required and name optional. Each buffer's own size word decides whether it is filled or
// asked for its size.
ZEMTA_API int32_t FileExGetLogInfo(FileExHandle handle, void* info, void* name) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeRecord)) return -1;
  if (!info) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (copyBlock(container::findItem(target.entry->attributes, container::kGroupLog, 1), static_cast<uint8_t*>(info)) != 0)
    return -1;
  if (name && copyBlock(container::findItem(target.entry->attributes, container::kGroupLog, 2), static_cast<uint8_t*>(name)) != 0)
    return -1;
  return 0;
}

// Null buffers are skipped. An absent group reports a needed size of 2, the empty block.
ZEMTA_API int32_t FileExGetLogData(FileExHandle handle, uint16_t group, void* before, void* after) {
  Target target;
  if (!container::entryOf(handle, &target, container::kTypeRecord)) return -1;
  if (before &&
      copyBlock(container::findItem(target.entry->attributes, container::kGroupBefore, group), static_cast<uint8_t*>(before)) != 0)
    return -1;
  if (after &&
      copyBlock(container::findItem(target.entry->attributes, container::kGroupAfter, group), static_cast<uint8_t*>(after)) != 0)
    return -1;
  return 0;
}

// The text is stored with its NUL. For example, "abc" stores 4 bytes as value type 0.
ZEMTA_API int32_t FileExWriteCfgFldStr(FileExDiskHandle disk, uint32_t key, const char* text) {
  if (!text) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return writeConfig(disk, key, 0, static_cast<int32_t>(std::strlen(text) + 1), text);
}

// The value is stored as 4 little-endian bytes with value type 1.
ZEMTA_API int32_t FileExWriteCfgFldInt(FileExDiskHandle disk, uint32_t key, int32_t value) {
  uint8_t bytes[4];
  zemta::put_u32le(bytes, static_cast<uint32_t>(value));
  return writeConfig(disk, key, 1, 4, bytes);
}

// Exactly 4 bytes are taken from the schedule.
ZEMTA_API int32_t FileExWriteCfgFldSch(FileExDiskHandle disk, uint32_t key, const void* schedule) {
  if (!schedule) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return writeConfig(disk, key, container::kValueSchedule, 4, schedule);
}

// Returns -1 on error, 0 when absent (with the buffer emptied), and otherwise the text's length
// without its NUL. The text stops at the first NUL. The buffer gets at most size - 1 characters
// plus a NUL.
ZEMTA_API int32_t FileExReadCfgFldStr(FileExDiskHandle disk, uint32_t key, char* buffer, int32_t size) {
  std::string bytes;
  uint16_t type = 0;
  const int32_t present = readConfig(disk, key, &bytes, &type);
  if (present <= 0) {
    if (present == 0 && buffer && size > 0) buffer[0] = 0;
    return present;
  }
  if ((type & 0x1F) != 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  // Building from c_str drops everything from the first stored NUL on.
  const std::string text(bytes.c_str());
  if (buffer && size > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int32_t>(text.size());
}

// Accepts a value of at most 4 bytes whose type has low bits 1 or 2 and no 0x20. An absent value
// also returns 0.
ZEMTA_API int32_t FileExReadCfgFldInt(FileExDiskHandle disk, uint32_t key) {
  std::string bytes;
  uint16_t type = 0;
  const int32_t present = readConfig(disk, key, &bytes, &type);
  if (present <= 0) return present;
  if (bytes.size() > 4 || ((type & 0x1F) != 1 && (type & 0x1F) != 2) || (type & 0x20)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  uint8_t value[4] = {};
  std::memcpy(value, bytes.data(), bytes.size());
  int32_t result = static_cast<int32_t>(zemta::get_u32le(value));
  // A shorter signed value keeps its sign.
  if ((type & 0x1F) == 1 && bytes.size() < 4 && (value[bytes.size() - 1] & 0x80))
    result |= static_cast<int32_t>(~0u << (8 * bytes.size()));
  return result;
}

// Returns 1 with the schedule filled and zero-padded to 4 bytes. Only the schedule value type is
// accepted.
ZEMTA_API int32_t FileExReadCfgFldSch(FileExDiskHandle disk, uint32_t key, void* schedule) {
  std::string bytes;
  uint16_t type = 0;
  const int32_t present = readConfig(disk, key, &bytes, &type);
  if (present <= 0) return present;
  if (bytes.size() > 4 || type != container::kValueSchedule || !schedule) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  std::memset(schedule, 0, 4);
  std::memcpy(schedule, bytes.data(), bytes.size());
  return 1;
}

// Appends one row to "\SYSTEM\ERROR": line (type 1), file text, code (type 2), and the optional
// description and name as text. The row is written only when every field was set. The record and
// table are released on every path, and any failure makes the result -1.
ZEMTA_API int32_t FileExRecInsErr(void* disk, int32_t line, const char* file, uint32_t code, const char* description,
                                  const char* name) {
  if (!container::findDisk(disk)) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_DISK_HANDLE);
    return -1;
  }
  FileExHandle table = FileExCreate(disk, "\\SYSTEM\\ERROR", -1, nullptr, 0, 0, 0, nullptr);
  if (!table) return -1;
  FileExHandle record = FileExRecInsert(table, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, 1, nullptr);
  int32_t result = record ? 0 : -1;
  // Once one step has failed, the later fields are skipped, and the record is not written.
  auto set = [&](uint16_t column, const void* bytes, int32_t length, uint16_t type) {
    uint32_t key = container::kGroupFields | (static_cast<uint32_t>(column) << 16);
    if (result == 0 && FileExSetFld(record, &key, bytes, length, type) != 0) result = -1;
  };
  uint8_t lineBytes[4], codeBytes[4];
  zemta::put_u32le(lineBytes, static_cast<uint32_t>(line));
  zemta::put_u32le(codeBytes, code);
  // A null file name is stored as the empty text, a single NUL byte.
  const char* fileText = file ? file : "";
  set(1, lineBytes, 4, 1);
  set(2, fileText, static_cast<int32_t>(std::strlen(fileText) + 1), 0);
  set(3, codeBytes, 4, 2);
  if (description) set(4, description, static_cast<int32_t>(std::strlen(description) + 1), 0);
  if (name) set(5, name, static_cast<int32_t>(std::strlen(name) + 1), 0);
  if (result == 0 && FileExFldWrite(record, table, 0) != 0) result = -1;
  if (record && FileExRelease(record, nullptr) != 0) result = -1;
  // The table handle is released even when the record could not be inserted.
  if (FileExRelease(table, nullptr) != 0) result = -1;
  return result;
}
