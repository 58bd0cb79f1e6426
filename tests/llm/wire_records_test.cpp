/*
 * Checks the JSON wire records in both directions. golden_requests writes each request struct with
 * to_json, and the output is compared byte for byte with golden texts. The same bodies go to
 * Python's json reader, which must read them back with the same members in the same order. Replies
 * go through read_reply<T>, and describe turns each result into one string: either the record it
 * gave or the reader's message. The rows pin down the reading rules: unknown keys are ignored and
 * absent optional fields take defaults, while nulls in required places, duplicate keys and wrong
 * shapes are refused. The last tests trace deepgram_stt_model_ids through mixed entries.
 */
#include "llm/wire_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "llm_fixture.hpp"
#include "support/audio_tools.hpp"

namespace dikto::llm {
namespace {

using ::testing::StartsWith;

// written holds what to_json produced for a row, and golden holds the exact text it must equal.
struct Golden {
  const char* name;
  std::string written;
  std::string golden;
};

// Each row is built once here and serves both the golden comparison and the Python check. Optional
// fields that are not set are left out, but OpenAIStreamRequest always writes stream, false by
// default. The Gemini config mixes snake-case keys with maxOutputTokens.
std::vector<Golden> golden_requests() {
  const std::vector<OpenAIMessage> two{{"system", "S"}, {"user", "U"}};
  return {
      {"bare chat request", to_json(OpenAIChatRequest{.model = "m", .messages = {{"user", "hi"}}}),
       R"({"model":"m","messages":[{"role":"user","content":"hi"}]})"},
      {"chat request, every option",
       to_json(OpenAIChatRequest{.model = "m",
                                 .messages = two,
                                 .response_format = OpenAIResponseFormat{"json_object"},
                                 .temperature = 0.2F,
                                 .reasoning_effort = "low",
                                 .max_completion_tokens = 4096}),
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("response_format":{"type":"json_object"},"temperature":0.2,"reasoning_effort":"low","max_completion_tokens":4096})"},
      {"stream request, stream false", to_json(OpenAIStreamRequest{.model = "m", .messages = {{"user", "hi"}}}),
       R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":false})"},
      {"stream request, every option",
       to_json(OpenAIStreamRequest{.model = "m",
                                   .messages = two,
                                   .stream = true,
                                   .temperature = 0.7F,
                                   .reasoning_effort = "none",
                                   .max_completion_tokens = 4096}),
       R"({"model":"m","messages":[{"role":"system","content":"S"},{"role":"user","content":"U"}],)"
       R"("stream":true,"temperature":0.7,"reasoning_effort":"none","max_completion_tokens":4096})"},
      {"anthropic, empty system",
       to_json(AnthropicRequest{.model = "c", .max_tokens = 4096, .system = "", .messages = {{"user", "U"}}}),
       R"({"model":"c","max_tokens":4096,"system":"","messages":[{"role":"user","content":"U"}]})"},
      {"anthropic with temperature",
       to_json(AnthropicRequest{
           .model = "c", .max_tokens = 4096, .system = "S", .messages = {{"user", "U"}}, .temperature = 0.2F}),
       R"({"model":"c","max_tokens":4096,"system":"S","messages":[{"role":"user","content":"U"}],"temperature":0.2})"},
      {"gemini, mime type only",
       to_json(GeminiRequest{.contents = {{.parts = {{"p"}}}},
                             .generation_config = {.response_mime_type = "application/json"}}),
       R"({"contents":[{"parts":[{"text":"p"}]}],"generation_config":{"response_mime_type":"application/json"}})"},
      {"gemini, every option",
       to_json(GeminiRequest{
           .contents = {{.parts = {{"p"}}}},
           .generation_config = {.response_mime_type = "text/plain", .temperature = 0.2F, .max_output_tokens = 4096}}),
       R"({"contents":[{"parts":[{"text":"p"}]}],"generation_config":)"
       R"({"response_mime_type":"text/plain","temperature":0.2,"maxOutputTokens":4096}})"},
      {"cloud completion, keys in alphabetical order",
       to_json(DiktoCloudCompleteRequest{.max_tokens = 4096, .messages = {{"system", ""}, {"user", "U"}}}),
       R"({"max_tokens":4096,"messages":[{"content":"","role":"system"},{"content":"U","role":"user"}]})"},
      {"escapes", to_json(OpenAIChatRequest{.model = "m", .messages = {{"user", "a\"b\\\nc\t\x01 é / \u2026"}}}),
       R"({"model":"m","messages":[{"role":"user","content":"a\"b\\\nc\t\u0001 é / …"}]})"},
  };
}

TEST(WireRecords, RequestsAreWrittenAsTheGoldenTexts) {
  for (const auto& row : golden_requests()) EXPECT_EQ(row.written, row.golden) << row.name;
}

