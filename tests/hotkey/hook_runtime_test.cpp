/*
 * Tests the runtime that links keyboard input to the hotkey engine. It covers picking a backend
 * from environment switches, the hook procedure, the table of Windows-key mask states, and the
 * swallow-and-reinject handling of the Windows key release. It also covers the Start-menu probe
 * and releasing stuck modifiers before text injection. A fixture builds a HookRuntime over a
 * simulated keyboard and desktop with a manual clock, so timed work runs only when a test advances
 * the clock. Tests feed events through a running hook thread or by calling the hook procedure
 * directly. The last test checks the queue and callback listener adapters over the simulated hook.
 */
#include "hotkey/hook_runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "hotkey/switches.hpp"
#include "support/log_capture.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_keyboard.hpp"

namespace dikto::hotkey {
namespace {

using hotkey::Key;
using platform::HookVerdict;
using platform::KeyEvent;
using platform::SynthKey;
using platform::sim::SimDesktop;
using platform::sim::SimKeyboard;
using V = std::vector<std::string>;

// Virtual-key codes for left Ctrl and left Shift, which tests set as physical key state or feed to
// the hook procedure.
constexpr std::uint32_t VK_LCONTROL = 0xA2;
constexpr std::uint32_t VK_LSHIFT = 0xA0;

// Sets environment variables for one scope and restores them.
class EnvScope {
 public:
  // Saves each variable's previous value, or its absence, before changing it; a null value unsets
  // the variable. Only the name pointers are kept, so the names must outlive the scope, as string
  // literals do.
  EnvScope(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  // Puts back every saved value and unsets the variables that were absent before, so each test
  // case starts from the process environment.
  ~EnvScope() {
    for (auto& [name, old] : saved_) {
      if (old) {
        setenv(name, old->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  // Each entry pairs a variable name with its value before the scope, or nullopt when it was
  // unset.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Builds an event as a physical key produces it: a release carries the up flag, and there is no
// injection mark, so the runtime treats it as user input.
KeyEvent user_event(std::uint32_t vk, bool down) {
  KeyEvent e;
  e.vk = vk;
  e.is_down = down;
  e.flags = down ? 0u : platform::kEventUp;
  return e;
}

// Adds one of the two injection flags and the runtime's INJECTION_TAG, so the event looks like one
// the runtime sent itself.
KeyEvent injected_event(std::uint32_t vk, bool down, std::uint32_t flag = platform::kEventInjected) {
  KeyEvent e = user_event(vk, down);
  e.flags |= flag;
  e.extra_info = INJECTION_TAG;
  return e;
}

// A callback listener that replays a script of events and then fails.
class ScriptedListener final : public hotkey::CallbackListener {
 public:
  explicit ScriptedListener(std::vector<hotkey::ListenerEvent> script) : script_(std::move(script)) {}
  std::string_view name() const override { return "scripted"; }
  // Delivers every scripted event synchronously on the calling thread, then returns a failure
  // whose text the backend-choice test looks for in the log.
  Status listen(std::function<void(const hotkey::ListenerEvent&)> callback) override {
    for (const auto& e : script_) callback(e);
    return fail("script ended");
  }
  void stop() override {}

 private:
  std::vector<hotkey::ListenerEvent> script_;
};

// A queue listener that returns the scripted events one per receive call.
class ScriptedQueue final : public hotkey::QueueListener {
 public:
  explicit ScriptedQueue(std::vector<hotkey::QueueEvent> script) : script_(std::move(script)) {}
  // next_ moves past each returned event; once it passes the end, every further call returns an
  // empty optional.
  std::optional<hotkey::QueueEvent> receive() override {
    if (next_ >= script_.size()) return std::nullopt;
    return script_[next_++];
  }
  void stop() override {}

 private:
  std::vector<hotkey::QueueEvent> script_;
  std::size_t next_ = 0;
};

class HookRuntimeTest : public ::testing::Test {
 public:
  // Gives both Windows keys scan codes, so reinjected releases carry them, as the expected 0x5B
  // records show. Opens a Notepad window and a search-host window, focuses Notepad, and builds a
  // runtime with default switches.
  void SetUp() override {
    kb->set_scan_code(VK_LWIN, 0x5B);
    kb->set_scan_code(VK_RWIN, 0x5C);
    notepad = foreground->add_window(foreground->add_process("C:\\Windows\\notepad.exe"), {"Notepad"});
    search = foreground->add_window(foreground->add_process("C:\\Windows\\SystemApps\\SearchHost.exe"),
                                    {"Windows.UI.Core.CoreWindow"});
    foreground->activate(notepad);
    make_runtime({});
  }
  void TearDown() override {
    // Shuts the runtime's threads down before detaching the clock and runtime from the engine.
    rt->shutdown();
    engine.reset(nullptr, nullptr, false);
  }

  // Replaces the runtime and wires every service to the simulated keyboard and desktop. The
  // listener factories read listener_script and queue_script when they are called, not here, so a
  // test may set the scripts after this call but before start_listener.
  void make_runtime(HookSwitches switches) {
    if (rt) rt->shutdown();
    clock = std::make_shared<hotkey::ManualClock>();  // tasks of the old runtime never run
    HookServices s;
    s.synth = kb->synth();
    s.foreground = foreground;
    s.make_hook = [kb = kb] { return kb->make_hook(); };
    s.make_callback_listener = [this] { return std::make_unique<ScriptedListener>(listener_script); };
    s.make_queue_listener = [this] { return std::make_unique<ScriptedQueue>(queue_script); };
    // Counts each dismissal and refocuses Notepad, so the probe tests see how often the Start
    // shell was dismissed.
    s.dismiss_start_menu = [this] {
      ++dismissals;
      foreground->activate(notepad);
      return true;
    };
    s.latency_trace = [this](std::string_view mark) { latency_marks.emplace_back(mark); };
    s.latency_debug = [this] { return latency_on; };
    rt = std::make_shared<HookRuntime>(engine, std::move(s), switches);
    // Points the engine at the new clock and runtime, with trace output as the switches say.
    engine.reset(clock, rt, switches.trace);
  }

  // Builds a dictation registration whose callbacks record "press:id" and "release:id". The chord
  // text is dereferenced unchecked, so it must parse.
  hotkey::HotkeyRegistration reg(std::string_view id, std::string_view text) {
    hotkey::HotkeyRegistration r;
    r.id = id;
    r.chord = *hotkey::parse_hotkey(text);
    r.is_dictation = true;
    r.press = hotkey::make_callback([this, id] { push_call("press:" + std::string(id)); });
    r.release = hotkey::make_callback([this, id] { push_call("release:" + std::string(id)); });
    return r;
  }
  // Locked because callbacks can fire on the hook or listener threads while the test thread reads
  // the calls.
  void push_call(std::string c) {
    std::lock_guard lock(calls_mu);
    calls.push_back(std::move(c));
  }
  // Returns and clears the calls in one locked step, so each check sees only the calls made since
  // the previous take.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(calls_mu);
    return std::exchange(calls, {});
  }

  // Runs the native hook thread on the simulated keyboard.
  void start_native_hook(bool serves_hotkeys = true) {
    // Polls for up to about five seconds until the hook reports it is installed, so later
    // simulated keys reach it.
    rt->spawn_hook_thread(serves_hotkeys);
    ASSERT_TRUE(wait_until([&] { return rt->hook_installed(); }));
  }
  // Calls the hook procedure directly; a user event it passes reaches the key state.
  HookVerdict proc(const KeyEvent& e) {
    // A direct call goes around the simulated hook chain, so this updates the key state itself for
    // passed user events. Swallowed and injected events leave the state unchanged.
    HookVerdict v = rt->low_level_keyboard_proc(e);
    if (v == HookVerdict::Pass && !e.injected()) kb->set_key_state(e.vk, e.is_down);
    return v;
  }
  template <class Pred>
  static bool wait_until(Pred pred) {
    // Polls once per millisecond for up to 5000 tries, then checks once more, so the result
    // reflects the final state even on timeout.
    for (int i = 0; i < 5000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
  }
  void set_state(MaskState s) {
    // Sets a table row's starting state with no action, so no keys are sent while setting it up.
    rt->apply_mask_action(s, MaskAction::None);
  }
  // The injected down and up pair of 0xE8 that the mask sends, with the given scan code and the
  // injection tag. The flag values are the ones the runtime's sends are compared against.
  static std::vector<SynthKey> e8_pair(std::uint16_t scan = 0xE8) {
    return {{0xE8, scan, 0x8, INJECTION_TAG}, {0xE8, scan, 0xA, INJECTION_TAG}};
  }

  std::shared_ptr<hotkey::ManualClock> clock = std::make_shared<hotkey::ManualClock>();
  std::shared_ptr<SimKeyboard> kb = SimKeyboard::create();
  // The desktop is created over the same keyboard, so window focus and key state share one
  // simulation.
  std::shared_ptr<SimDesktop> foreground = SimDesktop::create(kb);
  platform::WindowHandle notepad = 0;
  platform::WindowHandle search = 0;
  hotkey::Engine engine;
  std::shared_ptr<HookRuntime> rt;
  // Read by the runtime's listener factories when start_listener creates a listener.
  std::vector<hotkey::ListenerEvent> listener_script;
  std::vector<hotkey::QueueEvent> queue_script;
  // Incremented by the dismiss service each time the probe dismisses the Start or search shell.
  int dismissals = 0;
  bool latency_on = false;
  std::vector<std::string> latency_marks;
  std::mutex calls_mu;
  std::vector<std::string> calls;
};

// ---- switches and backend choice ----------------------------------------------------

TEST(HotkeySwitches, ExactCaseSensitiveValues) {
  // Only the exact strings "1" and "true" turn a switch on. Other case, surrounding spaces, other
  // words, the empty string and an unset variable all leave it off.
  const std::pair<const char*, bool> rows[] = {{"1", true},   {"true", true},  {"TRUE", false}, {"True", false},
                                               {"yes", false}, {" 1", false},  {"1 ", false},   {"0", false},
                                               {"", false},   {nullptr, false}};
  for (auto [value, want] : rows) {
    SCOPED_TRACE(value ? value : "(unset)");
    EnvScope env{{"DIKTO_TEST_SWITCH", value}};
    EXPECT_EQ(hotkey::env_switch_on("DIKTO_TEST_SWITCH"), want);
  }
}

TEST(HotkeySwitches, ReadOnceSwitchesIgnoreLaterChanges) {
  // The switch is captured on its first read. Whatever that read returned, the opposite is then
  // set, and the value must not change.
  const bool first = hotkey::HOTKEY_TRACE();
  EnvScope env{{"DIKTO_HOTKEY_TRACE", first ? "0" : "1"}};
  EXPECT_EQ(hotkey::HOTKEY_TRACE(), first);
}

TEST_F(HookRuntimeTest, ListenerChoiceMatrix) {
  struct Case {
    const char* same_thread;
    const char* callback;
    const char* queue;
    const char* want;  // "native", "callback" or "queue"
  };
  // The same-thread switch set to "true" overrides the callback switch, but "yes" does not count
  // as on. The queue listener needs the callback switch as well. A callback value of "TRUE" falls
  // back to the native hook.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "native"},
      {"true", "1", nullptr, "native"},
      {nullptr, "true", nullptr, "callback"},
      {nullptr, "1", "1", "queue"},
      {nullptr, nullptr, "1", "native"},  // the queue switch alone is ignored
      {nullptr, "TRUE", nullptr, "native"},
      {"yes", "1", nullptr, "callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("same=") + (c.same_thread ? c.same_thread : "-") +
                 " callback=" + (c.callback ? c.callback : "-") + " queue=" + (c.queue ? c.queue : "-"));
    EnvScope env{{"DIKTO_SAME_THREAD_HOTKEY", c.same_thread},
                 {"DIKTO_USE_CALLBACK_LISTENER", c.callback},
                 {"DIKTO_USE_QUEUE_LISTENER", c.queue}};
    testing::LogCapture logs;
    // Rebuilt inside this case's environment scope, so the runtime sees this case's switches.
    make_runtime({});
    kb->set_key_state(VK_LCONTROL, true);  // the keys the listeners report are physically down
    kb->set_key_state(VK_LSHIFT, true);
    engine.set_registrations(hotkey::Registrations{reg("mode", "Ctrl+Shift+M")});
    // Each listener delivers Ctrl, Shift, M; the native path delivers nothing here.
    listener_script = {{hotkey::ListenerEvent::Kind::KeyPress, Key::ControlLeft},
                       {hotkey::ListenerEvent::Kind::KeyPress, Key::ShiftLeft},
                       {hotkey::ListenerEvent::Kind::Other, Key::KeyQ},
                       {hotkey::ListenerEvent::Kind::KeyPress, Key::KeyM}};
    // The queue script reaches the same single press:mode through ordinals. It includes a release,
    // an entry with no ordinal and a trailing extra press.
    queue_script = {{true, 40, true}, {true, 38, true}, {false, 12, true}, {true, std::nullopt, true},
                    {true, 54, true}, {true, 12, true}};
    EXPECT_EQ(rt->should_use_native_hook(), std::string_view(c.want) == "native");
    rt->start_listener();
    // A second start must not start a second listener, or the scripts would be replayed and calls
    // would double.
    rt->start_listener();  // once per process
    const std::string want = c.want;
    // The callback listener runs on another thread. Waiting for its failure line ensures the whole
    // script was replayed before shutdown.
    if (want == "callback") {
      EXPECT_TRUE(wait_until([&] { return logs.contains("Error in scripted listener: script ended"); }));
    }
    if (want == "queue") {
      EXPECT_TRUE(wait_until([&] {
        std::lock_guard l(calls_mu);
        return !calls.empty();
      }));
    }
    rt->shutdown();
    // The native case gets no call, because no key is fed to the simulated hook here.
    EXPECT_EQ(take_calls(), want == "native" ? V{} : V{"press:mode"});
    bool native_line = false;
    // The native path is recognised by the start of its log line.
    for (auto& m : logs.messages()) native_line = native_line || m.starts_with("Hotkey: WH_KEYBOARD_LL hook (Windows).");
    EXPECT_EQ(native_line, want == "native");
    EXPECT_EQ(logs.contains("Error in scripted listener: script ended"), want == "callback");
    EXPECT_EQ(logs.contains("Hotkey: queue listener in use (DIKTO_USE_QUEUE_LISTENER=1)"), want == "queue");
  }
}

TEST_F(HookRuntimeTest, HookThreadServesHotkeysOrOnlyTheMask) {
  struct Case {
    const char* callback_switch;
    const char* chord;
    bool want_hook;
    bool want_serves;
  };
  // Without the callback switch, the hook serves hotkeys. With the switch and a chord without Win,
  // no hook thread runs. With a Win chord, the hook runs only for the mask.
  const Case cases[] = {
      {nullptr, "Ctrl+M", true, true},
      {"1", "Ctrl+M", false, false},
      {"1", "Ctrl+Win", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chord);
    EnvScope env{{"DIKTO_USE_CALLBACK_LISTENER", c.callback_switch}};
    // A fresh keyboard per case, so each case's hook is installed on a keyboard that had no
    // earlier hook.
    kb = SimKeyboard::create();
    make_runtime({});
    testing::LogCapture logs;
    engine.update_registrations(hotkey::Registrations{reg("x", c.chord)});
    EXPECT_EQ(rt->hook_thread_started(), c.want_hook);
    EXPECT_EQ(rt->hook_serves_hotkeys(), c.want_serves);
    // hotkey_main in the line reports whether the hook serves hotkeys; win_mask is true in every
    // case here.
    const std::string installed =
        fmt::format("Windows keyboard hook installed (hotkey_main={} win_mask=true)", c.want_serves);
    if (c.want_hook) {
      EXPECT_TRUE(wait_until([&] { return logs.contains(installed); }));
    }
    rt->shutdown();
    // After shutdown, the install line is present exactly for the cases that started a hook.
    EXPECT_EQ(logs.contains(installed), c.want_hook);
  }
}

TEST_F(HookRuntimeTest, HookInstallFailureIsLoggedAndClearsStartedFlag) {
  testing::LogCapture logs;
  // These services have only the synthesizer and a hook factory whose install fails with a
  // scripted error.
  HookServices s;
  s.synth = kb->synth();
  s.make_hook = [kb = kb] { return kb->make_hook(/*fail_install=*/true); };
  auto failing = std::make_shared<HookRuntime>(engine, s, HookSwitches{});
  failing->spawn_hook_thread(true);
  failing->shutdown();
  // Once the install fails, the started flag reads false and the error text, including the hook's
  // own message, is logged.
  EXPECT_FALSE(failing->hook_thread_started());
  EXPECT_TRUE(logs.contains("SetWindowsHookExW WH_KEYBOARD_LL failed: Failed to install the keyboard hook: "
                            "scripted failure"));
}

// ---- the hook procedure ---------------------------------------------------------------

TEST_F(HookRuntimeTest, InjectedEventsNeverReachTheEngine) {
  start_native_hook();
  // Shutting down after the hook is installed leaves the runtime in hotkey-serving mode, with no
  // hook thread running alongside the direct calls.
  rt->shutdown();  // the hook serves hotkeys; the procedure is called directly below
  engine.set_registrations(hotkey::Registrations{reg("mode", "Ctrl+M")});
  // Both kinds of injection flag are ignored, so the modifier snapshot stays at its default.
  for (std::uint32_t flag : {platform::kEventInjected, platform::kEventLowerIlInjected}) {
    SCOPED_TRACE(flag);
    proc(injected_event(VK_LCONTROL, true, flag));
    proc(injected_event(0x4D, true, flag));
    EXPECT_EQ(engine.modifier_snapshot(), hotkey::ModifierSnapshot{});
  }
  // The same two keys as user input do fire the chord.
  proc(user_event(VK_LCONTROL, true));
  proc(user_event(0x4D, true));
  EXPECT_EQ(take_calls(), V{"press:mode"});
}

TEST_F(HookRuntimeTest, AutoRepeatAndPauseOnTheHookPath) {
  // Trace is on, so the procedure writes [HOOK] lines.
  make_runtime({.trace = true});
  start_native_hook();
  rt->shutdown();
  testing::LogCapture logs;
  engine.set_registrations(hotkey::Registrations{reg("mode", "Ctrl+M")});
  proc(user_event(VK_LCONTROL, true));
  for (int i = 0; i < 3; ++i) proc(user_event(0x4D, true));  // held: one press, two repeats
  EXPECT_EQ(take_calls(), V{"press:mode"});
  int hook_lines = 0;
  // Counts exact trace lines for the M press; only the first of the three downs writes one.
  for (auto& m : logs.messages()) hook_lines += m == "[HOOK] vk=0x4D is_press=true paused=false";
  EXPECT_EQ(hook_lines, 1);  // no trace lines for repeats
  proc(user_event(0x4D, false));
  // A code with no known key is logged and ignored.
  proc(user_event(0x14, true));
  EXPECT_TRUE(logs.contains("[HOOK] Unknown VK code 0x14, ignored"));
  // An injected event is logged as skipped instead of being matched.
  proc(injected_event(0x11, true));
  EXPECT_TRUE(logs.contains("[HOOK] injected vk=0x11 is_press=true skipped for hotkey"));

  // While paused, modifiers are still tracked, so matching is right when pausing ends.
  engine.set_paused(true);
  proc(user_event(VK_LCONTROL, false));
  proc(user_event(VK_LSHIFT, true));
  // The snapshot shows Ctrl released and Shift pressed even though every change happened while
  // paused.
  EXPECT_EQ(engine.modifier_snapshot(), (hotkey::ModifierSnapshot{false, false, true, false}));
  engine.set_paused(false);
  proc(user_event(VK_LSHIFT, false));
  proc(user_event(VK_LCONTROL, true));
  proc(user_event(0x4D, true));
  // The release comes from the earlier M key-up, made before pausing. After pausing ends, Ctrl and
  // M press the chord again.
  EXPECT_EQ(take_calls(), (V{"release:mode", "press:mode"}));
}

TEST_F(HookRuntimeTest, MaskOnlyHookWritesLatencyMark) {
  // The SetUp runtime has no hook thread. With latency debugging on, only the key down writes a
  // mark, named by its hex code.
  latency_on = true;
  proc(user_event(0x41, true));
  proc(user_event(0x41, false));
  EXPECT_EQ(latency_marks, V{"OS_key_down_0x41"});
}

// ---- the mask state table ---------------------------------------------------------------

TEST_F(HookRuntimeTest, MaskStateTable) {
  struct Case {
    const char* name;
    MaskState from;
    HookSwitches switches;
    bool paused;
    std::function<void(HookRuntimeTest&)> event;
    MaskState to;
    std::size_t e8_pairs_sent;
  };
  auto arm = [](HookRuntimeTest& t) { t.rt->arm_win_mask(); };
  auto win_down = [](HookRuntimeTest& t) { t.proc(user_event(VK_LWIN, true)); };
  auto win_up = [](HookRuntimeTest& t) { t.proc(user_event(VK_LWIN, false)); };
  // Arming sends one pair unless the mask is already armed or the engine is paused. A Win press
  // sends a pair when armed and nothing has been sent yet, or when idle with the E8 switch at
  // diagnostic level 1. A Win release while armed sends a pair and returns to idle, but while
  // paused it keeps the arm.
  const Case cases[] = {
      {"arm from idle", {false, false}, {}, false, arm, {true, true}, 1},
      {"arm from sent", {false, true}, {}, false, arm, {true, true}, 1},
      {"arm while armed", {true, false}, {}, false, arm, {true, false}, 0},
      {"arm while paused", {false, false}, {}, true, arm, {false, false}, 0},
      {"win down, armed, not sent", {true, false}, {}, false, win_down, {true, true}, 1},
      {"win down, armed, not sent, level 2", {true, false}, {.diag_level = 2}, false, win_down, {true, true}, 1},
      {"win down, armed, sent", {true, true}, {}, false, win_down, {true, true}, 0},
      {"win down, idle", {false, false}, {}, false, win_down, {false, false}, 0},
      {"win down, idle, E8 switch, level 0", {false, false}, {.vk_e8 = true}, false, win_down, {false, false}, 0},
      {"win down, idle, E8 switch, level 1", {false, false}, {.diag_level = 1, .vk_e8 = true}, false, win_down,
       {false, true}, 1},
      {"win down, armed, level 1", {true, false}, {.diag_level = 1}, false, win_down, {true, true}, 1},
      {"win down, idle, level 1", {false, false}, {.diag_level = 1}, false, win_down, {false, false}, 0},
      {"win up, armed", {true, true}, {}, false, win_up, {false, false}, 1},
      {"win up, armed, paused", {true, true}, {}, true, win_up, {true, false}, 0},
      {"win up, not armed, sent", {false, true}, {}, false, win_up, {false, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_runtime(c.switches);  // a mask-only hook: the release passes through with an E8 pair
    set_state(c.from);
    engine.set_paused(c.paused);
    // Clears records so only the event under test is counted.
    kb->clear_records();
    c.event(*this);
    EXPECT_EQ(rt->mask_state(), c.to);
    // Each pair is one down and one up event.
    EXPECT_EQ(kb->sent().size(), 2 * c.e8_pairs_sent);
  }
}

TEST_F(HookRuntimeTest, DisarmInstallsParkedRegistrations) {
  // Both a Win release through the procedure and a direct disarm must install the registrations
  // deferred while armed.
  for (auto disarm : std::initializer_list<std::function<void(HookRuntimeTest&)>>{
           [](HookRuntimeTest& t) { t.proc(user_event(VK_LWIN, false)); },
           [](HookRuntimeTest& t) { t.rt->disarm_win_mask(); }}) {
    make_runtime({});
    rt->arm_win_mask();
    // Updating while armed parks the new set instead of installing it.
    engine.update_registrations(hotkey::Registrations{reg("hold", "Ctrl+Win")});
    EXPECT_TRUE(engine.has_deferred_registrations());
    disarm(*this);
    EXPECT_EQ(rt->mask_state(), (MaskState{false, false}));
    EXPECT_EQ(engine.registration_ids(), std::vector<std::string_view>{"hold"});
    rt->shutdown();
  }
}

TEST_F(HookRuntimeTest, StaleArmExpiresAfterTwoSecondsWithWinUp) {
  rt->arm_win_mask();
  engine.update_registrations(hotkey::Registrations{reg("hold", "Ctrl+Win")});
  // The engine believes Win is held, so 2500 ms later a key event still leaves the arm in place.
  engine.update_modifiers(Key::MetaLeft, true);
  clock->advance(2500);
  proc(user_event(0x41, true));
  EXPECT_TRUE(rt->mask_state().armed);  // the Windows key is still held
  // A fresh runtime and clock, so this part counts from zero without a held Win.
  make_runtime({});
  rt->arm_win_mask();
  engine.update_registrations(hotkey::Registrations{reg("hold", "Ctrl+Win")});
  clock->advance(1999);
  // 1999 ms is below the limit, so the arm survives this event.
  proc(user_event(0x41, false));
  EXPECT_TRUE(rt->mask_state().armed);
  // 1999 + 1 reaches 2000 ms, so the next key event expires the arm and installs the parked "hold"
  // set.
  clock->advance(1);
  proc(user_event(0x41, true));
  EXPECT_EQ(rt->mask_state(), (MaskState{false, false}));
  EXPECT_EQ(engine.registration_ids(), std::vector<std::string_view>{"hold"});
}

TEST_F(HookRuntimeTest, PausedBeforeWinUpLeavesArmUntilItExpires) {
  rt->arm_win_mask();
  engine.set_paused(true);
  // A paused Win release passes through and keeps the arm. Once unpaused, the arm expires 2000 ms
  // later on the next event.
  EXPECT_EQ(proc(user_event(VK_LWIN, false)), HookVerdict::Pass);
  EXPECT_EQ(rt->mask_state(), (MaskState{true, false}));
  engine.set_paused(false);
  clock->advance(2000);
  proc(user_event(0x41, true));
  EXPECT_EQ(rt->mask_state(), (MaskState{false, false}));
}

// ---- swallow and reinject through the running hook --------------------------------------

TEST_F(HookRuntimeTest, HoldChordSwallowsWinAndReinjectsTaggedRelease) {
  testing::LogCapture logs;
  engine.set_registrations(hotkey::Registrations{reg("hold", "Ctrl+Win")});
  start_native_hook();
  // Ctrl passes. Win down completes the chord and is swallowed, together with its two repeats. The
  // release 640 ms later is also swallowed and replaced by injected keys.
  EXPECT_EQ(kb->user_key(VK_LCONTROL, true), HookVerdict::Pass);
  EXPECT_EQ(kb->user_key(VK_LWIN, true), HookVerdict::Swallow);  // completes the chord
  // Runs the early mask the hook posted to its own thread, so its pair is sent before the repeats.
  kb->drain();                                                   // the early mask posted to the hook thread
  EXPECT_EQ(kb->user_key(VK_LWIN, true), HookVerdict::Swallow);  // auto-repeats
  EXPECT_EQ(kb->user_key(VK_LWIN, true), HookVerdict::Swallow);
  clock->advance(640);
  EXPECT_EQ(kb->user_key(VK_LWIN, false), HookVerdict::Swallow);
  kb->drain();
  EXPECT_EQ(kb->user_key(VK_LCONTROL, false), HookVerdict::Pass);
  EXPECT_EQ(take_calls(), (V{"press:hold", "release:hold"}));

  // The early pair, then the release pair, then a tagged Win-up using the scan code from SetUp.
  std::vector<SynthKey> want = e8_pair();  // early mask while the Windows key is held
  for (auto& k : e8_pair()) want.push_back(k);
  want.push_back({0x5B, 0x5B, 0xB, INJECTION_TAG});
  EXPECT_EQ(kb->sent(), want);
  // The system saw only our tagged keys between Ctrl down and up: never the user's Windows key.
  std::vector<std::pair<std::uint32_t, bool>> seen;
  // Every delivered event other than the user's Ctrl must carry the injection tag.
  for (const KeyEvent& e : kb->delivered()) {
    seen.emplace_back(e.vk, e.is_down);
    if (e.vk != VK_LCONTROL) {
      EXPECT_EQ(e.extra_info, INJECTION_TAG);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, bool>>{
                      {VK_LCONTROL, true}, {0xE8, true}, {0xE8, false}, {0xE8, true}, {0xE8, false}, {0x5B, false},
                      {VK_LCONTROL, false}}));
  EXPECT_EQ(rt->mask_state(), (MaskState{false, false}));
  EXPECT_TRUE(logs.contains("[win-mask] masked Win-up vk=0x5B via swallow + atomic E8+WinUp sent_ok=true "
                            "hold_ms=640 win_repeats=3"));
  EXPECT_TRUE(logs.contains("[win-mask] early mask E8 injected while Win held sent_ok=true"));
  // 1.5 s later the probe finds Notepad still in front and logs a clean verdict.
  clock->advance(1500);
  EXPECT_TRUE(logs.contains("[win-mask] start-menu probe clean (no Start/search foreground within ~1.5s)"));
  EXPECT_TRUE(logs.contains("[win-mask] PROBE_VERDICT {\"leaked\":false,\"fg_exe\":\"notepad.exe\",\"fg_class\":"
                            "\"Notepad\",\"hold_ms\":640,\"win_repeat_count\":3,\"path\":\"swallow_reinject\","
                            "\"sent_ok\":true,\"legacy\":false}"));
}

TEST_F(HookRuntimeTest, LegacySwitchSwallowsNothingAndSendsNoScanCodes) {
  make_runtime({.legacy = true});
  engine.set_registrations(hotkey::Registrations{reg("hold", "Ctrl+Win")});
  start_native_hook();
  kb->user_key(VK_LCONTROL, true);
  // With the legacy switch, Win presses pass. Only the release is swallowed, and every reinjected
  // key has scan code 0.
  EXPECT_EQ(kb->user_key(VK_LWIN, true), HookVerdict::Pass);
  kb->drain();
  EXPECT_EQ(kb->user_key(VK_LWIN, true), HookVerdict::Pass);
  EXPECT_EQ(kb->user_key(VK_LWIN, false), HookVerdict::Swallow);
  kb->drain();
  const std::vector<SynthKey> want = {{0xE8, 0, 0, INJECTION_TAG}, {0xE8, 0, 2, INJECTION_TAG},
                                      {0xE8, 0, 0, INJECTION_TAG}, {0xE8, 0, 2, INJECTION_TAG},
                                      {0x5B, 0, 2, INJECTION_TAG}};
  EXPECT_EQ(kb->sent(), want);
}

TEST_F(HookRuntimeTest, AlternativeListenerReleasePassesAfterE8Pair) {
  testing::LogCapture logs;
  // The 0xE8 key's scan code comes from the keyboard's mapping, so the pair sent below carries
  // 0x6F.
  kb->set_scan_code(0xE8, 0x6F);
  rt->arm_win_mask();  // as the engine does when the chord activates; no hook thread: sent directly
  EXPECT_TRUE(logs.contains("[win-mask] early mask E8 injected directly (no hook thread) sent_ok=true"));
  kb->clear_records();
  // Without a hook thread, the right Win release passes after an inline pair is sent. The probe
  // records the passthrough path with zero hold time and no repeats.
  EXPECT_EQ(proc(user_event(VK_RWIN, false)), HookVerdict::Pass);
  EXPECT_EQ(kb->sent(), e8_pair(0x6F));
  bool line = false;
  for (auto& m : logs.messages())
    line = line || (m.starts_with("[win-mask] masked Win-up vk=0x5C via inline E8") &&
                    m.ends_with("pass-through) sent_ok=true hold_ms=0 win_repeats=0"));
  EXPECT_TRUE(line);
  clock->advance(1500);
  EXPECT_TRUE(logs.contains("[win-mask] PROBE_VERDICT {\"leaked\":false,\"fg_exe\":\"notepad.exe\",\"fg_class\":"
                            "\"Notepad\",\"hold_ms\":0,\"win_repeat_count\":0,\"path\":\"passthrough\","
                            "\"sent_ok\":true,\"legacy\":false}"));
}

TEST_F(HookRuntimeTest, FailedSendIsReportedAndProbeSaysSo) {
  testing::LogCapture logs;
  rt->arm_win_mask();
  // Allows one of the two events with error 5. send_vk_e8 returns false and the log reports 1/2
  // with that error.
  kb->set_send_limit(1, 5);
  EXPECT_FALSE(rt->send_vk_e8());
  EXPECT_TRUE(logs.contains("[suppress] SendInput(VK_E8) sent 1/2 events (err=5); Start Menu mask may fail"));
}

TEST_F(HookRuntimeTest, DebounceGivingUpDisarmsAndInstallsParkedSet) {
  // Both chords share Ctrl and Win, so the Win press arms the mask for "hold". The update to
  // "newer" is parked while armed.
  engine.set_registrations(hotkey::Registrations{reg("hold", "Ctrl+Win"), reg("big", "Ctrl+Shift+Win")});
  for (std::uint32_t vk : {VK_LCONTROL, VK_LWIN, VK_LSHIFT}) kb->set_key_state(vk, true);
  engine.update_modifiers(Key::ControlLeft, true);
  engine.update_modifiers(Key::MetaLeft, true);
  engine.handle_key_event(Key::MetaLeft, true);
  EXPECT_TRUE(rt->mask_state().armed);
  engine.update_registrations(hotkey::Registrations{reg("newer", "Ctrl+Alt")});
  EXPECT_TRUE(engine.has_deferred_registrations());
  engine.update_modifiers(Key::ShiftLeft, true);  // the larger chord wins; the smaller one's wait gives up
  engine.handle_key_event(Key::ShiftLeft, true);
  // After kDebounceMs the smaller chord gives up, which disarms and installs only the parked
  // "newer".
  clock->advance(hotkey::kDebounceMs);
  EXPECT_EQ(rt->mask_state(), (MaskState{false, false}));
  EXPECT_EQ(engine.registration_ids(), std::vector<std::string_view>{"newer"});
}

// ---- the probe ----------------------------------------------------------------------------

TEST_F(HookRuntimeTest, ProbeDismissesStartShellAndKeepsChecking) {
  testing::LogCapture logs;
  // Fields in verdict order: foreground exe and class, path, hold time, Win repeat count, and send
  // success.
  rt->spawn_start_menu_probe({"notepad.exe", "Notepad", "swallow_reinject", 300, 2, true});
  clock->advance(80);
  EXPECT_EQ(dismissals, 0);
  foreground->activate(search);
  // 80 + 170 = 250 ms. The check at that time finds the search shell, dismisses it, and Notepad
  // returns to the front.
  clock->advance(170);  // second check
  EXPECT_EQ(dismissals, 1);
  EXPECT_TRUE(logs.contains("[injection-focus] post_win_release: Start/search shell took focus "
                            "class=\"Windows.UI.Core.CoreWindow\" exe=\"SearchHost.exe\""));
  clock->advance(350);
  foreground->activate(search);
  // The total reaches 1500 ms. The shell taken again is caught and dismissed, so the verdict
  // reports leaked=true and no clean line.
  clock->advance(900);  // the fourth check still runs
  EXPECT_EQ(dismissals, 2);
  EXPECT_FALSE(logs.contains("[win-mask] start-menu probe clean (no Start/search foreground within ~1.5s)"));
  EXPECT_TRUE(logs.contains("[win-mask] PROBE_VERDICT {\"leaked\":true,\"fg_exe\":\"notepad.exe\",\"fg_class\":"
                            "\"Notepad\",\"hold_ms\":300,\"win_repeat_count\":2,\"path\":\"swallow_reinject\","
                            "\"sent_ok\":true,\"legacy\":false}"));
}

TEST_F(HookRuntimeTest, ProbeVerdictEscapesQuotedWindowTexts) {
  // The class text holds quotes, a brace, a fake "leaked" key and a newline. All of it must stay
  // inside one escaped JSON string.
  StartMenuProbe probe{"we\"ird\\app.exe", "Class\"}, \"leaked\":true, \"x\":\"\n", "passthrough", 1, 0, false};
  const std::string line = probe_verdict_json(probe, false, true);
  auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["fg_class"], probe.fg_class);
  EXPECT_EQ(parsed["fg_exe"], probe.fg_exe);
  EXPECT_EQ(parsed["leaked"], false);
  // The newline is escaped, so the verdict stays on one log line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// ---- stuck modifiers before text injection ---------------------------------------------

TEST_F(HookRuntimeTest, ReleasesOnlyModifiersTheEngineSawGoUp) {
  testing::LogCapture logs;
  // The system believes Win, left Ctrl and Shift are down, but the engine saw only Shift pressed
  // by the user.
  kb->set_key_state(VK_LWIN, true);
  kb->set_key_state(0xA2, true);  // left Ctrl, believed down by the system
  kb->set_key_state(VK_LSHIFT, true);
  engine.update_modifiers(Key::ShiftLeft, true);  // the user really holds Shift
  rt->release_stuck_modifiers();
  // Win is released as a pair followed by a tagged Win-up, and Ctrl by a tagged key-up. Shift is
  // left down, making 4/4 sent events.
  std::vector<SynthKey> want = e8_pair();
  want.push_back({0x5B, 0x5B, 0xB, INJECTION_TAG});
  want.push_back({0x11, 0, 0x2, INJECTION_TAG});
  EXPECT_EQ(kb->sent(), want);
  EXPECT_TRUE(logs.contains("[win-mask] pre-injection released stuck modifiers [\"LWIN\", \"CTRL\"] (sent 4/4)"));
  kb->clear_records();
  logs.clear();
  // The earlier sends cleared the stuck keys, so this call sends nothing and logs nothing.
  rt->release_stuck_modifiers();  // nothing stuck any more (Shift is held by the user)
  EXPECT_TRUE(kb->sent().empty());
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace dikto::hotkey

namespace dikto::hotkey {
namespace {

TEST(HotkeyListeners, AdaptersOverTheSimulatedHook) {
  auto kb = platform::sim::SimKeyboard::create();
  auto factory = [kb] { return kb->make_hook(); };

  // The queue adapter maps codes to ordinals: M to 12, the right Windows key to 58, and Caps Lock
  // to no ordinal.
  auto queue = make_queue_listener(factory);
  ASSERT_NE(queue, nullptr);
  kb->user_key(0x4D, true);   // M
  kb->user_key(0x5C, false);  // right Windows key: MetaLeft's ordinal
  kb->user_key(0x14, true);   // Caps Lock: no ordinal
  for (auto [ordinal, pressed] : std::initializer_list<std::pair<std::optional<std::uint32_t>, bool>>{
           {12, true}, {58, false}, {std::nullopt, true}}) {
    auto e = queue->receive();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->ordinal, ordinal);
    EXPECT_EQ(e->pressed, pressed);
  }
  // After stop, receive returns an empty optional.
  queue->stop();
  EXPECT_EQ(queue->receive(), std::nullopt);
  queue.reset();

  // A hook that fails to install makes the factory return null.
  EXPECT_EQ(make_queue_listener([kb] { return kb->make_hook(/*fail_install=*/true); }), nullptr);

  auto callback = make_callback_listener(factory);
  std::vector<std::string> seen;
  std::thread listening([&] {
    Status s = callback->listen([&](const ListenerEvent& e) {
      seen.push_back((e.kind == ListenerEvent::Kind::KeyPress ? "+" : "-") + key_name(e.key));
    });
    // A listen ended by stop returns an empty Status, not an error.
    EXPECT_FALSE(s.has_value());
  });
  // Waits until the hook is running, so the keys below are sent only to a running hook.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 5000 && !kb->hook_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return kb->hook_running();
  }());
  kb->user_key(0xA3, true);
  kb->user_key(0x14, true);
  callback->stop();
  listening.join();
  // Right Ctrl arrives as ControlRight. Caps Lock, 0x14 or 20 decimal, arrives as Unknown(20).
  EXPECT_EQ(seen, (std::vector<std::string>{"+ControlRight", "+Unknown(20)"}));
}

}  // namespace
}  // namespace dikto::hotkey
