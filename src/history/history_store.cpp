/*
 * Saves dictations as history rows and keeps the history table within its limits.
 * save_history_entry makes a uuid, resolves the target app's display name, inserts the row built
 * by history_entry, then runs upkeep (embedding, count cap, retention cut), logging an upkeep
 * failure instead of returning it. The other functions read the newest history row, rewrite a
 * row's transcription or pipeline timing, build the context_sources JSON, and delete history data.
 * The functions that read or write rows from a directory open their own connection with open_db;
 * the two prune functions taking a connection work on the caller's.
 */
#include "history/history_store.hpp"

#include <filesystem>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "history/applications.hpp"
#include "history/database.hpp"
#include "history/embedding.hpp"
#include "history/entry_store.hpp"
#include "history/recording.hpp"

namespace dikto::history {
namespace {

using pipeline_timing::ContextSourceSnap;

// The earliest instant the column form can write (0000-01-01T00:00:00Z).
constexpr std::int64_t kYearZeroSeconds = -62167219200;

// A blank or whitespace-only provider is stored as NULL, not as an empty string.
std::optional<std::string> trimmed_provider(std::string_view provider) {
  auto t = text::trim(provider);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

// Removes vector rows whose entry no longer exists; each prune runs it after its delete, so
// vec_entries keeps no rows for pruned entries.
Status delete_orphan_vectors(db::Connection& conn) {
  return conn.exec("DELETE FROM vec_entries WHERE entry_id NOT IN (SELECT id FROM entries)");
}

// The first column of the newest history entry, read as text.
std::optional<std::string> newest_history_text(const std::filesystem::path& dir, const char* column) {
  auto conn = open_db(dir);
  if (!conn) return std::nullopt;
  auto st = conn->prepare(std::string("SELECT ") + column +
                          " FROM entries WHERE entry_type = 'history' ORDER BY created_at DESC LIMIT 1");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != db::ColumnType::Text) return std::nullopt;
  std::string_view value = st->column_text(0);
  if (!text::validate_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The text itself when it has at most `max` characters, else its first `max`
// characters followed by "…".
std::string truncate_chars(std::string_view s, std::size_t max) {
  // Advances by whole UTF-8 sequences, so the cut never splits a multi-byte character. Example:
  // "héllo world" with max 5 stops at byte 6 and gives "héllo…"; a text of at most 5 characters
  // comes back whole, with no ellipsis.
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < max && pos < s.size(); ++chars) pos += text::decode_utf8_at(s, pos).length;
  if (pos >= s.size()) return std::string(s);
  return std::string(s.substr(0, pos)) + "\u2026";
}

// The new row has type "history", sync_status "pending" and created_at equal to updated_at. The
// meta is copied field by field with the provider trimmed; fields not set here keep Entry's
// defaults.
Entry history_entry(std::string id, time::Instant now, const HistoryMeta& meta, std::optional<std::uint32_t> duration_ms,
                    std::string_view text, std::optional<std::string> target_app_name) {
  Entry e;
  e.id = std::move(id);
  e.entry_type = "history";
  e.sync_status = "pending";
  e.created_at = e.updated_at = now;
  e.content = std::string(text);
  e.target_app = meta.target_app;
  e.target_app_name = std::move(target_app_name);
  e.stt_provider = trimmed_provider(meta.stt_provider);
  e.duration_ms = duration_ms;
  e.word_count = meta.word_count;
  e.stt_latency_ms = meta.stt_latency_ms;
  e.stt_mode = meta.stt_mode;
  e.dictation_language = meta.dictation_language;
  e.session_mode = meta.session_mode;
  e.active_mode_id = meta.active_mode_id;
  e.active_mode_name = meta.active_mode_name;
  e.context_sources = meta.context_sources;
  e.pipeline_timing = meta.pipeline_timing;
  e.raw_stt = meta.raw_stt;
  e.stt_replies = meta.stt_replies;
  e.stt_words = meta.stt_words;
  e.improve_active = meta.improve_active;
  e.auto_activated = meta.auto_activated;
  e.fidelity_flag = meta.fidelity_flag;
  return e;
}

}  // namespace

Result<std::string> save_history_entry(const std::filesystem::path& dir, const HistoryMeta& meta,
                                       std::optional<std::uint32_t> duration_ms, std::string_view text,
                                       std::uint32_t retention_days, AppResolver& apps, const time::Clock& clock) {
  // The id is made before the database is opened, so a uuid failure returns before any connection
  // exists.
  auto made_id = encoding::uuid_v4();
  if (!made_id) return std::unexpected(made_id.error());
  const std::string& id = *made_id;
  time::Instant now = clock.now();
  auto conn = open_db(dir);
  if (!conn) return std::unexpected(conn.error());

  std::optional<std::string> app_name;
  // The app is resolved only for a non-blank target_app, and a resolution failure fails the save
  // before anything is inserted. Otherwise app_name stays empty; the resolved display name becomes
  // target_app_name.
  if (meta.target_app && !text::is_blank(*meta.target_app)) {
    std::optional<std::string_view> path;
    if (meta.target_app_path) path = *meta.target_app_path;
    auto app = resolve_application(*conn, *meta.target_app, path, apps, clock);
    if (!app) return std::unexpected(app.error());
    app_name = std::move(app->display_name);
  }

  if (auto st = insert_entry(*conn, history_entry(id, now, meta, duration_ms, text, std::move(app_name))); !st)
    return std::unexpected(st.error());

  // The dictation is stored: what follows is upkeep, and a failure of it must
  // not read as a lost dictation. The next save (or start-up) retries it.
  Status upkeep = upsert_entry_embedding(*conn, id);
  // The upkeep steps run in order and stop at the first failure, so a failed embedding also skips
  // both prunes for this save. Once the insert has succeeded, the id is returned whatever upkeep
  // does.
  if (upkeep) upkeep = prune_history_over_limit(*conn);
  if (upkeep) upkeep = prune_history_older_than(*conn, retention_days, clock);
  if (!upkeep) log::warn(kHistoryLogTarget, "History entry saved; upkeep after the save failed: {}", upkeep.error());
  return id;
}

// Adds a record only for a used source. Its text is the non-blank texts, each trimmed, joined with
// a blank line: app label "Mail" and content "  Draft " give "Mail\n\nDraft". A used source whose
// texts are all absent or blank still gets a record with empty text.
void push_context_source(std::vector<ContextSourceSnap>& list, std::string_view id, bool used,
                         std::initializer_list<const std::optional<std::string>*> texts) {
  if (!used) return;
  std::string joined;
  for (const auto* t : texts) {
    if (!*t || text::is_blank(**t)) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += text::trim(**t);
  }
  list.push_back({std::string(id), std::move(joined)});
}

// nullopt when capture is off or no source was used; otherwise the records appear in the fixed
// order app, field, clipboard, selection, system.
std::optional<std::string> context_sources_json(bool capture, const ContextTexts& c, const ContextSourceFlags& used) {
  if (!capture) return std::nullopt;
  std::vector<ContextSourceSnap> list;
  push_context_source(list, "app", used.app, {&c.app_label, &c.app_content});
  push_context_source(list, "field", used.field, {&c.field_text});
  push_context_source(list, "clipboard", used.clipboard, {&c.clipboard});
  push_context_source(list, "selection", used.selection, {&c.selection});
  push_context_source(list, "system", used.system, {&c.system_info});
  if (list.empty()) return std::nullopt;
  return pipeline_timing::context_sources_json(list);
}

// Reads the stored timing, sets insert_ms and writes it back through set_pipeline_timing. A
// missing row, a non-text value or timing that does not parse returns ok without writing anything.
// The inner scope is done with the select statement before the update is issued on the same
// connection.
Status amend_pipeline_timing(const std::filesystem::path& dir, std::string_view entry_id, std::uint32_t insert_ms) {
  auto conn = open_db(dir);
  if (!conn) return std::unexpected(conn.error());
  std::optional<pipeline_timing::PipelineTiming> timing;
  {
    auto st = conn->prepare("SELECT pipeline_timing FROM entries WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, entry_id);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || st->column_type(0) != db::ColumnType::Text) return ok();
    timing = pipeline_timing::parse_pipeline_timing(st->column_text(0));
  }
  if (!timing) return ok();
  timing->set_insert_ms(insert_ms);
  return set_pipeline_timing(*conn, entry_id, timing->serialize());
}

// Only history rows are counted or deleted. Above kMaxHistoryEntries, the count −
// kMaxHistoryEntries oldest by created_at are removed; with the cap plus 3 rows, the three oldest
// go, followed by their orphaned vectors.
Status prune_history_over_limit(db::Connection& conn) {
  std::int64_t count = 0;
  {
    auto st = conn.prepare("SELECT COUNT(*) FROM entries WHERE entry_type = 'history'");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    count = *row ? st->column_int64(0) : 0;
  }
  if (count <= kMaxHistoryEntries) return ok();
  auto del = conn.prepare(
      "DELETE FROM entries WHERE id IN (SELECT id FROM entries WHERE entry_type = 'history' "
      "ORDER BY created_at ASC LIMIT ?1)");
  if (!del) return std::unexpected(del.error());
  del->bind(1, count - kMaxHistoryEntries);
  if (auto st = del->run(); !st) return st;
  return delete_orphan_vectors(conn);
}

// 0 days turns the cut off. The cutoff is now minus days × 86400 seconds (30 days gives 2,592,000)
// and is compared against created_at in column_time's text form.
Status prune_history_older_than(db::Connection& conn, std::uint32_t retention_days, const time::Clock& clock) {
  if (retention_days == 0) return ok();
  time::Instant cutoff = clock.now();
  cutoff.seconds -= static_cast<std::int64_t>(retention_days) * 86400;
  // Nothing can be older than a cutoff before the earliest stored date.
  if (cutoff.seconds < kYearZeroSeconds) return ok();
  auto del = conn.prepare("DELETE FROM entries WHERE entry_type = 'history' AND created_at < ?1");
  if (!del) return std::unexpected(del.error());
  del->bind(1, column_time(cutoff));
  if (auto st = del->run(); !st) return st;
  return delete_orphan_vectors(conn);
}

// Opens its own connection and only logs a failure, whether from opening or from pruning, so
// start-up goes on after a prune error.
void prune_history_at_startup(const std::filesystem::path& dir, std::uint32_t retention_days,
                              const time::Clock& clock) {
  if (retention_days == 0) return;
  auto conn = open_db(dir);
  Status st = conn ? prune_history_older_than(*conn, retention_days, clock) : Status(std::unexpected(conn.error()));
  if (!st) log::warn("dikto_voice", "History retention prune on startup failed: {}", st.error());
}

std::optional<std::string> get_latest_history_id(const std::filesystem::path& dir) {
  return newest_history_text(dir, "id");
}

// The newest history text, trimmed; a blank text gives nullopt, and a long one is cut to max_chars
// characters plus "…".
std::optional<std::string> get_latest_history_text(const std::filesystem::path& dir, std::size_t max_chars) {
  auto content = newest_history_text(dir, "content");
  if (!content) return std::nullopt;
  auto t = text::trim(*content);
  if (t.empty()) return std::nullopt;
  return truncate_chars(t, max_chars);
}

// Overwrites the text and every meta column of one history row and stamps updated_at with
// clock.now(). created_at, target_app, duration_ms and sync_status keep their stored values.
// Returns false when no history row has this id, since changes() then reports no changed row.
Result<bool> replace_history_transcription(const std::filesystem::path& dir, std::string_view entry_id,
                                           std::string_view text, const HistoryMeta& meta, const time::Clock& clock) {
  auto conn = open_db(dir);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(
      "UPDATE entries SET content = ?1, updated_at = ?2, word_count = ?3, stt_latency_ms = ?4, stt_mode = ?5, "
      "dictation_language = ?6, session_mode = ?7, stt_provider = ?8, active_mode_id = ?9, "
      "active_mode_name = ?10, improve_active = ?11, context_sources = ?12, auto_activated = ?13, "
      "pipeline_timing = ?14, raw_stt = ?15, fidelity_flag = ?16, stt_replies = ?17, stt_words = ?18 "
      "WHERE id = ?19 AND entry_type = 'history'");
  if (!st) return std::unexpected(st.error());
  st->bind(1, text)
      .bind(2, column_time(clock.now()))
      .bind(3, static_cast<std::int64_t>(meta.word_count))
      .bind(4, static_cast<std::int64_t>(meta.stt_latency_ms))
      .bind(5, meta.stt_mode)
      .bind(6, meta.dictation_language)
      .bind(7, meta.session_mode)
      .bind(8, trimmed_provider(meta.stt_provider))
      .bind(9, meta.active_mode_id)
      .bind(10, meta.active_mode_name)
      .bind(11, meta.improve_active)
      .bind(12, meta.context_sources)
      .bind(13, meta.auto_activated)
      .bind(14, meta.pipeline_timing)
      .bind(15, meta.raw_stt)
      .bind(16, meta.fidelity_flag)
      .bind(17, meta.stt_replies)
      .bind(18, meta.stt_words)
      .bind(19, entry_id);
  if (auto done = st->run(); !done) return std::unexpected(done.error());
  return conn->changes() > 0;
}

// Uses only the newest history entry. Gives nullopt when there is none or when its recording is
// missing, unreadable or has no samples; the samples are moved into a shared const vector.
std::optional<RetranscriptionInput> load_retranscription_input(const std::filesystem::path& dir) {
  auto id = get_latest_history_id(dir);
  if (!id) return std::nullopt;
  auto decoded = recording::load_recording_samples(dir, *id);
  if (!decoded || decoded->samples.empty()) return std::nullopt;
  return RetranscriptionInput{std::move(*id),
                              std::make_shared<const std::vector<float>>(std::move(decoded->samples)),
                              decoded->sample_rate};
}

// Removes each listed file in `dir`, ignoring its error code, so an absent file does not matter.
// The result of deleting the recordings is discarded as well, so this always returns ok.
Status delete_all_history_data(const std::filesystem::path& dir) {
  for (const char* name : {"data.db", "history.db", ".key", "history.json"}) {
    std::error_code ec;
    std::filesystem::remove(dir / name, ec);
  }
  (void)recording::delete_all_recordings(dir);
  log::info(kHistoryLogTarget, "Deleted all history data (unified, legacy, key, JSON)");
  return ok();
}

}  // namespace dikto::history
