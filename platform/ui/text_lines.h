// A box's text cut into lines as Japanese is set: a line may end between any
// two kana or kanji, but never before a closing mark, a long vowel mark or a
// small kana (、。」）ー ぁ ッ...) and never after an opening one (「（...); a run
// of ASCII (a word, a number, a path) stays whole on its line when it fits
// and is broken, after a slash where it can, only when it is longer than a
// line; a space where a line ends is dropped. A line break in the text
// always ends a line.
//
// Texts are UTF-8; widths are whatever the caller's measure gives (pixels of
// the box's font on screen, a character count in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

using TextMeasure = std::function<int32_t(const std::string& utf8)>;

// The lines of text, each no wider than width unless a single character is.
std::vector<std::string> breakTextLines(const std::string& utf8, int32_t width, const TextMeasure& measure);

// The width of the widest piece of text no line may be broken inside (a
// path, a word, a kana glued to the mark after it).
int32_t widestUnbrokenPiece(const std::string& utf8, const TextMeasure& measure);

}  // namespace platform::ui
