#pragma once
// Helpers for driving the capture with simulated devices.

#include <chrono>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "core/log.hpp"
#include "platform/sim/sim_audio_devices.hpp"

namespace dikto::audio::testing_support {

using platform::SampleFormat;
using platform::sim::SimAudioDevices;
using platform::sim::SimDeviceSpec;

inline SimDeviceSpec sim_device(std::string name, std::uint32_t rate = 48000, std::uint16_t channels = 1,
                                std::vector<float> signal = {}) {
  SimDeviceSpec spec;
  spec.name = std::move(name);
  spec.config.sample_format = SampleFormat::F32;
  spec.config.sample_rate = rate;
  spec.config.channels = channels;
  spec.signal.samples = std::move(signal);
  spec.signal.speed = 0;  // as fast as the capture takes it
  return spec;
}

// Waits (bounded) until the capture has received `count` mono samples.
inline bool wait_for_samples(const capture::AudioCapture& capture, std::uint64_t count) {
  for (int i = 0; i < 2000; ++i) {
    if (capture.sample_count->load() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace dikto::audio::testing_support
