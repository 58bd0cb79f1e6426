// The text delivery and context commands through the bridge.

#include <gtest/gtest.h>

#include "config/store.hpp"
#include "harness.hpp"
#include "state/app_state.hpp"
#include "state/quiet_overlay.hpp"

namespace dikto::commands::testing {
namespace {

// Copies a JSON text to the clipboard, then checks the failure paths and that
// copy_last_transcription leaves the clipboard alone when there is no history.
TEST(DeliveryCommands, CopyTexts) {
  Harness h;
  auto& clipboard = h.t.desktop->clipboard();
  // The JSON escape reaches the clipboard as its UTF-8 bytes.
  EXPECT_EQ(h.call("copy_to_clipboard", R"({"text":"caf\u00e9"})"), ok("null"));
  EXPECT_EQ(clipboard.content().text, "caf\xC3\xA9");
  EXPECT_EQ(h.call("copy_to_clipboard", "{}").ok, false);
  // Only the next SetText fails, and its message is answered after the "Failed to copy to
  // clipboard: " prefix.
  clipboard.fail_next(platform::sim::SimClipboard::Op::SetText, "held by another program");
  EXPECT_EQ(h.call("copy_to_clipboard", R"({"text":"x"})"),
            error("Failed to copy to clipboard: held by another program"));

  EXPECT_EQ(h.call("copy_last_transcription"), ok("false"));  // no history yet
  // The clipboard still holds the earlier text, so an answer of false means nothing was copied.
  EXPECT_EQ(clipboard.content().text, "caf\xC3\xA9");
}

TEST(DeliveryCommands, ContextPreviewsOfTheActiveMode) {
  Harness h;
  // The platform-support answer is a fixed object for this platform, compared as exact text.
  EXPECT_EQ(h.call("context_platform_support"),
            ok(R"({"readApp":"partial","readClipboard":"supported","readSelection":"partial",)"
               R"("includeSystemInfo":"supported","readAppTiming":"Read when you finish speaking",)"
               R"("readClipboardTiming":"Read when you start speaking",)"
               R"("readSelectionTiming":"Read when you start speaking",)"
               R"("includeSystemInfoTiming":"Read when you finish speaking",)"
               R"("selectionPlatformNote":"Unavailable in terminals or administrator windows.",)"
               R"("appContentDepthNote":"Some apps share only the window title."})"));

  auto& desktop = *h.t.desktop;
  // The label in the previews below uses the executable's name, "gedit", rather than the first
  // window string, "Gedit".
  const auto editor = desktop.add_window(desktop.add_process("/usr/bin/gedit"), {"Gedit", "notes.txt"});
  desktop.activate(editor);
  // The spaces around the copied text are trimmed in the clipboard preview.
  desktop.clipboard().put_text("  copied words  ");
  {
    // The block ends before the command runs, so the configuration lock is released first.
    auto store = h.t.state->config->lock_blocking();
    auto& settings = store->config;
    config::DictationMode mode;
    mode.id = "context";
    mode.name = "Context";
    mode.improve_enabled = true;
    // The previews follow the active mode's context settings, so a mode with them is added and
    // made active; the selection preview comes back null.
    mode.context = {true, true, std::nullopt, true, false, false};
    settings.modes.push_back(mode);
    settings.active_mode_id = "context";
  }
  EXPECT_EQ(h.call("get_context_previews"),
            ok(R"({"appLabel":"gedit )" "\xE2\x80\x94" R"( notes.txt","clipboardPreview":"copied words",)"
               R"("selectionPreview":null})"));
}


// The overlay states set, "reset" for a return to idle, with their times.
class TimedOverlay final : public state::testing::QuietOverlay {
 public:
  // Records the state's kind with the time it was set, and keeps the word count of a Success
  // state.
  void set_overlay_state(state::OverlayState s) override {
    std::lock_guard lock(mu);
    seen.emplace_back(std::string(state::overlay_state_kind(s)), std::chrono::steady_clock::now());
    if (auto* success = std::get_if<state::overlay_state::Success>(&s)) words = success->word_count;
  }
  // A return to idle is recorded under the kind name "reset", so its time can be compared with
  // Success.
  void reset_overlay_state() override {
    std::lock_guard lock(mu);
    seen.emplace_back("reset", std::chrono::steady_clock::now());
  }
  // Guards seen and words, which the test reads in a loop while the overlay may still be updated.
  std::mutex mu;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
  std::optional<std::uint64_t> words;
};

TEST(DeliveryCommands, RetryPendingInjectionPastesTheReviewedTextOnce) {
  Harness h;
  // A separate keyboard and desktop are wired into the state so the paste lands in a simulated
  // window whose text can be read back.
  auto keyboard = platform::sim::SimKeyboard::create();
  auto desktop = platform::sim::SimDesktop::create(keyboard);
  auto& s = *h.t.state;
  s.clipboard = desktop->clipboard_ptr();
  s.foreground = desktop;
  // Each key synthesizer the delivery asks for comes from the same simulated keyboard.
  s.make_key_synth = [keyboard]() -> Result<std::shared_ptr<platform::KeySynth>> { return keyboard->synth(); };
  auto overlay = std::make_shared<TimedOverlay>();
  s.overlay.install(overlay);
  const auto editor = desktop->add_window(desktop->add_process("/usr/bin/gedit"), {"Gedit", "notes.txt"});
  desktop->activate(editor);
  *s.pending_injection->lock_blocking() = state::PendingInjection{editor, "Here is the answer", "gedit", "gedit"};
  *s.command_review->lock_blocking() = state::CommandReview{"builtin-ask-dikto", "Hey Dikto (Ask Anything)", "ask",
                                                            "Here is the answer", {}, std::nullopt};
  // The notch is open and Escape is armed so the test can check the retry clears both.
  s.command_notch_open->store(true);
  hotkey::set_escape_cancel_armed(true);

  // One retry pastes the pending text into the editor, ends the command review, closes the notch,
  // disarms Escape and records the text as the last delivered.
  EXPECT_EQ(h.call("retry_pending_injection"), ok("null"));
  EXPECT_EQ(desktop->text(editor), "Here is the answer");
  EXPECT_FALSE(s.command_review->lock_blocking()->has_value());
  EXPECT_FALSE(s.command_notch_open->load());
  EXPECT_FALSE(hotkey::engine().escape_cancel_armed());
  EXPECT_EQ(*s.last_delivered_text->lock_blocking(), "Here is the answer");
  // Waits up to 400 × 10 ms, four seconds, for the Success state and its later reset.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard lock(overlay->mu);
      if (overlay->seen.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(overlay->mu);
    ASSERT_EQ(overlay->seen.size(), 2U);
    EXPECT_EQ(overlay->seen[0].first, "Success");
    // "Here is the answer" has four words.
    EXPECT_EQ(overlay->words, 4U);
    EXPECT_EQ(overlay->seen[1].first, "reset");
    // The reset comes at least 1600 ms after Success, so the success state stays shown that long.
    EXPECT_GE(overlay->seen[1].second - overlay->seen[0].second, std::chrono::milliseconds(1600));
  }
  // The first retry used up the pending text, so a second one has nothing to paste.
  EXPECT_EQ(h.call("retry_pending_injection"), error("No text waiting to paste"));
}

}  // namespace
}  // namespace dikto::commands::testing
