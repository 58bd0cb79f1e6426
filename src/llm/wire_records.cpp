/*
 * Describes the JSON shape of each request and reply exchanged with the language-model and
 * speech-model services, with one RecordDef per record. Each RecordDef is built once in a
 * function-local static and returned by reference. CodecOf ties each top-level type to its record
 * codec, and to_json and read_reply look that codec up. Both are instantiated here only for the
 * listed types, so other files can use them for those types alone. deepgram_stt_model_ids turns a
 * decoded Deepgram model list into ids.
 */
#include "llm/wire_records.hpp"

#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"

namespace dikto::llm {
namespace {

using json::field;
using json::ListCodec;
using json::OptionalCodec;
using json::RecordCodec;
using json::StringCodec;
using U32 = json::IntCodec<std::uint32_t>;

// An optional field of a reply: absent or null leaves it unset. Written only
// when set.
template <auto Member, class C>
constexpr auto optional_field(std::string_view key) {
  return field<Member, OptionalCodec<C>>(key).none_when_absent().omit_if_empty();
}

// The static is initialized on the first call only, which the language makes thread-safe, and the
// reference stays valid for the rest of the program. Role is written before content.
const json::RecordDef<OpenAIMessage>& message_def() {
  static const json::RecordDef<OpenAIMessage> def{
      "OpenAIMessage",
      {field<&OpenAIMessage::role, StringCodec>("role"), field<&OpenAIMessage::content, StringCodec>("content")}};
  return def;
}
using MessageCodec = RecordCodec<OpenAIMessage, &message_def>;
using Messages = ListCodec<MessageCodec>;

// Written as {"type": ...}; the structured path sends json_object.
const json::RecordDef<OpenAIResponseFormat>& response_format_def() {
  static const json::RecordDef<OpenAIResponseFormat> def{
      "OpenAIResponseFormat", {field<&OpenAIResponseFormat::type, StringCodec>("type")}};
  return def;
}

// Model and messages are always written, and the four optional members only when set. A request
// with only response_format set writes model, messages and response_format and nothing else.
const json::RecordDef<OpenAIChatRequest>& chat_request_def() {
  using R = OpenAIChatRequest;
  static const json::RecordDef<R> def{
      "OpenAIChatRequest",
      {field<&R::model, StringCodec>("model"), field<&R::messages, Messages>("messages"),
       optional_field<&R::response_format, RecordCodec<OpenAIResponseFormat, &response_format_def>>(
           "response_format"),
       optional_field<&R::temperature, json::F32Codec>("temperature"),
       optional_field<&R::reasoning_effort, StringCodec>("reasoning_effort"),
       optional_field<&R::max_completion_tokens, U32>("max_completion_tokens")}};
  return def;
}

// Unlike the chat request, stream is always written, and there is no response_format.
const json::RecordDef<OpenAIStreamRequest>& stream_request_def() {
  using R = OpenAIStreamRequest;
  static const json::RecordDef<R> def{
      "OpenAIStreamRequest",
      {field<&R::model, StringCodec>("model"), field<&R::messages, Messages>("messages"),
       field<&R::stream, json::BoolCodec>("stream"), optional_field<&R::temperature, json::F32Codec>("temperature"),
       optional_field<&R::reasoning_effort, StringCodec>("reasoning_effort"),
       optional_field<&R::max_completion_tokens, U32>("max_completion_tokens")}};
  return def;
}

// message is required, so a choice without one fails to read.
const json::RecordDef<OpenAIChoice>& choice_def() {
  static const json::RecordDef<OpenAIChoice> def{
      "OpenAIChoice",
      {field<&OpenAIChoice::message, MessageCodec>("message"),
       optional_field<&OpenAIChoice::finish_reason, StringCodec>("finish_reason")}};
  return def;
}
// choices is required here, unlike in the stream chunk, so a completion reply without it is a
// decoding failure.
const json::RecordDef<OpenAICompletionResponse>& completion_response_def() {
  static const json::RecordDef<OpenAICompletionResponse> def{
      "OpenAICompletionResponse",
      {field<&OpenAICompletionResponse::choices, ListCodec<RecordCodec<OpenAIChoice, &choice_def>>>("choices")}};
  return def;
}

// A delta without content, or with null content, reads with content unset; the stream reader skips
// such chunks.
const json::RecordDef<OpenAIStreamDelta>& stream_delta_def() {
  static const json::RecordDef<OpenAIStreamDelta> def{
      "OpenAIStreamDelta", {optional_field<&OpenAIStreamDelta::content, StringCodec>("content")}};
  return def;
}
// or_empty lets a choice with no delta read as an empty delta, so a chunk carrying only a finish
// reason still decodes and its reason counts.
const json::RecordDef<OpenAIStreamChoice>& stream_choice_def() {
  static const json::RecordDef<OpenAIStreamChoice> def{
      "OpenAIStreamChoice",
      {field<&OpenAIStreamChoice::delta, RecordCodec<OpenAIStreamDelta, &stream_delta_def>>("delta").or_empty(),
       optional_field<&OpenAIStreamChoice::finish_reason, StringCodec>("finish_reason")}};
  return def;
}
// A chunk without choices reads as an empty list instead of failing.
const json::RecordDef<OpenAIStreamChunk>& stream_chunk_def() {
  static const json::RecordDef<OpenAIStreamChunk> def{
      "OpenAIStreamChunk",
      {field<&OpenAIStreamChunk::choices, ListCodec<RecordCodec<OpenAIStreamChoice, &stream_choice_def>>>("choices")
           .or_empty()}};
  return def;
}

const json::RecordDef<OpenAIModel>& openai_model_def() {
  static const json::RecordDef<OpenAIModel> def{"OpenAIModel", {field<&OpenAIModel::id, StringCodec>("id")}};
  return def;
}
// data is required, and each listed model needs an id.
const json::RecordDef<OpenAIModelsResponse>& openai_models_def() {
  static const json::RecordDef<OpenAIModelsResponse> def{
      "OpenAIModelsResponse",
      {field<&OpenAIModelsResponse::data, ListCodec<RecordCodec<OpenAIModel, &openai_model_def>>>("data")}};
  return def;
}

// model, max_tokens, system and messages are always written; only temperature may be left out.
const json::RecordDef<AnthropicRequest>& anthropic_request_def() {
  using R = AnthropicRequest;
  static const json::RecordDef<R> def{
      "AnthropicRequest",
      {field<&R::model, StringCodec>("model"), field<&R::max_tokens, U32>("max_tokens"),
       field<&R::system, StringCodec>("system"), field<&R::messages, Messages>("messages"),
       optional_field<&R::temperature, json::F32Codec>("temperature")}};
  return def;
}

// type is required on each block and text is optional, so blocks of other kinds that have no text
// still read.
const json::RecordDef<AnthropicContent>& anthropic_content_def() {
  static const json::RecordDef<AnthropicContent> def{
      "AnthropicContent",
      {field<&AnthropicContent::type, StringCodec>("type"),
       optional_field<&AnthropicContent::text, StringCodec>("text")}};
  return def;
}
// stop_reason may be absent or null.
const json::RecordDef<AnthropicResponse>& anthropic_response_def() {
  static const json::RecordDef<AnthropicResponse> def{
      "AnthropicResponse",
      {field<&AnthropicResponse::content, ListCodec<RecordCodec<AnthropicContent, &anthropic_content_def>>>("content"),
       optional_field<&AnthropicResponse::stop_reason, StringCodec>("stop_reason")}};
  return def;
}

const json::RecordDef<AnthropicModel>& anthropic_model_def() {
  static const json::RecordDef<AnthropicModel> def{"AnthropicModel",
                                                   {field<&AnthropicModel::id, StringCodec>("id")}};
  return def;
}
// has_more reads as false when absent and last_id stays unset, so a reply without paging fields
// reads as a single page.
const json::RecordDef<AnthropicModelsResponse>& anthropic_models_def() {
  using R = AnthropicModelsResponse;
  static const json::RecordDef<R> def{
      "AnthropicModelsResponse",
      {field<&R::data, ListCodec<RecordCodec<AnthropicModel, &anthropic_model_def>>>("data"),
       field<&R::has_more, json::BoolCodec>("has_more").or_value<false>(),
       optional_field<&R::last_id, StringCodec>("last_id")}};
  return def;
}

// Each part needs text; the same part codec serves both the request and the reply.
const json::RecordDef<GeminiPart>& gemini_part_def() {
  static const json::RecordDef<GeminiPart> def{"GeminiPart", {field<&GeminiPart::text, StringCodec>("text")}};
  return def;
}
using GeminiParts = ListCodec<RecordCodec<GeminiPart, &gemini_part_def>>;

const json::RecordDef<GeminiContent>& gemini_content_def() {
  static const json::RecordDef<GeminiContent> def{"GeminiContent",
                                                  {field<&GeminiContent::parts, GeminiParts>("parts")}};
  return def;
}
// response_mime_type is always written. The output-token key is written in camel case, while
// generation_config, the key enclosing it, is in snake case.
const json::RecordDef<GeminiGenerationConfig>& gemini_generation_config_def() {
  using R = GeminiGenerationConfig;
  static const json::RecordDef<R> def{
      "GeminiGenerationConfig",
      {field<&R::response_mime_type, StringCodec>("response_mime_type"),
       optional_field<&R::temperature, json::F32Codec>("temperature"),
       optional_field<&R::max_output_tokens, U32>("maxOutputTokens")}};
  return def;
}
// contents and generation_config are both required.
const json::RecordDef<GeminiRequest>& gemini_request_def() {
  static const json::RecordDef<GeminiRequest> def{
      "GeminiRequest",
      {field<&GeminiRequest::contents, ListCodec<RecordCodec<GeminiContent, &gemini_content_def>>>("contents"),
       field<&GeminiRequest::generation_config, RecordCodec<GeminiGenerationConfig, &gemini_generation_config_def>>(
           "generation_config")}};
  return def;
}

const json::RecordDef<GeminiCandidateContent>& gemini_candidate_content_def() {
  static const json::RecordDef<GeminiCandidateContent> def{
      "GeminiCandidateContent", {optional_field<&GeminiCandidateContent::parts, GeminiParts>("parts")}};
  return def;
}
// Every level of a candidate is optional: a reply with no candidates, no content or no parts still
// reads, with that member unset.
const json::RecordDef<GeminiCandidate>& gemini_candidate_def() {
  static const json::RecordDef<GeminiCandidate> def{
      "GeminiCandidate",
      {optional_field<&GeminiCandidate::content, RecordCodec<GeminiCandidateContent, &gemini_candidate_content_def>>(
           "content"),
       optional_field<&GeminiCandidate::finish_reason, StringCodec>("finishReason")}};
  return def;
}
const json::RecordDef<GeminiResponse>& gemini_response_def() {
  static const json::RecordDef<GeminiResponse> def{
      "GeminiResponse",
      {optional_field<&GeminiResponse::candidates, ListCodec<RecordCodec<GeminiCandidate, &gemini_candidate_def>>>(
          "candidates")}};
  return def;
}

// A model without supportedGenerationMethods reads with an empty list; name is required.
const json::RecordDef<GeminiModel>& gemini_model_def() {
  static const json::RecordDef<GeminiModel> def{
      "GeminiModel",
      {field<&GeminiModel::name, StringCodec>("name"),
       field<&GeminiModel::supported_generation_methods, ListCodec<StringCodec>>("supportedGenerationMethods")
           .or_empty()}};
  return def;
}
// models and nextPageToken are both optional, so an empty object reads with both unset.
const json::RecordDef<GeminiModelsResponse>& gemini_models_def() {
  static const json::RecordDef<GeminiModelsResponse> def{
      "GeminiModelsResponse",
      {optional_field<&GeminiModelsResponse::models, ListCodec<RecordCodec<GeminiModel, &gemini_model_def>>>("models"),
       optional_field<&GeminiModelsResponse::next_page_token, StringCodec>("nextPageToken")}};
  return def;
}

// aliases may be absent and then reads as an empty list; id is required.
const json::RecordDef<XaiListedModel>& xai_model_def() {
  static const json::RecordDef<XaiListedModel> def{
      "XaiListedModel",
      {field<&XaiListedModel::id, StringCodec>("id"),
       field<&XaiListedModel::aliases, ListCodec<StringCodec>>("aliases").or_empty()}};
  return def;
}
const json::RecordDef<XaiModelsResponse>& xai_models_def() {
  static const json::RecordDef<XaiModelsResponse> def{
      "XaiModelsResponse",
      {field<&XaiModelsResponse::data, ListCodec<RecordCodec<XaiListedModel, &xai_model_def>>>("data")}};
  return def;
}

// Missing names read as empty strings. batch keeps three states (absent, true or false), which
// deepgram_stt_model_ids depends on.
const json::RecordDef<DeepgramSttModel>& deepgram_model_def() {
  static const json::RecordDef<DeepgramSttModel> def{
      "DeepgramSttModel",
      {field<&DeepgramSttModel::name, StringCodec>("name").or_empty(),
       field<&DeepgramSttModel::canonical_name, StringCodec>("canonical_name").or_empty(),
       field<&DeepgramSttModel::batch, OptionalCodec<json::BoolCodec>>("batch").none_when_absent()}};
  return def;
}
// A reply without stt reads as an empty list.
const json::RecordDef<DeepgramModelsResponse>& deepgram_models_def() {
  static const json::RecordDef<DeepgramModelsResponse> def{
      "DeepgramModelsResponse",
      {field<&DeepgramModelsResponse::stt, ListCodec<RecordCodec<DeepgramSttModel, &deepgram_model_def>>>("stt")
           .or_empty()}};
  return def;
}

// Each entry needs model_id. The reply is a bare JSON array, read through the list codec
// specialized below.
const json::RecordDef<ElevenLabsListedModel>& elevenlabs_model_def() {
  static const json::RecordDef<ElevenLabsListedModel> def{
      "ElevenLabsListedModel", {field<&ElevenLabsListedModel::model_id, StringCodec>("model_id")}};
  return def;
}

// A second definition for the same OpenAIMessage type, used only by the completion request below;
// it writes content before role.
const json::RecordDef<OpenAIMessage>& cloud_message_def() {
  static const json::RecordDef<OpenAIMessage> def{
      "DiktoCloudMessage",
      {field<&OpenAIMessage::content, StringCodec>("content"), field<&OpenAIMessage::role, StringCodec>("role")}};
  return def;
}
const json::RecordDef<DiktoCloudCompleteRequest>& cloud_complete_request_def() {
  static const json::RecordDef<DiktoCloudCompleteRequest> def{
      "DiktoCloudCompleteRequest",
      {field<&DiktoCloudCompleteRequest::max_tokens, U32>("max_tokens"),
       field<&DiktoCloudCompleteRequest::messages, ListCodec<RecordCodec<OpenAIMessage, &cloud_message_def>>>(
           "messages")}};
  return def;
}

// truncated reads as false when absent; text is required.
const json::RecordDef<DiktoCloudCompleteResponse>& cloud_complete_response_def() {
  static const json::RecordDef<DiktoCloudCompleteResponse> def{
      "DiktoCloudCompleteResponse",
      {field<&DiktoCloudCompleteResponse::text, StringCodec>("text"),
       field<&DiktoCloudCompleteResponse::truncated, json::BoolCodec>("truncated").or_value<false>()}};
  return def;
}

// The codec of each record that is written or read whole.
template <class T>
struct CodecOf;
// Specializes CodecOf for one type. A type without a specialization reaches the undefined primary
// template and fails to compile.
#define DIKTO_LLM_RECORD(Type, def)       \
  template <>                             \
  struct CodecOf<Type> {                  \
    using type = RecordCodec<Type, &def>; \
  };
DIKTO_LLM_RECORD(OpenAIChatRequest, chat_request_def)
DIKTO_LLM_RECORD(OpenAIStreamRequest, stream_request_def)
DIKTO_LLM_RECORD(OpenAICompletionResponse, completion_response_def)
DIKTO_LLM_RECORD(OpenAIStreamChunk, stream_chunk_def)
DIKTO_LLM_RECORD(OpenAIModelsResponse, openai_models_def)
DIKTO_LLM_RECORD(AnthropicRequest, anthropic_request_def)
DIKTO_LLM_RECORD(AnthropicResponse, anthropic_response_def)
DIKTO_LLM_RECORD(AnthropicModelsResponse, anthropic_models_def)
DIKTO_LLM_RECORD(GeminiRequest, gemini_request_def)
DIKTO_LLM_RECORD(GeminiResponse, gemini_response_def)
DIKTO_LLM_RECORD(GeminiModelsResponse, gemini_models_def)
DIKTO_LLM_RECORD(XaiModelsResponse, xai_models_def)
DIKTO_LLM_RECORD(DeepgramModelsResponse, deepgram_models_def)
DIKTO_LLM_RECORD(DiktoCloudCompleteRequest, cloud_complete_request_def)
DIKTO_LLM_RECORD(DiktoCloudCompleteResponse, cloud_complete_response_def)
#undef DIKTO_LLM_RECORD
template <>
struct CodecOf<std::vector<ElevenLabsListedModel>> {
  using type = ListCodec<RecordCodec<ElevenLabsListedModel, &elevenlabs_model_def>>;
};

}  // namespace

template <class Rec>
std::string to_json(const Rec& record) {
  // Always the compact layout.
  return json::write_text<typename CodecOf<Rec>::type>(record, json::Layout::Compact);
}

template <class T>
Result<T> read_reply(std::string_view body) {
  return json::read_whole_text<typename CodecOf<T>::type>(body);
}

// The templates are defined only in this file, so these explicit instantiations are what other
// files link against. A new request type needs a line here as well as a CodecOf entry.
template std::string to_json(const OpenAIChatRequest&);
template std::string to_json(const OpenAIStreamRequest&);
template std::string to_json(const AnthropicRequest&);
template std::string to_json(const GeminiRequest&);
template std::string to_json(const DiktoCloudCompleteRequest&);

// One line for each reply type decoded elsewhere, including the chunk type the stream reader reads
// line by line.
template Result<OpenAICompletionResponse> read_reply(std::string_view);
template Result<OpenAIStreamChunk> read_reply(std::string_view);
template Result<OpenAIModelsResponse> read_reply(std::string_view);
template Result<AnthropicResponse> read_reply(std::string_view);
template Result<AnthropicModelsResponse> read_reply(std::string_view);
template Result<GeminiResponse> read_reply(std::string_view);
template Result<GeminiModelsResponse> read_reply(std::string_view);
template Result<XaiModelsResponse> read_reply(std::string_view);
template Result<DeepgramModelsResponse> read_reply(std::string_view);
template Result<std::vector<ElevenLabsListedModel>> read_reply(std::string_view);
template Result<DiktoCloudCompleteResponse> read_reply(std::string_view);

// Keeps the models usable in batch, preferring the trimmed canonical name over the trimmed name.
// For example, canonical_name " a " with name "b" gives "a", and a model whose names are both
// blank is dropped. Duplicates are kept, and the order follows the reply.
std::vector<std::string> deepgram_stt_model_ids(const DeepgramModelsResponse& response) {
  std::vector<std::string> ids;
  for (const auto& m : response.stt) {
    // An empty optional compared with false gives false, so only an explicit batch false is
    // skipped; an absent batch counts as usable.
    if (m.batch == false) continue;
    std::string_view id = text::trim(m.canonical_name);
    if (id.empty()) id = text::trim(m.name);
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace dikto::llm
