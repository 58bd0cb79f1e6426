#pragma once
// The JSON records sent to and read from the language-model providers, with
// the providers' own key names (mixed case included). Requests are written as
// compact JSON in their fixed key order, an unset optional field left out
// (never null). Replies are read by their providers' rules: unknown keys are
// skipped at every level, a key given twice is "duplicate field", a required
// key that is absent is "missing field", and null is a value (refused where a
// field is not optional).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dikto::llm {

// --- OpenAI-compatible chat (openai, groq, openrouter) ------------------------

struct OpenAIMessage {
  std::string role;
  std::string content;
};

struct OpenAIResponseFormat {
  std::string type;  // "json_object"
};

struct OpenAIChatRequest {
  std::string model;
  std::vector<OpenAIMessage> messages;
  std::optional<OpenAIResponseFormat> response_format;
  std::optional<float> temperature;
  std::optional<std::string> reasoning_effort;
  std::optional<std::uint32_t> max_completion_tokens;
};

// Always carries `stream`, written before `temperature`.
struct OpenAIStreamRequest {
  std::string model;
  std::vector<OpenAIMessage> messages;
  bool stream = false;
  std::optional<float> temperature;
  std::optional<std::string> reasoning_effort;
  std::optional<std::uint32_t> max_completion_tokens;
};

struct OpenAIChoice {
  OpenAIMessage message;                     // required
  std::optional<std::string> finish_reason;  // absent or null: none
};
struct OpenAICompletionResponse {
  std::vector<OpenAIChoice> choices;  // required
};

struct OpenAIStreamDelta {
  std::optional<std::string> content;
};
struct OpenAIStreamChoice {
  OpenAIStreamDelta delta;  // absent: no content
  std::optional<std::string> finish_reason;
};
// One server-sent event of a streamed chat.
struct OpenAIStreamChunk {
  std::vector<OpenAIStreamChoice> choices;  // absent: none
};

struct OpenAIModel {
  std::string id;
};
struct OpenAIModelsResponse {
  std::vector<OpenAIModel> data;  // required
};
// OpenRouter's model list has the same form.
using OpenRouterModel = OpenAIModel;
using OpenRouterModelsResponse = OpenAIModelsResponse;

// --- Anthropic ---------------------------------------------------------------

struct AnthropicRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  std::string system;  // written also when empty
  std::vector<OpenAIMessage> messages;
  std::optional<float> temperature;
};

struct AnthropicContent {
  std::string type;  // required
  std::optional<std::string> text;
};
struct AnthropicResponse {
  std::vector<AnthropicContent> content;  // required
  std::optional<std::string> stop_reason;
};

struct AnthropicModel {
  std::string id;
};
struct AnthropicModelsResponse {
  std::vector<AnthropicModel> data;  // required
  bool has_more = false;             // absent: false
  std::optional<std::string> last_id;
};

// --- Gemini ------------------------------------------------------------------

struct GeminiPart {
  std::string text;
};
struct GeminiContent {
  std::vector<GeminiPart> parts;
};
// `generation_config` and `response_mime_type` in snake case beside
// `maxOutputTokens` in camel case, as Gemini takes them.
struct GeminiGenerationConfig {
  std::string response_mime_type;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_output_tokens;  // "maxOutputTokens"
};
struct GeminiRequest {
  std::vector<GeminiContent> contents;
  GeminiGenerationConfig generation_config;
};

struct GeminiCandidateContent {
  std::optional<std::vector<GeminiPart>> parts;
};
struct GeminiCandidate {
  std::optional<GeminiCandidateContent> content;
  std::optional<std::string> finish_reason;  // "finishReason"
};
struct GeminiResponse {
  std::optional<std::vector<GeminiCandidate>> candidates;
};

struct GeminiModel {
  std::string name;                                       // required
  std::vector<std::string> supported_generation_methods;  // "supportedGenerationMethods"; absent: none
};
struct GeminiModelsResponse {
  std::optional<std::vector<GeminiModel>> models;
  std::optional<std::string> next_page_token;  // "nextPageToken"
};

// --- Speech-model lists of xAI, Deepgram and ElevenLabs ------------------------

struct XaiListedModel {
  std::string id;
  std::vector<std::string> aliases;  // absent: none
};
struct XaiModelsResponse {
  std::vector<XaiListedModel> data;  // required
};

struct DeepgramSttModel {
  std::string name;            // absent: empty
  std::string canonical_name;  // absent: empty
  std::optional<bool> batch;
};
struct DeepgramModelsResponse {
  std::vector<DeepgramSttModel> stt;  // absent: none
};

// ElevenLabs answers a bare JSON array of these.
struct ElevenLabsListedModel {
  std::string model_id;
};

// --- The maker's cloud completion --------------------------------------------

// Written with its keys in alphabetical order at every level: `max_tokens`,
// `messages`, and in each message `content` before `role`.
struct DiktoCloudCompleteRequest {
  std::uint32_t max_tokens = 0;
  std::vector<OpenAIMessage> messages;
};

struct DiktoCloudCompleteResponse {
  std::string text;        // required
  bool truncated = false;  // absent: false
};

// The compact JSON text of a request record (the request records above).
template <class Rec>
std::string to_json(const Rec& record);

// Reads a reply body (for a stream chunk, the payload of one event) as the
// reply record T, or the JSON reader's message. T is one of the reply records
// above, or std::vector<ElevenLabsListedModel>.
template <class T>
Result<T> read_reply(std::string_view body);

// The ids of Deepgram's batch speech models: canonical name, else name,
// trimmed; models with `batch` false and those without either name are left
// out.
std::vector<std::string> deepgram_stt_model_ids(const DeepgramModelsResponse& response);

}  // namespace dikto::llm
