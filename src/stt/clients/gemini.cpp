/*
 * Transcribes audio with Google Gemini in up to three HTTP requests and picks the transcript out
 * of replies whose shape varies. The samples are encoded once as base64 WAV and the trimmed key is
 * percent-encoded once, then both are reused by every request, with the key riding in the query
 * string. interactions posts to the Interactions endpoint and, if that reply holds no text,
 * fetches the interaction by id. transcribe falls back to one generateContent request to a fixed
 * model when that attempt errs or yields blank text. collect_text walks nested "text", "content"
 * and "outputs" members to gather text from either endpoint's reply.
 */
#include "stt/clients/gemini.hpp"

#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "core/http/endpoints.hpp"
#include "core/json/writer.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/clients/common.hpp"

namespace dikto::stt::gemini_stt {
namespace {

constexpr std::string_view kTarget = "dikto_voice::stt::gemini_stt";
constexpr std::string_view kFallbackModel = "gemini-3.1-flash-lite";
constexpr std::string_view kInstruction =
    "Transcribe this audio verbatim. Return only the spoken words with no preamble.";
// Both confidences are fixed because neither reply is read for a score; the fallback gets the
// lower 0.85.
constexpr float kInteractionsConfidence = 0.9F;
constexpr float kFallbackConfidence = 0.85F;

std::string base() { return http::endpoint(http::Service::Gemini) + "/v1beta"; }

// Joins with single spaces and skips no entries, e.g. {"Hello", "world"} gives "Hello world" and
// an empty list gives "".
std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Compares the string member case-insensitively; a missing or non-string member counts as a
// mismatch.
bool member_is(const nlohmann::json& value, const char* key, std::string_view want) {
  const auto it = value.find(key);
  return it != value.end() && it->is_string() && text::equals_ascii_ci(it->get_ref<const std::string&>(), want);
}

// Compact JSON; generation_config appears only when a language is given, e.g. "de" adds
// {"transcription_config":{"language_codes":["de"],"mode":{"type":"smart"}}} ahead of "input".
std::string interactions_body(std::string_view model, const std::string& audio, std::optional<std::string_view> language) {
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  if (language) {
    w.key("generation_config");
    w.begin_object();
    w.key("transcription_config");
    w.begin_object();
    w.key("language_codes");
    w.begin_array();
    w.string(*language);
    w.end_array();
    w.key("mode");
    w.begin_object();
    w.key("type");
    w.string("smart");
    w.end_object();
    w.end_object();
    w.end_object();
  }
  w.key("input");
  w.begin_array();
  w.begin_object();
  w.key("data");
  w.string(audio);
  w.key("mime_type");
  w.string("audio/wav");
  w.key("type");
  w.string("audio");
  w.end_object();
  w.end_array();
  w.key("model");
  w.string(model);
  w.end_object();
  return out;
}

// This body has no language setting, so the language is stated as an extra sentence after
// kInstruction; one content holds the instruction part followed by the inline audio part.
std::string fallback_body(const std::string& audio, std::optional<std::string_view> language) {
  std::string instruction(kInstruction);
  if (language) instruction += " The audio is primarily in language code `" + std::string(*language) + "`.";
  std::string out;
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("contents");
  w.begin_array();
  w.begin_object();
  w.key("parts");
  w.begin_array();
  w.begin_object();
  w.key("text");
  w.string(instruction);
  w.end_object();
  w.begin_object();
  w.key("inline_data");
  w.begin_object();
  w.key("data");
  w.string(audio);
  w.key("mime_type");
  w.string("audio/wav");
  w.end_object();
  w.end_object();
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  return out;
}

http::Request json_post(std::string url, std::string body) {
  http::Request r = clients::upload(std::move(url));
  r.body = http::JsonBody{std::move(body)};
  return r;
}

// The level check comes first so status_and_excerpt is built only when error logging is on.
void log_refused(std::string_view what, const http::Response& response) {
  if (log::enabled(log::Level::Error)) {
    log::error(kTarget, "{}{}", what, clients::status_and_excerpt(response.status, response.body));
  }
}

}  // namespace

// An object's own trimmed non-empty "text" comes first, then the items of its "content" array
// except those typed "audio", then the items of "outputs"; non-objects add nothing. E.g.
// {"outputs":[{"text":" Hi "},{"content":[{"type":"audio"},{"text":"there"}]}]} yields "Hi" and
// "there".
void collect_text(const nlohmann::json& value, std::vector<std::string>& out) {
  if (!value.is_object()) return;
  if (const auto it = value.find("text"); it != value.end() && it->is_string()) {
    const std::string_view t = text::trim(it->get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(t);
  }
  if (const auto it = value.find("content"); it != value.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!member_is(item, "type", "audio")) collect_text(item, out);
    }
  }
  if (const auto it = value.find("outputs"); it != value.end() && it->is_array()) {
    for (const auto& item : *it) collect_text(item, out);
  }
}

