/*
 * Tests how the overlay state is applied and chosen. set_overlay_state shows or hides the window,
 * sends the accessibility, page and broadcast events, and then nudges the window.
 * build_idle_overlay_state makes the idle look from the settings and the history database.
 * reset_overlay_state re-chooses the idle look or hides it, and show_needs_fix posts a notice.
 * Order is checked through the recording probe's lines, the window's request list, the emitted
 * events and the remembered state and size.
 */
#include "overlay/overlay_core.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/effective.hpp"
#include "history/history_store.hpp"
#include "history/recording.hpp"
#include "overlay/overlay_fixture.hpp"
#include "stt/temp_data_dir.hpp"

namespace dikto::overlay {
namespace {

namespace os = state::overlay_state;
using testing::OverlayTest;

// Reads a whole file as bytes. A file that cannot be opened yields an empty string, which then
// fails the find checks.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SetOverlayState : public OverlayTest {
 protected:
  // An empty "latency-debug" file switches the latency trace on. The listener keeps a copy of the
  // window requests made before the broadcast so their order can be checked.
  SetOverlayState() {
    // The latency trace is on through its marker file.
    std::ofstream(t.dir.path() / "latency-debug") << "";
    // What the window had been asked when the broadcast went out.
    t.app->listen("overlay-state-broadcast",
                  [this](std::string_view) { requests_at_broadcast = window->requests(); });
  }
  std::vector<std::string> requests_at_broadcast;
};

TEST_F(SetOverlayState, RecordingShowsTheWindowThenAnnouncesSendsAndNudges) {
  t.state->is_recording->store(true);
  os::Recording recording;
  recording.level = 0.5F;
  set_overlay_state(*t.state, recording);

  // The probe shows the kind first, then the hidden window being found, then a topmost reset. The
  // show and the final topmost come last, with other lines possibly in between.
  const std::vector<std::string> lines = probe->take();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "kind Recording");
  EXPECT_EQ(lines[1], "is_visible_false idle-visible");  // the window was hidden
  EXPECT_EQ(lines[2], "topmost_reset show");
  EXPECT_EQ(lines.back(), "topmost");
  EXPECT_EQ(lines[lines.size() - 2], "show show_overlay_inner");
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(remembered_kind(), "Recording");
  // Showing the pill records a non-empty pill rectangle.
  EXPECT_NE(pill_rect(), state::PillRect{});

  // The page receives every Recording field in this fixed order, with context_label null and an
  // empty sources list.
  const std::string json = R"j({"kind":"Recording","level":0.5,"is_command":false,"is_voice_edit":false,)j"
                           R"j("voice_edit_has_selection":false,"sensitive_app":false,"context_active":false,)j"
                           R"j("context_label":null,"context_sources":[],"capture_silent":false})j";
  const auto events = t.pages->events();
  // Exactly three events are sent: the announcement to every page (no label), the state to the
  // overlay page only, and the same JSON as a broadcast to every page.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (platform::EmittedEvent{std::nullopt, "overlay-a11y-announce", R"("Recording")"}));
  EXPECT_EQ(events[1], (platform::EmittedEvent{"overlay", "overlay-state", json}));
  EXPECT_EQ(events[2], (platform::EmittedEvent{std::nullopt, "overlay-state-broadcast", json}));
  // The window was shown before the broadcast and nudged after it.
  EXPECT_NE(std::find(requests_at_broadcast.begin(), requests_at_broadcast.end(), "show"),
            requests_at_broadcast.end());
  EXPECT_EQ(std::count(requests_at_broadcast.begin(), requests_at_broadcast.end(), "nudge"), 0);
  EXPECT_EQ(window->requests().back(), "nudge");
  // A T5_after_nudge line is written to the trace because the marker file is present.
  EXPECT_NE(read_file(t.dir.path() / "latency-trace.log").find("\tT5_after_nudge\n"), std::string::npos);
}

