#pragma once
// The desktop's save-file dialog. Backends: platform/sim (scripted answers),
// platform/linux (the XDG desktop portal's file chooser).

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace dikto::platform {

// A save dialog with one file-type filter and a suggested file name; no
// title, starting folder or owner window.
struct SaveDialogRequest {
  std::string suggested_name;  // "dikto-history-20260301-101500.md"
  std::string filter_name;     // "Markdown"
  std::string extension;       // "md", without the dot
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Shows the dialog and blocks until it is closed: the chosen absolute path,
  // nothing when the user cancelled, or why the dialog could not be shown or
  // its answer read.
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest& request) = 0;
};

}  // namespace dikto::platform
