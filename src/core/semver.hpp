#pragma once
// Semantic Versioning 2.0.0: the strict grammar and the order of versions.
//
//   auto a = semver::parse("1.0.0-beta.10"), b = semver::parse("1.0.0-beta.5");
//   semver::compare(*a, *b) > 0
//
// Build metadata takes part in the order as a last tie-breaker (none lowest,
// numeric identifiers by value, then the one with fewer leading zeros lower),
// so two versions compare equal only when their texts are equal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata identifiers
};

// Nothing unless the whole text is MAJOR.MINOR.PATCH[-PRE][+BUILD] by the
// grammar: no leading zeros in the three numbers (each within 64 bits) nor in
// numeric pre-release identifiers; identifiers non-empty, of ASCII letters,
// digits and "-". No white space is allowed.
std::optional<Version> parse(std::string_view text);

// The version as text, as parse() reads it: "1.0.0-beta.5+build.7".
std::string format(const Version& v);

// Negative, zero or positive as a ranks below, equal to or above b.
int compare(const Version& a, const Version& b);

}  // namespace dikto::semver
