/*
 * Turns a progress report into a compact JSON event and opens the command notch for it. The state
 * flag, Escape handling and overlay size are set before the event goes out, first through the
 * overlay window when it exists and then to every window. AppNotchProgress sends a streamed
 * answer's reports down the same path for its application handle.
 */
#include "voice_commands/notch_progress.hpp"

#include "core/json/record.hpp"
#include "hotkey/engine.hpp"
#include "state/app_state.hpp"

namespace dikto::voice_commands {

std::string notch_progress_payload(const llm::NotchProgressReport& report) {
  using Report = llm::NotchProgressReport;
  using Text = json::StringCodec;
  using OptionalText = json::OptionalCodec<json::StringCodec>;
  // Built on the first call and reused by every later report.
  static const json::RecordDef<Report> def{
      "NotchProgressReport",
      {
          json::field<&Report::command_id, Text>("command_id"),
          json::field<&Report::command_name, Text>("command_name"),
          json::field<&Report::instruction, Text>("instruction"),
          json::field<&Report::stage, Text>("stage"),
          json::field<&Report::context_sources, json::ListCodec<Text>>("context_sources"),
          json::field<&Report::partial_text, OptionalText>("partial_text"),
          json::field<&Report::target_app_label, OptionalText>("target_app_label"),
      }};
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  json::write_record(w, report, def);
  return out;
}

void emit_notch_progress(platform::AppHandle app, const llm::NotchProgressReport& report) {
  const auto state = app->try_state<state::AppState>();
  if (state) state->command_notch_open->store(true);
  // Escape is armed even when the application state is missing.
  hotkey::set_escape_cancel_armed(true);
  const auto overlay = state ? state->overlay.get() : nullptr;
  if (overlay) {
    (void)overlay->show_overlay_inner(false);
    (void)overlay->resize_overlay(state::OverlaySize::Full);
  }
  const std::string payload = notch_progress_payload(report);
  if (app->window(platform::kOverlayWindow)) {
    // Click-through is turned off only when the overlay window exists.
    if (overlay) overlay->apply_cursor_ignore(false);
    (void)app->emit_to(platform::kOverlayWindow, kNotchProgressEvent, payload);
  }
  (void)app->emit(kNotchProgressEvent, payload);
}

void AppNotchProgress::emit_notch_progress(const llm::NotchProgressReport& report) {
  voice_commands::emit_notch_progress(app_, report);
}

}  // namespace dikto::voice_commands
