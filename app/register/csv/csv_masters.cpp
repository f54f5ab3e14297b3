// CSV files of three masters (customers, departments, PLU items) and the
// reader of a file of sales lines.
//
// Master files: comma-separated, code page 932; the first line names the
// columns, each further line is one record. The exports write the columns of
// kCustomerColumns, kDepartmentColumns and kPluColumns in that order; the
// imports match columns by the names of their first line, so the order is
// free and unknown names are ignored. Texts are written trimmed of trailing
// blanks, numbers as decimal integers, flag columns as the value of their bit
// field, the unit price as an unsigned 32-bit value.
//
// An import reads and checks the whole file before it touches the master:
// a missing, unreadable or malformed file leaves the master as it was, and so
// does a file without a record (empty, or its column line alone), and a file
// the reader cannot take whole: a quote open at its end, a NUL byte, a field
// longer than its column or the reader's buffer, a line of too many fields,
// bytes that are not code page 932 text (a UTF-8 file, with or without its
// byte-order mark); each refused naming its line and column. So does
// a line with a number its column cannot hold (not a whole number, or out of
// the field's range: never stored as its low bits), and a department or PLU
// file with a line the programming screens would refuse: a unit price below
// zero, or a tax slot whose rate the general settings leave unset.
// Only whole lines go in: a last line without its line end (a copy that
// stopped in it) is refused; a line with fewer fields than the column line
// names (cut by hand, or the last line of a copy that stopped in it) would
// store its missing columns as blank or 0, a column of the master named
// twice would have its second field overwrite the first, a code (the key the
// master is looked up by) on two lines would make two records of which a
// look-up finds one, and a line break in a text would break a one-line name:
// each refuses the file, naming its line and column. A line with more fields
// than the column line names is taken, its extra fields ignored.
//
// A link that names no record (a department's group, an item's department
// that does not exist) does not stop the import: a shop may bring its masters
// in any order, departments before their groups. Once the file is in, a
// message names each line whose link points at nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/register/csv/import_progress.h"
#include "app/register/csv/master_writes.h"
#include "app/register/csv/register_csv.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/cp932.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "platform/base/message_box.h"
#include "zemta/csv.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/typed.h"

namespace varnex::reg {

namespace {

const char kAskDeleteAll[] = "既存のレコードを全て削除しますか？";
const char kDepartmentsRegistered[] = "登録済みの部門があるため削除できません\n部門の精算を行って下さい";
const char kPluRegistered[] = "登録済みのＰＬＵがあるため削除できません\nＰＬＵの精算を行って下さい";
const char kOpenFailed[] = "ファイルのオープンに失敗しました";
const char kBadFormat[] = "ファイルのフォーマットが異なっています";
// The caption of the progress dialog, as the menu names the command.
const char kImportCaption[] = "CSVをｲﾝﾎﾟｰﾄ";
// A file of this many records or more shows the progress dialog while it
// goes in (each record is written through to the disk: on a busy disk a
// hundred of them take seconds).
constexpr size_t kLongImportLines = 100;
// A file of this many bytes or more shows its progress while it is read,
// whatever its lines, moving the bar every kProgressBytes.
constexpr int64_t kLongImportBytes = 1 << 20;
constexpr uint64_t kProgressBytes = 64 << 10;

// A line of this many fields or more is not one of ours.
constexpr size_t kMaxFields = 256;
// Field buffer of the reader (a longer field refuses the file).
constexpr int32_t kFieldBuffer = 4096;

// How a column's text becomes record bytes. Price: a signed 32-bit field
// that the export writes as its unsigned value.
enum class ColumnKind : uint8_t { Text, U16, I32, Price, Bits };

struct Column {
  const char* name;  // code page 932 at run time
  ColumnKind kind;
  uint16_t offset;
  uint16_t size;          // Text: width in bytes
  uint8_t bitPosition;    // Bits: lowest bit of the 16-bit word at offset
  uint8_t bitCount;       // Bits: width
  bool exported;          // false: read by the import only
};

constexpr Column text(const char* name, const FieldPlace& f) {
  return {name, ColumnKind::Text, f.offset, f.size, 0, 0, true};
}
constexpr Column text(const char* name, uint16_t offset, uint16_t size) {
  return {name, ColumnKind::Text, offset, size, 0, 0, true};
}
// A number column over a whole field, of the field's own kind and range.
constexpr Column number(const char* name, const FieldPlace& f) {
  return {name, f.kind == FieldKind::Signed ? ColumnKind::I32 : ColumnKind::U16, f.offset, f.size, 0, 0, true};
}
constexpr Column price(const char* name, const FieldPlace& f) {
  return {name, ColumnKind::Price, f.offset, f.size, 0, 0, true};
}
constexpr Column bits(const char* name, uint16_t offset, uint8_t position, uint8_t count, bool exported = true) {
  return {name, ColumnKind::Bits, offset, 2, position, count, exported};
}

const Column kCustomerColumns[] = {
    text("コード", customer::kCode),
    text("名称", customer::kName),
    number("ポイント残高", customer::kPointBalance),
    number("付与ポイント", customer::kPointsGranted),
    number("ポイント倍率", customer::kPointRate),
};

// The flag columns of departments and PLU items over the attribute word at
// offset `word`.
#define VARNEX_FLAG_COLUMNS(word)                                  \
  bits("入力桁制限", word, 0, 4), bits("置数オーバーライド不可", word, 8, 1), \
      bits("内税指定", word, 9, 1), bits("消費税非課税指定", word, 10, 1),     \
      bits("特別地方税非課税指定", word, 11, 1),                              \
      bits("税率指定", word, attribute::kRateShift, 2), bits("ポイント対象指定", word, 4, 1)

const Column kDepartmentColumns[] = {
    text("表示名", department::kName),
    text("印刷名", department::kPrintName),
    number("部門番号", department::kNumber),
    number("グループリンク", department::kGroupLink),
    number("部門一覧選択", department::kListSelect),
    price("単価", department::kUnitPrice),
    VARNEX_FLAG_COLUMNS(department::kAttributes.offset),
    bits("戻取引禁止指定", department::kAttributes.offset, 5, 1, false),
    bits("登録１禁止指定", department::kAttributes.offset, 6, 1, false),
    bits("登録２禁止指定", department::kAttributes.offset, 7, 1, false),
};

const Column kPluColumns[] = {
    text("表示名", plu::kName),
    text("印刷名", plu::kPrintName),
    number("部門一覧選択表示順番", plu::kDisplayOrder),
    text("コード", plu::kCode),
    number("部門リンク", plu::kDepartment),
    price("単価", plu::kUnitPrice),
    VARNEX_FLAG_COLUMNS(plu::kAttributes.offset),
};
#undef VARNEX_FLAG_COLUMNS

// The columns of a file of sales lines and where they go in a line record.
enum class LineColumn : uint8_t { Table, Record, DisplayName, PrintName, Code, SubCode, Flag, Rate, Unit, UnitPrice, Price };
struct SalesColumn {
  const char* name;
  LineColumn kind;
  uint16_t flagBit;  // Flag: the bit of the flag word
};
const SalesColumn kSalesColumns[] = {
    {"テーブル№", LineColumn::Table, 0},
    {"レコード№", LineColumn::Record, 0},
    {"表示名", LineColumn::DisplayName, 0},
    {"印刷名", LineColumn::PrintName, 0},
    {"コード", LineColumn::Code, 0},
    {"サブコード", LineColumn::SubCode, 0},
    {"内税指定", LineColumn::Flag, line::kInnerTax},
    {"消費税非課税指定", LineColumn::Flag, line::kNonTaxable},
    {"消費税免税指定", LineColumn::Flag, line::kTaxExempt},
    {"特別地方税非課税指定", LineColumn::Flag, line::kNoSpecialTax},
    {"税率指定", LineColumn::Rate, 0},
    {"ポイント対象指定", LineColumn::Flag, line::kPointTarget},
    {"数量", LineColumn::Unit, 0},
    {"単価", LineColumn::UnitPrice, 0},
    {"金額", LineColumn::Price, 0},
};

// The decimal text-to-integer rule of the sales lines file: leading blanks,
// a sign, digits; anything else ends the number; no digits is 0.
int64_t parseNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= 9 && s[i] <= 13))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    if (value < (int64_t{1} << 40)) value = value * 10 + (s[i] - '0');
  return negative ? -value : value;
}

