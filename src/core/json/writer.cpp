/*
 * Streams JSON tokens into a caller-owned string. Each begin_ and end_ call pushes or pops a Level
 * on levels_. before_value and key read the top level to place commas and, in the pretty layout,
 * newlines indented two spaces per depth. Callers must balance begin and end calls and call key
 * before each object member's value.
 */
#include "core/json/writer.hpp"

#include "core/json/number_format.hpp"

#include <charconv>

namespace dikto::json {

void append_quoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes that need no escape are copied in runs rather than one by one; run marks where the
  // pending run begins.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(value, run, value.size() - run);
  out += '"';
}

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  // Inside an object, key has already written the comma and indent, so only array elements are
  // separated here.
  if (levels_.empty() || !levels_.back().array) return;  // top level, or after a key
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (pretty_) newline_indent(levels_.size());
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({false, true});
}

void Writer::key(std::string_view name) {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (pretty_) newline_indent(levels_.size());
  append_quoted(out_, name);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  // An empty container closes on the same line, giving {} or [] even in the pretty layout.
  if (pretty_ && !empty) newline_indent(levels_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({true, true});
}

void Writer::end_array() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (pretty_ && !empty) newline_indent(levels_.size());
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  // 24 bytes hold the 20 digits of the largest 64-bit value plus a sign.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::signed_integer(std::int64_t value) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::f64(double value) {
  before_value();
  append_f64(out_, value);
}

void Writer::f32(float value) {
  before_value();
  append_f32(out_, value);
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

}  // namespace dikto::json
