/*
 * Implements the hotkey matcher. Key events enter through handle_key_event, which repairs stale
 * modifier flags. It then cancels a held modifier-only chord, runs the Escape action, or activates
 * the first matching registration, all under reg_mu_. Registrations are sorted by modifier count,
 * so the most specific chord is tried first. A modifier-only chord contained in a larger one
 * activates only after a debounce run on the clock. A generation counter, bumped by every install
 * and reset, lets a debounce that outlives its list give up. Lists that arrive while the host's
 * Win mask is armed are parked until apply_deferred_registrations installs them.
 */
#include "hotkey/engine.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace dikto::hotkey {
namespace {

constexpr std::string_view kTarget = "dikto_voice::hotkey";

// Used until a real host is wired. Every key reads as down, so repair_stuck_modifiers never clears
// a flag, and the native hook is reported as in use.
class NullHost final : public EngineHost {
 public:
  bool key_down_now(std::uint32_t) override { return true; }
  void arm_win_mask() override {}
  void disarm_win_mask() override {}
  bool win_mask_armed() override { return false; }
  void spawn_hook_thread(bool) override {}
  void start_listener() override {}
  bool should_use_native_hook() override { return true; }
};

// Auto-repeat flag of the event being handled on this thread, set before handle_key_event reads
// it.
thread_local bool t_event_repeat = false;

// A modifier-only chord (no key) never equals a released key here.
bool same_key(const ParsedHotkey& chord, KeyCode key) { return chord.key && *chord.key == key; }

}  // namespace

std::shared_ptr<EngineHost> null_engine_host() {
  static const std::shared_ptr<EngineHost> host = std::make_shared<NullHost>();
  return host;
}

Engine::Engine() : clock_(steady_clock()), host_(null_engine_host()) {}

void Engine::reset(std::shared_ptr<Clock> clock, std::shared_ptr<EngineHost> host, bool trace) {
  {
    std::lock_guard lock(reg_mu_);
    regs_.clear();
  }
  {
    std::lock_guard lock(deferred_mu_);
    deferred_.reset();
  }
  {
    std::lock_guard lock(escape_mu_);
    escape_.reset();
  }
  // Any debounce already scheduled then sees a mismatched generation and clears its pending flag
  // instead of firing.
  generation_.fetch_add(1);  // a debounce still waiting gives up
  for (auto* flag : {&hotkey_active_, &paused_, &ctrl_, &alt_, &shift_, &meta_, &escape_armed_}) flag->store(false);
  trace_ = trace;
  // A null clock or host falls back to the process-wide defaults, so clock_ and host_ are never
  // null.
  clock_ = clock ? std::move(clock) : steady_clock();
  host_ = host ? std::move(host) : null_engine_host();
}

void Engine::set_registrations(Registrations list) {
  // Bumped before the swap, so debounces scheduled against the old list abandon.
  generation_.fetch_add(1);
  // stable_sort keeps the given order among chords with equal modifier counts. With more modifiers
  // first, Ctrl+Shift is tried before Ctrl, so the first match in handle_press is the most
  // specific.
  std::stable_sort(list.begin(), list.end(), [](const HotkeyRegistration& a, const HotkeyRegistration& b) {
    return a.chord.modifier_count() > b.chord.modifier_count();
  });
  Registrations old;
  {
    std::lock_guard lock(reg_mu_);
    // The previous list's callbacks and flags live on in old and are released only after the lock
    // is dropped.
    old = std::exchange(regs_, std::move(list));
  }
  // The old list is dropped outside the lock.
}

void Engine::ensure_hook_thread(const Registrations& list) {
  // Any Meta chord needs the hook thread for the Win mask; the argument says whether that thread
  // also feeds hotkeys.
  bool any_meta = std::any_of(list.begin(), list.end(), [](const auto& r) { return r.chord.meta; });
  if (any_meta) {
    host_->spawn_hook_thread(host_->should_use_native_hook());
  } else if (host_->should_use_native_hook()) {
    host_->spawn_hook_thread(true);
  }
}

void Engine::update_registrations(Registrations list) {
  // While the mask is armed the list is parked, to be installed when the mask is disarmed.
  if (host_->win_mask_armed()) {
    defer_registrations(std::move(list));
    return;
  }
  ensure_hook_thread(list);
  set_registrations(std::move(list));
  host_->start_listener();
}

