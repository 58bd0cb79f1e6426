/*
 * Adapts the platform services to the MediaOperations interface through shared ownership. One duck
 * context is built once from them and rebound to a folder on each call.
 */
#pragma once
// The worker's operations on the system's media sessions, audio sessions and
// process table.

#include <memory>

#include "media_control/duck.hpp"
#include "media_control/operations.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/media_sessions.hpp"
#include "platform/process_table.hpp"

namespace dikto::media_control {

class SessionOperations final : public MediaOperations {
 public:
  // None of the pointers may be null. audio and processes are dereferenced during construction,
  // and media on later calls.
  SessionOperations(std::shared_ptr<platform::MediaSessions> media, std::shared_ptr<platform::AudioSessions> audio,
                    std::shared_ptr<platform::ProcessTable> processes, SettleClock clock = SettleClock::system());

  MediaPauseSnapshot pause_media_sessions() override;
  void resume_media_sessions(MediaPauseSnapshot& snapshot) override;
  void duck_other_sessions(const std::filesystem::path& folder, MediaPauseSnapshot& snapshot) override;
  std::vector<LedgerEntry> unduck_held_sessions(MediaPauseSnapshot& snapshot) override;
  bool unduck_and_settle(const std::filesystem::path& folder, const std::vector<LedgerEntry>& entries,
                         const std::vector<LedgerEntry>& restored, const std::function<bool()>& abort) override;
  void restore_media_at_startup(const std::filesystem::path& folder) override;

 private:
  // The duck context over the ledger in `folder`.
  DuckContext duck_in(const std::filesystem::path& folder) const;

  std::shared_ptr<platform::MediaSessions> media_;
  std::shared_ptr<platform::AudioSessions> audio_;
  std::shared_ptr<platform::ProcessTable> processes_;
  // Declared after the three pointers because the constructor builds it by dereferencing audio_
  // and processes_. The shared pointers keep those objects alive as long as this object exists.
  DuckContext duck_;
};

}  // namespace dikto::media_control
