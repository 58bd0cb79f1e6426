/*
 * Implements the worker's media operations by forwarding each call to the free function of the
 * same name, over the platform objects this instance holds. Ducking, settling and startup restore
 * get a context that pairs the stored duck services with the caller's ledger folder.
 * unduck_held_sessions uses the stored context as it was built.
 */
#include "media_control/session_operations.hpp"

#include "media_control/media_sessions.hpp"
#include "media_control/restore.hpp"

namespace dikto::media_control {

// duck_ is initialized after the three pointers, in declaration order, so dereferencing audio_ and
// processes_ here sees the moved-in objects.
SessionOperations::SessionOperations(std::shared_ptr<platform::MediaSessions> media,
                                     std::shared_ptr<platform::AudioSessions> audio,
                                     std::shared_ptr<platform::ProcessTable> processes, SettleClock clock)
    : media_(std::move(media)),
      audio_(std::move(audio)),
      processes_(std::move(processes)),
      duck_{*audio_, *processes_, std::move(clock)} {}

MediaPauseSnapshot SessionOperations::pause_media_sessions() { return media_control::pause_media_sessions(*media_); }

void SessionOperations::resume_media_sessions(MediaPauseSnapshot& snapshot) {
  // The snapshot alone carries the paused sessions; media_ is not used here.
  media_control::resume_media_sessions(snapshot);
}

DuckContext SessionOperations::duck_in(const std::filesystem::path& folder) const {
  return {duck_.sessions, duck_.processes, duck_.clock, folder};
}

void SessionOperations::duck_other_sessions(const std::filesystem::path& folder, MediaPauseSnapshot& snapshot) {
  media_control::duck_other_sessions(duck_in(folder), snapshot);
}

std::vector<LedgerEntry> SessionOperations::unduck_held_sessions(MediaPauseSnapshot& snapshot) {
  return media_control::unduck_held_sessions(duck_, snapshot);
}

bool SessionOperations::unduck_and_settle(const std::filesystem::path& folder, const std::vector<LedgerEntry>& entries,
                                          const std::vector<LedgerEntry>& restored,
                                          const std::function<bool()>& abort) {
  return media_control::unduck_and_settle(duck_in(folder), entries, restored, abort);
}

void SessionOperations::restore_media_at_startup(const std::filesystem::path& folder) {
  media_control::restore_media_at_startup(*media_, duck_in(folder));
}

}  // namespace dikto::media_control
