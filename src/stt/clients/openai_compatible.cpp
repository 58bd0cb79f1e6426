/*
 * Sends audio to Groq and OpenAI, which share a multipart transcription API, and builds
 * transcripts with words from their replies. Both transcribe methods turn the samples into 16-bit
 * mono WAV through encode, build a form, and pass it to post along with a Post bundle and a
 * callback for refused replies. post attaches the bearer key, sends, logs WAV and HTTP timings,
 * and maps failures to SttError before parse_verbose_whisper fills the transcript. The OpenAI side
 * consults the support catalog for response format, language field name and dictionary keywords,
 * and falls back to rules on the model name when the catalog has no entry.
 */
#include "stt/clients/openai_compatible.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/http/endpoints.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/catalog/lookups.hpp"
#include "stt/clients/common.hpp"
#include "stt/verbose_json.hpp"
#include "stt/wav.hpp"

namespace dikto::stt {
namespace {

using Clock = std::chrono::steady_clock;

// steady_clock keeps wall-clock changes during a request from producing negative or jumping
// durations.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Upload {
  std::string wav;
  long long wav_ms = 0;
};

// The clock starts after the PCM16 conversion, so wav_ms counts only WAV assembly; the channel
// count is fixed at 1.
Upload encode(std::span<const float> samples, std::uint32_t sample_rate, std::string_view target) {
  const auto pcm = groq::samples_to_pcm16(samples);
  const auto t = Clock::now();
  log::info(target, "Creating WAV: {} samples at {}Hz", samples.size(), sample_rate);
  std::string wav = groq::encode_wav(pcm, sample_rate, 1);
  return {std::move(wav), ms_since(t)};
}

// Post borrows the client, key and model by reference, so it must not outlive the provider call
// that built it; only url is owned.
struct Post {
  const http::Client& client;
  std::string url;
  const std::string& api_key;
  const std::string& model;
  std::string_view target;
  long long wav_ms;
};

// Sends the form and reads the reply; `refused` sees the status and body of a
// reply outside 2xx before it becomes SttError::Api.
template <class OnRefused>
SttResult<SttTranscript> post(const Post& p, http::MultipartBody form, OnRefused refused) {
  http::Request request = clients::upload(p.url);
  request.headers.push_back({"Authorization", "Bearer " + p.api_key});
  request.body = std::move(form);
  // http_ms spans only the send and is logged only when a response arrives, so a network failure
  // leaves no timing line.
  const auto t = Clock::now();
  auto response = p.client.send(request);
  if (!response) return stt_fail(clients::network_error(response.error()));
  log::info(p.target, "STT timing: wav_ms={} http_ms={} model={}", p.wav_ms, ms_since(t), p.model);
  if (!response->ok()) {
    refused(response->status, response->body);
    return stt_fail(SttError::api(static_cast<std::uint16_t>(response->status)));
  }
  // The same parser reads the reply whichever response_format was requested.
  auto parsed = parse_verbose_whisper(response->body);
  if (!parsed) return stt_fail(SttError::unknown(std::move(parsed.error())));
  SttTranscript out;
  out.text = std::move(parsed->text);
  out.language = std::move(parsed->language);
  out.words = std::move(parsed->words);
  out.confidence = parsed->confidence;
  return out;
}

void log_timeout(std::string_view target, std::string_view label, std::chrono::seconds timeout) {
  log::debug(target, "{} blocking HTTP client timeout: {}s", label, timeout.count());
}

}  // namespace

namespace groq {

constexpr std::string_view kTarget = "dikto_voice::stt::groq";

// Groq builds its parts itself instead of using make_keyed so that word_timestamps can be passed
// to the constructor alongside them.
Result<GroqProvider> GroqProvider::create(std::string api_key, std::chrono::seconds timeout,
                                          std::optional<std::string> model, bool word_timestamps) {
  log_timeout(kTarget, "Groq", timeout);
  auto parts = clients::keyed_parts(std::move(api_key), timeout, model, "whisper-large-v3-turbo", "Groq (");
  if (!parts) return std::unexpected(std::move(parts.error()));
  return GroqProvider(std::move(*parts), word_timestamps);
}

SttResult<SttTranscript> GroqProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                  std::optional<std::string_view> prompt,
                                                  std::optional<std::string_view> language) {
  Upload upload = encode(samples, sample_rate, kTarget);
  http::MultipartBody form;
  form.parts.push_back(clients::wav_part("file", std::move(upload.wav)));
  form.parts.push_back(clients::text_part("model", model()));
  form.parts.push_back(clients::text_part("response_format", "verbose_json"));
  // The same field name is sent twice, once per granularity, to ask for both word and segment
  // timestamps.
  if (word_timestamps_) {
    form.parts.push_back(clients::text_part("timestamp_granularities[]", "word"));
    form.parts.push_back(clients::text_part("timestamp_granularities[]", "segment"));
  }
  if (language) form.parts.push_back(clients::text_part("language", std::string(*language)));
  // Language and prompt are sent only when supplied; the debug log records the prompt's length in
  // characters, never its text.
  if (prompt) {
    if (log::enabled(log::Level::Debug)) {
      log::debug(kTarget, "Groq transcription prompt ({} chars)", clients::char_count(*prompt));
    }
    form.parts.push_back(clients::text_part("prompt", std::string(*prompt)));
  }
  const Post p{client(), http::endpoint(http::Service::Groq) + "/openai/v1/audio/transcriptions", api_key(), model(),
               kTarget, upload.wav_ms};
  // The callback ignores its arguments, so a Groq refusal surfaces only as the API error status.
  return post(p, std::move(form), [](int, const std::string&) {});
}

}  // namespace groq

