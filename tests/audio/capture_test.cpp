/*
 * These tests cover AudioCapture end to end: the format callbacks that mix f32, i16 and u16
 * packets into mono float, the peak and sample counters, the RMS input level, and start and stop
 * on simulated devices. Recording flows from start_recording, which opens the default or selected
 * device's stream, through the callbacks that fill the shared sample buffer. It ends at
 * stop_recording, which closes the stream and resamples to 16 kHz. Failure cases check that the
 * capturing flag, the stream and the counters are left as expected.
 */
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/log.hpp"
#include "sim_helpers.hpp"
#include "support/log_capture.hpp"

namespace dikto::audio::capture {
namespace {

using namespace testing_support;
using dikto::testing::kLevelTargetAndMessage;
using dikto::testing::LogCapture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The state shares the capture's flag, peak, counter and buffer, so calling a callback directly
// writes into that capture just as the device thread would.
CallbackState state_for(AudioCapture& c, std::uint16_t channels) {
  return {c.capturing, c.peak_level, c.sample_count, c.sample_buffer, channels};
}

// take_incoming is called under the buffer's lock before samples is copied, so the copy holds what
// the callbacks have delivered.
std::vector<float> buffer_of(const AudioCapture& c) {
  std::lock_guard lock(c.sample_buffer->mu);
  c.sample_buffer->take_incoming();
  return c.sample_buffer->samples;
}

TEST(CaptureConversion, PacketsBecomeMonoFloat) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>> packet;
    std::vector<float> mono;
  };
  // Each frame becomes the mean of its channels. A short last frame is padded with raw zeros and
  // still divided by the channel count. So the lone 3000 of a 3-channel frame gives 1000 / 32768,
  // and a lone u16 32768 (0.0) beside a padded 0 (-1.0) gives -0.5. u16 maps as (v - 32768) /
  // 32768, and non-finite floats count as 0.
  const Case cases[] = {
      {"i16 stereo frame", 2, std::vector<std::int16_t>{1000, 3000}, {0.06103515625f}},
      {"i16 mono extremes", 1, std::vector<std::int16_t>{-32768, 16384}, {-1.0f, 0.5f}},
      {"i16 three channels, short last frame", 3, std::vector<std::int16_t>{300, 600, 900, 3000},
       {600.0f / 32768.0f, 1000.0f / 32768.0f}},
      {"u16 mono midpoint and zero", 1, std::vector<std::uint16_t>{32768, 0, 65535}, {0.0f, -1.0f, 32767.0f / 32768.0f}},
      {"u16 stereo", 2, std::vector<std::uint16_t>{0, 65535}, {(32767.5f - 32768.0f) / 32768.0f}},
      {"u16 stereo short last frame", 2, std::vector<std::uint16_t>{32768, 32768, 32768}, {0.0f, -0.5f}},
      {"f32 channel count 0 is mono", 0, std::vector<float>{0.25f, -0.5f}, {0.25f, -0.5f}},
      {"f32 stereo, five samples", 2, std::vector<float>{0.1f, 0.3f, -0.2f, -0.4f, 0.8f}, {0.2f, -0.3f, 0.4f}},
      {"f32 samples that are not finite are silence", 1, std::vector<float>{kNaN, 0.5f, kInf, -kInf}, {0.0f, 0.5f, 0.0f, 0.0f}},
      {"f32 stereo frame with a NaN", 2, std::vector<float>{kNaN, 0.5f}, {0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioCapture capture(std::make_shared<SimAudioDevices>());
    capture.capturing->store(true);
    const auto state = state_for(capture, c.channels);
    std::visit(
        [&](const auto& v) {
          using T = typename std::decay_t<decltype(v)>::value_type;
          if constexpr (std::is_same_v<T, float>) on_input_data_f32(state, v);
          else if constexpr (std::is_same_v<T, std::int16_t>) on_input_data_i16(state, v);
          else on_input_data_u16(state, v);
        },
        c.packet);
    const auto got = buffer_of(capture);
    ASSERT_EQ(got.size(), c.mono.size());
    // The expected peak is the largest magnitude after mixing. For example, i16 -32768 reads as
    // 1.0.
    float peak = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i], c.mono[i]) << i;
      peak = std::max(peak, std::abs(c.mono[i]));
    }
    // One count is added per mono sample written, not per input sample.
    EXPECT_EQ(capture.sample_count->load(), c.mono.size());
    EXPECT_FLOAT_EQ(peak_of(*capture.peak_level), peak);
  }
}

