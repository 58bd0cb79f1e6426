// The overlay's window-message log: the lines of the overlay's window tree,
// the message names, start, restart and stop with the hooks they leave, and
// the start errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "core/files.hpp"
#include "overlay/message_log.hpp"
#include "platform/sim/sim_window_messages.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace dikto::overlay {
namespace {

using platform::NativeHandle;
using platform::NativeHandleKind;
using platform::Win32Window;

// All sim windows are created on this thread, and hook counts are checked per thread.
constexpr std::uint32_t kLoopThread = 7;

TEST(MessageLogLine, NamesNumbersTimesAndWindows) {
  const struct {
    std::uint32_t number;
    const char* name;
  } names[] = {{0x0018, "WM_SHOWWINDOW"},     {0x0014, "WM_???"},   {0x0215, "WM_CAPTURECHANGED"},
               {0x8000, "WM_APP"},            {0x8001, "WM_???"},   {0xC18D, "WM_CUSTOM_0xC18D"},
               {0x0000, "WM_NULL"},           {0x031E, "WM_DWMCOMPOSITIONCHANGED"}};
  for (const auto& n : names) EXPECT_EQ(message_name(n.number), n.name) << n.number;

  // The time is in microseconds since the epoch: 1733412345 s * 1,000,000 + 678901999 ns / 1000
  // (truncated) = 1733412345678901. The message number is shown as at least four hex digits and
  // the window as a signed decimal.
  EXPECT_EQ(message_log_line({1733412345, 678901999}, 0x0018, 65552), "1733412345678901\tWM_SHOWWINDOW\t0x0018\t65552\n");
  EXPECT_EQ(message_log_line({5, 0}, 0xC18D, -2), "5000000\tWM_CUSTOM_0xC18D\t0xC18D\t-2\n");
  EXPECT_EQ(message_log_line({0, 999}, 0x1C18D, 1), "0\tWM_???\t0x1C18D\t1\n");
  // Before 1970 the time is 0; the latest instant needs more than 64 bits.
  EXPECT_EQ(message_log_line({-1, 999'999'999}, 0x0014, 3), "0\tWM_???\t0x0014\t3\n");
  // The maximum 64-bit second count times a million, plus 999999 µs, is wider than 64 bits, so the
  // expected text is built as if the digits were joined.
  EXPECT_EQ(message_log_line({std::numeric_limits<std::int64_t>::max(), 999'999'999}, 0x0001, 3),
            "9223372036854775807999999\tWM_CREATE\t0x0001\t3\n");
}

// An application with its overlay window, and the window tree behind it: the
// overlay, the web view's host inside it and a window inside that, and a
// window of its own on the same thread.
class MessageLog : public ::testing::Test {
 protected:
  // A sim host with "main" and "overlay" windows is built and started. The fixture creates the
  // overlay -> webview -> inner tree plus an unrelated window on thread 7. It then gives the
  // overlay window the sim overlay's handle so the log can find that window's thread.
  void SetUp() override {
    auto built = platform::AppBuilder{}.build(platform::minimal_context("io.dikto.test", {"main", "overlay"}),
                                              {.worker_threads = 1});
    ASSERT_TRUE(built.has_value()) << built.error();
    app = std::move(*built);
    ASSERT_TRUE(app->start().has_value());
    overlay = messages->create_window(kLoopThread);
    webview = messages->create_window(kLoopThread, overlay);
    inner = messages->create_window(kLoopThread, webview);
    other = messages->create_window(kLoopThread);
    window().set_native_handle({NativeHandleKind::Win32, static_cast<std::uint64_t>(overlay)});
  }
  // The log is process-wide: no test leaves one running.
  void TearDown() override { stop_message_log(); }

  platform::Window& window() { return *app->window("overlay"); }
  // Each start uses the sim message source and the fixed clock, and writes into the temp folder.
  Status start() { return start_message_log(*app, dir.path(), {messages, &clock}); }
  std::filesystem::path file() const { return dir.path() / "overlay-messages.log"; }
  std::string contents() const {
    auto text = files::read_file(file());
    return text ? *text : "(" + text.error() + ")";
  }

