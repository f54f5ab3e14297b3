// The layer's PDF files that must be whole or not at all, written on a real
// full disk (a small tmpfs): a receipt of the roll printer printed again
// over itself, and the operation manual set again from its HTML. The file
// under the name keeps what it had, nothing else is left beside it, and
// once the disk has room the same write puts the new file in place.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/system_info.h"
#include "platform/ui/document_pdf.h"
#include "platform/ui/roll_printer.h"
#include "support/in_place.h"
#include "support/kill_loop.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::fileBytes;

class StagedPdfTest : public UiTest {};

// The names in a folder, but the disk's filler.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
  return names;
}

bool whole(const std::string& pdf) {
  return pdf.size() > 4096 && pdf.rfind("%PDF-", 0) == 0 && pdf.find("%%EOF", pdf.size() - 16) != std::string::npos;
}

// The two writers of such files, each writing version n of its file into
// folder: a receipt of the roll printer printed again over itself, and the
// manual set again from an HTML file of manualLines paragraphs.
struct Writer {
  const char* what;
  fs::path file;
  std::function<bool(int version)> write;
};
std::vector<Writer> writersInto(const fs::path& folder, testing_support::TempFolder& temp, int manualLines) {
  std::string html = "<html><head><title>manual</title></head><body><h1>manual</h1>";
  for (int i = 0; i < manualLines; ++i) html += "<p>line " + std::to_string(i) + " of the manual</p>";
  return {
      {"a receipt printed again over itself", folder / "receipt-1.pdf",
       [folder](int version) {
         platform::ui::RollPaper paper;
         const auto caps = platform::ui::probePrinter("", folder.string(), paper);
         auto job = platform::ui::RollPrintJob::open(caps, folder.string(), "receipt-1", "receipt", paper);
         if (!job) return false;
         for (int32_t line = 0; line < 60; ++line)
           job->textOut(0, line * 30, "receipt line " + std::to_string(line) + " print " + std::to_string(version),
                        12);
         return job->finish();
       }},
      {"the manual set again", folder / "manual.pdf",
       [folder, &temp, html](int version) {
         std::string reason;
         temp.write("manual.html", html + "<p>version " + std::to_string(version) + "</p></body></html>");
         return platform::ui::writeHtmlAsPdf(temp.file("manual.html"), (folder / "manual.pdf").string(), reason);
       }},
  };
}

TEST_F(StagedPdfTest, FullDiskLeavesTheFileUnderItsNameAsItWas) {
  testing_support::TempFolder temp;
  const fs::path folder = fs::path(temp.path()) / "disk";
  varnex_test::SmallDisk disk(folder, 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "a full disk is played on a tmpfs mount, which needs root";
  const std::vector<Writer> writers = writersInto(folder, temp, 400);
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.what);
    ASSERT_TRUE(writer.write(1));
    const std::string first = fileBytes(writer.file.string());
    ASSERT_TRUE(whole(first)) << first.size();

    // Room for one page: the new file fails after its first 4,096 bytes.
    ASSERT_TRUE(disk.leave(4096));
    EXPECT_FALSE(writer.write(2));
    EXPECT_EQ(platform::lastError(), platform::kErrorDiskFull);
    const std::string kept = fileBytes(writer.file.string());
    EXPECT_TRUE(kept == first) << "the file has " << kept.size() << " bytes, not its " << first.size();
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{writer.file.filename().string()});

    disk.spaceBack();
    ASSERT_TRUE(writer.write(3));
    const std::string again = fileBytes(writer.file.string());
    EXPECT_TRUE(whole(again)) << again.size();
    EXPECT_TRUE(again != first);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{writer.file.filename().string()});
    fs::remove(writer.file);
  }
}

