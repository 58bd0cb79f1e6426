#pragma once
// The recording in the two forms the local engine servers take: the raw
// payload of the sherpa-onnx WebSocket server, and the WAV file of
// whisper-server. Both carry the sample rate as it came; nothing is resampled.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dikto::stt::sensevoice {

// Little-endian: the sample rate (32 bits), the byte count 4n of the samples
// (32 bits), then the n samples as 32-bit floats bit for bit: 8 + 4n bytes.
std::string websocket_payload(std::span<const float> samples, std::uint32_t sample_rate);

// Each sample times 32767 rounded half away from zero, then clamped to
// -32768..32767 (1.0 gives 32767, 0.5 gives 16384, -2.0 gives -32768); a
// value that is not a number gives 0.
std::vector<std::int16_t> whisper_pcm16(std::span<const float> samples);

// The 16-bit mono WAV of those samples, 44-byte header and nothing else.
std::string whisper_wav(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace dikto::stt::sensevoice
