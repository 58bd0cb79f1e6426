/*
 * Converts float samples to 16-bit PCM and writes them after a canonical WAV header.
 */
#include "stt/wav.hpp"

#include <cmath>

namespace dikto::stt::groq {
namespace {

// Low byte first, as RIFF's little-endian fields require.
void put_u16(char*& out, std::uint16_t v) {
  *out++ = static_cast<char>(v & 0xFF);
  *out++ = static_cast<char>(v >> 8);
}

void put_u32(char*& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<char>((v >> shift) & 0xFF);
}

// Writes the four tag characters without the string's terminator.
void put_tag(char*& out, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) *out++ = tag[i];
}

}  // namespace

std::vector<std::int16_t> samples_to_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float x = samples[i];
    if (std::isnan(x)) continue;  // stays 0
    x = x < -1.0F ? -1.0F : (x > 1.0F ? 1.0F : x);
    // Example: 0.5 gives 16383.5, stored as 16383, and -1 gives -32767, never -32768.
    out[i] = static_cast<std::int16_t>(x * 32767.0F);  // in range: truncation toward zero
  }
  return out;
}

std::string encode_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate, std::uint16_t channels) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string body(44 + samples.size() * 2, '\0');
  char* out = body.data();
  put_tag(out, "RIFF");
  // The RIFF size counts everything after its own field: 36 header bytes plus the data.
  put_u32(out, data_size + 36);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, channels);
  put_u32(out, sample_rate);
  // Byte rate and block align for 2 bytes per sample per channel.
  put_u32(out, sample_rate * channels * 2U);
  put_u16(out, static_cast<std::uint16_t>(channels * 2U));
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, data_size);
  // The cast keeps the two's-complement bits of negative samples.
  for (const std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return body;
}

}  // namespace dikto::stt::groq
