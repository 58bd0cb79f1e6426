#pragma once
// Downloads of local models and engine runtimes: the body streamed into a
// partial file with one progress call per chunk written, the clean-up after a
// failed download, and the digest check of a downloaded file.
//
//   auto written = co_await download::download_to_file(runtime, url, part, token, on_progress);
//   if (!written) download::cleanup_partial_download(models_dir, part);
//
// A download starts only at an https address (plain http only on a loopback
// address, where the tests' fake servers listen); certificates are verified
// and redirects are followed over https only (plain http again only from a
// loopback address to a loopback address).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"

namespace dikto::async {
class Runtime;
}
namespace dikto::platform {
class EventSink;
}

namespace dikto::stt::download {

// What an installation runs on: the runtime whose blocking pool does the
// transfer, the unpacking and the copies, where its progress events go (none:
// dropped), and the per-user local data folder.
struct InstallContext {
  async::Runtime* runtime = nullptr;
  platform::EventSink* events = nullptr;
  std::filesystem::path data_dir;
};

// (bytes written so far, the announced body length or none)
using Progress = std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)>;

// https, or plain http on a loopback address. Error: "Download refused: <url>
// is not an https address".
Status check_download_url(std::string_view url);

// Streams GET `url` into `dest` (created, truncated, once the server has
// answered with a success status), with a total time-out of one hour. The
// token is looked at before every chunk. Errors: the client's text (no
// answer, or a redirect to plain http, naming its host), "Download failed:
// 404 Not Found", "Stream error: <cause>" (the
// body broke off), "cancelled", or the file system's text; after the last
// two `dest` is removed. Returns the bytes written.
boost::asio::awaitable<Result<std::uint64_t>> download_to_file(async::Runtime& runtime, std::string url,
                                                               std::filesystem::path dest, CancellationToken token,
                                                               Progress on_progress);

// Removes what a failed download left: the partial file, and ".extract_tmp"
// in `base`. Never fails; what cannot be removed is logged.
void cleanup_partial_download(const std::filesystem::path& base, const std::filesystem::path& part);

// The SHA-256 of a file as 64 lowercase hex digits, read in blocks.
Result<std::string> sha256_file(const std::filesystem::path& path);
// Error: "SHA-256 mismatch: expected <expected>, got <actual>", or the read's.
Status check_sha256(const std::filesystem::path& path, std::string_view expected);

// The payload of a progress event: {"<id_key>":"<id>","downloaded_bytes":N,
// "total_bytes":N|null,"percent":P|null}, P = written / total * 100 in 32-bit
// floats, null without a total or when not finite.
std::string progress_json(std::string_view id_key, std::string_view id, std::uint64_t written,
                          std::optional<std::uint64_t> total);

// A progress callback that emits `event` with progress_json to every window;
// a failed emission is dropped.
Progress emit_progress(platform::EventSink* events, std::string event, std::string id_key, std::string id);

}  // namespace dikto::stt::download
