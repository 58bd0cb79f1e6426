#pragma once
// A PulseAudio server of the test's own, in user mode, with one null sink
// ("dikto_sink", 48 kHz) whose monitor is the default source. The process's
// XDG_RUNTIME_DIR, HOME and PULSE_SERVER point at it from then on.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace dikto::test_audio {

class PrivatePulse {
 public:
  explicit PrivatePulse(const std::filesystem::path& dir);
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::string log() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// ALSA unloads its plugins when PortAudio stops, which would leave the leak
// checker's frames without a name; loading them once more keeps them. (The
// sound libraries' own process-long allocations are suppressed by this
// support library.)
void keep_alsa_plugins();

}  // namespace dikto::test_audio