void Engine::defer_registrations(Registrations list) {
  ensure_hook_thread(list);
  {
    std::lock_guard lock(deferred_mu_);
    // A newer parked list replaces an older one, so only the last is ever applied.
    deferred_ = std::move(list);
  }
  log::debug(kTarget, "[hotkey] deferred registration update");
}

void Engine::apply_deferred_registrations() {
  std::optional<Registrations> parked;
  {
    std::lock_guard lock(deferred_mu_);
    // The swap empties deferred_, so a second call finds nothing and returns.
    parked.swap(deferred_);
  }
  if (!parked) return;
  set_registrations(std::move(*parked));
  host_->start_listener();
}

bool Engine::has_deferred_registrations() {
  std::lock_guard lock(deferred_mu_);
  return deferred_.has_value();
}

std::vector<std::string_view> Engine::registration_ids() {
  std::lock_guard lock(reg_mu_);
  std::vector<std::string_view> ids;
  for (const auto& r : regs_) ids.push_back(r.id);
  return ids;
}

void Engine::reset_dictation_registrations() {
  std::size_t count = 0;
  {
    std::lock_guard lock(reg_mu_);
    for (auto& r : regs_) {
      if (!r.is_dictation) continue;
      // Only registrations left active or pending are cleared and counted.
      if (r.active->load() || r.pending->load()) {
        r.active->store(false);
        r.pending->store(false);
        ++count;
      }
    }
  }
  if (count > 0) {
    log::info(kTarget, "reset_dictation_registrations: cleared {} stuck dictation registration(s)", count);
  }
}

void Engine::update_modifiers(KeyCode key, bool is_press) {
  const auto modifier = modifier_of(key);
  // Keys that are not modifiers leave the modifier view unchanged.
  if (!modifier) return;
  switch (*modifier) {
    case Modifier::Ctrl: ctrl_.store(is_press); break;
    case Modifier::Alt: alt_.store(is_press); break;
    case Modifier::Shift: shift_.store(is_press); break;
    case Modifier::Meta: meta_.store(is_press); break;
  }
}

// Exact match: a Ctrl chord does not match while Ctrl and Shift are both held.
bool Engine::modifiers_match(const ParsedHotkey& chord) const {
  return ctrl_.load() == chord.ctrl && alt_.load() == chord.alt && shift_.load() == chord.shift &&
         meta_.load() == chord.meta;
}

ModifierSnapshot Engine::modifier_snapshot() const {
  return {ctrl_.load(), alt_.load(), shift_.load(), meta_.load()};
}

void Engine::clear_hotkey_active(KeyCode key, std::string_view why) {
  // While Meta is still held the flag is kept set, whatever the reason given.
  if (meta_.load()) {
    if (hotkey_active_.load()) {
      log::debug(kTarget,
                 "[hotkey] HOTKEY_ACTIVE kept ({}) meta still pressed key={} \u2014 preserving Start-Menu mask window",
                 why, key);
    }
    return;
  }
  // exchange logs only when the flag was actually set.
  if (hotkey_active_.exchange(false)) log::debug(kTarget, "[hotkey] HOTKEY_ACTIVE cleared ({}) key={}", why, key);
}

void Engine::set_escape_callback(HotkeyCallback callback) {
  std::lock_guard lock(escape_mu_);
  escape_ = std::move(callback);
}

void Engine::handle_key_event(KeyCode key, bool is_press, bool is_repeat) {
  if (is_press) {
    handle_press(key, is_repeat);
  } else {
    handle_release(key);
  }
}

void Engine::repair_stuck_modifiers(KeyCode pressed) {
  struct Group {
    Modifier modifier;
    std::atomic<bool>* flag;
    std::uint32_t left_vk;
    std::uint32_t right_vk;
  };
  // Each modifier with its left and right virtual keys as the host reports them.
  const Group groups[] = {{Modifier::Ctrl, &ctrl_, 0xA2, 0xA3},
                          {Modifier::Shift, &shift_, 0xA0, 0xA1},
                          {Modifier::Alt, &alt_, 0xA4, 0xA5},
                          {Modifier::Meta, &meta_, 0x5B, 0x5C}};
  const auto own = modifier_of(pressed);
  for (const Group& g : groups) {
    // The pressed key's own modifier is skipped. Any other flag is cleared only when the host
    // reports neither of its two keys down.
    if (own == g.modifier || !g.flag->load()) continue;
    if (!host_->key_down_now(g.left_vk) && !host_->key_down_now(g.right_vk)) g.flag->store(false);
  }
}

