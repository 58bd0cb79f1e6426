/*
 * Tests how install_overlay_native wires the overlay window to the native layer, using a simulated
 * native side, a virtual clock, and recorders for recovery requests, probe lines and logs. Sent
 * messages must become named recovery requests, or be passed on or swallowed, with an INFO line
 * for each trigger. A compositor change repaints the background at once, and web view process
 * failures are logged by kind and reason, with a GPU exit repainting 400 ms later. Further tests
 * cover install step order, logged failures of each step, the desktop-change route for non-Win32
 * windows, the probe's topmost check and the once-a-second topmost keeper.
 */
#include "overlay/window_integration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.hpp"
#include "platform/sim/sim_overlay_native.hpp"
#include "recording_probe.hpp"
#include "recovery_requests.hpp"
#include "state/test_app.hpp"
#include "support/log_capture.hpp"

namespace dikto::overlay {
namespace {

namespace win32 = platform::win32;
using dikto::testing::LogCapture;
using Line = LogCapture::Line;

using testing::eventually;
using testing::RecoveryRequests;

class WindowIntegration : public ::testing::Test {
 protected:
  // The overlay's waits, recovery sink and probe are replaced before any install, so every delay
  // runs on the virtual clock starting at 1000 ms and every request lands in a recorder.
  void SetUp() override {
    t.state->overlay_waits = clock;
    t.state->overlay.install(recovery);
    t.state->overlay_probe.install(probe);
    window = t.app->window("overlay");
    // A Win32 handle makes install take the native message route; one test switches it to Other
    // for the desktop route.
    window->set_native_handle({platform::NativeHandleKind::Win32, 0x1234});
  }
  void install() { install_overlay_native(t.state, *window, native.get(), nullptr); }
  // The overlay_win records since the last call, as "LEVEL target: message".
  std::vector<std::string> new_logs() {
    const auto all = logs.lines();
    std::vector<std::string> fresh;
    for (std::size_t i = seen_; i < all.size(); ++i) {
      if (all[i].target == kOverlayWinTarget) fresh.push_back(all[i].level_target_and_message());
    }
    seen_ = all.size();
    return fresh;
  }

  LogCapture logs;
  std::shared_ptr<async::VirtualTime> clock = std::make_shared<async::VirtualTime>(1'000);
  state::testing::TestApp t;
  std::shared_ptr<RecoveryRequests> recovery = std::make_shared<RecoveryRequests>();
  std::shared_ptr<testing::RecordingProbe> probe = std::make_shared<testing::RecordingProbe>();
  std::shared_ptr<platform::sim::SimOverlayNative> native = std::make_shared<platform::sim::SimOverlayNative>();
  std::shared_ptr<platform::Window> window;
  std::size_t seen_ = 0;
};

constexpr std::string_view kWin = "dikto_voice::overlay_win: ";

// A row gives a message and wparam, whether the message is passed on, the requests it must queue,
// and the INFO text; WM_CONTEXTMENU is the only row swallowed.
TEST_F(WindowIntegration, EachMessageRowRequestsItsRunOrNothing) {
  install();
  struct Row {
    std::uint32_t message;
    std::uint64_t wparam;
    bool passed_on;
    std::vector<std::string> requests;
    std::string info;  // the Info line, empty: none
  };
  const Row rows[] = {
      {win32::WM_CONTEXTMENU, 0, false, {}, ""},
      {win32::WM_DISPLAYCHANGE, 0x20, true, {"display_change 500"}, "display_change (msg=0x7E wparam=0x20)"},
      {win32::WM_POWERBROADCAST, 6, true, {"power_resume_critical 300"}, "power_resume_critical (msg=0x218 wparam=0x6)"},
      {win32::WM_POWERBROADCAST, 7, true, {"power_resume_suspend 300"}, "power_resume_suspend (msg=0x218 wparam=0x7)"},
      {win32::WM_POWERBROADCAST, 18, true, {"power_resume_auto 300"}, "power_resume_auto (msg=0x218 wparam=0x12)"},
      {win32::WM_POWERBROADCAST, win32::PBT_APMSUSPEND, true, {}, ""},
      {win32::WM_POWERBROADCAST, win32::PBT_POWERSETTINGCHANGE, true, {}, ""},
      {win32::WM_WTSSESSION_CHANGE, 1, true, {"wts_unlock 300"}, "wts_unlock (msg=0x2B1 wparam=0x1)"},
      {win32::WM_WTSSESSION_CHANGE, 8, true, {"wts_unlock 300"}, "wts_unlock (msg=0x2B1 wparam=0x8)"},
      {win32::WM_WTSSESSION_CHANGE, win32::WTS_SESSION_LOCK, true, {}, ""},
      {0x0010, 0, true, {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    SCOPED_TRACE(row.wparam);
    // Each send is checked on its own, since take() empties the recovery list and new_logs()
    // advances its cursor.
    EXPECT_EQ(native->send(row.message, row.wparam), row.passed_on);
    EXPECT_EQ(recovery->take(), row.requests);
    std::vector<std::string> want;
    // The INFO text prints both values in hex: WM_POWERBROADCAST with wparam 18 logs msg=0x218
    // wparam=0x12.
    if (!row.info.empty()) want.push_back("INFO " + std::string(kWin) + "overlay recovery trigger detected: " + row.info);
    EXPECT_EQ(new_logs(), want);
  }
}

TEST_F(WindowIntegration, ACompositorChangeRepaintsTheBackgroundAtOnceWithoutARun) {
  install();
  window->clear_requests();
  // The message is passed on, yet queues no recovery request; the repaint happens inside the
  // handler.
  EXPECT_TRUE(native->send(win32::WM_DWMCOMPOSITIONCHANGED, 0));
  EXPECT_TRUE(recovery->take().empty());
  // The background is first set opaque black and then cleared, in that order.
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"set_background_color 0,0,0,255",
                                                          "set_background_color 0,0,0,0"}));
  EXPECT_EQ(new_logs(), (std::vector<std::string>{
                            "INFO " + std::string(kWin) +
                                "overlay recovery trigger detected: dwm_composition (msg=0x31E wparam=0x0)",
                            "WARN " + std::string(kWin) +
                                "overlay_transparency_reassert reason=dwm_composition opaque_ok=true clear_ok=true"}));

