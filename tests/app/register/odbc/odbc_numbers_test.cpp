// The next receipt number never repeats one the outside database holds for
// today. The register's disk may lose its last syncs after it said they were
// done (a write cache that answers too early, a disk rolled back), while the
// outside database, which syncs on its own, keeps the sales posted: the
// journal and the day's file then look sound and know nothing of them. The
// start asks the outside database, names each sale it holds that the
// register lacks, and numbers on after them; with the link away at the
// start, the same is done once it is back, and a sale rung meanwhile under
// a number held there is told, never posted over it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/register/engine/journal.h"
#include "app/register/odbc/odbc_fixture.h"
#include "platform/base/path.h"
#include "support/commit_code.h"
#include "support/kill_loop.h"

using namespace varnex::reg;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

constexpr size_t kBlock = 4096;

// Whether a file below the shop's folder is the register's own (not the
// outside database's SQLite file, its -wal or -shm, nor the error log).
bool registersOwn(const std::string& name) {
  return name.rfind("outside.sqlite3", 0) != 0 && name != "Error.log";
}

// The receipt numbers a box names on its lines of receipt numbers
// ("レシート番号 5, 7" or a run "5～9").
std::set<int32_t> numbersNamed(const std::string& text) {
  std::set<int32_t> named;
  const std::string head = "レシート番号";
  const std::string run = "～";
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
    int32_t previous = -1;
    bool inRun = false;
    for (size_t i = 0; i < line.size();) {
      if (std::isdigit(static_cast<unsigned char>(line[i]))) {
        size_t j = i;
        while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
        const int32_t n = std::stoi(line.substr(i, j - i));
        if (inRun && previous >= 0)
          for (int32_t k = previous; k <= n; ++k) named.insert(k);
        named.insert(n);
        previous = n;
        inRun = false;
        i = j;
      } else if (line.compare(i, run.size(), run) == 0) {
        inRun = true;
        i += run.size();
      } else {
        ++i;
      }
    }
  }
  return named;
}

// How the disk lost the last syncs: which files go back to the bytes they
// had before them, and of the journal which 4 KiB blocks that changed since
// keep their new bytes.
enum class JournalKept { kNone, kFirst, kLast, kEven, kOdd };
const char* nameOf(JournalKept k) {
  switch (k) {
    case JournalKept::kNone: return "journal lost whole";
    case JournalKept::kFirst: return "journal's first changed block kept";
    case JournalKept::kLast: return "journal's last changed block kept";
    case JournalKept::kEven: return "journal's even changed blocks kept";
    case JournalKept::kOdd: return "journal's odd changed blocks kept";
  }
  return "";
}

struct Sweep {
  int lostSales;       // the last sales whose syncs the disk lost: 1 or 2
  bool othersLostToo;  // the day's file and the tables lost them as well
};

class NumbersShop : public varnex_test::LinkedShop {
 protected:
  // The register's own files of the folder, or of a copy of it.
  Files registerFiles(const fs::path& from) {
    Files files;
    for (const auto& [name, bytes] : varnex_test::snapshot(from))
      if (registersOwn(name)) files[name] = bytes;
    return files;
  }
  void copyRegisterFiles(const fs::path& to) {
    fs::remove_all(to);
    for (const auto& [name, bytes] : registerFiles(folder)) {
      fs::create_directories((to / name).parent_path());
      std::ofstream(to / name, std::ios::binary) << bytes;
    }
  }
  // The folder's register files written as `files` hold them (a file they
  // lack goes).
  void putBack(const Files& files) {
    for (const auto& [name, bytes] : registerFiles(folder))
      if (!files.count(name)) fs::remove(folder / name);
    for (const auto& [name, bytes] : files) {
      fs::create_directories((folder / name).parent_path());
      std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
    }
  }

