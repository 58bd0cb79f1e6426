/*
 * Implements the Windows host of the hotkey engine. It installs a low-level keyboard hook, or
 * starts a callback or queue listener, on its own thread and feeds key events into the engine. It
 * also keeps the Start-menu mask state (armed_, mask_sent_ and the arm time) that the engine arms
 * and disarms for Meta chords. When an armed Win key is released, it injects a tagged mask key
 * with the Win release and schedules probes on the engine clock. These check whether a Start or
 * search shell took the foreground. Every disarm calls apply_deferred_registrations, and shutdown
 * joins all threads kept in threads_.
 */
#include "hotkey/hook_runtime.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "hotkey/switches.hpp"

namespace dikto::hotkey {
namespace {

constexpr std::string_view kWinTarget = "dikto_voice::hotkey_win";
constexpr std::string_view kHotkeyTarget = "dikto_voice::hotkey";
constexpr std::string_view kFocusTarget = "dikto_voice::focus";

using platform::HookVerdict;
using platform::KeyEvent;
using platform::SynthKey;

// Delays between successive foreground probes after a masked Win release, 1500 ms in total.
constexpr std::array<std::uint64_t, 4> kProbeDelaysMs = {80, 170, 350, 900};

// The auto-repeat record of the thread that runs the hook.
struct RepeatRecord {
  std::uint32_t vk = 0;
  std::optional<bool> last_was_press;  // none before the first event
};
// Per thread, so only events seen by the same hook thread are compared for auto-repeat.
thread_local RepeatRecord t_repeat;

}  // namespace

// Shared by all steps of one probe run; leaked stays true once any step saw a shell window.
struct ProbeRun {
  StartMenuProbe probe;
  bool leaked = false;
};

std::string_view mask_action_name(MaskAction action) {
  switch (action) {
    case MaskAction::None: return "None";
    case MaskAction::Arm: return "Arm";
    case MaskAction::Disarm: return "Disarm";
    case MaskAction::InjectFallback: return "InjectFallback";
    case MaskAction::MaskPassWinUp: return "MaskPassWinUp";
    case MaskAction::ResetMaskSent: return "ResetMaskSent";
  }
  // Reached only for a value outside the enumerators.
  return "None";
}

std::string probe_verdict_json(const StartMenuProbe& probe, bool leaked, bool legacy) {
  nlohmann::ordered_json j;
  j["leaked"] = leaked;
  j["fg_exe"] = probe.fg_exe;
  j["fg_class"] = probe.fg_class;
  j["hold_ms"] = probe.hold_ms;
  j["win_repeat_count"] = probe.win_repeat_count;
  j["path"] = std::string(probe.path);
  j["sent_ok"] = probe.sent_ok;
  j["legacy"] = legacy;
  // Bytes in the window class or exe name that are not valid UTF-8 are replaced rather than making
  // dump throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HookSwitches HookSwitches::from_environment() {
  return {WIN_MASK_DIAG_LEVEL(), WIN_MASK_LEGACY(), WIN_MASK_VK_E8(), hotkey::HOTKEY_TRACE()};
}

HookRuntime::HookRuntime(hotkey::Engine& engine, HookServices services, HookSwitches switches)
    : engine_(engine), services_(std::move(services)), switches_(switches) {}

HookRuntime::~HookRuntime() { shutdown(); }

// The hook and listeners are stopped and the threads taken under the lock, but joined outside it,
// because the hook thread takes threads_mu_ again before it exits.
void HookRuntime::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mu_);
    // After this, spawn_hook_thread and start_listener add no threads.
    stopping_ = true;
    if (hook_) hook_->stop();
    if (callback_listener_) callback_listener_->stop();
    if (queue_listener_) queue_listener_->stop();
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

bool HookRuntime::key_down_now(std::uint32_t vk) { return services_.synth->is_key_down(vk); }

bool HookRuntime::should_use_native_hook() { return hotkey::should_use_native_hook(); }

std::uint16_t HookRuntime::mask_key_scan_code() {
  // Computed once. A zero scan code from the platform falls back to the virtual key value.
  std::call_once(scan_code_once_, [&] {
    auto scan = static_cast<std::uint16_t>(services_.synth->scan_code_for(VK_MASK_KEY) & 0xFFFF);
    mask_scan_code_ = scan != 0 ? scan : static_cast<std::uint16_t>(VK_MASK_KEY);
  });
  return mask_scan_code_;
}