bool Engine::has_larger_modifier_only_chord(const ParsedHotkey& chord) const {
  // The caller holds reg_mu_. The result is true when another modifier-only registration has
  // strictly more modifiers and includes every modifier of chord. For example, Ctrl is contained
  // in Ctrl+Shift, so Ctrl must wait.
  return std::any_of(regs_.begin(), regs_.end(), [&](const HotkeyRegistration& other) {
    const ParsedHotkey& o = other.chord;
    return !o.key && o.modifier_count() > chord.modifier_count() && (o.ctrl || !chord.ctrl) &&
           (o.alt || !chord.alt) && (o.shift || !chord.shift) && (o.meta || !chord.meta);
  });
}

void Engine::handle_press(KeyCode key, bool is_repeat) {
  // The repair runs on a first press only, not on auto-repeats.
  if (!is_repeat) repair_stuck_modifiers(key);
  std::unique_lock lock(reg_mu_);

  // Typing a key while a modifier-only chord is held cancels that chord.
  if (!is_modifier(key)) {
    // Only the first active modifier-only chord is cancelled, and the press goes no further.
    for (auto& r : regs_) {
      if (r.chord.key || !r.active->load()) continue;
      r.active->store(false);
      r.pending->store(false);
      if (r.is_dictation) clear_hotkey_active(key, "cancel");
      if (r.cancel) (*r.cancel)();
      return;
    }
  }

  // Escape runs the global action only when armed, not repeated, and with no registration active;
  // otherwise it falls through to normal matching.
  if (!is_repeat && key == Key::Escape && escape_armed_.load()) {
    bool any_active = std::any_of(regs_.begin(), regs_.end(), [](const auto& r) { return r.active->load(); });
    if (!any_active) {
      // The registration lock is dropped first, and the callback is copied under escape_mu_ so it
      // runs with no engine lock held.
      lock.unlock();
      HotkeyCallback callback;
      {
        std::lock_guard escape_lock(escape_mu_);
        callback = escape_;
      }
      if (callback) (*callback)();
      return;
    }
  }

  const bool trace_all = trace_ && !is_repeat;
  for (auto& r : regs_) {
    const ParsedHotkey& c = r.chord;
    // A key chord matches only its own key. A modifier-only chord matches a press of any modifier,
    // as long as the full modifier set now equals the chord.
    const bool matches = (c.key ? *c.key == key : is_modifier(key)) && modifiers_match(c);
    const bool activated = matches && !r.active->load();
    if ((activated || trace_all) && log::enabled(log::Level::Debug)) {
      log::debug(kTarget, "[APPLY] reg target: ctrl={} alt={} shift={} meta={} main_key={} => activated={}", c.ctrl,
                 c.alt, c.shift, c.meta, optional_key_name(c.key), activated);
    }
    if (!activated) continue;

    // With Ctrl and Ctrl+Shift registered, pressing Ctrl schedules a debounce. If Shift follows
    // within 90 ms, Ctrl+Shift is tried first and activates, and Ctrl's debounce then finds the
    // modifiers no longer match. A repeat press while pending returns without scheduling again.
    if (!c.key && has_larger_modifier_only_chord(c)) {
      if (r.pending->exchange(true)) return;
      if (c.meta) host_->arm_win_mask();
      // The task copies the shared flags, callback and chord rather than referring to r, so
      // replacing the list cannot leave it dangling. The generation captured here is compared when
      // the task runs.
      clock_->run_after(kDebounceMs, [this, active = r.active, pending = r.pending, press = r.press, chord = c,
                                      generation = generation_.load(), is_dictation = r.is_dictation] {
        run_debounced_activation(active, pending, press, chord, generation, is_dictation);
      });
      return;
    }

    // Immediate path: the chord is unique or has no larger modifier-only chord, so it activates
    // now.
    r.pending->store(false);
    r.active->store(true);
    if (r.is_dictation) {
      hotkey_active_.store(true);
      if (log::enabled(log::Level::Debug)) {
        log::debug(kTarget, "[hotkey] HOTKEY_ACTIVE set (immediate) target ctrl={} shift={} meta={} main_key={}",
                   c.ctrl, c.shift, c.meta, optional_key_name(c.key));
      }
    }
    if (c.meta) host_->arm_win_mask();
    if (r.press) (*r.press)();
    // At most one registration activates per press.
    return;
  }
}

