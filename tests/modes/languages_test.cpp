/*
 * Checks that language_display_name maps known lowercase codes, and "auto", to English names. Any
 * other input comes back exactly as given, including upper-case, regional and blank-padded codes
 * and the empty string.
 */
#include "modes/languages.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace dikto::modes {
namespace {

TEST(LanguageDisplayName, KnownCodesAndEverythingElseUnchanged) {
  // yue is a three-letter code with its own name, apart from zh.
  const std::pair<std::string, std::string> rows[] = {
      {"en", "English"}, {"id", "Indonesian"}, {"yue", "Cantonese"}, {"auto", "Auto-detect"}, {"zh", "Chinese"},
      {"EN", "EN"},      {"en-US", "en-US"},    {"", ""},             {"xx", "xx"},
  };
  // Each failure names the code, quoted so a leading space or an empty code stays visible.
  for (const auto& [code, name] : rows) EXPECT_EQ(language_display_name(code), name) << "code '" << code << "'";
}

// The whole table, and unknown codes as given.
TEST(LanguageDisplayName, Table) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"en", "English"},     {"es", "Spanish"},   {"fr", "French"},   {"de", "German"},
      {"zh", "Chinese"},     {"yue", "Cantonese"}, {"ja", "Japanese"}, {"ko", "Korean"},
      {"pt", "Portuguese"},  {"it", "Italian"},   {"ru", "Russian"},  {"ar", "Arabic"},
      {"hi", "Hindi"},       {"nl", "Dutch"},     {"pl", "Polish"},   {"tr", "Turkish"},
      {"sv", "Swedish"},     {"id", "Indonesian"}, {"th", "Thai"},    {"auto", "Auto-detect"},
      // Unknown codes come back as given: case, region and spaces are not folded.
      {"EN", "EN"},          {"pt-BR", "pt-BR"},  {" en", " en"},     {"", ""},
  };
  for (const auto& [code, name] : rows) EXPECT_EQ(language_display_name(code), name) << "'" << code << "'";
}

}  // namespace
}  // namespace dikto::modes
