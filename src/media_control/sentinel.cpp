/*
 * Creates, tests and removes the media pause sentinel file. Each call first resolves the path
 * through sentinel_path, which also creates the configuration folder, so even a presence test can
 * create it.
 */
#include "media_control/sentinel.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "config/paths.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/result.hpp"

namespace dikto::media_control {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSentinelTarget = "dikto_voice::media_control::sentinel";

Result<fs::path> sentinel_path(const fs::path& dir) {
  // A folder that cannot be created leaves the path unresolved; callers then warn or report the
  // sentinel as absent.
  if (Status made = config::create_config_dir(dir); !made) return fail(made.error());
  return dir / kSentinelFileName;
}

}  // namespace

void write_sentinel(const fs::path& dir) {
  auto path = sentinel_path(dir);
  if (!path) {
    log::warn(kSentinelTarget, "Failed to resolve media pause sentinel path: {}", path.error());
    return;
  }
  if (auto written = files::write_synced(*path, "1"); !written) {
    log::warn(kSentinelTarget, "Failed to write media pause sentinel: {}", written.error());
  }
}

bool sentinel_exists(const fs::path& dir) {
  auto path = sentinel_path(dir);
  if (!path) return false;
  struct stat st {};
  // Any entry at the path counts as present. Any stat failure, not only a missing file, reads as
  // absent.
  return ::stat(path->c_str(), &st) == 0;
}

void clear_sentinel(const fs::path& dir) {
  auto path = sentinel_path(dir);
  if (!path) {
    log::warn(kSentinelTarget, "Failed to resolve media pause sentinel path: {}", path.error());
    return;
  }
  std::error_code ec;
  fs::remove(*path, ec);  // a failed delete is not reported
}

}  // namespace dikto::media_control
