#pragma once
// The front end's commands over the user's provider API keys: store, remove,
// validate against a speech provider, and test for any provider.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/reply.hpp"
#include "config/settings_change.hpp"
#include "core/result.hpp"

namespace dikto::async {
class Runtime;
}

namespace dikto::commands {

// What the key edits need of the application (the settings commit sequence).
using SettingsAccess = config::SettingsAccess;

// set_provider_key: stores the trimmed key under the trimmed provider id, or
// removes the entry when the key is blank. Replies with the edited settings
// (compact JSON); rejects with "Provider id is empty." or the save's error.
boost::asio::awaitable<Result<JsonText>> set_provider_key(SettingsAccess app, std::string provider,
                                                          std::string api_key);
// remove_provider_key: removes the entry (none is no error); replies as above.
boost::asio::awaitable<Result<JsonText>> remove_provider_key(SettingsAccess app, std::string provider);

// check_api_key: validates the key as received against a speech provider.
// An empty key, or a provider without validation, answers false.
boost::asio::awaitable<Result<bool>> check_api_key(async::Runtime& runtime, std::string provider,
                                                   std::string api_key);

// The one structured completion that tests a language-model key:
// (provider id, API key, model id) -> the reply text or the error.
using LlmConnectionTest =
    std::function<boost::asio::awaitable<Result<std::string>>(std::string provider, std::string api_key, std::string model)>;

// test_provider_key: validates a speech provider's key, or tests a language
// model provider's key with its default model.
boost::asio::awaitable<Result<bool>> test_provider_key(async::Runtime& runtime, std::string provider,
                                                       std::string api_key, const LlmConnectionTest& test_llm_connection);

}  // namespace dikto::commands
