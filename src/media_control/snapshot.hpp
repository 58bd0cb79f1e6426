#pragma once
// What one Pause did and its Resume must undo. The snapshot owns its session
// objects; dropping it releases them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_control/ledger_entry.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/media_sessions.hpp"

namespace dikto::media_control {

// One session lowered by the current duck, with the handle to set it back.
struct HeldSession {
  std::string session_id;
  std::string app_name;
  std::shared_ptr<platform::SessionVolume> volume_control;
  std::uint32_t pid = 0;
  float baseline_volume = 0;  // the level to restore
};

struct MediaPauseSnapshot {
  std::vector<std::shared_ptr<platform::MediaSession>> paused_sessions;  // a pause was requested on these
  std::vector<LedgerEntry> ledger_entries;  // the merged ledger of the current duck
  std::vector<HeldSession> held_sessions;
  bool ducked = false;  // the duck pass recorded something

  // ledger_entries alone do not make a snapshot worth keeping.
  bool empty() const { return paused_sessions.empty() && held_sessions.empty() && !ducked; }
};

}  // namespace dikto::media_control
