// Deepgram, ElevenLabs, AssemblyAI and xAI against loopback fakes.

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

// Each row gets a fresh fake server and provider, so last_request belongs to that row. The key is
// trimmed into the Token header and an absent model falls back to nova-3. The language is trimmed
// and percent-encoded in the query but returned untouched. A blank language leaves the query
// without a language parameter, and no language at all reports "unknown". The prompt never reaches
// the request.
TEST(DeepgramClient, QueryHeadersAndBody) {
  struct Row {
    std::optional<std::string> model;
    std::optional<std::string> language;
    std::string target;
    std::string language_out;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, "/v1/listen?model=nova-3&smart_format=true", "unknown"},
      {"nova 3&x", " de ", "/v1/listen?model=nova%203%26x&smart_format=true&language=de", " de "},
      {"a~b\u00e9", "   ", "/v1/listen?model=a%7Eb%C3%A9&smart_format=true", "   "},
      {"m", "pt BR&", "/v1/listen?model=m&smart_format=true&language=pt%20BR%26", "pt BR&"},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on("POST", "/v1/listen", ScriptedReply{.body = R"({"results":{}})"});
    auto deepgram = deepgram::DeepgramProvider::create("  dg-key  ", 45s, row.model);
    auto r = deepgram->transcribe(short_recording(), 16000, "ignored prompt", row.language);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->language, row.language_out);
    const auto request = server.last_request();
    EXPECT_EQ(request.target, row.target);
    EXPECT_EQ(request.header("Authorization"), "Token dg-key");
    EXPECT_EQ(request.header("Content-Type"), "audio/wav");
    EXPECT_EQ(request.body, testing::short_wav());
  }
  // Letters, digits, '-', '.' and '_' pass through; space, '~', '&', '=' and each UTF-8 byte of
  // the accented letter become %XX, so even '~' is encoded.
  EXPECT_EQ(deepgram::encode_query_value("AZaz09-._ ~&=\u00e9"), "AZaz09-._%20%7E%26%3D%C3%A9");
}

// Only the first alternative of the first channel is read ("hello", not "no" or "other"). A null
// or absent confidence becomes 0.9, a reply with no channels or alternatives yields empty text,
// and a missing results or transcript field fails the call.
TEST(DeepgramClient, Replies) {
  struct Row {
    std::string body;
    std::string result;  // text|confidence, or the start of the error
  };
  const Row rows[] = {
      {R"({"results":{"channels":[{"alternatives":[{"transcript":"hello","confidence":0.87},{"transcript":"no"}]},)"
       R"({"alternatives":[{"transcript":"other"}]}]}})",
       "hello|0.87"},
      {R"({"results":{"channels":[{"alternatives":[{"transcript":"hi","confidence":null}]}]}})", "hi|0.9"},
      {R"({"results":{"channels":[{"alternatives":[{"transcript":"hi"}]}]}})", "hi|0.9"},
      {R"({"results":{}})", "|0.9"},
      {R"({"results":{"channels":[{}]}})", "|0.9"},
      {R"({"metadata":{}})", "Unknown(\"missing field `results`"},
      {R"({"results":{"channels":[{"alternatives":[{"confidence":1}]}]}})", "Unknown(\"missing field `transcript`"},
      {R"({"results":"x"})", "Unknown(\"invalid type: string \\\"x\\\", expected struct DeepgramResults"},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on("POST", "/v1/listen", ScriptedReply{.body = row.body});
    auto r = deepgram::DeepgramProvider::create("k", 45s, std::nullopt)->transcribe(short_recording(), 16000, {}, {});
    // Confidence becomes a label by exact float comparison with 0.87F and 0.9F, so any other value
    // shows as "?". On failure, the debug form of the carried error is matched by prefix only.
    const std::string got = r ? r->text + "|" + (r->confidence == 0.87F ? "0.87" : r->confidence == 0.9F ? "0.9" : "?")
                              : r.error().error->debug_string();
    EXPECT_THAT(got, ::testing::StartsWith(row.result)) << row.body;
  }
}

