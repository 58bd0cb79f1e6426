/*
 * Scripts media players for tests. All players live in one State that SimMediaSessions shares with
 * every session object it hands out, under one mutex, so script changes reach sessions already
 * listed. A session is only an index into players and looks its player up on each call. sessions()
 * lists the players not closed, unless a listing error is scripted.
 */
#include "platform/sim/sim_media_sessions.hpp"

namespace dikto::platform::sim {

struct SimMediaSessions::State {
  struct Player {
    SimPlayerSpec spec;
    // closed is kept apart from status, so a closed player keeps its scripted status. Readers
    // report Closed while the flag is set, and requests no longer change the status.
    bool closed = false;
  };
  mutable std::mutex mu;
  std::vector<Player> players;
  std::optional<std::string> listing_error;
  std::vector<std::string> requests;
};

namespace {

class SimMediaSession final : public MediaSession {
 public:
  SimMediaSession(std::shared_ptr<SimMediaSessions::State> state, std::size_t id) : state_(std::move(state)), id_(id) {}

  Result<std::string> source_id() override {
    std::lock_guard lock(state_->mu);
    const auto& spec = state_->players[id_].spec;
    if (spec.source_id_error) return fail(*spec.source_id_error);
    return spec.source_id;
  }
  Result<PlaybackInfo> playback_info() override {
    std::lock_guard lock(state_->mu);
    const auto& p = state_->players[id_];
    if (p.spec.info_error) return fail(*p.spec.info_error);
    PlaybackInfo info;
    info.pause_enabled = p.spec.pause_enabled;
    // A status error fails only the status field and pause_enabled is still reported, whereas
    // info_error fails the whole call.
    if (p.spec.status_error) {
      info.status = fail(*p.spec.status_error);
    } else {
      info.status = p.closed ? PlaybackStatus::Closed : p.spec.status;
    }
    return info;
  }
  Result<bool> try_pause() override { return request("pause", PlaybackStatus::Paused); }
  Result<bool> try_play() override { return request("play", PlaybackStatus::Playing); }

 private:
  // The request is logged before its error is checked, so failing requests also appear in
  // requests(). On success the status moves to the target unless the player is closed. The
  // scripted answer is returned whether or not the status changed.
  Result<bool> request(const std::string& what, PlaybackStatus to) {
    std::lock_guard lock(state_->mu);
    auto& p = state_->players[id_];
    state_->requests.push_back(what + " " + p.spec.source_id);
    const auto& error = what == "pause" ? p.spec.pause_error : p.spec.play_error;
    if (error) return fail(*error);
    if (!p.closed) p.spec.status = to;
    return what == "pause" ? p.spec.pause_answer : p.spec.play_answer;
  }

  std::shared_ptr<SimMediaSessions::State> state_;
  std::size_t id_;
};

}  // namespace

SimMediaSessions::SimMediaSessions() : state_(std::make_shared<State>()) {}
SimMediaSessions::~SimMediaSessions() = default;

std::size_t SimMediaSessions::add_player(SimPlayerSpec spec) {
  std::lock_guard lock(state_->mu);
  state_->players.push_back({std::move(spec), false});
  return state_->players.size() - 1;
}

void SimMediaSessions::set_status(std::size_t id, PlaybackStatus status) {
  std::lock_guard lock(state_->mu);
  state_->players.at(id).spec.status = status;
}

void SimMediaSessions::set_status_error(std::size_t id, std::optional<std::string> error) {
  std::lock_guard lock(state_->mu);
  state_->players.at(id).spec.status_error = std::move(error);
}

PlaybackStatus SimMediaSessions::status(std::size_t id) const {
  std::lock_guard lock(state_->mu);
  const auto& p = state_->players.at(id);
  return p.closed ? PlaybackStatus::Closed : p.spec.status;
}

void SimMediaSessions::close(std::size_t id) {
  std::lock_guard lock(state_->mu);
  state_->players.at(id).closed = true;
}

void SimMediaSessions::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(state_->mu);
  state_->listing_error = std::move(error);
}

std::vector<std::string> SimMediaSessions::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

Result<std::vector<std::shared_ptr<MediaSession>>> SimMediaSessions::sessions() {
  std::lock_guard lock(state_->mu);
  // A listing error takes precedence. Closed players are skipped: with players 0, 1 and 2 and
  // player 1 closed, sessions exist for 0 and 2, and ids stay valid because players only grows.
  if (state_->listing_error) return fail(*state_->listing_error);
  std::vector<std::shared_ptr<MediaSession>> out;
  for (std::size_t i = 0; i < state_->players.size(); ++i) {
    if (!state_->players[i].closed) out.push_back(std::make_shared<SimMediaSession>(state_, i));
  }
  return out;
}

}  // namespace dikto::platform::sim
