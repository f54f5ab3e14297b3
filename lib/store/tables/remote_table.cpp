// Record stores of the remote file service behind the table interface:
// column descriptors, the value forms of record fields, and the remote form
// of the record operations and key look-ups.
//
// Value forms (record field -> service value):
//   text          the bytes up to the last non-zero one, then one zero byte
//   bit field     the field word's value in ceil(bit count / 8) bytes
//   time (12)     hour << 11 | minute << 5 | s  ->  hour << 27 | minute << 21 | s << 15 | 1
//   date (13)     (year - 1980) << 9 | month << 5 | day  ->  year << 9 | month << 5 | day
//   date and time (14)  the date word, time word or both as 64-bit local seconds
//   other         the field's bytes
// Values coming back are placed by their column; their lengths are those
// that arrived, and a field never takes more than its size.
#include "lib/store/tables/remote_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/core/item_types.h"
#include "lib/core/little_endian.h"
#include "lib/core/report.h"
#include "lib/store/tables/file_access.h"
#include "lib/store/tables/filedb_internal.h"
#include "platform/base/clock.h"
#include "platform/base/last_error.h"

namespace zemta::filedb {

namespace {

// Offsets in a column definition block from the service: the name starts at byte 2 and runs for at
// most 128 bytes, the size word sits at 258 and the type word at 260. A block shorter than 262
// bytes cannot hold the type word, so it is not read as a definition.
constexpr size_t kColumnNameOffset = 2;
constexpr size_t kColumnNameSize = 128;
constexpr size_t kColumnSizeOffset = 258;
constexpr size_t kColumnTypeOffset = 260;
constexpr size_t kColumnDefinitionMin = 262;
// bindRemoteColumn compares only this many leading characters of a field name and a column name,
// so two columns that agree in their first 16 characters bind to whichever comes first.
constexpr size_t kBindNameLength = 16;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Appends a field of 1 to 8 bytes to a message being built.
void putLe(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
  // The bytes are added at the old end in little-endian order. For example, value 0x0102 with 4
  // bytes appends 02 01 00 00.
  const size_t at = out.size();
  out.resize(at + bytes);
  put_uNle(out.data() + at, static_cast<int>(bytes), value);
}

// Reads at most 8 bytes whatever length is asked, since the result is 64 bits wide.
uint64_t getLe(const uint8_t* p, size_t bytes) { return get_uNle(p, static_cast<int>(std::min<size_t>(bytes, 8))); }

// A failed exchange: the service's error is the last error.
int32_t failExchange() {
  // Falls back to the generic access error when the service left no error code. The result is
  // always -1, so callers can return it directly.
  uint32_t code = platform::lastError();
  ZEMTA_REPORT(code != 0 ? code : static_cast<uint32_t>(ZEMTA_ERR_FILE_ACCESS));
  return -1;
}

// Frees a value block of the service.
struct ItemsBlock {
  // The block the service fills is released with free when the holder leaves scope, early returns
  // included.
  SockIfsCidItem* items = nullptr;
  ~ItemsBlock() { std::free(items); }
};

// The date and time words of a field under a date-and-time column.
void wordsOfField(const RemoteColumn& c, const uint8_t* field, uint16_t* date, uint16_t* time) {
  *date = 0;
  *time = 0;
  // A time-word column holds its time in bytes 0 and 1. Any other column holds its date there, and
  // a date-and-time-words column holds its time in bytes 2 and 3. The size checks keep reads
  // inside the field, leaving a word 0 when the field is too small.
  if (c.itemType == kItemTimeWord) {
    if (c.size >= 2) *time = get_u16le(field);
  } else {
    if (c.size >= 2) *date = get_u16le(field);
    if (c.itemType == kItemDateTimeWords && c.size >= 4) *time = get_u16le(field + 2);
  }
}

// Only these three kinds need their key bytes converted rather than sent as they are.
bool isTimeKind(uint16_t kind) { return kind == kColumnTime || kind == kColumnDate || kind == kColumnDateTime; }

// The service form of a time, date or date-and-time number read from a key.
void putTimeValue(const RemoteColumn& c, uint32_t dateWord, uint32_t timeWord, std::vector<uint8_t>& out) {
  // Time and date go as 4-byte values, and date-and-time goes as 8 bytes of seconds.
  switch (c.kind()) {
    case kColumnTime: putLe(out, timeToService(static_cast<uint16_t>(timeWord)), 4); break;
    case kColumnDate: putLe(out, dateToService(static_cast<uint16_t>(dateWord)), 4); break;
    default:
      putLe(out, static_cast<uint64_t>(secondsOfWords(c.itemType, static_cast<uint16_t>(dateWord),
                                                      static_cast<uint16_t>(timeWord))),
            8);
  }
}

}  // namespace

// For example, hour 13, minute 18 and five-bit field 5 come in as 13<<11 | 18<<5 | 5 = 27205 and
// go out as 13<<27 | 18<<21 | 5<<15 | 1. The low bit is always set, and timeFromService ignores
// everything below bit 15, so the word comes back unchanged.
uint32_t timeToService(uint16_t w) {
  const uint32_t hour = w >> 11, minute = (w >> 5) & 0x3F, seconds = w & 0x1F;
  return hour << 27 | minute << 21 | seconds << 15 | 1;
}

uint16_t timeFromService(uint32_t v) {
  return static_cast<uint16_t>((v >> 27) << 11 | ((v >> 21) & 0x3F) << 5 | ((v >> 15) & 0x1F));
}

// The seven-bit year field y becomes the full year y + 1980 in bits 9 and up; month and day keep
// their bits.
uint32_t dateToService(uint16_t w) {
  const uint32_t year = (w >> 9) + 1980u, month = (w >> 5) & 0x0F, day = w & 0x1F;
  return year << 9 | month << 5 | day;
}

// A zero value stays 0, an empty date. Otherwise 1980 is taken off the year and the modulo keeps
// seven bits: a year below 1980 wraps through the unsigned subtraction. The low 9 bits (month and
// day) are copied as they are.
uint16_t dateFromService(uint32_t v) {
  if (v == 0) return 0;
  const uint32_t year = ((v >> 9) - 1980u) % 128u;
  return static_cast<uint16_t>(year << 9 | (v & 0x1FF));
}

// Seconds come from the date and time words as local time.
int64_t secondsOfWords(uint16_t itemType, uint16_t dateWord, uint16_t timeWord) {
  platform::LocalTime t;
  if (itemType == kItemTimeWord) {
    // Day 0 of January 1980: local-time normalisation makes it 31 December 1979.
    t.year = 1980;
    t.month = 1;
    t.day = 0;
  } else {
    t.year = (dateWord >> 9) + 1980;
    t.month = (dateWord >> 5) & 0x0F;
    t.day = dateWord & 0x1F;
    // A zero month or day, as in an empty date word, is read as the base day: year 1980, month 1,
    // day 1. wordsOfSeconds turns that day back into date word 0, so an empty date survives the
    // round trip.
    if (t.month == 0 || t.day == 0) {
      t.month = 1;
      t.day = 1;
      t.year = 1980;
    }
  }
  if (itemType != kItemDateWord) {
    t.hour = timeWord >> 11;
    t.minute = (timeWord >> 5) & 0x3F;
    t.second = timeWord & 0x1F;
  }
  return platform::unixSecondsOf(t);
}

// This is the inverse of secondsOfWords: local time is packed into the two words, and the year is
// masked to seven bits.
void wordsOfSeconds(int64_t seconds, uint16_t* dateWord, uint16_t* timeWord) {
  const platform::LocalTime t = platform::localTimeOf(seconds);
  uint16_t date = static_cast<uint16_t>(((t.year - 1980) & 0x7F) << 9 | (t.month & 0x0F) << 5 | (t.day & 0x1F));
  if (t.year == 1980 && t.month == 1 && t.day == 1) date = 0;
  *dateWord = date;
  *timeWord = static_cast<uint16_t>((t.hour & 0x1F) << 11 | (t.minute & 0x3F) << 5 | (t.second & 0x1F));
}

// Each item becomes one column. An item long enough to be a definition is described here. Any
// other item's bytes are taken as the name alone, bounded by its length, and remoteCreate asks for
// that column's definition on its own. A null item block or a count of 0 or less gives no columns.
std::vector<RemoteColumn> columnsFromItems(const SockIfsCidItem* items, int32_t count) {
  std::vector<RemoteColumn> columns;
  for (int32_t i = 0; items && i < count; ++i) {
    const SockIfsCidItem& item = items[i];
    RemoteColumn c;
    c.id = item.column;
    if (item.data && item.length >= kColumnDefinitionMin) {
      describeColumn(c, item.data, item.length);
    } else {
      // The name alone: the definition is asked for on its own.
      const char* name = reinterpret_cast<const char*>(item.data);
      if (name) c.name.assign(name, strnlen(name, item.length));
    }
    columns.push_back(std::move(c));
  }
  return columns;
}

// The name stops at its first zero byte, at 128 bytes, or at the end of the block, whichever comes
// first. Setting described stops remoteCreate from asking for the definition again.
bool describeColumn(RemoteColumn& c, const uint8_t* definition, size_t length) {
  if (!definition || length < kColumnDefinitionMin) return false;
  c.type = get_u16le(definition + kColumnTypeOffset);
  c.size = get_u16le(definition + kColumnSizeOffset);
  const char* name = reinterpret_cast<const char*>(definition + kColumnNameOffset);
  c.name.assign(name, strnlen(name, std::min(kColumnNameSize, length - kColumnNameOffset)));
  c.described = true;
  return true;
}

std::vector<uint8_t> valueOfField(const RemoteColumn& c, const uint8_t* record) {
  const uint8_t* field = record + c.offset;
  std::vector<uint8_t> out;
  // Text is tested before bit fields, and bit fields before the time kinds. An all-zero text field
  // sends a single zero byte.
  if (c.kind() == kColumnText) {
    size_t end = c.size;
    while (end > 0 && field[end - 1] == 0) --end;
    out.assign(field, field + end);
    out.push_back(0);
  } else if (c.bitCount != 0) {
    // The value takes as many bytes as its bits need: a 12-bit field sends 2 bytes.
    const uint32_t value = GetBitData(c.size, field, c.fieldWord(), false);
    putLe(out, value, (c.bitCount + 7u) / 8u);
  } else if (c.kind() == kColumnTime && c.size >= 2) {
    putLe(out, timeToService(get_u16le(field)), 4);
  } else if (c.kind() == kColumnDate && c.size >= 2) {
    putLe(out, dateToService(get_u16le(field)), 4);
  } else if (c.kind() == kColumnDateTime) {
    uint16_t date, time;
    wordsOfField(c, field, &date, &time);
    putLe(out, static_cast<uint64_t>(secondsOfWords(c.itemType, date, time)), 8);
  } else {
    out.assign(field, field + c.size);
  }
  return out;
}

// This is the inverse of valueOfField. A field never takes more than its size. A value shorter
// than the field overwrites only its own length; remoteRead zeroes the record first, so the rest
// reads as zero.
void placeValue(const RemoteColumn& c, const uint8_t* value, size_t length, uint8_t* record) {
  uint8_t* field = record + c.offset;
  // An empty value comes with no bytes at all (a null pointer): it leaves
  // the field as it is.
  if (!value) length = 0;
  auto copy = [&]() {
    if (length != 0) std::memcpy(field, value, std::min<size_t>(length, c.size));
  };
  if (c.kind() == kColumnText) {
    copy();
  } else if (c.bitCount != 0) {
    // A bit field reads at most four bytes of the value.
    const uint32_t number = static_cast<uint32_t>(getLe(value, std::min<size_t>(length, 4)));
    SetBitData(c.fieldWord(), c.size, field, number);
  } else if (c.kind() == kColumnTime && c.size >= 2) {
    const uint16_t w = timeFromService(static_cast<uint32_t>(getLe(value, std::min<size_t>(length, 4))));
    field[0] = static_cast<uint8_t>(w);
    field[1] = static_cast<uint8_t>(w >> 8);
  } else if (c.kind() == kColumnDate && c.size >= 2) {
    const uint16_t w = dateFromService(static_cast<uint32_t>(getLe(value, std::min<size_t>(length, 4))));
    field[0] = static_cast<uint8_t>(w);
    field[1] = static_cast<uint8_t>(w >> 8);
  } else if (c.kind() == kColumnDateTime) {
    // A date-and-time value shorter than 8 bytes leaves the field unchanged.
    if (length < 8) return;
    uint16_t date, time;
    wordsOfSeconds(static_cast<int64_t>(getLe(value, 8)), &date, &time);
    auto put = [&](size_t at, uint16_t w) {
      // A word that would pass the field's size is skipped, so a 2-byte date-and-time-words field
      // gets its date but not its time.
      if (at + 2 > c.size) return;
      field[at] = static_cast<uint8_t>(w);
      field[at + 1] = static_cast<uint8_t>(w >> 8);
    };
    if (c.itemType == kItemTimeWord) {
      put(0, time);
    } else {
      put(0, date);
      if (c.itemType == kItemDateTimeWords) put(2, time);
    }
  } else {
    copy();
  }
}

// The first column with a nonzero size, this offset and this bit position wins. The pointer refers
// into t.remoteColumns and is invalid once that vector is replaced, as keepBoundColumns does.
const RemoteColumn* columnAt(const Table& t, uint32_t offset, uint8_t bitPosition) {
  for (const RemoteColumn& c : t.remoteColumns)
    if (c.size != 0 && c.offset == offset && c.bitPosition == bitPosition) return &c;
  return nullptr;
}

// The field must end within the record length. fieldWord packs the bit position in its low byte
// and the bit count in its high byte: 0x0503 gives position 3, count 5. The result is false when
// no column's name matches.
bool bindRemoteColumn(Table& t, const std::string& fieldName, uint16_t offset, uint16_t size, uint16_t typeCode,
                      uint16_t fieldWord) {
  if (static_cast<uint32_t>(offset) + size > t.recordLen) return false;
  const std::string want = fieldName.substr(0, kBindNameLength);
  for (RemoteColumn& c : t.remoteColumns) {
    if (c.name.substr(0, kBindNameLength) != want) continue;
    c.offset = offset;
    c.size = size;
    c.itemType = typeCode;
    c.bitPosition = static_cast<uint8_t>(fieldWord);
    c.bitCount = static_cast<uint8_t>(fieldWord >> 8);
    c.bound = true;
    return true;
  }
  return false;
}

// Unbound columns are dropped, so later look-ups and record writes see only bound fields.
void keepBoundColumns(Table& t) {
  std::vector<RemoteColumn> kept;
  for (RemoteColumn& c : t.remoteColumns) {
    if (c.bound) kept.push_back(std::move(c));
  }
  t.remoteColumns = std::move(kept);
}

// A table without a file yields handle 0.
uint32_t remoteHandleOf(const Table& t) { return t.file ? zemta::remoteHandleOf(t.file) : 0; }

// The column list is fetched first, then one definition request is made for each column that came
// back without a definition, and last the record total is read. failExchange returns -1, so the
// comparisons with 0 make the function return false.
bool remoteCreate(Table& t) {
  const uint32_t handle = remoteHandleOf(t);
  ItemsBlock block;
  const int32_t count = SockIfsGetCID(handle, kColumnListKind, &block.items, 1, kAllOnes, kAllOnes);
  if (count < 0) return failExchange() == 0;
  t.remoteColumns = columnsFromItems(block.items, count);
  for (RemoteColumn& c : t.remoteColumns) {
    if (c.described) continue;
    // The column's definition: its type and size (field class 2 of the
    // table itself, item = the column).
    ItemsBlock one;
    // The column's id goes in the upper 16 bits of the request key.
    const uint32_t key = kColumnListKind | static_cast<uint32_t>(c.id) << 16;
    const int32_t got = SockIfsGetCID(handle, key, &one.items, 0, kAllOnes, kAllOnes);
    if (got < 0) return failExchange() == 0;
    // An empty answer or a definition too short to describe counts as a format error and stops the
    // whole creation.
    if (got == 0 || !describeColumn(c, one.items->data, one.items->length)) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      return false;
    }
  }
  uint32_t total = 0;
  if (remoteRecordTotal(t, &total) < 0) return false;
  t.count = total;
  t.storageKind = kRemoteRecordStore;
  return true;
}

