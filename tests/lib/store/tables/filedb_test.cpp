#include "zemta/filedb.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "lib/store/filedb_test_support.h"
#include "lib/core/report.h"
#include "lib/views/view/view_registry.h"
#include "platform/base/file.h"
#include "platform/base/file_hooks.h"
#include "platform/base/last_error.h"
#include "support/scripted_message_box.h"
#include "zemta/errors.h"
#include "zemta/fileaccess.h"

namespace {

using filedb_test::makeRecord;
using filedb_test::Record;
using filedb_test::TableFixture;
using filedb_test::kHeaderLen;
using filedb_test::kRecordLen;
using testing_support::ScriptedMessageBox;
using zemta::errorText;

class FileDBTest : public TableFixture {
 protected:
  static constexpr uint32_t kLinger = FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH | FILEDB_MODE_LINGER;
  // Whether another thread could open the table for reading now.
  bool elsewhereCanRead() {
    int32_t can = -1;
    std::thread other([&] { can = ZemtaIsFileAccess(table_.c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ); });
    other.join();
    return can == 1;
  }
  // What call returns, run while this process may write no file past
  // limit bytes (the write then fails as on a full disk).
  static int32_t underFileSizeLimit(rlim_t limit, const std::function<int32_t()>& call) {
    struct rlimit saved {};
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = limit;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int32_t result = call();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
  }
  // A record appended in a lingering hold of h, and to the model.
  void heldAppend(FileDBHandle h, std::vector<Record>& model, int code) {
    ASSERT_EQ(FileDBOpenEx(h, kLinger), 0);
    model.push_back(makeRecord(code, static_cast<int16_t>(code), "LING", 1, 1));
    ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, model.back().data()), 0);
    ASSERT_EQ(FileDBCloseEx(h), 0);
  }
};

TEST_F(FileDBTest, NewTableIsItsHeaderAndWritesPastTheEndAppend) {
  FileDBHandle h = open();
  EXPECT_EQ(store_test::fileBytes(table_), std::string(kHeaderLen, '\0'));
  EXPECT_EQ(FileDBRecGetSize(h), 0);
  EXPECT_EQ(FileDBRecGetFieldSize(h), static_cast<int32_t>(kRecordLen));

  Record a = makeRecord(7, -1, "ABCD", 1, 2);
  EXPECT_EQ(FileDBRecWrite(h, 5, a.data()), 0);  // past the end: appended at 0
  EXPECT_EQ(FileDBRecGetSize(h), 1);
  EXPECT_EQ(store_test::fileBytes(table_).size(), kHeaderLen + kRecordLen);

  // Record numbers are unsigned: -1 (the commit's append) and any other
  // negative number lie past the end and append at the count.
  Record b = makeRecord(8, -2, "EFGH", 3, 4);
  Record c = makeRecord(9, -3, "IJKL", 5, 6);
  EXPECT_EQ(FileDBRecWrite(h, -1, b.data()), 0);
  EXPECT_EQ(FileDBRecWrite(h, INT32_MIN, c.data()), 0);
  EXPECT_EQ(FileDBRecGetSize(h), 3);
  EXPECT_EQ(store_test::fileBytes(table_).size(), kHeaderLen + 3 * kRecordLen);

  Record got(kRecordLen, 0xEE);
  for (int32_t n : {3, -1}) {  // at or past the end: zeroed
    std::fill(got.begin(), got.end(), 0xEE);
    EXPECT_EQ(FileDBRecRead(h, n, got.data()), 1) << n;
    EXPECT_EQ(got, Record(kRecordLen, 0)) << n;
  }
  EXPECT_EQ(FileDBRecReadField(h, -1, 8, 4, got.data()), 1);
  EXPECT_EQ(FileDBRecReadField(h, 1, 8, 4, got.data()), 0);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "EFGH");
  expectMatches(h, {a, b, c});

  char path[300];
  EXPECT_EQ(FileDBGetPathName(h, path), static_cast<int32_t>(table_.size()));
  EXPECT_EQ(std::string(path), table_);
}

