// One-shot completions against a fake provider speaking each provider's
// documented reply shapes: the plain-text completion, the structured request
// and its model test, and the cloud completion.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "core/http/shared_clients.hpp"
#include "llm/cloud_completion.hpp"
#include "llm/plain_text.hpp"
#include "llm/structured.hpp"
#include "llm_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::llm {
namespace {

using testing::LlmTest;
using testing::ScriptedReply;
using testing::json_reply;
using ::testing::HasSubstr;
using ::testing::Not;

// Encodes text as a JSON string literal, quotes and escapes included, so content can be spliced
// into the raw JSON below.
std::string q(std::string_view text) { return nlohmann::json(text).dump(); }
// A missing reason becomes JSON null, the way a provider sends an absent finish reason.
std::string q_or_null(const std::optional<std::string>& text) { return text ? q(*text) : "null"; }

// Replies in each provider's documented shape, with keys beyond the records.
ScriptedReply openai_reply(std::string_view content, std::optional<std::string> finish = "stop") {
  // The answer sits in choices[0].message.content with finish_reason beside it; pass nullopt to
  // send null.
  return json_reply(
      R"({"id":"chatcmpl-1","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,)"
      R"("message":{"role":"assistant","content":)" +
      q(content) + R"(,"refusal":null,"annotations":[]},"logprobs":null,"finish_reason":)" + q_or_null(finish) +
      R"(}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2,"completion_tokens_details":{}}})");
}
// A thinking block comes before the text block, so the decoder must select the block of type text
// rather than take the first one.
ScriptedReply anthropic_reply(std::string_view text, std::optional<std::string> stop = "end_turn") {
  return json_reply(
      R"({"id":"msg_1","type":"message","role":"assistant","model":"m","content":[)"
      R"({"type":"thinking","thinking":"Let me see.","signature":"sig"},{"type":"text","text":)" +
      q(text) + R"(,"citations":null}],"stop_reason":)" + q_or_null(stop) +
      R"(,"stop_sequence":null,"usage":{"input_tokens":1,"output_tokens":1}})");
}
// The candidate holds two text parts, and the rows expect only the first part's text, trimmed
// ('g', never 'second part').
ScriptedReply gemini_reply(std::string_view text, std::optional<std::string> finish = "STOP") {
  return json_reply(R"({"candidates":[{"content":{"parts":[{"text":)" + q(text) +
                             R"(},{"text":"second part"}],"role":"model"},"finishReason":)" + q_or_null(finish) +
                             R"(,"index":0,"safetyRatings":[]}],"usageMetadata":{"promptTokenCount":1},"modelVersion":"v"})");
}

// Turns a result into one comparable string: the error text as it is, or the quoted text with '
// truncated' appended when the flag is set, so text 'a' with the flag gives 'a' truncated.
std::string summary(const Result<PlainTextCompletion>& r) {
  if (!r) return r.error();
  return "'" + r->text + "'" + (r->truncated ? " truncated" : "");
}
// The string overload has no truncation flag to show.
std::string summary(const Result<std::string>& r) { return r ? "'" + *r + "'" : r.error(); }

// The exact body expected for this model: a system and a user message, temperature 0.2, a
// reasoning effort of none and a cap of 4096 tokens; the groq row shows that another model gets a
// different effort.
constexpr const char* kOpenAiBody =
    R"({"model":"gpt-5.6-luna","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
    R"("temperature":0.2,"reasoning_effort":"none","max_completion_tokens":4096})";
// The system text becomes a top-level field, with the plain-text instruction appended after a
// blank line, and the messages hold only the user turn.
constexpr const char* kAnthropicBody =
    R"({"model":"claude-haiku-4-5","max_tokens":4096,"system":"S\n\nReply with plain text only (the final )"
    R"(dictation result). No JSON, no preamble.","messages":[{"role":"user","content":"U"}],"temperature":0.2})";
// A single user part carries the system text, the transcript and the instruction, and the limit
// and mime type sit in generation_config.
constexpr const char* kGeminiBody =
    R"({"contents":[{"parts":[{"text":"S\n\nTranscript to process:\nU\n\nOutput only the final plain text )"
    R"(result."}]}],"generation_config":{"response_mime_type":"text/plain","temperature":0.2,"maxOutputTokens":4096}})";

