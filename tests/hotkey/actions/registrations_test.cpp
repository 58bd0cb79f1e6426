/*
 * Tests register_hotkeys, which turns a HotkeyTexts set into a Registrations list holding, for
 * each chord that parses, its id, chord, press, release and optional cancel callbacks and its
 * active and pending flags, and logs each outcome under the registrations target. It also tests
 * hotkey_texts, which reads those texts from the settings. The callback tests invoke the callbacks
 * directly: each one writes its marks and log line and returns while its task runs later on the
 * application runtime. The tasks of one chord run in the order of its callbacks, which the
 * ordering tests check against the FakeSession's call list.
 */
#include "hotkey/actions/registrations.hpp"

#include <gtest/gtest.h>

#include "hotkey/actions/fakes.hpp"

namespace dikto::hotkey::actions::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Line = std::pair<log::Level, std::string>;

// Only the lines logged under the registrations target, so unrelated logging does not upset the
// exact comparisons.
std::vector<Line> registration_lines(const dikto::testing::LogCapture& logs) {
  std::vector<Line> out;
  for (const auto& l : logs.lines()) {
    if (l.target == "dikto_voice::registrations") out.emplace_back(l.level, l.message);
  }
  return out;
}

std::vector<std::string> ids(const Registrations& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.emplace_back(r.id);
  return out;
}

// Throws for an unknown id, so a missing registration fails the test instead of reading past the
// list.
const HotkeyRegistration& find(const Registrations& list, std::string_view id) {
  for (const auto& r : list) {
    if (r.id == id) return r;
  }
  throw std::runtime_error("no registration " + std::string(id));
}

// Texts in field order: hold, toggle, language toggle, Ask, voice edit, mode cycle, then no
// recording mode, so every action registers.
HotkeyTexts all_set() {
  return {"Ctrl+Win", "Ctrl+Shift+T", "Ctrl+Shift+L", "Ctrl+Shift+A", "Ctrl+Shift+E", "Ctrl+Shift+M", std::nullopt};
}

using Registration = ActionsTest;

