// Journal files: temporary transaction files, the scan for interrupted sales
// and the daily receipt files.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "app/register/engine/sale_files.h"
#include "support/build_paths.h"
#include "app/register/engine/data_file.h"
#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/demo_project.h"
#include "platform/base/clock.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

using namespace varnex::reg;
using varnex_test::DemoProject;
namespace fs = std::filesystem;

namespace {

const char kQuestion1[] =
    "モード '登録１' で、中断された取引が見つかりました。取引を継続しますか?\n"
    "はい　: 中断された取引を継続します\nいいえ: 中断された取引を削除します";

class JournalTest : public DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    temp = folder / "LocDat";
  }
  // A file as a crashed sale leaves it: some line records, written a while ago.
  fs::path leftOver(const std::string& name, int lines = 2, int agoSeconds = 60) {
    fs::path p = temp / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    for (int i = 0; i < lines * 96; ++i) std::fputc(i % 96 == 0 ? 'L' : 0, f);
    std::fclose(f);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(agoSeconds));
    return p;
  }
  FileDBHandle PrfOpen(uint16_t& mode) { return engine->DayFiles().PrfOpen(4, &mode); }
  std::vector<std::string> tempFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp)) {
      const std::string n = e.path().filename().string();
      if (n.size() == 12 && n[0] == 'R' && n.substr(8) == ".log") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path temp;
};

TEST(JournalNames, TemporaryAndReceiptNames) {
  EXPECT_EQ(TempFileName(TempFileLetter(kSaleRegister1), 3), "R1N00003.log");
  EXPECT_EQ(TempFileName(TempFileLetter(kSaleRegister2), 99999), "R2N99999.log");
  EXPECT_EQ(TempFileName(TempFileLetter(kSaleRefund), 100000), "RRN00000.log");
  EXPECT_EQ(TempFileLetter(7), '$');
  EXPECT_EQ(ReceiptFileName(dosDate(2026, 12, 25)), "DT122526.prf");
  EXPECT_EQ(ReceiptFileName(dosDate(2000, 1, 5)), "DT010500.prf");
}

