/*
 * Tests matching auto-activate rules against the foreground process name, window title and browser
 * address, and choosing which mode a set of settings activates. Each test builds a RulePatterns
 * object that matches_auto_activate_rule and find_auto_activate_mode take by reference and reuse
 * across calls, and the invalid-pattern test relies on that shared object to warn only once per
 * pattern. Also covered are the mode a return goes to and the mapping from an app class to a mode
 * id.
 */
#include "modes/auto_activate_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace dikto::modes {
namespace {

using config::AutoActivateOs;
using config::AutoActivateRule;
using config::PatternType;

// Builds a mode whose name equals its id, carrying the given rules.
config::DictationMode mode_with(std::string id, std::vector<AutoActivateRule> rules = {}) {
  config::DictationMode mode;
  mode.id = std::move(id);
  mode.name = mode.id;
  mode.auto_activate_rules = std::move(rules);
  return mode;
}

TEST(AutoActivateRules, MatchingOneRule) {
  struct Row {
    AutoActivateRule rule;
    const char* process;
    const char* title;
    std::optional<std::string> url;
    bool matches;
  };
  // As asserted: a lower-case process pattern matches an upper-case image name but a capitalised
  // one does not; spaces around a pattern are ignored; a bundle-id rule limited to windows matches
  // the process, while rules limited to macos or linux do not; a blank pattern never matches;
  // titles are case-sensitive unless the pattern starts with (?i); an address rule needs both an
  // address and a browser process.
  const Row rows[] = {
      {{"outlook", PatternType::ProcessName, AutoActivateOs::any}, "OUTLOOK.EXE", "", std::nullopt, true},
      {{"Outlook", PatternType::ProcessName, AutoActivateOs::any}, "OUTLOOK.EXE", "", std::nullopt, false},
      {{" outlook ", PatternType::BundleId, AutoActivateOs::windows}, "OUTLOOK.EXE", "", std::nullopt, true},
      {{"outlook", PatternType::ProcessName, AutoActivateOs::macos}, "outlook", "", std::nullopt, false},
      {{"outlook", PatternType::ProcessName, AutoActivateOs::linux}, "outlook", "", std::nullopt, false},
      {{"   ", PatternType::ProcessName, AutoActivateOs::any}, "anything", "", std::nullopt, false},
      {{"Inbox", PatternType::WindowTitle, AutoActivateOs::any}, "x", "Inbox - Mail", std::nullopt, true},
      {{"inbox", PatternType::WindowTitle, AutoActivateOs::any}, "x", "Inbox - Mail", std::nullopt, false},
      {{"(?i)inbox", PatternType::WindowTitle, AutoActivateOs::any}, "x", "Inbox - Mail", std::nullopt, true},
      {{"github\\.com", PatternType::BrowserUrl, AutoActivateOs::any}, "chrome.exe", "", "github.com", true},
      {{"github\\.com", PatternType::BrowserUrl, AutoActivateOs::any}, "chrome.exe", "", std::nullopt, false},
      {{"github\\.com", PatternType::BrowserUrl, AutoActivateOs::any}, "notepad.exe", "", "github.com", false},
  };
  for (const Row& r : rows) {
    // A fresh RulePatterns per row, so no compiled pattern carries over between rows.
    RulePatterns patterns;
    EXPECT_EQ(matches_auto_activate_rule(patterns, r.rule, r.process, r.title, r.url), r.matches)
        << r.rule.app_pattern << " / " << r.process << " / " << r.title;
  }
}

TEST(AutoActivateRules, FirstModeWinsAndTheAddressIsReadOnceForBrowsersOnly) {
  config::AppConfig settings;
  // "code" comes before "docs", and both have address rules that accept github.com, so the order
  // decides which mode is returned.
  settings.modes = {
      mode_with("default"),
      mode_with("code", {{"github\\.com", PatternType::BrowserUrl, AutoActivateOs::any},
                         {"code", PatternType::ProcessName, AutoActivateOs::any}}),
      mode_with("docs", {{"git", PatternType::BrowserUrl, AutoActivateOs::any},
                         {"code", PatternType::ProcessName, AutoActivateOs::any}}),
  };
  RulePatterns patterns;
  int reads = 0;
  auto address = [&]() -> std::optional<std::string> {
    ++reads;
    return "github.com";
  };
  // The process rule in "code" matches, and the address is never read because this process is not
  // a browser: reads stays 0.
  EXPECT_EQ(find_auto_activate_mode(patterns, settings, "code.exe", "", address), "code");
  EXPECT_EQ(reads, 0);
  // For a browser process the address is read once, and "code" wins as the first mode whose rule
  // matches github.com.
  EXPECT_EQ(find_auto_activate_mode(patterns, settings, "firefox.exe", "", address), "code");
  EXPECT_EQ(reads, 1);
  auto gitlab = [&]() -> std::optional<std::string> {
    ++reads;
    return "gitlab.com";
  };
  // gitlab.com fails the github\.com pattern but matches "git" in "docs"; reads goes from 1 to 2,
  // so one call reads the address once even though it checks two modes' address rules.
  EXPECT_EQ(find_auto_activate_mode(patterns, settings, "firefox.exe", "", gitlab), "docs");
  EXPECT_EQ(reads, 2);
  // No rule matches a non-browser process, and the address is not read, so reads stays 2.
  EXPECT_EQ(find_auto_activate_mode(patterns, settings, "notepad.exe", "", address), std::nullopt);
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(has_active_rules(settings));
  // Moving both of the rules in "code" to other systems and dropping "docs" leaves no rule that
  // applies here, so has_active_rules turns false.
  settings.modes[1].auto_activate_rules[0].os = AutoActivateOs::macos;
  settings.modes[1].auto_activate_rules[1].os = AutoActivateOs::linux;
  settings.modes.pop_back();
  EXPECT_FALSE(has_active_rules(settings));
}

TEST(AutoActivateRules, AnInvalidPatternIsWarnedAboutOnce) {
  testing::LogCapture logs(log::Level::Warn);
  RulePatterns patterns;
  AutoActivateRule bad{"(unclosed", PatternType::ProcessName, AutoActivateOs::any};
  AutoActivateRule other{"[", PatternType::ProcessName, AutoActivateOs::any};
  // Five passes over two malformed patterns give exactly two warnings, one per pattern text,
  // because the shared RulePatterns remembers each failure.
  for (int pass = 0; pass < 5; ++pass) {
    EXPECT_FALSE(matches_auto_activate_rule(patterns, bad, "(unclosed", "", std::nullopt));
    EXPECT_FALSE(matches_auto_activate_rule(patterns, other, "[", "", std::nullopt));
  }
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "dikto_voice");
  EXPECT_TRUE(lines[0].message.starts_with("Auto-activate invalid regex pattern: ")) << lines[0].message;
}

