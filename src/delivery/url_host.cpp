/*
 * Parses special URLs and their hosts without a base URL. Input is stripped, then split into a
 * lower-cased scheme and the rest; parse_special_rest carves out the credentials, host, port,
 * path, query and fragment and hands the host text to parse_url_host. The host parser sends
 * bracketed text to the IPv6 parser. Any other host goes through percent-decoding, UTS #46 ToASCII
 * on one ICU handle kept for all calls, a forbidden-code-point check and, when the last label is
 * numeric, the IPv4 parser. WebUrl serializes the pieces back, and its query pairs go through the
 * form-urlencoded decoder and encoder.
 */
#include "delivery/url_host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace dikto::delivery {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a hex digit; OR-ing with 0x20 lower-cases a letter, so 'B' and 'b' both give 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Runs on the ASCII output of domain_to_ascii, so these delimiters are rejected whatever ToASCII
// let through.
bool forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;  // C0 controls and space (the tab and line ends among them)
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' needs two hex digits after it and is otherwise copied as it stands: "%41b" gives "Ab",
    // while "%4" and "%zz" stay unchanged.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// UTS #46 ToASCII as the URL Standard asks: no STD3 rules, hyphens and
// lengths not checked, bidi and joiner rules checked, nontransitional.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and shared by all later calls.
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                           UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                       &status);
  if (!idna || U_FAILURE(status)) return std::nullopt;
  // The first size is a guess. On U_BUFFER_OVERFLOW_ERROR, n is the length needed, and the
  // conversion runs again with that much room.
  std::vector<char> out(domain.size() * 4 + 64);
  while (true) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // These are the emptiness, length and hyphen errors; any other reported error, such as a bidi
    // or joiner failure, rejects the domain.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    std::string result(out.data(), static_cast<std::size_t>(n));
    if (result.empty()) return std::nullopt;
    return result;
  }
}

// An IPv4 number part: decimal, octal (leading 0) or hexadecimal (0x); none
// when invalid. Values above 2^32 are capped there (too large either way).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part fails, "0x" alone is zero, "0" stays decimal, and "08" fails because 8 is not an
  // octal digit.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The cap keeps the product from overflowing; any capped value is above 2^32 - 1, the largest
    // parse_ipv4 accepts, so it is still rejected there.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                    std::uint64_t{1} << 33);
  }
  return value;
}

// Always returns at least one part: "" gives one empty part and "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // A final dot leaves an empty last part, which is ignored unless it is the only part, so "x.1."
  // still ends in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is allowed; any other empty part fails in ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// Fills eight 16-bit groups: compress holds the group index where "::" stood, a piece is up to
// four hex digits, and a dotted IPv4 tail fills two groups.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t group = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  // A leading ':' must be "::"; group 0 stays zero and compression starts at group 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++group;
  }
  while (p < in.size()) {
    if (group == 8) return std::nullopt;
    // The colon that ends each piece is consumed below, so a ':' here is the second of "::"; a
    // second "::" fails.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++group;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth is left unread and fails the separator check
    // below.
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(in[p]));
      ++p;
      ++length;
    }
    // The piece was the first IPv4 number, so its digits are read again as decimal; the four
    // numbers need two free groups, hence group at most 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (group > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        std::optional<std::uint32_t> ipv4_group;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const std::uint32_t number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_group) {
            ipv4_group = number;
          } else if (*ipv4_group == 0) {
            return std::nullopt;
          } else {
            ipv4_group = *ipv4_group * 10 + number;
          }
          if (*ipv4_group > 255) return std::nullopt;
          ++p;
        }
        address[group] = static_cast<std::uint16_t>(address[group] * 0x100 + *ipv4_group);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon ending the text fails, so "1:" is invalid; any other character after a piece fails
      // too.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[group] = static_cast<std::uint16_t>(value);
    ++group;
  }
  if (compress) {
    // Groups written after the "::" move to the end. "1::2:3" leaves [1,2,3,0,...] with compress 1
    // and group 3, and two swaps give [1,0,0,0,0,0,2,3].
    std::size_t swaps = group - *compress;
    group = 7;
    while (group != 0 && swaps > 0) {
      std::swap(address[group], address[*compress + swaps - 1]);
      --group;
      --swaps;
    }
  } else if (group != 8) {
    return std::nullopt;
  }
  // The longest run of at least two zero groups is written "::" (the first
  // of equal runs).
  std::optional<std::size_t> run_start;
  // Starting at 1 means a lone zero group never qualifies.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (run_start && *run_start == i) {
      // The group before the run already wrote its ':', so one more suffices unless the run starts
      // the address; ignore0 then skips the run. All zeros give "[::]" and 1 then zeros give
      // "[1::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool is_special(std::string_view scheme) {
  for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
    if (scheme == s) return true;
  return false;
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> parse_url_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Percent-decoding comes first, so encoded bytes become part of the name, and any invalid UTF-8
  // it produces is replaced before ToASCII.
  const std::string domain = text::from_utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return std::nullopt;
  // A numeric last label makes the host IPv4 or nothing, so "example.123" fails instead of staying
  // a domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

