// The field map of the ODBC link: the link records of "ODBCリンク" (layout
// in odbc_link.h) loaded after each connect, fetched values stored into
// register records, the upkeep of older link records, and the outside
// catalog that the link screen offers.
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/register/engine/engine_start.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/outside_link.h"
#include "platform/base/clock.h"
#include "platform/base/cp932.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "zemta/errors.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"
#include "zemta/fileproj_upkeep.h"
#include "zemta/typed.h"

namespace varnex::reg {

namespace {

using Record = std::vector<uint8_t>;

// The last line of the box of a map that names what the outside database
// lacks, after the tables, the columns and the link table's file.
const char kMapToCheck[] = "ODBCリンクの設定と外部データベースの表を確かめてください";
// The last line of the box of a link table that lost records of its map,
// after the file.
const char kLostMapToSave[] = "ODBCリンクの設定を確かめて、保存し直してください";

// The native path of the link table's file.
std::string linkFile(FileDBHandle link) {
  char path[300] = {};
  FileDBGetPathName(link, path);
  return path[0] ? platform::mapPath(path) : std::string(kTables[kOdbcLinkTable].name);
}

// Every link record in record order; false on a read failure. A start
// reads them while other registers may commit beside it, each holding the
// table with its commit's: a run at a time, the table opened once for it.
bool allLinkRecords(FileDBHandle link, std::vector<Record>& all) { return ReadAllRecords(link, all); }

// The link records of one kind among all, in record order, with their
// numbers.
void recordsOfKind(const std::vector<Record>& all, uint32_t kind, std::vector<Record>& records,
                   std::vector<int32_t>* numbers) {
  records.clear();
  if (numbers) numbers->clear();
  for (size_t n = 0; n < all.size(); ++n) {
    if (getU32(all[n].data(), odbclink::kKind.offset) != kind) continue;
    records.push_back(all[n]);
    if (numbers) numbers->push_back(static_cast<int32_t>(n));
  }
}

// The link records of one kind in record order, with their numbers; false
// on a read failure.
bool linkRecords(FileDBHandle link, uint32_t kind, std::vector<Record>& records, std::vector<int32_t>* numbers) {
  std::vector<Record> all;
  if (!allLinkRecords(link, all)) return false;
  recordsOfKind(all, kind, records, numbers);
  return true;
}

std::string fieldText(const Record& r, const FieldPlace& f) { return getText(r.data(), f.offset, f.size); }

}  // namespace

// ---- the map -----------------------------------------------------------------

int32_t OutsideLink::BuildLinkSelect(uint32_t kind, std::string* text, int32_t* count, uint8_t (*descriptors)[8],
                                     char (*names)[32], uint16_t* flags, std::string* outsideTable) {
  std::vector<Record> all;
  if (count && kind != 0 && engine_.Table(kOdbcLinkTable) && descriptors && names &&
      !allLinkRecords(engine_.Table(kOdbcLinkTable), all)) {
    if (flags) *flags = 0;
    if (outsideTable) outsideTable->clear();
    *count = 0;
    return -2;
  }
  return buildLinkSelect(all, kind, text, count, descriptors, names, flags, outsideTable);
}

int32_t OutsideLink::buildLinkSelect(const std::vector<Record>& linkTable, uint32_t kind, std::string* text,
                                     int32_t* count, uint8_t (*descriptors)[8], char (*names)[32], uint16_t* flags,
                                     std::string* outsideTable) {
  if (flags) *flags = 0;
  if (outsideTable) outsideTable->clear();
  if (!count) return -1;
  const int32_t capacity = *count;
  *count = 0;
  if (kind == 0 || !engine_.Table(kOdbcLinkTable) || !descriptors || !names) return -1;
  std::vector<Record> records;
  recordsOfKind(linkTable, kind, records, nullptr);
  if (records.empty()) return 0;
  if (kind == odbclink::kCustomers) state_.pointsLinked = 0;
  std::string columns, table, keyColumn;
  int32_t linked = 0;
  bool hasKey = false;
  for (const Record& r : records) {
    const uint16_t linkFlags = getU16(r.data(), odbclink::kLinkFlags.offset);
    const std::string t = fieldText(r, odbclink::kOuterTable), c = fieldText(r, odbclink::kOuterColumn);
    if ((linkFlags & odbclink::kKeyColumn) && !c.empty()) {
      if (hasKey) return -1;
      hasKey = true;
      keyColumn = c;
      if ((linkFlags & odbclink::kTextKey) && flags) *flags |= odbclink::kTextKey;
    }
    if (t.empty() || c.empty()) continue;
    if (kind == odbclink::kCustomers &&
        getU16(r.data(), odbclink::kFieldOffset.offset) == odbccustomer::kPointBalance.offset)
      state_.pointsLinked = 1;
    if ((linkFlags & odbclink::kPriceByDivisor) && flags) *flags |= odbclink::kPriceByDivisor;
    if (table.empty()) table = t;
    else if (table != t) return -1;
    if (linked >= capacity) return -1;
    if (linked > 0) columns += ", ";
    columns += quoteColumn(c);
    std::memcpy(descriptors[linked], r.data() + odbclink::kFieldOffset.offset, 8);
    std::memset(names[linked], 0, 32);
    std::memcpy(names[linked], c.data(), std::min<size_t>(c.size(), 31));
    ++linked;
  }
  if (text) {
    *text = "SELECT " + columns + " FROM " + QuoteSqlName(table.c_str());
    if (hasKey) *text += " WHERE " + quoteColumn(keyColumn) + " = ";
  }
  if (outsideTable) *outsideTable = table;
  if (hasKey || kind == odbclink::kSalesLines || kind == odbclink::kSettlement) *count = linked;
  return 0;
}

int32_t OutsideLink::PrepareOdbcQueries() {
  int32_t result = 0;
  bool unread = false;
  {
    // A read the disk fails is told once, by the link (the library's boxes
    // stay away); one another process refused while it held the table a
    // moment is tried again.
    HeldFilesUntold untold;
    HeldFilesWait wait(engine_.DataFolder());
    // The kinds' maps from one reading of the table: read anew at each
    // connect (another register may have saved the map since), each kind
    // from the same records.
    const auto buildMaps = [&] {
      result = 0;
      std::vector<Record> linkTable;
      unread = engine_.Table(kOdbcLinkTable) && !allLinkRecords(engine_.Table(kOdbcLinkTable), linkTable);
      for (int slot = 0; slot < odbcmap::kKinds; ++slot) {
        OdbcKindMap& map = state_.kinds[slot];
        map.count = odbcmap::kCapacity[slot];
        map.select.clear();
        uint16_t* flags = slot == 1 ? &state_.pluFlags : slot == 2 ? &state_.orderFlags : nullptr;
        const int32_t built = unread ? -2
                                     : buildLinkSelect(linkTable, odbcmap::kKindOf[slot], &map.select, &map.count,
                                                       map.descriptors, map.names, flags, &map.table);
        if (built != 0) {
          map.count = 0;
          if (slot <= 1) result = -1;
        }
      }
    };
    do {
      buildMaps();
    } while (unread && HeldElsewhere(platform::lastError()) && wait.again());
  }
  if (unread) {
    // A map read in part is no map: a kind left out would let sales go
    // without their rows outside. The link waits until the disk reads again.
    for (OdbcKindMap& map : state_.kinds) map.count = 0;
    state_.pointsLinked = 0;
    linkTableUnread();
    result = -1;
  }
  // A link table that lost records its index still knows (a file system
  // that kept only the file's first blocks) holds a map cut short: sales
  // posted by it would go out without columns, or without whole kinds. No
  // kind is served, and the link waits, naming the file, until the map is
  // saved again on its screen or the file is mended.
  // Once seen, the loss holds for the link's quiet tries (the start, the
  // idle tick, a commit), whatever failure was cleared since: the start
  // after an abnormal end builds every index again from what was left,
  // after which the table no longer shows what it lost. Only the map saved
  // again on its screen (a connect that is not quiet), or a start on the
  // mended file, takes the map again.
  const bool lostBefore = mapLossSeen_ && quiet_;
  mapLost_ = false;
  mapLossSeen_ = false;
  if (!unread && (lostBefore || TableLostRecords(engine_.Table(kOdbcLinkTable)))) {
    for (OdbcKindMap& map : state_.kinds) map.count = 0;
    state_.pointsLinked = 0;
    mapLost_ = true;
    mapLossSeen_ = true;
    const std::string why = linkFile(engine_.Table(kOdbcLinkTable)) + "\n" + kLostMapToSave;
    linkBox(quiet_ ? why : std::string(kMapLost) + "\n" + why, platform::kMbIconWarning);
    result = -1;
  }
  readyPostedTable();
  // A map that names what the outside tables lack would have every sale
  // refused with the driver's words, which name a column but not where it
  // came from: a column renamed outside, or a byte of the link table the
  // disk gave back wrong. The link waits instead, naming both.
  mapUnmatched_ = false;
  if (!unread && !mapLost_) {
    const bool busyBefore = busy_;
    const std::string unmatched = unmatchedMapColumns();
    if (!unmatched.empty()) {
      mapUnmatched_ = true;
      char path[300] = {};
      FileDBGetPathName(engine_.Table(kOdbcLinkTable), path);
      const std::string why = unmatched + (path[0] ? platform::mapPath(path) + "\n" : std::string()) + kMapToCheck;
      linkBox(quiet_ ? why : std::string(kMapUnmatched) + "\n" + why, platform::kMbIconWarning);
      result = -1;
    }
    // A database that held the map's tables past the time allowed is busy.
    if (busy_ && !busyBefore) result = -1;
  }
  return result;
}

std::string OutsideLink::unmatchedMapColumns() {
  if (!OdbcIsOpen()) return {};
  // The columns the catalog lists for a table of that name (in any schema),
  // as SQL compares unquoted names: without regard to case. Nothing when it
  // would not say.
  auto columnsOf = [&](const std::string& table) -> std::optional<std::set<std::string>> {
    OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
    const size_t dot = table.rfind('.');
    if (!statement || !statement->columns(dot == std::string::npos ? table : table.substr(dot + 1))) return {};
    std::set<std::string> columns;
    for (;;) {
      switch (statement->fetch()) {
        case platform::odbc::Statement::Fetch::End: return columns;
        case platform::odbc::Statement::Fetch::Error: return {};
        case platform::odbc::Statement::Fetch::Row: break;
      }
      std::string column;
      int64_t indicator = 0;
      if (!statement->getText(4, column, indicator)) return {};
      if (indicator != platform::odbc::kNullData) columns.insert(platform::cp932::upperAscii(column));
    }
  };
  // A table the catalog lists no column of is missing only where the
  // catalog lists the table of posted sales, which the link has just made
  // or found: some drivers list no columns at all.
  const std::optional<std::set<std::string>> posted =
      postedMarks_ ? columnsOf(kPostedSalesTable) : std::optional<std::set<std::string>>();
  const bool catalogLists = posted && !posted->empty();
  std::map<std::string, std::optional<std::set<std::string>>> catalog;  // by table, asked once each
  std::string unmatched;
  std::set<std::string> told;
  auto tell = [&](const std::string& line) {
    if (told.insert(line).second) unmatched += line + "\n";
  };
  // What the catalog says a map lacks is told only once a statement that
  // reads those columns fails too: the catalog is no proof, and the SQLite
  // driver's has listed no column of tables that were there, after
  // registers of the folder were killed as they wrote the file. The
  // statement answers as the database does: it reads them (nothing is
  // missing), it waits on another's hold past the time allowed (busy: the
  // link tries again), or it is refused (told, as ever).
  auto reads = [&](const OdbcKindMap& map) {
    std::string columns;
    for (int32_t i = 0; i < map.count; ++i)
      columns += (i > 0 ? ", " : "") + quoteColumn(std::string(map.names[i], strnlen(map.names[i], sizeof map.names[i])));
    OdbcStmt statement = platform::odbc::Statement::allocate(state_.database->Connection());
    if (!statement) return false;
    if (statement->execute("SELECT " + columns + " FROM " + QuoteSqlName(map.table.c_str()) + " WHERE 1 = 0"))
      return true;
    if (platform::odbc::isBusy(statement->lastState(), statement->lastError()) ||
        (state_.database->Connection().givenUp() && state_.database->Connection().dbmsName() == "SQLite"))
      busy_ = true;
    state_.database->Retire(std::move(statement));
    return false;
  };
  for (const OdbcKindMap& map : state_.kinds) {
    if (map.count <= 0 || map.table.empty()) continue;
    auto [listed, first] = catalog.try_emplace(map.table);
    if (first) listed->second = columnsOf(map.table);
    const std::optional<std::set<std::string>>& columns = listed->second;
    if (!columns) continue;
    std::vector<std::string> lacks;
    if (columns->empty()) {
      if (catalogLists) lacks.push_back("表 " + map.table);
    } else {
      for (int32_t i = 0; i < map.count; ++i) {
        const std::string column(map.names[i], strnlen(map.names[i], sizeof map.names[i]));
        if (!columns->count(platform::cp932::upperAscii(column))) lacks.push_back("表 " + map.table + " の列 " + column);
      }
    }
    if (lacks.empty() || reads(map)) continue;
    if (busy_) return {};
    for (const std::string& line : lacks) tell(line);
  }
  return unmatched;
}

const char* OutsideLink::GetLinkColumnName(uint16_t offset, uint32_t kind) const {
  const int slot = odbcmap::slotOf(kind);
  if (slot < 0) return nullptr;
  const OdbcKindMap& map = state_.kinds[slot];
  for (int32_t i = 0; i < map.count; ++i)
    if (descriptorField(map.descriptors[i]).offset == offset) return map.names[i];
  return nullptr;
}

void OutsideLink::MakeSqlTimestamp(platform::odbc::Timestamp* out, int64_t time, int32_t withTime) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  const platform::LocalTime t = platform::localTimeOf(time);
  out->year = static_cast<int16_t>(t.year);
  out->month = static_cast<uint16_t>(t.month);
  out->day = static_cast<uint16_t>(t.day);
  if (withTime) {
    out->hour = static_cast<uint16_t>(t.hour);
    out->minute = static_cast<uint16_t>(t.minute);
    out->second = static_cast<uint16_t>(t.second);
  }
}

