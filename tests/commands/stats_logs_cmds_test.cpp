// The statistics commands and the log table as CSV, through the dispatcher.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/time.hpp"
#include "db_tools.hpp"
#include "harness.hpp"
#include "history/database.hpp"
#include "history/stats_compute.hpp"

namespace dikto::commands {
namespace {

namespace fs = std::filesystem;
using testing::error;
using testing::Harness;
using testing::ok;
using testing::sqlite3_cli;

// The constructor opens the history database, which creates data.db in the harness folder, so rows
// can be inserted with the sqlite3 tool before any command runs. EXPECT_TRUE lets a test go on
// after a failed open.
struct DataCommands : ::testing::Test {
  DataCommands() { EXPECT_TRUE(history::open_db(h.t.dir.path()).has_value()); }
  fs::path db() const { return h.t.dir.path() / "data.db"; }
  Harness h;
};

using StatsCommands = DataCommands;

// Uses the stats code's own date for that many days back, so inserted rows land on the days the
// commands count as today, yesterday and so on.
std::string utc_day(int days_ago) { return history::stats_compute::date_days_ago(days_ago); }

TEST_F(StatsCommands, OneDayAndTheAggregate) {
  // A day with no row answers null rather than an object of zeros. An empty table gives a streak
  // of 0 and null latencies.
  EXPECT_EQ(h.call("get_daily_stats", R"({"date":"2026-03-01"})"), ok("null"));
  EXPECT_EQ(h.call("get_aggregate_stats"),
            ok(R"({"streak_days":0,"total_words":0,"time_saved_hours":0.0,"last_latency_ms":null,)"
               R"("today_avg_latency_ms":null})"));
  // Rows for today (3 latency samples summing to 1000 ms, last 400), yesterday (no samples) and
  // three days ago. Two days ago has no row.
  sqlite3_cli(db(), "INSERT INTO daily_stats (date, transcriptions_count, words_count, latency_sum_ms, latency_count, "
                    "latency_last_ms, updated_at) VALUES "
                    "('" + utc_day(0) + "', 3, 2000, 1000, 3, 400, 'u'), ('" + utc_day(1) + "', 1, 400, 0, 0, NULL, 'u'), "
                    "('" + utc_day(3) + "', 1, 0, 0, 0, NULL, 'u')");
  // The average is latency_sum_ms / latency_count: 1000 / 3 = 333.3, answered as 333.
  EXPECT_EQ(h.call("get_daily_stats", nlohmann::json{{"date", utc_day(0)}}.dump()),
            ok(R"({"date":")" + utc_day(0) +
               R"(","transcriptions_count":3,"words_count":2000,"latency_avg_ms":333,"latency_last_ms":400,)"
               R"("updated_at":"u"})"));
  // With latency_count 0 the average is null instead of a division by zero.
  EXPECT_EQ(h.call("get_daily_stats", nlohmann::json{{"date", utc_day(1)}}.dump()),
            ok(R"({"date":")" + utc_day(1) +
               R"(","transcriptions_count":1,"words_count":400,"latency_avg_ms":null,"latency_last_ms":null,)"
               R"("updated_at":"u"})"));
  // The streak runs back from today: today and yesterday make 2, and the missing day two ends it
  // before the row three days back. Total words are 2000 + 400 + 0 = 2400, which gives 1.0 hours.
  // Both latencies come from today's row.
  EXPECT_EQ(h.call("get_aggregate_stats"),
            ok(R"({"streak_days":2,"total_words":2400,"time_saved_hours":1.0,"last_latency_ms":400,)"
               R"("today_avg_latency_ms":333})"));
  // A wrongly typed argument fails with its name, the command and the JSON type error.
  EXPECT_EQ(h.call("get_daily_stats", R"({"date":7})"),
            error("invalid args `date` for command `get_daily_stats`: invalid type: integer `7`, expected a string"));
}

TEST_F(StatsCommands, TheDashboardRangeIsMappedByExactName) {
  struct Case {
    const char* payload;
    const char* range;
    int bucket;
  };
  // No range, a null range and unknown names all give 7d. "MONTH" shows that names must match
  // exactly, case included. Only 90d uses buckets of 7 days, and the heatmap always has 14
  // entries.
  for (const Case c : {Case{"{}", "7d", 1}, Case{R"({"range":null})", "7d", 1}, Case{R"({"range":"week"})", "7d", 1},
                       Case{R"({"range":"30d"})", "30d", 1}, Case{R"({"range":"90d"})", "90d", 7},
                       Case{R"({"range":"MONTH"})", "7d", 1}, Case{R"({"range":"prev_month"})", "prev_month", 1}}) {
    SCOPED_TRACE(c.payload);
    const auto reply = h.call("get_dashboard_stats", c.payload);
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto body = nlohmann::json::parse(reply.json);
    EXPECT_EQ(body.at("range"), c.range);
    EXPECT_EQ(body.at("chart_bucket_days"), c.bucket);
    EXPECT_EQ(body.at("activity_heatmap_14d").size(), 14u);
    // The 7d window runs from six days back to today inclusive, which is 7 days.
    if (std::string(c.range) == "7d") {
      EXPECT_EQ(body.at("window_end"), utc_day(0));
      EXPECT_EQ(body.at("window_start"), utc_day(6));
    }
  }
}

