/*
 * Simulates a set of audio sessions for tests, all reading and writing one shared State guarded by
 * a single mutex. The test adds sessions and gets back an index that stays valid because entries
 * are never removed; closing only flags them. sessions() hands out fresh SimSession objects for
 * each open entry, and volume_control() hands out SimVolume objects. Both kinds hold the State by
 * shared_ptr and look their entry up by index on every call, so later changes made by the test
 * show through handles taken earlier.
 */
#include "platform/sim/sim_audio_sessions.hpp"

#include <fmt/format.h>

namespace dikto::platform::sim {

struct SimAudioSessions::State {
  // Per-session entry; closed and handles_fail start false when add_session builds it from a spec
  // alone.
  struct Session {
    SimSessionSpec spec;
    bool closed = false;
    bool handles_fail = false;
  };
  mutable std::mutex mu;
  std::vector<Session> sessions;
  std::optional<std::string> listing_error;
  // Counts every call to sessions(), including the ones that fail.
  std::size_t listings = 0;
  std::vector<std::string> changes;
};

namespace {

using State = SimAudioSessions::State;

class SimVolume final : public SessionVolume {
 public:
  SimVolume(std::shared_ptr<State> state, std::size_t id) : state_(std::move(state)), id_(id) {}
  Result<float> volume() override {
    std::lock_guard lock(state_->mu);
    const auto& s = state_->sessions[id_];
    // A closed session still reports its last volume here; only read_error makes the read fail.
    if (s.spec.read_error) return fail(*s.spec.read_error);
    return s.spec.volume;
  }
  Status set_volume(float level) override {
    std::lock_guard lock(state_->mu);
    auto& s = state_->sessions[id_];
    // set_error is checked before the closed flag, so it wins even on a closed session.
    if (s.spec.set_error) return fail(*s.spec.set_error);
    if (s.closed) {
      if (s.handles_fail) return fail("The session has ended");
      return ok();
    }
    // The requested level is logged even when resets_to then overrides it: with resets_to 0.5, a
    // request of 0.2 logs "<id> -> 0.2" but leaves the volume at 0.5.
    state_->changes.push_back(fmt::format("{} -> {}", s.spec.identifier, level));
    s.spec.volume = s.spec.resets_to.value_or(level);
    return ok();
  }

 private:
  std::shared_ptr<State> state_;
  std::size_t id_;
};

class SimSession final : public AudioSession {
 public:
  SimSession(std::shared_ptr<State> state, std::size_t id) : state_(std::move(state)), id_(id) {}
  std::string identifier() override {
    std::lock_guard lock(state_->mu);
    return state_->sessions[id_].spec.identifier;
  }
  std::uint32_t process_id() override {
    std::lock_guard lock(state_->mu);
    return state_->sessions[id_].spec.pid;
  }
  bool expired() override {
    std::lock_guard lock(state_->mu);
    // A closed session counts as expired even if its spec does not say so.
    return state_->sessions[id_].spec.expired || state_->sessions[id_].closed;
  }
  Result<std::shared_ptr<SessionVolume>> volume_control() override {
    std::lock_guard lock(state_->mu);
    const auto& s = state_->sessions[id_];
    if (s.spec.volume_control_error) return fail(*s.spec.volume_control_error);
    return std::make_shared<SimVolume>(state_, id_);
  }

 private:
  std::shared_ptr<State> state_;
  std::size_t id_;
};

}  // namespace

SimAudioSessions::SimAudioSessions() : state_(std::make_shared<State>()) {}
SimAudioSessions::~SimAudioSessions() = default;

std::size_t SimAudioSessions::add_session(SimSessionSpec spec) {
  std::lock_guard lock(state_->mu);
  state_->sessions.push_back({std::move(spec)});
  // The returned index is the session's position, which never shifts because sessions are only
  // appended.
  return state_->sessions.size() - 1;
}

void SimAudioSessions::close(std::size_t id, bool handles_fail) {
  std::lock_guard lock(state_->mu);
  // Uses at(), so an unknown id throws; a second close overwrites handles_fail.
  state_->sessions.at(id).closed = true;
  state_->sessions.at(id).handles_fail = handles_fail;
}

void SimAudioSessions::set_volume(std::size_t id, float volume) {
  std::lock_guard lock(state_->mu);
  state_->sessions.at(id).spec.volume = volume;
}

void SimAudioSessions::change(std::size_t id, SimSessionSpec spec) {
  std::lock_guard lock(state_->mu);
  // Replaces the whole spec, identifier and pid included, but keeps the closed state.
  state_->sessions.at(id).spec = std::move(spec);
}

float SimAudioSessions::volume(std::size_t id) const {
  std::lock_guard lock(state_->mu);
  return state_->sessions.at(id).spec.volume;
}

void SimAudioSessions::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(state_->mu);
  state_->listing_error = std::move(error);
}

std::size_t SimAudioSessions::listings() const {
  std::lock_guard lock(state_->mu);
  return state_->listings;
}

std::vector<std::string> SimAudioSessions::changes() const {
  std::lock_guard lock(state_->mu);
  return state_->changes;
}

Result<std::vector<std::shared_ptr<AudioSession>>> SimAudioSessions::sessions() {
  std::lock_guard lock(state_->mu);
  // Counted before the error check, so failed listings are included.
  ++state_->listings;
  if (state_->listing_error) return fail(*state_->listing_error);
  std::vector<std::shared_ptr<AudioSession>> out;
  for (std::size_t i = 0; i < state_->sessions.size(); ++i) {
    // Closed sessions are left out; each listing builds new handle objects over the same entries.
    if (!state_->sessions[i].closed) out.push_back(std::make_shared<SimSession>(state_, i));
  }
  return out;
}

}  // namespace dikto::platform::sim
