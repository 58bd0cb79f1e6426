/*
 * Runs overlay recovery as Boost.Asio coroutines that hold only a weak_ptr to AppState across
 * waits. Each pause drops the strong reference and relocks afterwards, so a run or the watchdog
 * ends quietly once the state is gone. A run first redraws the window. If the page heartbeat is
 * still stale 5 s later, it escalates to a hide-and-show, and after another 5 s to the reload
 * tier, which count_reload_attempt limits. The generation counter lets a newer schedule_recovery
 * call stop older runs at their checkpoints, and the watchdog reaches runs only through the
 * installed overlay service.
 */
#include "overlay/recovery.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "overlay/liveness.hpp"
#include "overlay/overlay_core.hpp"
#include "overlay/placement.hpp"
#include "overlay/probe.hpp"
#include "overlay/visibility.hpp"
#include "overlay/window_integration.hpp"
#include "platform/notification.hpp"
#include "platform/window_host.hpp"

namespace dikto::overlay {
namespace {

namespace asio = boost::asio;
using StatePtr = std::shared_ptr<state::AppState>;

constexpr std::string_view kRecoveryTarget = "dikto_voice::overlay_core";

template <class T>
T guarded_copy(state::Guarded<T>& guarded) {
  std::lock_guard lock(guarded.mu);
  return guarded.value;
}

bool run_superseded(const state::AppState& s, std::uint64_t generation) {
  // True once a later schedule_recovery has moved the counter past this run's number.
  return s.recovery_generation->load() != generation;
}

// A dictation runs: the microphone records, or the state (when its lock is
// free) is not Idle.
bool dictation_in_progress(state::AppState& s) { return s.is_recording->load() || !dictation_idle(s); }

bool page_heartbeat_stale(state::AppState& s) {
  // The heartbeat timestamps and now come from overlay_waits' millisecond clock, so the two can be
  // compared directly.
  return heartbeat_stale(guarded_copy(*s.last_heartbeat_at), s.overlay_waits->now_ms());
}

// The pause of a run that does not keep the state alive: null when the state
// went meanwhile.
// (By reference: a caller awaits it at once, and g++ 12 mishandles
// temporaries in a co_await expression.)
asio::awaitable<StatePtr> pause_then_lock(async::Waits& waits, const std::weak_ptr<state::AppState>& weak,
                                          std::uint64_t ms) {
  co_await waits.pause_ms(ms);
  co_return weak.lock();
}

// The monitor layout as the run sees it: stored, and a new one makes the next
// placement start afresh.
void refresh_fingerprint(state::AppState& s) {
  const std::optional<std::uint64_t> fingerprint = monitor_layout_fingerprint(s);
  // Without a fingerprint, the stored one is kept as it is.
  if (!fingerprint) return;
  bool changed = false;
  {
    std::lock_guard lock(s.monitor_fingerprint->mu);
    changed = s.monitor_fingerprint->value != *fingerprint;
    s.monitor_fingerprint->value = *fingerprint;
  }
  // Called after the lock is released, so forget_last_placement never runs under the fingerprint
  // mutex.
  if (changed) forget_last_placement(s);
}

void resize_to_current(state::AppState& s) {
  // overlay_size stores the size as a number; the cast turns it back into the enum.
  const auto size = static_cast<state::OverlaySize>(s.overlay_size->load());
  (void)resize_overlay(s, size);
}

// The hide of a hide-and-show, traced; the caller then gives the window 50 ms
// to go. False when the window is missing (nothing to wait for).
bool hide_for_cycle(state::AppState& s, std::string_view detail) {
  auto window = s.app->window(platform::kOverlayWindow);
  if (!window) return false;
  write_probe_trace(s, "hide", detail);
  (void)window->hide();
  return true;
}

// The watchdog's requests go through the installed service, at once.
void request_recovery(state::AppState& s, const char* trigger) {
  // Requests run with delay 0; with no service installed, the request is dropped.
  if (auto overlay = s.overlay.get()) overlay->schedule_recovery(trigger, 0);
}

void log_final(std::string_view trigger, bool pre_visible, bool post_visible, std::uint64_t ms) {
  log::info(kRecoveryTarget, "overlay_recovery trigger={} pre_visible={} post_visible={} duration_ms={}", trigger,
            pre_visible, post_visible, ms);
}

// Step 20 of a run: reload the page, or give up and tell the user.
asio::awaitable<void> reload_tier(const std::weak_ptr<state::AppState>& weak, std::uint32_t attempt) {
  StatePtr s = weak.lock();
  if (!s) co_return;
  // Attempts 1 and 2 reload the page; from the third on, the user gets the restart notice instead.
  if (attempt >= 3) {
    if (auto notifier = s->notification_app->try_state<platform::Notifier>()) {
      (void)platform::show_notification(*notifier, kRestartNotice);
    }
    log::error(kRecoveryTarget, "overlay_recovery_failed reason=max_reload_attempts");
    co_return;
  }
  auto window = s->app->window(platform::kOverlayWindow);
  if (!window) co_return;
  log::warn(kRecoveryTarget, "overlay_recovery tier=reload_webview attempt={}", attempt);
  if (Status reloaded = window->eval("location.reload()"); !reloaded) {
    log::warn(kRecoveryTarget, "overlay webview reload failed: {}", reloaded.error());
    co_return;
  }
  // The window handle and the state are released before the pause, so a suspended coroutine keeps
  // neither alive. waits was copied first because *s is gone during the wait.
  window.reset();
  const std::shared_ptr<async::Waits> waits = s->overlay_waits;
  s.reset();
  s = co_await pause_then_lock(*waits, weak, kAfterReloadMs);
  if (!s) co_return;
  reset_overlay_state(*s);
  // Uses the current generation, which may be newer than the one of the run that reloaded.
  emit_overlay_recover(*s, s->recovery_generation->load());
}

}  // namespace

bool heartbeat_stale(std::optional<state::OverlayInstant> last, state::OverlayInstant now) {
  // The comparison is strict: with last 1000, now 6001 is stale but 6000 is not. A heartbeat later
  // than now counts as fresh.
  return last && now > *last && now - *last > kHeartbeatStaleMs;
}

std::optional<std::uint32_t> count_reload_attempt(state::AppState& s, state::OverlayInstant now) {
  {
    std::lock_guard lock(s.recovery_last_at->mu);
    // The 30 s spacing check comes first and leaves the counter alone, so a refused call does not
    // use up one of the hour's attempts.
    if (reloaded_recently(s.recovery_last_at->value, now)) return std::nullopt;
    s.recovery_last_at->value = now;
  }
  {
    std::lock_guard lock(s.recovery_window_start->mu);
    const state::OverlayInstant start = s.recovery_window_start->value;
    // A start later than now leaves the window untouched. Otherwise, an hour since its start opens
    // a new window and zeroes the count.
    if (now >= start && now - start >= kReloadWindowMs) {
      s.recovery_window_start->value = now;
      s.recovery_reloads->store(0);
    }
  }
  std::uint32_t attempts = s.recovery_reloads->load();
  // Increments without a lock: a failed compare-exchange reloads attempts with the current value
  // and retries. At the 32-bit maximum it returns that value without incrementing.
  do {
    if (attempts == std::numeric_limits<std::uint32_t>::max()) return attempts;
  } while (!s.recovery_reloads->compare_exchange_weak(attempts, attempts + 1));
  // For example, with 1 attempt counted this hour, attempts reads 1, stores 2 and returns 2.
  return attempts + 1;
}

void schedule_recovery(const StatePtr& s, std::string trigger, std::uint64_t delay_ms) {
  // fetch_add returns the old value, so the run gets the new one. With the counter at 4, this run
  // is generation 5, and any run holding 4 is now superseded.
  const std::uint64_t generation = s->recovery_generation->fetch_add(1) + 1;
  // The shared_ptr converts to the coroutine's weak_ptr parameter, so the spawned run does not
  // keep the state alive.
  s->app->runtime().spawn(overlay_recovery(s, std::move(trigger), delay_ms, generation));
}

asio::awaitable<void> overlay_recovery(std::weak_ptr<state::AppState> weak, std::string trigger,
                                       std::uint64_t delay_ms, std::uint64_t generation) {
  StatePtr s = weak.lock();
  if (!s) co_return;
  const std::shared_ptr<async::Waits> waits = s->overlay_waits;
  if (delay_ms > 0) {
    // The strong pointer is dropped during the initial delay as well, so a pending run never
    // extends the state's life.
    s.reset();
    s = co_await pause_then_lock(*waits, weak, delay_ms);
    if (!s) co_return;
  }
  // t0 is taken after the delay, so duration_ms covers only the run's own work.
  const std::uint64_t t0 = waits->now_ms();
  if (run_superseded(*s, generation)) co_return;

  const bool pre_visible = overlay_is_visible(*s);
  // While dictating, the run only restores the window and returns before the state reset and
  // heartbeat checks. This leaves the dictation's pill state untouched.
  const bool guard = dictation_in_progress(*s);
  if (!guard) cancel_idle_peek(*s);
  refresh_fingerprint(*s);
  (void)show_overlay_inner(*s, true);
  // The first show left the window hidden, so it hides, waits 50 ms and shows again. When the
  // window is missing, there is no pause.
  if (!overlay_is_visible(*s)) {
    if (hide_for_cycle(*s, "recovery-not-visible")) {
      s.reset();
      s = co_await pause_then_lock(*waits, weak, kHideShowGapMs);
      if (!s) co_return;
    }
    (void)show_overlay_inner(*s, true);
  }
  (void)reassert_topmost(*s);
  if (trigger_reasserts_transparency(trigger)) reassert_transparency(*s, trigger);
  resize_to_current(*s);
  nudge_overlay_window(*s);
  if (guard) {
    log::info(kRecoveryTarget,
              "overlay_recovery trigger={} recording_guard=true pre_visible={} post_visible={} duration_ms={}",
              trigger, pre_visible, overlay_is_visible(*s), waits->now_ms() - t0);
    co_return;
  }
  reset_overlay_state(*s);
  emit_overlay_recover(*s, generation);

  s.reset();
  s = co_await pause_then_lock(*waits, weak, kRecoveryCheckMs);
  if (!s) co_return;
  // Escalation needs all four conditions: still the newest run, no dictation, the window visible,
  // and a heartbeat more than 5 s old after the redraw.
  const bool escalate = !run_superseded(*s, generation) && !dictation_in_progress(*s) && overlay_is_visible(*s) &&
                        page_heartbeat_stale(*s);
  if (escalate) {
    log::info(kRecoveryTarget, "overlay_recovery_escalation reason=heartbeat_stale generation={}", generation);
    if (hide_for_cycle(*s, "recovery-escalation")) {
      s.reset();
      s = co_await pause_then_lock(*waits, weak, kHideShowGapMs);
      if (!s) co_return;
    }
    (void)show_overlay_inner(*s, true);
    resize_to_current(*s);
    nudge_overlay_window(*s);
    emit_overlay_recover(*s, generation);
    s.reset();
    s = co_await pause_then_lock(*waits, weak, kRecoveryCheckMs);
    if (!s) co_return;
    const bool reload = !run_superseded(*s, generation) && page_heartbeat_stale(*s) && overlay_is_visible(*s) &&
                        !dictation_in_progress(*s);
    if (reload) {
      // None when the previous attempt was under 30 s ago; then nothing is reloaded, and the run
      // goes on to its final log line.
      if (std::optional<std::uint32_t> attempt = count_reload_attempt(*s, waits->now_ms())) {
        s.reset();
        // s is released first because reload_tier locks its own pointer and pauses; relocking
        // afterwards lets the final log line read the window's visibility.
        co_await reload_tier(weak, *attempt);
        s = weak.lock();
        if (!s) co_return;
      }
    }
  }
  log_final(trigger, pre_visible, overlay_is_visible(*s), waits->now_ms() - t0);
}

void recovery_watchdog_pass(state::AppState& s) {
  // Dictation blocks every check, the stuck-peek reap included.
  if (dictation_in_progress(s)) return;
  bool enabled = false;
  bool onboarded = false;
  config::OverlayIdleBehavior behavior = config::OverlayIdleBehavior::Visible;
  {
    // try_lock means busy settings skip this pass instead of waiting for them; the next pass comes
    // 30 s later.
    auto store = s.config->try_lock();
    if (!store) return;
    const config::AppConfig& settings = (*store)->config;
    enabled = settings.dictation_enabled;
    onboarded = settings.onboarding_complete;
    behavior = settings.overlay_idle_behavior;
  }
  const bool peek = s.peek_active->load();
  const state::OverlayInstant now = s.overlay_waits->now_ms();

  // Reaping applies only to the two hidden idle behaviours; a peek under Visible or Faded is never
  // reaped here.
  const bool hides_when_idle = behavior == config::OverlayIdleBehavior::Hidden ||
                               behavior == config::OverlayIdleBehavior::HiddenWithPeek;
  if (hides_when_idle && peek) {
    const std::optional<state::OverlayInstant> started = guarded_copy(*s.peek_started_at);
    // For example, a peek started at 20000 is reaped at now 30000 after 10000 ms. A start later
    // than now is ignored.
    if (started && now >= *started && now - *started >= kPeekStuckMs) {
      log::warn(kRecoveryTarget, "overlay_idle_peek stuck past 10s \xE2\x80\x94 reaping");
      cancel_idle_peek(s);
      std::optional<config::AppConfig> settings;
      // Settings are copied under a second try_lock. If they are busy, the peek is still cancelled
      // but no idle state is set.
      if (auto store = s.config->try_lock()) settings = config::clone_app_config((*store)->config);
      if (settings) set_overlay_state(s, build_idle_overlay_state(s, *settings, s.target_is_sensitive->load()));
      return;
    }
  }

  const bool shows_when_idle = behavior == config::OverlayIdleBehavior::Visible ||
                               behavior == config::OverlayIdleBehavior::Faded;
  // Under the hidden idle behaviours, the pill is checked only while a peek shows it.
  if (!enabled || !onboarded || !(shows_when_idle || peek)) return;

  const std::optional<std::uint64_t> fingerprint = monitor_layout_fingerprint(s);
  const bool visible = overlay_is_visible(s);
  // A changed layout is not stored here; the run's refresh_fingerprint stores it.
  if ((fingerprint && *fingerprint != guarded_copy(*s.monitor_fingerprint)) || !visible) {
    request_recovery(s, "watchdog");
    return;
  }
  if (const std::optional<state::OverlayInstant> last = guarded_copy(*s.last_heartbeat_at);
      heartbeat_stale(last, now)) {
    // *last is present here, because heartbeat_stale is false without a heartbeat.
    log::warn(kRecoveryTarget, "overlay_recovery_watchdog reason=heartbeat_stale elapsed_secs={}",
              (now - *last) / 1000);
    // There is no return here, so the pill check below can request another run, which then becomes
    // the newest generation.
    request_recovery(s, "heartbeat_stale");
  }
  bool pill_lost = false;
  {
    std::lock_guard lock(s.pill_presence_at->mu);
    const std::optional<state::OverlayInstant> since = s.pill_presence_at->value;
    if (since && now >= *since && now - *since >= kPillLostMs) {
      // Clearing the timestamp makes each loss report only once, until the timestamp is set again.
      s.pill_presence_at->value.reset();
      pill_lost = true;
    }
  }
  if (pill_lost) {
    log::warn(kRecoveryTarget, "overlay_recovery_watchdog reason=pill_dom_lost");
    request_recovery(s, "pill_dom_lost");
  }
}

void start_recovery_watchdog(const StatePtr& s) {
  // Storing the layout first gives the first watchdog pass a baseline to compare against.
  if (const std::optional<std::uint64_t> fingerprint = monitor_layout_fingerprint(*s)) {
    std::lock_guard lock(s->monitor_fingerprint->mu);
    s->monitor_fingerprint->value = *fingerprint;
  }
  s->app->runtime().spawn(overlay_recovery_watchdog(s));
}

asio::awaitable<void> overlay_recovery_watchdog(std::weak_ptr<state::AppState> weak) {
  std::shared_ptr<async::Waits> waits;
  if (StatePtr s = weak.lock()) waits = s->overlay_waits;
  if (!waits) co_return;
  while (true) {
    // A pass runs every 30 s, the first one 30 s after start.
    StatePtr s = co_await pause_then_lock(*waits, weak, kWatchdogPeriodMs);
    if (!s) co_return;
    recovery_watchdog_pass(*s);
  }
}

asio::awaitable<void> await_frontend_ready(std::weak_ptr<state::AppState> weak) {
  std::shared_ptr<async::Waits> waits;
  if (StatePtr s = weak.lock()) waits = s->overlay_waits;
  if (!waits) co_return;
  StatePtr s = co_await pause_then_lock(*waits, weak, kFrontendReadyWaitMs);
  // exchange reads and sets the flag in one atomic step. If the page already set it, nothing is
  // shown here; otherwise this fallback claims it.
  if (!s || s->overlay_frontend_ready->exchange(true)) co_return;
  log::warn(kRecoveryTarget, "overlay_frontend_ready timed out after 8000ms; mapping overlay anyway");
  if (Status shown = show_overlay_inner(*s, false); !shown) {
    log::warn(kRecoveryTarget, "overlay fallback show failed: {}", shown.error());
  }
}

}  // namespace dikto::overlay
