/*
 * Maps a language code to its English name by a linear scan over a fixed table, returning the code
 * itself when no entry matches.
 */
#include "modes/languages.hpp"

#include <array>
#include <utility>

namespace dikto::modes {
namespace {

// The array size must match the entry count. Comparison is exact, so "EN" or "en-US" come back
// unchanged.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNames = {{
    {"en", "English"},  {"es", "Spanish"},   {"fr", "French"},     {"de", "German"},  {"zh", "Chinese"},
    {"ja", "Japanese"}, {"ko", "Korean"},    {"pt", "Portuguese"}, {"it", "Italian"}, {"ru", "Russian"},
    {"ar", "Arabic"},   {"hi", "Hindi"},     {"nl", "Dutch"},      {"pl", "Polish"},  {"tr", "Turkish"},
    {"sv", "Swedish"},  {"id", "Indonesian"}, {"th", "Thai"},      {"yue", "Cantonese"}, {"auto", "Auto-detect"},
}};

}  // namespace

std::string language_display_name(std::string_view code) {
  for (const auto& [known, name] : kNames) {
    if (known == code) return std::string(name);
  }
  return std::string(code);
}

}  // namespace dikto::modes
