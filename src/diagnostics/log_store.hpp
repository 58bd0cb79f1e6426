#pragma once
// The logs table of data.db and its one writer thread. Logging threads only
// append to an unbounded queue; the writer takes everything queued, writes it
// in one transaction, keeps the table at max_records rows (the oldest
// timestamps go first) and answers flush requests once the records queued
// before them are committed or abandoned. Nothing here reports an error.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/db/sqlite.hpp"
#include "core/result.hpp"

namespace dikto::diagnostics::app_log {

// One stored log record.
struct LogRecord {
  std::string id;         // random UUID v4
  std::string level;      // "ERROR", "WARN", "INFO", "DEBUG"
  std::string message;    // the redacted message alone
  std::string module;     // the target
  std::string timestamp;  // RFC 3339 UTC, "+00:00", shortest exact fraction
  std::uint32_t max_records = 0;
  bool operator==(const LogRecord&) const = default;
};

inline constexpr std::chrono::milliseconds kFlushWait{2000};

class LogWriter {
 public:
  using Opener = std::function<Result<db::Connection>()>;

  // The thread starts with the first message sent.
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

  Opener open_;
  std::chrono::milliseconds flush_wait_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Message> queue_;
  bool started_ = false;
  bool failed_ = false;
  bool closed_ = false;
  std::thread thread_;
};

// Deletes the rows with the smallest timestamps beyond max_records.
void trim_logs_table(db::Connection& conn, std::uint32_t max_records);
// The single value of "SELECT COUNT(*) FROM logs".
Result<std::int64_t> count_log_rows(db::Statement& count);

}  // namespace dikto::diagnostics::app_log
