// Upkeep of older projects, run at every open and after a restore: the
// transaction keys, key-layout entries, link columns and per-rate tax
// totalizers that the register relies on are added where they are missing,
// and nothing the user defined is changed. Running it twice changes nothing
// the second time.
//
// What it finds tells it what is done, never where an earlier run stopped.
// A key bound in the layout, a link column moved, are the upkeep's own by
// their content. A key's names and the fixed totalizers are not: a name cut
// short by a kill reads as a shorter name the shop may have given, and a
// table of totalizers half moved reads as a table of another size. So those
// records are changed under a mark, "Upkeep.jnl" beside the commit
// journal: every record to change with its bytes before and after, synced
// (with its folder) before the first of them is written and removed (the
// folder synced again) after the last. The table writes go through to the
// disk in order, so after a kill or a power cut a whole mark means each of
// its records holds its bytes before, after, or the first part of after on
// the rest of before (a write cut short), or an append not made yet: the
// next upkeep writes them all again, then drops the mark. A mark cut short
// was made before any of its writes and is dropped; one whose records hold
// anything else no longer belongs to these tables (a backup restored since)
// and is dropped without a write.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "zemta/csr.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"

namespace varnex::reg {

struct CRegCom::KeyName {
  const char* display;
  const char* print;       // null: the display text
  uint16_t keyCode;        // register key code
  uint16_t keyWord;        // keyboard key word
  const char* formerName;  // non-null: a record whose both names are this text is renamed too
  bool layoutMustExist;    // a missing layout record is a failure, not appended
};

struct CRegCom::KeyPlace {
  TableIndex table;
  int32_t record;
  KeyName key;
};

// One record the upkeep changes under its mark.
struct CRegCom::UpkeepChange {
  static constexpr uint32_t kBytes = 48;  // the key and totalizer records
  TableIndex table;
  int32_t record;
  bool replaces;  // the record was there (before holds it), else appended
  uint8_t before[kBytes];
  uint8_t after[kBytes];
};

namespace {

constexpr uint16_t kShiftF(int n) { return static_cast<uint16_t>(keylayout::kShift | keylayout::kVirtual | (0x6F + n)); }
constexpr uint16_t kPlainF(int n) { return static_cast<uint16_t>(keylayout::kVirtual | (0x6F + n)); }

// The names of a key's record (display and print, the record's first 36
// bytes), and what they tell of who wrote them. A name that begins like the
// upkeep's own is the shop's: a write of the upkeep's cut short is told by
// its mark alone.
constexpr size_t kNamesLen = transkey::kPrintName.offset + transkey::kPrintName.size;
enum class Names {
  kUnnamed,  // both empty
  kFormer,   // both the older default the upkeep replaces
  kUpkeep,   // the upkeep's own
  kShop,     // the shop's
};

void putNames(uint8_t* record, const char* display, const char* print) {
  putText(record, transkey::kName.offset, transkey::kName.size, display);
  putText(record, transkey::kPrintName.offset, transkey::kPrintName.size, print ? print : display);
}

Names namesOf(const uint8_t* record, const char* display, const char* print, const char* formerName) {
  uint8_t ours[kNamesLen], empty[kNamesLen] = {}, former[kNamesLen];
  putNames(ours, display, print);
  if (formerName) putNames(former, formerName, nullptr);
  if (std::memcmp(record, ours, kNamesLen) == 0) return Names::kUpkeep;
  if (std::memcmp(record, empty, kNamesLen) == 0) return Names::kUnnamed;
  if (formerName && std::memcmp(record, former, kNamesLen) == 0) return Names::kFormer;
  return Names::kShop;
}

// The mark: "VXUK", the number of changes, each change (table, record,
// 1 when it replaces a record, the bytes before and after), then the CRC-32
// of all that went before it. Little-endian.
const char kMarkName[] = "Upkeep.jnl";
const char kMarkMagic[4] = {'V', 'X', 'U', 'K'};
constexpr uint32_t kMarkHead = 8;
constexpr uint32_t kRecordBytes = 48;  // UpkeepChange::kBytes
constexpr uint32_t kMarkEntry = 12 + 2 * kRecordBytes;

}  // namespace

// Writes record n, first padding the table with empty records up to it (a
// write past the end would otherwise append the record at the wrong place).
// A write the disk refuses is kept for the message that tells it.
bool CRegCom::upkeepWrite(FileDBHandle table, int32_t n, const void* data) {
  int32_t count = FileDBRecGetSize(table);
  if (count < 0) return false;
  std::vector<uint8_t> empty(count < n ? FileDBRecGetFieldSize(table) : 0, 0);
  for (; count < n; ++count)
    if (FileDBRecWrite(table, count, empty.data()) != 0) return refusedWrite(table);
  return FileDBRecWrite(table, n, data) == 0 || refusedWrite(table);
}

// A system's error (a full or read-only disk, a failing one) is told as
// such; the library's own errors (a record or index it found wrong) are
// damage, told by the start as such.
bool CRegCom::refusedWrite(FileDBHandle table) {
  const uint32_t code = platform::lastError();
  if (code == 0 || (code & 0x20000000u)) return false;
  char path[300] = {};
  FileDBGetPathName(table, path);
  upkeepRefusal_ = UpkeepRefusedText(path[0] ? platform::mapPath(path) : std::string(), code);
  return false;
}

bool CRegCom::refusedAt(const std::string& nativePath) {
  const uint32_t code = platform::lastError();
  if (code == 0 || (code & 0x20000000u)) return false;
  upkeepRefusal_ = UpkeepRefusedText(nativePath, code);
  return false;
}

std::string CRegCom::upkeepMarkPath() const {
  char path[300];
  if (!project_ || FileProjGetPathName(project_, path, 3, kMarkName) != 0) return {};
  return platform::mapPath(path);
}

// The mark first, whole on the disk with its folder's entry, then the
// records in order, then the mark removed, its removal on the disk before
// anything else may write these records (a sale posting a totalizer).
bool CRegCom::writeChanges(const std::vector<UpkeepChange>& changes) {
  if (changes.empty()) return true;
  const std::string path = upkeepMarkPath();
  if (path.empty()) return false;
  const uint32_t size = kMarkHead + static_cast<uint32_t>(changes.size()) * kMarkEntry + 4;
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), kMarkMagic, sizeof kMarkMagic);
  putU32(bytes.data(), 4, static_cast<uint32_t>(changes.size()));
  uint8_t* at = bytes.data() + kMarkHead;
  for (const UpkeepChange& c : changes) {
    putU32(at, 0, static_cast<uint32_t>(c.table));
    putI32(at, 4, c.record);
    putU32(at, 8, c.replaces ? 1 : 0);
    std::memcpy(at + 12, c.before, kRecordBytes);
    std::memcpy(at + 12 + kRecordBytes, c.after, kRecordBytes);
    at += kMarkEntry;
  }
  putU32(bytes.data(), size - 4, CsrCalcCrc32(bytes.data(), size - 4, 0));
  {
    DataFile mark = DataFile::open(path, platform::kFileRead | platform::kFileWrite, platform::kShareRead,
                                   platform::kCreateAlways);
    uint32_t done = 0;
    if (!mark.isOpen() || !mark.writeAt(0, bytes.data(), size, &done) || done != size || !mark.syncData())
      return refusedAt(path);
  }
  if (!syncFolderOf(path)) return refusedAt(path);
  return applyChanges(changes) && dropUpkeepMark(path);
}

