/*
 * Implements LlmClients by forwarding each call, together with the stored transport, to the free
 * completion function of the same name.
 */
#include "llm/clients.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "llm/cloud_completion.hpp"
#include "llm/plain_text.hpp"

namespace dikto::llm {

// The parameters are taken by value, so they live in the coroutine frame and can be moved on
// across the await.
boost::asio::awaitable<Result<PlainTextCompletion>> LlmClients::complete_plain_text(std::string provider,
                                                                                    std::string api_key,
                                                                                    std::string model,
                                                                                    std::string system_prompt,
                                                                                    std::string user_text) {
  co_return co_await llm::complete_plain_text(transport_, std::move(provider), std::move(api_key), std::move(model),
                                              std::move(system_prompt), std::move(user_text));
}

// The cloud function takes Transport by value, so each call works on its own copy of transport_.
boost::asio::awaitable<Result<PlainTextCompletion>> LlmClients::complete_with_dikto_cloud(std::string base_url,
                                                                                          std::string credential,
                                                                                          std::string system_prompt,
                                                                                          std::string user_text) {
  co_return co_await llm::complete_with_dikto_cloud(transport_, std::move(base_url), std::move(credential),
                                                    std::move(system_prompt), std::move(user_text));
}

}  // namespace dikto::llm