TEST_F(SetOverlayState, HiddenHidesClearsThePillAndAnnouncesNothing) {
  set_overlay_state(*t.state, os::Listening{});
  ASSERT_TRUE(window->is_visible());
  // The effects of showing Listening are cleared so that only what Hidden does remains.
  probe->take();
  t.pages->clear();
  window->clear_requests();

  set_overlay_state(*t.state, os::Hidden{});
  // Hidden only hides the window: there is no visibility check and no topmost step, and the pill
  // rectangle goes back to empty.
  EXPECT_EQ(probe->take(), (std::vector<std::string>{"kind Hidden", "hide idle-visible-hidden-event"}));
  EXPECT_FALSE(window->is_visible());
  EXPECT_EQ(pill_rect(), state::PillRect{});
  EXPECT_EQ(payloads("overlay-a11y-announce"), std::vector<std::string>{});
  EXPECT_EQ(payloads("overlay-state"), std::vector<std::string>{R"({"kind":"Hidden"})"});
  EXPECT_EQ(payloads("overlay-state-broadcast"), std::vector<std::string>{R"({"kind":"Hidden"})"});
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"hide", "nudge"}));
  EXPECT_NE(read_file(t.dir.path() / "latency-trace.log").find("\tT5_after_nudge\n"), std::string::npos);
}

// With the overlay window closed, the state events and the announcement are still sent and the
// state is still remembered.
TEST_F(SetOverlayState, WithoutTheWindowTheEventsStillGo) {
  t.app->send_window_event("overlay", platform::CloseRequested{});
  t.app->run_pending();
  ASSERT_EQ(t.app->window("overlay"), nullptr);
  set_overlay_state(*t.state, os::Starting{});
  EXPECT_EQ(payloads("overlay-state"), std::vector<std::string>{R"({"kind":"Starting"})"});
  EXPECT_EQ(payloads("overlay-a11y-announce"), std::vector<std::string>{R"("Starting microphone")"});
  EXPECT_EQ(remembered_kind(), "Starting");
}

// --- the idle look over a real data.db ---

class IdleState : public OverlayTest {
 protected:
  // The idle look is built from a copy of the stored settings, taken under the config lock.
  state::OverlayState idle(bool sensitive = false) {
    const config::AppConfig settings = config::clone_app_config(t.state->config->lock_blocking()->config);
    return build_idle_overlay_state(*t.state, settings, sensitive);
  }
  // A save failure fails the test and returns an empty id.
  std::string save_entry(std::string_view text) {
    auto id = history::save_history_entry(t.dir.path(), {}, std::nullopt, text, 0);
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or("");
  }
  config::DictationMode mode(std::string id, std::string name, std::string accent) {
    config::DictationMode m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.accent_color = std::move(accent);
    m.voice_model = {"inherit", ""};
    return m;
  }
};

// With no entry there is no preview and no retranscribe. The newest entry is trimmed, cut to its
// first 100 characters and ended with an ellipsis.
TEST_F(IdleState, PreviewOfTheNewestEntryCutAtAHundredCharacters) {
  const auto empty = std::get<os::Dormant>(idle());
  EXPECT_EQ(empty.last_transcription_preview, std::nullopt);
  EXPECT_FALSE(empty.can_retranscribe);

  std::string long_text;
  // Two-byte é between plain letters shows that the cut counts characters, not bytes; a byte cut
  // would split an é.
  for (int i = 0; i < 150; ++i) long_text += i % 2 ? "\u00e9" : "a";
  save_entry("  " + long_text + "  ");
  const auto dormant = std::get<os::Dormant>(idle());
  std::string first_hundred;
  for (int i = 0; i < 100; ++i) first_hundred += i % 2 ? "\u00e9" : "a";
  EXPECT_EQ(dormant.last_transcription_preview, first_hundred + "\u2026");
  EXPECT_FALSE(dormant.sensitive_app);
}

