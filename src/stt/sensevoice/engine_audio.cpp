/*
 * Turns float samples into the two byte forms the local servers read: a length-prefixed
 * little-endian float payload, and 16-bit PCM wrapped as WAV by the shared encoder. The payload is
 * copied straight from memory on little-endian hosts and written float by float, bit pattern
 * intact, elsewhere, so both hosts produce the same bytes.
 */
#include "stt/sensevoice/engine_audio.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "stt/wav.hpp"

namespace dikto::stt::sensevoice {
namespace {

void put_u32_le(char* out, std::uint32_t v) {
  // Lowest byte first: 16000 (0x3E80) is written as 80 3E 00 00.
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::string websocket_payload(std::span<const float> samples, std::uint32_t sample_rate) {
  const std::size_t data = samples.size() * sizeof(float);
  std::string payload(8 + data, '\0');
  put_u32_le(payload.data(), sample_rate);
  put_u32_le(payload.data() + 4, static_cast<std::uint32_t>(data));
  char* out = payload.data() + 8;
  if constexpr (std::endian::native == std::endian::little) {
    // The copy is skipped for zero samples, whose span may hold a null pointer.
    if (data != 0) std::memcpy(out, samples.data(), data);
  } else {
    for (const float x : samples) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      put_u32_le(out, bits);
      out += 4;
    }
  }
  return payload;
}

std::vector<std::int16_t> whisper_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float scaled = std::round(samples[i] * 32767.0F);  // std::round: halves away from zero
    if (std::isnan(scaled)) continue;                       // stays 0
    out[i] = static_cast<std::int16_t>(scaled < -32768.0F ? -32768.0F : (scaled > 32767.0F ? 32767.0F : scaled));
  }
  return out;
}

std::string whisper_wav(std::span<const float> samples, std::uint32_t sample_rate) {
  return groq::encode_wav(whisper_pcm16(samples), sample_rate, 1);
}

}  // namespace dikto::stt::sensevoice
