#pragma once
// The overlay pill as the rest of the program calls it. The overlay is
// optional: while none is installed (AppState::overlay) its calls are skipped,
// as they are when the "overlay" window is missing. The implementation holds
// the application handle it works on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "platform/window_host.hpp"

namespace dikto::state {

enum class OverlaySize : std::uint8_t { Dormant = 0, Mini = 1, Full = 2 };

// What the pill shows. The variants, in this order, are sent to the overlay
// page as one JSON object tagged by "kind".
namespace overlay_state {
struct Hidden {};
struct Dormant {
  std::string mode_name;
  std::string accent_color;
  bool sensitive_app = false;
  std::optional<std::string> last_transcription_preview;
  bool can_retranscribe = false;
};
struct Listening {
  bool sensitive_app = false;
};
struct Starting {};
struct ShortPress {};
struct Recording {
  float level = 0.0F;
  bool is_command = false;
  bool is_voice_edit = false;
  bool voice_edit_has_selection = false;
  bool sensitive_app = false;
  bool context_active = false;
  std::optional<std::string> context_label;
  std::vector<std::string> context_sources;
  bool capture_silent = false;
};
struct Processing {
  std::uint32_t elapsed_secs = 0;
  std::uint32_t expected_secs = 0;
  std::uint32_t attempt = 1;
  std::optional<std::string> message;
  bool is_voice_edit = false;
  bool context_active = false;
  std::optional<std::string> context_label;
  std::vector<std::string> context_sources;
};
struct Success {
  std::optional<std::uint64_t> word_count;
  bool context_active = false;
  std::optional<std::string> context_label;
  std::vector<std::string> context_sources;
  bool copied = false;
};
struct ClipboardFallback {
  std::optional<std::string> target_app_label;
  std::uint64_t char_count = 0;
};
struct Error {
  std::string message;
  bool can_retranscribe = false;
};
struct NeedsFix {
  std::string code;
  std::string message;
  std::string mode_id;
};
struct Status {
  std::string message;
  std::optional<std::string> highlight;
};
struct Cancelling {};
struct SensitiveAppPeek {};
}  // namespace overlay_state

using OverlayState =
    std::variant<overlay_state::Hidden, overlay_state::Dormant, overlay_state::Listening, overlay_state::Starting,
                 overlay_state::ShortPress, overlay_state::Recording, overlay_state::Processing,
                 overlay_state::Success, overlay_state::ClipboardFallback, overlay_state::Error,
                 overlay_state::NeedsFix, overlay_state::Status, overlay_state::Cancelling,
                 overlay_state::SensitiveAppPeek>;

// The variant's name ("Hidden", "Dormant", ... "SensitiveAppPeek").
std::string_view overlay_state_kind(const OverlayState& state);

class OverlayService {
 public:
  virtual ~OverlayService() = default;

  // Size from the base canvas, the display scale and `pill_scale`, placed at
  // the anchor of `overlay_position` on the monitor under the cursor.
  virtual Status update_overlay_position(bool force) = 0;
  // Places and shows the window (not before onboarding is complete).
  virtual Status show_overlay_inner(bool force) = 0;
  // Makes `state` the pill's current state and sends it to the overlay page.
  // Never waits for the settings lock.
  virtual void set_overlay_state(OverlayState state) = 0;
  // The idle look built from the current settings.
  virtual void reset_overlay_state() = 0;
  // Under the HiddenWithPeek idle behaviour and with no dictation running,
  // shows the pill briefly with a Status carrying `message`.
  virtual void peek_status(std::string message) = 0;
  // A NeedsFix notice at Mini size, once onboarding is complete.
  virtual void show_needs_fix(std::string code, std::string message, std::string mode_id) = 0;
  virtual Status resize_overlay(OverlaySize size, std::optional<platform::LogicalSize> forced_canvas) = 0;
  // Click-through on (true) or off.
  virtual void apply_cursor_ignore(bool ignore) = 0;
  // Records the monitor layout and spawns the recovery watchdog.
  virtual void start_recovery_watchdog() = 0;

  // Tasks started once at start-up.
  virtual void spawn_reassert_topmost_later() = 0;
  virtual void spawn_track_pill_hover() = 0;
  virtual void spawn_track_overlay_cursor() = 0;
  virtual void spawn_await_frontend_ready() = 0;
};

}  // namespace dikto::state
