// End to end on a private X server: keys pressed through XTest by another client
// reach the engine's callbacks through the X11 hook; keys this program synthesises
// itself never do.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>

#include "app/x11_hotkeys.hpp"
#include "support/log_capture.hpp"
#include "support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace dikto::hotkey {
namespace {

using Clock = std::chrono::steady_clock;

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Clock::time_point>> events;

  hotkey::HotkeyCallback callback(std::string name) {
    return hotkey::make_callback([this, name] {
      std::lock_guard lock(mu);
      events.emplace_back(name, Clock::now());
      cv.notify_all();
    });
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
};

// Another X client that types through XTest, like a user at the keyboard.
class Typist {
 public:
  explicit Typist(const std::string& display) {
    for (int attempt = 0; attempt < 5 && !d_; ++attempt) {  // a busy server may refuse now and then
      d_ = XOpenDisplay(display.c_str());
      if (!d_) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    }
  }
  ~Typist() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down ? True : False, CurrentTime);
  }
  void flush() { XSync(d_, False); }

 private:
  Display* d_ = nullptr;
};

TEST(X11Hotkeys, XTestChordReachesPressAndReleaseCallbacks) {
  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
  auto built = app::x11_hook_services(xvfb->display());
  ASSERT_TRUE(built.has_value()) << built.error();
  HookServices services = *built;

  dikto::testing::LogCapture logs;
  hotkey::Engine engine;
  auto runtime = std::make_shared<HookRuntime>(engine, services, HookSwitches{});
  engine.reset(hotkey::steady_clock(), runtime, false);

  Recorder rec;
  auto make = [&](std::string_view id, const char* text) {
    hotkey::HotkeyRegistration r;
    r.id = id;
    r.chord = *hotkey::parse_hotkey(text);
    r.press = rec.callback("press:" + std::string(id));
    r.release = rec.callback("release:" + std::string(id));
    return r;
  };
  engine.set_registrations(hotkey::Registrations{make("mode", "Ctrl+Shift+M"), make("marker", "F5")});
  runtime->spawn_hook_thread(true);
  for (int i = 0; i < 5000 && !logs.contains("Windows keyboard hook installed (hotkey_main=true win_mask=true)"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(logs.contains("Windows keyboard hook installed (hotkey_main=true win_mask=true)"));

  Typist user(xvfb->display());
  ASSERT_TRUE(user.ok());
  const auto sent_at = Clock::now();
  for (KeySym sym : {XK_Control_L, XK_Shift_L, XK_m}) user.key(sym, true);
  for (KeySym sym : {XK_m, XK_Shift_L, XK_Control_L}) user.key(sym, false);
  user.flush();
  ASSERT_TRUE(rec.wait_for_count(2));
  {
    std::lock_guard lock(rec.mu);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].first, "press:mode");
    EXPECT_EQ(rec.events[1].first, "release:mode");
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(rec.events[1].second - sent_at);
    EXPECT_LE(latency.count(), 100) << "press and release took " << latency.count() << " ms to reach the engine";
    rec.events.clear();
  }

  // The same chord synthesised by this program is marked injected and skipped;
  // the user's F5 afterwards shows that the hook has seen it all.
  const std::vector<platform::SynthKey> ours = {{0xA2, 0, 0, INJECTION_TAG}, {0xA0, 0, 0, INJECTION_TAG},
                                                {0x4D, 0, 0, INJECTION_TAG}, {0x4D, 0, 2, INJECTION_TAG},
                                                {0xA0, 0, 2, INJECTION_TAG}, {0xA2, 0, 2, INJECTION_TAG}};
  EXPECT_EQ(services.synth->send(ours), ours.size());
  user.key(XK_F5, true);
  user.key(XK_F5, false);
  user.flush();
  ASSERT_TRUE(rec.wait_for_count(2));
  {
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(rec.events[0].first, "press:marker");
    EXPECT_EQ(rec.events[1].first, "release:marker");
    rec.events.clear();
  }

  // A Windows-key (Super) chord arms the mask; the neutral key goes out as a key
  // code without keysym, and the release is replayed after it.
  engine.set_registrations(hotkey::Registrations{make("hold", "Ctrl+Win")});
  user.key(XK_Control_L, true);
  user.key(XK_Super_L, true);
  user.flush();
  ASSERT_TRUE(rec.wait_for_count(1));
  user.key(XK_Super_L, false);
  user.key(XK_Control_L, false);
  user.flush();
  ASSERT_TRUE(rec.wait_for_count(2));
  auto masked = [&] {
    bool early = false, release = false;
    for (const auto& m : logs.messages()) {
      early = early || m == "[win-mask] early mask E8 injected while Win held sent_ok=true";
      release = release || m.starts_with("[win-mask] masked Win-up vk=0x5B via swallow + atomic E8+WinUp sent_ok=true");
    }
    return early && release;
  };
  for (int i = 0; i < 5000 && !masked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(masked());
  runtime->shutdown();
  engine.reset(nullptr, nullptr, false);
}

}  // namespace
}  // namespace dikto::hotkey