// The reply's language_code wins over the requested language. A null code falls back to the
// requested value untrimmed, and no language at all reports "unknown". The replies carry no
// confidence, and 0.9 is reported.
TEST(ElevenLabsClient, FormAndReplies) {
  if (!testing::have_python()) GTEST_SKIP() << "python3 is not installed";
  struct Row {
    std::optional<std::string> language;
    std::string reply;
    std::vector<ParsedPart> tail;
    std::string language_out;
  };
  const Row rows[] = {
      {" de ", R"({"text":"Hallo","language_code":"en"})", {text_field("language_code", "de")}, "en"},
      {" de ", R"({"text":"Hallo","language_code":null})", {text_field("language_code", "de")}, " de "},
      {"  ", R"({"text":"Hallo"})", {}, "  "},
      {std::nullopt, R"({"text":"Hallo"})", {}, "unknown"},
  };
  for (const auto& row : rows) {
    RawServer server(row.reply);
    testing::AimedEndpoints aimed(server.base_url());
    auto el = elevenlabs::ElevenLabsProvider::create(" xi-key ", 45s, std::nullopt);
    EXPECT_EQ(el->name(), "ElevenLabs (scribe_v2)");
    auto r = el->transcribe(short_recording(), 16000, "ignored", row.language);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "Hallo");
    EXPECT_EQ(r->language, row.language_out);
    EXPECT_FLOAT_EQ(r->confidence, 0.9F);
    const auto request = server.requests().at(0);
    EXPECT_THAT(request.head, ::testing::StartsWith("POST /v1/speech-to-text HTTP/1.1"));
    EXPECT_EQ(request.header("xi-api-key"), "xi-key");
    std::vector<ParsedPart> want = {wav_file("file"), text_field("model_id", "scribe_v2")};
    // The form always starts with the file and model_id parts. language_code is appended, trimmed,
    // only when the requested language is not blank.
    want.insert(want.end(), row.tail.begin(), row.tail.end());
    EXPECT_EQ(testing::parts_read_by_python(request), want);
  }
}

// The prompt is split on commas, and each term is trimmed, with empty ones dropped, into
// keyterms_prompt. A trimmed language goes into language_codes, and when neither yields anything
// no config part is sent. The trimmed key is sent bare as Authorization, with no scheme.
TEST(AssemblyAiClient, FormHeadersAndConfig) {
  if (!testing::have_python()) GTEST_SKIP() << "python3 is not installed";
  struct Row {
    std::optional<std::string> prompt, language;
    std::optional<std::string> config;
  };
  const Row rows[] = {
      {" alpha , beta,, gamma ", std::nullopt, R"({"keyterms_prompt":["alpha","beta","gamma"]})"},
      {" , ,, ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"alpha", " fr ", R"({"keyterms_prompt":["alpha"],"language_codes":["fr"]})"},
      {std::nullopt, "fr", R"({"language_codes":["fr"]})"},
  };
  for (const auto& row : rows) {
    RawServer server(R"({"text":"done","confidence":0.5})");
    testing::AimedEndpoints aimed(server.base_url());
    auto aai = assemblyai::AssemblyAiProvider::create(" aai-key ", 45s, std::nullopt);
    EXPECT_EQ(aai->name(), "AssemblyAI (universal-3-5-pro)");
    auto r = aai->transcribe(short_recording(), 16000, row.prompt, row.language);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "done");
    EXPECT_FLOAT_EQ(r->confidence, 0.5F);
    // The reported language is the requested one exactly as passed (" fr " stays padded), or
    // "unknown" when none was given.
    EXPECT_EQ(r->language, row.language.value_or("unknown"));
    const auto request = server.requests().at(0);
    EXPECT_THAT(request.head, ::testing::StartsWith("POST /v1/transcribe HTTP/1.1"));
    EXPECT_EQ(request.header("Authorization"), "aai-key");
    EXPECT_EQ(request.header("X-AAI-Model"), "universal-3-5-pro");
    std::vector<ParsedPart> want = {wav_file("audio")};
    if (row.config) want.push_back(text_field("config", *row.config));
    EXPECT_EQ(testing::parts_read_by_python(request), want);
  }
}

