// The parser of project definitions (grammar in project_definition.h).
#include "lib/store/project/project_definition.h"

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>

#include "lib/store/project/fileproj_internal.h"
#include "platform/base/cp932.h"

namespace zemta::fileproj {
namespace {

// One piece of a line as tokenize splits it: a plain word, a key=value pair, or a quoted text.
struct Token {
  std::string key;    // before '=' (empty for a plain word or a quoted text)
  std::string value;  // the text; a quoted value without its quotes
  bool quoted = false;
  // Filled only when quoted texts stand apart, right after a key="..." token: folders="a" "b" "c"
  // gives one token with value a and more {b, c}.
  std::vector<std::string> more;  // further quoted texts after key="..."
};

// Splits a line at spaces, tabs and carriage returns into tokens appended to out. It returns false
// with error set only for a quote that never closes.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    Token t;
    auto readQuoted = [&](std::string& into) {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        error = "unterminated quote";
        return false;
      }
      // The text between the quotes, without them. i moves past the closing quote.
      into = line.substr(i + 1, end - i - 1);
      i = end + 1;
      return true;
    };
    if (line[i] == '"') {
      if (!readQuoted(t.value)) return false;
      t.quoted = true;
      // A quoted text right after a quoted key=value token is added to that token rather than
      // becoming a token of its own. Since nothing new is pushed, out.back() stays the same token,
      // so any further quoted texts join it too.
      if (!out.empty() && !out.back().key.empty() && out.back().quoted) {
        out.back().more.push_back(t.value);
        continue;
      }
    } else {
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '=' && line[i] != '\r') ++i;
      std::string word = line.substr(start, i - start);
      if (i < line.size() && line[i] == '=') {
        t.key = word;
        ++i;
        if (i < line.size() && line[i] == '"') {
          if (!readQuoted(t.value)) return false;
          t.quoted = true;
        } else {
          size_t vs = i;
          // An unquoted value runs to the next white space, but a quoted stretch inside it is
          // skipped whole. So a=x"b c"y keeps its space and its quotes in the value.
          while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '"') {
              size_t end = line.find('"', i + 1);
              if (end == std::string::npos) {
                error = "unterminated quote";
                return false;
              }
              i = end + 1;
            } else {
              ++i;
            }
          }
          t.value = line.substr(vs, i - vs);
        }
      } else {
        t.value = word;
      }
    }
    out.push_back(t);
  }
  return true;
}

// Parses the whole text as an integer in [low, high]. Base 0 takes 0x hex and leading-zero octal,
// so "010" is 8 and "08" fails, because the parse stops at the 8 and the text is not all used.
// Text that is empty or has trailing characters is rejected, and out keeps its old value.
bool number(const std::string& text, int64_t low, int64_t high, int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (*end != 0 || v < low || v > high) return false;
  out = v;
  return true;
}

bool toCp932(const std::string& utf8, std::string& out) { return platform::utf8ToCp932(utf8, out); }

// Drops one pair of quotes around the whole text. Used on ref= parts, whose quotes stay in an
// unquoted value.
std::string unquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// One statement of the definition: its first word, its key=value tokens by
// key and its other tokens in order. Each parse step below returns false
// with error set to the message (the caller adds the line number).
struct Statement {
  // error refers to the caller's message string, so the const checks below can still set it.
  Statement(int lineNumber, std::string& errorOut) : line(lineNumber), error(errorOut) {}
  std::string word;
  std::map<std::string, Token> named;
  std::vector<Token> plain;
  int line = 0;
  std::string& error;

  // The value of key as a number within [low, high]; a missing key is an
  // error only when required (value is left alone otherwise).
  bool get(const char* key, int64_t low, int64_t high, int64_t& value, bool required) const {
    // When the key is missing and not required, true is returned and value is left as it was. That
    // is why callers test named.count before they use the result.
    auto it = named.find(key);
    if (it == named.end()) {
      if (required) error = std::string("missing ") + key + "=";
      return !required;
    }
    if (!number(it->second.value, low, high, value)) {
      error = std::string("bad value of ") + key + "=";
      return false;
    }
    return true;
  }
  // Whether every key given is one of keys.
  bool known(std::initializer_list<const char*> keys) const {
    // named is a std::map, so when several keys are unknown, the one reported is the first in key
    // order.
    for (const auto& [key, token] : named) {
      bool ok = false;
      for (const char* k : keys) ok = ok || key == k;
      if (!ok) {
        error = "unknown \"" + key + "=\"";
        return false;
      }
    }
    return true;
  }
  bool fail(const std::string& message) const {
    error = message;
    return false;
  }
};

