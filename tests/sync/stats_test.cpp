// The daily statistics upload and the account's usage summary.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "history/daily_stats.hpp"
#include "core/env.hpp"
#include "history/entry_store.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "sync/stats_push.hpp"
#include "sync/sync_app.hpp"
#include "sync/sync_support.hpp"

namespace dikto::sync {
namespace {

using config::AppConfig;
using test::FakeHttpServer;
using test::ScriptedReply;

// 2025-03-10T12:00:00Z: the window starts on 2025-02-09.
const time::Instant kNow{1'741'608'000, 0};

// A "history" entry at 08:00 UTC on the given day, with its target app and optional duration; the
// remaining fields come from pending_note.
history::Entry dictation(std::string id, std::string_view day, std::optional<std::string> app,
                         std::optional<std::uint32_t> duration = std::nullopt) {
  history::Entry e = testing::pending_note(std::move(id), kNow.seconds, "words", "history");
  e.created_at = time::parse_rfc3339(std::string(day) + "T08:00:00Z").value();
  e.target_app = std::move(app);
  e.duration_ms = duration;
  return e;
}

// Each test gets a signed-in device whose sync reads time from a fixed clock at kNow and whose
// device id is "dev-1".
class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The upload window and summary ranges are computed from this clock, so results do not depend
    // on when the test runs.
    d.t.state->sync->clock = &clock;
    d.change([](AppConfig& c) { c.sync_device_id = "dev-1"; });
  }
  // Writes a daily_stats row directly: sessions goes to transcriptions_count, words to
  // words_count, plus the latency sum and count.
  void day(std::string_view date, int sessions, int words, int latency_sum, int latency_count) {
    d.exec(fmt::format("INSERT INTO daily_stats (date, transcriptions_count, words_count, latency_sum_ms, "
                       "latency_count, updated_at) VALUES ('{}', {}, {}, {}, {}, 'now')",
                       date, sessions, words, latency_sum, latency_count));
  }
  void push() {
    auto client = client::api_client(60);
    ASSERT_TRUE(client.has_value());
    // Blocks until the spawned upload finishes, so the fake service's request log is complete when
    // push() returns.
    d.t.app->runtime().spawn_future(stats_push::push_daily_stats(*d.t.state, std::move(*client))).get();
  }

  test::FakeSyncService service;
  testing::SyncDevice d{service};
  time::FixedClock clock{kNow};
};

// Whether a logged message begins with `text`.
bool logged(const dikto::testing::LogCapture& log, std::string_view text) {
  // Prefix match, so a caller can ignore whatever detail follows the message.
  for (const auto& line : log.lines()) {
    if (line.message.starts_with(text)) return true;
  }
  return false;
}

TEST_F(StatsTest, TheUploadBody) {
  // This row is one day before the window's first day and must not appear in the body.
  day("2025-02-08", 9, 9, 9, 1);  // before the window
  // Latency average is the sum over the count with the fraction dropped: 1000 / 3 gives 333; days
  // with a count of 0 report null.
  day("2025-03-01", 4, 300, 1000, 3);
  day("2025-03-02", 2, 0, 0, 0);
  day("2025-03-03", 20, 40, 0, 0);
  // A blank app name and a missing one are both counted as "(unknown)", giving count 2 for this
  // day.
  d.insert(dictation("h0", "2025-03-01", " "));
  d.insert(dictation("h1", "2025-03-01", std::nullopt));
  // Both this app and the next match the sensitive pattern set below and appear as two separate
  // "(private)" items of count 1, not merged into one.
  d.insert(dictation("h2", "2025-03-02", "keepass.exe", 1500));
  d.insert(dictation("h3", "2025-03-02", "1password.exe", 500));
  d.insert(dictation("h4", "2025-03-02", "code.exe", 700));
  // No duration, so this day's duration_ms is 1500 + 500 + 700 = 2700; days with no durations at
  // all are expected at 400 ms per word (300 words give 120000, 40 give 16000).
  d.insert(dictation("h6", "2025-03-02", "code.exe"));
  // Entries on a day that has no daily_stats row produce no item.
  d.insert(dictation("h5", "2025-03-04", "code.exe", 700));  // a day without a row
  // App n gets n + 1 entries, so counts run from 1 to 15; the golden keeps only the twelve
  // largest, app14 down to app03.
  for (int app = 0; app < 15; ++app) {
    for (int n = 0; n <= app; ++n) {
      d.insert(dictation(fmt::format("a{}-{}", app, n), "2025-03-03", fmt::format("app{:02}.exe", app)));
    }
  }
  d.change([](AppConfig& c) {
    c.privacy.sensitive_app_patterns = {{"keepass|1password", config::PatternType::ProcessName,
                                         config::SensitiveAppAction::ForceLocal}};
  });
  push();
  auto uploads = service.requests_to("/api/stats/push");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("authorization"), "Bearer device-token");

