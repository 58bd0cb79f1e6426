/*
 * Names the dictation states and implements the media pause guard: a guard still holding a worker
 * asks it to resume once, when destroyed or overwritten by move-assignment, unless disarmed or
 * moved from.
 */
#include "state/dictation.hpp"

#include "media_control/worker.hpp"

namespace dikto::state {

std::string_view audio_state_name(AudioState state) {
  switch (state) {
    case AudioState::Idle:
      return "Idle";
    case AudioState::Starting:
      return "Starting";
    case AudioState::Recording:
      return "Recording";
    case AudioState::Processing:
      return "Processing";
  }
  // Reached only for a value outside the four enumerators.
  return "Idle";
}

MediaPauseGuard::MediaPauseGuard(std::shared_ptr<media_control::MediaControlWorker> worker)
    : worker_(std::move(worker)) {}

MediaPauseGuard::MediaPauseGuard(MediaPauseGuard&& other) noexcept : worker_(std::move(other.worker_)) {}

MediaPauseGuard& MediaPauseGuard::operator=(MediaPauseGuard&& other) noexcept {
  if (this != &other) {
    release();
    worker_ = std::move(other.worker_);
  }
  return *this;
}

MediaPauseGuard::~MediaPauseGuard() { release(); }

void MediaPauseGuard::release() {
  // Moving out empties worker_ first, so a later release, such as the destructor's, sends no
  // second resume.
  if (auto worker = std::move(worker_)) media_control::request_resume(*worker);
}

}  // namespace dikto::state
