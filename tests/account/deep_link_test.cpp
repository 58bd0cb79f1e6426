// Which texts are sign-in links, and the code they carry: read as a browser
// reads URLs.

#include "account/deep_link.hpp"

#include <gtest/gtest.h>

#include "support/node_answers.hpp"
#include "support/audio_tools.hpp"

namespace dikto::account {
namespace {

// One row of the table: an input text and the code it should yield, or nullopt when the text is
// not a sign-in link carrying a non-empty code.
struct Case {
  const char* text;
  std::optional<std::string> code;
};

// Built once on first call and shared by both tests below, so a row added here is checked against
// the parser and compared with Node's reading.
const std::vector<Case>& link_cases() {
  static const std::vector<Case> cases = {
      {"dikto://auth?code=abc123", "abc123"},
      {"  dikto://auth?code=abc123 \n", "abc123"},
      {"DIKTO://auth?code=abc", "abc"},
      {"dikto://auth?state=1&code=a%2Bb+c&code=second", "a+b c"},
      {"dikto://auth?code=&code=later", "later"},
      {"dikto://auth?code=%E2%9C%93", "\u2713"},
      {"dikto://auth?code=%zz", "%zz"},
      {"dikto://auth?code=50%", "50%"},
      {"dikto://auth?code=%FF", "\uFFFD"},
      {"dikto://auth?code=a\tb", "ab"},
      {"dikto://auth/callback?code=p", "p"},
      {"dikto://auth:8080?code=p", "p"},
      {"dikto://user@auth?code=p", "p"},
      {"dikto://auth?code=x#code=y", "x"},
      {"dikto://auth?code=a b", "a b"},
      {"dikto://auth:99999?code=p", std::nullopt},
      {"dikto://auth?code=", std::nullopt},
      {"dikto://auth?Code=abc", std::nullopt},
      {"dikto://auth?other=1", std::nullopt},
      {"dikto://auth", std::nullopt},
      {"dikto://login?code=abc", std::nullopt},
      {"dikto://AUTH?code=abc", std::nullopt},
      {"https://auth?code=abc", std::nullopt},
      {"dikto:auth?code=abc", std::nullopt},
      {"/home/ann/notes.txt", std::nullopt},
      {"", std::nullopt},
  };
  return cases;
}

// Each row runs with its text as trace, so a failure names the input. The rows show that the first
// non-empty code wins, invalid percent escapes are kept literally, and the scheme matches in any
// case while the host must be lowercase auth.
TEST(ParseDeepLinkCode, OnlySignInLinksWithACodeGiveOne) {
  for (const auto& c : link_cases()) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_deep_link_code(c.text), c.code);
  }
  // is_absolute_url accepts any scheme, even with a bad escape in the query, but rejects a port
  // outside the 16-bit range, matching the nullopt row for port 99999.
  EXPECT_TRUE(is_absolute_url("dikto://auth?code=%zz"));
  EXPECT_TRUE(is_absolute_url("mailto:ann@example.com"));
  EXPECT_FALSE(is_absolute_url("no scheme here"));
  EXPECT_FALSE(is_absolute_url("dikto://auth:99999"));
}

// The same table read by Node's URL and URLSearchParams.
TEST(ParseDeepLinkCode, AgreesWithABrowsersUrlParser) {
  // The comparison needs a node binary; without one the test is skipped rather than failed.
  if (!test_audio::have_program("node")) GTEST_SKIP() << "node is not installed";
  std::vector<std::string> inputs;
  for (const auto& c : link_cases()) inputs.emplace_back(c.text);
  // The script mirrors the parser in JavaScript: it trims the input, requires the dikto scheme and
  // a non-empty host named auth, and takes the first code parameter that is not empty;
  // node_answers evaluates it once per input.
  auto node = dikto::testing::node_answers(
      "(() => { const u = new URL(input.trim());"
      " if (u.protocol !== 'dikto:' || u.host === '' || u.hostname !== 'auth') return '<none>';"
      " for (const [k, v] of new URLSearchParams(u.search)) if (k === 'code' && v !== '') return v;"
      " return '<none>'; })()",
      inputs);
  ASSERT_TRUE(node) << node.error();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // An input that makes Node's URL constructor throw counts as no code, the same answer the
    // parser gives as nullopt.
    const std::string want = (*node)[i] == "<throws>" ? "<none>" : (*node)[i];
    EXPECT_EQ(parse_deep_link_code(inputs[i]).value_or("<none>"), want) << inputs[i];
  }
}

}  // namespace
}  // namespace dikto::account