  std::string apps;
  for (int app = 14; app >= 3; --app) apps += fmt::format(R"({{"app":"app{:02}.exe","count":{}}},)", app, app + 1);
  // Drops the comma after the last app object.
  apps.pop_back();
  // device_name reads the test machine's environment, so the golden calls the same function and
  // writes null when it finds no name.
  const std::string golden =
      R"({"device_fingerprint":"dev-1","device_name":)" +
      (stats_push::device_name(env::read) ? nlohmann::json(*stats_push::device_name(env::read)).dump() : "null") +
      R"(,"items":[)"
      R"j({"date":"2025-03-01","words":300,"sessions":4,"duration_ms":120000,"latency_avg_ms":333,"top_apps":[{"app":"(unknown)","count":2}]},)j"
      R"({"date":"2025-03-02","words":0,"sessions":2,"duration_ms":2700,"latency_avg_ms":null,"top_apps":[)"
      R"j({"app":"code.exe","count":2},{"app":"(private)","count":1},{"app":"(private)","count":1}]},)j"
      R"({"date":"2025-03-03","words":40,"sessions":20,"duration_ms":16000,"latency_avg_ms":null,"top_apps":[)" +
      apps + "]}]}";
  // Python reads the body as the same document, keys in the same order.
  if (auto missing = testing::python_missing("json")) GTEST_SKIP() << *missing;
  // Compares the two bodies as parsed JSON and also as compact re-dumps; json.dumps keeps
  // insertion order, so the second test pins the order of keys too.
  const auto read = testing::run_python(
      "import json, sys\n"
      "a = json.loads(sys.argv[1]); b = json.loads(sys.argv[2])\n"
      "print(a == b and json.dumps(a, separators=(',', ':')) == json.dumps(b, separators=(',', ':')))",
      {uploads[0].body, golden});
  EXPECT_EQ(read.out, "True\n") << read.err << "\n" << uploads[0].body << "\n" << golden;
}

