#pragma once
// In-process audio sessions for tests: scripted streams with a volume that
// appear, close, fail to be read or set, or put their own volume back after
// every change. Every volume change made through a handle is recorded.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_sessions.hpp"

namespace dikto::platform::sim {

struct SimSessionSpec {
  std::string identifier;
  std::uint32_t pid = 0;
  float volume = 1.0f;
  bool expired = false;
  std::optional<std::string> volume_control_error;  // no volume handle
  std::optional<std::string> read_error;            // reading the volume fails
  std::optional<std::string> set_error;             // setting the volume fails
  // The application sets this level again right after every change made to it.
  std::optional<float> resets_to;
};

class SimAudioSessions final : public AudioSessions {
 public:
  SimAudioSessions();
  ~SimAudioSessions() override;

  std::size_t add_session(SimSessionSpec spec);
  // The session leaves the list. Handles kept from before still accept a new
  // volume (without effect) unless `handles_fail` is set.
  void close(std::size_t id, bool handles_fail = false);
  // The application or the user changes the volume.
  void set_volume(std::size_t id, float volume);
  void change(std::size_t id, SimSessionSpec spec);
  float volume(std::size_t id) const;
  void fail_listing(std::optional<std::string> error);
  std::size_t listings() const;
  // "<identifier> -> <level>" for every successful change, in order.
  std::vector<std::string> changes() const;

  Result<std::vector<std::shared_ptr<AudioSession>>> sessions() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dikto::platform::sim
