// Backing a project up and restoring it.
//
// A backup (".dbk") is one combined file (combine.h) holding each table file
// and the index file of each of its indexed record fields, named as the
// catalog names them, relative to the table folder (project folder + folder 1
// of the catalog). A table named ".\name" and its indexes lie in the local
// data folder (+ folder 1) instead: they are read from there and restored
// there. Composite index files are not kept: after a restore they are checked
// against the restored records and rebuilt when they no longer agree.
//
// A backup ends with the combined file's end entry (count, length and
// CRC-32), and is written under a temporary name and renamed into place.
// A restore unpacks as ApartFile does, which checks the whole backup (the end
// entry too) and unpacks it into a temporary folder first, so a damaged or
// cut backup leaves every current file as it was; a backup holding any file
// that is not one of the project's tables or indexes, or lacking one of
// them, is refused whole. The moves into place are journaled: a restore
// killed half way is finished when the project is opened next. Afterwards every table forgets what it had
// cached of the old files (record image, header, record count) and its index
// trees re-read their header and root.
//
// What a restore is doing is kept in a note beside the table folder (its
// name + ".~restore.jnl"), written and put on the disk before the first
// file of the restore is made and removed only after its last change, so
// that a restore the process did not live to finish (a kill, a power cut)
// is known at the next open, and which project the folder then holds
// (FileProjRestoreStopped). The note (text, lines ending in LF):
//
//   "ZEMTA RESTORE"
//   "0" nothing of the project replaced yet (the old files as they were),
//       "1" the backup's files are going into place: the journal of their
//       moves is on the disk, and the next open finishes them (this byte is
//       rewritten in place before the first move)
//   the backup's path
//
// A note cut short by the kill (no state byte yet) is of a restore that
// replaced nothing. A restore that is refused, or that ends whole, leaves
// no note (unless its caller, whose own upkeep of the restored project is
// part of the restore, asked to remove it itself: FileProjRestoreLeaveNote).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/combine_internal.h"
#include "lib/core/report.h"
#include "lib/store/tables/filedb_internal.h"
#include "lib/store/project/fileproj_internal.h"
#include "lib/store/change_listener.h"
#include "platform/base/cp932.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"
#include "platform/ui/common_dialogs.h"
#include "zemta/btree.h"
#include "zemta/combine.h"
#include "zemta/date.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"
#include "zemta/fileproj_upkeep.h"

using namespace zemta;
using namespace zemta::filedb;
using namespace zemta::fileproj;

