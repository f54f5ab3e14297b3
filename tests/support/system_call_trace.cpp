#include "support/system_call_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// The calls that name a file to open, make, cut, change or remove.
constexpr char kCalls[] =
    "open,openat,openat2,creat,truncate,chmod,fchmodat,chown,lchown,fchownat,rename,renameat,renameat2,"
    "link,linkat,symlink,symlinkat,unlink,unlinkat,mknod,mknodat,utime,utimes,utimensat,futimesat";

// A string argument as strace writes it ("..." with C escapes), its bytes.
std::string unquote(const std::string& text) {
  std::string out;
  if (text.size() < 2 || text.front() != '"') return out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 2 >= text.size()) {
      out += c;
      continue;
    }
    c = text[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'x': {
        const std::string hex = text.substr(i + 1, 2);
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int value = 0, digits = 0;
          while (digits < 3 && i < text.size() - 1 && text[i] >= '0' && text[i] <= '7') {
            value = value * 8 + (text[i] - '0');
            ++i, ++digits;
          }
          --i;
          out += static_cast<char>(value);
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The call's arguments, split at the commas between them (not those inside
// a string, a structure or an array).
std::vector<std::string> arguments(const std::string& inside) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < inside.size()) current += inside[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    if (c == '}' || c == ']' || c == ')' || c == '>') --depth;
    if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      if (i + 1 < inside.size() && inside[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) args.push_back(current);
  return args;
}

// The folder a descriptor argument names: "AT_FDCWD</here>" or "3</there>".
std::string descriptorFolder(const std::string& arg) {
  const size_t open = arg.find('<');
  if (open == std::string::npos || arg.back() != '>') return {};
  return arg.substr(open + 1, arg.size() - open - 2);
}

std::string whole(const std::string& folder, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return folder.empty() ? name : folder + "/" + name;
}

// One line of strace's output as a call, or none (a signal, a call cut
// short by the end of the trace, a call of another kind).
bool parse(const std::string& written, int thread, TracedCall* call) {
  // "<seconds>.<microseconds> <call>(...) = <result>"
  const size_t space = written.find(' ');
  if (space == std::string::npos) return false;
  call->time = std::strtod(written.c_str(), nullptr);
  const std::string line = written.substr(space + 1);
  const size_t open = line.find('(');
  if (open == std::string::npos || open == 0 || line.compare(0, 3, "---") == 0 || line.compare(0, 3, "+++") == 0)
    return false;
  // The arguments end at the last ") = " (a string may hold either).
  const size_t close = line.rfind(") = ");
  if (close == std::string::npos || close < open) return false;
  call->thread = thread;
  call->name = line.substr(0, open);
  call->line = line;
  call->paths.clear();
  call->flags.clear();
  const std::vector<std::string> args = arguments(line.substr(open + 1, close - open - 1));
  auto path = [&](size_t folderArg, size_t nameArg) {
    if (nameArg >= args.size() || args[nameArg].empty() || args[nameArg][0] != '"') return;
    const std::string folder = folderArg < args.size() ? descriptorFolder(args[folderArg]) : std::string();
    call->paths.push_back(whole(folder, unquote(args[nameArg])));
  };
  auto flagsAt = [&](size_t at) {
    if (at < args.size()) call->flags = args[at];
  };
  const std::string& n = call->name;
  const size_t none = static_cast<size_t>(-1);
  if (n == "open" || n == "creat" || n == "truncate" || n == "chmod" || n == "chown" || n == "lchown" ||
      n == "unlink" || n == "utime" || n == "utimes") {
    path(none, 0);
    if (n == "open") flagsAt(1);
    if (n == "lchown") call->flags = "AT_SYMLINK_NOFOLLOW";
  } else if (n == "openat" || n == "openat2") {
    path(0, 1);
    flagsAt(2);
  } else if (n == "fchmodat") {
    path(0, 1);
    flagsAt(3);  // the call itself takes none; its newer form does
  } else if (n == "unlinkat" || n == "mknodat") {
    path(0, 1);
    if (n == "unlinkat") flagsAt(2);
  } else if (n == "fchownat") {
    path(0, 1);
    flagsAt(4);
  } else if (n == "utimensat" || n == "futimesat") {
    path(0, 1);
    if (n == "utimensat") flagsAt(3);
  } else if (n == "rename" || n == "link" || n == "symlink") {
    if (n != "symlink") path(none, 0);
    path(none, 1);
  } else if (n == "renameat" || n == "renameat2" || n == "linkat") {
    path(0, 1);
    path(2, 3);
    if (n != "renameat") flagsAt(4);
  } else if (n == "symlinkat") {
    path(1, 2);
  } else if (n == "mknod") {
    path(none, 0);
  } else {
    return false;
  }
  // A path relative to the working folder that strace did not name.
  for (std::string& p : call->paths)
    if (!p.empty() && p[0] != '/') p = (fs::current_path() / p).lexically_normal().string();
  return !call->paths.empty();
}

bool has(const std::string& flags, const char* flag) {
  const std::string f = flag;
  for (size_t at = flags.find(f); at != std::string::npos; at = flags.find(f, at + 1)) {
    const bool startOk = at == 0 || flags[at - 1] == '|' || flags[at - 1] == '{' || flags[at - 1] == '=';
    const size_t end = at + f.size();
    const bool endOk = end == flags.size() || flags[end] == '|' || flags[end] == ',' || flags[end] == '}';
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

SystemCallTrace::~SystemCallTrace() {
  if (tracer_ > 0) stop();
}

bool SystemCallTrace::start() {
  static std::atomic<int> serial{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("varnex-trace-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  output_ = (folder / "calls").string();
  const std::string errors = (folder / "strace.err").string();
  // A system that lets a process be traced only by its ancestors lets this
  // one be traced by the strace it starts.
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> words = {"strace", "-ttt", "-ff", "-qq", "-y", "-s", "4096", "-e", std::string("trace=") + kCalls,
                                    "-o", output_, "-p", self};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "strace", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error_ = "strace cannot be started (scripts/install-deps.sh installs it)";
    return false;
  }
  tracer_ = pid;
  // Every thread of the process traced, as its status tells.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(tracer_, &status, WNOHANG) == tracer_) {
      tracer_ = -1;
      std::ifstream in(errors);
      error_ = "strace ended at once: " + std::string(std::istreambuf_iterator<char>(in), {});
      return false;
    }
    bool all = true;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
      std::ifstream status(task.path() / "status");
      std::string line;
      bool traced = false;
      while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) traced = std::stoi(line.substr(10)) == tracer_;
      all = all && traced;
    }
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error_ = "strace did not take every thread of the process";
  stop();
  return false;
}

std::vector<TracedCall> SystemCallTrace::stop() {
  std::vector<TracedCall> calls;
  if (tracer_ <= 0) return calls;
  ::kill(tracer_, SIGINT);
  int status = 0;
  ::waitpid(tracer_, &status, 0);
  tracer_ = -1;
  const fs::path folder = fs::path(output_).parent_path();
  std::error_code ec;
  std::map<int, fs::path> files;  // in the threads' order
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("calls.", 0) == 0) files[std::stoi(name.substr(6))] = entry.path();
  }
  for (const auto& [thread, path] : files) {
    std::ifstream in(path);
    std::string line;
    TracedCall call;
    while (std::getline(in, line))
      if (parse(line, thread, &call)) calls.push_back(call);
  }
  fs::remove_all(folder, ec);
  std::stable_sort(calls.begin(), calls.end(),
                   [](const TracedCall& a, const TracedCall& b) { return a.time < b.time; });
  return calls;
}

