/*
 * UTF-8 helpers built on one decoder, decode_utf8_at, which each scan uses to step one code point
 * at a time. It turns each ill-formed sequence into one U+FFFD of a known length. Trimming,
 * counting and validation walk the bytes with it. Lowercasing and NFC go through ICU, after to_icu
 * has replaced invalid bytes by the same rule as from_utf8_lossy.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

namespace dikto::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

icu::UnicodeString to_icu(std::string_view s) {
  // fromUTF8 would replace invalid bytes too, but through our decoder the
  // replacement follows the same rule everywhere.
  Status valid = validate_utf8(s);
  // Valid input converts directly, without the copy that from_utf8_lossy makes.
  if (valid) return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string clean = from_utf8_lossy(s);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  // ASCII white space is space plus tab, line feed, vertical tab, form feed and carriage return,
  // answered without asking ICU.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

// Precondition: pos < s.size(). An invalid sequence reports the length of its longest well-formed
// prefix, at least 1. For "\xE2\x82A" that is U+FFFD of length 2, and 'A' is decoded next.
Decoded decode_utf8_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  // Allowed range of the second byte (Unicode table 3-7: well-formed sequences).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are refused because they could only encode ASCII, in two bytes. The narrowed lo for
  // E0 and F0 refuses overlong forms in the same way.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // no values above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    // Truncated at the end of the text: the length covers only the bytes present.
    if (pos + i >= s.size()) return {kReplacement, i, false};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const bool in_range = i == 1 ? (b >= lo && b <= hi) : is_cont(b);
    if (!in_range) return {kReplacement, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF cannot be encoded, so U+FFFD is written instead.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_utf8_at(s, i);
    // An invalid sequence counts as non-space and stops the trim.
    if (!d.valid || !is_white_space(d.code_point)) break;
    i += d.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Forward scan: a backward one would have to re-validate every sequence.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_utf8_at(s, i);
    i += d.length;
    // keep ends after the last non-space character; invalid sequences count as non-space and are
    // never trimmed.
    if (!d.valid || !is_white_space(d.code_point)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Empty text is blank too.
bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  // The root locale applies no language-specific rules, such as the Turkish dotless i.
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only A-Z fold; bytes at or above 0x80 must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Status validate_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, the bulk of most texts, are passed eight bytes at a time.
    if (s.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, 8);
      // No high bit set in the word means all eight bytes are ASCII.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const Decoded d = decode_utf8_at(s, i);
    // The offset is that of the first byte of the bad sequence.
    if (!d.valid) return fail(fmt::format("Invalid UTF-8 at byte offset {}", i));
    i += d.length;
  }
  return ok();
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_utf8_at(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      // One U+FFFD replaces each ill-formed sequence as decode_utf8_at measures it, so the output
      // is valid UTF-8.
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::string to_nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // If ICU cannot provide NFC, the text comes back with only its invalid bytes replaced, not
  // normalised.
  if (U_FAILURE(status) || nfc == nullptr) return from_utf8_lossy(s);
  icu::UnicodeString out = nfc->normalize(to_icu(s), status);
  if (U_FAILURE(status)) return from_utf8_lossy(s);
  return from_icu(out);
}

std::uint32_t count_words(std::string_view text) {
  std::uint32_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8_at(text, i);
    i += d.length;
    // An invalid sequence decodes as U+FFFD, which is not white space, so it counts as part of a
    // word.
    const bool space = is_white_space(d.code_point);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t chars = 0;
  // Counts code points, each invalid sequence counting as one: "a\xFFb" gives 3.
  for (std::size_t i = 0; i < text.size(); i += decode_utf8_at(text, i).length) ++chars;
  return chars;
}

}  // namespace dikto::text
