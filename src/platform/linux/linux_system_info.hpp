#pragma once
// The machine's memory (sysinfo(2)) and the owners of loopback listeners
// (/proc/net/tcp and /proc/net/tcp6).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/system_info.hpp"

namespace dikto::platform::linux_backend {

std::shared_ptr<SystemInfo> make_linux_system_info();

// The variables of an os-release file (os-release(5)) as Python's platform
// module reads them: a line NAME=value, the value optionally between a pair
// of the same quotes, a backslash before \\, $, ", ' or ` dropped; other
// lines are passed over and a later line wins. Bytes of a value that are not
// UTF-8 become U+FFFD.
std::map<std::string, std::string> parse_os_release(std::string_view text);
// The release in /etc/os-release, else /usr/lib/os-release (under `root`).
OsRelease read_os_release(const std::filesystem::path& root = "/");

// The owners of the listeners in the text of /proc/net/tcp (`ipv6` false) or
// /proc/net/tcp6 that take connections to 127.0.0.1 at `port`: bound to
// 127.0.0.1, 0.0.0.0, ::, ::ffff:127.0.0.1 or ::ffff:0.0.0.0.
std::vector<std::uint32_t> loopback_listener_uids_in(std::string_view table, bool ipv6, std::uint16_t port);

}  // namespace dikto::platform::linux_backend