// Sorts a line's tokens after the first word into named and plain ones.
bool splitStatement(const std::vector<Token>& tokens, Statement& st) {
  // tokens is never empty here: the caller skips blank and '#' lines, and any other line yields at
  // least one token or a tokenize error.
  st.word = tokens[0].value;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i].key.empty()) {
      st.plain.push_back(tokens[i]);
    } else if (!st.named.emplace(tokens[i].key, tokens[i]).second) {
      return st.fail("\"" + tokens[i].key + "\" given twice");
    }
  }
  return true;
}

// project folder="..." folders="...","...","...","...","..."
bool parseProject(const Statement& st, ProjectDefinition& out) {
  if (!st.known({"folder", "folders"})) return false;
  auto folder = st.named.find("folder");
  auto folders = st.named.find("folders");
  if (folder == st.named.end() || folders == st.named.end()) return st.fail("\"project\" needs folder= and folders=");
  // The length limits below count code page 932 bytes after conversion, not the UTF-8 bytes of the
  // definition.
  if (!toCp932(folder->second.value, out.dataFolder)) return st.fail("folder is not code page 932 text");
  if (out.dataFolder.size() > kHeaderDataFolderLen - 1) return st.fail("data folder longer than 35 bytes");
  std::vector<std::string> list{folders->second.value};
  list.insert(list.end(), folders->second.more.begin(), folders->second.more.end());
  // Exactly five folders: the first from the key's own quoted text, the rest from its more list.
  if (list.size() != 5) return st.fail("folders= needs five quoted folders");
  for (size_t i = 0; i < 5; ++i) {
    if (!toCp932(list[i], out.folders[i])) return st.fail("a folder is not code page 932 text");
    if (out.folders[i].size() > kHeaderFolderLen - 1) return st.fail("folder longer than 127 bytes");
  }
  return true;
}

// table "<name>" fdb= id= header= record= file=
bool parseTable(const Statement& st, const std::vector<TableDefinition>& tables, TableDefinition& t) {
  if (st.plain.size() != 1 || !st.plain[0].quoted) return st.fail("\"table\" needs one quoted name");
  if (!st.known({"fdb", "id", "header", "record", "file"})) return false;
  t.line = st.line;
  if (!toCp932(st.plain[0].value, t.fullName)) return st.fail("table name is not code page 932 text");
  // Names are compared and stored after cutName. Two tables whose full names differ only past the
  // cut therefore clash.
  t.name = cutName(t.fullName);
  if (t.name.empty()) return st.fail("empty table name");
  int64_t v;
  // The minimums differ by key: fdb, id and record must be at least 1, while header may be 0.
  if (!st.get("fdb", 1, INT32_MAX, v, true)) return false;
  t.fdbId = static_cast<int32_t>(v);
  if (!st.get("id", 1, 0xFFFF, v, true)) return false;
  t.id = static_cast<uint16_t>(v);
  if (!st.get("header", 0, 0xFFFF, v, true)) return false;
  t.headerLen = static_cast<uint16_t>(v);
  if (!st.get("record", 1, 0xFFFF, v, true)) return false;
  t.recordLen = static_cast<uint16_t>(v);
  auto file = st.named.find("file");
  if (file == st.named.end() || !toCp932(file->second.value, t.file) || t.file.empty())
    return st.fail("\"table\" needs file=");
  if (t.file.size() > kTableFileLen - 1) return st.fail("file name longer than 17 bytes");
  // Only fdb ids and cut names are compared with the earlier tables.
  for (const auto& other : tables) {
    if (other.fdbId == t.fdbId) return st.fail("fdb id " + std::to_string(t.fdbId) + " used twice");
    if (other.name == t.name) return st.fail("two tables are named alike in their first 16 bytes");
  }
  return true;
}

