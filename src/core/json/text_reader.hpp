#pragma once
// A pull reader over JSON text (UTF-8 bytes) for the record codecs. It reads
// one token at a time straight into the caller's values (no document tree),
// skips unwanted values without recursion, keeps a nesting budget, and makes
// every error a complete message ending in " at line L column C" (L from 1, C
// in bytes from 1).
//
// Two positions are used for errors: the byte being looked at (syntax errors
// found by peeking) and the last byte consumed (errors about a value already
// read: wrong type, out of range, unknown variant...). At the end of the text
// both are the last byte.

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dikto::json {

inline constexpr int kDefaultDepthBudget = 128;

// A number as JSON text gives it: a non-negative integer, a negative integer or
// a float (fraction, exponent, "-0" and integers beyond 64 bits).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string found() const;  // "integer `5`", "floating point `1.0`"
};

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text, int depth_budget = kDefaultDepthBudget)
      : text_(text), depth_(depth_budget) {}

  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  std::string_view text() const { return text_; }
  std::size_t offset() const { return pos_; }
  // Moves the read position to an offset met before, to read a value that
  // was skipped.
  void seek(std::size_t offset) { pos_ = offset; }

  // Skips space, tab, line feed and carriage return; returns the next byte, or
  // none at the end of the text.
  std::optional<char> peek_ws();
  // Consumes the byte that peek_ws() returned.
  void bump() { ++pos_; }

  // --- errors ---------------------------------------------------------------
  Position peek_position() const;
  Position last_position() const;
  std::string at_peek(std::string_view message) const;
  std::string at_last(std::string_view message) const;
  std::unexpected<std::string> fail_peek(std::string_view message) const {
    return std::unexpected(at_peek(message));
  }
  std::unexpected<std::string> fail_last(std::string_view message) const {
    return std::unexpected(at_last(message));
  }
  // The value at the read position is of the wrong kind: reads it (a scalar)
  // or leaves it (a container) and gives "invalid type: <found>, expected
  // <expected>", or the syntax error met while reading it, or "expected value".
  std::unexpected<std::string> fail_invalid_type(std::string_view expected);

  // --- values ---------------------------------------------------------------
  // Each skips whitespace first and fails with "EOF while parsing a value" at
  // the end of the text and with an invalid-type error on another kind.
  Result<bool> read_bool(std::string_view expected = "a boolean");
  // The decoded string; the view lasts until the next string is read.
  Result<std::string_view> read_str(std::string_view expected = "a string");
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<Number> read_number(std::string_view expected);
  // Reads the literal null when the next value starts with "n" and returns
  // true; returns false, consuming nothing, before any other value.
  Result<bool> read_null_if_present();
  Status read_null(std::string_view expected);

  // Skips one complete, well-formed value of any depth without using the
  // nesting budget; only a stack of the open brackets is kept.
  Status skip_value();

  // Fails with "trailing characters" when anything but whitespace follows.
  Status finish();

  // --- containers -----------------------------------------------------------
  // At "{" or "[": takes one level of the nesting budget ("recursion limit
  // exceeded" when it is used up) and consumes the bracket.
  Status enter();
  void leave() { ++depth_; }

  // Object members. next_key returns the decoded key, or none at "}" (not
  // consumed). `first` is true until the first call.
  Result<std::optional<std::string_view>> next_key(bool& first);
  Status colon();
  // Closes an object: "}" consumed, or "trailing comma", "trailing
  // characters", "EOF while parsing an object".
  Status end_object();

  // Array elements: true when an element follows (not yet read), false at "]"
  // (not consumed).
  Result<bool> next_element(bool& first);
  // Closes an array: "]" consumed, or "trailing comma" (a comma before "]"),
  // "trailing characters", "EOF while parsing a list".
  Status end_array();

  // An error about the key just read (a repeated key): steps over the
  // whitespace after it, then positions the message at the last byte read.
  std::unexpected<std::string> fail_after_key(std::string_view message) {
    peek_ws();
    return fail_last(message);
  }

  // An error raised by a record frame after its container was read (missing,
  // duplicate field, invalid length): steps over whitespace and the closing
  // bracket when it is next, then positions the message at the last byte read.
  std::unexpected<std::string> fail_closing(char close, std::string_view message);

 private:
  Status parse_ident(std::string_view rest);
  Result<std::string_view> parse_str();
  Status parse_escape();
  Result<std::uint16_t> decode_hex_escape();
  Status skip_str();
  struct NumberSpan {
    std::size_t start = 0, int_start = 0, int_end = 0, exp_start = 0;
    bool negative = false, is_float = false;
  };
  Result<NumberSpan> scan_number(bool skipping);
  Result<Number> parse_number();
  Status skip_number();
  Position position_of(std::size_t index) const;  // of the byte at index; past the end, the last byte

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_;
  std::string scratch_;
};

}  // namespace dikto::json
