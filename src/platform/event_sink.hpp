#pragma once
// Events from the backend to the front end's windows. An event is a name
// (kebab-case, or `settings_updated` / `app_reset`) with a JSON payload, sent
// to every window or to the window with one label.
//
//   sink.emit("settings_updated", config_json_text);        // every window
//   sink.emit_to(kOverlayWindow, "overlay-state", R"({"state":"recording"})");
//
// The payload is compact JSON text; event_json.hpp takes an nlohmann::json.
// Backends: platform/sim (records every event for tests).

#include <string_view>

#include "core/result.hpp"

namespace dikto::platform {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "overlay";

class EventSink {
 public:
  virtual ~EventSink() = default;

  // To every window.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
  // To the window with this label only.
  virtual Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace dikto::platform