// Retranscribe is offered when the process-wide CAN_RETRANSCRIBE flag is set, or when the newest
// entry has a saved recording.
TEST_F(IdleState, RetranscribeFromTheKeptAudioOrTheNewestEntrysRecording) {
  const std::string id = save_entry("hello");
  EXPECT_FALSE(std::get<os::Dormant>(idle()).can_retranscribe);
  state::CAN_RETRANSCRIBE.store(true);
  EXPECT_TRUE(std::get<os::Dormant>(idle()).can_retranscribe);
  state::CAN_RETRANSCRIBE.store(false);
  const std::vector<float> tone(1600, 0.1F);
  // 1600 samples at 16000 Hz is 0.1 s of audio stored under the newest entry's id.
  ASSERT_TRUE(history::recording::save_recording(t.dir.path(), id, tone, 16000, true).has_value());
  EXPECT_TRUE(std::get<os::Dormant>(idle()).can_retranscribe);
}

// For a sensitive target the preview and retranscribe are both withheld, even with the flag set,
// and data.db is never created.
TEST_F(IdleState, SensitiveTargetsNeverOpenTheDatabase) {
  state::CAN_RETRANSCRIBE.store(true);
  const auto dormant = std::get<os::Dormant>(idle(true));
  EXPECT_TRUE(dormant.sensitive_app);
  EXPECT_EQ(dormant.last_transcription_preview, std::nullopt);
  EXPECT_FALSE(dormant.can_retranscribe);
  EXPECT_FALSE(std::filesystem::exists(t.dir.path() / "data.db"));
}

TEST_F(IdleState, ModeNameAndAccentColour) {
  struct Row {
    const char* what;
    std::string active;
    std::string name;
    std::string accent;
  };
  const Row rows[] = {
      {"the default mode is Plain whatever its name", "default", "Plain", "oklch(1% 0 0)"},
      {"an unknown id is Plain in the default colour", "gone", "Plain", config::default_accent_color("default")},
      {"a blank colour is the mode's default", "blank", "Blank", config::default_accent_color("blank")},
      {"a colour is kept untrimmed", "email", "Email", " oklch(50% 0.2 20) "},
  };
  // "default" has a custom name, "blank" has a whitespace-only colour, and "email" has a colour
  // padded with spaces.
  settings([this](config::AppConfig& c) {
    c.modes = {mode("default", "My default", "oklch(1% 0 0)"), mode("blank", "Blank", "   "),
               mode("email", "Email", " oklch(50% 0.2 20) ")};
  });
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row switches only the active id. The idle look must show Plain for the default or an
    // unknown id, the mode's default colour for a blank one, and a given colour exactly as stored.
    settings([&r](config::AppConfig& c) { c.active_mode_id = r.active; });
    const auto dormant = std::get<os::Dormant>(idle());
    EXPECT_EQ(dormant.mode_name, r.name);
    EXPECT_EQ(dormant.accent_color, r.accent);
  }
}

