#pragma once
// The media-control worker: one background thread ("dikto-media-control";
// the OS name is limited to 15 characters: "dikto-media-ctl") that pauses other
// players and quiets other applications while the user dictates, and puts
// everything back afterwards, one command at a time in queue order.
//
// Callers never wait for it: they offer commands to a bounded queue (8
// commands) with a non-blocking send and read or advance a shared epoch, which
// counts the Pause requests so that a Resume meant for an older dictation can
// be recognised as stale. Log target dikto_voice::media_control::worker.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "core/result.hpp"
#include "media_control/operations.hpp"

namespace dikto::media_control {

namespace command {
struct Pause {
  bool pause_media = false;  // pause playing media sessions
  bool duck_audio = false;   // lower other audio sessions
};
struct Resume {};
struct RestoreAtStartup {};
}  // namespace command

struct MediaCommand {
  using Pause = command::Pause;
  using Resume = command::Resume;
  using RestoreAtStartup = command::RestoreAtStartup;
  std::variant<Pause, Resume, RestoreAtStartup> value;
};

enum class SendOutcome : std::uint8_t { Sent, Full, Disconnected };

inline constexpr std::size_t kQueueCapacity = 8;

// The bounded queue between the callers and the worker thread, with the epoch.
class CommandQueue {
 public:
  // Never blocks and never allocates.
  SendOutcome try_send(MediaCommand command);
  // A Resume that found the queue full: it runs after the commands that were
  // queued before it (it is delivered ahead of any command sent later).
  void defer_resume();

  enum class Received : std::uint8_t { Command, TimedOut, Disconnected };
  // The worker's side: the next command, or TimedOut after `timeout`, or
  // Disconnected once every sender is gone and nothing is left to deliver.
  Received receive(MediaCommand& out, std::chrono::milliseconds timeout);

  void close_senders();
  void close_receiver();

  std::atomic<std::uint64_t> epoch{0};

 private:
  bool push_locked(const MediaCommand& command);

  std::mutex mu_;
  std::condition_variable cv_;
  std::array<MediaCommand, kQueueCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  bool resume_pending_ = false;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

// The handle kept by the application state for the life of the process.
// Releasing it closes the queue; the thread then finishes the commands still
// queued and ends.
class MediaControlWorker {
 public:
  explicit MediaControlWorker(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
  MediaControlWorker(MediaControlWorker&&) noexcept = default;
  MediaControlWorker& operator=(MediaControlWorker&& other) noexcept;
  ~MediaControlWorker();

  CommandQueue& queue() const { return *queue_; }
  std::uint64_t epoch() const { return queue_->epoch.load(); }

 private:
  std::shared_ptr<CommandQueue> queue_;
};

// Starts the worker thread over the operations, with the duck ledger and the
// pause sentinel in the configuration folder `folder`. Error: "media control
// worker thread: " + the cause.
Result<MediaControlWorker> spawn_worker(std::shared_ptr<MediaOperations> operations, std::filesystem::path folder);

// Advances the epoch and offers a Pause; true when it was queued. Both flags
// false: false, and nothing happens.
bool request_pause(const MediaControlWorker& worker, bool pause_media, bool duck_audio);
void request_resume(const MediaControlWorker& worker);
// Offers a Resume only while no Pause was requested since `epoch` was read.
bool request_resume_for_epoch(const MediaControlWorker& worker, std::uint64_t epoch);
// Offers the start-up restore; the outcome is the caller's to ignore.
SendOutcome request_restore_at_startup(const MediaControlWorker& worker);

bool epoch_changed(const std::atomic<std::uint64_t>& epoch, std::uint64_t seen);

// The thread's body: runs commands until the queue is closed and drained.
void run_worker(CommandQueue& queue, MediaOperations& operations, const std::filesystem::path& folder);

}  // namespace dikto::media_control
