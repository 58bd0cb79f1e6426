#pragma once
// The key sources that feed the hotkey engine and the Start-menu mask.
//
// By default the native hook runs on its own thread and feeds the engine; two
// alternative listeners can be chosen by environment switches, and then the hook,
// when a chord uses the Windows key, serves only the mask. The mask keeps a
// Windows-key chord from opening the Start menu: while such a chord is held a
// neutral key (virtual key 0xE8) is injected, the Windows key's own repeats are
// swallowed, and its release is swallowed and replayed right after an E8 pair in
// one send. A probe then watches for about 1.5 s whether Start or search took the
// foreground. Our own injected keys carry INJECTION_TAG and never reach the engine.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hotkey/engine.hpp"
#include "hotkey/listeners.hpp"
#include "platform/keyboard.hpp"

namespace dikto::hotkey {

inline constexpr std::uintptr_t INJECTION_TAG = 0x44494B54;  // "DIKT"
inline constexpr std::uint32_t VK_MASK_KEY = 0xE8;
inline constexpr std::uint32_t VK_LWIN = 0x5B;
inline constexpr std::uint32_t VK_RWIN = 0x5C;
inline constexpr std::uint64_t kStaleArmMs = 2000;

struct MaskState {
  bool armed = false;
  bool mask_sent = false;
  friend bool operator==(const MaskState&, const MaskState&) = default;
};

enum class MaskAction { None, Arm, Disarm, InjectFallback, MaskPassWinUp, ResetMaskSent };
std::string_view mask_action_name(MaskAction action);

// The record handed to the Start-menu probe.
struct StartMenuProbe {
  std::string fg_exe;
  std::string fg_class;
  std::string_view path;  // "swallow_reinject" or "passthrough"
  std::uint64_t hold_ms = 0;
  std::uint32_t win_repeat_count = 0;
  bool sent_ok = false;
};

// The probe's verdict line body: one JSON object (strings escaped).
std::string probe_verdict_json(const StartMenuProbe& probe, bool leaked, bool legacy);

// Switches read from the environment once (tests pass their own).
struct HookSwitches {
  int diag_level = 0;  // DIKTO_WIN_MASK_DIAG
  bool legacy = false;  // DIKTO_WIN_MASK_LEGACY
  bool vk_e8 = false;   // DIKTO_WIN_MASK_VK_E8
  bool trace = false;   // DIKTO_HOTKEY_TRACE
  static HookSwitches from_environment();
};

struct HookServices {
  std::shared_ptr<platform::KeySynth> synth;
  std::shared_ptr<platform::Foreground> foreground;  // null: no foreground information
  hotkey::HookFactory make_hook;
  std::function<std::unique_ptr<hotkey::CallbackListener>()> make_callback_listener;
  std::function<std::unique_ptr<hotkey::QueueListener>()> make_queue_listener;
  // Closes Start or search when it holds the foreground; true when it acted.
  std::function<bool()> dismiss_start_menu;
  // The latency trace (one mark per call) and whether it is switched on.
  std::function<void(std::string_view)> latency_trace;
  std::function<bool()> latency_debug;
};

// Create it with std::make_shared: the probe's delayed checks hold it weakly and
// end quietly once it is gone.
class HookRuntime final : public hotkey::EngineHost, public std::enable_shared_from_this<HookRuntime> {
 public:
  HookRuntime(hotkey::Engine& engine, HookServices services, HookSwitches switches);
  ~HookRuntime() override;
  HookRuntime(const HookRuntime&) = delete;
  HookRuntime& operator=(const HookRuntime&) = delete;

  // EngineHost.
  bool key_down_now(std::uint32_t vk) override;
  void arm_win_mask() override;
  void disarm_win_mask() override;
  bool win_mask_armed() override { return armed_.load(); }
  void spawn_hook_thread(bool serves_hotkeys) override;
  void start_listener() override;
  bool should_use_native_hook() override;

  // The hook procedure: every event of the hook thread.
  platform::HookVerdict low_level_keyboard_proc(const platform::KeyEvent& event);
  // The hook's entry into the engine (auto-repeat detection on this thread).
  void handle_hook_event(std::uint32_t vk, bool is_press);
  void on_listener_event(const hotkey::ListenerEvent& event);

  void apply_mask_action(MaskState state, MaskAction action);
  void inject_early_mask_direct();
  bool send_vk_e8();
  void push_mask_key_inputs(std::vector<platform::SynthKey>& inputs);
  // Releases modifiers the system believes down while the engine saw them go up.
  void release_stuck_modifiers();
  void log_async_win_state(std::string_view tag);
  std::string foreground_process_name(std::uint32_t pid);
  void spawn_start_menu_probe(StartMenuProbe probe);

  MaskState mask_state() const { return {armed_.load(), mask_sent_.load()}; }
  std::uint32_t win_repeat_count() const { return repeat_count_.load(); }
  std::uint16_t mask_key_scan_code();
  bool hook_thread_started() const { return hook_thread_started_.load(); }
  // The hook thread has installed its hook and runs (or is about to run) its loop.
  bool hook_installed();
  bool hook_serves_hotkeys() const { return serves_hotkeys_.load(); }
  bool listener_started() const { return listener_started_.load(); }
  // Stops the hook and listener threads and waits for them.
  void shutdown();

 private:
  void run_hook_thread();
  void run_callback_listener();
  void run_queue_listener();
  void stale_arm_check();
  void mask_diagnostics_line(const platform::KeyEvent& e);
  platform::HookVerdict win_key_down(const platform::KeyEvent& e, bool paused);
  platform::HookVerdict win_key_up(const platform::KeyEvent& e, bool paused);
  platform::SynthKey win_release_record(std::uint32_t vk);
  void probe_check(std::shared_ptr<struct ProbeRun> run, std::size_t step);
  std::optional<std::uint64_t> arm_time();

  hotkey::Engine& engine_;
  HookServices services_;
  HookSwitches switches_;

  std::atomic<bool> armed_{false};
  std::atomic<bool> mask_sent_{false};
  std::atomic<std::uint32_t> repeat_count_{0};
  std::mutex arm_time_mu_;
  std::optional<std::uint64_t> arm_time_ms_;
  std::once_flag scan_code_once_;
  std::uint16_t mask_scan_code_ = 0;

  std::atomic<bool> listener_started_{false};
  std::atomic<bool> hook_thread_started_{false};
  std::atomic<bool> serves_hotkeys_{false};
  std::mutex threads_mu_;
  bool stopping_ = false;                   // after shutdown(): no thread starts its loop
  platform::KeyboardHook* hook_ = nullptr;  // while the hook thread's loop runs
  std::unique_ptr<hotkey::CallbackListener> callback_listener_;
  std::unique_ptr<hotkey::QueueListener> queue_listener_;
  std::vector<std::thread> threads_;
};

// Start-up: builds the process-wide runtime on these services, makes it the host of
// the process-wide engine (steady clock, trace switch from the environment) and
// returns it. Before any registration is installed.
std::shared_ptr<HookRuntime> install_runtime(HookServices services);

// The process-wide runtime, set at start-up.
void set_runtime(std::shared_ptr<HookRuntime> runtime);
std::shared_ptr<HookRuntime> runtime();
// For text delivery: releases stuck modifiers through the process-wide runtime.
void release_stuck_modifiers();

}  // namespace dikto::hotkey
