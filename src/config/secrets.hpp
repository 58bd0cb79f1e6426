#pragma once
// The secret values a settings record holds, for the log filter.

#include <string>
#include <vector>

namespace dikto::config {

struct AppConfig;

// Provider keys, the speech and assistant keys, the custom endpoint's key,
// the sync secret and the device token.
std::vector<std::string> secrets_of(const AppConfig& config);

}  // namespace dikto::config