// Writes, appends, rewrites and deletes in random order; after each step the
// table and its three indexes agree with a model kept in memory.
TEST_F(FileDBTest, RandomChangesKeepEveryIndexInStep) {
  FileDBHandle h = open();
  std::vector<Record> model;
  std::mt19937 random(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  auto randomRecord = [&]() {
    const char* names[] = {"AAAA", "ABBA", "BETA", "ZED ", "ABBA"};
    return makeRecord(pick(0, 40), static_cast<int16_t>(pick(-300, 300)), names[pick(0, 4)],
                      static_cast<uint16_t>(pick(0, 0x1FF)), static_cast<uint8_t>(pick(0, 255)),
                      static_cast<uint8_t>(pick(0, 255)));
  };
  for (int step = 0; step < 160; ++step) {
    int what = model.size() < 4 ? 0 : pick(0, 9);
    if (what <= 2) {  // append, sometimes past the end
      Record r = randomRecord();
      ASSERT_EQ(FileDBRecWrite(h, static_cast<int32_t>(model.size()) + pick(0, 3), r.data()), 0);
      model.push_back(r);
    } else if (what <= 5) {  // rewrite
      int n = pick(0, static_cast<int>(model.size()) - 1);
      Record r = randomRecord();
      if (pick(0, 1)) r = model[n], r[filedb_test::kFill.offset] ^= 0x5A;  // same keys, other bytes
      ASSERT_EQ(FileDBRecWrite(h, n, r.data()), 0);
      model[n] = r;
    } else if (what == 6) {  // rewrite with the bytes it holds
      int n = pick(0, static_cast<int>(model.size()) - 1);
      Record r(kRecordLen);
      ASSERT_EQ(FileDBRecRead(h, n, r.data()), 0);
      ASSERT_EQ(FileDBRecWrite(h, n, r.data()), 0);
    } else {  // delete a range
      int first = pick(0, static_cast<int>(model.size()) - 1);
      int last = std::min<int>(first + pick(0, 3), static_cast<int>(model.size()) - 1);
      ASSERT_EQ(FileDBRecDelete(h, first, last, nullptr), 0);
      model.erase(model.begin() + first, model.begin() + last + 1);
    }
    ASSERT_NO_FATAL_FAILURE(expectMatches(h, model)) << "step " << step;
  }
  // A second opening finds the index files sound and in step.
  close(h);
  expectMatches(open(), model);
}

TEST_F(FileDBTest, DeleteSavesTheRecordsMovesTheTailAndCutsTheFile) {
  FileDBHandle h = open();
  std::vector<Record> model;
  for (int i = 0; i < 6; ++i) {
    model.push_back(makeRecord(10 + i, static_cast<int16_t>(i), "NAME", 1, static_cast<uint8_t>(i)));
    ASSERT_EQ(FileDBRecWrite(h, i, model.back().data()), 0);
  }
  std::string saved = folder_.file("saved.dbf");
  ASSERT_EQ(FileDBRecDelete(h, 1, 2, saved.c_str()), 0);
  EXPECT_EQ(store_test::fileBytes(saved),
            std::string(model[1].begin(), model[1].end()) + std::string(model[2].begin(), model[2].end()));
  model.erase(model.begin() + 1, model.begin() + 3);
  expectMatches(h, model);

  ASSERT_EQ(FileDBRecDelete(h, 3, 3, nullptr), 0);  // the last record: the file is cut there
  model.pop_back();
  EXPECT_EQ(store_test::fileBytes(table_).size(), kHeaderLen + 3 * kRecordLen);
  expectMatches(h, model);
}

TEST_F(FileDBTest, SameBytesWriteNothing) {
  FileDBHandle h = open();
  Record a = makeRecord(1, 1, "AAAA", 1, 1);
  ASSERT_EQ(FileDBRecWrite(h, 0, a.data()), 0);
  // With every index marked as broken, a write that changes nothing still
  // succeeds: it touches neither the table nor the indexes.
  for (const auto& p : indexPaths_) patch(p, 0, "RXBTA MTZE\r\n");
  std::string before = allFiles();
  EXPECT_EQ(FileDBRecWrite(h, 0, a.data()), 0);
  EXPECT_EQ(allFiles(), before);
}

TEST_F(FileDBTest, RecordChangedByAnotherProcessIsNotOverwritten) {
  FileDBHandle h = open();
  std::vector<Record> model;
  for (int i = 0; i < 3; ++i) {
    model.push_back(makeRecord(i, static_cast<int16_t>(i), "MINE", 0, 0));
    ASSERT_EQ(FileDBRecWrite(h, i, model.back().data()), 0);
  }
  Record got(kRecordLen);
  ASSERT_EQ(FileDBRecRead(h, 1, got.data()), 0);

  Record theirs = makeRecord(99, -99, "THEM", 5, 5);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process with its own table handle.
    FileDBHandle other = FileDBCreate(table_.c_str(), 9, kHeaderLen, kRecordLen, nullptr, nullptr);
    bool ok = other != 0;
    for (int i = 0; ok && i < 3; ++i) {
      const auto* parts = i == 2 ? filedb_test::kParts : nullptr;
      int32_t desc = i == 0 ? 0 : (i == 1 ? 4 : -3);
      uint32_t len = i == 0 ? 4 : (i == 1 ? 2 : filedb_test::kCompositeLen);
      uint32_t type = i == 0 ? filedb_test::kItemUnsigned : (i == 1 ? filedb_test::kItemSigned : 0);
      ok = FileAddIndex(other, indexPaths_[i].c_str(), filedb_test::kOrder, type, desc, len, 0, nullptr, parts,
                        nullptr) == 0;
    }
    ok = ok && FileDBRecWrite(other, 1, theirs.data()) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  model[1] = theirs;

  std::string before = allFiles();
  Record mine = makeRecord(1, 1, "EDIT", 0, 0);
  EXPECT_EQ(FileDBRecWrite(h, 1, mine.data()), 2);
  EXPECT_EQ(allFiles(), before);
  expectMatches(h, model);  // reads record 1 again: this table now knows their bytes

  EXPECT_EQ(FileDBRecWrite(h, 1, mine.data()), 0);
  model[1] = mine;
  expectMatches(h, model);
}

TEST_F(FileDBTest, IndexLeftDirtyIsRefusedThenRebuiltWhenAdded) {
  FileDBHandle h = open();
  std::vector<Record> model;
  for (int i = 0; i < 5; ++i) {
    model.push_back(makeRecord(i, static_cast<int16_t>(-i), "DIRT", 0, 0));
    ASSERT_EQ(FileDBRecWrite(h, i, model.back().data()), 0);
  }
  // A writer stopped between its dirty marker and the clean one: the second
  // index keeps "RXBTA MTZE\r\n" and has lost an entry.
  std::string clean = store_test::fileBytes(indexPaths_[1]);
  patch(indexPaths_[1], 0, "RXBTA MTZE\r\n");
  std::string before = allFiles();
  {
    ScriptedMessageBox box;
    Record r = makeRecord(50, 50, "NEW ", 0, 0);
    EXPECT_EQ(FileDBRecWrite(h, 0, r.data()), -1);
    EXPECT_EQ(box.lastText(), errorText(ZEMTA_ERR_INDEX_UPDATE));
  }
  // Nothing changed: the first index got its clean magic back, the broken
  // one was not declared clean.
  EXPECT_EQ(allFiles(), before);
  close(h);

  int builds = 0;
  auto previous = zemta::filedb::setIndexBuildProgress({[&](const std::string&, uint32_t) { ++builds; }, {}, {}});
  FileDBHandle again = open();
  zemta::filedb::setIndexBuildProgress(previous);
  EXPECT_EQ(builds, 1);
  expectMatches(again, model);
  Record r = makeRecord(50, 50, "NEW ", 0, 0);
  EXPECT_EQ(FileDBRecWrite(again, 0, r.data()), 0);
  model[0] = r;
  expectMatches(again, model);
}

TEST_F(FileDBTest, BadHandlesAreRefused) {
  FileDBHandle h = open();
  FileDBHandle gone = FileDBCreate(folder_.file("gone.dbf").c_str(), 3, 0, 4, nullptr, nullptr);
  ASSERT_EQ(FileDBDelete(gone), 0);
  Record r(kRecordLen);
  FileFieldPlace place{0, 4, 0};
  for (FileDBHandle bad : {FileDBHandle{0}, FileDBHandle{0x25340000u | 77}, h + 0x10000u, gone}) {
    ScriptedMessageBox box;
    EXPECT_EQ(FileDBRecRead(bad, 0, r.data()), -1);
    EXPECT_EQ(FileDBRecWrite(bad, 0, r.data()), -1);
    EXPECT_EQ(FileDBRecDelete(bad, 0, 0, nullptr), -1);
    EXPECT_EQ(FileDBRecGetSize(bad), -1);
    EXPECT_EQ(FileDBRead(bad, 0, r.data(), 4), -1);
    EXPECT_EQ(FileDBOpenEx(bad, 3), -1);
    EXPECT_EQ(FileDBUpdateOffset(bad, 0, &place, 1), -1);
    EXPECT_EQ(FileIdxEqu(bad, 0, nullptr, r.data()), -1);
    EXPECT_EQ(FileAddIndex(bad, "x.bxx", 2, 0, 0, 4, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(box.count(), 9u);
    for (const auto& shown : box.shown()) EXPECT_EQ(shown.text, errorText(ZEMTA_ERR_BAD_FILEDB_HANDLE));
  }
  EXPECT_EQ(FileDBRecGetSize(h), 0);
}

TEST_F(FileDBTest, MalformedSizesAndRecordsPastTheEndChangeNothing) {
  // A file whose record area is not whole records cannot be opened.
  std::string odd = folder_.file("odd.dbf");
  store_test::writeFileBytes(odd, std::string(kHeaderLen + kRecordLen + 5, 'x'));
  {
    ScriptedMessageBox box;
    EXPECT_EQ(FileDBCreate(odd.c_str(), 4, kHeaderLen, kRecordLen, nullptr, nullptr), 0u);
    EXPECT_EQ(box.lastText(), errorText(ZEMTA_ERR_FILE_FORMAT));
  }
  // ...nor one shorter than its header.
  store_test::writeFileBytes(odd, "abc");
  {
    ScriptedMessageBox box;
    EXPECT_EQ(FileDBCreate(odd.c_str(), 4, kHeaderLen, kRecordLen, nullptr, nullptr), 0u);
    EXPECT_EQ(box.lastText(), errorText(ZEMTA_ERR_FILE_FORMAT));
  }
  EXPECT_EQ(store_test::fileBytes(odd), "abc");

  FileDBHandle h = open();
  Record a = makeRecord(1, 1, "ONE ", 1, 1);
  ASSERT_EQ(FileDBRecWrite(h, 0, a.data()), 0);
  ASSERT_EQ(FileDBRecWrite(h, 1, a.data()), 0);
  std::string before = allFiles();
  Record r(kRecordLen);
  FileFieldPlace place{0, 4, 0};
  {
    ScriptedMessageBox box;
    EXPECT_EQ(FileDBRecDelete(h, 2, 2, nullptr), -1);
    EXPECT_EQ(FileDBRecDelete(h, 1, 0, nullptr), -1);
    EXPECT_EQ(FileDBRecReadField(h, 0, 30, 4, r.data()), -1);
    EXPECT_EQ(FileDBRecReadField(h, 0, 0, 0, r.data()), -1);
    EXPECT_EQ(FileDBUpdateOffset(h, 2, &place, 1), -1);
    ASSERT_EQ(box.count(), 5u);
    for (const auto& shown : box.shown()) EXPECT_EQ(shown.text, errorText(ZEMTA_ERR_BAD_PARAMETER));
  }
  EXPECT_EQ(allFiles(), before);

  // Another program leaves a partial record behind: every operation refuses.
  std::string grown = store_test::fileBytes(table_) + "zz";
  store_test::writeFileBytes(table_, grown);
  before = allFiles();
  {
    ScriptedMessageBox box;
    EXPECT_EQ(FileDBRecGetSize(h), -1);
    EXPECT_EQ(FileDBRecRead(h, 0, r.data()), -1);
    EXPECT_EQ(FileDBRecWrite(h, 0, r.data()), -1);
    EXPECT_EQ(FileDBRecDelete(h, 0, 0, nullptr), -1);
    ASSERT_EQ(box.count(), 4u);
    for (const auto& shown : box.shown()) EXPECT_EQ(shown.text, errorText(ZEMTA_ERR_FILE_FORMAT));
  }
  EXPECT_EQ(allFiles(), before);
}

TEST_F(FileDBTest, CreationArgumentsAreChecked) {
  struct Case {
    const char* path;
    uint32_t id, header, record;
    uint32_t code;
  } cases[] = {
      {"", 1, 0, 4, ZEMTA_ERR_BAD_FILE_NAME},
      {nullptr, 1, 0, 4, ZEMTA_ERR_BAD_FILE_NAME},
      {"t.dbf", 0, 0, 4, ZEMTA_ERR_BAD_ACCESS_CODE},
      {"t.dbf", 1, 0, 0, ZEMTA_ERR_BAD_SIZE},
  };
  for (const auto& c : cases) {
    ScriptedMessageBox box;
    std::string path = c.path && *c.path ? folder_.file(c.path) : (c.path ? "" : std::string());
    EXPECT_EQ(FileDBCreate(c.path ? path.c_str() : nullptr, c.id, c.header, c.record, nullptr, nullptr), 0u);
    EXPECT_EQ(box.lastText(), errorText(c.code));
  }
  std::string longPath(260, 'a');
  ScriptedMessageBox box;
  EXPECT_EQ(FileDBCreate(longPath.c_str(), 1, 0, 4, nullptr, nullptr), 0u);
  EXPECT_EQ(box.lastText(), errorText(ZEMTA_ERR_BAD_FILE_NAME));
}

TEST_F(FileDBTest, HeaderWriteRefusesAHeaderChangedElsewhere) {
  FileDBHandle h = open(16);
  FileDBHandle other = FileDBCreate(table_.c_str(), 9, 16, kRecordLen, nullptr, nullptr);
  ASSERT_NE(other, 0u);
  opened_.push_back(other);
  ASSERT_EQ(FileDBWrite(h, 4, "ABCD", 4), 4);
  char buffer[16];
  EXPECT_EQ(FileDBWrite(other, 0, "XY", 2), 0);  // other's image is still all zero
  EXPECT_EQ(FileDBRead(other, 0, buffer, 16), 16);
  EXPECT_EQ(std::string(buffer + 4, 4), "ABCD");
  EXPECT_EQ(FileDBWrite(other, 0, "XY", 2), 2);
  EXPECT_EQ(store_test::fileBytes(table_).substr(0, 8), std::string("XY\0\0ABCD", 8));
}

TEST_F(FileDBTest, CounterStepsInHeaderAndRecord) {
  FileDBHandle h = open(16);
  FileFieldPlace headerCounter{8, 4, 0};
  EXPECT_EQ(FileDBUpdateOffset(h, -1, &headerCounter, 1), 1);
  EXPECT_EQ(FileDBUpdateOffset(h, -1, &headerCounter, 41), 42);
  EXPECT_EQ(store_test::getLe(store_test::fileBytes(table_), 8, 4), 42u);

  Record a = makeRecord(100, 0, "CNT ", 0, 0);
  ASSERT_EQ(FileDBRecWrite(h, 0, a.data()), 0);
  FileFieldPlace code{0, 4, 0};
  EXPECT_EQ(FileDBUpdateOffset(h, 0, &code, 5), 105);
  // A bit field: 4 bits at shift 4 of the flag byte.
  FileFieldPlace nibble{filedb_test::kFlag.offset, 1, 0x0404};
  EXPECT_EQ(FileDBUpdateOffset(h, 0, &nibble, 3), 3);
  a = makeRecord(105, 0, "CNT ", 0, 0x30);
  expectMatches(h, {a});
}

TEST_F(FileDBTest, HeldOpenTableWritesAndClosesClean) {
  FileDBHandle h = open();
  {
    ScriptedMessageBox box;
    EXPECT_EQ(FileDBOpenEx(h, 4), -1);
    EXPECT_EQ(box.lastText(), errorText(ZEMTA_ERR_BAD_MODE));
  }
  ASSERT_EQ(FileDBOpenEx(h, 3), 0);
  EXPECT_EQ(FileDBIsAccess(h, 1 | 0x100), 0);  // held exclusively
  std::vector<Record> model;
  for (int i = 0; i < 20; ++i) {
    model.push_back(makeRecord(20 - i, static_cast<int16_t>(i * 7 - 50), "HOLD", static_cast<uint16_t>(i), 1));
    ASSERT_EQ(FileDBRecWrite(h, i, model.back().data()), 0);
    // Marked dirty from the first change to the end of the hold, so that a
    // crash inside it leaves the indexes to be checked.
    for (const auto& p : indexPaths_) EXPECT_EQ(store_test::fileBytes(p).substr(0, 12), "RXBTA MTZE\r\n") << p;
  }
  ASSERT_EQ(FileDBCloseEx(h), 0);
  for (const auto& p : indexPaths_) EXPECT_EQ(store_test::fileBytes(p).substr(0, 12), "ZEMTA BTRX\r\n") << p;
  EXPECT_EQ(FileDBIsAccess(h, 1), 1);
  expectMatches(h, model);
}

// A lingering hold keeps the files open past FileDBCloseEx for the next
// hold in its mode, and gives way to anything else: a change from outside
// the hold, an open of its files by the same thread, FileDBEndLinger. While
// it lingers other threads and programs find the files in use, and the
// indexes a held change touched stay marked dirty.
TEST_F(FileDBTest, LingeringHoldOutlivesItsCloseAndGivesWay) {
  FileDBHandle h = open();
  auto indexesClean = [&] {
    for (const auto& p : indexPaths_)
      if (store_test::fileBytes(p).substr(0, 12) != "ZEMTA BTRX\r\n") return false;
    return true;
  };
  std::vector<Record> model;

  heldAppend(h, model, 10);
  heldAppend(h, model, 11);  // the lingering hold taken up again
  EXPECT_FALSE(elsewhereCanRead());
  EXPECT_FALSE(indexesClean());
  Record got(kRecordLen);
  ASSERT_EQ(FileDBRecRead(h, 1, got.data()), 0);  // reads go on through it
  EXPECT_EQ(got, model[1]);
  EXPECT_FALSE(elsewhereCanRead());

  // A write from outside the hold ends it and is written as any other.
  model[0] = makeRecord(20, 20, "OUTS", 2, 2);
  ASSERT_EQ(FileDBRecWrite(h, 0, model[0].data()), 0);
  EXPECT_TRUE(indexesClean());
  EXPECT_TRUE(elsewhereCanRead());
  expectMatches(h, model);

  // This thread's own open of a lingering file takes its place.
  heldAppend(h, model, 12);
  EXPECT_FALSE(elsewhereCanRead());
  EXPECT_EQ(ZemtaIsFileAccess(table_.c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ), 1);
  EXPECT_TRUE(indexesClean());
  EXPECT_TRUE(elsewhereCanRead());

  // Ended by name; ending a table that does not linger does nothing.
  heldAppend(h, model, 13);
  EXPECT_EQ(FileDBEndLinger(h), 0);
  EXPECT_TRUE(indexesClean());
  EXPECT_TRUE(elsewhereCanRead());
  EXPECT_EQ(FileDBEndLinger(h), 0);
  expectMatches(h, model);
}

// A lingering hold let go gives its files to others as FileDBEndLinger does
// (changes written, indexes clean, the files free), and the next hold in its
// mode takes them up again: what another open changed meanwhile (records,
// their count, index keys) is what it reads and builds on, and a file
// replaced meanwhile is opened anew, never written through the old one.
TEST_F(FileDBTest, LingeringHoldLetGoGivesWayAndTakesTheFilesBack) {
  FileDBHandle h = open();
  std::vector<Record> model;
  heldAppend(h, model, 10);
  heldAppend(h, model, 11);
  Record got(kRecordLen);
  ASSERT_EQ(FileDBRecRead(h, 1, got.data()), 0);  // the held image filled
  ASSERT_EQ(FileDBLetGoLinger(h), 0);
  EXPECT_TRUE(elsewhereCanRead());
  expectMatches(h, model);

  // Another handle holds the files whole, changes a record and appends one.
  FileDBHandle other = open();
  ASSERT_EQ(FileDBOpenEx(other, FILEDB_MODE_READ_WRITE), 0);
  model[1] = makeRecord(5, 5, "OTHR", 2, 2);
  ASSERT_EQ(FileDBRecWrite(other, 1, model[1].data()), 0);
  model.push_back(makeRecord(30, 30, "OTHR", 3, 3));
  ASSERT_EQ(FileDBRecWrite(other, 0x7FFFFFFF, model.back().data()), 0);
  ASSERT_EQ(FileDBCloseEx(other), 0);

  heldAppend(h, model, 12);
  EXPECT_FALSE(elsewhereCanRead());
  ASSERT_EQ(FileDBRecRead(h, 1, got.data()), 0);
  EXPECT_EQ(got, model[1]);
  ASSERT_EQ(FileDBLetGoLinger(h), 0);
  expectMatches(h, model);

  // While another holds the files the hold is not taken up again: it
  // meets the other open as any open does.
  ASSERT_EQ(FileDBOpenEx(other, FILEDB_MODE_READ_WRITE), 0);
  EXPECT_EQ(FileDBOpenEx(h, kLinger | FILEDB_MODE_NO_WAIT), -1);
  ASSERT_EQ(FileDBCloseEx(other), 0);
  heldAppend(h, model, 13);
  ASSERT_EQ(FileDBLetGoLinger(h), 0);

  // The table replaced by a copy of itself: the hold writes into the copy.
  const std::string copy = table_ + ".copy";
  {
    std::ofstream out(copy, std::ios::binary);
    out << store_test::fileBytes(table_);
  }
  ASSERT_EQ(std::rename(copy.c_str(), table_.c_str()), 0);
  heldAppend(h, model, 14);
  ASSERT_EQ(FileDBLetGoLinger(h), 0);
  heldAppend(h, model, 15);
  ASSERT_EQ(FileDBLetGoLinger(h), 0);
  expectMatches(h, model);
  EXPECT_EQ(store_test::fileBytes(table_).size(), kHeaderLen + model.size() * kRecordLen);
}

// A lingering hold settled puts the records it keeps in memory into the
// file and goes on, so that the files can be synced by their paths while
// the holder keeps writing: nobody else gets in meanwhile, and the next
// hold takes it up again as it is. A hold whose changes touched an index
// is let go instead, the index marked clean over its records.
TEST_F(FileDBTest, LingeringHoldSettledWritesWhatWaitsAndGoesOn) {
  // A table without indexes: its appended records wait in memory.
  const std::string plainPath = folder_.file("plain.dbf");
  FileDBHandle plain = FileDBCreate(plainPath.c_str(), 5, kHeaderLen, kRecordLen, nullptr, nullptr);
  ASSERT_NE(plain, 0u);
  auto plainElsewhere = [&] {
    int32_t can = -1;
    std::thread other([&] { can = ZemtaIsFileAccess(plainPath.c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ); });
    other.join();
    return can == 1;
  };
  std::vector<Record> plainModel;
  heldAppend(plain, plainModel, 1);
  heldAppend(plain, plainModel, 2);
  ASSERT_EQ(store_test::fileBytes(plainPath).size(), kHeaderLen);  // both wait in memory
  ASSERT_EQ(FileDBSettleLinger(plain), 0);
  std::string expected(kHeaderLen, '\0');
  for (const Record& r : plainModel) expected.append(r.begin(), r.end());
  EXPECT_EQ(store_test::fileBytes(plainPath), expected);
  EXPECT_FALSE(plainElsewhere());
  heldAppend(plain, plainModel, 3);  // taken up again as it is
  EXPECT_FALSE(plainElsewhere());
  EXPECT_EQ(FileDBRecGetSize(plain), 3);
  EXPECT_EQ(FileDBEndLinger(plain), 0);
  EXPECT_TRUE(plainElsewhere());
  EXPECT_EQ(FileDBSettleLinger(plain), 0);  // no hold: nothing to do
  // Records the file refuses (past the process's file size limit) fail it,
  // with the error shown, and the hold is let go.
  heldAppend(plain, plainModel, 4);
  heldAppend(plain, plainModel, 5);
  {
    ScriptedMessageBox box;
    EXPECT_EQ(underFileSizeLimit(kHeaderLen + 4 * kRecordLen, [&] { return FileDBSettleLinger(plain); }), -1);
    EXPECT_FALSE(box.lastText().empty());
  }
  EXPECT_TRUE(plainElsewhere());
  FileDBDelete(plain);

  // A record's unkeyed bytes rewritten leave the indexes as they were: the
  // hold goes on. An append changes them: the hold is let go, clean.
  FileDBHandle h = open();
  std::vector<Record> model;
  heldAppend(h, model, 10);
  ASSERT_EQ(FileDBLetGoLinger(h), 0);
  ASSERT_EQ(FileDBOpenEx(h, kLinger), 0);
  model[0] = makeRecord(10, 10, "LING", 1, 1, 0x55);
  ASSERT_EQ(FileDBRecWrite(h, 0, model[0].data()), 0);
  ASSERT_EQ(FileDBCloseEx(h), 0);
  ASSERT_EQ(FileDBSettleLinger(h), 0);
  EXPECT_FALSE(elsewhereCanRead());
  heldAppend(h, model, 11);
  ASSERT_EQ(FileDBSettleLinger(h), 0);
  EXPECT_TRUE(elsewhereCanRead());
  for (const auto& path : indexPaths_) EXPECT_EQ(store_test::fileBytes(path).substr(0, 12), "ZEMTA BTRX\r\n") << path;
  expectMatches(h, model);
}

// A table's record offsets are 32 bits, unsigned: past 2 GB a record is
// appended, read back and deleted, and an append the disk takes only half
// of is cut off again, where a signed offset would have turned negative.
TEST_F(FileDBTest, RecordsPastTwoGigabytesAreWrittenReadAndCut) {
  const std::string path = folder_.file("large.dbf");
  FileDBHandle h = FileDBCreate(path.c_str(), 5, kHeaderLen, kRecordLen, nullptr, nullptr);
  ASSERT_NE(h, 0u);
  opened_.push_back(h);
  // A sparse file whose next record starts past 2 GB.
  const int32_t count = static_cast<int32_t>((0x80000000u - kHeaderLen) / kRecordLen + 1);
  const uintmax_t size = kHeaderLen + uintmax_t{kRecordLen} * static_cast<uint32_t>(count);
  std::filesystem::resize_file(path, size);
  ASSERT_EQ(FileDBRecGetSize(h), count);
  const Record r = makeRecord(7, 7, "FAR", 1, 1);
  ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, r.data()), 0);
  EXPECT_EQ(std::filesystem::file_size(path), size + kRecordLen);
  Record got(kRecordLen);
  ASSERT_EQ(FileDBRecRead(h, count, got.data()), 0);
  EXPECT_EQ(got, r);
  {
    ScriptedMessageBox box;
    EXPECT_EQ(underFileSizeLimit(size + kRecordLen + kRecordLen / 2,
                                 [&] { return FileDBRecWrite(h, 0x7FFFFFFF, r.data()); }),
              -1);
  }
  EXPECT_EQ(std::filesystem::file_size(path), size + kRecordLen);
  EXPECT_EQ(FileDBRecGetSize(h), count + 1);
  ASSERT_EQ(FileDBRecDelete(h, count, count, nullptr), 0);
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

// Records a lingering hold keeps in memory that its file then refuses (a
// full disk) are dropped wherever the hold ends, its holder's own call or
// another's: the table tells its holder so once, and a hold that ended with
// its records in the file tells nothing.
TEST_F(FileDBTest, RecordsDroppedAtAHoldsEndAreToldOnce) {
  const std::string plainPath = folder_.file("plain.dbf");
  FileDBHandle plain = FileDBCreate(plainPath.c_str(), 5, kHeaderLen, kRecordLen, nullptr, nullptr);
  ASSERT_NE(plain, 0u);
  std::vector<Record> model;
  const struct {
    const char* what;
    std::function<int32_t()> ends;
  } cases[] = {
      {"ended", [&] { return FileDBEndLinger(plain); }},
      {"let go", [&] { return FileDBLetGoLinger(plain); }},
      {"settled", [&] { return FileDBSettleLinger(plain); }},
      {"changed from outside the hold", [&] { return FileDBRecWrite(plain, 0, model[0].data()); }},
      {"its file opened by the same thread",
       [&] { return ZemtaIsFileAccess(plainPath.c_str(), ZEMTA_GENERIC_READ, ZEMTA_FILE_SHARE_READ) == 1 ? 0 : -1; }},
  };
  int code = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    heldAppend(plain, model, code++);
    ASSERT_EQ(c.ends(), 0);
    EXPECT_EQ(FileDBRecordsDropped(plain), 0);
    const size_t size = store_test::fileBytes(plainPath).size();
    ASSERT_EQ(size, kHeaderLen + model.size() * kRecordLen);
    heldAppend(plain, model, code++);
    ScriptedMessageBox box;
    underFileSizeLimit(size, c.ends);
    model.pop_back();
    EXPECT_EQ(store_test::fileBytes(plainPath).size(), size);
    EXPECT_EQ(FileDBRecordsDropped(plain), 1);
    EXPECT_EQ(FileDBRecordsDropped(plain), 0);
    EXPECT_EQ(FileDBRecGetSize(plain), static_cast<int32_t>(model.size()));
  }
  EXPECT_EQ(FileDBRecordsDropped(0), -1);
  FileDBDelete(plain);
}

// A held table's write-through is switched off and on again on the file it
// holds (the file is renamed under the hold, so that an open anew would
// miss it): the records written without it are written out when it comes
// back on, and a table that cannot be switched so is left as it is.
TEST_F(FileDBTest, WriteThroughSwitchedOnTheFileHeld) {
  const std::string path = folder_.file("lines.dbf"), moved = folder_.file("moved.dbf");
  FileDBHandle lines = FileDBCreate(path.c_str(), 3, 0, 4, nullptr, nullptr);
  ASSERT_NE(lines, 0u);
  EXPECT_EQ(FileDBSetWriteThrough(lines, 0), 1);  // not held
  ASSERT_EQ(FileDBOpenEx(lines, FILEDB_MODE_READ_WRITE), 0);
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  ASSERT_EQ(FileDBRecWrite(lines, -1, "AAAA"), 0);
  ASSERT_EQ(FileDBSetWriteThrough(lines, 0), 0);
  ASSERT_EQ(FileDBRecWrite(lines, -1, "BBBB"), 0);
  ASSERT_EQ(FileDBRecWrite(lines, -1, "CCCC"), 0);
  ASSERT_EQ(FileDBSetWriteThrough(lines, 1), 0);
  EXPECT_EQ(store_test::fileBytes(moved), "AAAABBBBCCCC");
  ASSERT_EQ(FileDBRecWrite(lines, -1, "DDDD"), 0);
  EXPECT_EQ(store_test::fileBytes(moved), "AAAABBBBCCCCDDDD");
  ASSERT_EQ(FileDBCloseEx(lines), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(FileDBDelete(lines), 0);

  // Held with its indexes, or lingering: untouched.
  FileDBHandle h = open();
  ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ_WRITE), 0);
  EXPECT_EQ(FileDBSetWriteThrough(h, 0), 1);
  ASSERT_EQ(FileDBCloseEx(h), 0);
  std::vector<Record> model;
  heldAppend(h, model, 10);
  EXPECT_EQ(FileDBSetWriteThrough(h, 1), 1);
  ASSERT_EQ(FileDBEndLinger(h), 0);
  expectMatches(h, model);
}