using LogsCsv = DataCommands;

// The UTC stamp "YYYYMMDD-HHMMSS" of now.
std::string utc_stamp() {
  // Takes digits at fixed offsets of the RFC 3339 text, so "2026-03-01T10:00:02+00:00" gives
  // "20260301-100002"; this relies on a four-digit year.
  const std::string iso = time::format_rfc3339(time::system_clock().now());
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "-" + iso.substr(11, 2) + iso.substr(14, 2) +
         iso.substr(17, 2);
}

TEST_F(LogsCsv, AnEmptyTableGivesTheHeaderAndAUtcName) {
  // Stamps taken before and after the call bracket the export, because the second may tick over
  // while it runs.
  const std::string before = utc_stamp();
  const auto reply = h.call("export_logs_csv");
  const std::string after = utc_stamp();
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto pair = nlohmann::json::parse(reply.json);
  ASSERT_EQ(pair.size(), 2u);
  // The reply is a two-item array of CSV text and file name. An empty table still gives the header
  // line.
  EXPECT_EQ(pair[0], "id,level,message,module,timestamp\n");
  const std::string name = pair[1];
  EXPECT_TRUE(name == "dikto-logs-" + before + ".csv" || name == "dikto-logs-" + after + ".csv") << name;
}

TEST_F(LogsCsv, MessagesComeBackThroughACsvReaderRedactedAndOtherwiseIntact) {
  // Rows go in out of id order. One message has quotes and a char(10) newline, one has an email
  // address and one is empty.
  sqlite3_cli(db(), "INSERT INTO logs (id, level, message, module, timestamp) VALUES "
                    "('2', 'WARN', 'said \"stop\"' || char(10) || 'next line', 'dikto_voice::a', '2026-03-01T10:00:02+00:00'), "
                    "('1', 'INFO', 'mail ana@example.com, ok', 'dikto_voice::b', '2026-03-01T10:00:01+00:00'), "
                    "('3', 'ERROR', '', 'm', '2026-03-01T10:00:03+00:00')");
  const auto reply = h.call("export_logs_csv");
  ASSERT_TRUE(reply.ok) << reply.json;
  const std::string csv = nlohmann::json::parse(reply.json)[0];
  // Rows come out sorted by id. Ids are unquoted and every text field is quoted. Inner quotes are
  // doubled, the newline stays inside its quoted field and the email becomes a marker.
  EXPECT_EQ(csv,
            "id,level,message,module,timestamp\n"
            "1,\"INFO\",\"mail [email redacted], ok\",\"dikto_voice::b\",\"2026-03-01T10:00:01+00:00\"\n"
            "2,\"WARN\",\"said \"\"stop\"\"\nnext line\",\"dikto_voice::a\",\"2026-03-01T10:00:02+00:00\"\n"
            "3,\"ERROR\",\"\",\"m\",\"2026-03-01T10:00:03+00:00\"\n");
  const fs::path file = h.t.dir.path() / "logs.csv";
  // Written in binary so no newline translation happens. Python's csv reader must then recover
  // exactly the original fields.
  std::ofstream(file, std::ios::binary) << csv;
  EXPECT_EQ(testing::run_capture("python3 -c " +
                                 testing::sh_quoted("import csv,json,sys\n"
                                                    "print(json.dumps(list(csv.reader(open(sys.argv[1], newline='')))))") +
                                 " " + testing::sh_quoted(file.string())),
            R"([["id", "level", "message", "module", "timestamp"], )"
            R"(["1", "INFO", "mail [email redacted], ok", "dikto_voice::b", "2026-03-01T10:00:01+00:00"], )"
            R"(["2", "WARN", "said \"stop\"\nnext line", "dikto_voice::a", "2026-03-01T10:00:02+00:00"], )"
            R"(["3", "ERROR", "", "m", "2026-03-01T10:00:03+00:00"]])"
            "\n");
}

TEST_F(LogsCsv, AnUnreadableRowFailsTheWholeExport) {
  // X'41' stores the message as a BLOB, not text. Reading it fails the whole export with an error
  // naming the message column, instead of skipping the row.
  sqlite3_cli(db(), "INSERT INTO logs (id, level, message, module, timestamp) VALUES ('7', 'INFO', X'41', 'x', 't')");
  const auto reply = h.call("export_logs_csv");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json.find("message"), std::string::npos) << reply.json;
}

}  // namespace
}  // namespace dikto::commands