// Copies text into record[offset..offset + width): cut to the width without
// splitting a double-byte character, the rest of the field zeroed.
void putFieldText(uint8_t* record, uint16_t offset, uint16_t width, const std::string& value) {
  size_t n = 0;
  while (n < value.size()) {
    const size_t step = platform::cp932::isDoubleByteAt(value, n) ? 2 : 1;
    if (n + step > width) break;
    n += step;
  }
  putText(record, offset, width, value.substr(0, n));
}

std::string trimmedText(const uint8_t* record, uint16_t offset, uint16_t width) {
  std::string s = getText(record, offset, width);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The value of a column of a record as the export writes it.
int64_t columnValue(const uint8_t* record, const Column& c) {
  switch (c.kind) {
    case ColumnKind::U16: return getU16(record, c.offset);
    case ColumnKind::I32: return getI32(record, c.offset);
    case ColumnKind::Price: return getU32(record, c.offset);
    case ColumnKind::Bits: return (getU16(record, c.offset) >> c.bitPosition) & ((1u << c.bitCount) - 1u);
    case ColumnKind::Text: break;
  }
  return 0;
}

// A number column as the item layer stores it: its item type (4 unsigned,
// 7 signed), field size and bit-field position word.
ItemValue itemOf(const Column& c, uint8_t* record) {
  ItemValue item{};
  item.offset = c.offset;
  item.size = c.size;
  item.type = c.kind == ColumnKind::I32 || c.kind == ColumnKind::Price ? 7 : 4;
  item.position = c.kind == ColumnKind::Bits ? static_cast<uint16_t>(c.bitCount << 8 | c.bitPosition) : 0;
  item.record = record;
  item.kind = ITEM_VALUE_TEXT;
  return item;
}

// The smallest and largest number a column takes: its field's range, the
// one the programming screens give for the same field.
void columnRange(const Column& c, int64_t& lowest, int64_t& highest) {
  lowest = c.kind == ColumnKind::I32 || c.kind == ColumnKind::Price ? INT32_MIN : 0;
  switch (c.kind) {
    case ColumnKind::U16: highest = UINT16_MAX; break;
    case ColumnKind::I32:
    case ColumnKind::Price: highest = INT32_MAX; break;
    case ColumnKind::Bits: highest = (int64_t{1} << c.bitCount) - 1; break;
    case ColumnKind::Text: highest = 0; break;
  }
}

// Stores one field into the record by its column's meaning. A number is
// stored only when it is a whole number that the field holds (a blank field
// is 0): false, with the record left as it was, otherwise.
bool storeColumn(uint8_t* record, const Column& c, const std::string& value) {
  if (c.kind == ColumnKind::Text) {
    putFieldText(record, c.offset, c.size, value);
    return true;
  }
  ItemValue item = itemOf(c, record);
  const bool blank = value.find_first_not_of(" \t") == std::string::npos;
  std::snprintf(item.text, sizeof item.text, "%s", blank ? "0" : value.c_str());
  if (value.size() >= sizeof item.text) return false;
  return ItemSetData(&item) >= 0;
}

// The message that refuses a line whose number a column cannot hold.
std::string numberRefusal(long line, const Column& c) {
  int64_t lowest = 0, highest = 0;
  columnRange(c, lowest, highest);
  return std::to_string(line) + "行目の" + c.name + "：" + std::to_string(lowest) + " から " +
         std::to_string(highest) + " までの整数を入力してください。\n"
         "ファイルを直してから、もう一度インポートして下さい";
}

using CsvRows = std::vector<std::vector<std::string>>;
enum class CsvRead { Ok, OpenFailed, BadFormat };

// Where and why the reader refused a file: its line (from 1, as an editor
// counts them: a line break inside quotes counts too) and column (from 1).
// line 0: no place to name (the library's reader failed).
struct CsvFault {
  long line = 0;
  size_t column = 0;
  std::string reason;
  bool notShiftJis = false;  // the bytes are no code page 932 text
};

// The line breaks inside a field's text (CR LF counts once).
long lineBreaksIn(const std::string& text) {
  long n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++n;
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) ++n;
  }
  return n;
}

