/*
 * Two cloud speech clients that share the multipart upload, the key handling and the reply reading
 * of the clients helpers. For AssemblyAI, transcribe asks sync_cap how many samples one request
 * may carry and builds the optional config JSON once from the prompt and language. It then sends
 * consecutive slices through send_part, joins their texts and averages their confidences. For xAI,
 * transcribe sends the whole recording in one request whose text fields come from build_form, and
 * turns the reply's word timings into milliseconds.
 */
#include "stt/clients/assemblyai_xai.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/http/endpoints.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "stt/catalog/lookups.hpp"
#include "stt/clients/reply.hpp"
#include "stt/verbose_json.hpp"

namespace dikto::stt {
namespace {

using json::field;

struct AssemblyResponse {
  std::string text;
  std::optional<double> confidence;
};
struct XaiWord {
  std::string text;
  double start = 0;
  double end = 0;
};
struct XaiResponse {
  std::string text;
  std::optional<std::string> language;
  std::vector<XaiWord> words;
};

// Confidence is none when the key is absent from the reply.
const json::RecordDef<AssemblyResponse>& assembly_def() {
  static const json::RecordDef<AssemblyResponse> def{
      "AssemblyResponse",
      {field<&AssemblyResponse::text, json::StringCodec>("text"),
       field<&AssemblyResponse::confidence, json::OptionalCodec<json::F64Codec>>("confidence").none_when_absent()}};
  return def;
}
const json::RecordDef<XaiWord>& xai_word_def() {
  static const json::RecordDef<XaiWord> def{"XaiWord",
                                            {field<&XaiWord::text, json::StringCodec>("text"),
                                             field<&XaiWord::start, json::F64Codec>("start"),
                                             field<&XaiWord::end, json::F64Codec>("end")}};
  return def;
}
// A missing words key reads as an empty list, and a missing language as none.
const json::RecordDef<XaiResponse>& xai_def() {
  static const json::RecordDef<XaiResponse> def{
      "XaiResponse",
      {field<&XaiResponse::text, json::StringCodec>("text"),
       field<&XaiResponse::language, json::OptionalCodec<json::StringCodec>>("language").none_when_absent(),
       field<&XaiResponse::words, json::ListCodec<json::RecordCodec<XaiWord, &xai_word_def>>>("words").or_empty()}};
  return def;
}

}  // namespace

namespace assemblyai {

constexpr std::string_view kTarget = "dikto_voice::stt::assemblyai";

// A rate of 0 counts as 1, so the cap is never 0 samples and the log line never divides by zero.
float rate_of(std::uint32_t sample_rate) { return static_cast<float>(sample_rate == 0 ? 1 : sample_rate); }

SyncCap sync_cap(std::string_view model, std::uint32_t sample_rate) {
  SyncCap cap;
  if (auto limit = catalog::max_duration_sec("assemblyai", model)) {
    // NaN or anything below 1 s becomes 1 s; when the catalog has no limit, the 120 s default is
    // kept.
    cap.seconds = std::isnan(*limit) || *limit < 1.0F ? 1.0F : *limit;
  }
  // Example: 120 s at 16000 Hz gives 1,920,000 samples.
  const float samples = std::round(cap.seconds * rate_of(sample_rate));
  // As a float this constant rounds to 2^64, and casting a float at or above that to uint64 is
  // undefined, so the cap saturates instead.
  if (samples >= 18446744073709551615.0F) {
    cap.samples = std::numeric_limits<std::uint64_t>::max();
  } else if (samples >= 1.0F) {
    cap.samples = static_cast<std::uint64_t>(samples);
  }
  return cap;
}

// The prompt is read as a comma-separated list. Example: " Dikto, ,API " with language "en" gives
// {"keyterms_prompt":["Dikto","API"],"language_codes":["en"]}.
std::optional<std::string> config_field(std::optional<std::string_view> prompt, std::optional<std::string_view> language) {
  std::vector<std::string_view> terms;
  if (auto p = clients::present(prompt)) {
    std::string_view rest = *p;
    for (;;) {
      const auto comma = rest.find(',');
      // Pieces that are empty after trimming are dropped; the kept terms are views into the prompt
      // and are written out before this returns.
      if (auto term = text::trim(rest.substr(0, comma)); !term.empty()) terms.push_back(term);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  const auto lang = clients::present(language);
  // None means send_part adds no config part at all.
  if (terms.empty() && !lang) return std::nullopt;
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  if (!terms.empty()) {
    w.key("keyterms_prompt");
    w.begin_array();
    for (auto t : terms) w.string(t);
    w.end_array();
  }
  if (lang) {
    w.key("language_codes");
    w.begin_array();
    w.string(*lang);
    w.end_array();
  }
  w.end_object();
  return out;
}

Result<AssemblyAiProvider> AssemblyAiProvider::create(std::string api_key, std::chrono::seconds timeout,
                      std::optional<std::string> model) {
  // The provider's name reads "AssemblyAI (" followed by the model and ")".
  return clients::make_keyed<AssemblyAiProvider>(std::move(api_key), timeout, model, "universal-3-5-pro", "AssemblyAI (");
}

SttResult<AssemblyAiProvider::Part> AssemblyAiProvider::send_part(std::span<const float> samples,
                                                                  std::uint32_t sample_rate,
                                                                  const std::optional<std::string>& config) const {
  http::MultipartBody form;
  form.parts.push_back(clients::wav_part("audio", clients::wav_body(samples, sample_rate)));
  if (config) form.parts.push_back(clients::text_part("config", *config));
  http::Request request = clients::upload(http::endpoint(http::Service::AssemblyAi) + "/v1/transcribe");
  // The trimmed key goes in Authorization as is, with no "Bearer " prefix, and the model travels
  // in a header rather than in the form.
  request.headers.push_back({"Authorization", std::string(text::trim(api_key()))});
  request.headers.push_back({"X-AAI-Model", model()});
  request.body = std::move(form);
  auto reply = clients::read_reply<AssemblyResponse, &assembly_def>(client(), request, kTarget, "AssemblyAI STT failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));
  return Part{std::move(reply->text), reply->confidence};
}

SttResult<SttTranscript> AssemblyAiProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                        std::optional<std::string_view> prompt,
                                                        std::optional<std::string_view> language) {
  const SyncCap sync = sync_cap(model(), sample_rate);
  const std::uint64_t cap = sync.samples;
  const std::size_t n = samples.size();
  // Logged once, when the recording needs more than one request.
  if (cap < n) {
    log::warn(kTarget, "AssemblyAI: clipping {} samples ({:.1f}s) to {} samples ({:.0f}s sync cap)", n,
              static_cast<float>(n) / rate_of(sample_rate), cap, sync.seconds);
  }
  // Speech beyond the synchronous limit goes in further requests of at most
  // `cap` samples each; their texts are joined.
  const auto config = config_field(prompt, language);
  SttTranscript out;
  // AssemblyAI's reply names no language, so the transcript carries the requested one or
  // "unknown".
  out.language = clients::language_or_unknown(language);
  double confidence_sum = 0;
  std::size_t parts = 0;
  std::size_t start = 0;
  // Because this is a do-while, an empty recording still makes one request, and parts is at least
  // 1, so the average never divides by zero. Example: 5,000,000 samples with a cap of 1,920,000 go
  // out in three requests of 1,920,000, 1,920,000 and 1,160,000 samples.
  do {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(cap, n - start));
    auto part = send_part(samples.subspan(start, len), sample_rate, config);
    // A failing part fails the whole transcription, and the texts of earlier parts are dropped.
    if (!part) return std::unexpected(std::move(part.error()));
    if (!part->text.empty()) {
      // An empty part text adds no extra space; the other texts are joined by single spaces.
      if (!out.text.empty()) out.text += ' ';
      out.text += part->text;
    }
    // A part without a confidence counts as 0.9 in the mean.
    confidence_sum += part->confidence.value_or(0.9);
    ++parts;
    start += len;
  } while (start < n);
  out.confidence = static_cast<float>(confidence_sum / static_cast<double>(parts));
  return out;
}

}  // namespace assemblyai

namespace xai {

constexpr std::string_view kTarget = "dikto_voice::stt::xai";

std::vector<std::pair<std::string, std::string>> build_form(std::string_view model,
                                                            std::optional<std::string_view> language) {
  std::vector<std::pair<std::string, std::string>> fields;
  const std::string_view m = text::trim(model);
  // The model is sent trimmed, and a blank model falls back to the default.
  fields.emplace_back("model", m.empty() ? std::string("grok-voice-transcribe-2.0") : std::string(m));
  if (auto lang = clients::present(language)) {
    fields.emplace_back("language", std::string(*lang));
    // The primary subtag is the text before the first '_' or '-': "pt-BR" gives "pt", and "en"
    // stays "en". The list comparison is case-sensitive, so "EN" adds no format field.
    const std::string_view primary = lang->substr(0, lang->find_first_of("_-"));
    static constexpr std::string_view kFormatted[] = {"ar", "zh", "en", "fr", "de", "ja", "pt", "ru", "es", "sv", "vi"};
    if (std::find(std::begin(kFormatted), std::end(kFormatted), primary) != std::end(kFormatted)) {
      fields.emplace_back("format", "true");
    }
  }
  return fields;
}

Result<XaiProvider> XaiProvider::create(std::string api_key, std::chrono::seconds timeout,
               std::optional<std::string> model) {
  return clients::make_keyed<XaiProvider>(std::move(api_key), timeout, model, "grok-voice-transcribe-2.0", "xAI (");
}

// The prompt is not used by this provider.
SttResult<SttTranscript> XaiProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                 std::optional<std::string_view>,
                                                 std::optional<std::string_view> language) {
  http::MultipartBody form;
  // The text fields go before the audio part, in build_form's order.
  for (auto& [name, value] : build_form(model(), language)) form.parts.push_back(clients::text_part(name, value));
  form.parts.push_back(clients::wav_part("file", clients::wav_body(samples, sample_rate)));
  http::Request request = clients::upload(http::endpoint(http::Service::Xai) + "/v1/stt");
  // xAI takes the trimmed key as a Bearer token.
  request.headers.push_back({"Authorization", "Bearer " + std::string(text::trim(api_key()))});
  request.body = std::move(form);
  auto reply = clients::read_reply<XaiResponse, &xai_def>(client(), request, kTarget, "xAI STT failed: ");
  if (!reply) return std::unexpected(std::move(reply.error()));

  SttTranscript out;
  out.text = std::move(reply->text);
  // The reply's language wins over the requested one.
  out.language = reply->language ? std::move(*reply->language) : clients::language_or_unknown(language);
  // The reply carries no confidence, so a fixed 0.9 is used.
  out.confidence = 0.9F;
  for (const auto& w : reply->words) {
    const std::string_view t = text::trim(w.text);
    // Words that are blank after trimming are dropped; times are seconds in the reply and
    // milliseconds in the transcript.
    if (t.empty()) continue;
    out.words.push_back(TimedWord{std::string(t), seconds_to_ms(w.start), seconds_to_ms(w.end), 0});
  }
  return out;
}

}  // namespace xai
}  // namespace dikto::stt
