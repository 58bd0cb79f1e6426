/*
 * Tests the conversion of float samples to 16-bit PCM and WAV encoding. Golden rows compare the
 * encoded bytes as hex, built either by hand or with header_hex for the canonical 44-byte header.
 * A spoken sentence is then encoded and read back by Python's wave module and by soxi; that test
 * is skipped when any needed program is missing.
 */
#include "stt/wav.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "support/audio_tools.hpp"

namespace dikto::stt::groq {
namespace {

// Prints upper-case hex bytes separated by single spaces with no trailing space; empty input gives
// an empty string.
std::string hex(std::string_view bytes) {
  std::string out;
  // Four bytes hold the two digits, the space and the terminating NUL.
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Little-endian PCM header: the RIFF size is the data size plus 36 (the 44-byte header minus the 8
// bytes of "RIFF" and the size field). The byte rate is rate × channels × 2, so 16000 mono gives
// 32000, which is 00 7D 00 00.
std::string header_hex(std::uint32_t data_size, std::uint16_t channels, std::uint32_t rate) {
  std::string h;
  auto u32 = [&](std::uint32_t v) {
    // Writes the lowest byte first.
    for (int s = 0; s < 32; s += 8) h += static_cast<char>((v >> s) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    h += static_cast<char>(v & 0xFF);
    h += static_cast<char>(v >> 8);
  };
  h += "RIFF";
  u32(data_size + 36);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  h += "data";
  u32(data_size);
  return hex(h);
}

TEST(Pcm16, ConversionExamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {1.0F, -1.0F, 0.5F, -0.5F, 0.00001F, 2.0F, -7.5F, nan, inf, -inf, 0.0F};
  // Samples are scaled by 32767 and truncated toward zero (0.5 gives 16383.5, then 16383; 0.00001
  // gives 0). Out-of-range values and infinities clip to ±32767, never -32768, and NaN becomes 0.
  const std::vector<std::int16_t> want = {32767, -32767, 16383, -16383, 0, 32767, -32767, 0, 32767, -32767, 0};
  EXPECT_EQ(samples_to_pcm16(in), want);
}

TEST(EncodeWav, GoldenBytes) {
  struct Row {
    const char* name;
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::string want;  // hex
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Row rows[] = {
      {"no samples", {}, 16000, 1,
       "52 49 46 46 24 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 80 3E 00 00 00 7D 00 00 02 00 "
       "10 00 64 61 74 61 00 00 00 00"},
      {"one full-scale sample", {1.0F}, 16000, 1,
       "52 49 46 46 26 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 01 00 80 3E 00 00 00 7D 00 00 02 00 "
       "10 00 64 61 74 61 02 00 00 00 FF 7F"},
      {"negative full scale is -32767", {-1.0F}, 16000, 1, header_hex(2, 1, 16000) + " 01 80"},
      {"beyond range and not a number", {3.0F, -3.0F, nan}, 16000, 1, header_hex(6, 1, 16000) + " FF 7F 01 80 00 00"},
      {"stereo at 44.1 kHz", {0.5F, -0.5F}, 44100, 2,
       "52 49 46 46 28 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 44 AC 00 00 10 B1 02 00 04 00 "
       "10 00 64 61 74 61 04 00 00 00 FF 3F 01 C0"},
      {"rate 0", {0.0F}, 0, 1, header_hex(2, 1, 0) + " 00 00"},
  };
  for (const auto& row : rows) {
    const std::string body = encode_wav(samples_to_pcm16(row.samples), row.rate, row.channels);
    // The body is always 44 header bytes plus 2 bytes per sample, whatever the channel count.
    EXPECT_EQ(body.size(), 44 + 2 * row.samples.size()) << row.name;
    EXPECT_EQ(hex(body), row.want) << row.name;
  }
}

// Runs a program with its output (both streams) in `out`; returns that output.
std::string read_output(const std::vector<std::string>& argv, const std::filesystem::path& out) {
  // sh gets the output file as $0 and the program with its arguments as "$@", so no argument needs
  // shell quoting; both output streams go to the file.
  std::vector<std::string> cmd = {"sh", "-c", "\"$@\" > \"$0\" 2>&1", out.string()};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  // The exit status is ignored; the caller judges only the output.
  test_audio::run(cmd);
  std::ifstream f(out);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A spoken sentence, resampled by sox, encoded by us, read back by Python's
// wave module and by soxi.
TEST(EncodeWav, SpeechReadsBackThroughIndependentReaders) {
  for (const char* tool : {"espeak-ng", "sox", "soxi", "python3"}) {
    if (!test_audio::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  test_audio::TempDir dir;
  const auto spoken = dir.path() / "spoken.wav";
  const auto source = dir.path() / "source.f32";
  ASSERT_TRUE(test_audio::speak_to_wav("The quick brown fox jumps over the lazy dog.", spoken));
  // sox resamples the speech to 16 kHz mono, written as raw 32-bit floats that are read back as
  // native floats below.
  ASSERT_EQ(test_audio::run({"sox", spoken.string(), "-r", "16000", "-c", "1", "-t", "f32", source.string()}), 0);

  std::ifstream in(source, std::ios::binary);
  std::vector<float> samples;
  float x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) samples.push_back(x);
  // More than 16000 samples means more than one second of audio.
  ASSERT_GT(samples.size(), 16000U);

  const std::string body = encode_wav(samples_to_pcm16(samples), 16000, 1);
  const auto ours = dir.path() / "ours.wav";
  std::ofstream(ours, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));

  const std::string script = std::string(DIKTO_SOURCE_DIR) + "/tests/stt/scripts/check_wav.py";
  std::istringstream py(read_output({"python3", script, ours.string(), source.string()}, dir.path() / "py.txt"));
  unsigned rate = 0, channels = 0, width = 0;
  std::size_t frames = 0;
  double max_diff = 99;
  // The script prints the rate, channel count, sample width in bytes, frame count and largest
  // difference from the source. max_diff starts at 99 so that missing output fails the check
  // below.
  py >> rate >> channels >> width >> frames >> max_diff;
  EXPECT_EQ(rate, 16000U);
  EXPECT_EQ(channels, 1U);
  EXPECT_EQ(width, 2U);
  EXPECT_EQ(frames, samples.size());
  EXPECT_LE(max_diff, 1.0);  // truncation: less than one step from the source

  const auto soxi = [&](const char* flag) {
    std::string s = read_output({"soxi", flag, ours.string()}, dir.path() / "soxi.txt");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  };
  EXPECT_EQ(soxi("-r"), "16000");
  EXPECT_EQ(soxi("-c"), "1");
  EXPECT_EQ(soxi("-s"), std::to_string(samples.size()));
  EXPECT_EQ(soxi("-b"), "16");
}

}  // namespace
}  // namespace dikto::stt::groq
