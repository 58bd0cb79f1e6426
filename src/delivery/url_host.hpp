#pragma once
// The host of a web address by the WHATWG URL Standard, for the special
// schemes (http, https, ws, wss, ftp, file): the URL's authority is parsed as
// the standard's basic parser does, and its host by the standard's host
// parser (IPv6, percent-decoding, domain to ASCII by UTS #46 through ICU,
// forbidden code points, IPv4 in its decimal, octal and hexadecimal forms).
// Web addresses (http and https) are parsed whole and serialized as the
// standard does, with its application/x-www-form-urlencoded serializer for
// query pairs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::delivery {

// The serialized host ("example.com", "192.168.0.1", "[::1]"); none when the
// URL fails to parse, its scheme is not special, or its host is empty.
std::optional<std::string> special_url_host(std::string_view url);

// The host parser of a special URL's host text; none on failure.
std::optional<std::string> parse_url_host(std::string_view input);

// An http or https URL as the standard's basic parser leaves it (no base URL).
// Every text is kept percent-encoded as the serializer writes it.
struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                   // serialized
  std::optional<std::uint16_t> port;  // none: the scheme's default port
  std::vector<std::string> path;      // the segments, at least one
  std::optional<std::string> query;   // without the "?"
  std::optional<std::string> fragment;

  // The serialization ("https://example.com/").
  std::string href() const;
  // Appends the pair as URLSearchParams.append does: the query's pairs are
  // read, the new pair added, and the list serialized back.
  void append_query_pair(std::string_view name, std::string_view value);
};

struct UrlError {
  // The input names a valid scheme other than http and https: it is only
  // recognised, not parsed further.
  bool other_scheme = false;
  std::string message;
};

std::expected<WebUrl, UrlError> parse_web_url(std::string_view input);

// The standard's application/x-www-form-urlencoded byte serializer: ASCII
// letters, digits and "*-._" stay, a space becomes "+", every other byte
// "%XX" (so "~" is escaped, unlike encoding::form_encode).
std::string form_urlencode(std::string_view bytes);

}  // namespace dikto::delivery
