#pragma once
// The language-model requests of the processing task: the polish, its retry
// and the clipboard placement send one system prompt and one user message to
// the model of resolved credentials.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "llm/clients.hpp"
#include "config/credentials.hpp"

namespace dikto::processing {

// The two completion requests of the language-model clients (llm::LlmClients
// in the running program). Each answers the trimmed answer with its cut-off
// flag, or the client's error text.
using llm::LlmCompletions;

// Sends the request to the client that serves the credentials and answers
// its result unchanged.
boost::asio::awaitable<Result<llm::PlainTextCompletion>> complete_with_credentials(LlmCompletions& client,
                                                                                   config::ModelCredentials credentials,
                                                                                   std::string system_prompt,
                                                                                   std::string user_message);

}  // namespace dikto::processing
