#pragma once
// Quieting every other application's audio session on the default output to
// 15 % of its level while the user dictates, and the restore pass that finds
// the recorded sessions again and sets them back. Runs on the media-control
// worker thread only. Log target dikto_voice::media_control::windows_duck.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "media_control/snapshot.hpp"
#include "platform/audio_sessions.hpp"
#include "platform/process_table.hpp"

namespace dikto::media_control {

inline constexpr float kDuckFactor = 0.15f;

// The settle poll's clock and sleep (monotonic); tests drive their own.
struct SettleClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  static SettleClock system();
};

// What the duck and restore passes work on.
struct DuckContext {
  platform::AudioSessions& sessions;
  platform::ProcessTable& processes;
  SettleClock clock;
  // The configuration folder, where the duck ledger is kept.
  std::filesystem::path folder;
};

// One session as an enumeration saw it.
struct SessionSnapshot {
  std::shared_ptr<platform::AudioSession> session_control;
  std::string session_id;
  std::string app_name;
  std::uint32_t pid = 0;
  float volume = 0;
  bool expired = false;
};

// 0.15 to the powers 1 to 6, each rounded once to single precision.
const std::array<float, 6>& quiet_levels();

// The live volume sits at one of the quiet levels of this baseline.
bool looks_quieted_from(float live, float baseline);
// Without a recorded baseline, the live volume looks like an earlier duck's.
bool looks_already_ducked(float live, bool ledger_has_baseline);
// The level to remember for a session: its live level, or the recorded one
// when the session is clearly below it or sits at a quiet level of it.
float resolve_baseline_volume(float live, std::optional<float> ledger);
// The text names this program ("dikto", "dikto-voice", with ".exe") or a
// path inside its installation folder.
bool is_own_process_path(std::string_view text);
// The process is below `own` within 8 generations.
bool is_descendant_process(std::uint32_t pid, std::uint32_t own, const platform::ProcessParents& parents);

// Every session of the default output, the program's own and expired ones
// included. Sessions whose volume cannot be read are left out.
Result<std::vector<SessionSnapshot>> snapshot_sessions(platform::AudioSessions& sessions);

// Quiets the other sessions and records them in the snapshot and the ledger.
void duck_other_sessions(const DuckContext& ctx, MediaPauseSnapshot& snapshot);
// Sets the sessions named by the entries back; the number set back.
std::size_t unduck_sessions(const DuckContext& ctx, const std::vector<LedgerEntry>& entries);

}  // namespace dikto::media_control
