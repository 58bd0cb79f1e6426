/*
 * Works out, from the configuration and a dictation mode, which text-processing steps a dictation
 * runs and which message explains an unusable AI model. A mode without improvement yields default
 * flags and no message.
 */
#include "modes/readiness.hpp"

#include "config/effective.hpp"
#include "core/text.hpp"
#include "config/credentials.hpp"
#include "stt/factory.hpp"

namespace dikto::modes {

PolishReadiness polish_readiness(const config::AppConfig& config, const config::DictationMode& mode) {
  if (!mode.improve_enabled) return {};
  return {
      .text_processing_active = true,
      .will_call_llm = config::resolve_mode_credentials(config, mode).has_value(),
      .improve_active = true,
      .instructions_active = !text::is_blank(mode.ai_instructions),
      .context_active = mode.context.enabled,
  };
}

std::optional<std::string> ai_readiness_issue(const config::AppConfig& config, const config::DictationMode& mode) {
  if (!mode.improve_enabled) return std::nullopt;
  const config::ModeModelRef model = config::resolve_language_model(config, mode);
  if (config::resolve_model_credentials(config, model)) return std::nullopt;
  // Order: an inherited model ref, then the cloud provider (id trimmed and compared
  // case-insensitively), and otherwise a message asking for that provider's API key.
  if (config::is_inherit_model_ref(model)) {
    return "AI assistant is not ready: set an AI model on this profile or the Base profile.";
  }
  const std::string_view provider = text::trim(model.provider);
  if (text::equals_ascii_ci(provider, config::kCloudProviderId)) {
    return "AI assistant is not ready: sign in to Dikto Cloud, or pick a model on this profile.";
  }
  return "AI assistant is not ready: add your " + stt::provider_display_name(provider) +
         " API key in Settings → AI & Models, or pick a model on this profile.";
}

}  // namespace dikto::modes
