/*
 * Builds the section records of a new settings record that differ from default-constructed ones,
 * and tests whether a mode's model reference inherits the global choice.
 */
#include "config/settings_records.hpp"

#include "config/text_rules.hpp"

namespace dikto::config {

// Only the preset is changed: a default-constructed filter has preset Off, which is also what a
// missing `preset` key reads as.
AudioFilterConfig default_audio_filter_config() {
  AudioFilterConfig filter;
  filter.preset = AudioFilterPreset::Light;
  return filter;
}

FormattingConfig default_formatting_config() {
  FormattingConfig formatting;
  formatting.auto_punctuation = true;
  formatting.app_injection_rules.push_back(
      {.process_name = "notepad.exe", .display_name = "Notepad", .method = InjectionMethod::Clipboard});
  return formatting;
}

SensitiveAppPattern default_sensitive_app_pattern() {
  return {.pattern = "(?i)(1password|bitwarden|keepass|lastpass|dashlane|nordpass)",
          .pattern_type = PatternType::ProcessName,
          .action = SensitiveAppAction::ForceLocal};
}

bool is_inherit_model_ref(const ModeModelRef& ref) {
  const auto provider = trim_white_space(ref.provider);
  // Trimming first means a provider of "  Inherit " counts as inheriting, just as an empty or
  // all-blank provider does.
  return provider.empty() || equals_ignoring_ascii_case(provider, "inherit");
}

}  // namespace dikto::config
