#pragma once
// The user's API key for one provider, looked up in the settings.

#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace dikto::config {

// The trimmed key of the trimmed id, looked up exactly in `provider_keys`,
// then the command section's keys, then the speech section's keys; a blank
// key passes on to the next map.
std::optional<std::string> api_key_for_provider(const AppConfig& config, std::string_view provider_id);

}  // namespace dikto::config
