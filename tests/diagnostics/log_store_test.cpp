/*
 * Tests LogWriter, which accepts LogRecords from any thread and stores them in batches in the logs
 * table through connections made by an opener function. After each batch it trims the table to the
 * newest rows by timestamp, within the max_records limit of the batch's last record. Opener counts
 * connections and can hold the first open so later sends pile up into one batch. Results are read
 * back through open_ok in the same TempConfigDir, in timestamp order. The free functions
 * trim_logs_table and count_log_rows are tested on a connection opened directly.
 */
#include "diagnostics/log_store.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "history/database.hpp"
#include "history/test_db.hpp"

namespace dikto::diagnostics::app_log {
namespace {

using history::testing::column;
using history::testing::exec;
using history::testing::open_ok;
using history::testing::scalar;
using history::testing::TempConfigDir;

// Record n of a test, its timestamps in the order of n.
LogRecord record(int n, std::uint32_t max_records) {
  // n = 1234 gives "10:00:01.234", so for n below 60000 timestamp order matches n; every record
  // gets a fresh UUID v4 id.
  return {encoding::uuid_v4().value(), "INFO", "message " + std::to_string(n), "dikto_voice::test",
          fmt::format("2026-12-14T10:00:{:02}.{:03}+00:00", n / 1000, n % 1000), max_records};
}

std::vector<std::string> messages(db::Connection& c) {
  // Ordering by timestamp text works because every record shares one format and offset.
  return column(c, "SELECT message FROM logs ORDER BY timestamp");
}

std::vector<std::string> expected_messages(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back("message " + std::to_string(n));
  return out;
}

// Counts the connections opened. While held, the first open waits for
// release() and then fails, so everything sent meanwhile forms one batch.
class Opener {
 public:
  explicit Opener(bool hold_first = false) : holding_(hold_first) {}
  LogWriter::Opener fn() {
    return [this]() -> Result<db::Connection> {
      // fetch_add returns the old count, so only the very first call can be held, yet every call,
      // held or not, is counted.
      if (opens_.fetch_add(1) == 0 && holding_) {
        entered_.set_value();
        // The writer's thread waits here, so records sent meanwhile queue up as the next batch.
        released_.get_future().wait();
        // The held batch fails to open and is lost.
        return fail("unavailable");
      }
      return history::open_db(history::testing::current_dir());
    };
  }
  // A promise's future can be taken only once, so each Opener allows one wait_entered and one
  // release.
  void wait_entered() { entered_.get_future().wait(); }
  void release() { released_.set_value(); }
  int opens() const { return opens_.load(); }