TEST(AutoActivateRules, ReturnTargetAndClassModes) {
  config::AppConfig settings;
  settings.modes = {mode_with("default"), mode_with("coding"), mode_with("message"), mode_with("work")};
  struct ReturnRow {
    const char* default_mode_id;
    const char* target;
  };
  // default_mode_id is trimmed (" work " gives "work"); an unknown or blank id falls back to
  // "default".
  for (const ReturnRow& r : {ReturnRow{" work ", "work"}, ReturnRow{"gone", "default"}, ReturnRow{"  ", "default"}}) {
    settings.default_mode_id = r.default_mode_id;
    EXPECT_EQ(restore_mode_id(settings), r.target) << r.default_mode_id;
  }

  struct ClassRow {
    const char* app_class;
    std::optional<std::string> mode;
  };
  // "code" maps to "coding" and "chat" to "message"; "email" finds no such mode; "browser" and
  // "keep_current" map to nothing; class names match case-sensitively, so "Code" maps to nothing.
  const ClassRow rows[] = {
      {"code", "coding"}, {"chat", "message"}, {"email", std::nullopt},   // no such mode
      {"browser", std::nullopt}, {"keep_current", std::nullopt}, {"Code", std::nullopt},
  };
  for (const ClassRow& r : rows) EXPECT_EQ(mode_for_app_class(settings, r.app_class), r.mode) << r.app_class;
  // A built-in id listed in removed_builtin_ids no longer serves as a class target, even though
  // the mode is still in the list.
  settings.removed_builtin_ids = {"coding"};
  EXPECT_EQ(mode_for_app_class(settings, "code"), std::nullopt);
}

}  // namespace
}  // namespace dikto::modes