  window->fail_on(platform::WindowRequest::SetBackgroundColor, "no window");
  // With both colour requests failing, each step is still attempted and its failure shows as false
  // in the WARN line.
  reassert_transparency(*t.state, "wts_unlock");
  EXPECT_EQ(new_logs(), std::vector<std::string>{"WARN " + std::string(kWin) +
                                                 "overlay_transparency_reassert reason=wts_unlock opaque_ok=false "
                                                 "clear_ok=false"});
}

TEST_F(WindowIntegration, ProcessFailuresAreLoggedByKindAndReasonAndAGpuExitRepaintsLater) {
  install();
  struct Case {
    platform::WebViewProcessFailure failure;
    std::string logged;
  };
  // A failure is a kind, an optional reason and an optional exit code; a missing reason logs as
  // unknown and a missing exit code as 0.
  const Case cases[] = {
      {{1, 3, 5}, "kind=RenderProcessExited reason=Crashed exit_code=5"},
      {{10, std::nullopt, std::nullopt}, "kind=Other reason=unknown exit_code=0"},
      {{9, 7, -1073741819}, "kind=UnknownProcessExited reason=Other exit_code=-1073741819"},
      {{0, 6, 1}, "kind=BrowserProcessExited reason=ProfileDeleted exit_code=1"},
  };
  for (const Case& c : cases) {
    native->fail_process(c.failure);
    EXPECT_EQ(new_logs(), std::vector<std::string>{"WARN " + std::string(kWin) + "overlay_webview_process_failed " +
                                                   c.logged});
  }
  // Process failures only log; none of these kinds queues a recovery request.
  EXPECT_TRUE(recovery->take().empty());

  window->clear_requests();
  // Kind 6 names a GPU process exit, the only kind here that schedules a later repaint.
  native->fail_process({6, 0, 0});
  const std::string repaint =
      "WARN " + std::string(kWin) + "overlay_transparency_reassert reason=gpu_process_exit opaque_ok=true clear_ok=true";
  ASSERT_TRUE(eventually([&] { return logs.has(repaint, &Line::level_target_and_message); }));
  // The repaint ran after a 400 ms pause on the virtual clock, which started at 1000.
  EXPECT_EQ(clock->now_ms(), 1'400u);  // 400 ms after the failure
  EXPECT_EQ(new_logs(), (std::vector<std::string>{"WARN " + std::string(kWin) +
                                                      "overlay_webview_process_failed kind=GpuProcessExited "
                                                      "reason=Unexpected exit_code=0",
                                                  repaint}));
  // The delayed repaint makes the same two background requests as the compositor change.
  EXPECT_EQ(window->requests().size(), 2u);
  EXPECT_TRUE(recovery->take().empty());
}

TEST(ProcessFailureNames, FollowTheWebViewsNumbers) {
  const std::vector<std::string_view> kinds = {
      "BrowserProcessExited",     "RenderProcessExited",  "RenderProcessUnresponsive", "FrameRenderProcessExited",
      "UtilityProcessExited",     "SandboxHelperProcessExited", "GpuProcessExited",    "PpapiPluginProcessExited",
      "PpapiBrokerProcessExited", "UnknownProcessExited", "Other",                     "Other"};
  // Kinds 10 and 11 both map to Other, as does a negative kind.
  for (std::int32_t k = 0; k < 12; ++k) EXPECT_EQ(process_failed_kind_name(k), kinds[k]) << k;
  EXPECT_EQ(process_failed_kind_name(-1), "Other");
  const std::vector<std::string_view> reasons = {"Unexpected",   "Unresponsive", "Terminated", "Crashed",
                                                 "LaunchFailed", "OutOfMemory",  "ProfileDeleted", "Other"};
  for (std::int32_t r = 0; r < 8; ++r) EXPECT_EQ(process_failed_reason_name(r), reasons[r]) << r;
  // With no reason at all, the name is "unknown", distinct from the Other entry for reason 7.
  EXPECT_EQ(process_failed_reason_name(std::nullopt), "unknown");
}

TEST_F(WindowIntegration, AWin32WindowGetsItsFourStepsInOrder) {
  // When each native step runs, the window has not been put on top yet.
  std::vector<std::string> steps;
  // Records each native request as it arrives, with whether reassert_topmost had already been
  // asked of the window.
  native->on_request([&](std::string_view request) {
    const auto asked = window->requests();
    const bool on_top = std::find(asked.begin(), asked.end(), "reassert_topmost") != asked.end();
    steps.push_back(std::string(request) + (on_top ? " after topmost" : ""));
  });
  install();
  // All three native steps run before the window is put on top, which then happens exactly once.
  EXPECT_EQ(steps, (std::vector<std::string>{"install_message_handler", "register_session_notifications",
                                             "watch_process_failures"}));
  EXPECT_EQ(window->requests(), std::vector<std::string>{"reassert_topmost"});
  EXPECT_TRUE(new_logs().empty());
}

TEST_F(WindowIntegration, FailedStepsAreLoggedAndTheRestStillRuns) {
  using Step = platform::WebViewWatchError::Step;
  const std::pair<Step, std::string> watch_failures[] = {
      {Step::Refused, "overlay_webview_process_failed with_webview failed: no web view"},
      {Step::Unavailable, "overlay_webview_process_failed subscribe skipped: CoreWebView2 unavailable (no web view)"},
      {Step::Subscribe, "overlay_webview_process_failed subscribe failed: no web view"},
  };
  // Both of these failures hold for each loop pass, so every install logs all three warnings.
  native->refuse_message_handler(true);
  native->fail_session_notifications(true);
  for (const auto& [step, line] : watch_failures) {
    native->fail_watch(platform::WebViewWatchError{step, "no web view"});
    window->clear_requests();
    install();
    EXPECT_EQ(new_logs(), (std::vector<std::string>{
                              "WARN " + std::string(kWin) +
                                  "SetWindowSubclass failed for overlay (system context menu may still appear)",
                              "WARN " + std::string(kWin) + "WTSRegisterSessionNotification failed for overlay",
                              "WARN " + std::string(kWin) + line}));
    // Failed steps do not stop the install: the topmost request is still made.
    EXPECT_EQ(window->requests(), std::vector<std::string>{"reassert_topmost"});
  }
  // Refused: the window's messages reach its own procedure only.
  EXPECT_TRUE(native->send(win32::WM_CONTEXTMENU, 0));
  EXPECT_TRUE(recovery->take().empty());
}

// Desktop changes that a test fires by hand.
class HandDesktopChanges final : public platform::DesktopChanges {
 public:
  // Keeps the handler so the test can call it, and returns one text that install logs as a
  // warning.
  std::vector<std::string> attach(platform::MessageHandler h) override {
    handler = std::move(h);
    return {"no logind session"};
  }
  platform::MessageHandler handler;
};

TEST_F(WindowIntegration, AWindowWithoutAWin32HandleListensToTheDesktopInstead) {
  window->set_native_handle({platform::NativeHandleKind::Other, 0});
  HandDesktopChanges changes;
  install_overlay_native(t.state, *window, native.get(), &changes);
  // Without a Win32 handle, install makes no native request and no window request.
  EXPECT_TRUE(native->requests().empty());
  EXPECT_TRUE(window->requests().empty());
  ASSERT_TRUE(changes.handler);
  EXPECT_EQ(new_logs(), std::vector<std::string>{"WARN " + std::string(kWin) + "overlay desktop changes: no logind session"});
  changes.handler(win32::WM_POWERBROADCAST, win32::PBT_APMRESUMEAUTOMATIC);
  changes.handler(win32::WM_WTSSESSION_CHANGE, win32::WTS_SESSION_UNLOCK);
  // Desktop messages map to the same request names as native ones.
  EXPECT_EQ(recovery->take(), (std::vector<std::string>{"power_resume_auto 300", "wts_unlock 300"}));

  // Once the state is gone the handler only logs.
  auto handler = changes.handler;
  t.app.reset();
  t.state.reset();
  // With the app and state gone, the kept handler still runs, passes the message on and requests
  // nothing.
  EXPECT_EQ(handler(win32::WM_DISPLAYCHANGE, 0), platform::MessageAnswer::PassOn);
  EXPECT_TRUE(recovery->take().empty());
}

TEST_F(WindowIntegration, TheProbeReassertsTopmostOnlyOnAWin32Window) {
  OverlayProbe overlay_probe(*t.app);
  window->clear_requests();
  EXPECT_TRUE(overlay_probe.reassert_topmost());
  window->fail_on(platform::WindowRequest::ReassertTopmost, "gone");
  EXPECT_FALSE(overlay_probe.reassert_topmost());
  EXPECT_EQ(window->requests().size(), 2u);
  window->set_native_handle({platform::NativeHandleKind::NotSupported, 0});
  EXPECT_FALSE(overlay_probe.reassert_topmost());
  // A NotSupported handle reports false without making a request, so the count stays at 2.
  EXPECT_EQ(window->requests().size(), 2u);
}

// Pauses that return at once, each running a step of the test first, until
// the last step; then a pause that lasts until the application goes.
class SteppedWaits final : public async::Waits {
 public:
  explicit SteppedWaits(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}
  std::uint64_t now_ms() override { return 0; }
  void sleep_ms(std::uint64_t) override {}
  void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, std::uint64_t,
                  const std::function<bool()>&) override {}
  // Records the period asked for, then runs the next test step and returns at once; once the steps
  // run out, it waits a day of real time so the loop stops advancing.
  boost::asio::awaitable<void> pause_ms(std::uint64_t ms) override {
    periods_.push_back(ms);
    const std::size_t n = pauses_++;
    if (n >= steps_.size()) co_await async::real_waits().pause_ms(24 * 3600 * 1000);
    steps_[n]();
  }
  std::size_t pauses() const { return pauses_; }
  std::vector<std::uint64_t> periods_;

 private:
  std::vector<std::function<void()>> steps_;
  std::atomic<std::size_t> pauses_{0};
};

TEST_F(WindowIntegration, TheTopmostKeeperReassertsEverySecondOnlyWhileVisible) {
  std::vector<std::size_t> after_step;
  auto count = [&] { after_step.push_back(probe->lines().size()); };
  auto waits = std::make_shared<SteppedWaits>(std::vector<std::function<void()>>{
      [&] {},                            // hidden
      [&] { count(), (void)window->show(); },
      [&] { count(); },
      [&] { count(), (void)window->hide(); },
      [&] { count(); }});
  t.state->overlay_waits = waits;
  t.app->runtime().spawn(reassert_topmost_later(t.state));
  // Five steps let five pauses return, and the sixth waits, so six pauses are seen.
  ASSERT_TRUE(eventually([&] { return waits->pauses() == 6; }));
  // Each count is taken before that pass's check: none while hidden.
  EXPECT_EQ(after_step, (std::vector<std::size_t>{0, 1, 2, 2}));
  EXPECT_EQ(probe->lines(), (std::vector<std::string>{"topmost", "topmost"}));
  // Every pause of the keeper asks for 1000 ms.
  EXPECT_EQ(waits->periods_, std::vector<std::uint64_t>(6, 1000));
}

}  // namespace
}  // namespace dikto::overlay
