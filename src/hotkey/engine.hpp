#pragma once
// The hotkey engine: the registered chords, the engine's own view of the four
// modifiers, and the matcher that every key listener feeds. Chords match exactly;
// a modifier-only chord that is part of a larger registered modifier-only chord
// waits 90 ms before it activates; typing a key cancels a held modifier-only
// chord; a plain Escape may run the global Escape action.
//
// The state is process-wide (engine()), as every listener and the dictation code
// share it; reset() brings it back to a fresh state for tests and wiring.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "hotkey/clock.hpp"
#include "hotkey/key_code.hpp"

namespace dikto::hotkey {

// A shared, thread-safe callback without arguments. Callbacks only hand work to
// the asynchronous runtime and return at once.
using HotkeyCallback = std::shared_ptr<const std::function<void()>>;

template <class F>
HotkeyCallback make_callback(F&& f) {
  return std::make_shared<const std::function<void()>>(std::forward<F>(f));
}

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

struct HotkeyRegistration {
  SharedFlag active = make_flag();   // held, and its press callback has run
  SharedFlag pending = make_flag();  // a debounced activation is waiting
  std::string_view id;               // static name ("hold", "toggle"...); not read by the engine
  HotkeyCallback press;
  HotkeyCallback release;
  HotkeyCallback cancel;  // optional (null): an active modifier-only chord cancelled by typing
  ParsedHotkey chord;
  bool is_dictation = false;  // starts or stops a dictation
};

using Registrations = std::vector<HotkeyRegistration>;

struct ModifierSnapshot {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  friend bool operator==(const ModifierSnapshot&, const ModifierSnapshot&) = default;
};

// What the engine needs of the rest of the program. The Start-menu mask and the
// listeners implement it; tests fake it.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // Whether the keyboard reports this virtual key physically down right now.
  virtual bool key_down_now(std::uint32_t vk) = 0;
  virtual void arm_win_mask() = 0;
  virtual void disarm_win_mask() = 0;
  virtual bool win_mask_armed() = 0;
  // Starts the hook thread if needed; serves_hotkeys says whether it feeds the engine.
  virtual void spawn_hook_thread(bool serves_hotkeys) = 0;
  virtual void start_listener() = 0;
  virtual bool should_use_native_hook() = 0;
};

// A host that does nothing and believes every key is down (no repair).
std::shared_ptr<EngineHost> null_engine_host();

inline constexpr std::uint64_t kDebounceMs = 90;

class Engine {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Back to a fresh state (no registrations, no flags, no Escape action) with
  // these services. Only while no listener feeds the engine.
  void reset(std::shared_ptr<Clock> clock, std::shared_ptr<EngineHost> host, bool trace);

  void set_registrations(Registrations list);
  void update_registrations(Registrations list);
  void defer_registrations(Registrations list);
  void apply_deferred_registrations();
  void reset_dictation_registrations();

  // The matcher. is_repeat: the press repeats the previous press of the same key.
  void handle_key_event(KeyCode key, bool is_press, bool is_repeat = false);
  void update_modifiers(KeyCode key, bool is_press);
  bool modifiers_match(const ParsedHotkey& chord) const;
  ModifierSnapshot modifier_snapshot() const;
  void clear_hotkey_active(KeyCode key, std::string_view why);

  void set_escape_callback(HotkeyCallback callback);
  void set_escape_cancel_armed(bool armed) { escape_armed_.store(armed); }
  bool escape_cancel_armed() const { return escape_armed_.load(); }
  void set_paused(bool paused) { paused_.store(paused); }
  bool paused() const { return paused_.load(); }
  bool hotkey_active() const { return hotkey_active_.load(); }
  std::uint64_t generation() const { return generation_.load(); }
  bool has_deferred_registrations();
  // The ids of the installed registrations, in matching order.
  std::vector<std::string_view> registration_ids();

  Clock& clock() { return *clock_; }
  EngineHost& host() { return *host_; }

 private:
  void handle_press(KeyCode key, bool is_repeat);
  void handle_release(KeyCode key);
  void repair_stuck_modifiers(KeyCode pressed);
  bool has_larger_modifier_only_chord(const ParsedHotkey& chord) const;
  void run_debounced_activation(SharedFlag active, SharedFlag pending, HotkeyCallback press, ParsedHotkey chord,
                                std::uint64_t generation, bool is_dictation);
  void ensure_hook_thread(const Registrations& list);

  std::mutex reg_mu_;
  Registrations regs_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex deferred_mu_;
  std::optional<Registrations> deferred_;
  std::atomic<bool> hotkey_active_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> ctrl_{false};
  std::atomic<bool> alt_{false};
  std::atomic<bool> shift_{false};
  std::atomic<bool> meta_{false};
  std::mutex escape_mu_;
  HotkeyCallback escape_;
  std::atomic<bool> escape_armed_{false};
  bool trace_ = false;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<EngineHost> host_;
};

// The process-wide engine (steady clock, null host until start-up wires one).
Engine& engine();

// The thread-local auto-repeat flag of the current event, written by the hook
// entry and read by handle_key_event below.
void set_current_event_repeat(bool is_repeat);
bool current_event_repeat();

// The engine's operations on the process-wide engine.
void set_registrations(Registrations list);
void update_registrations(Registrations list);
void defer_registrations(Registrations list);
void apply_deferred_registrations();
void reset_dictation_registrations();
void handle_key_event(KeyCode key, bool is_press);
void update_modifiers(KeyCode key, bool is_press);
bool modifiers_match(const ParsedHotkey& chord);
ModifierSnapshot modifier_snapshot();
void clear_hotkey_active(KeyCode key, std::string_view why);
void set_escape_callback(HotkeyCallback callback);
void set_escape_cancel_armed(bool armed);
void set_hotkeys_paused(bool paused);
bool hotkeys_paused();

}  // namespace dikto::hotkey
