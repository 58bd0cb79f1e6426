#pragma once
// Microphone capture: the device layer's capture thread turns every packet of
// interleaved device samples into mono f32 at the device rate and queues it
// without a lock; a drain thread moves it into a shared buffer; stopping
// drains the buffer and hands the recording over at 16 kHz. A level meter
// reads the buffer's tail while recording.
//
// Every operation on an AudioCapture needs exclusive access to it (the owner
// keeps it behind a mutex); the shared members are also reached from the
// capture thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/vad.hpp"
#include "core/result.hpp"
#include "platform/audio_devices.hpp"

namespace dikto::audio::capture {

// Samples on their way from the capture callback to the buffer: a ring of
// fixed size with one producer (the callback, which neither allocates nor
// waits) and one consumer (whoever holds SampleBuffer::mu).
class SampleRing {
 public:
  static constexpr std::size_t kCapacity = std::size_t{1} << 17;  // 2.7 s at 48 kHz

  SampleRing() : slots_(kCapacity) {}

  // Producer: queues what fits; the rest is counted as dropped.
  void push(std::span<const float> block) noexcept;
  // Consumer: appends everything queued to `out`.
  void drain_into(std::vector<float>& out);
  // Consumer: forgets everything queued and the dropped count.
  void discard();
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::vector<float> slots_;
  std::atomic<std::size_t> head_{0};  // samples ever queued (producer)
  std::atomic<std::size_t> tail_{0};  // samples ever taken (consumer)
  std::atomic<std::uint64_t> dropped_{0};
};

struct SampleBuffer {
  std::mutex mu;
  std::vector<float> samples;  // under mu
  SampleRing incoming;
  // Moves what the callback queued into `samples`; call with `mu` held.
  void take_incoming() { incoming.drain_into(samples); }
};

// Recordings the speech detection cuts are never longer than this.
inline constexpr double kMaxSpeechSecs = 30.0;

class AudioCapture {
 public:
  // Opens nothing and cannot fail. `vad` holds the speech-detection settings
  // the capture is built with (the preset chosen at start-up).
  explicit AudioCapture(std::shared_ptr<platform::AudioDevices> devices,
                        vad::VadParams vad = vad::params_for_preset(vad::VADPreset::Balanced));

  platform::AudioDevices& devices() const { return *devices_; }

  const vad::VadParams vad_params;

  std::unique_ptr<platform::InputStream> stream;
  std::shared_ptr<platform::InputDevice> device;        // written by select_input_device only
  std::optional<platform::InputConfig> input_config;    // written with `device`
  std::shared_ptr<std::atomic<bool>> capturing;
  std::shared_ptr<SampleBuffer> sample_buffer;          // mono, at the device rate
  std::shared_ptr<std::atomic<bool>> stream_error;
  std::shared_ptr<std::atomic<std::uint32_t>> peak_level;  // bit pattern of an f32
  std::shared_ptr<std::atomic<std::uint64_t>> sample_count;

  // How stop waits; tests replace it to observe the waits.
  std::function<void(std::chrono::milliseconds)> sleep;
  // While a stream runs: moves the callback's samples into the buffer.
  std::jthread drainer;

 private:
  std::shared_ptr<platform::AudioDevices> devices_;
};

// What the data callback holds.
struct CallbackState {
  std::shared_ptr<std::atomic<bool>> capturing;
  std::shared_ptr<std::atomic<std::uint32_t>> peak_level;
  std::shared_ptr<std::atomic<std::uint64_t>> sample_count;
  std::shared_ptr<SampleBuffer> sample_buffer;
  std::uint16_t channels = 1;
};

float peak_of(const std::atomic<std::uint32_t>& bits);

// Starts a recording on the selected device (the system default when nothing
// is selected). Succeeds without change while already capturing.
Status start_recording(AudioCapture& capture);
// Stops and returns the recording as (16 kHz samples, 16000). Also works
// while idle: it returns the last recording again.
Result<std::pair<std::vector<float>, std::uint32_t>> stop_recording(AudioCapture& capture);
// RMS of the last 100 ms (at least 256 samples) x 10, at most 1.0.
float current_level(const AudioCapture& capture);
// RMS x 10, at most 1.0; a sample that is not finite counts as silence, so the
// level always lies within 0 and 1 (0 for no samples).
float level_of(std::span<const float> samples);

// Chooses the capture device from a device setting ("default", "", "null" or
// "device_<n>"), compared untrimmed and case-sensitively.
Status select_input_device(AudioCapture& capture, const std::string& setting);
// The hot-plug check: true when the chosen device's position is gone and the
// capture switched to the system default.
bool fall_back_if_device_missing(AudioCapture& capture, const std::optional<std::string>& setting);

// Conversion steps of the data callback (exposed for tests). A float sample
// that is not finite counts as silence.
std::vector<float> downmix_f32(std::span<const float> data, std::uint16_t channels);
std::vector<float> downmix_i16(std::span<const std::int16_t> data, std::uint16_t channels);
std::vector<float> downmix_u16(std::span<const std::uint16_t> data, std::uint16_t channels);
// The data callbacks: they neither allocate nor lock, and never throw.
void on_input_data_f32(const CallbackState& state, std::span<const float> data) noexcept;
void on_input_data_i16(const CallbackState& state, std::span<const std::int16_t> data) noexcept;
void on_input_data_u16(const CallbackState& state, std::span<const std::uint16_t> data) noexcept;
void on_stream_error(std::atomic<bool>& stream_error, const std::string& error);

}  // namespace dikto::audio::capture