namespace {

const char kBackupFilter[] = "Backup Files (*.dbk)|*.dbk|All Files (*.*)|*.*||";
const char kRestoreCaption[] = "リストアを行うファイルを選択して下さい";

// "DT" + two-digit year, then month and day padded with a space.
std::string defaultBackupName(const std::string& tableFolder) {
  uint16_t date = 0;
  GetDate(&date, nullptr);
  unsigned year = ((date >> 9) + 1980u) % 100u, month = (date >> 5) & 0x0F, day = date & 0x1F;
  char name[32];
  std::snprintf(name, sizeof name, "DT%02u%2u%2u.dbk", year, month, day);
  return tableFolder + name;
}

// Splits a path after its last separator or drive colon into the folder and
// the file name.
void splitPath(const std::string& path, std::string& folder, std::string& file) {
  const size_t cut = platform::lastSeparator(path, true);
  if (cut == std::string::npos) {
    folder.clear();
    file = path;
  } else {
    folder = path.substr(0, cut + 1);
    file = path.substr(cut + 1);
  }
}

HWND projectWindow(const Project& p) {
  if (p.owner) return p.owner;
  for (const auto& s : p.sets)
    if (s && s->window) return s->window;
  return nullptr;
}

// Makes an open table take up its restored file: no cached record, the header
// and record count read anew, every own tree re-reading its header and root.
bool reloadTable(Table& t) {
  t.cached = -1;
  if (!openTable(t, FILEDB_MODE_READ)) return false;
  bool ok = true;
  for (auto& e : t.indexes) {
    if (!e.own()) continue;
    if (e.handle < 0) {
      ZEMTA_REPORT(ZEMTA_ERR_BAD_INDEX_HANDLE);
      ok = false;
      break;
    }
    if (BtreeReOpen(e.handle) < 0) {
      ok = false;
      break;
    }
  }
  uint32_t count = 0;
  if (ok && !fileRecordCount(t, count)) ok = false;
  if (ok) {
    t.count = count;
    // A later partial header write writes the whole kept header back: it
    // must be the restored one, not the one from before.
    t.header.assign(t.headerLen, 0);
    uint32_t done = 0;
    if (t.headerLen > 0 && !ZemtaReadFile(t.file, t.header.data(), t.headerLen, &done, 0, ZEMTA_FILE_BEGIN)) {
      ZEMTA_REPORT(ZEMTA_ERR_FILE_FORMAT);
      ok = false;
    }
  }
  if (!closeTable(t)) ok = false;
  return ok;
}

// One of the project's own files in a backup: the name the backup gives it
// (as the catalog names it, relative to its folder) and that folder. A table
// whose file name begins ".\" lies in the local data folder with its
// indexes, every other one in the table folder.
struct BackupMember {
  std::string name;
  std::string folder;
  // A table's file: its header and record lengths, which a whole copy of
  // it fits (a header, then whole records).
  bool table = false;
  uint16_t headerLen = 0, recordLen = 0;
};

// Whether this thread's restores leave their note for the caller
// (FileProjRestoreLeaveNote).
thread_local bool leaveRestoreNote = false;

// Why this thread's last restore was refused before it changed a file
// (FileProjRestoreRefusal), and the member of the backup that refused it.
thread_local int32_t restoreRefusal = FILEPROJ_RESTORE_NOT_REFUSED;
thread_local std::string refusedMember;
void refuseRestore(int32_t cause, const std::string& member) {
  restoreRefusal = cause;
  refusedMember = member;
}

const char kNoteMark[] = "ZEMTA RESTORE\n";
constexpr uint32_t kNoteStateAt = sizeof kNoteMark - 1;
constexpr char kNoteSuffix[] = ".~restore.jnl";
constexpr uint32_t kNoteMaxSize = 8192;

std::string restoreNotePath(const Project& p) {
  std::string folder = p.folder + p.folderText(1);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + kNoteSuffix;
}

std::string noteFolderOf(const std::string& note) {
  const size_t cut = platform::lastSeparator(note, false);
  return cut == std::string::npos ? std::string(".") : note.substr(0, cut);
}

// Writes the note of a restore from backup, replacing nothing of the
// project yet, and puts it and its folder entry on the disk. false
// (reported) on failure.
bool writeRestoreNote(const std::string& note, const std::string& backup) {
  const ZemtaFileHandle file = ZemtaOpenFileWait(note.c_str(), ZEMTA_GENERIC_WRITE, 0, ZEMTA_CREATE_ALWAYS,
                                                 ZEMTA_FILE_ATTRIBUTE_NORMAL, nullptr, nullptr, nullptr, 0);
  if (file == 0) return false;
  const std::string text = std::string(kNoteMark) + "0\n" + backup + "\n";
  uint32_t done = 0;
  bool ok = ZemtaWriteFileAt(file, 0, text.data(), static_cast<uint32_t>(text.size()), &done) != 0 &&
            done == text.size() && ZemtaFlushFile(file) != 0;
  if (!ok) ZEMTA_REPORT(done == text.size() || platform::lastError() != 0 ? platform::lastError()
                                                                          : ZEMTA_ERR_FILE_SIZE);
  if (!ZemtaCloseFile(file) && ok) {
    ZEMTA_REPORT(platform::lastError());
    ok = false;
  }
  if (ok && !ZemtaFlushFolder(noteFolderOf(note).c_str())) {
    ZEMTA_REPORT(platform::lastError());
    ok = false;
  }
  return ok;
}

// The note says the backup's files are going into place, on the disk.
bool markRestorePlacing(const std::string& note) {
  const ZemtaFileHandle file = ZemtaOpenFileWait(note.c_str(), ZEMTA_GENERIC_READ | ZEMTA_GENERIC_WRITE, 0,
                                                 ZEMTA_OPEN_EXISTING, 0, nullptr, nullptr, nullptr, 0);
  if (file == 0) return false;
  uint32_t done = 0;
  bool ok = ZemtaWriteFileAt(file, kNoteStateAt, "1", 1, &done) != 0 && done == 1 && ZemtaFlushFile(file) != 0;
  if (!ok) ZEMTA_REPORT(platform::lastError() != 0 ? platform::lastError() : ZEMTA_ERR_FILE_SIZE);
  if (!ZemtaCloseFile(file) && ok) {
    ZEMTA_REPORT(platform::lastError());
    ok = false;
  }
  return ok;
}

// The note goes, its folder entry on the disk. false (reported) on failure.
bool dropRestoreNote(const std::string& note) {
  if (!ZemtaFileExists(note.c_str())) return true;
  // A stop here leaves the note of a restore whose every change is done.
  platform::interposeAt("<restore note removed>");
  if (!ZemtaDeleteFile(note.c_str()) || !ZemtaFlushFolder(noteFolderOf(note).c_str())) {
    ZEMTA_REPORT(platform::lastError());
    return false;
  }
  return true;
}

std::string folderOf(const Project& p, const TableEntry& entry) {
  const std::string folder1 = p.folderText(1);
  const std::string local = filedb::localDataPath();
  if (entry.local && !local.empty()) return platform::withSeparator(local) + folder1;
  return p.folder + folder1;
}

// The project's own files: each table and the index file of each indexed
// field. A file named by two catalog entries comes once.
std::vector<BackupMember> backupMembers(const Project& p) {
  std::vector<BackupMember> members;
  auto addOnce = [&members](const std::string& name, const std::string& folder) -> BackupMember* {
    for (auto& m : members)
      if (platform::sameName(m.name, name) && m.folder == folder) return &m;
    members.push_back({name, folder});
    return &members.back();
  };
  for (const auto& entry : p.tables) {
    const std::string folder = folderOf(p, entry);
    std::string table = entry.fileName();
    if (!platform::hasExtension(table)) table += ".dbf";
    BackupMember* member = addOnce(table, folder);
    if (entry.recordLen() > 0) {
      member->table = true;
      member->headerLen = entry.headerLen();
      member->recordLen = entry.recordLen();
    }
    for (const auto& f : entry.fields) {
      std::string index = f.indexFile();
      if (index.empty()) continue;
      if (!platform::hasExtension(index)) index += ".bxx";
      addOnce(index, folder);
    }
  }
  return members;
}

}  // namespace

