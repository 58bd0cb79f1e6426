#pragma once
// Whether a speech provider accepts an API key: one cheap, authenticated,
// read-only request judged by its status alone.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::stt {

// True: the provider answered 2xx. False: the id is not one of groq, openai,
// gemini, xai, deepgram, assemblyai and elevenlabs (compared exactly), and
// nothing was sent. The error: the request failed ("API returned 401
// Unauthorized", a transport failure, the time-out).
boost::asio::awaitable<Result<bool>> validate_api_key(async::Runtime& runtime, std::string provider_id,
                                                      std::string api_key,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace dikto::stt
