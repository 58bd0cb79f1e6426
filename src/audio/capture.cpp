#include "audio/capture.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <thread>

#include "audio/resample.hpp"
#include "core/log.hpp"

namespace dikto::audio::capture {
namespace {

constexpr std::string_view kTarget = "dikto_voice::audio::capture";

template <class T, class Convert>
std::vector<float> mono_of(std::span<const T> data, Convert convert) {
  std::vector<float> out(data.size());
  std::transform(data.begin(), data.end(), out.begin(), convert);
  return out;
}

// Each frame of `channels` samples (the last one may be shorter) gives one
// mono sample: the frame's sum through `finish`.
template <class T, class Sum, class Finish>
std::vector<float> downmix(std::span<const T> data, std::uint16_t channels, Finish finish) {
  std::vector<float> out;
  out.reserve((data.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < data.size(); i += channels) {
    Sum sum = 0;
    const std::size_t end = std::min(data.size(), i + channels);
    for (std::size_t j = i; j < end; ++j) sum = static_cast<Sum>(sum + data[j]);
    out.push_back(finish(sum));
  }
  return out;
}

void deliver(const CallbackState& state, std::vector<float> block) {
  if (block.empty()) return;
  state.sample_count->fetch_add(block.size());
  float p = 0.0f;
  for (const float x : block) p = std::max(p, std::abs(x));
  if (p > 0.0f) {
    std::uint32_t current = state.peak_level->load();
    while (std::bit_cast<float>(current) < p &&
           !state.peak_level->compare_exchange_weak(current, std::bit_cast<std::uint32_t>(p))) {
    }
  }
  std::lock_guard lock(state.sample_buffer->mu);
  state.sample_buffer->samples.insert(state.sample_buffer->samples.end(), block.begin(), block.end());
}

using BuildResult = Result<std::unique_ptr<platform::InputStream>>;

template <class T>
BuildResult build_input_stream(AudioCapture& capture, const std::shared_ptr<std::atomic<bool>>& capturing,
                               const std::shared_ptr<SampleBuffer>& sample_buffer, std::uint16_t channels,
                               void (*on_data)(const CallbackState&, std::span<const T>)) {
  CallbackState state{capturing, capture.peak_level, capture.sample_count, sample_buffer, channels};
  platform::StreamConfig config{channels, capture.input_config->sample_rate};
  auto stream_error = capture.stream_error;
  return capture.device->build_input_stream(
      config, std::function<void(std::span<const T>)>([state, on_data](std::span<const T> data) { on_data(state, data); }),
      [stream_error](const std::string& error) { on_stream_error(*stream_error, error); });
}

BuildResult build_input_stream_f32(AudioCapture& capture, const std::shared_ptr<std::atomic<bool>>& capturing,
                                   const std::shared_ptr<SampleBuffer>& buffer, std::uint16_t channels) {
  return build_input_stream<float>(capture, capturing, buffer, channels, &on_input_data_f32);
}
BuildResult build_input_stream_i16(AudioCapture& capture, const std::shared_ptr<std::atomic<bool>>& capturing,
                                   const std::shared_ptr<SampleBuffer>& buffer, std::uint16_t channels) {
  return build_input_stream<std::int16_t>(capture, capturing, buffer, channels, &on_input_data_i16);
}
BuildResult build_input_stream_u16(AudioCapture& capture, const std::shared_ptr<std::atomic<bool>>& capturing,
                                   const std::shared_ptr<SampleBuffer>& buffer, std::uint16_t channels) {
  return build_input_stream<std::uint16_t>(capture, capturing, buffer, channels, &on_input_data_u16);
}

}  // namespace

AudioCapture::AudioCapture(std::shared_ptr<platform::AudioDevices> devices, vad::VadParams vad)
    : vad_params(vad),
      capturing(std::make_shared<std::atomic<bool>>(false)),
      sample_buffer(std::make_shared<SampleBuffer>()),
      stream_error(std::make_shared<std::atomic<bool>>(false)),
      peak_level(std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f))),
      sample_count(std::make_shared<std::atomic<std::uint64_t>>(0)),
      sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      devices_(std::move(devices)) {}

float peak_of(const std::atomic<std::uint32_t>& bits) { return std::bit_cast<float>(bits.load()); }

std::vector<float> downmix_f32(std::span<const float> data, std::uint16_t channels) {
  const float n = channels;
  return downmix<float, float>(data, channels, [n](float sum) { return sum / n; });
}

std::vector<float> downmix_i16(std::span<const std::int16_t> data, std::uint16_t channels) {
  const float n = channels;
  return downmix<std::int16_t, std::int32_t>(
      data, channels, [n](std::int32_t sum) { return static_cast<float>(sum) / n * (1.0f / 32768.0f); });
}

