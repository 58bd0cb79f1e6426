/*
 * Tests prepare_injection_target and the other focus helpers on the simulated desktop from
 * sim_fixture.hpp, with a search-shell window added. Each test arranges which window is in front
 * and how the desktop answers foreground requests. It then calls the helper through a FocusDesktop
 * built on the desktop, a key synthesiser and the virtual clock. Finally it checks the returned
 * message, the focus log lines, the foreground requests, the synthesised keys, the thread
 * attachments and the virtual time spent. prepare gives no value when delivery may go ahead, and a
 * user-facing message when it must stop.
 */
#include "delivery/focus.hpp"

#include <gtest/gtest.h>

#include "delivery/external_foreground.hpp"
#include "support/log_capture.hpp"
#include "sim_fixture.hpp"

namespace dikto::delivery::testing {
namespace {

using dikto::testing::LogCapture;
using platform::sim::FocusPolicy;
using platform::sim::SimAttachCall;

// The virtual-key code pressed between the Alt press and release in the second tier; the focus log
// calls it VK_E8.
constexpr std::uint16_t VK_MASK = 0xE8;

class FocusTest : public SimDesktopTest {
 protected:
  FocusTest() {
    // The window belongs to a search-host executable and has the CoreWindow class, so the focus
    // code classes it as Start/search shell UI.
    shell = desktop->add_window(desktop->add_process("C:\\Windows\\SystemApps\\SearchHost.exe"),
                                {"Windows.UI.Core.CoreWindow", "Search", true});
  }

  std::optional<std::string> prepare(std::optional<WindowHandle> target, bool restore) {
    return prepare_injection_target(focus, target, restore);
  }

  // The focus lines of the log, at every level.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : logs.lines())
      if (l.target == "dikto_voice::focus") out.push_back(l.message);
    return out;
  }

  // Builds the snapshot line logged at each stage before injection, e.g. snap("current_final",
  // kEditor).
  static std::string snap(std::string_view stage, std::string_view rest) {
    return fmt::format("[injection-focus] pre-inject {}: {}", stage, rest);
  }

  // The expected descriptions of the editor, browser and shell windows. The hex handles are the
  // ones the simulated desktop gave them in the fixtures' creation order, and matches_target is
  // true only for the editor, the target in these tests.
  static constexpr std::string_view kEditor =
      "hwnd=0x10010 exe=\"notepad.exe\" class=\"Notepad\" shell_ui=false matches_target=true";
  static constexpr std::string_view kBrowser =
      "hwnd=0x10020 exe=\"chrome.exe\" class=\"Chrome_WidgetWin_1\" shell_ui=false matches_target=false";
  static constexpr std::string_view kShell =
      "hwnd=0x10030 exe=\"searchhost.exe\" class=\"Windows.UI.Core.CoreWindow\" shell_ui=true "
      "matches_target=false";

  // Declared before focus, which is built from it, so the synthesiser exists first.
  std::shared_ptr<platform::KeySynth> synth = kb->synth();
  FocusDesktop focus{*desktop, *synth, time};
  WindowHandle shell = 0;
  LogCapture logs;
};

TEST_F(FocusTest, TargetAlreadyInFront) {
  // With the target already in front, the three snapshots are logged and neither a foreground
  // request nor a key is needed.
  EXPECT_EQ(prepare(editor, true), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<std::string>{snap("saved_target", kEditor), snap("current_before", kEditor),
                                               snap("current_final", kEditor)}));
  EXPECT_TRUE(desktop->foreground_requests().empty());
  EXPECT_TRUE(kb->sent().empty());

  // A target in a menu loop still gets its Escape.
  logs.clear();
  desktop->set_menu_mode(editor, true);
  EXPECT_EQ(prepare(editor, true), std::nullopt);
  // The menu line is the third one, after the saved_target and current_before snapshots.
  EXPECT_EQ(lines()[2], "[injection-focus] target thread is in menu mode (flags=0x4); sending Escape to disarm");
  EXPECT_EQ(kb->sent(), click(VK_ESCAPE));
  EXPECT_FALSE(desktop->in_menu_mode(editor));
  EXPECT_EQ(time.now_ms(), 50u);
}

TEST_F(FocusTest, ClosedTargetBlocksTheDelivery) {
  desktop->close_window(editor);  // the browser comes to the front
  // A target that no longer exists cannot be restored, so the message names the executable now in
  // front and the target handle.
  EXPECT_EQ(prepare(editor, true),
            "Could not restore focus to your app (current=\"chrome.exe\", target_hwnd=0x10010)");
  // The saved target is logged as invalid instead of being described, and the failure snapshot
  // comes before the final one.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[injection-focus] pre-inject saved_target: invalid hwnd=0x10010",
                         snap("current_before", kBrowser),
                         "restore_foreground: HWND is not valid (window may have closed)",
                         snap("current_after_restore_failed", kBrowser),
                         snap("current_final", kBrowser),
                     }));
}

