#include "delivery/clipboard_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace dikto::delivery::testing {
namespace {

using config::InjectionMethod;
using platform::sim::SimClipboard;

class KeyOperationsTest : public SimDesktopTest {};

TEST_F(KeyOperationsTest, SendTheirKeys) {
  ASSERT_TRUE(send_undo(services.make_synth));
  EXPECT_EQ(kb->sent(), (std::vector<SynthKey>{down(VK_CONTROL), down(VK_Z), up(VK_Z), up(VK_CONTROL)}));
  kb->clear_records();
  ASSERT_TRUE(press_return(services.make_synth));
  EXPECT_EQ(kb->sent(), click(VK_RETURN));
  kb->clear_records();
  ASSERT_TRUE(send_backspaces(services.make_synth, 3));
  EXPECT_EQ(kb->sent(), concat({click(VK_BACK), click(VK_BACK), click(VK_BACK)}));
  kb->clear_records();
  synths_made = 0;
  ASSERT_TRUE(send_backspaces(services.make_synth, 0));
  EXPECT_TRUE(kb->sent().empty());
  EXPECT_EQ(synths_made, 0);
}

TEST_F(KeyOperationsTest, TheyActOnTheFocusedWindow) {
  desktop->set_text(editor, "hello");
  ASSERT_TRUE(send_backspaces(services.make_synth, 2));
  ASSERT_TRUE(press_return(services.make_synth));
  EXPECT_EQ(desktop->text(editor), "hel\n");
  ASSERT_TRUE(send_undo(services.make_synth));
  EXPECT_EQ(desktop->text(editor), "hel");
}

TEST_F(KeyOperationsTest, Failures) {
  kb->fail_after(1, 5);
  auto undo = send_undo(services.make_synth);
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error(), "key synthesizer: 0 of 2 key events sent (system error 5)");
  EXPECT_FALSE(kb->synth()->is_key_down(VK_CONTROL));  // released with the synthesizer
  EXPECT_FALSE(kb->synth()->is_key_down(VK_Z));

  synth_failure = "no display";
  for (auto result : {send_undo(services.make_synth), press_return(services.make_synth),
                      send_backspaces(services.make_synth, 1)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to init key synthesizer: no display");
  }
}

TEST(ClipboardFallback, AllowedUnlessForbiddenOrSensitive) {
  config::AppConfig on;
  on.privacy.sensitive_app_detection = true;
  on.privacy.sensitive_app_patterns = {{"keepass", config::PatternType::ProcessName}};
  config::AppConfig off = on;
  off.privacy.sensitive_app_detection = false;
  config::AppConfig no_patterns = on;
  no_patterns.privacy.sensitive_app_patterns.clear();
  const std::tuple<const config::AppConfig*, std::optional<std::string_view>, bool, bool> cases[] = {
      {&on, "keepass.exe", false, false},   {&on, "notepad.exe", false, true},
      {&on, std::nullopt, false, true},     {&on, "notepad.exe", true, false},
      {&off, "keepass.exe", false, true},   {&no_patterns, "keepass.exe", false, true},
      {&off, std::nullopt, true, false},
  };
  for (const auto& [settings, name, forbid, allowed] : cases) {
    EXPECT_EQ(clipboard_fallback_allowed(*settings, name, forbid), allowed) << name.value_or("(none)") << forbid;
  }
}

TEST(CopyCommands, CopyTextAndTheNewestTranscription) {
  SimClipboard clipboard;
  clipboard.put_text("earlier");
  ASSERT_TRUE(copy_to_clipboard(clipboard, ""));
  EXPECT_EQ(clipboard.content().text, "earlier");
  ASSERT_TRUE(copy_to_clipboard(clipboard, "copied"));
  EXPECT_EQ(clipboard.content().text, "copied");
  clipboard.fail_next(SimClipboard::Op::SetText, "busy");
  EXPECT_EQ(copy_to_clipboard(clipboard, "x").error(), "Failed to copy to clipboard: busy");

  auto newest = [](Result<std::optional<std::string>> r) { return [r] { return r; }; };
  EXPECT_EQ(copy_last_transcription(clipboard, newest(std::nullopt)), false);
  EXPECT_EQ(copy_last_transcription(clipboard, newest(std::string())), true);
  EXPECT_EQ(clipboard.content().text, "copied");
  EXPECT_EQ(copy_last_transcription(clipboard, newest(std::string("last words"))), true);
  EXPECT_EQ(clipboard.content().text, "last words");
  EXPECT_EQ(copy_last_transcription(clipboard, newest(fail("database is locked"))).error(), "database is locked");
  clipboard.fail_next(SimClipboard::Op::SetText, "busy");
  EXPECT_EQ(copy_last_transcription(clipboard, newest(std::string("x"))).error(), "Failed to copy to clipboard: busy");
}

class FakeFeedback final : public RetryFeedback {
 public:
  void delivered(std::optional<std::uint32_t> word_count) override { calls.push_back(fmt::format("success {}", word_count.value_or(0))); }
  void left_on_clipboard(std::optional<std::string> app_label, std::uint64_t char_count) override {
    calls.push_back(fmt::format("fallback {} {}", app_label.value_or("-"), char_count));
  }
  std::vector<std::string> calls;
};

class RetryPendingTest : public SimDesktopTest {
 protected:
  RetryPendingTest() {
    store.lock_blocking()->config.formatting = settings(InjectionMethod::Keystrokes);
  }

