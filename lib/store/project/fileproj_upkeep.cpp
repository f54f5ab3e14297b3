// Project upkeep: checking index files against their records (and rebuilding
// the broken ones), emptying tables, and the unique-field check made before a
// record is saved.
//
// A check walks the whole index and declares it broken when an entry points
// at no whole record, when the key it holds is not the key of the record it
// points at, when the index and the table disagree on the number of records,
// or when the index file still carries the dirty magic (a write that never
// finished). A rebuild goes through FileAddIndex and puts the new entry back
// in the old entry's place, so index numbers do not change.
#include "zemta/fileproj_upkeep.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/little_endian.h"
#include "lib/core/report.h"
#include "lib/store/tables/filedb_internal.h"
#include "lib/store/project/fileproj_internal.h"
#include "lib/store/change_listener.h"
#include "platform/base/path.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "zemta/fileaccess.h"

using namespace zemta;
using namespace zemta::filedb;
using namespace zemta::fileproj;

namespace {

const char kCheckCaption[] = "ｲﾝﾃﾞｯｸｽﾌｧｲﾙの検査";

constexpr int32_t kKindUnique = INT32_MIN;  // bit 31
constexpr int32_t kKindConfirm = 0x40000000;
constexpr int32_t kKindEmptyExempt = 0x20000000;
constexpr uint32_t kMaxUniqueField = 4096;

// The index files the last FileProjIdxCheck of this process found broken
// and built again from their tables.
std::vector<std::string>& rebuiltOnCheckFiles() {
  static std::vector<std::string> paths;
  return paths;
}

uint32_t subKind(const Field& f) { return (static_cast<uint32_t>(f.kind()) >> 16) & 0xFF; }

// What the callback of the walk needs to judge each entry.
struct CheckWalk {
  Table* table;
  IndexEntry* entry;
  uint32_t fileSize;
  std::vector<uint8_t> record, key;
  uint32_t every = 1, seen = 0;
  const IndexBuildProgress* progress = nullptr;
  uint32_t pastEnd = 0;  // entries at a record's place past the table's end
  // The records an entry pointed at so far: two entries at one record
  // leave another record without its entry, however many entries there are
  // (a node zeroed reads as entries of the first record).
  std::vector<bool> pointedAt = {};
  // The table's records read in one go where they fit in kWholeRead: the
  // walk visits them in key order, which is no order on the disk, and a
  // read a record would cost a start one call into the system per entry
  // (seconds at tens of thousands of items). Empty: read one by one.
  std::vector<uint8_t> records = {};
  static constexpr uint32_t kWholeRead = 64u << 20;
};

int32_t checkEntry(uint32_t, uint32_t offset, const void* storedKey, void* data) {
  auto& w = *static_cast<CheckWalk*>(data);
  Table& t = *w.table;
  if (w.progress && w.progress->step && ++w.seen % w.every == 0) w.progress->step();
  if (offset < t.headerLen || (offset - t.headerLen) % t.recordLen != 0) return 1;
  if (offset >= w.fileSize) {
    ++w.pastEnd;
    return 1;
  }
  const uint32_t n = (offset - t.headerLen) / t.recordLen;
  if (n < w.pointedAt.size()) {
    if (w.pointedAt[n]) return 1;
    w.pointedAt[n] = true;
  }
  const uint8_t* record = nullptr;
  if (!w.records.empty()) {
    record = w.records.data() + (offset - t.headerLen);
  } else {
    uint32_t done = 0;
    if (!ZemtaReadFile(t.file, w.record.data(), t.recordLen, &done, static_cast<int32_t>(offset), ZEMTA_FILE_BEGIN) ||
        done != t.recordLen)
      return 1;
    record = w.record.data();
  }
  buildKey(*w.entry, record, w.key.data());
  return w.entry->compare(storedKey, w.key.data(), w.entry->keyLen) == 0 ? 0 : 1;
}

// The progress display the window framework installed for index builds.
IndexBuildProgress currentProgress() {
  IndexBuildProgress p = setIndexBuildProgress({});
  setIndexBuildProgress(p);
  return p;
}

// Walks index i of an open table: 0 sound, 1 broken, 2 the index knows
// every record of the table and more past its end (the table lost its last
// records), -1 failure.
int32_t walkIndex(Table& t, IndexEntry& e, const std::string& caption) {
  uint32_t count = 0;
  if (!fileRecordCount(t, count)) return -1;
  uint32_t fileSize = t.headerLen + count * static_cast<uint32_t>(t.recordLen);
  bool held = (e.state & kIndexHeldEx) != 0;
  // A file that cannot even be opened as a tree (missing, cut, overwritten)
  // is as broken as one with wrong entries: it is rebuilt, not given up on.
  // One that another open holds (a register building it again, or changing
  // it) is no damage: the walk fails as the open did, and nothing is built.
  // Quietly: a file that is no tree is no fault of the disk to tell, but an
  // index to build again (its builder killed, or the file cut).
  uint32_t error = 0;
  if (!held && !openTreeQuietly(e.handle, BTREE_MODE_READ, false, error)) {
    platform::setLastError(error);
    return error == platform::kErrorSharingViolation || error == platform::kErrorLockViolation ? -1 : 1;
  }
  int32_t result = 0;
  uint8_t header[kIndexHeaderLen];
  if (BtreeRead(e.handle, header, kIndexHeaderLen) < 0 || indexHeaderSum(header) != 0 ||
      std::memcmp(header, kCleanMagic, kMagicLen) != 0)
    result = 1;
  if (result == 0) {
    IndexBuildProgress progress = currentProgress();
    CheckWalk w{&t, &e, fileSize, std::vector<uint8_t>(t.recordLen), std::vector<uint8_t>(e.keyLen)};
    const uint32_t bytes = fileSize - t.headerLen;
    if (bytes > 0 && bytes <= CheckWalk::kWholeRead) {
      w.records.resize(bytes);
      uint32_t done = 0;
      // A read the disk fails or cuts short: the walk reads one by one,
      // and each record it cannot read counts against the index, as ever.
      if (!ZemtaReadFile(t.file, w.records.data(), bytes, &done, static_cast<int32_t>(t.headerLen), ZEMTA_FILE_BEGIN) ||
          done != bytes)
        w.records.clear();
    }
    w.pointedAt.assign(count, false);
    w.every = count == 0 ? 1 : (count + 9) / 10;
    w.progress = &progress;
    if (progress.begin) progress.begin(caption, count == 0 ? 0 : (count + w.every - 1) / w.every);
    uint32_t entries = 0;
    int32_t walked = BtreeCheck(e.handle, &entries, checkEntry, &w);
    if (progress.end) progress.end();
    result = walked != 0 ? 1 : (entries != count ? 1 : 0);
    if (result == 1 && w.pastEnd > 0 && entries == count + w.pastEnd) result = 2;
  }
  if (!held) BtreeClose(e.handle);
  return result;
}

// "[table] - [field]" or, for a composite index, the part fields joined by " + ".
std::string indexTitle(const TableEntry& entry, const IndexEntry& e, int32_t index) {
  std::string title = "[" + entry.name() + "] - [";
  if (!e.composite()) {
    const Field* f = nullptr;
    for (const auto& field : entry.fields)
      if (field.offset() == static_cast<uint16_t>(e.keyDesc) && (field.fieldWord() & 0xFF) == (e.fieldWord & 0xFF)) {
        f = &field;
        break;
      }
    (void)index;
    if (f) title += f->name();
  } else {
    for (int p = 0; p < e.partCount(); ++p) {
      if (p) title += " + ";
      for (const auto& field : entry.fields)
        if (field.offset() == e.parts[p].offset && field.size() == e.parts[p].length) {
          title += field.name();
          break;
        }
    }
  }
  return title + "]";
}

HWND projectOwner(const Project& p) {
  if (p.owner) return p.owner;
  for (const auto& s : p.sets)
    if (s && s->window) return s->window;
  return nullptr;
}

bool isEmptyValue(const Field& f, const uint8_t* at) {
  uint16_t word = f.fieldWord();
  uint32_t bits = word >> 8;
  if (bits != 0 && f.size() <= 4) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < f.size(); ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return ((value >> (word & 0xFF)) & mask) == 0;
  }
  for (uint32_t i = 0; i < f.size(); ++i)
    if (at[i]) return false;
  return true;
}