TEST_F(FocusTest, NoTarget) {
  desktop->activate(browser);
  // Both an absent handle and handle 0 count as no target. Delivery then proceeds into whatever
  // window is in front, without any foreground request.
  EXPECT_EQ(prepare(std::nullopt, true), std::nullopt);
  EXPECT_EQ(prepare(WindowHandle{0}, true), std::nullopt);
  // The first logged line comes from the first of the two calls.
  EXPECT_EQ(lines().front(), "[injection-focus] pre-inject: no saved injection target HWND");
  EXPECT_TRUE(desktop->foreground_requests().empty());
}

TEST_F(FocusTest, StartMenuIsClosedFirst) {
  desktop->activate(shell);
  // One Escape dismisses the shell and the editor is back in front, so no restore step is logged.
  EXPECT_EQ(prepare(editor, true), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         snap("saved_target", kEditor),
                         snap("current_before", kShell),
                         "[injection-focus] dismissing Windows Start/search via Escape",
                         snap("current_after_escape", kEditor),
                         snap("current_final", kEditor),
                     }));
  EXPECT_EQ(kb->sent(), click(VK_ESCAPE));
  // The Escape and the check that follows leave the virtual clock at 150 ms.
  EXPECT_EQ(time.now_ms(), 150u);
}

TEST_F(FocusTest, StartMenuThatStaysOpenBlocksTheDelivery) {
  // A Start-menu host window that stays in front through the dismissal attempt.
  const WindowHandle stubborn = desktop->add_window(
      desktop->add_process("C:\\Windows\\SystemApps\\StartMenuExperienceHost.exe"), {"Windows.UI.Core.CoreWindow"});
  desktop->activate(stubborn);
  // Delivery is blocked both with a target and without one when restore is off.
  EXPECT_EQ(prepare(editor, false), "Windows Start menu or search has focus — close it and try again");
  EXPECT_EQ(prepare(std::nullopt, false), "Windows Start menu or search has focus — close it and try again");
}

TEST_F(FocusTest, RefusedFirstRequestIsRepeatedWithAlt) {
  desktop->activate(browser);
  // Under this policy the plain first request fails, so the code escalates to the Alt sandwich
  // before the second request.
  desktop->set_focus_policy(FocusPolicy::RequireAlt);
  EXPECT_EQ(prepare(editor, true), std::nullopt);
  EXPECT_EQ(desktop->foreground_window(), editor);
  EXPECT_EQ(desktop->foreground_requests(), (std::vector<WindowHandle>{editor, editor}));
  // The second tier wraps VK_MASK in Alt: Alt down, mask down, mask up, Alt up.
  EXPECT_EQ(kb->sent(), (std::vector<SynthKey>{down(VK_MENU), down(VK_MASK), up(VK_MASK), up(VK_MENU)}));
  EXPECT_EQ(time.now_ms(), 0u);  // a refused request is not waited for
  const std::uint32_t f = desktop->thread_of(desktop->window_owner(browser).process_id);
  const std::uint32_t t = desktop->thread_of(editor_pid);
  // Each of the two requests attaches the browser's thread to the editor's and thread 1 to the
  // browser's, then detaches them in the same order. The expected list is that sequence twice.
  const SimAttachCall joined[] = {{f, t, true}, {1, f, true}, {f, t, false}, {1, f, false}};
  std::vector<SimAttachCall> want(std::begin(joined), std::end(joined));
  want.insert(want.end(), std::begin(joined), std::end(joined));
  EXPECT_EQ(desktop->attach_calls(), want);
  auto all = lines();
  EXPECT_EQ(std::count(all.begin(), all.end(),
                       "restore_foreground: Tier 1 failed, escalating to Tier 2 (Alt+VK_E8 sandwich)"),
            1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "restore_foreground: focus restored to dictation target window"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), snap("current_after_restore", kEditor)), 1);
}

TEST_F(FocusTest, GrantedFirstRequestNeedsNoAlt) {
  desktop->activate(browser);
  EXPECT_EQ(prepare(editor, true), std::nullopt);
  // A granted first request gives exactly one request and no synthesised keys.
  EXPECT_EQ(desktop->foreground_requests(), std::vector<WindowHandle>{editor});
  EXPECT_TRUE(kb->sent().empty());
  auto all = lines();
  EXPECT_EQ(std::count(all.begin(), all.end(), "restore_foreground: focus restored in Tier 1 (WITHOUT Alt key)"), 1);
}

TEST_F(FocusTest, RequestsThatNeverTakeEffect) {
  desktop->activate(browser);
  const std::string failed =
      "[injection-focus] restore_foreground failed: target exe=\"notepad.exe\" hwnd=0x10010 | current "
      "exe=\"chrome.exe\" hwnd=0x10020";
  // Under Ignore the requests are accepted but the foreground never changes, so the code waits 420
  // ms in all (4 × 30 + 6 × 50) before giving up. Under Refuse the failure is immediate and costs
  // no time.
  const std::pair<FocusPolicy, std::uint64_t> cases[] = {{FocusPolicy::Ignore, 4 * 30 + 6 * 50},
                                                         {FocusPolicy::Refuse, 0}};
  for (const auto& [policy, waited] : cases) {
    logs.clear();
    desktop->set_focus_policy(policy);
    const std::uint64_t start = time.now_ms();
    EXPECT_EQ(prepare(editor, true),
              "Could not restore focus to your app (current=\"chrome.exe\", target_hwnd=0x10010)");
    EXPECT_EQ(time.now_ms() - start, waited);
    auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), failed), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), snap("current_after_restore_failed", kBrowser)), 1);
  }
}

