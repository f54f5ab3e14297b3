// Process-wide settings a test changes for its own length and gives back
// as it found them, so that the tests after it, in any order, see what the
// test program set up: an environment variable, the time zone, and the file
// creation mask.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testing_support {

class ScopedEnvironment {
 public:
  // Sets name to value; with no value the variable is removed.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The process's time zone (a POSIX TZ value such as "JST-9"). A test of
// fixed instants written as local times names its zone: each test program
// otherwise runs in a zone of its own (see test_main.cpp).
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    tz_.emplace("TZ", std::string(zone));
    ::tzset();
  }
  ~ScopedZone() {
    tz_.reset();
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<ScopedEnvironment> tz_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace testing_support
