/*
 * Reads the setting and the dictation state without blocking, falling back to true and Idle while
 * a lock is busy, and refreshes the tray only when one is installed.
 */
#include "state/tray.hpp"

#include "state/app_state.hpp"

namespace dikto::state {

bool dictation_enabled_now(AppState& state) {
  auto store = state.config->try_lock();
  return !store || (*store)->config.dictation_enabled;
}

AudioState audio_state_now(AppState& state) {
  auto audio = state.audio_state->try_lock();
  return audio ? **audio : AudioState::Idle;
}

void refresh_tray(AppState& state, bool dictation_enabled, AudioState audio_state) {
  if (auto tray = state.tray.get()) (void)tray->refresh_tray(dictation_enabled, audio_state);
}

config::TrayRefresh settings_tray_refresh(AppState& state) {
  // The lambda captures the state by reference, so the AppState must outlive the returned refresh.
  return [&state](bool dictation_enabled) { refresh_tray(state, dictation_enabled, audio_state_now(state)); };
}

}  // namespace dikto::state
