#pragma once
// The tray icon as the rest of the program calls it. The shell installs the
// tray in AppState::tray once it has built the icon; until then a refresh is
// skipped. Every part of the program that changes the dictation state or the
// `dictation_enabled` setting refreshes it.

#include "config/store.hpp"
#include "core/result.hpp"
#include "state/dictation.hpp"

namespace dikto::state {

struct AppState;

class TrayService {
 public:
  virtual ~TrayService() = default;
  // Sets the toggle entry's text, the permissions entry and the tooltip.
  // Never waits for a lock; the first failed change is returned.
  virtual Status refresh_tray(bool dictation_enabled, AudioState state) = 0;
};

// The `dictation_enabled` setting read without waiting: true while the
// settings lock is busy.
bool dictation_enabled_now(AppState& state);
// The dictation state read without waiting: Idle while its lock is busy.
AudioState audio_state_now(AppState& state);
// Refreshes the installed tray (if any) with `dictation_enabled` and
// `audio_state` as given; the error is dropped.
void refresh_tray(AppState& state, bool dictation_enabled, AudioState audio_state);
// The refresh that follows an announcement of new settings: the record's
// `dictation_enabled` and the dictation state read without waiting.
config::TrayRefresh settings_tray_refresh(AppState& state);

}  // namespace dikto::state
