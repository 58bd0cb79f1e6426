#pragma once
// An in-memory notification-icon registry for tests: subkeys with their values,
// a missing key, enumeration and write failures, and a count of the
// broadcasts and of the times the key was opened. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify_icon_registry.hpp"

namespace dikto::platform::sim {

struct SimIconEntry {
  std::string name;
  // The value's bytes; none: the value cannot be read.
  std::optional<std::vector<std::uint8_t>> executable_path;
  std::optional<std::uint32_t> is_promoted;
  std::optional<std::string> write_error;  // set_promoted fails with this code
};

// UTF-16LE bytes of UTF-8 text, with a terminating NUL.
std::vector<std::uint8_t> utf16_value(std::string_view utf8);

class SimNotifyIconRegistry final : public NotifyIconRegistry {
 public:
  bool open_settings_key() override;
  Result<std::optional<std::string>> subkey(std::uint32_t index) override;
  Result<std::vector<std::uint8_t>> executable_path(const std::string& subkey) override;
  Result<std::optional<std::uint32_t>> is_promoted(const std::string& subkey) override;
  Status set_promoted(const std::string& subkey) override;
  void broadcast_tray_settings_change() override;

  void add(SimIconEntry entry);
  void set_key_missing(bool missing);
  // The enumeration fails at this index.
  void fail_enumeration_at(std::optional<std::uint32_t> index);
  std::optional<std::uint32_t> promoted_value(const std::string& subkey) const;
  int broadcasts() const;
  int opens() const;

 private:
  const SimIconEntry* find(const std::string& name) const;
  mutable std::mutex mu_;
  std::vector<SimIconEntry> entries_;
  bool missing_ = false;
  std::optional<std::uint32_t> enumeration_error_at_;
  int broadcasts_ = 0;
  int opens_ = 0;
};

}  // namespace dikto::platform::sim
