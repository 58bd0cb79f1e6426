#include "modes/languages.hpp"

#include <gtest/gtest.h>

namespace dikto::modes {
namespace {

TEST(LanguageDisplayName, KnownCodesAndEverythingElseUnchanged) {
  const std::pair<std::string, std::string> rows[] = {
      {"en", "English"}, {"id", "Indonesian"}, {"yue", "Cantonese"}, {"auto", "Auto-detect"}, {"zh", "Chinese"},
      {"EN", "EN"},      {"en-US", "en-US"},    {"", ""},             {"xx", "xx"},
  };
  for (const auto& [code, name] : rows) EXPECT_EQ(language_display_name(code), name) << "code '" << code << "'";
}

}  // namespace
}  // namespace dikto::modes
