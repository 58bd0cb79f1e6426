#pragma once
// Input devices: the list for the settings page and diagnostics, and the
// helpers for the `audio_device` setting. Device ids are "default" (the system
// default input device) or "device_" + the 0-based position in the device
// layer's list of input devices; positions shift when devices come and go.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/audio_devices.hpp"

namespace dikto::audio::device {

struct AudioDeviceInfo {
  std::string id;
  std::string name;
  bool is_default = false;

  bool operator==(const AudioDeviceInfo&) const = default;
};

// Set by every successful device choice and listing; never cleared.
inline std::atomic<bool> MICROPHONE_CONFIRMED{false};

Result<std::vector<AudioDeviceInfo>> list_input_devices(platform::AudioDevices& devices);

// Absent stays absent; otherwise trimmed of Unicode white space, and an empty
// result or "null" gives absent.
std::optional<std::string> normalize_device_setting(const std::optional<std::string>& setting);
// Whether two settings name the same device (absent, blank and "null" are one
// value; "default" is not that value).
bool same_device_setting(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace dikto::audio::device
