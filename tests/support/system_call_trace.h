// Every system call of this process that names a file, seen from outside it
// by strace attached to the process (each of its threads, and those it
// starts) while a piece of work runs: what the program, its libraries and
// the libraries they load really ask of the files, whoever asks.
//
//   SystemCallTrace trace;
//   ASSERT_TRUE(trace.start()) << trace.error();
//   ... the work ...
//   const std::vector<TracedCall> calls = trace.stop();
//
// The calls are those that open, make, cut, change the mode or owner or
// times of, rename, link or remove a file by its name. Paths are as the
// call named them, made whole from the folder a descriptor names
// (openat(dirfd, "name")) or from the working folder.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct TracedCall {
  double time = 0;  // seconds since 1970, as the call began
  int thread = 0;
  std::string name;                // "openat", "rename", ...
  std::vector<std::string> paths;  // the one or two paths the call names
  std::string flags;               // the open flags, or the call's AT_ flags
  std::string line;                // as strace wrote it
};

class SystemCallTrace {
 public:
  SystemCallTrace() = default;
  ~SystemCallTrace();
  SystemCallTrace(const SystemCallTrace&) = delete;
  SystemCallTrace& operator=(const SystemCallTrace&) = delete;

  // Starts strace on this process and returns once every thread is traced;
  // false with error() saying why (no strace, no right to trace).
  bool start();
  // Ends the trace (strace lets the process go) and gives what it saw, in
  // the order the calls began.
  std::vector<TracedCall> stop();
  const std::string& error() const { return error_; }

 private:
  int tracer_ = -1;
  std::string output_;  // strace's files, one a thread: <output_>.<thread>
  std::string error_;
};

// Why a call on a file could go through a symbolic link in the file's
// place, or wait on a named pipe there: empty when it could do neither.
// Opens of a folder (O_DIRECTORY), opens that make the file and fail when
// anything stands there (O_CREAT|O_EXCL), renames, links and removals
// follow nothing.
std::string followsOrWaits(const TracedCall& call);

// The calls whose paths lie below folder (a native path from the root).
std::vector<TracedCall> callsBelow(const std::vector<TracedCall>& calls, const std::string& folder);

}  // namespace testing_support
