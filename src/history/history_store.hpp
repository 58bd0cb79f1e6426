#pragma once
// The history store: a finished dictation becomes one history entry, and the
// history is kept within its count and age limits. Operations that take no
// connection open their own with open_db(dir) in the configuration folder
// `dir`; the prunes use the caller's.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "history/app_info.hpp"
#include "history/pipeline_timing.hpp"

namespace dikto::history {

// At most this many history entries are kept; the history search looks at the
// newest this many.
inline constexpr std::int64_t kMaxHistoryEntries = 1000;

inline constexpr std::string_view kHistoryLogTarget = "dikto_voice::history";

// The dictation's metadata, one field per column of the same name.
struct HistoryMeta {
  std::string stt_mode;  // "Cloud", "Local", "Hybrid" or "Auto"
  std::string stt_provider;  // stored trimmed; NULL when blank
  std::string dictation_language;
  std::string session_mode;
  std::optional<std::string> active_mode_id;
  std::optional<std::string> active_mode_name;
  std::optional<std::string> context_sources;  // from context_sources_json()
  std::optional<std::string> pipeline_timing;  // PipelineTiming::serialize()
  std::optional<std::string> raw_stt;
  std::optional<std::string> stt_replies;
  std::optional<std::string> stt_words;
  std::uint32_t word_count = 0;
  std::uint32_t stt_latency_ms = 0;
  std::optional<bool> improve_active;
  std::optional<bool> auto_activated;
  std::optional<bool> fidelity_flag;
  std::optional<std::string> target_app;  // process name
  std::optional<std::string> target_app_path;
};

// Saves a finished dictation and returns the new entry's id. The entry text
// becomes `content`; a non-blank target application is looked up in the
// applications cache for its display name. Then the entry's vector row is
// written and both prunes run (count, then age with `retention_days`; 0 keeps
// entries of any age). Fails (writing nothing) when the database cannot be
// opened, the cache cannot be written or the insert fails. Once the entry is
// stored the save succeeds: a failure of the vector row or of a prune is
// logged as a warning and left to the next save.
Result<std::string> save_history_entry(const std::filesystem::path& dir, const HistoryMeta& meta,
                                       std::optional<std::uint32_t> duration_ms, std::string_view text,
                                       std::uint32_t retention_days, AppResolver& apps = name_only_app_resolver(),
                                       const time::Clock& clock = time::system_clock());

// The texts of a dictation's captured context that the sources draw on.
struct ContextTexts {
  std::optional<std::string> app_label;  // application / window label
  std::optional<std::string> app_content;
  std::optional<std::string> field_text;
  std::optional<std::string> clipboard;
  std::optional<std::string> selection;
  std::optional<std::string> system_info;  // date and time
};

// Which sources the dictation used.
struct ContextSourceFlags {
  bool app = false;
  bool field = false;
  bool clipboard = false;
  bool selection = false;
  bool system = false;
};

// The compact JSON list of the used sources ("app", "field", "clipboard",
// "selection", "system" in this order), each with its non-blank texts trimmed
// and joined by a blank line. Nothing when `capture` is off or no source was
// used.
std::optional<std::string> context_sources_json(bool capture, const ContextTexts& context,
                                                const ContextSourceFlags& used);

// Appends {id, joined texts} when `used` is set.
void push_context_source(std::vector<pipeline_timing::ContextSourceSnap>& list, std::string_view id, bool used,
                         std::initializer_list<const std::optional<std::string>*> texts);

// Records the delivery time in the entry's stored timing (insert_ms, absent
// when 0) and recomputes total_ms. A missing entry, a NULL or unreadable
// timing changes nothing and is no error.
Status amend_pipeline_timing(const std::filesystem::path& dir, std::string_view entry_id, std::uint32_t insert_ms);

// Deletes the oldest history entries beyond kMaxHistoryEntries, then vector
// rows whose entry is gone.
Status prune_history_over_limit(db::Connection& conn);

// Deletes history entries created more than `retention_days` days before now
// (none when 0, or when the cutoff falls before year 0), then vector rows
// whose entry is gone.
Status prune_history_older_than(db::Connection& conn, std::uint32_t retention_days,
                                const time::Clock& clock = time::system_clock());

// The start-up prune by age: nothing when the retention is 0; a failure is
// logged as a warning.
void prune_history_at_startup(const std::filesystem::path& dir, std::uint32_t retention_days,
                              const time::Clock& clock = time::system_clock());

// The newest history entry's id; nothing on any failure.
std::optional<std::string> get_latest_history_id(const std::filesystem::path& dir);

// The newest history entry's text, trimmed and cut to `max_chars` characters
// plus "…"; nothing when it is blank or on any failure.
std::optional<std::string> get_latest_history_text(const std::filesystem::path& dir, std::size_t max_chars);

// Replaces a history entry's text and metadata after a re-transcription;
// created_at, the target application and the duration are kept. Returns
// whether a history entry with that id was changed.
Result<bool> replace_history_transcription(const std::filesystem::path& dir, std::string_view entry_id,
                                           std::string_view text, const HistoryMeta& meta,
                                           const time::Clock& clock = time::system_clock());

// The newest history entry's recording, for a second transcription of it.
struct RetranscriptionInput {
  std::string entry_id;
  std::shared_ptr<const std::vector<float>> samples;
  std::uint32_t sample_rate = 0;
};
// Nothing when there is no history entry, or the newest one has no readable,
// non-empty recording (older entries are not looked at).
std::optional<RetranscriptionInput> load_retranscription_input(const std::filesystem::path& dir);

// Removes data.db, the legacy history files and the recordings (a reset).
// Removal failures are ignored; never fails.
Status delete_all_history_data(const std::filesystem::path& dir);

}  // namespace dikto::history
