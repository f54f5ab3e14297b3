// A claim on a folder for the life of a process's use of it.
#pragma once

#include <string>

namespace platform {

// A claim on a folder for as long as the object holds it: an advisory lock
// on a file of the given name in the folder (made, empty, when missing). A
// second claim on the same folder, from this process or another, fails
// until the first is released or its process ends; nothing else in the
// folder is touched either way.
//
// The file also says how the last use of the folder ended: a holder marks
// its use begun before it writes anything in the folder, and ended once all
// it wrote there is on the disk. A use that was killed, lost its power or
// could not put its files on the disk leaves the mark begun, and the next
// claim finds it so. The mark is a word written in place and synced; a
// file made by the claim holds no word, so a folder claimed for the first
// time counts as one whose last use did not end well.
class FolderClaim {
 public:
  FolderClaim() = default;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim() { release(); }
  // False with the last error set: 32 when another claim holds the folder.
  bool claim(const std::string& folder, const std::string& name);
  void release();
  bool held() const { return fd_ >= 0; }
  // Whether the last use before this claim marked its end (read at the
  // claim).
  bool lastUseEnded() const { return lastUseEnded_; }
  // The mark written and synced: false with the last error set (a disk that
  // refuses it), the mark then as it was.
  bool markUseBegun();
  bool markUseEnded();

 private:
  bool mark(const char* word);
  int fd_ = -1;
  std::string path_;
  bool lastUseEnded_ = false;
};

// A waiter's turn at the files of a folder: an advisory lock on the folder
// itself, which one open at a time holds. A process that has waited for the
// folder's files asks for the turn; the others, before they take the files
// up again, look whether somebody holds it and let that waiter in first.
// Nothing is written, and a folder whose lock cannot be taken (a file
// system without locks) gives no turn to anybody: the waits go on as
// without it. The lock goes with the object or its process.
class FolderTurn {
 public:
  FolderTurn() = default;
  FolderTurn(const FolderTurn&) = delete;
  FolderTurn& operator=(const FolderTurn&) = delete;
  ~FolderTurn() { release(); }
  // True when this object holds the turn on the folder (already, or now).
  bool ask(const std::string& folder);
  bool held() const { return fd_ >= 0; }
  void release();
  // Whether an open of the folder holds the turn (one of another process,
  // or another object's of this one).
  static bool heldElsewhere(const std::string& folder);

 private:
  int fd_ = -1;
};

}  // namespace platform