bool zemta::fileproj::settleRestoreNote(const Project& p) {
  const std::string note = restoreNotePath(p);
  if (!ZemtaFileExists(note.c_str()) || !zemta::apartPending((p.folder + p.folderText(1)).c_str())) return true;
  return markRestorePlacing(note);
}

ZEMTA_API int32_t FileProjBackup(FileProjHandle handle, const char* targetPath) {
  if (FileProjCheckHandle(handle) < 0) return -1;
  // Copied whole and unchanged: lingering holds close first.
  zemta::filedb::endLingeringHolds();
  Project* p = findProject(handle);
  if (!p) return -1;
  if (p->tables.empty()) return 0;
  const std::string tableFolder = p->folder + p->folderText(1);

  std::vector<CombineMember> list;
  for (const auto& m : backupMembers(*p)) list.push_back({m.name, m.folder + memberNameOf(m.name)});
  const std::string target = targetPath && *targetPath ? std::string(targetPath) : defaultBackupName(tableFolder);
  return combineFilesOf(list, target.c_str(), true);
}

ZEMTA_API int32_t FileProjRestoreRefusal(char* member, int32_t size) {
  if (member && size > 0) {
    const size_t n = std::min(refusedMember.size(), static_cast<size_t>(size - 1));
    std::memcpy(member, refusedMember.data(), n);
    member[n] = '\0';
  }
  return restoreRefusal;
}

