#pragma once
// The host of a web address by the WHATWG URL Standard, for the special
// schemes (http, https, ws, wss, ftp, file): the URL's authority is parsed as
// the standard's basic parser does, and its host by the standard's host
// parser (IPv6, percent-decoding, domain to ASCII by UTS #46 through ICU,
// forbidden code points, IPv4 in its decimal, octal and hexadecimal forms).

#include <optional>
#include <string>
#include <string_view>

namespace dikto::delivery {

// The serialized host ("example.com", "192.168.0.1", "[::1]"); none when the
// URL fails to parse, its scheme is not special, or its host is empty.
std::optional<std::string> special_url_host(std::string_view url);

// The host parser of a special URL's host text; none on failure.
std::optional<std::string> parse_url_host(std::string_view input);

}  // namespace dikto::delivery
