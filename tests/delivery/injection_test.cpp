/*
 * Tests inject_text, through the fixture's deliver helper, for each injection method. Keystroke
 * tests compare the synthesised keys and their timing with the text that arrives in the editor.
 * Paste tests check Ctrl+V and what the clipboard holds afterwards. Failures come from the
 * fixture's synthesiser factory, the keyboard's fail_after and clipboard races. The tests pin down
 * retry counts, waits, warnings, and that no text is typed twice or left half-typed.
 */
#include "delivery/injection.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "sim_fixture.hpp"

namespace dikto::delivery::testing {
namespace {

using config::InjectionMethod;
using dikto::testing::LogCapture;

// Needs nothing beyond the simulated desktop fixture.
class InjectionTest : public SimDesktopTest {};

// name labels the case in the trace; keys is the exact synthesised key sequence expected.
struct TypedCase {
  std::string name;
  std::string text;
  std::vector<SynthKey> keys;
};

TEST_F(InjectionTest, KeystrokesTypeLinesWithReturnBetweenThem) {
  // Each line feed becomes a Return click, and the pieces between are typed as Unicode characters.
  // A carriage return is typed as a character of its own, and a character beyond the BMP as its
  // two UTF-16 units.
  const TypedCase cases[] = {
      {"two empty lines", "a\n\nb", concat({chars(u"a"), click(VK_RETURN), click(VK_RETURN), chars(u"b")})},
      {"trailing line feed", "a\n", concat({chars(u"a"), click(VK_RETURN)})},
      {"line feed only", "\n", click(VK_RETURN)},
      {"CR LF", "x\r\ny", concat({chars(u"x\r"), click(VK_RETURN), chars(u"y")})},
      {"beyond the BMP", "é😀", chars(u"é😀")},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    kb->clear_records();
    desktop->set_text(editor, "");
    ASSERT_TRUE(deliver(c.text, settings(InjectionMethod::Keystrokes)));
    EXPECT_EQ(kb->sent(), c.keys);
    EXPECT_EQ(desktop->text(editor), c.text);
    // Keys go to the editor in front; the browser behind must stay empty.
    EXPECT_EQ(desktop->text(browser), "");
  }
}

TEST_F(InjectionTest, EmptyTextTypesNothingButStillReleasesModifiers) {
  LogCapture logs;
  ASSERT_TRUE(deliver("", settings(InjectionMethod::Keystrokes)));
  EXPECT_TRUE(kb->sent().empty());
  // No synthesiser is created for empty text, yet the stuck-modifier release still runs once.
  EXPECT_EQ(synths_made, 0);
  EXPECT_EQ(modifier_releases, 1);
  EXPECT_TRUE(logs.contains("Injecting 0 chars via Keystrokes"));
}

TEST_F(InjectionTest, DelayPausesBetweenCharactersAndAfterReturn) {
  ASSERT_TRUE(deliver("abc\nd", settings(InjectionMethod::Keystrokes, 20)));
  std::vector<std::pair<std::uint32_t, std::uint64_t>> presses;  // (vk or unit, time)
  for (const auto& r : desktop->key_log()) {
    // For events whose vk is 0xE7 the scan code is recorded instead, matching the pair's (vk or
    // unit) layout.
    if (r.event.is_down) presses.emplace_back(r.event.vk == 0xE7 ? r.event.scan_code : r.event.vk, r.at_ms);
  }
  // Characters are 20 ms apart and Return follows c without a pause, but d comes 20 ms after
  // Return. Nothing is waited after the last character, so the clock ends at 60 ms.
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> want = {
      {'a', 0}, {'b', 20}, {'c', 40}, {VK_RETURN, 40}, {'d', 60}};
  EXPECT_EQ(presses, want);
  EXPECT_EQ(time.now_ms(), 60u);
}

TEST_F(InjectionTest, MethodsAndTheDebugLine) {
  struct Case {
    InjectionMethod method;
    std::string line;
    bool pasted;
  } cases[] = {
      {InjectionMethod::Auto, "Injecting 2 chars via Clipboard", true},
      {InjectionMethod::Clipboard, "Injecting 2 chars via Clipboard", true},
      {InjectionMethod::AccessibilityAPI, "Injecting 2 chars via AccessibilityAPI", true},
      {InjectionMethod::Keystrokes, "Injecting 2 chars via Keystrokes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    kb->clear_records();
    desktop->set_text(editor, "");
    LogCapture logs;
    ASSERT_TRUE(deliver("é", settings(c.method)));
    EXPECT_TRUE(logs.contains(c.line));
    EXPECT_EQ(kb->sent(), c.pasted ? ctrl_v() : chars(u"é"));
    EXPECT_EQ(desktop->text(editor), "é");
  }
}

TEST_F(InjectionTest, RetriesWarnAndWaitBetweenAttempts) {
  // Every synthesiser creation fails with this message, so every attempt fails.
  synth_failure = "no display";
  struct Case {
    std::uint32_t attempts;
    std::size_t warnings;
    std::uint64_t waited;
    std::string error;
  } cases[] = {
      {0, 0, 0, "Injection failed"},
      {1, 0, 0, "Failed to init key synthesizer: no display"},
      {3, 2, 200, "Failed to init key synthesizer: no display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempts);
    synths_made = 0;
    LogCapture logs;
    const std::uint64_t start = time.now_ms();
    auto result = deliver("hi", settings(InjectionMethod::Keystrokes, 0, c.attempts, 100));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(synths_made, static_cast<int>(c.attempts));
    EXPECT_EQ(time.now_ms() - start, c.waited);
    std::vector<std::string> warnings;
    for (const auto& l : logs.lines())
      if (l.level == log::Level::Warn) warnings.push_back(l.message);
    ASSERT_EQ(warnings.size(), c.warnings);
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      // Attempts are numbered from 1 in the warnings.
      EXPECT_EQ(warnings[i], fmt::format("Injection attempt {} failed, retrying in 100ms: Failed to init key "
                                         "synthesizer: no display",
                                         i + 1));
    }
  }
}

TEST_F(InjectionTest, SuccessAfterFailuresTypesTheTextOnce) {
  // The first two creations fail with "busy" and the third succeeds, within the default 3
  // attempts.
  services.make_synth = [this]() -> Result<std::shared_ptr<platform::KeySynth>> {
    if (++synths_made < 3) return fail("busy");
    return kb->synth();
  };
  ASSERT_TRUE(deliver("hello", settings(InjectionMethod::Keystrokes)));
  // The text arrives exactly once.
  EXPECT_EQ(desktop->text(editor), "hello");
}

// A failure half-way through never leads to text typed twice: the next attempt
// goes on from the first character that did not arrive.
TEST_F(InjectionTest, FailedTypingResumesWhereItStopped) {
  // The counts in the errors come from the batch that failed. Without a delay a line goes out as
  // one batch ("hello" is 5 × 2 = 10 events) and Return as its own batch of 2. With a delay each
  // character is a batch of 2, and a character beyond the BMP is a batch of 4. For example, with a
  // delay and fail_after 4, w's 2 events pass and then only 2 of the pair's 4 go out.
  struct Case {
    std::string name;
    std::uint64_t delay;
    std::size_t fail_after;
    std::string first_error;
    std::string text = "hello\nworld!";
  } cases[] = {
      {"between key press and release", 0, 7, "Failed to type text: 7 of 10 key events sent (system error 5)"},
      {"on a press", 0, 6, "Failed to type text: 6 of 10 key events sent (system error 5)"},
      {"with a delay", 20, 3, "Failed to type text: 1 of 2 key events sent (system error 5)"},
      {"on the Return key", 0, 10, "Failed to type Return: 0 of 2 key events sent (system error 5)"},
      // A character beyond the BMP is two UTF-16 units: a failure between them
      // must not leave half a character behind.
      {"after the first half of a character", 0, 3, "Failed to type text: 3 of 12 key events sent (system error 5)",
       "w\xF0\x9F\x98\x80rld"},
      {"between the two halves", 0, 4, "Failed to type text: 4 of 12 key events sent (system error 5)",
       "w\xF0\x9F\x98\x80rld"},
      {"between the halves with a delay", 20, 4, "Failed to type text: 2 of 4 key events sent (system error 5)",
       "w\xF0\x9F\x98\x80rld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop->set_text(editor, "");
    // fail_after(n, 5) lets n key events through and then fails with system error 5, which the
    // error text reports.
    kb->fail_after(c.fail_after, 5);
    LogCapture logs;
    ASSERT_TRUE(deliver(c.text, settings(InjectionMethod::Keystrokes, c.delay)));
    // Despite the failure, the editor ends with the text exactly once.
    EXPECT_EQ(desktop->text(editor), c.text);
    EXPECT_TRUE(logs.contains("Injection attempt 1 failed, retrying in 100ms: " + c.first_error));
    // The 0xE7 key, which carries the typed characters in the key log, is not left down.
    EXPECT_FALSE(kb->synth()->is_key_down(0xE7));
  }
}

TEST_F(InjectionTest, PasteDeliversTheTextAndPutsBackTheClipboard) {
  clipboard.put_text("earlier");
  ASSERT_TRUE(deliver("dictated", settings(InjectionMethod::Clipboard)));
  // The paste is Ctrl+V, and the clipboard gets its earlier text back afterwards.
  EXPECT_EQ(kb->sent(), ctrl_v());
  EXPECT_EQ(desktop->text(editor), "dictated");
  EXPECT_EQ(clipboard.content().text, "earlier");
}

// A paste that failed before Ctrl+V is tried again; the clipboard then gets
// back the content it held before the first attempt.
TEST_F(InjectionTest, RetriedPasteRestoresTheClipboardFromBeforeTheFirstAttempt) {
  clipboard.put_text("earlier");
  // With no events allowed, the first key, the Ctrl press, fails before V goes out.
  kb->fail_after(0, 5);
  LogCapture logs;
  ASSERT_TRUE(deliver("dictated", settings(InjectionMethod::Clipboard)));
  EXPECT_TRUE(logs.contains(
      "Injection attempt 1 failed, retrying in 100ms: Failed to press modifier: 0 of 1 key events sent (system "
      "error 5)"));
  EXPECT_EQ(desktop->text(editor), "dictated");
  // The restored text is the one from before the first attempt, not the dictated text that the
  // first attempt wrote.
  EXPECT_EQ(clipboard.content().text, "earlier");
}

// Once Ctrl+V went out, the text reached the application: the paste is not
// repeated even when a later key fails, and the dictated text stays on the
// clipboard for the fallback.
TEST_F(InjectionTest, PasteWhoseKeysWentOutIsNotRepeated) {
  // After 2 events (Ctrl down, V down) the V release fails as 1 of its batch of 2. After 3 events,
  // the Ctrl release fails as 0 of 1.
  const std::pair<std::size_t, std::string> cases[] = {
      {2, "Failed to press v: 1 of 2 key events sent (system error 5)"},
      {3, "Failed to release modifier: 0 of 1 key events sent (system error 5)"},
  };
  for (const auto& [after, error] : cases) {
    SCOPED_TRACE(error);
    desktop->set_text(editor, "");
    clipboard.put_text("earlier");
    kb->fail_after(after, 5);
    auto result = deliver("dictated", settings(InjectionMethod::Clipboard));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
    EXPECT_EQ(desktop->text(editor), "dictated");
    // The clipboard keeps the dictated text and Ctrl is not left down.
    EXPECT_EQ(clipboard.content().text, "dictated");
    EXPECT_FALSE(kb->synth()->is_key_down(VK_CONTROL));
  }
}

// A paste whose clipboard another program keeps writing is an attempt that
// failed: the next attempt writes the text again, and when every attempt
// lost the race the delivery fails with the verification error.
TEST_F(InjectionTest, ARacedClipboardIsRetriedAndNeverPasted) {
  struct Case {
    int races;
    bool delivered;
  } cases[] = {{2, true}, {6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.races);
    desktop->set_text(editor, "");
    clipboard.put_text("earlier");
    clipboard.race_writes("other", c.races);
    auto result = deliver("dictated", settings(InjectionMethod::Clipboard));
    EXPECT_EQ(desktop->text(editor), c.delivered ? "dictated" : "");
    if (c.delivered) {
      EXPECT_TRUE(result);
      EXPECT_EQ(clipboard.content().text, "earlier");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Clipboard verification failed: set 8 chars but read back 5 chars");
    }
  }
}

TEST_F(InjectionTest, FinalPasteFailureLeavesTheDictatedText) {
  clipboard.put_text("earlier");
  synth_failure = "no display";
  // Two attempts, both failing to create a synthesiser.
  auto result = deliver("dictated", settings(InjectionMethod::Clipboard, 0, 2));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to init key synthesizer: no display");
  // After the last failure, the dictated text is left on the clipboard instead of the earlier
  // content.
  EXPECT_EQ(clipboard.content().text, "dictated");
}

}  // namespace
}  // namespace dikto::delivery::testing
