#include "diagnostics/log_store.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <utility>

namespace dikto::diagnostics::app_log {
namespace {

constexpr const char* kInsertSql =
    "INSERT INTO logs (id, level, message, module, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kCountSql = "SELECT COUNT(*) FROM logs";
constexpr const char* kTrimSql = "DELETE FROM logs WHERE id IN (SELECT id FROM logs ORDER BY timestamp ASC LIMIT ?1)";

}  // namespace

LogWriter::LogWriter(Opener open, std::chrono::milliseconds flush_wait)
    : open_(std::move(open)), flush_wait_(flush_wait) {}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool LogWriter::push(Message message) {
  {
    std::lock_guard lock(mu_);
    if (failed_ || closed_) return false;
    if (!started_) {
      started_ = true;
      try {
        thread_ = std::thread(&LogWriter::run, this);
        (void)pthread_setname_np(thread_.native_handle(), "dikto-db-logger");
      } catch (...) {
        // Without a writer every later record is dropped and flushes return at once.
        failed_ = true;
        return false;
      }
    }
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

void LogWriter::send(LogRecord record) { (void)push(std::move(record)); }

void LogWriter::flush() {
  std::promise<void> reply;
  auto answered = reply.get_future();
  if (!push(std::move(reply))) return;
  (void)answered.wait_for(flush_wait_);
}

void LogWriter::run() {
  for (;;) {
    std::vector<LogRecord> records;
    std::vector<std::promise<void>> replies;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      // The whole queue is one batch, in arrival order.
      for (auto& message : queue_) {
        if (auto* record = std::get_if<LogRecord>(&message)) {
          records.push_back(std::move(*record));
        } else {
          replies.push_back(std::move(std::get<std::promise<void>>(message)));
        }
      }
      queue_.clear();
    }
    if (!records.empty()) write_batch(records);
    // A reply whose flusher stopped waiting is simply dropped.
    for (auto& reply : replies) reply.set_value();
  }
}

void LogWriter::write_batch(std::vector<LogRecord>& records) {
  auto conn = open_();
  if (!conn) return;  // the batch is lost; the next one tries a new connection
  // Settings may change between records; the last one holds.
  const std::uint32_t limit = records.back().max_records;
  if (conn->exec("BEGIN DEFERRED")) {
    Result<db::Statement> insert = fail("not prepared");
    for (const auto& r : records) {
      if (!insert) insert = conn->prepare(kInsertSql);
      if (!insert) continue;
      insert->bind(1, r.id).bind(2, r.level).bind(3, r.message).bind(4, r.module).bind(5, r.timestamp);
      (void)insert->run();
      insert->reset();
    }
    (void)conn->exec("COMMIT");
    if (sqlite3_get_autocommit(conn->handle()) == 0) (void)conn->exec("ROLLBACK");
  }
  trim_logs_table(*conn, limit);
}

Result<std::int64_t> count_log_rows(db::Statement& count) {
  if (sqlite3_bind_parameter_count(count.handle()) != 0) return fail("Wrong number of parameters passed to query.");
  auto row = count.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail("Query returned no rows");
  return count.column_int64(0);
}

void trim_logs_table(db::Connection& conn, std::uint32_t max_records) {
  auto count = conn.prepare(kCountSql);
  if (!count) return;
  auto rows = count_log_rows(*count);
  if (!rows) return;
  const std::int64_t excess = *rows - static_cast<std::int64_t>(max_records);
  if (excess <= 0) return;
  auto trim = conn.prepare(kTrimSql);
  if (!trim) return;
  trim->bind(1, excess);
  (void)trim->run();
}

}  // namespace dikto::diagnostics::app_log
