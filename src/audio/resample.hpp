#pragma once
// Conversion of a finished recording to 16 kHz mono with our windowed-sinc
// converter (band-limited interpolation: 256 taps, cutoff at 0.95 of the lower
// Nyquist frequency, a 256-times oversampled table read with linear
// interpolation, a squared Blackman-Harris window, 1024-frame input chunks).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dikto::audio::resample {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kChunkFrames = 1024;
inline constexpr std::size_t kSincLen = 256;
inline constexpr std::size_t kOversampling = 256;
inline constexpr double kCutoff = 0.95;

// A converter that takes its input in chunks of exactly kChunkFrames frames.
class ChunkConverter {
 public:
  virtual ~ChunkConverter() = default;
  // Converts one chunk, appending the output to `out`; returns how many
  // samples it appended.
  virtual Result<std::size_t> process(std::span<const float> chunk, std::vector<float>& out) = 0;
};

// The windowed-sinc converter for one mono signal at a fixed ratio. Output
// sample k is the input signal interpolated at input position
// k / ratio - kSincLen / 2: the converter delays its input by kSincLen / 2
// input samples, and the first outputs lean on silence before the start.
class SincConverter final : public ChunkConverter {
 public:
  // Errors: a ratio that is not a positive finite number.
  static Result<std::unique_ptr<SincConverter>> create(std::uint32_t input_rate, std::uint32_t output_rate);

  Result<std::size_t> process(std::span<const float> chunk, std::vector<float>& out) override;

  static constexpr double delay_input_samples() { return static_cast<double>(kSincLen) / 2; }

 private:
  SincConverter(double step, double cutoff);

  double step_;                 // input samples per output sample (1 / ratio)
  std::vector<float> table_;    // (kOversampling + 1) rows of kSincLen taps
  std::vector<float> buffer_;   // history and the current chunk
  std::uint64_t chunks_ = 0;    // chunks converted so far
  std::uint64_t next_out_ = 0;  // index of the next output sample
};

// (samples, input rate) -> the samples at 16 kHz. An empty input gives an
// empty result, an input at 16 kHz a copy. Errors begin "Resampler init: "
// (for example an input rate of 0) or "Resampler process: ".
Result<std::vector<float>> resample_to_16k(std::span<const float> samples, std::uint32_t input_rate);

// The chunk loop: every chunk is 1024 frames, the last one padded with zeros,
// and of the last chunk's output only the part that stands for real input is
// kept.
Result<std::vector<float>> process_chunks(ChunkConverter& converter, std::uint32_t input_rate,
                                          std::span<const float> samples);

}  // namespace dikto::audio::resample
