// The Gemini client's call sequences and the maker's transcription service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::stt {
namespace {

using namespace std::chrono_literals;
using dikto::test::CapturedRequest;
using dikto::test::FakeHttpServer;
using dikto::test::ScriptedReply;
using testing::short_recording;

// The two routes the fake server answers: the Interactions endpoint tried first and the
// generateContent endpoint of the fallback model.
constexpr const char* kInteractions = "/v1beta/interactions";
constexpr const char* kFallback = "/v1beta/models/gemini-3.1-flash-lite:generateContent";

// Every request received, in order, as "METHOD target" with its query string, so a row can compare
// the whole call sequence.
std::vector<std::string> calls(const FakeHttpServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// Decodes the Base64 audio of a request body with Python.
std::string audio_decoded_by_python(const std::string& base64) {
  test_audio::TempDir dir;
  const auto in = dir.path() / "b64";
  const auto out = dir.path() / "wav";
  std::ofstream(in) << base64;
  test_audio::run({"python3", "-c", "import base64,sys; open(sys.argv[2],'wb').write(base64.b64decode(open(sys.argv[1]).read(), validate=True))",
                   in.string(), out.string()});
  std::ifstream f(out, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(GeminiClient, InteractionsRequest) {
  FakeHttpServer server;
  testing::AimedEndpoints aimed(server.base_url());
  server.on("POST", kInteractions, ScriptedReply{.body = R"({"output_text":"  Hello  "})"});
  // The key carries blanks and URL-reserved characters, and the model is blank. The name at 341
  // shows that a blank model yields gemini-3.5-transcribe.
  auto gemini = gemini_stt::GeminiSttProvider::create("  AIza+key/=& ", 45s, "  ");
  EXPECT_EQ(gemini->name(), "Gemini (gemini-3.5-transcribe)");
  // The prompt is not sent (352). The language " de " is trimmed to "de" in language_codes but
  // comes back unchanged in the result.
  auto r = gemini->transcribe(short_recording(), 16000, "prompt is not sent", " de ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "Hello");
  EXPECT_FLOAT_EQ(r->confidence, 0.9F);
  EXPECT_EQ(r->language, " de ");
  // The key is trimmed and percent-encoded ("+" becomes %2B, "/" %2F, "=" %3D, "&" %26), so the
  // server reads it back as one parameter (349).
  ASSERT_EQ(calls(server), std::vector<std::string>{"POST /v1beta/interactions?key=AIza%2Bkey%2F%3D%26"});
  const CapturedRequest request = server.last_request();
  EXPECT_EQ(request.query("key"), "AIza+key/=&");  // the whole key, one parameter
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const auto body = nlohmann::ordered_json::parse(request.body);
  EXPECT_EQ(body.dump().find("prompt"), std::string::npos);
  // The Base64 data is copied from the request into the expected body, so this comparison checks
  // every other field. Because ordered_json dumps keys in insertion order, the client's key order
  // must also match. The audio itself is checked at 360.
  const auto& input = body["input"][0];
  EXPECT_EQ(body.dump(), nlohmann::ordered_json::parse(
                             R"({"generation_config":{"transcription_config":{"language_codes":["de"],"mode":{"type":"smart"}}},)"
                             R"("input":[{"data":")" + input["data"].get<std::string>() +
                             R"(","mime_type":"audio/wav","type":"audio"}],"model":"gemini-3.5-transcribe"})")
                             .dump());
  if (testing::have_python()) {
    EXPECT_EQ(audio_decoded_by_python(input["data"].get<std::string>()), testing::short_wav());
  }
}

TEST(GeminiClient, CallSequences) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, ScriptedReply>> routes;
    std::vector<std::string> calls;
    // "text|0.9" for an Interactions answer, "text|0.85" for a fallback answer, or the error's
    // debug string.
    std::string result;  // text|confidence or the error
    std::vector<std::string> logs;
  };
  const std::string key = "?key=k";
  // Two parts, "  Hello " and "world", come back as "Hello world".
  const std::string fallback_ok = R"({"candidates":[{"content":{"parts":[{"text":"  Hello "},{"text":"world"}]}}]})";
  const std::string info = "Gemini Interactions returned empty transcript; trying generateContent fallback";
  // Text is gathered from outputs and nested content items, skipping AUDIO items ("x"), and from
  // steps other than USER_INPUT. A reply with only an id leads to one GET of that interaction, its
  // id percent-encoded so "/", ".." and the blank stay inside one path segment, then to the
  // fallback. A 503 goes straight to the fallback. Empty candidates and a non-JSON fallback body
  // give the same Unknown error, and a fallback 429 gives a retriable Api error.
  const Row rows[] = {
      {"outputs and content items",
       {{kInteractions, {.body = R"({"outputs":[{"text":"Hi"},{"content":[{"type":"AUDIO","text":"x"},{"text":"there"}]}]})"}}},
       {"POST /v1beta/interactions" + key}, "Hi there|0.9", {}},
      {"steps without the user's input",
       {{kInteractions, {.body = R"({"steps":[{"type":"USER_INPUT","text":"no"},{"type":"model","text":"yes"}]})"}}},
       {"POST /v1beta/interactions" + key}, "yes|0.9", {}},
      {"only an id: one read of it, then the fallback",
       {{kInteractions, {.body = R"({"id":"abc/../x y"})"}}, {kFallback, {.body = fallback_ok}}},
       {"POST /v1beta/interactions" + key, "GET /v1beta/interactions/abc%2F..%2Fx%20y" + key,
        "POST /v1beta/models/gemini-3.1-flash-lite:generateContent" + key},
       "Hello world|0.85", {info}},
      {"the read answers",
       {{kInteractions, {.body = R"({"id":"i1"})"}}, {"/v1beta/interactions/i1", {.body = R"({"output_text":"Later"})"}}},
       {"POST /v1beta/interactions" + key, "GET /v1beta/interactions/i1" + key}, "Later|0.9", {}},
      {"503, then the fallback",
       {{kInteractions, {.status = 503, .body = "busy"}}, {kFallback, {.body = fallback_ok}}},
       {"POST /v1beta/interactions" + key, "POST /v1beta/models/gemini-3.1-flash-lite:generateContent" + key},
       "Hello world|0.85",
       {"Gemini Interactions failed: 503 Service Unavailable busy",
        "Gemini Interactions STT failed (API error status 503 (retriable: true)); trying generateContent fallback"}},
      {"empty candidates", {{kInteractions, {.body = "{}"}}, {kFallback, {.body = R"({"candidates":[]})"}}},
       {"POST /v1beta/interactions" + key, "POST /v1beta/models/gemini-3.1-flash-lite:generateContent" + key},
       "Unknown(\"Gemini generateContent returned no text\")", {info}},
      {"fallback body not JSON", {{kInteractions, {.body = "{}"}}, {kFallback, {.body = "oops"}}},
       {"POST /v1beta/interactions" + key, "POST /v1beta/models/gemini-3.1-flash-lite:generateContent" + key},
       "Unknown(\"Gemini generateContent returned no text\")", {info}},
      {"fallback 429", {{kInteractions, {.body = "{}"}}, {kFallback, {.status = 429, .body = "slow down"}}},
       {"POST /v1beta/interactions" + key, "POST /v1beta/models/gemini-3.1-flash-lite:generateContent" + key},
       "Api { status: 429, retriable: true }",
       {info, "Gemini generateContent STT failed: 429 Too Many Requests slow down"}},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    // Routes below "/v1beta/interactions/" are reads of one interaction, so they are GETs; the
    // rest are POSTs.
    for (const auto& [path, reply] : row.routes) server.on(path.starts_with("/v1beta/interactions/") ? "GET" : "POST", path, reply);
    dikto::testing::LogCapture logs;
    auto r = gemini_stt::GeminiSttProvider::create("k", 45s, std::nullopt)->transcribe(short_recording(), 16000, {}, {});
    // Any confidence other than the two the rows expect yields "|?" and fails the row.
    const std::string got = r ? r->text + (r->confidence == 0.9F ? "|0.9" : r->confidence == 0.85F ? "|0.85" : "|?")
                              : r.error().error->debug_string();
    EXPECT_EQ(got, row.result) << row.name;
    EXPECT_EQ(calls(server), row.calls) << row.name;
    std::vector<std::string> lines;
    for (const auto& rec : logs.lines()) {
      // Only records whose level compares at most Info are checked, so the rows list just those
      // messages.
      if (rec.level <= log::Level::Info) lines.push_back(rec.message);
    }
    EXPECT_EQ(lines, row.logs) << row.name;
    if (r) {
      // With no language requested, the result reports "unknown".
      EXPECT_EQ(r->language, "unknown");
    }
  }
}