// Walks the file's bytes as the library's reader splits them into fields,
// for what that reader would take without a word: a UTF-8 byte-order mark,
// a NUL byte (it would end the field's text there), and a quote left open at
// the end of the file (the reader would take the rest of the file as one
// field). The file is read in blocks, whatever its size. lastLineEnded: the
// file's last line ends in its line end (blanks after it aside), or the file
// is empty; false for a file cut in its last line. endsInCharacter: the last
// byte is the first of a double-byte character (a copy cut inside it), on
// line lastLine.
CsvRead scanCsvBytes(const char* path, CsvFault& fault, bool& lastLineEnded, bool& endsInCharacter, long& lastLine) {
  DataFile file = DataFile::open(platform::mapPath(path), platform::kFileRead, platform::kShareRead,
                                 platform::kOpenExisting);
  if (!file.isOpen()) return CsvRead::OpenFailed;
  const int64_t size = file.size();
  if (size < 0) return CsvRead::OpenFailed;
  std::vector<char> block(64 << 10);
  long line = 1;
  size_t column = 1;
  bool fieldStart = true, quoted = false, quoteSeen = false, afterCr = false;
  lastLineEnded = true;
  bool lead = false;
  long quoteLine = 0;
  size_t quoteColumn = 0;
  for (int64_t at = 0; at < size;) {
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(size - at, static_cast<int64_t>(block.size())));
    uint32_t got = 0;
    // A read that fails is never the end of the file.
    if (!file.readAt(at, block.data(), want, &got) || got != want) return CsvRead::OpenFailed;
    if (at == 0 && got >= 3 && std::memcmp(block.data(), "\xEF\xBB\xBF", 3) == 0) {
      fault = {1, 1, "UTF-8 の印（BOM）で始まっています", true};
      return CsvRead::BadFormat;
    }
    for (uint32_t k = 0; k < got; ++k) {
      const char b = block[k];
      if (b == '\0') {
        fault = {line, column, "NUL（00）のバイトがあります", false};
        return CsvRead::BadFormat;
      }
      const uint8_t u = static_cast<uint8_t>(b);
      lead = !lead && platform::cp932::isLeadByte(u);
      const bool lf = b == '\n', cr = b == '\r';
      const bool newLine = cr || (lf && !afterCr);
      afterCr = cr;
      if (b != ' ' && b != '\t') lastLineEnded = (cr || lf) && !(quoted && !quoteSeen);
      if (quoted) {
        if (quoteSeen) {
          quoteSeen = false;
          if (b == '"') continue;  // two quotes stand for one
          quoted = false;          // the quote closed the field: what follows runs on unquoted
        } else {
          if (b == '"') quoteSeen = true;
          if (newLine) ++line;
          continue;
        }
      }
      if (fieldStart && b == '"') {
        quoted = true;
        quoteLine = line;
        quoteColumn = column;
        fieldStart = false;
      } else if (b == ',') {
        ++column;
        fieldStart = true;
      } else if (cr || lf) {
        if (newLine) ++line;
        column = 1;
        fieldStart = true;
      } else {
        fieldStart = false;
      }
    }
    at += got;
  }
  if (quoted && !quoteSeen) {
    fault = {quoteLine, quoteColumn, "「\"」で始まる項目が閉じないまま、ファイルが終わっています", false};
    return CsvRead::BadFormat;
  }
  endsInCharacter = lead;
  lastLine = line;
  return CsvRead::Ok;
}

// Reads the whole file into its lines of fields. A line that is wholly empty
// is no line at all (a blank last line would otherwise import as a blank
// record). lineNumbers, when given, receives the file's line number (from 1)
// of each row, for messages that name a line; lastLineEnded, when given,
// whether the file's last line has its line end (a copy cut short has not).
// progress, when given, hears now and then of the bytes read so far.
//
// A file the reader cannot take whole is refused (BadFormat, with its place
// in fault): besides what scanCsvBytes finds, a field longer than the
// reader's buffer (it would be cut), a line of kMaxFields fields or more,
// and bytes that are not code page 932 text.
CsvRead readCsvFile(const char* path, CsvRows& rows, CsvFault& fault, std::vector<long>* lineNumbers = nullptr,
                    bool* lastLineEnded = nullptr, const std::function<void(uint64_t bytes)>& progress = {},
                    long* lastLine = nullptr) {
  rows.clear();
  fault = {};
  if (lineNumbers) lineNumbers->clear();
  long line = 1;
  if (!path) return CsvRead::OpenFailed;
  bool ended = true, endsInCharacter = false;
  long fileLastLine = 0;
  if (const CsvRead scanned = scanCsvBytes(path, fault, ended, endsInCharacter, fileLastLine); scanned != CsvRead::Ok)
    return scanned;
  if (lastLineEnded) *lastLineEnded = ended;
  if (lastLine) *lastLine = fileLastLine;
  CsvHandle reader = OpenCsvFile(path, ',', 0);
  if (!reader) return CsvRead::OpenFailed;
  std::vector<char> field(kFieldBuffer);
  std::vector<std::string> current;
  CsvRead result = CsvRead::Ok;
  // The line the current row began on.
  long rowLine = line;
  // The bytes read: each field's and its separator or line end (a quote
  // or a CR more or less matters nothing to a bar).
  uint64_t bytes = 0;
  uint64_t told = 0;
  std::string utf8;
  for (;;) {
    uint32_t needed = 0;
    const int32_t rc = CsvGetNextStr(reader, field.data(), kFieldBuffer, &needed);
    if (rc == CSV_NO_MORE_DATA) break;
    bytes += needed;
    if (progress && bytes - told >= kProgressBytes) {
      told = bytes;
      progress(bytes);
    }
    if (rc != CSV_FIELD && rc != CSV_LAST_FIELD) {
      result = CsvRead::BadFormat;
      break;
    }
    const size_t column = current.size() + 1;
    if (needed > static_cast<uint32_t>(kFieldBuffer)) {
      fault = {line, column,
               "項目が長すぎます（" + std::to_string(needed - 1) + " バイト。" + std::to_string(kFieldBuffer - 1) +
                   " バイトまで）",
               false};
      result = CsvRead::BadFormat;
      break;
    }
    current.emplace_back(field.data(), needed - 1);
    size_t bad = 0;
    // A file cut inside the last character of its last line ends in the
    // character's first byte: no byte of another code, but a line cut
    // short, which the line's want of its line end refuses.
    if (endsInCharacter && !ended && line == fileLastLine && !platform::cp932ToUtf8(current.back(), utf8, &bad) &&
        bad + 1 == current.back().size())
      current.back().pop_back();
    if (!platform::cp932ToUtf8(current.back(), utf8, &bad)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(current.back()[bad]));
      fault = {line, column, std::string("Shift-JIS の文字ではないバイト（") + hex + "）があります", true};
      result = CsvRead::BadFormat;
      break;
    }
    line += lineBreaksIn(current.back());
    if (current.size() >= kMaxFields) {
      fault = {line, column, "項目が多すぎます（" + std::to_string(kMaxFields - 1) + " 個まで）", false};
      result = CsvRead::BadFormat;
      break;
    }
    if (rc == CSV_LAST_FIELD) {
      if (!(current.size() == 1 && current[0].empty())) {
        rows.push_back(std::move(current));
        if (lineNumbers) lineNumbers->push_back(rowLine);
      }
      current.clear();
      ++line;
      rowLine = line;
    }
  }
  if (result == CsvRead::Ok && !current.empty()) {
    rows.push_back(std::move(current));
    if (lineNumbers) lineNumbers->push_back(rowLine);
  }
  CloseCsvFile(reader);
  return result;
}

// The message that refuses a file the reader could not take whole.
std::string csvFaultText(const char* path, const CsvFault& fault) {
  if (fault.line == 0) return kBadFormat;
  const std::string where = std::to_string(fault.line) + "行目の" + std::to_string(fault.column) + "列目：";
  if (fault.notShiftJis)
    return std::string(path) + " は Shift-JIS のファイルではありません\n" + where + fault.reason +
           "\nShift-JIS で保存してから、もう一度インポートして下さい";
  return std::string(kBadFormat) + "\n" + where + fault.reason +
         "\nファイルを直してから、もう一度インポートして下さい";
}

