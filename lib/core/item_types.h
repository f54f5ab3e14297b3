// Item types of table and form fields: bit fields, input and display forms.
#pragma once

#include <cstdint>
#include <string>

namespace zemta {

// Bit-field position word, normalised: shift 32 or more is the whole field,
// shift + width above 32 cuts the width.
uint32_t GetBitData(int32_t size, const uint8_t* field, uint16_t position, bool isSigned);
void SetBitData(uint16_t position, int32_t size, uint8_t* field, uint32_t value);

bool IsIntType(uint32_t itemType);     // 2-7, 14-21, 28-32, 34-36, 40, 41, 46, 47
bool IsSignedIntType(uint32_t itemType);  // 7, 28, 29, 34-36, 46, 47
bool IsFloatType(uint32_t itemType);   // 8-13, 48, 49

// Input text into the field; 1 changed, 0 unchanged, -1 when the text or the
// field size does not fit the type. A number must be the whole text (blanks
// around it aside) and lie inside the field's range (ItemIntRange): anything
// else is refused with -1, without a report, and the field left as it was.
int32_t ItemStrToData(uint16_t itemType, uint16_t position, int32_t size, uint8_t* field, const char* text);
// The display text of a value at a display width (value: the integer as 4
// bytes, a float as an 8-byte double, other types their bytes).
std::string ItemDataToStr(uint16_t itemType, int32_t width, const uint8_t* value, int32_t size);
// The whole text as an integer in the base (8, 10 or 16, the last with an
// optional "0x"): blanks around it, an optional sign, digits and nothing
// else. A number too large for any field saturates far past 32 bits.
bool ParseWholeNumber(const char* text, int base, int64_t& value);
// The whole text as a floating-point number (blanks after it aside).
bool ParseWholeReal(const char* text, double& value);
// The smallest and largest integers an integer field holds, from its bit
// field (ItemMinData, ItemMaxData); false for other types or sizes above 4.
bool ItemIntRange(uint16_t itemType, uint16_t position, int32_t size, int64_t& lowest, int64_t& highest);
bool ItemIntFits(uint16_t itemType, uint16_t position, int32_t size, int64_t value);
// Smallest and largest values of a field.
void ItemMinData(uint16_t itemType, uint16_t position, int32_t size, uint8_t* out);
void ItemMaxData(uint16_t itemType, uint16_t position, int32_t size, uint8_t* out);

}  // namespace zemta
