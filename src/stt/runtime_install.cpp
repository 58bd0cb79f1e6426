/*
 * Downloads an engine runtime and installs it into the engine folder <sidecars folder>/<id>.
 * download_runtime streams the release into archive.<ext>.part, emitting progress events. Then, on
 * the blocking pool, finish_runtime checks the digest, renames the part to the archive and, for an
 * archive release, unpacks it into .extract_tmp. place_runtime copies the unpacked tree into the
 * engine folder but holds the server binary back, so place_binary writes it last through a
 * temporary twin and a rename. Every id passes check_sidecar_id before any path is built from it.
 */
#include "stt/runtime_install.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <system_error>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/log.hpp"
#include "stt/unpack.hpp"

namespace dikto::stt::sidecars {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSidecarsTarget = "dikto_voice::stt::sidecars";
constexpr std::string_view kOneRoot = "Archive must have exactly one root directory";

// Sends each ArchiveKind to its extractor; the final fail covers a value outside the enumerators.
Status unpack(ArchiveKind kind, const fs::path& archive, const fs::path& dest) {
  switch (kind) {
    case ArchiveKind::Zip:
      return extract_zip(archive, dest);
    case ArchiveKind::TarBz2:
      return extract_tar_bz2(archive, dest);
    case ArchiveKind::TarGz:
      return extract_tar_gz(archive, dest);
  }
  return fail("Unknown archive kind");
}

// The server program, through a temporary twin in its folder.
Status place_binary(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(ec.message());
  // The twin sits beside the target, so the rename stays inside one folder. A binary named
  // "server" is first written as ".server.tmp".
  const fs::path twin = target.parent_path() / ("." + target.filename().native() + ".tmp");
  Status placed = copy_file_replacing(source, twin);
  if (placed) {
    // 0755 gives the owner read, write and execute, and everyone else read and execute. If setting
    // permissions fails, the rename is skipped.
    fs::permissions(twin, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    if (!ec) fs::rename(twin, target, ec);
    if (ec) placed = fail(ec.message());
  }
  // On any failure the twin is removed and the failed step's error is returned. The target is left
  // untouched, since only the rename writes it.
  if (!placed) fs::remove(twin, ec);
  return placed;
}

// After a whole transfer, on the blocking pool.
Status finish_runtime(const SidecarRelease& release, const fs::path& engine_dir, const fs::path& part,
                      const fs::path& archive) {
  std::error_code ec;
  if (release.sha256) {
    if (auto checked = download::check_sha256(part, *release.sha256); !checked) {
      // Only a digest mismatch deletes the part; a read error leaves it in place.
      if (checked.error().starts_with("SHA-256 mismatch")) fs::remove(part, ec);
      return checked;
    }
  }
  fs::rename(part, archive, ec);
  if (ec) return fail(ec.message());
  // A single-file release ends here, with its file at the archive path.
  if (!release.is_archive) return ok();

  const fs::path staging = engine_dir / ".extract_tmp";
  fs::remove_all(staging, ec);  // a leftover of an interrupted installation
  fs::create_directories(staging, ec);
  if (ec) return fail(ec.message());
  Status unpacked = unpack(release.archive_kind, archive, staging);
  // The downloaded archive is removed whether unpacking succeeded or not.
  fs::remove(archive, ec);
  if (!unpacked) {
    fs::remove_all(staging, ec);
    return unpacked;
  }
  if (auto placed = place_runtime(staging, engine_dir, release.archive_kind, release.binary_path); !placed) {
    return placed;
  }
  fs::remove_all(staging, ec);
  return ok();
}

}  // namespace

std::string_view archive_extension(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::Zip:
      return "zip";
    case ArchiveKind::TarBz2:
      return "tar.bz2";
    case ArchiveKind::TarGz:
      return "tar.gz";
  }
  return "archive";
}

