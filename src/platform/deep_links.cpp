/*
 * Filters arguments down to links whose scheme, the text before the first colon, matches a wanted
 * scheme.
 */
#include "platform/deep_links.hpp"

#include "core/text.hpp"

namespace dikto::platform {

std::vector<std::string> links_of_schemes(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    const auto colon = arg.find(':');
    // A leading colon leaves no scheme, so ":x" is skipped.
    if (colon == std::string::npos || colon == 0) continue;
    const std::string scheme = text::to_ascii_lower(std::string_view(arg).substr(0, colon));
    for (const auto& wanted : schemes) {
      if (scheme == text::to_ascii_lower(wanted)) {
        links.push_back(text::from_utf8_lossy(arg));
        break;
      }
    }
  }
  return links;
}

}  // namespace dikto::platform