namespace {

// The input as the parser reads it: without leading and trailing C0 controls
// and spaces, without tabs and line ends anywhere, invalid UTF-8 replaced.
std::string strip_url_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string s;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  return text::from_utf8_lossy(s);
}

// The lower-cased scheme and what follows its ":"; none without a valid scheme.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.')) {
    ++colon;
  }
  if (colon >= s.size() || s[colon] != ':') return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme.push_back(lower(s[i]));
  return std::pair{std::move(scheme), s.substr(colon + 1)};
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool in_set(unsigned char c, std::string_view extra) {
  // Every byte below 0x21 or above 0x7E is in every set, so controls, space, DEL and each byte of
  // non-ASCII UTF-8 are always escaped.
  return c <= 0x20 || c > 0x7E || extra.find(static_cast<char>(c)) != std::string_view::npos;
}
constexpr std::string_view kFragmentSet = "\"<>`";
constexpr std::string_view kSpecialQuerySet = "\"#<>'";
constexpr std::string_view kPathSet = "\"#<>?`{}";
constexpr std::string_view kUserinfoSet = "\"#<>?`{}/:;=@[\\]^|";

// '%' is in no set, so existing escapes pass through unchanged; "é" as bytes C3 A9 becomes
// "%C3%A9".
std::string percent_encode_set(std::string_view bytes, std::string_view extra) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, extra)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Compared on the encoded segment; encoding never changes '.' or '%', so "%2E" still matches.
bool is_single_dot(std::string_view s) { return s == "." || text::equals_ascii_ci(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || text::equals_ascii_ci(s, ".%2e") || text::equals_ascii_ci(s, "%2e.") ||
         text::equals_ascii_ci(s, "%2e%2e");
}

// What follows "scheme:" in a special URL other than file: authority, host,
// port, path, query and fragment.
std::expected<WebUrl, std::string> parse_special_rest(std::string scheme, std::string_view rest) {
  WebUrl url;
  url.scheme = std::move(scheme);
  std::size_t start = 0;
  while (start < rest.size() && is_slash(rest[start])) ++start;
  const std::size_t authority_end = std::min(rest.find_first_of("/\\?#", start), rest.size());
  const std::string_view authority = rest.substr(start, authority_end - start);
  std::string_view host_port = authority;
  // The last '@' ends the credentials, so "a@b@host" has the username "a%40b"; the password starts
  // after their first ':'.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    const std::size_t colon = credentials.find(':');
    url.username = percent_encode_set(credentials.substr(0, colon), kUserinfoSet);
    if (colon != std::string_view::npos) url.password = percent_encode_set(credentials.substr(colon + 1), kUserinfoSet);
    host_port = authority.substr(at + 1);
  }
  bool in_brackets = false;
  std::size_t host_end = host_port.size();
  // A ':' inside brackets belongs to an IPv6 address, not the port.
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host_text = host_port.substr(0, host_end);
  if (host_text.empty()) return std::unexpected("empty host");
  if (host_end < host_port.size()) {
    const std::string_view port = host_port.substr(host_end + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::unexpected("invalid port number");
      value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(c - '0'), 70000);
    }
    if (value > 65535) return std::unexpected("invalid port number");
    if (!port.empty() && default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
  }
  auto host = parse_url_host(host_text);
  if (!host) return std::unexpected("invalid host");
  url.host = std::move(*host);

  std::string_view tail = rest.substr(authority_end);
  if (!tail.empty() && is_slash(tail.front())) tail.remove_prefix(1);
  const std::size_t path_end = std::min(tail.find_first_of("?#"), tail.size());
  std::string_view path = tail.substr(0, path_end);
  while (true) {
    const std::size_t slash = std::min(path.find_first_of("/\\"), path.size());
    const bool last = slash == path.size();
    const std::string segment = percent_encode_set(path.substr(0, slash), kPathSet);
    // ".." drops the previous segment if there is one, and "." is dropped itself; either one as
    // the last segment adds an empty segment, keeping the trailing slash. "/a/b/../c" gives a and
    // c, and "/a/.." gives one empty segment; the path never ends up empty.
    if (is_double_dot(segment)) {
      if (!url.path.empty()) url.path.pop_back();
      if (last) url.path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) url.path.emplace_back();
    } else {
      url.path.push_back(segment);
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  tail.remove_prefix(path_end);
  if (!tail.empty() && tail.front() == '?') {
    // The query runs to the first '#'; a '#' before any '?' leaves no query.
    const std::size_t query_end = std::min(tail.find('#'), tail.size());
    url.query = percent_encode_set(tail.substr(1, query_end - 1), kSpecialQuerySet);
    tail.remove_prefix(query_end);
  }
  if (!tail.empty() && tail.front() == '#') url.fragment = percent_encode_set(tail.substr(1), kFragmentSet);
  return url;
}

// The application/x-www-form-urlencoded parser: name and value pairs.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // '+' becomes a space before percent-decoding, so "%2B" still yields a literal '+'.
  auto decode = [](std::string_view s) {
    std::string plus;
    for (char c : s) plus.push_back(c == '+' ? ' ' : c);
    return text::from_utf8_lossy(percent_decode(plus));
  };
  while (true) {
    const std::size_t amp = std::min(input.find('&'), input.size());
    const std::string_view sequence = input.substr(0, amp);
    // Empty sequences from "&&" or a trailing '&' are skipped; "x&y=1" yields ("x", "") and ("y",
    // "1").
    if (!sequence.empty()) {
      const std::size_t eq = sequence.find('=');
      pairs.emplace_back(decode(sequence.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decode(sequence.substr(eq + 1)));
    }
    if (amp == input.size()) break;
    input.remove_prefix(amp + 1);
  }
  return pairs;
}

}  // namespace

