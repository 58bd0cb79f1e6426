/*
 * Splits hotkey text at '+' into trimmed views into the caller's string.
 */
#include "hotkey/text.hpp"

#include "core/text.hpp"

namespace dikto::hotkey::detail {

std::vector<std::string_view> split_plus_trimmed(std::string_view hotkey) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t plus = hotkey.find('+', pos);
    // For the last piece the length is npos, which takes the rest; "a+" gives "a" and an empty
    // piece.
    out.push_back(text::trim(hotkey.substr(pos, plus == std::string_view::npos ? plus : plus - pos)));
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  return out;
}

}  // namespace dikto::hotkey::detail