// Switched back on, the table keeps no record the file refused (a full
// disk): it says so once, and drops them as a close of the hold would, never
// to write them later behind the caller's back. A cut made meanwhile is on
// the disk when the switch returns, as the records are.
TEST_F(FileDBTest, WriteThroughSwitchedBackOnLeavesNothingBehind) {
  const std::string path = folder_.file("lines.dbf");
  FileDBHandle lines = FileDBCreate(path.c_str(), 3, 0, 4, nullptr, nullptr);
  ASSERT_NE(lines, 0u);
  ASSERT_EQ(FileDBOpenEx(lines, FILEDB_MODE_READ_WRITE), 0);
  ASSERT_EQ(FileDBRecWrite(lines, -1, "AAAA"), 0);
  ASSERT_EQ(FileDBSetWriteThrough(lines, 0), 0);
  ASSERT_EQ(FileDBRecWrite(lines, -1, "BBBB"), 0);
  ASSERT_EQ(FileDBRecWrite(lines, -1, "CCCC"), 0);
  {
    ScriptedMessageBox box;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 4;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int32_t switched = FileDBSetWriteThrough(lines, 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(switched, -1);
    EXPECT_EQ(box.count(), 1u) << box.lastText();
  }
  ASSERT_EQ(FileDBRecWrite(lines, -1, "DDDD"), 0);
  EXPECT_EQ(FileDBRecGetSize(lines), 2);
  EXPECT_EQ(store_test::fileBytes(path), "AAAADDDD");

  static std::vector<std::string> synced;
  synced.clear();
  ASSERT_EQ(FileDBSetWriteThrough(lines, 0), 0);
  ASSERT_EQ(FileDBRecDelete(lines, 1, 1, nullptr), 0);
  platform::setSyncInterposer([](const std::string& file) {
    synced.push_back(file);
    return true;
  });
  const int32_t switched = FileDBSetWriteThrough(lines, 1);
  platform::setSyncInterposer(nullptr);
  EXPECT_EQ(switched, 0);
  EXPECT_EQ(synced.size(), 1u);
  EXPECT_EQ(store_test::fileBytes(path), "AAAA");
  ASSERT_EQ(FileDBCloseEx(lines), 0);
  ASSERT_EQ(FileDBDelete(lines), 0);
}

// A table held for writing reads its records from memory: every change made
// through it must show there (record writes, raw bytes, deletes, appends),
// and what another handle writes once the hold has ended must never be
// hidden by the image of an earlier hold, lingering or not.
TEST_F(FileDBTest, HeldRecordsReadFromMemoryFollowEveryChange) {
  FileDBHandle h = open();
  std::vector<Record> model;
  // Raw bytes go past the indexes: the table is read back by number.
  auto expectRecords = [&](FileDBHandle table) {
    ASSERT_EQ(FileDBRecGetSize(table), static_cast<int32_t>(model.size()));
    for (size_t n = 0; n < model.size(); ++n) {
      Record got(kRecordLen);
      ASSERT_EQ(FileDBRecRead(table, static_cast<int32_t>(n), got.data()), 0);
      EXPECT_EQ(got, model[n]) << n;
    }
  };
  for (int i = 0; i < 4; ++i) {
    model.push_back(makeRecord(40 + i, static_cast<int16_t>(i), "MEM ", 1, static_cast<uint8_t>(i)));
    ASSERT_EQ(FileDBRecWrite(h, i, model.back().data()), 0);
  }
  ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH), 0);
  Record got(kRecordLen);
  ASSERT_EQ(FileDBRecRead(h, 0, got.data()), 0);
  model[1] = makeRecord(51, 51, "NEW1", 2, 2);
  ASSERT_EQ(FileDBRecWrite(h, 1, model[1].data()), 0);
  Record raw = makeRecord(62, 62, "RAW2", 3, 3);
  ASSERT_EQ(FileDBWrite(h, kHeaderLen + 2 * kRecordLen + 2, raw.data() + 2, kRecordLen - 2),
            static_cast<int32_t>(kRecordLen - 2));
  std::memcpy(model[2].data() + 2, raw.data() + 2, kRecordLen - 2);
  ASSERT_EQ(FileDBRecDelete(h, 0, 0, nullptr), 0);
  model.erase(model.begin());
  model.push_back(makeRecord(73, 73, "APND", 4, 4));
  ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, model.back().data()), 0);
  expectRecords(h);
  ASSERT_EQ(FileDBCloseEx(h), 0);
  expectRecords(h);

  // Another handle's change after a hold, and after a lingering one.
  FileDBHandle other = open();
  for (const uint32_t linger : {0u, static_cast<uint32_t>(FILEDB_MODE_LINGER)}) {
    const uint32_t mode = FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH | linger;
    ASSERT_EQ(FileDBOpenEx(h, mode), 0);
    ASSERT_EQ(FileDBRecRead(h, 0, got.data()), 0);
    ASSERT_EQ(FileDBCloseEx(h), 0);
    model[0] = makeRecord(linger ? 85 : 84, 84, "ELSE", 5, 5);
    ASSERT_EQ(FileDBRecWrite(other, 0, model[0].data()), 0);
    ASSERT_EQ(FileDBOpenEx(h, mode), 0);
    ASSERT_EQ(FileDBRecRead(h, 0, got.data()), 0);
    EXPECT_EQ(got, model[0]) << "linger " << linger;
    ASSERT_EQ(FileDBCloseEx(h), 0);
    ASSERT_EQ(FileDBEndLinger(h), 0);
  }
  expectRecords(h);
}

