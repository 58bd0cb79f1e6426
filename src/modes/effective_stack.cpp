/*
 * Summarises, for each dictation mode, which voice and language models would run and whether they
 * are ready, and writes these summaries as JSON objects. effective_stack looks a mode up by id and
 * fills an EffectiveStack from three sources in turn: the resolved speech configuration, the
 * resolved language-model credentials and polish_readiness. all_modes_stack_health goes through
 * every mode and collects readiness errors instead. The two write_json overloads use different key
 * styles: camelCase for the stack and snake_case for the health rows.
 */
#include "modes/effective_stack.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "config/builtin_modes.hpp"
#include "config/credentials.hpp"
#include "config/effective.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "modes/readiness.hpp"
#include "stt/readiness.hpp"

namespace dikto::modes {

namespace {

// An absent value is written as an explicit null, so the key is always present for readers.
void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

// The provider is matched ignoring ASCII case. Any provider other than the two named ones,
// including an empty one, gets the last default.
std::string cloud_default_model(std::string_view provider) {
  const std::string id = text::to_ascii_lower(provider);
  if (id == "dikto_cloud") return "whisper";
  if (id == "groq") return "whisper-large-v3-turbo";
  return "gpt-transcribe";
}

// An empty string counts as absent, so a configured but empty model name still falls back to a
// default.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

void write_json(json::Writer& w, const EffectiveStack& stack) {
  using Text = std::pair<std::string_view, const std::string*>;
  using Flag = std::pair<std::string_view, bool>;
  // These tables fix the order of the output keys: the five strings first, then the five flags,
  // each group in the order listed.
  const Text texts[] = {{"voiceProvider", &stack.voice_provider},
                        {"voiceModel", &stack.voice_model},
                        {"languageProvider", &stack.language_provider},
                        {"languageModel", &stack.language_model},
                        {"dataPrivacy", &stack.data_privacy}};
  const Flag flags[] = {{"textProcessingActive", stack.text_processing_active},
                        {"improveActive", stack.improve_active},
                        {"instructionsActive", stack.instructions_active},
                        {"contextActive", stack.context_active},
                        {"willCallLlm", stack.will_call_llm}};
  w.begin_object();
  for (const auto& [key, value] : texts) {
    w.key(key);
    w.string(*value);
  }
  for (const auto& [key, value] : flags) {
    w.key(key);
    w.boolean(value);
  }
  w.end_object();
}

Result<EffectiveStack> effective_stack(const config::AppConfig& settings, std::string_view mode_id) {
  // The lookup matches the id exactly. If ids repeat, the first mode in settings order is used.
  auto found = std::ranges::find(settings.modes, mode_id, &config::DictationMode::id);
  if (found == settings.modes.end()) return fail("Unknown mode id: " + std::string(mode_id));
  const config::DictationMode& mode = *found;
  EffectiveStack stack;

  // The speech settings are the ones derived for the voice model this mode resolves to.
  const config::STTConfig speech =
      config::stt_config_for_model(settings.stt_config, config::resolve_voice_model(settings, mode));
  // Local speech is reported with "Local" privacy and every other speech mode with "Cloud",
  // whatever language model is chosen below.
  if (speech.mode == config::STTMode::Local) {
    stack.voice_provider = "local";
    stack.voice_model = present(speech.local_model) ? *speech.local_model : "sensevoice";
    stack.data_privacy = "Local";
  } else {
    stack.voice_provider = speech.provider;
    stack.voice_model = present(speech.cloud_transcription_model) ? *speech.cloud_transcription_model
                                                                  : cloud_default_model(speech.provider);
    stack.data_privacy = "Cloud";
  }

  const auto credentials =
      config::resolve_model_credentials(settings, config::resolve_language_model(settings, mode));
  // Without credentials, both language fields read "None". A provider credential reports its own
  // provider and model, and any other credential kind gets the fixed cloud provider name and
  // kCloudLanguageModelLabel.
  if (!credentials) {
    stack.language_provider = "None";
    stack.language_model = "None";
  } else if (const auto* provider = std::get_if<config::ModelCredentials::Provider>(&credentials->kind)) {
    stack.language_provider = provider->provider;
    stack.language_model = provider->model;
  } else {
    stack.language_provider = "Dikto Cloud";
    stack.language_model = std::string(kCloudLanguageModelLabel);
  }

  // All five flags come from a single polish_readiness call, so they agree with each other.
  const PolishReadiness readiness = polish_readiness(settings, mode);
  stack.text_processing_active = readiness.text_processing_active;
  stack.improve_active = readiness.improve_active;
  stack.instructions_active = readiness.instructions_active;
  stack.context_active = readiness.context_active;
  stack.will_call_llm = readiness.will_call_llm;
  return stack;
}

void write_json(json::Writer& w, const ModeStackHealth& row) {
  w.begin_object();
  w.key("mode_id");
  w.string(row.mode_id);
  optional_string(w, "voice_error", row.voice_error);
  optional_string(w, "voice_code", row.voice_code);
  optional_string(w, "ai_error", row.ai_error);
  w.end_object();
}

std::vector<ModeStackHealth> all_modes_stack_health(const config::AppConfig& settings,
                                                    const std::filesystem::path& data_dir) {
  std::vector<ModeStackHealth> rows;
  // The rows follow the settings' mode order, one row per mode.
  rows.reserve(settings.modes.size());
  for (const auto& mode : settings.modes) {
    // ai_error is filled for every mode. The voice fields stay empty, and are written as null,
    // unless check_voice_readiness reports an issue; in that case message and code are set
    // together.
    ModeStackHealth row{.mode_id = mode.id, .ai_error = ai_readiness_issue(settings, mode)};
    if (auto issue = stt::check_voice_readiness(settings, mode, data_dir)) {
      row.voice_error = std::move(issue->message);
      row.voice_code = std::string(stt::voice_readiness_code_text(issue->code));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::string> builtin_mode_prompt_for(std::string_view mode_id) {
  // Any id without a built-in prompt gets the same error text.
  if (auto prompt = config::builtin_mode_prompt(mode_id)) return std::move(*prompt);
  return fail("Only built-in dictation modes have a default prompt.");
}

}  // namespace dikto::modes
