#include "account/deep_link.hpp"

#include <boost/url/parse.hpp>

#include "core/text.hpp"

namespace dikto::account {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, %XX a byte; a "%" without two hex digits
// stays as it is. Bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return text::from_utf8_lossy(out);
}

}  // namespace

std::optional<std::string> parse_deep_link_code(std::string_view text) {
  auto url = boost::urls::parse_uri(text);
  if (!url) return std::nullopt;
  if (text::to_ascii_lower(url->scheme()) != "dikto" || !url->has_authority() || url->encoded_host() != "auth") {
    return std::nullopt;
  }
  if (!url->has_query()) return std::nullopt;
  std::string_view query = url->encoded_query();
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    if (name != "code") continue;
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace dikto::account
