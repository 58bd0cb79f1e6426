#pragma once
// Text helpers. Every std::string / std::string_view here holds UTF-8.
// White space means the Unicode White_Space property (ASCII blanks, NBSP,
// U+2000..U+200A, U+2028, U+2029, U+3000 and the others), not just ASCII.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::text {

bool is_white_space(char32_t c);

// Trim Unicode white space. Invalid UTF-8 bytes are never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Empty after trimming white space at both ends.
bool is_blank(std::string_view s);

// Full Unicode lower-casing (context-sensitive: final sigma, "İ" -> "i̇"),
// locale-independent. Invalid bytes are first replaced by U+FFFD.
std::string to_lower(std::string_view s);

// Lower-cases A-Z only; every other byte is kept.
std::string to_ascii_lower(std::string_view s);
bool equals_ascii_ci(std::string_view a, std::string_view b);

// Ok when s is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF); otherwise "Invalid UTF-8 at byte offset N".
Status validate_utf8(std::string_view s);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string from_utf8_lossy(std::string_view bytes);

// Unicode normalisation form C. Invalid bytes are first replaced by U+FFFD.
std::string to_nfc(std::string_view s);

// Decodes one code point at s[pos]; on an invalid sequence returns U+FFFD
// and a length of the maximal invalid subpart (at least 1).
struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Decoded decode_utf8_at(std::string_view s, std::size_t pos);

void append_utf8(std::string& out, char32_t c);

// Maximal runs of characters that are not Unicode white space.
std::uint32_t count_words(std::string_view text);
// Unicode scalar values.
std::uint64_t count_chars(std::string_view text);

}  // namespace dikto::text