// The table of an index the table itself keeps (not one borrowed from
// another table), or null with the cause reported.
Table* tableOfOwnIndex(FileDBHandle handle, int32_t index) {
  Table* t = checkedTable(handle);
  if (!t) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= t->indexes.size() || !t->indexes[index].own()) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
    return nullptr;
  }
  return t;
}

}  // namespace

ZEMTA_API int32_t FileIdxCheck(FileDBHandle handle, int32_t index, uint32_t flags, const char* title) {
  Table* tp = tableOfOwnIndex(handle, index);
  if (!tp) return -1;
  Table& t = *tp;
  if (t.indexes[index].remoteIndex != 0 || t.remote()) return 0;
  std::string caption = kCheckCaption;
  if (title && *title) caption += std::string(" - ") + title;

  if (!openTable(t, FILEDB_MODE_READ)) return -1;
  IndexEntry& e = t.indexes[index];
  int32_t result = e.handle < 0 ? 1 : walkIndex(t, e, caption);
  const uint32_t walkError = platform::lastError();
  if (!closeTable(t) && result >= 0) result = -1;
  else if (result < 0) platform::setLastError(walkError);
  if (result == 2 && (flags & FILEIDX_CHECK_KEEP_LONGER)) return 2;
  if (result == 2) result = 1;
  if (result != 1) return result;

  std::string path = t.indexes[index].path;
  if (flags & FILEIDX_CHECK_SHOW) {
    std::string text = "インデックスファイル(" + path + ")が壊れています";
    UnlockedMessageBox(t.owner, text, caption, platform::kMbOk | platform::kMbIconWarning);
  }
  if (flags & FILEIDX_CHECK_REBUILD) {
    if (rebuildIndex(t, static_cast<size_t>(index), title) < 0) return -1;
  } else if (flags & FILEIDX_CHECK_DELETE) {
    IndexEntry& broken = t.indexes[index];
    if (broken.handle >= 0 && broken.state != 0) BtreeCloseEx(broken.handle);
    broken.state = 0;
    if (platform::fileExists(path) && !platform::deleteFile(path)) {
      ZEMTA_REPORT(platform::lastError());
      return -1;
    }
  }
  return 1;
}

