#pragma once
// An input device whose streams hand their data callback to the caller, who
// then plays the device layer's capture thread: for tests and benchmarks of
// the capture callback itself.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_devices.hpp"

namespace dikto::audio::testing_support {

class ManualDevice final : public platform::InputDevice {
 public:
  explicit ManualDevice(platform::InputConfig config) : config_(config) {}

  Result<std::string> name() const override { return std::string("manual"); }
  Result<platform::InputConfig> default_input_config() const override { return config_; }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::StreamConfig&,
                                                                   platform::DataCallback on_data,
                                                                   platform::ErrorCallback) override {
    on_data_ = std::move(on_data);
    return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>());
  }

  // The data callback of the last stream built.
  const platform::DataCallback& on_data() const { return on_data_; }

 private:
  struct Stream final : platform::InputStream {
    Status play() override { return ok(); }
  };
  platform::InputConfig config_;
  platform::DataCallback on_data_;
};

class ManualDevices final : public platform::AudioDevices {
 public:
  explicit ManualDevices(std::shared_ptr<ManualDevice> device) : device_(std::move(device)) {}
  std::shared_ptr<platform::InputDevice> default_input_device() override { return device_; }
  Result<std::vector<std::shared_ptr<platform::InputDevice>>> input_devices() override {
    return std::vector<std::shared_ptr<platform::InputDevice>>{device_};
  }

 private:
  std::shared_ptr<ManualDevice> device_;
};

}  // namespace dikto::audio::testing_support
