// Five sales wait for the outside database in the notes of "Outside.jnl"
// (the link was away at the checkpoint), and the disk spoils the notes: a
// flipped byte in a note's lines or in its state word, a zeroed block
// across two notes, a file cut short. At the next start with the link
// there, every sale whose note is sound goes out once, the damage is told
// once (naming the file and its copy) and kept whole in a copy beside the
// notes, and the register itself holds all five sales; the sales of the
// damaged notes go out from the day's receipt file, once, told in a box of
// their own. Before, a damaged
// note ended the notes: it and every note after it never went out, and a
// flipped state bit took a waiting sale for posted, with no word.
#include <algorithm>
#include <fstream>
#include <functional>

#include "app/register/engine/journal.h"
#include "app/register/engine/records.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/odbc/odbc_fixture.h"
#include "app/register/odbc/outside_link.h"
#include "support/commit_code.h"

using namespace varnex::reg;
namespace fs = std::filesystem;

namespace {

class OdbcDamagedNotesTest : public varnex_test::LinkedShopTest {
 protected:
  fs::path notesFile() const { return folder / "LocDat" / "Outside.jnl"; }
  // The copies of damaged notes beside the notes file.
  std::vector<fs::path> copies() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(folder / "LocDat"))
      if (e.path().filename().string().rfind("OutsideDamaged", 0) == 0) found.push_back(e.path());
    return found;
  }
  // Sales of 1 to 5 apples, each waiting for the link and noted by the
  // checkpoint; where each note begins, and the file's end.
  std::vector<int64_t> fiveSalesNoted() {
    start();
    engine->Link().Lost("away");
    for (int32_t apples = 1; apples <= 5; ++apples) EXPECT_EQ(sell(apples), 0) << boxes->lastText();
    EXPECT_EQ(engine->Journals().Checkpoint(), 0) << boxes->lastText();
    engine.reset();
    const std::string bytes = fileBytes(notesFile());
    std::vector<int64_t> at{0};
    while (at.back() < static_cast<int64_t>(bytes.size()))
      at.push_back(at.back() + getU32(reinterpret_cast<const uint8_t*>(bytes.data()) + at.back(), 4));
    EXPECT_EQ(at.size(), 6u);
    return at;
  }
  // Each case on the same shop: five sales noted, then check(case, where
  // each note begins).
  template <typename Cases, typename Check>
  void onFiveNotedSales(const Cases& cases, Check check) {
    start();
    engine.reset();
    const fs::path saved = folder.string() + ".saved";
    saveOutside();
    saveFolder(saved);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      restoreFolder(saved);
      restoreOutside();
      const std::vector<int64_t> at = fiveSalesNoted();
      if (HasFailure()) break;
      check(c, at);
      if (HasFatalFailure()) break;
    }
    fs::remove_all(saved);
  }
  // The one box shown with words in it; empty (a failure) when none or
  // more than one is.
  std::string boxWith(const std::string& words) {
    std::string found;
    size_t count = 0;
    for (const platform::MessageBoxRequest& box : boxes->shown())
      if (box.text.find(words) != std::string::npos) {
        found = box.text;
        ++count;
      }
    EXPECT_EQ(count, 1u) << "boxes with " << words;
    return found;
  }
  // The sales the start posted from the day's file, by their apples (each
  // sale's receipt number is its apples here), named in one box; none: no
  // such box.
  void expectSentFromTheDaysFile(const std::vector<int32_t>& apples) {
    size_t count = 0;
    for (const platform::MessageBoxRequest& box : boxes->shown()) {
      if (box.text.find(kFromDayFile) == std::string::npos) continue;
      ++count;
      EXPECT_NE(box.text.find("次の " + std::to_string(apples.size()) + " 件の取引"), std::string::npos) << box.text;
      for (int32_t n = 1; n <= 5; ++n) {
        char receipt[32];
        std::snprintf(receipt, sizeof receipt, "レシート番号 %04d", n);
        const bool sent = std::find(apples.begin(), apples.end(), n) != apples.end();
        EXPECT_EQ(box.text.find(receipt) != std::string::npos, sent) << box.text;
      }
    }
    EXPECT_EQ(count, apples.empty() ? 0u : 1u);
  }
  static constexpr const char* kFromDayFile = "外部データベースに、本日のレシートファイルの取引がありませんでした";
  static constexpr const char* kDamaged = "外部データベースへ送る取引の控えファイルが壊れています";
  static std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};
VARNEX_ODBC_BACKENDS(OdbcDamagedNotesTest);

