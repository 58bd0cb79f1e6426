#include "history/recording.hpp"

namespace dikto::history::recording {

std::filesystem::path recordings_path(const std::filesystem::path& dir) { return dir / "recordings"; }

Status delete_all_recordings(const std::filesystem::path& dir) {
  const std::filesystem::path folder = recordings_path(dir);
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    if (ec) return fail(ec.message());
    return ok();
  }
  std::filesystem::remove_all(folder, ec);
  if (ec) return fail(ec.message());
  return ok();
}

}  // namespace dikto::history::recording
