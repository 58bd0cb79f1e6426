// The PortAudio backend: a clean start without any device, and a recording of
// speech played into a private PulseAudio server's null sink, captured from
// its monitor.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "platform/linux/portaudio_devices.hpp"
#include "support/audio_tools.hpp"

// The sound libraries keep small allocations for the life of the process; the
// leak checker is told about them by library. ALSA unloads its plugins when
// PortAudio stops, which would leave their frames without a name, so they are
// loaded here once more and kept.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libasound\nleak:libjack\nleak:libpulse\nleak:libportaudio\n";
}

namespace dikto::audio {
namespace {

void keep_alsa_plugins() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/alsa-lib", ec))
    dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

TEST(PortAudioCapture, StartsCleanlyWithoutAnyDevice) {
  // No sound server to find; JACK must not be started on our behalf.
  setenv("PULSE_SERVER", "unix:/nonexistent/dikto-no-server", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  keep_alsa_plugins();
  auto devices = platform::linux_backend::make_portaudio_devices();
  auto listed = device::list_input_devices(*devices);
  ASSERT_TRUE(listed) << listed.error();
  if (!listed->empty()) GTEST_SKIP() << "this machine has input devices of its own";
  EXPECT_EQ(devices->default_input_device(), nullptr);
  capture::AudioCapture capture(devices);
  auto started = capture::start_recording(capture);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No default input device available");
  EXPECT_FALSE(capture.capturing->load());
}

// A PulseAudio server of our own, in user mode, with one null sink whose
// monitor is the default source.
class PrivatePulse {
 public:
  explicit PrivatePulse(const std::filesystem::path& dir) : dir_(dir) {
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string socket = (dir / "native").string();
    pid_ = test_audio::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--log-target=stderr", "-L",
                              "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                              "module-null-sink sink_name=dikto_sink rate=48000"},
                             (dir / "pulse.log").string());
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    for (int i = 0; pid_ > 0 && i < 50 && !ready_; ++i) {
      ready_ = test_audio::run({"pactl", "info"}) == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~PrivatePulse() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  bool ready() const { return ready_; }
  std::string log() const {
    std::ifstream in(dir_ / "pulse.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(PortAudioCapture, RecordsSpeechFromAPulseAudioMonitor) {
  for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng"})
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  test_audio::TempDir dir;
  const auto wav = dir.path() / "speech.wav";
  ASSERT_TRUE(test_audio::speak_to_wav("Testing the microphone, one two three.", wav));
  PrivatePulse pulse(dir.path());
  if (!pulse.ready()) GTEST_SKIP() << "PulseAudio could not start here:\n" << pulse.log();
  keep_alsa_plugins();

  auto devices = platform::linux_backend::make_portaudio_devices();
  auto listed = device::list_input_devices(*devices);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_FALSE(listed->empty()) << "PortAudio sees no input through PulseAudio";
  // Prefer the plugin's own device; the system default goes there too.
  std::string id = "default";
  for (const auto& d : *listed)
    if (d.name == "pulse") id = d.id;

  capture::AudioCapture capture(devices);
  ASSERT_TRUE(capture::select_input_device(capture, id));
  ASSERT_TRUE(capture::start_recording(capture));
  EXPECT_EQ(test_audio::run({"paplay", wav.string()}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tail of the playback
  auto stopped = capture::stop_recording(capture);
  ASSERT_TRUE(stopped) << stopped.error();
  auto& [samples, rate] = *stopped;
  EXPECT_EQ(rate, 16000u);
  EXPECT_FALSE(capture.stream_error->load());
  ASSERT_GT(samples.size(), 16000u);  // more than a second
  double sum = 0;
  for (const float x : samples) sum += static_cast<double>(x) * x;
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  EXPECT_GT(rms, 0.01) << "expected speech-level audio from the monitor";
  EXPECT_GT(capture::peak_of(*capture.peak_level), 0.1f);
}

}  // namespace
}  // namespace dikto::audio
