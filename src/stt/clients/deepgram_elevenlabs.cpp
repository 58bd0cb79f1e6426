/*
 * Sends recorded audio to two hosted transcription services and turns each JSON reply into an
 * SttTranscript. Both providers encode the samples as a WAV body, attach the trimmed API key as a
 * header, and hand the request to clients::read_reply with a record definition naming the reply
 * fields to decode. Deepgram gets the raw WAV with the model and an optional language in the query
 * string, while ElevenLabs gets a multipart form carrying the same values as fields. The record
 * definitions are function-local statics, built once on first use and shared by later calls.
 */
#include "stt/clients/deepgram_elevenlabs.hpp"

#include "core/http/endpoints.hpp"
#include "core/text.hpp"
#include "stt/clients/reply.hpp"

namespace dikto::stt {
namespace {

using json::field;

// One candidate transcript; confidence stays empty when the reply omits it, because of
// none_when_absent below.
struct DeepgramAlternative {
  std::string transcript;
  std::optional<double> confidence;
};
struct DeepgramChannel {
  std::vector<DeepgramAlternative> alternatives;
};
// All channels and alternatives are decoded, but transcribe reads only the first alternative of
// the first channel.
struct DeepgramResults {
  std::vector<DeepgramChannel> channels;
};
struct DeepgramResponse {
  DeepgramResults results;
};
// language_code is the language the service reports; when it is absent it stays empty and
// transcribe falls back to the requested one.
struct ElevenLabsResponse {
  std::string text;
  std::optional<std::string> language_code;
};

const json::RecordDef<DeepgramAlternative>& alternative_def() {
  static const json::RecordDef<DeepgramAlternative> def{
      "DeepgramAlternative",
      {field<&DeepgramAlternative::transcript, json::StringCodec>("transcript"),
       field<&DeepgramAlternative::confidence, json::OptionalCodec<json::F64Codec>>("confidence").none_when_absent()}};
  return def;
}
// or_empty lets a channel with no "alternatives" decode to an empty list instead of failing, which
// transcribe then treats as having no transcript.
const json::RecordDef<DeepgramChannel>& channel_def() {
  static const json::RecordDef<DeepgramChannel> def{
      "DeepgramChannel",
      {field<&DeepgramChannel::alternatives,
             json::ListCodec<json::RecordCodec<DeepgramAlternative, &alternative_def>>>("alternatives")
           .or_empty()}};
  return def;
}
const json::RecordDef<DeepgramResults>& results_def() {
  static const json::RecordDef<DeepgramResults> def{
      "DeepgramResults",
      {field<&DeepgramResults::channels, json::ListCodec<json::RecordCodec<DeepgramChannel, &channel_def>>>("channels")
           .or_empty()}};
  return def;
}
// The definitions nest from response to results to channels to alternatives, each RecordCodec
// pointing at the definition function one level down.
const json::RecordDef<DeepgramResponse>& response_def() {
  static const json::RecordDef<DeepgramResponse> def{
      "DeepgramResponse",
      {field<&DeepgramResponse::results, json::RecordCodec<DeepgramResults, &results_def>>("results")}};
  return def;
}
const json::RecordDef<ElevenLabsResponse>& elevenlabs_def() {
  static const json::RecordDef<ElevenLabsResponse> def{
      "ElevenLabsResponse",
      {field<&ElevenLabsResponse::text, json::StringCodec>("text"),
       field<&ElevenLabsResponse::language_code, json::OptionalCodec<json::StringCodec>>("language_code")
           .none_when_absent()}};
  return def;
}

}  // namespace

namespace deepgram {

constexpr std::string_view kTarget = "dikto_voice::stt::deepgram";

std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The reservation covers the case where nothing is escaped; each escaped byte adds two more
  // characters and the string grows past it.
  out.reserve(value.size());
  for (const char c : value) {
    // Casting to unsigned char keeps bytes above 0x7F positive, so the shifts below always index
    // kHex within its 16 digits.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
        u == '_') {
      out += c;
    } else {
      // The high nibble is written first, then the low one: a space (0x20) gives "%20" and byte
      // 0xC3 gives "%C3".
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

Result<DeepgramProvider> DeepgramProvider::create(std::string api_key, std::chrono::seconds timeout,
                    std::optional<std::string> model) {
  // Setup is shared with the other keyed clients through make_keyed; only the default model and
  // the display-name prefix differ.
  return clients::make_keyed<DeepgramProvider>(std::move(api_key), timeout, model, "nova-3", "Deepgram (");
}

SttResult<SttTranscript> DeepgramProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                      std::optional<std::string_view>,
                                                      std::optional<std::string_view> language) {
  // With model "nova-3" and language "en" the URL ends
  // "/v1/listen?model=nova-3&smart_format=true&language=en"; both values pass through
  // encode_query_value, so a model name holding "&" or spaces cannot add query parameters.
  http::Request request = clients::upload(http::endpoint(http::Service::Deepgram) + "/v1/listen?model=" +
                                          encode_query_value(model()) + "&smart_format=true");
  if (auto lang = clients::present(language)) request.url += "&language=" + encode_query_value(*lang);
  // Trimming keeps stray whitespace from a pasted key out of the header value.
  request.headers.push_back({"Authorization", "Token " + std::string(text::trim(api_key()))});
  request.body = http::RawBody{clients::wav_body(samples, sample_rate), "audio/wav"};
  // read_reply sends the request and decodes the body with response_def; any failure comes back as
  // an error that is returned unchanged.
  auto reply = clients::read_reply<DeepgramResponse, &response_def>(client(), request, kTarget, "Deepgram STT failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));

  SttTranscript out;
  // The reply's language is not decoded, so the transcript carries the requested language or
  // whatever language_or_unknown substitutes.
  out.language = clients::language_or_unknown(language);
  // 0.9 is the confidence kept when there is no alternative or the chosen one has no score.
  out.confidence = 0.9F;
  const auto& channels = reply->results.channels;
  // With no channels or no alternatives the text stays empty and the call still succeeds.
  if (!channels.empty() && !channels[0].alternatives.empty()) {
    const auto& chosen = channels[0].alternatives[0];
    out.text = chosen.transcript;
    if (chosen.confidence) out.confidence = static_cast<float>(*chosen.confidence);
  }
  return out;
}

}  // namespace deepgram

namespace elevenlabs {

constexpr std::string_view kTarget = "dikto_voice::stt::elevenlabs";

Result<ElevenLabsProvider> ElevenLabsProvider::create(std::string api_key, std::chrono::seconds timeout,
                      std::optional<std::string> model) {
  return clients::make_keyed<ElevenLabsProvider>(std::move(api_key), timeout, model, "scribe_v2", "ElevenLabs (");
}

SttResult<SttTranscript> ElevenLabsProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                        std::optional<std::string_view>,
                                                        std::optional<std::string_view> language) {
  http::MultipartBody form;
  // The audio part is named "file" and the model goes in "model_id"; language_code is added only
  // when present yields a value.
  form.parts.push_back(clients::wav_part("file", clients::wav_body(samples, sample_rate)));
  form.parts.push_back(clients::text_part("model_id", model()));
  if (auto lang = clients::present(language)) form.parts.push_back(clients::text_part("language_code", std::string(*lang)));
  http::Request request = clients::upload(http::endpoint(http::Service::ElevenLabs) + "/v1/speech-to-text");
  // The key header is built through http::credential rather than pushed as a plain pair like
  // Deepgram's Authorization header.
  request.headers.push_back(http::credential("xi-api-key", std::string(text::trim(api_key()))));
  request.body = std::move(form);
  auto reply = clients::read_reply<ElevenLabsResponse, &elevenlabs_def>(client(), request, kTarget, "ElevenLabs STT failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));

  SttTranscript out;
  out.text = std::move(reply->text);
  // The language the service reports wins over the requested one; only when the reply has none
  // does language_or_unknown decide.
  out.language = reply->language_code ? std::move(*reply->language_code) : clients::language_or_unknown(language);
  // The reply carries no score, so the confidence is fixed at 0.9.
  out.confidence = 0.9F;
  return out;
}

}  // namespace elevenlabs
}  // namespace dikto::stt
