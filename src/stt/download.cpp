/*
 * Streams an HTTP GET into a partial file, removes what a failed download left, hashes files and
 * formats progress events. download_to_file checks the address, builds a client with a one-hour
 * time-out and hands each body chunk to a shared PartialFile. That file is opened on the first
 * chunk and passes chunks to its own writer thread through a one-block slot, so the network read
 * and the disk write overlap. Once the transfer returns, the writer is stopped and joined on the
 * blocking pool. The file is then discarded, or synced and closed, also on that pool.
 */
#include "stt/download.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/async/runtime.hpp"
#include "core/http/async_client.hpp"
#include "core/http/endpoints.hpp"
#include "core/http/http.hpp"
#include "core/http/url_parts.hpp"
#include "core/json/number_format.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "platform/event_sink.hpp"

namespace dikto::stt::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDownloadTarget = "dikto_voice::stt::download";
constexpr std::chrono::seconds kDownloadTimeout{3600};
// Bytes read and written at a time: fewer, larger writes and progress events.
constexpr std::size_t kReceiveBuffer = std::size_t{1} << 20;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The partial file as the transfer delivers it. The transfer thread copies
// each block aside and goes on reading while a writer thread of the file's
// own writes the block before, so the connection and the file are busy at
// the same time; each block's progress call follows its write.
class PartialFile {
 public:
  fs::path path;
  CancellationToken token;
  download::Progress on_progress;
  // Stays -1 until the first chunk arrives, so a transfer that delivers no body leaves no file
  // behind until finish opens one.
  int fd = -1;
  // Set only when Content-Length is entirely digits that fit in 64 bits; without it, progress
  // reports no total.
  std::optional<std::uint64_t> total;
  // Set by take when it sees the token cancelled; take returning false is what stops the transfer.
  bool cancelled = false;
  // The first failure to open or write; once the writer has stopped, read
  // freely.
  std::optional<std::string> write_error;

  // The writer is joined before the descriptor is closed, so it never writes to a closed or reused
  // descriptor.
  ~PartialFile() {
    stop_writer();
    if (fd >= 0) ::close(fd);
  }

