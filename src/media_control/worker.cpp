/*
 * Runs the media-control thread and the queue that feeds it. Callers post Pause, Resume and
 * RestoreAtStartup through the request_ functions into an eight-slot ring guarded by one mutex.
 * run_worker takes the commands one at a time and hands each to a Worker, which keeps at most one
 * Pause snapshot in its slot until a Resume takes it. A Resume that finds the queue full is kept
 * as a pending flag and delivered later. The epoch advances with each pause request, which lets a
 * settle poll or a late resume notice a newer dictation.
 */
#include "media_control/worker.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/sentinel.hpp"

namespace dikto::media_control {
namespace {

constexpr std::string_view kWorkerTarget = "dikto_voice::media_control::worker";
constexpr auto kWaitDeadline = std::chrono::seconds(600);

using Snapshot = MediaPauseSnapshot;

class Worker {
 public:
  Worker(CommandQueue& queue, MediaOperations& ops, std::filesystem::path folder)
      : queue_(queue), ops_(ops), folder_(std::move(folder)) {}

  void run(const MediaCommand& command) {
    std::visit([this](const auto& c) { handle(c); }, command.value);
  }

 private:
  void handle(const MediaCommand::Pause& pause) {
    // The slot stays locked for the whole Pause.
    std::lock_guard lock(slot_mu_);
    // An earlier Pause's snapshot waits for its Resume: this one changes nothing.
    if (slot_ && !slot_->empty()) return;
    Snapshot snapshot;
    if (pause.pause_media) snapshot = ops_.pause_media_sessions();
    if (pause.duck_audio) ops_.duck_other_sessions(folder_, snapshot);
    // If nothing was paused or ducked, no sentinel is written and the slot stays as it was.
    if (snapshot.empty()) return;
    write_sentinel(folder_);
    slot_ = std::move(snapshot);
  }

  void handle(const MediaCommand::Resume&) {
    // The epoch is read before the snapshot is taken, so any Pause requested from here on aborts
    // the settle poll below.
    const std::uint64_t seen = queue_.epoch.load();
    std::optional<Snapshot> taken;
    {
      std::lock_guard lock(slot_mu_);
      taken.swap(slot_);
    }
    if (!taken) {
      log::debug(kWorkerTarget, "Media control: Resume with empty snapshot — no-op");
      return;
    }
    // Copied first because unduck_held_sessions moves the ledger entries out of the snapshot.
    const std::vector<LedgerEntry> entries = taken->ledger_entries;
    const std::vector<LedgerEntry> restored = ops_.unduck_held_sessions(*taken);
    ops_.resume_media_sessions(*taken);
    if (!entries.empty()) {
      const std::function<bool()> abort = [this, seen] { return epoch_changed(queue_.epoch, seen); };
      // Only a settled poll clears the ledger; an aborted or timed-out poll leaves it for a later
      // restore.
      if (ops_.unduck_and_settle(folder_, entries, restored, abort)) clear_ledger(folder_);
    }
    // Once a snapshot was taken, the sentinel is removed in every case.
    clear_sentinel(folder_);
  }

  void handle(const MediaCommand::RestoreAtStartup&) {
    ops_.restore_media_at_startup(folder_);
    {
      std::lock_guard lock(slot_mu_);
      // Drops any snapshot still held, releasing its session objects without resuming them.
      slot_.reset();
    }
    clear_sentinel(folder_);
  }