namespace openai {

constexpr std::string_view kTarget = "dikto_voice::stt::openai";

// A catalog entry decides when one exists; otherwise a model name containing "transcribe" in any
// case gets plain "json", e.g. "GPT-Transcribe" gets json and "whisper-1" gets verbose_json.
bool uses_plain_json(std::string_view model) {
  if (auto format = catalog::response_format("openai", model)) return *format == "json";
  return text::to_lower(model).find("transcribe") != std::string::npos;
}

// Only a catalog value of exactly "languages[]" keeps that name, and any other catalog value maps
// to "language". Without an entry, "gpt-transcribe" and names starting "gpt-transcribe-" use
// "languages[]", while "gpt-transcribe2" uses "language".
std::string language_field_name(std::string_view model) {
  if (auto field = catalog::language_field("openai", model)) return *field == "languages[]" ? "languages[]" : "language";
  const std::string lower = text::to_lower(model);
  return lower == "gpt-transcribe" || lower.starts_with("gpt-transcribe-") ? "languages[]" : "language";
}

// Each field is filled only when present with the right type; an unparseable body or a missing
// "error" object gives an ApiError with every field empty.
ApiError parse_api_error(std::string_view body) {
  ApiError out;
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return out;
  const auto error = json.find("error");
  if (error == json.end() || !error->is_object()) return out;
  auto string_member = [&](const char* key) -> std::optional<std::string> {
    const auto it = error->find(key);
    if (it == error->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  out.type = string_member("type");
  out.param = string_member("param");
  // nlohmann reports unsigned numbers as integers too, hence the unsigned test in the first
  // branch. Unsigned codes above the int64 maximum and non-integer codes leave code empty: 400
  // gives "400", -1 gives "-1", 1.5 gives nothing.
  if (const auto code = error->find("code"); code != error->end()) {
    if (code->is_string()) {
      out.code = code->get<std::string>();
    } else if (code->is_number_integer() && !code->is_number_unsigned()) {
      out.code = std::to_string(code->get<std::int64_t>());
    } else if (code->is_number_unsigned() &&
               code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.code = std::to_string(code->get<std::uint64_t>());
    }
  }
  return out;
}

Result<OpenAiProvider> OpenAiProvider::create(std::string api_key, std::chrono::seconds timeout,
                                              std::optional<std::string> model) {
  log_timeout(kTarget, "OpenAI", timeout);
  return clients::make_keyed<OpenAiProvider>(std::move(api_key), timeout, model, "gpt-transcribe", "OpenAI (");
}

SttResult<SttTranscript> OpenAiProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                    std::optional<std::string_view> prompt,
                                                    std::optional<std::string_view> language) {
  Upload upload = encode(samples, sample_rate, kTarget);
  http::MultipartBody form;
  form.parts.push_back(clients::wav_part("file", std::move(upload.wav)));
  form.parts.push_back(clients::text_part("model", model()));
  // The format is chosen per model through uses_plain_json, so the request and the catalog stay in
  // step.
  form.parts.push_back(clients::text_part("response_format", uses_plain_json(model()) ? "json" : "verbose_json"));
  if (language) form.parts.push_back(clients::text_part(language_field_name(model()), std::string(*language)));
  if (prompt) {
    form.parts.push_back(clients::text_part("prompt", std::string(*prompt)));
    // Keywords are added only when the catalog has an entry for this model with
    // keywords_from_dictionary set to true; the whole prompt is sent as "prompt" either way.
    const catalog::SupportProvider* provider = catalog::find_provider("openai");
    const catalog::SupportModel* entry = provider ? catalog::find_model(provider->models, model()) : nullptr;
    if (entry != nullptr && entry->keywords_from_dictionary == true) {
      std::string_view rest = *prompt;
      // Splits the prompt on commas and trims each term, dropping empty terms and any containing a
      // newline, carriage return, "<" or ">"; "Kubernetes, gRPC,, a<b" gives keywords "Kubernetes"
      // and "gRPC". A trailing comma leaves an empty last term that is skipped before the loop
      // ends.
      for (;;) {
        const auto comma = rest.find(',');
        const std::string_view term = text::trim(rest.substr(0, comma));
        if (!term.empty() && term.find_first_of("\n\r<>") == std::string_view::npos) {
          form.parts.push_back(clients::text_part("keywords", std::string(term)));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  const Post p{client(), http::endpoint(http::Service::OpenAi) + "/v1/audio/transcriptions", api_key(), model(), kTarget,
               upload.wav_ms};
  // The error body is parsed only when warnings are logged, and missing fields print as "-".
  return post(p, std::move(form), [](int status, const std::string& body) {
    if (!log::enabled(log::Level::Warn)) return;
    const ApiError e = parse_api_error(body);
    log::warn(kTarget, "OpenAI STT API error status={} type={} code={} param={}", status, e.type.value_or("-"),
              e.code.value_or("-"), e.param.value_or("-"));
  });
}

}  // namespace openai
}  // namespace dikto::stt
