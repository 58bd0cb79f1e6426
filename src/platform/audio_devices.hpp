#pragma once
// Audio input devices: listing microphones, their default configuration and
// capture streams that deliver interleaved samples in the device's own format
// on the device layer's capture thread.
//
// Backends: platform/sim (scripted signals and failures, driven by tests) and
// platform/linux (PortAudio).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

enum class SampleFormat : std::uint8_t { I8, U8, I16, U16, I32, U32, F32, F64 };

std::string_view sample_format_name(SampleFormat format);

struct BufferSizeRange {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

// A device's default input configuration.
struct InputConfig {
  SampleFormat sample_format = SampleFormat::F32;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<BufferSizeRange> buffer_size;  // absent when the layer does not know it
};

// What a stream is opened with; the buffer size is left to the device layer.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// One packet of interleaved samples, typed by the stream's sample format.
using DataCallback = std::variant<std::function<void(std::span<const float>)>,
                                  std::function<void(std::span<const std::int16_t>)>,
                                  std::function<void(std::span<const std::uint16_t>)>>;
// Called on the capture thread with the device layer's text for the error.
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream. It captures nothing until play() succeeds; destroying
// it stops the capture and ends its capture thread before the destructor
// returns, so no callback runs afterwards.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<std::string> name() const = 0;
  virtual Result<InputConfig> default_input_config() const = 0;
  // The callback's alternative must match the sample format the stream is
  // opened in: float for F32, int16 for I16, uint16 for U16.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                   DataCallback on_data,
                                                                   ErrorCallback on_error) = 0;
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  // The system default input device, or null when there is none.
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
  // Every device that offers input, in the layer's order.
  virtual Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() = 0;
};

}  // namespace dikto::platform
