#include "platform/ui/text_lines.h"

#include <algorithm>
#include <string_view>

namespace platform::ui {

namespace {

std::u32string decode(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
      // A stray byte stands for itself: nothing of the text is lost.
      out += static_cast<char32_t>(c);
      ++i;
      continue;
    }
    char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += code;
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Marks a line never starts with: closing brackets and punctuation, the long
// vowel and iteration marks, small kana (full and half width).
constexpr std::u32string_view kNoBreakBefore =
    U"、。，．・：；？！」』）］｝〕〉》】〙〗ー゛゜ヽヾゝゞ々〻"
    U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ"
    U"｡｣､･ｧｨｩｪｫｬｭｮｯｰﾞﾟ"
    U"),.:;?!]}%";
// Marks a line never ends with: opening brackets.
constexpr std::u32string_view kNoBreakAfter = U"「『（［｛〔〈《【〘〖｢([{";

// Marks after which a phrase ends: a line had better end there than inside
// a word.
constexpr std::u32string_view kEndsPhrase = U"、。，．？！」』）］｝〕〉》】 ､｡｣),.?!]}";

bool in(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// A character of an ASCII run (a word, a number, a path): runs stay whole.
bool narrow(char32_t c) { return c > 0x20 && c < 0x7F; }

bool canBreakBetween(char32_t before, char32_t after) {
  if (after == U' ') return false;
  if (in(kNoBreakBefore, after)) return false;
  if (before == U' ') return true;
  if (in(kNoBreakAfter, before)) return false;
  return !(narrow(before) && narrow(after));
}

// The pieces of a line of text between the places it may break; a piece
// keeps the spaces after it.
std::vector<std::u32string> pieces(const std::u32string& paragraph) {
  std::vector<std::u32string> out;
  std::u32string piece;
  for (size_t i = 0; i < paragraph.size(); ++i) {
    if (i > 0 && !piece.empty() && canBreakBetween(paragraph[i - 1], paragraph[i])) {
      out.push_back(std::move(piece));
      piece.clear();
    }
    piece += paragraph[i];
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::u32string_view trimmed(std::u32string_view s) {
  while (!s.empty() && s.back() == U' ') s.remove_suffix(1);
  return s;
}

std::vector<std::u32string> paragraphs(const std::string& utf8) {
  std::vector<std::u32string> out(1);
  for (char32_t c : decode(utf8)) {
    if (c == U'\n') {
      out.emplace_back();
    } else if (c != U'\r') {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> breakTextLines(const std::string& utf8, int32_t width, const TextMeasure& measure) {
  auto widthOf = [&measure](std::u32string_view s) { return measure(encode(trimmed(s))); };
  std::vector<std::string> lines;
  for (const std::u32string& paragraph : paragraphs(utf8)) {
    std::u32string line;
    std::vector<size_t> ends;  // where each piece of the line ends in it
    for (std::u32string piece : pieces(paragraph)) {
      if (!line.empty() && widthOf(line + piece) <= width) {
        line += piece;
        ends.push_back(line.size());
        continue;
      }
      if (!line.empty()) {
        // The line ends after its last phrase (a 、 or 。, a closing
        // bracket, a space) rather than inside a word, when that leaves it
        // half full and what moves on fits the next line.
        size_t keep = line.size();
        for (size_t j = ends.size(); j-- > 0;) {
          const std::u32string_view kept = trimmed(std::u32string_view(line).substr(0, ends[j]));
          if (kept.empty() || widthOf(kept) * 2 < width) break;
          if (in(kEndsPhrase, line[ends[j] - 1]) &&
              (ends[j] == line.size() || widthOf(line.substr(ends[j]) + piece) <= width)) {
            keep = ends[j];
            break;
          }
        }
        lines.push_back(encode(trimmed(std::u32string_view(line).substr(0, keep))));
        piece = line.substr(keep) + piece;
      }
      // A piece longer than a line is cut where the line is full, after
      // its last slash that fits when it has one (a path by its folders).
      while (widthOf(piece) > width) {
        size_t fits = 1;
        while (fits < piece.size() && widthOf(std::u32string_view(piece).substr(0, fits + 1)) <= width) ++fits;
        size_t cut = fits;
        for (size_t k = fits; k > 1; --k)
          if (piece[k - 1] == U'/' || piece[k - 1] == U'\\') {
            cut = k;
            break;
          }
        if (cut >= trimmed(piece).size()) break;
        lines.push_back(encode(piece.substr(0, cut)));
        piece.erase(0, cut);
      }
      line = std::move(piece);
      ends.assign(1, line.size());
    }
    lines.push_back(encode(trimmed(line)));
  }
  return lines;
}

int32_t widestUnbrokenPiece(const std::string& utf8, const TextMeasure& measure) {
  int32_t widest = 0;
  for (const std::u32string& paragraph : paragraphs(utf8))
    for (const std::u32string& piece : pieces(paragraph)) widest = std::max(widest, measure(encode(trimmed(piece))));
  return widest;
}

}  // namespace platform::ui
