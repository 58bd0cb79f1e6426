/*
 * Routes one system prompt and user message to the client method that matches the kind of
 * credentials held.
 */
#include "processing/llm_completion.hpp"

#include <variant>

namespace dikto::processing {

boost::asio::awaitable<Result<llm::PlainTextCompletion>> complete_with_credentials(LlmCompletions& client,
                                                                                   config::ModelCredentials credentials,
                                                                                   std::string system_prompt,
                                                                                   std::string user_message) {
  // Provider credentials carry provider, key and model; any other kind is read as the cloud
  // service with its base URL and credential. Credentials come by value so their strings can be
  // moved into the request.
  if (auto* p = std::get_if<config::ModelCredentials::Provider>(&credentials.kind)) {
    co_return co_await client.complete_plain_text(std::move(p->provider), std::move(p->api_key),
                                                  std::move(p->model), std::move(system_prompt),
                                                  std::move(user_message));
  }
  auto& cloud = std::get<config::ModelCredentials::Cloud>(credentials.kind);
  co_return co_await client.complete_with_dikto_cloud(std::move(cloud.base_url), std::move(cloud.credential),
                                                      std::move(system_prompt), std::move(user_message));
}

}  // namespace dikto::processing
