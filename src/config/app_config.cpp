/*
 * Builds new settings records and normalizes the interface locale code, including its three-state
 * optional form.
 */
#include "config/app_config.hpp"

#include <array>

#include "config/builtin_commands.hpp"
#include "config/builtin_modes.hpp"
#include "config/text_rules.hpp"
#include "config/time_text.hpp"

namespace dikto::config {

std::string default_mode_id() { return "default"; }

std::optional<std::string> default_mode_cycle_hotkey() { return std::string("Ctrl+Shift+M"); }

std::string default_recipe_library_url() { return std::string(DEFAULT_RECIPE_LIBRARY_URL); }

std::vector<std::string> default_languages() { return {"en"}; }

ModeModelRef default_voice_model() { return {.provider = "groq", .model_id = ""}; }

AppConfig default_app_config(std::string_view modes_time, std::string_view commands_time) {
  AppConfig config;
  config.modes = build_default_modes(modes_time);
  config.commands = builtin_commands(commands_time);
  // Unlike AppConfig{}, a new record starts with every prompt-migration flag set true and both
  // workspace switches off.
  config.prompts_v2_migrated = true;
  config.coding_doc_prompts_transcribe_migrated = true;
  config.prompts_v3_migrated = true;
  config.prompts_v4_migrated = true;
  config.prompts_v5_migrated = true;
  config.prompts_v6_migrated = true;
  config.prompts_v7_migrated = true;
  config.prompts_v8_migrated = true;
  config.workspace_tasks_visible = false;
  config.workspace_reminders_nav_visible = false;
  return config;
}

AppConfig default_app_config() {
  // Two separate clock reads, so the stamps on the modes and on the commands can differ by the
  // time between them.
  const std::string modes_time = utc_now_rfc3339();
  const std::string commands_time = utc_now_rfc3339();
  return default_app_config(modes_time, commands_time);
}

std::optional<std::string> normalize_ui_locale(std::string_view text) {
  std::string code(trim_white_space(text));
  // Only ASCII A to Z are lowered; other bytes stay as they are, so "  FR " becomes "fr" but a
  // code with non-ASCII letters never matches.
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Exact match against these four codes only; "en-us" or "fra" give no code.
  constexpr std::array<std::string_view, 4> kLocales{"en", "fr", "ar", "es"};
  for (auto locale : kLocales) {
    if (code == locale) return code;
  }
  return std::nullopt;
}

OptionalUiLocale normalize_optional_ui_locale(const OptionalUiLocale& locale) {
  if (!locale.has_value()) return std::nullopt;
  // A cleared locale stays cleared and is not run through the code check.
  if (!locale->has_value()) return OptionalUiLocale(std::in_place, std::nullopt);
  auto code = normalize_ui_locale(**locale);
  // An unknown code such as "de" turns into unset, not cleared, so writing the record leaves the
  // key out instead of writing null.
  if (!code) return std::nullopt;
  return OptionalUiLocale(std::in_place, std::move(code));
}

}  // namespace dikto::config
