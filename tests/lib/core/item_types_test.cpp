/*
 * Checks zemta's low-level conversions on raw byte fields: bit field reads and writes, parsing
 * input text into a field by item type, formatting a field for display, the ItemValue set and get
 * pair, and the mapping of item types to SQL types. A bit position is a word with the width in the
 * high byte and the shift in the low byte. ItemStrToData returns 1 when it changed the field, 0
 * when the bytes already held the value, and -1 when it refused. Reports raised through the
 * message box are counted by a ScriptedMessageBox.
 */
#include "lib/core/item_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/scripted_message_box.h"
#include "zemta/typed.h"

namespace {

using testing_support::ScriptedMessageBox;

TEST(BitFields, GetAndSet) {
  uint8_t field[4] = {0, 0, 0, 0};
  const uint16_t position = (7 << 8) | 9;  // year bits of a DOS date
  // Writes 44 into the seven bits at shift 9 of a two-byte field, the year bits of 2024.
  zemta::SetBitData(position, 2, field, 44);
  EXPECT_EQ(field[0] | field[1] << 8, 44 << 9);
  EXPECT_EQ(zemta::GetBitData(2, field, position, false), 44u);
  // Writes 0xF into four bits at shift 0. Read signed it is -1 sign-extended, and read unsigned it
  // is 15.
  zemta::SetBitData((4 << 8) | 0, 1, field, 0xF);
  EXPECT_EQ(zemta::GetBitData(1, field, (4 << 8) | 0, true), 0xFFFFFFFFu);  // -1 sign-extended
  EXPECT_EQ(zemta::GetBitData(1, field, (4 << 8) | 0, false), 15u);
  // Shift 32 or more: the whole field; width past bit 31 is cut.
  uint8_t whole[4] = {1, 2, 3, 4};
  // Position 40 means shift 40 and width 0, which reads all four bytes, low byte first.
  EXPECT_EQ(zemta::GetBitData(4, whole, 40, false), 0x04030201u);
  // Width 20 at shift 24 keeps only bits 24 to 31, the byte 4.
  EXPECT_EQ(zemta::GetBitData(4, whole, (20 << 8) | 24, false), 4u);
}

TEST(ItemInput, StoresByType) {
  uint8_t field[8] = {};
  // The same "-12" a second time returns 0 because the bytes already hold it.
  EXPECT_EQ(zemta::ItemStrToData(7, 0, 4, field, "-12"), 1);
  EXPECT_EQ(zemta::ItemStrToData(7, 0, 4, field, "-12"), 0);  // unchanged
  int32_t v;
  std::memcpy(&v, field, 4);
  EXPECT_EQ(v, -12);
  EXPECT_EQ(zemta::ItemStrToData(14, 0, 2, field, "24/3/15"), 1);
  EXPECT_EQ(field[0] | field[1] << 8, (44 << 9) | (3 << 5) | 15);
  // H31 gives 2019, 39 past 1980, and R6 gives 2024, 44 past 1980. Month 13 stores 0, yet returns
  // 1 because the bytes changed.
  EXPECT_EQ(zemta::ItemStrToData(14, 0, 2, field, "H31/4/30"), 1);
  EXPECT_EQ(field[0] | field[1] << 8, (39 << 9) | (4 << 5) | 30);
  EXPECT_EQ(zemta::ItemStrToData(14, 0, 2, field, "R6/3/15"), 1);
  EXPECT_EQ(field[0] | field[1] << 8, (44 << 9) | (3 << 5) | 15);
  EXPECT_EQ(zemta::ItemStrToData(14, 0, 2, field, "24/13/1"), 1);  // no date: 0
  EXPECT_EQ(field[0] | field[1] << 8, 0);
  // The seconds are halved as DOS times keep them, so 56 is stored as 28.
  EXPECT_EQ(zemta::ItemStrToData(15, 0, 2, field, "12:34:56"), 1);
  EXPECT_EQ(field[0] | field[1] << 8, (12 << 11) | (34 << 5) | 28);
  // Trailing spaces of a text become zero bytes.
  EXPECT_EQ(zemta::ItemStrToData(0, 0, 6, field, "ab   "), 1);
  EXPECT_EQ(std::memcmp(field, "ab\0\0\0\0", 6), 0);
  EXPECT_EQ(zemta::ItemStrToData(7, 0, 8, field, "1"), -1);  // integers take at most 4 bytes
}

// A number is stored only when it is the whole text and its field holds it:
// never its low bits, never the digits before a letter. A refused text
// leaves every byte as it was, the bits around a bit field included.
TEST(ItemInput, NumbersHeldToTheirField) {
  struct Case {
    uint16_t type, position;
    int32_t size;
    const char* text;
    int64_t stored;  // the field's value after it, -1000000 refused
  };
  constexpr int64_t kRefused = -1000000;
  // Type 4 reads unsigned decimal, 7 signed decimal, 5 hexadecimal, 3 octal and 28 signed.
  // Position (2 << 8) | 12 limits the field to two bits at shift 12, so 3 fits and 4 does not. (4
  // << 8) | 4 is a signed four-bit field holding -8 to 7.
  const Case cases[] = {
      {4, 0, 2, "65535", 65535},        {4, 0, 2, "65536", kRefused},
      {4, 0, 2, "99999", kRefused},     {4, 0, 2, "-1", kRefused},
      {4, 0, 2, " 42 ", 42},            {4, 0, 2, "12ab", kRefused},
      {4, 0, 2, "abc", kRefused},       {4, 0, 2, "", kRefused},
      {4, 0, 2, "1 2", kRefused},       {4, 0, 1, "256", kRefused},
      {4, 0, 4, "4294967295", 4294967295}, {4, 0, 4, "4294967296", kRefused},
      {7, 0, 4, "2147483647", 2147483647}, {7, 0, 4, "2147483648", kRefused},
      {7, 0, 4, "-2147483648", -2147483648LL}, {7, 0, 4, "-2147483649", kRefused},
      {7, 0, 4, "99999999999999999999", kRefused},
      {7, 0, 2, "-32768", -32768},      {7, 0, 2, "32768", kRefused},
      {4, (2 << 8) | 12, 2, "3", 3},    {4, (2 << 8) | 12, 2, "4", kRefused},
      {7, (4 << 8) | 4, 2, "-8", -8},   {7, (4 << 8) | 4, 2, "8", kRefused},
      {5, 0, 1, "ff", 255},             {5, 0, 1, "100", kRefused},
      {5, 0, 1, "fg", kRefused},        {3, 0, 1, "377", 255},
      {3, 0, 1, "8", kRefused},         {28, 0, 4, "-5", -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " type " + std::to_string(c.type) + " size " + std::to_string(c.size));
    // The 0xA5 fill shows any byte the call touches.
    uint8_t field[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    const int32_t result = zemta::ItemStrToData(c.type, c.position, c.size, field, c.text);
    if (c.stored == kRefused) {
      EXPECT_EQ(result, -1);
      for (uint8_t b : field) EXPECT_EQ(b, 0xA5);
      continue;
    }
    EXPECT_GE(result, 0);
    const bool isSigned = zemta::IsSignedIntType(c.type);
    const uint32_t bits = zemta::GetBitData(c.size, field, c.position, isSigned);
    EXPECT_EQ(isSigned ? int64_t(int32_t(bits)) : int64_t(bits), c.stored);
    // Bits outside the field keep their values.
    uint8_t others[4] = {0xA5, 0xA5, 0xA5, 0xA5};
    // Rebuilds the expected bytes by writing only the read value into a fresh 0xA5 buffer, so any
    // change outside the bit field shows as a mismatch.
    zemta::SetBitData(c.position, c.size, others, bits);
    EXPECT_EQ(std::memcmp(field, others, 4), 0);
  }
  // Floats: the whole text, and a value the float holds.
  uint8_t real[8] = {};
  // Trailing characters are refused, and so are 1e39 and nan for a four-byte float.
  EXPECT_EQ(zemta::ItemStrToData(8, 0, 8, real, "1.5"), 1);
  EXPECT_EQ(zemta::ItemStrToData(8, 0, 8, real, "1.5x"), -1);
  EXPECT_EQ(zemta::ItemStrToData(8, 0, 4, real, "1e39"), -1);
  EXPECT_EQ(zemta::ItemStrToData(8, 0, 4, real, "nan"), -1);
}

// The form-item input refuses a number past its field after the form's
// value offset is added back, and the text as a whole goes through the same
// rule.
TEST(ItemInput, FormLineHeldToItsField) {
  uint8_t record[4] = {7, 0, 0, 0};
  ItemSegment segment{4, record};
  ItemFormItem item{};
  item.words[ITEM_WORD_WIDTH] = 5;
  item.words[ITEM_WORD_LINES] = 1;
  item.words[ITEM_WORD_TYPE] = 4;
  item.words[ITEM_WORD_SIZE] = 1;
  item.words[ITEM_WORD_PARAMETER] = static_cast<uint16_t>(-10);  // shown as the value + 10
  ItemForm form{};
  form.itemCount = 1;
  form.items = &item;
  form.segmentRows = form.segmentColumns = 1;
  form.segments = &segment;
  // The stored value is the shown value minus 10. 265 gives 255, 266 would need 256, past a byte,
  // and 9 would need -1, below an unsigned byte.
  EXPECT_EQ(ItemSetStr(&form, &item, 0, "265"), 1);  // stored 255
  EXPECT_EQ(record[0], 255);
  EXPECT_EQ(ItemSetStr(&form, &item, 0, "266"), -1);
  EXPECT_EQ(ItemSetStr(&form, &item, 0, "9"), -1);
  EXPECT_EQ(ItemSetStr(&form, &item, 0, "20x"), -1);
  EXPECT_EQ(record[0], 255);
}

// Values are right-aligned in the given width. 0x40 adds separators, and types 28 and 29 give the
// currency forms, with 29 putting the minus after the number. 8 | (2 << 8) shows two decimals, and
// type 2 with 4 bytes gives "#Error!".
TEST(ItemDisplay, Forms) {
  int32_t v = 1234567;
  uint8_t bytes[8];
  std::memcpy(bytes, &v, 4);
  EXPECT_EQ(zemta::ItemDataToStr(7, 10, bytes, 4), "   1234567");
  EXPECT_EQ(zemta::ItemDataToStr(7 | 0x40, 10, bytes, 4), " 1,234,567");
  EXPECT_EQ(zemta::ItemDataToStr(28 | 0x40, 11, bytes, 4), " \\1,234,567");
  v = -500;
  std::memcpy(bytes, &v, 4);
  EXPECT_EQ(zemta::ItemDataToStr(29, 6, bytes, 4), " \\500-");
  uint16_t date = (44 << 9) | (3 << 5) | 15;
  std::memcpy(bytes, &date, 2);
  EXPECT_EQ(zemta::ItemDataToStr(14, 8, bytes, 2), "24/03/15");
  EXPECT_EQ(zemta::ItemDataToStr(14, 5, bytes, 2), " 3/15");
  double d = 2.5;
  std::memcpy(bytes, &d, 8);
  EXPECT_EQ(zemta::ItemDataToStr(8 | (2 << 8), 6, bytes, 8), "  2.50");
  EXPECT_EQ(zemta::ItemDataToStr(2, 6, bytes, 4), "#Error!");
  // Text never ends on a lead byte.
  EXPECT_EQ(zemta::ItemDataToStr(0, 2, reinterpret_cast<const uint8_t*>("aあ"), 3), "a");
  EXPECT_EQ(zemta::ItemDataToStr(0, 3, reinterpret_cast<const uint8_t*>("aあ"), 3), "aあ");
}

// Stores v.integer at offset 4 of the record. A second identical store returns 0.
TEST(ItemValues, SetAndGet) {
  uint8_t record[16] = {};
  ItemValue v{};
  v.offset = 4;
  v.size = 4;
  v.type = 7 | 0x40;
  v.record = record;
  v.kind = ITEM_VALUE_INTEGER;
  v.integer = -98765;
  EXPECT_EQ(ItemSetData(&v), 1);
  EXPECT_EQ(ItemSetData(&v), 0);
  v.kind = ITEM_VALUE_TEXT;
  EXPECT_EQ(ItemGetData(&v), 0);
  EXPECT_STREQ(v.text, "    -98,765");  // 11 wide for 32 signed bits
  v.kind = ITEM_VALUE_DOUBLE;
  v.real = 0;
  // The double kind reads the same field back as -98765.0.
  ItemGetData(&v);
  EXPECT_EQ(v.real, -98765.0);

  ScriptedMessageBox box;
  // A null value and a float of 5 bytes each report once, two reports in all.
  EXPECT_EQ(ItemGetData(nullptr), -1);
  v.type = 8;
  v.size = 5;
  EXPECT_EQ(ItemGetData(&v), -1);
  EXPECT_EQ(box.count(), 2u);
  EXPECT_EQ(std::string(box.lastText()).find("\x83\x70\x83\x89\x83\x81\x81\x5B\x83\x5E") != std::string::npos, true);
}

// Text over 255 bytes maps to CHAR with column 255. Floats map by size to REAL or DOUBLE, and a
// date maps to TIMESTAMP with 19. Integers map by byte size to TINYINT, SMALLINT, INTEGER or
// BIGINT, and a 4-byte integer with a width-12 bit position counts as SMALLINT.
TEST(ItemSql, TypesAndInfo) {
  ItemValue f{};
  int16_t type;
  char name[16];
  int32_t size;
  struct Case {
    uint16_t itemType, size, position;
    int16_t sqlType;
    const char* name;
    int32_t column;
  } cases[] = {
      {0, 300, 0, 1, "CHAR", 255}, {8, 8, 0, 8, "DOUBLE", 15}, {8, 4, 0, 7, "REAL", 7},
      {14, 2, 0, 11, "TIMESTAMP", 19}, {16, 1, 0x0100, -7, "BIT", 1}, {7, 1, 0, -6, "TINYINT", 3},
      {7, 2, 0, 5, "SMALLINT", 5}, {7, 4, 0, 4, "INTEGER", 10}, {7, 4, 0x0C00, 5, "SMALLINT", 5},
      {7, 8, 0, -5, "BIGINT", 19},
  };
  for (const auto& c : cases) {
    f.type = c.itemType;
    f.size = c.size;
    f.position = c.position;
    EXPECT_EQ(ItemConvSqlType(&f, &type, name, &size), c.sqlType) << c.name;
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(size, c.column) << c.name;
  }
  // With no row, ItemGetTypeInfo returns 23. With a row it fills the row and returns its SQL type:
  // -6 selects BYTE, and type 0 with 22 gives the row for -11.
  EXPECT_EQ(ItemGetTypeInfo(nullptr, 0, 0), 23);
  ItemTypeInfoRow row;
  EXPECT_EQ(ItemGetTypeInfo(&row, -6, 0), -6);
  EXPECT_STREQ(row.typeName, "BYTE");
  EXPECT_EQ(ItemGetTypeInfo(&row, 0, 22), -11);
  EXPECT_STREQ(row.literalPrefix, "0x");
  EXPECT_EQ(row.columnSize, 510);
  EXPECT_EQ(ItemGetTypeInfo(&row, 12, 0), 12);
  EXPECT_STREQ(row.createParams, "length");
}

}  // namespace