void Engine::handle_release(KeyCode key) {
  std::lock_guard lock(reg_mu_);
  for (auto& r : regs_) {
    // Any modifier-only chord whose modifiers no longer match loses a pending debounce, even when
    // it was never active.
    if (!r.chord.key && !modifiers_match(r.chord)) r.pending->store(false);
  }
  for (auto& r : regs_) {
    if (!r.active->load()) continue;
    // A key chord is released by its own key; a modifier-only chord by any change that breaks the
    // exact modifier match. Only the first released active registration is handled per event.
    const bool released = r.chord.key ? same_key(r.chord, key) : !modifiers_match(r.chord);
    if (!released) continue;
    r.active->store(false);
    r.pending->store(false);
    if (r.is_dictation) clear_hotkey_active(key, "release");
    if (r.release) (*r.release)();
    return;
  }
}

void Engine::run_debounced_activation(SharedFlag active, SharedFlag pending, HotkeyCallback press,
                                      ParsedHotkey chord, std::uint64_t generation, bool is_dictation) {
  // A stale generation means the list was replaced or reset after this task was scheduled.
  if (generation_.load() != generation) {
    pending->store(false);
    return;
  }
  // pending cleared by a release or a reset means the chord was let go in time.
  if (!pending->load()) return;
  if (paused_.load()) {
    pending->store(false);
    if (chord.meta) host_->disarm_win_mask();
    return;
  }
  // The press fires only if the exact modifiers are still held and nothing already activated this
  // registration.
  if (modifiers_match(chord) && !active->load()) {
    active->store(true);
    if (is_dictation) {
      hotkey_active_.store(true);
      log::debug(kTarget, "[hotkey] HOTKEY_ACTIVE set (after {}ms debounce) target ctrl={} shift={} meta={}",
                 kDebounceMs, chord.ctrl, chord.shift, chord.meta);
    }
    if (chord.meta) host_->arm_win_mask();
    if (press) (*press)();
  } else {
    if (is_dictation) {
      log::debug(kTarget,
                 "[hotkey] debounced activation aborted (modifiers no longer match or already active) target "
                 "ctrl={} shift={} meta={}",
                 chord.ctrl, chord.shift, chord.meta);
    }
    if (chord.meta) host_->disarm_win_mask();
  }
  // Every path past the paused check ends with pending cleared.
  pending->store(false);
}

// Built on first use, with the steady clock and the null host.
Engine& engine() {
  static Engine instance;
  return instance;
}

void set_current_event_repeat(bool is_repeat) { t_event_repeat = is_repeat; }
bool current_event_repeat() { return t_event_repeat; }

void set_registrations(Registrations list) { engine().set_registrations(std::move(list)); }
void update_registrations(Registrations list) { engine().update_registrations(std::move(list)); }
void defer_registrations(Registrations list) { engine().defer_registrations(std::move(list)); }
void apply_deferred_registrations() { engine().apply_deferred_registrations(); }
void reset_dictation_registrations() { engine().reset_dictation_registrations(); }
void handle_key_event(KeyCode key, bool is_press) {
  // Releases are never reported as repeats; the repeat flag counts only for presses.
  engine().handle_key_event(key, is_press, is_press && current_event_repeat());
}
void update_modifiers(KeyCode key, bool is_press) { engine().update_modifiers(key, is_press); }
bool modifiers_match(const ParsedHotkey& chord) { return engine().modifiers_match(chord); }
ModifierSnapshot modifier_snapshot() { return engine().modifier_snapshot(); }
void clear_hotkey_active(KeyCode key, std::string_view why) { engine().clear_hotkey_active(key, why); }
void set_escape_callback(HotkeyCallback callback) { engine().set_escape_callback(std::move(callback)); }
void set_escape_cancel_armed(bool armed) { engine().set_escape_cancel_armed(armed); }
void set_hotkeys_paused(bool paused) { engine().set_paused(paused); }
bool hotkeys_paused() { return engine().paused(); }

}  // namespace dikto::hotkey