// The service's total must fit a 32-bit table size and a positive int32. For example, header
// length 32 and record length 100 give a limit of (4294967295 - 32) / 100 = 42949672 records.
int32_t remoteRecordTotal(Table& t, uint32_t* count) {
  const int64_t total = SockIfsRecTotal(remoteHandleOf(t));
  if (total < 0) return failExchange();
  // The table's size stands for total x record length + header length: the
  // count must keep that within 32 bits.
  const uint64_t limit = (0xFFFFFFFFull - t.headerLen) / t.recordLen;
  if (static_cast<uint64_t>(total) > limit || total > 0x7FFFFFFF) {
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return -1;
  }
  *count = static_cast<uint32_t>(total);
  return 0;
}

// Service record numbers count from 1, hence n + 1. A value whose column is unknown or has size 0
// is skipped. A column with no value stays zero.
int32_t remoteRead(Table& t, uint32_t n, uint8_t* buffer) {
  ItemsBlock block;
  const int32_t count = SockIfsRecRead(remoteHandleOf(t), n + 1, 0, &block.items);
  if (count < 0) return failExchange();
  std::memset(buffer, 0, t.recordLen);
  for (int32_t i = 0; i < count; ++i) {
    const SockIfsCidItem& item = block.items[i];
    for (const RemoteColumn& c : t.remoteColumns)
      if (c.id == item.column && c.size != 0) {
        placeValue(c, item.data, item.length, buffer);
        break;
      }
  }
  return 0;
}