bool CRegCom::applyChanges(const std::vector<UpkeepChange>& changes) {
  for (const UpkeepChange& c : changes)
    if (!upkeepWrite(tables_[c.table], c.record, c.after)) return false;
  return true;
}

bool CRegCom::dropUpkeepMark(const std::string& path) {
  if (!deleteDataFile(path) || !syncFolderOf(path)) return refusedAt(path);
  return true;
}

// Whether the records a whole mark names hold what its writes leave at any
// point (see the top): 1 they do, 0 they hold something else, -1 a table
// that could not be read.
int32_t CRegCom::changesFit(const std::vector<UpkeepChange>& changes) {
  for (const UpkeepChange& c : changes) {
    FileDBHandle table = tables_[c.table];
    if (FileDBRecGetFieldSize(table) != static_cast<int32_t>(kRecordBytes)) return 0;
    const int32_t count = FileDBRecGetSize(table);
    if (count < 0) return -1;
    if (c.record >= count) {
      if (c.replaces) return 0;
      continue;
    }
    uint8_t now[kRecordBytes];
    if (FileDBRecRead(table, c.record, now) != 0) return -1;
    if (!c.replaces) {
      static const uint8_t kEmpty[kRecordBytes] = {};
      if (std::memcmp(now, c.after, kRecordBytes) != 0 && std::memcmp(now, kEmpty, kRecordBytes) != 0) return 0;
      continue;
    }
    size_t written = 0;
    while (written < kRecordBytes && now[written] == c.after[written]) ++written;
    if (std::memcmp(now + written, c.before + written, kRecordBytes - written) != 0) return 0;
  }
  return 1;
}

