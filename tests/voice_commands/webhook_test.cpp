// The webhook branch of the executor against a loopback fake; what it sends
// is read back with Python's own parsers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "voice_commands/executor_fixture.hpp"

namespace dikto::voice_commands {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using test::FakeHttpServer;
using test::ScriptedReply;
using Json = nlohmann::json;

// Every test builds its command here: id "cmd-hook", name "Hook" (hence statuses such as "Hook:
// sent") and instant_insert delivery, which a test changes when it checks other modes.
config::VoiceCommandItem hook(std::string url, std::string method = "POST", config::StringMap headers = {}) {
  config::VoiceCommandItem c =
      testing::command_of(config::WebhookAction{std::move(url), std::move(method), std::move(headers)}, "Hook");
  c.id = "cmd-hook";
  c.delivery = config::CommandDeliveryMode::instant_insert;
  return c;
}

// Every field is filled so that a test can see which ones the command's context flags let through;
// a flag left off turns its field into null in a POST body.
const CommandContext kCaptured{.selection = "sel",
                               .clipboard = "clip",
                               .app_name = "Mail",
                               .page_text = "page",
                               .browser_url = "https://example.com/x"};

class Webhook : public testing::ExecutorFixture {
 protected:
  // 800 ms is well below the 3000 ms delay of the "/slow" route, so that route ends in the timeout
  // message.
  Webhook() { options.webhook_timeout = std::chrono::milliseconds(800); }
  // What Python makes of a text: json.loads keeping the key order, or
  // parse_qsl of a query.
  Json python_json(const std::string& body) {
    // object_pairs_hook turns each object into a list of [key, value] pairs, so the tests can
    // check key order; if Python fails, "null" is parsed and the result is a JSON null.
    return Json::parse(testing::python("import json,sys; print(json.dumps(json.loads(sys.argv[1], "
                                       "object_pairs_hook=lambda p: [list(x) for x in p])))",
                                       {body})
                           .value_or("null"));
  }
  // keep_blank_values keeps pairs with empty values, so an empty field would show up as a pair
  // rather than vanish.
  Json python_pairs(const std::string& target) {
    return Json::parse(testing::python("import json,sys,urllib.parse as u; "
                                       "print(json.dumps(u.parse_qsl(u.urlsplit(sys.argv[1]).query, "
                                       "keep_blank_values=True)))",
                                       {target})
                           .value_or("null"));
  }
  // True only when Python parses the stamp with fromisoformat and finds a zero UTC offset.
  bool python_time_ok(const std::string& stamp) {
    return testing::python("import datetime,sys; t=datetime.datetime.fromisoformat(sys.argv[1]); "
                           "assert t.utcoffset()==datetime.timedelta(0); print(t.isoformat())",
                           {stamp})
        .has_value();
  }

