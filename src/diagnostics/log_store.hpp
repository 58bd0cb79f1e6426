#pragma once
// The logs table of data.db and its one writer thread. Logging threads only
// append to an unbounded queue (waking the writer when it was empty); the
// writer takes everything queued, writes it in one transaction on the one
// connection it keeps, keeps the table at max_records rows (the oldest
// timestamps go first) and answers flush requests once the records queued
// before them are committed or abandoned. Nothing here reports an error.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace dikto::diagnostics::app_log {

// One stored log record.
struct LogRecord {
  std::string id;         // random UUID v4
  std::string level;      // "ERROR", "WARN", "INFO", "DEBUG"
  std::string message;    // the redacted message alone
  std::string module;     // the target
  std::string timestamp;  // RFC 3339 UTC, "+00:00", shortest exact fraction
  std::uint32_t max_records = 0;
  // When the record was made. The logging thread only enqueues: an empty `id`
  // or `timestamp` is filled in by the writer (a new UUID; `at` as above).
  time::Instant at{};
  bool operator==(const LogRecord&) const = default;
};

inline constexpr std::chrono::milliseconds kFlushWait{2000};

class LogWriter {
 public:
  using Opener = std::function<Result<db::Connection>()>;

  // The thread starts with the first message sent. The connection it opens
  // serves every batch until its file is no longer the one at its path
  // (deleted, moved or replaced); then the next batch opens a new one.
  explicit LogWriter(Opener open, std::chrono::milliseconds flush_wait = kFlushWait);
  // Closes the queue and waits for the thread to finish what is queued.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues a record; never waits for the database. Dropped when the thread
  // could not be started.
  void send(LogRecord record);
  // Returns once the writer has answered or after the flush wait.
  void flush();

 private:
  using Message = std::variant<LogRecord, std::promise<void>>;
  bool push(Message message);
  void run();
  void write_batch(std::vector<LogRecord>& records);
  bool connection_current() const;
  void trim(std::uint32_t limit, std::int64_t added);

  Opener open_;
  std::chrono::milliseconds flush_wait_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<Message> queue_;
  bool started_ = false;
  bool failed_ = false;
  bool closed_ = false;
  std::thread thread_;

  // Owned by the writer thread: the kept connection, the file it opened, its
  // prepared insert and the table's row count as far as the writer knows it
  // (it is the only one that adds or removes rows; counted again whenever a
  // step failed).
  struct Kept {
    db::Connection conn;
    std::string file;
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<db::Statement> insert;
    std::optional<std::int64_t> rows;
  };
  std::optional<Kept> kept_;
};

// Deletes the rows with the smallest timestamps beyond max_records.
void trim_logs_table(db::Connection& conn, std::uint32_t max_records);
// The single value of "SELECT COUNT(*) FROM logs".
Result<std::int64_t> count_log_rows(db::Statement& count);

}  // namespace dikto::diagnostics::app_log
