#pragma once
// The application's two windows as the framework creates them at start:
// "main", the application window, and "overlay", the pill that floats above
// every other window while the user dictates. Both start hidden; the
// application shows, places and resizes them afterwards.

#include <vector>

#include "platform/app_context.hpp"

namespace dikto::manifest {

// "main" then "overlay".
std::vector<platform::WindowConfig> window_configs();

}  // namespace dikto::manifest