// The changes of a whole mark: 1; 0 none (no mark, or one cut short in the
// making); -1 a mark that could not be read.
int32_t CRegCom::readUpkeepMark(const std::string& path, std::vector<UpkeepChange>& changes) const {
  changes.clear();
  if (path.empty() || !dataFileExists(path)) return 0;
  std::vector<uint8_t> bytes;
  {
    DataFile mark = DataFile::open(path, platform::kFileRead, platform::kShareRead, platform::kOpenExisting);
    const int64_t size = mark.isOpen() ? mark.size() : -1;
    if (size < 0) return -1;
    bytes.resize(static_cast<size_t>(std::min<int64_t>(size, 1 << 20)));
    uint32_t done = 0;
    if (!bytes.empty() && (!mark.readAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()), &done) ||
                           done != bytes.size()))
      return -1;
  }
  const size_t size = bytes.size();
  if (size < kMarkHead + 4 || std::memcmp(bytes.data(), kMarkMagic, sizeof kMarkMagic) != 0 ||
      size != kMarkHead + size_t{getU32(bytes.data(), 4)} * kMarkEntry + 4 ||
      getU32(bytes.data(), size - 4) != CsrCalcCrc32(bytes.data(), static_cast<uint32_t>(size - 4), 0))
    return 0;
  for (size_t at = kMarkHead; at + 4 < size; at += kMarkEntry) {
    UpkeepChange c{};
    const uint32_t table = getU32(bytes.data() + at, 0);
    c.table = static_cast<TableIndex>(table);
    c.record = getI32(bytes.data() + at, 4);
    c.replaces = getU32(bytes.data() + at, 8) == 1;
    std::memcpy(c.before, bytes.data() + at + 12, kRecordBytes);
    std::memcpy(c.after, bytes.data() + at + 12 + kRecordBytes, kRecordBytes);
    if (table <= static_cast<uint32_t>(kKeyLayoutTable) || table >= static_cast<uint32_t>(kTableCount) ||
        c.record < 0) {
      changes.clear();
      return 0;
    }
    changes.push_back(c);
  }
  return 1;
}

// Whether the last record of a table, cut off at the open as written in
// part, was one the upkeep's mark appends (it writes it again).
bool CRegCom::upkeepAppendsTo(TableIndex table) const {
  std::vector<UpkeepChange> changes;
  if (readUpkeepMark(upkeepMarkPath(), changes) != 1) return false;
  for (const UpkeepChange& c : changes)
    if (c.table == table && !c.replaces) return true;
  return false;
}

