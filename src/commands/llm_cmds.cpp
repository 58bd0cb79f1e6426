// The language-model commands: a completion, a JSON answer and a model test
// with the user's key, the model listings of a provider, and the test of a
// provider key (speech keys are validated, language-model keys answer the
// connection test with the provider's default model).

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/all_commands.hpp"
#include "commands/provider_keys.hpp"
#include "llm/model_listing.hpp"
#include "llm/plain_text.hpp"
#include "llm/structured.hpp"

namespace dikto::commands {
namespace {

using Answer = boost::asio::awaitable<Result<std::string>>;

// Replies with the completion's text alone. The transport is built from the app's runtime for this
// one call, and it and every text argument are moved into the completion.
Answer complete_plain_text_command(platform::AppHandle app, std::string provider, std::string api_key,
                                   std::string model, std::string system_prompt, std::string user_text) {
  llm::Transport transport = llm::llm_transport(app->runtime());
  auto answer = co_await llm::complete_plain_text(std::move(transport), std::move(provider),
                                                  std::move(api_key), std::move(model), std::move(system_prompt),
                                                  std::move(user_text));
  // A failed completion's error is moved into the reply unchanged, so the caller sees the
  // completion's own message.
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(answer->text);  // the cut-off flag stays here
}

// Wraps the language-model connection test as a callable and hands it, with the runtime, to
// test_provider_key. Which provider keys it is used for is decided there.
boost::asio::awaitable<Result<bool>> test_any_provider_key(platform::AppHandle app, std::string provider,
                                                           std::string api_key) {
  async::Runtime& runtime = app->runtime();
  // The callable holds the runtime by reference, so it is only valid while that runtime lives.
  // Each call builds a fresh transport.
  const LlmConnectionTest connection_test = [&runtime](std::string id, std::string key, std::string model) {
    return llm::test_llm_connection(llm::llm_transport(runtime), std::move(id), std::move(key), std::move(model));
  };
  co_return co_await test_provider_key(runtime, std::move(provider), std::move(api_key), connection_test);
}

}  // namespace

// Every command here is asynchronous. Its argument names, such as "apiKey" and "systemPrompt", are
// listed in the same order as the handler's parameters they fill.
void register_llm_commands(CommandSet& set) {
  set.async("complete_plain_text_command",
            args(arg::app(), arg::text("provider"), arg::text("apiKey"), arg::text("model"),
                 arg::text("systemPrompt"), arg::text("userText")),
            complete_plain_text_command);
  // Takes the same five texts as the plain completion, but replies with whatever
  // generate_structured_json returns, unchanged.
  set.async("generate_structured_data",
            args(arg::app(), arg::text("provider"), arg::text("apiKey"), arg::text("model"),
                 arg::text("systemPrompt"), arg::text("userText")),
            [](platform::AppHandle app, std::string provider, std::string api_key, std::string model,
               std::string system_prompt, std::string user_text) {
              return llm::generate_structured_json(llm::llm_transport(app->runtime()), std::move(provider),
                                                   std::move(api_key), std::move(model), std::move(system_prompt),
                                                   std::move(user_text));
            });
  // Tests the named model directly with the given key, through a transport built for this call.
  set.async("test_llm_model", args(arg::app(), arg::text("provider"), arg::text("apiKey"), arg::text("model")),
            [](platform::AppHandle app, std::string provider, std::string api_key, std::string model) {
              return llm::test_llm_connection(llm::llm_transport(app->runtime()), std::move(provider),
                                              std::move(api_key), std::move(model));
            });
  // Both listings are given the runtime itself rather than a transport, and reply with the listing
  // function's result as is.
  set.async("fetch_llm_models", args(arg::app(), arg::text("provider"), arg::text("apiKey")),
            [](platform::AppHandle app, std::string provider, std::string api_key) {
              return llm::list_llm_models(app->runtime(), std::move(provider), std::move(api_key));
            });
  set.async("fetch_stt_models", args(arg::app(), arg::text("provider"), arg::text("apiKey")),
            [](platform::AppHandle app, std::string provider, std::string api_key) {
              return llm::list_stt_models(app->runtime(), std::move(provider), std::move(api_key));
            });
  // The reply is the Result<bool> of test_any_provider_key.
  set.async("test_provider_key", args(arg::app(), arg::text("provider"), arg::text("apiKey")), test_any_provider_key);
}

}  // namespace dikto::commands