  CommandQueue& queue_;
  MediaOperations& ops_;
  const std::filesystem::path folder_;
  std::mutex slot_mu_;
  std::optional<Snapshot> slot_;
};

}  // namespace

// --- queue ---------------------------------------------------------------------------

bool CommandQueue::push_locked(const MediaCommand& command) {
  if (size_ == kQueueCapacity) return false;
  // Writes just past the last queued command: head 6 with 3 queued writes slot (6+3)%8 = 1.
  ring_[(head_ + size_) % kQueueCapacity] = command;
  ++size_;
  return true;
}

SendOutcome CommandQueue::try_send(MediaCommand command) {
  {
    std::lock_guard lock(mu_);
    if (receiver_closed_) return SendOutcome::Disconnected;
    // A deferred Resume was asked for before this command: it goes first.
    if (resume_pending_ && push_locked(MediaCommand{MediaCommand::Resume{}})) resume_pending_ = false;
    if (!push_locked(command)) return SendOutcome::Full;
  }
  cv_.notify_one();
  return SendOutcome::Sent;
}

void CommandQueue::defer_resume() {
  std::lock_guard lock(mu_);
  resume_pending_ = true;
}

CommandQueue::Received CommandQueue::receive(MediaCommand& out, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const bool ready =
      cv_.wait_for(lock, timeout, [&] { return size_ > 0 || resume_pending_ || senders_closed_; });
  // Queued commands are delivered before a pending Resume, and both are delivered before
  // Disconnected is reported.
  if (size_ > 0) {
    out = ring_[head_];
    head_ = (head_ + 1) % kQueueCapacity;
    --size_;
    return Received::Command;
  }
  if (resume_pending_) {
    resume_pending_ = false;
    out = MediaCommand{MediaCommand::Resume{}};
    return Received::Command;
  }
  // Waking with nothing to deliver means the senders were closed; otherwise the wait timed out.
  return ready ? Received::Disconnected : Received::TimedOut;
}

void CommandQueue::close_senders() {
  {
    std::lock_guard lock(mu_);
    senders_closed_ = true;
  }
  cv_.notify_all();
}

void CommandQueue::close_receiver() {
  std::lock_guard lock(mu_);
  receiver_closed_ = true;
}

// --- handle --------------------------------------------------------------------------

MediaControlWorker& MediaControlWorker::operator=(MediaControlWorker&& other) noexcept {
  if (this != &other) {
    // The queue being replaced is closed first, so its thread drains it and ends.
    if (queue_) queue_->close_senders();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

MediaControlWorker::~MediaControlWorker() {
  if (queue_) queue_->close_senders();
}

// --- thread --------------------------------------------------------------------------

void run_worker(CommandQueue& queue, MediaOperations& operations, const std::filesystem::path& folder) {
  // Linux has no apartment to join: the session interfaces are usable from
  // any thread.
  Worker worker(queue, operations, folder);
  MediaCommand command;
  for (;;) {
    const auto got = queue.receive(command, kWaitDeadline);
    // The deadline only bounds each wait; the loop keeps waiting.
    if (got == CommandQueue::Received::TimedOut) continue;
    if (got == CommandQueue::Received::Disconnected) break;
    // An exception from one command is logged, and the thread goes on with the next command.
    try {
      worker.run(command);
    } catch (const std::exception& e) {
      log::error(kWorkerTarget, "Media control command failed: {}", e.what());
    } catch (...) {
      log::error(kWorkerTarget, "Media control command failed: unknown exception");
    }
  }
  // Later sends then report Disconnected instead of queueing for a thread that has ended.
  queue.close_receiver();
}

Result<MediaControlWorker> spawn_worker(std::shared_ptr<MediaOperations> operations, std::filesystem::path folder) {
  auto queue = std::make_shared<CommandQueue>();
  try {
    // The thread shares ownership of the queue and the operations, so both outlive the returned
    // handle.
    std::thread thread([queue, operations = std::move(operations), folder = std::move(folder)] {
      run_worker(*queue, *operations, folder);
    });
    pthread_setname_np(thread.native_handle(), "dikto-media-ctl");
    thread.detach();
  } catch (const std::system_error& e) {
    return fail("media control worker thread: ", e.what());
  }
  return MediaControlWorker(std::move(queue));
}

bool request_pause(const MediaControlWorker& worker, bool pause_media, bool duck_audio) {
  if (!pause_media && !duck_audio) return false;
  // The epoch advances even when the send fails, so resumes for earlier epochs become stale either
  // way.
  worker.queue().epoch.fetch_add(1);
  switch (worker.queue().try_send(MediaCommand{MediaCommand::Pause{pause_media, duck_audio}})) {
    case SendOutcome::Sent: return true;
    case SendOutcome::Full: log::warn(kWorkerTarget, "Media control queue full; pause not queued"); return false;
    case SendOutcome::Disconnected: log::error(kWorkerTarget, "Media control worker disconnected"); return false;
  }
  return false;
}

void request_resume(const MediaControlWorker& worker) {
  switch (worker.queue().try_send(MediaCommand{MediaCommand::Resume{}})) {
    case SendOutcome::Sent: return;
    case SendOutcome::Full:
      log::warn(kWorkerTarget, "Media control queue full; resume not queued");
      // Not lost: the worker runs it once the commands ahead of it are done.
      worker.queue().defer_resume();
      return;
    case SendOutcome::Disconnected:
      log::error(kWorkerTarget, "Media control worker disconnected; resume not queued");
      return;
  }
}

bool request_resume_for_epoch(const MediaControlWorker& worker, std::uint64_t epoch) {
  const std::uint64_t current = worker.queue().epoch.load();
  if (current != epoch) {
    log::debug(kWorkerTarget, "Media control: skipping stale resume for epoch {} (current {})", epoch, current);
    return false;
  }
  request_resume(worker);
  return true;
}

SendOutcome request_restore_at_startup(const MediaControlWorker& worker) {
  return worker.queue().try_send(MediaCommand{MediaCommand::RestoreAtStartup{}});
}

bool epoch_changed(const std::atomic<std::uint64_t>& epoch, std::uint64_t seen) { return epoch.load() != seen; }

}  // namespace dikto::media_control