TEST(GeminiClient, FallbackRequest) {
  FakeHttpServer server;
  testing::AimedEndpoints aimed(server.base_url());
  server.on("POST", kInteractions, ScriptedReply{.body = "{}"});
  // The candidate has both a "text" and parts, and the result "a b" joins both with a blank.
  server.on("POST", kFallback, ScriptedReply{.body = R"({"candidates":[{"content":{"text":"a","parts":[{"text":"b"}]}}]})"});
  auto gemini = gemini_stt::GeminiSttProvider::create("k", 45s, "custom-model");
  auto r = gemini->transcribe(short_recording(), 16000, {}, " de ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "a b");
  const auto body = nlohmann::ordered_json::parse(server.last_request().body);
  const auto& parts = body["contents"][0]["parts"];
  // The fallback sends an instruction part with the trimmed language hint, followed by the inline
  // WAV, and no role beside "parts" (442).
  EXPECT_EQ(parts[0].dump(), R"({"text":"Transcribe this audio verbatim. Return only the spoken words with no preamble. )"
                             R"(The audio is primarily in language code `de`."})");
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "audio/wav");
  EXPECT_EQ(body["contents"][0].size(), 1U);
  // The configured model is not sent in the fallback body; the fallback path names its own model.
  EXPECT_EQ(server.last_request().body.find("custom-model"), std::string::npos);
  // Without a language: no generation_config and no hint.
  auto plain = gemini->transcribe(short_recording(), 16000, {}, "  ");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->language, "  ");
  const auto requests = server.requests();
  // Requests 0 and 1 belong to the first transcription; 2 is the second Interactions call and 3
  // its fallback.
  EXPECT_EQ(requests[2].body.find("generation_config"), std::string::npos);
  EXPECT_EQ(requests[3].body.find("language code"), std::string::npos);
}

