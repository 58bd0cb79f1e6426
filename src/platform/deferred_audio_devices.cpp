/*
 * Opens the real backend once through prepare, on a worker thread when one can be had, and
 * forwards device queries to it after waiting.
 */
#include "platform/deferred_audio_devices.hpp"

#include <system_error>

namespace dikto::platform {

DeferredAudioDevices::DeferredAudioDevices(Open open) : open_(std::move(open)) {}

DeferredAudioDevices::~DeferredAudioDevices() {
  // Without a prior prepare no future exists and nothing is waited for.
  if (opened_.valid()) opened_.wait();
}

void DeferredAudioDevices::prepare() {
  std::call_once(started_, [this] {
    // The lambda holds its own copy of open_. An empty Open yields a null backend.
    auto open = [open = open_]() -> std::shared_ptr<AudioDevices> { return open ? open() : nullptr; };
    try {
      opened_ = std::async(std::launch::async, open).share();
    } catch (const std::system_error&) {
      // No thread to be had: the first caller opens it itself.
      opened_ = std::async(std::launch::deferred, open).share();
    }
  });
}

AudioDevices* DeferredAudioDevices::backend() {
  prepare();
  // A null backend makes default_input_device return null and input_devices fail.
  return opened_.get().get();
}

std::shared_ptr<InputDevice> DeferredAudioDevices::default_input_device() {
  AudioDevices* devices = backend();
  return devices ? devices->default_input_device() : nullptr;
}

Result<std::vector<std::shared_ptr<InputDevice>>> DeferredAudioDevices::input_devices() {
  AudioDevices* devices = backend();
  if (!devices) return fail("Audio system unavailable");
  return devices->input_devices();
}

}  // namespace dikto::platform