namespace {

// What the entries of an index tell of its table's end: each record of the
// table once, and past its end each of the next records once, with no gap,
// is what a table that lost its last records leaves of a sound index. Any
// other picture (an entry at no record's place, two at one record, a
// record of the table without its entry, a gap past the end) is an index
// damaged in its nodes, and tells nothing of the table.
struct PastEndWalk {
  uint32_t headerLen, recordLen, count;
  std::vector<bool> inTable, past;
  bool unsound = false;
  static constexpr uint32_t kFarthest = 1u << 22;
};

int32_t pastEndEntry(uint32_t, uint32_t offset, const void*, void* data) {
  auto& w = *static_cast<PastEndWalk*>(data);
  if (offset < w.headerLen || (offset - w.headerLen) % w.recordLen != 0) {
    w.unsound = true;
    return 0;
  }
  const uint32_t n = (offset - w.headerLen) / w.recordLen;
  std::vector<bool>& seen = n < w.count ? w.inTable : w.past;
  const uint32_t at = n < w.count ? n : n - w.count;
  if (at >= PastEndWalk::kFarthest) {
    w.unsound = true;
    return 0;
  }
  if (at >= seen.size()) seen.resize(at + 1, false);
  if (seen[at]) w.unsound = true;
  seen[at] = true;
  return 0;
}

}  // namespace

ZEMTA_API int32_t FileIdxRecordsPastEnd(FileDBHandle handle, int32_t index) {
  Table* tp = tableOfOwnIndex(handle, index);
  if (!tp) return -1;
  Table& t = *tp;
  if (t.indexes[index].remoteIndex != 0 || t.remote() || t.recordLen == 0) return 0;
  if (!openTable(t, FILEDB_MODE_READ)) return -1;
  IndexEntry& e = t.indexes[index];
  int32_t result = 0;
  uint32_t count = 0;
  if (!fileRecordCount(t, count)) result = -1;
  const bool held = (e.state & kIndexHeldEx) != 0;
  uint32_t error = 0;
  // An index that does not open as a tree, or whose header is not the clean
  // one (a change under way when its writer stopped), tells nothing.
  if (result == 0 && e.handle >= 0 && (held || openTreeQuietly(e.handle, BTREE_MODE_READ, false, error))) {
    uint8_t header[kIndexHeaderLen];
    if (BtreeRead(e.handle, header, kIndexHeaderLen) >= 0 && indexHeaderSum(header) == 0 &&
        std::memcmp(header, kCleanMagic, kMagicLen) == 0) {
      PastEndWalk w{t.headerLen, t.recordLen, count, std::vector<bool>(count, false), {}};
      uint32_t entries = 0;
      const auto all = [](const std::vector<bool>& v) { return std::find(v.begin(), v.end(), false) == v.end(); };
      if (BtreeCheck(e.handle, &entries, pastEndEntry, &w) == 0 && !w.unsound && all(w.inTable) && all(w.past))
        result = static_cast<int32_t>(w.past.size());
    }
    if (!held) BtreeClose(e.handle);
  }
  const uint32_t walkError = platform::lastError();
  if (!closeTable(t) && result >= 0) return -1;
  platform::setLastError(walkError);
  return result;
}