TEST(CaptureConversion, PeakOnlyRisesAndPacketsAreDroppedWhenNotCapturing) {
  AudioCapture capture(std::make_shared<SimAudioDevices>());
  const auto state = state_for(capture, 1);
  // While not capturing, a packet is dropped whole: nothing is buffered or counted, and the 0.9
  // never reaches the peak, as the later 0.6 shows.
  on_input_data_f32(state, std::vector<float>{0.9f});
  EXPECT_TRUE(buffer_of(capture).empty());
  EXPECT_EQ(capture.sample_count->load(), 0u);

  capture.capturing->store(true);
  on_input_data_f32(state, std::vector<float>{0.1f, -0.6f});
  on_input_data_f32(state, std::vector<float>{0.2f});
  on_input_data_f32(state, std::vector<float>{});
  // The peak keeps the largest magnitude seen: 0.2 and an empty packet leave 0.6 in place.
  EXPECT_FLOAT_EQ(peak_of(*capture.peak_level), 0.6f);
  EXPECT_EQ(capture.sample_count->load(), 3u);
}

// The level is the RMS of the last rate / 10 samples, but never fewer than 256, times 10, capped
// at 1.0. For example, 0.05 over the last 4800 at 48 kHz gives 0.5. At 2000 Hz, 200 is raised to
// 256. A squared 3e38 overflows to infinity and is capped, while a non-finite sample counts as 0.
TEST(CaptureLevel, WindowAndScale) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<float> buffer;
    float level;
  };
  auto filled = [](std::size_t n, float v) { return std::vector<float>(n, v); };
  auto tail_after = [](std::size_t head, float head_value, std::size_t tail, float tail_value) {
    std::vector<float> b(head, head_value);
    b.insert(b.end(), tail, tail_value);
    return b;
  };
  const Case cases[] = {
      {"100 samples at 48 kHz use all 100", 48000, tail_after(50, 0.0f, 50, 0.02f), std::sqrt(0.5f) * 0.2f},
      {"10000 samples at 48 kHz use the last 4800", 48000, tail_after(5200, 1.0f, 4800, 0.05f), 0.5f},
      {"RMS 0.2 reads full scale", 48000, filled(4800, 0.2f), 1.0f},
      {"16 kHz uses the last 1600", 16000, tail_after(400, 1.0f, 1600, 0.01f), 0.1f},
      {"slow rates still use 256", 2000, tail_after(10, 1.0f, 256, 0.03f), 0.3f},
      {"empty buffer", 48000, {}, 0.0f},
      {"NaN counts as silence", 48000, {kNaN, 0.1f, 0.1f, 0.1f}, std::sqrt(0.75f)},
      {"infinity counts as silence", 16000, {kInf, -kInf}, 0.0f},
      {"huge samples stay at full scale", 16000, {3e38f, 3e38f}, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioCapture capture(std::make_shared<SimAudioDevices>());
    capture.input_config = platform::InputConfig{platform::SampleFormat::F32, c.rate, 1, {}};
    capture.sample_buffer->samples = c.buffer;
    // The level is 0 while not capturing, even with samples in the buffer.
    EXPECT_EQ(current_level(capture), 0.0f);  // not capturing
    capture.capturing->store(true);
    EXPECT_NEAR(current_level(capture), c.level, 1e-4);  // an f32 sum in order
  }
}

class CaptureWithDevices : public ::testing::Test {
 protected:
  std::shared_ptr<SimAudioDevices> devices = std::make_shared<SimAudioDevices>();
  AudioCapture capture{devices};
  std::vector<std::chrono::milliseconds> sleeps;

