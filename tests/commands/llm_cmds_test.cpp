// The language-model commands as a page calls them, against one loopback fake
// standing in for every provider.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/http/endpoints.hpp"
#include "harness.hpp"
#include "support/fake_http_server.hpp"

namespace dikto::commands {
namespace {

using dikto::test::FakeHttpServer;
using dikto::test::ScriptedReply;
using testing::error;
using testing::ok;

// Every scripted reply here is JSON; the status defaults to 200 so only error cases pass one.
ScriptedReply json_reply(std::string body, int status = 200) {
  return ScriptedReply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// Builds a chat-completion body with a single choice carrying the given text and finish reason,
// the shape the OpenAI-style providers answer.
ScriptedReply openai_answer(std::string_view content, std::string_view finish) {
  return json_reply(nlohmann::json{{"id", "c"},
                                   {"choices",
                                    {{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", content}}},
                                      {"finish_reason", finish}}}}}
                        .dump());
}

class LlmCommands : public ::testing::Test {
 protected:
  // Every provider's endpoint points at the one fake server, so the request path alone tells which
  // provider's protocol a command used.
  LlmCommands() {
    for (auto service : {http::Service::OpenAi, http::Service::Groq, http::Service::Anthropic, http::Service::Gemini,
                         http::Service::OpenRouter, http::Service::Deepgram}) {
      http::set_endpoint(service, server.base_url());
    }
  }
  // Resetting the endpoints keeps later tests from sending requests to this server after it is
  // gone.
  ~LlmCommands() override { http::reset_endpoints(); }

  FakeHttpServer server;
  testing::Harness h;
};

TEST_F(LlmCommands, CompletionsAnswerTheTextOnly) {
  // The content has surrounding spaces and a trailing newline, and the finish reason is "length";
  // the command still answers the text, trimmed at both ends.
  server.on("POST", "/v1/chat/completions", openai_answer("  \"cut\" short \n", "length"));
  EXPECT_EQ(h.call("complete_plain_text_command",
                   R"({"provider":"openai","apiKey":"k","model":"m","systemPrompt":"S","userText":"U"})"),
            ok(R"("\"cut\" short")"));
  const auto sent = nlohmann::json::parse(server.last_request().body);
  EXPECT_EQ(sent["messages"], nlohmann::json::parse(R"([{"role":"system","content":"S"},{"role":"user","content":"U"}])"));
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer k");

  // generate_structured_data answers the fenced text unchanged and accepts the provider name in
  // any case ("OpenAI").
  server.on("POST", "/v1/chat/completions", openai_answer("```json\n{\"a\":1}\n```", "stop"));
  EXPECT_EQ(h.call("generate_structured_data",
                   R"({"provider":"OpenAI","apiKey":"k","model":"m","systemPrompt":"S","userText":"U"})"),
            ok(R"("```json\n{\"a\":1}\n```")"));
  // A structured request asks the model for a JSON object.
  EXPECT_EQ(nlohmann::json::parse(server.last_request().body)["response_format"],
            nlohmann::json::parse(R"({"type":"json_object"})"));

  server.on("POST", "/v1/messages",
            json_reply(R"({"content":[{"type":"text","text":"{\"status\": \"ok\"}"}],"stop_reason":"end_turn"})"));
  EXPECT_EQ(h.call("test_llm_model", R"({"provider":"anthropic","apiKey":"ak","model":"claude-haiku-4-5"})"),
            ok(R"("{\"status\": \"ok\"}")"));
  // test_llm_model sends the fixed user message "test".
  EXPECT_EQ(nlohmann::json::parse(server.last_request().body)["messages"][0]["content"], "test");

  // A failing status is reported as the status line followed by the raw body.
  server.on("POST", "/v1/messages", json_reply(R"({"type":"error"})", 401));
  EXPECT_EQ(h.call("test_llm_model", R"({"provider":"anthropic","apiKey":"bad","model":"m"})"),
            error(R"(401 Unauthorized: {"type":"error"})"));
  EXPECT_EQ(h.call("complete_plain_text_command",
                   R"({"provider":"custom_openai","apiKey":"k","model":"m","systemPrompt":"S","userText":"U"})"),
            error("Unknown LLM provider: custom_openai"));
  // A request missing userText must fail argument parsing before any HTTP traffic, so the request
  // count is checked to be unchanged.
  const std::size_t sent_so_far = server.request_count();
  EXPECT_EQ(h.call("generate_structured_data", R"({"provider":"openai","apiKey":"k","model":"m","systemPrompt":"S"})"),
            error("invalid args `userText` for command `generate_structured_data`: command generate_structured_data "
                  "missing required key userText"));
  EXPECT_EQ(server.request_count(), sent_so_far);
}

TEST_F(LlmCommands, ListingsAnswerSortedIds) {
  server.on("GET", "/openai/v1/models",
            json_reply(R"({"object":"list","data":[{"id":"whisper-large-v3"},{"id":"llama-3"},{"id":"Mixtral"},)"
                       R"({"id":"whisper-large-v3"}]})"));
  // The language-model listing drops the whisper ids and sorts the rest by byte, so "Mixtral"
  // precedes "llama-3".
  EXPECT_EQ(h.call("fetch_llm_models", R"({"provider":"Groq","apiKey":"k"})"), ok(R"(["Mixtral","llama-3"])"));
  EXPECT_FALSE(server.last_request().header("User-Agent").has_value());
  // The speech listing keeps only the whisper id and answers it once, although the server lists it
  // twice.
  EXPECT_EQ(h.call("fetch_stt_models", R"({"provider":"groq","apiKey":"k"})"), ok(R"(["whisper-large-v3"])"));
  // A speech provider without a model listing answers an empty array.
  EXPECT_EQ(h.call("fetch_stt_models", R"({"provider":"assemblyai","apiKey":"k"})"), ok("[]"));
  EXPECT_EQ(h.call("fetch_llm_models", R"({"provider":"deepgram","apiKey":"k"})"),
            error("Unknown LLM provider: deepgram"));
  // A key of only whitespace counts as missing.
  EXPECT_EQ(h.call("fetch_stt_models", R"({"provider":"x","apiKey":" "})"), error("API key is required"));
}

TEST_F(LlmCommands, ProviderKeyTest) {
  // A speech provider's key is validated against its model list.
  server.on("GET", "/openai/v1/models", json_reply(R"({"data":[]})"));
  EXPECT_EQ(h.call("test_provider_key", R"({"provider":"groq","apiKey":"gk"})"), ok("true"));
  ASSERT_EQ(server.request_count(), 1U);
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer gk");

  // A language-model provider answers one structured request for its
  // default model.
  server.on("POST", "/v1/messages", json_reply(R"({"content":[{"type":"text","text":"{}"}]})"));
  EXPECT_EQ(h.call("test_provider_key", R"({"provider":"Anthropic","apiKey":"ak"})"), ok("true"));
  ASSERT_EQ(server.request_count(), 2U);
  const auto sent = server.last_request();
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), "ak");
  const auto body = nlohmann::json::parse(sent.body);
  EXPECT_EQ(body["model"], "claude-haiku-4-5");
  EXPECT_EQ(body["messages"][0]["content"], "test");

  server.on("POST", "/v1/messages", json_reply("{}", 401));
  EXPECT_EQ(h.call("test_provider_key", R"({"provider":"anthropic","apiKey":"bad"})"),
            error("401 Unauthorized: {}"));
  // A blank key answers false rather than an error and sends nothing: the count stays at the three
  // requests made above.
  EXPECT_EQ(h.call("test_provider_key", R"({"provider":"anthropic","apiKey":" "})"), ok("false"));
  EXPECT_EQ(server.request_count(), 3U);
}

}  // namespace
}  // namespace dikto::commands
