#pragma once
// In-process media sessions for tests: scripted players that pause and play
// when asked, answer false, fail, close, or cannot be listed at all. Every
// request is recorded.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media_sessions.hpp"

namespace dikto::platform::sim {

struct SimPlayerSpec {
  std::string source_id;
  PlaybackStatus status = PlaybackStatus::Playing;
  std::optional<std::string> source_id_error;  // the name cannot be read
  std::optional<std::string> info_error;       // playback_info fails
  std::optional<std::string> status_error;     // the status cannot be read
  bool pause_enabled = true;
  bool pause_answer = true;  // what try_pause answers (the player pauses either way)
  std::optional<std::string> pause_error;
  bool play_answer = true;
  std::optional<std::string> play_error;
};

class SimMediaSessions final : public MediaSessions {
 public:
  SimMediaSessions();
  ~SimMediaSessions() override;

  // Adds a player at the end of the list; returns its id.
  std::size_t add_player(SimPlayerSpec spec);
  void set_status(std::size_t id, PlaybackStatus status);
  PlaybackStatus status(std::size_t id) const;
  // The status cannot be read (nullopt: readable again).
  void set_status_error(std::size_t id, std::optional<std::string> error);
  // The player leaves the list; its session objects report Closed.
  void close(std::size_t id);
  void fail_listing(std::optional<std::string> error);
  // "pause <name>" and "play <name>", in order.
  std::vector<std::string> requests() const;

  Result<std::vector<std::shared_ptr<MediaSession>>> sessions() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dikto::platform::sim