// One call, the single reply the fake gives on route, and the expected summary of the call; body
// and check are optional further checks on the request that was sent.
struct Row {
  const char* name;
  std::function<std::string()> call;
  std::string route;  // the one path the fake answers; empty: nothing may be sent
  ScriptedReply reply;
  std::string expected;
  std::string body;  // the request body, when checked
  std::function<void(const testing::CapturedRequest&)> check;
};

class Completions : public LlmTest {
 protected:
  std::function<std::string()> plain(std::string provider, std::string key, std::string model) {
    // The lambda holds copies of the arguments and this, so it stays callable while the rows
    // vector keeps it within the test.
    return [=, this] { return summary(run(complete_plain_text(transport(), provider, key, model, "S", "U"))); };
  }
  std::function<std::string()> structured(std::string provider, std::string key, std::string model,
                                          std::string system = "S") {
    // system defaults to 'S', the text the expected bodies contain.
    return [=, this] { return summary(run(generate_structured_json(transport(), provider, key, model, system, "U"))); };
  }

  void run_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      // Counting from before the call keeps the requests of earlier rows out of this row's check.
      const std::size_t before = server.request_count();
      // A row with an empty route registers nothing, so the count check below catches any request
      // it sends anyway.
      if (!row.route.empty()) server.on("POST", row.route, row.reply);
      // The streamed row name marks which row failed, since run_rows sets no SCOPED_TRACE.
      EXPECT_EQ(row.call(), row.expected) << row.name;
      // One request per call, none after a refusal.
      ASSERT_EQ(server.request_count() - before, row.route.empty() ? 0U : 1U) << row.name;
      if (row.route.empty()) continue;
      // Exactly one request was sent for this row, so the last request is this row's own.
      const auto sent = server.last_request();
      EXPECT_EQ(sent.path, row.route) << row.name;
      if (!row.body.empty()) {
        EXPECT_EQ(sent.body, row.body) << row.name;
      }
      // Every provider's request must carry the shared client's user agent.
      EXPECT_EQ(sent.header("User-Agent"), http::user_agent()) << row.name;
      if (row.check) row.check(sent);
    }
  }
};

TEST(FinishReasons, LengthAndMaxTokensInAnyCaseAndBlanks) {
  const std::pair<const char*, bool> rows[] = {{"length", true},      {"LENGTH", true}, {" max_tokens ", true},
                                               {"MAX_TOKENS\n", true}, {"stop", false},  {"len", false},
                                               {"", false},           {"max tokens", false}};
  // Truncation is reported for 'length' and 'max_tokens' in any case and with surrounding blanks,
  // but not for a prefix such as 'len' or for a space in place of the underscore.
  for (const auto& [reason, truncated] : rows) EXPECT_EQ(is_length_finish_reason(reason), truncated) << reason;
}

TEST(AnthropicTemperature, OmittedForTheCatalogsFragments) {
  // Matching ignores case and allows text after the name, as the dated opus row shows.
  const std::pair<const char*, bool> rows[] = {
      {"claude-opus-4-7", true},
      {"Claude-Opus-4-7-20260101", true},
      {"claude-haiku-4-5", false},
      {"claude-sonnet-5", true},
      // "sonnet-4-5" keeps the temperature under the fragment "claude-sonnet-5".
      {"claude-sonnet-4-5+claude-sonnet-5", false},
      {"claude-mythos-preview", true},
  };
  for (const auto& [model, omitted] : rows) EXPECT_EQ(anthropic_model_omits_temperature(model), omitted) << model;
}

