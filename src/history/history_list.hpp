#pragma once
// Reading the history back for the front end: pages of the newest history
// entries as list items, and a search over the text of the newest ones.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "history/pipeline_timing.hpp"

namespace dikto::history {

inline constexpr std::uint32_t kDefaultHistoryPage = 50;

// One history list item. JSON keys are the field names, in this order.
struct HistoryEntry {
  std::string id;
  std::string text;
  time::Instant created_at;
  std::string mode;      // "dictation" when the column is NULL
  std::string language;  // "auto" when the column is NULL
  std::optional<std::uint32_t> duration_ms;  // written as null when absent
  std::optional<std::string> target_app;     // written as null when absent
  // Left out of the JSON when absent (or empty, for context_sources):
  std::optional<std::string> stt_mode;
  std::optional<std::uint32_t> word_count;
  std::optional<std::uint32_t> stt_latency_ms;
  std::optional<std::string> stt_provider;
  std::optional<std::string> active_mode_id;
  std::optional<std::string> active_mode_name;
  std::optional<bool> improve_active;
  std::vector<std::string> context_sources;  // source ids
  std::optional<bool> auto_activated;
  std::optional<bool> fidelity_flag;
  std::optional<std::string> pipeline_timing;  // the stored JSON text, as a string

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// The history entries newest first, `limit` (default 50) from `offset`
// (default 0). Counters outside 0..4294967295 are absent; an unreadable
// created_at reads as `clock`'s now. A column of the wrong type fails the
// whole call (no partial list).
Result<std::vector<HistoryEntry>> get_history(const std::filesystem::path& dir, std::optional<std::uint32_t> limit,
                                              std::optional<std::uint32_t> offset,
                                              const time::Clock& clock = time::system_clock());

// The newest kMaxHistoryEntries entries whose text contains the trimmed query,
// both fully lower-cased (so letter case is ignored, accents are not); an
// empty query keeps every one. Only the text is searched.
Result<std::vector<HistoryEntry>> search_history(const std::filesystem::path& dir, std::string_view query,
                                                 const time::Clock& clock = time::system_clock());

// A stored context_sources value: a JSON array of source records, or of
// source id strings. Records with a blank id are dropped; anything else
// unreadable gives the empty list.
std::vector<pipeline_timing::ContextSourceSnap> parse_context_sources(const std::optional<std::string>& stored);
std::vector<std::string> context_source_ids(const std::optional<std::string>& stored);

// The compact JSON of one item and of a list of items.
std::string history_entry_json(const HistoryEntry& entry);
std::string history_list_json(const std::vector<HistoryEntry>& entries);

}  // namespace dikto::history