std::optional<std::uint64_t> HookRuntime::arm_time() {
  std::lock_guard lock(arm_time_mu_);
  return arm_time_ms_;
}

bool HookRuntime::hook_installed() {
  std::lock_guard lock(threads_mu_);
  return hook_ != nullptr;
}

// ---- key sources ---------------------------------------------------------------

void HookRuntime::spawn_hook_thread(bool serves_hotkeys) {
  // Stored even when a hook thread already runs, so a later call can change whether that thread
  // feeds hotkeys.
  serves_hotkeys_.store(serves_hotkeys);
  std::lock_guard lock(threads_mu_);
  // At most one hook thread at a time; hook_thread_started_ is cleared again when the thread ends
  // or fails.
  if (stopping_ || hook_thread_started_.exchange(true)) return;
  threads_.emplace_back([this] { run_hook_thread(); });
}

void HookRuntime::run_hook_thread() {
  auto hook = services_.make_hook ? services_.make_hook() : nullptr;
  // A missing hook factory is treated like a failed install: the thread ends and a later spawn may
  // try again.
  Status installed = hook ? hook->install([this](const KeyEvent& e) { return low_level_keyboard_proc(e); })
                          : fail("no keyboard hook on this platform");
  if (!installed) {
    log::error(kWinTarget, "SetWindowsHookExW WH_KEYBOARD_LL failed: {}", installed.error());
    hook_thread_started_.store(false);
    return;
  }
  {
    std::lock_guard lock(threads_mu_);
    // A shutdown began during the install, so the thread leaves without running the hook loop.
    if (stopping_) {
      hook_thread_started_.store(false);
      return;
    }
    // hook_ is a raw pointer, valid only while run() executes. It is reset under the lock before
    // hook is destroyed.
    hook_ = hook.get();
  }
  log::info(kWinTarget, "Windows keyboard hook installed (hotkey_main={} win_mask=true)", serves_hotkeys_.load());
  // Blocks until stop() ends the hook loop.
  hook->run();
  {
    std::lock_guard lock(threads_mu_);
    hook_ = nullptr;
  }
  hook_thread_started_.store(false);
}

void HookRuntime::start_listener() {
  // Runs at most once per runtime. In native-hook mode the hook thread is the listener, so nothing
  // else starts.
  if (listener_started_.exchange(true)) return;
  if (should_use_native_hook()) {
    log::info(kHotkeyTarget,
              "Hotkey: WH_KEYBOARD_LL hook (Windows). Set DIKTO_USE_CALLBACK_LISTENER=1 to use the callback "
              "listener instead.");
    return;
  }
  const bool queue = hotkey::env_switch_on("DIKTO_USE_QUEUE_LISTENER");
  std::lock_guard lock(threads_mu_);
  if (stopping_) return;
  threads_.emplace_back([this, queue] { queue ? run_queue_listener() : run_callback_listener(); });
}

void HookRuntime::run_callback_listener() {
  // A failure to raise the priority is only logged; listening goes ahead.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -1) != 0) {
    log::warn(kHotkeyTarget, "SetThreadPriority(ABOVE_NORMAL) failed for the callback listener thread: {}",
              std::strerror(errno));
  }
  auto listener = services_.make_callback_listener ? services_.make_callback_listener() : nullptr;
  if (!listener) {
    log::error(kHotkeyTarget, "Error in callback listener: no listener on this platform");
    return;
  }
  auto* raw = listener.get();
  {
    std::lock_guard lock(threads_mu_);
    if (stopping_) return;
    callback_listener_ = std::move(listener);
  }
  // listen blocks until the listener stops, and the outcome is logged either way.
  Status result = raw->listen([this](const hotkey::ListenerEvent& e) { on_listener_event(e); });
  log::error(kHotkeyTarget, "Error in {} listener: {}", raw->name(), result ? "stopped" : result.error());
}

