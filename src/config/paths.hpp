#pragma once
// Where the application keeps its files.

#include <filesystem>

#include "core/result.hpp"

namespace dikto::config {

// The configuration folder: $DIKTO_CONFIG_DIR when set, else ".dikto" in the
// user's home folder ($USERPROFILE, else $HOME). A missing folder is created
// with its parents; the folder itself gets mode 0700.
// Errors: "Failed to create directory <path>: <cause>" or
// "Could not find home directory: <cause>".
Result<std::filesystem::path> config_dir();

// Creates a configuration folder that is missing, with its parents; the
// folder itself gets mode 0700. Error: "Failed to create directory <path>: <cause>".
Status create_config_dir(const std::filesystem::path& dir);

}  // namespace dikto::config
