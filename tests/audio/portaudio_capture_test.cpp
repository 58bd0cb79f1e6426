// The PortAudio backend: a clean start without any device, and a recording of
// speech played into a private PulseAudio server's null sink, captured from
// its monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "platform/linux/portaudio_devices.hpp"
#include "support/audio_tools.hpp"
#include "support/pulse_server.hpp"

namespace dikto::audio {
namespace {

TEST(PortAudioCapture, StartsCleanlyWithoutAnyDevice) {
  // No sound server to find; JACK must not be started on our behalf.
  setenv("PULSE_SERVER", "unix:/nonexistent/dikto-no-server", 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  test_audio::keep_alsa_plugins();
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

TEST(PortAudioCapture, RecordsSpeechFromAPulseAudioMonitor) {
  for (const char* tool : {"pulseaudio", "pactl", "paplay", "espeak-ng"})
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  test_audio::TempDir dir;
  const auto wav = dir.path() / "speech.wav";
  ASSERT_TRUE(test_audio::speak_to_wav("Testing the microphone, one two three.", wav));
  test_audio::PrivatePulse pulse(dir.path());
  if (!pulse.ready()) GTEST_SKIP() << "PulseAudio could not start here:\n" << pulse.log();
  test_audio::keep_alsa_plugins();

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