std::optional<std::string> special_url_host(std::string_view raw) {
  const std::string s = strip_url_input(raw);
  auto split = split_scheme(s);
  if (!split) return std::nullopt;
  auto& [scheme, rest] = *split;
  if (!is_special(scheme)) return std::nullopt;

  if (scheme == "file") {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return std::nullopt;
    const std::string_view tail = rest.substr(2);
    const std::string_view buffer = tail.substr(0, tail.find_first_of("/\\?#"));
    const bool drive = buffer.size() == 2 && is_alpha(buffer[0]) && (buffer[1] == ':' || buffer[1] == '|');
    if (buffer.empty() || drive) return std::nullopt;
    auto host = parse_url_host(buffer);
    if (!host || *host == "localhost") return std::nullopt;
    return host;
  }
  auto url = parse_special_rest(std::move(scheme), rest);
  if (!url) return std::nullopt;
  return std::move(url->host);
}

std::expected<WebUrl, UrlError> parse_web_url(std::string_view input) {
  const std::string s = strip_url_input(input);
  auto split = split_scheme(s);
  // Input with no valid scheme fails here, as nothing is resolved against a base.
  if (!split) return std::unexpected(UrlError{.message = "relative URL without a base"});
  auto& [scheme, rest] = *split;
  if (scheme != "http" && scheme != "https")
    return std::unexpected(UrlError{.other_scheme = true, .message = "unsupported scheme " + scheme});
  auto url = parse_special_rest(std::move(scheme), rest);
  if (!url) return std::unexpected(UrlError{.message = std::move(url.error())});
  return std::move(*url);
}

std::string WebUrl::href() const {
  std::string out = scheme + "://";
  // Credentials appear when either part is set, with ':' only for a password; each segment is
  // prefixed by '/', so a '/' always follows the host.
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  for (const std::string& segment : path) out += "/" + segment;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

void WebUrl::append_query_pair(std::string_view name, std::string_view value) {
  // Rebuilding normalizes the whole query: "x&y=a%7e" becomes "x=&y=a%7E" before the new pair is
  // added.
  auto pairs = form_urldecode(query.value_or(""));
  pairs.emplace_back(text::from_utf8_lossy(name), text::from_utf8_lossy(value));
  std::string serialized;
  for (const auto& [n, v] : pairs) {
    if (!serialized.empty()) serialized.push_back('&');
    serialized += form_urlencode(n) + "=" + form_urlencode(v);
  }
  query = std::move(serialized);
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace dikto::delivery