// An upkeep a kill, a power cut or a full disk cut short under its mark is
// finished before anything else looks at its records.
int32_t CRegCom::finishCutUpkeep() {
  const std::string path = upkeepMarkPath();
  if (path.empty() || !dataFileExists(path)) return 1;
  std::vector<UpkeepChange> changes;
  const int32_t read = readUpkeepMark(path, changes);
  // A mark that cannot be read stands: the records it names may be cut.
  if (read < 0) return 0;
  if (read == 1) {
    const int32_t fit = changesFit(changes);
    if (fit < 0) return 0;
    if (fit == 1) {
      if (!applyChanges(changes)) return 0;
    } else {
      journals_->NoteInErrorLog("Upkeep: the records its mark names hold other changes, left as they are " + path);
    }
  }
  return dropUpkeepMark(path) ? 1 : 0;
}

std::string UpkeepRefusedText(const std::string& file, uint32_t code) {
  std::string reason;
  if (const char* known = SystemErrorText(code)) {
    reason = known;
  } else {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "システム エラー %u が発生しました。", code);
    reason = buffer;
  }
  return "プロジェクトデータベースに書き込めませんでした\n" + (file.empty() ? std::string() : file + "\n") + reason +
         "\nアプリケーションの起動に失敗しました";
}

// The keyboard key goes into the layout before the name goes into a
// record the table holds: a name on the disk tells that its key was bound,
// so a start cut short between the two finishes the key at the next start.
// A record past the table's end is appended, named, before its key is
// bound: a key bound to a record the table has not is a table that lost
// it, told by the start however few it lost, and a start cut short between
// the two finds the key under the upkeep's names unbound and binds it.
int32_t CRegCom::addKey(TableIndex table, int32_t n, const KeyName& key) {
  FileDBHandle t = tables_[table];
  uint8_t record[UpkeepChange::kBytes];
  const int32_t there = FileDBRecRead(t, n, record);
  if (there < 0) return 0;
  const Names names = namesOf(record, key.display, key.print, key.formerName);
  const bool appended = there != 0;
  if (!appended && bindKey(key) != 1) return 0;
  if (names != Names::kUpkeep && names != Names::kShop) {
    UpkeepChange name{table, n, !appended, {}, {}};
    std::memcpy(name.before, record, sizeof record);
    putNames(record, key.display, key.print);
    std::memcpy(name.after, record, sizeof record);
    if (!writeChanges({name})) return 0;
  }
  return !appended || bindKey(key) == 1 ? 1 : 0;
}

int32_t CRegCom::bindKey(const KeyName& key) {
  uint8_t layout[8];
  // A layout that could not be read may hold the key already: a second
  // record of it is no mend.
  const int32_t byWord = GetKeyByCode(key.keyWord, layout);
  if (byWord >= 0) return 1;
  if (byWord == kLookupFailed) return 0;
  int32_t at = FindKeyByCode(key.keyCode, layout);
  if (at == kLookupFailed) return 0;
  if (at < 0) {
    if (key.layoutMustExist) return 0;
    std::memset(layout, 0, sizeof layout);
    putU16(layout, keylayout::kFunction.offset, key.keyCode);
    at = FileDBRecGetSize(tables_[kKeyLayoutTable]);
    if (at < 0) return 0;
  }
  putU16(layout, keylayout::kKeyWord.offset, key.keyWord);
  return upkeepWrite(tables_[kKeyLayoutTable], at, layout) ? 1 : 0;
}

// In a project whose keys are already there, a key is finished again only
// where an upkeep was cut short: the key unnamed or under the upkeep's
// names with its keyboard key bound to nothing (a name written in part is
// finished by the upkeep's mark). A key the shop named, or unnamed with its keyboard key bound
// (the shop cleared it), stays as the shop has it.
int32_t CRegCom::finishKey(TableIndex table, int32_t n, const KeyName& key) {
  uint8_t record[48];
  if (FileDBRecRead(tables_[table], n, record) < 0) return 0;
  if (namesOf(record, key.display, key.print, key.formerName) == Names::kShop) return 1;
  uint8_t layout[8];
  const int32_t byWord = GetKeyByCode(key.keyWord, layout);
  if (byWord == kLookupFailed) return 0;
  if (byWord >= 0) return 1;
  // A key whose layout record the upkeep never makes has nothing cut short
  // without that record.
  if (key.layoutMustExist) {
    const int32_t byCode = FindKeyByCode(key.keyCode, layout);
    if (byCode == kLookupFailed) return 0;
    if (byCode < 0) return 1;
  }
  return addKey(table, n, key);
}

