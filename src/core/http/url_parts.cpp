/*
 * Splits an absolute URL into views of its scheme, host and port without copying, as endpoint
 * checks need. iequals compares ASCII case-insensitively.
 */
#include "core/http/url_parts.hpp"

#include <algorithm>

namespace dikto::http::detail {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

// The four-iterator std::equal also requires equal lengths; only A to Z are folded.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<UrlParts> split_url(std::string_view url) {
  auto sep = url.find("://");
  // The scheme must be non-empty and start with a letter.
  if (sep == std::string_view::npos || sep == 0 || !is_alpha(url[0])) return std::nullopt;
  auto scheme = url.substr(0, sep);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  auto authority = url.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view rest;  // ":port" or nothing
  // An IPv6 host keeps its brackets; after ']', only ":port" or nothing may follow.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
  } else {
    host = authority.substr(0, authority.find(':'));
    rest = authority.substr(host.size());
  }
  if (host.empty() || host.find_first_of(" \t\r\n\\") != std::string_view::npos) return std::nullopt;
  // The port is returned without its ':'. All views point into url, which must outlive the result.
  return UrlParts{scheme, host, rest.empty() ? rest : rest.substr(1)};
}

}  // namespace dikto::http::detail
