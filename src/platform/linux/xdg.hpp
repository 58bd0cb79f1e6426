#pragma once
// The desktop's per-user folders (XDG base directories) and desktop entries.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform::linux_backend {

// $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config.
Result<std::filesystem::path> xdg_config_home();
// $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share.
Result<std::filesystem::path> xdg_data_home();

// The Exec value that runs `executable` followed by `field_code` ("%u", or
// empty for none): the path quoted and escaped as desktop entries require, so
// spaces, quotes, "$", "`", "\" and "%" in it reach the program unchanged.
// A path with a control character cannot be written.
Result<std::string> desktop_exec(const std::filesystem::path& executable, std::string_view field_code = {});

// A [Desktop Entry] group of these keys in order; values are escaped as
// desktop-entry strings.
std::string desktop_entry(const std::vector<std::pair<std::string, std::string>>& keys);

// Runs a program found in PATH with this argument vector (never a shell), with
// no blocked signals; waits for it when `wait` is set and returns its exit
// status (0 when not waiting). Errors: "Failed to run <program>: <cause>".
Result<int> run_program(const std::vector<std::string>& argv, bool wait);

}  // namespace dikto::platform::linux_backend
