#include "support/damage_told.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace varnex_test {

namespace {

// The words in code page 932 bytes: the support library is built without
// code page 932 literals.
const char* const kDamageWords[] = {
    "\x89\xf3\x82\xea",                                          // 壊れ
    "\x8e\xb8\x82\xed\x82\xea",                                  // 失われ
    "\x83\x58\x83\x4c\x83\x83\x83\x93\x83\x66\x83\x42\x83\x58\x83\x4e",  // スキャンディスク
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "_Err" and fourteen digits of the time it was kept, before ".ifs".
bool logDiskErrorCopy(const std::string& name) {
  const size_t at = name.rfind("_Err");
  if (at == std::string::npos || name.size() != at + 4 + 14 + 4) return false;
  for (size_t k = at + 4; k < at + 18; ++k)
    if (!std::isdigit(static_cast<unsigned char>(name[k]))) return false;
  return lower(name.substr(at + 18)) == ".ifs";
}

}  // namespace

bool tellsDamage(const std::string& text) {
  // Whole double-byte characters only: a word found at an odd place (its
  // first byte the trail byte of the character before) is not that word.
  for (const char* word : kDamageWords) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      size_t k = 0;
      while (k < at) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        k += ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
      }
      if (k == at) return true;
    }
  }
  return false;
}

std::string damageTold(const testing_support::ScriptedMessageBox& boxes) {
  std::string told;
  for (const platform::MessageBoxRequest& box : boxes.shown())
    if (tellsDamage(box.text)) told += box.text + "\n";
  return told;
}

std::string keptAsDamaged(const std::filesystem::path& folder) {
  std::string kept;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (lower(name).find("damaged") != std::string::npos || logDiskErrorCopy(name)) kept += it->path().string() + "\n";
  }
  // A folder that could not be read is no proof that nothing is there.
  if (error) kept += "(" + folder.string() + " not read: " + error.message() + ")\n";
  return kept;
}

}  // namespace varnex_test