// Every value is built before any item is made. Each item points into its value's bytes, so values
// must stay alive until the write call returns. An empty value is sent as a null pointer.
int32_t remoteWrite(Table& t, uint32_t p, const uint8_t* data) {
  std::vector<std::vector<uint8_t>> values;
  std::vector<SockIfsCidItem> items;
  for (const RemoteColumn& c : t.remoteColumns) {
    if (c.size == 0) continue;
    values.push_back(valueOfField(c, data));
  }
  size_t v = 0;
  for (const RemoteColumn& c : t.remoteColumns) {
    if (c.size == 0) continue;
    std::vector<uint8_t>& bytes = values[v++];
    items.push_back({c.id, c.type, static_cast<uint16_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()});
  }
  if (items.empty()) {
    // No field reaches a column of the store: the record would be lost.
    ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
    return -1;
  }
  // Record position p becomes service record p + 1.
  if (SockIfsRecWrite(remoteHandleOf(t), p + 1, 0, static_cast<int32_t>(items.size()), items.data()) < 0)
    return failExchange();
  return 0;
}

int32_t remoteDelete(Table& t, uint32_t first, uint32_t last) {
  // Both bounds are shifted to the service's numbering from 1.
  if (SockIfsRecDelete(remoteHandleOf(t), first + 1, 0, last + 1, 0) < 0) return failExchange();
  return 0;
}