int32_t OutsideLink::OdbcColumnToItem(const uint8_t* descriptor, void* record, const void* value, int64_t indicator) {
  if (indicator == platform::odbc::kNullData) return 0;
  if (!descriptor || !record || !value) return -1;
  ItemValue item{};
  const OdbcField field = descriptorField(descriptor);
  item.offset = field.offset;
  item.size = field.size;
  item.position = field.position;
  item.type = field.type;
  item.record = static_cast<uint8_t*>(record);
  if (item.size == 0) return -1;
  switch (item.type) {
    case 0:
    case 1: {
      // Text: as many whole characters as the field takes, the rest zero.
      const char* text = static_cast<const char*>(value);
      size_t n = std::min<size_t>(std::min<size_t>(item.size, static_cast<size_t>(indicator)), sizeof item.text);
      const size_t whole = platform::cp932::fitLength(std::string_view(text, n), n);
      std::memcpy(item.text, text, whole);
      item.kind = 0;  // raw bytes
      return ItemSetData(&item) < 0 ? -1 : 0;
    }
    case 4:
    case 7:
      std::memcpy(&item.integer, value, 4);
      item.kind = ITEM_VALUE_INTEGER;
      return ItemSetData(&item) < 0 ? -1 : 0;
    case 8:
      std::memcpy(&item.real, value, 8);
      item.kind = ITEM_VALUE_DOUBLE;
      return ItemSetData(&item) < 0 ? -1 : 0;
    case 14: {
      platform::odbc::Timestamp t;
      std::memcpy(&t, value, sizeof t);
      // A field of the timestamp's size keeps the whole timestamp; a smaller
      // one the date word.
      if (item.size >= sizeof t) {
        std::memcpy(static_cast<uint8_t*>(record) + (item.offset & 0x7FFF), &t, sizeof t);
        return 0;
      }
      item.integer = ((t.year - 1980) % 128) * 512 + (t.month % 16) * 32 + (t.day % 32);
      item.kind = ITEM_VALUE_INTEGER;
      return ItemSetData(&item) < 0 ? -1 : 0;
    }
    default:
      return -1;
  }
}

