#pragma once
// Pure rules over ledger entries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media_control/ledger_entry.hpp"

namespace dikto::media_control {

inline constexpr std::size_t kLedgerMergeCap = 32;

// All new entries in order, then each old entry that duplicates none already
// taken (same non-empty session id, same non-zero pid, or its non-empty
// app_name equal ignoring ASCII case) while fewer than 32 are taken.
std::vector<LedgerEntry> merge_ledger_entries(const std::vector<LedgerEntry>& new_entries,
                                              const std::vector<LedgerEntry>& old_entries);

// The largest recorded volume among the entries that match the session by
// identifier, process id or application name (no test takes precedence).
std::optional<float> find_ledger_baseline(const std::vector<LedgerEntry>& entries, std::string_view session_id,
                                          std::uint32_t pid, std::string_view app_name);

// The application's name in a session identifier: what follows the first "|",
// before the first "%b" (else "%B"), after the last backslash or slash,
// trimmed. "pulse|/usr/bin/paplay%b3" gives "paplay".
std::string app_name_from_path(std::string_view identifier);

}  // namespace dikto::media_control
