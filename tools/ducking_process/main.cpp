// A test helper: a process that quiets the other applications' PulseAudio
// streams as a dictation would, then waits to be killed, so that a test can
// end it mid-dictation. Exit status 1 when the duck did not happen.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "config/paths.hpp"
#include "media_control/duck_ledger.hpp"
#include "media_control/session_operations.hpp"
#include "media_control/worker.hpp"
#include "platform/linux/proc_process_table.hpp"
#include "platform/linux/pulse_audio_sessions.hpp"
#include "platform/sim/sim_media_sessions.hpp"

int main() {
  using namespace dikto;
  // The configuration folder of the environment, as the application's own.
  const auto dir = config::config_dir();
  if (!dir) return 1;
  auto worker = media_control::spawn_worker(
      std::make_shared<media_control::SessionOperations>(std::make_shared<platform::sim::SimMediaSessions>(),
                                                         platform::linux_backend::make_pulse_audio_sessions(),
                                                         platform::linux_backend::make_proc_process_table()),
      *dir);
  if (!worker || !media_control::request_pause(*worker, false, true)) return 1;
  for (int i = 0; i < 200 && !media_control::ledger_exists(*dir); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!media_control::ledger_exists(*dir)) return 1;
  for (;;) pause();
}
