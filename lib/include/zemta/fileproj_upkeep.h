// Keeping a project's files sound: opening it without making any file anew,
// checking (and rebuilding) index files, emptying tables, and the
// unique-field check made before a record is saved.
//
// None of these but the open takes the library's API lock itself; the table
// operations they call take it where they need it.
#pragma once

#include "zemta/export.h"
#include "zemta/fileproj.h"
#include "zemta/types.h"

// As FileProjOpen, but a local table file that is missing, or an index
// whose header is cut or overwritten, is refused (0, the file named by kind
// FILEPROJ_PATH_FAILED_OPEN) instead of made anew: a register's files hold
// its sales, and one made empty would lose them untold. An index that is
// missing or whose header was never written (a build a kill stopped) is
// built again from its table, and named by FileProjGetRebuiltOnOpen.
ZEMTA_API FileProjHandle FileProjOpenExisting(const char* catalogPath, uint32_t projectId, HWND owner);
// Copies the path of the n-th index (0 on) the last FileProjOpenExisting
// built again from its table: 0 (out empty past the last), or -1.
ZEMTA_API int32_t FileProjGetRebuiltOnOpen(int32_t n, char* out);

// FileIdxCheck flags.
#define FILEIDX_CHECK_SHOW 1     // show a message when the index is broken
#define FILEIDX_CHECK_DELETE 2   // delete a broken index file
#define FILEIDX_CHECK_REBUILD 4  // delete it and build it anew from the records
// An index that holds an entry for every record of its table and more past
// the table's end (the table, not the index, lost its last records) is left
// as it is, for the engineer, and FileIdxCheck returns 2.
#define FILEIDX_CHECK_KEEP_LONGER 8

// Checks one own index of a table against the records: 0 sound, 1 broken, 2
// (FILEIDX_CHECK_KEEP_LONGER) longer than its table, -1 failure. title (or
// null) is added to the progress caption and message.
ZEMTA_API int32_t FileIdxCheck(FileDBHandle table, int32_t index, uint32_t flags, const char* title);
// How many records past the table's end an own index of the table knows,
// where it knows each record of the table once and each of the next ones
// past its end once, with no gap (the table, not the index, lost its last
// records); 0 when it knows none there, or tells nothing (an index under
// change, never written, no tree, or its entries in any other picture: the
// index damaged); -1 failure. Only the index's nodes are read, never the
// records.
ZEMTA_API int32_t FileIdxRecordsPastEnd(FileDBHandle table, int32_t index);
// Checks every own index of the table with that fdb id (0: every table, each
// file once): the number found broken, or -1.
ZEMTA_API int32_t FileProjIdxCheck(FileProjHandle project, int32_t fdbId, uint32_t flags);
// Copies the path of the n-th index (0 on) the last FileProjIdxCheck with
// FILEIDX_CHECK_REBUILD built again from its table (up to 260 bytes with
// its zero): 0 (out empty past the last), or -1.
ZEMTA_API int32_t FileProjGetRebuiltOnCheck(int32_t n, char* out);
// Empties the table with that fdb id (0: every table): zeroed header, no
// records, empty indexes. 0, or -1.
ZEMTA_API int32_t FileProjDeleteDB(FileProjHandle project, int32_t fdbId);
// Checks the unique fields of a record image about to be saved (recordNumber
// -1 for a new record): 3 the save must not go ahead, -1 failure, otherwise
// 0, 1 or 2 (the result of the last index search; the save may go ahead).
ZEMTA_API int32_t FileProjIdxDupCheck(FileProjHandle project, int32_t fdbId, void* record, int32_t recordNumber,
                                      HWND owner);

// Called by FileProjRestore with the project folder once the files are back.
typedef void (*FileProjRestoreFunc)(const char* projectFolder);
// Packs the project's table files and their field index files into one
// combined backup file (null: "DTyymmdd.dbk" of today in the table folder,
// month and day padded with a space). 0 (also for a project without tables),
// or -1.
ZEMTA_API int32_t FileProjBackup(FileProjHandle project, const char* targetPath);
// Restores a backup into the table folder (the file dialog is shown when no
// path is given or ask is non-zero). The backup is checked whole before any
// file is replaced. The number of files restored, 0 when the dialog is
// cancelled, or -1.
ZEMTA_API int32_t FileProjRestore(FileProjHandle project, const char* backupPath, int32_t ask,
                                  FileProjRestoreFunc callback);
// Why this thread's last FileProjRestore refused the backup before it
// changed any file of the project, and the name of the backup's member that
// refused it (copied into member, at most size - 1 bytes and a zero; null
// takes none). FILEPROJ_RESTORE_NOT_REFUSED when it was not refused so (the
// backup damaged or unreadable, a disk error: the last error says which).
enum FileProjRestoreCause : int32_t {
  FILEPROJ_RESTORE_NOT_REFUSED = 0,
  FILEPROJ_RESTORE_MEMBER_TWICE = 1,    // the backup holds a file twice
  FILEPROJ_RESTORE_TABLE_CUT = 2,       // a table no header and whole records: cut short
  FILEPROJ_RESTORE_FOREIGN_MEMBER = 3,  // a file that is none of the project's
  FILEPROJ_RESTORE_MEMBER_MISSING = 4,  // one of the project's files missing
  // Not refused: the backup's files are in place, but the open project
  // could not take them up (the last error says why).
  FILEPROJ_RESTORE_NOT_TAKEN_UP = 5,
  // The backup fails its own check as a whole: damaged, cut short, or no
  // backup at all.
  FILEPROJ_RESTORE_DAMAGED = 6,
};
ZEMTA_API int32_t FileProjRestoreRefusal(char* member, int32_t size);

// A restore the process did not live to finish (killed, the power cut),
// found at the project's open. Each restore keeps a note of what it is
// doing until its last change is done; the open finishes moving the
// backup's files into place when they were on their way, so the project
// holds its old files as they were or the backup's whole, never a mix.
enum FileProjRestoreStop : int32_t {
  FILEPROJ_RESTORE_NOT_STOPPED = 0,
  // Stopped before it replaced a file: the project as it was.
  FILEPROJ_RESTORE_STOPPED_BEFORE = 1,
  // Stopped once the backup's files were on their way: every one of them in
  // place now.
  FILEPROJ_RESTORE_STOPPED_PLACED = 2,
};
// Which, with the backup's path copied into backup (at most size - 1 bytes
// and a zero; empty when the note did not live to hold it whole; null
// takes none); -1 when the note cannot be read. Told until
// FileProjRestoreNoteDone.
ZEMTA_API int32_t FileProjRestoreStopped(FileProjHandle project, char* backup, int32_t size);
// The restore's note goes, on the disk: the stopped restore was told, or
// the caller that had it left has made its own last change. 0, or -1.
ZEMTA_API int32_t FileProjRestoreNoteDone(FileProjHandle project);
// Non-zero: this thread's restores that end whole leave their note (saying
// the backup's files are in place) for the caller, whose own work on the
// restored project (its upkeep) is part of the restore, to remove with
// FileProjRestoreNoteDone once that is done. 0 (the default): the restore
// removes it itself. The previous setting.
ZEMTA_API int32_t FileProjRestoreLeaveNote(int32_t leave);