void HookRuntime::on_listener_event(const hotkey::ListenerEvent& e) {
  if (e.kind == hotkey::ListenerEvent::Kind::Other) return;
  const bool pressed = e.kind == hotkey::ListenerEvent::Kind::KeyPress;
  // Listener events carry no repeat information, so the thread's repeat flag is cleared.
  hotkey::set_current_event_repeat(false);
  engine_.update_modifiers(e.key, pressed);
  // The modifier view is kept up to date even while paused, so it is correct when hotkeys resume.
  if (!engine_.paused()) engine_.handle_key_event(e.key, pressed, false);
}

void HookRuntime::run_queue_listener() {
  auto listener = services_.make_queue_listener ? services_.make_queue_listener() : nullptr;
  if (!listener) {
    log::error(kHotkeyTarget, "Queue listener: no keyboard hook was created; hotkeys are off");
    return;
  }
  auto* raw = listener.get();
  {
    std::lock_guard lock(threads_mu_);
    if (stopping_) return;
    queue_listener_ = std::move(listener);
  }
  log::info(kHotkeyTarget, "Hotkey: queue listener in use (DIKTO_USE_QUEUE_LISTENER=1)");
  // receive returns empty once the listener stops, ending the loop. Non-keyboard events, events
  // without an ordinal and unknown keys are skipped.
  while (auto event = raw->receive()) {
    if (!event->keyboard || !event->ordinal) continue;
    auto key = hotkey::key_from_listener_ordinal(*event->ordinal);
    if (!key) continue;
    engine_.update_modifiers(*key, event->pressed);
    if (!engine_.paused()) engine_.handle_key_event(*key, event->pressed, false);
  }
}

void HookRuntime::handle_hook_event(std::uint32_t vk, bool is_press) {
  bool repeat = false;
  if (is_press) {
    // A press counts as a repeat when the previous event on this thread was a press of the same
    // vk. For example, A down then A down is a repeat, but A down, A up, A down is not.
    repeat = t_repeat.last_was_press.value_or(false) && t_repeat.vk == vk;
  }
  t_repeat = {vk, is_press};
  hotkey::set_current_event_repeat(repeat);

  const bool trace = switches_.trace && !repeat;
  if (trace) log::debug(kHotkeyTarget, "[HOOK] vk=0x{:X} is_press={} paused={}", vk, is_press, engine_.paused());
  auto key = hotkey::key_from_vk(vk);
  if (!key) {
    if (trace) log::debug(kHotkeyTarget, "[HOOK] Unknown VK code 0x{:X}, ignored", vk);
    return;
  }
  const bool paused = engine_.paused();
  engine_.update_modifiers(*key, is_press);
  if (paused) return;
  if (trace) {
    auto m = engine_.modifier_snapshot();
    log::debug(kHotkeyTarget, "[HOOK] after update_modifiers: ctrl={} alt={} shift={} meta={}", m.ctrl, m.alt,
               m.shift, m.meta);
  }
  engine_.handle_key_event(*key, is_press, repeat);
}

// ---- the hook procedure -----------------------------------------------------------

HookVerdict HookRuntime::low_level_keyboard_proc(const KeyEvent& e) {
  // Runs on every hook event, so a mask left armed without Meta held is dropped once kStaleArmMs
  // has passed.
  stale_arm_check();
  const bool injected = e.injected();
  const bool paused = engine_.paused();
  mask_diagnostics_line(e);

  if (serves_hotkeys_.load()) {
    // Injected events, including the runtime's own tagged mask keys, are never matched as hotkeys.
    if (injected) {
      if (switches_.trace) {
        log::debug(kHotkeyTarget, "[HOOK] injected vk=0x{:X} is_press={} skipped for hotkey", e.vk, e.is_down);
      }
    } else if (paused) {
      // While paused, only the modifier view is updated.
      if (auto key = hotkey::key_from_vk(e.vk)) engine_.update_modifiers(*key, e.is_down);
    } else {
      handle_hook_event(e.vk, e.is_down);
    }
  } else if (e.is_down && services_.latency_debug && services_.latency_debug() && services_.latency_trace) {
    services_.latency_trace(fmt::format("OS_key_down_0x{:X}", e.vk));
  }

  // Win keys go through the mask logic whatever the serving mode; every other key passes.
  if (e.vk == VK_LWIN || e.vk == VK_RWIN) return e.is_down ? win_key_down(e, paused) : win_key_up(e, paused);
  return HookVerdict::Pass;
}

