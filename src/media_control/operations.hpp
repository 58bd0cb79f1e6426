#pragma once
// The work the media-control worker hands to the media and audio sessions:
// pausing and resuming players, quieting other applications and putting their
// volumes back. Every operation handles and logs its own failures and runs on
// the worker thread only; `folder` is the configuration folder, where the
// duck ledger and the pause sentinel are kept.

#include <filesystem>
#include <functional>
#include <vector>

#include "media_control/ledger_entry.hpp"
#include "media_control/snapshot.hpp"

namespace dikto::media_control {

class MediaOperations {
 public:
  virtual ~MediaOperations() = default;

  // Pauses the players that are playing; the snapshot lists them.
  virtual MediaPauseSnapshot pause_media_sessions() = 0;
  // Asks the recorded players to play again; empties paused_sessions.
  virtual void resume_media_sessions(MediaPauseSnapshot& snapshot) = 0;
  // Quiets the other applications' sessions and records them in the snapshot
  // (ledger_entries, held_sessions, ducked) and in the duck ledger.
  virtual void duck_other_sessions(const std::filesystem::path& folder, MediaPauseSnapshot& snapshot) = 0;
  // Sets the held sessions back and empties the duck members of the snapshot;
  // the entries of the sessions set back through their held handles.
  virtual std::vector<LedgerEntry> unduck_held_sessions(MediaPauseSnapshot& snapshot) = 0;
  // Watches the entries until their volumes stay back; true when settled.
  // `abort` is asked twice per cycle; true ends the watch at once.
  virtual bool unduck_and_settle(const std::filesystem::path& folder, const std::vector<LedgerEntry>& entries,
                                 const std::vector<LedgerEntry>& restored, const std::function<bool()>& abort) = 0;
  // Puts back what a previous run left quiet or paused.
  virtual void restore_media_at_startup(const std::filesystem::path& folder) = 0;
};

}  // namespace dikto::media_control
