#pragma once
// What every language-model request travels on, and the answer of a
// completion.
//
// The clients make one request per call and never retry; retries, the
// judgement of an empty or cut-off answer and cancellation belong to their
// callers. Failures are one message text each: the HTTP client's own
// description of a failed send or a time-out; for a reply outside 200 to 299
// its status code, reason phrase, ": " and its body as text (what arrived of
// it when the body broke off); for a body that does not decode, "error
// decoding response body". A key is only ever sent where
// http::check_credential_target allows, and no request carrying a key or the
// user's text follows a redirect to another origin.

#include <optional>
#include <string>

#include "core/async/cancellation.hpp"
#include "core/async/waits.hpp"
#include "core/http/http.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::llm {

// A model's answer: trimmed of white space at both ends, and whether the
// provider stopped at the token limit.
struct PlainTextCompletion {
  std::string text;
  bool truncated = false;

  bool operator==(const PlainTextCompletion&) const = default;
};

struct Transport {
  // Runs the blocking transfers on its pool.
  async::Runtime* runtime = nullptr;
  // The shared client of the language-model requests (20 s per request,
  // 4 s to connect, the program's User-Agent).
  http::Client client;
  // The monotonic clock of the streamed answer's progress throttle.
  async::Waits* waits = &async::real_waits();
  // Cancelling it ends the request in flight promptly; nothing more is sent
  // and a streamed answer sends no further progress.
  std::optional<CancellationToken> cancel;
};

// The transport of the program: the shared client on this runtime.
Transport llm_transport(async::Runtime& runtime);

}  // namespace dikto::llm
