/*
 * Runs a PulseAudio daemon of the test's own in the given folder, points this process's
 * environment at its socket, and waits until `pactl` can reach it. The destructor ends that
 * daemon, and `keep_alsa_plugins` loads the ALSA plugins again so they stay mapped.
 */
#include "support/pulse_server.hpp"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/audio_tools.hpp"

// The sound libraries keep small allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libasound\nleak:libjack\nleak:libpulse\nleak:libportaudio\n";
}

namespace dikto::test_audio {

PrivatePulse::PrivatePulse(const std::filesystem::path& dir) : dir_(dir) {
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  const std::string socket = (dir / "native").string();
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--log-target=stderr", "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                "-L", "module-null-sink sink_name=dikto_sink rate=48000"},
               (dir / "pulse.log").string());
  // Set only after the spawn, so the `pactl` probes below and every later client in this process
  // talk to the private socket.
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  // Polls up to 50 times, 100 ms apart, about 5 s in all; a failed spawn (`pid_` not positive)
  // skips the loop and leaves `ready_` false.
  for (int i = 0; pid_ > 0 && i < 50 && !ready_; ++i) {
    ready_ = run({"pactl", "info"}) == 0;
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

PrivatePulse::~PrivatePulse() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaping the daemon keeps it from lingering as a zombie after the test.
  waitpid(pid_, &status, 0);
}

// The daemon's whole log so far; empty when `pulse.log` does not exist.
std::string PrivatePulse::log() const {
  std::ifstream in(dir_ / "pulse.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void keep_alsa_plugins() {
  std::error_code ec;
  // The error_code form gives no entries instead of throwing when the folder is missing;
  // RTLD_NODELETE keeps each library mapped after its last dlclose.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/alsa-lib", ec))
    dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace dikto::test_audio
