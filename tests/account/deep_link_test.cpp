// Which texts are sign-in links, and the code they carry.

#include "account/deep_link.hpp"

#include <gtest/gtest.h>

namespace dikto::account {
namespace {

TEST(ParseDeepLinkCode, OnlySignInLinksWithACodeGiveOne) {
  struct Case {
    const char* text;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"dikto://auth?code=abc123", "abc123"},
      {"DIKTO://auth?code=abc", "abc"},
      {"dikto://auth?state=1&code=a%2Bb+c&code=second", "a+b c"},
      {"dikto://auth?code=&code=later", "later"},
      {"dikto://auth?code=%E2%9C%93", "\u2713"},
      {"dikto://auth?code=%zz", std::nullopt},  // not a URL
      {"dikto://auth?code=", std::nullopt},
      {"dikto://auth?other=1", std::nullopt},
      {"dikto://auth", std::nullopt},
      {"dikto://login?code=abc", std::nullopt},
      {"dikto://AUTH?code=abc", std::nullopt},
      {"https://auth?code=abc", std::nullopt},
      {"dikto:auth?code=abc", std::nullopt},
      {"/home/ann/notes.txt", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_deep_link_code(c.text), c.code);
  }
}

}  // namespace
}  // namespace dikto::account
