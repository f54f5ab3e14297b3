// Forcing a folder's entries (files made, renamed or removed in it) to the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Opens the folder and flushes it to the disk: true when done; false with the
// thread's last error set.
bool syncFolder(const std::string& folder);

// Forces to the disk the entries of the folder and of every folder below
// it, and with everyFile the data of every file below it too, as syncFileAt
// does. A file or folder that cannot be opened or synced fails the whole
// (one gone since the listing is nothing to sync): true when every one was
// done; false with the thread's last error set.
bool syncFolderTree(const std::string& folder, bool everyFile);

// Forces one file's data to the disk by its path: true when done (or when
// the file is gone); false with the thread's last error set. A file that
// another library of this process holds open (an SQLite database and its
// -wal and -shm, held by the driver behind the ODBC link) is left alone,
// never opened: closing any descriptor of a file drops every lock of the
// classic kind the process holds on it, and that library syncs its own
// files (own_descriptors.h). True for it.
bool syncFileAt(const std::string& path);
// syncFileAt of each file, in their order, with the process's descriptors
// listed for a batch of files at once rather than at each: true when every
// one was done; false with the thread's last error set (the first failure's),
// the others synced all the same.
bool syncFilesAt(const std::vector<std::string>& paths);

// syncFolderTree of a folder (none when the folder is empty) and
// syncFileAt of further files, run on a thread of its own so that the
// caller goes on meanwhile. One at a time; destroying it waits.
class SyncBeside {
 public:
  SyncBeside() = default;
  ~SyncBeside() { wait(); }
  SyncBeside(const SyncBeside&) = delete;
  SyncBeside& operator=(const SyncBeside&) = delete;

  // Starts the syncs; one already running is waited for first.
  void start(const std::string& folder, bool everyFile, std::vector<std::string> files);
  // Whether syncs were started and are not finished yet (no wait).
  bool running() const { return thread_.joinable() && !finished_->load(std::memory_order_acquire); }
  // Whether syncs were started and not waited for yet.
  bool started() const { return thread_.joinable(); }
  // Waits for the syncs started last: true when every one was done (true
  // when none were started); false with the thread's last error set.
  bool wait();

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
  bool ok_ = true;
  uint32_t error_ = 0;
};

}  // namespace platform
