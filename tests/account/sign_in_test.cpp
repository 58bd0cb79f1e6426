// The browser sign-in: the proof pair, the page opened, and the exchange of
// the returned code for the device token.

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "account/account_app.hpp"
#include "account/sign_in.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"
#include "platform/sim/sim_shell.hpp"
#include "support/log_capture.hpp"

namespace dikto::account {
namespace {

using config::AppConfig;
using testing::AccountTest;
using test::CapturedRequest;
using test::ScriptedReply;

// RFC 7636, Appendix B.
constexpr std::string_view kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// Used only as a known-answer check of challenge_of.
constexpr std::string_view kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Runs a shell command and returns its standard output with trailing newlines and = padding
// stripped, so the tools' padded base64url compares with the unpadded challenge. If the command
// cannot start, the result is empty.
std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '=')) out.pop_back();
  return out;
}

// A fresh verifier is 43 characters of the base64url alphabet, two draws differ, and its challenge
// equals the SHA-256 digest in unpadded base64url as computed by openssl and basenc.
TEST(SignInProof, IsTheS256PairOfRfc7636) {
  EXPECT_EQ(challenge_of(kRfcVerifier), kRfcChallenge);
  const std::string verifier = random_verifier().value();
  ASSERT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(random_verifier().value(), verifier);
  // The same digest by the command-line tools.
  const std::string tools =
      shell_output("printf %s '" + verifier + "' | openssl dgst -sha256 -binary | basenc --base64url");
  // Empty output means a tool is missing or failed, so the external check is skipped rather than
  // compared with nothing.
  if (tools.empty()) GTEST_SKIP() << "openssl or basenc is missing";
  EXPECT_EQ(challenge_of(verifier), tools);
}

// Adds sign-in helpers to the account fixture: starting a sign-in with a chosen computer name,
// reading the pending verifier, scripting the token and summary endpoints, and listing events and
// token requests.
class SignInTest : public AccountTest {
 protected:
  // The environment lookup is replaced by a lambda that answers only COMPUTERNAME, with the given
  // name or nothing, so the opened page's name parameter is under the test's control.
  Status begin(std::optional<std::string> computer_name = std::nullopt) {
    return run(begin_sign_in(*t.state, opener.get(), [computer_name](const char* key) -> std::optional<std::string> {
      if (std::string_view(key) == "COMPUTERNAME") return computer_name;
      return std::nullopt;
    }));
  }
  // The verifier awaiting exchange, read under the account state's mutex.
  std::optional<std::string> pending() {
    std::lock_guard lock(t.state->account->mu);
    return t.state->account->PENDING_SIGN_IN;
  }
  // The token endpoint answers `reply`; the summary says whether data waits.
  void service(ScriptedReply reply, bool has_data = false) {
    server.on("POST", "/api/device/token", std::move(reply));
    // has_data sets whether the summary probe after sign-in reports stored data, which decides
    // between switching sync on and asking the user to restore.
    server.on("GET", "/api/sync/summary",
              ScriptedReply{.body = std::string(R"({"server_time":"2025-01-01T00:00:00Z","has_data":)") +
                                    (has_data ? "true" : "false") + R"(,"buckets":{}})"});
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : t.pages->events()) names.push_back(e.event);
    return names;
  }
  // Only requests to the token endpoint, so summary probes and other calls do not shift the
  // indexes.
  std::vector<CapturedRequest> token_requests() {
    std::vector<CapturedRequest> found;
    for (auto& r : server.requests()) {
      if (r.path == "/api/device/token") found.push_back(r);
    }
    return found;
  }

  // Simulated opener: it records each URL instead of launching a browser and can be told to fail.
  std::shared_ptr<platform::sim::SimOpener> opener = std::make_shared<platform::sim::SimOpener>();
};

// Starting a sign-in creates a lowercase version-4 UUID device id and saves it to disk without a
// settings_updated event. It stores a verifier as pending and opens base/auth/device with
// challenge, fp and name. The name is trimmed and form-encoded, space as + and ~ as %7E, with *
// kept.
TEST_F(SignInTest, OpensThePageWithTheChallengeDeviceAndName) {
  change([&](AppConfig& c) { c.recipe_library_url = server.base_url() + "///"; });
  ASSERT_EQ(begin("  Desk 1~*  "), ok());
  const std::string id = settings().sync_device_id.value();
  EXPECT_EQ(on_disk().sync_device_id, id);
  EXPECT_TRUE(encoding::is_uuid(id) && id[14] == '4' && id == text::to_ascii_lower(id));
  EXPECT_EQ(events("settings_updated"), 0u);
  const std::string first = pending().value();
  ASSERT_EQ(opener->opened(),
            std::vector<std::string>{server.base_url() + "/auth/device?challenge=" + challenge_of(first) +
                                     "&fp=" + id + "&name=Desk+1%7E*"});

  // A second start replaces the verifier and keeps the device id; no name.
  ASSERT_EQ(begin(), ok());
  EXPECT_NE(pending(), first);
  EXPECT_EQ(opener->opened().back(),
            server.base_url() + "/auth/device?challenge=" + challenge_of(*pending()) + "&fp=" + id);
}