TEST(AssemblyAiClient, RepliesAndCap) {
  // 1920000 is the 120-second cap at 16000 samples per second, and the model name does not change
  // it. With a zero rate the expected cap is 120 samples, as if one sample per second, not zero.
  EXPECT_EQ(assemblyai::sync_cap("universal-3-5-pro", 16000).samples, 1920000U);
  EXPECT_EQ(assemblyai::sync_cap("unknown-model", 16000).samples, 1920000U);
  EXPECT_EQ(assemblyai::sync_cap("universal-3-5-pro", 0).samples, 120U);
  struct Row {
    std::string body;
    std::string result;
  };
  const Row rows[] = {
      {R"({"text":"a","confidence":null})", "a|0.9"},
      {R"({"text":"a"})", "a|0.9"},
      {R"({"confidence":0.5})", "Unknown(\"missing field `text`"},
      {R"("text")", "Unknown(\"invalid type: string \\\"text\\\", expected struct AssemblyResponse"},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on("POST", "/v1/transcribe", ScriptedReply{.body = row.body});
    auto r = assemblyai::AssemblyAiProvider::create("k", 45s, std::nullopt)->transcribe(short_recording(), 16000, {}, {});
    const std::string got = r ? r->text + (r->confidence == 0.9F ? "|0.9" : "|?") : r.error().error->debug_string();
    EXPECT_THAT(got, ::testing::StartsWith(row.result)) << row.body;
  }
}

// Speech beyond the synchronous cap is sent in further requests, and the
// texts are joined.
TEST(AssemblyAiClient, LongRecordingInParts) {
  struct Row {
    std::size_t samples;
    std::vector<std::size_t> sent;
    bool warned;
  };
  // The 1920000-sample row fits in one request with no warning. 2000000 samples go out as 1920000
  // and then the 80000 left over.
  const Row rows[] = {
      {1920000, {1920000}, false},
      {2000000, {1920000, 80000}, true},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on_sequence("POST", "/v1/transcribe",
                       {ScriptedReply{.body = R"({"text":"first","confidence":0.8})"},
                        ScriptedReply{.body = R"({"text":"second","confidence":0.6})"}});
    dikto::testing::LogCapture logs;
    std::vector<float> rec(row.samples, 0.1F);
    auto r = assemblyai::AssemblyAiProvider::create("k", 45s, std::nullopt)->transcribe(rec, 16000, {}, {});
    ASSERT_TRUE(r);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), row.sent.size());
    for (std::size_t i = 0; i < row.sent.size(); ++i) {
      ASSERT_NE(requests[i].part("audio"), nullptr);
      // Each audio part is a WAV file: a 44-byte header plus two bytes per sample, so 80000
      // samples give 160044 bytes.
      EXPECT_EQ(requests[i].part("audio")->data.size(), 44 + 2 * row.sent[i]);
    }
    if (row.warned) {
      // Texts are joined with one space in request order, and 0.7 is the mean of the two
      // confidences 0.8 and 0.6.
      EXPECT_EQ(r->text, "first second");
      EXPECT_FLOAT_EQ(r->confidence, 0.7F);
      // One warning is logged, giving the length as 2000000 / 16000 = 125.0 s against the 120 s
      // cap.
      EXPECT_EQ(logs.at(log::Level::Warn),
                std::vector<std::string>{"AssemblyAI: clipping 2000000 samples (125.0s) to 1920000 samples (120s sync cap)"});
    } else {
      EXPECT_EQ(r->text, "first");
      EXPECT_TRUE(logs.at(log::Level::Warn).empty());
    }
  }
}

