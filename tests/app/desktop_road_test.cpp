// The built dikto on a desktop of its own: a separate process on a private X
// server and PulseAudio, with a loopback stand-in for the Groq service
// (DIKTO_ENDPOINTS). Holding the dictation hotkey (Ctrl+Win, pressed through
// XTest) while a spoken sentence plays into the microphone (the null sink's
// monitor) types the sentence into a Tk window, running as root as dikto does
// and naming no process of its own; a second dictation pastes it into another
// client.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "config/codec/app_config_codec.hpp"
#include "config/settings_records.hpp"
#include "diagnostics/env_guard.hpp"
#include "support/audio_tools.hpp"
#include "support/fake_http_server.hpp"
#include "support/pulse_server.hpp"
#include "support/x11/x_clients.hpp"
#include "support/x_tools.hpp"
#include "support/xvfb.hpp"

#include <X11/keysym.h>

namespace dikto::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSentence = "The quick brown fox jumps over the lazy dog.";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many times the log holds the text.
std::size_t count_in(const std::string& log, std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

// Waits until done() holds (seconds at most, polling).
template <class F>
bool within_seconds(int seconds, F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The default settings (hold Ctrl+Win, Groq, paste) with a Groq key, typing
// into Tk ("wish").
std::string settings_json() {
  config::AppConfig settings = config::default_app_config();
  settings.provider_keys["groq"] = "gsk_test_key_1234";
  // The maker's service (pre-release logs) at a closed port of this machine.
  settings.recipe_library_url = "http://127.0.0.1:9";
  settings.formatting.injection_method = config::InjectionMethod::Auto;
  settings.formatting.app_injection_rules = {{"wish", std::nullopt, config::InjectionMethod::Keystrokes, {}, {}}};
  std::string json;
  config::serialize_app_config_pretty(settings, json);
  return json;
}

// dikto started on a display with a settings folder and a stand-in Groq
// service; its log goes to a file. Ended (SIGTERM) when the object goes, so
// before the desktop it runs on.
class DiktoProcess {
 public:
  DiktoProcess(const std::string& display, const fs::path& config_dir, const std::string& groq, fs::path log)
      : display_(display), log_(std::move(log)) {
    // No session bus: nothing of the machine's desktop is touched.
    pid_ = test_audio::spawn({"env", "DISPLAY=" + display, "DIKTO_CONFIG_DIR=" + config_dir.string(),
                              "DIKTO_ENDPOINTS=groq=" + groq, "ASAN_OPTIONS=detect_leaks=0",
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (config_dir / "no-bus").string(), DIKTO_EXECUTABLE},
                             log_.string());
  }
  ~DiktoProcess() {
    if (pid_ > 0 && !stop()) kill(pid_, SIGKILL);
  }
  bool started() const { return pid_ > 0; }
  std::string log() const { return read_file(log_); }

  // Holds Ctrl+Win while the sentence plays into the microphone. A press made
  // while dikto still finishes the previous dictation is ignored; it is made
  // again then, as a user would.
  void dictate(const fs::path& speech, std::size_t round) {
    bool recording = false;
    for (int attempt = 0; attempt < 10 && !recording; ++attempt) {
      ASSERT_TRUE(dikto::testing::press_keys(display_, {XK_Control_L, XK_Super_L}, true));
      recording = within_seconds(5, [&] { return count_in(log(), "Audio recording started") >= round; });
      if (!recording) {
        ASSERT_TRUE(dikto::testing::press_keys(display_, {XK_Super_L, XK_Control_L}, false));
      }
    }
    ASSERT_TRUE(recording) << "dikto did not start recording:\n" << log();
    EXPECT_EQ(test_audio::run({"paplay", speech.string()}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail of the playback
    ASSERT_TRUE(dikto::testing::press_keys(display_, {XK_Super_L, XK_Control_L}, false));
  }

  // SIGTERM; true when it ended with status 0 in time.
  bool stop() {
    kill(pid_, SIGTERM);
    auto status = dikto::testing::wait_for_exit(pid_, 20000);
    pid_ = status ? -1 : pid_;
    return status && *status == 0;
  }

 private:
  std::string display_;
  fs::path log_;
  pid_t pid_ = -1;
};

TEST(DesktopRoad, HoldingTheHotkeyTypesAndPastesASpokenSentence) {
  for (const char* tool : {"espeak-ng", "pulseaudio", "pactl", "paplay", "wish"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
  }
  test_audio::TempDir tmp;
  // The private sound server moves these; they come back after the test.
  diagnostics::testing::EnvGuard env;
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_SERVER", "JACK_NO_START_SERVER"}) {
    const char* value = std::getenv(name);
    env.set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  auto xvfb = dikto::testing::Xvfb::start();
  if (!xvfb) GTEST_SKIP() << "No private X server for this test: " << xvfb.error();
  const std::string display = xvfb->display();
  fs::create_directories(tmp.path() / "pulse");
  test_audio::PrivatePulse pulse(tmp.path() / "pulse");
  if (!pulse.ready()) GTEST_SKIP() << "PulseAudio could not start here:\n" << pulse.log();
  const fs::path speech = tmp.path() / "spoken.wav";
  ASSERT_TRUE(test_audio::speak_to_wav(kSentence, speech, "en", 220));

  test::FakeHttpServer groq;
  groq.on("POST", "/openai/v1/audio/transcriptions",
          test::ScriptedReply{.status = 200,
                              .body = std::string(R"({"text":")") + kSentence + R"(","language":"en"})",
                              .content_type = "application/json"});
  const fs::path config_dir = tmp.path() / "config";
  fs::create_directories(config_dir);
  std::ofstream(config_dir / "config.json") << settings_json();

  dikto::testing::TkTextWindow tk(display);
  if (!tk.error().empty()) GTEST_SKIP() << "No Tk window for this test: " << tk.error();
  dikto::testing::PastingClient paster(display, "Paster");
  ASSERT_TRUE(paster.ok());

  DiktoProcess dikto(display, config_dir, groq.base_url(), tmp.path() / "dikto.log");
  ASSERT_TRUE(dikto.started());
  ASSERT_TRUE(within_seconds(60, [&] { return count_in(dikto.log(), "keyboard hook installed") > 0; }))
      << "dikto did not get ready:\n" << dikto.log();

  // Typed into Tk.
  tk.focus();
  dikto.dictate(speech, 1);
  EXPECT_EQ(tk.wait_for(std::string(kSentence).size(), 60000), kSentence) << dikto.log();

  // Pasted into the other client.
  paster.focus();
  dikto.dictate(speech, 2);
  ASSERT_TRUE(within_seconds(60, [&] { return !paster.pasted().empty(); })) << dikto.log();
  EXPECT_EQ(paster.pasted(), std::vector<std::string>{kSentence});
  EXPECT_TRUE(within_seconds(20, [&] {
    return count_in(dikto.log(), "Injection success: chars=44 words=9 method=Clipboard") == 1;
  })) << dikto.log();

  EXPECT_EQ(tk.wait_for(0, 0), kSentence);  // typed once
  EXPECT_EQ(count_in(dikto.log(), "Injection success: chars=44 words=9 method=Keystrokes"), 1U);
  EXPECT_EQ(groq.request_count(), 2U);
  EXPECT_TRUE(dikto.stop()) << "dikto did not end cleanly:\n" << dikto.log();
}

}  // namespace
}  // namespace dikto::app