void HookRuntime::stale_arm_check() {
  if (!armed_.load()) return;
  auto armed_at = arm_time();
  if (!armed_at) return;
  const std::uint64_t elapsed = engine_.clock().now_ms() - *armed_at;
  // armed_ is read again just before disarming, in case another thread disarmed after the first
  // check.
  if (elapsed >= kStaleArmMs && !engine_.modifier_snapshot().meta && armed_.load()) {
    apply_mask_action({false, false}, MaskAction::Disarm);
  }
}

void HookRuntime::mask_diagnostics_line(const KeyEvent& e) {
  if (switches_.diag_level <= 0) return;
  const bool tagged = e.extra_info == INJECTION_TAG;
  // Only mask-key events are logged, matched by vk, by scan code or by injection tag.
  if (e.vk != VK_MASK_KEY && e.scan_code != mask_key_scan_code() && !tagged) return;
  log::debug(kWinTarget, "[MASK-DIAG] saw_mask vk=0x{:X} scan=0x{:X} is_down={} flags=0x{:X} injected={} dikto_tag={}",
             e.vk, e.scan_code, e.is_down, e.flags, (e.flags & platform::kEventInjected) != 0, tagged);
}

HookVerdict HookRuntime::win_key_down(const KeyEvent& e, bool paused) {
  MaskState s = mask_state();
  MaskAction action = MaskAction::None;
  // At diagnostic level 1 the vk_e8 switch alone also triggers the fallback injection. Other
  // levels inject only when armed and not yet sent.
  if (switches_.diag_level == 1) {
    if (!s.mask_sent && (s.armed || switches_.vk_e8)) action = MaskAction::InjectFallback;
  } else {
    if (switches_.diag_level == 2) {
      log::debug(kWinTarget, "[MASK-DIAG] win_down armed={} mask_sent={} injected={}", s.armed, s.mask_sent,
                 e.injected());
    }
    if (s.armed && !s.mask_sent) action = MaskAction::InjectFallback;
  }
  apply_mask_action(s, action);

  // A Win-down is swallowed only when this hook serves hotkeys, hotkeys are not paused, the event
  // is physical, legacy is off, and the mask is armed with its key sent. repeat_count_ counts
  // these swallowed downs.
  if (serves_hotkeys_.load() && !paused && !e.injected() && !switches_.legacy && armed_.load() &&
      mask_sent_.load()) {
    const std::uint32_t n = repeat_count_.fetch_add(1) + 1;
    if (switches_.diag_level > 0 && n <= 3) {
      log::debug(kWinTarget, "[MASK-DIAG] swallowed armed Win-down #{} vk=0x{:X}", n, e.vk);
    }
    return HookVerdict::Swallow;
  }
  return HookVerdict::Pass;
}

