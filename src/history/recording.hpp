#pragma once
// The folder of saved dictation recordings: "recordings" in the configuration
// folder.

#include <filesystem>

#include "core/result.hpp"

namespace dikto::history::recording {

// The folder's path, without creating it.
Result<std::filesystem::path> recordings_path();

// Removes the folder with everything in it; a missing folder counts as
// removed. Errors: the configuration folder's, or the removal's cause.
Status delete_all_recordings();

}  // namespace dikto::history::recording
