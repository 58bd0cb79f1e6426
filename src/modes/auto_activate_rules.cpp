/*
 * Chooses a dictation mode from the foreground application. The rules attached to each mode are
 * tried in settings order against the process name, window title or browser URL, and the first
 * matching rule decides the mode. Patterns are compiled once and cached in a RulePatterns instance
 * that callers keep across lookups. The remaining functions map app classes and the saved default
 * to ids of modes that exist.
 */
#include "modes/auto_activate_rules.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "delivery/browser_url.hpp"

namespace dikto::modes {

namespace {

bool applies_here(const config::AutoActivateRule& rule) {
  // Rules marked for any other OS are ignored by every lookup here.
  return rule.os == config::AutoActivateOs::any || rule.os == config::AutoActivateOs::windows;
}

const config::DictationMode* mode_with_id(const config::AppConfig& settings, std::string_view id) {
  auto found = std::ranges::find(settings.modes, id, &config::DictationMode::id);
  return found == settings.modes.end() ? nullptr : &*found;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kClassModes = {{
    {"code", "coding"},
    {"chat", "message"},
    {"email", "email"},
    {"notes", "notes"},
}};

}  // namespace

const regex::Regex* RulePatterns::compiled(std::string_view pattern) {
  auto found = cache_.find(pattern);
  if (found == cache_.end()) {
    auto compiled = regex::Regex::compile(pattern);
    std::optional<regex::Regex> entry;
    if (compiled) {
      entry = std::move(*compiled);
    } else {
      log::warn("dikto_voice", "Auto-activate invalid regex pattern: {}", compiled.error());
    }
    // An invalid pattern is cached as an empty entry, so its warning appears once and the compile
    // is not retried.
    found = cache_.emplace(std::string(pattern), std::move(entry)).first;
  }
  return found->second ? &*found->second : nullptr;
}

bool matches_auto_activate_rule(RulePatterns& patterns, const config::AutoActivateRule& rule,
                                std::string_view process_name, std::string_view window_title,
                                const std::optional<std::string>& browser_url) {
  if (!applies_here(rule)) return false;
  auto pattern = text::trim(rule.app_pattern);
  // A blank or all-whitespace pattern never matches.
  if (pattern.empty()) return false;
  const auto* expression = patterns.compiled(pattern);
  if (!expression) return false;
  switch (rule.pattern_type) {
    case config::PatternType::WindowTitle:
      return expression->is_match(window_title);
    case config::PatternType::BrowserUrl:
      // A URL rule fails unless a URL was captured and the process is a browser.
      return browser_url && delivery::is_browser_process(process_name) && expression->is_match(*browser_url);
    case config::PatternType::ProcessName:
    case config::PatternType::BundleId:
      // Matched against the lowercased process name.
      return expression->is_match(text::to_ascii_lower(process_name));
  }
  return false;
}

std::optional<std::string> find_auto_activate_mode(RulePatterns& patterns, const config::AppConfig& settings,
                                                   std::string_view process_name, std::string_view window_title,
                                                   const BrowserUrlSource& browser_url) {
  bool is_browser = delivery::is_browser_process(process_name);
  bool captured = false;
  std::optional<std::string> url;
  for (const auto& mode : settings.modes) {
    for (const auto& rule : mode.auto_activate_rules) {
      // The URL is asked for at most once per lookup, and only when a URL rule for this OS is
      // reached in a browser. A missing source leaves the URL empty.
      if (rule.pattern_type == config::PatternType::BrowserUrl && applies_here(rule) && is_browser && !captured) {
        captured = true;
        if (browser_url) url = browser_url();
      }
      // Rules reached before the capture are matched without a URL, which only URL rules need.
      if (matches_auto_activate_rule(patterns, rule, process_name, window_title, url)) return mode.id;
    }
  }
  return std::nullopt;
}

bool has_active_rules(const config::AppConfig& settings) {
  return std::ranges::any_of(settings.modes, [](const config::DictationMode& mode) {
    return std::ranges::any_of(mode.auto_activate_rules, applies_here);
  });
}

std::string restore_mode_id(const config::AppConfig& settings) {
  auto id = text::trim(settings.default_mode_id);
  // The trimmed saved default is used only if a mode with exactly that id exists.
  if (!id.empty() && mode_with_id(settings, id)) return std::string(id);
  return config::default_mode_id();
}

std::optional<std::string> mode_for_app_class(const config::AppConfig& settings, std::string_view app_class) {
  // For example, "code" gives "coding", but only if that id is not among the removed built-ins and
  // a mode with it exists.
  auto found = std::ranges::find(kClassModes, app_class, &std::pair<std::string_view, std::string_view>::first);
  if (found == kClassModes.end()) return std::nullopt;
  auto id = found->second;
  if (std::ranges::find(settings.removed_builtin_ids, id) != settings.removed_builtin_ids.end()) return std::nullopt;
  if (!mode_with_id(settings, id)) return std::nullopt;
  return std::string(id);
}

}  // namespace dikto::modes