int32_t OutsideLink::odbcReadRow(int slot, OdbcStmt* statement, void* buffer) {
  const OdbcKindMap& map = state_.kinds[slot];
  for (int32_t i = 0; i < map.count; ++i) {
    const uint16_t type = descriptorField(map.descriptors[i]).type;
    int64_t indicator = 0;
    bool ok = true;
    alignas(8) uint8_t number[16] = {};
    std::string text;
    switch (type) {
      case 0: case 1: ok = (*statement)->getText(i + 1, text, indicator); break;
      case 4: case 7: ok = (*statement)->getValue(i + 1, platform::odbc::CType::Int32, number, indicator); break;
      case 8: ok = (*statement)->getValue(i + 1, platform::odbc::CType::Double, number, indicator); break;
      case 14: ok = (*statement)->getValue(i + 1, platform::odbc::CType::Timestamp, number, indicator); break;
      default: ok = false; break;
    }
    if (!ok) return -1;
    const void* value = type <= 1 ? static_cast<const void*>(text.c_str()) : number;
    if (OdbcColumnToItem(map.descriptors[i], buffer, value, indicator) != 0) return -1;
  }
  return 0;
}

int32_t OutsideLink::KeepLinkTableAsSaved() {
  FileDBHandle link = engine_.Table(kOdbcLinkTable);
  if (!link || !TableLostRecords(link)) return 0;
  char index[300] = {};
  for (int32_t n = 0; FileGetIndexPathName(link, n, index) > 0; ++n)
    if (FileIdxCheck(link, n, FILEIDX_CHECK_REBUILD, nullptr) < 0) return -1;
  engine_.Journals().NoteInErrorLog("CRegCom: the link table " + linkFile(link) +
                                    ", which had lost records, taken as saved on the link's screen");
  return 0;
}