// Precedence is a non-blank "output_text" string, then text gathered from "outputs", then from
// "steps"; parsing with exceptions off gives a discarded value instead of throwing, and nullopt
// comes back when no source yields text.
std::optional<std::string> interaction_output_text(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  if (const auto it = json.find("output_text"); it != json.end() && it->is_string()) {
    const std::string_view t = text::trim(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  std::vector<std::string> texts;
  if (const auto it = json.find("outputs"); it != json.end() && it->is_array()) {
    for (const auto& item : *it) collect_text(item, texts);
    if (!texts.empty()) return join(texts);
  }
  // Steps typed "user_input" are skipped, so their contents never end up in the transcript.
  if (const auto it = json.find("steps"); it != json.end() && it->is_array()) {
    for (const auto& step : *it) {
      if (!member_is(step, "type", "user_input")) collect_text(step, texts);
    }
    if (!texts.empty()) return join(texts);
  }
  return std::nullopt;
}

Result<GeminiSttProvider> GeminiSttProvider::create(std::string api_key, std::chrono::seconds timeout,
                     std::optional<std::string> model) {
  return clients::make_keyed<GeminiSttProvider>(std::move(api_key), timeout, model, "gemini-3.5-transcribe", "Gemini (");
}

SttResult<std::string> GeminiSttProvider::interactions(const std::string& key, const std::string& audio,
                                                       std::optional<std::string_view> language) const {
  // The key arrives percent-encoded from transcribe, so it is appended to the query as is.
  auto response = client().send(json_post(base() + "/interactions?key=" + key, interactions_body(model(), audio, language)));
  // A failed send becomes an unknown error and a non-2xx status is logged then returned as an API
  // error; either way transcribe goes on to the fallback.
  if (!response) return stt_fail(SttError::unknown(response.error().message));
  if (!response->ok()) {
    log_refused("Gemini Interactions failed: ", *response);
    return stt_fail(SttError::api(static_cast<std::uint16_t>(response->status)));
  }
  if (auto found = interaction_output_text(response->body)) return std::move(*found);

  // The reply may only name the interaction: read it once.
  const auto json = nlohmann::json::parse(response->body, nullptr, false);
  // Returning an empty string rather than an error still counts as a successful attempt, and
  // transcribe then tries the fallback because the text is blank.
  if (json.is_discarded() || !json.is_object()) return std::string();
  const auto id = json.find("id");
  if (id == json.end() || !id->is_string()) return std::string();
  // The id is percent-encoded before it enters the path, and redirects are limited to the same
  // origin while the URL carries the key.
  http::Request read{.url = base() + "/interactions/" + encoding::percent_encode(id->get_ref<const std::string&>()) +
                            "?key=" + key,
                     .redirects = http::Redirects::SameOrigin};
  auto again = client().send(read);
  if (!again) return stt_fail(SttError::unknown(again.error().message));
  // A refused read yields empty text rather than an error, which again sends transcribe to the
  // fallback.
  if (!again->ok()) return std::string();
  return interaction_output_text(again->body).value_or(std::string());
}

SttResult<SttTranscript> GeminiSttProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                       std::optional<std::string_view>,
                                                       std::optional<std::string_view> language) {
  const std::string_view trimmed_key = text::trim(api_key());
  // The key travels in the query: one with control characters is never sent.
  if (clients::has_control_chars(trimmed_key)) {
    return stt_fail(SttError::unknown("Gemini API key holds control characters; enter it again in Settings"));
  }
  // Encoding the trimmed key once lets every request below reuse it in its query string.
  const std::string key = encoding::percent_encode(trimmed_key);
  // The audio is base64-encoded once and shared by both request bodies.
  const std::string audio = encoding::base64_encode(clients::wav_body(samples, sample_rate));
  const auto lang = clients::present(language);

  SttTranscript out;
  // The reported language is the requested one, never one Gemini detects; without a request it is
  // "unknown".
  out.language = language ? std::string(*language) : std::string("unknown");

  auto attempt = interactions(key, audio, lang);
  // Only a non-blank success is kept; a blank success and an error both lead to the single
  // fallback request, logged at info and warn respectively.
  if (attempt && !text::is_blank(*attempt)) {
    out.text = std::move(*attempt);
    out.confidence = kInteractionsConfidence;
    return out;
  }
  if (attempt) {
    log::info(kTarget, "Gemini Interactions returned empty transcript; trying generateContent fallback");
  } else {
    log::warn(kTarget, "Gemini Interactions STT failed ({}); trying generateContent fallback", attempt.error().message);
  }

  // The fallback always uses kFallbackModel, whatever model was configured.
  auto response = client().send(json_post(
      base() + "/models/" + std::string(kFallbackModel) + ":generateContent?key=" + key, fallback_body(audio, lang)));
  if (!response) return stt_fail(SttError::unknown(response.error().message));
  if (!response->ok()) {
    log_refused("Gemini generateContent STT failed: ", *response);
    return stt_fail(SttError::api(static_cast<std::uint16_t>(response->status)));
  }
  std::vector<std::string> texts;
  const auto json = nlohmann::json::parse(response->body, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    // For each candidate object, text is gathered from its "content" itself and then from each
    // element of content.parts, so
    // {"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]} becomes "a b".
    if (const auto candidates = json.find("candidates"); candidates != json.end() && candidates->is_array()) {
      for (const auto& candidate : *candidates) {
        if (!candidate.is_object()) continue;
        const auto content = candidate.find("content");
        if (content == candidate.end()) continue;
        collect_text(*content, texts);
        if (!content->is_object()) continue;
        if (const auto parts = content->find("parts"); parts != content->end() && parts->is_array()) {
          for (const auto& part : *parts) collect_text(part, texts);
        }
      }
    }
  }
  // Unlike the Interactions attempt, finding no text here is an error, since no further request
  // follows.
  if (texts.empty()) return stt_fail(SttError::unknown("Gemini generateContent returned no text"));
  out.text = join(texts);
  out.confidence = kFallbackConfidence;
  return out;
}

}  // namespace dikto::stt::gemini_stt
