#pragma once
// Installing a built-in local model: its file downloaded with progress events
// ("model-download-progress"), checked against its digest when one is known,
// and, for an archive, unpacked. Nothing half-done ever stands at the model's
// path: a single file gets its name only once whole and checked, an archive
// is unpacked into ".<id>.extract_tmp" and renamed to the model's folder only
// when whole.

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "stt/download.hpp"

namespace dikto::stt::models {

// The installed path (an installed model is left as it is). Errors: "Unknown
// model: <id>", the download's (see download_to_file), "SHA-256 mismatch:
// ...", the archive reader's or the file system's text.
boost::asio::awaitable<Result<std::filesystem::path>> download_model_archive(download::InstallContext context,
                                                                             std::string id, CancellationToken token);

}  // namespace dikto::stt::models
