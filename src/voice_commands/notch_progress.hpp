#pragma once
// The command notch: while a voice command is answered, the overlay pill
// opens into the larger notch that shows which command runs and how far it
// has got ("Searching the web…", "Streaming…" with the answer so far).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.hpp"

namespace dikto::voice_commands {

inline constexpr std::string_view kNotchProgressEvent = "command-notch-progress";

// One progress report: the running command, the spoken instruction, the
// stage, the context the command uses ("selection", "clipboard", "page"),
// the answer so far and the application the result is for.
struct NotchReport {
  std::string command_id;
  std::string command_name;
  std::string instruction;
  std::string stage;
  std::vector<std::string> context_sources;
  std::optional<std::string> partial_text;
  std::optional<std::string> target_app_label;
};

// Opens the notch and sends it one report: marks the notch open (when the
// application's state is there), arms Escape so that it cancels, shows the
// overlay at its Full size and, with an overlay window, turns click-through
// off and sends the event through that window; then sends it to every window.
// Never fails: what cannot be shown is dropped.
void emit_notch_progress(platform::AppHandle app, const NotchReport& report);

// The event's payload: {"command_id", "command_name", "instruction", "stage",
// "context_sources", "partial_text", "target_app_label"}, absent texts null.
std::string notch_progress_payload(const NotchReport& report);

}  // namespace dikto::voice_commands