  bool open(const http::Response& head) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      write_error = errno_text(errno);
      return false;
    }
    // For example "Content-Length: 1048576" gives a total of 1048576, while "12abc" leaves it
    // empty because parsing stops before the end of the value.
    if (auto length = head.header("Content-Length")) {
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc{} && end == length->data() + length->size()) total = n;
    }
    return true;
  }

  // One chunk, on the transfer thread: the token first, then the bytes are
  // handed to the writer, once it has taken the chunk before.
  bool take(const http::Response& head, std::string_view block) {
    // The token is checked before anything is opened, so a cancellation before the first chunk
    // creates no file.
    if (token.is_cancelled()) {
      cancelled = true;
      return false;
    }
    if (fd < 0) {
      if (!open(head)) return false;
      // The writer starts only after a successful open; it uses this object, which the shared_ptr
      // held by the body callback keeps alive.
      writer_ = std::thread([this] { write_blocks(); });
    }
    {
      std::unique_lock lock(mu_);
      // The slot holds one block: this waits until the writer has taken the previous block. A
      // write failure also wakes it, so the transfer stops instead of waiting forever.
      taken_.wait(lock, [&] { return !queued_ready_ || write_error; });
      if (write_error) return false;
      // The bytes are copied into the slot, so the writer does not depend on the view outliving
      // this call.
      queued_.assign(block);
      queued_ready_ = true;
    }
    queued_cv_.notify_one();
    return true;
  }

  // Lets the writer write what is queued, and waits for it to end.
  void stop_writer() {
    {
      std::lock_guard lock(mu_);
      // closing_ is set under the lock so the writer's wait sees it. The writer still writes a
      // block already queued, because it returns only when nothing is queued.
      closing_ = true;
    }
    queued_cv_.notify_one();
    // The join runs only while the thread is joinable, so calling this again from the destructor
    // does nothing.
    if (writer_.joinable()) writer_.join();
  }

  // The bytes written; once the writer has stopped.
  std::uint64_t written() const { return written_; }

  // Flushed to the device and closed.
  Status finish() {
    // The descriptor is taken out first so that discard and the destructor do not close it a
    // second time.
    const int file = std::exchange(fd, -1);
    const bool synced = ::fsync(file) == 0;
    // errno is saved right after fsync because close may overwrite it. A sync failure is reported
    // ahead of a close failure.
    const int sync_error = errno;
    if (::close(file) != 0 && synced) return fail(errno_text(errno));
    if (!synced) return fail(errno_text(sync_error));
    return ok();
  }

  void discard() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
    std::error_code ec;
    // Errors are ignored, so removing a file that was never created does not fail.
    fs::remove(path, ec);
  }

 private:
  void write_blocks() {
    std::unique_lock lock(mu_);
    for (;;) {
      queued_cv_.wait(lock, [&] { return queued_ready_ || closing_; });
      // Returns only when closing and nothing is queued.
      if (!queued_ready_) return;
      // Swapping the two strings frees the slot for take without a copy. The lock is released for
      // the write, so the next block can be queued while this one is written.
      std::swap(queued_, writing_);
      queued_ready_ = false;
      lock.unlock();
      taken_.notify_one();
      std::optional<std::string> failed = write_all(writing_);
      if (!failed) {
        written_ += writing_.size();
        // Progress is reported on the writer thread, outside the lock, after each successful
        // write.
        if (on_progress) on_progress(written_, total);
      }
      lock.lock();
      // The error is stored under the lock and take is woken. No later block is written.
      if (failed) {
        write_error = std::move(failed);
        taken_.notify_one();
        return;
      }
    }
  }

  std::optional<std::string> write_all(std::string_view block) const {
    while (!block.empty()) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      // An interrupted write is retried, and a short write continues with the rest of the block.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_text(errno);
      block.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  std::mutex mu_;
  std::condition_variable queued_cv_;  // a block is queued, or closing
  std::condition_variable taken_;      // the queued block was taken, or writing failed
  std::string queued_;
  bool queued_ready_ = false;
  bool closing_ = false;
  std::string writing_;  // the writer's own
  std::uint64_t written_ = 0;
  std::thread writer_;
};

}  // namespace

Status check_download_url(std::string_view url) {
  const auto parts = http::detail::split_url(url);
  if (parts && (http::detail::iequals(parts->scheme, "https") ||
                (http::detail::iequals(parts->scheme, "http") && http::is_loopback_host(parts->host)))) {
    return ok();
  }
  return fail("Download refused: " + http::url_for_display(url) + " is not an https address");
}

boost::asio::awaitable<Result<std::uint64_t>> download_to_file(async::Runtime& runtime, std::string url, fs::path dest,
                                                               CancellationToken token, Progress on_progress) {
  if (auto allowed = check_download_url(url); !allowed) co_return fail(std::move(allowed.error()));
  auto client = http::Client::build({.timeout = std::chrono::duration_cast<http::Millis>(kDownloadTimeout)});
  if (!client) co_return fail(std::move(client.error()));

  auto file = std::make_shared<PartialFile>();
  file->path = dest;
  file->token = token;
  file->on_progress = std::move(on_progress);
  http::Request request;
  request.url = std::move(url);
  request.cancel = token;
  request.redirects = http::Redirects::OverHttps;
  request.receive_buffer = kReceiveBuffer;
  // The callback holds its own shared_ptr, so the file stays alive while the client may still call
  // it.
  request.on_body = [file](const http::Response& head, std::string_view block) { return file->take(head, block); };

  auto reply = co_await http::send_async(runtime, *client, std::move(request));
  // From here on the transfer thread no longer touches the file; the writer
  // finishes the chunks queued.
  auto stop_writer = [file] { file->stop_writer(); };
  (void)co_await runtime.spawn_blocking(std::move(stop_writer));
  auto discard = [file] { file->discard(); };
  // A cancellation shows either as take's flag or as the client's Cancelled error kind. It is
  // reported ahead of a write error, which in turn is reported ahead of the transport error.
  const bool cancelled = file->cancelled || (!reply && reply.error().kind == http::ErrorKind::Cancelled);
  if (cancelled || file->write_error || !reply) {
    (void)co_await runtime.spawn_blocking(std::move(discard));
    if (cancelled) co_return fail("cancelled");
    if (file->write_error) co_return fail(*file->write_error);
    const http::Error& error = reply.error();
    // A failure after a success status broke the body off.
    if (error.status >= 200 && error.status <= 299) co_return fail("Stream error: " + error.message);
    co_return fail(error.message);
  }
  // For example, a 404 reply gives "Download failed: 404 Not Found".
  if (!reply->ok()) co_return fail("Download failed: " + http::status_text(reply->status));

  // An empty body wrote nothing: its file is made here.
  auto finish = [file, head = *reply]() -> Result<std::uint64_t> {
    // With an empty body no chunk ever opened the file, so it is opened here from the reply's
    // headers. That creates an empty file.
    if (file->fd < 0 && !file->open(head)) return fail(*file->write_error);
    // A failed sync or close removes the file, so no unsynced file is left behind.
    if (auto flushed = file->finish(); !flushed) {
      file->discard();
      return fail(std::move(flushed.error()));
    }
    return file->written();
  };
  auto finished = co_await runtime.spawn_blocking(std::move(finish));
  if (!finished) co_return fail(std::move(finished.error()));
  co_return std::move(*finished);
}