TEST_F(FocusTest, WithoutRestoreAnotherWindowBlocksTheDelivery) {
  desktop->activate(browser);
  // With restore off no request is made, so any other window in front fails the delivery.
  EXPECT_EQ(prepare(editor, false),
            "Could not restore focus to your app (current=\"chrome.exe\", target_hwnd=0x10010)");
  EXPECT_TRUE(desktop->foreground_requests().empty());
}

TEST_F(FocusTest, AfterHotkeyRelease) {
  desktop->activate(browser);
  // With restore off nothing is requested, yet 200 ms of virtual time pass.
  restore_after_hotkey_release(focus, editor, false);
  EXPECT_TRUE(desktop->foreground_requests().empty());
  EXPECT_EQ(time.now_ms(), 200u);

  restore_after_hotkey_release(focus, editor, true);
  EXPECT_EQ(desktop->foreground_window(), editor);
  // With restore on, the editor is brought to the front and a post_release snapshot is logged.
  EXPECT_EQ(lines().back(), "[injection-focus] post_release current_after_restore: " + std::string(kEditor));

  restore_after_hotkey_release(focus, editor, true);  // already in front
  // The count stays at one, so an editor already in front is not requested again.
  EXPECT_EQ(desktop->foreground_requests().size(), 1u);
}

TEST_F(FocusTest, DictationTargetLine) {
  log_dictation_target(*desktop, editor);
  // An unknown handle logs nothing; only the editor's line appears.
  log_dictation_target(*desktop, 0x99990);
  EXPECT_EQ(lines(), std::vector<std::string>{"[injection-focus] dictation_start injection_target: " +
                                              std::string(kEditor)});
}

TEST_F(FocusTest, InputThreadAttachment) {
  // f, t and c are the three thread ids passed through, and pairs is what the call reports as
  // attached.
  struct Case {
    std::uint32_t f, t, c;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  } cases[] = {
      {0, 5, 1, {}},
      {3, 5, 1, {{3, 5}, {1, 3}}},
      {3, 3, 1, {{1, 3}}},
      {3, 5, 3, {{3, 5}}},
      {3, 0, 1, {{1, 3}}},
  };
  // A zero first thread attaches nothing. Otherwise (f, t) is attached unless t is 0 or equals f,
  // and (c, f) is attached unless c equals f.
  for (const Case& c : cases) EXPECT_EQ(attach_input_threads(*desktop, c.f, c.t, c.c), c.pairs);
  desktop->refuse_attachments(true);
  // Refused attachments are not reported.
  EXPECT_TRUE(attach_input_threads(*desktop, 3, 5, 1).empty());
}

TEST_F(FocusTest, WindowsAndTheirExecutables) {
  struct Case {
    // image is the executable path given to the process (none for no path), and name is the
    // expected file name.
    std::optional<std::string> image;
    std::optional<std::string> name;
  } cases[] = {
      {"C:\\Windows\\NOTEPAD.EXE", "notepad.exe"},
      {"/usr/bin/XTerm", "xterm"},
      {"C:\\Program Files\\\xC3\x84pp\\\xC3\x84PP.EXE", "\xC3\xA4pp.exe"},
      {std::string("C:\\a\\tool.exe\0\0", 15), "tool.exe"},
      {"C:\\Apps\\", std::nullopt},
      {"/opt/tool/..", std::nullopt},
      {"C:", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // The file name is the last path component after either separator, lowercased including
  // non-ASCII letters, with trailing NULs dropped. A path ending in a separator, a "..", or a bare
  // drive gives none.
  for (const Case& c : cases) {
    const WindowHandle w = desktop->add_window(desktop->add_process(c.image), {"Class"});
    auto image = process_image_for_window(*desktop, w);
    EXPECT_EQ(image ? std::optional(image->file_name) : std::nullopt, c.name) << c.image.value_or("(none)");
    auto snapshot = describe_window(*desktop, w);
    ASSERT_TRUE(snapshot);
    // A window without a known file name is still described, with an empty exe.
    EXPECT_EQ(snapshot->exe, c.name.value_or(""));
  }
  EXPECT_EQ(process_image_for_window(*desktop, 0), std::nullopt);
  EXPECT_FALSE(is_start_search_shell(""));
  // The shell check rejects an empty name and accepts the executable name in its mixed-case form.
  EXPECT_TRUE(is_start_search_shell("ShellExperienceHost.exe"));
}

}  // namespace
}  // namespace dikto::delivery::testing
