#pragma once
// Sound output on Linux: libsndfile decodes the sound from memory (WAV, FLAC,
// Ogg and the other formats it knows, recognised from the data) and PortAudio
// plays it on the default output device, which reaches PulseAudio or PipeWire
// through their ALSA plugins. Each stream initialises PortAudio for itself, so
// nothing is kept between two sounds.

#include <memory>

#include "platform/audio_output.hpp"

namespace dikto::platform::linux_backend {

// Errors: "Audio system unavailable: <cause>" when PortAudio cannot start,
// "No default output device available" when there is no output device.
std::shared_ptr<AudioOutput> make_portaudio_output();

// The decoder on its own: the error is libsndfile's text for data it cannot
// read ("Format not recognised.").
Result<DecodedSound> decode_sound(std::span<const std::byte> bytes);

// The sound converted to another channel count and rate (channels duplicated
// or mixed down; rate by linear interpolation).
DecodedSound convert_sound(const DecodedSound& sound, std::uint16_t channels, std::uint32_t sample_rate);

}  // namespace dikto::platform::linux_backend
