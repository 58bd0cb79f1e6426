// Pre-release telemetry: the line ring, the flush window, the batch kinds,
// the debug bundle's lines, the uploads with their analytics events, and the
// start; a release build keeps and sends nothing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/beta_telemetry.hpp"
#include "config/store.hpp"
#include "core/async/runtime.hpp"
#include "state/test_app.hpp"
#include "support/endless_waits.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"

namespace dikto::account::beta_telemetry {
namespace {

// Builds n numbered lines in the log's "time LEVEL [thread] message" form, so tests can check
// which lines are kept and in what order.
std::vector<std::string> numbered(std::size_t n, std::string_view level = "WARN") {
  std::vector<std::string> lines;
  for (std::size_t i = 1; i <= n; ++i) lines.push_back(fmt::format("09:00:00.000 {} [t] line {}", level, i));
  return lines;
}

TEST(BetaTelemetryRing, AReleaseBuildKeepsNothing) {
  // "1.0.0" has no pre-release part, so captured lines are not kept.
  Telemetry release("1.0.0");
  release.capture_line("09:00:00.000 WARN [t] kept?");
  EXPECT_TRUE(release.take_due_lines(0).empty());
  const auto state = nlohmann::json::parse(telemetry_state_json(release));
  EXPECT_EQ(state["beta_build"], false);
  EXPECT_EQ(state["telemetry_forced"], false);
  // Even a release build has a 36-character session id, and the state JSON reports the same id.
  EXPECT_EQ(state["session_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(state["session_id"], release.session_id());
  // A trailing "-" with nothing after it is still not a pre-release, while "-beta.5" is.
  EXPECT_TRUE(Telemetry("1.0.0-").take_due_lines(0).empty());
  EXPECT_TRUE(Telemetry("1.0.0-beta.5").prerelease());
}

TEST(BetaTelemetryRing, TheLast80LinesInOrderAtMostEvery30Seconds) {
  Telemetry beta("1.0.0-beta.5");
  for (const auto& line : numbered(100)) beta.capture_line(line);
  const auto taken = beta.take_due_lines(1'000);
  ASSERT_EQ(taken.size(), 80u);
  EXPECT_EQ(taken.front(), "09:00:00.000 WARN [t] line 21");
  EXPECT_EQ(taken.back(), "09:00:00.000 WARN [t] line 100");

  beta.capture_line("again");
  // The window runs from the flush at 1000 ms. 30999 is only 29999 ms later, so nothing is due;
  // 31000 is exactly 30000 ms later, so it is due.
  EXPECT_TRUE(beta.take_due_lines(30'999).empty());
  EXPECT_EQ(beta.take_due_lines(31'000), std::vector<std::string>{"again"});  // exactly 30 s is due
  // A due flush that finds nothing still restarts the window.
  EXPECT_TRUE(beta.take_due_lines(61'000).empty());
  beta.capture_line("later");
  EXPECT_TRUE(beta.take_due_lines(90'000).empty());
  EXPECT_EQ(beta.take_due_lines(91'000), std::vector<std::string>{"later"});
}

TEST(BetaTelemetryRing, KindsAndBundles) {
  // The kind is "warning" unless any line contains "ERROR" anywhere, not only in the level field.
  EXPECT_EQ(batch_kind(numbered(3)), "warning");
  auto with_error = numbered(3);
  with_error.push_back("09:00:00.000 ERROR [t] broken");
  EXPECT_EQ(batch_kind(with_error), "error");
  EXPECT_EQ(batch_kind({"09:00:00.000 WARN [t] the ERROR code"}), "error");  // in the message too

  std::string text;
  // Each of the 1000 lines ends in CRLF. The bundle keeps the last 400 (601 to 1000) and drops the
  // carriage returns.
  for (int i = 1; i <= 1000; ++i) text += fmt::format("line {}\r\n", i);
  const auto bundle = bundle_lines(text);
  ASSERT_EQ(bundle.size(), 400u);
  EXPECT_EQ(bundle.front(), "line 601");
  EXPECT_EQ(bundle.back(), "line 1000");
  // Empty lines in the middle are kept, a last line without a newline is kept, and empty text
  // gives no lines.
  EXPECT_EQ(bundle_lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(bundle_lines("").empty());
}

class BetaUploads : public ::testing::Test {
 protected:
  BetaUploads() {
    // Both endpoints answer 200 unless a test replaces them. The base is set with a trailing
    // slash, and the uploads still reach exactly /api/beta/logs.
    server.on("POST", "/api/beta/logs", test::ScriptedReply{.status = 200});
    server.on("POST", "/api/analytics/ingest", test::ScriptedReply{.status = 200});
    base(server.base_url() + "/");
  }
  // The default token has surrounding spaces, and requests carry "Bearer tok", so the token is
  // trimmed before use.
  void base(std::string url, std::optional<std::string> token = " tok ") {
    auto store = t.state->config->lock_blocking();
    config::AppConfig next = store->config;
    next.recipe_library_url = std::move(url);
    next.device_token = std::move(token);
    ASSERT_TRUE(config::save_config(*store, std::move(next), true));
  }
  void upload(std::string kind, std::vector<std::string> lines) {
    // Blocks until the upload task has finished on the app's runtime.
    t.app->runtime().spawn_future(upload_logs(*t.app, telemetry, std::move(kind), std::move(lines))).get();
  }
  // The newest log upload; the analytics event each upload fires may arrive
  // before or after it.
  test::CapturedRequest last_upload() {
    // Scans from the newest request, because analytics posts are interleaved with the log uploads.
    const auto all = server.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->path == "/api/beta/logs") return *it;
    }
    ADD_FAILURE() << "no log upload";
    return {};
  }
  // The analytics events received, as {"event_name", "event_data"}.
  std::vector<std::string> events(std::size_t expected) {
    std::vector<std::string> out;
    // Analytics events may arrive after the upload returns, so this polls up to 500 times at 10 ms
    // intervals. Each pass rebuilds the list from all requests.
    for (int i = 0; i < 500 && out.size() < expected; ++i) {
      out.clear();
      for (const auto& r : server.requests()) {
        if (r.path != "/api/analytics/ingest") continue;
        const auto body = nlohmann::json::parse(r.body);
        out.push_back(body["event_name"].get<std::string>() + " " + body["event_data"].dump());
      }
      if (out.size() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  dikto::testing::LogCapture logs;
  test::FakeHttpServer server;
  state::testing::TestApp t{std::nullopt, /*prerelease=*/true};
  std::shared_ptr<Telemetry> telemetry = std::make_shared<Telemetry>("1.0.0-beta.5");
};

TEST_F(BetaUploads, ABatchIsPostedWithTheDeviceAndSession) {
  upload("warning", {"a", "b"});
  const auto request = last_upload();
  EXPECT_EQ(request.path, "/api/beta/logs");
  EXPECT_EQ(request.header("authorization"), "Bearer tok");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // No User-Agent header is sent at all.
  EXPECT_EQ(request.header("user-agent"), std::nullopt);
  const auto body = nlohmann::ordered_json::parse(request.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  // ordered_json keeps the keys in the order received, so this checks the field order of the sent
  // body.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "os", "device_fingerprint", "session_id", "kind", "lines"}));
  EXPECT_EQ(body["app_version"], "1.0.0-beta.5");
  EXPECT_EQ(body["os"], "linux");
  EXPECT_EQ(body["device_fingerprint"].get<std::string>().size(), 36u);
  EXPECT_EQ(body["session_id"], telemetry->session_id());
  EXPECT_EQ(body["lines"], nlohmann::json({"a", "b"}));
  EXPECT_EQ(events(1), std::vector<std::string>{R"(beta_log_uploaded {"kind":"warning"})"});

  // A token of only spaces sends no Authorization header, and a base without a trailing slash
  // works too.
  base(server.base_url(), "   ");
  upload("error", {"c"});
  EXPECT_EQ(last_upload().header("authorization"), std::nullopt);
}

// A line written before its key was known as a secret (pasted, then saved)
// leaves the machine only with the key taken out, like the saved log.
TEST_F(BetaUploads, TheBundleIsRedactedWithTheSecretsKnownWhenItIsSent) {
  // The key is written into the log text first and registered as a secret only afterwards. The
  // redaction must therefore happen when the bundle is sent.
  const std::string key = "sk-live-4f9a2c7e1b3d5a6f";
  const std::string log_text = "09:00:00.000 INFO [t] pasted " + key + "\n09:00:01.000 INFO [t] saved\n";
  log::set_secrets({key});
  upload_debug_bundle(*t.app, telemetry, log_text);
  // upload_debug_bundle returns before sending, so the test waits for the upload and its event.
  ASSERT_TRUE(server.wait_for_requests(2));  // the upload, then its analytics event
  const auto body = last_upload().body;
  // Clears the secrets so later tests are not redacted.
  log::set_secrets({});
  EXPECT_EQ(body.find(key), std::string::npos) << body;
  const auto lines = nlohmann::json::parse(body)["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].get<std::string>().starts_with("09:00:00.000 INFO [t] pasted ")) << lines[0];
  EXPECT_EQ(lines[1], "09:00:01.000 INFO [t] saved");
}

TEST_F(BetaUploads, FailuresBecomeEventsAndDebugLines) {
  // A 503 reply is logged at debug level with its status text, and it produces a failure event
  // carrying the kind and status.
  server.on("POST", "/api/beta/logs", test::ScriptedReply{.status = 503});
  upload("warning", {"a"});
  EXPECT_TRUE(logs.has("DEBUG beta log upload warning failed: HTTP 503 Service Unavailable",
                       &dikto::testing::LogCapture::Line::level_and_message));
  // Against a refused port, the network error is logged with "error: " rather than "failed: ".
  test::RefusedPort refused;
  base(refused.url(""));
  upload("debug_bundle", {"a"});
  bool network_logged = false;
  for (const auto& m : logs.at(log::Level::Debug)) network_logged |= m.starts_with("beta log upload debug_bundle error: ");
  EXPECT_TRUE(network_logged);
  // The 503 failure's event was sent while the fake was still the base; pointing back at it keeps
  // the later requests countable.
  base(server.base_url());  // the events go to the service again
  const auto sent = events(1);
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(beta_log_upload_failed {"kind":"warning","status":503})"),
            sent.end());

  // Neither a base made of slashes nor a release build sends anything.
  base("///");
  const std::size_t before = server.request_count();
  upload("warning", {"a"});
  // A release-build Telemetry sends nothing either. The 100 ms sleep gives any background request
  // time to show up before counting.
  spawn_log_upload(*t.app, std::make_shared<Telemetry>("1.0.0"), "warning", {"a"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(BetaUploads, StartSendsTheFirstBundleAtOnce) {
  // EndlessWaits keeps the periodic loop from running a second time, so only the first bundle can
  // be sent, and it is sent without waiting.
  start(*t.app, {.telemetry = telemetry,
                 .waits = std::make_shared<dikto::testing::EndlessWaits>(),
                 .log_text = [] { return std::string("l1\nl2\n"); }});
  // Waits for three requests: these include the bundle upload and the session-started event.
  EXPECT_TRUE(server.wait_for_requests(3));
  // The log line shows only the first 8 characters of the session id.
  EXPECT_TRUE(logs.has(fmt::format("INFO Beta telemetry active (session={}, debug uploads every 30 min)",
                                   telemetry->session_id().substr(0, 8)),
                       &dikto::testing::LogCapture::Line::level_and_message));
  bool bundle = false;
  for (const auto& r : server.requests()) {
    // Records the kind of the last log upload received, which must be the debug bundle.
    if (r.path == "/api/beta/logs") bundle = nlohmann::json::parse(r.body)["kind"] == "debug_bundle";
  }
  EXPECT_TRUE(bundle);
  const auto sent = events(1);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "beta_session_started {}"), sent.end());
}

}  // namespace
}  // namespace dikto::account::beta_telemetry