HookVerdict HookRuntime::win_key_up(const KeyEvent& e, bool paused) {
  if (switches_.diag_level > 0) log::debug(kWinTarget, "[MASK-DIAG] win_up armed={}", armed_.load());
  const auto armed_at = arm_time();
  // The hold time is 0 when no arm time is recorded.
  const std::uint64_t hold_ms = armed_at ? engine_.clock().now_ms() - *armed_at : 0;
  const std::uint32_t repeats = repeat_count_.load();

  MaskState s = mask_state();
  const bool was_armed = s.armed;
  // Armed and not paused means a full disarm, which also installs parked registrations. Otherwise
  // only mask_sent is cleared, or nothing changes.
  if (s.armed && !paused) {
    apply_mask_action({false, false}, MaskAction::MaskPassWinUp);
  } else if (s.mask_sent) {
    s.mask_sent = false;
    apply_mask_action(s, MaskAction::ResetMaskSent);
  } else {
    apply_mask_action(s, MaskAction::None);
  }
  // Only the release of a Win key that was armed, not paused and physical is masked and probed.
  if (!was_armed || paused || e.injected()) return HookVerdict::Pass;

  StartMenuProbe probe;
  probe.hold_ms = hold_ms;
  probe.win_repeat_count = repeats;
  if (services_.foreground) {
    if (auto window = services_.foreground->window()) {
      probe.fg_class = window->window_class;
      probe.fg_exe = foreground_process_name(window->process_id);
    }
  }

  // In serving mode the real Win-up is swallowed and replaced by one send of the mask key down and
  // up, then a synthetic Win release, so the mask key reaches the system before the release.
  if (serves_hotkeys_.load()) {
    std::vector<SynthKey> inputs;
    push_mask_key_inputs(inputs);
    inputs.push_back(win_release_record(e.vk));
    const std::size_t sent = services_.synth->send(inputs);
    if (sent < inputs.size()) {
      log::warn(kWinTarget, "[suppress] SendInput(E8+WinUp) sent {}/{} events (err={}); Start Menu mask may fail",
                sent, inputs.size(), services_.synth->last_error());
    }
    // A partial send counts as a failure in the probe verdict.
    probe.sent_ok = sent == inputs.size();
    log::info(kWinTarget, "[win-mask] masked Win-up vk=0x{:X} via swallow + atomic E8+WinUp sent_ok={} hold_ms={} "
              "win_repeats={}", e.vk, probe.sent_ok, hold_ms, repeats);
    if (switches_.diag_level > 0) log_async_win_state("post-mask (swallow+reinject)");
    probe.path = "swallow_reinject";
    spawn_start_menu_probe(std::move(probe));
    return HookVerdict::Swallow;
  }

  // Otherwise the mask key is sent alone and the real Win-up passes through.
  probe.sent_ok = send_vk_e8();
  log::info(kWinTarget, "[win-mask] masked Win-up vk=0x{:X} via inline E8 (alternative listener, pass-through) "
            "sent_ok={} hold_ms={} win_repeats={}", e.vk, probe.sent_ok, hold_ms, repeats);
  if (switches_.diag_level > 0) log_async_win_state("post-mask (pass-through)");
  probe.path = "passthrough";
  spawn_start_menu_probe(std::move(probe));
  return HookVerdict::Pass;
}

// ---- the mask -----------------------------------------------------------------------

void HookRuntime::apply_mask_action(MaskState state, MaskAction action) {
  // Runs the action's side effects, then stores state into armed_ and mask_sent_. Disarm and
  // MaskPassWinUp ignore state and always store false.
  switch (action) {
    case MaskAction::None:
    case MaskAction::ResetMaskSent: break;
    case MaskAction::Arm: {
      state.armed = true;
      // The repeat count restarts and the arm time is recorded; both feed hold_ms and the stale
      // check.
      repeat_count_.store(0);
      {
        std::lock_guard lock(arm_time_mu_);
        arm_time_ms_ = engine_.clock().now_ms();
      }
      inject_early_mask_direct();
      break;
    }
    case MaskAction::InjectFallback:
      state.mask_sent = true;
      inject_early_mask_direct();
      break;
    case MaskAction::Disarm:
    case MaskAction::MaskPassWinUp: {
      {
        std::lock_guard lock(arm_time_mu_);
        arm_time_ms_.reset();
      }
      // The state is stored before the parked set goes in, so that a save racing
      // with the disarm is installed rather than parked again behind a stale flag.
      armed_.store(false);
      mask_sent_.store(false);
      engine_.apply_deferred_registrations();
      return;
    }
  }
  armed_.store(state.armed);
  mask_sent_.store(state.mask_sent);
}

void HookRuntime::arm_win_mask() {
  if (engine_.paused()) {
    log::debug(kWinTarget, "[win-mask] arm skipped (hotkeys paused)");
    return;
  }
  MaskState s = mask_state();
  MaskAction action = MaskAction::None;
  // Arming a mask that is already armed keeps its state and its arm time.
  if (!s.armed) {
    // Arm injects the mask key at once, so mask_sent is set together with armed.
    s = {true, true};
    action = MaskAction::Arm;
  }
  apply_mask_action(s, action);
  log::debug(kWinTarget, "[win-mask] armed (action={})", mask_action_name(action));
}

