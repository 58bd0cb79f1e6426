/*
 * Exercises the microphone test commands against simulated devices: listing devices as JSON,
 * starting a test recording, reading its live level, and stopping it with the filtered take. The
 * fixture shares one AudioCapture behind an AsyncMutex with the commands through a MicTestContext,
 * and the context's settings callback reads the fixture's settings at call time. Tests assert the
 * JSON replies exactly, plus the chosen device, the capturing flag and log lines matched as level,
 * target and message. Throughout, the level is the take's RMS times ten, capped at 1.
 */
#include "audio/mic_test.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "sim_helpers.hpp"
#include "support/log_capture.hpp"

namespace dikto::audio {
namespace {

using namespace testing_support;
using dikto::testing::kLevelTargetAndMessage;
using dikto::testing::LogCapture;

class MicCommands : public ::testing::Test {
 protected:
  std::shared_ptr<SimAudioDevices> devices = std::make_shared<SimAudioDevices>();
  async::AsyncMutex<capture::AudioCapture> shared_capture{devices};
  // The test's own view of the capture, used between commands only.
  capture::AudioCapture& capture = *shared_capture.lock_blocking();
  MicTestSettings settings;
  // The lambda returns a copy of settings on each call, so edits a test makes before a command are
  // seen by that command.
  MicTestContext context{shared_capture, [this] { return settings; }};