// Python's own reader takes every body as the same members in the same order:
// written back compactly, each is unchanged.
TEST(WireRecords, PythonReadsTheBodiesBackInOrder) {
  const std::string python = testing::python3();
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  test_audio::TempDir dir;
  const auto bodies = dir.path() / "bodies.txt";
  const auto verdict = dir.path() / "verdict.txt";
  {
    // Each body goes on its own line. That works because compact output escapes every newline
    // inside a string.
    std::ofstream out(bodies);
    for (const auto& row : golden_requests()) out << row.written << '\n';
  }
  // object_pairs_hook=dict keeps key order, ensure_ascii=False keeps non-ASCII text as is, and the
  // separators remove all spaces. The script writes each line that changes, or "same" if none
  // does.
  const std::string script =
      "import json,sys\n"
      "bad=[l for l in open(sys.argv[1],encoding='utf-8').read().splitlines()\n"
      "     if json.dumps(json.loads(l,object_pairs_hook=dict),separators=(',',':'),ensure_ascii=False)!=l]\n"
      "open(sys.argv[2],'w',encoding='utf-8').write('\\n'.join(bad) if bad else 'same')\n";
  ASSERT_EQ(test_audio::run({python, "-c", script, bodies.string(), verdict.string()}), 0);
  std::ifstream in(verdict);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "same");
}

// Each row reads a body and describes the record it gave ("ok ...") or the
// reader's message.
struct ReadRow {
  const char* name;
  std::function<std::string()> read;
  std::string expected;  // "ok ..." exactly, else the start of the message
};

template <class T>
std::string describe(std::string_view body, std::function<std::string(const T&)> summary) {
  // Success gives "ok " plus the summary. Failure gives the reader's message unchanged.
  auto r = read_reply<T>(body);
  return r ? "ok " + summary(*r) : r.error();
}

// A present value is quoted, so an empty string shows as '' and stays distinct from none.
std::string opt(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "none"; }

TEST(WireRecords, RepliesReadByTheProvidersRules) {
  using Chat = OpenAICompletionResponse;
  using Chunk = OpenAIStreamChunk;
  // Reads only the first choice, so it assumes at least one choice.
  auto chat = [](const Chat& r) { return r.choices.front().message.content + " " + opt(r.choices.front().finish_reason); };
  auto chunk = [](const Chunk& r) {
    return std::to_string(r.choices.size()) + (r.choices.empty() ? "" : " " + opt(r.choices[0].delta.content));
  };
  auto page = [](const AnthropicModelsResponse& r) {
    return std::to_string(r.data.size()) + (r.has_more ? " more " : " end ") + opt(r.last_id);
  };
  auto gemini = [](const GeminiResponse& r) {
    if (!r.candidates) return std::string("no candidates");
    const auto& c = r.candidates->front();
    return std::string(c.content ? "content" : "no content") + " " + opt(c.finish_reason);
  };
  // The rows separate absent from null. A null finish_reason reads as none, but a null content
  // fails. Missing choices give zero choices, but null choices fail. A missing has_more reads as
  // false, but a null one fails.
  const ReadRow rows[] = {
      {"null finish reason", [&] { return describe<Chat>(R"({"choices":[{"message":{"role":"assistant","content":"x"},"finish_reason":null}]})", chat); }, "ok x none"},
      {"extra keys at every level",
       [&] {
         return describe<Chat>(
             R"({"id":"c1","usage":{"n":[1,{"a":null}]},"choices":[{"index":0,"logprobs":[[]],)"
             R"("message":{"role":"assistant","content":"x","refusal":null,"tool_calls":[{"f":{}}]},"finish_reason":"stop"}]})",
             chat);
       },
       "ok x 'stop'"},
      {"choice without message", [&] { return describe<Chat>(R"({"choices":[{"finish_reason":"stop"}]})", chat); },
       "missing field `message`"},
      {"null content", [&] { return describe<Chat>(R"({"choices":[{"message":{"role":"a","content":null}}]})", chat); },
       "invalid type: unit value, expected a string"},
      {"not JSON", [&] { return describe<Chat>("<html>", chat); }, "expected value"},
      {"chunk without choices", [&] { return describe<Chunk>(R"({"id":"x"})", chunk); }, "ok 0"},
      {"chunk with null choices", [&] { return describe<Chunk>(R"({"choices":null})", chunk); }, "invalid type: unit value"},
      {"choice without delta", [&] { return describe<Chunk>(R"({"choices":[{"finish_reason":"length"}]})", chunk); },
       "ok 1 none"},
      {"duplicate id",
       [&] {
         return describe<OpenAIModelsResponse>(R"({"data":[{"id":"a","id":"b"}]})",
                                               [](const auto& r) { return r.data[0].id; });
       },
       "duplicate field `id`"},
      {"anthropic page without has_more", [&] { return describe<AnthropicModelsResponse>(R"({"data":[{"id":"a"}]})", page); },
       "ok 1 end none"},
      {"anthropic page, null has_more",
       [&] { return describe<AnthropicModelsResponse>(R"({"data":[],"has_more":null})", page); }, "invalid type: unit value"},
      {"anthropic page without data", [&] { return describe<AnthropicModelsResponse>(R"({"has_more":true})", page); },
       "missing field `data`"},
      {"gemini without candidates", [&] { return describe<GeminiResponse>("{}", gemini); }, "ok no candidates"},
      {"gemini finish_reason in snake case",
       [&] { return describe<GeminiResponse>(R"({"candidates":[{"finish_reason":"STOP"}]})", gemini); },
       "ok no content none"},
      {"deepgram entry without name",
       [&] {
         return describe<DeepgramModelsResponse>(R"({"stt":[{"canonical_name":"c"}]})", [](const auto& r) {
           return "'" + r.stt[0].name + "' " + r.stt[0].canonical_name;
         });
       },
       "ok '' c"},
      {"xai model without aliases",
       [&] {
         return describe<XaiModelsResponse>(R"({"data":[{"id":"g"}]})",
                                            [](const auto& r) { return std::to_string(r.data[0].aliases.size()); });
       },
       "ok 0"},
      {"elevenlabs object",
       [&] {
         return describe<std::vector<ElevenLabsListedModel>>(R"({"models":[]})",
                                                             [](const auto& r) { return std::to_string(r.size()); });
       },
       "invalid type: map, expected a sequence"},
      {"cloud reply without truncated",
       [&] {
         return describe<DiktoCloudCompleteResponse>(R"({"text":"t"})", [](const auto& r) {
           return r.text + (r.truncated ? " truncated" : " whole");
         });
       },
       "ok t whole"},
      {"cloud reply without text",
       [&] {
         return describe<DiktoCloudCompleteResponse>(R"({"truncated":true})", [](const auto& r) { return r.text; });
       },
       "missing field `text`"},
  };
  for (const auto& row : rows) {
    const std::string got = row.read();
    // "ok" rows must match exactly. Error rows are compared only by their start, so the rest of
    // the message can vary.
    if (row.expected.starts_with("ok ")) {
      EXPECT_EQ(got, row.expected) << row.name;
    } else {
      EXPECT_THAT(got, StartsWith(row.expected)) << row.name;
    }
  }
}