void HookRuntime::disarm_win_mask() {
  // As in the Disarm action, the flags go down before the parked registrations are applied.
  armed_.store(false);
  mask_sent_.store(false);
  {
    std::lock_guard lock(arm_time_mu_);
    arm_time_ms_.reset();
  }
  engine_.apply_deferred_registrations();
  log::debug(kWinTarget, "[win-mask] disarmed");
}

void HookRuntime::inject_early_mask_direct() {
  {
    std::lock_guard lock(threads_mu_);
    // With a hook thread running, the send is posted so that it runs on that thread; without one
    // it runs inline on the caller.
    if (hook_) {
      hook_->post([this] {
        const bool ok = send_vk_e8();
        log::info(kWinTarget, "[win-mask] early mask E8 injected while Win held sent_ok={}", ok);
      });
      return;
    }
  }
  const bool ok = send_vk_e8();
  log::info(kWinTarget, "[win-mask] early mask E8 injected directly (no hook thread) sent_ok={}", ok);
}

void HookRuntime::push_mask_key_inputs(std::vector<SynthKey>& inputs) {
  const auto vk = static_cast<std::uint16_t>(VK_MASK_KEY);
  // Legacy sends a down/up pair by vk alone; otherwise both records also carry the scan code and
  // the scan-code flag.
  if (switches_.legacy) {
    inputs.push_back({vk, 0, 0, INJECTION_TAG});
    inputs.push_back({vk, 0, platform::kSynthKeyUp, INJECTION_TAG});
    return;
  }
  const std::uint16_t scan = mask_key_scan_code();
  inputs.push_back({vk, scan, platform::kSynthScanCode, INJECTION_TAG});
  inputs.push_back({vk, scan, platform::kSynthKeyUp | platform::kSynthScanCode, INJECTION_TAG});
}

SynthKey HookRuntime::win_release_record(std::uint32_t vk) {
  const auto code = static_cast<std::uint16_t>(vk);
  if (switches_.legacy) return {code, 0, platform::kSynthKeyUp, INJECTION_TAG};
  std::uint16_t scan = services_.synth->scan_code_for(vk);
  // A zero scan code from the platform falls back to fixed codes for the right and left Win keys.
  if (scan == 0) scan = vk == VK_RWIN ? 0x5C : 0x5B;
  return {code, scan, platform::kSynthExtended | platform::kSynthKeyUp | platform::kSynthScanCode, INJECTION_TAG};
}

bool HookRuntime::send_vk_e8() {
  std::vector<SynthKey> inputs;
  push_mask_key_inputs(inputs);
  const std::size_t sent = services_.synth->send(inputs);
  if (sent < inputs.size()) {
    log::warn(kWinTarget, "[suppress] SendInput(VK_E8) sent {}/{} events (err={}); Start Menu mask may fail", sent,
              inputs.size(), services_.synth->last_error());
  }
  // True only when every record was sent.
  return sent == inputs.size();
}

void HookRuntime::release_stuck_modifiers() {
  struct Candidate {
    std::string_view name;
    std::uint32_t vk;
    bool engine_down;
  };
  const auto m = engine_.modifier_snapshot();
  const Candidate candidates[] = {
      {"LWIN", VK_LWIN, m.meta}, {"RWIN", VK_RWIN, m.meta}, {"CTRL", 0x11, m.ctrl},
      {"ALT", 0x12, m.alt},      {"SHIFT", 0x10, m.shift},
  };
  std::vector<std::string_view> names;
  std::vector<SynthKey> inputs;
  for (const Candidate& c : candidates) {
    // A modifier is released only when the OS reports it down but the engine's view has it up. Win
    // keys get the mask key before their release; the others get a tagged key-up.
    if (c.engine_down || !services_.synth->is_key_down(c.vk)) continue;
    names.push_back(c.name);
    if (c.vk == VK_LWIN || c.vk == VK_RWIN) {
      push_mask_key_inputs(inputs);
      inputs.push_back(win_release_record(c.vk));
    } else {
      inputs.push_back({static_cast<std::uint16_t>(c.vk), 0, platform::kSynthKeyUp, INJECTION_TAG});
    }
  }
  // With nothing to release, nothing is sent or logged.
  if (inputs.empty()) return;
  const std::size_t sent = services_.synth->send(inputs);
  std::string list = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("\"{}\"", names[i]);
  }
  list += "]";
  log::warn(kWinTarget, "[win-mask] pre-injection released stuck modifiers {} (sent {}/{})", list, sent,
            inputs.size());
}