Status place_runtime(const fs::path& staging, const fs::path& engine_dir, ArchiveKind kind,
                     std::string_view binary_path) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(staging, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }

  fs::create_directories(engine_dir, ec);
  if (ec) return fail(ec.message());
  // held starts with the binary's final path and no source. If a source is set after copying, it
  // goes to place_binary below.
  HeldBack held{engine_dir / fs::path(std::string(binary_path)), std::nullopt};
  const auto copy = [&](const fs::directory_entry& entry, const fs::path& target) {
    std::error_code type_ec;
    // A symlink to a folder is not copied recursively; it goes to copy_file_replacing like a file.
    const bool folder = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
    return folder ? copy_dir_recursive(entry.path(), target, &held) : copy_file_replacing(entry.path(), target, &held);
  };
  // A zip with two or more top-level entries counts as unpacked flat and is copied entry by entry.
  // Every other case needs exactly one root, so a tar with two top-level entries fails, while a
  // zip with a single root is treated like a tar.
  if (kind == ArchiveKind::Zip && entries.size() >= 2) {
    for (const fs::directory_entry& entry : entries) {
      if (auto copied = copy(entry, engine_dir / entry.path().filename()); !copied) return copied;
    }
  } else if (entries.size() != 1) {
    fs::remove_all(staging, ec);
    return fail(std::string(kOneRoot));
  } else {
    const fs::directory_entry& root = entries.front();
    std::error_code type_ec;
    const bool folder = root.is_directory(type_ec) && !root.is_symlink(type_ec);
    // A root folder's contents land directly in the engine's folder.
    Status copied = copy(root, folder ? engine_dir : engine_dir / root.path().filename());
    if (!copied) return copied;
  }
  if (held.source) return place_binary(*held.source, held.target);
  return ok();
}

boost::asio::awaitable<Result<fs::path>> download_runtime(download::InstallContext context, std::string id,
                                                          SidecarRelease release, CancellationToken token) {
  if (auto valid = check_sidecar_id(id); !valid) co_return std::unexpected(std::move(valid.error()));
  auto dir = sidecars_dir(context.data_dir);
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  const fs::path engine_dir = *dir / id;
  std::error_code ec;
  fs::create_directories(engine_dir, ec);
  if (ec) co_return fail(ec.message());
  const fs::path archive = engine_dir / ("archive." + std::string(archive_extension(release.archive_kind)));
  // For TarBz2 the transfer writes archive.tar.bz2.part, and finish_runtime later renames it to
  // archive.tar.bz2.
  const fs::path part = archive.native() + ".part";

  auto progress = download::emit_progress(context.events, "sidecar-download-progress", "sidecar_id", id);
  auto written =
      co_await download::download_to_file(*context.runtime, release.download_url, part, std::move(token), std::move(progress));
  if (!written) {
    // After a failed transfer the partial file is cleaned up on the blocking pool. The transfer's
    // error is returned whatever the cleanup's outcome.
    auto clean = [engine_dir, part] { download::cleanup_partial_download(engine_dir, part); };
    (void)co_await context.runtime->spawn_blocking(std::move(clean));
    co_return std::unexpected(std::move(written.error()));
  }
  auto finish = [release, engine_dir, part, archive] { return finish_runtime(release, engine_dir, part, archive); };
  auto finished = co_await context.runtime->spawn_blocking(std::move(finish));
  // There are two layers: the outer result fails when the blocking task itself could not run, and
  // the inner one is finish_runtime's Status.
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  if (!*finished) co_return std::unexpected(std::move(finished->error()));
  // The result is the server binary's path: a binary_path of "bin/server" gives
  // <engine_dir>/bin/server.
  co_return engine_dir / fs::path(release.binary_path);
}

Status check_sidecar_id(std::string_view id) {
  // Rejects ids that would name the sidecars folder itself or leave it: an empty id, "." or "..",
  // and any slash, backslash or NUL. The explicit length of 3 keeps the NUL in the character set.
  if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail("Invalid sidecar id");
  }
  return ok();
}

Status remove_sidecar_files(const fs::path& data_dir, std::string_view id) {
  if (auto valid = check_sidecar_id(id); !valid) return valid;
  auto dir = sidecars_dir(data_dir);
  if (!dir) return fail(std::move(dir.error()));
  const fs::path engine_dir = *dir / fs::path(std::string(id));
  std::error_code ec;
  // symlink_status makes a dangling link at the engine path count as present, so it is removed
  // too. An engine folder that does not exist counts as success.
  if (!fs::exists(fs::symlink_status(engine_dir, ec))) return ok();
  fs::remove_all(engine_dir, ec);
  if (ec) return fail(ec.message());
  log::info(kSidecarsTarget, "Uninstalled sidecar {} from {}", id, engine_dir.native());
  return ok();
}

}  // namespace dikto::stt::sidecars
