/*
 * Drives the hotkey Engine directly with a manual clock and a FakeHost, checking chord matching,
 * the debounce that lets a larger chord win over its modifier-only subset, Windows-key mask
 * arming, cancellation by typing, stuck-modifier repair, Escape handling, deferred registration
 * updates and hook-thread choice. FakeHost counts mask arms and disarms, listener starts and hook
 * spawns, and answers key_down_now from a scripted set. EngineTest feeds keys as a listener would,
 * modifiers first and then the matcher, and callbacks append "press:", "release:" or "cancel:"
 * plus the id to calls, which take_calls drains. Debounce waits run only when the ManualClock is
 * advanced.
 */
#include "hotkey/engine.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/log_capture.hpp"
#include "printers.hpp"

namespace dikto::hotkey {
namespace {

// Records what the engine asks of its host; physical keys are scripted.
class FakeHost : public EngineHost {
 public:
  std::set<std::uint32_t> down;  // virtual keys the keyboard reports down
  bool all_down = true;          // until a test scripts the physical state
  bool armed = false;
  bool native = true;
  int arms = 0, disarms = 0, listener_starts = 0;
  std::vector<bool> hook_spawns;

  // While all_down is true every key reads as down, so no modifier looks stuck and nothing is
  // repaired.
  bool key_down_now(std::uint32_t vk) override { return all_down || down.count(vk) > 0; }
  void arm_win_mask() override {
    ++arms;
    armed = true;
  }
  void disarm_win_mask() override {
    ++disarms;
    armed = false;
  }
  bool win_mask_armed() override { return armed; }
  // Records the flag of each spawn so tests can compare the sequence of spawns.
  void spawn_hook_thread(bool serves) override { hook_spawns.push_back(serves); }
  void start_listener() override { ++listener_starts; }
  bool should_use_native_hook() override { return native; }
};

class EngineTest : public ::testing::Test {
 public:
  void SetUp() override { engine.reset(clock, host, /*trace=*/false); }

  // The chord text must parse, since the result is dereferenced unchecked; registrations default
  // to dictation with a cancel callback.
  HotkeyRegistration reg(std::string_view id, std::string_view text, bool dictation = true, bool with_cancel = true) {
    HotkeyRegistration r;
    r.id = id;
    r.chord = *parse_hotkey(text);
    r.is_dictation = dictation;
    r.press = make_callback([this, id] { calls.push_back("press:" + std::string(id)); });
    r.release = make_callback([this, id] { calls.push_back("release:" + std::string(id)); });
    if (with_cancel) r.cancel = make_callback([this, id] { calls.push_back("cancel:" + std::string(id)); });
    return r;
  }
  // Replaces the whole registration set in one call.
  void install(std::initializer_list<HotkeyRegistration> regs) { engine.set_registrations(Registrations(regs)); }

