// OwedReport: the mark of a reading (an X or Z report, the settlement run)
// whose report is still to be made, kept on the disk so that neither the
// screen closed nor the program ended loses it.
//
// The mark is written before the reading is committed and taken away once
// its report is made: a kill between the commit and the report, or a
// report that could not be written (the receipts folder unusable, the disk
// full), leaves it standing. The next start tells which report is owed,
// and the reading's own screen, opened again, shows the committed reading
// from the day's file in place of a new one: 印刷 (F9) there makes the
// report, once. A mark whose reading never reached the day's file (the
// commit did not happen) owes nothing and goes.
//
// The file "Report.owe" beside the project's local data, written whole into
// a copy and put in place by one rename (little-endian):
//   0   char[4]  "VXOW"
//   4   u16      view mode of the reading (31..37 X, 39..46 Z)
//   6   u16      date of the day's receipt file (DOS date)
//   8   i32      records of that file before the reading's commit
//   12  i32[8]   first line of each settlement step in the reading
//   44  i32[8]   end line of each settlement step
//   76           end
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/register/engine/records.h"

namespace varnex::reg {

class CRegCom;

struct OwedReport {
  int32_t viewMode = 0;
  uint16_t date = 0;
  int32_t recordsBefore = 0;
  int32_t stepFirst[8] = {};
  int32_t stepEnd[8] = {};
};

using ReportLine = std::array<uint8_t, line::kSize>;

// Written whole and on the disk: true when done.
bool WriteOwedReport(CRegCom& engine, const OwedReport& owed);
// The mark of a reading of the view mode about to be committed today, with
// its settlement steps: true when it is on the disk.
bool MarkReportOwed(CRegCom& engine, int32_t viewMode, const int32_t (&stepFirst)[8], const int32_t (&stepEnd)[8]);
// The mark as it stands: true when there is one and it reads whole.
bool ReadOwedReport(CRegCom& engine, OwedReport* owed);
// The mark taken away (and that on the disk).
void ClearOwedReport(CRegCom& engine);
// The owed reading's lines in the day's file, its closing record last: 1;
// 0 when the file holds no reading after the mark's records (the commit
// never happened); -1 when the file cannot be read.
int32_t ReadOwedLines(CRegCom& engine, const OwedReport& owed, std::vector<ReportLine>* lines);
// Whether the mark's reading stands in the day's file: the report is owed.
// A mark without its reading is taken away here.
bool ReportStillOwed(CRegCom& engine, OwedReport* owed, std::vector<ReportLine>* lines);

}  // namespace varnex::reg