  void SetUp() override {
    capture.sleep = [](std::chrono::milliseconds) {};  // the drain needs no real waits here
  }
  // Devices A, B (default) and C at 16 kHz; B plays `signal`.
  void three_devices(std::vector<float> signal = {}) {
    devices->add_device(sim_device("A", 16000));
    devices->add_device(sim_device("B", 16000, 1, std::move(signal)));
    devices->add_device(sim_device("C", 16000));
    devices->set_default(1);
  }
};

TEST_F(MicCommands, DeviceListShape) {
  three_devices();
  // Entries serialise as id, name and is_default in that order, the default under the id
  // "default".
  EXPECT_EQ(get_audio_devices(*devices).value().dump(),
            R"([{"id":"device_0","name":"A","is_default":false},{"id":"default","name":"B","is_default":true},)"
            R"({"id":"device_2","name":"C","is_default":false}])");
  // No devices gives an empty JSON array, not an error.
  EXPECT_EQ(get_audio_devices(*std::make_shared<SimAudioDevices>()).value().dump(), "[]");
  devices->fail_listing("Audio system unavailable: no server");
  // The listing error passes through unchanged as the command's error.
  EXPECT_EQ(get_audio_devices(*devices).error(), "Audio system unavailable: no server");
}

TEST_F(MicCommands, StartChoosesTheDeviceFromTheTrimmedSetting) {
  struct Case {
    std::optional<std::string> setting;
    std::string chosen;
  };
  // The setting is trimmed before use, so " device_2\t" picks C; blank, absent and "null" in any
  // spacing all fall back to B, the default.
  for (const Case& c : {Case{" device_2\t", "C"}, Case{"device_0", "A"}, Case{"null", "B"}, Case{"  ", "B"},
                        Case{std::nullopt, "B"}, Case{" null ", "B"}}) {
    SCOPED_TRACE(c.setting.value_or("<absent>"));
    auto devs = std::make_shared<SimAudioDevices>();
    for (const char* n : {"A", "B", "C"}) devs->add_device(sim_device(n, 16000));
    devs->set_default(1);
    async::AsyncMutex<capture::AudioCapture> shared(devs);
    capture::AudioCapture& cap = *shared.lock_blocking();
    MicTestContext ctx{shared, [&] { return MicTestSettings{c.setting, {}}; }};
    // A successful start replies with JSON null and leaves the capture running.
    EXPECT_EQ(test_microphone_start(ctx).value().dump(), "null");
    EXPECT_EQ(cap.device->name().value(), c.chosen);
    EXPECT_TRUE(cap.capturing->load());
  }
}

TEST_F(MicCommands, StartWhileRecordingStartsNothing) {
  three_devices();
  // The fixture's capture is already recording from A before the test command runs.
  ASSERT_TRUE(capture::select_input_device(capture, "device_0"));
  ASSERT_TRUE(capture::start_recording(capture));  // a dictation records
  settings.audio_device = "device_2";
  EXPECT_EQ(test_microphone_start(context).value().dump(), "null");
  // Only the dictation's stream exists; the test start built none and ignored the device_2
  // setting.
  EXPECT_EQ(devices->streams_built(), 1u);
  EXPECT_EQ(capture.device->name().value(), "A");  // a chosen device stays in use
}

TEST_F(MicCommands, FailedStartsAreReportedAfterTheFirstLogLine) {
  LogCapture logs(log::Level::Info);
  auto failed = test_microphone_start(context);  // no device at all
  ASSERT_FALSE(failed);
  // The underlying choice error gets the prefix "Failed to start: ".
  EXPECT_EQ(failed.error(), "Failed to start: No default input device available");
  ASSERT_FALSE(logs.texts(kLevelTargetAndMessage).empty());
  // The start is logged before it fails, so the start message is the first captured line.
  EXPECT_EQ(logs.texts(kLevelTargetAndMessage).front(),
            "INFO dikto_voice::commands::audio_cmds: Test recording started");

  auto busy = sim_device("Busy", 16000);
  busy.build_error = "Device or resource busy";
  // add_device returns the new device's position, here 0, which becomes the default.
  devices->set_default(devices->add_device(busy));
  EXPECT_EQ(test_microphone_start(context).error(), "Failed to start: Device or resource busy");
  // A stream build failure leaves capturing off.
  EXPECT_FALSE(capture.capturing->load());
}

TEST_F(MicCommands, LevelFollowsTheCapture) {
  // Before any capture the level reads 0.0.
  EXPECT_EQ(test_microphone_level(context).dump(), "0.0");
  three_devices(std::vector<float>(1600, 0.0625f));
  ASSERT_TRUE(test_microphone_start(context));
  ASSERT_TRUE(wait_for_samples(capture, 1600));
  // A constant 0.0625 has RMS 0.0625, and ten times that gives 0.625.
  EXPECT_EQ(test_microphone_level(context).dump(), "0.625");
}

TEST_F(MicCommands, StopWithAnEmptyTake) {
  three_devices();
  ASSERT_TRUE(test_microphone_start(context));
  LogCapture logs(log::Level::Info);
  // An empty take stops with level 0, an empty samples array and the capture's rate.
  EXPECT_EQ(test_microphone_stop(context).value().dump(), R"({"level":0.0,"samples":[],"sample_rate":16000})");
  // For an empty take the capture layer's "Test stopped: " summary must not be logged, while the
  // command's own summary still is.
  for (const auto& line : logs.texts(kLevelTargetAndMessage)) {
    EXPECT_EQ(line.find("Test stopped: "), std::string::npos) << line;
  }
  EXPECT_TRUE(logs.has(
      "INFO dikto_voice::commands::audio_cmds: Test stopped, level: 0, samples: 0 (after optional filter)",
      kLevelTargetAndMessage));
}

TEST_F(MicCommands, StopAnswersTheTakeAsF32Numbers) {
  // Preset Off keeps the samples exact, so the reply can be compared verbatim.
  three_devices({0.25f, -0.5f, 0.1f});
  settings.audio_filter.preset = AudioFilterPreset::Off;
  ASSERT_TRUE(test_microphone_start(context));
  ASSERT_TRUE(wait_for_samples(capture, 3));
  LogCapture logs(log::Level::Info);
  // RMS 0.328 times ten exceeds 1, so the level is capped at 1.0.
  EXPECT_EQ(test_microphone_stop(context).value().dump(),
            R"({"level":1.0,"samples":[0.25,-0.5,0.1],"sample_rate":16000})");
  // RMS sqrt(0.3225 / 3) = 0.32787..., in plain decimal.
  const auto lines = logs.texts(kLevelTargetAndMessage);
  const std::string prefix = "INFO dikto_voice::audio::capture: Test stopped: 3 samples, RMS: 0.3278";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    // Only the line's start and end are fixed, since the RMS digits after 0.3278 are not pinned;
    // "e-" would mean scientific notation.
    return l.starts_with(prefix) && l.ends_with(", sample_rate: 16000") && l.find("e-") == std::string::npos;
  }));
  EXPECT_TRUE(logs.has("INFO dikto_voice::commands::audio_cmds: Test stopped, level: 1, samples: 3 (after optional filter)",
                       kLevelTargetAndMessage));
}

