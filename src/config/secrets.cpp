/*
 * Collects every secret value in a settings record into one list: all map values, the optional
 * keys when present, and the custom endpoint's key when that endpoint is set.
 */
#include "config/secrets.hpp"

#include "config/app_config.hpp"

namespace dikto::config {

std::vector<std::string> secrets_of(const AppConfig& c) {
  std::vector<std::string> out;
  auto add = [&](const std::optional<std::string>& v) {
    if (v) out.push_back(*v);
  };
  auto add_values = [&](const auto& map) {
    // Map names are not secrets; only the values go in, duplicates and empty strings included.
    for (const auto& [name, value] : map) out.push_back(value);
  };
  add_values(c.provider_keys);
  add_values(c.stt_config.api_keys);
  add(c.stt_config.api_key);
  add_values(c.command_config.api_keys);
  add(c.command_config.api_key);
  if (c.custom_openai_endpoint) out.push_back(c.custom_openai_endpoint->api_key);
  add(c.sync_encryption_secret);
  add(c.device_token);
  return out;
}

}  // namespace dikto::config
