#pragma once
// Display names and icons of applications, as the history and the window
// lists show them. Reading an executable's version information and icon is a
// job for the desktop backend; here it is an interface, with a resolver that
// works from the name alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dikto::history {

using Bytes = std::vector<std::uint8_t>;

struct AppInfo {
  std::string process_name;  // lower-cased file name
  std::string display_name;
  std::optional<Bytes> icon_png;
};

class AppResolver {
 public:
  virtual ~AppResolver() = default;
  // A process name or a full executable path. Nothing when the text is blank;
  // never fails otherwise.
  virtual std::optional<AppInfo> resolve_app_info(std::string_view name_or_path) = 0;
};

// "my_tool.exe" -> "My Tool": trimmed, a final ".exe"/".EXE" dropped, "_" and
// "-" read as blanks, each word with an upper-case first letter, words joined
// by single blanks.
std::string display_name_from_exe(std::string_view exe);

// The last component of a path written with "/" or "\" separators; the whole
// text when there is none (an empty text, or a path ending in ".." or a root).
std::string_view path_file_name(std::string_view path);

// Resolves from the file name alone (display_name_from_exe, no icon). The
// resolver used where no desktop backend reads executables.
AppResolver& name_only_app_resolver();

}  // namespace dikto::history
