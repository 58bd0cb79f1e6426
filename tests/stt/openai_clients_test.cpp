/*
 * Tests the Groq and OpenAI transcription clients against local fake servers reached through
 * AimedEndpoints. The form bodies are parsed by Python, so field order and encoding are checked by
 * an independent parser. Other tests cover how the model name picks the response format and
 * language field, the Warn line decoded from an error body, and a verbose JSON reply with its log
 * lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::stt {
namespace {

using namespace std::chrono_literals;
using dikto::test::FakeHttpServer;
using dikto::test::ScriptedReply;
using testing::ParsedPart;
using testing::RawServer;
using testing::short_recording;
using testing::text_field;
using testing::wav_file;

// A minimal reply with text and language that both clients accept.
constexpr const char* kReply = R"({"text":"hi","language":"en"})";

// A missing or blank model falls back to whisper-large-v3-turbo. After file, model and
// response_format come both timestamp granularities when asked for, then language whenever given
// (even empty, untrimmed), then prompt.
TEST(GroqClient, FormReadByPython) {
  if (!testing::have_python()) GTEST_SKIP() << "python3 is not installed";
  struct Row {
    const char* name;
    std::optional<std::string> model;
    bool word_timestamps;
    std::optional<std::string> prompt, language;
    std::string sent_model;
    std::vector<ParsedPart> tail;  // after file, model and response_format
  };
  const Row rows[] = {
      {"timestamps, empty language, prompt", std::nullopt, true, "Kubernetes, Terraform", "", "whisper-large-v3-turbo",
       {text_field("timestamp_granularities[]", "word"), text_field("timestamp_granularities[]", "segment"),
        text_field("language", ""), text_field("prompt", "Kubernetes, Terraform")}},
      {"no timestamps, no language, no prompt", "   ", false, std::nullopt, std::nullopt, "whisper-large-v3-turbo", {}},
      {"a chosen model, language untrimmed", "whisper-large-v3", false, std::nullopt, " de ", "whisper-large-v3",
       {text_field("language", " de ")}},
  };
  for (const auto& row : rows) {
    RawServer server(kReply);
    testing::AimedEndpoints aimed(server.base_url());
    auto groq = groq::GroqProvider::create("  gsk key ", 45s, row.model, row.word_timestamps);
    ASSERT_TRUE(groq);
    EXPECT_EQ(groq->name(), "Groq (whisper-large-v3-turbo)");
    ASSERT_TRUE(groq->transcribe(short_recording(), 16000, row.prompt, row.language)) << row.name;
    const auto request = server.requests().at(0);
    EXPECT_THAT(request.head, ::testing::StartsWith("POST /openai/v1/audio/transcriptions HTTP/1.1"));
    EXPECT_EQ(request.header("Authorization"), "Bearer   gsk key ");  // the key as stored
    std::vector<ParsedPart> want = {wav_file("file"), text_field("model", row.sent_model),
                                    text_field("response_format", "verbose_json")};
    want.insert(want.end(), row.tail.begin(), row.tail.end());
    // Python reads the multipart body, so the comparison covers what a standard form parser sees,
    // not the raw bytes.
    EXPECT_EQ(testing::parts_read_by_python(request), want) << row.name;
  }
}

// For gpt-transcribe the prompt is also split on commas into keywords. "Alpha,  beta,,
// <gamma>,delta\nx,epsilon" yields Alpha, beta and epsilon: the empty piece, "<gamma>" and
// "delta\nx" are dropped. The Preview row sends no keywords, and a missing prompt sends no prompt
// field.
TEST(OpenAiClient, FormReadByPython) {
  if (!testing::have_python()) GTEST_SKIP() << "python3 is not installed";
  struct Row {
    const char* model;
    std::optional<std::string> prompt, language;
    std::vector<ParsedPart> want_after_model;
  };
  const std::string keywords_prompt = "Alpha,  beta,,  <gamma>,delta\nx,epsilon";
  const Row rows[] = {
      {"gpt-transcribe", keywords_prompt, "en",
       {text_field("response_format", "json"), text_field("languages[]", "en"), text_field("prompt", keywords_prompt),
        text_field("keywords", "Alpha"), text_field("keywords", "beta"), text_field("keywords", "epsilon")}},
      {"whisper-1", "Alpha, beta", "en",
       {text_field("response_format", "verbose_json"), text_field("language", "en"),
        text_field("prompt", "Alpha, beta")}},
      {"GPT-Transcribe-Preview", "Alpha", "",
       {text_field("response_format", "json"), text_field("languages[]", ""), text_field("prompt", "Alpha")}},
      {"my-model", std::nullopt, "fr", {text_field("response_format", "verbose_json"), text_field("language", "fr")}},
  };
  for (const auto& row : rows) {
    RawServer server(kReply);
    testing::AimedEndpoints aimed(server.base_url());
    auto openai = openai::OpenAiProvider::create("sk-key", 45s, row.model);
    ASSERT_TRUE(openai);
    EXPECT_EQ(openai->name(), std::string("OpenAI (") + row.model + ")");
    ASSERT_TRUE(openai->transcribe(short_recording(), 16000, row.prompt, row.language)) << row.model;
    const auto request = server.requests().at(0);
    EXPECT_THAT(request.head, ::testing::StartsWith("POST /v1/audio/transcriptions HTTP/1.1"));
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-key");
    std::vector<ParsedPart> want = {wav_file("file"), text_field("model", row.model)};
    want.insert(want.end(), row.want_after_model.begin(), row.want_after_model.end());
    EXPECT_EQ(testing::parts_read_by_python(request), want) << row.model;
  }
}

// Plain JSON is chosen for every transcribe name shown regardless of case. The "languages[]" field
// is chosen for gpt-transcribe and its Preview, but not for gpt-4o-mini-transcribe or
// gpt-transcribeX.
TEST(OpenAiClient, CatalogChoices) {
  EXPECT_TRUE(openai::uses_plain_json("gpt-transcribe"));
  EXPECT_TRUE(openai::uses_plain_json("gpt-4o-mini-transcribe"));
  EXPECT_FALSE(openai::uses_plain_json("whisper-1"));
  EXPECT_TRUE(openai::uses_plain_json("GPT-Transcribe-Preview"));
  EXPECT_FALSE(openai::uses_plain_json("my-model"));
  EXPECT_EQ(openai::language_field_name("gpt-transcribe"), "languages[]");
  EXPECT_EQ(openai::language_field_name("gpt-4o-mini-transcribe"), "language");
  EXPECT_EQ(openai::language_field_name("GPT-Transcribe-Preview"), "languages[]");
  EXPECT_EQ(openai::language_field_name("gpt-transcribeX"), "language");
  EXPECT_EQ(openai::language_field_name("whisper-1"), "language");
}

// Every 400 reply becomes a non-retriable Api error plus one Warn line, with "-" for a type, code
// or param that is absent or null. The oversized code and numeric type of the third row also show
// as "-", as does every field of a flat string error or a non-JSON body.
TEST(OpenAiClient, ErrorBodyDecodedIntoTheWarning) {
  struct Row {
    std::string body;
    std::string line;
  };
  const Row rows[] = {
      {R"({"error":{"message":"bad","type":"invalid_request_error","code":400,"param":null}})",
       "OpenAI STT API error status=400 type=invalid_request_error code=400 param=-"},
      {R"({"error":{"type":"t","code":"model_not_found","param":"model"}})",
       "OpenAI STT API error status=400 type=t code=model_not_found param=model"},
      {R"({"error":{"code":18446744073709551615,"type":1}})", "OpenAI STT API error status=400 type=- code=- param=-"},
      {R"({"error":"flat"})", "OpenAI STT API error status=400 type=- code=- param=-"},
      {"not json", "OpenAI STT API error status=400 type=- code=- param=-"},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on("POST", "/v1/audio/transcriptions", ScriptedReply{.status = 400, .body = row.body});
    dikto::testing::LogCapture logs;
    auto openai = openai::OpenAiProvider::create("sk-key", 45s, std::nullopt);
    auto r = openai->transcribe(short_recording(), 16000, std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error->debug_string(), "Api { status: 400, retriable: false }");
    EXPECT_EQ(logs.at(log::Level::Warn), std::vector<std::string>{row.line}) << row.body;
  }
}

// The reply text comes from the segment, " Hello." trimmed, not the top-level "x". Word times
// become milliseconds (0.1 s gives 100) and confidence is the segment's avg_logprob. The prompt
// log counts "a prompt é" as 10 characters, one for é, where its UTF-8 bytes would be 11.
TEST(OpenAiCompatible, RepliesAndLogLines) {
  FakeHttpServer server;
  testing::AimedEndpoints aimed(server.base_url());
  server.on("POST", "/openai/v1/audio/transcriptions",
            ScriptedReply{.body = R"({"text":"x","language":"english","segments":[{"start":0,"end":1,"text":" Hello.",)"
                                  R"("avg_logprob":-0.25}],"words":[{"word":"Hello.","start":0.1,"end":0.6}]})"});
  // A 200 reply holding only a language, which the OpenAI client below must reject for lacking
  // text.
  server.on("POST", "/v1/audio/transcriptions", ScriptedReply{.body = R"({"language":"en"})"});
  dikto::testing::LogCapture logs;
  auto groq = groq::GroqProvider::create("k", 45s, std::nullopt, true);
  auto r = groq->transcribe(short_recording(), 16000, "a prompt \u00e9", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "Hello.");
  EXPECT_EQ(r->language, "english");
  EXPECT_EQ(r->words, (std::vector<TimedWord>{{"Hello.", 100, 600, 0}}));
  EXPECT_FLOAT_EQ(r->confidence, -0.25F);
  EXPECT_TRUE(r->replies.empty());
  EXPECT_FALSE(r->engine_ms);
  EXPECT_THAT(logs.messages(),
              ::testing::ElementsAre("Groq blocking HTTP client timeout: 45s", "Creating WAV: 6 samples at 16000Hz",
                                     "Groq transcription prompt (10 chars)",
                                     ::testing::MatchesRegex("STT timing: wav_ms=[0-9]+ http_ms=[0-9]+ "
                                                             "model=whisper-large-v3-turbo")));
  // A 200 reply that is not a transcription.
  auto openai = openai::OpenAiProvider::create("k", 45s, std::nullopt);
  // The default OpenAI model asks for verbose JSON, so decoding the reply fails on the missing
  // text field.
  auto bad = openai->transcribe(short_recording(), 16000, std::nullopt, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().error->debug_string(), ::testing::StartsWith("Unknown(\"verbose json: missing field `text`"));
}

}  // namespace
}  // namespace dikto::stt
