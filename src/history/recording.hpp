#pragma once
// The folder of saved dictation recordings: "recordings" in the configuration
// folder.

#include <filesystem>

#include "core/result.hpp"

namespace dikto::history::recording {

// The folder's path in the configuration folder `dir`, without creating it.
std::filesystem::path recordings_path(const std::filesystem::path& dir);
// Removes the folder with everything in it; a missing folder counts as
// removed. Errors: the removal's cause.
Status delete_all_recordings(const std::filesystem::path& dir);

}  // namespace dikto::history::recording
