#pragma once
// Audio devices whose backend is opened once, on a worker thread, when first
// needed. Opening a device layer probes every sound system of the machine (a
// large part of a second without a sound card or a sound server, and a few MB
// of plugins), which the start of the program does not need: the first caller
// that wants a device, or prepare(), starts the worker, and every caller
// waits for the same backend.

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "platform/audio_devices.hpp"

namespace dikto::platform {

class DeferredAudioDevices final : public AudioDevices {
 public:
  using Open = std::function<std::shared_ptr<AudioDevices>()>;
  explicit DeferredAudioDevices(Open open);
  // Waits for a backend still being opened.
  ~DeferredAudioDevices() override;

  // Starts opening the backend without waiting for it; nothing once started.
  void prepare();

  std::shared_ptr<InputDevice> default_input_device() override;
  // "Audio system unavailable" when the backend could not be opened.
  Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() override;

 private:
  // Starts the worker if needed and waits for it.
  AudioDevices* backend();

  Open open_;
  std::once_flag started_;
  std::shared_future<std::shared_ptr<AudioDevices>> opened_;
};

}  // namespace dikto::platform
