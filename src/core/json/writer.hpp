#pragma once
// The JSON writer of the record codecs: an indented layout (two spaces per
// level, ": " after keys, for the settings file) and a compact one (no
// whitespace, for replies, events and sync). It appends to the caller's buffer
// and cannot fail.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::json {

enum class Layout : std::uint8_t { Pretty, Compact };

class Writer {
 public:
  Writer(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::Pretty) {}

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Layout layout() const { return pretty_ ? Layout::Pretty : Layout::Compact; }
  std::string& buffer() { return out_; }

  void begin_object();
  void key(std::string_view name);  // the value follows
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void f64(double value);
  void f32(float value);
  void string(std::string_view value);

 private:
  void before_value();
  void newline_indent(std::size_t level);

  struct Level {
    bool array = false;
    bool empty = true;
  };
  std::string& out_;
  bool pretty_;
  std::vector<Level> levels_;
};

// Appends value in double quotes with the escapes \" \\ \b \t \n \f \r and
// \u00xx (lower-case hex) for the other bytes below 0x20; everything else,
// slash, DEL and non-ASCII included, is written as it is.
void append_quoted(std::string& out, std::string_view value);

}  // namespace dikto::json
