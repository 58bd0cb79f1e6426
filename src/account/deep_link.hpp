#pragma once
// Sign-in links: dikto://auth?code=... handed to the program by the desktop.

#include <optional>
#include <string>
#include <string_view>

namespace dikto::account {

// The sign-in code of a link whose scheme is "dikto" (any letter case), whose
// host is "auth" and whose query holds a pair named "code" with a non-empty
// value: the first such value, decoded as a form field ("+" is a space,
// %XX a byte). Nothing for any other text.
std::optional<std::string> parse_deep_link_code(std::string_view text);

}  // namespace dikto::account
