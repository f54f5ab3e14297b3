// Form items: line n of an item shown, typed in and stored through a record
// held in segments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/core/report.h"
#include "support/scripted_message_box.h"
#include "zemta/date.h"
#include "zemta/typed.h"

namespace {

using testing_support::ScriptedMessageBox;

// Holds the nine item words in the order the cases' brace lists fill them: type, width, lines,
// offset, size, position, step, parameter, flags. Any field a case leaves out stays 0.
struct ItemSetup {
  uint16_t type = 0, width = 0, lines = 0, offset = 0, size = 0, position = 0, step = 0, parameter = 0, flags = 0;
};

// Copies a setup into the item's words. A line count of 0 becomes 1, so single-line cases can
// leave it out. Words that are not named here, such as 15, 16 and 21, stay 0 unless a test sets
// them.
ItemFormItem makeItem(const ItemSetup& s) {
  ItemFormItem item{};
  item.words[ITEM_WORD_TYPE] = s.type;
  item.words[ITEM_WORD_WIDTH] = s.width;
  item.words[ITEM_WORD_LINES] = s.lines ? s.lines : 1;
  item.words[ITEM_WORD_OFFSET] = s.offset;
  item.words[ITEM_WORD_SIZE] = s.size;
  item.words[ITEM_WORD_POSITION] = s.position;
  item.words[ITEM_WORD_STEP] = s.step;
  item.words[ITEM_WORD_PARAMETER] = s.parameter;
  item.words[ITEM_WORD_FLAGS] = s.flags;
  return item;
}

// Packs a date in the DOS layout: years since 1980 in bits 9 to 15, the month in bits 5 to 8 and
// the day in bits 0 to 4. So dosDate(2024, 3, 15) is 44 << 9 | 3 << 5 | 15.
constexpr uint16_t dosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Puts the hour in bits 11 to 15 and the minute in bits 5 to 10, and leaves the seconds field at
// 0. So dosTime(9, 5) is 9 << 11 | 5 << 5.
constexpr uint16_t dosTime(int hour, int minute) { return static_cast<uint16_t>((hour << 11) | (minute << 5)); }

// One record in one segment, a table header and the form's text.
struct Form {
  // The 64 bytes hold every display field up to offset 60. Bytes 60 to 63 stay free, and the
  // choice tests use byte 60.
  std::vector<uint8_t> record = std::vector<uint8_t>(64);
  // Items reach the header with an offset that carries 0x8000. So 0x8000 reads bytes 0 and 1,
  // while 0x8007 with size 2 runs past these 8 bytes.
  std::vector<uint8_t> header = std::vector<uint8_t>(8);
  std::vector<ItemFormItem> items;
  std::string text;
  ItemSegment segment{};
  ItemForm form{};