// type=<code>[.<decimals>]
bool parseFieldType(const Statement& st, FieldDefinition& f) {
  auto type = st.named.find("type");
  if (type == st.named.end()) return st.fail("missing type=");
  // type=3.2 gives code 3 and 2 decimals. type=3. leaves decimals empty, so it is taken as code 3
  // with 0 decimals.
  std::string code = type->second.value, decimals;
  size_t dot = code.find('.');
  if (dot != std::string::npos) {
    decimals = code.substr(dot + 1);
    code = code.substr(0, dot);
  }
  int64_t c, d = 0;
  if (!number(code, 0, 63, c) || (!decimals.empty() && !number(decimals, 0, 31, d)))
    return st.fail("bad value of type=");
  f.typeCode = static_cast<uint16_t>(c);
  f.decimals = static_cast<uint16_t>(d);
  return true;
}

// bits=<count>:<position>, within the field's bytes.
bool parseFieldBits(const Statement& st, FieldDefinition& f) {
  auto bits = st.named.find("bits");
  if (bits == st.named.end()) return true;
  size_t colon = bits->second.value.find(':');
  int64_t count, position;
  if (colon == std::string::npos || !number(bits->second.value.substr(0, colon), 1, 32, count) ||
      !number(bits->second.value.substr(colon + 1), 0, 31, position) || count + position > 8 * f.size)
    return st.fail("bad value of bits=");
  f.fieldWord = static_cast<uint16_t>((count << 8) | position);
  return true;
}

// ref="<table>[:<field>]", resolved once the whole definition is read.
bool parseFieldReference(const Statement& st, FieldDefinition& f) {
  auto ref = st.named.find("ref");
  if (ref == st.named.end()) return true;
  std::string value;
  if (!toCp932(ref->second.value, value)) return st.fail("ref= is not code page 932 text");
  // Splits at the first colon. ref=Orders:"Order no" has the value Orders:"Order no" and gives
  // refTable Orders and refField Order no. The names stay unresolved until resolveReferences.
  size_t colon = value.find(':');
  f.refTable = unquote(colon == std::string::npos ? value : value.substr(0, colon));
  f.refField = colon == std::string::npos ? std::string() : unquote(value.substr(colon + 1));
  if (f.refTable.empty()) return st.fail("ref= names no table");
  return true;
}

// field|hfield "<name>" id= offset= size= type= [bits=] and, for a record
// field, [index=] [flags=] [rules=] [ref=] [ime=]; added to the open table.
bool parseField(const Statement& st, TableDefinition& table) {
  const bool header = st.word == "hfield";
  if (st.plain.size() != 1 || !st.plain[0].quoted) return st.fail("a field needs one quoted name");
  // A header field accepts only the layout keys; index, flags, rules, ref and ime are rejected for
  // it.
  if (header ? !st.known({"id", "offset", "size", "type", "bits"})
             : !st.known({"id", "offset", "size", "type", "bits", "index", "flags", "rules", "ref", "ime"}))
    return false;
  FieldDefinition f;
  f.line = st.line;
  std::string full;
  if (!toCp932(st.plain[0].value, full)) return st.fail("field name is not code page 932 text");
  f.name = cutName(full);
  if (f.name.empty()) return st.fail("empty field name");
  int64_t v;
  if (!st.get("id", INT32_MIN, INT32_MAX, v, true)) return false;
  f.id = static_cast<int32_t>(v);
  if (!st.get("offset", 0, 0xFFFF, v, true)) return false;
  f.offset = static_cast<uint16_t>(v);
  if (!st.get("size", 1, 0xFFFF, v, true)) return false;
  f.size = static_cast<uint16_t>(v);
  // The type is parsed before bits, and bits after size, because parseFieldBits checks against
  // f.size.
  if (!parseFieldType(st, f) || !parseFieldBits(st, f)) return false;
  // The field must end within the header for hfield and within the record for field. Offset 10 and
  // size 6 need at least 16 bytes.
  const uint32_t area = header ? table.headerLen : table.recordLen;
  if (static_cast<uint32_t>(f.offset) + f.size > area)
    return st.fail("field \"" + st.plain[0].value + "\" lies beyond the " + (header ? "header" : "record"));
  auto index = st.named.find("index");
  if (index != st.named.end()) {
    if (!toCp932(index->second.value, f.index) || f.index.empty() || f.index.size() > kFieldIndexLen - 1)
      return st.fail("index file name empty or longer than 15 bytes");
  }
  // flags and rules take the full unsigned 32-bit range through the 64-bit parse; ime takes only 0
  // to 3.
  if (!st.get("flags", 0, UINT32_MAX, v, false)) return false;
  if (st.named.count("flags")) f.flags = static_cast<uint32_t>(v);
  if (!st.get("rules", 0, UINT32_MAX, v, false)) return false;
  if (st.named.count("rules")) f.rules = static_cast<uint32_t>(v);
  if (!st.get("ime", 0, 3, v, false)) return false;
  if (st.named.count("ime")) f.imeMode = static_cast<uint8_t>(v);
  if (!parseFieldReference(st, f)) return false;
  // Field ids must be unique across both the header and the record fields of the table.
  for (const auto* other : {&table.headerFields, &table.fields})
    for (const auto& o : *other)
      if (o.id == f.id) return st.fail("field id " + std::to_string(f.id) + " used twice in the table");
  (header ? table.headerFields : table.fields).push_back(f);
  return true;
}

