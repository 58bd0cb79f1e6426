#pragma once
// The text of a reply body: decoded by the charset of its Content-Type
// ("utf-8" when it names none, or one this system does not know); a
// byte-order mark at the start wins over the header and is dropped. Bytes
// that do not decode become U+FFFD, so decoding never fails.

#include <optional>
#include <string>
#include <string_view>

#include "core/http/http.hpp"

namespace dikto::http {

std::string body_text(std::string_view body, std::optional<std::string_view> content_type);

// The reply's body, decoded by the charset of the reply's Content-Type.
std::string body_text(const Response& response);

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"
// gives "ISO-8859-1"), unquoted; none when absent.
std::optional<std::string> charset_of(std::string_view content_type);

}  // namespace dikto::http
