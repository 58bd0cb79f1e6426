/*
 * Works out the settings actually in force for a mode. A mode may hold its own voice model,
 * language model and languages, or inherit them from the top-level fields and from the mode whose
 * id is "default". The resolve_* functions apply that fallback chain, each with its own order. The
 * file also maps a model reference onto the stored speech settings, applies per-application
 * delivery rules, and picks mode colours and display names. It drives the mode cycle through
 * next_ready_mode and cycle_to_next_mode. Only cycle_to_next_mode and
 * reset_sync_state_before_onboarding change their argument.
 */
#include "config/effective.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "config/builtin_modes.hpp"
#include "config/store.hpp"
#include "config/time_text.hpp"
#include "config/text_rules.hpp"
#include "core/text.hpp"

namespace dikto::config {
namespace {

// Equality with the factory reference tells whether a voice model was left at its factory value.
bool is_factory_voice_model(const ModeModelRef& ref) { return ref == default_voice_model(); }

}  // namespace

const DictationMode* find_default_mode(const AppConfig& config) {
  const auto it = std::ranges::find(config.modes, "default", &DictationMode::id);
  return it == config.modes.end() ? nullptr : &*it;
}

DictationMode resolve_active_mode(const AppConfig& config) {
  for (const auto& mode : config.modes) {
    // Ids are compared exactly, and with duplicate ids the first in list order wins.
    if (mode.id == config.active_mode_id) return mode;
  }
  if (const DictationMode* base = find_default_mode(config)) return *base;
  // The built-in list always begins with the mode "default".
  return build_default_modes(utc_now_rfc3339()).front();
}

ModeModelRef resolve_voice_model(const AppConfig& config, const DictationMode& mode) {
  // A non-default mode's own model wins. The "default" mode's own field is only consulted through
  // `base` below.
  if (mode.id != "default" && !is_inherit_model_ref(mode.voice_model)) return mode.voice_model;
  const DictationMode* base = find_default_mode(config);
  const bool base_has_own = base != nullptr && !is_inherit_model_ref(base->voice_model);
  // A base mode holding a non-factory model beats a top-level field that still equals the factory
  // value.
  if (base_has_own && !is_factory_voice_model(base->voice_model) && is_factory_voice_model(config.voice_model)) {
    return base->voice_model;
  }
  // When the top-level field also inherits, the base's own model is used, else the factory model.
  if (is_inherit_model_ref(config.voice_model)) return base_has_own ? base->voice_model : default_voice_model();
  return config.voice_model;
}

ModeModelRef resolve_language_model(const AppConfig& config, const DictationMode& mode) {
  // Unlike the voice model, this order is the mode's own (the "default" mode included), then the
  // top-level field, then the base mode, then an empty reference.
  if (!is_inherit_model_ref(mode.language_model)) return mode.language_model;
  if (!is_inherit_model_ref(config.language_model)) return config.language_model;
  const DictationMode* base = find_default_mode(config);
  if (base != nullptr && !is_inherit_model_ref(base->language_model)) return base->language_model;
  return {};
}

std::vector<std::string> resolve_languages(const AppConfig& config, const DictationMode& mode) {
  if (mode.id != "default" && !mode.languages.empty()) return mode.languages;
  const DictationMode* base = find_default_mode(config);
  const auto factory = default_languages();
  // For example, if the base holds {"de"} while the top-level list still equals the factory list,
  // the base's {"de"} is returned.
  if (base != nullptr && !base->languages.empty() && base->languages != factory && config.languages == factory) {
    return base->languages;
  }
  if (!config.languages.empty()) return config.languages;
  if (base != nullptr && !base->languages.empty()) return base->languages;
  return factory;
}

STTConfig stt_config_for_model(const STTConfig& stored, const ModeModelRef& model) {
  STTConfig out = stored;
  const std::string provider(trim_white_space(model.provider));
  const std::string model_id(trim_white_space(model.model_id));
  const std::string lower = text::to_lower(provider);
  constexpr std::array<std::string_view, 8> kCloud{"xai",      "groq",       "openai",     "gemini",
                                                   "deepgram", "assemblyai", "elevenlabs", "dikto_cloud"};
  // The local model is cleared up front and set again only on the local branch.
  out.local_model.reset();
  // An empty or "inherit" provider, after trimming and lower-casing, becomes groq in cloud mode
  // with no explicit model.
  if (lower.empty() || lower == "inherit") {
    out.provider = "groq";
    out.mode = STTMode::Cloud;
    out.cloud_transcription_model.reset();
  } else if (lower == "local") {
    out.provider = "local";
    out.mode = STTMode::Local;
    out.cloud_transcription_model.reset();
    // A blank model id on the local branch falls back to "sensevoice".
    out.local_model = model_id.empty() ? std::string("sensevoice") : model_id;
  } else {
    out.provider = provider;
    out.mode = STTMode::Cloud;
    // For a provider outside kCloud with an empty model id, the stored cloud model is kept. For
    // example, "groq" with an empty id clears it, while an unlisted provider keeps it.
    const bool known = std::ranges::find(kCloud, lower) != kCloud.end();
    if (!model_id.empty()) {
      out.cloud_transcription_model = model_id;
    } else if (known) {
      out.cloud_transcription_model.reset();
    }
  }
  return out;
}

FormattingConfig formatting_for_app(const FormattingConfig& formatting,
                                    const std::optional<std::string>& app_name) {
  FormattingConfig out = formatting;
  if (!app_name || is_blank(*app_name)) return out;
  const std::string app = text::to_lower(*app_name);
  for (const auto& rule : formatting.app_injection_rules) {
    const std::string name = text::to_lower(rule.process_name);
    // Empty process names are skipped because "" occurs in every name. Otherwise, lower-cased
    // "code" would match "Visual Studio Code", and the break applies only the first matching rule.
    if (name.empty() || app.find(name) == std::string::npos) continue;
    out.injection_method = rule.method;
    // Absent optional overrides leave the section's own values in place.
    if (rule.keystroke_delay_ms) out.keystroke_delay_ms = *rule.keystroke_delay_ms;
    if (rule.clipboard_threshold) out.clipboard_threshold = *rule.clipboard_threshold;
    break;
  }
  return out;
}

std::string default_accent_color(std::string_view mode_id) {
  if (mode_id == "default" || mode_id == "voice") return "oklch(62% 0.02 250)";
  if (mode_id == "email") return "oklch(68% 0.1 220)";
  if (mode_id == "message") return "oklch(70% 0.1 160)";
  if (mode_id == "notes") return "oklch(72% 0.06 85)";
  if (mode_id == "coding") return "oklch(68% 0.12 280)";
  if (mode_id == "document") return "oklch(70% 0.1 45)";
  std::uint32_t hash = 0;
  // The hash is h = h*31 + byte, wrapping modulo 2^32, and the hue is h % 360. For "ab": 97, then
  // 97*31+98 = 3105, and 3105 % 360 = 225.
  for (const char c : mode_id) hash = hash * 31U + static_cast<unsigned char>(c);
  return "oklch(68% 0.1 " + std::to_string(hash % 360U) + ")";
}

std::optional<std::string> mode_display_name(const DictationMode* mode) {
  if (mode == nullptr) return std::nullopt;
  if (mode->id == "default") return std::string("Plain");
  return mode->name;
}

std::optional<std::string> next_ready_mode(const AppConfig& config, std::string_view current_id,
                                           const ModeReadiness& is_ready) {
  const auto& modes = config.modes;
  if (modes.empty()) return std::nullopt;
  const auto found = std::ranges::find(modes, current_id, &DictationMode::id);
  // An unknown current id counts as index 0, so the scan then starts at the second mode.
  const std::size_t current = found == modes.end() ? 0 : static_cast<std::size_t>(found - modes.begin());
  // A lone mode has no next mode, even if it is ready.
  if (modes.size() == 1) return std::nullopt;
  // Steps 1 to size-1 visit every other mode once, wrapping round. From index 2 of 3, the
  // candidates are 0 and then 1.
  for (std::size_t step = 1; step < modes.size(); ++step) {
    const auto& candidate = modes[(current + step) % modes.size()];
    if (is_ready(config, candidate)) return candidate.id;
  }
  return std::nullopt;
}

CycleOutcome cycle_to_next_mode(AppConfig& config, const ModeReadiness& is_ready) {
  if (auto next = next_ready_mode(config, config.active_mode_id, is_ready)) {
    set_active_mode_id(config, *next);
    // The mode is looked up again after the switch. If it is not found, the name falls back to
    // "Mode".
    const auto found = std::ranges::find(config.modes, *next, &DictationMode::id);
    const DictationMode* mode = found == config.modes.end() ? nullptr : &*found;
    return cycle::Switched{mode_display_name(mode).value_or("Mode")};
  }
  // This check includes the current mode, which is what separates OnlyCurrentReady from NoneReady.
  const bool any_ready =
      std::ranges::any_of(config.modes, [&](const DictationMode& mode) { return is_ready(config, mode); });
  if (any_ready) return cycle::OnlyCurrentReady{};
  return cycle::NoneReady{config.active_mode_id};
}

bool any_provider_key_present(const StringMap& provider_keys) {
  // Only the values are checked, so a non-blank key under a blank provider name still counts.
  return std::ranges::any_of(provider_keys, [](const auto& entry) { return !is_blank(entry.second); });
}

void reset_sync_state_before_onboarding(AppConfig& config) {
  if (config.onboarding_complete) return;
  config.provider_keys.clear();
  config.sync_enabled = false;
  config.sync_preference_set = false;
  config.sync_config_dirty = false;
  config.sync_restore_buckets.clear();
  config.sync_restore_decision.reset();
  config.sync_last_merged_keys_at.reset();
  config.sync_last_at.reset();
}

}  // namespace dikto::config
