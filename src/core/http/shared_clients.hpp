#pragma once
// The two process-wide clients shared by the language-model requests and the
// decision requests of the maker's service. Each is built on first use, once
// per process, and lives until the process ends. Copy the returned handle to
// issue requests: copies share the connection pool.

#include <string>

#include "core/http/http.hpp"

namespace dikto::http {

// "DiktoVoice/" followed by the application's version.
std::string user_agent();

// Total time-out 4 s, connect time-out 2.5 s, the User-Agent above.
const Client& decision_http_client();
// Total time-out 20 s, connect time-out 4 s, the User-Agent above.
const Client& llm_http_client();

// Total time-out 2.5 s, connect time-out 1.5 s, the User-Agent above: the
// page fetch and web searches of voice commands.
const Client& lookup_client();

// Builds a client with these settings, or, when that fails, a client with the
// library's defaults (no User-Agent, no time-outs).
Client build_or_default(ClientOptions options);

}  // namespace dikto::http
