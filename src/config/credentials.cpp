/*
 * Turns a settings copy into the credentials for reaching a language model: a provider with the
 * user's own key and a model id, or the cloud service with the stored device token.
 * resolve_active_llm_credentials chains the others. It tries the active mode's model through
 * resolve_mode_credentials, then the legacy default provider fields, then each keyed provider in
 * kFallbackOrder, then the cloud. Every provider path ends in resolve_model_credentials, which
 * takes the catalog default for an empty model id and swaps in a retired id's successor. The cloud
 * credential is re-read from the settings on each call, and no state is kept between calls.
 */
#include "config/credentials.hpp"

#include <array>

#include "config/effective.hpp"
#include "core/text.hpp"
#include "stt/catalog/lookups.hpp"

namespace dikto::config {
namespace {

// The language-model providers tried, in order, when nothing names one.
constexpr std::array<std::string_view, 6> kFallbackOrder = {"groq",   "openai",     "anthropic",
                                                            "gemini", "openrouter", "custom_openai"};

// Removes every trailing slash, so "a/b//" becomes "a/b". An empty or all-slash URL comes back
// empty.
std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The stored cloud credential, trimmed, when it is not blank.
std::optional<std::string> stored_cloud_credential(const config::AppConfig& config) {
  // An absent token and a whitespace-only token both give none, so a blank token never turns on
  // the cloud path.
  if (!config.device_token) return std::nullopt;
  const std::string_view credential = text::trim(*config.device_token);
  if (credential.empty()) return std::nullopt;
  return std::string(credential);
}

}  // namespace

config::StringMap build_provider_keys(const config::AppConfig& config) {
  config::StringMap keys = config.provider_keys;
  if (auto credential = stored_cloud_credential(config)) {
    // insert_or_assign lets the stored credential and base URL override same-named entries already
    // in provider_keys. Both are added together, and only when a credential exists.
    keys.insert_or_assign(std::string(kCloudProviderId), std::move(*credential));
    keys.insert_or_assign("dikto_cloud_base_url", without_trailing_slashes(config.recipe_library_url));
  }
  return keys;
}

std::optional<ModelCredentials> cloud_credentials(const config::AppConfig& config) {
  auto credential = stored_cloud_credential(config);
  if (!credential) return std::nullopt;
  return ModelCredentials{ModelCredentials::Cloud{without_trailing_slashes(config.recipe_library_url),
                                                  std::move(*credential)}};
}

std::optional<ModelCredentials> resolve_model_credentials(const config::AppConfig& config,
                                                          const config::ModeModelRef& model) {
  // An inheriting reference gives nothing, so callers must resolve inheritance first, as
  // resolve_mode_credentials does.
  if (config::is_inherit_model_ref(model)) return std::nullopt;
  const std::string provider(text::trim(model.provider));
  // The cloud id is matched case-insensitively and returns before any key lookup, so the model id
  // is ignored for it.
  if (text::equals_ascii_ci(provider, kCloudProviderId)) return cloud_credentials(config);

  auto key = api_key_for_provider(config, provider);
  if (!key) return std::nullopt;

  // The model comes from the reference's own id if it is not blank, else from the catalog default
  // for the provider. A provider with neither gives none.
  std::string model_id;
  if (!text::is_blank(model.model_id)) {
    model_id = model.model_id;
  } else if (auto fallback = stt::catalog::default_llm_model(provider)) {
    model_id = std::string(*fallback);
  } else {
    return std::nullopt;
  }
  // A retired id is replaced by its successor. A blank successor is caught by the check that
  // follows.
  if (auto replacement = stt::catalog::retire_to(provider, model_id)) model_id = std::string(*replacement);
  if (text::is_blank(model_id)) return std::nullopt;
  return ModelCredentials{ModelCredentials::Provider{provider, std::move(*key), std::move(model_id)}};
}

std::optional<ModelCredentials> resolve_mode_credentials(const config::AppConfig& config,
                                                         const config::DictationMode& mode) {
  return resolve_model_credentials(config, config::resolve_language_model(config, mode));
}

std::optional<ModelCredentials> resolve_active_llm_credentials(const config::AppConfig& config) {
  if (auto found = resolve_mode_credentials(config, config::resolve_active_mode(config))) return found;

  // The legacy default provider is trimmed, and its model may be empty, so the catalog default can
  // fill it in.
  if (config.default_llm_provider && !text::is_blank(*config.default_llm_provider)) {
    const config::ModeModelRef fallback{std::string(text::trim(*config.default_llm_provider)),
                                        config.default_llm_model.value_or("")};
    if (auto found = resolve_model_credentials(config, fallback)) return found;
  }

  for (std::string_view id : kFallbackOrder) {
    // Providers without a key are skipped. A keyed provider with no catalog default also falls
    // through to the next id.
    if (!api_key_for_provider(config, id)) continue;
    if (auto found = resolve_model_credentials(config, {std::string(id), ""})) return found;
  }
  // This is the last resort and is none when no cloud token is stored.
  return cloud_credentials(config);
}

std::pair<std::string, std::string> llm_provider_or_cloud_default(const ModelCredentials& credentials) {
  // Only the Provider variant carries its own pair, and Cloud always maps to the fixed cloud id
  // and model.
  if (const auto* p = std::get_if<ModelCredentials::Provider>(&credentials.kind)) return {p->provider, p->model};
  return {std::string(kCloudProviderId), std::string(kCloudModel)};
}

}  // namespace dikto::config
