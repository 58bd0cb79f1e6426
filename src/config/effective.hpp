#pragma once
// What a mode's settings amount to: the active mode, the speech model,
// language model and languages in force for one mode, the speech settings of
// one dictation, the delivery settings of one application, a mode's colour
// and display name, the next ready mode of the mode cycle, and two small
// helpers of sync. Pure functions over a settings copy; only
// reset_sync_state_before_onboarding changes its argument.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/app_config.hpp"

namespace dikto::config {

// The first mode whose id is exactly "default", or null.
const DictationMode* find_default_mode(const AppConfig& config);

// The mode a dictation runs under: a copy of the first mode whose id is
// `active_mode_id` (byte for byte), else of the first mode "default", else of
// the built-in Base profile stamped now. The settings are not changed: a stale
// `active_mode_id` stays until a mode is chosen.
DictationMode resolve_active_mode(const AppConfig& config);

ModeModelRef resolve_voice_model(const AppConfig& config, const DictationMode& mode);
// Both parts empty when no language model is chosen anywhere.
ModeModelRef resolve_language_model(const AppConfig& config, const DictationMode& mode);
// Never empty: {"en"} at the very least.
std::vector<std::string> resolve_languages(const AppConfig& config, const DictationMode& mode);

// The stored speech settings pointed at one model: provider, mode (Cloud or
// Local), cloud model and local model follow the reference; keys, the voice
// activity preset, the filter and the time-outs are kept.
STTConfig stt_config_for_model(const STTConfig& stored, const ModeModelRef& model);

// The delivery section with the first matching per-application rule applied
// (a rule matches when its lower-cased process name occurs in the lower-cased
// application name).
FormattingConfig formatting_for_app(const FormattingConfig& formatting,
                                    const std::optional<std::string>& app_name);

// The colour of a mode whose accent colour is blank.
std::string default_accent_color(std::string_view mode_id);

// "Plain" for the "default" mode, else the mode's name; none without a mode.
std::optional<std::string> mode_display_name(const DictationMode* mode);

// Whether speech recognition can run for this mode with these settings.
using ModeReadiness = std::function<bool(const AppConfig&, const DictationMode&)>;

// The id of the first ready mode after the current one, in list order and
// wrapping round; none when there is no other mode or none is ready.
std::optional<std::string> next_ready_mode(const AppConfig& config, std::string_view current_id,
                                           const ModeReadiness& is_ready);

namespace cycle {
// The next ready mode became the active and default mode; its display name
// ("Plain" for the mode "default").
struct Switched {
  std::string display_name;
  friend bool operator==(const Switched&, const Switched&) = default;
};
// No other mode is ready, but one mode of the list is.
struct OnlyCurrentReady {
  friend bool operator==(const OnlyCurrentReady&, const OnlyCurrentReady&) = default;
};
// No mode of the list is ready (or there is none); the active id, unchanged.
struct NoneReady {
  std::string active_mode_id;
  friend bool operator==(const NoneReady&, const NoneReady&) = default;
};
}  // namespace cycle
using CycleOutcome = std::variant<cycle::Switched, cycle::OnlyCurrentReady, cycle::NoneReady>;

// Moves the active mode on to the next ready mode (next_ready_mode); only a
// switch changes `config`. Saving is the caller's.
CycleOutcome cycle_to_next_mode(AppConfig& config, const ModeReadiness& is_ready);

// At least one key that is not blank.
bool any_provider_key_present(const StringMap& provider_keys);

// Before onboarding is complete: forget the provider keys and every trace of
// a sync account. Does nothing once onboarding is complete.
void reset_sync_state_before_onboarding(AppConfig& config);

}  // namespace dikto::config