// A table held for reading is scanned in blocks: a scan over several
// blocks, lookups here and there and a read past the end give the file's
// records, and a change made by another handle between two holds (a
// lingering one too) is seen by the next, never a block or count of before.
TEST_F(FileDBTest, ReadHoldScansInBlocksAndSeesChangesBetweenHolds) {
  FileDBHandle h = open();
  std::vector<Record> model;
  ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH), 0);
  for (uint32_t i = 0; i < 5000; ++i) {
    model.push_back(makeRecord(i, static_cast<int16_t>(i % 300), "SCAN", static_cast<uint16_t>(i), 1,
                               static_cast<uint8_t>(i)));
    ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, model.back().data()), 0);
  }
  ASSERT_EQ(FileDBCloseEx(h), 0);
  FileDBHandle other = open();
  Record got(kRecordLen);
  uint32_t change = 0;
  for (const uint32_t linger : {0u, static_cast<uint32_t>(FILEDB_MODE_LINGER)}) {
    SCOPED_TRACE(linger ? "lingering" : "held");
    ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ | linger), 0);
    ASSERT_EQ(FileDBRecGetSize(h), static_cast<int32_t>(model.size()));
    for (size_t n = 0; n < model.size(); ++n) {
      ASSERT_EQ(FileDBRecRead(h, static_cast<int32_t>(n), got.data()), 0);
      ASSERT_EQ(got, model[n]) << n;
    }
    for (const int32_t n : {4000, 17, 2100, 2099, 4999, 0}) {
      ASSERT_EQ(FileDBRecRead(h, n, got.data()), 0);
      EXPECT_EQ(got, model[static_cast<size_t>(n)]) << n;
    }
    EXPECT_EQ(FileDBRecRead(h, static_cast<int32_t>(model.size()), got.data()), 1);
    ASSERT_EQ(FileDBCloseEx(h), 0);

    // Changed elsewhere: a record in the middle of a block, and one more.
    model[3000] = makeRecord(90000 + ++change, 1, "ELSE", 9, 9);
    ASSERT_EQ(FileDBRecWrite(other, 3000, model[3000].data()), 0);
    model.push_back(makeRecord(80000 + change, 2, "MORE", 8, 8));
    ASSERT_EQ(FileDBRecWrite(other, 0x7FFFFFFF, model.back().data()), 0);
    ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ | linger), 0);
    ASSERT_EQ(FileDBRecGetSize(h), static_cast<int32_t>(model.size()));
    for (size_t n = 2990; n < model.size(); ++n) {
      ASSERT_EQ(FileDBRecRead(h, static_cast<int32_t>(n), got.data()), 0);
      ASSERT_EQ(got, model[n]) << n;
    }
    ASSERT_EQ(FileDBCloseEx(h), 0);
    ASSERT_EQ(FileDBEndLinger(h), 0);
  }
}

