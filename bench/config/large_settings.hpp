/*
 * Builds the shared large record from the default one by clearing its modes and commands and
 * refilling them with numbered copies: 60 modes that cycle through the default modes, each
 * carrying the same long prompt, and 80 commands that cycle through the defaults, plus 200
 * snippets. Each call builds a fresh record.
 */
#pragma once
// The large settings record of the settings benchmarks: 60 modes with long
// prompts, 80 voice commands and 200 snippets (about 500 KB as config.json).

#include <string>

#include "config/app_config.hpp"

namespace dikto::bench {

using config::AppConfig;

inline AppConfig large_settings() {
  AppConfig config = config::default_app_config("2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z");
  // The defaults are copied before the clear below empties them.
  const auto base_modes = config.modes;
  const auto base_commands = config.commands;
  config.modes.clear();
  config.commands.clear();
  std::string prompt;
  // Each line is 80 characters, so the loop stops after 63 of them, at 5040 characters; the quotes
  // and newline also make the writer escape them.
  while (prompt.size() < 5000) {
    prompt += "Rewrite the dictation as a \"clear\" note; keep names, numbers and dates exactly.\n";
  }
  for (int i = 0; i < 60; ++i) {
    // The modulo needs a default record with at least one mode, and with at least one command for
    // the loop below.
    auto mode = base_modes[static_cast<std::size_t>(i) % base_modes.size()];
    mode.id = "mode-" + std::to_string(i);
    mode.ai_instructions = prompt;
    mode.languages = {"en", "de"};
    mode.auto_activate_rules.push_back({.app_pattern = "app" + std::to_string(i) + ".exe"});
    config.modes.push_back(std::move(mode));
  }
  for (int i = 0; i < 80; ++i) {
    auto command = base_commands[static_cast<std::size_t>(i) % base_commands.size()];
    command.id = "cmd-" + std::to_string(i);
    config.commands.push_back(std::move(command));
  }
  for (int i = 0; i < 200; ++i) {
    config.snippets.push_back({.trigger = "snippet trigger " + std::to_string(i), .expansion = std::string(200, 'e')});
  }
  return config;
}

}  // namespace dikto::bench
