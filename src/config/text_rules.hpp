#pragma once
// Text comparisons the settings rules rely on.

#include <string_view>

namespace dikto::config {

// Removes Unicode White_Space at both ends of UTF-8 text. Invalid bytes are
// not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

// Empty after trimming white space.
inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Same length and equal bytes once A-Z are folded to a-z.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace dikto::config
