#include "voice_commands/notch_progress.hpp"

#include "core/json/record.hpp"
#include "hotkey/engine.hpp"
#include "state/app_state.hpp"

namespace dikto::voice_commands {

std::string notch_progress_payload(const NotchReport& report) {
  using Text = json::StringCodec;
  using OptionalText = json::OptionalCodec<json::StringCodec>;
  static const json::RecordDef<NotchReport> def{
      "NotchReport",
      {
          json::field<&NotchReport::command_id, Text>("command_id"),
          json::field<&NotchReport::command_name, Text>("command_name"),
          json::field<&NotchReport::instruction, Text>("instruction"),
          json::field<&NotchReport::stage, Text>("stage"),
          json::field<&NotchReport::context_sources, json::ListCodec<Text>>("context_sources"),
          json::field<&NotchReport::partial_text, OptionalText>("partial_text"),
          json::field<&NotchReport::target_app_label, OptionalText>("target_app_label"),
      }};
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  json::write_record(w, report, def);
  return out;
}

void emit_notch_progress(platform::AppHandle app, const NotchReport& report) {
  const auto state = app->try_state<state::AppState>();
  if (state) state->command_notch_open->store(true);
  hotkey::set_escape_cancel_armed(true);
  const auto overlay = state ? state->overlay.get() : nullptr;
  if (overlay) {
    (void)overlay->show_overlay_inner(false);
    (void)overlay->resize_overlay(state::OverlaySize::Full, std::nullopt);
  }
  const std::string payload = notch_progress_payload(report);
  if (app->window(platform::kOverlayWindow)) {
    if (overlay) overlay->apply_cursor_ignore(false);
    (void)app->emit_to(platform::kOverlayWindow, kNotchProgressEvent, payload);
  }
  (void)app->emit(kNotchProgressEvent, payload);
}

}  // namespace dikto::voice_commands
