/*
 * Checks whether a speech provider accepts an API key by sending one authenticated request to a
 * read-only endpoint of that provider and judging the reply by its status. validate_api_key finds
 * the provider's Probe in a fixed table by exact id. probe_request turns the probe into a request
 * that carries the key in the provider's way. The request is sent through a new client bounded by
 * the time-out, and a 2xx status maps to true. Progress is logged only for probes with a non-empty
 * label.
 */
#include "stt/key_validation.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/async/runtime.hpp"
#include "core/encoding.hpp"
#include "core/http/async_client.hpp"
#include "core/http/endpoints.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace dikto::stt {
namespace {

constexpr std::string_view kKeyValidationTarget = "dikto_voice::stt::key_validation";

// Where the key goes: an Authorization header with a "Bearer " or "Token " prefix, the bare key in
// Authorization, an xi-api-key header, or a `key` query parameter.
enum class Credential : std::uint8_t { Bearer, Token, Bare, XiApiKey, Query };

struct Probe {
  std::string_view id;
  http::Service service;
  std::string_view path;
  Credential credential;
  // Whether whitespace around the key is cut before use; the Groq and OpenAI keys are sent exactly
  // as given.
  bool trimmed;
  std::string_view label;  // the providers whose validation is logged
};

constexpr Probe kProbes[] = {
    {"groq", http::Service::Groq, "/openai/v1/models", Credential::Bearer, false, "Groq"},
    {"openai", http::Service::OpenAi, "/v1/models", Credential::Bearer, false, "OpenAI"},
    {"xai", http::Service::Xai, "/v1/models", Credential::Bearer, true, ""},
    {"gemini", http::Service::Gemini, "/v1beta/models", Credential::Query, true, ""},
    {"deepgram", http::Service::Deepgram, "/v1/projects", Credential::Token, true, ""},
    {"assemblyai", http::Service::AssemblyAi, "/v2/account", Credential::Bare, true, ""},
    {"elevenlabs", http::Service::ElevenLabs, "/v1/user", Credential::XiApiKey, true, ""},
};

// A linear, exact and case-sensitive match on the id; nullptr for an unknown id, which
// validate_api_key turns into false before anything is built or sent.
const Probe* probe_for(std::string_view id) {
  for (const auto& p : kProbes) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Result<http::Request> probe_request(const Probe& probe, std::string_view api_key) {
  const std::string key(probe.trimmed ? text::trim(api_key) : api_key);
  // The key goes to the provider's origin only.
  http::Request r{.url = http::endpoint(probe.service) + std::string(probe.path),
                  .redirects = http::Redirects::SameOrigin};
  switch (probe.credential) {
    case Credential::Bearer: r.headers.push_back({"Authorization", "Bearer " + key}); break;
    case Credential::Token: r.headers.push_back({"Authorization", "Token " + key}); break;
    case Credential::Bare: r.headers.push_back({"Authorization", key}); break;
    case Credential::XiApiKey: r.headers.push_back(http::credential("xi-api-key", key)); break;
    case Credential::Query:
      // In the query the key is percent-encoded, so that no character of it
      // can change where the request goes; one with control characters is
      // not sent at all (a header refuses them the same way).
      for (const char c : key) {
        // Only bytes below 0x20 and DEL are refused; the cast lets UTF-8 bytes of 0x80 and above
        // through to the encoder.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          return fail("Invalid API key: it holds line breaks or other control characters");
        }
      }
      r.url += "?key=" + encoding::percent_encode(key);
      break;
  }
  return r;
}

}  // namespace

boost::asio::awaitable<Result<bool>> validate_api_key(async::Runtime& runtime, std::string provider_id,
                                                      std::string api_key, std::chrono::milliseconds timeout) {
  const Probe* probe = probe_for(provider_id);
  // An unknown provider is false rather than an error, so callers can tell "not checkable" from
  // "rejected".
  if (probe == nullptr) co_return false;
  const bool logged = !probe->label.empty();
  if (logged) log::info(kKeyValidationTarget, "Validating {} API key...", probe->label);
  // A new client for each call, so the time-out given here bounds this one request.
  auto client = http::Client::build(http::ClientOptions{.timeout = timeout});
  if (!client) co_return fail(client.error());
  auto request = probe_request(*probe, api_key);
  if (!request) co_return fail(request.error());
  auto response = co_await http::send_async(runtime, *client, std::move(*request));
  if (!response) co_return fail(response.error().message);
  const std::string status = http::status_text(response->status);
  if (logged) log::info(kKeyValidationTarget, "{} API response status: {}", probe->label, status);
  // Only the status decides; the body of the reply is never read.
  if (response->ok()) {
    if (logged) log::info(kKeyValidationTarget, "{} API key validation successful", probe->label);
    co_return true;
  }
  if (logged) log::error(kKeyValidationTarget, "{} API key validation failed: {}", probe->label, status);
  co_return fail("API returned " + status);
}

}  // namespace dikto::stt