// The message that refuses a file for what one of its lines holds under one
// column (name: the column's, as the file's column line or the master names
// it).
std::string lineRefusal(long line, const std::string& name, const std::string& reason) {
  return std::to_string(line) + "行目の" + name + "：" + reason +
         "\nファイルを直してから、もう一度インポートして下さい";
}

// The file's line of a row (row 0: the column line).
long lineOfRow(const std::vector<long>& lineNumbers, size_t row) {
  return row < lineNumbers.size() ? lineNumbers[row] : static_cast<long>(row + 1);
}

// A column of the master named twice in the column line would have its
// second field overwrite the first on every line: the message naming both
// places; empty when each of the master's columns is named once at most.
// (A name the master has not is ignored, however often it comes.)
std::string refusalOfColumnLine(const std::vector<const Column*>& mapping, const std::vector<long>& lineNumbers) {
  for (size_t i = 0; i < mapping.size(); ++i) {
    if (!mapping[i]) continue;
    for (size_t j = 0; j < i; ++j)
      if (mapping[j] == mapping[i])
        return lineRefusal(lineOfRow(lineNumbers, 0), mapping[i]->name,
                           std::to_string(j + 1) + "列目と " + std::to_string(i + 1) +
                               "列目の二つにあります。どちらか一方にしてください。");
  }
  return {};
}

// The first line with fewer fields than the column line names (a line cut
// short, by an editor or by a copy that stopped in its last line: its
// missing columns would be stored as blank or 0), as the message naming it
// and its first missing column; empty when every line is whole. More fields
// than the column line names are no fault: they are ignored. Empty names at
// the end of the column line name nothing.
std::string refusalOfShortLines(const CsvRows& rows, const std::vector<long>& lineNumbers, bool lastLineEnded) {
  const std::vector<std::string>& names = rows[0];
  size_t named = 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty()) named = i + 1;
  const long columnLine = lineOfRow(lineNumbers, 0);
  for (size_t r = 1; r < rows.size(); ++r) {
    const size_t fields = rows[r].size();
    if (fields >= named) continue;
    const std::string missing = names[fields].empty() ? std::to_string(fields + 1) + "列目" : names[fields];
    const std::string count = std::to_string(columnLine) + "行目の " + std::to_string(named) + " 項目のうち " +
                              std::to_string(fields) + " 項目";
    if (r + 1 == rows.size() && !lastLineEnded)
      return lineRefusal(lineOfRow(lineNumbers, r), missing,
                         "項目がありません。ファイルがこの行の途中で終わっています（" + count + "まで）");
    return lineRefusal(lineOfRow(lineNumbers, r), missing, "項目がありません（" + count + "しかありません）");
  }
  return {};
}

// A last line without its line end may be a copy that stopped inside it,
// cut after whatever field it reached: a field cut short reads as a whole
// shorter one (a name, a price of fewer digits), so such a line is never
// taken as whole. The message names the line and asks for its line end
// once the line is seen whole; empty when the file ends in a line end.
std::string refusalOfUnendedLastLine(long lastLine, bool lastLineEnded) {
  if (lastLineEnded) return {};
  return std::to_string(lastLine) +
         "行目：最後の行に改行がありません。ファイルがこの行の途中で終わっている（コピーが途中で止まった）"
         "おそれがあります\n行の終わりまであることを確かめて改行を加えてから、もう一度インポートして下さい";
}

// The first text of the file that the master cannot hold as it is: one
// longer than its column (it would be stored cut) or with a line break in it
// (a name is one line on the receipt and on the screens), as the message
// naming its line and column; empty when every text fits.
std::string refusalOfTexts(const CsvRows& rows, const std::vector<const Column*>& mapping,
                           const std::vector<long>& lineNumbers) {
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& fields = rows[r];
    const size_t used = fields.size() < mapping.size() ? fields.size() : mapping.size();
    for (size_t i = 0; i < used; ++i) {
      const Column* c = mapping[i];
      if (!c || c->kind != ColumnKind::Text) continue;
      const long line = r < lineNumbers.size() ? lineNumbers[r] : static_cast<long>(r + 1);
      if (fields[i].find_first_of("\r\n") != std::string::npos)
        return lineRefusal(line, c->name, "改行を含めることはできません。1 行にしてください。");
      if (fields[i].size() <= c->size) continue;
      return std::to_string(line) + "行目の" + c->name + "：" + std::to_string(c->size) +
             " バイト（全角 " + std::to_string(c->size / 2) + " 文字）までにしてください。\n"
             "ファイルを直してから、もう一度インポートして下さい";
    }
  }
  return {};
}

// The first number of the file that its column cannot hold (not a whole
// number, or out of the field's range), as the message naming its line and
// column; empty when every number fits.
std::string refusalOfNumbers(uint32_t recordLen, const CsvRows& rows, const std::vector<const Column*>& mapping,
                             const std::vector<long>& lineNumbers) {
  std::vector<uint8_t> incoming(recordLen);
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& fields = rows[r];
    const size_t used = fields.size() < mapping.size() ? fields.size() : mapping.size();
    for (size_t i = 0; i < used; ++i) {
      if (!mapping[i] || storeColumn(incoming.data(), *mapping[i], fields[i])) continue;
      return numberRefusal(r < lineNumbers.size() ? lineNumbers[r] : static_cast<long>(r + 1), *mapping[i]);
    }
  }
  return {};
}