  // Sales 1 and 2 on the disk whole; then, in a register that stops dead
  // after them (a power cut), sales 3, 4 and 5, each posted outside. The
  // register files as they stood before the last two sales and before the
  // last one are kept in `before[2]` and `before[1]`.
  void fiveSalesThenPowerCut(Files before[3]) {
    start();
    ASSERT_EQ(sell(1), 0) << boxes->lastText();
    ASSERT_EQ(sell(2), 0) << boxes->lastText();
    engine.reset();
    const fs::path two = folder.string() + ".before2", oneSale = folder.string() + ".before1";
    outside.close();
    const pid_t child = fork();
    if (child == 0) {
      engine.reset();
      start();
      int failed = sell(3) != 0;
      copyRegisterFiles(two);
      failed |= sell(4) != 0;
      copyRegisterFiles(oneSale);
      failed |= sell(5) != 0;
      ::_exit(failed || HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(outside.open(connectString)) << outside.lastError();
    ASSERT_EQ(one("SELECT COUNT(*) FROM varnex_posted"), "5");
    before[2] = registerFiles(two);
    before[1] = registerFiles(oneSale);
    before[0] = registerFiles(folder);
    fs::remove_all(two);
    fs::remove_all(oneSale);
  }

  // The journal as the disk kept it: its bytes before the lost syncs, with
  // the blocks `kept` chooses among those changed since in their new bytes.
  static std::string journalAsKept(const std::string& was, const std::string& now, JournalKept kept) {
    std::vector<size_t> changed;
    for (size_t at = 0; at < std::max(was.size(), now.size()); at += kBlock) {
      const std::string a = at < was.size() ? was.substr(at, kBlock) : std::string();
      const std::string b = at < now.size() ? now.substr(at, kBlock) : std::string();
      if (a != b) changed.push_back(at);
    }
    std::set<size_t> keep;
    for (size_t i = 0; i < changed.size(); ++i) {
      const bool k = (kept == JournalKept::kFirst && i == 0) || (kept == JournalKept::kLast && i + 1 == changed.size()) ||
                     (kept == JournalKept::kEven && i % 2 == 0) || (kept == JournalKept::kOdd && i % 2 == 1);
      if (k) keep.insert(changed[i]);
    }
    // The file's length: the new one when a block past the old end is kept.
    size_t length = was.size();
    for (size_t at : keep) length = std::max(length, std::min(now.size(), at + kBlock));
    std::string bytes = was;
    bytes.resize(length, '\0');
    for (size_t at : keep) {
      const size_t n = std::min(kBlock, now.size() - at);
      bytes.replace(at, n, now.substr(at, n));
    }
    return bytes;
  }

  // Today's daily file's receipt numbers.
  std::set<uint16_t> dayReceipts() {
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    char path[300] = {};
    FileDBGetPathName(file, path);
    FileDBDelete(file);
    const DayFileContents day = ReadDayFile(platform::mapPath(path));
    EXPECT_TRUE(day.read);
    return day.receipts;
  }
  std::vector<int32_t> postedReceipts() {
    std::vector<int32_t> receipts;
    for (const auto& row : query("SELECT receipt FROM varnex_posted ORDER BY receipt", 1))
      receipts.push_back(std::stoi(row[0]));
    return receipts;
  }
  std::set<int32_t> named() {
    std::set<int32_t> all;
    for (const platform::MessageBoxRequest& box : boxes->shown()) {
      const std::set<int32_t> n = numbersNamed(box.text);
      all.insert(n.begin(), n.end());
    }
    return all;
  }
  std::string errorLog() { return testing_support::fileBytes((folder / "Error.log").string()); }
  std::string told() {
    std::string all;
    for (const platform::MessageBoxRequest& box : boxes->shown()) all += box.text + "\n----\n";
    return all;
  }
};

class OdbcNumbersTest : public varnex_test::OverBackendsShared<NumbersShop> {};
class OdbcNumbersLinkAwayTest : public varnex_test::OverBackends<NumbersShop> {};
VARNEX_ODBC_BACKENDS(OdbcNumbersLinkAwayTest);

// The sweep: for each way the disk lost the last one or two syncs, the
// start names every sale the outside database holds that the register
// lacks, the two sales after it take numbers the outside database holds
// for no other sale, and a later start tells nothing more.
constexpr Sweep kSweeps[] = {{1, true}, {1, false}, {2, true}, {2, false}};

TEST_P(OdbcNumbersTest, NoNumberHeldOutsideIsGivenAgainAfterLostSyncs) {
  const Sweep sweep = kSweeps[share()];
  Files before[3];
  ASSERT_NO_FATAL_FAILURE(fiveSalesThenPowerCut(before));
  saveOutside();
  for (JournalKept kept : {JournalKept::kNone, JournalKept::kFirst, JournalKept::kLast, JournalKept::kEven,
                           JournalKept::kOdd}) {
    SCOPED_TRACE(std::string(nameOf(kept)) + ", last " + std::to_string(sweep.lostSales) + " sale(s)" +
                 (sweep.othersLostToo ? ", the day's file and tables too" : ""));
    restoreOutside();
    Files files = sweep.othersLostToo ? before[sweep.lostSales] : before[0];
    const std::string journal = "LocDat/Commit.jnl";
    ASSERT_TRUE(before[0].count(journal));
    files[journal] = journalAsKept(before[sweep.lostSales].count(journal) ? before[sweep.lostSales].at(journal) : "",
                                   before[0].at(journal), kept);
    putBack(files);
    fs::remove(folder / "Error.log");
    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    // Each sale the outside database holds that the day's file lacks is
    // named.
    const std::set<uint16_t> day = dayReceipts();
    const std::set<int32_t> said = named();
    for (int32_t n : postedReceipts())
      if (!day.count(static_cast<uint16_t>(n))) {
        EXPECT_TRUE(said.count(n)) << "receipt " << n << " not named:\n" << told();
      }
    ASSERT_EQ(sell(6), 0) << boxes->lastText();
    ASSERT_EQ(sell(7), 0) << boxes->lastText();
    engine.reset();
    const std::vector<int32_t> receipts = postedReceipts();
    EXPECT_EQ(std::adjacent_find(receipts.begin(), receipts.end()), receipts.end())
        << "a receipt number given twice outside: " << testing::PrintToString(receipts) << "\n" << told();
    // The numbers passed over are known for passed over at a later start:
    // the day's file is sound, and no sale of it was lost.
    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    engine.reset();
    EXPECT_EQ(told().find("本日のレシートファイル"), std::string::npos) << told();
    if (HasFailure()) return;
  }
}
VARNEX_ODBC_BACKENDS_SHARES(OdbcNumbersTest, std::size(kSweeps));

// The last sale lost here whole while the outside database kept it, and
// the link away at the start (its table of posted sales unusable): a sale
// rung meanwhile takes that sale's number. Once the link is back the
// numbers held outside are weighed before anything goes out: the clash is
// told once, naming both sales of the number, and that sale is never
// posted over the one outside, and the next sale takes a number no sale
// outside holds.
TEST_P(OdbcNumbersLinkAwayTest, AClashIsToldOnceNamingBothAndNeverPostedOver) {
  Files before[3];
  ASSERT_NO_FATAL_FAILURE(fiveSalesThenPowerCut(before));
  putBack(before[1]);
  exec("ALTER TABLE varnex_posted RENAME TO posted_aside");
  exec("CREATE TABLE varnex_posted (note INTEGER)");
  boxes->clear();
  start(false);
  EXPECT_TRUE(engine->Link().OdbcWaiting());
  ASSERT_EQ(sell(6), 0) << boxes->lastText();
  EXPECT_EQ(dayReceipts().count(5), 1u) << "the sale rung took the number of the sale lost here";
  exec("DROP TABLE varnex_posted");
  exec("ALTER TABLE posted_aside RENAME TO varnex_posted");
  boxes->clear();
  ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << told();
  const std::string box = told();
  EXPECT_NE(box.find("同じレシート番号の別の取引"), std::string::npos) << box;
  EXPECT_NE(box.find("レシート番号 0005: このレジの取引"), std::string::npos) << box;
  EXPECT_NE(box.find("\n　外部データベースの取引"), std::string::npos) << box;
  EXPECT_EQ(boxes->count(), 1u) << box;
  EXPECT_EQ(postedReceipts(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM sales WHERE qty = 6"), "0") << "posted over the sale outside";
  ASSERT_EQ(sell(7), 0) << boxes->lastText();
  EXPECT_EQ(postedReceipts(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_NE(errorLog().find("receipts 5 "), std::string::npos) << errorLog();
}


// Who else writes a row of the posted sales for today under this register's
// store text and numbers: the same sale (another register of the folder
// posted it), or another sale (a register set up with the same shop and
// register number, a row made by hand), before the start or while the
// register runs, with or without a key of the shop's own on (shop,
// saleday, receipt), before and after the day's numbers ran past 9999. A
// sale is known by what it is, its check sum with its number: each sale of
// the day's file is outside once, or, where another sale holds its number,
// kept here and told once naming both, never dropped and never posted over
// the other; no number is held outside by two sales of one turn of the
// day's numbers, and the other writer's row stays.
class OtherWriterShop : public NumbersShop {
 protected:
  void SetUp() override {
    NumbersShop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The shop in memory where there is such a file system: the many starts
    // and syncs of the cases cost little. The SQLite file moves with it.
    outside.close();
    folder = varnex_test::moveIntoMemory(folder, "varnex-other-writer");
    if (!onPostgres()) database = (folder / "outside.sqlite3").string();
    relinkOutside();
  }

  enum class Writer { kNone, kSameSale, kAnotherSale };
  enum class When { kBeforeStart, kWhileRunning };
  struct Case {
    const char* what;
    Writer writer;
    When when;
    bool kept;     // the sale under the number waits for the link first
    bool key;      // the shop's key on (shop, saleday, receipt)
    bool wrapped;  // the day's numbers ran past 9999 first
    int passed;    // numbers the register passes over (another sale holds them)
    int clashes;   // sales kept here under another sale's number, and told
  };

  // The idle ticks of the register at rest, its clock past each wait of the
  // link.
  void ticks() {
    for (int i = 0; i < 4; ++i) {
      now += 6000000000ull;
      engine->Link().OdbcReconnectWhenDue();
    }
  }

  // This register's sales of today's daily file, each by its closing record.
  std::vector<std::vector<uint8_t>> closings() {
    std::vector<std::vector<uint8_t>> all;
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t count = FileDBRecGetSize(file);
    for (int32_t n = 0; n < count; ++n) {
      std::vector<uint8_t> l(line::kSize);
      EXPECT_EQ(FileDBRecRead(file, n, l.data()), 0);
      if (keyType(getU16(l.data(), line::kKeyCode)) == kKeyClosing &&
          getText(l.data(), line::kCode, line::kCodeLen) == shop)
        all.push_back(l);
    }
    FileDBDelete(file);
    return all;
  }
  // A sale's row of the posted sales as the register writes it.
  std::string rowOf(const std::vector<uint8_t>& closing) {
    const uint16_t time = static_cast<uint16_t>(getU32(closing.data(), line::kUnitPrice));
    return "('" + shop + "', " + saleday + ", " +
           std::to_string((time >> 11) * 10000 + ((time >> 5) & 0x3F) * 100 + (time & 0x1F) * 2) + ", " +
           std::to_string(getU16(closing.data(), line::kPrice)) + ", " +
           std::to_string(PostedCheckSum(closing.data())) + ")";
  }
  // Another sale's row under a receipt number.
  std::string anotherRow(int32_t receipt) {
    return "('" + shop + "', " + saleday + ", 235959, " + std::to_string(receipt) + ", 12345)";
  }

  // Receipts 3 to 9999 of the day taken by another register of the folder
  // (its own store text), the day's mark of the settings record with them:
  // the next sale is receipt 0.
  void wrapTheDay() {
    const std::vector<uint8_t> last = closings().back();
    FileDBHandle file = engine->DayFiles().PrfOpen(3, nullptr);
    char path[300] = {};
    FileDBGetPathName(file, path);
    FileDBDelete(file);
    std::string records;
    for (uint16_t n = 3; n <= 9999; ++n) {
      std::vector<uint8_t> r = last;
      putText(r.data(), line::kCode, line::kCodeLen, "OTHER REGISTER");
      putU32(r.data(), line::kPrice, (getU32(r.data(), line::kPrice) & 0xFFFF0000u) | n);
      records.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    std::ofstream(platform::mapPath(path), std::ios::binary | std::ios::app) << records;
    std::vector<uint8_t> settings = read(kSettingsTable, 0);
    DayMark mark = DayMarkOf(settings.data(), settings.size());
    mark.known = true;
    mark.date = static_cast<uint16_t>(getU32(last.data(), line::kUnitPrice) >> 16);
    mark.closings = 9999;
    mark.lastReceipt = 9999;
    PutDayMark(settings.data(), settings.size(), mark);
    write(kSettingsTable, 0, settings);
  }

  uint64_t now = 0;
  std::string shop, saleday;
};
class OdbcOtherWriterTest : public varnex_test::OverBackends<OtherWriterShop> {};
VARNEX_ODBC_BACKENDS(OdbcOtherWriterTest);

TEST_P(OdbcOtherWriterTest, ASaleIsKnownByWhatItIsWhoeverElseWritesUnderItsNumber) {
  using W = Writer;
  using T = When;
  // what, who writes, when, the sale kept first, the shop's key, wrapped,
  // numbers passed over, sales kept under another's number.
  const Case kCases[] = {
      {"the same sale, before the start", W::kSameSale, T::kBeforeStart, true, false, false, 0, 0},
      {"the same sale, while running, with a key", W::kSameSale, T::kWhileRunning, true, true, false, 0, 0},
      {"another sale past the last, before the start", W::kAnotherSale, T::kBeforeStart, false, false, false, 1, 0},
      {"another sale under a kept sale, before the start", W::kAnotherSale, T::kBeforeStart, true, false, false, 0, 1},
      {"another sale under the next number, while running", W::kAnotherSale, T::kWhileRunning, false, false, false, 0,
       1},
      {"another sale under the next number, while running, with a key", W::kAnotherSale, T::kWhileRunning, false,
       true, false, 0, 1},
      {"another sale under a kept sale, while running, with a key", W::kAnotherSale, T::kWhileRunning, true, true,
       false, 0, 1},
      {"the day's earlier turn, a start after the wrap", W::kNone, T::kBeforeStart, false, false, true, 0, 0},
      {"the day's earlier turn under a kept sale, after the wrap", W::kNone, T::kWhileRunning, true, false, true, 0,
       0},
      {"another sale under the next number, after the wrap", W::kAnotherSale, T::kWhileRunning, false, false, true, 0,
       1},
      // The shop's key holds each number of the day once: no sale of the
      // day's second turn goes out, each kept and told.
      {"the day's earlier turn under a kept sale, after the wrap, with a key", W::kNone, T::kWhileRunning, true, true,
       true, 0, 2},
  };
  engineClock = [this] { return now; };
  now = platform::monotonicNanoseconds();
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(sell(1), 0) << boxes->lastText();
  ASSERT_EQ(sell(2), 0) << boxes->lastText();
  shop = one("SELECT shop FROM varnex_posted WHERE receipt = 1");
  saleday = one("SELECT saleday FROM varnex_posted WHERE receipt = 1");
  engine.reset();
  const Files two = registerFiles(folder);
  saveOutside();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    engine.reset();
    exec("DROP INDEX IF EXISTS varnex_posted_receipt");
    restoreOutside();
    putBack(two);
    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    int32_t next = 3;
    if (c.wrapped) {
      wrapTheDay();
      ASSERT_EQ(sell(3), 0) << boxes->lastText();
      next = 1;
    }
    if (c.key) exec("CREATE UNIQUE INDEX varnex_posted_receipt ON varnex_posted (shop, saleday, receipt)");
    if (c.kept) {
      engine->Link().Lost("(the link let go by the test)");
      ASSERT_EQ(sell(10), 0) << boxes->lastText();
      ASSERT_EQ(getU16(closings().back().data(), line::kPrice), next);
    }
    const std::string row = c.writer == W::kSameSale ? rowOf(closings().back()) : anotherRow(next);
    if (c.when == T::kBeforeStart) engine.reset();
    if (c.writer != W::kNone) exec("INSERT INTO varnex_posted (shop, saleday, saletime, receipt, closing) VALUES " + row);
    if (c.when == T::kBeforeStart) {
      start();
      if (HasFatalFailure()) return;
    } else if (c.kept) {
      ASSERT_EQ(engine->Link().OdbcReconnect(), 1) << boxes->lastText();
    } else {
      ASSERT_EQ(sell(10), 0) << boxes->lastText();
    }
    ticks();
    ASSERT_EQ(sell(11), 0) << boxes->lastText();
    ticks();
    EXPECT_FALSE(engine->Link().OdbcWaiting()) << boxes->lastText();
    // The numbers go on from the last one given (past those another sale
    // holds): none skipped, none given twice, the day's file sound.
    const int32_t rungBefore = c.kept || c.when == T::kWhileRunning ? 1 : 0;
    EXPECT_EQ(getU16(closings().back().data(), line::kPrice), next + rungBefore + c.passed);
    EXPECT_EQ(told().find("本日のレシートファイル"), std::string::npos) << told();

    // Each sale of the day's file outside once, those under another sale's
    // number not at all, and kept.
    std::map<std::pair<std::string, std::string>, int> outside;
    for (const auto& r : query("SELECT receipt, closing FROM varnex_posted", 2)) ++outside[{r[0], r[1]}];
    int clashes = 0;
    for (const std::vector<uint8_t>& closing : closings()) {
      const std::string receipt = std::to_string(getU16(closing.data(), line::kPrice));
      const int times = outside[{receipt, std::to_string(PostedCheckSum(closing.data()))}];
      if (times == 0 && clashes < c.clashes) {
        ++clashes;
        continue;
      }
      EXPECT_EQ(times, 1) << "receipt " << receipt << " outside";
    }
    EXPECT_EQ(clashes, c.clashes) << "sales kept here under another sale's number";
    EXPECT_EQ(engine->OutsideSales().Count(), static_cast<size_t>(c.clashes));
    if (c.writer == W::kAnotherSale) {
      EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted WHERE closing = 12345"), "1") << "the other writer's row";
      // No sale of this register's turn under the other's number.
      EXPECT_EQ(one("SELECT COUNT(*) FROM varnex_posted WHERE receipt = " + std::to_string(next)),
                c.wrapped ? "2" : "1");
    }
    // Each clash told once, naming both sales of the number.
    int toldClash = 0;
    for (const auto& box : boxes->shown())
      if (box.text.find("同じレシート番号の別の取引") != std::string::npos) {
        ++toldClash;
        EXPECT_NE(box.text.find("このレジの取引"), std::string::npos) << box.text;
        EXPECT_NE(box.text.find("\n　外部データベースの取引"), std::string::npos) << box.text;
      }
    EXPECT_EQ(toldClash, c.clashes) << told();
    if (HasFailure()) return;
  }
}
}  // namespace