// Each bad base fails with bad_base_url, and the opener is never called for any of them; the error
// names the rule, https or loopback http only.
TEST_F(SignInTest, ABaseACredentialMayNotGoToOpensNothing) {
  for (std::string base : {"", "not a url", "http://example.com"}) {
    SCOPED_TRACE(base);
    change([&](AppConfig& c) { c.recipe_library_url = base; });
    const Status begun = begin();
    ASSERT_FALSE(begun.has_value());
    EXPECT_TRUE(begun.error().starts_with("bad_base_url: ")) << begun.error();
    EXPECT_TRUE(pending().has_value()) << "the verifier stays pending";
  }
  EXPECT_NE(begin().error().find("https, or http on a loopback address"), std::string::npos);
  EXPECT_TRUE(opener->opened().empty());

  change([&](AppConfig& c) { c.recipe_library_url = server.base_url(); });
  // With a valid base, an opener failure is returned with its text after open_browser_failed.
  opener->fail_with("no browser");
  const Status begun = begin();
  EXPECT_EQ(begun, fail("open_browser_failed: no browser"));
}

// complete_sign_in rejects a blank code outright, while finish_sign_in without a pending sign-in
// reports no_pending_sign_in; neither sends a request.
TEST_F(SignInTest, CompletionFailuresKeepTheVerifier) {
  dikto::testing::LogCapture logs;
  EXPECT_EQ(run(complete_sign_in(*t.state, "   ")), fail("empty_code")) << "tested before the pending sign-in";
  EXPECT_EQ(run(finish_sign_in(*t.state, "abc")), fail("no_pending_sign_in"));
  EXPECT_EQ(server.request_count(), 0u);
  ASSERT_EQ(begin(), ok());
  const std::string verifier = pending().value();

  // Each scripted token reply and its expected error: a JSON error string is used as given, other
  // refusals become http_<status>, and a 200 body lacking a user email, or with text after the
  // JSON, fails to parse.
  struct Case {
    ScriptedReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.status = 400, .body = R"({"error":"invalid_code"})"}, "invalid_code"},
      {{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"}, "http_500"},
      {{.status = 404, .body = R"({"error":404})"}, "http_404"},
      {{.body = R"({"token":"t"})"}, "parse_failed: "},
      {{.body = R"({"token":"t","user":{}})"}, "parse_failed: "},
      {{.body = R"({"token":"t","user":{"email":"a@b"}} x)"}, "parse_failed: "},
  };
  for (const auto& c : cases) {
    service(c.reply);
    const Status done = run(complete_sign_in(*t.state, "code-1"));
    ASSERT_FALSE(done.has_value());
    if (c.error == "parse_failed: ") {
      EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    } else {
      EXPECT_EQ(done.error(), c.error);
    }
    // Every failed exchange leaves the verifier pending, so the same sign-in can be retried, and
    // emits account-sign-in-failed whose payload carries the same error text.
    EXPECT_EQ(pending(), verifier);
    EXPECT_EQ(t.pages->events_named("account-sign-in-failed").back().payload,
              (nlohmann::json{{"error", done.error()}}.dump()));
  }
  EXPECT_FALSE(settings().device_token.has_value());
  // No log line contains the verifier, whatever the failure.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find(verifier), std::string::npos) << line.message;

  // An exchange with a service a token may not come from sends nothing.
  const std::size_t sent = server.request_count();
  // With a plain http remote base the exchange is refused before it is sent, as the unchanged
  // request count shows.
  change([&](AppConfig& c) { c.recipe_library_url = "http://example.com"; });
  const Status refused = run(finish_sign_in(*t.state, "code-1"));
  EXPECT_TRUE(refused.error().starts_with("network_error: Refusing to send credentials")) << refused.error();
  EXPECT_EQ(server.request_count(), sent);
}

