/*
 * Sends recorded audio to a configured cloud endpoint with a bearer token and returns the "text"
 * field of its JSON reply. create builds a blocking HTTP client with the given timeout and
 * normalises the base URL once, so transcribe can append its path directly. transcribe checks that
 * the URL may carry the credential before adding the token, then maps network errors, a quota
 * refusal, other non-2xx statuses and undecodable bodies to distinct SttError values.
 */
#include "stt/clients/dikto_cloud.hpp"

#include "core/http/endpoints.hpp"
#include "core/json/codecs.hpp"
#include "core/json/record.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/clients/common.hpp"

namespace dikto::stt::dikto_cloud {
namespace {

constexpr std::string_view kTarget = "dikto_voice::stt::dikto_cloud";

struct TranscribeResponse {
  std::string text;
};
const json::RecordDef<TranscribeResponse>& response_def() {
  static const json::RecordDef<TranscribeResponse> def{
      "DiktoCloudTranscribeResponse", {json::field<&TranscribeResponse::text, json::StringCodec>("text")}};
  return def;
}

}  // namespace

Result<DiktoCloudProvider> DiktoCloudProvider::create(std::string token, std::string_view base_url,
                                                      std::chrono::seconds timeout) {
  log::debug(kTarget, "Dikto Cloud blocking HTTP client timeout: {}s", timeout.count());
  auto client = clients::blocking_client(timeout);
  // A failure to build the HTTP client is returned as is and no provider is made.
  if (!client) return std::unexpected(std::move(client.error()));
  // Every trailing slash is removed, so "  host/base//  " becomes "host/base" and the path joined
  // in transcribe never gets a doubled "/".
  std::string_view base = text::trim(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return DiktoCloudProvider(std::move(token), std::string(base), std::move(*client));
}

SttResult<SttTranscript> DiktoCloudProvider::transcribe(std::span<const float> samples, std::uint32_t sample_rate,
                                                        std::optional<std::string_view>,
                                                        std::optional<std::string_view>) {
  http::Request request = clients::upload(base_url_ + "/api/ai/transcribe");
  // The credential goes only to https, or to http on this machine.
  if (auto st = http::check_credential_target(request.url); !st) return stt_fail(SttError::unknown(st.error()));
  // The token is used as stored; unlike the key-based clients it is not trimmed here.
  request.headers.push_back({"Authorization", "Bearer " + token_});
  request.body = http::RawBody{clients::wav_body(samples, sample_rate), "audio/wav"};
  auto response = client_.send(request);
  if (!response) return stt_fail(clients::network_error(response.error()));
  // A 429 maps to the quota message only when its body contains "quota_exceeded"; any other 429
  // falls through to the generic API error carrying its status.
  if (response->status == 429 && response->body.find("quota_exceeded") != std::string::npos) {
    return stt_fail(SttError::unknown(std::string(kQuotaMessage)));
  }
  if (!response->ok()) return stt_fail(SttError::api(static_cast<std::uint16_t>(response->status)));
  // read_whole_text decodes the full body as one record; a body that does not decode becomes an
  // unknown error carrying the decoder's message.
  auto reply = json::read_whole_text<json::RecordCodec<TranscribeResponse, &response_def>>(response->body);
  if (!reply) return stt_fail(SttError::unknown(std::move(reply.error())));
  SttTranscript out;
  out.text = std::move(reply->text);
  // Nothing in the reply reports the spoken language, so it is always "unknown" and confidence is
  // a fixed 0.9.
  out.language = "unknown";
  out.confidence = 0.9F;
  return out;
}

}  // namespace dikto::stt::dikto_cloud
