#pragma once
// Applications named and pictured from their executables: the display name
// from the version information (else from the file name) and a 32-pixel icon.

#include <optional>
#include <string>
#include <string_view>

#include "history/app_info.hpp"

namespace dikto::delivery {

// The FileDescription (else the ProductName) of the file's version
// information, cut at the first " - " and trimmed; none without either.
std::optional<std::string> version_info_display_name(std::string_view path);

// The identity of a process name or an executable path; none for a blank
// input. A path (an absolute Windows path, a text with "\" or "/", or a
// second character ":") that names a readable file gets its version name and
// its icon as a 32 x 32 PNG; anything else is named from its file name.
// Backslashes of a path are read as this system's separator.
std::optional<history::AppInfo> resolve_app_info(std::string_view name_or_path);

// The resolver of the applications cache that reads executables.
class ExecutableAppResolver final : public history::AppResolver {
 public:
  std::optional<history::AppInfo> resolve_app_info(std::string_view name_or_path) override;
};

}  // namespace dikto::delivery
