/*
 * Upgrades a stored settings record one version at a time up to CURRENT_CONFIG_VERSION.
 * migrate_config loops, and migrate_config_step applies the step numbered by the record's current
 * version, after which the version becomes one higher. Steps therefore run in ascending order,
 * each seeing the output of the earlier ones. Versions with no step only advance the number. After
 * the loop, and on every call, the built-in commands are ensured and two of them have their
 * enabled flags mirrored from settings. mark_sync_dirty and migrate_retired_models are shared by
 * several steps and are also public.
 */
#include "config/migrations.hpp"

#include <algorithm>

#include "config/builtin_commands.hpp"
#include "config/builtin_modes.hpp"
#include "config/effective.hpp"
#include "config/text_rules.hpp"
#include "config/time_text.hpp"
#include "core/log.hpp"
#include "stt/catalog/lookups.hpp"

namespace dikto::config {
namespace {

constexpr std::string_view kTarget = "dikto_voice::config";

// None stays none, while a set value is trimmed and may become empty.
std::optional<std::string> trimmed_if_set(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string(trim_white_space(*value));
}

// Entries already in the target win, blank names or keys are skipped, and across repeated calls
// the earlier source wins.
void offer_keys(StringMap& target, const StringMap& source) {
  for (const auto& [provider, key] : source) {
    if (is_blank(provider) || is_blank(key) || target.contains(provider)) continue;
    target.emplace(provider, key);
  }
}

// Callers run this after ensure_builtin_commands so that the two commands exist to be switched.
void apply_command_switches(AppConfig& config) {
  for (auto& command : config.commands) {
    if (command.id == "builtin-press-enter") command.enabled = config.voice_capture_press_enter;
    if (command.id == "builtin-quick-edits") command.enabled = config.formatting.voice_commands;
  }
}

void step_1(AppConfig& c) {
  // Runs only on a record with no modes, and fills the active id and cycle hotkey only when they
  // are unset.
  if (!c.modes.empty()) return;
  c.modes = build_default_modes(utc_now_rfc3339());
  if (is_blank(c.active_mode_id)) c.active_mode_id = "default";
  if (!c.mode_cycle_hotkey) c.mode_cycle_hotkey = "Ctrl+Shift+M";
}

void step_2(AppConfig& c) {
  // Speech keys are offered before command keys, so on a duplicate provider the speech key is
  // kept. Both maps are then emptied.
  offer_keys(c.provider_keys, c.stt_config.api_keys);
  offer_keys(c.provider_keys, c.command_config.api_keys);
  c.stt_config.api_keys.clear();
  c.command_config.api_keys.clear();
}

void step_5(AppConfig& c) {
  // Seeds the default language provider from the command settings only when no default is set. The
  // model is copied only if that provider has a non-blank entry.
  if (!c.default_llm_provider && c.command_config.provider && !is_blank(*c.command_config.provider)) {
    const std::string provider(trim_white_space(*c.command_config.provider));
    c.default_llm_provider = provider;
    const auto model = c.command_config.models.find(provider);
    if (model != c.command_config.models.end() && !is_blank(model->second)) c.default_llm_model = model->second;
  }
  const std::string voice_provider = c.stt_config.provider;
  const std::optional<std::string> voice_model = c.stt_config.cloud_transcription_model;
  const ModeModelRef language{c.default_llm_provider.value_or(""), c.default_llm_model.value_or("")};
  for (auto& mode : c.modes) {
    if (is_inherit_model_ref(mode.voice_model)) {
      mode.voice_model.provider = voice_provider;
      // An inheriting mode takes the stored speech provider. Its model id is overwritten only when
      // a stored cloud model exists.
      if (voice_model) mode.voice_model.model_id = *voice_model;
    }
    if (is_inherit_model_ref(mode.language_model)) mode.language_model = language;
  }
  // The active id is moved off "command" before that mode is erased, so it never names a removed
  // mode.
  if (c.active_mode_id == "command") c.active_mode_id = "default";
  std::erase_if(c.modes, [](const DictationMode& m) { return m.id == "command"; });
  c.command_config.provider.reset();
  c.command_config.api_key.reset();
  c.command_config.model.reset();
  c.command_config.api_keys.clear();
  c.command_config.models.clear();
}

void step_6(AppConfig& c) {
  for (auto& mode : c.modes) {
    if (is_blank(mode.accent_color)) mode.accent_color = default_accent_color(mode.id);
  }
}

void step_7(AppConfig& c) {
  const auto voice = std::ranges::find(c.modes, "voice", &DictationMode::id);
  if (voice != c.modes.end()) {
    // Only the first "voice" mode is renamed and made undeletable, and a custom name other than
    // "Voice" is kept.
    voice->id = "default";
    if (voice->name == "Voice") voice->name = "Default";
    voice->is_deletable = false;
  }
  if (c.active_mode_id == "voice") c.active_mode_id = "default";
}

void step_8(AppConfig& c) {
  auto apps = std::move(c.formatting.force_clipboard_apps);
  // The list is cleared after the move because a moved-from vector's contents are unspecified.
  c.formatting.force_clipboard_apps.clear();
  auto& rules = c.formatting.app_injection_rules;
  for (const auto& entry : apps) {
    const std::string name(trim_white_space(entry));
    if (name.empty()) continue;
    // Existing rules win, compared case-insensitively. Since `rules` grows as entries are added, a
    // name repeated in the list is added only once.
    const bool known = std::ranges::any_of(
        rules, [&](const AppInjectionRule& r) { return equals_ignoring_ascii_case(r.process_name, name); });
    if (known) continue;
    rules.push_back({.process_name = name, .display_name = std::nullopt, .method = InjectionMethod::Clipboard});
  }
}

void step_11(AppConfig& c) {
  // Only Faded changes, becoming Visible with always-visible turned off.
  if (c.overlay_idle_behavior != OverlayIdleBehavior::Faded) return;
  c.overlay_idle_behavior = OverlayIdleBehavior::Visible;
  c.overlay_always_visible = false;
}

void step_12(AppConfig& c) {
  c.command_config.enabled = false;
  c.workspace_tasks_visible = false;
  c.workspace_reminders_nav_visible = false;
}

void step_13(AppConfig& c) {
  // Only the built-in "coding" and "document" modes are added, and only when no mode already has
  // that id.
  for (auto& mode : build_default_modes(utc_now_rfc3339())) {
    if (mode.id != "coding" && mode.id != "document") continue;
    if (std::ranges::find(c.modes, mode.id, &DictationMode::id) != c.modes.end()) continue;
    c.modes.push_back(std::move(mode));
  }
}

void step_15(AppConfig& c) {
  const auto base = std::ranges::find(c.modes, "default", &DictationMode::id);
  // Only a blank prompt on the first "default" mode is replaced.
  if (base == c.modes.end() || !is_blank(base->ai_instructions)) return;
  const std::string now = utc_now_rfc3339();
  const auto builtins = build_default_modes(now);
  const auto builtin = std::ranges::find(builtins, "default", &DictationMode::id);
  base->ai_instructions = builtin == builtins.end() ? std::string() : builtin->ai_instructions;
  base->updated_at = now;
  log::info(kTarget, "Migrated default mode prompt to built-in cleanup assistant");
}

void step_16(AppConfig& c) {
  // A base prompt equal to the built-in one after trimming is cleared. Other modes with
  // improvement off turn it on exactly when they hold a prompt. Every mode gets a new timestamp.
  const std::string_view canonical = trim_white_space(BASE_PROFILE_PROMPT);
  const std::string now = utc_now_rfc3339();
  for (auto& mode : c.modes) {
    if (mode.id == "default") {
      if (trim_white_space(mode.ai_instructions) == canonical) mode.ai_instructions.clear();
    } else if (!mode.improve_enabled) {
      mode.improve_enabled = !is_blank(mode.ai_instructions);
    }
    mode.updated_at = now;
  }
  c.formatting.filler_word_removal = false;
}

void step_17(AppConfig& c) {
  for (auto& mode : c.modes) {
    if (mode.id == "default" && mode.name == "Default") mode.name = "Base";
  }
}

// Sync counts as used when it is enabled or a non-blank last-sync time exists.
bool used_sync(const AppConfig& c) { return c.sync_enabled || (c.sync_last_at && !is_blank(*c.sync_last_at)); }

void step_18(AppConfig& c) { c.sync_preference_set = used_sync(c); }

void step_20(AppConfig& c) {
  ModeModelRef voice;
  // The voice reference comes from the speech settings: "local" with its model or "sensevoice",
  // else the trimmed provider (or "groq") with the cloud model or an empty id.
  if (c.stt_config.mode == STTMode::Local) {
    voice = {"local", c.stt_config.local_model.value_or("sensevoice")};
  } else {
    const std::string provider(trim_white_space(c.stt_config.provider));
    voice = {provider.empty() ? std::string("groq") : provider, c.stt_config.cloud_transcription_model.value_or("")};
  }
  ModeModelRef language;
  // Without a default provider, the language reference stays empty. A custom_openai provider takes
  // the endpoint's trimmed model id when that id is not blank.
  if (c.default_llm_provider && !is_blank(*c.default_llm_provider)) {
    const std::string provider(trim_white_space(*c.default_llm_provider));
    const std::string model = trimmed_if_set(c.default_llm_model).value_or("");
    if (equals_ignoring_ascii_case(provider, "custom_openai")) {
      const auto& endpoint = c.custom_openai_endpoint;
      language = {"custom_openai", endpoint && !is_blank(endpoint->model_id)
                                       ? std::string(trim_white_space(endpoint->model_id))
                                       : model};
    } else {
      language = {provider, model};
    }
  }
  const std::vector<std::string> languages = c.languages.empty() ? default_languages() : c.languages;
  const std::string now = utc_now_rfc3339();
  const auto base = std::ranges::find(c.modes, "default", &DictationMode::id);
  // An existing base mode only has its inheriting or empty fields filled. Otherwise a new Base
  // mode holding all three values is inserted at the front.
  if (base != c.modes.end()) {
    if (is_inherit_model_ref(base->voice_model)) base->voice_model = voice;
    if (is_inherit_model_ref(base->language_model)) base->language_model = language;
    if (base->languages.empty()) base->languages = languages;
    base->updated_at = now;
  } else {
    DictationMode mode;
    mode.id = "default";
    mode.name = "Base";
    mode.icon = "ph:microphone";
    mode.accent_color = default_accent_color("default");
    mode.voice_model = voice;
    mode.language_model = language;
    mode.languages = languages;
    mode.created_at = now;
    mode.updated_at = now;
    mode.is_builtin = true;
    mode.is_deletable = false;
    c.modes.insert(c.modes.begin(), std::move(mode));
  }
  // The legacy top-level values are cleared once copied, so they now live only in the base mode.
  c.languages.clear();
  c.default_llm_provider.reset();
  c.default_llm_model.reset();
  if (c.custom_openai_endpoint) c.custom_openai_endpoint->model_id.clear();
}

// default_mode_id copies the active id, or "default" when that id is blank.
void step_21(AppConfig& c) { c.default_mode_id = is_blank(c.active_mode_id) ? "default" : c.active_mode_id; }

void step_22(AppConfig& c) {
  // An existing restore decision is never overwritten.
  if (used_sync(c) && !c.sync_restore_decision) c.sync_restore_decision = "legacy";
}

void step_23(AppConfig& c) {
  if (migrate_retired_models(c)) mark_sync_dirty(c);
}

void step_25(AppConfig& c) {
  // Any stored endpoint counts as a change, since it is always removed.
  bool changed = c.custom_openai_endpoint.has_value();
  c.custom_openai_endpoint.reset();
  if (c.default_llm_provider && equals_ignoring_ascii_case(*c.default_llm_provider, "custom_openai")) {
    c.default_llm_provider.reset();
    changed = true;
  }
  const std::string now = utc_now_rfc3339();
  for (auto& mode : c.modes) {
    // Modes using custom_openai, in any case, get an empty language model.
    if (!equals_ignoring_ascii_case(mode.language_model.provider, "custom_openai")) continue;
    mode.language_model = {};
    mode.updated_at = now;
    changed = true;
  }
  if (changed) mark_sync_dirty(c);
}

// The first choice `pick` finds, looking at the first "default" mode, then the
// first mode named by `default_mode_id` or `active_mode_id`, then any mode.
template <class Pick>
auto first_mode_choice(const AppConfig& c, Pick pick) -> decltype(pick(c.modes.front())) {
  // Scans the modes in list order and returns the first non-empty pick among the accepted modes.
  const auto by = [&](auto accept) -> decltype(pick(c.modes.front())) {
    for (const auto& mode : c.modes) {
      if (!accept(mode)) continue;
      if (auto found = pick(mode)) return found;
    }
    return std::nullopt;
  };
  if (auto found = by([](const DictationMode& m) { return m.id == "default"; })) return found;
  // Either id matches, and the first such mode in list order wins, not a preferred one of the two.
  if (auto found = by([&](const DictationMode& m) { return m.id == c.default_mode_id || m.id == c.active_mode_id; })) {
    return found;
  }
  return by([](const DictationMode&) { return true; });
}

void step_27(AppConfig& c) {
  const std::string now = utc_now_rfc3339();
  const auto own_ref = [](const ModeModelRef& ref) -> std::optional<ModeModelRef> {
    if (is_inherit_model_ref(ref)) return std::nullopt;
    return ref;
  };
  // Each value is lifted to the top level from the first mode that holds its own. The existing
  // top-level value and then a default are used only when no mode has one.
  auto voice = first_mode_choice(c, [&](const DictationMode& m) { return own_ref(m.voice_model); });
  if (!voice) voice = own_ref(c.voice_model);
  if (!voice) voice = default_voice_model();

  auto language = first_mode_choice(c, [&](const DictationMode& m) { return own_ref(m.language_model); });
  if (!language) language = own_ref(c.language_model);
  if (!language) {
    if (c.default_llm_provider && !is_blank(*c.default_llm_provider)) {
      language = ModeModelRef{std::string(trim_white_space(*c.default_llm_provider)),
                              trimmed_if_set(c.default_llm_model).value_or("")};
    } else {
      language = ModeModelRef{};
    }
  }

  auto languages = first_mode_choice(c, [](const DictationMode& m) -> std::optional<std::vector<std::string>> {
    if (m.languages.empty()) return std::nullopt;
    return m.languages;
  });
  if (!languages) languages = c.languages.empty() ? default_languages() : c.languages;

  c.voice_model = *voice;
  c.language_model = *language;
  c.languages = *languages;

  bool reset_a_mode = false;
  for (auto& mode : c.modes) {
    if (mode.id == "default") {
      mode.name = "Base";
      mode.context = {};
      mode.improve_enabled = false;
      mode.is_builtin = true;
      mode.is_deletable = false;
      mode.ai_instructions.clear();
      // A blank colour and that one stored colour are both replaced by the default accent.
      if (is_blank(mode.accent_color) || mode.accent_color == "oklch(68% 0.1 240)") {
        mode.accent_color = default_accent_color("default");
      }
      mode.voice_model = c.voice_model;
      mode.language_model = c.language_model;
      mode.languages = c.languages;
      mode.updated_at = now;
      continue;
    }
    // Modes that already inherit everything are left alone and do not mark sync dirty.
    if (is_inherit_model_ref(mode.voice_model) && is_inherit_model_ref(mode.language_model) &&
        mode.languages.empty()) {
      continue;
    }
    mode.voice_model = {};
    mode.language_model = {};
    mode.languages.clear();
    mode.updated_at = now;
    reset_a_mode = true;
  }
  // Retired ids are replaced after the lift, and its result does not affect the dirty flag here.
  migrate_retired_models(c);
  ensure_builtin_commands(c);
  apply_command_switches(c);
  // Sync is marked dirty when a mode was reset or a concrete language model now sits at the top
  // level.
  if (reset_a_mode || !is_inherit_model_ref(c.language_model)) mark_sync_dirty(c);
}

void step_28(AppConfig& c) {
  // These feature flags are overwritten with fixed values whatever was stored.
  c.decision_features = {.sense_enabled = true, .intent = false, .passthrough = true, .fidelity = true,
                         .smart_auto_switch = true};
  mark_sync_dirty(c);
}

}  // namespace

void mark_sync_dirty(AppConfig& config) {
  config.sync_config_dirty = true;
  // The revision is the current time, so each call produces a newer revision.
  config.sync_settings_rev = utc_now_rfc3339();
}

bool migrate_retired_models(AppConfig& config) {
  const std::string now = utc_now_rfc3339();
  bool changed = false;
  // The top-level model and every mode are checked. Only modes get a new updated_at.
  if (auto to = stt::catalog::retire_to(config.language_model.provider, config.language_model.model_id)) {
    config.language_model.model_id = std::string(*to);
    changed = true;
  }
  for (auto& mode : config.modes) {
    auto to = stt::catalog::retire_to(mode.language_model.provider, mode.language_model.model_id);
    if (!to) continue;
    mode.language_model.model_id = std::string(*to);
    mode.updated_at = now;
    changed = true;
  }
  return changed;
}

AppConfig migrate_config_step(AppConfig config, std::uint32_t from_version) {
  switch (from_version) {
    case 1: step_1(config); break;
    case 2: step_2(config); break;
    case 5: step_5(config); break;
    case 6: step_6(config); break;
    case 7: step_7(config); break;
    case 8: step_8(config); break;
    case 11: step_11(config); break;
    case 12: step_12(config); break;
    case 13: step_13(config); break;
    case 15: step_15(config); break;
    case 16: step_16(config); break;
    case 17: step_17(config); break;
    case 18: step_18(config); break;
    case 20: step_20(config); break;
    case 21: step_21(config); break;
    case 22: step_22(config); break;
    // Versions 23 and 24 both run the same step, so retired ids get a second pass.
    case 23:
    case 24: step_23(config); break;
    case 25: step_25(config); break;
    case 27: step_27(config); break;
    case 28: step_28(config); break;
    default: break;  // 0, 3, 4, 9, 10, 14, 19, 26: nothing but the number
  }
  return config;
}

AppConfig migrate_config(AppConfig config) {
  while (config.config_version < CURRENT_CONFIG_VERSION) {
    // `from` is captured before the step runs, and any config_version the step writes is
    // overwritten with from + 1.
    const std::uint32_t from = config.config_version;
    config = migrate_config_step(std::move(config), from);
    config.config_version = from + 1;
    log::info(kTarget, "Migrated config from v{} to v{}", from, from + 1);
  }
  // Runs on every call, even when the record was already current.
  ensure_builtin_commands(config);
  apply_command_switches(config);
  return config;
}

}  // namespace dikto::config