namespace zemta::fileproj {

int32_t uniqueKeyCheck(Project& project, TableEntry& entry, const uint8_t* record, const uint8_t* before,
                       int32_t recordNumber, HWND owner, bool skipAutomatic) {
  Table* tp = checkedTable(entry.table);
  if (!tp) return -1;
  Table& t = *tp;
  const bool isNew = before == nullptr;
  int32_t result = 0;
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    const IndexEntry& e = t.indexes[i];
    if (!e.own() || e.composite()) continue;
    const Field* f = FileProjGetIndexField(entry, static_cast<int32_t>(i));
    if (!f) return -1;
    if (f->size() > kMaxUniqueField) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    int32_t kind = f->kind();
    if (!(kind & kKindUnique)) continue;
    // A field must lie inside the record before its bytes are looked at.
    if (static_cast<uint32_t>(f->offset()) + f->size() > t.recordLen) {
      ZEMTA_REPORT(ZEMTA_ERR_MEMORY_RANGE);
      return -1;
    }
    const uint8_t* value = record + f->offset();
    if ((kind & kKindEmptyExempt) && isEmptyValue(*f, value)) continue;
    if (!isNew && std::memcmp(value, before + f->offset(), f->size()) == 0) continue;
    if (skipAutomatic && subKind(*f) == 1) continue;

    std::vector<uint8_t> key(e.keyLen, 0);
    uint32_t length = f->size();
    if (f->typeCode() == 0) length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value), length));
    std::memcpy(key.data(), value, std::min<uint32_t>(length, e.keyLen));
    int32_t first = -1;
    result = FileIdxEqu(entry.table, static_cast<int32_t>(i), &first, key.data());
    if (result < 0) return -1;
    bool duplicate = isNew ? result > 0 : (result > 1 || (result == 1 && first != recordNumber));
    if (!duplicate) continue;

    HWND window = owner ? owner : projectOwner(project);
    if (!window) return 3;
    std::string text = std::string(isNew ? "追加保存（新規登録）" : "上書き保存（更新登録）") +
                       "に失敗しました\n\n" + f->name() + "を重複して使用することは禁止されています";
    if (!(kind & kKindConfirm)) {
      UnlockedMessageBox(window, text, entry.name(), platform::kMbOk | platform::kMbIconWarning);
      return 3;
    }
    text += "\n強制的に保存しますか？";
    int answer = UnlockedMessageBox(window, text, entry.name(),
                                    platform::kMbOkCancel | platform::kMbIconQuestion | platform::kMbDefButton2);
    if (answer != platform::kIdOk) return 3;
  }
  return result;
}

}  // namespace zemta::fileproj

ZEMTA_API int32_t FileProjIdxCheck(FileProjHandle handle, int32_t fdbId, uint32_t flags) {
  if (FileProjCheckHandle(handle) < 0) return -1;
  // Lingering holds close first: the check reopens the files for itself.
  zemta::filedb::endLingeringHolds();
  Project* p = findProject(handle);
  if (!p) return -1;
  if (p->tables.empty()) {
    if (fdbId == 0) return 0;
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PROJ_FILEDB_HANDLE);
    return -1;
  }
  int32_t broken = 0;
  bool found = false;
  rebuiltOnCheckFiles().clear();
  for (size_t n = 0; n < p->tables.size(); ++n) {
    const TableEntry& entry = p->tables[n];
    bool repeated = false;
    for (size_t m = 0; m < n && !repeated; ++m) repeated = platform::sameName(p->tables[m].fileName(), entry.fileName());
    if (repeated) continue;
    if (fdbId != 0 && entry.fdbId() != fdbId) continue;
    found = true;
    Table* t = checkedTable(entry.table);
    if (!t) return -1;
    for (size_t i = 0; i < t->indexes.size(); ++i) {
      if (!t->indexes[i].own()) continue;
      std::string title = indexTitle(entry, t->indexes[i], static_cast<int32_t>(i));
      int32_t r = FileIdxCheck(entry.table, static_cast<int32_t>(i), flags, title.c_str());
      if (r < 0) return -1;
      if (r == 1 && (flags & FILEIDX_CHECK_REBUILD)) rebuiltOnCheckFiles().push_back(t->indexes[i].path);
      broken += r;
    }
  }
  if (!found) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return broken;
}

