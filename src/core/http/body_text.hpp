#pragma once
// The body of a reply as text, decoded by the charset its Content-Type names.

#include <string>
#include <string_view>

#include "core/http/http.hpp"

namespace dikto::http {

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"
// gives "ISO-8859-1"), unquoted; empty when it names none.
std::string charset_of(std::string_view content_type);

// The reply body as UTF-8 text: decoded by the charset of the reply's
// Content-Type, or as UTF-8 when it names none or one that is not known.
// Bytes that do not decode become U+FFFD.
std::string body_text(const Response& response);

}  // namespace dikto::http