// composite "<file>" <field> <field> [<field>]; added to the open table.
bool parseComposite(const Statement& st, TableDefinition& table) {
  // The file plus 2 or 3 field numbers. The numbers are positions in the table's record fields,
  // checked only at "end", because the fields may still follow.
  if (st.plain.size() < 3 || st.plain.size() > 4 || !st.plain[0].quoted)
    return st.fail("composite: \"<file>\" and 2 or 3 field numbers");
  if (table.composites.size() >= 3) return st.fail("more than three composite indexes");
  CompositeDefinition c;
  if (!toCp932(st.plain[0].value, c.file) || c.file.empty() || c.file.size() > kCompositeFileLen - 1)
    return st.fail("composite index file name empty or longer than 15 bytes");
  for (size_t i = 1; i < st.plain.size(); ++i) {
    int64_t n;
    if (!number(st.plain[i].value, 0, 0xFFFF, n)) return st.fail("bad field number");
    c.fields.push_back(static_cast<uint16_t>(n));
  }
  table.composites.push_back(c);
  return true;
}

// resource "<title>" file= [flags=] [attr=] [tables=a,b,c] [form=]
bool parseResource(const Statement& st, ResourceDefinition& r) {
  if (st.plain.size() != 1 || !st.plain[0].quoted) return st.fail("\"resource\" needs one quoted title");
  if (!st.known({"file", "flags", "attr", "tables", "form"})) return false;
  // The title may be empty. Only the file must be non-empty.
  if (!toCp932(st.plain[0].value, r.title) || r.title.size() > 19) return st.fail("resource title longer than 19 bytes");
  auto file = st.named.find("file");
  if (file == st.named.end() || !toCp932(file->second.value, r.file) || r.file.empty() || r.file.size() > 71)
    return st.fail("\"resource\" needs file= of at most 71 bytes");
  int64_t v;
  if (!st.get("flags", 0, UINT32_MAX, v, false)) return false;
  if (st.named.count("flags")) r.flags = static_cast<uint32_t>(v);
  if (!st.get("attr", 0, 0xFFFF, v, false)) return false;
  if (st.named.count("attr")) r.attribute = static_cast<uint16_t>(v);
  if (!st.get("form", 0, 0xFFFF, v, false)) return false;
  if (st.named.count("form")) r.formWord = static_cast<uint16_t>(v);
  auto ids = st.named.find("tables");
  if (ids != st.named.end()) {
    std::string rest = ids->second.value;
    // Up to three comma-separated ids fill tables[0..2] in order. For tables=3,5, tables[0] is 3
    // and tables[1] is 5, and tables[2] keeps its default. A fourth id, or an empty one as in
    // "3,,5", fails; a trailing comma ends the list.
    for (size_t k = 0; !rest.empty(); ++k) {
      size_t comma = rest.find(',');
      int64_t id;
      if (k >= 3 || !number(rest.substr(0, comma), 0, 0xFFFF, id)) return st.fail("bad value of tables=");
      r.tables[k] = static_cast<uint16_t>(id);
      rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
  }
  return true;
}

// References name tables and fields anywhere in the definition: each ref=
// becomes the ids of its table and field. lineNumber is set to the line of
// the field whose reference fails.
bool resolveReferences(ProjectDefinition& out, int& lineNumber, std::string& error) {
  // This runs after every table is read, so a ref= may name a table defined later in the text.
  for (auto& t : out.tables)
    for (auto* list : {&t.headerFields, &t.fields})
      for (auto& f : *list) {
        if (f.refTable.empty()) continue;
        lineNumber = f.line;
        const TableDefinition* target = nullptr;
        for (const auto& o : out.tables)
          if (o.name == cutName(f.refTable)) target = &o;
        if (!target) return (error = "ref= names no table of the project"), false;
        // The reference stores the table's fdb id, which must fit in 16 bits even though fdb=
        // takes up to INT32_MAX.
        if (target->fdbId > 0xFFFF) return (error = "ref= table's fdb id does not fit 16 bits"), false;
        f.refTableId = static_cast<uint16_t>(target->fdbId);
        if (!f.refField.empty()) {
          const FieldDefinition* field = nullptr;
          for (const auto* l : {&target->headerFields, &target->fields})
            for (const auto& o : *l)
              if (o.name == cutName(f.refField)) field = &o;
          if (!field) return (error = "ref= names no field of that table"), false;
          f.refFieldId = static_cast<uint16_t>(field->id);
        }
      }
  return true;
}

}  // namespace

