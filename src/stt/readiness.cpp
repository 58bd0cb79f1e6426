/*
 * Decides whether dictation can start for a mode. When it cannot, it builds a user message
 * starting with "Voice recognition is not ready: " along with a code. The mode's voice model is
 * first resolved into an STT config. A local config is then judged by the model and runtime files
 * on disk, through models and sidecars. A cloud config is judged by the provider name and, for the
 * keyed providers, by a stored key.
 */
#include "stt/readiness.hpp"

#include <array>

#include "config/api_keys.hpp"
#include "config/effective.hpp"
#include "core/text.hpp"
#include "stt/factory.hpp"
#include "stt/models.hpp"
#include "stt/sidecars.hpp"

namespace dikto::stt {
namespace {

constexpr std::string_view kNotReady = "Voice recognition is not ready: ";

// Cloud providers that need the user's own key.
constexpr std::array<std::string_view, 7> kKeyedProviders = {"xai",      "groq",       "openai",    "gemini",
                                                             "deepgram", "assemblyai", "elevenlabs"};

// Display names used in messages; any other id is shown exactly as given.
std::string model_name(std::string_view id) {
  if (id == "sensevoice") return "SenseVoice";
  if (id == "whisper_base") return "Whisper Base";
  if (id == "parakeet_tdt_06b") return "Parakeet TDT 0.6B";
  if (id == "moonshine_small") return "Moonshine Small";
  return std::string(id);
}

VoiceReadinessIssue issue(VoiceReadinessCode code, std::string_view detail) {
  std::string message(kNotReady);
  message.append(detail);
  return {std::move(message), code};
}

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

std::string_view voice_readiness_code_text(VoiceReadinessCode code) {
  switch (code) {
    case VoiceReadinessCode::LocalModelMissing:
      return "local_model_missing";
    case VoiceReadinessCode::LocalRuntimeMissing:
      return "local_runtime_missing";
    case VoiceReadinessCode::CloudKeyMissing:
      return "cloud_key_missing";
    case VoiceReadinessCode::NoProvider:
      return "no_provider";
    case VoiceReadinessCode::UnknownProvider:
      return "unknown_provider";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown_provider";
}

std::optional<VoiceReadinessIssue> check_voice_readiness(const config::AppConfig& config,
                                                         const config::DictationMode& mode,
                                                         const std::filesystem::path& data_dir) {
  const config::STTConfig settings =
      config::stt_config_for_model(config.stt_config, config::resolve_voice_model(config, mode));

  if (settings.mode == config::STTMode::Local) {
    std::string id = settings.local_model ? std::string(text::trim(*settings.local_model)) : std::string();
    // An unset or blank local model falls back to sensevoice, so the message then names
    // "SenseVoice".
    if (id.empty()) id = "sensevoice";
    const bool installed = models::is_model_installed(data_dir, id);
    // Both the model files and the engine runtime must be present. Because the model is tested
    // first, a missing model is reported ahead of a missing runtime.
    if (installed && sidecars::is_sidecar_installed_for_model(data_dir, id)) return std::nullopt;
    const std::string name = in_quotes(model_name(id));
    if (installed) {
      return issue(VoiceReadinessCode::LocalRuntimeMissing,
                   "install the runtime for " + name + " in Settings \u2192 Local providers.");
    }
    return issue(VoiceReadinessCode::LocalModelMissing,
                 "local model " + name + " is not installed. Download it in Settings \u2192 Local providers.");
  }

  const std::string provider(text::trim(settings.provider));
  if (provider.empty()) {
    return issue(VoiceReadinessCode::NoProvider,
                 "no speech provider is configured. Set Voice Recognition on this profile or the Base profile.");
  }
  // Names are matched exactly after trimming. "OpenAI" matches no entry here, so it ends up
  // reported as an unknown provider.
  for (std::string_view keyed : kKeyedProviders) {
    if (provider != keyed) continue;
    if (config::api_key_for_provider(config, provider)) return std::nullopt;
    return issue(VoiceReadinessCode::CloudKeyMissing, "add your " + provider_display_name(provider) +
                                                          " API key in Settings \u2192 AI & Models.");
  }
  // dikto_cloud needs no user key and is taken as ready with no further check.
  if (provider == "dikto_cloud") return std::nullopt;
  return issue(VoiceReadinessCode::UnknownProvider, "unknown speech provider " + in_quotes(provider) + ".");
}

}  // namespace dikto::stt