// Why the screens would refuse a line of a department or PLU file, as the
// text of the message naming its line; empty when every line is sound.
std::string refusalOfItemLines(TableIndex table, const uint8_t* settingsRecord, const CsvRows& rows,
                               const std::vector<const Column*>& mapping, const std::vector<long>& lineNumbers) {
  if (table != kDepartmentTable && table != kPluTable) return {};
  const bool department = table == kDepartmentTable;
  const uint16_t priceOffset = department ? department::kUnitPrice.offset : plu::kUnitPrice.offset;
  const uint16_t attributeOffset = department ? department::kAttributes.offset : plu::kAttributes.offset;
  static const uint16_t kRateOffsets[4] = {settings::kRate0.offset, settings::kRate1.offset, settings::kRate2.offset,
                                           settings::kRate3.offset};
  static const char* const kDigits[4] = {"０", "１", "２", "３"};
  std::vector<uint8_t> incoming(kTables[table].recordLen);
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& fields = rows[r];
    // Only what the line sets is checked: a merged line keeps the rest of
    // its record as the screens stored it.
    bool hasPrice = false, hasSlot = false;
    std::memset(incoming.data(), 0, incoming.size());
    const size_t used = fields.size() < mapping.size() ? fields.size() : mapping.size();
    for (size_t i = 0; i < used; ++i) {
      if (!mapping[i]) continue;
      storeColumn(incoming.data(), *mapping[i], fields[i]);
      hasPrice = hasPrice || mapping[i]->offset == priceOffset;
      hasSlot = hasSlot || (mapping[i]->kind == ColumnKind::Bits && mapping[i]->bitPosition == attribute::kRateShift);
    }
    const long line = r < lineNumbers.size() ? lineNumbers[r] : static_cast<long>(r + 1);
    const std::string where = std::to_string(line) + "行目の";
    if (hasPrice && getI32(incoming.data(), priceOffset) < 0)
      return where + "単価には、マイナスの金額を設定することができません\n"
                     "ファイルを直してから、もう一度インポートして下さい";
    const int32_t slot = (getU16(incoming.data(), attributeOffset) >> attribute::kRateShift) & 3;
    if (hasSlot && slot != 0 && settingsRecord && getU16(settingsRecord, kRateOffsets[slot]) == 0)
      return where + "税率指定" + kDigits[slot] + "の税率が、全体設定にありません\n"
                     "ファイルを直してから、もう一度インポートして下さい";
  }
  return {};
}

// The field a master's records are found by: the code of a customer or an
// item, the number of a department.
const FieldPlace& keyField(TableIndex table) {
  if (table == kCustomerTable) return customer::kCode;
  if (table == kDepartmentTable) return department::kNumber;
  return plu::kCode;
}

// The first line whose code (the master's key) an earlier line of the file
// has too, as the message naming both lines: the two would become two
// records of one code, of which a look-up (a scan, a sale's posting, the
// merge of a later import) finds only one. Empty when each code comes once;
// a line without its code (blank, or a department number of 0: no key the
// register looks up) is no code twice.
std::string refusalOfKeys(TableIndex table, const CsvRows& rows, const std::vector<const Column*>& mapping,
                          const std::vector<long>& lineNumbers) {
  const FieldPlace& key = keyField(table);
  size_t position = mapping.size();
  for (size_t i = 0; i < mapping.size() && position == mapping.size(); ++i)
    if (mapping[i] && mapping[i]->kind != ColumnKind::Bits && mapping[i]->offset == key.offset) position = i;
  if (position == mapping.size()) return {};
  const Column& column = *mapping[position];
  std::vector<uint8_t> incoming(kTables[table].recordLen);
  std::map<std::string, size_t> firstRow;
  for (size_t r = 1; r < rows.size(); ++r) {
    if (position >= rows[r].size()) continue;
    std::memset(incoming.data(), 0, incoming.size());
    storeColumn(incoming.data(), column, rows[r][position]);
    const bool text = column.kind == ColumnKind::Text;
    const int64_t number = text ? 0 : columnValue(incoming.data(), column);
    const std::string code = text ? getText(incoming.data(), column.offset, column.size) : std::to_string(number);
    if (text ? code.empty() : number == 0) continue;
    const auto [first, added] = firstRow.emplace(code, r);
    if (added) continue;
    return lineRefusal(lineOfRow(lineNumbers, r), column.name,
                       code + " は " + std::to_string(lineOfRow(lineNumbers, first->second)) + "行目と同じです。同じ" +
                           column.name + "の行は一つにしてください。");
  }
  return {};
}

// A link of the master that a column of the file sets.
struct LinkColumn {
  size_t position;  // in the file's lines
  const MasterLink* link;
};
std::vector<LinkColumn> linkColumns(TableIndex table, const std::vector<const Column*>& mapping) {
  std::vector<LinkColumn> found;
  for (size_t i = 0; i < mapping.size(); ++i)
    for (const MasterLink& link : kMasterLinks)
      if (mapping[i] && link.table == table && mapping[i]->kind != ColumnKind::Text &&
          mapping[i]->kind != ColumnKind::Bits && mapping[i]->offset == link.field->offset)
        found.push_back({i, &link});
  return found;
}

// The message that names the imported lines whose links point at nothing.
std::string missingLinksText(const std::vector<std::string>& lines) {
  // A whole file of them is named by its first lines and a count.
  constexpr size_t kNamed = 20;
  std::string text = "インポートしました。次の行のリンク先がありません\n";
  for (size_t i = 0; i < lines.size() && i < kNamed; ++i) text += lines[i] + "\n";
  if (lines.size() > kNamed) text += "ほか " + std::to_string(lines.size() - kNamed) + " 行\n";
  return text + "リンク先を登録するか、リンクを直して下さい";
}

// The message that refuses a file without a record to import.
std::string noRecordsText(const char* path) {
  return "インポートするレコードがありません\n" + std::string(path) +
         "\nファイルを確かめてから、もう一度インポートして下さい";
}

// The text the framework shows when a file cannot be opened for writing.
std::string fileErrorText(const char* path, uint32_t code) {
  const std::string name = path ? path : "";
  switch (code) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound: return name + " が見つかりません。";
    case platform::kErrorAccessDenied:
    case platform::kErrorWriteProtect: return name + " にアクセスできません。";
    case platform::kErrorSharingViolation:
    case platform::kErrorLockViolation: return name + " は他のプロセスが使用中です。";
    case platform::kErrorDiskFull:
    case platform::kErrorHandleDiskFull: return name + " の書き込み中にディスクがいっぱいになりました。";
    case platform::kErrorInvalidName:
    case platform::kErrorFilenameTooLong: return name + " は無効なファイル名です。";
    default: return name + " を開くときに予期しないエラーが発生しました。";
  }
}

}  // namespace

bool CsvNumberColumnPlace(int32_t table, const char* name, uint16_t& offset, uint16_t& size, uint16_t& position) {
  const Column* columns = nullptr;
  size_t count = 0;
  switch (table) {
    case kCustomerTable: columns = kCustomerColumns, count = std::size(kCustomerColumns); break;
    case kDepartmentTable: columns = kDepartmentColumns, count = std::size(kDepartmentColumns); break;
    case kPluTable: columns = kPluColumns, count = std::size(kPluColumns); break;
    default: return false;
  }
  for (size_t i = 0; i < count && name; ++i) {
    const Column& c = columns[i];
    if (std::strcmp(c.name, name) != 0 || c.kind == ColumnKind::Text) continue;
    const ItemValue item = itemOf(c, nullptr);
    offset = item.offset;
    size = item.size;
    position = item.position;
    return true;
  }
  return false;
}

// A master as the CSV functions see it: its table, its columns, whether
// record 0 keeps its totals (and where), and what the import says when those
// totals forbid emptying it.
struct RegisterCsv::CsvMaster {
  TableIndex table;
  const Column* columns;
  size_t columnCount;
  bool totalsRecord;         // record 0 holds two registered totals
  uint16_t totalsOffset;     // the first of them
  const char* registeredText;

