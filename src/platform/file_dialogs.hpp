#pragma once
// The desktop's save-file and open-file dialogs. Backends: platform/sim
// (scripted answers), platform/linux (the XDG desktop portal's file chooser).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

// A save dialog with one file-type filter and a suggested file name; no
// title, starting folder or owner window.
struct SaveDialogRequest {
  std::string suggested_name;  // "dikto-history-20260301-101500.md"
  std::string filter_name;     // "Markdown"
  std::string extension;       // "md", without the dot
};

// A named group of file extensions (without the dot; "*" for any file).
struct FileFilter {
  std::string name;                     // "Executables"
  std::vector<std::string> extensions;  // {"exe", "app", "AppImage", "bin"}
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// An open dialog for one existing file, with a title and its filters in
// order (the first one chosen at the start).
struct OpenDialogRequest {
  std::string title;
  std::vector<FileFilter> filters;
  friend bool operator==(const OpenDialogRequest&, const OpenDialogRequest&) = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Shows the dialog and blocks until it is closed: the chosen absolute path,
  // nothing when the user cancelled, or why the dialog could not be shown or
  // its answer read.
  virtual Result<std::optional<std::filesystem::path>> save_file(const SaveDialogRequest& request) = 0;
  // The same for the open dialog: the one file the user chose.
  virtual Result<std::optional<std::filesystem::path>> open_file(const OpenDialogRequest& request) = 0;
};

}  // namespace dikto::platform
