#pragma once
// Sign-in links: dikto://auth?code=... handed to the program by the desktop.
// Links are read as web browsers read URLs: white space around the link and
// tabs or line breaks inside it are dropped, and a "%" that starts no escape
// is kept as it is.

#include <optional>
#include <string>
#include <string_view>

namespace dikto::account {

// The sign-in code of a link whose scheme is "dikto" (any letter case), whose
// host is "auth" and whose query holds a pair named "code" with a non-empty
// value: the first such value, decoded as a form field ("+" is a space,
// %XX a byte, bytes that are not UTF-8 become U+FFFD). Nothing for any other
// text.
std::optional<std::string> parse_deep_link_code(std::string_view text);

// Whether the text reads as an absolute URL: a scheme and, when it names an
// authority, a valid port.
bool is_absolute_url(std::string_view text);

}  // namespace dikto::account
