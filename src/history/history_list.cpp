/*
 * Serves the front end's history list. get_history selects the newest history rows in a fixed
 * column order, and read_item turns each row into a HistoryEntry, decoding context_sources through
 * parse_context_sources. write_item renders one item as JSON for history_entry_json and
 * history_list_json. search_history reuses get_history over the full history capacity and then
 * filters the items in memory.
 */
#include "history/history_list.hpp"

#include <limits>

#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "history/column_reader.hpp"
#include "history/database.hpp"
#include "history/entry_codec.hpp"
#include "history/history_store.hpp"

namespace dikto::history {
namespace {

using pipeline_timing::ContextSourceSnap;

// Reads one column into the member of `item` with the same name, returning the column reader's
// error from read_item at the first failure. It is undefined after read_item so that the name does
// not leak.
#define DIKTO_READ(field, expr)                              \
  do {                                                       \
    auto _v = (expr);                                        \
    if (!_v) return std::unexpected(std::move(_v.error()));  \
    item.field = std::move(*_v);                             \
  } while (0)

// Column indexes follow the SELECT in get_history, so changing that column list means renumbering
// here. created_at, language, mode and context_sources are read by hand because they need a
// fallback instead of a plain copy. Only a column error from the reader fails the row; an
// unreadable date does not.
Result<HistoryEntry> read_item(const db::Statement& st, const time::Clock& clock) {
  const ColumnReader r(st);
  HistoryEntry item;
  DIKTO_READ(id, r.text(0));
  DIKTO_READ(text, r.text(1));
  auto created = r.text(2);
  if (!created) return std::unexpected(created.error());
  // An unparsable created_at falls back to clock.now() instead of failing the row, so that item
  // sorts by its stored text but shows the current time.
  auto when = time::parse_rfc3339(*created);
  item.created_at = when ? *when : clock.now();
  DIKTO_READ(target_app, r.opt_text(3));
  DIKTO_READ(duration_ms, r.opt_u32(4));
  DIKTO_READ(word_count, r.opt_u32(5));
  DIKTO_READ(stt_latency_ms, r.opt_u32(6));
  DIKTO_READ(stt_mode, r.opt_text(7));
  auto language = r.opt_text(8);
  if (!language) return std::unexpected(language.error());
  // A NULL language becomes "auto" and, below, a NULL mode becomes "dictation"; a wrong column
  // type still fails the row.
  item.language = language->value_or("auto");
  auto mode = r.opt_text(9);
  if (!mode) return std::unexpected(mode.error());
  item.mode = mode->value_or("dictation");
  DIKTO_READ(stt_provider, r.opt_text(10));
  DIKTO_READ(active_mode_id, r.opt_text(11));
  DIKTO_READ(active_mode_name, r.opt_text(12));
  DIKTO_READ(improve_active, r.opt_flag(13));
  auto sources = r.opt_text(14);
  if (!sources) return std::unexpected(sources.error());
  // Only the source ids are kept. Unreadable JSON gives an empty list here, not an error.
  item.context_sources = context_source_ids(*sources);
  DIKTO_READ(auto_activated, r.opt_flag(15));
  DIKTO_READ(fidelity_flag, r.opt_flag(16));
  DIKTO_READ(pipeline_timing, r.opt_text(17));
  return item;
}

#undef DIKTO_READ

// Writes the key and the value only when present, so an absent optional leaves no key at all.
template <class T, class Write>
void optional_member(json::Writer& w, std::string_view key, const std::optional<T>& value, Write write) {
  if (!value) return;
  w.key(key);
  write(*value);
}

// Keys come out in the order written here. created_at uses time::Fraction::Auto. duration_ms and
// target_app are always present (null when absent), the optional members only when set, and
// context_sources only when non-empty.
void write_item(json::Writer& w, const HistoryEntry& e) {
  auto str = [&](const std::string& s) { w.string(s); };
  auto num = [&](std::uint32_t n) { w.unsigned_integer(n); };
  auto flag = [&](bool b) { w.boolean(b); };
  w.begin_object();
  w.key("id");
  w.string(e.id);
  w.key("text");
  w.string(e.text);
  w.key("created_at");
  w.string(time::format_rfc3339(e.created_at, time::Fraction::Auto));
  w.key("mode");
  w.string(e.mode);
  w.key("language");
  w.string(e.language);
  w.key("duration_ms");
  if (e.duration_ms) w.unsigned_integer(*e.duration_ms); else w.null();
  w.key("target_app");
  if (e.target_app) w.string(*e.target_app); else w.null();
  optional_member(w, "stt_mode", e.stt_mode, str);
  optional_member(w, "word_count", e.word_count, num);
  optional_member(w, "stt_latency_ms", e.stt_latency_ms, num);
  optional_member(w, "stt_provider", e.stt_provider, str);
  optional_member(w, "active_mode_id", e.active_mode_id, str);
  optional_member(w, "active_mode_name", e.active_mode_name, str);
  optional_member(w, "improve_active", e.improve_active, flag);
  if (!e.context_sources.empty()) {
    w.key("context_sources");
    w.begin_array();
    for (const auto& id : e.context_sources) w.string(id);
    w.end_array();
  }
  optional_member(w, "auto_activated", e.auto_activated, flag);
  optional_member(w, "fidelity_flag", e.fidelity_flag, flag);
  optional_member(w, "pipeline_timing", e.pipeline_timing, str);
  w.end_object();
}

}  // namespace

Result<std::vector<HistoryEntry>> get_history(const std::filesystem::path& dir, std::optional<std::uint32_t> limit,
                                              std::optional<std::uint32_t> offset, const time::Clock& clock) {
  auto conn = open_db(dir);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare(
      "SELECT id, content, created_at, target_app, duration_ms, word_count, stt_latency_ms, stt_mode, "
      "dictation_language, session_mode, stt_provider, active_mode_id, active_mode_name, improve_active, "
      "context_sources, auto_activated, fidelity_flag, pipeline_timing FROM entries "
      "WHERE entry_type = 'history' ORDER BY created_at DESC LIMIT ?1 OFFSET ?2");
  if (!st) return std::unexpected(st.error());
  // Without arguments the page is kDefaultHistoryPage (50) rows from offset 0. Both values are
  // bound as int64, which holds the whole uint32 range.
  st->bind(1, static_cast<std::int64_t>(limit.value_or(kDefaultHistoryPage)))
      .bind(2, static_cast<std::int64_t>(offset.value_or(0)));
  std::vector<HistoryEntry> items;
  // step() gives an error, false at the end of the rows, or true with a row. The first error from
  // stepping or from reading a row discards the items gathered so far.
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return items;
    auto item = read_item(*st, clock);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
}

Result<std::vector<HistoryEntry>> search_history(const std::filesystem::path& dir, std::string_view query,
                                                 const time::Clock& clock) {
  // Loads up to kMaxHistoryEntries of the newest entries and then filters in memory; a load error
  // is returned unchanged. Example: the query "  Hello " becomes the needle "hello" and matches
  // the text "Say HELLO there".
  auto items = get_history(dir, static_cast<std::uint32_t>(kMaxHistoryEntries), 0, clock);
  if (!items) return items;
  std::string needle = text::to_lower(text::trim(query));
  if (needle.empty()) return items;
  std::erase_if(*items, [&](const HistoryEntry& e) { return text::to_lower(e.text).find(needle) == std::string::npos; });
  return items;
}

// The record form is tried first. If it does not parse, the value is read as a plain array of id
// strings and each non-blank id becomes a record with empty text: ["app", "  ", "clipboard"]
// yields app and clipboard. If neither form parses, the list is empty.
std::vector<ContextSourceSnap> parse_context_sources(const std::optional<std::string>& stored) {
  if (!stored) return {};
  std::string_view trimmed = text::trim(*stored);
  if (trimmed.empty()) return {};
  if (auto records = pipeline_timing::parse_context_sources(trimmed)) {
    std::erase_if(*records, [](const ContextSourceSnap& s) { return text::is_blank(s.id); });
    return std::move(*records);
  }
  std::vector<ContextSourceSnap> out;
  if (auto ids = parse_string_list_json(trimmed)) {
    for (auto& id : *ids) {
      if (!text::is_blank(id)) out.push_back({std::move(id), {}});
    }
  }
  return out;
}

std::vector<std::string> context_source_ids(const std::optional<std::string>& stored) {
  std::vector<std::string> ids;
  for (auto& s : parse_context_sources(stored)) ids.push_back(std::move(s.id));
  return ids;
}

std::string history_entry_json(const HistoryEntry& entry) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  write_item(w, entry);
  return out;
}

// Items are written in vector order into one compact array; an empty vector gives an empty array.
std::string history_list_json(const std::vector<HistoryEntry>& entries) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_array();
  for (const auto& e : entries) write_item(w, e);
  w.end_array();
  return out;
}

}  // namespace dikto::history