  static const CsvMaster& ofCustomers();
  static const CsvMaster& ofDepartments();
  static const CsvMaster& ofPlu();
};

int32_t RegisterCsv::exportCsv(const CsvMaster& master, const char* path) {
  if (engine_.ReportNotOpen("CRegCom")) return -1;
  if (!path) {
    engine_.ReportError("CRegCom", ZEMTA_ERR_BAD_POINTER);
    return -1;
  }
  uint32_t error = 0;
  const ZemtaFileHandle file = ZemtaOpenFileWait(path, ZEMTA_GENERIC_WRITE, 0, ZEMTA_CREATE_ALWAYS,
                                                 ZEMTA_FILE_ATTRIBUTE_NORMAL, nullptr, engine_.OwnerWnd(), &error, 0);
  if (!file) {
    engine_.ShowMessage(fileErrorText(path, error ? error : platform::lastError()), platform::kMbIconWarning);
    return -1;
  }
  CsvHandle writer = CsvCreate(nullptr, 0, ',', 0);
  // One line at a time goes through this buffer.
  constexpr int32_t kLineSize = 4096;
  std::vector<char> textBuffer(kLineSize);
  const FileDBHandle table = engine_.Table(master.table);
  bool tableOpen = false;
  // Writes the writer's lines to the file and empties it.
  auto flush = [&]() -> bool {
    // A line that fills the whole buffer may have been cut: not written.
    const int32_t copied = CsvGetStr(writer, textBuffer.data(), kLineSize);
    if (copied <= 0 || copied >= kLineSize) return false;
    const uint32_t length = static_cast<uint32_t>(copied) - 1;  // without the zero
    uint32_t written = 0;
    return ZemtaWriteFile(file, textBuffer.data(), length, &written, 0, ZEMTA_FILE_CURRENT) != 0 && written == length;
  };
  auto finish = [&](int32_t result) {
    if (tableOpen) FileDBCloseEx(table);
    if (writer) CsvDelete(writer);
    ZemtaCloseFile(file);
    return result;
  };
  if (!writer) return finish(-1);

  std::vector<const Column*> columns;
  for (size_t i = 0; i < master.columnCount; ++i)
    if (master.columns[i].exported) columns.push_back(&master.columns[i]);
  for (size_t i = 0; i < columns.size(); ++i)
    if (CsvSetNextStr(writer, columns[i]->name, -1, i + 1 == columns.size()) < 0) return finish(-1);
  if (!flush()) return finish(-1);

  if (FileDBOpenEx(table, FILEDB_MODE_READ_WRITE) != 0) return finish(-1);
  tableOpen = true;
  const int32_t count = FileDBRecGetSize(table);
  if (count < 0) return finish(-1);
  std::vector<uint8_t> record(kTables[master.table].recordLen);
  for (int32_t n = master.totalsRecord ? 1 : 0; n < count; ++n) {
    if (FileDBRecRead(table, n, record.data()) != 0) return finish(-1);
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& c = *columns[i];
      const int32_t endOfLine = i + 1 == columns.size();
      const int32_t rc = c.kind == ColumnKind::Text
                             ? CsvSetNextStr(writer, trimmedText(record.data(), c.offset, c.size).c_str(), -1, endOfLine)
                             : CsvSetNextInt64(writer, columnValue(record.data(), c), endOfLine);
      if (rc < 0) return finish(-1);
    }
    if (!flush()) return finish(-1);
  }
  return finish(0);
}

// An import file read whole and found sound: its rows (row 0 the column
// line), the file's line of each row, and the master's column under each of
// the file's columns (null: one the master has not).
struct RegisterCsv::ImportFile {
  const char* path = nullptr;
  std::string caption;  // of the progress dialogs
  CsvRows rows;
  std::vector<long> lineNumbers;
  bool lastLineEnded = true;  // false: the file ends inside its last line
  long lastLine = 0;          // the file's last line
  std::vector<const Column*> mapping;

  // The file's line of a row; past the last, the line after it.
  long lineOf(size_t row) const {
    if (row < lineNumbers.size()) return lineNumbers[row];
    return lineNumbers.empty() ? static_cast<long>(row + 1) : lineNumbers.back() + 1;
  }
};

// Where the master stands as the import begins, and what the manager chose.
struct RegisterCsv::ImportPlan {
  int32_t count = 0;              // the master's records, a record 0 made below among them
  std::vector<uint8_t> totals;    // record 0 of a master that keeps its totals there
  bool totalsAdded = false;       // that record 0 is new: written first
  bool merge = false;             // a line whose code is there goes into its record
  bool emptyFirst = false;        // the master's records go before the file's come in
};

// A link a line of the file sets, checked once every line is in.
struct RegisterCsv::LinkOfLine {
  size_t row;
  LinkColumn column;
  uint32_t value;
};

bool RegisterCsv::readImportFile(const CsvMaster& master, ImportFile& file) {
  // A large file shows its progress by the bytes read, whatever its lines.
  CsvFault fault;
  CsvRead read;
  {
    std::optional<ImportProgress> reading;
    const int64_t size = file.path ? DataFile::open(platform::mapPath(file.path), platform::kFileRead,
                                                    platform::kShareRead, platform::kOpenExisting)
                                         .size()
                                   : -1;
    if (size >= kLongImportBytes)
      reading.emplace(file.caption, platform::fileNameOf(file.path), static_cast<uint64_t>(size));
    read = readCsvFile(
        file.path, file.rows, fault, &file.lineNumbers, &file.lastLineEnded,
        [&](uint64_t bytes) {
          if (reading) reading->StepTo(bytes);
        },
        &file.lastLine);
  }
  switch (read) {
    case CsvRead::Ok: break;
    case CsvRead::OpenFailed:
      engine_.ShowMessage(kOpenFailed, platform::kMbIconWarning);
      return false;
    case CsvRead::BadFormat:
      engine_.ShowMessage(csvFaultText(file.path, fault), platform::kMbIconWarning);
      return false;
  }
  // Column positions of the first line; a file that names none of the
  // master's columns is some other file.
  if (!file.rows.empty()) {
    bool anyKnown = false;
    for (const std::string& name : file.rows[0]) {
      const Column* found = nullptr;
      for (size_t i = 0; i < master.columnCount && !found; ++i)
        if (name == master.columns[i].name) found = &master.columns[i];
      file.mapping.push_back(found);
      anyKnown = anyKnown || found;
    }
    if (!anyKnown) {
      engine_.ShowMessage(kBadFormat, platform::kMbIconWarning);
      return false;
    }
  }
  // A file with no record in it (empty, or its column line alone: an export
  // cut short, or the wrong file) has nothing to bring in. Answered Yes, the
  // question after it would empty the master and leave it so.
  if (file.rows.size() < 2) {
    engine_.ShowMessage(noRecordsText(file.path), platform::kMbIconWarning);
    return false;
  }
  // Whole lines only: a column named twice, a line short of the columns
  // named, a text the master cannot hold, a number its field cannot, a line
  // the screens would refuse, a code twice.
  std::string refusal = refusalOfColumnLine(file.mapping, file.lineNumbers);
  if (refusal.empty()) refusal = refusalOfShortLines(file.rows, file.lineNumbers, file.lastLineEnded);
  if (refusal.empty()) refusal = refusalOfUnendedLastLine(file.lastLine, file.lastLineEnded);
  if (refusal.empty()) refusal = refusalOfTexts(file.rows, file.mapping, file.lineNumbers);
  if (refusal.empty())
    refusal = refusalOfNumbers(kTables[master.table].recordLen, file.rows, file.mapping, file.lineNumbers);
  if (refusal.empty())
    refusal = refusalOfItemLines(master.table, engine_.Preferences().Record(), file.rows, file.mapping,
                                 file.lineNumbers);
  if (refusal.empty()) refusal = refusalOfKeys(master.table, file.rows, file.mapping, file.lineNumbers);
  if (!refusal.empty()) {
    engine_.ShowMessage(refusal, platform::kMbIconWarning);
    return false;
  }
  return true;
}