// Each row lists the ids that must be registered, in order, and the exact log lines with their
// levels.
TEST_F(Registration, SettingsTable) {
  constexpr auto I = log::Level::Info;
  constexpr auto W = log::Level::Warn;
  constexpr auto E = log::Level::Error;
  struct Row {
    std::string name;
    HotkeyTexts texts;
    std::vector<std::string> ids;
    std::vector<Line> lines;
  };
  HotkeyTexts hold_mode = all_set();
  hold_mode.recording_mode = config::RecordingMode::Hold;
  HotkeyTexts toggle_mode = all_set();
  toggle_mode.recording_mode = config::RecordingMode::Toggle;
  // Blank hold and mode cycle texts and an absent toggle are skipped silently, but a blank
  // language toggle is still parsed and fails with a warning.
  HotkeyTexts blanks = all_set();
  blanks.hold = "  ";
  blanks.language_toggle = "  ";
  blanks.mode_cycle = "\t";
  blanks.toggle = std::nullopt;
  // Empty and absent texts register nothing and log nothing.
  HotkeyTexts empties{"", "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // A hold chord that fails to parse is logged as an error, not a warning, and the other actions
  // are still registered.
  HotkeyTexts bad_hold = all_set();
  bad_hold.hold = "Ctrl+Nope";
  // Texts are logged as configured: the hold chord parses despite its surrounding spaces and is
  // logged with them, and an empty Ask text is reported as a failed parse.
  HotkeyTexts bad_others{" Ctrl+Win ", "Ctrl+Bogus", "Alt+??", "", "Shift+Nope", "Meta+Wat", std::nullopt};
  // Two actions with the same chord are both registered; duplicates are not rejected here.
  HotkeyTexts twins{"Ctrl+Shift+D", "Ctrl+Shift+D", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt};

  const Row rows[] = {
      {"every hotkey, both dictation chords",
       all_set(),
       {"hold", "toggle", "language-toggle", "ask-dikto", "voice-edit", "mode-cycle"},
       {{I, "Hold dictation hotkey registered: Ctrl+Win"},
        {I, "Toggle dictation hotkey registered: Ctrl+Shift+T"},
        {I, "Language toggle hotkey registered: Ctrl+Shift+L"},
        {I, "Ask Dikto hotkey registered: Ctrl+Shift+A"},
        {I, "Voice-edit hotkey registered: Ctrl+Shift+E"},
        {I, "Mode cycle hotkey registered: Ctrl+Shift+M"}}},
      {"recording mode Hold",
       hold_mode,
       {"hold", "language-toggle", "ask-dikto", "voice-edit", "mode-cycle"},
       {{I, "Hold dictation hotkey registered: Ctrl+Win"},
        {I, "Language toggle hotkey registered: Ctrl+Shift+L"},
        {I, "Ask Dikto hotkey registered: Ctrl+Shift+A"},
        {I, "Voice-edit hotkey registered: Ctrl+Shift+E"},
        {I, "Mode cycle hotkey registered: Ctrl+Shift+M"}}},
      {"recording mode Toggle",
       toggle_mode,
       {"toggle", "language-toggle", "ask-dikto", "voice-edit", "mode-cycle"},
       {{I, "Toggle dictation hotkey registered: Ctrl+Shift+T"},
        {I, "Language toggle hotkey registered: Ctrl+Shift+L"},
        {I, "Ask Dikto hotkey registered: Ctrl+Shift+A"},
        {I, "Voice-edit hotkey registered: Ctrl+Shift+E"},
        {I, "Mode cycle hotkey registered: Ctrl+Shift+M"}}},
      {"blank texts: silent, except a language toggle of blanks",
       blanks,
       {"ask-dikto", "voice-edit"},
       {{W, "Failed to parse language toggle hotkey:   "},
        {I, "Ask Dikto hotkey registered: Ctrl+Shift+A"},
        {I, "Voice-edit hotkey registered: Ctrl+Shift+E"}}},
      {"empty texts", empties, {}, {}},
      {"an unparsable hold hotkey",
       bad_hold,
       {"toggle", "language-toggle", "ask-dikto", "voice-edit", "mode-cycle"},
       {{E, "Failed to parse hold hotkey: Ctrl+Nope"},
        {I, "Toggle dictation hotkey registered: Ctrl+Shift+T"},
        {I, "Language toggle hotkey registered: Ctrl+Shift+L"},
        {I, "Ask Dikto hotkey registered: Ctrl+Shift+A"},
        {I, "Voice-edit hotkey registered: Ctrl+Shift+E"},
        {I, "Mode cycle hotkey registered: Ctrl+Shift+M"}}},
      {"unparsable texts are quoted as configured",
       bad_others,
       {"hold"},
       {{I, "Hold dictation hotkey registered:  Ctrl+Win "},
        {W, "Failed to parse toggle dictation hotkey: Ctrl+Bogus"},
        {W, "Failed to parse language toggle hotkey: Alt+??"},
        {W, "Failed to parse Ask Dikto hotkey: "},
        {W, "Failed to parse voice-edit hotkey: Shift+Nope"},
        {W, "Failed to parse mode cycle hotkey: Meta+Wat"}}},
      {"two equal chords", twins, {"hold", "toggle"},
       {{I, "Hold dictation hotkey registered: Ctrl+Shift+D"},
        {I, "Toggle dictation hotkey registered: Ctrl+Shift+D"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logs.clear();
    const Registrations list = register_hotkeys(*t.app, state().is_recording, row.texts, services);
    EXPECT_EQ(ids(list), row.ids);
    EXPECT_THAT(registration_lines(logs), ElementsAreArray(row.lines));
  }
}

// Only hold and toggle are dictation registrations, only the held chords (hold and voice edit) get
// a cancel callback, and every flag starts false.
TEST_F(Registration, RecordsAreFilledPerAction) {
  const Registrations list = register_hotkeys(*t.app, state().is_recording, all_set(), services);
  ASSERT_EQ(list.size(), 6u);
  for (const auto& r : list) {
    SCOPED_TRACE(std::string(r.id));
    const bool dictation = r.id == "hold" || r.id == "toggle";
    const bool held = r.id == "hold" || r.id == "voice-edit";
    EXPECT_EQ(r.is_dictation, dictation);
    EXPECT_TRUE(r.press && r.release);
    EXPECT_EQ(r.cancel != nullptr, held);
    EXPECT_FALSE(r.active->load() || r.pending->load());
  }
  // The chord stored is the parsed text, checked against parse_hotkey on the same string.
  EXPECT_EQ(find(list, "mode-cycle").chord, *parse_hotkey("Ctrl+Shift+M"));
  // Every registration owns its flags, and a new call builds new ones.
  const Registrations again = register_hotkeys(*t.app, state().is_recording, all_set(), services);
  // Distinct flag objects per registration and per call, so resetting one registration's state
  // cannot affect another or an older list.
  EXPECT_NE(list[0].active, list[1].active);
  EXPECT_NE(list[0].active, again[0].active);
  EXPECT_NE(list[0].press, again[0].press);
}

// hotkey_texts turns a blank Ask or voice-edit text into absent, but passes hold and language
// toggle through unchanged; a non-blank text keeps its spaces.
TEST(HotkeyTexts, BlankAskAndVoiceEditCountAsAbsent) {
  config::AppConfig settings;
  settings.hotkey = " ";
  settings.ask_dikto_hotkey = " \t";
  settings.voice_edit_hotkey = "";
  settings.language_toggle_hotkey = " ";
  settings.recording_mode = config::RecordingMode::Toggle;
  HotkeyTexts texts = hotkey_texts(settings);
  EXPECT_EQ(texts.hold, " ");  // left to the registration's own rule
  EXPECT_EQ(texts.language_toggle, " ");
  EXPECT_EQ(texts.ask, std::nullopt);
  EXPECT_EQ(texts.voice_edit, std::nullopt);
  EXPECT_EQ(texts.recording_mode, config::RecordingMode::Toggle);
  settings.ask_dikto_hotkey = " Alt+A ";
  EXPECT_EQ(hotkey_texts(settings).ask, " Alt+A ");
}

// Callbacks must return at once: each is called while the settings are locked, which a task that
// needs them cannot get past.
TEST_F(Registration, CallbacksDateThePressWriteTheirMarksAndReturnAtOnce) {
  struct Row {
    std::string id;
    std::vector<std::string> marks;
    std::string log;
    bool calls_session;
  };
  const Row rows[] = {
      {"hold", {"T0", "hold_callback_invoked"}, "Hold hotkey pressed - callback invoked", true},
      {"voice-edit", {"T0", "voice_edit_callback_invoked"}, "Voice-edit hotkey pressed", true},
      {"toggle", {"T0", "toggle_callback_invoked"}, "Toggle hotkey pressed - callback invoked", true},
      {"language-toggle", {}, "", false},
      {"ask-dikto", {}, "", true},
      {"mode-cycle", {}, "", false},
  };
  const Registrations list = register_hotkeys(*t.app, state().is_recording, all_set(), services);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const HotkeyRegistration& r = find(list, row.id);
    marks->clear();
    logs.clear();
    const std::size_t before = session->calls().size();
    // The manual clock's time at the callback; held chords must carry exactly this instant to
    // their start.
    const std::uint64_t pressed_at = clock->now_ms();
    {
      // The callback never waits for the settings: it returns while they are locked.
      auto held = state().config->lock_blocking();
      (*r.press)();
      // The callback's own marks come first (its task may already add more).
      std::vector<std::string> written = marks->marks();
      // Only the first two marks are compared, because the spawned task may add its own marks
      // meanwhile.
      written.resize(std::min(written.size(), std::size_t{2}));
      EXPECT_EQ(written, row.marks);
      std::vector<Line> expected;
      if (!row.log.empty()) expected.emplace_back(log::Level::Info, row.log);
      EXPECT_EQ(registration_lines(logs), expected);
      // Advancing while the lock is still held means a task that dates the press itself sees a
      // time 250 ms later than the callback.
      clock->advance(250);  // the task runs later than the key press
    }
    if (!row.calls_session) continue;
    // The tasks run in the background, so the test waits for the session call instead of assuming
    // it has happened.
    ASSERT_TRUE(session->wait_for_calls(before + 1));
    const SessionCall call = session->calls()[before];
    // Held chords carry the callback's instant; the toggle task dates the press itself.
    if (row.id == "hold" || row.id == "voice-edit") {
      EXPECT_EQ(call.press, at_ms(pressed_at));
    }
    if (row.id == "toggle") {
      // The toggle task dates the press after the lock is released, at pressed_at + 250, not at
      // the callback's time.
      EXPECT_EQ(press_started_at(), at_ms(pressed_at + 250));
    }
  }
}

// The release's task is ready before its press task gets past its start:
// the lane keeps the order, so the stop meets the running recording.
TEST_F(Registration, AReleaseNeverOvertakesItsPress) {
  set([](config::AppConfig& c) { c.min_hold_ms = 0; });
  // With min_hold_ms at 0 the release always stops rather than cancels.
  const Registrations list = register_hotkeys(*t.app, state().is_recording, all_set(), services);
  const HotkeyRegistration& hold = find(list, "hold");
  {
    // The press task stops right before its start, on the dictation kind.
    auto kind = state().dictation_kind->lock_blocking();
    (*hold.press)();
    // Once "hold_config_acquired" is marked, the press task is past the settings and waits on the
    // dictation_kind lock held above, just before its start.
    ASSERT_TRUE(eventually([&] {
      const auto m = marks->marks();
      return std::ranges::find(m, "hold_config_acquired") != m.end();
    }));
    (*hold.release)();
    // Time in which an unordered release would have run its stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // While the press task waits, its queued release must not have run, so the session has no
    // calls yet.
    EXPECT_THAT(session->calls(), IsEmpty());
  }
  ASSERT_TRUE(session->wait_for_calls(2));
  EXPECT_THAT(session->ops(), ElementsAre("start", "stop"));
  // The stop acted, so it arrived after the start had begun recording.
  EXPECT_TRUE(session->calls()[1].acted);
  EXPECT_FALSE(state().is_recording->load());
}

// Every callback fires while the settings are locked, so all eight tasks queue at once; they must
// still run in press order, and every call acts, meaning each start followed a completed stop.
TEST_F(Registration, TasksOfOneChordRunInPressOrder) {
  set([](config::AppConfig& c) { c.min_hold_ms = 0; });
  const Registrations list = register_hotkeys(*t.app, state().is_recording, all_set(), services);
  const HotkeyRegistration& hold = find(list, "hold");
  const HotkeyRegistration& toggle = find(list, "toggle");
  {
    auto settings = state().config->lock_blocking();
    for (int i = 0; i < 3; ++i) {
      (*hold.press)();
      (*hold.release)();
    }
    (*hold.press)();
    (*hold.cancel)();
  }
  // Three press and release pairs give start and stop three times, then a press and cancel give
  // start and cancel: eight calls.
  ASSERT_TRUE(session->wait_for_calls(8));
  EXPECT_THAT(session->ops(), ElementsAre("start", "stop", "start", "stop", "start", "stop", "start", "cancel"));
  for (const auto& call : session->calls()) EXPECT_TRUE(call.acted) << call.op;
  (*toggle.press)();
  (*toggle.press)();
  ASSERT_TRUE(session->wait_for_calls(10));
  const auto ops = session->ops();
  // Two toggle presses after that start and then stop, so the toggle lane keeps press order as
  // well.
  EXPECT_EQ(ops[8], "start");
  EXPECT_EQ(ops[9], "stop");
}

}  // namespace
}  // namespace dikto::hotkey::actions::testing