ZEMTA_API int32_t FileProjRestore(FileProjHandle handle, const char* backupPath, int32_t ask,
                                  FileProjRestoreFunc callback) {
  refuseRestore(FILEPROJ_RESTORE_NOT_REFUSED, {});
  if (FileProjCheckHandle(handle) < 0) return -1;
  // The tables are put back under lingering holds: those close first.
  zemta::filedb::endLingeringHolds();
  Project* p = findProject(handle);
  if (!p) return -1;
  const std::string restoreFolder = p->folder + p->folderText(1);

  std::string chosen = backupPath ? backupPath : "";
  if (chosen.empty() || ask != 0) {
    platform::ui::FileDialogRequest request;
    request.kind = platform::ui::FileDialogKind::Open;
    request.caption = kRestoreCaption;
    request.filters = platform::ui::parseFileFilter(kBackupFilter);
    std::string folder, file;
    splitPath(chosen, folder, file);
    request.folder = folder.empty() ? restoreFolder : folder;
    request.fileName = file;
    std::string answer;
    if (!platform::ui::openFileDialog(projectWindow(*p), request, answer)) return 0;
    chosen = answer;
  }

  // The whole backup is checked before anything is replaced, and it holds
  // the project's own tables and indexes only: anything else (a temporary
  // transaction file, a program) refuses it.
  // Each goes back to the folder it was taken from: a table of the local data
  // folder (".\POS_BAS.DBF") and its indexes there, the rest into the table
  // folder. A name is matched as the backup stores it, else as the
  // unpacking resolves it ("POS_BAS.DBF").
  // A backup that lacks one of the project's files (cut between two of its
  // members) would leave a project mixed of old and new tables: refused. So
  // is one that holds a file twice (which copy would stay is no choice to
  // leave to the unpacking), or a table that is no header and whole records
  // (cut short): each refused before the first file of the project changes.
  const std::vector<BackupMember> members = backupMembers(*p);
  std::vector<bool> found(members.size(), false);
  auto take = [&members, &found](size_t i, uint32_t length, std::string& folder) {
    const BackupMember& m = members[i];
    if (found[i]) {
      refuseRestore(FILEPROJ_RESTORE_MEMBER_TWICE, m.name);
      return false;
    }
    if (m.table && (length < m.headerLen || (length - m.headerLen) % m.recordLen != 0)) {
      refuseRestore(FILEPROJ_RESTORE_TABLE_CUT, m.name);
      return false;
    }
    folder = m.folder;
    found[i] = true;
    return true;
  };
  // Members are placed only once the backup passed its own check whole.
  bool checkedWhole = false;
  auto place = [&members, &take, &checkedWhole](const std::string& stored, const std::string& name, uint32_t length,
                                                std::string& folder) {
    checkedWhole = true;
    for (size_t i = 0; i < members.size(); ++i)
      if (platform::sameName(members[i].name, stored)) return take(i, length, folder);
    for (size_t i = 0; i < members.size(); ++i) {
      const std::string resolved = memberNameOf(members[i].name);
      if (!resolved.empty() && platform::sameName(resolved, name)) return take(i, length, folder);
    }
    refuseRestore(FILEPROJ_RESTORE_FOREIGN_MEMBER, stored);
    return false;
  };
  auto complete = [&members, &found]() {
    for (size_t i = 0; i < members.size(); ++i)
      if (!found[i]) {
        refuseRestore(FILEPROJ_RESTORE_MEMBER_MISSING, members[i].name);
        return false;
      }
    return true;
  };
  // The note goes on the disk before the first file of the restore is
  // made, and says the files are going into place once their moves are
  // journaled, before the first of them.
  const std::string note = restoreNotePath(*p);
  if (!writeRestoreNote(note, chosen)) {
    // A note begun is taken away; what stands in its place that is no
    // file of the restore's (a link, a pipe, a folder) is left alone.
    const uint32_t failed = platform::lastError();
    if (!platform::refusedForWhatStands(failed)) ZemtaDeleteFile(note.c_str());
    platform::setLastError(failed);
    return -1;
  }
  auto placing = [&note]() { return markRestorePlacing(note); };
  int32_t restored = apartFileOf(chosen.c_str(), restoreFolder.c_str(), place, complete, placing);
  if (restored < 0 && apartPending(restoreFolder.c_str())) {
    // Moves journaled and not all done: the next open puts the backup's
    // files in place, and tells of the restore its note keeps.
    refuseRestore(FILEPROJ_RESTORE_NOT_TAKEN_UP, {});
    return -1;
  }
  if (restored < 0) {
    // Nothing of the project was replaced: the note of the restore goes.
    const uint32_t failed = platform::lastError();
    dropRestoreNote(note);
    platform::setLastError(failed);
    // A backup there that failed before any member was placed failed its
    // own check (its end entry, its CRC, its head): it is no whole backup.
    // Something in the place of a file of the restore's own (its journal)
    // is that, not the backup's fault.
    if (!checkedWhole && restoreRefusal == FILEPROJ_RESTORE_NOT_REFUSED &&
        !platform::refusedForWhatStands(platform::lastError())) {
      const uint32_t error = platform::lastError();
      if (platform::fileExists(chosen)) refuseRestore(FILEPROJ_RESTORE_DAMAGED, {});
      platform::setLastError(error);
    }
    return -1;
  }
  // From here the backup's files are in place: a failure is no refusal.
  refuseRestore(FILEPROJ_RESTORE_NOT_TAKEN_UP, {});

  if (callback) callback(p->folder.c_str());

  for (auto& entry : p->tables) {
    Table* t = checkedTable(entry.table);
    if (!t) return -1;
    if (!reloadTable(*t)) return -1;
    store::tellTableResized(entry.table, 0);
    // Composite indexes are not in a backup: rebuild any that no longer
    // agree with the restored records.
    for (size_t i = 0; i < t->indexes.size(); ++i)
      if (t->indexes[i].own() && t->indexes[i].composite() &&
          FileIdxCheck(entry.table, static_cast<int32_t>(i), FILEIDX_CHECK_REBUILD, nullptr) < 0)
        return -1;
  }
  // The last change of the restore is done: its note goes, unless the
  // caller's work on the restored project is still to come. A failure to
  // remove it is no failed restore (the next open tells it whole).
  if (!leaveRestoreNote) dropRestoreNote(note);
  refuseRestore(FILEPROJ_RESTORE_NOT_REFUSED, {});
  return restored;
}

