/*
 * Splits text into words on Unicode white space and reduces each word to a lower-case form, so
 * that it can be compared against phrase tables. normalize_into walks the UTF-8 bytes. ASCII bytes
 * are handled inline; other characters are decoded, filtered by keeps, and lower-cased one at a
 * time through ICU in append_lower. split_words first collects raw views with for_each_word, then
 * fills the parallel norm vector. make_phrase drops words that normalise to nothing, and phrase_at
 * compares normalised words at an offset. The raw views point into the caller's text, so that text
 * must outlive the Words.
 */
#include "voice_commands/words.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

#include "core/text.hpp"

namespace dikto::voice_commands {
namespace {

// Only non-ASCII characters reach this test. It keeps anything with ICU's Alphabetic property or a
// number category (Nd, Nl or No), so other marks, punctuation and symbols are dropped.
bool keeps(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character standing alone.
void append_lower(std::string& out, char32_t c) {
  std::array<UChar, 2> in{};
  int32_t in_length = 0;
  // A single code point takes at most two UTF-16 units, so the two-unit buffer is enough. The
  // unchecked append is reached only for code points the decoder marked valid.
  U16_APPEND_UNSAFE(in.data(), in_length, static_cast<UChar32>(c));
  std::array<UChar, 8> lower{};
  UErrorCode status = U_ZERO_ERROR;
  // The character is lowered with no neighbours, so there is no context-dependent form. A full
  // mapping can be longer than its input (for example "İ" becomes two code points), which is why
  // the output buffer has room for eight units.
  const int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), in.data(), in_length, "", &status);
  // On any ICU failure, including a result too long for the buffer, the character is kept as it
  // was rather than dropped.
  if (U_FAILURE(status)) {
    text::append_utf8(out, c);
    return;
  }
  // n counts UTF-16 units, not characters; U16_NEXT_UNSAFE advances i by one or two units and
  // yields whole code points.
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT_UNSAFE(lower.data(), i, cp);
    text::append_utf8(out, static_cast<char32_t>(cp));
  }
}

}  // namespace

void normalize_into(std::string& out, std::string_view word) {
  // Clearing first makes this an overwrite, so a caller can reuse one buffer's capacity across
  // words.
  out.clear();
  for (std::size_t i = 0; i < word.size();) {
    const auto byte = static_cast<unsigned char>(word[i]);
    // ASCII fast path: A–Z shift by 32 to lower case; a–z, digits and the apostrophe are kept;
    // every other ASCII byte is dropped. For example, "Don't!" becomes "don't".
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') {
        out.push_back(static_cast<char>(byte + 32));
      } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '\'') {
        out.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    // A sequence that fails to decode is still stepped over by its decoded length and contributes
    // nothing.
    const text::Decoded d = text::decode_utf8_at(word, i);
    i += d.length;
    if (d.valid && keeps(d.code_point)) append_lower(out, d.code_point);
  }
}

std::string normalize_for_matching(std::string_view word) {
  std::string out;
  normalize_into(out, word);
  return out;
}

namespace {

// The length of the white-space character at `pos`; 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const text::Decoded d = text::decode_utf8_at(text, pos);
  // Invalid bytes do not count as white space, so they stay inside a word.
  return d.valid && text::is_white_space(d.code_point) ? d.length : 0;
}

}  // namespace

// Returns pos unchanged when it is not at white space, and text.size() when white space runs to
// the end.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const std::size_t n = white_space_at(text, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

std::size_t word_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && white_space_at(text, pos) == 0) pos += text::decode_utf8_at(text, pos).length;
  return pos;
}

Words split_words(std::string_view text) {
  Words words;
  // The callback always returns true, so every word is collected.
  for_each_word(text, [&](std::string_view w) {
    words.raw.push_back(w);
    return true;
  });
  // The second pass runs after raw is complete; norm[i] always belongs to raw[i], even when it is
  // empty.
  words.norm.reserve(words.raw.size());
  for (std::string_view w : words.raw) words.norm.push_back(normalize_for_matching(w));
  return words;
}

std::size_t Words::first_meaningful() const {
  std::size_t f = 0;
  while (f < norm.size() && norm[f].empty()) ++f;
  return f;
}

std::string Words::join_raw(std::size_t from) const {
  std::string out;
  for (std::size_t i = from; i < raw.size(); ++i) {
    // A space goes before every word except the first; a from at or past size() gives an empty
    // string.
    if (i > from) out.push_back(' ');
    out.append(raw[i]);
  }
  return out;
}

Phrase make_phrase(std::string_view text) {
  Words words = split_words(text);
  Phrase phrase;
  // Moving out of words.norm is fine because words is local and discarded afterwards.
  for (std::string& w : words.norm)
    if (!w.empty()) phrase.push_back(std::move(w));
  return phrase;
}

std::vector<Phrase> make_phrases(std::span<const std::string_view> phrases) {
  std::vector<Phrase> out;
  out.reserve(phrases.size());
  for (std::string_view p : phrases) out.push_back(make_phrase(p));
  return out;
}

bool phrase_at(std::span<const std::string> words, std::size_t at, const Phrase& phrase) {
  // Testing at > size first keeps the unsigned subtraction from wrapping. An empty phrase matches
  // at any at up to and including words.size().
  if (at > words.size() || words.size() - at < phrase.size()) return false;
  for (std::size_t i = 0; i < phrase.size(); ++i)
    if (words[at + i] != phrase[i]) return false;
  return true;
}

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  for (std::string_view p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace dikto::voice_commands
