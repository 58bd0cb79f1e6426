#pragma once
// The key capture of the diagnostics page: records the keys pressed during a
// window through a keyboard hook of its own, on a thread of its own. Every
// event is passed on, so the application's hotkeys keep working meanwhile.
// Captures run one at a time: one asked for during another waits for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "diagnostics/hook_probe.hpp"

namespace dikto::json {
class Writer;
template <class Rec>
class RecordDef;
}  // namespace dikto::json

namespace dikto::diagnostics {

inline constexpr std::size_t kMaxCapturedEvents = 500;

// One recorded event as the page sees it.
struct HotkeyTestEvent {
  std::string timestamp;   // RFC 3339 in local time with its offset
  std::string event_type;  // "KeyDown" or "KeyUp"
  std::string key;
  friend bool operator==(const HotkeyTestEvent&, const HotkeyTestEvent&) = default;
};

// The name the capture gives a virtual key ("KeyA", "Num1", "ShiftLeft",
// "Alt"...); none for keys it does not record (keypad, arrows, F13 and up...).
std::optional<std::string_view> capture_key_name(std::uint32_t vk);

struct CaptureServices {
  KeyboardHookFactory make_hook;
  // The local time of each event.
  const time::Clock* clock = &time::system_clock();
  // Waits out the window on the calling thread (default: sleeps).
  std::function<void(std::chrono::seconds)> wait;
};

// The events of a window of `seconds`, oldest first (the newest 500). Fails
// with "GetModuleHandleW failed" when the desktop cannot be reached,
// "SetWindowsHookExW failed for capture" when the hook is refused, "Capture
// thread failed to start" when the thread ends without a word.
Result<std::vector<HotkeyTestEvent>> capture_keys(const CaptureServices& services, std::uint64_t seconds);

void write_json(json::Writer& w, const HotkeyTestEvent& event);
const json::RecordDef<HotkeyTestEvent>& hotkey_test_event_def();

}  // namespace dikto::diagnostics
