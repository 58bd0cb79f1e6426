#include "account/deep_link.hpp"

#include "core/text.hpp"

namespace dikto::account {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a non-hex character, so callers test for >= 0.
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
  // Decoding works on raw bytes first and the UTF-8 repair runs once on the whole result.
  return text::from_utf8_lossy(out);
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The parts of an absolute URL of a scheme without special rules (such as
// "dikto"), as the URL Standard's basic parser finds them.
struct LinkParts {
  std::string scheme;  // lower case
  std::optional<std::string> host;
  std::optional<std::string> query;
};

std::optional<LinkParts> split_link(std::string_view input) {
  // White space around the text, then tabs and line breaks anywhere in it.
  input = text::trim(input);
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }

  LinkParts parts;
  const auto colon = s.find(':');
  // The scheme must be non-empty and start with a letter. Later characters may also be digits,
  // "+", "-" or ".".
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  parts.scheme = text::to_ascii_lower(std::string_view(s).substr(0, colon));
  std::string_view rest = std::string_view(s).substr(colon + 1);
  // The fragment is cut first, so a "?" inside it never starts a query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    parts.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Without "//" there is no authority and host stays empty. parse_deep_link_code then rejects the
  // link, while is_absolute_url still accepts it.
  if (!rest.starts_with("//")) return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));
  // Only the part after the last "@" is the host, so credentials are skipped.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;  // credentials without a host
  }
  std::string_view host = authority;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  // A ":" counts as a port separator only after any "]", so the colons of a bracketed IPv6 host
  // are kept.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    const std::string_view port = authority.substr(port_colon + 1);
    unsigned long value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Overflow is checked digit by digit, so "65536" fails before it can grow. An empty port
      // gives 0 and is accepted.
      if (value > 65535) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
  }
  parts.host = std::string(host);
  return parts;
}

}  // namespace

std::optional<std::string> parse_deep_link_code(std::string_view text) {
  const auto parts = split_link(text);
  // A link with no authority has no host, and the empty optional never equals "auth".
  if (!parts || parts->scheme != "dikto" || parts->host != "auth") return std::nullopt;
  std::string_view query = parts->query ? std::string_view(*parts->query) : std::string_view();
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // The name is decoded before the comparison, so "co%64e" also matches "code".
    if (form_decode(pair.substr(0, eq)) != "code") continue;
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // An empty value is skipped and the search goes on. Example: "code=&code=a%20b" gives "a b".
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

bool is_absolute_url(std::string_view text) { return split_link(text).has_value(); }

}  // namespace dikto::account