// ---- upkeep of older link records ------------------------------------------------

int32_t OutsideLink::CheckOdbcLinkRecords() {
  FileDBHandle link = engine_.Table(kOdbcLinkTable);
  if (!link) return -1;
  std::vector<Record> records;
  std::vector<int32_t> numbers;
  auto has = [&](uint16_t offset, uint16_t size) {
    for (const Record& r : records)
      if (getU16(r.data(), odbclink::kFieldOffset.offset) == offset && getU16(r.data(), odbclink::kFieldSize.offset) == size)
        return true;
    return false;
  };
  // Rewrites the records from offset `from` on; change() edits one and
  // answers whether it changed.
  auto rewrite = [&](uint16_t from, auto change) -> bool {
    for (size_t i = 0; i < records.size(); ++i) {
      Record& r = records[i];
      const uint16_t offset = getU16(r.data(), odbclink::kFieldOffset.offset);
      if (offset < from) continue;
      change(r, offset);
      if (FileDBRecWrite(link, numbers[i], r.data()) < 0) return false;
    }
    return true;
  };
  auto set = [](Record& r, uint16_t offset, uint16_t size, uint16_t type) {
    putU16(r.data(), odbclink::kFieldOffset.offset, offset);
    putU16(r.data(), odbclink::kFieldSize.offset, size);
    putU16(r.data(), odbclink::kItemType.offset, type);
  };
  auto shift = [](Record& r, uint16_t offset, uint16_t by) {
    putU16(r.data(), odbclink::kFieldOffset.offset, static_cast<uint16_t>(offset + by));
  };
  // Each step adapts one generation of records and leaves current ones alone.
  // Older layouts held each of the changed fields in 4 bytes; everything
  // behind a field moves by what it grew.
  constexpr uint16_t kOldSize = 4;
  auto grown = [](const FieldPlace& f) { return static_cast<uint16_t>(f.size - kOldSize); };
  auto becomes = [&](Record& r, const FieldPlace& f) { set(r, f.offset, f.size, linkItemType(f.kind)); };
  // PLU: the purchase price became a double.
  const FieldPlace& price = odbcplu::kPurchasePrice;
  if (!linkRecords(link, odbclink::kPlu, records, &numbers)) return -1;
  if (!records.empty() && has(price.offset, kOldSize)) {
    if (!rewrite(price.offset,
                 [&](Record& r, uint16_t o) { o == price.offset ? becomes(r, price) : shift(r, o, grown(price)); }))
      return -1;
  }
  // PLU: the two stock state fields, once side by side, became texts.
  const FieldPlace &error = odbcplu::kStockError, &shortage = odbcplu::kShortage;
  const uint16_t oldShortage = error.offset + kOldSize;
  if (!linkRecords(link, odbclink::kPlu, records, &numbers)) return -1;
  if (!records.empty() && has(error.offset, kOldSize)) {
    if (!rewrite(error.offset, [&](Record& r, uint16_t o) {
          if (o == error.offset) becomes(r, error);
          else if (o == oldShortage) becomes(r, shortage);
          else shift(r, o, grown(error) + grown(shortage));
        }))
      return -1;
  }
  // Orders: the text order number became a text key.
  const FieldPlace& number = odbcorder::kTextNumber;
  if (!linkRecords(link, odbclink::kOrders, records, &numbers)) return -1;
  if (!records.empty() && has(number.offset, kOldSize)) {
    if (!rewrite(number.offset, [&](Record& r, uint16_t o) {
          if (o == number.offset) {
            becomes(r, number);
            putU16(r.data(), odbclink::kLinkFlags.offset, odbclink::kKeyColumn | odbclink::kTextKey);
          } else {
            shift(r, o, grown(number));
          }
        }))
      return -1;
  }
  // Sales lines: the purchase price became a double.
  const FieldPlace& cost = odbcsale::kPurchasePrice;
  if (!linkRecords(link, odbclink::kSalesLines, records, &numbers)) return -1;
  if (!records.empty() && has(cost.offset, kOldSize)) {
    if (!rewrite(cost.offset,
                 [&](Record& r, uint16_t o) { o == cost.offset ? becomes(r, cost) : shift(r, o, grown(cost)); }))
      return -1;
  }
  return 0;
}

