// Decoding sounds from memory with libsndfile, and fitting them to an output
// stream's format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/portaudio_output.hpp"
#include "support/audio_tools.hpp"

namespace dikto::platform::linux_backend {
namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector.
std::vector<std::byte> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> out(chars.size());
  std::transform(chars.begin(), chars.end(), out.begin(), [](char c) { return std::byte(c); });
  return out;
}

// Largest absolute sample over all channels, or 0 for an empty sound.
float peak(const DecodedSound& s) {
  float p = 0;
  for (float x : s.samples) p = std::max(p, std::abs(x));
  return p;
}

struct WavCase {
  const char* name;
  std::vector<std::string> format;  // sox output options
  std::uint32_t rate;
  std::uint16_t channels;
};

// Lets gtest print only the case name when a parameter is shown.
void PrintTo(const WavCase& c, std::ostream* os) { *os << c.name; }

class SoxWav : public ::testing::TestWithParam<WavCase> {};

// Asks sox for 0.25 s of a 440 Hz sine from the null input at -6 dB. That makes rate/4 frames
// (12000 at 48000, 11025 at 44100) with a peak near 0.5 (10^(-6/20) ≈ 0.501).
TEST_P(SoxWav, Decodes) {
  if (!test_audio::have_program("sox")) GTEST_SKIP() << "sox is not installed";
  const auto& c = GetParam();
  test_audio::TempDir dir;
  const auto wav = dir.path() / "tone.wav";
  std::vector<std::string> argv = {"sox", "-V1", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels)};
  // The format options go after the rate and channels and before the output file name, so they
  // apply to the file being written.
  argv.insert(argv.end(), c.format.begin(), c.format.end());
  for (std::string a : {wav.string(), std::string("synth"), std::string("0.25"), std::string("sine"),
                        std::string("440"), std::string("gain"), std::string("-6")})
    argv.push_back(a);
  ASSERT_EQ(test_audio::run(argv), 0);

  auto sound = decode_sound(read_all(wav));
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_EQ(sound->sample_rate, c.rate);
  EXPECT_EQ(sound->channels, c.channels);
  EXPECT_EQ(sound->frames(), c.rate / 4);
  EXPECT_NEAR(peak(*sound), 0.5f, 0.02f);  // -6 dB
}

// Test names come from the case names, such as Formats/SoxWav.Decodes/s24.
INSTANTIATE_TEST_SUITE_P(
    Formats, SoxWav,
    ::testing::Values(WavCase{"u8", {"-b", "8"}, 48000, 1}, WavCase{"s16", {"-b", "16"}, 48000, 1},
                      WavCase{"s24", {"-b", "24"}, 48000, 1},
                      WavCase{"float", {"-e", "floating-point", "-b", "32"}, 48000, 1},
                      WavCase{"stereo", {"-b", "16"}, 48000, 2}, WavCase{"cd_rate", {"-b", "16"}, 44100, 1},
                      WavCase{"cd_rate_stereo", {"-b", "16"}, 44100, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundDecode, RefusesWhatIsNotASound) {
  const std::string text = "definitely not a sound file";
  std::vector<std::byte> bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(), [](char c) { return std::byte(c); });
  auto sound = decode_sound(bytes);
  ASSERT_FALSE(sound);
  // The message is libsndfile's own text for unknown data. Empty input is refused as well.
  EXPECT_EQ(sound.error(), "Format not recognised.");
  EXPECT_FALSE(decode_sound({}));
}

TEST(SoundConvert, FitsChannelsAndRate) {
  const DecodedSound mono{{0.0f, 1.0f, 0.0f, -1.0f}, 24000, 1};
  // Doubling the rate turns the 4 input frames into 7, not 8: the last output frame is the last
  // input frame, and each mono sample is copied to both channels.
  const DecodedSound stereo = convert_sound(mono, 2, 48000);
  EXPECT_EQ(stereo.channels, 2);
  EXPECT_EQ(stereo.sample_rate, 48000u);
  // Twice the rate: every other frame is halfway between two input frames.
  EXPECT_EQ(stereo.samples, (std::vector<float>{0, 0, 0.5f, 0.5f, 1, 1, 0.5f, 0.5f, 0, 0, -0.5f, -0.5f, -1, -1}));
  const DecodedSound back = convert_sound(DecodedSound{{0.2f, 0.4f, -1.0f, 1.0f}, 48000, 2}, 1, 48000);
  // Going down to mono averages the channels: (0.2+0.4)/2=0.3 and (-1+1)/2=0.
  EXPECT_EQ(back.samples, (std::vector<float>{0.3f, 0.0f}));
  EXPECT_TRUE(convert_sound(DecodedSound{}, 2, 48000).samples.empty());
}

}  // namespace
}  // namespace dikto::platform::linux_backend
