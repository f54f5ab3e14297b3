// The links between the register's masters as its project definition
// declares them: every record field written with ref=<table>:<field> in
// res/varnex/Varnex.project, read from the definition's own text, so that a
// test walks each link the shop has (and one added later) without a list of
// its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/register/engine/records.h"
#include "platform/base/cp932.h"
#include "support/source_tree.h"

namespace varnex_test {

struct DefinedLink {
  varnex::reg::TableIndex table;
  std::string field;  // code page 932
  uint16_t offset, size;
  varnex::reg::TableIndex target;
  std::string key;  // the target's field, code page 932
  // The link as the register's code describes it (null: it has none).
  const varnex::reg::MasterLink* master() const {
    for (const varnex::reg::MasterLink& l : varnex::reg::kMasterLinks)
      if (l.table == table && l.field->offset == offset && l.field->size == size && l.target == target &&
          key == l.key->name)
        return &l;
    return nullptr;
  }
};

inline varnex::reg::TableIndex tableNamed(const std::string& cp932) {
  for (int t = 0; t < varnex::reg::kTableCount; ++t)
    if (cp932 == varnex::reg::kTables[t].name) return static_cast<varnex::reg::TableIndex>(t);
  ADD_FAILURE() << "no table " << platform::toUtf8Lossy(cp932);
  return varnex::reg::kMenuTable;
}

inline std::vector<DefinedLink> definedLinks() {
  std::ifstream in(std::string(testing_support::sourceTree()) + "/res/varnex/Varnex.project");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "the project definition cannot be read";
  const std::regex tableLine(R"re(^table "([^"]+)")re");
  const std::regex fieldLine(R"re(^\s+field "([^"]+)" .*offset=(\d+) size=(\d+) .*ref=([^:\s]+):(\S+))re");
  std::vector<DefinedLink> links;
  std::string table, line;
  while (std::getline(text, line)) {
    std::smatch m;
    if (std::regex_search(line, m, tableLine)) table = platform::toCp932Lossy(m[1].str());
    if (!std::regex_search(line, m, fieldLine)) continue;
    links.push_back({tableNamed(table), platform::toCp932Lossy(m[1].str()),
                     static_cast<uint16_t>(std::stoi(m[2].str())), static_cast<uint16_t>(std::stoi(m[3].str())),
                     tableNamed(platform::toCp932Lossy(m[4].str())),
                     platform::toCp932Lossy(m[5].str())});
  }
  return links;
}

}  // namespace varnex_test
