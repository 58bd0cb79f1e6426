#pragma once
// The language-model requests of the processing task: the polish, its retry
// and the clipboard placement send one system prompt and one user message to
// the model of resolved credentials.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "processing/credentials.hpp"

namespace dikto::processing {

// The two completion requests of the language-model clients. Each answers the
// completion text or the client's error text.
class LlmCompletions {
 public:
  virtual ~LlmCompletions() = default;
  // A provider reached with the user's own key.
  virtual boost::asio::awaitable<Result<std::string>> complete_plain_text(std::string provider, std::string api_key,
                                                                          std::string model, std::string system_prompt,
                                                                          std::string user_message) = 0;
  // The maker's cloud service; `base_url` has no trailing slash.
  virtual boost::asio::awaitable<Result<std::string>> complete_with_dikto_cloud(std::string base_url,
                                                                                std::string credential,
                                                                                std::string system_prompt,
                                                                                std::string user_message) = 0;
};

// Sends the request to the client that serves the credentials and answers
// its result unchanged.
boost::asio::awaitable<Result<std::string>> complete_with_credentials(LlmCompletions& client,
                                                                      ModelCredentials credentials,
                                                                      std::string system_prompt,
                                                                      std::string user_message);

}  // namespace dikto::processing
