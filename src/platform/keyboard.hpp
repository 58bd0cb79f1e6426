#pragma once
// The desktop keyboard: a global low-level hook that sees every key event and may
// swallow it, and key synthesis. Keys are named by Windows virtual-key codes
// everywhere; each backend translates its own key events.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "platform/foreground.hpp"

namespace dikto::platform {

// Flags of a hooked key event.
inline constexpr std::uint32_t kEventExtended = 0x01;
inline constexpr std::uint32_t kEventLowerIlInjected = 0x02;
inline constexpr std::uint32_t kEventInjected = 0x10;
inline constexpr std::uint32_t kEventUp = 0x80;

// One key event as the hook sees it.
struct KeyEvent {
  std::uint32_t vk = 0;          // virtual-key code
  std::uint32_t scan_code = 0;
  std::uint32_t flags = 0;       // kEvent* bits
  std::uintptr_t extra_info = 0;  // the tag of whoever synthesised it (0 for real input)
  bool is_down = true;           // key down (or auto-repeat), else key up
  bool injected() const { return (flags & (kEventInjected | kEventLowerIlInjected)) != 0; }
};

enum class HookVerdict { Pass, Swallow };

// Where an installation failed: opening the system's keyboard (X11: the
// connection to the display) or installing the hook on it, with the system's
// error code.
enum class HookStep { Open, Install };
struct HookFailure {
  HookStep step = HookStep::Install;
  std::uint32_t code = 0;
  friend bool operator==(const HookFailure&, const HookFailure&) = default;
};

// A global keyboard hook with its own message loop. install() and run() are called
// on the hook's thread; the handler runs there, one event at a time.
class KeyboardHook {
 public:
  using Handler = std::function<HookVerdict(const KeyEvent&)>;
  virtual ~KeyboardHook() = default;
  virtual Status install(Handler handler) = 0;
  // The message loop: delivers events and posted tasks until stop().
  virtual void run() = 0;
  // Thread-safe: runs task on the loop's thread.
  virtual void post(std::function<void()> task) = 0;
  // Thread-safe: makes run() return.
  virtual void stop() = 0;
  // The system's handle of the installed hook (X11: the number of its
  // connection); 0 when none.
  virtual std::uint64_t handle() const { return 0; }
  // After install() failed: where, and the system's code.
  virtual HookFailure install_failure() const { return {HookStep::Install, 1}; }
};

// Flags of a synthesised key.
inline constexpr std::uint32_t kSynthExtended = 0x1;
inline constexpr std::uint32_t kSynthKeyUp = 0x2;
inline constexpr std::uint32_t kSynthScanCode = 0x8;
// A character rather than a key: `scan` holds one UTF-16 code unit and `vk` is 0.
// A character outside the Basic Multilingual Plane is its two surrogate units,
// each pressed and released in turn.
inline constexpr std::uint32_t kSynthUnicode = 0x4;

struct SynthKey;
class KeySynth;
// Opens a new synthesizer (each with its own connection to the desktop).
using KeySynthFactory = std::function<Result<std::shared_ptr<KeySynth>>()>;

struct SynthKey {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;        // kSynth* bits
  std::uintptr_t extra_info = 0;  // our tag, so our own events can be told apart
  friend bool operator==(const SynthKey&, const SynthKey&) = default;
};

class KeySynth {
 public:
  virtual ~KeySynth() = default;
  // Sends the keys as one uninterrupted sequence; returns how many were sent.
  virtual std::size_t send(std::span<const SynthKey> keys) = 0;
  // The system's error code of the last failed send (0 when none).
  virtual std::uint32_t last_error() = 0;
  // Whether the system believes the key is down now (either side for the generic
  // Shift, Control and Menu codes).
  virtual bool is_key_down(std::uint32_t vk) = 0;
  // The keyboard layout's scan code for a virtual key; 0 when it has none.
  virtual std::uint16_t scan_code_for(std::uint32_t vk) = 0;
};

}  // namespace dikto::platform