void cleanup_partial_download(const fs::path& base, const fs::path& part) {
  std::error_code ec;
  // symlink_status makes a dangling symlink count as present, and remove then deletes the link
  // itself, not its target.
  if (fs::exists(fs::symlink_status(part, ec))) {
    fs::remove(part, ec);
    if (ec) log::warn(kDownloadTarget, "Failed to remove partial {}: {}", part.native(), ec.message());
  }
  const fs::path staging = base / ".extract_tmp";
  if (fs::exists(fs::symlink_status(staging, ec))) {
    // The staging folder is removed with everything in it. Failures are only logged.
    fs::remove_all(staging, ec);
    if (ec) log::warn(kDownloadTarget, "Failed to remove extract_tmp {}: {}", staging.native(), ec.message());
  }
}

Result<std::string> sha256_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  // The hashing context is freed by its unique_ptr on every return; the descriptor is closed by
  // hand on each path.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return fail("SHA-256 is not available");
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(errno_text(error));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // DigestFinal reports 32 bytes for SHA-256, which gives 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high nibble comes first: byte 0xA5 becomes "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

Status check_sha256(const fs::path& path, std::string_view expected) {
  auto actual = sha256_file(path);
  if (!actual) return fail(std::move(actual.error()));
  // The comparison is exact, so an expected digest in uppercase never matches.
  if (*actual != expected) {
    return fail("SHA-256 mismatch: expected " + std::string(expected) + ", got " + *actual);
  }
  return ok();
}

std::string progress_json(std::string_view id_key, std::string_view id, std::uint64_t written,
                          std::optional<std::uint64_t> total) {
  std::string out = "{";
  json::append_quoted(out, id_key);
  out += ':';
  json::append_quoted(out, id);
  out += ",\"downloaded_bytes\":" + std::to_string(written) + ",\"total_bytes\":";
  out += total ? std::to_string(*total) : "null";
  out += ",\"percent\":";
  // Example: written 50, total 200 gives 25. A total of 0 gives 0/0 or an infinity, which is not
  // finite and is written as null.
  const float percent = total ? static_cast<float>(written) / static_cast<float>(*total) * 100.0f : NAN;
  if (std::isfinite(percent)) {
    json::append_f32(out, percent);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

Progress emit_progress(platform::EventSink* events, std::string event, std::string id_key, std::string id) {
  // The sink pointer is captured as it is; with a null sink every event is dropped, and emit's
  // result is ignored.
  return [events, event = std::move(event), id_key = std::move(id_key), id = std::move(id)](
             std::uint64_t written, std::optional<std::uint64_t> total) {
    if (events != nullptr) (void)events->emit(event, progress_json(id_key, id, written, total));
  };
}

}  // namespace dikto::stt::download
