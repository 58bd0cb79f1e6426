#pragma once
// Text comparisons the settings rules rely on, under the names the settings
// code uses; the work is done by the core text helpers.

#include <string_view>

#include "core/text.hpp"

namespace dikto::config {

// Removes Unicode White_Space at both ends of UTF-8 text.
inline std::string_view trim_white_space(std::string_view text) { return text::trim(text); }

// Empty after trimming white space.
inline bool is_blank(std::string_view text) { return text::is_blank(text); }

// Same length and equal bytes once A-Z are folded to a-z.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return text::equals_ascii_ci(a, b);
}

}  // namespace dikto::config
