// EngineStart: the engine's start, one attempt at it. It finds the data
// folder, opens the project, checks the tables, replays the commit journal
// and brings the link and older projects up to date, filling the engine's
// open state (CRegCom) as it goes. Its steps, what each reads and writes and
// what a failure or a kill there leaves, are written at the top of
// engine_start.cpp.
//
// Who calls it: CRegCom::Open alone, which runs attempts until one opens,
// one fails, or the files another register holds stay held past the wait;
// it closes the project of an attempt that did not open and then shows the
// attempt's box, so that no box keeps a file of the folder open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/register/engine/records.h"
#include "zemta/errors.h"
#include "zemta/fileproj.h"

namespace varnex::reg {

class CRegCom;

// While one lives, the engine's error box (CRegCom::ReportError) shows
// nothing on this thread: the start tells a failure of the step it covers in
// one box of its own, after the files are closed, and a file another
// register holds is waited for without a box at each attempt.
class EngineErrorsHeldBack {
 public:
  EngineErrorsHeldBack();
  ~EngineErrorsHeldBack();
  EngineErrorsHeldBack(const EngineErrorsHeldBack&) = delete;
  EngineErrorsHeldBack& operator=(const EngineErrorsHeldBack&) = delete;

 private:
  bool was_;
};

// While one lives, the library's own boxes stay quiet: the caller tells a
// failure in one box of its own (the start, each of its steps; the idle
// tick, a disk that refused its writes).
class QuietLibrary {
 public:
  QuietLibrary() : was_(ZemtaEnableLastErrorMessage(0)) {}
  ~QuietLibrary() { ZemtaEnableLastErrorMessage(was_); }
  QuietLibrary(const QuietLibrary&) = delete;
  QuietLibrary& operator=(const QuietLibrary&) = delete;

 private:
  int32_t was_;
};

class EngineStart {
 public:
  enum class Outcome {
    kOpened,  // the project is open and the engine ready
    kHeld,    // a file another process holds stopped it: try again
    kFailed,  // stopped; Box() says why (empty: nothing to tell)
  };
  struct Box {
    std::string text;
    uint32_t style = 0;
  };

  explicit EngineStart(CRegCom& engine) : engine_(engine) {}
  EngineStart(const EngineStart&) = delete;
  EngineStart& operator=(const EngineStart&) = delete;

  Outcome Run();
  const Box& Failure() const { return box_; }

 private:
  // The steps, in order (engine_start.cpp). Each answers true to go on;
  // false once it has set the outcome.
  bool findDataFolder();
  bool openProject();
  void noteCutRecords();
  void noteRebuiltIndexes();
  bool findTablesAndFields();
  bool checkLocalFolderWritable();
  bool checkIndexes();
  bool holdLinkTable();
  bool countRecords();
  bool findIndexes();
  bool replayJournal();
  void tellCutRecords();
  bool readSettings();
  bool readLink(char* linkText, uint32_t size);
  void startLink(const char* linkText);
  bool keepKeysUpToDate();
  void repostWaitingSales();

  void releaseLinkTable();
  // Whether the last failure was a file another process holds: then the
  // outcome is kHeld and nothing is told.
  bool heldElsewhere();
  bool fail(const std::string& text);
  // The start stops at a file (empty: none known) that failed it, told by
  // the last error: held by another process, refused, full, unreadable or
  // unwritable; else damaged. reading: the step only read it.
  bool stopAt(const std::string& file, bool reading);
  // The same at a table of the project (0: none to blame).
  bool damaged(FileDBHandle table = 0);

  CRegCom& engine_;
  Outcome outcome_ = Outcome::kOpened;
  Box box_;
  bool linkHeld_ = false;
  // The tables' record counts before the journal's replay, and the files
  // whose torn last record the project's open cut off.
  int32_t records_[kTableCount] = {};
  std::vector<std::string> cutFiles_;
};

}  // namespace varnex::reg