std::string followsOrWaits(const TracedCall& call) {
  const std::string& n = call.name;
  const std::string& f = call.flags;
  if (n == "open" || n == "openat" || n == "openat2") {
    if (has(f, "O_DIRECTORY") || has(f, "O_PATH") || (has(f, "O_CREAT") && has(f, "O_EXCL"))) return {};
    std::string why;
    if (!has(f, "O_NOFOLLOW") && !has(f, "RESOLVE_NO_SYMLINKS")) why = "opened through a link in its place";
    if (!has(f, "O_NONBLOCK")) why += std::string(why.empty() ? "" : ", ") + "waits on a pipe in its place";
    return why;
  }
  if (n == "creat") return "made through a link in its place, waits on a pipe in its place";
  if (n == "truncate") return "cut through a link in its place";
  if (n == "chmod" || n == "chown" || n == "utime" || n == "utimes" || n == "futimesat")
    return "changed through a link in its place";
  if ((n == "fchmodat" || n == "fchownat" || n == "utimensat") && !has(f, "AT_SYMLINK_NOFOLLOW") &&
      !has(f, "AT_EMPTY_PATH"))
    return "changed through a link in its place";
  if (n == "linkat" && has(f, "AT_SYMLINK_FOLLOW")) return "linked through a link in its place";
  return {};
}

std::vector<TracedCall> callsBelow(const std::vector<TracedCall>& calls, const std::string& folder) {
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  std::vector<TracedCall> below;
  for (const TracedCall& call : calls) {
    bool any = false;
    for (const std::string& path : call.paths) any = any || path.rfind(prefix, 0) == 0 || path == folder;
    if (any) below.push_back(call);
  }
  return below;
}

}  // namespace testing_support
