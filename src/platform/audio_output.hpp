#pragma once
// Sound output: decode a short sound held in memory and play it on the
// system's default output device, blocking until it has been played.
//
// The steps are separate so a caller can tell which one failed: open the
// default output stream, create a playback sink on it, decode the bytes, then
// play the decoded sound to its end. The sink is released before its stream.
//
// Backends: platform/sim (records what is played, completes when the test
// says so, fails at any step) and platform/linux (libsndfile and PortAudio).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

// Interleaved 32-bit float samples in the range -1 to 1.
struct DecodedSound {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Plays the sound unchanged (full volume, normal speed) and returns once its
  // last sample has been handed to the device and played out.
  virtual Status play_to_end(const DecodedSound& sound) = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Result<std::unique_ptr<OutputSink>> create_sink() = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // A stream on the default output device in its default format.
  virtual Result<std::unique_ptr<OutputStream>> open_default_stream() = 0;
  // Recognises the format from the data itself (WAV at least).
  virtual Result<DecodedSound> decode(std::span<const std::byte> bytes) = 0;
};

}  // namespace dikto::platform
