#pragma once
// What a mode will really use, for the front end to show: the speech engine
// and model, the language model, where the audio goes and which text
// processing is active; and, for every mode, why its speech recognition or its
// language model cannot be used. Pure functions of a settings copy (local
// models are looked for in the local data folder `data_dir`).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "core/result.hpp"

namespace dikto::json {
class Writer;
}

namespace dikto::modes {

// The label the stack shows for the maker's cloud language model.
inline constexpr std::string_view kCloudLanguageModelLabel = "Dikto Cloud AI";

struct EffectiveStack {
  std::string voice_provider;
  std::string voice_model;
  std::string language_provider;
  std::string language_model;
  std::string data_privacy;  // "Local" or "Cloud": where the speech engine runs
  bool text_processing_active = false;
  bool improve_active = false;
  bool instructions_active = false;
  bool context_active = false;
  bool will_call_llm = false;
  friend bool operator==(const EffectiveStack&, const EffectiveStack&) = default;
};
// Keys voiceProvider, voiceModel, languageProvider, languageModel,
// dataPrivacy, textProcessingActive, improveActive, instructionsActive,
// contextActive, willCallLlm, in this order.
void write_json(json::Writer& w, const EffectiveStack& stack);

// The stack of the mode with exactly this id. Error: "Unknown mode id: <id>".
Result<EffectiveStack> effective_stack(const config::AppConfig& settings, std::string_view mode_id);

struct ModeStackHealth {
  std::string mode_id;
  std::optional<std::string> voice_error;
  std::optional<std::string> voice_code;
  std::optional<std::string> ai_error;
  friend bool operator==(const ModeStackHealth&, const ModeStackHealth&) = default;
};
// Keys mode_id, voice_error, voice_code, ai_error, in this order.
void write_json(json::Writer& w, const ModeStackHealth& row);

// One row per mode, in list order.
std::vector<ModeStackHealth> all_modes_stack_health(const config::AppConfig& settings,
                                                    const std::filesystem::path& data_dir);

// The canonical instructions of a built-in mode. Error: "Only built-in
// dictation modes have a default prompt.".
Result<std::string> builtin_mode_prompt_for(std::string_view mode_id);

}  // namespace dikto::modes
