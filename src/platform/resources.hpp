#pragma once
// The application's resource files (the interface sounds). They live in the
// folder "resources" beside the running executable.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace dikto::platform {

// "<folder of the running executable>/resources". Error when the executable's
// path cannot be read.
Result<std::filesystem::path> resource_dir();

// A relative path inside the resource folder. Absolute paths and paths that
// climb out of the folder ("..") are refused.
Result<std::filesystem::path> resolve_resource(std::string_view relative);

}  // namespace dikto::platform
