#pragma once
// Scheme and host of an absolute http(s) URL, read the way the transport
// reads them (internal to core/http).

#include <optional>
#include <string_view>

namespace dikto::http::detail {

struct UrlParts {
  std::string_view scheme;  // as written
  std::string_view host;    // without user information and port; IPv6 in brackets
  std::string_view port;    // as written; empty when the URL gives none
};

// Nothing when the text is not "scheme://authority..." with a non-empty host.
std::optional<UrlParts> split_url(std::string_view url);

bool iequals(std::string_view a, std::string_view b);

}  // namespace dikto::http::detail