int32_t CRegCom::keepKeys(const KeyPlace* keys, size_t count, KeyUpkeep how) {
  for (size_t i = 0; i < count; ++i) {
    const KeyPlace& k = keys[i];
    if (how == KeyUpkeep::kFinish) {
      if (finishKey(k.table, k.record, k.key) != 1) return 0;
      continue;
    }
    if (how == KeyUpkeep::kAddUnnamed) {
      uint8_t record[48];
      if (FileDBRecRead(tables_[k.table], k.record, record) < 0) return 0;
      if (namesOf(record, k.key.display, k.key.print, k.key.formerName) == Names::kShop) continue;
    }
    if (addKey(k.table, k.record, k.key) != 1) return 0;
  }
  return 1;
}

int32_t CRegCom::CheckTransKeys() {
  if (ReportNotOpen("CRegCom")) return 0;
  upkeepRefusal_.clear();
  if (finishCutUpkeep() != 1) return 0;
  // Record 6 is named last: its name tells that keys 3 to 5 were done
  // before it. Of a project that has them, only a key an older program's
  // cut-short upkeep left unnamed or unbound is finished.
  static const KeyPlace kKeys[] = {
      {kTrans1Table, 7, {"ｺｰﾄﾞ売3", nullptr, makeKeyCode(kKeyTrans1, kTenderCodePayment + 2), kShiftF(8), nullptr, false}},
      {kTrans1Table, 8, {"ｺｰﾄﾞ売4", nullptr, makeKeyCode(kKeyTrans1, kTenderCodePayment + 3), kShiftF(9), nullptr, false}},
      {kTrans1Table, 9, {"ｺｰﾄﾞ売5", nullptr, makeKeyCode(kKeyTrans1, kTenderCodePayment + 4), kShiftF(10), nullptr, false}},
      {kTrans1Table, 6, {"ｺｰﾄﾞ売2", nullptr, makeKeyCode(kKeyTrans1, kTenderCodePayment + 1), kShiftF(7), nullptr, false}},
  };
  uint8_t record[48];
  const KeyName& six = kKeys[3].key;
  if (FileDBRecRead(tables_[kTrans1Table], 6, record) < 0) return 0;
  const Names names = namesOf(record, six.display, six.print, six.formerName);
  bool done = names == Names::kShop;
  if (names == Names::kUpkeep) {
    uint8_t layout[8];
    const int32_t byWord = GetKeyByCode(six.keyWord, layout);
    if (byWord == kLookupFailed) return 0;
    done = byWord >= 0;
  }
  return keepKeys(kKeys, std::size(kKeys), done ? KeyUpkeep::kFinish : KeyUpkeep::kAddUnnamed);
}

