/*
 * Parses, prints and orders versions by the strict grammar. parse() first cuts off the build
 * metadata after the first '+', then the pre-release part after the first '-', and reads what
 * remains as exactly three dot-separated numbers. compare() ranks the three numbers, then the
 * pre-release identifiers (a version without them ranks higher), then the build identifiers (a
 * version without them ranks lower). Both identifier lists go through compare_identifiers, which
 * ranks numeric identifiers below alphanumeric ones.
 */
#include "core/semver.hpp"

#include <algorithm>
#include <charconv>

namespace dikto::semver {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // Rejects a leading zero ("01") but keeps a lone "0". from_chars fails with result_out_of_range
  // on values past 2^64-1, so those also give nothing.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits on '.' into non-empty identifiers, so "a..b", a trailing dot or empty text gives nothing.
// Only pre-release identifiers reject numeric leading zeros; build "001" stands.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (!identifier_chars(id)) return std::nullopt;
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

// Two numeric identifiers by value; at equal value (build metadata only, where
// leading zeros may stand) the one with fewer leading zeros ranks lower.
int compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : s.substr(first);
  };
  const std::string_view va = strip(a), vb = strip(b);
  // Once zeros are stripped, the longer digit string is the larger number, so no conversion is
  // needed and any length works: "12" against "9" gives 1 by size alone.
  if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
  if (const int c = va.compare(vb); c != 0) return sign(c);
  // Reached only at equal value: "007" against "7" strips both to "7", then the raw sizes 3 and 1
  // give 1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    int c = 0;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      // Alphanumeric identifiers compare by byte value, so "Beta" < "alpha".
      c = sign(a[i].compare(b[i]));
    }
    if (c != 0) return c;
  }
  // When every shared identifier is equal, the longer list ranks higher: alpha < alpha.1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  Version v;
  // The build part is cut first because its identifiers may contain '-'. "1.0.0+x-y" therefore has
  // no pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const std::size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    auto pre = identifiers(text.substr(hyphen + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, hyphen);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::string format(const Version& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  const auto join = [&text](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      text += i == 0 ? lead : '.';
      text += ids[i];
    }
  };
  join('-', v.pre);
  join('+', v.build);
  return text;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release ranks below its release: 1.0.0-rc < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (const int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // The reverse of the pre-release rule: no build metadata ranks lowest.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

}  // namespace dikto::semver
