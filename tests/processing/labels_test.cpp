/*
 * Pins the app label table. Every trailing lower-case ".exe" is removed, and case and spaces are
 * otherwise kept. A missing name, an empty name or a bare ".exe" becomes "your app", as does this
 * program's own name in any case and with surrounding spaces.
 */
#include "processing/labels.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "config/own_exe.hpp"

namespace dikto::processing {
namespace {

TEST(AppLabelOrYourApp, Table) {
  const std::string& own = config::privacy::OWN_EXE_NAME();
  ASSERT_FALSE(own.empty());
  std::string own_shouted = own;  // the own name is stored lower-cased
  for (char& ch : own_shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::pair<std::optional<std::string>, std::string_view> rows[] = {
      {std::nullopt, "your app"},
      {"notepad.exe", "notepad"},
      {"WINWORD.EXE", "WINWORD.EXE"},  // the extension is matched case-sensitively
      {"setup.exe.exe", "setup"},
      {".exe", "your app"},
      {"", "your app"},
      {" code ", " code "},  // not trimmed
      {own, "your app"},
      {"  " + own_shouted + " ", "your app"},
  };
  for (const auto& [name, label] : rows) {
    // Both overloads are checked against the same table, so they must agree on every row.
    EXPECT_EQ(app_label_or_your_app_opt(name), label) << (name ? "'" + *name + "'" : "none");
    EXPECT_EQ(app_label_or_your_app(name ? std::optional<std::string_view>(*name) : std::nullopt), label);
  }
}

}  // namespace
}  // namespace dikto::processing