int32_t CRegCom::AddPaymentKeys() {
  if (ReportNotOpen("CRegCom")) return 0;
  upkeepRefusal_.clear();
  if (finishCutUpkeep() != 1) return 0;
  static const KeyPlace kKeys[] = {
      {kTrans1Table, 5, {"ｺｰﾄﾞ売", nullptr, makeKeyCode(kKeyTrans1, kTenderCodePayment), kShiftF(6), nullptr, false}},
      {kTrans2Table, 2, {"ｶｰﾄﾞ入金", nullptr, makeKeyCode(kKeyTrans2, kTrans2CardPaidIn), kShiftF(3), nullptr, false}},
  };
  // (a) The settlement link gets its payment column: the field at record
  //     offset 92 moved to 96. The moved column tells that the keys were
  //     added, so it is written after them.
  FileDBHandle link = tables_[kOdbcLinkTable];
  // A map that lost records tells nothing of what was done: the keys are
  // only finished, and the map is left as it is until it is mended.
  if (TableLostRecords(link)) return keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kFinish);
  std::vector<std::vector<uint8_t>> records;
  if (!ReadAllRecords(link, records)) return 0;
  const int32_t count = static_cast<int32_t>(records.size());
  bool anyOfKind = false, current = false;
  int32_t at92 = -1;
  uint8_t record[80];
  for (int32_t n = 0; n < count; ++n) {
    std::memcpy(record, records[n].data(), sizeof record);
    if (getU32(record, odbclink::kKind.offset) != odbclink::kSettlement) continue;
    anyOfKind = true;
    const uint16_t offset = getU16(record, odbclink::kFieldOffset.offset);
    if (offset == 96) current = true;
    if (offset == 92 && at92 < 0) at92 = n;
  }
  if (anyOfKind && current && !(forceUpkeep_ && forceUpkeep_()))
    return keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kFinish);
  if (anyOfKind && !current && at92 < 0) return 0;
  // (b), (c) the code-sale and card-deposit keys.
  if (keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kAdd) != 1) return 0;
  if (!anyOfKind || current) return 1;
  if (FileDBRecRead(link, at92, record) != 0) return 0;
  putU16(record, odbclink::kFieldOffset.offset, 96);
  return upkeepWrite(link, at92, record) ? 1 : 0;
}

int32_t CRegCom::AddPointAndTaxKeys() {
  if (ReportNotOpen("CRegCom")) return 0;
  upkeepRefusal_.clear();
  if (finishCutUpkeep() != 1) return 0;
  static const KeyPlace kKeys[] = {
      {kTrans1Table, 4,
       {"Ｐ使用", "ﾎﾟｲﾝﾄ使用", makeKeyCode(kKeyTrans1, kTenderPoints), kShiftF(4), nullptr, false}},
      {kTrans2Table, 9, {"ポイント", nullptr, makeKeyCode(kKeyTrans2, kTrans2PointsEarned), kShiftF(5), nullptr, false}},
      {kTrans3Table, 8,
       {"予約", nullptr, makeKeyCode(kKeyFunction, kFunctionReserve), kShiftF(12), "拡張1", true}},
      {kTrans3Table, 9,
       {"切換", nullptr, makeKeyCode(kKeyFunction, kFunctionOtherRegisterMode), kPlainF(12), "拡張2", true}},
      {kTrans3Table, 34, {"減税", nullptr, makeKeyCode(kKeyFunction, kFunctionTaxReduction), kPlainF(11), nullptr, false}},
      {kTrans3Table, 35, {"取引先", nullptr, makeKeyCode(kKeyFunction, kFunctionCustomer), kShiftF(11), nullptr, false}},
  };
  // (a) The PLU link gets the point-target bit (record offset 52, start bit
  //     4) in front of the field that starts at bit 5. The new bit tells
  //     that the keys and totalizers were added, so it is written after
  //     them.
  FileDBHandle link = tables_[kOdbcLinkTable];
  if (TableLostRecords(link))
    return keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kFinish) == 1 ? addTaxTotalizers(false) : 0;
  std::vector<std::vector<uint8_t>> records;
  if (!ReadAllRecords(link, records)) return 0;
  const int32_t count = static_cast<int32_t>(records.size());
  bool anyOfKind = false, current = false;
  int32_t located = -1;
  uint8_t record[80];
  for (int32_t n = 0; n < count; ++n) {
    std::memcpy(record, records[n].data(), sizeof record);
    if (getU32(record, odbclink::kKind.offset) != odbclink::kPlu) continue;
    anyOfKind = true;
    const uint16_t offset = getU16(record, odbclink::kFieldOffset.offset);
    const uint8_t startBit = static_cast<uint8_t>(getU16(record, odbclink::kFieldWord.offset) & 0xFF);
    if (offset == 52 && startBit == 4) current = true;
    if (offset == 52 && startBit == 5 && located < 0) located = n;
  }
  if (anyOfKind && current && !(forceUpkeep_ && forceUpkeep_()))
    return keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kFinish) == 1 ? addTaxTotalizers(true) : 0;
  if (anyOfKind && !current && located < 0) return 0;
  // (b) to (e) the point, reservation, switch, tax-cut and customer keys.
  if (keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kAdd) != 1) return 0;
  if (addTaxTotalizers(anyOfKind && current) != 1) return 0;
  if (!anyOfKind || current) return 1;
  uint8_t copy[80];
  if (FileDBRecRead(link, located, copy) != 0) return 0;
  for (int32_t n = count - 1; n >= located; --n) {
    if (FileDBRecRead(link, n, record) != 0 || !upkeepWrite(link, n + 1, record)) return 0;
  }
  putU16(copy, odbclink::kFieldWord.offset, 0x0104);
  std::memset(copy + odbclink::kOuterTable.offset, 0, 64);
  if (FileDBRecRead(link, located, record) != 0 || !upkeepWrite(link, located, copy)) return 0;
  if (located > 0) {
    if (FileDBRecRead(link, located - 1, record) != 0) return 0;
    const uint16_t word = getU16(record, odbclink::kFieldWord.offset);
    putU16(record, odbclink::kFieldWord.offset, static_cast<uint16_t>((word & 0x00FF) | 0x0400));
    if (!upkeepWrite(link, located - 1, record)) return 0;
  }
  return 1;
}