TEST(DiktoCloudClient, RequestAndReplies) {
  struct Row {
    const char* name;
    ScriptedReply reply;
    std::string result;
  };
  const Row rows[] = {
      {"text", {.body = R"({"text":"hello","extra":1})"}, "hello"},
      {"no text", {.body = R"({"words":[]})"}, "Unknown(\"missing field `text` at line 1 column 12\")"},
      {"wrong kind", {.body = R"("hi")"}, "Unknown(\"invalid type: string \\\"hi\\\", expected struct DiktoCloudTranscribeResponse at line 1 column 4\")"},
      {"quota in JSON", {.status = 429, .body = R"({"error":{"code":"quota_exceeded"}})"},
       "Unknown(\"Dikto Cloud monthly speech-to-text quota reached. Resets next month.\")"},
      {"quota in plain text", {.status = 429, .body = "quota_exceeded"},
       "Unknown(\"Dikto Cloud monthly speech-to-text quota reached. Resets next month.\")"},
      {"other 429", {.status = 429, .body = "slow"}, "Api { status: 429, retriable: true }"},
      {"503", {.status = 503}, "Api { status: 503, retriable: true }"},
      {"401", {.status = 401}, "Api { status: 401, retriable: false }"},
      {"404", {.status = 404}, "Api { status: 404, retriable: false }"},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    server.on("POST", "/api/ai/transcribe", row.reply);
    // The base URL is trimmed of blanks and trailing slashes (476). The fake server's http
    // loopback URL is accepted, unlike the remote one at 493.
    auto cloud = dikto_cloud::DiktoCloudProvider::create("tok", "  " + server.base_url() + "//  ", 45s);
    EXPECT_EQ(cloud->base_url(), server.base_url());
    EXPECT_EQ(cloud->name(), "Dikto Max (STT)");
    // Neither the prompt nor the language is sent: the target has no query (485) and the body is
    // exactly the WAV (488).
    auto r = cloud->transcribe(short_recording(), 16000, "prompt", "de");
    EXPECT_EQ(r ? r->text : r.error().error->debug_string(), row.result) << row.name;
    if (r) {
      EXPECT_EQ(r->language, "unknown");
      EXPECT_FLOAT_EQ(r->confidence, 0.9F);
    }
    const auto request = server.last_request();
    EXPECT_EQ(request.target, "/api/ai/transcribe");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Content-Type"), "audio/wav");
    EXPECT_EQ(request.body, testing::short_wav());
  }
}

TEST(DiktoCloudClient, CredentialOnlyOverHttpsOrLoopback) {
  // A plain-http, non-loopback URL is refused with an error that is not worth retrying, so the
  // bearer token is not sent.
  auto cloud = dikto_cloud::DiktoCloudProvider::create("tok", "http://cloud.example.com/", 45s);
  auto r = cloud->transcribe(short_recording(), 16000, {}, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::HasSubstr("must use https"));
  EXPECT_FALSE(r.error().error->worth_retrying());
}

}  // namespace
}  // namespace dikto::stt