TEST_P(OdbcDamagedNotesTest, TheSoundNotesGoOutOnceAndTheDamageIsToldAndKept) {
  struct Case {
    const char* what;
    std::function<void(std::string& bytes, const std::vector<int64_t>& at)> spoil;
    std::vector<int32_t> out;  // the apples of the sales their notes send
  };
  const Case cases[] = {
      {"a byte of the first note's lines flipped", [](std::string& b, const std::vector<int64_t>& at) { b[at[0] + 400] ^= 0x20; },
       {2, 3, 4, 5}},
      {"a byte of the second note's lines flipped",
       [](std::string& b, const std::vector<int64_t>& at) { b[at[1] + 400] ^= 0x01; }, {1, 3, 4, 5}},
      // The state word: waiting becomes 1, the posted mark of the earlier layout.
      {"the second note's state flipped", [](std::string& b, const std::vector<int64_t>& at) { b[at[1] + 8] ^= 0x01; },
       {1, 2, 3, 4, 5}},
      {"a block zeroed across the second and third notes",
       [](std::string& b, const std::vector<int64_t>& at) {
         std::fill(b.begin() + at[2] - 100, b.begin() + at[2] + 100, '\0');
       },
       {1, 4, 5}},
      {"the file cut in the fourth note",
       [](std::string& b, const std::vector<int64_t>& at) { b.resize(static_cast<size_t>(at[3] + 200)); }, {1, 2, 3}},
  };
  onFiveNotedSales(cases, [&](const Case& c, const std::vector<int64_t>& at) {
    expectOutsideHolds({});
    std::string bytes = fileBytes(notesFile());
    c.spoil(bytes, at);
    writeBytes(notesFile(), bytes);

    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(committedApples(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // The sound notes send theirs, the day's file the rest, each once.
    expectOutsideHolds({1, 2, 3, 4, 5});
    std::vector<int32_t> fromDay;
    for (int32_t n = 1; n <= 5; ++n)
      if (std::find(c.out.begin(), c.out.end(), n) == c.out.end()) fromDay.push_back(n);
    expectSentFromTheDaysFile(fromDay);
    // The damage told once, naming the file and the copy, which holds the
    // notes as the disk left them.
    EXPECT_EQ(boxes->count(), fromDay.empty() ? 1u : 2u) << boxes->lastText();
    const std::string damage = boxWith(kDamaged);
    EXPECT_NE(damage.find("Outside.jnl"), std::string::npos) << damage;
    const std::vector<fs::path> kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(damage.find(kept[0].filename().string()), std::string::npos) << damage;
    EXPECT_TRUE(fileBytes(kept[0]) == bytes);
    // A file cut inside a note lost the notes after the cut too: the same
    // box says so.
    EXPECT_EQ(damage.find("失われた控え") != std::string::npos, std::string(c.what) == "the file cut in the fourth note")
        << damage;
    // Once: the next start tells nothing more and posts nothing again, and
    // the next sale goes out.
    boxes->clear();
    start();
    expectOutsideHolds({1, 2, 3, 4, 5});
    ASSERT_EQ(sell(7), 0) << boxes->lastText();
    expectOutsideHolds({1, 2, 3, 4, 5, 7});
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_FALSE(waitingNotes());
    engine.reset();
  });
}

// A note whose head mark ("VXO2") the disk changed fails no check of its
// own, and reads as no note at all: it is damage, and the box names its
// sale by the closing record it still holds (receipt number and time),
// whichever byte of the mark changed, and with the mark its length too.
// The notes around it go out once each. Before, such a note was told as
// one of which no sale could be read.
TEST_P(OdbcDamagedNotesTest, ANoteWhoseHeadMarkIsDamagedIsNamedByItsSale) {
  struct Case {
    std::string what;
    std::function<void(std::string& bytes, int64_t note)> spoil;
  };
  std::vector<Case> cases;
  for (int byte = 0; byte < 4; ++byte)
    cases.push_back({"byte " + std::to_string(byte) + " of the mark changed",
                     [byte](std::string& b, int64_t note) { b[static_cast<size_t>(note + byte)] ^= 0x20; }});
  cases.push_back({"the mark zeroed", [](std::string& b, int64_t note) {
                     std::fill_n(b.begin() + note, 4, '\0');
                   }});
  cases.push_back({"the mark and the length zeroed", [](std::string& b, int64_t note) {
                     std::fill_n(b.begin() + note, 8, '\0');
                   }});
  onFiveNotedSales(cases, [&](const Case& c, const std::vector<int64_t>& at) {
    std::string bytes = fileBytes(notesFile());
    // The third sale's receipt number and time, as its closing record holds them.
    const auto* closing = reinterpret_cast<const uint8_t*>(bytes.data()) + at[2] + 20;
    const uint32_t stamp = getU32(closing, line::kUnitPrice);
    char sale[80];
    std::snprintf(sale, sizeof sale, "レシート番号 %04u (%04u/%02u/%02u %02u:%02u)",
                  static_cast<unsigned>(getU32(closing, line::kPrice) & 0xFFFF), 1980u + (stamp >> 25),
                  (stamp >> 21) & 0x0Fu, (stamp >> 16) & 0x1Fu, (stamp >> 11) & 0x1Fu, (stamp >> 5) & 0x3Fu);
    c.spoil(bytes, at[2]);
    writeBytes(notesFile(), bytes);

    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(committedApples(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    expectOutsideHolds({1, 2, 3, 4, 5});
    expectSentFromTheDaysFile({3});
    EXPECT_EQ(boxes->count(), 2u) << boxes->lastText();
    const std::string damage = boxWith(kDamaged);
    EXPECT_NE(damage.find(std::string("次の取引を確認して下さい\n") + sale), std::string::npos) << damage << "\n" << sale;
    EXPECT_EQ(damage.find("読める取引はありません"), std::string::npos) << damage;
    EXPECT_EQ(copies().size(), 1u);
    // Once: the next start tells nothing, and the next sale goes out.
    boxes->clear();
    start();
    ASSERT_EQ(sell(7), 0) << boxes->lastText();
    expectOutsideHolds({1, 2, 3, 4, 5, 7});
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    EXPECT_FALSE(waitingNotes());
    engine.reset();
  });
}

// The notes file overwritten with 0xFF (as erased flash reads) from just
// after the fourth note's head mark: no sale reads from the damage, so the
// box names none of its bytes as one (no receipt 65535 of month 15), says a
// note could not be read, and names the register's sales the outside
// database lacks: the fourth and the fifth, not those that went out. Those
// two go out from the day's file.
TEST_P(OdbcDamagedNotesTest, ErasedNotesNameOnlyTheSalesTheOutsideDatabaseLacks) {
  const struct {
    const char* what;
  } cases[] = {{"erased from the fourth note on"}};
  onFiveNotedSales(cases, [&](const auto&, const std::vector<int64_t>& at) {
    std::string bytes = fileBytes(notesFile());
    std::vector<std::string> sales;
    for (size_t n = 0; n < 5; ++n) {
      const auto* closing = reinterpret_cast<const uint8_t*>(bytes.data()) + at[n] + 20;
      const uint32_t stamp = getU32(closing, line::kUnitPrice);
      char sale[80];
      std::snprintf(sale, sizeof sale, "レシート番号 %04u (%04u/%02u/%02u %02u:%02u)",
                    static_cast<unsigned>(getU32(closing, line::kPrice) & 0xFFFF), 1980u + (stamp >> 25),
                    (stamp >> 21) & 0x0Fu, (stamp >> 16) & 0x1Fu, (stamp >> 11) & 0x1Fu, (stamp >> 5) & 0x3Fu);
      sales.push_back(sale);
    }
    std::fill(bytes.begin() + at[3] + 4, bytes.end(), '\xFF');
    writeBytes(notesFile(), bytes);

    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(committedApples(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    expectOutsideHolds({1, 2, 3, 4, 5});
    expectSentFromTheDaysFile({4, 5});
    ASSERT_EQ(boxes->count(), 2u) << boxes->lastText();
    const std::string told = boxWith(kDamaged);
    EXPECT_EQ(told.find("65535"), std::string::npos) << told;
    EXPECT_EQ(told.find("次の取引を確認して下さい"), std::string::npos) << told;
    EXPECT_NE(told.find("読めない控えがあります"), std::string::npos) << told;
    EXPECT_NE(told.find("外部データベースにない、このレジの本日の取引:\n" + sales[3] + "\n" + sales[4]),
              std::string::npos)
        << told;
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(told.find(sales[n]), std::string::npos) << told;
    engine.reset();
  });
}

// The notes file the disk lost, or cut at the end of a note, reads as a
// sound file of fewer notes: its mark beside it ("Outside.due") says how
// far notes were written, and the start tells the notes lost, once, naming
// the file; a damaged mark is told the same way. The register holds every
// sale, the sound notes go out, the sales of those lost go out from the
// day's file, and a file emptied because every sale went out is no loss.
TEST_P(OdbcDamagedNotesTest, NotesLostWithTheirFileOrItsTailAreTold) {
  const fs::path mark = folder / "LocDat" / "Outside.due";
  struct Case {
    const char* what;
    std::function<void(const std::vector<int64_t>& at)> spoil;
    std::vector<int32_t> out;  // the apples of the sales their notes send
    const char* named;         // the file the box names; none: no box
  };
  const Case cases[] = {
      {"the notes file gone", [&](const std::vector<int64_t>&) { fs::remove(notesFile()); }, {}, "Outside.jnl"},
      {"the notes file cut at the third note's end",
       [&](const std::vector<int64_t>& at) { fs::resize_file(notesFile(), static_cast<uintmax_t>(at[3])); }, {1, 2, 3},
       "Outside.jnl"},
      {"the mark damaged",
       [&](const std::vector<int64_t>&) {
         std::string bytes = fileBytes(mark);
         bytes[5] ^= 0x04;
         writeBytes(mark, bytes);
       },
       {1, 2, 3, 4, 5}, "Outside.due"},
      {"nothing spoilt", [](const std::vector<int64_t>&) {}, {1, 2, 3, 4, 5}, nullptr},
  };
  onFiveNotedSales(cases, [&](const Case& c, const std::vector<int64_t>& at) {
    ASSERT_EQ(fileBytes(mark).size(), 12u);
    c.spoil(at);

    boxes->clear();
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(committedApples(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // The notes lost, their sales go out from the day's file.
    expectOutsideHolds({1, 2, 3, 4, 5});
    std::vector<int32_t> fromDay;
    for (int32_t n = 1; n <= 5; ++n)
      if (std::find(c.out.begin(), c.out.end(), n) == c.out.end()) fromDay.push_back(n);
    expectSentFromTheDaysFile(fromDay);
    EXPECT_EQ(boxes->count(), (c.named ? 1u : 0u) + (fromDay.empty() ? 0u : 1u)) << boxes->lastText();
    if (c.named) {
      const std::string lost = boxes->shown().front().text;
      EXPECT_NE(lost.find(c.named), std::string::npos) << lost;
      EXPECT_NE(lost.find("外部データベースの取引を、このレジの取引と照らし合わせて下さい"), std::string::npos) << lost;
    }
    // Once: the next start tells nothing, and the next sale goes out; its
    // file emptied once every sale went out is told as no loss either.
    boxes->clear();
    start();
    ASSERT_EQ(sell(7), 0) << boxes->lastText();
    expectOutsideHolds({1, 2, 3, 4, 5, 7});
    EXPECT_FALSE(waitingNotes());
    engine.reset();
    start();
    EXPECT_EQ(boxes->count(), 0u) << boxes->lastText();
    engine.reset();
  });
}

// Damage between notes while the link stays away: the next checkpoint
// tells it once, keeps it and the notes after it, and appends after them;
// when the link is back every sound sale goes out, and the damaged one from
// the day's file.
TEST_P(OdbcDamagedNotesTest, ACheckpointAfterDamageKeepsTheNotesAfterIt) {
  start();
  engine->Link().Lost("away");
  for (int32_t apples = 1; apples <= 5; ++apples) ASSERT_EQ(sell(apples), 0) << boxes->lastText();
  ASSERT_EQ(engine->Journals().Checkpoint(), 0) << boxes->lastText();
  std::string bytes = fileBytes(notesFile());
  const int64_t third = 2 * static_cast<int64_t>(getU32(reinterpret_cast<const uint8_t*>(bytes.data()), 4));
  bytes[static_cast<size_t>(third + 500)] ^= 0x10;
  writeBytes(notesFile(), bytes);
  boxes->clear();
  ASSERT_EQ(sell(6), 0) << boxes->lastText();
  ASSERT_EQ(engine->Journals().Checkpoint(), 0) << boxes->lastText();
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_EQ(copies().size(), 1u);
  engine.reset();
  boxes->clear();
  start();
  expectOutsideHolds({1, 2, 3, 4, 5, 6});
  expectSentFromTheDaysFile({3});
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_FALSE(waitingNotes());
}

// Notes of the earlier layout ("VXO1", the state outside the check) are
// read as they are: a waiting one goes out, a posted one does not (its
// sale, should the outside database lack it, goes from the day's file).
TEST_P(OdbcDamagedNotesTest, NotesOfTheEarlierLayoutAreRead) {
  const std::vector<int64_t> at = fiveSalesNoted();
  if (HasFailure()) return;
  std::string bytes = fileBytes(notesFile());
  for (size_t i = 0; i + 1 < at.size(); ++i) bytes[static_cast<size_t>(at[i] + 3)] = '1';
  // The third sale went out by the earlier release: posted there.
  bytes[static_cast<size_t>(at[2] + 8)] = 1;
  writeBytes(notesFile(), bytes);
  boxes->clear();
  start();
  // The third, posted by the earlier release, is not outside (this test's
  // outside database never had it): the day's file sends it, once.
  expectOutsideHolds({1, 2, 3, 4, 5});
  expectSentFromTheDaysFile({3});
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_TRUE(copies().empty());
  EXPECT_FALSE(waitingNotes());
}

// A note whose CRC is right but whose target leads outside the data folder
// (rooted elsewhere, climbing with "..", as long as its field): the start
// never looks there, tells the path once, and keeps that sale waiting; the
// other sales go out.
TEST_P(OdbcDamagedNotesTest, ANoteNamingAFileOutsideTheFolderIsToldAndNeverFollowed) {
  const fs::path canary = folder.parent_path() / (folder.filename().string() + "-canary");
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"rooted outside", canary.string()},
      {"climbing", "../" + canary.filename().string()},
      {"over long", std::string(260 - canary.string().size(), '/') + canary.string()},
  };
  onFiveNotedSales(cases, [&](const auto& c, const std::vector<int64_t>& at) {
    writeBytes(canary, "canary");
    std::string bytes = fileBytes(notesFile());
    auto* note = reinterpret_cast<uint8_t*>(bytes.data()) + at[1];
    const uint32_t length = getU32(note, 4);
    putText(note, 116, 260, c.path);
    putU32(note, length - 4, JournalCrc32(note + 12, length - 16));
    writeBytes(notesFile(), bytes);
    boxes->clear();
    start();
    EXPECT_EQ(fileBytes(canary), "canary");
    expectOutsideHolds({1, 3, 4, 5});
    EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
    const std::string told = boxes->lastText();
    EXPECT_NE(told.find("データフォルダの外のファイルを指しています"), std::string::npos) << told;
    EXPECT_NE(told.find("\n" + c.path + "\n"), std::string::npos) << told;
    EXPECT_TRUE(waitingNotes());
    engine.reset();
    fs::remove(canary);
  });
}

// A note of the earlier release was written before its sale committed: one
// whose sale no target file holds never committed, and is dropped. Its head
// says so at every start after the first takes it up, so a link away at
// that first start does not make it a committed sale later, sent out from
// its note.
TEST_P(OdbcDamagedNotesTest, AnEarlierNoteOfASaleNeverCommittedStaysDroppedAfterItIsTakenUp) {
  start();
  writeLink(varnex_test::fullMap(), "DRIVER={no such driver};");
  engine.reset();
  start(false);
  for (int32_t apples = 1; apples <= 3; ++apples) ASSERT_EQ(sell(apples), 0) << boxes->lastText();
  ASSERT_EQ(engine->Journals().Checkpoint(), 0) << boxes->lastText();
  engine.reset();
  // The second note made one of the earlier release, of a sale whose
  // closing record lies past the day's file, rung two seconds after the
  // second sale the day's file holds: a sale no file holds.
  std::string bytes = fileBytes(notesFile());
  const auto* head = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t second = getU32(head, 4), length = getU32(head + second, 4);
  bytes[second + 3] = '1';
  bytes[second + 17] = 0x70;
  bytes[second + 20 + line::kUnitPrice] ^= 0x01;
  const uint32_t crc = JournalCrc32(reinterpret_cast<const uint8_t*>(bytes.data()) + second + 12, length - 16);
  for (int i = 0; i < 4; ++i) bytes[second + length - 4 + i] = static_cast<char>(crc >> (8 * i));
  writeBytes(notesFile(), bytes);
  // Taken up while the link is away; then the link back.
  boxes->clear();
  start(false);
  EXPECT_EQ(fileBytes(notesFile()).substr(second, 4), "VXO3");
  writeLink(varnex_test::fullMap(), connectString);
  engine.reset();
  boxes->clear();
  start();
  // The second sale of the day's file goes from there; the note's never.
  expectOutsideHolds({1, 2, 3});
  expectSentFromTheDaysFile({2});
  EXPECT_EQ(boxes->count(), 1u) << boxes->lastText();
  EXPECT_FALSE(waitingNotes());
}

}  // namespace
