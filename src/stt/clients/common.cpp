/*
 * Helpers shared by the cloud clients. keyed_parts, reached through make_keyed, builds the HTTP
 * client, picks the model and names the provider, while the other helpers shape requests and
 * classify failures. The text helpers count UTF-8 characters rather than bytes, so log excerpts
 * never cut a character in half.
 */
#include "stt/clients/common.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "stt/wav.hpp"

namespace dikto::stt::clients {

Result<http::Client> blocking_client(std::chrono::seconds timeout) {
  return http::Client::build(http::ClientOptions{.timeout = std::chrono::duration_cast<http::Millis>(timeout)});
}

Result<KeyedParts> keyed_parts(std::string api_key, std::chrono::seconds timeout,
                               const std::optional<std::string>& model, std::string_view default_model,
                               std::string_view name_prefix) {
  auto client = blocking_client(timeout);
  // When the client cannot be built, its error is returned before the model or name are worked
  // out.
  if (!client) return std::unexpected(std::move(client.error()));
  std::string chosen = model_or(model, default_model);
  // Example: prefix "xAI (" and model "grok-voice-transcribe-2.0" give "xAI
  // (grok-voice-transcribe-2.0)".
  std::string name = std::string(name_prefix) + chosen + ")";
  return KeyedParts{std::move(api_key), std::move(chosen), std::move(name), std::move(*client)};
}

std::string model_or(const std::optional<std::string>& model, std::string_view fallback) {
  // The model is returned untrimmed: " whisper-1 " keeps its spaces.
  if (model && !text::is_blank(*model)) return *model;
  return std::string(fallback);
}

std::optional<std::string_view> present(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string_view t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string wav_body(std::span<const float> samples, std::uint32_t sample_rate) {
  // The samples become 16-bit PCM first and are written with one channel.
  return groq::encode_wav(groq::samples_to_pcm16(samples), sample_rate, 1);
}

http::FormPart wav_part(std::string name, std::string wav) {
  return http::FormPart{std::move(name), std::move(wav), "audio.wav", "audio/wav"};
}

http::FormPart text_part(std::string name, std::string value) {
  return http::FormPart{std::move(name), std::move(value), std::nullopt, std::nullopt};
}

http::Request upload(std::string url) {
  return http::Request{.method = http::Method::Post, .url = std::move(url), .redirects = http::Redirects::SameOrigin};
}

SttError network_error(const http::Error& error) {
  // A cross-origin redirect that was not followed is not a network fault, so it is never marked
  // retriable.
  if (error.kind == http::ErrorKind::Redirect) return SttError::unknown(error.message);
  return SttError::network(error.is_timeout() || error.is_connect());
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Each step advances by the decoded UTF-8 sequence length: "héllo" is 6 bytes and 5 characters.
  for (std::size_t at = 0; at < text.size(); ++n) at += text::decode_utf8_at(text, at).length;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  // Stops on a character boundary, so the excerpt never ends inside a multi-byte sequence.
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) at += text::decode_utf8_at(text, at).length;
  return text.substr(0, at);
}

std::string status_and_excerpt(int status, std::string_view body) {
  return fmt::format("{} {}", http::status_text(status), first_chars(body, 200));
}

bool has_control_chars(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes 0x80 and above, which make up UTF-8 characters, do not count here; tab (0x09) does.
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

std::string language_or_unknown(std::optional<std::string_view> language) {
  // A language that is present but empty stays empty; it is not trimmed.
  return language ? std::string(*language) : std::string("unknown");
}

}  // namespace dikto::stt::clients