// The journals' CRC is the common CRC-32: the check value, and every length
// around the eight-byte steps against a byte-by-byte reference.
TEST(JournalCrc, IsTheCommonCrc32AtEveryLength) {
  const char check[] = "123456789";
  EXPECT_EQ(JournalCrc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  auto byByte = [](const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
      crc ^= data[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  // From the second byte: the eight-byte steps read unaligned.
  for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 998, 999})
    EXPECT_EQ(JournalCrc32(bytes.data() + 1, length), byByte(bytes.data() + 1, length)) << "length " << length;
}

// The commit syncs a file's folder only when its open made the file: an
// emptied notes file keeps its entry, a new one must put it on the disk.
TEST(DataFileOpen, TellsWhetherItMadeTheFile) {
  const testing_support::TempFolder folder;
  const std::string path = folder / "Notes.jnl";
  const uint32_t readWrite = platform::kFileRead | platform::kFileWrite;
  struct Case {
    uint32_t disposition;
    bool madeWhenMissing;
  } cases[] = {{platform::kOpenAlways, true}, {platform::kCreateAlways, true}, {platform::kOpenExisting, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    fs::remove(path);
    if (c.madeWhenMissing) {
      DataFile made = DataFile::open(path, readWrite, platform::kShareNone, c.disposition);
      ASSERT_TRUE(made.isOpen());
      EXPECT_TRUE(made.created());
      DataFile moved = std::move(made);
      EXPECT_TRUE(moved.created());
    } else {
      std::fclose(std::fopen(path.c_str(), "wb"));
    }
    uint32_t done = 0;
    DataFile found = DataFile::open(path, readWrite, platform::kShareNone, c.disposition);
    ASSERT_TRUE(found.isOpen());
    EXPECT_FALSE(found.created());
    ASSERT_TRUE(found.writeAt(0, "x", 1, &done));
    ASSERT_TRUE(found.cutAt(0));
  }
}

TEST_F(JournalTest, NextFreeTemporaryFile) {
  leftOver("R1N00001.log");
  leftOver("R1N00002.log");
  leftOver("R2N00003.log");
  uint16_t mode = kSaleRegister1;
  FileDBHandle t = PrfOpen(mode);
  ASSERT_NE(t, 0u);
  EXPECT_TRUE(fs::exists(temp / "R1N00003.log"));
  EXPECT_EQ(mode, kSaleRegister1);
  uint8_t line[96] = {'A'};
  EXPECT_EQ(FileDBRecWrite(t, 0, line), 0);
  EXPECT_EQ(FileDBRecGetSize(t), 1);
  // Held for writing: the file's table belongs to this sale alone.
  EXPECT_FALSE(platform::File::open((temp / "R1N00003.log").string(), platform::kFileRead, platform::kShareRead,
                                    platform::kOpenExisting)
                   .isOpen());
  FileDBDelete(t);
  // The number wraps after the largest five-digit one.
  leftOver("R1N99999.log");
  EXPECT_EQ(NextFreeTempFile(temp.string() + "/", '1', 99999), "R1N00000.log");
  leftOver("R1N00000.log");
  EXPECT_EQ(NextFreeTempFile(temp.string() + "/", '1', 99999), "R1N00004.log");
}

TEST_F(JournalTest, InterruptedSaleResumed) {
  leftOver("R1N00004.log", 3);
  boxes->answer(platform::kIdYes);
  uint16_t mode = kSaleNone;
  FileDBHandle t = PrfOpen(mode);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(mode, kSaleRegister1);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText(), kQuestion1);
  EXPECT_EQ(boxes->shown().back().style, static_cast<uint32_t>(platform::kMbYesNo | platform::kMbIconQuestion));
  // The sale's lines are still there and the sale goes on in the same file.
  EXPECT_EQ(FileDBRecGetSize(t), 3);
  uint8_t line[96] = {'B'};
  EXPECT_EQ(FileDBRecWrite(t, 3, line), 0);
  FileDBDelete(t);
  EXPECT_EQ(fs::file_size(temp / "R1N00004.log"), 4u * 96);
  // The probe is gone.
  EXPECT_EQ(tempFiles(), std::vector<std::string>{"R1N00004.log"});
}

// The hold of a key that may complete the sale: its lines go without a sync
// each, and are on the disk once the hold is back to write-through. A full
// disk at the switch back is told the clerk once, and the line it refused
// is gone from the sale's file, never written later.
TEST_F(JournalTest, TemporaryHeldWithoutWriteThroughAndBack) {
  uint16_t mode = kSaleRegister1;
  FileDBHandle t = PrfOpen(mode);
  ASSERT_NE(t, 0u);
  const fs::path file = temp / "R1N00001.log";
  uint8_t line[96] = {'A'};
  ASSERT_EQ(FileDBRecWrite(t, 0, line), 0);
  ASSERT_TRUE(engine->DayFiles().HoldTemporary(t, false));
  line[0] = 'B';
  ASSERT_EQ(FileDBRecWrite(t, 1, line), 0);
  ASSERT_TRUE(engine->DayFiles().HoldTemporary(t, true));
  EXPECT_EQ(fs::file_size(file), 2u * 96);

  ASSERT_TRUE(engine->DayFiles().HoldTemporary(t, false));
  line[0] = 'C';
  ASSERT_EQ(FileDBRecWrite(t, 2, line), 0);
  {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 2 * 96;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool held = engine->DayFiles().HoldTemporary(t, true);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(held);
  }
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  line[0] = 'D';
  ASSERT_EQ(FileDBRecWrite(t, -1, line), 0);
  EXPECT_EQ(FileDBRecGetSize(t), 3);
  FileDBDelete(t);
  std::string bytes(3 * 96, '\0');
  std::FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size() + 1, f), bytes.size());
  std::fclose(f);
  EXPECT_EQ(std::string() + bytes[0] + bytes[96] + bytes[192], "ABD");
}

TEST_F(JournalTest, InterruptedSalesDeletedAndStaleFilesRemoved) {
  leftOver("R1N00004.log");
  leftOver("RRN00011.log");
  leftOver("RXN00007.log");  // no sale mode: removed without a question
  boxes->answer(platform::kIdNo);
  boxes->answer(platform::kIdNo);
  uint16_t mode = kSaleNone;
  EXPECT_EQ(PrfOpen(mode), 0u);
  EXPECT_EQ(mode, kSaleNone);
  ASSERT_EQ(boxes->count(), 2u);
  bool askedRefund = false;
  for (const auto& b : boxes->shown()) askedRefund |= b.text.find("モード '戻し' で") == 0;
  EXPECT_TRUE(askedRefund);
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(JournalTest, YoungerFilesAreNotTouched) {
  // Written after the scan's probe: a sale another instance has just begun.
  leftOver("R2N00001.log", 1, -60);
  uint16_t mode = kSaleNone;
  EXPECT_EQ(PrfOpen(mode), 0u);
  EXPECT_EQ(boxes->count(), 0u);
  EXPECT_EQ(tempFiles(), std::vector<std::string>{"R2N00001.log"});
}

TEST_F(JournalTest, HeldByAnotherProcess) {
  const fs::path held = leftOver("R2N00005.log");
  const fs::path stale = leftOver("RZN00006.log");
  const fs::path ready = folder / "ready", release = folder / "release";
  auto hold = [&](const fs::path& file) {
    fs::remove(ready);
    fs::remove(release);
    int32_t pid = 0;
    // The holder (tests/peers/file_holder_program.cpp) holds the file the way a
    // running register holds its sale, until the release mark appears.
    const std::string command = std::string("\"") + VARNEX_FILE_HOLDER + "\" \"" + file.string() + "\" \"" +
                                ready.string() + "\" \"" + release.string() + "\"";
    if (!platform::startProcess(command, platform::ProcessPriority::Normal, "", pid)) {
      ADD_FAILURE() << "cannot start " << command << ": error " << platform::lastError();
      return false;
    }
    return testing_support::waitUntil([&] { return fs::exists(ready); });
  };
  ASSERT_TRUE(hold(held));
  uint16_t mode = kSaleNone;
  EXPECT_EQ(PrfOpen(mode), 0u);
  EXPECT_EQ(mode, kSaleNone);
  EXPECT_EQ(boxes->count(), 0u);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(stale));
  std::FILE* mark = std::fopen(release.c_str(), "wb");
  std::fclose(mark);
  // Once its owner has gone, the sale is offered at the next scan.
  EXPECT_TRUE(testing_support::waitUntil([&] {
    return platform::File::open(held.string(), platform::kFileRead, platform::kShareNone, platform::kOpenExisting)
        .isOpen();
  }));
  boxes->answer(platform::kIdNo);
  EXPECT_EQ(PrfOpen(mode), 0u);
  EXPECT_EQ(boxes->count(), 1u);
  EXPECT_FALSE(fs::exists(held));
}

