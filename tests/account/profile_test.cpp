// The account's requests: what they send, how replies and refusals read, and
// the profile commands and sign-out built on them.

#include <gtest/gtest.h>

#include "account/account_app.hpp"
#include "account/profile.hpp"
#include "account/requests.hpp"
#include "support/log_capture.hpp"

namespace dikto::account {
namespace {

using config::AppConfig;
using testing::AccountTest;
using test::ScriptedReply;

// parse_account_reply turns a response into the body text or an error string. For a failing status
// it uses the JSON object's string error field, even an empty one, and otherwise http_<status>.
// For a success it re-serialises the body compactly, so any JSON value passes, key order is kept
// and an empty body is a parse failure.
TEST(AccountReplies, ReadAsTheServiceWroteThem) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // the value, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {409, R"({"error":"name_taken"})", "name_taken", false},
      {409, R"({"error":""})", "", false},
      {409, R"({"error":7})", "http_409", false},
      {409, "<html>busy</html>", "http_409", false},
      {409, "", "http_409", false},
      {409, R"(["error"])", "http_409", false},
      {200, R"({"b":1, "a":[true,null]})", R"({"b":1,"a":[true,null]})", true},
      {200, "null", "null", true},
      {200, R"("text")", R"("text")", true},
      {200, "", "parse_failed: ", false},
      {204, "", "parse_failed: ", false},
      {200, "{not json", "parse_failed: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const auto read = parse_account_reply(http::Response{.status = c.status, .body = c.body});
    // Stops the row before the value or the error is read from the wrong side of the result.
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.expected);
    } else if (c.expected == "parse_failed: ") {
      EXPECT_TRUE(read.error().starts_with("parse_failed: ") && read.error().size() > 14) << read.error();
    } else {
      EXPECT_EQ(read.error(), c.expected);
    }
  }
}

// Signed out, or signed in with an empty or all-space token, refresh_account answers null and
// update_account_profile fails with not_signed_in, in both cases without contacting the server.
TEST_F(AccountTest, ReadsTheProfileWithTheTokenAsStored) {
  EXPECT_EQ(run(refresh_account(*t.state)), "null") << "signed out: nothing is asked";
  EXPECT_EQ(run(update_account_profile(*t.state, "Ada")), fail("not_signed_in"));
  for (const char* blank : {"", "   "}) {
    sign_in_as(blank);
    EXPECT_EQ(run(refresh_account(*t.state)), "null");
    EXPECT_EQ(run(update_account_profile(*t.state, "Ada")), fail("not_signed_in"));
  }
  EXPECT_EQ(server.request_count(), 0u);

  // Trailing slashes on the base URL are collapsed, so the request still targets /api/me.
  change([&](AppConfig& c) { c.recipe_library_url = server.base_url() + "///"; });
  sign_in_as(" tok");  // a trailing space would not survive the fake's header parser
  server.on("GET", "/api/me", ScriptedReply{.body = R"({"email":"ada@example.com","name":"Ada"})"});
  EXPECT_EQ(run(refresh_account(*t.state)), R"({"email":"ada@example.com","name":"Ada"})");
  const auto asked = server.last_request();
  EXPECT_EQ(asked.target, "/api/me");
  // The token is sent exactly as stored, leading space included, after Bearer and one space, and
  // no User-Agent header is added.
  EXPECT_EQ(asked.header("authorization"), "Bearer  tok");
  EXPECT_EQ(asked.header("User-Agent"), std::nullopt);

  // A literal null body passes through as null, while an empty body is a parse failure.
  server.on("GET", "/api/me", ScriptedReply{.body = "null"});
  EXPECT_EQ(run(refresh_account(*t.state)), "null");
  server.on("GET", "/api/me", ScriptedReply{.body = ""});
  EXPECT_TRUE(run(refresh_account(*t.state)).error().starts_with("parse_failed: "));
  for (int status : {404, 500}) {
    // get_account does not read a refusal's body.
    server.on("GET", "/api/me", ScriptedReply{.status = status, .body = R"({"error":"nope"})"});
    EXPECT_EQ(run(refresh_account(*t.state)), fail("http_" + std::to_string(status)));
  }
  // None of these failures, 404 and 500 included, clears the stored token.
  EXPECT_FALSE(signed_out());
}

// A 401 or 403 clears the token. For the GET the token goes in memory and on disk, with one
// settings_updated event, and the answer is null rather than an error. For the PATCH the body's
// error text is the result.
TEST_F(AccountTest, ARejectedTokenSignsTheDeviceOut) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    sign_in_as("tok");
    // Taken each round so that only the event from this round's clearing is counted.
    const std::size_t before = events("settings_updated");
    server.on("GET", "/api/me", ScriptedReply{.status = status});
    EXPECT_EQ(run(refresh_account(*t.state)), "null");
    EXPECT_TRUE(signed_out());
    EXPECT_FALSE(on_disk().device_token.has_value());
    EXPECT_EQ(events("settings_updated"), before + 1);

    sign_in_as("tok");
    server.on("PATCH", "/api/me", ScriptedReply{.status = status, .body = R"({"error":"token_revoked"})"});
    EXPECT_EQ(run(update_account_profile(*t.state, "Ada")), fail("token_revoked"));
    EXPECT_TRUE(signed_out());
  }
  // Other refusals report http_<status> and keep the device signed in.
  for (int status : {400, 404, 500}) {
    sign_in_as("tok");
    server.on("PATCH", "/api/me", ScriptedReply{.status = status});
    EXPECT_EQ(run(update_account_profile(*t.state, "Ada")), fail("http_" + std::to_string(status)));
    EXPECT_FALSE(signed_out());
  }

  // The clearing cannot be saved: its text is the outcome.
  sign_in_as("tok");
  // break_saving makes the next save fail, so the clearing after the 401 surfaces as save_failed
  // instead of null.
  break_saving();
  server.on("GET", "/api/me", ScriptedReply{.status = 401});
  const auto refused = run(refresh_account(*t.state));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("save_failed: ")) << refused.error();
}

