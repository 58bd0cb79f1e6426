/*
 * Writes JSON in one pass. Every value call starts with before_value, which writes the comma and,
 * in the pretty form, the newline and indentation before the value. It tracks this with a stack
 * that holds one flag per open container, telling whether that container already has a member. key
 * sets after_key_, so the value that follows goes straight after the colon with no separator.
 */
#include "history/json_out.hpp"

#include <charconv>

namespace dikto::history {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void JsonOut::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  // Each level indents two blanks on top of base_indent_; e.g. base_indent_ 1 at depth 2 gives 6
  // blanks.
  out_.append(2 * (depth + static_cast<std::size_t>(base_indent_)), ' ');
}

void JsonOut::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value with no open container around it is a top-level value and gets no separator.
  if (has_members_.empty()) return;
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (pretty_) newline_indent(has_members_.size());
}

void JsonOut::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonOut::open(char c) {
  before_value();
  out_.push_back(c);
  has_members_.push_back(false);
}

void JsonOut::close(char c) {
  bool had = has_members_.back();
  has_members_.pop_back();
  // An empty container closes on the same line, which gives "[]" or "{}"; otherwise the closer
  // goes on its own line at the parent's depth.
  if (pretty_ && had) newline_indent(has_members_.size());
  out_.push_back(c);
}

void JsonOut::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonOut::integer(std::int64_t v) {
  before_value();
  char buf[24];
  // 24 characters hold any 64-bit value, sign included, so to_chars cannot run out of room here.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonOut::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonOut::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonOut::null() {
  before_value();
  out_ += "null";
}

}  // namespace dikto::history
