// The descriptors this layer opened itself, told apart from those another
// library of the process (the SQLite driver behind the ODBC link, Qt) opened.
//
// A process's byte locks of the classic kind (F_SETLK, which SQLite takes on
// its database and its -wal and -shm) go, every one of them on a file, when
// the process closes ANY descriptor of that file. This layer's own files
// keep their sharing with open file description locks, which only their own
// descriptor's close drops; but a sync or a check that opens a file another
// library holds, and closes it again, takes that library's locks away: a
// database then takes itself for its file's only user, and deletes or cuts
// its companions under the connection that still uses them.
//
// So every regular file this layer opens goes through openOwn and closeOwn,
// which keep the list; otherHolds answers whether a descriptor not on it
// holds a file, and closeUnlessOtherHolds keeps a descriptor of such a file
// open (parked) until the other library has let the file go.
#pragma once

#include <sys/types.h>

#include <utility>
#include <vector>

namespace platform {

// ::open, the descriptor noted as this layer's own (the note and the open
// are one step for otherHolds). -1 with errno as ::open leaves it.
int openOwn(const char* path, int flags, mode_t mode = 0);
// ::close of a descriptor openOwn gave, its note taken away with it.
void closeOwn(int fd);
// Notes as this layer's own a descriptor that ::open gave it elsewhere.
void noteOwn(int fd);

// Whether this process holds the file (device, inode) open through a
// descriptor this layer did not open: 1 or 0; -1 with errno set when the
// process's descriptors cannot be listed (nothing is known of the file).
int otherHolds(dev_t device, ino_t inode);
// closeOwn, unless a descriptor this layer did not open holds the same file
// (or that cannot be known): then the descriptor stays open, and is closed
// by a later call here once the file is no longer held so.
void closeUnlessOtherHolds(int fd);

// otherHolds of several files (device, inode) with the process's
// descriptors listed once: (*held)[i] for files[i]. False with errno set
// when they cannot be listed.
bool othersHold(const std::vector<std::pair<dev_t, ino_t>>& files, std::vector<bool>* held);
// closeUnlessOtherHolds of each descriptor, with one listing for all.
void closeEachUnlessOtherHolds(const std::vector<int>& fds);

// A descriptor of a regular file that this layer did not open (another
// library's), with the file it holds and that file's count of names.
struct OtherDescriptor {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t names = 0;
};
// Every such descriptor of the process, in one listing: false with errno set
// when the process's descriptors cannot be listed.
bool otherDescriptors(std::vector<OtherDescriptor>* out);

}  // namespace platform
