#pragma once
// What the cloud speech clients share: their blocking HTTP client, the WAV
// upload, the classification of failures and the excerpts of refused replies
// written to the log.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/http/http.hpp"
#include "core/result.hpp"
#include "stt/provider.hpp"

namespace dikto::stt::clients {

// A blocking client whose every request has this total time-out, and
// otherwise the library's defaults (no User-Agent).
Result<http::Client> blocking_client(std::chrono::seconds timeout);

// What a client built from an API key, a model and a time-out holds.
struct KeyedParts {
  std::string api_key;  // as given; each client trims it or not
  std::string model;    // the given model unless blank, else the client's default
  std::string name;     // the name prefix, the model and ")"
  http::Client client;
};
Result<KeyedParts> keyed_parts(std::string api_key, std::chrono::seconds timeout,
                               const std::optional<std::string>& model, std::string_view default_model,
                               std::string_view name_prefix);

// The base of the clients of the outside providers.
class KeyedClient : public SttProvider {
 public:
  bool is_cloud() const override { return true; }
  std::string_view name() const override { return parts_.name; }
  const std::string& model() const { return parts_.model; }

 protected:
  explicit KeyedClient(KeyedParts parts) : parts_(std::move(parts)) {}
  const std::string& api_key() const { return parts_.api_key; }
  const http::Client& client() const { return parts_.client; }

 private:
  KeyedParts parts_;
};

// P::create for a client whose constructor takes its KeyedParts.
template <class P>
Result<P> make_keyed(std::string api_key, std::chrono::seconds timeout, const std::optional<std::string>& model,
                     std::string_view default_model, std::string_view name_prefix) {
  auto parts = keyed_parts(std::move(api_key), timeout, model, default_model, name_prefix);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return P(std::move(*parts));
}

// The model when its trimmed form is not empty (kept as given), else the default.
std::string model_or(const std::optional<std::string>& model, std::string_view fallback);

// The trimmed text when there is one and it is not blank.
std::optional<std::string_view> present(std::optional<std::string_view> text);

// The samples as the 16-bit mono WAV upload body.
std::string wav_body(std::span<const float> samples, std::uint32_t sample_rate);

// The WAV part of a multipart form: file name "audio.wav", type "audio/wav".
http::FormPart wav_part(std::string name, std::string wav);
http::FormPart text_part(std::string name, std::string value);

// A POST of a key and the user's recording: it never follows a redirect to
// another origin.
http::Request upload(std::string url);

// No reply: Network, retriable for a time-out or a failed connection; a
// redirect not followed is Unknown with its message.
SttError network_error(const http::Error& error);
// "401 Unauthorized" and the first 200 characters of the body.
std::string status_and_excerpt(int status, std::string_view body);
// The language a reply names when the provider gives none: the one asked
// for, else "unknown".
std::string language_or_unknown(std::optional<std::string_view> language);
// The number of characters (not bytes) of a text.
std::size_t char_count(std::string_view text);
// The first `limit` characters (not bytes) of a text.
std::string_view first_chars(std::string_view text, std::size_t limit);

// True when the text holds a control character (CR, LF, NUL...): such a key
// is never sent.
bool has_control_chars(std::string_view text);

}  // namespace dikto::stt::clients
