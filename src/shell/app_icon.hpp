#pragma once
// The application's icon as an RGBA bitmap of 512 x 512 pixels, for the main
// window and the tray.

#include <cstdint>
#include <span>

namespace dikto::shell {

inline constexpr std::uint32_t kAppIconSize = 512;

// kAppIconSize * kAppIconSize * 4 bytes (1 MiB), built once.
std::span<const std::uint8_t> app_icon_rgba();

}  // namespace dikto::shell
