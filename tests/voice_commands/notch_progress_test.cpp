/*
 * Tests the progress notch of a running command. A report becomes a JSON payload with fixed key
 * order, and absent optionals are written as null. Emitting a report first sets the notch flag and
 * arms Escape-to-cancel, then shows the overlay full-size with click-through off, then sends the
 * payload to the overlay window and to all windows. NotchOverlay records each overlay call and
 * marks any call that came before both flags were set. The fixture clears the global Escape state
 * and endpoint overrides on both sides of each test. The last test streams a recorded chat answer
 * through AppNotchProgress and checks each report it produces.
 */
#include "voice_commands/notch_progress.hpp"

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/http/endpoints.hpp"
#include "hotkey/engine.hpp"
#include "state/quiet_overlay.hpp"
#include "state/test_app.hpp"
#include "support/stream_server.hpp"

namespace dikto::voice_commands {
namespace {

// The overlay calls of a report, each with whether the notch flag and Escape
// were already set when it came.
class NotchOverlay final : public state::testing::QuietOverlay {
 public:
  // Holds a reference to the app's notch flag, so that flag must outlive the overlay.
  explicit NotchOverlay(std::atomic<bool>& notch_open) : notch_open_(notch_open) {}
  Status show_overlay_inner(bool force) override {
    note(force ? "show force" : "show");
    // A failing show checks that the emitter goes on to resize and click-through anyway.
    return fail("hidden by test");  // errors are ignored
  }
  Status resize_overlay(state::OverlaySize size) override {
    note(size == state::OverlaySize::Full ? "Full" : "other size");
    return ok();
  }
  void apply_cursor_ignore(bool ignore) override { note(ignore ? "click-through on" : "click-through off"); }
  std::vector<std::string> calls;

 private:
  void note(std::string call) {
    // A call counts as ready only if both the flag and Escape were already set. The expected lists
    // carry no marker, so each test shows that both are set before the first overlay call.
    const bool ready = notch_open_.load() && hotkey::engine().escape_cancel_armed();
    calls.push_back(call + (ready ? "" : " (before flag and Escape)"));
  }
  std::atomic<bool>& notch_open_;
};

class NotchProgress : public ::testing::Test {
 protected:
  // Escape arming is global engine state, so it is cleared before and after each test to keep
  // tests from leaking into each other.
  NotchProgress() { hotkey::set_escape_cancel_armed(false); }
  ~NotchProgress() override {
    hotkey::set_escape_cancel_armed(false);
    http::reset_endpoints();
  }