TEST_F(JournalTest, DailyReceiptFile) {
  // Today's file is made when missing and handed back unopened.
  FileDBHandle today = engine->DayFiles().PrfOpen(3, nullptr);
  ASSERT_NE(today, 0u);
  const platform::LocalTime now = platform::localTime();
  const std::string name = ReceiptFileName(dosDate(now.year, now.month, now.day));
  EXPECT_TRUE(fs::exists(temp / name));
  uint8_t line[96] = {'C'};
  EXPECT_EQ(FileDBRecWrite(today, 0, line), 0);
  FileDBDelete(today);

  // A past day must exist.
  uint16_t christmas = dosDate(2026, 12, 25);
  EXPECT_EQ(engine->DayFiles().PrfOpen(3, &christmas), 0u);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_EQ(boxes->lastText(), "レシートファイルを開くことができません\nレシートの参照は取り消されました");
  EXPECT_EQ(boxes->shown().back().style, static_cast<uint32_t>(platform::kMbIconInformation));
  leftOver("DT122526.prf", 4);
  FileDBHandle past = engine->DayFiles().PrfOpen(3, &christmas);
  ASSERT_NE(past, 0u);
  EXPECT_EQ(FileDBRecGetSize(past), 4);
  FileDBDelete(past);
}

// The last number given on a day: the day's mark's when it is ahead of the
// daily file's (the file lost its last sales), the file's otherwise: a mark
// of another day, or behind the file (a settings record restored from a
// backup), names nothing the file does not. The numbers run on after 9999.
TEST(DayMark, LastReceiptOfTheDay) {
  const uint16_t today = dosDate(2026, 12, 14), yesterday = dosDate(2026, 12, 13);
  const struct {
    const char* what;
    uint16_t fileLast;
    bool known;
    uint16_t markDate, markLast;
    uint16_t last;
  } cases[] = {
      {"no mark", 5, false, 0, 0, 5},
      {"the mark agrees", 5, true, today, 5, 5},
      {"the file lost its last two sales", 5, true, today, 7, 7},
      {"the file is gone", 0, true, today, 7, 7},
      {"the mark is yesterday's", 0, true, yesterday, 7, 0},
      {"the mark is behind the file", 9, true, today, 4, 9},
      {"the file lost sales across 9999", 9998, true, today, 1, 1},
      {"the mark is behind across 9999", 2, true, today, 9997, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> settings(kTables[kSettingsTable].recordLen, 0);
    DayMark mark;
    mark.known = c.known;
    mark.date = c.markDate;
    mark.closings = c.markLast;
    mark.lastReceipt = c.markLast;
    PutDayMark(settings.data(), settings.size(), mark);
    const DayNumbers read(settings.data(), settings.size(), today);
    EXPECT_EQ(read.Mark().known, c.known);
    EXPECT_EQ(read.LastGiven(c.fileLast), c.last);
  }
  // An older project's record has no room for the mark.
  std::vector<uint8_t> old(352, 0xFF);
  EXPECT_FALSE(DayMarkOf(old.data(), old.size()).known);
}

TEST_F(JournalTest, BadCalls) {
  EXPECT_EQ(engine->DayFiles().PrfOpen(4, nullptr), 0u);
  ASSERT_EQ(boxes->count(), 1u);
  EXPECT_NE(boxes->lastText().find("\nPOS System Function: PrfOpen"), std::string::npos);
  uint16_t date = dosDate(2026, 1, 1);
  EXPECT_EQ(engine->DayFiles().PrfOpen(9, &date), 0u);  // no such folder kind: no message
  EXPECT_EQ(boxes->count(), 1u);
}

}  // namespace
