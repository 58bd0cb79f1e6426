/*
 * Pure matching rules that tie ledger entries to audio sessions by identifier, process id or
 * ASCII-case-insensitive application name: merging a new duck's entries over the stored ones,
 * picking a session's recorded volume, and cutting an application name out of a session
 * identifier.
 */
#include "media_control/decision.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace dikto::media_control {

std::vector<LedgerEntry> merge_ledger_entries(const std::vector<LedgerEntry>& new_entries,
                                              const std::vector<LedgerEntry>& old_entries) {
  std::vector<LedgerEntry> merged = new_entries;
  // The name test looks only at the old entry's name, so an old entry with an empty name can still
  // match by identifier or pid.
  auto duplicates = [](const LedgerEntry& taken, const LedgerEntry& old) {
    return (!taken.session_id.empty() && taken.session_id == old.session_id) ||
           (taken.pid != 0 && taken.pid == old.pid) ||
           (!old.app_name.empty() && text::equals_ascii_ci(old.app_name, taken.app_name));
  };
  for (const auto& old : old_entries) {
    // The cap stops only old entries; new entries are all kept, so 40 new entries give 40 and no
    // old ones.
    if (merged.size() >= kLedgerMergeCap) break;
    const bool dup = std::any_of(merged.begin(), merged.end(), [&](const auto& t) { return duplicates(t, old); });
    if (!dup) merged.push_back(old);
  }
  return merged;
}

std::optional<float> find_ledger_baseline(const std::vector<LedgerEntry>& entries, std::string_view session_id,
                                          std::uint32_t pid, std::string_view app_name) {
  std::optional<float> best;
  for (const auto& e : entries) {
    const bool match = (!e.session_id.empty() && e.session_id == session_id) || (e.pid != 0 && e.pid == pid) ||
                       (!app_name.empty() && text::equals_ascii_ci(app_name, e.app_name));
    // Several matches keep the highest volume: entries at 0.3 and 0.7 give 0.7.
    if (match && (!best || e.original_volume > *best)) best = e.original_volume;
  }
  return best;
}

std::string app_name_from_path(std::string_view identifier) {
  std::string_view s = text::trim(identifier);
  if (const auto bar = s.find('|'); bar != std::string_view::npos) s.remove_prefix(bar + 1);
  if (const auto b = s.find("%b"); b != std::string_view::npos) {
    s = s.substr(0, b);
  } else if (const auto upper = s.find("%B"); upper != std::string_view::npos) {
    s = s.substr(0, upper);
  }
  if (const auto sep = s.find_last_of("\\/"); sep != std::string_view::npos) s.remove_prefix(sep + 1);
  return std::string(text::trim(s));
}

}  // namespace dikto::media_control