void HookRuntime::log_async_win_state(std::string_view tag) {
  log::info(kWinTarget, "[win-mask] {} async Win state lwin_down={} rwin_down={}", tag,
            services_.synth->is_key_down(VK_LWIN), services_.synth->is_key_down(VK_RWIN));
}

std::string HookRuntime::foreground_process_name(std::uint32_t pid) {
  if (pid == 0 || !services_.foreground) return {};
  auto path = services_.foreground->process_image_path(pid);
  if (!path) return {};
  // Keeps only what follows the last slash or backslash; a path without separators is returned
  // whole.
  const auto slash = path->find_last_of("\\/");
  return slash == std::string::npos ? *path : path->substr(slash + 1);
}

void HookRuntime::spawn_start_menu_probe(StartMenuProbe probe) {
  auto run = std::make_shared<ProbeRun>();
  run->probe = std::move(probe);
  // The task holds only a weak pointer, so a probe that outlives the runtime does nothing.
  engine_.clock().run_after(kProbeDelaysMs[0], [self = weak_from_this(), run] {
    if (auto runtime = self.lock()) runtime->probe_check(run, 0);
  });
}

void HookRuntime::probe_check(std::shared_ptr<ProbeRun> run, std::size_t step) {
  if (services_.foreground) {
    if (auto window = services_.foreground->window()) {
      const std::string exe = foreground_process_name(window->process_id);
      const std::string lower = text::to_ascii_lower(exe);
      // Case-insensitive substring match on the exe name. The first matching shell marks the run
      // leaked and dismisses the Start menu.
      for (std::string_view shell : {"startmenuexperiencehost", "searchhost", "shellexperiencehost"}) {
        if (lower.find(shell) == std::string::npos) continue;
        run->leaked = true;
        log::warn(kFocusTarget, "[injection-focus] post_win_release: Start/search shell took focus class=\"{}\" exe=\"{}\"",
                  window->window_class, exe);
        if (services_.dismiss_start_menu) services_.dismiss_start_menu();
        break;
      }
    }
  }
  // Each step schedules the next until all four delays have run, so the verdict is logged once, at
  // the last step.
  if (step + 1 < kProbeDelaysMs.size()) {
    engine_.clock().run_after(kProbeDelaysMs[step + 1], [self = weak_from_this(), run, step] {
      if (auto runtime = self.lock()) runtime->probe_check(run, step + 1);
    });
    return;
  }
  if (!run->leaked) log::info(kWinTarget, "[win-mask] start-menu probe clean (no Start/search foreground within ~1.5s)");
  log::info(kWinTarget, "[win-mask] PROBE_VERDICT {}", probe_verdict_json(run->probe, run->leaked, switches_.legacy));
}

// ---- process-wide -------------------------------------------------------------------

namespace {
std::mutex g_runtime_mu;
// The process-wide runtime, guarded by g_runtime_mu; runtime() hands out its own shared pointer.
std::shared_ptr<HookRuntime> g_runtime;
}  // namespace

void set_runtime(std::shared_ptr<HookRuntime> runtime) {
  std::lock_guard lock(g_runtime_mu);
  g_runtime = std::move(runtime);
}

std::shared_ptr<HookRuntime> runtime() {
  std::lock_guard lock(g_runtime_mu);
  return g_runtime;
}

void release_stuck_modifiers() {
  // Does nothing before install_runtime.
  if (auto r = runtime()) r->release_stuck_modifiers();
}

std::shared_ptr<HookRuntime> install_runtime(HookServices services) {
  auto& engine = hotkey::engine();
  auto rt = std::make_shared<HookRuntime>(engine, std::move(services), HookSwitches::from_environment());
  // The runtime becomes the engine's host, and the reset starts registrations and flags empty on
  // the steady clock.
  engine.reset(hotkey::steady_clock(), rt, hotkey::HOTKEY_TRACE());
  set_runtime(rt);
  return rt;
}

}  // namespace dikto::hotkey