ZEMTA_API int32_t FileProjRestoreStopped(FileProjHandle handle, char* backup, int32_t size) {
  if (backup && size > 0) backup[0] = '\0';
  if (FileProjCheckHandle(handle) < 0) return -1;
  Project* p = findProject(handle);
  if (!p) return -1;
  const std::string note = restoreNotePath(*p);
  if (!ZemtaFileExists(note.c_str())) return FILEPROJ_RESTORE_NOT_STOPPED;
  std::string text;
  const ZemtaFileHandle file =
      ZemtaOpenFileWait(note.c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ, ZEMTA_OPEN_EXISTING, 0, nullptr,
                        nullptr, nullptr, 0);
  if (file == 0) return -1;
  const int64_t length = ZemtaGetFileSize64(file);
  text.resize(length > 0 ? static_cast<size_t>(std::min<int64_t>(length, kNoteMaxSize)) : 0);
  uint32_t done = 0;
  const bool read = text.empty() || ZemtaReadFileAt(file, 0, text.data(), static_cast<uint32_t>(text.size()), &done);
  ZemtaCloseFile(file);
  if (!read) return -1;
  text.resize(done);
  // A note the kill cut before its state byte is of a restore that had
  // replaced nothing yet; its backup is named only when its line is whole.
  const bool placing = text.compare(0, kNoteStateAt, kNoteMark) == 0 && text.size() > kNoteStateAt &&
                       text[kNoteStateAt] == '1';
  const size_t from = kNoteStateAt + 2;
  const size_t end = text.size() > from ? text.find('\n', from) : std::string::npos;
  if (text.compare(0, kNoteStateAt, kNoteMark) == 0 && end != std::string::npos && backup && size > 0) {
    const size_t n = std::min(end - from, static_cast<size_t>(size - 1));
    std::memcpy(backup, text.data() + from, n);
    backup[n] = '\0';
  }
  return placing ? FILEPROJ_RESTORE_STOPPED_PLACED : FILEPROJ_RESTORE_STOPPED_BEFORE;
}

ZEMTA_API int32_t FileProjRestoreLeaveNote(int32_t leave) {
  const int32_t was = leaveRestoreNote ? 1 : 0;
  leaveRestoreNote = leave != 0;
  return was;
}

ZEMTA_API int32_t FileProjRestoreNoteDone(FileProjHandle handle) {
  if (FileProjCheckHandle(handle) < 0) return -1;
  Project* p = findProject(handle);
  if (!p) return -1;
  return dropRestoreNote(restoreNotePath(*p)) ? 0 : -1;
}
