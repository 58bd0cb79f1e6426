/*
 * Downloads one catalog model into the models folder and puts it in place. download_model_archive
 * returns early when the model file or extracted folder already exists. Otherwise it streams the
 * download into a part file while emitting progress events. On the blocking pool, it then either
 * cleans up the partial file and staging folder after a failed transfer, or runs place_model.
 * place_model checks the SHA-256 when the catalog gives one, then renames the part to the model's
 * name. For archives, it instead unpacks into a hidden staging folder that is renamed into place
 * only once complete.
 */
#include "stt/model_download.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <system_error>

#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "stt/models.hpp"
#include "stt/unpack.hpp"

namespace dikto::stt::models {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelsTarget = "dikto_voice::stt::models";

// After a whole transfer: the digest, then the file's name or the unpacked
// folder's. Runs on the blocking pool.
Status place_model(const LocalModelInfo& info, const fs::path& dir, const fs::path& part, const fs::path& model) {
  // One error_code is reused. Only the steps followed by an `if (ec)` check can fail the
  // placement.
  std::error_code ec;
  if (info.sha256) {
    if (auto checked = download::check_sha256(part, *info.sha256); !checked) {
      // Only a digest mismatch deletes the part; other check failures leave it on disk.
      if (checked.error().starts_with("SHA-256 mismatch")) fs::remove(part, ec);
      return checked;
    }
  }
  if (!is_archive(info)) {
    fs::rename(part, model, ec);
    if (ec) return fail(ec.message());
    log::info(kModelsTarget, "Downloaded {} to {}", info.id, model.native());
    return ok();
  }
  const fs::path archive = dir / info.file_name;
  fs::rename(part, archive, ec);
  if (ec) return fail(ec.message());
  // For id "sensevoice" this is ".sensevoice.extract_tmp" inside the models folder.
  const fs::path staging = dir / ("." + info.id + ".extract_tmp");
  // Clears a leftover from an earlier run. Its error is not checked, because create_directories
  // overwrites `ec`.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail(ec.message());
  Status placed = sidecars::extract_tar_bz2(archive, staging);
  if (placed) {
    fs::remove(archive, ec);
    if (ec) placed = fail(ec.message());
  }
  if (placed) {
    fs::rename(staging, model, ec);
    if (ec) placed = fail(ec.message());
  }
  // On any failure after the rename, the archive and staging folder are removed, so the next
  // attempt downloads again from scratch.
  if (!placed) {
    fs::remove(archive, ec);
    fs::remove_all(staging, ec);
    return placed;
  }
  log::info(kModelsTarget, "Downloaded and extracted {} to {}", info.id, model.native());
  return ok();
}

}  // namespace

boost::asio::awaitable<Result<fs::path>> download_model_archive(download::InstallContext context, std::string id,
                                                                CancellationToken token) {
  const LocalModelInfo* info = find_local_model(id);
  if (info == nullptr) co_return fail("Unknown model: " + id);
  auto model = model_path(context.data_dir, id, *info);
  if (!model) co_return std::unexpected(std::move(model.error()));
  std::error_code ec;
  // An archive model counts as present when its folder exists. A single-file model counts as
  // present whenever the path exists, even as a dangling symbolic link.
  if (is_archive(*info) ? fs::is_directory(*model, ec) : fs::exists(fs::symlink_status(*model, ec))) {
    if (is_archive(*info)) {
      log::info(kModelsTarget, "Model {} already extracted at {}", id, model->native());
    } else {
      log::info(kModelsTarget, "Model {} already at {}", id, model->native());
    }
    co_return std::move(*model);
  }
  auto dir = models_dir(context.data_dir);
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  auto part = model_part_path(context.data_dir, *info);
  if (!part) co_return std::unexpected(std::move(part.error()));

  auto progress = download::emit_progress(context.events, "model-download-progress", "model_type", id);
  auto written = co_await download::download_to_file(*context.runtime, download_url(*info), *part, std::move(token),
                                                     std::move(progress));
  // Captures copies of the paths because it runs later on a blocking thread, outside this
  // coroutine's frame.
  auto place = [info, dir = *dir, part = *part, target = *model] {
    return place_model(*info, dir, part, target);
  };
  if (!written) {
    auto clean = [dir = *dir, part = *part, staging = *dir / ("." + id + ".extract_tmp")] {
      download::cleanup_partial_download(dir, part);
      std::error_code ignored;
      fs::remove_all(staging, ignored);
    };
    (void)co_await context.runtime->spawn_blocking(std::move(clean));
    co_return std::unexpected(std::move(written.error()));
  }
  auto placed = co_await context.runtime->spawn_blocking(std::move(place));
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  // Two layers are checked in turn: spawn_blocking failing to run the work, then place_model's own
  // status.
  if (!*placed) co_return std::unexpected(std::move(placed->error()));
  co_return model_path(context.data_dir, id, *info);
}

}  // namespace dikto::stt::models