  // The instruction holds quotes to check JSON escaping. The stage's non-ASCII ellipsis is
  // expected raw in the payload, not escaped.
  llm::NotchProgressReport report{.command_id = "builtin-ask-dikto",
                                  .command_name = "Ask Dikto",
                                  .instruction = "what \"opens\"",
                                  .stage = "Searching the web\u2026",
                                  .context_sources = {"selection", "page"},
                                  .partial_text = std::nullopt,
                                  .target_app_label = std::nullopt};
};

TEST_F(NotchProgress, Payload) {
  EXPECT_EQ(notch_progress_payload(report),
            R"({"command_id":"builtin-ask-dikto","command_name":"Ask Dikto","instruction":"what \"opens\"",)"
            R"("stage":"Searching the web…","context_sources":["selection","page"],"partial_text":null,)"
            R"("target_app_label":null})");
  EXPECT_EQ(notch_progress_payload({.command_id = "c",
                                    .command_name = "n",
                                    .instruction = "",
                                    .stage = "Streaming\u2026",
                                    .context_sources = {},
                                    .partial_text = "so far",
                                    .target_app_label = "Mail"}),
            R"({"command_id":"c","command_name":"n","instruction":"","stage":"Streaming…","context_sources":[],)"
            R"("partial_text":"so far","target_app_label":"Mail"})");
}

TEST_F(NotchProgress, EveryReportOpensTheNotchAndReachesEveryWindow) {
  state::testing::TestApp t;
  auto overlay = std::make_shared<NotchOverlay>(*t.state->command_notch_open);
  t.state->overlay.install(overlay);
  const std::string payload = notch_progress_payload(report);

  // Running twice with the flag and Escape cleared each time shows that every report reopens the
  // notch, not only the first one.
  for (int i = 0; i < 2; ++i) {
    t.state->command_notch_open->store(false);
    hotkey::set_escape_cancel_armed(false);
    overlay->calls.clear();
    t.pages->clear();
    emit_notch_progress(*t.app, report);
    EXPECT_TRUE(t.state->command_notch_open->load());
    EXPECT_TRUE(hotkey::engine().escape_cancel_armed());
    EXPECT_EQ(overlay->calls, (std::vector<std::string>{"show", "Full", "click-through off"}));
    // The overlay window gets the event first, then the same payload is sent with no target to
    // every window.
    EXPECT_EQ(t.pages->events(), (std::vector<platform::EmittedEvent>{
                                     {"overlay", "command-notch-progress", payload},
                                     {std::nullopt, "command-notch-progress", payload},
                                 }));
  }
}

// An app built with no app state or overlay: only the untargeted event goes out, and Escape is
// still armed.
TEST_F(NotchProgress, WithoutOverlayWindowOrState) {
  auto pages = std::make_shared<platform::SimEventSink>();
  platform::HostServices services;
  services.pages = pages;
  services.worker_threads = 1;
  auto app = platform::AppBuilder().build(platform::minimal_context("io.dikto.test", {"main"}), services);
  ASSERT_TRUE(app);
  (void)(*app)->start();
  emit_notch_progress(**app, report);
  EXPECT_TRUE(hotkey::engine().escape_cancel_armed());
  EXPECT_EQ(pages->events(), (std::vector<platform::EmittedEvent>{
                                 {std::nullopt, "command-notch-progress", notch_progress_payload(report)},
                             }));

  // From here every send fails, and the emit call below must still return.
  pages->fail_with("page gone");  // dropped
  emit_notch_progress(**app, report);
}

// A streamed chat answer, from a recorded stream served in random pieces,
// reports through the application's notch: each report opens it in order and
// reaches the overlay and every window; the last one shows the whole answer.
TEST_F(NotchProgress, StreamedChatReportsThroughTheNotch) {
  if (dikto::testing::python3().empty()) GTEST_SKIP() << "python3 is not installed";
  const dikto::testing::StreamServer server(DIKTO_FIXTURES_DIR "/llm/openai_stream.txt");
  ASSERT_FALSE(server.port().empty()) << "the stream server did not start";
  // Points the chat service at the local stream server for this test only. The fixture destructor
  // resets it.
  http::set_endpoint(http::Service::OpenAi, server.base_url());
  state::testing::TestApp t;
  auto overlay = std::make_shared<NotchOverlay>(*t.state->command_notch_open);
  t.state->overlay.install(overlay);
  t.pages->clear();

  // Every progress report made while streaming carries these fields and goes through the app's
  // notch.
  llm::NotchProgressContext context{.notch = std::make_shared<AppNotchProgress>(*t.app),
                                    .command_id = "builtin-ask-dikto",
                                    .command_name = "Ask Dikto",
                                    .instruction = "when does it open",
                                    .target_app_label = "Notes"};
  auto& rt = t.app->runtime();
  const auto answer = rt.spawn_future(llm::stream_chat_completion(llm::llm_transport(rt), "openai", "k", "gpt-5.6-luna",
                                                                  "S", "U", std::move(context)))
                          .get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->text.starts_with("Sure \u2014 here is a short answer.")) << answer->text;

  const auto events = t.pages->events();
  ASSERT_FALSE(events.empty());
  // Each report yields two events, targeted then untargeted, and three overlay calls, so the
  // counts must pair up exactly.
  ASSERT_EQ(events.size() % 2, 0U);
  ASSERT_EQ(overlay->calls.size(), events.size() / 2 * 3);
  for (std::size_t i = 0; i < events.size() / 2; ++i) {
    EXPECT_EQ(std::vector(overlay->calls.begin() + 3 * i, overlay->calls.begin() + 3 * i + 3),
              (std::vector<std::string>{"show", "Full", "click-through off"}))
        << "report " << i;
    const std::string& payload = events[2 * i].payload;
    EXPECT_EQ(events[2 * i], (platform::EmittedEvent{"overlay", "command-notch-progress", payload})) << i;
    EXPECT_EQ(events[2 * i + 1], (platform::EmittedEvent{std::nullopt, "command-notch-progress", payload})) << i;
  }
  // The final report has the "Streaming…" stage, no context sources and the whole answer as its
  // partial text.
  EXPECT_EQ(events.back().payload, notch_progress_payload({.command_id = "builtin-ask-dikto",
                                                           .command_name = "Ask Dikto",
                                                           .instruction = "when does it open",
                                                           .stage = "Streaming\u2026",
                                                           .context_sources = {},
                                                           .partial_text = answer->text,
                                                           .target_app_label = "Notes"}));
}

}  // namespace
}  // namespace dikto::voice_commands