  // Rebuilds the segment and the form from the vectors on every call. It must therefore run after
  // any change to items, text or record size, and after a Form is copied, because the copied
  // segment and form still point into the source. The form gets one row and one column of
  // segments.
  const ItemForm* get() {
    segment = {static_cast<uint16_t>(record.size()), record.data()};
    form = {static_cast<uint16_t>(items.size()), items.data(), static_cast<uint16_t>(text.size()), text.data(),
            1, 1, &segment, static_cast<uint16_t>(header.size()), header.data()};
    return &form;
  }
  // Writes raw bytes at a record offset in the host's byte order. put16 and put32 are the two- and
  // four-byte forms.
  void put(size_t at, const void* bytes, size_t n) { std::memcpy(record.data() + at, bytes, n); }
  void put16(size_t at, uint16_t v) { put(at, &v, 2); }
  void put32(size_t at, int32_t v) { put(at, &v, 4); }
};

// Fills the buffer with 'x' first, so any byte that ItemGetStr leaves unwritten shows up in the
// result. Any nonzero return gives "(fail)", which no expected text matches.
std::string show(Form& f, const ItemSetup& setup, int32_t line = 0) {
  const ItemFormItem item = makeItem(setup);
  char buffer[128];
  std::memset(buffer, 'x', sizeof buffer);
  if (ItemGetStr(f.get(), &item, line, buffer, sizeof buffer) != 0) return "(fail)";
  return buffer;
}

// The record every display case reads.
Form displayForm() {
  Form f;
  // Offsets 0 and 4 hold 1234 and 250. The value-offset cases read the 250 at offset 4.
  f.put32(0, 1234);
  f.put32(4, 250);
  f.put16(8, dosDate(2024, 3, 15));
  f.put16(10, dosDate(2000, 1, 1));
  f.put16(12, dosDate(1985, 6, 1));
  f.put16(14, dosDate(1999, 12, 31));
  const double real = 2.5;
  f.put(16, &real, 8);
  f.put16(24, 0);  // condition words
  f.put16(26, 1);
  f.put32(28, 0);
  f.put16(32, 0);  // date 0, time 9:05
  f.put16(34, dosTime(9, 5));
  f.put16(36, dosDate(2024, 3, 15));  // date and time 0:05
  f.put16(38, dosTime(0, 5));
  f.record[40] = 1;  // flags
  f.record[41] = 0;
  f.put(42, "ab,c\0\0", 6);
  f.put32(48, -500);
  f.put16(52, 1);  // reference word
  f.put16(56, 0);  // time 0:05 alone
  f.put16(58, dosTime(0, 5));
  // The header's first word is 7, which the case with offset 0x8000 shows as " 7".
  const uint16_t headerValue = 7;
  std::memcpy(f.header.data(), &headerValue, 2);
  return f;
}

// Parameter word for the year cases. A shown value is the stored value minus the parameter, so -80
// adds 80. The year bits 44 of 2024 become 124, of which two columns show "24"; 19 for 1999
// becomes 99, and 20 for 2000 becomes 100, shown as "00".
constexpr uint16_t kMinus80 = static_cast<uint16_t>(-80);
constexpr uint16_t kYearBits = 0x0709;  // shift 9, width 7
constexpr uint16_t kFlagZero = 0x6000;  // print flag "0"
// Points the era reference at header offset 2, whose word is 0, so the era date shows as an empty
// text.
constexpr uint16_t kReferenceInHeader = 0x8002;

// Each case shows one item of displayForm. The low 6 bits of the type pick the base type, which
// the failure message prints as type & 63. Higher bits carry options: 0x40 adds thousands
// separators, 0x200 on a float gives two decimals, and kFlagZero prints zeros where 0 would show
// blank.
TEST(ItemGetStr, ShowsEachTypeWithItsOffsetsConditionsAndReferences) {
  Form f = displayForm();
  struct Case {
    ItemSetup item;
    int32_t line;
    std::string expected;
  } cases[] = {
      {{7, 6, 1, 0, 4}, 0, "  1234"},
      {{7 | 0x40, 6, 1, 0, 4}, 0, " 1,234"},
      {{7, 3, 1, 0, 4}, 0, "***"},  // too wide: stars, not the digits "123"
      {{7, 6, 1, 28, 4}, 0, "      "},  // 0 shows blank
      {{7 | kFlagZero, 6, 1, 28, 4}, 0, "000000"},  // unless a print flag asks for it
      {{7 | kFlagZero, 6, 1, 0, 4}, 0, "001234"},
      {{7 | 0x100, 3, 1, 28, 4}, 0, "  0"},
      {{29, 6, 1, 48, 4}, 0, " \\500-"},
      // Value offsets: once per line, or times n + 1 when all lines share the field.
      {{7, 6, 1, 4, 4, 0, 4, 100}, 0, "   150"},
      {{7, 6, 3, 4, 4, 0, 0, 100}, 2, "   -50"},
      // Two-digit years over the year bits of a date word.
      {{4, 2, 1, 8, 2, kYearBits, 0, kMinus80}, 0, "24"},
      {{4, 2, 1, 14, 2, kYearBits, 0, kMinus80}, 0, "99"},
      {{4 | kFlagZero, 2, 1, 10, 2, kYearBits, 0, kMinus80}, 0, "00"},
      {{4 | 0x80, 4, 1, 8, 2, kYearBits, 0, kMinus80}, 0, "２４"},
      // Dates, era dates (with their reference word) and times.
      {{14, 8, 1, 8, 2}, 0, "24/03/15"},
      {{14, 5, 1, 8, 2}, 0, " 3/15"},
      {{31, 9, 1, 8, 2, 0, 0, 52}, 0, "R06/03/15"},
      {{31, 9, 1, 10, 2, 0, 0, 52}, 0, "H12/01/01"},
      {{31, 9, 1, 12, 2, 0, 0, 52}, 0, "S60/06/01"},
      {{31, 9, 1, 8, 2, 0, 0, kReferenceInHeader}, 0, ""},  // reference word 0: an empty text
      {{15, 8, 1, 58, 2}, 0, "00:05:00"},
      // Japanese date texts by the parts that are set.
      {{30, 24, 1, 8, 2}, 0, "      2024年 3月15日(金)"},
      {{30, 30, 1, 36, 4}, 0, "    2024年 3月15日(金) 0時 5分"},
      {{30, 10, 1, 32, 4}, 0, "   9時 5分"},
      {{30, 10, 1, 56, 4}, 0, "   0時 5分"},
      {{30, 6, 1, 8, 2, kYearBits}, 0, "2024年"},
      // Flags: odd types keep "on" inverted; never blank.
      {{20, 3, 1, 40, 1}, 0, " ON"},
      {{21, 3, 1, 40, 1}, 0, "OFF"},
      {{20, 3, 1, 41, 1}, 0, "OFF"},
      {{18, 4, 1, 40, 1}, 0, "****"},
      {{19, 4, 1, 40, 1}, 0, "    "},
      // Floats with decimals and a float offset (0.5f in words 14-15).
      {{8 | 0x200, 8, 1, 16, 8}, 0, "    2.50"},
      // Conditions: even types show when the word is 0, odd ones when it is not.
      {{40, 6, 1, 0, 4, 0, 0, 24}, 0, "  1234"},
      {{40, 6, 1, 0, 4, 0, 0, 26}, 0, "      "},
      {{41, 6, 1, 0, 4, 0, 0, 26}, 0, "  1234"},
      {{46 | 0x100, 3, 1, 28, 4, 0, 0, 24}, 0, "  0"},
      {{46 | 0x100, 3, 1, 28, 4, 0, 0, 26}, 0, "   "},
      {{46, 6, 1, 0, 4, 0, 0, 26}, 0, "  1234"},  // not 0: no condition
      // Text; a step of 0 moves text lines by the display width.
      {{0, 4, 1, 42, 6}, 0, "ab,c"},
      {{1, 6, 1, 42, 6}, 0, "  ab,c"},
      {{0, 2, 2, 42, 2}, 1, ",c"},
      // A field in the table header.
      {{7, 2, 1, 0x8000, 2}, 0, " 7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(f, c.item, c.line), c.expected) << "type " << (c.item.type & 63) << " at " << c.item.offset;

  // The float offset itself: 2.5 - 0.5 shows 2.00; with a step of 0, line 1
  // takes it twice.
  ItemSetup withOffset{8 | 0x200, 8, 2, 16, 8, 0, 8, 0x0000, 0};
  // Built by hand because the float offset sits in word 15, which ItemSetup cannot reach. Word 14
  // stays 0.
  ItemFormItem item = makeItem(withOffset);
  item.words[15] = 0x3F00;  // 0.5f
  char buffer[32];
  ASSERT_EQ(ItemGetStr(f.get(), &item, 0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "    2.00");
  item.words[ITEM_WORD_STEP] = 0;
  ASSERT_EQ(ItemGetStr(f.get(), &item, 1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "    1.50");
}

TEST(ItemGetStr, MonthAndDayTakeTheWeekdayOfTheCurrentYear) {
  Form f = displayForm();
  uint16_t today = 0;
  // Fills today with the current DOS date.
  GetDate(&today, nullptr);
  const char* const weekdays[7] = {"日", "月", "火", "水", "木", "金", "土"};
  // Keeps today's year bits, 0xFE00, and sets March 15, so the expected weekday follows the year
  // the test runs in.
  const int weekday = GetWeek(static_cast<uint16_t>((today & 0xFE00) | (3 << 5) | 15));
  // Position 0x0900 reads the low nine bits, month and day, so no year is shown.
  EXPECT_EQ(show(f, {30, 14, 1, 8, 2, 0x0900}), std::string("   3月15日(") + weekdays[weekday] + ")");
}

// Value n shows the 4 bytes at 4n of the text. Value 3 starts at 12, where the second item's
// position is a boundary, so it is empty when bounded and shows "合計" when not; 255 is also empty.
// Type 35 swaps the first two choices, and type 34 shows "掛売" for 7.
TEST(ItemGetStr, ChoicesComeFromTheFormTextUpToTheNearestBoundary) {
  Form f;
  f.text = "現金掛売券  合計";  // choices 4 bytes wide, then another item's text at 12
  ItemSetup choice{32, 4, 1, 60, 1, 0, 0, 0, 0};
  struct Case {
    uint16_t type;
    uint8_t value;
    bool bounded;
    std::string expected;
  } cases[] = {
      {32, 0, true, "現金"}, {32, 1, true, "掛売"}, {32, 2, true, "券  "}, {32, 3, true, ""},
      {32, 255, true, ""},   {32, 3, false, "合計"}, {34, 7, true, "掛売"}, {34, 0, true, "現金"},
      {35, 0, true, "掛売"}, {35, 1, true, "現金"},
  };
  for (const auto& c : cases) {
    choice.type = c.type;
    f.items.clear();
    f.items.push_back(makeItem(choice));
    // The bounded cases add a text item flagged 0x400 at position 12, which marks its position as
    // a boundary.
    if (c.bounded) f.items.push_back(makeItem({0, 4, 1, 0, 4, 0, 0, 12, 0x400}));
    f.record[60] = c.value;
    EXPECT_EQ(show(f, choice), c.expected) << c.type << " " << int(c.value);
  }

  // The buffer must hold the whole choice area: -1 without a report.
  ScriptedMessageBox box;
  f.items = {makeItem(choice), makeItem({0, 4, 1, 0, 4, 0, 0, 12, 0x400})};
  const ItemFormItem item = makeItem(choice);
  char buffer[16];
  // The choice area runs from 0 to the boundary at 12. A 12-byte buffer fails and a 13-byte one
  // succeeds, and neither call reports.
  EXPECT_EQ(ItemGetStr(f.get(), &item, 0, buffer, 12), -1);
  EXPECT_EQ(ItemGetStr(f.get(), &item, 0, buffer, 13), 0);
  EXPECT_EQ(box.count(), 0u);
}

// Each case must fail with -1 and exactly one report of the range error. The box is made per case,
// so its count starts at 0 each time.
TEST(ItemGetStr, RefusesWhatDoesNotFitWithTheRangeError) {
  Form f = displayForm();
  const std::string rangeText = zemta::errorText(ZEMTA_ERR_MEMORY_RANGE);
  struct Case {
    ItemSetup item;
    int32_t line;
    int32_t size;
  } cases[] = {
      {{7, 6, 1, 0, 4}, 0, 6},       // buffer not above the display width
      {{7, 6, 2, 0, 4, 0, 4}, 2, 32},  // line not below the line count
      {{7, 6, 1, 62, 4}, 0, 32},     // field runs past the end of the segment
      {{7, 6, 1, 64, 4}, 0, 32},     // field past every segment
      {{7, 6, 1, 0, 5}, 0, 32},      // integer wider than 4 bytes
      {{8, 6, 1, 16, 5}, 0, 32},     // float neither 4 nor 8 bytes
      {{7, 2, 1, 0x8007, 2}, 0, 32},  // past the table header
  };
  for (const auto& c : cases) {
    ScriptedMessageBox box;
    const ItemFormItem item = makeItem(c.item);
    char buffer[32];
    EXPECT_EQ(ItemGetStr(f.get(), &item, c.line, buffer, c.size), -1) << c.item.offset;
    ASSERT_EQ(box.count(), 1u) << c.item.offset;
    EXPECT_EQ(box.lastText(), rangeText);
  }
}

TEST(ItemSegments, WalkColumnByColumn) {
  // 2 rows x 2 columns; entry (row j, column i) at i + 2j. Walk: 0, 2, 1, 3.
  uint8_t a[10], b[30], c[20], d[40];
  ItemSegment table[4] = {{10, a}, {30, b}, {20, c}, {40, d}};
  ItemFormItem item = makeItem({7, 4, 11, 5, 4, 0, 10});
  struct Case {
    int32_t line;
    const ItemSegment* segment;
    int32_t offset;
  } cases[] = {{0, &table[0], 5}, {2, &table[2], 15}, {3, &table[1], 5}, {6, &table[3], 5}, {10, nullptr, 0}};
  ScriptedMessageBox box;
  for (const auto& k : cases) {
    // Starts at -1 so that an offset the call fails to write shows as a mismatch.
    int32_t offset = -1;
    EXPECT_EQ(ItemGetSegment(2, 2, table, &item, k.line, &offset), k.segment) << k.line;
    if (k.segment) {
      EXPECT_EQ(offset, k.offset) << k.line;
    }
  }
  EXPECT_EQ(ItemGetSegment(2, 2, table, &item, 11, nullptr), nullptr);  // line past the count
  ItemSegment gap[4] = {{10, a}, {30, b}, {0, c}, {40, d}};
  EXPECT_EQ(ItemGetSegment(2, 2, gap, &item, 3, nullptr), nullptr);  // zero-size segment first
  ItemSegment empty[4] = {{10, a}, {30, nullptr}, {20, c}, {40, d}};
  EXPECT_EQ(ItemGetSegment(2, 2, empty, &item, 3, nullptr), nullptr);  // no buffer
  item.words[ITEM_WORD_OFFSET] = 0x8005;
  EXPECT_EQ(ItemGetSegment(2, 2, table, &item, 0, nullptr), nullptr);  // table header
  // None of these refusals by ItemGetSegment reports. ItemGetDataPtr below does.
  EXPECT_EQ(box.count(), 0u);

  // ItemGetDataPtr takes a plain byte offset over the same walk. 35 skips a and c (30 bytes) and
  // lands at b + 5, while 8 + 4 would run past a's 10 bytes. Each null result reports the range
  // error once, two reports in all.
  ItemForm form{};
  form.segmentRows = 2;
  form.segmentColumns = 2;
  form.segments = table;
  EXPECT_EQ(ItemGetDataPtr(&form, 8, 2), a + 8);
  EXPECT_EQ(ItemGetDataPtr(&form, 35, 4), b + 5);
  EXPECT_EQ(ItemGetDataPtr(&form, 8, 4), nullptr);  // would run past its segment
  EXPECT_EQ(ItemGetDataPtr(&form, 100, 1), nullptr);
  EXPECT_EQ(box.count(), 2u);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_MEMORY_RANGE));
}

// The expected lengths put boundaries at 5, 10, 20 and 30 in a line of 40, with the end at 40
// closing the last span. From 0 the length is 5, from 5 it reaches 10, from 12 it reaches 20, and
// from 39 it is 1. The unmarked item at 7 adds no boundary.
TEST(ItemGetBreakLen, NearestBoundaryBeyondThePosition) {
  std::vector<ItemFormItem> items = {
      makeItem({0, 4, 1, 0, 4, 0, 0, 10, 0x400}),  // own position marked
      makeItem({32, 4, 1, 0, 1, 0, 0, 20, 0}),     // a choice always is one
      makeItem({0, 4, 1, 0, 4, 0, 0, 7, 0}),       // not marked
  };
  // By the results, this item's flags 0x800 | 0x8000 and words 15 and 21 add the boundaries at 30
  // and 5.
  ItemFormItem marks = makeItem({0, 4, 1, 0, 4, 0, 0, 0, 0x800 | 0x8000});
  marks.words[15] = 30;
  marks.words[21] = 5;
  marks.words[16] = 3;  // its flag 0x1000 is not set
  items.push_back(marks);
  const int32_t count = static_cast<int32_t>(items.size());
  struct Case {
    int32_t position, expected;
  } cases[] = {{0, 5}, {5, 5}, {12, 8}, {25, 5}, {35, 5}, {39, 1}};
  for (const auto& c : cases) EXPECT_EQ(ItemGetBreakLen(count, items.data(), 40, c.position), c.expected) << c.position;
  ScriptedMessageBox box;
  // A position at or past the length, or below 0, gives -1 and one range error report each.
  EXPECT_EQ(ItemGetBreakLen(count, items.data(), 40, 40), -1);
  EXPECT_EQ(ItemGetBreakLen(count, items.data(), 40, -1), -1);
  EXPECT_EQ(box.count(), 2u);
  EXPECT_EQ(box.lastText(), zemta::errorText(ZEMTA_ERR_MEMORY_RANGE));
}

// Each field's bytes are written at offset + line × step, shown, overwritten with 0xAB, then
// stored back from the shown text. The first store must return 1 and restore every record byte.
// The second store finds the bytes already equal and returns 0.
TEST(ItemSetStr, StoresBackWhatItemGetStrShows) {
  Form base = displayForm();
  base.text = "現金掛売券  ";
  const float half = 0.5f;
  uint16_t halfWords[2];
  std::memcpy(halfWords, &half, 4);
  struct Case {
    ItemSetup item;
    int32_t line;
    std::vector<uint8_t> value;  // the field's bytes
  } cases[] = {
      {{7 | 0x40, 8, 1, 0, 4}, 0, {0x2E, 0xFB, 0xFF, 0xFF}},  // -1234 as "  -1,234"
      {{28 | 0x40, 8, 1, 0, 4}, 0, {0xD2, 0x04, 0, 0}},        // " \1,234"
      {{29, 6, 1, 0, 4}, 0, {0x0C, 0xFE, 0xFF, 0xFF}},         // " \500-"
      {{6, 8, 1, 0, 4}, 0, {0xEF, 0xBE, 0, 0}},                // "    BEEF"
      {{3, 4, 1, 0, 4}, 0, {8, 0, 0, 0}},                      // "  10"
      {{7, 6, 2, 0, 4, 0, 0, 100}, 1, {250, 0, 0, 0}},         // "    50"
      {{7, 6, 1, 0, 4}, 0, {0, 0, 0, 0}},                      // blank
      {{14, 8, 1, 0, 2}, 0, {0x6F, 0x58}},                     // "24/03/15"
      {{31, 9, 1, 0, 2, 0, 0, 52}, 0, {0x21, 0x28}},           // "H12/01/01"
      {{31, 9, 1, 0, 2, 0, 0, 52}, 0, {0xC1, 0x0A}},           // "S60/06/01"
      {{15, 8, 1, 0, 2}, 0, {0x5C, 0x64}},                     // "12:34:56"
      {{20, 3, 1, 0, 1}, 0, {1}},
      {{20, 3, 1, 0, 1}, 0, {0}},
      {{21, 3, 1, 0, 1}, 0, {1}},
      {{21, 3, 1, 0, 1}, 0, {0}},
      {{18, 4, 1, 0, 1}, 0, {1}},
      {{19, 4, 1, 0, 1}, 0, {0}},
      {{19, 4, 1, 0, 1}, 0, {1}},
      {{32, 4, 1, 0, 1}, 0, {2}},
      {{34, 4, 1, 0, 1}, 0, {1}},
      {{35, 4, 1, 0, 1}, 0, {0}},
      {{0, 6, 1, 0, 6}, 0, {'a', 'b', ',', 'c', 0, 0}},
      {{8 | 0x200, 8, 1, 0, 8, 0, 8, 0}, 0, {0, 0, 0, 0, 0, 0, 4, 0x40}},  // 2.5 minus 0.5
  };
  for (const auto& c : cases) {
    Form f = base;
    ItemFormItem item = makeItem(c.item);
    // Float cases take word 15 from the high half of 0.5f, the float offset that turns the stored
    // 2.5 into the shown 2.00 and back.
    if ((c.item.type & 63) == 8) item.words[15] = halfWords[1];
    const size_t at = c.item.offset + static_cast<size_t>(c.line) * c.item.step;
    std::memcpy(f.record.data() + at, c.value.data(), c.value.size());
    // Snapshot taken after the field is written, so the restored record must match it byte for
    // byte.
    const std::vector<uint8_t> original = f.record;
    char shown[64];
    ASSERT_EQ(ItemGetStr(f.get(), &item, c.line, shown, sizeof shown), 0);
    std::memset(f.record.data() + at, 0xAB, c.value.size());
    EXPECT_EQ(ItemSetStr(f.get(), &item, c.line, shown), 1) << "type " << (c.item.type & 63) << " \"" << shown << "\"";
    EXPECT_EQ(f.record, original) << "type " << (c.item.type & 63) << " \"" << shown << "\"";
    EXPECT_EQ(ItemSetStr(f.get(), &item, c.line, shown), 0) << "type " << (c.item.type & 63);
  }
}

// Stores change only the field's own bits. "31" and "99" in the year field give 2031 and 1999 with
// March 15 kept. "12/24" in the five-column month and day field then keeps 1999.
TEST(ItemSetStr, KeepsTheBitsAndTheYearItDoesNotShow) {
  Form f;
  f.put16(0, dosDate(2024, 3, 15));
  const ItemFormItem year = makeItem({4, 2, 1, 0, 2, kYearBits, 0, kMinus80});
  EXPECT_EQ(ItemSetStr(f.get(), &year, 0, "31"), 1);
  EXPECT_EQ(f.record[0] | f.record[1] << 8, dosDate(2031, 3, 15));
  EXPECT_EQ(ItemSetStr(f.get(), &year, 0, "99"), 1);
  EXPECT_EQ(f.record[0] | f.record[1] << 8, dosDate(1999, 3, 15));

  const ItemFormItem monthDay = makeItem({14, 5, 1, 0, 2});
  EXPECT_EQ(ItemSetStr(f.get(), &monthDay, 0, "12/24"), 1);
  EXPECT_EQ(f.record[0] | f.record[1] << 8, dosDate(1999, 12, 24));
}

// Each refusal returns -1 and leaves the record unchanged. The code column names the error text
// reported, or 0 for none.
TEST(ItemSetStr, RefusesWithoutChangingTheRecord) {
  Form f = displayForm();
  f.text = "現金掛売";
  const std::vector<uint8_t> original = f.record;
  struct Case {
    ItemSetup item;
    const char* text;
    uint32_t code;  // 0: no report
  } cases[] = {
      {{32, 4, 1, 60, 1}, "小切手", ZEMTA_ERR_BAD_PARAMETER},  // no such choice
      {{7, 6, 1, 0, 4}, "abc", 0},                            // no number
      {{30, 24, 1, 8, 2}, "2024/3/15", ZEMTA_ERR_MEMORY_RANGE},  // no input form
      {{7, 6, 1, 0, 5}, "1", ZEMTA_ERR_MEMORY_RANGE},
      {{7, 6, 1, 62, 4}, "1", ZEMTA_ERR_MEMORY_RANGE},
  };
  for (const auto& c : cases) {
    ScriptedMessageBox box;
    const ItemFormItem item = makeItem(c.item);
    EXPECT_EQ(ItemSetStr(f.get(), &item, 0, c.text), -1) << c.text;
    EXPECT_EQ(f.record, original) << c.text;
    if (c.code) {
      ASSERT_EQ(box.count(), 1u) << c.text;
      EXPECT_EQ(box.lastText(), zemta::errorText(c.code));
    } else {
      EXPECT_EQ(box.count(), 0u) << c.text;
    }
  }
}

// The cases run in order on one record, so the second 127 returns 0 because the byte already holds
// it. A signed byte spans -128 to 127. Position 0x0400 on type 4 makes a four-bit unsigned field,
// 0 to 15. 12.9 in a four-byte integer is stored as 12, 1e39 is past a four-byte float, and an
// integer is refused by a text field.
TEST(ItemValues, StoredInTheFieldsOwnTypeWithinItsRange) {
  Form f;
  ScriptedMessageBox box;
  struct Case {
    ItemSetup item;
    int32_t kind;
    double value;
    int32_t result;
  } cases[] = {
      {{7, 4, 1, 0, 1}, ITEM_VALUE_INTEGER, 127, 1},
      {{7, 4, 1, 0, 1}, ITEM_VALUE_INTEGER, 127, 0},
      {{7, 4, 1, 0, 1}, ITEM_VALUE_INTEGER, 128, -1},
      {{7, 4, 1, 0, 1}, ITEM_VALUE_INTEGER, -128, 1},
      {{7, 4, 1, 0, 1}, ITEM_VALUE_INTEGER, -129, -1},
      {{4, 4, 1, 1, 1, 0x0400}, ITEM_VALUE_INTEGER, 15, 1},
      {{4, 4, 1, 1, 1, 0x0400}, ITEM_VALUE_INTEGER, 16, -1},
      {{4, 4, 1, 1, 1, 0x0400}, ITEM_VALUE_INTEGER, -1, -1},
      {{7, 4, 1, 4, 4}, ITEM_VALUE_DOUBLE, 12.9, 1},
      {{8, 4, 1, 8, 4}, ITEM_VALUE_DOUBLE, 1.5, 1},
      {{8, 4, 1, 8, 4}, ITEM_VALUE_DOUBLE, 1e39, -1},
      {{0, 4, 1, 12, 4}, ITEM_VALUE_INTEGER, 1, -1},
  };
  for (const auto& c : cases) {
    const ItemFormItem item = makeItem(c.item);
    const int32_t integer = static_cast<int32_t>(c.value);
    const void* value = c.kind == ITEM_VALUE_INTEGER ? static_cast<const void*>(&integer) : &c.value;
    EXPECT_EQ(ItemSetValue(f.get(), &item, 0, c.kind, value), c.result) << c.value;
  }
  // Byte 0 keeps the last accepted value, -128, and byte 1 keeps 15.
  EXPECT_EQ(f.record[0], 0x80);
  EXPECT_EQ(f.record[1], 0x0F);
  int32_t integer = 0;
  const ItemFormItem signedByte = makeItem({7, 4, 1, 0, 1});
  // ItemGetValue returns the number of bytes written to the destination.
  EXPECT_EQ(ItemGetValue(f.get(), &signedByte, 0, &integer, 4), 4);
  EXPECT_EQ(integer, -128);
  const ItemFormItem whole = makeItem({7, 4, 1, 4, 4});
  EXPECT_EQ(ItemGetValue(f.get(), &whole, 0, &integer, 4), 4);
  EXPECT_EQ(integer, 12);
  double real = 0;
  const ItemFormItem single = makeItem({8, 4, 1, 8, 4});
  EXPECT_EQ(ItemGetValue(f.get(), &single, 0, &real, 8), 8);
  EXPECT_EQ(real, 1.5);
  const ItemFormItem text = makeItem({0, 4, 1, 12, 4});
  EXPECT_EQ(ItemSetValue(f.get(), &text, 0, 0, "ABCD"), 1);
  char bytes[4];
  EXPECT_EQ(ItemGetValue(f.get(), &text, 0, bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "ABCD");
  EXPECT_EQ(ItemGetValue(f.get(), &text, 0, bytes, 3), -1);  // buffer too small

  // A page counter on line 2 of a repeating item.
  const ItemFormItem counter = makeItem({7, 4, 3, 16, 4, 0, 4});
  const int32_t page = 42;
  EXPECT_EQ(ItemSetValue(f.get(), &counter, 2, ITEM_VALUE_INTEGER, &page), 1);
  std::memcpy(&integer, f.record.data() + 24, 4);
  EXPECT_EQ(integer, 42);
}

}  // namespace
