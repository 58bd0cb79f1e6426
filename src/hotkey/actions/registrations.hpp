#pragma once
// The hotkey settings turned into the hotkey engine's registrations: up to six
// chords (hold to dictate, toggle dictation, language toggle, Ask, voice edit,
// mode cycle), each with press, release and, for the two held chords, cancel
// callbacks. A callback runs on the key listener's thread and only dates the
// press, writes its latency marks and hands the action's task to the
// registration's lane, which runs the tasks in the order they came.
//
// And the three places that hand a new set to the engine: start-up, the
// settings save and the application reset.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "hotkey/actions/services.hpp"
#include "hotkey/engine.hpp"
#include "platform/window_host.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::hotkey::actions {

// The hotkey texts as configured (untrimmed) and the recording mode.
struct HotkeyTexts {
  std::optional<std::string> hold;
  std::optional<std::string> toggle;
  std::optional<std::string> language_toggle;
  std::optional<std::string> ask;
  std::optional<std::string> voice_edit;
  std::optional<std::string> mode_cycle;
  // Hold or Toggle keeps only that dictation chord; none keeps both.
  std::optional<config::RecordingMode> recording_mode;
};

// The texts of a settings record; an Ask or voice-edit hotkey that is blank
// after trimming counts as absent.
HotkeyTexts hotkey_texts(const config::AppConfig& settings);

// The registrations in the order hold, toggle, language-toggle, ask-dikto,
// voice-edit, mode-cycle. A text that is left out, or that does not parse
// (logged), gives no registration. Builds everything anew: flags, press
// instant cells, lanes and callbacks.
Registrations register_hotkeys(platform::AppHandle app, std::shared_ptr<std::atomic<bool>> is_recording,
                               HotkeyTexts texts, std::shared_ptr<const ActionServices> services);

// The three below take the services of the running program over the state's
// folders (default_action_services) unless `services` is given.

// Start-up: the registrations of the stored settings. When there is at least
// one, the keyboard hook starts when a chord holds the Windows key or the
// native hook is the key source; the set is installed and the key listener
// started. With none, nothing happens.
void register_hotkeys_at_startup(state::AppState& state, Engine& engine = hotkey::engine(),
                                 std::shared_ptr<const ActionServices> services = nullptr);

// The settings save: the registrations of the saved record, parked while a
// recording runs or the Start-menu mask is armed, else installed at once.
void reregister_hotkeys(state::AppState& state, const config::AppConfig& saved, Engine& engine = hotkey::engine(),
                        std::shared_ptr<const ActionServices> services = nullptr);

// The application reset: the registrations of the restored defaults,
// installed through the engine's update.
void reset_hotkey_registrations(state::AppState& state, const config::AppConfig& defaults,
                                Engine& engine = hotkey::engine(),
                                std::shared_ptr<const ActionServices> services = nullptr);

}  // namespace dikto::hotkey::actions
