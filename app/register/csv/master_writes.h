// MasterWrites: the records of one master's CSV import on their way to the
// disk, a batch at a time.
//
// While a batch goes in, the master's table is held open without
// write-through: its appended records wait in memory and its index nodes
// in the trees' caches. At the end of a batch the hold ends, which writes
// the records and then the nodes, each file synced once, before the indexes
// are marked clean; the table's file is synced (a merge that changed no key
// leaves it to this sync), and the import's note (ImportNote) moves on to
// the first line not yet in. So the many writes of an import cost a few
// syncs a batch, not a few a record, and after a kill or a power cut the
// master is as it was (nothing begun), whole as imported (the note gone),
// or told cut from the note's line, which the same import run again
// finishes.
//
// A write that fails (a full disk, a read-only one) stops the import: the
// hold ends, dropping the records the disk refused (an index the disk took
// part of is built anew at its next use, so the register sells on once
// there is room, without a restart), the note stays for the next start, and
// one box names the disk's fault, how many records went in and the line
// from which the rest did not; Error.log gets the same. The library's own
// boxes stay quiet meanwhile: one failure is one box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/register/engine/import_note.h"
#include "app/register/engine/records.h"
#include "zemta/filedb.h"

namespace varnex::reg {

class CRegCom;

class MasterWrites {
 public:
  // lineOf: the CSV file's line number of a row of it (row 1: the first
  // record).
  MasterWrites(CRegCom& engine, TableIndex table, const char* csvPath, std::function<long(size_t row)> lineOf);
  ~MasterWrites();
  MasterWrites(const MasterWrites&) = delete;
  MasterWrites& operator=(const MasterWrites&) = delete;

  // The table held for the next batch.
  bool Hold();
  // The master is about to change: the note first (replacing: the master
  // is emptied before the file goes in).
  bool Begin(bool replacing);
  // Row's record written at record number target (-1: appended); row 0
  // is no line of the file (the totals record of a new master).
  bool Put(size_t row, int32_t target, const uint8_t* record);
  // Records first to last deleted: the master emptied before the file.
  bool Empty(int32_t first, int32_t last);
  // A batch is full: it goes to the disk before row nextRow.
  bool BatchFull() const;
  bool Settle(size_t nextRow);
  // The whole file is in: on the disk, and the note gone.
  bool Finish();
  // The hold ended with nothing changed (the import answered otherwise).
  void Release();
  // The import stopped at row (its records from there not written) after a
  // write failed: the box, the error log line; -1.
  int32_t Stopped(size_t row);
  // The same where a record to merge into could not be looked up (the
  // library having told why): the box names the line.
  int32_t StoppedAtLookup(size_t row);

 private:
  struct Written {
    size_t row;
    int32_t record;
    bool appended;
  };
  bool failed();
  bool settle(size_t nextRow, bool holdAgain);
  bool endHold();
  // The rows in, and the first row not in (from the batch under way, or
  // row when all of it is in).
  size_t rowsIn(size_t row, size_t& firstMissing);
  std::string faultText() const;

  CRegCom& engine_;
  TableIndex table_;
  FileDBHandle handle_;
  std::string csvPath_;
  std::function<long(size_t)> lineOf_;
  ImportNote note_;
  bool held_ = false;
  bool begun_ = false;
  uint32_t fault_ = 0;
  size_t rowsIn_ = 0;            // rows of batches on the disk
  std::vector<Written> batch_;   // the rows of the batch under way
};

}  // namespace varnex::reg
