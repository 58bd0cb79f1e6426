#pragma once
// Splitting of hotkey strings.

#include <string_view>
#include <vector>

namespace dikto::hotkey::detail {

// Splits at every '+' and trims Unicode white space from each piece; empty pieces
// are kept.
std::vector<std::string_view> split_plus_trimmed(std::string_view text);

}  // namespace dikto::hotkey::detail
