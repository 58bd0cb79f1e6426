/*
 * Quiets other applications' audio sessions to 15 % of their level and sets them back.
 * duck_other_sessions first restores what the stored ledger names. It then skips the system,
 * expired, own and descendant sessions, derives each remaining session's baseline from its live
 * volume and the ledger, and writes the quieted level. Finally it saves the new entries merged
 * over the stored ones, while the snapshot keeps their volume handles. unduck_sessions matches a
 * fresh enumeration against the entries. The quiet-level helpers recognise volumes equal to a
 * baseline times a power of 0.15, the marks of one or more earlier ducks.
 */
#include "media_control/duck.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "media_control/decision.hpp"
#include "media_control/duck_ledger.hpp"

namespace dikto::media_control {
namespace {

constexpr std::string_view kTarget = "dikto_voice::media_control::windows_duck";
constexpr int kMaxGenerations = 8;

// The first entry that names the session: by identifier whatever its state;
// otherwise, for a live session, by process or name when it sits at a quiet
// level of that entry's volume.
std::optional<float> volume_to_restore(const SessionSnapshot& s, const std::vector<LedgerEntry>& entries) {
  // An identifier match wins over the other tests and applies even to an expired session.
  for (const auto& e : entries) {
    if (!e.session_id.empty() && e.session_id == s.session_id) return e.original_volume;
  }
  if (s.expired) return std::nullopt;
  for (const auto& e : entries) {
    const bool same = (e.pid != 0 && e.pid == s.pid) ||
                      (!e.app_name.empty() && !s.app_name.empty() && text::equals_ascii_ci(e.app_name, s.app_name));
    const float v = e.original_volume;
    // A process or name match needs a recorded level above 0.001 and a live level more than 0.02
    // from it at one of its quiet levels: with 0.8 recorded and 0.12 live, 0.15 × 0.8 = 0.12
    // matches and 0.8 is restored.
    if (same && v > 0.001f && std::abs(v - s.volume) > 0.02f && looks_quieted_from(s.volume, v)) return v;
  }
  return std::nullopt;
}

}  // namespace

SettleClock SettleClock::system() {
  return {[] { return std::chrono::steady_clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

const std::array<float, 6>& quiet_levels() {
  static const std::array<float, 6> levels = [] {
    std::array<float, 6> out{};
    // Computed in double and rounded once: 0.15, 0.0225, 0.003375 and onward.
    for (int k = 1; k <= 6; ++k) out[k - 1] = static_cast<float>(std::pow(static_cast<double>(kDuckFactor), k));
    return out;
  }();
  return levels;
}

bool looks_quieted_from(float live, float baseline) {
  const float m = std::min(baseline, 1.0f);
  const auto& q = quiet_levels();
  auto level = [&](std::size_t k) { return std::clamp(q[k] * m, 0.0f, 1.0f); };
  // Baselines above 1 scale as 1. The first level gets a wide 0.08 tolerance and is tested even at
  // zero: a baseline of 0.4 gives 0.06, so a live 0 matches. Deeper levels need a positive live
  // volume within 0.01.
  if (std::abs(live - level(0)) < 0.08f) return true;
  if (live <= 0) return false;
  for (std::size_t k = 1; k < q.size(); ++k) {
    if (std::abs(live - level(k)) <= 0.01f) return true;
  }
  return false;
}

bool looks_already_ducked(float live, bool ledger_has_baseline) {
  if (ledger_has_baseline) return false;
  if (std::abs(live - 1.0f) <= 0.02f) return false;
  const auto& q = quiet_levels();
  if (std::abs(live - q[0]) < 0.08f) return true;
  if (live <= 0) return false;
  // Together with the first test, this treats as ducked any volume between 0.07 and 0.23 and any
  // positive one up to about 0.032, where the deeper levels' 0.01 bands overlap.
  return std::any_of(q.begin() + 1, q.end(), [&](float level) { return std::abs(live - level) <= 0.01f; });
}

float resolve_baseline_volume(float live, std::optional<float> ledger) {
  const float l = std::clamp(live, 0.0f, 1.5f);
  if (!ledger) return l;
  const float b = *ledger;
  // A recorded level clearly above the live one is kept, so a session found at 0.12 with 0.8
  // recorded keeps 0.8.
  if (b > l + 0.02f) return std::clamp(b, 0.0f, 1.5f);
  if (b <= 0.001f || std::abs(l - b) <= 0.02f) return l;
  // Here the live level is more than 0.02 above the recorded one. It becomes the baseline unless
  // it sits at a quiet level of the record, so a live 0.9 over a recorded 0.5 gives 0.9.
  return looks_quieted_from(l, b) ? std::clamp(b, 0.0f, 1.5f) : l;
}

bool is_own_process_path(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  std::string_view stem = trimmed;
  if (stem.size() > 3 && (stem.ends_with(".exe") || stem.ends_with(".EXE"))) stem.remove_suffix(4);
  if (text::equals_ascii_ci(stem, "dikto") || text::equals_ascii_ci(stem, "dikto-voice")) return true;
  const std::string lower = text::to_ascii_lower(trimmed);
  for (std::string_view part : {"\\dikto\\dikto", "/dikto/dikto", "\\dikto-voice\\", "/dikto-voice/"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

bool is_descendant_process(std::uint32_t pid, std::uint32_t own, const platform::ProcessParents& parents) {
  if (own == 0 || parents.empty()) return false;
  std::uint32_t current = pid;
  for (int step = 0; step < kMaxGenerations; ++step) {
    const auto it = parents.find(current);
    // The walk stops at an unknown process, a zero parent or a self-parent, after at most 8 steps:
    // 300 with parent 200 with parent `own` is found on the second step.
    if (it == parents.end() || it->second == 0 || it->second == current) return false;
    current = it->second;
    if (current == own) return true;
  }
  return false;
}

Result<std::vector<SessionSnapshot>> snapshot_sessions(platform::AudioSessions& sessions) {
  auto list = sessions.sessions();
  if (!list) return fail(list.error());
  std::vector<SessionSnapshot> out;
  out.reserve(list->size());
  for (auto& session : *list) {
    SessionSnapshot s;
    s.expired = session->expired();
    auto volume = session->volume_control();
    if (!volume) continue;
    auto level = (*volume)->volume();
    if (!level) continue;
    s.volume = *level;
    s.session_id = session->identifier();
    s.app_name = app_name_from_path(s.session_id);
    s.pid = session->process_id();
    s.session_control = std::move(session);
    out.push_back(std::move(s));
  }
  return out;
}

void duck_other_sessions(const DuckContext& ctx, MediaPauseSnapshot& snapshot) {
  const std::vector<LedgerEntry> ledger = load_ledger(ctx.folder);
  // Sessions an earlier run left quiet go back to their levels before they are measured.
  if (!ledger.empty()) unduck_sessions(ctx, ledger);
  const std::uint32_t own = ctx.processes.own_process_id();
  const platform::ProcessParents parents = ctx.processes.parent_map();

  auto list = ctx.sessions.sessions();
  if (!list) {
    log::warn(kTarget, "Failed to quiet other apps: {}", list.error());
    return;
  }
  log::debug(kTarget, "WASAPI duck scan: {} session(s)", list->size());
  std::vector<LedgerEntry> fresh;
  std::vector<HeldSession> held;
  for (auto& session : *list) {
    const bool expired = session->expired();
    const std::uint32_t pid = session->process_id();
    if (pid == 0 || pid == own || expired) {
      log::debug(kTarget, "WASAPI duck skip: pid={} system={} expired={}", pid, pid == 0, expired);
      continue;
    }
    const std::string id = session->identifier();
    const std::string app = app_name_from_path(id);
    if (is_own_process_path(app) || is_own_process_path(id) || is_descendant_process(pid, own, parents)) {
      log::debug(kTarget, "WASAPI duck skip own/child audio: pid={} app={}", pid, app);
      continue;
    }
    auto volume = session->volume_control();
    if (!volume) {
      log::debug(kTarget, "WASAPI duck: cast ISimpleAudioVolume failed for pid={}: {}", pid, volume.error());
      continue;
    }
    auto read = (*volume)->volume();
    if (!read) {
      log::debug(kTarget, "WASAPI duck: GetMasterVolume failed for pid={}: {}", pid, read.error());
      continue;
    }
    const float live = *read;
    const std::optional<float> recorded = find_ledger_baseline(ledger, id, pid, app);
    // A session at a duck level with no record is left alone rather than recorded with a quieted
    // baseline.
    if (looks_already_ducked(live, recorded.has_value())) {
      log::debug(kTarget, "WASAPI duck hold: pid={} app={} volume {:.4f} already at duck floor without a baseline", pid,
                 app, live);
      continue;
    }
    const float baseline = resolve_baseline_volume(live, recorded);
    // The baseline is capped at 1 before scaling: a recorded 1.2 gives 0.15, and 0.6 gives 0.09.
    const float target = std::clamp(std::clamp(baseline, 0.0f, 1.0f) * kDuckFactor, 0.0f, 1.0f);
    // Target and baseline differ by less than 0.001 only when the baseline is below about 0.0012.
    if (std::abs(target - baseline) < 0.001f) continue;  // a silent session
    // A session already at the target is not written again but is still recorded.
    if (std::abs(target - live) >= 0.001f) {
      if (auto set = (*volume)->set_volume(target); !set) {
        log::debug(kTarget, "WASAPI duck: SetMasterVolume failed for pid={}: {}", pid, set.error());
        continue;
      }
    }
    log::debug(kTarget, "WASAPI duck: pid={} app={} volume {:.2f} (live {:.2f}) -> {:.2f}", pid, app, baseline, live,
               target);
    fresh.push_back({id, pid, baseline, app});
    held.push_back({id, app, std::move(*volume), pid, baseline});
  }
  // Stored entries for sessions not seen now stay in the ledger while fewer than 32 are taken, so
  // a later restore still finds them; only this pass's sessions are held.
  std::vector<LedgerEntry> merged = merge_ledger_entries(fresh, ledger);
  // With nothing new and nothing stored, the snapshot is left untouched and no file is written.
  if (merged.empty()) {
    log::debug(kTarget, "WASAPI duck: no eligible sessions");
    return;
  }
  log::info(kTarget, "Quieted {} other audio session(s) for dictation", merged.size());
  save_ledger(ctx.folder, merged);
  snapshot.ledger_entries = std::move(merged);
  snapshot.held_sessions = std::move(held);
  snapshot.ducked = true;
}

std::size_t unduck_sessions(const DuckContext& ctx, const std::vector<LedgerEntry>& entries) {
  if (entries.empty()) return 0;
  auto sessions = snapshot_sessions(ctx.sessions);
  if (!sessions) {
    log::warn(kTarget, "WASAPI unduck: enumerate failed: {}", sessions.error());
    return 0;
  }
  std::size_t count = 0;
  for (const auto& s : *sessions) {
    // Sessions the entries do not name, and those whose volume handle cannot be had again, are
    // skipped silently; only successful writes are counted.
    const auto level = volume_to_restore(s, entries);
    if (!level) continue;
    auto volume = s.session_control->volume_control();
    if (!volume) continue;
    if (auto set = (*volume)->set_volume(*level); !set) {
      log::debug(kTarget, "WASAPI unduck: SetMasterVolume failed for pid={}: {}", s.pid, set.error());
      continue;
    }
    log::debug(kTarget, "WASAPI unduck: pid={} app={} volume -> {:.2f}", s.pid, s.app_name, *level);
    ++count;
  }
  return count;
}

}  // namespace dikto::media_control
