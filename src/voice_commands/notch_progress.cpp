#include "voice_commands/notch_progress.hpp"

#include "core/json/writer.hpp"
#include "hotkey/engine.hpp"
#include "state/app_state.hpp"

namespace dikto::voice_commands {

std::string notch_progress_payload(const NotchReport& report) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  auto optional_text = [&](std::optional<std::string_view> value) {
    if (value) {
      w.string(*value);
    } else {
      w.null();
    }
  };
  w.begin_object();
  w.key("command_id");
  w.string(report.command_id);
  w.key("command_name");
  w.string(report.command_name);
  w.key("instruction");
  w.string(report.instruction);
  w.key("stage");
  w.string(report.stage);
  w.key("context_sources");
  w.begin_array();
  for (const std::string& source : report.context_sources) w.string(source);
  w.end_array();
  w.key("partial_text");
  optional_text(report.partial_text);
  w.key("target_app_label");
  optional_text(report.target_app_label);
  w.end_object();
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
