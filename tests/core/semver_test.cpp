// The strict Semantic Versioning grammar and order, also against npm's semver.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/semver.hpp"
#include "support/audio_tools.hpp"
#include "support/node_answers.hpp"

namespace dikto::semver {
namespace {

TEST(Semver, OnlyTheStrictGrammarParses) {
  // The last good version uses the largest 64-bit unsigned major. The bad list holds that value
  // plus one, so the parser must catch the overflow and not wrap it.
  for (std::string_view good : {"0.0.0", "1.2.3", "1.0.0-beta.5", "1.0.0-0.3.7", "1.0.0-x-y.-z", "1.0.0+001",
                                "1.0.0-rc.1+build.1-a", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(parse(good).has_value()) << good;
  }
  // These are rejected for several reasons: leading zeros in numeric parts or numeric pre-release
  // identifiers, empty identifiers or empty pre-release and build parts, characters outside
  // [0-9A-Za-z-], surrounding space or a prefix, and the wrong number of parts.
  for (std::string_view bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                               "1.0.0+", "1.0.0+a_b", " 1.0.0", "v1.0.0", "1.0.0-beta!", "18446744073709551616.0.0",
                               "1.0.x", "latest"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

// Each pair: the first ranks below the second.
const std::vector<std::pair<std::string, std::string>> kAscending = {
    {"1.0.0-alpha", "1.0.0-alpha.1"},   {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-alpha.beta", "1.0.0-beta"},
    {"1.0.0-beta", "1.0.0-beta.2"},     {"1.0.0-beta.2", "1.0.0-beta.11"},     {"1.0.0-beta.11", "1.0.0-rc.1"},
    {"1.0.0-rc.1", "1.0.0"},            {"1.0.0-beta.5", "1.0.0-beta.10"},     {"1.0.0-9", "1.0.0-A"},
    {"1.0.0-Z", "1.0.0-a"},             {"1.9.0", "1.10.0"},                   {"1.0.0", "2.0.0-0"},
};

TEST(Semver, PreReleasesRankBySemverPrecedence) {
  for (const auto& [low, high] : kAscending) {
    // Both directions are checked, so compare must be antisymmetric on each pair and not merely
    // nonzero.
    EXPECT_LT(compare(*parse(low), *parse(high)), 0) << low << " < " << high;
    EXPECT_GT(compare(*parse(high), *parse(low)), 0) << high << " > " << low;
  }
}

TEST(Semver, BuildMetadataBreaksTiesOnly) {
  const auto cmp = [](std::string_view a, std::string_view b) { return compare(*parse(a), *parse(b)); };
  EXPECT_GT(cmp("1.0.0+2", "1.0.0+1"), 0);
  EXPECT_GT(cmp("1.0.0+1", "1.0.0"), 0);
  EXPECT_GT(cmp("1.0.0+01", "1.0.0+1"), 0);  // equal value: fewer leading zeros ranks lower
  EXPECT_GT(cmp("1.0.0+a", "1.0.0+9"), 0);
  EXPECT_GT(cmp("1.0.0+a.b", "1.0.0+a"), 0);
  // Build metadata is weighed only after the pre-release, so rc.1 stays below the release whatever
  // build it carries.
  EXPECT_LT(cmp("1.0.0-rc.1+9", "1.0.0"), 0);
  EXPECT_EQ(cmp("1.0.0+x.7", "1.0.0+x.7"), 0);
}

TEST(Semver, AgreesWithNpmSemver) {
  const std::string module = "/usr/lib/node_modules/npm/node_modules/semver";
  if (!test_audio::have_program("node") || !std::filesystem::exists(module)) {
    GTEST_SKIP() << "node with npm's semver is not installed";
  }
  std::vector<std::string> inputs;
  for (const auto& [low, high] : kAscending) inputs.push_back(low + " " + high);
  // Each input holds two versions joined by a space, which are split back into compare's two
  // arguments. The test skips when node or the module is absent. Every answer must be -1, because
  // each pair ascends.
  auto answers = testing::node_answers(
      "String(require('" + module + "').compare(...input.split(' ')))", inputs);
  ASSERT_TRUE(answers.has_value()) << answers.error();
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ((*answers)[i], "-1") << inputs[i];
}

}  // namespace
}  // namespace dikto::semver