TEST_F(Completions, PlainTextPerProvider) {
  // Builds a check that a header equals value, or is absent when value is nullopt.
  auto header_is = [](const char* name, std::optional<std::string> value) {
    return [=](const testing::CapturedRequest& r) { EXPECT_EQ(r.header(name), value) << name; };
  };
  // The 0xE9 bytes are ISO-8859-1 rather than UTF-8, and the 401 row expects them converted by the
  // charset the reply declares. The literal is split before the final 'e' because a hex escape
  // would otherwise take it in as another digit.
  std::string latin1_body = "Cl\xE9 refus\xE9" "e";
  // Provider names match regardless of case but not with blanks around them, and the key is sent
  // as given, blanks included. Answers are trimmed. A non-2xx reply becomes 'status reason: body'
  // with whatever part of the body arrived, after a single request and no retry. A blank key or an
  // empty model is refused before the provider is even looked up.
  const std::vector<Row> rows = {
      {"OpenAI in capitals, extra keys, answer trimmed", plain("OpenAI", "k", "gpt-5.6-luna"), "/v1/chat/completions",
       openai_reply("  hi there\n"), "'hi there'", kOpenAiBody,
       [](const auto& r) {
         // The key goes as a bearer token, and the referer header is absent; only the openrouter
         // row expects it.
         EXPECT_EQ(r.header("Authorization"), "Bearer k");
         EXPECT_EQ(r.header("HTTP-Referer"), std::nullopt);
       }},
      {"groq: key sent with its blank, catalog effort", plain("groq", " k", "openai/gpt-oss-20b"),
       "/openai/v1/chat/completions", openai_reply("a"), "'a'",
       R"({"model":"openai/gpt-oss-20b","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("temperature":0.2,"reasoning_effort":"low","max_completion_tokens":4096})",
       header_is("Authorization", "Bearer  k")},
      {"openrouter: attribution headers", plain("openrouter", "k", "x/y"), "/api/v1/chat/completions",
       openai_reply("a"), "'a'", "",
       [](const auto& r) {
         EXPECT_EQ(r.header("HTTP-Referer"), "https://cloud.dikto.io");
         EXPECT_EQ(r.header("X-Title"), "Dikto");
       }},
      {"finish LENGTH", plain("openai", "k", "m"), "/v1/chat/completions", openai_reply("a", "LENGTH"),
       "'a' truncated", "", nullptr},
      {"finish max_tokens with blanks", plain("openai", "k", "m"), "/v1/chat/completions",
       openai_reply("a", " max_tokens "), "'a' truncated", "", nullptr},
      {"finish stop", plain("openai", "k", "m"), "/v1/chat/completions", openai_reply("a", "stop"), "'a'", "", nullptr},
      {"finish null", plain("openai", "k", "m"), "/v1/chat/completions", openai_reply("a", std::nullopt), "'a'", "",
       nullptr},
      {"no choices", plain("openai", "k", "m"), "/v1/chat/completions", json_reply(R"({"choices":[]})"), "''", "",
       nullptr},
      {"only the first choice",
       plain("openai", "k", "m"), "/v1/chat/completions",
       json_reply(R"({"choices":[{"message":{"role":"assistant","content":"one"},"finish_reason":"stop"},)"
                  R"({"message":{"role":"assistant","content":"a longer second"},"finish_reason":"length"}]})"),
       "'one'", "", nullptr},
      {"anthropic: thinking block first, catalog temperature", plain("anthropic", "ak", "claude-haiku-4-5"),
       "/v1/messages", anthropic_reply(" answer \n"), "'answer'", kAnthropicBody,
       [](const auto& r) {
         EXPECT_EQ(r.header("x-api-key"), "ak");
         EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
         // The key goes only in x-api-key, never in Authorization.
         EXPECT_EQ(r.header("Authorization"), std::nullopt);
       }},
      {"anthropic stop max_tokens", plain("anthropic", "ak", "claude-haiku-4-5"), "/v1/messages",
       anthropic_reply("a", "MAX_TOKENS"), "'a' truncated", "", nullptr},
      {"anthropic without a text block", plain("anthropic", "ak", "m"), "/v1/messages",
       json_reply(R"({"content":[{"type":"tool_use","id":"t"}],"stop_reason":"tool_use"})"), "''", "", nullptr},
      {"anthropic model without temperature", plain("anthropic", "ak", "claude-opus-4-7-latest"), "/v1/messages",
       anthropic_reply("a"), "'a'", "",
       [](const auto& r) { EXPECT_THAT(r.body, Not(HasSubstr("temperature"))); }},
      {"gemini in capitals: models/ dropped, key in the query, MAX_TOKENS",
       plain("GEMINI", "gk", "models/gemini-3.1-flash-lite"),
       "/v1beta/models/gemini-3.1-flash-lite:generateContent", gemini_reply(" g ", "MAX_TOKENS"), "'g' truncated",
       kGeminiBody,
       [](const auto& r) {
         // target includes the query string while the row's path leaves it out; the key travels in
         // the query and in no header.
         EXPECT_EQ(r.target, "/v1beta/models/gemini-3.1-flash-lite:generateContent?key=gk");
         EXPECT_EQ(r.header("Authorization"), std::nullopt);
       }},
      {"gemini: the prefix in other case is kept, as one segment", plain("gemini", "gk", "Models/x"),
       "/v1beta/models/Models/x:generateContent", gemini_reply("g"), "'g'", "",
       [](const auto& r) { EXPECT_EQ(r.target, "/v1beta/models/Models%2Fx:generateContent?key=gk"); }},
      {"gemini: a key holding + & # stays one query value", plain("gemini", "a+b&c#d e", "m"),
       "/v1beta/models/m:generateContent", gemini_reply("g"), "'g'", "",
       [](const auto& r) {
         // The query decodes to the whole key as one parameter, so the +, &, # and space are
         // encoded rather than splitting or cutting the query.
         EXPECT_EQ(r.query("key"), "a+b&c#d e");
         EXPECT_EQ(r.params.size(), 1U);
       }},
      {"gemini without candidates", plain("gemini", "gk", "m"), "/v1beta/models/m:generateContent", json_reply("{}"),
       "''", "", nullptr},
      {"429: one request, no retry", plain("openai", "k", "m"), "/v1/chat/completions",
       json_reply(R"({"error":{"message":"Rate limit"}})", 429),
       R"(429 Too Many Requests: {"error":{"message":"Rate limit"}})", "", nullptr},
      {"401 body in ISO-8859-1", plain("anthropic", "ak", "m"), "/v1/messages",
       ScriptedReply{.status = 401, .body = latin1_body, .content_type = "text/plain; charset=ISO-8859-1"},
       "401 Unauthorized: Cl\u00e9 refus\u00e9e", "", nullptr},
      {"429 body cut short: what arrived of it", plain("openai", "k", "m"), "/v1/chat/completions",
       ScriptedReply{.status = 429, .chunks = {"slow ", "down"}, .content_length = 100},
       "429 Too Many Requests: slow down", "", nullptr},
      {"500 body in ISO-8859-1 cut short", plain("gemini", "gk", "m"), "/v1beta/models/m:generateContent",
       ScriptedReply{.status = 500, .content_type = "text/plain; charset=ISO-8859-1", .chunks = {"Cl\xE9 perdue"},
                     .content_length = 100},
       "500 Internal Server Error: Cl\u00e9 perdue", "", nullptr},
      {"anthropic 404 with nothing of its body", plain("anthropic", "ak", "m"), "/v1/messages",
       ScriptedReply{.status = 404, .chunks = {""}, .content_length = 100}, "404 Not Found: ", "", nullptr},
      {"a success whose body breaks off stays a transfer failure", plain("openai", "k", "m"), "/v1/chat/completions",
       ScriptedReply{.chunks = {R"({"choices":[)"}, .content_length = 100},
       "Request to " + server.url("/v1/chat/completions") + " failed: transfer closed with 88 bytes remaining to read",
       "", nullptr},
      {"undecodable reply", plain("gemini", "gk", "m"), "/v1beta/models/m:generateContent",
       json_reply(R"({"candidates":[{"content":{"parts":[{"text":null}]}}]})"), "error decoding response body", "",
       nullptr},
      {"choice without message", plain("groq", "k", "m"), "/openai/v1/chat/completions",
       json_reply(R"({"choices":[{"finish_reason":"stop"}]})"), "error decoding response body", "", nullptr},
      {"provider with a blank", plain(" openai", "k", "m"), "", {}, "Unknown LLM provider:  openai", "", nullptr},
      {"custom endpoint", plain("custom_openai", "k", "m"), "", {}, "Unknown LLM provider: custom_openai", "", nullptr},
      {"blank key before the provider", plain("nobody", " \t", "m"), "", {}, "API key and model are required", "",
       nullptr},
      {"empty model", plain("openai", "k", ""), "", {}, "API key and model are required", "", nullptr},
  };
  // In the row whose successful body breaks off, 88 is the declared 100 bytes less the 12 that
  // arrived.
  run_rows(rows);
}