 private:
  bool holding_;
  std::atomic<int> opens_{0};
  std::promise<void> entered_;
  std::promise<void> released_;
};

class LogStore : public ::testing::Test {
 protected:
  TempConfigDir dir_;
};

TEST_F(LogStore, FlushWithNothingQueuedOpensNoDatabase) {
  Opener opener;
  LogWriter writer(opener.fn());
  writer.flush();
  writer.flush();
  EXPECT_EQ(opener.opens(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.db_file()));
}

TEST_F(LogStore, OneBatchOfEightWithLimitFiveKeepsTheFiveNewest) {
  Opener opener(/*hold_first=*/true);
  LogWriter writer(opener.fn());
  // Record 0 goes first so its batch is the one held.
  writer.send(record(0, 5));  // its batch cannot open the database and is lost
  opener.wait_entered();
  // All eight arrive while the first open is held and form one batch; limit 5 keeps n 4 to 8 by
  // timestamp, not by arrival.
  for (int n = 8; n >= 1; --n) writer.send(record(n, 5));  // arrival order is not time order
  opener.release();
  writer.flush();
  // One held, failed open plus one for the queued batch.
  EXPECT_EQ(opener.opens(), 2);  // the failed open did not stop the next batch
  auto c = open_ok();
  EXPECT_EQ(messages(c), expected_messages(4, 8));
}

TEST_F(LogStore, RingKeepsTheNewestRowsForEachLimit) {
  struct Case {
    std::uint32_t limit;
    int sent;
    int first_kept;
  };
  // Limit 5 of 8 keeps 4 to 8; limit 0 keeps none (first_kept 4 past sent 3 expects an empty
  // list); limit 10 of 4 keeps all; limit 1 of 2 keeps only 2.
  for (const Case& k : {Case{5, 8, 4}, Case{0, 3, 4}, Case{10, 4, 1}, Case{1, 2, 2}}) {
    SCOPED_TRACE(k.limit);
    // A fresh folder per case, so rows of earlier cases are not counted.
    TempConfigDir dir;
    {
      LogWriter writer([] { return history::open_db(history::testing::current_dir()); });
      for (int n = 1; n <= k.sent; ++n) writer.send(record(n, k.limit));
    }  // the writer finishes its queue before it ends
    auto c = open_ok();
    EXPECT_EQ(messages(c), expected_messages(k.first_kept, k.sent));
  }
}

TEST_F(LogStore, BatchIsTrimmedToItsLastRecordsLimit) {
  Opener opener(/*hold_first=*/true);
  LogWriter writer(opener.fn());
  writer.send(record(0, 100));
  opener.wait_entered();
  // Only record 5 has limit 2, and the batch keeps its last record's limit: messages 4 and 5 stay.
  for (int n = 1; n <= 5; ++n) writer.send(record(n, n == 5 ? 2 : 100));
  opener.release();
  writer.flush();
  auto c = open_ok();
  EXPECT_EQ(messages(c), expected_messages(4, 5));
}

TEST_F(LogStore, LoweredLimitWaitsForTheNextRecord) {
  LogWriter writer([] { return history::open_db(history::testing::current_dir()); });
  for (int n = 1; n <= 4; ++n) writer.send(record(n, 10));
  writer.flush();
  // A flush with nothing queued writes nothing and so trims nothing, even though the limit of 10
  // is not exceeded anyway.
  writer.flush();  // no record: nothing is trimmed
  auto c = open_ok();
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM logs"), "4");
  // The next record brings limit 2, and its batch trims the four older rows down to 4 and 5.
  writer.send(record(5, 2));
  writer.flush();
  EXPECT_EQ(messages(c), expected_messages(4, 5));
}

TEST_F(LogStore, FlushGivesUpWhileAnotherConnectionHoldsTheWriteLock) {
  // The writer's connections wait long for the lock, so that only the flush times out.
  LogWriter writer([]() -> Result<db::Connection> {
    auto c = history::open_db(history::testing::current_dir());
    // A 30-second busy timeout makes the writer's insert wait for the lock rather than fail, so it
    // is the flush that gives up after kFlushWait.
    if (c) sqlite3_busy_timeout(c->handle(), 30'000);
    return c;
  });
  auto holder = open_ok();
  // BEGIN IMMEDIATE takes the write lock and holds it until COMMIT.
  exec(holder, "BEGIN IMMEDIATE");
  writer.send(record(1, 10));
  const auto start = std::chrono::steady_clock::now();
  writer.flush();
  EXPECT_GE(std::chrono::steady_clock::now() - start, kFlushWait);
  // The holder sees no row, so the insert is still waiting when flush returns.
  EXPECT_EQ(scalar(holder, "SELECT COUNT(*) FROM logs"), "0");  // the writer is still waiting
  exec(holder, "COMMIT");
  // After COMMIT the waiting insert goes through, and this flush waits for it.
  writer.flush();
  EXPECT_EQ(messages(holder), expected_messages(1, 1));
}

TEST_F(LogStore, ManyThreadsSendOneWriterStoresAll) {
  LogWriter writer([] { return history::open_db(history::testing::current_dir()); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Ids t*100+n stay distinct within 0 to 349; limit 1000 trims none of the 200 rows.
    threads.emplace_back([&writer, t] {
      for (int n = 0; n < 50; ++n) writer.send(record(t * 100 + n, 1000));
    });
  }
  for (auto& th : threads) th.join();
  writer.flush();
  auto c = open_ok();
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM logs"), "200");
  EXPECT_EQ(scalar(c, "SELECT COUNT(DISTINCT id) FROM logs"), "200");
}

TEST_F(LogStore, TrimAndCountOnAnOpenConnection) {
  auto c = open_ok();
  for (int n = 1; n <= 3; ++n) {
    const auto r = record(n, 0);
    // Rows are inserted by hand into the five columns, so no limit from a record applies.
    exec(c, fmt::format("INSERT INTO logs VALUES ('{}', 'INFO', '{}', 'm', '{}')", r.id, r.message, r.timestamp));
  }
  // Limit 5 is above the three rows and keeps all; limit 1 then keeps only the newest.
  trim_logs_table(c, 5);
  EXPECT_EQ(messages(c), expected_messages(1, 3));
  trim_logs_table(c, 1);
  EXPECT_EQ(messages(c), expected_messages(3, 3));

  auto with_parameter = c.prepare("SELECT COUNT(*) FROM logs WHERE level = ?1");
  ASSERT_TRUE(with_parameter);
  // count_log_rows yields no value for a statement that takes a parameter and for one that returns
  // no row.
  EXPECT_FALSE(count_log_rows(*with_parameter).has_value());
  auto no_row = c.prepare("SELECT 1 FROM logs WHERE 0");
  ASSERT_TRUE(no_row);
  EXPECT_FALSE(count_log_rows(*no_row).has_value());
}

}  // namespace
}  // namespace dikto::diagnostics::app_log
