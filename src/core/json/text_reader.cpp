/*
 * Implements the pull reader: each read_* call skips whitespace with peek_ws, checks the next
 * byte, then hands off to a private scanner (parse_ident, parse_str, parse_number) that moves pos_
 * over exactly one token. A string without escapes comes back as a view into the text; an escaped
 * one is decoded into scratch_, which the next string read overwrites. Numbers are scanned once by
 * scan_number, then either converted or, when skipped, only checked. The caller walks containers
 * through enter, next_key with colon or next_element, and end_object or end_array, and restores
 * the depth budget with leave; skip_value instead walks any value with its own bracket stack.
 * position_of builds every error position from pos_, either at the peeked byte or at the last
 * consumed one.
 */
#include "core/json/text_reader.hpp"

#include "core/json/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace dikto::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kInvalidNumber = "invalid number";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives the value of one hex digit of either case, or -1 for any other byte; decode_hex_escape
// treats -1 as a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends cp as UTF-8 in one to four bytes chosen by its range; for example 0xE9 becomes 0xC3
// 0xA9. parse_escape passes either a 16-bit non-surrogate or a joined pair, which is at most
// 0x10FFFF.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Walks s one encoded character at a time. It rejects stray continuation bytes, truncated
// sequences, overlong forms (C0 80 would decode to 0 in two bytes), values above 0x10FFFF and the
// surrogate range. This puts raw bytes copied from the text under the same rule as decoded
// escapes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i < n holds here, so n - i cannot wrap; this check keeps the continuation reads below inside
    // s.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

// Describes the value for invalid-type messages using only the member that kind selects; the other
// members keep their zero defaults.
std::string Number::found() const {
  switch (kind) {
    case Kind::Unsigned: return found_unsigned(u);
    case Kind::Signed: return found_signed(i);
    case Kind::Float: return found_float(f);
  }
  return {};
}

// --- positions and errors ---------------------------------------------------

Position TextReader::position_of(std::size_t index) const {
  // The line that holds the byte and the byte's place on it, from 1. An empty
  // text has no byte at all: line 1 column 0.
  Position p;
  if (text_.empty()) return p;
  index = std::min(index, text_.size() - 1);
  const std::string_view before = text_.substr(0, index);
  const auto nl = before.rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  p.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  p.column = index - start_of_line + 1;
  return p;
}

Position TextReader::peek_position() const { return position_of(pos_); }

// Points at the byte just consumed; before anything has been read it falls back to byte 0.
Position TextReader::last_position() const { return position_of(pos_ == 0 ? 0 : pos_ - 1); }

std::string TextReader::at_peek(std::string_view message) const {
  const Position p = peek_position();
  return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

std::string TextReader::at_last(std::string_view message) const {
  const Position p = last_position();
  return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

// Leaves pos_ on the first non-whitespace byte without consuming it, so a following bump() takes
// exactly that byte.
std::optional<char> TextReader::peek_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return std::nullopt;
  return text_[pos_];
}

// Consuming the closing bracket makes the message point at it. For ']', a comma and the whitespace
// after it are stepped over instead, so the message lands past them.
std::unexpected<std::string> TextReader::fail_closing(char close, std::string_view message) {
  const auto c = peek_ws();
  if (c == close) {
    bump();
  } else if (c == ',' && close == ']') {
    bump();
    peek_ws();
  }
  return fail_last(message);
}

// Reads a scalar fully so that fail_last points at its last byte. A syntax error found inside that
// scalar is returned in place of the type error.
std::unexpected<std::string> TextReader::fail_invalid_type(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return fail_peek("expected value");
  std::string found;
  switch (*c) {
    case 'n':
      bump();
      if (auto st = parse_ident("ull"); !st) return std::unexpected(std::move(st.error()));
      found = std::string(kUnitValue);
      break;
    case 't':
      bump();
      if (auto st = parse_ident("rue"); !st) return std::unexpected(std::move(st.error()));
      found = found_bool(true);
      break;
    case 'f':
      bump();
      if (auto st = parse_ident("alse"); !st) return std::unexpected(std::move(st.error()));
      found = found_bool(false);
      break;
    case '"': {
      bump();
      auto s = parse_str();
      if (!s) return std::unexpected(std::move(s.error()));
      found = found_string(*s);
      break;
    }
    case '[':
      // Containers are left unread so that the error points before them.
      found = std::string(kFoundSequence);
      break;
    case '{':
      found = std::string(kFoundMap);
      break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(std::move(n.error()));
        found = n->found();
        break;
      }
      return fail_peek("expected value");
  }
  return fail_last(invalid_type(found, expected));
}

