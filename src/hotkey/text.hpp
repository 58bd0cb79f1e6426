#pragma once
// Small text helpers of the hotkey code: Unicode white-space trimming, splitting
// at '+', and lower-casing.

#include <string>
#include <string_view>
#include <vector>

namespace dikto::hotkey::detail {

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);
// Splits at every '+' and trims each piece; empty pieces are kept.
std::vector<std::string_view> split_plus_trimmed(std::string_view text);
// Full Unicode lower-casing (root locale).
std::string to_lower_unicode(std::string_view text);
// Lower-cases ASCII letters only.
std::string to_lower_ascii(std::string_view text);

}  // namespace dikto::hotkey::detail