TEST(WireRecords, DeepgramBatchModelIds) {
  // Tracing the entries: " n1 " is trimmed to "n1", and "n2" gives way to its canonical name "c2".
  // "off" is dropped for batch false, and the blank entry is dropped. "n3" is kept because batch
  // null counts as included.
  auto models = read_reply<DeepgramModelsResponse>(
      R"({"stt":[{"name":" n1 ","batch":true},{"name":"n2","canonical_name":" c2 "},{"name":"off","batch":false},)"
      R"({"name":" ","canonical_name":""},{"name":"n3","batch":null}]})");
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(deepgram_stt_model_ids(*models), (std::vector<std::string>{"n1", "c2", "n3"}));
}

TEST(ModelLists, DeepgramAndElevenLabsReplies) {
  // A reply without an stt key reads as an empty stt list.
  auto none = read_reply<DeepgramModelsResponse>(R"({"tts":[]})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->stt.empty());
  auto models = read_reply<DeepgramModelsResponse>(
      R"({"stt":[{"name":" only-name "},{"name":"n","canonical_name":" canon ","batch":true},)"
      R"({"name":"streaming","batch":false},{"name":"x","batch":null},{"name":"  ","canonical_name":""}]})");
  ASSERT_TRUE(models) << models.error();
  // The non-blank canonical name "canon" wins over "n". Only an entry with batch false is left
  // out.
  EXPECT_EQ(deepgram_stt_model_ids(*models), (std::vector<std::string>{"only-name", "canon", "x"}));
  auto twice = read_reply<DeepgramModelsResponse>(R"({"stt":[{"name":"a","name":"b"}]})");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), ::testing::StartsWith("duplicate field `name`"));

  // An unknown "name" key is ignored. Only model_id is taken.
  auto listed = read_reply<std::vector<ElevenLabsListedModel>>(R"([{"model_id":"scribe_v1","name":"x"},{"model_id":"eleven_v2"}])");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].model_id, "scribe_v1");
  // One element without model_id fails the whole list.
  auto missing = read_reply<std::vector<ElevenLabsListedModel>>(R"([{"model_id":"a"},{"name":"no id"}])");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::StartsWith("missing field `model_id`"));
}


}  // namespace
}  // namespace dikto::llm
