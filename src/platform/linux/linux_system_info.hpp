#pragma once
// The machine's memory (sysinfo(2)) and the owners of loopback listeners
// (/proc/net/tcp and /proc/net/tcp6).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/system_info.hpp"

namespace dikto::platform::linux_backend {

std::shared_ptr<SystemInfo> make_linux_system_info();

// The owners of the listeners in the text of /proc/net/tcp (`ipv6` false) or
// /proc/net/tcp6 that take connections to 127.0.0.1 at `port`: bound to
// 127.0.0.1, 0.0.0.0, ::, ::ffff:127.0.0.1 or ::ffff:0.0.0.0.
std::vector<std::uint32_t> loopback_listener_uids_in(std::string_view table, bool ipv6, std::uint16_t port);

}  // namespace dikto::platform::linux_backend
