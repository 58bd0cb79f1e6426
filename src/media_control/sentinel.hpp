#pragma once
// The media pause sentinel: "media_pause_active" (the single byte "1") in the
// configuration folder `dir` while other applications' media are paused or quieted,
// so that the next start can put them back after a crash. Only its presence
// is tested. Failures are warnings (target dikto_voice::media_control::sentinel)
// and never stop the caller.

#include <filesystem>
#include <string_view>

namespace dikto::media_control {

inline constexpr std::string_view kSentinelFileName = "media_pause_active";

void write_sentinel(const std::filesystem::path& dir);
// False when the configuration folder cannot be made.
bool sentinel_exists(const std::filesystem::path& dir);
void clear_sentinel(const std::filesystem::path& dir);

}  // namespace dikto::media_control