bool parseProjectDefinition(const std::string& text, ProjectDefinition& out, std::string& error) {
  // out starts empty, so a failed parse leaves only what was read before the error.
  out = ProjectDefinition{};
  bool haveProject = false;
  TableDefinition* table = nullptr;
  int lineNumber = 0;
  size_t at = 0;
  std::string message;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  // Using <= also handles a last line with no newline. Text that ends in '\n' yields one final
  // empty line, which is skipped.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // at moves past the newline; at the end it goes one past the size, which ends the loop.
    at = end + 1;
    ++lineNumber;
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<Token> tokens;
    if (!tokenize(line, tokens, message)) return fail(message);
    Statement st(lineNumber, message);
    if (!splitStatement(tokens, st)) return fail(message);
    const std::string& word = st.word;

    if (word == "project") {
      if (haveProject || table) return fail("\"project\" must come once, before the tables");
      if (!parseProject(st, out)) return fail(message);
      haveProject = true;
    } else if (word == "table") {
      if (!haveProject) return fail("\"table\" before \"project\"");
      // A table must be closed by "end" before the next one starts. Because of this, push_back is
      // only reached while table is null, so the pointer into out.tables is never left dangling.
      if (table) return fail("\"table\" inside a table (missing \"end\")");
      TableDefinition t;
      if (!parseTable(st, out.tables, t)) return fail(message);
      out.tables.push_back(t);
      // The open table: field, hfield and composite statements add to it until "end".
      table = &out.tables.back();
    } else if (word == "field" || word == "hfield") {
      if (!table) return fail("\"" + word + "\" outside a table");
      if (!parseField(st, *table)) return fail(message);
    } else if (word == "composite") {
      if (!table) return fail("\"composite\" outside a table");
      if (!parseComposite(st, *table)) return fail(message);
    } else if (word == "resource") {
      if (!haveProject || table) return fail("\"resource\" belongs after the project, outside a table");
      ResourceDefinition r;
      if (!parseResource(st, r)) return fail(message);
      out.resources.push_back(r);
    } else if (word == "end") {
      if (!table) return fail("\"end\" without a table");
      // The record field count is known only here, so composite field numbers are checked at
      // "end". With two fields, 0 and 1 are valid and 2 fails.
      for (const auto& c : table->composites)
        for (uint16_t n : c.fields)
          if (n >= table->fields.size()) return fail("composite field number beyond the table's fields");
      table = nullptr;
    } else {
      return fail("unknown statement \"" + word + "\"");
    }
  }
  lineNumber = 0;
  if (!haveProject) return fail("no \"project\" statement");
  if (table) return fail("the last table has no \"end\"");
  if (!resolveReferences(out, lineNumber, message)) return fail(message);
  return true;
}

}  // namespace zemta::fileproj