TEST_F(Completions, StructuredDataAndModelTest) {
  // Each provider is asked for JSON in its own way: response_format, an appended instruction, or a
  // mime type. No temperature or output limit is sent, except Anthropic's max_tokens. The answer
  // is trimmed, but code fences and cut-off JSON come back unchanged and are not marked as
  // truncated.
  const std::vector<Row> rows = {
      {"openai: JSON format, no temperature nor limit, fence kept", structured("openai", "k", "m"),
       "/v1/chat/completions", openai_reply(" ```json\n{\"a\":1}\n``` \n"), "'```json\n{\"a\":1}\n```'",
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("response_format":{"type":"json_object"}})",
       nullptr},
      {"cut-off answer comes back as it is", structured("groq", "k", "m"), "/openai/v1/chat/completions",
       openai_reply("{\"a\":", "length"), "'{\"a\":'", "", nullptr},
      {"anthropic: instruction appended, no temperature", structured("anthropic", "ak", "claude-haiku-4-5"),
       "/v1/messages", anthropic_reply("{}", "max_tokens"), "'{}'",
       R"({"model":"claude-haiku-4-5","max_tokens":4096,"system":"S\n\nRespond with ONLY a valid JSON object, )"
       R"(no markdown or explanation.","messages":[{"role":"user","content":"U"}]})",
       nullptr},
      {"gemini in capitals: mime type only", structured("GEMINI", "gk", "models/m"),
       "/v1beta/models/m:generateContent", gemini_reply("{}"), "'{}'",
       R"({"contents":[{"parts":[{"text":"S\n\nUser input:\nU\n\nRespond with ONLY a valid JSON object."}]}],)"
       R"("generation_config":{"response_mime_type":"application/json"}})",
       nullptr},
      {"gemini: the model models/ alone", structured("gemini", "gk", "models/"), "/v1beta/models/:generateContent",
       json_reply(R"({"candidates":[{"index":0}]})"), "''", "", nullptr},
      {"model test: the 56-character prompt and the text test",
       [this] { return summary(run(test_llm_connection(transport(), "openrouter", "k", "x/y"))); },
       "/api/v1/chat/completions", openai_reply(R"({"status": "ok"})"), R"('{"status": "ok"}')",
       R"({"model":"x/y","messages":[{"role":"system","content":"You are a test bot. Reply with {\"status\": \"ok\"} )"
       R"(in JSON."},{"role":"user","content":"test"}],"response_format":{"type":"json_object"}})",
       nullptr},
      {"model test with a wrong key", [this] { return summary(run(test_llm_connection(transport(), "gemini", "bad", "m"))); },
       "/v1beta/models/m:generateContent", json_reply(R"({"error":{"code":400}})", 400),
       R"(400 Bad Request: {"error":{"code":400}})", "", nullptr},
      {"provider with a blank", structured(" openai", "k", "m"), "", {}, "Unknown LLM provider:  openai", "", nullptr},
      {"custom endpoint", structured("custom_openai", "k", "m"), "", {}, "Unknown LLM provider: custom_openai", "",
       nullptr},
      {"blank key before the provider", structured("custom_openai", " ", "m"), "", {},
       "API key and model are required", "", nullptr},
  };
  run_rows(rows);
  // Pins the length of the fixed prompt the model test sends, so rewording it fails here as well
  // as in the body check above.
  EXPECT_EQ(kTestSystemPrompt.size(), 56U);
}

