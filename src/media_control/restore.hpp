#pragma once
// Putting quieted sessions back after a dictation and keeping them there: set
// back through the handles held since the duck and by finding the sessions
// again, then watched until they stay at their levels, with what cannot be
// confirmed kept in the duck ledger. At start, what a previous run left quiet
// is repaired. Log target dikto_voice::media_control::windows_duck.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "media_control/duck.hpp"

namespace dikto::media_control {

inline constexpr auto kSettleCycleSleep = std::chrono::milliseconds(80);
inline constexpr int kSettleStableCycles = 3;
inline constexpr auto kSettleMinimum = std::chrono::milliseconds(1500);
inline constexpr auto kSettleLimit = std::chrono::seconds(4);

// Sets every held session back and empties the duck members of the snapshot;
// the entries of the sessions set back through their handles.
std::vector<LedgerEntry> unduck_held_sessions(const DuckContext& ctx, MediaPauseSnapshot& snapshot);
// True once every entry has stayed back for 3 cycles and 1.5 s; false on
// `abort`, on running out of time (the unsettled entries are saved as the
// ledger) or when the sessions cannot be listed.
bool unduck_and_settle(const DuckContext& ctx, const std::vector<LedgerEntry>& entries,
                       const std::vector<LedgerEntry>& restored, const std::function<bool()>& abort);
void restore_ledger_at_startup(const DuckContext& ctx);

// Seconds with the fraction's trailing zeros dropped: "1.5s", "4.012345678s".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace dikto::media_control
