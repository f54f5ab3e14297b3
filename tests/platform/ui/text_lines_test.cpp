// A box's text broken into lines: Japanese by its rules for line starts and
// ends, ASCII runs and paths whole unless longer than a line. Widths here are
// columns: a full-width character takes two, an ASCII one one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/text_lines.h"

namespace {

using platform::ui::breakTextLines;
using platform::ui::widestUnbrokenPiece;

// Width in columns of a UTF-8 string. A byte below 0x80 counts one and a lead byte of 0xC0 or
// above counts two. Continuation bytes (0x80 to 0xBF) count nothing, so "あ" (three bytes) is 2
// columns and "KEY101.jpg" is 10. Every multi-byte character is treated as full width.
int32_t columns(const std::string& utf8) {
  int32_t width = 0;
  for (unsigned char c : utf8) {
    if (c < 0x80) width += 1;
    else if (c >= 0xC0) width += 2;
  }
  return width;
}

// One row of the table: the text, the line width in columns, and the lines that breakTextLines
// must return.
struct Case {
  const char* what;
  const char* text;
  int32_t width;
  std::vector<std::string> lines;
};

TEST(TextLines, BreaksByTheRulesOfJapaneseAndKeepsRunsWhole) {
  // A trace of one row: "あいう。" at width 6 fills "あいう" exactly. 。 may not start a line, so う moves
  // down with it, giving "あい" and "う。".
  const Case cases[] = {
      {"fits whole", "開けません。", 12, {"開けません。"}},
      {"never before 。", "あいう。", 6, {"あい", "う。"}},
      {"never before 、", "あいう、え", 6, {"あい", "う、え"}},
      {"never before 」 nor after 「", "あい「う」", 6, {"あい", "「う」"}},
      {"never before ）, nor after （", "あい（う）", 6, {"あい", "（う）"}},
      {"never before ー", "コーヒー", 6, {"コー", "ヒー"}},
      {"never before a small kana", "あきょう", 4, {"あ", "きょ", "う"}},
      {"never before ッ", "あいキック", 6, {"あい", "キック"}},
      {"an ASCII word whole, spaces at the break dropped", "open KEY101.jpg now", 12,
       {"open", "KEY101.jpg", "now"}},
      {"a path whole on its own line between Japanese", "画像 /tmp/data/KEY101.jpg を", 22,
       {"画像", "/tmp/data/KEY101.jpg", "を"}},
      {"a path longer than a line cut after its slashes", "/tmp/data/Thumbnails/KEY101.jpg", 12,
       {"/tmp/data/", "Thumbnails/", "KEY101.jpg"}},
      {"a word longer than a line without a slash cut where full", "ABCDEFGHIJKL", 5, {"ABCDE", "FGHIJ", "KL"}},
      {"a long path joined by what follows", "あ /tmp/data/x.jpg を", 12, {"あ", "/tmp/data/", "x.jpg を"}},
      {"a line ends after 、 rather than inside a word", "あいうえ、かきくけこ。", 16, {"あいうえ、", "かきくけこ。"}},
      {"the door's text ends its line after 、", "シンボリック リンクがあり、ファイルとして開けません。", 40,
       {"シンボリック リンクがあり、", "ファイルとして開けません。"}},
      {"but not when that leaves the line less than half full", "あ、いうえおか", 12, {"あ、いうえお", "か"}},
      {"line breaks in the text kept, an empty line too", "あい\n\nう", 20, {"あい", "", "う"}},
      {"a character wider than the line stands alone", "あい", 1, {"あ", "い"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(breakTextLines(c.text, c.width, columns), c.lines) << c.what;
  }
}

TEST(TextLines, WidestPieceIsTheLongestRunNoLineMayBreak) {
  // The path is 20 ASCII columns. In "開けません。" no break may come before 。, so "ん。" (2 + 2 columns)
  // is the widest piece, 4. Empty text gives 0.
  EXPECT_EQ(widestUnbrokenPiece("画像 /tmp/data/KEY101.jpg を開けません。", columns), 20);
  EXPECT_EQ(widestUnbrokenPiece("開けません。", columns), 4);
  EXPECT_EQ(widestUnbrokenPiece("", columns), 0);
}

}  // namespace
