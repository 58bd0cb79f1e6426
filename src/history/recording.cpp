#include "history/recording.hpp"

#include "config/paths.hpp"

namespace dikto::history::recording {

Result<std::filesystem::path> recordings_path() {
  auto dir = config::config_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "recordings";
}

Status delete_all_recordings() {
  auto dir = recordings_path();
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  if (!std::filesystem::exists(*dir, ec)) {
    if (ec) return fail(ec.message());
    return ok();
  }
  std::filesystem::remove_all(*dir, ec);
  if (ec) return fail(ec.message());
  return ok();
}

}  // namespace dikto::history::recording
