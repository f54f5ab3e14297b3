// prtreceipt: prints the receipt of a committed transaction again, from the
// daily receipt file of a day, to the register's receipt printer (the PDF
// files of the receipts folder when no printer is set up), so that a receipt
// can be seen without the register's screens.
//
//   prtreceipt <data folder> <receipt number> [<date YYYYMMDD>]
//
// A receipt number is written in digits; a date is a day of the calendar
// from 1980 to 2107 (what the daily files' names can tell). Anything else is
// refused with the usage line. The printer settings are the register's own
// (profile section "Settings"). Without a display it draws off screen.
//
// It may run beside a register committing on the folder: its engine only
// reads (CRegCom::SetReadsOnly), and it holds the day's file only while it
// looks for the receipt.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/engine/engine_start.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/sale_files.h"
#include "app/register/print/receipt_printer.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "platform/base/cp932.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "platform/ui/window.h"
#include "zemta/date.h"
#include "zemta/fileaccess.h"
#include "zemta/filedb.h"
#include "zemta/fileproj.h"
#include "zemta/memory.h"

using namespace varnex::reg;

namespace {

int usage() {
  std::fprintf(stderr, "usage: prtreceipt <data folder> <receipt number> [<date YYYYMMDD>]\n");
  return 2;
}

// The text is digits alone, at most `most` of them.
bool digits(const char* text, size_t most) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > most) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// A day YYYYMMDD that a daily file's name can tell: false for anything else.
bool parseDay(const char* text, uint16_t* date) {
  if (std::strlen(text) != 8 || !digits(text, 8)) return false;
  const long ymd = std::strtol(text, nullptr, 10);
  const int year = static_cast<int>(ymd / 10000), month = static_cast<int>(ymd / 100 % 100),
            day = static_cast<int>(ymd % 100);
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  *date = dosDate(year, month, day);
  return true;
}

enum class Scan { kFound, kNotFound, kHeld, kUnread };

// The lines of receipt `wanted` (its closing record's number with the
// shop's number added), from the record after the closing record before it
// to its own; the file is held for reading while it is looked through.
Scan findReceipt(FileDBHandle daily, long wanted, std::vector<uint8_t>& lines) {
  lines.clear();
  if (FileDBOpenEx(daily, FILEDB_MODE_READ) != 0)
    return HeldElsewhere(platform::lastError()) ? Scan::kHeld : Scan::kUnread;
  Scan scan = Scan::kNotFound;
  int32_t start = 0;
  const int32_t count = FileDBRecGetSize(daily);
  if (count < 0) scan = Scan::kUnread;
  std::vector<uint8_t> record(line::kSize);
  for (int32_t n = 0; n < count && scan == Scan::kNotFound; ++n) {
    if (FileDBRecRead(daily, n, record.data()) != 0) {
      scan = Scan::kUnread;
      break;
    }
    // A record the disk lost belongs to no receipt.
    if (RecordLost(record.data())) start = n + 1;
    if (keyType(getU16(record.data(), line::kKeyCode)) != kKeyClosing) continue;
    const long number = static_cast<long>(getU32(record.data(), line::kPrice) & 0xFFFF) +
                        getI32(record.data(), line::kUnitNet);
    if (number == wanted) {
      scan = Scan::kFound;
      for (int32_t r = start; r <= n && scan == Scan::kFound; ++r) {
        if (FileDBRecRead(daily, r, record.data()) != 0) scan = Scan::kUnread;
        lines.insert(lines.end(), record.begin(), record.end());
      }
    }
    start = n + 1;
  }
  FileDBCloseEx(daily);
  return scan;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ui::useOffscreenWithoutDisplay();
  if (argc < 3 || argc > 4) return usage();
  // A receipt number is at most nine digits (it may carry the shop's
  // number added to the day's own).
  if (!digits(argv[2], 9)) return usage();
  const long wanted = std::strtol(argv[2], nullptr, 10);
  uint16_t date = 0;
  if (argc > 3) {
    if (!parseDay(argv[3], &date)) return usage();
  } else {
    GetDate(&date, nullptr);
  }
  std::string folder = argv[1];
  folder = platform::withSeparator(folder, '/');

  // The tool tells what stops it in lines of its own; a file a register
  // holds a moment is waited for, as the engine waits.
  QuietLibrary quiet;
  // It only reads: a register may be committing on the folder, and its
  // journal is its own to replay and checkpoint.
  CRegCom engine;
  engine.SetDataFolder(folder);
  engine.SetReadsOnly(true);
  if (!engine.Open()) {
    std::fprintf(stderr, "prtreceipt: the register's project in %s cannot be opened\n", folder.c_str());
    return 1;
  }
  // A day without a file is the tool's own line alone (the register's
  // box for it belongs to its receipt reference).
  char dailyPath[300] = {};
  if (FileProjGetPathName(engine.Project(), dailyPath, 3, ReceiptFileName(date).c_str()) != 0 ||
      !ZemtaFileExists(platform::mapPath(dailyPath).c_str())) {
    std::fprintf(stderr, "prtreceipt: no daily receipt file for that day\n");
    return 1;
  }
  FileDBHandle daily = 0;
  for (HeldFilesWait wait;;) {
    daily = engine.DayFiles().PrfOpen(3, &date);
    if (daily || !HeldElsewhere(platform::lastError()) || !wait.again()) break;
  }
  if (!daily) {
    std::fprintf(stderr, "prtreceipt: that day's file cannot be opened\n");
    return 1;
  }
  // The day's file is held for the scan alone (a day holds many thousands
  // of lines, and a table not held is opened again for every record); a
  // register committing a sale meanwhile waits for it, and a scan that
  // meets the file held by a commit waits for the commit the same way.
  std::vector<uint8_t> lines;
  Scan scan = Scan::kUnread;
  for (HeldFilesWait wait;;) {
    scan = findReceipt(daily, wanted, lines);
    if (scan != Scan::kHeld || !wait.again()) break;
  }
  FileDBDelete(daily);
  if (scan == Scan::kNotFound) {
    std::fprintf(stderr, "prtreceipt: receipt %ld is not in that day's file\n", wanted);
    return 1;
  }
  if (scan != Scan::kFound) {
    std::fprintf(stderr, "prtreceipt: that day's file cannot be read (%s)\n",
                 scan == Scan::kHeld ? "another program keeps it" : "the disk failed a read");
    return 1;
  }

  CReceiptPrinter printer;
  printer.SetPrintEngine(&engine);
  printer.LoadReceiptSettings();
  printer.LoadPrinterSettings();
  if (!printer.m_bPrinterReady) {
    std::fprintf(stderr, "prtreceipt: no printer is ready (and the receipts folder cannot be written)\n");
    return 1;
  }
  MemoryBlockHandle block = CreateMemory(nullptr, 0, 4096);
  WriteDataMemory(block, lines.data(), static_cast<uint32_t>(lines.size()));
  const int32_t result = printer.PrintReceipt(block, 1, 0, -1, 0, 0, nullptr);
  DeleteMemory(block);
  if (result != 0) {
    std::fprintf(stderr, "prtreceipt: the transaction has no closing record\n");
    return 1;
  }
  if (!printer.LastNotMadeText().empty()) {
    std::fprintf(stderr, "prtreceipt: %s\n", platform::toUtf8Lossy(printer.LastNotMadeText()).c_str());
    return 1;
  }
  if (!printer.LastPrintFile().empty()) std::printf("%s\n", printer.LastPrintFile().c_str());
  return 0;
}