// A single-column index finds its column by key offset and bit position. A key is sent as keyLen
// raw bytes, except for a time kind without bits, which is converted through a scratch record as
// that field's value. A null bound leaves its vector empty.
bool convertKey(const Table& t, const IndexEntry& e, const uint8_t* from, const uint8_t* to, RemoteKey& out) {
  out = RemoteKey{};
  if (!e.composite()) {
    const RemoteColumn* c = columnAt(t, static_cast<uint16_t>(e.keyDesc), static_cast<uint8_t>(e.fieldWord));
    if (!c) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return false;
    }
    out.columns.push_back(c->id);
    auto convert = [&](const uint8_t* key, std::vector<uint8_t>& into) {
      if (!key) return;
      if (!isTimeKind(c->kind()) || c->bitCount != 0) {
        into.assign(key, key + e.keyLen);
        return;
      }
      // The key holds the field's bytes: convert them as the field's value.
      std::vector<uint8_t> record(t.recordLen, 0);
      std::memcpy(record.data() + c->offset, key, std::min<size_t>(e.keyLen, c->size));
      into = valueOfField(*c, record.data());
    };
    convert(from, out.from);
    convert(to, out.to);
    return true;
  }
  // Composite parts match columns by offset alone. When no part is a time kind, both keys go as
  // their raw keyLen bytes.
  bool timeParts = false;
  std::vector<const RemoteColumn*> partColumns;
  for (int i = 0; i < e.partCount(); ++i) {
    const FileIndexKeyPart& part = e.parts[i];
    const RemoteColumn* c = nullptr;
    for (const RemoteColumn& rc : t.remoteColumns)
      if (rc.size != 0 && rc.offset == part.offset) {
        c = &rc;
        break;
      }
    if (!c) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return false;
    }
    partColumns.push_back(c);
    out.columns.push_back(c->id);
    if (isTimeKind(c->kind())) timeParts = true;
  }
  auto convert = [&](const uint8_t* key, std::vector<uint8_t>& into) {
    if (!key) return;
    if (!timeParts) {
      into.assign(key, key + e.keyLen);
      return;
    }
    size_t at = 0;
    for (int i = 0; i < e.partCount(); ++i) {
      const FileIndexKeyPart& part = e.parts[i];
      const RemoteColumn& c = *partColumns[i];
      // Parts of type 0 or 1 are raw bytes. Others are hex text, two digits per byte: a 2-byte
      // part reads 4 characters, so "0A1F" gives 2591.
      if (part.type < 2) {
        into.insert(into.end(), key + at, key + at + part.length);
        at += part.length;
        continue;
      }
      const size_t digits = 2u * part.length;
      const std::string hex(reinterpret_cast<const char*>(key + at), digits);
      at += digits;
      const uint32_t number = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
      if (isTimeKind(c.kind())) {
        uint16_t date = 0, time = 0;
        if (c.kind() == kColumnTime || c.itemType == kItemTimeWord) {
          time = static_cast<uint16_t>(number);
        } else if (c.itemType == kItemDateTimeWords) {
          date = static_cast<uint16_t>(number);
          time = static_cast<uint16_t>(number >> 16);
        } else {
          date = static_cast<uint16_t>(number);
        }
        putTimeValue(c, date, time, into);
      } else {
        // A number part goes out highest byte first in part.length bytes, with bytes beyond the
        // fourth set to 0: length 2 and 0x0A1F give 0A 1F.
        for (size_t b = part.length; b-- > 0;) into.push_back(static_cast<uint8_t>(b < 4 ? number >> (8 * b) : 0));
      }
    }
  };
  convert(from, out.from);
  convert(to, out.to);
  return true;
}

