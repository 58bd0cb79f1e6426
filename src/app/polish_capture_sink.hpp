#pragma once
// The polish capture behind the application state's `polish_capture` slot:
// rows go to the capture folder under the configuration folder.

#include <filesystem>
#include <memory>

#include "state/polish_capture.hpp"

namespace dikto::app {

std::shared_ptr<state::PolishCaptureSink> make_polish_capture_sink(std::filesystem::path config_dir);

}  // namespace dikto::app
