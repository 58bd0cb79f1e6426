#include "media_control/session_operations.hpp"

#include "media_control/media_sessions.hpp"
#include "media_control/restore.hpp"

namespace dikto::media_control {

SessionOperations::SessionOperations(std::shared_ptr<platform::MediaSessions> media,
                                     std::shared_ptr<platform::AudioSessions> audio,
                                     std::shared_ptr<platform::ProcessTable> processes, SettleClock clock)
    : media_(std::move(media)),
      audio_(std::move(audio)),
      processes_(std::move(processes)),
      duck_{*audio_, *processes_, std::move(clock)} {}

MediaPauseSnapshot SessionOperations::pause_media_sessions() { return media_control::pause_media_sessions(*media_); }

void SessionOperations::resume_media_sessions(MediaPauseSnapshot& snapshot) {
  media_control::resume_media_sessions(snapshot);
}

void SessionOperations::duck_other_sessions(MediaPauseSnapshot& snapshot) {
  media_control::duck_other_sessions(duck_, snapshot);
}

std::vector<LedgerEntry> SessionOperations::unduck_held_sessions(MediaPauseSnapshot& snapshot) {
  return media_control::unduck_held_sessions(duck_, snapshot);
}

bool SessionOperations::unduck_and_settle(const std::vector<LedgerEntry>& entries,
                                          const std::vector<LedgerEntry>& restored,
                                          const std::function<bool()>& abort) {
  return media_control::unduck_and_settle(duck_, entries, restored, abort);
}

void SessionOperations::restore_media_at_startup() { media_control::restore_media_at_startup(*media_, duck_); }

}  // namespace dikto::media_control
