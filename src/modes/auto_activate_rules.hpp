#pragma once
// Which mode an application in front asks for: the auto-activation rules of
// the modes (process name, window title, browser address), the mode to go
// back to, and the built-in mode of an application class.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "core/regex.hpp"

namespace dikto::modes {

// Compiled rule patterns by their trimmed text, kept across passes: a pattern
// is compiled once, and one that does not compile is warned about once.
class RulePatterns {
 public:
  // None when the pattern does not compile.
  const regex::Regex* compiled(std::string_view pattern);

 private:
  std::map<std::string, std::optional<regex::Regex>, std::less<>> cache_;
};

// A rule for macOS or Linux never applies here. Process names (and bundle ids)
// are searched lower-cased, titles and addresses as they are; a browser
// address only counts for a browser process.
bool matches_auto_activate_rule(RulePatterns& patterns, const config::AutoActivateRule& rule,
                                std::string_view process_name, std::string_view window_title,
                                const std::optional<std::string>& browser_url);

// The address of the browser in front, asked at most once per search and only
// when a browser-address rule is reached for a browser process.
using BrowserUrlSource = std::function<std::optional<std::string>()>;

// The id of the first mode, in list order, one of whose rules matches.
std::optional<std::string> find_auto_activate_mode(RulePatterns& patterns, const config::AppConfig& settings,
                                                   std::string_view process_name, std::string_view window_title,
                                                   const BrowserUrlSource& browser_url);

// Whether any mode has a rule that applies on this system.
bool has_active_rules(const config::AppConfig& settings);

// The trimmed `default_mode_id` when a mode has it, else "default".
std::string restore_mode_id(const config::AppConfig& settings);

// "code", "chat", "email" and "notes" lead to their built-in modes, unless
// removed or missing; any other class to none.
std::optional<std::string> mode_for_app_class(const config::AppConfig& settings, std::string_view app_class);

}  // namespace dikto::modes