// The name goes into the JSON body unchanged: nullopt becomes null, and empty or padded names are
// neither rejected nor trimmed. Each request is marked application/json.
TEST_F(AccountTest, RenamesWithTheNameAsGiven) {
  sign_in_as("tok");
  server.on("PATCH", "/api/me", ScriptedReply{.body = R"({"name":"x"})"});
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, R"({"name":null})"}, {"", R"({"name":""})"}, {"  Ada L. ", R"({"name":"  Ada L. "})"}};
  for (const auto& [name, body] : cases) {
    EXPECT_EQ(run(update_account_profile(*t.state, name)), R"({"name":"x"})");
    EXPECT_EQ(server.last_request().body, body);
    EXPECT_EQ(server.last_request().header("Content-Type"), "application/json");
  }
  // A 204 has no body to parse, so even this success reads as parse_failed.
  server.on("PATCH", "/api/me", ScriptedReply{.status = 204});
  EXPECT_TRUE(run(update_account_profile(*t.state, "Ada")).error().starts_with("parse_failed: "));
}

// An empty base, a closed loopback port and a plain http remote host all fail before any reply is
// read, as network_error, with the token kept out of the text.
TEST_F(AccountTest, RequestsThatCannotGoOutAreNetworkErrors) {
  const std::vector<std::string> bases = {"", "http://127.0.0.1:1", "http://example.com"};
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    change([&](AppConfig& c) { c.recipe_library_url = base; });
    sign_in_as("tok");
    const auto read = run(refresh_account(*t.state));
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().starts_with("network_error: ")) << read.error();
    EXPECT_EQ(read.error().find("tok"), std::string::npos);
  }
  EXPECT_NE(run(refresh_account(*t.state)).error().find("credentials"), std::string::npos)
      << "a plain http host elsewhere is refused by the credential rule";
}

// In every case below that reaches the save, sign_out returns the settings as its value whatever
// the logout endpoint answers; only a failed save turns it into an error.
TEST_F(AccountTest, SignOutRevokesThenForgetsEvenWhenTheServiceFails) {
  dikto::testing::LogCapture logs;
  // No token: nothing is sent or logged; the reply is the settings.
  auto reply = run(sign_out(*t.state));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(events("settings_updated"), 0u);
  // The sign-out event is emitted even when there was no token to clear, but settings_updated is
  // not, since nothing changed.
  EXPECT_EQ(events("account-signed-out"), 1u);

  // Success, a rejected token and a server error end the same way: the token is posted with Bearer
  // as stored, the reply shows device_token null, and the device is signed out.
  for (int status : {200, 401, 500}) {
    sign_in_as(" tok");
    server.on("POST", "/api/device/logout", ScriptedReply{.status = status});
    reply = run(sign_out(*t.state));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(server.last_request().header("authorization"), "Bearer  tok");
    EXPECT_NE(reply->find(R"("device_token":null)"), std::string::npos) << *reply;
    EXPECT_TRUE(signed_out());
  }
  // A reply of any of these statuses is not logged as a revoke failure; only the unreachable
  // service below is.
  EXPECT_FALSE(logs.mentions("token revoke failed"));

  // A blank token is only forgotten.
  const std::size_t sent = server.request_count();
  sign_in_as("  ");
  ASSERT_TRUE(run(sign_out(*t.state)).has_value());
  EXPECT_EQ(server.request_count(), sent);
  EXPECT_TRUE(signed_out());

  // The service is out of reach: one warning, and the device signs out.
  change([&](AppConfig& c) { c.recipe_library_url = ""; });
  sign_in_as("tok");
  ASSERT_TRUE(run(sign_out(*t.state)).has_value());
  EXPECT_TRUE(logs.mentions("sign_out: token revoke failed (clearing locally anyway): "));
  EXPECT_TRUE(signed_out());

  // The clearing cannot be saved: its text, and no sign-out event.
  sign_in_as("tok");
  break_saving();
  // Counted before the failing sign-out to show that no sign-out event follows an unsaved
  // clearing.
  const std::size_t signed_out_events = events("account-signed-out");
  reply = run(sign_out(*t.state));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with("save_failed: "));
  EXPECT_EQ(events("account-signed-out"), signed_out_events);
}

// An app built as a prerelease reports beta_build and telemetry_forced as true in the settings
// that sign_out returns, even with no token to revoke.
TEST(AccountSignOut, APreReleaseShowsItsForcedSwitches) {
  state::testing::TestApp t(std::nullopt, /*prerelease=*/true);
  // Without the fixture's run helper, the task is spawned on the app runtime and its future is
  // awaited directly.
  const auto reply = t.app->runtime().spawn_future(sign_out(*t.state)).get();
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find(R"("beta_build":true)"), std::string::npos) << *reply;
  EXPECT_NE(reply->find(R"("telemetry_forced":true)"), std::string::npos);
}

}  // namespace
}  // namespace dikto::account
