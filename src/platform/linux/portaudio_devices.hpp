#pragma once
// Audio input through PortAudio (ALSA, and PulseAudio or PipeWire through
// their ALSA plugins). Starts cleanly without any device: listing gives an
// empty list, there is no default device, and when PortAudio itself cannot
// start every call reports "Audio system unavailable: " and the cause.

#include <memory>
#include <mutex>

#include "platform/audio_devices.hpp"

namespace dikto::platform::linux_backend {

// Devices are offered as 32-bit float or signed 16-bit input, with at most
// two channels and the device's default rate.
std::shared_ptr<AudioDevices> make_portaudio_devices();

// PortAudio's start and end, its device queries and the opening and closing of
// streams are not safe from several threads at once: input and output take
// this one lock around them (never while a stream blocks).
std::mutex& portaudio_mutex();

}  // namespace dikto::platform::linux_backend
