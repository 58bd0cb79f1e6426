// Handing the registrations to the hotkey engine: at start-up, after a
// settings save and after an application reset.
#include <gtest/gtest.h>

#include "hotkey/actions/fakes.hpp"
#include "hotkey/actions/registrations.hpp"

namespace dikto::hotkey::actions::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records what the engine asks of the host instead of touching the system; whether a native hook
// is used and whether the Windows-key mask is armed are set by the test.
class FakeHost final : public EngineHost {
 public:
  // Every key reads as held down.
  bool key_down_now(std::uint32_t) override { return true; }
  void arm_win_mask() override { armed = true; }
  void disarm_win_mask() override { armed = false; }
  bool win_mask_armed() override { return armed; }
  // The two hook roles are recorded under different names, so a test can tell a hook that serves
  // the hotkeys from one kept only for the Windows-key mask.
  void spawn_hook_thread(bool serves_hotkeys) override {
    calls.push_back(serves_hotkeys ? "hook for hotkeys" : "hook for the mask");
  }
  void start_listener() override { calls.push_back("listener"); }
  bool should_use_native_hook() override { return native_hook; }

  bool armed = false;
  bool native_hook = false;
  std::vector<std::string> calls;
};

// The engine is reset with the manual clock and the fake host before each test, and again wherever
// a test needs an empty engine.
struct GoLive : ActionsTest {
  GoLive() { engine.reset(clock, host, false); }
  // The ids of the registrations the engine currently has installed, in its order.
  std::vector<std::string> installed() {
    std::vector<std::string> out;
    for (auto id : engine.registration_ids()) out.emplace_back(id);
    return out;
  }
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  Engine engine;
};

// A Windows-key chord brings a hook thread: one serving the hotkeys with the native hook, one only
// for the mask with another listener. Without a Windows key only the native hook brings one. With
// no hotkey at all the host is not called.
TEST_F(GoLive, StartUpInstallsTheStoredHotkeys) {
  struct Row {
    std::string name;
    std::optional<std::string> hold;
    std::optional<std::string> mode_cycle;
    bool native_hook;
    std::vector<std::string> host_calls;
    std::vector<std::string> ids;
  };
  const Row rows[] = {
      {"a Windows-key chord, native hook", "Ctrl+Win", std::nullopt, true,
       {"hook for hotkeys", "listener"}, {"hold"}},
      {"a Windows-key chord, another listener", "Ctrl+Win", "Ctrl+Shift+M", false,
       {"hook for the mask", "listener"}, {"hold", "mode-cycle"}},
      {"no Windows key, another listener", "Ctrl+Alt+D", std::nullopt, false, {"listener"}, {"hold"}},
      {"no Windows key, native hook", "Ctrl+Alt+D", std::nullopt, true, {"hook for hotkeys", "listener"}, {"hold"}},
      {"no hotkey at all", std::nullopt, "  ", true, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Resetting per row clears the previous row's registrations and the host calls it caused.
    engine.reset(clock, host, false);
    host->calls.clear();
    host->native_hook = row.native_hook;
    set([&](config::AppConfig& c) {
      c.hotkey = row.hold;
      c.toggle_dictation_hotkey = std::nullopt;
      c.language_toggle_hotkey = std::nullopt;
      c.ask_dikto_hotkey = " ";  // blank: absent, so no parse failure
      c.voice_edit_hotkey = "";
      c.mode_cycle_hotkey = row.mode_cycle;
      // No recording mode, so the hold chord is installed whatever it is.
      c.recording_mode = std::nullopt;
    });
    logs.clear();
    register_hotkeys_at_startup(state(), engine, services);
    EXPECT_EQ(host->calls, row.host_calls);
    EXPECT_EQ(installed(), row.ids);
    // Absent, blank and empty hotkeys must not produce a warning at start-up.
    for (const auto& line : logs.lines()) EXPECT_NE(line.level, log::Level::Warn) << line.message;
  }
}

// A saved set is held back (deferred), not installed, while recording or while the Windows-key
// mask is armed; when neither holds it is installed at once.
TEST_F(GoLive, ASaveParksTheNewSetWhileRecordingOrMasking) {
  config::AppConfig saved = settings();
  saved.hotkey = "Ctrl+Alt+D";
  saved.toggle_dictation_hotkey = "Ctrl+Alt+T";
  saved.language_toggle_hotkey = std::nullopt;
  saved.mode_cycle_hotkey = std::nullopt;
  // Toggle recording mode drops the hold chord, so only "toggle" gets installed.
  saved.recording_mode = config::RecordingMode::Toggle;

  state().is_recording->store(true);
  reregister_hotkeys(state(), saved, engine, services);
  EXPECT_TRUE(engine.has_deferred_registrations());
  EXPECT_THAT(installed(), IsEmpty());
  state().is_recording->store(false);

  // Resetting between phases ensures a set deferred in one phase is not what the next phase finds.
  engine.reset(clock, host, false);
  host->armed = true;
  reregister_hotkeys(state(), saved, engine, services);
  EXPECT_TRUE(engine.has_deferred_registrations());
  EXPECT_THAT(installed(), IsEmpty());
  host->armed = false;

  engine.reset(clock, host, false);
  host->calls.clear();
  reregister_hotkeys(state(), saved, engine, services);
  EXPECT_FALSE(engine.has_deferred_registrations());
  EXPECT_THAT(installed(), ElementsAre("toggle"));
  // Neither saved chord uses the Windows key, so no hook thread is started, only the listener.
  EXPECT_THAT(host->calls, ElementsAre("listener"));
}

// The default settings include a Windows-key hold chord, which without the native hook needs the
// mask hook.
TEST_F(GoLive, AResetInstallsTheDefaults) {
  const config::AppConfig defaults;  // hold "Ctrl+Win" and mode cycle "Ctrl+Shift+M"
  reset_hotkey_registrations(state(), defaults, engine, services);
  EXPECT_THAT(installed(), ElementsAre("hold", "mode-cycle"));
  EXPECT_THAT(host->calls, ElementsAre("hook for the mask", "listener"));
}

}  // namespace
}  // namespace dikto::hotkey::actions::testing