  Status retry() { return runtime.spawn_future(retry_pending_injection(services, state)).get(); }
  void wait(state::PendingInjection record) { *pending.lock_blocking() = std::move(record); }
  std::optional<state::PendingInjection> waiting() { return *pending.lock_blocking(); }

  PendingSlot pending;
  async::AsyncMutex<config::ConfigStore> store;
  std::atomic<bool> notch_open{true};
  int reviews_cleared = 0;
  async::AsyncMutex<std::string> last_delivered_text;
  std::atomic<std::uint64_t> last_text_len{0};
  std::vector<bool> escape_armed;
  FakeFeedback feedback;
  RetryState state{pending,
                   store,
                   notch_open,
                   [this]() -> boost::asio::awaitable<void> {
                     ++reviews_cleared;
                     co_return;
                   },
                   last_delivered_text,
                   last_text_len,
                   [this](bool armed) { escape_armed.push_back(armed); },
                   feedback};
};

TEST_F(RetryPendingTest, NothingWaiting) {
  auto result = retry();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No text waiting to paste");

  wait({editor, " \n\t ", "notepad.exe", "Notepad"});
  result = retry();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No text waiting to paste");
  EXPECT_EQ(waiting(), std::nullopt);  // a blank record is dropped
  EXPECT_TRUE(feedback.calls.empty());
  EXPECT_TRUE(kb->sent().empty());
}

TEST_F(RetryPendingTest, PastesIntoTheFocusedWindowAndClosesTheReview) {
  clipboard.put_text("earlier");
  wait({browser, "caf\xC3\xA9 au lait", std::nullopt, "Chrome"});
  ASSERT_TRUE(retry());
  EXPECT_EQ(kb->sent(), ctrl_v());  // pasted although the settings type, into the window in front
  EXPECT_EQ(desktop->text(editor), "caf\xC3\xA9 au lait");
  EXPECT_EQ(clipboard.content().text, "earlier");
  EXPECT_EQ(waiting(), std::nullopt);
  EXPECT_FALSE(notch_open.load());
  EXPECT_EQ(escape_armed, std::vector<bool>{false});
  EXPECT_EQ(reviews_cleared, 1);
  EXPECT_EQ(*last_delivered_text.lock_blocking(), "caf\xC3\xA9 au lait");
  EXPECT_EQ(last_text_len.load(), 12u);
  EXPECT_EQ(feedback.calls, std::vector<std::string>{"success 3"});

  auto again = retry();  // consumed
  EXPECT_EQ(again.error(), "No text waiting to paste");
}

TEST_F(RetryPendingTest, ARuleOfTheApplicationCanStillType) {
  store.lock_blocking()->config.formatting.app_injection_rules = {
      {"notepad", std::nullopt, InjectionMethod::Keystrokes}};
  wait({editor, "hi", "notepad.exe", "Notepad"});
  ASSERT_TRUE(retry());
  EXPECT_EQ(kb->sent(), chars(u"hi"));
}

TEST_F(RetryPendingTest, FailedPasteKeepsTheRecord) {
  clipboard.fail_next(SimClipboard::Op::SetText, "busy", 3);
  const state::PendingInjection record{editor, "caf\xC3\xA9", "notepad.exe", "Notepad"};
  wait(record);
  auto result = retry();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Paste failed: Failed to set clipboard: busy");
  EXPECT_EQ(waiting(), record);
  EXPECT_EQ(feedback.calls, std::vector<std::string>{"fallback Notepad 5"});
  EXPECT_TRUE(notch_open.load());
  EXPECT_EQ(reviews_cleared, 0);
}

}  // namespace
}  // namespace dikto::delivery::testing