  dikto::testing::TempDir dir;
  std::unique_ptr<platform::WindowHost> app;
  std::shared_ptr<platform::sim::SimWindowMessages> messages = std::make_shared<platform::sim::SimWindowMessages>();
  // 678901000 ns is exactly 678901 µs, the fraction expected in the first logged line.
  time::FixedClock clock{{1733412345, 678901000}};
  Win32Window overlay = 0, webview = 0, inner = 0, other = 0;
};

// Messages to the overlay and any window below it are logged, and those to the unrelated window
// are not. After stop nothing is logged, yet every window still receives its messages.
TEST_F(MessageLog, WritesTheOverlayTreesMessagesAndHandsEveryMessageOn) {
  dikto::testing::LogCapture logs(log::Level::Info);
  ASSERT_TRUE(start().has_value());
  messages->send_message(overlay, 0x0018);
  // One millisecond later the time reads 1733412345678901 + 1000 = 1733412345679901.
  clock.advance_millis(1);
  messages->send_message(webview, 0x0014);
  messages->send_message(other, 0x0018);
  messages->send_message(inner, 0x0215);
  stop_message_log();
  messages->send_message(overlay, 0x0010);

  EXPECT_EQ(contents(), fmt::format("1733412345678901\tWM_SHOWWINDOW\t0x0018\t{}\n"
                                    "1733412345679901\tWM_???\t0x0014\t{}\n"
                                    "1733412345679901\tWM_CAPTURECHANGED\t0x0215\t{}\n",
                                    overlay, webview, inner));
  // The windows got their messages, logged or not.
  EXPECT_EQ(messages->received(overlay).size(), 2U);
  // The unrelated window got its message although it was not logged.
  EXPECT_EQ(messages->received(other).size(), 1U);
  // Stopping removed the hook that start installed.
  EXPECT_EQ(messages->hook_count(kLoopThread), 0U);

  // Only records under the message log's target are compared: one started line with the thread id,
  // hwnd and file path, and one stopped line.
  std::vector<std::string> records;
  for (const auto& line : logs.lines()) {
    if (line.target == kMessageLogTarget) records.push_back(line.level_and_message());
  }
  EXPECT_EQ(records, (std::vector<std::string>{
                         fmt::format("INFO Overlay message log started (thread_id=7, hwnd={}) -> {}", overlay,
                                     file().string()),
                         "INFO Overlay message log stopped"}));
}

// A second start truncates the log file and replaces the hook instead of adding a second one. Stop
// then removes it, and a repeated stop does nothing.
TEST_F(MessageLog, ARestartEmptiesTheFileAndKeepsOneHookAndStopLeavesNone) {
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(messages->hook_count(kLoopThread), 1U);
  messages->send_message(overlay, 0x0018);
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(messages->hook_count(kLoopThread), 1U);
  // The line written before the restart is gone.
  EXPECT_EQ(contents(), "");
  messages->send_message(overlay, 0x0005);
  EXPECT_EQ(contents(), fmt::format("1733412345678901\tWM_SIZE\t0x0005\t{}\n", overlay));
  stop_message_log();
  EXPECT_EQ(messages->hook_count(kLoopThread), 0U);
  stop_message_log();  // nothing runs: still fine
  EXPECT_EQ(messages->hook_count(kLoopThread), 0U);
}

// When installing the new hook fails, start reports the error, but the file has already been
// emptied and the old hook stays in place and keeps logging.
TEST_F(MessageLog, AHookThatCannotBeInstalledLeavesTheRunningLogRunning) {
  ASSERT_TRUE(start().has_value());
  messages->fail_hooks(true);
  EXPECT_EQ(start(), fail("SetWindowsHookExW WH_CALLWNDPROC failed"));
  EXPECT_EQ(contents(), "");  // emptied all the same
  EXPECT_EQ(messages->hook_count(kLoopThread), 1U);
  messages->send_message(overlay, 0x0018);
  EXPECT_EQ(contents(), fmt::format("1733412345678901\tWM_SHOWWINDOW\t0x0018\t{}\n", overlay));
}

// Each failing start must leave neither a log file nor a hook. One case uses a regular file as the
// folder.
TEST_F(MessageLog, StartErrors) {
  const std::filesystem::path under_a_file = dir.path() / "config.json";
  std::ofstream(under_a_file) << "{}";
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::filesystem::path folder;
    std::string error;
  } cases[] = {
      {"the Linux window", [&] { window().set_native_handle({NativeHandleKind::Other, 0}); }, dir.path(), "Not Win32"},
      {"no handle on this platform", [&] { window().set_native_handle({NativeHandleKind::NotSupported, 0}); },
       dir.path(), "window_handle: NotSupported"},
      {"no handle now", [&] { window().set_native_handle({NativeHandleKind::Unavailable, 0}); }, dir.path(),
       "window_handle: Unavailable"},
      {"a handle of no window", [&] { window().set_native_handle({NativeHandleKind::Win32, 0x999}); }, dir.path(),
       "GetWindowThreadProcessId failed"},
      {"a folder that is a file", [] {}, under_a_file, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp is called again so each case begins from a freshly built host with the Win32 overlay
    // handle, before arrange() replaces it.
    SetUp();
    c.arrange();
    // A handle that names no window fails at the thread lookup, and a file used as the folder
    // fails as not a directory.
    EXPECT_EQ(start_message_log(*app, c.folder, {messages, &clock}), fail(c.error));
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(messages->hook_count(kLoopThread), 0U);
  }
  // Without messages of the system there is no Win32 window either.
  SetUp();
  // With no message source, the window is reported as not Win32.
  EXPECT_EQ(start_message_log(*app, dir.path(), {nullptr, &clock}), fail("Not Win32"));
  // Closing the overlay window and running the pending work removes it, so start can no longer
  // find it.
  app->send_window_event("overlay", platform::CloseRequested{});
  app->run_pending();
  EXPECT_EQ(start(), fail("Overlay window not found"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace dikto::overlay
