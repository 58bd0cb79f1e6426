// One settle cycle's enumeration with the PulseAudio backend: listing the
// default sink's streams with their identifiers and volumes, against a private
// PulseAudio server (null sink) playing a few paplay streams.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "media_control/duck.hpp"
#include "platform/linux/pulse_audio_sessions.hpp"
#include "support/audio_tools.hpp"
#include "support/pulse_server.hpp"

namespace dikto::media_control {
namespace {

// Each case builds its own tone, private server and players, and state.range(0) (1 or 8 here) sets
// how many paplay streams play at once.
void BM_SettleCycleEnumeration(benchmark::State& state) {
  const auto streams = static_cast<std::size_t>(state.range(0));
  test_audio::TempDir dir;
  const auto tone = dir.path() / "tone.wav";
  // The tone lasts 120 s, so each player keeps its stream open long after the listing below first
  // sees it.
  if (test_audio::run({"sox", "-V1", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "120", "sine", "440",
                       "gain", "-30"}) != 0) {
    state.SkipWithError("sox could not make a tone");
    return;
  }
  test_audio::PrivatePulse pulse(dir.path());
  if (!pulse.ready()) {
    state.SkipWithError("PulseAudio could not start");
    return;
  }
  std::vector<pid_t> players;
  for (std::size_t i = 0; i < streams; ++i) players.push_back(test_audio::spawn({"paplay", tone.string()}));
  auto sessions = platform::linux_backend::make_pulse_audio_sessions();
  // Waits up to 100 × 50 ms = 5 s for the listing to show exactly one session per player. If it
  // never does, the timed loop still runs, and the sessions counter shows the shortfall.
  for (int i = 0; i < 100; ++i) {
    auto listed = snapshot_sessions(*sessions);
    if (listed && listed->size() == streams) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::size_t seen = 0;
  for (auto _ : state) {
    auto listed = snapshot_sessions(*sessions);
    if (!listed) {
      // A failed listing stops the loop with its error text as the skip reason, and seen keeps the
      // last good count (0 if none came).
      state.SkipWithError(listed.error().c_str());
      break;
    }
    seen = listed->size();
    benchmark::DoNotOptimize(seen);
  }
  state.counters["sessions"] = static_cast<double>(seen);
  // SIGTERM and then a blocking waitpid for each player, so no child outlives the case.
  for (pid_t p : players) {
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
}
BENCHMARK(BM_SettleCycleEnumeration)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dikto::media_control

BENCHMARK_MAIN();
