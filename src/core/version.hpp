#pragma once
// The application's version, as shown to users and sent in the User-Agent.

#include <string_view>

namespace dikto {

inline constexpr std::string_view APP_VERSION = "1.0.0-beta.5";

}  // namespace dikto
