#include "platform/base/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

using testing_support::ScopedEnvironment;
using testing_support::TempFolder;
using testing_support::waitUntil;

// The desktop's opener played by a script on PATH: it notes the document it
// was given and its own process id, then ends with the status given.
void writeOpener(const TempFolder& folder, int status) {
  folder.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n%s\\n' \"$1\" \"$$\" > \"" + folder.file("opened.part") +
                                   "\"\nmv \"" + folder.file("opened.part") + "\" \"" + folder.file("opened") +
                                   "\"\nexit " + std::to_string(status) + "\n");
  ::chmod(folder.file("bin/xdg-open").c_str(), 0755);
}

// A document opens with the desktop's opener, handed its path; an opener
// that ends with a failure is told back, one that succeeds is not.
TEST(OpenDocument, TheOpenerGetsThePathAndItsFailureIsReported) {
  for (int status : {0, 3}) {
    SCOPED_TRACE(status);
    TempFolder folder;
    writeOpener(folder, status);
    ScopedEnvironment path("PATH", folder.file("bin") + ":/usr/bin:/bin");
    folder.write("hlp/Manual Book.pdf", "%PDF-1.4\n");
    std::atomic<int> failures{0};
    ASSERT_TRUE(platform::openDocument(folder.file("hlp\\Manual Book.pdf"), [&]() { ++failures; }));
    ASSERT_TRUE(waitUntil([&]() { return !folder.read("opened").empty(); }));
    const std::string opened = folder.read("opened");
    const size_t end = opened.find('\n');
    EXPECT_EQ(opened.substr(0, end), folder.file("hlp/Manual Book.pdf"));
    if (status != 0) {
      EXPECT_TRUE(waitUntil([&]() { return failures == 1; }));
    } else {
      // The opener reaped, and no failure told after it.
      const pid_t pid = std::stoi(opened.substr(end + 1));
      ASSERT_TRUE(waitUntil([&]() { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
      EXPECT_FALSE(waitUntil([&]() { return failures != 0; }, 200));
    }
  }
}

// A missing document, or no opener on the machine: false at once, the
// missing document with error 2.
TEST(OpenDocument, MissingDocumentOrOpener) {
  TempFolder folder;
  writeOpener(folder, 0);
  {
    ScopedEnvironment path("PATH", folder.file("bin") + ":/usr/bin:/bin");
    EXPECT_FALSE(platform::openDocument(folder.file("none.pdf")));
    EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
  }
  folder.write("manual.pdf", "%PDF-1.4\n");
  ScopedEnvironment path("PATH", folder.file("nothing-here"));
  EXPECT_FALSE(platform::openDocument(folder.file("manual.pdf")));
  EXPECT_FALSE(platform::fileExists(folder.file("opened")));
}

}  // namespace
