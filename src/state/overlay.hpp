#pragma once
// The overlay pill as the rest of the program calls it. The overlay is
// optional: while none is installed (AppState::overlay) its calls are skipped,
// as they are when the "overlay" window is missing. The implementation holds
// the application state it works on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/enums.hpp"
#include "core/result.hpp"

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

// The pill's screen rectangle in physical pixels; all zero: no pill.
struct PillRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const PillRect&, const PillRect&) = default;
};

// A point in physical screen pixels (an anchor, a monitor's origin).
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A rectangle in logical pixels of the overlay canvas (the pill's open menu).
struct CanvasRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// The placement settings as the overlay last read them.
struct OverlayPlacement {
  std::int32_t overlay_offset_x = 0;
  std::int32_t overlay_offset_y = 0;
  config::OverlayPosition overlay_position = config::OverlayPosition::BottomCenter;
  friend bool operator==(const OverlayPlacement&, const OverlayPlacement&) = default;
};

// An instant of the overlay's bookkeeping: milliseconds on the monotonic clock
// of AppState::overlay_waits.
using OverlayInstant = std::uint64_t;

// Where the overlay's diagnostics go: the probe-trace lines of what is done to
// the window and of the pill's state changes, and the native window's topmost
// re-assertion. Installed in AppState::overlay_probe; while none is, nothing
// is traced and no topmost call is made.
class ProbeSink {
 public:
  virtual ~ProbeSink() = default;
  // Whether lines are written at all: callers skip formatting a detail when not.
  virtual bool probe_trace_enabled() const = 0;
  virtual void write_probe_trace(std::string_view event, std::string_view detail) = 0;
  // A state change to the variant named `kind` ("Hidden" ... "SensitiveAppPeek").
  virtual void trace_overlay_state(std::string_view kind) = 0;
  // Puts the overlay window back on top of the z-order without activating it;
  // false when that failed or the window has no native handle.
  virtual bool reassert_topmost() = 0;
};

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
  // Records the size tier and sizes the window to the full canvas; the tier
  // selects the pill's hit rectangle.
  virtual Status resize_overlay(OverlaySize size) = 0;
  // The size tier last recorded.
  virtual OverlaySize current_overlay_size() = 0;
  // Shows or hides the window for `state` by the idle behaviour.
  virtual void apply_idle_visibility(const OverlayState& state) = 0;
  // Ends any idle peek at once.
  virtual void cancel_idle_peek() = 0;
  // Click-through on (true) or off.
  virtual void apply_cursor_ignore(bool ignore) = 0;
  // Starts one recovery run for `trigger` after `delay_ms`; a later request
  // supersedes it.
  virtual void schedule_recovery(std::string trigger, std::uint64_t delay_ms) = 0;
  // Records the monitor layout and spawns the recovery watchdog.
  virtual void start_recovery_watchdog() = 0;

  // Tasks started once at start-up.
  virtual void spawn_reassert_topmost_later() = 0;
  virtual void spawn_track_pill_hover() = 0;
  virtual void spawn_track_overlay_cursor() = 0;
  virtual void spawn_await_frontend_ready() = 0;
};

}  // namespace dikto::state
