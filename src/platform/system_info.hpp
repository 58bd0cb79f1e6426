#pragma once
// What the system says about the machine and its users: the total memory,
// who owns a listening socket on the loopback address, how much memory given
// processes hold, and the identity of the system and of this process.
//
// Backends: platform/sim (scripted) and platform/linux (sysinfo(2), /proc/net,
// /proc/<pid>/statm, uname(2), os-release, /proc/self/exe, getpid).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <map>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace dikto::platform {

// The operating system's release as it names itself; each part none when
// the system does not say.
struct OsRelease {
  std::optional<std::string> name;           // "Debian GNU/Linux"
  std::optional<std::string> long_version;   // "Debian GNU/Linux 12 (bookworm)"
  std::optional<std::string> short_version;  // "12"
  friend bool operator==(const OsRelease&, const OsRelease&) = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The machine's total physical memory in bytes; 0 when unknown.
  virtual std::uint64_t total_memory_bytes() = 0;
  // The user this process runs as.
  virtual std::uint32_t own_uid() = 0;
  // The owners of the TCP listeners that take connections to 127.0.0.1 at
  // this port (bound to it, or to every address; IPv4 and IPv6), one entry
  // per listener; empty when nothing listens there.
  virtual Result<std::vector<std::uint32_t>> loopback_listener_uids(std::uint16_t port) = 0;
  // The resident memory in bytes of each of these processes that the system
  // knows, read afresh; a process it does not know is left out.
  virtual std::map<std::uint32_t, std::uint64_t> resident_memory_bytes(std::span<const std::uint32_t> pids) = 0;

  // The system's name ("linux"), its version (the kernel release) and the
  // machine's architecture ("x86_64"); "Unknown" when the system cannot tell.
  virtual std::string os_name() = 0;
  virtual std::string os_version() = 0;
  virtual std::string architecture() = 0;
  // The release the system names (on Linux: os-release's NAME, PRETTY_NAME
  // and VERSION_ID), read afresh.
  virtual OsRelease os_release() = 0;
  // The running executable's full path; none when the system cannot tell.
  virtual std::optional<std::filesystem::path> executable_path() = 0;
  virtual std::uint32_t process_id() = 0;
};

}  // namespace dikto::platform