// ---- the outside catalog ------------------------------------------------------------

int32_t OutsideLink::OdbcOpenTables(CDatabase* database, OdbcStmt* statement) {
  if (!statement) return -1;
  *statement = nullptr;
  if (!database || !database->IsOpen()) {
    engine_.ReportError("CRegCom", 0x20003001u);
    return -1;
  }
  *statement = platform::odbc::Statement::allocate(database->Connection());
  if (!*statement) {
    ReportOdbcError(statement);
    return -1;
  }
  // An Excel source lists every type, its worksheets included.
  if (!(*statement)->tables(state_.excel ? "" : "'TABLE', 'VIEW'")) {
    ReportOdbcError(statement);
    return -1;
  }
  return 0;
}

int32_t OutsideLink::OdbcFetchTable(OdbcStmt* statement, std::string* name) {
  if (!statement || !*statement || !name) return -1;
  for (;;) {
    switch ((*statement)->fetch()) {
      case platform::odbc::Statement::Fetch::End: OdbcDrop(statement); return 0;
      case platform::odbc::Statement::Fetch::Error: ReportOdbcError(statement); return -1;
      case platform::odbc::Statement::Fetch::Row: break;
    }
    std::string schema, table;
    int64_t schemaIndicator = 0, tableIndicator = 0;
    if (!(*statement)->getText(2, schema, schemaIndicator) || !(*statement)->getText(3, table, tableIndicator)) {
      ReportOdbcError(statement);
      return -1;
    }
    if (tableIndicator == platform::odbc::kNullData) {
      ReportOdbcError(statement);
      return -1;
    }
    // The register's own table of posted sales is no table to link fields to.
    std::string lower = table;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == kPostedSalesTable) continue;
    *name = schema.empty() ? table : schema + "." + table;
    return 1;
  }
}