  FakeHttpServer server;
};

TEST_F(Webhook, APostSendsEveryKeyInOrderWithNullsForWhatIsNotAllowed) {
  if (dikto::testing::python3().empty()) GTEST_SKIP() << "python3 is not installed";
  server.on("POST", "/hook", ScriptedReply{});
  // An empty method string still goes out as POST.
  config::VoiceCommandItem command = hook(server.url("/hook"), "");
  command.context.include_clipboard = true;
  ASSERT_EQ(run(command, "send", "", kCaptured), VoiceCommandOutcome(outcome::Done{"Hook: sent", std::nullopt}));
  const auto request = server.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // No User-Agent header reaches the server.
  EXPECT_EQ(request.header("User-Agent"), std::nullopt);
  const Json body = python_json(request.body);
  // Eight keys, in alphabetical order: selection, app and URL are null because only the clipboard
  // flag is on, and the empty speech is sent as "" rather than null.
  ASSERT_EQ(body.size(), 8U);
  EXPECT_EQ(body[0], Json::array({"app_name", nullptr}));
  EXPECT_EQ(body[1], Json::array({"browser_url", nullptr}));
  EXPECT_EQ(body[2], Json::array({"clipboard", "clip"}));
  EXPECT_EQ(body[3], Json::array({"command_id", "cmd-hook"}));
  EXPECT_EQ(body[4], Json::array({"command_name", "Hook"}));
  EXPECT_EQ(body[5], Json::array({"selection", nullptr}));
  EXPECT_EQ(body[6], Json::array({"speech", ""}));
  EXPECT_EQ(body[7][0], "timestamp");
  EXPECT_EQ(body[7][1], "2026-03-04T05:06:07+00:00");
  EXPECT_THAT(overlay->statuses(), ElementsAre("Hook: sent"));
}

TEST_F(Webhook, AGetSendsQueryPairsAfterTheAddressesOwn) {
  if (dikto::testing::python3().empty()) GTEST_SKIP() << "python3 is not installed";
  server.on("GET", "/hook", ScriptedReply{.body = "  thanks  "});
  // " get " is trimmed and matched without case; the address's own "key=1" stays first and the
  // sent pairs follow it.
  config::VoiceCommandItem command = hook(server.url("/hook?key=1"), " get ");
  command.context = {.include_selection = true, .include_clipboard = true, .include_app = true, .include_url = true};
  // All four share one seconds value and differ in nanoseconds: 0 gives no fraction, 120000000
  // gives ".120", 120000 ".000120" and 120 ".000000120", so the fraction is as short as three, six
  // or nine digits allow.
  const std::pair<std::string, time::Instant> stamps[] = {
      {"2026-03-04T05:06:07+00:00", {1772600767, 0}},
      {"2026-03-04T05:06:07.120+00:00", {1772600767, 120000000}},
      {"2026-03-04T05:06:07.000120+00:00", {1772600767, 120000}},
      {"2026-03-04T05:06:07.000000120+00:00", {1772600767, 120}},
  };
  for (const auto& [stamp, at] : stamps) {
    SCOPED_TRACE(stamp);
    clock.set(at);
    // The speech is trimmed to "a b&c=d" and the reply to "thanks"; the Insert flag is true here,
    // as in each case of this file whose context has a selection.
    ASSERT_EQ(run(command, "send", " a b&c=d ", kCaptured),
              VoiceCommandOutcome(outcome::Insert{"thanks", "Hook: done", true, std::nullopt}));
    const Json pairs = python_pairs(server.last_request().target);
    EXPECT_EQ(pairs, Json::parse(R"([["key","1"],["speech","a b&c=d"],["selection","sel"],["clipboard","clip"],)"
                                 R"(["app_name","Mail"],["browser_url","https://example.com/x"],["timestamp",")" +
                                 stamp + "\"]]"));
    EXPECT_TRUE(python_time_ok(stamp));
  }
  // An empty speech sends no pair for it, a timestamp always; never the command.
  command.context = {};
  ASSERT_TRUE(std::holds_alternative<outcome::Insert>(run(command, "send", "", {})));
  const Json pairs = python_pairs(server.last_request().target);
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(pairs[0], Json::array({"key", "1"}));
  EXPECT_EQ(pairs[1][0], "timestamp");
  // A GET sends its values only in the query; the body stays empty.
  EXPECT_EQ(server.last_request().body, "");
}

TEST_F(Webhook, MethodsAndRepliesAsTheUserWroteThem) {
  struct MethodCase {
    const char* written;
    const char* sent;
  };
  for (const auto& [written, sent] : {MethodCase{"patch", "PATCH"}, MethodCase{"Put", "PUT"},
                                      MethodCase{"delete", "DELETE"}, MethodCase{"OPTIONS", "POST"}}) {
    // A JSON reply's "text" value is trimmed before it is inserted.
    server.on(sent, "/m", ScriptedReply{.body = R"({"text":"  ok  "})", .content_type = "application/json"});
    EXPECT_EQ(run(hook(server.url("/m"), written), "send", "x"),
              VoiceCommandOutcome(outcome::Insert{"ok", "Hook: done", false, std::nullopt}))
        << written;
    EXPECT_EQ(server.last_request().method, sent);
  }
  // A string "text" is taken first, then "result", then "output", each trimmed. A non-string
  // "text" makes the whole body the insert, even beside a usable "result". A JSON array is also
  // inserted whole, and a plain body is only trimmed. These bodies carry no content type, so JSON
  // is recognised by the body itself.
  const std::pair<const char*, const char*> replies[] = {
      {R"({"result":" r ","text":7})", R"({"result":" r ","text":7})"},
      {R"({"output":" out "})", "out"},
      {R"({"result":" r ","output":"o"})", "r"},
      {"  plain text \n", "plain text"},
      {R"(["text"])", R"(["text"])"},
  };
  for (const auto& [body, text] : replies) {
    server.on("POST", "/r", ScriptedReply{.body = body});
    EXPECT_EQ(run(hook(server.url("/r")), "send", "x", {.selection = "picked"}),
              VoiceCommandOutcome(outcome::Insert{text, "Hook: done", true, std::nullopt}))
        << body;
  }
}

// A reply is text in the charset it names; bytes that do not decode become
// U+FFFD, so what is inserted, shown and reviewed is always text.
TEST_F(Webhook, RepliesAreDecodedByTheirCharset) {
  const struct {
    const char* body;
    const char* content_type;
    const char* text;
  } cases[] = {
      {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
      {"caf\xE9 \xFF", "text/plain", "caf\xEF\xBF\xBD \xEF\xBF\xBD"},
      {"{\"text\":\"caf\xE9\"}", "application/json", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    server.on("POST", "/r", ScriptedReply{.body = c.body, .content_type = c.content_type});
    EXPECT_EQ(run(hook(server.url("/r")), "send", "x"),
              VoiceCommandOutcome(outcome::Insert{c.text, "Hook: done", false, std::nullopt}))
        << c.body;
  }
}

TEST_F(Webhook, DeliveryModesOfAReply) {
  server.on("POST", "/r", ScriptedReply{.body = "reply"});
  server.on("POST", "/empty", ScriptedReply{});
  using M = config::CommandDeliveryMode;
  struct Case {
    M mode;
    const char* path;
    VoiceCommandOutcome outcome;
  };
  // Review carries the command id, name, spoken text and reply; clipboard_only reports "copied",
  // silent reports "sent", and an empty reply under review_window gives Done instead of an empty
  // review.
  const Case cases[] = {
      {M::review_window, "/r", outcome::Review{"cmd-hook", "Hook", "spoken", "reply", std::nullopt}},
      {M::clipboard_only, "/r", outcome::Done{"Hook: copied", std::nullopt}},
      {M::silent, "/r", outcome::Done{"Hook: sent", std::nullopt}},
      {M::review_window, "/empty", outcome::Done{"Hook: sent", std::nullopt}},
  };
  for (const auto& c : cases) {
    config::VoiceCommandItem command = hook(server.url(c.path));
    command.delivery = c.mode;
    EXPECT_EQ(run(command, "send", "spoken"), c.outcome);
  }
  EXPECT_EQ(app.desktop->clipboard().text().value_or(""), "reply");
  // The review case adds no status, so only three appear, and the clipboard ends holding the
  // reply.
  EXPECT_THAT(overlay->statuses(), ElementsAre("Hook: copied", "Hook: sent", "Hook: sent"));
}

TEST_F(Webhook, HeadersAreTrimmedAndBlankOnesLeftOut) {
  server.on("POST", "/h", ScriptedReply{});
  ASSERT_TRUE(std::holds_alternative<outcome::Done>(
      run(hook(server.url("/h"), "POST", {{" X-Token ", " secret "}, {"X-Empty", "  "}, {" ", "v"}}), "send", "x")));
  const auto request = server.last_request();
  EXPECT_EQ(request.header("X-Token"), "secret");
  EXPECT_EQ(request.header("X-Empty"), std::nullopt);
}

// Spoken and copied text cannot change where the call goes: every value put
// into the address is percent-encoded, whatever the template's scheme.
TEST_F(Webhook, InsertedValuesStayInsideTheirPlace) {
  server.on("GET", "/hook", ScriptedReply{});
  ASSERT_TRUE(std::holds_alternative<outcome::Done>(
      run(hook(server.url("/hook?q={speech}"), "GET"), "send", "x&admin=1#frag/../@evil.test")));
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/hook");
  EXPECT_EQ(request.query("q"), "x&admin=1#frag/../@evil.test");
  EXPECT_EQ(request.query("admin"), std::nullopt);
  // A template without a scheme cannot take its host from a copied text.
  const std::size_t before = server.request_count();
  EXPECT_EQ(run(hook("{clipboard}/hook?q={speech}", "GET"), "send", "x", {.clipboard = server.base_url()}),
            VoiceCommandOutcome(outcome::Failed{"Say a website like example.com."}));
  // The refusal comes before any request reaches the server.
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(Webhook, FailuresNameNoMoreThanSchemeAndHost) {
  FakeHttpServer elsewhere;
  elsewhere.on("POST", "/landing", ScriptedReply{.body = "should never be reached"});
  server.on("POST", "/moved", ScriptedReply{.status = 302, .headers = {{"Location", elsewhere.url("/landing")}}});
  server.on("POST", "/here", ScriptedReply{.status = 307, .headers = {{"Location", "/landed"}}});
  server.on("POST", "/landed", ScriptedReply{.body = "landed"});
  server.on("POST", "/broken", ScriptedReply{.status = 500, .body = "trace"});
  server.on("POST", "/slow", ScriptedReply{.body = "late", .delay = std::chrono::milliseconds(3000)});
  test::RefusedPort refused;
  const std::string secret = "/secret-path?token=SECRET";
  struct Case {
    std::string url;
    config::StringMap headers;
    std::string message;
  };
  // Each message names at most the scheme and host: no port, path, query or header value. The 302
  // to another server is reported rather than followed, the slow reply runs past the 800 ms
  // timeout, a header holding CR LF is refused before sending and an ftp address is refused
  // outright.
  const Case cases[] = {
      {server.url("/moved"), {{"X-Key", "SECRET"}}, "Webhook failed with status 302 Found."},
      {server.url("/broken?token=SECRET"), {}, "Webhook failed with status 500 Internal Server Error."},
      {server.url("/slow?token=SECRET"), {}, "Webhook request failed: the request to http://127.0.0.1 timed out"},
      {refused.url(secret), {}, "Webhook request failed: could not connect to http://127.0.0.1"},
      {server.url("/h"), {{"X-Key", "SECRET\r\nX-Other: 1"}},
       "Webhook request failed: a header cannot be sent as written"},
      {"ftp://127.0.0.1/SECRET", {}, "That link is not allowed."},
  };
  dikto::testing::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::size_t before = server.request_count();
    EXPECT_EQ(run(hook(c.url, "POST", c.headers), "send", "x", {.sensitive = false}),
              VoiceCommandOutcome(outcome::Failed{c.message}));
    // Only the CR LF header case matches this test, and it must leave the request count unchanged.
    if (c.headers.contains("X-Key") && c.message.find("header") != std::string::npos) {
      EXPECT_EQ(server.request_count(), before);
    }
  }
  // The redirect target is never called.
  EXPECT_EQ(elsewhere.request_count(), 0U);
  // Log lines may not carry the token, the secret header value or the secret path from any case.
  for (const auto& line : logs.messages()) {
    EXPECT_THAT(line, Not(HasSubstr("SECRET")));
    EXPECT_THAT(line, Not(HasSubstr("secret-path")));
  }
  // A 307 to a path on the same server is followed, and the landed reply is inserted.
  EXPECT_EQ(run(hook(server.url("/here")), "send", "x"),
            VoiceCommandOutcome(outcome::Insert{"landed", "Hook: done", false, std::nullopt}));
  // With a sensitive app the call is refused, even to an address that succeeds otherwise.
  EXPECT_EQ(run(hook(server.url("/here")), "send", "x", {.sensitive = true}),
            VoiceCommandOutcome(outcome::Failed{"Webhooks are disabled for sensitive apps."}));
}

// A reply may be as long as a fetched page, 2 MiB; a longer one, or one that
// never ends, fails and nothing of it is delivered.
TEST_F(Webhook, AReplyPastTwoMegabytesIsRefusedAndNothingTyped) {
  // 64 KiB blocks: 32 of them make exactly 2 MiB, which fits; 256 make 16 MiB, which is refused.
  const std::string block(64 << 10, 'w');
  const std::size_t endless = std::numeric_limits<std::size_t>::max();
  server.on("POST", "/fits", ScriptedReply{.chunks = {block}, .repeat = 32});
  server.on("POST", "/large", ScriptedReply{.chunks = {block}, .repeat = 256});
  server.on("POST", "/endless", ScriptedReply{.chunks = {block}, .repeat = endless});
  server.on("POST", "/endless-error", ScriptedReply{.status = 502, .chunks = {block}, .repeat = endless});
  const std::string too_large = "Webhook request failed: the reply is larger than 2 MiB";
  struct Case {
    const char* path;
    VoiceCommandOutcome outcome;
  };
  const Case cases[] = {
      {"/fits", outcome::Insert{std::string(2 << 20, 'w'), "Hook: done", false, std::nullopt}},
      {"/large", outcome::Failed{too_large}},
      {"/endless", outcome::Failed{too_large}},
      {"/endless-error", outcome::Failed{"Webhook failed with status 502 Bad Gateway."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(run(hook(server.url(c.path)), "send", "x"), c.outcome);
  }
}

}  // namespace
}  // namespace dikto::voice_commands
