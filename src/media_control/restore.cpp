/*
 * Puts quieted audio sessions back at their recorded levels and confirms they stay there.
 * unduck_held_sessions sets each session back through the handle kept since the duck and returns
 * the ones it set. unduck_and_settle then keeps reapplying the ledger and polls until every entry
 * reads as settled or time runs out. restore_ledger_at_startup runs that same settle over a ledger
 * left by an earlier run.
 */
#include "media_control/restore.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "media_control/duck_ledger.hpp"

namespace dikto::media_control {
namespace {

constexpr std::string_view kRestoreTarget = "dikto_voice::media_control::windows_duck";

// Entries match when any one key agrees: a non-empty session id, a nonzero pid, or a non-empty app
// name compared without ASCII case.
bool same_session(const LedgerEntry& a, const LedgerEntry& b) {
  return (!a.session_id.empty() && a.session_id == b.session_id) || (a.pid != 0 && a.pid == b.pid) ||
         (!a.app_name.empty() && text::equals_ascii_ci(a.app_name, b.app_name));
}

// Whether the entry still needs watching against this enumeration.
bool unsettled(const LedgerEntry& e, const std::vector<SessionSnapshot>& sessions,
               const std::vector<LedgerEntry>& restored) {
  bool live_match = false;
  for (const auto& s : sessions) {
    const bool by_id = !e.session_id.empty() && s.session_id == e.session_id;
    const bool by_process = !s.expired && ((e.pid != 0 && s.pid == e.pid) ||
                                           (!e.app_name.empty() && !s.app_name.empty() &&
                                            text::equals_ascii_ci(s.app_name, e.app_name)));
    if (!by_id && !by_process) continue;
    // Still quiet: differs from the baseline and sits at one of its quiet levels.
    if (e.original_volume > 0.001f && std::abs(s.volume - e.original_volume) > 0.02f &&
        looks_quieted_from(s.volume, e.original_volume)) {
      // A baseline at or below 0.001 is never judged quiet. Example: a baseline of 0.8 read back
      // at 0.2 differs by 0.6, beyond the 0.02 tolerance, so the entry is unsettled if
      // looks_quieted_from accepts it, whatever the other matches show.
      return true;
    }
    // Expired sessions can match by id, but they never count as a live match.
    live_match = live_match || !s.expired;
  }
  if (live_match) return false;
  // Gone, but set back through its held handle before it went.
  return std::none_of(restored.begin(), restored.end(), [&](const LedgerEntry& r) { return same_session(e, r); });
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const auto total = elapsed.count();
  // The remainder is padded to nine digits before the zeros are trimmed. 1'500'000'000 ns gives
  // "500000000", then "5", so "1.5s". 2'000'000'000 ns trims to nothing and prints "2s".
  std::string fraction = fmt::format("{:09}", total % 1'000'000'000);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? fmt::format("{}s", total / 1'000'000'000)
                          : fmt::format("{}.{}s", total / 1'000'000'000, fraction);
}

std::vector<LedgerEntry> unduck_held_sessions(const DuckContext& ctx, MediaPauseSnapshot& snapshot) {
  if (!snapshot.ducked && snapshot.ledger_entries.empty() && snapshot.held_sessions.empty()) return {};
  const std::vector<LedgerEntry> entries = std::move(snapshot.ledger_entries);
  std::vector<HeldSession> held = std::move(snapshot.held_sessions);
  snapshot.ledger_entries.clear();
  snapshot.held_sessions.clear();
  snapshot.ducked = false;

  std::vector<LedgerEntry> restored;
  for (auto& h : held) {
    // A baseline outside 0..1 is pulled into range: 1.3 is set as 1.0.
    const float level = std::clamp(h.baseline_volume, 0.0f, 1.0f);
    auto set = h.volume_control ? h.volume_control->set_volume(level) : Status(fail("no volume handle"));
    if (!set) {
      log::debug(kRestoreTarget, "WASAPI unduck (held COM) failed for pid={} app={}: {}", h.pid, h.app_name, set.error());
    } else {
      log::debug(kRestoreTarget, "WASAPI unduck (held COM): pid={} app={} volume -> {:.2f}", h.pid, h.app_name, level);
      // Only sessions set without error are returned; unduck_and_settle uses them to excuse
      // sessions that vanish later.
      restored.push_back({h.session_id, h.pid, level, h.app_name});
    }
    h.volume_control.reset();
  }
  const std::size_t by_enumeration = unduck_sessions(ctx, entries);
  // Both paths may count the same session, so the larger count is logged rather than the sum.
  const std::size_t n = std::max(by_enumeration, restored.size());
  if (n > 0) log::info(kRestoreTarget, "Restored volume for {} quieted session(s) after dictation", n);
  return restored;
}

bool unduck_and_settle(const DuckContext& ctx, const std::vector<LedgerEntry>& entries,
                       const std::vector<LedgerEntry>& restored, const std::function<bool()>& abort) {
  if (entries.empty()) return true;
  const auto start = ctx.clock.now();
  int stable = 0;
  auto aborted = [&] {
    if (!abort()) return false;
    log::debug(kRestoreTarget, "WASAPI unduck: aborting settle poll due to new dictation pause");
    return true;
  };
  for (;;) {
    // The abort is checked before reapplying and again after the sleep, so a new pause stops the
    // poll without further volume writes.
    if (aborted()) return false;
    unduck_sessions(ctx, entries);
    ctx.clock.sleep(kSettleCycleSleep);
    if (aborted()) return false;
    auto sessions = snapshot_sessions(ctx.sessions);
    // A failed enumeration is retried until kSettleLimit, then the poll gives up without rewriting
    // the ledger. A failure does not reset the stable count.
    if (!sessions) {
      log::debug(kRestoreTarget, "WASAPI unduck: enumerate failed during poll: {}", sessions.error());
      const auto elapsed = ctx.clock.now() - start;
      if (elapsed >= kSettleLimit) {
        log::warn(kRestoreTarget, "WASAPI unduck: could not enumerate sessions after {}; leaving duck ledger",
                  format_elapsed(elapsed));
        return false;
      }
      continue;
    }
    std::vector<LedgerEntry> still_quiet;
    for (const auto& e : entries) {
      if (unsettled(e, *sessions, restored)) still_quiet.push_back(e);
    }
    // The snapshot's session objects are not needed any longer.
    sessions->clear();
    const auto elapsed = ctx.clock.now() - start;
    if (still_quiet.empty()) {
      ++stable;
      // Both conditions are needed. Three clean cycles of 80 ms sleep can pass in about a quarter
      // second, and polling then goes on until 1.5 s.
      if (stable >= kSettleStableCycles && elapsed >= kSettleMinimum) {
        log::debug(kRestoreTarget, "WASAPI unduck: settled after {}", format_elapsed(elapsed));
        return true;
      }
      // At the 4 s limit a clean last cycle counts as settled, even without 3 clean cycles in a
      // row.
      if (stable < kSettleStableCycles && elapsed >= kSettleLimit) return true;
      continue;
    }
    if (elapsed >= kSettleLimit) {
      log::warn(kRestoreTarget, "WASAPI unduck: {} of {} session(s) unsettled after {}; retaining in duck ledger",
                still_quiet.size(), entries.size(), format_elapsed(elapsed));
      // Only the entries still quiet are saved as the ledger.
      save_ledger(ctx.folder, still_quiet);
      return false;
    }
    stable = 0;
  }
}

void restore_ledger_at_startup(const DuckContext& ctx) {
  const std::vector<LedgerEntry> entries = load_ledger(ctx.folder);
  if (entries.empty()) {
    // Unreadable, unparsable, of another version or empty: nothing to restore.
    if (ledger_exists(ctx.folder)) clear_ledger(ctx.folder);
    return;
  }
  log::info(kRestoreTarget, "Startup quiet restore: attempting to restore {} session volume(s)", entries.size());
  // No restored entries excuse vanished sessions here, and nothing aborts the poll.
  if (unduck_and_settle(ctx, entries, {}, [] { return false; })) {
    clear_ledger(ctx.folder);
    log::info(kRestoreTarget, "Startup quiet restore: volumes settled");
  } else {
    log::warn(kRestoreTarget, "Startup quiet restore: leaving duck ledger (sessions still quiet or unmatched)");
  }
}

}  // namespace dikto::media_control
