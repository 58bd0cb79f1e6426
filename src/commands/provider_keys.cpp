/*
 * Stores and removes the user's provider API keys in the settings and checks keys against
 * providers. set_provider_key and remove_provider_key both go through edit_keys, which trims the
 * provider id, makes one settings commit and replies with the stored settings serialised.
 * check_api_key hands an untrimmed key to speech validation, while test_provider_key normalises
 * the id and chooses between speech validation, two fixed refusals and the language-model
 * connection test run with the provider's default model.
 */
#include "commands/provider_keys.hpp"

// g++ 12 wrongly reports Asio's coroutine frame allocator as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>

#include "commands/reply_payloads.hpp"
#include "config/app_config.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "stt/catalog/lookups.hpp"
#include "stt/key_validation.hpp"

namespace dikto::commands {
namespace {

// Every log line from this file is tagged with this target.
constexpr std::string_view kProviderKeysTarget = "dikto_voice::commands::provider_keys";

// Edits the keys of the trimmed provider id through the settings commit
// sequence; replies with the stored settings. An edit that changes nothing
// is still saved and announced.
template <class Edit>
boost::asio::awaitable<Result<JsonText>> edit_keys(const SettingsAccess& app, const std::string& provider, Edit edit) {
  // The id is trimmed but not lowercased here, so " groq " is stored as "groq" while "Groq" stays
  // a separate entry.
  const std::string id(text::trim(provider));
  if (id.empty()) co_return fail("Provider id is empty.");
  auto stored = co_await config::commit_settings_change(app, [&](config::AppConfig& copy) -> Result<config::Edit> {
    // The edit works on the copy's key map; the commit sequence saves the copy.
    edit(copy.provider_keys, id);
    return config::Edit::Changed;
  });
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // The reply is the settings as stored after the commit, not the copy that was edited.
  auto reply = serialize_app_config_response(std::move(**stored));
  if (!reply) co_return std::unexpected(reply.error());
  co_return JsonText{std::move(*reply)};
}

}  // namespace

boost::asio::awaitable<Result<JsonText>> set_provider_key(SettingsAccess app, std::string provider,
                                                          std::string api_key) {
  // Trimming comes first, so a key of only spaces is empty and removes the entry instead of
  // storing blanks.
  const std::string key(text::trim(api_key));
  co_return co_await edit_keys(app, provider, [&key](config::StringMap& keys, const std::string& id) {
    if (key.empty()) {
      keys.erase(id);
    } else {
      keys.insert_or_assign(id, key);
    }
  });
}

boost::asio::awaitable<Result<JsonText>> remove_provider_key(SettingsAccess app, std::string provider) {
  co_return co_await edit_keys(app, provider,
                               [](config::StringMap& keys, const std::string& id) { keys.erase(id); });
}

boost::asio::awaitable<Result<bool>> check_api_key(async::Runtime& runtime, std::string provider,
                                                   std::string api_key) {
  // Only the key's length is logged, never the key itself.
  log::info(kProviderKeysTarget, "check_api_key called with provider: {}, api_key length: {}", provider, api_key.size());
  // Only an exactly empty key short-cuts to false; a key of only spaces still goes to validation.
  if (api_key.empty()) {
    log::warn(kProviderKeysTarget, "API key is empty");
    co_return false;
  }
  auto valid = co_await stt::validate_api_key(runtime, std::move(provider), std::move(api_key));
  if (!valid) {
    log::error(kProviderKeysTarget, "API validation error: {}", valid.error());
    co_return fail(valid.error());
  }
  log::info(kProviderKeysTarget, "API validation result: {}", *valid);
  co_return *valid;
}

boost::asio::awaitable<Result<bool>> test_provider_key(async::Runtime& runtime, std::string provider,
                                                       std::string api_key, const LlmConnectionTest& test_llm_connection) {
  // The id is trimmed and lowercased, so " OpenAI " becomes "openai" and matches the speech list.
  const std::string id = text::to_lower(text::trim(provider));
  if (text::is_blank(api_key)) co_return false;
  static constexpr std::string_view kSpeech[] = {"groq", "openai", "gemini", "xai", "deepgram", "assemblyai", "elevenlabs"};
  if (std::find(std::begin(kSpeech), std::end(kSpeech), id) != std::end(kSpeech)) {
    // Speech providers are validated with the normalised id, not the provider text as received.
    co_return co_await stt::validate_api_key(runtime, id, std::move(api_key));
  }
  if (id == "local") co_return fail("Local speech does not use an API key.");
  if (id == "typesafe") co_return fail("This check is not available.");
  // Any other id is looked up for a default model; an unknown one fails with the provider text as
  // it was received.
  const auto model = stt::catalog::default_llm_model(id);
  if (!model) co_return fail("Unknown provider for test: " + provider);
  auto reply = co_await test_llm_connection(id, std::move(api_key), std::string(*model));
  // The reply text is ignored: any successful completion counts as a valid key.
  if (!reply) co_return fail(reply.error());
  co_return true;
}

}  // namespace dikto::commands
