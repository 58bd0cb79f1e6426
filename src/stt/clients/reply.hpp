#pragma once
// Sending a request of a client that reports transport failures as
// SttError::Unknown, logs refused requests with an excerpt of their body and
// reads the accepted reply as one record.

#include <string_view>

#include "core/http/http.hpp"
#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"
#include "stt/clients/common.hpp"
#include "stt/provider.hpp"

namespace dikto::stt::clients {

// `failed` starts the error line of a refused request ("Deepgram STT failed: ").
template <class Record, const json::RecordDef<Record>& (*Def)()>
SttResult<Record> read_reply(const http::Client& client, const http::Request& request, std::string_view target,
                             std::string_view failed) {
  auto response = client.send(request);
  if (!response) return stt_fail(SttError::unknown(response.error().message));
  if (!response->ok()) {
    if (log::enabled(log::Level::Error)) {
      log::error(target, "{}{}", failed, status_and_excerpt(response->status, response->body));
    }
    return stt_fail(SttError::api(static_cast<std::uint16_t>(response->status)));
  }
  auto record = json::read_whole_text<json::RecordCodec<Record, Def>>(response->body);
  if (!record) return stt_fail(SttError::unknown(std::move(record.error())));
  return std::move(*record);
}

}  // namespace dikto::stt::clients
