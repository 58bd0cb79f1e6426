#include "history/database.hpp"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>

#include "core/db/sqlite_setup.hpp"
#include "history/schema.hpp"

namespace dikto::history {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// Paths whose schema step has completed in this process.
std::mutex g_ready_mutex;
std::set<std::filesystem::path> g_ready;

// Held while a schema step runs, so that two first opens in one process do
// not both run it (the second would fail on a duplicate column).
std::mutex g_schema_mutex;
std::atomic<int> g_schema_runs{0};

bool is_ready(const std::filesystem::path& p) {
  std::lock_guard lock(g_ready_mutex);
  return g_ready.contains(p);
}

void mark_ready(const std::filesystem::path& p) {
  std::lock_guard lock(g_ready_mutex);
  g_ready.insert(p);
}

// The file has been through the schema step when daily_stats exists.
bool has_schema(Connection& conn) {
  auto st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'daily_stats'");
  if (!st) return false;
  auto row = st->step();
  return row && *row;
}

}  // namespace

Result<std::filesystem::path> database_path(const std::filesystem::path& dir) {
  std::error_code ec;
  auto full = std::filesystem::absolute(dir / "data.db", ec);
  if (ec) return fail(ec.message());
  return full.lexically_normal();
}

Result<Connection> open_db(const std::filesystem::path& dir) {
  // Registration happens before the first connection of the process; without
  // it the vector table cannot be made or read, and its cause is the error.
  if (auto vec = db::register_vec_extension(); !vec) return std::unexpected(vec.error());
  auto path = database_path(dir);
  if (!path) return std::unexpected(path.error());
  const std::string& text = path->native();
  if (text.find('\0') != std::string::npos) return fail("path contains a NUL character");

  auto conn = Connection::open(text, kOpenFlags);
  if (!conn) return conn;
  (void)sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);

  if (is_ready(*path) && has_schema(*conn)) return conn;

  std::lock_guard schema_lock(g_schema_mutex);
  // Another thread may have finished the step while this one waited.
  if (is_ready(*path) && has_schema(*conn)) return conn;
  g_schema_runs.fetch_add(1);
  if (auto st = detail::run_schema_step(*conn); !st) return std::unexpected(st.error());
  mark_ready(*path);
  return conn;
}

namespace detail {
int schema_step_runs() { return g_schema_runs.load(); }
}  // namespace detail

Result<std::int64_t> count_rows(Connection& conn, const char* sql) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? st->column_int64(0) : 0;
}

}  // namespace dikto::history