// build_form trims the model and the language and falls back to grok-voice-transcribe-2.0 for a
// blank model. It drops the language field when the language is blank or absent. In these rows
// format=true is added only for the tags with a region part ("en-US", "pt_BR"), not for bare codes
// of any case or length.
TEST(XaiClient, FormFieldsAndFormatRule) {
  struct Row {
    std::optional<std::string> language;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Row rows[] = {
      {"en-US", {{"model", "m"}, {"language", "en-US"}, {"format", "true"}}},
      {" pt_BR ", {{"model", "m"}, {"language", "pt_BR"}, {"format", "true"}}},
      {"EN", {{"model", "m"}, {"language", "EN"}}},
      {"eng", {{"model", "m"}, {"language", "eng"}}},
      {"it", {{"model", "m"}, {"language", "it"}}},
      {"  ", {{"model", "m"}}},
      {std::nullopt, {{"model", "m"}}},
  };
  for (const auto& row : rows) EXPECT_EQ(xai::build_form(" m ", row.language), row.fields);
  EXPECT_EQ(xai::build_form("  ", std::nullopt).at(0).second, "grok-voice-transcribe-2.0");

  if (!testing::have_python()) GTEST_SKIP() << "python3 is not installed";
  RawServer server(R"({"text":"hi"})");
  testing::AimedEndpoints aimed(server.base_url());
  auto x = xai::XaiProvider::create(" xai-key ", 45s, std::nullopt);
  EXPECT_EQ(x->name(), "xAI (grok-voice-transcribe-2.0)");
  ASSERT_TRUE(x->transcribe(short_recording(), 16000, "ignored", "de-DE"));
  const auto request = server.requests().at(0);
  EXPECT_THAT(request.head, ::testing::StartsWith("POST /v1/stt HTTP/1.1"));
  EXPECT_EQ(request.header("Authorization"), "Bearer xai-key");
  // On the wire the text fields come first in form order and the file last. The prompt is not
  // sent, and the trimmed key goes out as a Bearer token.
  EXPECT_EQ(testing::parts_read_by_python(request),
            (std::vector<ParsedPart>{text_field("model", "grok-voice-transcribe-2.0"), text_field("language", "de-DE"),
                                     text_field("format", "true"), wav_file("file")}));
}

// Words are trimmed and blank ones dropped. Start and end seconds become milliseconds rounded to
// nearest, and a negative start is clamped, so -0.2 gives 0 and 2.0006 gives 2001. The reply's
// language overrides the requested one; a null one falls back to the requested value or "unknown".
TEST(XaiClient, Replies) {
  struct Row {
    std::optional<std::string> language;
    std::string body;
    std::string language_out;
    std::vector<TimedWord> words;
  };
  const Row rows[] = {
      {" fr ", R"({"text":"a b","words":[{"text":" a ","start":-0.2,"end":2.0006},{"text":"  ","start":1,"end":2},)"
               R"({"text":"b","start":2.5,"end":3}]})",
       " fr ", {{"a", 0, 2001, 0}, {"b", 2500, 3000, 0}}},
      {" fr ", R"({"text":"x","language":"en"})", "en", {}},
      {std::nullopt, R"({"text":"x","language":null})", "unknown", {}},
  };
  for (const auto& row : rows) {
    FakeHttpServer server;
    testing::AimedEndpoints aimed(server.base_url());
    server.on("POST", "/v1/stt", ScriptedReply{.body = row.body});
    auto r = xai::XaiProvider::create("k", 45s, std::nullopt)->transcribe(short_recording(), 16000, {}, row.language);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->language, row.language_out);
    EXPECT_EQ(r->words, row.words);
    EXPECT_FLOAT_EQ(r->confidence, 0.9F);
  }
  FakeHttpServer server;
  testing::AimedEndpoints aimed(server.base_url());
  // A word without its end fails the whole transcription rather than being skipped.
  server.on("POST", "/v1/stt", ScriptedReply{.body = R"({"text":"x","words":[{"text":"a","start":0}]})"});
  auto r = xai::XaiProvider::create("k", 45s, std::nullopt)->transcribe(short_recording(), 16000, {}, {});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::StartsWith("missing field `end`"));
}

}  // namespace
}  // namespace dikto::stt