// The reads of the test's table file: how many, and whether the next fails
// as a disk's I/O error fails it.
int g_tableReads = 0;
bool g_failTableRead = false;
std::string g_readTable;
uint32_t countTableReads(const std::string& path, int64_t, uint32_t) {
  if (path != g_readTable) return 0;
  ++g_tableReads;
  return g_failTableRead ? static_cast<uint32_t>(platform::kErrorGenFailure) : 0u;
}

// A run of records read in one call gives what FileDBRecRead gives record by
// record, the file's end as it is now cutting it short (records another
// handle appended count): unheld in one read of the file;
// held, records waiting in memory among them, through the hold, which goes
// on (a lingering one too: the file stays its own). The last record read is
// the one a write then checks against another handle's change, as after
// FileDBRecRead; a read the disk fails is a failure, never a short run.
TEST_F(FileDBTest, ARunOfRecordsIsReadUnderOneOpen) {
  FileDBHandle h = open();
  std::vector<Record> model;
  for (uint32_t i = 0; i < 300; ++i) {
    model.push_back(makeRecord(i, static_cast<int16_t>(i), "RUN ", 1, static_cast<uint8_t>(i)));
    ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, model.back().data()), 0);
  }
  g_readTable = table_;
  platform::setReadRefuser(&countTableReads);
  struct Case {
    uint32_t mode;  // 0: not held
    int32_t first, count, read;
  };
  const uint32_t kWaiting = FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH;
  for (const Case& c : {Case{0, 0, 300, 300}, Case{0, 290, 50, 10}, Case{0, 300, 5, 0}, Case{0, -1, 5, 0},
                        Case{0, 7, 0, 0}, Case{FILEDB_MODE_READ, 0, 300, 300}, Case{kWaiting, 250, 60, 52},
                        Case{kLinger, 1, 301, 301}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " from " << c.first << " count " << c.count);
    if (c.mode) {
      ASSERT_EQ(FileDBOpenEx(h, c.mode), 0);
    }
    // Appended in the hold for writing: they wait in memory.
    if (c.mode & FILEDB_MODE_WRITE)
      for (int i = 0; i < 2; ++i) {
        model.push_back(makeRecord(1000 + static_cast<uint32_t>(model.size()), 5, "MORE", 2, 2));
        ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, model.back().data()), 0);
      }
    std::vector<uint8_t> run(static_cast<size_t>(std::max(c.count, 1)) * kRecordLen + 1, 0xEE);
    g_tableReads = 0;
    ASSERT_EQ(FileDBRecReadRun(h, c.first, c.count, run.data()), c.read);
    if (!c.mode) {
      EXPECT_EQ(g_tableReads, c.read > 0 ? 1 : 0);
    }
    for (int32_t i = 0; i < c.read; ++i)
      ASSERT_EQ(Record(run.begin() + i * kRecordLen, run.begin() + (i + 1) * kRecordLen),
                model[static_cast<size_t>(c.first + i)])
          << i;
    EXPECT_EQ(run[static_cast<size_t>(c.read) * kRecordLen], 0xEE);
    if (c.mode) {
      EXPECT_FALSE(elsewhereCanRead() && (c.mode & FILEDB_MODE_WRITE));
      ASSERT_EQ(FileDBCloseEx(h), 0);
      if (c.mode & FILEDB_MODE_LINGER) {
        EXPECT_FALSE(elsewhereCanRead()) << "the lingering hold ended";
        ASSERT_EQ(FileDBEndLinger(h), 0);
      }
    }
  }
  // A record another handle appended since this one last counted is read.
  model.push_back(makeRecord(5555, 5, "ELSE", 5, 5));
  ASSERT_EQ(FileDBRecWrite(open(), 0x7FFFFFFF, model.back().data()), 0);
  std::vector<uint8_t> run(4 * kRecordLen);
  ASSERT_EQ(FileDBRecReadRun(h, static_cast<int32_t>(model.size()) - 2, 4, run.data()), 2);
  EXPECT_EQ(Record(run.begin() + kRecordLen, run.begin() + 2 * kRecordLen), model.back());
  // The last record read, changed by another handle, is not written over.
  ASSERT_EQ(FileDBRecReadRun(h, 10, 3, run.data()), 3);
  const Record other = makeRecord(7777, 7, "ELSE", 7, 7);
  ASSERT_EQ(FileDBRecWrite(open(), 12, other.data()), 0);
  EXPECT_EQ(FileDBRecWrite(h, 12, model[12].data()), 2);
  // A read the disk fails, and calls that name no run: each reported.
  ScriptedMessageBox box;
  g_failTableRead = true;
  EXPECT_EQ(FileDBRecReadRun(h, 0, 5, run.data()), -1);
  g_failTableRead = false;
  platform::setReadRefuser(nullptr);
  EXPECT_EQ(FileDBRecReadRun(h, 0, -1, run.data()), -1);
  EXPECT_EQ(FileDBRecReadRun(h, 0, 1, nullptr), -1);
  EXPECT_EQ(box.count(), 3u);
  EXPECT_EQ(FileDBRecReadRun(h, 0, 3, run.data()), 3);
}

