#pragma once
// Reads a whole text with a codec and tells the outcome as one string: the
// record written back compact, or "error: " and the message.

#include <string>
#include <string_view>

#include "core/json/codecs.hpp"

namespace dikto::config::testing {

template <class C>
std::string outcome(std::string_view text) {
  auto value = json::read_whole_text<C>(text);
  if (!value) return "error: " + value.error();
  return json::write_text<C>(*value, json::Layout::Compact);
}

using OutcomeFn = std::string (*)(std::string_view);

// One row of a table of texts read by a codec.
struct OutcomeCase {
  const char* record;
  OutcomeFn read;
  std::string_view input;
  std::string_view expected;
};

}  // namespace dikto::config::testing