// With an alphanumeric or keyword compare and both bounds given, the search is for one value when
// the from key up to its first zero equals the to key up to its first 0xFF (or its first zero when
// there is no 0xFF). For example, from "AB\0" and to "AB\xFF" give 16, or 48 for a keyword
// compare. The step is then added.
uint32_t searchKind(const IndexEntry& e, const uint8_t* from, const uint8_t* to, uint32_t keyLen, uint32_t step) {
  uint32_t kind = 0;
  const bool alpha = e.compare == compareAlphaNumeric;
  const bool keyword = e.compare == compareKeyword;
  if ((alpha || keyword) && from && to) {
    const size_t fromEnd = std::find(from, from + keyLen, 0) - from;
    size_t toEnd = std::find(to, to + keyLen, 0xFF) - to;
    if (toEnd == keyLen) toEnd = std::find(to, to + keyLen, 0) - to;
    if (fromEnd == toEnd && std::memcmp(from, to, fromEnd) == 0) kind = keyword ? 48 : 16;
  }
  return kind + step;
}

// The service's count is returned. On a hit the record number becomes the first entry minus 1, or
// -1 when the entry is 0. With nothing found, recordNumber is left unchanged.
int32_t remoteIdxEqu(Table& t, const IndexEntry& e, const void* key, int32_t* recordNumber) {
  RemoteKey k;
  if (!convertKey(t, e, static_cast<const uint8_t*>(key), nullptr, k)) return -1;
  SockIfsEntry first{};
  const int32_t found = SockIfsIdxEqu(remoteHandleOf(t), static_cast<int32_t>(k.columns.size()), k.columns.data(),
                                      k.from.data(), static_cast<int32_t>(k.from.size()), nullptr, &first);
  if (found < 0) return failExchange();
  if (found > 0) *recordNumber = first.low == 0 ? -1 : static_cast<int32_t>(first.low - 1);
  return found;
}

}  // namespace zemta::filedb