int32_t OutsideLink::OdbcOpenColumns(CDatabase* database, OdbcStmt* statement, const char* table) {
  if (!statement) return -1;
  *statement = nullptr;
  if (!database || !database->IsOpen() || !table) {
    engine_.ReportError("CRegCom", 0x20003001u);
    return -1;
  }
  *statement = platform::odbc::Statement::allocate(database->Connection());
  if (!*statement) {
    ReportOdbcError(statement);
    return -1;
  }
  // The schema part is not passed on.
  std::string name = table;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(dot + 1);
  if (!(*statement)->columns(name)) {
    ReportOdbcError(statement);
    return -1;
  }
  return 0;
}

int32_t OutsideLink::OdbcFetchColumn(OdbcStmt* statement, std::string* name, int16_t* sqlType) {
  if (!statement || !*statement || !name) return -1;
  switch ((*statement)->fetch()) {
    case platform::odbc::Statement::Fetch::End: OdbcDrop(statement); return 0;
    case platform::odbc::Statement::Fetch::Error: ReportOdbcError(statement); return -1;
    case platform::odbc::Statement::Fetch::Row: break;
  }
  int64_t indicator = 0;
  if (!(*statement)->getText(4, *name, indicator) || indicator == platform::odbc::kNullData) {
    ReportOdbcError(statement);
    return -1;
  }
  if (sqlType) {
    int16_t type = 0;
    if (!(*statement)->getValue(5, platform::odbc::CType::Int16, &type, indicator) ||
        indicator == platform::odbc::kNullData) {
      ReportOdbcError(statement);
      return -1;
    }
    *sqlType = type;
  }
  return 1;
}

}  // namespace varnex::reg