  void SetUp() override {
    // Each requested wait is recorded and then really slept, so simulated devices keep delivering
    // during the wait.
    capture.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      std::this_thread::sleep_for(d);
    };
  }
  std::size_t add_default(SimDeviceSpec spec) {
    const std::size_t pos = devices->add_device(std::move(spec));
    devices->set_default(pos);
    return pos;
  }
};

TEST_F(CaptureWithDevices, RecordsAndHandsOverAt16k) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
    std::size_t expected;
  };
  // 16 kHz comes back sample for sample; 48 kHz stereo gives about a third as
  // many (1707 from five whole chunks, then ceil(880 / 3) = 294).
  for (const Case c : {Case{16000, 1, 4000, 4000}, Case{48000, 2, 6000, 2001}}) {
    SCOPED_TRACE(c.rate);
    auto devs = std::make_shared<SimAudioDevices>();
    std::vector<float> signal(c.frames * c.channels);
    // The signal ramps 0, 0.005, … up to 0.495 and repeats every 100 samples, so exact equality at
    // 16 kHz shows that no resampling was applied.
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(i % 100) / 200.0f;
    devs->set_default(devs->add_device(sim_device("Mic", c.rate, c.channels, signal)));
    AudioCapture cap(devs);
    ASSERT_TRUE(start_recording(cap));
    ASSERT_TRUE(wait_for_samples(cap, c.frames));
    auto [samples, rate] = stop_recording(cap).value();
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(samples.size(), c.expected);
    if (c.rate == 16000) {
      EXPECT_EQ(samples, signal);
    }
    EXPECT_EQ(devs->streams_open(), 0u);
    EXPECT_FALSE(cap.capturing->load());
    // After stop, the buffer still holds the mono samples at the device rate, one per frame.
    EXPECT_EQ(buffer_of(cap).size(), c.frames);  // kept at the device rate after stop
  }
}

// A second start while capturing builds no new stream and resets neither the buffer, the count nor
// the peak.
TEST_F(CaptureWithDevices, StartWhileCapturingChangesNothing) {
  add_default(sim_device("Mic", 16000, 1, std::vector<float>(320, 0.5f)));
  ASSERT_TRUE(start_recording(capture));
  ASSERT_TRUE(wait_for_samples(capture, 320));
  ASSERT_TRUE(start_recording(capture));
  EXPECT_EQ(buffer_of(capture).size(), 320u);
  EXPECT_EQ(capture.sample_count->load(), 320u);
  EXPECT_FLOAT_EQ(peak_of(*capture.peak_level), 0.5f);
  EXPECT_EQ(devices->streams_built(), 1u);
}

TEST_F(CaptureWithDevices, StopAfterAnEmptyStartPollsOnceAndStopWhileIdleRepeats) {
  // Before any recording: empty.
  auto idle = stop_recording(capture).value();
  EXPECT_TRUE(idle.first.empty());
  EXPECT_EQ(idle.second, 16000u);

  add_default(sim_device("Silent mic", 48000));
  sleeps.clear();
  ASSERT_TRUE(start_recording(capture));
  EXPECT_EQ(devices->streams_open(), 1u);
  auto empty = stop_recording(capture).value();
  EXPECT_TRUE(empty.first.empty());
  EXPECT_EQ(empty.second, 16000u);
  EXPECT_EQ(devices->streams_open(), 0u);
  using std::chrono::milliseconds;
  // The stop's waits go through the sleep hook, so exactly these two durations mean one poll of
  // the silent device.
  EXPECT_EQ(sleeps, (std::vector<milliseconds>{milliseconds(15), milliseconds(10)}));

  // A stop while idle converts the last recording again.
  capture.sample_buffer->samples.assign(4800, 0.1f);
  EXPECT_EQ(stop_recording(capture).value().first.size(), 1601u);
  EXPECT_EQ(stop_recording(capture).value().first.size(), 1601u);
}