// A successful exchange posts the trimmed code, the device id and the verifier with no
// authorization header, stores the token untrimmed with the email, and clears the pending
// verifier. On the first eligible sign-in it then probes the sync summary and enables sync.
TEST_F(SignInTest, CompletionStoresTheTokenAndSwitchesSyncOnOnce) {
  dikto::testing::LogCapture logs;
  change([&](AppConfig& c) { c.recipe_library_url = server.base_url() + "//"; });
  ASSERT_EQ(begin(), ok());
  const std::string verifier = pending().value();
  // Clearing the device id after the start shows that the exchange reads it at completion: an
  // empty fingerprint is sent.
  change([&](AppConfig& c) { c.sync_device_id.reset(); });
  service({.body = R"({"token":" tok-9 ","user":{"email":"ada@example.com","plan":"pro"},"extra":1})"});
  ASSERT_EQ(run(complete_sign_in(*t.state, "  code 1  ")), ok());

  const auto exchange = token_requests().at(0);
  // Inner spaces of the code are kept; only the surrounding ones are trimmed.
  EXPECT_EQ(exchange.body, R"({"code":"code 1","device_fingerprint":"","verifier":")" + verifier + R"("})");
  EXPECT_EQ(exchange.header("authorization"), std::nullopt);
  EXPECT_EQ(exchange.header("User-Agent"), std::nullopt);
  EXPECT_FALSE(pending().has_value());
  EXPECT_EQ(on_disk().device_token, " tok-9 ");
  EXPECT_EQ(on_disk().account_email, "ada@example.com");
  EXPECT_TRUE(settings().sync_enabled && settings().sync_preference_set);
  EXPECT_TRUE(logs.contains("Sync auto-enabled after first eligible sign-in"));
  EXPECT_TRUE(logs.contains("Account sign-in complete"));
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer tok-9") << "the probe's credential, trimmed";
  EXPECT_EQ(event_names().back(), "account-signed-in");
  EXPECT_EQ(t.pages->events_named("account-signed-in").back().payload, R"({"email":"ada@example.com"})");
  // Neither the token nor the verifier appears in any log line.
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.message.find("tok-9"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(verifier), std::string::npos) << line.message;
  }

  // Spent: nothing is pending any more, and nothing is sent.
  const std::size_t sent = server.request_count();
  EXPECT_EQ(run(finish_sign_in(*t.state, "code 1")), fail("no_pending_sign_in"));
  EXPECT_EQ(server.request_count(), sent);

  // With sync decided, a later sign-in probes nothing.
  ASSERT_EQ(begin(), ok());
  ASSERT_EQ(run(finish_sign_in(*t.state, "code 2")), ok());
  EXPECT_EQ(server.request_count(), sent + 2) << "the exchange and the secret fetch only";
  EXPECT_EQ(logs.count("Sync auto-enabled after first eligible sign-in"), 1u);
}

// When the summary reports data, sync stays off and undecided, and every sign-in emits
// sync-restore-needed with an empty object payload before account-signed-in.
TEST_F(SignInTest, DataOnTheServiceLeavesTheChoiceToTheUser) {
  dikto::testing::LogCapture logs;
  service({.body = R"({"token":"tok","user":{"email":"ada@example.com"}})"}, /*has_data=*/true);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(begin(), ok());
    ASSERT_EQ(run(finish_sign_in(*t.state, "c")), ok());
    EXPECT_FALSE(settings().sync_enabled || settings().sync_preference_set);
  }
  const auto restore = t.pages->events_named("sync-restore-needed");
  ASSERT_EQ(restore.size(), 2u) << "every sign-in asks again";
  EXPECT_EQ(restore[0].payload, "{}");
  const auto names = event_names();
  // Comparing iterators into the same vector checks order: the first restore event precedes the
  // first signed-in event.
  EXPECT_LT(std::find(names.begin(), names.end(), "sync-restore-needed"),
            std::find(names.begin(), names.end(), "account-signed-in"));
  EXPECT_FALSE(logs.mentions("Sync auto-"));

  // A refused probe switches sync on and says why.
  server.on("GET", "/api/sync/summary", ScriptedReply{.status = 401, .body = "no"});
  ASSERT_EQ(begin(), ok());
  ASSERT_EQ(run(finish_sign_in(*t.state, "c")), ok());
  EXPECT_TRUE(settings().sync_enabled);
  // The log names the probe's status, reason phrase and body.
  EXPECT_TRUE(logs.contains("sync: summary probe failed (summary_401 Unauthorized: no); defaulting to enable"));
}

// A save that fails after the token reply was read returns save_failed, leaves nothing pending and
// emits no account-signed-in event.
TEST_F(SignInTest, ASaveThatFailsEndsTheSignInWithItsText) {
  ASSERT_EQ(begin(), ok());
  service({.body = R"({"token":"tok","user":{"email":"ada@example.com"}})"});
  break_saving();
  const Status done = run(finish_sign_in(*t.state, "c"));
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("save_failed: ")) << done.error();
  EXPECT_FALSE(pending().has_value()) << "the reply was read: the code is spent";
  EXPECT_EQ(events("account-signed-in"), 0u);
}

}  // namespace
}  // namespace dikto::account