TEST_F(Completions, CloudCompletion) {
  // Binds a base URL, credential and system text into a call to the cloud completion, run on the
  // fixture's transport.
  auto cloud = [this](std::string base, std::string credential, std::string system = "S") {
    return [=, this] {
      return summary(run(complete_with_dikto_cloud(transport(), base, credential, system, "U")));
    };
  };
  // The fake's own address, taken once so that rows can wrap it in blanks and slashes.
  const std::string base = server.base_url();
  // The base is trimmed of blanks and trailing slashes and the credential of blanks, and an empty
  // system text is still sent. The quota message replaces the error only for a 429 whose body
  // carries quota_exceeded. Plain http to a host that is not loopback is refused before anything
  // is sent.
  const std::vector<Row> rows = {
      {"trailing slashes, credential trimmed, empty system sent", cloud(" " + base + "// ", " tok ", ""),
       "/api/ai/complete", json_reply(R"({"text":"  hi \n","model":"x","usage":{"n":[1]}})"), "'hi'",
       R"({"max_tokens":4096,"messages":[{"content":"","role":"system"},{"content":"U","role":"user"}]})",
       [](const auto& r) { EXPECT_EQ(r.header("Authorization"), "Bearer tok"); }},
      {"truncated as sent", cloud(base, "tok"), "/api/ai/complete", json_reply(R"({"text":"a","truncated":true})"),
       "'a' truncated", "", nullptr},
      {"quota", cloud(base, "tok"), "/api/ai/complete",
       json_reply(R"({"error":{"code":"quota_exceeded","message":"x"}})", 429),
       "Dikto Cloud monthly AI quota reached. Resets next month.", "", nullptr},
      {"429 without the marker", cloud(base, "tok"), "/api/ai/complete", json_reply("slow down", 429),
       "429 Too Many Requests: slow down", "", nullptr},
      {"403 with the marker", cloud(base, "tok"), "/api/ai/complete", json_reply("quota_exceeded", 403),
       "403 Forbidden: quota_exceeded", "", nullptr},
      {"402 with the marker", cloud(base, "tok"), "/api/ai/complete", json_reply("quota_exceeded", 402),
       "402 Payment Required: quota_exceeded", "", nullptr},
      {"reply without text", cloud(base, "tok"), "/api/ai/complete", json_reply(R"({"truncated":false})"),
       "error decoding response body", "", nullptr},
      {"base of blanks", cloud("  ", "tok"), "", {}, "Dikto Cloud base URL or credential not set", "", nullptr},
      {"base of slashes", cloud("///", "tok"), "", {}, "Dikto Cloud base URL or credential not set", "", nullptr},
      {"credential of blanks", cloud(base, " \n"), "", {}, "Dikto Cloud base URL or credential not set", "", nullptr},
      {"plain http off this machine", cloud("http://cloud.example", "tok"), "", {},
       "Refusing to send credentials to http://cloud.example/api/ai/complete: the address must use https, or http "
       "on a loopback address",
       "", nullptr},
  };
  run_rows(rows);
}

