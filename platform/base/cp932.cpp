/*
 * Converts text between CP932 and UTF-8 with iconv and gives byte-level helpers for CP932 strings.
 * Every public converter goes through convert: input of seven-bit bytes only is copied unchanged;
 * any other input goes through this thread's converter for that direction, reset first, and a
 * fixed buffer. The strict forms stop at the first byte they cannot convert and report its offset.
 * The lossy forms put '?' in its place and skip one input character. The cp932 helpers step a
 * character at a time, so a two-byte character is never split or case-changed.
 */
#include "platform/base/cp932.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

// "CP932", never "SHIFT_JIS": the latter lacks the NEC and IBM extensions
// (①, ㈱) and maps 0x5C to the yen sign.
//
// Text of seven-bit bytes is the same in both (the lists' numbers and most
// names): it is copied as it is. The converters are opened once for each
// thread and direction, both encodings being without shift states.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    // A call with no input returns the converter to its initial state, so an error on this
    // thread's previous conversion leaves no state behind.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    return cd_;
  }

 private:
  iconv_t cd_;
};

Converter& converterFor(const char* to, const char* from) {
  thread_local Converter toUtf8("UTF-8", "CP932");
  thread_local Converter toCp932("CP932", "UTF-8");
  // Chosen by the target alone: any target but "UTF-8" gets the CP932 converter.
  return std::string_view(to) == "UTF-8" ? toUtf8 : toCp932;
}

bool convert(const char* to, const char* from, std::string_view in, std::string& out,
             size_t* badOffset, bool lossy) {
  out.clear();
  bool sevenBit = true;
  for (char c : in) sevenBit = sevenBit && static_cast<unsigned char>(c) < 0x80;
  // Empty input counts as seven-bit: the result is empty and true.
  if (sevenBit) {
    out.assign(in.data(), in.size());
    return true;
  }
  Converter& converter = converterFor(to, from);
  if (!converter.valid()) {
    if (badOffset) *badOffset = 0;
    return false;
  }
  iconv_t cd = converter.get();
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char buffer[1024];
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Output is appended even when iconv stops with an error, so a failed strict conversion leaves
    // in out the text converted before the bad byte.
    out.append(buffer, outPtr - buffer);
    if (rc != static_cast<size_t>(-1)) continue;
    // E2BIG only means the 1024-byte buffer is full, and the loop goes on with a fresh one from
    // where iconv stopped.
    if (errno == E2BIG) continue;
    if (lossy) {
      out.push_back('?');
      // Step over one whole character of the input.
      size_t step = 1;
      if (std::string_view(from) == "CP932" && cp932::isDoubleByteAt(std::string_view(inPtr, inLeft), 0)) step = 2;
      else if (std::string_view(from) == "UTF-8") {
        auto b = static_cast<uint8_t>(*inPtr);
        // Length from the UTF-8 lead byte: 0xE3 steps 3 and a stray continuation byte steps 1. The
        // step is clamped so that a sequence cut off at the end never passes the input.
        step = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (step > inLeft) step = inLeft;
      }
      inPtr += step;
      inLeft -= step;
      continue;
    }
    // Offset of the first byte iconv could not convert, counted from the start of in.
    if (badOffset) *badOffset = static_cast<size_t>(inPtr - in.data());
    ok = false;
    break;
  }
  return ok;
}

}  // namespace

bool cp932ToUtf8(std::string_view cp932, std::string& utf8, size_t* badOffset) {
  return convert("UTF-8", "CP932", cp932, utf8, badOffset, false);
}

bool utf8ToCp932(std::string_view utf8, std::string& cp932, size_t* badOffset) {
  return convert("CP932", "UTF-8", utf8, cp932, badOffset, false);
}

std::string toUtf8Lossy(std::string_view cp932) {
  std::string out;
  convert("UTF-8", "CP932", cp932, out, nullptr, true);
  return out;
}

std::string toCp932Lossy(std::string_view utf8) {
  std::string out;
  convert("CP932", "UTF-8", utf8, out, nullptr, true);
  return out;
}

}  // namespace platform

namespace platform::cp932 {

size_t fitLength(std::string_view text, size_t limit) {
  size_t n = 0;
  while (n < text.size()) {
    const bool lead = isLeadByte(static_cast<uint8_t>(text[n]));
    if (lead && n + 1 >= text.size()) break;  // half a character: never kept
    const size_t step = lead ? 2 : 1;
    // "a" followed by a two-byte character, with a limit of 2, stops at 1 rather than splitting
    // the character.
    if (n + step > limit) break;
    n += step;
  }
  return n;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    // Stepping by charLength keeps the second byte of a two-byte character, which can fall in
    // 'a'-'z', from being uppercased.
    const size_t n = charLength(out, i);
    if (n == 1) out[i] = upperAscii(out[i]);
    i += n;
  }
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size();) {
    const size_t n = charLength(prefix, i);
    // Where either side has a two-byte character, its bytes must match exactly; only single-byte
    // ASCII letters compare without case.
    if (n == 2 || charLength(text, i) == 2) {
      if (text.substr(i, n) != prefix.substr(i, n)) return false;
    } else if (upperAscii(text[i]) != upperAscii(prefix[i])) {
      return false;
    }
    i += n;
  }
  return true;
}

// Equal sizes plus a full-length case-blind prefix match means the whole strings match.
bool equalNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && startsWithNoCase(a, b); }

}  // namespace platform::cp932