// --- scalars ----------------------------------------------------------------

Status TextReader::parse_ident(std::string_view rest) {
  // Matches the rest of a literal after the caller bumped its first byte. Each byte is consumed
  // before the comparison, so a mismatch is reported at the differing byte itself.
  for (char expected : rest) {
    if (pos_ == text_.size()) return fail_last(kEofValue);
    const char c = text_[pos_++];
    if (c != expected) return fail_last("expected ident");
  }
  return {};
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c == 't') {
    bump();
    if (auto st = parse_ident("rue"); !st) return std::unexpected(std::move(st.error()));
    return true;
  }
  if (*c == 'f') {
    bump();
    if (auto st = parse_ident("alse"); !st) return std::unexpected(std::move(st.error()));
    return false;
  }
  return fail_invalid_type(expected);
}

Result<bool> TextReader::read_null_if_present() {
  // At the end of the text peek_ws gives none, which is not 'n', so the result is false;
  // whitespace before the next value is still skipped.
  if (peek_ws() != 'n') return false;
  bump();
  if (auto st = parse_ident("ull"); !st) return std::unexpected(std::move(st.error()));
  return true;
}

Status TextReader::read_null(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c == 'n') {
    bump();
    return parse_ident("ull");
  }
  return fail_invalid_type(expected);
}

Result<std::string_view> TextReader::read_str(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c != '"') return fail_invalid_type(expected);
  bump();
  return parse_str();
}

Result<std::string> TextReader::read_string(std::string_view expected) {
  auto s = read_str(expected);
  if (!s) return std::unexpected(std::move(s.error()));
  // Copies the view, so the result survives later string reads that reuse scratch_.
  return std::string(*s);
}

Result<std::uint16_t> TextReader::decode_hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_last(kEofString);
  }
  int value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
    if (h < 0) ok = false;
    value = value * 16 + std::max(h, 0);
  }
  pos_ += 4;
  if (!ok) return fail_last("invalid escape");
  return static_cast<std::uint16_t>(value);
}

Status TextReader::parse_escape() {
  // Called with pos_ just after a backslash; appends one decoded character to scratch_.
  if (pos_ == text_.size()) return fail_last(kEofString);
  const char c = text_[pos_++];
  switch (c) {
    case '"': scratch_ += '"'; return {};
    case '\\': scratch_ += '\\'; return {};
    case '/': scratch_ += '/'; return {};
    case 'b': scratch_ += '\b'; return {};
    case 'f': scratch_ += '\f'; return {};
    case 'n': scratch_ += '\n'; return {};
    case 'r': scratch_ += '\r'; return {};
    case 't': scratch_ += '\t'; return {};
    case 'u': break;
    default: return fail_last("invalid escape");
  }
  auto first = decode_hex_escape();
  if (!first) return std::unexpected(std::move(first.error()));
  const std::uint16_t n1 = *first;
  // A trailing surrogate cannot start a pair.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_last("lone leading surrogate in hex escape");
  // Any code unit outside the surrogate range is a whole character by itself.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(scratch_, n1);
    return {};
  }
  // A leading surrogate must be followed by \u and a trailing surrogate.
  for (char want : {'\\', 'u'}) {
    if (pos_ == text_.size()) return fail_last(kEofString);
    const char got = text_[pos_++];
    if (got != want) return fail_last("unexpected end of hex escape");
  }
  auto second = decode_hex_escape();
  if (!second) return std::unexpected(std::move(second.error()));
  const std::uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_last("lone leading surrogate in hex escape");
  push_utf8(scratch_, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
  return {};
}

