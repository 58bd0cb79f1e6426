/*
 * Keeps a list of icon entries behind one mutex and answers the registry interface from it. subkey
 * walks the list by position. The value reads and the write look an entry up by name, while
 * opening the key and broadcasting only bump counters that the test reads back. The test's setters
 * change the same guarded state, so they may run while the code under test is calling, and
 * utf16_value turns UTF-8 text into bytes of the shape an entry's executable_path holds.
 */
#include "platform/sim/sim_notify_icon_registry.hpp"

#include <algorithm>

namespace dikto::platform::sim {

// Worked example: "é" is C3 A9, so the lead byte gives cp 0x03 with length 2, the continuation
// adds 0x29, and cp becomes 0xE9, written as bytes E9 00. U+1F600 minus 0x10000 is 0xF600, which
// gives the surrogates 0xD83D and 0xDE00.
std::vector<std::uint8_t> utf16_value(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  const auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    // The lead byte alone picks the sequence length and keeps its payload bits. Any byte below
    // 0xC0 is taken as a code point by itself.
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    // Stops at the end of the input when a sequence is cut short, so cp keeps only the bits read.
    // `i` then passes the size and the outer loop ends.
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  // The terminating NUL is one UTF-16 unit, so it adds two zero bytes.
  put(0);
  return out;
}

bool SimNotifyIconRegistry::open_settings_key() {
  std::lock_guard lock(mu_);
  ++opens_;
  // Counted even when the key is scripted as missing.
  return !missing_;
}

Result<std::optional<std::string>> SimNotifyIconRegistry::subkey(std::uint32_t index) {
  std::lock_guard lock(mu_);
  // The scripted error is checked before the bounds, so it fires at any index. An index past the
  // list gives an empty optional, which ends the enumeration.
  if (enumeration_error_at_ && *enumeration_error_at_ == index) return fail("5");
  if (index >= entries_.size()) return std::optional<std::string>();
  return std::optional<std::string>(entries_[index].name);
}

const SimIconEntry* SimNotifyIconRegistry::find(const std::string& name) const {
  // The caller must hold mu_. With duplicate names, the first entry added wins.
  auto it = std::ranges::find(entries_, name, &SimIconEntry::name);
  return it == entries_.end() ? nullptr : &*it;
}

Result<std::vector<std::uint8_t>> SimNotifyIconRegistry::executable_path(const std::string& subkey) {
  std::lock_guard lock(mu_);
  const SimIconEntry* entry = find(subkey);
  // An unknown subkey and an unreadable value both fail with the same code.
  if (!entry || !entry->executable_path) return fail("2");
  return *entry->executable_path;
}

Result<std::optional<std::uint32_t>> SimNotifyIconRegistry::is_promoted(const std::string& subkey) {
  std::lock_guard lock(mu_);
  const SimIconEntry* entry = find(subkey);
  if (!entry) return fail("2");
  return entry->is_promoted;
}

Status SimNotifyIconRegistry::set_promoted(const std::string& subkey) {
  std::lock_guard lock(mu_);
  // Searched here rather than through find, because find only yields a const pointer and this
  // method must write.
  auto it = std::ranges::find(entries_, subkey, &SimIconEntry::name);
  if (it == entries_.end()) return fail("2");
  // A scripted write error leaves is_promoted unchanged.
  if (it->write_error) return fail(*it->write_error);
  it->is_promoted = 1;
  return ok();
}

void SimNotifyIconRegistry::broadcast_tray_settings_change() {
  std::lock_guard lock(mu_);
  ++broadcasts_;
}

void SimNotifyIconRegistry::add(SimIconEntry entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(entry));
}

void SimNotifyIconRegistry::set_key_missing(bool missing) {
  std::lock_guard lock(mu_);
  missing_ = missing;
}

void SimNotifyIconRegistry::fail_enumeration_at(std::optional<std::uint32_t> index) {
  std::lock_guard lock(mu_);
  enumeration_error_at_ = index;
}

std::optional<std::uint32_t> SimNotifyIconRegistry::promoted_value(const std::string& subkey) const {
  std::lock_guard lock(mu_);
  const SimIconEntry* entry = find(subkey);
  return entry ? entry->is_promoted : std::nullopt;
}

int SimNotifyIconRegistry::broadcasts() const {
  std::lock_guard lock(mu_);
  return broadcasts_;
}

int SimNotifyIconRegistry::opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}

}  // namespace dikto::platform::sim