TEST_F(StatsTest, WhoUploadsAndWhatAFailureRecords) {
  day("2025-03-01", 1, 10, 0, 0);
  // Each case edits the settings, runs one push and counts the uploads it added; the settings are
  // restored afterwards so cases do not leak into each other.
  const struct {
    const char* name;
    std::function<void(AppConfig&)> edit;
    std::size_t uploads;
  } gates[] = {
      {"neither telemetry nor sync", [](AppConfig& c) { c.privacy.telemetry_enabled = c.sync_enabled = false; }, 0},
      {"no token", [](AppConfig& c) { c.device_token = " "; }, 0},
      {"sync only", [](AppConfig& c) { c.privacy.telemetry_enabled = false; }, 1},
      {"a device id is made first", [](AppConfig& c) { c.sync_device_id.reset(); }, 1},
  };
  for (const auto& g : gates) {
    SCOPED_TRACE(g.name);
    // Copied before the edit so the restore after the case puts back exactly these settings.
    const AppConfig saved = d.settings();
    d.change(g.edit);
    const std::size_t before = service.count("POST", "/api/stats/push");
    push();
    EXPECT_EQ(service.count("POST", "/api/stats/push") - before, g.uploads);
    const AppConfig after = d.settings();
    const auto uploads = service.requests_to("/api/stats/push");
    // The fingerprint sent must equal the device id in settings after the push, including the case
    // where the push had to create one.
    if (g.uploads && !uploads.empty()) {
      ASSERT_TRUE(after.sync_device_id.has_value());
      EXPECT_EQ(nlohmann::json::parse(uploads.back().body)["device_fingerprint"], *after.sync_device_id);
    }
    d.change([&](AppConfig& c) { c = saved; });
  }

  // Fails the next upload with 401; the push must log it and report an analytics event carrying
  // the error, the status and the item count of 1.
  service.fail_next("/api/stats/push", 1, 401, "no");
  dikto::testing::LogCapture log;
  push();
  EXPECT_TRUE(logged(log, "stats push: server returned HTTP 401"));
  bool recorded = false;
  // The event may arrive after push() returns, so the bodies are polled up to 500 times, 10 ms
  // apart.
  for (int tries = 0; tries < 500 && !recorded; ++tries) {
    for (const std::string& body : testing::events(service)) {
      recorded |= body.find(R"("event_data":{"error":"server returned HTTP 401","http_status":401,"items":1})") !=
                  std::string::npos;
    }
    if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(recorded);
}

// COMPUTERNAME wins when set; a value that is blank after trimming gives no name even though a
// hostname exists, and HOSTNAME is used, trimmed, only when COMPUTERNAME is absent.
TEST(StatsDeviceName, FromTheEnvironment) {
  const struct {
    std::optional<std::string> computername, hostname, name;
  } cases[] = {
      {"  DESK-1 ", "host", "DESK-1"},
      {"   ", "host", std::nullopt},
      {std::nullopt, " host\n", "host"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The fake environment answers COMPUTERNAME from the case and every other name with the
    // hostname value.
    EXPECT_EQ(stats_push::device_name([&](const char* n) {
                return std::string_view(n) == "COMPUTERNAME" ? c.computername : c.hostname;
              }),
              c.name);
  }
}

class StatsSummaryTest : public StatsTest {
 protected:
  // Returns none both when the call fails and when it yields no record.
  std::optional<std::string> summary(std::optional<std::string> range) {
    auto reply = d.t.app->runtime().spawn_future(get_stats_summary(*d.t.state, std::move(range))).get();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(std::nullopt);
  }
  // An empty until leaves out until_date, and extra defaults to a device_count of 2; replacing it
  // with an empty string drops that field.
  void answer(std::string since, std::string until, std::string extra = R"(,"device_count":2)") {
    std::string body = R"({"window_days":7,"since_date":")" + since + R"(",)" +
                       (until.empty() ? "" : R"("until_date":")" + until + R"(",)") +
                       R"("account":{"words":5,"duration_ms":6,"saved_ms":7},"device":{"words":1,"duration_ms":2,"saved_ms":3})" +
                       extra + R"(,"server_time":"t"})";
    server.on("GET", "/api/stats/summary", ScriptedReply{.status = 200, .body = body});
  }
  FakeHttpServer server;
};

TEST_F(StatsSummaryTest, WindowsAndChecks) {
  // Trailing slashes on the base URL must not change the request target checked below.
  d.change([&](AppConfig& c) { c.recipe_library_url = server.base_url() + "//"; });
  // Cases cover no range (seven days ending today), case-insensitive "7D", the whole previous
  // month, "month" on the month's first day (one day), 30 and 90 days, and replies rejected for a
  // missing until on a closed range, a differing since, or a missing device_count.
  const struct {
    std::optional<std::string> range;
    time::Instant now;
    std::string since, until, days;
    std::string answered_since, answered_until;  // what the service says it counted
    std::string extra;
    std::string warning;  // empty: the record is the reply
  } cases[] = {
      {std::nullopt, kNow, "2025-03-04", "2025-03-10", "7", "2025-03-04", "2025-03-10", R"(,"device_count":2)", ""},
      {"7D", kNow, "2025-03-04", "2025-03-10", "7", "2025-03-04", "2025-03-10", R"(,"device_count":2)", ""},
      {"prev_month", kNow, "2025-02-01", "2025-02-28", "28", "2025-02-01", "2025-02-28", R"(,"device_count":2)", ""},
      {"month", {1'740'787'200, 0}, "2025-03-01", "2025-03-01", "1", "2025-03-01", "", R"(,"device_count":2)", ""},
      {"30d", kNow, "2025-02-09", "2025-03-10", "30", "2025-02-09", "", R"(,"device_count":2)", ""},
      {"prev_month", kNow, "2025-02-01", "2025-02-28", "28", "2025-02-01", "",  R"(,"device_count":2)",
       "get_stats_summary: server omitted until for a range that ends 2025-02-28"},
      {"90d", kNow, "2024-12-11", "2025-03-10", "90", "2024-12-12", "2025-03-10", R"(,"device_count":2)",
       "get_stats_summary: server since 2024-12-12 != requested 2024-12-11"},
      {"7d", kNow, "2025-03-04", "2025-03-10", "7", "2025-03-04", "2025-03-10", "",
       "get_stats_summary: missing field `device_count`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("none"));
    // Moves the fixed clock for this case, since every window is counted back from it.
    clock.set(c.now);
    answer(c.answered_since, c.answered_until, c.extra);
    dikto::testing::LogCapture log;
    const auto reply = summary(c.range);
    const auto asked = server.last_request();
    // days, since and until are always sent, even for ranges where the service may omit until in
    // its reply.
    EXPECT_EQ(asked.target, "/api/stats/summary?days=" + c.days + "&since=" + c.since + "&until=" + c.until +
                                "&device_fingerprint=dev-1");
    EXPECT_FALSE(asked.header("User-Agent").has_value());
    if (c.warning.empty()) {
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(nlohmann::json::parse(*reply)["until_date"], c.answered_until);
    } else {
      EXPECT_FALSE(reply.has_value());
      EXPECT_TRUE(logged(log, c.warning)) << c.warning;
    }
  }

  server.on("GET", "/api/stats/summary", ScriptedReply{.status = 401, .body = "who"});
  dikto::testing::LogCapture log;
  EXPECT_FALSE(summary("7d").has_value());
  // A refused call logs the status, its reason phrase and the reply body.
  EXPECT_TRUE(logged(log, "get_stats_summary: stats_summary_401 Unauthorized: who"));

  // With both telemetry and sync off, or with a blank device id, no request is sent, so the count
  // taken here must not change.
  const std::size_t asked = server.request_count();
  d.change([](AppConfig& c) { c.privacy.telemetry_enabled = c.sync_enabled = false; });
  EXPECT_FALSE(summary("7d").has_value());
  d.change([](AppConfig& c) { c.sync_enabled = true; c.sync_device_id = " "; });
  EXPECT_FALSE(summary("7d").has_value());
  EXPECT_EQ(server.request_count(), asked);
}

}  // namespace
}  // namespace dikto::sync