Result<std::string_view> TextReader::parse_str() {
  // The read position is just after the opening quote. A string without
  // escapes is returned in place; otherwise it is decoded into the scratch
  // buffer.
  scratch_.clear();
  bool copied = false;
  std::size_t start = pos_;
  const std::size_t n = text_.size();
  for (;;) {
    // A fast scan over ordinary bytes that stops at a quote, a backslash or a control byte.
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == n) return fail_last(kEofString);
    const char c = text_[pos_];
    if (c == '"') {
      std::string_view out;
      // Once any escape has been decoded, the tail after the last escape must join scratch_ so the
      // result is contiguous. out then views scratch_, which the next parse_str clears.
      if (copied) {
        scratch_.append(text_.substr(start, pos_ - start));
        out = scratch_;
      } else {
        out = text_.substr(start, pos_ - start);
      }
      ++pos_;
      // UTF-8 is checked only after the closing quote is consumed, so the error points at that
      // quote.
      if (!valid_utf8(out)) return fail_last("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      // Bytes since the previous escape are flushed to scratch_ before the escape adds its decoded
      // character, which keeps the output in order.
      scratch_.append(text_.substr(start, pos_ - start));
      copied = true;
      ++pos_;
      if (auto st = parse_escape(); !st) return std::unexpected(std::move(st.error()));
      start = pos_;
      continue;
    }
    // Consuming the control byte first makes the message point at it.
    ++pos_;
    return fail_last("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

Status TextReader::skip_str() {
  // Like parse_str, without decoding: escapes are checked for their form only.
  const std::size_t n = text_.size();
  for (;;) {
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == n) return fail_last(kEofString);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    ++pos_;
    if (c != '\\') return fail_last("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ == n) return fail_last(kEofString);
    const char e = text_[pos_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u':
        // Only the form of the four hex digits is checked here; surrogates are not paired.
        if (auto h = decode_hex_escape(); !h) return std::unexpected(std::move(h.error()));
        break;
      default:
        return fail_last("invalid escape");
    }
  }
}

Result<TextReader::NumberSpan> TextReader::scan_number(bool skipping) {
  // The read position is at "-" or a digit. An early end of the text is "EOF
  // while parsing a value" for a number being read and "invalid number" for
  // one being skipped.
  const std::string_view early_end = skipping ? kInvalidNumber : kEofValue;
  const std::size_t n = text_.size();
  NumberSpan span;
  span.start = pos_;
  span.negative = text_[pos_] == '-';
  if (span.negative) ++pos_;
  if (pos_ == n) return fail_last(early_end);
  span.int_start = pos_;
  const char first = text_[pos_++];
  if (first == '0') {
    // A leading zero must stand alone: in "01" the error is peeked at the 1 without consuming it.
    if (pos_ < n && is_digit(text_[pos_])) return fail_peek(kInvalidNumber);
  } else if (is_digit(first)) {
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail_last(kInvalidNumber);
  }
  span.int_end = pos_;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    const std::size_t frac_start = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    // A point needs at least one digit after it: "1." at the end gets early_end, and "1.x" gets
    // invalid number at the x.
    if (pos_ == frac_start) return fail_peek(pos_ == n ? early_end : kInvalidNumber);
    span.is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ == n) return fail_last(early_end);
    // exp_start holds the first exponent digit, so it is never 0 when an exponent exists;
    // parse_number uses 0 to mean no exponent.
    span.exp_start = pos_;
    if (!is_digit(text_[pos_++])) return fail_last(kInvalidNumber);
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    span.is_float = true;
  }
  return span;
}

Status TextReader::skip_number() {
  auto span = scan_number(true);
  if (!span) return std::unexpected(std::move(span.error()));
  return {};
}

Result<Number> TextReader::parse_number() {
  auto scanned = scan_number(false);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  const NumberSpan& span = *scanned;
  Number num;
  if (!span.is_float) {
    std::uint64_t v = 0;
    // Integers are tried first with from_chars over the digits alone, without the sign; a value
    // too large for uint64 fails here and falls through to the float path.
    const auto res = std::from_chars(text_.data() + span.int_start, text_.data() + span.int_end, v);
    if (res.ec == std::errc{}) {
      if (!span.negative) {
        num.kind = Number::Kind::Unsigned;
        num.u = v;
        return num;
      }
      // Magnitudes up to 2^63 fit. 0 - v wraps in unsigned arithmetic, so -9223372036854775808
      // becomes the smallest int64.
      if (v != 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        num.kind = Number::Kind::Signed;
        num.i = static_cast<std::int64_t>(0 - v);
        return num;
      }
      // "-0" and negatives beyond 64 bits are floats.
    }
  }
  num.kind = Number::Kind::Float;
  double d = 0;
  // The float path parses the whole span including the sign, so "-0" gives negative zero.
  const auto res = std::from_chars(text_.data() + span.start, text_.data() + pos_, d);
  if (res.ec == std::errc::result_out_of_range || !std::isfinite(d)) {
    // Too large or too small: decide by the decimal exponent of the first
    // significant digit. Too small reads as zero.
    bool seen_digit = false;
    long long digits_before_point = 0;
    long long zeros_after_point = 0;
    // Stops before the exponent marker and its sign; with no exponent the digits run to pos_.
    const std::size_t digits_end = span.exp_start != 0 ? span.exp_start - 1 : pos_;
    for (std::size_t k = span.int_start; k < digits_end; ++k) {
      const char c = text_[k];
      if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') continue;
      // int_end holds the byte after the integer digits, so only bytes past it count as fraction
      // digits.
      const bool in_fraction = k > span.int_end;
      if (!seen_digit && c == '0') {
        if (in_fraction) ++zeros_after_point;
        continue;
      }
      seen_digit = true;
      if (!in_fraction) ++digits_before_point;
    }
    // Gives the decimal exponent of the first significant digit, plus one when that digit is in
    // the integer part: 123e400 gives 3 + 400, and 0.001e-400 gives -2 - 400.
    long long magnitude = digits_before_point > 0 ? digits_before_point : -zeros_after_point;
    if (span.exp_start != 0) {
      long long e = 0;
      // The exponent is capped at one billion so that e * 10 cannot overflow on very long
      // exponents.
      for (std::size_t k = span.exp_start; k < pos_; ++k) e = std::min(e * 10 + (text_[k] - '0'), 1'000'000'000LL);
      magnitude += text_[span.exp_start - 1] == '-' ? -e : e;
    }
    // A positive magnitude means the value exceeded double. Otherwise it underflowed, or had no
    // nonzero digit as in 0e999, and it becomes a zero that keeps the sign.
    if (seen_digit && magnitude > 0) return fail_last("number out of range");
    d = span.negative ? -0.0 : 0.0;
  }
  num.f = d;
  return num;
}

Result<Number> TextReader::read_number(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return fail_peek(kEofValue);
  if (*c == '-' || is_digit(*c)) return parse_number();
  return fail_invalid_type(expected);
}

Status TextReader::finish() {
  // Whitespace after the value is allowed; any other byte is reported where it stands.
  if (peek_ws()) return fail_peek("trailing characters");
  return {};
}

// --- containers -------------------------------------------------------------

Status TextReader::enter() {
  // The budget is spent before the check, so with 128 the 128th nested enter fails and at most 127
  // containers are open at once. On failure the bracket is not consumed.
  --depth_;
  if (depth_ <= 0) return fail_peek("recursion limit exceeded");
  bump();
  return {};
}

Result<std::optional<std::string_view>> TextReader::next_key(bool& first) {
  auto c = peek_ws();
  if (!c) return fail_peek(kEofObject);
  if (*c == '}') return std::optional<std::string_view>{};
  // The first call takes a key directly, and later calls need a comma before it. The returned key
  // may view scratch_, so reading a string value replaces it.
  if (*c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `}`");
  }
  if (!c) return fail_peek(kEofValue);
  if (*c == '}') return fail_peek("trailing comma");
  if (*c != '"') return fail_peek("key must be a string");
  bump();
  auto key = parse_str();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string_view>{*key};
}

Status TextReader::colon() {
  const auto c = peek_ws();
  if (!c) return fail_peek(kEofObject);
  if (*c != ':') return fail_peek("expected `:`");
  bump();
  return {};
}

Status TextReader::end_object() {
  const auto c = peek_ws();
  if (!c) return fail_peek(kEofObject);
  if (*c == '}') {
    bump();
    return {};
  }
  if (*c == ',') return fail_peek("trailing comma");
  return fail_peek("trailing characters");
}

Result<bool> TextReader::next_element(bool& first) {
  auto c = peek_ws();
  if (!c) return fail_peek(kEofList);
  if (*c == ']') return false;
  if (*c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `]`");
  }
  if (!c) return fail_peek(kEofValue);
  if (*c == ']') return fail_peek("trailing comma");
  return true;
}

Status TextReader::end_array() {
  const auto c = peek_ws();
  if (!c) return fail_peek(kEofList);
  if (*c == ']') {
    bump();
    return {};
  }
  // A closing bracket after the comma is a trailing comma; any other byte is reported as trailing
  // characters where it stands.
  if (*c == ',') {
    bump();
    if (peek_ws() == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

// --- skipping ---------------------------------------------------------------

Status TextReader::skip_value() {
  // The open brackets of the value being skipped; nothing else is kept.
  std::string stack;
  for (;;) {
    // A value is due.
    auto c = peek_ws();
    if (!c) return fail_peek(kEofValue);
    // opened marks that the last token was a bracket: a comma may not follow it directly, but a
    // closing bracket may, as in [] or {}.
    bool opened = false;
    switch (*c) {
      case 'n': bump(); if (auto st = parse_ident("ull"); !st) return st; break;
      case 't': bump(); if (auto st = parse_ident("rue"); !st) return st; break;
      case 'f': bump(); if (auto st = parse_ident("alse"); !st) return st; break;
      case '"': bump(); if (auto st = skip_str(); !st) return st; break;
      case '[': case '{':
        stack += *c;
        bump();
        opened = true;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (auto st = skip_number(); !st) return st;
          break;
        }
        return fail_peek("expected value");
    }
    // A scalar at the top level ends the skip at once.
    if (stack.empty()) return {};
    // After a value (or just after an opening bracket): close brackets, or
    // find the comma before the next member or element.
    bool accept_comma = !opened;
    // Closes as many brackets as follow. For [1,{}], the comma after 1 breaks out, then { opens, }
    // closes it, and ] empties the stack.
    for (;;) {
      const char frame = stack.back();
      const char close = frame == '[' ? ']' : '}';
      c = peek_ws();
      if (!c) return fail_peek(frame == '[' ? kEofList : kEofObject);
      if (*c == ',' && accept_comma) {
        bump();
        break;
      }
      if (*c == close) {
        bump();
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // Right after an opening bracket, anything other than its closing bracket starts the first
      // member or element.
      break;
    }
    // Inside an object, the next value must be preceded by a string key and a colon.
    if (stack.back() == '{') {
      c = peek_ws();
      if (!c) return fail_peek(kEofObject);
      if (*c != '"') return fail_peek("key must be a string");
      bump();
      if (auto st = skip_str(); !st) return st;
      if (auto st = colon(); !st) return st;
    }
  }
}

}  // namespace dikto::json