// A table held for writing counts its records itself: every change made
// through it, a delete or a raw write past the header too, must move that
// count, or the next append lands on a record or leaves a gap.
TEST_F(FileDBTest, HeldTableCountsEveryChangeItMakes) {
  FileDBHandle h = open();
  ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH), 0);
  std::vector<Record> model;
  for (int i = 0; i < 5; ++i) {
    model.push_back(makeRecord(30 + i, static_cast<int16_t>(i), "HELD", 2, static_cast<uint8_t>(i)));
    ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, model.back().data()), 0);
  }
  EXPECT_EQ(FileDBRecGetSize(h), 5);
  ASSERT_EQ(FileDBRecDelete(h, 1, 2, nullptr), 0);
  model.erase(model.begin() + 1, model.begin() + 3);
  EXPECT_EQ(FileDBRecGetSize(h), 3);
  // A record written as raw bytes after the last one.
  Record raw = makeRecord(77, 77, "RAW ", 3, 3);
  ASSERT_EQ(FileDBWrite(h, kHeaderLen + 3 * kRecordLen, raw.data(), kRecordLen), static_cast<int32_t>(kRecordLen));
  EXPECT_EQ(FileDBRecGetSize(h), 4);
  Record next = makeRecord(88, 88, "NEXT", 4, 4);
  ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, next.data()), 0);
  EXPECT_EQ(FileDBRecGetSize(h), 5);
  ASSERT_EQ(FileDBCloseEx(h), 0);
  EXPECT_EQ(store_test::fileBytes(table_).size(), kHeaderLen + 5 * kRecordLen);
  // The raw record never went through the indexes: the table is read back by
  // number.
  model.push_back(raw);
  model.push_back(next);
  for (size_t n = 0; n < model.size(); ++n) {
    Record got(kRecordLen);
    ASSERT_EQ(FileDBRecRead(h, static_cast<int32_t>(n), got.data()), 0);
    EXPECT_EQ(got, model[n]) << n;
  }
}

