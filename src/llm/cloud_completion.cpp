/*
 * Sends a completion request to the cloud service's endpoint and turns its reply into a
 * PlainTextCompletion. A missing configuration and a spent quota are mapped to fixed messages.
 */
#include "llm/cloud_completion.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/http/body_text.hpp"
#include "core/text.hpp"
#include "llm/exchange.hpp"

namespace dikto::llm {

boost::asio::awaitable<Result<PlainTextCompletion>> complete_with_dikto_cloud(Transport transport,
                                                                              std::string base_url,
                                                                              std::string credential,
                                                                              std::string system_prompt,
                                                                              std::string user_text) {
  std::string_view base = text::trim(base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string_view token = text::trim(credential);
  // Checked after trimming and stripping, so a base made only of slashes or spaces counts as
  // unset.
  if (base.empty() || token.empty()) co_return fail(std::string(kCloudNotConfigured));
  // The request caps the answer at 4096 tokens and sends the system prompt before the user text.
  const DiktoCloudCompleteRequest request{
      .max_tokens = 4096,
      .messages = {{"system", std::move(system_prompt)}, {"user", std::move(user_text)}},
  };
  http::Request post = post_json(std::string(base) + "/api/ai/complete", to_json(request),
                                 {{"Authorization", "Bearer " + std::string(token), true}});
  auto response = co_await send_keyed(transport, std::move(post));
  if (!response) co_return std::unexpected(std::move(response.error()));
  // Only a 429 that names the quota gets the fixed message; any other reply goes on to
  // read_reply_of.
  if (response->status == 429 && http::body_text(*response).find("quota_exceeded") != std::string::npos) {
    co_return fail(std::string(kCloudQuotaReached));
  }
  auto reply = read_reply_of<DiktoCloudCompleteResponse>(*response);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // White space around the answer is trimmed; the truncated flag is passed on unchanged.
  co_return PlainTextCompletion{.text = std::string(text::trim(reply->text)), .truncated = reply->truncated};
}

}  // namespace dikto::llm
