#pragma once
// The keys and models of one dictation, read from a settings copy: the key map
// handed to the speech provider factory, one provider's API key, the resolved
// credentials of a language model. Pure functions of the settings and the
// model-support catalog; none fails or logs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config/api_keys.hpp"
#include "config/app_config.hpp"

namespace dikto::config {

// How a language model is reached.
struct ModelCredentials {
  // A provider with the user's own key.
  struct Provider {
    std::string provider;  // trimmed id
    std::string api_key;   // trimmed
    std::string model;
    friend bool operator==(const Provider&, const Provider&) = default;
  };
  // The maker's cloud service with the stored cloud credential.
  struct Cloud {
    std::string base_url;    // without trailing slashes
    std::string credential;  // trimmed
    friend bool operator==(const Cloud&, const Cloud&) = default;
  };

  std::variant<Provider, Cloud> kind;

  friend bool operator==(const ModelCredentials&, const ModelCredentials&) = default;
};

// The provider id of the maker's cloud service, and its one model.
inline constexpr std::string_view kCloudProviderId = "dikto_cloud";
inline constexpr std::string_view kCloudModel = "server";

// `provider_keys`, plus "dikto_cloud" (the trimmed stored cloud credential)
// and "dikto_cloud_base_url" when a credential is stored.
config::StringMap build_provider_keys(const config::AppConfig& config);

// The maker's cloud when a cloud credential is stored (not blank).
std::optional<ModelCredentials> cloud_credentials(const config::AppConfig& config);

// None for an inheriting reference, a provider without key, or no usable
// model; the catalog's default model stands in for an empty one and a
// retired model gives its replacement. `dikto_cloud` (any case) gives the
// maker's cloud whatever the model.
std::optional<ModelCredentials> resolve_model_credentials(const config::AppConfig& config,
                                                          const config::ModeModelRef& model);

// The mode's effective language model, resolved.
std::optional<ModelCredentials> resolve_mode_credentials(const config::AppConfig& config,
                                                         const config::DictationMode& mode);

// The first that resolves: the active mode's language model, the former
// default provider and model, the catalog default of the first provider with
// a key (groq, openai, anthropic, gemini, openrouter, custom_openai), the
// maker's cloud.
std::optional<ModelCredentials> resolve_active_llm_credentials(const config::AppConfig& config);

// (provider, model) for the timing record: ("dikto_cloud", "server") for the cloud.
std::pair<std::string, std::string> llm_provider_or_cloud_default(const ModelCredentials& credentials);

}  // namespace dikto::config