std::optional<int32_t> RegisterCsv::planImport(const CsvMaster& master, MasterWrites& writes, ImportPlan& plan) {
  const FileDBHandle table = engine_.Table(master.table);
  const uint32_t recordLen = kTables[master.table].recordLen;
  plan.count = FileDBRecGetSize(table);
  if (plan.count < 0) return writes.Stopped(1);
  plan.totals.assign(recordLen, 0);
  if (master.totalsRecord) {
    const int32_t rc = FileDBRecRead(table, 0, plan.totals.data());
    if (rc < 0) return writes.Stopped(1);
    if (rc == 1) {
      std::memset(plan.totals.data(), 0, recordLen);
      plan.count = 1;
      plan.totalsAdded = true;
    }
  }
  // A master with records asks whether they go first; kept, the file's
  // lines go into the records of their codes.
  if (plan.count <= firstImported(master)) return std::nullopt;
  platform::MessageBoxRequest ask;
  ask.owner = engine_.OwnerWnd();
  ask.text = kAskDeleteAll;
  ask.style = platform::kMbYesNo | platform::kMbIconQuestion;
  if (platform::showMessageBox(ask) != platform::kIdYes) {
    plan.merge = true;
    return std::nullopt;
  }
  // Totals registered on record 0 forbid emptying the master.
  if (master.totalsRecord && (getI32(plan.totals.data(), master.totalsOffset) != 0 ||
                              getI32(plan.totals.data(), master.totalsOffset + 4) != 0)) {
    writes.Release();
    engine_.ShowMessage(master.registeredText, platform::kMbIconInformation);
    return 0;
  }
  plan.emptyFirst = true;
  return std::nullopt;
}

bool RegisterCsv::emptyMaster(const CsvMaster& master, const ImportPlan& plan, MasterWrites& writes) {
  if (!writes.Begin(plan.emptyFirst)) return false;
  if (plan.totalsAdded && !writes.Put(0, 0, plan.totals.data())) return false;
  return !plan.emptyFirst || writes.Empty(firstImported(master), plan.count - 1);
}

int32_t RegisterCsv::recordToMerge(const CsvMaster& master, const uint8_t* incoming, uint8_t* existing) {
  platform::setLastError(0);
  if (master.table == kCustomerTable)
    return engine_.GetCustomerRecord(getText(incoming, customer::kCode.offset, customer::kCode.size).c_str(),
                                     existing);
  if (master.table == kDepartmentTable)
    return engine_.GetDepartmentRecord(getU16(incoming, department::kNumber.offset), existing);
  return engine_.GetPluRecord(getText(incoming, plu::kCode.offset, plu::kCode.size).c_str(), existing);
}

int32_t RegisterCsv::writeImportRows(const CsvMaster& master, const ImportFile& file, const ImportPlan& plan,
                                     MasterWrites& writes, std::optional<ImportProgress>& progress,
                                     std::vector<LinkOfLine>& linksOfLines) {
  const uint32_t recordLen = kTables[master.table].recordLen;
  const std::vector<LinkColumn> links = linkColumns(master.table, file.mapping);
  const auto stopped = [&](size_t row) {
    progress.reset();
    return writes.Stopped(row);
  };
  std::vector<uint8_t> incoming(recordLen);
  std::vector<uint8_t> existing(recordLen);
  for (size_t r = 1; r < file.rows.size(); ++r) {
    if (progress) progress->Step();
    if (writes.BatchFull() && !writes.Settle(r)) return stopped(r);
    const std::vector<std::string>& fields = file.rows[r];
    std::memset(incoming.data(), 0, recordLen);
    const size_t used = std::min(fields.size(), file.mapping.size());
    for (size_t i = 0; i < used; ++i)
      if (file.mapping[i]) storeColumn(incoming.data(), *file.mapping[i], fields[i]);
    for (const LinkColumn& c : links)
      if (c.position < used) linksOfLines.push_back({r, c, linkValue(*c.link, incoming.data())});

    int32_t target = -1;
    if (plan.merge) {
      target = recordToMerge(master, incoming.data(), existing.data());
      // A record that could not be read may well be there: appending the
      // line would make it twice. The import stops at this line.
      if (target == CRegCom::kLookupFailed) {
        progress.reset();
        return writes.StoppedAtLookup(r);
      }
      // Record 0 of departments and PLU items keeps the totals; it is never
      // a department or an item to merge into.
      if (target < firstImported(master)) target = -1;
    }
    if (target >= 0) {
      for (size_t i = 0; i < used; ++i)
        if (file.mapping[i]) storeColumn(existing.data(), *file.mapping[i], fields[i]);
      if (!writes.Put(r, target, existing.data())) return stopped(r);
    } else if (!writes.Put(r, -1, incoming.data())) {
      return stopped(r);
    }
  }
  if (!writes.Finish()) return stopped(file.rows.size());
  return 0;
}

void RegisterCsv::reportMissingLinks(const ImportFile& file, const std::vector<LinkOfLine>& linksOfLines,
                                     std::optional<ImportProgress>& progress) {
  std::vector<std::string> missing;
  for (const LinkOfLine& l : linksOfLines) {
    if (progress) progress->Step();
    if (engine_.LinkFound(*l.column.link, l.value)) continue;
    missing.push_back(std::to_string(file.lineOf(l.row)) + "行目の" + file.mapping[l.column.position]->name + "：" +
                      CRegCom::MissingLinkText(l.column.link->target, *l.column.link->key, l.value));
  }
  progress.reset();
  if (!missing.empty()) engine_.ShowMessage(missingLinksText(missing), platform::kMbIconWarning);
}

