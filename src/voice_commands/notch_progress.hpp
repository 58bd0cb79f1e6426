#pragma once
// The command notch: while a voice command is answered, the overlay pill
// opens into the larger notch that shows which command runs and how far it
// has got ("Searching the web…", "Streaming…" with the answer so far).

#include <string>
#include <string_view>

#include "llm/streaming.hpp"
#include "platform/window_host.hpp"

namespace dikto::voice_commands {

inline constexpr std::string_view kNotchProgressEvent = "command-notch-progress";

// Opens the notch and sends it one report: marks the notch open (when the
// application's state is there), arms Escape so that it cancels, shows the
// overlay at its Full size and, with an overlay window, turns click-through
// off and sends the event through that window; then sends it to every window.
// Never fails: what cannot be shown is dropped.
void emit_notch_progress(platform::AppHandle app, const llm::NotchProgressReport& report);

// The event's payload: {"command_id", "command_name", "instruction", "stage",
// "context_sources", "partial_text", "target_app_label"}, absent texts null.
std::string notch_progress_payload(const llm::NotchProgressReport& report);

// The notch of this application, as a streamed chat answer reports to it.
class AppNotchProgress final : public llm::NotchProgress {
 public:
  explicit AppNotchProgress(platform::AppHandle app) : app_(app) {}
  void emit_notch_progress(const llm::NotchProgressReport& report) override;

 private:
  platform::AppHandle app_;
};

}  // namespace dikto::voice_commands