  // As a listener does: modifiers first, then the matcher.
  void press(KeyCode key, bool repeat = false) {
    engine.update_modifiers(key, true);
    engine.handle_key_event(key, true, repeat);
  }
  void release(KeyCode key) {
    engine.update_modifiers(key, false);
    engine.handle_key_event(key, false);
  }
  // Returns the calls since the last drain and leaves the list empty.
  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  Engine engine;
  std::vector<std::string> calls;
  using V = std::vector<std::string>;
};

TEST_F(EngineTest, ModifierOnlyChordPressAndReleaseEitherKey) {
  // Runs the same chord twice, releasing Ctrl first and then Win first.
  for (Key first_up : {Key::ControlLeft, Key::MetaLeft}) {
    SCOPED_TRACE(key_name(first_up));
    install({reg("hold", "Ctrl+Win")});
    press(Key::ControlLeft);
    EXPECT_EQ(take_calls(), V{});
    press(Key::MetaLeft);
    EXPECT_EQ(take_calls(), V{"press:hold"});
    EXPECT_TRUE(engine.hotkey_active());
    // The mask is armed once, when the chord containing Win fires.
    EXPECT_EQ(host->arms, 1);
    release(first_up);
    EXPECT_EQ(take_calls(), V{"release:hold"});
    // Released while the Windows key is still down, the active mark stays for the mask.
    EXPECT_EQ(engine.hotkey_active(), first_up == Key::ControlLeft);
    release(first_up == Key::ControlLeft ? Key::MetaLeft : Key::ControlLeft);
    EXPECT_EQ(take_calls(), V{});
    // The host is shared across iterations, so the engine is reset and the arm counter zeroed
    // before the next pass.
    engine.reset(clock, host, false);
    host->arms = 0;
  }
}

TEST_F(EngineTest, ReleaseWhileWinHeldKeepsHotkeyActive) {
  testing::LogCapture logs;
  install({reg("hold", "Ctrl+Win")});
  press(Key::ControlLeft);
  press(Key::MetaLeft);
  release(Key::ControlLeft);
  EXPECT_EQ(take_calls(), (V{"press:hold", "release:hold"}));
  EXPECT_TRUE(engine.hotkey_active());
  EXPECT_TRUE(logs.contains(
      "[hotkey] HOTKEY_ACTIVE kept (release) meta still pressed key=ControlLeft \u2014 preserving Start-Menu mask "
      "window"));
  EXPECT_TRUE(logs.contains("[hotkey] HOTKEY_ACTIVE set (immediate) target ctrl=true shift=false meta=true "
                            "main_key=None"));
  EXPECT_TRUE(logs.contains("[APPLY] reg target: ctrl=true alt=false shift=false meta=true main_key=None => "
                            "activated=true"));
  release(Key::MetaLeft);
  // Releasing Win alone is not checked here; the mark is dropped by this explicit call naming the
  // key and a reason.
  engine.clear_hotkey_active(Key::MetaLeft, "release");
  EXPECT_FALSE(engine.hotkey_active());
  EXPECT_TRUE(logs.contains("[hotkey] HOTKEY_ACTIVE cleared (release) key=MetaLeft"));
}

TEST_F(EngineTest, SubsetChordWaitsForDebounceWindow) {
  // "hold" is a modifier-only subset of "big", so it has to wait before firing in case Shift
  // joins.
  install({reg("hold", "Ctrl+Win"), reg("big", "Ctrl+Shift+Win")});
  // Within the window: the superset wins, the subset never fires.
  press(Key::ControlLeft);
  press(Key::MetaLeft);
  EXPECT_EQ(take_calls(), V{});
  clock->advance(50);
  press(Key::ShiftLeft);
  // Shift arrives 50 ms in, inside the window, so the superset fires and the subset never does.
  EXPECT_EQ(take_calls(), V{"press:big"});
  clock->advance(40);
  // At 90 ms the abandoned wait fires nothing.
  EXPECT_EQ(take_calls(), V{});
  EXPECT_EQ(host->disarms, 1);  // the subset's wait gave up
  for (Key k : {Key::ShiftLeft, Key::MetaLeft, Key::ControlLeft}) release(k);
  EXPECT_EQ(take_calls(), V{"release:big"});

  // Held past the window: the subset fires after 90 ms, not before.
  press(Key::ControlLeft);
  press(Key::MetaLeft);
  // 89 ms then 1 ms brackets the window exactly: nothing at 89, the subset at 90.
  clock->advance(89);
  EXPECT_EQ(take_calls(), V{});
  clock->advance(1);
  EXPECT_EQ(take_calls(), V{"press:hold"});
  EXPECT_TRUE(engine.hotkey_active());
  release(Key::MetaLeft);
  EXPECT_EQ(take_calls(), V{"release:hold"});
}

TEST_F(EngineTest, DebounceAbortedByReleaseRegistrationChangeOrPause) {
  struct Case {
    const char* name;
    std::function<void(EngineTest&)> interrupt;
  };
  const Case cases[] = {
      {"release", [](EngineTest& t) { t.release(Key::MetaLeft); }},
      {"registration change",
       [](EngineTest& t) { t.install({t.reg("hold", "Ctrl+Win"), t.reg("big", "Ctrl+Shift+Win")}); }},
      {"pause", [](EngineTest& t) { t.engine.set_paused(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset(clock, host, false);
    auto hold = reg("hold", "Ctrl+Win");
    // pending is reached through a pointer, so the handle kept here sees the flag the engine sets
    // on its installed copy.
    auto pending = hold.pending;
    install({hold, reg("big", "Ctrl+Shift+Win")});
    press(Key::ControlLeft);
    press(Key::MetaLeft);
    EXPECT_TRUE(pending->load());
    c.interrupt(*this);
    // Advancing a full window proves that the interrupted wait fires nothing later.
    clock->advance(kDebounceMs);
    EXPECT_EQ(take_calls(), V{});
    EXPECT_FALSE(pending->load());
    EXPECT_FALSE(engine.hotkey_active());
  }
}

TEST_F(EngineTest, RepeatedPressDuringDebounceStartsOneWait) {
  install({reg("hold", "Ctrl+Win"), reg("big", "Ctrl+Shift+Win")});
  press(Key::ControlLeft);
  press(Key::MetaLeft);
  press(Key::MetaLeft, /*repeat=*/true);
  press(Key::MetaLeft, /*repeat=*/true);
  // Auto-repeats of Win while waiting do not schedule further waits: a single task is pending.
  EXPECT_EQ(clock->pending_tasks(), 1u);
  clock->advance(kDebounceMs);
  EXPECT_EQ(take_calls(), V{"press:hold"});
}

TEST_F(EngineTest, TypingCancelsHeldModifierOnlyChord) {
  install({reg("hold", "Ctrl+Win"), reg("letter", "Ctrl+Win+C", false)});
  press(Key::ControlLeft);
  press(Key::MetaLeft);
  // A non-modifier key while the modifier-only chord is held cancels it.
  press(Key::KeyC);
  EXPECT_EQ(take_calls(), (V{"press:hold", "cancel:hold"}));  // C is not matched in the same event
  EXPECT_TRUE(engine.hotkey_active());                          // kept: the Windows key is still down
  // The first C press was consumed by the cancel; only its repeat matches the letter chord.
  press(Key::KeyC, true);  // its repeat now matches the letter chord
  EXPECT_EQ(take_calls(), V{"press:letter"});
  // Releasing the modifiers after a cancel calls nothing.
  release(Key::KeyC);
  EXPECT_EQ(take_calls(), V{"release:letter"});
  release(Key::MetaLeft);
  release(Key::ControlLeft);
  EXPECT_EQ(take_calls(), V{});
}

TEST_F(EngineTest, CancelWithoutCallbackStillClearsFlags) {
  auto hold = reg("hold", "Ctrl+Win", true, /*with_cancel=*/false);
  auto active = hold.active;
  install({hold});
  press(Key::ControlLeft);
  press(Key::MetaLeft);
  // With no cancel callback the cancel still clears the active flag, and no call is recorded.
  press(Key::Space);
  EXPECT_EQ(take_calls(), V{"press:hold"});
  EXPECT_FALSE(active->load());
}

TEST_F(EngineTest, EscapeAction) {
  int escapes = 0;
  struct Case {
    const char* name;
    bool armed;
    bool hold_chord;
    bool repeat;
    int want;
  };
  // Escape reaches the callback only when cancel is armed, no chord is active and the press is not
  // a repeat.
  const Case cases[] = {
      {"armed, idle", true, false, false, 1},
      {"not armed", false, false, false, 0},
      {"armed, chord active", true, true, false, 0},
      {"armed, auto-repeat", true, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset(clock, host, false);
    escapes = 0;
    install({reg("quit", "Ctrl+Shift+Q"), reg("esc", "Ctrl+Esc", false)});
    engine.set_escape_callback(make_callback([&] { ++escapes; }));
    engine.set_escape_cancel_armed(c.armed);
    // A chord with a key stays active until that key is released, so releasing only the modifiers
    // keeps "quit" active while Q is still down.
    if (c.hold_chord) {
      press(Key::ControlLeft);
      press(Key::ShiftLeft);
      press(Key::KeyQ);
      release(Key::ShiftLeft);
      release(Key::ControlLeft);
    }
    take_calls();
    // Escape without Ctrl does not match the "esc" chord, so no registration callback runs in any
    // case.
    press(Key::Escape, c.repeat);
    EXPECT_EQ(escapes, c.want);
    EXPECT_EQ(take_calls(), V{});
  }
  // With a chord active, Escape goes on to normal matching.
  engine.reset(clock, host, false);
  install({reg("esc", "Ctrl+Esc", false), reg("hold", "Shift+M", false)});
  engine.set_escape_cancel_armed(true);
  engine.set_escape_callback(make_callback([&] { ++escapes; }));
  escapes = 0;
  press(Key::ShiftLeft);
  press(Key::KeyM);
  // Shift goes up but M stays down, so "hold" remains the active chord.
  release(Key::ShiftLeft);
  press(Key::ControlLeft);
  press(Key::Escape);
  EXPECT_EQ(take_calls(), (V{"press:hold", "press:esc"}));
  EXPECT_EQ(escapes, 0);
}

TEST_F(EngineTest, StuckModifierRepairedBeforeMatching) {
  install({reg("shift-m", "Shift+M", false)});
  // From here the host reports only the keys in down, so a modifier the engine thinks is down can
  // be found stuck.
  host->all_down = false;
  press(Key::ControlLeft);  // its release never reaches the engine
  host->down = {0xA0};      // the keyboard has only left Shift down
  press(Key::ShiftLeft);    // another group's press repairs Ctrl
  // Ctrl was repaired away; only shift remains set.
  EXPECT_EQ(engine.modifier_snapshot(), (ModifierSnapshot{false, false, true, false}));
  press(Key::KeyM);
  EXPECT_EQ(take_calls(), V{"press:shift-m"});

  // A key's own group is left alone, and an auto-repeat repairs nothing.
  press(Key::ControlRight);
  EXPECT_TRUE(engine.modifier_snapshot().ctrl);
  press(Key::KeyM, /*repeat=*/true);
  EXPECT_TRUE(engine.modifier_snapshot().ctrl);
  EXPECT_TRUE(engine.modifier_snapshot().shift);
  host->down = {};
  // With nothing physically down, an auto-repeat still leaves Shift set.
  press(Key::KeyM, /*repeat=*/true);
  EXPECT_TRUE(engine.modifier_snapshot().shift);
  // A non-repeat press of an ordinary key repairs every group, clearing all modifiers.
  press(Key::KeyX);
  EXPECT_EQ(engine.modifier_snapshot(), ModifierSnapshot{});
}

TEST_F(EngineTest, ModifiersMustMatchExactly) {
  install({reg("mode", "Ctrl+Shift+M", false)});
  // Right Shift satisfies "Shift", but the extra Alt stops the match.
  for (Key k : {Key::ControlLeft, Key::ShiftRight, Key::Alt, Key::KeyM}) press(k);
  EXPECT_EQ(take_calls(), V{});  // Alt is one modifier too many
  release(Key::KeyM);
  release(Key::Alt);
  // With Alt released, pressing M again while Ctrl and Shift are held fires.
  press(Key::KeyM);
  EXPECT_EQ(take_calls(), V{"press:mode"});
  // One flag per modifier, not per side: releasing the other Shift clears it.
  press(Key::ShiftLeft);
  release(Key::ShiftLeft);
  EXPECT_FALSE(engine.modifier_snapshot().shift);
}

TEST_F(EngineTest, KeyChordReleasedOnlyByItsKey) {
  install({reg("mode", "Ctrl+Shift+M", false)});
  for (Key k : {Key::ControlLeft, Key::ShiftLeft, Key::KeyM}) press(k);
  press(Key::KeyM, /*repeat=*/true);  // auto-repeat: already active, nothing again
  press(Key::KeyM, /*repeat=*/true);
  // Lifting Shift while M is held does not release the chord; only M going up does.
  release(Key::ShiftLeft);  // a modifier going up does not release a chord with a key
  EXPECT_EQ(take_calls(), V{"press:mode"});
  release(Key::KeyM);
  EXPECT_EQ(take_calls(), V{"release:mode"});
  EXPECT_FALSE(engine.hotkey_active());  // not a dictation registration
}

TEST_F(EngineTest, UnknownAndRawKeysMatchByWholeValue) {
  HotkeyRegistration r = reg("raw", "Ctrl+A", false);
  // Raw and unknown codes with the same number must not match each other: kind and value both
  // count.
  r.chord.key = KeyCode::raw(38);
  HotkeyRegistration u = reg("unknown", "Ctrl+A", false);
  u.chord.key = KeyCode::unknown(200);
  install({r, u});
  press(Key::ControlLeft);
  for (KeyCode k : {KeyCode::raw(39), KeyCode::unknown(38), KeyCode::raw(38), KeyCode::unknown(200)}) {
    press(k);
    release(k);
  }
  // raw(39) and unknown(38) fire nothing; each registration fires only for its exact code.
  EXPECT_EQ(take_calls(), (V{"press:raw", "release:raw", "press:unknown", "release:unknown"}));
}

TEST_F(EngineTest, RegistrationsSortedByModifierCountStably) {
  install({reg("one", "Ctrl+M"), reg("two-a", "Ctrl+Win"), reg("three", "Ctrl+Shift+Win"), reg("two-b", "Alt+Shift"),
           reg("none", "F5")});
  // Sorted by modifier count, most first, keeping insertion order among equals (two-a before
  // two-b); F5 has none and comes last.
  EXPECT_EQ(engine.registration_ids(), (std::vector<std::string_view>{"three", "two-a", "two-b", "one", "none"}));
  std::uint64_t g = engine.generation();
  install({});
  // Each set bumps the generation by one, even an empty set.
  EXPECT_EQ(engine.generation(), g + 1);
}

TEST_F(EngineTest, UpdateParksWhileMaskArmedAndAppliesLater) {
  testing::LogCapture logs;
  host->armed = true;
  // With the mask armed, updates are parked instead of applied, and the listener is not restarted.
  engine.update_registrations(Registrations{reg("hold", "Ctrl+Win")});
  engine.update_registrations(Registrations{reg("newer", "Ctrl+Alt")});
  EXPECT_TRUE(engine.registration_ids().empty());
  EXPECT_TRUE(engine.has_deferred_registrations());
  EXPECT_TRUE(logs.contains("[hotkey] deferred registration update"));
  EXPECT_EQ(host->listener_starts, 0);
  engine.apply_deferred_registrations();
  // Applying takes the newest parked set and restarts the listener once.
  EXPECT_EQ(engine.registration_ids(), std::vector<std::string_view>{"newer"});  // the newest parked set wins
  EXPECT_EQ(host->listener_starts, 1);
  engine.apply_deferred_registrations();  // nothing parked: nothing happens
  EXPECT_EQ(host->listener_starts, 1);

  host->armed = false;
  // With the mask disarmed an update applies at once and restarts the listener.
  engine.update_registrations(Registrations{reg("mode", "Ctrl+Shift+M")});
  EXPECT_EQ(engine.registration_ids(), std::vector<std::string_view>{"mode"});
  EXPECT_EQ(host->listener_starts, 2);
}

TEST_F(EngineTest, HookThreadFollowsChordsAndBackend) {
  struct Case {
    bool native;
    const char* chord;
    std::vector<bool> want_spawns;
  };
  // The native backend always spawns a serving hook; the alternative backend spawns a non-serving
  // hook only for a chord with Win, and none otherwise.
  const Case cases[] = {
      {true, "Ctrl+Win", {true}},
      {false, "Ctrl+Win", {false}},  // mask-only hook beside an alternative listener
      {true, "Ctrl+M", {true}},
      {false, "Ctrl+M", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chord) + (c.native ? " native" : " alternative"));
    // The host is reused across cases, so only this case's spawns are compared.
    host->hook_spawns.clear();
    host->native = c.native;
    engine.update_registrations(Registrations{reg("x", c.chord)});
    EXPECT_EQ(host->hook_spawns, c.want_spawns);
  }
}

TEST_F(EngineTest, ResetDictationRegistrationsClearsOnlyDictationFlags) {
  testing::LogCapture logs;
  auto hold = reg("hold", "Ctrl+Win");
  auto mode = reg("mode", "Ctrl+Shift+M", false);
  install({hold, mode});
  hold.active->store(true);
  mode.active->store(true);
  engine.reset_dictation_registrations();
  // Only the dictation registration's flag is cleared; the other keeps its active flag.
  EXPECT_FALSE(hold.active->load());
  EXPECT_TRUE(mode.active->load());
  EXPECT_TRUE(logs.contains("reset_dictation_registrations: cleared 1 stuck dictation registration(s)"));
  logs.clear();
  // With nothing stuck, a second reset logs nothing.
  engine.reset_dictation_registrations();
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(EngineTest, PausedDebounceDisarmsMetaMask) {
  install({reg("hold", "Ctrl+Win"), reg("big", "Ctrl+Shift+Win")});
  press(Key::ControlLeft);
  press(Key::MetaLeft);
  EXPECT_EQ(host->arms, 1);  // the wait arms the mask at once
  engine.set_paused(true);
  clock->advance(kDebounceMs);
  // Pausing during the wait disarms the mask it armed, and the wait fires nothing.
  EXPECT_EQ(host->disarms, 1);
  EXPECT_EQ(take_calls(), V{});
}

TEST_F(EngineTest, ProcessWideOperationsUseSharedEngineAndThreadRepeatFlag) {
  // The free functions act on the single process-wide engine, so it is reset with the test's clock
  // and host first.
  hotkey::engine().reset(clock, host, false);
  HotkeyRegistration r = reg("mode", "Ctrl+M", false);
  hotkey::set_registrations(Registrations{r});
  hotkey::update_modifiers(Key::ControlLeft, true);
  hotkey::handle_key_event(Key::KeyM, true);
  EXPECT_EQ(take_calls(), V{"press:mode"});
  EXPECT_EQ(hotkey::modifier_snapshot(), (ModifierSnapshot{true, false, false, false}));
  hotkey::update_modifiers(Key::ControlLeft, false);

  int escapes = 0;
  hotkey::set_escape_callback(make_callback([&] { ++escapes; }));
  hotkey::set_escape_cancel_armed(true);
  hotkey::handle_key_event(Key::KeyM, false);
  // The free handle_key_event takes no repeat argument; the repeat mark comes from this per-thread
  // flag, so Escape is ignored while it is set.
  set_current_event_repeat(true);  // the listener marks this press as a repeat
  hotkey::handle_key_event(Key::Escape, true);
  EXPECT_EQ(escapes, 0);
  set_current_event_repeat(false);
  hotkey::handle_key_event(Key::Escape, true);
  EXPECT_EQ(escapes, 1);
  // Leaves the shared engine without the test's clock and host, so later tests do not reach this
  // fixture's objects.
  hotkey::engine().reset(nullptr, nullptr, false);
}

}  // namespace
}  // namespace dikto::hotkey
