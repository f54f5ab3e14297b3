// The file layer's hooks for the tests of what a crash or a failing disk
// leaves behind: they see each write, cut, rename and sync the layer makes
// (platform/base/file.h, folder_sync.h), and may stop the process there or
// fail the sync as a disk's error would. Nothing of the program sets them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// For tests only: asked before every sync of a file's data or a folder's
// entries made through this layer, with its native path; false makes that
// sync fail as a disk's I/O error does, without doing it. Null removes it.
using SyncInterposer = bool (*)(const std::string& path);
void setSyncInterposer(SyncInterposer interposer);
// Whether a sync of the path may go ahead (the interposer's answer; the
// last error set when not): for this layer's own syncs.
bool syncMayGoAhead(const std::string& path);

// For crash tests only: called before every write and every cut of a File
// with the native path and the byte count (0 for a cut). A result below 0
// lets the write go ahead; 0 or more kills the process at once with SIGKILL,
// after writing that many bytes of the data first (a torn write). Null
// removes it.
using WriteInterposer = int32_t (*)(const std::string& path, uint32_t count);
void setWriteInterposer(WriteInterposer interposer);
// For tests only: asked before every write, cut and rename the write
// interposer sees (named points aside), with the same native path and byte
// count. A result other than 0 is the system error code (kErrorDiskFull,
// kErrorAccessDenied as for a read-only disk...) that the write fails with,
// nothing of it done, as a disk that refuses it would fail it. Null removes
// it.
using WriteRefuser = uint32_t (*)(const std::string& path, uint32_t count);
void setWriteRefuser(WriteRefuser refuser);
// For tests only: asked before every read of a File (read, readAt) with its
// native path, the position and the byte count. A result other than 0 is the
// system error code the read fails with, nothing read (kErrorGenFailure, 31,
// for a disk's I/O error, as EIO is told), as a bad block or a disk that
// gives one error and then works again fails it. Null removes it.
using ReadRefuser = uint32_t (*)(const std::string& path, int64_t position, uint32_t count);
void setReadRefuser(ReadRefuser refuser);
// For tests only: asked before every open of a File, every open through
// the files' door (openOwnFile) and every take-back of a File's sharing
// (File::takeBack), with the native path. A result other
// than 0 is the system error code the open or take-back fails with, nothing
// done (kErrorSharingViolation as when another process holds the file,
// kErrorFileNotFound as for a file removed for a moment). Null removes it.
using OpenRefuser = uint32_t (*)(const std::string& path);
void setOpenRefuser(OpenRefuser refuser);

// A write that is no File's goes past the interposer the same way, under a
// name of its own and a count of 0: the commit of an outside database's
// transaction (odbc.cpp) is seen as "<ODBC commit>" before it is asked for
// and as "<ODBC committed>" once the database answered.
void interposeAt(const std::string& what);

}  // namespace platform
