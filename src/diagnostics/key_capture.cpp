#include "diagnostics/key_capture.hpp"

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"

namespace dikto::diagnostics {
namespace {

struct CapturedKeyEvent {
  bool down = false;
  std::string_view key;
  time::Instant at;
};

// The events of one capture, appended by the hook's thread.
struct CaptureBuffer {
  std::mutex mu;
  std::deque<CapturedKeyEvent> events;
};

// Held for a whole capture: two at once would each see the other's hook.
std::mutex& capture_turn() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::optional<std::string_view> capture_key_name(std::uint32_t vk) {
  static constexpr std::string_view kDigits[] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                                  "Num5", "Num6", "Num7", "Num8", "Num9"};
  static constexpr std::string_view kLetters[] = {
      "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
      "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
  static constexpr std::string_view kFunction[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                    "F7", "F8", "F9", "F10", "F11", "F12"};
  if (vk >= 0x30 && vk <= 0x39) return kDigits[vk - 0x30];
  if (vk >= 0x41 && vk <= 0x5A) return kLetters[vk - 0x41];
  if (vk >= 0x70 && vk <= 0x7B) return kFunction[vk - 0x70];
  switch (vk) {
    case 0x08: return "Backspace";
    case 0x09: return "Tab";
    case 0x0D: return "Return";
    case 0x1B: return "Escape";
    case 0x20: return "Space";
    case 0x2E: return "Delete";
    case 0x5B: return "MetaLeft";
    case 0x5C: return "MetaRight";
    case 0xA0: return "ShiftLeft";
    case 0xA1: return "ShiftRight";
    case 0xA2: return "ControlLeft";
    case 0xA3: return "ControlRight";
    case 0xA4:
    case 0xA5: return "Alt";
    default: return std::nullopt;
  }
}

Result<std::vector<HotkeyTestEvent>> capture_keys(const CaptureServices& services, std::uint64_t seconds) {
  std::lock_guard turn(capture_turn());
  const time::Clock& clock = services.clock ? *services.clock : time::system_clock();
  auto buffer = std::make_shared<CaptureBuffer>();
  // Made here so that this thread can stop its loop; installed and run on
  // the capture thread.
  std::unique_ptr<platform::KeyboardHook> hook = services.make_hook ? services.make_hook() : nullptr;
  std::promise<Status> report;
  std::future<Status> reported = report.get_future();
  std::thread thread([hook = hook.get(), buffer, &clock, report = std::move(report)]() mutable {
    if (!hook) {
      report.set_value(fail("GetModuleHandleW failed"));
      return;
    }
    auto installed = hook->install([buffer, &clock](const platform::KeyEvent& e) {
      if (const auto name = capture_key_name(e.vk)) {
        const time::Instant at = clock.now();
        std::lock_guard lock(buffer->mu);
        buffer->events.push_back({e.is_down, *name, at});
        while (buffer->events.size() > kMaxCapturedEvents) buffer->events.pop_front();
      }
      return platform::HookVerdict::Pass;  // never swallowed
    });
    if (!installed) {
      report.set_value(fail(hook->install_failure().step == platform::HookStep::Open
                                ? "GetModuleHandleW failed"
                                : "SetWindowsHookExW failed for capture"));
      return;
    }
    report.set_value(ok());
    hook->run();
  });
  Status started = fail("Capture thread failed to start");
  try {
    started = reported.get();
  } catch (const std::future_error&) {
    // The thread ended without a word.
  }
  if (!started) {
    thread.join();
    return std::unexpected(std::move(started.error()));
  }
  const std::chrono::seconds window(seconds);
  if (services.wait) {
    services.wait(window);
  } else {
    std::this_thread::sleep_for(window);
  }
  hook->stop();
  thread.join();
  hook.reset();

  std::vector<HotkeyTestEvent> out;
  std::lock_guard lock(buffer->mu);
  out.reserve(buffer->events.size());
  for (const CapturedKeyEvent& e : buffer->events) {
    out.push_back({time::format_rfc3339_offset(e.at, clock.utc_offset_seconds(e.at), time::Fraction::Auto),
                   e.down ? "KeyDown" : "KeyUp", std::string(e.key)});
  }
  return out;
}

const json::RecordDef<HotkeyTestEvent>& hotkey_test_event_def() {
  using R = HotkeyTestEvent;
  using json::field;
  static const json::RecordDef<R> def{"HotkeyTestEvent", {
      field<&R::timestamp, json::StringCodec>("timestamp"),
      field<&R::event_type, json::StringCodec>("event_type"),
      field<&R::key, json::StringCodec>("key"),
  }};
  return def;
}

void write_json(json::Writer& w, const HotkeyTestEvent& event) {
  json::RecordCodec<HotkeyTestEvent, &hotkey_test_event_def>::write(w, event);
}

}  // namespace dikto::diagnostics
