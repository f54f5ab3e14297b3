#include "app/register/csv/master_writes.h"

#include <utility>

#include "app/register/csv/register_csv.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/engine_start.h"
#include "app/register/engine/reg_com.h"
#include "app/register/engine/sale_journals.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"

namespace varnex::reg {

namespace {

// Records a batch: a few syncs for these many records.
constexpr size_t kBatchRecords = 512;
constexpr uint32_t kHoldMode = FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH;

}  // namespace

MasterWrites::MasterWrites(CRegCom& engine, TableIndex table, const char* csvPath,
                           std::function<long(size_t row)> lineOf)
    : engine_(engine),
      table_(table),
      handle_(engine.Table(table)),
      csvPath_(csvPath ? csvPath : ""),
      lineOf_(std::move(lineOf)),
      note_(engine) {}

MasterWrites::~MasterWrites() { endHold(); }

bool MasterWrites::failed() {
  if (fault_ == 0) {
    const uint32_t code = platform::lastError();
    fault_ = code != 0 ? code : platform::kErrorWriteFault;
  }
  return false;
}

bool MasterWrites::endHold() {
  if (!held_) return true;
  held_ = false;
  return FileDBCloseEx(handle_) == 0;
}

bool MasterWrites::Hold() {
  QuietLibrary quiet;
  platform::setLastError(0);
  if (FileDBOpenEx(handle_, kHoldMode) != 0) return failed();
  held_ = true;
  return true;
}

bool MasterWrites::Begin(bool replacing) {
  QuietLibrary quiet;
  platform::setLastError(0);
  if (!note_.Begin(table_, csvPath_, replacing, lineOf_(1))) return failed();
  begun_ = true;
  return true;
}

bool MasterWrites::Put(size_t row, int32_t target, const uint8_t* record) {
  QuietLibrary quiet;
  platform::setLastError(0);
  const int32_t number = target >= 0 ? target : FileDBRecGetSize(handle_);
  if (number < 0 || FileDBRecWrite(handle_, number, record) != 0) return failed();
  if (row != 0) batch_.push_back({row, number, target < 0});
  return true;
}

bool MasterWrites::Empty(int32_t first, int32_t last) {
  QuietLibrary quiet;
  platform::setLastError(0);
  return FileDBRecDelete(handle_, first, last, nullptr) == 0 || failed();
}

bool MasterWrites::BatchFull() const { return batch_.size() >= kBatchRecords; }

bool MasterWrites::Settle(size_t nextRow) { return settle(nextRow, true); }

bool MasterWrites::settle(size_t nextRow, bool holdAgain) {
  QuietLibrary quiet;
  platform::setLastError(0);
  // The hold's end puts the records, then the index nodes, on the disk and
  // marks the indexes clean; a merge that changed no key leaves the
  // table's own sync to the one below.
  if (!endHold()) return failed();
  char path[300] = {};
  if (FileDBGetPathName(handle_, path) <= 0) return failed();
  DataFile file = DataFile::open(platform::mapPath(path), platform::kFileRead, platform::kShareRead,
                                 platform::kOpenExisting);
  if (!file.isOpen() || !file.syncData()) return failed();
  file.close();
  // The last settle puts every line in: the note says the import is whole.
  if (!(holdAgain ? note_.Reached(lineOf_(nextRow)) : note_.Whole())) return failed();
  rowsIn_ += batch_.size();
  batch_.clear();
  return !holdAgain || Hold();
}

bool MasterWrites::Finish() {
  if (!settle(0, false)) return false;
  QuietLibrary quiet;
  platform::setLastError(0);
  if (!note_.End()) return failed();
  return true;
}

void MasterWrites::Release() { endHold(); }

size_t MasterWrites::rowsIn(size_t row, size_t& firstMissing) {
  // Records the disk refused at the hold's end were dropped: an append is
  // in when the table still counts it; a record written over in place is.
  QuietLibrary quiet;
  const int32_t count = FileDBRecGetSize(handle_);
  size_t in = rowsIn_;
  firstMissing = row;
  for (const Written& w : batch_) {
    if (!w.appended || (count >= 0 && w.record < count)) {
      ++in;
    } else if (firstMissing == row || w.row < firstMissing) {
      firstMissing = w.row;
    }
  }
  return in;
}

std::string MasterWrites::faultText() const {
  const char* known = SystemErrorText(fault_);
  return known ? known : SystemErrorText(platform::kErrorWriteFault);
}

int32_t MasterWrites::Stopped(size_t row) {
  {
    QuietLibrary quiet;
    if (!endHold() && fault_ == 0) failed();
  }
  if (fault_ == 0) fault_ = platform::kErrorWriteFault;
  size_t firstMissing = row;
  const size_t in = begun_ ? rowsIn(row, firstMissing) : 0;
  const std::string name = kTables[table_].name;
  std::string text = faultText() + "\n" + name + "のインポートを中止しました\n" + csvPath_ + "\n";
  if (!begun_) {
    text += name + "は変更されていません";
  } else {
    text += std::to_string(in) + " 件のレコードをインポートしました\n" + std::to_string(lineOf_(firstMissing)) +
            "行目から後はインポートされていません\n"
            "ディスクを確かめてから、同じファイルをもう一度インポートして下さい";
  }
  engine_.Journals().NoteInErrorLog("Import" + name + "Csv: " + csvPath_ + " stopped at line " +
                                    std::to_string(lineOf_(firstMissing)) + ", " + std::to_string(in) +
                                    " records in (error " + std::to_string(fault_) + ")");
  engine_.Csv().BeforeStopBox();
  engine_.ShowMessage(text, platform::kMbIconWarning);
  return -1;
}

int32_t MasterWrites::StoppedAtLookup(size_t row) {
  // A look-up writes first what waits for the disk: a disk that refused
  // it is told as any refused write.
  const uint32_t code = platform::lastError();
  if (SystemErrorText(code) != nullptr) {
    fault_ = code;
    return Stopped(row);
  }
  endHold();
  engine_.Csv().BeforeStopBox();
  engine_.ShowMessage(std::to_string(lineOf_(row)) + "行目の" + kTables[table_].name +
                          "を読み込めなかったため、インポートを中止しました\n"
                          "この行から後はインポートされていません",
                      platform::kMbIconWarning);
  return -1;
}

}  // namespace varnex::reg
