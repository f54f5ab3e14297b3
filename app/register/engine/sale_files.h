// SaleFiles: the journal files as the sale and the start meet them. The
// temporary transaction file of a sale in progress (opened, rewritten, held
// without write-through for a key that may complete the sale, put aside
// into a held-sale file), the scan for sales interrupted by a crash, the
// daily receipt files (opened, the next receipt number, today's checked at
// the start against the day's mark), and the mark a backup carries of the
// sales its totals count (backup_mark.cpp). Their names and layouts, and the
// reads of them that need no engine, are journal.h's.
// It keeps no state of its own: the project, the tables and the settings it
// reaches through the engine's core (engine_core.h), the engine owning
// one; the paths stored in the register's own files, the error log, the
// sale names the checkpoint still owes, the journal's damage told at the
// start and the tables' holds through the engine's SaleJournals.
// Who calls it: the sale's screens (a sale opened, resumed, rewritten,
// held, paid, looked up), the start (the scan and the day's check), the
// tools' backup and restore, the tools and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "zemta/filedb.h"

namespace varnex::reg {

class EngineCore;


// What a backup's settings record says of the sales its totals count.
struct BackupMark {
  bool known = false;        // the backup carries a mark
  uint32_t lastClosing = 0;  // the last transaction's closing time (DOS date << 16 | DOS time); 0 none
  uint16_t lastReceipt = 0;  // and its receipt number
  uint32_t savedAt = 0;      // when the backup was made (DOS date << 16 | DOS time)
};

class SaleFiles {
 public:
  explicit SaleFiles(EngineCore& engine) : engine_(engine) {}
  SaleFiles(const SaleFiles&) = delete;
  SaleFiles& operator=(const SaleFiles&) = delete;

  // kind 4: a new temporary transaction file (mode 0, 1, 2) or the scan for
  // interrupted sales (any other mode value); other kinds: the daily receipt
  // file of the date (today when null).
  FileDBHandle PrfOpen(int32_t kind, uint16_t* modeOrDate);
  // An open sale's temporary file (a table PrfOpen kind 4 gave) rewritten
  // whole with `count` lines: a kill leaves its old lines or the new ones,
  // never a line moved down that still stands at its old place too. The
  // table stays open on the same handle; false when the file keeps its old
  // lines (or, should the reopen fail, the handle is left closed).
  bool RewriteTemporary(FileDBHandle temporary, const uint8_t* lines, int32_t count);
  // An open sale's temporary file held again without write-through (false),
  // for the lines of a key that may complete the sale: should it, the commit
  // journal carries them; or held with write-through again (true), its lines
  // written so far synced first, when the sale stays open. False, reported,
  // when the hold or the sync failed.
  bool HoldTemporary(FileDBHandle temporary, bool writeThrough);
  // The open sale put aside into the held-sale file heldPath (native):
  // `write` fills a copy beside it (the path it is given), which then takes
  // the held file's place while a note beside the temporary file names it,
  // and the temporary file goes. A kill at any write leaves the sale
  // resumable or held, whole, never both (the scan settles a note left
  // behind). replace false refuses a held file already there. The temporary
  // file is closed whenever the sale is held, and kept with its note when
  // the held file's name could not be synced (reported; the next start
  // settles it); false, with nothing held, when a step before the held
  // file's rename failed.
  bool PutAside(FileDBHandle temporary, const std::string& heldPath, bool replace,
                const std::function<bool(const std::string&)>& write);
  // The receipt number the next sale committed today will carry (as the
  // commit numbers it: the last closing record's number + 1, 1 when today
  // has none); -1 when today's receipt file cannot be read.
  int32_t NextReceiptNumber();
  // Today's daily receipt file weighed against the day's mark of the
  // settings record (what the commits put into it) at the start: the sales
  // it lacks (its receipt numbers skipped, or run out before the mark's
  // last) and those whose lines the disk damaged. 0 with `told` empty when
  // it holds what it should; 0 with the clerk's message in `told` (noted in
  // the error log too) when it does not; -1 when the disk failed a read of
  // it (the last error set; the path in `told`). Nothing is cut or
  // written: the sound records around the damage stay as they are.
  int32_t CheckDayFile(std::string* told);
  // ---- the mark a backup carries (backup_mark.cpp) ----
  // Just before the tables are backed up, the settings record takes the
  // last transaction of the daily receipt files (the last one the totals
  // count) and the moment of the backup: the backup then tells by its own
  // bytes which sales its totals hold, however the file was copied since.
  // 0, or -1 when the settings record cannot be written.
  int32_t MarkTablesForBackup();
  // The mark of a backup file, read from the settings table it holds: 1
  // read, 0 the backup carries none (made before the mark was kept), -1 the
  // file cannot be unpacked (no backup, or a damaged one).
  int32_t ReadBackupMark(const std::string& backupPath, BackupMark* mark);
  // The transactions that changed the totals (all but X readings) which the
  // daily receipt files hold after the mark's last transaction (every one
  // of them for a backup without a mark): their number, and in first the
  // daily file and the receipt number of the earliest. A restore of that
  // backup would no longer agree with them. -1 when a daily file cannot be
  // read.
  int32_t TransactionsAfter(const BackupMark& mark, std::string* first);

 private:
  // A table on a new temporary file at path, open for writing; 0 when it
  // could not be made (the file then goes).
  FileDBHandle openTemporary(const std::string& path);
  // The scan for sales interrupted by a crash (PrfOpen kind 4 with no sale
  // mode): a sale the clerk resumes opened, its mode in `mode`.
  FileDBHandle scanInterrupted(uint16_t* mode);
  // Whether the sale of the temporary file at path, written last at
  // writtenAt (seconds since 1970 on the register's clock), is in a daily file.
  bool saleCommitted(const std::string& path, int64_t writtenAt);
  // A temporary file with a hold note: true when its sale is held whole, and
  // the temporary file is the scan's to remove.
  bool settleHoldNote(const std::string& nativeTemporary);
  // Each closing record of the daily receipt files, day by day in the order
  // written, with its file's name. False when a file cannot be read.
  bool forEachClosing(const std::function<void(const std::string& file, const uint8_t* closing)>& visit);

  EngineCore& engine_;
};

}  // namespace varnex::reg
