// A spoken sentence played by a simulated microphone is recorded and comes
// back at 16 kHz with the length of the sentence.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/capture.hpp"
#include "sim_helpers.hpp"
#include "support/audio_tools.hpp"

namespace dikto::audio {
namespace {

using namespace testing_support;

std::size_t frames_of(const platform::sim::SimDeviceSpec& spec) {
  const std::size_t samples = std::visit([](const auto& v) { return v.size(); }, spec.signal.samples);
  return samples / spec.config.channels;
}

TEST(Recording, SpokenWavComesBackAt16kWithItsLength) {
  if (!test_audio::have_program("espeak-ng") || !test_audio::have_program("sox"))
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  test_audio::TempDir dir;
  const auto spoken = dir.path() / "spoken.wav";
  const auto stereo = dir.path() / "stereo48k.wav";
  ASSERT_TRUE(test_audio::speak_to_wav("Please send the quarterly report to Maria before Friday.", spoken));
  ASSERT_EQ(test_audio::run({"sox", spoken.string(), "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                             stereo.string()}),
            0);

  struct Case {
    std::filesystem::path wav;
    platform::SampleFormat format;
    std::uint32_t rate;
    std::uint16_t channels;
    double speed;
  };
  // Paced faster than real time, but no faster than a device could deliver:
  // the capture keeps up with any device, not with an unpaced stream.
  for (const Case& c : {Case{spoken, platform::SampleFormat::I16, 22050, 1, 4.0},
                        Case{stereo, platform::SampleFormat::F32, 48000, 2, 8.0}}) {
    SCOPED_TRACE(c.wav.filename().string());
    auto spec = platform::sim::device_from_wav("Speaker", c.wav);
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->config.sample_format, c.format);
    EXPECT_EQ(spec->config.sample_rate, c.rate);
    EXPECT_EQ(spec->config.channels, c.channels);
    spec->signal.speed = c.speed;
    const std::size_t frames = frames_of(*spec);
    ASSERT_GT(frames, c.rate);  // more than a second of speech

    auto devices = std::make_shared<SimAudioDevices>();
    devices->set_default(devices->add_device(std::move(*spec)));
    capture::AudioCapture capture(devices);
    ASSERT_TRUE(capture::start_recording(capture));
    ASSERT_TRUE(wait_for_samples(capture, frames));
    auto [samples, rate] = capture::stop_recording(capture).value();

    EXPECT_EQ(rate, 16000u);
    const double expected = static_cast<double>(frames) * 16000.0 / c.rate;
    EXPECT_NEAR(static_cast<double>(samples.size()), expected, 2.0);
    double sum = 0;
    for (const float x : samples) sum += static_cast<double>(x) * x;
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    EXPECT_GT(rms, 0.02) << "speech should be well above silence";
    EXPECT_LT(rms, 0.7);
  }
}

}  // namespace
}  // namespace dikto::audio
