#pragma once
// What a dictation asks of the desktop: the application the user dictates
// into, the windows behind it, the clipboard, the selected text and the focus
// after the hotkey is released. The delivery code serves it
// (make_dictation_desktop); tests give a scripted one.

#include <memory>
#include <optional>
#include <string>

#include "delivery/context_capture.hpp"
#include "delivery/external_foreground.hpp"
#include "platform/foreground.hpp"
#include "state/delivery_records.hpp"

namespace dikto::state {
struct AppState;
}

namespace dikto::session {

class DictationDesktop {
 public:
  virtual ~DictationDesktop() = default;
  // The foreground application, or the last outside one when ours is in front.
  virtual std::optional<state::ExternalApp> current_external_app() = 0;
  // The foreground window; none when there is none.
  virtual std::optional<platform::WindowHandle> foreground_window() = 0;
  // The live window of the foreground application; none when it is gone.
  virtual std::optional<platform::WindowHandle> app_window() = 0;
  virtual std::optional<delivery::ProcessImage> process_image_for_window(platform::WindowHandle window) = 0;
  // The window and the record of the last outside application.
  virtual std::optional<platform::WindowHandle> cached_window() = 0;
  virtual std::optional<state::ExternalForegroundCache> cached_app() = 0;
  // The "[injection-focus]" line of a dictation's target.
  virtual void log_dictation_target(platform::WindowHandle window) = 0;
  // The clipboard's text, trimmed; none when there is none or only blanks.
  virtual std::optional<std::string> clipboard_text() = 0;
  // Blocking: the selected text of the window (or of the foreground window).
  virtual delivery::SelectionCapture capture_selection(std::optional<platform::WindowHandle> target) = 0;
  // Blocking: brings the target back to the front after the hotkey release
  // when `enabled` and another window took it.
  virtual void restore_after_hotkey_release(std::optional<platform::WindowHandle> target, bool enabled) = 0;
};

// The desktop of the application state (its foreground, clipboard, automation
// and outside-application cache); null when the state has no foreground.
std::shared_ptr<DictationDesktop> make_dictation_desktop(const state::AppState& state);

}  // namespace dikto::session
