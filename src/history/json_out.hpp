#pragma once
// A one-pass JSON writer into a growing text buffer, in the compact form (no
// whitespace) or the pretty form (two blanks of indentation per level, one
// member per line, ": " between key and value, "[]" and "{}" when empty).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::history {

enum class JsonStyle { Compact, Pretty };

class JsonOut {
 public:
  explicit JsonOut(JsonStyle style = JsonStyle::Compact, int base_indent = 0)
      : pretty_(style == JsonStyle::Pretty), base_indent_(base_indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member's key; the next call writes its value.
  void key(std::string_view k);

  void string(std::string_view s);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void boolean(bool v);
  void null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void newline_indent(std::size_t depth);

  std::string out_;
  bool pretty_;
  int base_indent_;
  std::vector<bool> has_members_;
  bool after_key_ = false;
};

// Appends s as a JSON string: quote and backslash escaped, control characters
// as \b \f \n \r \t or \u00xx, everything else as its UTF-8 bytes.
void append_json_string(std::string& out, std::string_view s);

}  // namespace dikto::history
