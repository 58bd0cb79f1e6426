#pragma once
// Reads a whole text with a codec and tells the outcome as one string: the
// record written back compact, or "error: " and the message.

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/codecs.hpp"

namespace dikto::config::testing {

template <class C>
std::string outcome(std::string_view text) {
  auto value = json::read_whole_text<C>(text);
  if (!value) return "error: " + value.error();
  return json::write_text<C>(*value, json::Layout::Compact);
}

// The same for the text parsed first into a value (errors have no position).
template <class C>
std::string value_outcome(std::string_view text) {
  auto value = C::read_value(nlohmann::json::parse(text), {});
  if (!value) return "error: " + value.error();
  return json::write_text<C>(*value, json::Layout::Compact);
}

using OutcomeFn = std::string (*)(std::string_view);

// One row of a table of texts read by a codec.
struct Row {
  const char* record;
  OutcomeFn read;
  std::string input;
  std::string expected;
};

inline void check_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.record) + " " + row.input);
    EXPECT_EQ(row.read(row.input), row.expected);
  }
}

// An error placed at a column of a one-line input, or at its last byte.
inline std::string at(std::size_t column, const std::string& message) {
  return "error: " + message + " at line 1 column " + std::to_string(column);
}
inline std::string at_end(const std::string& input, const std::string& message) {
  return at(input.size(), message);
}

}  // namespace dikto::config::testing
