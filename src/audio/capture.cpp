/*
 * Turns device packets of interleaved f32, i16 or u16 samples into mono f32 and moves them through
 * a lock-free ring into a buffer guarded by a mutex. start_recording clears the buffer and the
 * ring and resets the counters. It picks the default device when none is chosen, builds and plays
 * a stream for the device's sample format, and starts the drain thread. stop_recording turns
 * capturing off and waits for the ring to go quiet. It then drops the stream and the drain thread,
 * takes what is left and resamples it to 16 kHz. The callback, the drain thread and the level
 * meter all reach the same SampleBuffer.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <stop_token>
#include <thread>
#include <type_traits>

#include "audio/resample.hpp"
#include "core/log.hpp"

namespace dikto::audio::capture {
namespace {

constexpr std::string_view kTarget = "dikto_voice::audio::capture";

// A float sample that is not finite counts as silence.
float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }
template <class T>
T sample_value(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return finite_or_zero(x);
  } else {
    return x;
  }
}

// Each frame of `channels` samples (the last one may be shorter) gives one
// mono sample, the frame's sum through `finish`, written to `out`; returns how
// many.
template <class T, class Sum, class Finish>
std::size_t downmix_into(std::span<const T> data, std::size_t channels, Finish finish, float* out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < data.size(); i += channels) {
    Sum sum = 0;
    const std::size_t end = std::min(data.size(), i + channels);
    // For integers Sum is wider than T (int32 for i16, uint32 for u16), so adding a frame does not
    // overflow. For example, two i16 samples of 32767 add up to 65534.
    for (std::size_t j = i; j < end; ++j) sum = static_cast<Sum>(sum + sample_value(data[j]));
    // finish divides by the full channel count, so in a short last frame the missing samples count
    // as zero.
    out[n++] = finish(sum);
  }
  return n;
}

template <class T, class Sum, class Finish>
std::vector<float> downmix(std::span<const T> data, std::uint16_t channels, Finish finish) {
  const std::size_t ch = std::max<std::uint16_t>(channels, 1);
  // Ceiling division: 5 samples on 2 channels give 3 mono samples.
  std::vector<float> out((data.size() + ch - 1) / ch);
  downmix_into<T, Sum>(data, ch, finish, out.data());
  return out;
}

// The conversions of one frame's sum: f32, then signed and unsigned 16-bit.
auto finish_f32(float channels) {
  return [channels](float sum) { return sum / channels; };
}
auto finish_i16(float channels) {
  // Averages, then scales to about -1..1. For example, stereo 16384 and 16384 sum to 32768; 32768
  // / 2 = 16384, and 16384 / 32768 = 0.5.
  return [channels](std::int32_t sum) { return static_cast<float>(sum) / channels * (1.0f / 32768.0f); };
}
auto finish_u16(float channels) {
  // Unsigned samples are centred on 32768. For example, an average of 49152 gives (49152 - 32768)
  // / 32768 = 0.5.
  return [channels](std::uint32_t sum) { return (static_cast<float>(sum) / channels - 32768.0f) * (1.0f / 32768.0f); };
}

// The data callback: converts the packet in blocks on the stack, queues them
// and updates the statistics. No allocation, no lock, no wait.
template <class T, class Sum, class MakeFinish>
void on_input(const CallbackState& state, std::span<const T> data, MakeFinish make_finish) noexcept {
  // Packets that arrive after capturing is switched off are dropped before any conversion.
  if (!state.capturing->load()) return;
  const std::size_t channels = std::max<std::uint16_t>(state.channels, 1);
  const auto finish = make_finish(static_cast<float>(channels));
  constexpr std::size_t kBlockFrames = 256;
  std::array<float, kBlockFrames> block;
  std::uint64_t delivered = 0;
  float p = 0.0f;
  // Each chunk holds kBlockFrames frames. For example, a stereo packet of 1000 samples splits into
  // chunks of 512 and 488 samples, which give 256 and 244 mono samples.
  for (std::size_t at = 0; at < data.size(); at += kBlockFrames * channels) {
    const auto part = data.subspan(at, std::min(data.size() - at, kBlockFrames * channels));
    const std::size_t n = downmix_into<T, Sum>(part, channels, finish, block.data());
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::abs(block[i]));
    state.sample_buffer->incoming.push(std::span<const float>(block.data(), n));
    // delivered counts every converted sample, including any the ring dropped, so sample_count
    // includes drops.
    delivered += n;
  }
  if (delivered == 0) return;
  state.sample_count->fetch_add(delivered);
  if (p > 0.0f) {
    std::uint32_t current = state.peak_level->load();
    // Raises the stored peak only when p is larger. When compare_exchange_weak fails it reloads
    // current, and the loop ends once the stored value is at least p or the store succeeds.
    while (std::bit_cast<float>(current) < p &&
           !state.peak_level->compare_exchange_weak(current, std::bit_cast<std::uint32_t>(p))) {
    }
  }
}

// Moves the callback's samples into the buffer every few milliseconds until
// asked to stop.
void drain_until_stopped(std::stop_token stop, const std::shared_ptr<SampleBuffer>& buffer) {
  constexpr std::chrono::milliseconds kPeriod(5);
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    // The predicate is always false, so each wait lasts the full period unless a stop request
    // wakes it early. The local mutex and condition variable exist only so that this wait can be
    // used.
    wake.wait_for(lock, stop, kPeriod, [] { return false; });
    std::lock_guard buffer_lock(buffer->mu);
    buffer->take_incoming();
  }
}

using BuildResult = Result<std::unique_ptr<platform::InputStream>>;

template <class T>
BuildResult build_input_stream(AudioCapture& capture, const std::shared_ptr<std::atomic<bool>>& capturing,
                               const std::shared_ptr<SampleBuffer>& sample_buffer, std::uint16_t channels,
                               void (*on_data)(const CallbackState&, std::span<const T>)) {
  // The callback holds its own shared ownership of the flag, the counters and the buffer.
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

// The peak starts as the bit pattern of 0.0f; by default sleep really sleeps.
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
  return downmix<float, float>(data, channels, finish_f32(std::max<std::uint16_t>(channels, 1)));
}

std::vector<float> downmix_i16(std::span<const std::int16_t> data, std::uint16_t channels) {
  return downmix<std::int16_t, std::int32_t>(data, channels, finish_i16(std::max<std::uint16_t>(channels, 1)));
}

std::vector<float> downmix_u16(std::span<const std::uint16_t> data, std::uint16_t channels) {
  return downmix<std::uint16_t, std::uint32_t>(data, channels, finish_u16(std::max<std::uint16_t>(channels, 1)));
}

void on_input_data_f32(const CallbackState& state, std::span<const float> data) noexcept {
  on_input<float, float>(state, data, &finish_f32);
}

void on_input_data_i16(const CallbackState& state, std::span<const std::int16_t> data) noexcept {
  on_input<std::int16_t, std::int32_t>(state, data, &finish_i16);
}

void on_input_data_u16(const CallbackState& state, std::span<const std::uint16_t> data) noexcept {
  on_input<std::uint16_t, std::uint32_t>(state, data, &finish_u16);
}

void SampleRing::push(std::span<const float> block) noexcept {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  // head and tail only grow, so head - tail is the queued count even after the unsigned values
  // wrap, and what is left is the free room. kCapacity is a power of two, so & (kCapacity - 1) is
  // the slot index.
  const std::size_t n = std::min(block.size(), kCapacity - (head - tail));
  for (std::size_t i = 0; i < n; ++i) slots_[(head + i) & (kCapacity - 1)] = block[i];
  // The release store publishes the written slots to the consumer's acquire load of head_.
  head_.store(head + n, std::memory_order_release);
  // For example, with 100 slots free, a block of 256 queues 100 samples and counts 156 as dropped.
  if (n < block.size()) dropped_.fetch_add(block.size() - n, std::memory_order_relaxed);
}

void SampleRing::drain_into(std::vector<float>& out) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  // At most two stretches: up to the end of the slots, then from their start.
  const std::size_t from = tail & (kCapacity - 1);
  // For example, with from at kCapacity - 10 and 30 samples queued, the last 10 slots are copied
  // first, then 20 from the start.
  const std::size_t first = std::min(head - tail, kCapacity - from);
  out.insert(out.end(), slots_.begin() + static_cast<std::ptrdiff_t>(from),
             slots_.begin() + static_cast<std::ptrdiff_t>(from + first));
  out.insert(out.end(), slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head - tail - first));
  // tail_ moves to the head that was read, so samples pushed after that read wait for the next
  // drain.
  tail_.store(head, std::memory_order_release);
}

void SampleRing::discard() {
  tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release);
  dropped_.store(0, std::memory_order_relaxed);
}

void on_stream_error(std::atomic<bool>& stream_error, const std::string& error) {
  stream_error.store(true);
  log::warn(kTarget, "Audio stream error: {}", error);
}

Status start_recording(AudioCapture& capture) {
  // While already capturing, the stream, the buffer and the counters are left untouched.
  if (capture.capturing->load()) return ok();
  {
    // The previous recording and any queued leftovers are cleared before capturing turns back on.
    std::lock_guard lock(capture.sample_buffer->mu);
    capture.sample_buffer->samples.clear();
    capture.sample_buffer->incoming.discard();
  }
  // capturing turns on before the device is chosen, and each failure path below turns it off
  // again.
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
  // This default stays in place for any sample format other than the three handled below.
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
    // The stream that failed to play is destroyed here rather than kept.
    built->reset();
    return played;
  }
  capture.stream = std::move(*built);
  // The drain thread starts only when none runs; stop_recording empties drainer, so the next start
  // creates a new one.
  if (!capture.drainer.joinable()) {
    capture.drainer = std::jthread(
        [buffer = capture.sample_buffer](std::stop_token stop) { drain_until_stopped(std::move(stop), buffer); });
  }
  return ok();
}

Result<std::pair<std::vector<float>, std::uint32_t>> stop_recording(AudioCapture& capture) {
  capture.capturing->store(false);
  std::size_t last = 0;
  // At most four 15 ms waits, ending early when the buffer size stops changing. For example, sizes
  // 4800, 5040, 5040 break on the third check; an empty buffer breaks on the first.
  for (int i = 0; i < 4; ++i) {
    capture.sleep(std::chrono::milliseconds(15));
    std::size_t len = 0;
    {
      std::lock_guard lock(capture.sample_buffer->mu);
      capture.sample_buffer->take_incoming();
      len = capture.sample_buffer->samples.size();
    }
    if (len == last) break;
    last = len;
  }
  capture.stream.reset();
  capture.drainer = std::jthread();  // asks the drain thread to stop and waits for it
  // After the stream and the drain thread are gone, a last pause and take collect anything the
  // callback queued meanwhile.
  capture.sleep(std::chrono::milliseconds(10));
  std::vector<float> samples;
  {
    std::lock_guard lock(capture.sample_buffer->mu);
    capture.sample_buffer->take_incoming();
    // The samples are copied rather than moved, so the buffer keeps the recording until the next
    // start clears it.
    samples = capture.sample_buffer->samples;
  }
  // The drop count is reset only by the next start's discard, so it covers the whole recording.
  if (const std::uint64_t dropped = capture.sample_buffer->incoming.dropped(); dropped > 0)
    log::warn(kTarget, "Capture fell behind: {} samples were dropped", dropped);
  // With no config (the capture never started) or a device already at 16 kHz, the samples are
  // returned unchanged.
  if (!capture.input_config || capture.input_config->sample_rate == resample::kTargetRate)
    return std::pair{std::move(samples), resample::kTargetRate};
  auto converted = resample::resample_to_16k(samples, capture.input_config->sample_rate);
  if (!converted) return fail(converted.error());
  return std::pair{std::move(*converted), resample::kTargetRate};
}

float current_level(const AudioCapture& capture) {
  if (!capture.capturing->load()) return 0.0f;
  std::lock_guard lock(capture.sample_buffer->mu);
  capture.sample_buffer->take_incoming();
  const auto& buffer = capture.sample_buffer->samples;
  const std::uint32_t rate = capture.input_config ? capture.input_config->sample_rate : 0;
  // A window of 100 ms: 48000 Hz gives 4800 samples, while any rate below 2560 Hz, or no config at
  // all, gives 256 samples.
  const std::size_t window = std::max<std::size_t>(rate / 10, 256);
  const std::size_t n = std::min(window, buffer.size());
  return level_of(std::span<const float>(buffer).last(n));
}

float level_of(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float s = 0.0f;
  for (const float x : samples) {
    const float v = finite_or_zero(x);
    s += v * v;
  }
  // For example, an RMS of 0.05 gives 0.5, and any RMS of 0.1 or more is capped at 1.0.
  return std::min(std::sqrt(s / static_cast<float>(samples.size())) * 10.0f, 1.0f);
}

}  // namespace dikto::audio::capture
