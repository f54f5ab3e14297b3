// The main of every test program: it sets the environment the tests are
// written for (no display, a local time of its own, folders inside the build
// tree) before anything reads it, so a test program behaves the same under
// CTest, by hand or in a debugger.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/build_paths.h"
#include "platform/base/power.h"

namespace {

// CTest runs test programs side by side. Each gets folders of its own for
// what a running program keeps per user: its profile (settings), the
// machine-wide profile and its runtime folder (published windows, sockets),
// so that one program's settings never leak into another's. A program started
// by a test (a peer process) inherits its parent's folders. The data folder
// stays shared: tests keep caches there that they make atomically.
void useOwnFolders() {
  std::string own;
  if (const char* inherited = std::getenv("VARNEX_TEST_PROCESS_DIR")) {
    own = inherited;
  } else {
    own = std::string(VARNEX_TEST_PROCESSES_DIR) + "/" + std::to_string(::getpid());
    std::filesystem::create_directories(own + "/config");
    std::filesystem::create_directories(own + "/machine");
    ::mkdir((own + "/runtime").c_str(), 0700);
    setenv("VARNEX_TEST_PROCESS_DIR", own.c_str(), 1);
    static std::string removeAtExit = own;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
  }
  setenv("XDG_RUNTIME_DIR", (own + "/runtime").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (own + "/config").c_str(), 1);
  setenv("VARNEX_MACHINE_CONFIG", (own + "/machine").c_str(), 1);
}

// A register's day ends at local midnight: a sale rung after it goes to the
// next day's file with receipt 1. A test that meets midnight half way would
// find its sales in two days, so each test program runs in a fixed zone where
// it starts at midday, half a day from either midnight. A program started by
// a test inherits the zone, and so reads the same day. The offset is whole
// minutes east of UTC, as the register writes it.
void useZoneOfMidday() {
  if (std::getenv("VARNEX_TEST_PROCESS_DIR")) return;  // a peer keeps its parent's zone
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t minuteOfDay = (now / 60) % (24 * 60);
  int64_t east = 12 * 60 - minuteOfDay;  // -12 h .. +12 h
  const char sign = east >= 0 ? '-' : '+';  // POSIX counts west of UTC
  if (east < 0) east = -east;
  char zone[32];
  std::snprintf(zone, sizeof zone, "VXT%c%02d:%02d", sign, static_cast<int>(east / 60), static_cast<int>(east % 60));
  setenv("TZ", zone, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Always offscreen; a program may give the offscreen platform its own
  // screens ("offscreen:configfile=...", set by CTest).
  const char* platformName = std::getenv("QT_QPA_PLATFORM");
  if (!platformName || std::strncmp(platformName, "offscreen:", 10) != 0) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("XDG_DATA_HOME", VARNEX_TEST_DATA_DIR, 1);
  useZoneOfMidday();
  useOwnFolders();
  tzset();
  // No test powers the machine off: the request is refused unless a test
  // answers it itself.
  platform::setPowerOffRunner([](std::string* reason) {
    *reason = "a test program never powers the machine off";
    return false;
  });
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