int32_t CRegCom::addTaxTotalizers(bool linkCurrent) {
  // (f) The per-rate tax totalizers take slots 11 to 28; the totalizers that
  //     stood there from slot 11 on move up behind them, every one of them,
  //     under the upkeep's mark: the table's size tells nothing of how far
  //     a move cut short went.
  //     Only an older project's 18 move: a file that lost totalizers is
  //     no older project, and the register stays shut naming it.
  FileDBHandle fixed = tables_[kFixedTotalTable];
  const int32_t slots = FileDBRecGetSize(fixed);
  if (slots < 18) return 0;
  if (slots >= fixedtotal::kSlots) return 1;
  const int32_t lost = FixedTotalsLost(fixed, linkCurrent);
  if (lost < 0) return 0;
  if (lost > 0) {
    char path[300] = {};
    FileDBGetPathName(fixed, path);
    upkeepRefusal_ = LostRecordsText(platform::mapPath(path), slots, lost, false);
    journals_->NoteInErrorLog("Upkeep: " + platform::mapPath(path) + " lost " + std::to_string(lost) +
                              " fixed totalizers, left as it is");
    return 0;
  }
  if (FileDBRecGetFieldSize(fixed) != static_cast<int32_t>(kRecordBytes)) return 0;
  std::vector<UpkeepChange> changes;
  for (int32_t n = 11; n < slots + 18; ++n) {
    UpkeepChange c{kFixedTotalTable, n, n < slots, {}, {}};
    if (c.replaces && FileDBRecRead(fixed, n, c.before) != 0) return 0;
    changes.push_back(c);
  }
  static const char* const kNames[6][2] = {
      {"外税課税額%d", "ｿﾄ課税%d"}, {"外税額%d", "ｿﾄ税金%d"}, {"外税免税額%d", "ｿﾄ免税%d"},
      {"内税課税額%d", "ｳﾁ課税%d"}, {"内税額%d", "ｳﾁ税金%d"}, {"内税免税額%d", "ｳﾁ免税%d"},
  };
  for (UpkeepChange& c : changes) {
    const int32_t slot = c.record - 11;
    if (slot >= 18) {
      std::memcpy(c.after, changes[static_cast<size_t>(slot - 18)].before, kRecordBytes);
      continue;
    }
    char display[32], print[32];
    std::snprintf(display, sizeof display, kNames[slot % 6][0], slot / 6 + 1);
    std::snprintf(print, sizeof print, kNames[slot % 6][1], slot / 6 + 1);
    putText(c.after, fixedtotal::kName.offset, fixedtotal::kName.size, display);
    putText(c.after, fixedtotal::kPrintName.offset, fixedtotal::kPrintName.size, print);
  }
  return writeChanges(changes) ? 1 : 0;
}

}  // namespace varnex::reg
