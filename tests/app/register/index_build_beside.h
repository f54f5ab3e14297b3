// Another register's build of an index, as the library marks it while it
// builds (IndexBuildMark): a work mark on the index's table file, in the
// slot of the index's number. A test that plays such a build holds one for
// as long as the build is to last; a build killed leaves none.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/register/engine/reg_com.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "zemta/filedb.h"
#include "zemta/fileidx.h"

namespace varnex_test {

// Where an index file of the engine's project belongs: its table (the
// engine's handle and its file, native) and its number among the table's
// indexes; an empty table path when no table of the engine has it.
struct IndexPlace {
  FileDBHandle handle = 0;
  std::string table;
  uint32_t number = 0;
};

inline IndexPlace placeOfIndex(const varnex::reg::CRegCom& engine, const std::filesystem::path& index) {
  char path[300] = {};
  for (int t = varnex::reg::kMenuTable + 1; t < varnex::reg::kTableCount; ++t) {
    const FileDBHandle table = engine.Table(static_cast<varnex::reg::TableIndex>(t));
    if (!table) continue;
    for (int32_t n = 0; FileGetIndexPathName(table, n, path) > 0; ++n) {
      if (std::filesystem::path(platform::mapPath(path)) != index) continue;
      FileDBGetPathName(table, path);
      return {table, platform::mapPath(path), static_cast<uint32_t>(n)};
    }
  }
  return {};
}

// The mark of a build of the index under way, held while the object lives
// (or until done()).
class BuildBeside {
 public:
  BuildBeside(const varnex::reg::CRegCom& engine, const std::filesystem::path& index) {
    const IndexPlace place = placeOfIndex(engine, index);
    EXPECT_FALSE(place.table.empty()) << index;
    if (!place.table.empty()) {
      EXPECT_TRUE(mark_.set(place.table, place.number)) << index;
    }
  }
  void done() { mark_.clear(); }

 private:
  platform::FileWorkMark mark_;
};

}  // namespace varnex_test
