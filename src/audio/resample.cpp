#include "audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace dikto::audio::resample {
namespace {

// The first kHistory samples of the buffer are the end of the previous chunk
// (silence before the first one); the chunk follows.
constexpr std::size_t kHistory = kSincLen;
constexpr std::size_t kHalf = kSincLen / 2;

double blackman_harris_squared(double z) {  // z in [0, 1]
  const double w = 0.35875 - 0.48829 * std::cos(2 * std::numbers::pi * z) +
                   0.14128 * std::cos(4 * std::numbers::pi * z) - 0.01168 * std::cos(6 * std::numbers::pi * z);
  return w * w;
}

// The windowed sinc at t input samples from the centre, for a cutoff given as
// a fraction of the input rate.
double kernel(double t, double cutoff) {
  const double u = 2 * cutoff * t;
  const double sinc = u == 0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
  return 2 * cutoff * sinc * blackman_harris_squared((t + static_cast<double>(kHalf)) / kSincLen);
}

// Eight partial sums let the compiler keep vector registers busy.
float dot(const float* a, const float* b) {
  float acc[8] = {};
  for (std::size_t m = 0; m < kSincLen; m += 8)
    for (std::size_t l = 0; l < 8; ++l) acc[l] += a[m + l] * b[m + l];
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

}  // namespace

Result<std::unique_ptr<SincConverter>> SincConverter::create(std::uint32_t input_rate, std::uint32_t output_rate) {
  if (input_rate == 0 || output_rate == 0) return fail("sample rates must be positive");
  const double ratio = static_cast<double>(output_rate) / input_rate;
  if (!std::isfinite(ratio) || ratio <= 0) return fail("invalid conversion ratio");
  const double cutoff = kCutoff * std::min(input_rate, output_rate) / 2.0 / input_rate;
  return std::unique_ptr<SincConverter>(
      new SincConverter(static_cast<double>(input_rate) / output_rate, cutoff));
}

SincConverter::SincConverter(double step, double cutoff)
    : step_(step), table_((kOversampling + 1) * kSincLen), buffer_(kHistory + kChunkFrames, 0.0f) {
  // Row p, tap m holds the kernel at t = (kHalf - 1 - m) + p / kOversampling:
  // tap m multiplies input sample floor(x) - (kHalf - 1) + m for an output at x.
  std::vector<double> row0(kSincLen);
  double sum = 0;
  for (std::size_t m = 0; m < kSincLen; ++m) sum += kernel(static_cast<double>(kHalf) - 1 - static_cast<double>(m), cutoff);
  const double gain = sum != 0 ? 1.0 / sum : 1.0;
  for (std::size_t p = 0; p <= kOversampling; ++p)
    for (std::size_t m = 0; m < kSincLen; ++m) {
      const double t = static_cast<double>(kHalf) - 1 - static_cast<double>(m) +
                       static_cast<double>(p) / kOversampling;
      table_[p * kSincLen + m] = static_cast<float>(kernel(t, cutoff) * gain);
    }
}

Result<std::size_t> SincConverter::process(std::span<const float> chunk, std::vector<float>& out) {
  if (chunk.size() != kChunkFrames)
    return fail("expected " + std::to_string(kChunkFrames) + " frames, got " + std::to_string(chunk.size()));
  // Keep the last kHistory samples, then the new chunk.
  std::copy(buffer_.end() - kHistory, buffer_.end(), buffer_.begin());
  std::copy(chunk.begin(), chunk.end(), buffer_.begin() + kHistory);
  ++chunks_;
  const double end = static_cast<double>(chunks_ * kChunkFrames);  // input index just past this chunk
  const std::size_t before = out.size();
  // Output k sits at input position x = k * step - kHalf; it needs the input
  // samples floor(x) - kHalf + 1 .. floor(x) + kHalf, all there while
  // k * step < end.
  for (;;) {
    const double pos = static_cast<double>(next_out_) * step_;
    if (!(pos < end)) break;
    const double whole = std::floor(pos);
    const double q = (pos - whole) * kOversampling;
    const auto p = static_cast<std::size_t>(q);
    const float g = static_cast<float>(q - static_cast<double>(p));
    // Buffer index of input sample floor(x) - kHalf + 1, where the buffer
    // starts at input index end - kHistory - kChunkFrames.
    const auto first = static_cast<std::size_t>(whole - end + static_cast<double>(kHistory + kChunkFrames) -
                                                static_cast<double>(kSincLen) + 1);
    const float* in = buffer_.data() + first;
    float y = dot(table_.data() + p * kSincLen, in);
    if (g != 0.0f) y = (1.0f - g) * y + g * dot(table_.data() + (p + 1) * kSincLen, in);
    out.push_back(y);
    ++next_out_;
  }
  return out.size() - before;
}

Result<std::vector<float>> process_chunks(ChunkConverter& converter, std::uint32_t input_rate,
                                          std::span<const float> samples) {
  if (input_rate == 0) return fail("Resampler process: input sample rate must be positive");
  const std::uint64_t len = samples.size();
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(len * kTargetRate / input_rate + kChunkFrames));
  std::vector<float> chunk(kChunkFrames);
  for (std::size_t pos = 0; pos < samples.size(); pos += kChunkFrames) {
    const std::size_t h = std::min(kChunkFrames, samples.size() - pos);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(pos), h, chunk.begin());
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(h), chunk.end(), 0.0f);
    const std::size_t before = out.size();
    auto produced = converter.process(chunk, out);
    if (!produced) return fail("Resampler process: ", produced.error());
    if (h < kChunkFrames) {
      const double wanted = std::ceil(static_cast<double>(kTargetRate) * static_cast<double>(h) / input_rate);
      const std::size_t keep = wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                                   ? std::numeric_limits<std::size_t>::max()
                                   : static_cast<std::size_t>(wanted);
      out.resize(before + std::min(keep, *produced));
    }
  }
  return out;
}

Result<std::vector<float>> resample_to_16k(std::span<const float> samples, std::uint32_t input_rate) {
  if (samples.empty()) return std::vector<float>{};
  if (input_rate == kTargetRate) return std::vector<float>(samples.begin(), samples.end());
  auto converter = SincConverter::create(input_rate, kTargetRate);
  if (!converter) return fail("Resampler init: ", converter.error());
  return process_chunks(**converter, input_rate, samples);
}

}  // namespace dikto::audio::resample
