#include "audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace dikto::audio::resample {
namespace {

std::vector<float> sine(double freq, std::uint32_t rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  return s;
}

// Records every chunk it receives and answers a fixed number of samples, or
// fails on a given chunk.
struct FakeConverter final : ChunkConverter {
  std::size_t per_chunk = 400;
  std::size_t fail_on = 0;  // 1-based; 0 never
  std::vector<std::vector<float>> chunks;
  Result<std::size_t> process(std::span<const float> chunk, std::vector<float>& out) override {
    chunks.emplace_back(chunk.begin(), chunk.end());
    if (chunks.size() == fail_on) return fail("converter broke");
    for (std::size_t i = 0; i < per_chunk; ++i) out.push_back(static_cast<float>(chunks.size()));
    return per_chunk;
  }
};

TEST(Resample, TrivialInputsAndInvalidRate) {
  EXPECT_EQ(resample_to_16k({}, 48000).value(), std::vector<float>{});
  EXPECT_EQ(resample_to_16k({}, 0).value(), std::vector<float>{});
  const std::vector<float> in{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(resample_to_16k(in, 16000).value(), in);
  auto zero = resample_to_16k(in, 0);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().starts_with("Resampler init: ")) << zero.error();
}

TEST(Resample, ChunkLoopPadsTheLastChunkAndKeepsOnlyItsRealPart) {
  std::vector<float> in(1500, 0.25f);
  FakeConverter fake;
  auto out = process_chunks(fake, 48000, in).value();
  ASSERT_EQ(fake.chunks.size(), 2u);
  for (const auto& c : fake.chunks) EXPECT_EQ(c.size(), kChunkFrames);
  EXPECT_EQ(fake.chunks[1][475], 0.25f);  // 476 real samples, then 548 zeros
  EXPECT_EQ(fake.chunks[1][476], 0.0f);
  EXPECT_EQ(fake.chunks[1][1023], 0.0f);
  // The whole first output, then ceil(16000 * 476 / 48000) = 159 samples.
  ASSERT_EQ(out.size(), 400u + 159u);
  EXPECT_EQ(out[399], 1.0f);
  EXPECT_EQ(out[400], 2.0f);

  FakeConverter stingy;  // produces fewer than the real part asks for
  stingy.per_chunk = 100;
  EXPECT_EQ(process_chunks(stingy, 48000, in).value().size(), 200u);

  FakeConverter exact;  // a multiple of 1024 is never trimmed
  std::vector<float> two_chunks(2048, 0.1f);
  EXPECT_EQ(process_chunks(exact, 48000, two_chunks).value().size(), 800u);
}

TEST(Resample, ConverterFailureOnALateChunkReturnsNoPartialResult) {
  FakeConverter fake;
  fake.fail_on = 3;
  std::vector<float> in(5000, 0.1f);
  auto out = process_chunks(fake, 44100, in);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Resampler process: converter broke");
}

TEST(Resample, OutputLengthsOfTheRealConverter) {
  struct Case {
    std::uint32_t rate;
    std::size_t in;
    std::size_t out;
  };
  // One full chunk at 48 kHz: outputs k with 3k < 1024, untrimmed.
  // 1500 samples: that chunk, then 159 of the second chunk's 341.
  // 44.1 kHz: 2 full chunks give ceil(2048 / 2.75625) = 744 samples.
  for (const Case c : {Case{48000, 1024, 342}, Case{48000, 1500, 501}, Case{44100, 2048, 744},
                       Case{8000, 1024, 2048}, Case{8000, 100, 200}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.in << " samples");
    EXPECT_EQ(resample_to_16k(std::vector<float>(c.in, 0.1f), c.rate).value().size(), c.out);
  }
}

// Largest deviation from the ideal sine at 16 kHz, delayed by the converter's
// latency, over the outputs whose whole kernel lies on real input.
double worst_error_db(double freq, std::uint32_t rate, double amplitude) {
  const std::size_t n = rate;  // one second
  auto out = resample_to_16k(sine(freq, rate, n, amplitude), rate).value();
  const double step = static_cast<double>(rate) / kTargetRate;
  const double delay = SincConverter::delay_input_samples();
  double worst = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const double pos = static_cast<double>(k) * step - delay;  // input position of output k
    if (pos - delay < 0 || pos + delay >= static_cast<double>(n)) continue;
    const double ideal = amplitude * std::sin(2 * std::numbers::pi * freq * pos / rate);
    worst = std::max(worst, std::abs(out[k] - ideal));
  }
  return 20 * std::log10(worst / amplitude);
}

TEST(Resample, SineStaysWithinMinus60DbOfTheIdeal) {
  for (const std::uint32_t rate : {48000u, 44100u, 8000u}) {
    SCOPED_TRACE(rate);
    EXPECT_LT(worst_error_db(1000, rate, 0.5), -60.0);
  }
}

TEST(Resample, ContentAboveTheNewNyquistIsRemoved) {
  // 12 kHz at 48 kHz would fold onto 4 kHz.
  auto out = resample_to_16k(sine(12000, 48000, 48000, 0.5), 48000).value();
  double s = 0;
  for (std::size_t k = 200; k + 200 < out.size(); ++k) s += out[k] * out[k];
  const double rms = std::sqrt(s / static_cast<double>(out.size() - 400));
  EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), -60.0);
}

}  // namespace
}  // namespace dikto::audio::resample
