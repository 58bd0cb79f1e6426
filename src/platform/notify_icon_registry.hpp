#pragma once
// The shell's per-user settings of notification-area icons: one subkey per
// icon it knows, each with the icon program's full path ("ExecutablePath",
// a UTF-16 string value) and, once placed, whether it shows beside the clock
// ("IsPromoted", a number value). Backends: platform/sim (in memory). Linux
// has no such registry: the tray code is given none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

class NotifyIconRegistry {
 public:
  virtual ~NotifyIconRegistry() = default;
  // Opens the settings key for enumeration; false when it is missing or
  // cannot be opened.
  virtual bool open_settings_key() = 0;
  // The name of the subkey at `index`; none past the last one; an error when
  // the enumeration fails.
  virtual Result<std::optional<std::string>> subkey(std::uint32_t index) = 0;
  // The raw bytes (UTF-16LE) of the subkey's "ExecutablePath"; an error when
  // the subkey cannot be opened or the value cannot be read.
  virtual Result<std::vector<std::uint8_t>> executable_path(const std::string& subkey) = 0;
  // The subkey's "IsPromoted", none when absent.
  virtual Result<std::optional<std::uint32_t>> is_promoted(const std::string& subkey) = 0;
  // Writes "IsPromoted" = 1; the error is the registry's error code in decimal.
  virtual Status set_promoted(const std::string& subkey) = 0;
  // Tells every top-level window that the tray settings changed (skipping
  // hung windows, at most 1 s).
  virtual void broadcast_tray_settings_change() = 0;
};

}  // namespace dikto::platform
