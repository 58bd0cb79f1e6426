#pragma once
// Links of the application's own URL schemes ("dikto://..."). The desktop
// starts the program with the link as an argument; a running instance gets it
// from the second start (single_instance.hpp). The deep-link service announces
// links of the first start's arguments as the event kDeepLinkEvent, a JSON
// array of URL strings.
// Backends: platform/sim (records), platform/linux (an x-scheme-handler entry).

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // Makes this executable the current user's handler of `scheme` links.
  virtual Status register_scheme(std::string_view scheme) = 0;
};

// The arguments that are links of one of `schemes` (compared without regard to
// letter case), in order, as text: bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> links_of_schemes(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

}  // namespace dikto::platform