// Records appended in a hold without write-through wait in memory: every
// read of the table sees them, and the hold's end (or the table's delete)
// puts them in the file before the indexes that point at them are clean.
TEST_F(FileDBTest, AppendsWaitingInAHoldAreSeenByEveryReadAndWrittenAtItsEnd) {
  FileDBHandle h = open();
  ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH), 0);
  std::vector<Record> model;
  auto append = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const uint32_t n = static_cast<uint32_t>(model.size());
      model.push_back(makeRecord(n * 7919 % 10007, static_cast<int16_t>(n % 300 - 150), "WAIT",
                                 static_cast<uint16_t>(n % 5), static_cast<uint8_t>(n)));
      ASSERT_EQ(FileDBRecWrite(h, 0x7FFFFFFF, model.back().data()), 0);
    }
  };
  // More than the memory holds at a time (256 KB), then reads of every kind
  // with records waiting.
  append(9000);
  Record got(kRecordLen);
  ASSERT_EQ(FileDBRecRead(h, 8999, got.data()), 0);
  EXPECT_EQ(got, model[8999]);
  append(3);
  ASSERT_EQ(FileDBRead(h, kHeaderLen + 9001 * kRecordLen, got.data(), kRecordLen), static_cast<int32_t>(kRecordLen));
  EXPECT_EQ(got, model[9001]);
  append(2);
  EXPECT_EQ(FileDBRecGetSize(h), 9005);
  append(1);
  int32_t found = -1;
  ASSERT_EQ(FileIdxEqu(h, 0, &found, model[9005].data()), 1);
  EXPECT_EQ(found, 9005);
  // Changes of waiting records: an overwrite and a delete.
  append(3);
  model[9006] = makeRecord(1, 1, "OVER", 1, 1);
  ASSERT_EQ(FileDBRecWrite(h, 9006, model[9006].data()), 0);
  ASSERT_EQ(FileDBRecDelete(h, 9007, 9008, nullptr), 0);
  model.erase(model.begin() + 9007, model.begin() + 9009);
  append(2);
  ASSERT_EQ(FileDBCloseEx(h), 0);
  EXPECT_EQ(store_test::fileBytes(table_).size(), kHeaderLen + model.size() * kRecordLen);
  expectMatches(h, model);

  // A table deleted inside its hold writes them too; another handle reads them.
  ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH), 0);
  append(2);
  close(h);
  expectMatches(open(), model);
}

