#pragma once
// Installing and removing an engine runtime: the release archive downloaded
// with progress events ("sidecar-download-progress"), checked against its
// digest when one is known, unpacked into ".extract_tmp" in the engine's
// folder and copied into place. The server program is placed last, through a
// temporary twin and a rename, with mode 0755: until then the runtime does not
// count as installed.

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "stt/download.hpp"
#include "stt/sidecars.hpp"

namespace dikto::stt::sidecars {

// "zip", "tar.bz2", "tar.gz".
std::string_view archive_extension(ArchiveKind kind);

// The path of the server program. Errors: the download's (see
// download_to_file), "SHA-256 mismatch: ...", "Archive must have exactly one
// root directory", the archive reader's or the file system's text.
boost::asio::awaitable<Result<std::filesystem::path>> download_runtime(download::InstallContext context,
                                                                       std::string id, SidecarRelease release,
                                                                       CancellationToken token);

// Copies the unpacked tree in `staging` into `engine_dir`: a zip's many
// top-level entries as they are, else the contents of the one root (a single
// file as itself); the server program `binary_path` last.
Status place_runtime(const std::filesystem::path& staging, const std::filesystem::path& engine_dir, ArchiveKind kind,
                     std::string_view binary_path);

// An engine id must be one plain path component. Error: "Invalid sidecar id".
Status check_sidecar_id(std::string_view id);

// Removes the engine's folder with its contents; nothing to do when absent.
// Errors: "Invalid sidecar id", the sidecars folder's, the file system's.
Status remove_sidecar_files(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace dikto::stt::sidecars
