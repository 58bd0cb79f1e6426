/*
 * Looks up a provider's API key in three key maps of the settings, trimming both the requested id
 * and the stored key before use.
 */
#include "config/api_keys.hpp"

#include "core/text.hpp"

namespace dikto::config {
namespace {

std::optional<std::string> find_key(const StringMap& keys, const std::string& id) {
  const auto it = keys.find(id);
  if (it == keys.end()) return std::nullopt;
  return std::string(text::trim(it->second));
}

}  // namespace

std::optional<std::string> api_key_for_provider(const AppConfig& config, std::string_view provider_id) {
  const std::string id(text::trim(provider_id));
  if (id.empty()) return std::nullopt;
  // The list order is the precedence: a non-blank key in provider_keys wins over the command and
  // speech maps, whatever they hold.
  for (const StringMap* keys : {&config.provider_keys, &config.command_config.api_keys, &config.stt_config.api_keys}) {
    auto key = find_key(*keys, id);
    if (key && !key->empty()) return key;
  }
  return std::nullopt;
}

}  // namespace dikto::config
