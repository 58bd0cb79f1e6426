#pragma once
// Names of the dictation languages.

#include <string>
#include <string_view>

namespace dikto::modes {

// The English name of a language code ("en" -> "English", "yue" ->
// "Cantonese", "auto" -> "Auto-detect"); any other code is returned unchanged.
std::string language_display_name(std::string_view code);

}  // namespace dikto::modes
