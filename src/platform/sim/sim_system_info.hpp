/*
 * Answers the system-information interface from values a test sets: total memory, loopback
 * listeners per port, resident memory per process, and a replaceable identity. The defaults are 16
 * GiB of memory (16 << 30 = 17179869184 bytes), uid 1000, and the field values in Identity. The
 * uid is fixed at construction and read without the mutex. Every other value is guarded by the
 * mutex, and the identity accessors copy the whole Identity under it.
 */
#pragma once
// System information the test sets.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system_info.hpp"

namespace dikto::platform::sim {

class SimSystemInfo final : public SystemInfo {
 public:
  explicit SimSystemInfo(std::uint64_t total_memory = std::uint64_t{16} << 30, std::uint32_t uid = 1000)
      : memory_(total_memory), uid_(uid) {}

  void set_total_memory(std::uint64_t bytes) {
    std::lock_guard lock(mu_);
    memory_ = bytes;
  }
  // A listener owned by `uid` takes connections to 127.0.0.1:port.
  void add_listener(std::uint16_t port, std::uint32_t uid) {
    std::lock_guard lock(mu_);
    // Repeated adds for one port append in order, duplicate uids included.
    listeners_[port].push_back(uid);
  }
  // The listener query fails with this text.
  void fail_listener_query(std::string error) {
    std::lock_guard lock(mu_);
    // Stays set, so every later query fails, whatever the port.
    listener_error_ = std::move(error);
  }

  // The process `pid` holds this much resident memory.
  void set_resident_memory(std::uint32_t pid, std::uint64_t bytes) {
    std::lock_guard lock(mu_);
    resident_[pid] = bytes;
  }
  // How many times the resident memory was asked for.
  int memory_queries() {
    std::lock_guard lock(mu_);
    return memory_queries_;
  }

  std::uint64_t total_memory_bytes() override {
    std::lock_guard lock(mu_);
    return memory_;
  }
  std::uint32_t own_uid() override { return uid_; }
  Result<std::vector<std::uint32_t>> loopback_listener_uids(std::uint16_t port) override {
    std::lock_guard lock(mu_);
    if (listener_error_) return fail(*listener_error_);
    const auto it = listeners_.find(port);
    // A port with no listener gives an empty list, not an error.
    if (it == listeners_.end()) return std::vector<std::uint32_t>{};
    return it->second;
  }
  // The identity of the system and of this process.
  struct Identity {
    std::string os_name = "linux";
    std::string os_version = "6.1.0-sim";
    std::string architecture = "x86_64";
    OsRelease release{"Debian GNU/Linux", "Debian GNU/Linux 12 (bookworm)", "12"};
    std::optional<std::filesystem::path> executable = std::filesystem::path("/opt/dikto/dikto");
    std::uint32_t pid = 4242;
  };
  void set_identity(Identity identity) {
    std::lock_guard lock(mu_);
    identity_ = std::move(identity);
  }
  // Each accessor takes its own copy, so a set_identity between two calls can make them disagree.
  std::string os_name() override { return identity().os_name; }
  std::string os_version() override { return identity().os_version; }
  std::string architecture() override { return identity().architecture; }
  OsRelease os_release() override { return identity().release; }
  std::optional<std::filesystem::path> executable_path() override { return identity().executable; }
  std::uint32_t process_id() override { return identity().pid; }

  std::map<std::uint32_t, std::uint64_t> resident_memory_bytes(std::span<const std::uint32_t> pids) override {
    std::lock_guard lock(mu_);
    // Counted once per call, however many pids are asked for.
    ++memory_queries_;
    std::map<std::uint32_t, std::uint64_t> out;
    for (const std::uint32_t pid : pids) {
      // Pids without a recorded value are left out of the map, and duplicate pids collapse to one
      // key.
      if (const auto it = resident_.find(pid); it != resident_.end()) out[pid] = it->second;
    }
    return out;
  }

 private:
  // Takes mu_ itself, so it must not be called with the lock held.
  Identity identity() {
    std::lock_guard lock(mu_);
    return identity_;
  }

  std::mutex mu_;
  Identity identity_;
  std::uint64_t memory_;
  const std::uint32_t uid_;
  std::map<std::uint16_t, std::vector<std::uint32_t>> listeners_;
  std::optional<std::string> listener_error_;
  std::map<std::uint32_t, std::uint64_t> resident_;
  int memory_queries_ = 0;
};

}  // namespace dikto::platform::sim
