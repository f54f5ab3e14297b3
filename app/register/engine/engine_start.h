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

#include "zemta/fileproj.h"

namespace varnex::reg {

class CRegCom;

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
  void tellCutRecords();
  bool findTablesAndFields();
  bool checkLocalFolderWritable();
  bool holdLinkTable();
  bool countRecords();
  bool findIndexes();
  bool replayJournal();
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
  // The project is damaged, naming the damaged table when one is to blame.
  bool damaged(FileDBHandle table = 0);

  CRegCom& engine_;
  Outcome outcome_ = Outcome::kOpened;
  Box box_;
  bool linkHeld_ = false;
};

}  // namespace varnex::reg
