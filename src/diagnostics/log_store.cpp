#include "diagnostics/log_store.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <random>
#include <utility>

namespace dikto::diagnostics::app_log {
namespace {

constexpr const char* kInsertSql =
    "INSERT INTO logs (id, level, message, module, timestamp) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kCountSql = "SELECT COUNT(*) FROM logs";
constexpr const char* kTrimSql = "DELETE FROM logs WHERE id IN (SELECT id FROM logs ORDER BY timestamp ASC LIMIT ?1)";

// A random version 4 UUID for a stored record. Ids only have to be unique,
// so the writer draws them from its own thread's generator, seeded once from the
// operating system (the cryptographic source costs microseconds per call).
std::string new_record_id() {
  thread_local std::mt19937_64 bits{[] {
    std::random_device os;
    std::seed_seq seed{os(), os(), os(), os(), os(), os(), os(), os()};
    return std::mt19937_64(seed);
  }()};
  const std::uint64_t hi = (bits() & ~0xF000ull) | 0x4000ull;                        // version 4
  const std::uint64_t lo = (bits() & ~(0xC000ull << 48)) | (0x8000ull << 48);  // RFC 4122 variant
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFF'FFFF'FFFFull);
}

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
  bool wake = false;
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
    // The writer waits only on an empty queue: a record joining others needs
    // no wake-up, so a burst costs its senders no system call.
    wake = queue_.empty();
    queue_.push_back(std::move(message));
  }
  if (wake) ready_.notify_one();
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
  // The batch taken last time, kept for its capacity: senders and the writer
  // trade the two lists without allocating.
  std::vector<Message> batch;
  std::vector<LogRecord> records;
  std::vector<std::promise<void>> replies;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      // The whole queue is one batch, in arrival order.
      batch.swap(queue_);
    }
    for (auto& message : batch) {
      if (auto* record = std::get_if<LogRecord>(&message)) {
        records.push_back(std::move(*record));
      } else {
        replies.push_back(std::move(std::get<std::promise<void>>(message)));
      }
    }
    batch.clear();
    if (!records.empty()) write_batch(records);
    records.clear();
    // A reply whose flusher stopped waiting is simply dropped.
    for (auto& reply : replies) reply.set_value();
    replies.clear();
  }
}

bool LogWriter::connection_current() const {
  if (!kept_) return false;
  struct stat st {};
  return ::stat(kept_->file.c_str(), &st) == 0 && st.st_dev == kept_->device && st.st_ino == kept_->inode;
}

void LogWriter::write_batch(std::vector<LogRecord>& records) {
  if (!connection_current()) {
    kept_.reset();
    auto conn = open_();
    if (!conn) return;  // the batch is lost; the next one tries a new connection
    Kept k{.conn = std::move(*conn)};
    const char* file = sqlite3_db_filename(k.conn.handle(), "main");
    struct stat st {};
    // A connection without a file to recognise later serves this batch only.
    if (file != nullptr && *file != '\0' && ::stat(file, &st) == 0) {
      k.file = file;
      k.device = st.st_dev;
      k.inode = st.st_ino;
    }
    kept_ = std::move(k);
  }
  db::Connection& conn = kept_->conn;
  // Settings may change between records; the last one holds.
  const std::uint32_t limit = records.back().max_records;
  std::int64_t added = 0;
  if (conn.exec("BEGIN DEFERRED")) {
    auto& insert = kept_->insert;
    for (auto& r : records) {
      if (r.id.empty()) r.id = new_record_id();
      if (r.timestamp.empty()) r.timestamp = time::format_rfc3339_offset(r.at, 0, time::Fraction::Auto);
      if (!insert) {
        auto prepared = conn.prepare(kInsertSql);
        if (!prepared) continue;
        insert = std::move(*prepared);
      }
      insert->bind(1, r.id).bind(2, r.level).bind(3, r.message).bind(4, r.module).bind(5, r.timestamp);
      if (insert->run()) ++added;
      insert->reset();
    }
    if (!conn.exec("COMMIT")) {
      added = 0;
      kept_->rows.reset();
      if (sqlite3_get_autocommit(conn.handle()) == 0) (void)conn.exec("ROLLBACK");
    }
  } else {
    kept_->rows.reset();
  }
  trim(limit, added);
  if (kept_->file.empty()) kept_.reset();
}

void LogWriter::trim(std::uint32_t limit, std::int64_t added) {
  auto& rows = kept_->rows;
  if (rows) {
    *rows += added;
  } else {
    // Counted once per connection, and again only after a step failed.
    auto count = kept_->conn.prepare(kCountSql);
    if (!count) return;
    auto counted = count_log_rows(*count);
    if (!counted) return;
    rows = *counted;
  }
  const std::int64_t excess = *rows - static_cast<std::int64_t>(limit);
  if (excess <= 0) return;
  auto statement = kept_->conn.prepare(kTrimSql);
  if (!statement || !statement->bind(1, excess).run()) {
    rows.reset();
    return;
  }
  *rows -= kept_->conn.changes();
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