// Waiting records the file refuses (past the process's file size limit)
// fail the hold's end with the error shown, and the indexes, which point at
// them, keep their dirty mark. The file keeps none of them, not even the
// part it took; the next keyed write, with room again, builds the indexes
// anew from the records and goes in.
TEST_F(FileDBTest, WaitingAppendsTheFileRefusesFailTheHoldsEndAndLeaveTheIndexesDirty) {
  // A long header makes the table the largest file, so only its write fails.
  constexpr uint32_t kLongHeader = 4096;
  FileDBHandle h = open(kLongHeader);
  ASSERT_EQ(FileDBOpenEx(h, FILEDB_MODE_READ_WRITE | FILEDB_MODE_NO_WRITE_THROUGH), 0);
  for (int i = 0; i < 3; ++i) {
    Record r = makeRecord(i, static_cast<int16_t>(i), "LOST", 0, 0);
    ASSERT_EQ(FileDBRecWrite(h, i, r.data()), 0);
  }
  {
    ScriptedMessageBox box;
    EXPECT_EQ(underFileSizeLimit(kLongHeader + kRecordLen, [&] { return FileDBCloseEx(h); }), -1);
    EXPECT_FALSE(box.lastText().empty());
  }
  for (const auto& p : indexPaths_) EXPECT_EQ(store_test::fileBytes(p).substr(0, 12), "RXBTA MTZE\r\n") << p;
  EXPECT_EQ(store_test::fileBytes(table_).size(), kLongHeader);
  const std::vector<Record> model{makeRecord(7, 7, "KEPT", 0, 0)};
  ASSERT_EQ(FileDBRecWrite(h, -1, model[0].data()), 0);
  expectMatches(h, model);
  for (const auto& p : indexPaths_) EXPECT_EQ(store_test::fileBytes(p).substr(0, 12), "ZEMTA BTRX\r\n") << p;
}

TEST_F(FileDBTest, OwnedRecordBuffersAreLimitedToEight) {
  FileDBHandle h = open();
  std::vector<void*> buffers;
  for (int i = 0; i < 8; ++i) {
    buffers.push_back(FileDBRecBufAllocEx(h, 1));
    ASSERT_NE(buffers.back(), nullptr);
  }
  EXPECT_EQ(static_cast<uint8_t*>(buffers[0])[kRecordLen - 1], 0);
  ScriptedMessageBox box;
  EXPECT_EQ(FileDBRecBufAllocEx(h, 0), nullptr);
  EXPECT_EQ(box.lastText(), errorText(ZEMTA_ERR_NO_MEMORY));
  int local = 0;
  EXPECT_EQ(FileDBRecBufRelease(h, &local), -1);
  EXPECT_EQ(FileDBRecBufRelease(h, nullptr), -1);
  EXPECT_EQ(box.lastText(), errorText(ZEMTA_ERR_BAD_POINTER));
  EXPECT_EQ(FileDBRecBufRelease(h, buffers[3]), 0);
  EXPECT_NE(FileDBRecBufAllocEx(h, 0), nullptr);
  void* mine = FileDBRecBufAlloc(h, 1);
  ASSERT_NE(mine, nullptr);
  free(mine);
}

TEST_F(FileDBTest, BoundViewsHearOfNewRecordCounts) {
  FileDBHandle h = open();
  std::vector<std::pair<ZemtaView, int32_t>> told;
  zemta::views::ViewBackend backend;
  backend.updateSize = [&](ZemtaView view, uint32_t table, int32_t timer) {
    EXPECT_EQ(table, h);
    told.emplace_back(view, FileDBRecGetFieldSize(table) + timer);
    return 0;
  };
  auto previous = zemta::views::bindBackend(backend);
  zemta::views::registerView(0x77, 1);
  zemta::views::registerView(0x78, 1);
  zemta::views::bindTable(0x77, h);
  Record a = makeRecord(1, 1, "VIEW", 1, 1);
  ASSERT_EQ(FileDBRecWrite(h, 0, a.data()), 0);  // appended: told
  a[20] = 1;
  ASSERT_EQ(FileDBRecWrite(h, 0, a.data()), 0);  // rewritten: not told
  ASSERT_EQ(FileDBRecDelete(h, 0, 0, nullptr), 0);
  zemta::views::unregisterView(0x77);
  zemta::views::unregisterView(0x78);
  zemta::views::bindBackend(previous);
  EXPECT_EQ(told, (std::vector<std::pair<ZemtaView, int32_t>>{{0x77, 32}, {0x77, 32}}));
  // With no implementation bound the calls do nothing.
  EXPECT_EQ(ViewFileUpdateSize(0x77, h, 0), 0);
}

TEST_F(FileDBTest, LocalPathIsLimited) {
  EXPECT_EQ(FileSetLocPath("/data/shop"), 0);
  EXPECT_EQ(zemta::filedb::localDataPath(), "/data/shop");
  ScriptedMessageBox box;
  EXPECT_EQ(FileSetLocPath(std::string(260, 'p').c_str()), -1);
  EXPECT_EQ(zemta::filedb::localDataPath(), "/data/shop");
  EXPECT_EQ(FileSetLocPath(nullptr), 0);
  EXPECT_EQ(zemta::filedb::localDataPath(), "");
}

}  // namespace
