/*
 * Looks up or fills the SQLite cache of application display names and icons. resolve_application
 * computes the key and returns a readable cached row. On a miss it asks the resolver, first with
 * the executable path and then with the key, and falls back to display_name_from_exe. The result
 * is then written with INSERT OR REPLACE and a timestamp, replacing any unreadable row.
 */
#include "history/applications.hpp"

#include <sqlite3.h>

#include "core/text.hpp"
#include "history/entry_store.hpp"

namespace dikto::history {
namespace {

using db::ColumnType;

// The stored row, or nothing when there is none or it cannot be read.
std::optional<ResolvedApp> cached(db::Connection& conn, const std::string& key) {
  // A failed prepare, step failure, absent row, non-text or invalid UTF-8 name, or an icon column
  // that is neither NULL nor BLOB all count as a miss.
  auto st = conn.prepare("SELECT display_name, icon_png FROM applications WHERE process_name = ?1");
  if (!st) return std::nullopt;
  st->bind(1, key);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  if (st->column_type(0) != ColumnType::Text) return std::nullopt;
  std::string_view name = st->column_text(0);
  if (!text::validate_utf8(name)) return std::nullopt;
  ResolvedApp app{std::string(name), std::nullopt};
  switch (st->column_type(1)) {
    case ColumnType::Null:
      break;
    case ColumnType::Blob: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st->handle(), 1));
      int size = sqlite3_column_bytes(st->handle(), 1);
      // SQLite returns a null pointer for a zero-length BLOB. That case is kept as an empty icon,
      // distinct from the NULL column that means no icon.
      app.icon_png = data ? Bytes(data, data + size) : Bytes{};
      break;
    }
    default:
      return std::nullopt;
  }
  return app;
}

}  // namespace

std::string application_cache_key(std::string_view process_name) {
  return text::to_lower(path_file_name(process_name));
}

Result<ResolvedApp> resolve_application(db::Connection& conn, std::string_view process_name,
                                        std::optional<std::string_view> exe_path, AppResolver& resolver,
                                        const time::Clock& clock) {
  std::string key = application_cache_key(process_name);
  // The timestamp is taken before the lookup and used only if the row is written.
  std::string now = column_time(clock.now());
  if (auto hit = cached(conn, key)) return std::move(*hit);

  std::optional<AppInfo> info;
  if (exe_path) info = resolver.resolve_app_info(*exe_path);
  // The key is tried when no path was given or the path gave nothing.
  if (!info) info = resolver.resolve_app_info(key);
  ResolvedApp app = info ? ResolvedApp{std::move(info->display_name), std::move(info->icon_png)}
                         : ResolvedApp{display_name_from_exe(key), std::nullopt};

  auto st = conn.prepare(
      "INSERT OR REPLACE INTO applications (process_name, display_name, icon_png, last_resolved_at) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, key).bind(2, app.display_name).bind(4, now);
  if (app.icon_png) {
    // An empty icon is still a BLOB, not NULL.
    static const std::uint8_t kNone = 0;
    const std::uint8_t* data = app.icon_png->empty() ? &kNone : app.icon_png->data();
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns.
    if (sqlite3_bind_blob(st->handle(), 3, data, static_cast<int>(app.icon_png->size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
      return fail(conn.last_error());
  } else {
    st->bind(3, nullptr);
  }
  if (auto done = st->run(); !done) return std::unexpected(done.error());
  return app;
}

}  // namespace dikto::history