TEST_F(IdleState, AModeThatCannotTranscribeAsksForAFix) {
  struct Row {
    config::ModeModelRef voice;
    bool install_model;
    os::NeedsFix expected;
  };
  const Row rows[] = {
      {{"local", "sensevoice"}, false, {"local_model_missing", "Install the model", "email"}},
      {{"local", "whisper_base"}, true, {"local_runtime_missing", "Install the runtime", "email"}},
      {{"groq", ""}, false, {"cloud_key_missing", "Add API key", "email"}},
      {{"acme", ""}, false, {"unknown_provider", "Can't use this profile", "email"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected.code);
    // Model files go into the state's local data folder and are not removed afterwards. Only
    // whisper_base is installed, so the rows do not affect one another.
    if (r.install_model) stt::testing::install_model_files(t.state->local_data_dir, r.voice.model_id);
    settings([this, &r](config::AppConfig& c) {
      config::DictationMode email = mode("email", "Email", "");
      email.voice_model = r.voice;
      c.modes = {mode("default", "Plain", ""), email};
      c.active_mode_id = "email";
    });
    // Each broken voice model makes the idle look NeedsFix for the "email" mode, with the same
    // codes and messages that needs_fix_for_active_mode gives.
    const auto fix = std::get<os::NeedsFix>(idle());
    EXPECT_EQ(fix.code, r.expected.code);
    EXPECT_EQ(fix.message, r.expected.message);
    EXPECT_EQ(fix.mode_id, r.expected.mode_id);
  }
}

// --- reset and the needs-fix notice ---

class ResetOverlay : public OverlayTest {};

// With working settings, reset gives Dormant at size 0. Once the Deepgram key is erased it gives
// NeedsFix at size 1.
TEST_F(ResetOverlay, IdleLookAtItsSize) {
  reset_overlay_state(*t.state);
  EXPECT_EQ(remembered_kind(), "Dormant");
  EXPECT_EQ(t.state->overlay_size->load(), 0);

  settings([](config::AppConfig& c) {
    c.provider_keys.erase("deepgram");  // the active mode can no longer transcribe
  });
  reset_overlay_state(*t.state);
  EXPECT_EQ(remembered_kind(), "NeedsFix");
  EXPECT_EQ(t.state->overlay_size->load(), 1);  // Mini
}

// Either unfinished onboarding or disabled dictation makes reset hide the overlay and drop the
// size from 2 to 0. Each case first restores both flags.
TEST_F(ResetOverlay, HiddenAtDormantSizeWhenTheIdleLookMayNotShow) {
  const std::function<void(config::AppConfig&)> cases[] = {
      [](config::AppConfig& c) { c.onboarding_complete = false; },
      [](config::AppConfig& c) { c.dictation_enabled = false; },
  };
  for (const auto& change : cases) {
    settings([](config::AppConfig& c) {
      c.onboarding_complete = true;
      c.dictation_enabled = true;
    });
    t.state->overlay_size->store(2);
    settings(change);
    reset_overlay_state(*t.state);
    EXPECT_EQ(remembered_kind(), "Hidden");
    EXPECT_EQ(t.state->overlay_size->load(), 0);
  }
  settings([](config::AppConfig& c) {
    c.onboarding_complete = true;
    c.dictation_enabled = true;
  });
  t.state->overlay_size->store(2);
  {
    // While the settings lock is held elsewhere, reset cannot read the settings and falls back to
    // Hidden at size 0.
    auto held = t.state->config->lock_blocking();  // someone saves the settings
    reset_overlay_state(*t.state);
  }
  EXPECT_EQ(remembered_kind(), "Hidden");
  EXPECT_EQ(t.state->overlay_size->load(), 0);
}

// With the command notch open, reset keeps Processing and sends no events. It still forces full
// size 2 and makes the window visible and clickable again, undoing the hide and ignore-cursor set
// just before.
TEST_F(ResetOverlay, WithTheNotchOpenOnlyFullSizeShownAndClickable) {
  set_overlay_state(*t.state, os::Processing{});
  t.state->command_notch_open->store(true);
  (void)window->hide();
  window->clear_requests();
  (void)window->set_ignore_cursor_events(true);
  t.pages->clear();

  reset_overlay_state(*t.state);
  EXPECT_EQ(remembered_kind(), "Processing");
  EXPECT_TRUE(t.pages->events().empty());
  EXPECT_EQ(t.state->overlay_size->load(), 2);
  EXPECT_TRUE(window->is_visible());
  EXPECT_FALSE(window->ignores_cursor_events());
}

// Before onboarding the notice is dropped: nothing is remembered or sent and the size stays 0.
// Afterwards the NeedsFix state is sent with the given fields at size 1.
TEST_F(ResetOverlay, NeedsFixNoticeOnlyAfterOnboarding) {
  settings([](config::AppConfig& c) { c.onboarding_complete = false; });
  show_needs_fix(*t.state, "mic_hotplug_error", "Microphone unplugged", "default");
  EXPECT_EQ(remembered_kind(), "none");
  EXPECT_TRUE(t.pages->events().empty());
  EXPECT_EQ(t.state->overlay_size->load(), 0);

  settings([](config::AppConfig& c) { c.onboarding_complete = true; });
  show_needs_fix(*t.state, "mic_hotplug_error", "Microphone unplugged", "default");
  EXPECT_EQ(payloads("overlay-state"),
            std::vector<std::string>{
                R"({"kind":"NeedsFix","code":"mic_hotplug_error","message":"Microphone unplugged","mode_id":"default"})"});
  EXPECT_EQ(t.state->overlay_size->load(), 1);
}

}  // namespace
}  // namespace dikto::overlay