TEST_F(CaptureWithDevices, FailedStartsLeaveCaptureStopped) {
  struct Case {
    const char* name;
    std::function<void(SimDeviceSpec&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"32-bit integer device", [](SimDeviceSpec& s) { s.config.sample_format = SampleFormat::I32; },
       "Unsupported sample format"},
      {"64-bit float device", [](SimDeviceSpec& s) { s.config.sample_format = SampleFormat::F64; },
       "Unsupported sample format"},
      {"build refused", [](SimDeviceSpec& s) { s.build_error = "Device busy"; }, "Device busy"},
      {"start refused", [](SimDeviceSpec& s) { s.play_error = "Cannot start stream"; }, "Cannot start stream"},
      {"no configuration", [](SimDeviceSpec& s) { s.config_error = "Not an input device"; }, "Not an input device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto devs = std::make_shared<SimAudioDevices>();
    auto spec = sim_device("Mic");
    c.setup(spec);
    devs->set_default(devs->add_device(spec));
    AudioCapture cap(devs);
    // The buffer and count are pre-filled so that the check below can see that the start cleared
    // them before failing.
    cap.sample_buffer->samples.assign(10, 1.0f);
    cap.sample_count->store(10);
    auto started = start_recording(cap);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_FALSE(cap.capturing->load());
    EXPECT_EQ(cap.stream, nullptr);
    EXPECT_EQ(devs->streams_open(), 0u);
    // The resets of the start stay in effect.
    EXPECT_TRUE(buffer_of(cap).empty());
    EXPECT_EQ(cap.sample_count->load(), 0u);
  }

  // The fixture's own device list is empty, which gives the no-default-device error.
  auto none = start_recording(capture);  // no device at all
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No default input device available");
  EXPECT_FALSE(capture.capturing->load());
}

TEST_F(CaptureWithDevices, StreamErrorIsFlaggedAndLoggedWhileCaptureGoesOn) {
  LogCapture logs(log::Level::Info);
  auto spec = sim_device("Flaky mic", 16000, 1, std::vector<float>(1600, 0.2f));
  // The stream reports its error after two 160-frame packets, yet all ten packets, 1600 samples,
  // are still recorded.
  spec.signal.packet_frames = 160;
  spec.error_after_packets = 2;
  spec.stream_error_text = "buffer overrun";
  add_default(spec);
  ASSERT_TRUE(start_recording(capture));
  ASSERT_TRUE(wait_for_samples(capture, 1600));
  EXPECT_TRUE(capture.stream_error->load());
  auto [samples, rate] = stop_recording(capture).value();
  EXPECT_EQ(samples.size(), 1600u);
  EXPECT_TRUE(logs.has("WARN dikto_voice::audio::capture: Audio stream error: buffer overrun", kLevelTargetAndMessage));

  // The next start clears the flag (on a device that does not fail again at once).
  const std::size_t steady = devices->add_device(sim_device("Steady mic", 16000, 1, std::vector<float>(160, 0.1f)));
  // Devices are selected by the name "device_" followed by their position.
  ASSERT_TRUE(select_input_device(capture, "device_" + std::to_string(steady)));
  ASSERT_TRUE(start_recording(capture));
  EXPECT_FALSE(capture.stream_error->load());
  stop_recording(capture).value();
}

TEST_F(CaptureWithDevices, ConversionFailureIsTheStopsError) {
  add_default(sim_device("Mic", 48000, 1, std::vector<float>(480, 0.1f)));
  ASSERT_TRUE(start_recording(capture));
  ASSERT_TRUE(wait_for_samples(capture, 480));
  // A rate of 0 makes the resampler fail. The stop still releases the stream and clears the
  // capturing flag before returning that error.
  capture.input_config->sample_rate = 0;  // a device layer that lost its rate
  auto stopped = stop_recording(capture);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().starts_with("Resampler init: ")) << stopped.error();
  EXPECT_EQ(capture.stream, nullptr);
  EXPECT_FALSE(capture.capturing->load());
}

}  // namespace
}  // namespace dikto::audio::capture
