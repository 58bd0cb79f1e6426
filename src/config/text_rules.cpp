/*
 * Trims Unicode White_Space from both ends of UTF-8 text by decoding one code point at a time, and
 * compares text with only A-Z folded. An invalid or cut-off byte sequence ends trimming on that
 * side, so such bytes are always kept.
 */
#include "config/text_rules.hpp"

#include <cstddef>

namespace dikto::config {
namespace {

// The code points Unicode lists as White_Space, both ASCII and beyond.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `pos`; its byte length goes to `len`
// (0 for an invalid sequence).
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t n = 0;
  char32_t c = 0;
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    c = b0 & 0x07;
  } else {
    len = 0;
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid: "\xE2\x80" at the end gives n = 3
  // with only two bytes left, so len is 0.
  if (pos + n > s.size()) {
    len = 0;
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      len = 0;
      return 0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  len = n;
  return c;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, begin, len);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the lead byte of the last code point (at most 3 continuation bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    const char32_t c = decode_at(text, start, len);
    // The decoded length must reach exactly `end`, or the backward scan stopped on a stray byte
    // and trimming stops. For a trailing U+3000 (E3 80 80) it steps back two continuation bytes
    // and decodes three.
    if (len != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// For example "Mode" and "MODE" match, but bytes outside A-Z, including every non-ASCII letter,
// must be equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace dikto::config
