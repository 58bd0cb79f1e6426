#pragma once
// The applications behind windows: which executable owns a window.

#include <optional>
#include <string>

#include "platform/foreground.hpp"

namespace dikto::delivery {

struct ProcessImage {
  std::string file_name;  // the executable's file name, lower-cased ("notepad.exe")
  std::string path;       // the full image path
  friend bool operator==(const ProcessImage&, const ProcessImage&) = default;
};

// The executable of the process that owns the window; none when the window
// has no process, the process cannot be queried, or its path has no final
// file name (it ends in a separator, a root or "..").
std::optional<ProcessImage> process_image_for_window(platform::Foreground& foreground, platform::WindowHandle window);

}  // namespace dikto::delivery
