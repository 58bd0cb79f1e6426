#pragma once
// The services of the application on a Linux desktop.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/run.hpp"

namespace dikto::app {

// PortAudio devices, D-Bus notifications, xdg-open, the XDG autostart and
// scheme-handler entries and the single-instance socket under
// $XDG_RUNTIME_DIR (its folder named by the context's identifier); restart by
// exec of the executable.
AppServices linux_services(const platform::AppContext& context, std::vector<std::string> args,
                           Result<std::filesystem::path> config_dir,
                           std::shared_ptr<diagnostics::app_log::AppLogger> logger);

}  // namespace dikto::app
