#pragma once
// The client of whisper.cpp's whisper-server on 127.0.0.1: one multipart
// POST to /inference per call (the WAV as "file", "response_format" =
// "json"), no header of the system's own. A connection that fails, a time-out
// and the statuses 502, 503 and 504 are the Local server-down error, with one
// warning; other failures are plain errors with the server's words.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/async/cancellation.hpp"
#include "stt/provider.hpp"

namespace dikto::stt::sensevoice {

// Blocks the calling thread. The reply's string `text` (untrimmed), or the
// empty text; a string `error` fails the call. Cancelling the token ends the
// request with the plain error "cancelled".
SttResult<std::string> transcribe_via_whisper_server(std::string wav, std::uint16_t port,
                                                     std::optional<CancellationToken> cancel = std::nullopt,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(300));

}  // namespace dikto::stt::sensevoice
