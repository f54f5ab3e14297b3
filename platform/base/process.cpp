/*
 * Starts other programs without waiting, each in a process group of its own, and reaps every child
 * on a detached thread so none is left a zombie. splitCommandLine turns a Windows-style command
 * line into argv; startReaped maps the program and folder paths, checks the folder, spawns, lowers
 * or raises the priority and passes the wait status to an optional callback. startProcess and
 * openDocument both go through startReaped. openDocument first asks a replaceable opener kept in a
 * function-local static and uses xdg-open only when none is set.
 */
#include "platform/base/process.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/path.h"

extern char** environ;

namespace platform {

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inQuotes = false, have = false;
  for (size_t i = 0; i < commandLine.size(); ++i) {
    char c = commandLine[i];
    // A run of backslashes is counted first: before a quote each pair gives one backslash and an
    // odd one escapes the quote (three then a quote give \"), while two then a quote give one
    // backslash and toggle quoting; anywhere else the run is copied as it stands.
    if (c == '\\') {
      size_t n = 0;
      while (i + n < commandLine.size() && commandLine[i + n] == '\\') ++n;
      if (i + n < commandLine.size() && commandLine[i + n] == '"') {
        current.append(n / 2, '\\');
        if (n % 2) current.push_back('"');
        else inQuotes = !inQuotes;
        // i lands on the quote, and the loop's increment steps past it.
        i += n;
      } else {
        current.append(n, '\\');
        // i stops on the last backslash of the run so the loop's increment moves past it.
        i += n - 1;
      }
      have = true;
    } else if (c == '"') {
      // Setting have here makes an empty "" still count as one argument.
      inQuotes = !inQuotes;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current.push_back(c);
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

namespace {

// Starts the command line; the thread that reaps the child hands its exit
// status (as waitpid gives it) to whenEnded, when there is one.
bool startReaped(const std::string& commandLine, ProcessPriority priority, const std::string& folder,
                 int32_t& processId, std::function<void(int status)> whenEnded) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  if (args.empty()) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  // Only a program given with a separator is mapped; a bare name stays as it is for posix_spawnp
  // to search PATH.
  if (args[0].find_first_of("/\\") != std::string::npos) args[0] = mapPath(args[0]);
  std::string dir = folder.empty() ? std::string() : mapPath(folder);
  if (!dir.empty()) {
    struct stat st;
    // Checking ahead reports a missing folder as path-not-found rather than as a spawn failure.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      setLastError(kErrorPathNotFound);
      return false;
    }
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  // Mapping has already turned '\' into '/', so testing for '/' alone decides between a path and a
  // PATH search.
  int rc = args[0].find('/') != std::string::npos
               ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ)
               : posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    setLastError(errorFromErrno(rc));
    return false;
  }
  int nice = 0;
  switch (priority) {
    case ProcessPriority::Idle: nice = 19; break;
    case ProcessPriority::High: nice = -10; break;
    case ProcessPriority::RealTime: nice = -20; break;
    case ProcessPriority::Normal: break;
  }
  // The nice value is set only once the child is already running.
  if (nice != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice);  // refusal: stays normal
  std::thread([pid, whenEnded = std::move(whenEnded)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (whenEnded) whenEnded(status);
  }).detach();
  processId = static_cast<int32_t>(pid);
  return true;
}

}  // namespace

bool startProcess(const std::string& commandLine, ProcessPriority priority, const std::string& folder,
                  int32_t& processId) {
  return startReaped(commandLine, priority, folder, processId, {});
}

namespace {
DocumentOpener& documentOpener() {
  static DocumentOpener opener;
  return opener;
}
}  // namespace

DocumentOpener setDocumentOpener(DocumentOpener opener) {
  DocumentOpener previous = std::move(documentOpener());
  documentOpener() = std::move(opener);
  return previous;
}

bool openDocument(const std::string& path, std::function<void()> whenFailed) {
  const std::string native = mapPath(path);
  if (!fileExists(native)) {
    setLastError(kErrorFileNotFound);
    return false;
  }
  // A set opener takes the place of xdg-open entirely, so whenFailed is never called on that path.
  if (documentOpener()) return documentOpener()(native);
  std::string quoted = "\"";
  for (char c : native) {
    // Escaping each quote lets splitCommandLine give the path back as one argument: a"b becomes
    // "a\"b".
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  int32_t processId = 0;
  // xdg-open ends with a failure of its own when nothing on the desktop opens
  // the document; while it shows the document it may run on, or be done.
  return startReaped("xdg-open " + quoted, ProcessPriority::Normal, "", processId,
                     [whenFailed = std::move(whenFailed)](int status) {
                       // A child killed by a signal fails this test too, so it also counts as a
                       // failure.
                       if (whenFailed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) whenFailed();
                     });
}

bool killProcess(int32_t processId) {
  // Zero and negative ids are refused, because kill would read them as process groups.
  if (processId <= 0) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  if (::kill(static_cast<pid_t>(processId), SIGKILL) != 0) {
    setLastError(errorFromErrno(errno));
    return false;
  }
  return true;
}

bool processRuns(int32_t processId) {
  if (processId <= 0) return false;
  // Only "no such process" says it has ended: a process we may not signal
  // still runs.
  return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

}  // namespace platform
