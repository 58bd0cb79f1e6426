/*
 * Declares LlmCompletions, the abstract interface for the two completion calls, and LlmClients,
 * its final implementation. LlmClients holds one Transport and hands it to the matching free
 * function on each call. Code that depends only on LlmCompletions can be given a fake in place of
 * the network clients. Both calls are coroutines that yield a Result holding either the completion
 * or an error.
 */
#pragma once
// The two completions the dictation's processing asks of the language-model
// clients, behind one interface that tests fake.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "llm/transport.hpp"

namespace dikto::llm {

// Both methods take every argument by value, so an implementation can move the arguments and keep
// them across suspensions.
class LlmCompletions {
 public:
  virtual ~LlmCompletions() = default;
  // A provider reached with the user's own key (complete_plain_text).
  virtual boost::asio::awaitable<Result<PlainTextCompletion>> complete_plain_text(std::string provider,
                                                                                  std::string api_key,
                                                                                  std::string model,
                                                                                  std::string system_prompt,
                                                                                  std::string user_text) = 0;
  // The maker's cloud service (complete_with_dikto_cloud).
  virtual boost::asio::awaitable<Result<PlainTextCompletion>> complete_with_dikto_cloud(std::string base_url,
                                                                                        std::string credential,
                                                                                        std::string system_prompt,
                                                                                        std::string user_text) = 0;
};

// The real clients over a transport.
class LlmClients final : public LlmCompletions {
 public:
  // Explicit, so a Transport never turns into a client implicitly; the transport is moved in and
  // used for every later call.
  explicit LlmClients(Transport transport) : transport_(std::move(transport)) {}

  boost::asio::awaitable<Result<PlainTextCompletion>> complete_plain_text(std::string provider, std::string api_key,
                                                                          std::string model, std::string system_prompt,
                                                                          std::string user_text) override;
  boost::asio::awaitable<Result<PlainTextCompletion>> complete_with_dikto_cloud(std::string base_url,
                                                                                std::string credential,
                                                                                std::string system_prompt,
                                                                                std::string user_text) override;

 private:
  // Set once at construction; none of the shown methods change it.
  Transport transport_;
};

}  // namespace dikto::llm
