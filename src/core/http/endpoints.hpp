#pragma once
// The one table of network endpoints: the origin of every outside service the
// application talks to. Clients append the paths their protocol fixes. Tests
// point entries at loopback fake servers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dikto::http {

enum class Service : std::uint8_t {
  OpenAi,
  Groq,
  Gemini,
  Deepgram,
  ElevenLabs,
  AssemblyAi,
  Xai,
  OpenRouter,
  Anthropic,
  DuckDuckGo,
  Wikipedia,
  DiktoCloud,    // the maker's service
  DiktoUpdates,  // the maker's update host
  GitHub,        // release downloads of the engine runtimes and models
  HuggingFace,   // model file downloads
};

// The default of the maker's service base URL (the `recipe_library_url` setting).
inline constexpr std::string_view DEFAULT_DIKTO_CLOUD_URL = "https://cloud.dikto.io";

// Current origin of the service, without a trailing "/".
std::string endpoint(Service service);
// The service of a provider id ("openai", "groq", ..., "dikto_cloud", and
// "dikto_updates" for the update host), exact match.
std::optional<Service> service_for_provider(std::string_view provider_id);

// Points the service elsewhere (tests: a loopback fake server). Trailing "/"
// are removed. reset_endpoints() restores every default.
void set_endpoint(Service service, std::string origin);
void reset_endpoints();

// Points provider services at origins on this machine, from a list of
// "<provider id>=<origin>" entries separated by spaces or commas, such as
// "groq=http://127.0.0.1:8080" (the DIKTO_ENDPOINTS variable: a local fake
// service in place of the real one). Only an http or https origin on a
// loopback host is taken; an error names the first entry refused, and then
// nothing is changed.
Status override_endpoints(std::string_view entries);

// True for "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Credentials (an Authorization header) are only sent to https, or to plain
// http on a loopback address. Any other URL gives an error naming the rule.
Status check_credential_target(std::string_view url);

}  // namespace dikto::http