// Something else at the staged name of a receipt printed again or of the
// manual set again (a link to a file elsewhere or to nothing, a second name
// of a file elsewhere, a named pipe, a folder): the write is refused at once
// with the door's error for it, never waiting on the pipe and never cutting
// or writing the file elsewhere, and the file under its name keeps what it
// had. Once it is taken away, the same write puts the new file in place.
TEST_F(StagedPdfTest, SomethingElseAtTheStagedNameIsRefusedAndNothingElsewhereChanges) {
  testing_support::TempFolder temp;
  const fs::path folder = fs::path(temp.path()) / "receipts", elsewhere = fs::path(temp.path()) / "elsewhere";
  fs::create_directories(folder);
  const std::vector<Writer> writers = writersInto(folder, temp, 20);
  const std::string staged = "." + platform::hostName() + "." + std::to_string(::getpid()) + ".part";
  for (const Writer& writer : writers) {
    ASSERT_TRUE(writer.write(1));
    const std::string old = fileBytes(writer.file.string());
    for (const varnex_test::InPlace kind : varnex_test::kEveryInPlace) {
      SCOPED_TRACE(std::string(writer.what) + ": " + varnex_test::inPlaceName(kind));
      const fs::path at = folder / ("." + writer.file.filename().string() + staged);
      std::optional<varnex_test::PlantedInPlace> planted;
      planted.emplace(at, kind, elsewhere);
      auto writing = std::async(std::launch::async, [&] {
        const bool written = writer.write(2);
        return std::make_pair(written, platform::lastError());
      });
      if (writing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the write waits on what stands at the staged name";
        std::ofstream(at).put('x');  // a writer lets the open go on
      }
      const auto [written, error] = writing.get();
      EXPECT_FALSE(written);
      EXPECT_EQ(error, varnex_test::inPlaceError(kind));
      EXPECT_EQ(planted->changedOutside(), "");
      EXPECT_TRUE(fileBytes(writer.file.string()) == old) << "the file under the name changed";
      planted.reset();
      fs::remove_all(at);
      fs::remove_all(elsewhere);
    }
    ASSERT_TRUE(writer.write(3));
    EXPECT_TRUE(whole(fileBytes(writer.file.string())));
  }
}

// A process id that ran and has ended.
long endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A receipt printed again over itself and the manual set again, killed at
// each step of the write: the name holds the file as it was, or the new one
// whole. What the killed print staged goes at the next print into the
// folder, as its process no longer runs on this machine; a staged file of a
// process that runs stays, and so do those of another machine sharing the
// folder and those whose name tells no machine, whatever their process.
TEST_F(StagedPdfTest, KilledWhileWritingLeavesTheOldFileOrTheNewWhole) {
  testing_support::TempFolder temp;
  const fs::path folder = fs::path(temp.path()) / "receipts";
  const std::vector<Writer> writers = writersInto(folder, temp, 100);
  const std::string host = platform::hostName();
  ASSERT_FALSE(host.empty());
  const std::string ended = std::to_string(endedProcess());
  // A print of another register that runs now, one of another machine whose
  // process id is no process here, and one in the form without a machine:
  // each is left to its writer.
  const std::vector<std::string> others = {
      ".receipt-9.pdf." + host + "." + std::to_string(::getppid()) + ".part",
      ".receipt-9.pdf.other-" + host + "." + ended + ".part",
      ".receipt-9.pdf." + ended + ".part",
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.what);
    fs::create_directories(folder);
    for (const std::string& other : others)
      testing_support::writeFileBytes((folder / other).string(), "staged by another print");
    std::vector<std::string> alone = others;
    alone.push_back(writer.file.filename().string());
    std::sort(alone.begin(), alone.end());
    ASSERT_TRUE(writer.write(1));
    const std::string old = fileBytes(writer.file.string());
    ASSERT_TRUE(whole(old));
    auto again = [&] {
      varnex_test::watchWrites();
      writer.write(2);
    };
    const varnex_test::Writes writes = varnex_test::countWrites(again);
    ASSERT_EQ(writes.size(), 2u);  // the data, then the name
    for (const varnex_test::KillPoint& at : varnex_test::everyKillPoint(writes)) {
      SCOPED_TRACE(at.text());
      testing_support::writeFileBytes(writer.file.string(), old);
      ASSERT_TRUE(varnex_test::killedAt(at, again));
      const std::string kept = fileBytes(writer.file.string());
      EXPECT_TRUE(kept == old) << kept.size() << " bytes under the name, not the " << old.size() << " it had";
      // The killed print left its staged file (killed before the name, it
      // was never put in place); the next print removes it.
      std::vector<std::string> left = namesIn(folder);
      std::sort(left.begin(), left.end());
      ASSERT_EQ(left.size(), alone.size() + 1) << ::testing::PrintToString(left);
      EXPECT_EQ(std::count_if(left.begin(), left.end(),
                              [&](const std::string& name) { return name.find(".pdf." + host + ".") != std::string::npos; }),
                2)
          << "the killed print's staged file names this machine: " << ::testing::PrintToString(left);
      ASSERT_TRUE(writer.write(3));
      left = namesIn(folder);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, alone);
      EXPECT_TRUE(whole(fileBytes(writer.file.string())));
    }
    // Not killed: the new file whole under the name.
    testing_support::writeFileBytes(writer.file.string(), old);
    again();
    const std::string made = fileBytes(writer.file.string());
    EXPECT_TRUE(whole(made) && made != old) << made.size();
    fs::remove_all(folder);
  }
}

}  // namespace