int32_t RegisterCsv::firstImported(const CsvMaster& master) { return master.totalsRecord ? 1 : 0; }

int32_t RegisterCsv::importCsv(const CsvMaster& master, const char* path) {
  if (engine_.ReportNotOpen("CRegCom")) return -1;
  // The master changes outside the commits: the sales that touched it go to the disk first.
  if (engine_.Journals().CheckpointBeforeChange(master.table, "CSVのインポート") != 0) return -1;
  // The file first: until it has been read whole and found sound, the master
  // is not touched, so a wrong or missing file costs no record.
  ImportFile file;
  file.path = path;
  file.caption = std::string(kImportCaption) + " - " + kTables[master.table].name;
  if (!readImportFile(master, file)) return -1;

  // (The journal's entries that touch this table go into it first.)
  MasterWrites writes(engine_, master.table, path, [&file](size_t row) { return file.lineOf(row); });
  if (!writes.Hold()) return writes.Stopped(1);
  ImportPlan plan;
  if (const std::optional<int32_t> ended = planImport(master, writes, plan)) return *ended;
  // From here the master changes: the note of the import goes first.
  if (!emptyMaster(master, plan, writes)) return writes.Stopped(1);

  // A long file shows its progress: each line written is a step, and so is
  // each link looked up once the file is in. A few lines go in at once,
  // without a dialog that would only flash.
  std::optional<ImportProgress> progress;
  const size_t lines = file.rows.size() - 1;
  if (lines >= kLongImportLines)
    progress.emplace(file.caption, platform::fileNameOf(path),
                     static_cast<uint64_t>(lines) * (1 + linkColumns(master.table, file.mapping).size()));
  std::vector<LinkOfLine> linksOfLines;
  const int32_t written = writeImportRows(master, file, plan, writes, progress, linksOfLines);
  if (written != 0) return written;
  reportMissingLinks(file, linksOfLines, progress);
  return 0;
}

const RegisterCsv::CsvMaster& RegisterCsv::CsvMaster::ofCustomers() {
  static const CsvMaster m{kCustomerTable, kCustomerColumns, std::size(kCustomerColumns), false, 0, nullptr};
  return m;
}
const RegisterCsv::CsvMaster& RegisterCsv::CsvMaster::ofDepartments() {
  static const CsvMaster m{kDepartmentTable, kDepartmentColumns, std::size(kDepartmentColumns), true,
                           department::kCount.offset, kDepartmentsRegistered};
  return m;
}
const RegisterCsv::CsvMaster& RegisterCsv::CsvMaster::ofPlu() {
  static const CsvMaster m{kPluTable, kPluColumns, std::size(kPluColumns), true, plu::kCount.offset, kPluRegistered};
  return m;
}

int32_t RegisterCsv::ExportCustomersCsv(const char* path) { return exportCsv(CsvMaster::ofCustomers(), path); }
int32_t RegisterCsv::ExportDepartmentsCsv(const char* path) { return exportCsv(CsvMaster::ofDepartments(), path); }
int32_t RegisterCsv::ExportPluCsv(const char* path) { return exportCsv(CsvMaster::ofPlu(), path); }
int32_t RegisterCsv::ImportCustomersCsv(const char* path) { return importCsv(CsvMaster::ofCustomers(), path); }
int32_t RegisterCsv::ImportDepartmentsCsv(const char* path) { return importCsv(CsvMaster::ofDepartments(), path); }
int32_t RegisterCsv::ImportPluCsv(const char* path) { return importCsv(CsvMaster::ofPlu(), path); }

int32_t RegisterCsv::ImportReceiptCsv(const char* path, MemoryBlockHandle block) {
  if (!block) return -1;
  CsvRows rows;
  CsvFault fault;
  switch (readCsvFile(path, rows, fault)) {
    case CsvRead::Ok: break;
    case CsvRead::OpenFailed: return -1;
    case CsvRead::BadFormat:
      engine_.ShowMessage(csvFaultText(path, fault), platform::kMbIconWarning);
      return -1;
  }
  if (rows.empty()) return 0;
  std::vector<const SalesColumn*> mapping;
  for (const std::string& name : rows[0]) {
    const SalesColumn* found = nullptr;
    for (const SalesColumn& c : kSalesColumns)
      if (name == c.name) found = &c;
    mapping.push_back(found);
  }
  uint8_t record[line::kSize];
  for (size_t r = 1; r < rows.size(); ++r) {
    std::memset(record, 0, sizeof record);
    const std::vector<std::string>& fields = rows[r];
    const size_t used = fields.size() < mapping.size() ? fields.size() : mapping.size();
    for (size_t i = 0; i < used; ++i) {
      const SalesColumn* c = mapping[i];
      if (!c) continue;
      const std::string& value = fields[i];
      const uint16_t keyCode = getU16(record, line::kKeyCode);
      const uint16_t flags = getU16(record, line::kFlags);
      const uint32_t n = static_cast<uint32_t>(parseNumber(value));
      switch (c->kind) {
        case LineColumn::Table: putU16(record, line::kKeyCode, makeKeyCode(n & 0xF, keyNumber(keyCode))); break;
        case LineColumn::Record: putU16(record, line::kKeyCode, makeKeyCode(keyType(keyCode), n)); break;
        case LineColumn::DisplayName:
          // A customer line's name runs on over the print name.
          if (keyType(keyCode) == kKeyCustomer)
            putFieldText(record, line::kDisplayName, line::kCustomerNameLen, value);
          else
            putFieldText(record, line::kDisplayName, line::kDisplayNameLen, value);
          break;
        case LineColumn::PrintName:
          if (keyType(keyCode) != kKeyCustomer) putFieldText(record, line::kPrintName, line::kPrintNameLen, value);
          break;
        case LineColumn::Code: putFieldText(record, line::kCode, line::kCodeLen, value); break;
        case LineColumn::SubCode: putFieldText(record, line::kSubCode, line::kSubCodeLen, value); break;
        case LineColumn::Flag:
          putU16(record, line::kFlags, static_cast<uint16_t>((n & 1) ? (flags | c->flagBit) : (flags & ~c->flagBit)));
          break;
        case LineColumn::Rate:
          putU16(record, line::kFlags,
                 static_cast<uint16_t>((flags & ~(3u << line::kRateShift)) | ((n & 3u) << line::kRateShift)));
          break;
        case LineColumn::Unit: putU32(record, line::kUnit, n); break;
        case LineColumn::UnitPrice: putU32(record, line::kUnitPrice, n); break;
        case LineColumn::Price: putU32(record, line::kPrice, n); break;
      }
    }
    if (WriteDataMemory(block, record, line::kSize) != static_cast<int32_t>(line::kSize)) return -1;
  }
  return 0;
}

}  // namespace varnex::reg