std::vector<float> downmix_u16(std::span<const std::uint16_t> data, std::uint16_t channels) {
  const float n = channels;
  return downmix<std::uint16_t, std::uint32_t>(
      data, channels, [n](std::uint32_t sum) { return (static_cast<float>(sum) / n - 32768.0f) * (1.0f / 32768.0f); });
}

void on_input_data_f32(const CallbackState& state, std::span<const float> data) {
  if (!state.capturing->load()) return;
  deliver(state, state.channels <= 1 ? mono_of(data, [](float x) { return x; }) : downmix_f32(data, state.channels));
}

void on_input_data_i16(const CallbackState& state, std::span<const std::int16_t> data) {
  if (!state.capturing->load()) return;
  deliver(state, state.channels <= 1 ? mono_of(data, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; })
                                     : downmix_i16(data, state.channels));
}

void on_input_data_u16(const CallbackState& state, std::span<const std::uint16_t> data) {
  if (!state.capturing->load()) return;
  deliver(state, state.channels <= 1
                     ? mono_of(data, [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; })
                     : downmix_u16(data, state.channels));
}

void on_stream_error(std::atomic<bool>& stream_error, const std::string& error) {
  stream_error.store(true);
  log::warn(kTarget, "Audio stream error: {}", error);
}

Status start_recording(AudioCapture& capture) {
  if (capture.capturing->load()) return ok();
  {
    std::lock_guard lock(capture.sample_buffer->mu);
    capture.sample_buffer->samples.clear();
  }
  capture.capturing->store(true);
  capture.stream_error->store(false);
  capture.peak_level->store(std::bit_cast<std::uint32_t>(0.0f));
  capture.sample_count->store(0);

  if (!capture.device || !capture.input_config) {
    if (auto selected = select_input_device(capture, "default"); !selected) {
      capture.capturing->store(false);
      return selected;
    }
  }
  const std::uint16_t channels = capture.input_config->channels;
  BuildResult built = fail("Unsupported sample format");
  switch (capture.input_config->sample_format) {
    case platform::SampleFormat::F32:
      built = build_input_stream_f32(capture, capture.capturing, capture.sample_buffer, channels);
      break;
    case platform::SampleFormat::I16:
      built = build_input_stream_i16(capture, capture.capturing, capture.sample_buffer, channels);
      break;
    case platform::SampleFormat::U16:
      built = build_input_stream_u16(capture, capture.capturing, capture.sample_buffer, channels);
      break;
    default:
      break;
  }
  if (!built) {
    capture.capturing->store(false);
    return fail(built.error());
  }
  if (auto played = (*built)->play(); !played) {
    capture.capturing->store(false);
    built->reset();
    return played;
  }
  capture.stream = std::move(*built);
  return ok();
}

Result<std::pair<std::vector<float>, std::uint32_t>> stop_recording(AudioCapture& capture) {
  capture.capturing->store(false);
  std::size_t last = 0;
  for (int i = 0; i < 4; ++i) {
    capture.sleep(std::chrono::milliseconds(15));
    std::size_t len = 0;
    {
      std::lock_guard lock(capture.sample_buffer->mu);
      len = capture.sample_buffer->samples.size();
    }
    if (len == last) break;
    last = len;
  }
  capture.stream.reset();
  capture.sleep(std::chrono::milliseconds(10));
  std::vector<float> samples;
  {
    std::lock_guard lock(capture.sample_buffer->mu);
    samples = capture.sample_buffer->samples;
  }
  if (!capture.input_config || capture.input_config->sample_rate == resample::kTargetRate)
    return std::pair{std::move(samples), resample::kTargetRate};
  auto converted = resample::resample_to_16k(samples, capture.input_config->sample_rate);
  if (!converted) return fail(converted.error());
  return std::pair{std::move(*converted), resample::kTargetRate};
}

float current_level(const AudioCapture& capture) {
  if (!capture.capturing->load()) return 0.0f;
  std::lock_guard lock(capture.sample_buffer->mu);
  const auto& buffer = capture.sample_buffer->samples;
  const std::uint32_t rate = capture.input_config ? capture.input_config->sample_rate : 0;
  const std::size_t window = std::max<std::size_t>(rate / 10, 256);
  const std::size_t n = std::min(window, buffer.size());
  if (n == 0) return 0.0f;
  float s = 0.0f;
  for (std::size_t i = buffer.size() - n; i < buffer.size(); ++i) s += buffer[i] * buffer[i];
  return std::min(std::sqrt(s / static_cast<float>(n)) * 10.0f, 1.0f);
}

}  // namespace dikto::audio::capture
