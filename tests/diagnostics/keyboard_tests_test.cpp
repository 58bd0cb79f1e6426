/*
 * Tests of the keyboard diagnostics against a simulated keyboard: a one-off hook install probe,
 * timed key capture, a key-capture summary and a check of whether captured keys would trigger a
 * parsed hotkey. Each capture gets CaptureServices: a hook factory, a clock and a wait callback
 * that stands for the capture window. The KeyCapture fixture's callback notes the window length in
 * seconds and presses scripted keys while the hook is installed. The tests also fix the exact log
 * lines, the advice given for each error code and the JSON key order of every result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <thread>

#include "../support/compact_json.hpp"
#include "../support/log_capture.hpp"
#include "diagnostics/hook_probe.hpp"
#include "diagnostics/hotkey_test.hpp"
#include "diagnostics/key_capture.hpp"
#include "platform/sim/sim_keyboard.hpp"

namespace dikto::diagnostics {
namespace {

using platform::HookFailure;
using platform::HookStep;
using platform::sim::SimKeyboard;

// Virtual-key codes as the simulated keyboard takes them.
constexpr std::uint32_t VK_A = 0x41, VK_K = 0x4B, VK_SPACE = 0x20, VK_LSHIFT = 0xA0, VK_RCONTROL = 0xA3,
                        VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_LCONTROL = 0xA2;

// 2024-05-01T10:00:00Z on a clock half an hour and five hours east of UTC.
constexpr time::Instant kTen{1714557600, 0};

// Each call of the factory makes a new hook on the same keyboard that follows the script; the
// default script installs successfully.
KeyboardHookFactory hooks_of(std::shared_ptr<SimKeyboard> kb, SimKeyboard::HookScript script = {}) {
  return [kb, script] { return kb->make_hook(script); };
}

// A press followed by a release.
void tap(SimKeyboard& kb, std::uint32_t vk) {
  kb.user_key(vk, true);
  kb.user_key(vk, false);
}

TEST(HookProbe, EveryOutcomeIsAReply) {
  const std::vector<std::string> other = {"Check Windows Event Viewer for related errors.", "Reboot and try again."};
  // Errors 5 and 126 at the install step get a suffix and their own advice, and other codes get
  // the generic pair. At the module step there is never a suffix, but code 5 still picks the
  // administrator advice. With no desktop at all the failure is reported as the module step with
  // code 1.
  const struct {
    const char* name;
    std::optional<SimKeyboard::HookScript> script;  // none: no desktop at all
    HookInstallTestResult expected;
    std::string log_line;
  } cases[] = {
      {"installed", SimKeyboard::HookScript{.handle = 0x1f2e},
       {true, "0x1F2E", 0, "WH_KEYBOARD_LL install probe succeeded (handle 0x1F2E)", 0,
        {"Hook installation is allowed for this process.",
         "If dictation hotkeys still fail, check config, other hooks, or security software."}},
       "INFO [DIAGNOSTIC] WH_KEYBOARD_LL install probe succeeded (handle 0x1F2E)"},
      {"access denied", SimKeyboard::HookScript{.failure = HookFailure{HookStep::Install, 5}},
       {false, "0", 5,
        "SetWindowsHookExW(WH_KEYBOARD_LL) failed (error 5) — access denied (try running as Administrator or check "
        "antivirus).",
        0,
        {"Try running Dikto as Administrator.",
         "Check whether antivirus or endpoint software blocks low-level keyboard hooks."}},
       "WARN [DIAGNOSTIC] SetWindowsHookExW(WH_KEYBOARD_LL) failed (error 5)"},
      {"module not found", SimKeyboard::HookScript{.failure = HookFailure{HookStep::Install, 126}},
       {false, "0", 126, "SetWindowsHookExW(WH_KEYBOARD_LL) failed (error 126) — module not found (system DLL issue).",
        0,
        {"Run DISM /Online /Cleanup-Image /RestoreHealth and reboot.",
         "Reinstall the Visual C++ Redistributable (x64)."}},
       "WARN [DIAGNOSTIC] SetWindowsHookExW(WH_KEYBOARD_LL) failed (error 126)"},
      {"code 42", SimKeyboard::HookScript{.failure = HookFailure{HookStep::Install, 42}},
       {false, "0", 42, "SetWindowsHookExW(WH_KEYBOARD_LL) failed (error 42)", 0, other},
       "WARN [DIAGNOSTIC] SetWindowsHookExW(WH_KEYBOARD_LL) failed (error 42)"},
      {"the module step, never a suffix", SimKeyboard::HookScript{.failure = HookFailure{HookStep::Open, 5}},
       {false, "0", 5, "GetModuleHandleW failed (error 5)", 0,
        {"Try running Dikto as Administrator.",
         "Check whether antivirus or endpoint software blocks low-level keyboard hooks."}},
       "WARN [DIAGNOSTIC] GetModuleHandleW failed (error 5)"},
      {"no desktop", std::nullopt, {false, "0", 1, "GetModuleHandleW failed (error 1)", 0, other},
       "WARN [DIAGNOSTIC] GetModuleHandleW failed (error 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kb = SimKeyboard::create();
    dikto::testing::LogCapture logs;
    // A factory that returns no hook stands for a desktop without hooks.
    KeyboardHookFactory factory = c.script ? hooks_of(kb, *c.script) : [] {
      return std::unique_ptr<platform::KeyboardHook>();
    };
    HookInstallTestResult result = probe_keyboard_hook(factory);
    // The result must carry the calling thread's id; it is zeroed afterwards so the rest can be
    // compared with a fixed expectation.
    EXPECT_EQ(result.thread_id, static_cast<std::uint32_t>(::gettid()));
    result.thread_id = 0;
    EXPECT_EQ(result, c.expected);
    // The probe must remove its hook before returning.
    EXPECT_FALSE(kb->hook_running()) << "removed at once";
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].level_and_message(), c.log_line);
    EXPECT_EQ(logs.lines()[0].target, "dikto_voice::diagnostics::hook_probe");
  }
  // Fixes the key order of the reply, with the handle written as a string.
  EXPECT_EQ(dikto::testing::compact(HookInstallTestResult{false, "0", 5, "m", 7, {"a", "b"}}),
            R"({"success":false,"hook_handle":"0","error_code":5,"error_message":"m","thread_id":7,)"
            R"("recommendations":["a","b"]})");
}

class KeyCapture : public ::testing::Test {
 protected:
  // A capture whose window presses `keys` (vk, down) and takes no time.
  CaptureServices pressing(std::vector<std::pair<std::uint32_t, bool>> keys) {
    // The wait callback stands for the capture window: it notes the seconds asked for, then feeds
    // the keys through the simulated keyboard while the hook is installed, taking no real time.
    return {hooks_of(kb_), &clock_, [this, keys](std::chrono::seconds window) {
              windows_.push_back(window.count());
              for (const auto& [vk, down] : keys) kb_->user_key(vk, down);
            }};
  }

  std::shared_ptr<SimKeyboard> kb_ = SimKeyboard::create();
  // The offset is 5*3600 + 1800 = 19800 seconds east, so 10:00 UTC reads 15:30:00+05:30 in every
  // timestamp.
  time::FixedClock clock_{kTen, 5 * 3600 + 1800, "Asia/Kolkata"};
  std::vector<std::int64_t> windows_;
};

TEST_F(KeyCapture, RecordsListedKeysInLocalTimeAndPassesEveryEvent) {
  // Of the eight events only the A press, the A release and the last press are recorded; the
  // message below names the five codes that are passed on but not recorded.
  auto events = capture_keys(pressing({{VK_A, true}, {VK_A, false}, {0x25, true}, {0x61, true}, {0x7C, true},
                                       {0x14, true}, {0xBA, true}, {0x7B, true}}),
                             3);
  ASSERT_TRUE(events) << events.error();
  // A single window of the 3 seconds requested.
  EXPECT_EQ(windows_, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(*events, (std::vector<HotkeyTestEvent>{{"2024-05-01T15:30:00+05:30", "KeyDown", "KeyA"},
                                                   {"2024-05-01T15:30:00+05:30", "KeyUp", "KeyA"},
                                                   {"2024-05-01T15:30:00+05:30", "KeyDown", "F12"}}));
  // delivered counts every event the hook passed on, recorded or not.
  EXPECT_EQ(kb_->delivered().size(), 8u) << "arrow, keypad, F13, Caps Lock and ';' pass unrecorded";
  EXPECT_FALSE(kb_->hook_running());
  EXPECT_EQ(dikto::testing::compact((*events)[0]),
            R"({"timestamp":"2024-05-01T15:30:00+05:30","event_type":"KeyDown","key":"KeyA"})");
}

TEST_F(KeyCapture, TheKeyNameTable) {
  int listed = 0;
  // Counts the codes out of 256 that have a capture name; both Alt codes map to the same name.
  for (std::uint32_t vk = 0; vk < 256; ++vk) listed += capture_key_name(vk) ? 1 : 0;
  EXPECT_EQ(listed, 62);
  const std::map<std::uint32_t, std::string_view> samples = {
      {0x08, "Backspace"}, {0x09, "Tab"},      {0x0D, "Return"},      {0x1B, "Escape"},     {0x20, "Space"},
      {0x2E, "Delete"},    {0x30, "Num0"},     {0x39, "Num9"},        {0x5A, "KeyZ"},       {0x5B, "MetaLeft"},
      {0x5C, "MetaRight"}, {0x70, "F1"},       {0xA1, "ShiftRight"},  {0xA2, "ControlLeft"}, {0xA4, "Alt"},
      {0xA5, "Alt"}};
  for (const auto& [vk, name] : samples) EXPECT_EQ(capture_key_name(vk), name) << vk;
}

TEST_F(KeyCapture, KeepsTheNewest500) {
  std::vector<std::pair<std::uint32_t, bool>> keys;
  // 501 events in all, and only the newest 500 are kept, so the K press is dropped. The last A
  // event has an odd index, so the list ends with a release.
  keys.emplace_back(VK_K, true);  // the oldest, dropped
  for (int i = 0; i < 500; ++i) keys.emplace_back(VK_A, i % 2 == 0);
  auto events = capture_keys(pressing(keys), 1);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 500u);
  EXPECT_EQ(events->front().key, "KeyA");
  EXPECT_EQ(events->back().event_type, "KeyUp");
}

TEST_F(KeyCapture, FailuresOfTheCaptureThread) {
  const struct {
    const char* name;
    KeyboardHookFactory hooks;
    std::string error;
  } cases[] = {
      {"no desktop", [] { return std::unique_ptr<platform::KeyboardHook>(); }, "GetModuleHandleW failed"},
      {"open step", hooks_of(kb_, {.failure = HookFailure{HookStep::Open, 2}}), "GetModuleHandleW failed"},
      {"install step", hooks_of(kb_, {.failure = HookFailure{HookStep::Install, 5}}),
       "SetWindowsHookExW failed for capture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wait callback would note a window, so an empty windows_ at the end shows that each
    // failure came before any wait.
    auto events = capture_keys({c.hooks, &clock_, [this](std::chrono::seconds) { windows_.push_back(0); }}, 1);
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error(), c.error);
  }
  EXPECT_TRUE(windows_.empty()) << "no window is waited for";
}

// A capture asked for during another waits for it: each sees its own keys once.
TEST_F(KeyCapture, CapturesRunOneAtATime) {
  // most holds the highest number of windows open at once; 1 means the two captures never
  // overlapped.
  std::atomic<int> running{0}, most{0};
  const auto services = [&](std::uint32_t vk) {
    return CaptureServices{hooks_of(kb_), &clock_, [&, vk](std::chrono::seconds) {
                             most = std::max(most.load(), ++running);
                             // Each capture's hook sees only the key tapped in its own window, so
                             // each gets two events.
                             tap(*kb_, vk);
                             std::this_thread::sleep_for(std::chrono::milliseconds(30));
                             --running;
                           }};
  };
  Result<std::vector<HotkeyTestEvent>> first, second;
  std::thread a([&] { first = capture_keys(services(VK_A), 1); });
  std::thread b([&] { second = capture_keys(services(VK_K), 1); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(most.load(), 1);
  ASSERT_EQ(first->size(), 2u);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*first)[0].key, "KeyA");
  EXPECT_EQ((*second)[0].key, "KeyK");
}

TEST_F(KeyCapture, TheKeyCaptureTest) {
  // Requested seconds are clamped: 0 becomes 1 and 500 becomes 120, both in the wait and in
  // duration_secs. With no keys the result fails and comes with advice.
  auto nothing = run_key_capture_test(pressing({}), 0);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, (KeyCaptureTestResult{false, 0, 1, {},
                                            {"No keys were captured.",
                                             "If you pressed keys, another app or policy may be blocking input capture."}}));
  auto modifiers = run_key_capture_test(
      pressing({{VK_LSHIFT, true}, {VK_RCONTROL, true}, {VK_RCONTROL, false}, {VK_LSHIFT, false}, {VK_LMENU, true},
                {VK_RMENU, true}, {VK_A, true}}),
      500);
  ASSERT_TRUE(modifiers);
  // keys_captured counts all seven events, releases included. Modifiers appear once each in the
  // order first seen, both Alt keys as one Alt, and A is left out.
  EXPECT_EQ(*modifiers, (KeyCaptureTestResult{true, 7, 120, {"ShiftLeft", "ControlRight", "Alt"}, {}}));
  EXPECT_EQ(windows_, (std::vector<std::int64_t>{1, 120}));
  EXPECT_EQ(dikto::testing::compact(*modifiers),
            R"({"success":true,"keys_captured":7,"duration_secs":120,)"
            R"("modifier_keys_seen":["ShiftLeft","ControlRight","Alt"],"errors":[]})");
}

// The hotkey parser's answers the tests need.
Result<ExpectedHotkey> parse_sample(std::string_view text) {
  // Answers come from a table whose flags read ctrl, alt, shift, meta after the key name. Empty
  // text gives the message the empty-hotkey case expects, and any text not listed fails.
  static const std::map<std::string_view, ExpectedHotkey> known = {
      {"Ctrl+Shift+K", {"KeyK", true, false, true, false}},
      {"Ctrl+Shift", {std::nullopt, true, false, true, false}},
      {"Alt+Space", {"Space", false, true, false, false}},
      {"Win+K", {"KeyK", false, false, false, true}},
      {"Ctrl+Up", {"ArrowUp", true, false, false, false}},
  };
  if (text.empty()) return fail("Hotkey must have at least one key or modifier");
  const auto it = known.find(text);
  if (it == known.end()) return fail("Unknown key code: " + std::string(text));
  return it->second;
}

TEST_F(KeyCapture, TheHotkeyMatchTest) {
  const std::string missed = "Expected combination was not detected in the capture window.";
  // A match needs a press of every part within the window, in any order and from either side's
  // modifier; releases never count. The key pressed in the last case has no capture name, so
  // Ctrl+Up cannot match.
  const struct {
    const char* name;
    std::string hotkey;
    std::vector<std::pair<std::uint32_t, bool>> keys;
    bool would_trigger;
  } cases[] = {
      {"parts one after another", "Ctrl+Shift+K",
       {{VK_LCONTROL, true}, {VK_LCONTROL, false}, {VK_LSHIFT, true}, {VK_LSHIFT, false}, {VK_K, true}, {VK_K, false}},
       true},
      {"modifiers alone, either side", "Ctrl+Shift", {{VK_RCONTROL, true}, {VK_LSHIFT, true}}, true},
      {"Alt and Space", "Alt+Space", {{VK_RMENU, true}, {VK_SPACE, true}, {VK_SPACE, false}, {VK_RMENU, false}}, true},
      {"releases do not count", "Ctrl+Shift+K", {{VK_LCONTROL, true}, {VK_LSHIFT, true}, {VK_K, false}}, false},
      {"Meta missing", "Win+K", {{VK_K, true}, {VK_LCONTROL, true}}, false},
      {"an unlisted key never triggers", "Ctrl+Up", {{VK_LCONTROL, true}, {0x26, true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.clear();
    auto result = run_hotkey_match_test(pressing(c.keys), parse_sample, c.hotkey);
    ASSERT_TRUE(result) << result.error();
    // Every match test waits one fixed window of ten seconds.
    EXPECT_EQ(windows_, (std::vector<std::int64_t>{10}));
    EXPECT_EQ(result->would_trigger, c.would_trigger);
    EXPECT_EQ(result->success, c.would_trigger);
    EXPECT_TRUE(result->parsed_successfully);
    EXPECT_EQ(result->errors, c.would_trigger ? std::vector<std::string>{} : std::vector<std::string>{missed});
  }

  windows_.clear();
  // Empty text fails to parse, so no capture runs. The call still returns a reply, with the parse
  // error repeated under errors.
  auto empty = run_hotkey_match_test(pressing({{VK_A, true}}), parse_sample, "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(windows_.empty()) << "no capture for a text the parser refuses";
  EXPECT_EQ(dikto::testing::compact(*empty),
            R"({"success":false,"hotkey_str":"","parsed_successfully":false,)"
            R"("parse_error":"Hotkey must have at least one key or modifier","test_events":[],"would_trigger":false,)"
            R"("errors":["Invalid hotkey string: Hotkey must have at least one key or modifier"]})");

  // A hook that fails to install makes the whole match test return an error instead of a reply;
  // the empty wait callback is never reached.
  auto failed = run_hotkey_match_test({hooks_of(kb_, {.failure = HookFailure{HookStep::Install, 5}}), &clock_, {}},
                                      parse_sample, "Alt+Space");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "SetWindowsHookExW failed for capture");
}

}  // namespace
}  // namespace dikto::diagnostics