// A key is never shown: not in a refusal, not in a transport failure, not in
// the log; a key that would break its header line sends nothing.
TEST_F(Completions, KeysStayOutOfErrorsAndLogs) {
  // The CR LF inside this key would end its header line early, so both providers must refuse it
  // before sending, with a message that leaves the key out.
  const std::string key = "sk-SECRET\r\nX-Evil: 1";
  for (const char* provider : {"openai", "anthropic"}) {
    const auto r = run(complete_plain_text(transport(), provider, key, "m", "S", "U"));
    ASSERT_FALSE(r) << provider;
    EXPECT_THAT(r.error(), HasSubstr("must not hold CR, LF or NUL")) << provider;
    EXPECT_THAT(r.error(), Not(HasSubstr("SECRET"))) << provider;
  }
  EXPECT_EQ(server.request_count(), 0U);

  // RefusedPort gives an address where connecting fails. Pointing Gemini's endpoint there puts the
  // key into the query of a URL that fails, and neither the error nor any captured log line may
  // contain it.
  test::RefusedPort refused;
  http::set_endpoint(http::Service::Gemini, refused.url(""));
  const auto r = run(complete_plain_text(transport(), "gemini", "SECRET-key", "m", "S", "U"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("Could not connect"));
  EXPECT_THAT(r.error(), Not(HasSubstr("SECRET")));
  for (const auto& line : logs->lines()) EXPECT_THAT(line, Not(HasSubstr("SECRET")));
}

}  // namespace
}  // namespace dikto::llm
