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

Result<fs::path> sentinel_path() {
  auto dir = config::config_dir();
  if (!dir) return fail(dir.error());
  return *dir / kSentinelFileName;
}

}  // namespace

void write_sentinel() {
  auto path = sentinel_path();
  if (!path) {
    log::warn(kSentinelTarget, "Failed to resolve media pause sentinel path: {}", path.error());
    return;
  }
  if (auto written = files::write_synced(*path, "1"); !written) {
    log::warn(kSentinelTarget, "Failed to write media pause sentinel: {}", written.error());
  }
}

bool sentinel_exists() {
  auto path = sentinel_path();
  if (!path) return false;
  struct stat st {};
  return ::stat(path->c_str(), &st) == 0;
}

void clear_sentinel() {
  auto path = sentinel_path();
  if (!path) {
    log::warn(kSentinelTarget, "Failed to resolve media pause sentinel path: {}", path.error());
    return;
  }
  std::error_code ec;
  fs::remove(*path, ec);  // a failed delete is not reported
}

}  // namespace dikto::media_control