TEST_F(MicCommands, SamplesThatAreNotFiniteAreSilenceInTheTakeAndItsLevels) {
  const float nan = std::nanf("");
  // NaN and infinity count as 0: RMS of {0, 0.05, 0, 0.05} is sqrt(0.005/4) ≈ 0.035355, and ten
  // times that is 0.3535534.
  three_devices({nan, 0.05f, INFINITY, 0.05f});
  settings.audio_filter.preset = AudioFilterPreset::Off;
  ASSERT_TRUE(test_microphone_start(context));
  ASSERT_TRUE(wait_for_samples(capture, 4));
  EXPECT_EQ(test_microphone_level(context).dump(), "0.3535534");
  EXPECT_EQ(test_microphone_stop(context).value().dump(),
            R"({"level":0.3535534,"samples":[0.0,0.05,0.0,0.05],"sample_rate":16000})");
}

TEST_F(MicCommands, LoggedNumbersAreInPlainDecimal) {
  three_devices({0.00001f});
  // Filtering is off entirely so the tiny sample is not normalised.
  settings.audio_filter.enabled = false;
  ASSERT_TRUE(test_microphone_start(context));
  ASSERT_TRUE(wait_for_samples(capture, 1));
  LogCapture logs(log::Level::Info);
  const Json reply = test_microphone_stop(context).value();
  // One sample of 0.00001 gives RMS 0.00001 and level 0.0001, shown in plain decimal in the reply
  // and in both log lines.
  EXPECT_EQ(reply["level"].dump(), "0.0001");
  EXPECT_EQ(reply["samples"][0].get<double>(), 0.00001);
  EXPECT_TRUE(logs.has("INFO dikto_voice::audio::capture: Test stopped: 1 samples, RMS: 0.00001, sample_rate: 16000",
                       kLevelTargetAndMessage));
  EXPECT_TRUE(logs.has("INFO dikto_voice::commands::audio_cmds: Test stopped, level: 0.0001, samples: 1 (after optional filter)",
                       kLevelTargetAndMessage));
}

TEST_F(MicCommands, StopFiltersTheTakeWithTheDefaults) {
  std::vector<float> tone(8000);
  // 8000 samples at amplitude 0.05 and 0.2 rad per sample, about 509 Hz at 16 kHz.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.05f * std::sin(static_cast<float>(i) * 0.2f);
  three_devices(tone);
  ASSERT_TRUE(test_microphone_start(context));
  ASSERT_TRUE(wait_for_samples(capture, tone.size()));
  const Json reply = test_microphone_stop(context).value();
  ASSERT_EQ(reply["samples"].size(), tone.size());
  double peak = 0, sum = 0;
  for (const auto& x : reply["samples"]) {
    peak = std::max(peak, std::abs(x.get<double>()));
    sum += x.get<double>() * x.get<double>();
  }
  EXPECT_NEAR(peak, std::pow(10.0, -6.0 / 20.0), 1e-5);  // -6 dB full scale
  // The expected level is computed from the filtered samples in the reply, not from the raw tone.
  EXPECT_NEAR(reply["level"].get<double>(), std::min(std::sqrt(sum / 8000.0) * 10, 1.0), 1e-4);
  EXPECT_EQ(reply["sample_rate"], 16000);
}

TEST_F(MicCommands, StopFailureIsTheReplyAndLogged) {
  three_devices(std::vector<float>(100, 0.1f));
  ASSERT_TRUE(test_microphone_start(context));
  ASSERT_TRUE(wait_for_samples(capture, 100));
  // A zero rate set after capturing makes the stop fail at the resampler.
  capture.input_config->sample_rate = 0;
  LogCapture logs(log::Level::Info);
  auto stopped = test_microphone_stop(context);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().starts_with("Resampler init: ")) << stopped.error();
  // The failure is both the reply's error and an ERROR line carrying the same text.
  EXPECT_TRUE(logs.has("ERROR dikto_voice::commands::audio_cmds: Test stop failed: " + stopped.error(),
                       kLevelTargetAndMessage));
}

}  // namespace
}  // namespace dikto::audio
