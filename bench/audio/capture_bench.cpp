// The capture callback's cost per 10 ms packet (480 frames at 48 kHz), called
// the way the device layer's capture thread calls it, while the drain thread
// runs. x_realtime: how many times faster than real time the callback keeps up.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numbers>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "audio/capture.hpp"
#include "audio/manual_device.hpp"

namespace {

using namespace dikto;
using audio::testing_support::ManualDevice;
using audio::testing_support::ManualDevices;

template <class T>
void capture_packets(benchmark::State& state, platform::SampleFormat format, std::uint16_t channels) {
  constexpr std::size_t kFrames = 480;
  auto device = std::make_shared<ManualDevice>(platform::InputConfig{format, 48000, channels, {}});
  audio::capture::AudioCapture capture(std::make_shared<ManualDevices>(device));
  if (!audio::capture::start_recording(capture)) {
    state.SkipWithError("the capture did not start");
    return;
  }
  std::vector<T> packet(kFrames * channels);
  for (std::size_t i = 0; i < packet.size(); ++i) {
    const double x = 0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i / channels) / 48000.0);
    if constexpr (std::is_same_v<T, float>) {
      packet[i] = static_cast<float>(x);
    } else {
      packet[i] = static_cast<T>(x * 32767.0);
    }
  }
  const auto& callback = std::get<std::function<void(std::span<const T>)>>(device->on_data());
  // Packets arrive thousands of times faster than in real time here: every
  // second of them, outside the timing, the queue is emptied (so that no
  // packet finds it full) and the recording forgotten (so that its memory
  // stays bounded).
  auto forget_recording = [&] {
    std::lock_guard lock(capture.sample_buffer->mu);
    capture.sample_buffer->take_incoming();
    capture.sample_buffer->samples.clear();
  };
  std::int64_t since_clear = 0;
  for (auto _ : state) {
    callback(packet);
    if (++since_clear == 100) {
      state.PauseTiming();
      forget_recording();
      since_clear = 0;
      state.ResumeTiming();
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(0.01 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  forget_recording();
  capture.sleep = [](std::chrono::milliseconds) {};
  (void)audio::capture::stop_recording(capture);
}
void BM_CapturePacketF32Mono(benchmark::State& state) { capture_packets<float>(state, platform::SampleFormat::F32, 1); }
void BM_CapturePacketF32Stereo(benchmark::State& state) { capture_packets<float>(state, platform::SampleFormat::F32, 2); }
void BM_CapturePacketI16Stereo(benchmark::State& state) {
  capture_packets<std::int16_t>(state, platform::SampleFormat::I16, 2);
}
BENCHMARK(BM_CapturePacketF32Mono);
BENCHMARK(BM_CapturePacketF32Stereo);
BENCHMARK(BM_CapturePacketI16Stereo);

}  // namespace

BENCHMARK_MAIN();
