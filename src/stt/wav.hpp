#pragma once
// The upload body of every cloud speech client: 16-bit signed PCM,
// little-endian, in a canonical 44-byte RIFF/WAVE header and nothing else.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dikto::stt::groq {

// Each sample clamped to [-1, 1], times 32767 in single precision, truncated
// toward zero; a value that is not a number becomes 0.
std::vector<std::int16_t> samples_to_pcm16(std::span<const float> samples);

// The WAV file of these samples (interleaved when channels > 1): exactly
// 44 + 2 * samples.size() bytes. Sizes above 4 GiB wrap modulo 2^32.
std::string encode_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace dikto::stt::groq