ZEMTA_API int32_t FileProjGetRebuiltOnCheck(int32_t n, char* out) {
  if (!out || n < 0) return -1;
  const std::vector<std::string>& rebuilt = rebuiltOnCheckFiles();
  const std::string path = static_cast<size_t>(n) < rebuilt.size() ? rebuilt[static_cast<size_t>(n)] : std::string();
  if (path.size() > 259) return -1;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

ZEMTA_API int32_t FileProjDeleteDB(FileProjHandle handle, int32_t fdbId) {
  if (FileProjCheckHandle(handle) < 0) return -1;
  Project* p = findProject(handle);
  if (!p) return -1;
  if (p->tables.empty()) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PROJ_FILEDB_HANDLE);
    return -1;
  }
  bool found = false;
  for (auto& entry : p->tables) {
    if (fdbId != 0 && entry.fdbId() != fdbId) continue;
    found = true;
    Table* tp = checkedTable(entry.table);
    if (!tp) return -1;
    Table& t = *tp;
    t.cached = -1;
    if (!openTable(t, FILEDB_MODE_WRITE)) return -1;
    t.heldCount = kCountUnknown;
    std::vector<uint8_t> zeros(t.headerLen, 0);
    uint32_t done = 0;
    bool ok = (t.headerLen == 0 ||
               (ZemtaWriteFile(t.file, zeros.data(), t.headerLen, &done, 0, ZEMTA_FILE_BEGIN) &&
                done == t.headerLen)) &&
              ZemtaSetEndOfFile(t.file, t.headerLen);
    if (!ok) ZEMTA_REPORT(platform::lastError() ? platform::lastError() : ZEMTA_ERR_FILE_SIZE);
    if (ok) {
      t.count = 0;
      if (t.header.size() == t.headerLen) std::fill(t.header.begin(), t.header.end(), 0);
    }
    if (!closeTable(t)) ok = false;
    for (size_t i = 0; ok && i < t.indexes.size(); ++i)
      if (t.indexes[i].own() && rebuildIndex(t, i, nullptr) < 0) ok = false;
    store::tellTableResized(entry.table, 0);
    if (!ok) return -1;
  }
  if (!found) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  return 0;
}

ZEMTA_API int32_t FileProjIdxDupCheck(FileProjHandle handle, int32_t fdbId, void* recordImage,
                                      int32_t recordNumber, HWND owner) {
  if (fdbId == 0) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  if (!recordImage) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  TableEntry* entry = FileProjFindTable(handle, fdbId);
  if (!entry) return -1;
  Project* p = findProject(handle);
  Table* tp = checkedTable(entry->table);
  if (!p || !tp) return -1;
  Table& t = *tp;
  const auto* record = static_cast<const uint8_t*>(recordImage);
  bool isNew = recordNumber == -1;
  std::vector<uint8_t> stored;
  if (!isNew) {
    if (recordNumber < 0) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
      return -1;
    }
    stored.assign(t.recordLen, 0);
    if (t.cached == recordNumber && t.images.size() >= t.recordLen)
      std::memcpy(stored.data(), t.cachedImage(), t.recordLen);
    else if (FileDBRecRead(entry->table, recordNumber, stored.data()) < 0)
      return -1;
  }

  int32_t result = uniqueKeyCheck(*p, *entry, record, isNew ? nullptr : stored.data(), recordNumber, owner, isNew);
  if (result < 0 || result == 3 || !isNew) return result;
  // A new record's automatic numbers are drawn once its keys passed.
  for (const auto& f : entry->fields)
    if (isCounterField(f) && drawCounterNumber(*p, f, static_cast<uint8_t*>(recordImage)) < 0) return -1;
  return result;
}
