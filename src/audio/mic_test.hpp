#pragma once
// The front end's microphone commands: the device list and the microphone
// test, which drives the one shared capture (a test "runs" exactly while that
// capture records). Each returns its JSON reply or the error text.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/capture.hpp"
#include "audio/device.hpp"
#include "audio/filter.hpp"
#include "core/async/mutex.hpp"
#include "core/result.hpp"

namespace dikto::audio {

using Json = nlohmann::ordered_json;

// What the microphone test reads from the settings.
struct MicTestSettings {
  std::optional<std::string> audio_device;
  AudioFilterConfig audio_filter = config::default_audio_filter_config();  // of the effective speech-to-text settings
};

// The shared capture with its lock, and a reader that copies the settings
// under the settings store's lock (never called while that lock is held).
// The commands wait for the locks: run them off the runtime's workers.
struct MicTestContext {
  async::AsyncMutex<capture::AudioCapture>& capture;
  std::function<MicTestSettings()> read_settings;
};

Json to_json(const device::AudioDeviceInfo& info);

// get_audio_devices: [{"id", "name", "is_default"}...]
Result<Json> get_audio_devices(platform::AudioDevices& devices);
// test_microphone_start: null, or "Failed to start: " + the cause.
Result<Json> test_microphone_start(const MicTestContext& context);
// test_microphone_level: the capture's level, 0..1.
Json test_microphone_level(const MicTestContext& context);
// test_microphone_stop: {"level", "samples", "sample_rate"} of the filtered take.
Result<Json> test_microphone_stop(const MicTestContext& context);

}  // namespace dikto::audio
