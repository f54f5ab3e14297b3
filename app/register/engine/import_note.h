// ImportNote: the note of a master's CSV import under way, one file per
// master in the local data folder ("Import<table>.jnl", beside the commit
// journal). The import writes it, synced, before it changes the master,
// moves its line on once each batch of records is on the disk, and removes
// it once the whole file is in, records and indexes. A note left behind is
// an import that was cut (a kill, a power cut, a full disk): each start
// tells the manager which file's import into which master, from which line
// its records may be missing, and that running the same import again
// finishes it. The note stays until an import of that master ends whole.
//
// The file (text, code page 932, lines ending in LF):
//   line 1  "VARNEX CSV IMPORT"
//   line 2  the line of the CSV file from which records may be missing,
//           ten digits (rewritten in place as the import moves on); all
//           zeros once every line is in (the note then only waits to go)
//   line 3  "1" when the import emptied the master first, "0" when it merged
//   line 4  the CSV file's path
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/register/engine/data_file.h"
#include "app/register/engine/records.h"

namespace varnex::reg {

class EngineCore;

class ImportNote {
 public:
  struct Cut {
    TableIndex table = kPluTable;
    long line = 0;
    bool replacing = false;
    std::string path;  // the CSV file
    // The import counted every line in: only the note's removal was cut
    // (a kill, a power cut), and nothing of the master is missing.
    bool whole = false;
  };

  explicit ImportNote(EngineCore& engine) : engine_(engine) {}
  ImportNote(const ImportNote&) = delete;
  ImportNote& operator=(const ImportNote&) = delete;

  // The note of an import of the table written and on the disk; false
  // (the last error set) when it could not be.
  bool Begin(TableIndex table, const std::string& csvPath, bool replacing, long line);
  // Records before the line are on the disk.
  bool Reached(long line);
  // Every line of the file is in, records and indexes on the disk: the
  // note says so, on the disk, before it goes.
  bool Whole();
  // The whole file is in: the note goes.
  bool End();
  // The note of an import that ended whole, left behind, goes; false (the
  // last error set) when it could not be removed.
  bool Drop(TableIndex table) const;

  // The notes that imports cut short left, in table order.
  std::vector<Cut> Left() const;
  // What a start tells of one.
  static std::string CutText(const Cut& cut);

 private:
  std::string pathOf(TableIndex table) const;

  EngineCore& engine_;
  DataFile file_;
};

}  // namespace varnex::reg
