#pragma once
// In-process audio devices for tests: each device plays a scripted signal (or
// a WAV file) in packets of real-time size on its own capture thread, and can
// be told to fail on listing, on open, on start or in the middle of a stream.
// Devices can be added and removed while streams run.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_devices.hpp"

namespace dikto::platform::sim {

// Interleaved samples in one of the stream formats.
using SampleData = std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>>;

struct SimSignal {
  SampleData samples;
  // Frames per packet; 0 means 10 ms at the device's rate.
  std::uint32_t packet_frames = 0;
  // 1.0 paces the packets in real time, 2.0 twice as fast; 0 delivers them
  // as fast as the callback takes them.
  double speed = 1.0;
};

struct SimDeviceSpec {
  std::string name;
  std::optional<std::string> name_error;    // name() fails with this text
  InputConfig config;
  std::optional<std::string> config_error;  // default_input_config() fails with this text
  SimSignal signal;
  std::optional<std::string> build_error;   // building a stream fails
  std::optional<std::string> play_error;    // starting a stream fails
  // Mid-stream failure: after this many packets the error callback receives
  // stream_error_text; with stop_after_error no packet follows.
  std::optional<std::size_t> error_after_packets;
  std::string stream_error_text = "The device was disconnected";
  bool stop_after_error = false;
};

// Reads a RIFF WAV file with 16-bit PCM or 32-bit float samples into a device
// whose default configuration matches the file (format, rate, channels).
Result<SimDeviceSpec> device_from_wav(std::string name, const std::filesystem::path& path);

class SimAudioDevices final : public AudioDevices {
 public:
  SimAudioDevices();
  ~SimAudioDevices() override;

  // Appends a device to the list; returns its position.
  std::size_t add_device(SimDeviceSpec spec);
  // Removes the device at that position (the ones after it move up). A
  // removed default device leaves the system without a default.
  void remove_device(std::size_t position);
  // Makes the listed device at that position the default (nullopt: none).
  void set_default(std::optional<std::size_t> position);
  // A default device that is not in the input list.
  void set_unlisted_default(SimDeviceSpec spec);
  // Listing fails with this text until cleared.
  void fail_listing(std::optional<std::string> error);

  std::size_t streams_built() const { return shared_->built.load(); }
  std::size_t streams_open() const { return shared_->open.load(); }

  std::shared_ptr<InputDevice> default_input_device() override;
  Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override;

  struct Counters {
    std::atomic<std::size_t> built{0};
    std::atomic<std::size_t> open{0};
  };

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<InputDevice>> devices_;
  std::shared_ptr<InputDevice> default_;
  std::optional<std::string> listing_error_;
  std::shared_ptr<Counters> shared_;
};

}  // namespace dikto::platform::sim
