// Upkeep of older projects, run at every open and after a restore: the
// transaction keys, key-layout entries, link columns and per-rate tax
// totalizers that the register relies on are added where they are missing,
// and nothing the user defined is changed. Running it twice changes nothing
// the second time.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/register/engine/reg_com.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "zemta/filedb.h"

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

namespace {

constexpr uint16_t kShiftF(int n) { return static_cast<uint16_t>(keylayout::kShift | keylayout::kVirtual | (0x6F + n)); }
constexpr uint16_t kPlainF(int n) { return static_cast<uint16_t>(keylayout::kVirtual | (0x6F + n)); }

// The names of a key's record (display and print, the record's first 36
// bytes), and what they tell of who wrote them.
constexpr size_t kNamesLen = transkey::kPrintName.offset + transkey::kPrintName.size;
enum class Names {
  kUnnamed,  // both empty
  kFormer,   // both the older default the upkeep replaces
  kTorn,     // the upkeep's, written in part over empty or older names (a
             // write cut short by a kill)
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
  size_t written = 0;
  while (written < kNamesLen && record[written] == ours[written]) ++written;
  const size_t rest = kNamesLen - written;
  if (std::memcmp(record + written, empty + written, rest) == 0 ||
      (formerName && std::memcmp(record + written, former + written, rest) == 0))
    return Names::kTorn;
  return Names::kShop;
}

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

// The keyboard key goes into the layout before the name goes into the
// key's record: a name on the disk tells that its key was bound, so a start
// cut short between the two finishes the key at the next start.
int32_t CRegCom::addKey(TableIndex table, int32_t n, const KeyName& key) {
  FileDBHandle t = tables_[table];
  uint8_t record[48];
  if (FileDBRecRead(t, n, record) < 0) return 0;
  const Names names = namesOf(record, key.display, key.print, key.formerName);
  if (bindKey(key) != 1) return 0;
  if (names == Names::kUpkeep || names == Names::kShop) return 1;
  putNames(record, key.display, key.print);
  return upkeepWrite(t, n, record) ? 1 : 0;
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
// where an upkeep was cut short: its name written in part, or the key
// unnamed or under the upkeep's names with its keyboard key bound to
// nothing. A key the shop named, or unnamed with its keyboard key bound
// (the shop cleared it), stays as the shop has it.
int32_t CRegCom::finishKey(TableIndex table, int32_t n, const KeyName& key) {
  uint8_t record[48];
  if (FileDBRecRead(tables_[table], n, record) < 0) return 0;
  const Names names = namesOf(record, key.display, key.print, key.formerName);
  if (names == Names::kShop) return 1;
  if (names == Names::kTorn) return addKey(table, n, key);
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
  if (names == Names::kUpkeep || names == Names::kTorn) {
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
  static const KeyPlace kKeys[] = {
      {kTrans1Table, 5, {"ｺｰﾄﾞ売", nullptr, makeKeyCode(kKeyTrans1, kTenderCodePayment), kShiftF(6), nullptr, false}},
      {kTrans2Table, 2, {"ｶｰﾄﾞ入金", nullptr, makeKeyCode(kKeyTrans2, kTrans2CardPaidIn), kShiftF(3), nullptr, false}},
  };
  // (a) The settlement link gets its payment column: the field at record
  //     offset 92 moved to 96. The moved column tells that the keys were
  //     added, so it is written after them.
  FileDBHandle link = tables_[kOdbcLinkTable];
  const int32_t count = FileDBRecGetSize(link);
  if (count < 0) return 0;
  bool anyOfKind = false, current = false;
  int32_t at92 = -1;
  uint8_t record[80];
  for (int32_t n = 0; n < count; ++n) {
    if (FileDBRecRead(link, n, record) != 0) return 0;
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
  const int32_t count = FileDBRecGetSize(link);
  if (count < 0) return 0;
  bool anyOfKind = false, current = false;
  int32_t located = -1;
  uint8_t record[80];
  for (int32_t n = 0; n < count; ++n) {
    if (FileDBRecRead(link, n, record) != 0) return 0;
    if (getU32(record, odbclink::kKind.offset) != odbclink::kPlu) continue;
    anyOfKind = true;
    const uint16_t offset = getU16(record, odbclink::kFieldOffset.offset);
    const uint8_t startBit = static_cast<uint8_t>(getU16(record, odbclink::kFieldWord.offset) & 0xFF);
    if (offset == 52 && startBit == 4) current = true;
    if (offset == 52 && startBit == 5 && located < 0) located = n;
  }
  if (anyOfKind && current && !(forceUpkeep_ && forceUpkeep_()))
    return keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kFinish) == 1 ? addTaxTotalizers() : 0;
  if (anyOfKind && !current && located < 0) return 0;
  // (b) to (e) the point, reservation, switch, tax-cut and customer keys.
  if (keepKeys(kKeys, std::size(kKeys), KeyUpkeep::kAdd) != 1) return 0;
  if (addTaxTotalizers() != 1) return 0;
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

int32_t CRegCom::addTaxTotalizers() {
  // (f) The per-rate tax totalizers take slots 11 to 28; the totalizers that
  //     stood there from slot 11 on move up behind them, every one of them.
  FileDBHandle fixed = tables_[kFixedTotalTable];
  const int32_t slots = FileDBRecGetSize(fixed);
  if (slots < 18) return 0;
  if (slots >= fixedtotal::kSlots) return 1;
  std::vector<std::vector<uint8_t>> saved;
  for (int32_t n = 11; n < slots; ++n) {
    saved.emplace_back(48, 0);
    if (FileDBRecRead(fixed, n, saved.back().data()) != 0) return 0;
  }
  static const char* const kNames[6][2] = {
      {"外税課税額%d", "ｿﾄ課税%d"}, {"外税額%d", "ｿﾄ税金%d"}, {"外税免税額%d", "ｿﾄ免税%d"},
      {"内税課税額%d", "ｳﾁ課税%d"}, {"内税額%d", "ｳﾁ税金%d"}, {"内税免税額%d", "ｳﾁ免税%d"},
  };
  for (int rate = 1; rate <= 3; ++rate) {
    for (int k = 0; k < 6; ++k) {
      uint8_t total[48] = {};
      char display[32], print[32];
      std::snprintf(display, sizeof display, kNames[k][0], rate);
      std::snprintf(print, sizeof print, kNames[k][1], rate);
      putText(total, fixedtotal::kName.offset, fixedtotal::kName.size, display);
      putText(total, fixedtotal::kPrintName.offset, fixedtotal::kPrintName.size, print);
      const int32_t n = 11 + 6 * (rate - 1) + k;
      uint8_t old[48];
      if (FileDBRecRead(fixed, n, old) < 0 || !upkeepWrite(fixed, n, total)) return 0;
    }
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    const int32_t n = 29 + static_cast<int32_t>(i);
    uint8_t old[48];
    if (FileDBRecRead(fixed, n, old) < 0 || !upkeepWrite(fixed, n, saved[i].data())) return 0;
  }
  return 1;
}

}  // namespace varnex::reg
