// RegisterCsv: the register's CSV files. It owns their formats and nothing
// of the project: the masters (customers, departments, PLU items) written
// out and read back (csv_masters.cpp), the saved sale's receipt CSV
// (receipt_csv.cpp), and a CSV file of sales lines read into a block of line
// records. The tables, the settings and the manager it reads through the
// data engine (CRegCom), which owns one.
//
// Results: 0, or -1 (after the message).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/register/engine/outside_posting.h"
#include "zemta/memory.h"

namespace varnex::reg {

class CRegCom;
class ImportProgress;
class MasterWrites;

// Where a number column of a master's CSV file (table: the table index of
// customers, departments or PLU items) lies in its record: the field's offset
// and size and its bit-field word (count << 8 | position; 0 the whole
// field). False for a text column or a name the master's files do not have.
bool CsvNumberColumnPlace(int32_t table, const char* name, uint16_t& offset, uint16_t& size, uint16_t& position);

class RegisterCsv final : public ReceiptExport {
 public:
  explicit RegisterCsv(CRegCom& engine) : engine_(engine) {}
  RegisterCsv(const RegisterCsv&) = delete;
  RegisterCsv& operator=(const RegisterCsv&) = delete;

  // ---- the masters (csv_masters.cpp) ----
  int32_t ExportCustomersCsv(const char* path);
  int32_t ExportDepartmentsCsv(const char* path);
  int32_t ExportPluCsv(const char* path);
  int32_t ImportCustomersCsv(const char* path);
  int32_t ImportDepartmentsCsv(const char* path);
  int32_t ImportPluCsv(const char* path);
  // Run when an import stops part way, before the box that tells it: the
  // screen showing the master brings itself up to the records that went in,
  // so the box never stands over a count of before. Empty: nothing is run.
  void SetBeforeStopBox(std::function<void()> action) { beforeStopBox_ = std::move(action); }
  void BeforeStopBox() const {
    if (beforeStopBox_) beforeStopBox_();
  }
  // Appends one 96-byte line record per data line of the file to block.
  int32_t ImportReceiptCsv(const char* path, MemoryBlockHandle block);

  // ---- the receipt CSV of a sale (receipt_csv.cpp) ----
  // path: 260 bytes in/out, or null for the receipt CSV of the settings.
  int32_t ExportReceiptCsv(uint32_t modeCode, MemoryBlockHandle lines, int32_t quantity, int32_t lastReceipt,
                           int32_t callerValue, char* path) override;
  // The same rows (a receipt number of 0) into a new file of that path,
  // replacing any, synced before it is closed.
  int32_t WriteHeldSaleCsv(uint32_t modeCode, MemoryBlockHandle lines, int32_t quantity, int32_t callerValue,
                           const std::string& path);

 private:
  int32_t writeReceiptCsv(uint32_t modeCode, MemoryBlockHandle lines, int32_t quantity, int32_t lastReceipt,
                          int32_t callerValue, char* pathBuffer, const std::string* wholePath);
  struct CsvMaster;
  int32_t exportCsv(const CsvMaster& master, const char* path);
  int32_t importCsv(const CsvMaster& master, const char* path);
  // The steps of an import (csv_masters.cpp).
  struct ImportFile;
  struct ImportPlan;
  struct LinkOfLine;
  // Reads the file whole and checks it against the master; false after the
  // box that tells what is wrong with it.
  bool readImportFile(const CsvMaster& master, ImportFile& file);
  // Where the master stands and the manager's answer to emptying it; the
  // import's result when it ends there.
  std::optional<int32_t> planImport(const CsvMaster& master, MasterWrites& writes, ImportPlan& plan);
  // The note of the import, record 0 made where it was missing, and the
  // master emptied when the manager chose so.
  bool emptyMaster(const CsvMaster& master, const ImportPlan& plan, MasterWrites& writes);
  // The record a line merges into (by its code), or the look-up's answer.
  int32_t recordToMerge(const CsvMaster& master, const uint8_t* incoming, uint8_t* existing);
  // Every line of the file into the master, a batch at a time; 0, or the
  // import's result where it stopped (after its box).
  int32_t writeImportRows(const CsvMaster& master, const ImportFile& file, const ImportPlan& plan,
                          MasterWrites& writes, std::optional<ImportProgress>& progress,
                          std::vector<LinkOfLine>& linksOfLines);
  // The box that names the lines whose links point at nothing.
  void reportMissingLinks(const ImportFile& file, const std::vector<LinkOfLine>& linksOfLines,
                          std::optional<ImportProgress>& progress);
  // The first record a line of the file may land in (record 0 keeps totals).
  static int32_t firstImported(const CsvMaster& master);

  CRegCom& engine_;
  std::function<void()> beforeStopBox_;
};

}  // namespace varnex::reg
